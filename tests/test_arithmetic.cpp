// Modular arithmetic: the 32-bit and 64-bit number theory against naive
// oracles (exact 128-bit powers, extended Euclid, Euler's criterion over a
// known factorisation, trial factoring, factorisations multiplied back over
// independently tested primes), and the floating-point 64-bit
// multiplication against exact 128-bit results for moduli up to 2^51,
// including the rounding mode it leaves behind.
#include <gtest/gtest.h>

#include <algorithm>
#include <cfenv>
#include <cinttypes>
#include <numeric>
#include <random>
#include <vector>

#include "arith/arithmetic32.h"
#include "arith/arithmetic64.h"
#include "arith/factor64.h"
#include "arith/powmod64_k8.h"
#include "testutil.h"

namespace {

typedef unsigned __int128 u128;

// A number given with its factorisation into odd primes.
struct factored {
  uint64_t n;
  std::vector<uint64_t> primes;  // with repetition
};

std::vector<uint64_t> small_odd_primes() {
  std::vector<uint64_t> primes;
  std::vector<bool> composite(65536, false);
  for (uint64_t i = 3; i < 65536; i += 2) {
    if (composite[i])
      continue;
    primes.push_back(i);
    for (uint64_t j = i * i; j < 65536; j += 2 * i)
      composite[j] = true;
  }
  return primes;
}

const uint64_t big_primes[] = {4294967291u, 4294967311u, 1125899906842817u, 2251799813685119u,
                               2147483647u, 1000000007u};

// Factorises n < 2^32 (odd) by trial division.
factored factor_small(uint64_t n) {
  factored f{n, {}};
  for (uint64_t d = 3; d * d <= n; d += 2)
    while (n % d == 0) {
      f.primes.push_back(d);
      n /= d;
    }
  if (n > 1)
    f.primes.push_back(n);
  return f;
}

// A random odd number below 2^62 built from known primes (small ones,
// repeated ones and at most one large one).
factored random_factored(std::mt19937_64 &rng, const std::vector<uint64_t> &small) {
  factored f{1, {}};
  if (rng() % 2) {
    uint64_t big = big_primes[rng() % (sizeof big_primes / sizeof big_primes[0])];
    f.n = big;
    f.primes.push_back(big);
  }
  for (int k = (int)(rng() % 5); k >= 0; k--) {
    uint64_t q = rng() % 3 == 0 ? small[rng() % 10] : small[rng() % small.size()];
    if ((u128)f.n * q >= ((u128)1 << 62))
      break;
    f.n *= q;
    f.primes.push_back(q);
  }
  return f;
}

// Jacobi symbol from the factorisation: Euler's criterion for each prime.
int jacobi_oracle(uint64_t a, const factored &f) {
  int s = 1;
  for (uint64_t q : f.primes) {
    uint64_t e = exact_powmod(a % q, (q - 1) / 2, q);
    if (e == 0)
      return 0;
    if (e != 1)
      s = -s;
  }
  return s;
}

// Squarefree core by trial factoring.
uint64_t core_oracle(uint64_t n) {
  uint64_t c = 1;
  for (uint64_t d = 2; d * d <= n; d++) {
    int e = 0;
    while (n % d == 0) {
      n /= d;
      e ^= 1;
    }
    if (e)
      c *= d;
  }
  return c * n;
}

// Restores round-to-nearest (or whatever was in force) after each test, so
// that a failing check inside the 64-bit mode cannot leak its mode.
class Mod64 : public testing::Test {
 protected:
  int saved = 0;
  void SetUp() override { saved = fegetround(); }
  void TearDown() override { fesetround(saved); }
};

// 1/p as rounding toward zero gives it.
double one_over_p_toward_zero(uint64_t p) {
  int old = fegetround();
  fesetround(FE_TOWARDZERO);
  volatile double dp = (double)p;
  double r = 1.0 / dp;
  fesetround(old);
  return r;
}

// Moduli for the multiplication: small primes, primes around 2^32 and 2^50,
// the largest primes below 2^51 and the largest odd modulus below 2^51.
const uint64_t mod64_moduli[] = {3u, 5u, 7u, 65537u, 4294967291u, 4294967311u, 1125899906842769u,
                                 1125899906842817u, 2251799813685011u, 2251799813685017u,
                                 2251799813685083u, 2251799813685109u, 2251799813685119u,
                                 2251799813685247u};

// Edge operands for modulus p, all below p.
std::vector<uint64_t> edge_words(uint64_t p) {
  std::vector<uint64_t> w = {0, 1, 2, 3, p - 1, p - 2, p - 3, p / 2, p / 2 + 1, p / 3, 2 * (p / 3)};
  const uint64_t fixed[] = {(1ull << 51) - 1, (1ull << 51) - 2, (1ull << 51) - 130, (1ull << 51) - 1000,
                            (1ull << 50) + 1, 1ull << 50, (1ull << 50) - 1, 1ull << 32, (1ull << 32) - 1,
                            1ull << 26, 94906265u, 94906266u};
  for (uint64_t x : fixed)
    w.push_back(x);
  std::vector<uint64_t> kept;
  for (uint64_t x : w)
    if (x < p)
      kept.push_back(x);
  return kept;
}

}  // namespace

