// The sieve plan, made once per table of subsequences: the filter class of
// each subsequence and the global prime filter (-M or a residue map), the
// numbers of baby and giant steps, the form of the steps, the stages with
// their set-up and kernel variants, and the plan's copy of the sequence and
// subsequence tables. Everything is built in the plan itself or in locals of
// its making, from the table and the settings.
#include "engine/plan.h"

#include <bit>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "arith/arithmetic32.h"
#include "arith/arithmetic64.h"
#include "arith/factor64.h"
#include "base/util.h"
#include "engine/hashtable.h"
#include "sieve/sequences.h"
#include "sieve/subseq.h"
#include "engine/kernels.h"
#include "engine/montgomery.h"
#include "engine/setup.h"
#include "engine/small.h"
#include "engine/walk.h"
#include "engine/walk_plan.h"
#include "simd/simd_mont.h"

// Residues r (odd, below the modulus) with (x/p) = +1 for primes p = r; each
// table is one word followed by the all-ones sentinel word of a bitmap.
static const uint32_t m7[2] = {0xA02, 0xFFFFFFFF};
static const uint32_t m6[2] = {0x8A2, 0xFFFFFFFF};
static const uint32_t m5[2] = {0x28A, 0xFFFFFFFF};
static const uint32_t m3[2] = {0x2, 0xFFFFFFFF};
static const uint32_t m2[2] = {0xA, 0xFFFFFFFF};
static const uint32_t m1[2] = {0x2, 0xFFFFFFFF};
static const uint32_t p2[2] = {0x82, 0xFFFFFFFF};
static const uint32_t p3[2] = {0x802, 0xFFFFFFFF};
static const uint32_t p5[2] = {0x202, 0xFFFFFFFF};
static const uint32_t p6[2] = {0x880022, 0xFFFFFFFF};
static const uint32_t p7[2] = {0xA08020A, 0xFFFFFFFF};

prime_filter make_residue_map(int32_t x) {
  switch (x) {
    case -7: return prime_filter{14, m7};
    case -6: return prime_filter{24, m6};
    case -5: return prime_filter{20, m5};
    case -3: return prime_filter{6, m3};
    case -2: return prime_filter{8, m2};
    case -1: return prime_filter{4, m1};
    case 2: return prime_filter{8, p2};
    case 3: return prime_filter{12, p3};
    case 5: return prime_filter{10, p5};
    case 6: return prime_filter{24, p6};
    case 7: return prime_filter{28, p7};
    default: return prime_filter{};
  }
}

// M,r1,r2,...: a modulus and the residues of the primes to sieve.
mod_form_filter parse_mod_form(const char *text) {
  if (text == nullptr) return mod_form_filter();
  char *end;
  long modulus = strtol(text, &end, 0);
  if (modulus < 2 || modulus > 2147483646) return mod_form_filter();
  bitmap_t bits = make_bitmap((uint32_t)modulus);
  int ok = 0;
  if (*end == ',') {
    for (;;) {
      long r = strtol(end + 1, &end, 0);
      if (r >= modulus || r <= -modulus) break;
      if (r < 0) r += modulus;
      set_bit(bits, (uint32_t)r);
      if (*end == ',') continue;
      ok = (*end == '\0');
      break;
    }
  }
  std::shared_ptr<const uint32_t> held(bits, free);
  if (!ok) return mod_form_filter();
  return mod_form_filter{(uint32_t)modulus, std::move(held)};
}

void describe_global_filter(uint32_t modulus, const uint32_t *filter, int verbose) {
  if (verbose <= 1 || modulus == 0) return;
  printf("Filtering for primes of the form p=");
  if (!filter) {
    printf("1 (mod %u).\n", modulus + 2);
    return;
  }
  uint32_t i = first_bit(filter);
  printf("%u", i);
  for (i = next_bit(filter, i + 1); i < modulus; i = next_bit(filter, i + 1)) printf(",%u", i);
  printf(" (mod %u).\n", modulus);
}


uint32_t squares(uint64_t x) {
  uint32_t e = 0;
  for (;;) {
    uint64_t r = isqrt64(x);
    if (r * r != x) return e;
    e++;
    x = r;
    if (e == 5) return 5;
  }
}

