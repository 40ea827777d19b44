// The table SEQ of candidate sequences k*b^n+c that share the base b: the
// parsing of a sequence written as text, the check of the common base, the
// exponent lists brought by sieve files, and the text forms of sequences
// and terms, the exponent range of the lists, and the removal of sequences
// left without a term.
#include "sieve/sequences.h"

#include <cctype>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/text.h"
#include "base/util.h"

#define SEQ_STEP 32      // SEQ grows by this many entries
#define N_LIST_STEP 1024 // an exponent list grows by this many values
#define NO_SEQ UINT32_MAX


// The longest term, 18446744073709551615*4294967295^4294967295-9223372036854775808,
// is 62 characters (seq_text holds it).

// ---------------------------------------------------------------------------
// Reading numbers strictly

bool text_scan::lit(const char *t) {
  for (; *t != '\0'; t++) {
    if (is_blank(*t)) {
      while (is_blank(*s)) s++;
    } else if (*s == *t) {
      s++;
    } else {
      return false;
    }
  }
  return true;
}

// An optional sign and at least one decimal digit, after white space. The
// value saturates far beyond every field, so no length of digits wraps.
bool text_scan::number(bool *negative, unsigned __int128 *value, const char **start) {
  while (is_blank(*s)) s++;
  *start = s;
  const char *p = s;
  *negative = *p == '-';
  if (*p == '-' || *p == '+') p++;
  if (!isdigit((unsigned char)*p)) return false;
  const unsigned __int128 cap = (unsigned __int128)1 << 100;
  unsigned __int128 v = 0;
  for (; isdigit((unsigned char)*p); p++)
    if (v < cap) v = v * 10 + (unsigned)(*p - '0');
  s = p;
  *value = v;
  return true;
}

bool text_scan::u64(uint64_t *v, uint64_t max) {
  bool negative;
  unsigned __int128 value;
  const char *start;
  if (!number(&negative, &value, &start)) return false;
  if ((negative && value != 0) || value > max) {
    if (bad.empty()) bad.assign(start, s);
    *v = 0;
  } else {
    *v = (uint64_t)value;
  }
  return true;
}

bool text_scan::u32(uint32_t *v) {
  uint64_t x;
  if (!u64(&x, UINT32_MAX)) return false;
  *v = (uint32_t)x;
  return true;
}

bool text_scan::i64(int64_t *v) {
  bool negative;
  unsigned __int128 value;
  const char *start;
  if (!number(&negative, &value, &start)) return false;
  unsigned __int128 limit = negative ? (unsigned __int128)INT64_MAX + 1 : (unsigned __int128)INT64_MAX;
  if (value > limit) {
    if (bad.empty()) bad.assign(start, s);
    *v = 0;
  } else {
    *v = negative ? (int64_t)(0 - (uint64_t)value) : (int64_t)(uint64_t)value;
  }
  return true;
}

bool text_scan::any_number() {
  bool negative;
  unsigned __int128 value;
  const char *start;
  return number(&negative, &value, &start);
}

bool text_scan::chr(char *c) {
  if (*s == '\0') return false;
  *c = *s++;
  return true;
}

bool text_scan::skip_not_in(const char *set) {
  const char *p = s;
  while (*p != '\0' && strchr(set, *p) == nullptr) p++;
  if (p == s) return false;
  s = p;
  return true;
}

bool text_scan::skip_in(const char *set) {
  const char *p = s;
  while (*p != '\0' && strchr(set, *p) != nullptr) p++;
  if (p == s) return false;
  s = p;
  return true;
}

bool text_scan::blank_rest() {
  while (is_blank(*s)) s++;
  return *s == '\0';
}

// ---------------------------------------------------------------------------
// Sequences

// k*b^<anything>+c or b^<anything>+c; the exponent text is skipped up to the
// sign of c, and nothing but white space may follow c.
// 1; -1 when a number of the matched text did not fit; -2 when text follows
// c (the start of that text in *bad).
int scan_matched(text_scan &t, std::string *bad) {
  if (!t.bad.empty()) {
    if (bad != nullptr) *bad = t.bad;
    return SEQ_BAD_NUMBER;
  }
  if (!t.blank_rest()) {
    if (bad != nullptr) *bad = quoted_start(t.s);
    return SEQ_TEXT_AFTER;
  }
  return 1;
}

int scan_seq(const char *s, uint64_t *k, uint32_t *b, int64_t *c, std::string *bad) {
  text_scan t(s);
  if (!t.u64(k)) return 0;
  if (t.lit("*") && t.u32(b)) {
    if (t.lit("^") && t.skip_not_in("-+") && t.i64(c)) return scan_matched(t, bad);
    return 0;
  }
  // The first number is not followed by *b: the form b^n+c.
  text_scan u(s);
  if (u.u32(b) && u.lit("^") && u.skip_not_in("-+") && u.i64(c)) {
    *k = 1;
    return scan_matched(u, bad);
  }
  return 0;
}

