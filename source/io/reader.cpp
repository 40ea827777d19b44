// The reader of every input format. Each file is tried in every format in
// turn, on a fresh stream; the first format whose first line fits reads it,
// and any later line that does not fit ends the run with its line number.
#include "io/reader.h"

#include <zlib.h>

#include <sys/stat.h>
#include <unistd.h>

#include <bit>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "base/text.h"
#include "base/util.h"
#include "io/gfn_reader.h"
#include "sieve/sequences.h"
#include "sieve/subseq.h"

// ---------------------------------------------------------------------------
// Input reader

// The longest line a sieve file may hold, its newline aside: far more than
// any line of any format needs (the longest term is 62 characters), and a
// bound on the memory and time that one line can take.
static const size_t MAX_LINE = 4096;

// The lines of a stream, read in large blocks (a sieve file has millions of
// short lines, and getline costs more per line than all the rest of reading
// one). The text not yet handed out is [at, end) of buf, followed by room for
// a NUL; the NUL that ends the line handed out last overwrites the first
// byte of the next, kept in held. A line longer than MAX_LINE is handed out
// cut to its first MAX_LINE characters, with cut set, and the rest of it is
// passed over unread by the next call.
struct line_reader {
  static const size_t BLOCK = 1 << 16;
  std::vector<char> buf;
  size_t at = 0, end = 0;
  bool done = false;  // the end of the stream or a read error was met
  size_t held_at = SIZE_MAX;
  char held = 0;
  bool cut = false;     // the line handed out last was cut at MAX_LINE
  bool odd_cr = false;  // a carriage return not before a newline was read
  bool cr_last = false;  // the last block read ended in a carriage return
  const input_session *session = nullptr;  // its poll is called after each block read

  // The next line, newline included (the last line may lack it), as a C
  // string of *len bytes; null when none is left.
  char *next(FILE *f, size_t *len) {
    // The first word of the line is loaded before the byte held is put
    // back, and takes it in the register: a wide load of a byte just stored
    // waits for the store to reach the cache (as long as the rest of a short
    // line's reading).
    uint64_t word = 0;
    bool have_word = false;
    if (held_at != SIZE_MAX) {
      if (std::endian::native == std::endian::little && held_at == at && end - at >= 8 && !cut) {
        memcpy(&word, buf.data() + at, 8);
        word = (word & ~UINT64_C(0xFF)) | (unsigned char)held;
        have_word = true;
      }
      buf[held_at] = held, held_at = SIZE_MAX;
    }
    if (cut) skip_rest(f);
    for (;;) {
      char *from = buf.data() + at;
      size_t look = end - at < MAX_LINE + 1 ? end - at : MAX_LINE + 1;
      char *nl = have_word ? find_newline(from, look, word) : find_newline(from, look);
      have_word = false;
      size_t stop;
      if (nl != nullptr) {
        stop = (size_t)(nl + 1 - buf.data());
      } else if (look > MAX_LINE) {
        stop = at + MAX_LINE;
        cut = true;
      } else if (done) {
        if (at == end) return nullptr;
        stop = end;
      } else {
        refill(f);
        continue;
      }
      *len = stop - at;
      held_at = stop;
      held = buf[stop];
      buf[stop] = '\0';
      at = stop;
      return from;
    }
  }

 private:
  // The first newline of [from, from + look), or null. Most lines are a few
  // characters: their first word is searched in place, a byte equal to
  // '\n' made the only zero byte below any other (the borrow of the test
  // runs upward alone), before memchr takes the rest.
  static char *find_newline(char *from, size_t look) {
    if (std::endian::native == std::endian::little && look >= 8) {
      uint64_t w;
      memcpy(&w, from, 8);
      return find_newline(from, look, w);
    }
    return look != 0 ? (char *)memchr(from, '\n', look) : nullptr;
  }
  // The same with look >= 8 and the first 8 bytes in w (little-endian).
  static char *find_newline(char *from, size_t look, uint64_t w) {
    uint64_t x = w ^ UINT64_C(0x0a0a0a0a0a0a0a0a);
    uint64_t z = (x - UINT64_C(0x0101010101010101)) & ~x & UINT64_C(0x8080808080808080);
    if (z != 0) return from + (std::countr_zero(z) >> 3);
    return look > 8 ? (char *)memchr(from + 8, '\n', look - 8) : nullptr;
  }

