// The subsequence table: every sequence k*b^n+c is split by n mod Q into
// subsequences n = Q*m + d, so that the kernels solve one discrete logarithm
// in base b^Q for all of them. Here live the builders of the table (the Q = 1
// table of a new sieve and the base b^Q table for a chosen Q), the
// elimination of single terms with its counters and the removal of emptied
// subsequences. The choice of Q is in subseq_q.cpp, the walk over the terms
// in subseq_walk.cpp.
//
// Exponents, m values and counts are 32-bit. Inputs whose sizes would wrap
// them, or whose work arrays would be absurdly large, are refused with an
// error before the table is built (check_table_limits below).
#include "sieve/subseq.h"

#include <algorithm>
#include <cinttypes>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "arith/arithmetic32.h"
#include "base/util.h"
#include "sieve/algebraic.h"
#include "sieve/factors.h"
#include "sieve/sequences.h"


// Gives the entries of a new table their ids.
static void number_entries(sieve_table &t) {
  t.index_of_id.resize(t.subseq_count);
  for (uint32_t i = 0; i < t.subseq_count; i++) {
    t.SUBSEQ[i].id = i;
    t.index_of_id[i] = i;
  }
}

bool table_is_new_sieve(const sieve_table &t) { return t.table_is_new; }

uint32_t subseq_index(const sieve_table &t, uint32_t id) { return id < t.index_of_id.size() ? t.index_of_id[id] : NO_N; }

// Largest bitmap: at 2^32 - 32 bits the "nothing found" index 32*W of a
// bitmap search would wrap round to 0.
static const uint64_t MAX_BITMAP_BITS = UINT64_C(4294967296) - 32;
// Largest residue array of the choice of Q (and its scratch array): 2^24.
static const uint64_t MAX_RESIDUES = UINT64_C(1) << 24;
// Largest forced Q: the sieve keeps per-prime work and arrays of Q entries.
static const uint32_t MAX_FORCED_Q = UINT32_C(1) << 20;

// ---------------------------------------------------------------------------
// Limits

// Residues that can occur for exponents up to n_max modulo q: every n mod q
// is below both q and n_max + 1, so arrays indexed by residue need no more.
uint32_t residue_span(const sieve_table &t, uint32_t q) {
  uint64_t span = (uint64_t)t.n_max + 1;
  return (uint32_t)std::min<uint64_t>(q, span);
}

// Refuses, before anything is allocated, what the 32-bit table cannot hold:
// an exponent equal to the "no exponent" value, more terms than a u32
// counter holds, and a -F/-L so large that the residue arrays would be huge.
void check_table_limits(const sieve_table &t, uint64_t total_terms) {
  if (t.n_max == NO_N) error("Exponent %u is too large: at most %u is supported.", t.n_max, NO_N - 1);
  if (total_terms > UINT32_MAX)
    error("The sieve would hold up to %" PRIu64 " terms: at most %u are supported.", total_terms, UINT32_MAX);
  const sieve_settings &s = t.settings;
  if (s.subseq_force_base > MAX_FORCED_Q)
    error("--force-base %u is too large: at most %u is supported.", s.subseq_force_base, MAX_FORCED_Q);
  if (s.subseq_force_base == 0 && residue_span(t, s.subseq_limit_base) > MAX_RESIDUES)
    error("--limit-base %u is too large for n up to %u: at most %" PRIu64 " is supported.", s.subseq_limit_base,
          t.n_max, MAX_RESIDUES);
}

static void check_bitmap_size(sieve_table &t, uint32_t lo, uint32_t hi, uint32_t Q) {
  uint64_t bits = (uint64_t)hi - lo + 1;
  if (bits > MAX_BITMAP_BITS)
    error("Exponents %u to %u give %" PRIu64 " values of m for base %u^%u: at most %" PRIu64 " are supported.",
          t.n_min, t.n_max, bits, t.base, Q, MAX_BITMAP_BITS);
}

// The bytes of `entries` entries with bitmaps of `bits` bits.
static uint64_t table_bytes(uint64_t entries, uint64_t bits) {
  return entries * (((bits + 31) / 32 + 1) * sizeof(uint32_t) + sizeof(subseq_entry));
}

