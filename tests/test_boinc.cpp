// The BOINC application build (QX_BOINC) in the API's standalone mode, with
// no client: every end of the process by exit() goes through boinc_finish,
// which leaves boinc_finish_called with the exit status; a unit stopped by
// SIGTERM leaves its checkpoint and no finish file, and the same command
// resumes it to the end with the factors of one uninterrupted run. In the
// ordinary build these tests are skipped, except those of the templates.
#include <gtest/gtest.h>

#include <sched.h>
#include <signal.h>

#include <algorithm>
#include <set>

#include "testutil.h"

namespace {

std::string describe(const run_result &r) {
  return "exit " + std::to_string(r.status) + " signal " + std::to_string(r.signal) + "\n--- stdout\n" +
         r.out.substr(0, 3000) + "\n--- stderr\n" + r.err.substr(0, 3000);
}

std::vector<std::string> sorted_lines(const std::string &text) {
  std::vector<std::string> v = split_lines(text);
  std::sort(v.begin(), v.end());
  return v;
}

#ifndef QX_BOINC
#define SKIP_WITHOUT_BOINC() GTEST_SKIP() << "built without QX_BOINC"
#else
#define SKIP_WITHOUT_BOINC() (void)0
#endif

const std::vector<std::string> UNIT = {"-C", "-f", "-m", "0", "-p", "10000000", "-P", "150000000",
                                       "-n", "1",  "-N", "2000", "1396*5^n-1"};

}  // namespace

TEST(Boinc, EveryExitEndsThroughBoincFinish) {
  SKIP_WITHOUT_BOINC();
  struct {
    std::vector<std::string> args;
    int status;
  } cases[] = {
      // no factor reaches -m: the factors file is there all the same, empty
      {{"-q", "-C", "-f", "-m", "1e12", "-n", "1", "-N", "2000", "-P", "1000000", "1396*5^n-1"}, 0},
      {{"-q", "-x", "missing.txt", "1396*5^n-1"}, 1},
      // a factors-only unit writes its factors file without -f
      {{"-q", "-C", "--factors-only", "-m", "1e12", "-k", "1", "-K", "99", "-n", "1", "-N", "1000", "-P", "1000000",
        "k*2^n+1"},
       0},
  };
  for (const auto &c : cases) {
    std::string dir = make_scratch_dir("boinc-finish");
    run_result r = run_quorlex(c.args, dir);
    EXPECT_EQ(r.status, c.status) << describe(r);
    EXPECT_EQ(read_file(dir + "/boinc_finish_called"), std::to_string(c.status) + "\n") << describe(r);
    if (c.status == 0) {
      EXPECT_TRUE(file_exists(dir + "/qxfactors.txt"));
      EXPECT_EQ(read_file(dir + "/qxfactors.txt"), "");
    }
  }
}

TEST(Boinc, StoppedUnitResumesFromItsCheckpoint) {
  SKIP_WITHOUT_BOINC();
  std::string dir = make_scratch_dir("boinc-unit");
  std::vector<std::string> watched = UNIT;
  watched.insert(watched.begin(), {"-r", "1", "-t", "1"});  // one thread: still sieving after a second
  pid_t pid = spawn_quorlex(watched, dir);
  bool sieving = wait_for_file_text(dir + "/.qx_stdout", " p/sec", 120);
  kill(pid, sieving ? SIGTERM : SIGKILL);
  run_result r = wait_quorlex(pid, dir);
  ASSERT_TRUE(sieving) << describe(r);
  ASSERT_EQ(r.signal, SIGTERM) << "the unit ended before it was stopped\n" << describe(r);
  EXPECT_FALSE(file_exists(dir + "/boinc_finish_called")) << "a stopped unit is not finished";
  ASSERT_TRUE(file_exists(dir + "/checkpoint.txt"));

  std::vector<std::string> again = UNIT;
  again.insert(again.begin(), "-q");
  r = run_quorlex(again, dir);
  ASSERT_EQ(r.status, 0) << describe(r);
  EXPECT_EQ(read_file(dir + "/boinc_finish_called"), "0\n");
  EXPECT_FALSE(file_exists(dir + "/checkpoint.txt"));

  std::string whole = make_scratch_dir("boinc-whole");
  r = run_quorlex(again, whole);
  ASSERT_EQ(r.status, 0) << describe(r);
  // The resumed unit lists every factor of the uninterrupted one; besides,
  // a term it removed before the stop may be listed again with a larger
  // factor (it starts from the same candidates), and nothing else.
  std::vector<std::string> resumed = sorted_lines(read_file(dir + "/qxfactors.txt"));
  std::vector<std::string> once = sorted_lines(read_file(whole + "/qxfactors.txt"));
  EXPECT_TRUE(std::includes(resumed.begin(), resumed.end(), once.begin(), once.end()));
  auto terms = [](const std::vector<std::string> &lines) {
    std::set<std::string> t;
    for (const std::string &l : lines) t.insert(l.substr(l.find('|')));
    return t;
  };
  EXPECT_EQ(terms(resumed), terms(once));
}

