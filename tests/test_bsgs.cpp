// Sieve set-up, per-prime set-up and the baby-step giant-step kernels.
// The kernels are run on hand-made tables of sequences and subsequences with
// a recorder in place of term elimination, and every variant (32/64-bit,
// with and without filters, smallkc/bigkc, the small-prime kernel) must
// report exactly the solutions that a brute-force search of the window
// finds. Filter verdicts are checked against Jacobi symbols by Euler's
// criterion; the sizes, the global filter, its -v line and -M parsing
// against worked examples.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <tuple>
#include <cfenv>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <numeric>
#include <random>
#include <string>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/bitmap.h"
#include "arith/arithmetic64.h"
#include "arith/montgomery64.h"
#include "engine/bsgs.h"
#include "engine/hashtable.h"
#include "engine/prime_state.h"
#include "sieve/sequences.h"
#include "simd/simd_mont.h"
#include "simd/simd_mulmod.h"
#include "sieve/subseq.h"
#include "sieve_tables.h"
#include "testutil.h"

// The table these tests build their sieves in (a fresh one where a test
// needs an empty table).
static sieve_table t;

namespace {

uint64_t prev_prime(uint64_t n) {
  while (!exact_is_prime64(n)) n--;
  return n;
}

// (a/p) for an odd prime p by Euler's criterion.
int euler(uint64_t a, uint64_t p) {
  uint64_t x = exact_powmod(a % p, (p - 1) / 2, p);
  return x == 0 ? 0 : x == 1 ? 1 : -1;
}

// -c mod p
uint64_t negc(int64_t c, uint64_t p) {
  uint64_t a = abs_c(c) % p;
  return c > 0 ? (p - a) % p : a;
}

typedef table_seq Seq;
typedef table_sub Sub;

typedef std::vector<std::pair<uint32_t, uint32_t>> solutions;

// The tests' own plan and per-thread state, made for the plan after each
// set-up (the state first released, as the sieving threads' states are).
sieve_plan plan;
prime_state ps;
// The options the tests' plans are made with (the defaults at each test's start).
run_options plan_opts;

void setup_plan() {
  ps = prime_state();
  plan = make_test_plan(t, KERNEL_AUTO, plan_opts);
  ps = prime_state(plan);
}

void set_sizes(uint32_t baby, uint32_t giant) {
  set_plan_sizes(plan, baby, giant);
  ps = prime_state();
  ps = prime_state(plan);
}

// Installs a table of sequences and subsequences in the globals.
void load(uint32_t b, uint32_t Q, uint32_t nmin, uint32_t nmax, const std::vector<Seq> &seqs,
          const std::vector<Sub> &subs) {
  install_tables(t, b, Q, nmin, nmax, seqs, subs);
}

// Every subsequence of every sequence: d = 0 .. Q-1.
std::vector<Sub> all_subs(uint32_t nseq, uint32_t Q) {
  std::vector<Sub> subs;
  for (uint32_t s = 0; s < nseq; s++)
    for (uint32_t d = 0; d < Q; d++) subs.push_back({s, d, Q, d});
  return subs;
}

// Brute force over the window: (s, j) with p | k*b^(Q*j+d)+c.
solutions oracle(uint64_t p) {
  const sieve_plan &z = plan;
  solutions out;
  uint64_t bQ = exact_powmod(t.base, t.subseq_Q, p);
  for (uint32_t s = 0; s < t.subseq_count; s++) {
    const seq_entry &q = t.SEQ[t.SUBSEQ[s].seq];
    uint64_t km = q.k % p, cm = (p - negc(q.c, p)) % p;
    uint64_t x = exact_powmod(t.base, (uint64_t)t.subseq_Q * z.sieve_low + t.SUBSEQ[s].d, p);
    for (uint64_t j = z.sieve_low; j < z.sieve_low + z.sieve_range && j <= UINT32_MAX; j++) {
      if ((exact_mulmod(km, x, p) + cm) % p == 0) out.push_back({s, (uint32_t)j});
      x = exact_mulmod(x, bQ, p);
    }
  }
  std::sort(out.begin(), out.end());
  return out;
}

// The solutions of the last kernel run one term each, runs taken apart.
std::vector<solution> found_terms() {
  std::vector<solution> terms;
  for (const solution &f : ps.found)
    for_solution_terms(f, [&](uint32_t m) { terms.push_back(solution{f.prime, f.s, m, 0, 1}); });
  return terms;
}

solutions run_kernel(kernel_fun kernel, uint64_t p) {
  ps.found.clear();
  ps.prime_index = 0;
  kernel(ps, p);
  solutions got;
  for (const solution &f : found_terms()) got.push_back({f.s, f.m});
  std::sort(got.begin(), got.end());
  return got;
}

// A kernel with the set-up it runs in its stage (none for the small primes).
struct Variant {
  const char *name;
  kernel_fun kernel;
  stage_id stage;
  setup_fun setup;
  bool flt;      // with filters
  bool smallkc;  // needs k < p and |c| < p
  bool wide;     // 64-bit kernel: p above 2^32
  bool mont;     // Montgomery kernel: any p above 2^32 (the floating-point ones stop at 2^51)
};

const Variant variants[] = {
    {"bsgs32_noflt smallkc", bsgs32_noflt, STAGE_32, setup32_noflt_smallkc, false, true, false, false},
    {"bsgs32_noflt bigkc", bsgs32_noflt, STAGE_32, setup32_noflt_bigkc, false, false, false, false},
    {"bsgs32_flt smallkc", bsgs32_flt, STAGE_32, setup32_flt_smallkc, true, true, false, false},
    {"bsgs32_flt bigkc", bsgs32_flt, STAGE_32, setup32_flt_bigkc, true, false, false, false},
    {"bsgs_small", bsgs_small, STAGE_SMALL, nullptr, false, false, false, false},
    {"bsgs64_noflt smallkc", bsgs64_noflt, STAGE_64, setup64_noflt_smallkc, false, true, true, false},
    {"bsgs64_noflt bigkc", bsgs64_noflt, STAGE_64, setup64_noflt_bigkc, false, false, true, false},
    {"bsgs64_flt smallkc", bsgs64_flt, STAGE_64, setup64_flt_smallkc, true, true, true, false},
    {"bsgs64_flt bigkc", bsgs64_flt, STAGE_64, setup64_flt_bigkc, true, false, true, false},
    {"bsgs_mont_noflt smallkc", bsgs_mont_noflt, STAGE_MONT, setup_mont_noflt_smallkc, false, true, true, true},
    {"bsgs_mont_noflt bigkc", bsgs_mont_noflt, STAGE_MONT, setup_mont_noflt_bigkc, false, false, true, true},
    {"bsgs_mont_flt smallkc", bsgs_mont_flt, STAGE_MONT, setup_mont_flt_smallkc, true, true, true, true},
    {"bsgs_mont_flt bigkc", bsgs_mont_flt, STAGE_MONT, setup_mont_flt_bigkc, true, false, true, true},
};

const uint64_t TWO_51 = UINT64_C(1) << 51;

void choose(const Variant &v) {
  if (v.setup) plan.stage[v.stage].setup = v.setup;
}

// The solutions whose exponent belongs to the subsequence's progression
// (n = n_offset mod n_step): the terms it really has.
solutions real_terms(const solutions &all) {
  solutions out;
  for (auto &sj : all) {
    const subseq_entry &e = t.SUBSEQ[sj.first];
    if (((uint64_t)t.subseq_Q * sj.second + e.d) % e.n_step == e.n_offset) out.push_back(sj);
  }
  return out;
}

// Whether the last kernel run emitted its solutions in the order of the
// search, which the factors file keeps: with the whole cycle of b^Q among
// the m baby steps by subsequence and exponent, else by giant step and
// within one by subsequence.
bool in_search_order(uint64_t p) {
  const sieve_plan &z = plan;
  uint64_t bQ = exact_powmod(t.base, t.subseq_Q, p), x = bQ;
  bool cycle = false;
  for (uint32_t i = 1; i <= z.baby_count && !cycle; i++, x = exact_mulmod(x, bQ, p)) cycle = x == 1;
  auto key = [&](const solution &f) {
    return std::make_tuple(cycle ? 0 : (f.m - z.sieve_low) / z.baby_count, f.s, f.m);
  };
  std::vector<solution> terms = found_terms();
  return std::is_sorted(terms.begin(), terms.end(),
                        [&](const solution &a, const solution &b) { return key(a) < key(b); });
}

// Runs every variant that may take p, under every form of the steps the
// processor has, against the brute-force search. Kernels
// without filters report every solution of the window exactly once; those
// with filters may skip a subsequence only where it has no term solving.
// Every form of the steps this processor has, scalar first.
std::vector<int> machine_forms() {
  std::vector<int> forms;
  for (int f = 0; f < SIMD_FORMS; f++)
    if (simd_form_available((simd_form)f)) forms.push_back(f);
  return forms;
}

void check_all_variants(uint64_t p, const std::string &what) {
  solutions want = oracle(p);
  bool small_ok = t.k_max < p && t.abs_c_max < p;
  const simd_form chosen = plan.step_form;
  for (int form : machine_forms()) {
    set_step_form(plan, (simd_form)form);
    std::string where = std::string(" form ") + simd_form_name((simd_form)form) + " p=" + std::to_string(p) + " " + what;
    for (const Variant &v : variants) {
      if (v.wide != (p > UINT32_MAX)) continue;
      if (v.smallkc && !small_ok) continue;
      if (v.smallkc && v.wide && t.k_max > UINT32_MAX) continue;  // k is taken as 32 bits
      if (v.kernel == bsgs_small && p > UINT32_MAX) continue;
      if (v.wide && !v.mont && p >= TWO_51) continue;
      choose(v);
      solutions got = run_kernel(v.kernel, p);
      if (v.kernel != bsgs_small) {
        ASSERT_TRUE(in_search_order(p)) << v.name << " emission order" << where;
      }
      if (v.flt) {
        ASSERT_TRUE(std::includes(want.begin(), want.end(), got.begin(), got.end())) << v.name << where;
        ASSERT_EQ(std::adjacent_find(got.begin(), got.end()), got.end()) << v.name << where;
        ASSERT_EQ(real_terms(got), real_terms(want)) << v.name << where;
      } else {
        ASSERT_EQ(got, want) << v.name << where;
      }
    }
  }
  set_step_form(plan, chosen);
}

struct BsgsTest : ::testing::Test {
  void SetUp() override {
    t = sieve_table();
    plan_opts = run_options();
  }
  void TearDown() override {
    ps = prime_state();
    plan = sieve_plan();
    plan_opts = run_options();
    t = sieve_table();
  }
};

std::string describe(uint32_t b, uint32_t Q, const std::vector<Seq> &seqs) {
  char text[100];
  snprintf(text, sizeof text, "b=%u Q=%u n=%u..%u m=%u M=%u", b, Q, t.n_min, t.n_max, plan.baby_count,
           plan.giant_count);
  std::string s = text;
  for (auto &q : seqs) {
    snprintf(text, sizeof text, " %" PRIu64 ",%" PRId64, q.k, q.c);
    s += text;
  }
  return s;
}

// ---------------------------------------------------------------- kernels

TEST_F(BsgsTest, BabyStepsFindShortCycle) {
  load(2, 1, 0, 20, {{1, -3}}, all_subs(1, 1));
  setup_plan();
  set_sizes(5, 5);
  EXPECT_EQ(baby_steps32(ps, 2, 1, 7), 3u);  // 1, 2, 4 inserted
  EXPECT_EQ(hash_lookup32(hash_current(ps.ht), 1), 0u);
  EXPECT_EQ(hash_lookup32(hash_current(ps.ht), 2), 1u);
  EXPECT_EQ(hash_lookup32(hash_current(ps.ht), 4), 2u);
  EXPECT_EQ(hash_lookup32(hash_current(ps.ht), 3), HASH_MISS);
  EXPECT_EQ(baby_steps32(ps, 3, 1, 7), 0u);  // order 6 > m = 5
  EXPECT_EQ(baby_steps32(ps, 1, 5, 7), 1u);  // g = 1: the start value alone
  mod64_init(ps.md, 2251799813685119);
  EXPECT_EQ(baby_steps64(ps, 2251799813685118, 1, 2251799813685119), 2u);  // -1 has order 2
  mod64_fini(ps.md);
  // Montgomery forms: -1 has order 2, and entry i of the table is the form of x0*g^i.
  for (uint64_t p : {UINT64_C(18446744073709551557), UINT64_C(2305843009213693951)}) {
    ps.mt = mont64_make(p);
    const mont64 &c = ps.mt;
    EXPECT_EQ(baby_steps_mont(ps, to_mont(c, p - 1), c.one), 2u) << p;
    EXPECT_EQ(hash_lookup64(hash_current(ps.ht), to_mont(c, p - 1)), 1u) << p;
    EXPECT_EQ(baby_steps_mont(ps, to_mont(c, 3), to_mont(c, 5)), 0u) << p;  // order of 3 far above m = 5
    EXPECT_EQ(hash_lookup64(hash_current(ps.ht), to_mont(c, 45)), 2u) << p;  // 5 * 3^2
  }
  ps.mt = mont64_make(UINT64_C(2305843009213693951));  // 2^61 - 1: 2 has order 61 > m
  EXPECT_EQ(baby_steps_mont(ps, to_mont(ps.mt, 2), ps.mt.one), 0u);
}

// b = 2, p = 7: 2 has order 3, so a target of 4 (-c/k = 4: 2^n - 4, here
// 3*2^n - 12 = 3*(2^n - 4) reduced: k = 1, c = 3) is met at n = 2, 5, 8, ...
TEST_F(BsgsTest, ShortCycleSpreadsOverWindow) {
  load(2, 1, 0, 29, {{1, 3}}, all_subs(1, 1));
  setup_plan();
  set_sizes(6, 5);
  solutions want;
  for (uint32_t j = 2; j < 30; j += 3) want.push_back({0, j});
  EXPECT_EQ(run_kernel(bsgs_small, 7), want);
  EXPECT_EQ(oracle(7), want);
}

// Two sequences, a window of 10 exponents (m = 5, M = 2), and p = 127, modulo
// which 2 has order 7. 2^n+373 is divisible at n = 3 (and 10, outside), and
// 2^n+253 at n = 0 and 7. The first subsequence to solve is not the one with
// the smallest solution; the second solution of 2^n+253 must not be lost.
TEST_F(BsgsTest, SmallKernelKeepsSecondSolutionOfEarlierSubsequence) {
  load(2, 1, 0, 9, {{1, 373}, {1, 253}}, all_subs(2, 1));
  setup_plan();
  set_sizes(5, 2);
  solutions want = {{0, 3}, {1, 0}, {1, 7}};
  ASSERT_EQ(oracle(127), want);
  EXPECT_EQ(run_kernel(bsgs_small, 127), want);
}

// Without a second solution anywhere in the window each subsequence gets its
// single one; with M = 1 only giant step 0 is made.
TEST_F(BsgsTest, SmallKernelWithoutPeriod) {
  // 2^n + 373 at n = 3, 2^n + 381 - 2^4 ... : 2^n + c divisible at n = 4 needs c = -16 mod 127.
  load(2, 1, 0, 9, {{1, 373}, {1, 111}, {1, 5}}, all_subs(3, 1));
  setup_plan();
  set_sizes(5, 2);
  solutions want = {{0, 3}, {1, 4}};
  ASSERT_EQ(oracle(127), want);
  EXPECT_EQ(run_kernel(bsgs_small, 127), want);
  set_sizes(6, 1);
  want = {{0, 3}, {1, 4}};
  ASSERT_EQ(oracle(127), want);
  EXPECT_EQ(run_kernel(bsgs_small, 127), want);
}

// A prime dividing b divides no term with n > 0; the term k + c of n = 0 it
// may divide (7*10^0 + 3 = 10).
TEST_F(BsgsTest, SmallKernelPrimeDividingBase) {
  load(10, 1, 0, 40, {{7, 3}, {1, 3}}, all_subs(2, 1));
  setup_plan();
  EXPECT_EQ(run_kernel(bsgs_small, 5), (solutions{{0, 0}}));
  EXPECT_EQ(oracle(5), (solutions{{0, 0}}));
  load(10, 1, 1, 40, {{7, 3}, {1, 3}}, all_subs(2, 1));
  setup_plan();
  EXPECT_TRUE(run_kernel(bsgs_small, 5).empty());
  EXPECT_TRUE(run_kernel(bsgs_small, 2).empty());
}

// Primes dividing k or c give the target 0, which no power of b meets.
TEST_F(BsgsTest, TargetsOfZero) {
  const uint64_t p32 = 4294967291, p64 = 2251799813685119, p62 = prev_prime(UINT64_C(1) << 62);
  std::vector<Seq> seqs = {{3 * p32, 7}, {5, 7 * (int64_t)p32}, {11, -(int64_t)p32}, {p64, 1}, {1, -3 * (int64_t)p64},
                           {3 * p62, 5}, {1, -(int64_t)p62}};
  load(2, 1, 0, 3000, seqs, all_subs((uint32_t)seqs.size(), 1));
  setup_plan();
  for (uint64_t p : {p32, p64, p62}) {
    solutions want = oracle(p);
    for (auto &sj : want) EXPECT_FALSE(t.SEQ[t.SUBSEQ[sj.first].seq].k % p == 0 || abs_c(t.SEQ[t.SUBSEQ[sj.first].seq].c) % p == 0);
    check_all_variants(p, "targets of 0");
  }
  for (uint64_t p : {3, 5, 7, 11}) {  // small primes dividing k or c
    load(2, 1, 0, 500, {{9, 5}, {25, 3}, {7, 11}, {11, 7}}, all_subs(4, 1));
    setup_plan();
    ASSERT_EQ(run_kernel(bsgs_small, p), oracle(p)) << p;
  }
}

// Primes with a small order of b: the baby steps close the cycle, in 32 and
// 64 bits (2^31-1: order 31; 4432676798593 divides 2^49-1: order 49) and
// in the Montgomery kernels (2^61-1: order 61).
TEST_F(BsgsTest, ShortCyclesAllWidths) {
  ASSERT_TRUE(exact_is_prime64(4432676798593));
  for (uint32_t Q : {1u, 2u, 3u}) {
    load(2, Q, 5, 4000, {{3, -1}, {5, 1}, {1, 2147483647 - 3}}, all_subs(3, Q));
    setup_plan();
    for (uint64_t p : {UINT64_C(8191), UINT64_C(131071), UINT64_C(2147483647), UINT64_C(4432676798593),
                       UINT64_C(2305843009213693951)})
      check_all_variants(p, "short cycle Q=" + std::to_string(Q));
  }
}

// The vector baby steps (m >= 64) find the order of b^Q after filling the
// table: 2 has order 64 modulo 641 and 6700417 (the factors of 2^32+1) and
// order 128 modulo 274177 and 67280421310721 (those of 2^64+1); m just
// below, at and above the order, and far above it.
TEST_F(BsgsTest, VectorBabyStepsOrderAroundM) {
  load(2, 1, 0, 3000, {{1, -32}, {1, 1}, {1, -1}, {3, 5}}, all_subs(4, 1));
  setup_plan();
  for (uint64_t p : {UINT64_C(641), UINT64_C(6700417), UINT64_C(274177), UINT64_C(67280421310721)})
    for (uint32_t baby : {63u, 64u, 65u, 127u, 128u, 129u, 700u}) {
      set_sizes(baby, (3001 + baby - 1) / baby);
      check_all_variants(p, "m=" + std::to_string(baby));
      if (HasFatalFailure()) return;
      ASSERT_FALSE(oracle(p).empty()) << p;
    }
}

// Many giant steps of many targets: the vector forms make and probe their
// rows of steps in several calls, each after the first starting again from
// the last row of the one before, with 80 targets stepped side by side and
// with 40 in lanes of 32 steps. Every sequence has a planted solution, so
// that some lie in each group of rows and at its edges.
TEST_F(BsgsTest, GiantStepRowsInSeveralCalls) {
  std::mt19937_64 rng(1221);
  for (uint32_t count : {80u, 40u}) {
    for (uint64_t p : {UINT64_C(4294967291), UINT64_C(1000000007), UINT64_C(1099511627791)}) {
      std::vector<Seq> seqs;
      for (uint32_t i = 0; i < count; i++) {
        uint64_t k = 2 * i + 3, n = i < 8 ? 64 * 51 * (i % 6 + 1) - i % 2 : rng() % 20001;
        seqs.push_back({k, (int64_t)(p - exact_mulmod(k, exact_powmod(2, n, p), p))});
      }
      load(2, 1, 0, 20000, seqs, all_subs(count, 1));
      setup_plan();
      set_sizes(64, 313);
      ASSERT_GE(oracle(p).size(), (size_t)count) << p;
      check_all_variants(p, std::to_string(count) + " targets");
      if (HasFatalFailure()) return;
    }
  }
}

// A large Q with few residues d in the plan: the set-up takes b^(-d) for
// those d alone (from the powers b^(-2^i)) instead of the whole table, in
// 32 and 64 bits; and Q = 60 with every d, the table in four chains.
TEST_F(BsgsTest, PowersOfBaseForLargeQ) {
  std::mt19937_64 rng(60);
  for (bool few : {true, false}) {
    std::vector<Sub> subs;
    for (uint32_t d = 0; d < 60; d++)
      if (!few || d == 0 || d == 17 || d == 44 || d == 59)
        for (uint32_t q = 0; q < 2; q++) subs.push_back({q, d, 60, d});
    for (int i = 0; i < 12; i++) {
      uint64_t p = i % 2 ? prev_prime(UINT64_C(1000000000) + rng() % 3000000000u)
                         : prev_prime((UINT64_C(1) << 40) + rng() % (UINT64_C(1) << 44));
      // planted: p divides 1396*5^n+c at n = 60*137+17 and 2*5^n+c' at n = 60*900+44
      int64_t c0 = (int64_t)(p - exact_mulmod(1396, exact_powmod(5, 60 * 137 + 17, p), p));
      int64_t c1 = (int64_t)(p - exact_mulmod(2, exact_powmod(5, 60 * 900 + 44, p), p));
      load(5, 60, 100, 60000, {{1396, c0}, {2, c1}}, subs);
      setup_plan();
      ASSERT_GE(oracle(p).size(), 2u) << p;
      check_all_variants(p, few ? "few d" : "every d");
      if (HasFatalFailure()) return;
    }
  }
}

// Random tables and primes of every stage, with the sizes of make_plan and
// with imposed ones (including M = 1), against the brute-force search. Each
// round picks a prime first and plants solutions for it: some sequences get
// the c that makes a chosen term divisible.
TEST_F(BsgsTest, RandomTablesAgainstBruteForce) {
  std::mt19937_64 rng(20240611);
  const uint32_t bases[] = {2, 3, 5, 6, 10, 4, 9, 12, 7, 16};
  const uint32_t Qs[] = {1, 2, 3, 4, 6, 8};
  const uint64_t pool32[] = {4294967291, 4294967279, 2147483647, 65537, 65521, 263, 269, 1000003};
  const uint64_t pool64[] = {2251799813685119, prev_prime(2251799813685118), 4294967311, prev_prime(UINT64_C(1) << 40)};
  // Montgomery: just above 2^51, near 2^62 and 2^63, the largest 64-bit prime.
  const uint64_t poolM[] = {prev_prime(TWO_51 + 200), prev_prime(UINT64_C(1) << 62), prev_prime((UINT64_C(1) << 62) + 999),
                            prev_prime(UINT64_C(1) << 63), prev_prime((UINT64_C(1) << 63) + 999), UINT64_C(18446744073709551557)};
  auto random_prime = [&](int kind) -> uint64_t {
    switch (kind) {
      case 0: return prev_prime(3 + rng() % 300);
      case 1: return rng() & 1 ? pool32[rng() % 8] : prev_prime(300 + rng() % UINT64_C(4294000000));
      case 2: return rng() & 1 ? pool64[rng() % 4] : prev_prime((UINT64_C(1) << 32) + rng() % (UINT64_C(1) << 50));
      default: return rng() & 1 ? poolM[rng() % 6] : prev_prime(TWO_51 + 200 + rng() % (UINT64_MAX - TWO_51 - 200));
    }
  };
  size_t planted_found = 0;
  for (int round = 0; round < 320; round++) {
    uint32_t b = bases[rng() % 10];
    uint32_t Q = Qs[rng() % 6];
    uint32_t nseq = 1 + rng() % 4;
    uint64_t target = random_prime(round % 4);
    std::vector<Seq> seqs;
    while (seqs.size() < nseq) {
      uint64_t k = rng() % 4 == 0 ? 1 + rng() % (UINT64_C(1) << 40) : 1 + rng() % 3000;
      int64_t c = (int64_t)(rng() % 4 == 0 ? 1 + rng() % (UINT64_C(1) << 35) : 1 + rng() % 3000);
      if (rng() & 1) c = -c;
      if (std::gcd(k, abs_c(c)) != 1 || std::gcd((uint64_t)b, abs_c(c)) != 1) continue;
      seqs.push_back({k, c});
    }
    std::vector<Sub> subs;
    for (uint32_t s = 0; s < nseq; s++)
      for (uint32_t d = 0; d < Q; d++) {
        if (rng() % 4 == 0) continue;
        uint32_t step = Q, off = d;
        if (rng() % 3 == 0) {  // only every other exponent of the residue class
          step = 2 * Q;
          off = d + (rng() & 1) * Q;
        }
        subs.push_back({s, d, step, off});
      }
    if (subs.empty()) subs.push_back({0, 0, Q, 0});
    uint32_t nmin = rng() % 60, nmax = nmin + 1 + rng() % 2500;
    // Plant: a term of a subsequence of the sequence becomes divisible by target.
    for (const Sub &e : subs) {
      if (rng() % 2 || target <= b) continue;
      uint32_t n0 = nmin + (e.n_offset + e.n_step - nmin % e.n_step) % e.n_step;
      if (n0 > nmax) continue;
      n0 += e.n_step * (uint32_t)(rng() % ((nmax - n0) / e.n_step + 1));
      Seq &q = seqs[e.seq];
      if (target > (UINT64_C(1) << 62)) {  // a c near p would not fit: k = -c * b^-n0 instead
        uint64_t bn = exact_powmod(b, n0, target);
        uint64_t k = exact_mulmod(negc(q.c, target), exact_powmod(bn, target - 2, target), target);
        if (k != 0 && std::gcd(k, abs_c(q.c)) == 1) q.k = k;
        continue;
      }
      // As in the program's sequences, gcd(k, c) = 1 and gcd(b, c) = 1 stay:
      // a prime dividing both k and c divides every term.
      Seq was = q;
      if (rng() & 1) q.k = 1 + rng() % std::min<uint64_t>(target - 1, UINT64_C(1) << 40);
      uint64_t r = (target - exact_mulmod(q.k % target, exact_powmod(b, n0, target), target)) % target;
      if (r == 0) {
        q = was;
        continue;
      }
      q.c = rng() & 1 ? (int64_t)r : (int64_t)r - (int64_t)target;
      if (std::gcd(q.k, abs_c(q.c)) != 1 || std::gcd((uint64_t)b, abs_c(q.c)) != 1) q = was;
    }
    load(b, Q, nmin, nmax, seqs, subs);
    setup_plan();
    if (rng() & 1) {
      uint32_t R = nmax / Q + 1 - nmin / Q;
      if (rng() & 1) {
        uint32_t giant = rng() % 4 == 0 ? 1 : 1 + rng() % 80;
        set_sizes(std::min<uint32_t>((R + giant - 1) / giant, 32767), giant);
      } else {
        uint32_t baby = 1 + rng() % 40;
        set_sizes(baby, (R + baby - 1) / baby);
      }
    }
    uint64_t primes[3] = {target, random_prime(rng() % 4), random_prime(rng() % 4)};
    for (uint64_t p : primes) {
      if (p <= b) {
        ASSERT_EQ(run_kernel(bsgs_small, p), oracle(p)) << "bsgs_small p=" << p << " " << describe(b, Q, seqs);
        continue;
      }
      check_all_variants(p, describe(b, Q, seqs));
      if (HasFatalFailure()) return;
      if (p == target) planted_found += oracle(p).size();
    }
  }
  EXPECT_GT(planted_found, 200u);
}

// Brute force over a plan's own copy of the tables and its window.
solutions plan_oracle(const sieve_plan &pl, uint64_t p) {
  solutions out;
  for (uint32_t s = 0; s < pl.psub_count; s++) {
    const plan_seq &q = pl.PSEQ[pl.PSUB[s].seq];
    for (uint64_t j = pl.sieve_low; j < pl.sieve_low + pl.sieve_range; j++)
      if (exact_term_mod(q.k, pl.base, pl.Q * j + pl.PSUB[s].d, q.c, p) == 0) out.push_back({s, (uint32_t)j});
  }
  return out;
}

solutions sorted_terms(const std::vector<solution> &found) {
  solutions got;
  for (const solution &f : found) for_solution_terms(f, [&](uint32_t m) { got.push_back({f.s, m}); });
  std::sort(got.begin(), got.end());
  return got;
}

// A plan is a value: one made for a table sieves it after the tables have
// been replaced and a second plan made for the new ones, and the two sieve
// at the same time, each on its own thread with its own prime_state.
TEST_F(BsgsTest, PlansAreValues) {
  std::vector<uint64_t> primes;
  for (uint64_t from : {UINT64_C(1000003), UINT64_C(4294967000), UINT64_C(1000000000039), UINT64_C(2305843009213693951)})
    for (uint64_t q = from, n = 0; n < 5; q++)
      if (exact_is_prime64(q)) primes.push_back(q), n++;
  // a sequence a prime, whose term at n_j that prime divides: k*b^n + c
  // with c = -k*b^n mod p
  auto planted = [&](uint64_t b, uint64_t k0, uint32_t n0, uint32_t dn) {
    std::vector<Seq> seqs;
    for (size_t j = 0; j < primes.size(); j++) {
      const uint64_t p = primes[j], k = k0 + 2 * j;
      seqs.push_back({k, -(int64_t)exact_mulmod(k % p, exact_powmod(b, n0 + dn * j, p), p)});
    }
    return seqs;
  };
  load(2, 1, 0, 2000, planted(2, 3, 11, 37), all_subs((uint32_t)primes.size(), 1));
  sieve_plan first = make_test_plan(t);
  // every exponent of the planted sequences, and one with even exponents
  // only: a plan with filters
  std::vector<Seq> seqs = planted(3, 2, 13, 53);
  std::vector<Sub> subs;
  for (uint32_t j = 0; j < seqs.size(); j++) subs.insert(subs.end(), {{j, 0, 1, 0}, {j, 1, 1, 0}});
  subs.push_back({(uint32_t)seqs.size(), 0, 2, 0});
  seqs.push_back({2, 1});
  load(3, 2, 10, 3000, seqs, subs);
  sieve_plan second = make_test_plan(t);
  ASSERT_NE(first.base, second.base);
  const sieve_plan *plans[2] = {&first, &second};
  // what each plan's kernels must find: every solution of the window, and
  // with filters at least those of the real terms (the second table's)
  auto real = [](const solutions &all) {
    solutions out;
    for (auto &sj : all) {
      const subseq_entry &e = t.SUBSEQ[sj.first];
      if (((uint64_t)t.subseq_Q * sj.second + e.d) % e.n_step == e.n_offset) out.push_back(sj);
    }
    return out;
  };
  std::vector<solutions> want[2];
  size_t found = 0;
  for (int i = 0; i < 2; i++)
    for (uint64_t p : primes) {
      want[i].push_back(plan_oracle(*plans[i], p));
      found += want[i].back().size();
    }
  std::vector<solutions> want_real;
  for (const solutions &w : want[1]) want_real.push_back(real(w));
  ASSERT_EQ(second.stage[STAGE_32].search, bsgs32_flt);
  ASSERT_EQ(first.stage[STAGE_32].search, bsgs32_noflt);
  std::vector<std::string> faults[2];
  auto sieve = [&](int i) {
    const sieve_plan &pl = *plans[i];
    prime_state state(pl);
    for (int round = 0; round < 50; round++)  // long enough for the two to overlap
      for (size_t j = 0; j < primes.size(); j++) {
        const uint64_t p = primes[j];
        state.found.clear();
        pl.stage[p <= UINT32_MAX ? STAGE_32 : p < MONT_FROM ? STAGE_64 : STAGE_MONT].kernel(state, p);
        const solutions got = sorted_terms(state.found);
        const bool right = i == 0 ? got == want[0][j]
                                  : std::includes(want[1][j].begin(), want[1][j].end(), got.begin(), got.end()) &&
                                        std::includes(got.begin(), got.end(), want_real[j].begin(), want_real[j].end());
        if (!right) faults[i].push_back("plan " + std::to_string(i) + " p=" + std::to_string(p));
      }
  };
  std::thread other(sieve, 1);
  sieve(0);
  other.join();
  EXPECT_GE(found, 2 * primes.size());
  EXPECT_TRUE(faults[0].empty()) << faults[0].front();
  EXPECT_TRUE(faults[1].empty()) << faults[1].front();
}

// A prime_state owns its buffers and moves them: the state moved from holds
// none and no plan, the one moved to sieves as the first did.
TEST_F(BsgsTest, PrimeStateMoves) {
  static_assert(!std::is_copy_constructible_v<prime_state> && std::is_nothrow_move_constructible_v<prime_state>);
  static_assert(!std::is_copy_constructible_v<sieve_plan> && std::is_nothrow_move_assignable_v<prime_state>);
  load(2, 1, 0, 2000, {{3, -1}, {5, 1}}, all_subs(2, 1));
  setup_plan();
  const uint64_t p = 1000003;
  ASSERT_EQ(run_kernel(bsgs32_noflt, p), plan_oracle(plan, p));
  uint64_t *D = ps.D64;
  uint16_t *slots = ps.ht.htable;
  prime_state moved(std::move(ps));
  EXPECT_EQ(ps.plan, nullptr);
  EXPECT_EQ(ps.D64, nullptr);
  EXPECT_EQ(ps.ht.htable, nullptr);
  EXPECT_EQ(moved.plan, &plan);
  EXPECT_EQ(moved.D64, D);
  EXPECT_EQ(moved.ht.htable, slots);
  ps = std::move(moved);
  EXPECT_EQ(moved.D64, nullptr);
  EXPECT_EQ(run_kernel(bsgs32_noflt, p), plan_oracle(plan, p));
}

// A prime that no subsequence passes: no baby steps, BJ64 keeps the values of
// the earlier prime, nothing is eliminated, and the 64-bit kernel restores the
// caller's rounding mode on its early return too.
TEST_F(BsgsTest, FilteredPrimeCostsNothing) {
  // 2*10^n - 3 with even exponents needs (2/p) = (3/p): no residue map.
  load(10, 2, 0, 2000, {{2, -3}}, {{0, 0, 2, 0}});
  setup_plan();
  ASSERT_EQ(plan.filter.modulus, 0u);
  ASSERT_EQ(plan.stage[STAGE_32].kernel, bsgs32_flt);
  ASSERT_EQ(plan.stage[STAGE_64].kernel, bsgs64_flt);
  uint64_t pass32 = 0, fail32 = 0, pass64 = 0, fail64 = 0;
  for (uint64_t p = 1000001; !pass32 || !fail32; p += 2)
    if (exact_is_prime64(p)) (euler(2, p) == euler(3, p) ? pass32 : fail32) = p;
  for (uint64_t p = (UINT64_C(1) << 45) + 1; !pass64 || !fail64; p += 2)
    if (exact_is_prime64(p)) (euler(2, p) == euler(3, p) ? pass64 : fail64) = p;

  uint32_t m = plan.baby_count;
  run_kernel(bsgs32_flt, pass32);
  std::vector<uint32_t> before((uint32_t *)ps.ht.BJ64, (uint32_t *)ps.ht.BJ64 + m);
  EXPECT_TRUE(run_kernel(bsgs32_flt, fail32).empty());
  EXPECT_EQ(std::vector<uint32_t>((uint32_t *)ps.ht.BJ64, (uint32_t *)ps.ht.BJ64 + m), before);
  EXPECT_EQ(plan.stage[STAGE_32].setup(ps, fail32), 0u);
  EXPECT_EQ(plan.stage[STAGE_32].setup(ps, pass32), 1u);

  for (int mode : {FE_UPWARD, FE_DOWNWARD, FE_TONEAREST}) {
    fesetround(mode);
    run_kernel(bsgs64_flt, pass64);
    EXPECT_EQ(fegetround(), mode);
    EXPECT_EQ(vector_rounding(), mode);
    std::vector<uint64_t> before64(ps.ht.BJ64, ps.ht.BJ64 + m);
    EXPECT_TRUE(run_kernel(bsgs64_flt, fail64).empty());
    EXPECT_EQ(fegetround(), mode);
    EXPECT_EQ(vector_rounding(), mode);
    EXPECT_EQ(std::vector<uint64_t>(ps.ht.BJ64, ps.ht.BJ64 + m), before64);
    run_kernel(bsgs64_noflt, pass64);
    EXPECT_EQ(fegetround(), mode);
    EXPECT_EQ(vector_rounding(), mode);
  }
  fesetround(FE_TONEAREST);
}

// ---------------------------------------------------------------- per-prime set-up

TEST_F(BsgsTest, SetupValues) {
  // b = 2, p = 7, Q = 3: bd = {1, 4, 2}, b^-3 = 1; k = 3, c = -1: ck = 5; c = +1: ck = 2.
  load(2, 3, 0, 30, {{3, -1}, {3, 1}}, all_subs(2, 3));
  setup_plan();
  setup32_noflt_smallkc(ps, 7);
  uint32_t *bd = (uint32_t *)ps.bd64, *ck = (uint32_t *)ps.ck64, *D = (uint32_t *)ps.D64;
  EXPECT_EQ(bd[0], 1u);
  EXPECT_EQ(bd[1], 4u);
  EXPECT_EQ(bd[2], 2u);
  EXPECT_EQ(ps.bQ32, 1u);
  EXPECT_EQ(ck[0], 5u);
  EXPECT_EQ(ck[1], 2u);
  EXPECT_EQ(D[1], 5u * 4 % 7);
  // bigkc, k = 78900 = 263 * 300 and p = 263: k mod p = 0, so ck = 0.
  load(2, 1, 0, 30, {{78900, 1}}, all_subs(1, 1));
  setup_plan();
  setup32_noflt_bigkc(ps, 263);
  EXPECT_EQ(((uint32_t *)ps.ck64)[0], 0u);
  EXPECT_EQ(ps.bQ32, 132u);  // 2^-1 mod 263
  // The 64-bit forms give the same values.
  for (auto setup : {setup64_noflt_smallkc, setup64_noflt_bigkc}) {
    load(3, 4, 0, 30, {{5, -7}, {11, 13}}, all_subs(2, 4));
    setup_plan();
    uint64_t p = 2251799813685119;
    mod64_init(ps.md, p);
    setup(ps, p);
    mod64_fini(ps.md);
    uint64_t binv = exact_powmod(3, p - 2, p);
    for (uint32_t d = 0; d < 4; d++) EXPECT_EQ(ps.bd64[d], exact_powmod(binv, d, p));
    EXPECT_EQ(ps.bQ64, exact_powmod(binv, 4, p));
    for (uint32_t s = 0; s < 8; s++) {
      const seq_entry &q = t.SEQ[t.SUBSEQ[s].seq];
      uint64_t want = exact_mulmod(exact_mulmod(negc(q.c, p), exact_powmod(q.k, p - 2, p), p), exact_powmod(binv, t.SUBSEQ[s].d, p), p);
      EXPECT_EQ(ps.D64[s], want) << s;
    }
  }
}

// Many subsequences to each d: the targets are computed by d in the form's
// lanes (sieve_plan::groups), and must equal the one-at-a-time ones of the
// scalar form in every form, with and without filters, for primes of the
// 32-bit stage and of the 64-bit stage below and above the AVX2 form's
// limit 2^50 (where its set-up multiplies one target at a time). The
// Montgomery stage's set-up, one product a target with the k's inverted in
// the AVX-512 lanes (150 sequences: whole blocks and a tail), must give the
// forms of the same targets just above 2^51, both sides of IFMA52_REACH,
// near 2^62 and 2^63 and below 2^64. A table of big k and c too (k above
// 2^62, one a multiple of a prime here, |c| above 2^40).
TEST_F(BsgsTest, GroupedTargetsEveryForm) {
  auto prime_near = [](uint64_t n, int64_t dir) {
    n |= 1;
    while (!exact_is_prime64(n)) n += 2 * dir;
    return n;
  };
  const uint64_t above_2_50 = prime_near((UINT64_C(1) << 50) + 1, 1);
  const std::vector<uint64_t> mont_primes = {
      prime_near((UINT64_C(1) << 51) + 1, 1), prime_near(IFMA52_REACH - 1, -1),     prime_near(IFMA52_REACH + 1, 1),
      prime_near(UINT64_C(1) << 62, -1),      prime_near((UINT64_C(1) << 63) - 1, -1), prime_near((UINT64_C(1) << 63) + 1, 1),
      prime_near(UINT64_MAX, -1)};
  struct mont_setups {
    uint32_t (*noflt)(prime_state &, uint64_t);
    uint32_t (*flt)(prime_state &, uint64_t);
  };
  const mont_setups small_mont = {setup_mont_noflt_smallkc, setup_mont_flt_smallkc};
  const mont_setups big_mont = {setup_mont_noflt_bigkc, setup_mont_flt_bigkc};
  auto want = [](uint32_t s, uint64_t p) {
    const seq_entry &q = t.SEQ[t.SUBSEQ[s].seq];
    uint64_t binv = exact_powmod(2, p - 2, p);
    return exact_mulmod(exact_mulmod(negc(q.c, p), exact_powmod(q.k % p, p - 2, p), p),
                        exact_powmod(binv, t.SUBSEQ[s].d, p), p);
  };
  const simd_form chosen = plan.step_form;
  for (int big_table = 0; big_table < 2; big_table++) {
    std::vector<Seq> seqs;
    const int64_t cs[] = {1, -1, -5, 7};
    for (uint32_t i = 0; i < 150; i++) {
      if (!big_table) {
        seqs.push_back({3 + 2 * (uint64_t)i, cs[i % 4]});
        continue;
      }
      int64_t c = i % 4 < 2 ? cs[i % 4] : (i % 2 ? 1 : -1) * ((INT64_C(1) << 40) + 3 * i);
      seqs.push_back({(UINT64_C(1) << 62) + 2 * (uint64_t)i + 1, c});
    }
    if (big_table) seqs[7].k = 3 * mont_primes[0];  // p divides k: the target 0
    load(2, 2, 0, 40, seqs, all_subs(150, 2));
    setup_plan();
    ASSERT_FALSE(plan.groups.empty());
    if (!big_table) {
      EXPECT_TRUE(plan.stage[STAGE_64].setup == setup64_flt_smallkc_by_d ||
                  plan.stage[STAGE_64].setup == setup64_noflt_smallkc_by_d);
    }
    for (int form : machine_forms()) {
      set_step_form(plan, (simd_form)form);
      std::vector<uint64_t> primes = mont_primes;
      if (!big_table)
        primes.insert(primes.begin(), {UINT64_C(4294967291), UINT64_C(1000000000039), above_2_50, UINT64_C(2251799813685119)});
      for (uint64_t p : primes) {
        const bool mont = p > (UINT64_C(1) << 51);
        const std::string where = std::string(simd_form_name((simd_form)form)) + " p=" + std::to_string(p) +
                                  (big_table ? " big k, c" : "");
        for (int big = big_table; big < 2; big++)
          for (int flt = 0; flt < 2; flt++) {
            uint32_t n = t.subseq_count;
            if (mont) {
              const mont_setups &m = big ? big_mont : small_mont;
              if (flt)
                n = m.flt(ps, p);
              else
                m.noflt(ps, p);
            } else if (p <= UINT32_MAX) {
              uint32_t p32 = (uint32_t)p;
              if (flt)
                n = (big ? setup32_flt_bigkc_by_d : setup32_flt_smallkc_by_d)(ps, p32);
              else
                (big ? setup32_noflt_bigkc_by_d : setup32_noflt_smallkc_by_d)(ps, p32);
            } else {
              mod64_init(ps.md, p);
              if (flt)
                n = (big ? setup64_flt_bigkc_by_d : setup64_flt_smallkc_by_d)(ps, p);
              else
                (big ? setup64_noflt_bigkc_by_d : setup64_noflt_smallkc_by_d)(ps, p);
              mod64_fini(ps.md);
            }
            ASSERT_GT(n, 0u) << where;
            for (uint32_t j = 0; j < n; j++) {
              uint32_t s = flt ? ps.C32[j] : j;
              uint64_t got = p <= UINT32_MAX ? ((uint32_t *)ps.D64)[j] : ps.D64[j];
              if (mont) got = from_mont(ps.mt, got);
              ASSERT_EQ(got, want(s, p)) << where << " big " << big << " filters " << flt << " target " << j;
            }
          }
      }
    }
  }
  set_step_form(plan, chosen);
}

// The active subsequences listed run by run (sieve_plan::runs: here each
// sequence's two subsequences of even d share a filter class) against the
// verdicts one subsequence at a time, in the plan's order, and the
// sequences they belong to, for primes of both widths.
TEST_F(BsgsTest, ActiveListsByRuns) {
  std::vector<Seq> seqs;
  std::vector<Sub> subs;
  for (uint32_t i = 0; i < 150; i++) {
    seqs.push_back({3 + 2 * (uint64_t)i, i % 3 ? 1 : -1});
    subs.push_back({i, 0, 4, 0});
    subs.push_back({i, 2, 4, 2});
  }
  load(2, 4, 0, 80, seqs, subs);
  setup_plan();
  const sieve_plan &pl = plan;
  ASSERT_FALSE(pl.runs.empty());
  std::mt19937_64 rng(5);
  for (int t = 0; t < 40; t++) {
    uint64_t p = t < 20 ? 1000003 + 2 * (rng() % 100000000) : 1000000000039 + 2 * (rng() % 1000000);
    while (!exact_is_prime64(p)) p += 2;
    if (p <= UINT32_MAX)
      do_filters32(ps, (uint32_t)p);
    else
      do_filters64(ps, p);
    std::vector<uint32_t> want_c, want_seqs;
    for (uint32_t s = 0; s < pl.psub_count; s++)
      if (ps.filter_p[pl.PSUB[s].filter]) {
        want_c.push_back(s);
        if (want_seqs.empty() || want_seqs.back() != pl.PSUB[s].seq) want_seqs.push_back(pl.PSUB[s].seq);
      }
    uint32_t ns = 0, n = active_subseqs(ps, &ns);
    ASSERT_EQ(std::vector<uint32_t>(ps.C32, ps.C32 + n), want_c) << "p=" << p;
    ASSERT_EQ(std::vector<uint32_t>(ps.seq_list, ps.seq_list + ns), want_seqs) << "p=" << p;
  }
}

// The verdicts of do_filters32/64 for random tables with even Q, against the
// Jacobi symbols of k*b^n and -c for a representative exponent n, and the
// power conditions against p mod 2^(f+1).
TEST_F(BsgsTest, FilterVerdictsMatchJacobiSymbols) {
  std::mt19937_64 rng(99);
  int qr_checked = 0, power_checked = 0;
  for (int round = 0; round < 200; round++) {
    uint32_t b = std::vector<uint32_t>{2, 3, 5, 6, 10, 11, 4, 9, 16, 13}[rng() % 10];
    uint32_t Q = 2 * (1 + rng() % 4);
    std::vector<Seq> seqs;
    while (seqs.size() < 3) {
      uint64_t k = rng() % 3 == 0 ? 1 : rng() % 5 == 0 ? rng() % (UINT64_C(1) << 45) + 1 : 1 + rng() % 500;
      if (rng() % 4 == 0 && k < (UINT64_C(1) << 31)) k = k * k;
      int64_t c = rng() % 3 == 0 ? 1 : (int64_t)(1 + rng() % (rng() % 5 == 0 ? (UINT64_C(1) << 40) : 500));
      if (rng() % 4 == 0 && c < 3000000) c = c * c;
      if (rng() & 1) c = -c;
      if (std::gcd(k, abs_c(c)) != 1 || std::gcd((uint64_t)b, abs_c(c)) != 1) continue;
      seqs.push_back({k, c});
    }
    // Several subsequences, so that no single condition becomes global.
    std::vector<Sub> subs;
    for (uint32_t s = 0; s < 3; s++)
      for (uint32_t d = 0; d < Q; d++) subs.push_back({s, d, Q, d});
    load(b, Q, 0, 1000, seqs, subs);
    setup_plan();
    for (int i = 0; i < 8; i++) {
      uint64_t p = i < 4 ? prev_prime(b + 3 + rng() % UINT64_C(4294967000)) : prev_prime((UINT64_C(1) << 32) + rng() % (UINT64_C(1) << 50));
      if (p <= b + 2 || p > (UINT64_C(1) << 51)) continue;
      if (p <= UINT32_MAX)
        do_filters32(ps, (uint32_t)p);
      else
        do_filters64(ps, p);
      for (uint32_t s = 0; s < t.subseq_count; s++) {
        uint32_t f = plan.PSUB[s].filter;
        const seq_entry &q = t.SEQ[t.SUBSEQ[s].seq];
        if (f == 0) continue;
        if (f <= 5) {
          EXPECT_EQ(ps.filter_p[f], p % (UINT64_C(2) << f) == 1) << "f=" << f << " p=" << p;
          power_checked++;
          continue;
        }
        if (q.k % p == 0 || abs_c(q.c) % p == 0) continue;
        uint64_t n = t.SUBSEQ[s].n_offset;
        int lhs = euler(exact_mulmod(q.k % p, exact_powmod(b, n, p), p), p), rhs = euler(negc(q.c, p), p);
        EXPECT_EQ(ps.filter_p[f] != 0, lhs == rhs) << "p=" << p << " k=" << q.k << " c=" << q.c << " b=" << b
                                                  << " n=" << n;
        qr_checked++;
      }
    }
  }
  EXPECT_GT(qr_checked, 1000);
  EXPECT_GT(power_checked, 10);
}

// ---------------------------------------------------------------- set-up

std::string init_verbose() {
  plan_opts.verbose = 2;
  const message_settings loud{2};
  message_scope scope(loud);
  testing::internal::CaptureStdout();
  setup_plan();
  plan_opts.verbose = 1;
  return testing::internal::GetCapturedStdout();
}

TEST_F(BsgsTest, GlobalFilterExamples) {
  // 3*2^n-1, only odd exponents: (6/p) = 1.
  load(2, 2, 1, 999, {{3, -1}}, {{0, 1, 2, 1}});
  std::string out = init_verbose();
  EXPECT_NE(out.find("Filtering for primes of the form p=1,5,19,23 (mod 24).\n"), std::string::npos) << out;
  EXPECT_EQ(plan.filter.modulus, 24u);
  EXPECT_EQ(plan.PSUB[0].filter, 0u);
  EXPECT_EQ(plan.stage[STAGE_32].kernel, bsgs32_noflt);
  // Two sequences sharing the condition.
  load(2, 2, 1, 999, {{3, -1}, {27, -1}}, {{0, 1, 2, 1}, {1, 1, 2, 1}});
  out = init_verbose();
  EXPECT_NE(out.find("p=1,5,19,23 (mod 24).\n"), std::string::npos) << out;
  // 2^n+1 with exponents = 0 mod 8: p = 1 (mod 16).
  load(2, 8, 0, 4000, {{1, 1}}, {{0, 0, 8, 0}});
  out = init_verbose();
  EXPECT_NE(out.find("Filtering for primes of the form p=1 (mod 16).\n"), std::string::npos) << out;
  EXPECT_EQ(plan.filter.modulus, 14u);
  EXPECT_EQ(plan.filter.residues, nullptr);
  EXPECT_EQ(plan.PSUB[0].filter, 0u);
  // 4^n-3: (3/p); 4^n+3: (-3/p).
  load(4, 2, 0, 999, {{1, -3}}, all_subs(1, 2));
  out = init_verbose();
  EXPECT_NE(out.find("p=1,11 (mod 12).\n"), std::string::npos) << out;
  load(4, 2, 0, 999, {{1, 3}}, all_subs(1, 2));
  out = init_verbose();
  EXPECT_NE(out.find("p=1 (mod 6).\n"), std::string::npos) << out;
  // A0 = 2, B0 = 3: no map; per-subsequence filtering with t = 0.5.
  load(10, 2, 0, 99999, {{2, -3}}, {{0, 0, 2, 0}});
  out = init_verbose();
  EXPECT_EQ(out.find("Filtering"), std::string::npos) << out;
  EXPECT_EQ(plan.filter.modulus, 0u);
  EXPECT_GE(plan.PSUB[0].filter, 6u);
  EXPECT_EQ(plan.stage[STAGE_32].kernel, bsgs32_flt);
  EXPECT_EQ(plan.giant_count, 316u);  // sqrt(50000 / 0.5)
  // Without -v nothing is printed; with -y no filter at all.
  load(2, 2, 1, 999, {{3, -1}}, {{0, 1, 2, 1}});
  testing::internal::CaptureStdout();
  setup_plan();
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(plan.filter.modulus, 24u);
  plan_opts.no_filter = true;
  load(2, 2, 1, 999, {{3, -1}}, {{0, 1, 2, 1}});
  setup_plan();
  EXPECT_EQ(plan.filter.modulus, 0u);
  EXPECT_EQ(plan.PSUB[0].filter, 0u);
}

// Power conditions of different strength: the weakest one becomes global.
TEST_F(BsgsTest, PowerConditionsPartlyGlobal) {
  // 2^n+1 with n = 0 mod 8 (p = 1 mod 16) and 2^n+1 with n = 2 mod 4 (p = 1 mod 4).
  load(2, 8, 0, 4000, {{1, 1}}, {{0, 0, 8, 0}, {0, 2, 4, 2}});
  setup_plan();
  EXPECT_EQ(plan.filter.modulus, 2u);
  EXPECT_EQ(plan.PSUB[0].filter, 3u);
  EXPECT_EQ(plan.PSUB[1].filter, 0u);
  EXPECT_EQ(plan.stage[STAGE_32].kernel, bsgs32_flt);
}

// The global filter comes from a sequence that is still in the table, not
// from the first entry of SEQ, which may have lost its subsequences: for
// 5*2^n-1 (odd n) the condition is (10/p) = 1, and the map of 6 that
// 3*2^n-1 would give drops primes that divide terms.
TEST_F(BsgsTest, GlobalFilterIgnoresSequenceWithoutSubsequences) {
  load(2, 2, 1, 999, {{3, -1}, {5, -1}}, {{1, 1, 2, 1}});
  setup_plan();
  EXPECT_EQ(plan.filter.modulus, 0u);
  EXPECT_GE(plan.PSUB[0].filter, 6u);
  EXPECT_EQ(plan.stage[STAGE_32].kernel, bsgs32_flt);
  load(2, 2, 1, 999, {{5, -1}, {3, -1}}, {{1, 1, 2, 1}});
  setup_plan();
  EXPECT_EQ(plan.filter.modulus, 24u);
  EXPECT_EQ(plan.filter.residues[0], 0x880022u);
}

TEST_F(BsgsTest, SizesWorkedExamples) {
  struct {
    uint32_t nmin, nmax, nseq;
    uint32_t M, m;
    bool notes;
  } cases[] = {
      {0, 99999, 1, 316, 317, false},
      {1, 100000, 1, 316, 317, false},
      {0, 999999999, 1, 31622, 31624, false},
      {0, 1999999999, 1, 61038, 32767, true},
      {0, 99999, 10, 100, 1000, false},
      {5, 5, 1, 1, 1, false},
  };
  for (auto &c : cases) {
    std::vector<Seq> seqs;
    for (uint32_t i = 0; i < c.nseq; i++) seqs.push_back({3 + 2 * i, -1});
    load(2, 1, c.nmin, c.nmax, seqs, all_subs(c.nseq, 1));
    std::string out = init_verbose();
    const sieve_plan &z = plan;
    EXPECT_EQ(z.giant_count, c.M) << c.nmax;
    EXPECT_EQ(z.baby_count, c.m) << c.nmax;
    EXPECT_EQ(z.sieve_range, (uint64_t)c.m * c.M);
    EXPECT_EQ(z.sieve_low, c.nmin);
    EXPECT_EQ(out.find("NOTE: Quorlex was compiled with SHORT_HASHTABLE=1. It may be\n"
                       "NOTE: worthwhile compiling with SHORT_HASHTABLE=0 for this job.\n") != std::string::npos,
              c.notes)
        << out;
    char line[200];
    snprintf(line, sizeof line, "Sieve range is %u to %u, using %u baby steps, %u giant steps.\n", c.nmin,
             c.nmin + c.m * c.M - 1, c.m, c.M);
    EXPECT_NE(out.find(line), std::string::npos) << out;
  }
  EXPECT_EQ(plan.sieve_range, 1u);
  // -B moves the balance towards baby steps; Q > 1 divides the range.
  plan_opts.baby_step_factor = 4.0;
  load(2, 1, 0, 99999, {{3, -1}}, all_subs(1, 1));
  setup_plan();
  EXPECT_EQ(plan.giant_count, 158u);
  EXPECT_EQ(plan.baby_count, 633u);
  plan_opts.baby_step_factor = 1e-30;  // more giant steps than exponents would be useless
  load(2, 1, 0, 99999, {{3, -1}}, all_subs(1, 1));
  setup_plan();
  EXPECT_EQ(plan.giant_count, 100000u);
  EXPECT_EQ(plan.baby_count, 1u);
  plan_opts.baby_step_factor = 1.0;
  load(2, 6, 13, 60013, {{3, -1}}, all_subs(1, 6));
  std::string out = init_verbose();
  EXPECT_EQ(plan.sieve_low, 2u);
  EXPECT_NE(out.find("Sieve range is 12 to "), std::string::npos) << out;
}

TEST_F(BsgsTest, KernelChoice) {
  // b = 2 and small k, c: smallkc everywhere; no filters at Q = 1.
  load(2, 1, 0, 100, {{3, -1}, {255, 7}}, all_subs(2, 1));
  setup_plan();
  EXPECT_EQ(plan.stage[STAGE_32].setup, setup32_noflt_smallkc);
  EXPECT_EQ(plan.stage[STAGE_64].setup, setup64_noflt_smallkc);
  EXPECT_EQ(plan.stage[STAGE_32].kernel, bsgs32_noflt);
  EXPECT_EQ(plan.stage[STAGE_64].kernel, bsgs64_noflt);
  EXPECT_EQ(plan.stage[STAGE_MONT].setup, setup_mont_noflt_smallkc);
  EXPECT_EQ(plan.stage[STAGE_MONT].kernel, bsgs_mont_noflt);
  EXPECT_EQ(small_limit(t), 257u);
  // b = 10, k = 70000: L stays 257, so the 32-bit primes may be below k.
  load(10, 1, 0, 100, {{70000, 1}}, all_subs(1, 1));
  setup_plan();
  EXPECT_EQ(small_limit(t), 257u);
  EXPECT_EQ(plan.stage[STAGE_32].setup, setup32_noflt_bigkc);
  EXPECT_EQ(plan.stage[STAGE_64].setup, setup64_noflt_smallkc);
  // k = 40000, |c| <= 40000, b = 3: L = 40000.
  load(3, 1, 0, 100, {{40000, -1}, {2, 39999}}, all_subs(2, 1));
  setup_plan();
  EXPECT_EQ(small_limit(t), 40000u);
  EXPECT_EQ(plan.stage[STAGE_32].setup, setup32_noflt_smallkc);
  // The 64-bit limits: k above 4294967294 or |c| above 2147483646.
  load(2, 1, 0, 100, {{4294967295, 1}}, all_subs(1, 1));
  setup_plan();
  EXPECT_EQ(plan.stage[STAGE_64].setup, setup64_noflt_bigkc);
  EXPECT_EQ(plan.stage[STAGE_MONT].setup, setup_mont_noflt_bigkc);
  load(2, 1, 0, 100, {{4294967293, 2147483646}}, all_subs(1, 1));
  setup_plan();
  EXPECT_EQ(plan.stage[STAGE_64].setup, setup64_noflt_smallkc);
  load(2, 1, 0, 100, {{1, -2147483647}}, all_subs(1, 1));
  setup_plan();
  EXPECT_EQ(plan.stage[STAGE_64].setup, setup64_noflt_bigkc);
  // With filters: the flt forms.
  load(10, 2, 0, 1000, {{2, -3}, {70000, 1}}, {{0, 0, 2, 0}, {1, 1, 2, 1}});
  setup_plan();
  EXPECT_EQ(plan.stage[STAGE_32].kernel, bsgs32_flt);
  EXPECT_EQ(plan.stage[STAGE_32].setup, setup32_flt_bigkc);
  EXPECT_EQ(plan.stage[STAGE_64].setup, setup64_flt_smallkc);
  EXPECT_EQ(plan.stage[STAGE_MONT].kernel, bsgs_mont_flt);
  EXPECT_EQ(plan.stage[STAGE_MONT].setup, setup_mont_flt_smallkc);
}

TEST_F(BsgsTest, Helpers) {
  EXPECT_EQ(squares(0), 5u);
  EXPECT_EQ(squares(1), 5u);
  EXPECT_EQ(squares(2), 0u);
  EXPECT_EQ(squares(4), 1u);
  EXPECT_EQ(squares(16), 2u);
  EXPECT_EQ(squares(256), 3u);
  EXPECT_EQ(squares(65536), 4u);
  EXPECT_EQ(squares(UINT64_C(1) << 32), 5u);
  EXPECT_EQ(squares(36), 1u);
  EXPECT_EQ(squares(UINT64_C(4294967295) * 4294967295), 1u);
  EXPECT_EQ(squares(UINT64_C(4294967295) * 4294967295 - 1), 0u);
  EXPECT_EQ(squares((UINT64_C(1) << 30) + 1) , 0u);
  EXPECT_EQ(squares(((UINT64_C(1) << 30) + 1) * ((UINT64_C(1) << 30) + 1)), 1u);
  struct {
    int32_t x;
    uint32_t modulus;
  } maps[] = {{-7, 14}, {-6, 24}, {-5, 20}, {-3, 6}, {-2, 8}, {-1, 4}, {2, 8}, {3, 12}, {5, 10}, {6, 24}, {7, 28}};
  for (auto &e : maps) {
    const prime_filter f = make_residue_map(e.x);
    ASSERT_EQ(f.modulus, e.modulus);
    // Every odd prime below 2000 not dividing the modulus: bit set exactly when (x/p) = +1.
    for (uint64_t p = 3; p < 2000; p += 2) {
      if (!exact_is_prime64(p) || e.modulus % p == 0) continue;
      EXPECT_EQ(test_bit(f.residues, (uint32_t)(p % e.modulus)), euler((uint64_t)(e.x + 1000 * (int64_t)p), p) == 1)
          << e.x << " " << p;
    }
  }
  for (int32_t x : {0, 1, 4, -4, 8, -8, 10, 42}) {
    EXPECT_EQ(make_residue_map(x).modulus, 0u);
    EXPECT_EQ(make_residue_map(x).residues, nullptr);
  }
}

TEST_F(BsgsTest, ParseModForm) {
  struct {
    const char *text;
    int ok;
    uint32_t modulus;
    std::vector<uint32_t> bits;
  } cases[] = {
      {"6,1", 1, 6, {1}},
      {"10,-1,1", 1, 10, {1, 9}},
      {"6,1,", 1, 6, {0, 1}},
      {"6,,5", 1, 6, {0, 5}},
      {"0x10,3,0x5", 1, 16, {3, 5}},
      {"65536,65535,-65535", 1, 65536, {1, 65535}},
      {"6", 0, 0, {}},
      {"1,0", 0, 0, {}},
      {"2147483647,1", 0, 0, {}},
      {"6,6", 0, 0, {}},
      {"6,-6", 0, 0, {}},
      {"6,1x", 0, 0, {}},
      {"6;1", 0, 0, {}},
      {"", 0, 0, {}},
      {"abc", 0, 0, {}},
  };
  auto bits_of = [](const prime_filter &f) {
    std::vector<uint32_t> bits;
    for (uint32_t i = first_bit(f.residues); i < f.modulus; i = next_bit(f.residues, i + 1)) bits.push_back(i);
    return bits;
  };
  for (auto &c : cases) {
    const mod_form_filter f = parse_mod_form(c.text);
    EXPECT_EQ(f.modulus, c.modulus) << c.text;
    EXPECT_EQ(f.residues != nullptr, c.ok == 1) << c.text;
    if (c.ok) {
      EXPECT_EQ(bits_of(f.view()), c.bits) << c.text;
    }
  }
  EXPECT_EQ(parse_mod_form(nullptr).modulus, 0u);
  // A parsed filter becomes the plan's, printed with -v, and the plan holds
  // its bitmap once the settings and the parse are gone; a plan made after
  // it without one has none.
  load(2, 4, 0, 1000, {{3, -1}}, all_subs(1, 4));
  std::unique_ptr<plan_settings> settings =
      std::make_unique<plan_settings>(run_plan_settings(run_options(), simd_best_form(), parse_mod_form("10,-1,1")));
  settings->verbose = 2;
  testing::internal::CaptureStdout();
  sieve_plan filtered = make_plan(t, *settings);
  std::string out = testing::internal::GetCapturedStdout();
  settings.reset();
  EXPECT_EQ(filtered.filter.modulus, 10u);
  EXPECT_EQ(bits_of(filtered.filter), (std::vector<uint32_t>{1, 9}));
  EXPECT_NE(out.find("Filtering for primes of the form p=1,9 (mod 10).\n"), std::string::npos) << out;
  for (uint32_t s = 0; s < t.subseq_count; s++) EXPECT_EQ(filtered.PSUB[s].filter, 0u);
  sieve_plan plain = make_test_plan(t);
  EXPECT_NE(plain.filter.modulus, 10u);
}

TEST_F(BsgsTest, DescribeGlobalFilter) {
  const uint32_t *m1 = make_residue_map(-1).residues;
  testing::internal::CaptureStdout();
  describe_global_filter(4, m1, 1);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  testing::internal::CaptureStdout();
  describe_global_filter(4, m1, 2);
  describe_global_filter(6, nullptr, 2);
  describe_global_filter(0, nullptr, 2);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "Filtering for primes of the form p=1 (mod 4).\nFiltering for primes of the form p=1 (mod 8).\n");
}

}  // namespace