// The bytes of a table of `entries` bitmaps of `bits` bits beside the table
// it replaces, or (`split`) beside the split that follows it: a split table
// holds about as many bits as the table it is made from.
static uint64_t table_memory(sieve_table &t, uint64_t entries, uint64_t bits, bool split) {
  uint64_t need = table_bytes(entries, bits);
  uint64_t held = split                ? need
                  : t.SUBSEQ != nullptr ? table_bytes(t.subseq_count, (uint64_t)t.m_high - t.m_low + 1)
                                      : 0;
  return need + held;
}

[[noreturn]] static void refuse_table(uint64_t bytes) { memory_error(bytes, "for its bitmaps", "The sieve"); }

// Refuses, before it is allocated, a table that the memory the process may
// use cannot hold; returns its bytes, which the refusal of an allocation
// that fails while it is built names too.
static uint64_t check_table_memory(sieve_table &t, uint64_t entries, uint64_t bits, bool split) {
  uint64_t bytes = table_memory(t, entries, bits, split);
  if (bytes > memory_limit()) refuse_table(bytes);
  return bytes;
}

// Frees every bitmap and the table itself.
static void free_table(subseq_entry *table, uint32_t count) {
  if (table == nullptr) return;
  for (uint32_t i = 0; i < count; i++) free(table[i].bitmap);
  free(table);
}

// Releases the subsequence table.
static void clear_subseqs(sieve_table &t) {
  t.free_subseqs();
  t.subseq_Q = 1;
  t.m_low = 0;
  t.m_high = 0;
}

// ---------------------------------------------------------------------------
// Walking a subsequence

uint32_t first_n(const sieve_table &t, uint32_t i) {
  uint32_t p = first_bit(t.SUBSEQ[i].bitmap);
  // 64 bits: m_low + p can pass 2^32 when m_high lies within 32 of it
  uint64_t m = (uint64_t)t.m_low + p;
  if (m > t.m_high) return NO_N;
  return t.subseq_Q * (uint32_t)m + t.SUBSEQ[i].d;
}

uint32_t next_n(const sieve_table &t, uint32_t i, uint32_t n) {
  uint32_t p = next_bit(t.SUBSEQ[i].bitmap, n / t.subseq_Q - t.m_low + 1);
  uint64_t m = (uint64_t)t.m_low + p;
  if (m > t.m_high) return NO_N;
  return t.subseq_Q * (uint32_t)m + t.SUBSEQ[i].d;
}
// ---------------------------------------------------------------------------
// Building the table

uint32_t make_new_subseqs(sieve_table &t) {
  uint64_t terms = (uint64_t)t.n_max - t.n_min + 1;
  check_table_limits(t, terms * t.seq_count);
  check_bitmap_size(t, t.n_min, t.n_max, 1);
  uint64_t bytes = check_table_memory(t, t.seq_count, terms, true);
  auto refuse = [bytes](size_t) { refuse_table(bytes); };
  memory_scope scope(refuse);

  clear_subseqs(t);
  t.subseq_Q = 1;
  t.m_low = t.n_min;
  t.m_high = t.n_max;
  t.subseq_count = t.seq_count;
  t.SUBSEQ = (subseq_entry *)xmalloc((size_t)t.seq_count * sizeof(subseq_entry));

  uint32_t total = 0;
  for (uint32_t i = 0; i < t.seq_count; i++) {
    subseq_entry &e = t.SUBSEQ[i];
    e.seq = i;
    e.d = 0;
    e.filter = 0;
    e.n_step = 1;
    e.n_offset = 0;
    e.term_count = (uint32_t)terms;
    e.bitmap = make_bitmap(e.term_count);
    fill_bits(e.bitmap, 0, e.term_count - 1);
    if (t.SEQ[i].c == -1 || t.SEQ[i].c == 1) e.term_count -= find_algebraic(t, e.bitmap, t.SEQ[i].k, (int)t.SEQ[i].c);
    t.SEQ[i].state = SEQ_IN_SIEVE;
    total += e.term_count;
  }
  t.alg_log.close();
  number_entries(t);
  t.table_is_new = true;
  return total;
}

