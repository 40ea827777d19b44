// The subsequence table: every sequence k*b^n+c is split by n mod Q into
// subsequences n = Q*m + d, so that the kernels solve one discrete logarithm
// in base b^Q for all of them. Here live the builders of the table (the Q = 1
// table of a new sieve and the base b^Q split), the cost models that choose
// Q among the divisors of a limit (the split of a new sieve before its first
// prime also weighs the residue filters and the split itself), the
// elimination of single terms with its counters, the removal of emptied
// subsequences, and the walk over the remaining terms in increasing n that
// the sieve-file writers use.
//
// Exponents, m values and counts are 32-bit. Inputs whose sizes would wrap
// them, or whose work arrays would be absurdly large, are refused with an
// error before the table is built (check_limits below).
#include "sieve/subseq.h"

#include <algorithm>
#include <bit>
#include <cinttypes>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "sieve/algebraic.h"
#include "arith/arithmetic32.h"
#include "arith/arithmetic64.h"
#include "sieve/factors.h"
#include "base/global.h"
#include "sieve/sequences.h"
#include "base/util.h"

subseq_entry *SUBSEQ = nullptr;
uint32_t subseq_count = 0;
uint32_t subseq_Q = 1;
uint32_t m_low = 0;
uint32_t m_high = 0;

static const uint32_t NO_N = 0xFFFFFFFF;  // "no exponent" from first_n/next_n

// index_of_id[id]: where the entry built with that id is now, or NO_N.
static std::vector<uint32_t> index_of_id;

// The table is the Q = 1 table of a new sieve (make_new_subseqs).
static bool table_is_new = false;

// Gives the entries of a new table their ids.
static void number_entries() {
  index_of_id.resize(subseq_count);
  for (uint32_t i = 0; i < subseq_count; i++) {
    SUBSEQ[i].id = i;
    index_of_id[i] = i;
  }
}

uint32_t subseq_index(uint32_t id) { return id < index_of_id.size() ? index_of_id[id] : NO_N; }

// Largest bitmap: at 2^32 - 32 bits the "nothing found" index 32*W of a
// bitmap search would wrap round to 0.
static const uint64_t MAX_BITMAP_BITS = UINT64_C(4294967296) - 32;
// Largest byte array R of the choice of Q (and its scratch array): 2^24.
static const uint64_t MAX_RESIDUES = UINT64_C(1) << 24;
// Largest forced Q: the sieve keeps per-prime work and arrays of Q entries.
static const uint32_t MAX_FORCED_Q = UINT32_C(1) << 20;

// ---------------------------------------------------------------------------
// Limits

// Residues that can occur for exponents up to n_max modulo q: every n mod q
// is below both q and n_max + 1, so arrays indexed by residue need no more.
static uint32_t residue_span(uint32_t q) {
  uint64_t span = (uint64_t)n_max + 1;
  return (uint32_t)std::min<uint64_t>(q, span);
}

// Refuses, before anything is allocated, what the 32-bit table cannot hold:
// an exponent equal to the "no exponent" value, more terms than a u32
// counter holds, and a -F/-L so large that the residue arrays would be huge.
static void check_limits(uint64_t total_terms) {
  if (n_max == NO_N) error("Exponent %u is too large: at most %u is supported.", n_max, NO_N - 1);
  if (total_terms > UINT32_MAX)
    error("The sieve would hold up to %" PRIu64 " terms: at most %u are supported.", total_terms, UINT32_MAX);
  if (subseq_force_base > MAX_FORCED_Q)
    error("--force-base %u is too large: at most %u is supported.", subseq_force_base, MAX_FORCED_Q);
  if (subseq_force_base == 0 && residue_span(subseq_limit_base) > MAX_RESIDUES)
    error("--limit-base %u is too large for n up to %u: at most %" PRIu64 " is supported.", subseq_limit_base,
          n_max, MAX_RESIDUES);
}

static void check_bitmap_size(uint32_t lo, uint32_t hi, uint32_t Q) {
  uint64_t bits = (uint64_t)hi - lo + 1;
  if (bits > MAX_BITMAP_BITS)
    error("Exponents %u to %u give %" PRIu64 " values of m for base %u^%u: at most %" PRIu64 " are supported.",
          n_min, n_max, bits, base, Q, MAX_BITMAP_BITS);
}

// Frees every bitmap and the table itself.
static void free_table(subseq_entry *table, uint32_t count) {
  if (table == nullptr) return;
  for (uint32_t i = 0; i < count; i++) free(table[i].bitmap);
  free(table);
}

void reset_subseqs() {
  free_table(SUBSEQ, subseq_count);
  SUBSEQ = nullptr;
  subseq_count = 0;
  index_of_id.clear();
  table_is_new = false;
  subseq_Q = 1;
  m_low = 0;
  m_high = 0;
}