// Trailing zero bits of x, at most 5 (5 for x = 0).
static uint32_t two_adic5(uint32_t x) {
  if (x == 0) return 5;
  uint32_t v = (uint32_t)__builtin_ctz(x);
  return v < 5 ? v : 5;
}

uint64_t small_limit(const sieve_table &t) {
  uint64_t L = t.base > 257 ? t.base : 257;
  if (t.k_max <= 65535 && t.abs_c_max <= 65535) {
    if (t.k_max > L) L = t.k_max;
    if (t.abs_c_max > L) L = t.abs_c_max;
  }
  return L;
}

namespace {

// The index of core in a list of cores, appended when new.
template <typename T>
uint32_t core_index(std::vector<T> &list, T core) {
  for (uint32_t i = 0; i < list.size(); i++)
    if (list[i] == core) return i;
  list.push_back(core);
  return (uint32_t)list.size() - 1;
}

// The making of one plan: the plan, the run's settings, the filter class of
// each subsequence and the cores of the residue conditions (32- and 64-bit
// ones), whose symbols the plan keeps.
struct plan_maker {
  const sieve_table &t;
  sieve_plan &plan;
  const plan_settings &settings;
  std::vector<uint32_t> filter;  // per subsequence of the table
  std::vector<uint32_t> cores32;
  std::vector<uint64_t> cores64;

  // The quadratic-residue condition of a subsequence: its entry in qr,
  // added when new. A 64-bit core is named ~i until finish_qr_filters.
  uint32_t qr_condition(int32_t kind, uint64_t kcore, uint64_t ccore) {
    int32_t kc = kcore <= UINT64_C(0xFFFFFFFF) ? (int32_t)core_index(cores32, (uint32_t)kcore) : ~(int32_t)core_index(cores64, kcore);
    int32_t cc = ccore <= UINT64_C(0xFFFFFFFF) ? (int32_t)core_index(cores32, (uint32_t)ccore) : ~(int32_t)core_index(cores64, ccore);
    for (uint32_t i = 0; i < plan.qr.size(); i++)
      if (plan.qr[i].kind == kind && plan.qr[i].k_core == kc && plan.qr[i].c_core == cc) return i;
    plan.qr.push_back(qr_entry{kind, kc, cc});
    return (uint32_t)plan.qr.size() - 1;
  }

  // The 64-bit cores after the 32-bit ones.
  void finish_qr_filters() {
    plan.qr_len = (uint32_t)plan.qr.size();
    const int32_t n32 = (int32_t)cores32.size();
    for (qr_entry &e : plan.qr) {
      if (e.k_core < 0) e.k_core = n32 - e.k_core - 1;
      if (e.c_core < 0) e.c_core = n32 - e.c_core - 1;
    }
    // Each thread's verdict and symbol arrays are sized from qr_len and the
    // core count by its prime_state.
  }

  // The filter class of subsequence e of a sequence k*b^n+c whose k and |c|
  // have the cores a and b, sb the number of square roots of the base
  // (squares): none when its exponents have both parities; a power
  // condition up to 5, none when none holds, when k*b^n and |c| are both
  // squares; else its quadratic-residue condition in qr.
  uint32_t subseq_filter(const subseq_entry &e, uint64_t k, int64_t c, uint64_t a, uint64_t b, uint32_t sb) {
    if (sb == 0 && (e.n_step & 1)) return FILTER_NONE;  // exponents of both parities
    int32_t kind;
    if (sb == 0 && (e.n_offset & 1)) {  // every exponent odd
      kind = 1 + (c > 0 ? 2 : 0);
    } else {  // every b^n a square
      kind = c > 0 ? 2 : 0;
      if (a == 1 && b == 1) {  // k*b^n and |c| both squares: a power condition
        uint32_t e2 = two_adic5(e.n_step), o2 = two_adic5(e.n_offset);
        uint32_t x = (e2 < o2 ? e2 : o2) + sb;
        if (c < 0) {
          x = 0;
        } else {
          uint32_t sc = squares((uint64_t)c);
          if (sc < x) x = sc;
        }
        uint32_t sk = squares(k);
        return x < sk ? x : sk;
      }
    }
    return FILTER_QR_FIRST + qr_condition(kind, a, b);
  }

