// Subsequences: the divisor order and the cost model behind the choice of Q,
// both builders, the walk in increasing n across entries, elimination with
// its counters, messages, duplicates and prime check, and the removal of
// emptied subsequences and sequences.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <random>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "run/events.h"
#include "sieve/factors.h"
#include "sieve/sequences.h"
#include "sieve/subseq.h"
#include "sieve/subseq_q.h"
#include "sieve/subseq_walk.h"
#include "testutil.h"

// The table these tests build their sieves in (a fresh one where a test
// needs an empty table).
static sieve_table t;

namespace {

typedef std::tuple<uint64_t, int64_t, uint32_t> term;

void collect(void *context, uint64_t k, int64_t c, uint32_t n) {
  static_cast<std::vector<term> *>(context)->push_back(term(k, c, n));
}

std::vector<term> all_terms() {
  std::vector<term> seen;
  uint32_t calls = for_each_term(t, collect, &seen);
  EXPECT_EQ(calls, seen.size());
  return seen;
}

std::vector<uint32_t> divisors;
void note_divisor(uint32_t index, uint32_t d, uint32_t) {
  EXPECT_EQ(index, divisors.size());
  divisors.push_back(d);
}

// The entry holding exponent n and its m.
void locate(uint32_t seq, uint32_t n, uint32_t *i, uint32_t *m) {
  for (uint32_t j = 0; j < t.subseq_count; j++)
    if (t.SUBSEQ[j].seq == seq && t.SUBSEQ[j].d == n % t.subseq_Q) {
      *i = j;
      *m = n / t.subseq_Q;
      return;
    }
  ADD_FAILURE() << "no entry for n=" << n;
}

class Subseq : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    static std::string dir = make_scratch_dir("subseq");
    ASSERT_EQ(chdir(dir.c_str()), 0);  // logs and files of the removals land here
  }
  void SetUp() override { fresh_table(); }
  void TearDown() override {
    t.factors.close_factors_file();
    fresh_table();
  }
  // An empty table before and after each test.
  static void fresh_table() { t = sieve_table(); }
  // Exponents of a sequence as a sieve file lists them.
  static void listed(uint32_t b, uint64_t k, int64_t c, const std::vector<uint32_t> &ns) {
    check_and_set_base(t, b, "test");
    for (uint32_t n : ns) add_seq_knc(t, k, n, c);
  }
  static std::vector<uint32_t> range(uint32_t lo, uint32_t hi, uint32_t step = 1) {
    std::vector<uint32_t> v;
    for (uint32_t n = lo; n <= hi; n += step) v.push_back(n);
    return v;
  }
  // The continued-sieve path: lists become the table at once.
  static std::string build_from_lists() {
    calculate_n_range(t);
    testing::internal::CaptureStdout();
    t.remaining_terms = make_subseqs(t, 1);
    return testing::internal::GetCapturedStdout();
  }
  // The next removal leaves no sequence (the caller then ends the run), each
  // logged as removed.
  static void expect_run_ends(const std::vector<std::string> &seqs) {
    unlink("quorlex.log");
    testing::internal::CaptureStdout();
    EXPECT_EQ(remove_eliminated_subsequences(t), 0u);
    testing::internal::GetCapturedStdout();
    std::string log = read_file("quorlex.log");
    for (const std::string &q : seqs)
      EXPECT_NE(log.find("removed candidate sequence " + q + " from the sieve"), std::string::npos) << log;
  }
  // The smallest p >= plo dividing a term of sequence s with nlo <= n <= nhi,
  // and that n.
  static uint64_t pick(uint32_t s, uint32_t nlo, uint32_t nhi, uint64_t plo, uint32_t *n) {
    for (uint64_t p = plo;; p++)
      for (uint32_t e = nlo; e <= nhi; e++)
        if (exact_term_mod(t.SEQ[s].k, t.base, e, t.SEQ[s].c, p) == 0) {
          *n = e;
          return p;
        }
  }
};

}  // namespace

TEST(Divisors, OrderOf2880) {
  const std::vector<uint32_t> want = {2,   3,   4,   5,   6,   8,   9,   10,  12,   15,   16,  18,  20,  24,
                                      30,  32,  36,  40,  45,  48,  60,  64,  72,   80,   90,  96,  120, 144,
                                      160, 180, 192, 240, 288, 320, 360, 480, 576,  720,  960, 1440, 2880, 1};
  const std::vector<uint32_t> order = {2,   4,   8,   16,  32,  64,  3,   6,   12,  24,  48,  96,   192,  9,
                                       18,  36,  72,  144, 288, 576, 5,   10,  20,  40,  80,  160,  320,  15,
                                       30,  60,  120, 240, 480, 960, 45,  90,  180, 360, 720, 1440, 2880, 1};
  divisors.clear();
  EXPECT_EQ(for_each_divisor(2880, note_divisor), 42u);
  EXPECT_EQ(divisors, order);
  EXPECT_EQ(for_each_divisor(2880, nullptr), 42u);
  std::vector<uint32_t> sorted = divisors;
  std::sort(sorted.begin(), sorted.end());
  std::vector<uint32_t> want_sorted = want;
  std::sort(want_sorted.begin(), want_sorted.end());
  EXPECT_EQ(sorted, want_sorted);
}

TEST(Divisors, OneAndZeroHaveTheSingleDivisorOne) {
  for (uint32_t N : {0u, 1u}) {
    divisors.clear();
    EXPECT_EQ(for_each_divisor(N, note_divisor), 1u);
    EXPECT_EQ(divisors, std::vector<uint32_t>{1});
  }
}

// Every divisor once, N last but one and 1 last, against trial division;
// large primes and prime squares near 2^32 included.
TEST(Divisors, RandomAgainstTrialDivision) {
  std::mt19937 rng(99);
  std::vector<uint32_t> Ns = {2, 4294967291u, 4294967295u, 65521u * 65521u, 2147483648u, 223092870u, 997};
  for (int i = 0; i < 200; i++) Ns.push_back(rng() % 100000 + 2);
  for (uint32_t N : Ns) {
    divisors.clear();
    uint32_t D = for_each_divisor(N, note_divisor);
    ASSERT_EQ(D, divisors.size()) << N;
    EXPECT_EQ(divisors.back(), 1u) << N;
    EXPECT_EQ(divisors[D - 2 + (D == 1)], D == 1 ? 1u : N) << N;
    std::vector<uint32_t> got = divisors;
    std::sort(got.begin(), got.end());
    std::vector<uint32_t> want;
    if (N <= 100001) {
      for (uint32_t d = 1; d <= N; d++)
        if (N % d == 0) want.push_back(d);
      EXPECT_EQ(got, want) << N;
    } else {
      for (uint32_t d : got) EXPECT_EQ(N % d, 0u) << N << " " << d;
      EXPECT_TRUE(std::adjacent_find(got.begin(), got.end()) == got.end()) << N;
    }
  }
}

