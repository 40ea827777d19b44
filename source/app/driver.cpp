// The driver: runs the small, 32-bit, 64-bit and Montgomery (above 2^51)
// stages over the prime range.
// Per stage, the main thread takes the primes from the generator in blocks,
// in increasing order; sieving threads (or, with one thread, the main
// thread itself) run the stage's kernel over each block into the block's own
// buffer of solutions; the main thread then applies the blocks strictly in
// prime order through eliminate_term, handling pending events before each
// prime exactly as a single sieving loop would. So every counter, factor
// line and file is the same whatever the number of threads; only the primes
// at which status lines and saves happen depend on timing.
//
// Tables the kernels read (the sieve plan and the filter tables) change only between stages, when no block is in flight. Entries
// removed from the subsequence table meanwhile are found again through their
// ids; solutions for removed entries are dropped, as a single loop would no
// longer have searched them.
#include "app/driver.h"

#include <pthread.h>
#include <sched.h>

#include <atomic>
#include <chrono>
#include <cinttypes>
#include <cmath>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "arith/arithmetic32.h"
#include "engine/bsgs.h"
#include "base/clock.h"
#include "app/events.h"
#include "base/global.h"
#include "engine/prime_state.h"
#include "arith/primes.h"
#include "app/frame.h"
#include "app/sieve_threads.h"
#include "sieve/sequences.h"
#include "sieve/subseq.h"
#include "sieve/subseq_q.h"
#include "base/util.h"

namespace {

using steady = std::chrono::steady_clock;

const uint32_t FIRST_BLOCK = 64;    // primes in a block before any is timed
const uint32_t MIN_BLOCK = 16;
const uint32_t MAX_BLOCK = 1 << 13;  // 64 KiB of primes: the blocks in flight stay small
const double BLOCK_SECONDS = 0.02;  // aimed-at sieving time of one block
const int POLL_MS = 50;             // events that come while a block is awaited are seen this often
// Blocks in flight per sieving thread. The blocks are applied in order, so a
// thread that the system holds up stalls the others once they run out of
// queued blocks: 8 gave 14 threads 5 to 10% more than 3 on a shared machine.
const size_t BLOCKS_PER_THREAD = 8;
const uint64_t MONT_FROM = UINT64_C(1) << 51;  // primes from here on go to the Montgomery stage
// Without -P a run sieves this far beyond p_min (to 2^64-1 at most).
const uint64_t DEFAULT_P_RANGE = UINT64_C(4000000000000);

struct block {
  std::vector<uint64_t> primes;
  std::vector<solution> found;
  kernel_fun kernel = nullptr;
  double seconds = 0.0;  // sieving time
  bool done = false;
};

// Runs kernel over the primes of b in ps, stopping early when *stop is set.
void sieve_block(prime_state &ps, block &b, const std::atomic<bool> *stop) {
  steady::time_point t0 = steady::now();
  ps.found.clear();
  uint32_t n = (uint32_t)b.primes.size();
  for (uint32_t i = 0; i < n; i++) {
    ps.prime_index = i;
    size_t from = ps.found.size();
    b.kernel(ps, b.primes[i]);
    if (unsplit_order()) order_as_unsplit(ps, from, b.primes[i]);
    if (stop != nullptr && (i & 63) == 63 && stop->load(std::memory_order_relaxed)) break;
  }
  b.found.swap(ps.found);
  b.seconds = std::chrono::duration<double>(steady::now() - t0).count();
}

// The sieving threads, each with its own prime_state. The pool lives on the
// heap and is never destroyed behind a running thread: a fatal error may
// end the process with exit() while threads still sieve.
struct pool {
  std::mutex mu;
  std::condition_variable work_cv, done_cv;
  std::deque<block *> queue;
  std::atomic<bool> stopping{false};
  std::vector<std::thread *> threads;
  std::vector<prime_state *> states;

