// The algebraic-factor module: factor lists (against trial division) and
// roots, every form on its worked sequences (messages, log lines, removed
// exponents), terms whose algebraic factor is 1 or the term itself (kept),
// the log file (name, appending, a file that cannot be opened), and a
// fixed-seed sweep over many sequences in which every logged factor is
// evaluated from its text and must properly divide its term.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "sieve/algebraic.h"
#include "sieve/sequences.h"
#include "sieve/subseq.h"
#include "testutil.h"

// The table these tests build their sieves in (a fresh one where a test
// needs an empty table).
static sieve_table t;

namespace fs = std::filesystem;
typedef unsigned __int128 u128;
typedef __int128 i128;

namespace {

// ---------------------------------------------------------------------------
// Exact helpers of the tests.

// k*b^n+c exactly, or false when it does not fit in 127 bits.
bool exact_term(uint64_t k, uint32_t b, uint32_t n, int c, u128 *t) {
  u128 v = k;
  const u128 lim = (u128)1 << 126;
  for (uint32_t i = 0; i < n; i++) {
    if (v > lim / b) return false;
    v *= b;
  }
  *t = (u128)((i128)v + c);
  return true;
}

// Evaluates a factor text: numbers, + - * ^ and parentheses, with ^ taken
// from left to right as the log writes powers (2^2^5 is (2^2)^5).
// Sets ok = false on a syntax error or when a value leaves 126 bits.
struct expr_eval {
  const std::string &s;
  size_t i = 0;
  bool ok = true;
  static constexpr i128 lim = (i128)1 << 126;

  explicit expr_eval(const std::string &text) : s(text) {}

  i128 mul(i128 a, i128 b) {
    i128 r;
    if (__builtin_mul_overflow(a, b, &r) || r > lim || r < -lim) {
      ok = false;
      return 0;
    }
    return r;
  }
  i128 atom() {
    if (i < s.size() && s[i] == '(') {
      i++;
      i128 v = expr();
      if (i >= s.size() || s[i] != ')') ok = false;
      i++;
      return v;
    }
    if (i >= s.size() || !isdigit((unsigned char)s[i])) {
      ok = false;
      return 0;
    }
    i128 v = 0;
    while (i < s.size() && isdigit((unsigned char)s[i])) {
      v = v * 10 + (s[i++] - '0');
      if (v > lim) {
        ok = false;
        return 0;
      }
    }
    return v;
  }
  i128 power() {
    i128 v = atom();
    while (ok && i < s.size() && s[i] == '^') {
      i++;
      i128 e = atom();
      if (!ok) return 0;
      i128 r = 1;
      if (v >= 2 && e >= 127) {
        ok = false;
        return 0;
      }
      for (i128 j = 0; j < e && ok; j++) r = mul(r, v);
      v = r;
    }
    return v;
  }
  i128 term() {
    i128 v = power();
    while (ok && i < s.size() && s[i] == '*') {
      i++;
      v = mul(v, power());
    }
    return v;
  }
  i128 expr() {
    i128 v = term();
    while (ok && i < s.size() && (s[i] == '+' || s[i] == '-')) {
      char op = s[i++];
      i128 w = term();
      v = op == '+' ? v + w : v - w;
      if (v > lim || v < -lim) ok = false;
    }
    return v;
  }
  bool value(i128 *v) {
    *v = expr();
    return ok && i == s.size();
  }
};

// ---------------------------------------------------------------------------
// One call of a form on a fresh bitmap of k*b^n+c, n = lo..hi.

typedef uint32_t (*form_fun)(sieve_table &, bitmap_t, uint64_t, int);

struct log_line {
  std::string factor;
  uint64_t k;
  uint32_t b, n;
  int c;
};

struct alg_run {
  uint32_t returned = 0;
  std::set<uint32_t> cleared;          // exponents whose bit was cleared
  std::string out, err;
  std::map<std::string, std::string> files;   // log files written: name -> text
  std::vector<log_line> log;
};

class AlgTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    start_dir = fs::current_path().string();
    scratch = make_scratch_dir("algebraic");
    ASSERT_EQ(chdir(scratch.c_str()), 0);
  }
  static void TearDownTestSuite() {
    t.alg_log = algebraic_log();  // closed and forgotten: a fresh log
    if (chdir(start_dir.c_str()) != 0) perror("chdir");
    fs::remove_all(scratch);
  }
  void SetUp() override {
    t = sieve_table();
    clear_logs();
  }
  void TearDown() override {
    t = sieve_table();
    clear_logs();
  }
  static void clear_logs() {
    for (auto &e : fs::directory_iterator(scratch)) fs::remove_all(e.path());
  }

  // Runs fn on k*b^n+c for n = lo..hi. With close, the log is closed and
  // every log file is read (and removed) afterwards.
  static alg_run run(uint64_t k, uint32_t b, int c, uint32_t lo, uint32_t hi,
                     form_fun fn = find_algebraic, bool close = true) {
    alg_run r;
    t.base = b;
    t.n_min = lo;
    t.n_max = hi;
    uint32_t size = hi - lo + 1;
    bitmap_t map = make_bitmap(size);
    fill_bits(map, 0, size - 1);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    r.returned = fn(t, map, k, c);
    r.out = testing::internal::GetCapturedStdout();
    r.err = testing::internal::GetCapturedStderr();
    for (uint32_t i = 0; i < size; i++)
      if (!test_bit(map, i)) r.cleared.insert(lo + i);
    free(map);
    if (close) read_logs(r);
    return r;
  }
  static void read_logs(alg_run &r) {
    t.alg_log = algebraic_log();  // closed and forgotten: a fresh log
    for (auto &e : fs::directory_iterator(scratch)) {
      if (!e.is_regular_file()) continue;
      std::string name = e.path().filename().string();
      r.files[name] = read_file(e.path().string());
      for (const std::string &line : split_lines(r.files[name])) {
        size_t bar = line.find(" | ");
        log_line l{};
        char tail[8] = "";
        if (bar == std::string::npos) continue;   // not a factor line
        if (sscanf(line.c_str() + bar + 3, "%" SCNu64 "*%u^%u%d%7s", &l.k, &l.b, &l.n, &l.c, tail) != 4) {
          ADD_FAILURE() << "bad log line: " << line;
          continue;
        }
        l.factor = line.substr(0, bar);
        r.log.push_back(l);
      }
      fs::remove(e.path());
    }
  }

  static std::string start_dir, scratch;
};
std::string AlgTest::start_dir, AlgTest::scratch;