TEST_F(Subseq, CostModelFigures) {
  t.n_min = 1;
  t.n_max = 100000;
  EXPECT_EQ(subseq_cost(t, 1, 1), 634u);    // giant 316, baby 317
  EXPECT_EQ(subseq_cost(t, 1, 10), 2004u);  // giant 100, baby 1000
  t.n_min = 2;
  EXPECT_EQ(subseq_cost(t, 2, 1), 449u);    // M 50000, giant 223, baby 225
  EXPECT_EQ(subseq_cost(t, 7, 0), 14290u);  // s = 0: giant 1, baby = M
}

// find_best_Q against a plain evaluation of every divisor: distinct residues
// counted with sets, the cheapest taken in divisor order. Limits with many
// divisors, and large ones, exercise the skipping of hopeless candidates.
TEST_F(Subseq, ChoiceOfQAgainstEveryDivisor) {
  std::mt19937 rng(31337);
  const uint32_t limits[] = {2880, 720720, 5040, 97, 1, 4294967295u, 3600000, 64};
  for (int round = 0; round < 60; round++) {
    t = sieve_table();
    check_and_set_base(t, 2, "test");
    uint32_t seqs = 1 + rng() % 4;
    uint32_t lo = 1 + rng() % 500, hi = lo + 1 + rng() % 5000;
    uint32_t keep = 1 + rng() % 8, modulus = 1 + rng() % 12;
    for (uint32_t s = 0; s < seqs; s++)
      for (uint32_t n = lo; n <= hi; n++)
        if (n % modulus < keep && rng() % 4 != 0) add_seq_knc(t, 2 * s + 3, n, 1);
    calculate_n_range(t);
    uint32_t L = limits[round % 8];
    divisors.clear();
    for_each_divisor(L, note_divisor);
    uint32_t best_Q = 0, best_count = 0, best_cost = 0;
    for (uint32_t Q : divisors) {
      uint32_t count = 0;
      for (uint32_t s = 0; s < t.seq_count; s++) {
        std::vector<bool> seen(std::min<uint64_t>(Q, t.n_max + 1ull));
        for (uint32_t j = 0; j < t.SEQ[s].n_count; j++) {
          uint32_t r = t.SEQ[s].n_list[j] % Q;
          if (!seen[r]) count++;
          seen[r] = true;
        }
      }
      uint32_t cost = subseq_cost(t, Q, count);
      if (best_Q == 0 || cost < best_cost) best_Q = Q, best_count = count, best_cost = cost;
    }
    uint32_t count = 0;
    ASSERT_EQ(find_best_Q(t, L, 1, &count, 0), best_Q) << "round " << round << " L=" << L;
    EXPECT_EQ(count, best_count) << "round " << round;
  }
}

TEST_F(Subseq, EveryExponentKeepsQOne) {
  listed(2, 3, 1, range(1, 100000));
  std::string out = build_from_lists();
  EXPECT_EQ(out.find("Split"), std::string::npos);
  EXPECT_EQ(t.subseq_Q, 1u);
  ASSERT_EQ(t.subseq_count, 1u);
  EXPECT_EQ(t.remaining_terms, 100000u);
  EXPECT_EQ(t.SUBSEQ[0].term_count, 100000u);
  EXPECT_EQ(t.SUBSEQ[0].n_step, 1u);
  EXPECT_EQ(t.SEQ[0].n_list, nullptr);
  EXPECT_EQ(t.SEQ[0].state, SEQ_IN_SIEVE);
}

TEST_F(Subseq, TenSequencesKeepQOne) {
  for (uint64_t k = 1; k <= 10; k++) listed(2, 2 * k + 1, 1, range(1, 100000));
  calculate_n_range(t);
  uint32_t count = 0;
  EXPECT_EQ(find_best_Q(t, 2880, 1, &count, 0), 1u);
  EXPECT_EQ(count, 10u);
}

TEST_F(Subseq, EvenExponentsSplitIntoBaseTwoSquared) {
  listed(2, 3, 1, range(2, 100000, 2));
  std::string out = build_from_lists();
  EXPECT_EQ(out, "Split 1 base 2 sequence into 1 base 2^2 subsequence.\n");
  EXPECT_EQ(t.subseq_Q, 2u);
  EXPECT_EQ(t.m_low, 1u);
  EXPECT_EQ(t.m_high, 50000u);
  ASSERT_EQ(t.subseq_count, 1u);
  EXPECT_EQ(t.SUBSEQ[0].d, 0u);
  EXPECT_EQ(t.SUBSEQ[0].n_step, 2u);
  EXPECT_EQ(t.SUBSEQ[0].n_offset, 0u);
  EXPECT_EQ(t.remaining_terms, 50000u);
  std::vector<term> seen = all_terms();
  ASSERT_EQ(seen.size(), 50000u);
  EXPECT_EQ(std::get<2>(seen.front()), 2u);
  EXPECT_EQ(std::get<2>(seen.back()), 100000u);
}

TEST_F(Subseq, ForcedSixIsTheOnlyCandidate) {
  t.settings.subseq_force_base = 6;
  listed(5, 2, 1, range(1, 100));
  std::string out = build_from_lists();
  EXPECT_EQ(out, "Split 1 base 5 sequence into 6 base 5^6 subsequences.\n");
  EXPECT_EQ(t.subseq_Q, 6u);
  ASSERT_EQ(t.subseq_count, 6u);
  for (uint32_t r = 0; r < 6; r++) {
    EXPECT_EQ(t.SUBSEQ[r].d, r);
    EXPECT_EQ(t.SUBSEQ[r].n_step, 6u);
    EXPECT_EQ(t.SUBSEQ[r].n_offset, r);
  }
  std::vector<term> seen = all_terms();
  ASSERT_EQ(seen.size(), 100u);
  for (uint32_t n = 1; n <= 100; n++) EXPECT_EQ(std::get<2>(seen[n - 1]), n);
}

