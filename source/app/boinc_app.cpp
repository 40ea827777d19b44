// The BOINC API calls of the program, compiled in with QX_BOINC only.
//
// The API is started with process control left to the program (no direct
// action): a quit or abort request, or a client that stops answering, is
// handed to the event processing, which finishes the run as for SIGTERM, so
// the factors found so far and the checkpoint are on the disk before the
// process ends; a suspension is waited out in the poll. Every exit() ends
// through boinc_finish with its status (registered with on_exit), which
// writes boinc_finish_called and tells the client that the task is done;
// an end by a signal does not, since the task is not done then. Without a
// client the API runs in its standalone mode: names resolve to themselves.
#include "app/boinc_app.h"

#ifdef QX_BOINC

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <string>

#include "app_ipc.h"
#include "boinc_api.h"
#include "diagnostics.h"
#include "run/run_context.h"
#include "base/progress.h"
#include "base/run_options.h"
#include "base/util.h"

static std::deque<std::string> names;  // resolved names, stable addresses
static uint64_t range_lo = 0;
static uint32_t next_poll = 0;
static bool poll_due = false;
static bool finishing = false;

static void finish_on_exit(int status, void *) {
  if (finishing) return;
  finishing = true;
  boinc_finish(status);  // does not return: it ends the process
}

void boinc_app_init() {
  // Under a client (which writes the slot's init data file) standard error
  // goes to stderr.txt, which the client returns with the result; run by
  // hand, warnings stay on the terminal. Nothing else of the diagnostics:
  // no signal handlers of its own, no heap checks.
  boinc_init_diagnostics(access(INIT_DATA_FILE, F_OK) == 0 ? BOINC_DIAG_REDIRECTSTDERR : 0);
  BOINC_OPTIONS options;
  boinc_options_defaults(options);
  options.direct_process_action = 0;
  boinc_init_options(&options);
  on_exit(finish_on_exit, nullptr);
}

const char *boinc_app_file(const char *logical) {
  if (logical == nullptr) return nullptr;
  std::string physical;
  if (boinc_resolve_filename_s(logical, physical) != 0) physical = logical;
  names.push_back(physical);
  return names.back().c_str();
}

void boinc_app_names(run_options &opts) {
  opts.output_file = boinc_app_file(opts.output_file);
  opts.factors_file_name = boinc_app_file(opts.factors_file_name);
  opts.checkpoint_file_name = boinc_app_file(opts.checkpoint_file_name);
  opts.log_file_name = boinc_app_file(opts.log_file_name);
  // A result must hold its factors file even when the unit found none.
  if (opts.factors) {
    FILE *f = fopen(opts.factors_file_name, "a");
    if (f != nullptr) fclose(f);
  }
}

uint32_t boinc_app_threads() {
  if (access(INIT_DATA_FILE, F_OK) != 0) return 0;
  APP_INIT_DATA data;
  boinc_get_init_data(data);
  // A fraction of a processor is still one thread.
  return data.ncpus >= 2 ? (uint32_t)std::fmin(std::floor(data.ncpus), 1024) : 1;
}

void boinc_app_range(uint64_t p_lo) { range_lo = p_lo; }

bool boinc_app_due(uint32_t now) {
  if (now >= next_poll) {
    next_poll = now + 1;
    poll_due = true;
  }
  return poll_due;
}

static const char *quit_reason() {
  if (boinc_status.abort_request) return "the client aborted the work unit";
  if (boinc_status.quit_request) return "the client asked the work unit to stop";
  if (boinc_status.no_heartbeat) return "the client stopped answering";
  return nullptr;
}

const char *boinc_app_poll(uint64_t p, run_context &run, bool (*save)(run_context &run, uint64_t p)) {
  if (!poll_due) return nullptr;
  poll_due = false;
  boinc_fraction_done(fraction_done(range_lo, run.opts.p_max, p));
  while (boinc_status.suspended && quit_reason() == nullptr) usleep(100000);
  if (const char *why = quit_reason()) return why;
  if (boinc_time_to_checkpoint()) {
    save(run, p);
    boinc_checkpoint_completed();
  }
  return nullptr;
}

#else

void boinc_app_init() {}
const char *boinc_app_file(const char *logical) { return logical; }
void boinc_app_names(run_options &) {}
uint32_t boinc_app_threads() { return 0; }
void boinc_app_range(uint64_t) {}
bool boinc_app_due(uint32_t) { return false; }
const char *boinc_app_poll(uint64_t, run_context &, bool (*)(run_context &, uint64_t)) { return nullptr; }

#endif
