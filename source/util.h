// Message functions, log file and allocation wrappers. error() never
// returns; allocation failure is fatal inside xmalloc/xrealloc.
#pragma once
#include <cstddef>
#include <cstdint>

#define QX_PRINTF(a, b) __attribute__((format(printf, a, b)))

[[noreturn]] void error(const char *fmt, ...) QX_PRINTF(1, 2);
void warning(const char *fmt, ...) QX_PRINTF(1, 2);
void report(const char *fmt, ...) QX_PRINTF(1, 2);
void report1(const char *fmt, ...) QX_PRINTF(1, 2);
void debug(const char *fmt, ...) QX_PRINTF(1, 2);
void logger(const char *fmt, ...) QX_PRINTF(1, 2);

extern const char *log_file_name;      // "quorlex.log"

// The plural ending of a count: "" for 1, "s" otherwise.
inline const char *plural(uint64_t n) { return n == 1 ? "" : "s"; }

// Sizes are size_t so that no caller's byte count can wrap silently.
void *xmalloc(size_t size);
void *xrealloc(void *block, size_t size);
