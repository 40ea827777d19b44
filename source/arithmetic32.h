// 32-bit modular arithmetic with exact 64-bit intermediate products.
#pragma once
#include <cstdint>

uint32_t powmod32(uint32_t a, uint32_t n, uint32_t p);
uint32_t invmod32(uint32_t a, uint32_t p);
int legendre32(uint32_t a, uint32_t n);
uint32_t gcd32(uint32_t a, uint32_t b);
uint32_t pow32(uint32_t a, uint32_t n);

inline uint32_t mulmod32(uint32_t a, uint32_t b, uint32_t p) {
  return (uint32_t)((uint64_t)a * b % p);
}