// ---- 32-bit ----------------------------------------------------------------

TEST(Arithmetic32, PowmodKnownValues) {
  EXPECT_EQ(powmod32(5, 0, 7), 1u);
  EXPECT_EQ(powmod32(3, 1, 7), 3u);
  EXPECT_EQ(powmod32(2, 10, 1000), 24u);
  EXPECT_EQ(powmod32(2, 4294967290u, 4294967291u), 1u);  // Fermat, largest 32-bit prime
}

TEST(Arithmetic32, PowmodMatchesExactPowers) {
  std::mt19937_64 rng(1);
  for (int i = 0; i < 100000; i++) {
    uint32_t p = 2 + (uint32_t)(rng() % 0xFFFFFFFEu);
    if (i % 4 == 0)
      p = 0xFFFFFFFFu - (uint32_t)(rng() % 64);  // products near 2^64
    uint32_t a = (uint32_t)(rng() % p), n = (uint32_t)rng();
    if (i % 8 == 1)
      a = p - 1;
    if (i % 16 == 2)
      n = (uint32_t)(rng() % 4);
    ASSERT_EQ(powmod32(a, n, p), exact_powmod(a, n, p)) << "a=" << a << " n=" << n << " p=" << p;
  }
}

// Barrett's products for any modulus from 1 to 2^32-1 and any 32-bit
// factors (those of powmod32 may exceed p): the edge words first, where the
// estimate of the quotient is furthest off, then fixed-seed random ones.
TEST(Arithmetic32, BarrettProductsMatchExactProducts) {
  std::mt19937_64 rng(3);
  std::vector<uint32_t> moduli = {1, 2, 3, 65521, 65536, 2147483648u, 4294967291u, 4294967295u, 4294967294u};
  for (int i = 0; i < 200; i++) moduli.push_back(1 + (uint32_t)(rng() % 0xFFFFFFFFu));
  for (uint32_t p : moduli) {
    const barrett32 br(p);
    std::vector<uint32_t> w = {0, 1, 2, p - 1, p / 2, 0xFFFFFFFFu, 0xFFFFFFFEu, 0x80000000u};
    for (int i = 0; i < 40; i++) w.push_back((uint32_t)rng());
    for (uint32_t x : w)
      for (uint32_t y : w)
        ASSERT_EQ(br.mul(x, y), (uint32_t)((uint64_t)x * y % p)) << "x=" << x << " y=" << y << " p=" << p;
  }
}

