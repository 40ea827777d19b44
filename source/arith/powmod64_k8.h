// a^n mod p in the 64-bit mode, product and square of each pass interleaved.
// Call between mod64_init(p) and mod64_fini() with one_over_p = md.one_over_p;
// needs a < p < 2^51. Returns 1 when n = 0.
#pragma once
#include <cstdint>

uint64_t powmod64_k8(uint64_t a, uint64_t n, uint64_t p, double one_over_p);
