// Independent check of every factor, and the append-only factors file.
#pragma once
#include <cstdint>

int is_factor(uint64_t k, int64_t c, uint32_t n, uint64_t p);
// The same for a term of any base b.
int is_factor_in_base(uint64_t k, uint32_t b, int64_t c, uint32_t n, uint64_t p);
// Appends the factor's line (with -f); false once a write to the file has
// failed: that factor and every one after it are not in the file, and the
// run must stop (see factors_lost_from).
bool save_factor(uint64_t k, int64_t c, uint32_t n, uint64_t p);
// Puts every factor saved so far on the disk: a save calls it before it
// records the bound that those factors belong to. False when some factor
// could not be written.
bool flush_factors_file();
bool close_factors_file();
// The smallest factor that could not be written to the file (UINT64_MAX
// while all were): no save may record a bound beyond it. With the system's
// reason for the failure.
uint64_t factors_lost_from();
const char *factors_file_error();
// Test support: close the file and forget any failure.
void reset_factors_file();