TEST(Arithmetic32, InvmodKnownValues) {
  EXPECT_EQ(invmod32(3, 7), 5u);
  EXPECT_EQ(invmod32(3, 11), 4u);
  EXPECT_EQ(invmod32(2, 11), 6u);
  EXPECT_EQ(invmod32(0, 11), 0u);
  for (uint32_t p : {2u, 3u, 11u, 4294967291u})
    EXPECT_EQ(invmod32(1, p), 1u);
  // (p + 1) / 2 must not wrap for the largest odd 32-bit modulus.
  EXPECT_EQ(invmod32(2, 0xFFFFFFFFu), 0x80000000u);
  EXPECT_EQ(invmod32(4294967290u, 4294967291u), 4294967290u);
}

TEST(Arithmetic32, InvmodMatchesExtendedEuclid) {
  std::mt19937_64 rng(2);
  for (int i = 0; i < 200000; i++) {
    uint32_t p = 3 + (uint32_t)(rng() % 0xFFFFFFFCu);
    uint32_t a;
    switch (i % 4) {
      case 0: a = 1 + (uint32_t)(rng() % 1000) % (p - 1); break;  // big first quotient
      case 1: a = p - 1 - (uint32_t)(rng() % 1000) % (p - 1); break;
      case 2: p = 3 + (uint32_t)(rng() % 5000); [[fallthrough]];
      default: a = 1 + (uint32_t)(rng() % (p - 1)); break;
    }
    if (std::gcd(a, p) != 1)
      continue;
    uint32_t inv = invmod32(a, p);
    ASSERT_EQ(inv, exact_inverse(a, p)) << "a=" << a << " p=" << p;
  }
}

TEST(Arithmetic32, LegendreKnownValues) {
  EXPECT_EQ(legendre32(2, 7), 1);
  EXPECT_EQ(legendre32(3, 7), -1);
  EXPECT_EQ(legendre32(6, 9), 0);
  EXPECT_EQ(legendre32(0, 1), 1);
  EXPECT_EQ(legendre32(0, 7), 0);
  EXPECT_EQ(legendre32(10, 7), -1);  // unreduced a: 10 = 3 mod 7
}

TEST(Arithmetic32, LegendreMatchesEulerCriterion) {
  std::mt19937_64 rng(3);
  for (int i = 0; i < 3000; i++) {
    uint32_t n = (uint32_t)rng() | 1;
    if (i % 3 == 0)
      n = (uint32_t)(rng() % 100000) | 1;
    uint32_t a = (uint32_t)rng();
    if (i % 5 == 0)
      a = (uint32_t)(rng() % n);
    factored f = factor_small(n);
    ASSERT_EQ(legendre32(a, n), jacobi_oracle(a, f)) << "a=" << a << " n=" << n;
  }
}

TEST(Arithmetic32, GcdAndPow) {
  EXPECT_EQ(gcd32(12, 0), 12u);
  EXPECT_EQ(gcd32(0, 12), 12u);
  EXPECT_EQ(gcd32(0, 0), 0u);
  EXPECT_EQ(pow32(2, 32), 0u);
  EXPECT_EQ(pow32(2, 31), 0x80000000u);
  EXPECT_EQ(pow32(0, 0), 1u);
  EXPECT_EQ(pow32(7, 0), 1u);
  std::mt19937_64 rng(4);
  for (int i = 0; i < 20000; i++) {
    uint32_t a = (uint32_t)rng(), b = (uint32_t)rng();
    if (i % 2)
      b = (uint32_t)(a / (1 + rng() % 1000)) * (uint32_t)(1 + rng() % 1000);
    ASSERT_EQ(gcd32(a, b), std::gcd(a, b)) << "a=" << a << " b=" << b;
    uint32_t x = (uint32_t)rng(), n = (uint32_t)(rng() % 300);
    uint32_t naive = 1;
    for (uint32_t k = 0; k < n; k++)
      naive *= x;
    ASSERT_EQ(pow32(x, n), naive) << "a=" << x << " n=" << n;
  }
}

// ---- 64-bit number theory --------------------------------------------------

