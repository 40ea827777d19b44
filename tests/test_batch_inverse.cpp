// Batch modular inversion against exact arithmetic: 32-bit and 64-bit primes,
// residues 0 anywhere in the batch (each gives 0 and spoils no other), one
// inverse per batch and about three multiplications per residue.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "arith/arithmetic32.h"
#include "arith/arithmetic64.h"
#include "arith/batch_inverse.h"
#include "testutil.h"

namespace {

// Batches worth trying for p: empty, single values, zeros at the ends, in the
// middle and everywhere, 1 and p-1, and fixed-seed random ones with zeros.
std::vector<std::vector<uint64_t>> batches(uint64_t p, uint64_t seed) {
  std::vector<std::vector<uint64_t>> b = {
      {}, {0}, {1}, {p - 1}, {0, 0, 0}, {0, 5 % p, 0}, {0, 0, 2, 3}, {2, 3, 0, 0},
      {1, p - 1, 0, 2, p - 2, 0, 1},
  };
  for (std::vector<uint64_t> &v : b)
    for (uint64_t &x : v) x %= p;  // for p = 3 and 5 some become zeros
  std::mt19937_64 rng(seed);
  for (int n : {2, 7, 31, 32, 33, 64, 1000}) {
    std::vector<uint64_t> v(n);
    for (uint64_t &x : v) x = rng() % 10 == 0 ? 0 : 1 + rng() % (p - 1);
    b.push_back(v);
  }
  // Four chains from 32 residues on: one chain all zeros, or all zeros but
  // its last residue, or every residue zero but one.
  std::vector<uint64_t> v(40, 7 % p);
  for (size_t i = 1; i < v.size(); i += 4) v[i] = 0;
  b.push_back(v);
  for (size_t i = 2; i + 4 < v.size(); i += 4) v[i] = 0;
  b.push_back(v);
  std::vector<uint64_t> one_left(50, 0);
  one_left[37] = 3 % p;
  b.push_back(one_left);
  return b;
}

template <typename T, typename Mul, typename Inv>
void check_batches(uint64_t p, Mul mul, Inv inv) {
  for (const std::vector<uint64_t> &batch : batches(p, p)) {
    std::vector<T> a(batch.begin(), batch.end()), out(a.size(), T(12345));
    size_t muls = 0, invs = 0, nonzero = 0;
    for (T x : a) nonzero += x != 0;
    batch_inverse<T>(a.data(), out.data(), a.size(),
                     [&](T x, T y) { muls++; return mul(x, y); },
                     [&](T x) { invs++; return inv(x); });
    for (size_t i = 0; i < a.size(); i++) {
      uint64_t want = a[i] == 0 ? 0 : exact_inverse(a[i], p);
      ASSERT_EQ((uint64_t)out[i], want) << "p=" << p << " n=" << a.size() << " i=" << i << " a[i]=" << a[i];
    }
    EXPECT_EQ(invs, nonzero > 0 ? 1u : 0u) << "p=" << p << " n=" << a.size();
    size_t most = nonzero == 0 ? 0 : a.size() < 32 ? 3 * (nonzero - 1) : 3 * nonzero + 9;  // 4 chains from 32 on
    EXPECT_LE(muls, most) << "p=" << p << " n=" << a.size();
  }
}

TEST(BatchInverse, ThirtyTwoBitPrimes) {
  for (uint32_t p : {3u, 5u, 65537u, 1000000007u, 2147483647u, 4294967291u})
    check_batches<uint32_t>(p, [p](uint32_t x, uint32_t y) { return mulmod32(x, y, p); },
                            [p](uint32_t x) { return invmod32(x, p); });
}

TEST(BatchInverse, SixtyFourBitPrimes) {
  for (uint64_t p : {4294967311ull, 1000000000039ull, 2251799813685119ull, 18446744073709551557ull})
    check_batches<uint64_t>(p, [p](uint64_t x, uint64_t y) { return exact_mulmod(x, y, p); },
                            [p](uint64_t x) { return invmod64(x, p); });
}

// Another representation of 1 (here Montgomery's, residues times 2^32 mod p):
// the batch works inside it when given its one.
TEST(BatchInverse, OtherRepresentationOfOne) {
  const uint64_t p = 1000000007, R = (1ull << 32) % p, R_inv = exact_inverse(R, p);
  auto to = [&](uint64_t x) { return exact_mulmod(x, R, p); };
  auto mul = [&](uint64_t x, uint64_t y) { return exact_mulmod(exact_mulmod(x, y, p), R_inv, p); };
  auto inv = [&](uint64_t x) { return to(to(exact_inverse(x, p))); };  // (xR)^-1 R^2 = x^-1 R
  std::vector<uint64_t> a = {0, to(2), to(3), 0, to(p - 1)}, out(a.size());
  batch_inverse<uint64_t>(a.data(), out.data(), a.size(), mul, inv, to(1));
  EXPECT_EQ(out[0], 0u);
  EXPECT_EQ(out[3], 0u);
  EXPECT_EQ(out[1], to(exact_inverse(2, p)));
  EXPECT_EQ(out[2], to(exact_inverse(3, p)));
  EXPECT_EQ(out[4], to(p - 1));
}

}  // namespace