uint32_t install_single_entry(sieve_table &t, uint32_t Q, uint32_t d, uint32_t lo, uint32_t hi, bitmap_t map, uint32_t terms) {
  clear_subseqs(t);
  t.subseq_Q = Q;
  t.m_low = lo;
  t.m_high = hi;
  t.subseq_count = 1;
  t.SUBSEQ = (subseq_entry *)xmalloc(sizeof(subseq_entry));
  t.SUBSEQ[0] = {0, d, 0, map, terms, Q, d % Q, 0};
  free(t.SEQ[0].n_list);
  t.SEQ[0].n_list = nullptr;
  t.SEQ[0].n_alloc = 0;
  t.SEQ[0].state = SEQ_IN_SIEVE;
  number_entries(t);
  return terms;
}

// The exponents of source j added one at a time to the per-residue work
// arrays of build_subseqs (first exponent, gcd of the gaps, count, bitmap).
static void add_exponents(const sieve_table &t, int from_lists, uint32_t j, uint32_t Q, uint32_t lo, uint32_t bits, uint32_t *first,
                          uint32_t *step, uint32_t *terms, bitmap_t *map) {
  // n = Q*q + r by a product with the reciprocal 2^64/Q, rounded up, and
  // the high half (exact for every u32 n and Q > 1), with no state from the
  // previous exponent: the stores to the arrays below could otherwise be
  // taken to change it.
  const uint64_t inverse = Q > 1 ? UINT64_MAX / Q + 1 : 0;
  for_source_exponents(t, from_lists, j, [&, inverse](uint32_t n) {
    uint32_t q = Q > 1 ? (uint32_t)(((unsigned __int128)inverse * n) >> 64) : n;
    uint32_t r = n - q * Q;
    if (first[r] == NO_N) {
      first[r] = n;
      step[r] = 0;
      terms[r] = 0;
      map[r] = make_bitmap(bits);
    } else if (step[r] != Q) {  // every gap is a multiple of Q: at Q the gcd is final
      step[r] = gcd32(step[r], n - first[r]);
    }
    set_bit(map[r], q - lo);
    terms[r]++;
  });
}

// The same from a Q = 1 entry, whose bit i is exponent m_low + i: the bits
// of each residue r mod Q are gathered a destination word at a time, the
// counts taken by popcount and the gaps only until their gcd is 1.
static void gather_residues(sieve_table &t, const uint32_t *src, uint32_t Q, uint32_t lo, uint32_t bits, uint32_t span,
                            uint32_t *first, uint32_t *step, uint32_t *terms, bitmap_t *map) {
  uint32_t words = (bits + 31) / 32;
  for (uint32_t r = 0; r < span; r++) {
    // destination bits t0..t1: the m with m_low <= Q*m + r <= min(n_max, m_high)
    uint32_t nlo = t.m_low, nhi = std::min(t.n_max, t.m_high);
    uint64_t m0 = nlo > r ? ((uint64_t)nlo - r + Q - 1) / Q : 0;
    uint64_t m1 = nhi >= r ? ((uint64_t)nhi - r) / Q : 0;
    if (nhi < r || m0 > m1) continue;
    uint32_t t0 = (uint32_t)(m0 - lo), t1 = (uint32_t)(m1 - lo);
    bitmap_t dst = make_bitmap(bits);
    uint64_t i = Q * m0 + r - t.m_low;
    uint32_t acc = 0;
    for (uint32_t t = t0;; t++, i += Q) {
      acc |= ((src[i >> 5] >> (i & 31)) & 1) << (t & 31);
      if ((t & 31) == 31 || t == t1) {
        dst[t >> 5] = acc;
        acc = 0;
        if (t == t1) break;
      }
    }
    uint32_t count = 0;
    for (uint32_t w = 0; w < words; w++) count += (uint32_t)__builtin_popcount(dst[w]);
    if (count == 0) {
      free(dst);
      continue;
    }
    uint32_t tf = first_bit(dst);
    uint32_t g = 0;
    for (uint32_t t = next_bit(dst, tf + 1); t < bits && g != 1; t = next_bit(dst, t + 1)) g = gcd32(g, t - tf);
    first[r] = Q * (lo + tf) + r;
    step[r] = Q * g;
    terms[r] = count;
    map[r] = dst;
  }
}

