// Helpers shared by the tests: scratch folders, files, running the built
// binary with its standard output and error captured, regular-expression
// literals for death tests, the check of a failure (EXPECT_ERROR), and exact
// 64-bit modular arithmetic for oracles.
#pragma once
#include <sys/resource.h>
#include <sys/types.h>

#include <cfenv>
#include <csignal>
#if defined(__x86_64__) || defined(__i386__)
#include <xmmintrin.h>
#endif

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/run_options.h"
#include "sieve/sieve_table.h"

struct run_result {
  int status;        // exit status, or 128 + signal number when killed
  int signal;        // the terminating signal, 0 after a normal exit
  std::string out;   // standard output
  std::string err;   // standard error
};

// A fresh empty folder under the system's temporary folder. It is removed
// with its contents when the process that made it exits, unless the
// environment variable QX_KEEP_SCRATCH is set.
std::string make_scratch_dir(const std::string &tag);
// The current working folder ("." when it cannot be read).
std::string current_dir();
// Makes a fresh scratch folder (its path in *dir) and enters it, keeping the
// folder it left in *previous; false when either step fails.
bool enter_scratch_dir(const std::string &tag, std::string *dir, std::string *previous);
std::string read_file(const std::string &path);
void write_file(const std::string &path, const std::string &text);
bool file_exists(const std::string &path);
std::vector<std::string> split_lines(const std::string &text);
// The argument "k*b^n+c" (or "k*b^n-c") of one sequence.
std::string seq_arg(uint64_t k, uint32_t b, int64_t c);

// Runs build/quorlex with args in dir, standard input closed, and waits.
run_result run_quorlex(const std::vector<std::string> &args, const std::string &dir);
// The same with input written to its standard input through a pipe.
run_result run_quorlex_piped(const std::vector<std::string> &args, const std::string &dir,
                             const std::string &input);
// The same with every file it writes limited to max_file_bytes (as on a full
// disk: a write beyond the limit fails with EFBIG; SIGXFSZ is ignored).
run_result run_quorlex_limited(const std::vector<std::string> &args, const std::string &dir, long max_file_bytes);
// The same limit as a shell's `ulimit -f` sets it: SIGXFSZ is left at its
// default, which ends a process at the first write beyond the limit unless
// it ignores the signal itself.
run_result run_quorlex_ulimited(const std::vector<std::string> &args, const std::string &dir, long max_file_bytes);
// The same with its address space limited to max_bytes (setrlimit), and
// with max_stack_bytes above 0 its stack (and so each thread's, whose
// default size the stack's limit sets) to that many bytes.
run_result run_quorlex_in_memory(const std::vector<std::string> &args, const std::string &dir, long max_bytes,
                                 long max_stack_bytes = 0);
// Starts it without waiting; finish with wait_quorlex. A max_file_bytes
// above 0 limits the files as run_quorlex_limited does.
pid_t spawn_quorlex(const std::vector<std::string> &args, const std::string &dir, long max_file_bytes = 0);
run_result wait_quorlex(pid_t pid, const std::string &dir);
// Starts it with its standard input a pipe whose write end is left in
// *to_input, for the caller to write to and close.
pid_t spawn_quorlex_piped(const std::vector<std::string> &args, const std::string &dir, int *to_input);

// Polls (every few milliseconds, at most `seconds`) until the file at path
// holds needle; an empty needle waits for a file that is not empty.
bool wait_for_file_text(const std::string &path, const std::string &needle, double seconds);
void sleep_ms(int ms);

// Runs f as on a full disk: a write that would take any file past `bytes`
// fails with EFBIG (SIGXFSZ ignored meanwhile). False when the limit could
// not be set (f did not run).
template <class F>
bool with_full_disk(rlim_t bytes, F f) {
  struct rlimit old, lim;
  if (getrlimit(RLIMIT_FSIZE, &old) != 0) return false;
  lim = old;
  lim.rlim_cur = bytes;
  void (*prev)(int) = signal(SIGXFSZ, SIG_IGN);
  if (setrlimit(RLIMIT_FSIZE, &lim) != 0) return false;
  f();
  setrlimit(RLIMIT_FSIZE, &old);
  signal(SIGXFSZ, prev);
  return true;
}

