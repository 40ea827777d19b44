// Message functions by verbosity, the log file, the allocation wrappers,
// and the priority and affinity calls.
#include <gtest/gtest.h>
#include <regex.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <thread>

#include "base/priority.h"
#include "base/text.h"
#include "testutil.h"
#include "base/util.h"

#ifdef __SANITIZE_ADDRESS__
// The allocation-failure tests need malloc to return null rather than the
// sanitizer aborting on an impossible size.
extern "C" const char *__asan_default_options() { return "allocator_may_return_null=1"; }
#endif

namespace {

// Runs the tests of one case in a scratch folder (each sets the verbosity
// and the log it prints with through a message_scope) and goes back
// afterwards.
class UtilTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(enter_scratch_dir("util", &dir, &saved_cwd)); }
  void TearDown() override { ASSERT_EQ(chdir(saved_cwd.c_str()), 0); }
  std::string saved_cwd, dir;
};

void print_all() {
  report("report %d", 1);
  report1("report1 %s|", "x");
  debug("debug %u", 2u);
  warning("warning %d", 3);
}

TEST_F(UtilTest, OutputDependsOnVerbose) {
  struct {
    int verbose;
    const char *out;
  } cases[] = {
      {0, ""},
      {1, "report 1\nreport1 x|"},
      {2, "report 1\nreport1 x|debug 2\n"},
  };
  for (const auto &c : cases) {
    const message_settings settings{c.verbose};
    message_scope scope(settings);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    print_all();
    fflush(stdout);
    std::string out = testing::internal::GetCapturedStdout();
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(out, c.out) << "verbose " << c.verbose;
    // Warnings are never suppressed.
    EXPECT_EQ(err, "WARNING: warning 3\n") << "verbose " << c.verbose;
  }
}

// error() prints nothing: it throws the message, which the program prints
// whatever the verbosity. The text is whole however long, and shared by the
// copies of the error, which outlive the one thrown.
TEST_F(UtilTest, ErrorThrowsItsMessageEvenWhenQuiet) {
  const message_settings quiet{0};
  message_scope scope(quiet);
  EXPECT_ERROR(error("bad %s %d.", "thing", 7), "^ERROR: bad thing 7\\.\n$");
  const std::string long_name(5000, 'x');
  run_error kept("none yet");
  try {
    error("Failed to open input file `%s'.", long_name.c_str());
  } catch (const run_error &e) {
    run_error copy(e);
    kept = copy;
  }
  EXPECT_EQ(std::string(kept.what()), "Failed to open input file `" + long_name + "'.");
  run_error other("other");
  other = kept;
  kept = run_error("replaced");
  EXPECT_EQ(std::string(kept.what()), "replaced");
  EXPECT_EQ(std::string(other.what()), "Failed to open input file `" + long_name + "'.");
}

// A log line is the C locale's "%c" time stamp, one space, the message;
// returns the message, or "<no stamp>".
std::string log_message(const std::string &line) {
  regex_t re;
  regcomp(&re, "^[A-Z][a-z]{2} [A-Z][a-z]{2} [ 0-9][0-9] [0-9]{2}:[0-9]{2}:[0-9]{2} [0-9]{4} ", REG_EXTENDED);
  regmatch_t m;
  int rc = regexec(&re, line.c_str(), 1, &m, 0);
  regfree(&re);
  if (rc != 0) return "<no stamp>";
  return line.substr((size_t)m.rm_eo);
}

TEST_F(UtilTest, LoggerAppendsDatedLinesAndEchoes) {
  write_file("quorlex.log", "old line\n");
  const message_settings normal{1}, quiet{0};
  testing::internal::CaptureStdout();
  {
    message_scope scope(normal);
    logger("first %u <= n", 5u);
  }
  {
    message_scope scope(quiet);
    logger("second %s", "quiet");
  }
  fflush(stdout);
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out, "first 5 <= n\n");  // the quiet line reaches the file only

  std::vector<std::string> lines = split_lines(read_file("quorlex.log"));
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], "old line");
  EXPECT_EQ(log_message(lines[1]), "first 5 <= n") << lines[1];
  EXPECT_EQ(log_message(lines[2]), "second quiet") << lines[2];
}

