// The steps of a run once its inputs are read (steps.h).
#include "run/steps.h"

#include <cinttypes>

#include "base/util.h"
#include "io/apply.h"
#include "io/checkpoint.h"
#include "io/input_session.h"
#include "io/output_files.h"
#include "io/run_output.h"
#include "io/writers.h"
#include "run/driver.h"
#include "run/events.h"
#include "run/frame.h"
#include "run/run_context.h"
#include "sieve/candidates.h"
#include "sieve/gfn.h"

void finish_table(run_context &run) {
  if (run.table_finished) return;
  run.table_finished = true;
  if (run.table.isGFN)
    gfn_finish_candidates(run.table);
  else
    finish_candidate_seqs(run.table);
}

// After -x without -P, or with nothing left to sieve: the sieve is written
// as it stands, with the bound in force (the factors do not show which
// primes were covered), and nothing is sieved.
static void stop_after_applying(run_context &run, uint64_t p) {
  sieve_table &t = run.table;
  write_output_files(t, t.output->out, p);
  logger("%s stopped: at p=%" PRIu64 " because %s.", PROGRAM_NAME, p, "factors were applied");
  t.factors.close_factors_file();
  if (run.hooks.finished != nullptr) run.hooks.finished(run.hooks.owner, "factors were applied", p, true);
}

run_outcome run_after_reading(run_context &run, input_session &inputs, run_output &output,
                              const std::vector<const char *> &input_files, factors_apply &factors_files) {
  sieve_table &t = run.table;
  run_options &opts = run.opts;
  // Interrupted file writes resume from here on. The checkpoint is one of
  // the files claimed; a stop from here on releases them.
  install_signal_handlers();
  t.output = &output;
  output.locks = claim_output_files(t, opts, input_files, factors_files.files());

  inputs.p_min = opts.p_min;
  if (opts.checkpoint) read_checkpoint(t, inputs, output, opts.p_min, opts.p_max != 0 ? opts.p_max : UINT64_MAX);
  opts.p_min = inputs.p_min;

  if (opts.p_max != 0 && opts.p_max < opts.p_min)
    error("--pmin %" PRIu64 " cannot be greater than --pmax %" PRIu64 ".", opts.p_min, opts.p_max);
  opts.p_max_given = opts.p_max != 0;  // -P 0 leaves the default, as no -P does
  if (t.n_max != 0 && t.n_max < t.n_min) error("--nmin %u cannot be greater than --nmax %u.", t.n_min, t.n_max);

  finish_table(run);

  // A signal during the set-up so far, or during the merge, stops the run
  // before anything is written.
  const uint64_t first_p = opts.p_min < 3 ? 3 : opts.p_min;
  stop_if_signalled(run, first_p);
  run_outcome outcome;
  if (!factors_files.files().empty()) {
    outcome.status = factors_files.apply(t);
    stop_if_signalled(run, first_p);
    if (opts.p_max == 0 || t.remaining_terms == 0) {
      stop_after_applying(run, first_p);
      return outcome;
    }
  }

  if (t.remaining_terms != 0) {
    sieve(run);
    outcome.sieved = true;
  } else {
    report("No remaining terms to sieve");
  }
  return outcome;
}