  void worker(prime_state *ps) {
    // Signals go to the main thread, which handles them between primes.
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    for (;;) {
      block *b;
      {
        std::unique_lock<std::mutex> hold(mu);
        work_cv.wait(hold, [&] { return stopping || !queue.empty(); });
        if (stopping) return;
        b = queue.front();
        queue.pop_front();
      }
      sieve_block(*ps, *b, &stopping);
      {
        std::lock_guard<std::mutex> hold(mu);
        b->done = true;
      }
      done_cv.notify_all();
    }
  }
};

pool *threads_pool = nullptr;   // null with one sieving thread
prime_state *main_state = nullptr;  // the main thread's, with one sieving thread

void start_threads(uint32_t count) {
  if (count <= 1) {
    main_state = new prime_state;
    return;
  }
  threads_pool = new pool;
  for (uint32_t i = 0; i < count; i++) {
    prime_state *ps = new prime_state;
    threads_pool->states.push_back(ps);
    try {
      threads_pool->threads.push_back(new std::thread(&pool::worker, threads_pool, ps));
    } catch (const std::system_error &e) {
      error("Could not start sieving thread %u of %u: %s.", i + 1, count, e.what());
    }
  }
}

// Sizes every prime_state for the current plan; no block is in flight.
void prepare_states() {
  if (threads_pool == nullptr) {
    init_prime_state(*main_state);
  } else {
    std::lock_guard<std::mutex> hold(threads_pool->mu);
    for (prime_state *ps : threads_pool->states) init_prime_state(*ps);
  }
  debug("Work space per thread: %.1f KiB.", prime_state_bytes() / 1024.0);
}

class stage_runner {
 public:
  explicit stage_runner(kernel_fun kernel) : kernel_(kernel) {}
  ~stage_runner() {
    for (block *b : inflight_) delete b;
    for (block *b : spare_) delete b;
  }

  void run(uint64_t low, uint64_t high) {
    prime_walk walk(low, high, mod, map);
    bool exhausted = false, first = true;
    size_t max_inflight = threads_pool ? BLOCKS_PER_THREAD * threads_pool->threads.size() : 1;
    for (;;) {
      while (!exhausted && inflight_.size() < max_inflight) {
        block *b = take_block();
        uint32_t n = walk.next(b->primes.data(), block_primes_);  // at most a segment's
        b->primes.resize(n);
        if (n == 0) {
          spare_.push_back(b);
          exhausted = walk.done();
          if (exhausted || !inflight_.empty()) break;  // the blocks in flight come first
          idle_poll(walk.position());
          continue;
        }
        // Nothing is in flight before the first block: events left from an
        // earlier stage (and the start of the run) are handled at its first
        // prime, as a single loop would.
        if (first && event_happened) process_events(b->primes[0]);
        first = false;
        submit(b);
      }
      if (inflight_.empty()) break;
      block *b = inflight_.front();
      wait_for(b);
      apply(*b);
      inflight_.pop_front();
      adapt(*b);
      spare_.push_back(b);
      check_progress();
    }
  }

 private:
  block *take_block() {
    block *b;
    if (spare_.empty()) {
      b = new block;
    } else {
      b = spare_.back();
      spare_.pop_back();
    }
    b->primes.resize(block_primes_);
    b->kernel = kernel_;
    b->done = false;
    return b;
  }

  void submit(block *b) {
    inflight_.push_back(b);
    if (threads_pool == nullptr) return;  // sieved by the main thread when its turn comes
    {
      std::lock_guard<std::mutex> hold(threads_pool->mu);
      threads_pool->queue.push_back(b);
    }
    threads_pool->work_cv.notify_one();
  }

  // Waits until b is sieved. Every prime before b's first is applied, so
  // events that come meanwhile (a signal, a report) are handled at that
  // prime without waiting for the block.
  void wait_for(block *b) {
    if (threads_pool == nullptr) {
      sieve_block(*main_state, *b, nullptr);
      return;
    }
    std::unique_lock<std::mutex> hold(threads_pool->mu);
    while (!b->done) {
      if (threads_pool->done_cv.wait_for(hold, std::chrono::milliseconds(POLL_MS)) == std::cv_status::timeout &&
          !b->done) {
        hold.unlock();
        check_progress();
        if (event_happened) process_events(b->primes[0]);
        hold.lock();
      }
    }
  }

  // Long stretches that the filter passes no prime through: every prime
  // below `bound` is applied, so events are handled there. Only a removal
  // of emptied entries waits for the next prime, where one thread would
  // have handled it.
  static void idle_poll(uint64_t bound) {
    check_progress();
    if (event_happened && !events[SUBSEQ_ELIMINATED]) process_events(bound);
  }

  // The solutions of b in prime order, each prime preceded by the events
  // pending before it.
  static void apply(const block &b) {
    const std::vector<solution> &f = b.found;
    size_t k = 0;
    uint32_t n = (uint32_t)b.primes.size();
    for (uint32_t i = 0; i < n; i++) {
      uint64_t p = b.primes[i];
      if (event_happened) process_events(p);
      for (; k < f.size() && f[k].prime == i; k++) {
        uint32_t at = subseq_index(plan_subseq_id(f[k].s));
        if (at == UINT32_MAX) continue;
        uint32_t what = eliminate_term(at, f[k].m, p);
        if (what & TERM_FACTOR_REPORTED) record_factor_time();
        if (what & TERM_ENTRY_EMPTIED) notify_event(SUBSEQ_ELIMINATED);
        if (what & TERM_FACTOR_NOT_WRITTEN) notify_event(FACTORS_FILE_FAILED);
      }
    }
  }

