// The io modules: the input reader of every format (recognition, errors
// with their line numbers, p_min rules), the exact text of every sieve-file
// format and its read-back, the safe replacement of sieve files, the
// periodic save and the checkpoint.
#include <gtest/gtest.h>
#include <zlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <csignal>
#include <cstring>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "sieve/factors.h"
#include "io/apply.h"
#include "io/checkpoint.h"
#include "io/output_files.h"
#include "io/out_file.h"
#include "io/reader.h"
#include "io/writers.h"
#include "base/util.h"
#include "sieve/sequences.h"
#include "sieve/subseq.h"
#include "sieve/subseq_q.h"
#include "testutil.h"

// The table these tests build their sieves in (a fresh one where a test
// needs an empty table).
static sieve_table t;

namespace {

struct seqdef {
  uint64_t k;
  int64_t c;
  std::vector<uint32_t> n;
  bool operator==(const seqdef &o) const { return k == o.k && c == o.c && n == o.n; }
};

std::ostream &operator<<(std::ostream &os, const seqdef &s) {
  os << "{" << s.k << ", " << s.c << ", [";
  for (size_t i = 0; i < s.n.size(); i++) os << (i ? " " : "") << s.n[i];
  return os << "]}";
}

// The options of the test's run, as the io layer takes them (output(),
// write_format); reset_all() gives the defaults again, and a fresh, empty
// table.
run_options opts;

void reset_all() {
  t = sieve_table();
  opts = run_options();
}

// The sequence table as read from input files (exponent lists).
std::vector<seqdef> table() {
  std::vector<seqdef> seqs;
  for (uint32_t i = 0; i < t.seq_count; i++) {
    seqdef s{t.SEQ[i].k, t.SEQ[i].c, {}};
    for (uint32_t j = 0; j < t.SEQ[i].n_count && t.SEQ[i].n_list; j++) s.n.push_back(t.SEQ[i].n_list[j]);
    seqs.push_back(s);
  }
  return seqs;
}

std::vector<seqdef> sorted(std::vector<seqdef> t) {
  std::sort(t.begin(), t.end(), [](const seqdef &a, const seqdef &b) {
    return a.k != b.k ? a.k < b.k : a.c < b.c;
  });
  return t;
}

// A pattern for standard error holding exactly this line.
std::string whole_stderr(const std::string &line) {
  std::string r = "^";
  r += regex_literal(line);
  r += "\n$";
  return r;
}

// Runs f with no file descriptor left, so that every open fails (EMFILE).
template <class F>
void with_no_free_descriptor(F f) {
  struct rlimit old, lim;
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &old), 0);
  int lowest = dup(0);
  ASSERT_GE(lowest, 0);
  close(lowest);
  lim = old;
  lim.rlim_cur = (rlim_t)lowest;
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &lim), 0);
  f();
  setrlimit(RLIMIT_NOFILE, &old);
}

// A checkpoint at p for the sieve in hand.
std::string checkpoint_text(uint64_t p) {
  char id[32];
  snprintf(id, sizeof id, "%016" PRIx64, sieve_identity(t));
  return "pmin=" + std::to_string(p) + "\nsieve=" + id + "\n";
}

// The names in the current folder, sorted.
std::vector<std::string> folder_names() {
  std::vector<std::string> v;
  for (const auto &e : std::filesystem::directory_iterator(".")) v.push_back(e.path().filename().string());
  std::sort(v.begin(), v.end());
  return v;
}

// Writes the files of the writer whose files are role, as write_output_files
// does when the options ask for it.
bool write_format(const char *role, uint64_t p) {
  for (const sieve_writer &w : sieve_writers())
    if (strcmp(w.role, role) == 0) return w.write(t, w, output_settings{opts}, p);
  ADD_FAILURE() << "no writer of " << role;
  return false;
}

// Every test runs in its own scratch folder (the writers use fixed names in
// the current folder) with all globals reset.
// A file that the reader must refuse, with the line and message it names.
struct bad_case {
  const char *what;
  std::string text;
  int line;
  std::string message;
  const char *format;
};

class Files : public ::testing::Test {
 protected:
  std::string old_dir, dir;
  std::deque<std::string> names;  // stable storage: the table keeps source-name pointers
  std::unique_ptr<input_session> inputs = std::make_unique<input_session>();  // the run's reading of its inputs
  std::unique_ptr<run_output> io = std::make_unique<run_output>(opts);  // the run's output

  // The run's output, with the options as the test has set them.
  run_output &output() { return *io; }

  void SetUp() override {
    ASSERT_TRUE(enter_scratch_dir("files", &dir, &old_dir));
    reset_all();
  }
  void TearDown() override {
    reset_all();
    ASSERT_EQ(chdir(old_dir.c_str()), 0);
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }

  const char *file(const std::string &name, const std::string &text) {
    write_file(name, text);
    names.push_back(name);
    return names.back().c_str();
  }
  const char *name(const std::string &n) {
    names.push_back(n);
    return names.back().c_str();
  }

  // Reads one file, returning the recognition result and its standard output.
  int read(const char *path, std::string *out = nullptr, std::string *err = nullptr) {
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    int r = read_input_file(t, *inputs, path);
    std::string o = testing::internal::GetCapturedStdout();
    std::string e = testing::internal::GetCapturedStderr();
    if (out) *out = o;
    if (err) *err = e;
    return r;
  }

  // Builds the sieve table the writers walk: sequences with their remaining
  // terms (a sequence with none stays in the table without subsequences).
  void load(const std::vector<seqdef> &seqs, uint32_t b) {
    check_and_set_base(t, b, "test");
    bool any = false;
    for (const seqdef &s : seqs) {
      get_seq(t, s.k, s.c);
      for (uint32_t n : s.n) add_seq_knc(t, s.k, n, s.c);
      any = any || !s.n.empty();
    }
    if (any) {
      testing::internal::CaptureStdout();
      calculate_n_range(t);
      t.remaining_terms = make_subseqs(t, 1);
      testing::internal::GetCapturedStdout();
    }
  }

  // Runs a writer with standard output and error captured.
  template <class F>
  std::string run(F f, std::string *err = nullptr) {
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    f();
    std::string o = testing::internal::GetCapturedStdout();
    std::string e = testing::internal::GetCapturedStderr();
    if (err) *err = e;
    return o;
  }

  // A fresh table in place of t, with t's exponent range and counters.
  void forget_table() {
    sieve_table fresh;
    fresh.n_min = t.n_min;
    fresh.n_max = t.n_max;
    fresh.factor_count = t.factor_count;
    fresh.remaining_terms = t.remaining_terms;
    fresh.k_max = t.k_max;
    fresh.abs_c_max = t.abs_c_max;
    t = std::move(fresh);
  }

  // Forgets the sequences and subsequences so that files can be read back;
  // the exponent range and the counters stay.
  void forget() {
    forget_table();
    inputs = std::make_unique<input_session>();
    io = std::make_unique<run_output>(opts);
    inputs->p_min = 0;
  }

  // Each file of the table ends the run naming its line and message.
  template <size_t N>
  void expect_line_errors(const bad_case (&cases)[N]) {
    for (const bad_case &tc : cases) {
      SCOPED_TRACE(tc.what);
      forget();
      const char *path = file("bad.txt", tc.text);
      std::string msg = "ERROR: Line " + std::to_string(tc.line) + ": " + tc.message + " in " + tc.format +
                        " format file `bad.txt'.";
      EXPECT_ERROR(read_input_file(t, *inputs, path), regex_literal(msg));
    }
  }
};

// ---------------------------------------------------------------------------
// Reader

struct read_case {
  const char *what;
  const char *text;
  std::vector<seqdef> want;
  uint64_t p_min;
  const char *report;
};

TEST_F(Files, ReadsEveryFormatAndItsVariations) {
  const read_case cases[] = {
      {"sequence list", "# list\n\n  1396*5^n-1\n5^n+1  \n", {{1, 1, {}}, {1396, -1, {}}}, 0,
       "Read 2 sequences from input file `in.txt'.\n"},
      {"empty file", "", {}, 0, "Read 0 sequences from input file `in.txt'.\n"},
      {"only comments and blanks", "# a\n   \n\t\n#b\n", {}, 0, "Read 0 sequences from input file `in.txt'.\n"},
      {"NewPGen k*b^n+1", "1000:P:1:2:257\n3 10\n3 12\n5 11\n", {{3, 1, {10, 12}}, {5, 1, {11}}}, 1000,
       "Read 3 terms for 2 sequences from NewPGen format file `in.txt'.\n"},
      {"NewPGen k*b^n-1, any third number", "77:M:9:2:258\n3 10\n", {{3, -1, {10}}}, 77,
       "Read 1 term for 1 sequence from NewPGen format file `in.txt'.\n"},
      {"NewPGen b^n+c", "50:P:1:10:32769\n7 3\n7 5\n", {{1, 7, {3, 5}}}, 50,
       "Read 2 terms for 1 sequence from NewPGen format file `in.txt'.\n"},
      {"NewPGen b^n-c with 64-bit c", "50:M:1:10:32770\n4611686018427387907 3\n",
       {{1, -4611686018427387907LL, {3}}}, 50,
       "Read 1 term for 1 sequence from NewPGen format file `in.txt'.\n"},
      {"pfgw", "ABC $a*5^$b$c // Sieved to 900 with quorlex\n1396 1001 -1\n1396 1003 -1\n8 1002 +1\n",
       {{8, 1, {1002}}, {1396, -1, {1001, 1003}}}, 900,
       "Read 3 terms for 2 sequences from abc format file `in.txt'.\n"},
      {"pfgw with +$c and no bound, 64-bit c", "ABC $a*5^$b+$c\n2 7 -5000000000000\n", {{2, -5000000000000LL, {7}}},
       0, "Read 1 term for 1 sequence from abc format file `in.txt'.\n"},
      {"own format", "pmin=1000000\n1396*5^n-1\n1001\n# gap\n\n  1003\n5^n+1\n7\n",
       {{1, 1, {7}}, {1396, -1, {1001, 1003}}}, 1000000,
       "Read 3 terms for 2 sequences from quorlex format file `in.txt'.\n"},
      // A header without terms is a sequence without terms: it leaves the
      // sieve as one that the sieve empties, not as a new sequence.
      {"own format, header without terms", "pmin=5\n3*2^n+1\n", {}, 5,
       "Read 0 terms for 1 sequence from quorlex format file `in.txt'.\n"
       "removed candidate sequence 3*2^n+1 from the sieve\n"},
      {"own format, emptied sequence between others", "pmin=5\n3*2^n+1\n7\n5*2^n+1\n7*2^n+1\n9\n",
       {{3, 1, {7}}, {7, 1, {9}}}, 5,
       "Read 2 terms for 3 sequences from quorlex format file `in.txt'.\n"
       "removed candidate sequence 5*2^n+1 from the sieve\n"},
      {"ABCD", "ABCD 1396*5^$a-1 [1000] // Sieved to 3000 with quorlex\n2\n4\nABCD 1398*5^$a-1 [2000]\n",
       {{1396, -1, {1000, 1002, 1006}}, {1398, -1, {2000}}}, 3000,
       "Read 4 terms for 2 sequences from ABCD format file `in.txt'.\n"},
      {"pfgw with CR LF line ends", "ABC $a*5^$b$c\r\n8 1002 +1\r\n8 1004 +1\r\n", {{8, 1, {1002, 1004}}}, 0,
       "Read 2 terms for 1 sequence from abc format file `in.txt'.\n"},
      {"ABCD without comment, comment on a later header", "ABCD 3*2^$a+1 [10]\nABCD 5*2^$a+1 [20] // Sieved to 400\n",
       {{3, 1, {10}}, {5, 1, {20}}}, 400, "Read 2 terms for 2 sequences from ABCD format file `in.txt'.\n"},
  };
  for (const read_case &tc : cases) {
    SCOPED_TRACE(tc.what);
    forget();
    const char *path = file("in.txt", tc.text);
    std::string out;
    ASSERT_EQ(read(path, &out), 1);
    EXPECT_EQ(table(), tc.want);
    EXPECT_EQ(inputs->p_min, tc.p_min);
    EXPECT_EQ(out, tc.report);
  }
}

