// Whole runs of the program against the brute-force reference: every run
// happens in a scratch folder, and the files it leaves (the own format, the
// NewPGen, PRP, pfgw and ABCD files, the factors file, the log) are compared
// line by line with what trial division predicts.
#include <gtest/gtest.h>

#include <cinttypes>
#include <filesystem>
#include <numeric>
#include <random>

#include "reference.h"
#include "simd/simd_mulmod.h"
#include "testutil.h"

// The table these tests build their sieves in (a fresh one where a test
// needs an empty table).
static sieve_table t;

namespace {

struct seq_case {
  uint64_t k;
  int64_t c;
};

std::vector<std::string> sorted_lines(const std::string &text) {
  std::vector<std::string> v = split_lines(text);
  std::sort(v.begin(), v.end());
  return v;
}

// The names of the files in dir that begin with prefix and end with suffix.
std::vector<std::string> files_like(const std::string &dir, const std::string &prefix, const std::string &suffix) {
  std::vector<std::string> out;
  for (const auto &e : std::filesystem::directory_iterator(dir)) {
    std::string n = e.path().filename().string();
    if (n.size() >= prefix.size() + suffix.size() && n.compare(0, prefix.size(), prefix) == 0 &&
        n.compare(n.size() - suffix.size(), suffix.size(), suffix) == 0)
      out.push_back(n);
  }
  std::sort(out.begin(), out.end());
  return out;
}

std::set<std::tuple<uint64_t, int64_t, uint32_t>> read_alg_logs(const std::string &dir) {
  std::set<std::tuple<uint64_t, int64_t, uint32_t>> all;
  for (const std::string &name : files_like(dir, "alg_", ".log")) {
    auto part = ref_parse_alg_log(read_file(dir + "/" + name));
    all.insert(part.begin(), part.end());
  }
  return all;
}

std::string describe(const run_result &r) {
  return "exit " + std::to_string(r.status) + "\n--- stdout\n" + r.out.substr(0, 4000) + "\n--- stderr\n" +
         r.err.substr(0, 4000);
}

std::string join_args(const std::vector<std::string> &args) {
  std::string s;
  for (const std::string &a : args) s += " " + a;
  return s;
}

// Every sequence must keep a term, or the comparison of whole files would
// depend on when the program removes an emptied sequence.
void expect_all_keep_terms(const ref_outcome &ref) {
  for (const ref_seq &q : ref.seqs)
    ASSERT_FALSE(q.n.empty()) << "test design: " << ref_kbc(q.k, ref.base, q.c) << " loses every term";
}

// Compares quorlex.out (or another own-format file) and the factors file of
// a finished run with the reference.
void expect_matches(const std::string &dir, const std::string &own, const ref_outcome &ref, uint64_t bound,
                    bool factors, uint64_t min_report) {
  ASSERT_TRUE(file_exists(dir + "/" + own)) << own << " missing in " << dir;
  EXPECT_EQ(ref_drop_empty_headers(read_file(dir + "/" + own)), ref_own_file(ref, bound)) << "in " << dir;
  if (factors) {
    std::vector<std::string> want = ref_factor_lines(ref, min_report);
    std::vector<std::string> got = sorted_lines(read_file(dir + "/qxfactors.txt"));
    EXPECT_EQ(got.size(), want.size()) << "factor lines in " << dir;
    // show the first difference rather than two long lists
    size_t i = 0;
    while (i < got.size() && i < want.size() && got[i] == want[i]) i++;
    if (i < got.size() || i < want.size())
      ADD_FAILURE() << "factors file differs at sorted line " << i << ": got '" << (i < got.size() ? got[i] : "")
                    << "', expected '" << (i < want.size() ? want[i] : "") << "' in " << dir;
  }
}

// A new sieve from the command line.
struct new_case {
  const char *name;
  uint32_t b;
  std::vector<seq_case> seqs;
  uint32_t n_lo, n_hi;
  uint64_t p_lo, p_hi;
  std::vector<std::string> extra;
};

// Runs the case and compares with the reference, which is computed unless
// the caller passes one for the same candidates and range.
ref_outcome run_new_case(const new_case &t, const ref_outcome *known = nullptr) {
  SCOPED_TRACE(t.name);
  std::string dir = make_scratch_dir(std::string("sieve-") + t.name);
  std::vector<std::string> args = {"-q", "-f", "-m", "0", "-n", std::to_string(t.n_lo), "-N", std::to_string(t.n_hi),
                                   "-p", std::to_string(t.p_lo), "-P", std::to_string(t.p_hi)};
  for (const seq_case &s : t.seqs) args.push_back(seq_arg(s.k, t.b, s.c));
  for (const std::string &e : t.extra) args.push_back(e);
  run_result r = run_quorlex(args, dir);
  EXPECT_EQ(r.status, 0) << "quorlex" << join_args(args) << "\n" << describe(r);
  if (r.status != 0) return {};
  EXPECT_EQ(r.out, "");
  ref_outcome ref;
  if (known) {
    ref = *known;
  } else {
    std::vector<ref_seq> cand;
    for (const seq_case &s : t.seqs) cand.push_back({s.k, s.c, ref_range(t.n_lo, t.n_hi)});
    cand = ref_without(cand, read_alg_logs(dir));
    ref = ref_sieve(t.b, cand, t.p_lo, t.p_hi);
  }
  expect_all_keep_terms(ref);
  expect_matches(dir, "quorlex.out", ref, t.p_hi, true, 0);
  return ref;
}

const std::vector<seq_case> B2_MIX = {{3, 7}, {5, -3}, {7, 5}, {11, -9}, {1, 15}};

// The whole runs against the reference go through each form of the steps
// this processor has, the program told the form by QX_SIMD_FORM.
std::vector<simd_form> machine_forms() {
  std::vector<simd_form> forms;
  for (int f = 0; f < SIMD_FORMS; f++)
    if (simd_form_available((simd_form)f)) forms.push_back((simd_form)f);
  return forms;
}

class WholeRunForm : public ::testing::TestWithParam<simd_form> {
 protected:
  void SetUp() override { setenv("QX_SIMD_FORM", simd_form_name(GetParam()), 1); }
  void TearDown() override { unsetenv("QX_SIMD_FORM"); }
};

}  // namespace

TEST(Reference, AgreesWithDirectDivision) {
  // terms small enough to hold exactly: the reference must agree with plain
  // trial division of the value itself
  std::vector<ref_seq> seqs = {{3, 7, ref_range(1, 40)}, {1, -9, ref_range(1, 40)}, {5, 3, ref_range(1, 30)}};
  ref_outcome r = ref_sieve(2, seqs, 3, 5000);
  std::vector<uint64_t> primes = ref_primes(3, 5000);
  std::vector<ref_seq> sorted = ref_sorted(seqs);
  size_t fi = 0;
  std::map<std::tuple<uint64_t, int64_t, uint32_t>, uint64_t> fac;
  for (const ref_factor &f : r.factors) fac[{f.k, f.c, f.n}] = f.p;
  for (size_t s = 0; s < sorted.size(); s++)
    for (uint32_t n : sorted[s].n) {
      __int128 v = (__int128)sorted[s].k * ((__int128)1 << n) + sorted[s].c;
      uint64_t want = 0;
      for (uint64_t p : primes)
        if (v % (__int128)p == 0 && v != (__int128)p) {
          want = p;
          break;
        }
      auto it = fac.find({sorted[s].k, sorted[s].c, n});
      EXPECT_EQ(it == fac.end() ? 0 : it->second, want) << ref_kbnc(sorted[s].k, 2, n, sorted[s].c);
      fi++;
    }
  EXPECT_EQ(fi, r.eliminated + r.remaining);
  EXPECT_EQ(ref_primes(3, 30), (std::vector<uint64_t>{3, 5, 7, 11, 13, 17, 19, 23, 29}));
  EXPECT_EQ(ref_primes(4294967280, 4294967320), (std::vector<uint64_t>{4294967291, 4294967311}));
}

