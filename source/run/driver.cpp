// The driver: runs the small, 32-bit, 64-bit and Montgomery (above 2^51)
// stages over the prime range.
// Per stage, the main thread takes the primes from the generator in blocks,
// in increasing order; sieving threads (or, with one thread, the main
// thread itself) run the stage's kernel over each block into the block's own
// buffer of solutions, handed over in parts of bounded size; the main thread
// then applies the parts strictly in prime order through eliminate_term (a
// run of terms through check_run), handling pending events before each
// prime exactly as a single sieving loop would. So every counter, factor
// line and file is the same whatever the number of threads; only the primes
// at which status lines and saves happen depend on timing.
//
// The stages are the plan's table of them (sieve_plan::stage), run in turn.
// The sieving threads and their queue are engine/thread_pool.h. The driver
// owns the plan the kernels read (or the GFN kernel's) and makes it anew
// only between stages, when no block is in flight. Entries
// removed from the subsequence table meanwhile are found again through their
// ids; solutions for removed entries are dropped, as a single loop would no
// longer have searched them.
//
// Deep in the range the generator may hand out base-2 probable primes (a
// composite about once in 1e10 primes near 2^62): the kernels run on what
// they are given, and before the first solution of such a number is applied
// it is proven prime, or its solutions are dropped. Solutions are rare that
// deep, so the proofs cost nothing.
#include "run/driver.h"

#include <sched.h>

#include <cinttypes>
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstdio>
#include <deque>
#include <vector>

#include "arith/arithmetic32.h"
#include "arith/factor64.h"
#include "arith/gfn_primes.h"
#include "engine/bsgs.h"
#include "base/clock.h"
#include "run/block_pipeline.h"
#include "run/events.h"
#include "run/run_context.h"
#include "engine/gfn_kernel.h"
#include "engine/prime_state.h"
#include "engine/thread_pool.h"
#include "arith/primes.h"
#include "run/frame.h"
#include "sieve/gfn.h"
#include "sieve/sequences.h"
#include "sieve/subseq.h"
#include "sieve/subseq_q.h"
#include "base/util.h"

namespace {

// Without -P a run sieves this far beyond p_min (to 2^64-1 at most).
const uint64_t DEFAULT_P_RANGE = UINT64_C(4000000000000);

// What eliminate_term did, turned into the events it calls for.
void act_on(run_context &run, uint32_t what) {
  if (what == 0) return;
  if (what & TERM_FACTOR_REPORTED) record_factor_time(run);
  if (what & TERM_ENTRY_EMPTIED) notify_event(run, SUBSEQ_ELIMINATED);
  if (what & TERM_FACTOR_NOT_WRITTEN) notify_event(run, FACTORS_FILE_FAILED);
}

// A solution of the plan's kernels: one term of a subsequence, or a run of
// them (proven by its first two), unless the entry has been removed
// meanwhile.
void apply_plan_solution(run_context &run, const sieve_plan &plan, const solution &s, uint64_t p) {
  sieve_table &t = run.table;
  uint32_t at = subseq_index(t, plan.PSUB[s.s].id);
  if (at == UINT32_MAX) return;
  if (s.count == 1) {
    act_on(run, eliminate_term(t, at, s.m, p));
    return;
  }
  uint32_t count = check_run(t, at, s.m, s.step, s.count, p);
  for (uint32_t j = 0, m = s.m; j < count; j++, m += s.step) act_on(run, eliminate_checked_term(t, at, m, p));
}

// A solution of the GFN kernel: every x of its progression.
void apply_gfn_solution(run_context &run, const solution &s, uint64_t p) {
  gfn_eliminate(run.table, s.m, p, [&run](uint32_t what) { act_on(run, what); });
}

// From where a walk's numbers need a proof before their solutions count.
uint64_t unproven_from(const prime_walk &walk) { return walk.proven_below(); }
uint64_t unproven_from(const gfn_prime_walk &walk) { return walk.proven_below(); }

// A number to slip into the blocks of a stage, between the primes it falls
// among, from QX_INJECT_NUMBER: the tests' way to hand the kernels and the
// proof before applying a composite, as the generator may.
uint64_t injected_number() {
  const char *v = getenv("QX_INJECT_NUMBER");
  return v != nullptr ? strtoull(v, nullptr, 10) : 0;
}

void inject(std::vector<uint64_t> &primes, uint64_t &number) {
  if (number == 0 || primes.empty() || number >= primes.back()) return;
  auto at = std::lower_bound(primes.begin(), primes.end(), number);
  if (*at != number) primes.insert(at, number);
  number = 0;
}

// Runs one stage of the run: the sieve plan's solutions, or without a plan
// the GFN kernel's.
class stage_runner : public block_pipeline<stage_runner> {
 public:
  stage_runner(run_context &run, sieve_threads &threads, kernel_fun kernel, const sieve_plan *plan)
      : block_pipeline(threads), run_(run), kernel_(kernel), plan_(plan) {}

