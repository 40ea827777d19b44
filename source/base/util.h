// Message functions, log file and allocation wrappers. error() never
// returns; allocation failure is fatal inside xmalloc/xrealloc.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>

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
// Makes a failure of operator new (a container growing) end the run with
// an error, as xmalloc's does, instead of an uncaught std::bad_alloc.
void make_new_failure_fatal();
// The bytes of memory the process may use: the machine's memory, or less
// under a limit on the address space or the data (setrlimit).
uint64_t memory_limit();

// Files: xfopen reports a failure to open through `report` (error, warning
// or none) and restarts the line count of the reader; xfclose warns when the
// close fails.
extern int32_t line_counter;
typedef void (*report_fun)(const char *fmt, ...);
FILE *xfopen(const char *name, const char *mode, report_fun report);
void xfclose(FILE *stream, const char *name);
