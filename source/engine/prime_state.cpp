// A thread's prime_state sized for the current plan: its work arrays, its
// verdicts and symbols, its hashtable; and the bytes it takes.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "engine/prime_state.h"

#include "base/util.h"
#include "engine/hashtable.h"
#include "engine/sieve_plan.h"

// The sizes of the per-thread arrays for the current plan.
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

void init_prime_state(prime_state &ps, const sieve_plan &pl) {
  fini_prime_state(ps);
  ps.plan = &pl;
  state_sizes z = current_sizes(pl);
  auto refuse = [&pl](size_t) { memory_error(prime_state_bytes(pl), nullptr, "The work space of a sieving thread"); };
  memory_scope scope(refuse);
  ps.C32 = (uint32_t *)xmalloc((z.subseqs + sieve_plan::RUN_MAX) * sizeof(uint32_t));  // room for a run's copy
  // D64 has room for whole groups of 8 targets (the vector giant steps)
  ps.D64 = (uint64_t *)xmalloc((z.subseqs + 7) / 8 * 8 * sizeof(uint64_t));
  memset(ps.D64, 0, (z.subseqs + 7) / 8 * 8 * sizeof(uint64_t));
  ps.lanes = (uint64_t *)xmalloc(32 * (z.subseqs < LANE_TARGETS ? z.subseqs : LANE_TARGETS) * sizeof(uint64_t));
  ps.rows_cap = rows_capacity(z);
  ps.rows = (uint64_t *)xmalloc(ps.rows_cap * sizeof(uint64_t));
  ps.masks = (uint8_t *)xmalloc(ps.rows_cap / 8 + 8);
  ps.wide = (uint64_t *)xmalloc((z.subseqs + 7) / 8 * 8 * sizeof(uint64_t));
  ps.ck64 = (uint64_t *)xmalloc(z.seqs * sizeof(uint64_t));
  // a grouped value of a sequence with no active subsequence is multiplied
  // but never read: any value of ck64 does
  memset(ps.ck64, 0, z.seqs * sizeof(uint64_t));
  ps.bd64 = (uint64_t *)xmalloc(z.Q * sizeof(uint64_t));
  ps.filter_p = (uint8_t *)xmalloc(z.verdicts);
  memset(ps.filter_p, 0, z.verdicts);
  ps.filter_p[FILTER_NONE] = 1;
  if (z.symbols > 0) ps.symbol = (int32_t *)xmalloc(z.symbols * sizeof(int32_t));
  ps.symbol_cursor = core_symbols_cursor();
  ps.inv_in = (uint64_t *)xmalloc(z.seqs * sizeof(uint64_t));
  ps.inv_out = (uint64_t *)xmalloc(z.seqs * sizeof(uint64_t));
  ps.seq_list = (uint32_t *)xmalloc(z.seqs * sizeof(uint32_t));
  ps.seq_mark = (uint8_t *)xmalloc(z.seqs);
  init_hashtable(ps.ht, pl.baby_count, pl.step_form);
  ps.grouped = pl.groups.empty() ? nullptr : (uint64_t *)xmalloc(pl.group_seq.size() * sizeof(uint64_t));
}

void fini_prime_state(prime_state &ps) {
  fini_hashtable(ps.ht);
  free(ps.bd64);
  free(ps.ck64);
  free(ps.D64);
  free(ps.C32);
  free(ps.filter_p);
  free(ps.symbol);
  free(ps.inv_in);
  free(ps.inv_out);
  free(ps.seq_list);
  free(ps.seq_mark);
  free(ps.lanes);
  free(ps.masks);
  free(ps.rows);
  ps.rows = nullptr;
  ps.rows_cap = 0;
  free(ps.wide);
  ps.wide = nullptr;
  free(ps.grouped);
  ps.grouped = nullptr;
  ps.lanes = nullptr;
  ps.masks = nullptr;
  ps.inv_in = ps.inv_out = nullptr;
  ps.seq_list = nullptr;
  ps.seq_mark = nullptr;
  ps.bd64 = ps.ck64 = ps.D64 = nullptr;
  ps.C32 = nullptr;
  ps.filter_p = nullptr;
  ps.symbol = nullptr;
}

size_t prime_state_bytes(const sieve_plan &pl) {
  state_sizes z = current_sizes(pl);
  return z.subseqs * (sizeof(uint32_t) + 2 * sizeof(uint64_t)) + 14 * sizeof(uint64_t) + sieve_plan::RUN_MAX * sizeof(uint32_t) +
         32 * (z.subseqs < LANE_TARGETS ? z.subseqs : LANE_TARGETS) * sizeof(uint64_t) +
         rows_capacity(z) * sizeof(uint64_t) + rows_capacity(z) / 8 + 8 + z.seqs * (3 * sizeof(uint64_t) + sizeof(uint32_t) + 1) +
         z.Q * sizeof(uint64_t) + pl.group_seq.size() * sizeof(uint64_t) +
         z.verdicts + z.symbols * sizeof(int32_t) + hashtable_bytes(pl.baby_count);
}
