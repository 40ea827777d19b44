// Elapsed-time clock in milliseconds and seconds, and milliseconds as text.
// The clock counts wall time from the first reading (taken at program start),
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

// The process's clock, over CLOCK_MONOTONIC.
uint32_t millisec_clock();
uint32_t sec_clock();
const char *millisec_str(uint32_t ms);

// Tests replace the process clock's source with a fake, or give it back
// monotonic_millisec; the next reading becomes time zero.
void set_clock_source(clock_source_fun source);
// The next reading of the process clock becomes time zero.
void reset_clock();

// The calendar time in seconds since the epoch (default: time()), from which
// the status line's ETA is counted; tests replace it to get a fixed date.
typedef int64_t (*wall_clock_fun)();
extern wall_clock_fun wall_clock_source;
int64_t system_wall_clock();