// Bases, signs of c, k and c of every size and each of the three stages.
TEST_P(WholeRunForm, NewSievesMatchReference) {
  const std::vector<new_case> cases = {
      {"base5", 5, {{1396, -7}, {2, 3}}, 1, 400, 3, 300000, {}},
      {"base2_mixed_signs", 2, B2_MIX, 10, 500, 3, 200000, {}},
      {"base3", 3, {{8, 5}, {4, -7}, {1, 4}, {5, -2}, {10, 7}}, 1, 300, 3, 100000, {}},
      {"base10", 10, {{7, 3}, {3, -7}, {1, 9}, {9, 7}}, 1, 200, 3, 100000, {}},
      {"base12_with_c_minus_1", 12, {{5, 7}, {7, -5}, {1, 11}, {13, -1}}, 1, 200, 3, 100000, {}},
      {"base6_algebraic", 6, {{5, 1}, {8, -1}, {216, 1}, {7, 5}, {1, 5}}, 1, 120, 3, 50000, {}},
      {"k_above_2_32", 2, {{4294967311ULL, 3}, {12345678901234567ULL, -5}}, 1, 300, 3, 100000, {}},
      {"k_above_2_32_base3", 3, {{6000000000ULL, 7}, {2, 1}}, 1, 200, 3, 60000, {}},
      {"small_stage_to_40001", 3, {{40000, 40001}, {39998, -39997}}, 1, 200, 3, 100000, {}},
      {"c_above_2_31", 2, {{3, 3000000001LL}, {1, -2999999999LL}}, 1, 200, 3, 100000, {}},
      {"p_min_inside_32bit", 2, B2_MIX, 1, 400, 1000003, 1200000, {}},
      {"crossing_into_64bit", 2, {{3, 7}, {5, -3}, {1, 15}}, 1, 200, 4294900000ULL, 4295000000ULL, {}},
      {"stage_64bit_only", 2, {{3, 7}, {5, -3}, {1, 15}}, 1, 300, 4294967000ULL, 4295100000ULL, {}},
      {"stage_64bit_big_k_and_c", 2, {{4294967311ULL, 3}, {3, 3000000001LL}}, 1, 300, 4294967000ULL,
       4295050000ULL, {}},
      {"p_max_in_small_stage", 2, B2_MIX, 1, 300, 3, 200, {}},
      {"extreme_k_and_c", 2, {{18446744073709551615ULL, 7}, {1, -9223372036854775807LL}, {3, 9223372036854775807LL}},
       1, 200, 3, 100000, {}},
      {"extreme_k_and_c_64bit", 2, {{18446744073709551615ULL, 7}, {1, -9223372036854775807LL}}, 1, 200,
       4294967000ULL, 4295050000ULL, {}},
      {"n_from_0", 3, {{8, 5}, {4, -7}, {1, 4}}, 0, 200, 3, 30000, {}},
      {"stage_64bit_k_above_2_53", 2, {{12345678901234567ULL, -5}, {9007199254740993ULL, 7}}, 1, 200,
       4294967000ULL, 4295050000ULL, {}},
      {"near_2_51", 2, {{3, 7}, {5, -3}, {4294967311ULL, 3}}, 1, 200, 2251799813600000ULL, 2251799813685119ULL, {}},
      // only p = 257, in the small stage (L = 1005), with no short cycle: the
      // first subsequence found has no second solution in the window while
      // the others do (n = 262, 268, 276), so no period can be taken from it
      {"small_kernel_second_solutions", 3, {{281, 2}, {563, 2}, {727, 2}, {1005, 2}}, 1, 280, 257, 257, {}},
  };
  for (const new_case &t : cases) run_new_case(t);
}

// The same workload under every way of choosing Q, sizing the steps and
// filtering: the survivors must not depend on any of them.
TEST(WholeRun, OptionsDoNotChangeTheResult) {
  const std::vector<std::vector<std::string>> variants = {
      {},           {"-F", "6"},  {"-F", "1"},   {"-F", "48"},  {"-L", "720"}, {"-L", "1"},
      {"-B", "0.25"}, {"-B", "3"}, {"-H", "0.1"}, {"-H", "5"}, {"-y"},        {"-F", "6", "-y"},
      {"-F", "12", "-B", "0.5", "-H", "2"},
  };
  const std::vector<seq_case> seqs = {{3, 7}, {5, -3}, {9, 1}, {1, 9}, {25, -9}};
  ref_outcome ref;  // the same candidates every time: computed by the first run
  for (const auto &v : variants) {
    std::string name = "opts" + join_args(v);
    for (char &ch : name)
      if (ch == ' ' || ch == '.') ch = '_';
    ref_outcome got = run_new_case({name.c_str(), 2, seqs, 1, 1000, 3, 150000, v}, ref.base ? &ref : nullptr);
    if (!ref.base) ref = got;
  }
}

