// The pool of sieving threads behind submit_block and wait_block. A thread
// that fails (a run_error, such as a refused allocation) stops the pool: its
// exception is kept for the caller, whose next wait_block throws it, and
// the other threads stop after the prime they are on; stop_sieve_threads
// then joins them all.
#include "engine/thread_pool.h"

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <deque>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>

#include "base/util.h"
#include "engine/prime_state.h"
#include "engine/unsplit_order.h"

namespace {

using steady = std::chrono::steady_clock;

size_t part_bound = PART_SOLUTIONS, pool_bound = POOL_SOLUTIONS;

// A buffer that held more solutions than this is given back after its part.
const size_t KEPT_SOLUTIONS = 1024;

// Runs the kernel of b over its primes from b.upto on into ps.found until
// the last, or until full(solutions) after a prime (each prime's solutions
// counted in), or, with stop, soon after *stop is set. Returns the index
// after the last prime sieved; the sieving time is added to b.seconds.
template <typename Full>
uint32_t sieve_part(prime_state &ps, block &b, const std::atomic<bool> *stop, Full full) {
  steady::time_point t0 = steady::now();
  ps.found.clear();
  uint32_t n = (uint32_t)b.primes.size(), i = b.upto;
  bool unsplit = ps.plan != nullptr && ps.plan->unsplit_on;  // no plan: a kernel without one (GFN)
  while (i < n) {
    ps.prime_index = i;
    size_t from = ps.found.size();
    b.kernel(ps, b.primes[i]);
    if (unsplit) order_as_unsplit(ps, from, b.primes[i]);
    i++;
    if (full(ps.found.size() - from, ps.found.size())) break;
    if (stop != nullptr && (i & 63) == 0 && stop->load(std::memory_order_relaxed)) break;
  }
  b.seconds += std::chrono::duration<double>(steady::now() - t0).count();
  return i;
}

// The part sieved up to `upto` handed to b.
void hand_over(prime_state &ps, block &b, uint32_t upto) {
  b.upto = upto;
  b.found.swap(ps.found);  // b.found was empty: its part was taken
  b.done = upto == b.primes.size();
}

struct pool {
  std::mutex mu;
  std::condition_variable work_cv, done_cv, part_cv;
  std::deque<block *> queue;
  std::atomic<bool> stopping{false};
  std::atomic<size_t> held{0};  // the solutions in parts not yet taken by next_part
  std::exception_ptr failure;   // the first thread's failure, for the caller's wait
  size_t count = 1;             // the threads to be started, set before the first
  std::vector<std::thread *> threads;
  std::vector<prime_state *> states;

  void worker(prime_state *ps) {
    // Signals go to the main thread, which handles them between primes.
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    try {
      for (;;) {
        block *b;
        {
          std::unique_lock<std::mutex> hold(mu);
          work_cv.wait(hold, [&] { return stopping || !queue.empty(); });
          if (stopping) return;
          b = queue.front();
          queue.pop_front();
        }
        if (!sieve_parts(*ps, *b)) return;
      }
    } catch (...) {
      fail(std::current_exception());
    }
  }

  // Keeps a thread's failure for the caller (the first one, should two
  // fail) and stops every thread; a block stopped so is never used.
  void fail(std::exception_ptr e) {
    {
      std::lock_guard<std::mutex> hold(mu);
      if (!failure) failure = e;
      stopping = true;
    }
    work_cv.notify_all();
    part_cv.notify_all();
    done_cv.notify_all();
  }