  // The global filter once every subsequence has its class, lo and hi the
  // least and the greatest class, A0 and B0 the cores of k and |c| of a
  // sequence in the table: the weakest power condition when there are only
  // power conditions, a residue map of primes when every subsequence shares
  // one condition on small cores, else none. Returns the expected fraction
  // of subsequences searched per prime.
  double choose_global_filter(uint32_t lo, uint32_t hi, uint64_t A0, uint64_t B0, uint32_t sb) {
    const uint32_t s_count = (uint32_t)filter.size();
    double share = 0.0;
    if (hi <= FILTER_POWER_LAST) {  // power conditions only: the weakest one becomes global
      plan.filter = prime_filter{lo ? (UINT32_C(2) << lo) - 2 : 0, nullptr};
      for (uint32_t s = 0; s < s_count; s++) share += 1.0 / (double)(UINT64_C(1) << (filter[s] - lo));
      share /= s_count;
      for (uint32_t s = 0; s < s_count; s++)
        if (filter[s] == lo) filter[s] = FILTER_NONE;
      return share;
    }
    plan.filter = prime_filter{};
    if (A0 <= 7 && B0 <= 7 && lo == hi && (sb > 0 || t.base <= 7)) {  // one shared condition
      const qr_entry &e = plan.qr[lo - FILTER_QR_FIRST];
      int32_t sgn = (e.kind & 2) ? -1 : 1;
      int32_t a = (int32_t)((e.kind & 1) ? A0 * core64(t.base) : A0);
      if (B0 == 1)
        plan.filter = make_residue_map(sgn * a);
      else if (a == 1)
        plan.filter = make_residue_map(sgn * (int32_t)B0);
      if (plan.filter.modulus) {
        for (uint32_t s = 0; s < s_count; s++) filter[s] = FILTER_NONE;
        return 1.0;
      }
    }
    plan.filter = prime_filter{};
    for (uint32_t s = 0; s < s_count; s++) {
      uint32_t f = filter[s];
      share += f <= FILTER_POWER_LAST ? 1.0 / (double)(UINT64_C(1) << f) : 0.5;
    }
    return share / s_count;
  }

  // Gives each subsequence its filter class and chooses the global filter;
  // returns the expected fraction of subsequences searched per prime.
  double classify_subseqs() {
    const uint32_t s_count = (uint32_t)filter.size();
    std::vector<uint64_t> A(t.seq_count), B(t.seq_count);
    for (uint32_t i = 0; i < t.seq_count; i++) {
      A[i] = core64(t.SEQ[i].k);
      B[i] = core64(abs_c(t.SEQ[i].c));
    }
    uint32_t sb = squares(t.base);
    for (uint32_t s = 0; s < s_count; s++) {
      const subseq_entry &e = t.SUBSEQ[s];
      filter[s] = subseq_filter(e, t.SEQ[e.seq].k, t.SEQ[e.seq].c, A[e.seq], B[e.seq], sb);
    }
    finish_qr_filters();
    // The cores of a sequence that is in the table: the first entry of SEQ
    // may have lost all its subsequences at a re-split.
    uint64_t A0 = A[t.SUBSEQ[0].seq], B0 = B[t.SUBSEQ[0].seq];
    uint32_t lo = filter[0], hi = filter[0];
    for (uint32_t s = 1; s < s_count; s++) {
      if (filter[s] < lo) lo = filter[s];
      if (filter[s] > hi) hi = filter[s];
    }
    return choose_global_filter(lo, hi, A0, B0, sb);
  }

  // The filter classes of the subsequences and the global filter; returns
  // the expected fraction of subsequences searched per prime.
  double choose_filters(uint32_t Q, uint32_t s) {
    filter.assign(s, FILTER_NONE);
    if (!(Q == 1 || settings.no_filter || settings.mod_filter || s == 0)) return classify_subseqs();
    finish_qr_filters();
    if (settings.mod_filter) plan.imposed = settings.imposed;
    plan.filter = plan.imposed.view();
    return 1.0;
  }

