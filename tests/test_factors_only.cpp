// --factors-only: the factors of a rectangle of k and n against a sieve of
// its sequences, across thread counts, stops and resumes, and the
// checkpoint of another rectangle.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <numeric>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "testutil.h"

namespace {

std::string describe(const run_result &r) { return "status " + std::to_string(r.status) + "\n" + r.out + r.err; }

std::set<std::string> line_set(const std::string &text) {
  std::vector<std::string> v = split_lines(text);
  return std::set<std::string>(v.begin(), v.end());
}

// The k and c of a line "p | k*b^n+c" (k 1 when the term is written b^n+c).
void term_k_c(const std::string &line, uint64_t *k, int64_t *c) {
  size_t bar = line.find(" | ");
  std::string term = line.substr(bar + 3);
  size_t star = term.find('*'), caret = term.find('^');
  *k = star != std::string::npos && star < caret ? std::stoull(term.substr(0, star)) : 1;
  size_t sign = term.find_first_of("+-", caret);
  *c = std::stoll(term.substr(sign));
}

long file_size(const std::string &path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? (long)st.st_size : -1;
}

// Waits (at most a minute) until the file is larger than `than` bytes.
bool wait_for_growth(const std::string &path, long than) {
  for (int i = 0; i < 12000; i++) {
    if (file_size(path) > than) return true;
    sleep_ms(5);
  }
  return false;
}

struct rect_case {
  const char *name;
  uint32_t base;
  std::vector<int64_t> cs;
  uint64_t k0, k1;
  uint32_t n0, n1;
  uint64_t p0, p1;
};

std::vector<std::string> rect_args(const rect_case &c) {
  std::vector<std::string> a = {"--factors-only", "-m", "0", "-k", std::to_string(c.k0), "-K", std::to_string(c.k1),
                                "-n", std::to_string(c.n0), "-N", std::to_string(c.n1), "-p", std::to_string(c.p0),
                                "-P", std::to_string(c.p1)};
  for (int64_t x : c.cs) a.push_back("k*" + std::to_string(c.base) + "^n" + (x > 0 ? "+" : "") + std::to_string(x));
  return a;
}

}  // namespace

