// The program as a BOINC application: every call into the BOINC API lives
// in this module. Built without QX_BOINC, every function does nothing (names
// come back unchanged, nothing is ever due), so the callers need no #if.
#pragma once
#include <cstdint>

struct run_context;
struct run_options;

// At the start of the program, before any file is opened: boinc_init, and
// every later exit() of the process ends through boinc_finish with its
// status. A process ended by a signal does not: the client starts it again.
void boinc_app_init();

// The physical name of a logical file name (boinc_resolve_filename); the
// text stays valid for the whole run. Null stays null.
const char *boinc_app_file(const char *logical);

// The fixed names and -o's of the options: the output file, the factors
// file, the checkpoint and the log, each replaced by its physical name.
// With -f the factors file is created at once (empty), so that a result
// always has it.
struct run_options;
void boinc_app_names(run_options &opts);

// The sieving threads of a task run by a client: the processors its app
// version was given in the slot's init data (one, unless a plan class gives
// more). 0 without a client's init data, where the caller's default holds.
uint32_t boinc_app_threads();

// The first prime of the work unit, before any checkpoint raises the run's
// p_min: the fraction done counts from here to the run's p_max.
void boinc_app_range(uint64_t p_lo);

// Called with the process clock's seconds whenever the sieve looks at the
// clock; true when the client is due a poll (once a second).
bool boinc_app_due(uint32_t now);

// The poll, between two primes at prime p: reports the fraction done,
// waits while the client has suspended the task, and, when the client asks
// for a checkpoint, calls save(run, p) (the save of the run) and tells the
// client it is complete.
// When the client asks the task to quit (or to abort, or has gone away),
// returns why, in the words of the log's stop line, and the caller ends the
// run as for SIGTERM; otherwise null.
const char *boinc_app_poll(uint64_t p, run_context &run, bool (*save)(run_context &run, uint64_t p));
