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

struct block {
  std::vector<uint64_t> primes;
  std::vector<solution> found;
  kernel_fun kernel = nullptr;
  double seconds = 0.0;  // sieving time
  bool done = false;     // set by the thread that sieved it
};

// Starts count sieving threads (none for count <= 1: the caller's thread
// then sieves in wait_block). A thread that cannot be started is fatal.
void start_sieve_threads(uint32_t count);
// Sizes every prime_state for the current plan; no block may be in flight.
void prepare_sieve_states();
// The number of sieving threads running, 0 without a pool.
size_t sieve_thread_count();
// Queues b (with its kernel and primes, done false) for a sieving thread.
void submit_block(block *b);
// True once b is sieved; false when it is not after about timeout_ms (so
// that the caller may handle what came meanwhile and wait again). Without a
// pool b is sieved here, and the result is true.
bool wait_block(block *b, int timeout_ms);
// Stops and joins the sieving threads, if any run (before a run finishes):
// queued blocks are dropped, the running ones end early.
void stop_sieve_threads();
// Releases the caller's thread's prime_state (one sieving thread).
void release_sieve_state();