  // The cores of the residue conditions, factored once for their symbols.
  void init_plan_symbols() {
    std::vector<uint64_t> cores(cores32.begin(), cores32.end());
    cores.insert(cores.end(), cores64.begin(), cores64.end());
    plan.core_count = cores.size();
    plan.plan_symbols.init(cores.data(), plan.qr_len ? plan.core_count : 0);
  }

  void copy_tables(uint32_t s);
};

}  // namespace

// ---------------------------------------------------------------------------
// The form of the steps

void set_step_form(sieve_plan &plan, simd_form form) {
  plan.step_form = form;
  bool vec = form != SIMD_SCALAR;
  uint64_t p32 = UINT32_MAX - 4, p64 = (UINT64_C(1) << 32) + 15;  // primes of each width
  plan.steps8_64 = vec ? simd_steps8(form, p64) : nullptr;
  plan.steps8n_32 = vec ? simd_steps8_narrow(form, p32) : nullptr;
  plan.muln_32 = vec ? simd_mulmodn(form, p32) : nullptr;
  plan.muln_64 = vec ? simd_mulmodn(form, p64) : nullptr;
  plan.vec_limit = simd_form_limit(form);
  plan.rows_32 = vec ? bitmap_giant_rows(form, p32) : nullptr;
  plan.rows_64 = vec ? bitmap_giant_rows(form, p64) : nullptr;
  plan.steps8_mont = simd_mont_steps8(form);
  plan.muln_mont = simd_mont_mulmodn(form);
  plan.batch_mont = simd_mont_batch(form);
  plan.rows_mont = bitmap_giant_rows_mont(form);
  plan.walk_32 = vec ? simd_walk_rows(form, p32) : nullptr;
  plan.walk_64 = vec ? simd_walk_rows(form, p64) : nullptr;
  plan.walk_mont = simd_walk_rows_mont(form);
}

simd_form choose_kernel_form() {
  simd_form form;
  const char *name = getenv("QX_SIMD_FORM");
  if (name != nullptr && *name != '\0') {
    if (!simd_form_parse(name, &form)) error("QX_SIMD_FORM=%s: the forms are scalar, avx2 and avx512ifma.", name);
    if (!simd_form_available(form)) error("QX_SIMD_FORM=%s: this processor or build lacks the %s form.", name, name);
  } else {
    form = simd_best_form();
  }
  debug("Using the %s form of baby and giant steps.", simd_form_name(form));
  return form;
}

// ---------------------------------------------------------------------------
// The plan

// The numbers of baby and giant steps for R exponents of s subsequences, a
// fraction t of them searched per prime.
static void choose_sizes(sieve_plan &plan, double baby_step_factor, uint32_t R, uint32_t s, double t) {
  double Md = sqrt((double)R / ((double)(s ? s : 1) * baby_step_factor * t));
  if (!(Md >= 1.0)) Md = 1.0;
  if (Md > (double)R) Md = (double)R;  // more giant steps than exponents buy nothing (and could pass 2^32)
  uint32_t giant = (uint32_t)Md;
  double md = ceil((double)R / giant);
  if (md > (double)R) md = (double)R;
  uint32_t baby = (uint32_t)md;
  if (baby > BABY_STEPS_MAX) {
    debug("NOTE: Quorlex was compiled with SHORT_HASHTABLE=1. It may be");
    debug("NOTE: worthwhile compiling with SHORT_HASHTABLE=0 for this job.");
    giant = (uint32_t)ceil(R * (1.0 / BABY_STEPS_MAX));
    baby = (uint32_t)ceil((double)R / giant);
  }
  plan.baby_count = baby;
  plan.giant_count = giant;
  plan.sieve_range = (uint64_t)baby * giant;
}