  // Walk: the primes in increasing order (arith/primes.h, arith/gfn_primes.h).
  template <class Walk>
  void run(Walk &walk) {
    unproven_from_ = unproven_from(walk);
    injected_ = injected_number();
    pump(walk);
  }

 private:
  friend class block_pipeline<stage_runner>;

  void prepare(block &b) const { b.kernel = kernel_; }
  void walked(block &b) { inject(b.primes, injected_); }
  void at_first(uint64_t p) {
    if (run_.events.pending()) process_events(run_, p);
  }
  void after_block() { check_progress(run_); }

  // While a part of b is sieved, every prime before the part's first is
  // applied, so events that come meanwhile (a signal, a report) are handled
  // at that prime without waiting for the part.
  void waiting(const block &b) {
    check_progress(run_);
    if (run_.events.pending()) process_events(run_, b.primes[b.from]);
  }

  // Long stretches that the filter passes no prime through: every prime
  // below `bound` is applied, so events are handled there. Only a removal
  // of emptied entries waits for the next prime, where one thread would
  // have handled it.
  void idle(uint64_t bound) {
    check_progress(run_);
    if (run_.events.pending() && !run_.events.raised(SUBSEQ_ELIMINATED)) process_events(run_, bound);
  }

  // The solutions of b's part in prime order, each prime preceded by the
  // events pending before it; those of a number not proven prime dropped.
  void apply(const block &b) const {
    const std::vector<solution> &f = b.found;
    size_t k = 0;
    for (uint32_t i = b.from; i < b.upto; i++) {
      uint64_t p = b.primes[i];
      if (run_.events.pending()) process_events(run_, p);
      bool drop = k < f.size() && f[k].prime == i && p >= unproven_from_ && !is_prime64(p);
      for (; k < f.size() && f[k].prime == i; k++) {
        if (drop) continue;
        if (plan_ != nullptr)
          apply_plan_solution(run_, *plan_, f[k], p);
        else
          apply_gfn_solution(run_, f[k], p);
      }
    }
  }

  run_context &run_;
  kernel_fun kernel_;
  const sieve_plan *plan_;
  uint64_t unproven_from_ = UINT64_MAX;
  uint64_t injected_ = 0;
};

void run_stage(run_context &run, sieve_threads &threads, const sieve_plan &plan, const plan_stage &stage, uint64_t low,
               uint64_t high) {
  stage_runner runner(run, threads, stage.kernel, &plan);
  prime_walk walk(low, high, plan.filter.modulus, plan.filter.residues, prime_stream::PROBABLE);
  runner.run(walk);
}

}  // namespace

void settle_p_range(run_options &opts) {
  if (opts.p_min < 3) opts.p_min = 3;
  if (opts.p_max == 0)
    opts.p_max = opts.p_min > UINT64_MAX - DEFAULT_P_RANGE ? UINT64_MAX : opts.p_min + DEFAULT_P_RANGE;
}