std::set<uint32_t> range_set(uint32_t lo, uint32_t hi, uint32_t step = 1) {
  std::set<uint32_t> s;
  for (uint64_t n = lo; n <= hi; n += step) s.insert((uint32_t)n);
  return s;
}

std::string log_factor(const alg_run &r, uint32_t n) {
  for (const log_line &l : r.log)
    if (l.n == n) return l.factor;
  return "";
}

// ---------------------------------------------------------------------------
// Framework.

// getFactorList against trial division by every prime below 1000000 in
// increasing order, the rest of N last as one entry: random N made of primes
// on both sides of 1000000 (squares and products of large ones included).
TEST_F(AlgTest, FactorListMatchesTrialDivisionBelowOneMillion) {
  std::vector<uint64_t> small;
  std::vector<bool> composite(1000000, false);
  for (uint64_t d = 2; d < 1000000; d++) {
    if (composite[d]) continue;
    small.push_back(d);
    for (uint64_t m = d * d; m < 1000000; m += d) composite[m] = true;
  }
  const uint64_t large[] = {1000003, 1000033, 4294967291ull, 999999937};
  std::mt19937_64 rng(43);
  for (int iter = 0; iter < 300; iter++) {
    u128 v = 1;
    for (int t = (int)(rng() % 5); t > 0; t--) {
      uint64_t p = rng() % 4 ? small[rng() % small.size()] : large[rng() % 4];
      if (v * p > UINT64_MAX) break;
      v *= p;
    }
    const uint64_t N = (uint64_t)v;
    std::vector<std::pair<uint64_t, uint32_t>> want;
    uint64_t rest = N;
    for (uint64_t p : small) {
      uint32_t e = 0;
      for (; rest % p == 0; rest /= p) e++;
      if (e) want.push_back({p, e});
    }
    if (rest > 1) want.push_back({rest, 1});
    uint64_t primes[MAX_FACTORS];
    uint32_t exps[MAX_FACTORS];
    uint32_t count = getFactorList(N, primes, exps);
    ASSERT_EQ(count, want.size()) << "N=" << N;
    for (uint32_t i = 0; i < count; i++) {
      ASSERT_EQ(primes[i], want[i].first) << "N=" << N << " entry " << i;
      ASSERT_EQ(exps[i], want[i].second) << "N=" << N << " entry " << i;
    }
  }
}

TEST_F(AlgTest, FactorListsAndRootsMultiplyBack) {
  struct {
    uint64_t n;
    uint64_t root;
    uint32_t power;
  } table[] = {
      {2, 2, 1},
      {36, 6, 2},
      {20736, 12, 4},                                 // 2^8*3^4
      {4294967302ull, 4294967302ull, 1},              // 2^32+6
      {UINT64_C(1) << 63, 2, 63},
      {UINT64_MAX, UINT64_MAX, 1},
      {999983ull * 999983ull, 999983, 2},
      {1000003ull * 1000003ull, 1000003ull * 1000003ull, 1},   // a large remainder counts as a prime
      {(uint64_t)999979 * 999983, (uint64_t)999979 * 999983, 1},
      {10460353203ull, 3, 21},                         // 3^21
      {4052555153018976267ull, 3, 39},                 // 3^39
      {1000000000000000000ull, 10, 18},
      {(uint64_t)4294967291ull * 4294967291ull, 4294967291ull * 4294967291ull, 1},
      {(uint64_t)65521 * 65521 * 65521 * 65521, 65521, 4},
  };
  for (const auto &t : table) {
    uint64_t primes[MAX_FACTORS];
    uint32_t exps[MAX_FACTORS];
    uint32_t count = getFactorList(t.n, primes, exps);
    u128 prod = 1;
    for (uint32_t i = 0; i < count; i++) {
      if (i + 1 < count) {
        EXPECT_LT(primes[i], primes[i + 1]) << t.n;
      }
      for (uint32_t j = 0; j < exps[i]; j++) prod *= primes[i];
    }
    EXPECT_TRUE(prod == t.n) << t.n;
    uint64_t root;
    uint32_t power;
    getRoot(t.n, &root, &power);
    EXPECT_EQ(root, t.root) << t.n;
    EXPECT_EQ(power, t.power) << t.n;
  }
  // Random products of small prime powers.
  std::mt19937_64 rng(41);
  for (int iter = 0; iter < 2000; iter++) {
    uint64_t base_root = 1 + rng() % 50;
    uint32_t p = 1 + rng() % 6;
    u128 v = 1;
    bool fits = true;
    for (uint32_t j = 0; j < p && fits; j++) {
      v *= base_root;
      fits = v <= UINT64_MAX;
    }
    if (!fits || v < 2) continue;
    uint64_t root;
    uint32_t power;
    getRoot((uint64_t)v, &root, &power);
    u128 back = 1;
    for (uint32_t j = 0; j < power; j++) back *= root;
    EXPECT_TRUE(back == v) << (uint64_t)v;
    EXPECT_GE(power, p) << (uint64_t)v;
    EXPECT_EQ(power % p, 0u) << (uint64_t)v;
  }
}

