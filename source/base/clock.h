// Elapsed-time clock in milliseconds and seconds, and milliseconds as text.
// The clock counts wall time from the first reading (taken at program start),
// so status lines keep their period also when the process runs at idle
// priority. Millisecond values wrap after 2^32 ms: take differences of them
// in unsigned 32-bit arithmetic.
#pragma once
#include <cstdint>

uint32_t millisec_clock();
uint32_t sec_clock();
const char *millisec_str(uint32_t ms);

// The raw time source in milliseconds (default: CLOCK_MONOTONIC). Tests
// replace it with a fake and call reset_clock() so that the next reading
// becomes time zero.
typedef uint64_t (*clock_source_fun)();
extern clock_source_fun clock_source;
uint64_t monotonic_millisec();
void reset_clock();

// The calendar time in seconds since the epoch (default: time()), from which
// the status line's ETA is counted; tests replace it to get a fixed date.
typedef int64_t (*wall_clock_fun)();
extern wall_clock_fun wall_clock_source;
int64_t system_wall_clock();
