// Segmented sieve of Eratosthenes over odd numbers that hands each prime of
// a range passing the global filter to a kernel, one call per prime.
#pragma once
#include <cstdint>

#include "bitmap.h"

typedef void (*kernel_fun)(uint64_t p);

void init_prime_sieve(uint64_t p_max);
void prime_sieve(uint64_t low, uint64_t high, kernel_fun kernel, uint32_t modulus, const uint32_t *filter);
void fini_prime_sieve();