TEST_F(Files, FileInNoFormatIsNotRecognised) {
  const char *texts[] = {
      "5\n",                       // a number: an ABCD difference before any header
      "hello world\n",             // no format at all
      "ABC $a^$b+1\n12 2\n",       // a GFN header without its bound
      "ABCD 3*2^$a+1\n",           // an ABCD header without its first n
      "ABC $a*2^$b\n1 2 3\n",      // a pfgw header cut short
      "pmin=\n",                   // an own header without its bound
  };
  for (const char *text : texts) {
    SCOPED_TRACE(text);
    forget();
    EXPECT_EQ(read(file("in.txt", text)), 0);
    EXPECT_EQ(t.seq_count, 0u);
  }
}

// The formats are tried in turn on a file's first line: each header is
// taken by its own format's detector alone, so that the order of the tries
// decides nothing, and a line in the shape of no header by none. A file
// with no line is an empty list of sequences.
TEST(InputFormats, EachFirstLineHasOneFormatAtMost) {
  const struct {
    const char *line;
    const char *format;  // null: none
  } cases[] = {
      {nullptr, "candidate sequence"},
      {"1396*5^n-1\n", "candidate sequence"},
      {"5^n+1\n", "candidate sequence"},
      {"3*2^n+1 junk\n", "candidate sequence"},  // in the shape of one: refused by the reader
      {"1000:P:1:2:257\n", "NewPGen"},
      {"100:X:1:2:257\n", "NewPGen"},
      {"ABC $a^$b+1 // 1000\n", "GFN"},
      {"ABC $a^$b+1 // Sieved to 1000\n", "GFN"},
      {"ABC $a*5^$b$c // Sieved to 900 with quorlex\n", "abc"},
      {"ABC $a*5^$b+$c\n", "abc"},
      {"ABC $a*2^$c$b\n", "abc"},
      {"pmin=1000000\n", "quorlex"},
      {"ABCD 1396*5^$a-1 [1000] // Sieved to 3000 with quorlex\n", "ABCD"},
      {"ABCD 3*2^$a+1 [10]\n", "ABCD"},
      {"5\n", nullptr},
      {"hello world\n", nullptr},
      {"ABC $a^$b+1\n", nullptr},
      {"ABC $a^$b+1 // Sieved to\n", nullptr},
      {"ABCD 3*2^$a+1\n", nullptr},
      {"ABC $a*2^$b\n", nullptr},
      {"pmin=\n", nullptr},
      {"sieve=00000000000000ff\n", nullptr},
  };
  for (const auto &tc : cases) {
    SCOPED_TRACE(tc.line != nullptr ? tc.line : "(no line)");
    std::vector<std::string> got;
    for (const char *name : input_formats_of(tc.line)) got.push_back(name);
    EXPECT_EQ(got, tc.format != nullptr ? std::vector<std::string>{tc.format} : std::vector<std::string>{});
  }
}

TEST_F(Files, MalformedFilesNameTheLine) {
  // A long line is one line: a number, blanks and text is no term line.
  std::string own_long = "pmin=10\n3*2^n+1\n1000" + std::string(300, ' ') + "x\n";
  const bad_case cases[] = {
      {"NewPGen header in a list", "2^n+1\n# note\n100:P:1:2:257\n", 3, "Malformed line", "candidate sequence"},
      {"P with mode 258", "100:P:1:2:258\n", 1, "Unrecognised sieve type", "NewPGen"},
      {"M with mode 32769", "100:M:1:2:32769\n", 1, "Unrecognised sieve type", "NewPGen"},
      {"X type", "100:X:1:2:257\n", 1, "Unrecognised sieve type", "NewPGen"},
      {"NewPGen term line", "100:P:1:2:257\n3 10\n\nfoo\n", 4, "Malformed line", "NewPGen"},
      {"NewPGen c beyond 64 bits", "100:P:1:2:32769\n9223372036854775808 3\n", 2, "Malformed line", "NewPGen"},
      {"pfgw letters", "ABC $a*2^$c$b\n", 1, "Unrecognised header", "abc"},
      {"pfgw term line", "ABC $a*2^$b$c\n3 10 +1\n3 12\n", 3, "Malformed line", "abc"},
      {"own term before header", "pmin=10\n17\n", 2, "Missing sequence header", "quorlex"},
      {"own number and text", "pmin=10\n3*2^n+1\n17 foo\n", 3, "Malformed line", "quorlex"},
      {"own long line", own_long, 3, "Malformed line", "quorlex"},
      {"NUL byte in a term line", std::string("pmin=10\n3*2^n+1\n12\0 99\n", 23), 3, "Malformed line",
       "quorlex"},
      {"ABCD junk after header", "ABCD 3*2^$a+1 [10]\n2\n#c\nzz\n", 4, "Malformed line", "ABCD"},
      // A term line is its numbers and nothing else.
      {"NewPGen text after the term", "100:P:1:2:257\n3 10\n3 12x\n", 3, "Malformed line", "NewPGen"},
      {"NewPGen third number", "100:P:1:2:257\n3 10 999\n", 2, "Malformed line", "NewPGen"},
      {"pfgw text after c", "ABC $a*2^$b$c\n3 10 +1e5\n", 2, "Malformed line", "abc"},
      {"ABCD difference with text", "ABCD 3*2^$a+1 [10]\n2 5\n", 2, "Malformed line", "ABCD"},
      // GFN: one N, a power of two; even x >= 2
      {"mixed N", "ABC $a^$b+1 // 10\n2 8\n4 16\n", 3, "Exponent 16 differs from exponent 8 of line 2", "GFN"},
      {"N not a power of two", "ABC $a^$b+1 // 10\n2 12\n", 2, "Exponent 12 is not a power of two of at least 2",
       "GFN"},
      {"N = 1", "ABC $a^$b+1 // 10\n2 1\n", 2, "Exponent 1 is not a power of two of at least 2", "GFN"},
      {"odd x", "ABC $a^$b+1 // 10\n2 8\n7 8\n", 3, "x = 7 is odd, so x^N+1 is even", "GFN"},
      {"x below 2", "ABC $a^$b+1 // 10\n0 8\n", 2, "x = 0 is below 2", "GFN"},
      {"third field", "ABC $a^$b+1 // 10\n2 8 1\n", 2, "Malformed line", "GFN"},
      {"x beyond 32 bits", "ABC $a^$b+1 // 10\n4294967296 8\n", 2, "Number `4294967296' is out of range", "GFN"},
  };
  expect_line_errors(cases);
}

// Text where a line must end is never read as the end of the line: a
// sequence or a bound is not cut short at the first character that does not
// fit it. A long text is quoted by its start.
TEST_F(Files, TextWhereALineMustEndNamesTheLine) {
  // The quoted start of a long text: its first 40 characters and "...".
  auto cut = [](char c) { return std::string(40, c).append("..."); };
  const bad_case cases[] = {
      {"list: exponent after c", "3*2^n+1e3\n", 1, "Text `e3' after the sequence", "candidate sequence"},
      {"list: fraction after c", "3*2^n+1.5\n", 1, "Text `.5' after the sequence", "candidate sequence"},
      {"list: second sign after c", "3*2^n+1-2\n", 1, "Text `-2' after the sequence", "candidate sequence"},
      {"list: two sequences on a line", "3*2^n+1\n# c\n5*2^n+1 7*2^n+1\n", 3, "Text `7*2^n+1' after the sequence",
       "candidate sequence"},
      {"own: text after a header", "pmin=10\n3*2^n+1 x\n5\n", 2, "Text `x' after the sequence", "quorlex"},
      {"own: bound with an exponent", "pmin=1e9\n3*2^n+1\n5\n", 1, "Text `e9' after the bound", "quorlex"},
      {"own: text after the bound", "pmin=1000 junk\n3*2^n+1\n5\n", 1, "Text `junk' after the bound", "quorlex"},
      {"own: long text after the bound", std::string("pmin=10 ").append(3000, 'j').append("\n"), 1,
       "Text `" + cut('j') + "' after the bound", "quorlex"},
      {"pfgw: bound with an exponent", "ABC $a*2^$b$c // Sieved to 1e3\n3 5 +1\n", 1, "Text `e3' after the bound",
       "abc"},
      {"ABCD: no ]", "ABCD 3*2^$a+1 [10\n2\n", 1, "Missing `]' after the first exponent", "ABCD"},
      {"ABCD: no ] on a later header", "ABCD 3*2^$a+1 [10]\nABCD 5*2^$a+1 [12 // Sieved to 5\n", 2,
       "Missing `]' after the first exponent", "ABCD"},
      {"ABCD: bound with text", "ABCD 3*2^$a+1 [10] // Sieved to 5x\n2\n", 1, "Text `x' after the bound", "ABCD"},
      {"GFN: bound with an exponent", "ABC $a^$b+1 // 1e3\n4 16\n", 1, "Text `e3' after the bound", "GFN"},
      {"GFN: hexadecimal bound", "ABC $a^$b+1 // 0x3e8\n4 16\n", 1, "Text `x3e8' after the bound", "GFN"},
      {"GFN: bound with a digit separator", "ABC $a^$b+1 // 1_000\n4 16\n", 1, "Text `_000' after the bound",
       "GFN"},
      {"GFN: bound with text", "ABC $a^$b+1 // 1000junk\n4 16\n", 1, "Text `junk' after the bound", "GFN"},
      {"GFN: bound with a fraction", "ABC $a^$b+1 // 1000.5\n4 16\n", 1, "Text `.5' after the bound", "GFN"},
      {"GFN: Sieved to, bound with an exponent", "ABC $a^$b+1 // Sieved to 1e3\n4 16\n", 1,
       "Text `e3' after the bound", "GFN"},
      {"NewPGen: text after the mode", "257:P:1:2:257junk\n3 5\n", 1, "Text `junk' after the header", "NewPGen"},
      {"NewPGen: text after a blank", "257:P:1:2:257 x\n3 5\n", 1, "Text `x' after the header", "NewPGen"},
      {"a number of thousands of digits", std::string("pmin=10\n3*2^n+1\n").append(4000, '9').append("\n"), 3,
       "Number `" + cut('9') + "' is out of range", "quorlex"},
  };
  expect_line_errors(cases);
}

