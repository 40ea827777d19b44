// The main flow of the program, option parsing, and the start, status line
// and finish of a sieve run.
#pragma once
#include <cstdint>

int quorlex_main(int argc, char **argv);
uint64_t parse_uint(uint64_t limit);
[[noreturn]] void argerror(const char *text);

void start_quorlex();
// prev_p and elapsed_ms: p at the previous report and the milliseconds
// since then, for the ETA (elapsed_ms 0: not known).
void print_status(uint64_t p, uint32_t rate, uint32_t time_per_term, uint64_t prev_p = 0,
                  uint32_t elapsed_ms = 0);
// Ends a run: summary, save (below p_max) or final files, stop line, factors
// file closed. Returns to the caller, which ends the process, unless the
// save failed: then the stop line says so and the process exits with 1.
void finish_quorlex(const char *reason, uint64_t p);

// Test support: the tables, the files' and events' state and every option
// back to where a program starts (the sieving threads stopped).
void reset_run_state();
