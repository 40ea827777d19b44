// A run of --factors-only. The main thread takes the primes from the prime
// walk in blocks, the sieving threads run rectangle_prime over them in
// parts of bounded size (engine/thread_pool.h), and the main thread writes
// the parts' factors in the order of the primes, handling the events before
// each prime as the driver does. A prime whose solutions come in more than
// one part is never cut by an event: the checkpoint's bound p always means
// that every prime below p is in the factors file, and none from p on.
#include "run/rectangle_run.h"

#include <cinttypes>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include "arith/factor64.h"
#include "arith/primes.h"
#include "base/util.h"
#include "engine/thread_pool.h"
#include "io/checkpoint.h"
#include "io/input_session.h"
#include "io/output_files.h"
#include "io/run_output.h"
#include "run/block_pipeline.h"
#include "run/driver.h"
#include "run/events.h"
#include "run/frame.h"
#include "run/run_context.h"
#include "sieve/factors.h"
#include "sieve/sequences.h"

namespace {

// The identity's first value: no sieve's identity begins with it.
const uint64_t RECTANGLE_TAG = 5;

uint64_t rectangle_identity(const rectangle &r) {
  std::vector<uint64_t> v{RECTANGLE_TAG, r.base, r.k_min, r.k_max, r.n_min, r.n_max, r.c.size()};
  for (int64_t c : r.c) v.push_back((uint64_t)c);
  return values_identity(v);
}

// A template "k*b^n+c" (or "k*b^n-c"): its base and c; false when the text
// is none.
bool parse_template(const char *s, uint32_t *base, int64_t *c) {
  if (strncmp(s, "k*", 2) != 0) return false;
  s += 2;
  char *end = nullptr;
  if (*s < '0' || *s > '9') return false;
  unsigned long long b = strtoull(s, &end, 10);
  if (end == s || strncmp(end, "^n", 2) != 0 || b > UINT32_MAX) return false;
  s = end + 2;
  if (*s != '+' && *s != '-') return false;
  bool negative = *s == '-';
  s++;
  if (*s < '0' || *s > '9') return false;
  unsigned long long v = strtoull(s, &end, 10);
  if (*end != '\0' || v >= (1ull << 31)) return false;
  *base = (uint32_t)b;
  *c = negative ? -(int64_t)v : (int64_t)v;
  return true;
}

// Cuts the factors file back to its last whole line of a factor below
// bound: the lines from bound on, which the run writes again, and a line
// cut short. Reads from the end only as far as the lines it cuts. A file
// that is not there is left so.
void cut_factors_from(const char *name, uint64_t bound) {
  int fd = open(name, O_RDWR);
  if (fd < 0) return;
  const off_t end = lseek(fd, 0, SEEK_END);
  if (end < 0) error("Cannot read the factors file `%s': %s", name, strerror(errno));
  std::string tail;  // the file's bytes from pos to end
  off_t pos = end;
  // Reads the chunk before pos into tail; false at the file's start.
  auto more = [&]() {
    if (pos == 0) return false;
    const off_t from = pos > 65536 ? pos - 65536 : 0;
    std::string chunk((size_t)(pos - from), '\0');
    if (pread(fd, &chunk[0], chunk.size(), from) != (ssize_t)chunk.size())
      error("Cannot read the factors file `%s': %s", name, strerror(errno));
    tail = chunk + tail;
    pos = from;
    return true;
  };
  // The start (in the file) of the line that ends at `at`, the file read
  // back far enough to know it.
  auto line_start = [&](off_t at) {
    for (;;) {
      size_t rel = (size_t)(at - pos);
      size_t nl = rel >= 2 ? tail.rfind('\n', rel - 2) : std::string::npos;
      if (rel >= 2 && nl != std::string::npos) return pos + (off_t)nl + 1;
      if (rel == 1 && tail[0] == '\n' && pos == 0) return (off_t)0;
      if (!more()) return (off_t)0;
    }
  };
  off_t keep = end;
  // a last line cut short goes
  if (end > 0) {
    more();
    if (tail.back() != '\n') keep = line_start(end + 1) ;
  }
  while (keep > 0) {
    const off_t start = line_start(keep);
    uint64_t p = strtoull(tail.c_str() + (start - pos), nullptr, 10);
    if (p < bound) break;
    keep = start;
  }
  if (keep < end && ftruncate(fd, keep) != 0)
    error("Cannot cut the factors file `%s' back to p=%" PRIu64 ": %s", name, bound, strerror(errno));
  close(fd);
}

bool client_save(run_context &run, uint64_t p);

// The run's state between the primes: its factors, the save and the finish.
struct factors_run {
  run_context &run;
  const rectangle &rect;
  sieve_threads *threads = nullptr;
  uint64_t identity = 0;
  uint64_t found = 0;  // factors found so far (those below -m too)