  // Passes over the rest of a cut line, its newline included.
  __attribute__((noinline)) void skip_rest(FILE *f) {
    cut = false;
    for (;;) {
      char *nl = at < end ? (char *)memchr(buf.data() + at, '\n', end - at) : nullptr;
      if (nl != nullptr) {
        at = (size_t)(nl + 1 - buf.data());
        return;
      }
      at = end;
      if (done) return;
      refill(f);
    }
  }

  // Reads the next block, keeping the unfinished line at the front.
  __attribute__((noinline)) void refill(FILE *f) {
    if (at > 0) {
      memmove(buf.data(), buf.data() + at, end - at);
      end -= at;
      at = 0;
    }
    if (buf.size() < end + BLOCK + 1) buf.resize(end + BLOCK + 1);
    size_t got = fread(buf.data() + end, 1, buf.size() - 1 - end, f);
    // A read that a signal broke off is no read error: the poll sees the
    // stop, or the next call reads on.
    bool interrupted = ferror(f) && errno == EINTR;
    if (interrupted) clearerr(f);
    if (got == 0 && !interrupted) done = true;
    if (session != nullptr && session->poll != nullptr) session->poll(*session);
    // A NUL byte is valid in no line: it becomes a character that no
    // format accepts, rather than cutting the line short.
    char *data = buf.data() + end, *stop = data + got;
    for (char *z = (char *)memchr(data, '\0', got); z != nullptr; z = (char *)memchr(z + 1, '\0', (size_t)(stop - (z + 1))))
      *z = '\x01';
    // CR LF line ends are the common case: only another carriage return
    // makes read_line look for them. A block may end between CR and LF.
    if (got != 0 && cr_last && data[0] != '\n') odd_cr = true;
    if (!odd_cr && memchr(data, '\r', got) != nullptr) {
      // A loop without an early exit, which the compiler vectorises.
      const unsigned char *u = (const unsigned char *)data;
      unsigned char odd = 0;
      for (size_t i = 0; i + 1 < got; i++) odd |= (unsigned char)((u[i] == '\r') & (u[i + 1] != '\n'));
      odd_cr = odd != 0;
    }
    cr_last = got != 0 && stop[-1] == '\r';
    end += got;
  }
};

// The text of a line from its first non-blank character (after a UTF-8
// byte-order mark, which is read as nothing before the first line).
static char *line_text(char *line, size_t len, bool first) {
  if (first && len >= 3 && memcmp(line, "\xEF\xBB\xBF", 3) == 0) line += 3;
  while (is_blank(*line)) line++;
  return line;
}

// A carriage return with text after it in the line: the file's lines end in
// CR alone, and what looks like one line is many.
static bool has_inner_cr(const char *text) {
  const char *cr = strchr(text, '\r');
  if (cr == nullptr) return false;
  while (is_blank(*cr)) cr++;
  return *cr != '\0';
}

// The lines that no format reads, refused whatever the file's format: a
// line cut at MAX_LINE that is no comment, and a line with a carriage
// return inside.
static void check_line(const line_reader &lines, const char *text, const char *path, int32_t line_counter) {
  if (lines.odd_cr && has_inner_cr(text))
    error("Line %d of input file `%s' holds a carriage return before its end: lines must end in LF or CR LF.",
          line_counter, path);
  if (lines.cut)
    error("Line %d of input file `%s' is longer than %zu characters.", line_counter, path, MAX_LINE);
}

// The next line that holds something, from its first non-blank character,
// newline included; null at the end or on a read error. A comment is passed
// over whatever its length; any other line longer than MAX_LINE, or with a
// carriage return inside, ends the run naming the file and line.
static char *read_line(FILE *f, line_reader &lines, const char *path, int32_t &line_counter) {
  size_t len;
  char *buf;
  while ((buf = lines.next(f, &len)) != nullptr) {
    line_counter++;
    char *s = line_text(buf, len, line_counter == 1);
    if (__builtin_expect(lines.cut || lines.odd_cr, 0) && *s != '#') check_line(lines, s, path, line_counter);
    if (*s != '\0' && *s != '#') return s;
  }
  return nullptr;
}

[[noreturn]] static void line_error(const input_session &session, const char *message, const char *format,
                                    const char *path) {
  error("Line %d: %s in %s format file `%s'.", session.line_count, message, format, path);
}

