// The choice of Q: the cost models that weigh the divisors of a limit by
// the number of subsequences each would give (the split of a new sieve
// before its first prime also weighs the residue filters and the split
// itself), and the splits of the table that follow the choice.
#include "sieve/subseq_q.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <type_traits>
#include <utility>
#include <vector>

#include "arith/arithmetic64.h"
#include "arith/factor64.h"
#include "base/util.h"
#include "sieve/sequences.h"
#include "sieve/subseq.h"

struct q_candidate {
  uint32_t Q;
  uint32_t count;
  uint32_t cost;
  double searched;  // the subsequences weighted by the share of primes that search them
};

// Work state of one choice of Q (choose_Q owns it), reached by the
// divisor loops.
template <class F>
static uint32_t visit_divisors(uint32_t N, F &&fun);

// The residues of a source mod every divisor Q of L at once: those mod Q
// are those mod Q*p folded p to 1 (p the least prime with Q*p dividing L),
// so that each Q costs Q*p steps rather than a pass over every residue mod L.
struct residue_lattice {
  std::vector<uint32_t> order;     // the candidates' indices by decreasing Q
  std::vector<uint32_t> Q;         // by index
  std::vector<uint32_t> fold;      // by index: p, 0 for L itself
  std::vector<uint32_t> parent;    // by index: the index of Q*p
  std::vector<size_t> offset;      // by index: the Q flags of the residues mod Q at flags[offset]
  std::vector<uint8_t> flags;
  std::vector<uint32_t> count, even;  // by index: the residues mod Q that occur, and the even ones
  bool filled = false;             // count and even hold the current source's

  void init(uint32_t L, uint32_t candidates) {
    Q.resize(candidates);
    visit_divisors(L, [&](uint32_t index, uint32_t q) { Q[index] = q; });
    order.resize(candidates);
    for (uint32_t i = 0; i < candidates; i++) order[i] = i;
    std::sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) { return Q[a] > Q[b]; });
    std::vector<std::pair<uint32_t, uint32_t>> by_Q(candidates);  // (Q, index) for the search of parents
    for (uint32_t i = 0; i < candidates; i++) by_Q[i] = {Q[i], i};
    std::sort(by_Q.begin(), by_Q.end());
    fold.assign(candidates, 0);
    parent.assign(candidates, 0);
    offset.resize(candidates);
    size_t bytes = 0;
    for (uint32_t i = 0; i < candidates; i++) {
      offset[i] = bytes;
      bytes += Q[i];
      uint32_t rest = L / Q[i];
      if (rest == 1) continue;
      uint32_t p = 2;
      while (rest % p != 0) p++;
      fold[i] = p;
      parent[i] = std::lower_bound(by_Q.begin(), by_Q.end(), std::make_pair(Q[i] * p, 0u))->second;
    }
    flags.resize(bytes);
    count.resize(candidates);
    even.resize(candidates);
  }

  // The counts of the source whose residues r < len mod L are seen[r].
  void fill(const uint8_t *seen, uint32_t len) {
    for (uint32_t i : order) {
      uint32_t q = Q[i];
      uint8_t *f = flags.data() + offset[i];
      if (fold[i] == 0) {
        memcpy(f, seen, len);
        memset(f + len, 0, q - len);
      } else {
        const uint8_t *from = flags.data() + offset[parent[i]];
        memcpy(f, from, q);
        for (uint32_t j = 1; j < fold[i]; j++)
          for (uint32_t r = 0; r < q; r++) f[r] |= from[j * q + r];
      }
      uint32_t c = 0, e = 0;
      for (uint32_t r = 0; r < q; r++) c += f[r];
      for (uint32_t r = 0; r < q; r += 2) e += f[r];
      count[i] = c;
      even[i] = e;
    }
    filled = true;
  }
};

static const uint32_t LATTICE_L_MAX = UINT32_C(1) << 16;

struct q_scratch {
  q_candidate *candidates = nullptr;  // one per divisor Q of L, in divisor order
  uint8_t *residue_seen = nullptr;    // [n mod L] = 1 for the source's exponents
  uint32_t residue_len = 0;           // residues that can be set: min(L, n_max + 1)
  bool all_residues_seen = false;     // every one of the residue_len residues is set
  uint8_t *flags = nullptr;           // one flag per residue mod Q

