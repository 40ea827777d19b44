// The blocks of primes in flight on the sieving threads, applied in prime
// order as their parts come back: the loop of a stage of the sieve
// (run/driver) and of the run of a rectangle (run/rectangle_run). The
// owner D (derived from block_pipeline<D>) says what a block runs and how
// its parts are applied; the pipeline keeps the blocks, their size and the
// order.
#pragma once
#include <cstddef>
#include <cstdint>
#include <deque>
#include <vector>

#include "engine/thread_pool.h"

const uint32_t FIRST_BLOCK = 64;    // primes in a block before any is timed
const uint32_t MIN_BLOCK = 16;
const uint32_t MAX_BLOCK = 1 << 13;  // 64 KiB of primes: the blocks in flight stay small
const double BLOCK_SECONDS = 0.02;  // aimed-at sieving time of one block
const int POLL_MS = 50;             // events that come while a block is awaited are seen this often
// Blocks in flight per sieving thread. The blocks are applied in order, so a
// thread that the system holds up stalls the others once they run out of
// queued blocks: 8 gave 14 threads 5 to 10% more than 3 on a shared machine.
const size_t BLOCKS_PER_THREAD = 8;

// D gives:
//   void prepare(block &b)         what a fresh block runs (its kernel, ...)
//   void walked(block &b)          after the walk filled b (may add numbers)
//   void idle(uint64_t bound)      no prime came for a while: every prime below bound is applied
//   void at_first(uint64_t p)      before the first block of the loop, at its first prime
//   void waiting(block &b)         while a part of b is sieved
//   void apply(const block &b)     the part of b that came back
//   void after_block()             once a block is applied whole
template <class D>
class block_pipeline {
 public:
  explicit block_pipeline(sieve_threads &threads) : threads_(threads) {}
  // Blocks still in flight (a failure is on its way out) may be in the
  // threads' hands: the threads stop before the blocks go.
  ~block_pipeline() {
    if (!inflight_.empty()) threads_.stop();
    for (block *b : inflight_) delete b;
    for (block *b : spare_) delete b;
  }
  block_pipeline(const block_pipeline &) = delete;
  block_pipeline &operator=(const block_pipeline &) = delete;

 protected:
  // The primes of the walk, in increasing order (arith/primes.h,
  // arith/gfn_primes.h), through the threads and back in order.
  template <class Walk>
  void pump(Walk &walk) {
    D &owner = static_cast<D &>(*this);
    bool exhausted = false, first = true;
    size_t threads = threads_.count();
    size_t max_inflight = threads ? BLOCKS_PER_THREAD * threads : 1;
    for (;;) {
      while (!exhausted && inflight_.size() < max_inflight) {
        block *b = take_block();
        uint32_t n = walk.next(b->primes.data(), block_primes_);  // at most a segment's
        b->primes.resize(n);
        owner.walked(*b);
        if (n == 0) {
          spare_.push_back(b);
          exhausted = walk.done();
          if (exhausted || !inflight_.empty()) break;  // the blocks in flight come first
          owner.idle(walk.position());
          continue;
        }
        // Nothing is in flight before the first block: events left from an
        // earlier stage (and the start of the run) are handled at its first
        // prime, as a single loop would.
        if (first) owner.at_first(b->primes[0]);
        first = false;
        inflight_.push_back(b);
        threads_.submit(b);
      }
      if (inflight_.empty()) break;
      block *b = inflight_.front();
      bool last;
      do {
        while (!threads_.wait(b, POLL_MS)) owner.waiting(*b);
        owner.apply(*b);
        last = b->done;
        threads_.next_part(b);
      } while (!last);
      inflight_.pop_front();
      adapt(*b);
      spare_.push_back(b);
      owner.after_block();
    }
  }

  sieve_threads &threads_;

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
    b->kernel = nullptr;
    b->rect = false;
    b->seconds = 0.0;
    b->from = b->upto = 0;
    b->done = b->part = b->split = false;
    static_cast<D &>(*this).prepare(*b);
    return b;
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

  std::deque<block *> inflight_;
  std::vector<block *> spare_;
  uint32_t block_primes_ = FIRST_BLOCK;
};
