// The prime generator against the plain segmented sieve of Eratosthenes of
// reference.h over the same interval (and trial division as a check of that
// oracle), the three filter forms and walks taken in batches of any size.
#include <gtest/gtest.h>

#include <cinttypes>
#include <random>
#include <string>
#include <vector>

#include "arith/primes.h"
#include "reference.h"

namespace {

std::vector<uint64_t> handed;  // primes the kernel received, in order

void collect(uint64_t p) { handed.push_back(p); }

bool trial_division_prime(uint64_t n) {
  if (n < 2) return false;
  if (n % 2 == 0) return n == 2;
  for (uint64_t d = 3; d * d <= n; d += 2)
    if (n % d == 0) return false;
  return true;
}

std::string range_text(uint64_t init, uint64_t a, uint64_t b) {
  char buf[96];
  snprintf(buf, sizeof buf, "p_max %" PRIu64 ", range [%" PRIu64 ", %" PRIu64 "]", init, a, b);
  return buf;
}

class PrimeSieve : public ::testing::Test {
 protected:
  void SetUp() override { handed.clear(); }
  void expect_range(uint64_t init, uint64_t a, uint64_t b) {
    handed.clear();
    prime_sieve(a, b, collect, 0, nullptr);
    EXPECT_EQ(handed, ref_primes(a, b)) << range_text(init, a, b);
  }
};

TEST_F(PrimeSieve, MatchesOracleOnChosenRanges) {
  const uint64_t T = 1000000000000ull;  // table of the odd primes below 10^6+1
  const uint64_t last = 999983;         // its last entry
  struct Case { uint64_t init, a, b; } cases[] = {
      {10, 0, 10},                   // table {3} only; 2 is never produced
      {5, 1, 5},                     // p_max below 10 builds the table as for 10
      {10, 4, 4},                    // empty
      {10, 11, 10},                  // start above end
      {100, 2, 100},                 // table {3, 5, 7} and one segment
      {T, 3, 1000},                  // wholly inside the table
      {T, 3, 3},
      {T, 998000, 1001000},          // from the table into the segments
      {T, last, last},               // the last table prime alone
      {T, last + 1, last + 500000},  // one above the table: straight to the segments
      {T, last + 2, last + 500000},  // odd start one further
      {T, 2000000, 2000000 + 239998},     // exactly one segment
      {T, 2000001, 2000001 + 240000},     // one number into the second segment
      {T, 2000000, 2000000 + 12345},      // end mid-segment
      {T, 2000001, 2000001},              // a single odd composite (3 * 666667)
      {T, 1999993, 1999993},              // a single prime
      {T, 301000000, 304000000},  // striking primes are extended mid-range
      {5000000, 2, 5000000},      // many segments, few striking primes
      {(1ull << 32) + 1000000, (1ull << 32) - 1000000, (1ull << 32) + 1000000},
      {(1ull << 32), 4294967000ull, 4294967291ull},
      {T + 1000000, T, T + 1000000},
  };
  for (const Case &c : cases) expect_range(c.init, c.a, c.b);
}

TEST_F(PrimeSieve, OracleAgreesWithTrialDivision) {
  const uint64_t a = 1000000000000ull, b = a + 20000;
  std::vector<uint64_t> expected;
  for (uint64_t n = a | 1; n <= b; n += 2)
    if (trial_division_prime(n)) expected.push_back(n);
  EXPECT_EQ(ref_primes(a, b), expected);
  prime_sieve(a, b, collect, 0, nullptr);
  EXPECT_EQ(handed, expected);
}

// The driver's stages: consecutive ranges hand on every odd prime once.
TEST_F(PrimeSieve, ConsecutiveRangesHandOnEachPrimeOnce) {
  std::mt19937_64 rng(20240611);
  for (int round = 0; round < 60; round++) {
    uint64_t init = 10 + rng() % (round < 30 ? 3000000 : 2000000000000ull);
    uint64_t a = rng() % (init + 1);
    uint64_t span = rng() % 700000;
    uint64_t c = std::min(init, a + span);
    uint64_t b = a + (c - a) / 2 + rng() % 3;
    if (b > c) b = c;
    handed.clear();
    prime_sieve(a, b, collect, 0, nullptr);
    prime_sieve(b + 1, c, collect, 0, nullptr);
    prime_sieve(c + 1, c, collect, 0, nullptr);  // empty
    EXPECT_EQ(handed, ref_primes(a, c)) << range_text(init, a, c) << " split after " << b;
  }
}

// The three forms of the global filter: none, a bitmap of residues (1, 2,
// 4 of 7, with its sentinel word behind) and the mask of p = 1 (mod 2^k).
uint32_t residues[2] = {(1u << 1) | (1u << 2) | (1u << 4), 0xFFFFFFFFu};
struct Form {
  uint32_t modulus;
  const uint32_t *map;
  bool (*keep)(uint64_t);
};
const Form FORMS[] = {
    {0, nullptr, [](uint64_t) { return true; }},
    {0, residues, [](uint64_t) { return true; }},
    {6, nullptr, [](uint64_t p) { return p % 8 == 1; }},
    {14, nullptr, [](uint64_t p) { return p % 16 == 1; }},
    {7, residues, [](uint64_t p) { return p % 7 == 1 || p % 7 == 2 || p % 7 == 4; }},
};

TEST_F(PrimeSieve, FilterForms) {
  const uint64_t a = 900000, b = 1500000;  // across segments
  for (const Form &f : FORMS) {
    handed.clear();
    prime_sieve(a, b, collect, f.modulus, f.map);
    std::vector<uint64_t> expected;
    for (uint64_t p : ref_primes(a, b))
      if (f.keep(p)) expected.push_back(p);
    EXPECT_EQ(handed, expected) << "modulus " << f.modulus << (f.map ? " with bitmap" : "");
  }
}

// A walk hands out the same primes whatever the sizes of its batches, across
// the end of the table and segment boundaries, and nothing after its end.
TEST_F(PrimeSieve, WalkBatchesOfAnySizeGiveTheSamePrimes) {
  struct Case { uint64_t a, b; } cases[] = {{3, 1000}, {999000, 1001000}, {5000000, 5000000 + 3 * 240000 + 777}};
  for (const Case &c : cases) {
    std::vector<uint64_t> want = ref_primes(c.a, c.b);
    for (uint32_t batch : {1u, 7u, 64u, 5000u}) {
      prime_walk walk(c.a, c.b, 0, nullptr);
      std::vector<uint64_t> got, buf(batch);
      while (!walk.done()) {
        uint64_t before = walk.position();
        uint32_t n = walk.next(buf.data(), batch);
        ASSERT_LE(n, batch);
        // every prime handed out lies at or above the position before, and
        // below the position after
        if (n > 0) {
          EXPECT_GE(buf[0], before);
          EXPECT_LT(buf[n - 1], walk.position());
        }
        got.insert(got.end(), buf.begin(), buf.begin() + n);
      }
      EXPECT_EQ(walk.next(buf.data(), batch), 0u);
      EXPECT_EQ(got, want) << c.a << ".." << c.b << " in batches of " << batch;
    }
  }
}

// At the top of the 64-bit range: every prime up to 2^64 - 59 in batches,
// through each filter form, and a position that saturates at 2^64 - 1
// instead of wrapping to 0 once the walk is done.
TEST_F(PrimeSieve, WalkUpTo2To64) {
  const uint64_t top = UINT64_MAX, lo = top - 3000;
  std::vector<uint64_t> all = ref_primes(lo, top);
  const Form forms[] = {FORMS[0], FORMS[2], FORMS[4]};
  ASSERT_EQ(all.back(), 18446744073709551557ULL);
  for (const Form &f : forms) {
    std::vector<uint64_t> want;
    for (uint64_t p : all)
      if (f.keep(p)) want.push_back(p);
    for (uint64_t hi : {top, top - 1, (uint64_t)18446744073709551557ULL}) {
      prime_walk walk(lo, hi, f.modulus, f.map);
      std::vector<uint64_t> got, buf(7);
      while (!walk.done()) {
        uint32_t n = walk.next(buf.data(), 7);
        if (n > 0) {
          EXPECT_LT(buf[n - 1], walk.position());
        }
        got.insert(got.end(), buf.begin(), buf.begin() + n);
      }
      EXPECT_EQ(got, want) << "modulus " << f.modulus << " high " << hi;
      EXPECT_EQ(walk.position(), hi == top ? top : hi + 1);
    }
  }
}

}  // namespace
