// The kernel of the small primes (small.cpp), up to small_limit(): primes
// that may divide b, k or c. Appends the solutions of p to ps.found.
#pragma once
#include <cstdint>

#include "engine/prime_state.h"

void bsgs_small(prime_state &ps, uint64_t p);