// A fresh stream on a copy of an input, from its start (the copy keeps its
// own offset).
static FILE *reopen_copy(FILE *copy, const char *path) {
  int fd = dup(fileno(copy));  // shares the offset of the copy
  FILE *f = fd >= 0 && lseek(fd, 0, SEEK_SET) == 0 ? fdopen(fd, "r") : nullptr;
  if (f == nullptr) {
    if (fd >= 0) close(fd);
    error("Failed to open input file `%s'.", path);
  }
  return f;
}

// The stream begins with gzip's magic bytes, whatever the file's name; the
// stream is back at its start either way.
static bool gzip_stream(FILE *f) {
  unsigned char magic[2];
  size_t n = fread(magic, 1, 2, f);
  rewind(f);
  return n == 2 && magic[0] == 0x1f && magic[1] == 0x8b;
}

// A gzip file is read through a copy of what it holds, made at its first
// open (every format is tried on a fresh stream), in an unnamed temporary
// file; the session's poll runs between blocks, as when a file is read.
static FILE *decompressed_copy(input_session &session, FILE *f, const char *path) {
  for (const auto &[name, copy] : session.decompressed)
    if (name == path) return copy;
  FILE *copy = tmpfile();
  if (copy == nullptr) error("Failed to open input file `%s'.", path);
  session.decompressed.emplace_back(path, copy);
  int fd = dup(fileno(f));
  gzFile z = fd >= 0 ? gzdopen(fd, "rb") : nullptr;
  if (z == nullptr) {
    if (fd >= 0) close(fd);
    error("Failed to open input file `%s'.", path);
  }
  std::vector<char> block(1 << 16);
  for (;;) {
    int n = gzread(z, block.data(), (unsigned)block.size());
    int code = Z_OK;
    const char *why = gzerror(z, &code);
    // A file cut short ends without an error from gzread, but with one here.
    if (n < 0 || (code != Z_OK && code != Z_STREAM_END)) {
      std::string text = why;  // "<fd:N>: what", the stream's name first
      if (text.rfind("<fd:", 0) == 0 && text.find(": ") != std::string::npos) text.erase(0, text.find(": ") + 2);
      gzclose(z);
      error("Compressed input file `%s' is damaged: %s.", path, text.c_str());
    }
    if (n == 0) break;
    if (fwrite(block.data(), 1, (size_t)n, copy) != (size_t)n) {
      gzclose(z);
      error("Failed to open input file `%s'.", path);
    }
    if (session.poll != nullptr) session.poll(session);
  }
  gzclose(z);
  if (fflush(copy) != 0) error("Failed to open input file `%s'.", path);
  return copy;
}

// Standard input, named "-", can be read only once, but each format is
// tried on a fresh stream: the first open copies it to an unnamed temporary
// file, and every open of "-" reads that copy from its start. The copy is
// made line by line, so that a line too long for any format ends the run at
// once (a comment is cut to its start), however long the input runs on.
// A file compressed with gzip is read from its decompressed copy.
static FILE *open_input(input_session &session, const char *path) {
  if (path[0] != '-' || path[1] != '\0') {
    FILE *f = xfopen(path, "r", error);
    if (!gzip_stream(f)) return f;
    FILE *copy;
    try {
      copy = decompressed_copy(session, f, path);
    } catch (...) {
      fclose(f);
      throw;
    }
    fclose(f);
    return reopen_copy(copy, path);
  }
  FILE *&copy = session.stdin_copy;
  if (copy == nullptr) {
    copy = tmpfile();
    if (copy == nullptr) error("Failed to open input file `%s'.", path);
    line_reader lines;
    lines.session = &session;
    size_t len;
    int32_t &line_counter = session.line_count;
    line_counter = 0;
    for (char *line; (line = lines.next(stdin, &len)) != nullptr;) {
      line_counter++;
      if (lines.cut && *line_text(line, len, line_counter == 1) != '#') check_line(lines, line, path, line_counter);
      if (fwrite(line, 1, len, copy) != len || (lines.cut && fputc('\n', copy) == EOF))
        error("Failed to open input file `%s'.", path);
    }
    if (ferror(stdin) || fflush(copy) != 0) error("Failed to open input file `%s'.", path);
  }
  return reopen_copy(copy, path);
}

