// Event flags and their processing between two primes: signal handling,
// the report and save timers, the status report with its rate and time per
// term, the stop rate, and the dispatch of pending events.
//
// The prime loop tests only the run's pending(). Anything that needs
// attention raises its flag (a signal its count); process_events clears
// what pending() says before it looks at the flags, so an event raised
// meanwhile (also by the signal handler) is handled in this pass or at the
// next poll.
#include "run/events.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "run/frame.h"
#include "run/run_context.h"
#include "base/progress.h"
#include "base/util.h"
#include "io/checkpoint.h"
#include "sieve/subseq.h"

signal_counts received_signals = {0, 0, 0};

// The stop line's reason after the library's stop().
static const char STOP_REASON[] = "a stop was requested";

static const uint32_t NEVER = 4294967295u;
static const uint32_t FACTOR_RING = run_events::FACTOR_RING;

// A due time `period` seconds after `from`, held at NEVER instead of
// wrapping round to a time in the past (periods go up to 2^32-16 s).
static uint32_t due_after(uint32_t from, uint32_t period) {
  uint64_t due = (uint64_t)from + period;
  return due < NEVER ? (uint32_t)due : NEVER;
}

void notify_event(run_context &run, uint32_t kind) { run.events.notify(kind); }

void handle_signal(int sig) {
  // Only flags are written here: nothing else is safe in a signal handler.
  if (sig == SIGINT) {
    received_signals.intr = received_signals.intr + 1;
    received_signals.any = received_signals.any + 1;
  } else if (sig == SIGTERM) {
    received_signals.term = received_signals.term + 1;
    received_signals.any = received_signals.any + 1;
  }
}

void record_factor_time(run_context &run) {
  run_events &e = run.events;
  e.factor_times[e.oldest_rec] = run.clock.millisecs();
  e.oldest_rec = (e.oldest_rec + 1) % FACTOR_RING;
  if (e.factor_records < FACTOR_RING) e.factor_records++;
}

void init_progress_report(run_context &run, uint64_t p) {
  run_events &e = run.events;
  const run_options &o = run.opts;
  e.prev_prime = p;
  e.last_report_time = run.clock.millisecs();
  e.stop_rate_exceeded = 0;
  e.test_time_exceeded = 0;
  uint32_t now = run.clock.secs();
  e.next_save_due = o.save_period != 0 ? due_after(now, o.save_period) : NEVER;
  bool reports = o.factor_stop_rate != 0 || run.messages.verbose != 0 || run.hooks.progress != nullptr ||
                 o.status_file != nullptr || o.test_time_ms != 0;
  e.next_report_due = reports ? due_after(now, o.report_period) : NEVER;
}

void check_progress(run_context &run) {
  run_events &e = run.events;
  const run_options &o = run.opts;
  uint32_t now = run.clock.secs();
  // Due times advance from the previous due time, so the schedule keeps its phase.
  if (now >= e.next_save_due) {
    e.notify(SAVE_DUE);
    e.next_save_due = due_after(e.next_save_due, o.save_period);
  }
  if (now >= e.next_report_due) {
    e.notify(REPORT_DUE);
    e.next_report_due = due_after(e.next_report_due, o.report_period);
  }
  if (run.hooks.client_due != nullptr && run.hooks.client_due(now)) e.wake();
}


uint32_t recent_time_per_factor(run_context &run) { return run.events.time_per_term(run.clock.millisecs()); }

