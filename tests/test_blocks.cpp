// Blocks handed over in parts: on one thread and in a pool, no part holds
// more than its bound and the solutions of one prime, and the parts of all
// blocks together give every prime's solutions once, in prime order.
#include <gtest/gtest.h>

#include <cstdint>
#include <utility>
#include <vector>

#include "engine/plan.h"
#include "engine/search.h"
#include "engine/thread_pool.h"
#include "sieve/sequences.h"
#include "sieve/subseq.h"
#include "testutil.h"

namespace {

// Solutions of a prime: p mod 7 of them, so that some primes have none.
const uint32_t MOST_OF_A_PRIME = 6;
void counting_kernel(prime_state &ps, uint64_t p) {
  for (uint32_t j = 0; j < p % 7; j++) emit(ps, 0, j);
}

struct Blocks : ::testing::Test {
  void SetUp() override {
    reset_run_state();
    n_min = 1;
    n_max = 50;
    check_and_set_base(2, "test");
    get_seq(3, 1);
    remaining_terms = make_new_subseqs();
    init_bsgs();
  }
  void TearDown() override {
    stop_sieve_threads();
    release_sieve_state();
    set_part_bounds(0, 0);
    reset_run_state();
  }
};

TEST_F(Blocks, PartsStayWithinTheirBound) {
  struct bound_case {
    uint32_t threads;
    size_t bound;  // of a part and of the pool
  };
  for (bound_case c : {bound_case{1, 1}, bound_case{1, 40}, bound_case{3, 2}, bound_case{3, 40}}) {
    SCOPED_TRACE(testing::Message() << c.threads << " threads, bound " << c.bound);
    set_part_bounds(c.bound, c.bound);
    start_sieve_threads(c.threads);
    prepare_sieve_states();
    // a thread's part ends at its share of the pool's bound
    size_t part = c.threads > 1 ? std::max<size_t>(1, c.bound / c.threads) : c.bound;
    std::vector<block> blocks(6);
    std::vector<std::pair<uint64_t, uint32_t>> want, got;
    uint64_t p = 1000;
    for (block &b : blocks) {
      for (uint32_t i = 0; i < 50; i++, p++) {
        b.primes.push_back(p);
        for (uint32_t j = 0; j < p % 7; j++) want.push_back({p, j});
      }
      b.kernel = counting_kernel;
      submit_block(&b);
    }
    for (block &b : blocks) {
      bool last;
      do {
        while (!wait_block(&b, 50)) {
        }
        EXPECT_LE(b.found.size(), part + MOST_OF_A_PRIME);
        for (const solution &f : b.found) {
          ASSERT_GE(f.prime, b.from);
          ASSERT_LT(f.prime, b.upto);
          got.push_back({b.primes[f.prime], f.m});
        }
        last = b.done;
        next_part(&b);
      } while (!last);
      EXPECT_EQ(b.upto, b.primes.size());
    }
    EXPECT_EQ(got, want);
    stop_sieve_threads();
    release_sieve_state();
  }
}

}  // namespace
