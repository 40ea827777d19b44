// The writers of every sieve-file format: their line writers, the names of
// their files, the report of each file written, and the table of them all.
#include "io/writers.h"

#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <set>
#include <utility>

#include "base/decimal.h"
#include "base/util.h"
#include "io/out_file.h"
#include "sieve/sequences.h"
#include "sieve/subseq.h"
#include "sieve/subseq_walk.h"

// Writer-built names: 260 characters at most.
struct file_name {
  char s[261];
};

// Line writers: (destination, k, c, n), one per line format. The destination
// is an out_file; each line is the text of the printf format in its comment.

// "%u\n"
static void write_n(void *dest, uint64_t, int64_t, uint32_t n) {
  out_file *out = (out_file *)dest;
  char *p = out->n_text.put(out->room(), n);
  *p++ = '\n';
  out->put(p);
}

// A value, a blank and n: "%" PRIu64 " %u\n" (or PRId64 for a signed value).
static void put_value_n(out_file *out, uint64_t v, uint32_t n) {
  char *p = decimal::put_u64(out->room(), v);
  *p++ = ' ';
  p = decimal::put_u32(p, n);
  *p++ = '\n';
  out->put(p);
}

static void write_kn(void *dest, uint64_t k, int64_t, uint32_t n) {
  put_value_n((out_file *)dest, k, n);
}

// "%" PRId64 " %u\n"
static void write_cn(void *dest, uint64_t, int64_t c, uint32_t n) {
  out_file *out = (out_file *)dest;
  char *p = decimal::put_i64(out->room(), c);
  *p++ = ' ';
  p = decimal::put_u32(p, n);
  *p++ = '\n';
  out->put(p);
}

// -c, printed from its magnitude so that c = INT64_MIN cannot overflow.
static void write_mcn(void *dest, uint64_t, int64_t c, uint32_t n) {
  put_value_n((out_file *)dest, abs_c(c), n);
}

struct npg_format {
  int32_t t;
  char type;
  int32_t mode;
};

// Plain data (read-only); the writer of a row's lines is npg_writer's.
static constexpr npg_format npg_formats[4] = {
    {16, 'P', 257},
    {17, 'M', 258},
    {19, 'P', 32769},
    {20, 'M', 32770},
};

static term_fun npg_writer(int row) { return row < 2 ? write_kn : row == 2 ? write_cn : write_mcn; }

// The row of npg_formats for a sequence, chosen by c alone.
static int npg_row(int64_t c) {
  if (c == 1) return 0;
  if (c == -1) return 1;
  if (c >= 2) return 2;
  return 3;
}

// The value a NewPGen or PRP line and file name carry: k, or |c| for b^n+-c.
static uint64_t npg_value(int row, uint64_t k, int64_t c) { return row < 2 ? k : abs_c(c); }

// The names of the files of each format.
static file_name npg_name(const sieve_table &t, uint32_t i) {
  file_name name;
  int row = npg_row(t.SEQ[i].c);
  snprintf(name.s, sizeof name.s, "t%d_b%u_k%" PRIu64 ".%s", npg_formats[row].t, t.base,
           npg_value(row, t.SEQ[i].k, t.SEQ[i].c), "npg");
  return name;
}

static file_name prp_name(const sieve_table &t, int row) {
  file_name name;
  snprintf(name.s, sizeof name.s, "t%d_b%u.%s", npg_formats[row].t, t.base, "prp");
  return name;
}

static file_name pfgw_name(const sieve_table &t) {
  file_name name;
  snprintf(name.s, sizeof name.s, "qx_%u.%s", t.base, "pfgw");
  return name;
}

static file_name abcd_name(const sieve_table &t) {
  file_name name;
  snprintf(name.s, sizeof name.s, "qx_%u.%s", t.base, "abcd");
  return name;
}

std::string gfn_file_name(const sieve_table &t) {
  file_name name;
  snprintf(name.s, sizeof name.s, "gfn_%u.%s", t.base, "pfgw");
  return name.s;
}

// The four PRP files by row, null where a file is absent, and the terms
// written to each.
struct prp_dest {
  out_file *files[4] = {nullptr, nullptr, nullptr, nullptr};
  uint32_t count[4] = {0, 0, 0, 0};
};

