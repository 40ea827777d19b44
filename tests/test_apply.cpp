// Applying factors files with -x: the reading of a line, the counts and
// warnings of a whole run over a small sieve with good, repeated, foreign and
// bad lines, and the work-unit flow: a sieve split into four prime ranges
// (one unit stopped by SIGTERM and resumed from its checkpoint) and merged
// with -x gives the sieve of one uninterrupted run.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cinttypes>
#include <map>

#include "io/apply.h"
#include "reference.h"
#include "testutil.h"

// The table these tests build their sieves in (a fresh one where a test
// needs an empty table).
static sieve_table t;

namespace {

std::string describe(const run_result &r) {
  return "exit " + std::to_string(r.status) + " signal " + std::to_string(r.signal) + "\n--- stdout\n" +
         r.out.substr(0, 3000) + "\n--- stderr\n" + r.err.substr(0, 3000);
}

// The counts of the summary line, or all -1 when there is none.
struct summary {
  long applied = -1, gone = -1, outside = -1, rejected = -1;
};

summary read_summary(const std::string &out) {
  summary s;
  size_t at = out.find("Factors from ");
  if (at == std::string::npos) return s;
  const char *t = strchr(out.c_str() + at, ':');
  if (t == nullptr ||
      sscanf(t, ": %ld applied, %ld already gone, %ld outside the sieve, %ld rejected", &s.applied, &s.gone,
             &s.outside, &s.rejected) != 4)
    return summary{};
  return s;
}

// A term n >= from of k*2^n+c with a prime factor p in 1000 < p < 100000
// other than itself: the first such n and its smallest such p.
std::pair<uint32_t, uint64_t> pick(uint64_t k, int64_t c, uint32_t from) {
  static const std::vector<uint64_t> primes = ref_primes(1001, 100000);
  for (uint32_t n = from;; n++)
    for (uint64_t p : primes)
      if (exact_term_mod(k, 2, n, c, p) == 0 && ref_small_value(k, 2, n, c) != p) return {n, p};
}

}  // namespace

// ---- One line --------------------------------------------------------------

