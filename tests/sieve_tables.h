// Hand-made tables of sequences and subsequences for the kernels' tests:
// installed in the sieve's globals as the builders would leave them.
#pragma once
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "app/driver.h"
#include "base/global.h"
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

// Replaces the tables with these, for the exponents nmin .. nmax in base
// b^Q. A plan made for the tables before stays as it was.
inline void install_tables(uint32_t b, uint32_t Q, uint32_t nmin, uint32_t nmax, const std::vector<table_seq> &seqs,
                           const std::vector<table_sub> &subs) {
  free(SEQ);
  free(SUBSEQ);
  base = b;
  subseq_Q = Q;
  n_min = nmin;
  n_max = nmax;
  m_low = nmin / Q;
  m_high = nmax / Q;
  seq_count = (uint32_t)seqs.size();
  SEQ = (seq_entry *)calloc(seqs.size() + 1, sizeof(seq_entry));
  k_max = abs_c_max = 0;
  for (size_t i = 0; i < seqs.size(); i++) {
    SEQ[i].k = seqs[i].k;
    SEQ[i].c = seqs[i].c;
    SEQ[i].state = SEQ_IN_SIEVE;
    k_max = std::max(k_max, seqs[i].k);
    abs_c_max = std::max(abs_c_max, abs_c(seqs[i].c));
  }
  subseq_count = (uint32_t)subs.size();
  SUBSEQ = (subseq_entry *)calloc(subs.size() + 1, sizeof(subseq_entry));
  for (size_t i = 0; i < subs.size(); i++) {
    SUBSEQ[i].seq = subs[i].seq;
    SUBSEQ[i].d = subs[i].d;
    SUBSEQ[i].n_step = subs[i].n_step;
    SUBSEQ[i].n_offset = subs[i].n_offset;
    SUBSEQ[i].term_count = 1;
    SUBSEQ[i].id = (uint32_t)i;
  }
}

// The plan a run would make for the tables as they stand, with the options
// as they stand and the best form of the steps (`kernel` forced, or
// KERNEL_AUTO: QX_KERNEL or the model).
inline sieve_plan make_test_plan(kernel_choice kernel = KERNEL_AUTO) {
  plan_settings settings = run_plan_settings(simd_best_form());
  settings.kernel = kernel;
  return make_plan(settings);
}
