// Stopping a run by signal and resuming it: a run interrupted by SIGINT or
// SIGTERM ends by that signal with its save written, and a run resumed from
// that save (in each of the sieve formats, or from the checkpoint) ends with
// exactly the files of an uninterrupted run. A run killed outright while it
// writes its save must leave the old file or the complete new one.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cinttypes>
#include <filesystem>
#include <map>
#include <random>
#include <set>

#include "reference.h"
#include "testutil.h"

namespace {

const uint32_t B = 2;
// valid for every format, NewPGen and PRP included (k = 1 or |c| = 1)
const std::vector<std::pair<uint64_t, int64_t>> SEQS = {{3, 1}, {5, -1}, {7, 1}, {1, 9}, {1, -3}};
const uint64_t P0 = 1000000;       // bound of the input file
const char *FAR = "1000000000000";  // a p_max the run never reaches

std::string describe(const run_result &r) {
  return "exit " + std::to_string(r.status) + " signal " + std::to_string(r.signal) + "\n--- stdout\n" +
         r.out.substr(0, 3000) + "\n--- stderr\n" + r.err.substr(0, 3000);
}

// Own-format input with every n from 1 to n_hi for each sequence.
std::string input_text(uint32_t n_hi) {
  ref_outcome in;
  in.base = B;
  for (auto [k, c] : SEQS) in.seqs.push_back({k, c, ref_range(1, n_hi)});
  in.seqs = ref_sorted(in.seqs);
  return ref_own_file(in, P0);
}

// Starts the run, waits until it is surely sieving, and sends sig. With -f
// the factors file filling up shows that primes are being sieved (so the
// handlers are in place); without it the first status line (asked for every
// second with -r 1) shows the same.
run_result interrupt(const std::vector<std::string> &args, const std::string &dir, int sig, bool factors) {
  pid_t pid = spawn_quorlex(args, dir);
  bool ok = factors ? wait_for_file_text(dir + "/qxfactors.txt", "", 60)
                    : wait_for_file_text(dir + "/.qx_stdout", " p/sec", 60);
  kill(pid, ok ? sig : SIGKILL);
  run_result r = wait_quorlex(pid, dir);
  EXPECT_TRUE(ok) << "the run did not start sieving\n" << describe(r);
  return r;
}

std::vector<std::string> sorted_lines(const std::string &text) {
  std::vector<std::string> v = split_lines(text);
  std::sort(v.begin(), v.end());
  return v;
}

struct format_case {
  const char *name;
  int sig;
  std::vector<std::string> opts;   // output selection
  std::vector<std::string> files;  // the save: resumed from and compared
  std::vector<std::string> input;  // the first run's operands (default in.txt)
};

}  // namespace

// Interrupt, resume from the save, and compare with an uninterrupted run,
// for each format of the save and for both signals.
TEST(Resume, InterruptedAndResumedEqualsUninterrupted) {
  const std::vector<format_case> cases = {
      {"own_sigint", SIGINT, {}, {"quorlex.out"}, {}},
      {"own_sigterm", SIGTERM, {}, {"quorlex.out"}, {}},
      {"abcd", SIGINT, {"-a"}, {"qx_2.abcd"}, {}},
      {"pfgw", SIGINT, {"-w"}, {"qx_2.pfgw"}, {}},
      {"newpgen", SIGTERM, {"-g"},
       {"t16_b2_k3.npg", "t16_b2_k7.npg", "t17_b2_k5.npg", "t19_b2_k9.npg", "t20_b2_k3.npg"}, {}},
      // a new sieve whose small stage runs to 65533 (the largest k): the
      // signal comes while it still has one subsequence per sequence
      {"new_sieve_small_stage", SIGINT, {}, {"quorlex.out"},
       {"-n", "1", "-N", "20000", "65533*2^n+1", "5*2^n-1", "7*2^n+1", "2^n+9", "2^n-3"}},
  };
  const std::string input = input_text(20000);
  for (const format_case &t : cases) {
    SCOPED_TRACE(t.name);
    std::string dir = make_scratch_dir(std::string("resume-") + t.name);
    write_file(dir + "/in.txt", input);
    std::vector<std::string> operands = t.input.empty() ? std::vector<std::string>{"in.txt"} : t.input;
    std::vector<std::string> args = {"-f", "-m", "0", "-P", FAR};
    args.insert(args.end(), operands.begin(), operands.end());
    args.insert(args.end(), t.opts.begin(), t.opts.end());
    run_result r = interrupt(args, dir, t.sig, true);
    ASSERT_EQ(r.signal, t.sig) << describe(r);
    std::string log = read_file(dir + "/quorlex.log");
    uint64_t X = stopped_at(log, t.sig == SIGINT ? "SIGINT was received" : "SIGTERM was received");
    ASSERT_GT(X, t.input.empty() ? P0 : 3) << log;
    ASSERT_EQ(ref_primes(X, X).size(), 1u) << X << " should be the next prime to sieve";
    for (const std::string &f : t.files) ASSERT_TRUE(file_exists(dir + "/" + f)) << f;
    if (t.files[0] == "quorlex.out") {
      EXPECT_EQ(read_file(dir + "/quorlex.out").rfind("pmin=" + std::to_string(X) + "\n", 0), 0u);
    }
    std::string first_factors = read_file(dir + "/qxfactors.txt");

    // resume from the save to a bound shortly beyond it
    std::string pf = std::to_string(X + 200000);
    std::vector<std::string> again = {"-q", "-f", "-m", "0", "-P", pf};
    again.insert(again.end(), t.opts.begin(), t.opts.end());
    again.insert(again.end(), t.files.begin(), t.files.end());
    r = run_quorlex(again, dir);
    ASSERT_EQ(r.status, 0) << describe(r);

    std::string whole = make_scratch_dir(std::string("whole-") + t.name);
    write_file(whole + "/in.txt", input);
    std::vector<std::string> once = {"-q", "-f", "-m", "0", "-P", pf};
    once.insert(once.end(), operands.begin(), operands.end());
    once.insert(once.end(), t.opts.begin(), t.opts.end());
    r = run_quorlex(once, whole);
    ASSERT_EQ(r.status, 0) << describe(r);
    for (const std::string &f : t.files)
      EXPECT_EQ(read_file(dir + "/" + f), read_file(whole + "/" + f)) << f << " differs from the uninterrupted run";
    // no factor lost or repeated at the interruption point
    EXPECT_EQ(sorted_lines(read_file(dir + "/qxfactors.txt")), sorted_lines(read_file(whole + "/qxfactors.txt")));
    EXPECT_FALSE(first_factors.empty());
  }
}

