// The walk's tables and the choice of kernel per stage (walk_plan.h).
#include "engine/walk_plan.h"

#include <algorithm>
#include <cinttypes>
#include <cstdlib>
#include <cstring>
#include <numeric>

#include "base/global.h"
#include "base/util.h"
#include "engine/walk.h"

namespace {

kernel_choice imposed = KERNEL_AUTO;

kernel_choice choice_of_environment() {
  const char *name = getenv("QX_KERNEL");
  if (name == nullptr || *name == '\0' || strcmp(name, "auto") == 0) return KERNEL_AUTO;
  if (strcmp(name, "walk") == 0) return KERNEL_WALK;
  if (strcmp(name, "search") == 0) return KERNEL_SEARCH;
  error("QX_KERNEL=%s: the kernels are walk, search and auto.", name);
}

// The sequences that still have a subsequence, grouped by c and sorted by
// k; each one's subsequences by d.
void make_tables(sieve_plan &pl) {
  walk_tables &w = pl.walk;
  w = walk_tables();
  std::vector<uint32_t> subs(pl.psub_count);
  std::iota(subs.begin(), subs.end(), 0u);
  std::sort(subs.begin(), subs.end(), [&](uint32_t a, uint32_t b) {
    const plan_subseq &x = pl.PSUB[a], &y = pl.PSUB[b];
    return x.seq != y.seq ? x.seq < y.seq : x.d < y.d;
  });
  w.sub_first.assign((size_t)pl.pseq_count + 1, 0);
  for (uint32_t s : subs) {
    w.sub_first[pl.PSUB[s].seq + 1]++;
    w.sub_d.push_back(pl.PSUB[s].d);
    w.sub_s.push_back(s);
    w.filters |= pl.PSUB[s].filter != FILTER_NONE;
  }
  for (uint32_t q = 0; q < pl.pseq_count; q++) w.sub_first[q + 1] += w.sub_first[q];
  std::vector<uint32_t> seqs;
  for (uint32_t q = 0; q < pl.pseq_count; q++)
    if (w.sub_first[q + 1] > w.sub_first[q]) seqs.push_back(q);
  std::sort(seqs.begin(), seqs.end(), [&](uint32_t a, uint32_t b) {
    const plan_seq &x = pl.PSEQ[a], &y = pl.PSEQ[b];
    return x.c != y.c ? x.c < y.c : x.k < y.k;
  });
  for (uint32_t q : seqs) {
    const plan_seq &e = pl.PSEQ[q];
    if (w.groups.empty() || w.groups.back().c != e.c) w.groups.push_back(walk_group{e.c, (uint32_t)w.k.size(), 0});
    w.groups.back().count++;
    w.k.push_back(e.k);
    w.seq.push_back(q);
    w.k_max = std::max(w.k_max, e.k);
  }
  w.n_first = pl.Q * pl.sieve_low;
  w.n_last = n_max;
}

// The model's figures, in ns, measured on one core (bench/README.md): the
// search's fixed cost a prime, a baby step, a giant step of one target and
// the set-up of one target, per stage; the walk's fixed cost a prime, a
// group's and a lane-step's, with the vector form's products and with
// Montgomery products.
struct search_figures {
  double prime, baby, giant, target;
};
const search_figures SEARCH[WALK_STAGES] = {
    {150, 1.6, 0.9, 6.0},   // 32-bit primes
    {250, 2.4, 1.3, 12.0},  // 64-bit primes below 2^51
    {300, 3.0, 2.6, 25.0},  // Montgomery stage
};
const double WALK_PRIME = 400, WALK_GROUP = 150, WALK_STEP_VECTOR = 0.55, WALK_STEP_SCALAR = 1.6;

const uint64_t STAGE_LOW[WALK_STAGES] = {0, UINT64_C(1) << 32, UINT64_C(1) << 51};
const char *const STAGE_NAME[WALK_STAGES] = {"32-bit", "64-bit", "Montgomery"};

bool vector_steps(const sieve_plan &pl, uint64_t p) {
  return p <= UINT32_MAX ? pl.muln_32 != nullptr : p < pl.vec_limit && pl.muln_64 != nullptr;
}

// The first prime of the stage at which the walk runs: where the model
// finds it cheaper than the search (or, forced, where it can take the
// primes at all); UINT64_MAX for none.
uint64_t walk_start(const sieve_plan &pl, walk_stage stage, double searched, kernel_choice choice) {
  const walk_tables &w = pl.walk;
  if (choice == KERNEL_SEARCH || w.groups.empty()) return UINT64_MAX;
  const uint64_t low = std::max<uint64_t>(STAGE_LOW[stage], 3);
  const uint64_t high = stage == STAGE_MONT ? UINT64_MAX : STAGE_LOW[stage + 1] - 1;
  const double search = search_cost(pl, stage, searched);
  // The least p of each span j, (k_max*b^(j-1)) << WALK_SLACK: the walk's
  // cost falls as the span grows, the search's stays.
  unsigned __int128 least = (unsigned __int128)w.k_max << WALK_SLACK;
  for (; least <= high; least *= pl.base) {
    uint64_t p = std::max<uint64_t>({(uint64_t)least, low, (uint64_t)pl.base + 1});
    if (p > high) break;
    if (choice == KERNEL_WALK || walk_cost(pl, p) < search) return p;
  }
  return UINT64_MAX;
}

}  // namespace

double search_cost(const sieve_plan &pl, walk_stage stage, double searched) {
  const search_figures &f = SEARCH[stage];
  double targets = pl.psub_count * searched;
  return f.prime + f.baby * pl.baby_count + f.giant * targets * (pl.giant_count - 1) + f.target * targets;
}

double walk_cost(const sieve_plan &pl, uint64_t p) {
  const walk_tables &w = pl.walk;
  uint32_t span = walk_span(p, w.k_max, pl.base);
  if (span == 0) return 1e300;
  uint64_t blocks = walk_blocks(w, span), lanes = walk_lanes(blocks);
  double steps = (double)((blocks + lanes - 1) / lanes * lanes);
  double step = vector_steps(pl, p) ? WALK_STEP_VECTOR : WALK_STEP_SCALAR;
  return WALK_PRIME + (double)w.groups.size() * (WALK_GROUP + steps * step);
}

void set_kernel_choice(kernel_choice choice) { imposed = choice; }

void choose_kernels(sieve_plan &pl, double searched) {
  make_tables(pl);
  walk_tables &w = pl.walk;
  kernel_choice choice = imposed != KERNEL_AUTO ? imposed : choice_of_environment();
  kernel_fun *stage_kernel[WALK_STAGES] = {&pl.bsgs32, &pl.bsgs64, &pl.bsgs_mont};
  const kernel_fun walk_kernel[WALK_STAGES] = {walk_kernel32, walk_kernel64, walk_kernel_mont};
  for (uint32_t s = 0; s < WALK_STAGES; s++) {
    walk_stage stage = (walk_stage)s;
    w.search[s] = *stage_kernel[s];
    w.walk_from[s] = walk_start(pl, stage, searched, choice);
    if (w.walk_from[s] == UINT64_MAX) continue;
    *stage_kernel[s] = walk_kernel[s];
    debug("The %s stage walks the exponents from p=%" PRIu64 " on: about %.0f ns a prime, against %.0f for the search.",
          STAGE_NAME[s], w.walk_from[s], walk_cost(pl, std::max(w.walk_from[s], STAGE_LOW[s])),
          search_cost(pl, stage, searched));
  }
}