TEST(ApplyLine, Parse) {
  struct {
    const char *line;
    int result;
    uint64_t p, k;
    uint32_t b, n;
    int64_t c;
  } cases[] = {
      {"1000003 | 1396*5^1001-1\n", 1, 1000003, 1396, 5, 1001, -1},
      {"1000003 | 1396*5^1001-1\r\n", 1, 1000003, 1396, 5, 1001, -1},
      {"1000003|1396*5^1001-1", 1, 1000003, 1396, 5, 1001, -1},
      {"  \t1000003  |  1396 * 5 ^ 1001 - 1  \t\r\n", 1, 1000003, 1396, 5, 1001, -1},
      // white space is that of every reader: ' ' and '\t' to '\r'
      {"\f7 |\v3*2^5+1\r\n", 1, 7, 3, 2, 5, 1},
      {"131 | 2^19+7 # from the unit 100000-200000\n", 1, 131, 1, 2, 19, 7},
      // a line of -d, as the program prints it
      {"1000003 | 1396*5^1001-1 (duplicate)\n", 1, 1000003, 1396, 5, 1001, -1},
      {"1000003 | 1396*5^1001-1\t(duplicate)  # again", 1, 1000003, 1396, 5, 1001, -1},
      {"18446744073709551615 | 18446744073709551615*4294967295^4294967295-9223372036854775808", 1,
       UINT64_MAX, UINT64_MAX, 4294967295u, 4294967295u, INT64_MIN},
      {"7 | 3*2^5+9223372036854775807", 1, 7, 3, 2, 5, INT64_MAX},
      // nothing to apply
      {"\n", 0, 0, 0, 0, 0, 0},
      {"   \r\n", 0, 0, 0, 0, 0, 0},
      {"\v\f\r\n", 0, 0, 0, 0, 0, 0},
      {"# 1000003 | 1396*5^1001-1\n", 0, 0, 0, 0, 0, 0},
      {"  # a comment after blanks", 0, 0, 0, 0, 0, 0},
      // a factor beyond 64 bits
      {"18446744073709551616 | 3*2^5+1", -2, 0, 0, 0, 0, 0},
      {"123456789012345678901234567890 | 3*2^5+1", -2, 0, 0, 0, 0, 0},
      // unreadable
      {"1000003 1396*5^1001-1", -1, 0, 0, 0, 0, 0},
      {"1000003 | 1396*5^1001", -1, 0, 0, 0, 0, 0},
      {"1000003 | 1396*5^n-1", -1, 0, 0, 0, 0, 0},
      {"1000003 | 1396*5^1001-1(duplicate)", -1, 0, 0, 0, 0, 0},
      {"1000003 | 1396*5^1001-1 (duplicate) x", -1, 0, 0, 0, 0, 0},
      {"1000003 | 1396*5^1001-1 x", -1, 0, 0, 0, 0, 0},
      {"-7 | 3*2^5+1", -1, 0, 0, 0, 0, 0},
      {"| 3*2^5+1", -1, 0, 0, 0, 0, 0},
      {"7 |", -1, 0, 0, 0, 0, 0},
      {"7 | 3*2^5+9223372036854775808", -1, 0, 0, 0, 0, 0},
      {"7 | 3*2^5-9223372036854775809", -1, 0, 0, 0, 0, 0},
      {"7 | 18446744073709551616*2^5+1", -1, 0, 0, 0, 0, 0},
      {"7 | 3*4294967296^5+1", -1, 0, 0, 0, 0, 0},
      {"7 | 4294967296^5+1", -1, 0, 0, 0, 0, 0},
      {"7 | 3*2^4294967296+1", -1, 0, 0, 0, 0, 0},
      {"7 | 3*2^5++1", -1, 0, 0, 0, 0, 0},
      {"7 | 3*2^5+1 | 9", -1, 0, 0, 0, 0, 0},
  };
  for (const auto &t : cases) {
    uint64_t p = 0, k = 0;
    uint32_t b = 0, n = 0;
    int64_t c = 0;
    int r = parse_factor_line(t.line, &p, &k, &b, &n, &c);
    EXPECT_EQ(r, t.result) << "`" << t.line << "'";
    if (r != 1 || t.result != 1) continue;
    EXPECT_EQ(p, t.p) << t.line;
    EXPECT_EQ(k, t.k) << t.line;
    EXPECT_EQ(b, t.b) << t.line;
    EXPECT_EQ(n, t.n) << t.line;
    EXPECT_EQ(c, t.c) << t.line;
  }
}

// ---- A whole run -------------------------------------------------------------

namespace {

// A small sieve file and factors files around it: every kind of line once.
struct apply_fixture {
  std::string dir;
  std::vector<ref_seq> seqs;
  uint64_t big_q = (UINT64_C(1) << 40) + 15;  // checked on the 64-bit path
  int64_t big_c = 0;
  std::string bad_text, good_text;
  std::vector<std::tuple<uint64_t, int64_t, uint32_t>> removed;  // terms the good lines remove

  apply_fixture() {
    dir = make_scratch_dir("apply");
    // c planted so that big_q divides 3*2^100+c (c odd and prime to 3)
    for (uint32_t n = 100;; n++) {
      big_c = ref_plant_c(3, 2, n, big_q, true);
      if (big_c % 2 != 0 && big_c % 3 != 0) {
        planted_n = n;
        break;
      }
    }
    seqs = ref_sorted({{3, 1, ref_range(1, 300)}, {1, 3, ref_range(1, 300)}, {3, big_c, ref_range(1, 300)}});
    ref_outcome in;
    in.base = 2;
    in.seqs = seqs;
    write_file(dir + "/in.txt", ref_own_file(in, 1000));
  }
  uint32_t planted_n = 0;
};

std::string line(uint64_t p, uint64_t k, uint32_t n, int64_t c) {
  return std::to_string(p) + " | " + ref_kbnc(k, 2, n, c);
}

}  // namespace