  // Sieves b part by part, each handed over and waited for until the last;
  // false when the pool stops meanwhile.
  bool sieve_parts(prime_state &ps, block &b) {
    // a thread's share of the pool's bound: each thread's buffer (and its
    // allocator's arena) stays small
    size_t part = std::min(part_bound, std::max<size_t>(1, pool_bound / count));
    auto full = [&](size_t added, size_t in_part) {
      // most primes add nothing: the counter is then only read
      size_t all = added != 0 ? held.fetch_add(added, std::memory_order_relaxed) + added
                              : held.load(std::memory_order_relaxed);
      return all > pool_bound || in_part >= part;
    };
    for (;;) {
      uint32_t upto = sieve_part(ps, b, &stopping, full);
      std::unique_lock<std::mutex> hold(mu);
      hand_over(ps, b, upto);
      // a stop ends the block where it is
      if (stopping) b.done = true;
      bool last = b.done;  // once the last part is handed over, b is the caller's
      b.part = !last;
      done_cv.notify_all();
      if (last) return true;
      part_cv.wait(hold, [&] { return stopping || !b.part; });
      if (stopping) return false;
    }
  }
};

pool *threads_pool = nullptr;       // null with one sieving thread
prime_state *main_state = nullptr;  // the main thread's, with one sieving thread

}  // namespace

void start_sieve_threads(uint32_t count) {
  // Both bounds as small as the tests would have them.
  if (const char *bound = getenv("QX_PART_SOLUTIONS")) set_part_bounds(strtoul(bound, nullptr, 10), 0);
  if (count <= 1) {
    main_state = new prime_state;
    return;
  }
  threads_pool = new pool;
  threads_pool->count = count;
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

// Each state released before the next is made, so that no more than one
// more than the threads' work spaces is ever held.
template <typename Plan>
static void prepare_states(const Plan &plan) {
  auto remake = [&plan](prime_state &ps) {
    ps = prime_state();
    ps = prime_state(plan);
  };
  if (threads_pool == nullptr) {
    remake(*main_state);
  } else {
    std::lock_guard<std::mutex> hold(threads_pool->mu);
    for (prime_state *ps : threads_pool->states) remake(*ps);
  }
}

void prepare_sieve_states(const sieve_plan &plan) {
  prepare_states(plan);
  debug("Work space per thread: %.1f KiB.", prime_state_bytes(plan) / 1024.0);
}

void prepare_sieve_states(const gfn_plan &plan) { prepare_states(plan); }

size_t sieve_thread_count() { return threads_pool ? threads_pool->threads.size() : 0; }

void submit_block(block *b) {
  if (threads_pool == nullptr) return;  // sieved by the main thread when its turn comes
  {
    std::lock_guard<std::mutex> hold(threads_pool->mu);
    threads_pool->queue.push_back(b);
  }
  threads_pool->work_cv.notify_one();
}

bool wait_block(block *b, int timeout_ms) {
  if (threads_pool == nullptr) {
    uint32_t upto = sieve_part(*main_state, *b, nullptr, [](size_t, size_t in_part) { return in_part >= part_bound; });
    hand_over(*main_state, *b, upto);
    return true;
  }
  pool *tp = threads_pool;
  std::unique_lock<std::mutex> hold(tp->mu);
  // A thread's failure comes first: the blocks it stopped are cut short.
  for (;;) {
    if (tp->failure) std::rethrow_exception(tp->failure);
    if (b->done || b->part) return true;
    if (tp->done_cv.wait_for(hold, std::chrono::milliseconds(timeout_ms)) == std::cv_status::timeout) {
      if (tp->failure) std::rethrow_exception(tp->failure);
      return b->done || b->part;
    }
  }
}

void next_part(block *b) {
  size_t taken = b->found.size();
  if (b->found.capacity() > KEPT_SOLUTIONS)
    std::vector<solution>().swap(b->found);
  else
    b->found.clear();
  b->from = b->upto;
  pool *tp = threads_pool;
  if (tp == nullptr) return;
  {
    std::lock_guard<std::mutex> hold(tp->mu);
    tp->held -= taken;
    b->part = false;
  }
  tp->part_cv.notify_all();
}

void set_part_bounds(size_t part, size_t pool) {
  part_bound = part != 0 ? part : PART_SOLUTIONS;
  pool_bound = pool != 0 ? pool : part != 0 ? part : POOL_SOLUTIONS;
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
  tp->part_cv.notify_all();
  for (std::thread *t : tp->threads) {
    t->join();
    delete t;
  }
  for (prime_state *ps : tp->states) delete ps;
  delete tp;
}

void release_sieve_state() {
  if (main_state == nullptr) return;
  delete main_state;
  main_state = nullptr;
}
