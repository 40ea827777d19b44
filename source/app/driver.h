// The driver of a sieve run: the stages over the prime range, with blocks
// of primes sieved on the sieving threads and applied in prime order.
#pragma once
#include <cstdint>

// Sieves p_min <= p <= p_max with thread_count threads and finishes the run.
void sieve();
// Stops and joins the sieving threads, if any run (before a run finishes).
void stop_sieve_threads();
// One per processor this process may run on.
uint32_t default_thread_count();
