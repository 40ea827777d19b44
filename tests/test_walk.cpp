// The walk over the exponents: on hand-made tables of sequences and
// subsequences its solutions must be those of a brute-force division of
// every term of the window, and come in the very order the search gives
// them, under every form of the steps; whole runs with either kernel forced
// write the same files; the cost model picks the walk for many sequences
// and the search for few.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "engine/bsgs.h"
#include "engine/walk.h"
#include "engine/walk_plan.h"
#include "sieve/sequences.h"
#include "sieve/subseq.h"
#include "simd/simd_mulmod.h"
#include "simd/walk_rows.h"
#include "sieve_tables.h"
#include "testutil.h"

// The table these tests build their sieves in (a fresh one where a test
// needs an empty table).
static sieve_table t;

namespace {

typedef table_seq Seq;
typedef table_sub Sub;

sieve_plan plan;
prime_state ps;

// Installs the tables and makes the plan with the walk forced.
void load(uint32_t b, uint32_t Q, uint32_t nmin, uint32_t nmax, const std::vector<Seq> &seqs,
          const std::vector<Sub> &subs) {
  install_tables(t, b, Q, nmin, nmax, seqs, subs);
  ps = prime_state();
  plan = make_test_plan(t, KERNEL_WALK);
  ps = prime_state(plan);
}

// Every residue d < Q of every sequence, all its exponents real terms.
std::vector<Sub> every_d(size_t seqs, uint32_t Q) {
  std::vector<Sub> subs;
  for (uint32_t s = 0; s < seqs; s++)
    for (uint32_t d = 0; d < Q; d++) subs.push_back({s, d, 1, 0});
  return subs;
}

typedef std::vector<std::pair<uint32_t, uint32_t>> solutions;  // (subsequence, m)

// Brute force over the exponents the walk covers: Q*sieve_low .. n_max.
solutions oracle(uint64_t p, bool real_only) {
  solutions out;
  uint32_t low = plan.sieve_low;
  for (uint32_t s = 0; s < t.subseq_count; s++) {
    const subseq_entry &e = t.SUBSEQ[s];
    for (uint64_t m = low; t.subseq_Q * m + e.d <= t.n_max; m++) {
      uint64_t n = t.subseq_Q * m + e.d;
      if (real_only && n % e.n_step != e.n_offset) continue;
      if (exact_term_mod(t.SEQ[e.seq].k, t.base, n, t.SEQ[e.seq].c, p) == 0) out.push_back({s, (uint32_t)m});
    }
  }
  std::sort(out.begin(), out.end());
  return out;
}

std::vector<solution> run(kernel_fun kernel, uint64_t p) {
  ps.found.clear();
  ps.prime_index = 7;
  kernel(ps, p);
  return ps.found;
}

solutions sorted_pairs(const std::vector<solution> &f, bool real_only) {
  solutions out;
  for (const solution &x : f) {
    const subseq_entry &e = t.SUBSEQ[x.s];
    if (!real_only || ((uint64_t)t.subseq_Q * x.m + e.d) % e.n_step == e.n_offset) out.push_back({x.s, x.m});
  }
  std::sort(out.begin(), out.end());
  return out;
}

// The search's solutions of p up to n_max, in its order.
std::vector<solution> search_solutions(uint64_t p) {
  kernel_fun search = plan.stage[p <= UINT32_MAX ? STAGE_32 : p < MONT_FROM ? STAGE_64 : STAGE_MONT].search;
  std::vector<solution> all = run(search, p), out;
  // A run of terms a period apart stands for each of its terms.
  for (const solution &f : all)
    for_solution_terms(f, [&](uint32_t m) {
      if ((uint64_t)t.subseq_Q * m + t.SUBSEQ[f.s].d <= t.n_max) out.push_back(solution{f.prime, f.s, m});
    });
  return out;
}

bool same(const std::vector<solution> &a, const std::vector<solution> &b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); i++)
    if (a[i].prime != b[i].prime || a[i].s != b[i].s || a[i].m != b[i].m) return false;
  return true;
}