// A factors-only unit under the client's names: its factors file and its
// checkpoint are the files that the slot's links name. Stopped by SIGTERM
// it is not finished; the same command resumes it, and the factors file is
// that of one uninterrupted run.
TEST(Boinc, FactorsOnlyUnitKeepsItsFilesUnderTheClientsNames) {
  SKIP_WITHOUT_BOINC();
  const std::vector<std::string> unit = {"-q", "-C", "--factors-only", "-m", "0", "-k", "1", "-K", "100", "-n", "1",
                                         "-N", "1000000", "-p", "1e9", "-P", "1010000000", "k*2^n+1"};
  auto links = [](const std::string &dir) {
    write_file(dir + "/qxfactors.txt", "<soft_link>result_factors</soft_link>\n");
    write_file(dir + "/checkpoint.txt", "<soft_link>result_checkpoint</soft_link>\n");
  };
  std::string dir = make_scratch_dir("boinc-rect");
  links(dir);
  std::vector<std::string> watched = unit;
  watched.insert(watched.begin(), {"-r", "1", "-t", "1"});  // one thread: still sieving after a second
  watched.erase(std::find(watched.begin(), watched.end(), "-q"));
  pid_t pid = spawn_quorlex(watched, dir);
  bool sieving = wait_for_file_text(dir + "/.qx_stdout", " p/sec", 120);
  kill(pid, sieving ? SIGTERM : SIGKILL);
  run_result r = wait_quorlex(pid, dir);
  ASSERT_TRUE(sieving) << describe(r);
  ASSERT_EQ(r.signal, SIGTERM) << "the unit ended before it was stopped\n" << describe(r);
  EXPECT_FALSE(file_exists(dir + "/boinc_finish_called")) << "a stopped unit is not finished";
  ASSERT_TRUE(file_exists(dir + "/result_checkpoint"));
  EXPECT_TRUE(file_exists(dir + "/result_factors"));

  r = run_quorlex(unit, dir);
  ASSERT_EQ(r.status, 0) << describe(r);
  EXPECT_EQ(read_file(dir + "/boinc_finish_called"), "0\n");
  EXPECT_EQ(read_file(dir + "/qxfactors.txt"), "<soft_link>result_factors</soft_link>\n");
  EXPECT_EQ(read_file(dir + "/checkpoint.txt"), "<soft_link>result_checkpoint</soft_link>\n");

  std::string whole = make_scratch_dir("boinc-rect-whole");
  links(whole);
  r = run_quorlex(unit, whole);
  ASSERT_EQ(r.status, 0) << describe(r);
  std::string once = read_file(whole + "/result_factors");
  EXPECT_NE(once, "");
  EXPECT_EQ(read_file(dir + "/result_factors"), once);
}

