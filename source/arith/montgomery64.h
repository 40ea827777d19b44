// Exact 64-bit modular arithmetic for every odd modulus p < 2^64: Montgomery
// multiplication with R = 2^64 (a context built once per prime, conversion
// to and from Montgomery form, products, squares, a product by a fixed
// factor, powers, the inverse), and the single-use exact product and power
// mod any p (mulmod_exact, powmod_exact). Everything is inline and works on
// the caller's context only: no globals, no floating point, no rounding mode.
//
// Montgomery form of x is x*R mod p. The reduction (REDC) here is the
// subtractive one: for T = H*2^64 + L < p*2^64 (so H < p), m = L*p^-1 mod
// 2^64 makes m*p = M*2^64 + L, so (T - m*p)/2^64 = H - M exactly, with no
// carry out of 128 bits, and H - M lies in (-p, p): one conditional addition
// of p reduces it. This holds for every odd p up to 2^64 - 1, including
// p > 2^63 where the additive form (T + m*p)/2^64 would need a 129th bit.
// Since only H < p is needed, one factor of a product may be any 64-bit
// word as long as the other is below p.
//
// The Montgomery map is a bijection of [0, p), so a baby-step giant-step
// search can run on Montgomery forms throughout: equal forms mean equal
// residues.
#pragma once
#include <cstdint>

#include "simd/mont_word.h"

// The per-prime context. p must be odd; p = 1 gives the zero ring.
struct mont64 {
  uint64_t p;     // the modulus
  uint64_t pinv;  // p^-1 mod 2^64 (the subtractive REDC uses +p^-1)
  uint64_t one;   // R mod p: the Montgomery form of 1
  uint64_t r2;    // R^2 mod p: to_mont multiplies by it
  uint64_t r3;    // R^3 mod p: turns a plain inverse of a form into a form
};

// A fixed factor f (Montgomery form) with f*p^-1 mod 2^64 computed once, so
// that a product by it needs two dependent multiplications instead of three.
struct mont64_factor {
  uint64_t f;
  uint64_t fpinv;
};

namespace mont64_detail {

inline uint64_t hi64(unsigned __int128 x) { return (uint64_t)(x >> 64); }

using mont_word::inverse_2_64;
using mont_word::redc;

}  // namespace mont64_detail

// a*b mod p for any p >= 1 and any 64-bit a, b, exactly: the remainder of
// the 128-bit product. For a single product this measures faster than
// Montgomery, whose context alone costs more than the division
// (bench/microbench.cpp, `mul`).
inline uint64_t mulmod_exact(uint64_t a, uint64_t b, uint64_t p) {
  return (uint64_t)((unsigned __int128)a * b % p);
}

// a*b*R^-1 mod p for a < 2^64, b < p (or a < p, b < 2^64): the product of two
// Montgomery forms is the form of the product. Result in [0, p).
inline uint64_t mont_mul(const mont64 &c, uint64_t a, uint64_t b) {
  unsigned __int128 t = (unsigned __int128)a * b;
  return mont64_detail::redc(mont64_detail::hi64(t), (uint64_t)t, c.p, c.pinv);
}

// The context for an odd p (p = 1 included). A 64-bit and a 128-bit
// division and a few multiplications: cheap next to any per-prime work.
inline mont64 mont64_make(uint64_t p) {
  mont64 c;
  c.p = p;
  c.pinv = mont64_detail::inverse_2_64(p);
  c.one = (0 - p) % p;  // 2^64 mod p
  c.r2 = mulmod_exact(c.one, c.one, p);
  c.r3 = mont_mul(c, c.r2, c.r2);  // R^2*R^2/R, without a second 128-bit division
  return c;
}

inline uint64_t mont_sqr(const mont64 &c, uint64_t a) { return mont_mul(c, a, a); }

// The Montgomery form of any 64-bit x (x need not be below p).
inline uint64_t to_mont(const mont64 &c, uint64_t x) { return mont_mul(c, x, c.r2); }

// a*b mod p for a < 2^64 and b < p, whatever their representations (a form
// times a residue is the form of the product): the product of a and the
// form of b. Where b is fixed, as in a chain of products by one factor, the
// form of b comes out of the loop and each product is one Montgomery product.
__attribute__((always_inline)) inline uint64_t mont_mulmod(const mont64 &c, uint64_t a, uint64_t b) {
  return mont_mul(c, a, mont_mul(c, b, c.r2));
}