namespace {

uint32_t threads_to_start(uint32_t thread_count) {
  uint32_t threads = thread_count != 0 ? thread_count : 1;
  debug("Using %u sieving thread%s.", threads, plural(threads));
  return threads;
}

// The run's sieving threads, stopped whatever way the run leaves: declared
// after the plan they read, it ends them before the plan goes. The table
// points to them meanwhile, so that a run that finishes while it sieves
// (finish_quorlex) stops them first.
struct run_threads {
  sieve_table &t;
  sieve_threads threads;
  run_threads(sieve_table &t, uint32_t thread_count) : t(t), threads(threads_to_start(thread_count)) {
    t.threads = &threads;
  }
  ~run_threads() { t.threads = nullptr; }
  run_threads(const run_threads &) = delete;
  run_threads &operator=(const run_threads &) = delete;
};

// The GFN sieve x^N+1: one stage over the primes p = 1 (mod 2N).
void sieve_gfn(run_context &run) {
  sieve_table &t = run.table;
  settle_p_range(run.opts);
  const uint64_t p_min = run.opts.p_min, p_max = run.opts.p_max;
  const gfn_plan plan = make_gfn_plan(t.base, t.n_max, choose_kernel_form());
  start_quorlex(run);
  {
    run_threads threads(t, run.opts.thread_count);
    threads.threads.prepare(plan);
    debug("Beginning GFN sieve at p=%" PRIu64 ".", p_min);
    gfn_prime_walk walk(p_min, p_max, 2 * (uint64_t)t.base, false);  // the driver proves those with a solution
    stage_runner runner(run, threads.threads, gfn_sieve_prime, nullptr);
    runner.run(walk);
  }
  finish_quorlex(run, "--pmax was reached", p_max);
}

}  // namespace

uint32_t default_thread_count() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) != 0) return 1;
  int n = CPU_COUNT(&set);
  return n > 0 ? (uint32_t)n : 1;
}

plan_settings run_plan_settings(const run_options &opts, simd_form form, const mod_form_filter &imposed) {
  plan_settings settings;
  settings.form = form;
  settings.baby_step_factor = opts.baby_step_factor;
  settings.hash_density = opts.hash_max_density;
  settings.no_filter = opts.no_filter;
  settings.mod_filter = imposed.modulus != 0;
  settings.imposed = imposed;
  settings.verbose = opts.verbose;
  return settings;
}

void sieve(run_context &run) {
  sieve_table &t = run.table;
  if (t.isGFN) return sieve_gfn(run);
  plan_settings settings = run_plan_settings(run.opts, choose_kernel_form(), parse_mod_form(run.opts.mod_form));
  sieve_plan plan = make_plan(t, settings);
  settle_p_range(run.opts);
  const uint64_t p_min = run.opts.p_min, p_max = run.opts.p_max;
  // A sieve that starts above the small primes is split into base b^Q now,
  // as it would be after the small stage; the solutions of each prime keep
  // the order of the unsplit sieve, so that the factors file is the same.
  if (t.subseq_Q == 1 && p_min > plan.small_limit && p_min < p_max) {
    const unsplit_order unsplit{true, plan.baby_count, plan.sieve_low};
    plan = sieve_plan();  // the old plan's copy of the tables goes first
    split_new_sieve(t, (double)(p_max - p_min) / log((double)p_max));
    if (t.subseq_Q > 1) settings.unsplit = unsplit;
    plan = make_plan(t, settings);
  }
  start_quorlex(run);
  {
    run_threads threads(t, run.opts.thread_count);
    threads.threads.prepare(plan);
    uint64_t p = p_min;
    for (uint32_t s = 0; s < STAGE_COUNT; s++) {
      const plan_stage &stage = plan.stage[s];
      const uint64_t hi = stage.last < p_max ? stage.last : p_max;
      if (p > hi) continue;
      debug("Beginning %s sieve at p=%" PRIu64 ".", stage.name, p);
      run_stage(run, threads.threads, plan, stage, p, hi);
      p = hi + 1;
      if (s == STAGE_SMALL && t.subseq_Q == 1 && p < p_max) {
        // Pending events are handled before the split, so that sequences the
        // small primes emptied leave first and the split counts only live ones.
        if (run.events.pending()) process_events(run, p);
        plan = sieve_plan();
        make_subseqs(t, 0);
        plan = make_plan(t, settings);
        threads.threads.prepare(plan);
      }
    }
    // A sequence emptied by the last primes leaves before the files are written.
    remove_emptied_sequences(run, p_max);
  }
  plan = sieve_plan();
  finish_quorlex(run, "--pmax was reached", p_max);
}
