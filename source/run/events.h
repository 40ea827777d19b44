// Events polled by the prime loop, signals, status reports, periodic saves
// and the stop rate.
#pragma once
#include <cstdint>

#include "run/run_events.h"

struct run_context;


// Raises an event of the run (kinds beyond EVENT_KINDS are ignored).
void notify_event(run_context &run, uint32_t kind);
void record_factor_time(run_context &run);
void check_progress(run_context &run);
// The timers of the reports and saves started at p (the first pass of
// process_events does it).
void init_progress_report(run_context &run, uint64_t p);
// Milliseconds per reported factor lately, as the status line says (0: none yet).
uint32_t recent_time_per_factor(run_context &run);
void process_events(run_context &run, uint64_t p);
// The part of process_events that removes the entries and sequences emptied
// since it last ran, ending the run at p when no sequence is left: also
// for the end of the range, where no prime follows to process the events.
void remove_emptied_sequences(run_context &run, uint64_t p);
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
void stop_if_signalled(run_context &run, uint64_t p);
