// A run's pool of sieving threads (sieve_threads). A thread that fails (a
// run_error, such as a refused allocation) stops the pool: its exception is
// kept for the owner, whose next wait throws it, and the other threads stop
// after the prime they are on; stop (or the destructor) then joins them all.
#include "engine/thread_pool.h"

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>

#include "base/util.h"
#include "engine/prime_state.h"
#include "engine/unsplit_order.h"

namespace {

using steady = std::chrono::steady_clock;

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

// sieve_part for a block of a rectangle: rectangle_prime over its primes
// from b.upto on (the prime there first goes on where its last part ended),
// each call bounded by the room left in the part and in the solutions that
// all the blocks may hold (room(in_part)); a call that stops within its
// prime ends the part there (*split). Returns the index of the first prime
// not done, as sieve_part.
template <typename Full, typename Room>
uint32_t sieve_rect_part(rectangle_state &st, block &b, const std::atomic<bool> *stop, Full full, Room room,
                         bool *split) {
  steady::time_point t0 = steady::now();
  st.found.clear();
  uint32_t n = (uint32_t)b.primes.size(), i = b.upto;
  *split = false;
  while (i < n) {
    st.prime_index = i;
    size_t from = st.found.size();
    st.part_max = std::max<size_t>(2, room(from));
    bool done = rectangle_prime(st, b.primes[i]);
    bool is_full = full(st.found.size() - from, st.found.size());
    if (!done) {
      *split = true;
      break;
    }
    i++;
    if (is_full) break;
    if (stop != nullptr && (i & 63) == 0 && stop->load(std::memory_order_relaxed)) break;
  }
  b.seconds += std::chrono::duration<double>(steady::now() - t0).count();
  return i;
}

void hand_over_rect(rectangle_state &st, block &b, uint32_t upto, bool split) {
  b.upto = upto;
  b.split = split;
  b.rect_found.swap(st.found);  // b.rect_found was empty: its part was taken
  b.done = upto == b.primes.size();
}

}  // namespace

struct sieve_threads::pool {
  // A sieving thread: its own state, and the pool it takes blocks from.
  struct worker {
    pool *owner;
    prime_state state;
    std::unique_ptr<rectangle_state> rect;  // after prepare(rectangle)
    pthread_t id;
  };

  std::mutex mu;
  std::condition_variable work_cv, done_cv, part_cv;
  std::deque<block *> queue;
  std::atomic<bool> stopping{false};
  std::atomic<size_t> held{0};  // the solutions in parts not yet taken by next_part
  std::exception_ptr failure;   // the first thread's failure, for the caller's wait
  size_t count = 1;             // the threads to be started
  size_t part_bound = PART_SOLUTIONS, pool_bound = POOL_SOLUTIONS;  // changed under mu
  std::vector<std::unique_ptr<worker>> workers;  // those started

  explicit pool(size_t count) : count(count) {}
  pool(const pool &) = delete;
  pool &operator=(const pool &) = delete;

  // Stops and joins every thread started: queued blocks are dropped, the
  // running ones end early.
  ~pool() {
    {
      std::lock_guard<std::mutex> hold(mu);
      stopping = true;
      queue.clear();
    }
    work_cv.notify_all();
    part_cv.notify_all();
    for (const std::unique_ptr<worker> &w : workers) pthread_join(w->id, nullptr);
  }

  // Starts one more thread; false (with the error number in *err) when the
  // system refuses it.
  bool start(int *err) {
    workers.push_back(std::make_unique<worker>());
    worker &w = *workers.back();
    w.owner = this;
    *err = pthread_create(&w.id, nullptr, run_worker, &w);
    if (*err == 0) return true;
    workers.pop_back();
    return false;
  }

  // The thread's start (one plain function: no type made per thread).
  static void *run_worker(void *arg) {
    worker &w = *static_cast<worker *>(arg);
    w.owner->work(w);
    return nullptr;
  }

