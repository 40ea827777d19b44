// Not built yet: stand-ins so that the program links while its modules are written.
#include "sequences.h"
#include <cstdio>
#include <cstdlib>
// Ends the process with status 1 after naming the function on stderr. Because it is [[noreturn]],
// the non-void functions below need no return statement, and static keeps the same helper in other
// files from clashing at link time.
[[noreturn]] static void not_built(const char *what) { fprintf(stderr, "ERROR: %s is not built yet.\n", what); exit(1); }
// Static storage starts these at zero: SEQ is null and seq_count 0, so a loop bounded by seq_count
// runs no iterations.
seq_entry *SEQ; uint32_t seq_count; uint32_t base; int isGFN;
int scan_seq(const char *, uint64_t *, uint32_t *, int64_t *) { not_built("scan_seq"); }
uint32_t parse_input_seq_str(const char *, const char *) { not_built("parse_input_seq_str"); }
int parse_seq_str(const char *, const char *, uint64_t *, int64_t *) { not_built("parse_seq_str"); }
void check_and_set_base(uint32_t, const char *) { not_built("check_and_set_base"); }
uint32_t get_seq(uint64_t, int64_t) { not_built("get_seq"); }
void add_seq_n(uint32_t, uint32_t) { not_built("add_seq_n"); }
void add_seq_knc(uint64_t, uint32_t, int64_t) { not_built("add_seq_knc"); }
const char *seq_str(uint32_t) { not_built("seq_str"); }
const char *kbc_str(uint64_t, uint32_t, int64_t) { not_built("kbc_str"); }
const char *kbnc_str(uint64_t, uint32_t, uint32_t, int64_t) { not_built("kbnc_str"); }
void finish_candidate_seqs() { not_built("finish_candidate_seqs"); }
void calculate_n_range() { not_built("calculate_n_range"); }
void remove_eliminated_sequences(uint64_t) { not_built("remove_eliminated_sequences"); }
// Returns normally instead of exiting, and leaves the globals above unchanged.
void reset_sequences() {}
