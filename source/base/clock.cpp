// Elapsed-time clock of the progress reports and the stop rate, the text
// form of a number of milliseconds, and the calendar time of the ETA.
//
// Readings of the time source are folded into a 64-bit accumulator through
// signed 32-bit differences, so a wrap of the 32-bit reading is absorbed as
// long as two readings are less than 2^31 ms (24 days) apart.
#include "base/clock.h"

#include <cstdio>
#include <ctime>

uint64_t monotonic_millisec() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return (uint64_t)ts.tv_sec * 1000 + (uint64_t)ts.tv_nsec / 1000000;
}

int64_t system_wall_clock() { return (int64_t)time(nullptr); }

void elapsed_clock::advance() {
  uint32_t now = (uint32_t)source_();
  if (!started_) {
    started_ = true;
    last_ = now;
  }
  int32_t delta = (int32_t)(now - last_);
  accumulated_ += (int64_t)delta;
  last_ = now;
}

uint32_t elapsed_clock::millisecs() {
  advance();
  return (uint32_t)accumulated_;
}

uint32_t elapsed_clock::secs() {
  advance();
  return (uint32_t)(accumulated_ / 1000);
}

void elapsed_clock::restart(clock_source_fun source) { *this = elapsed_clock(source); }

millisec_text millisec_str(uint32_t ms) {
  int decimals = ms < 10000 ? 3 : ms < 100000 ? 2 : ms < 1000000 ? 1 : 0;
  millisec_text s;
  snprintf(s.text, sizeof s.text, "%.*f", decimals, ms * 0.001);
  return s;
}
