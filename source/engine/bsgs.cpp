// The sieve engine around the baby-step giant-step search:
//  - set-up (once per table of subsequences): residue-filter classes, the
//    global prime filter, the numbers of baby and giant steps, the choice of
//    kernel variants and the per-prime work arrays;
//  - per-prime set-up: the targets -c/(k*b^d) mod p of the subsequences and
//    the verdicts of the power and quadratic-residue conditions;
//  - the kernels, which solve (b^Q)^j = target for every subsequence at once;
//  - the sieve plan: a copy of what the kernels read of the sequence and
//    subsequence tables, made at set-up, so that the driver may remove
//    emptied entries from those tables while threads sieve.
// Per-prime state lives in the caller's prime_state (one per thread); the
// per-prime path writes nothing else and allocates only when the solution
// buffer of its block grows.
#include "engine/bsgs.h"

#include <algorithm>
#include <bit>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "arith/arithmetic32.h"
#include "arith/arithmetic64.h"
#include "arith/factor64.h"
#include "engine/baby_steps.h"
#include "arith/batch_inverse.h"
#include "simd/bitmap_probe.h"
#include "arith/core_symbols.h"
#include "base/global.h"
#include "engine/hashtable.h"
#include "arith/montgomery64.h"
#include "arith/powmod64_k8.h"
#include "engine/prime_state.h"
#include "sieve/sequences.h"
#include "simd/simd_mulmod.h"
#include "sieve/subseq.h"
#include "base/util.h"

uint32_t mod;
bitmap_t map;

void (*setup32_noflt)(prime_state &ps, uint32_t p) = setup32_noflt_bigkc;
uint32_t (*setup32_flt)(prime_state &ps, uint32_t p) = setup32_flt_bigkc;
void (*setup64_noflt)(prime_state &ps, uint64_t p) = setup64_noflt_bigkc;
uint32_t (*setup64_flt)(prime_state &ps, uint64_t p) = setup64_flt_bigkc;
kernel_fun bsgs32 = bsgs32_noflt;
kernel_fun bsgs64 = bsgs64_noflt;

// ---------------------------------------------------------------------------
// Set-up state

struct qr_entry {
  int32_t kind;    // bit 0: every exponent odd (b not a square); bit 1: c > 0
  int32_t k_core;  // index of the core of k in prime_state::symbol
  int32_t c_core;  // index of the core of |c| in prime_state::symbol
};

// The sieve plan: what the kernels read of SEQ and SUBSEQ, copied by
// init_bsgs. Subsequence indices in solutions are indices into PSUB.
struct plan_seq {
  uint64_t k;
  int64_t c;
};
struct plan_subseq {
  uint32_t seq;     // index into PSEQ
  uint32_t d;
  uint32_t filter;
  uint32_t id;      // the entry's id in the subsequence table
};
static plan_seq *PSEQ;
static uint32_t pseq_count;
static plan_subseq *PSUB;
static uint32_t psub_count;

static qr_entry *qr;
static uint32_t qr_len, qr_alloc;
static uint32_t *core32_list;
static uint32_t core32_len, core32_alloc;
static uint64_t *core64_list;
static uint32_t core64_len, core64_alloc;

static uint32_t m;             // baby steps, 1 to 32767
static uint32_t M;             // giant steps, at least 1
static uint32_t sieve_low;     // n_min / Q
static uint64_t sieve_range;   // m * M; 64 bits because it can pass 2^32 near n = 2^32

static bitmap_t parsed_map;    // the bitmap made by the last successful -M parse

// The residues d of the plan's subsequences, each once and in increasing
// order, when computing b^(-d) for these alone (from the powers b^(-2^i))
// takes fewer products than the whole table of Q powers; else empty.
static std::vector<uint32_t> plan_ds;
static void choose_plan_ds();
// Whether the plan's subsequences come sequence by sequence (PSUB[s].seq
// never decreases), so that the set-up marks sequences in a register.
static bool plan_by_seq;

// The symbols of the cores in core32_list then core64_list, made by init_bsgs.
static core_symbols plan_symbols;

// The form of the steps, chosen at the first init_bsgs.
static simd_form step_form = SIMD_SCALAR;
static bool step_form_chosen = false;
// The form's functions for 32-bit and for 64-bit primes (below vec_limit),
// null for the scalar form: found once, not per prime.
static steps8_fn steps8_64;
static steps8n_fn steps8n_32;  // the 32-bit steps, written as u32
static mulmodn_fn muln_32, muln_64;
static giant_rows_fn rows_32, rows_64;  // the giant steps and their bitmap probes of the form
static uint64_t vec_limit;
const uint32_t LANE_TARGETS = 64;  // at most this many targets are stepped in lanes

// Residues r (odd, below the modulus) with (x/p) = +1 for primes p = r; each
// table is one word followed by the all-ones sentinel word of a bitmap.
static uint32_t m7[2] = {0xA02, 0xFFFFFFFF};
static uint32_t m6[2] = {0x8A2, 0xFFFFFFFF};
static uint32_t m5[2] = {0x28A, 0xFFFFFFFF};
static uint32_t m3[2] = {0x2, 0xFFFFFFFF};
static uint32_t m2[2] = {0xA, 0xFFFFFFFF};
static uint32_t m1[2] = {0x2, 0xFFFFFFFF};
static uint32_t p2[2] = {0x82, 0xFFFFFFFF};
static uint32_t p3[2] = {0x802, 0xFFFFFFFF};
static uint32_t p5[2] = {0x202, 0xFFFFFFFF};
static uint32_t p6[2] = {0x880022, 0xFFFFFFFF};
static uint32_t p7[2] = {0xA08020A, 0xFFFFFFFF};

uint32_t make_residue_map(int32_t x) {
  switch (x) {
    case -7: map = m7; return 14;
    case -6: map = m6; return 24;
    case -5: map = m5; return 20;
    case -3: map = m3; return 6;
    case -2: map = m2; return 8;
    case -1: map = m1; return 4;
    case 2: map = p2; return 8;
    case 3: map = p3; return 12;
    case 5: map = p5; return 10;
    case 6: map = p6; return 24;
    case 7: map = p7; return 28;
    default: map = nullptr; return 0;
  }
}

// M,r1,r2,...: a modulus and the residues of the primes to sieve.
int parse_mod_form(const char *text) {
  char *end;
  long modulus = strtol(text, &end, 0);
  if (modulus < 2 || modulus > 2147483646) return 0;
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
  if (!ok) {
    free(bits);  // nobody else holds it
    return 0;
  }
  free(parsed_map);  // an earlier -M, in use or not
  parsed_map = bits;
  mod = (uint32_t)modulus;
  map = bits;
  return 1;
}

