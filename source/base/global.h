// Option variables with their defaults. apply_options (app/options) writes
// them from the options parsed. Afterwards p_min and p_max are settled by
// the input, the checkpoint and the driver, and the BOINC start-up names the
// output, factors and checkpoint files; the rest stays as the options left
// it. n_min and n_max are the options' exponent range, which the run copies
// into its sieve table (sieve/sieve_table.h); the table's range is the one
// the input settles, and the run's counters are the table's too.
#pragma once
#include <cstdint>

#include "base/run_options.h"  // the defaults

extern uint64_t p_min;
extern uint64_t p_max;                 // 0: not given
extern uint32_t n_min;                 // -n
extern uint32_t n_max;                 // -N, 0: not given
extern const char *output_file;        // null: none
extern uint32_t report_period;         // seconds
extern uint32_t save_period;           // seconds, 0 disables
extern uint32_t factor_stop_rate;      // milliseconds, 0 disables
extern uint64_t min_factor_to_report;
extern double baby_step_factor;
extern double hash_max_density;
extern uint32_t subseq_force_base;     // 0: Q not forced
extern uint32_t subseq_limit_base;
extern int mod_filter_opt;
extern int no_filter_opt;
extern int factors_opt;
extern int newpgen_opt;
extern int prp_opt;
extern int pfgw_opt;
extern int abcd_opt;
extern int check_opt;
extern int checkpoint_opt;
extern int duplicates_opt;
extern int verbose;                    // 0 quiet, 1 normal, 2 verbose
extern uint32_t thread_count;          // sieving threads
extern const char *factors_file_name;
extern const char *checkpoint_file_name;

// Every option variable back to its value at program start.
void reset_options();