  // Blocks of about BLOCK_SECONDS of sieving each.
  void adapt(const block &b) {
    if (b.primes.empty() || b.seconds <= 0.0) return;
    double per_prime = b.seconds / (double)b.primes.size();
    double want = BLOCK_SECONDS / per_prime;
    if (want < MIN_BLOCK) want = MIN_BLOCK;
    if (want > MAX_BLOCK) want = MAX_BLOCK;
    // Grow at most fourfold at a time: the first blocks may be unrepresentative.
    if (want > 4.0 * block_primes_) want = 4.0 * block_primes_;
    block_primes_ = (uint32_t)want;
  }

  kernel_fun kernel_;
  std::deque<block *> inflight_;
  std::vector<block *> spare_;
  uint32_t block_primes_ = FIRST_BLOCK;
};

void run_stage(uint64_t low, uint64_t high, kernel_fun kernel) {
  stage_runner runner(kernel);
  runner.run(low, high);
}

}  // namespace

uint32_t default_thread_count() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) != 0) return 1;
  int n = CPU_COUNT(&set);
  return n > 0 ? (uint32_t)n : 1;
}

void stop_sieve_threads() {
  pool *tp = threads_pool;
  if (tp == nullptr) return;
  threads_pool = nullptr;
  {
    std::lock_guard<std::mutex> hold(tp->mu);
    tp->stopping = true;
    tp->queue.clear();
  }
  tp->work_cv.notify_all();
  for (std::thread *t : tp->threads) {
    t->join();
    delete t;
  }
  for (prime_state *ps : tp->states) {
    fini_prime_state(*ps);
    delete ps;
  }
  delete tp;
}

void sieve() {
  init_bsgs();
  if (p_min < 3) p_min = 3;
  if (p_max == 0) p_max = p_min > UINT64_MAX - DEFAULT_P_RANGE ? UINT64_MAX : p_min + DEFAULT_P_RANGE;
  // A sieve that starts above the small primes is split into base b^Q now,
  // as it would be after the small stage; the solutions of each prime keep
  // the order of the unsplit sieve, so that the factors file is the same.
  set_unsplit_order(false, 0, 0);
  if (subseq_Q == 1 && p_min > small_limit() && p_min < p_max) {
    bsgs_sizes z = get_bsgs_sizes();
    fini_bsgs();
    split_new_sieve((double)(p_max - p_min) / log((double)p_max));
    if (subseq_Q > 1) set_unsplit_order(true, z.m, z.sieve_low);
    init_bsgs();
  }
  start_quorlex();
  uint32_t threads = thread_count != 0 ? thread_count : 1;
  debug("Using %u sieving thread%s.", threads, plural(threads));
  start_threads(threads);
  prepare_states();

  uint64_t L = small_limit();
  uint64_t p = p_min;
  uint64_t hi = L < p_max ? L : p_max;
  if (p <= hi) {
    debug("Beginning small sieve at p=%" PRIu64 ".", p);
    run_stage(p, hi, bsgs_small);
    p = hi + 1;
    if (subseq_Q == 1 && p < p_max) {
      // Pending events are handled before the split, so that sequences the
      // small primes emptied leave first and the split counts only live ones.
      if (event_happened) process_events(p);
      fini_bsgs();
      make_subseqs(0);
      init_bsgs();
      prepare_states();
    }
  }
  hi = p_max < LARGEST_PRIME_32 ? p_max : LARGEST_PRIME_32;
  if (p <= hi) {
    debug("Beginning 32 bit sieve at p=%" PRIu64 ".", p);
    run_stage(p, hi, bsgs32);
    p = hi + 1;
  }
  hi = p_max < MONT_FROM - 1 ? p_max : MONT_FROM - 1;
  if (p <= hi) {
    debug("Beginning 64 bit sieve at p=%" PRIu64 ".", p);
    run_stage(p, hi, bsgs64);
    p = hi + 1;
  }
  if (p <= p_max) {
    debug("Beginning 64 bit Montgomery sieve at p=%" PRIu64 ".", p);
    run_stage(p, p_max, bsgs_mont);
  }
  stop_sieve_threads();
  if (main_state != nullptr) {
    fini_prime_state(*main_state);
    delete main_state;
    main_state = nullptr;
  }
  fini_bsgs();
  finish_quorlex("--pmax was reached", p_max);
}
