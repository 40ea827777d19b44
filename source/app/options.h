// The command-line options: their values as one run_options, and the one
// table of rows from which come getopt_long's lists, the parsing of every
// option, the -h text, the manual page's OPTIONS, the bash completion and
// README's table of options (option_docs). A new option is one row of
// option_rows (options.cpp) and the code that uses its value.
#pragma once
#include <bitset>
#include <cstdint>
#include <vector>

#include "base/global.h"

#define DEFAULT_OUTPUT_FILE "quorlex.out"

// Every option's value after the command line, with the defaults of a run
// that gives none.
struct run_options {
  uint64_t p_min = 0;
  uint64_t p_max = 0;                  // 0: not given
  uint32_t n_min = 0;
  uint32_t n_max = 0;                  // 0: not given
  const char *output_file = nullptr;   // null: none
  uint32_t report_period = DEFAULT_REPORT_PERIOD;  // seconds
  uint32_t save_period = DEFAULT_SAVE_PERIOD;      // seconds, 0 disables
  uint32_t factor_stop_rate = 0;                   // milliseconds, 0 disables
  uint64_t min_factor_to_report = DEFAULT_MIN_FACTOR;
  double baby_step_factor = 1.0;
  double hash_max_density = DEFAULT_HASH_DENSITY;
  uint32_t subseq_force_base = 0;      // 0: Q not forced
  uint32_t subseq_limit_base = 2880;
  // -M's text, once read into the prime filter (parse_mod_form); null: none.
  const char *mod_form = nullptr;
  bool no_filter = false;
  bool factors = false;
  bool newpgen = false;
  bool prp = false;
  bool pfgw = false;
  bool abcd = false;
  bool check = true;
  bool checkpoint = false;
  bool duplicates = false;
  std::vector<const char *> factors_files;  // -x, in the order given
  bool idle = true;
  int affinity = -1;                   // -A's processor (INT_MAX above it); -1: not given
  uint32_t threads = 0;                // 0: one per processor (1 with -A)
  bool threads_given = false;
  int verbose = 1;                     // 0 quiet, 1 normal, 2 verbose
  bool help = false;
  bool version = false;
  uint32_t gfn = 0;                    // --gfn's N; 0: none
  std::bitset<64> given;               // the rows of option_rows met on the command line
};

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

// The one place where the options reach the variables of base/global that
// the lower layers read, and the files of -x io/apply; it also sets the
// processor affinity of -A and settles the number of sieving threads.
void apply_options(const run_options &opts);

// The help text of -h, one line at a time, through report().
void print_help();

// Warns of each option given that changes nothing in a GFN sieve.
void warn_unused_in_gfn(const run_options &opts);