TEST_F(Subseq, StepAndOffsetFollowTheExponents) {
  t.settings.subseq_force_base = 4;
  listed(2, 3, 1, {5, 7, 9, 17, 23, 26});
  build_from_lists();
  // residue 1: 5, 9, 17 -> gcd 4, 12 = 4; residue 3: 7, 23 -> 16; residue 2: 26 alone
  ASSERT_EQ(t.subseq_count, 3u);
  EXPECT_EQ(t.SUBSEQ[0].d, 1u);
  EXPECT_EQ(t.SUBSEQ[0].n_step, 4u);
  EXPECT_EQ(t.SUBSEQ[0].n_offset, 1u);
  EXPECT_EQ(t.SUBSEQ[1].d, 2u);
  EXPECT_EQ(t.SUBSEQ[1].n_step, 1u);
  EXPECT_EQ(t.SUBSEQ[1].n_offset, 0u);
  EXPECT_EQ(t.SUBSEQ[2].d, 3u);
  EXPECT_EQ(t.SUBSEQ[2].n_step, 16u);
  EXPECT_EQ(t.SUBSEQ[2].n_offset, 7u);
}

TEST_F(Subseq, RebuildKeepsQOneTableUntouched) {
  t.settings.subseq_force_base = 1;
  listed(2, 3, 1, range(1, 100000));
  listed(2, 5, 1, {});
  build_from_lists();
  subseq_entry *table = t.SUBSEQ;
  uint32_t lo = t.m_low, hi = t.m_high;
  t.settings.subseq_force_base = 0;
  t.remaining_terms = 12345;  // returned as it stands
  testing::internal::CaptureStdout();
  EXPECT_EQ(make_subseqs(t, 0), 12345u);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(t.SUBSEQ, table);
  EXPECT_EQ(t.subseq_Q, 1u);
  EXPECT_EQ(t.m_low, lo);
  EXPECT_EQ(t.m_high, hi);
}

// The driver's rebuild: a Q = 1 table split after it was thinned. A sequence
// whose entry was emptied gets no entry; its SEQ entry stays.
TEST_F(Subseq, RebuildSplitsThinnedTable) {
  t.settings.subseq_force_base = 1;
  listed(2, 3, 1, range(10, 2000));
  listed(2, 5, 1, range(10, 2000));
  listed(2, 7, 1, range(10, 2000));
  build_from_lists();
  ASSERT_EQ(t.subseq_count, 3u);
  // entry 0 loses everything, entries 1 and 2 keep only n = 0 mod 4
  for (uint32_t n = 10; n <= 2000; n++) {
    clear_bit(t.SUBSEQ[0].bitmap, n - t.m_low);
    if (n % 4 != 0) {
      clear_bit(t.SUBSEQ[1].bitmap, n - t.m_low);
      clear_bit(t.SUBSEQ[2].bitmap, n - t.m_low);
    }
  }
  t.SUBSEQ[0].term_count = 0;
  t.SUBSEQ[1].term_count = t.SUBSEQ[2].term_count = 498;
  t.remaining_terms = 996;
  t.settings.subseq_force_base = 0;
  testing::internal::CaptureStdout();
  EXPECT_EQ(make_subseqs(t, 0), 996u);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "Split 3 base 2 sequences into 2 base 2^4 subsequences.\n");
  EXPECT_EQ(t.subseq_Q, 4u);
  ASSERT_EQ(t.subseq_count, 2u);
  EXPECT_EQ(t.SUBSEQ[0].seq, 1u);
  EXPECT_EQ(t.SUBSEQ[1].seq, 2u);
  EXPECT_EQ(t.SUBSEQ[0].n_step, 4u);
  EXPECT_EQ(t.seq_count, 3u);
  EXPECT_EQ(seq_for_each_term(t, 0, collect, nullptr), 0u);
  std::vector<term> seen;
  EXPECT_EQ(seq_for_each_term(t, 2, collect, &seen), 498u);
  EXPECT_EQ(seen.front(), term(7, 1, 12));
  EXPECT_EQ(seen.back(), term(7, 1, 2000));
}

TEST_F(Subseq, FirstAndNextAtTheEnds) {
  t.settings.subseq_force_base = 3;
  listed(2, 3, 1, {4, 7, 9});
  build_from_lists();
  ASSERT_EQ(t.subseq_count, 2u);  // d = 0: 9; d = 1: 4, 7
  EXPECT_EQ(first_n(t, 0), 9u);
  EXPECT_EQ(next_n(t, 0, 9), 0xFFFFFFFFu);
  EXPECT_EQ(first_n(t, 1), 4u);
  EXPECT_EQ(next_n(t, 1, 4), 7u);
  EXPECT_EQ(next_n(t, 1, 7), 0xFFFFFFFFu);
  clear_bit(t.SUBSEQ[0].bitmap, 9 / 3 - t.m_low);
  EXPECT_EQ(first_n(t, 0), 0xFFFFFFFFu);
}

TEST_F(Subseq, SharedExponentGoesToTheLowerEntryFirst) {
  listed(2, 3, 1, {1000, 1002});
  listed(2, 5, 1, {999, 1000, 1001});
  t.settings.subseq_force_base = 2;
  build_from_lists();
  const std::vector<term> want = {term(5, 1, 999), term(3, 1, 1000), term(5, 1, 1000), term(5, 1, 1001),
                                  term(3, 1, 1002)};
  EXPECT_EQ(all_terms(), want);
}

// Random tables: for_each_term is every term sorted by (n, sequence), and
// seq_for_each_term is one sequence's exponents in order.
TEST_F(Subseq, WalkOrderAgainstSortedTerms) {
  std::mt19937 rng(4242);
  for (int round = 0; round < 40; round++) {
    t = sieve_table();
    t.settings.subseq_force_base = round % 4 == 0 ? 0 : 1 + rng() % 12;
    uint32_t seqs = 1 + rng() % 6;
    std::vector<std::pair<uint32_t, uint64_t>> want;  // (n, k)
    check_and_set_base(t, 3, "test");
    for (uint32_t s = 0; s < seqs; s++) {
      uint64_t k = 2 * s + 2;  // even k with c = 1 and base 3: every sequence valid
      for (uint32_t n = 5; n < 400; n++)
        if (rng() % 3 == 0) {
          add_seq_knc(t, k, n, 1);
          want.push_back({n, k});
        }
    }
    build_from_lists();
    std::sort(want.begin(), want.end());
    std::vector<term> seen = all_terms();
    ASSERT_EQ(seen.size(), want.size()) << "round " << round;
    for (size_t t = 0; t < want.size(); t++) {
      ASSERT_EQ(std::get<2>(seen[t]), want[t].first) << "round " << round << " at " << t;
      ASSERT_EQ(std::get<0>(seen[t]), want[t].second) << "round " << round << " at " << t;
    }
    for (uint32_t s = 0; s < t.seq_count; s++) {
      std::vector<term> one;
      seq_for_each_term(t, s, collect, &one);
      for (size_t t = 0; t + 1 < one.size(); t++) ASSERT_LT(std::get<2>(one[t]), std::get<2>(one[t + 1]));
      for (const term &x : one) ASSERT_EQ(std::get<0>(x), t.SEQ[s].k);
    }
  }
}

