// 32-bit modular arithmetic with exact 64-bit intermediate products: powers,
// inverses, Jacobi symbols, gcd, the kernels' product by a fixed factor, and
// a wrapping integer power (only the tests use it). These are pure
// functions; their preconditions are the callers' duty and are not checked.
#pragma once
#include <cstdint>

// The largest prime below 2^32: the last prime of the 32-bit arithmetic.
constexpr uint32_t LARGEST_PRIME_32 = 4294967291u;

// a^n mod p; 1 when n = 0, a itself (unreduced) when n = 1. Needs a < p
// (the reduction divides a product of two residues by p) and p >= 1.
uint32_t powmod32(uint32_t a, uint32_t n, uint32_t p);
// The inverse of a modulo p, in [1, p), for 0 < a < p with gcd(a, p) = 1;
// 0 for a = 0. A shares a factor with p: the result is meaningless.
uint32_t invmod32(uint32_t a, uint32_t p);
// Jacobi symbol (a/n) for odd n: -1, 0 or +1, 0 when gcd(a, n) > 1.
// a need not be reduced.
int legendre32(uint32_t a, uint32_t n);
// gcd(a, b) by remainders; gcd(a, 0) = a.
uint32_t gcd32(uint32_t a, uint32_t b);
// a^n wrapping modulo 2^32.
uint32_t pow32(uint32_t a, uint32_t n);

inline uint32_t mulmod32(uint32_t a, uint32_t b, uint32_t p) {
  return (uint32_t)((uint64_t)a * b % p);
}

// Products modulo one p by Barrett's method, for runs of products with
// varying factors: one division when made instead of one per product (a
// 64-bit division costs about 15 times a multiplication). With
// mu = floor((2^64-1)/p) and t = x*y < 2^64, t*mu/2^64 > t/p - 2, so
// q = floor(t*mu/2^64) is at most 2 below the quotient and two subtractions
// of p end the remainder.
struct barrett32 {
  uint64_t p, mu;
  explicit barrett32(uint32_t p_) : p(p_), mu(UINT64_MAX / p_) {}
  uint32_t mul(uint64_t x, uint64_t y) const {  // x, y < 2^32
    uint64_t t = x * y;
    uint64_t q = (uint64_t)(((unsigned __int128)t * mu) >> 64);
    uint64_t r = t - q * p;
    if (r >= p) r -= p;
    if (r >= p) r -= p;
    return (uint32_t)r;
  }
};

// a*g mod p for a fixed g < p < 2^32 with gs = shoup_pre(g, p) =
// floor(g*2^32/p): Shoup's method, two multiplications and one correction
// instead of a 64-by-32-bit division per baby or giant step of the kernels
// (the estimate q is the quotient or one less).
inline uint32_t shoup_pre(uint32_t g, uint32_t p) { return (uint32_t)(((uint64_t)g << 32) / p); }
inline uint32_t mulmod32_fixed(uint32_t a, uint32_t g, uint32_t gs, uint32_t p) {
  uint64_t q = ((uint64_t)a * gs) >> 32;
  uint64_t r = (uint64_t)a * g - q * p;
  return (uint32_t)(r >= p ? r - p : r);
}
