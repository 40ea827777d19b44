// 64-bit number theory of the sieve: modular inverses and Jacobi symbols for
// the primes of the 64-bit stage, gcd for the sequence checks and the
// squarefree cores behind the quadratic-residue filters. The inline 64-bit
// modular multiplication lives in the header.
#include "arith/arithmetic64.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "arith/arithmetic_common.h"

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

// ---- factorisation -------------------------------------------------------
//
// Trial division by the odd primes below 1024 (by multiplication with their
// inverses modulo 2^64, no division), then Miller-Rabin and Pollard-Brent rho
// on what is left. Both run in Montgomery form with 128-bit products, so a
// product of two primes near 2^32 splits after about 2^16 steps of rho
// (about a millisecond) instead of 2^31 trial divisions.

namespace {

typedef unsigned __int128 u128;

const uint32_t trial_limit = 1024;  // every prime below it is tried

// An odd prime d below trial_limit with d*inv = 1 (mod 2^64) and
// max = floor((2^64 - 1)/d): d divides n exactly when n*inv <= max.
struct trial_prime {
  uint64_t d, inv, max;
};

struct trial_table {
  trial_prime t[200];
  int len = 0;
  constexpr trial_table() : t{} {
    for (uint64_t d = 3; d < trial_limit; d += 2) {
      bool prime = true;
      for (uint64_t e = 3; e * e <= d; e += 2)
        if (d % e == 0) prime = false;
      if (!prime) continue;
      uint64_t inv = d;  // correct to 3 bits; each step doubles them
      for (int i = 0; i < 5; i++) inv *= 2 - d * inv;
      t[len++] = {d, inv, UINT64_MAX / d};
    }
  }
};
constexpr trial_table trial_primes;
static_assert(trial_primes.len == 171, "odd primes below 1024");

// Arithmetic modulo an odd n in Montgomery form: x stands for x*2^64 mod n.
struct montgomery {
  uint64_t n, inv, one;  // n*inv = 1 (mod 2^64); one = 2^64 mod n

