// Memory that follows the terms: blocks handed over in parts (on one thread
// and in a pool, no part holds more than its bound and the solutions of one
// prime, and the parts of all blocks together give every prime's solutions
// once, in prime order), runs of solutions and their check, whole runs in a
// limited address space, and the refusals that name what needs the memory.
#include <gtest/gtest.h>

#include <algorithm>
#include <cinttypes>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <regex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "engine/plan.h"
#include "engine/search.h"
#include "engine/thread_pool.h"
#include "base/util.h"
#include "sieve/sequences.h"
#include "sieve/subseq.h"
#include "sieve_tables.h"
#include "testutil.h"

// The table these tests build their sieves in (a fresh one where a test
// needs an empty table).
static sieve_table t;

namespace {

// Solutions of a prime: p mod 7 of them, so that some primes have none.
const uint32_t MOST_OF_A_PRIME = 6;
void counting_kernel(prime_state &ps, uint64_t p) {
  for (uint32_t j = 0; j < p % 7; j++) emit(ps, 0, j);
}

struct Memory : ::testing::Test {
  void SetUp() override {
    t = sieve_table();
    t.n_min = 1;
    t.n_max = 50;
    check_and_set_base(t, 2, "test");
    get_seq(t, 3, 1);
    t.remaining_terms = make_new_subseqs(t);
    plan = make_test_plan(t);
  }
  void TearDown() override {
    plan = sieve_plan();
    t = sieve_table();
  }
  sieve_plan plan;
};

TEST_F(Memory, PartsStayWithinTheirBound) {
  struct bound_case {
    uint32_t threads;
    size_t bound;  // of a part and of the pool
  };
  for (bound_case c : {bound_case{1, 1}, bound_case{1, 40}, bound_case{3, 2}, bound_case{3, 40}}) {
    SCOPED_TRACE(testing::Message() << c.threads << " threads, bound " << c.bound);
    sieve_threads threads(c.threads);
    threads.set_part_bounds(c.bound, c.bound);
    threads.prepare(plan);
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
      threads.submit(&b);
    }
    for (block &b : blocks) {
      bool last;
      do {
        while (!threads.wait(&b, 50)) {
        }
        EXPECT_LE(b.found.size(), part + MOST_OF_A_PRIME);
        for (const solution &f : b.found) {
          ASSERT_GE(f.prime, b.from);
          ASSERT_LT(f.prime, b.upto);
          got.push_back({b.primes[f.prime], f.m});
        }
        last = b.done;
        threads.next_part(&b);
      } while (!last);
      EXPECT_EQ(b.upto, b.primes.size());
    }
    EXPECT_EQ(got, want);
  }
}

// A kernel that fails at one prime, as one refused memory would.
uint64_t failing_prime = 0;
void failing_kernel(prime_state &ps, uint64_t p) {
  if (p == failing_prime) error("The kernel failed at %" PRIu64 ".", p);
  counting_kernel(ps, p);
}

// Sieves 6 blocks of 50 numbers from `first` on with kernel, taking the
// parts in order: the m and the prime of every solution, or the message of
// the failure. Parts of `bound` solutions (0: the default).
std::string sieve_in_order(const sieve_plan &plan, kernel_fun kernel, uint32_t count, std::vector<uint32_t> *found,
                           uint64_t first = 1000, size_t bound = 0) {
  std::vector<block> blocks(6);  // before the threads: they go first, with any block they hold
  sieve_threads threads(count);
  threads.set_part_bounds(bound, bound);
  threads.prepare(plan);
  uint64_t p = first;
  for (block &b : blocks) {
    for (uint32_t i = 0; i < 50; i++) b.primes.push_back(p++);
    b.kernel = kernel;
    threads.submit(&b);
  }
  std::string failure;
  try {
    for (block &b : blocks) {
      bool last;
      do {
        while (!threads.wait(&b, 50)) {
        }
        for (const solution &f : b.found) {
          found->push_back(f.m);
          found->push_back((uint32_t)b.primes[f.prime]);
        }
        last = b.done;
        threads.next_part(&b);
      } while (!last);
    }
  } catch (const run_error &e) {
    failure = e.what();
  }
  return failure;
}