static void write_kn4(void *dest, uint64_t k, int64_t c, uint32_t n) {
  prp_dest &d = *(prp_dest *)dest;
  int row = npg_row(c);
  if (d.files[row] == nullptr) return;
  d.count[row]++;
  put_value_n(d.files[row], npg_value(row, k, c), n);
}

// The file of a writer of one line per term, and the sieve's base.
struct by_n_dest {
  out_file *out;
  uint32_t base;
};

// "%" PRIu64 " %u %+" PRId64 "\n"
static void write_knc(void *dest, uint64_t k, int64_t c, uint32_t n) {
  out_file *out = ((by_n_dest *)dest)->out;
  char *p = decimal::put_u64(out->room(), k);
  *p++ = ' ';
  p = decimal::put_u32(p, n);
  *p++ = ' ';
  p = decimal::put_signed_i64(p, c);
  *p++ = '\n';
  out->put(p);
}

// The ABCD file, the sieve's base, the exponent of the line written last,
// NO_TERM_YET before the first term of a sequence (no exponent is that
// large), and the bound for the first header, 0 once it is written.
static const uint32_t NO_TERM_YET = UINT32_MAX;
struct abcd_dest {
  out_file *out;
  uint32_t base;
  uint32_t n;
  uint64_t p;
};

// The first term of a sequence completes its header, so a sequence with no
// term left writes no line at all.
// The header is "ABCD %" PRIu64 "*%u^$a%+" PRId64 " [%u]", with
// " // Sieved to %" PRIu64 " with quorlex" on the first one; then "%u\n" of
// the difference.
static void write_abcd_delta(void *dest, uint64_t k, int64_t c, uint32_t n) {
  abcd_dest &d = *(abcd_dest *)dest;
  out_file *out = d.out;
  char *p = out->room();
  if (d.n == NO_TERM_YET) {
    static const char sieved[] = "] // Sieved to ", with[] = " with quorlex\n";
    memcpy(p, "ABCD ", 5);
    p = decimal::put_u64(p + 5, k);
    *p++ = '*';
    p = decimal::put_u32(p, d.base);
    memcpy(p, "^$a", 3);
    p = decimal::put_signed_i64(p + 3, c);
    memcpy(p, " [", 2);
    p = decimal::put_u32(p + 2, n);
    if (d.p != 0) {
      memcpy(p, sieved, sizeof sieved - 1);
      p = decimal::put_u64(p + sizeof sieved - 1, d.p);
      memcpy(p, with, sizeof with - 1);
      p += sizeof with - 1;
      d.p = 0;
    } else {
      memcpy(p, "]\n", 2);
      p += 2;
    }
  } else {
    p = decimal::put_u32(p, n - d.n);
    *p++ = '\n';
  }
  out->put(p);
  d.n = n;
}

// "%u %u\n" of n and the base.
static void write_gfn(void *dest, uint64_t, int64_t, uint32_t n) {
  const by_n_dest &d = *(const by_n_dest *)dest;
  out_file *out = d.out;
  char *p = decimal::put_u32(out->room(), n);
  *p++ = ' ';
  p = decimal::put_u32(p, d.base);
  *p++ = '\n';
  out->put(p);
}

// ---------------------------------------------------------------------------
// Writers

// The memory that writing takes: the buffer of each file and of its
// stream, and the work arrays of the walk over `entries` subsequences (those
// of one sequence: at most one per residue mod Q).
static uint64_t writing_bytes(const sieve_table &t, uint32_t files, bool one_sequence) {
  uint32_t entries = one_sequence ? std::min(t.subseq_Q, t.subseq_count) : t.subseq_count;
  return (uint64_t)files * (out_file::BUF_BYTES + BUFSIZ) + terms_walk_bytes(entries);
}

[[noreturn]] static void refuse_writing(const sieve_table &t, const char *name, bool one_sequence) {
  memory_error(writing_bytes(t, 1, one_sequence), nullptr, "Writing the file `%s'", name);
}

static void report_wrote(uint32_t terms, uint32_t seqs, const char *format, const char *name) {
  report("Wrote %u term%s for %u sequence%s to %s format file `%s'.", terms, plural(terms), seqs, plural(seqs),
         format, name);
}