// Builds the base b^Q table of `count` entries from the current sources
// (the exponent lists, or the Q = 1 or earlier table) in one pass over
// their exponents, and makes it the table.
// Lines not yet written are written before entries go or the table is
// rebuilt: the terms of those that fail must find their entries.
static void settle_factor_lines(sieve_table &t) {
  if (!t.factors.write_factor_lines()) restore_unwritten_terms(t);
}

uint32_t build_subseqs(sieve_table &t, uint32_t Q, uint32_t count, int from_lists) {
  settle_factor_lines(t);
  uint32_t lo = t.n_min / Q, hi = t.n_max / Q;
  if (count > 0) check_bitmap_size(t, lo, hi, Q);
  uint32_t bits = hi - lo + 1;
  uint32_t span = residue_span(t, Q);  // every n mod Q of an exponent is below this
  // the refusal counts the work arrays by residue as well
  uint64_t bytes = check_table_memory(t, count, bits, false) + (uint64_t)span * (3 * sizeof(uint32_t) + sizeof(bitmap_t));
  auto refuse = [bytes](size_t) { refuse_table(bytes); };
  memory_scope scope(refuse);

  subseq_entry *table = (subseq_entry *)xmalloc((size_t)count * sizeof(subseq_entry));
  uint32_t *step = (uint32_t *)xmalloc((size_t)span * sizeof(uint32_t));
  uint32_t *first = (uint32_t *)xmalloc((size_t)span * sizeof(uint32_t));
  uint32_t *terms = (uint32_t *)xmalloc((size_t)span * sizeof(uint32_t));
  bitmap_t *map = (bitmap_t *)xmalloc((size_t)span * sizeof(bitmap_t));
  for (uint32_t r = 0; r < span; r++) {
    first[r] = NO_N;
    map[r] = nullptr;
  }

  uint32_t entries = 0, total = 0;
  uint32_t sources = source_count(t, from_lists);
  for (uint32_t j = 0; j < sources; j++) {
    // With a Q = 1 table, entry j is the only one of its sequence.
    uint32_t seq = from_lists ? j : t.SUBSEQ[j].seq;
    if (!from_lists && t.subseq_Q == 1 && bits >= 64) {
      gather_residues(t, t.SUBSEQ[j].bitmap, Q, lo, bits, span, first, step, terms, map);
    } else {
      add_exponents(t, from_lists, j, Q, lo, bits, first, step, terms, map);
    }
    for (uint32_t d = 0; d < span; d++) {
      if (first[d] == NO_N) continue;
      if (entries == count) error("make_subseqs: more subsequences than counted.");
      subseq_entry &e = table[entries++];
      e.seq = seq;
      e.d = d;
      e.filter = 0;
      e.bitmap = map[d];
      e.term_count = terms[d];
      e.n_step = step[d] != 0 ? step[d] : 1;
      e.n_offset = first[d] % e.n_step;
      total += terms[d];
      first[d] = NO_N;
      map[d] = nullptr;
    }
    if (from_lists) {
      free(t.SEQ[j].n_list);
      t.SEQ[j].n_list = nullptr;
      t.SEQ[j].n_alloc = 0;
      t.SEQ[j].state = SEQ_IN_SIEVE;
    } else {
      free(t.SUBSEQ[j].bitmap);
      t.SUBSEQ[j].bitmap = nullptr;
    }
  }
  free(step);
  free(first);
  free(terms);
  free(map);

  if (Q > 1)
    report("Split %u base %u sequence%s into %u base %u^%u subsequence%s.", t.seq_count, t.base, plural(t.seq_count),
           entries, t.base, Q, plural(entries));

  // The old table: after a rebuild its bitmaps are already free.
  free_table(t.SUBSEQ, t.subseq_count);
  t.subseq_Q = Q;
  t.m_low = lo;
  t.m_high = hi;
  t.SUBSEQ = table;
  t.subseq_count = entries;
  number_entries(t);
  t.table_is_new = false;
  return total;
}