// A sieve started just below 2^51, interrupted (with a status line each
// second, on either side of 2^51 as the timing has it) and resumed ends as
// an uninterrupted run across 2^51; a factor planted at the first prime
// above 2^51 (1715657000903062*2^50-1) is found in both.
TEST(Resume, InterruptedAndResumedAcross2To51) {
  const uint64_t lo = (1ULL << 51) - 1000000;
  ref_outcome in;
  in.base = B;
  for (auto [k, c] : std::vector<std::pair<uint64_t, int64_t>>{{3, 1}, {5, -1}, {1715657000903062ULL, -1}})
    in.seqs.push_back({k, c, ref_range(1, 2000)});
  in.seqs = ref_sorted(in.seqs);
  std::string dir = make_scratch_dir("resume-2-51");
  write_file(dir + "/in.txt", ref_own_file(in, lo));
  run_result r = interrupt({"-f", "-m", "0", "-r", "1", "-t", "1", "-P", "2251899813685248", "in.txt"}, dir, SIGINT, false);
  ASSERT_EQ(r.signal, SIGINT) << describe(r);
  uint64_t X = stopped_at(read_file(dir + "/quorlex.log"), "SIGINT was received");
  ASSERT_GT(X, lo);
  uint64_t hi = std::max<uint64_t>(X, 1ULL << 51) + 200000;
  r = run_quorlex({"-q", "-f", "-m", "0", "-P", std::to_string(hi), "quorlex.out"}, dir);
  ASSERT_EQ(r.status, 0) << describe(r);
  std::string whole = make_scratch_dir("whole-2-51");
  write_file(whole + "/in.txt", ref_own_file(in, lo));
  r = run_quorlex({"-q", "-f", "-m", "0", "-P", std::to_string(hi), "in.txt"}, whole);
  ASSERT_EQ(r.status, 0) << describe(r);
  EXPECT_EQ(read_file(dir + "/quorlex.out"), read_file(whole + "/quorlex.out"));
  EXPECT_EQ(sorted_lines(read_file(dir + "/qxfactors.txt")), sorted_lines(read_file(whole + "/qxfactors.txt")));
  EXPECT_NE(read_file(whole + "/qxfactors.txt").find("2251799813685269 | 1715657000903062*2^50-1"), std::string::npos);
}

// A save in a format that keeps c in 64 bits must read back as the same
// sequences: pfgw and NewPGen lines carry c (or |c|) above 2^31.
TEST(Resume, LargeAddendSurvivesEveryFormat) {
  const std::vector<std::pair<uint64_t, int64_t>> seqs = {{1, 3000000001LL}, {1, -2999999999LL}};
  struct fmt {
    std::vector<std::string> opts;
    std::vector<std::string> files;
  };
  const std::vector<fmt> fmts = {{{}, {"quorlex.out"}},
                                 {{"-w"}, {"qx_2.pfgw"}},
                                 {{"-a"}, {"qx_2.abcd"}},
                                 {{"-g"}, {"t19_b2_k3000000001.npg", "t20_b2_k2999999999.npg"}}};
  std::vector<ref_seq> cand;
  for (auto [k, c] : seqs) cand.push_back({k, c, ref_range(1, 300)});
  ref_outcome first = ref_sieve(B, cand, 3, 20000);
  ref_outcome second = ref_sieve(B, first.seqs, 20000, 60000);
  for (const fmt &f : fmts) {
    SCOPED_TRACE(f.files[0]);
    std::string dir = make_scratch_dir("bigc");
    std::vector<std::string> args = {"-q", "-n", "1", "-N", "300", "-P", "20000"};
    for (auto [k, c] : seqs) args.push_back(ref_kbc(k, B, c));
    args.insert(args.end(), f.opts.begin(), f.opts.end());
    run_result r = run_quorlex(args, dir);
    ASSERT_EQ(r.status, 0) << describe(r);
    std::vector<std::string> again = {"-q", "-o", "final.out", "-P", "60000"};
    again.insert(again.end(), f.files.begin(), f.files.end());
    r = run_quorlex(again, dir);
    ASSERT_EQ(r.status, 0) << describe(r);
    EXPECT_EQ(ref_drop_empty_headers(read_file(dir + "/final.out")), ref_own_file(second, 60000));
  }
}

// A sequence that loses its last term at the last prime of the run leaves
// the sieve before the files are written, as it would at any other prime;
// the file resumes. When it was the only one, the run ends as when the sieve
// empties the last sequence earlier.
TEST(Resume, OwnFileWithEmptiedSequenceResumes) {
  // 2000*2^5+2049 = 257^2 goes at p = 257, the last prime of the run, while
  // 3*2^5+7 = 103 is prime and stays
  std::string dir = make_scratch_dir("emptied");
  run_result r = run_quorlex({"-q", "-n", "5", "-N", "5", "-P", "257", "2000*2^n+2049", "3*2^n+7"}, dir);
  ASSERT_EQ(r.status, 0) << describe(r);
  EXPECT_EQ(read_file(dir + "/quorlex.out"), "pmin=257\n3*2^n+7\n5\n");
  EXPECT_NE(read_file(dir + "/quorlex.log").find(" removed candidate sequence 2000*2^n+2049 from the sieve\n"),
            std::string::npos);
  r = run_quorlex({"-q", "-P", "1000", "quorlex.out"}, dir);
  ASSERT_EQ(r.status, 0) << "the program's own file must read back\n" << describe(r);
  EXPECT_EQ(read_file(dir + "/quorlex.out"), "pmin=1000\n3*2^n+7\n5\n");

  std::string alone = make_scratch_dir("emptied-alone");
  r = run_quorlex({"-n", "5", "-N", "5", "-P", "257", "2000*2^n+2049"}, alone);
  ASSERT_EQ(r.status, 0) << describe(r);
  EXPECT_EQ(read_file(alone + "/quorlex.out"), "pmin=257\n");
  EXPECT_NE(r.out.find("Wrote 0 terms for 0 sequences to quorlex format file"), std::string::npos) << r.out;
  EXPECT_EQ(stopped_at(read_file(alone + "/quorlex.log"), "all candidate sequences were eliminated"), 257u);
}