// An input file open for one recognition try; closed on every way out.
struct input_file {
  FILE *f;
  const char *path;
  line_reader lines;
  input_session &session;
  input_file(input_session &s, const char *p) : f(open_input(s, p)), path(p), session(s) {
    lines.session = &s;
    s.line_count = 0;
  }
  ~input_file() { close(); }
  input_file(const input_file &) = delete;
  input_file &operator=(const input_file &) = delete;
  char *read_line() { return ::read_line(f, lines, path, session.line_count); }
  void close() {
    if (f != nullptr) xfclose(f, path);
    f = nullptr;
  }
  // The end of the file was reached: a read error is fatal, else close.
  void finish(const char *format) {
    if (ferror(f)) line_error(session, "Read error", format, path);
    close();
  }
};

[[noreturn]] static void line_error(const char *message, const char *format, const input_file &in) {
  line_error(in.session, message, format, in.path);
}

// The largest exponent a sieve can hold: 4294967295 marks "no exponent".
static const uint64_t MAX_EXPONENT = UINT32_MAX - 1;

// One term read from the current line of the file at path.
static void add_term(sieve_table &t, uint64_t k, uint64_t n, int64_t c, const input_file &in) {
  const char *path = in.path;
  const int32_t line_counter = in.session.line_count;
  if (n > MAX_EXPONENT)
    error("Exponent %" PRIu64 " is too large: at most %" PRIu64 " is supported (input file `%s', line %d).", n,
          MAX_EXPONENT, path, line_counter);
  int r = add_seq_knc(t, k, (uint32_t)n, c);
  if (r == SEQ_N_DUPLICATE)
    error("Duplicate term %s in input file `%s', line %d.", kbnc_str(t, k, t.base, (uint32_t)n, c).c_str(), path, line_counter);
  if (r == SEQ_N_SMALLER)
    error("Smaller term %s follows larger term in input file `%s', line %d.", kbnc_str(t, k, t.base, (uint32_t)n, c).c_str(),
          path, line_counter);
}

// A matched line whose number did not fit its field ends the run, naming it.
static void check_numbers(const std::string &bad, const char *format, const input_file &in) {
  if (bad.empty()) return;
  std::string message = "Number `" + quoted_start(bad.c_str()) + "' is out of range";
  line_error(message.c_str(), format, in);
}

// Text where a line must end ends the run, quoting the start of the text.
[[noreturn]] static void text_after(const char *field, const char *text, const char *format, const input_file &in) {
  std::string message = "Text `" + quoted_start(text) + "' after the " + field;
  line_error(message.c_str(), format, in);
}

// A line in the shape of a sequence that scan_seq refused (result r, with
// the text it names in bad) ends the run.
static void check_seq(int r, const std::string &bad, const char *format, const input_file &in) {
  if (r == SEQ_TEXT_AFTER) text_after("sequence", bad.c_str(), format, in);
  if (r == SEQ_BAD_NUMBER) check_numbers(bad, format, in);
}

// A bound read from a header runs up to white space or the end of the line:
// 1e9 or 1000x is no bound of 1. In the own format nothing else may follow
// it; in the others a comment may go on after the white space.
static void check_bound_end(text_scan &t, bool alone, const char *format, const input_file &in) {
  if (alone ? !t.blank_rest() : *t.s != '\0' && !is_blank(*t.s)) text_after("bound", t.s, format, in);
}

// A line of numbers in the form the writers give it: fields parted by one
// blank, unsigned numbers without a sign, and nothing after the last but the
// newline. Such a line is read here, several times faster than by text_scan;
// a field this does not take (another form, or a number that may not fit)
// sends the line to text_scan, which reads it the same way or says what is
// wrong with it.
struct plain_fields {
  const char *p;

  bool digits(uint64_t *v, int most) {
    const char *start = p;
    uint64_t x = 0;
    for (unsigned d; (d = (unsigned char)*p - '0') < 10; p++) x = x * 10 + d;
    if (p == start || p - start > most) return false;
    *v = x;
    return true;
  }
  // Up to 19 digits, which cannot overflow; 18 for i64.
  bool u64(uint64_t *v) { return digits(v, 19); }
  bool u32(uint32_t *v) {
    uint64_t x;
    if (!digits(&x, 10) || x > UINT32_MAX) return false;
    *v = (uint32_t)x;
    return true;
  }
  bool i64(int64_t *v) {
    bool negative = *p == '-';
    if (*p == '-' || *p == '+') p++;
    uint64_t x;
    if (!digits(&x, 18)) return false;
    *v = negative ? -(int64_t)x : (int64_t)x;
    return true;
  }
  bool blank() { return *p == ' ' ? (p++, true) : false; }
  bool end() {
    if (*p == '\n') p++;
    return *p == '\0';
  }
};