  explicit montgomery(uint64_t odd_n) : n(odd_n) {
    inv = n;
    for (int i = 0; i < 5; i++) inv *= 2 - n * inv;
    one = (0 - n) % n;
  }
  // a*b/2^64 mod n for a, b < n. The low words of a*b and m*n agree, so
  // their difference is (hi(a*b) - hi(m*n))*2^64 without carries; it cannot
  // overflow for n close to 2^64.
  uint64_t mul(uint64_t a, uint64_t b) const {
    u128 t = (u128)a * b;
    uint64_t m = (uint64_t)t * inv;
    uint64_t th = (uint64_t)(t >> 64), mh = (uint64_t)(((u128)m * n) >> 64);
    return th >= mh ? th - mh : th - mh + n;
  }
  uint64_t add(uint64_t a, uint64_t b) const {
    uint64_t s = a + b;
    return (s < a || s >= n) ? s - n : s;
  }
  uint64_t sub(uint64_t a, uint64_t b) const { return a >= b ? a - b : a - b + n; }
  uint64_t to(uint64_t a) const { return (uint64_t)(((u128)(a % n) << 64) % n); }
  uint64_t pow(uint64_t a, uint64_t e) const {  // a in Montgomery form
    uint64_t r = one;
    for (; e; e >>= 1, a = mul(a, a))
      if (e & 1) r = mul(r, a);
    return r;
  }
};

uint64_t binary_gcd(uint64_t a, uint64_t b) {
  if (a == 0) return b;
  if (b == 0) return a;
  int shift = __builtin_ctzll(a | b);
  a >>= __builtin_ctzll(a);
  do {
    b >>= __builtin_ctzll(b);
    if (a > b) std::swap(a, b);
    b -= a;
  } while (b != 0);
  return a << shift;
}

// Miller-Rabin for odd n > 2 with no factor below trial_limit.
bool strong_probable_prime(const montgomery &M) {
  uint64_t n = M.n, d = n - 1;
  int s = __builtin_ctzll(d);
  d >>= s;
  uint64_t minus_one = n - M.one;
  // These seven bases decide every n below 2^64.
  static const uint64_t bases[] = {2, 325, 9375, 28178, 450775, 9780504, 1795265022};
  for (uint64_t a : bases) {
    uint64_t am = M.to(a);
    if (am == 0) continue;  // a is a multiple of n: no witness
    uint64_t x = M.pow(am, d);
    if (x == M.one || x == minus_one) continue;
    int i = 1;
    for (; i < s; i++) {
      x = M.mul(x, x);
      if (x == minus_one) break;
    }
    if (i == s) return false;
  }
  return true;
}

// A divisor of the odd composite n in (1, n) by Brent's form of Pollard's
// rho: x -> x^2 + c, the differences multiplied in batches of 128 before one
// gcd. A batch or a walk that collapses to n is retried (backtracking, then
// another c).
uint64_t rho_divisor(uint64_t n) {
  montgomery M(n);
  for (uint64_t c = 1;; c++) {
    uint64_t cm = M.to(c), y = M.to(2), x = y, ys = y, q = M.one, g = 1;
    const uint64_t batch = 128;
    for (uint64_t r = 1; g == 1; r *= 2) {
      x = y;
      for (uint64_t i = 0; i < r; i++) y = M.add(M.mul(y, y), cm);
      for (uint64_t k = 0; k < r && g == 1; k += batch) {
        ys = y;
        uint64_t steps = r - k < batch ? r - k : batch;
        for (uint64_t i = 0; i < steps; i++) {
          y = M.add(M.mul(y, y), cm);
          q = M.mul(q, x > y ? x - y : y - x);
        }
        g = binary_gcd(q, n);
      }
    }
    if (g == n) {
      do {
        ys = M.add(M.mul(ys, ys), cm);
        g = binary_gcd(x > ys ? x - ys : ys - x, n);
      } while (g == 1);
    }
    if (g != n) return g;
  }
}

struct factor_list {
  prime_power64 *f;
  int len;
  void add(uint64_t p, uint32_t e) {
    for (int i = 0; i < len; i++)
      if (f[i].prime == p) {
        f[i].exponent += e;
        return;
      }
    f[len++] = {p, e};
  }
};

// Adds n^e, n > 1 odd with no prime factor below trial_limit.
void factor_rest(uint64_t n, uint32_t e, factor_list &out) {
  if (n < (uint64_t)trial_limit * trial_limit) {
    out.add(n, e);
    return;
  }
  uint64_t s = isqrt64(n);
  if (s * s == n) {
    factor_rest(s, 2 * e, out);
    return;
  }
  montgomery M(n);
  if (strong_probable_prime(M)) {
    out.add(n, e);
    return;
  }
  uint64_t d = rho_divisor(n);
  factor_rest(d, e, out);
  factor_rest(n / d, e, out);
}

}  // namespace

bool is_prime64(uint64_t n) {
  if (n < 4) return n >= 2;
  if (n % 2 == 0) return false;
  for (int i = 0; i < trial_primes.len; i++) {
    const trial_prime &t = trial_primes.t[i];
    if (n * t.inv <= t.max) return n == t.d;
  }
  if (n < (uint64_t)trial_limit * trial_limit) return true;
  return strong_probable_prime(montgomery(n));
}

int factor64(uint64_t n, prime_power64 f[15]) {
  factor_list out{f, 0};
  if (n == 0) return 0;
  if (n % 2 == 0) {
    int z = __builtin_ctzll(n);
    out.add(2, (uint32_t)z);
    n >>= z;
  }
  for (int i = 0; i < trial_primes.len && n > 1; i++) {
    const trial_prime &t = trial_primes.t[i];
    if (t.d * t.d > n) {  // n is prime
      out.add(n, 1);
      n = 1;
      break;
    }
    uint32_t e = 0;
    while (n * t.inv <= t.max) {
      n *= t.inv;  // the exact quotient n/d
      e++;
    }
    if (e) out.add(t.d, e);
  }
  if (n > 1) factor_rest(n, 1, out);
  std::sort(f, f + out.len, [](const prime_power64 &a, const prime_power64 &b) { return a.prime < b.prime; });
  return out.len;
}

uint64_t core64(uint64_t n) {
  if (n == 0) return 0;
  prime_power64 f[15];
  int len = factor64(n, f);
  uint64_t c = 1;
  for (int i = 0; i < len; i++)
    if (f[i].exponent & 1) c *= f[i].prime;
  return c;
}
