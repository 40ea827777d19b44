// The driver of a sieve run: the stages over the prime range, with blocks
// of primes sieved on the sieving threads and applied in prime order.
#pragma once
#include <cstdint>

#include "engine/plan.h"
#include "engine/thread_pool.h"  // sieve_threads

struct sieve_table;

// Sieves p_min <= p <= p_max with thread_count threads and finishes the run;
// `imposed` is the run's -M filter (parse_mod_form of its text), if any.
void sieve(sieve_table &t, const mod_form_filter &imposed);
// The settings of the run's sieve plans (make_plan) from its options, in the
// form of the steps `form`, with the -M filter `imposed` (modulus 0: none).
plan_settings run_plan_settings(simd_form form, const mod_form_filter &imposed = mod_form_filter());
// One per processor this process may run on.
uint32_t default_thread_count();