static void report_status(run_context &run, uint64_t p) {
  run_events &e = run.events;
  sieve_table &t = run.table;
  uint32_t now = run.clock.millisecs();
  if (now == e.last_report_time) return;  // no time has passed: nothing to divide by
  uint32_t per_term = e.time_per_term(now);
  uint32_t rate = (uint32_t)((p - e.prev_prime) * 1000 / (uint32_t)(now - e.last_report_time));
  print_status(run, p, rate, per_term, e.prev_prime, now - e.last_report_time);
  write_status_record(run, p, nullptr);
  if (run.hooks.progress != nullptr) run.hooks.progress(run.hooks.owner, p);
  const uint32_t stop_rate = run.opts.factor_stop_rate;
  if (stop_rate != 0 && t.factor_count > 2) {
    if (per_term > stop_rate) {
      if (++e.stop_rate_exceeded > 2) {
        finish_quorlex(run, "--stop-rate was exceeded", p);
        end_run(run, 0);
      }
    } else {
      e.stop_rate_exceeded = 0;
    }
  }
  // --test-time: a term removed costs more than testing it would.
  if (e.test_ms > 0 && t.factor_count > 2) {
    if (per_term > e.test_ms) {
      if (++e.test_time_exceeded > 2) {
        finish_quorlex(run, "removing a term took longer than testing it", p);
        end_run(run, 0);
      }
    } else {
      e.test_time_exceeded = 0;
    }
  }
  e.prev_prime = p;
  e.last_report_time = now;
}

// Finish the run, then end the process by the same signal with its
// default action, as if it had never been caught (a library run hands the
// end to its caller, which raises the signal again). A run that sieves
// finishes its table; one stopped before it sieves has nothing to save.
[[noreturn]] static void end_by_signal(run_context &run, int sig, const char *reason, uint64_t p, bool sieving) {
  if (sieving)
    finish_quorlex(run, reason, p);
  else
    finish_before_sieving(run, reason, p);
  end_run(run, 128 + sig, sig);
}

void install_signal_handlers(bool restart) {
  struct sigaction action = {};
  action.sa_handler = handle_signal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = restart ? SA_RESTART : 0;  // stays installed either way
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
}

// The save between two primes (periodic, or asked for by the BOINC client);
// a factor that it could not write to the factors file stops the run.
static bool save(run_context &run, uint64_t p) {
  save_result r = write_save_file(run.table, *run.table.output, p);
  if (r.factors_lost) notify_event(run, FACTORS_FILE_FAILED);
  return r.written;
}

void remove_emptied_sequences(run_context &run, uint64_t p) {
  if (run.events.take(SUBSEQ_ELIMINATED) && remove_eliminated_subsequences(run.table) == 0) {
    finish_quorlex(run, "all candidate sequences were eliminated", p);
    end_run(run, 0);
  }
}

void process_events(run_context &run, uint64_t p) {
  run_events &e = run.events;
  e.begin_pass();
  if (e.take(INIT_EVENTS)) {
    install_signal_handlers();
    init_progress_report(run, p);
  }
  remove_emptied_sequences(run, p);
  if (e.take(FACTORS_FILE_FAILED)) {
    // The finish saves with a bound no higher than the first factor lost,
    // and ends the process with the error.
    finish_quorlex(run, "the factors file could not be written", p);
    end_run(run, 1);
  }
  // A quit request from the client ends the run as SIGTERM does.
  if (run.hooks.client_quit != nullptr)
    if (const char *why = run.hooks.client_quit(p, run, save)) end_by_signal(run, SIGTERM, why, p, true);
  if (e.take(RECEIVED_SIGTERM)) end_by_signal(run, SIGTERM, "SIGTERM was received", p, true);
  if (e.take(RECEIVED_SIGINT)) end_by_signal(run, SIGINT, "SIGINT was received", p, true);
  if (e.take(STOP_REQUESTED)) {
    finish_quorlex(run, STOP_REASON, p);
    end_run(run, 0);
  }
  if (e.take(REPORT_DUE)) report_status(run, p);
  if (e.take(SAVE_DUE)) save(run, p);
}

void stop_if_signalled(run_context &run, uint64_t p) {
  run_events &e = run.events;
  if (e.take(RECEIVED_SIGTERM)) end_by_signal(run, SIGTERM, "SIGTERM was received", p, false);
  if (e.take(RECEIVED_SIGINT)) end_by_signal(run, SIGINT, "SIGINT was received", p, false);
  if (e.take(STOP_REQUESTED)) {
    finish_before_sieving(run, STOP_REASON, p);
    end_run(run, 0);
  }
}