// The stages in the order they run: each one's name, last prime, search
// and walk, and the search's set-up, with filters or without, for small k
// and c or any, and with the targets by groups of d below 2^51 (the
// Montgomery stage's stay one product a target, montgomery.cpp says why).
static void choose_stages(const sieve_table &t, sieve_plan &plan, bool flt) {
  const uint64_t L = plan.small_limit;
  const bool small32 = t.k_max <= L && t.abs_c_max <= L;
  const bool small64 = !(t.k_max > UINT64_C(4294967294) || t.abs_c_max > UINT64_C(2147483646));
  const bool by_d = !plan.groups.empty();
  // [with filters][small k and c][by d]
  const setup_fun setup32[2][2][2] = {
      {{setup32_noflt_bigkc, setup32_noflt_bigkc_by_d}, {setup32_noflt_smallkc, setup32_noflt_smallkc_by_d}},
      {{setup32_flt_bigkc, setup32_flt_bigkc_by_d}, {setup32_flt_smallkc, setup32_flt_smallkc_by_d}}};
  const setup_fun setup64[2][2][2] = {
      {{setup64_noflt_bigkc, setup64_noflt_bigkc_by_d}, {setup64_noflt_smallkc, setup64_noflt_smallkc_by_d}},
      {{setup64_flt_bigkc, setup64_flt_bigkc_by_d}, {setup64_flt_smallkc, setup64_flt_smallkc_by_d}}};
  const setup_fun setup_mont[2][2] = {{setup_mont_noflt_bigkc, setup_mont_noflt_smallkc},
                                      {setup_mont_flt_bigkc, setup_mont_flt_smallkc}};
  plan.stage[STAGE_SMALL] = plan_stage{"small", L, bsgs_small, bsgs_small, nullptr, nullptr};
  plan.stage[STAGE_32] = plan_stage{"32 bit", LARGEST_PRIME_32, nullptr, flt ? bsgs32_flt : bsgs32_noflt,
                                    setup32[flt][small32][by_d], walk_kernel32};
  plan.stage[STAGE_64] = plan_stage{"64 bit", MONT_FROM - 1, nullptr, flt ? bsgs64_flt : bsgs64_noflt,
                                    setup64[flt][small64][by_d], walk_kernel64};
  plan.stage[STAGE_MONT] = plan_stage{"64 bit Montgomery", UINT64_MAX, nullptr, flt ? bsgs_mont_flt : bsgs_mont_noflt,
                                      setup_mont[flt][small64], walk_kernel_mont};
  for (plan_stage &st : plan.stage) st.kernel = st.search;  // until the walk plan says otherwise
}

// Products of the powers b^(-d) for the plan's d alone: the squarings up to
// Q, one product per further set bit of each d and of Q.
static void choose_plan_ds(sieve_plan &plan) {
  uint32_t Q = plan.Q;
  plan.plan_ds.clear();
  std::vector<uint8_t> seen(Q, 0);
  for (uint32_t i = 0; i < plan.psub_count; i++) seen[plan.PSUB[i].d] = 1;
  uint64_t products = (uint64_t)std::bit_width(Q) + (uint64_t)std::popcount(Q);
  for (uint32_t d = 1; d < Q; d++)
    if (seen[d]) {
      plan.plan_ds.push_back(d);
      products += (uint64_t)std::popcount(d);
    }
  if (2 * products >= Q) plan.plan_ds.clear();  // the four chains of the whole table are cheaper
}

// The subsequences grouped by d for the vector products of the targets
// (sieve_plan::groups), for at least GROUP_MIN subsequences a group on
// average. The grouped products take every subsequence, active or not, and
// a group's padding: with 1,000 sequences (about 420 a group) they measured
// up to 6% faster a prime than one product per active target, with 100
// (about 40 a group, or 100 with Q = 2) no faster.
static const uint32_t GROUP_MIN = 128;
static void choose_target_groups(sieve_plan &plan) {
  plan.groups.clear();
  plan.group_seq.clear();
  plan.group_pos.clear();
  const uint32_t Q = plan.Q, s = plan.psub_count;
  std::vector<uint32_t> count(Q, 0);
  for (uint32_t i = 0; i < s; i++) count[plan.PSUB[i].d]++;
  uint32_t used = 0, at = 0;
  for (uint32_t d = 0; d < Q; d++) used += count[d] != 0;
  if (s < GROUP_MIN * used) return;
  std::vector<uint32_t> next(Q, 0);
  for (uint32_t d = 0; d < Q; d++)
    if (count[d]) {
      uint32_t len = (count[d] + 7) / 8 * 8;
      plan.groups.push_back(sieve_plan::target_group{at, len, d});
      next[d] = at;
      at += len;
    }
  plan.group_seq.assign(at, 0);
  plan.group_pos.assign(s, 0);
  for (uint32_t i = 0; i < s; i++) {
    uint32_t j = next[plan.PSUB[i].d]++;
    plan.group_seq[j] = plan.PSUB[i].seq;
    plan.group_pos[i] = j;
  }
}

