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

wall_clock_fun wall_clock_source = system_wall_clock;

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

static elapsed_clock process_clock(monotonic_millisec);
static char str[16];

uint32_t millisec_clock() { return process_clock.millisecs(); }
uint32_t sec_clock() { return process_clock.secs(); }
void set_clock_source(clock_source_fun source) { process_clock.restart(source); }
void reset_clock() { process_clock.restart(process_clock.source()); }

const char *millisec_str(uint32_t ms) {
  int decimals = ms < 10000 ? 3 : ms < 100000 ? 2 : ms < 1000000 ? 1 : 0;
  snprintf(str, sizeof str, "%.*f", decimals, ms * 0.001);
  return str;
}

// The first reading at program start makes time zero the start of the run,
// so "time since the start / factors found" measures the whole run.
static const uint32_t clock_zero_at_start = millisec_clock();