// Tables laid out by hand against a plain walk over every bit: per entry in
// bit order, and across entries by the key (n << 32) | index (increasing n,
// on equal n the lower entry first). The tables have entries whose d do not
// follow their index, entries without a term, terms at n_min and n_max,
// bitmaps that end inside a word or on its last bit, and dense, sparse and
// empty words; the walks cover single entries, every range of entries,
// every sequence and the whole table.
TEST_F(Subseq, WalkAgainstPlainWalkOverHandMadeTables) {
  std::mt19937 rng(9001);
  const uint32_t Qs[] = {1, 1, 2, 3, 4, 5, 12, 32, 33};
  const int64_t cs[] = {1, -1, 3, -5};
  for (int round = 0; round < 300; round++) {
    t = sieve_table();
    check_and_set_base(t, 2, "test");
    uint32_t Q = Qs[rng() % 9];
    t.n_min = rng() % 3 == 0 ? rng() % 5 : 1000 + rng() % 5000;
    uint32_t span = round % 10 == 0 ? rng() % 40 : rng() % 3 == 0 ? 2000 + rng() % 3000 : rng() % 300;
    t.n_max = t.n_min + span;
    t.subseq_Q = Q;
    t.m_low = t.n_min / Q;
    t.m_high = t.n_max / Q;
    uint32_t bits = t.m_high - t.m_low + 1;
    uint32_t seqs = 1 + rng() % 5;
    for (uint32_t s = 0; s < seqs; s++) get_seq(t, 2 * s + 3 + 2 * (rng() % 2) * seqs, cs[rng() % 4]);
    seqs = t.seq_count;  // a repeated (k, c) made no new sequence
    std::vector<subseq_entry> table;
    for (uint32_t s = 0; s < seqs; s++) {
      std::vector<uint32_t> ds(Q);
      for (uint32_t d = 0; d < Q; d++) ds[d] = d;
      std::shuffle(ds.begin(), ds.end(), rng);
      uint32_t entries = 1 + rng() % std::min<uint32_t>(Q, 4);
      for (uint32_t j = 0; j < entries; j++) {
        subseq_entry e = {};
        e.seq = s;
        e.d = ds[j];
        e.bitmap = make_bitmap(bits);
        uint32_t density = rng() % 5;  // none, 1 in 50, 1 in 2, all but 1 in 50, all
        for (uint32_t b = 0; b < bits; b++) {
          uint64_t n = (uint64_t)Q * (t.m_low + b) + e.d;
          if (n < t.n_min || n > t.n_max) continue;
          bool set = density == 4 || (density == 1 && rng() % 50 == 0) || (density == 2 && rng() % 2 == 0) ||
                     (density == 3 && rng() % 50 != 0);
          if (density != 0 && (n == t.n_min || n == t.n_max) && rng() % 2 == 0) set = true;
          if (set) {
            set_bit(e.bitmap, b);
            e.term_count++;
          }
        }
        table.push_back(e);
      }
    }
    t.subseq_count = (uint32_t)table.size();
    t.SUBSEQ = (subseq_entry *)malloc(table.size() * sizeof(subseq_entry));
    std::copy(table.begin(), table.end(), t.SUBSEQ);

    auto plain = [&](uint32_t first, uint32_t count) {
      std::vector<uint64_t> keys;
      for (uint32_t j = 0; j < count; j++)
        for (uint32_t b = 0; b < bits; b++)
          if (test_bit(t.SUBSEQ[first + j].bitmap, b))
            keys.push_back((uint64_t)(Q * (t.m_low + b) + t.SUBSEQ[first + j].d) << 32 | j);
      std::sort(keys.begin(), keys.end());
      std::vector<term> want;
      for (uint64_t key : keys) {
        const seq_entry &q = t.SEQ[t.SUBSEQ[first + (uint32_t)key].seq];
        want.push_back(term(q.k, q.c, (uint32_t)(key >> 32)));
      }
      return want;
    };
    auto check = [&](uint32_t first, uint32_t count, const char *what) {
      std::vector<term> seen;
      uint32_t calls = subseqs_for_each_term(t, first, count, collect, &seen);
      std::vector<term> want = plain(first, count);
      ASSERT_EQ(calls, seen.size()) << what << " round " << round;
      ASSERT_EQ(seen, want) << what << " round " << round << " Q=" << Q << " n " << t.n_min << ".." << t.n_max
                            << " entries " << first << "+" << count;
    };
    for (uint32_t i = 0; i < t.subseq_count; i++) check(i, 1, "entry");
    for (int j = 0; j < 5; j++) {
      uint32_t first = rng() % t.subseq_count;
      check(first, rng() % (t.subseq_count - first + 1), "range");
    }
    check(0, t.subseq_count, "table");
    std::vector<term> all;
    uint32_t calls = for_each_term(t, collect, &all);
    EXPECT_EQ(calls, all.size());
    EXPECT_EQ(all, plain(0, t.subseq_count)) << "round " << round;
    for (uint32_t s = 0; s < seqs; s++) {
      uint32_t first = 0;
      while (t.SUBSEQ[first].seq != s) first++;
      uint32_t count = 0;
      while (first + count < t.subseq_count && t.SUBSEQ[first + count].seq == s) count++;
      std::vector<term> one;
      calls = seq_for_each_term(t, s, collect, &one);
      EXPECT_EQ(calls, one.size());
      EXPECT_EQ(one, plain(first, count)) << "sequence " << s << " round " << round;
    }
  }
}

// The writers walk a table sequence by sequence: each walk finds its
// sequence's entries, and only them, among a million (by halves, not by a
// scan from the start: bench/compare.sh's ten_thousand_k workloads time it).
TEST_F(Subseq, WalkOfEachOfAMillionSequences) {
  const uint32_t seqs = 1u << 20;
  check_and_set_base(t, 2, "test");
  for (uint32_t s = 0; s < seqs; s++) get_seq(t, 2 * (uint64_t)s + 1, s % 2 == 0 ? 1 : -1);
  ASSERT_EQ(t.seq_count, seqs);
  t.n_min = 1;
  t.n_max = 20;
  t.subseq_Q = 1;
  t.m_low = 1;
  t.m_high = 20;
  t.SUBSEQ = (subseq_entry *)malloc((size_t)seqs * sizeof(subseq_entry));
  for (uint32_t s = 0; s < seqs; s++) {
    subseq_entry e = {};
    e.seq = s;
    e.bitmap = make_bitmap(20);
    set_bit(e.bitmap, s % 20);  // n = 1 + s % 20
    e.term_count = 1;
    t.SUBSEQ[t.subseq_count++] = e;
  }
  std::vector<term> one;
  for (uint32_t s = 0; s < seqs; s++) {
    one.clear();
    ASSERT_EQ(seq_for_each_term(t, s, collect, &one), 1u) << "sequence " << s;
    ASSERT_EQ(one[0], term(t.SEQ[s].k, t.SEQ[s].c, 1 + s % 20)) << "sequence " << s;
  }
}

