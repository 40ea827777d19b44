// The library's sieve (include/quorlex/quorlex.h) over the program's own
// flow: the same steps as the command line after its options (app/run.cpp),
// in the same order, with the options struct in place of the option loop.
// Each quorlex::sieve owns its run (run_context), files' state and reading:
// two sieves share nothing of theirs, so they may go on one after another
// or at once on two threads.
#include <quorlex/quorlex.h>

#include <atomic>
#include <cinttypes>
#include <cmath>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <exception>
#include <mutex>

#include "run/driver.h"
#include "run/events.h"
#include "run/frame.h"
#include "run/steps.h"
#include "run/run_context.h"
#include "base/clock.h"
#include "base/progress.h"
#include "base/text.h"
#include "base/util.h"
#include "engine/bsgs.h"
#include "engine/hashtable.h"
#include "io/apply.h"
#include "io/checkpoint.h"
#include "io/output_files.h"
#include "io/reader.h"
#include "io/writers.h"
#include "sieve/candidates.h"
#include "sieve/factors.h"
#include "sieve/gfn.h"
#include "sieve/sequences.h"
#include "sieve/sieve_table.h"
#include "sieve/subseq.h"

namespace quorlex {

#ifndef QX_VERSION
#error "QX_VERSION must be defined by the build"
#endif

const char *version() { return QX_VERSION; }

// The notation of the program's factor lines (kbnc_str, sieve/sequences):
// "k*b^n+c", and "b^n+c" for k = 1, which is also that of x^N+1.
std::string factor_line(const factor &f) {
  char text[160];
  const char *dup = f.duplicate ? " (duplicate)" : "";
  if (f.k == 1)
    snprintf(text, sizeof text, "%" PRIu64 " | %u^%u%+" PRId64 "%s", f.p, f.b, f.n, f.c, dup);
  else
    snprintf(text, sizeof text, "%" PRIu64 " | %" PRIu64 "*%u^%u%+" PRId64 "%s", f.p, f.k, f.b, f.n, f.c, dup);
  return text;
}

namespace {

// Where the sequences of from_sequences come from, in messages.
const char SEQUENCES_GIVEN[] = "the sequences given";

[[noreturn]] QX_PRINTF(1, 2) void refuse(const char *fmt, ...) {
  char text[1024];
  va_list args;
  va_start(args, fmt);
  vsnprintf(text, sizeof text, fmt, args);
  va_end(args);
  throw error(text);
}

// The bounds of the option loop's arguments (app/run.cpp).
const uint32_t MAX_REPORT_PERIOD = 3600;
const unsigned MAX_THREADS = 1024;
const double MIN_HASH_DENSITY = (double)BABY_STEPS_MAX / (double)(UINT32_C(1) << 29);
const unsigned ALL_FORMATS = newpgen | prp | pfgw | abcd;

// The options' values that the option loop would refuse, refused alike.
void check_options(const options &o) {
  if (!std::isfinite(o.baby_steps) || !(o.baby_steps > 0.0)) refuse("options::baby_steps must be positive.");
  if (!std::isfinite(o.hash_density) || !(o.hash_density > 0.0)) refuse("options::hash_density must be positive.");
  if (o.hash_density < MIN_HASH_DENSITY)
    refuse("options::hash_density %g is too small: the hashtable would exceed 1 GiB.", o.hash_density);
  if (o.report_seconds > MAX_REPORT_PERIOD)
    refuse("options::report_seconds %u is out of range: at most %u.", o.report_seconds, MAX_REPORT_PERIOD);
  if (o.save_minutes > UINT32_MAX / 60) refuse("options::save_minutes %u is out of range.", o.save_minutes);
  if (o.stop_rate > UINT32_MAX / 1000) refuse("options::stop_rate %u is out of range.", o.stop_rate);
  if ((o.formats & ~ALL_FORMATS) != 0) refuse("options::formats holds no format %#x.", o.formats & ~ALL_FORMATS);
  if (o.verbosity < 0 || o.verbosity > 2) refuse("options::verbosity %d is none of 0, 1 and 2.", o.verbosity);
  if (o.factors_file && o.factors_file_name.empty()) refuse("options::factors_file_name is empty.");
  if (o.checkpoint && o.checkpoint_file_name.empty()) refuse("options::checkpoint_file_name is empty.");
  for (const std::string &name : o.apply_factors) {
    FILE *f = fopen(name.c_str(), "r");
    if (f == nullptr) refuse("Failed to open input file `%s'.", name.c_str());
    fclose(f);
  }
}

void check_exponent_range(uint32_t lo, uint32_t hi, const char *what) {
  if (hi == 0) refuse("A new sieve needs the greatest %s (n_max).", what);
  if (hi > UINT32_MAX - 1) refuse("The greatest %s %u is out of range.", what, hi);
  if (hi < lo) refuse("The least %s %u cannot be greater than the greatest %u.", what, lo, hi);
}

// A sequence's text as the program reads it from its command line: what it
// would refuse (no sequence, a number out of range, a base that differs) is
// refused alike, before the text goes into the table.
void check_sequence(const std::string &text, uint32_t *first_base) {
  uint64_t k;
  uint32_t b;
  int64_t c;
  std::string bad;
  const char *s = text.c_str();
  int r = scan_seq(s, &k, &b, &c, &bad);
  if (r == 0) refuse("`%s' is no sequence k*b^n+c.", quoted_start(s).c_str());
  if (r == SEQ_BAD_NUMBER)
    refuse("Number `%s' is out of range in sequence `%s' from `%s'.", quoted_start(bad.c_str()).c_str(),
           quoted_start(s).c_str(), SEQUENCES_GIVEN);
  if (r == SEQ_TEXT_AFTER)
    refuse("Text `%s' follows c in sequence `%s' from `%s'.", bad.c_str(), quoted_start(s).c_str(), SEQUENCES_GIVEN);
  if (b < 2) refuse("Invalid base %u in `%s'.", b, SEQUENCES_GIVEN);
  if (*first_base != 0 && b != *first_base)
    refuse("Base %u in `%s' does not match base %u from `%s'.", b, SEQUENCES_GIVEN, *first_base, SEQUENCES_GIVEN);
  *first_base = b;
}

const options &checked(const options &o) {
  check_options(o);
  return o;
}

}  // namespace

struct sieve::impl {
  options opts;  // the run's options point to its texts
  // The run: its options, its table, messages, clock and events; its clock
  // starts with the sieve, as the program's with the program.
  run_context run;
  sieve_table &table = run.table;  // this sieve's sequences, subsequences and counters
  std::vector<std::string> inputs;
  input_session reading;         // what the reading of the inputs keeps
  run_output output{run.opts};   // the claim on the files, the save's state
  factors_apply factors_files;   // options::apply_factors
  bool ran = false;
  bool broken = false;  // a call failed half way: only the destruction is left
  uint64_t bound = 3;