// Every factor of the rectangle (and every term that is the prime itself)
// is the sieve's, with -d, of its sequences listed as a new sieve over the
// same primes: its factors file and its duplicates together, each once.
// The sieve refuses a sequence whose every term a prime of b-1 divides, or
// whose k and c have a common factor, and removes one it empties: their
// lines are left out of the comparison.
TEST(FactorsOnly, FactorsAreThoseOfTheSieveOfItsSequences) {
  const rect_case cases[] = {
      {"base2_small_primes", 2, {1, -1}, 1, 60, 1, 60, 3, 5000},
      {"base3", 3, {1, -1, 2}, 1, 40, 2, 50, 3, 20000},
      {"base10", 10, {1, -1, -7}, 5, 30, 1, 25, 3, 10000},
      {"base2_64bit", 2, {1, -5}, 1, 2000, 1000, 3000, 5000000000, 5005000000},
  };
  for (const rect_case &c : cases) {
    SCOPED_TRACE(c.name);
    auto listed = [&](uint64_t k, int64_t cc) {
      int64_t s = (int64_t)k + cc;
      uint64_t m = (uint64_t)(cc < 0 ? -cc : cc);
      return std::gcd((uint64_t)(s < 0 ? -s : s), (uint64_t)(c.base - 1)) == 1 && std::gcd(k, m) == 1;
    };
    std::set<std::pair<uint64_t, int64_t>> removed;  // sequences the sieve emptied and removed
    auto kept = [&](uint64_t k, int64_t cc) { return listed(k, cc) && removed.count({k, cc}) == 0; };
    std::vector<std::string> s = {"-d", "-m", "0", "-f", "-n", std::to_string(c.n0), "-N", std::to_string(c.n1),
                                  "-p", std::to_string(c.p0), "-P", std::to_string(c.p1)};
    for (uint64_t k = c.k0; k <= c.k1; k++) {
      if (k % c.base == 0) continue;
      for (int64_t cc : c.cs)
        if (listed(k, cc))
          s.push_back(std::to_string(k) + "*" + std::to_string(c.base) + "^n" + (cc > 0 ? "+" : "") +
                      std::to_string(cc));
    }
    std::string sdir = make_scratch_dir("fo-sieve");
    run_result sv = run_quorlex(s, sdir);
    ASSERT_EQ(sv.status, 0) << describe(sv);
    const std::string gone = "removed candidate sequence ";
    for (const std::string &line : split_lines(read_file(sdir + "/quorlex.log"))) {
      size_t at = line.find(gone);
      if (at == std::string::npos) continue;
      uint64_t k;
      int64_t cc;
      term_k_c("0 | " + line.substr(at + gone.size()), &k, &cc);
      removed.insert({k, cc});
    }
    std::set<std::string> sieve, sieve_primes;
    auto add = [&](const std::string &line) {
      uint64_t k;
      int64_t cc;
      term_k_c(line, &k, &cc);
      if (kept(k, cc)) sieve.insert(line);
    };
    for (const std::string &line : split_lines(read_file(sdir + "/qxfactors.txt"))) add(line);
    const std::string dup = " (duplicate)";
    for (const std::string &line : split_lines(sv.out)) {
      if (line.size() > dup.size() && line.compare(line.size() - dup.size(), dup.size(), dup) == 0)
        add(line.substr(0, line.size() - dup.size()));
      if (line.find(" is prime.") != std::string::npos) sieve_primes.insert(line);
    }
    std::string rdir = make_scratch_dir("fo-rect");
    run_result r = run_quorlex(rect_args(c), rdir);
    ASSERT_EQ(r.status, 0) << describe(r);
    std::set<std::string> rect, rect_primes;
    for (const std::string &line : split_lines(read_file(rdir + "/qxfactors.txt"))) {
      uint64_t k;
      int64_t cc;
      term_k_c(line, &k, &cc);
      if (kept(k, cc)) rect.insert(line);
    }
    for (const std::string &line : split_lines(r.out))
      if (line.find(" is prime.") != std::string::npos) rect_primes.insert(line);

    EXPECT_GT(rect.size(), 20u);
    EXPECT_TRUE(rect == sieve) << rect.size() << " lines of the rectangle, " << sieve.size() << " of the sieve";
    EXPECT_TRUE(rect_primes == sieve_primes);
    // each pair of p and term once, in the order of p
    std::vector<std::string> lines = split_lines(read_file(rdir + "/qxfactors.txt"));
    EXPECT_EQ(line_set(read_file(rdir + "/qxfactors.txt")).size(), lines.size());
    for (size_t i = 1; i < lines.size(); i++)
      ASSERT_LE(std::stoull(lines[i - 1]), std::stoull(lines[i])) << lines[i - 1] << " before " << lines[i];
    EXPECT_FALSE(file_exists(rdir + "/quorlex.out"));
  }
}

// One thread or four, and parts of a few solutions (a prime's solutions
// then come in many parts): the same factors file, byte for byte.
TEST(FactorsOnly, ThreadsGiveTheSameFactorsFile) {
  const rect_case c = {"threads", 2, {1, -1, 3}, 1, 300, 1, 400, 3, 300000};
  std::string one;
  struct {
    const char *threads;
    const char *part;  // QX_PART_SOLUTIONS, null: the default
  } runs[] = {{"1", nullptr}, {"4", nullptr}, {"1", "50"}, {"4", "50"}};
  for (const auto &run : runs) {
    SCOPED_TRACE(std::string(run.threads) + " threads, parts " + (run.part ? run.part : "default"));
    if (run.part != nullptr) setenv("QX_PART_SOLUTIONS", run.part, 1);
    std::vector<std::string> args = rect_args(c);
    args.insert(args.end(), {"-q", "-t", run.threads});
    std::string dir = make_scratch_dir("fo-threads");
    run_result r = run_quorlex(args, dir);
    unsetenv("QX_PART_SOLUTIONS");
    ASSERT_EQ(r.status, 0) << describe(r);
    std::string text = read_file(dir + "/qxfactors.txt");
    if (one.empty()) {
      one = text;
      EXPECT_GT(split_lines(one).size(), 100000u);
    } else {
      EXPECT_TRUE(text == one) << "the factors file differs from one thread's";
    }
  }
}

