// The walk's tables and the choice of kernel per stage (walk_plan.h).
#include "engine/walk_plan.h"

#include <algorithm>
#include <cinttypes>
#include <cstdlib>
#include <cstring>
#include <numeric>

#include "base/util.h"
#include "engine/walk.h"
#include "simd/simd_mont.h"

namespace {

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
  // the sorted subsequences, sub_d and sub_s; sub_first, the sorted
  // sequences, groups, k and seq
  uint64_t bytes = (uint64_t)pl.psub_count * 3 * sizeof(uint32_t) +
                   ((uint64_t)pl.pseq_count + 1) * (3 * sizeof(uint32_t) + sizeof(walk_group) + sizeof(uint64_t));
  auto refuse = [bytes, &pl](size_t) {
    memory_error(bytes, nullptr, "The walk tables of %u subsequences", pl.psub_count);
  };
  memory_scope scope(refuse);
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
  w.n_last = pl.n_max;
}

// The model's figures, in ns a prime, fitted to forced runs of each kernel
// on one core (AVX-512 IFMA form; bench/README.md): the search's fixed
// cost, a baby step, a giant step of one target and the set-up of one
// target, per stage; the walk's fixed cost, a group's and a lane-step's.
// The other forms scale them: their steps are slower, the walk's 64-bit
// AVX2 products most (a double estimate and four 32-bit products each).
struct search_figures {
  double prime, baby, giant, target;
};
// A stage as the model sees it: its name in the -v line, its primes, the
// figures of its search and whether the form of the steps scales them.
// The small primes' stage never walks.
struct stage_model {
  char name[12];
  uint64_t low, high;
  search_figures search;
  bool by_form;
};
const stage_model MODEL[STAGE_COUNT] = {
    {"small", 0, 0, {0, 0, 0, 0}, false},
    {"32-bit", 0, (UINT64_C(1) << 32) - 1, {150, 2.3, 0.9, 5.0}, true},
    {"64-bit", UINT64_C(1) << 32, MONT_FROM - 1, {200, 2.47, 1.0, 6.3}, true},
    {"Montgomery", MONT_FROM, UINT64_MAX, {300, 5.45, 2.0, 16.9}, false},  // scalar in every form
};
const double SEARCH_FORM[SIMD_FORMS] = {2.3, 1.5, 1.0};  // scalar, avx2, avx512ifma
// The walk's fixed costs a prime and a group, per form (scalar, avx2,
// avx512ifma). The IFMA form's figures were fitted again to forced runs of 1
// and 10 sequences at 1e12 and 1e15 (bench/kernel_choice.sh): there a walk
// took 0.46 of what 700 + 100 + 0.22 a lane-step foretold, the search 0.76
// of its figures, so that 10 sequences at 1e12 searched at 1.7 times the
// walk's time. The AVX2 and scalar forms' still fit.
const double WALK_PRIME[SIMD_FORMS] = {700, 700, 420};
const double WALK_GROUP[SIMD_FORMS] = {100, 100, 60};
const double WALK_STEP_IFMA = 0.13, WALK_STEP_AVX2_32 = 0.45, WALK_STEP_AVX2_64 = 0.9, WALK_STEP_SCALAR = 2.0;
// Above the forms' limits: the Montgomery stage's lanes (Shoup's products
// below 2^63 in AVX-512), scaled from the scalar step by forced walks. In
// AVX-512 below IFMA52_REACH they are the IFMA form's 52-bit products, whose
// rows cost what they cost below 2^51 (qx_microbench forms: 0.30 against
// 0.49 ns a lane-step near 2^62).
const double WALK_STEP_IFMA_MONT = 0.6, WALK_STEP_AVX2_MONT = 1.4;  // 1.2 walked 10 sequences at 2^62 in 1.13 of the search's time
// The walk is taken where the model finds it at least this much cheaper.
const double WALK_MARGIN = 0.9;