static bool write_own_file(const sieve_table &t, const sieve_writer &w, const output_settings &to, uint64_t p) {
  const char *output_file = to.options.output_file;
  auto refuse = [&t, output_file](size_t) { refuse_writing(t, output_file, true); };
  memory_scope scope(refuse);
  out_file out(output_file, to.file_change_hook);
  if (out.f == nullptr) return false;
  out.print("pmin=%" PRIu64 "\n", p);
  uint32_t terms = 0;
  for (uint32_t i = 0; i < t.seq_count; i++) {
    out.text(seq_str(t, i).c_str());
    out.text("\n");
    terms += seq_for_each_term(t, i, write_n, &out);
  }
  if (!out.commit()) return false;
  report_wrote(terms, t.seq_count, w.format, output_file);
  return true;
}

static bool write_newpgen_files(const sieve_table &t, const sieve_writer &w, const output_settings &to, uint64_t p) {
  const int verbose = to.options.verbose;
  bool ok = true;
  uint32_t total = 0;
  for (uint32_t i = 0; i < t.seq_count; i++) {
    const npg_format &row = npg_formats[npg_row(t.SEQ[i].c)];
    file_name name = npg_name(t, i);
    auto refuse = [&t, &name](size_t) { refuse_writing(t, name.s, true); };
    memory_scope scope(refuse);
    out_file out(name.s, to.file_change_hook);
    if (out.f == nullptr) {
      ok = false;
      continue;
    }
    out.print("%" PRIu64 ":%c:1:%u:%d\n", p, row.type, t.base, row.mode);
    uint32_t terms = seq_for_each_term(t, i, npg_writer(npg_row(t.SEQ[i].c)), &out);
    if (!out.commit()) {
      ok = false;
      continue;
    }
    total += terms;
    if (t.seq_count == 1 || verbose >= 2)
      report("Wrote %u term%s for sequence %s to %s format file `%s'.", terms, plural(terms), seq_str(t, i).c_str(), w.format,
             name.s);
  }
  if (t.seq_count > 1 && verbose == 1)
    report("Wrote %u term%s for %u sequence%s to %s format files t*_b%u_k*.%s.", total, plural(total), t.seq_count,
           "s", w.format, t.base, "npg");
  return ok;
}

static bool write_prp_files(const sieve_table &t, const sieve_writer &w, const output_settings &to, uint64_t p) {
  uint32_t seqs[4] = {0, 0, 0, 0};
  for (uint32_t i = 0; i < t.seq_count; i++) seqs[npg_row(t.SEQ[i].c)]++;
  auto refuse = [&t, &seqs](size_t) {
    uint32_t files = (seqs[0] != 0) + (seqs[1] != 0) + (seqs[2] != 0) + (seqs[3] != 0);
    memory_error(writing_bytes(t, files, false), nullptr, "Writing the PRP files t*_b%u.prp", t.base);
  };
  memory_scope scope(refuse);

  std::unique_ptr<out_file> out[4];
  file_name names[4];
  prp_dest dest;
  out_file **files = dest.files;
  for (int r = 0; r < 4; r++) {
    if (seqs[r] == 0) continue;
    names[r] = prp_name(t, r);
    out[r] = std::make_unique<out_file>(names[r].s, to.file_change_hook);
    if (out[r]->f != nullptr) files[r] = out[r].get();
    if (files[r] != nullptr)
      files[r]->print("%" PRIu64 ":%c:1:%u:%d\n", p, npg_formats[r].type, t.base, npg_formats[r].mode);
  }
  for_each_term(t, write_kn4, &dest);
  bool ok = true;
  for (int r = 0; r < 4; r++) {
    if (seqs[r] == 0) continue;
    if (files[r] != nullptr && out[r]->commit())
      report_wrote(dest.count[r], seqs[r], w.format, names[r].s);
    else
      ok = false;
  }
  return ok;
}

