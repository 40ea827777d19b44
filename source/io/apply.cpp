// Applying factors files (-x): the factors that other runs found (one line
// "p | term" each, as the factors file and standard output show them) are
// taken back into the sieve. Every line is checked with is_factor whatever
// -c says, since a factors file may come from another machine; a checked
// factor removes its term from the subsequence table, which the writers then
// write as usual. Files are read one line at a time, so the memory used is
// that of the sieve, whatever the size of the files.
#include "io/apply.h"

#include <algorithm>
#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "sieve/factors.h"
#include "base/text.h"
#include "sieve/sequences.h"
#include "sieve/subseq.h"
#include "base/util.h"

void factors_apply::check_files() const {
  for (const char *name : files_) {
    FILE *f = xfopen(name, "r", error);
    // A folder opens, but cannot be read: found here, before anything is written.
    int ch = getc(f);
    if (ch == EOF && ferror(f)) {
      int e = errno;
      fclose(f);  // not left open behind the failure
      error("Read error in factors file `%s': %s.", name, strerror(e));
    }
    xfclose(f, name);
  }
}

// ---------------------------------------------------------------------------
// Reading a line

static const char *skip_blanks(const char *s) {
  while (is_blank(*s)) s++;
  return s;
}

// A decimal number of at most 64 bits; *s moves past its digits. Returns
// false when there is no digit; *big is set when the value passes 2^64-1
// (the digits are consumed all the same).
static bool read_number(const char **s, uint64_t *value, bool *big) {
  const char *t = *s;
  if (*t < '0' || *t > '9') return false;
  uint64_t v = 0;
  *big = false;
  for (; *t >= '0' && *t <= '9'; t++) {
    unsigned d = (unsigned)(*t - '0');
    if (v > (UINT64_MAX - d) / 10) *big = true;
    v = v * 10 + d;
  }
  *value = v;
  *s = t;
  return true;
}

// The same, and the value must fit in limit.
static bool read_bounded(const char **s, uint64_t limit, uint64_t *value) {
  bool big;
  const char *t = skip_blanks(*s);
  if (!read_number(&t, value, &big) || big || *value > limit) return false;
  *s = skip_blanks(t);
  return true;
}

static const char DUPLICATE_MARK[] = "(duplicate)";

int parse_factor_line(const char *line, uint64_t *p, uint64_t *k, uint32_t *b, uint32_t *n, int64_t *c) {
  // A comment runs from # to the end of the line; CR, LF and blanks around
  // the text do not count.
  const char *from = skip_blanks(line);
  const char *end = strchr(from, '#');
  if (end == nullptr) end = from + strlen(from);
  while (end > from && is_blank(end[-1])) end--;
  if (from == end) return 0;
  const std::string text(from, end);
  const char *s = text.c_str();

  bool big;
  if (!read_number(&s, p, &big)) return -1;
  s = skip_blanks(s);
  if (*s != '|') return -1;
  s = skip_blanks(s + 1);

  // k*b^n+c or b^n+c
  uint64_t first, value;
  if (!read_bounded(&s, UINT64_MAX, &first)) return -1;
  if (*s == '*') {
    *k = first;
    s++;
    if (!read_bounded(&s, UINT32_MAX, &value)) return -1;
  } else {
    if (first > UINT32_MAX) return -1;
    *k = 1;
    value = first;
  }
  *b = (uint32_t)value;
  if (*s != '^') return -1;
  s++;
  if (!read_bounded(&s, UINT32_MAX, &value)) return -1;
  *n = (uint32_t)value;
  if (*s != '+' && *s != '-') return -1;
  bool negative = *s == '-';
  s++;
  if (!read_bounded(&s, negative ? (uint64_t)INT64_MAX + 1 : (uint64_t)INT64_MAX, &value)) return -1;
  *c = negative ? (int64_t)(0 - value) : (int64_t)value;
  // the marker -d prints after a factor that eliminates no term
  const char *rest = skip_blanks(s);
  if (is_blank(rest[-1]) && strcmp(rest, DUPLICATE_MARK) == 0) s = rest + strlen(DUPLICATE_MARK);
  if (*s != '\0') return -1;
  return big ? -2 : 1;
}

// ---------------------------------------------------------------------------
// Checking and finding a term

// p divides k*b^n+c (exact for every 64-bit p, whatever the sieve's base).
static bool divides(uint64_t k, uint32_t b, int64_t c, uint32_t n, uint64_t p) {
  return is_factor_in_base(k, b, c, n, p) != 0;
}

// Index of the sequence (k, c) in SEQ, or -1. SEQ is sorted by k, then c.
static int64_t find_seq(sieve_table &t, uint64_t k, int64_t c) {
  uint32_t lo = 0, hi = t.seq_count;
  while (lo < hi) {
    uint32_t mid = lo + (hi - lo) / 2;
    if (t.SEQ[mid].k < k || (t.SEQ[mid].k == k && t.SEQ[mid].c < c))
      lo = mid + 1;
    else
      hi = mid;
  }
  return lo < t.seq_count && t.SEQ[lo].k == k && t.SEQ[lo].c == c ? (int64_t)lo : -1;
}

// Index of the table entry of sequence s with residue d, or -1. The entries
// are ordered by sequence and, within one, by d.
static int64_t find_entry(sieve_table &t, uint32_t s, uint32_t d) {
  subseq_entry *end = t.SUBSEQ + t.subseq_count;
  subseq_entry *e = std::lower_bound(t.SUBSEQ, end, std::make_pair(s, d), [](const subseq_entry &x, auto key) {
    return x.seq < key.first || (x.seq == key.first && x.d < key.second);
  });
  return e != end && e->seq == s && e->d == d ? e - t.SUBSEQ : -1;
}

