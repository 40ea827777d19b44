// The set-up of a GFN sieve: its one sequence and its table of even x.
#include "sieve/gfn.h"

#include "base/bitmap.h"
#include "base/util.h"
#include "sieve/sequences.h"

// Enters the one sequence of a GFN sieve in SEQ, then turns its x values into a bitmap over m =
// x/2. The second step reads SEQ[0], so the sequence must already be entered. The bounds come from
// the listed values, or else from n_min and n_max, which a range that is not empty then
// overwrites.
bool gfn_exponent_valid(uint64_t N) { return N >= 2 && N <= UINT32_MAX && (N & (N - 1)) == 0; }

void gfn_new_sieve(sieve_table &t, uint32_t N, const char *source) {
  if (!gfn_exponent_valid(N)) error("GFN exponent %u is not a power of two of at least 2.", N);
  t.isGFN = 1;
  check_and_set_base(t, N, source);
  get_seq(t, 1, 1);
}

void gfn_finish_candidates(sieve_table &t) {
  uint32_t lo, hi;  // x = 2m for lo <= m <= hi
  const seq_entry &s = t.SEQ[0];
  bool listed = s.state == SEQ_LISTED;
  if (listed) {
    if (s.n_count == 0) {
      t.remaining_terms = 0;
      return;
    }
    lo = s.n_list[0] / 2;
    hi = s.n_list[s.n_count - 1] / 2;
  } else {
    if (t.n_max == 0) error("--nmax is a required argument when starting a new sieve.");
    // Rounds inward to even x: n_min 7 and n_max 13 give m = 4..6, so x = 8..12; a minimum below 2
    // starts at x = 2.
    lo = t.n_min < 2 ? 1 : (t.n_min + 1) / 2;
    hi = t.n_max / 2;
    if (lo > hi) {
      t.remaining_terms = 0;
      return;
    }
  }
  uint32_t bits = hi - lo + 1;
  uint64_t bytes = ((uint64_t)bits + 31) / 32 * sizeof(uint32_t) + sizeof(uint32_t) + sizeof(subseq_entry);
  auto refuse = [bytes, hi](size_t) { memory_error(bytes, nullptr, "The GFN table of x up to %u", 2 * hi); };
  memory_scope scope(refuse);
  bitmap_t map = make_bitmap(bits);
  uint32_t terms = listed ? s.n_count : bits;
  if (listed)
    for (uint32_t t = 0; t < s.n_count; t++) set_bit(map, s.n_list[t] / 2 - lo);
  else
    fill_bits(map, 0, bits - 1);
  t.n_min = 2 * lo;
  t.n_max = 2 * hi;
  t.remaining_terms = install_single_entry(t, 2, 0, lo, hi, map, terms);
}
