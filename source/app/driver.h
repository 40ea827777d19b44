// The driver of a sieve run: the stages over the prime range, with blocks
// of primes sieved on the sieving threads and applied in prime order.
#pragma once
#include <cstdint>

#include "engine/plan.h"
#include "engine/thread_pool.h"  // stop_sieve_threads

struct sieve_table;

// Sieves p_min <= p <= p_max with thread_count threads and finishes the run.
void sieve(sieve_table &t);
// The settings of the run's sieve plans (make_plan) from its options, in the
// form of the steps `form`.
plan_settings run_plan_settings(simd_form form);
// One per processor this process may run on.
uint32_t default_thread_count();