// ---------------------------------------------------------------------------
// Elimination

// The term of k, c and n is the prime p itself (x^base+1 for a GFN sieve,
// where n stands for x and k = c = 1).
static bool term_is_p(sieve_table &t, uint64_t k, int64_t c, uint32_t n, uint64_t p) {
  return t.isGFN ? term_equals(1, n, 1, t.base, p) : term_equals(k, t.base, c, n, p);
}

// The factor check of exponent n of entry e (in the sieve or, with -d, a
// duplicate): a p that does not divide it fails the run (error).
static void check_term(sieve_table &t, const subseq_entry &e, uint32_t n, uint64_t p, bool in_sieve) {
  uint64_t k = t.SEQ[e.seq].k;
  int64_t c = t.SEQ[e.seq].c;
  if (!is_factor(t, k, c, n, p))
    error("%" PRIu64 " DOES NOT DIVIDE %s%s.", p, kbnc_str(t, k, t.base, n, c).c_str(), in_sieve ? "" : " (duplicate)");
}

static bool in_sieve(sieve_table &t, const subseq_entry &e, uint32_t m) {
  return m >= t.m_low && m <= t.m_high && test_bit(e.bitmap, m - t.m_low);
}

// eliminate_term, the factor check done (check) or proven already.
static uint32_t eliminate(sieve_table &t, uint32_t i, uint32_t m, uint64_t p, bool check) {
  subseq_entry &e = t.SUBSEQ[i];
  uint64_t k = t.SEQ[e.seq].k;
  int64_t c = t.SEQ[e.seq].c;

  if (in_sieve(t, e, m)) {
    uint32_t n = t.subseq_Q * m + e.d;  // an exponent of the sieve: no wrap
    if (term_is_p(t, k, c, n, p)) {
      report("%s is prime.", kbnc_str(t, k, t.base, n, c).c_str());
      return 0;
    }
    // checked first: a factor refused leaves the table as it was
    if (check) check_term(t, e, n, p, true);
    clear_bit(e.bitmap, m - t.m_low);
    t.factor_count++;
    t.remaining_terms--;
    uint32_t what = --e.term_count == 0 ? TERM_ENTRY_EMPTIED : 0;
    if (p < t.settings.min_factor_to_report) return what;
    what |= TERM_FACTOR_REPORTED;
    if (!t.factors.save_factor(t, k, c, n, p)) {
      what |= TERM_FACTOR_NOT_WRITTEN;
      restore_unwritten_terms(t);
    }
    if (t.settings.print_factors) report("%" PRIu64 " | %s", p, kbnc_str(t, k, t.base, n, c).c_str());
    if (t.factor_hook.call != nullptr) t.factor_hook.call(t.factor_hook.context, p, k, n, c, false);
    return what;
  }

  if (!t.settings.duplicates) return 0;
  // A kernel's m may lie past m_high: in 64 bits the exponent cannot wrap
  // round into the range. One above 32 bits is past n_max and never printed.
  uint64_t n64 = (uint64_t)t.subseq_Q * m + e.d;
  if (n64 > UINT32_MAX) return 0;
  uint32_t n = (uint32_t)n64;
  if (check) check_term(t, e, n, p, false);
  if (p < t.settings.min_factor_to_report || n > t.n_max) return 0;
  if (t.settings.print_factors) report("%" PRIu64 " | %s (duplicate)", p, kbnc_str(t, k, t.base, n, c).c_str());
  if (t.factor_hook.call != nullptr) t.factor_hook.call(t.factor_hook.context, p, k, n, c, true);
  return 0;
}

