// The order of the unsplit sieve (unsplit_order.cpp; switched on by
// plan_settings::unsplit, plan.h): after each prime p, the solutions the kernel
// appended to ps.found from index `from` on, in the order the sieve of one
// subsequence per sequence would have found them.
#pragma once
#include <cstddef>
#include <cstdint>

#include "engine/prime_state.h"

void order_as_unsplit(prime_state &ps, size_t from, uint64_t p);
