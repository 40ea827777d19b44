// Hand-made tables of sequences and subsequences for the kernels' tests:
// installed in a sieve table as the builders would leave them.
#pragma once
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "run/driver.h"
#include "engine/plan.h"
#include "simd/simd_mulmod.h"
#include "sieve/sequences.h"
#include "sieve/subseq.h"

struct table_seq {
  uint64_t k;
  int64_t c;
};
// Subsequence n = Q*m + d of sequence seq; its real terms are the n with
// n = n_offset (mod n_step).
struct table_sub {
  uint32_t seq, d, n_step, n_offset;
};

// Replaces the tables of t with these, for the exponents nmin .. nmax in base
// b^Q. A plan made for the tables before stays as it was.
inline void install_tables(sieve_table &t, uint32_t b, uint32_t Q, uint32_t nmin, uint32_t nmax, const std::vector<table_seq> &seqs,
                           const std::vector<table_sub> &subs) {
  t = sieve_table();
  t.base = b;
  t.subseq_Q = Q;
  t.n_min = nmin;
  t.n_max = nmax;
  t.m_low = nmin / Q;
  t.m_high = nmax / Q;
  t.seq_count = (uint32_t)seqs.size();
  t.SEQ = (seq_entry *)calloc(seqs.size() + 1, sizeof(seq_entry));
  t.k_max = t.abs_c_max = 0;
  for (size_t i = 0; i < seqs.size(); i++) {
    t.SEQ[i].k = seqs[i].k;
    t.SEQ[i].c = seqs[i].c;
    t.SEQ[i].state = SEQ_IN_SIEVE;
    t.k_max = std::max(t.k_max, seqs[i].k);
    t.abs_c_max = std::max(t.abs_c_max, abs_c(seqs[i].c));
  }
  t.subseq_count = (uint32_t)subs.size();
  t.SUBSEQ = (subseq_entry *)calloc(subs.size() + 1, sizeof(subseq_entry));
  for (size_t i = 0; i < subs.size(); i++) {
    t.SUBSEQ[i].seq = subs[i].seq;
    t.SUBSEQ[i].d = subs[i].d;
    t.SUBSEQ[i].n_step = subs[i].n_step;
    t.SUBSEQ[i].n_offset = subs[i].n_offset;
    t.SUBSEQ[i].term_count = 1;
    t.SUBSEQ[i].id = (uint32_t)i;
  }
}

// The plan a run would make for the tables as they stand, with the options
// `opts` and the best form of the steps (`kernel` forced, or KERNEL_AUTO:
// QX_KERNEL or the model).
inline sieve_plan make_test_plan(const sieve_table &t, kernel_choice kernel = KERNEL_AUTO,
                                 const run_options &opts = run_options()) {
  plan_settings settings = run_plan_settings(opts, simd_best_form());
  settings.kernel = kernel;
  return make_plan(t, settings);
}