  // The factors file on the disk, then the checkpoint at p (with -C).
  bool save(uint64_t &p) {
    sieve_table &t = run.table;
    if (!t.factors.flush_factors_file()) {
      if (t.factors.factors_lost_from() < p) p = t.factors.factors_lost_from();
      notify_event(run, FACTORS_FILE_FAILED);
      if (run.opts.checkpoint) write_checkpoint_of(*t.output, p, identity);
      return false;
    }
    return run.opts.checkpoint ? write_checkpoint_of(*t.output, p, identity) : true;
  }

  // The end of the run at p (every prime below it done): the factors file
  // flushed, the checkpoint, the summary and the stop line.
  void finish(const char *reason, uint64_t p) {
    sieve_table &t = run.table;
    if (threads != nullptr) threads->stop();
    bool factors_ok = t.factors.flush_factors_file();
    if (!factors_ok) {
      reason = "the factors file could not be written";
      if (t.factors.factors_lost_from() < p) p = t.factors.factors_lost_from();
    }
    report("Sieving %" PRIu64 " <= p <= %" PRIu64 " found %" PRIu64 " factor%s.", run.opts.p_min, p, found,
           plural(found));
    bool saved = run.opts.checkpoint ? write_checkpoint_of(*t.output, p, identity) : true;
    end_with_stop_line(run, reason, p, saved, factors_ok);
  }

  [[noreturn]] void stop(const char *reason, uint64_t p, int status, int sig = 0) {
    finish(reason, p);
    end_run(run, status, sig);
  }

  void report_status(uint64_t p) {
    run_events &e = run.events;
    uint32_t now = run.clock.millisecs();
    if (now == e.last_report_time) return;
    uint32_t per_factor = recent_time_per_factor(run);
    uint32_t rate = (uint32_t)((p - e.prev_prime) * 1000 / (uint32_t)(now - e.last_report_time));
    print_factors_status(run, p, rate, per_factor, found, e.prev_prime, now - e.last_report_time);
    if (run.hooks.progress != nullptr) run.hooks.progress(run.hooks.owner, p);
    const uint32_t stop_rate = run.opts.factor_stop_rate;
    if (stop_rate != 0 && found > 2) {
      if (per_factor > stop_rate) {
        if (++e.stop_rate_exceeded > 2) stop("--stop-rate was exceeded", p, 0);
      } else {
        e.stop_rate_exceeded = 0;
      }
    }
    e.prev_prime = p;
    e.last_report_time = now;
  }

  // The events pending before prime p, every prime below it done.
  void process_events(uint64_t p) {
    run_events &e = run.events;
    e.begin_pass();
    if (e.take(INIT_EVENTS)) {
      install_signal_handlers();
      init_progress_report(run, p);
    }
    e.take(SUBSEQ_ELIMINATED);  // no table: nothing to remove
    if (e.take(FACTORS_FILE_FAILED)) stop("the factors file could not be written", p, 1);
    // A quit request from the client ends the run as SIGTERM does.
    if (run.hooks.client_quit != nullptr)
      if (const char *why = run.hooks.client_quit(p, run, client_save)) stop(why, p, 128 + SIGTERM, SIGTERM);
    if (e.take(RECEIVED_SIGTERM)) stop("SIGTERM was received", p, 128 + SIGTERM, SIGTERM);
    if (e.take(RECEIVED_SIGINT)) stop("SIGINT was received", p, 128 + SIGINT, SIGINT);
    if (e.take(STOP_REQUESTED)) stop("a stop was requested", p, 0);
    if (e.take(REPORT_DUE)) report_status(p);
    if (e.take(SAVE_DUE)) save(p);
  }