  void work(worker &w) {
    // Signals go to the main thread, which handles them between primes.
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    try {
      for (;;) {
        block *b;
        size_t part, all;
        {
          std::unique_lock<std::mutex> hold(mu);
          work_cv.wait(hold, [&] { return stopping || !queue.empty(); });
          if (stopping) return;
          b = queue.front();
          queue.pop_front();
          // a thread's share of the pool's bound: each thread's buffer (and
          // its allocator's arena) stays small
          part = std::min(part_bound, std::max<size_t>(1, pool_bound / count));
          all = pool_bound;
        }
        if (!sieve_parts(w, *b, part, all)) return;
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
  bool sieve_parts(worker &w, block &b, size_t part, size_t all_bound) {
    prime_state &ps = w.state;
    auto full = [&](size_t added, size_t in_part) {
      // most primes add nothing: the counter is then only read
      size_t all = added != 0 ? held.fetch_add(added, std::memory_order_relaxed) + added
                              : held.load(std::memory_order_relaxed);
      return all > all_bound || in_part >= part;
    };
    auto room = [&](size_t in_part) {
      size_t all = held.load(std::memory_order_relaxed);
      size_t left = all < all_bound ? all_bound - all : 0;
      return std::min(left, part > in_part ? part - in_part : 0);
    };
    for (;;) {
      bool split = false;
      uint32_t upto = b.rect ? sieve_rect_part(*w.rect, b, &stopping, full, room, &split)
                             : sieve_part(ps, b, &stopping, full);
      std::unique_lock<std::mutex> hold(mu);
      if (b.rect)
        hand_over_rect(*w.rect, b, upto, split);
      else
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

sieve_threads::sieve_threads(uint32_t count) {
  // Both bounds as small as the tests would have them.
  if (const char *bound = getenv("QX_PART_SOLUTIONS")) set_part_bounds(strtoul(bound, nullptr, 10), 0);
  if (count <= 1) {
    main_state_ = std::make_unique<prime_state>();
    return;
  }
  pool_ = std::make_unique<pool>(count);
  pool_->part_bound = part_bound_;
  pool_->pool_bound = pool_bound_;
  for (uint32_t i = 0; i < count; i++) {
    int err;
    if (!pool_->start(&err)) error("Could not start sieving thread %u of %u: %s.", i + 1, count, strerror(err));
  }
}

sieve_threads::~sieve_threads() = default;

// Each state released before the next is made, so that no more than one
// more than the threads' work spaces is ever held.
template <typename Plan>
static void remake(prime_state &ps, const Plan &plan) {
  ps = prime_state();
  ps = prime_state(plan);
}

void sieve_threads::prepare(const sieve_plan &plan) {
  if (pool_ == nullptr) {
    remake(*main_state_, plan);
  } else {
    std::lock_guard<std::mutex> hold(pool_->mu);
    for (const std::unique_ptr<pool::worker> &w : pool_->workers) remake(w->state, plan);
  }
  debug("Work space per thread: %.1f KiB.", prime_state_bytes(plan) / 1024.0);
}

void sieve_threads::prepare(const gfn_plan &plan) {
  if (pool_ == nullptr) {
    remake(*main_state_, plan);
  } else {
    std::lock_guard<std::mutex> hold(pool_->mu);
    for (const std::unique_ptr<pool::worker> &w : pool_->workers) remake(w->state, plan);
  }
}

void sieve_threads::prepare(const rectangle &r) {
  if (pool_ == nullptr) {
    main_rect_.reset();
    main_rect_ = std::make_unique<rectangle_state>(r);
  } else {
    std::lock_guard<std::mutex> hold(pool_->mu);
    for (const std::unique_ptr<pool::worker> &w : pool_->workers) {
      w->rect.reset();
      w->rect = std::make_unique<rectangle_state>(r);
    }
  }
}

size_t sieve_threads::count() const { return pool_ ? pool_->workers.size() : 0; }

void sieve_threads::submit(block *b) {
  if (pool_ == nullptr) return;  // sieved by the owner's thread when its turn comes
  {
    std::lock_guard<std::mutex> hold(pool_->mu);
    pool_->queue.push_back(b);
  }
  pool_->work_cv.notify_one();
}

bool sieve_threads::wait(block *b, int timeout_ms) {
  if (pool_ == nullptr && b->rect) {
    const size_t part = part_bound_;
    bool split = false;
    uint32_t upto =
        sieve_rect_part(*main_rect_, *b, nullptr, [part](size_t, size_t in_part) { return in_part >= part; },
                        [part](size_t in_part) { return part > in_part ? part - in_part : 0; }, &split);
    hand_over_rect(*main_rect_, *b, upto, split);
    return true;
  }
  if (pool_ == nullptr) {
    const size_t part = part_bound_;
    uint32_t upto = sieve_part(*main_state_, *b, nullptr, [part](size_t, size_t in_part) { return in_part >= part; });
    hand_over(*main_state_, *b, upto);
    return true;
  }
  pool *tp = pool_.get();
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

void sieve_threads::next_part(block *b) {
  size_t taken = b->found.size() + b->rect_found.size();
  if (b->found.capacity() > KEPT_SOLUTIONS)
    std::vector<solution>().swap(b->found);
  else
    b->found.clear();
  if (b->rect_found.capacity() > KEPT_SOLUTIONS)
    std::vector<rect_solution>().swap(b->rect_found);
  else
    b->rect_found.clear();
  b->from = b->upto;
  pool *tp = pool_.get();
  if (tp == nullptr) return;
  {
    std::lock_guard<std::mutex> hold(tp->mu);
    tp->held -= taken;
    b->part = false;
  }
  tp->part_cv.notify_all();
}

void sieve_threads::set_part_bounds(size_t part, size_t pool_solutions) {
  part_bound_ = part != 0 ? part : PART_SOLUTIONS;
  pool_bound_ = pool_solutions != 0 ? pool_solutions : part != 0 ? part : POOL_SOLUTIONS;
  if (pool_ == nullptr) return;
  std::lock_guard<std::mutex> hold(pool_->mu);
  pool_->part_bound = part_bound_;
  pool_->pool_bound = pool_bound_;
}

void sieve_threads::stop() { pool_.reset(); }