// A run stopped by SIGINT, killed, or both in turn, then resumed with the
// same command to its end, writes the factors file of a run that was never
// stopped: no line lost or doubled.
TEST(FactorsOnly, ResumeLosesAndDoublesNoLine) {
  const rect_case c = {"resume", 2, {1, -1}, 1, 2000, 1, 2000, 3, 20000000};
  std::vector<std::string> args = rect_args(c);
  args[2] = "10000";  // -m
  args.insert(args.end(), {"-q", "-C", "-t", "2"});
  std::string whole = make_scratch_dir("fo-whole");
  run_result r = run_quorlex(args, whole);
  ASSERT_EQ(r.status, 0) << describe(r);
  const std::string expected = read_file(whole + "/qxfactors.txt");
  ASSERT_GT(split_lines(expected).size(), 100000u);
  struct {
    const char *name;
    std::vector<int> sigs;  // one run stopped by each, in turn
  } cases[] = {{"sigint", {SIGINT}}, {"sigkill", {SIGKILL}}, {"sigint_then_sigkill", {SIGINT, SIGKILL}},
               {"sigterm_then_sigint", {SIGTERM, SIGINT}}};
  for (const auto &cs : cases) {
    SCOPED_TRACE(cs.name);
    std::string dir = make_scratch_dir("fo-resume");
    for (int sig : cs.sigs) {
      long before = file_size(dir + "/qxfactors.txt");
      pid_t pid = spawn_quorlex(args, dir);
      bool sieving = wait_for_growth(dir + "/qxfactors.txt", before < 0 ? 0 : before);
      kill(pid, sieving ? sig : SIGKILL);
      run_result s = wait_quorlex(pid, dir);
      ASSERT_TRUE(sieving) << describe(s);
      EXPECT_EQ(s.signal, sig) << describe(s);
      if (sig != SIGKILL) {
        const char *reason = sig == SIGINT ? "SIGINT was received" : "SIGTERM was received";
        EXPECT_GT(stopped_at(read_file(dir + "/quorlex.log"), reason), 3u);
        EXPECT_NE(read_file(dir + "/checkpoint.txt").find("pmin="), std::string::npos);
      }
    }
    r = run_quorlex(args, dir);
    ASSERT_EQ(r.status, 0) << describe(r);
    EXPECT_TRUE(read_file(dir + "/qxfactors.txt") == expected) << "the factors file differs from a whole run's";
  }
}

// The checkpoint of one rectangle is refused by a run of another (one more
// k), in the words of another sieve's, and nothing is written.
TEST(FactorsOnly, AnotherRectanglesCheckpointIsRefused) {
  std::string dir = make_scratch_dir("fo-other");
  rect_case c = {"first", 2, {1, -1}, 1, 50, 1, 50, 3, 1000};
  std::vector<std::string> args = rect_args(c);
  args.insert(args.end(), {"-q", "-C"});
  run_result r = run_quorlex(args, dir);
  ASSERT_EQ(r.status, 0) << describe(r);
  const std::string factors = read_file(dir + "/qxfactors.txt"), checkpoint = read_file(dir + "/checkpoint.txt");
  ASSERT_EQ(checkpoint.compare(0, 10, "pmin=1000\n"), 0) << checkpoint;
  const std::string id = checkpoint.substr(16, 16);
  for (const rect_case &other : {rect_case{"k", 2, {1, -1}, 1, 51, 1, 50, 3, 1000},
                                 rect_case{"c", 2, {1, 3}, 1, 50, 1, 50, 3, 1000},
                                 rect_case{"n", 2, {1, -1}, 1, 50, 0, 50, 3, 1000}}) {
    SCOPED_TRACE(other.name);
    args = rect_args(other);
    args.insert(args.end(), {"-q", "-C"});
    r = run_quorlex(args, dir);
    EXPECT_EQ(r.status, 1) << describe(r);
    const std::string head = "ERROR: Checkpoint `checkpoint.txt' (pmin=1000) was written for another sieve (identity " +
                             id + ") than the one given on the command line (identity ";
    EXPECT_EQ(r.err.compare(0, head.size(), head), 0) << r.err;
    EXPECT_NE(r.err.find("): resume with the files it was written for, or remove it.\n"), std::string::npos);
    EXPECT_EQ(read_file(dir + "/qxfactors.txt"), factors);
    EXPECT_EQ(read_file(dir + "/checkpoint.txt"), checkpoint);
  }
}