// Lines that no format reads end the run at once, naming the file and the
// line, whatever the format: a line longer than any format needs (however
// long it runs on), and a carriage return inside a line (lines that end in CR
// alone, which would read as one line).
TEST_F(Files, OverlongLinesAndInnerCarriageReturnsAreRefused) {
  const std::string cr_message = "holds a carriage return before its end: lines must end in LF or CR LF.";
  const std::string long_message = "is longer than 4096 characters.";
  struct {
    const char *what;
    std::string text;
    int line;
    const std::string &message;
  } cases[] = {
      {"own, CR alone", "pmin=10\r3*2^n+1\r5\r7\r", 1, cr_message},
      {"list, CR alone", "3*2^n+1\r5*2^n+1\r", 1, cr_message},
      {"pfgw, CR alone", "ABC $a*2^$b$c\r3 5 +1\r", 1, cr_message},
      {"a CR inside a later line", "pmin=10\r\n3*2^n+1\r\n5\r7\r\n", 3, cr_message},
      {"CR alone, longer than a line may be", "pmin=10\r3*2^n+1\r" + std::string(3000, '5') + "\r" +
           std::string(3000, '7') + "\r", 1, cr_message},
      // The lone CR is the last byte of the first block read.
      {"a CR alone at the end of a block",
       "pmin=10\n3*2^n+1\n#" + std::string(65516, 'c') + "\n5\r7\n", 4, cr_message},
      {"a term line", "pmin=10\n3*2^n+1\n" + std::string(4097, '1') + "\n", 3, long_message},
      {"a term line of blanks", "pmin=10\n3*2^n+1\n7" + std::string(4096, ' ') + "\n", 3, long_message},
      {"the last line, without newline", "3*2^n+1\n" + std::string(100000, ' '), 2, long_message},
      {"a first line of NUL bytes", std::string(1 << 20, '\0'), 1, long_message},
  };
  for (const auto &tc : cases) {
    SCOPED_TRACE(tc.what);
    forget();
    const char *path = file("bad.txt", tc.text);
    EXPECT_ERROR(read_input_file(t, *inputs, path),
                 whole_stderr("ERROR: Line " + std::to_string(tc.line) + " of input file `bad.txt' " + tc.message));
  }
  // A stream that never ends: refused as soon as its first line is too
  // long, not read to its end.
  if (file_exists("/dev/zero")) {
    alarm(20);
    EXPECT_ERROR(read_input_file(t, *inputs, "/dev/zero"), whole_stderr("ERROR: Line 1 of input file `/dev/zero' " + long_message));
    alarm(0);
  }

  // The longest line taken: 4096 characters before the newline (a CR
  // among them), also as the last line; a long comment is still a comment.
  forget();
  auto padded = [](size_t blanks, const char *seq) { return std::string(blanks, ' ') + seq; };
  std::string text = "#" + std::string(100000, '#') + "\n" + padded(4089, "3*2^n+1") + "\n" +
                     padded(4088, "5*2^n+1") + "\r\n" + padded(4089, "7*2^n+1");
  ASSERT_EQ(read(file("in.txt", text)), 1);
  EXPECT_EQ(table(), (std::vector<seqdef>{{3, 1, {}}, {5, 1, {}}, {7, 1, {}}}));
}

// A number with a sign its field cannot hold, or beyond the field's range,
// is never wrapped or cut to the limit: the run stops, naming the line and
// the number as written.
TEST_F(Files, NumbersThatDoNotFitNameTheLine) {
  const bad_case cases[] = {
      {"own term -5", "pmin=10\n3*2^n+1\n7\n-5\n", 4, "Number `-5' is out of range", "quorlex"},
      {"own term 2^32", "pmin=10\n3*2^n+1\n4294967296\n", 3, "Number `4294967296' is out of range", "quorlex"},
      {"own k 2^64", "pmin=10\n18446744073709551616*2^n+1\n5\n", 2,
       "Number `18446744073709551616' is out of range", "quorlex"},
      {"own c 2^63", "pmin=10\n3*2^n+9223372036854775808\n5\n", 2, "Number `+9223372036854775808' is out of range",
       "quorlex"},
      {"own c below -2^63", "pmin=10\n2^n-9223372036854775809\n5\n", 2,
       "Number `-9223372036854775809' is out of range", "quorlex"},
      {"own bound", "pmin=-1\n3*2^n+1\n5\n", 1, "Number `-1' is out of range", "quorlex"},
      {"list base 2^32+2", "4294967298^n+1\n", 1, "Number `4294967298' is out of range", "candidate sequence"},
      {"list second line", "3*2^n+1\n# c\n5*2^n+99999999999999999999\n", 3,
       "Number `+99999999999999999999' is out of range", "candidate sequence"},
      {"NewPGen bound", "18446744073709551617:P:1:2:257\n3 10\n", 1, "Number `18446744073709551617' is out of range",
       "NewPGen"},
      {"NewPGen base", "100:P:1:4294967298:257\n3 10\n", 1, "Number `4294967298' is out of range", "NewPGen"},
      {"NewPGen n", "100:P:1:2:257\n3 10\n3 -12\n", 3, "Number `-12' is out of range", "NewPGen"},
      {"NewPGen k", "100:P:1:2:257\n18446744073709551616 10\n", 2, "Number `18446744073709551616' is out of range",
       "NewPGen"},
      {"pfgw base", "ABC $a*4294967298^$b$c\n3 10 +1\n", 1, "Number `4294967298' is out of range", "abc"},
      {"pfgw k", "ABC $a*2^$b$c\n-3 10 +1\n", 2, "Number `-3' is out of range", "abc"},
      {"pfgw c", "ABC $a*2^$b$c\n3 10 +9223372036854775808\n", 2, "Number `+9223372036854775808' is out of range",
       "abc"},
      {"pfgw bound", "ABC $a*2^$b$c // Sieved to 99999999999999999999 with quorlex\n", 1,
       "Number `99999999999999999999' is out of range", "abc"},
      {"ABCD difference", "ABCD 3*2^$a+1 [10]\n2\n-2\n", 3, "Number `-2' is out of range", "ABCD"},
      {"ABCD first n", "ABCD 3*2^$a+1 [4294967296]\n", 1, "Number `4294967296' is out of range", "ABCD"},
      {"ABCD bound", "ABCD 3*2^$a+1 [10] // Sieved to -7\n", 1, "Number `-7' is out of range", "ABCD"},
  };
  expect_line_errors(cases);
}

TEST_F(Files, NumbersAtTheEndsOfTheirFields) {
  ASSERT_EQ(read(file("in.txt", "pmin=18446744073709551615\n18446744073709551615*2^n-9223372036854775808\n"
                                "+4294967294\n")),
            1);
  EXPECT_EQ(table(), (std::vector<seqdef>{{UINT64_MAX, INT64_MIN, {4294967294u}}}));
  EXPECT_EQ(inputs->p_min, UINT64_MAX);
}

// Lines are read whole: a long comment stays a comment (its tail is not a
// term), and a long term or header line is that one line.
TEST_F(Files, LongLinesAreReadWhole) {
  std::string comment = std::string("#").append(296, 'a').append("999\n");
  std::string text = "pmin=10\n3*2^n+1" + std::string(300, ' ') + "\n" + comment + "1000" +
                     std::string(400, ' ') + "\n1002\n";
  ASSERT_EQ(read(file("in.txt", text)), 1);
  EXPECT_EQ(table(), (std::vector<seqdef>{{3, 1, {1000, 1002}}}));
  forget();
  ASSERT_EQ(read(file("list.txt", comment + "3*2^n+1\n" + comment)), 1);
  EXPECT_EQ(table(), (std::vector<seqdef>{{3, 1, {}}}));
}

// Files of many blocks, their lines in the writers' form and in the others a
// number may take (leading zeros, a sign, other blanks, CR LF): every form
// reads as the same term wherever the line falls, also across the end of a
// block, after a line longer than a block and on a last line without newline.
TEST_F(Files, EveryNumberFormReadsAlikeAcrossBlocks) {
  const uint32_t count = 40000;
  const char *own_forms[] = {"%u\n", "0%u\n", "+%u\n", " %u \t\n", "%u\r\n"};
  const char *npg_forms[] = {"3 %u\n", "03 %u\n", "+3  %u\n", "3\t%u\r\n"};
  const char *pfgw_forms[] = {"3 %u +1\n", "3 %u 1\n", "3 %u +01\n", "03  %u\t+1 \n"};
  const char *abcd_forms[] = {"1\n", "01\n", "+1\n", " 1 \r\n"};
  struct format_case {
    const char *what, *head;
    const char *const *forms;
    size_t form_count;
    bool delta;
  } cases[] = {
      {"quorlex", "pmin=10\n3*2^n+1\n", own_forms, 5, false},
      {"NewPGen", "10:P:1:2:257\n", npg_forms, 4, false},
      {"pfgw", "ABC $a*2^$b$c // Sieved to 10 with quorlex\n", pfgw_forms, 4, false},
      {"ABCD", "ABCD 3*2^$a+1 [1] // Sieved to 10 with quorlex\n", abcd_forms, 4, true},
  };
  std::vector<uint32_t> want;
  for (uint32_t n = 1; n <= count; n++) want.push_back(n);
  for (const format_case &fc : cases) {
    SCOPED_TRACE(fc.what);
    forget();
    std::string text = fc.head;
    text.append("#").append(150000, 'c').append("\n");  // longer than a block
    for (uint32_t n = fc.delta ? 2 : 1; n <= count; n++) {
      char line[64];
      snprintf(line, sizeof line, fc.forms[n % fc.form_count], n);
      text += line;
    }
    text.pop_back();  // the last line without its newline
    std::string out;
    ASSERT_EQ(read(file("in.txt", text), &out), 1);
    EXPECT_EQ(table(), (std::vector<seqdef>{{3, 1, want}}));
    EXPECT_EQ(inputs->p_min, 10u);
  }
}

// The descriptors the process has open.
size_t open_descriptors() {
  std::filesystem::directory_iterator fds("/proc/self/fd");
  return (size_t)std::distance(begin(fds), end(fds));
}

// A file that fails to read throws its error and leaves nothing open behind
// it: the same process then reads the next file as a fresh one would.
TEST_F(Files, FailedReadLeavesTheProcessReadingOn) {
  const std::string good = "pmin=1000\n3*2^n+1\n10\n12\n";
  forget();
  ASSERT_EQ(read(file("good.txt", good)), 1);
  const std::vector<seqdef> fresh = table();
  const uint64_t fresh_bound = inputs->p_min;
  mkdir("adir", 0755);
  struct {
    const char *what;
    std::function<void()> fail;
    std::string message;
  } cases[] = {
      {"malformed line", [&] { read_input_file(t, *inputs, file("bad.txt", "pmin=1000\n3*2^n+1\n10\nx\n")); },
       "ERROR: Line 4: Malformed line in quorlex format file `bad.txt'."},
      {"smaller term", [&] { read_input_file(t, *inputs, file("bad.txt", "pmin=1000\n3*2^n+1\n12\n10\n")); },
       "ERROR: Smaller term 3*2^10+1 follows larger term in input file `bad.txt', line 4."},
      {"number out of range",
       [&] { read_input_file(t, *inputs, file("bad.abcd", "ABCD 3*2^$a+1 [10] // Sieved to 1000\n2\n99999999999\n")); },
       "ERROR: Line 3: Number `99999999999' is out of range in ABCD format file `bad.abcd'."},
      {"factors file that is a folder",
       [&] {
         factors_apply session;
         session.add_file(name("adir"));
         session.check_files();
       },
       "ERROR: Read error in factors file `adir': Is a directory."},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    forget();
    size_t open = open_descriptors();
    EXPECT_ERROR(c.fail(), whole_stderr(c.message));
    EXPECT_EQ(open_descriptors(), open);
    forget();
    ASSERT_EQ(read(file("good.txt", good)), 1);
    EXPECT_EQ(table(), fresh);
    EXPECT_EQ(inputs->p_min, fresh_bound);
  }
}

TEST_F(Files, ReadFailuresAreFatal) {
  EXPECT_ERROR(read_input_file(t, *inputs, name("missing.txt")), regex_literal("ERROR: Failed to open input file `missing.txt'."));
  mkdir("adir", 0755);
  EXPECT_ERROR(read_input_file(t, *inputs, name("adir")), whole_stderr("ERROR: Failed to open input file `adir': Is a directory."));
}

// The errors found in the terms of a file name the file and the line, after
// the text users know them by.
TEST_F(Files, TermErrorsNameTheFileAndLine) {
  struct {
    const char *what;
    const char *text;
    const char *message;
  } cases[] = {
      {"duplicate", "pmin=1\n3*2^n+1\n10\n# c\n10\n", "Duplicate term 3*2^10+1 in input file `bad.txt', line 5."},
      {"smaller", "100:P:1:2:257\n3 10\n5 7\n3 9\n",
       "Smaller term 3*2^9+1 follows larger term in input file `bad.txt', line 4."},
      {"smaller in pfgw", "ABC $a*2^$b$c\n3 10 +1\n3 10 -1\n3 8 +1\n",
       "Smaller term 3*2^8+1 follows larger term in input file `bad.txt', line 4."},
      {"exponent at the limit", "pmin=1\n3*2^n+1\n4294967295\n",
       "Exponent 4294967295 is too large: at most 4294967294 is supported (input file `bad.txt', line 3)."},
      // An ABCD difference past the limit is too large, not a wrap round.
      {"ABCD sum", "ABCD 3*2^$a+1 [4294967290]\n3\n10\n",
       "Exponent 4294967303 is too large: at most 4294967294 is supported (input file `bad.txt', line 3)."},
  };
  for (const auto &tc : cases) {
    SCOPED_TRACE(tc.what);
    forget();
    const char *path = file("bad.txt", tc.text);
    EXPECT_ERROR(read_input_file(t, *inputs, path), whole_stderr(std::string("ERROR: ") + tc.message));
  }
}

