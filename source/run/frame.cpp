// The frame of every sieve run: the start line in the log, the status line
// with its share done and ETA, and the finish with its summary, last save
// and stop line.
#include "run/frame.h"

#include <cinttypes>
#include <string>
#include <cstring>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "run/run_context.h"
#include "engine/thread_pool.h"
#include "base/clock.h"
#include "base/bitmap.h"
#include "base/progress.h"
#include "base/util.h"
#include "io/checkpoint.h"
#include "io/output_files.h"
#include "io/writers.h"
#include "sieve/factors.h"
#include "sieve/sequences.h"
#include "sieve/subseq.h"

void end_run(run_context &, int status, int signal) { throw run_stopped{status, signal}; }

// --test-time: the mean test of the table's terms in ms, from the test of
// one at the exponent given (the sieve's n_max by default), scaled by the
// work d^2*log2(d) of each, d = n*log2(b) + log2(k), against that of the
// mean log2(k) at that exponent.
static double mean_test_ms(const run_context &run) {
  const sieve_table &t = run.table;
  const run_options &o = run.opts;
  auto work = [](double d) { return d > 1 ? d * d * std::log2(d) : 0.0; };
  const double log_b = std::log2((double)t.base);
  double sum = 0, sum_log_k = 0, count = 0;
  const uint32_t size = t.m_high - t.m_low + 1;
  for (uint32_t i = 0; i < t.subseq_count; i++) {
    const subseq_entry &e = t.SUBSEQ[i];
    if (e.term_count == 0 || e.bitmap == nullptr) continue;
    const double log_k = std::log2((double)t.SEQ[e.seq].k);
    for (uint32_t m = first_bit(e.bitmap); m < size; m = next_bit(e.bitmap, m + 1)) {
      double n = (double)t.subseq_Q * (m + t.m_low) + e.d;
      sum += work(n * log_b + log_k);
      sum_log_k += log_k;
      count++;
    }
  }
  if (count == 0) return 0;
  const double n_ref = o.test_time_n != 0 ? o.test_time_n : t.n_max;
  const double ref = work(n_ref * log_b + sum_log_k / count);
  return ref > 0 ? o.test_time_ms * (sum / count) / ref : 0;
}

void start_quorlex(run_context &run) {
  const sieve_table &t = run.table;
  if (run.opts.test_time_ms != 0 && !t.isGFN) run.events.test_ms = mean_test_ms(run);
  if (t.isGFN) {
    logger("%s started: x^%u+1, %u <= x <= %u, %" PRIu64 " <= p <= %" PRIu64, PROGRAM_NAME, t.base, t.n_min, t.n_max,
           run.opts.p_min, run.opts.p_max);
    return;
  }
  logger("%s started: %u <= n <= %u, %" PRIu64 " <= p <= %" PRIu64, PROGRAM_NAME, t.n_min, t.n_max, run.opts.p_min,
         run.opts.p_max);
}

// After the counts, when p_max was given: the share of the primes of
// p_min..p_max done (cut, not rounded, to 0.1%: 100.0% only at p_max) and,
// once the share has grown since the previous report, the local time at
// which p_max is reached at that rate. The default p_max is no target, so
// neither is printed without -P.
struct progress_text {
  char text[96] = "";
};