// A rectangle of 10^8 terms whose small primes divide a third of them and
// more: the solutions in flight are bounded, not the rectangle's.
TEST(FactorsOnly, MemoryDoesNotGrowWithTheRectangle) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the sanitizers' shadow memory does not fit a limited address space";
#endif
  const long LIMIT = 64L << 20, STACK = 1L << 20;
  for (const char *threads : {"1", "4"}) {
    SCOPED_TRACE(std::string(threads) + " threads");
    std::string dir = make_scratch_dir("fo-memory");
    run_result r = run_quorlex_in_memory({"-q", "-t", threads, "--factors-only", "-m", "1000", "-k", "1", "-K",
                                          "20000", "-n", "1", "-N", "5000", "-P", "30", "k*2^n+1", "k*2^n-1"},
                                         dir, LIMIT, STACK);
    EXPECT_EQ(r.status, 0) << describe(r);
    EXPECT_GT(stopped_at(read_file(dir + "/quorlex.log"), "--pmax was reached"), 3u);
  }
}

// The rectangle's options refused, each with its reason.
TEST(FactorsOnly, RectanglesThatCannotBeAreRefused) {
  struct {
    std::vector<std::string> args;
    const char *err;
  } cases[] = {
      {{"-K", "10", "-N", "10", "k*2^n+1", "k*3^n+1"},
       "ERROR: The templates of one rectangle have one base: `k*2^n+1' has base 2, `k*3^n+1' base 3.\n"},
      {{"-K", "10", "-N", "10", "k*10^n+5"}, "ERROR: The c of `k*10^n+5' must be prime to its base 10.\n"},
      {{"-K", "10", "-N", "10", "3*2^n+1"}, "ERROR: `3*2^n+1' is not a template k*b^n+c.\n"},
      {{"-N", "10", "k*2^n+1"}, "ERROR: --factors-only needs -K, the largest k.\n"},
      {{"-k", "11", "-K", "10", "-N", "10", "k*2^n+1"}, "ERROR: --kmin 11 cannot be greater than --kmax 10.\n"},
      {{"-K", "10", "k*2^n+1"}, "ERROR: --factors-only needs -N, the largest n.\n"},
      {{"-K", "10", "-N", "10"}, "ERROR: --factors-only needs at least one template k*b^n+c.\n"},
  };
  for (const auto &c : cases) {
    std::string dir = make_scratch_dir("fo-refused");
    std::vector<std::string> args = {"-q", "--factors-only"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    run_result r = run_quorlex(args, dir);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, c.err);
    EXPECT_FALSE(file_exists(dir + "/qxfactors.txt"));
  }
}

// The status line of a rectangle counts its factors, with the share done
// and the ETA of a run with -P; the log has the start and stop lines.
TEST(FactorsOnly, StatusLineCountsTheFactorsFound) {
  std::string dir = make_scratch_dir("fo-status");
  run_result r = run_quorlex({"--factors-only", "-r", "1", "-t", "2", "-m", "1000000", "-k", "1", "-K", "2000", "-n",
                              "1", "-N", "3000", "-P", "30000000", "k*2^n+1", "k*2^n-1"},
                             dir);
  ASSERT_EQ(r.status, 0) << describe(r);
  const std::regex status("^p=[0-9]+, [0-9]+ p/sec(, [0-9.]+ sec/n)?, [0-9]+ factors? found, [0-9]+\\.[0-9]% done"
                          "(, ETA [0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2})?$");
  size_t lines = 0;
  for (const std::string &line : split_lines(r.out))
    if (line.compare(0, 2, "p=") == 0) {
      EXPECT_TRUE(std::regex_match(line, status)) << line;
      lines++;
    }
  EXPECT_GT(lines, 0u) << r.out;
  EXPECT_NE(r.out.find("\nSieving 3 <= p <= 30000000 found "), std::string::npos);
  const std::string log = read_file(dir + "/quorlex.log");
  EXPECT_NE(log.find(" quorlex started: 1 <= k <= 2000, 1 <= n <= 3000, 3 <= p <= 30000000\n"), std::string::npos);
  EXPECT_EQ(stopped_at(log, "--pmax was reached"), 30000000u);
}