TEST_F(Subseq, EliminationCountsReportsAndSaves) {
  std::string file = current_dir() + "/elim-factors.txt";
  unlink(file.c_str());
  t.factors.name = file.c_str();
  t.factors.enabled = true;
  listed(2, 3, 1, range(1, 200));
  build_from_lists();
  uint32_t n, i, m;
  uint64_t p = pick(0, 100, 200, 100000, &n);
  locate(0, n, &i, &m);
  std::string line = std::to_string(p) + " | 3*2^" + std::to_string(n) + "+1\n";
  testing::internal::CaptureStdout();
  eliminate_term(t, i, m, p);
  eliminate_term(t, i, m, p);  // the same report again: a duplicate, silent without -d
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out, line);
  EXPECT_EQ(t.factor_count, 1u);
  EXPECT_EQ(t.remaining_terms, 199u);
  EXPECT_EQ(t.SUBSEQ[i].term_count, 199u);
  t.factors.close_factors_file();
  EXPECT_EQ(read_file(file), line);
  std::vector<term> seen = all_terms();
  EXPECT_EQ(seen.size(), 199u);
  EXPECT_EQ(std::count(seen.begin(), seen.end(), term(3, 1, n)), 0);
  t.factors.name = "qxfactors.txt";
}

// Two sieves at once on two threads, each through its own table: each
// table's hook hears its own factor lines with its own context, its factors
// file holds its own lines, and its -m is its own.
TEST_F(Subseq, TwoTablesEliminateOnTwoThreadsAtOnce) {
  struct one_run {
    sieve_table t;
    uint64_t k;
    int64_t c;
    std::string file;
    std::vector<std::string> heard;
  };
  one_run runs[2];
  runs[0].k = 3, runs[0].c = 1, runs[1].k = 5, runs[1].c = -1;
  const uint64_t p_lo = 100003, p_hi = 120000;
  // Whether p divides k*2^n+c for each n = 1..400 (p < 2^17: no wrap).
  auto divides = [](const one_run &x, uint64_t p, std::vector<bool> &d) {
    uint64_t v = x.k % p, minus_c = (p - (uint64_t)(x.c % (int64_t)p)) % p;
    for (uint32_t n = 1; n <= 400; n++) d[n] = (v = v * 2 % p) == minus_c;
  };
  testing::internal::CaptureStdout();
  for (int r = 0; r < 2; r++) {
    one_run &x = runs[r];
    x.file = current_dir() + "/threads-factors-" + std::to_string(r) + ".txt";
    unlink(x.file.c_str());
    x.t.factors.enabled = true;
    x.t.factors.name = x.file.c_str();
    x.t.settings.min_factor_to_report = r == 0 ? p_lo : 100500;
    x.t.factor_hook = {[](void *context, uint64_t p, uint64_t, uint32_t n, int64_t, bool) {
                         static_cast<one_run *>(context)->heard.push_back(std::to_string(p) + " " + std::to_string(n));
                       },
                       &x};
    check_and_set_base(x.t, 2, "test");
    for (uint32_t n = 1; n <= 400; n++) add_seq_knc(x.t, x.k, n, x.c);
    calculate_n_range(x.t);
    x.t.remaining_terms = make_subseqs(x.t, 1);
  }
  auto sieve_one = [&](one_run &x) {
    sieve_table &u = x.t;
    std::vector<bool> d(401);
    for (uint64_t p = p_lo; p < p_hi; p++)
      for (uint32_t n = 1; n <= 400; n++) {
        if (n == 1) divides(x, p, d);
        if (!d[n]) continue;
        for (uint32_t i = 0; i < u.subseq_count; i++)
          if (u.SUBSEQ[i].d == n % u.subseq_Q) eliminate_term(u, i, n / u.subseq_Q, p);
      }
    u.factors.close_factors_file();
  };
  std::thread first(sieve_one, std::ref(runs[0])), second(sieve_one, std::ref(runs[1]));
  first.join();
  second.join();
  testing::internal::GetCapturedStdout();
  for (int r = 0; r < 2; r++) {
    const one_run &x = runs[r];
    // Each term goes with the first p dividing it; it is heard when p is at least -m.
    std::vector<std::string> heard;
    std::string lines;
    std::vector<bool> gone(401, false), d(401);
    for (uint64_t p = p_lo; p < p_hi; p++)
      for (uint32_t n = 1; n <= 400; n++) {
        if (n == 1) divides(x, p, d);
        if (gone[n] || !d[n]) continue;
        gone[n] = true;
        if (p < x.t.settings.min_factor_to_report) continue;
        heard.push_back(std::to_string(p) + " " + std::to_string(n));
        lines += std::to_string(p) + " | " + kbnc_str(x.t, x.k, 2, n, x.c).c_str() + "\n";
      }
    ASSERT_FALSE(heard.empty()) << "run " << r;
    EXPECT_EQ(x.heard, heard) << "run " << r;
    EXPECT_EQ(read_file(x.file), lines) << "run " << r;
    EXPECT_EQ(x.t.factor_count, (uint32_t)std::count(gone.begin(), gone.end(), true)) << "run " << r;
  }
}

// -m: below the threshold the term goes silently, at it the factor shows.
TEST_F(Subseq, ReportThreshold) {
  std::string file = current_dir() + "/threshold-factors.txt";
  unlink(file.c_str());
  t.factors.name = file.c_str();
  t.factors.enabled = true;
  listed(2, 1, -1, range(500, 600));
  build_from_lists();
  uint32_t i, m;
  locate(0, 540, &i, &m);  // 99999 = 9*41*271 divides 2^540-1
  testing::internal::CaptureStdout();
  eliminate_term(t, i, m, 99999);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(t.factor_count, 1u);
  EXPECT_EQ(t.remaining_terms, 100u);
  t.factors.close_factors_file();
  EXPECT_FALSE(file_exists(file));

  t.settings.min_factor_to_report = 99999;
  uint32_t n;
  uint64_t p = pick(0, 560, 560, 100, &n);
  locate(0, 560, &i, &m);
  t.settings.min_factor_to_report = p;
  testing::internal::CaptureStdout();
  eliminate_term(t, i, m, p);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), std::to_string(p) + " | 2^560-1\n");
  t.factors.close_factors_file();
  EXPECT_EQ(read_file(file), std::to_string(p) + " | 2^560-1\n");
  t.factors.name = "qxfactors.txt";
}