// Sieve files as input: the exponent lists give Q at once, c = +-1 sequences
// are not examined for algebraic factors, and exponent patterns such as
// "even n only" bring the residue filters into play.
TEST_P(WholeRunForm, SieveFilesMatchReference) {
  struct file_case {
    const char *name;
    uint32_t b;
    std::vector<ref_seq> seqs;
    uint64_t p_file, p_hi;
    std::vector<std::string> extra;
  };
  std::mt19937 rng(20240611);
  auto random_subset = [&](uint32_t lo, uint32_t hi, unsigned keep_percent) {
    std::vector<uint32_t> v;
    for (uint32_t n = lo; n <= hi; n++)
      if (rng() % 100 < keep_percent) v.push_back(n);
    return v;
  };
  auto stride = [](uint32_t lo, uint32_t hi, uint32_t step) {
    std::vector<uint32_t> v;
    for (uint32_t n = lo; n <= hi; n += step) v.push_back(n);
    return v;
  };
  const std::vector<file_case> cases = {
      {"random_base2", 2, {{3, 1, random_subset(1, 2000, 40)}, {5, -1, random_subset(1, 2000, 30)},
                           {7, 3, random_subset(100, 1500, 50)}}, 1000, 300000, {}},
      {"even_only_power_filter", 2, {{1, 9, stride(2, 1200, 2)}, {9, 1, stride(2, 1200, 2)}}, 3, 200000, {}},
      {"multiple_of_4_plus_1", 2, {{1, 1, stride(4, 2000, 4)}}, 3, 300000, {}},
      {"odd_only_qr_filter", 2, {{3, -1, stride(1, 1999, 2)}, {5, 3, stride(1, 1999, 2)}}, 3, 200000, {}},
      {"mixed_filters", 3, {{2, 1, stride(2, 800, 2)}, {4, -1, stride(1, 799, 2)}, {10, 7, random_subset(1, 800, 50)}},
       3, 150000, {}},
      {"base5_random", 5, {{1396, -1, random_subset(1, 3000, 20)}, {2, 1, random_subset(1, 3000, 20)}}, 300, 200000,
       {}},
      {"forced_Q6_from_file", 2, {{3, 1, random_subset(1, 1500, 60)}, {9, -7, random_subset(1, 1500, 60)}}, 3,
       150000, {"-F", "6"}},
      {"from_file_64bit", 2, {{3, 1, random_subset(1, 2000, 30)}, {1, 9, stride(2, 2000, 2)},
                              {4294967311ULL, -1, random_subset(1, 2000, 30)}}, 4294967000ULL, 4295100000ULL, {}},
      {"from_file_64bit_no_filter", 2, {{1, 9, stride(2, 2000, 2)}, {5, -1, random_subset(1, 2000, 30)}},
       4294967000ULL, 4295060000ULL, {"-y"}},
  };
  for (const file_case &t : cases) {
    SCOPED_TRACE(t.name);
    std::string dir = make_scratch_dir(std::string("file-") + t.name);
    ref_outcome input;
    input.base = t.b;
    input.seqs = ref_sorted(t.seqs);
    write_file(dir + "/in.txt", ref_own_file(input, t.p_file));
    std::vector<std::string> args = {"-q", "-f", "-m", "0", "-P", std::to_string(t.p_hi), "in.txt"};
    for (const std::string &e : t.extra) args.push_back(e);
    run_result r = run_quorlex(args, dir);
    ASSERT_EQ(r.status, 0) << "quorlex" << join_args(args) << "\n" << describe(r);
    ref_outcome ref = ref_sieve(t.b, t.seqs, t.p_file, t.p_hi);
    expect_all_keep_terms(ref);
    expect_matches(dir, "quorlex.out", ref, t.p_hi, true, 0);
  }
}

// The NewPGen, PRP, pfgw and ABCD files of one run, each compared with the
// exact text of its format; no own-format file is written by default then.
TEST(WholeRun, OtherFormatsHaveTheirExactText) {
  const uint32_t b = 10;
  const std::vector<seq_case> seqs = {{1, 7}, {1, -7}, {3, 1}, {3, -1}, {7, 1}, {1, 3}};
  const uint64_t P = 50000;
  std::string dir = make_scratch_dir("formats");
  std::vector<std::string> args = {"-q", "-g", "-G", "-w", "-a", "-n", "1", "-N", "150", "-P", std::to_string(P)};
  for (const seq_case &s : seqs) args.push_back(seq_arg(s.k, b, s.c));
  run_result r = run_quorlex(args, dir);
  ASSERT_EQ(r.status, 0) << describe(r);
  std::vector<ref_seq> cand;
  for (const seq_case &s : seqs) cand.push_back({s.k, s.c, ref_range(1, 150)});
  ref_outcome ref = ref_sieve(b, ref_without(cand, read_alg_logs(dir)), 3, P);
  expect_all_keep_terms(ref);
  EXPECT_FALSE(file_exists(dir + "/quorlex.out"));
  for (auto &[name, text] : ref_newpgen_files(ref, P)) EXPECT_EQ(read_file(dir + "/" + name), text) << name;
  for (auto &[name, text] : ref_prp_files(ref, P)) EXPECT_EQ(read_file(dir + "/" + name), text) << name;
  EXPECT_EQ(files_like(dir, "", ".npg").size(), ref_newpgen_files(ref, P).size());
  EXPECT_EQ(files_like(dir, "", ".prp").size(), ref_prp_files(ref, P).size());
  EXPECT_EQ(read_file(dir + "/qx_10.pfgw"), ref_pfgw_file(ref, P));
  EXPECT_EQ(read_file(dir + "/qx_10.abcd"), ref_abcd_file(ref, P));
  EXPECT_FALSE(file_exists(dir + "/qxfactors.txt"));

  // -o together with -w: both files
  std::string dir2 = make_scratch_dir("formats-o");
  std::vector<std::string> args2 = {"-q", "-w", "-o", "sieve.txt", "-n", "1", "-N", "150", "-P", std::to_string(P)};
  for (const seq_case &s : seqs) args2.push_back(seq_arg(s.k, b, s.c));
  r = run_quorlex(args2, dir2);
  ASSERT_EQ(r.status, 0) << describe(r);
  EXPECT_EQ(read_file(dir2 + "/qx_10.pfgw"), ref_pfgw_file(ref, P));
  expect_matches(dir2, "sieve.txt", ref, P, false, 0);
  EXPECT_FALSE(file_exists(dir2 + "/quorlex.out"));
}

// The factors file names every eliminated term once with its smallest prime
// of the range; the default minimum leaves out the factors below 100000; a
// second run that continues the sieve appends to it.
TEST(WholeRun, FactorsFileAppendsAcrossRuns) {
  const uint32_t b = 2;
  std::string dir = make_scratch_dir("factors");
  std::vector<std::string> args = {"-q", "-f", "-n", "1", "-N", "600", "-P", "400000"};
  for (const seq_case &s : B2_MIX) args.push_back(seq_arg(s.k, b, s.c));
  run_result r = run_quorlex(args, dir);
  ASSERT_EQ(r.status, 0) << describe(r);
  std::vector<ref_seq> cand;
  for (const seq_case &s : B2_MIX) cand.push_back({s.k, s.c, ref_range(1, 600)});
  ref_outcome ref1 = ref_sieve(b, cand, 3, 400000);
  expect_all_keep_terms(ref1);
  expect_matches(dir, "quorlex.out", ref1, 400000, true, 100000);
  std::string first = read_file(dir + "/qxfactors.txt");

  // continue from the own file to 1000000 with every factor reported
  r = run_quorlex({"-q", "-f", "-m", "0", "-P", "1000000", "-o", "next.out", "quorlex.out"}, dir);
  ASSERT_EQ(r.status, 0) << describe(r);
  ref_outcome ref2 = ref_sieve(b, ref1.seqs, 400000, 1000000);
  expect_matches(dir, "next.out", ref2, 1000000, false, 0);
  std::string both = read_file(dir + "/qxfactors.txt");
  ASSERT_GE(both.size(), first.size());
  EXPECT_EQ(both.substr(0, first.size()), first) << "the second run must only append";
  EXPECT_EQ(sorted_lines(both.substr(first.size())), ref_factor_lines(ref2, 0));
}

