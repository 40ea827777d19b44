// Not built yet: stand-ins so that the program links while its modules are written.
#include "subseq.h"
#include <cstdio>
#include <cstdlib>
// Defines the subsequence table's globals and ends the program with status 1 when a function that
// builds, counts, walks or eliminates is called. not_built names that function on stderr and never
// returns, so the functions with a result need no return statement. Only reset_subseqs comes back
// to its caller.
[[noreturn]] static void not_built(const char *what) { fprintf(stderr, "ERROR: %s is not built yet.\n", what); exit(1); }
// SUBSEQ starts null and the count and m limits at 0 by static initialization.
subseq_entry *SUBSEQ; uint32_t subseq_count; uint32_t subseq_Q = 1; uint32_t m_low; uint32_t m_high;
uint32_t make_new_subseqs() { not_built("make_new_subseqs"); }
uint32_t make_subseqs(int) { not_built("make_subseqs"); }
uint32_t first_n(uint32_t) { not_built("first_n"); }
uint32_t next_n(uint32_t, uint32_t) { not_built("next_n"); }
uint32_t find_best_Q(uint32_t, int, uint32_t *, int) { not_built("find_best_Q"); }
uint32_t for_each_divisor(uint32_t, void (*)(uint32_t, uint32_t, uint32_t)) { not_built("for_each_divisor"); }
void count_subsequences(uint32_t, uint32_t, uint32_t) { not_built("count_subsequences"); }
void eliminate_term(uint32_t, uint32_t, uint64_t) { not_built("eliminate_term"); }
void remove_eliminated_subsequences(uint64_t) { not_built("remove_eliminated_subsequences"); }
uint32_t for_each(uint32_t, uint32_t, term_fun, void *) { not_built("for_each"); }
uint32_t for_each_term(term_fun, void *) { not_built("for_each_term"); }
uint32_t seq_for_each_term(uint32_t, term_fun, void *) { not_built("seq_for_each_term"); }
// No table is allocated here, so there is nothing to release and repeated calls are harmless.
void reset_subseqs() {}
