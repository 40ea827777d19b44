// The base-2 strong test in lanes (sprp_lanes.h), every form this processor
// has against a plain strong test in exact 128-bit arithmetic: primes near
// 2^32, 2^51, 2^62, both sides of 2^63 and below 2^64, the base-2 strong
// pseudoprimes it must pass, products of two primes, and fixed-seed random
// odd numbers of every size; counts that leave a part-filled group.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "simd/sprp_lanes.h"
#include "testutil.h"

namespace {

bool strong_base2(uint64_t n) {
  uint64_t d = n - 1;
  int s = __builtin_ctzll(d);
  d >>= s;
  uint64_t x = exact_powmod(2, d, n);
  if (x == 1 || x == n - 1) return true;
  for (int r = 1; r < s; r++) {
    x = exact_mulmod(x, x, n);
    if (x == n - 1) return true;
  }
  return false;
}

uint64_t next_prime(uint64_t n) {
  n |= 1;
  while (!exact_is_prime64(n)) n += 2;
  return n;
}

std::vector<uint64_t> cases() {
  std::vector<uint64_t> v = {
      (UINT64_C(1) << 23) - 1, (UINT64_C(1) << 29) - 1, (UINT64_C(1) << 37) - 1,  // composite Mersenne
      (UINT64_C(1) << 41) - 1, (UINT64_C(1) << 47) - 1, (UINT64_C(1) << 59) - 1,  // numbers pass base 2
      UINT64_C(3215031751), UINT64_C(2152302898747), UINT64_C(3474749660383), UINT64_C(341550071728321),
      UINT64_C(3825123056546413051), UINT64_C(18446744073709551557), UINT64_C(18446744073709551615),
      UINT64_C(18446744073709551613)};
  for (int b : {21, 32, 51, 62, 63, 64}) {
    uint64_t at = b == 64 ? UINT64_MAX - 2000 : (UINT64_C(1) << b) - 1000;
    for (int i = 0; i < 12; i++) at = next_prime(at + 1), v.push_back(at);
  }
  for (uint64_t p : {next_prime(UINT64_C(1) << 26), next_prime(UINT64_C(3) << 30)})
    for (uint64_t q : {next_prime(p + 1), next_prime(UINT64_C(1) << 31)}) v.push_back(p * q);
  std::mt19937_64 rng(20261221);
  for (int i = 0; i < 3000; i++) {
    int bits = 21 + (int)(rng() % 44);
    uint64_t n = (rng() >> (64 - bits)) | UINT64_C(1) << (bits - 1) | 1;
    v.push_back(n < (UINT64_C(1) << 20) ? n + (UINT64_C(1) << 21) : n);
  }
  return v;
}

class SprpLanes : public testing::TestWithParam<simd_form> {
 protected:
  void SetUp() override {
    if (sprp2_lanes(GetParam()) == nullptr)
      GTEST_SKIP() << "this processor (or build) lacks the form " << simd_form_name(GetParam());
  }
};

TEST_P(SprpLanes, AgreesWithThePlainStrongTest) {
  sprp2_fn test = sprp2_lanes(GetParam());
  std::vector<uint64_t> n = cases();
  for (size_t count : {n.size(), size_t(13), size_t(1)}) {
    std::vector<uint8_t> pass(count, 7);
    test(n.data(), count, pass.data());
    for (size_t i = 0; i < count; i++) ASSERT_EQ(pass[i], strong_base2(n[i]) ? 1 : 0) << "n=" << n[i];
  }
  // Sorted, as the generator hands them over: groups of close numbers.
  std::sort(n.begin(), n.end());
  std::vector<uint8_t> pass(n.size());
  test(n.data(), n.size(), pass.data());
  for (size_t i = 0; i < n.size(); i++) ASSERT_EQ(pass[i], strong_base2(n[i]) ? 1 : 0) << "n=" << n[i];
}

INSTANTIATE_TEST_SUITE_P(Forms, SprpLanes, testing::Values(SIMD_SCALAR, SIMD_AVX2, SIMD_IFMA),
                         [](const testing::TestParamInfo<simd_form> &i) { return std::string(simd_form_name(i.param)); });

}  // namespace
