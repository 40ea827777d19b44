// The lanes of the Montgomery stage (simd_mont.h and the Montgomery rows of
// bitmap_probe.h), each vector form against exact 128-bit products and the
// scalar Montgomery product, on the primes where their arithmetic changes:
// just above 2^32 and 2^51, both sides of IFMA52_REACH (the AVX-512 form's
// 52-bit products below it, 64-bit ones above), near 2^62, on both sides of
// 2^63 (Shoup's product below, Montgomery's above in the AVX-512 form) and
// the largest prime below 2^64; the words 0, 1, p-1 and fixed-seed random ones. Forms
// this processor lacks are skipped.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "arith/montgomery64.h"
#include "simd/bitmap_probe.h"
#include "simd/simd_mont.h"
#include "testutil.h"

namespace {

uint64_t prime_from(uint64_t n, int64_t dir) {
  n |= 1;
  while (!exact_is_prime64(n)) n += 2 * dir;
  return n;
}

std::vector<uint64_t> edge_primes() {
  return {prime_from((UINT64_C(1) << 32) + 1, 1), prime_from((UINT64_C(1) << 51) + 1, 1),
          prime_from(IFMA52_REACH - 1, -1),       prime_from(IFMA52_REACH + 1, 1),
          prime_from(UINT64_C(1) << 62, -1),      prime_from((UINT64_C(1) << 62) + 1, 1),
          prime_from((UINT64_C(1) << 63) - 1, -1), prime_from((UINT64_C(1) << 63) + 1, 1),
          prime_from(UINT64_MAX, -1)};
}

// 64 words: the edges, then fixed-seed random ones.
std::vector<uint64_t> words(uint64_t p, std::mt19937_64 &rng) {
  std::vector<uint64_t> w = {0, 1, 2, p - 1, p - 2, p / 2, p / 2 + 1};
  while (w.size() < 64) w.push_back(rng() % p);
  return w;
}

// x*f mod p, exactly, checked once against the scalar Montgomery product of
// x and the form of f.
uint64_t want_product(const mont64 &m, uint64_t x, uint64_t f) {
  uint64_t e = exact_mulmod(x, f, m.p);
  EXPECT_EQ(mont_mul(m, x, to_mont(m, f)), e) << "scalar Montgomery p=" << m.p;
  return e;
}

class MontLanes : public testing::TestWithParam<simd_form> {
 protected:
  void SetUp() override {
    if (!simd_mont_available(GetParam()))
      GTEST_SKIP() << "this processor (or build) lacks the form " << simd_form_name(GetParam());
  }
};

TEST_P(MontLanes, ProductsOfArraysAreExact) {
  mulmodn_fn muln = simd_mont_mulmodn(GetParam());
  ASSERT_NE(muln, nullptr);
  for (uint64_t p : edge_primes()) {
    mont64 m = mont64_make(p);
    std::mt19937_64 rng(p);
    std::vector<uint64_t> w = words(p, rng);
    for (uint64_t f : {(uint64_t)0, (uint64_t)1, p - 1, p / 2, 1 + rng() % (p - 1)}) {
      mulmod8_fixed c;
      mulmod8_fixed_init(c, f, p);
      std::vector<uint64_t> x = w;
      muln(x.data(), x.size(), c);
      for (size_t j = 0; j < w.size(); j++)
        ASSERT_EQ(x[j], want_product(m, w[j], f)) << "p=" << p << " f=" << f << " x=" << w[j];
    }
  }
}

// The two passes of the batch inversion over whole blocks, with the
// caller's part (the inverses of the chains' products) done here by scalar
// Montgomery products: every output the form of the exact inverse, 0 for 0,
// on forms with zeros, 1, p-1 and fixed-seed random ones, for 1 to 3 blocks;
// and the forward pass from chains already under way.
TEST_P(MontLanes, BatchPassesInvert) {
  const mont_batch_lanes lanes = simd_mont_batch(GetParam());
  if (!simd_mont_wide(GetParam())) {  // the AVX-512 form's alone
    EXPECT_EQ(lanes.forward, nullptr);
    EXPECT_EQ(lanes.back, nullptr);
    return;
  }
  ASSERT_NE(lanes.forward, nullptr);
  ASSERT_NE(lanes.back, nullptr);
  const uint32_t K = MONT_CHAINS;
  for (uint64_t p : edge_primes()) {
    const mont64 m = mont64_make(p);
    std::mt19937_64 rng(p + 2);
    for (uint32_t blocks : {1u, 2u, 3u}) {
      const uint32_t n = blocks * K;
      std::vector<uint64_t> res(n);  // the residues, then their forms in a
      for (uint32_t i = 0; i < n; i++) {
        const uint64_t edge[] = {0, 1, p - 1, 2, p / 2};
        res[i] = i < 2 * sizeof edge / sizeof edge[0] ? edge[i % 5] : rng() % 7 == 0 ? 0 : rng() % p;
      }
      std::vector<uint64_t> a(n), out(n, 0xdead);
      for (uint32_t i = 0; i < n; i++) a[i] = to_mont(m, res[i]);
      uint64_t start[MONT_CHAINS], run[MONT_CHAINS];
      for (uint32_t c = 0; c < K; c++) start[c] = run[c] = c % 3 ? m.one : to_mont(m, 1 + rng() % (p - 1));
      lanes.forward(a.data(), out.data(), blocks, p, m.one, run);
      uint64_t want_run[MONT_CHAINS];
      for (uint32_t c = 0; c < K; c++) want_run[c] = start[c];
      for (uint32_t i = 0; i < n; i++) {
        uint64_t &r = want_run[i % K];
        if (a[i]) r = mont_mul(m, r, a[i]);
        ASSERT_EQ(out[i], r) << "forward p=" << p << " blocks " << blocks << " at " << i;
      }
      for (uint32_t c = 0; c < K; c++) ASSERT_EQ(run[c], want_run[c]) << "chain " << c;
      // the back pass takes the products before the first block as one: the
      // inversion's chains begin at the blocks
      std::vector<uint64_t> out1(n);
      uint64_t run1[MONT_CHAINS], t[MONT_CHAINS];
      for (uint32_t c = 0; c < K; c++) run1[c] = m.one;
      lanes.forward(a.data(), out1.data(), blocks, p, m.one, run1);
      for (uint32_t c = 0; c < K; c++) t[c] = mont_inverse(m, run1[c]);
      lanes.back(a.data(), out1.data(), blocks, p, m.one, t);
      for (uint32_t i = 0; i < n; i++) {
        const uint64_t want = res[i] ? to_mont(m, exact_powmod(res[i], p - 2, p)) : 0;
        ASSERT_EQ(out1[i], want) << "back p=" << p << " blocks " << blocks << " residue " << res[i] << " at " << i;
      }
      for (uint32_t c = 0; c < K; c++) EXPECT_EQ(t[c], m.one) << "chain " << c << " walked back to its start";
    }
  }
}

// Runs of steps with one chain and, with the constants of f^2 (and f^4), two
// (or four): the same values for every number of steps.
TEST_P(MontLanes, StepsAreExactPowers) {
  steps8_fn steps = simd_mont_steps8(GetParam());
  ASSERT_NE(steps, nullptr);
  for (uint64_t p : edge_primes()) {
    std::mt19937_64 rng(p + 1);
    for (uint64_t f : {(uint64_t)0, (uint64_t)1, p - 1, 1 + rng() % (p - 1)}) {
      const uint64_t x0[8] = {0, 1, p - 1, 2, rng() % p, rng() % p, rng() % p, rng() % p};
      for (bool square : {false, true}) {
        mulmod8_fixed c;
        mulmod8_fixed_init(c, f, p);
        if (square) mulmod8_fixed_square(c, exact_mulmod(f, f, p));
        for (uint32_t n : {1u, 2u, 3u, 4u, 5u, 7u, 8u, 32u}) {  // one, two and four chains, with a tail
          uint64_t x[8];
          for (int j = 0; j < 8; j++) x[j] = x0[j];
          std::vector<uint64_t> out(8 * n);
          steps(x, out.data(), n, c);
          for (uint32_t s = 0; s < n; s++)
            for (int j = 0; j < 8; j++)
              ASSERT_EQ(out[8 * s + j], exact_mulmod(x0[j], exact_powmod(f, s + 1, p), p))
                  << "p=" << p << " f=" << f << " square " << square << " steps " << n << " at " << s;
          for (int j = 0; j < 8; j++) EXPECT_EQ(x[j], out[8 * (n - 1) + j]);
        }
      }
    }
  }
}

// The rows and their probes against the products and the bitmap's bits.
TEST_P(MontLanes, GiantRowsAndProbes) {
  giant_rows_fn rows = bitmap_giant_rows_mont(GetParam());
  ASSERT_NE(rows, nullptr);
  std::mt19937_64 rng(7);
  std::vector<uint64_t> bits(16);
  for (uint64_t &b : bits) b = rng();
  const uint32_t mask = 1023, R = 5;
  for (uint64_t p : edge_primes()) {
    std::vector<uint64_t> x = words(p, rng);
    uint64_t f = 1 + rng() % (p - 1);
    mulmod8_fixed c;
    mulmod8_fixed_init(c, f, p);
    std::vector<uint64_t> out(R * x.size());
    std::vector<uint8_t> masks(R * x.size() / 8);
    rows(x.data(), out.data(), x.size(), R, c, bits.data(), mask, masks.data());
    std::vector<uint64_t> want = x;
    for (uint32_t r = 0; r < R; r++) {
      for (size_t j = 0; j < x.size(); j++) {
        if (r) want[j] = exact_mulmod(want[j], f, p);
        uint64_t v = out[r * x.size() + j];
        ASSERT_EQ(v, want[j]) << "p=" << p << " row " << r << " at " << j;
        uint32_t b = (uint32_t)v & mask;
        EXPECT_EQ(masks[r * x.size() / 8 + j / 8] >> (j % 8) & 1, bits[b / 64] >> (b % 64) & 1)
            << "probe p=" << p << " row " << r << " at " << j;
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Forms, MontLanes, testing::Values(SIMD_AVX2, SIMD_IFMA),
                         [](const testing::TestParamInfo<simd_form> &i) { return std::string(simd_form_name(i.param)); });

TEST(MontLanesChoice, ScalarFormHasNone) {
  EXPECT_FALSE(simd_mont_available(SIMD_SCALAR));
  EXPECT_EQ(simd_mont_steps8(SIMD_SCALAR), nullptr);
  EXPECT_EQ(simd_mont_mulmodn(SIMD_SCALAR), nullptr);
  EXPECT_EQ(simd_mont_batch(SIMD_SCALAR).forward, nullptr);
  EXPECT_EQ(simd_mont_batch(SIMD_SCALAR).back, nullptr);
  EXPECT_EQ(bitmap_giant_rows_mont(SIMD_SCALAR), nullptr);
}

}  // namespace