TEST_F(Subseq, TermEqualToThePrimeStays) {
  listed(2, 3, 1, {2, 3, 14});
  listed(2, 1, -1, {5, 7});
  build_from_lists();
  t.settings.min_factor_to_report = 1;
  struct {
    uint32_t seq, n;
    uint64_t p;
    const char *out;
  } cases[] = {
      {1, 2, 13, "3*2^2+1 is prime.\n"},
      {0, 5, 31, "2^5-1 is prime.\n"},
      {1, 14, 19, "19 | 3*2^14+1\n"},  // 19 - 1 = 3*6, and 6 is no power of 2
  };
  uint32_t before = t.remaining_terms;
  for (auto &w : cases) {
    ASSERT_EQ(t.SEQ[w.seq].k, w.seq == 1 ? 3u : 1u);
    uint32_t i, m;
    locate(w.seq, w.n, &i, &m);
    testing::internal::CaptureStdout();
    eliminate_term(t, i, m, w.p);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), w.out);
  }
  EXPECT_EQ(t.remaining_terms, before - 1);
  EXPECT_EQ(t.factor_count, 1u);
  std::vector<term> seen = all_terms();
  EXPECT_EQ(std::count(seen.begin(), seen.end(), term(3, 1, 2)), 1);
  EXPECT_EQ(std::count(seen.begin(), seen.end(), term(1, -1, 5)), 1);
}

// With -d: the repeat of an elimination, an exponent below n_min in the first
// m (printed), and an m past m_high (never printed).
TEST_F(Subseq, DuplicatesWithD) {
  t.settings.duplicates = true;
  t.settings.min_factor_to_report = 1;
  t.settings.subseq_force_base = 6;
  listed(2, 3, 1, range(10, 50));
  build_from_lists();
  ASSERT_EQ(t.m_low, 1u);
  ASSERT_EQ(t.m_high, 8u);
  uint32_t n, i, m;
  uint64_t p = pick(0, 10, 50, 2, &n);
  locate(0, n, &i, &m);
  testing::internal::CaptureStdout();
  eliminate_term(t, i, m, p);
  eliminate_term(t, i, m, p);
  std::string line = std::to_string(p) + " | 3*2^" + std::to_string(n) + "+1";
  EXPECT_EQ(testing::internal::GetCapturedStdout(), line + "\n" + line + " (duplicate)\n");
  EXPECT_EQ(t.factor_count, 1u);

  uint32_t n_low, n_high, i_high, m_above;
  uint64_t p_low = pick(0, 6, 9, 2, &n_low);     // m = 1, below n_min = 10
  uint64_t p_high = pick(0, 54, 59, 2, &n_high);  // m = 9 > m_high
  locate(0, n_low, &i, &m);
  locate(0, n_high, &i_high, &m_above);
  ASSERT_EQ(m, 1u);
  ASSERT_EQ(m_above, 9u);
  testing::internal::CaptureStdout();
  eliminate_term(t, i, m, p_low);
  eliminate_term(t, i_high, m_above, p_high);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            std::to_string(p_low) + " | 3*2^" + std::to_string(n_low) + "+1 (duplicate)\n");
  EXPECT_EQ(t.factor_count, 1u);
  EXPECT_EQ(t.remaining_terms, 40u);

  // An m so large that Q*m + d leaves 32 bits is past n_max: nothing at all.
  testing::internal::CaptureStdout();
  eliminate_term(t, i, 0x40000000u, 7);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

TEST_F(Subseq, WrongFactorFailsTheRun) {
  listed(2, 3, 1, range(1, 20));
  build_from_lists();
  uint32_t i, m;
  locate(0, 7, &i, &m);  // 385 = 3*2^7+1
  EXPECT_ERROR(eliminate_term(t, i, m, 100003), "ERROR: 100003 DOES NOT DIVIDE 3\\*2\\^7\\+1\\.");
  // The factor refused left the term in the sieve.
  EXPECT_EQ(t.remaining_terms, 20u);
  EXPECT_EQ(t.factor_count, 0u);
  t.settings.duplicates = true;
  eliminate_term(t, i, m, 11);
  EXPECT_EQ(t.remaining_terms, 19u);
  EXPECT_ERROR(eliminate_term(t, i, m, 100003), "ERROR: 100003 DOES NOT DIVIDE 3\\*2\\^7\\+1 \\(duplicate\\)\\.");
  // Without the check the factor is trusted.
  t.settings.check = false;
  locate(0, 6, &i, &m);
  testing::internal::CaptureStdout();
  eliminate_term(t, i, m, 100003);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "100003 | 3*2^6+1\n");
  EXPECT_EQ(t.remaining_terms, 18u);
  t.settings.check = true;
}

TEST_F(Subseq, EmptiedEntryIsReportedOnce) {
  t.settings.subseq_force_base = 2;
  listed(2, 3, 1, {4, 9, 10});
  build_from_lists();
  t.settings.min_factor_to_report = 1000;
  uint32_t i, m;
  locate(0, 9, &i, &m);
  EXPECT_EQ(eliminate_term(t, i, m, 29), (uint32_t)TERM_ENTRY_EMPTIED);  // 1537 = 29*53; d = 1 held only 9
  EXPECT_EQ(eliminate_term(t, i, m, 29), 0u);                            // gone already
  locate(0, 4, &i, &m);
  EXPECT_EQ(eliminate_term(t, i, m, 7), 0u);  // 49; d = 0 keeps 10
  EXPECT_EQ(t.remaining_terms, 1u);
  // A factor of at least -m is reported, and says so.
  locate(0, 10, &i, &m);
  t.settings.min_factor_to_report = 0;
  testing::internal::CaptureStdout();
  EXPECT_EQ(eliminate_term(t, i, m, 439), (uint32_t)(TERM_ENTRY_EMPTIED | TERM_FACTOR_REPORTED));  // 3*2^10+1 = 7*439
  testing::internal::GetCapturedStdout();
}