// Every kind of line in one run: applied, repeated (in one file and across
// two), outside the sieve, and rejected with file and line named; the file
// is still written with the good removals, and the run ends with status 1.
TEST(ApplyRun, CountsWarningsAndStatus) {
  apply_fixture fx;
  auto [n1, p1] = pick(3, 1, 10);
  auto [n2, p2] = pick(3, 1, n1 + 1);
  auto [n3, p3] = pick(1, 3, 20);
  auto [n4, p4] = pick(7, 1, 10);
  auto [n5, p5] = pick(3, 1, 400);
  auto [n7, p7] = pick(1, 3, n3 + 1);
  uint32_t n6 = n2 + 1;
  uint64_t q6 = p1 + 2;
  while (exact_term_mod(3, 2, n6, 1, q6) == 0) q6 += 2;
  std::string a = "# merged from unit 1\n"
                  "\n" +
                  line(p1, 3, n1, 1) + "\r\n" +                                          // 3: applied (CRLF)
                  "  " + std::to_string(p2) + "  |  3 * 2 ^ " + std::to_string(n2) + " + 1  \n" +  // 4: applied
                  line(p1, 3, n1, 1) + "\n" +                                             // 5: repeated
                  line(q6, 3, n6, 1) + "\n" +                                             // 6: tampered
                  "this is no factor line\n" +                                            // 7: unreadable
                  "18446744073709551617 | 3*2^13+1\n" +                                   // 8: beyond 64 bits
                  "7 | 3*10^5+1\n" +                                                      // 9: another base, tampered
                  line(p4, 7, n4, 1) + "\n" +                                             // 10: another sequence
                  line(p5, 3, n5, 1) + "\n" +                                             // 11: n out of range
                  line(p3, 1, n3, 3) + " # a comment\n" +                                 // 12: applied (b^n+c)
                  "13 | 3*2^2+1\n" +                                                      // 13: the term itself
                  "1 | 3*2^14+1\n" +                                                      // 14: no factor
                  line(fx.big_q, 3, fx.planted_n, fx.big_c) + "\n" +                      // 15: applied, 64-bit
                  line(fx.big_q, 3, fx.planted_n + 1, fx.big_c) + "\n" +                  // 16: tampered, 64-bit
                  "2251799813685249 | 3*2^15+1\n" +                                       // 17: 2^51+1, checked exactly
                  std::string(1200, '7') + " | 3*2^16+1\n" +                              // 18: too long
                  line(p7, 1, n7, 3) + " # " + std::string(1200, '-') + "\n" +            // 19: long comment
                  std::string("7 | 3*2^5\0+1\n", 13) +                                   // 20: a NUL byte
                  "13 | 3*10^5+1\n" +                                                     // 21: another base
                  "0 | 3*3^5+1\n";                                                        // 22: another base, no factor
  write_file(fx.dir + "/a.txt", a);
  write_file(fx.dir + "/b.txt", line(p2, 3, n2, 1) + "\n");  // listed again by another file

  run_result r = run_quorlex({"-x", "a.txt", "--apply-factors", "b.txt", "in.txt"}, fx.dir);
  EXPECT_EQ(r.status, 1) << describe(r);
  summary s = read_summary(r.out);
  EXPECT_EQ(s.applied, 5) << r.out;
  EXPECT_EQ(s.gone, 2) << r.out;
  EXPECT_EQ(s.outside, 3) << r.out;
  EXPECT_EQ(s.rejected, 11) << r.out;
  const std::string w = "WARNING: Line ";
  const std::vector<std::string> warnings = {
      w + "6 of factors file `a.txt': " + std::to_string(q6) + " does not divide " + ref_kbnc(3, 2, n6, 1) +
          "; not applied.",
      w + "7 of factors file `a.txt': cannot be read as p | k*b^n+c; not applied.",
      w + "8 of factors file `a.txt': the factor is larger than 2^64-1; not applied.",
      w + "9 of factors file `a.txt': 7 does not divide 3*10^5+1; not applied.",
      w + "13 of factors file `a.txt': 3*2^2+1 is the prime 13 itself; not applied.",
      w + "14 of factors file `a.txt': 1 is no factor; not applied.",
      w + "16 of factors file `a.txt': " + std::to_string(fx.big_q) + " does not divide " +
          ref_kbnc(3, 2, fx.planted_n + 1, fx.big_c) + "; not applied.",
      w + "17 of factors file `a.txt': 2251799813685249 does not divide 3*2^15+1; not applied.",
      w + "18 of factors file `a.txt': the line is longer than 1000 characters; not applied.",
      w + "20 of factors file `a.txt': cannot be read as p | k*b^n+c; not applied.",
      w + "22 of factors file `a.txt': 0 is no factor; not applied.",
  };
  EXPECT_EQ(split_lines(r.err), warnings) << r.err;

  // The written sieve: the input less the four applied terms, at its own bound.
  ref_outcome expect;
  expect.base = 2;
  for (ref_seq q : fx.seqs) {
    std::vector<uint32_t> keep;
    for (uint32_t n : q.n) {
      bool gone = (q.k == 3 && q.c == 1 && (n == n1 || n == n2)) || (q.k == 1 && q.c == 3 && (n == n3 || n == n7)) ||
                  (q.k == 3 && q.c == fx.big_c && n == fx.planted_n);
      if (!gone) keep.push_back(n);
    }
    q.n = keep;
    expect.seqs.push_back(q);
  }
  EXPECT_EQ(read_file(fx.dir + "/quorlex.out"), ref_own_file(expect, 1000));
  EXPECT_NE(read_file(fx.dir + "/quorlex.log").find("quorlex stopped: at p=1000 because factors were applied."),
            std::string::npos);
}