  // The residue filters as the split new sieve will have them, for the
  // source being counted (see filter_shares): the share of primes that
  // search a subsequence of even and of odd d when b^Q is a square, and of
  // every subsequence when it is not.
  bool weigh_filters = false;
  bool base_square = false;
  double share_even = 1.0, share_odd = 1.0;

  // A candidate whose charge 0.7*Q alone exceeds the cost of Q = 1 can
  // never be chosen (Q = 1 is always a candidate), so its count is not
  // needed.
  uint32_t useful_Q_max = UINT32_MAX;

  residue_lattice lattice;  // unforced choices: the counts of every candidate

  q_scratch() = default;
  q_scratch(const q_scratch &) = delete;
  q_scratch &operator=(const q_scratch &) = delete;
  ~q_scratch() {
    free(candidates);
    free(residue_seen);
    free(flags);
  }
};

// Calls fun(index, divisor) for each divisor of N in the order of a
// mixed-radix count over its prime factors (fun may be empty: a null
// pointer); returns their number.
template <class F>
static uint32_t visit_divisors(uint32_t N, F &&fun) {
  constexpr bool may_be_null = std::is_pointer_v<std::decay_t<F>>;
  if (N <= 1) {
    if constexpr (may_be_null) {
      if (fun != nullptr) fun(0, 1);
    } else {
      fun(0, 1);
    }
    return 1;
  }
  // A u32 has at most 9 distinct prime factors (2*3*...*23*29 > 2^32).
  prime_power64 f[15];
  uint32_t prime[10], expo[10], digit[10];
  uint32_t t = (uint32_t)factor64(N, f);
  for (uint32_t j = 0; j < t; j++) {
    prime[j] = (uint32_t)f[j].prime;
    expo[j] = f[j].exponent;
  }
  uint32_t D = 1;
  for (uint32_t j = 0; j < t; j++) D *= expo[j] + 1;
  if constexpr (may_be_null)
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
    fun(i, divisor);
  }
  return D;
}

uint32_t for_each_divisor(uint32_t N, void (*fun)(uint32_t index, uint32_t divisor, uint32_t N)) {
  if (fun == nullptr) return visit_divisors(N, (void (*)(uint32_t, uint32_t)) nullptr);
  return visit_divisors(N, [&](uint32_t index, uint32_t divisor) { fun(index, divisor, N); });
}

// Adds the subsequences that candidate `index` (Q) gets from the source in
// w.residue_seen.
static void count_subsequences(q_scratch &w, uint32_t index, uint32_t Q) {
  w.candidates[index].Q = Q;
  // In locals: the byte stores below could otherwise be taken to change them.
  const uint8_t *const seen = w.residue_seen;
  uint8_t *const flags = w.flags;
  const uint32_t residue_len = w.residue_len;
  uint32_t span = std::min(Q, residue_len);
  uint32_t count = 0, even = 0;
  if (w.all_residues_seen) {
    // Residues 0 .. residue_len - 1 all occur: so does every residue mod Q
    // below residue_len.
    count = span;
    even = (span + 1) / 2;
  } else if (w.lattice.filled) {
    count = w.lattice.count[index];
    even = w.lattice.even[index];
  } else {
    memset(flags, 0, span);
    // r mod Q kept as a running residue: no division per byte
    for (uint32_t r = 0, t = 0; r < residue_len; r++) {
      if (seen[r] != 0 && flags[t] == 0) {
        flags[t] = 1;
        count++;
        even += (t & 1) == 0;
        if (count == span) break;  // every residue found: the rest adds none
      }
      if (++t == Q) t = 0;
    }
  }
  w.candidates[index].count += count;
  if (w.weigh_filters) {
    if (Q == 1 || (!w.base_square && (Q & 1)))
      w.candidates[index].searched += count;  // no filter: every prime searches them
    else if (w.base_square)
      w.candidates[index].searched += w.share_even * count;
    else
      w.candidates[index].searched += w.share_even * even + w.share_odd * (count - even);
  }
}

static void store_candidate(q_scratch &w, uint32_t index, uint32_t Q) {
  w.candidates[index].Q = Q;
  w.candidates[index].count = 0;
  w.candidates[index].searched = 0.0;
}

