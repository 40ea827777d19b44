// The driver of a sieve run: the stages over the prime range, with blocks
// of primes sieved on the sieving threads and applied in prime order.
#pragma once
#include <cstdint>

#include "app/sieve_threads.h"

// Sieves p_min <= p <= p_max with thread_count threads and finishes the run.
void sieve();
// One per processor this process may run on.
uint32_t default_thread_count();