// count primes from `from` on (count 1: from itself, which must be prime).
std::vector<uint64_t> primes_from(uint64_t from, int count) {
  std::vector<uint64_t> out;
  for (uint64_t p = from; (int)out.size() < count; p++)
    if (exact_is_prime64(p)) out.push_back(p);
  return out;
}

struct WalkCase {
  const char *name;
  uint32_t b, Q, nmin, nmax;
  std::vector<Seq> seqs;
  std::vector<Sub> subs;  // empty: every_d
  std::vector<uint64_t> primes;
  uint32_t baby = 0;  // baby steps imposed on the search (0: the plan's)
};

std::vector<uint64_t> join(std::initializer_list<std::vector<uint64_t>> parts) {
  std::vector<uint64_t> out;
  for (auto &v : parts) out.insert(out.end(), v.begin(), v.end());
  return out;
}

struct WalkTest : ::testing::Test {
  void SetUp() override { t = sieve_table(); }
  void TearDown() override {
    ps = prime_state();
    plan = sieve_plan();
    t = sieve_table();
  }
};

}  // namespace

// For every case, prime and form of the steps: the walk's solutions are
// the brute force's (on the real terms, where filters leave subsequences
// out) and the search's, in the search's order.
TEST_F(WalkTest, SolutionsAgainstBruteForceAndSearch) {
  std::vector<Seq> b2;
  for (uint64_t k = 1; k <= 41; k += 2) b2.push_back({k, 1});
  for (Seq s : std::vector<Seq>{{3, -1}, {5, -1}, {7, 3}, {9, -5}, {40, 1}, {2, -7}}) b2.push_back(s);
  // 2^31-1 and 2^61-1: b has order 31 and 61, a cycle within the baby steps
  const std::vector<uint64_t> b2_primes = join({primes_from(1000003, 300), primes_from(2147483647, 1),
                                                primes_from(1000000000039, 20), primes_from(2305843009213693951, 1),
                                                primes_from(UINT64_C(1) << 52, 10), primes_from(UINT64_C(1) << 62, 10),
                                                primes_from(18446744073709550000ULL, 5)});
  const std::vector<WalkCase> cases = {
      // b of order 17, 31, 61 and 19 (2^r-1 and (10^19-1)/9): within 64
      // baby steps the search finds the cycle and gives its solutions by
      // subsequence
      {"base2 short cycles", 2, 1, 1, 3000, {{1, -1}, {2, -1}, {4, -1}, {8, -1}, {3, 1}}, {},
       {131071, 2147483647, 2305843009213693951}, 64},
      {"base10 short cycle", 10, 1, 1, 400, {{1, -1}, {10, -1}, {100, -1}, {7, 3}}, {}, {1111111111111111111}, 64},
      {"base2", 2, 1, 1, 3000, b2, {}, b2_primes},
      {"base2 Q=6 some residues", 2, 6, 5, 2000, {{3, 1}, {5, -1}, {27, 5}},
       {{0, 1, 1, 0}, {0, 5, 1, 0}, {1, 0, 1, 0}, {1, 3, 1, 0}, {1, 4, 1, 0}, {2, 2, 1, 0}},
       join({primes_from(100003, 300), primes_from(2147483647, 1), primes_from(1000000000039, 10)})},
      // every exponent of a subsequence odd or even: residue filters
      {"base3 filters", 3, 2, 1, 1200, {{2, 1}, {4, -1}, {8, 5}, {10, -7}, {1, 2}, {25, -2}},
       {{0, 0, 2, 0}, {0, 1, 2, 1}, {1, 0, 2, 0}, {2, 1, 2, 1}, {3, 0, 2, 0}, {3, 1, 2, 1}, {4, 0, 2, 0}, {5, 1, 2, 1}},
       join({primes_from(65537, 300), primes_from(1000000000039, 10), primes_from(UINT64_C(1) << 56, 5)})},
      // 1111111111111111111 divides 10^19 - 1
      {"base10", 10, 1, 1, 400, {{7, 3}, {3, -7}, {1, 9}, {9, 7}, {33, 1}, {99, -1}, {12, -3}}, {},
       join({primes_from(200003, 300), primes_from(1111111111111111111, 1), primes_from(1000000000039, 10),
             primes_from(UINT64_C(1) << 60, 5)})},
      {"large base", 1000003, 1, 1, 3000, {{1, 1}, {6, -1}, {10, 3}, {15, -5}, {2, 1}, {4, -3}, {7, 1}, {8, -1}}, {},
       join({primes_from(1000033, 200), primes_from(4000000007, 20), primes_from(UINT64_C(1) << 55, 5)})},
      // k above the 32-bit primes: those go to the search
      {"k above p", 2, 1, 1, 20000, {{5000000001ULL, 1}, {7, -1}}, {},
       join({primes_from(100003, 100), primes_from(1000000000039, 10)})},
  };
  for (const WalkCase &t : cases) {
    std::vector<Sub> subs = t.subs.empty() ? every_d(t.seqs.size(), t.Q) : t.subs;
    load(t.b, t.Q, t.nmin, t.nmax, t.seqs, subs);
    if (t.baby) {
      uint32_t range = t.nmax / t.Q + 1 - plan.sieve_low;
      set_plan_sizes(plan, t.baby, (range + t.baby - 1) / t.baby);
      ps = prime_state();
      ps = prime_state(plan);
    }
    bool filters = plan.walk.filters;
    size_t found = 0;
    for (uint64_t p : t.primes) {
      solutions want = oracle(p, filters);
      for (int form = 0; form < SIMD_FORMS; form++) {
        if (!simd_form_available((simd_form)form)) continue;
        set_step_form(plan, (simd_form)form);
        std::string where = std::string(t.name) + " p=" + std::to_string(p) + " form " + simd_form_name((simd_form)form);
        std::vector<solution> got = run(walk_prime, p);
        ASSERT_EQ(sorted_pairs(got, filters), want) << where;
        ASSERT_TRUE(same(got, search_solutions(p))) << where;
        for (const solution &f : got) ASSERT_EQ(f.prime, 7u) << where;
        found += got.size();
      }
    }
    EXPECT_GT(found, 0u) << t.name;
  }
}