// The bound: without -p the file's own bound is kept, with -p P it is P; -P
// goes on sieving from there. A sequence left without terms leaves the file.
TEST(ApplyRun, BoundAndSievingOn) {
  apply_fixture fx;
  std::string lines;
  // the factors of every term with one in 1000 <= p <= 2000
  ref_outcome small = ref_sieve(2, fx.seqs, 1000, 2000);
  for (const ref_factor &f : small.factors) lines += line(f.p, f.k, f.n, f.c) + "\n";
  write_file(fx.dir + "/f.txt", lines);

  run_result r = run_quorlex({"-q", "-x", "f.txt", "-o", "kept.out", "in.txt"}, fx.dir);
  ASSERT_EQ(r.status, 0) << describe(r);
  EXPECT_EQ(ref_drop_empty_headers(read_file(fx.dir + "/kept.out")), ref_own_file(small, 1000));

  r = run_quorlex({"-q", "-x", "f.txt", "-p", "2000", "-o", "raised.out", "in.txt"}, fx.dir);
  ASSERT_EQ(r.status, 0) << describe(r);
  EXPECT_EQ(ref_drop_empty_headers(read_file(fx.dir + "/raised.out")), ref_own_file(small, 2000));

  r = run_quorlex({"-q", "-x", "f.txt", "-p", "2000", "-P", "30000", "-o", "on.out", "in.txt"}, fx.dir);
  ASSERT_EQ(r.status, 0) << describe(r);
  ref_outcome on = ref_sieve(2, small.seqs, 2000, 30000);
  EXPECT_EQ(ref_drop_empty_headers(read_file(fx.dir + "/on.out")), ref_own_file(on, 30000));

  // a rejected line makes the status 1 after sieving on as well
  write_file(fx.dir + "/bad.txt", "5 | 3*2^1+1\n");
  r = run_quorlex({"-q", "-x", "bad.txt", "-p", "2000", "-P", "3000", "-o", "bad.out", "in.txt"}, fx.dir);
  EXPECT_EQ(r.status, 1) << describe(r);
  EXPECT_TRUE(file_exists(fx.dir + "/bad.out"));
}