// A UTF-8 byte-order mark, as some editors write one, is read as nothing.
TEST_F(Files, ByteOrderMarkIsReadAsNothing) {
  const std::string bom = "\xEF\xBB\xBF";
  const read_case cases[] = {
      {"list", "", {{3, 1, {}}}, 0, ""},
      {"own", "", {{3, 1, {10}}}, 77, ""},
      {"NewPGen", "", {{3, 1, {10}}}, 77, ""},
  };
  const std::string texts[] = {bom + "3*2^n+1\n", bom + "pmin=77\n3*2^n+1\n10\n", bom + "77:P:1:2:257\n3 10\n"};
  for (int i = 0; i < 3; i++) {
    SCOPED_TRACE(cases[i].what);
    forget();
    ASSERT_EQ(read(file("in.txt", texts[i])), 1);
    EXPECT_EQ(table(), cases[i].want);
    EXPECT_EQ(inputs->p_min, cases[i].p_min);
  }
  // Only before the first line: elsewhere it is text like any other.
  forget();
  EXPECT_ERROR(read_input_file(t, *inputs, file("in.txt", "pmin=77\n3*2^n+1\n" + bom + "10\n")),
               regex_literal("ERROR: Line 3: Malformed line in quorlex format file `in.txt'."));
}

// A GFN file holds the terms x^N+1 of one N: the sieve of base N with the
// exponents standing for x; either header form gives the bound.
TEST_F(Files, GfnFileIsRead) {
  // A comment may follow the bound after white space.
  for (const char *head : {"ABC $a^$b+1 // 1000\n", "ABC $a^$b+1 // Sieved to 1000\n",
                           "ABC $a^$b+1 // 1000 with quorlex\n", "ABC $a^$b+1 // Sieved to 1000\r\n"}) {
    SCOPED_TRACE(head);
    forget();
    std::string out;
    ASSERT_EQ(read(file("g.txt", std::string(head) + "12 8\n# note\n14 8\n"), &out), 1);
    EXPECT_EQ(table(), (std::vector<seqdef>{{1, 1, {12, 14}}}));
    EXPECT_EQ(t.base, 8u);
    EXPECT_EQ(t.isGFN, 1);
    EXPECT_EQ(inputs->p_min, 1000u);
    EXPECT_EQ(out, "Read 2 terms x^8+1 from GFN format file `g.txt'.\n");
  }
}

TEST_F(Files, SmallerGfnTermIsRefused) {
  forget();
  EXPECT_ERROR(read_input_file(t, *inputs, file("g.txt", "ABC $a^$b+1 // 10\n4 8\n2 8\n")),
               regex_literal("ERROR: Smaller term 2^8+1 follows larger term in input file `g.txt', line 3."));
}

// The checkpoint of a GFN sieve belongs to it alone: the sieve of 8^n+1 with
// the same exponents, which its table resembles, has another identity.
TEST_F(Files, GfnSieveHasItsOwnIdentity) {
  forget();
  ASSERT_EQ(read(file("g.txt", "ABC $a^$b+1 // 10\n12 8\n14 8\n")), 1);
  uint64_t gfn = sieve_identity(t);
  forget();
  ASSERT_EQ(read(file("in.txt", "pmin=10\n8^n+1\n12\n14\n")), 1);
  EXPECT_NE(sieve_identity(t), gfn);
}

// A GFN sieve is read from its file alone: no sequence before it, no file after it.
TEST_F(Files, GfnFileIsNotMixed) {
  forget();
  parse_input_seq_str(t, "3*8^n+1", "command line");
  EXPECT_ERROR(read_input_file(t, *inputs, file("g.txt", "ABC $a^$b+1 // 10\n2 8\n")),
               regex_literal("ERROR: GFN file `g.txt' cannot be sieved together with other sequences or files"));
  forget();
  ASSERT_EQ(read(file("g.txt", "ABC $a^$b+1 // 10\n2 8\n")), 1);
  EXPECT_ERROR(read_input_file(t, *inputs, file("h.txt", "pmin=10\n8^n+1\n5\n")),
               regex_literal("ERROR: `h.txt' cannot be sieved together with the GFN file `g.txt'"));
}

// What a reading keeps from file to file is its session's: after a GFN
// file, the same session refuses more input, another reads on.
TEST_F(Files, GfnRefusalBelongsToItsSession) {
  forget();
  ASSERT_EQ(read(file("g.txt", "ABC $a^$b+1 // 10\n2 8\n")), 1);
  EXPECT_EQ(inputs->files_read, (std::vector<std::string>{"g.txt"}));
  forget_table();
  inputs->p_min = 0;
  const char *h = file("h.txt", "pmin=10\n8^n+1\n5\n");
  EXPECT_ERROR(read_input_file(t, *inputs, h),
               regex_literal("ERROR: `h.txt' cannot be sieved together with the GFN file `g.txt'"));
  input_session other;
  testing::internal::CaptureStdout();
  EXPECT_EQ(read_input_file(t, other, h), 1);
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(other.files_read, (std::vector<std::string>{"h.txt"}));
  EXPECT_EQ(table(), (std::vector<seqdef>{{1, 1, {5}}}));
}

TEST_F(Files, SmallestFileBoundWins) {
  for (int order = 0; order < 2; order++) {
    SCOPED_TRACE(order);
    forget();
    const char *a = file("a.txt", "pmin=5000\n3*2^n+1\n10\n");
    const char *b = file("b.txt", "pmin=3000\n5*2^n+1\n10\n");
    std::string err1, err2;
    read(order ? b : a, nullptr, &err1);
    read(order ? a : b, nullptr, &err2);
    EXPECT_EQ(inputs->p_min, 3000u);
    EXPECT_EQ(err1 + err2, "");
  }
}

TEST_F(Files, CommandLinePminOverridesEveryFile) {
  inputs->p_min = 4000;
  std::string err1, err2, err3;
  read(file("a.txt", "pmin=5000\n3*2^n+1\n10\n"), nullptr, &err1);
  read(file("b.txt", "1000:P:1:2:257\n5 10\n"), nullptr, &err2);
  read(file("c.txt", "pmin=4000\n7*2^n+1\n10\n"), nullptr, &err3);
  EXPECT_EQ(inputs->p_min, 4000u);
  EXPECT_EQ(err1, "WARNING: --pmin 4000 overrides pmin=5000 from `a.txt'.\n");
  EXPECT_EQ(err2, "WARNING: --pmin 4000 overrides pmin=1000 from `b.txt'.\n");
  EXPECT_EQ(err3, "");  // the same bound needs no warning
}

TEST_F(Files, CheckpointBoundIsMarkedByIdentity) {
  inputs->p_min = 1000;  // from the command line
  char same_text[] = "checkpoint.txt";  // the same name in another place is an input file
  std::string err;
  run([&] { set_p_min(*inputs, 7000, same_text); }, &err);
  EXPECT_EQ(inputs->p_min, 1000u);
  EXPECT_EQ(err, "WARNING: --pmin 1000 overrides pmin=7000 from `checkpoint.txt'.\n");
  set_p_min(*inputs, 6000, opts.checkpoint_file_name, true);  // a checkpoint above the bound wins over --pmin
  EXPECT_EQ(inputs->p_min, 6000u);
}

// ---------------------------------------------------------------------------
// Writers: exact text

TEST_F(Files, OwnFormatText) {
  load({{1396, -1, {1001, 1003}}, {1, 1, {7}}, {8, 1, {}}}, 5);
  opts.output_file = "quorlex.out";
  std::string out = run([&] { write_output_files(t, output().out, 1000000); });
  EXPECT_EQ(read_file("quorlex.out"), "pmin=1000000\n5^n+1\n7\n8*5^n+1\n1396*5^n-1\n1001\n1003\n");
  EXPECT_EQ(out, "Wrote 3 terms for 3 sequences to quorlex format file `quorlex.out'.\n");
  EXPECT_FALSE(file_exists("quorlex.out.tmp"));
}

TEST_F(Files, NewPGenFilesByKind) {
  load({{3, 1, {10, 12}}}, 2);
  std::string out = run([&] { write_format("NewPGen file", 77); });
  EXPECT_EQ(read_file("t16_b2_k3.npg"), "77:P:1:2:257\n3 10\n3 12\n");
  EXPECT_EQ(out, "Wrote 2 terms for sequence 3*2^n+1 to NewPGen format file `t16_b2_k3.npg'.\n");

  forget();
  load({{1, 7, {3, 5}}, {1, -7, {4}}, {5, -1, {9}}}, 10);
  out = run([&] { write_format("NewPGen file", 99); });
  EXPECT_EQ(read_file("t19_b10_k7.npg"), "99:P:1:10:32769\n7 3\n7 5\n");
  EXPECT_EQ(read_file("t20_b10_k7.npg"), "99:M:1:10:32770\n7 4\n");
  EXPECT_EQ(read_file("t17_b10_k5.npg"), "99:M:1:10:258\n5 9\n");
  EXPECT_EQ(out, "Wrote 4 terms for 3 sequences to NewPGen format files t*_b10_k*.npg.\n");

  opts.verbose = 2;
  out = run([&] { write_format("NewPGen file", 99); });
  EXPECT_NE(out.find("Wrote 1 term for sequence 10^n-7 to NewPGen format file `t20_b10_k7.npg'.\n"),
            std::string::npos);
  EXPECT_EQ(out.find("NewPGen format files"), std::string::npos);
}

TEST_F(Files, PrpFilesInterleaveByN) {
  load({{3, 1, {10, 12, 20}}, {5, 1, {11, 12}}}, 2);
  std::string out = run([&] { write_format("PRP file", 500); });
  EXPECT_EQ(read_file("t16_b2.prp"), "500:P:1:2:257\n3 10\n5 11\n3 12\n5 12\n3 20\n");
  EXPECT_EQ(out, "Wrote 5 terms for 2 sequences to PRP format file `t16_b2.prp'.\n");
  EXPECT_FALSE(file_exists("t17_b2.prp"));

  forget();
  load({{3, -1, {4}}}, 2);
  out = run([&] { write_format("PRP file", 500); });
  EXPECT_EQ(read_file("t17_b2.prp"), "500:M:1:2:258\n3 4\n");
  EXPECT_EQ(out, "Wrote 1 term for 1 sequence to PRP format file `t17_b2.prp'.\n");

  forget();
  load({{1, 7, {3}}, {1, -9, {2, 5}}, {1, 11, {4}}}, 10);
  run([&] { write_format("PRP file", 8); });
  EXPECT_EQ(read_file("t19_b10.prp"), "8:P:1:10:32769\n7 3\n11 4\n");
  EXPECT_EQ(read_file("t20_b10.prp"), "8:M:1:10:32770\n9 2\n9 5\n");
}

TEST_F(Files, PfgwText) {
  load({{1396, -1, {1001, 1004}}, {8, 1, {1002}}}, 5);
  std::string out = run([&] { write_format("pfgw file", 1234); });
  EXPECT_EQ(read_file("qx_5.pfgw"),
            "ABC $a*5^$b$c // Sieved to 1234 with quorlex\n1396 1001 -1\n8 1002 +1\n1396 1004 -1\n");
  EXPECT_EQ(out, "Wrote 3 terms for 2 sequences to abc format file `qx_5.pfgw'.\n");
}