// ---------------------------------------------------------------------------
// Walking a subsequence

uint32_t first_n(uint32_t i) {
  uint32_t p = first_bit(SUBSEQ[i].bitmap);
  // 64 bits: m_low + p can pass 2^32 when m_high lies within 32 of it
  uint64_t m = (uint64_t)m_low + p;
  if (m > m_high) return NO_N;
  return subseq_Q * (uint32_t)m + SUBSEQ[i].d;
}

uint32_t next_n(uint32_t i, uint32_t n) {
  uint32_t p = next_bit(SUBSEQ[i].bitmap, n / subseq_Q - m_low + 1);
  uint64_t m = (uint64_t)m_low + p;
  if (m > m_high) return NO_N;
  return subseq_Q * (uint32_t)m + SUBSEQ[i].d;
}

// The exponents of one source in increasing order: the exponent list of
// sequence j (from_lists), or the remaining terms of table entry j. Only
// exponents inside n_min..n_max are handed on, so that no bit can be set
// outside the bitmaps. fn returns false to stop the walk early. The table
// is read a word at a time: a dense sieve has millions of terms.
template <typename F>
static void for_source_exponents_while(int from_lists, uint32_t j, F fn) {
  if (from_lists) {
    const seq_entry &e = SEQ[j];
    if (e.n_list == nullptr) return;
    for (uint32_t t = 0; t < e.n_count; t++)
      if (e.n_list[t] >= n_min && e.n_list[t] <= n_max && !fn(e.n_list[t])) return;
  } else {
    const subseq_entry &e = SUBSEQ[j];
    uint64_t bits = (uint64_t)m_high - m_low + 1;
    uint32_t words = (uint32_t)((bits + 31) / 32);
    for (uint32_t w = 0; w < words; w++) {
      for (uint32_t x = e.bitmap[w]; x != 0; x &= x - 1) {
        uint64_t m = (uint64_t)m_low + 32 * (uint64_t)w + (uint32_t)__builtin_ctz(x);
        if (m > m_high) return;
        uint64_t n = (uint64_t)subseq_Q * m + e.d;
        if (n > n_max) return;
        if (!fn((uint32_t)n)) return;
      }
    }
  }
}

template <typename F>
static void for_source_exponents(int from_lists, uint32_t j, F fn) {
  for_source_exponents_while(from_lists, j, [&](uint32_t n) {
    fn(n);
    return true;
  });
}

// Calls fn with the first exponent of the source only, if it has one.
template <typename F>
static void for_source_first_exponent(int from_lists, uint32_t j, F fn) {
  if (from_lists) {
    const seq_entry &e = SEQ[j];
    if (e.n_list == nullptr) return;
    for (uint32_t t = 0; t < e.n_count; t++)
      if (e.n_list[t] >= n_min && e.n_list[t] <= n_max) {
        fn(e.n_list[t]);
        return;
      }
  } else {
    uint32_t n = first_n(j);
    if (n <= n_max) fn(n);
  }
}

static uint32_t source_count(int from_lists) { return from_lists ? seq_count : subseq_count; }

// ---------------------------------------------------------------------------
// Choice of Q

struct q_candidate {
  uint32_t Q;
  uint32_t count;
  uint32_t cost;
  double searched;  // the subsequences weighted by the share of primes that search them
};

// Work state of find_best_Q, reached by the divisor callbacks.
static q_candidate *S = nullptr;
static uint8_t *R = nullptr;        // R[n mod L] = 1 for the source's exponents
static uint32_t R_len = 0;          // residues that can be set: min(L, n_max + 1)
static bool R_full = false;         // every one of the R_len residues is set
static uint8_t *scratch = nullptr;  // one flag per residue mod Q

// The residue filters as the split new sieve will have them, for the
// source being counted (see filter_shares): the share of primes that search
// a subsequence of even and of odd d when b^Q is a square, and of every
// subsequence when it is not.
static bool weigh_filters = false;
static bool base_square = false;
static double share_even = 1.0, share_odd = 1.0;

