// Candidate finishing: the checks run on every sequence before sieving, the
// largest k and |c|, and the first subsequence table (the Q = 1 table of a
// new sieve, or the split of the exponent lists read from files), without
// the sequences it leaves without terms.
#include "sieve/candidates.h"

#include <cstdint>

#include "arith/arithmetic64.h"
#include "base/util.h"
#include "sieve/sequences.h"
#include "sieve/subseq.h"
#include "sieve/subseq_q.h"

void finish_candidate_seqs(sieve_table &t) {
  int new_seen = 0, listed_seen = 0;

  for (uint32_t i = 0; i < t.seq_count; i++) {
    uint64_t k = t.SEQ[i].k;
    uint64_t ac = abs_c(t.SEQ[i].c);

    if (t.SEQ[i].state == SEQ_NEW)
      new_seen = 1;
    else
      listed_seen = 1;
    if (new_seen && listed_seen) error("cannot accept new candidate sequences in to an existing sieve.");

    if (ac != 1 && k != 1 && (t.settings.newpgen || t.settings.prp))
      error("%s: Either k or |c| in k*b^n+c must be 1 for --newpgen or --prp.", seq_str(t, i).c_str());
    if (gcd64(t.base, ac) != 1) error("%s: b and c in k*b^n+c must be relatively prime.", seq_str(t, i).c_str());
    if (gcd64(k, ac) != 1) error("%s: k and c in k*b^n+c must be relatively prime.", seq_str(t, i).c_str());
    if (k == 0) error("%s: k in k*b^n+c must be positive.", seq_str(t, i).c_str());
    if ((t.base & 1) && (k & 1) && (ac & 1)) error("%s: Every term is divisible by 2.", seq_str(t, i).c_str());

    if (t.k_max < k) t.k_max = k;
    if (t.abs_c_max < ac) t.abs_c_max = ac;
  }

  if (new_seen) {
    if (t.n_max == 0) error("--nmax is a required argument when starting a new sieve.");
    t.remaining_terms = make_new_subseqs(t);
  } else {
    calculate_n_range(t);
    t.remaining_terms = make_subseqs(t, 1);
  }
  // A sequence left without terms already (every term with an algebraic
  // factor) leaves the sieve here as one that the sieve empties does: logged,
  // and in none of the files.
  remove_eliminated_subsequences(t);
}