static progress_text progress_of(run_context &run, uint64_t p, uint64_t prev_p, uint32_t elapsed_ms) {
  progress_text out;
  char *progress = out.text;
  const size_t size = sizeof out.text;
  if (run.opts.p_max_given) {
    double done = fraction_done(run.opts.p_min, run.opts.p_max, p);
    int len = snprintf(progress, size, ", %.1f%% done", std::floor(done * 1000) / 10);
    double per_ms =
        elapsed_ms != 0 ? (done - fraction_done(run.opts.p_min, run.opts.p_max, prev_p)) / elapsed_ms : 0.0;
    double seconds_left = per_ms > 0.0 ? (1.0 - done) / per_ms / 1000 : -1.0;
    // beyond about 300 years the date says nothing useful
    if (seconds_left >= 0.0 && seconds_left < 1e10) {
      time_t eta = (time_t)(run.wall_clock() + (int64_t)(seconds_left + 0.5));
      struct tm local;
      char date[32];
      if (localtime_r(&eta, &local) != nullptr && strftime(date, sizeof date, "%Y-%m-%d %H:%M", &local) != 0)
        len += snprintf(progress + len, size - len, ", ETA %s", date);
      // In a terminal, the time left too: "(3d 4h left)", "(2h 05m left)",
      // "(7m left)", "(under a minute left)".
      if (run.opts.terminal && len < (int)size) {
        uint64_t minutes = (uint64_t)(seconds_left / 60 + 0.5);
        if (minutes >= 24 * 60)
          snprintf(progress + len, size - len, " (%" PRIu64 "d %" PRIu64 "h left)", minutes / 1440,
                   minutes % 1440 / 60);
        else if (minutes >= 60)
          snprintf(progress + len, size - len, " (%" PRIu64 "h %02" PRIu64 "m left)", minutes / 60,
                   minutes % 60);
        else if (minutes >= 1)
          snprintf(progress + len, size - len, " (%" PRIu64 "m left)", minutes);
        else
          snprintf(progress + len, size - len, " (under a minute left)");
      }
    }
  }
  return out;
}

void print_status(run_context &run, uint64_t p, uint32_t rate, uint32_t time_per_term, uint64_t prev_p,
                  uint32_t elapsed_ms) {
  const sieve_table &t = run.table;
  const progress_text progress = progress_of(run, p, prev_p, elapsed_ms);
  report1("p=%" PRIu64 ", %u p/sec", p, rate);
  if (time_per_term != 0) report1(", %s sec/n", millisec_str(time_per_term).text);
  if (run.events.test_ms > 0)
    report1(", test %s sec", millisec_str(run.events.test_ms < 4294967295.0 ? (uint32_t)(run.events.test_ms + 0.5)
                                                                          : UINT32_MAX).text);
  report(", %u term%s eliminated, %u remain%s%s", t.factor_count, plural(t.factor_count),
         t.remaining_terms, t.remaining_terms == 1 ? "s" : "", progress.text);
}

void print_factors_status(run_context &run, uint64_t p, uint32_t rate, uint32_t time_per_factor, uint64_t factors,
                          uint64_t prev_p, uint32_t elapsed_ms) {
  const progress_text progress = progress_of(run, p, prev_p, elapsed_ms);
  report1("p=%" PRIu64 ", %u p/sec", p, rate);
  if (time_per_factor != 0) report1(", %s sec/n", millisec_str(time_per_factor).text);
  report(", %" PRIu64 " factor%s found%s", factors, plural(factors), progress.text);
}