uint32_t restore_unwritten_terms(sieve_table &t) {
  uint32_t back = 0;
  for (const unwritten_term &u : t.factors.take_unwritten_terms()) {
    for (uint32_t i = 0; i < t.subseq_count; i++) {
      subseq_entry &e = t.SUBSEQ[i];
      if (t.SEQ[e.seq].k != u.k || t.SEQ[e.seq].c != u.c || u.n < e.d || (u.n - e.d) % t.subseq_Q != 0) continue;
      uint32_t m = (u.n - e.d) / t.subseq_Q;
      if (m < t.m_low || m > t.m_high || test_bit(e.bitmap, m - t.m_low)) break;
      set_bit(e.bitmap, m - t.m_low);
      e.term_count++;
      t.remaining_terms++;
      t.factor_count--;
      back++;
      break;
    }
  }
  return back;
}

uint32_t eliminate_term(sieve_table &t, uint32_t i, uint32_t m, uint64_t p) { return eliminate(t, i, m, p, t.settings.check); }

// The terms past n_max are none of the sieve and print nothing: the run is
// cut there. p divides k*b^n + c and k*b^(n+r) + c (r = Q*step) exactly
// when it divides the first and b^r = 1 (mod p), as p cannot divide c then
// (p | c would make p divide k*b^n, but c has no factor in common with k or
// b): so checking the first two terms proves every term of the run.
uint32_t check_run(sieve_table &t, uint32_t i, uint32_t m, uint32_t step, uint32_t count, uint64_t p) {
  const subseq_entry &e = t.SUBSEQ[i];
  uint64_t n = (uint64_t)t.subseq_Q * m + e.d;
  if (n > t.n_max || count == 0) return 0;
  uint64_t within = ((uint64_t)t.n_max - n) / ((uint64_t)t.subseq_Q * step) + 1;
  if (within < count) count = (uint32_t)within;
  if (t.settings.check) {
    for (uint32_t j = 0; j < 2 && j < count; j++) {
      uint32_t mt = m + j * step;
      check_term(t, e, t.subseq_Q * mt + e.d, p, in_sieve(t, e, mt));
    }
  }
  return count;
}

uint32_t eliminate_checked_term(sieve_table &t, uint32_t i, uint32_t m, uint64_t p) { return eliminate(t, i, m, p, false); }

// Drops every entry without terms, and with it every sequence left without
// a live entry. One pass gives the same result as removing the empty
// entries one at a time: a sequence goes exactly when all of its entries
// are empty. The entries of a sequence are adjacent and the groups follow
// SEQ order, so each surviving entry's seq moves down by the number of
// sequences removed before it.
uint32_t remove_eliminated_subsequences(sieve_table &t) {
  settle_factor_lines(t);
  // A sequence goes when none of its entries holds a term: those whose last
  // term was just eliminated, and those left without any entry (emptied
  // before the table was built, or by the last prime before a rebuild).
  std::vector<uint32_t> renumber(t.seq_count);
  std::vector<char> live(t.seq_count, 0);
  for (uint32_t i = 0; i < t.subseq_count; i++)
    if (t.SUBSEQ[i].term_count != 0) live[t.SUBSEQ[i].seq] = 1;
  uint32_t kept_seqs = 0, removed_seqs = 0;
  for (uint32_t s = 0; s < t.seq_count; s++) {
    renumber[s] = kept_seqs;
    if (live[s]) {
      kept_seqs++;
    } else {
      t.SEQ[s].state = SEQ_ELIMINATED;
      removed_seqs++;
    }
  }
  uint32_t kept = 0;
  for (uint32_t i = 0; i < t.subseq_count; i++) {
    uint32_t id = t.SUBSEQ[i].id;
    bool known = id < t.index_of_id.size();
    if (t.SUBSEQ[i].term_count == 0) {
      free(t.SUBSEQ[i].bitmap);
      if (known) t.index_of_id[id] = NO_N;
      continue;
    }
    if (known) t.index_of_id[id] = kept;
    subseq_entry e = t.SUBSEQ[i];
    e.seq = renumber[e.seq];
    t.SUBSEQ[kept++] = e;
  }
  t.subseq_count = kept;
  if (removed_seqs > 0 || t.seq_count == 0) return remove_eliminated_sequences(t);
  return t.seq_count;
}
