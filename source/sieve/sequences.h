// The table of candidate sequences k*b^n+c sharing one base and their text
// notation.
#pragma once
#include <cstdint>
#include <string>

#include "sieve/sieve_table.h"

// |c| as an unsigned magnitude, without the overflow of -c at INT64_MIN.
inline uint64_t abs_c(int64_t c) { return c < 0 ? (uint64_t)0 - (uint64_t)c : (uint64_t)c; }

// k*b^n+c equals p, exactly: a prime term, which its own value does not
// remove. The product is built in 128 bits and stops at 2^66, past every
// p + |c| (p < 2^64, |c| < 2^63), so no size of k, b^n or c wraps.
inline bool term_equals(uint64_t k, uint32_t b, int64_t c, uint32_t n, uint64_t p) {
  if (b > 1 && n > 65) return false;  // b^n >= 2^66: the common case, at once
  const unsigned __int128 cap = (unsigned __int128)1 << 66;
  unsigned __int128 v = k;
  for (uint32_t i = 0; i < n && v < cap && b > 1; i++) v *= b;
  if (b == 0 && n > 0) v = 0;
  if (v >= cap) return false;
  return (__int128)v + c == (__int128)p;
}

// A cursor that reads a line of text the way the C library's scanf does
// (white space before a number is skipped, a blank in a literal matches any
// run of white space, even none), except that every number is read whole and
// in decimal and is checked against its field: the first one with a sign its
// field cannot hold or a value beyond its range is kept in `bad` (the
// number's text), and the field is given 0. A caller that has matched a line
// refuses it when `bad` is set.
struct text_scan {
  const char *s;
  std::string bad;

  explicit text_scan(const char *text) : s(text) {}
  bool lit(const char *t);                 // the literal text t
  bool u64(uint64_t *v, uint64_t max = UINT64_MAX);
  bool u32(uint32_t *v);
  bool i64(int64_t *v);
  bool any_number();                       // a number of any size, not kept
  bool chr(char *c);                       // one character, as %c
  bool skip_not_in(const char *set);       // one or more characters not in set, as %*[^set]
  bool skip_in(const char *set);           // one or more characters of set, as %*[set]
  bool blank_rest();                       // nothing but white space is left

 private:
  bool number(bool *negative, unsigned __int128 *value, const char **start);
};

// 1 with k, b and c filled; 0 when the text is not a sequence; in the shape
// of one, SEQ_BAD_NUMBER when a number does not fit (its text in *bad when
// given) and SEQ_TEXT_AFTER when text other than white space follows c (the
// start of that text in *bad).
enum { SEQ_BAD_NUMBER = -1, SEQ_TEXT_AFTER = -2 };
// The end of a text matched in the shape of a sequence (or of a template):
// 1, or SEQ_BAD_NUMBER / SEQ_TEXT_AFTER as scan_seq says them.
int scan_matched(text_scan &t, std::string *bad);
int scan_seq(const char *s, uint64_t *k, uint32_t *b, int64_t *c, std::string *bad = nullptr);
// The sequence that the text s from source (such as "command line") names,
// entered in SEQ; UINT32_MAX when s is no sequence. A text in the
// shape of one that scan_seq refuses ends the run, naming s and source.
uint32_t parse_input_seq_str(sieve_table &t, const char *s, const char *source);
// As scan_seq, and a sequence is also entered in SEQ (after the base check).
int parse_seq_str(sieve_table &t, const char *s, const char *source, uint64_t *k, int64_t *c, std::string *bad = nullptr);
void check_and_set_base(sieve_table &t, uint32_t b, const char *source);
uint32_t get_seq(sieve_table &t, uint64_t k, int64_t c);
// What add_seq_n did with an exponent: the list of a sequence only grows.
enum { SEQ_N_ADDED = 0, SEQ_N_DUPLICATE = 1, SEQ_N_SMALLER = 2 };
int add_seq_n(sieve_table &t, uint32_t i, uint32_t n);
int add_seq_knc(sieve_table &t, uint64_t k, uint32_t n, int64_t c);
// The bytes that SEQ and the exponent lists hold.
uint64_t seq_table_bytes(const sieve_table &t);

// The notation of a sequence or a term, as a value: its text lives as long
// as the value (a whole expression, for a temporary).
struct seq_text {
  char text[64];
  const char *c_str() const { return text; }
};
seq_text seq_str(const sieve_table &t, uint32_t i);
seq_text kbc_str(const sieve_table &t, uint64_t k, uint32_t b, int64_t c);
seq_text kbnc_str(const sieve_table &t, uint64_t k, uint32_t b, uint32_t n, int64_t c);

// n_min and n_max: the least and the greatest listed exponent of the table.
void calculate_n_range(sieve_table &t);

// Keeps only the terms n0 <= n <= n1 (x for a GFN sieve) of the sequences
// listed from input files; a sequence left without a term is eliminated (it
// leaves the table with the others, remove_eliminated_sequences). Returns
// the terms kept and those left out.
struct trim_counts {
  uint64_t kept = 0;
  uint64_t left_out = 0;
};
trim_counts trim_listed_terms(sieve_table &t, uint32_t n0, uint32_t n1);
// Drops the eliminated sequences (SEQ_ELIMINATED), logging each; returns how many
// are left.
uint32_t remove_eliminated_sequences(sieve_table &t);

// Forget the entry (k, c) if a sieve-file header made it and no exponent
// followed: a sequence without terms is nothing to sieve, and leaves with
// the log line of a sequence removed from the sieve.
void drop_empty_seq(sieve_table &t, uint64_t k, int64_t c);