uint32_t for_each_divisor(uint32_t N, void (*fun)(uint32_t index, uint32_t divisor, uint32_t N)) {
  if (N <= 1) {
    if (fun != nullptr) fun(0, 1, N);
    return 1;
  }
  // A u32 has at most 9 distinct prime factors (2*3*...*23*29 > 2^32).
  uint32_t prime[10], expo[10], digit[10];
  uint32_t t = 0;
  uint32_t rest = N;
  for (uint32_t q = 2; rest > 1; q = (q + 1) | 1) {
    if ((uint64_t)q * q > rest) {  // what is left is a prime above every q tried
      prime[t] = rest;
      expo[t++] = 1;
      break;
    }
    if (rest % q == 0) {
      uint32_t e = 0;
      do {
        rest /= q;
        e++;
      } while (rest % q == 0);
      prime[t] = q;
      expo[t++] = e;
    }
  }
  uint32_t D = 1;
  for (uint32_t j = 0; j < t; j++) D *= expo[j] + 1;
  if (fun == nullptr) return D;

  for (uint32_t j = 0; j < t; j++) digit[j] = 0;
  for (uint32_t i = 0; i < D; i++) {
    // mixed-radix increment; the carry out of the top digit is dropped
    for (uint32_t j = 0; j < t; j++) {
      if (++digit[j] <= expo[j]) break;
      digit[j] = 0;
    }
    uint32_t divisor = 1;
    for (uint32_t j = 0; j < t; j++)
      for (uint32_t e = 0; e < digit[j]; e++) divisor *= prime[j];
    fun(i, divisor, N);
  }
  return D;
}

void count_subsequences(uint32_t index, uint32_t Q, uint32_t L) {
  (void)L;  // R holds the residues mod L; only its first R_len can be set
  S[index].Q = Q;
  uint32_t span = std::min(Q, R_len);
  uint32_t count = 0, even = 0;
  if (R_full) {
    // Residues 0 .. R_len - 1 all occur: every residue mod Q below R_len does.
    count = span;
    even = (span + 1) / 2;
  } else {
    memset(scratch, 0, span);
    // r mod Q kept as a running residue: no division per byte
    for (uint32_t r = 0, t = 0; r < R_len; r++) {
      if (R[r] != 0 && scratch[t] == 0) {
        scratch[t] = 1;
        count++;
        even += (t & 1) == 0;
        if (count == span) break;  // every residue found: the rest adds none
      }
      if (++t == Q) t = 0;
    }
  }
  S[index].count += count;
  if (weigh_filters) {
    if (Q == 1 || (!base_square && (Q & 1)))
      S[index].searched += count;  // no filter: every prime searches them
    else if (base_square)
      S[index].searched += share_even * count;
    else
      S[index].searched += share_even * even + share_odd * (count - even);
  }
}

static void store_candidate(uint32_t index, uint32_t Q, uint32_t) {
  S[index].Q = Q;
  S[index].count = 0;
  S[index].searched = 0.0;
}

// A candidate whose charge 0.7*Q alone exceeds the cost of Q = 1 can never
// be chosen (Q = 1 is always a candidate), so its count is not needed.
static uint32_t useful_Q_max = UINT32_MAX;
static void count_if_useful(uint32_t index, uint32_t Q, uint32_t L) {
  if (Q <= useful_Q_max) count_subsequences(index, Q, L);
}

// The cost model: baby and giant steps of one discrete logarithm over the M
// values of m with s subsequences, plus a charge per Q and per subsequence.
uint32_t subseq_cost(uint32_t Q, uint32_t s) {
  uint32_t M = n_max / Q - n_min / Q + 1;
  double g = s == 0 ? 1.0 : sqrt((double)M / s);
  if (g < 1.0) g = 1.0;
  uint32_t giant = (uint32_t)g;
  uint32_t baby = (uint32_t)std::min<uint64_t>(M, ((uint64_t)M + giant - 1) / giant);
  uint32_t giant_work = (giant - 1) * s;  // a u32 product, as the model defines it
  double cost = 0.7 * Q + 1.4 * s + giant_work + baby;
  // Saturate: a wrapped huge cost could otherwise look cheapest.
  return cost >= 4294967295.0 ? UINT32_MAX : (uint32_t)cost;
}

// The share of primes that search a subsequence of sequence i once the
// split sieve has its residue filters, as init_bsgs will give them: a
// subsequence whose b^n are all squares, or whose exponents are all odd,
// has a quadratic-residue condition that about half of the primes fail;
// with k and |c| both squares and c < 0 no condition holds for b^n square.
static void filter_shares(uint32_t i) {
  uint64_t a = core64(SEQ[i].k), b = core64(abs_c(SEQ[i].c));
  share_even = a == 1 && b == 1 && SEQ[i].c < 0 ? 1.0 : 0.5;
  share_odd = 0.5;
}

// With b a square every subsequence of a sequence has the same condition;
// when all sequences share it and its cores are small, the prime generator
// passes only the primes that meet it, about half of them, and no
// subsequence is filtered on its own.
static bool one_shared_condition() {
  if (!base_square || seq_count == 0) return false;
  uint64_t a0 = core64(SEQ[0].k), b0 = core64(abs_c(SEQ[0].c));
  bool positive = SEQ[0].c > 0;
  if (a0 > 7 || b0 > 7 || (a0 != 1 && b0 != 1) || (a0 == 1 && b0 == 1)) return false;
  for (uint32_t i = 1; i < seq_count; i++)
    if (core64(SEQ[i].k) != a0 || core64(abs_c(SEQ[i].c)) != b0 || (SEQ[i].c > 0) != positive) return false;
  return true;
}