// The span of a step: the largest j with k_max*b^(j-1) <= p/2^WALK_SLACK,
// none below that or for p <= b.
TEST_F(WalkTest, Span) {
  const uint32_t S = WALK_SLACK;
  struct {
    uint64_t p, k_max;
    uint32_t b, want;
  } cases[] = {
      {UINT64_C(1000) << S, 1000, 2, 1},
      {(UINT64_C(1000) << S) - 1, 1000, 2, 0},
      {UINT64_C(2000) << S, 1000, 2, 2},
      {UINT64_C(1) << 63, 1, 2, 64 - S},
      {UINT64_MAX, 1, 2, 64 - S},
      {UINT64_C(999) << S, 1, 10, 3},
      {UINT64_C(1000) << S, 1, 10, 4},
      {11, 0, 2, 0},
      {1000003, 1, 1000003, 0},
      {UINT64_MAX, 1, 4294967295u, 2},
  };
  for (auto &c : cases) EXPECT_EQ(walk_span(c.p, c.k_max, c.b), c.want) << c.p << " " << c.k_max << " " << c.b;
}

// The model: one sequence keeps the search at 10^12, a thousand take the
// walk there; forced, the walk starts where it can take the primes.
TEST_F(WalkTest, ModelChoice) {
  std::vector<Seq> many;
  for (uint64_t k = 1201; many.size() < 1000; k += 2) many.push_back({k, 1});
  // One sequence as a real sieve of it splits it: three subsequences of
  // base 2^20 (what 1201*2^n+1, 1e5 <= n <= 2e5, keeps after the filters).
  const std::vector<Sub> split = {{0, 0, 1, 0}, {0, 7, 1, 0}, {0, 13, 1, 0}};
  struct {
    const char *name;
    std::vector<Seq> seqs;
    uint32_t Q;
    kernel_choice choice;
    bool walk_at_1e12;
  } cases[] = {
      {"one sequence", {{1201, 1}}, 20, KERNEL_AUTO, false},
      {"1000 sequences", many, 1, KERNEL_AUTO, true},
      {"one sequence, walk forced", {{1201, 1}}, 20, KERNEL_WALK, true},
      {"1000 sequences, search forced", many, 1, KERNEL_SEARCH, false},
  };
  for (auto &c : cases) {
    load(2, c.Q, 100000, 200000, c.seqs, c.Q == 1 ? every_d(c.seqs.size(), 1) : split);
    plan = make_test_plan(t, c.choice);
    const plan_stage *st = plan.stage;
    EXPECT_EQ(st[STAGE_64].walk_from <= 1000000000000, c.walk_at_1e12) << c.name;
    EXPECT_EQ(st[STAGE_64].kernel == walk_kernel64, st[STAGE_64].walk_from != UINT64_MAX) << c.name;
    EXPECT_EQ(st[STAGE_64].search, bsgs64_noflt) << c.name;
    if (c.choice == KERNEL_WALK) {
      EXPECT_EQ(st[STAGE_32].walk_from, c.seqs.back().k << WALK_SLACK) << c.name;
    }
    if (c.choice == KERNEL_SEARCH) {
      for (const plan_stage &s : plan.stage) EXPECT_EQ(s.walk_from, UINT64_MAX) << c.name;
    }
    // the small primes' stage never walks
    EXPECT_EQ(st[STAGE_SMALL].kernel, bsgs_small) << c.name;
  }
}

