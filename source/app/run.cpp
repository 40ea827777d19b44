// The main flow of the program: the options (read by app/options), and the
// fixed order of the steps that follow them.
#include "app/run.h"

#include <getopt.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstring>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "app/boinc_app.h"
#include "run/driver.h"
#include "run/events.h"
#include "run/frame.h"
#include "run/rectangle_run.h"
#include "run/steps.h"
#include "app/options.h"
#include "run/run_context.h"
#include "base/priority.h"
#include "base/util.h"
#include "engine/bsgs.h"
#include "io/apply.h"
#include "io/checkpoint.h"
#include "io/gfn_reader.h"
#include "io/output_files.h"
#include "io/reader.h"
#include "io/run_output.h"
#include "io/writers.h"
#include "sieve/candidates.h"
#include "sieve/factors.h"
#include "sieve/gfn.h"
#include "sieve/rectangle_sequences.h"
#include "sieve/sequences.h"

#define DESC "A sieve for integer sequences in n of the form k*b^n+c"
// QX_VERSION comes from the build (the version of the CMake project).
#ifndef QX_VERSION
#error "QX_VERSION must be defined by the build"
#endif

static void banner() { report("%s %s -- %s.", PROGRAM_NAME, QX_VERSION, DESC); }

// The reader's poll: a SIGINT or SIGTERM received while the inputs are
// read ends the run there, at the bound known so far. Nothing was sieved,
// so nothing is written, and a half-read sieve never is.
static void stop_if_signalled_reading(const input_session &inputs) {
  stop_if_signalled(*static_cast<run_context *>(inputs.poll_owner), inputs.p_min < 3 ? 3 : inputs.p_min);
}