// 9*4^n-1 = (3*2^n-1)*(3*2^n+1): every term has an algebraic factor, so the
// sequence is empty before the sieve starts. It leaves the sieve as one that
// the sieve empties does: logged, not counted, in no file of any format; a
// run resumed from the files of any format writes them again byte for byte.
// Alone it leaves nothing to sieve, and the run ends as with no term at all.
TEST(Resume, SequenceEmptiedBeforeSievingLeavesEveryFile) {
  ref_outcome ref = ref_sieve(4, {{3, 1, ref_range(2, 20)}}, 3, 1000);
  std::map<std::string, std::string> want = ref_newpgen_files(ref, 1000);
  for (const auto &f : ref_prp_files(ref, 1000)) want.insert(f);
  want["quorlex.out"] = ref_own_file(ref, 1000);
  want["qx_4.pfgw"] = ref_pfgw_file(ref, 1000);
  want["qx_4.abcd"] = ref_abcd_file(ref, 1000);

  std::string dir = make_scratch_dir("emptied-early");
  run_result r = run_quorlex({"-p", "3", "-P", "1000", "-n", "2", "-N", "20", "-g", "-G", "-w", "-a", "-o",
                              "quorlex.out", "9*4^n-1", "3*4^n+1"},
                             dir);
  ASSERT_EQ(r.status, 0) << describe(r);
  for (const auto &[name, text] : want) EXPECT_EQ(read_file(dir + "/" + name), text) << name;
  EXPECT_FALSE(file_exists(dir + "/t17_b4_k9.npg"));
  EXPECT_FALSE(file_exists(dir + "/t17_b4.prp"));
  EXPECT_EQ(r.out.find("2 sequences"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("Wrote 6 terms for 1 sequence to quorlex format file `quorlex.out'."), std::string::npos)
      << r.out;
  EXPECT_NE(read_file(dir + "/quorlex.log").find(" removed candidate sequence 9*4^n-1 from the sieve\n"),
            std::string::npos);

  const std::vector<std::pair<std::string, std::vector<std::string>>> resumes = {
      {"", {"quorlex.out"}},
      {"-g", {"t16_b4_k3.npg"}},
      {"-G", {"t16_b4.prp"}},
      {"-w", {"qx_4.pfgw"}},
      {"-a", {"qx_4.abcd"}}};
  for (const auto &[opt, files] : resumes) {
    SCOPED_TRACE(files[0]);
    std::vector<std::string> again = {"-q", "-P", "1000"};
    if (!opt.empty()) again.push_back(opt);
    again.insert(again.end(), files.begin(), files.end());
    r = run_quorlex(again, dir);
    ASSERT_EQ(r.status, 0) << describe(r);
    EXPECT_EQ(read_file(dir + "/" + files[0]), want[files[0]]);
  }

  std::string alone = make_scratch_dir("emptied-early-alone");
  r = run_quorlex({"-P", "1000", "-n", "2", "-N", "20", "9*4^n-1"}, alone);
  ASSERT_EQ(r.status, 0) << describe(r);
  EXPECT_NE(r.out.find("No remaining terms to sieve\n"), std::string::npos) << r.out;
  EXPECT_FALSE(file_exists(alone + "/quorlex.out"));
  EXPECT_EQ(read_file(alone + "/quorlex.log").find("started"), std::string::npos);
  EXPECT_NE(read_file(alone + "/quorlex.log").find(" removed candidate sequence 9*4^n-1 from the sieve\n"),
            std::string::npos);
}

// --checkpoint alone: the save rewrites the sieve file and removes the
// checkpoint; resuming from the file gives the uninterrupted result.
TEST(Resume, CheckpointWithoutFactors) {
  const std::string input = input_text(20000);
  std::string dir = make_scratch_dir("ckpt");
  write_file(dir + "/in.txt", input);
  run_result r = interrupt({"-C", "-r", "1", "-P", FAR, "in.txt"}, dir, SIGINT, false);
  ASSERT_EQ(r.signal, SIGINT) << describe(r);
  uint64_t X = stopped_at(read_file(dir + "/quorlex.log"), "SIGINT was received");
  ASSERT_GT(X, P0);
  EXPECT_FALSE(file_exists(dir + "/checkpoint.txt")) << "a completed save removes the checkpoint";
  EXPECT_EQ(read_file(dir + "/quorlex.out").rfind("pmin=" + std::to_string(X) + "\n", 0), 0u);
  EXPECT_EQ(read_file(dir + "/in.txt"), input);

  std::string pf = std::to_string(X + 200000);
  r = run_quorlex({"-q", "-C", "-P", pf, "quorlex.out"}, dir);
  ASSERT_EQ(r.status, 0) << describe(r);
  std::string whole = make_scratch_dir("ckpt-whole");
  write_file(whole + "/in.txt", input);
  r = run_quorlex({"-q", "-P", pf, "in.txt"}, whole);
  ASSERT_EQ(r.status, 0) << describe(r);
  EXPECT_EQ(read_file(dir + "/quorlex.out"), read_file(whole + "/quorlex.out"));
  EXPECT_FALSE(file_exists(dir + "/checkpoint.txt"));
}

// --checkpoint with --factors: the save writes only the checkpoint; the
// resumed run starts at its bound from the untouched input file, and the
// factors file of both runs together is that of one uninterrupted run.
TEST(Resume, CheckpointWithFactors) {
  const std::string input = input_text(20000);
  std::string dir = make_scratch_dir("ckpt-f");
  write_file(dir + "/in.txt", input);
  run_result r = interrupt({"-C", "-f", "-m", "0", "-o", "result.txt", "-P", FAR, "in.txt"}, dir, SIGINT, true);
  ASSERT_EQ(r.signal, SIGINT) << describe(r);
  uint64_t X = stopped_at(read_file(dir + "/quorlex.log"), "SIGINT was received");
  ASSERT_GT(X, P0);
  std::vector<std::string> ckpt = split_lines(read_file(dir + "/checkpoint.txt"));
  ASSERT_EQ(ckpt.size(), 2u);
  EXPECT_EQ(ckpt[0], "pmin=" + std::to_string(X));
  EXPECT_EQ(ckpt[1].substr(0, 6), "sieve=") << "the sieve it was written for";
  EXPECT_FALSE(file_exists(dir + "/result.txt")) << "the save leaves the sieve files alone";
  EXPECT_EQ(read_file(dir + "/in.txt"), input);
  std::string first_factors = read_file(dir + "/qxfactors.txt");

  std::string pf = std::to_string(X + 200000);
  r = run_quorlex({"-C", "-f", "-m", "0", "-o", "result.txt", "-P", pf, "in.txt"}, dir);
  ASSERT_EQ(r.status, 0) << describe(r);
  EXPECT_NE(r.out.find("Resuming from checkpoint pmin=" + std::to_string(X) + " in `checkpoint.txt'.\n"),
            std::string::npos)
      << r.out;
  EXPECT_FALSE(file_exists(dir + "/checkpoint.txt"));
  EXPECT_NE(read_file(dir + "/quorlex.log").find("quorlex started: 1 <= n <= 20000, " + std::to_string(X) +
                                                " <= p <= " + pf),
            std::string::npos);

  // the first run's factors are those of one uninterrupted run below X
  std::string whole = make_scratch_dir("ckpt-f-whole");
  write_file(whole + "/in.txt", input);
  r = run_quorlex({"-q", "-f", "-m", "0", "-P", pf, "in.txt"}, whole);
  ASSERT_EQ(r.status, 0) << describe(r);
  std::vector<std::string> below;
  for (const std::string &l : split_lines(read_file(whole + "/qxfactors.txt")))
    if (std::stoull(l) < X) below.push_back(l);
  std::sort(below.begin(), below.end());
  EXPECT_EQ(sorted_lines(first_factors), below);
  // the resumed run sieved the untouched input from X on: the same as a run
  // told to start there
  std::string split = make_scratch_dir("ckpt-f-split");
  write_file(split + "/in.txt", input);
  r = run_quorlex({"-q", "-f", "-m", "0", "-p", std::to_string(X), "-P", pf, "-o", "result.txt", "in.txt"}, split);
  ASSERT_EQ(r.status, 0) << describe(r);
  std::string all_factors = read_file(dir + "/qxfactors.txt");
  ASSERT_EQ(all_factors.rfind(first_factors, 0), 0u) << "the factors file is only appended to";
  EXPECT_EQ(sorted_lines(all_factors.substr(first_factors.size())),
            sorted_lines(read_file(split + "/qxfactors.txt")));
  EXPECT_EQ(read_file(dir + "/result.txt"), read_file(split + "/result.txt"));
  EXPECT_EQ(read_file(dir + "/result.txt").rfind("pmin=" + pf + "\n", 0), 0u);
}

// Two runs on the same files: the second stops at once, naming the file the
// first one holds, and writes nothing; a run on other files of the same
// folder goes ahead. The first run's save is its own and reads back; once it
// has ended, its lock is gone and a left-over lock file blocks nobody.
TEST(Resume, SecondRunOnTheSameFilesStopsAtOnce) {
  const std::string input = input_text(20000);
  std::string dir = make_scratch_dir("two-runs");
  write_file(dir + "/in.txt", input);
  const std::vector<std::string> args = {"-f", "-m", "0", "-C", "-o", "result.out", "-P", FAR, "in.txt"};
  pid_t first = spawn_quorlex(args, dir);
  bool sieving = wait_for_file_text(dir + "/qxfactors.txt", "", 60);
  if (!sieving) kill(first, SIGKILL);
  ASSERT_TRUE(sieving);
  const std::string pid = std::to_string(first);
  // (each bounded, so that a run let through ends by itself)
  struct {
    std::vector<std::string> args;
    std::string message;
  } refused[] = {
      {{"-q", "-o", "result.out", "-P", "1100000", "in.txt"},
       "The sieve file `result.out' is held by another run (process " + pid + ", lock file `quorlex.lock')."},
      {{"-q", "-f", "-o", "other.out", "-P", "1100000", "in.txt"},
       "The factors file `qxfactors.txt' is held by another run (process " + pid + ", lock file `quorlex.lock')."},
      {{"-q", "-C", "-o", "other.out", "-P", "1100000", "in.txt"},
       "The checkpoint `checkpoint.txt' is held by another run (process " + pid + ", lock file `quorlex.lock')."},
  };
  for (const auto &c : refused) {
    run_result r = run_quorlex(c.args, dir);
    EXPECT_EQ(r.status, 1) << describe(r);
    EXPECT_EQ(r.err, "ERROR: " + c.message + "\n");
    EXPECT_FALSE(file_exists(dir + "/other.out"));
  }
  // other files in the same folder: no conflict
  run_result other = run_quorlex({"-q", "-o", "other.out", "-P", "1100000", "in.txt"}, dir);
  EXPECT_EQ(other.status, 0) << describe(other);
  EXPECT_EQ(read_file(dir + "/other.out").rfind("pmin=1100000\n", 0), 0u);

  kill(first, SIGINT);
  run_result r = wait_quorlex(first, dir);
  ASSERT_EQ(r.signal, SIGINT) << describe(r);
  uint64_t X = stopped_at(read_file(dir + "/quorlex.log"), "SIGINT was received");
  EXPECT_EQ(read_file(dir + "/checkpoint.txt").rfind("pmin=" + std::to_string(X) + "\n", 0), 0u);
  for (const auto &e : std::filesystem::directory_iterator(dir)) {
    std::string n = e.path().filename().string();
    EXPECT_EQ(n.find(".lock"), std::string::npos) << n << " outlived its run";
    EXPECT_EQ(n.find(".tmp"), std::string::npos) << n;
  }
  // resumed where the first run stopped; a lock file left by a run killed
  // outright holds nobody up
  write_file(dir + "/quorlex.lock", "12345\n");
  std::vector<std::string> again = args;
  again[again.size() - 2] = std::to_string(X + 100000);
  r = run_quorlex(again, dir);
  EXPECT_EQ(r.status, 0) << describe(r);
  EXPECT_NE(r.out.find("Resuming from checkpoint pmin=" + std::to_string(X)), std::string::npos) << r.out;
  EXPECT_EQ(read_file(dir + "/result.out").rfind("pmin=" + std::to_string(X + 100000) + "\n", 0), 0u);
  EXPECT_FALSE(file_exists(dir + "/quorlex.lock"));
}

// The lock is the file's, not its name's: a second run on another name of
// the sieve file that a run writes (a hard link made before that run or
// during it, a symbolic link) stops at once with the lock's message.
TEST(Resume, SecondRunUnderAnotherNameOfTheFileStopsAtOnce) {
  std::string dir = make_scratch_dir("two-names");
  write_file(dir + "/x.out", input_text(20000));
  ASSERT_EQ(link((dir + "/x.out").c_str(), (dir + "/before.out").c_str()), 0);
  pid_t first = spawn_quorlex({"-q", "-o", "x.out", "-P", FAR, "x.out"}, dir);
  bool sieving = wait_for_file_text(dir + "/quorlex.log", " started: ", 60);
  if (!sieving) kill(first, SIGKILL);
  ASSERT_TRUE(sieving);
  ASSERT_EQ(link((dir + "/x.out").c_str(), (dir + "/during.out").c_str()), 0);
  ASSERT_EQ(symlink("x.out", (dir + "/symbolic.out").c_str()), 0);
  const std::string pid = std::to_string(first);
  for (const char *name : {"before.out", "during.out", "symbolic.out"}) {
    SCOPED_TRACE(name);
    run_result r = run_quorlex({"-q", "-o", name, "-P", "1100000", name}, dir);
    EXPECT_EQ(r.status, 1) << describe(r);
    EXPECT_EQ(r.err, std::string("ERROR: The sieve file `") + name + "' is held by another run (process " + pid +
                         ", lock file `quorlex.lock').\n");
  }
  // a run on a file of its own in the folder goes ahead
  write_file(dir + "/own.out", read_file(dir + "/before.out"));
  run_result other = run_quorlex({"-q", "-o", "own.out", "-P", "1100000", "own.out"}, dir);
  EXPECT_EQ(other.status, 0) << describe(other);
  kill(first, SIGINT);
  run_result r = wait_quorlex(first, dir);
  EXPECT_EQ(r.signal, SIGINT) << describe(r);
}

// A full disk while factors are written with -C -f: the run stops at once
// with the error and status 1, the factors file holds whole lines only, and
// the checkpoint claims no bound beyond the first factor lost. Resumed, the
// two runs together have found every factor of one uninterrupted run.
TEST(Resume, FullDiskStopsAtTheFirstFactorLost) {
  const std::string input = input_text(20000);
  std::string dir = make_scratch_dir("full");
  write_file(dir + "/in.txt", input);
  const std::vector<std::string> args = {"-q", "-C", "-f", "-m", "0", "-P", "3000000", "in.txt"};
  run_result r = run_quorlex_limited(args, dir, 32768);
  ASSERT_EQ(r.status, 1) << describe(r);
  EXPECT_EQ(r.err, "ERROR: Could not write to factors file `qxfactors.txt': File too large\n");
  uint64_t B = stopped_at(read_file(dir + "/quorlex.log"), "the factors file could not be written");
  ASSERT_GT(B, P0);
  EXPECT_EQ(read_file(dir + "/checkpoint.txt").rfind("pmin=" + std::to_string(B) + "\n", 0), 0u);
  std::string first = read_file(dir + "/qxfactors.txt");
  ASSERT_FALSE(first.empty());
  EXPECT_EQ(first.back(), '\n');
  for (const std::string &l : split_lines(first)) {
    uint64_t p = 0;
    char term[64];
    ASSERT_EQ(sscanf(l.c_str(), "%" SCNu64 " | %63s", &p, term), 2) << l;
    EXPECT_LE(p, B) << l;
  }

  r = run_quorlex(args, dir);
  ASSERT_EQ(r.status, 0) << describe(r);
  std::string whole = make_scratch_dir("full-whole");
  write_file(whole + "/in.txt", input);
  r = run_quorlex({"-q", "-f", "-m", "0", "-P", "3000000", "in.txt"}, whole);
  ASSERT_EQ(r.status, 0) << describe(r);
  // No factor is missing. The resumed run sieved the untouched input again
  // from B, so it may list a second, larger factor of a term the first run
  // removed (and the factors of B itself twice): nothing else is extra.
  std::map<std::string, uint64_t> smallest;  // term -> its smallest factor in the file
  std::set<std::string> got;
  for (const std::string &l : split_lines(read_file(dir + "/qxfactors.txt"))) {
    got.insert(l);
    std::string term = l.substr(l.find(" | ") + 3);
    uint64_t p = std::stoull(l);
    if (!smallest.count(term) || p < smallest[term]) smallest[term] = p;
  }
  std::set<std::string> want;
  for (const std::string &l : split_lines(read_file(whole + "/qxfactors.txt"))) {
    want.insert(l);
    EXPECT_TRUE(got.count(l)) << "lost: " << l;
  }
  for (const std::string &l : got) {
    if (want.count(l)) continue;
    std::string term = l.substr(l.find(" | ") + 3);
    EXPECT_LT(smallest[term], B) << "extra: " << l;
    EXPECT_GE(std::stoull(l), B) << "extra: " << l;
  }
}

// A limit on the size of files (ulimit -f) is a full disk, whether or not
// whoever started the run ignores the signal it raises: a write beyond it
// stops the run with the message and status 1, the stop line in the log, no
// temporary file left behind, the sieve file whole and the factors file in
// whole lines, which a later -x takes.
TEST(Resume, FileSizeLimitIsAFullDisk) {
  const long limit = 8192;
  std::string first = make_scratch_dir("fsize");
  run_result r =
      run_quorlex({"-q", "-n", "1", "-N", "20000", "-P", "100", "-o", "s.out", "3*2^n+1", "5*2^n-1"}, first);
  ASSERT_EQ(r.status, 0) << describe(r);
  const std::string sieve = read_file(first + "/s.out");
  ASSERT_GT(sieve.size(), (size_t)limit);
  const std::string save_failed = "WARNING: Problem closing file `s.out': File too large; it keeps its old contents.\n";
  struct {
    const char *what;
    std::vector<std::string> opts;
    std::string err;
    const char *reason;
  } cases[] = {
      {"factors file", {"-f", "-m", "0"},
       save_failed + "ERROR: Could not write to factors file `qxfactors.txt': File too large\n",
       "the factors file could not be written, but the final save failed"},
      {"sieve file", {}, save_failed, "--pmax was reached, but the final save failed"},
  };
  for (const auto &c : cases) {
    for (bool ignored : {true, false}) {
      SCOPED_TRACE(std::string(c.what) + (ignored ? ", SIGXFSZ ignored" : ", SIGXFSZ at its default"));
      std::string dir = make_scratch_dir("fsize-run");
      write_file(dir + "/s.out", sieve);
      std::vector<std::string> args = {"-q", "-P", "1000000", "-o", "s.out", "s.out"};
      args.insert(args.begin(), c.opts.begin(), c.opts.end());
      r = ignored ? run_quorlex_limited(args, dir, limit) : run_quorlex_ulimited(args, dir, limit);
      EXPECT_EQ(r.signal, 0) << describe(r);
      EXPECT_EQ(r.status, 1) << describe(r);
      EXPECT_EQ(r.err, c.err);
      std::vector<std::string> log = split_lines(read_file(dir + "/quorlex.log"));
      ASSERT_FALSE(log.empty());
      EXPECT_NE(log.back().find(" quorlex stopped: at p="), std::string::npos) << log.back();
      EXPECT_NE(log.back().find(std::string(" because ") + c.reason + "."), std::string::npos) << log.back();
      EXPECT_EQ(read_file(dir + "/s.out"), sieve);
      for (const auto &e : std::filesystem::directory_iterator(dir)) {
        std::string n = e.path().filename().string();
        EXPECT_EQ(n.find(".tmp"), std::string::npos) << n << " was left behind";
        EXPECT_EQ(n.find(".lock"), std::string::npos) << n << " outlived its run";
      }
      if (c.opts.empty()) continue;
      std::string factors = read_file(dir + "/qxfactors.txt");
      ASSERT_FALSE(factors.empty());
      EXPECT_EQ(factors.back(), '\n') << "a cut line was left";
      r = run_quorlex({"-q", "-x", "qxfactors.txt", "-o", "merged.out", "s.out"}, dir);
      EXPECT_EQ(r.status, 0) << describe(r);
      EXPECT_EQ(r.err, "");
    }
  }
}

// A checkpoint left by one sieve stops any other sieve run with -C in that
// folder before anything is written, instead of skipping its primes; the
// sieve it was written for resumes from it.
TEST(Resume, CheckpointOfAnotherSieveStopsTheRun) {
  std::string dir = make_scratch_dir("stale");
  const std::vector<std::string> a = {"-C", "-f", "-m", "0", "-n", "1", "-N", "20000", "-P", FAR, "3*2^n+1", "5*2^n+1"};
  run_result r = interrupt(a, dir, SIGINT, true);
  ASSERT_EQ(r.signal, SIGINT) << describe(r);
  uint64_t X = stopped_at(read_file(dir + "/quorlex.log"), "SIGINT was received");
  const std::string checkpoint = read_file(dir + "/checkpoint.txt");
  ASSERT_EQ(checkpoint.rfind("pmin=" + std::to_string(X) + "\nsieve=", 0), 0u) << checkpoint;
  const std::string log = read_file(dir + "/quorlex.log");

  for (const std::vector<std::string> &other :
       {std::vector<std::string>{"-q", "-C", "-n", "1", "-N", "2000", "-P", FAR, "7*2^n+1"},
        std::vector<std::string>{"-q", "-C", "-n", "1", "-N", "20001", "-P", FAR, "3*2^n+1", "5*2^n+1"}}) {
    r = run_quorlex(other, dir);
    EXPECT_EQ(r.status, 1) << describe(r);
    EXPECT_EQ(r.err.rfind("ERROR: Checkpoint `checkpoint.txt' (pmin=" + std::to_string(X) +
                              ") was written for another sieve (identity " + checkpoint.substr(checkpoint.find("sieve=") + 6, 16) +
                              ") than the one given on the command line (identity ",
                          0),
              0u)
        << r.err;
    EXPECT_FALSE(file_exists(dir + "/quorlex.out"));
    EXPECT_EQ(read_file(dir + "/quorlex.log"), log) << "nothing is written";
    EXPECT_EQ(read_file(dir + "/checkpoint.txt"), checkpoint);
  }
  std::vector<std::string> again = a;
  again[again.size() - 3] = std::to_string(X + 100000);
  r = run_quorlex(again, dir);
  EXPECT_EQ(r.status, 0) << describe(r);
  EXPECT_NE(r.out.find("Resuming from checkpoint pmin=" + std::to_string(X) + " in `checkpoint.txt'."), std::string::npos);
}

// SIGKILL at various moments after SIGINT, while the save is being written
// over the input file: the file must be either the input, unchanged, or a
// complete save (the same terms as a run that stopped just below its bound).
// A kill that lands during the save leaves the input whole and its stray
// temporary file sieve.txt.<pid>-<n>.tmp behind (it exists only between the start of
// the save and the rename); at least one kill must have landed so, or the
// test would prove nothing. The fixed delays usually hit; when the machine
// is slower or faster than expected, further kills are spread over the
// measured length of a whole stop.
TEST(Resume, KilledDuringSaveLeavesNoShortenedFile) {
  const std::string input = input_text(100000);
  int complete = 0, untouched = 0, landed = 0;
  double stop_us = 0;  // SIGINT to exit of a run left to end by itself
  auto attempt = [&](int d) {
    SCOPED_TRACE(d < 0 ? std::string("SIGINT alone") : "SIGKILL " + std::to_string(d) + " us after SIGINT");
    std::string dir = make_scratch_dir("kill");
    write_file(dir + "/sieve.txt", input);
    // One thread at normal priority: the stop then takes about as long each time.
    pid_t pid = spawn_quorlex({"-q", "-Z", "-t", "1", "-f", "-m", "0", "-o", "sieve.txt", "-P", FAR, "sieve.txt"}, dir);
    bool ok = wait_for_file_text(dir + "/qxfactors.txt", "", 60);
    auto t0 = std::chrono::steady_clock::now();
    kill(pid, SIGINT);
    if (d >= 0) {
      usleep(d);
      kill(pid, SIGKILL);
    }
    run_result r = wait_quorlex(pid, dir);
    if (d < 0) stop_us = std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count();
    ASSERT_TRUE(ok) << describe(r);
    std::string now = read_file(dir + "/sieve.txt");
    bool stray = false;
    for (const auto &e : std::filesystem::directory_iterator(dir)) {
      std::string name = e.path().filename().string();
      if (name.rfind("sieve.txt.", 0) == 0 && name.size() > 4 && name.compare(name.size() - 4, 4, ".tmp") == 0)
        stray = true;
    }
    if (now == input) {
      untouched++;
      if (stray) landed++;
      std::filesystem::remove_all(dir);  // a few megabytes each
      return;
    }
    EXPECT_FALSE(stray) << "a completed save left its temporary file";
    uint64_t Y = 0;
    ASSERT_EQ(sscanf(now.c_str(), "pmin=%" SCNu64, &Y), 1) << now.substr(0, 200);
    ASSERT_GT(Y, P0);
    // the same sieve stopped just below Y
    std::string check = make_scratch_dir("kill-check");
    write_file(check + "/in.txt", input);
    r = run_quorlex({"-q", "-P", std::to_string(Y - 1), "in.txt"}, check);
    ASSERT_EQ(r.status, 0) << describe(r);
    std::string want = read_file(check + "/quorlex.out");
    size_t a = now.find('\n'), b = want.find('\n');
    ASSERT_NE(a, std::string::npos);
    EXPECT_TRUE(now.substr(a) == want.substr(b))
        << "sieve.txt is " << now.size() << " bytes, a complete save " << want.size() - b + a << " bytes";
    complete++;
    if (!HasFailure()) {
      std::filesystem::remove_all(dir);
      std::filesystem::remove_all(check);
    }
  };
  // the save of this sieve takes some tens of milliseconds: the delays cover
  // the moments before, during and after it; -1 lets the run end by itself
  for (int d : {-1, 0, 1000, 3000, 6000, 10000, 20000, 30000, 40000, 50000, 60000, 80000, 150000}) attempt(d);
  // Then, until one lands, delays spread over the whole stop (which a busy
  // machine stretches and shifts from one run to the next): first evenly,
  // then at random from a fixed seed.
  for (int i = 1; landed == 0 && i <= 24 && !HasFatalFailure(); i++) attempt((int)(stop_us * i / 25));
  std::mt19937 spread(20270104);
  for (int i = 0; landed == 0 && i < 120 && !HasFatalFailure(); i++)
    attempt((int)(stop_us * std::uniform_real_distribution<double>(0.0, 1.2)(spread)));
  EXPECT_GT(complete, 0) << "no save completed at all";
  EXPECT_GT(landed, 0) << "no kill landed during a save (a whole stop took " << stop_us << " us)";
  (void)untouched;
}

// A signal during the set-up, once the run has claimed its files: near 2^60
// the primes up to 2^30 that the generator needs take the best part of a
// second to make before the first prime. The run stops cleanly: by the
// signal, its lock files gone, its stop line in the log.
TEST(Resume, SignalDuringSetUpStopsCleanly) {
  std::string dir = make_scratch_dir("set-up");
  pid_t pid = spawn_quorlex({"-q", "-t", "1", "-p", "1000000000000000000", "-P", "1000000000010000000", "-n", "1",
                             "-N", "1000", "3*2^n+1"},
                            dir);
  bool claimed = wait_for_file_text(dir + "/quorlex.log", "", 30);
  kill(pid, claimed ? SIGINT : SIGKILL);
  run_result r = wait_quorlex(pid, dir);
  ASSERT_TRUE(claimed) << describe(r);
  EXPECT_EQ(r.signal, SIGINT) << describe(r);
  std::vector<std::string> log = split_lines(read_file(dir + "/quorlex.log"));
  ASSERT_FALSE(log.empty());
  EXPECT_NE(log.back().find(" quorlex stopped: at p="), std::string::npos) << log.back();
  EXPECT_NE(log.back().find(" because SIGINT was received."), std::string::npos) << log.back();
  for (const auto &e : std::filesystem::directory_iterator(dir))
    EXPECT_EQ(e.path().filename().string().find(".lock"), std::string::npos) << e.path() << " outlived its run";
}

namespace {

// The state of process pid once it has taken a SIGSTOP: 'T', or 'Z' when it
// ended first (0 when neither came within 10 seconds).
char held_state(pid_t pid) {
  for (int i = 0; i < 10000; i++) {
    std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
    size_t at = stat.rfind(") ");
    char state = at != std::string::npos && at + 2 < stat.size() ? stat[at + 2] : 0;
    if (state == 'T' || state == 't' || state == 'Z') return state == 'Z' ? 'Z' : 'T';
    sleep_ms(1);
  }
  return 0;
}

// The offset of process pid in the file at path (a canonical path), or -1
// when it has no descriptor open on it.
long long open_offset(pid_t pid, const std::string &path) {
  std::string proc = "/proc/" + std::to_string(pid);
  std::error_code ec;
  for (const auto &e : std::filesystem::directory_iterator(proc + "/fd", ec)) {
    std::error_code link_ec;
    if (std::filesystem::read_symlink(e.path(), link_ec).string() != path) continue;
    long long pos = -1;
    std::string info = read_file(proc + "/fdinfo/" + e.path().filename().string());
    if (sscanf(info.c_str(), "pos: %lld", &pos) == 1) return pos;
  }
  return -1;
}

// The run ended by SIGTERM before it sieved: its stop line last in the log,
// no start line, nothing written in dir but the log and the files listed.
void expect_stopped_before_sieving(const run_result &r, const std::string &dir, std::set<std::string> files) {
  EXPECT_EQ(r.signal, SIGTERM) << describe(r);
  std::string log = read_file(dir + "/quorlex.log");
  std::vector<std::string> lines = split_lines(log);
  ASSERT_FALSE(lines.empty()) << describe(r);
  EXPECT_NE(lines.back().find(" quorlex stopped: at p="), std::string::npos) << log;
  EXPECT_NE(lines.back().find(" because SIGTERM was received."), std::string::npos) << log;
  EXPECT_EQ(log.find(" quorlex started:"), std::string::npos) << log;
  files.insert("quorlex.log");
  std::set<std::string> found;
  for (const auto &e : std::filesystem::directory_iterator(dir)) found.insert(e.path().filename().string());
  EXPECT_EQ(found, files);
}

}  // namespace

// A SIGTERM while a large sieve file is read ends the run within the read
// (no "Read" line): by the signal, with its stop line, the file untouched,
// nothing written (no sieve, no temporary file, no lock). The run is held
// by SIGSTOP until it is found with the file open and not read through; the
// SIGTERM sent then is taken when it goes on.
TEST(Resume, SignalDuringTheReadStopsCleanly) {
  std::string dir = make_scratch_dir("read-stop");
  std::string text = "pmin=1000\n";
  for (uint64_t k : {3, 5, 7, 11, 13, 17, 19, 23}) {
    text += std::to_string(k) + "*2^n+1\n";
    for (uint32_t n = 1; n <= 1000000; n++) text += std::to_string(n) + '\n';
  }
  write_file(dir + "/big.txt", text);
  const std::string path = std::filesystem::canonical(dir + "/big.txt").string();
  pid_t pid = spawn_quorlex({"-P", "1001", "-o", "sieve.txt", "big.txt"}, dir);
  bool caught = false;
  for (int i = 0; i < 20000 && !caught; i++) {
    kill(pid, SIGSTOP);
    char state = held_state(pid);
    if (state == 'T') {
      long long at = open_offset(pid, path);
      caught = at >= 0 && at < (long long)text.size();
      if (caught) kill(pid, SIGTERM);
    }
    kill(pid, SIGCONT);
    if (state != 'T') break;
    if (!caught) sleep_ms(1);
  }
  run_result r = wait_quorlex(pid, dir);
  ASSERT_TRUE(caught) << "the run was never found reading its file\n" << describe(r);
  expect_stopped_before_sieving(r, dir, {"big.txt"});
  EXPECT_EQ(r.out.find("Read "), std::string::npos) << describe(r);
  EXPECT_TRUE(read_file(dir + "/big.txt") == text) << "the input file changed";
}

// A SIGTERM while the run waits on standard input for more of its input:
// the read returns on the signal, and the run stops at once, with the pipe
// still open.
TEST(Resume, SignalWhileWaitingOnStandardInputStopsAtOnce) {
  std::string dir = make_scratch_dir("stdin-stop");
  int to_input = -1;
  pid_t pid = spawn_quorlex_piped({"-P", "1001", "-o", "sieve.txt", "-"}, dir, &to_input);
  const std::string head = "pmin=1000\n3*2^n+1\n1\n2\n";
  ASSERT_EQ(write(to_input, head.data(), head.size()), (ssize_t)head.size());
  // Once the run has taken all of it, it waits for more.
  int unread = 1;
  for (int i = 0; i < 30000 && unread != 0; i++) {
    if (ioctl(to_input, FIONREAD, &unread) != 0) break;
    if (unread != 0) sleep_ms(1);
  }
  sleep_ms(20);
  kill(pid, unread == 0 ? SIGTERM : SIGKILL);
  bool ended = false;
  int st = 0;
  for (int i = 0; i < 5000 && !ended; i++) {
    ended = waitpid(pid, &st, WNOHANG) == pid;
    if (!ended) sleep_ms(1);
  }
  close(to_input);
  if (!ended) kill(pid, SIGKILL), waitpid(pid, &st, 0);
  ASSERT_EQ(unread, 0) << "the run did not read its standard input";
  ASSERT_TRUE(ended) << "the run went on waiting for its input after SIGTERM";
  run_result r;
  r.signal = WIFSIGNALED(st) ? WTERMSIG(st) : 0;
  r.status = WIFSIGNALED(st) ? 128 + r.signal : WEXITSTATUS(st);
  for (auto [name, text] : {std::pair{"/.qx_stdout", &r.out}, {"/.qx_stderr", &r.err}}) {
    *text = read_file(dir + name);
    unlink((dir + name).c_str());
  }
  expect_stopped_before_sieving(r, dir, {});
}

// The algebraic factor log is written whole before the first prime: a run
// stopped while it sieves, by SIGINT, SIGTERM, a second SIGINT during the
// finish, or kill -9, leaves every line that a run to its end writes.
TEST(Resume, AlgebraicFactorLogIsWholeHoweverTheRunEnds) {
  auto args = [](const char *p_max) {
    return std::vector<std::string>{"-r", "1", "-n", "1", "-N", "200000", "-P", p_max,
                                    "9*2^n-1", "25*2^n-1", "27*2^n-1", "49*2^n-1", "81*2^n-1"};
  };
  std::string whole = make_scratch_dir("alg-whole");
  run_result r = run_quorlex(args("1000"), whole);
  ASSERT_EQ(r.status, 0) << describe(r);
  const std::string expected = read_file(whole + "/alg_9_2_-1.log");
  ASSERT_EQ(split_lines(expected).size(), 466666u);
  struct Case {
    const char *name;
    std::vector<int> sigs;
    const char *reason;  // of the stop line; null: none
  } cases[] = {
      {"sigint", {SIGINT}, "SIGINT was received"},
      {"sigterm", {SIGTERM}, "SIGTERM was received"},
      {"second_sigint", {SIGINT, SIGINT}, "SIGINT was received"},
      {"kill", {SIGKILL}, nullptr},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    std::string dir = make_scratch_dir(std::string("alg-") + c.name);
    pid_t pid = spawn_quorlex(args(FAR), dir);
    bool sieving = wait_for_file_text(dir + "/.qx_stdout", " p/sec", 60);
    if (!sieving) kill(pid, SIGKILL);
    for (size_t i = 0; sieving && i < c.sigs.size(); i++) {
      if (i != 0) sleep_ms(2);
      kill(pid, c.sigs[i]);
    }
    r = wait_quorlex(pid, dir);
    ASSERT_TRUE(sieving) << "the run did not start sieving\n" << describe(r);
    EXPECT_EQ(r.signal, c.sigs[0]) << describe(r);
    EXPECT_TRUE(read_file(dir + "/alg_9_2_-1.log") == expected) << "the log differs from a whole run's";
    if (c.reason != nullptr) {
      EXPECT_GT(stopped_at(read_file(dir + "/quorlex.log"), c.reason), 3u) << describe(r);
    }
  }
}

// A full disk under -f without -C: the save keeps every term whose factor
// line did not reach the file, so that the run resumed once there is room
// again writes every line of an uninterrupted run, each once, and ends with
// its sieve.
TEST(Resume, FullDiskWithoutCheckpointKeepsTheTermsOfLostLines) {
  const std::vector<std::string> seqs = {"3*2^n+1", "5*2^n-1", "7*2^n+1", "11*2^n-1"};
  auto args = [&](bool fresh) {
    std::vector<std::string> a = {"-q", "-f", "-m", "200", "-P", "3000000", "-o", "s.txt"};
    if (!fresh) a.push_back("s.txt");
    if (fresh) a.insert(a.end(), {"-n", "1", "-N", "3000"});
    if (fresh) a.insert(a.end(), seqs.begin(), seqs.end());
    return a;
  };
  std::string dir = make_scratch_dir("full-f");
  // the lines outgrow the limit once the sieve file fits well under it
  run_result r = run_quorlex_limited(args(true), dir, 16384);
  ASSERT_EQ(r.status, 1) << describe(r);
  EXPECT_EQ(r.err, "ERROR: Could not write to factors file `qxfactors.txt': File too large\n");
  ASSERT_GT(stopped_at(read_file(dir + "/quorlex.log"), "the factors file could not be written"), 200u);
  r = run_quorlex(args(false), dir);
  ASSERT_EQ(r.status, 0) << describe(r);

  std::string whole = make_scratch_dir("full-f-whole");
  r = run_quorlex(args(true), whole);
  ASSERT_EQ(r.status, 0) << describe(r);
  EXPECT_EQ(sorted_lines(read_file(dir + "/qxfactors.txt")), sorted_lines(read_file(whole + "/qxfactors.txt")));
  EXPECT_EQ(read_file(dir + "/s.txt"), read_file(whole + "/s.txt"));
}
