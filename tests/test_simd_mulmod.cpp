// The 8-lane products by a fixed factor, each form against exact 128-bit
// arithmetic: edge words (0, 1, p-1) and fixed-seed random ones, for primes
// from 3 to the largest each form takes (just below 2^32, 2^50, 2^51, 2^63),
// single products and runs of steps, the AVX2 form under both rounding modes
// the sieve uses. Forms this processor lacks are skipped.
#include <gtest/gtest.h>

#include <cfenv>
#include <cstdint>
#include <random>
#include <vector>

#include "simd/simd_mulmod.h"
#include "testutil.h"

namespace {

uint64_t prev_prime(uint64_t n) {
  n = (n - 1) | 1;
  if (n % 2 == 0) n--;
  while (!exact_is_prime64(n)) n -= 2;
  return n;
}

std::vector<uint64_t> test_primes() {
  return {3, 5, 65537, 2147483647, prev_prime(1ull << 32), 4294967311ull, 1000000000039ull,
          prev_prime(1ull << 50), prev_prime(1ull << 51), prev_prime(1ull << 63)};
}

// Words worth trying modulo p: the edges, then fixed-seed random ones.
std::vector<uint64_t> words(uint64_t p, std::mt19937_64 &rng) {
  std::vector<uint64_t> w = {0, 1, 2, p - 1, p - 2, p / 2, p / 2 + 1};
  for (int i = 0; i < 57; i++) w.push_back(rng() % p);
  for (uint64_t &x : w) x %= p;
  return w;
}

class SimdForm : public testing::TestWithParam<simd_form> {
 protected:
  void SetUp() override {
    if (!simd_form_available(GetParam()))
      GTEST_SKIP() << "this processor (or build) lacks the form " << simd_form_name(GetParam());
    mode_ = fegetround();
  }
  void TearDown() override { fesetround(mode_); }
  // The rounding modes to test in: the AVX2 form's estimate depends on it.
  std::vector<int> modes() const {
    if (GetParam() == SIMD_AVX2) return {FE_TONEAREST, FE_TOWARDZERO};
    return {FE_TONEAREST};
  }
  int mode_ = FE_TONEAREST;
};

TEST_P(SimdForm, ProductsMatchExactArithmetic) {
  simd_form form = GetParam();
  for (int mode : modes()) {
    ASSERT_EQ(fesetround(mode), 0);
    for (uint64_t p : test_primes()) {
      mulmod8_fn mul = simd_mulmod8(form, p);
      if (p >= simd_form_limit(form)) {
        EXPECT_EQ(mul, nullptr) << "p=" << p;
        continue;
      }
      ASSERT_NE(mul, nullptr) << "p=" << p;
      std::mt19937_64 rng(p);
      std::vector<uint64_t> w = words(p, rng);
      for (uint64_t f : w) {
        mulmod8_fixed c;
        mulmod8_fixed_init(c, f, p);
        for (size_t i = 0; i + 8 <= w.size(); i += 8) {
          uint64_t x[8];
          for (int j = 0; j < 8; j++) x[j] = w[i + j];
          mul(x, c);
          for (int j = 0; j < 8; j++)
            ASSERT_EQ(x[j], exact_mulmod(w[i + j], f, p))
                << simd_form_name(form) << " mode " << mode << " p=" << p << " f=" << f << " x=" << w[i + j];
        }
      }
    }
  }
}

TEST_P(SimdForm, StepsMatchExactPowers) {
  simd_form form = GetParam();
  for (int mode : modes()) {
    ASSERT_EQ(fesetround(mode), 0);
    for (uint64_t p : test_primes()) {
      steps8_fn steps = simd_steps8(form, p);
      if (p >= simd_form_limit(form)) {
        EXPECT_EQ(steps, nullptr) << "p=" << p;
        continue;
      }
      ASSERT_NE(steps, nullptr) << "p=" << p;
      std::mt19937_64 rng(p + 1);
      for (uint64_t f : {(uint64_t)0, (uint64_t)1, p - 1, 1 + rng() % (p - 1), 1 + rng() % (p - 1)}) {
        mulmod8_fixed c;
        mulmod8_fixed_init(c, f, p);
        uint64_t x[8] = {0, 1, p - 1, 2 % p, rng() % p, rng() % p, rng() % p, rng() % p}, x0[8];
        for (int j = 0; j < 8; j++) x0[j] = x[j];
        const uint32_t n = 37;
        std::vector<uint64_t> out(8 * n);
        steps(x, out.data(), n, c);
        for (uint32_t s = 0; s < n; s++)
          for (int j = 0; j < 8; j++)
            ASSERT_EQ(out[8 * s + j], exact_mulmod(x0[j], exact_powmod(f, s + 1, p), p))
                << simd_form_name(form) << " mode " << mode << " p=" << p << " f=" << f << " x=" << x0[j]
                << " step " << s;
        for (int j = 0; j < 8; j++) EXPECT_EQ(x[j], out[8 * (n - 1) + j]);
        // with the constants of f^2 (two chains in the IFMA form): the same
        // values, for every number of steps up to 6 and for n
        mulmod8_fixed c2 = c;
        mulmod8_fixed_square(c2, exact_mulmod(f, f, p));
        for (uint32_t k : {1u, 2u, 3u, 4u, 5u, 6u, n}) {
          uint64_t y[8];
          for (int j = 0; j < 8; j++) y[j] = x0[j];
          std::vector<uint64_t> out2(8 * k);
          steps(y, out2.data(), k, c2);
          for (uint32_t i = 0; i < 8 * k; i++)
            ASSERT_EQ(out2[i], out[i]) << simd_form_name(form) << " two chains p=" << p << " f=" << f << " steps " << k << " at " << i;
          for (int j = 0; j < 8; j++) EXPECT_EQ(y[j], out[8 * (k - 1) + j]);
        }
        // the same steps written as u32, below 2^32 (nothing beyond them)
        steps8n_fn narrow = simd_steps8_narrow(form, p);
        if (p > UINT32_MAX) {
          EXPECT_EQ(narrow, nullptr) << "p=" << p;
          continue;
        }
        ASSERT_NE(narrow, nullptr) << "p=" << p;
        std::vector<uint32_t> out32(8 * n + 8, 12345);
        for (int j = 0; j < 8; j++) x[j] = x0[j];
        narrow(x, out32.data(), n, c);
        for (uint32_t i = 0; i < 8 * n; i++)
          ASSERT_EQ(out32[i], (uint32_t)out[i]) << simd_form_name(form) << " narrow p=" << p << " f=" << f << " at " << i;
        for (int j = 0; j < 8; j++) EXPECT_EQ(out32[8 * n + j], 12345u);
        for (int j = 0; j < 8; j++) EXPECT_EQ(x[j], out[8 * (n - 1) + j]);
      }
    }
  }
}

// The n-target form against exact arithmetic: edge words and random ones,
// lengths of one and of several groups of 8; the vector forms with the
// constants of mulmod8_fixed_init and with those of mulmod8_fixed_vector.
TEST_P(SimdForm, ArraysMatchExactArithmetic) {
  simd_form form = GetParam();
  for (int mode : modes()) {
    ASSERT_EQ(fesetround(mode), 0);
    for (uint64_t p : test_primes()) {
      mulmodn_fn muln = simd_mulmodn(form, p);
      if (p >= simd_form_limit(form)) {
        EXPECT_EQ(muln, nullptr) << "p=" << p;
        continue;
      }
      ASSERT_NE(muln, nullptr) << "p=" << p;
      std::mt19937_64 rng(p + 2);
      std::vector<uint64_t> w = words(p, rng);  // 64 words
      for (uint64_t f : {(uint64_t)0, (uint64_t)1, p - 1, p / 2, 1 + rng() % (p - 1)}) {
        mulmod8_fixed c;
        mulmod8_fixed_init(c, f, p);
        // the vector forms also with the constants made without a division
        mulmod8_fixed cv = c;
        if (form != SIMD_SCALAR) {
          mulmod8_fixed_vector(cv, f, p, 4503599627370496.0 / (double)p);
          EXPECT_EQ(cv.shoup52, c.shoup52) << "p=" << p << " f=" << f;
          EXPECT_EQ(cv.shoup32, c.shoup32) << "p=" << p << " f=" << f;
          EXPECT_EQ(cv.f_over_p, c.f_over_p) << "p=" << p << " f=" << f;
        }
        for (const mulmod8_fixed *k : {&c, &cv})
          for (size_t n : {(size_t)8, w.size()}) {
            std::vector<uint64_t> x(w.begin(), w.begin() + n);
            muln(x.data(), n, *k);
            for (size_t j = 0; j < n; j++)
              ASSERT_EQ(x[j], exact_mulmod(w[j], f, p))
                  << simd_form_name(form) << " mode " << mode << " p=" << p << " f=" << f << " x=" << w[j];
          }
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Forms, SimdForm, testing::Values(SIMD_SCALAR, SIMD_AVX2, SIMD_IFMA),
                         [](const testing::TestParamInfo<simd_form> &i) { return std::string(simd_form_name(i.param)); });

TEST(SimdChoice, NamesParseBack) {
  for (int f = 0; f < SIMD_FORMS; f++) {
    simd_form got = SIMD_SCALAR;
    EXPECT_TRUE(simd_form_parse(simd_form_name((simd_form)f), &got));
    EXPECT_EQ(got, (simd_form)f);
  }
  simd_form got = SIMD_AVX2;
  EXPECT_FALSE(simd_form_parse("avx512", &got));
  EXPECT_FALSE(simd_form_parse("", &got));
  EXPECT_EQ(got, SIMD_AVX2);
}

TEST(SimdChoice, BestFormIsAvailableAndScalarAlwaysIs) {
  EXPECT_TRUE(simd_form_available(SIMD_SCALAR));
  EXPECT_TRUE(simd_form_available(simd_best_form()));
  for (int f = 0; f < SIMD_FORMS; f++)
    if (simd_form_available((simd_form)f)) {
      EXPECT_GE((int)simd_best_form(), f) << "a faster form is available: " << simd_form_name((simd_form)f);
    }
}

}  // namespace
