// The factor check on both of its paths against exact 128-bit arithmetic,
// and the factors file: lazy creation, appending, the early close of large
// factors, and the failures to open and to write.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>

#include "arith/arithmetic64.h"
#include "sieve/factors.h"
#include "sieve/sequences.h"
#include "testutil.h"

// The table these tests build their sieves in (a fresh one where a test
// needs an empty table).
static sieve_table t;

namespace {

// is_factor needs no arithmetic mode of its caller.
int checked(uint64_t k, int64_t c, uint32_t n, uint64_t p) { return is_factor(t, k, c, n, p); }

class Factors : public ::testing::Test {
 protected:
  void SetUp() override {
    t = sieve_table();
    dir = make_scratch_dir("factors");
    path = dir + "/qxfactors.txt";
    t.factors.name = path.c_str();
    t.factors.enabled = true;
    t.isGFN = 0;
  }
  void TearDown() override {
    t.factors.close_factors_file();
    t = sieve_table();
  }
  std::string dir, path;
};

}  // namespace

TEST(IsFactor, SmallCases) {
  struct {
    uint32_t b;
    uint64_t k;
    int64_t c;
    uint32_t n;
    uint64_t p;
    int want;
  } cases[] = {
      {2, 3, 1, 1, 7, 1},       // 3*2+1 = 7
      {2, 3, 1, 2, 7, 0},       // 13
      {3, 2, -6, 1, 3, 1},      // p divides the negative c: c' = p
      {2, 10, 9, 1, 7, 0},      // k and c above p: 29
      {2, 7, 0, 3, 7, 1},       // c = 0: p divides k*b^n
      {2, 5, 0, 3, 7, 0},       // c = 0, 40
      {5, 1, -1, 4, 13, 1},     // 624 = 13*48
      {2, 3, -20, 3, 2, 1},     // 4, p = 2
      {7, 1, -1, 0, 11, 1},     // n = 0: 1 - 1
      {2, 1, 1, 0, 2, 1},       // n = 0: 1 + 1
      {2, 1, INT64_MIN, 63, 3, 1},  // 2^63 - 2^63 = 0
      {2, 1, INT64_MIN, 62, 3, 0},  // 2^62 - 2^63 = -2^62
      {2, 3, -25, 3, 4294967291u, 0},
      {2, 3, 4294967290, 0, 4294967293u, 1},  // 3 + p - 3
  };
  for (auto &w : cases) {
    t.base = w.b;
    EXPECT_EQ(checked(w.k, w.c, w.n, w.p), w.want)
        << w.k << "*" << w.b << "^" << w.n << "+" << w.c << " p=" << w.p;
    EXPECT_EQ(w.want, exact_term_mod(w.k, w.b, w.n, w.c, w.p) == 0) << "bad table row";
  }
  t.base = 0;
}

// Random terms on both paths, half of them made divisible, against the
// exact residue. The 64-bit moduli reach up to just below 2^51.
TEST(IsFactor, RandomAgainstExactArithmetic) {
  std::mt19937_64 rng(20240611);
  const uint64_t tops[] = {UINT64_C(1) << 16, UINT64_C(4294967294), UINT64_C(1) << 40,
                           (UINT64_C(1) << 51) - 1};
  for (uint64_t top : tops) {
    for (int iter = 0; iter < 3000; iter++) {
      uint64_t lo = top > UINT64_C(4294967294) ? UINT64_C(4294967295) : 2;
      uint64_t p = lo + rng() % (top - lo + 1);
      if (iter < 20) p = top - iter;  // the top of each range
      uint32_t b = 2 + (uint32_t)(rng() % 1000000);
      t.base = b;
      uint64_t k = 1 + rng() % (UINT64_C(1) << (rng() % 64));
      uint32_t n = (uint32_t)(rng() % 100000);
      int64_t c;
      if (iter % 2 == 0) {
        // c = -(k*b^n mod p) - j*p for a small j, so p divides the term
        uint64_t r = exact_term_mod(k, b, n, 0, p);
        uint64_t j = rng() % 3;
        unsigned __int128 mag = (unsigned __int128)r + (unsigned __int128)j * p;
        if (mag > (unsigned __int128)INT64_MAX) mag = r;
        c = -(int64_t)(uint64_t)mag;
      } else {
        c = (int64_t)(rng() >> (rng() % 64)) * ((rng() & 1) ? 1 : -1);
      }
      int want = exact_term_mod(k, b, n, c, p) == 0;
      ASSERT_EQ(checked(k, c, n, p), want)
          << k << "*" << b << "^" << n << (c < 0 ? "" : "+") << c << " p=" << p;
    }
  }
  t.base = 0;
}