TEST_F(Files, AbcdText) {
  load({{1396, -1, {1001, 1003, 1010}}, {1397, -1, {}}, {1398, -1, {2000}}}, 5);
  std::string out = run([&] { write_format("ABCD file", 4000); });
  EXPECT_EQ(read_file("qx_5.abcd"),
            "ABCD 1396*5^$a-1 [1001] // Sieved to 4000 with quorlex\n2\n7\nABCD 1398*5^$a-1 [2000]\n");
  EXPECT_EQ(out, "Wrote 4 terms for 3 sequences to ABCD format file `qx_5.abcd'.\n");
  run([&] { write_format("ABCD file", 0); });
  EXPECT_EQ(read_file("qx_5.abcd"), "ABCD 1396*5^$a-1 [1001]\n2\n7\nABCD 1398*5^$a-1 [2000]\n");
}

// The GFN file is the sieve file, under the -o name; the other formats are
// not written, and the checkpoint goes as for any sieve.
TEST_F(Files, GfnModeWritesOnlyTheGfnFile) {
  load({{1, 1, {12, 14}}}, 2);
  t.isGFN = 1;
  opts.output_file = "sieve.gfn";
  opts.newpgen = opts.prp = opts.pfgw = opts.abcd = 1;
  opts.checkpoint = 1;
  write_file("checkpoint.txt", "pmin=5\n");
  std::string out = run([&] { write_output_files(t, output().out, 1000); });
  EXPECT_EQ(read_file("sieve.gfn"), "ABC $a^$b+1 // 1000\n12 2\n14 2\n");
  EXPECT_EQ(out, "Wrote 2 terms for 1 sequence to abc format file `sieve.gfn'.\n");
  EXPECT_EQ(folder_names(), std::vector<std::string>{"sieve.gfn"});
}

TEST_F(Files, EmptyTable) {
  check_and_set_base(t, 2, "test");
  opts.output_file = "quorlex.out";
  opts.newpgen = opts.prp = opts.pfgw = opts.abcd = 1;
  std::string out = run([&] { write_output_files(t, output().out, 50); });
  EXPECT_EQ(read_file("quorlex.out"), "pmin=50\n");
  EXPECT_EQ(read_file("qx_2.pfgw"), "ABC $a*2^$b$c // Sieved to 50 with quorlex\n");
  EXPECT_TRUE(file_exists("qx_2.abcd"));
  EXPECT_EQ(read_file("qx_2.abcd"), "");
  EXPECT_EQ(out,
            "Wrote 0 terms for 0 sequences to quorlex format file `quorlex.out'.\n"
            "Wrote 0 terms for 0 sequences to abc format file `qx_2.pfgw'.\n"
            "Wrote 0 terms for 0 sequences to ABCD format file `qx_2.abcd'.\n");
  for (const char *f : {"t16_b2.prp", "t17_b2.prp", "t19_b2.prp", "t20_b2.prp"}) EXPECT_FALSE(file_exists(f));
  t.isGFN = 1;
  run([&] { write_output_files(t, output().out, 50); });
  EXPECT_EQ(read_file("quorlex.out"), "ABC $a^$b+1 // 50\n");
}

TEST_F(Files, SingularCounts) {
  load({{3, 1, {10}}}, 2);
  opts.output_file = "quorlex.out";
  opts.newpgen = 1;
  std::string out = run([&] { write_output_files(t, output().out, 5); });
  EXPECT_EQ(out,
            "Wrote 1 term for 1 sequence to quorlex format file `quorlex.out'.\n"
            "Wrote 1 term for sequence 3*2^n+1 to NewPGen format file `t16_b2_k3.npg'.\n");
}

// Two runs of one process see each other's locks as two processes do,
// although fcntl locks belong to the process: the second claim on a file is
// refused, a release leaves the locks of the other run in the folder as
// they are, and the last release removes the lock file.
TEST_F(Files, TwoRunsOfOneProcessRefuseEachOthersFiles) {
  load({{3, 1, {10}}}, 2);
  run_options a, b;
  a.output_file = "a.out";
  b.output_file = "b.out";
  output_locks first = claim_output_files(t, a, {}, {});
  output_locks second = claim_output_files(t, b, {}, {});
  const std::string held = "The sieve file `b.out' is held by another run (process " + std::to_string(getpid()) +
                           ", lock file `quorlex.lock').";
  EXPECT_ERROR(claim_output_files(t, b, {}, {}), whole_stderr("ERROR: " + held));
  first.release();
  EXPECT_TRUE(file_exists("quorlex.lock"));
  EXPECT_ERROR(claim_output_files(t, b, {}, {}), whole_stderr("ERROR: " + held));
  { output_locks again = claim_output_files(t, a, {}, {}); }  // free again, and released by its end
  second.release();
  EXPECT_FALSE(file_exists("quorlex.lock"));
  output_locks last = claim_output_files(t, b, {}, {});
  EXPECT_TRUE(file_exists("quorlex.lock"));
}

// Inputs read on two threads at once each settle the bound of their own
// reading: neither sees the other's.
TEST_F(Files, ReadingsOnTwoThreadsKeepTheirOwnBounds) {
  const char *paths[2] = {file("one.txt", "pmin=1000\n3*2^n+1\n10\n"), file("two.txt", "pmin=2000\n5*2^n-1\n12\n")};
  uint64_t bounds[2] = {0, 0};
  for (int round = 0; round < 20; round++) {
    std::thread readers[2];
    for (int i = 0; i < 2; i++)
      readers[i] = std::thread([&, i] {
        sieve_table table;
        input_session reading;
        read_input_file(table, reading, paths[i]);
        bounds[i] = reading.p_min;
      });
    testing::internal::CaptureStdout();
    for (std::thread &r : readers) r.join();
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(bounds[0], 1000u);
    EXPECT_EQ(bounds[1], 2000u);
  }
}

// Each writer writes exactly the files that the claim before sieving names
// and locks, under its own role: a writer whose names and files part ways
// would write a file that no lock protects and no check of the names sees.
TEST_F(Files, EveryWriterWritesTheFilesItClaims) {
  std::set<std::string> roles;
  for (const sieve_writer &w : sieve_writers()) {
    EXPECT_TRUE(roles.insert(w.role).second);
    // Whole, and with the parts of --split 3 beside.
    for (uint32_t split : {1u, 3u}) {
      SCOPED_TRACE(std::string(w.role) + ", --split " + std::to_string(split));
      reset_all();
      for (const std::string &f : folder_names()) std::filesystem::remove(f);
      if (w.gfn) {
        load({{1, 1, {12, 14}}}, 2);
        t.isGFN = 1;
      } else {
        load({{3, 1, {10}}, {3, -1, {11}}, {1, 5, {12}}, {1, -7, {13}}}, 2);
      }
      // This writer's option alone.
      opts.newpgen = w.option == &run_options::newpgen;
      opts.prp = w.option == &run_options::prp;
      opts.pfgw = w.option == &run_options::pfgw;
      opts.abcd = w.option == &run_options::abcd;
      opts.output_file = w.option == nullptr ? "out.txt" : nullptr;
      opts.split = split;
      std::vector<std::string> claimed;
      for (const sieve_file &f : sieve_files_written(t, output().out.options)) {
        EXPECT_STREQ(f.role, w.role);
        claimed.push_back(f.name);
      }
      std::sort(claimed.begin(), claimed.end());
      EXPECT_FALSE(claimed.empty());
      run([&] { EXPECT_TRUE(write_output_files(t, output().out, 100)); });
      EXPECT_EQ(folder_names(), claimed);
    }
  }
}

// ---------------------------------------------------------------------------
// Writers: read back

TEST_F(Files, EveryWriterReadsBackToTheSameTable) {
  std::mt19937 rng(12345);
  std::vector<seqdef> seqs = {{3, 1, {}}, {3, -1, {}}, {1, 5, {}}, {1, -7, {}}, {9, 1, {}},
                              {1, 4611686018427387909LL, {}}, {1, -4611686018427387911LL, {}}};
  for (seqdef &s : seqs) {
    uint32_t n = 1 + rng() % 20;
    for (int j = 0; j < 40; j++) {
      s.n.push_back(n);
      n += 1 + rng() % 30;
    }
  }
  std::vector<seqdef> want = sorted(seqs);
  struct writer {
    const char *role;
    std::vector<std::string> files;
  };
  const writer writers[] = {
      {"sieve file", {"quorlex.out"}},
      {"NewPGen file",
       {"t16_b2_k3.npg", "t17_b2_k3.npg", "t19_b2_k5.npg", "t20_b2_k7.npg", "t16_b2_k9.npg",
        "t19_b2_k4611686018427387909.npg", "t20_b2_k4611686018427387911.npg"}},
      {"PRP file", {"t16_b2.prp", "t17_b2.prp", "t19_b2.prp", "t20_b2.prp"}},
      {"pfgw file", {"qx_2.pfgw"}},
      {"ABCD file", {"qx_2.abcd"}},
  };
  for (const writer &w : writers) {
    SCOPED_TRACE(w.role);
    forget();
    opts.output_file = "quorlex.out";
    load(seqs, 2);
    run([&] { write_format(w.role, 987654321); });
    forget();
    for (const std::string &f : w.files) ASSERT_EQ(read(name(f)), 1) << f;
    EXPECT_EQ(sorted(table()), want);
    EXPECT_EQ(inputs->p_min, 987654321u);
  }
}

// ---------------------------------------------------------------------------
// Writers: parts (--split N)

// The test work of a term of k*b^n+c, as the parts balance it.
double term_work_of(uint64_t k, uint32_t b, uint32_t n) {
  double d = n * std::log2((double)b) + std::log2((double)k);
  return d > 1 ? d * d * std::log2(d) : 0.0;
}

// The lines of a text after its first `skip`.
std::vector<std::string> lines_after(const std::string &text, size_t skip) {
  std::vector<std::string> v = split_lines(text);
  v.erase(v.begin(), v.begin() + (ptrdiff_t)std::min(skip, v.size()));
  return v;
}