void write_status_record(run_context &run, uint64_t p, const char *reason) {
  const run_options &o = run.opts;
  if (o.status_file == nullptr) return;
  run_events &e = run.events;
  const sieve_table &t = run.table;
  uint32_t now = run.clock.millisecs();
  uint32_t elapsed = now - e.last_report_time;
  std::string record = "{\"p\":" + std::to_string(p) + ",\"p_min\":" + std::to_string(o.p_min) +
                       ",\"p_max\":" + std::to_string(o.p_max) + ",\"rate\":";
  record += elapsed != 0 && p >= e.prev_prime ? std::to_string((p - e.prev_prime) * 1000 / elapsed) : "null";
  record += ",\"remaining\":" + std::to_string(t.remaining_terms) + ",\"eliminated\":" + std::to_string(t.factor_count);
  char number[32];
  std::string percent = "null", eta = "null", per_term = "null";
  if (o.p_max_given) {
    double done = fraction_done(o.p_min, o.p_max, p);
    snprintf(number, sizeof number, "%.1f", std::floor(done * 1000) / 10);
    percent = number;
    double before = fraction_done(o.p_min, o.p_max, e.prev_prime);
    if (elapsed != 0 && done > before) {
      double seconds_left = (1.0 - done) / (done - before) * elapsed / 1000;
      if (seconds_left < 1e10) eta = std::to_string((uint64_t)(seconds_left + 0.5));
    }
  }
  if (uint32_t ms = e.time_per_term(now); ms != 0) {
    snprintf(number, sizeof number, "%.3f", ms / 1000.0);
    per_term = number;
  }
  record += ",\"percent\":" + percent + ",\"eta_seconds\":" + eta + ",\"seconds_per_term\":" + per_term +
            ",\"threads\":" + std::to_string(o.thread_count);
  if (reason != nullptr) {
    record += ",\"done\":true,\"reason\":\"";
    for (const char *c = reason; *c != '\0'; c++) {
      if (*c == '"' || *c == '\\') record += '\\';
      record += *c;
    }
    record += '"';
  }
  record += "}\n";
  FILE *f = fopen(o.status_file, "a");
  bool ok = f != nullptr && fwrite(record.data(), 1, record.size(), f) == record.size();
  if (f != nullptr && fclose(f) != 0) ok = false;
  if (!ok && !e.status_file_failed) {
    e.status_file_failed = true;
    warning("Could not write to status file `%s': %s.", o.status_file, strerror(errno));
  }
}

void finish_quorlex(run_context &run, const char *reason, uint64_t p) {
  sieve_table &t = run.table;
  if (t.threads != nullptr) t.threads->stop();
  // A factor that could not be written to the factors file was never
  // recorded: the save claims no bound beyond the first one lost.
  bool factors_ok = t.factors.flush_factors_file();
  if (!factors_ok) {
    reason = "the factors file could not be written";
    if (t.factors.factors_lost_from() < p) p = t.factors.factors_lost_from();
    restore_unwritten_terms(t);  // the save keeps them: the next run finds their factors
  }
  report("Sieving %" PRIu64 " <= p <= %" PRIu64 " eliminated %u term%s, %u remain%s.", run.opts.p_min, p,
         t.factor_count, plural(t.factor_count), t.remaining_terms, t.remaining_terms == 1 ? "s" : "");

  // The factors file was flushed just now: what the save says of it is
  // known already.
  bool saved = p < run.opts.p_max ? write_save_file(t, *t.output, p, true).written : write_output_files(t, t.output->out, p);

  end_with_stop_line(run, reason, p, saved, factors_ok);
}

void end_with_stop_line(run_context &run, const char *reason, uint64_t p, bool saved, bool factors_ok) {
  sieve_table &t = run.table;
  if (saved)
    logger("%s stopped: at p=%" PRIu64 " because %s.", PROGRAM_NAME, p, reason);
  else
    logger("%s stopped: at p=%" PRIu64 " because %s, but the final save failed.", PROGRAM_NAME, p, reason);
  t.factors.close_factors_file();
  // A caller that ends the process by a signal skips the flush of exit():
  // the summary and the stop line must not be lost in the stdout buffer.
  fflush(stdout);
  t.output->locks.release();
  write_status_record(run, p, reason);
  if (run.hooks.finished != nullptr) run.hooks.finished(run.hooks.owner, reason, p, saved);
  if (!factors_ok)
    error("Could not write to factors file `%s': %s", run.opts.factors_file_name, t.factors.factors_file_error());
  // The work since the last good save is lost: that is no success, however
  // the run came to stop.
  if (!saved) end_run(run, 1);
}

void finish_before_sieving(run_context &run, const char *reason, uint64_t p) {
  logger("%s stopped: at p=%" PRIu64 " because %s.", PROGRAM_NAME, p, reason);
  fflush(stdout);
  release_output_files();
  write_status_record(run, p, reason);
  if (run.hooks.finished != nullptr) run.hooks.finished(run.hooks.owner, reason, p, true);
}

int finish_on_error(const run_error &e) {
  fprintf(stderr, "ERROR: %s\n", e.what());
  release_output_files();
  return 1;
}
