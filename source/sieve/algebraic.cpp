// Algebraic factors of k*b^n+-1. A term whose shape forces a factor (r^x-1
// with r-1, y^i+-1 with y+-1, 4*y^4+1 with its two quadratic factors) is
// composite whatever the sieve finds, so it is removed from the new
// sequence's Q = 1 bitmap before sieving and written to the algebraic factor
// log. Every removal goes through checkAndLogFactor, which keeps a term whose
// factor is 1 or the term itself (such a term may be prime).
#include "sieve/algebraic.h"

#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "arith/arithmetic32.h"
#include "arith/arithmetic64.h"
#include "arith/factor64.h"
#include "sieve/sequences.h"
#include "base/util.h"

// A factor list names its primes below this one by one; what is left of N
// after them is one entry, as if it were a prime.
static const uint64_t LISTED_PRIME_LIMIT = 1000000;

// ---------------------------------------------------------------------------
// Capped arithmetic: exact below ALG_BIG, ALG_BIG above.

alg_value alg_mul(alg_value a, alg_value b) {
  if (a == 0 || b == 0) return 0;
  if (a >= ALG_BIG || b >= ALG_BIG) return ALG_BIG;
  if (a > ALG_BIG / b) return ALG_BIG;      // a*b > ALG_BIG, and a*b fits 128 bits otherwise
  alg_value p = a * b;
  return p > ALG_BIG ? ALG_BIG : p;
}

static alg_value alg_add(alg_value a, alg_value b) {
  if (a >= ALG_BIG || b >= ALG_BIG) return ALG_BIG;
  alg_value s = a + b;                      // both below 2^127: no wrap
  return s > ALG_BIG ? ALG_BIG : s;
}

// a + c for c = -1 or +1 (a >= 1 when c = -1).
static alg_value alg_add_c(alg_value a, int c) {
  if (a >= ALG_BIG) return ALG_BIG;
  return c < 0 ? a - 1 : alg_add(a, 1);
}

alg_value alg_pow(alg_value a, uint64_t e) {
  if (e == 0) return 1;
  if (a <= 1) return a;
  if (e >= 128) return ALG_BIG;             // a >= 2
  alg_value r = 1;
  for (;;) {
    if (e & 1) r = alg_mul(r, a);
    e >>= 1;
    if (e == 0 || r >= ALG_BIG) break;
    a = alg_mul(a, a);
  }
  return r;
}

alg_value alg_term(uint64_t k, uint32_t b, uint32_t n, int c) {
  return alg_add_c(alg_mul(k, alg_pow(b, n)), c);
}

// ---------------------------------------------------------------------------
// Factor lists and roots.

uint32_t getFactorList(uint64_t N, uint64_t *primes, uint32_t *exponents) {
  prime_power64 f[15];
  int len = factor64(N, f);
  uint32_t count = 0;
  uint64_t rest = 1;  // the product of the prime powers from LISTED_PRIME_LIMIT on
  for (int i = 0; i < len; i++) {
    if (f[i].prime >= LISTED_PRIME_LIMIT) {
      for (uint32_t e = 0; e < f[i].exponent; e++) rest *= f[i].prime;
      continue;
    }
    primes[count] = f[i].prime;
    exponents[count] = f[i].exponent;
    count++;
  }
  if (rest > 1) {
    primes[count] = rest;
    exponents[count] = 1;
    count++;
  }
  return count;
}

void getRoot(uint64_t N, uint64_t *root, uint32_t *power) {
  uint64_t primes[MAX_FACTORS];
  uint32_t exponents[MAX_FACTORS];
  uint32_t count = getFactorList(N, primes, exponents);
  uint32_t g = 0;
  for (uint32_t i = 0; i < count; i++) g = gcd32(g, exponents[i]);
  if (g <= 1) {
    *root = N;
    *power = 1;
    return;
  }
  // root^g = N, so every partial product stays below N: exact in 64 bits.
  uint64_t r = 1;
  for (uint32_t i = 0; i < count; i++)
    for (uint32_t j = 0; j < exponents[i] / g; j++) r *= primes[i];
  *root = r;
  *power = g;
}

// (root, power) of k, with k = 1 (not a power of anything) giving (1, 1).
static void rootOfK(uint64_t k, uint64_t *kr, uint32_t *kp) {
  if (k < 2) {
    *kr = k;
    *kp = 1;
  } else {
    getRoot(k, kr, kp);
  }
}

// ---------------------------------------------------------------------------
// Removal and log.