// The residue whose Montgomery form is a (a < 2^64; in [0, p) on return).
inline uint64_t from_mont(const mont64 &c, uint64_t a) { return mont64_detail::redc(0, a, c.p, c.pinv); }

inline uint64_t mont_add(const mont64 &c, uint64_t a, uint64_t b) {  // a, b < p
  uint64_t s = a + b;  // may wrap past 2^64 when p > 2^63
  return (s < a || s >= c.p) ? s - c.p : s;
}

inline uint64_t mont_sub(const mont64 &c, uint64_t a, uint64_t b) {  // a, b < p
  return a >= b ? a - b : a - b + c.p;
}

// f in Montgomery form, f < p.
inline mont64_factor mont_factor(const mont64 &c, uint64_t f) { return {f, f * c.pinv}; }

// mont_mul(c, a, F.f) for any 64-bit a: the low word of the reduction's
// multiplier, (a*f mod 2^64)*p^-1 = a*(f*p^-1) mod 2^64, is formed in
// parallel with a*f, leaving two multiplications on the dependent path.
inline uint64_t mont_mul_fixed(const mont64 &c, uint64_t a, mont64_factor F) {
  uint64_t h = mont64_detail::hi64((unsigned __int128)a * F.f);
  uint64_t m = a * F.fpinv;
  uint64_t mh = mont64_detail::hi64((unsigned __int128)m * c.p);
  uint64_t r = h - mh;
  return h < mh ? r + c.p : r;
}

// a^n in Montgomery form for a in Montgomery form (a < p); the form of 1
// for n = 0. Left to right, one square per bit of n.
inline uint64_t mont_pow(const mont64 &c, uint64_t a, uint64_t n) {
  if (n == 0) return c.one;
  int top = 63 - __builtin_clzll(n);
  uint64_t r = a;
  for (int i = top - 1; i >= 0; i--) {
    r = mont_sqr(c, r);
    if ((n >> i) & 1) r = mont_mul(c, r, a);
  }
  return r;
}

// The forms of 2*x and x/2 for the form x (x < p, odd p): a doubling, and a
// halving (x/2, or (x + p)/2 for odd x), a few additions each against a
// Montgomery product: the products by the base 2 and by 1/2 of a power.
inline uint64_t mont_double(const mont64 &c, uint64_t x) { return mont_add(c, x, x); }
inline uint64_t mont_halve(const mont64 &c, uint64_t x) { return (x >> 1) + ((x & 1) ? (c.p >> 1) + 1 : 0); }

// *am = the form of a^m and *bn = that of b^n, for bases given by their
// products (times_a(x) = the form of x*a for the form x, times_b the same
// for b): two left-to-right ladders in one loop, one square of each per bit
// of m | n. The chains do not wait on each other, so their products overlap
// (two powers one after the other cost the sum of their latencies).
template <typename TimesA, typename TimesB>
inline void mont_pow_pair(const mont64 &c, uint64_t m, uint64_t n, TimesA times_a, TimesB times_b, uint64_t *am,
                          uint64_t *bn) {
  uint64_t x = c.one, y = c.one;
  const uint64_t bits = m | n;
  for (int i = bits ? 63 - __builtin_clzll(bits) : -1; i >= 0; i--) {
    x = mont_sqr(c, x);
    y = mont_sqr(c, y);
    if ((m >> i) & 1) x = times_a(x);
    if ((n >> i) & 1) y = times_b(y);
  }
  *am = x;
  *bn = y;
}

// The form of x^-1 for the form a of x, gcd(x, p) = 1 (0 for a = 0). The
// extended Euclid of the inverse runs on plain integers: a^-1 mod p is
// x^-1 * R^-1, and one product by R^3 takes it to x^-1 * R.
uint64_t mont_inverse(const mont64 &c, uint64_t a);

// a^n mod p, exactly, for any p >= 1 and any 64-bit a, n: in Montgomery
// arithmetic when p is odd (every prime the sieve meets above 2; it measures
// about 1.4 times faster than the same power by divisions for a 32-bit n),
// by divisions otherwise. 1 mod p for n = 0.
inline uint64_t powmod_exact(uint64_t a, uint64_t n, uint64_t p) {
  if (p & 1) {
    mont64 c = mont64_make(p);
    return from_mont(c, mont_pow(c, to_mont(c, a), n));
  }
  uint64_t r = 1 % p, x = a % p;
  for (; n; n >>= 1) {
    if (n & 1) r = mulmod_exact(r, x, p);
    x = mulmod_exact(x, x, p);
  }
  return r;
}
