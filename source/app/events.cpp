// Event flags and their processing between two primes: signal handling,
// the report and save timers, the status report with its rate and time per
// term, the stop rate, and the dispatch of pending events.
//
// The prime loop tests only event_happened. Anything that needs attention
// sets its flag and event_happened; process_events clears event_happened
// before it looks at the flags, so an event raised meanwhile (also by the
// signal handler) is handled in this pass or at the next poll.
#include "app/events.h"

#include <cstdlib>

#include "app/boinc_app.h"
#include "app/frame.h"
#include "base/clock.h"
#include "base/global.h"
#include "io/checkpoint.h"
#include "sieve/subseq.h"

volatile sig_atomic_t events[EVENT_KINDS] = {1, 0, 0, 0, 0, 0, 0, 0};
volatile sig_atomic_t event_happened = 1;

void (*progress_hook)(uint64_t p) = nullptr;

// The stop line's reason after the library's stop().
static const char STOP_REASON[] = "a stop was requested";

static const uint32_t NEVER = 4294967295u;
static const uint32_t FACTOR_RING = 32;

static uint64_t prev_prime = 0;           // p at the previous report
static uint32_t last_report_time = 0;     // millisec_clock() at the previous report
static int stop_rate_exceeded = 0;        // consecutive reports over the stop rate
static uint32_t next_save_due = 0;        // sec_clock() seconds
static uint32_t next_report_due = 0;      // sec_clock() seconds
static uint32_t factor_times[FACTOR_RING];  // millisec_clock() of recent factors
static uint32_t oldest_rec = 0;           // slot written next; the oldest once full
static uint32_t factor_records = 0;       // slots written so far, at most 32

// A due time `period` seconds after `from`, held at NEVER instead of
// wrapping round to a time in the past (periods go up to 2^32-16 s).
static uint32_t due_after(uint32_t from, uint32_t period) {
  uint64_t due = (uint64_t)from + period;
  return due < NEVER ? (uint32_t)due : NEVER;
}

void notify_event(uint32_t kind) {
  if (kind < EVENT_KINDS) {
    events[kind] = 1;
    event_happened = 1;
  }
}

void handle_signal(int sig) {
  // Only flags are written here: nothing else is safe in a signal handler.
  if (sig == SIGINT) {
    events[RECEIVED_SIGINT] = 1;
    event_happened = 1;
  } else if (sig == SIGTERM) {
    events[RECEIVED_SIGTERM] = 1;
    event_happened = 1;
  }
}

void record_factor_time() {
  factor_times[oldest_rec] = millisec_clock();
  oldest_rec = (oldest_rec + 1) % FACTOR_RING;
  if (factor_records < FACTOR_RING) factor_records++;
}

static void init_progress_report(uint64_t p) {
  prev_prime = p;
  last_report_time = millisec_clock();
  stop_rate_exceeded = 0;
  uint32_t now = sec_clock();
  next_save_due = save_period != 0 ? due_after(now, save_period) : NEVER;
  bool reports = factor_stop_rate != 0 || verbose != 0 || progress_hook != nullptr;
  next_report_due = reports ? due_after(now, report_period) : NEVER;
}

void check_progress() {
  uint32_t now = sec_clock();
  // Due times advance from the previous due time, so the schedule keeps its phase.
  if (now >= next_save_due) {
    events[SAVE_DUE] = 1;
    event_happened = 1;
    next_save_due = due_after(next_save_due, save_period);
  }
  if (now >= next_report_due) {
    events[REPORT_DUE] = 1;
    event_happened = 1;
    next_report_due = due_after(next_report_due, report_period);
  }
  if (boinc_app_due(now)) event_happened = 1;
}

// Average milliseconds between the recent reported factors: over the last
// 32 once the ring is full, else since time zero over the factors so far.
static uint32_t time_per_term(uint32_t now) {
  if (factor_records == FACTOR_RING) return (now - factor_times[oldest_rec]) >> 5;
  if (factor_records != 0) return now / factor_records;
  return 0;
}