  // During a run: the callbacks, a callback's exception, and the stop line.
  const callbacks *on = nullptr;
  std::exception_ptr callback_failure;
  bool finished = false;
  std::string end_reason;
  uint64_t end_p = 0;
  bool end_saved = true;
  int end_status = 0;  // the status a run ended with before the driver returned

  // Takes the process's sieve state and sets the options.
  explicit impl(const options &o) : opts(checked(o)) { set_options(); }

  void set_options() {
    const options &o = opts;
    run_options &r = run.opts;
    r.verbose = o.verbosity;
    r.min_factor_to_report = o.min_factor;
    r.check = o.check;
    r.duplicates = o.duplicates;
    r.no_filter = o.no_filter;
    r.baby_step_factor = o.baby_steps;
    r.hash_max_density = o.hash_density;
    r.subseq_force_base = o.force_base;
    r.subseq_limit_base = o.limit_base != 0 ? o.limit_base : 1;
    r.output_file = o.output.empty() ? nullptr : o.output.c_str();
    r.newpgen = (o.formats & newpgen) != 0;
    r.prp = (o.formats & prp) != 0;
    r.pfgw = (o.formats & pfgw) != 0;
    r.abcd = (o.formats & abcd) != 0;
    r.factors = o.factors_file;
    r.factors_file_name = o.factors_file_name.c_str();
    r.checkpoint = o.checkpoint;
    r.checkpoint_file_name = o.checkpoint_file_name.c_str();
    r.report_period = o.report_seconds != 0 ? o.report_seconds : MAX_REPORT_PERIOD;
    r.save_period = 60 * o.save_minutes;
    r.factor_stop_rate = 1000 * o.stop_rate;
    // A log of no name: its lines go nowhere (a name the files' claim accepts).
    r.log_file_name = o.log_file.empty() ? "/dev/null" : o.log_file.c_str();
    run.messages = message_settings{r.verbose, r.log_file_name};
    set_sieve_options(table, r);
    table.output = &output;
    message_scope messages(run.messages);
    for (const std::string &name : o.apply_factors) factors_files.add_file(name.c_str());
    factors_files.check_files();
  }