int checkAndLogFactor(sieve_table &t, bitmap_t bitmap, uint64_t k, uint32_t n, int c, alg_value factor,
                      const char *fmt, ...) {
  uint32_t bit = n - t.n_min;
  if (!test_bit(bitmap, bit)) return 0;
  // A factor of 1 or of the whole term proves nothing: the term may be prime.
  // Every form's factor is below its term once the factor is large, so only
  // small values need the exact comparison.
  alg_value term = alg_term(k, t.base, n, c);
  if (factor <= 1) return 0;
  if (factor < ALG_BIG && term < ALG_BIG && factor >= term) return 0;
  clear_bit(bitmap, bit);

  algebraic_log &alg_log = t.alg_log;
  if (alg_log.file == nullptr && !alg_log.failed) {
    // Named after the sequence of the run's first logged factor; once
    // closed, it is appended to again.
    if (alg_log.name.empty()) {
      char name[96];
      snprintf(name, sizeof name, "alg_%" PRIu64 "_%u_%+d.log", k, t.base, c);
      alg_log.name = name;
    }
    alg_log.file = xfopen(alg_log.name.c_str(), "a", warning);
    if (alg_log.file == nullptr) alg_log.failed = true;
  }
  if (alg_log.file != nullptr) {
    va_list args;
    va_start(args, fmt);
    vfprintf(alg_log.file, fmt, args);
    va_end(args);
    fprintf(alg_log.file, " | %" PRIu64 "*%u^%u%+d\n", k, t.base, n, c);
  }
  return 1;
}

// ---------------------------------------------------------------------------
// Forms.

void checkForSpecialForm(sieve_table &t, uint64_t k, int c) {
  uint64_t br, kr;
  uint32_t bp, kp;
  getRoot(t.base, &br, &bp);
  rootOfK(k, &kr, &kp);
  if (c == -1) {
    if (br == 2 && (k == 1 || kr == 2))
      warning("(sf) Sequence %" PRIu64 "*%u^n-1 is the form of a Mersenne number", k, t.base);
  } else if (c == 1) {
    if (k == 1) {
      if (bp == 1)
        warning("(sf) Sequence %" PRIu64 "*%u^n+1 as it is a GFN", k, t.base);
      else
        warning("(sf) Sequence %" PRIu64 "*%u^n+1 as it is a GFN --> %" PRIu64 "^(%u*n)+1", k, t.base,
                br, bp);
    } else if (kr == br) {
      if (bp == 1)
        warning("(sf) Sequence %" PRIu64 "*%u^n+1 as it is a GFN --> %" PRIu64 "^(n+%u)+1", k, t.base,
                br, kp);
      else
        warning("(sf) Sequence %" PRIu64 "*%u^n+1 as it is a GFN --> %" PRIu64 "^(%u*n+%u)+1", k,
                t.base, br, bp, kp);
    }
  }
}

// k and b are powers of one root r: the term is r^(kp + bp*n) + c, with the
// factor r + c for c = -1 always and for c = +1 when the exponent is odd.
uint32_t removeAlgebraicSimpleTerm(sieve_table &t, bitmap_t bitmap, uint64_t k, int c) {
  uint64_t br, kr;
  uint32_t bp, kp;
  getRoot(t.base, &br, &bp);
  if ((int64_t)br + c == 1) return 0;   // 2^x - 1: the factor would be 1
  if (k == 1) {
    kp = 0;
    report("(st) For sequence %" PRIu64 "*%u^n%+d -> b = %" PRIu64 "^%u", (uint64_t)1, t.base, c, br,
           bp);
  } else {
    rootOfK(k, &kr, &kp);
    if (kr != br) return 0;
    report("(st) For sequence %" PRIu64 "*%u^n%+d -> k = %" PRIu64 "^%u and b = %" PRIu64 "^%u", k,
           t.base, c, kr, kp, br, bp);
  }
  uint64_t factor = br + c;
  uint32_t removed = 0;
  for (uint64_t n = t.n_min; n <= t.n_max; n++) {
    uint64_t x = kp + (uint64_t)bp * n;   // 64 bits: bp*n may exceed 32 bits
    if (c == -1 || (x & 1))
      removed += checkAndLogFactor(t, bitmap, k, (uint32_t)n, c, factor, "%" PRIu64, factor);
  }
  report("(st) Sequence %" PRIu64 "*%u^n%+d has %u terms removed has they have the factor %" PRIu64,
         k, t.base, c, removed, factor);
  return removed;
}

