// The writers of every sieve-file format: the program's own file (-o), the
// NewPGen files (-g), the PRP files (-G), the pfgw file (-w), the ABCD file
// (-a) and the GFN file, each written whole through out_file. One table holds
// a row per format; writing, the claim on the files and the default of -o
// all loop over it.
#pragma once
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "base/run_options.h"
#include "io/out_file.h"

struct sieve_table;

// What the writers and the save receive: the run's options (the formats
// asked for, the files' names, -v) and the hook of the tests that follows
// each change a save makes on the disk (null in a run).
struct output_settings {
  const run_options &options;
  file_change_fun file_change_hook = nullptr;
};

// A format of sieve file: a row of the table of writers.
struct sieve_writer {
  const char *role;    // what its files are in messages: "sieve file", "NewPGen file", ...
  const char *format;  // the format in "Wrote ... to <format> format file(s)"
  bool run_options::*option;  // the option that asks for it; null: the file that -o names (output_file)
  bool gfn;            // a format of a GFN sieve (isGFN), written alone, instead of one of k*b^n+c
  // Appends the names of the files it writes for the sieve in hand.
  void (*names)(const sieve_table &t, const run_options &o, std::vector<std::string> &names);
  // Writes them with bound p: false when some file could not be written
  // (each such failure has been reported, and that file keeps its old
  // contents).
  bool (*write)(const sieve_table &t, const sieve_writer &w, const output_settings &out, uint64_t p);
  // Writes each of them as the options' split parts (--split N, N > 1),
  // false as write.
  bool (*write_parts)(const sieve_table &t, const sieve_writer &w, const output_settings &out, uint64_t p);
};

// Every format, in the order in which its files are claimed and written.
std::span<const sieve_writer> sieve_writers();

// Whether an option asks for a format other than the one -o names: without
// one (and without -o) the run writes its own format to the default name.
bool format_option_given(const run_options &o);

// Writes every file the options ask for, with bound p, and removes a
// checkpoint they make stale; false as a writer's write. With --split N
// (N > 1) and with_parts, each file is also written as N parts, NAME-1.EXT
// ... NAME-N.EXT: the write at the end of a run has them, a periodic save
// does not.
bool write_output_files(const sieve_table &t, const output_settings &out, uint64_t p, bool with_parts = true);

// The name of part j of a file split in parts: NAME-j.EXT for NAME.EXT
// (NAME-j.EXT.gz for NAME.EXT.gz), NAME-j for a name with no extension.
std::string part_file_name(const std::string &name, uint32_t j);

// A GFN sieve (isGFN) writes only its GFN file, the -o name, by default this
// one: gfn_N.pfgw.
std::string gfn_file_name(const sieve_table &t);

// A sieve file that write_output_files writes with the options and the
// table in hand, and what it is in messages (its writer's role).
struct sieve_file {
  std::string name;
  const char *role;
};
std::vector<sieve_file> sieve_files_written(const sieve_table &t, const run_options &o);