TEST(Arithmetic64, InvmodMatchesExtendedEuclid) {
  std::mt19937_64 rng(5);
  EXPECT_EQ(invmod64(0, 2251799813685119u), 0u);
  EXPECT_EQ(invmod64(1, 2251799813685119u), 1u);
  EXPECT_EQ(invmod64(2, 2251799813685119u), 1125899906842560u);
  EXPECT_EQ(invmod32_64(2, 2251799813685119u), 1125899906842560u);
  EXPECT_EQ(invmod64(2251799813685118u, 2251799813685119u), 2251799813685118u);
  for (int i = 0; i < 200000; i++) {
    uint64_t p = 3 + rng() % ((1ull << 51) - 3);
    if (i % 3 == 0)
      p = 3 + (rng() >> 1);  // full 63-bit moduli: the cofactors still fit
    uint64_t a = 1 + rng() % (p - 1);
    if (i % 4 == 1)
      a = 1 + rng() % 1000;
    if (gcd64(a, p) == 1) {
      ASSERT_EQ(invmod64(a, p), exact_inverse(a, p)) << "invmod64 a=" << a << " p=" << p;
    }
    uint32_t a32 = (uint32_t)(1 + rng() % (i % 2 ? 0xFFFFFFFFu : 1000u));
    if (a32 < p && std::gcd((uint64_t)a32, p) == 1) {
      ASSERT_EQ(invmod32_64(a32, p), exact_inverse(a32, p)) << "invmod32_64 a=" << a32 << " p=" << p;
    }
  }
}

TEST(Arithmetic64, LegendreKnownValues) {
  EXPECT_EQ(legendre32_64(3, 9), 1);  // the Jacobi symbol is 0: no final test
  EXPECT_EQ(legendre32_64(2, 7), 1);
  EXPECT_EQ(legendre32_64(3, 7), -1);
  EXPECT_EQ(legendre64(6, 9), 0);
  EXPECT_EQ(legendre64(3, 7), -1);
  EXPECT_EQ(legendre64(2, 2251799813685119u), legendre32_64(2, 2251799813685119u));
}

TEST(Arithmetic64, LegendreMatchesEulerCriterion) {
  std::mt19937_64 rng(6);
  std::vector<uint64_t> small = small_odd_primes();
  for (int i = 0; i < 20000; i++) {
    factored f = random_factored(rng, small);
    uint64_t a = rng();
    if (i % 4 == 0)
      a = rng() % f.n;
    if (i % 7 == 0)
      a = f.primes[0] * (1 + rng() % 1000);  // shares a factor: 0
    ASSERT_EQ(legendre64(a, f.n), jacobi_oracle(a, f)) << "a=" << a << " n=" << f.n;
    uint32_t a32 = (uint32_t)(1 + rng() % (i % 2 ? 0xFFFFFFFFu : 50u));
    if (std::gcd((uint64_t)a32, f.n) == 1) {
      ASSERT_EQ(legendre32_64(a32, f.n), jacobi_oracle(a32, f)) << "a=" << a32 << " n=" << f.n;
    }
  }
}

TEST(Arithmetic64, Gcd) {
  EXPECT_EQ(gcd64(12, 0), 12u);
  EXPECT_EQ(gcd64(0, 0), 0u);
  std::mt19937_64 rng(7);
  for (int i = 0; i < 20000; i++) {
    uint64_t a = rng(), b = rng();
    if (i % 2)
      b = a / (1 + rng() % 100000) * (1 + rng() % 100000);
    ASSERT_EQ(gcd64(a, b), std::gcd(a, b)) << "a=" << a << " b=" << b;
  }
}