// The cost model: baby and giant steps of one discrete logarithm over the M
// values of m with s subsequences, plus a charge per Q and per subsequence.
uint32_t subseq_cost(const sieve_table &t, uint32_t Q, uint32_t s) {
  uint32_t M = t.n_max / Q - t.n_min / Q + 1;
  double g = s == 0 ? 1.0 : sqrt((double)M / s);
  if (g < 1.0) g = 1.0;
  uint32_t giant = (uint32_t)g;
  uint32_t baby = (uint32_t)std::min<uint64_t>(M, ((uint64_t)M + giant - 1) / giant);
  uint32_t giant_work = (giant - 1) * s;  // a u32 product, as the model defines it
  double cost = 0.7 * Q + 1.4 * s + giant_work + baby;
  // Saturate: a wrapped huge cost could otherwise look cheapest.
  return cost >= (double)UINT32_MAX ? UINT32_MAX : (uint32_t)cost;
}

// The share of primes that search a subsequence of sequence i once the
// split sieve has its residue filters, as make_plan will give them: a
// subsequence whose b^n are all squares, or whose exponents are all odd,
// has a quadratic-residue condition that about half of the primes fail;
// with k and |c| both squares and c < 0 no condition holds for b^n square.
static void filter_shares(const sieve_table &t, q_scratch &w, uint32_t i) {
  uint64_t a = core64(t.SEQ[i].k), b = core64(abs_c(t.SEQ[i].c));
  w.share_even = a == 1 && b == 1 && t.SEQ[i].c < 0 ? 1.0 : 0.5;
  w.share_odd = 0.5;
}

// With b a square every subsequence of a sequence has the same condition;
// when all sequences share it and its cores are small, the prime generator
// passes only the primes that meet it, about half of them, and no
// subsequence is filtered on its own.
static bool one_shared_condition(const sieve_table &t, bool base_square) {
  if (!base_square || t.seq_count == 0) return false;
  uint64_t a0 = core64(t.SEQ[0].k), b0 = core64(abs_c(t.SEQ[0].c));
  bool positive = t.SEQ[0].c > 0;
  if (a0 > 7 || b0 > 7 || (a0 != 1 && b0 != 1) || (a0 == 1 && b0 == 1)) return false;
  for (uint32_t i = 1; i < t.seq_count; i++)
    if (core64(t.SEQ[i].k) != a0 || core64(abs_c(t.SEQ[i].c)) != b0 || (t.SEQ[i].c > 0) != positive) return false;
  return true;
}