// A sequence that the factors leave without terms leaves the sieve, also
// when it was the last one: logged, and no header of it in any format.
TEST(ApplyRun, EmptiedSequencesLeaveEveryFile) {
  // 3*2^3+1 = 5^2, 3*2^4+1 = 7^2, 5*2^3-1 = 3*13, 5*2^6-1 = 11*29
  const std::string in = "pmin=3\n3*2^n+1\n3\n4\n5*2^n-1\n3\n6\n";
  const std::string three = "5 | 3*2^3+1\n7 | 3*2^4+1\n", five = "13 | 5*2^3-1\n11 | 5*2^6-1\n";
  struct {
    const char *what;
    std::string factors;
    std::vector<ref_seq> left;
    std::vector<const char *> removed;
  } cases[] = {
      {"one of two", three, {{5, -1, {3, 6}}}, {"3*2^n+1"}},
      {"every one", three + five, {}, {"3*2^n+1", "5*2^n-1"}},
  };
  for (const auto &t : cases) {
    SCOPED_TRACE(t.what);
    std::string dir = make_scratch_dir("apply-emptied");
    write_file(dir + "/in.out", in);
    write_file(dir + "/f.txt", t.factors);
    run_result r = run_quorlex({"-x", "f.txt", "-g", "-G", "-w", "-a", "-o", "out.out", "in.out"}, dir);
    ASSERT_EQ(r.status, 0) << describe(r);
    ref_outcome left;
    left.base = 2;
    left.seqs = t.left;
    std::map<std::string, std::string> want = ref_newpgen_files(left, 3);
    for (const auto &f : ref_prp_files(left, 3)) want.insert(f);
    want["out.out"] = ref_own_file(left, 3);
    want["qx_2.pfgw"] = ref_pfgw_file(left, 3);
    want["qx_2.abcd"] = ref_abcd_file(left, 3);
    for (const auto &[name, text] : want) EXPECT_EQ(read_file(dir + "/" + name), text) << name;
    for (const char *name : {"t16_b2_k3.npg", "t16_b2.prp"}) EXPECT_FALSE(file_exists(dir + "/" + name)) << name;
    std::string log = read_file(dir + "/quorlex.log");
    for (const char *q : t.removed)
      EXPECT_NE(log.find(std::string(" removed candidate sequence ") + q + " from the sieve\n"), std::string::npos)
          << log;
    EXPECT_EQ(stopped_at(log, "factors were applied"), 3u) << log;
  }
}

// A factors file that cannot be opened stops the run before anything is
// written, whatever its place among the options.
TEST(ApplyRun, MissingFileStopsBeforeWriting) {
  apply_fixture fx;
  write_file(fx.dir + "/ok.txt", "");
  run_result r = run_quorlex({"-x", "ok.txt", "-x", "missing.txt", "-n", "1", "-N", "100", "4*3^n-1"}, fx.dir);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "ERROR: Failed to open input file `missing.txt'.\n");
  EXPECT_FALSE(file_exists(fx.dir + "/quorlex.out"));
  EXPECT_FALSE(file_exists(fx.dir + "/quorlex.log"));
  EXPECT_FALSE(file_exists(fx.dir + "/alg_4_3_-1.log"));
}