TEST_F(Files, PartsHoldTheFileInOrderReadBackAndShareTheWork) {
  // Sequences of unequal size (k and the range of n), so that the work of a
  // term varies along each file.
  std::mt19937 rng(777);
  std::vector<seqdef> seqs = {{3, 1, {}}, {3, -1, {}}, {1, 5, {}}, {1, -7, {}}, {1000001, 1, {}}};
  for (seqdef &s : seqs) {
    uint32_t n = 1 + rng() % 50;
    int count = 10 + (int)(rng() % 60);
    for (int j = 0; j < count; j++) {
      s.n.push_back(n);
      n += 1 + rng() % 400;
    }
  }
  struct split_case {
    const char *role;
    std::vector<std::string> files;
    bool by_n;  // its lines are in increasing n across sequences: the parts' lines after the header are the file's
  };
  const split_case cases[] = {
      {"sieve file", {"quorlex.out"}, false},
      {"NewPGen file", {"t16_b2_k3.npg", "t17_b2_k3.npg", "t19_b2_k5.npg", "t20_b2_k7.npg", "t16_b2_k1000001.npg"}, false},
      {"PRP file", {"t16_b2.prp", "t17_b2.prp", "t19_b2.prp", "t20_b2.prp"}, true},
      {"pfgw file", {"qx_2.pfgw"}, true},
      {"ABCD file", {"qx_2.abcd"}, false},
  };
  const uint32_t splits[] = {2, 3, 7, 100};  // 100: more parts than some files have terms
  for (const split_case &c : cases) {
    for (uint32_t parts : splits) {
      SCOPED_TRACE(std::string(c.role) + " in " + std::to_string(parts));
      for (const std::string &f : folder_names()) std::filesystem::remove(f);
      forget();
      opts = run_options();
      opts.output_file = "quorlex.out";
      opts.split = parts;
      opts.verbose = 0;
      load(seqs, 2);
      const sieve_writer *w = nullptr;
      for (const sieve_writer &x : sieve_writers())
        if (strcmp(x.role, c.role) == 0) w = &x;
      ASSERT_NE(w, nullptr);
      run([&] {
        EXPECT_TRUE(write_format(c.role, 4242));
        EXPECT_TRUE(w->write_parts(t, *w, output_settings{opts}, 4242));
      });
      for (const std::string &f : c.files) {
        SCOPED_TRACE(f);
        const std::string whole = read_file(f);
        std::vector<std::string> whole_lines = lines_after(whole, 1), part_lines;
        std::vector<std::tuple<uint64_t, int64_t, uint32_t>> whole_terms, part_terms;
        forget();
        ASSERT_EQ(read(name(f)), 1);
        for (const seqdef &s : table())
          for (uint32_t n : s.n) whole_terms.emplace_back(s.k, s.c, n);
        std::vector<double> work(parts, 0.0);
        double largest = 0, total = 0;
        for (uint32_t j = 1; j <= parts; j++) {
          const std::string part = part_file_name(f, j);
          ASSERT_TRUE(file_exists(part)) << part;
          const std::string text = read_file(part);
          std::vector<std::string> lines = split_lines(text);
          // A part with no term: its header alone (nothing for ABCD, whose
          // header comes with a sequence's first term).
          bool empty = strcmp(c.role, "ABCD file") == 0 ? text.empty() : lines.size() == 1;
          if (empty) {
            if (!lines.empty()) {
              EXPECT_EQ(lines[0], split_lines(whole)[0]);
            }
            continue;
          }
          part_lines.insert(part_lines.end(), lines.begin() + 1, lines.end());
          forget();
          ASSERT_EQ(read(name(part)), 1) << part;
          EXPECT_EQ(inputs->p_min, 4242u);
          for (const seqdef &s : table())
            for (uint32_t n : s.n) {
              part_terms.emplace_back(s.k, s.c, n);
              double wk = term_work_of(s.k, 2, n);
              work[j - 1] += wk;
              total += wk;
              largest = std::max(largest, wk);
            }
        }
        if (c.by_n) {
          EXPECT_EQ(part_lines, whole_lines);
          std::sort(part_terms.begin(), part_terms.end());
          std::sort(whole_terms.begin(), whole_terms.end());
        }
        EXPECT_EQ(part_terms, whole_terms);
        for (uint32_t j = 0; j < parts; j++)
          EXPECT_LE(std::fabs(work[j] - total / parts), largest * (1 + 1e-9)) << "part " << j + 1;
      }
    }
  }
}

TEST_F(Files, PartsOfAGfnFileAndTheirNames) {
  load({{1, 1, {2, 4, 6, 10, 12, 100, 1000, 1002, 40000, 40002, 40004}}}, 1024);
  t.isGFN = 1;
  opts.output_file = "gfn.pfgw";
  opts.split = 4;
  opts.verbose = 0;
  const sieve_writer *w = nullptr;
  for (const sieve_writer &x : sieve_writers())
    if (x.gfn) w = &x;
  ASSERT_NE(w, nullptr);
  run([&] {
    EXPECT_TRUE(w->write(t, *w, output_settings{opts}, 99));
    EXPECT_TRUE(w->write_parts(t, *w, output_settings{opts}, 99));
  });
  std::vector<std::string> whole = lines_after(read_file("gfn.pfgw"), 1), joined;
  std::vector<double> work;
  double largest = 0, total = 0;
  for (uint32_t j = 1; j <= 4; j++) {
    std::vector<std::string> lines = split_lines(read_file(part_file_name("gfn.pfgw", j)));
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0], "ABC $a^$b+1 // 99");
    work.push_back(0);
    for (size_t i = 1; i < lines.size(); i++) {
      joined.push_back(lines[i]);
      double d = 1024 * std::log2(std::stod(lines[i]));
      double wk = d * d * std::log2(d);
      work.back() += wk;
      total += wk;
      largest = std::max(largest, wk);
    }
  }
  EXPECT_EQ(joined, whole);
  for (double wk : work) EXPECT_LE(std::fabs(wk - total / 4), largest * (1 + 1e-9));

  const std::pair<const char *, const char *> names[] = {
      {"quorlex.out", "quorlex-3.out"}, {"a/b.c/noext", "a/b.c/noext-3"}, {"s.abcd.gz", "s-3.abcd.gz"},
      {"dir.x/.hidden", "dir.x/.hidden-3"}, {"s.gz", "s-3.gz"}};
  for (const auto &[from, to] : names) EXPECT_EQ(part_file_name(from, 3), to) << from;
}

// ---------------------------------------------------------------------------
// Safe replacement of sieve files

// A save that cannot be written in full (here: the disk is full) leaves the
// old file whole and says which file, why and that its old contents stay;
// the writer reports the failure to its caller.
TEST_F(Files, FailedWriteLeavesTheOldFile) {
  std::vector<uint32_t> many;
  for (uint32_t n = 1000; n < 4000; n++) many.push_back(n);
  load({{3, 1, many}}, 2);
  opts.output_file = "quorlex.out";
  opts.pfgw = 1;
  write_file("quorlex.out", "pmin=1\n3*2^n+1\n8\n10\n12\n");
  write_file("qx_2.pfgw", "old pfgw\n");
  std::string err, out;
  bool ok = true;
  out = run([&] { ASSERT_TRUE(with_full_disk(4096, [&] { ok = write_output_files(t, output().out, 100); })); }, &err);
  EXPECT_FALSE(ok);
  EXPECT_EQ(read_file("quorlex.out"), "pmin=1\n3*2^n+1\n8\n10\n12\n");
  EXPECT_EQ(read_file("qx_2.pfgw"), "old pfgw\n");
  EXPECT_EQ(err,
            "WARNING: Problem closing file `quorlex.out': File too large; it keeps its old contents.\n"
            "WARNING: Problem closing file `qx_2.pfgw': File too large; it keeps its old contents.\n");
  EXPECT_EQ(out, "");
  EXPECT_EQ(folder_names(), (std::vector<std::string>{"quorlex.out", "qx_2.pfgw"})) << "no temporary left";

  out = run([&] { ok = write_output_files(t, output().out, 100); }, &err);
  EXPECT_TRUE(ok);
  EXPECT_EQ(read_file("quorlex.out").substr(0, 26), "pmin=100\n3*2^n+1\n1000\n1001");
  EXPECT_EQ(err, "");
  EXPECT_EQ(folder_names(), (std::vector<std::string>{"quorlex.out", "qx_2.pfgw"}));
}

// A sieve file reached through a symbolic link (in another folder too) is
// replaced whole as any other: the temporary goes beside the link's target
// and is renamed over it, so the link stays a link, and a full disk leaves
// the target's old contents.
TEST_F(Files, LinkedFileIsReplacedWholeBesideItsTarget) {
  std::vector<uint32_t> many;
  for (uint32_t n = 1000; n < 4000; n++) many.push_back(n);
  load({{3, 1, many}}, 2);
  ASSERT_EQ(mkdir("real", 0755), 0);
  const std::string old_text = "pmin=1\n3*2^n+1\n8\n10\n12\n";
  write_file("real/sieve.txt", old_text);
  ASSERT_EQ(symlink("real/sieve.txt", "link.txt"), 0);
  opts.output_file = "link.txt";
  std::string err;
  bool ok = true;
  run([&] { ASSERT_TRUE(with_full_disk(4096, [&] { ok = write_output_files(t, output().out, 100); })); }, &err);
  EXPECT_FALSE(ok);
  EXPECT_EQ(read_file("real/sieve.txt"), old_text);
  EXPECT_EQ(err, "WARNING: Problem closing file `link.txt': File too large; it keeps its old contents.\n");

  run([&] { ok = write_output_files(t, output().out, 100); }, &err);
  EXPECT_TRUE(ok);
  EXPECT_EQ(err, "");
  struct stat st;
  ASSERT_EQ(lstat("link.txt", &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode)) << "the link stays a link";
  EXPECT_EQ(read_file("real/sieve.txt").substr(0, 26), "pmin=100\n3*2^n+1\n1000\n1001");
  EXPECT_EQ(folder_names(), (std::vector<std::string>{"link.txt", "real"})) << "no temporary beside the link";
}

// A file that cannot even be opened: the reason, and the old file stays.
TEST_F(Files, FailedOpenLeavesTheOldFile) {
  load({{3, 1, {10}}}, 2);
  opts.output_file = "quorlex.out";
  write_file("quorlex.out", "old\n");
  std::string err;
  bool ok = true;
  run([&] { with_no_free_descriptor([&] { ok = write_output_files(t, output().out, 100); }); }, &err);
  EXPECT_FALSE(ok);
  EXPECT_EQ(err, "WARNING: Failed to open output file `quorlex.out': Too many open files; it keeps its old contents.\n");
  EXPECT_EQ(read_file("quorlex.out"), "old\n");
  opts.output_file = "missing/quorlex.out";
  run([&] { ok = write_output_files(t, output().out, 100); }, &err);
  EXPECT_FALSE(ok);
  EXPECT_EQ(err, "WARNING: Failed to open output file `missing/quorlex.out': No such file or directory.\n");
}