// One file of every term in increasing n under a one-line header.
static bool write_by_n(const sieve_table &t, const output_settings &to, const char *name, const char *header,
                       term_fun writer, const char *format) {
  auto refuse = [&t, name](size_t) { refuse_writing(t, name, false); };
  memory_scope scope(refuse);
  out_file out(name, to.file_change_hook);
  if (out.f == nullptr) return false;
  out.text(header);
  by_n_dest dest{&out, t.base};
  uint32_t terms = for_each_term(t, writer, &dest);
  if (!out.commit()) return false;
  report_wrote(terms, t.seq_count, format, name);
  return true;
}

static bool write_pfgw_file(const sieve_table &t, const sieve_writer &w, const output_settings &to, uint64_t p) {
  file_name name = pfgw_name(t);
  char header[96];
  snprintf(header, sizeof header, "ABC $a*%u^$b$c // Sieved to %" PRIu64 " with quorlex\n", t.base, p);
  return write_by_n(t, to, name.s, header, write_knc, w.format);
}

static bool write_abcd_file(const sieve_table &t, const sieve_writer &w, const output_settings &to, uint64_t p) {
  file_name name = abcd_name(t);
  auto refuse = [&t, &name](size_t) { refuse_writing(t, name.s, true); };
  memory_scope scope(refuse);
  out_file out(name.s, to.file_change_hook);
  if (out.f == nullptr) return false;
  abcd_dest dest{&out, t.base, NO_TERM_YET, p};
  uint32_t terms = 0;
  for (uint32_t i = 0; i < t.seq_count; i++) {
    dest.n = NO_TERM_YET;
    terms += seq_for_each_term(t, i, write_abcd_delta, &dest);
  }
  if (!out.commit()) return false;
  report_wrote(terms, t.seq_count, w.format, name.s);
  return true;
}

// The GFN sieve's file, named by -o (gfn_file_name by default).
static bool write_gfn_file(const sieve_table &t, const sieve_writer &w, const output_settings &to, uint64_t p) {
  char header[64];
  snprintf(header, sizeof header, "ABC $a^$b+1 // %" PRIu64 "\n", p);
  return write_by_n(t, to, to.options.output_file, header, write_gfn, w.format);
}

// ---------------------------------------------------------------------------
// Parts (--split N): a file's terms, in its own order, cut into N runs of
// about equal test work, each run a whole file of the format.

std::string part_file_name(const std::string &name, uint32_t j) {
  std::string head = name, gz;
  size_t leaf = head.find_last_of('/');
  leaf = leaf == std::string::npos ? 0 : leaf + 1;
  if (head.size() > leaf + 3 && head.compare(head.size() - 3, 3, ".gz") == 0) {
    gz = ".gz";
    head.resize(head.size() - 3);
  }
  size_t dot = head.find_last_of('.');
  std::string ext;
  if (dot != std::string::npos && dot > leaf) {
    ext = head.substr(dot);
    head.resize(dot);
  }
  return head + "-" + std::to_string(j) + ext + gz;
}

// The test work of a term, d^2*log2(d) with d its size in bits: n*log2(b) +
// log2(k) for k*b^n+c, N*log2(x) for the x^N+1 of a GFN sieve (x is its n).
static double term_work(const sieve_table &t, uint64_t k, uint32_t n) {
  double d = t.isGFN ? t.base * std::log2((double)n) : n * std::log2((double)t.base) + std::log2((double)k);
  return d > 1 ? d * d * std::log2(d) : 0.0;
}

// How a format writes its lines into a part: to the out_file itself, to a
// by_n_dest or to an abcd_dest over it.
enum class part_lines { plain, by_n, abcd };

// The parts of one file being written, and the walk's place in them.
struct part_writer {
  const sieve_table &t;
  const output_settings &to;
  const sieve_writer &w;
  std::string name;    // the unsplit file's name
  std::string header;  // the first line(s) of each part
  term_fun line;
  part_lines lines;
  uint64_t p;
  int row = -1;                    // a PRP file's row of npg_formats: the terms of other rows are skipped; -1: none
  bool by_seq = false;             // each sequence starts under its header (the own format, ABCD)
  uint32_t seq = 0;                // the sequence the walk is in (by_seq)
  uint32_t seq_in_part = UINT32_MAX;  // the sequence whose header the open part has last
  double total = 0, done = 0;      // the work of the file's terms, of those written so far
  uint32_t part = 0;               // the part open now, 1 to parts; 0 before the first
  std::unique_ptr<out_file> out;   // null when the part could not be opened (reported)
  std::string part_name;
  uint32_t terms = 0, all_terms = 0;  // in the open part, in all parts
  std::set<std::pair<uint64_t, int64_t>> seqs;  // the sequences of the open part
  by_n_dest by_n{nullptr, 0};
  abcd_dest abcd{nullptr, 0, NO_TERM_YET, 0};
  bool ok = true;