// The model of a new sieve's split: the steps of subseq_cost with the
// giant steps (and the set-up of each target) taken only for the searched
// share e of the s subsequences, halved when the prime generator filters.
// A giant step over 8 or more targets fills the vector lanes and costs
// about 0.7 of a baby step (an insert); fewer targets leave lanes idle.
static double filtered_cost(const sieve_table &t, uint32_t Q, uint32_t s, double e, double scale) {
  double M = (double)(t.n_max / Q - t.n_min / Q + 1);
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
static uint32_t choose_Q(sieve_table &t, uint32_t L, int from_lists, uint32_t *count, int forced, bool weigh,
                         double primes) {
  q_scratch w;
  uint32_t candidates = forced ? 1 : visit_divisors(L, (void (*)(uint32_t, uint32_t)) nullptr);
  w.candidates = (q_candidate *)xmalloc((size_t)candidates * sizeof(q_candidate));
  if (forced)
    store_candidate(w, 0, L);
  else
    visit_divisors(L, [&](uint32_t index, uint32_t Q) { store_candidate(w, index, Q); });

  w.weigh_filters = weigh && !forced && !t.settings.no_filter && !t.settings.mod_filter;
  uint64_t root = isqrt64(t.base);
  w.base_square = root * root == t.base;
  double map_scale = w.weigh_filters && one_shared_condition(t, w.base_square) ? 0.5 : 1.0;
  if (primes < 1.0) primes = 1.0;

  w.residue_len = residue_span(t, L);
  w.residue_seen = (uint8_t *)xmalloc(w.residue_len);
  w.flags = (uint8_t *)xmalloc(w.residue_len);
  // The lattice holds the divisors' sum of flags: for moderate L only.
  bool use_lattice = !forced && L <= LATTICE_L_MAX;
  if (use_lattice) w.lattice.init(L, candidates);
  uint32_t sources = source_count(t, from_lists);
  if (!forced) {
    // Q = 1 gives one subsequence per source that has an exponent.
    uint32_t live = 0;
    for (uint32_t j = 0; j < sources; j++) {
      bool any = false;
      for_source_first_exponent(t, from_lists, j, [&](uint32_t) { any = true; });
      live += any;
    }
    if (weigh) {
      // primes * 0.7*Q*scale > the cost of Q = 1 for every Q above this bound
      double unsplit = primes * filtered_cost(t, 1, live, live, 1.0);
      w.useful_Q_max = (uint32_t)std::min<double>(UINT32_MAX, unsplit / (0.7 * map_scale * primes) + 1.0);
    } else {
      // floor(0.7*Q) > cost(1) for every Q above this bound
      w.useful_Q_max = (uint32_t)std::min<double>(UINT32_MAX, (subseq_cost(t, 1, live) + 1.0) / 0.7 + 1.0);
    }
  }
  uint8_t *const residue_seen = w.residue_seen;
  const uint32_t residue_len = w.residue_len;
  for (uint32_t j = 0; j < sources; j++) {
    memset(residue_seen, 0, residue_len);
    uint32_t set = 0;
    // A dense source sets every residue within its first L exponents.
    for_source_exponents_while(t, from_lists, j, [&](uint32_t n) {
      uint8_t &x = residue_seen[n % L];
      set += x == 0;
      x = 1;
      return set < residue_len;
    });
    if (set == 0) continue;  // a source without exponents adds 0
    w.all_residues_seen = set == residue_len;
    if (use_lattice && !w.all_residues_seen) w.lattice.fill(residue_seen, residue_len);
    if (w.weigh_filters) filter_shares(t, w, from_lists ? j : t.SUBSEQ[j].seq);
    if (forced)
      count_subsequences(w, 0, L);
    else
      visit_divisors(L, [&](uint32_t index, uint32_t Q) {
        if (Q <= w.useful_Q_max) count_subsequences(w, index, Q);
      });
  }
  uint32_t Q_max = w.useful_Q_max;
  bool weighed = w.weigh_filters;
  q_candidate *q_candidates = w.candidates;

  uint32_t best = 0;
  if (weigh && !forced) {
    double best_cost = 0.0;
    bool found = false;
    for (uint32_t i = 0; i < candidates; i++) {
      const q_candidate &cand = q_candidates[i];
      uint32_t Q = cand.Q;
      if (Q > Q_max) continue;  // not counted: dearer than Q = 1 whatever its count
      // Under the prime generator's filter every subsequence is searched.
      double searched = weighed && (Q == 1 || map_scale == 1.0) ? cand.searched : (double)cand.count;
      double cost = primes * filtered_cost(t, Q, cand.count, searched, Q > 1 ? map_scale : 1.0);
      if (Q > 1) cost += (double)t.remaining_terms + 64.0 * cand.count;  // the split itself, once
      if (!found || cost < best_cost || (cost == best_cost && Q < q_candidates[best].Q)) {
        best = i;
        best_cost = cost;
        found = true;
      }
    }
  } else {
    for (uint32_t i = 0; i < candidates; i++) {
      q_candidates[i].cost = subseq_cost(t, q_candidates[i].Q, q_candidates[i].count);
      if (q_candidates[i].cost < q_candidates[best].cost) best = i;
    }
  }
  uint32_t Q = q_candidates[best].Q;
  *count = q_candidates[best].count;
  return Q;
}

uint32_t find_best_Q(sieve_table &t, uint32_t L, int from_lists, uint32_t *count, int forced) {
  return choose_Q(t, L, from_lists, count, forced, false, 0.0);
}

uint32_t make_subseqs(sieve_table &t, int from_lists) {
  uint64_t terms = t.remaining_terms;
  if (from_lists) {
    terms = 0;
    for (uint32_t j = 0; j < t.seq_count; j++) terms += t.SEQ[j].n_count;
  }
  check_table_limits(t, terms);

  uint32_t count;
  const sieve_settings &s = t.settings;
  uint32_t Q = s.subseq_force_base != 0 ? find_best_Q(t, s.subseq_force_base, from_lists, &count, 1)
                                        : find_best_Q(t, s.subseq_limit_base, from_lists, &count, 0);
  if (!from_lists && Q == 1) return t.remaining_terms;
  return build_subseqs(t, Q, count, from_lists);
}

uint32_t split_new_sieve(sieve_table &t, double primes) {
  if (!table_is_new_sieve(t) || t.settings.subseq_force_base != 0 || t.subseq_Q != 1) return make_subseqs(t, 0);
  check_table_limits(t, t.remaining_terms);
  uint32_t count;
  uint32_t Q = choose_Q(t, t.settings.subseq_limit_base, 0, &count, 0, true, primes);
  if (Q == 1) return t.remaining_terms;
  return build_subseqs(t, Q, count, 0);
}