// Three sequences of two entries each: seq 0 loses one entry, seq 1 both.
// Seq 1 goes, seq 2 moves down to index 1 and its entries follow it.
TEST_F(Subseq, RemovalKeepsIndicesRight) {
  t.settings.subseq_force_base = 2;
  listed(2, 3, 1, range(10, 20));
  listed(2, 5, 1, range(10, 20));
  listed(2, 7, 1, range(10, 20));
  build_from_lists();
  ASSERT_EQ(t.subseq_count, 6u);
  auto empty = [](uint32_t i) {
    for (uint32_t b = 0; b <= t.m_high - t.m_low; b++) clear_bit(t.SUBSEQ[i].bitmap, b);
    t.remaining_terms -= t.SUBSEQ[i].term_count;
    t.SUBSEQ[i].term_count = 0;
  };
  empty(1);
  empty(2);
  empty(3);
  testing::internal::CaptureStdout();
  EXPECT_EQ(remove_eliminated_subsequences(t), 2u);
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("removed candidate sequence 5*2^n+1 from the sieve"), std::string::npos) << out;
  EXPECT_EQ(out.find("3*2^n+1"), std::string::npos) << out;
  ASSERT_EQ(t.seq_count, 2u);
  EXPECT_EQ(t.SEQ[1].k, 7u);
  ASSERT_EQ(t.subseq_count, 3u);
  EXPECT_EQ(t.SUBSEQ[0].seq, 0u);
  EXPECT_EQ(t.SUBSEQ[0].d, 0u);
  EXPECT_EQ(t.SUBSEQ[1].seq, 1u);
  EXPECT_EQ(t.SUBSEQ[2].seq, 1u);
  EXPECT_EQ(t.SUBSEQ[2].d, 1u);
  std::vector<term> seen;
  EXPECT_EQ(seq_for_each_term(t, 1, collect, &seen), 11u);
  EXPECT_EQ(seen.front(), term(7, 1, 10));
  seen.clear();
  EXPECT_EQ(seq_for_each_term(t, 0, collect, &seen), 6u);  // the even exponents of 3*2^n+1
  EXPECT_EQ(all_terms().size(), t.remaining_terms);
}

TEST_F(Subseq, LastTermEndsTheRun) {
  listed(2, 3, 1, {7});
  build_from_lists();
  uint32_t i, m;
  locate(0, 7, &i, &m);
  eliminate_term(t, i, m, 5);
  ASSERT_EQ(t.remaining_terms, 0u);
  expect_run_ends({"3*2^n+1"});
}

// A sequence emptied before the rebuild has no entry in the new table; when
// the last term of the others goes, it must not keep the run alive.
TEST_F(Subseq, SequenceWithoutEntriesEndsWithTheLast) {
  t.n_min = 10;
  t.n_max = 13;
  check_and_set_base(t, 10, "test");
  get_seq(t, 7, 3);
  get_seq(t, 3, 7);
  t.remaining_terms = make_new_subseqs(t);
  for (uint32_t b = 0; b <= t.m_high - t.m_low; b++) clear_bit(t.SUBSEQ[0].bitmap, b);
  t.remaining_terms -= t.SUBSEQ[0].term_count;
  t.SUBSEQ[0].term_count = 0;
  t.settings.subseq_force_base = 2;
  testing::internal::CaptureStdout();
  make_subseqs(t, 0);
  testing::internal::GetCapturedStdout();
  ASSERT_EQ(t.seq_count, 2u);
  ASSERT_EQ(t.subseq_count, 2u);
  t.settings.check = false;
  t.settings.min_factor_to_report = UINT64_MAX;
  for (uint32_t i = 0; i < t.subseq_count; i++)
    for (uint32_t m = t.m_low; m <= t.m_high; m++) eliminate_term(t, i, m, 1000003);
  ASSERT_EQ(t.remaining_terms, 0u);
  expect_run_ends({"7*10^n+3", "3*10^n+7"});
}

TEST_F(Subseq, NewSieveHasOneFullEntryPerSequence) {
  t.n_min = 5;
  t.n_max = 1000;
  check_and_set_base(t, 10, "test");
  get_seq(t, 7, 3);
  get_seq(t, 3, 7);
  t.remaining_terms = make_new_subseqs(t);
  EXPECT_EQ(t.remaining_terms, 2 * 996u);
  ASSERT_EQ(t.subseq_count, 2u);
  for (uint32_t i = 0; i < 2; i++) {
    EXPECT_EQ(t.SUBSEQ[i].seq, i);
    EXPECT_EQ(t.SUBSEQ[i].term_count, 996u);
    EXPECT_EQ(t.SEQ[i].state, SEQ_IN_SIEVE);
  }
  EXPECT_EQ(t.subseq_Q, 1u);
  EXPECT_EQ(t.m_low, 5u);
  EXPECT_EQ(t.m_high, 1000u);
  std::vector<term> seen = all_terms();
  ASSERT_EQ(seen.size(), 2 * 996u);
  EXPECT_EQ(seen[0], term(3, 7, 5));
  EXPECT_EQ(seen[1], term(7, 3, 5));
}

// Inputs that would wrap the 32-bit table are refused before it is built.
TEST_F(Subseq, OversizedInputsAreRefused) {
  check_and_set_base(t, 10, "test");
  get_seq(t, 7, 3);
  t.n_min = 1;
  t.n_max = 4294967294u;
  EXPECT_ERROR(make_new_subseqs(t), "ERROR: Exponents 1 to 4294967294 give");
  get_seq(t, 9, 7);
  t.n_max = 3000000000u;
  EXPECT_ERROR(make_new_subseqs(t), "ERROR: The sieve would hold up to 6000000000 terms");
  t.n_max = 100000000;
  t.settings.subseq_force_base = 1048577;
  EXPECT_ERROR(make_new_subseqs(t), "ERROR: --force-base 1048577 is too large: at most 1048576 is supported\\.");
  t.settings.subseq_force_base = 0;
  t.settings.subseq_limit_base = 4294967295u;
  EXPECT_ERROR(make_new_subseqs(t), "ERROR: --limit-base 4294967295 is too large for n up to 100000000");
  // Refused before anything was built: the table is still empty.
  EXPECT_EQ(t.subseq_count, 0u);
  EXPECT_EQ(t.SUBSEQ, nullptr);
}

// The largest -F over a small range: every exponent becomes a subsequence of
// its own.
TEST_F(Subseq, LargestForcedQWithSmallRange) {
  t.settings.subseq_force_base = 1048576;
  listed(2, 3, 1, {10, 11, 40});
  std::string out = build_from_lists();
  EXPECT_EQ(out, "Split 1 base 2 sequence into 3 base 2^1048576 subsequences.\n");
  EXPECT_EQ(t.subseq_count, 3u);
  EXPECT_EQ(t.m_low, 0u);
  EXPECT_EQ(t.m_high, 0u);
  const std::vector<term> want = {term(3, 1, 10), term(3, 1, 11), term(3, 1, 40)};
  EXPECT_EQ(all_terms(), want);
}

TEST_F(Subseq, EmptyTableGivesNoTerms) {
  build_from_lists();
  EXPECT_EQ(t.remaining_terms, 0u);
  EXPECT_EQ(t.subseq_count, 0u);
  EXPECT_EQ(all_terms().size(), 0u);
}