// The runs of one filter class (sieve_plan::runs) from this many
// subsequences on: with a few, one subsequence at a time measured cheaper.
static const uint32_t RUNS_MIN = 256;

// The plan's copy of the tables, with the filter classes.
void plan_maker::copy_tables(uint32_t s) {
  plan.pseq_count = t.seq_count;
  plan.psub_count = s;
  // room for one entry at least, as the kernels' arrays have
  plan.PSEQ.resize(t.seq_count ? t.seq_count : 1);
  plan.PSUB.resize(s ? s : 1);
  for (uint32_t i = 0; i < t.seq_count; i++) plan.PSEQ[i] = plan_seq{t.SEQ[i].k, t.SEQ[i].c};
  for (uint32_t i = 0; i < s; i++) plan.PSUB[i] = plan_subseq{t.SUBSEQ[i].seq, t.SUBSEQ[i].d, filter[i], t.SUBSEQ[i].id};
  plan.plan_by_seq = true;
  for (uint32_t i = 1; i < s; i++) plan.plan_by_seq &= plan.PSUB[i].seq >= plan.PSUB[i - 1].seq;
  plan.runs.clear();
  plan.run_index.clear();
  if (!plan.plan_by_seq || s < RUNS_MIN) return;
  for (uint32_t i = 0; i < s; i++) {
    const plan_subseq &e = plan.PSUB[i];
    sieve_plan::filter_run *r = plan.runs.empty() ? nullptr : &plan.runs.back();
    if (r && r->seq == e.seq && r->filter == e.filter && r->len < sieve_plan::RUN_MAX)
      r->len++;
    else
      plan.runs.push_back(sieve_plan::filter_run{i, 1, e.seq, e.filter});
  }
  if (3 * plan.runs.size() > 2 * (size_t)s) {  // runs of about one: the copies cost more than they save
    plan.runs.clear();
    return;
  }
  plan.run_index.resize((size_t)s + sieve_plan::RUN_MAX);
  for (uint32_t i = 0; i < plan.run_index.size(); i++) plan.run_index[i] = i;
}

sieve_plan make_plan(const sieve_table &t, const plan_settings &settings) {
  sieve_plan plan;
  plan_maker maker{t, plan, settings, {}, {}, {}};
  set_step_form(plan, settings.form);
  uint32_t Q = t.subseq_Q, s = t.subseq_count;
  uint32_t R = t.n_max / Q + 1 - t.n_min / Q;
  plan.base = t.base;
  plan.Q = Q;
  plan.n_max = t.n_max;
  plan.hash_density = settings.hash_density;
  plan.small_limit = small_limit(t);
  plan.unsplit_on = settings.unsplit.on;
  plan.unsplit_m = settings.unsplit.m;
  plan.unsplit_low = settings.unsplit.low;
  double searched = maker.choose_filters(Q, s);
  choose_sizes(plan, settings.baby_step_factor, R, s, searched);
  plan.sieve_low = t.n_min / Q;

  describe_global_filter(plan.filter.modulus, plan.filter.residues, settings.verbose);
  debug("Sieve range is %u to %u, using %u baby steps, %u giant steps.", plan.sieve_low * Q,
        (uint32_t)(plan.sieve_low + (uint32_t)plan.sieve_range) * Q - 1, plan.baby_count, plan.giant_count);

  bool flt = false;
  for (uint32_t f : maker.filter)
    if (f != FILTER_NONE) flt = true;
  maker.copy_tables(s);
  maker.init_plan_symbols();
  choose_plan_ds(plan);
  choose_target_groups(plan);
  choose_stages(t, plan, flt);
  describe_hashtable(plan.baby_count, plan.hash_density);
  choose_kernels(plan, searched, settings.kernel);
  return plan;
}

void set_plan_sizes(sieve_plan &plan, uint32_t baby, uint32_t giant) {
  plan.baby_count = baby;
  plan.giant_count = giant;
  plan.sieve_range = (uint64_t)baby * giant;
  describe_hashtable(baby, plan.hash_density);
}