// A failure on a sieving thread is thrown at the owner's next wait (on one
// thread, by the wait that sieves), in whichever block it comes; the other
// threads stop, the owner's end joins them, and the same process then
// sieves as if nothing had failed.
TEST_F(Memory, ThreadFailureIsThrownAtTheNextWait) {
  std::vector<uint32_t> want;
  ASSERT_EQ(sieve_in_order(plan, counting_kernel, 1, &want), "");
  for (uint32_t threads : {1u, 3u}) {
    for (uint64_t p : {1010u, 1290u}) {
      SCOPED_TRACE(testing::Message() << threads << " threads, failing at " << p);
      failing_prime = p;
      std::vector<uint32_t> found;
      EXPECT_EQ(sieve_in_order(plan, failing_kernel, threads, &found), "The kernel failed at " + std::to_string(p) + ".");
      found.clear();
      EXPECT_EQ(sieve_in_order(plan, counting_kernel, threads, &found), "");
      EXPECT_EQ(found, want);
    }
  }
}

// Owners on three threads of one process sieve at once, each through its
// own sieving threads with its own bounds of the parts: each gets what it
// gets alone, and a failure in one leaves the others whole.
TEST_F(Memory, PoolsAtOnceEachGiveWhatTheyGiveAlone) {
  struct owner {
    uint32_t threads;
    uint64_t first;
    size_t bound;
    kernel_fun kernel;
    const char *failure;  // of the run at once with the others, or null
  };
  failing_prime = 9100;
  const owner owners[] = {{3, 1000, 2, counting_kernel, nullptr},
                          {1, 5000, 40, counting_kernel, nullptr},
                          {4, 9000, 0, failing_kernel, "The kernel failed at 9100."},
                          {2, 13000, 0, counting_kernel, nullptr}};
  const size_t n = std::size(owners);
  std::vector<std::vector<uint32_t>> alone(n), together(n);
  std::vector<std::string> got(n);
  for (size_t i = 0; i < n; i++) {
    const owner &o = owners[i];
    if (o.failure == nullptr) {
      ASSERT_EQ(sieve_in_order(plan, o.kernel, o.threads, &alone[i], o.first, o.bound), "");
    }
  }
  std::vector<std::thread> runs;
  for (size_t i = 0; i < n; i++)
    runs.emplace_back([&, i] {
      const owner &o = owners[i];
      got[i] = sieve_in_order(plan, o.kernel, o.threads, &together[i], o.first, o.bound);
    });
  for (std::thread &r : runs) r.join();
  for (size_t i = 0; i < n; i++) {
    SCOPED_TRACE(testing::Message() << owners[i].threads << " threads from " << owners[i].first);
    EXPECT_EQ(got[i], owners[i].failure != nullptr ? owners[i].failure : "");
    if (owners[i].failure == nullptr) {
      EXPECT_EQ(together[i], alone[i]);
    }
  }
}

// A run of terms that p divides is proved by its first two terms: p = 5
// divides 3*2^n+1 exactly for n = 3 (mod 4). The run is cut at n_max. (In
// the table of a new sieve m is n.)
TEST_F(Memory, RunsAreCheckedByTheirFirstTwoTerms) {
  t.n_max = 20;
  t.remaining_terms = make_new_subseqs(t);
  ASSERT_EQ(t.remaining_terms, 20u);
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
      EXPECT_ERROR(check_run(t, 0, c.m, c.step, c.count, 5),
                   std::string("ERROR: 5 DOES NOT DIVIDE ") + c.fault + "\\.");
      continue;
    }
    ASSERT_EQ(check_run(t, 0, c.m, c.step, c.count, 5), 5u);  // n = 3, 7, 11, 15, 19
    for (uint32_t j = 0; j < 5; j++) eliminate_checked_term(t, 0, c.m + j * c.step, 5);
    EXPECT_EQ(t.remaining_terms, 15u);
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

