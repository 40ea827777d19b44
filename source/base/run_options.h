// A run's options as one value: every option's value after the command
// line (app/options parses it from the table of option rows), with the
// defaults of a run that gives none. The run owns it and passes it down as
// const run_options& (or the few fields a layer needs).
#pragma once
#include <bitset>
#include <cstdint>
#include <vector>

// Defaults that the help text prints.
constexpr uint32_t DEFAULT_REPORT_PERIOD = 60;  // seconds
constexpr uint32_t DEFAULT_SAVE_PERIOD = 3600;  // seconds
constexpr uint64_t DEFAULT_MIN_FACTOR = 100000;
constexpr double DEFAULT_HASH_DENSITY = 0.65;

#define DEFAULT_OUTPUT_FILE "quorlex.out"

// Every option's value after the command line, with the defaults of a run
// that gives none.
struct run_options {
  uint64_t p_min = 0;
  uint64_t p_max = 0;                  // 0: not given
  uint32_t n_min = 0;
  uint32_t n_max = 0;                  // 0: not given
  uint64_t k_min = 0;                  // -k and -K, the k of a rectangle; 0: not given
  uint64_t k_max = 0;
  const char *output_file = nullptr;   // null: none
  uint32_t report_period = DEFAULT_REPORT_PERIOD;  // seconds
  uint32_t save_period = DEFAULT_SAVE_PERIOD;      // seconds, 0 disables
  uint32_t factor_stop_rate = 0;                   // milliseconds, 0 disables
  // --test-time T[@N]: a primality test of the sieve's terms takes
  // test_time_ms at exponent test_time_n (0: the sieve's n_max); 0: not given.
  uint32_t test_time_ms = 0;
  uint32_t test_time_n = 0;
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
  uint32_t split = 1;                  // --split N: the sieve files of the end in N parts; 1: whole
  bool check = true;
  bool checkpoint = false;
  bool duplicates = false;
  std::vector<const char *> factors_files;  // -x, in the order given
  bool idle = true;
  int affinity = -1;                   // -A's processor (INT_MAX above it); -1: not given
  uint32_t threads = 0;                // 0: one per processor (1 with -A)
  bool threads_given = false;
  int verbose = 1;                     // 0 quiet, 1 normal, 2 verbose
  // Settled after the options: -P given (p_max a target, not the default),
  // the number of sieving threads (from -t, -A and the processors), and the
  // names the BOINC start-up may give the files.
  bool p_max_given = false;
  // --status-file: one JSON record a line at every status report and at the
  // end; null: none.
  const char *status_file = nullptr;
  // Standard output is a terminal (the program's, settled at its start):
  // the factor lines are printed only with -v, so that the status line
  // stays in sight, and the ETA gives the time left too.
  bool terminal = false;
  uint32_t thread_count = 1;
  const char *factors_file_name = "qxfactors.txt";
  const char *checkpoint_file_name = "checkpoint.txt";
  const char *log_file_name = "quorlex.log";
  bool help = false;
  bool version = false;
  uint32_t gfn = 0;                    // --gfn's N; 0: none
  // --factors-only: the factors of the rectangle k_min..k_max by
  // n_min..n_max of the templates k*b^n+c (the operands), with no sieve file.
  bool factors_only = false;
  std::vector<const char *> k_templates;
  std::bitset<64> given;               // the rows of option_rows met on the command line
};