TEST(Arithmetic64, CoreKnownValues) {
  struct core_case {
    uint64_t n, core;
  };
  const core_case cases[] = {
      {1, 1}, {2, 2}, {3, 3}, {4, 1}, {8, 2}, {12, 3}, {72, 2}, {50, 2}, {1ull << 40, 1}, {1ull << 41, 2},
      {3 * 5 * 5 * 7, 21}, {25, 1}, {23, 23}, {5 * 7, 35}, {49 * 11, 11},
      {4294967291ull * 4294967291ull, 1},           // a square close to 2^64
      {3ull * 2147483647ull * 2147483647ull, 3},
      {0xFFFFFFFFFFFFFFFFull, 0xFFFFFFFFFFFFFFFFull},  // 3*5*17*257*641*65537*6700417
      {1000003ull * 1000003ull * 999983ull, 999983},
      // large prime parts come out whole (the largest prime below 2^64, 2^61-1)
      {18446744073709551557ull, 18446744073709551557ull},
      {4 * 2305843009213693951ull, 2305843009213693951ull},
      {2 * 2305843009213693951ull, 2 * 2305843009213693951ull},
      {25 * 7 * 104729ull * 104729ull * 1000003ull, 7 * 1000003ull},
  };
  for (const core_case &c : cases)
    EXPECT_EQ(core64(c.n), c.core) << "n=" << c.n;
}

TEST(Arithmetic64, CoreMatchesTrialFactoring) {
  std::mt19937_64 rng(8);
  for (int i = 0; i < 3000; i++) {
    uint64_t n = 1 + rng() % (1ull << 34);
    if (i % 3 == 0) {  // a square times a small squarefree part
      uint64_t r = 1 + rng() % (1u << 16);
      n = r * r * (1 + rng() % 256);
    }
    ASSERT_EQ(core64(n), core_oracle(n)) << "n=" << n;
  }
}

// Checks f[0..len) as the factorisation of n: primes (by the test helpers'
// own Miller-Rabin) in increasing order whose powers multiply back to n.
void expect_factorisation(uint64_t n, const prime_power64 *f, int len) {
  u128 product = 1;
  for (int i = 0; i < len; i++) {
    EXPECT_TRUE(exact_is_prime64(f[i].prime)) << "n=" << n << " factor " << f[i].prime;
    EXPECT_GE(f[i].exponent, 1u) << "n=" << n;
    if (i > 0) {
      EXPECT_LT(f[i - 1].prime, f[i].prime) << "n=" << n;
    }
    for (uint32_t e = 0; e < f[i].exponent && product <= UINT64_MAX; e++) product *= f[i].prime;
  }
  EXPECT_TRUE(product == (u128)n) << "n=" << n << ": the factors multiply to something else";
}

uint64_t power(uint64_t b, int e) {
  uint64_t r = 1;
  while (e--) r *= b;
  return r;
}

TEST(Arithmetic64, FactorHardCases) {
  const uint64_t p32a = 4294967291u, p32b = 4294967279u, p32c = 4294967311u;  // around 2^32
  const uint64_t cases[] = {
      1, 2, 3, 4, 1021, 1031, 1021ull * 1031, 1031ull * 1031, 1048573ull * 1048571,
      p32a * p32b,                             // two primes just below 2^32
      p32a * p32a, p32b * p32c, 3 * p32a * 2147483647ull,
      4294967291ull * 4294967291ull,           // a square close to 2^64
      power(3, 40), power(1031, 6), power(4099, 5), power(7129, 5),  // prime powers above the trial bound
      power(2097143, 3),                       // the cube of a prime near 2^21
      power(1031, 3) * 1033, 65537ull * 65537 * 65539 * 65543,
      0xFFFFFFFFFFFFFFFFull,                   // 3*5*17*257*641*65537*6700417
      1ull << 63, 18446744073709551557ull,     // the largest prime below 2^64
      2305843009213693951ull, 4 * 2305843009213693951ull,
      3825123056546413051ull,                  // strong pseudoprime to the bases 2..23
      341550071728321ull,                      // strong pseudoprime to the bases 2..17
      614889782588491410ull,                   // the product of the first 15 primes
      999999866000004473ull,                   // 999999937 * 1000000009
  };
  for (uint64_t n : cases) {
    prime_power64 f[15];
    int len = factor64(n, f);
    expect_factorisation(n, f, len);
  }
  prime_power64 f[15];
  EXPECT_EQ(factor64(0, f), 0);
  ASSERT_EQ(factor64(p32a * p32b, f), 2);
  EXPECT_EQ(f[0].prime, p32b);
  EXPECT_EQ(f[1].prime, p32a);
  ASSERT_EQ(factor64(power(7129, 5), f), 1);
  EXPECT_EQ(f[0].exponent, 5u);
  EXPECT_EQ(factor64(614889782588491410ull, f), 15);
}