// The temporary of a save is a name nothing else has, created afresh: what
// lies at another name beside the file (here a link planted at the name an
// older version used) is neither followed nor replaced.
TEST_F(Files, TemporaryNameIsNeverShared) {
  load({{3, 1, {10}}}, 2);
  opts.output_file = "quorlex.out";
  write_file("victim.txt", "victim\n");
  ASSERT_EQ(symlink("victim.txt", "quorlex.out.tmp"), 0);
  std::string err;
  bool ok = false;
  run([&] { ok = write_output_files(t, output().out, 100); }, &err);
  EXPECT_TRUE(ok);
  EXPECT_EQ(err, "");
  EXPECT_EQ(read_file("victim.txt"), "victim\n");
  EXPECT_EQ(read_file("quorlex.out"), "pmin=100\n3*2^n+1\n10\n");
  struct stat st;
  ASSERT_EQ(lstat("quorlex.out", &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(folder_names(), (std::vector<std::string>{"quorlex.out", "quorlex.out.tmp", "victim.txt"}));
}

TEST_F(Files, FolderAtTheNameIsSkipped) {
  load({{3, 1, {10}}}, 2);
  opts.output_file = "target";
  opts.pfgw = 1;
  mkdir("target", 0755);
  write_file("target/keep", "x");
  std::string err;
  std::string out = run([&] { write_output_files(t, output().out, 100); }, &err);
  EXPECT_EQ(err, "WARNING: Failed to open output file `target': Is a directory; it keeps its old contents.\n");
  EXPECT_EQ(out, "Wrote 1 term for 1 sequence to abc format file `qx_2.pfgw'.\n");  // the others are still written
  EXPECT_FALSE(file_exists("target.tmp"));
  EXPECT_EQ(read_file("target/keep"), "x");
}

// An empty name is refused when the files are claimed, before the sieve,
// whichever file it names (under a BOINC client any of them may resolve to
// one), and nothing is written.
TEST_F(Files, EmptyNameIsRefusedWhenTheFilesAreClaimed) {
  struct {
    const char *what;
    void (*name_it)();
  } cases[] = {
      {"sieve file", [] { opts.output_file = ""; }},
      {"pfgw file beside an empty sieve file", [] { opts.output_file = "", opts.pfgw = 1; }},
      {"checkpoint", [] { opts.checkpoint = 1, opts.checkpoint_file_name = ""; }},
      {"factors file", [] { opts.factors = 1, opts.factors_file_name = ""; }},
      {"log", [] { opts.log_file_name = ""; }},
  };
  load({{3, 1, {10}}}, 2);
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    const char *log = opts.log_file_name, *factors = opts.factors_file_name, *checkpoint = opts.checkpoint_file_name;
    opts.output_file = "x.out";
    c.name_it();
    EXPECT_ERROR(claim_output_files(t, output().out.options, {}, {}), whole_stderr("ERROR: Failed to open output file `': No such file or directory."));
    opts.log_file_name = log, opts.factors_file_name = factors, opts.checkpoint_file_name = checkpoint;
    opts.pfgw = opts.checkpoint = opts.factors = 0;
  }
  EXPECT_EQ(folder_names(), std::vector<std::string>{});
}

TEST_F(Files, DevicesAreWrittenInPlace) {
  load({{3, 1, {10}}}, 2);
  opts.output_file = "/dev/null";
  std::string err;
  std::string out = run([&] { write_output_files(t, output().out, 100); }, &err);
  struct stat st;
  ASSERT_EQ(stat("/dev/null", &st), 0);
  EXPECT_TRUE(S_ISCHR(st.st_mode));
  EXPECT_EQ(out, "Wrote 1 term for 1 sequence to quorlex format file `/dev/null'.\n");
  if (file_exists("/dev/full")) {
    opts.output_file = "/dev/full";  // every write fails: reported, never "Wrote"
    out = run([&] { write_output_files(t, output().out, 100); }, &err);
    EXPECT_EQ(out, "");
    EXPECT_EQ(err, "WARNING: Problem closing file `/dev/full': No space left on device.\n");
  }
}

TEST_F(Files, ReplacedFileKeepsItsPermissions) {
  load({{3, 1, {10}}}, 2);
  opts.output_file = "quorlex.out";
  write_file("quorlex.out", "old\n");
  chmod("quorlex.out", 0640);
  run([&] { write_output_files(t, output().out, 100); });
  struct stat st;
  ASSERT_EQ(stat("quorlex.out", &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
}

// ---------------------------------------------------------------------------
// Periodic save and checkpoint

TEST_F(Files, SaveWithCheckpointAndFactorsTouchesOnlyTheCheckpoint) {
  load({{3, 1, {10}}}, 2);
  opts.output_file = "quorlex.out";
  opts.checkpoint = opts.factors = 1;
  write_file("quorlex.out", "untouched\n");
  std::string out = run([&] { write_save_file(t, output(), 12345); });
  EXPECT_EQ(read_file("checkpoint.txt"), checkpoint_text(12345));
  EXPECT_EQ(read_file("quorlex.out"), "untouched\n");
  EXPECT_EQ(out, "");
  // At p_max the sieve files are written and the checkpoint goes.
  run([&] { write_output_files(t, output().out, 20000); });
  EXPECT_EQ(read_file("quorlex.out"), "pmin=20000\n3*2^n+1\n10\n");
  EXPECT_FALSE(file_exists("checkpoint.txt"));
}

// With -C -f the factors file is the only record of the eliminations: every
// factor saved so far is on the disk before the checkpoint names its bound.
TEST_F(Files, SaveFlushesTheFactorsFileFirst) {
  load({{3, 1, {10}}}, 2);
  opts.checkpoint = opts.factors = 1;
  t.factors.enabled = true;
  unlink("qxfactors.txt");
  t.factors.save_factor(t, 3, 1, 4, 7);  // buffered: small factors keep the file open
  save_result r = {false, true};
  run([&] { r = write_save_file(t, output(), 100); });
  EXPECT_TRUE(r.written);
  EXPECT_FALSE(r.factors_lost);
  EXPECT_EQ(read_file("qxfactors.txt"), "7 | 3*2^4+1\n");
  EXPECT_EQ(read_file("checkpoint.txt"), checkpoint_text(100));
  t.factors.close_factors_file();
  unlink("qxfactors.txt");
}

// A factor that could not be written bounds the save, and the save says
// so: its caller stops the run.
TEST_F(Files, SaveSaysThatAFactorWasLost) {
  if (!file_exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  load({{3, 1, {10}}}, 2);
  opts.checkpoint = opts.factors = 1;
  opts.factors_file_name = "/dev/full";
  t.factors.enabled = true;
  t.factors.name = "/dev/full";
  bool ok = true;
  uint64_t p = 100003;
  // Enough lines to pass the buffer, so a write reaches the device.
  for (int i = 0; i < 2000 && ok; i++) ok = t.factors.save_factor(t, 3, 1, 5, p++);
  ASSERT_FALSE(ok);
  save_result r = {false, false};
  run([&] { r = write_save_file(t, output(), 500000); });
  EXPECT_TRUE(r.factors_lost);
  EXPECT_TRUE(r.written);
  EXPECT_EQ(read_file("checkpoint.txt"), checkpoint_text(100003));
  t.factors.close_factors_file();
}

TEST_F(Files, SaveWithCheckpointAloneLeavesNoCheckpoint) {
  load({{3, 1, {10}}}, 2);
  opts.output_file = "quorlex.out";
  opts.checkpoint = 1;
  run([&] { write_save_file(t, output(), 12345); });
  EXPECT_FALSE(file_exists("checkpoint.txt"));
  EXPECT_EQ(read_file("quorlex.out"), "pmin=12345\n3*2^n+1\n10\n");
}

TEST_F(Files, SaveWithoutCheckpointWritesTheSieveFiles) {
  load({{3, 1, {10}}}, 2);
  opts.output_file = "quorlex.out";
  write_file("checkpoint.txt", "pmin=7\n");  // not ours to touch without --checkpoint
  run([&] { write_save_file(t, output(), 300); });
  EXPECT_EQ(read_file("quorlex.out"), "pmin=300\n3*2^n+1\n10\n");
  EXPECT_EQ(read_file("checkpoint.txt"), "pmin=7\n");
}

// A periodic save writes the whole files alone; the save at the end of the
// run writes the parts of --split too.
TEST_F(Files, OnlyTheSaveAtTheEndWritesTheParts) {
  load({{3, 1, {10, 12}}}, 2);
  opts.output_file = "quorlex.out";
  opts.split = 2;
  run([&] { EXPECT_TRUE(write_save_file(t, output(), 300).written); });
  EXPECT_EQ(folder_names(), std::vector<std::string>{"quorlex.out"});
  run([&] { EXPECT_TRUE(write_save_file(t, output(), 400, true).written); });
  EXPECT_EQ(folder_names(), (std::vector<std::string>{"quorlex-1.out", "quorlex-2.out", "quorlex.out"}));
  EXPECT_EQ(read_file("quorlex.out"), "pmin=400\n3*2^n+1\n10\n12\n");
  EXPECT_EQ(read_file("quorlex-1.out"), "pmin=400\n3*2^n+1\n10\n");
  EXPECT_EQ(read_file("quorlex-2.out"), "pmin=400\n3*2^n+1\n12\n");
}

TEST_F(Files, CheckpointWriteFailureIsReported) {
  load({{3, 1, {10}}}, 2);
  opts.checkpoint = opts.factors = 1;
  write_file("checkpoint.txt", "pmin=100\n");
  std::string err;
  bool ok = true;
  run([&] { with_no_free_descriptor([&] { ok = write_save_file(t, output(), 200).written; }); }, &err);
  EXPECT_FALSE(ok);
  EXPECT_EQ(err,
            "WARNING: Failed to open output file `checkpoint.txt': Too many open files; it keeps its old contents.\n");
  EXPECT_EQ(read_file("checkpoint.txt"), "pmin=100\n");
}

// With -C the checkpoint goes only once the sieve files hold the bound: when
// one of them fails, it may be the only record of how far the sieve got.
TEST_F(Files, CheckpointStaysWhenTheSieveFileFails) {
  load({{3, 1, {10}}}, 2);
  opts.checkpoint = opts.factors = 1;
  opts.output_file = "missing/quorlex.out";
  write_file("checkpoint.txt", "pmin=100\n");
  std::string err;
  bool ok = true;
  run([&] { ok = write_output_files(t, output().out, 1000); }, &err);
  EXPECT_FALSE(ok);
  EXPECT_TRUE(file_exists("checkpoint.txt"));
}

// The regular files of the current folder with their contents.
using folder_state = std::map<std::string, std::string>;
folder_state current_folder() {
  folder_state f;
  for (const auto &e : std::filesystem::directory_iterator("."))
    if (e.is_regular_file()) f[e.path().filename().string()] = read_file(e.path().string());
  return f;
}
std::vector<folder_state> save_states;  // the folder before a save and after each of its changes

// A run killed at any moment of a save leaves files from which the same
// command resumes (from the older bound at worst): every state between two
// of the save's changes on the disk is taken, and the program resumes from
// each.
TEST_F(Files, EveryStateOfASaveResumesWithTheSameCommand) {
  struct {
    const char *what;
    bool factors;
    bool old_checkpoint;  // a checkpoint of the input, left by a run with -f, is resumed from
    std::vector<std::string> args;
  } cases[] = {
      {"-C", false, false, {"-C", "-o", "sieve.txt"}},
      {"-C resumed from a checkpoint", false, true, {"-C", "-o", "sieve.txt"}},
      {"-C -f", true, false, {"-C", "-f", "-o", "final.txt"}},
  };
  for (const auto &tc : cases) {
    SCOPED_TRACE(tc.what);
    reset_all();
    for (const std::string &n : folder_names()) std::filesystem::remove_all(n);
    load({{3, 1, {10, 12, 17, 20}}, {5, -1, {4, 9}}}, 2);
    opts.output_file = "sieve.txt";
    run([&] { write_output_files(t, output().out, 1000); });
    opts.checkpoint = 1;
    opts.factors = tc.factors;
    if (tc.old_checkpoint) write_file("checkpoint.txt", checkpoint_text(1500));
    inputs->p_min = 1000;
    run([&] { read_checkpoint(t, *inputs, output(), inputs->p_min, UINT64_MAX); });
    opts.output_file = tc.factors ? "final.txt" : "sieve.txt";
    // 3*2^12+1 goes: the sieve in hand is no longer the one on the disk
    uint32_t before = t.remaining_terms;
    t.settings.check = false;
    for (uint32_t i = 0; i < t.subseq_count; i++)
      if (t.SUBSEQ[i].seq == 0 && t.SUBSEQ[i].d == 12 % t.subseq_Q) eliminate_term(t, i, 12 / t.subseq_Q, 999);
    ASSERT_EQ(t.remaining_terms, before - 1);
    save_states = {current_folder()};
    io->out.file_change_hook = [] { save_states.push_back(current_folder()); };
    run([&] { write_save_file(t, output(), 2000); });
    io->out.file_change_hook = nullptr;
    ASSERT_GE(save_states.size(), 2u) << "the save changed nothing";
    for (size_t i = 0; i < save_states.size(); i++) {
      SCOPED_TRACE("killed after change " + std::to_string(i));
      std::string at = make_scratch_dir("save-state");
      for (const auto &[n, text] : save_states[i]) write_file(at + "/" + n, text);
      std::vector<std::string> args = {"-q", "-P", "3000"};
      args.insert(args.end(), tc.args.begin(), tc.args.end());
      args.push_back("sieve.txt");
      run_result r = run_quorlex(args, at);
      EXPECT_EQ(r.status, 0);
      EXPECT_EQ(r.err, "");
    }
  }
}

struct checkpoint_case {
  uint64_t current, limit;
  bool resumes;
};

TEST_F(Files, CheckpointIsUsedOnlyStrictlyInsideTheRange) {
  const checkpoint_case cases[] = {
      {1000, 5000, true}, {1000, UINT64_MAX, true}, {1000, 2000, false}, {2000, 5000, false}, {3000, 5000, false},
      {0, 5000, true},
  };
  for (const checkpoint_case &tc : cases) {
    SCOPED_TRACE(std::to_string(tc.current) + " " + std::to_string(tc.limit));
    forget();
    write_file("checkpoint.txt", checkpoint_text(2000));
    inputs->p_min = tc.current;
    std::string err;
    std::string out = run([&] { read_checkpoint(t, *inputs, output(), inputs->p_min, tc.limit); }, &err);
    EXPECT_EQ(inputs->p_min, tc.resumes ? 2000u : tc.current);
    EXPECT_EQ(out, tc.resumes ? "Resuming from checkpoint pmin=2000 in `checkpoint.txt'.\n" : "");
    EXPECT_EQ(err, "");
  }
}

TEST_F(Files, MissingCheckpointIsSilent) {
  inputs->p_min = 1000;
  std::string err;
  std::string out = run([&] { read_checkpoint(t, *inputs, output(), 1000, 5000); }, &err);
  EXPECT_EQ(out + err, "");
  EXPECT_EQ(inputs->p_min, 1000u);
}

TEST_F(Files, UnreadableCheckpointIsFatal) {
  write_file("checkpoint.txt", "hello\npmin=2000\n");
  EXPECT_ERROR(read_checkpoint(t, *inputs, output(), 1000, 5000), regex_literal("ERROR: Cannot read checkpoint from `checkpoint.txt'."));
}

TEST_F(Files, CheckpointOverridesTheFileBound) {
  // A sieve file at 1000 and a checkpoint at 2000: the run resumes at 2000.
  read(file("in.txt", "pmin=1000\n3*2^n+1\n10\n"));
  write_file("checkpoint.txt", checkpoint_text(2000));
  run([&] { read_checkpoint(t, *inputs, output(), inputs->p_min, 5000); });
  EXPECT_EQ(inputs->p_min, 2000u);
}

// The checkpoint names the sieve it was written for: it is resumed from only
// by that sieve, and any other stops with both named. One written before
// checkpoints named their sieve is still taken for a sieve read from files,
// with a warning, but not for a new one, which it cannot belong to.
TEST_F(Files, CheckpointResumesOnlyItsOwnSieve) {
  struct {
    const char *what;
    const char *input;       // a sieve file, or null: 3*2^n+1 for 1 <= n <= 30 from the command line
    const char *checkpoint;  // null: one for the sieve in hand
    const char *warning;
    const char *error;       // %s: the identity of the sieve in hand
  } cases[] = {
      {"file sieve, its own checkpoint", "pmin=1000\n3*2^n+1\n10\n", nullptr, "", nullptr},
      {"new sieve, its own checkpoint", nullptr, nullptr, "", nullptr},
      {"file sieve, another's checkpoint", "pmin=1000\n3*2^n+1\n10\n", "pmin=2000\nsieve=00000000000000ab\n", "",
       "Checkpoint `checkpoint.txt' (pmin=2000) was written for another sieve (identity 00000000000000ab) than the "
       "one read from `in.txt' (identity %s): resume with the files it was written for, or remove it."},
      {"file sieve, another's checkpoint below its bound", "pmin=1000\n3*2^n+1\n10\n",
       "pmin=500\nsieve=00000000000000ab\n", "",
       "Checkpoint `checkpoint.txt' (pmin=500) was written for another sieve (identity 00000000000000ab) than the "
       "one read from `in.txt' (identity %s): resume with the files it was written for, or remove it."},
      {"new sieve, another's checkpoint", nullptr, "pmin=2000\nsieve=00000000000000ab\n", "",
       "Checkpoint `checkpoint.txt' (pmin=2000) was written for another sieve (identity 00000000000000ab) than the "
       "one given on the command line (identity %s): resume with the files it was written for, or remove it."},
      {"file sieve, one-line checkpoint", "pmin=1000\n3*2^n+1\n10\n", "pmin=2000\n",
       "WARNING: Checkpoint `checkpoint.txt' does not say which sieve it was written for (an older version wrote it): "
       "it is taken to belong to the sieve read from `in.txt'.\n",
       nullptr},
      {"new sieve, one-line checkpoint", nullptr, "pmin=2000\n", "",
       "Checkpoint `checkpoint.txt' (pmin=2000) does not say which sieve it was written for, and the sieve given on "
       "the command line is a new one: remove it to start this sieve afresh."},
      {"identity line unreadable", "pmin=1000\n3*2^n+1\n10\n", "pmin=2000\nsieve=xyz\n", "",
       "Cannot read checkpoint from `checkpoint.txt'."},
  };
  for (const auto &tc : cases) {
    SCOPED_TRACE(tc.what);
    forget();
    t.n_min = 1;
    t.n_max = 30;
    if (tc.input)
      read(file("in.txt", tc.input));
    else
      parse_input_seq_str(t, "3*2^n+1", "command line");
    write_file("checkpoint.txt", tc.checkpoint ? tc.checkpoint : checkpoint_text(2000));
    char id[32];
    snprintf(id, sizeof id, "%016" PRIx64, sieve_identity(t));
    if (tc.error) {
      char msg[512];
      snprintf(msg, sizeof msg, tc.error, id);
      EXPECT_ERROR(read_checkpoint(t, *inputs, output(), inputs->p_min, 5000), whole_stderr(std::string("ERROR: ") + msg));
      continue;
    }
    std::string err;
    std::string out = run([&] { read_checkpoint(t, *inputs, output(), inputs->p_min, 5000); }, &err);
    EXPECT_EQ(inputs->p_min, 2000u);
    EXPECT_EQ(out, "Resuming from checkpoint pmin=2000 in `checkpoint.txt'.\n");
    EXPECT_EQ(err, tc.warning);
  }
}

// Two applications of factors files, one after the other on one table:
// each reads its own files and counts only what they did.
TEST_F(Files, ApplySessionsCountTheirOwnFiles) {
  load({{3, 1, {3, 4, 7, 9}}}, 2);
  factors_apply first, second;
  first.add_file(file("a.txt", "5 | 3*2^3+1\n7 | 3*2^4+1\n"));
  second.add_file(file("b.txt", "11 | 3*2^7+1\n7 | 3*2^4+1\n"));
  EXPECT_EQ(run([&] { EXPECT_EQ(first.apply(t), 0); }),
            "Factors from 1 file: 2 applied, 0 already gone, 0 outside the sieve, 0 rejected; 2 terms remain.\n");
  EXPECT_EQ(run([&] { EXPECT_EQ(second.apply(t), 0); }),
            "Factors from 1 file: 1 applied, 1 already gone, 0 outside the sieve, 0 rejected; 1 term remains.\n");
  EXPECT_EQ(first.counts().applied, 2u);
  EXPECT_EQ(first.counts().gone, 0u);
  EXPECT_EQ(second.counts().applied, 1u);
  EXPECT_EQ(second.counts().gone, 1u);
  EXPECT_EQ(t.remaining_terms, 1u);
}

// A sieve saved (the table at its bound, in any format) and read back has
// the identity it was saved with; another table has another.
TEST_F(Files, SavedSieveKeepsItsIdentity) {
  load({{3, 1, {10, 12, 17}}, {5, -1, {4, 9}}, {7, 1, {}}}, 2);
  uint64_t saved = sieve_identity(t);
  opts.output_file = "quorlex.out";
  opts.abcd = 1;
  run([&] { write_output_files(t, output().out, 100); });
  for (const char *f : {"quorlex.out", "qx_2.abcd"}) {
    SCOPED_TRACE(f);
    forget();
    read(name(f));
    EXPECT_EQ(sieve_identity(t), saved);
  }
  forget();
  read(file("other.txt", "pmin=100\n3*2^n+1\n10\n12\n5*2^n-1\n4\n9\n"));
  EXPECT_NE(sieve_identity(t), saved);
}

}  // namespace

// Input files compressed with gzip are read whatever their names, each
// format tried on the decompressed text (a sieve file and a GFN file); one
// cut short is refused as damaged, and nothing is written.
TEST(CompressedInput, ReadAsTheirTextAndRefusedWhenDamaged) {
  std::string dir = make_scratch_dir("gzip-input");
  auto gzip = [&](const std::string &from, const std::string &to, size_t keep) {
    std::string text = read_file(dir + "/" + from);
    gzFile z = gzopen((dir + "/" + to).c_str(), "wb");
    ASSERT_NE(z, nullptr);
    ASSERT_EQ(gzwrite(z, text.data(), (unsigned)text.size()), (int)text.size());
    ASSERT_EQ(gzclose(z), Z_OK);
    if (keep != 0) write_file(dir + "/" + to, read_file(dir + "/" + to).substr(0, keep));
  };
  struct input_case {
    std::vector<std::string> make;  // the run that writes the plain file
    std::string plain;
  } cases[] = {
      {{"-q", "-n", "1", "-N", "5000", "-P", "1e5", "-o", "s.txt", "1396*5^n-1", "2*5^n+1"}, "s.txt"},
      {{"-q", "--gfn", "8", "-n", "2", "-N", "10000", "-P", "1e5", "-o", "g.txt"}, "g.txt"},
  };
  for (const input_case &c : cases) {
    SCOPED_TRACE(c.plain);
    ASSERT_EQ(run_quorlex(c.make, dir).status, 0);
    gzip(c.plain, "packed", 0);
    run_result plain = run_quorlex({"-P", "1e6", "-o", "a.txt", c.plain}, dir);
    run_result packed = run_quorlex({"-P", "1e6", "-o", "b.txt", "packed"}, dir);
    ASSERT_EQ(plain.status, 0) << plain.out << plain.err;
    ASSERT_EQ(packed.status, 0) << packed.out << packed.err;
    EXPECT_EQ(read_file(dir + "/a.txt"), read_file(dir + "/b.txt"));
    gzip(c.plain, "cut", 200);
    run_result cut = run_quorlex({"-P", "1e6", "-o", "c.txt", "cut"}, dir);
    EXPECT_EQ(cut.status, 1);
    EXPECT_EQ(cut.err, "ERROR: Compressed input file `cut' is damaged: unexpected end of file.\n") << cut.out << cut.err;
    EXPECT_FALSE(file_exists(dir + "/c.txt"));
  }
}

// A sieve file named *.gz is written compressed: it holds what the plain
// file holds, a run resumes from it as from the plain one, and a write that
// fails (the size limit reached) keeps the old file whole.
TEST(CompressedOutput, WrittenCompressedReadBackAndKeptOnFailure) {
  std::string dir = make_scratch_dir("gzip-output");
  auto gunzip = [&](const std::string &name) {
    gzFile z = gzopen((dir + "/" + name).c_str(), "rb");
    std::string text;
    char block[4096];
    for (int n; z != nullptr && (n = gzread(z, block, sizeof block)) > 0;) text.append(block, (size_t)n);
    if (z != nullptr) gzclose(z);
    return text;
  };
  const std::vector<std::string> seqs = {"-n", "1", "-N", "20000", "1396*5^n-1", "2*5^n+1"};
  auto with = [&](std::vector<std::string> args) {
    args.insert(args.end(), seqs.begin(), seqs.end());
    return args;
  };
  ASSERT_EQ(run_quorlex(with({"-q", "-P", "1e5", "-o", "s.txt"}), dir).status, 0);
  ASSERT_EQ(run_quorlex(with({"-q", "-P", "1e5", "-o", "s.gz"}), dir).status, 0);
  std::string packed = read_file(dir + "/s.gz");
  ASSERT_GE(packed.size(), 2u);
  EXPECT_EQ((unsigned char)packed[0], 0x1f);
  EXPECT_EQ((unsigned char)packed[1], 0x8b);
  EXPECT_EQ(gunzip("s.gz"), read_file(dir + "/s.txt"));
  // Resumed, each writes the same sieve again in its own form.
  ASSERT_EQ(run_quorlex({"-q", "-P", "1e6", "s.txt"}, dir).status, 0);
  ASSERT_EQ(run_quorlex({"-q", "-P", "1e6", "s.gz"}, dir).status, 0);
  EXPECT_EQ(gunzip("s.gz"), read_file(dir + "/s.txt"));
  std::string before = read_file(dir + "/s.gz");
  run_result r = run_quorlex_limited({"-q", "-P", "1e7", "-o", "s.gz", "s.txt"}, dir, 512);
  EXPECT_NE(r.status, 0);
  EXPECT_NE(r.err.find("`s.gz'"), std::string::npos) << r.err;
  EXPECT_EQ(read_file(dir + "/s.gz"), before) << "the old file stays whole";
}