// Whole runs with either kernel forced, on one thread and on three, write
// the same sieve and factors files and report the same lines; sequences
// emptied along the way leave the run.
TEST(WalkRuns, SameFilesEitherKernel) {
  std::vector<std::string> seqs;
  for (int k = 1; k <= 99; k += 2) seqs.push_back(std::to_string(k) + "*2^n+1");
  for (int k = 5; k <= 35; k += 6) seqs.push_back(std::to_string(k) + "*2^n-3");
  struct Run {
    std::vector<std::string> args;
    const char *removed;  // a line that must appear, or null
  } runs[] = {
      {{"-n", "30", "-N", "45", "-p", "3", "-P", "3000000", "-d"}, "removed"},
      {{"-n", "1000", "-N", "3000", "-p", "1000000", "-P", "1600000"}, nullptr},
      {{"-n", "1000", "-N", "30000", "-p", "4294900000", "-P", "4295300000"}, nullptr},
  };
  for (const Run &r : runs) {
    std::string first_out, first_factors, first_log, what;
    for (const char *kernel : {"search", "walk"})
      for (const char *threads : {"1", "3"}) {
        std::vector<std::string> args = r.args;
        args.insert(args.end(), {"-f", "-t", threads, "-o", "out.txt"});
        args.insert(args.end(), seqs.begin(), seqs.end());
        std::string dir = make_scratch_dir("walk");
        setenv("QX_KERNEL", kernel, 1);
        run_result res = run_quorlex(args, dir);
        unsetenv("QX_KERNEL");
        what = args[1] + ".." + args[3] + " " + kernel + " -t " + threads;
        ASSERT_EQ(res.status, 0) << what << res.err;
        std::string out = read_file(dir + "/out.txt"), factors = read_file(dir + "/qxfactors.txt");
        // the log without its timings: the lines naming factors, primes and removals
        std::string log;
        for (const std::string &line : split_lines(res.out))
          if (line.find(" | ") != std::string::npos || line.find("prime") != std::string::npos ||
              line.find("removed") != std::string::npos)
            log += line + "\n";
        if (first_out.empty()) {
          first_out = out, first_factors = factors, first_log = log;
          ASSERT_FALSE(factors.empty()) << what;
          if (r.removed) {
            ASSERT_NE(log.find(r.removed), std::string::npos) << what << res.out;
          }
          continue;
        }
        EXPECT_EQ(out, first_out) << what;
        EXPECT_EQ(factors, first_factors) << what;
        EXPECT_EQ(log, first_log) << what;
      }
  }
}

