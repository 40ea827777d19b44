// 64-bit number theory of the sieve: modular inverses and Jacobi symbols for
// the primes of the 64-bit stage, gcd for the sequence checks and the
// squarefree cores behind the quadratic-residue filters. The inline 64-bit
// modular multiplication lives in the header.
#include "arithmetic64.h"

#include <cmath>

#include "arithmetic_common.h"

uint64_t invmod64(uint64_t a, uint64_t p) { return invmod_any<uint64_t, uint64_t>(a, p); }

uint64_t invmod32_64(uint32_t a, uint64_t p) { return invmod_any<uint32_t, uint64_t>(a, p); }

int legendre64(uint64_t a, uint64_t n) {
  int s = 1;
  return jacobi_reduce<uint64_t>(a, n, s) == 1 ? s : 0;
}

int legendre32_64(uint32_t a, uint64_t n) {
  int s = 1;
  jacobi_step(a, n, s);
  // One 64-by-32-bit remainder; every later step runs on 32-bit values. The
  // last remainder is not checked: gcd(a, n) = 1 is the caller's promise.
  jacobi_reduce<uint32_t>((uint32_t)(n % a), a, s);
  return s;
}

uint64_t gcd64(uint64_t a, uint64_t b) { return gcd_any<uint64_t>(a, b); }

// The square root in extended precision, corrected by whole steps so that
// neither its precision nor the rounding mode can leave it off by one.
uint64_t isqrt64(uint64_t x) {
  uint64_t r = (uint64_t)sqrtl((long double)x);
  if (r > UINT64_C(0xFFFFFFFF)) r = UINT64_C(0xFFFFFFFF);
  while (r * r > x) r--;
  while (r < UINT64_C(0xFFFFFFFF) && (r + 1) * (r + 1) <= x) r++;
  return r;
}

static bool is_square(uint64_t n, uint64_t s) {
  uint32_t s32 = (uint32_t)s;
  return (uint64_t)s32 * s32 == n;
}

// Deterministic Miller-Rabin for 64-bit n: the first twelve prime bases
// decide every n below 2^64.
static bool is_prime64(uint64_t n) {
  if (n < 2) return false;
  static const uint64_t bases[] = {2, 3, 5, 7, 11, 13, 17, 19, 23, 29, 31, 37};
  for (uint64_t a : bases)
    if (n % a == 0) return n == a;
  uint64_t d = n - 1;
  int r = 0;
  while (d % 2 == 0) {
    d /= 2;
    r++;
  }
  auto mul = [n](uint64_t x, uint64_t y) { return (uint64_t)((unsigned __int128)x * y % n); };
  for (uint64_t a : bases) {
    uint64_t x = 1, b = a, e = d;
    for (; e > 0; e >>= 1, b = mul(b, b))
      if (e & 1) x = mul(x, b);
    if (x == 1 || x == n - 1) continue;
    int i = 1;
    for (; i < r; i++) {
      x = mul(x, x);
      if (x == n - 1) break;
    }
    if (i == r) return false;
  }
  return true;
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
  // A prime left over would cost trial division up to its square root
  // (seconds for a k near 2^64) only to come out whole.
  if (is_prime64(n))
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
    if (is_prime64(n))
      return c * n;
  }
  return c * n;
}