// The model of a new sieve's split: the steps of subseq_cost with the
// giant steps (and the set-up of each target) taken only for the searched
// share e of the s subsequences, halved when the prime generator filters.
// A giant step over 8 or more targets fills the vector lanes and costs
// about 0.7 of a baby step (an insert); fewer targets leave lanes idle.
static double filtered_cost(uint32_t Q, uint32_t s, double e, double scale) {
  double M = (double)(n_max / Q - n_min / Q + 1);
  double g = e > 0.0 ? sqrt(M / e) : 1.0;
  if (g < 1.0) g = 1.0;
  double giant = floor(g);
  double baby = std::min(M, ceil(M / giant));
  double step = e >= 8.0 ? 0.7 : 1.0 - 0.3 * e / 8.0;
  return scale * (0.7 * Q + 0.2 * s + 1.2 * e + step * (giant - 1.0) * e + baby);
}

// The choice of Q by count (and, weighing, by share searched) of the
// subsequences of each candidate. weigh: the new sieve's model over about
// `primes` primes, with the split itself charged once.
static uint32_t choose_Q(uint32_t L, int from_lists, uint32_t *count, int forced, bool weigh, double primes) {
  uint32_t candidates = forced ? 1 : for_each_divisor(L, nullptr);
  S = (q_candidate *)xmalloc((size_t)candidates * sizeof(q_candidate));
  if (forced)
    store_candidate(0, L, L);
  else
    for_each_divisor(L, store_candidate);

  weigh_filters = weigh && !forced && !no_filter_opt && !mod_filter_opt;
  uint64_t root = isqrt64(base);
  base_square = root * root == base;
  double map_scale = weigh_filters && one_shared_condition() ? 0.5 : 1.0;
  if (primes < 1.0) primes = 1.0;

  R_len = residue_span(L);
  R = (uint8_t *)xmalloc(R_len);
  scratch = (uint8_t *)xmalloc(R_len);
  uint32_t sources = source_count(from_lists);
  if (!forced) {
    // Q = 1 gives one subsequence per source that has an exponent.
    uint32_t live = 0;
    for (uint32_t j = 0; j < sources; j++) {
      bool any = false;
      for_source_first_exponent(from_lists, j, [&](uint32_t) { any = true; });
      live += any;
    }
    if (weigh) {
      // primes * 0.7*Q*scale > the cost of Q = 1 for every Q above this bound
      double unsplit = primes * filtered_cost(1, live, live, 1.0);
      useful_Q_max = (uint32_t)std::min<double>(UINT32_MAX, unsplit / (0.7 * map_scale * primes) + 1.0);
    } else {
      // floor(0.7*Q) > cost(1) for every Q above this bound
      useful_Q_max = (uint32_t)std::min<double>(UINT32_MAX, (subseq_cost(1, live) + 1.0) / 0.7 + 1.0);
    }
  }
  for (uint32_t j = 0; j < sources; j++) {
    memset(R, 0, R_len);
    uint32_t set = 0;
    // A dense source sets every residue within its first L exponents.
    for_source_exponents_while(from_lists, j, [&](uint32_t n) {
      uint8_t &x = R[n % L];
      set += x == 0;
      x = 1;
      return set < R_len;
    });
    if (set == 0) continue;  // a source without exponents adds 0
    R_full = set == R_len;
    if (weigh_filters) filter_shares(from_lists ? j : SUBSEQ[j].seq);
    if (forced)
      count_subsequences(0, L, L);
    else
      for_each_divisor(L, count_if_useful);
  }
  uint32_t Q_max = useful_Q_max;
  bool weighed = weigh_filters;
  useful_Q_max = UINT32_MAX;
  weigh_filters = false;
  R_full = false;
  free(scratch);
  free(R);
  scratch = nullptr;
  R = nullptr;

  uint32_t best = 0;
  if (weigh && !forced) {
    double best_cost = 0.0;
    bool found = false;
    for (uint32_t i = 0; i < candidates; i++) {
      uint32_t Q = S[i].Q;
      if (Q > Q_max) continue;  // not counted: dearer than Q = 1 whatever its count
      // Under the prime generator's filter every subsequence is searched.
      double searched = weighed && (Q == 1 || map_scale == 1.0) ? S[i].searched : (double)S[i].count;
      double cost = primes * filtered_cost(Q, S[i].count, searched, Q > 1 ? map_scale : 1.0);
      if (Q > 1) cost += (double)remaining_terms + 64.0 * S[i].count;  // the split itself, once
      if (!found || cost < best_cost || (cost == best_cost && Q < S[best].Q)) {
        best = i;
        best_cost = cost;
        found = true;
      }
    }
  } else {
    for (uint32_t i = 0; i < candidates; i++) {
      S[i].cost = subseq_cost(S[i].Q, S[i].count);
      if (S[i].cost < S[best].cost) best = i;
    }
  }
  uint32_t Q = S[best].Q;
  *count = S[best].count;
  free(S);
  S = nullptr;
  return Q;
}

