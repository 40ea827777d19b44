// The driver of a sieve run: the stages over the prime range, with blocks
// of primes sieved on the sieving threads and applied in prime order.
#pragma once
#include <cstdint>

#include "engine/plan.h"
#include "engine/thread_pool.h"  // sieve_threads

struct run_context;
struct run_options;

// Sieves the run's table over its options' p_min <= p <= p_max (settled
// first: p_min 3 at least, p_max DEFAULT_P_RANGE beyond it when 0) with
// their thread_count threads and finishes the run; the run's -M filter is
// parse_mod_form of its text.
void sieve(run_context &run);
// The settings of the run's sieve plans (make_plan) from its options, in the
// form of the steps `form`, with the -M filter `imposed` (modulus 0: none).
plan_settings run_plan_settings(const run_options &opts, simd_form form,
                                const mod_form_filter &imposed = mod_form_filter());
// One per processor this process may run on.
uint32_t default_thread_count();
// The run's prime range, as the driver sieves it: from 3 at least, and
// without -P DEFAULT_P_RANGE long.
void settle_p_range(run_options &opts);