TEST(Arithmetic64, FactorRandomValues) {
  std::mt19937_64 rng(12);
  std::vector<uint64_t> primes;  // random primes of 20 to 33 bits
  while (primes.size() < 200) {
    uint64_t p = (rng() >> (31 + rng() % 14)) | 1;
    if (exact_is_prime64(p)) primes.push_back(p);
  }
  for (int i = 0; i < 3000; i++) {
    uint64_t n;
    switch (i % 3) {
      case 0: n = rng(); break;
      case 1: n = (rng() >> (rng() % 60)) + 1; break;
      default: {  // products of two or three random primes, sometimes squared
        uint64_t a = primes[rng() % primes.size()], b = primes[rng() % primes.size()];
        n = a * b;
        if (i % 5 == 0 && (u128)n * a <= UINT64_MAX) n *= a;
      }
    }
    prime_power64 f[15];
    int len = factor64(n, f);
    expect_factorisation(n, f, len);
    if (HasFailure()) FAIL() << "n=" << n;
    if (n > 0 && n < (1ull << 34)) {
      ASSERT_EQ(core64(n), core_oracle(n)) << "n=" << n;
    }
  }
}

TEST(Arithmetic64, IsPrimeMatchesReference) {
  const uint64_t edge[] = {0, 1, 2, 3, 4, 1021, 1023, 1031, 1024ull * 1024 - 3, 1048573ull * 1048571,
                           3215031751ull, 3825123056546413051ull, 18446744073709551557ull,
                           0xFFFFFFFFFFFFFFFFull, 4294967291ull * 4294967291ull};
  for (uint64_t n : edge) EXPECT_EQ(is_prime64(n), exact_is_prime64(n)) << "n=" << n;
  std::mt19937_64 rng(13);
  for (int i = 0; i < 20000; i++) {
    uint64_t n = (rng() >> (rng() % 50)) | 1;
    ASSERT_EQ(is_prime64(n), exact_is_prime64(n)) << "n=" << n;
  }
}

// factor64 against plain trial division by every d up to the square root,
// on random n below 2^32 (where the choice of Q takes its divisors) and on
// products of primes on either side of the trial bound.
TEST(Arithmetic64, FactorMatchesNaiveTrialDivision) {
  std::mt19937_64 rng(20);
  for (int i = 0; i < 3000; i++) {
    uint64_t n = i % 2 ? 1 + (rng() >> 32) : (uint64_t)(1009 + 2 * (rng() % 40)) * (1 + rng() % 4000000);
    std::vector<prime_power64> want;
    uint64_t m = n;
    for (uint64_t d = 2; d * d <= m; d++) {
      uint32_t e = 0;
      for (; m % d == 0; m /= d) e++;
      if (e) want.push_back({d, e});
    }
    if (m > 1) want.push_back({m, 1});
    prime_power64 f[15];
    int len = factor64(n, f);
    ASSERT_EQ((size_t)len, want.size()) << "n=" << n;
    for (int j = 0; j < len; j++) {
      ASSERT_EQ(f[j].prime, want[j].prime) << "n=" << n << " entry " << j;
      ASSERT_EQ(f[j].exponent, want[j].exponent) << "n=" << n << " entry " << j;
    }
  }
}

