// 64-bit number theory of the sieve: modular inverses and Jacobi symbols for
// the primes of the 64-bit stage, gcd for the sequence checks and the
// squarefree cores behind the quadratic-residue filters. The inline 64-bit
// modular multiplication lives in the header.
#include "arithmetic64.h"

#include <cmath>

// Euclid's algorithm on (u, v), u > v > 1, keeping only the cofactor of the
// number being inverted: x*a = +-v (mod p), the sign alternating with each
// step. Remainders are of type R, cofactors of type X, so invmod32_64 can
// divide in 32 bits while its cofactors grow to 64.
template <typename R, typename X>
static X euclid_inverse(R u, R v, X x_prev, X x, X p) {
  X x_new;
  bool odd = false;
  for (;;) {
    // Quotients are mostly small: subtract up to nine times before dividing.
    R t = 1, w = u - v;
    while (w >= v) {
      if (t == 9) {
        t = u / v;
        w = u % v;
        break;
      }
      w -= v;
      t++;
    }
    x_new = (X)t * x + x_prev;
    odd = !odd;
    if (w <= 1)
      break;
    u = v;
    v = w;
    x_prev = x;
    x = x_new;
  }
  return odd ? x_new : p - x_new;
}

uint64_t invmod64(uint64_t a, uint64_t p) {
  if (a <= 2) {
    if (a < 2)
      return a;
    return p / 2 + (p & 1);  // (p + 1) / 2 without wrapping
  }
  uint64_t q = p / a, r = p % a;
  if (r <= 1)
    return p - q;
  return euclid_inverse<uint64_t, uint64_t>(a, r, 1, q, p);
}

uint64_t invmod32_64(uint32_t a, uint64_t p) {
  if (a <= 2) {
    if (a < 2)
      return a;
    return p / 2 + (p & 1);
  }
  uint64_t q = p / a;
  uint32_t r = (uint32_t)(p % a);
  if (r <= 1)
    return p - q;
  return euclid_inverse<uint32_t, uint64_t>(a, r, 1, q, p);
}

int legendre64(uint64_t a, uint64_t n) {
  int s = 1;
  while (a != 0) {
    while ((a & 1) == 0) {
      a >>= 1;
      if ((n & 7) == 3 || (n & 7) == 5)
        s = -s;
    }
    if ((a & 3) == 3 && (n & 3) == 3)
      s = -s;
    uint64_t t = n % a;
    n = a;
    a = t;
  }
  return n == 1 ? s : 0;
}

int legendre32_64(uint32_t a, uint64_t n) {
  int s = 1;
  while ((a & 1) == 0) {
    a >>= 1;
    if ((n & 7) == 3 || (n & 7) == 5)
      s = -s;
  }
  if ((a & 3) == 3 && (n & 3) == 3)
    s = -s;
  // One 64-by-32-bit remainder; every later step runs on 32-bit values.
  uint32_t b = (uint32_t)(n % a), m = a;
  while (b != 0) {
    while ((b & 1) == 0) {
      b >>= 1;
      if ((m & 7) == 3 || (m & 7) == 5)
        s = -s;
    }
    if ((b & 3) == 3 && (m & 3) == 3)
      s = -s;
    uint32_t t = m % b;
    m = b;
    b = t;
  }
  return s;
}

uint64_t gcd64(uint64_t a, uint64_t b) {
  while (b != 0) {
    uint64_t t = a % b;
    a = b;
    b = t;
  }
  return a;
}

// floor(sqrt(n)) in extended precision: exact for every perfect square
// below 2^64.
static uint64_t isqrt64(uint64_t n) { return (uint64_t)std::floor(std::sqrt((long double)n)); }

static bool is_square(uint64_t n, uint64_t s) {
  uint32_t s32 = (uint32_t)s;
  return (uint64_t)s32 * s32 == n;
}

uint64_t core64(uint64_t n) {
  uint64_t c = 1;
  while (n % 4 == 0)
    n /= 4;
  if (n % 2 == 0) {
    n /= 2;
    c *= 2;
  }
  while (n % 9 == 0)
    n /= 9;
  if (n % 3 == 0) {
    n /= 3;
    c *= 3;
  }

  uint64_t s = isqrt64(n);
  if (is_square(n, s))
    return c;
  if (s <= 4)
    return c * n;

  // d runs over 5, 7, 11, 13, ... (steps 2 and 4); 64 bits, so that d + 4
  // cannot wrap when s is close to 2^32.
  uint64_t step = 2;
  for (uint64_t d = 5; d <= s; d += step, step = 6 - step) {
    if (n % d != 0)
      continue;
    bool odd = false;
    do {
      n /= d;
      odd = !odd;
    } while (n % d == 0);
    if (odd)
      c *= d;
    s = isqrt64(n);
    if (is_square(n, s))
      return c;
  }
  return c * n;
}