// A factors file to apply is an input: an output that is the same file by
// any name, or a factors file that cannot be read whole, ends the run before
// anything is written.
TEST(ApplyRun, FactorsFileIsNeverAnOutput) {
  struct {
    std::vector<std::string> args;
    const char *error;
  } cases[] = {
      {{"-x", "fx.txt", "-o", "fx.txt", "in.txt"}, "ERROR: The factors file `fx.txt' to apply and the sieve file `fx.txt' are the same file.\n"},
      {{"-x", "quorlex.out", "in.txt"}, "ERROR: The factors file `quorlex.out' to apply and the sieve file `quorlex.out' are the same file.\n"},
      {{"-x", "link.txt", "-o", "fx.txt", "in.txt"}, "ERROR: The factors file `link.txt' to apply and the sieve file `fx.txt' are the same file.\n"},
      {{"-x", "qxfactors.txt", "-f", "-o", "out.txt", "in.txt"},
       "ERROR: The factors file `qxfactors.txt' to apply and the factors file `qxfactors.txt' are the same file.\n"},
      {{"-x", "dir", "-o", "out.txt", "in.txt"}, "ERROR: Read error in factors file `dir': Is a directory.\n"},
  };
  for (const auto &t : cases) {
    apply_fixture fx;
    const std::string factors = line(7, 3, 1, 1) + "\n";
    for (const char *name : {"fx.txt", "quorlex.out", "qxfactors.txt"}) write_file(fx.dir + "/" + name, factors);
    ASSERT_EQ(symlink("fx.txt", (fx.dir + "/link.txt").c_str()), 0);
    ASSERT_EQ(mkdir((fx.dir + "/dir").c_str(), 0755), 0);
    run_result r = run_quorlex(t.args, fx.dir);
    const std::string what = "quorlex " + testing::PrintToString(t.args);
    EXPECT_EQ(r.status, 1) << what;
    EXPECT_EQ(r.err, t.error) << what;
    for (const char *name : {"fx.txt", "quorlex.out", "qxfactors.txt"})
      EXPECT_EQ(read_file(fx.dir + "/" + name), factors) << what << ": " << name;
    EXPECT_FALSE(file_exists(fx.dir + "/out.txt")) << what;
    EXPECT_FALSE(file_exists(fx.dir + "/quorlex.log")) << what;
  }
}

// ---- Work units ----------------------------------------------------------------