  part_writer(const sieve_table &t_, const output_settings &to_, const sieve_writer &w_, std::string name_,
              std::string header_, term_fun line_, part_lines lines_, uint64_t p_)
      : t(t_), to(to_), w(w_), name(std::move(name_)), header(std::move(header_)), line(line_), lines(lines_), p(p_) {}
  uint32_t parts() const { return to.options.split; }
};

static void open_part(part_writer &pw) {
  pw.part++;
  pw.part_name = part_file_name(pw.name, pw.part);
  pw.terms = 0;
  pw.seqs.clear();
  pw.seq_in_part = UINT32_MAX;
  pw.out = std::make_unique<out_file>(pw.part_name.c_str(), pw.to.file_change_hook);
  if (pw.out->f == nullptr) {
    pw.out.reset();
    pw.ok = false;
    return;
  }
  pw.out->text(pw.header.c_str());
  pw.by_n = {pw.out.get(), pw.t.base};
  pw.abcd = {pw.out.get(), pw.t.base, NO_TERM_YET, pw.p};
}

static void close_part(part_writer &pw) {
  if (pw.out == nullptr) return;
  if (!pw.out->commit()) {
    pw.ok = false;
  } else if (pw.to.options.verbose >= 2) {
    report_wrote(pw.terms, (uint32_t)pw.seqs.size(), pw.w.format, pw.part_name.c_str());
  }
  pw.out.reset();
}

static void add_work(void *dest, uint64_t k, int64_t c, uint32_t n) {
  part_writer &pw = *(part_writer *)dest;
  if (pw.row < 0 || npg_row(c) == pw.row) pw.total += term_work(pw.t, k, n);
}

// A term goes to the open part, after the cuts that come before it: the
// cut after part j is at the term boundary nearest to j/N of the total work
// (the first such, as the work written only grows), so that no part's work
// is further from the mean than the largest term's.
static void part_term(void *dest, uint64_t k, int64_t c, uint32_t n) {
  part_writer &pw = *(part_writer *)dest;
  if (pw.row >= 0 && npg_row(c) != pw.row) return;
  double work = term_work(pw.t, k, n);
  if (pw.part == 0) open_part(pw);
  while (pw.part < pw.parts()) {
    double target = pw.total * pw.part / pw.parts();
    if (std::fabs(pw.done + work - target) <= std::fabs(pw.done - target)) break;
    close_part(pw);
    open_part(pw);
  }
  pw.done += work;
  pw.terms++;
  pw.all_terms++;
  pw.seqs.emplace(k, c);
  if (pw.out == nullptr) return;
  if (pw.by_seq && pw.seq_in_part != pw.seq) {
    pw.seq_in_part = pw.seq;
    if (pw.lines == part_lines::abcd)
      pw.abcd.n = NO_TERM_YET;  // the delta writer starts the sequence's header
    else {
      pw.out->text(seq_str(pw.t, pw.seq).c_str());
      pw.out->text("\n");
    }
  }
  void *to = pw.lines == part_lines::plain  ? (void *)pw.out.get()
             : pw.lines == part_lines::by_n ? (void *)&pw.by_n
                                            : (void *)&pw.abcd;
  pw.line(to, k, c, n);
}

// Walks the file's terms twice (their total work, then the parts) and writes
// every part, the empty ones too (a header alone).
template <class Walk>
static bool write_parts_of(part_writer &pw, bool one_sequence, Walk walk) {
  auto refuse = [&pw, one_sequence](size_t) { refuse_writing(pw.t, part_file_name(pw.name, 1).c_str(), one_sequence); };
  memory_scope scope(refuse);
  walk(add_work);
  walk(part_term);
  if (pw.part == 0) open_part(pw);
  close_part(pw);
  while (pw.part < pw.parts()) {
    open_part(pw);
    close_part(pw);
  }
  if (pw.to.options.verbose == 1)
    report("Wrote %u term%s in %u parts to %s format files `%s' ... `%s'.", pw.all_terms, plural(pw.all_terms),
           pw.parts(), pw.w.format, part_file_name(pw.name, 1).c_str(), part_file_name(pw.name, pw.parts()).c_str());
  return pw.ok;
}