// The run, which its options and inputs fill.
static int run_steps(run_context &run, int argc, char **argv) {
  sieve_table &t = run.table;
  // A run is usually watched through a redirected log: each status line and
  // factor should reach it as soon as it is printed.
  setvbuf(stdout, nullptr, _IOLBF, 0);
  // A file that reaches the size limit (ulimit -f) is as a full disk: the
  // write fails (EFBIG) and is handled where it is made, instead of SIGXFSZ
  // ending the process in the middle of a line.
  signal(SIGXFSZ, SIG_IGN);
  make_new_failure_fatal();
  boinc_app_init();
  run.hooks.client_due = boinc_app_due;
  run.hooks.client_quit = boinc_app_poll;
  run_options &opts = run.opts;
  if (!parse_options(argc, argv, opts)) return 1;
  run.messages.verbose = opts.verbose;
  // "-o -": the sieve goes to standard output, so the messages go to
  // standard error.
  run.messages.to_stderr = opts.output_file != nullptr && strcmp(opts.output_file, "-") == 0;
  opts.terminal = isatty(STDOUT_FILENO) != 0;
  settle_threads(opts);
  factors_apply factors_files;
  for (const char *name : opts.factors_files) factors_files.add_file(boinc_app_file(name));

  // Asked for by name, so printed also with -q, and alone.
  if (opts.version) {
    printf("%s %s\n", PROGRAM_NAME, QX_VERSION);
    return 0;
  }

  if (opts.verbose != 0) banner();

  if (opts.help) {
    print_help();
    return 0;
  }
  // A factors-only run writes the factors file with or without -f, so the
  // BOINC start-up creates it as for -f.
  if (opts.factors_only) opts.factors = true;
  boinc_app_names(opts);
  run.messages.log_file_name = opts.log_file_name;
  set_sieve_options(t, opts);
  t.factors.name = opts.factors_file_name;  // as the BOINC start-up named it

  if (opts.factors_only) {
    for (int i = optind; i < argc; i++) opts.k_templates.push_back(argv[i]);
    const rectangle r = rectangle_of_options(opts);
    if (opts.idle) set_idle_priority();
    boinc_app_range(opts.p_min);  // before a checkpoint raises it
    run_factors_only(run, r);
    return 0;
  }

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
  inputs.poll_owner = &run;
  inputs.p_min = opts.p_min;
  t.n_min = opts.n_min;  // the input settles the table's range from here on
  t.n_max = opts.n_max;
  factors_files.check_files();
  if (opts.gfn != 0) gfn_new_sieve(t, opts.gfn, "--gfn");
  std::vector<const char *> input_files;
  const char *first_file = nullptr, *first_template = nullptr;
  std::vector<int64_t> template_cs;  // the c of each template k*b^n+c
  const bool k_range = opts.k_min != 0 && opts.k_max != 0;
  if (k_range && opts.k_min > opts.k_max)
    error("--kmin %" PRIu64 " cannot be greater than --kmax %" PRIu64 ".", opts.k_min, opts.k_max);
  for (int i = optind; i < argc; i++) {
    gfn_refuse_mix(inputs, argv[i]);  // nothing may follow a GFN file
    if (parse_input_seq_str(t, argv[i], "command line") == UINT32_MAX) {
      uint32_t b;
      int64_t c;
      if (scan_seq_template(argv[i], &b, &c) != 0) {
        if (!k_range) error("The template `%s' needs --kmin and --kmax, the range of its k.", argv[i]);
        if (first_file != nullptr)
          error("The template `%s' cannot be sieved together with the file `%s': a rectangle of k is a new sieve.",
                argv[i], first_file);
        parse_input_seq_template(t, argv[i], "command line", &c);
        template_cs.push_back(c);
        if (first_template == nullptr) first_template = argv[i];
        continue;
      }
      if (first_template != nullptr)
        error("`%s' cannot be sieved together with the template `%s': a rectangle of k is a new sieve.", argv[i],
              first_template);
      if (first_file == nullptr) first_file = argv[i];
      const char *name = boinc_app_file(argv[i]);
      if (!read_input_file(t, inputs, name))
        error("Unrecognised sequence or file `%s': line %d is in no known format.", argv[i], inputs.line_count);
      input_files.push_back(name);
    }
  }
  if ((opts.k_min != 0 || opts.k_max != 0) && first_template == nullptr)
    error("--kmin and --kmax give the k of a template such as `k*2^n+1', and no operand is one.");
  if (first_template != nullptr) add_seq_rectangle(t, opts.k_min, opts.k_max, template_cs);
  opts.p_min = inputs.p_min;
  // -n and -N with sieve files keep the terms of that range, in a word.
  if (!input_files.empty() && (option_given(opts, 'n') || option_given(opts, 'N'))) {
    const uint32_t n0 = option_given(opts, 'n') ? opts.n_min : 0;
    const uint32_t n1 = option_given(opts, 'N') ? opts.n_max : UINT32_MAX - 1;
    trim_counts trim = trim_listed_terms(t, n0, n1);
    report("Kept %" PRIu64 " term%s with %u <= %s <= %u of the files read; %" PRIu64 " outside left out.", trim.kept,
           plural(trim.kept), n0, t.isGFN ? "x" : "n", n1, trim.left_out);
    remove_eliminated_sequences(t);
    if (t.seq_count == 0) error("No term of the files read has %u <= %s <= %u.", n0, t.isGFN ? "x" : "n", n1);
  }
  if (t.isGFN) warn_unused_in_gfn(opts);

  // A GFN sieve writes its GFN file alone (by default gfn_N.pfgw).
  std::string gfn_default;  // lives as long as the run
  if (t.isGFN && opts.output_file == nullptr && !(opts.checkpoint && opts.factors)) {
    gfn_default = gfn_file_name(t);
    opts.output_file = boinc_app_file(gfn_default.c_str());
  }
  if (opts.output_file == nullptr && !format_option_given(opts) && !(opts.checkpoint && opts.factors))
    opts.output_file = boinc_app_file(DEFAULT_OUTPUT_FILE);

  // The client's range, for the fraction done it reports.
  boinc_app_range(opts.p_min);
  run_output output(opts);
  return run_after_reading(run, inputs, output, input_files, factors_files).status;
}

// A failure anywhere below ends the run here, once, in the same words.
int quorlex_main(int argc, char **argv) {
  run_context run;
  return quorlex_main(run, argc, argv);
}

int quorlex_main(run_context &run, int argc, char **argv) {
  message_scope messages(run.messages);
  try {
    return run_steps(run, argc, argv);
  } catch (const run_error &e) {
    return finish_on_error(e);
  } catch (const run_stopped &stop) {
    return stopped_status(stop);
  }
}

int stopped_status(const run_stopped &stop) {
  // A run stopped by a signal ends by it, as the shell expects of a stopped
  // program.
  if (stop.signal != 0) {
    signal(stop.signal, SIG_DFL);
    raise(stop.signal);
  }
  return stop.status;
}