// k = kr^kp with kr other than b's root: when i divides kp and bp*n the term
// is y^i + c with y = kr^(kp/i) * br^(bp*n/i), divisible by y + c (c = +1
// needs odd i, which the odd x = bp*n guarantees).
uint32_t removeAlgebraicSimpleRoot(sieve_table &t, bitmap_t bitmap, uint64_t k, int c) {
  if (k < 2) return 0;
  uint64_t br, kr;
  uint32_t bp, kp;
  getRoot(t.base, &br, &bp);
  getRoot(k, &kr, &kp);
  if (kr == br || kp <= 1) return 0;
  uint32_t total = 0;
  for (uint32_t i = 2; i <= kp; i++) {
    if (kp % i != 0) continue;
    if (c == 1 && (i == kp || (kp / i) % 2 == 0)) continue;
    if (bp == 1)
      report("(sr) For sequence %" PRIu64 "*%u^n%+d -> (%" PRIu64 "^%u)*%u^n%+d", k, t.base, c, kr, kp,
             t.base, c);
    else
      report("(sr) For sequence %" PRIu64 "*%u^n%+d -> (%" PRIu64 "^%u)*%" PRIu64 "^(%u*n)%+d", k, t.base,
             c, kr, kp, br, bp, c);
    alg_value kpart = alg_pow(kr, kp / i);
    uint32_t removed = 0;
    for (uint64_t n = t.n_min; n <= t.n_max; n++) {
      uint64_t x = (uint64_t)bp * n;      // 64 bits: bp*n may exceed 32 bits
      if (x % i != 0) continue;
      if (c == 1 && x % 2 == 0) continue;
      alg_value factor = alg_add_c(alg_mul(kpart, alg_pow(br, x / i)), c);
      if (i == kp)
        removed += checkAndLogFactor(t, bitmap, k, (uint32_t)n, c, factor,
                                     "(%" PRIu64 "*%" PRIu64 "^%" PRIu64 "%+d)", kr, br, x / i, c);
      else
        removed += checkAndLogFactor(t, bitmap, k, (uint32_t)n, c, factor,
                                     "((%" PRIu64 "^%u)*%" PRIu64 "^%" PRIu64 "%+d)", kr, kp / i, br,
                                     x / i, c);
    }
#define SR_HEAD "(sr) Sequence %" PRIu64 "*%u^n%+d has %u terms removed due to algebraic factors of the form "
    if (i == kp && bp == 1)
      report(SR_HEAD "%" PRIu64 "*%u^(n/%u)%+d", k, t.base, c, removed, kr, t.base, i, c);
    else if (i == kp)
      report(SR_HEAD "%" PRIu64 "*%" PRIu64 "^((%u*n)/%u)%+d", k, t.base, c, removed, kr, br, bp, i, c);
    else if (bp == 1)
      report(SR_HEAD "(%" PRIu64 "^%u)*%u^(n/%u)%+d", k, t.base, c, removed, kr, kp / i, t.base, i, c);
    else
      report(SR_HEAD "(%" PRIu64 "^%u)*%" PRIu64 "^((%u*n)/%u)%+d", k, t.base, c, removed, kr, kp / i, br,
             bp, i, c);
#undef SR_HEAD
    total += removed;
  }
  return total;
}

