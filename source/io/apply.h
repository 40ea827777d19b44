// Applying factors files (-x): every line "p | term" of the named files is
// checked and the terms of the sieve that a checked factor divides are
// removed from the table, before any sieving.
#pragma once
#include <cstdint>
#include <vector>

struct sieve_table;

// Records a file named by -x; files are applied in the order given.
void add_factors_file(const char *name);
uint32_t factors_file_count();
const std::vector<const char *> &factors_files();
// Opens every file named by -x once: one that cannot be opened ends the run
// here, before anything is written.
void check_factors_files();
// Reads every file in one pass, line by line, and removes the divided terms
// from the table; warns for every rejected line with its file and line, and
// reports the counts. Sequences left without a term leave the table, as
// they would during a sieve, while at least one term remains. Returns the
// exit status the run should end with: 1 when any line was rejected.
int apply_factors_files(sieve_table &t);

// One line of a factors file, for tests: 0 a blank or comment line, 1 a
// factor line (p, k, b, n, c set), -1 unreadable, -2 a factor above 2^64-1.
int parse_factor_line(const char *line, uint64_t *p, uint64_t *k, uint32_t *b, uint32_t *n, int64_t *c);

// Test support: forget the files named so far.
void reset_apply();