  void check_usable() const {
    if (broken) refuse("This sieve failed earlier: make a new one.");
  }

  // The first table, from what was read (finish_candidate_seqs).
  void make_table() { finish_table(run); }

  // A failure half way: the sieving threads stopped, the files' locks
  // released, and nothing more of this sieve but its destruction.
  void abandon() {
    broken = true;
    output.locks.release();
  }

  result run_range(uint64_t p_lo, uint64_t p_hi, unsigned threads);
};

namespace {

// The one place where a failure inside the sieve reaches the caller: the
// library's own refusals, made where the sieve is as it was, go on as they
// are; a failure of the sieve (run_error, with the message the program
// prints after "ERROR: ") goes on as quorlex::error with its message, and
// leaves its sieve unusable (abandon), as any other failure half way does.
template <class F>
auto guarded(sieve::impl &s, F f) -> decltype(f()) {
  message_scope messages(s.run.messages);
  try {
    return f();
  } catch (const error &) {
    throw;
  } catch (const run_error &e) {
    s.abandon();
    throw error(e.what());
  } catch (...) {
    s.abandon();
    throw;
  }
}

void request_stop(sieve::impl &s) { s.run.events.notify(STOP_REQUESTED); }

void on_factor(void *context, uint64_t p, uint64_t k, uint32_t n, int64_t c, bool duplicate) {
  sieve::impl &s = *static_cast<sieve::impl *>(context);
  if (s.callback_failure) return;
  const sieve_table &t = s.table;
  factor f = t.isGFN ? factor{p, 1, n, t.base, 1, duplicate} : factor{p, k, t.base, n, c, duplicate};
  try {
    s.on->factor(f);
  } catch (...) {
    s.callback_failure = std::current_exception();
    request_stop(s);
  }
}

progress progress_at(const sieve::impl &s, uint64_t p) {
  const sieve_table &t = s.table;
  double fraction = s.run.opts.p_max_given ? fraction_done(s.run.opts.p_min, s.run.opts.p_max, p) : 0.0;
  return progress{p, fraction, t.remaining_terms, t.factor_count};
}

void on_progress(void *owner, uint64_t p) {
  sieve::impl &s = *static_cast<sieve::impl *>(owner);
  if (s.callback_failure) return;
  try {
    s.on->progress(progress_at(s, p));
  } catch (...) {
    s.callback_failure = std::current_exception();
    request_stop(s);
  }
}

void on_finished(void *owner, const char *reason, uint64_t p, bool saved) {
  sieve::impl &s = *static_cast<sieve::impl *>(owner);
  s.finished = true;
  s.end_reason = reason;
  s.end_p = p;
  s.end_saved = saved;
}


// The caller's handlers of SIGINT and SIGTERM while runs go on: the
// handlers belong to the process, so the first of the runs in progress
// keeps the caller's, and the last one to end puts them back.
class caller_signal_handlers {
 public:
  void enter() {
    std::lock_guard<std::mutex> hold(mu_);
    if (runs_++ != 0) return;
    sigaction(SIGINT, nullptr, &old_int_);
    sigaction(SIGTERM, nullptr, &old_term_);
  }
  void leave() {
    std::lock_guard<std::mutex> hold(mu_);
    if (--runs_ != 0) return;
    sigaction(SIGINT, &old_int_, nullptr);
    sigaction(SIGTERM, &old_term_, nullptr);
  }