// A run that cannot have the memory it needs ends with status 1 (no crash),
// having written nothing, and names what needs the memory, how many MiB,
// and the MiB it may use: reading a large sieve file (16 MB of ABCD lines,
// 8 million terms), a new GFN sieve of every even x up to 2^32 - 2, a new
// sieve whose bitmaps cannot fit, and a hashtable that cannot fit.
TEST(MemoryRun, RefusalsNameWhatNeedsTheMemory) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the sanitizers' shadow memory does not fit a limited address space";
#endif
  const long LIMIT = 32L << 20;
  const std::string may_use = "more than (is left of )?the 32\\.0 MiB it may use\\.\n$";
  struct refusal_case {
    const char *name;
    std::vector<std::string> args;
    bool big_file;  // the sieve file big.abcd in the folder
    std::string message;  // a regular expression of standard error
  };
  const refusal_case cases[] = {
      {"sieve file", {"big.abcd"}, true,
       "^ERROR: The sieve file `big\\.abcd' needs [0-9]+\\.[0-9] MiB of memory for its terms: more than is left of "
       "the 32\\.0 MiB it may use\\.\n$"},
      {"GFN table", {"--gfn", "1024", "-n", "2", "-N", "4294967294"}, false,
       "^ERROR: The GFN table of x up to 4294967294 needs 256\\.0 MiB of memory: more than the 32\\.0 MiB it may "
       "use\\.\n$"},
      {"new sieve", {"-n", "0", "-N", "4000000000", "3*2^n+1"}, false,
       "^ERROR: The sieve needs 953\\.7 MiB of memory for its bitmaps: more than the 32\\.0 MiB it may use\\.\n$"},
      {"hashtable", {"-n", "1", "-N", "20000000", "-H", "0.0001", "3*2^n+1"}, false,
       "^ERROR: A sieving thread's hashtable of [0-9]+ slots needs [0-9]+\\.[0-9] MiB of memory: " + may_use},
  };
  for (const refusal_case &c : cases) {
    SCOPED_TRACE(c.name);
    std::string dir = make_scratch_dir("mem-refusal");
    if (c.big_file) {
      std::string text = "ABCD 3*2^$a+1 [1] // Sieved to 1000\n";
      for (int i = 0; i < 8000000; i++) text += "1\n";
      write_file(dir + "/big.abcd", text);
    }
    std::vector<std::string> args = {"-q", "-t", "1", "-P", "100000"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    run_result r = run_quorlex_in_memory(args, dir, LIMIT);
    EXPECT_EQ(r.signal, 0);
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(std::regex_search(r.err, std::regex(c.message))) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_FALSE(file_exists(dir + "/quorlex.out"));
    EXPECT_FALSE(file_exists(dir + "/gfn_1024.pfgw"));
  }
}

// A run whose sieving thread is refused memory (the buffer of the solutions
// of a GFN prime with up to 2^20 roots, in a small address space) ends as
// one whose main thread sieves and is refused it: with the refusal, status
// 1, nothing written and no lock left. (The threads' stacks are kept small,
// so that the buffers, not the stacks, meet the limit.)
TEST(MemoryRun, RefusalOnASievingThreadEndsTheRun) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the sanitizers' shadow memory does not fit a limited address space";
#endif
  const long LIMIT = 36L << 20, STACK = 1L << 20;
  // MiB, not KiB: the buffer of a thread's solutions that grows
  const std::regex refusal(
      "^ERROR: The run needs [1-9][0-9]*\\.[0-9] MiB of memory for one more block: more than (is left of )?the "
      "36\\.0 MiB it may use\\.\n$");
  for (const char *threads : {"1", "4"}) {
    SCOPED_TRACE(std::string(threads) + " threads");
    std::string dir = make_scratch_dir("mem-thread");
    run_result r = run_quorlex_in_memory(
        {"-q", "-t", threads, "--gfn", "1048576", "-n", "2", "-N", "100000000", "-P", "60000000"}, dir, LIMIT, STACK);
    EXPECT_EQ(r.signal, 0);
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(std::regex_search(r.err, refusal)) << r.err;
    EXPECT_EQ(r.out, "");
    for (const auto &e : std::filesystem::directory_iterator(dir)) {
      std::string n = e.path().filename().string();
      EXPECT_TRUE(n == "quorlex.log" || n[0] == '.') << n << " was left";
    }
  }
}

