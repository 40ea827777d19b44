// The bitmap probes of the baby-step table, each form against the scalar
// reference and a naive bit test: edge words (0, the mask, the top bits
// set, values that differ only above the mask) first, then fixed-seed random
// values and maps of every density, for the map sizes the table uses. Forms
// this processor lacks are skipped.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "simd/bitmap_probe.h"

namespace {

class ProbeForm : public testing::TestWithParam<simd_form> {
 protected:
  void SetUp() override {
    if (!simd_form_available(GetParam()))
      GTEST_SKIP() << "this processor (or build) lacks the form " << simd_form_name(GetParam());
  }
};

TEST_P(ProbeForm, MatchesBitTest) {
  probe8_fn probe = bitmap_probe8(GetParam());
  std::mt19937_64 rng(4711);
  for (uint32_t bits_log2 : {6u, 13u, 16u, 24u}) {
    uint32_t mask = (uint32_t)((UINT64_C(1) << bits_log2) - 1);
    std::vector<uint64_t> map(((size_t)mask + 1) / 64);
    for (double density : {0.0, 0.05, 0.5, 1.0}) {
      for (uint64_t &w : map) {
        w = 0;
        for (int b = 0; b < 64; b++)
          if (std::uniform_real_distribution<double>(0, 1)(rng) < density) w |= UINT64_C(1) << b;
      }
      std::vector<uint64_t> x = {0, 1, mask, mask + UINT64_C(1), UINT64_MAX, UINT64_C(1) << 63, UINT64_C(0xFFFFFFFF),
                                 (UINT64_C(1) << 51) - 1, UINT64_C(63), UINT64_C(64), UINT64_C(0xABCDEF) << 32,
                                 (UINT64_C(0xABCDEF) << 32) | 63};
      while (x.size() % 8 != 0 || x.size() < 200) x.push_back(rng() >> (rng() % 64));
      std::vector<uint8_t> masks(x.size() / 8, 0xAA);
      probe(x.data(), x.size(), map.data(), mask, masks.data());
      for (size_t i = 0; i < x.size(); i++) {
        uint32_t b = (uint32_t)x[i] & mask;
        bool want = map[b / 64] >> (b % 64) & 1;
        ASSERT_EQ((masks[i / 8] >> (i % 8) & 1) != 0, want)
            << simd_form_name(GetParam()) << " value " << x[i] << " mask " << mask << " density " << density;
      }
    }
  }
}

// A probe of no values writes nothing.
TEST_P(ProbeForm, NoValues) {
  uint64_t map[1] = {~UINT64_C(0)};
  uint8_t mask = 0x5A;
  bitmap_probe8(GetParam())(nullptr, 0, map, 63, &mask);
  EXPECT_EQ(mask, 0x5A);
}

INSTANTIATE_TEST_SUITE_P(Forms, ProbeForm, testing::Values(SIMD_SCALAR, SIMD_AVX2, SIMD_IFMA),
                         [](const testing::TestParamInfo<simd_form> &i) { return std::string(simd_form_name(i.param)); });

}  // namespace