static void report_read(uint32_t terms, uint32_t seqs, const char *format, const char *path) {
  report("Read %u term%s for %u sequence%s from %s format file `%s'.", terms, plural(terms), seqs,
         plural(seqs), format, path);
}

// ---------------------------------------------------------------------------
// The formats: a detector of the first line and a reader of each

// A plain list of sequences, one a line. An empty file is an empty list.
static bool is_seq_list(const char *first) {
  uint64_t k;
  uint32_t b;
  int64_t c;
  return first == nullptr || scan_seq(first, &k, &b, &c) != 0;
}

static void read_seq_list(sieve_table &t, input_file &in, char *first, const char *format) {
  const char *path = in.path;
  uint64_t k;
  int64_t c;
  std::string bad;
  uint32_t count = 0;
  for (char *line = first; line != nullptr; line = in.read_line()) {
    int r = parse_seq_str(t, line, path, &k, &c, &bad);
    if (r == 0) line_error("Malformed line", format, in);
    check_seq(r, bad, format, in);
    count++;
  }
  in.finish(format);
  report("Read %u sequence%s from input file `%s'.", count, plural(count), path);
}

// Whether a file's first line is the header that Header scans (its
// detector in input_formats).
template <class Header>
static bool starts_with_header(const char *first) {
  if (first == nullptr) return false;
  text_scan head(first);
  return Header().scan(head);
}

// The header of a NewPGen file; the third field is not used: any number
// will do.
struct newpgen_header {
  uint64_t bound;
  char type;
  uint32_t b;
  int64_t mode;
  bool scan(text_scan &head) {
    return head.u64(&bound) && head.lit(":") && head.chr(&type) && head.lit(":") && head.any_number() &&
           head.lit(":") && head.u32(&b) && head.lit(":") && head.i64(&mode);
  }
};

static void read_newpgen(sieve_table &t, input_file &in, char *first, const char *format) {
  const char *path = in.path;
  text_scan head(first);
  newpgen_header h;
  h.scan(head);
  check_numbers(head.bad, format, in);
  if (!head.blank_rest()) text_after("header", head.s, format, in);
  check_and_set_base(t, h.b, path);
  set_p_min(in.session, h.bound, path);
  bool kind_known = (h.type == 'P' && (h.mode == 257 || h.mode == 32769)) ||
                    (h.type == 'M' && (h.mode == 258 || h.mode == 32770));
  if (!kind_known)
    line_error("Unrecognised sieve type", format, in);

  uint32_t seqs_before = t.seq_count, terms = 0;
  for (char *line; (line = in.read_line()) != nullptr;) {
    uint64_t x;
    uint32_t n;
    plain_fields plain{line};
    if (!(plain.u64(&x) && plain.blank() && plain.u32(&n) && plain.end())) {
      text_scan scan(line);
      if (!(scan.u64(&x) && scan.u32(&n) && scan.blank_rest())) line_error("Malformed line", format, in);
      check_numbers(scan.bad, format, in);
    }
    switch (h.mode) {
      case 257: add_term(t, x, n, 1, in); break;
      case 258: add_term(t, x, n, -1, in); break;
      case 32769:
        // c is signed 64-bit: a value beyond it cannot be held.
        if (x > (uint64_t)INT64_MAX) line_error("Malformed line", format, in);
        add_term(t, 1, n, (int64_t)x, in);
        break;
      default:
        if (x > (uint64_t)INT64_MAX + 1) line_error("Malformed line", format, in);
        add_term(t, 1, n, (int64_t)(0 - x), in);
        break;
    }
    terms++;
  }
  in.finish(format);
  report_read(terms, t.seq_count - seqs_before, format, path);
}

// A GFN file: terms x^N+1 of one N (io/gfn_reader.h).
static bool is_gfn(const char *first) { return first != nullptr && gfn_reader::is_header(first); }

static void read_gfn(sieve_table &t, input_file &in, char *first, const char *format) {
  gfn_reader gfn(t, in.session, in.path, format);
  uint64_t bound;
  gfn.header(first, &bound);
  set_p_min(in.session, bound, in.path);
  for (char *line; (line = in.read_line()) != nullptr;) gfn.term(line);
  in.finish(format);
  gfn.finish();
}

