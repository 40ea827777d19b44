// Independent check of every factor, and the append-only factors file.
#pragma once
#include <cstdint>
#include <vector>

struct sieve_table;

int is_factor(const sieve_table &t, uint64_t k, int64_t c, uint32_t n, uint64_t p);
// The same for a term of any base b.
int is_factor_in_base(uint64_t k, uint32_t b, int64_t c, uint32_t n, uint64_t p);
// Appends the factor's line (with -f); false once a write to the file has
// failed: that factor and every one after it are not in the file, and the
// run must stop (see factors_lost_from).
bool save_factor(sieve_table &t, uint64_t k, int64_t c, uint32_t n, uint64_t p);
// Puts every factor saved so far on the disk: a save calls it before it
// records the bound that those factors belong to. False when some factor
// could not be written.
bool flush_factors_file();
bool close_factors_file();
// Writes the lines saved so far, without putting them on the disk: before
// the table of terms changes shape, so that the terms of lines that cannot
// be written are still there to be put back. False when some factor could
// not be written.
bool write_factor_lines();
// The smallest factor that could not be written to the file (UINT64_MAX
// while all were): no save may record a bound beyond it. With the system's
// reason for the failure.
uint64_t factors_lost_from();
const char *factors_file_error();

// A term whose factor line could not be written.
struct unwritten_term {
  uint64_t k;
  int64_t c;
  uint32_t n;
};
// The terms whose lines could not be written, each handed out once: the
// sieve takes them back, so that a save keeps them and a resumed run finds
// their factors again.
std::vector<unwritten_term> take_unwritten_terms();
// Whether lines that had been written were then lost (a flush to the disk
// or a close that failed): their terms are no longer known, and only a save
// from before them keeps those terms.
bool unknown_terms_unwritten();
// Test support: close the file and forget any failure.
void reset_factors_file();