TEST(AlgValue, CappedArithmetic) {
  EXPECT_TRUE(alg_pow(2, 126) == (u128)1 << 126);
  EXPECT_TRUE(alg_pow(2, 127) == ALG_BIG);
  EXPECT_TRUE(alg_pow(2, 200) == ALG_BIG);
  EXPECT_TRUE(alg_pow(3, 0) == 1);
  EXPECT_TRUE(alg_pow(1, 1000000) == 1);
  EXPECT_TRUE(alg_pow(UINT32_MAX, 4) == ALG_BIG);
  EXPECT_TRUE(alg_pow(UINT32_MAX, 3) == (u128)UINT32_MAX * UINT32_MAX * UINT32_MAX);
  EXPECT_TRUE(alg_mul(ALG_BIG, 0) == 0);
  EXPECT_TRUE(alg_mul(UINT64_C(1) << 63, UINT64_C(1) << 63) == (u128)1 << 126);
  EXPECT_TRUE(alg_mul((u128)1 << 126, 2) == ALG_BIG);
  EXPECT_TRUE(alg_mul(UINT64_MAX, UINT64_MAX) == ALG_BIG);
  EXPECT_TRUE(alg_term(UINT64_MAX, 2, 0, 1) == (u128)UINT64_MAX + 1);
  EXPECT_TRUE(alg_term(1, 36, 200, -1) == ALG_BIG);
  EXPECT_TRUE(alg_term(1, 2, 126, -1) == ((u128)1 << 126) - 1);
}

// ---------------------------------------------------------------------------
// Worked sequences through find_algebraic.

TEST_F(AlgTest, SimpleTermRemovesEveryTermOf36) {
  alg_run r = run(1, 36, -1, 1, 10);
  EXPECT_EQ(r.returned, 10u);
  EXPECT_EQ(r.cleared, range_set(1, 10));
  EXPECT_EQ(r.out,
            "(st) For sequence 1*36^n-1 -> b = 6^2\n"
            "(st) Sequence 1*36^n-1 has 10 terms removed has they have the factor 5\n");
  EXPECT_EQ(r.err, "");
  ASSERT_EQ(r.files.size(), 1u);
  ASSERT_TRUE(r.files.count("alg_1_36_-1.log"));
  EXPECT_NE(r.files["alg_1_36_-1.log"].find("5 | 1*36^5-1\n"), std::string::npos);
  EXPECT_EQ(r.log.size(), 10u);
}

TEST_F(AlgTest, MersenneFormWarnsAndRemovesNothing) {
  for (uint64_t k : {1ull, 8ull}) {
    alg_run r = run(k, 4, -1, 1, 20);
    EXPECT_EQ(r.returned, 0u) << k;
    EXPECT_TRUE(r.cleared.empty()) << k;
    EXPECT_EQ(r.out, "") << k;
    EXPECT_EQ(r.err, "WARNING: (sf) Sequence " + std::to_string(k) +
                         "*4^n-1 is the form of a Mersenne number\n");
    EXPECT_TRUE(r.files.empty()) << k;
  }
}

TEST_F(AlgTest, SpecialFormWarnings) {
  struct {
    uint64_t k;
    uint32_t b;
    int c;
    const char *err;
  } table[] = {
      {1, 2, -1, "WARNING: (sf) Sequence 1*2^n-1 is the form of a Mersenne number\n"},
      {2, 8, -1, "WARNING: (sf) Sequence 2*8^n-1 is the form of a Mersenne number\n"},
      {3, 2, -1, ""},
      {1, 10, 1, "WARNING: (sf) Sequence 1*10^n+1 as it is a GFN\n"},
      {1, 100, 1, "WARNING: (sf) Sequence 1*100^n+1 as it is a GFN --> 10^(2*n)+1\n"},
      {9, 3, 1, "WARNING: (sf) Sequence 9*3^n+1 as it is a GFN --> 3^(n+2)+1\n"},
      {8, 4, 1, "WARNING: (sf) Sequence 8*4^n+1 as it is a GFN --> 2^(2*n+3)+1\n"},
      {4, 16, 1, "WARNING: (sf) Sequence 4*16^n+1 as it is a GFN --> 2^(4*n+2)+1\n"},
      {12, 6, 1, ""},
  };
  for (const auto &w : table) {
    t.base = w.b;
    testing::internal::CaptureStderr();
    checkForSpecialForm(t, w.k, w.c);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), w.err) << w.k << "*" << w.b << "^n" << w.c;
  }
}