// Two refusals: a table that holds 1 MiB already, and one that holds none.
const auto table = [](size_t added) { memory_error(1048576 + added, "for its rows", "The table of %d", 7); };
const auto other = [](size_t added) { memory_error(added, nullptr, "The other table"); };

// An allocation that fails throws the refusal of the innermost memory scope,
// which counts the bytes the allocation would have added (for xrealloc,
// beyond the block it grows), or else the run's own refusal of the MiB
// asked; a container that cannot grow does the same instead of throwing
// std::bad_alloc. The MiB the process may use depend on the machine.
TEST(MemoryScope, FailedAllocationsEndWithTheirRefusal) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the sanitizers' allocators report a failed allocation themselves";
#endif
  const size_t HUGE_BLOCK = SIZE_MAX / 4;  // 4398046511104.0 MiB, within what a vector may ask
  const std::string may_use = ": more than the [0-9]+\\.[0-9] MiB it may use\\.\n$";
  struct scope_case {
    const char *name;
    void (*allocate)(size_t);
    std::string message;  // a regular expression of standard error
  };
  const scope_case cases[] = {
      {"xmalloc outside a scope", [](size_t n) { (void)xmalloc(n); },
       "^ERROR: The run needs 4398046511104\\.0 MiB of memory for one more block" + may_use},
      {"a vector outside a scope", [](size_t n) { std::vector<char> v; v.reserve(n); },
       "^ERROR: The run needs 4398046511104\\.0 MiB of memory for one more block" + may_use},
      {"xmalloc in a scope",
       [](size_t n) {
         memory_scope scope(table);
         (void)xmalloc(n);
       },
       "^ERROR: The table of 7 needs 4398046511105\\.0 MiB of memory for its rows" + may_use},
      {"a vector in a scope",
       [](size_t n) {
         memory_scope scope(table);
         std::vector<uint64_t> v(1);
         v.reserve(n / sizeof(uint64_t));
       },
       "^ERROR: The table of 7 needs 4398046511105\\.0 MiB of memory for its rows" + may_use},
      {"xrealloc in a scope",
       [](size_t n) {
         memory_scope scope(other);
         void *block = xmalloc(1 << 20);
         (void)xrealloc(block, n + (1 << 20));
       },
       "^ERROR: The other table needs 4398046511104\\.0 MiB of memory" + may_use},
      {"the innermost scope",
       [](size_t n) {
         memory_scope outer(table);
         {
           memory_scope inner(other);
           (void)xmalloc(1);
         }
         memory_scope inner(other);
         (void)xmalloc(n);
       },
       "^ERROR: The other table needs 4398046511104\\.0 MiB of memory" + may_use},
      {"a scope that has ended",
       [](size_t n) {
         memory_scope outer(table);
         { memory_scope inner(other); }
         (void)xmalloc(n);
       },
       "^ERROR: The table of 7 needs 4398046511105\\.0 MiB of memory for its rows" + may_use},
  };
  for (const scope_case &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_ERROR(c.allocate(HUGE_BLOCK), c.message);
  }
  // The scopes ended as their failures went through them: none is left.
  EXPECT_ERROR((void)xmalloc(HUGE_BLOCK), cases[0].message);
}

}  // namespace
