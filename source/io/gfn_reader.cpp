// Reading a GFN file into the table of a GFN sieve (sieve/gfn.h).
#include "io/gfn_reader.h"

#include <cinttypes>

#include "base/text.h"
#include "base/util.h"
#include "sieve/gfn.h"
#include "sieve/sequences.h"

void gfn_refuse_mix(const input_session &session, const char *what) {
  if (session.gfn_path != nullptr)
    error("`%s' cannot be sieved together with the GFN file `%s': a GFN sieve is read from its file alone.", what,
          session.gfn_path);
}

void gfn_reader::fail(const std::string &message) const {
  error("Line %d: %s in %s format file `%s'.", session_.line_count, message.c_str(), format_, path_);
}

// The header up to its bound, which is required.
static bool scan_header(text_scan &head, uint64_t *bound) {
  return head.lit("ABC $a^$b+1 //") && (head.lit(" Sieved to"), head.u64(bound));
}

bool gfn_reader::is_header(const char *line) {
  text_scan head(line);
  uint64_t bound;
  return scan_header(head, &bound);
}

void gfn_reader::header(const char *line, uint64_t *bound) {
  text_scan head(line);
  scan_header(head, bound);
  if (!head.bad.empty()) fail("Number `" + head.bad + "' is out of range");
  // The bound runs up to white space or the end of the line, as in the other
  // formats: 1e3, 0x3e8 or 1000.5 is no bound of 1, 0 or 1000. A comment may
  // follow after white space.
  if (*head.s != '\0' && !is_blank(*head.s)) fail("Text `" + quoted_start(head.s) + "' after the bound");
  gfn_refuse_mix(session_, path_);
  if (t.seq_count != 0 || t.isGFN)
    error("GFN file `%s' cannot be sieved together with other sequences or files: a GFN sieve is read from its "
          "file alone.",
          path_);
  session_.gfn_path = path_;
  t.isGFN = 1;
  uint32_t i = get_seq(t, 1, 1);
  t.SEQ[i].state = SEQ_LISTED;
}

void gfn_reader::term(const char *line) {
  text_scan s(line);
  uint32_t x, N;
  if (!(s.u32(&x) && s.u32(&N) && s.blank_rest())) fail("Malformed line");
  if (!s.bad.empty()) fail("Number `" + s.bad + "' is out of range");
  if (N_ == 0) {
    if (!gfn_exponent_valid(N)) fail("Exponent " + std::to_string(N) + " is not a power of two of at least 2");
    check_and_set_base(t, N, path_);
    N_ = N;
    N_line_ = session_.line_count;
  } else if (N != N_) {
    fail("Exponent " + std::to_string(N) + " differs from exponent " + std::to_string(N_) + " of line " +
         std::to_string(N_line_));
  }
  if (x < 2) fail("x = " + std::to_string(x) + " is below 2");
  if (x % 2 != 0) fail("x = " + std::to_string(x) + " is odd, so x^N+1 is even");
  int r = add_seq_knc(t, 1, x, 1);
  if (r == SEQ_N_DUPLICATE)
    error("Duplicate term %s in input file `%s', line %d.", kbnc_str(t, 1, N, x, 1).c_str(), path_, session_.line_count);
  if (r == SEQ_N_SMALLER)
    error("Smaller term %s follows larger term in input file `%s', line %d.", kbnc_str(t, 1, N, x, 1).c_str(), path_,
          session_.line_count);
  terms_++;
}

void gfn_reader::finish() {
  report("Read %u term%s x^%u+1 from %s format file `%s'.", terms_, plural(terms_), N_, format_, path_);
}
