// Not built yet: stand-ins so that the program links while its modules are written.
#include "files.h"
#include <cstdio>
#include <cstdlib>
// Only opening and closing files work here, through stdio; the other functions print their name to
// stderr and exit with status 1.
[[noreturn]] static void not_built(const char *what) { fprintf(stderr, "ERROR: %s is not built yet.\n", what); exit(1); }
int32_t line_counter;
// Restarts the line count even when fopen fails and returns null.
FILE *xfopen(const char *name, const char *mode, report_fun) { line_counter = 0; return fopen(name, mode); }
// Accepts null, so close_factors_file can run before any factor was saved.
void xfclose(FILE *s, const char *) { if (s) fclose(s); }
int read_input_file(const char *) { not_built("read_input_file"); }
void set_p_min(uint64_t, const char *) { not_built("set_p_min"); }
void write_output_files(uint64_t) { not_built("write_output_files"); }
void write_save_file(uint64_t) { not_built("write_save_file"); }
void read_checkpoint(uint64_t, uint64_t) { not_built("read_checkpoint"); }
