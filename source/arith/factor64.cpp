// Primality and factorisation of 64-bit numbers. Trial division by the odd
// primes below TRIAL_LIMIT (by multiplication with their inverses modulo
// 2^64, no division), then Miller-Rabin and Pollard-Brent rho on what is
// left. Both run in the Montgomery form of montgomery64.h, so a product of
// two primes near 2^32 splits after about 2^16 steps of rho (about a
// millisecond) instead of 2^31 trial divisions.
#include "arith/factor64.h"

#include <algorithm>
#include <utility>

#include "arith/arithmetic64.h"
#include "arith/montgomery64.h"

namespace {

// An odd prime d below TRIAL_LIMIT with d*inv = 1 (mod 2^64) and
// max = floor((2^64 - 1)/d): d divides n exactly when n*inv <= max.
struct trial_prime {
  uint64_t d, inv, max;
};

struct trial_table {
  trial_prime t[200];
  int len = 0;
  constexpr trial_table() : t{} {
    for (uint64_t d = 3; d < TRIAL_LIMIT; d += 2) {
      bool prime = true;
      for (uint64_t e = 3; e * e <= d; e += 2)
        if (d % e == 0) prime = false;
      if (!prime) continue;
      t[len++] = {d, mont64_detail::inverse_2_64(d), UINT64_MAX / d};
    }
  }
};
constexpr trial_table trial_primes;
static_assert(trial_primes.len == 171, "odd primes below 1024");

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

// A divisor of the odd composite n in (1, n) by Brent's form of Pollard's
// rho: x -> x^2 + c, the differences multiplied in batches of 128 before one
// gcd. A batch or a walk that collapses to n is retried (backtracking, then
// another c).
uint64_t rho_divisor(uint64_t n) {
  const mont64 M = mont64_make(n);
  auto step = [&M](uint64_t y, uint64_t cm) { return mont_add(M, mont_sqr(M, y), cm); };
  for (uint64_t c = 1;; c++) {
    uint64_t cm = to_mont(M, c), y = to_mont(M, 2), x = y, ys = y, q = M.one, g = 1;
    const uint64_t batch = 128;
    for (uint64_t r = 1; g == 1; r *= 2) {
      x = y;
      for (uint64_t i = 0; i < r; i++) y = step(y, cm);
      for (uint64_t k = 0; k < r && g == 1; k += batch) {
        ys = y;
        uint64_t steps = r - k < batch ? r - k : batch;
        for (uint64_t i = 0; i < steps; i++) {
          y = step(y, cm);
          q = mont_mul(M, q, x > y ? x - y : y - x);
        }
        g = binary_gcd(q, n);
      }
    }
    if (g == n) {
      do {
        ys = step(ys, cm);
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

// Adds n^e, n > 1 odd with no prime factor below TRIAL_LIMIT.
void factor_rest(uint64_t n, uint32_t e, factor_list &out) {
  if (n < (uint64_t)TRIAL_LIMIT * TRIAL_LIMIT) {
    out.add(n, e);
    return;
  }
  uint64_t s = isqrt64(n);
  if (s * s == n) {
    factor_rest(s, 2 * e, out);
    return;
  }
  if (strong_probable_prime(n)) {
    out.add(n, e);
    return;
  }
  uint64_t d = rho_divisor(n);
  factor_rest(d, e, out);
  factor_rest(n / d, e, out);
}

}  // namespace

bool strong_probable_prime(uint64_t n) {
  const mont64 M = mont64_make(n);
  uint64_t d = n - 1;
  int s = __builtin_ctzll(d);
  d >>= s;
  uint64_t minus_one = n - M.one;  // the form of n - 1
  // These seven bases decide every n below 2^64.
  static const uint64_t bases[] = {2, 325, 9375, 28178, 450775, 9780504, 1795265022};
  for (uint64_t a : bases) {
    uint64_t am = to_mont(M, a);
    if (am == 0) continue;  // a is a multiple of n: no witness
    uint64_t x = mont_pow(M, am, d);
    if (x == M.one || x == minus_one) continue;
    int i = 1;
    for (; i < s; i++) {
      x = mont_sqr(M, x);
      if (x == minus_one) break;
    }
    if (i == s) return false;
  }
  return true;
}

bool is_prime64(uint64_t n) {
  if (n < 4) return n >= 2;
  if (n % 2 == 0) return false;
  for (int i = 0; i < trial_primes.len; i++) {
    const trial_prime &t = trial_primes.t[i];
    if (n * t.inv <= t.max) return n == t.d;
  }
  if (n < (uint64_t)TRIAL_LIMIT * TRIAL_LIMIT) return true;
  return strong_probable_prime(n);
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