static bool own_parts(const sieve_table &t, const sieve_writer &w, const output_settings &to, uint64_t p) {
  char header[32];
  snprintf(header, sizeof header, "pmin=%" PRIu64 "\n", p);
  part_writer pw(t, to, w, to.options.output_file, header, write_n, part_lines::plain, p);
  pw.by_seq = true;
  return write_parts_of(pw, true, [&](term_fun f) {
    for (uint32_t i = 0; i < t.seq_count; i++) {
      pw.seq = i;
      seq_for_each_term(t, i, f, &pw);
    }
  });
}

static bool newpgen_parts(const sieve_table &t, const sieve_writer &w, const output_settings &to, uint64_t p) {
  bool ok = true;
  for (uint32_t i = 0; i < t.seq_count; i++) {
    int r = npg_row(t.SEQ[i].c);
    char header[96];
    snprintf(header, sizeof header, "%" PRIu64 ":%c:1:%u:%d\n", p, npg_formats[r].type, t.base, npg_formats[r].mode);
    part_writer pw(t, to, w, npg_name(t, i).s, header, npg_writer(r), part_lines::plain, p);
    ok = write_parts_of(pw, true, [&](term_fun f) { seq_for_each_term(t, i, f, &pw); }) && ok;
  }
  return ok;
}

static bool prp_parts(const sieve_table &t, const sieve_writer &w, const output_settings &to, uint64_t p) {
  bool used[4] = {false, false, false, false};
  for (uint32_t i = 0; i < t.seq_count; i++) used[npg_row(t.SEQ[i].c)] = true;
  bool ok = true;
  for (int r = 0; r < 4; r++) {
    if (!used[r]) continue;
    char header[96];
    snprintf(header, sizeof header, "%" PRIu64 ":%c:1:%u:%d\n", p, npg_formats[r].type, t.base, npg_formats[r].mode);
    part_writer pw(t, to, w, prp_name(t, r).s, header, npg_writer(r), part_lines::plain, p);
    pw.row = r;
    ok = write_parts_of(pw, false, [&](term_fun f) { for_each_term(t, f, &pw); }) && ok;
  }
  return ok;
}

static bool pfgw_parts(const sieve_table &t, const sieve_writer &w, const output_settings &to, uint64_t p) {
  char header[96];
  snprintf(header, sizeof header, "ABC $a*%u^$b$c // Sieved to %" PRIu64 " with quorlex\n", t.base, p);
  part_writer pw(t, to, w, pfgw_name(t).s, header, write_knc, part_lines::by_n, p);
  return write_parts_of(pw, false, [&](term_fun f) { for_each_term(t, f, &pw); });
}

static bool abcd_parts(const sieve_table &t, const sieve_writer &w, const output_settings &to, uint64_t p) {
  part_writer pw(t, to, w, abcd_name(t).s, "", write_abcd_delta, part_lines::abcd, p);
  pw.by_seq = true;
  return write_parts_of(pw, true, [&](term_fun f) {
    for (uint32_t i = 0; i < t.seq_count; i++) {
      pw.seq = i;
      seq_for_each_term(t, i, f, &pw);
    }
  });
}

static bool gfn_parts(const sieve_table &t, const sieve_writer &w, const output_settings &to, uint64_t p) {
  char header[64];
  snprintf(header, sizeof header, "ABC $a^$b+1 // %" PRIu64 "\n", p);
  part_writer pw(t, to, w, to.options.output_file, header, write_gfn, part_lines::by_n, p);
  return write_parts_of(pw, false, [&](term_fun f) { for_each_term(t, f, &pw); });
}

// ---------------------------------------------------------------------------
// The table of writers

static void output_file_names(const sieve_table &, const run_options &o, std::vector<std::string> &names) {
  names.push_back(o.output_file);
}

