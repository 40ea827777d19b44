// The baby steps: a hashtable filled with the m values x_i = x0*g^i mod p,
// in two interleaved chains (the scalar forms) or in 8, made by a vector
// form's steps8 of simd_mulmod.h in chunks of 256. Used by the kernels and
// by the bench, so that the bench times what the kernels run.
#pragma once
#include <algorithm>
#include <cstdint>

#include "engine/hashtable.h"
#include "simd/simd_mulmod.h"

// One long chain of dependent products in two interleaved chains (even and
// odd indices, each stepping by g^2) halves its latency. The values, their
// order of insertion and the result are those of one chain: x0 and y = x0*g
// go in first, step2 multiplies by g^2. Returns the order of g when it is at
// most m (the whole cycle is in the table), else 0. The width and the
// multiplication are template arguments: no test in the loop.
template <typename V, typename Step>
inline uint32_t baby_chain2(hashtable &table, uint32_t m, V x0, V y, Step step2) {
  V x = x0;  // x_i and y = x_(i+1), i even
  hash_clear(table);
  const hash_view ht = hash_current(table);
  for (uint32_t i = 0; i < m; i += 2) {
    hash_insert<V>(ht, i, x);
    if (y == x0) return i + 1;
    if (i + 1 == m) return 0;
    hash_insert<V>(ht, i + 1, y);
    x = step2(x);
    y = step2(y);
    if (x == x0) return i + 2;
  }
  return 0;
}

// The 8-chain form: values and order of insertion those of one chain; x_i for i
// in 8r .. 8r+7 come from x_(i-8) times g^8 in 8 lanes. Returns the order of
// g when it is at most m (the table then holds one cycle), else 0. mul is
// the scalar product modulo p; V the width of the table's values.
// The vector steps write every chunk straight to its place (steps8 for
// 64-bit values, steps8n, as u32, for 32-bit ones; the other may be null): a
// store of each value inside the loop of links cost more than the link
// itself (6.2 against 3.7 cycles an insertion with 259 baby steps).
// square: the steps take the constants of g^16 too (mulmod8_fixed_square),
// for a form that runs two chains with them. Always inlined into the
// kernels' search: as a call of its own its loop of links ran 2 to 3% slower
// on deep_64bit.
template <typename V, typename Mul>
__attribute__((always_inline)) inline uint32_t baby_steps8(hashtable &table, uint32_t m, V g, V x0, V p, Mul mul,
                                                           steps8_fn steps8, steps8n_fn steps8n, bool square) {
  const uint32_t CHUNK = 32;  // groups of 8 made per call
  uint64_t x[8];
  x[0] = x0;
  for (int i = 1; i < 8; i++) x[i] = mul((V)x[i - 1], g);
  V g2 = mul(g, g), g4 = mul(g2, g2), g8 = mul(g4, g4);
  mulmod8_fixed c;
  mulmod8_fixed_init(c, g8, p);
  if (square) mulmod8_fixed_square(c, mul(g8, g8));
  hash_clear(table);
  const hash_view ht = hash_current(table);
  hash_insert<V>(ht, 0, x0);
  for (uint32_t i = 1; i < 8; i++) {
    if ((V)x[i] == x0) return i;
    if (i == m) return 0;
    hash_insert<V>(ht, i, (V)x[i]);
  }
  // m >= 8 here. The m values go in without a comparison each; the order
  // is found afterwards. When it is r < m, x0 is stored again at the
  // multiples of r and the newest of them, J > 0, is what a lookup of x0
  // finds: then r is the first index that holds x0, and the table is made
  // anew with the r values of one cycle. r = m shows as x_m = x0.
  const V *bj = (const V *)ht.BJ64;
  for (uint32_t i0 = 8; i0 < m; i0 += 8 * CHUNK) {
    uint32_t ins = std::min(8 * CHUNK, m - i0);
    // The last group may write up to 7 values past m, over the sentinel at
    // empty_slot (BJ64 has room for 7 more entries), which is put back below.
    uint32_t groups = (ins + 7) / 8;
    if constexpr (sizeof(V) == 8)
      steps8(x, ht.BJ64 + i0, groups, c);
    else
      steps8n(x, (uint32_t *)ht.BJ64 + i0, groups, c);
    for (uint32_t j = 0; j < ins; j++) hash_link<V>(ht, i0 + j, bj[i0 + j]);
  }
  ((V *)ht.BJ64)[ht.empty_slot] = (V)~(V)0;
  uint32_t J = hash_lookup<V>(ht, x0);
  if (J != 0) {
    uint32_t r = 1;
    while (bj[r] != x0) r++;
    hash_clear_slots(table);
    for (uint32_t j = 0; j < r; j++) hash_insert<V>(ht, j, bj[j]);
    return r;
  }
  return mul(bj[m - 1], g) == x0 ? m : 0;
}