// The header of a pfgw file up to its letters; a bound may follow.
struct pfgw_header {
  char l1, l2, l3;
  uint32_t b;
  bool scan(text_scan &head) {
    return head.lit("ABC $") && head.chr(&l1) && head.lit("*") && head.u32(&b) && head.lit("^$") && head.chr(&l2) &&
           head.skip_in("+$") && head.chr(&l3);
  }
};

static void read_pfgw(sieve_table &t, input_file &in, char *first, const char *format) {
  const char *path = in.path;
  text_scan head(first);
  pfgw_header h;
  h.scan(head);
  uint64_t bound;
  bool have_bound = head.lit(" // Sieved to ") && head.u64(&bound);
  check_numbers(head.bad, format, in);
  if (have_bound) check_bound_end(head, false, format, in);
  if (have_bound) set_p_min(in.session, bound, path);
  if (h.l1 != 'a' || h.l2 != 'b' || h.l3 != 'c') line_error("Unrecognised header", format, in);
  check_and_set_base(t, h.b, path);

  uint32_t seqs_before = t.seq_count, terms = 0;
  for (char *line; (line = in.read_line()) != nullptr;) {
    uint64_t k;
    uint32_t n;
    int64_t c;
    plain_fields plain{line};
    if (!(plain.u64(&k) && plain.blank() && plain.u32(&n) && plain.blank() && plain.i64(&c) && plain.end())) {
      text_scan scan(line);
      if (!(scan.u64(&k) && scan.u32(&n) && scan.i64(&c) && scan.blank_rest())) line_error("Malformed line", format, in);
      check_numbers(scan.bad, format, in);
    }
    add_term(t, k, n, c, in);
    terms++;
  }
  in.finish(format);
  report_read(terms, t.seq_count - seqs_before, format, path);
}

static bool scan_own_header(text_scan &head, uint64_t *bound) { return head.lit("pmin=") && head.u64(bound); }

static bool is_own(const char *first) {
  if (first == nullptr) return false;
  text_scan head(first);
  uint64_t bound;
  return scan_own_header(head, &bound);
}

static void read_own(sieve_table &t, input_file &in, char *first, const char *format) {
  const char *path = in.path;
  text_scan head(first);
  uint64_t bound;
  scan_own_header(head, &bound);
  check_numbers(head.bad, format, in);
  check_bound_end(head, true, format, in);
  set_p_min(in.session, bound, path);

  bool have_header = false;
  uint64_t k = 0;
  int64_t c = 0;
  uint32_t terms = 0, headers = 0;
  std::vector<std::pair<uint64_t, int64_t>> created;
  std::string bad;
  for (char *line; (line = in.read_line()) != nullptr;) {
    uint32_t n;
    plain_fields plain{line};
    text_scan scan(line);
    if ((plain.u32(&n) && plain.end()) || (scan.u32(&n) && scan.blank_rest())) {
      if (!have_header) line_error("Missing sequence header", format, in);
      check_numbers(scan.bad, format, in);
      add_term(t, k, n, c, in);
      terms++;
    } else {
      uint32_t before = t.seq_count;
      int r = parse_seq_str(t, line, path, &k, &c, &bad);
      if (r == 0) line_error("Malformed line", format, in);
      check_seq(r, bad, format, in);
      if (t.seq_count > before) created.push_back({k, c});
      have_header = true;
      headers++;
    }
  }
  in.finish(format);
  report_read(terms, headers, format, path);
  // A header without term lines is a sequence without terms: it leaves the
  // sieve, logged as one that the sieve empties, and must not come back as a
  // new sequence of its own.
  for (const auto &kc : created) drop_empty_seq(t, kc.first, kc.second);
}

// The header of a sequence in an ABCD file, up to its first exponent.
struct abcd_header {
  uint64_t k;
  int64_t c;
  uint32_t b, first;
  bool scan(text_scan &head) {
    return head.lit("ABCD ") && head.u64(&k) && head.lit("*") && head.u32(&b) && head.lit("^$a") && head.i64(&c) &&
           head.lit(" [") && head.u32(&first);
  }
};