TEST(IsFactor, PositiveCJustBelowAMultipleOfP) {
  // c = j*p - r exercises the final test's r + c' >= p branch on both paths.
  std::mt19937_64 rng(7);
  for (uint64_t p : {UINT64_C(4294967291), UINT64_C(4294967311), UINT64_C(2251799813685119)}) {
    t.base = 3;
    for (int iter = 0; iter < 500; iter++) {
      uint64_t k = 1 + rng() % 1000000;
      uint32_t n = (uint32_t)(rng() % 5000);
      uint64_t r = exact_term_mod(k, 3, n, 0, p);
      int64_t c = (int64_t)(p - r) + (int64_t)(iter % 3);
      ASSERT_EQ(checked(k, c, n, p), (int)(exact_term_mod(k, 3, n, c, p) == 0))
          << k << "*3^" << n << "+" << c << " p=" << p;
    }
  }
  t.base = 0;
}

TEST_F(Factors, NothingWrittenWithoutTheOption) {
  t.factors.enabled = false;
  t.base = 2;
  t.factors.save_factor(t, 3, 1, 5, 1000000007);
  t.factors.close_factors_file();
  EXPECT_FALSE(file_exists(path));
}

TEST_F(Factors, AppendsAndKeepsEarlierLines) {
  write_file(path, "123457 | 5*2^9+1\n");  // from an earlier run
  t.base = 2;
  t.factors.save_factor(t, 3, 1, 5, 100003);
  t.factors.save_factor(t, 1, -1, 12, 1000000000);  // at the bound: the file stays open
  EXPECT_EQ(read_file(path), "123457 | 5*2^9+1\n");
  t.factors.close_factors_file();
  EXPECT_EQ(read_file(path), "123457 | 5*2^9+1\n100003 | 3*2^5+1\n1000000000 | 2^12-1\n");
}

TEST_F(Factors, LargeFactorReachesTheFileAtOnceAndReopens) {
  t.base = 7;
  t.factors.save_factor(t, 3, 1, 5, 100003);
  t.factors.save_factor(t, 4, -3, 6, 1000000001);  // closes after its line
  EXPECT_EQ(read_file(path), "100003 | 3*7^5+1\n1000000001 | 4*7^6-3\n");
  t.factors.save_factor(t, 2, 5, 9, 2000000011);  // opens again, closes again
  EXPECT_EQ(read_file(path), "100003 | 3*7^5+1\n1000000001 | 4*7^6-3\n2000000011 | 2*7^9+5\n");
}

TEST_F(Factors, OpenFailureFailsTheRun) {
  std::string bad = dir + "/missing/qxfactors.txt";
  t.factors.name = bad.c_str();
  t.base = 2;
  EXPECT_ERROR(t.factors.save_factor(t, 3, 1, 5, 100003), "ERROR: Failed to open output file `.*/missing/qxfactors.txt'\\.");
}

