// The writers of every sieve-file format: the program's own file (-o), the
// NewPGen files (-g), the PRP files (-G), the pfgw file (-w), the ABCD file
// (-a) and the GFN file, each written whole through out_file.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

// The writers return false when some file could not be written (each such
// failure has been reported, and that file keeps its old contents).
// write_output_files writes every file the options ask for, with bound p,
// and removes a checkpoint they make stale.
bool write_output_files(uint64_t p);

// A GFN sieve (isGFN) writes only its GFN file, the -o name, by default this
// one: gfn_N.pfgw.
std::string gfn_file_name();

// The writers of the single formats, each with bound p.
bool write_newpgen_files(uint64_t p);
bool write_prp_files(uint64_t p);
bool write_pfgw_file(uint64_t p);
bool write_abcd_file(uint64_t p);

// A sieve file that write_output_files writes with the options and the
// table in hand, and what it is in messages ("sieve file", "PRP file", ...).
struct sieve_file {
  std::string name;
  const char *role;
};
std::vector<sieve_file> sieve_files_written();