  // One term that p divides (or equals).
  void apply(const rect_solution &s, uint64_t p) {
    sieve_table &t = run.table;
    const int64_t c = rect.c[s.ci];
    if (s.equals_p) {
      report("%s is prime.", kbnc_str(t, s.k, rect.base, s.n, c).c_str());
      return;
    }
    found++;
    if (p < t.settings.min_factor_to_report) return;
    // the factors written are checked (those below -m would cost as much as
    // finding them)
    if (run.opts.check && !is_factor_in_base(s.k, rect.base, c, s.n, p))
      error("%" PRIu64 " DOES NOT DIVIDE %s.", p, kbnc_str(t, s.k, rect.base, s.n, c).c_str());
    record_factor_time(run);
    if (!t.factors.save_factor(t, s.k, c, s.n, p)) notify_event(run, FACTORS_FILE_FAILED);
    if (t.settings.print_factors) report("%" PRIu64 " | %s", p, kbnc_str(t, s.k, rect.base, s.n, c).c_str());
  }
};

// The save that the client asks for between two primes: the run's save,
// for the rectangle of the run's options.
bool client_save(run_context &run, uint64_t p) {
  const rectangle r = rectangle_of_options(run.opts);
  factors_run fr{run, r};
  fr.identity = rectangle_identity(r);
  return fr.save(p);
}

// The blocks in flight, applied in order.
class rect_runner : public block_pipeline<rect_runner> {
 public:
  rect_runner(factors_run &fr, sieve_threads &threads) : block_pipeline(threads), fr_(fr) {}

  void run(prime_walk &walk) {
    unproven_from_ = walk.proven_below();
    pump(walk);
  }

 private:
  friend class block_pipeline<rect_runner>;

  void prepare(block &b) const { b.rect = true; }
  void walked(block &) const {}
  void at_first(uint64_t p) {
    if (fr_.run.events.pending()) fr_.process_events(p);
  }
  void after_block() { check_progress(fr_.run); }
  void idle(uint64_t bound) {
    check_progress(fr_.run);
    if (fr_.run.events.pending()) fr_.process_events(bound);
  }

  // Events while waiting are handled only at the start of a prime: never
  // between two parts of one.
  void waiting(const block &b) {
    check_progress(fr_.run);
    if (!mid_prime_ && fr_.run.events.pending()) fr_.process_events(b.primes[b.from]);
  }

  // The part's solutions in prime order, each prime's events before its
  // first; those of a number not proven prime dropped.
  void apply(const block &b) {
    const std::vector<rect_solution> &f = b.rect_found;
    size_t k = 0;
    const uint32_t end = b.split ? b.upto + 1 : b.upto;
    for (uint32_t i = b.from; i < end; i++) {
      const uint64_t p = b.primes[i];
      if (!mid_prime_) {
        if (fr_.run.events.pending()) fr_.process_events(p);
        drop_ = k < f.size() && f[k].prime == i && p >= unproven_from_ && !is_prime64(p);
      }
      for (; k < f.size() && f[k].prime == i; k++)
        if (!drop_) fr_.apply(f[k], p);
      mid_prime_ = false;
    }
    // The last prime goes on in the next part.
    if (b.split) mid_prime_ = true;
  }

  factors_run &fr_;
  uint64_t unproven_from_ = UINT64_MAX;
  bool mid_prime_ = false;  // the next part goes on with a prime begun
  bool drop_ = false;       // the solutions of the prime in hand are dropped
};

}  // namespace

