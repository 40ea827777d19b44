// Event flags polled by the prime loop, signals, status reports, periodic
// saves and the stop rate.
#pragma once
#include <csignal>
#include <cstdint>

struct sieve_table;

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

extern volatile sig_atomic_t events[EVENT_KINDS];
extern volatile sig_atomic_t event_happened;

void notify_event(uint32_t kind);
// Told of p at each status report (every -r seconds, also when quiet): the
// library's progress callback (api/). Null in the program.
extern void (*progress_hook)(uint64_t p);
void record_factor_time();
void check_progress();
void process_events(sieve_table &t, uint64_t p);
// The part of process_events that removes the entries and sequences emptied
// since it last ran, ending the run at p when no sequence is left: also
// for the end of the range, where no prime follows to process the events.
void remove_emptied_sequences(sieve_table &t, uint64_t p);
void handle_signal(int sig);
// Installs handle_signal for SIGINT and SIGTERM: before a run reads its
// inputs, so that a stop during the set-up is a clean one too (the start of
// the sieve installs it again, which changes nothing). With restart, a
// system call that a signal interrupts resumes (file writes); without it,
// as while the inputs are read, it fails with EINTR, so that a read waiting
// on standard input returns and the stop is seen.
void install_signal_handlers(bool restart = true);
// Before the sieve: a SIGINT or SIGTERM received during the set-up ends the
// run here, by that signal, with its stop line at p and its locks released
// (as does a stop that the library asked for, STOP_REQUESTED).
// Nothing has been sieved, so nothing is written: the files on the disk are
// the state that the same command starts from again.
void stop_if_signalled(uint64_t p);

// Test support: back to the state at program start (INIT_EVENTS pending,
// timers, report state and factor-time ring cleared). Installed signal
// handlers stay installed.
void reset_events();