// ---------------------------------------------------------------- driver

namespace {

bool has(const std::string &text, const std::string &part) { return text.find(part) != std::string::npos; }

struct DriverCase {
  std::vector<std::string> args;
  std::vector<std::string> present, absent;
};

// Whole runs of the program: stage limits, their -v lines, the re-split.
TEST(Driver, StagesAndMessages) {
  const DriverCase cases[] = {
      // b = 2, small k and c: L = 257; the 32-bit stage prints 258; -p 0 starts at 3.
      {{"-v", "-p", "0", "-P", "1000", "-n", "1", "-N", "300", "3*2^n-1"},
       {"Beginning small sieve at p=3.\n", "Beginning 32 bit sieve at p=258.\n", "3 <= p <= 1000"},
       {"Beginning 64 bit sieve"}},
      // p_max at or below L: the small stage only, no re-split.
      {{"-v", "-p", "2", "-P", "257", "-n", "1", "-N", "3000", "3*2^n-1"},
       {"Beginning small sieve at p=3.\n"},
       {"Beginning 32 bit sieve", "Split", "2^12"}},
      // k above 65535: L = 257 although k is larger.
      {{"-v", "-p", "200", "-P", "1000", "-n", "1", "-N", "100", "70001*10^n+1"},
       {"Beginning small sieve at p=200.\n", "Beginning 32 bit sieve at p=258.\n"},
       {}},
      // k = 40000, |c| <= 40000, b = 3: L = 40000.
      {{"-v", "-p", "39000", "-P", "41000", "-n", "1", "-N", "100", "40000*3^n-1"},
       {"Beginning small sieve at p=39000.\n", "Beginning 32 bit sieve at p=40001.\n"},
       {}},
      // Above 2^32 only the 64-bit stage runs, without a re-split.
      {{"-v", "-p", "2251799813685000", "-P", "2251799813685119", "-n", "1", "-N", "3000", "3*2^n-1"},
       {"Beginning 64 bit sieve at p=2251799813685000.\n"},
       {"Beginning small", "Beginning 32 bit", "Split"}},
      // Across 2^32: the 64-bit stage starts at 4294967292.
      {{"-v", "-p", "4294967000", "-P", "4294968000", "-n", "1", "-N", "100", "3*2^n-1"},
       {"Beginning 32 bit sieve at p=4294967000.\n", "Beginning 64 bit sieve at p=4294967292.\n"},
       {"Beginning small"}},
      // Without -v no stage line.
      {{"-p", "2", "-P", "1000", "-n", "1", "-N", "100", "3*2^n-1"}, {"--pmax was reached"}, {"Beginning"}},
  };
  for (const DriverCase &c : cases) {
    std::string dir = make_scratch_dir("driver");
    run_result r = run_quorlex(c.args, dir);
    std::string cmd;
    for (auto &a : c.args) cmd += a + " ";
    EXPECT_EQ(r.status, 0) << cmd << r.err;
    for (auto &s : c.present) EXPECT_TRUE(has(r.out, s)) << cmd << "lacks " << s << "\n" << r.out;
    for (auto &s : c.absent) EXPECT_FALSE(has(r.out, s)) << cmd << "has " << s << "\n" << r.out;
  }
}

// After the small stage the Q = 1 table is split once and set up again.
TEST(Driver, ResplitAfterSmallStage) {
  std::string dir = make_scratch_dir("driver");
  run_result r = run_quorlex({"-v", "-p", "2", "-P", "300", "-n", "1", "-N", "3000", "3*2^n-1"}, dir);
  ASSERT_EQ(r.status, 0) << r.err;
  size_t split = r.out.find("Split 1 base 2 sequence into ");
  ASSERT_NE(split, std::string::npos) << r.out;
  size_t small = r.out.find("Beginning small sieve"), big = r.out.find("Beginning 32 bit sieve at p=258.");
  ASSERT_NE(big, std::string::npos) << r.out;
  EXPECT_LT(small, split);
  EXPECT_LT(split, big);
  // The second set-up prints its sizes again, between the split and the 32-bit stage.
  size_t second = r.out.find("Sieve range is", split);
  EXPECT_LT(second, big) << r.out;
}

// Above 2^51 the Montgomery stage takes over, with its own -v line; a
// factor on each side of the boundary is found (2^50*k - 1 with k = 2^-50
// mod p for the first prime above 2^51, 2^20 + c = 3q for the last below).
TEST(Driver, StagesAcross2To51AndUpTo2To64) {
  std::string dir = make_scratch_dir("driver");
  run_result r = run_quorlex({"-v", "-p", "2251799813685000", "-P", "2251799813685300", "-n", "1", "-N", "100",
                              "1715657000903062*2^n-1", "2^n+6755399440006781"},
                             dir);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(has(r.out, "Beginning 64 bit sieve at p=2251799813685000.\n")) << r.out;
  EXPECT_TRUE(has(r.out, "Beginning 64 bit Montgomery sieve at p=2251799813685248.\n")) << r.out;
  EXPECT_TRUE(has(r.out, "2251799813685119 | 2^20+6755399440006781\n")) << r.out;
  EXPECT_TRUE(has(r.out, "2251799813685269 | 1715657000903062*2^50-1\n")) << r.out;
  // Up to the last 64-bit number: the last prime, 2^64 - 59, divides a term.
  r = run_quorlex({"-v", "-p", "18446744073709551000", "-P", "18446744073709551615", "-n", "1", "-N", "100",
                   "12193610489401229273*2^n-1"},
                  dir);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(has(r.out, "Beginning 64 bit Montgomery sieve at p=18446744073709551000.\n")) << r.out;
  EXPECT_FALSE(has(r.out, "Beginning 64 bit sieve")) << r.out;
  EXPECT_TRUE(has(r.out, "18446744073709551557 | 12193610489401229273*2^50-1\n")) << r.out;
  EXPECT_TRUE(has(r.out, "quorlex stopped: at p=18446744073709551615 because --pmax was reached.")) << r.out;
  // Without -P a p_min near the top saturates the default p_max at 2^64 - 1.
  r = run_quorlex({"-p", "18446744073709551400", "-n", "1", "-N", "100", "3*2^n-1"}, dir);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(has(read_file(dir + "/quorlex.log"), "18446744073709551400 <= p <= 18446744073709551615"));
  EXPECT_TRUE(has(r.out, "at p=18446744073709551615 because --pmax was reached")) << r.out;
}

// A factor of a 64-bit prime just below 2^51 is found and passes the factor
// check, which runs inside the kernel's 64-bit mode: 2^20 + c = 3p.
TEST(Driver, FactorNear2To51IsChecked) {
  std::string dir = make_scratch_dir("driver");
  run_result r =
      run_quorlex({"-p", "2251799813685000", "-P", "2251799813685119", "-n", "1", "-N", "100", "2^n+6755399440006781"}, dir);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(has(r.out, "2251799813685119 | 2^20+6755399440006781\n")) << r.out;
  EXPECT_TRUE(has(r.out, "eliminated 1 term, 99 remain")) << r.out;
}

// With -p 1000 and no -P the run goes to 4000000001000 (stopped here by SIGINT).
TEST(Driver, DefaultPmax) {
  std::string dir = make_scratch_dir("driver");
  pid_t pid = spawn_quorlex({"-p", "1000", "-n", "1", "-N", "100", "3*2^n-1"}, dir);
  std::string log;
  for (int i = 0; i < 200 && !has(log, "started"); i++) {
    usleep(50000);
    if (file_exists(dir + "/quorlex.log")) log = read_file(dir + "/quorlex.log");
  }
  kill(pid, SIGINT);
  wait_quorlex(pid, dir);
  EXPECT_TRUE(has(log, "1000 <= p <= 4000000001000")) << log;
}

}  // namespace