namespace {

// A new sieve's Q = 1 table of the sequences k*b^n+c over n_lo..n_hi.
void new_table(uint32_t b, const std::vector<std::pair<uint64_t, int64_t>> &seqs, uint32_t n_lo, uint32_t n_hi) {
  t.n_min = n_lo;
  t.n_max = n_hi;
  check_and_set_base(t, b, "test");
  for (auto &s : seqs) get_seq(t, s.first, s.second);
  t.remaining_terms = make_new_subseqs(t);
}

}  // namespace

// The split of a new sieve before its first prime counts the residue filters
// (b^Q a square halves the primes a subsequence is searched for) and its own
// cost against the primes to come; any other table keeps the split that
// make_subseqs(t, 0) makes.
TEST_F(Subseq, NewSieveSplitWeighsFiltersAndPrimes) {
  struct split_case {
    uint32_t b;
    std::vector<std::pair<uint64_t, int64_t>> seqs;
    uint32_t n_hi;
    double primes;
    bool split;  // Q > 1 expected
  } cases[] = {
      // ten dense sequences: the old model keeps Q = 1, the filters pay for Q even
      {2, {{1095, -1}, {1203, -1}, {1389, -1}, {1455, -1}, {1501, -1}, {1611, -1}, {1707, -1}, {1809, -1}, {1935, -1}, {1977, -1}}, 200000, 1e6, true},
      // the same for a handful of primes: the split costs more than it saves
      {2, {{1095, -1}, {1203, -1}, {1389, -1}, {1455, -1}, {1501, -1}, {1611, -1}, {1707, -1}, {1809, -1}, {1935, -1}, {1977, -1}}, 200000, 10, false},
      // b = 4: every b^Q is a square, one condition shared by the sieve
      {4, {{3, 1}}, 100000, 1e6, true},
      {5, {{1396, -1}}, 200000, 1e6, true},
  };
  for (const split_case &c : cases) {
    fresh_table();
    new_table(c.b, c.seqs, 1, c.n_hi);
    uint32_t terms = t.remaining_terms;
    testing::internal::CaptureStdout();
    EXPECT_EQ(split_new_sieve(t, c.primes), terms);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(t.subseq_Q > 1, c.split) << "b=" << c.b << " primes=" << c.primes << " Q=" << t.subseq_Q;
    if (c.split) {
      EXPECT_EQ(t.settings.subseq_limit_base % t.subseq_Q, 0u);
      if (c.b != 4) {
        EXPECT_EQ(t.subseq_Q % 2, 0u) << "b=" << c.b << ": an odd Q has no filter";
      }
      EXPECT_NE(out.find("Split "), std::string::npos) << out;
    }
  }
  // The old model on the first table: Q = 1, which the new sieve's split beats.
  fresh_table();
  new_table(2, cases[0].seqs, 1, 200000);
  EXPECT_EQ(make_subseqs(t, 0), t.remaining_terms);
  EXPECT_EQ(t.subseq_Q, 1u);
  // A table read from a file is split as make_subseqs splits it, whatever
  // the primes: here it stays at Q = 1.
  fresh_table();
  for (auto &s : cases[0].seqs) listed(2, s.first, s.second, range(1, 200000));
  t.settings.subseq_force_base = 1;
  build_from_lists();
  t.settings.subseq_force_base = 0;
  EXPECT_EQ(split_new_sieve(t, 1e9), t.remaining_terms);
  EXPECT_EQ(t.subseq_Q, 1u);
}

// The split of a Q = 1 table (gathered a word at a time) against the split
// of the same exponents from lists (one exponent at a time): the same
// entries, steps, offsets, counts and bits, for thinned random tables.
TEST_F(Subseq, SplitOfTableMatchesSplitOfLists) {
  std::mt19937 rng(12345);
  for (int round = 0; round < 40; round++) {
    uint32_t lo = 1 + rng() % 300, hi = lo + 64 + rng() % 3000;
    uint32_t Q = 1 + rng() % 24;
    uint32_t keep = 1 + rng() % 100;  // percent of the terms kept
    std::vector<std::vector<uint32_t>> lists(3);
    for (auto &l : lists)
      for (uint32_t n = lo; n <= hi; n++)
        if (rng() % 100 < keep) l.push_back(n);
    // from lists
    fresh_table();
    t.settings.subseq_force_base = Q;
    for (uint32_t s = 0; s < 3; s++) listed(2, 3 + 2 * s, 1, lists[s]);
    build_from_lists();
    std::vector<std::tuple<uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, std::vector<uint32_t>>> want;
    for (uint32_t i = 0; i < t.subseq_count; i++) {
      std::vector<uint32_t> ms;
      for (uint32_t n = first_n(t, i); n <= t.n_max; n = next_n(t, i, n)) ms.push_back(n);
      want.emplace_back(t.SUBSEQ[i].seq, t.SUBSEQ[i].d, t.SUBSEQ[i].n_step, t.SUBSEQ[i].n_offset, t.SUBSEQ[i].term_count, ms);
    }
    uint32_t want_Q = t.subseq_Q, want_lo = t.m_low;
    // from a Q = 1 table of the same exponents
    fresh_table();
    t.settings.subseq_force_base = 1;
    for (uint32_t s = 0; s < 3; s++) listed(2, 3 + 2 * s, 1, lists[s]);
    build_from_lists();
    t.settings.subseq_force_base = Q;
    testing::internal::CaptureStdout();
    make_subseqs(t, 0);
    testing::internal::GetCapturedStdout();
    ASSERT_EQ(t.subseq_Q, want_Q);
    ASSERT_EQ(t.m_low, want_lo);
    // the walk in increasing n, on equal n the lower sequence first
    std::vector<term> walk;
    for (uint32_t n = lo; n <= hi; n++)
      for (uint32_t s = 0; s < 3; s++)
        if (std::binary_search(lists[s].begin(), lists[s].end(), n)) walk.push_back(term(3 + 2 * s, 1, n));
    EXPECT_EQ(all_terms(), walk) << "round " << round << " Q=" << Q;
    ASSERT_EQ(t.subseq_count, want.size()) << "round " << round << " Q=" << Q;
    for (uint32_t i = 0; i < t.subseq_count; i++) {
      std::vector<uint32_t> ms;
      for (uint32_t n = first_n(t, i); n <= t.n_max; n = next_n(t, i, n)) ms.push_back(n);
      EXPECT_EQ(std::make_tuple(t.SUBSEQ[i].seq, t.SUBSEQ[i].d, t.SUBSEQ[i].n_step, t.SUBSEQ[i].n_offset,
                                t.SUBSEQ[i].term_count, ms),
                want[i])
          << "round " << round << " Q=" << Q << " lo=" << lo << " hi=" << hi << " keep=" << keep << " entry " << i;
    }
  }
}