TEST_F(AlgTest, SimpleTermOddExponents) {
  // 2*4^n+1 = 2^(2n+1)+1: every term has the factor 3.
  alg_run r = run(2, 4, 1, 1, 12);
  EXPECT_EQ(r.returned, 12u);
  EXPECT_EQ(r.cleared, range_set(1, 12));
  EXPECT_NE(r.out.find("(st) For sequence 2*4^n+1 -> k = 2^1 and b = 2^2\n"), std::string::npos);
  EXPECT_NE(r.out.find("(st) Sequence 2*4^n+1 has 12 terms removed has they have the factor 3\n"),
            std::string::npos);
  EXPECT_EQ(log_factor(r, 7), "3");
}

TEST_F(AlgTest, GeneralizedFermatBase2) {
  // Odd n: factor 3 (n = 1 is the prime 3 and stays); n = 2 mod 4: the
  // base-2 factor (n = 2 is the prime 5, whose factor there is 1: stays).
  alg_run r = run(1, 2, 1, 1, 20);
  std::set<uint32_t> want = range_set(3, 19, 2);
  for (uint32_t n : {6, 10, 14, 18}) want.insert(n);
  EXPECT_EQ(r.cleared, want);
  EXPECT_EQ(r.returned, want.size());
  EXPECT_EQ(r.out,
            "(st) For sequence 1*2^n+1 -> b = 2^1\n"
            "(st) Sequence 1*2^n+1 has 9 terms removed has they have the factor 3\n"
            "Removed 4 algebraic factors for 1*2^n+1 of the form (1^2)*2^(n/2)-1*2^((n+2)/4))+1 when "
            "n%4=2\n");
  EXPECT_EQ(r.err, "WARNING: (sf) Sequence 1*2^n+1 as it is a GFN\n");
  EXPECT_EQ(log_factor(r, 6), "(1^2*2^3-1*2^2+1)");
  EXPECT_EQ(log_factor(r, 3), "3");
  EXPECT_EQ(log_factor(r, 1), "");
  EXPECT_EQ(log_factor(r, 2), "");
}

TEST_F(AlgTest, SimpleRootCubes) {
  // 8*27^n+1: i = kp = 3 is not used for c = +1, nothing else applies.
  alg_run plus = run(8, 27, 1, 1, 10);
  EXPECT_EQ(plus.returned, 0u);
  EXPECT_EQ(plus.out, "");
  EXPECT_EQ(plus.err, "");
  EXPECT_TRUE(plus.files.empty());

  // 8*27^n-1 = (2*3^n)^3-1; at n = 0 the term 7 is prime (factor 2*3^0-1 = 1).
  alg_run minus = run(8, 27, -1, 0, 10);
  EXPECT_EQ(minus.cleared, range_set(1, 10));
  EXPECT_EQ(minus.returned, 10u);
  EXPECT_EQ(minus.out,
            "(sr) For sequence 8*27^n-1 -> (2^3)*3^(3*n)-1\n"
            "(sr) Sequence 8*27^n-1 has 10 terms removed due to algebraic factors of the form "
            "2*3^((3*n)/3)-1\n");
  EXPECT_EQ(log_factor(minus, 4), "(2*3^4-1)");
  EXPECT_EQ(log_factor(minus, 0), "");
}

TEST_F(AlgTest, SimpleRootProperDivisorOfPower) {
  // 64*5^n-1 = (2^6)*5^n-1: i = 2, 3, 6 in turn; each later i finds the
  // exponents that an earlier one took and counts nothing for them.
  alg_run r = run(64, 5, -1, 1, 12);
  EXPECT_EQ(r.out,
            "(sr) For sequence 64*5^n-1 -> (2^6)*5^n-1\n"
            "(sr) Sequence 64*5^n-1 has 6 terms removed due to algebraic factors of the form "
            "(2^3)*5^(n/2)-1\n"
            "(sr) For sequence 64*5^n-1 -> (2^6)*5^n-1\n"
            "(sr) Sequence 64*5^n-1 has 2 terms removed due to algebraic factors of the form "
            "(2^2)*5^(n/3)-1\n"
            "(sr) For sequence 64*5^n-1 -> (2^6)*5^n-1\n"
            "(sr) Sequence 64*5^n-1 has 0 terms removed due to algebraic factors of the form "
            "2*5^(n/6)-1\n");
  EXPECT_EQ(r.returned, 8u);
  EXPECT_EQ(log_factor(r, 4), "((2^3)*5^2-1)");
  EXPECT_EQ(log_factor(r, 9), "((2^2)*5^3-1)");
}

TEST_F(AlgTest, CompositeRoot96) {
  alg_run r = run(96, 6, -1, 1, 20);
  EXPECT_EQ(r.cleared, range_set(5, 19, 2));
  EXPECT_EQ(r.returned, 8u);
  EXPECT_EQ(r.out,
            "(cr) For sequence 96*6^n-1 -> 96*6^3 = (2^4*3^2)^2\n"
            "(cr) Sequence 96*6^n-1 has 8 terms removed due to algebraic factors of the form "
            "(2^4*3^2)*6^((n-3)/2)-1\n"
            "(cr) For sequence 96*6^n-1 -> 96*6^7 = (2^6*3^4)^2\n"
            "(cr) Sequence 96*6^n-1 has 0 terms removed due to algebraic factors of the form "
            "(2^6*3^4)*6^((n-7)/2)-1\n");
  EXPECT_EQ(log_factor(r, 5), "((2^4*3^2)*6^1-1)");
  EXPECT_EQ(log_factor(r, 19), "((2^4*3^2)*6^8-1)");
}

