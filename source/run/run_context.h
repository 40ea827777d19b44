// One run of the sieve as a value: its options, its table, the settings of
// its messages, its clock, its events and what the library follows of it.
// The program makes one in quorlex_main, the library one per
// quorlex::sieve; the driver, the events and the frame take it by
// reference. Two runs share nothing here, so two may go on at once on two
// threads (each printing through its own message_scope).
#pragma once
#include <cstdint>

#include "run/run_events.h"
#include "base/clock.h"
#include "base/run_options.h"
#include "base/util.h"
#include "sieve/sieve_table.h"

// What the caller of a run follows of it; a null hook is not called.
// `progress` is told p at each status report and `finished` the reason and
// the bound of each stop line, and whether the files hold the sieve there
// (false: the final save failed); each gets `owner` (the library's sieve).
// `client_due` and `client_quit` are the program's BOINC glue: whether the
// client is due a look at the seconds `now` of the run (the events wake for
// it), and, between primes, why the client asks the run to quit (null: it
// does not), after it may have saved the run through `save`.
struct run_context;
struct run_hooks {
  void *owner = nullptr;
  void (*progress)(void *owner, uint64_t p) = nullptr;
  void (*finished)(void *owner, const char *reason, uint64_t p, bool saved) = nullptr;
  bool (*client_due)(uint32_t now) = nullptr;
  const char *(*client_quit)(uint64_t p, run_context &run, bool (*save)(run_context &run, uint64_t p)) = nullptr;
};

struct run_context {
  run_options opts;
  sieve_table table;
  message_settings messages;
  // The run's time: zero at its first reading, which the run takes at its
  // start; tests give it another source (and a fixed calendar date).
  elapsed_clock clock{monotonic_millisec};
  wall_clock_fun wall_clock = system_wall_clock;
  run_events events;
  run_hooks hooks;
  bool table_finished = false;  // finish_table (run/steps.h) made the table ready to sieve
  // The state of the lower layers' parts of a run (the factors file, the
  // locks and the checkpoint's identity, the sieving threads) joins here as
  // each becomes a value.

  run_context() { clock.millisecs(); }
  run_context(const run_context &) = delete;
  run_context &operator=(const run_context &) = delete;
};
