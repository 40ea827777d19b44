// The prime generator against the plain segmented sieve of Eratosthenes of
// reference.h over the same interval (and trial division as a check of that
// oracle), the three filter forms, the event hand-off before a prime and the
// clock polls per batch.
#include <gtest/gtest.h>

#include <cinttypes>
#include <random>
#include <string>
#include <vector>

#include "clock.h"
#include "events.h"
#include "global.h"
#include "primes.h"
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

// Readings of the time source, to count the polls of the progress clock.
uint64_t fake_now = 1000;
uint32_t clock_reads = 0;
uint64_t fake_clock() {
  clock_reads++;
  return fake_now;
}

class PrimeSieve : public ::testing::Test {
 protected:
  void SetUp() override {
    handed.clear();
    verbose = 0;
    save_period = 0;
    factor_stop_rate = 0;
    report_period = 60;
    reset_events();
    process_events(0);  // the start-of-run events, so no timer is due
  }
  void TearDown() override {
    fini_prime_sieve();
    clock_source = monotonic_millisec;
    reset_clock();
    reset_events();
    verbose = 1;
    save_period = 3600;
  }
  void expect_range(uint64_t init, uint64_t a, uint64_t b) {
    init_prime_sieve(init);
    handed.clear();
    prime_sieve(a, b, collect, 0, nullptr);
    EXPECT_EQ(handed, ref_primes(a, b)) << range_text(init, a, b);
    fini_prime_sieve();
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
  init_prime_sieve(b);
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
    init_prime_sieve(init);
    handed.clear();
    prime_sieve(a, b, collect, 0, nullptr);
    prime_sieve(b + 1, c, collect, 0, nullptr);
    prime_sieve(c + 1, c, collect, 0, nullptr);  // empty
    EXPECT_EQ(handed, ref_primes(a, c)) << range_text(init, a, c) << " split after " << b;
    fini_prime_sieve();
  }
}

TEST_F(PrimeSieve, FilterForms) {
  // Residues 1, 2, 4 of 7 set, in a bitmap with its sentinel word behind.
  uint32_t residues[2] = {(1u << 1) | (1u << 2) | (1u << 4), 0xFFFFFFFFu};
  struct Form {
    uint32_t modulus;
    const uint32_t *map;
    bool (*keep)(uint64_t);
  } forms[] = {
      {0, nullptr, [](uint64_t) { return true; }},
      {0, residues, [](uint64_t) { return true; }},
      {6, nullptr, [](uint64_t p) { return p % 8 == 1; }},
      {14, nullptr, [](uint64_t p) { return p % 16 == 1; }},
      {7, residues, [](uint64_t p) { return p % 7 == 1 || p % 7 == 2 || p % 7 == 4; }},
  };
  const uint64_t init = 1000000000000ull, a = 900000, b = 1500000;  // table and segments
  init_prime_sieve(init);
  for (const Form &f : forms) {
    handed.clear();
    prime_sieve(a, b, collect, f.modulus, f.map);
    std::vector<uint64_t> expected;
    for (uint64_t p : ref_primes(a, b))
      if (f.keep(p)) expected.push_back(p);
    EXPECT_EQ(handed, expected) << "modulus " << f.modulus << (f.map ? " with bitmap" : "");
  }
}

// A kernel that raises event_happened after some primes: process_events must
// run (and clear it) before the kernel sees the next prime.
std::vector<bool> pending_at_entry;
void raise_every_third(uint64_t p) {
  pending_at_entry.push_back(event_happened != 0);
  handed.push_back(p);
  if (handed.size() % 3 == 0) event_happened = 1;
}

TEST_F(PrimeSieve, EventsAreProcessedBeforeTheNextPrime) {
  init_prime_sieve(1000000000000ull);
  pending_at_entry.clear();
  prime_sieve(999900, 1000200, raise_every_third, 0, nullptr);  // table and segment
  ASSERT_EQ(handed, ref_primes(999900, 1000200));
  for (size_t i = 0; i < pending_at_entry.size(); i++) EXPECT_FALSE(pending_at_entry[i]) << "prime " << handed[i];
}

// A status report raised during one prime is printed with the prime that is
// handed on next.
std::vector<uint64_t> report_points;
void report_at_some(uint64_t p) {
  handed.push_back(p);
  if (handed.size() % 50 == 7) {
    fake_now += 1000;
    report_points.push_back(p);
    notify_event(REPORT_DUE);
  }
}

TEST_F(PrimeSieve, ProcessEventsSeesTheVeryPrimeHandedOnNext) {
  clock_source = fake_clock;
  reset_clock();
  reset_events();
  verbose = 1;
  init_prime_sieve(1000000000000ull);
  report_points.clear();
  testing::internal::CaptureStdout();
  prime_sieve(990000, 1010000, report_at_some, 0, nullptr);
  std::string out = testing::internal::GetCapturedStdout();
  verbose = 0;
  ASSERT_EQ(handed, ref_primes(990000, 1010000));
  std::string expected;
  for (size_t i = 0; i < handed.size(); i++)
    if (handed.size() > i + 1 && (i + 1) % 50 == 7) expected += "p=" + std::to_string(handed[i + 1]) + ",";
  std::string seen;
  for (size_t at = out.find("p="); at != std::string::npos; at = out.find("p=", at + 1))
    seen += out.substr(at, out.find(',', at) - at + 1);
  EXPECT_GT(expected.size(), 100u);
  EXPECT_EQ(seen, expected) << out;
}

// Greedy count of the polls in one segment: a batch starts at the first set
// bit not yet walked and covers 20000 bit positions.
uint32_t segment_batches(const std::vector<uint64_t> &primes, uint64_t seg_lo, uint64_t seg_end) {
  uint32_t batches = 0;
  uint64_t covered_to = 0;  // bit positions below this are covered
  bool any = false;
  for (uint64_t p : primes) {
    if (p < seg_lo || p > seg_end) continue;
    uint64_t h = (p - seg_lo) / 2;
    if (!any || h >= covered_to) {
      batches++;
      covered_to = h + 20000;
      any = true;
    }
  }
  return batches;
}

TEST_F(PrimeSieve, ProgressClockIsReadOncePerBatch) {
  clock_source = fake_clock;
  init_prime_sieve(1000000000000ull);  // 78497 table primes: 11 full batches and a part
  struct Case { uint64_t a, b; uint32_t polls; } table_cases[] = {
      {3, 1000, 0},          // stops at a prime above the end: no poll at all
      {3, 104729, 1},        // index 9998: one full batch of 6666 before the end
      {3, 999983, 12},       // the whole table, then an empty segmented part
  };
  for (const Case &c : table_cases) {
    handed.clear();
    clock_reads = 0;
    prime_sieve(c.a, c.b, collect, 0, nullptr);
    EXPECT_EQ(clock_reads, c.polls) << c.a << ".." << c.b;
  }
  // Segments: polls follow the greedy batches of each segment.
  const uint64_t a = 5000000, b = a + 3 * 240000 + 777;
  handed.clear();
  clock_reads = 0;
  prime_sieve(a, b, collect, 0, nullptr);
  uint32_t expected = 0;
  for (uint64_t lo = a + 1; lo <= b; lo += 240000) expected += segment_batches(handed, lo, std::min(b, lo + 239998));
  EXPECT_GT(expected, 3u);
  EXPECT_EQ(clock_reads, expected);
}

}  // namespace