// k*b^s = R^q for some s <= 9 although k is no power of b's root: then
// k*b^n + c = (R*b^((n-s)/q))^q + c whenever q divides n - s, with the
// factor R*b^((n-s)/q) + c (for c = +1 only with odd q).
uint32_t removeAlgebraicComplexRoot(sieve_table &t, bitmap_t bitmap, uint64_t k, int c) {
  if (c != -1 && c != 1) return 0;
  if (k < 2 || gcd64(t.base, k) == 1) return 0;
  uint64_t br, kr;
  uint32_t bp, kp;
  getRoot(t.base, &br, &bp);
  getRoot(k, &kr, &kp);
  if (kr == br) return 0;

  uint64_t bPrimes[MAX_FACTORS], wPrimes[MAX_FACTORS];
  uint32_t bExps[MAX_FACTORS], wExps[MAX_FACTORS];
  uint32_t bCount = getFactorList(t.base, bPrimes, bExps);
  uint32_t wCount = getFactorList(k, wPrimes, wExps);
  uint32_t total = 0;

  for (uint32_t s = 1; s <= 9; s++) {
    for (uint32_t j = 0; j < bCount; j++) {
      uint32_t w = 0;
      while (w < wCount && wPrimes[w] != bPrimes[j]) w++;
      if (w == wCount) {
        wPrimes[wCount] = bPrimes[j];
        wExps[wCount] = 0;
        wCount++;
      }
      wExps[w] += bExps[j];
    }
    uint32_t g = 0;
    for (uint32_t w = 0; w < wCount; w++) g = gcd32(g, wExps[w]);
    if (g <= 2) continue;

    for (uint32_t i = 2; i < g; i++) {
      if (g % i != 0) continue;
      uint32_t q = g / i;
      // The text of R = (k*b^s)^(1/q), whole however long, and its value.
      std::string R;
      alg_value rValue = 1;
      for (uint32_t w = 0; w < wCount; w++) {
        char entry[48];
        if (wExps[w] == q)
          snprintf(entry, sizeof entry, "%" PRIu64, wPrimes[w]);
        else
          snprintf(entry, sizeof entry, "%" PRIu64 "^%u", wPrimes[w], wExps[w] / q);
        if (w > 0) R += '*';
        R += entry;
        rValue = alg_mul(rValue, alg_pow(wPrimes[w], wExps[w] / q));
      }
      if (s == 1)
        report("(cr) For sequence %" PRIu64 "*%u^n%+d -> %" PRIu64 "*%u = (%s)^%u", k, t.base, c, k, t.base,
               R.c_str(), q);
      else
        report("(cr) For sequence %" PRIu64 "*%u^n%+d -> %" PRIu64 "*%u^%u = (%s)^%u", k, t.base, c, k,
               t.base, s, R.c_str(), q);
      // y^q + 1 has the factor y + 1 only for odd q.
      if (c == 1 && q % 2 == 0) continue;

      uint64_t first = (uint64_t)s + 1 > t.n_min ? (uint64_t)s + 1 : t.n_min;
      first += (q - (first - s) % q) % q;   // first = s (mod q)
      uint32_t removed = 0;
      for (uint64_t n = first; n <= t.n_max; n += q) {
        uint64_t e = (n - s) / q;
        alg_value factor = alg_add_c(alg_mul(rValue, alg_pow(t.base, e)), c);
        removed += checkAndLogFactor(t, bitmap, k, (uint32_t)n, c, factor, "((%s)*%u^%" PRIu64 "%+d)",
                                     R.c_str(), t.base, e, c);
      }
      report("(cr) Sequence %" PRIu64 "*%u^n%+d has %u terms removed due to algebraic factors of the "
             "form (%s)*%u^((n-%u)/%u)%+d",
             k, t.base, c, removed, R.c_str(), t.base, s, q, c);
      total += removed;
    }
  }
  return total;
}

// k = 4*kr^kp and b = br^bp with kp, bp multiples of 4: the term is 4*y^4+1
// = (2*y^2+2*y+1)*(2*y^2-2*y+1) with y = kr^(kp/4)*br^(bp*n/4).
uint32_t checkPower4(sieve_table &t, bitmap_t bitmap, uint64_t k, int c) {
  if (c != 1 || k < 4 || k % 4 != 0) return 0;
  uint64_t br, kr;
  uint32_t bp, kp;
  getRoot(t.base, &br, &bp);
  if (bp % 4 != 0) return 0;
  if (k == 4) {
    kr = 1;
    kp = 0;
  } else {
    getRoot(k / 4, &kr, &kp);
    if (kp % 4 != 0) return 0;
  }
  alg_value kpart = alg_pow(kr, kp / 4);
  alg_value bpart = alg_pow(br, bp / 4);
  uint32_t removed = 0;
  for (uint64_t n = t.n_min; n <= t.n_max; n++) {
    alg_value y = alg_mul(kpart, alg_pow(bpart, n));
    alg_value factor = alg_add(alg_add(alg_mul(2, alg_mul(y, y)), alg_mul(2, y)), 1);
    if (kr == 1)
      removed += checkAndLogFactor(t, bitmap, k, (uint32_t)n, c, factor,
                                   "(2*%" PRIu64 "^%u^%u+2*%" PRIu64 "^%u^%u+1)", br, bp / 2,
                                   (uint32_t)n, br, bp / 4, (uint32_t)n);
    else
      removed += checkAndLogFactor(t,
          bitmap, k, (uint32_t)n, c, factor,
          "(2*%" PRIu64 "^%u*%" PRIu64 "^%u^%u+2*%" PRIu64 "^%u*%" PRIu64 "^%u^%u+1)", kr, kp / 2, br,
          bp / 2, (uint32_t)n, kr, kp / 4, br, bp / 4, (uint32_t)n);
  }
  if (removed > 0) {
    if (kr == 1)
      report("Removed %u algebraic factors for %" PRIu64 "*%u^n%+d of the form (2*%" PRIu64
             "^%u^n+2*%" PRIu64 "^%u^n+1)",
             removed, k, t.base, c, br, bp / 2, br, bp / 4);
    else
      report("Removed %u algebraic factors for %" PRIu64 "*%u^n%+d of the form (2*%" PRIu64 "^%u*%" PRIu64
             "^%u^n+2*%" PRIu64 "^%u*%" PRIu64 "^%u^n+1)",
             removed, k, t.base, c, kr, kp / 2, br, bp / 2, kr, kp / 4, br, bp / 4);
  }
  return removed;
}

