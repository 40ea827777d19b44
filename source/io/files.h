// The input reader for every format, the sieve-file writers,
// the periodic save and the checkpoint.
#pragma once
#include <cstdint>
#include <cstdio>
#include <vector>

#include "base/util.h"

int read_input_file(const char *path);

// Before sieving: stops the run when two of the files it will write (or an
// input file and a file other than a sieve file) are one file, and locks
// every file of records it will write (sieve files, checkpoint, factors
// file), stopping the run when another run holds one. The locks are released
// by release_output_files, at the finish or at exit.
void claim_output_files(const std::vector<const char *> &inputs);
void release_output_files();
void set_p_min(uint64_t value, const char *source);

// The writers return false when some file could not be written (each such
// failure has been reported, and that file keeps its old contents).
bool write_output_files(uint64_t p);
bool write_save_file(uint64_t p);
// Resumes from the checkpoint when its bound lies strictly between current
// and limit and it was written for this sieve (its identity matches);
// stops the run when it was written for another one.
void read_checkpoint(uint64_t current, uint64_t limit);
// The identity of the sieve in hand: of the files just read (or the new
// sieve's sequences and exponent range) before sieving, of the terms left
// once sieving. A sieve saved and read back keeps its identity.
uint64_t sieve_identity();

// The writers of the single formats, each with bound p.
bool write_newpgen_files(uint64_t p);
bool write_prp_files(uint64_t p);
bool write_pfgw_file(uint64_t p);
bool write_abcd_file(uint64_t p);
bool write_gfn_file(uint64_t p);

// Test support: forget where p_min came from.
void reset_files();
