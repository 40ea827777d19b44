// A rectangle of k: the templates' text and the sequences they generate.
#include "sieve/rectangle_sequences.h"

#include <algorithm>
#include <cinttypes>

#include "base/text.h"
#include "base/util.h"
#include "sieve/sequences.h"
#include "sieve/subseq.h"

int scan_seq_template(const char *s, uint32_t *b, int64_t *c, std::string *bad) {
  text_scan t(s);
  if (!(t.lit(" k*") && t.u32(b) && t.lit("^") && t.skip_not_in("-+") && t.i64(c))) return 0;
  return scan_matched(t, bad);
}

bool parse_input_seq_template(sieve_table &t, const char *s, const char *source, int64_t *c) {
  uint32_t b;
  std::string bad;
  int r = scan_seq_template(s, &b, c, &bad);
  if (r == 0) return false;
  if (r == SEQ_BAD_NUMBER)
    error("Number `%s' is out of range in sequence `%s' from `%s'.", quoted_start(bad.c_str()).c_str(),
          quoted_start(s).c_str(), source);
  if (r == SEQ_TEXT_AFTER)
    error("Text `%s' follows c in sequence `%s' from `%s'.", bad.c_str(), quoted_start(s).c_str(), source);
  check_and_set_base(t, b, source);
  return true;
}

// The K in lo..hi that b does not divide.
static uint64_t k_count(uint64_t lo, uint64_t hi, uint32_t b) {
  auto multiples = [b](uint64_t x) { return x / b; };  // multiples of b in 1..x
  return (hi - lo + 1) - (multiples(hi) - multiples(lo - 1));
}

void add_seq_rectangle(sieve_table &t, uint64_t k_min, uint64_t k_max, const std::vector<int64_t> &cs) {
  std::vector<int64_t> c_list = cs;
  std::sort(c_list.begin(), c_list.end());
  c_list.erase(std::unique(c_list.begin(), c_list.end()), c_list.end());
  const uint32_t b = t.base;

  const uint64_t ks = k_count(k_min, k_max, b);
  if (ks == 0)
    error("--kmin %" PRIu64 " to --kmax %" PRIu64 " give no sequence: every k is a multiple of the base %u.", k_min,
          k_max, b);

  // The table it makes, counted before anything is entered: the sequences
  // listed beside the rectangle that it holds already count once.
  unsigned __int128 seqs = (unsigned __int128)ks * c_list.size() + t.seq_count;
  for (uint32_t i = 0; i < t.seq_count; i++) {
    const seq_entry &e = t.SEQ[i];
    if (e.k >= k_min && e.k <= k_max && e.k % b != 0 && std::binary_search(c_list.begin(), c_list.end(), e.c))
      seqs--;
  }
  if (t.n_max != 0 && t.n_min <= t.n_max) {
    const unsigned __int128 terms = seqs * ((uint64_t)t.n_max - t.n_min + 1);
    check_table_limits(t, terms > UINT64_MAX ? UINT64_MAX : (uint64_t)terms);
  }
  // UINT32_MAX is no index of SEQ.
  if (seqs > UINT32_MAX - 1) error("The sieve would hold more sequences than the %u supported.", UINT32_MAX - 1);

  if (seqs > t.seq_alloc) {
    t.SEQ = (seq_entry *)xrealloc(t.SEQ, (size_t)seqs * sizeof(seq_entry));
    t.seq_alloc = (uint32_t)seqs;
  }
  // In the table's order, so that each one goes in at its end or next to
  // the one entered before it.
  for (uint64_t k = k_min;; k++) {
    if (k % b != 0)
      for (int64_t c : c_list) get_seq(t, k, c);
    if (k == k_max) break;
  }
}