 private:
  std::mutex mu_;
  unsigned runs_ = 0;
  struct sigaction old_int_ = {}, old_term_ = {};
};

caller_signal_handlers caller_handlers;

// A run's hold on its sieve: the driver's hooks set to this sieve, and the
// caller's signal handlers kept to be put back. Whatever way the run ends,
// the threads are stopped, the sieve plan released and the locks on the
// files let go.
class run_scope {
 public:
  run_scope(sieve::impl &s, const callbacks &on) : s_(s) {
    caller_handlers.enter();
    s.on = &on;
    s.table.factor_hook = {on.factor ? on_factor : nullptr, &s};
    s.run.hooks = run_hooks{&s, on.progress ? on_progress : nullptr, on_finished, nullptr, nullptr};
    // The signals that came before this run are not its own.
    s.run.events.ignore_signals_so_far();
  }
  ~run_scope() {
    s_.output.locks.release();
    s_.run.hooks = run_hooks{};
    s_.table.factor_hook = {};
    s_.on = nullptr;
    caller_handlers.leave();
  }
  run_scope(const run_scope &) = delete;
  run_scope &operator=(const run_scope &) = delete;

 private:
  sieve::impl &s_;
};

}  // namespace

// The run's steps on what the sieve read (run/steps.h), as the program takes them.
result sieve::impl::run_range(uint64_t p_lo, uint64_t p_hi, unsigned threads) {
  run_options &o = run.opts;
  if (p_lo != 0) o.p_min = p_lo;
  o.p_max = p_hi;
  run.opts.thread_count = threads != 0 ? threads : default_thread_count();

  std::vector<const char *> input_names;
  for (const std::string &name : inputs) input_names.push_back(name.c_str());
  result r = {3, false, "no remaining terms to sieve", 0, 0, 0, 0};
  try {
    run_outcome outcome = run_after_reading(run, reading, output, input_names, factors_files);
    r.status = outcome.status;
    r.complete = outcome.sieved;
  } catch (const run_stopped &e) {  // a run that ended before the driver returned (run/frame.h)
    end_status = e.status;
  }
  r.p = run.opts.p_min < 3 ? 3 : run.opts.p_min;
  if (finished) {
    r.p = end_p;
    r.reason = end_reason;
  }
  bound = r.p;
  r.terms_left = table.remaining_terms;
  r.terms_eliminated = table.factor_count;
  if (end_status > 128) r.signal = end_status - 128;
  return r;
}

sieve::sieve(std::unique_ptr<impl> s) : impl_(std::move(s)) {}
sieve::sieve(sieve &&other) noexcept = default;
sieve &sieve::operator=(sieve &&other) noexcept = default;
sieve::~sieve() = default;

sieve sieve::from_sequences(const std::vector<std::string> &sequences, uint32_t n_min_, uint32_t n_max_,
                            const options &opts) {
  if (sequences.empty()) refuse("At least one sequence must be given.");
  uint32_t b = 0;
  for (const std::string &text : sequences) check_sequence(text, &b);
  check_exponent_range(n_min_, n_max_, "exponent");
  auto s = std::make_unique<impl>(opts);
  guarded(*s, [&] {
    s->table.n_min = n_min_;
    s->table.n_max = n_max_;
    for (const std::string &text : sequences) parse_input_seq_str(s->table, text.c_str(), SEQUENCES_GIVEN);
  });
  return sieve(std::move(s));
}

sieve sieve::from_file(const std::string &path, const options &opts, uint32_t n_min_, uint32_t n_max_) {
  if (path != "-") {
    FILE *f = fopen(path.c_str(), "r");
    if (f == nullptr) refuse("Failed to open input file `%s'.", path.c_str());
    fclose(f);
  }
  auto s = std::make_unique<impl>(opts);
  s->inputs.push_back(path);
  guarded(*s, [&] {
    sieve_table &t = s->table;
    t.n_min = n_min_;
    t.n_max = n_max_;
    s->reading.p_min = s->run.opts.p_min;
    if (!read_input_file(t, s->reading, s->inputs.back().c_str()))
      refuse("Unrecognised sequence or file `%s': line %d is in no known format.", path.c_str(),
             s->reading.line_count);
    s->run.opts.p_min = s->reading.p_min;
    // A list of new sequences needs its range of exponents, as from_sequences.
    for (uint32_t i = 0; i < t.seq_count; i++)
      if (t.SEQ[i].state == SEQ_NEW) check_exponent_range(n_min_, n_max_, t.isGFN ? "x" : "exponent");
    s->bound = s->run.opts.p_min < 3 ? 3 : s->run.opts.p_min;
  });
  return sieve(std::move(s));
}

sieve sieve::gfn(uint32_t N, uint32_t x_min, uint32_t x_max, const options &opts) {
  if (!gfn_exponent_valid(N)) refuse("GFN exponent %u is not a power of two of at least 2.", N);
  check_exponent_range(x_min, x_max, "x");
  auto s = std::make_unique<impl>(opts);
  guarded(*s, [&] {
    s->table.n_min = x_min;
    s->table.n_max = x_max;
    gfn_new_sieve(s->table, N, "quorlex::sieve::gfn");
  });
  return sieve(std::move(s));
}

result sieve::run(uint64_t p_lo, uint64_t p_hi, unsigned threads, const callbacks &on) {
  if (!impl_) refuse("This sieve has been moved from.");
  impl &s = *impl_;
  s.check_usable();
  if (s.ran) refuse("This sieve has been run already: read the file it wrote to go on.");
  if (threads > MAX_THREADS) refuse("%u threads are too many: at most %u.", threads, MAX_THREADS);
  if (p_hi == 1 || p_hi == 2) refuse("p_max %" PRIu64 " is below 3, the smallest prime sieved.", p_hi);
  uint64_t lo = p_lo != 0 ? p_lo : s.run.opts.p_min;
  if (p_hi != 0 && p_hi < lo) refuse("p_min %" PRIu64 " cannot be greater than p_max %" PRIu64 ".", lo, p_hi);
  s.ran = true;
  result r;
  {
    run_scope scope(s, on);
    r = guarded(s, [&] { return s.run_range(p_lo, p_hi, threads); });
  }
  // Outside the run, under the caller's handlers again.
  if (r.signal != 0) raise(r.signal);
  if (s.end_status == 1 || !s.end_saved)
    refuse("The run stopped at p=%" PRIu64 " because %s%s.", r.p, r.reason.c_str(),
           s.end_saved ? "" : ", but the final save failed");
  if (on.progress && !s.callback_failure) on.progress(progress_at(s, r.p));
  if (s.callback_failure) std::rethrow_exception(s.callback_failure);
  return r;
}

void sieve::stop() {
  if (impl_) request_stop(*impl_);
}

void sieve::write(const std::string &path, unsigned formats) {
  if (!impl_) refuse("This sieve has been moved from.");
  impl &s = *impl_;
  s.check_usable();
  if ((formats & ~ALL_FORMATS) != 0) refuse("No format %#x to write.", formats & ~ALL_FORMATS);
  const sieve_table &t = s.table;
  if (t.isGFN && formats != 0) refuse("A GFN sieve is written to its GFN file alone.");
  guarded(s, [&] {
    s.make_table();
    // The program's refusal of the NewPGen and PRP formats, before sieving.
    if ((formats & (newpgen | prp)) != 0)
      for (uint32_t i = 0; i < t.seq_count; i++)
        if (abs_c(t.SEQ[i].c) != 1 && t.SEQ[i].k != 1)
          refuse("%s: Either k or |c| in k*b^n+c must be 1 for --newpgen or --prp.", seq_str(t, i).c_str());
    run_options o = s.run.opts;
    o.output_file = path.empty() ? nullptr : path.c_str();
    o.newpgen = (formats & newpgen) != 0;
    o.prp = (formats & prp) != 0;
    o.pfgw = (formats & pfgw) != 0;
    o.abcd = (formats & abcd) != 0;
    o.checkpoint = false;  // a write, not a save: the checkpoint stays as it is
    bool ok = write_output_files(s.table, output_settings{o}, s.bound);
    if (!ok) refuse("The sieve could not be written to every file asked for.");
  });
}

uint32_t sieve::base() const { return impl_ ? impl_->table.base : 0; }
bool sieve::is_gfn() const { return impl_ && impl_->table.isGFN != 0; }
uint64_t sieve::bound() const { return impl_ ? impl_->bound : 0; }

uint32_t sieve::terms() {
  make_table_for_reading();
  return impl_->table.remaining_terms;
}

uint32_t sieve::n_min() {
  make_table_for_reading();
  return impl_->table.n_min;
}

uint32_t sieve::n_max() {
  make_table_for_reading();
  return impl_->table.n_max;
}

void sieve::make_table_for_reading() {
  if (!impl_) refuse("This sieve has been moved from.");
  impl_->check_usable();
  guarded(*impl_, [this] { impl_->make_table(); });
}

}  // namespace quorlex