void check_and_set_base(sieve_table &t, uint32_t b, const char *source) {
  if (b < 2) error("Invalid base %u in `%s'.", b, source);
  if (t.base != 0 && b != t.base)
    error("Base %u in `%s' does not match base %u from `%s'.", b, source, t.base, t.base_file_name);
  if (t.base == 0) {
    t.base = b;
    t.base_file_name = source;
  }
}

uint32_t parse_input_seq_str(sieve_table &t, const char *s, const char *source) {
  uint64_t k;
  uint32_t b;
  int64_t c;
  std::string bad;
  int r = scan_seq(s, &k, &b, &c, &bad);
  if (r == 0) return NO_SEQ;
  if (r == SEQ_BAD_NUMBER)
    error("Number `%s' is out of range in sequence `%s' from `%s'.", quoted_start(bad.c_str()).c_str(),
          quoted_start(s).c_str(), source);
  if (r == SEQ_TEXT_AFTER)
    error("Text `%s' follows c in sequence `%s' from `%s'.", bad.c_str(), quoted_start(s).c_str(), source);
  check_and_set_base(t, b, source);
  return get_seq(t, k, c);
}

int parse_seq_str(sieve_table &t, const char *s, const char *source, uint64_t *k, int64_t *c, std::string *bad) {
  uint64_t kk;
  uint32_t b;
  int64_t cc;
  int r = scan_seq(s, &kk, &b, &cc, bad);
  if (r != 1) return r;
  check_and_set_base(t, b, source);
  get_seq(t, kk, cc);
  *k = kk;
  *c = cc;
  return 1;
}

// The order of SEQ: k ascending as unsigned, then c ascending as signed.
static int seq_cmp(const seq_entry *e, uint64_t k, int64_t c) {
  if (e->k != k) return e->k < k ? -1 : 1;
  if (e->c != c) return e->c < c ? -1 : 1;
  return 0;
}

// Input files list the terms of one sequence together, and a rectangle
// enters its sequences in the table's order, so the search starts at the
// entry inserted last whenever that is not past (k, c).
uint32_t get_seq(sieve_table &t, uint64_t k, int64_t c) {
  uint32_t i = 0;
  if (t.last_seq < t.seq_count && seq_cmp(&t.SEQ[t.last_seq], k, c) <= 0) i = t.last_seq;

  for (; i < t.seq_count; i++) {
    int cmp = seq_cmp(&t.SEQ[i], k, c);
    if (cmp == 0) return i;
    if (cmp > 0) break;
  }

  if (t.seq_count == t.seq_alloc) {
    t.seq_alloc += SEQ_STEP;
    t.SEQ = (seq_entry *)xrealloc(t.SEQ, (size_t)t.seq_alloc * sizeof(seq_entry));
  }
  memmove(&t.SEQ[i + 1], &t.SEQ[i], (size_t)(t.seq_count - i) * sizeof(seq_entry));
  t.SEQ[i].k = k;
  t.SEQ[i].c = c;
  t.SEQ[i].state = SEQ_NEW;
  t.SEQ[i].n_list = nullptr;
  t.SEQ[i].n_alloc = 0;
  t.SEQ[i].n_count = 0;
  t.seq_count++;
  t.last_seq = i;
  return i;
}

// An exponent that is not above the last one is refused and reported to
// the caller, who knows where it was read.
int add_seq_n(sieve_table &t, uint32_t i, uint32_t n) {
  seq_entry *e = &t.SEQ[i];
  if (e->n_count > 0) {
    uint32_t last = e->n_list[e->n_count - 1];
    if (last == n) return SEQ_N_DUPLICATE;
    if (last > n) return SEQ_N_SMALLER;
  }
  if (e->n_count == e->n_alloc) {
    e->n_alloc = e->n_count + N_LIST_STEP;
    e->n_list = (uint32_t *)xrealloc(e->n_list, (size_t)e->n_alloc * sizeof(uint32_t));
    e->state = SEQ_LISTED;
  }
  e->n_list[e->n_count++] = n;
  return SEQ_N_ADDED;
}

uint64_t seq_table_bytes(const sieve_table &t) {
  uint64_t bytes = (uint64_t)t.seq_alloc * sizeof(seq_entry);
  for (uint32_t i = 0; i < t.seq_count; i++) bytes += (uint64_t)t.SEQ[i].n_alloc * sizeof(uint32_t);
  return bytes;
}

