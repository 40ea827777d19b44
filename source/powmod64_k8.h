// a^n mod p in the 64-bit mode, product and square of each pass interleaved.
#pragma once
#include <cstdint>

uint64_t powmod64_k8(uint64_t a, uint64_t n, uint64_t p, double one_over_p);