// A write that fails ends the writing: that factor and every later one are
// not in the file, and the smallest of them is known, so that no save
// claims a bound beyond it. Nothing is printed: the run's stop says it.
TEST_F(Factors, WriteFailureNamesTheFirstFactorLost) {
  if (!file_exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  t.factors.name = "/dev/full";
  t.base = 2;
  testing::internal::CaptureStderr();
  bool ok = true;
  uint64_t p = 100003;
  // Enough lines to pass the buffer, so a write reaches the device.
  for (int i = 0; i < 2000 && ok; i++) ok = t.factors.save_factor(t, 3, 1, 5, p++);
  EXPECT_FALSE(ok);
  EXPECT_EQ(t.factors.factors_lost_from(), 100003u);
  EXPECT_STREQ(t.factors.factors_file_error(), "No space left on device");
  EXPECT_FALSE(t.factors.save_factor(t, 3, 1, 5, p + 10));
  EXPECT_FALSE(t.factors.flush_factors_file());
  EXPECT_EQ(t.factors.factors_lost_from(), 100003u);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

// On a full disk the file keeps whole lines only: a line cut by the failed
// write is taken back, and the first factor lost is the one after the last
// line in the file.
TEST_F(Factors, FullDiskLeavesOnlyWholeLines) {
  write_file(path, "123457 | 5*2^9+1\n");
  t.base = 2;
  bool ok = true;
  uint64_t p = 200000;
  ASSERT_TRUE(with_full_disk(10000, [&] {
    while (ok && p < 300000) ok = t.factors.save_factor(t, 3, 1, 5, p++);
    ok = t.factors.close_factors_file() && ok;
  }));
  EXPECT_FALSE(ok);
  std::string text = read_file(path);
  ASSERT_FALSE(text.empty());
  EXPECT_EQ(text.back(), '\n');
  std::vector<std::string> lines = split_lines(text);
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[0], "123457 | 5*2^9+1");
  for (size_t i = 1; i < lines.size(); i++) ASSERT_EQ(lines[i], std::to_string(200000 + i - 1) + " | 3*2^5+1");
  EXPECT_EQ(t.factors.factors_lost_from(), 200000 + lines.size() - 1);
  EXPECT_STREQ(t.factors.factors_file_error(), "File too large");
}

// A file cut mid-line (by a crash, or an older version on a full disk) gets
// a newline before the next line, so that no false record is made.
TEST_F(Factors, CutFileGetsANewlineFirst) {
  write_file(path, "123457 | 5*2^9+1\n99991 | 3*2^");
  t.base = 2;
  EXPECT_TRUE(t.factors.save_factor(t, 3, 1, 5, 100003));
  EXPECT_TRUE(t.factors.close_factors_file());
  EXPECT_EQ(read_file(path), "123457 | 5*2^9+1\n99991 | 3*2^\n100003 | 3*2^5+1\n");
  EXPECT_TRUE(t.factors.save_factor(t, 3, 1, 7, 100019));
  EXPECT_TRUE(t.factors.close_factors_file());
  EXPECT_EQ(read_file(path), "123457 | 5*2^9+1\n99991 | 3*2^\n100003 | 3*2^5+1\n100019 | 3*2^7+1\n");
}

// Each table has its own factors file: lines go to the file of the table
// that found them, and a failure of one file leaves the other writing.
TEST_F(Factors, EachTableWritesItsOwnFile) {
  if (!file_exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  std::string other = dir + "/other.txt";
  sieve_table u, full;
  u.factors.enabled = full.factors.enabled = true;
  u.factors.name = other.c_str();
  full.factors.name = "/dev/full";
  t.base = u.base = full.base = 2;
  bool ok = true;
  for (int i = 0; i < 2000 && ok; i++) ok = full.factors.save_factor(full, 3, 1, 5, 100003 + i);
  ASSERT_FALSE(ok);
  EXPECT_TRUE(t.factors.save_factor(t, 3, 1, 5, 100003));
  EXPECT_TRUE(u.factors.save_factor(u, 5, -1, 7, 100019));
  EXPECT_TRUE(t.factors.save_factor(t, 3, 1, 9, 100043));
  EXPECT_TRUE(t.factors.close_factors_file());
  EXPECT_TRUE(u.factors.close_factors_file());
  EXPECT_EQ(read_file(path), "100003 | 3*2^5+1\n100043 | 3*2^9+1\n");
  EXPECT_EQ(read_file(other), "100019 | 5*2^7-1\n");
  EXPECT_EQ(t.factors.factors_lost_from(), UINT64_MAX);
  EXPECT_EQ(full.factors.factors_lost_from(), 100003u);
  EXPECT_TRUE(t.factors.take_unwritten_terms().empty());
  EXPECT_FALSE(full.factors.take_unwritten_terms().empty());
}
