// Definitions and defaults of the option variables and run counters.
#include "global.h"

// Plain globals that hold these defaults from program start and are read directly by other
// modules, such as the factors file and hashtable code.
uint64_t p_min = 0;
uint64_t p_max = 0;
int p_max_given = 0;
uint32_t n_min = 0;
uint32_t n_max = 0;
const char *output_file = nullptr;
uint32_t report_period = 60;
uint32_t save_period = 3600;
uint32_t factor_stop_rate = 0;
uint64_t min_factor_to_report = 100000;
double baby_step_factor = 1.0;
// Elements per slot at most: 1000 baby steps need 1000/0.65, about 1538 slots, which
// init_hashtable rounds up to 2048.
double hash_max_density = 0.65;
uint32_t subseq_force_base = 0;
uint32_t subseq_limit_base = 2880;
int mod_filter_opt = 0;
int no_filter_opt = 0;
// While zero, save_factor returns without opening the factors file.
int factors_opt = 0;
int newpgen_opt = 0;
int prp_opt = 0;
int pfgw_opt = 0;
int abcd_opt = 0;
int check_opt = 1;
int checkpoint_opt = 0;
int duplicates_opt = 0;
int verbose = 1;
uint32_t thread_count = 1;
const char *factors_file_name = "qxfactors.txt";
const char *checkpoint_file_name = "checkpoint.txt";

uint32_t factor_count = 0;
uint32_t remaining_terms = 0;
uint64_t k_max = 0;
uint64_t abs_c_max = 0;