// A lane-step of the walk of p: the vector form's rows below its limit,
// Montgomery products beyond.
double step_ns(const sieve_plan &pl, uint64_t p) {
  bool narrow = p <= UINT32_MAX;
  if (walk_rows_of(pl, p) == nullptr) return WALK_STEP_SCALAR;
  if (p >= pl.vec_limit && !(pl.step_form == SIMD_IFMA && p < IFMA52_REACH))
    return pl.step_form == SIMD_IFMA ? WALK_STEP_IFMA_MONT : WALK_STEP_AVX2_MONT;
  if (pl.step_form == SIMD_IFMA) return WALK_STEP_IFMA;
  return narrow ? WALK_STEP_AVX2_32 : WALK_STEP_AVX2_64;
}

// The first prime of the stage at which the walk runs: where the model
// finds it cheaper than the search (or, forced, where it can take the
// primes at all); UINT64_MAX for none.
uint64_t walk_start(const sieve_plan &pl, stage_id stage, double searched, kernel_choice choice) {
  const walk_tables &w = pl.walk;
  if (choice == KERNEL_SEARCH || w.groups.empty()) return UINT64_MAX;
  const uint64_t low = std::max<uint64_t>(MODEL[stage].low, 3);
  const uint64_t high = MODEL[stage].high;
  const double search = search_cost(pl, stage, searched);
  // The least p of each span j, (k_max*b^(j-1)) << WALK_SLACK: the walk's
  // cost falls as the span grows, the search's stays.
  unsigned __int128 least = (unsigned __int128)w.k_max << WALK_SLACK;
  for (; least <= high; least *= pl.base) {
    uint64_t p = std::max<uint64_t>({(uint64_t)least, low, (uint64_t)pl.base + 1});
    if (p > high) break;
    if (choice == KERNEL_WALK) return p;
    // The walk runs on from p: where its steps cost more further on (past
    // IFMA52_REACH), it must stay cheaper there too.
    const uint64_t dearer = std::max(p, IFMA52_REACH);
    if (walk_cost(pl, p) < WALK_MARGIN * search && (dearer > high || walk_cost(pl, dearer) < search)) return p;
  }
  return UINT64_MAX;
}

}  // namespace

double search_cost(const sieve_plan &pl, stage_id stage, double searched) {
  const search_figures &f = MODEL[stage].search;
  double targets = pl.psub_count * searched;
  double form = MODEL[stage].by_form ? SEARCH_FORM[pl.step_form] : 1.0;
  return form * (f.prime + f.baby * pl.baby_count + f.giant * targets * (pl.giant_count - 1) + f.target * targets);
}

double walk_cost(const sieve_plan &pl, uint64_t p) {
  const walk_tables &w = pl.walk;
  uint32_t span = walk_span(p, w.k_max, pl.base);
  if (span == 0) return 1e300;
  uint64_t blocks = walk_blocks(w, span), lanes = walk_lanes(blocks);
  double steps = (double)((blocks + lanes - 1) / lanes * lanes);
  return WALK_PRIME[pl.step_form] + (double)w.groups.size() * (WALK_GROUP[pl.step_form] + steps * step_ns(pl, p));
}

void choose_kernels(sieve_plan &pl, double searched, kernel_choice choice) {
  make_tables(pl);
  if (choice == KERNEL_AUTO) choice = choice_of_environment();
  bool any = false;
  for (uint32_t s = 0; s < STAGE_COUNT; s++) {
    plan_stage &st = pl.stage[s];
    if (st.walk == nullptr) continue;
    const stage_id stage = (stage_id)s;
    st.walk_from = walk_start(pl, stage, searched, choice);
    if (st.walk_from == UINT64_MAX) continue;
    st.kernel = st.walk;
    any = true;
    debug("The %s stage walks the exponents from p=%" PRIu64 " on: about %.0f ns a prime, against %.0f for the search"
          " (%u baby steps, %u giant steps of %.0f targets).",
          MODEL[s].name, st.walk_from, walk_cost(pl, std::max(st.walk_from, MODEL[s].low)),
          search_cost(pl, stage, searched), pl.baby_count, pl.giant_count, pl.psub_count * searched);
  }
  if (!any) debug("Every stage searches: the walk over the exponents would cost more.");
}
