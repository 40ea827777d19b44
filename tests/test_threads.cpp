// Sieving on several threads: every file a run writes, its output lines and
// its exit status are those of the same run on one thread, across the three
// stages, the small-prime kernel, chosen and forced Q, factors and
// duplicates, and runs that empty sequences on the way. A run stopped by a
// signal leaves a save from which the sieve goes on to exactly the result of
// one uninterrupted run. Also the -t argument checks.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cinttypes>
#include <filesystem>
#include <map>
#include <thread>

#include "run/driver.h"
#include "run/run_context.h"
#include "io/reader.h"
#include "io/writers.h"
#include "sieve/candidates.h"
#include "sieve/sequences.h"
#include "sieve/subseq.h"
#include "testutil.h"

namespace {

namespace fs = std::filesystem;

std::string describe(const run_result &r) {
  return "exit " + std::to_string(r.status) + " signal " + std::to_string(r.signal) + "\n--- stdout\n" +
         r.out.substr(0, 2000) + "\n--- stderr\n" + r.err.substr(0, 2000);
}

// Every file the run left (the log without its time stamps, the captured
// streams without status lines and the thread-count line), by name.
std::map<std::string, std::string> outcome(const std::string &dir, const run_result &r) {
  std::map<std::string, std::string> files;
  for (const auto &entry : fs::directory_iterator(dir)) {
    std::string name = entry.path().filename().string();
    if (name.rfind(".qx_", 0) == 0) continue;  // the captured streams
    files[name] = read_file(entry.path().string());
  }
  if (files.count("quorlex.log")) {
    // Each line starts with its time stamp, "Mon Dec 21 00:50:18 2026 ".
    std::string log;
    for (const std::string &line : split_lines(files["quorlex.log"])) log += line.substr(25) + "\n";
    files["quorlex.log"] = log;
  }
  auto timing_line = [](const std::string &line) {
    return (line.rfind("p=", 0) == 0 && line.find(" p/sec") != std::string::npos) ||
           (line.rfind("Using ", 0) == 0 && line.find(" sieving thread") != std::string::npos) ||
           line.rfind("Work space", 0) == 0;
  };
  std::string out;
  for (const std::string &line : split_lines(r.out))
    if (!timing_line(line)) out += line + "\n";
  files["(stdout)"] = out;
  files["(stderr)"] = r.err;
  files["(status)"] = std::to_string(r.status);
  return files;
}

struct whole_run {
  const char *name;
  std::vector<std::string> args;
  bool heavy = false;  // left out under ThreadSanitizer (QX_TSAN set), which is ten times slower
};

// Each case stands for a path through the driver; seeds are written first.
const whole_run cases[] = {
    {"small and 32-bit stages, factors and duplicates",
     {"-n", "1", "-N", "3000", "-P", "3e6", "-m", "0", "-f", "-d", "1396*5^n-1", "22*5^n+1"},
     true},
    {"every format, a sequence emptied",
     {"-n", "10", "-N", "30", "-P", "1000", "-m", "100", "-f", "-g", "-G", "-w", "-a", "-o", "quorlex.out",
      "3*2^n+1", "5*2^n+1", "3*2^n-1", "2^n+7", "2^n-7"}},
    {"sequences emptied by the small primes and later",
     {"-n", "1", "-N", "60", "-P", "100000", "-m", "0", "-f", "-d", "3*2^n+1", "5*2^n+1", "3*2^n-1", "2^n+7",
      "2^n-7", "3606*2^n+1"}},
    {"many sequences, Q chosen, -v",
     {"-n", "1", "-N", "20000", "-P", "2e7", "-f", "-m", "1000", "-v", "1201*2^n+1", "1203*2^n+1", "1205*2^n+1",
      "1207*2^n+1", "1209*2^n+1", "1211*2^n+1"},
     true},
    {"Q forced", {"-n", "100", "-N", "50000", "-P", "5e6", "-F", "6", "-f", "-m", "0", "-d", "1396*5^n-1"}, true},
    {"64-bit stage",
     {"-n", "1", "-N", "5000", "-p", "4294000000", "-P", "4295500000", "-f", "-m", "0", "-d", "3*2^n-1",
      "5*2^n-1", "7*2^n-1"}},
    {"filters and k near 2^64",
     {"-n", "1", "-N", "8000", "-P", "3e6", "-f", "-m", "0", "3*2^n-1", "2^n+3", "18446744073709551615*2^n+1"},
     true},
    {"every sequence eliminated", {"-n", "1", "-N", "12", "-P", "1e6", "-m", "0", "-f", "-d", "2^n+7", "2^n-7"}},
};

std::map<std::string, std::string> run_in_fresh_dir(const std::string &tag, std::vector<std::string> args) {
  std::string dir = make_scratch_dir(tag);
  args.insert(args.begin(), "-Z");
  run_result r = run_quorlex(args, dir);
  return outcome(dir, r);
}

TEST(Threads, WholeRunsEqualOneThreadByteForByte) {
  for (const whole_run &c : cases) {
    if (c.heavy && getenv("QX_TSAN") != nullptr) continue;
    SCOPED_TRACE(c.name);
    std::vector<std::string> one = c.args, seven = c.args;
    one.insert(one.begin(), {"-t", "1"});
    seven.insert(seven.begin(), {"-t", "7"});
    std::map<std::string, std::string> a = run_in_fresh_dir("t1", one), b = run_in_fresh_dir("t7", seven);
    EXPECT_EQ(a["(status)"], "0");
    ASSERT_EQ(a.size(), b.size());
    for (const auto &[name, text] : a) EXPECT_EQ(text, b[name]) << name;
  }
}

// Blocks handed over in parts of a few solutions each (on one thread and
// on several, whose pool then holds almost nothing) give the files of
// whole blocks.
TEST(Threads, SmallPartsGiveTheFilesOfWholeBlocks) {
  for (const whole_run &c : cases) {
    if (c.heavy) continue;
    SCOPED_TRACE(c.name);
    std::vector<std::string> one = c.args, seven = c.args;
    one.insert(one.begin(), {"-t", "1"});
    seven.insert(seven.begin(), {"-t", "7"});
    std::map<std::string, std::string> whole = run_in_fresh_dir("whole", one);
    setenv("QX_PART_SOLUTIONS", "3", 1);
    std::map<std::string, std::string> a = run_in_fresh_dir("parts1", one), b = run_in_fresh_dir("parts7", seven);
    unsetenv("QX_PART_SOLUTIONS");
    EXPECT_EQ(whole["(status)"], "0");
    ASSERT_EQ(whole.size(), a.size());
    ASSERT_EQ(whole.size(), b.size());
    for (const auto &[name, text] : whole) {
      EXPECT_EQ(text, a[name]) << name;
      EXPECT_EQ(text, b[name]) << name;
    }
  }
}

// The default is every processor we may run on; -A makes it one. Both give
// the files of -t 1.
TEST(Threads, DefaultCountsGiveTheSameFiles) {
  std::vector<std::string> args = {"-n", "1", "-N", "4000", "-P", "2e6", "-f", "-m", "0", "3*2^n-1", "5*2^n+1"};
  std::vector<std::string> one = args, with_a = args;
  one.insert(one.begin(), {"-t", "1"});
  with_a.insert(with_a.begin(), {"-A", "0"});
  std::map<std::string, std::string> a = run_in_fresh_dir("t1", one), b = run_in_fresh_dir("tdef", args),
                                     c = run_in_fresh_dir("tA", with_a);
  for (const auto &[name, text] : a) {
    EXPECT_EQ(text, b[name]) << name;
    EXPECT_EQ(text, c[name]) << name;
  }
}

// A failure on the main thread while blocks are in flight (the factors file
// cannot be opened at the first factor) stops the sieving threads before
// the blocks go, and leaves none running. (Run in the test's process, as a
// library's caller would; the sanitizers find a block freed too early.)
TEST(Threads, MainThreadFailureStopsThePoolFirst) {
  std::string dir, previous;
  ASSERT_TRUE(enter_scratch_dir("main-fails", &dir, &previous));
  run_context run;
  sieve_table &t = run.table;
  run.messages.verbose = 0;
  message_scope messages(run.messages);
  t.n_min = 1;
  t.n_max = 20000;
  run.opts.p_max = 3000000;
  t.settings.min_factor_to_report = 0;
  t.factors.enabled = true;
  t.factors.name = "missing/qxfactors.txt";
  run.opts.output_file = "quorlex.out";
  run.opts.thread_count = 7;
  for (const char *s : {"1396*5^n-1", "22*5^n+1"}) parse_input_seq_str(t, s, "command line");
  finish_candidate_seqs(t);
  EXPECT_ERROR(sieve(run), "^ERROR: Failed to open output file `missing/qxfactors.txt'\\.\n$");
  EXPECT_EQ(run.table.threads, nullptr) << "the table points to no threads once they are gone";
  ASSERT_EQ(chdir(previous.c_str()), 0);
}

TEST(Threads, ArgumentChecks) {
  struct {
    std::vector<std::string> args;
    const char *err;
  } bad[] = {
      {{"-t", "2000", "3*2^n-1"}, "ERROR: -t 2000: argument is out of range.\n"},
      {{"--threads", "1025", "3*2^n-1"}, "ERROR: --threads 1025: argument is out of range.\n"},
      {{"-t", "two", "3*2^n-1"}, "ERROR: -t two: argument is malformed.\n"},
      {{"-t", "-1", "3*2^n-1"}, "ERROR: -t -1: argument is out of range.\n"},
  };
  std::string dir = make_scratch_dir("targs");
  for (auto &c : bad) {
    run_result r = run_quorlex(c.args, dir);
    EXPECT_EQ(r.status, 1) << c.err;
    EXPECT_EQ(r.err, c.err);
  }
  // -t 0 and -t 1024 are valid; -v names the count once.
  for (const char *t : {"0", "1024"}) {
    run_result r = run_quorlex({"-Z", "-v", "-t", t, "-N", "100", "-P", "1000", "3*2^n-1"}, dir);
    EXPECT_EQ(r.status, 0) << describe(r);
    // "Using N sieving threads." (or "thread." for one), once.
    size_t at = r.out.find(" sieving thread");
    ASSERT_NE(at, std::string::npos) << r.out;
    size_t start = r.out.rfind('\n', at) + 1;
    ASSERT_EQ(r.out.compare(start, 6, "Using "), 0) << r.out;
    std::string count = r.out.substr(start + 6, at - start - 6);
    EXPECT_GT(std::stoul(count), 0u) << r.out;
    if (std::string(t) == "1024") {
      EXPECT_EQ(count, "1024");
    }
    EXPECT_EQ(r.out.find(" sieving thread", at + 1), std::string::npos) << r.out;
  }
}

const std::vector<std::string> LONG_RUN = {"-n", "1", "-N", "30000", "1396*5^n-1", "22*5^n+1", "2*5^n-1"};

// Stopped by SIGINT while sieving on several threads, the run ends promptly
// by that signal; resumed from its save it gives the files of one
// uninterrupted run (on all processors: that threads change nothing is
// shown above).
TEST(Threads, InterruptedAndResumedEqualsOneRun) {
  std::string dir = make_scratch_dir("tsig");
  std::vector<std::string> first = {"-Z", "-t", "7", "-P", "5e7", "-f", "-m", "0"};
  first.insert(first.end(), LONG_RUN.begin(), LONG_RUN.end());
  pid_t pid = spawn_quorlex(first, dir);
  // The first factor shows that primes are being applied.
  bool started = wait_for_file_text(dir + "/qxfactors.txt", "", 60);
  auto t0 = std::chrono::steady_clock::now();
  kill(pid, started ? SIGINT : SIGKILL);
  run_result r = wait_quorlex(pid, dir);
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  ASSERT_TRUE(started) << describe(r);
  EXPECT_EQ(r.signal, SIGINT) << describe(r);
  EXPECT_LT(seconds, 5.0);  // about a block of primes: a fraction of a second
  uint64_t bound = stopped_at(read_file(dir + "/quorlex.log"), "SIGINT was received");
  ASSERT_GT(bound, 0u) << read_file(dir + "/quorlex.log");
  ASSERT_LT(bound, 50000000u);

  r = run_quorlex({"-Z", "-t", "7", "-P", "5e7", "-f", "-m", "0", "quorlex.out"}, dir);
  ASSERT_EQ(r.status, 0) << describe(r);

  std::string whole = make_scratch_dir("twhole");
  std::vector<std::string> args = {"-Z", "-t", "0", "-P", "5e7", "-f", "-m", "0"};
  args.insert(args.end(), LONG_RUN.begin(), LONG_RUN.end());
  r = run_quorlex(args, whole);
  ASSERT_EQ(r.status, 0) << describe(r);
  EXPECT_EQ(read_file(dir + "/quorlex.out"), read_file(whole + "/quorlex.out"));
  // Only applied primes report factors, and the save's bound follows the
  // last of them: the two runs together list each factor once. (A resumed
  // table may be split otherwise, which orders the lines of one prime
  // otherwise.)
  std::vector<std::string> split = split_lines(read_file(dir + "/qxfactors.txt"));
  std::vector<std::string> once = split_lines(read_file(whole + "/qxfactors.txt"));
  std::sort(split.begin(), split.end());
  std::sort(once.begin(), once.end());
  EXPECT_EQ(split, once);
}

// Two different sieves, each in a sieve table of its own: read from its
// file, split into subsequences, every term that a prime up to 97 divides
// eliminated (eliminate_term) and written as a pfgw file. Alone, one after
// another and both at once on two threads, each table gives the file that
// the program writes for its sieve.
struct own_sieve {
  std::string file;  // in the program's own format
  uint32_t base;
};

own_sieve own_sieve_file(const std::string &dir, const std::string &name, uint32_t base,
                         const std::vector<std::pair<uint64_t, int64_t>> &seqs, uint32_t n0, uint32_t n1) {
  std::string text = "pmin=3\n";
  for (const auto &[k, c] : seqs) {
    text += seq_arg(k, base, c) + "\n";
    for (uint32_t n = n0; n <= n1; n++) text += std::to_string(n) + "\n";
  }
  write_file(dir + "/" + name, text);
  return {dir + "/" + name, base};
}

const uint64_t TABLE_SIEVED_TO = 97;

// The pfgw file (qx_<base>.pfgw, in the current folder) of the sieve read
// from `file` into a fresh table and sieved up to TABLE_SIEVED_TO.
std::string sieve_in_table(const own_sieve &in) {
  sieve_table t;
  input_session inputs;
  if (read_input_file(t, inputs, in.file.c_str()) != 1) return "not read";
  finish_candidate_seqs(t);
  for (uint64_t p = 3; p <= TABLE_SIEVED_TO; p += 2) {
    if (!exact_is_prime64(p)) continue;
    for (uint32_t i = 0; i < t.subseq_count; i++) {
      const subseq_entry &e = t.SUBSEQ[i];
      const seq_entry &s = t.SEQ[e.seq];
      for (uint32_t n = first_n(t, i); n != NO_N; n = next_n(t, i, n))
        if (exact_term_mod(s.k, t.base, n, s.c, p) == 0) eliminate_term(t, i, (n - e.d) / t.subseq_Q, p);
    }
  }
  remove_eliminated_subsequences(t);
  run_options opts;  // each table's own options
  opts.pfgw = true;
  for (const sieve_writer &w : sieve_writers())
    if (strcmp(w.role, "pfgw file") == 0 && !w.write(t, w, output_settings{opts}, TABLE_SIEVED_TO)) return "not written";
  return read_file("qx_" + std::to_string(in.base) + ".pfgw");
}

TEST(Threads, TablesOneAfterAnotherAndAtOnceGiveTheProgramsFiles) {
  std::string inputs = make_scratch_dir("tables_in");
  const own_sieve sieves[2] = {
      own_sieve_file(inputs, "two.txt", 2, {{3, 1}, {5, -1}, {7, 1}}, 100, 1100),
      own_sieve_file(inputs, "five.txt", 5, {{1396, -1}, {22, 1}}, 100, 700),
  };
  std::string want[2];
  for (int i = 0; i < 2; i++) {
    std::string dir = make_scratch_dir("tables_cli");
    run_result r = run_quorlex({"-Z", "-P", std::to_string(TABLE_SIEVED_TO), "-w", sieves[i].file}, dir);
    ASSERT_EQ(r.status, 0) << r.err;
    want[i] = read_file(dir + "/qx_" + std::to_string(sieves[i].base) + ".pfgw");
    ASSERT_NE(want[i].find("\n"), std::string::npos);
  }
  ASSERT_NE(want[0], want[1]);

  std::string dir, previous;
  ASSERT_TRUE(enter_scratch_dir("tables", &dir, &previous));
  testing::internal::CaptureStdout();
  std::string alone[2], again[2];
  for (int i = 0; i < 2; i++) alone[i] = sieve_in_table(sieves[i]);
  for (int i = 0; i < 2; i++) again[i] = sieve_in_table(sieves[i]);
  std::string other;
  std::thread second([&] { other = sieve_in_table(sieves[1]); });
  std::string first = sieve_in_table(sieves[0]);
  second.join();
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(chdir(previous.c_str()), 0);
  for (int i = 0; i < 2; i++) {
    EXPECT_EQ(alone[i], want[i]) << "sieve " << i << " alone";
    EXPECT_EQ(again[i], want[i]) << "sieve " << i << " after the other";
  }
  EXPECT_EQ(first, want[0]) << "at once";
  EXPECT_EQ(other, want[1]) << "at once";
}

}  // namespace
