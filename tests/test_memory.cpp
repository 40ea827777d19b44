// Memory that follows the terms: blocks handed over in parts (on one thread
// and in a pool, no part holds more than its bound and the solutions of one
// prime, and the parts of all blocks together give every prime's solutions
// once, in prime order), runs of solutions and their check, and whole runs
// in a limited address space.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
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

struct Memory : ::testing::Test {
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

TEST_F(Memory, PartsStayWithinTheirBound) {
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

// A run of terms that p divides is proved by its first two terms: p = 5
// divides 3*2^n+1 exactly for n = 3 (mod 4). The run is cut at n_max. (In
// the table of a new sieve m is n.)
TEST_F(Memory, RunsAreCheckedByTheirFirstTwoTerms) {
  n_max = 20;
  reset_subseqs();
  remaining_terms = make_new_subseqs();
  ASSERT_EQ(remaining_terms, 20u);
  struct run_case {
    uint32_t m, step, count;
    const char *fault;  // the term named, or null for a run of factors
  };
  const run_case cases[] = {
      {4, 4, 5, "3\\*2\\^4\\+1"},  // the first term is no factor
      {3, 2, 9, "3\\*2\\^5\\+1"},  // the step is no period of 2 modulo 5
      {3, 4, 1000, nullptr},
  };
  for (const run_case &c : cases) {
    if (c.fault != nullptr) {
      EXPECT_EXIT(check_run(0, c.m, c.step, c.count, 5), ::testing::ExitedWithCode(1),
                  std::string("ERROR: 5 DOES NOT DIVIDE ") + c.fault + "\\.");
      continue;
    }
    ASSERT_EQ(check_run(0, c.m, c.step, c.count, 5), 5u);  // n = 3, 7, 11, 15, 19
    for (uint32_t t = 0; t < 5; t++) eliminate_checked_term(0, c.m + t * c.step, 5);
    EXPECT_EQ(remaining_terms, 15u);
  }
}

// The small primes of a new sieve of many sequences divide millions of
// terms, yet the run fits in a small address space and writes what it
// writes without the limit; a sieve whose bitmaps cannot fit is refused
// before anything is written. (The sanitizers need far more address space
// than any limit here.)
TEST(MemoryRun, WithinASmallAddressSpace) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the sanitizers' shadow memory does not fit a limited address space";
#endif
  const long LIMIT = 200L << 20;
  std::vector<std::string> many = {"-q", "-t", "1", "-n", "100000", "-N", "200000", "-P", "1000"};
  for (uint32_t k = 3; k < 403; k += 2) many.push_back(std::to_string(k) + "*2^n+1");
  std::string limited = make_scratch_dir("mem-limited"), free_dir = make_scratch_dir("mem-free");
  run_result r = run_quorlex_in_memory(many, limited, LIMIT);
  ASSERT_EQ(r.status, 0) << r.err;
  ASSERT_EQ(run_quorlex(many, free_dir).status, 0);
  EXPECT_EQ(read_file(limited + "/quorlex.out"), read_file(free_dir + "/quorlex.out"));

  std::string dir = make_scratch_dir("mem-refused");
  r = run_quorlex_in_memory({"-q", "-t", "1", "-n", "0", "-N", "4000000000", "-P", "1000", "3*2^n+1"}, dir, LIMIT);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "ERROR: The sieve needs 953.7 MiB of memory for its bitmaps: more than the 200.0 MiB it may use.\n");
  EXPECT_FALSE(file_exists(dir + "/quorlex.out"));
}

}  // namespace
