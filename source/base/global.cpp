// Definitions and defaults of the option variables and run counters, from
// one list, so that reset_options() gives exactly the values a program
// starts with.
#include "base/global.h"

// Keeps each option's type, name and initial value in one row, and expands the rows twice by
// passing a different macro as X: first into definitions, then into the assignments of
// reset_options(). A new option needs a row here and a matching extern declaration in the header.
// A value with a bare comma would split into extra macro arguments.
#define QX_GLOBALS(X)                                   \
  X(uint64_t, p_min, 0)                                 \
  X(uint64_t, p_max, 0)                                 \
  X(uint32_t, n_min, 0)                                 \
  X(uint32_t, n_max, 0)                                 \
  X(const char *, output_file, nullptr)                 \
  X(uint32_t, report_period, DEFAULT_REPORT_PERIOD)     \
  X(uint32_t, save_period, DEFAULT_SAVE_PERIOD)         \
  X(uint32_t, factor_stop_rate, 0)                      \
  X(uint64_t, min_factor_to_report, DEFAULT_MIN_FACTOR) \
  X(double, baby_step_factor, 1.0)                      \
  X(double, hash_max_density, DEFAULT_HASH_DENSITY)     \
  X(uint32_t, subseq_force_base, 0)                     \
  X(uint32_t, subseq_limit_base, 2880)                  \
  X(int, mod_filter_opt, 0)                             \
  X(int, no_filter_opt, 0)                              \
  X(int, factors_opt, 0)                                \
  X(int, newpgen_opt, 0)                                \
  X(int, prp_opt, 0)                                    \
  X(int, pfgw_opt, 0)                                   \
  X(int, abcd_opt, 0)                                   \
  X(int, check_opt, 1)                                  \
  X(int, checkpoint_opt, 0)                             \
  X(int, duplicates_opt, 0)                             \
  X(int, verbose, 1)                                    \
  X(uint32_t, thread_count, 1)                          \
  X(const char *, factors_file_name, "qxfactors.txt")   \
  X(const char *, checkpoint_file_name, "checkpoint.txt")

// The row for check_opt becomes int check_opt = 1; at namespace scope. In the const char * rows
// only the text is const, so the pointer can still be reassigned.
#define QX_DEFINE(type, name, value) type name = value;
QX_GLOBALS(QX_DEFINE)

void reset_options() {
// The type is dropped on purpose: with it, each row would declare a local that shadows the global
// and leaves it unchanged. String options get only their pointer back; the text they pointed to
// before is not freed.
#define QX_RESET(type, name, value) name = value;
  QX_GLOBALS(QX_RESET)
}