TEST_F(AlgTest, CompositeRootPlusOneOddQ) {
  // k = 2^5*3^11: k*6 = 2^6*3^12 = (2^2*3^4)^3 = (2^3*3^6)^2. For c = +1
  // only the odd q = 3 gives a factor: n = 1 (mod 3) from n = 4 on.
  const uint64_t k = 32ull * 177147ull;
  alg_run plus = run(k, 6, 1, 1, 20);
  std::set<uint32_t> want = {4, 7, 10, 13, 16, 19};
  EXPECT_EQ(plus.cleared, want);
  EXPECT_EQ(plus.returned, 6u);
  std::string ks = std::to_string(k);
  EXPECT_NE(plus.out.find("(cr) For sequence " + ks + "*6^n+1 -> " + ks + "*6 = (2^2*3^4)^3\n"),
            std::string::npos);
  EXPECT_NE(plus.out.find("(cr) Sequence " + ks + "*6^n+1 has 6 terms removed due to algebraic "
                          "factors of the form (2^2*3^4)*6^((n-1)/3)+1\n"),
            std::string::npos);
  EXPECT_NE(plus.out.find("(cr) For sequence " + ks + "*6^n+1 -> " + ks + "*6 = (2^3*3^6)^2\n"),
            std::string::npos);
  EXPECT_EQ(plus.out.find("((n-1)/2)+1"), std::string::npos);   // no line for the even q
  EXPECT_EQ(log_factor(plus, 7), "((2^2*3^4)*6^2+1)");

  // For c = -1 both q = 3 and q = 2 give factors.
  alg_run minus = run(k, 6, -1, 1, 20);
  EXPECT_NE(minus.out.find("(cr) Sequence " + ks + "*6^n-1 has 6 terms removed due to algebraic "
                           "factors of the form (2^2*3^4)*6^((n-1)/3)-1\n"),
            std::string::npos);
  EXPECT_NE(minus.out.find("(cr) Sequence " + ks + "*6^n-1 has 6 terms removed due to algebraic "
                           "factors of the form (2^3*3^6)*6^((n-1)/2)-1\n"),
            std::string::npos);
  EXPECT_EQ(minus.cleared.size(), minus.returned);
}

TEST_F(AlgTest, PowerFour) {
  // 4*16^n+1 = 4*(2^n)^4+1; at n = 0 the term 5 is its own factor and stays.
  alg_run r = run(4, 16, 1, 0, 10);
  EXPECT_EQ(r.cleared, range_set(1, 10));
  EXPECT_EQ(r.returned, 10u);
  EXPECT_NE(r.out.find("Removed 10 algebraic factors for 4*16^n+1 of the form (2*2^2^n+2*2^1^n+1)\n"),
            std::string::npos);
  EXPECT_EQ(log_factor(r, 0), "");
  ASSERT_TRUE(r.files.count("alg_4_16_+1.log"));
  EXPECT_NE(r.files["alg_4_16_+1.log"].find("(2*2^2^5+2*2^1^5+1) | 4*16^5+1\n"), std::string::npos);

  alg_run r2 = run(324, 16, 1, 1, 10);
  EXPECT_EQ(r2.cleared, range_set(1, 10));
  EXPECT_EQ(r2.returned, 10u);
  EXPECT_EQ(log_factor(r2, 5), "(2*3^2*2^2^5+2*3^1*2^1^5+1)");
  EXPECT_NE(r2.out.find("Removed 10 algebraic factors for 324*16^n+1 of the form "
                        "(2*3^2*2^2^n+2*3^1*2^1^n+1)\n"),
            std::string::npos);
}

TEST_F(AlgTest, BaseTwoForm) {
  // 1*4^n+1 from n = 3: 3, 7, 11, ... only.
  alg_run r = run(1, 4, 1, 3, 20);
  EXPECT_EQ(r.cleared, range_set(3, 19, 4));
  EXPECT_EQ(r.returned, 5u);
  EXPECT_NE(r.out.find("(st) Sequence 1*4^n+1 has 0 terms removed has they have the factor 3\n"),
            std::string::npos);
  // From n = 2 the first exponent does not qualify and the even t stops.
  alg_run r2 = run(1, 4, 1, 2, 20);
  EXPECT_EQ(r2.returned, 0u);
  EXPECT_TRUE(r2.cleared.empty());

  // 3*2^n+1: 3 is no fourth power; nothing at all.
  alg_run r3 = run(3, 2, 1, 1, 40);
  EXPECT_EQ(r3.returned, 0u);
  EXPECT_EQ(r3.out, "");
  EXPECT_EQ(r3.err, "");
  EXPECT_TRUE(r3.files.empty());

  // 81*2^n+1 = 3^4*2^n+1, e = 0, t = 1: n = 2 (mod 4).
  alg_run r4 = run(81, 2, 1, 1, 20);
  EXPECT_EQ(r4.cleared, range_set(2, 18, 4));
  EXPECT_EQ(log_factor(r4, 6), "(3^2*2^3-3*2^2+1)");
}