enum outcome { APPLIED, GONE, OUTSIDE };

// Sets `emptied` when the term was the last of its subsequence.
static outcome remove_term(sieve_table &t, uint64_t k, int64_t c, uint32_t n, bool &emptied) {
  int64_t s = find_seq(t, k, c);
  if (s < 0 || n < t.n_min || n > t.n_max) return OUTSIDE;
  int64_t i = find_entry(t, (uint32_t)s, n % t.subseq_Q);
  if (i < 0) return GONE;  // no term of this residue is left
  subseq_entry &e = t.SUBSEQ[i];
  uint32_t bit = n / t.subseq_Q - t.m_low;
  if (!test_bit(e.bitmap, bit)) return GONE;
  clear_bit(e.bitmap, bit);
  t.remaining_terms--;
  if (--e.term_count == 0) emptied = true;
  return APPLIED;
}

// ---------------------------------------------------------------------------
// Applying

static void reject(apply_counts &counts, const char *name, uint32_t line, const char *fmt, ...) QX_PRINTF(4, 5);
static void reject(apply_counts &counts, const char *name, uint32_t line, const char *fmt, ...) {
  char why[160];
  va_list args;
  va_start(args, fmt);
  vsnprintf(why, sizeof why, fmt, args);
  va_end(args);
  warning("Line %u of factors file `%s': %s; not applied.", line, name, why);
  counts.rejected++;
}

static void apply_line(sieve_table &t, apply_counts &counts, bool &emptied, const char *name, uint32_t number,
                       const char *text) {
  uint64_t p, k;
  uint32_t b, n;
  int64_t c;
  int r = parse_factor_line(text, &p, &k, &b, &n, &c);
  if (r == 0) return;
  if (r == -1) return reject(counts, name, number, "%s", "cannot be read as p | k*b^n+c");
  if (r == -2) return reject(counts, name, number, "%s", "the factor is larger than 2^64-1");
  // Every line is checked, whether or not its term can be in the sieve.
  // The term as the line writes it: x^N+1 of a GFN sieve is base x, exponent N.
  int gfn = t.isGFN;
  t.isGFN = 0;
  const seq_text term = kbnc_str(t, k, b, n, c);
  t.isGFN = gfn;
  if (p < 2) return reject(counts, name, number, "%" PRIu64 " is no factor", p);
  if (!divides(k, b, c, n, p)) return reject(counts, name, number, "%" PRIu64 " does not divide %s", p, term.c_str());
  if (term_equals(k, b, c, n, p)) return reject(counts, name, number, "%s is the prime %" PRIu64 " itself", term.c_str(), p);
  if (t.isGFN) {
    // x^N+1 reads as base x, exponent N; the GFN sieve holds it as term x of base N.
    if (k != 1 || c != 1 || n != t.base || b % 2 != 0) {
      counts.outside++;
      return;
    }
    n = b;
    b = t.base;
  }
  if (b != t.base) {
    counts.outside++;
    return;
  }
  switch (remove_term(t, k, c, n, emptied)) {
    case APPLIED: counts.applied++; break;
    case GONE: counts.gone++; break;
    case OUTSIDE: counts.outside++; break;
  }
}

// The longest line read: far more than any "p | term" needs, and a bound
// on the memory whatever the file holds.
static const size_t MAX_LINE = 1000;

static void apply_file(sieve_table &t, apply_counts &counts, bool &emptied, const char *name) {
  FILE *f = xfopen(name, "r", error);
  char line[MAX_LINE + 1];
  size_t length = 0;
  bool too_long = false, has_nul = false;
  uint32_t number = 0;
  for (;;) {
    int ch = getc(f);
    if (ch != EOF && ch != '\n') {
      if (ch == '\0')
        has_nul = true;
      else if (length == MAX_LINE)
        too_long = true;
      else
        line[length++] = (char)ch;
      continue;
    }
    if (ch == EOF && length == 0 && !too_long && !has_nul) break;
    line[length] = '\0';
    number++;
    // A long comment is no fault, as long as it begins within the kept part.
    if (too_long && strchr(line, '#') == nullptr)
      reject(counts, name, number, "the line is longer than %zu characters", MAX_LINE);
    else if (has_nul)
      reject(counts, name, number, "%s", "cannot be read as p | k*b^n+c");
    else
      apply_line(t, counts, emptied, name, number, line);
    length = 0;
    too_long = has_nul = false;
    if (ch == EOF) break;
  }
  // Half a file applied would write a sieve that lacks the rest: nothing is
  // written.
  if (ferror(f)) {
    int e = errno;
    fclose(f);  // not left open behind the failure
    error("Read error in factors file `%s' after line %u: %s.", name, number, strerror(e));
  }
  xfclose(f, name);
}

int factors_apply::apply(sieve_table &t) {
  apply_counts &counts = counts_;
  counts = {};
  bool emptied = false;
  const std::vector<const char *> &files = files_;
  for (const char *name : files) apply_file(t, counts, emptied, name);
  report("Factors from %u file%s: %u applied, %u already gone, %u outside the sieve, %u rejected; %u term%s remain%s.",
         (uint32_t)files.size(), plural(files.size()), counts.applied, counts.gone, counts.outside, counts.rejected,
         t.remaining_terms, plural(t.remaining_terms), t.remaining_terms == 1 ? "s" : "");
  // As in a sieve run, a sequence without terms leaves the table, also the
  // last one: the files hold no header without terms.
  if (emptied) remove_eliminated_subsequences(t);
  return counts.rejected != 0 ? 1 : 0;
}