// A kernel name the program does not know is refused before any work.
TEST(WalkRuns, UnknownKernelRefused) {
  std::string dir = make_scratch_dir("walk");
  setenv("QX_KERNEL", "fast", 1);
  run_result r = run_quorlex({"-n", "1", "-N", "100", "-p", "3", "-P", "100000", "3*2^n+1"}, dir);
  unsetenv("QX_KERNEL");
  EXPECT_NE(r.status, 0);
  EXPECT_NE((r.out + r.err).find("QX_KERNEL=fast: the kernels are walk, search and auto."), std::string::npos)
      << r.out << r.err;
}

// The forms' rows against the scalar rows: the same values at most the
// bound, in the same rows and lanes, whether the buffer of hits takes them
// all at once or fills again and again (a bound of p/4 makes many). Above
// the forms' limits the rows are the Montgomery stage's lanes: just above
// 2^51 and just below IFMA52_REACH (52-bit products), Shoup's near 2^62, Montgomery's above 2^63 and at the
// largest 64-bit prime, where values above 2^63 must compare unsigned.
TEST(WalkRows, FormsAgainstScalar) {
  const uint64_t primes[] = {4294967291u,
                             1000000000039u,
                             (UINT64_C(1) << 50) - 27,
                             (UINT64_C(1) << 51) + 21,
                             UINT64_C(2744381022928843),  // the largest prime below IFMA52_REACH
                             (UINT64_C(1) << 62) - 57,
                             (UINT64_C(1) << 63) + 29,
                             UINT64_MAX - 58};
  for (int form = 1; form < SIMD_FORMS; form++)
    for (uint64_t p : primes) {
      const bool mont = p > UINT32_MAX && p >= simd_form_limit((simd_form)form);
      walk_rows_fn rows = mont ? simd_walk_rows_mont((simd_form)form) : simd_walk_rows((simd_form)form, p);
      if (!rows) continue;
      for (size_t n : {8, 64})
        for (size_t cap : {n, 3 * n, (size_t)4096})
          for (uint64_t bound : {p / 4, p / 5000}) {
            const uint64_t f = p / 3 + 12345;
            mulmod8_fixed c;
            mulmod8_fixed_init(c, f, p);
            std::vector<uint64_t> start(n);
            for (size_t i = 0; i < n; i++) start[i] = (i * 0x9E3779B97F4A7C15ull) % p;
            auto collect = [&](auto run) {
              std::vector<uint64_t> x = start;
              std::vector<walk_hit> all, hits(cap);
              for (uint32_t r = 0; r < 40;) {
                size_t found = 0;
                run(x.data(), hits.data(), &r, &found);
                all.insert(all.end(), hits.begin(), hits.begin() + (ptrdiff_t)found);
              }
              return all;
            };
            std::vector<walk_hit> want = collect([&](uint64_t *x, walk_hit *h, uint32_t *r, size_t *found) {
              walk_rows_scalar(x, n, 40, bound, h, cap, r, found, [&](uint64_t y) { return exact_mulmod(y, f, p); });
            });
            std::vector<walk_hit> got = collect([&](uint64_t *x, walk_hit *h, uint32_t *r, size_t *found) {
              rows(x, n, 40, c, bound, h, cap, r, found);
            });
            std::string where = std::string(simd_form_name((simd_form)form)) + " p=" + std::to_string(p) +
                                " n=" + std::to_string(n) + " cap=" + std::to_string(cap);
            ASSERT_EQ(got.size(), want.size()) << where;
            ASSERT_FALSE(want.empty()) << where;
            for (size_t i = 0; i < want.size(); i++) {
              ASSERT_EQ(got[i].row, want[i].row) << where;
              ASSERT_EQ(got[i].lane, want[i].lane) << where;
              ASSERT_EQ(got[i].value, want[i].value) << where;
            }
          }
    }
}
