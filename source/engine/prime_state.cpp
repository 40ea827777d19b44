// A thread's prime_state sized for a plan: its work arrays, its
// verdicts and symbols, its hashtable; and the bytes it takes.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "engine/prime_state.h"

#include "base/util.h"
#include "engine/hashtable.h"
#include "engine/sieve_plan.h"

// The sizes of the per-thread arrays for a plan.
struct state_sizes {
  size_t subseqs, seqs, Q, verdicts, symbols;
};
static state_sizes current_sizes(const sieve_plan &pl) {
  return state_sizes{pl.psub_count ? pl.psub_count : 1u, pl.pseq_count ? pl.pseq_count : 1u, pl.Q,
                     (size_t)pl.qr_len + FILTER_QR_FIRST, pl.core_count};
}

// The values of the giant-step rows (bitmap_probe.h) made in one call: at
// least 4096 (32 KiB) and two rows of the longest, the targets padded to 8 or
// 32 lanes of LANE_TARGETS.
static size_t rows_capacity(const state_sizes &z) {
  size_t targets = (z.subseqs + 7) / 8 * 8, lanes = 32 * std::min<size_t>(z.subseqs, LANE_TARGETS);
  return std::max<size_t>(4096, 2 * std::max(targets, lanes));
}

// Delegates to the empty state first: a refused allocation (which may
// throw) leaves nothing behind.
prime_state::prime_state(const sieve_plan &pl) : prime_state() {
  plan = &pl;
  state_sizes z = current_sizes(pl);
  auto refuse = [&pl](size_t) { memory_error(prime_state_bytes(pl), nullptr, "The work space of a sieving thread"); };
  memory_scope scope(refuse);
  C32 = (uint32_t *)xmalloc((z.subseqs + sieve_plan::RUN_MAX) * sizeof(uint32_t));  // room for a run's copy
  // D64 has room for whole groups of 8 targets (the vector giant steps)
  D64 = (uint64_t *)xmalloc((z.subseqs + 7) / 8 * 8 * sizeof(uint64_t));
  memset(D64, 0, (z.subseqs + 7) / 8 * 8 * sizeof(uint64_t));
  lanes = (uint64_t *)xmalloc(32 * (z.subseqs < LANE_TARGETS ? z.subseqs : LANE_TARGETS) * sizeof(uint64_t));
  rows_cap = rows_capacity(z);
  rows = (uint64_t *)xmalloc(rows_cap * sizeof(uint64_t));
  masks = (uint8_t *)xmalloc(rows_cap / 8 + 8);
  wide = (uint64_t *)xmalloc((z.subseqs + 7) / 8 * 8 * sizeof(uint64_t));
  ck64 = (uint64_t *)xmalloc(z.seqs * sizeof(uint64_t));
  // a grouped value of a sequence with no active subsequence is multiplied
  // but never read: any value of ck64 does
  memset(ck64, 0, z.seqs * sizeof(uint64_t));
  bd64 = (uint64_t *)xmalloc(z.Q * sizeof(uint64_t));
  filter_p = (uint8_t *)xmalloc(z.verdicts);
  memset(filter_p, 0, z.verdicts);
  filter_p[FILTER_NONE] = 1;
  if (z.symbols > 0) symbol = (int32_t *)xmalloc(z.symbols * sizeof(int32_t));
  inv_in = (uint64_t *)xmalloc(z.seqs * sizeof(uint64_t));
  inv_out = (uint64_t *)xmalloc(z.seqs * sizeof(uint64_t));
  seq_list = (uint32_t *)xmalloc(z.seqs * sizeof(uint32_t));
  seq_mark = (uint8_t *)xmalloc(z.seqs);
  ht = hashtable(pl.baby_count, pl.hash_density, pl.step_form);
  grouped = pl.groups.empty() ? nullptr : (uint64_t *)xmalloc(pl.group_seq.size() * sizeof(uint64_t));
}

prime_state::~prime_state() {
  free(bd64);
  free(ck64);
  free(D64);
  free(C32);
  free(filter_p);
  free(symbol);
  free(inv_in);
  free(inv_out);
  free(seq_list);
  free(seq_mark);
  free(lanes);
  free(masks);
  free(rows);
  free(wide);
  free(grouped);
}

void prime_state::swap(prime_state &o) noexcept {
  std::swap(plan, o.plan);
  std::swap(gfn, o.gfn);
  std::swap(md, o.md);
  std::swap(mt, o.mt);
  ht.swap(o.ht);
  std::swap(bd64, o.bd64);
  std::swap(ck64, o.ck64);
  std::swap(D64, o.D64);
  std::swap(C32, o.C32);
  std::swap(bQ32, o.bQ32);
  std::swap(bQ64, o.bQ64);
  std::swap(k_scale, o.k_scale);
  std::swap(filter_p, o.filter_p);
  std::swap(symbol, o.symbol);
  std::swap(symbol_cursor, o.symbol_cursor);
  std::swap(inv_in, o.inv_in);
  std::swap(inv_out, o.inv_out);
  std::swap(seq_list, o.seq_list);
  std::swap(seq_mark, o.seq_mark);
  std::swap(lanes, o.lanes);
  std::swap(rows, o.rows);
  std::swap(rows_cap, o.rows_cap);
  std::swap(masks, o.masks);
  std::swap(wide, o.wide);
  std::swap(grouped, o.grouped);
  std::swap(prime_index, o.prime_index);
  found.swap(o.found);
}

size_t prime_state_bytes(const sieve_plan &pl) {
  state_sizes z = current_sizes(pl);
  return z.subseqs * (sizeof(uint32_t) + 2 * sizeof(uint64_t)) + 14 * sizeof(uint64_t) + sieve_plan::RUN_MAX * sizeof(uint32_t) +
         32 * (z.subseqs < LANE_TARGETS ? z.subseqs : LANE_TARGETS) * sizeof(uint64_t) +
         rows_capacity(z) * sizeof(uint64_t) + rows_capacity(z) / 8 + 8 + z.seqs * (3 * sizeof(uint64_t) + sizeof(uint32_t) + 1) +
         z.Q * sizeof(uint64_t) + pl.group_seq.size() * sizeof(uint64_t) +
         z.verdicts + z.symbols * sizeof(int32_t) + hashtable_bytes(pl.baby_count, pl.hash_density);
}