// Escapes a literal text for a death-test regular expression.
std::string regex_literal(const std::string &s);

// Runs f, which must fail with a run_error. What standard error receives
// meanwhile and the line the program prints for the error ("ERROR: ", its
// message, a newline) must match pattern, a POSIX extended regular
// expression, as the standard error of a death test would. Use it as
// EXPECT_ERROR(statement, pattern).
::testing::AssertionResult expect_error(const std::function<void()> &f, const std::string &pattern);
#define EXPECT_ERROR(statement, pattern) EXPECT_TRUE(expect_error([&] { statement; }, pattern))

// Exact arithmetic of the oracles, independent of the program's own: products
// in 128 bits (in 64 when both factors fit 32 bits).
inline uint64_t exact_mulmod(uint64_t a, uint64_t b, uint64_t p) {
  if ((a | b) <= UINT32_MAX) return a * b % p;
  return (uint64_t)((unsigned __int128)a * b % p);
}

inline uint64_t exact_powmod(uint64_t a, uint64_t n, uint64_t p) {
  uint64_t r = 1 % p;
  a %= p;
  for (; n; n >>= 1) {
    if (n & 1) r = exact_mulmod(r, a, p);
    a = exact_mulmod(a, a, p);
  }
  return r;
}

// (k*b^n + c) mod p, computed exactly (c = 0 gives k*b^n mod p).
inline uint64_t exact_term_mod(uint64_t k, uint64_t b, uint64_t n, int64_t c, uint64_t p) {
  uint64_t t = exact_mulmod(exact_powmod(b, n, p), k % p, p);
  uint64_t cm = c < 0 ? (p - ((uint64_t)0 - (uint64_t)c) % p) % p : (uint64_t)c % p;
  return (uint64_t)(((unsigned __int128)t + cm) % p);
}

// The inverse of a modulo p (0 < a < p, gcd 1) by the extended Euclid in
// 128-bit signed arithmetic.
inline uint64_t exact_inverse(uint64_t a, uint64_t p) {
  __int128 r0 = p, r1 = a, s0 = 0, s1 = 1;
  while (r1 != 0) {
    __int128 q = r0 / r1, t = r0 - q * r1;
    r0 = r1;
    r1 = t;
    t = s0 - q * s1;
    s0 = s1;
    s1 = t;
  }
  return (uint64_t)(s0 < 0 ? s0 + p : s0);
}

// The bound of the last stop line "quorlex stopped: at p=P because REASON."
// of a log, or 0 when the last stop has another reason (or there is none).
uint64_t stopped_at(const std::string &log, const std::string &reason);

// Deterministic Miller-Rabin for 64-bit numbers.
inline bool exact_is_prime64(uint64_t n) {
  if (n < 2) return false;
  for (uint64_t q : {2, 3, 5, 7, 11, 13, 17, 19, 23, 29, 31, 37})
    if (n % q == 0) return n == q;
  uint64_t d = n - 1;
  int s = 0;
  while (d % 2 == 0) d /= 2, s++;
  for (uint64_t a : {2, 3, 5, 7, 11, 13, 17, 19, 23, 29, 31, 37}) {
    uint64_t x = exact_powmod(a, d, n);
    if (x == 1 || x == n - 1) continue;
    bool composite = true;
    for (int r = 1; r < s && composite; r++) {
      x = exact_mulmod(x, x, n);
      if (x == n - 1) composite = false;
    }
    if (composite) return false;
  }
  return true;
}

// The rounding mode (an FE_ constant) of the SSE and AVX arithmetic that the
// 64-bit mode and the vector forms use: on x86 the rounding bits of MXCSR,
// which fegetround does not read (it reads the x87 control word).
inline int vector_rounding() {
#if defined(__x86_64__) || defined(__i386__)
  return (int)((_mm_getcsr() & _MM_ROUND_MASK) >> 3);
#else
  return fegetround();
#endif
}

// The output of a run on t (io/run_output.h), for the tests that save or
// finish the table as a run would, with a copy of the options `opts` (taken
// anew at each call): a table without an output (a fresh one) gets one of
// its own, which it keeps from call to call.
struct run_output;
run_output &test_run_output(sieve_table &t, const run_options &opts = run_options());
