// The frame of every sieve run: its start line, its status line and its
// finish. The driver and the events call it; it calls neither.
#pragma once
#include <cstdint>

struct sieve_table;

// The program's name, as the banner, the help and the log print it.
inline constexpr char PROGRAM_NAME[] = "quorlex";

void start_quorlex(sieve_table &t);
// prev_p and elapsed_ms: p at the previous report and the milliseconds
// since then, for the ETA (elapsed_ms 0: not known).
void print_status(sieve_table &t, uint64_t p, uint32_t rate, uint32_t time_per_term, uint64_t prev_p = 0,
                  uint32_t elapsed_ms = 0);
// Ends a run: summary, save (below p_max) or final files, stop line, factors
// file closed. Returns to the caller, which ends the process, unless the
// save failed: then the stop line says so and the process exits with 1.
void finish_quorlex(sieve_table &t, const char *reason, uint64_t p);
// Ends a run stopped before its first prime: stop line, locks released.
// Nothing was sieved, so nothing is saved.
void finish_before_sieving(const char *reason, uint64_t p);