// A header per sequence with its first exponent, then one difference per
// further term. The first line is a header.
static void read_abcd(sieve_table &t, input_file &in, char *first, const char *format) {
  const char *path = in.path;
  uint64_t k = 0;
  int64_t c = 0;
  uint32_t n = 0, terms = 0, headers = 0;
  for (char *line = first; line != nullptr; line = in.read_line()) {
    uint32_t d;
    plain_fields plain{line};
    text_scan scan(line);
    bool plain_line = plain.u32(&d) && plain.end();
    if (plain_line || scan.u32(&d)) {
      if (!plain_line && !scan.blank_rest()) line_error("Malformed line", format, in);
      check_numbers(scan.bad, format, in);
      uint64_t next = (uint64_t)n + d;  // never wraps round to a smaller exponent
      add_term(t, k, next, c, in);
      n = (uint32_t)next;
      terms++;
      continue;
    }
    uint64_t bound;
    text_scan head(line);
    abcd_header h;
    if (!h.scan(head)) line_error("Malformed line", format, in);
    check_numbers(head.bad, format, in);
    if (!head.lit("]")) line_error("Missing `]' after the first exponent", format, in);
    bool have_bound = head.lit(" // Sieved to ") && head.u64(&bound);
    check_numbers(head.bad, format, in);
    if (have_bound) check_bound_end(head, false, format, in);
    if (have_bound) set_p_min(in.session, bound, path);
    check_and_set_base(t, h.b, path);
    k = h.k;
    c = h.c;
    n = h.first;
    add_term(t, k, n, c, in);
    terms++;
    headers++;
  }
  in.finish(format);
  report_read(terms, headers, format, path);
}

// A format of input file: its name in messages, whether a first line (null:
// the file has none) starts a file of it, and its reader, which goes on from
// that line. A file is read in the first format, in this order, whose
// detector takes its first line; no two take one line. A new format is a
// row here, with its detector and reader.
struct input_format {
  const char *name;
  bool (*detect)(const char *first);
  void (*read)(sieve_table &t, input_file &in, char *first, const char *format);
};

static const input_format input_formats[] = {
    {"candidate sequence", is_seq_list, read_seq_list},
    {"NewPGen", starts_with_header<newpgen_header>, read_newpgen},
    {"GFN", is_gfn, read_gfn},
    {"abc", starts_with_header<pfgw_header>, read_pfgw},
    {"quorlex", is_own, read_own},
    {"ABCD", starts_with_header<abcd_header>, read_abcd},
};

std::vector<const char *> input_formats_of(const char *first_line) {
  std::vector<const char *> names;
  for (const input_format &format : input_formats)
    if (format.detect(first_line)) names.push_back(format.name);
  return names;
}

int read_input_file(sieve_table &t, input_session &session, const char *path) {
  gfn_refuse_mix(session, path);
  // A folder opens for reading but reads as an error: say what it is.
  struct stat st;
  if (stat(path, &st) == 0 && S_ISDIR(st.st_mode))
    error("Failed to open input file `%s': %s.", path, strerror(EISDIR));
  // Whatever fails to fit while the file is read, its terms hold nearly all.
  auto refuse = [&t, path](size_t added) {
    memory_error(seq_table_bytes(t) + added, "for its terms", "The sieve file `%s'", path);
  };
  memory_scope scope(refuse);
  // Each format is tried on a fresh stream (the line count starts again).
  for (const input_format &format : input_formats) {
    input_file in(session, path);
    char *first = in.read_line();
    if (!format.detect(first)) continue;
    format.read(t, in, first, format.name);
    session.files_read.push_back(path);
    return 1;
  }
  return 0;
}

void set_p_min(input_session &session, uint64_t value, const char *source, bool from_checkpoint) {
  uint64_t cur = session.p_min;
  // The checkpoint of this sieve records how far it got: a higher bound
  // there always holds.
  bool checkpoint_ahead = from_checkpoint && value > cur;
  if (!checkpoint_ahead && cur != 0) {
    if (session.p_min_source == nullptr && value != cur) {
#ifdef QX_BOINC
      // A BOINC work unit is one prime range of a master sieve file: its
      // own first prime is meant to differ from the file's bound.
      report("The work unit sieves from p=%" PRIu64 "; the sieve in `%s' is at p=%" PRIu64 ".", cur, source, value);
#else
      warning("--pmin %" PRIu64 " overrides pmin=%" PRIu64 " from `%s'.", cur, value, source);
#endif
      return;
    }
    if (value >= cur) return;  // the smaller bound already in force stays
  }
  session.p_min = value;
  session.p_min_source = source;
}
