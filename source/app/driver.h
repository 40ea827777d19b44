// The driver of a sieve run: the stages over the prime range, with blocks
// of primes sieved on the sieving threads and applied in prime order.
#pragma once
#include <cstdint>

#include "engine/plan.h"
#include "engine/thread_pool.h"  // stop_sieve_threads

struct run_context;
struct run_options;

// Sieves the run's table over p_min <= p <= p_max with the run's
// thread_count threads and finishes the run.
void sieve(run_context &run);
// The settings of the run's sieve plans (make_plan) from its options, in the
// form of the steps `form`.
plan_settings run_plan_settings(const run_options &opts, simd_form form);
// One per processor this process may run on.
uint32_t default_thread_count();
