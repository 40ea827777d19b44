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

clock_source_fun clock_source = monotonic_millisec;

int64_t system_wall_clock() { return (int64_t)time(nullptr); }

wall_clock_fun wall_clock_source = system_wall_clock;

static bool clock_started = false;
static uint32_t last_clock = 0;            // previous reading, cut to 32 bits
static uint64_t accumulated_millisecs = 0;  // milliseconds since the first reading
static char str[16];

static void advance_clock() {
  uint32_t now = (uint32_t)clock_source();
  if (!clock_started) {
    clock_started = true;
    last_clock = now;
  }
  int32_t delta = (int32_t)(now - last_clock);
  accumulated_millisecs += (int64_t)delta;
  last_clock = now;
}

uint32_t millisec_clock() {
  advance_clock();
  return (uint32_t)accumulated_millisecs;
}

uint32_t sec_clock() {
  advance_clock();
  return (uint32_t)(accumulated_millisecs / 1000);
}

void reset_clock() {
  clock_started = false;
  last_clock = 0;
  accumulated_millisecs = 0;
}

const char *millisec_str(uint32_t ms) {
  int decimals = ms < 10000 ? 3 : ms < 100000 ? 2 : ms < 1000000 ? 1 : 0;
  snprintf(str, sizeof str, "%.*f", decimals, ms * 0.001);
  return str;
}

// The first reading at program start makes time zero the start of the run,
// so "time since the start / factors found" measures the whole run.
static const uint32_t clock_zero_at_start = millisec_clock();
