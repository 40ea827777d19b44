// The scalar pieces of the search that the 32-bit, 64-bit, small-prime and
// Montgomery kernels share: a solution's record, the lookups that follow the
// baby steps, and the scalar giant steps. Each takes the window of the
// search (the plan's sizes) as a value, kept in registers.
#pragma once
#include <cstdint>

#include "engine/baby_steps.h"
#include "engine/hashtable.h"
#include "engine/sieve_plan.h"
#include "engine/prime_state.h"

// The plan's sizes as the kernels read them.
struct search_window {
  uint32_t baby;   // baby steps
  uint32_t giant;  // giant steps
  uint32_t low;    // the first exponent searched (sieve_low)
  uint64_t range;  // baby * giant exponents searched (sieve_range)
};

inline search_window window_of(const sieve_plan &pl) {
  return search_window{pl.baby_count, pl.giant_count, pl.sieve_low, pl.sieve_range};
}

// One solution: subsequence s, exponent j. A j past 32 bits lies beyond every
// term (m_high < 2^32) and is dropped instead of wrapping onto a real term.
static inline void emit(prime_state &ps, uint32_t s, uint64_t j) {
  if (j <= UINT32_MAX) ps.found.push_back(solution{ps.prime_index, s, (uint32_t)j, 0, 1});
}

// The solutions j, j + step, ... below end of subsequence s as one run
// (step > 0); those past 32 bits are dropped as emit drops them.
static inline void emit_run(prime_state &ps, uint32_t s, uint64_t j, uint64_t step, uint64_t end) {
  uint64_t last = end - 1 < UINT32_MAX ? end - 1 : UINT32_MAX;
  if (j > last) return;
  uint64_t count = (last - j) / step + 1;
  if (count == 1) {
    emit(ps, s, j);
    return;
  }
  // count reaches 2^32 only for step 1 from 0: two runs then
  uint32_t head = count > UINT32_MAX ? 1 : (uint32_t)count;
  ps.found.push_back(solution{ps.prime_index, s, (uint32_t)j, (uint32_t)step, head});
  if (head < count) ps.found.push_back(solution{ps.prime_index, s, (uint32_t)(j + step), (uint32_t)step, UINT32_MAX});
}

// The lookups of a search over n targets D[0 .. n), the subsequence of target
// s being C[s] with `packed`, else s itself. emit_cycle: the whole cycle of
// b^Q, of length r, is in the table, so one lookup per target gives every
// solution of the window. emit_first: the solutions of the first baby
// exponents.
template <bool packed, typename V>
static inline void emit_cycle(prime_state &ps, const search_window w, const hash_view &ht, const V *D,
                              const uint32_t *C, uint32_t n, uint32_t r) {
  const uint64_t range = w.range, low = w.low;
  for (uint32_t s = 0; s < n; s++) {
    uint32_t i = hash_lookup<V>(ht, D[s]);
    if (i == HASH_MISS) continue;
    emit_run(ps, packed ? C[s] : s, low + i, r, low + range);
  }
}

template <bool packed, typename V>
static inline void emit_first(prime_state &ps, const search_window w, const hash_view &ht, const V *D,
                              const uint32_t *C, uint32_t n) {
  const uint64_t low = w.low;
  for (uint32_t s = 0; s < n; s++) {
    uint32_t i = hash_lookup<V>(ht, D[s]);
    if (i != HASH_MISS) emit(ps, packed ? C[s] : s, low + i);
  }
}

// The lookups that follow the baby steps: with the whole cycle of b^Q in the
// table (r > 0) one lookup per target gives every solution of the window;
// else the lookups of the first baby exponents. True when giant steps follow.
template <bool packed, typename V>
static inline bool first_lookups(prime_state &ps, const search_window w, const hash_view &ht, const V *D,
                                 const uint32_t *C, uint32_t n, uint32_t r) {
  if (r) {
    emit_cycle<packed>(ps, w, ht, D, C, n, r);
    return false;
  }
  emit_first<packed>(ps, w, ht, D, C, n);
  return w.giant > 1;
}

// The giant steps 1 .. giant-1: step multiplies a target by the giant-step
// factor; it is an inlined template argument.
template <bool packed, typename V, typename Step>
static inline void giant_steps(prime_state &ps, const search_window w, const hash_view &ht, V *D, const uint32_t *C,
                               uint32_t n, Step step) {
  const uint32_t baby = w.baby, giant = w.giant;
  uint64_t j0 = w.low;
  for (uint32_t t = 1; t < giant; t++) {
    j0 += baby;
    for (uint32_t s = 0; s < n; s++) {
      V x = step(D[s]);
      D[s] = x;
      uint32_t i = hash_lookup<V>(ht, x);
      if (i != HASH_MISS) emit(ps, packed ? C[s] : s, j0 + i);
    }
  }
}