// The one Miller-Rabin on what the prime generator hands it: numbers near
// 2^62 and 2^64 without a prime factor below 2^20 (made so by dividing
// tests here), products of two such primes, and strong pseudoprimes to
// small bases; against the test helpers' own Miller-Rabin on divisions.
TEST(Arithmetic64, StrongProbablePrimeWithoutSmallFactors) {
  auto no_small_factor = [](uint64_t n) {
    for (uint64_t d = 3; d < (1u << 20); d += 2)
      if (n % d == 0) return false;
    return true;
  };
  for (uint64_t n : {3825123056546413051ull, 341550071728321ull, 3215031751ull, 999999866000004473ull,
                     18446744073709551557ull, 4294967291ull * 4294967291ull, 1048573ull * 1048571})
    EXPECT_EQ(strong_probable_prime(n), exact_is_prime64(n)) << "n=" << n;
  std::mt19937_64 rng(21);
  std::vector<uint64_t> big_primes;  // primes of 21 to 32 bits
  while (big_primes.size() < 50) {
    uint64_t p = (rng() >> (32 + rng() % 12)) | 1;
    if (p > (1u << 20) && exact_is_prime64(p)) big_primes.push_back(p);
  }
  int tested = 0;
  for (int i = 0; tested < 400; i++) {
    uint64_t n;
    if (i % 3 == 2) {
      n = big_primes[rng() % big_primes.size()] * big_primes[rng() % big_primes.size()];
    } else {
      n = (i % 3 ? rng() : (UINT64_C(1) << 62) + (rng() >> 30)) | 1;
      if (!no_small_factor(n)) continue;
    }
    tested++;
    ASSERT_EQ(strong_probable_prime(n), exact_is_prime64(n)) << "n=" << n;
  }
}

// The 64-bit mode of the tests below (one thread: one mode).
static mod64_t md;

// ---- 64-bit mode -------------------------------------------------------------

TEST_F(Mod64, ModeIsEnteredAndTheCallersModeRestored) {
  for (int mode : {FE_TONEAREST, FE_UPWARD, FE_DOWNWARD, FE_TOWARDZERO}) {
    for (uint64_t p : mod64_moduli) {
      SCOPED_TRACE(testing::Message() << "mode " << mode << " p=" << p);
      // before the mode: its fesetround would leave the mode too
      const double one_over_p = one_over_p_toward_zero(p);
      ASSERT_EQ(fesetround(mode), 0);
      mod64_init(md, p);
      EXPECT_EQ(vector_rounding(), FE_TOWARDZERO);
      EXPECT_EQ(md.one_over_p, one_over_p);
      std::mt19937_64 rng(p);
      for (int i = 0; i < 2000; i++) {
        uint64_t a = rng() % p, b = i % 2 ? p - 1 - rng() % std::min<uint64_t>(p, 1000) : rng() % p;
        uint64_t r = mulmod64(md, a, b, p);
        if (r != exact_mulmod(a, b, p)) {
          mod64_fini(md);
          FAIL() << "mulmod64 a=" << a << " b=" << b << " p=" << p << " gave " << r;
        }
      }
      mod64_fini(md);
      EXPECT_EQ(vector_rounding(), mode);
      EXPECT_EQ(fegetround(), mode);
    }
  }
}

// Every pair of edge operands for every modulus: mulmod64, mulmod64_fixed and
// the first powers, all fully reduced and equal to exact 128-bit results.
TEST_F(Mod64, EdgeOperandsMatchExactProducts) {
  std::vector<std::string> failures;
  for (uint64_t p : mod64_moduli) {
    std::vector<uint64_t> w = edge_words(p);
    mod64_init(md, p);
    for (uint64_t f : w) {
      md.b_over_p = (double)f * md.one_over_p;
      for (uint64_t a : w) {
        uint64_t exact = exact_mulmod(a, f, p);
        uint64_t r1 = mulmod64(md, a, f, p), r2 = mulmod64_fixed(md, a, f, p);
        if (r1 != exact || r2 != exact)
          failures.push_back("p=" + std::to_string(p) + " a=" + std::to_string(a) + " b=" + std::to_string(f) +
                             " mulmod64=" + std::to_string(r1) + " fixed=" + std::to_string(r2) +
                             " exact=" + std::to_string(exact));
      }
    }
    mod64_fini(md);
  }
  EXPECT_TRUE(failures.empty()) << failures.size() << " failures, first: " << failures[0];
}