uint32_t find_best_Q(uint32_t L, int from_lists, uint32_t *count, int forced) {
  return choose_Q(L, from_lists, count, forced, false, 0.0);
}

// ---------------------------------------------------------------------------
// Building the table

uint32_t make_new_subseqs() {
  uint64_t terms = (uint64_t)n_max - n_min + 1;
  check_limits(terms * seq_count);
  check_bitmap_size(n_min, n_max, 1);

  reset_subseqs();
  subseq_Q = 1;
  m_low = n_min;
  m_high = n_max;
  subseq_count = seq_count;
  SUBSEQ = (subseq_entry *)xmalloc((size_t)seq_count * sizeof(subseq_entry));

  get_small_primes();
  uint32_t total = 0;
  for (uint32_t i = 0; i < seq_count; i++) {
    subseq_entry &e = SUBSEQ[i];
    e.seq = i;
    e.d = 0;
    e.filter = 0;
    e.n_step = 1;
    e.n_offset = 0;
    e.term_count = (uint32_t)terms;
    e.bitmap = make_bitmap(e.term_count);
    fill_bits(e.bitmap, 0, e.term_count - 1);
    if (SEQ[i].c == -1 || SEQ[i].c == 1) e.term_count -= find_algebraic(e.bitmap, SEQ[i].k, (int)SEQ[i].c);
    SEQ[i].state = SEQ_IN_SIEVE;
    total += e.term_count;
  }
  number_entries();
  free_small_primes();
  table_is_new = true;
  return total;
}

