// The frame of every sieve run: its start line, its status line and its
// finish. The driver and the events call it; it calls neither.
#pragma once
#include <cstdint>

class run_error;
struct run_context;

// The program's name, as the banner, the help and the log print it.
inline constexpr char PROGRAM_NAME[] = "quorlex";

void start_quorlex(run_context &run);
// prev_p and elapsed_ms: p at the previous report and the milliseconds
// since then, for the ETA (elapsed_ms 0: not known).
void print_status(run_context &run, uint64_t p, uint32_t rate, uint32_t time_per_term, uint64_t prev_p = 0,
                  uint32_t elapsed_ms = 0);
// The same for a run that finds factors without a table (--factors-only):
// the count of factors found instead of the terms'.
void print_factors_status(run_context &run, uint64_t p, uint32_t rate, uint32_t time_per_factor, uint64_t factors,
                          uint64_t prev_p = 0, uint32_t elapsed_ms = 0);
// Ends a run: summary, save (below p_max) or final files, stop line, factors
// file closed. Returns to the caller, which ends the process, unless the
// save failed: then the stop line says so and the run ends with 1 (end_run).
// With --status-file: appends the JSON record of the progress at p (since
// the previous report) to the file; with a reason, the last one of the run,
// with "done": true and the stop reason. A failure is warned of once.
void write_status_record(run_context &run, uint64_t p, const char *reason);
void finish_quorlex(run_context &run, const char *reason, uint64_t p);
// The end of a finish once its summary is printed and its files are saved
// (saved: they hold the run at p; factors_ok: every factor reached the
// factors file): the stop line, the factors file closed, the locks
// released, the last status record and the hook; a factors file that
// failed is an error, a failed save ends the run with 1.
void end_with_stop_line(run_context &run, const char *reason, uint64_t p, bool saved, bool factors_ok);
// Ends a run stopped before its first prime: stop line, locks released.
// Nothing was sieved, so nothing is saved.
void finish_before_sieving(run_context &run, const char *reason, uint64_t p);
// Ends a run that failed, wherever it was (the driver's sieving threads
// stopped on the failure's way out of it): the message printed ("ERROR: " and the error's text on standard error), the
// locks released. Nothing is saved, and the factors not yet written are not
// written (the factors file ends with its last whole write). Returns the
// exit status, 1.
int finish_on_error(const run_error &e);

// How a run that ends before the driver returns (the stop rate, the sieve
// emptied, a stop or a signal, a failed save) leaves it, once finished:
// thrown by end_run, caught where the run began (the program's main flow
// ends the process with `status`, raising `signal` again where one stopped
// the run; the library returns to its caller).
struct run_stopped {
  int status;
  int signal;  // SIGINT or SIGTERM that stopped the run, else 0
};
[[noreturn]] void end_run(run_context &run, int status, int signal = 0);
