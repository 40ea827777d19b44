// The per-prime set-up (setup.cpp): targets D64 (and C32 with filters), the
// powers bd64 and bQ32/bQ64 of b^(-1), and the filters' verdicts filter_p,
// in the prime_state, from the plan it points to. Each returns the number
// of targets: the _flt forms those of the subsequences the filters pass
// (their targets packed, their indices in C32), the _noflt forms every
// subsequence's. They are the plan's setup_fun (sieve_plan.h): the 32-bit
// ones take a p below 2^32.
#pragma once
#include <cstdint>

#include "engine/prime_state.h"

uint32_t setup32_noflt_smallkc(prime_state &ps, uint64_t p);
uint32_t setup32_noflt_bigkc(prime_state &ps, uint64_t p);
uint32_t setup32_flt_smallkc(prime_state &ps, uint64_t p);
uint32_t setup32_flt_bigkc(prime_state &ps, uint64_t p);
uint32_t setup64_noflt_smallkc(prime_state &ps, uint64_t p);
uint32_t setup64_noflt_bigkc(prime_state &ps, uint64_t p);
uint32_t setup64_flt_smallkc(prime_state &ps, uint64_t p);
uint32_t setup64_flt_bigkc(prime_state &ps, uint64_t p);
// The same with the targets by d (sieve_plan::groups), for a plan with groups.
uint32_t setup32_noflt_smallkc_by_d(prime_state &ps, uint64_t p);
uint32_t setup32_noflt_bigkc_by_d(prime_state &ps, uint64_t p);
uint32_t setup32_flt_smallkc_by_d(prime_state &ps, uint64_t p);
uint32_t setup32_flt_bigkc_by_d(prime_state &ps, uint64_t p);
uint32_t setup64_noflt_smallkc_by_d(prime_state &ps, uint64_t p);
uint32_t setup64_noflt_bigkc_by_d(prime_state &ps, uint64_t p);
uint32_t setup64_flt_smallkc_by_d(prime_state &ps, uint64_t p);
uint32_t setup64_flt_bigkc_by_d(prime_state &ps, uint64_t p);
void do_filters32(prime_state &ps, uint32_t p);
void do_filters64(prime_state &ps, uint64_t p);
void do_qr_filters(prime_state &ps, int b_is_residue, int p_is_1_mod_4);
// After the filters: the subsequences they pass into ps.C32 (returned: their
// number, in the plan's order) and the sequences those belong to into
// ps.seq_list (*ns of them, in increasing order).
uint32_t active_subseqs(prime_state &ps, uint32_t *ns);
