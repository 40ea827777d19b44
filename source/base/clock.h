// Elapsed-time clock in milliseconds and seconds, and milliseconds as text.
// A run's clock counts wall time from its first reading (at the run's start),
// so status lines keep their period also when the process runs at idle
// priority. Millisecond values wrap after 2^32 ms: take differences of them
// in unsigned 32-bit arithmetic.
#pragma once
#include <cstdint>

// A raw time source in milliseconds.
typedef uint64_t (*clock_source_fun)();
uint64_t monotonic_millisec();  // CLOCK_MONOTONIC

// An elapsed-time clock over a time source: milliseconds and seconds since
// its first reading.
class elapsed_clock {
 public:
  explicit constexpr elapsed_clock(clock_source_fun source) : source_(source) {}
  uint32_t millisecs();
  uint32_t secs();
  // Another source; the clock starts again, its next reading time zero.
  void restart(clock_source_fun source);
  clock_source_fun source() const { return source_; }

 private:
  void advance();

  clock_source_fun source_;
  bool started_ = false;
  uint32_t last_ = 0;          // previous reading, cut to 32 bits
  uint64_t accumulated_ = 0;   // milliseconds since the first reading
};

// Milliseconds as seconds with 3 to 0 decimals (fewer as they grow).
struct millisec_text {
  char text[16];
};
millisec_text millisec_str(uint32_t ms);

// The calendar time in seconds since the epoch (default: time()), from which
// the status line's ETA is counted; tests give a run another to get a fixed
// date.
typedef int64_t (*wall_clock_fun)();
int64_t system_wall_clock();
