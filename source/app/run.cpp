// The main flow of the program: the options (read by app/options), and the
// fixed order of the steps that follow them.
#include "app/run.h"

#include <getopt.h>

#include <cinttypes>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "app/boinc_app.h"
#include "app/driver.h"
#include "app/events.h"
#include "app/frame.h"
#include "app/options.h"
#include "base/global.h"
#include "base/priority.h"
#include "base/util.h"
#include "engine/bsgs.h"
#include "io/apply.h"
#include "io/checkpoint.h"
#include "io/gfn_reader.h"
#include "io/output_files.h"
#include "io/reader.h"
#include "io/writers.h"
#include "sieve/candidates.h"
#include "sieve/factors.h"
#include "sieve/gfn.h"
#include "sieve/sequences.h"

#define DESC "A sieve for integer sequences in n of the form k*b^n+c"
// QX_VERSION comes from the build (the version of the CMake project).
#ifndef QX_VERSION
#error "QX_VERSION must be defined by the build"
#endif

static void banner() { report("%s %s -- %s.", PROGRAM_NAME, QX_VERSION, DESC); }

// After -x without -P, or with nothing left to sieve: the sieve is written
// as it stands, with the bound in force (the factors do not show which
// primes were covered), and nothing is sieved.
static int stop_after_applying(sieve_table &t, int status) {
  uint64_t p = p_min < 3 ? 3 : p_min;
  write_output_files(t, p);
  logger("%s stopped: at p=%" PRIu64 " because %s.", PROGRAM_NAME, p, "factors were applied");
  close_factors_file();
  return status;
}

// The reader's poll: a SIGINT or SIGTERM received while the inputs are
// read ends the run there, at the bound known so far. Nothing was sieved,
// so nothing is written, and a half-read sieve never is.
static void stop_if_signalled_reading() { stop_if_signalled(p_min < 3 ? 3 : p_min); }

// The run on its table t, which the run's options and inputs fill.
static int run_steps(sieve_table &t, int argc, char **argv) {
  // A run is usually watched through a redirected log: each status line and
  // factor should reach it as soon as it is printed.
  setvbuf(stdout, nullptr, _IOLBF, 0);
  // A file that reaches the size limit (ulimit -f) is as a full disk: the
  // write fails (EFBIG) and is handled where it is made, instead of SIGXFSZ
  // ending the process in the middle of a line.
  signal(SIGXFSZ, SIG_IGN);
  make_new_failure_fatal();
  boinc_app_init();
  run_options opts;
  if (!parse_options(argc, argv, opts)) return 1;
  // The lower layers read the options in base/global.
  apply_options(opts);
  factors_apply factors_files;
  for (const char *name : opts.factors_files) factors_files.add_file(boinc_app_file(name));

  // Asked for by name, so printed also with -q, and alone.
  if (opts.version) {
    printf("%s %s\n", PROGRAM_NAME, QX_VERSION);
    exit(0);
  }

  if (verbose != 0) banner();

  if (opts.help) {
    print_help();
    exit(0);
  }
  boinc_app_names();

  if (optind >= argc && opts.gfn == 0) error("At least one sequence or input file must be specified.");
  if (opts.gfn != 0 && optind < argc)
    error("--gfn %u starts a new GFN sieve of x^%u+1 for -n <= x <= -N: `%s' cannot be added to it.", opts.gfn,
          opts.gfn, argv[optind]);

  if (opts.idle) set_idle_priority();

  // Before the inputs are read, which can take long: a stop from here on is
  // a clean one. A read waiting on standard input returns on the signal.
  install_signal_handlers(false);
  input_session inputs;
  inputs.poll = stop_if_signalled_reading;
  t.n_min = n_min;  // the input settles the table's range from here on
  t.n_max = n_max;
  factors_files.check_files();
  if (opts.gfn != 0) gfn_new_sieve(t, opts.gfn, "--gfn");
  std::vector<const char *> input_files;
  for (int i = optind; i < argc; i++) {
    gfn_refuse_mix(inputs, argv[i]);  // nothing may follow a GFN file
    if (parse_input_seq_str(t, argv[i], "command line") == UINT32_MAX) {
      const char *name = boinc_app_file(argv[i]);
      if (!read_input_file(t, inputs, name))
        error("Unrecognised sequence or file `%s': line %d is in no known format.", argv[i], line_counter);
      input_files.push_back(name);
    }
  }
  if (t.isGFN) warn_unused_in_gfn(opts);

  // A GFN sieve writes its GFN file alone (by default gfn_N.pfgw).
  static std::string gfn_default;
  if (t.isGFN && output_file == nullptr && !(checkpoint_opt && factors_opt)) {
    gfn_default = gfn_file_name(t);
    output_file = boinc_app_file(gfn_default.c_str());
  }
  if (output_file == nullptr && !format_option_given() && !(checkpoint_opt && factors_opt))
    output_file = boinc_app_file(DEFAULT_OUTPUT_FILE);

  // Interrupted file writes resume from here on. The checkpoint is one of
  // the files claimed; a stop from here on releases them.
  install_signal_handlers();
  claim_output_files(t, input_files, factors_files.files());

  boinc_app_range(p_min);
  if (checkpoint_opt) read_checkpoint(t, inputs, p_min, p_max != 0 ? p_max : UINT64_MAX);

  if (p_max != 0 && p_max < p_min)
    error("--pmin %" PRIu64 " cannot be greater than --pmax %" PRIu64 ".", p_min, p_max);
  p_max_given = p_max != 0;  // -P 0 leaves the default, as no -P does
  if (t.n_max != 0 && t.n_max < t.n_min) error("--nmin %u cannot be greater than --nmax %u.", t.n_min, t.n_max);

  if (t.isGFN)
    gfn_finish_candidates(t);
  else
    finish_candidate_seqs(t);

  // A signal during the set-up so far, or during the merge, stops the run
  // before anything is written.
  const uint64_t first_p = p_min < 3 ? 3 : p_min;
  stop_if_signalled(first_p);
  int status = 0;
  if (!factors_files.files().empty()) {
    status = factors_files.apply(t);
    stop_if_signalled(first_p);
    if (p_max == 0 || t.remaining_terms == 0) return stop_after_applying(t, status);
  }

  if (t.remaining_terms != 0)
    sieve(t, parse_mod_form(opts.mod_form));
  else
    report("No remaining terms to sieve");

  return status;
}

// A failure anywhere below ends the run here, once, in the same words.
int quorlex_main(int argc, char **argv) {
  sieve_table t;
  try {
    return run_steps(t, argc, argv);
  } catch (const run_error &e) {
    return finish_on_error(e);
  }
}