// b = 2^tw and k = 2^e*r^4 with r odd: when e + tw*n = 2 (mod 4) the term is
// 4*y^4+1 with y = r*2^((e+tw*n-2)/4), which has the factor 2*y^2-2*y+1.
uint32_t checkBase2(sieve_table &t, bitmap_t bitmap, uint64_t k, int c) {
  if (c != 1 || k == 0) return 0;
  uint32_t tw = 0, b = t.base;
  while (b % 2 == 0) {
    b /= 2;
    tw++;
  }
  if (b != 1 || tw == 0) return 0;
  uint32_t e = __builtin_ctzll(k);
  uint64_t ko = k >> e;
  uint64_t r = 1;
  if (ko != 1) {
    uint64_t primes[MAX_FACTORS];
    uint32_t exponents[MAX_FACTORS];
    uint32_t count = getFactorList(ko, primes, exponents);
    uint32_t g = 0;
    for (uint32_t i = 0; i < count; i++) g = gcd32(g, exponents[i]);
    if (g % 4 != 0) return 0;
    for (uint32_t i = 0; i < count; i++)
      for (uint32_t j = 0; j < exponents[i] / 4; j++) r *= primes[i];   // r^4 = ko: exact
  }
  uint64_t nStart = t.n_min;
  if ((e + (uint64_t)tw * t.n_min) % 4 != 2) {
    if (tw % 2 == 0) return 0;
    nStart = t.n_min + 1;
    while ((e + (uint64_t)tw * nStart) % 4 != 2) nStart++;
  }
  if (nStart > t.n_max) return 0;
  uint32_t removed = 0;
  for (uint64_t n = nStart; n <= t.n_max; n += 4) {
    uint64_t x = e + (uint64_t)tw * n;     // 64 bits: tw*n may exceed 32 bits
    alg_value y = alg_mul(r, alg_pow(2, (x - 2) / 4));
    alg_value factor;
    if (y >= ALG_BIG)
      factor = ALG_BIG;
    else
      factor = alg_add(alg_mul(alg_mul(2, y), y - 1), 1);   // 2*y^2-2*y+1
    removed += checkAndLogFactor(t, bitmap, k, (uint32_t)n, c, factor,
                                 "(%" PRIu64 "^2*2^%" PRIu64 "-%" PRIu64 "*2^%" PRIu64 "+1)", r, x / 2, r,
                                 (x + 2) / 4);
  }
  if (removed > 0)
    report("Removed %u algebraic factors for %" PRIu64 "*%u^n%+d of the form (%" PRIu64
           "^2)*2^(n/2)-%" PRIu64 "*2^((n+2)/4))+1 when n%%4=2",
           removed, k, t.base, c, r, r);
  return removed;
}

uint32_t find_algebraic(sieve_table &t, bitmap_t bitmap, uint64_t k, int c) {
  uint32_t total = t.n_max - t.n_min + 1;
  checkForSpecialForm(t, k, c);
  uint32_t removed = removeAlgebraicSimpleTerm(t, bitmap, k, c);
  if (removed == total) return removed;
  if (k != 1) {
    removed += removeAlgebraicSimpleRoot(t, bitmap, k, c);
    if (removed == total) return removed;
  }
  removed += removeAlgebraicComplexRoot(t, bitmap, k, c);
  if (removed == total) return removed;
  if (c == -1) return removed;
  if (k % 4 == 0) {
    removed += checkPower4(t, bitmap, k, c);
    if (removed == total) return removed;
  }
  return removed + checkBase2(t, bitmap, k, c);
}