TEST_F(AlgTest, LargeKWithoutRoot) {
  alg_run r = run(4294967302ull, 6, -1, 1, 30);
  EXPECT_EQ(r.returned, 0u);
  EXPECT_EQ(r.out, "");
  EXPECT_TRUE(r.files.empty());
}

TEST_F(AlgTest, SixtyFourBitKInMessagesAndLogName) {
  // 2^63*2^n+1 = 2^(63+n)+1: even n give an odd exponent and the factor 3.
  const uint64_t k = UINT64_C(1) << 63;
  // The base-2 form adds n = 3 (mod 4): 2^(63+n)+1 = 4*(2^((61+n)/4))^4+1.
  alg_run r = run(k, 2, 1, 1, 8);
  EXPECT_EQ(r.cleared, (std::set<uint32_t>{2, 3, 4, 6, 7, 8}));
  EXPECT_NE(r.out.find("(st) For sequence 9223372036854775808*2^n+1 -> k = 2^63 and b = 2^1\n"),
            std::string::npos);
  EXPECT_TRUE(r.files.count("alg_9223372036854775808_2_+1.log"));
  EXPECT_EQ(log_factor(r, 4), "3");
}

TEST_F(AlgTest, ExponentsAtTheTopOfTheRange) {
  const uint32_t lo = 4294967200u, hi = 4294967295u;
  alg_run a = run(1, 36, -1, lo, hi);
  EXPECT_EQ(a.returned, 96u);
  EXPECT_EQ(log_factor(a, hi), "5");
  EXPECT_NE(a.files["alg_1_36_-1.log"].find("5 | 1*36^4294967295-1\n"), std::string::npos);

  alg_run b = run(1, 2, 1, lo, hi);   // odd n (factor 3) and n = 2 (mod 4)
  EXPECT_EQ(b.returned, 72u);
  EXPECT_EQ(log_factor(b, 4294967294u), "(1^2*2^2147483647-1*2^1073741824+1)");

  // 27*4^n-1 = (3*2^(2n/3))^3-1: 2n passes 32 bits.
  alg_run c = run(27, 4, -1, lo, hi);
  EXPECT_EQ(c.returned, 32u);
  EXPECT_EQ(log_factor(c, hi), "(3*2^2863311530-1)");

  alg_run d = run(96, 6, -1, lo, hi);
  EXPECT_EQ(d.returned, 48u);
  EXPECT_EQ(log_factor(d, hi), "((2^4*3^2)*6^2147483646-1)");
}

// ---------------------------------------------------------------------------
// Factors that are 1 or the term itself: such a term may be prime and stays.

TEST_F(AlgTest, TrivialFactorsKeepTheTerm) {
  struct {
    uint64_t k;
    uint32_t b;
    int c;
    uint32_t lo, hi;
    std::set<uint32_t> kept;
  } table[] = {
      {1, 2, 1, 1, 2, {1, 2}},       // 3 (factor 3) and 5 (base-2 factor 1)
      {1, 6, -1, 0, 5, {0, 1}},      // 0 (factor 5 exceeds it) and 5 (factor 5)
      {4, 16, 1, 0, 0, {0}},         // 5 (power-4 factor 5)
      {2, 4, 1, 0, 3, {0}},          // 3 (factor 3)
      {8, 27, -1, 0, 2, {0}},        // 7 (factor 1)
      {1, 10, -1, 1, 4, {1}},        // 9 (factor 9)
  };
  for (const auto &t : table) {
    alg_run r = run(t.k, t.b, t.c, t.lo, t.hi);
    std::set<uint32_t> kept;
    for (uint32_t n = t.lo; n <= t.hi; n++)
      if (!r.cleared.count(n)) kept.insert(n);
    std::string what = std::to_string(t.k) + "*" + std::to_string(t.b) + "^n" + (t.c > 0 ? "+1" : "-1");
    EXPECT_EQ(kept, t.kept) << what;
    EXPECT_EQ(r.returned, r.cleared.size()) << what;
    EXPECT_EQ(r.log.size(), r.cleared.size()) << what;
    for (const log_line &l : r.log) EXPECT_FALSE(kept.count(l.n)) << what << " n=" << l.n;
    if (r.cleared.empty()) {
      EXPECT_TRUE(r.files.empty()) << what;
    }
  }
  // 1*2^n+1 at n = 1..2 only: both stay, so the counts say 0 and no file.
  alg_run r = run(1, 2, 1, 1, 2);
  EXPECT_NE(r.out.find("has 0 terms removed has they have the factor 3"), std::string::npos);
  EXPECT_EQ(r.out.find("Removed"), std::string::npos);
}

// ---------------------------------------------------------------------------
// The log file.