// A run's messages follow its own settings, set on the calling thread by
// a message_scope; the scope it replaced comes back at its end, and another
// thread is not touched by it.
TEST_F(UtilTest, MessagesFollowTheRunOnTheCallingThread) {
  const message_settings quiet{0, "quiet.log"}, loud{2, "loud.log"};
  testing::internal::CaptureStdout();
  {
    message_scope outer(loud);
    debug("loud %d", 1);
    {
      message_scope inner(quiet);
      report("hidden");
      logger("quiet line");
      std::thread other([] { report("other thread"); });
      other.join();
    }
    logger("loud line");
  }
  debug("hidden too");
  fflush(stdout);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "loud 1\nother thread\nloud line\n");
  EXPECT_EQ(log_message(read_file("quiet.log")), "quiet line\n");
  EXPECT_EQ(log_message(read_file("loud.log")), "loud line\n");
  EXPECT_FALSE(file_exists("quorlex.log"));
}

TEST_F(UtilTest, LoggerWarnsWhenTheLogCannotBeOpened) {
  std::string bad = dir + "/no/such/folder/quorlex.log";
  const message_settings settings{1, bad.c_str()};
  message_scope scope(settings);
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  logger("lost %d", 1);
  logger("lost %d", 2);
  fflush(stdout);
  std::string out = testing::internal::GetCapturedStdout();
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(out, "lost 1\nlost 2\n");
  std::string w = "WARNING: could not open log file `" + bad + "'\n";
  EXPECT_EQ(err, w + w);
}

TEST_F(UtilTest, AllocationWrappers) {
  void *a = xmalloc(0);  // not a failure, even where malloc(0) gives null
  ASSERT_NE(a, nullptr);
  a = xrealloc(a, 100000);
  ASSERT_NE(a, nullptr);
  static_cast<char *>(a)[99999] = 1;
  a = xrealloc(a, 0);
  ASSERT_NE(a, nullptr);
  free(a);
  void *b = xrealloc(nullptr, 16);  // a null block is allocated
  ASSERT_NE(b, nullptr);
  free(b);
  // Sizes beyond 32 bits are passed on whole, not cut short, and named.
  const char *refusal =
      "ERROR: The run needs 8796093022208\\.0 MiB of memory for one more block: more than the [0-9]+\\.[0-9] MiB "
      "it may use\\.\n$";
  EXPECT_ERROR(xmalloc(SIZE_MAX / 2), refusal);
  // A block that cannot grow is still the caller's.
  void *c = xmalloc(8);
  EXPECT_ERROR(xrealloc(c, SIZE_MAX / 2), refusal);
  free(c);
}

TEST(Priority, IdleLowersThreadAndProcess) {
  // In a child, since the priority cannot be raised again.
  EXPECT_EXIT(
      {
        set_idle_priority();
        errno = 0;
        int nice_value = getpriority(PRIO_PROCESS, 0);
        bool ok = sched_getscheduler(0) == SCHED_IDLE && nice_value == 19;
        if (!ok) fprintf(stderr, "policy %d nice %d\n", sched_getscheduler(0), nice_value);
        exit(ok ? 0 : 2);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST(Priority, AffinityOnlyForProcessorsUpTo31) {
  EXPECT_EXIT(
      {
        cpu_set_t before;
        CPU_ZERO(&before);
        sched_getaffinity(0, sizeof before, &before);
        // Numbers that must change nothing.
        for (int n : {-1, -2147483647 - 1, 32, 33, 1000, 2147483647}) {
          set_cpu_affinity(n);
          cpu_set_t now;
          CPU_ZERO(&now);
          sched_getaffinity(0, sizeof now, &now);
          if (!CPU_EQUAL(&before, &now)) {
            fprintf(stderr, "affinity changed by %d\n", n);
            exit(2);
          }
        }
        // The highest allowed processor up to 31 becomes the only one.
        int target = -1;
        for (int n = 0; n <= 31; n++)
          if (CPU_ISSET(n, &before)) target = n;
        if (target < 0) exit(0);  // none of 0..31 may be used here
        set_cpu_affinity(target);
        cpu_set_t now;
        CPU_ZERO(&now);
        sched_getaffinity(0, sizeof now, &now);
        if (CPU_COUNT(&now) != 1 || !CPU_ISSET(target, &now)) {
          fprintf(stderr, "affinity to %d not set\n", target);
          exit(3);
        }
        exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

// Every reader's white space is that of isspace in the C locale, for all
// 256 values of a char (the program never changes its locale).
TEST(Text, BlankIsCLocaleSpace) {
  for (int v = -128; v < 128; v++) {
    const char ch = (char)v;
    EXPECT_EQ(is_blank(ch), isspace((unsigned char)ch) != 0) << "char " << v;
  }
}

}  // namespace