static void newpgen_names(const sieve_table &t, const run_options &, std::vector<std::string> &names) {
  for (uint32_t i = 0; i < t.seq_count; i++) names.push_back(npg_name(t, i).s);
}

static void prp_names(const sieve_table &t, const run_options &, std::vector<std::string> &names) {
  bool used[4] = {false, false, false, false};
  for (uint32_t i = 0; i < t.seq_count; i++) used[npg_row(t.SEQ[i].c)] = true;
  for (int r = 0; r < 4; r++)
    if (used[r]) names.push_back(prp_name(t, r).s);
}

static void pfgw_names(const sieve_table &t, const run_options &, std::vector<std::string> &names) { names.push_back(pfgw_name(t).s); }

static void abcd_names(const sieve_table &t, const run_options &, std::vector<std::string> &names) { names.push_back(abcd_name(t).s); }

// A new format is a row here, its names and its writer.
static constexpr sieve_writer writer_table[] = {
    {"sieve file", "quorlex", nullptr, false, output_file_names, write_own_file, own_parts},
    {"NewPGen file", "NewPGen", &run_options::newpgen, false, newpgen_names, write_newpgen_files, newpgen_parts},
    {"PRP file", "PRP", &run_options::prp, false, prp_names, write_prp_files, prp_parts},
    {"pfgw file", "abc", &run_options::pfgw, false, pfgw_names, write_pfgw_file, pfgw_parts},
    {"ABCD file", "ABCD", &run_options::abcd, false, abcd_names, write_abcd_file, abcd_parts},
    {"GFN file", "abc", nullptr, true, output_file_names, write_gfn_file, gfn_parts},
};

std::span<const sieve_writer> sieve_writers() { return writer_table; }

// Whether this run writes the format: one of the sieve in hand (GFN or not)
// that its option (or -o) asks for.
static bool sieve_writer_asked(const sieve_table &t, const run_options &o, const sieve_writer &w) {
  if (w.gfn != (t.isGFN != 0)) return false;
  return w.option != nullptr ? o.*w.option : o.output_file != nullptr;
}

bool format_option_given(const run_options &o) {
  for (const sieve_writer &w : writer_table)
    if (w.option != nullptr && o.*w.option) return true;
  return false;
}

bool write_output_files(const sieve_table &t, const output_settings &out, uint64_t p, bool with_parts) {
  const run_options &o = out.options;
  // With -C alone the sieve files carry the bound, and a checkpoint left by
  // an earlier run describes older files: it goes first, so that no kill
  // leaves it beside the new files, which it would not match.
  if (o.checkpoint && !o.factors) remove_stale_file(o.checkpoint_file_name, out.file_change_hook);
  bool ok = true;
  // "-o -" sends the sieve to standard output once, at the end of the run:
  // a save in between has no file to replace there.
  const bool to_stdout = o.output_file != nullptr && strcmp(o.output_file, "-") == 0;
  for (const sieve_writer &w : writer_table)
    if (sieve_writer_asked(t, o, w) && !(to_stdout && w.option == nullptr && !with_parts))
      ok = w.write(t, w, out, p) && ok;
  if (with_parts && o.split > 1)
    for (const sieve_writer &w : writer_table)
      if (sieve_writer_asked(t, o, w)) ok = w.write_parts(t, w, out, p) && ok;
  // With -C -f the sieve files now carry the bound, and the checkpoint must
  // not outlive them. Should one of them have failed, it may be all that
  // records how far the sieve got.
  if (o.checkpoint && o.factors && ok) remove_stale_file(o.checkpoint_file_name, out.file_change_hook);
  return ok;
}

std::vector<sieve_file> sieve_files_written(const sieve_table &t, const run_options &o) {
  std::vector<sieve_file> files;
  std::vector<std::string> names;
  for (const sieve_writer &w : writer_table) {
    if (!sieve_writer_asked(t, o, w)) continue;
    names.clear();
    w.names(t, o, names);
    for (const std::string &name : names) {
      files.push_back({name, w.role});
      for (uint32_t j = 1; o.split > 1 && j <= o.split; j++) files.push_back({part_file_name(name, j), w.role});
    }
  }
  return files;
}