TEST_F(AlgTest, LogIsNamedAfterTheFirstSequenceAndAppended) {
  write_file(scratch + "/alg_1_36_-1.log", "earlier line\n");
  alg_run a = run(1, 36, -1, 1, 3, find_algebraic, false);
  alg_run b = run(96, 6, -1, 1, 7, find_algebraic, false);
  alg_run both;
  read_logs(both);
  ASSERT_EQ(both.files.size(), 1u);
  EXPECT_EQ(both.files["alg_1_36_-1.log"],
            "earlier line\n"
            "5 | 1*36^1-1\n"
            "5 | 1*36^2-1\n"
            "5 | 1*36^3-1\n"
            "((2^4*3^2)*6^1-1) | 96*6^5-1\n"
            "((2^4*3^2)*6^2-1) | 96*6^7-1\n");
  // A sequence without algebraic factor creates no file.
  alg_run none = run(3, 2, 1, 1, 10);
  EXPECT_TRUE(none.files.empty());
}

TEST_F(AlgTest, LogThatCannotBeOpenedWarnsOnceAndRemovalGoesOn) {
  fs::create_directory(scratch + "/alg_1_36_-1.log");   // a folder: the open fails
  alg_run a = run(1, 36, -1, 1, 10, find_algebraic, false);
  alg_run b = run(96, 6, -1, 1, 20, find_algebraic, false);
  EXPECT_EQ(a.returned, 10u);
  EXPECT_EQ(a.cleared, range_set(1, 10));
  EXPECT_EQ(a.err, "WARNING: Failed to open output file `alg_1_36_-1.log'.\n");
  EXPECT_EQ(b.returned, 8u);
  EXPECT_EQ(b.err, "");
  alg_run rest;
  read_logs(rest);
  EXPECT_TRUE(rest.files.empty());
}

// The new sieve's removals all come before its first prime: once the table
// is made, the log is on the disk whole, whatever ends the run later; a
// factor logged after that goes to the same file.
TEST_F(AlgTest, LogIsWholeOnceTheNewSieveIsMade) {
  t.n_min = 1;
  t.n_max = 2000;
  check_and_set_base(t, 2, "test");
  for (uint64_t k : {9, 25, 27, 49, 81}) get_seq(t, k, -1);
  const std::string name = scratch + "/alg_9_2_-1.log";
  testing::internal::CaptureStdout();
  uint32_t terms = make_new_subseqs(t);
  // Read before the capture ends, which flushes every stream: as a kill
  // would leave it.
  std::string text = read_file(name);
  testing::internal::GetCapturedStdout();
  ASSERT_GT(text.size(), 4096u);
  EXPECT_EQ(split_lines(text).size(), 5 * 2000u - terms);
  EXPECT_EQ(text.back(), '\n');
  alg_run later = run(1, 36, -1, 1, 2, find_algebraic, false);
  EXPECT_EQ(later.returned, 2u);
  t.alg_log = algebraic_log();  // closed and forgotten: a fresh log
  EXPECT_TRUE(read_file(name) == text + "5 | 1*36^1-1\n5 | 1*36^2-1\n") << "the later lines were not appended";
  EXPECT_FALSE(file_exists(scratch + "/alg_1_36_-1.log"));
}

// ---------------------------------------------------------------------------
// Sweep: every logged factor, evaluated from its text, properly divides its
// term; no prime term is removed; the counts of the messages add up.

uint64_t pick_k(std::mt19937_64 &rng, uint32_t b) {
  auto ipow = [](uint64_t r, uint32_t e) {
    u128 v = 1;
    for (uint32_t i = 0; i < e; i++) {
      v *= r;
      if (v > UINT64_MAX) return (uint64_t)0;
    }
    return (uint64_t)v;
  };
  uint64_t k = 0;
  while (k == 0) {
    switch (rng() % 9) {
      case 0: k = 1; break;
      case 1: k = 1 + rng() % 2000; break;
      case 2: k = ipow(2 + rng() % 30, 2 + rng() % 8); break;               // a perfect power
      case 3: k = 4 * ipow(1 + rng() % 20, 4 * (1 + rng() % 2)); break;     // 4*r^4, 4*r^8
      case 4: k = ipow(2, rng() % 12) * ipow(1 + 2 * (rng() % 8), 4); break; // 2^e*r^4
      case 5: {                                                              // built from b's primes
        uint64_t primes[MAX_FACTORS];
        uint32_t exps[MAX_FACTORS];
        uint32_t count = getFactorList(b, primes, exps);
        u128 v = 1;
        for (uint32_t i = 0; i < count && v <= UINT64_MAX; i++) v *= ipow(primes[i], rng() % 12);
        v *= 1 + rng() % 3;
        k = v <= UINT64_MAX ? (uint64_t)v : 0;
        break;
      }
      case 6: k = ipow(b, 1 + rng() % 4); break;                             // same root as b
      case 7: k = rng() | 1; break;                                          // 64-bit
      default: k = UINT64_MAX - rng() % 3; break;
    }
  }
  return k;
}