// The exponents of source j added one at a time to the per-residue work
// arrays of build_table (first exponent, gcd of the gaps, count, bitmap).
static void add_exponents(int from_lists, uint32_t j, uint32_t Q, uint32_t lo, uint32_t bits, uint32_t *first,
                          uint32_t *step, uint32_t *terms, bitmap_t *map) {
  // n = Q*q + r kept by steps from the previous exponent: few divisions.
  uint32_t q = 0, r = 0, last = 0;
  bool started = false;
  for_source_exponents(from_lists, j, [&](uint32_t n) {
    uint32_t gap = n - last;
    if (!started || gap >= Q) {
      q = n / Q;
      r = n % Q;
      started = true;
    } else {
      r += gap;
      if (r >= Q) {
        r -= Q;
        q++;
      }
    }
    last = n;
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
static void gather_residues(const uint32_t *src, uint32_t Q, uint32_t lo, uint32_t bits, uint32_t span,
                            uint32_t *first, uint32_t *step, uint32_t *terms, bitmap_t *map) {
  uint32_t words = (bits + 31) / 32;
  for (uint32_t r = 0; r < span; r++) {
    // destination bits t0..t1: the m with m_low <= Q*m + r <= min(n_max, m_high)
    uint32_t nlo = m_low, nhi = std::min(n_max, m_high);
    uint64_t m0 = nlo > r ? ((uint64_t)nlo - r + Q - 1) / Q : 0;
    uint64_t m1 = nhi >= r ? ((uint64_t)nhi - r) / Q : 0;
    if (nhi < r || m0 > m1) continue;
    uint32_t t0 = (uint32_t)(m0 - lo), t1 = (uint32_t)(m1 - lo);
    bitmap_t dst = make_bitmap(bits);
    uint64_t i = Q * m0 + r - m_low;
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
static uint32_t build_table(uint32_t Q, uint32_t count, int from_lists) {
  uint32_t lo = n_min / Q, hi = n_max / Q;
  if (count > 0) check_bitmap_size(lo, hi, Q);
  uint32_t bits = hi - lo + 1;

  subseq_entry *table = (subseq_entry *)xmalloc((size_t)count * sizeof(subseq_entry));
  uint32_t span = residue_span(Q);  // every n mod Q of an exponent is below this
  uint32_t *step = (uint32_t *)xmalloc((size_t)span * sizeof(uint32_t));
  uint32_t *first = (uint32_t *)xmalloc((size_t)span * sizeof(uint32_t));
  uint32_t *terms = (uint32_t *)xmalloc((size_t)span * sizeof(uint32_t));
  bitmap_t *map = (bitmap_t *)xmalloc((size_t)span * sizeof(bitmap_t));
  for (uint32_t r = 0; r < span; r++) {
    first[r] = NO_N;
    map[r] = nullptr;
  }

  uint32_t entries = 0, total = 0;
  uint32_t sources = source_count(from_lists);
  for (uint32_t j = 0; j < sources; j++) {
    // With a Q = 1 table, entry j is the only one of its sequence.
    uint32_t seq = from_lists ? j : SUBSEQ[j].seq;
    if (!from_lists && subseq_Q == 1 && bits >= 64) {
      gather_residues(SUBSEQ[j].bitmap, Q, lo, bits, span, first, step, terms, map);
    } else {
      add_exponents(from_lists, j, Q, lo, bits, first, step, terms, map);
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
      free(SEQ[j].n_list);
      SEQ[j].n_list = nullptr;
      SEQ[j].n_alloc = 0;
      SEQ[j].state = SEQ_IN_SIEVE;
    } else {
      free(SUBSEQ[j].bitmap);
      SUBSEQ[j].bitmap = nullptr;
    }
  }
  free(step);
  free(first);
  free(terms);
  free(map);

  if (Q > 1)
    report("Split %u base %u sequence%s into %u base %u^%u subsequence%s.", seq_count, base, plural(seq_count),
           entries, base, Q, plural(entries));

  // The old table: after a rebuild its bitmaps are already free.
  free_table(SUBSEQ, subseq_count);
  subseq_Q = Q;
  m_low = lo;
  m_high = hi;
  SUBSEQ = table;
  subseq_count = entries;
  number_entries();
  table_is_new = false;
  return total;
}

uint32_t make_subseqs(int from_lists) {
  uint64_t terms = remaining_terms;
  if (from_lists) {
    terms = 0;
    for (uint32_t j = 0; j < seq_count; j++) terms += SEQ[j].n_count;
  }
  check_limits(terms);

  uint32_t count;
  uint32_t Q = subseq_force_base != 0 ? find_best_Q(subseq_force_base, from_lists, &count, 1)
                                      : find_best_Q(subseq_limit_base, from_lists, &count, 0);
  if (!from_lists && Q == 1) return remaining_terms;
  return build_table(Q, count, from_lists);
}

uint32_t split_new_sieve(double primes) {
  if (!table_is_new || subseq_force_base != 0 || subseq_Q != 1) return make_subseqs(0);
  check_limits(remaining_terms);
  uint32_t count;
  uint32_t Q = choose_Q(subseq_limit_base, 0, &count, 0, true, primes);
  if (Q == 1) return remaining_terms;
  return build_table(Q, count, 0);
}

// ---------------------------------------------------------------------------
// Elimination

// p - c is k * base^n exactly: the term is the prime p itself.
static bool term_is_p(uint64_t k, int64_t c, uint32_t n, uint64_t p) {
  if (n > 64 || !(c <= 0 || p > (uint64_t)c)) return false;
  uint64_t t = p - (uint64_t)c;  // wraps as unsigned arithmetic does
  if (t % k != 0) return false;
  uint64_t q = t / k;
  uint32_t left = n;
  // Stopping at count 0 also bounds the loop for q = 0.
  while (left > 0 && q % base == 0) {
    q /= base;
    left--;
  }
  return left == 0 && q == 1;
}

uint32_t eliminate_term(uint32_t i, uint32_t m, uint64_t p) {
  subseq_entry &e = SUBSEQ[i];
  uint64_t k = SEQ[e.seq].k;
  int64_t c = SEQ[e.seq].c;

  if (m >= m_low && m <= m_high && test_bit(e.bitmap, m - m_low)) {
    uint32_t n = subseq_Q * m + e.d;  // an exponent of the sieve: no wrap
    if (term_is_p(k, c, n, p)) {
      report("%s is prime.", kbnc_str(k, base, n, c));
      return 0;
    }
    clear_bit(e.bitmap, m - m_low);
    if (check_opt && !is_factor(k, c, n, p)) error("%" PRIu64 " DOES NOT DIVIDE %s.", p, kbnc_str(k, base, n, c));
    factor_count++;
    remaining_terms--;
    uint32_t what = --e.term_count == 0 ? TERM_ENTRY_EMPTIED : 0;
    if (p < min_factor_to_report) return what;
    what |= TERM_FACTOR_REPORTED;
    if (!save_factor(k, c, n, p)) what |= TERM_FACTOR_NOT_WRITTEN;
    report("%" PRIu64 " | %s", p, kbnc_str(k, base, n, c));
    return what;
  }

  if (!duplicates_opt) return 0;
  // A kernel's m may lie past m_high: in 64 bits the exponent cannot wrap
  // round into the range. One above 32 bits is past n_max and never printed.
  uint64_t n64 = (uint64_t)subseq_Q * m + e.d;
  if (n64 > UINT32_MAX) return 0;
  uint32_t n = (uint32_t)n64;
  if (check_opt && !is_factor(k, c, n, p))
    error("%" PRIu64 " DOES NOT DIVIDE %s (duplicate).", p, kbnc_str(k, base, n, c));
  if (p < min_factor_to_report || n > n_max) return 0;
  report("%" PRIu64 " | %s (duplicate)", p, kbnc_str(k, base, n, c));
  return 0;
}

// Drops every entry without terms, and with it every sequence left without
// a live entry. One pass gives the same result as removing the empty
// entries one at a time: a sequence goes exactly when all of its entries
// are empty. The entries of a sequence are adjacent and the groups follow
// SEQ order, so each surviving entry's seq moves down by the number of
// sequences removed before it.
uint32_t remove_eliminated_subsequences() {
  // A sequence goes when none of its entries holds a term: those whose last
  // term was just eliminated, and those left without any entry (emptied
  // before the table was built, or by the last prime before a rebuild).
  std::vector<uint32_t> renumber(seq_count);
  std::vector<char> live(seq_count, 0);
  for (uint32_t i = 0; i < subseq_count; i++)
    if (SUBSEQ[i].term_count != 0) live[SUBSEQ[i].seq] = 1;
  uint32_t kept_seqs = 0, removed_seqs = 0;
  for (uint32_t s = 0; s < seq_count; s++) {
    renumber[s] = kept_seqs;
    if (live[s]) {
      kept_seqs++;
    } else {
      SEQ[s].state = SEQ_ELIMINATED;
      removed_seqs++;
    }
  }
  uint32_t kept = 0;
  for (uint32_t i = 0; i < subseq_count; i++) {
    uint32_t id = SUBSEQ[i].id;
    bool known = id < index_of_id.size();
    if (SUBSEQ[i].term_count == 0) {
      free(SUBSEQ[i].bitmap);
      if (known) index_of_id[id] = NO_N;
      continue;
    }
    if (known) index_of_id[id] = kept;
    subseq_entry e = SUBSEQ[i];
    e.seq = renumber[e.seq];
    SUBSEQ[kept++] = e;
  }
  subseq_count = kept;
  if (removed_seqs > 0 || seq_count == 0) return remove_eliminated_sequences();
  return seq_count;
}

// ---------------------------------------------------------------------------
// Iteration

// The walk reads the bitmaps word by word. Word w of every entry holds the
// m values m_low + 32*w .. m_low + 32*w + 31, and since every d lies below
// Q, all exponents of word w (of any entry) lie below those of word w + 1.
// Within a word, n = Q*m + d increases with the bit and, on equal bit, with
// d; equal n means equal bit and equal d, where the lower entry comes first.
// So the walk visits, per word, the bits in increasing order and on each
// bit the entries ordered by (d, index): increasing n, and on equal n the
// lower entry first. The callback's return value is not looked at: every
// term is visited.

// The words of one entry the walk may read, and which bits of the last of
// them hold terms: those with m <= m_high and Q*m + d <= n_max (a bit past
// either bound ends the entry's exponents).
struct walk_span {
  uint32_t words;      // words 0 .. words - 1; 0 when the entry has no term to give
  uint32_t last_mask;  // the bits of word words - 1 within bounds
};

static walk_span entry_span(const subseq_entry &e) {
  walk_span span = {0, 0};
  if (n_max < e.d) return span;
  uint64_t top = std::min<uint64_t>(m_high, (uint64_t)(n_max - e.d) / subseq_Q);
  if (top < m_low) return span;
  uint64_t last = top - m_low;  // the last bit index within bounds
  span.words = (uint32_t)(last >> 5) + 1;
  span.last_mask = UINT32_MAX >> (31 - (last & 31));
  return span;
}

// One entry: its set bits in increasing order.
static uint32_t walk_entry(uint32_t i, term_fun fun, void *context) {
  const subseq_entry &e = SUBSEQ[i];
  walk_span span = entry_span(e);
  if (span.words == 0) return 0;
  const seq_entry &s = SEQ[e.seq];
  const uint32_t *map = e.bitmap;
  uint32_t Q = subseq_Q, calls = 0;
  for (uint32_t w = 0; w < span.words; w++) {
    uint32_t x = map[w];
    if (w + 1 == span.words) x &= span.last_mask;
    if (x == 0) continue;
    uint32_t n0 = Q * (m_low + (w << 5)) + e.d;  // the exponent of bit 0 of the word
    do {
      fun(context, s.k, s.c, n0 + Q * (uint32_t)std::countr_zero(x));
      calls++;
      x &= x - 1;
    } while (x != 0);
  }
  return calls;
}

static const uint32_t SMALL_WALK = 8;  // up to this many entries, the walk tests each entry's bit

uint32_t for_each(uint32_t first, uint32_t count, term_fun fun, void *context) {
  if (count == 0) return 0;
  if (count == 1) return walk_entry(first, fun, context);

  // The entries with a term to give, in the order of (d, index): position p
  // of the walk. Their k, c, d, bitmap and span sit side by side.
  std::vector<uint64_t> order;
  order.reserve(count);
  uint32_t words = 0;
  for (uint32_t j = 0; j < count; j++) {
    walk_span span = entry_span(SUBSEQ[first + j]);
    if (span.words == 0) continue;
    order.push_back((uint64_t)SUBSEQ[first + j].d << 32 | j);
    words = std::max(words, span.words);
  }
  std::sort(order.begin(), order.end());
  uint32_t live = (uint32_t)order.size();
  if (live == 0) return 0;
  struct walk_item {
    const uint32_t *map;
    uint64_t k;
    int64_t c;
    uint32_t d;
    walk_span span;
  };
  std::vector<walk_item> item(live);
  for (uint32_t p = 0; p < live; p++) {
    const subseq_entry &e = SUBSEQ[first + (uint32_t)order[p]];
    item[p] = {e.bitmap, SEQ[e.seq].k, SEQ[e.seq].c, e.d, entry_span(e)};
  }

  uint32_t Q = subseq_Q, calls = 0;
  if (live <= SMALL_WALK) {
    // Few entries (the subsequences of one sequence): each bit of the words'
    // union is looked up in each entry's word, in the order of the walk;
    // the columns below cost a store and a load a term (about half the
    // writing of a new sieve with Q = 2).
    uint32_t x[SMALL_WALK];
    for (uint32_t w = 0; w < words; w++) {
      uint32_t any = 0;
      for (uint32_t p = 0; p < live; p++) {
        const walk_item &it = item[p];
        uint32_t v = w < it.span.words ? it.map[w] : 0;
        if (w + 1 == it.span.words) v &= it.span.last_mask;
        x[p] = v;
        any |= v;
      }
      uint32_t m0 = m_low + (w << 5);
      while (any != 0) {
        uint32_t b = (uint32_t)std::countr_zero(any);
        any &= any - 1;
        uint32_t n0 = Q * (m0 + b);
        for (uint32_t p = 0; p < live; p++)
          if (x[p] >> b & 1) {
            fun(context, item[p].k, item[p].c, n0 + item[p].d);
            calls++;
          }
      }
    }
    return calls;
  }

  // hit[b*blocks + p/32] bit p%32: position p has bit b set in the current
  // word. Filled entry by entry, read bit by bit, and left clear again.
  uint32_t blocks = (live + 31) >> 5;
  std::vector<uint32_t> hit((size_t)32 * blocks, 0);
  for (uint32_t w = 0; w < words; w++) {
    uint32_t any = 0;
    for (uint32_t p = 0; p < live; p++) {
      const walk_item &it = item[p];
      if (w >= it.span.words) continue;
      uint32_t x = it.map[w];
      if (w + 1 == it.span.words) x &= it.span.last_mask;
      any |= x;
      uint32_t *column = hit.data() + (p >> 5);
      uint32_t mark = UINT32_C(1) << (p & 31);
      while (x != 0) {
        column[(size_t)std::countr_zero(x) * blocks] |= mark;
        x &= x - 1;
      }
    }
    uint32_t m0 = m_low + (w << 5);
    while (any != 0) {
      uint32_t b = (uint32_t)std::countr_zero(any);
      any &= any - 1;
      uint32_t n0 = Q * (m0 + b);
      uint32_t *row = hit.data() + (size_t)b * blocks;
      for (uint32_t blk = 0; blk < blocks; blk++) {
        uint32_t y = row[blk];
        if (y == 0) continue;
        row[blk] = 0;
        do {
          const walk_item &it = item[(blk << 5) + (uint32_t)std::countr_zero(y)];
          fun(context, it.k, it.c, n0 + it.d);
          calls++;
          y &= y - 1;
        } while (y != 0);
      }
    }
  }
  return calls;
}

uint32_t for_each_term(term_fun fun, void *context) { return for_each(0, subseq_count, fun, context); }

uint32_t seq_for_each_term(uint32_t s, term_fun fun, void *context) {
  uint32_t i = 0;
  while (i < subseq_count && SUBSEQ[i].seq != s) i++;
  uint32_t end = i;
  while (end < subseq_count && SUBSEQ[end].seq == s) end++;
  return for_each(i, end - i, fun, context);
}
