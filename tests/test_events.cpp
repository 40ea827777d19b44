// The clock and its text form, the signal handler, the report and save
// timers, the status report (rate, time per term, a report in the same
// millisecond, the percent done and ETA), the stop rate, and the finish on a
// signal.
#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <string>

#include <memory>

#include "base/clock.h"
#include "app/run.h"
#include "run/frame.h"
#include "run/events.h"
#include "run/run_context.h"
#include "base/util.h"
#include "sieve/factors.h"
#include "sieve/sequences.h"
#include "testutil.h"

namespace {

// What the program does with a run that stops before the driver returns
// (run_stopped): a signal that stopped it raised again, or the process
// ended with its status.
template <class F>
void as_the_program(F f) {
  try {
    f();
  } catch (const run_stopped &stop) {
    exit(stopped_status(stop));
  }
}

}  // namespace

namespace {

const uint64_t CLOCK_BASE = 7000000;  // raw reading at time zero of each test
uint64_t fake_now = CLOCK_BASE;
uint64_t fake_clock() { return fake_now; }
void at(uint32_t ms) { fake_now = CLOCK_BASE + ms; }

TEST(MillisecStr, DecimalsShrinkAsTheValueGrows) {
  struct Case { uint32_t ms; const char *text; } cases[] = {
      {0, "0.000"},        {1, "0.001"},        {1234, "1.234"},      {9999, "9.999"},
      {10000, "10.00"},    {56789, "56.79"},    {99999, "100.00"},    {100000, "100.0"},
      {123456, "123.5"},   {999999, "1000.0"},  {1000000, "1000"},    {1234567, "1235"},
      {4294967295u, "4294967"},
  };
  for (const Case &c : cases) EXPECT_STREQ(millisec_str(c.ms).text, c.text) << c.ms;
}

TEST(Clock, CountsFromTheFirstReadingAcrossA32BitWrap) {
  elapsed_clock clock(fake_clock);
  fake_now = 0xFFFFF000u;  // the 32-bit reading wraps 4096 ms later
  EXPECT_EQ(clock.millisecs(), 0u);
  fake_now += 4095;
  EXPECT_EQ(clock.millisecs(), 4095u);
  EXPECT_EQ(clock.secs(), 4u);
  fake_now += 10;  // past the wrap of the raw value
  EXPECT_EQ(clock.millisecs(), 4105u);
  fake_now += 3600000;
  EXPECT_EQ(clock.secs(), 3604u);
  EXPECT_EQ(clock.millisecs(), 3604105u);
  clock.restart(fake_clock);  // the next reading is time zero again
  EXPECT_EQ(clock.millisecs(), 0u);
}

TEST(Clock, RealClockIsElapsedTime) {
  run_context run;  // a run's clock starts with the run
  uint32_t t0 = run.clock.millisecs();
  usleep(30000);  // sleeping uses no processor time, but elapsed time passes
  EXPECT_GE(run.clock.millisecs() - t0, 25u);
}

// The run of each test case, fresh for each (and its messages this thread's).
std::unique_ptr<run_context> current;
std::unique_ptr<message_scope> current_messages_scope;
run_context &run() { return *current; }

// A fresh run on the fake clock, at time zero, quiet, without saves.
void fresh_run() {
  current_messages_scope.reset();
  current = std::make_unique<run_context>();
  current->clock.restart(fake_clock);
  at(0);
  current->clock.millisecs();  // time zero
  current->messages.verbose = 0;
  current->opts.save_period = 0;
  current_messages_scope = std::make_unique<message_scope>(current->messages);
}

class Events : public ::testing::Test {
 protected:
  void SetUp() override { fresh_run(); }
  void TearDown() override {
    current_messages_scope.reset();
    current.reset();
  }
  static void clear_flags() {
    for (int i = 0; i < EVENT_KINDS; i++) run().events.take(i);
    run().events.begin_pass();
  }
  // Flags raised by one check_progress at time ms, as "R" and "S".
  static std::string poll_at(uint32_t ms) {
    at(ms);
    clear_flags();
    check_progress(run());
    std::string s;
    if (run().events.raised(REPORT_DUE)) s += "R";
    if (run().events.raised(SAVE_DUE)) s += "S";
    EXPECT_EQ(run().events.pending(), !s.empty()) << "at " << ms;
    return s;
  }
  // Starts the measurement at prime p and time ms through the start-of-run event.
  static void start_at(uint64_t p, uint32_t ms) {
    at(ms);
    ASSERT_TRUE(run().events.raised(INIT_EVENTS));
    test_run_output(run().table, run().opts);
    process_events(run(), p);
    ASSERT_FALSE(run().events.raised(INIT_EVENTS));
  }
  // The standard output of one due status report at prime p and time ms.
  static std::string report_at(uint64_t p, uint32_t ms) {
    at(ms);
    notify_event(run(), REPORT_DUE);
    testing::internal::CaptureStdout();
    test_run_output(run().table, run().opts);
    process_events(run(), p);
    return testing::internal::GetCapturedStdout();
  }
  static void factors_at(uint32_t ms, int count) {
    at(ms);
    for (int i = 0; i < count; i++) record_factor_time(run());
  }
};

TEST_F(Events, HandlerSetsOnlyItsFlag) {
  struct Case { int sig; int kind; } cases[] = {{SIGINT, RECEIVED_SIGINT}, {SIGTERM, RECEIVED_SIGTERM}, {SIGUSR1, -1}};
  for (const Case &c : cases) {
    clear_flags();
    handle_signal(c.sig);
    for (int i = 0; i < EVENT_KINDS; i++) EXPECT_EQ(run().events.raised(i), i == c.kind) << "signal " << c.sig << " kind " << i;
    EXPECT_EQ(run().events.pending(), c.kind >= 0) << "signal " << c.sig;
  }
}

// Two runs of one process keep their own events: a flag raised in one is
// not the other's, while a signal is the process's and reaches each run
// made before it (once each); a run made after it has not seen it.
TEST_F(Events, TwoRunsKeepTheirOwnEventsAndEachSeesASignal) {
  run_context a, b;
  ASSERT_TRUE(a.events.take(INIT_EVENTS));
  a.events.begin_pass();
  ASSERT_TRUE(b.events.take(INIT_EVENTS));
  b.events.begin_pass();
  a.events.notify(STOP_REQUESTED);
  EXPECT_TRUE(a.events.pending());
  EXPECT_FALSE(b.events.pending());
  EXPECT_FALSE(b.events.raised(STOP_REQUESTED));
  EXPECT_TRUE(a.events.take(STOP_REQUESTED));
  a.events.begin_pass();
  handle_signal(SIGTERM);
  run_context later;
  EXPECT_FALSE(later.events.raised(RECEIVED_SIGTERM));
  for (run_context *r : {&a, &b}) {
    EXPECT_TRUE(r->events.pending());
    EXPECT_TRUE(r->events.take(RECEIVED_SIGTERM));
    EXPECT_FALSE(r->events.take(RECEIVED_SIGTERM));  // once
    EXPECT_FALSE(r->events.raised(RECEIVED_SIGINT));
    r->events.begin_pass();
    EXPECT_FALSE(r->events.pending());
  }
  clear_flags();
}

TEST_F(Events, StartOfRunInstallsTheHandler) {
  start_at(100, 0);
  clear_flags();
  raise(SIGINT);  // caught: only the flags change, the process goes on
  EXPECT_TRUE(run().events.raised(RECEIVED_SIGINT));
  EXPECT_TRUE(run().events.pending());
  raise(SIGINT);  // still installed for a second one
  EXPECT_TRUE(run().events.raised(RECEIVED_SIGINT));
  clear_flags();
}

TEST_F(Events, NotifyEventSetsTheFlagAndTheWord) {
  clear_flags();
  notify_event(run(), SUBSEQ_ELIMINATED);
  EXPECT_TRUE(run().events.raised(SUBSEQ_ELIMINATED));
  EXPECT_TRUE(run().events.pending());
  clear_flags();
  notify_event(run(), EVENT_KINDS);  // no such kind: ignored
  EXPECT_FALSE(run().events.pending());
}

TEST_F(Events, TimersKeepTheirPhase) {
  run().messages.verbose = 1;
  run().opts.save_period = 100;
  start_at(3, 500);  // report due at 60 s, save at 100 s (whole seconds of the clock)
  EXPECT_EQ(poll_at(59999), "");
  EXPECT_EQ(poll_at(60000), "R");
  EXPECT_EQ(poll_at(60500), "");
  EXPECT_EQ(poll_at(100000), "S");
  EXPECT_EQ(poll_at(119999), "");
  EXPECT_EQ(poll_at(121700), "R");  // late, but the next one is still due at 180 s
  EXPECT_EQ(poll_at(179999), "");
  EXPECT_EQ(poll_at(180000), "R");
  // After a long stall every missed time comes due in turn, one per poll.
  EXPECT_EQ(poll_at(370000), "RS");
  EXPECT_EQ(poll_at(370000), "RS");
  EXPECT_EQ(poll_at(370000), "R");
  EXPECT_EQ(poll_at(370000), "");
  clear_flags();
}

TEST_F(Events, WhichTimersRun) {
  struct Case { int verbose; uint32_t stop_rate, save_period; const char *fired; } cases[] = {
      {1, 0, 0, "R"},      // no periodic save with -s 0
      {0, 0, 60, "S"},     // quiet without a stop rate: never a report
      {0, 5000, 0, "R"},   // quiet with a stop rate: reports for the test only
      {0, 0, 0, ""},
  };
  for (const Case &c : cases) {
    fresh_run();
    run().messages.verbose = c.verbose;
    run().opts.factor_stop_rate = c.stop_rate;
    run().opts.save_period = c.save_period;
    start_at(3, 0);
    EXPECT_EQ(poll_at(1000000), c.fired) << "verbose " << c.verbose << " stop rate " << c.stop_rate << " save "
                                         << c.save_period;
  }
  clear_flags();
}

TEST_F(Events, AHugePeriodDoesNotWrapToNow) {
  run().opts.save_period = 71582788u * 60;  // the largest -s
  run().opts.report_period = 4294967295u;
  run().messages.verbose = 1;
  at(5000000);
  start_at(3, 5000000);
  EXPECT_EQ(poll_at(4000000000u), "");
  clear_flags();
}

// The status line is "p=%llu, %u p/sec[, %s sec/n], ..."; this returns the
// part before the counts.
std::string head(const std::string &line) {
  size_t cut = line.find(" term");
  if (cut == std::string::npos) return line;
  size_t comma = line.rfind(',', cut);
  return line.substr(0, comma);
}

TEST_F(Events, StatusReportRateAndTimePerTerm) {
  run().messages.verbose = 1;
  start_at(1000, 0);
  EXPECT_EQ(head(report_at(1000 + 3000, 30000)), "p=4000, 100 p/sec");  // no factor yet: no sec/n
  factors_at(35000, 5);
  EXPECT_EQ(head(report_at(8000, 40000)), "p=8000, 400 p/sec, 8.000 sec/n");  // 40000 ms / 5
  // 27 more fill the ring; from then on it measures from the 32nd most recent.
  factors_at(41000, 26);
  factors_at(41500, 1);
  EXPECT_EQ(head(report_at(9000, 42000)), "p=9000, 500 p/sec, 0.218 sec/n");  // (42000 - 35000) / 32
  factors_at(50000, 1);  // overwrites the first slot; the oldest is the second (35000)
  EXPECT_EQ(head(report_at(9000, 51000)), "p=9000, 0 p/sec, 0.500 sec/n");  // (51000 - 35000) / 32
  factors_at(60000, 31);
  EXPECT_EQ(head(report_at(9100, 61000)), "p=9100, 10 p/sec, 0.343 sec/n");  // (61000 - 50000) / 32
}

int64_t fixed_wall_clock() { return 1800000000; }  // 2027-01-15 08:00:00 UTC

// The report hands the status line the advance since the previous report:
// for 1e6 <= p <= 1e9, 1e7 to 1e8 in 60 s leaves 530.7 s to p_max (by the
// published li(1e6), li(1e7), li(1e8), li(1e9)); no advance, no ETA.
TEST_F(Events, StatusReportEtaFromTheAdvanceSinceThePreviousReport) {
  const char *old_tz = getenv("TZ");
  std::string saved_tz = old_tz ? old_tz : "";
  setenv("TZ", "UTC", 1);
  tzset();
  run().wall_clock = fixed_wall_clock;
  run().messages.verbose = 1;
  run().opts.p_min = 1000000;
  run().opts.p_max = 1000000000;
  run().opts.p_max_given = 1;
  start_at(10000000, 0);
  EXPECT_EQ(report_at(100000000, 60000),
            "p=100000000, 1500000 p/sec, 0 terms eliminated, 0 remain, 11.1% done, ETA 2027-01-15 08:08\n");
  EXPECT_EQ(report_at(100000000, 120000), "p=100000000, 0 p/sec, 0 terms eliminated, 0 remain, 11.1% done\n");
  run().opts.p_max_given = 0;  // no -P
  EXPECT_EQ(report_at(200000000, 180000), "p=200000000, 1666666 p/sec, 0 terms eliminated, 0 remain\n");
  if (old_tz)
    setenv("TZ", saved_tz.c_str(), 1);
  else
    unsetenv("TZ");
  tzset();
}

TEST_F(Events, AFactorAtTimeZeroStillCountsInTheRing) {
  run().messages.verbose = 1;
  start_at(1000, 0);
  factors_at(0, 1);
  factors_at(1000, 31);
  EXPECT_EQ(head(report_at(2000, 2000)), "p=2000, 500 p/sec, 0.062 sec/n");  // (2000 - 0) / 32
}

TEST_F(Events, AReportInTheSameMillisecondIsSkipped) {
  run().messages.verbose = 1;
  start_at(1000, 2000);
  EXPECT_EQ(report_at(5000, 2000), "");
  EXPECT_FALSE(run().events.raised(REPORT_DUE));
  // The skipped report changed nothing: the next one measures from the start.
  EXPECT_EQ(head(report_at(6000, 3000)), "p=6000, 5000 p/sec");
  EXPECT_EQ(report_at(7000, 3000), "");
  EXPECT_EQ(head(report_at(7000, 5000)), "p=7000, 500 p/sec");
}

// Stop-rate scenario: each letter is one report, 1000 s after the previous
// one. With one factor recorded at the start the time per term stays far
// over 10 s ('o'); 'u' first records 32 factors at the time of its report,
// which brings it to 0. '3' sets factor_count from 2 to 3.
uint32_t scenario_now = 0;
void stop_rate_scenario(const char *steps) {
  for (const char *s = steps; *s; s++) {
    if (*s == '3') {
      run().table.factor_count = 3;
      continue;
    }
    scenario_now += 1000000;
    at(scenario_now);
    if (*s == 'u')
      for (int i = 0; i < 32; i++) record_factor_time(run());
    notify_event(run(), REPORT_DUE);
    test_run_output(run().table, run().opts);
    process_events(run(), 100000 + scenario_now / 1000);
  }
}

class StopRate : public Events {
 protected:
  void SetUp() override {
    Events::SetUp();
    run().opts.factor_stop_rate = 10000;
    run().table.factor_count = 2;
    scenario_now = 0;
    start_at(100000, 0);
    factors_at(0, 1);
  }
  // Runs the scenario in a child process: all steps but the last must leave
  // the run going, the last one must end it with status 0 (or, when
  // survive is set, leave it going as well).
  static void expect_scenario(const std::string &steps, bool survive,
                              const std::string &reason = "--stop-rate was exceeded") {
    std::string dir = make_scratch_dir("stoprate");
    std::string before = steps.substr(0, steps.size() - 1), last = steps.substr(steps.size() - 1);
    EXPECT_EXIT(
        {
          if (chdir(dir.c_str()) != 0) abort();
          run().opts.checkpoint = true;
          run().opts.factors = true;
          run().opts.p_max = 100000000;
          as_the_program([&] {
            stop_rate_scenario(before.c_str());
            fprintf(stderr, "alive\n");
            stop_rate_scenario(last.c_str());
            fprintf(stderr, "survived\n");
          });
          exit(7);
        },
        ::testing::ExitedWithCode(survive ? 7 : 0), survive ? "survived" : "alive")
        << steps;
    if (!survive) {
      EXPECT_NE(read_file(dir + "/quorlex.log").find("because " + reason + "."), std::string::npos) << steps;
    }
  }
};

TEST_F(StopRate, ThirdConsecutiveReportOverTheLimitEndsTheRun) {
  struct Case { const char *steps; bool survive; } cases[] = {
      {"3ooo", false},
      {"3oo", true},
      {"oooooooo", true},      // factor_count 2: the count stays unchanged
      {"oooo3oo", true},
      {"oooo3ooo", false},
      {"3oouoo", true},        // a report under the limit restarts the count
      {"3oouooo", false},
      {"3ouuuoouoo", true},
  };
  for (const Case &c : cases) expect_scenario(c.steps, c.survive);
}

// --test-time stops as --stop-rate does, where removing a term takes longer
// than the mean test of the sieve's terms (here 10 s, as the limit above).
class TestTime : public StopRate {
 protected:
  void SetUp() override {
    StopRate::SetUp();
    run().opts.factor_stop_rate = 0;
    run().events.test_ms = 10000;
  }
};

TEST_F(TestTime, ThirdConsecutiveReportOverTheTestEndsTheRun) {
  struct Case { const char *steps; bool survive; } cases[] = {
      {"3ooo", false}, {"3oo", true}, {"oooooooo", true}, {"3oouoo", true}, {"3oouooo", false},
  };
  for (const Case &c : cases) expect_scenario(c.steps, c.survive, "removing a term took longer than testing it");
}

TEST_F(Events, SigintFinishesAtTheNextPrimeAndEndsByTheSignal) {
  std::string dir = make_scratch_dir("sigint");
  EXPECT_EXIT(
      {
        if (chdir(dir.c_str()) != 0) abort();
        run().opts.checkpoint = true;
        run().opts.factors = true;
        run().opts.p_min = 3;
        run().opts.p_max = 997;
        start_at(3, 0);
        raise(SIGINT);
        test_run_output(run().table, run().opts);
        as_the_program([] { process_events(run(), 509); });
        exit(3);
      },
      ::testing::KilledBySignal(SIGINT), "");
  EXPECT_EQ(read_file(dir + "/checkpoint.txt").rfind("pmin=509\nsieve=", 0), 0u);
  EXPECT_NE(read_file(dir + "/quorlex.log").find("stopped: at p=509 because SIGINT was received."), std::string::npos);
}

// A due save that could not write a factor to the factors file bounds the
// checkpoint by the first factor lost and raises the event that stops the
// run at the next pass.
TEST_F(Events, ASaveThatLostAFactorStopsTheRun) {
  if (!file_exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  std::string dir, previous;
  ASSERT_TRUE(enter_scratch_dir("save-lost", &dir, &previous));
  start_at(100, 0);
  run().opts.checkpoint = run().opts.factors = true;
  run().opts.factors_file_name = "/dev/full";
  sieve_table &t = run().table;
  t.factors.enabled = true;
  t.factors.name = "/dev/full";
  t.base = 2;
  bool ok = true;
  // Enough lines to pass the buffer, so a write reaches the device.
  for (uint64_t p = 100003; p < 102003 && ok; p++) ok = t.factors.save_factor(t, 3, 1, 5, p);
  ASSERT_FALSE(ok);
  clear_flags();
  notify_event(run(), SAVE_DUE);
  test_run_output(t, run().opts);
  process_events(run(), 200000);
  EXPECT_TRUE(run().events.raised(FACTORS_FILE_FAILED));
  EXPECT_TRUE(run().events.pending());
  EXPECT_EQ(read_file(dir + "/checkpoint.txt").rfind("pmin=100003\nsieve=", 0), 0u);
  clear_flags();
  t.factors.close_factors_file();
  EXPECT_EQ(chdir(previous.c_str()), 0);
}

}  // namespace

// A signal caught during the set-up ends the run before the sieve: by that
// signal, with its stop line in the log; none pending, the run goes on.
TEST_F(Events, SignalDuringSetUpEndsTheRunWithItsStopLine) {
  std::string dir = make_scratch_dir("events-set-up");
  std::string log = dir + "/quorlex.log";
  run().messages.log_file_name = log.c_str();
  clear_flags();
  stop_if_signalled(run(), 1000);  // nothing pending
  EXPECT_FALSE(file_exists(log));
  for (int sig : {SIGINT, SIGTERM}) {
    handle_signal(sig);
    EXPECT_EXIT(as_the_program([] { stop_if_signalled(run(), 1000); }), ::testing::KilledBySignal(sig), "");
    std::vector<std::string> lines = split_lines(read_file(log));
    ASSERT_FALSE(lines.empty());
    std::string tail = std::string(" quorlex stopped: at p=1000 because ") + (sig == SIGINT ? "SIGINT" : "SIGTERM") +
                       " was received.";
    EXPECT_EQ(lines.back().substr(lines.back().size() - std::min(tail.size(), lines.back().size())), tail);
    clear_flags();
  }
}

// --status-file: a JSON record a line at each report (rate, percent and ETA
// as the status line has them, null while not known) and a last one with
// the stop reason; a file that cannot be written is warned of once.
TEST_F(Events, StatusFileHasARecordAtEachReportAndAtTheEnd) {
  std::string dir = make_scratch_dir("status-file");
  std::string path = dir + "/status.json";
  run_options &o = run().opts;
  o.status_file = path.c_str();
  o.p_min = 1000000;
  o.p_max = 1000000000;
  o.p_max_given = true;
  o.thread_count = 3;
  run().table.remaining_terms = 452;
  run().table.factor_count = 17;
  start_at(1000000, 0);
  report_at(100000000, 60000);
  factors_at(61000, 4);
  report_at(200000000, 120000);
  write_status_record(run(), 250000000, "SIGINT was \"received\"");
  std::vector<std::string> lines = split_lines(read_file(path));
  ASSERT_EQ(lines.size(), 3u) << read_file(path);
  EXPECT_EQ(lines[0],
            "{\"p\":100000000,\"p_min\":1000000,\"p_max\":1000000000,\"rate\":1650000,\"remaining\":452,"
            "\"eliminated\":17,\"percent\":11.1,\"eta_seconds\":476,\"seconds_per_term\":null,\"threads\":3}");
  EXPECT_NE(lines[1].find("\"rate\":1666666,"), std::string::npos) << lines[1];
  EXPECT_NE(lines[1].find("\"eta_seconds\":"), std::string::npos) << lines[1];
  EXPECT_EQ(lines[1].find("\"eta_seconds\":null"), std::string::npos) << lines[1];
  EXPECT_NE(lines[1].find("\"seconds_per_term\":30.000"), std::string::npos) << lines[1];
  EXPECT_NE(lines[2].find(",\"done\":true,\"reason\":\"SIGINT was \\\"received\\\"\"}"), std::string::npos) << lines[2];
  o.status_file = "/nonexistent-folder/status.json";
  testing::internal::CaptureStderr();
  write_status_record(run(), 300000000, nullptr);
  write_status_record(run(), 300000001, nullptr);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err, "WARNING: Could not write to status file `/nonexistent-folder/status.json': No such file or directory.\n");
}