rectangle rectangle_of_options(const run_options &o) {
  rectangle r;
  if (o.k_templates.empty()) error("--factors-only needs at least one template k*b^n+c.");
  for (size_t i = 0; i < o.k_templates.size(); i++) {
    uint32_t b = 0;
    int64_t c = 0;
    if (!parse_template(o.k_templates[i], &b, &c)) error("`%s' is not a template k*b^n+c.", o.k_templates[i]);
    if (b < 2) error("The base of `%s' must be at least 2.", o.k_templates[i]);
    if (i == 0) r.base = b;
    if (b != r.base)
      error("The templates of one rectangle have one base: `%s' has base %u, `%s' base %u.", o.k_templates[0],
            r.base, o.k_templates[i], b);
    if (c == 0) error("The c of `%s' must not be 0.", o.k_templates[i]);
    if (gcd64((uint64_t)(c < 0 ? -c : c), (uint64_t)b) != 1)
      error("The c of `%s' must be prime to its base %u.", o.k_templates[i], b);
    bool again = false;
    for (int64_t seen : r.c) again = again || seen == c;
    if (!again) r.c.push_back(c);
  }
  r.k_min = o.k_min != 0 ? o.k_min : 1;
  if (o.k_max == 0) error("--factors-only needs -K, the largest k.");
  r.k_max = o.k_max;
  if (r.k_max >= (UINT64_C(1) << 63)) error("--kmax %" PRIu64 " must be below 2^63.", r.k_max);
  if (r.k_min > r.k_max) error("--kmin %" PRIu64 " cannot be greater than --kmax %" PRIu64 ".", r.k_min, r.k_max);
  if (o.n_max == 0) error("--factors-only needs -N, the largest n.");
  if (o.n_min > o.n_max) error("--nmin %u cannot be greater than --nmax %u.", o.n_min, o.n_max);
  r.n_min = o.n_min;
  r.n_max = o.n_max;
  return r;
}

void run_factors_only(run_context &run, const rectangle &r) {
  run_options &opts = run.opts;
  sieve_table &t = run.table;
  t.base = r.base;  // the factor lines' notation
  install_signal_handlers();
  run_output output(opts);
  t.output = &output;
  output.locks = claim_output_files(t, opts, {}, {});

  factors_run fr{run, r};
  fr.identity = rectangle_identity(r);
  input_session inputs;
  inputs.p_min = opts.p_min;
  const bool ours = opts.checkpoint && read_checkpoint_of(opts.checkpoint_file_name, fr.identity, inputs, opts.p_min,
                                                          opts.p_max != 0 ? opts.p_max : UINT64_MAX);
  opts.p_min = inputs.p_min;
  if (opts.p_max != 0 && opts.p_max < opts.p_min)
    error("--pmin %" PRIu64 " cannot be greater than --pmax %" PRIu64 ".", opts.p_min, opts.p_max);
  opts.p_max_given = opts.p_max != 0;
  stop_if_signalled(run, opts.p_min < 3 ? 3 : opts.p_min);
  settle_p_range(opts);
  const uint64_t p_min = opts.p_min, p_max = opts.p_max;
  // With -C the factors file holds this rectangle's lines below the
  // checkpoint's bound: those a run killed after it wrote go, as the run
  // writes them again. The checkpoint is there from the start, so that a
  // run killed before its first save leaves one too.
  if (ours) cut_factors_from(opts.factors_file_name, p_min);
  if (opts.checkpoint && !write_checkpoint_of(output, p_min, fr.identity))
    error("Cannot write the checkpoint `%s'.", opts.checkpoint_file_name);

  logger("%s started: %" PRIu64 " <= k <= %" PRIu64 ", %u <= n <= %u, %" PRIu64 " <= p <= %" PRIu64, PROGRAM_NAME,
         r.k_min, r.k_max, r.n_min, r.n_max, p_min, p_max);
  {
    sieve_threads threads(opts.thread_count != 0 ? opts.thread_count : 1);
    threads.prepare(r);
    fr.threads = &threads;
    debug("Beginning the factors of the rectangle at p=%" PRIu64 ".", p_min);
    {
      rect_runner runner(fr, threads);
      prime_walk walk(p_min, p_max, 0, nullptr, prime_stream::PROBABLE);
      runner.run(walk);
    }
    fr.finish("--pmax was reached", p_max);
    fr.threads = nullptr;
  }
}
