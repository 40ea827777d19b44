// Jacobi symbols of squarefree cores from their prime factors, against the
// direct symbols legendre64 / legendre32: random cores and primes walked
// upward (residues updated by gaps), downward and far apart (recomputed),
// small primes, cores with a factor p, factors with and without a table, and
// one cursor shared by two lists.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "arith/arithmetic32.h"
#include "arith/arithmetic64.h"
#include "arith/core_symbols.h"
#include "testutil.h"

namespace {

// Squarefree cores: edge values first, then products of distinct random
// primes of 2 to 40 bits (small ones around the table bound among them).
std::vector<uint64_t> test_cores(uint64_t seed) {
  std::vector<uint64_t> cores = {1, 2, 3, 5, 6, 7, 4093, 4099, 2 * 4093, 4093ull * 4099,
                                 0xFFFFFFFFFFFFFFFFull,  // 3*5*17*257*641*65537*6700417
                                 4294967291ull, 4294967311ull, 2 * 4294967311ull,
                                 3ull * 1000003, 1000003ull * 1000033, 18446744073709551557ull};
  std::mt19937_64 rng(seed);
  while (cores.size() < 300) {
    uint64_t c = 1;
    int parts = 1 + (int)(rng() % 4);
    for (int j = 0; j < parts; j++) {
      uint64_t q;
      do q = 2 + rng() % ((uint64_t)1 << (1 + rng() % (j == 0 ? 40 : 14)));
      while (!exact_is_prime64(q));
      if (c % q != 0 && (unsigned __int128)c * q <= UINT64_MAX) c *= q;
    }
    cores.push_back(c);
  }
  return cores;
}

void expect_symbols(const core_symbols &cs, const std::vector<uint64_t> &cores, uint64_t p,
                    core_symbols_cursor &cur) {
  std::vector<int32_t> got(cores.size(), 7);
  cs.get(p, got.data(), cur);
  for (size_t i = 0; i < cores.size(); i++) {
    int want = legendre64(cores[i], p);
    ASSERT_EQ(got[i], want) << "core " << cores[i] << " p=" << p;
    if (cores[i] <= UINT32_MAX && p <= UINT32_MAX) {
      ASSERT_EQ(got[i], legendre32((uint32_t)cores[i], (uint32_t)p)) << "core " << cores[i] << " p=" << p;
    }
  }
}

uint64_t next_prime(uint64_t p) {
  p |= 1;
  while (!exact_is_prime64(p)) p += 2;
  return p;
}

TEST(CoreSymbols, PrimesWalkedUpward) {
  std::vector<uint64_t> cores = test_cores(1);
  core_symbols cs;
  cs.init(cores.data(), cores.size());
  ASSERT_EQ(cs.size(), cores.size());
  for (uint64_t start : {4097ull, 1000000000ull, 4294960000ull, 1000000000000ull, (1ull << 51) - 1000,
                         (1ull << 63) + 12345}) {
    core_symbols_cursor cur;
    uint64_t p = start;
    for (int i = 0; i < 300; i++) {
      p = next_prime(p + 1);
      expect_symbols(cs, cores, p, cur);
      if (HasFatalFailure()) return;
    }
  }
}

TEST(CoreSymbols, PrimesInAnyOrderAndFarApart) {
  std::vector<uint64_t> cores = test_cores(2);
  core_symbols cs;
  cs.init(cores.data(), cores.size());
  core_symbols_cursor cur;
  std::mt19937_64 rng(3);
  for (int i = 0; i < 400; i++) {
    // gaps below a modulus, up to 2^32 and beyond, and steps back
    uint64_t p = next_prime(4097 + (rng() >> (1 + rng() % 50)));
    expect_symbols(cs, cores, p, cur);
    if (HasFatalFailure()) return;
  }
}

TEST(CoreSymbols, SmallPrimesAndPrimesDividingACore) {
  std::vector<uint64_t> cores = test_cores(4);
  core_symbols cs;
  cs.init(cores.data(), cores.size());
  core_symbols_cursor cur;
  // below the table bound (3 and 4093 divide cores), then large factors of
  // cores as p: those cores get 0
  for (uint64_t p : {3ull, 5ull, 7ull, 4091ull, 4093ull, 4099ull, 1000003ull, 1000033ull, 4294967291ull,
                     4294967311ull, 6700417ull, 18446744073709551557ull, 4099ull}) {
    expect_symbols(cs, cores, p, cur);
    if (HasFatalFailure()) return;
  }
}

// Factors from the small bound up to 2^20 take tables of q bits while their
// sum stays in a budget; the primes nearest 2^20 here exceed it and stay in
// the large part. Walked upward through the factors themselves, the cores
// that p divides get 0 from a residue updated by the gap.
TEST(CoreSymbols, MediumFactorsAndTheTableBudget) {
  std::vector<uint64_t> primes;
  for (uint64_t q = (1u << 20) - 1; primes.size() < 48; q -= 2)
    if (exact_is_prime64(q)) primes.push_back(q);
  std::vector<uint64_t> cores;
  for (size_t i = 0; i < primes.size(); i++) {
    cores.push_back(primes[i]);
    cores.push_back(primes[i] * primes[(i + 1) % primes.size()]);
    cores.push_back(2 * 3 * 4099 * primes[i]);
  }
  core_symbols cs;
  cs.init(cores.data(), cores.size());
  for (uint64_t start : {primes.back() - 200, primes[0] - 200, primes[0] + 1, (uint64_t{1} << 40) + 7}) {
    core_symbols_cursor cur;
    uint64_t p = start;
    for (int i = 0; i < 40; i++) {
      p = next_prime(p + 1);
      expect_symbols(cs, cores, p, cur);
      if (HasFatalFailure()) return;
    }
  }
}

TEST(CoreSymbols, OneCursorForTwoLists) {
  std::vector<uint64_t> a = test_cores(5), b = test_cores(6);
  core_symbols ca, cb;
  ca.init(a.data(), a.size());
  cb.init(b.data(), b.size());
  core_symbols_cursor cur;
  uint64_t p = 1000000;
  for (int i = 0; i < 50; i++) {
    p = next_prime(p + 1);
    expect_symbols(i % 2 ? ca : cb, i % 2 ? a : b, p, cur);
    if (HasFatalFailure()) return;
  }
  ca.init(b.data(), b.size());  // a new list in the same object
  expect_symbols(ca, b, next_prime(p + 1), cur);
}

TEST(CoreSymbols, EmptyList) {
  core_symbols cs;
  cs.init(nullptr, 0);
  core_symbols_cursor cur;
  cs.get(1000003, nullptr, cur);
  EXPECT_EQ(cs.size(), 0u);
}

}  // namespace