// A sieve split into four prime ranges, each sieved by a work unit
// -C -f -m 0 -p A -P B in a folder of its own; the last unit is stopped by
// SIGTERM and resumed from an older checkpoint (as after a crash), so that
// it lists part of its factors twice. Merged with -x and -p, the result is
// the file of one uninterrupted run over the whole range, and the counts add
// up: every line is applied once per term removed, or already gone.
TEST(WorkUnits, FourRangesMergedEqualOneRun) {
  std::string root = make_scratch_dir("units");
  run_result r = run_quorlex({"-q", "-n", "1", "-N", "4000", "-P", "100000", "-o", "master.out", "1396*5^n-1",
                              "4*5^n+1", "2*5^n-1"},
                             root);
  ASSERT_EQ(r.status, 0) << describe(r);
  const std::vector<std::pair<std::string, std::string>> ranges = {
      {"100000", "1000000"}, {"1000000", "4000000"}, {"4000000", "10000000"}, {"10000000", "80000000"}};
  std::vector<std::string> units;
  for (const auto &[lo, hi] : ranges) {
    std::string unit = root + "/unit_" + lo;
    ASSERT_EQ(system(("mkdir " + unit).c_str()), 0);
    units.push_back(unit);
    std::vector<std::string> args = {"-C", "-f", "-m", "0", "-p", lo, "-P", hi, "../master.out"};
    if (&lo != &ranges.back().first) {
      r = run_quorlex(args, unit);
      ASSERT_EQ(r.status, 0) << describe(r);
      continue;
    }
    // the last unit: stopped once it is surely sieving, then resumed
    std::vector<std::string> watched = args;
    watched.insert(watched.begin(), {"-r", "1", "-t", "1"});  // one thread: still sieving after a second
    pid_t pid = spawn_quorlex(watched, unit);
    bool sieving = wait_for_file_text(unit + "/.qx_stdout", " p/sec", 120);
    kill(pid, sieving ? SIGTERM : SIGKILL);
    r = wait_quorlex(pid, unit);
    ASSERT_TRUE(sieving) << describe(r);
    ASSERT_EQ(r.signal, SIGTERM) << "the unit ended before it was stopped\n" << describe(r);
    ASSERT_TRUE(file_exists(unit + "/checkpoint.txt"));
    // as if the last save had been lost: the resumed unit repeats the lines
    // from just above its start up to where it stopped
    write_file(unit + "/checkpoint.txt", "pmin=" + std::to_string(std::stoull(lo) + 1) + "\n");
    r = run_quorlex(args, unit);
    ASSERT_EQ(r.status, 0) << describe(r);
    EXPECT_NE(r.out.find("Resuming from checkpoint"), std::string::npos) << r.out;
    EXPECT_FALSE(file_exists(unit + "/checkpoint.txt"));
  }

  std::string whole = root + "/whole";
  ASSERT_EQ(system(("mkdir " + whole).c_str()), 0);
  r = run_quorlex({"-q", "-P", "80000000", "-o", "whole.out", "../master.out"}, whole);
  ASSERT_EQ(r.status, 0) << describe(r);

  std::vector<std::string> merge = {"-p", "80000000", "-o", "merged.out"};
  size_t lines = 0, repeated = 0;
  for (const std::string &u : units) {
    merge.insert(merge.end(), {"-x", u + "/qxfactors.txt"});
    std::map<std::string, int> seen;
    for (const std::string &l : split_lines(read_file(u + "/qxfactors.txt"))) {
      lines++;
      if (seen[l]++ == 1) repeated++;
    }
  }
  merge.push_back("master.out");
  r = run_quorlex(merge, root);
  ASSERT_EQ(r.status, 0) << describe(r);
  EXPECT_EQ(ref_drop_empty_headers(read_file(root + "/merged.out")),
            ref_drop_empty_headers(read_file(whole + "/whole.out")));

  auto count_terms = [](const std::string &text) {
    size_t n = 0;
    for (const std::string &l : split_lines(text))
      if (!l.empty() && l.find_first_not_of("0123456789") == std::string::npos) n++;
    return n;
  };
  size_t before = count_terms(read_file(root + "/master.out"));
  size_t after = count_terms(read_file(whole + "/whole.out"));
  summary s = read_summary(r.out);
  EXPECT_EQ(s.applied, (long)(before - after)) << r.out;
  EXPECT_EQ(s.gone, (long)(lines - (before - after))) << r.out;
  EXPECT_GE(s.gone, (long)repeated) << r.out;
  EXPECT_EQ(s.outside, 0);
  EXPECT_EQ(s.rejected, 0);

  // A tampered line (its factor changed) is rejected and named; the rest of
  // the units still merges, and the status says that something was refused.
  std::vector<std::string> first = split_lines(read_file(units[1] + "/qxfactors.txt"));
  ASSERT_GE(first.size(), 2u);
  uint64_t p = std::stoull(first[1]);
  std::string term = first[1].substr(first[1].find('|') + 2);
  first[1] = std::to_string(p + 2) + " | " + term;
  std::string text;
  for (const std::string &l : first) text += l + "\n";
  write_file(root + "/tampered.txt", text);
  merge[7] = "tampered.txt";  // in place of units[1]'s file
  merge[3] = "tampered.out";
  r = run_quorlex(merge, root);
  EXPECT_EQ(r.status, 1) << describe(r);
  EXPECT_NE(r.err.find("WARNING: Line 2 of factors file `tampered.txt': " + std::to_string(p + 2) +
                       " does not divide " + term + "; not applied."),
            std::string::npos)
      << r.err;
  EXPECT_EQ(read_summary(r.out).rejected, 1) << r.out;
  EXPECT_TRUE(file_exists(root + "/tampered.out"));
}
