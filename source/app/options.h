// The command-line options: their values as one run_options, and the one
// table of rows from which come getopt_long's lists, the parsing of every
// option, the -h text, the manual page's OPTIONS, the bash completion and
// README's table of options (option_docs). A new option is one row of
// option_rows (options.cpp) and the code that uses its value.
#pragma once
#include <bitset>
#include <cstdint>
#include <vector>

#include "base/run_options.h"

// The argument of the option being read, for the message of a bad one.
struct option_arg {
  const char *text;                    // the argument; null for an option without one
  int code;                            // what getopt_long returned for the option
  size_t last_long;                    // the row of the last long option met (0 before any)
};

// One option. The texts of -h, of the manual page and of README's table
// come from here; the value from parse.
struct option_row {
  const char *long_name;               // without the leading --
  char letter;                         // the short form; 0: none
  const char *arg;                     // the argument's name; null: no argument
  const char *help;                    // its text in -h (may be empty: the head alone)
  const char *effect;                  // README's table: what it does (markdown)
  const char *deflt;                   // README's table and the manual: the default (markdown)
  const char *limit;                   // README's table and the manual: the limit (markdown)
  const char *manual;                  // the manual page's text of the option (troff)
  bool gfn_unused;                     // changes nothing in a GFN sieve: warned of there
  // Reads the argument into the options; a bad one ends the run with
  // "--name ARG: argument ..." or "-X ARG: argument ...".
  void (*parse)(run_options &opts, const option_arg &arg);
};

extern const option_row option_rows[];
extern const size_t option_row_count;

// Reads the options of the command line into opts, the last of a repeated
// option winning; afterwards optind indexes the first operand. False when
// getopt_long refused an option (it has printed why).
bool parse_options(int argc, char **argv, run_options &opts);

// Sets the processor affinity of -A and settles opts.thread_count, the
// number of sieving threads.
void settle_threads(run_options &opts);

// The option of this short letter was given on the command line.
bool option_given(const run_options &opts, char letter);

// The help text of -h, one line at a time, through report().
void print_help();

// Warns of each option given that changes nothing in a GFN sieve.
void warn_unused_in_gfn(const run_options &opts);