void describe_global_filter(uint32_t modulus, const uint32_t *filter) {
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

// The index of core in a list of cores, appended when new (the list grows
// by 32 entries).
template <typename T>
static uint32_t core_index(T *&list, uint32_t &len, uint32_t &alloc, T core) {
  for (uint32_t i = 0; i < len; i++)
    if (list[i] == core) return i;
  if (len == alloc) {
    alloc += 32;
    list = (T *)xrealloc(list, alloc * sizeof(T));
  }
  list[len] = core;
  return len++;
}

uint32_t get_core32(uint32_t core) { return core_index(core32_list, core32_len, core32_alloc, core); }
uint32_t get_core64(uint64_t core) { return core_index(core64_list, core64_len, core64_alloc, core); }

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

void finish_qr_filters() {
  for (uint32_t i = 0; i < qr_len; i++) {
    if (qr[i].k_core < 0) qr[i].k_core = (int32_t)core32_len - qr[i].k_core - 1;
    if (qr[i].c_core < 0) qr[i].c_core = (int32_t)core32_len - qr[i].c_core - 1;
  }
  // Each thread's verdict and symbol arrays are sized from qr_len and the
  // core counts by init_prime_state.
}

uint64_t small_limit() {
  uint64_t L = base > 257 ? base : 257;
  if (k_max <= 65535 && abs_c_max <= 65535) {
    if (k_max > L) L = k_max;
    if (abs_c_max > L) L = abs_c_max;
  }
  return L;
}

// The quadratic-residue condition of a subsequence: its entry in qr, added
// when new.
static uint32_t qr_condition(int32_t kind, uint64_t kcore, uint64_t ccore) {
  int32_t kc = kcore <= UINT64_C(0xFFFFFFFF) ? (int32_t)get_core32((uint32_t)kcore) : ~(int32_t)get_core64(kcore);
  int32_t cc = ccore <= UINT64_C(0xFFFFFFFF) ? (int32_t)get_core32((uint32_t)ccore) : ~(int32_t)get_core64(ccore);
  for (uint32_t i = 0; i < qr_len; i++)
    if (qr[i].kind == kind && qr[i].k_core == kc && qr[i].c_core == cc) return i;
  if (qr_len == qr_alloc) {
    qr_alloc += 32;
    qr = (qr_entry *)xrealloc(qr, qr_alloc * sizeof(qr_entry));
  }
  qr[qr_len].kind = kind;
  qr[qr_len].k_core = kc;
  qr[qr_len].c_core = cc;
  return qr_len++;
}

// Gives each subsequence its filter (0, none, when its exponents have both
// parities; a power condition up to 5, 0 when none holds, when k*b^n and |c|
// are both squares; else 6 + its quadratic-residue condition in qr) and
// chooses the global filter: the weakest power condition when there are only
// power conditions, a residue map of primes when every subsequence shares
// one condition on small cores, else none. Returns the expected fraction of
// subsequences searched per prime.
static double classify_subseqs() {
  uint32_t s_count = subseq_count;
  uint64_t *A = (uint64_t *)xmalloc((seq_count ? seq_count : 1) * sizeof(uint64_t));
  uint64_t *B = (uint64_t *)xmalloc((seq_count ? seq_count : 1) * sizeof(uint64_t));
  for (uint32_t i = 0; i < seq_count; i++) {
    A[i] = core64(SEQ[i].k);
    B[i] = core64(abs_c(SEQ[i].c));
  }
  uint32_t sb = squares(base);
  for (uint32_t s = 0; s < s_count; s++) {
    subseq_entry *e = &SUBSEQ[s];
    uint64_t k = SEQ[e->seq].k;
    int64_t c = SEQ[e->seq].c;
    uint64_t a = A[e->seq], b = B[e->seq];
    int32_t kind;
    if (sb == 0 && (e->n_step & 1)) {  // exponents of both parities
      e->filter = 0;
      continue;
    }
    if (sb == 0 && (e->n_offset & 1)) {  // every exponent odd
      kind = 1 + (c > 0 ? 2 : 0);
    } else {  // every b^n a square
      kind = c > 0 ? 2 : 0;
      if (a == 1 && b == 1) {  // k*b^n and |c| both squares: a power condition
        uint32_t e2 = two_adic5(e->n_step), o2 = two_adic5(e->n_offset);
        uint32_t x = (e2 < o2 ? e2 : o2) + sb;
        if (c < 0) {
          x = 0;
        } else {
          uint32_t sc = squares((uint64_t)c);
          if (sc < x) x = sc;
        }
        uint32_t sk = squares(k);
        e->filter = x < sk ? x : sk;
        continue;
      }
    }
    e->filter = 6 + qr_condition(kind, a, b);
  }
  finish_qr_filters();
  // The cores of a sequence that is in the table: the first entry of SEQ may
  // have lost all its subsequences at a re-split.
  uint64_t A0 = A[SUBSEQ[0].seq], B0 = B[SUBSEQ[0].seq];
  free(A);
  free(B);

  uint32_t lo = SUBSEQ[0].filter, hi = SUBSEQ[0].filter;
  for (uint32_t s = 1; s < s_count; s++) {
    if (SUBSEQ[s].filter < lo) lo = SUBSEQ[s].filter;
    if (SUBSEQ[s].filter > hi) hi = SUBSEQ[s].filter;
  }

  double t = 0.0;
  if (hi <= 5) {  // power conditions only: the weakest one becomes global
    map = nullptr;
    mod = lo ? (UINT32_C(2) << lo) - 2 : 0;
    for (uint32_t s = 0; s < s_count; s++) t += 1.0 / (double)(UINT64_C(1) << (SUBSEQ[s].filter - lo));
    t /= s_count;
    for (uint32_t s = 0; s < s_count; s++)
      if (SUBSEQ[s].filter == lo) SUBSEQ[s].filter = 0;
    return t;
  }
  mod = 0;
  map = nullptr;
  if (A0 <= 7 && B0 <= 7 && lo == hi && (sb > 0 || base <= 7)) {  // one shared condition
    const qr_entry &e = qr[lo - 6];
    int32_t sgn = (e.kind & 2) ? -1 : 1;
    int32_t a = (int32_t)((e.kind & 1) ? A0 * core64(base) : A0);
    if (B0 == 1)
      mod = make_residue_map(sgn * a);
    else if (a == 1)
      mod = make_residue_map(sgn * (int32_t)B0);
    if (mod) {
      for (uint32_t s = 0; s < s_count; s++) SUBSEQ[s].filter = 0;
      return 1.0;
    }
  }
  mod = 0;
  map = nullptr;
  for (uint32_t s = 0; s < s_count; s++) {
    uint32_t f = SUBSEQ[s].filter;
    t += f <= 5 ? 1.0 / (double)(UINT64_C(1) << f) : 0.5;
  }
  return t / s_count;
}

// The cores of the residue conditions, factored once for their symbols.
static void init_plan_symbols() {
  uint64_t *cores = (uint64_t *)xmalloc(((size_t)core32_len + core64_len + 1) * sizeof(uint64_t));
  for (uint32_t i = 0; i < core32_len; i++) cores[i] = core32_list[i];
  for (uint32_t i = 0; i < core64_len; i++) cores[core32_len + i] = core64_list[i];
  plan_symbols.init(cores, qr_len ? (size_t)core32_len + core64_len : 0);
  free(cores);
}

int kernel_form() { return step_form; }
static void find_step_functions() {
  bool vec = step_form != SIMD_SCALAR;
  uint64_t p32 = UINT32_MAX - 4, p64 = (UINT64_C(1) << 32) + 15;  // primes of each width
  steps8_64 = vec ? simd_steps8(step_form, p64) : nullptr;
  steps8n_32 = vec ? simd_steps8_narrow(step_form, p32) : nullptr;
  muln_32 = vec ? simd_mulmodn(step_form, p32) : nullptr;
  muln_64 = vec ? simd_mulmodn(step_form, p64) : nullptr;
  vec_limit = simd_form_limit(step_form);
  rows_32 = vec ? bitmap_giant_rows(step_form, p32) : nullptr;
  rows_64 = vec ? bitmap_giant_rows(step_form, p64) : nullptr;
}

void set_kernel_form(int form) {
  step_form = (simd_form)form;
  step_form_chosen = true;
  find_step_functions();
}

static void choose_step_form() {
  if (step_form_chosen) return;
  step_form_chosen = true;
  const char *name = getenv("QX_SIMD_FORM");
  if (name != nullptr && *name != '\0') {
    if (!simd_form_parse(name, &step_form))
      error("QX_SIMD_FORM=%s: the forms are scalar, avx2 and avx512ifma.", name);
    if (!simd_form_available(step_form))
      error("QX_SIMD_FORM=%s: this processor or build lacks the %s form.", name, name);
  } else {
    step_form = simd_best_form();
  }
  find_step_functions();
  debug("Using the %s form of baby and giant steps.", simd_form_name(step_form));
}

void init_bsgs() {
  choose_step_form();
  uint32_t Q = subseq_Q, s = subseq_count;
  uint32_t R = n_max / Q + 1 - n_min / Q;
  double t;

  // The condition tables describe the current table of subsequences only.
  qr_len = core32_len = core64_len = 0;
  if (Q == 1 || no_filter_opt || mod_filter_opt || s == 0) {
    for (uint32_t i = 0; i < s; i++) SUBSEQ[i].filter = 0;
    finish_qr_filters();
    if (!mod_filter_opt) {
      mod = 0;
      map = nullptr;
    }
    t = 1.0;
  } else {
    t = classify_subseqs();
  }

  double Md = sqrt((double)R / ((double)(s ? s : 1) * baby_step_factor * t));
  if (!(Md >= 1.0)) Md = 1.0;
  if (Md > (double)R) Md = (double)R;  // more giant steps than exponents buy nothing (and could pass 2^32)
  M = (uint32_t)Md;
  double md = ceil((double)R / M);
  if (md > (double)R) md = (double)R;
  m = (uint32_t)md;
  if (m > 32767) {
    debug("NOTE: Quorlex was compiled with SHORT_HASHTABLE=1. It may be");
    debug("NOTE: worthwhile compiling with SHORT_HASHTABLE=0 for this job.");
    M = (uint32_t)ceil(R * (1.0 / 32767));
    m = (uint32_t)ceil((double)R / M);
  }
  sieve_range = (uint64_t)m * M;
  sieve_low = n_min / Q;

  describe_global_filter(mod, map);
  debug("Sieve range is %u to %u, using %u baby steps, %u giant steps.", sieve_low * Q,
        (uint32_t)(sieve_low + (uint32_t)sieve_range) * Q - 1, m, M);

  int flt = 0;
  for (uint32_t i = 0; i < s; i++)
    if (SUBSEQ[i].filter) flt = 1;
  uint64_t L = small_limit();
  int small32 = k_max <= L && abs_c_max <= L;
  int small64 = !(k_max > UINT64_C(4294967294) || abs_c_max > UINT64_C(2147483646));
  if (!flt) {
    setup32_noflt = small32 ? setup32_noflt_smallkc : setup32_noflt_bigkc;
    setup64_noflt = small64 ? setup64_noflt_smallkc : setup64_noflt_bigkc;
    bsgs32 = bsgs32_noflt;
    bsgs64 = bsgs64_noflt;
    setup_mont_noflt = small64 ? setup_mont_noflt_smallkc : setup_mont_noflt_bigkc;
    bsgs_mont = bsgs_mont_noflt;
  } else {
    setup32_flt = small32 ? setup32_flt_smallkc : setup32_flt_bigkc;
    setup64_flt = small64 ? setup64_flt_smallkc : setup64_flt_bigkc;
    bsgs32 = bsgs32_flt;
    bsgs64 = bsgs64_flt;
    setup_mont_flt = small64 ? setup_mont_flt_smallkc : setup_mont_flt_bigkc;
    bsgs_mont = bsgs_mont_flt;
  }

  free(PSEQ);
  free(PSUB);
  pseq_count = seq_count;
  psub_count = s;
  PSEQ = (plan_seq *)xmalloc((size_t)(pseq_count ? pseq_count : 1) * sizeof(plan_seq));
  PSUB = (plan_subseq *)xmalloc((size_t)(s ? s : 1) * sizeof(plan_subseq));
  for (uint32_t i = 0; i < pseq_count; i++) PSEQ[i] = plan_seq{SEQ[i].k, SEQ[i].c};
  for (uint32_t i = 0; i < s; i++)
    PSUB[i] = plan_subseq{SUBSEQ[i].seq, SUBSEQ[i].d, SUBSEQ[i].filter, SUBSEQ[i].id};
  init_plan_symbols();
  choose_plan_ds();
  plan_by_seq = true;
  for (uint32_t i = 1; i < s; i++) plan_by_seq &= PSUB[i].seq >= PSUB[i - 1].seq;
  describe_hashtable(m);
}

// Products of the powers b^(-d) for the plan's d alone: the squarings up to
// Q, one product per further set bit of each d and of Q.
static void choose_plan_ds() {
  plan_ds.clear();
  std::vector<uint8_t> seen(subseq_Q, 0);
  for (uint32_t i = 0; i < psub_count; i++) seen[PSUB[i].d] = 1;
  uint64_t products = (uint64_t)std::bit_width(subseq_Q) + (uint64_t)std::popcount(subseq_Q);
  for (uint32_t d = 1; d < subseq_Q; d++)
    if (seen[d]) {
      plan_ds.push_back(d);
      products += (uint64_t)std::popcount(d);
    }
  if (2 * products >= subseq_Q) plan_ds.clear();  // the four chains of the whole table are cheaper
}

void fini_bsgs() {
  free(PSEQ);
  free(PSUB);
  PSEQ = nullptr;
  PSUB = nullptr;
  pseq_count = psub_count = 0;
}

// The sizes of the per-thread arrays for the current plan.
struct state_sizes {
  size_t subseqs, seqs, Q, verdicts, symbols;
};
static state_sizes current_sizes() {
  return state_sizes{psub_count ? psub_count : 1u, pseq_count ? pseq_count : 1u, subseq_Q, (size_t)qr_len + 6,
                     (size_t)core32_len + core64_len};
}

// The values of the giant-step rows (bitmap_probe.h) made in one call: at
// least 4096 (32 KiB) and two rows of the longest, the targets padded to 8 or
// 32 lanes of LANE_TARGETS.
static size_t rows_capacity(const state_sizes &z) {
  size_t targets = (z.subseqs + 7) / 8 * 8, lanes = 32 * std::min<size_t>(z.subseqs, LANE_TARGETS);
  return std::max<size_t>(4096, 2 * std::max(targets, lanes));
}

void init_prime_state(prime_state &ps) {
  fini_prime_state(ps);
  state_sizes z = current_sizes();
  ps.C32 = (uint32_t *)xmalloc(z.subseqs * sizeof(uint32_t));
  // D64 has room for whole groups of 8 targets (the vector giant steps)
  ps.D64 = (uint64_t *)xmalloc((z.subseqs + 7) / 8 * 8 * sizeof(uint64_t));
  memset(ps.D64, 0, (z.subseqs + 7) / 8 * 8 * sizeof(uint64_t));
  ps.lanes = (uint64_t *)xmalloc(32 * (z.subseqs < LANE_TARGETS ? z.subseqs : LANE_TARGETS) * sizeof(uint64_t));
  ps.rows_cap = rows_capacity(z);
  ps.rows = (uint64_t *)xmalloc(ps.rows_cap * sizeof(uint64_t));
  ps.masks = (uint8_t *)xmalloc(ps.rows_cap / 8 + 8);
  ps.wide = (uint64_t *)xmalloc((z.subseqs + 7) / 8 * 8 * sizeof(uint64_t));
  ps.ck64 = (uint64_t *)xmalloc(z.seqs * sizeof(uint64_t));
  ps.bd64 = (uint64_t *)xmalloc(z.Q * sizeof(uint64_t));
  ps.filter_p = (uint8_t *)xmalloc(z.verdicts);
  memset(ps.filter_p, 0, z.verdicts);
  ps.filter_p[0] = 1;
  if (z.symbols > 0) ps.symbol = (int32_t *)xmalloc(z.symbols * sizeof(int32_t));
  ps.symbol_cursor = core_symbols_cursor();
  ps.inv_in = (uint64_t *)xmalloc(z.seqs * sizeof(uint64_t));
  ps.inv_out = (uint64_t *)xmalloc(z.seqs * sizeof(uint64_t));
  ps.seq_list = (uint32_t *)xmalloc(z.seqs * sizeof(uint32_t));
  ps.seq_mark = (uint8_t *)xmalloc(z.seqs);
  init_hashtable(ps.ht, m);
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

size_t prime_state_bytes() {
  state_sizes z = current_sizes();
  return z.subseqs * (sizeof(uint32_t) + 2 * sizeof(uint64_t)) + 14 * sizeof(uint64_t) +
         32 * (z.subseqs < LANE_TARGETS ? z.subseqs : LANE_TARGETS) * sizeof(uint64_t) +
         rows_capacity(z) * sizeof(uint64_t) + rows_capacity(z) / 8 + 8 + z.seqs * (3 * sizeof(uint64_t) + sizeof(uint32_t) + 1) +
         z.Q * sizeof(uint64_t) +
         z.verdicts + z.symbols * sizeof(int32_t) + hashtable_bytes(m);
}

uint32_t plan_subseq_id(uint32_t s) { return PSUB[s].id; }

bsgs_sizes get_bsgs_sizes() { return bsgs_sizes{m, M, sieve_low, sieve_range}; }

void set_bsgs_sizes(uint32_t baby, uint32_t giant) {
  m = baby;
  M = giant;
  sieve_range = (uint64_t)m * M;
  describe_hashtable(m);
}

// ---------------------------------------------------------------------------
// The order of the unsplit sieve

static bool unsplit_on = false;
static uint32_t unsplit_m, unsplit_low;

void set_unsplit_order(bool on, uint32_t m1, uint32_t low1) {
  unsplit_on = on;
  unsplit_m = m1;
  unsplit_low = low1;
}

bool unsplit_order() { return unsplit_on; }

// Whether b has order at most `bound` modulo the prime p (b mod p != 0).
static bool order_at_most(uint64_t b, uint32_t bound, uint64_t p) {
  if (p <= UINT32_MAX) {
    uint32_t bm = (uint32_t)(b % p), bs = shoup_pre(bm, (uint32_t)p), x = bm;
    for (uint32_t i = 1; i <= bound; i++) {
      if (x == 1) return true;
      x = mulmod32_fixed(x, bm, bs, (uint32_t)p);
    }
    return false;
  }
  mod64_t md;
  mod64_init(md, p);
  uint64_t bm = b % p, x = bm;
  md.b_over_p = (double)bm * md.one_over_p;
  bool found = false;
  for (uint32_t i = 1; i <= bound && !found; i++) {
    found = x == 1;
    x = mulmod64_fixed(md, x, bm, p);
  }
  mod64_fini(md);
  return found;
}

// The unsplit sieve (one subsequence per sequence, in sequence order) gives
// the solutions of a prime in one of two orders: when the order r of b is
// at most its m1 baby steps, by sequence and within it by n; else by giant
// step ((n - low1) / m1) and within one by sequence. A sequence's solutions
// come in the order of n either way, so r matters only when two sequences
// have solutions.
void order_as_unsplit(prime_state &ps, size_t from, uint64_t p) {
  auto first = ps.found.begin() + (ptrdiff_t)from, last = ps.found.end();
  if (last - first < 2) return;
  auto seq = [](const solution &f) { return PSUB[f.s].seq; };
  auto n = [](const solution &f) { return (uint64_t)subseq_Q * f.m + PSUB[f.s].d; };
  bool several = false;
  for (auto it = first + 1; it != last; ++it) several |= seq(*it) != seq(*first);
  if (several && !order_at_most(base, unsplit_m, p)) {
    // a giant step of the unsplit sieve; n below its window is never reported
    auto step = [&](const solution &f) { return n(f) < unsplit_low ? 0 : (n(f) - unsplit_low) / unsplit_m + 1; };
    std::sort(first, last, [&](const solution &a, const solution &b) {
      uint64_t ta = step(a), tb = step(b);
      if (ta != tb) return ta < tb;
      if (seq(a) != seq(b)) return seq(a) < seq(b);
      return n(a) < n(b);
    });
  } else {
    std::sort(first, last, [&](const solution &a, const solution &b) {
      if (seq(a) != seq(b)) return seq(a) < seq(b);
      return n(a) < n(b);
    });
  }
}

// ---------------------------------------------------------------------------
// Per-prime set-up

// -c mod p when |c| < p.
static inline uint64_t negc_small(int64_t c, uint64_t p) { return c > 0 ? p - (uint64_t)c : (uint64_t)0 - (uint64_t)c; }

// -c mod p for any c, fully reduced (0 when p divides c).
static inline uint64_t negc_big(int64_t c, uint64_t p) {
  uint64_t a = abs_c(c);
  if (a >= p) a %= p;
  return c > 0 ? (a ? p - a : 0) : a;
}

// -c/k mod p for sequence i; the bigkc forms reduce k and c first (p may
// divide k, and the inverse of 0 is 0: a target that no power meets).
template <bool big>
static inline uint32_t ck32(uint32_t i, uint32_t p) {
  uint64_t k = PSEQ[i].k;
  int64_t c = PSEQ[i].c;
  if (!big) return mulmod32((uint32_t)negc_small(c, p), invmod32((uint32_t)k, p), p);
  uint32_t km = (uint32_t)(k >= p ? k % p : k);
  return mulmod32((uint32_t)negc_big(c, p), invmod32(km, p), p);
}

template <bool big>
static inline uint64_t ck64(const mod64_t &md, uint32_t i, uint64_t p) {
  uint64_t k = PSEQ[i].k;
  int64_t c = PSEQ[i].c;
  if (!big) return mulmod64(md, negc_small(c, p), invmod32_64((uint32_t)k, p), p);
  uint64_t km = k >= p ? k % p : k;
  return mulmod64(md, negc_big(c, p), invmod64(km, p), p);
}

// bd[d] = binv^d for d < Q; returns binv^Q. mul is the product modulo p,
// fixed(f) a product by the fixed factor f (no division, or one estimate).
// From Q = 8 on four chains, each stepping by the fixed binv^4: one chain of
// Q dependent products took 10% of a prime at Q = 60.
template <typename V, typename Mul, typename Fixed>
static inline V table_bd(V *bd, V binv, Mul mul, Fixed fixed) {
  uint32_t Q = subseq_Q;
  bd[0] = 1;
  if (Q < 8) {
    V x = 1;
    for (uint32_t d = 1; d <= Q; d++) {
      x = mul(x, binv);
      if (d < Q) bd[d] = x;
    }
    return x;
  }
  bd[1] = binv;
  bd[2] = mul(binv, binv);
  bd[3] = mul(bd[2], binv);
  auto by4 = fixed(mul(bd[2], bd[2]));
  uint32_t d = 4;
  for (; d + 4 <= Q; d += 4) {
    bd[d] = by4(bd[d - 4]);
    bd[d + 1] = by4(bd[d - 3]);
    bd[d + 2] = by4(bd[d - 2]);
    bd[d + 3] = by4(bd[d - 1]);
  }
  for (; d < Q; d++) bd[d] = by4(bd[d - 4]);
  return by4(bd[Q - 4]);
}

// bd[d] = bm^(-d) for d < Q, for a residue 0 < bm < p of the base; returns
// bm^(-Q).
static inline uint32_t powers_bd32(prime_state &ps, uint32_t bm, uint32_t p) {
  return table_bd<uint32_t>(
      (uint32_t *)ps.bd64, invmod32(bm, p), [=](uint32_t x, uint32_t y) { return mulmod32(x, y, p); },
      [=](uint32_t f) {
        uint32_t fs = shoup_pre(f, p);
        return [=](uint32_t x) { return mulmod32_fixed(x, f, fs, p); };
      });
}

// bd[d] = binv^d for the d of plan_ds (bd[0] = 1) from pw[i] = binv^(2^i);
// returns binv^Q. mul is the product modulo p.
template <typename V, typename Mul>
static inline V sparse_bd(V *bd, V binv, Mul mul) {
  V pw[33];
  uint32_t bits = (uint32_t)std::bit_width(subseq_Q);
  pw[0] = binv;
  for (uint32_t i = 1; i < bits; i++) pw[i] = mul(pw[i - 1], pw[i - 1]);
  auto power = [&](uint32_t d) {
    V x = 0;
    bool first = true;
    for (uint32_t i = 0; d; i++, d >>= 1)
      if (d & 1) {
        x = first ? pw[i] : mul(x, pw[i]);
        first = false;
      }
    return x;
  };
  bd[0] = 1;
  for (uint32_t d : plan_ds) bd[d] = power(d);
  return power(subseq_Q);
}

// bd[d] = b^(-d) for d < Q (or the d of plan_ds) and bQ32 = b^(-Q).
static inline void setup_bd32(prime_state &ps, uint32_t p) {
  if (plan_ds.empty()) {
    ps.bQ32 = powers_bd32(ps, base, p);
    return;
  }
  const barrett32 br(p);
  ps.bQ32 = sparse_bd<uint32_t>((uint32_t *)ps.bd64, invmod32(base, p), [&](uint32_t a, uint32_t b) { return br.mul(a, b); });
}

static inline void setup_bd64(prime_state &ps, uint64_t p) {
  uint64_t binv = invmod32_64(base, p);
  const mod64_t md = ps.md;
  auto mul = [=](uint64_t x, uint64_t y) { return mulmod64(md, x, y, p); };
  if (!plan_ds.empty()) {
    ps.bQ64 = sparse_bd<uint64_t>(ps.bd64, binv, mul);
    return;
  }
  ps.bQ64 = table_bd<uint64_t>(ps.bd64, binv, mul, [=](uint64_t f) {
    mod64_t mf = md;
    mf.b_over_p = (double)f * mf.one_over_p;
    return [=](uint64_t x) { return mulmod64_fixed(mf, x, f, p); };
  });
}

// The same names for both widths, so that one body below serves the 32-bit
// and the 64-bit set-up (the 32-bit forms view the work arrays as u32).
template <bool big> static inline uint32_t ck_w(const prime_state &, uint32_t i, uint32_t p) { return ck32<big>(i, p); }
template <bool big> static inline uint64_t ck_w(const prime_state &ps, uint32_t i, uint64_t p) {
  return ck64<big>(ps.md, i, p);
}
static inline uint32_t mulmod_w(const prime_state &, uint32_t a, uint32_t b, uint32_t p) { return mulmod32(a, b, p); }
static inline uint64_t mulmod_w(const prime_state &ps, uint64_t a, uint64_t b, uint64_t p) {
  return mulmod64(ps.md, a, b, p);
}
static inline void setup_bd_w(prime_state &ps, uint32_t p) { setup_bd32(ps, p); }
static inline void setup_bd_w(prime_state &ps, uint64_t p) { setup_bd64(ps, p); }
static inline void do_filters_w(prime_state &ps, uint32_t p) { do_filters32(ps, p); }
static inline void do_filters_w(prime_state &ps, uint64_t p) { do_filters64(ps, p); }

static inline uint32_t invmod_w(const prime_state &, uint32_t a, uint32_t p) { return invmod32(a, p); }
static inline uint64_t invmod_w(const prime_state &, uint64_t a, uint64_t p) { return invmod64(a, p); }

// ck[i] = -c/k mod p for the n sequences i = list[0 .. n) (every sequence
// when list is null), the inverses of k taken together by batch inversion.
// A k that p divides has the residue 0, whose inverse is 0: its target is
// 0, which no power meets, as with one inverse per sequence.
template <typename V, bool big>
static void ck_batch(prime_state &ps, const uint32_t *list, uint32_t n, V p, V *ck) {
  V *a = (V *)ps.inv_in, *inv = (V *)ps.inv_out;
  for (uint32_t j = 0; j < n; j++) {
    uint64_t k = PSEQ[list ? list[j] : j].k;
    a[j] = (V)(big && k >= p ? k % p : k);
  }
  batch_inverse<V>(
      a, inv, n, [&](V x, V y) { return mulmod_w(ps, x, y, p); }, [&](V x) { return invmod_w(ps, x, p); });
  for (uint32_t j = 0; j < n; j++) {
    uint32_t i = list ? list[j] : j;
    int64_t c = PSEQ[i].c;
    // c = +1 or -1 (most sieves): -c/k is -1/k or 1/k without a product
    if (c == 1)
      ck[i] = inv[j] ? p - inv[j] : 0;
    else if (c == -1)
      ck[i] = inv[j];
    else
      ck[i] = mulmod_w(ps, (V)(big ? negc_big(c, p) : negc_small(c, p)), inv[j], p);
  }
}

template <typename V, bool big>
static void noflt(prime_state &ps, V p) {
  V *bd = (V *)ps.bd64, *ck = (V *)ps.ck64, *D = (V *)ps.D64;
  setup_bd_w(ps, p);
  ck_batch<V, big>(ps, nullptr, pseq_count, p, ck);
  for (uint32_t s = 0; s < psub_count; s++) D[s] = mulmod_w(ps, ck[PSUB[s].seq], bd[PSUB[s].d], p);
}

template <typename V, bool big>
static uint32_t flt(prime_state &ps, V p) {
  V *bd = (V *)ps.bd64, *ck = (V *)ps.ck64, *D = (V *)ps.D64;
  const uint8_t *f = ps.filter_p;
  do_filters_w(ps, p);
  // The active subsequences and the sequences they belong to, then their
  // targets together. The verdicts are unpredictable: the lists are made
  // without a branch on them (a mispredicted branch per subsequence cost a
  // third of the set-up with 500 subsequences).
  uint32_t *C = ps.C32, *list = ps.seq_list;
  uint32_t n = 0, ns = 0;
  if (plan_by_seq) {
    // the subsequences of a sequence are neighbours: its mark stays in a register
    uint32_t cur = PSUB[0].seq, any = 0;
    for (uint32_t s = 0; s < psub_count; s++) {
      const plan_subseq &e = PSUB[s];
      uint32_t on = f[e.filter] != 0;
      if (e.seq != cur) {
        list[ns] = cur;
        ns += any;
        cur = e.seq;
        any = 0;
      }
      any |= on;
      C[n] = s;
      n += on;
    }
    list[ns] = cur;
    ns += any;
  } else {
    uint8_t *mark = ps.seq_mark;
    memset(mark, 0, pseq_count);
    for (uint32_t s = 0; s < psub_count; s++) {
      const plan_subseq &e = PSUB[s];
      uint8_t on = f[e.filter] != 0;
      mark[e.seq] |= on;
      C[n] = s;
      n += on;
    }
    for (uint32_t i = 0; i < pseq_count; i++) {
      list[ns] = i;
      ns += mark[i];
    }
  }
  if (n == 0) return 0;  // a prime with no active subsequence needs no powers of b
  setup_bd_w(ps, p);
  ck_batch<V, big>(ps, list, ns, p, ck);
  for (uint32_t j = 0; j < n; j++) {
    const plan_subseq &e = PSUB[C[j]];
    D[j] = mulmod_w(ps, ck[e.seq], bd[e.d], p);
  }
  return n;
}

void setup32_noflt_smallkc(prime_state &ps, uint32_t p) { noflt<uint32_t, false>(ps, p); }
void setup32_noflt_bigkc(prime_state &ps, uint32_t p) { noflt<uint32_t, true>(ps, p); }
uint32_t setup32_flt_smallkc(prime_state &ps, uint32_t p) { return flt<uint32_t, false>(ps, p); }
uint32_t setup32_flt_bigkc(prime_state &ps, uint32_t p) { return flt<uint32_t, true>(ps, p); }
void setup64_noflt_smallkc(prime_state &ps, uint64_t p) { noflt<uint64_t, false>(ps, p); }
void setup64_noflt_bigkc(prime_state &ps, uint64_t p) { noflt<uint64_t, true>(ps, p); }
uint32_t setup64_flt_smallkc(prime_state &ps, uint64_t p) { return flt<uint64_t, false>(ps, p); }
uint32_t setup64_flt_bigkc(prime_state &ps, uint64_t p) { return flt<uint64_t, true>(ps, p); }

static inline void power_filters(prime_state &ps, uint64_t p) {
  uint8_t *f = ps.filter_p;
  f[1] = (p & 2) == 0;
  f[2] = (p & 6) == 0;
  f[3] = (p & 14) == 0;
  f[4] = (p & 30) == 0;
  f[5] = (p & 62) == 0;
}

// (a/p) for a 32-bit a in the arithmetic of the prime's width.
static inline int legendre_w(uint32_t a, uint32_t p) { return legendre32(a, p); }
static inline int legendre_w(uint32_t a, uint64_t p) { return legendre32_64(a, p); }

// Not `inline`: merged into the per-prime set-up it would crowd the
// registers of its loop.
template <typename P>
static void do_filters_any(prime_state &ps, P p) {
  power_filters(ps, p);
  if (qr_len == 0) return;
  plan_symbols.get(p, ps.symbol, ps.symbol_cursor);
  do_qr_filters(ps, legendre_w(base, p) == 1, (p & 3) == 1);
}

void do_filters32(prime_state &ps, uint32_t p) { do_filters_any<uint32_t>(ps, p); }
void do_filters64(prime_state &ps, uint64_t p) { do_filters_any<uint64_t>(ps, p); }

void do_qr_filters(prime_state &ps, int b_is_residue, int p_is_1_mod_4) {
  const int32_t *sym = ps.symbol;
  for (uint32_t i = 0; i < qr_len; i++) {
    const qr_entry &e = qr[i];
    int flip = ((e.kind & 2) && !p_is_1_mod_4) != ((e.kind & 1) && !b_is_residue);
    ps.filter_p[6 + i] = (sym[e.k_core] == sym[e.c_core]) != flip;
  }
}

// ---------------------------------------------------------------------------
// Kernels

// One solution: subsequence s, exponent j. A j past 32 bits lies beyond every
// term (m_high < 2^32) and is dropped instead of wrapping onto a real term.
static inline void emit(prime_state &ps, uint32_t s, uint64_t j) {
  if (j <= UINT32_MAX) ps.found.push_back(solution{ps.prime_index, s, (uint32_t)j});
}

// The scalar forms' baby steps: two interleaved chains (baby_steps.h).
template <typename V, typename Step>
static inline uint32_t baby_chain(hashtable &table, V x0, V y, Step step2) {
  return baby_chain2<V>(table, m, x0, y, step2);
}

uint32_t baby_steps32(prime_state &ps, uint32_t g, uint32_t x0, uint32_t p) {
  uint32_t gs = shoup_pre(g, p);
  uint32_t g2 = mulmod32_fixed(g, g, gs, p), g2s = shoup_pre(g2, p);
  return baby_chain<uint32_t>(ps.ht, x0, mulmod32_fixed(x0, g, gs, p),
                              [=](uint32_t x) { return mulmod32_fixed(x, g2, g2s, p); });
}

uint32_t baby_steps64(prime_state &ps, uint64_t g, uint64_t x0, uint64_t p) {
  mod64_t md = ps.md;
  uint64_t g2 = mulmod64(md, g, g, p);
  uint64_t y = mulmod64(md, x0, g, p);
  md.b_over_p = (double)g2 * md.one_over_p;
  return baby_chain<uint64_t>(ps.ht, x0, y, [=](uint64_t x) { return mulmod64_fixed(md, x, g2, p); });
}

// The lookups of a search over n targets D[0 .. n), the subsequence of target
// s being C[s] with `packed`, else s itself. emit_cycle: the whole cycle of
// b^Q, of length r, is in the table, so one lookup per target gives every
// solution of the window. emit_first: the solutions of the first m exponents.
template <bool packed, typename V>
static inline void emit_cycle(prime_state &ps, const hash_view &ht, const V *D, const uint32_t *C, uint32_t n,
                              uint32_t r) {
  for (uint32_t s = 0; s < n; s++) {
    uint32_t i = hash_lookup<V>(ht, D[s]);
    if (i == HASH_MISS) continue;
    for (uint64_t j = i; j < sieve_range; j += r) emit(ps, packed ? C[s] : s, sieve_low + j);
  }
}

template <bool packed, typename V>
static inline void emit_first(prime_state &ps, const hash_view &ht, const V *D, const uint32_t *C, uint32_t n) {
  for (uint32_t s = 0; s < n; s++) {
    uint32_t i = hash_lookup<V>(ht, D[s]);
    if (i != HASH_MISS) emit(ps, packed ? C[s] : s, (uint64_t)sieve_low + i);
  }
}

// The lookups that follow the baby steps: with the whole cycle of b^Q in the
// table (r > 0) one lookup per target gives every solution of the window;
// else the lookups of the first m exponents. True when giant steps follow.
template <bool packed, typename V>
static inline bool first_lookups(prime_state &ps, const hash_view &ht, const V *D, const uint32_t *C, uint32_t n,
                                 uint32_t r) {
  if (r) {
    emit_cycle<packed>(ps, ht, D, C, n, r);
    return false;
  }
  emit_first<packed>(ps, ht, D, C, n);
  return M > 1;
}

// The giant steps 1 .. M-1: step multiplies a target by the giant-step
// factor; it is an inlined template argument.
template <bool packed, typename V, typename Step>
static inline void giant_steps(prime_state &ps, const hash_view &ht, V *D, const uint32_t *C, uint32_t n,
                               Step step) {
  uint64_t j0 = sieve_low;
  for (uint32_t t = 1; t < M; t++) {
    j0 += m;
    for (uint32_t s = 0; s < n; s++) {
      V x = step(D[s]);
      D[s] = x;
      uint32_t i = hash_lookup<V>(ht, x);
      if (i != HASH_MISS) emit(ps, packed ? C[s] : s, j0 + i);
    }
  }
}

// ---- vector forms of the steps (simd_mulmod.h) -----------------------------

// The baby steps of baby_chain in 8 interleaved chains (baby_steps.h): the
// form's steps written as u64 (64-bit primes) or as u32 (32-bit ones).
template <typename V, typename Mul>
static inline uint32_t baby_steps_vec(prime_state &ps, V g, V x0, V p, Mul mul) {
  return baby_steps8<V>(ps.ht, m, g, x0, p, mul, steps8_64, steps8n_32, step_form == SIMD_IFMA);
}

// The lookups of one giant step's row of values x (n targets padded to n8)
// whose probes are mk, the step's first exponent j0: only the values whose
// bit is set are looked up, in the order of giant_steps. V is the width of
// the table's values (the targets are u64 either way).
template <bool packed, typename V>
static inline void row_lookups(prime_state &ps, const hash_view &ht, const uint64_t *x, const uint8_t *mk,
                               const uint32_t *C, uint32_t n, size_t n8, uint64_t j0) {
  for_each_probed(mk, n, n8, [&](uint32_t s) {
    uint32_t i = hash_find<V>(ht, (V)x[s]);
    if (i != HASH_MISS) emit(ps, packed ? C[s] : s, j0 + i);
  });
}

// The lookups of the first m exponents and the giant steps 1 .. M-1 with n
// targets in groups of 8 lanes (no cycle of b^Q in the table): one product by
// g per target and step, the targets D padded to a multiple of 8 (the
// padding is stepped but never looked up). The steps are made and probed in
// blocks of rows by `rows` (bitmap_probe.h), each block's lookups after it;
// a block after the first starts again from the last row of the one before.
template <bool packed, typename V>
static void giant_steps_targets(prime_state &ps, const hash_view &ht, uint64_t *D, const uint32_t *C, uint32_t n,
                                uint64_t g, uint64_t p, giant_rows_fn rows) {
  mulmod8_fixed c;
  mulmod8_fixed_init(c, g, p);
  size_t n8 = ((size_t)n + 7) / 8 * 8;
  uint32_t per_block = (uint32_t)std::max<size_t>(2, ps.rows_cap / n8);
  uint64_t *R = ps.rows;
  uint8_t *masks = ps.masks;
  const uint64_t *first = D;
  uint32_t t = 0;  // the next step to look up
  while (t < M) {
    uint32_t again = t > 0;  // row 0 is the step looked up last
    uint32_t count = std::min<uint32_t>(per_block, M - t + again);
    rows(first, R, n8, count, c, ht.bits, ht.bits_mask, masks);
    for (uint32_t r = again; r < count; r++, t++)
      row_lookups<packed, V>(ps, ht, R + r * n8, masks + r * (n8 / 8), C, n, n8, sieve_low + (uint64_t)t * m);
    if (t < M) {
      memcpy(D, R + (size_t)(count - 1) * n8, n8 * sizeof(uint64_t));
      first = D;
    }
  }
}

// One value of giant_steps_lanes found in the table: step t0 + i of target s.
struct lane_hit {
  uint32_t i, s, h;
};

// Giant steps 1 .. M-1 with each of n <= LANE_TARGETS targets in W lanes (8,
// 16 or 32): lane i of target s holds D[s]*g^(t0+i) for the steps t0 ..
// t0+W-1, all lanes stepped by g^W. The bitmap probe takes the lanes in
// memory order (by target); the few values found are put in the order of
// giant_steps, by step and within one by target, before they are emitted.
template <uint32_t W, bool packed, typename V, typename Mul>
static void giant_steps_lanes_w(prime_state &ps, const hash_view &ht, const V *D, const uint32_t *C, uint32_t n, V g,
                                V p, Mul mul, mulmodn_fn muln, giant_rows_fn rows) {
  static_assert(W % 8 == 0 && W <= 32, "whole groups of 8 lanes, a target's steps in a 32-bit mask");
  uint64_t *L = ps.lanes;
  uint8_t *masks = ps.masks;
  V g2 = mul(g, g), g4 = mul(g2, g2), g8 = mul(g4, g4);
  mulmod8_fixed c8;
  mulmod8_fixed_init(c8, g8, p);
  for (uint32_t s = 0; s < n; s++) {
    V x = D[s];
    for (uint32_t i = 0; i < 8; i++) {
      x = mul(x, g);
      L[W * s + i] = x;
    }
    for (uint32_t i = 8; i < W; i += 8) {  // each further group: the one before times g^8
      for (uint32_t k = 0; k < 8; k++) L[W * s + i + k] = L[W * s + i - 8 + k];
      muln(L + W * s + i, 8, c8);
    }
  }
  V gW = g8;
  for (uint32_t w = 8; w < W; w *= 2) gW = mul(gW, gW);
  mulmod8_fixed c;
  mulmod8_fixed_init(c, gW, p);
  lane_hit hits[W * LANE_TARGETS];
  uint64_t j0 = sieve_low;  // the exponent of step t0 - 1
  // The blocks of W steps are rows of W*n lanes, made and probed by `rows`
  // several at a time; a group of rows after the first starts again from
  // the last row of the one before.
  size_t len = W * (size_t)n;
  uint32_t per_call = (uint32_t)std::max<size_t>(2, ps.rows_cap / len), count = 0, r = 0;
  const uint64_t *first = L;
  for (uint32_t t0 = 1; t0 < M; t0 += W, r++) {
    if (r == count) {  // the next group of rows
      uint32_t again = t0 > 1, left = (M - t0 + W - 1) / W;
      count = std::min<uint32_t>(per_call, left + again);
      if (again) {
        memcpy(L, ps.rows + (size_t)(r - 1) * len, len * sizeof(uint64_t));
        first = L;
      }
      rows(first, ps.rows, len, count, c, ht.bits, ht.bits_mask, masks);
      r = again;
    }
    const uint64_t *Lr = ps.rows + (size_t)r * len;
    const uint8_t *mr = masks + (size_t)r * (len / 8);
    uint32_t steps = M - t0 < W ? M - t0 : W;
    uint32_t live = steps == 32 ? UINT32_MAX : (UINT32_C(1) << steps) - 1, found = 0;
    for (uint32_t s = 0; s < n; s++) {
      uint32_t mask = 0;
      for (uint32_t k = 0; k < W / 8; k++) mask |= (uint32_t)mr[W / 8 * s + k] << (8 * k);
      for (uint32_t bits = mask & live; bits; bits &= bits - 1) {
        uint32_t i = (uint32_t)__builtin_ctz(bits);
        uint32_t h = hash_find<V>(ht, (V)Lr[W * s + i]);
        if (h != HASH_MISS) hits[found++] = lane_hit{i, s, h};
      }
    }
    if (found > 1)
      std::sort(hits, hits + found, [](const lane_hit &a, const lane_hit &b) { return a.i != b.i ? a.i < b.i : a.s < b.s; });
    for (uint32_t k = 0; k < found; k++)
      emit(ps, packed ? C[hits[k].s] : hits[k].s, j0 + (uint64_t)m * (hits[k].i + 1) + hits[k].h);
    j0 += (uint64_t)m * steps;
  }
}

// Longer lanes for longer runs of giant steps: with few targets a block of
// 8 steps leaves the products and the probe's gathers waiting on each other,
// while filling longer lanes costs products of its own. 32 lanes from 256
// steps (base5_n2e7, M = 408: 8% faster than 8), 16 from 96 (base5_wide_n,
// M = 129: 5% faster than 8, 7% slower with 32).
template <bool packed, typename V, typename Mul>
static void giant_steps_lanes(prime_state &ps, const hash_view &ht, const V *D, const uint32_t *C, uint32_t n, V g,
                              V p, Mul mul, mulmodn_fn muln, giant_rows_fn rows) {
  if (M >= 256)
    giant_steps_lanes_w<32, packed, V>(ps, ht, D, C, n, g, p, mul, muln, rows);
  else if (M >= 96)
    giant_steps_lanes_w<16, packed, V>(ps, ht, D, C, n, g, p, mul, muln, rows);
  else
    giant_steps_lanes_w<8, packed, V>(ps, ht, D, C, n, g, p, mul, muln, rows);
}

// The search over n targets D[0 .. n); with `packed` the subsequence of
// target s is C32[s], else s itself. The variant is a template argument so
// that the inner loops carry no test of it.
template <bool packed>
static void search32(prime_state &ps, uint32_t p, uint32_t n) {
  uint32_t *D = (uint32_t *)ps.D64;
  const uint32_t *C = ps.C32;
  uint32_t bQ = powmod32(base, subseq_Q, p);
  const barrett32 br(p);  // the scattered products of the vector forms' set-up
  auto mul = [&](uint32_t a, uint32_t b) { return br.mul(a, b); };
  uint32_t r = m >= 64 && steps8n_32 ? baby_steps_vec<uint32_t>(ps, bQ, powmod32(bQ, sieve_low, p), p, mul)
                                     : baby_steps32(ps, bQ, powmod32(bQ, sieve_low, p), p);
  const hash_view ht = hash_current(ps.ht);
  bool lanes = muln_32 && M >= 24 && n <= LANE_TARGETS;
  if (r == 0 && muln_32 && n >= 8 && !lanes) {
    // 8 targets at a time, widened to u64 lanes (the padding 0 stays 0)
    uint64_t *W = ps.wide;
    size_t n8 = ((size_t)n + 7) / 8 * 8;
    for (size_t s = 0; s < n8; s++) W[s] = s < n ? D[s] : 0;
    giant_steps_targets<packed, uint32_t>(ps, ht, W, C, n, powmod32(ps.bQ32, m, p), p, rows_32);
    return;
  }
  if (!first_lookups<packed>(ps, ht, D, C, n, r)) return;
  uint32_t g = powmod32(ps.bQ32, m, p), gs = shoup_pre(g, p);
  if (lanes) {
    giant_steps_lanes<packed, uint32_t>(ps, ht, D, C, n, g, p, mul, muln_32, rows_32);
    return;
  }
  giant_steps<packed>(ps, ht, D, C, n, [=](uint32_t x) { return mulmod32_fixed(x, g, gs, p); });
}

void bsgs32_noflt(prime_state &ps, uint64_t p) {
  setup32_noflt(ps, (uint32_t)p);
  search32<false>(ps, (uint32_t)p, psub_count);
}

void bsgs32_flt(prime_state &ps, uint64_t p) {
  uint32_t n = setup32_flt(ps, (uint32_t)p);
  if (n == 0) return;
  search32<true>(ps, (uint32_t)p, n);
}

template <bool packed>
static void search64(prime_state &ps, uint64_t p, uint32_t n) {
  uint64_t *D = ps.D64;
  const uint32_t *C = ps.C32;
  mod64_t md = ps.md;
  uint64_t bQ = powmod64_k8(base, subseq_Q, p, md.one_over_p);
  bool vec = p < vec_limit;
  auto mul = [=](uint64_t a, uint64_t b) { return mulmod64(md, a, b, p); };
  uint32_t r = vec && m >= 64 && steps8_64
                   ? baby_steps_vec<uint64_t>(ps, bQ, powmod64_k8(bQ, sieve_low, p, md.one_over_p), p, mul)
                   : baby_steps64(ps, bQ, powmod64_k8(bQ, sieve_low, p, md.one_over_p), p);
  const hash_view ht = hash_current(ps.ht);
  mulmodn_fn muln = vec ? muln_64 : nullptr;
  if (r == 0 && muln && n >= 8) {
    giant_steps_targets<packed, uint64_t>(ps, ht, D, C, n, powmod64_k8(ps.bQ64, m, p, md.one_over_p), p, rows_64);
    return;
  }
  if (!first_lookups<packed>(ps, ht, D, C, n, r)) return;
  uint64_t g = powmod64_k8(ps.bQ64, m, p, md.one_over_p);
  if (muln && M >= 24 && n <= LANE_TARGETS) {
    giant_steps_lanes<packed, uint64_t>(ps, ht, D, C, n, g, p, mul, muln, rows_64);
    return;
  }
  // g/p once per prime: a giant step is then one estimate.
  md.b_over_p = (double)g * md.one_over_p;
  giant_steps<packed>(ps, ht, D, C, n, [=](uint64_t x) { return mulmod64_fixed(md, x, g, p); });
}

void bsgs64_noflt(prime_state &ps, uint64_t p) {
  mod64_init(ps.md, p);
  setup64_noflt(ps, p);
  search64<false>(ps, p, psub_count);
  mod64_fini(ps.md);
}

void bsgs64_flt(prime_state &ps, uint64_t p) {
  mod64_init(ps.md, p);
  uint32_t n = setup64_flt(ps, p);
  if (n) search64<true>(ps, p, n);
  mod64_fini(ps.md);
}

// Primes that may divide b, k or c: no filters, every subsequence searched.
// Solutions are collected first (the first one of each subsequence, and the
// order of b^Q as soon as one subsequence solves twice) and eliminated after
// the search. The subsequence watched for a second solution is the one with
// the smallest first solution: if any subsequence has two solutions in the
// window, that one does, so when none is seen every subsequence has at most
// one solution in the window and its first is all there is.
void bsgs_small(prime_state &ps, uint64_t p64) {
  const uint32_t NONE = UINT32_C(0xFFFFFFFF);
  uint32_t p = (uint32_t)p64;
  uint32_t bm = base % p;
  uint32_t *bd = (uint32_t *)ps.bd64, *ck = (uint32_t *)ps.ck64, *D = (uint32_t *)ps.D64, *C = ps.C32;
  if (bm == 0) {
    // Every term with n > 0 is c mod p, never 0; the term k*b^0 + c = k + c
    // can still be divisible when the search window starts at n = 0.
    if (sieve_low == 0)
      for (uint32_t s = 0; s < psub_count; s++) {
        const plan_seq &q = PSEQ[PSUB[s].seq];
        if (PSUB[s].d == 0 && q.k % p == negc_big(q.c, p)) emit(ps, s, 0);  // k = -c (mod p)
      }
    return;
  }

  for (uint32_t i = 0; i < pseq_count; i++) ck[i] = ck32<true>(i, p);
  uint32_t bQinv = powers_bd32(ps, bm, p);
  for (uint32_t s = 0; s < psub_count; s++) {
    D[s] = mulmod32(ck[PSUB[s].seq], bd[PSUB[s].d], p);
    C[s] = NONE;
  }

  uint32_t bQ = powmod32(bm, subseq_Q, p);
  uint32_t r = baby_steps32(ps, bQ, powmod32(bQ, sieve_low, p), p);
  const hash_view ht = hash_current(ps.ht);
  if (r) {
    emit_cycle<false>(ps, ht, D, C, psub_count, r);
    return;
  }

  // Here the order of b^Q exceeds m, so a subsequence solves at most once per giant step.
  uint32_t found = 0, first = NONE;
  for (uint32_t s = 0; s < psub_count; s++) {
    uint32_t i = hash_lookup32(ht, D[s]);
    if (i == HASH_MISS) continue;
    C[s] = i;
    found++;
    if (first == NONE || i < C[first]) first = s;
  }

  uint64_t period = 0;
  if (M > 1) {
    uint32_t g = powmod32(bQinv, m, p), gs = shoup_pre(g, p);
    uint64_t j0 = 0;
    for (uint32_t t = 1; t < M && found <= psub_count; t++) {
      j0 += m;
      // With the period known, every subsequence that solves at all solves
      // below it: the rest have no solution.
      if (period && j0 >= period) break;
      for (uint32_t s = 0; s < psub_count; s++) {
        if (C[s] != NONE && s != first) continue;
        D[s] = mulmod32_fixed(D[s], g, gs, p);
        uint32_t i = hash_lookup32(ht, D[s]);
        if (i == HASH_MISS) continue;
        uint64_t j = j0 + i;
        if (j >= NONE) continue;  // beyond every term, and C cannot hold it
        found++;
        if (s == first) {
          period = j - C[s];
          first = NONE;
        } else {
          C[s] = (uint32_t)j;
          if (period == 0 && (first == NONE || j < C[first])) first = s;
        }
      }
    }
  }

  for (uint32_t s = 0; s < psub_count; s++) {
    if (C[s] == NONE) continue;
    if (period) {
      for (uint64_t j = C[s]; j < sieve_range; j += period) emit(ps, s, sieve_low + j);
    } else {
      emit(ps, s, (uint64_t)sieve_low + C[s]);
    }
  }
}

// ---------------------------------------------------------------------------
// The Montgomery stage: primes from 2^51 up to 2^64, beyond the reach of the
// floating-point products. Set-up and search are those of the 64-bit stage
// with every value held in Montgomery form (x*2^64 mod p, montgomery64.h):
// targets, powers of b, baby steps and giant steps. The map is a bijection,
// so two forms are equal exactly when their residues are, and the exponents
// found are those of an exact search. The context lives in ps.mt, made by
// the set-up; nothing here touches the rounding mode.

// -c/k mod p for sequence i, as a form: a*b*R^-1*R^3*R^-1 = a*b*R.
template <bool big>
static inline uint64_t ck_mont(const mont64 &c, uint32_t i, uint64_t p) {
  uint64_t k = PSEQ[i].k;
  int64_t cc = PSEQ[i].c;
  uint64_t a, b;
  if (!big) {
    a = negc_small(cc, p);
    b = invmod32_64((uint32_t)k, p);
  } else {
    a = negc_big(cc, p);
    b = invmod64(k >= p ? k % p : k, p);
  }
  return mont_mul(c, mont_mul(c, a, b), c.r3);
}

// bd[d] = the form of b^(-d) for d < Q, bQ64 = the form of b^(-Q).
static inline void setup_bd_mont(prime_state &ps, uint64_t p) {
  const mont64 c = ps.mt;
  uint64_t x = to_mont(c, invmod32_64(base, p));
  const mont64_factor f = mont_factor(c, x);
  ps.bd64[0] = c.one;
  for (uint32_t d = 1; d < subseq_Q; d++) {
    ps.bd64[d] = x;
    x = mont_mul_fixed(c, x, f);
  }
  ps.bQ64 = x;
}

template <bool big>
static void noflt_mont(prime_state &ps, uint64_t p) {
  ps.mt = mont64_make(p);
  const mont64 c = ps.mt;
  uint64_t *bd = ps.bd64, *ck = ps.ck64, *D = ps.D64;
  setup_bd_mont(ps, p);
  for (uint32_t i = 0; i < pseq_count; i++) ck[i] = ck_mont<big>(c, i, p);
  for (uint32_t s = 0; s < psub_count; s++) D[s] = mont_mul(c, ck[PSUB[s].seq], bd[PSUB[s].d]);
}

template <bool big>
static uint32_t flt_mont(prime_state &ps, uint64_t p) {
  ps.mt = mont64_make(p);
  const mont64 c = ps.mt;
  uint64_t *bd = ps.bd64, *ck = ps.ck64, *D = ps.D64;
  const uint8_t *f = ps.filter_p;
  do_filters64(ps, p);
  for (uint32_t i = 0; i < pseq_count; i++) ck[i] = 0;
  uint32_t j = 0;
  for (uint32_t s = 0; s < psub_count; s++) {
    const plan_subseq &e = PSUB[s];
    if (!f[e.filter]) continue;
    if (j == 0) setup_bd_mont(ps, p);
    if (ck[e.seq] == 0) ck[e.seq] = ck_mont<big>(c, e.seq, p);  // 0 is also the form of 0: made again, the same
    D[j] = mont_mul(c, ck[e.seq], bd[e.d]);
    ps.C32[j] = s;
    j++;
  }
  return j;
}

void setup_mont_noflt_smallkc(prime_state &ps, uint64_t p) { noflt_mont<false>(ps, p); }
void setup_mont_noflt_bigkc(prime_state &ps, uint64_t p) { noflt_mont<true>(ps, p); }
uint32_t setup_mont_flt_smallkc(prime_state &ps, uint64_t p) { return flt_mont<false>(ps, p); }
uint32_t setup_mont_flt_bigkc(prime_state &ps, uint64_t p) { return flt_mont<true>(ps, p); }

void (*setup_mont_noflt)(prime_state &ps, uint64_t p) = setup_mont_noflt_bigkc;
uint32_t (*setup_mont_flt)(prime_state &ps, uint64_t p) = setup_mont_flt_bigkc;
kernel_fun bsgs_mont = bsgs_mont_noflt;

uint32_t baby_steps_mont(prime_state &ps, uint64_t g, uint64_t x0) {
  const mont64 c = ps.mt;
  const mont64_factor g2 = mont_factor(c, mont_sqr(c, g));
  return baby_chain<uint64_t>(ps.ht, x0, mont_mul(c, x0, g), [=](uint64_t x) { return mont_mul_fixed(c, x, g2); });
}

template <bool packed>
static void search_mont(prime_state &ps, uint32_t n) {
  uint64_t *D = ps.D64;
  const uint32_t *C = ps.C32;
  const mont64 c = ps.mt;
  uint64_t bQ = mont_pow(c, to_mont(c, base), subseq_Q);
  uint32_t r = baby_steps_mont(ps, bQ, mont_pow(c, bQ, sieve_low));
  const hash_view ht = hash_current(ps.ht);
  if (!first_lookups<packed>(ps, ht, D, C, n, r)) return;
  const mont64_factor g = mont_factor(c, mont_pow(c, ps.bQ64, m));
  giant_steps<packed>(ps, ht, D, C, n, [=](uint64_t x) { return mont_mul_fixed(c, x, g); });
}

void bsgs_mont_noflt(prime_state &ps, uint64_t p) {
  setup_mont_noflt(ps, p);
  search_mont<false>(ps, psub_count);
}

void bsgs_mont_flt(prime_state &ps, uint64_t p) {
  uint32_t n = setup_mont_flt(ps, p);
  if (n) search_mont<true>(ps, n);
}
