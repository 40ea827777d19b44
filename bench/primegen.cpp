// Speed and memory of the prime generators: the streaming sieve of
// source/arith/primegen_stream.h against the iterator of libprimesieve (Debian
// package libprimesieve-dev). Built only where that library is found.
//
//   qx_primegen stream LO WIDTH       primes of [LO, LO + WIDTH] from prime_stream, as the
//                                     sieve takes them (above 2^50 base-2 probable primes)
//   qx_primegen exact LO WIDTH        the same from an exact prime_stream
//   qx_primegen primesieve LO WIDTH   the same from primesieve::iterator
//   qx_primegen walk LO WIDTH         the same from the sieve's prime_walk (no filter)
//
// Prints the count and sum of the primes (the two must agree), the time,
// nanoseconds per prime, the peak resident memory of the process and the
// time to the first primes (the start-up). Run
// each generator in a process of its own so that the peaks are its own.
#include <sys/resource.h>

#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <primesieve.hpp>

#include "arith/primegen_stream.h"
#include "arith/primes.h"

namespace {

// The iterator behind the same interface as prime_stream.
class primesieve_stream {
 public:
  primesieve_stream(uint64_t low, uint64_t high) : it_(low, high), high_(high), done_(low > high) {}
  size_t next(uint64_t *out, size_t max) {
    size_t n = 0;
    while (n < max && !done_) {
      // Asked for a prime past the last one below 2^64, the iterator throws.
      uint64_t p = it_.next_prime();
      if (p > high_) {
        done_ = true;
        break;
      }
      out[n++] = p;
      if (p == UINT64_C(18446744073709551557)) done_ = true;
    }
    return n;
  }

 private:
  primesieve::iterator it_;
  uint64_t high_;
  bool done_;
};

// The sieve's walk (primes.h) behind the same interface; it hands out the
// odd primes only.
class walk_stream {
 public:
  walk_stream(uint64_t low, uint64_t high) : walk_(low, high, 0, nullptr) {}
  size_t next(uint64_t *out, size_t max) {
    size_t n = 0;
    while (n < max && !walk_.done()) n += walk_.next(out + n, (uint32_t)(max - n));
    return n;
  }

 private:
  prime_walk walk_;
};

// The stream as the sieve takes it.
class probable_stream : public prime_stream {
 public:
  probable_stream(uint64_t low, uint64_t high) : prime_stream(low, high, PROBABLE) {}
};

template <typename S>
void run(const char *name, uint64_t lo, uint64_t hi) {
  auto t0 = std::chrono::steady_clock::now();
  S s(lo, hi);
  static uint64_t buf[4096];
  uint64_t count = 0, sum = 0;
  double first = 0.0;
  for (size_t n; (n = s.next(buf, 4096)) > 0;) {
    if (count == 0) first = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    count += n;
    for (size_t i = 0; i < n; i++) sum += buf[i];
  }
  double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  struct rusage ru;
  getrusage(RUSAGE_SELF, &ru);
  printf("%-10s lo=%" PRIu64 " width=%" PRIu64 " primes=%" PRIu64 " sum=%" PRIu64 " seconds=%.3f ns_per_prime=%.2f peak_MB=%.1f first_s=%.3f\n",
         name, lo, hi - lo, count, sum, secs, count ? secs * 1e9 / (double)count : 0.0, ru.ru_maxrss / 1024.0, first);
}

}  // namespace

int main(int argc, char **argv) {
  if (argc == 4) {
    uint64_t lo = strtoull(argv[2], nullptr, 0), w = strtoull(argv[3], nullptr, 0);
    uint64_t hi = w > UINT64_MAX - lo ? UINT64_MAX : lo + w;
    if (strcmp(argv[1], "stream") == 0) return run<probable_stream>("stream", lo, hi), 0;
    if (strcmp(argv[1], "exact") == 0) return run<prime_stream>("exact", lo, hi), 0;
    if (strcmp(argv[1], "primesieve") == 0) return run<primesieve_stream>("primesieve", lo, hi), 0;
    if (strcmp(argv[1], "walk") == 0) return run<walk_stream>("walk", lo, hi), 0;
  }
  fprintf(stderr, "usage: %s stream|exact|primesieve|walk LO WIDTH\n", argv[0]);
  return 2;
}
