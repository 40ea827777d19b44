// The sequence table: parsing of the notation, the common base, ordered
// insertion with its lookup cache, exponent lists, the text forms, and the
// candidate checks and removal of eliminated sequences.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "sieve/sequences.h"
#include "sieve/subseq.h"
#include "sieve/candidates.h"
#include "testutil.h"
#include "base/util.h"

// The table these tests build their sieves in (a fresh one where a test
// needs an empty table).
static sieve_table t;

namespace {

class SeqTest : public ::testing::Test {
 protected:
  void SetUp() override { t = sieve_table(); }
  void TearDown() override { t = sieve_table(); }
};

TEST_F(SeqTest, ScanSeqNotation) {
  struct {
    const char *text;
    int ok;
    uint64_t k;
    uint32_t b;
    int64_t c;
  } cases[] = {
      {"1396*5^n-1", 1, 1396, 5, -1},
      {"5^n+1", 1, 1, 5, 1},
      {"1396*5^$a-1", 1, 1396, 5, -1},        // any exponent text
      {"1396*5^n-1 \r\n", 1, 1396, 5, -1},     // white space after c
      // Text after c makes no sequence of its start.
      {"1396*5^n-1 and more", SEQ_TEXT_AFTER, 0, 0, 0},
      {"3*2^n+1e3", SEQ_TEXT_AFTER, 0, 0, 0},
      {"3*2^n+1.5", SEQ_TEXT_AFTER, 0, 0, 0},
      {"3*2^n+1-2", SEQ_TEXT_AFTER, 0, 0, 0},
      {"3*2^n+1 5*2^n+1", SEQ_TEXT_AFTER, 0, 0, 0},
      {"5^n+1x", SEQ_TEXT_AFTER, 0, 0, 0},
      {"3*2^n+99999999999999999999 x", SEQ_BAD_NUMBER, 0, 0, 0},  // the number is named first
      {"1*2^n+1", 1, 1, 2, 1},
      {"7*2^n+0", 1, 7, 2, 0},
      {"18446744073709551615*4294967295^n-9223372036854775808", 1, UINT64_MAX, UINT32_MAX, INT64_MIN},
      {"3*2^n+1099511627777", 1, 3, 2, 1099511627777LL},
      {"3*2^n", 0, 0, 0, 0},     // no sign after the exponent
      {"3*2^-1", 0, 0, 0, 0},    // no exponent text before the sign
      {"2^-1", 0, 0, 0, 0},
      {"5", 0, 0, 0, 0},
      {"x^n+1", 0, 0, 0, 0},
      {"sieve.txt", 0, 0, 0, 0},
      {"", 0, 0, 0, 0},
      {"3*2n+1", 0, 0, 0, 0},
      {"99999999999999999999", 0, 0, 0, 0},  // a number alone is no sequence, however large
      // The shape of a sequence with a number that does not fit its field:
      // never cut to the field's limit or wrapped round.
      {"18446744073709551616*2^n+1", -1, 0, 0, 0},
      {"-3*2^n+1", -1, 0, 0, 0},
      {"3*4294967296^n+1", -1, 0, 0, 0},
      {"4294967298^n+1", -1, 0, 0, 0},
      {"3*2^n+9223372036854775808", -1, 0, 0, 0},
      {"3*2^n-9223372036854775809", -1, 0, 0, 0},
      {"+3*2^n+1", 1, 3, 2, 1},
  };
  for (const auto &t : cases) {
    uint64_t k = 0;
    uint32_t b = 0;
    int64_t c = 0;
    int ok = scan_seq(t.text, &k, &b, &c);
    EXPECT_EQ(ok, t.ok) << t.text;
    if (ok == 1 && t.ok == 1) {
      EXPECT_EQ(k, t.k) << t.text;
      EXPECT_EQ(b, t.b) << t.text;
      EXPECT_EQ(c, t.c) << t.text;
    }
  }
}

TEST_F(SeqTest, NumberThatDoesNotFitIsNamed) {
  uint64_t k;
  uint32_t b;
  int64_t c;
  std::string bad;
  EXPECT_EQ(scan_seq("3*2^n+99999999999999999999999999999999999999999", &k, &b, &c, &bad), -1);
  EXPECT_EQ(bad, "+99999999999999999999999999999999999999999");
  EXPECT_ERROR(parse_input_seq_str(t, "18446744073709551616*2^n+1", "command line"),
               "^ERROR: Number `18446744073709551616' is out of range in sequence `18446744073709551616\\*2\\^n\\+1' "
              "from `command line'\\.\n$");
}

TEST_F(SeqTest, InputSeqStrSharesEntriesAndRejectsNonSequences) {
  uint32_t a = parse_input_seq_str(t, "2^n+1", "command line");
  uint32_t b = parse_input_seq_str(t, "1*2^n+1", "command line");
  EXPECT_EQ(a, b);
  EXPECT_EQ(t.seq_count, 1u);
  EXPECT_EQ(t.base, 2u);
  EXPECT_EQ(parse_input_seq_str(t, "file.txt", "command line"), UINT32_MAX);
  EXPECT_EQ(t.seq_count, 1u);

  uint64_t k = 0;
  int64_t c = 0;
  EXPECT_EQ(parse_seq_str(t, "nothing", "f.txt", &k, &c), 0);
  EXPECT_EQ(parse_seq_str(t, "3*2^n-1", "f.txt", &k, &c), 1);
  EXPECT_EQ(k, 3u);
  EXPECT_EQ(c, -1);
  EXPECT_EQ(t.seq_count, 2u);
  EXPECT_EQ(t.SEQ[1].k, 3u);
  EXPECT_EQ(t.SEQ[1].state, SEQ_NEW);
}

TEST_F(SeqTest, BaseErrors) {
  EXPECT_ERROR(parse_input_seq_str(t, "1^n+1", "command line"), "^ERROR: Invalid base 1 in `command line'\\.\n$");
  EXPECT_ERROR(parse_input_seq_str(t, "3*0^n+1", "command line"), "^ERROR: Invalid base 0 in `command line'\\.\n$");
  EXPECT_ERROR(
      {
        parse_input_seq_str(t, "4*3^n+1", "command line");
        parse_input_seq_str(t, "5^n-1", "command line");
      },
      "^ERROR: Base 5 in `command line' does not match base 3 from `command line'\\.\n$");
  // The first source that set the base is the one named.
  t = sieve_table();
  EXPECT_ERROR(
      {
        check_and_set_base(t, 7, "a.txt");
        check_and_set_base(t, 7, "b.txt");
        uint64_t k;
        int64_t c;
        parse_seq_str(t, "2*6^n+1", "c.txt", &k, &c);
      },
      "^ERROR: Base 6 in `c.txt' does not match base 7 from `a.txt'\\.\n$");
  // A wrong base never enters the table.
  t = sieve_table();
  parse_input_seq_str(t, "4*3^n+1", "command line");
  EXPECT_ERROR(parse_input_seq_str(t, "2*5^n-1", "command line"), "^ERROR: Base 5 in `command line'");
  EXPECT_EQ(t.seq_count, 1u);
}

TEST_F(SeqTest, GetSeqKeepsOrderAndIndices) {
  t.base = 2;
  EXPECT_EQ(get_seq(t, 5, 1), 0u);
  EXPECT_EQ(get_seq(t, 3, 1), 0u);
  EXPECT_EQ(get_seq(t, 5, -1), 1u);
  ASSERT_EQ(t.seq_count, 3u);
  EXPECT_EQ(t.SEQ[0].k, 3u);
  EXPECT_EQ(t.SEQ[0].c, 1);
  EXPECT_EQ(t.SEQ[1].k, 5u);
  EXPECT_EQ(t.SEQ[1].c, -1);
  EXPECT_EQ(t.SEQ[2].k, 5u);
  EXPECT_EQ(t.SEQ[2].c, 1);
  // Lookups find the existing entries, also right after an insertion.
  EXPECT_EQ(get_seq(t, 5, -1), 1u);
  EXPECT_EQ(get_seq(t, 5, 1), 2u);
  EXPECT_EQ(get_seq(t, 3, 1), 0u);
  EXPECT_EQ(t.seq_count, 3u);
  // k is compared as unsigned, c as signed.
  EXPECT_EQ(get_seq(t, UINT64_MAX, INT64_MIN), 3u);
  EXPECT_EQ(get_seq(t, UINT64_MAX, INT64_MAX), 4u);
  EXPECT_EQ(get_seq(t, 3, INT64_MIN), 0u);
}

// Fixed-seed random insertions and lookups against an ordered set.
TEST_F(SeqTest, GetSeqMatchesOrderedSetAndGrows) {
  std::mt19937_64 rng(12345);
  std::set<std::pair<uint64_t, int64_t>> oracle;
  t.base = 2;
  for (int step = 0; step < 3000; step++) {
    uint64_t k = rng() % 40 + 1;
    int64_t c = (int64_t)(rng() % 21) - 10;
    if (rng() % 8 == 0) k = rng();
    uint32_t i = get_seq(t, k, c);
    oracle.insert({k, c});
    ASSERT_LT(i, t.seq_count);
    ASSERT_EQ(t.SEQ[i].k, k) << "step " << step;
    ASSERT_EQ(t.SEQ[i].c, c) << "step " << step;
    ASSERT_EQ(t.seq_count, oracle.size()) << "step " << step;
  }
  ASSERT_GT(t.seq_count, 64u);  // several growth steps were taken
  uint32_t i = 0;
  for (const auto &kc : oracle) {
    EXPECT_EQ(t.SEQ[i].k, kc.first) << "index " << i;
    EXPECT_EQ(t.SEQ[i].c, kc.second) << "index " << i;
    EXPECT_EQ(t.SEQ[i].state, SEQ_NEW);
    EXPECT_EQ(t.SEQ[i].n_list, nullptr);
    i++;
  }
}

TEST_F(SeqTest, ExponentListsGrowInSteps) {
  t.base = 5;
  uint32_t i = get_seq(t, 1396, -1);
  EXPECT_EQ(t.SEQ[i].state, SEQ_NEW);
  add_seq_n(t, i, 10);
  EXPECT_EQ(t.SEQ[i].state, SEQ_LISTED);
  EXPECT_EQ(t.SEQ[i].n_alloc, 1024u);
  for (uint32_t n = 11; n < 10 + 1024; n++) add_seq_n(t, i, n);
  EXPECT_EQ(t.SEQ[i].n_alloc, 1024u);
  add_seq_n(t, i, 5000);  // the 1025th exponent
  EXPECT_EQ(t.SEQ[i].n_alloc, 2048u);
  ASSERT_EQ(t.SEQ[i].n_count, 1025u);
  for (uint32_t j = 0; j < 1024; j++) ASSERT_EQ(t.SEQ[i].n_list[j], 10 + j);
  EXPECT_EQ(t.SEQ[i].n_list[1024], 5000u);

  // Terms of several sequences, with a c beyond 32 bits kept whole.
  add_seq_knc(t, 3, 7, -4294967297LL);
  add_seq_knc(t, 3, 9, -4294967297LL);
  add_seq_knc(t, 3, 2, 1);
  uint32_t j = get_seq(t, 3, -4294967297LL);
  EXPECT_EQ(t.SEQ[j].c, -4294967297LL);
  ASSERT_EQ(t.SEQ[j].n_count, 2u);
  EXPECT_EQ(t.SEQ[j].n_list[1], 9u);
  EXPECT_EQ(t.seq_count, 3u);
}

// A repeated or smaller exponent is refused and reported to the reader,
// which names the file and line (test_files); the list stays as it was.
TEST_F(SeqTest, ExponentListsMustIncrease) {
  t.base = 5;
  EXPECT_EQ(add_seq_knc(t, 1396, 10, -1), SEQ_N_ADDED);
  EXPECT_EQ(add_seq_knc(t, 1396, 12, -1), SEQ_N_ADDED);
  EXPECT_EQ(add_seq_knc(t, 1396, 12, -1), SEQ_N_DUPLICATE);
  EXPECT_EQ(add_seq_knc(t, 1396, 11, -1), SEQ_N_SMALLER);
  EXPECT_EQ(add_seq_knc(t, 1396, 13, -1), SEQ_N_ADDED);
  uint32_t i = get_seq(t, 1396, -1);
  ASSERT_EQ(t.SEQ[i].n_count, 3u);
  EXPECT_EQ(t.SEQ[i].n_list[2], 13u);
}

// Runs of terms of one sequence after another, as files list them, with a
// repeated or smaller exponent now and then, and sequences created (or
// dropped again while empty) between the runs so that indices move: every
// answer and every list as a map of lists gives them.
TEST_F(SeqTest, TermRunsMatchListsOfAMap) {
  std::mt19937_64 rng(777);
  std::map<std::pair<uint64_t, int64_t>, std::vector<uint32_t>> oracle;
  t.base = 2;
  for (int run = 0; run < 400; run++) {
    uint64_t k = 2 * (rng() % 12) + 1;
    int64_t c = rng() % 2 ? 1 : -1;
    if (rng() % 10 == 0) {  // a sequence named by a header, perhaps without terms
      uint64_t k2 = 2 * (rng() % 30) + 1;
      get_seq(t, k2, 3);
      oracle[{k2, 3}];
      if (rng() % 2 && oracle[{k2, 3}].empty()) {
        drop_empty_seq(t, k2, 3);
        oracle.erase({k2, 3});
      }
    }
    std::vector<uint32_t> &want = oracle[{k, c}];
    uint32_t length = 1 + rng() % 150;
    for (uint32_t j = 0; j < length; j++) {
      uint32_t last = want.empty() ? 0 : want.back();
      uint32_t n = last + 1 + rng() % 3;
      int expect = SEQ_N_ADDED;
      if (!want.empty() && rng() % 20 == 0) {
        n = rng() % 2 ? last : last - 1 - rng() % std::min<uint32_t>(last, 3);
        expect = n == last ? SEQ_N_DUPLICATE : SEQ_N_SMALLER;
      }
      ASSERT_EQ(add_seq_knc(t, k, n, c), expect) << "run " << run << " k " << k << " c " << c << " n " << n;
      if (expect == SEQ_N_ADDED) want.push_back(n);
    }
  }
  ASSERT_EQ(t.seq_count, oracle.size());
  uint32_t i = 0;
  for (const auto &entry : oracle) {
    EXPECT_EQ(t.SEQ[i].k, entry.first.first) << "index " << i;
    EXPECT_EQ(t.SEQ[i].c, entry.first.second) << "index " << i;
    ASSERT_EQ(t.SEQ[i].n_count, entry.second.size()) << "index " << i;
    EXPECT_EQ(t.SEQ[i].state, entry.second.empty() ? SEQ_NEW : SEQ_LISTED) << "index " << i;
    for (uint32_t j = 0; j < t.SEQ[i].n_count; j++) ASSERT_EQ(t.SEQ[i].n_list[j], entry.second[j]) << "index " << i;
    i++;
  }
}

TEST_F(SeqTest, TextForms) {
  EXPECT_STREQ(kbc_str(t, 1, 5, 1).c_str(), "5^n+1");
  EXPECT_STREQ(kbc_str(t, 1396, 5, -1).c_str(), "1396*5^n-1");
  EXPECT_STREQ(kbc_str(t, 7, 2, 0).c_str(), "7*2^n+0");
  EXPECT_STREQ(kbnc_str(t, 1, 5, 12, 1).c_str(), "5^12+1");
  EXPECT_STREQ(kbnc_str(t, 1396, 5, 12, -1).c_str(), "1396*5^12-1");
  EXPECT_STREQ(kbnc_str(t, 7, 2, 0, 0).c_str(), "7*2^0+0");
  // The longest texts fit the buffer whole.
  const char *longest = "18446744073709551615*4294967295^4294967295-9223372036854775808";
  EXPECT_STREQ(kbnc_str(t, UINT64_MAX, UINT32_MAX, UINT32_MAX, INT64_MIN).c_str(), longest);
  EXPECT_STREQ(kbc_str(t, UINT64_MAX, UINT32_MAX, INT64_MAX).c_str(), "18446744073709551615*4294967295^n+9223372036854775807");
  t.isGFN = 1;
  EXPECT_STREQ(kbnc_str(t, 1, 2, 12, 1).c_str(), "12^2+1");  // n comes first
  t.isGFN = 0;
  t.base = 5;
  uint32_t i = get_seq(t, 1396, -1);
  EXPECT_STREQ(seq_str(t, i).c_str(), "1396*5^n-1");
  i = get_seq(t, 1, 1);
  EXPECT_STREQ(seq_str(t, i).c_str(), "5^n+1");
  // Each text is a value of its own: two in one line are both kept.
  char line[160];
  snprintf(line, sizeof line, "%s | %s", kbc_str(t, 3, 2, -1).c_str(), kbnc_str(t, 1396, 5, 12, -1).c_str());
  EXPECT_STREQ(line, "3*2^n-1 | 1396*5^12-1");
}

// The candidate checks run in order; the first rule broken is reported.
TEST_F(SeqTest, CandidateChecks) {
  struct {
    const char *seq;
    int newpgen, prp;
    const char *message;
  } cases[] = {
      {"3*5^n+1", 0, 0, "3\\*5\\^n\\+1: Every term is divisible by 2\\."},
      {"6*3^n+3", 0, 0, "6\\*3\\^n\\+3: b and c in k\\*b\\^n\\+c must be relatively prime\\."},
      {"4*5^n+2", 0, 0, "4\\*5\\^n\\+2: k and c in k\\*b\\^n\\+c must be relatively prime\\."},
      {"7*2^n+0", 0, 0, "7\\*2\\^n\\+0: b and c in k\\*b\\^n\\+c must be relatively prime\\."},
      {"0*2^n+1", 0, 0, "0\\*2\\^n\\+1: k in k\\*b\\^n\\+c must be positive\\."},
      {"0*2^n+3", 0, 0, "0\\*2\\^n\\+3: k and c in k\\*b\\^n\\+c must be relatively prime\\."},
      {"3*2^n+5", 1, 0, "3\\*2\\^n\\+5: Either k or \\|c\\| in k\\*b\\^n\\+c must be 1 for --newpgen or --prp\\."},
      {"3*2^n+5", 0, 1, "3\\*2\\^n\\+5: Either k or \\|c\\| in k\\*b\\^n\\+c must be 1 for --newpgen or --prp\\."},
      {"6*2^n+4", 1, 0, "6\\*2\\^n\\+4: Either k or \\|c\\| in k\\*b\\^n\\+c must be 1 for --newpgen or --prp\\."},
      {"9*3^n-9223372036854775807", 0, 0, "9\\*3\\^n-9223372036854775807: Every term is divisible by 2\\."},
  };
  for (const auto &w : cases) {
    t = sieve_table();
    EXPECT_ERROR(
        {
          t.settings.newpgen = w.newpgen;
          t.settings.prp = w.prp;
          t.n_max = 100;
          parse_input_seq_str(t, w.seq, "command line");
          finish_candidate_seqs(t);
        },
        std::string("^ERROR: ") + w.message + "\n$")
        << w.seq;
  }
  // The first sequence in table order that breaks a rule is the one named.
  t = sieve_table();
  EXPECT_ERROR(
      {
        t.n_max = 100;
        parse_input_seq_str(t, "9*2^n+3", "command line");
        parse_input_seq_str(t, "3*2^n+1", "command line");
        parse_input_seq_str(t, "5*2^n+3", "command line");
        finish_candidate_seqs(t);
      },
      "^ERROR: 9\\*2\\^n\\+3: k and c");
}

TEST_F(SeqTest, NewAndListedSequencesDoNotMix) {
  EXPECT_ERROR(
      {
        t.n_max = 100;
        parse_input_seq_str(t, "3*2^n+1", "command line");
        add_seq_knc(t, 5, 10, -1);
        finish_candidate_seqs(t);
      },
      "^ERROR: cannot accept new candidate sequences in to an existing sieve\\.\n$");
  // Mixing is found before any later rule of the same entry.
  t = sieve_table();
  EXPECT_ERROR(
      {
        t.n_max = 100;
        parse_input_seq_str(t, "3*2^n+1", "command line");
        add_seq_knc(t, 5, 10, 0);
        finish_candidate_seqs(t);
      },
      "^ERROR: cannot accept new candidate");
}

TEST_F(SeqTest, NewSieveNeedsNmax) {
  EXPECT_ERROR(
      {
        t.n_max = 0;
        parse_input_seq_str(t, "3*2^n+1", "command line");
        finish_candidate_seqs(t);
      },
      "^ERROR: --nmax is a required argument when starting a new sieve\\.\n$");
}

TEST_F(SeqTest, NRangeComesFromTheLists) {
  t.base = 2;
  t.n_min = 50;
  t.n_max = 60;
  calculate_n_range(t);  // empty table: the start values stay
  EXPECT_EQ(t.n_min, UINT32_MAX);
  EXPECT_EQ(t.n_max, 0u);
  for (uint32_t n = 20; n <= 120; n += 10) add_seq_knc(t, 5, n, 1);
  for (uint32_t n = 10; n <= 90; n += 10) add_seq_knc(t, 3, n, 1);
  t.n_min = 15;
  t.n_max = 100;
  calculate_n_range(t);
  EXPECT_EQ(t.n_min, 10u);
  EXPECT_EQ(t.n_max, 120u);
}

// k_max and abs_c_max are maxima over the whole table.
TEST_F(SeqTest, FinishRecordsMaximaAndBuildsSubsequences) {
  // In a child: building the subsequences changes tables of other modules.
  EXPECT_EXIT(
      {
        t.n_min = 1;
        t.n_max = 100;
        parse_input_seq_str(t, "27*2^n+1", "command line");
        parse_input_seq_str(t, "5*2^n-9", "command line");
        finish_candidate_seqs(t);
        bool in_sieve = true;
        for (uint32_t i = 0; i < t.seq_count; i++) in_sieve = in_sieve && t.SEQ[i].state == SEQ_IN_SIEVE;
        fprintf(stderr, "[%" PRIu64 " %" PRIu64 " %d %d]", t.k_max, t.abs_c_max, t.remaining_terms > 0, in_sieve);
        exit(0);
      },
      ::testing::ExitedWithCode(0), "^\\[27 9 1 1\\]$");
}

class RemoveTest : public SeqTest {
 protected:
  void SetUp() override {
    SeqTest::SetUp();
    ASSERT_TRUE(enter_scratch_dir("seqremove", &dir, &saved_cwd));
  }
  void TearDown() override {
    ASSERT_EQ(chdir(saved_cwd.c_str()), 0);
    SeqTest::TearDown();
  }
  std::string saved_cwd, dir;
};

TEST_F(RemoveTest, EliminatedSequencesLeaveInOrder) {
  t.base = 2;
  for (uint64_t k : {1, 3, 5, 7, 9}) get_seq(t, k, 1);
  add_seq_knc(t, 5, 10, 1);  // an eliminated entry may still hold a list
  t.SEQ[1].state = SEQ_ELIMINATED;
  t.SEQ[2].state = SEQ_ELIMINATED;
  t.SEQ[4].state = SEQ_ELIMINATED;
  for (uint32_t i : {0u, 3u}) t.SEQ[i].state = SEQ_IN_SIEVE;
  testing::internal::CaptureStdout();  // at the default verbosity
  EXPECT_EQ(remove_eliminated_sequences(t), 2u);
  fflush(stdout);
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out,
            "removed candidate sequence 3*2^n+1 from the sieve\n"
            "removed candidate sequence 5*2^n+1 from the sieve\n"
            "removed candidate sequence 9*2^n+1 from the sieve\n");
  ASSERT_EQ(t.seq_count, 2u);
  EXPECT_EQ(t.SEQ[0].k, 1u);
  EXPECT_EQ(t.SEQ[1].k, 7u);
  std::vector<std::string> log = split_lines(read_file("quorlex.log"));
  ASSERT_EQ(log.size(), 3u);
  EXPECT_NE(log[1].find(" removed candidate sequence 5*2^n+1 from the sieve"), std::string::npos) << log[1];
  // Later lookups still find the survivors.
  EXPECT_EQ(get_seq(t, 7, 1), 1u);
  EXPECT_EQ(get_seq(t, 1, 1), 0u);
}

