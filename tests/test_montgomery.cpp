// The 64-bit Montgomery arithmetic and the single-use exact product and
// power against exact 128-bit results: edge moduli (just above 2^51, both
// sides of 2^62 and 2^63, the largest primes below 2^64, small and
// composite odd moduli) with edge operands first, then fixed-seed random
// operands and random odd moduli above 2^63, where the reduction's carry
// would show.
#include <gtest/gtest.h>

#include <cinttypes>
#include <random>
#include <vector>

#include "arith/montgomery64.h"
#include "testutil.h"

namespace {

typedef unsigned __int128 u128;

const uint64_t TOP = UINT64_MAX;

uint64_t prime_at_or_above(uint64_t x) {
  while (!exact_is_prime64(x)) x++;
  return x;
}

uint64_t prime_at_or_below(uint64_t x) {
  while (!exact_is_prime64(x)) x--;
  return x;
}

// 2^64 mod p, and x*R^e mod p for the oracle of the Montgomery forms.
uint64_t r_mod(uint64_t p) { return (uint64_t)(((u128)1 << 64) % p); }
uint64_t times_r(uint64_t x, uint64_t p) { return exact_mulmod(x % p, r_mod(p), p); }

std::vector<uint64_t> edge_primes() {
  return {3,
          5,
          4294967291u,
          4294967311u,
          prime_at_or_above((UINT64_C(1) << 51) + 1),
          prime_at_or_below((UINT64_C(1) << 62) - 1),
          prime_at_or_above((UINT64_C(1) << 62) + 1),
          prime_at_or_below((UINT64_C(1) << 63) - 1),
          prime_at_or_above((UINT64_C(1) << 63) + 1),
          prime_at_or_below(UINT64_C(18446744073709551556)),  // the prime below the largest
          UINT64_C(18446744073709551557)};                    // the largest prime below 2^64
}

// Odd composite moduli: Montgomery arithmetic needs only p odd.
// The last is (2^32 - 5)^2.
const uint64_t odd_composites[] = {1, 9, 15, UINT64_C(0x8000000000000001), UINT64_C(18446744030759878681),
                                   UINT64_C(0xFFFFFFFFFFFFFFFF)};

std::vector<uint64_t> edge_operands(uint64_t p) {
  std::vector<uint64_t> v = {0, 1, 2, p / 2, p / 2 + 1, p - 2, p - 1};
  for (uint64_t &x : v) x %= p;
  return v;
}

// Operands of the side that may be any 64-bit word.
std::vector<uint64_t> wide_operands(uint64_t p) {
  std::vector<uint64_t> v = edge_operands(p);
  for (uint64_t x : {p, p + 1, TOP - 1, TOP}) v.push_back(x);
  return v;
}

// Every operation on one modulus: the context, then each operation on the
// edge operands crossed, then on `randoms` random pairs. Returns at the
// first modulus with a failure so that one fault does not flood the log.
void check_modulus(uint64_t p, int randoms, bool prime) {
  SCOPED_TRACE(testing::Message() << "p = " << p);
  mont64 c = mont64_make(p);
  ASSERT_EQ(c.p, p);
  ASSERT_EQ(c.pinv * p, 1u);
  ASSERT_EQ(c.one, r_mod(p));
  ASSERT_EQ(c.r2, exact_mulmod(c.one, c.one, p));
  ASSERT_EQ(c.r3, exact_mulmod(c.r2, c.one, p));

  std::mt19937_64 rng(p);
  std::vector<uint64_t> ops = edge_operands(p), wide = wide_operands(p);
  auto pairs = [&](auto &&check) {
    for (uint64_t a : wide)
      for (uint64_t b : ops) check(a, b);
    for (int i = 0; i < randoms; i++) {
      uint64_t a = rng(), b = rng() % p;
      check(a, b);
      check(a % p, b);
    }
  };

  pairs([&](uint64_t a, uint64_t b) {
    // The raw product is a*b*R^-1: times R it is a*b.
    uint64_t m = mont_mul(c, a, b);
    EXPECT_LT(m, p) << "mont_mul a = " << a << ", b = " << b;
    EXPECT_EQ(exact_mulmod(m, c.one, p), exact_mulmod(a % p, b, p)) << "mont_mul a = " << a << ", b = " << b;
    EXPECT_EQ(mont_mul(c, b, a), m) << "mont_mul b, a for a = " << a << ", b = " << b;
    EXPECT_EQ(mont_mul_fixed(c, a, mont_factor(c, b)), m) << "mont_mul_fixed a = " << a << ", f = " << b;
    EXPECT_EQ(mulmod_exact(a, b, p), exact_mulmod(a % p, b, p)) << "mulmod_exact a = " << a << ", b = " << b;
    EXPECT_EQ(mulmod_exact(b, a, p), exact_mulmod(a % p, b, p)) << "mulmod_exact b = " << b << ", a = " << a;
    // Through the forms and back: the plain product.
    uint64_t x = a % p;
    EXPECT_EQ(from_mont(c, mont_mul(c, to_mont(c, x), to_mont(c, b))), exact_mulmod(x, b, p))
        << "form product a = " << x << ", b = " << b;
    EXPECT_EQ(mont_add(c, x, b), (uint64_t)(((u128)x + b) % p)) << "mont_add a = " << x << ", b = " << b;
    EXPECT_EQ(mont_sub(c, x, b), (uint64_t)(((u128)x + p - b) % p)) << "mont_sub a = " << x << ", b = " << b;
  });
  if (testing::Test::HasFailure()) return;

  for (uint64_t x : wide) {
    EXPECT_EQ(to_mont(c, x), times_r(x, p)) << "to_mont x = " << x;
    EXPECT_EQ(from_mont(c, to_mont(c, x)), x % p) << "round trip x = " << x;
    EXPECT_EQ(exact_mulmod(from_mont(c, x), c.one, p), x % p) << "from_mont x = " << x;
  }
  for (uint64_t x : ops) EXPECT_EQ(mont_sqr(c, to_mont(c, x)), to_mont(c, exact_mulmod(x, x, p))) << "x = " << x;

  // Powers: exponents 0, 1, 2, p-2, p-1 and random ones.
  std::vector<uint64_t> exps = {0, 1, 2, 3, p - 2, p - 1, TOP};
  for (int i = 0; i < 20; i++) exps.push_back(rng() >> (rng() % 64));
  for (uint64_t a : ops)
    for (uint64_t n : exps) {
      uint64_t want = exact_powmod(a, n, p);
      EXPECT_EQ(from_mont(c, mont_pow(c, to_mont(c, a), n)), want) << "mont_pow a = " << a << ", n = " << n;
      EXPECT_EQ(powmod_exact(a, n, p), want) << "powmod_exact a = " << a << ", n = " << n;
    }
  // Two powers at once: of 2 and of 1/2 by doublings and halvings, and of
  // any two bases by their products.
  for (size_t i = 0; i < exps.size(); i++) {
    uint64_t m = exps[i], n = exps[(i * 7 + 3) % exps.size()], two, half;
    mont_pow_pair(
        c, m, n, [&](uint64_t x) { return mont_double(c, x); }, [&](uint64_t x) { return mont_halve(c, x); }, &two,
        &half);
    EXPECT_EQ(from_mont(c, two), exact_powmod(2, m, p)) << "2^m, m = " << m;
    EXPECT_LT(half, p) << "2^-n, n = " << n;
    EXPECT_EQ(exact_mulmod(from_mont(c, half), exact_powmod(2, n, p), p), 1 % p) << "2^-n, n = " << n;
    const uint64_t a = ops[i % ops.size()] % p, b = ops[(i + 1) % ops.size()] % p, fa = to_mont(c, a),
                   fb = to_mont(c, b);
    uint64_t am, bn;
    mont_pow_pair(
        c, m, n, [&](uint64_t x) { return mont_mul(c, x, fa); }, [&](uint64_t x) { return mont_mul(c, x, fb); }, &am,
        &bn);
    EXPECT_EQ(from_mont(c, am), exact_powmod(a, m, p)) << "a^m, a = " << a << ", m = " << m;
    EXPECT_EQ(from_mont(c, bn), exact_powmod(b, n, p)) << "b^n, b = " << b << ", n = " << n;
  }
  if (testing::Test::HasFailure()) return;

  if (!prime) return;
  for (uint64_t a : ops) {
    uint64_t f = to_mont(c, a), inv = mont_inverse(c, f);
    if (a == 0) {
      EXPECT_EQ(inv, 0u);
      continue;
    }
    EXPECT_EQ(from_mont(c, mont_mul(c, f, inv)), 1 % p) << "mont_inverse a = " << a;
    EXPECT_EQ(from_mont(c, inv), exact_powmod(a, p - 2, p)) << "mont_inverse a = " << a;
  }
  for (int i = 0; i < randoms / 10; i++) {
    uint64_t a = rng() % p;
    if (a == 0) continue;
    uint64_t inv = mont_inverse(c, to_mont(c, a));
    EXPECT_EQ(exact_mulmod(from_mont(c, inv), a, p), 1u) << "mont_inverse a = " << a;
  }
}

TEST(Montgomery, EdgePrimes) {
  for (uint64_t p : edge_primes()) {
    check_modulus(p, 3000, true);
    if (HasFailure()) return;
  }
}

TEST(Montgomery, OddComposites) {
  for (uint64_t p : odd_composites) {
    check_modulus(p, 500, false);
    if (HasFailure()) return;
  }
}

// Random odd moduli of every size from 2^51 to 2^64, half of them above
// 2^63, a few operands each.
TEST(Montgomery, RandomModuli) {
  std::mt19937_64 rng(20240613);
  for (int i = 0; i < 400; i++) {
    int bits = i % 2 ? 64 : 52 + (int)(rng() % 13);
    uint64_t p = (rng() >> (64 - bits)) | 1 | (UINT64_C(1) << (bits - 1));
    check_modulus(p, 20, false);
    if (HasFailure()) return;
  }
}

// The single-use helpers for even moduli as well (the division path of the
// power), and the modulus 2^64 - 1 with operands of every size.
TEST(MulmodExact, AnyModulus) {
  std::mt19937_64 rng(51);
  std::vector<uint64_t> moduli = {1, 2, 4, 6, UINT64_C(1) << 32, UINT64_C(1) << 63, TOP - 1, TOP};
  for (int i = 0; i < 50; i++) moduli.push_back(rng() >> (rng() % 60));
  for (uint64_t p : moduli) {
    if (p == 0) continue;
    std::vector<uint64_t> ops = {0, 1, p - 1, p, p + 1, TOP};
    for (int i = 0; i < 20; i++) ops.push_back(rng());
    for (uint64_t a : ops)
      for (uint64_t b : ops) {
        uint64_t want = (uint64_t)((u128)a * b % p);
        ASSERT_EQ(mulmod_exact(a, b, p), want) << "a = " << a << ", b = " << b << ", p = " << p;
      }
    for (uint64_t a : ops)
      for (uint64_t n : {UINT64_C(0), UINT64_C(1), UINT64_C(2), p, rng(), TOP})
        ASSERT_EQ(powmod_exact(a, n, p), exact_powmod(a, n, p)) << "a = " << a << ", n = " << n << ", p = " << p;
  }
}

}  // namespace
