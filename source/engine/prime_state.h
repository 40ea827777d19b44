// Everything one sieving thread needs for the prime it is working on: the
// 64-bit arithmetic mode, the baby-step hashtable, the per-prime work arrays,
// the residue-filter verdicts and the solutions found. One record per
// thread, passed explicitly to the set-up, filter and kernel functions, so
// that nothing on the per-prime path writes shared state. It owns its
// buffers (made for a plan, released with it) and points to the plan it was
// made for, a sieve_plan (sieve_plan.h) or a gfn_plan (gfn_kernel.h), which
// must outlive it.
#pragma once
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "arith/arithmetic64.h"
#include "arith/core_symbols.h"
#include "arith/montgomery64.h"
#include "engine/hashtable.h"

// One solution: the prime with index `prime` in the block being sieved
// divides the terms m, m + step, ..., m + (count - 1)*step of the
// subsequence with index `s` in the sieve plan; count is 1 for a single
// term. A run of more than one (step a period of b^Q mod p) keeps the
// solutions of a small prime, which divides a term in every period, as
// small as the subsequences instead of the terms.
struct solution {
  uint32_t prime;
  uint32_t s;
  uint32_t m;
  uint32_t step = 0;
  uint32_t count = 1;
};

// Calls fn(m) for each term of f, in increasing order.
template <typename F>
inline void for_solution_terms(const solution &f, F fn) {
  uint32_t m = f.m;
  for (uint32_t t = 0; t < f.count; t++, m += f.step) fn(m);
}

struct sieve_plan;
struct gfn_plan;

struct prime_state {
  const sieve_plan *plan = nullptr;  // the plan it is sized for (plan.h)
  const gfn_plan *gfn = nullptr;     // or the GFN kernel's (gfn_kernel.h)
  mod64_t md;           // 64-bit arithmetic mode (arithmetic64.h)
  mont64 mt{};          // Montgomery context of the prime above 2^51 (montgomery64.h)
  hashtable ht;         // baby-step hashtable (hashtable.h)

  // work arrays (setup.cpp); the 32-bit kernels use them as arrays of u32
  uint64_t *bd64 = nullptr;  // b^(-d) mod p, d < Q
  uint64_t *ck64 = nullptr;  // -c/k mod p per sequence
  uint64_t *D64 = nullptr;   // targets per (active) subsequence
  uint32_t *C32 = nullptr;   // active subsequence indices / first solutions
  uint32_t bQ32 = 0;         // b^(-Q) mod p
  uint64_t bQ64 = 0;
  uint64_t k_scale = 0;      // the Montgomery stage's factor of its baby steps (montgomery.cpp)

  // residue-filter verdicts for the current prime
  uint8_t *filter_p = nullptr;
  int32_t *symbol = nullptr;
  core_symbols_cursor symbol_cursor;  // the last prime's residues for the core symbols

  // per-prime set-up scratch: residues of k and their inverses (batch
  // inversion), the sequences with an active subsequence, a mark per sequence
  uint64_t *inv_in = nullptr;
  uint64_t *inv_out = nullptr;
  uint32_t *seq_list = nullptr;
  uint8_t *seq_mark = nullptr;

  // vector giant steps in lanes: 8, 16 or 32 successive giant steps of each target
  uint64_t *lanes = nullptr;
  uint64_t *rows = nullptr;  // rows of vector giant steps (bitmap_probe.h), rows_cap values
  size_t rows_cap = 0;
  uint8_t *masks = nullptr;  // their bitmap probes: one per group of 8 values (rows_cap / 8, and 8 bytes of room)
  uint64_t *wide = nullptr;  // the 32-bit targets widened to u64 lanes for the vector giant steps
  uint64_t *grouped = nullptr;  // the set-up's targets grouped by d (sieve_plan::groups)

  // solutions of the block, in the order the kernels found them
  uint32_t prime_index = 0;  // index in its block of the prime being sieved
  std::vector<solution> found;

  // Nothing: a state for a kernel that reads no plan (a test's).
  prime_state() = default;
  // The work space of a sieving thread for the plan.
  explicit prime_state(const sieve_plan &plan);
  // The GFN kernel's: its plan and the solutions, no work arrays.
  explicit prime_state(const gfn_plan &plan) : gfn(&plan) {}
  prime_state(prime_state &&other) noexcept { swap(other); }
  prime_state &operator=(prime_state &&other) noexcept {
    prime_state gone(std::move(other));
    swap(gone);
    return *this;
  }
  prime_state(const prime_state &) = delete;
  prime_state &operator=(const prime_state &) = delete;
  ~prime_state();
  void swap(prime_state &other) noexcept;
};

// The bytes of one prime_state for the plan.
size_t prime_state_bytes(const sieve_plan &plan);