// The last sequence goes like any other; the caller sees none left (and
// ends the run: the whole-run tests check its stop line).
TEST_F(RemoveTest, LastSequenceLeavesNone) {
  t.base = 2;
  get_seq(t, 3, 1);
  t.SEQ[0].state = SEQ_ELIMINATED;
  const message_settings quiet{0};
  message_scope scope(quiet);
  EXPECT_EQ(remove_eliminated_sequences(t), 0u);
  EXPECT_EQ(t.seq_count, 0u);
  std::string log = read_file("quorlex.log");
  EXPECT_NE(log.find(" removed candidate sequence 3*2^n+1 from the sieve\n"), std::string::npos) << log;
}

}  // namespace

// Whether a term equals a prime, at the top of the 64-bit range too, where
// p + |c| or p - c passes 2^64: k*b^n is compared with p - c exactly.
TEST(TermEquals, ExactAtEveryWord) {
  const uint64_t top = UINT64_MAX;
  struct {
    uint64_t k;
    uint32_t b;
    int64_t c;
    uint32_t n;
    uint64_t p;
    bool equal;
  } cases[] = {
      {3, 2, 1, 2, 13, true},
      {1, 2, -1, 5, 31, true},
      {3, 2, 1, 14, 19, false},
      {1, 2, -59, 64, top - 58, true},  // 2^64 - 59
      {1, 2, -59, 64, top - 56, false},
      {1, 2, -59, 63, top - 58, false},
      {1, 2, -59, 65, top - 58, false},
      {371904, 2, -7723673360940552355, 46, 18446744073709399901u, true},
      {371904, 2, -7723673360940552355, 47, 18446744073709399901u, false},
      {1, 2, INT64_MIN, 64, (uint64_t)1 << 63, true},       // 2^64 - 2^63
      {3, 2, INT64_MIN + 1, 63, ((uint64_t)1 << 63) * 2 - ((uint64_t)1 << 63) + 1, false},
      {1, 2, 1, 63, ((uint64_t)1 << 63) + 1, true},
      {1, 2, 5, 63, top, false},                            // 2^63 + 5
      {(uint64_t)1 << 62, 2, 3, 1, ((uint64_t)1 << 63) + 3, true},
      {top, 2, 0, 0, top, true},
      {top, 2, -1, 1, top - 1, false},                      // 2^65 - 3: past 64 bits
      {1, 2, -1, 100000, top, false},
      {1, 4294967295u, -1, 2, 18446744065119617024u, true},  // (2^32 - 1)^2 - 1
      {1, 4294967276u, 1, 2, 18446743901910860177u, true},   // x^2+1
  };
  for (const auto &t : cases)
    EXPECT_EQ(term_equals(t.k, t.b, t.c, t.n, t.p), t.equal)
        << t.k << "*" << t.b << "^" << t.n << (t.c < 0 ? "" : "+") << t.c << " against " << t.p;
}
