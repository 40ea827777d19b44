// The sieving threads: each with its own prime_state, taking blocks of
// primes from one queue and running the block's kernel over them into the
// block's own buffer of solutions. With one sieving thread there is no pool:
// the caller's thread sieves each block when it waits for it. What is done
// with the solutions, and in which order, is the caller's affair.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "engine/sieve_plan.h"
#include "engine/prime_state.h"
#include "engine/rectangle.h"

struct gfn_plan;

// A block is sieved and handed over in parts: a part is the solutions of
// its primes from..upto-1, and a new part begins once the solutions held
// pass a bound (PART_SOLUTIONS in a part, and with a pool of threads
// POOL_SOLUTIONS in all the blocks at once), so that what the blocks hold
// stays bounded however many terms the small primes divide.
//
// A block of a rectangle (rect: the threads were prepared for one) runs
// rectangle_prime instead of a kernel, into rect_found; its part may end in
// the middle of a prime (split): the part then holds the solutions of
// primes from..upto-1 and the first of those of prime upto, and the next
// part goes on with the rest of that prime.
struct block {
  std::vector<uint64_t> primes;
  std::vector<solution> found;  // the solutions of the part, primes from..upto-1
  std::vector<rect_solution> rect_found;  // the same for a rectangle
  kernel_fun kernel = nullptr;
  bool rect = false;     // a block of the rectangle the threads were prepared for
  bool split = false;    // the part ends within prime upto (rect only)
  double seconds = 0.0;  // sieving time of the parts so far
  uint32_t from = 0;     // the part's first prime
  uint32_t upto = 0;     // primes below this are sieved
  bool done = false;     // every prime is sieved: the part is the last
  bool part = false;     // a part waits for next_part (the pool's affair)
};

// Solutions after which a part ends, and that all the blocks of a pool may
// hold before every thread ends its part after the prime it is on; each
// bound may be passed by the solutions of one prime (one per thread).
// sieve_threads::set_part_bounds changes them (test support); the
// environment variable QX_PART_SOLUTIONS, a number, sets both for a run.
const size_t PART_SOLUTIONS = size_t(1) << 17;
const size_t POOL_SOLUTIONS = size_t(1) << 19;

// A run's sieving threads, owned by the one that sieves (the driver): each
// run has its own, and its destructor stops and joins them. Without a pool
// (one sieving thread) the owner's thread sieves each block when it waits
// for it, with the one prime_state held here.
class sieve_threads {
 public:
  // Starts count sieving threads (none for count <= 1). A thread that
  // cannot be started is a run_error; those started before it are stopped
  // and joined.
  explicit sieve_threads(uint32_t count);
  ~sieve_threads();
  sieve_threads(const sieve_threads &) = delete;
  sieve_threads &operator=(const sieve_threads &) = delete;

  // Makes every prime_state for the plan, which must outlive them (until the
  // next prepare or the end of these threads); no block may be in flight.
  void prepare(const sieve_plan &plan);
  void prepare(const gfn_plan &plan);
  // Makes every thread's rectangle_state for r, which must outlive them:
  // the blocks with rect set are sieved against it.
  void prepare(const rectangle &r);
  // The number of sieving threads running, 0 without a pool (or once stopped).
  size_t count() const;
  // Queues b (with its kernel and primes, from, upto 0 and done false) for a
  // sieving thread.
  void submit(block *b);
  // True once a part of b is sieved (b->found, b->from, b->upto and b->done
  // then stay until next_part); false when none is after about timeout_ms
  // (so that the caller may handle what came meanwhile and wait again).
  // Without a pool the part is sieved here, and the result is true. A
  // sieving thread's failure (a run_error) is thrown here, at the caller's
  // next wait: the pool has stopped then, and stop (or the destructor)
  // joins it.
  bool wait(block *b, int timeout_ms);
  // Ends the part of b that wait gave, once the caller has used it: its
  // solutions are dropped, and when b is not done its thread (or the next
  // wait) goes on with the next part.
  void next_part(block *b);
  // Stops and joins the sieving threads, if any run (before a run finishes,
  // and before the blocks in flight are freed on the way out of a failure):
  // queued blocks are dropped, the running ones end early. Nothing is
  // sieved after it.
  void stop();
  // Other bounds of the parts (test support), before any block is
  // submitted: 0 restores a bound; a pool bound of 0 with a part bound
  // given makes it the part bound.
  void set_part_bounds(size_t part, size_t pool);

 private:
  struct pool;  // the threads, their queue and their states (thread_pool.cpp)
  std::unique_ptr<pool> pool_;              // null with one sieving thread, or once stopped
  std::unique_ptr<prime_state> main_state_;  // the owner's thread's, with one sieving thread
  std::unique_ptr<rectangle_state> main_rect_;  // its rectangle's, after prepare(rectangle)
  size_t part_bound_ = PART_SOLUTIONS, pool_bound_ = POOL_SOLUTIONS;
};
