// The sieve table's ownership of its sequences' exponent lists and its
// subsequences' bitmaps.
#include "sieve/sieve_table.h"

#include <cstdlib>
#include <utility>

// Moves, frees and configures a sieve_table, which owns SEQ with its exponent lists and SUBSEQ
// with its bitmaps as raw pointers. Move construction runs move assignment, whose first step is
// release(), so the members' initial values must already be null and zero. The source of a move is
// left without arrays, so its destructor frees none of them twice.
sieve_table::sieve_table(sieve_table &&other) noexcept { *this = std::move(other); }

sieve_table &sieve_table::operator=(sieve_table &&other) noexcept {
  // Without this test a self-move would free the arrays and then go on with an empty table.
  if (this == &other) return *this;
  release();
  SEQ = std::exchange(other.SEQ, nullptr);
  seq_count = std::exchange(other.seq_count, 0);
  base = std::exchange(other.base, 0);
  isGFN = std::exchange(other.isGFN, 0);
  seq_alloc = std::exchange(other.seq_alloc, 0);
  // UINT32_MAX is no index of SEQ, so the next lookup fails its bounds check and searches from the
  // start.
  last_seq = std::exchange(other.last_seq, UINT32_MAX);
  last_used_seq = std::exchange(other.last_used_seq, UINT32_MAX);
  base_file_name = std::exchange(other.base_file_name, nullptr);
  SUBSEQ = std::exchange(other.SUBSEQ, nullptr);
  subseq_count = std::exchange(other.subseq_count, 0);
  subseq_Q = std::exchange(other.subseq_Q, 1);
  m_low = std::exchange(other.m_low, 0);
  m_high = std::exchange(other.m_high, 0);
  index_of_id = std::exchange(other.index_of_id, {});
  table_is_new = std::exchange(other.table_is_new, false);
  n_min = std::exchange(other.n_min, 0);
  n_max = std::exchange(other.n_max, 0);
  factor_count = std::exchange(other.factor_count, 0);
  remaining_terms = std::exchange(other.remaining_terms, 0);
  k_max = std::exchange(other.k_max, 0);
  abs_c_max = std::exchange(other.abs_c_max, 0);
  settings = std::exchange(other.settings, {});
  factors = std::move(other.factors);
  alg_log = std::move(other.alg_log);
  factor_hook = std::exchange(other.factor_hook, {});
  output = std::exchange(other.output, nullptr);
  threads = std::exchange(other.threads, nullptr);
  return *this;
}

void sieve_table::free_subseqs() {
  if (SUBSEQ != nullptr)
    for (uint32_t i = 0; i < subseq_count; i++) free(SUBSEQ[i].bitmap);
  free(SUBSEQ);
  SUBSEQ = nullptr;
  subseq_count = 0;
  index_of_id.clear();
  table_is_new = false;
}

sieve_table::~sieve_table() { release(); }

// Each n_list goes before SEQ, which holds the pointers to them. Nulling the pointers and zeroing
// the counts makes a second call harmless.
void sieve_table::release() {
  free_subseqs();
  for (uint32_t i = 0; i < seq_count; i++) free(SEQ[i].n_list);
  free(SEQ);
  SEQ = nullptr;
  seq_count = 0;
  seq_alloc = 0;
}

void set_sieve_options(sieve_table &t, const run_options &o) {
  sieve_settings &s = t.settings;
  s.check = o.check;
  s.duplicates = o.duplicates;
  s.min_factor_to_report = o.min_factor_to_report;
  s.subseq_force_base = o.subseq_force_base;
  s.subseq_limit_base = o.subseq_limit_base;
  s.mod_filter = o.mod_form != nullptr;
  s.no_filter = o.no_filter;
  s.newpgen = o.newpgen;
  s.prp = o.prp;
  // On a terminal, verbose 1 prints no factors and verbose 2 does; off a terminal they are printed
  // at any level.
  s.print_factors = !o.terminal || o.verbose >= 2;
  t.factors.enabled = o.factors;
  t.factors.name = o.factors_file_name;
}