static void report_status(sieve_table &t, uint64_t p) {
  uint32_t now = millisec_clock();
  if (now == last_report_time) return;  // no time has passed: nothing to divide by
  uint32_t per_term = time_per_term(now);
  uint32_t rate = (uint32_t)((p - prev_prime) * 1000 / (uint32_t)(now - last_report_time));
  print_status(t, p, rate, per_term, prev_prime, now - last_report_time);
  if (progress_hook != nullptr) progress_hook(p);
  if (factor_stop_rate != 0 && t.factor_count > 2) {
    if (per_term > factor_stop_rate) {
      if (++stop_rate_exceeded > 2) {
        finish_quorlex(t, "--stop-rate was exceeded", p);
        end_run(0);
      }
    } else {
      stop_rate_exceeded = 0;
    }
  }
  prev_prime = p;
  last_report_time = now;
}

// Finish the run, then end the process by the same signal with its
// default action, as if it had never been caught (a library run hands the
// end to its caller, which raises the signal again). A run that sieves
// finishes its table (t); one stopped before it sieves (t null) has
// nothing to save.
[[noreturn]] static void end_by_signal(int sig, const char *reason, uint64_t p, sieve_table *t) {
  if (t != nullptr)
    finish_quorlex(*t, reason, p);
  else
    finish_before_sieving(reason, p);
  if (run_end.ended != nullptr) end_run(128 + sig);
  signal(sig, SIG_DFL);
  raise(sig);
  exit(128 + sig);  // not reached: the default action ends the process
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
static bool save(sieve_table &t, uint64_t p) {
  save_result r = write_save_file(t, *t.output, p);
  if (r.factors_lost) notify_event(FACTORS_FILE_FAILED);
  return r.written;
}

// Test-and-clear of one flag; the flag is cleared before it is handled.
static bool take(int kind) {
  if (!events[kind]) return false;
  events[kind] = 0;
  return true;
}

void remove_emptied_sequences(sieve_table &t, uint64_t p) {
  if (take(SUBSEQ_ELIMINATED) && remove_eliminated_subsequences(t) == 0) {
    finish_quorlex(t, "all candidate sequences were eliminated", p);
    end_run(0);
  }
}

void process_events(sieve_table &t, uint64_t p) {
  event_happened = 0;
  if (take(INIT_EVENTS)) {
    install_signal_handlers();
    init_progress_report(p);
  }
  remove_emptied_sequences(t, p);
  if (take(FACTORS_FILE_FAILED)) {
    // The finish saves with a bound no higher than the first factor lost,
    // and ends the process with the error.
    finish_quorlex(t, "the factors file could not be written", p);
    end_run(1);
  }
  // A quit request from the client ends the run as SIGTERM does.
  if (const char *why = boinc_app_poll(p, t, save)) end_by_signal(SIGTERM, why, p, &t);
  if (take(RECEIVED_SIGTERM)) end_by_signal(SIGTERM, "SIGTERM was received", p, &t);
  if (take(RECEIVED_SIGINT)) end_by_signal(SIGINT, "SIGINT was received", p, &t);
  if (take(STOP_REQUESTED)) {
    finish_quorlex(t, STOP_REASON, p);
    end_run(0);
  }
  if (take(REPORT_DUE)) report_status(t, p);
  if (take(SAVE_DUE)) save(t, p);
}

void stop_if_signalled(uint64_t p) {
  if (take(RECEIVED_SIGTERM)) end_by_signal(SIGTERM, "SIGTERM was received", p, nullptr);
  if (take(RECEIVED_SIGINT)) end_by_signal(SIGINT, "SIGINT was received", p, nullptr);
  if (take(STOP_REQUESTED)) {
    finish_before_sieving(STOP_REASON, p);
    end_run(0);
  }
}

void reset_events() {
  for (int i = 0; i < EVENT_KINDS; i++) events[i] = 0;
  events[INIT_EVENTS] = 1;
  event_happened = 1;
  prev_prime = 0;
  last_report_time = 0;
  stop_rate_exceeded = 0;
  next_save_due = 0;
  next_report_due = 0;
  for (uint32_t i = 0; i < FACTOR_RING; i++) factor_times[i] = 0;
  oldest_rec = 0;
  factor_records = 0;
}
