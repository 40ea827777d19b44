// The decimal formatter of the sieve-file writers against the C library's
// printf forms: the edge values of every width, then random values of every
// length.
#include <gtest/gtest.h>

#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "base/decimal.h"

namespace {

// The text of each formatter for v, and what snprintf makes of it. A byte
// written past the returned end would show in the guard.
struct texts {
  std::string got, want;
};

template <typename T, typename F>
texts format(F put, const char *fmt, T v) {
  char buf[64];
  memset(buf, '#', sizeof buf);
  char *end = put(buf, v);
  texts t;
  t.got.assign(buf, (size_t)(end - buf));
  if (end - buf > decimal::MAX_CHARS || *end != '#') t.got += "<overrun>";
  char want[64];
  snprintf(want, sizeof want, fmt, v);
  t.want = want;
  return t;
}

void check_u64(uint64_t v) {
  texts t = format<uint64_t>(decimal::put_u64, "%" PRIu64, v);
  EXPECT_EQ(t.got, t.want) << "put_u64(" << v << ")";
  if (v <= UINT32_MAX) {
    t = format<uint32_t>(decimal::put_u32, "%u", (uint32_t)v);
    EXPECT_EQ(t.got, t.want) << "put_u32(" << v << ")";
  }
}

void check_i64(int64_t v) {
  texts t = format<int64_t>(decimal::put_i64, "%" PRId64, v);
  EXPECT_EQ(t.got, t.want) << "put_i64(" << v << ")";
  t = format<int64_t>(decimal::put_signed_i64, "%+" PRId64, v);
  EXPECT_EQ(t.got, t.want) << "put_signed_i64(" << v << ")";
}

}  // namespace

TEST(Decimal, EdgeValuesMatchPrintf) {
  std::vector<uint64_t> edges = {0, 1, 9, 10, 11, 99, 100, 101, UINT32_MAX - 1, UINT32_MAX,
                                 (uint64_t)UINT32_MAX + 1, UINT64_C(99999999), UINT64_C(100000000),
                                 UINT64_C(100000001), UINT64_C(9999999999999999), UINT64_C(10000000000000000),
                                 (uint64_t)INT64_MAX, (uint64_t)INT64_MAX + 1, UINT64_MAX - 1, UINT64_MAX};
  // Every power of ten and its neighbours: each digit count begins and ends there.
  for (uint64_t p = 10; p <= UINT64_C(10000000000000000000); p *= 10) {
    edges.insert(edges.end(), {p - 1, p, p + 1});
    if (p > UINT64_MAX / 10) break;
  }
  for (uint64_t v : edges) check_u64(v);

  std::vector<int64_t> signed_edges = {0, 1, -1, 9, -9, 10, -10, 99, -99, INT32_MAX, INT32_MIN,
                                       (int64_t)UINT32_MAX, -(int64_t)UINT32_MAX, INT64_MAX, INT64_MIN,
                                       INT64_MIN + 1, INT64_MAX - 1};
  for (uint64_t v : edges)
    if (v <= (uint64_t)INT64_MAX) signed_edges.insert(signed_edges.end(), {(int64_t)v, -(int64_t)v});
  for (int64_t v : signed_edges) check_i64(v);
}

// Values of every bit length, so that each digit count is met many times.
TEST(Decimal, RandomValuesMatchPrintf) {
  std::mt19937_64 rng(20240612);
  for (int i = 0; i < 200000; i++) {
    uint64_t v = rng() >> (rng() % 64);
    check_u64(v);
    check_i64((int64_t)v);
    if (::testing::Test::HasFailure()) break;  // the first failing inputs are printed above
  }
}

// The rising form against put_u32 on runs of small steps (with every carry
// up to a new digit count: 9 -> 10, 999999 -> 1000000, up to UINT32_MAX),
// steps of 10 to 99 and bigger jumps, and steps down, as one writer meets them.
TEST(Decimal, RisingValuesMatchPutU32) {
  std::mt19937_64 rng(20261221);
  decimal::rising_u32 text;
  std::vector<uint32_t> starts = {0, 1, 5, 90, 995, 99990, 999999, 9999990, 99999990, 4294967285u};
  for (int i = 0; i < 2000; i++) starts.push_back((uint32_t)(rng() >> (rng() % 64)));
  for (uint32_t start : starts) {
    uint32_t n = start;
    for (int j = 0; j < 40; j++) {
      char got[32], want[32];
      int len = (int)(text.put(got, n) - got), want_len = (int)(decimal::put_u32(want, n) - want);
      ASSERT_EQ(std::string(got, (size_t)len), std::string(want, (size_t)want_len)) << "n = " << n << " after step " << j;
      uint32_t r = (uint32_t)(rng() % 16);
      uint32_t step = r < 12 ? r % 10 : r == 12 ? 10 + (uint32_t)(rng() % 90) : r == 13 ? (uint32_t)(rng() % 100000) : 0;
      if (r == 15) n = (uint32_t)(rng() >> 40);  // down, or anywhere
      else if (n > UINT32_MAX - step) break;
      else n += step;
    }
  }
}
