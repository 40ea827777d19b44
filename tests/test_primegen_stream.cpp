// The streaming prime generator against Miller-Rabin (every number of the
// range tested) and against the plain segmented sieve of the reference:
// ranges near 0, 2^32, 2^51, 2^62 and up to 2^64 - 1, ends on and next to
// primes, short ranges from arbitrary points, empty ranges, output taken a
// few primes at a time, and small windows so that short ranges cross many
// windows with sieving primes kept in buckets and streamed anew; the edges
// of blocks, buckets and the pattern.
#include <gtest/gtest.h>

#include <cinttypes>
#include <random>
#include <vector>

#include "arith/primegen_stream.h"
#include "reference.h"
#include "testutil.h"

namespace {

const uint64_t TOP = UINT64_MAX;
const uint64_t LARGEST_PRIME = UINT64_C(18446744073709551557);

// Everything the stream yields, taken `chunk` primes per call.
std::vector<uint64_t> stream_all(uint64_t low, uint64_t high, size_t chunk, size_t window = 0) {
  prime_stream s = window ? prime_stream(low, high, window) : prime_stream(low, high);
  std::vector<uint64_t> out, buf(chunk);
  for (size_t n; (n = s.next(buf.data(), chunk)) > 0;) {
    out.insert(out.end(), buf.begin(), buf.begin() + (long)n);
    if (out.size() > 100000000) break;  // a runaway stream
  }
  EXPECT_EQ(s.next(buf.data(), chunk), 0u) << "the stream must stay at its end";
  return out;
}

// The primes of [low, high] by Miller-Rabin on every number.
std::vector<uint64_t> mr_primes(uint64_t low, uint64_t high) {
  std::vector<uint64_t> v;
  for (uint64_t x = low;; x++) {
    if (exact_is_prime64(x)) v.push_back(x);
    if (x == high) break;
  }
  return v;
}

// The first difference, so that a fault prints the prime it concerns.
void expect_same(const std::vector<uint64_t> &got, const std::vector<uint64_t> &want, const std::string &what) {
  size_t n = std::min(got.size(), want.size()), i = 0;
  while (i < n && got[i] == want[i]) i++;
  if (i == n && got.size() == want.size()) return;
  ADD_FAILURE() << what << ": " << got.size() << " primes, want " << want.size() << "; first difference at index "
                << i << ": got " << (i < got.size() ? std::to_string(got[i]) : "nothing") << ", want "
                << (i < want.size() ? std::to_string(want[i]) : "nothing");
}

std::string range_name(uint64_t low, uint64_t high) {
  char s[64];
  snprintf(s, sizeof s, "[%" PRIu64 ", %" PRIu64 "]", low, high);
  return s;
}

struct range_case {
  const char *name;
  uint64_t low, high;
  size_t window;  // > 0: sieved (large primes streamed) with windows of these bytes too
};

// Ranges checked number by number. A short range far out is tested number
// by number by default; the cases with a window are sieved as well, by
// large primes streamed for each window (a few hundred bytes: many windows;
// near 2^62 and 2^64 one window, as each costs the primes up to 2^31 or 2^32).
TEST(PrimeStream, RangesAgainstMillerRabin) {
  const uint64_t p32 = UINT64_C(1) << 32, p51 = UINT64_C(1) << 51, p62 = UINT64_C(1) << 62;
  const range_case cases[] = {
      {"0 to 3000", 0, 3000, 7},
      {"1 to 30", 1, 30, 0},
      {"2 to 2", 2, 2, 0},
      {"a lone 29", 29, 29, 0},
      {"23 to 31", 23, 31, 0},
      {"30 to 60", 30, 60, 0},
      {"a lone 31", 31, 31, 0},
      {"37 to 43", 37, 43, 0},
      {"41 to 47", 41, 47, 0},
      {"1 to 1000, 8-byte windows", 1, 1000, 8},
      {"around 2^32", p32 - 40000, p32 + 40000, 0},
      {"around 2^40 (first large primes)", (UINT64_C(1) << 40) - 30000, (UINT64_C(1) << 40) + 30000, 333},
      {"around 2^51", p51 - 30000, p51 + 30000, 333},
      {"around 2^62", p62 - 30000, p62 + 30000, 4096},
      {"around 2^62, windows as long ranges have them", p62 - 30000, p62 + 30000, prime_stream::LARGE_WINDOW},
      {"below 2^63", (UINT64_C(1) << 63) - 20000, (UINT64_C(1) << 63) - 1, 0},
      {"up to 2^64 - 1", TOP - 30000, TOP, 4096},
      {"the last prime alone", LARGEST_PRIME, LARGEST_PRIME, 0},
      {"from the last prime", LARGEST_PRIME, TOP, 0},
      {"past the last prime", LARGEST_PRIME + 1, TOP, 0},
      {"the top word", TOP, TOP, 0},
      {"ending on the last prime", TOP - 1000, LARGEST_PRIME, 0},
      {"ending before it", TOP - 1000, LARGEST_PRIME - 1, 0},
  };
  for (const range_case &c : cases) {
    std::vector<uint64_t> want = mr_primes(c.low, c.high);
    expect_same(stream_all(c.low, c.high, 1000), want, std::string(c.name) + ", default");
    if (c.window)
      expect_same(stream_all(c.low, c.high, 7, c.window), want,
                  std::string(c.name) + ", sieved in " + std::to_string(c.window) + "-byte windows, 7 at a time");
  }
}

TEST(PrimeStream, LargestPrimeBelow2To64) {
  std::vector<uint64_t> v = stream_all(TOP - 100, TOP, 3);
  ASSERT_FALSE(v.empty());
  EXPECT_EQ(v.back(), LARGEST_PRIME);
}

TEST(PrimeStream, EmptyRanges) {
  const range_case cases[] = {
      {"low above high", 100, 99, 0}, {"0 to 1", 0, 1, 0},     {"24 to 28", 24, 28, 0},
      {"the top word", TOP, TOP, 0},  {"top above 0", TOP, 0, 0},
  };
  for (const range_case &c : cases) EXPECT_TRUE(stream_all(c.low, c.high, 5).empty()) << c.name;
}

// Longer ranges against the reference's sieve: several default windows near
// 0 (small primes carried from window to window), and windows of more than
// one sub-segment with large primes (above 2^40).
TEST(PrimeStream, LongRangesAgainstReferenceSieve) {
  const range_case cases[] = {
      {"0 to 1e8", 0, 100000000, 0},
      {"2^41, 4e7 wide", UINT64_C(1) << 41, (UINT64_C(1) << 41) + 40000000, 0},
  };
  for (const range_case &c : cases) {
    std::vector<uint64_t> want = ref_primes(c.low, c.high);  // odd primes
    if (c.low <= 2) want.insert(want.begin(), 2);
    expect_same(stream_all(c.low, c.high, 4096), want, std::string(c.name) + ", default windows");
    expect_same(stream_all(c.low, c.high, 4096, 300000), want, std::string(c.name) + ", 300000-byte windows");
  }
}

// Short ranges from arbitrary points (a fixed seed), so that both ends fall
// on any byte and bit: the default stream (near 2^62 and 2^64 these ranges
// are tested, further in sieved) and, where sieving costs little, windows of
// 64 bytes (primes above 2^20 all streamed, several windows) and of 4096
// bytes (those up to 2^24 kept in buckets, the rest streamed).
TEST(PrimeStream, ShortRangesFromArbitraryPoints) {
  struct depth {
    const char *name;
    uint64_t base;
    bool sieved_too;
  };
  const depth depths[] = {
      {"near 1e15", UINT64_C(1000000000000000), true},
      {"near 2^52", UINT64_C(1) << 52, true},
      {"near 2^62", UINT64_C(1) << 62, false},
      {"near 2^64", TOP - (UINT64_C(1) << 36), false},
  };
  std::mt19937_64 rng(22);
  for (const depth &d : depths)
    for (int r = 0; r < 3; r++) {
      uint64_t low = d.base + rng() % (UINT64_C(1) << 32);
      uint64_t high = low + rng() % 4000;
      std::string what = std::string(d.name) + " [" + std::to_string(low) + ", " + std::to_string(high) + "]";
      std::vector<uint64_t> want = mr_primes(low, high);
      expect_same(stream_all(low, high, 100), want, what + ", default");
      if (d.sieved_too)
        for (size_t window : {64, 4096})
          expect_same(stream_all(low, high, 9, window), want, what + ", " + std::to_string(window) + "-byte windows");
    }
}

// Many windows with sieving primes kept in buckets: all of them below 2^43
// (up to 2^22 with 1024-byte sub-segments, their steps reaching hundreds of
// windows ahead), and near 2^50 those up to 2^24 kept while the rest up to
// 2^25 are streamed for each window.
TEST(PrimeStream, ManyWindowsAgainstReferenceSieve) {
  const range_case cases[] = {
      {"2^43, 3e6 wide, 1024-byte windows", UINT64_C(1) << 43, (UINT64_C(1) << 43) + 3000000, 1024},
      {"2^50, 1e6 wide, 4096-byte windows", UINT64_C(1) << 50, (UINT64_C(1) << 50) + 1000000, 4096},
  };
  for (const range_case &c : cases)
    expect_same(stream_all(c.low, c.high, 1000, c.window), ref_primes(c.low, c.high), c.name);
}

// The edges of the sieving itself against the reference's sieve: the
// primes below 2^15 clear 32 KB blocks in whole turns of the wheel that may
// reach into the next block, and finish one by one at the window's end; a
// window shorter than a block or than a turn; the kept primes clear one
// multiple a pass through their bucket (many passes near 2^20, at 1e15) and
// the range's last sub-segment is shorter; ranges start or end on a period
// of the pattern of 7 to 19 (9699690 numbers). Then random ranges (fixed
// seed) of random windows.
TEST(PrimeStream, BlockAndBucketEdgesAgainstReferenceSieve) {
  const uint64_t e12 = UINT64_C(1000000000000), e15 = UINT64_C(1000000000000000), period = 9699690;
  const uint64_t on_period = period * 103100;  // about 1e12
  const range_case cases[] = {
      {"1e12, the last window ending inside a block", e12, e12 + 30 * ((1 << 20) + 3 * 32768 + 777) + 13, 0},
      {"0 to 3e6, 32 KB windows", 0, 3000000, 32768},
      {"0 to 3e6, 16 KB windows", 0, 3000000, 16384},
      {"2^40, 1e6 wide, 128-byte windows", UINT64_C(1) << 40, (UINT64_C(1) << 40) + 1000000, 128},
      {"from a period of the pattern", on_period, on_period + 3 * period - 1, 0},
      {"up to a period of the pattern", on_period - 5000000, on_period, 0},
      {"up to just before one", on_period - 5000000, on_period - 1, 0},
      {"1e15, two windows, the last sub-segment short", e15 + 12345, e15 + 45000000, 0},
      {"1e15, 4096-byte windows", e15 - 1000000, e15 + 1000000, 4096},
  };
  for (const range_case &c : cases) {
    std::vector<uint64_t> want = ref_primes(c.low, c.high);
    if (c.low <= 2) want.insert(want.begin(), 2);
    expect_same(c.window ? stream_all(c.low, c.high, 1000, c.window) : stream_all(c.low, c.high, 1000), want, c.name);
  }
  std::mt19937_64 rng(15);
  const uint64_t bases[] = {e12, e15, UINT64_C(1) << 44};
  const size_t windows[] = {0, 64, 1024, 32768, 65536};
  for (int r = 0; r < 12; r++) {
    uint64_t low = bases[r % 3] + rng() % (UINT64_C(1) << 32);
    uint64_t high = low + rng() % (r % 3 == 2 ? 300000 : 3000000);
    size_t window = windows[rng() % 5];
    std::string what = range_name(low, high) + ", window " + std::to_string(window);
    expect_same(window ? stream_all(low, high, 777, window) : stream_all(low, high, 777), ref_primes(low, high), what);
  }
}

// Tiny ranges at random points up to 2^64 - 1 (fixed seed), many ending on
// it, against Miller-Rabin: tested windows of a few bytes, where the
// blocks of the smallest primes are cut short.
TEST(PrimeStream, TinyRangesUpTo2To64) {
  std::mt19937_64 rng(64);
  for (int r = 0; r < 200; r++) {
    uint64_t high = r % 2 ? TOP : TOP - rng() % 100000;
    uint64_t low = high - rng() % 400;
    std::string what = range_name(low, high);
    expect_same(stream_all(low, high, 1 + r % 7), mr_primes(low, high), what);
  }
}

// Streams that may hand out base-2 probable primes, against Miller-Rabin
// on short ranges (sieved by the primes below 2^20, then the base-2 test)
// and against the exact stream on longer ones (kept primes, then the test;
// a long range's first window tested and the next sieved up to the root;
// and across 2^50).
// Every number is a prime here; what they may hand out beyond the primes
// lies at or above proven_below().
TEST(PrimeStream, ProbableStreamsMissNoPrime) {
  const uint64_t p56 = UINT64_C(1) << 56, p62 = UINT64_C(1) << 62;
  const range_case cases[] = {
      {"near 2^51, short", (UINT64_C(1) << 51) + 12345, (UINT64_C(1) << 51) + 40000, 0},
      {"near 2^62, short", p62 - 30000, p62 + 30000, 0},
      {"up to 2^64 - 1", TOP - 60000, TOP, 0},
      {"near 2^56, kept primes and the test", p56, p56 + 21000000, 1},
      {"near 2^56, a tested window, then a sieved one", p56 + 77, p56 + 70000000, 1},
      {"across 2^50", (UINT64_C(1) << 50) - 1000000, (UINT64_C(1) << 50) + 1000000, 1},
  };
  for (const range_case &c : cases) {
    prime_stream s(c.low, c.high, prime_stream::PROBABLE);
    std::vector<uint64_t> got, buf(1000);
    for (size_t n; (n = s.next(buf.data(), buf.size())) > 0;) got.insert(got.end(), buf.begin(), buf.begin() + (long)n);
    std::vector<uint64_t> want = c.window ? stream_all(c.low, c.high, 4096) : mr_primes(c.low, c.high);
    expect_same(got, want, c.name);
    if (c.high >= UINT64_C(1) << 51) {
      EXPECT_LT(s.proven_below(), c.low) << c.name << ": tested, not proven";
    }
  }
  EXPECT_EQ(prime_stream(3, 1000000, prime_stream::PROBABLE).proven_below(), TOP) << "exact below 2^50";
}

}  // namespace
