// The sieving threads: each with its own prime_state, taking blocks of
// primes from one queue and running the block's kernel over them into the
// block's own buffer of solutions. With one sieving thread there is no pool:
// the caller's thread sieves each block when it waits for it. What is done
// with the solutions, and in which order, is the caller's affair.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

#include "engine/sieve_plan.h"
#include "engine/prime_state.h"

struct gfn_plan;

// A block is sieved and handed over in parts: a part is the solutions of
// its primes from..upto-1, and a new part begins once the solutions held
// pass a bound (PART_SOLUTIONS in a part, and with a pool of threads
// POOL_SOLUTIONS in all the blocks at once), so that what the blocks hold
// stays bounded however many terms the small primes divide.
struct block {
  std::vector<uint64_t> primes;
  std::vector<solution> found;  // the solutions of the part, primes from..upto-1
  kernel_fun kernel = nullptr;
  double seconds = 0.0;  // sieving time of the parts so far
  uint32_t from = 0;     // the part's first prime
  uint32_t upto = 0;     // primes below this are sieved
  bool done = false;     // every prime is sieved: the part is the last
  bool part = false;     // a part waits for next_part (the pool's affair)
};

// Solutions after which a part ends, and that all the blocks of a pool may
// hold before every thread ends its part after the prime it is on; each
// bound may be passed by the solutions of one prime (one per thread).
// set_part_bounds changes them (test support: 0 restores a bound, a pool
// bound of 0 with a part bound given makes it the part bound); the
// environment variable QX_PART_SOLUTIONS, a number, sets both for a run.
const size_t PART_SOLUTIONS = size_t(1) << 17;
const size_t POOL_SOLUTIONS = size_t(1) << 19;
void set_part_bounds(size_t part, size_t pool);

// Starts count sieving threads (none for count <= 1: the caller's thread
// then sieves in wait_block). A thread that cannot be started is a run_error
// (the threads started so far run on until stop_sieve_threads).
void start_sieve_threads(uint32_t count);
// Makes every prime_state for the plan, which must outlive them (until the
// next prepare_sieve_states or stop_sieve_threads and release_sieve_state);
// no block may be in flight.
void prepare_sieve_states(const sieve_plan &plan);
void prepare_sieve_states(const gfn_plan &plan);
// The number of sieving threads running, 0 without a pool.
size_t sieve_thread_count();
// Queues b (with its kernel and primes, from, upto 0 and done false) for a
// sieving thread.
void submit_block(block *b);
// True once a part of b is sieved (b->found, b->from, b->upto and b->done
// then stay until next_part); false when none is after about timeout_ms (so
// that the caller may handle what came meanwhile and wait again). Without a
// pool the part is sieved here, and the result is true. A sieving thread's
// failure (a run_error) is thrown here, at the caller's next wait: the pool
// has stopped then, and stop_sieve_threads joins it.
bool wait_block(block *b, int timeout_ms);
// Ends the part of b that wait_block gave, once the caller has used it: its
// solutions are dropped, and when b is not done its thread (or the next
// wait_block) goes on with the next part.
void next_part(block *b);
// Stops and joins the sieving threads, if any run (before a run finishes,
// and before the blocks in flight are freed on the way out of a failure):
// queued blocks are dropped, the running ones end early.
void stop_sieve_threads();
// Releases the caller's thread's prime_state (one sieving thread).
void release_sieve_state();
