// Not built yet: stand-ins so that the program links while its modules are written.
#include "util.h"
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
// Formats printf-style messages and makes allocation failure fatal. error and warning go to stderr
// with a prefix, report, report1 and logger go to stdout, and debug drops its message. xmalloc and
// xrealloc fail through error, so a caller that gets control back holds a non-null block.
[[noreturn]] static void not_built(const char *what) { fprintf(stderr, "ERROR: %s is not built yet.\n", what); exit(1); }

const char *log_file_name = "quorlex.log";
void error(const char *fmt, ...) { va_list a; va_start(a, fmt); fputs("ERROR: ", stderr); vfprintf(stderr, fmt, a); fputc(10, stderr); va_end(a); exit(1); }
void warning(const char *fmt, ...) { va_list a; va_start(a, fmt); fputs("WARNING: ", stderr); vfprintf(stderr, fmt, a); fputc(10, stderr); va_end(a); }
void report(const char *fmt, ...) { va_list a; va_start(a, fmt); vprintf(fmt, a); putchar(10); va_end(a); }
void report1(const char *fmt, ...) { va_list a; va_start(a, fmt); vprintf(fmt, a); va_end(a); }
void debug(const char *, ...) {}
void logger(const char *fmt, ...) { va_list a; va_start(a, fmt); vprintf(fmt, a); putchar(10); va_end(a); }
// malloc(0) may return null, which would look like a failure, so a size of 0 asks for one byte.
void *xmalloc(size_t n) { void *p = malloc(n ? n : 1); if (!p) error("malloc failed."); return p; }
void *xrealloc(void *b, size_t n) { void *p = realloc(b, n ? n : 1); if (!p) error("realloc failed."); return p; }
