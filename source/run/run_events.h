// The events of one run as a value (the run owns it, run/run_context.h),
// and the signals of the process that every run polls (counted by
// handle_signal, run/events).
#pragma once
#include <atomic>
#include <csignal>
#include <cstdint>

enum {
  INIT_EVENTS = 0,
  RECEIVED_SIGTERM = 1,
  RECEIVED_SIGINT = 2,
  REPORT_DUE = 3,
  SAVE_DUE = 4,
  SUBSEQ_ELIMINATED = 5,
  FACTORS_FILE_FAILED = 6,  // a factor could not be written: the run stops
  STOP_REQUESTED = 7,       // the library's stop(): the run stops as on a signal, and returns
  EVENT_KINDS = 8
};

// The signals received by the process, counted by handle_signal. Process-
// wide by nature (a signal is sent to the process): every run polls them.
struct signal_counts {
  volatile sig_atomic_t term;
  volatile sig_atomic_t intr;
  volatile sig_atomic_t any;  // term + intr
};
extern signal_counts received_signals;

// The events of one run: its flags, the signals it has seen, and the state
// of its status reports, saves and stop rate. A new one has INIT_EVENTS
// pending and has seen the signals received so far.
class run_events {
 public:
  static const uint32_t FACTOR_RING = 32;

  run_events() {
    for (uint32_t i = 0; i < EVENT_KINDS; i++) flags_[i].store(i == INIT_EVENTS, std::memory_order_relaxed);
    ignore_signals_so_far();
  }
  run_events(const run_events &) = delete;
  run_events &operator=(const run_events &) = delete;

  // Something to process: a flag raised, or a signal this run has not seen.
  bool pending() const {
    return happened_.load(std::memory_order_relaxed) || received_signals.any != seen_any_;
  }
  // Raises a flag; any thread may (the library's stop()).
  void notify(uint32_t kind) {
    if (kind >= EVENT_KINDS) return;
    flags_[kind].store(true, std::memory_order_relaxed);
    happened_.store(true, std::memory_order_release);
  }
  // pending() without a flag: the next poll processes the events.
  void wake() { happened_.store(true, std::memory_order_release); }
  // Whether the kind is pending, a signal not seen yet included.
  bool raised(uint32_t kind) const {
    if (kind == RECEIVED_SIGTERM && received_signals.term != seen_term_) return true;
    if (kind == RECEIVED_SIGINT && received_signals.intr != seen_intr_) return true;
    return kind < EVENT_KINDS && flags_[kind].load(std::memory_order_relaxed);
  }
  // Test-and-clear of one kind; the flag is cleared before it is handled.
  bool take(uint32_t kind) {
    bool signalled = false;
    if (kind == RECEIVED_SIGTERM && received_signals.term != seen_term_) {
      seen_term_ = received_signals.term;
      signalled = true;
    } else if (kind == RECEIVED_SIGINT && received_signals.intr != seen_intr_) {
      seen_intr_ = received_signals.intr;
      signalled = true;
    }
    if (kind >= EVENT_KINDS) return false;
    return flags_[kind].exchange(false, std::memory_order_acq_rel) || signalled;
  }
  // Clears what pending() says before the kinds are taken, so that an event
  // raised meanwhile is handled in this pass or at the next poll.
  void begin_pass() {
    happened_.store(false, std::memory_order_relaxed);
    seen_any_ = received_signals.any;
  }
  // The signals received so far are not this run's.
  void ignore_signals_so_far() {
    seen_term_ = received_signals.term;
    seen_intr_ = received_signals.intr;
    seen_any_ = received_signals.any;
  }

  // The report, save and stop-rate state (events.cpp).
  uint64_t prev_prime = 0;           // p at the previous report
  bool status_file_failed = false;   // a record could not be written to --status-file (warned of once)
  double test_ms = 0;                // --test-time: the mean test of the sieve's terms at its start (ms)
  uint32_t test_time_exceeded = 0;   // reports in a row at which removing a term took longer than testing it

  // Average milliseconds between the recent reported factors at the run's
  // clock now: over the last 32 once the ring is full, else since time zero
  // over the factors so far; 0 before the first.
  uint32_t time_per_term(uint32_t now) const {
    if (factor_records == FACTOR_RING) return (now - factor_times[oldest_rec]) >> 5;
    if (factor_records != 0) return now / factor_records;
    return 0;
  }
  uint32_t last_report_time = 0;     // the run's clock at the previous report (ms)
  int stop_rate_exceeded = 0;        // consecutive reports over the stop rate
  uint32_t next_save_due = 0;        // the run's clock, seconds
  uint32_t next_report_due = 0;      // the run's clock, seconds
  uint32_t factor_times[FACTOR_RING] = {};  // the run's clock (ms) at recent factors
  uint32_t oldest_rec = 0;           // slot written next; the oldest once full
  uint32_t factor_records = 0;       // slots written so far, at most 32

 private:
  std::atomic<bool> flags_[EVENT_KINDS];
  std::atomic<bool> happened_{true};
  sig_atomic_t seen_term_, seen_intr_, seen_any_;
};

