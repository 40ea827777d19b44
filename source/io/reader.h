// The reader of every input format: a plain list of sequences, NewPGen, abc
// (pfgw), the program's own sieve file and ABCD; and the bound p_min that
// the files and the checkpoint give.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "io/input_session.h"

struct sieve_table;

// Reads the sequences and terms of the file at path ("-": standard input)
// into the table. Returns 0 when the file is in no known format (the
// session's line_count names the line that failed), 1 when it was read; a file that is in a
// format but wrong ends the run with the line and what is wrong.
int read_input_file(sieve_table &t, input_session &session, const char *path);

// The names of the formats (as in messages: "candidate sequence", "NewPGen",
// "GFN", "abc", "quorlex", "ABCD") whose detector takes first_line, the
// first line that holds something (null: a file with none), in the order
// they are tried: a file is read in the first. Test support.
std::vector<const char *> input_formats_of(const char *first_line);

// A bound p_min given by source (an input file, or the checkpoint when
// from_checkpoint): a -p given on the command line stays, with a warning;
// of the files' bounds the smallest holds; the checkpoint's holds where it
// is higher. The bound in force and where it came from are the session's.
void set_p_min(input_session &session, uint64_t value, const char *source, bool from_checkpoint = false);