TEST_F(Mod64, RandomOperandsMatchExactProducts) {
  std::mt19937_64 rng(9);
  for (int round = 0; round < 400; round++) {
    // moduli from 2^32 to just below 2^51, half of them in the top binade
    uint64_t p = round % 2 ? (1ull << 50) + rng() % (1ull << 50)
                           : (1ull << (32 + round % 19)) + rng() % (1ull << (32 + round % 19));
    if (p >= (1ull << 51))
      p = (1ull << 51) - 1;
    p |= 1;
    mod64_init(md, p);
    uint64_t f = rng() % p;
    md.b_over_p = (double)f * md.one_over_p;
    std::string failure;
    for (int i = 0; i < 5000 && failure.empty(); i++) {
      uint64_t a = rng() % p, b = rng() % p;
      if (i % 3 == 0) {  // operands close to p give the largest quotients
        a = p - 1 - rng() % 65536;
        b = p - 1 - rng() % 65536;
      }
      uint64_t r = mulmod64(md, a, b, p), exact = exact_mulmod(a, b, p);
      if (r != exact)
        failure = "mulmod64 a=" + std::to_string(a) + " b=" + std::to_string(b) + " p=" + std::to_string(p) +
                  " gave " + std::to_string(r) + " exact " + std::to_string(exact);
      r = mulmod64_fixed(md, a, f, p), exact = exact_mulmod(a, f, p);
      if (r != exact && failure.empty())
        failure = "mulmod64_fixed a=" + std::to_string(a) + " f=" + std::to_string(f) + " p=" +
                  std::to_string(p) + " gave " + std::to_string(r) + " exact " + std::to_string(exact);
    }
    mod64_fini(md);
    ASSERT_TRUE(failure.empty()) << failure;
  }
}

TEST_F(Mod64, PowmodMatchesExactPowers) {
  std::vector<std::string> failures;
  auto check = [&](uint64_t a, uint64_t n, uint64_t p) {
    uint64_t r = powmod64_k8(a, n, p, md.one_over_p), exact = exact_powmod(a, n, p);
    if (n == 0)
      exact = 1;
    if (r != exact)
      failures.push_back("a=" + std::to_string(a) + " n=" + std::to_string(n) + " p=" + std::to_string(p) +
                         " gave " + std::to_string(r) + " exact " + std::to_string(exact));
  };
  for (uint64_t p : mod64_moduli) {
    mod64_init(md, p);
    for (uint64_t a : edge_words(p))
      for (uint64_t n : {uint64_t(0), uint64_t(1), uint64_t(2), uint64_t(3), p - 1, p - 2, (p - 1) / 2,
                         ~uint64_t(0), (uint64_t(1) << 51) - 1})
        check(a, n, p);
    mod64_fini(md);
  }
  std::mt19937_64 rng(10);
  for (int round = 0; round < 200; round++) {
    uint64_t p = round % 2 ? (1ull << 51) - 1 - rng() % (1ull << 40) : (1ull << 32) + rng() % (1ull << 50);
    mod64_init(md, p);
    for (int i = 0; i < 200; i++)
      check(i % 4 == 0 ? p - 1 - rng() % 1000 : rng() % p, i % 8 == 1 ? rng() % 70 : rng(), p);
    mod64_fini(md);
  }
  EXPECT_TRUE(failures.empty()) << failures.size() << " failures, first: " << failures[0];
  // Fermat's little theorem on the largest prime below 2^51.
  mod64_init(md, 2251799813685119u);
  uint64_t f = powmod64_k8(3, 2251799813685118u, 2251799813685119u, md.one_over_p);
  mod64_fini(md);
  EXPECT_EQ(f, 1u);
}
