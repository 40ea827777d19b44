// The reader of a GFN file: the header "ABC $a^$b+1 // P" (or "// Sieved to
// P"; P in decimal, ended by white space or the line's end), then one line "x N" per term x^N+1, all with one N, a power of two of
// at least 2, and even x >= 2 in increasing order. The file makes the run a
// GFN sieve (isGFN); it cannot be mixed with any other input.
#pragma once
#include <cstdint>
#include <string>

#include "io/input_session.h"

struct sieve_table;

class gfn_reader {
 public:
  // The reader of the file at path into table t, read in session; format
  // names it in messages.
  gfn_reader(sieve_table &t, input_session &session, const char *path, const char *format)
      : t(t), session_(session), path_(path), format_(format) {}
  // Whether line has the shape of a GFN header (header() may still refuse it).
  static bool is_header(const char *line);
  // The header line, one that is_header takes: with its bound in *bound, the
  // sieve becomes a GFN sieve, or the run stops (a wrong bound, or other
  // input was read before).
  void header(const char *line, uint64_t *bound);
  // One term line (the session's line_count is its number); a wrong one ends the run.
  void term(const char *line);
  // The report of the file read.
  void finish();

 private:
  [[noreturn]] void fail(const std::string &message) const;

  sieve_table &t;
  input_session &session_;
  const char *path_;
  const char *format_;
  uint32_t N_ = 0;
  int N_line_ = 0;
  uint32_t terms_ = 0;
};

// Refuses (with an error) input named `what' when session read a GFN file;
// gfn_reader::header refuses a GFN file when anything else is in the table.
void gfn_refuse_mix(const input_session &session, const char *what);