// What a default-verbosity run prints: factors of at least 100000 as they
// are found, terms equal to a prime, the summary and the log lines.
TEST(WholeRun, StandardOutputAndLog) {
  const uint32_t b = 2;
  std::string dir = make_scratch_dir("stdout");
  run_result r = run_quorlex({"-n", "1", "-N", "300", "-P", "300000", "3*2^n+1", "5*2^n-3"}, dir);
  ASSERT_EQ(r.status, 0) << describe(r);
  std::vector<ref_seq> cand = {{3, 1, ref_range(1, 300)}, {5, -3, ref_range(1, 300)}};
  ref_outcome ref = ref_sieve(b, ref_without(cand, read_alg_logs(dir)), 3, 300000);
  expect_all_keep_terms(ref);
  expect_matches(dir, "quorlex.out", ref, 300000, false, 0);
  std::vector<std::string> lines = split_lines(r.out);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines[0], "quorlex 1.1.0 -- A sieve for integer sequences in n of the form k*b^n+c.");
  std::vector<std::string> factor_lines, prime_lines;
  for (const std::string &l : lines) {
    if (l.find(" | ") != std::string::npos) factor_lines.push_back(l);
    if (l.size() > 10 && l.substr(l.size() - 10) == " is prime.") prime_lines.push_back(l.substr(0, l.size() - 10));
  }
  std::sort(factor_lines.begin(), factor_lines.end());
  EXPECT_EQ(factor_lines, ref_factor_lines(ref, 100000));
  std::vector<std::string> want_primes = ref.prime_terms;
  std::sort(want_primes.begin(), want_primes.end());
  std::sort(prime_lines.begin(), prime_lines.end());
  EXPECT_EQ(prime_lines, want_primes);
  // 3*2^1+1 = 7, 3*2^2+1 = 13, ... stay in the sieve
  EXPECT_NE(std::find(want_primes.begin(), want_primes.end(), "3*2^1+1"), want_primes.end());
  char summary[200];
  snprintf(summary, sizeof summary, "Sieving 3 <= p <= 300000 eliminated %u term%s, %u remain%s.", ref.eliminated,
           ref.eliminated == 1 ? "" : "s", ref.remaining, ref.remaining == 1 ? "s" : "");
  EXPECT_NE(std::find(lines.begin(), lines.end(), summary), lines.end()) << summary << "\n" << r.out;
  char wrote[200];
  snprintf(wrote, sizeof wrote, "Wrote %u terms for 2 sequences to quorlex format file `quorlex.out'.",
           ref.remaining);
  EXPECT_NE(std::find(lines.begin(), lines.end(), wrote), lines.end()) << wrote << "\n" << r.out;
  EXPECT_NE(r.out.find("quorlex started: 1 <= n <= 300, 3 <= p <= 300000\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("quorlex stopped: at p=300000 because --pmax was reached.\n"), std::string::npos) << r.out;
  std::string log = read_file(dir + "/quorlex.log");
  std::vector<std::string> log_lines = split_lines(log);
  ASSERT_EQ(log_lines.size(), 2u) << log;
  auto ends_with = [](const std::string &s, const std::string &e) {
    return s.size() >= e.size() && s.compare(s.size() - e.size(), e.size(), e) == 0;
  };
  EXPECT_TRUE(ends_with(log_lines[0], " quorlex started: 1 <= n <= 300, 3 <= p <= 300000")) << log;
  EXPECT_TRUE(ends_with(log_lines[1], " quorlex stopped: at p=300000 because --pmax was reached.")) << log;
}

// -v shows the stage boundaries and the sizes of the search.
TEST(WholeRun, VerboseNamesStagesAndSizes) {
  std::string dir = make_scratch_dir("verbose");
  run_result r = run_quorlex({"-v", "-n", "1", "-N", "300", "-p", "4294900000", "-P", "4295000000", "3*2^n+7"}, dir);
  ASSERT_EQ(r.status, 0) << describe(r);
  EXPECT_EQ(r.out.find("Beginning small sieve"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("Beginning 32 bit sieve at p=4294900000.\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("Beginning 64 bit sieve at p=4294967292.\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("Sieve range is "), std::string::npos) << r.out;
  EXPECT_NE(r.out.find(" baby steps, "), std::string::npos) << r.out;

  std::string dir2 = make_scratch_dir("verbose2");
  r = run_quorlex({"-v", "-n", "1", "-N", "300", "-P", "10000", "3*2^n+7", "5*2^n-3"}, dir2);
  ASSERT_EQ(r.status, 0) << describe(r);
  EXPECT_NE(r.out.find("Beginning small sieve at p=3.\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("Beginning 32 bit sieve at p=258.\n"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("Beginning 64 bit sieve"), std::string::npos) << r.out;
}

// A new sieve started above the small primes is split before its first
// prime; its factors file lists the factors of each prime in the order of
// the unsplit sieve (-F 1), both orders of that sieve included (the order
// of 2 below and above its baby steps), also when threads sieve.
TEST(WholeRun, SplitNewSieveKeepsTheFactorsOrder) {
  std::vector<std::string> args = {"-q", "-f", "-m", "0", "-n", "1000", "-N", "10000", "-p", "1300", "-P", "20000"};
  for (uint64_t k = 1201; k <= 1271; k += 2) args.push_back(seq_arg(k, 2, 1));
  for (uint64_t k : {3, 5, 7, 9, 11}) args.push_back(seq_arg(k, 2, -1));
  std::string dir1 = make_scratch_dir("split-order-1"), dir2 = make_scratch_dir("split-order-2");
  std::vector<std::string> unsplit = args;
  unsplit.insert(unsplit.end(), {"-F", "1", "-t", "1"});
  run_result r = run_quorlex(unsplit, dir1);
  ASSERT_EQ(r.status, 0) << describe(r);
  std::string want = read_file(dir1 + "/qxfactors.txt");
  ASSERT_GT(split_lines(want).size(), 1000u);
  for (const char *threads : {"1", "3"}) {
    std::vector<std::string> split = args;
    split.insert(split.end(), {"-v", "-t", threads});
    std::string dir = make_scratch_dir(std::string("split-order-t") + threads);
    r = run_quorlex(split, dir);
    ASSERT_EQ(r.status, 0) << describe(r);
    EXPECT_NE(r.out.find("Split 41 base 2 sequences into "), std::string::npos) << r.out;
    EXPECT_EQ(read_file(dir + "/qxfactors.txt"), want) << threads << " threads";
    EXPECT_EQ(read_file(dir + "/quorlex.out"), read_file(dir1 + "/quorlex.out"));
  }
}

// New sieves above the small primes that the residue filters make worth
// splitting: the split run writes the sieve and factors files of the
// unsplit one (-F 1).
TEST(WholeRun, FilteredSplitOfNewSieveWritesTheUnsplitFiles) {
  const std::vector<std::pair<std::string, std::vector<std::string>>> cases = {
      {"qx_2.pfgw",
       {"-n", "1", "-N", "20000", "-p", "2000", "-P", "300000", "1095*2^n-1", "1203*2^n-1", "1389*2^n+1",
        "1455*2^n-1", "1501*2^n+1"}},
      {"qx_4.pfgw", {"-n", "1", "-N", "20000", "-p", "1000", "-P", "300000", "3*4^n+1"}},
      {"qx_5.pfgw", {"-n", "1", "-N", "30000", "-p", "2000", "-P", "300000", "1396*5^n-1", "2*5^n+1"}},
  };
  for (const auto &[pfgw_name, c] : cases) {
    std::vector<std::string> args = {"-q", "-f", "-w", "-m", "0", "-t", "1"};
    args.insert(args.end(), c.begin(), c.end());
    std::string dir1 = make_scratch_dir("filtered-split-1"), dir2 = make_scratch_dir("filtered-split-q");
    std::vector<std::string> unsplit = args;
    unsplit.insert(unsplit.end(), {"-F", "1"});
    run_result r = run_quorlex(unsplit, dir1);
    ASSERT_EQ(r.status, 0) << describe(r);
    std::vector<std::string> split = args;
    split.push_back("-v");
    r = run_quorlex(split, dir2);
    ASSERT_EQ(r.status, 0) << describe(r);
    EXPECT_NE(r.out.find("Split "), std::string::npos) << r.out;
    std::string factors = read_file(dir1 + "/qxfactors.txt");
    EXPECT_GT(split_lines(factors).size(), 100u) << c.back();
    EXPECT_EQ(read_file(dir2 + "/qxfactors.txt"), factors) << c.back();
    EXPECT_EQ(read_file(dir2 + "/quorlex.out"), read_file(dir1 + "/quorlex.out")) << c.back();
    std::string pfgw = "/" + pfgw_name;
    ASSERT_TRUE(file_exists(dir1 + pfgw)) << pfgw;
    EXPECT_EQ(read_file(dir2 + pfgw), read_file(dir1 + pfgw)) << c.back();
  }
}

// -v names the form of the steps once: the best one, or the one asked for;
// an unknown name, or a form the processor lacks, stops the run before it
// writes anything.
TEST(WholeRun, FormOfTheStepsNamedAndChecked) {
  // the form the processor picks, whatever the caller forced (and back after)
  const char *forced = getenv("QX_SIMD_FORM");
  const std::string caller = forced ? forced : "";
  unsetenv("QX_SIMD_FORM");
  std::string dir = make_scratch_dir("form");
  run_result r = run_quorlex({"-v", "-n", "1", "-N", "300", "-p", "1000", "-P", "5000", "3*2^n+7"}, dir);
  ASSERT_EQ(r.status, 0) << describe(r);
  std::string line = std::string("Using the ") + simd_form_name(simd_best_form()) + " form of baby and giant steps.\n";
  size_t at = r.out.find(line);
  EXPECT_NE(at, std::string::npos) << r.out;
  EXPECT_EQ(r.out.find(line, at + 1), std::string::npos) << r.out;
  std::vector<std::string> bad = {"bogus"};
  for (int f = 0; f < SIMD_FORMS; f++)
    if (!simd_form_available((simd_form)f)) bad.push_back(simd_form_name((simd_form)f));
  for (const std::string &name : bad) {
    setenv("QX_SIMD_FORM", name.c_str(), 1);
    std::string dir2 = make_scratch_dir("form-" + name);
    r = run_quorlex({"-n", "1", "-N", "300", "-p", "1000", "-P", "5000", "3*2^n+7"}, dir2);
    unsetenv("QX_SIMD_FORM");
    EXPECT_NE(r.status, 0) << name << "\n" << describe(r);
    EXPECT_NE(r.err.find("QX_SIMD_FORM=" + name + ": "), std::string::npos) << describe(r);
    EXPECT_FALSE(file_exists(dir2 + "/quorlex.out")) << name;
  }
  setenv("QX_SIMD_FORM", "scalar", 1);
  r = run_quorlex({"-v", "-n", "1", "-N", "300", "-p", "1000", "-P", "5000", "3*2^n+7"}, make_scratch_dir("form-scalar"));
  unsetenv("QX_SIMD_FORM");
  if (forced) setenv("QX_SIMD_FORM", caller.c_str(), 1);
  EXPECT_NE(r.out.find("Using the scalar form of baby and giant steps.\n"), std::string::npos) << r.out;
}

// A sieve whose terms all have small factors ends early: the log names the
// removed sequences and the reason, and the save holds the bound only.
TEST(WholeRun, AllSequencesEliminated) {
  const uint32_t b = 2;
  // terms of 3*2^n+7 and 5*2^n-3 whose smallest factor is below 1000
  std::vector<ref_seq> cand = {{3, 7, ref_range(1, 200)}, {5, -3, ref_range(1, 200)}};
  ref_outcome all = ref_sieve(b, cand, 3, 1000);
  // per sequence the three terms with the smallest factors and the three
  // with the largest ones, so that each sequence dies in the 32-bit stage
  std::vector<ref_seq> doomed;
  uint64_t last_factor = 0;
  for (const ref_seq &q : cand) {
    std::vector<std::pair<uint64_t, uint32_t>> f;
    for (const ref_factor &x : all.factors)
      if (x.k == q.k && x.c == q.c) f.push_back({x.p, x.n});
    std::sort(f.begin(), f.end());
    ASSERT_GE(f.size(), 6u);
    ASSERT_GT(f.back().first, 257u) << "test design: the last factor must lie above the small stage";
    ref_seq d{q.k, q.c, {}};
    for (size_t i = 0; i < 3; i++) d.n.push_back(f[i].second), d.n.push_back(f[f.size() - 1 - i].second);
    std::sort(d.n.begin(), d.n.end());
    doomed.push_back(d);
    last_factor = std::max(last_factor, f.back().first);
  }
  std::string dir = make_scratch_dir("all-gone");
  ref_outcome input;
  input.base = b;
  input.seqs = ref_sorted(doomed);
  write_file(dir + "/in.txt", ref_own_file(input, 3));
  run_result r = run_quorlex({"-q", "-P", "100000", "in.txt"}, dir);
  ASSERT_EQ(r.status, 0) << describe(r);
  std::string out = read_file(dir + "/quorlex.out");
  uint64_t bound = 0;
  ASSERT_EQ(sscanf(out.c_str(), "pmin=%" SCNu64, &bound), 1) << out;
  EXPECT_EQ(out, "pmin=" + std::to_string(bound) + "\n");
  EXPECT_GT(bound, last_factor);
  EXPECT_LE(bound, 100000u);
  EXPECT_EQ(ref_primes(bound, bound).size(), 1u) << bound << " is the next prime to sieve";
  std::string log = read_file(dir + "/quorlex.log");
  EXPECT_NE(log.find("removed candidate sequence 3*2^n+7 from the sieve"), std::string::npos) << log;
  EXPECT_NE(log.find("removed candidate sequence 5*2^n-3 from the sieve"), std::string::npos) << log;
  EXPECT_NE(log.find("quorlex stopped: at p=" + std::to_string(bound) +
                     " because all candidate sequences were eliminated."),
            std::string::npos)
      << log;
}

// 3606*2^5+1 = 257*449 falls to the last prime of the small stage and
// 3606*2^6+1 to 5: that sequence leaves before the re-split, which then
// counts and writes only the live one.
TEST(WholeRun, SequenceEmptiedByTheSmallStageLeavesBeforeTheSplit) {
  std::string dir = make_scratch_dir("small-stage-empty");
  run_result r = run_quorlex({"-Z", "-F", "2", "-n", "5", "-N", "6", "-P", "1000", "3606*2^n+1", "3*2^n+1",
                              "1*2^n+100001"},
                             dir);
  ASSERT_EQ(r.status, 0) << describe(r);
  EXPECT_NE(r.out.find("removed candidate sequence 3606*2^n+1 from the sieve\n"
                       "Split 1 base 2 sequence into 2 base 2^2 subsequences.\n"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("Wrote 2 terms for 1 sequence to quorlex format file `quorlex.out'."), std::string::npos)
      << r.out;
  EXPECT_EQ(read_file(dir + "/quorlex.out"), "pmin=1000\n3*2^n+1\n5\n6\n");
}

namespace {

bool valid_seq(uint32_t b, uint64_t k, int64_t c) {
  uint64_t ac = ref_abs(c);
  return k > 0 && ac > 0 && std::gcd((uint64_t)b, ac) == 1 && std::gcd(k, ac) == 1 && !(b % 2 && k % 2 && ac % 2);
}

// A sequence k*b^n+c with q dividing its term at some n in [n_lo, n_hi]
// (the first n from n0 on for which the planted c makes a valid sequence).
seq_case plant(uint32_t b, uint64_t k, uint32_t n0, uint32_t n_lo, uint32_t n_hi, uint64_t q, bool positive) {
  for (uint32_t i = 0; i <= n_hi - n_lo; i++) {
    uint32_t n = n_lo + (n0 - n_lo + i) % (n_hi - n_lo + 1);
    int64_t c = ref_plant_c(k, b, n, q, positive);
    // a term equal to q itself would stay in the sieve as a prime
    if (valid_seq(b, k, c) && ref_small_value(k, b, n, c) != q) return {k, c};
  }
  return {k, positive ? 1 : -1};
}

// The largest prime factor of k*b^n+c when the value fits in 64 bits and
// that factor lies in [lo, hi]; 0 otherwise.
uint64_t factor_between(uint64_t k, uint32_t b, uint32_t n, int64_t c, uint64_t lo, uint64_t hi) {
  uint64_t v = ref_small_value(k, b, n, c);
  if (v == 0) return 0;
  for (uint64_t q : ref_primes(3, 1 << 16))
    while (v % q == 0 && v > q) v /= q;
  while (v % 2 == 0) v /= 2;
  return v >= lo && v <= hi && exact_is_prime64(v) ? v : 0;
}

}  // namespace

// Above 2^32 a random term almost never has a factor in a short range, so
// factors are planted: c is chosen for primes of the range, and for the
// unreduced (small k and c) 64-bit set-up the range is put around a prime
// factor found in a term. Every stage-64 kernel path then has work to do.
TEST_P(WholeRunForm, Stage64WithPlantedFactors) {
  std::mt19937 rng(515151);
  struct plan {
    std::string name;
    uint32_t b;
    std::vector<seq_case> seqs;
    uint32_t n_lo, n_hi;
    uint64_t p_lo, p_hi;
    std::vector<std::string> extra;
  };
  std::vector<plan> plans;
  auto planted = [&](const std::string &name, uint32_t b, uint32_t n_lo, uint32_t n_hi, uint64_t p_lo, uint64_t p_hi,
                     std::vector<uint64_t> ks, std::vector<seq_case> more, std::vector<std::string> extra) {
    std::vector<uint64_t> primes = ref_primes(p_lo, p_hi);
    plan P{name, b, more, n_lo, n_hi, p_lo, p_hi, extra};
    for (size_t i = 0; i < ks.size(); i++) {
      uint64_t q = primes[(i * 7919 + rng()) % primes.size()];
      if (i == 0) q = primes.back();  // the last prime of the range as well
      seq_case s = plant(b, ks[i], n_lo + rng() % (n_hi - n_lo + 1), n_lo, n_hi, q, i % 2 == 0);
      bool dup = false;
      for (const seq_case &t : P.seqs) dup |= t.k == s.k && t.c == s.c;
      if (!dup) P.seqs.push_back(s);
    }
    plans.push_back(P);
  };
  const std::vector<uint64_t> ks = {3, 5, 4294967311ULL, 12345678901234567ULL, 7, 1, 9, 2};
  planted("64bit_only", 2, 1, 300, 4294967000ULL, 4295100000ULL, ks, {}, {});
  planted("crossing_2_32", 2, 1, 300, 4294900000ULL, 4295000000ULL, ks, {}, {});
  planted("crossing_2_32_base10", 10, 1, 200, 4294950000ULL, 4294990000ULL, ks, {}, {"-F", "4"});
  planted("near_2_51", 2, 1, 200, 2251799813600000ULL, 2251799813685119ULL, {3, 5, 4294967311ULL, 7}, {}, {});
  planted("base3_deep", 3, 1, 300, 1000000000000ULL, 1000000040000ULL, {2, 4, 10, 4294967312ULL}, {}, {"-y"});
  // small k and c: put the range around a factor of 3*2^n+7 above 2^32
  for (uint32_t n = 33; n < 62; n++) {
    uint64_t q = factor_between(3, 2, n, 7, 4294967296ULL, 1ULL << 50);
    if (!q) continue;
    planted("small_k_and_c", 2, 1, 300, q - 20000, q + 20000, {5, 4294967311ULL, 11}, {{3, 7}}, {});
    ASSERT_GE(q, 4294967296ULL);
    break;
  }
  ASSERT_EQ(plans.back().name, "small_k_and_c") << "no factor of 3*2^n+7 found above 2^32";
  // 2 has order 59 modulo this prime (a factor of 2^59-1): with enough baby
  // steps the 64-bit kernels take the short-cycle path, with few of them the
  // giant steps
  const uint64_t q59 = 3203431780337ULL;
  ASSERT_TRUE(exact_is_prime64(q59));
  ASSERT_EQ(exact_powmod(2, 59, q59), 1u);
  for (const char *bf : {"1", "0.02"}) {
    plan P{std::string("order_59_B") + bf, 2, {}, 1, 3000, q59 - 3000, q59 + 3000, {"-B", bf}};
    P.seqs.push_back(plant(2, 3, 100, 1, 3000, q59, true));
    P.seqs.push_back(plant(2, 5, 2000, 1, 3000, q59, false));
    plans.push_back(P);
  }
  for (const plan &t : plans) {
    SCOPED_TRACE(t.name);
    new_case c{t.name.c_str(), t.b, t.seqs, t.n_lo, t.n_hi, t.p_lo, t.p_hi, t.extra};
    ref_outcome ref = run_new_case(c);
    EXPECT_GE(ref.eliminated, t.seqs.size() - 1) << "test design: planted factors missing";
  }
}

// A sequence k*b^n+c whose term at some n from n0 on is divisible by q, with
// c given and k = -c * b^-n mod q: for q near 2^64 a planted c would not fit.
seq_case plant_k(uint32_t b, int64_t c, uint32_t n0, uint32_t n_lo, uint32_t n_hi, uint64_t q) {
  uint64_t negc = c > 0 ? q - (uint64_t)c : (uint64_t)-c;
  for (uint32_t i = 0; i <= n_hi - n_lo; i++) {
    uint32_t n = n_lo + (n0 - n_lo + i) % (n_hi - n_lo + 1);
    uint64_t bn = exact_powmod(b, n, q);
    uint64_t k = exact_mulmod(negc, exact_powmod(bn, q - 2, q), q);
    if (valid_seq(b, k, c) && ref_small_value(k, b, n, c) != q) return {k, c};
  }
  return {1, c};
}

// The Montgomery stage against the reference: ranges across 2^51, near 2^62
// and 2^63 and up to 2^64 - 1 (and across the AVX-512 lanes' change of
// product at 1.21875*2^51), each with planted factors (k for large primes,
// c below 2^62), once from the command line and once with one parity of
// exponents from a file (Q > 1, residue filters); a sieve file with pmin
// above 2^51 is continued. Under every form of the steps: with exponents up
// to 20000 near 2^62 and 2^64 the search takes the vector baby steps and the
// giant steps by rows of targets and in lanes.
TEST_P(WholeRunForm, MontgomeryStageWithPlantedFactors) {
  std::mt19937 rng(626262);
  const uint64_t two51 = 1ULL << 51, two62 = 1ULL << 62, two63 = 1ULL << 63;
  const uint64_t reach = 39ULL << 46;  // IFMA52_REACH: the AVX-512 lanes' 52-bit products end there
  struct range_case {
    const char *name;
    uint32_t b;
    uint64_t lo, hi;
    uint32_t n_hi;
  } ranges[] = {
      {"across_2_51", 2, two51 - 15000, two51 + 15000, 300},
      {"near_2_62", 2, two62 - 100, two62 + 20000, 300},
      {"near_2_63_base10", 10, two63 + 5000, two63 + 25000, 300},
      {"top", 2, 18446744073709551615ULL - 20000, 18446744073709551615ULL, 300},
      {"across_ifma52_reach_long_n", 2, reach - 1500, reach + 1500, 20000},
      {"near_2_62_long_n", 2, two62 - 1500, two62 + 1500, 20000},
      {"top_long_n", 2, 18446744073709551615ULL - 3000, 18446744073709551615ULL, 20000},
  };
  for (const range_case &t : ranges) {
    SCOPED_TRACE(t.name);
    std::vector<uint64_t> primes = ref_primes(t.lo, t.hi);
    ASSERT_FALSE(primes.empty());
    std::vector<seq_case> seqs = {{3, -1}};  // small k and c: the smallkc set-up
    for (int i = 0; i < 5; i++) {
      uint64_t q = i == 0 ? primes.back() : i == 1 ? primes.front() : primes[rng() % primes.size()];
      int64_t c = 1 + 2 * (rng() % 500);
      if (c % 5 == 0) c += 2;
      if (i % 2 == 0) c = -c;
      uint32_t n0 = 1 + rng() % t.n_hi;
      seq_case s = q < two62 && i >= 3 ? plant(t.b, 1 + rng() % 1000, n0, 1, t.n_hi, q, i % 2 == 0)
                                       : plant_k(t.b, c, n0, 1, t.n_hi, q);
      bool dup = false;
      for (const seq_case &u : seqs) dup |= u.k == s.k && u.c == s.c;
      if (!dup) seqs.push_back(s);
    }
    new_case c{t.name, t.b, seqs, 1, t.n_hi, t.lo, t.hi, {}};
    ref_outcome ref = run_new_case(c);
    EXPECT_GE(ref.eliminated, seqs.size() - 2) << "test design: planted factors missing";

    // Even exponents only, from a file: filters on.
    std::vector<ref_seq> even;
    for (const seq_case &s : seqs) {
      std::vector<uint32_t> n;
      for (uint32_t x = 2; x <= t.n_hi; x += 2) n.push_back(x);
      even.push_back({s.k, s.c, n});
    }
    for (int i = 0; i < 3; i++) {  // factors at even n
      uint64_t q = primes[rng() % primes.size()];
      seq_case s = plant_k(t.b, i % 2 ? 7 : -7, 2 * (1 + rng() % (t.n_hi / 2)), 2, t.n_hi, q);
      std::vector<uint32_t> n;
      for (uint32_t x = 2; x <= t.n_hi; x += 2) n.push_back(x);
      even.push_back({s.k, s.c, n});
    }
    std::string dir = make_scratch_dir(std::string("mont-file-") + t.name);
    ref_outcome input;
    input.base = t.b;
    input.seqs = ref_sorted(even);
    write_file(dir + "/in.txt", ref_own_file(input, t.lo));
    uint64_t mid = t.lo + (t.hi - t.lo) / 2;
    // Two legs: the second continues the first's file, whose pmin is mid.
    run_result r = run_quorlex({"-q", "-f", "-m", "0", "-P", std::to_string(mid), "-o", "mid.txt", "in.txt"}, dir);
    ASSERT_EQ(r.status, 0) << describe(r);
    r = run_quorlex({"-q", "-f", "-m", "0", "-P", std::to_string(t.hi), "mid.txt"}, dir);
    ASSERT_EQ(r.status, 0) << describe(r);
    ref_outcome fref = ref_sieve(t.b, even, t.lo, t.hi);
    EXPECT_GE(fref.eliminated, 2u) << "test design: planted factors missing";
    expect_all_keep_terms(fref);
    ASSERT_TRUE(file_exists(dir + "/quorlex.out"));
    EXPECT_EQ(ref_drop_empty_headers(read_file(dir + "/quorlex.out")), ref_own_file(fref, t.hi));
  }
}

// A 64-bit sieve read from a file: exponents with one parity give Q > 1 and
// residue filters; c is planted so that filtered primes divide terms.
TEST_P(WholeRunForm, Stage64FromFileWithFilters) {
  std::mt19937 rng(4242);
  const uint64_t lo = 4294967296ULL + 1000000, hi = lo + 60000;
  std::vector<uint64_t> primes = ref_primes(lo, hi);
  std::vector<ref_seq> seqs;
  auto add = [&](uint64_t k, uint32_t first, uint32_t step, bool positive) {
    std::vector<uint32_t> n;
    for (uint32_t x = first; x <= 3000; x += step) n.push_back(x);
    uint32_t n0 = n[rng() % n.size()];
    int64_t c = ref_plant_c(k, 2, n0, primes[rng() % primes.size()], positive);
    if (!valid_seq(2, k, c)) return;
    seqs.push_back({k, c, n});
  };
  for (int i = 0; i < 12 && seqs.size() < 6; i++) {
    add(1 + 2 * (rng() % 50), 2, 2, i % 2);          // even n only
    add(3 + 2 * (rng() % 50), 1, 2, i % 2 == 0);     // odd n only
    add(9, 4, 4, true);                              // n = 0 mod 4, k square
  }
  ASSERT_GE(seqs.size(), 3u);
  std::string dir = make_scratch_dir("file64");
  ref_outcome input;
  input.base = 2;
  input.seqs = ref_sorted(seqs);
  write_file(dir + "/in.txt", ref_own_file(input, lo));
  run_result r = run_quorlex({"-q", "-f", "-m", "0", "-P", std::to_string(hi), "in.txt"}, dir);
  ASSERT_EQ(r.status, 0) << describe(r);
  ref_outcome ref = ref_sieve(2, seqs, lo, hi);
  EXPECT_GE(ref.eliminated, 3u);
  expect_all_keep_terms(ref);
  expect_matches(dir, "quorlex.out", ref, hi, true, 0);
}

// Fixed-seed random runs: bases, sequences, exponent and prime ranges and
// options drawn at random, each run compared with the reference. A failing
// run prints its whole command line.
TEST_P(WholeRunForm, RandomRunsMatchReference) {
  std::mt19937_64 rng(77031);
  auto pick = [&](uint64_t lo, uint64_t hi) { return lo + rng() % (hi - lo + 1); };
  const uint32_t bases[] = {2, 3, 5, 6, 7, 10, 12, 13, 15, 22, 31, 100, 257, 1000, 65536, 100003};
  const uint64_t p_starts[] = {3, 3, 3, 200, 65000, 1000000, 4294900000ULL, 4294967291ULL, 1000000000000ULL};
  const std::vector<std::vector<std::string>> opts = {{}, {}, {"-F", "2"}, {"-F", "5"}, {"-L", "24"},
                                                      {"-y"}, {"-B", "2"}, {"-H", "0.3"}, {"-F", "30", "-y"}};
  for (int iter = 0; iter < 30; iter++) {
    uint32_t b = bases[rng() % (sizeof bases / sizeof bases[0])];
    uint32_t n_lo = (uint32_t)pick(0, 100), n_hi = n_lo + (uint32_t)pick(20, 500);
    uint64_t p_lo = p_starts[rng() % (sizeof p_starts / sizeof p_starts[0])];
    uint64_t p_hi = p_lo + pick(100, p_lo < 1000000 ? 60000 : 40000);
    // high in the range a random term has hardly ever a factor: plant some
    std::vector<uint64_t> plant_at = p_lo >= 1000000 ? ref_primes(p_lo, p_hi) : std::vector<uint64_t>();
    std::vector<seq_case> seqs;
    int want = (int)pick(1, 5);
    for (int tries = 0; (int)seqs.size() < want && tries < 200; tries++) {
      uint64_t k;
      switch (rng() % 4) {
        case 0: k = pick(1, 50); break;
        case 1: k = pick(1, 70000); break;
        case 2: k = pick(1, 5000000000ULL); break;
        default: k = pick(1, 1ULL << 62); break;
      }
      int64_t mag = (int64_t)(rng() % 3 == 0 ? pick(1, 3) : rng() % 3 == 0 ? pick(1, 70000) : pick(1, 4000000000ULL));
      int64_t c = rng() % 2 ? mag : -mag;
      if (!plant_at.empty() && rng() % 3 != 0)
        c = plant(b, k, (uint32_t)pick(n_lo, n_hi), n_lo, n_hi, plant_at[rng() % plant_at.size()], rng() % 2).c;
      if (!valid_seq(b, k, c)) continue;
      bool dup = false;
      for (const seq_case &s : seqs) dup |= s.k == k && s.c == c;
      if (!dup) seqs.push_back({k, c});
    }
    if (seqs.empty()) continue;
    std::string dir = make_scratch_dir("random");
    std::vector<std::string> args = {"-q", "-f", "-m", "0", "-n", std::to_string(n_lo), "-N", std::to_string(n_hi),
                                     "-p", std::to_string(p_lo), "-P", std::to_string(p_hi)};
    for (const seq_case &s : seqs) args.push_back(seq_arg(s.k, b, s.c));
    for (const std::string &o : opts[rng() % opts.size()]) args.push_back(o);
    SCOPED_TRACE("iteration " + std::to_string(iter) + ": quorlex" + join_args(args));
    run_result r = run_quorlex(args, dir);
    ASSERT_EQ(r.status, 0) << describe(r);
    std::vector<ref_seq> cand;
    for (const seq_case &s : seqs) cand.push_back({s.k, s.c, ref_range(n_lo, n_hi)});
    ref_outcome ref = ref_sieve(b, ref_without(cand, read_alg_logs(dir)), p_lo, p_hi);
    EXPECT_EQ(sorted_lines(read_file(dir + "/qxfactors.txt")), ref_factor_lines(ref, 0));
    if (ref.remaining > 0) {
      EXPECT_EQ(ref_drop_empty_headers(read_file(dir + "/quorlex.out")), ref_own_file(ref, p_hi));
    }
  }
}


INSTANTIATE_TEST_SUITE_P(Forms, WholeRunForm, ::testing::ValuesIn(machine_forms()),
                         [](const ::testing::TestParamInfo<simd_form> &i) { return std::string(simd_form_name(i.param)); });

// A term equal to a prime of the range stays, with its "is prime." line, at
// the top of the 64-bit range too (p + |c| past 2^64), under both kernels,
// one or two threads, GFN included; and a factors file naming that prime for
// it is refused by the merge.
TEST(WholeRun, TermEqualToAPrimeStaysAtTheTop) {
  struct {
    std::vector<std::string> args;
    const char *prime;  // the term that is the prime of the range
    const char *kept;   // its line in the output file
  } cases[] = {
      {{"-p", "18446744073709551557", "-P", "18446744073709551615", "-n", "60", "-N", "64", "2^n-59"}, "2^64-59",
       "64"},
      {{"-p", "18446744073709399901", "-P", "18446744073709399901", "-n", "46", "-N", "46",
        "371904*2^n-7723673360940552355"},
       "371904*2^46-7723673360940552355", "46"},
      {{"--gfn", "2", "-p", "18446743901910860177", "-P", "18446743901910860177", "-n", "4294967270", "-N",
        "4294967280"},
       "4294967276^2+1", "4294967276 2"},
      {{"--gfn", "4", "-p", "18439989601924810001", "-P", "18439989601924810001", "-n", "65500", "-N", "65530"},
       "65530^4+1", "65530 4"},
  };
  for (const auto &c : cases)
    for (const char *kernel : {"search", "walk"})
      for (const char *threads : {"1", "2"}) {
        std::vector<std::string> args = {"-Z", "-m", "0", "-t", threads, "-o", "out.txt"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        std::string what = std::string(c.prime) + " " + kernel + " -t " + threads;
        std::string dir = make_scratch_dir("topprime");
        setenv("QX_KERNEL", kernel, 1);
        run_result r = run_quorlex(args, dir);
        unsetenv("QX_KERNEL");
        ASSERT_EQ(r.status, 0) << what << "\n" << r.out << r.err;
        EXPECT_NE(r.out.find(std::string(c.prime) + " is prime."), std::string::npos) << what << "\n" << r.out;
        EXPECT_EQ(r.out.find(" | "), std::string::npos) << what << "\n" << r.out;
        std::vector<std::string> lines = split_lines(read_file(dir + "/out.txt"));
        EXPECT_NE(std::find(lines.begin(), lines.end(), c.kept), lines.end()) << what;
        if (c.args[0] == "--gfn" || kernel[0] == 'w' || threads[0] == '2') continue;
        std::string p = c.args[1];
        write_file(dir + "/f.txt", p + " | " + c.prime + "\n");
        r = run_quorlex({"-x", "f.txt", "-o", "merged.txt", "out.txt"}, dir);
        EXPECT_EQ(r.status, 1) << what << r.err;  // a rejected line
        EXPECT_NE((r.out + r.err).find(std::string(c.prime) + " is the prime " + p + " itself"), std::string::npos)
            << what << "\n" << r.out << r.err;
        EXPECT_EQ(read_file(dir + "/merged.txt"), read_file(dir + "/out.txt")) << what;
      }
}