// c is 64 bits wide all the way: a file may hold terms with |c| >= 2^31.
// A file lists the terms of a sequence one after another, so the entry used
// last is tried before the search; since (k, c) names one entry only, an
// index that still points at (k, c) is right even after entries have moved.
// An exponent above the last one with room in the list goes straight in.
__attribute__((noinline)) static int add_seq_knc_searched(sieve_table &t, uint64_t k, uint32_t n, int64_t c) {
  t.last_used_seq = get_seq(t, k, c);
  return add_seq_n(t, t.last_used_seq, n);
}

int add_seq_knc(sieve_table &t, uint64_t k, uint32_t n, int64_t c) {
  uint32_t i = t.last_used_seq;
  if (i >= t.seq_count || t.SEQ[i].k != k || t.SEQ[i].c != c) return add_seq_knc_searched(t, k, n, c);
  seq_entry *e = &t.SEQ[i];
  uint32_t count = e->n_count;
  if (count < e->n_alloc && (count == 0 || e->n_list[count - 1] < n)) {
    e->n_list[count] = n;
    e->n_count = count + 1;
    return SEQ_N_ADDED;
  }
  return add_seq_n(t, i, n);
}

seq_text kbc_str(const sieve_table &t, uint64_t k, uint32_t b, int64_t c) {
  seq_text s;
  if (t.isGFN)
    snprintf(s.text, sizeof s.text, "x^%u+1", b);
  else if (k == 1)
    snprintf(s.text, sizeof s.text, "%u^n%+" PRId64, b, c);
  else
    snprintf(s.text, sizeof s.text, "%" PRIu64 "*%u^n%+" PRId64, k, b, c);
  return s;
}

seq_text kbnc_str(const sieve_table &t, uint64_t k, uint32_t b, uint32_t n, int64_t c) {
  seq_text s;
  if (t.isGFN)
    snprintf(s.text, sizeof s.text, "%u^%u+1", n, b);
  else if (k == 1)
    snprintf(s.text, sizeof s.text, "%u^%u%+" PRId64, b, n, c);
  else
    snprintf(s.text, sizeof s.text, "%" PRIu64 "*%u^%u%+" PRId64, k, b, n, c);
  return s;
}

seq_text seq_str(const sieve_table &t, uint32_t i) { return kbc_str(t, t.SEQ[i].k, t.base, t.SEQ[i].c); }

void calculate_n_range(sieve_table &t) {
  t.n_min = UINT32_MAX;
  t.n_max = 0;
  for (uint32_t i = 0; i < t.seq_count; i++) {
    if (t.SEQ[i].n_count == 0 || t.SEQ[i].n_list == nullptr) continue;
    if (t.n_min > t.SEQ[i].n_list[0]) t.n_min = t.SEQ[i].n_list[0];
    if (t.n_max < t.SEQ[i].n_list[t.SEQ[i].n_count - 1]) t.n_max = t.SEQ[i].n_list[t.SEQ[i].n_count - 1];
  }
}

trim_counts trim_listed_terms(sieve_table &t, uint32_t n0, uint32_t n1) {
  trim_counts counts;
  for (uint32_t i = 0; i < t.seq_count; i++) {
    seq_entry &e = t.SEQ[i];
    if (e.state != SEQ_LISTED || e.n_list == nullptr) continue;
    uint32_t kept = 0;
    for (uint32_t j = 0; j < e.n_count; j++)
      if (e.n_list[j] >= n0 && e.n_list[j] <= n1) e.n_list[kept++] = e.n_list[j];
    counts.kept += kept;
    counts.left_out += e.n_count - kept;
    e.n_count = kept;
    if (kept == 0) e.state = SEQ_ELIMINATED;
  }
  return counts;
}

uint32_t remove_eliminated_sequences(sieve_table &t) {
  uint32_t j = 0;
  for (uint32_t i = 0; i < t.seq_count; i++) {
    if (t.SEQ[i].state != SEQ_ELIMINATED) {
      if (i > j) t.SEQ[j] = t.SEQ[i];
      j++;
    } else {
      logger("removed candidate sequence %s from the sieve", seq_str(t, i).c_str());
      free(t.SEQ[i].n_list);
      t.SEQ[i].n_list = nullptr;
    }
  }
  t.seq_count = j;
  t.last_seq = NO_SEQ;  // indices have moved: the lookup cache is stale
  return t.seq_count;
}

void drop_empty_seq(sieve_table &t, uint64_t k, int64_t c) {
  for (uint32_t i = 0; i < t.seq_count; i++) {
    if (t.SEQ[i].k != k || t.SEQ[i].c != c) continue;
    if (t.SEQ[i].state != SEQ_NEW || t.SEQ[i].n_count != 0) return;
    logger("removed candidate sequence %s from the sieve", seq_str(t, i).c_str());
    memmove(t.SEQ + i, t.SEQ + i + 1, (t.seq_count - i - 1) * sizeof *t.SEQ);
    t.seq_count--;
    t.last_seq = NO_SEQ;
    return;
  }
}