// The server reads a template from its first character and needs XML: a
// template starts with its root element, and no comment holds "--".
TEST(Boinc, TemplatesAreXmlThatStartsAtTheRoot) {
  struct {
    const char *file, *root;
  } cases[] = {{"quorlex_in.xml", "input_template"},
               {"quorlex_rect_in.xml", "input_template"},
               {"quorlex_out.xml", "output_template"}};
  for (const auto &c : cases) {
    std::string text = read_file(std::string(QX_SOURCE_DIR) + "/dist/boinc/" + c.file);
    std::string open = std::string("<") + c.root + ">", close = std::string("</") + c.root + ">";
    EXPECT_EQ(text.compare(0, open.size(), open), 0) << c.file << " starts with " << text.substr(0, 40);
    size_t end = text.find(close);
    ASSERT_NE(end, std::string::npos) << c.file;
    // after the root element, only comments and white space
    std::string tail = text.substr(end + close.size());
    for (size_t at; (at = tail.find("<!--")) != std::string::npos;) {
      size_t stop = tail.find("-->", at);
      tail.erase(at, stop == std::string::npos ? std::string::npos : stop + 3 - at);
    }
    EXPECT_EQ(tail.find_first_not_of(" \t\r\n"), std::string::npos) << c.file << ": " << tail;
    for (size_t at = text.find("<!--"); at != std::string::npos; at = text.find("<!--", at + 1)) {
      size_t stop = text.find("-->", at + 4);
      ASSERT_NE(stop, std::string::npos) << c.file << ": a comment is not closed";
      EXPECT_EQ(text.substr(at + 4, stop - at - 4).find("--"), std::string::npos)
          << c.file << ": a comment holds --: " << text.substr(at, stop - at);
    }
  }
}

// Under a client (its init data in the folder) a unit sieves on the
// processors the client gave it; -t still decides, and run by hand the
// program takes every processor.
TEST(Boinc, ThreadsComeFromTheClientsInitData) {
  SKIP_WITHOUT_BOINC();
  cpu_set_t set;
  ASSERT_EQ(sched_getaffinity(0, sizeof set, &set), 0);
  const int all = CPU_COUNT(&set);
  struct {
    const char *ncpus;  // null: no init data
    std::vector<std::string> options;
    int threads;
  } cases[] = {
      {nullptr, {}, all}, {"3", {}, 3}, {"0.5", {}, 1}, {"3", {"-t", "2"}, 2},
  };
  // All at once: each run ends in the API's finish, which takes a while.
  std::vector<std::pair<pid_t, std::string>> runs;
  for (const auto &c : cases) {
    std::string dir = make_scratch_dir("boinc-threads");
    if (c.ncpus != nullptr)
      write_file(dir + "/init_data.xml",
                 std::string("<app_init_data>\n<ncpus>") + c.ncpus + "</ncpus>\n</app_init_data>\n");
    std::vector<std::string> args = {"-v", "-n", "1", "-N", "2000", "-P", "1000000", "1396*5^n-1"};
    args.insert(args.begin(), c.options.begin(), c.options.end());
    runs.emplace_back(spawn_quorlex(args, dir), dir);
  }
  for (size_t i = 0; i < runs.size(); i++) {
    run_result r = wait_quorlex(runs[i].first, runs[i].second);
    const auto &c = cases[i];
    ASSERT_EQ(r.status, 0) << describe(r);
    std::string want = "Using " + std::to_string(c.threads) + " sieving thread";
    EXPECT_NE(r.out.find(want), std::string::npos) << (c.ncpus ? c.ncpus : "no init data") << ": " << describe(r);
  }
}

// A unit's -p above the master's bound is how every unit starts: no
// warning in the standard error that comes back with each result.
TEST(Boinc, UnitStartAboveTheMastersBoundIsNoWarning) {
  SKIP_WITHOUT_BOINC();
  std::string dir = make_scratch_dir("boinc-pmin");
  write_file(dir + "/master.out", "pmin=1000000\n1396*5^n-1\n161\n1000\n1999\n");
  run_result r = run_quorlex({"-C", "-f", "-m", "0", "-p", "2000000", "-P", "3000000", "master.out"}, dir);
  ASSERT_EQ(r.status, 0) << describe(r);
  EXPECT_EQ(r.err.find("WARNING"), std::string::npos) << describe(r);
  EXPECT_NE(r.out.find("The work unit sieves from p=2000000; the sieve in `master.out' is at p=1000000."),
            std::string::npos)
      << describe(r);
}