TEST_F(AlgTest, SweepLoggedFactorsProperlyDivideTheirTerms) {
  const uint32_t bases[] = {2, 3, 4, 5, 6, 7, 8, 9, 10, 12, 16, 18, 24, 25, 27, 32, 36, 48,
                            49, 64, 72, 81, 96, 100, 125, 128, 144, 216, 243, 256, 1024, 1296, 4096, 65536};
  std::mt19937_64 rng(20240607);
  // One tag per form, to see that each of them removed terms in the sweep.
  const char *form_tags[] = {"(st) Sequence", "(sr) Sequence", "(cr) Sequence",
                             "^n+1 of the form (2*", "when n%4=2"};
  std::map<std::string, int> form_hits;
  uint64_t checked_exact = 0, checked_mod = 0, small_terms = 0, removed_total = 0;
  for (int iter = 0; iter < 3000; iter++) {
    uint32_t b = bases[rng() % (sizeof bases / sizeof bases[0])];
    uint64_t k = pick_k(rng, b);
    int c = (rng() & 1) ? 1 : -1;
    uint32_t lo = rng() % 5;
    uint32_t hi = lo + rng() % (rng() % 8 == 0 ? 120 : 24);
    alg_run r = run(k, b, c, lo, hi);
    std::string what = std::to_string(k) + "*" + std::to_string(b) + "^n" + (c > 0 ? "+1" : "-1") +
                       " n=" + std::to_string(lo) + ".." + std::to_string(hi);
    removed_total += r.returned;

    ASSERT_EQ(r.returned, r.cleared.size()) << what;
    // The counts in the messages add up to the removed terms.
    uint64_t reported = 0;
    for (const std::string &line : split_lines(r.out)) {
      unsigned v;
      size_t at = line.find(" has ");
      if (at != std::string::npos && sscanf(line.c_str() + at, " has %u terms removed", &v) == 1)
        reported += v;
      else if (sscanf(line.c_str(), "Removed %u algebraic", &v) == 1)
        reported += v;
    }
    EXPECT_EQ(reported, r.returned) << what << "\n" << r.out;
    for (const std::string &line : split_lines(r.out)) {
      if (line.find(" has 0 ") != std::string::npos) continue;
      for (const char *tag : form_tags)
        if (line.find(tag) != std::string::npos) form_hits[tag]++;
    }

    // Exactly one log line per removed term, naming this sequence.
    std::set<uint32_t> logged;
    for (const log_line &l : r.log) {
      EXPECT_EQ(l.k, k) << what;
      EXPECT_EQ(l.b, b) << what;
      EXPECT_EQ(l.c, c) << what;
      EXPECT_TRUE(logged.insert(l.n).second) << what << " n=" << l.n << " logged twice";
    }
    EXPECT_EQ(logged, r.cleared) << what;
    if (r.returned > 0) {
      char name[96];
      snprintf(name, sizeof name, "alg_%" PRIu64 "_%u_%+d.log", k, b, c);
      EXPECT_TRUE(r.files.count(name)) << what;
    } else {
      EXPECT_TRUE(r.files.empty()) << what;
    }

    for (const log_line &l : r.log) {
      std::string term = what + " n=" + std::to_string(l.n) + " factor " + l.factor;
      i128 f;
      expr_eval ev(l.factor);
      bool known = ev.value(&f);
      if (!known) {
        // Too large to evaluate here, so certainly above 1; it must still be
        // a well-formed text.
        EXPECT_EQ(l.factor.find_first_not_of("0123456789+-*^()"), std::string::npos) << term;
        continue;
      }
      ASSERT_GT(f, 1) << term;
      u128 t;
      bool fits = exact_term(k, b, l.n, c, &t);
      if (fits) {
        EXPECT_TRUE((u128)f < t) << term;
        EXPECT_TRUE(t % (u128)f == 0) << term;
        checked_exact++;
        if (t <= UINT64_MAX) {
          EXPECT_FALSE(exact_is_prime64((uint64_t)t)) << term;
          small_terms++;
        }
      } else if ((u128)f <= UINT64_MAX) {
        uint64_t m = (uint64_t)f;
        uint64_t tm = (exact_mulmod(k % m, exact_powmod(b, l.n, m), m) + (c > 0 ? 1 : m - 1)) % m;
        EXPECT_EQ(tm, 0u) << term;
        checked_mod++;
      }
    }
  }
  // The sweep must really have exercised the checks and every form.
  for (const char *tag : form_tags) EXPECT_GT(form_hits[tag], 0) << tag;
  EXPECT_GT(removed_total, 1000u);
  EXPECT_GT(checked_exact, 500u);
  EXPECT_GT(checked_mod, 100u);
  EXPECT_GT(small_terms, 100u);
}

}  // namespace

// Each table logs to the file of its own first logged factor: a second
// sieve in the same process starts a log of its own.
TEST_F(AlgTest, EachTableKeepsItsOwnLog) {
  sieve_table u;
  for (sieve_table *x : {&t, &u}) {
    x->n_min = 1;
    x->n_max = 20;
  }
  check_and_set_base(t, 2, "test");
  get_seq(t, 9, -1);
  check_and_set_base(u, 3, "test");
  get_seq(u, 4, -1);
  testing::internal::CaptureStdout();
  make_new_subseqs(t);
  make_new_subseqs(u);
  testing::internal::GetCapturedStdout();
  std::string mine = read_file(scratch + "/alg_9_2_-1.log"), other = read_file(scratch + "/alg_4_3_-1.log");
  // 9*2^n-1 = (3*2^(n/2)-1)(3*2^(n/2)+1) at even n, 4*3^n-1 = (2*3^(n/2)-1)(2*3^(n/2)+1)
  EXPECT_NE(mine.find(" | 9*2^2-1\n"), std::string::npos) << mine;
  EXPECT_EQ(mine.find("*3^"), std::string::npos) << mine;
  EXPECT_NE(other.find(" | 4*3^2-1\n"), std::string::npos) << other;
  EXPECT_EQ(other.find("*2^"), std::string::npos) << other;
}
