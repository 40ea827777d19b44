// The reader of every sieve-file format, the sieve-file writers,
// the periodic save and the checkpoint.
//
// A sieve file may be the only record of days of sieving, so every sieve file
// and the checkpoint are written under a temporary name in the same folder,
// flushed to disk and renamed over the old file: a run killed or failing in
// the middle of a save leaves the previous file whole.
#include "io/files.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/decimal.h"
#include "app/events.h"
#include "sieve/factors.h"
#include "base/global.h"
#include "sieve/sequences.h"
#include "sieve/subseq.h"
#include "sieve/subseq_walk.h"
#include "base/util.h"

// ---------------------------------------------------------------------------
// Input reader

// The lines of a stream, read in large blocks (a sieve file has millions of
// short lines, and getline costs more per line than all the rest of reading
// one). The text not yet handed out is [at, end) of buf, followed by room for
// a NUL; the NUL that ends the line handed out last overwrites the first
// byte of the next, kept in held.
struct line_reader {
  static const size_t BLOCK = 1 << 16;
  std::vector<char> buf;
  size_t at = 0, end = 0;
  bool done = false;  // the end of the stream or a read error was met
  size_t held_at = SIZE_MAX;
  char held = 0;

  // The next line, newline included (the last line may lack it), as a C
  // string of *len bytes; null when none is left.
  char *next(FILE *f, size_t *len) {
    if (held_at != SIZE_MAX) buf[held_at] = held, held_at = SIZE_MAX;
    for (;;) {
      char *from = buf.data() + at;
      char *nl = at < end ? (char *)memchr(from, '\n', end - at) : nullptr;
      if (nl != nullptr || (done && at < end)) {
        size_t stop = nl != nullptr ? (size_t)(nl + 1 - buf.data()) : end;
        *len = stop - at;
        held_at = stop;
        held = buf[stop];
        buf[stop] = '\0';
        at = stop;
        return from;
      }
      if (done) return nullptr;
      // Keep the unfinished line at the front, with a block of room after it.
      if (at > 0) {
        memmove(buf.data(), from, end - at);
        end -= at;
        at = 0;
      }
      if (buf.size() < end + BLOCK + 1) buf.resize(end + BLOCK + 1);
      size_t got = fread(buf.data() + end, 1, buf.size() - 1 - end, f);
      if (got == 0) done = true;
      // A NUL byte is valid in no line: it becomes a character that no
      // format accepts, rather than cutting the line short.
      char *data = buf.data() + end, *stop = data + got;
      for (char *z = (char *)memchr(data, '\0', got); z != nullptr; z = (char *)memchr(z + 1, '\0', (size_t)(stop - (z + 1))))
        *z = '\x01';
      end += got;
    }
  }
};

// White space as isspace has it in the C locale.
static bool is_blank(char ch) { return ch == ' ' || (ch >= '\t' && ch <= '\r'); }

// The next line that holds something, from its first non-blank character,
// newline included; null at the end or on a read error. A line is read
// whole, however long it is.
static char *read_line(FILE *f, line_reader &lines) {
  size_t len;
  char *buf;
  while ((buf = lines.next(f, &len)) != nullptr) {
    line_counter++;
    char *s = buf;
    // A UTF-8 byte-order mark before the first line is read as nothing.
    if (line_counter == 1 && len >= 3 && memcmp(buf, "\xEF\xBB\xBF", 3) == 0) s += 3;
    while (is_blank(*s)) s++;
    if (*s != '\0' && *s != '#') return s;
  }
  return nullptr;
}

[[noreturn]] static void line_error(const char *message, const char *format, const char *path) {
  error("Line %d: %s in %s format file `%s'.", line_counter, message, format, path);
}

// Standard input, named "-", can be read only once, but each format is
// tried on a fresh stream: the first open copies it to an unnamed temporary
// file, and every open of "-" reads that copy from its start.
static FILE *open_input(const char *path) {
  if (path[0] != '-' || path[1] != '\0') return xfopen(path, "r", error);
  static FILE *copy = nullptr;
  if (copy == nullptr) {
    copy = tmpfile();
    if (copy == nullptr) error("Failed to open input file `%s'.", path);
    char buf[65536];
    size_t got;
    while ((got = fread(buf, 1, sizeof buf, stdin)) != 0)
      if (fwrite(buf, 1, got, copy) != got) error("Failed to open input file `%s'.", path);
    if (ferror(stdin) || fflush(copy) != 0) error("Failed to open input file `%s'.", path);
  }
  int fd = dup(fileno(copy));  // shares the offset of the copy
  FILE *f = fd >= 0 && lseek(fd, 0, SEEK_SET) == 0 ? fdopen(fd, "r") : nullptr;
  if (f == nullptr) error("Failed to open input file `%s'.", path);
  line_counter = 0;
  return f;
}

// The largest exponent a sieve can hold: 4294967295 marks "no exponent".
static const uint64_t MAX_EXPONENT = UINT32_MAX - 1;

// One term read from the current line of the file at path.
static void add_term(uint64_t k, uint64_t n, int64_t c, const char *path) {
  if (n > MAX_EXPONENT)
    error("Exponent %" PRIu64 " is too large: at most %" PRIu64 " is supported (input file `%s', line %d).", n,
          MAX_EXPONENT, path, line_counter);
  int r = add_seq_knc(k, (uint32_t)n, c);
  if (r == SEQ_N_DUPLICATE)
    error("Duplicate term %s in input file `%s', line %d.", kbnc_str(k, base, (uint32_t)n, c), path, line_counter);
  if (r == SEQ_N_SMALLER)
    error("Smaller term %s follows larger term in input file `%s', line %d.", kbnc_str(k, base, (uint32_t)n, c),
          path, line_counter);
}

// A matched line whose number did not fit its field ends the run, naming it.
static void check_numbers(const std::string &bad, const char *format, const char *path) {
  if (bad.empty()) return;
  std::string message = "Number `" + bad + "' is out of range";
  line_error(message.c_str(), format, path);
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

// An input file open for one recognition try; closed on every way out.
struct input_file {
  FILE *f;
  const char *path;
  line_reader lines;
  explicit input_file(const char *p) : f(open_input(p)), path(p) {}
  ~input_file() { close(); }
  input_file(const input_file &) = delete;
  input_file &operator=(const input_file &) = delete;
  char *read_line() { return ::read_line(f, lines); }
  void close() {
    if (f != nullptr) xfclose(f, path);
    f = nullptr;
  }
  // The end of the file was reached: a read error is fatal, else close.
  void finish(const char *format) {
    if (ferror(f)) line_error("Read error", format, path);
    close();
  }
};

static void report_read(uint32_t terms, uint32_t seqs, const char *format, const char *path) {
  report("Read %u term%s for %u sequence%s from %s format file `%s'.", terms, plural(terms), seqs,
         plural(seqs), format, path);
}

// A plain list of sequences, one a line. An empty file is an empty list.
static int read_seq_list(const char *path) {
  input_file in(path);
  static const char *format = "candidate sequence";
  uint64_t k;
  int64_t c;
  std::string bad;
  uint32_t count = 0;
  char *line = in.read_line();
  if (line != nullptr) {
    int r = parse_seq_str(line, path, &k, &c, &bad);
    if (r == 0) return 0;
    check_numbers(bad, format, path);
    count = 1;
    while ((line = in.read_line()) != nullptr) {
      if (parse_seq_str(line, path, &k, &c, &bad) == 0) line_error("Malformed line", format, path);
      check_numbers(bad, format, path);
      count++;
    }
  }
  in.finish(format);
  report("Read %u sequence%s from input file `%s'.", count, plural(count), path);
  return 1;
}

static int read_newpgen(const char *path) {
  static const char *format = "NewPGen";
  input_file in(path);
  char *line = in.read_line();
  uint64_t bound;
  char type;
  uint32_t b;
  int64_t mode;
  if (line == nullptr) return 0;
  // The third field is not used: any number will do.
  text_scan head(line);
  if (!(head.u64(&bound) && head.lit(":") && head.chr(&type) && head.lit(":") && head.any_number() &&
        head.lit(":") && head.u32(&b) && head.lit(":") && head.i64(&mode)))
    return 0;
  check_numbers(head.bad, format, path);
  check_and_set_base(b, path);
  set_p_min(bound, path);
  if (!((type == 'P' && (mode == 257 || mode == 32769)) || (type == 'M' && (mode == 258 || mode == 32770))))
    line_error("Unrecognised sieve type", format, path);

  uint32_t seqs_before = seq_count, terms = 0;
  while ((line = in.read_line()) != nullptr) {
    uint64_t x;
    uint32_t n;
    plain_fields plain{line};
    if (!(plain.u64(&x) && plain.blank() && plain.u32(&n) && plain.end())) {
      text_scan t(line);
      if (!(t.u64(&x) && t.u32(&n) && t.blank_rest())) line_error("Malformed line", format, path);
      check_numbers(t.bad, format, path);
    }
    switch (mode) {
      case 257: add_term(x, n, 1, path); break;
      case 258: add_term(x, n, -1, path); break;
      case 32769:
        // c is signed 64-bit: a value beyond it cannot be held.
        if (x > (uint64_t)INT64_MAX) line_error("Malformed line", format, path);
        add_term(1, n, (int64_t)x, path);
        break;
      default:
        if (x > (uint64_t)INT64_MAX + 1) line_error("Malformed line", format, path);
        add_term(1, n, (int64_t)(0 - x), path);
        break;
    }
    terms++;
  }
  in.finish(format);
  report_read(terms, seq_count - seqs_before, format, path);
  return 1;
}

// A GFN file lists terms x^y+1 with the exponent y fixed and x varying, which
// is no sequence k*b^n+c with n varying: sieving it as the terms n = x of
// 1*y^n+1 would find factors of numbers other than those printed.
static int refuse_gfn(const char *path) {
  input_file in(path);
  char *line = in.read_line();
  uint64_t bound;
  if (line == nullptr || sscanf(line, "ABC $a^$b+1 // %" SCNu64, &bound) != 1) return 0;
  error("GFN file `%s' lists terms x^y+1, which cannot be sieved as k*b^n+c.", path);
}

static int read_pfgw(const char *path) {
  static const char *format = "abc";
  input_file in(path);
  char *line = in.read_line();
  char l1, l2, l3;
  uint32_t b;
  uint64_t bound;
  if (line == nullptr) return 0;
  text_scan head(line);
  if (!(head.lit("ABC $") && head.chr(&l1) && head.lit("*") && head.u32(&b) && head.lit("^$") && head.chr(&l2) &&
        head.skip_in("+$") && head.chr(&l3)))
    return 0;
  bool have_bound = head.lit(" // Sieved to ") && head.u64(&bound);
  check_numbers(head.bad, format, path);
  if (have_bound) set_p_min(bound, path);
  if (l1 != 'a' || l2 != 'b' || l3 != 'c') line_error("Unrecognised header", format, path);
  check_and_set_base(b, path);

  uint32_t seqs_before = seq_count, terms = 0;
  while ((line = in.read_line()) != nullptr) {
    uint64_t k;
    uint32_t n;
    int64_t c;
    plain_fields plain{line};
    if (!(plain.u64(&k) && plain.blank() && plain.u32(&n) && plain.blank() && plain.i64(&c) && plain.end())) {
      text_scan t(line);
      if (!(t.u64(&k) && t.u32(&n) && t.i64(&c) && t.blank_rest())) line_error("Malformed line", format, path);
      check_numbers(t.bad, format, path);
    }
    add_term(k, n, c, path);
    terms++;
  }
  in.finish(format);
  report_read(terms, seq_count - seqs_before, format, path);
  return 1;
}

static int read_own(const char *path) {
  static const char *format = "quorlex";
  input_file in(path);
  char *line = in.read_line();
  uint64_t bound;
  if (line == nullptr) return 0;
  text_scan head(line);
  if (!(head.lit("pmin=") && head.u64(&bound))) return 0;
  check_numbers(head.bad, format, path);
  set_p_min(bound, path);

  bool have_header = false;
  uint64_t k = 0;
  int64_t c = 0;
  uint32_t terms = 0, headers = 0;
  std::vector<std::pair<uint64_t, int64_t>> created;
  std::string bad;
  while ((line = in.read_line()) != nullptr) {
    uint32_t n;
    plain_fields plain{line};
    text_scan t(line);
    if ((plain.u32(&n) && plain.end()) || (t.u32(&n) && t.blank_rest())) {
      if (!have_header) line_error("Missing sequence header", format, path);
      check_numbers(t.bad, format, path);
      add_term(k, n, c, path);
      terms++;
    } else {
      uint32_t before = seq_count;
      if (parse_seq_str(line, path, &k, &c, &bad) == 0) line_error("Malformed line", format, path);
      check_numbers(bad, format, path);
      if (seq_count > before) created.push_back({k, c});
      have_header = true;
      headers++;
    }
  }
  in.finish(format);
  // A header without term lines (a sequence emptied at the end of a run)
  // must not come back as a new sequence of its own.
  for (const auto &kc : created) drop_empty_seq(kc.first, kc.second);
  report_read(terms, headers, format, path);
  return 1;
}

// A header per sequence with its first exponent, then one difference per
// further term.
static int read_abcd(const char *path) {
  static const char *format = "ABCD";
  input_file in(path);
  bool have_header = false;
  uint64_t k = 0;
  int64_t c = 0;
  uint32_t n = 0, terms = 0, headers = 0;
  char *line;
  while ((line = in.read_line()) != nullptr) {
    uint32_t d;
    plain_fields plain{line};
    text_scan t(line);
    bool plain_line = plain.u32(&d) && plain.end();
    if (plain_line || t.u32(&d)) {
      if (!have_header) return 0;
      if (!plain_line && !t.blank_rest()) line_error("Malformed line", format, path);
      check_numbers(t.bad, format, path);
      uint64_t next = (uint64_t)n + d;  // never wraps round to a smaller exponent
      add_term(k, next, c, path);
      n = (uint32_t)next;
      terms++;
      continue;
    }
    uint64_t hk, bound;
    int64_t hc;
    uint32_t b, first;
    text_scan head(line);
    if (!(head.lit("ABCD ") && head.u64(&hk) && head.lit("*") && head.u32(&b) && head.lit("^$a") &&
          head.i64(&hc) && head.lit(" [") && head.u32(&first))) {
      if (!have_header) return 0;
      line_error("Malformed line", format, path);
    }
    bool have_bound = head.lit("] // Sieved to ") && head.u64(&bound);
    check_numbers(head.bad, format, path);
    if (have_bound) set_p_min(bound, path);
    check_and_set_base(b, path);
    have_header = true;
    k = hk;
    c = hc;
    n = first;
    add_term(k, n, c, path);
    terms++;
    headers++;
  }
  if (!have_header) return 0;
  in.finish(format);
  report_read(terms, headers, format, path);
  return 1;
}

// The input files read so far, in order: the checkpoint's messages name them.
static std::vector<std::string> inputs_read;

int read_input_file(const char *path) {
  isGFN = 0;
  // A folder opens for reading but reads as an error: say what it is.
  struct stat st;
  if (stat(path, &st) == 0 && S_ISDIR(st.st_mode))
    error("Failed to open input file `%s': %s.", path, strerror(EISDIR));
  int read = read_seq_list(path) || read_newpgen(path) || refuse_gfn(path) || read_pfgw(path) || read_own(path) ||
             read_abcd(path);
  if (read) inputs_read.push_back(path);
  return read;
}

// Where the current p_min came from: null while it is a command-line value
// or unset.
static const char *p_min_file = nullptr;

void set_p_min(uint64_t value, const char *source) {
  uint64_t cur = p_min;
  if (source == checkpoint_file_name && value > cur) {
    p_min = value;
    p_min_file = source;
  } else if (p_min_file == nullptr && cur != 0 && value != cur) {
    warning("--pmin %" PRIu64 " overrides pmin=%" PRIu64 " from `%s'.", cur, value, source);
  } else if (cur != 0 && value >= cur) {
    // the smaller bound already in force stays
  } else {
    p_min = value;
    p_min_file = source;
  }
}

void reset_files();  // below

// ---------------------------------------------------------------------------
// Writing files safely

// A file being written. For a regular file (or a new name) the text goes to
// a temporary file beside it, NAME.<process>-<count>.tmp, created afresh (a
// name already taken, by another run or anything else, is never used), which
// commit() flushes to disk and renames over the old file; on any failure the
// temporary is removed and the old file stays. A name that is not a regular
// file (a device such as /dev/null, a symbolic link) is written in place,
// since renaming would replace the link or node. Every failure is reported
// with the file, the system's reason and what became of the old file.
//
// The text goes through a buffer of its own, handed to the stream in large
// chunks: a sieve file has a line for each of millions of terms, and one
// formatted print per line would cost more than the sieve of a short range.
// The stream sees every failed write as before (ferror and errno), and
// commit() hands it the rest of the buffer before it looks.
struct out_file {
  std::string name, tmp;
  FILE *f = nullptr;
  bool in_place = false;
  bool existed = false;
  static const size_t BUF_BYTES = 1 << 16;
  static const size_t LINE_BYTES = 256;  // room() gives at least this much: longer than any line of numbers
  std::unique_ptr<char[]> buf;
  size_t len = 0;
  decimal::rising_u32 n_text;  // the exponents of write_n

  explicit out_file(const char *n) : name(n) {
    struct stat st;
    existed = lstat(n, &st) == 0;
    in_place = existed && !S_ISREG(st.st_mode);
    f = in_place ? xfopen(n, "w", nullptr) : create_temporary();
    if (f == nullptr) {
      int e = errno;
      warning("Failed to open output file `%s': %s%s", n, strerror(e), existed ? "; it keeps its old contents." : ".");
      return;
    }
    if (existed && !in_place) fchmod(fileno(f), st.st_mode & 07777);  // keep the old file's permissions
    buf.reset(new char[BUF_BYTES]);
  }

  // Hands the buffered text to the stream.
  void drain() {
    if (len != 0) fwrite(buf.get(), 1, len, f);
    len = 0;
  }
  // Where a line of at most LINE_BYTES may be written; put() its end.
  char *room() {
    if (BUF_BYTES - len < LINE_BYTES) drain();
    return buf.get() + len;
  }
  void put(const char *end) { len = (size_t)(end - buf.get()); }
  void text(const char *s) {
    size_t n = strlen(s);
    if (BUF_BYTES - len < n) drain();
    if (n > BUF_BYTES) {
      fputs(s, f);
      return;
    }
    memcpy(buf.get() + len, s, n);
    len += n;
  }
  // As fprintf to the file.
  __attribute__((format(printf, 2, 3))) void print(const char *fmt, ...) {
    if (BUF_BYTES - len < LINE_BYTES) drain();
    va_list ap;
    va_start(ap, fmt);
    int n = vsnprintf(buf.get() + len, BUF_BYTES - len, fmt, ap);
    va_end(ap);
    if (n >= 0 && (size_t)n < BUF_BYTES - len) {
      len += (size_t)n;
      return;
    }
    drain();
    va_start(ap, fmt);
    vfprintf(f, fmt, ap);
    va_end(ap);
  }

  // A new file at a name that nothing else has, in the target's folder.
  FILE *create_temporary() {
    static unsigned count = 0;
    for (int tries = 0; tries < 1000; tries++) {
      tmp = name + "." + std::to_string((long)getpid()) + "-" + std::to_string(++count) + ".tmp";
      int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
      if (fd < 0 && errno == EEXIST) continue;
      if (fd < 0) break;
      FILE *stream = fdopen(fd, "w");
      if (stream == nullptr) {
        int e = errno;
        close(fd);
        remove(tmp.c_str());
        errno = e;
      }
      return stream;
    }
    tmp.clear();
    return nullptr;
  }
  ~out_file() {
    if (f == nullptr) return;
    fclose(f);
    if (!in_place) remove(tmp.c_str());
  }
  out_file(const out_file &) = delete;
  out_file &operator=(const out_file &) = delete;

  // What a failure leaves at the name.
  const char *outcome() const {
    if (in_place) return ".";
    return existed ? "; it keeps its old contents." : "; it was not written.";
  }

  // Finishes the file; true when it now holds the new text in full.
  bool commit() {
    drain();
    FILE *s = f;
    f = nullptr;
    // The reason of a failed write is the errno of the write that failed; a
    // later flush repeats the write and gives it again.
    int e = 0;
    bool ok = !ferror(s);
    if (!ok) e = errno;
    if (fflush(s) != 0) ok = false, e = errno;
    if (ok && !in_place && fsync(fileno(s)) != 0) ok = false, e = errno;
    if (fclose(s) != 0 && ok) ok = false, e = errno;
    if (!ok) {
      warning("Problem closing file `%s': %s%s", name.c_str(), strerror(e != 0 ? e : EIO), outcome());
      if (!in_place) remove(tmp.c_str());
      return false;
    }
    if (!in_place && rename(tmp.c_str(), name.c_str()) != 0) {
      e = errno;
      warning("Failed to replace file `%s': %s%s", name.c_str(), strerror(e), outcome());
      remove(tmp.c_str());
      return false;
    }
    return true;
  }
};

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
  term_fun writer;
};

static const npg_format npg_formats[4] = {
    {16, 'P', 257, write_kn},
    {17, 'M', 258, write_kn},
    {19, 'P', 32769, write_cn},
    {20, 'M', 32770, write_mcn},
};

// The row of npg_formats for a sequence, chosen by c alone.
static int npg_row(int64_t c) {
  if (c == 1) return 0;
  if (c == -1) return 1;
  if (c >= 2) return 2;
  return 3;
}

// The value a NewPGen or PRP line and file name carry: k, or |c| for b^n+-c.
static uint64_t npg_value(int row, uint64_t k, int64_t c) { return row < 2 ? k : abs_c(c); }

static uint32_t kn4_count[4];

// The names of the files of each format.
static file_name npg_name(uint32_t i) {
  file_name name;
  int row = npg_row(SEQ[i].c);
  snprintf(name.s, sizeof name.s, "t%d_b%u_k%" PRIu64 ".%s", npg_formats[row].t, base,
           npg_value(row, SEQ[i].k, SEQ[i].c), "npg");
  return name;
}

static file_name prp_name(int row) {
  file_name name;
  snprintf(name.s, sizeof name.s, "t%d_b%u.%s", npg_formats[row].t, base, "prp");
  return name;
}

static file_name pfgw_name() {
  file_name name;
  snprintf(name.s, sizeof name.s, "qx_%u.%s", base, "pfgw");
  return name;
}

static file_name abcd_name() {
  file_name name;
  snprintf(name.s, sizeof name.s, "qx_%u.%s", base, "abcd");
  return name;
}

static file_name gfn_name() {
  file_name name;
  snprintf(name.s, sizeof name.s, "gfn_%u.%s", base, "pfgw");
  return name;
}

// Destination: the four PRP files by row, null where a file is absent.
static void write_kn4(void *dest, uint64_t k, int64_t c, uint32_t n) {
  out_file **files = (out_file **)dest;
  int row = npg_row(c);
  if (files[row] == nullptr) return;
  kn4_count[row]++;
  put_value_n(files[row], npg_value(row, k, c), n);
}

// "%" PRIu64 " %u %+" PRId64 "\n"
static void write_knc(void *dest, uint64_t k, int64_t c, uint32_t n) {
  out_file *out = (out_file *)dest;
  char *p = decimal::put_u64(out->room(), k);
  *p++ = ' ';
  p = decimal::put_u32(p, n);
  *p++ = ' ';
  p = decimal::put_signed_i64(p, c);
  *p++ = '\n';
  out->put(p);
}

static uint32_t abcd_n;
static uint64_t abcd_p;

// The first term of a sequence completes its header, so a sequence with no
// term left writes no line at all.
// The header is "ABCD %" PRIu64 "*%u^$a%+" PRId64 " [%u]", with
// " // Sieved to %" PRIu64 " with quorlex" on the first one; then "%u\n" of
// the difference.
static void write_abcd_delta(void *dest, uint64_t k, int64_t c, uint32_t n) {
  out_file *out = (out_file *)dest;
  char *p = out->room();
  if (abcd_n == UINT32_MAX) {
    static const char sieved[] = "] // Sieved to ", with[] = " with quorlex\n";
    memcpy(p, "ABCD ", 5);
    p = decimal::put_u64(p + 5, k);
    *p++ = '*';
    p = decimal::put_u32(p, base);
    memcpy(p, "^$a", 3);
    p = decimal::put_signed_i64(p + 3, c);
    memcpy(p, " [", 2);
    p = decimal::put_u32(p + 2, n);
    if (abcd_p != 0) {
      memcpy(p, sieved, sizeof sieved - 1);
      p = decimal::put_u64(p + sizeof sieved - 1, abcd_p);
      memcpy(p, with, sizeof with - 1);
      p += sizeof with - 1;
      abcd_p = 0;
    } else {
      memcpy(p, "]\n", 2);
      p += 2;
    }
  } else {
    p = decimal::put_u32(p, n - abcd_n);
    *p++ = '\n';
  }
  out->put(p);
  abcd_n = n;
}

// "%u %u\n" of n and the base.
static void write_gfn(void *dest, uint64_t, int64_t, uint32_t n) {
  out_file *out = (out_file *)dest;
  char *p = decimal::put_u32(out->room(), n);
  *p++ = ' ';
  p = decimal::put_u32(p, base);
  *p++ = '\n';
  out->put(p);
}

// ---------------------------------------------------------------------------
// Writers

static void report_wrote(uint32_t terms, uint32_t seqs, const char *format, const char *name) {
  report("Wrote %u term%s for %u sequence%s to %s format file `%s'.", terms, plural(terms), seqs, plural(seqs),
         format, name);
}

static bool write_own_file(uint64_t p) {
  out_file out(output_file);
  if (out.f == nullptr) return false;
  out.print("pmin=%" PRIu64 "\n", p);
  uint32_t terms = 0;
  for (uint32_t i = 0; i < seq_count; i++) {
    out.text(seq_str(i));
    out.text("\n");
    terms += seq_for_each_term(i, write_n, &out);
  }
  if (!out.commit()) return false;
  report_wrote(terms, seq_count, "quorlex", output_file);
  return true;
}

bool write_newpgen_files(uint64_t p) {
  bool ok = true;
  uint32_t total = 0;
  for (uint32_t i = 0; i < seq_count; i++) {
    const npg_format &row = npg_formats[npg_row(SEQ[i].c)];
    file_name name = npg_name(i);
    out_file out(name.s);
    if (out.f == nullptr) {
      ok = false;
      continue;
    }
    out.print("%" PRIu64 ":%c:1:%u:%d\n", p, row.type, base, row.mode);
    uint32_t terms = seq_for_each_term(i, row.writer, &out);
    if (!out.commit()) {
      ok = false;
      continue;
    }
    total += terms;
    if (seq_count == 1 || verbose >= 2)
      report("Wrote %u term%s for sequence %s to NewPGen format file `%s'.", terms, plural(terms), seq_str(i),
             name.s);
  }
  if (seq_count > 1 && verbose == 1)
    report("Wrote %u term%s for %u sequence%s to NewPGen format files t*_b%u_k*.%s.", total, plural(total),
           seq_count, "s", base, "npg");
  return ok;
}

bool write_prp_files(uint64_t p) {
  uint32_t seqs[4] = {0, 0, 0, 0};
  for (int r = 0; r < 4; r++) kn4_count[r] = 0;
  for (uint32_t i = 0; i < seq_count; i++) seqs[npg_row(SEQ[i].c)]++;

  std::unique_ptr<out_file> out[4];
  file_name names[4];
  out_file *files[4] = {nullptr, nullptr, nullptr, nullptr};
  for (int r = 0; r < 4; r++) {
    if (seqs[r] == 0) continue;
    names[r] = prp_name(r);
    out[r] = std::make_unique<out_file>(names[r].s);
    if (out[r]->f != nullptr) files[r] = out[r].get();
    if (files[r] != nullptr)
      files[r]->print("%" PRIu64 ":%c:1:%u:%d\n", p, npg_formats[r].type, base, npg_formats[r].mode);
  }
  for_each_term(write_kn4, files);
  bool ok = true;
  for (int r = 0; r < 4; r++) {
    if (seqs[r] == 0) continue;
    if (files[r] != nullptr && out[r]->commit())
      report_wrote(kn4_count[r], seqs[r], "PRP", names[r].s);
    else
      ok = false;
  }
  return ok;
}

// One file of every term in increasing n under a one-line header.
static bool write_by_n(const char *name, const char *header, term_fun writer, const char *format) {
  out_file out(name);
  if (out.f == nullptr) return false;
  out.text(header);
  uint32_t terms = for_each_term(writer, &out);
  if (!out.commit()) return false;
  report_wrote(terms, seq_count, format, name);
  return true;
}

bool write_pfgw_file(uint64_t p) {
  file_name name = pfgw_name();
  char header[96];
  snprintf(header, sizeof header, "ABC $a*%u^$b$c // Sieved to %" PRIu64 " with quorlex\n", base, p);
  return write_by_n(name.s, header, write_knc, "abc");
}

bool write_abcd_file(uint64_t p) {
  file_name name = abcd_name();
  out_file out(name.s);
  if (out.f == nullptr) return false;
  abcd_p = p;
  uint32_t terms = 0;
  for (uint32_t i = 0; i < seq_count; i++) {
    abcd_n = UINT32_MAX;
    terms += seq_for_each_term(i, write_abcd_delta, &out);
  }
  if (!out.commit()) return false;
  report_wrote(terms, seq_count, "ABCD", name.s);
  return true;
}

bool write_gfn_file(uint64_t p) {
  file_name name = gfn_name();
  char header[64];
  snprintf(header, sizeof header, "ABC $a^$b+1 // %" PRIu64 "\n", p);
  return write_by_n(name.s, header, write_gfn, "abc");
}

bool write_output_files(uint64_t p) {
  if (isGFN) return write_gfn_file(p);
  bool ok = true;
  if (output_file != nullptr) ok = write_own_file(p) && ok;
  if (newpgen_opt) ok = write_newpgen_files(p) && ok;
  if (prp_opt) ok = write_prp_files(p) && ok;
  if (pfgw_opt) ok = write_pfgw_file(p) && ok;
  if (abcd_opt) ok = write_abcd_file(p) && ok;
  // The sieve files now carry the bound; a stale checkpoint must not outlive
  // them. Should one of them have failed, the checkpoint may be all that
  // records how far the sieve got.
  if (checkpoint_opt && ok) remove(checkpoint_file_name);
  return ok;
}

// ---------------------------------------------------------------------------
// The files a run writes: no two of them one file, and each locked

// What identifies a file whatever it is called: the inode of an existing
// regular file, the resolved path of a new one. Empty for what is not a
// regular file (a device, a folder): that is no file of records to protect.
static std::string file_key(const std::string &name) {
  struct stat st;
  if (stat(name.c_str(), &st) == 0) {
    if (!S_ISREG(st.st_mode)) return "";
    return "inode " + std::to_string((unsigned long long)st.st_dev) + ":" + std::to_string((unsigned long long)st.st_ino);
  }
  std::error_code ec;
  std::filesystem::path path = std::filesystem::absolute(name, ec);
  if (ec) return "name " + name;
  return "path " + std::filesystem::weakly_canonical(path, ec).string();
}

struct named_file {
  std::string name;
  const char *role;
  bool locked;  // a file of records only this run may write
};

// The locks held: a lock file NAME.lock beside each file of records, locked
// with flock for the whole run and removed at its end. A run killed outright
// leaves the file behind unlocked, which is harmless.
struct held_lock {
  std::string path;
  int fd;
};
static std::vector<held_lock> held_locks;
static pid_t lock_owner = 0;  // a forked child does not release its parent's locks

void release_output_files() {
  if (getpid() != lock_owner) return;
  for (const held_lock &l : held_locks) {
    unlink(l.path.c_str());  // while still locked: a run that opened it meanwhile sees it go and tries again
    close(l.fd);
  }
  held_locks.clear();
}

static void lock_file_of(const named_file &f) {
  struct stat st;
  if (stat(f.name.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) return;  // a device such as /dev/null
  std::error_code ec;
  std::filesystem::path target = std::filesystem::weakly_canonical(std::filesystem::absolute(f.name, ec), ec);
  std::string path = (ec ? f.name : target.string()) + ".lock";
  for (int tries = 0; tries < 100; tries++) {
    int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    // No lock file can be made there (a missing or read-only folder): the
    // save says so when it fails the same way.
    if (fd < 0) return;
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
      int e = errno;
      char holder[32] = "";
      ssize_t got = pread(fd, holder, sizeof holder - 1, 0);
      holder[got > 0 ? got : 0] = '\0';
      holder[strcspn(holder, "\n")] = '\0';
      close(fd);
      if (e != EWOULDBLOCK) return;  // no locks on this file system
      error("The %s `%s' is held by another run (%s%s%slock file `%s.lock').", f.role, f.name.c_str(),
            holder[0] ? "process " : "", holder, holder[0] ? ", " : "", f.name.c_str());
    }
    // The lock must be on the file that has the name now: its last holder
    // may have removed it between our open and our lock.
    struct stat a, b;
    if (fstat(fd, &a) == 0 && stat(path.c_str(), &b) == 0 && a.st_dev == b.st_dev && a.st_ino == b.st_ino) {
      std::string pid = std::to_string((long)getpid()) + "\n";
      if (ftruncate(fd, 0) != 0 || pwrite(fd, pid.data(), pid.size(), 0) < 0) {
        // the process number is only a courtesy to the user
      }
      if (lock_owner != getpid()) {
        held_locks.clear();  // inherited from a parent process: not ours
        lock_owner = getpid();
        atexit(release_output_files);
      }
      held_locks.push_back({path, fd});
      return;
    }
    close(fd);
  }
}

void claim_output_files(const std::vector<const char *> &inputs) {
  std::vector<named_file> files;
  if (isGFN) {
    files.push_back({gfn_name().s, "GFN file", true});
  } else {
    if (output_file != nullptr) files.push_back({output_file, "sieve file", true});
    if (newpgen_opt)
      for (uint32_t i = 0; i < seq_count; i++) files.push_back({npg_name(i).s, "NewPGen file", true});
    if (prp_opt) {
      bool row_used[4] = {false, false, false, false};
      for (uint32_t i = 0; i < seq_count; i++) row_used[npg_row(SEQ[i].c)] = true;
      for (int r = 0; r < 4; r++)
        if (row_used[r]) files.push_back({prp_name(r).s, "PRP file", true});
    }
    if (pfgw_opt) files.push_back({pfgw_name().s, "pfgw file", true});
    if (abcd_opt) files.push_back({abcd_name().s, "ABCD file", true});
  }
  size_t sieve_files = files.size();
  if (checkpoint_opt) files.push_back({checkpoint_file_name, "checkpoint", true});
  if (factors_opt) files.push_back({factors_file_name, "factors file", true});
  files.push_back({log_file_name, "log", false});

  // Any two of them that are one file destroy each other's records. An
  // input file may be rewritten by the sieve's own update (a sieve file),
  // but by nothing else.
  std::map<std::string, size_t> seen;
  for (size_t i = 0; i < files.size(); i++) {
    std::string key = file_key(files[i].name);
    if (key.empty()) continue;
    auto [at, fresh] = seen.emplace(key, i);
    if (!fresh)
      error("The %s `%s' and the %s `%s' are the same file.", files[at->second].role, files[at->second].name.c_str(),
            files[i].role, files[i].name.c_str());
  }
  for (const char *in : inputs) {
    auto at = seen.find(file_key(in));
    if (at != seen.end() && at->second >= sieve_files)
      error("The input file `%s' and the %s `%s' are the same file.", in, files[at->second].role,
            files[at->second].name.c_str());
  }

  for (const named_file &f : files)
    if (f.locked) lock_file_of(f);
}

// ---------------------------------------------------------------------------
// The identity of a sieve, recorded in the checkpoint

// FNV-1a over 64-bit values, byte by byte from the lowest.
struct identity_hash {
  uint64_t h = UINT64_C(14695981039346656037);
  void add(uint64_t v) {
    for (int i = 0; i < 8; i++, v >>= 8) h = (h ^ (v & 0xff)) * UINT64_C(1099511628211);
  }
};

// The terms of a sieve: base, then per sequence that has terms its k, c, its
// exponents in increasing order and their count. The same from the lists of
// files just read and from the table in the sieve, so that a sieve saved and
// read back has the identity it was saved with, in whatever format.
static const uint64_t TERMS_TAG = 1, NEW_TAG = 2;

static void hash_term(void *context, uint64_t, int64_t, uint32_t n) {
  ((identity_hash *)context)->add(n);
}

static uint64_t table_identity() {
  identity_hash id;
  id.add(TERMS_TAG);
  id.add(base);
  for (uint32_t i = 0; i < seq_count; i++) {
    if (SEQ[i].state == SEQ_ELIMINATED) continue;
    identity_hash terms = id;
    terms.add(SEQ[i].k);
    terms.add((uint64_t)SEQ[i].c);
    uint32_t count = seq_for_each_term(i, hash_term, &terms);
    if (count == 0) continue;
    terms.add(count);
    id = terms;
  }
  return id.h;
}

uint64_t sieve_identity() {
  bool in_sieve = false, is_new = false;
  for (uint32_t i = 0; i < seq_count; i++) {
    if (SEQ[i].state == SEQ_IN_SIEVE || SEQ[i].state == SEQ_ELIMINATED) in_sieve = true;
    if (SEQ[i].state == SEQ_NEW) is_new = true;
  }
  if (in_sieve) return table_identity();
  identity_hash id;
  if (is_new) {
    // A new sieve: its sequences and the exponent range.
    id.add(NEW_TAG);
    id.add(base);
    id.add(n_min);
    id.add(n_max);
    for (uint32_t i = 0; i < seq_count; i++) {
      id.add(SEQ[i].k);
      id.add((uint64_t)SEQ[i].c);
    }
    return id.h;
  }
  id.add(TERMS_TAG);
  id.add(base);
  for (uint32_t i = 0; i < seq_count; i++) {
    if (SEQ[i].n_count == 0 || SEQ[i].n_list == nullptr) continue;
    id.add(SEQ[i].k);
    id.add((uint64_t)SEQ[i].c);
    for (uint32_t j = 0; j < SEQ[i].n_count; j++) id.add(SEQ[i].n_list[j]);
    id.add(SEQ[i].n_count);
  }
  return id.h;
}

// The identity of the sieve as this run read it, taken with the checkpoint.
static bool input_identity_known = false;
static uint64_t input_identity = 0;

// Where this run's sieve came from, for the checkpoint's messages.
static std::string sieve_source() {
  if (inputs_read.empty()) return "given on the command line";
  std::string s = "read from ";
  for (size_t i = 0; i < inputs_read.size(); i++) s += (i ? ", `" : "`") + inputs_read[i] + "'";
  return s;
}

void reset_files() {
  p_min_file = nullptr;
  inputs_read.clear();
  input_identity_known = false;
}

// ---------------------------------------------------------------------------
// Periodic save and checkpoint

static bool write_checkpoint(uint64_t p) {
  // With -C -f the next run reads the same, untouched input again: the
  // checkpoint belongs to it. With -C alone it belongs to the sieve files
  // this save writes, which hold the sieve as it is now.
  uint64_t id = factors_opt && input_identity_known ? input_identity : sieve_identity();
  out_file out(checkpoint_file_name);
  if (out.f == nullptr) return false;
  out.print("pmin=%" PRIu64 "\nsieve=%016" PRIx64 "\n", p, id);
  return out.commit();
}

bool write_save_file(uint64_t p) {
  // The factors below p must be on the disk before any file says that the
  // sieve has reached p: with -C -f they are the only record of the terms.
  // A factor that could not be written bounds the save, and stops the run.
  if (!flush_factors_file()) {
    if (factors_lost_from() < p) p = factors_lost_from();
    notify_event(FACTORS_FILE_FAILED);
  }
  if (!checkpoint_opt) return write_output_files(p);
  bool ok = write_checkpoint(p);
  if (factors_opt) return ok;
  // The checkpoint names the sieve of the files written now: should they
  // fail, it matches no file on the disk, and the old files with their own
  // bound are the state to resume from.
  if (!write_output_files(p)) {
    remove(checkpoint_file_name);
    return false;
  }
  return ok;
}

void read_checkpoint(uint64_t current, uint64_t limit) {
  input_identity = sieve_identity();
  input_identity_known = true;
  FILE *f = fopen(checkpoint_file_name, "r");
  if (f == nullptr) return;
  char *line = nullptr;
  size_t cap = 0;
  uint64_t value = 0, id = 0;
  bool readable = getline(&line, &cap, f) > 0;
  if (readable) {
    text_scan t(line);
    readable = t.lit("pmin=") && t.u64(&value) && t.blank_rest() && t.bad.empty();
  }
  // The identity line; a checkpoint of one line was written before there was one.
  bool has_id = readable && getline(&line, &cap, f) > 0;
  if (has_id) {
    char *end = nullptr;
    const char *hex = line + 6;
    readable = strncmp(line, "sieve=", 6) == 0 && isxdigit((unsigned char)*hex);
    if (readable) {
      errno = 0;
      id = strtoull(hex, &end, 16);
      readable = errno == 0 && (*end == '\n' || *end == '\0');
    }
  }
  free(line);
  xfclose(f, checkpoint_file_name);
  if (!readable) error("Cannot read checkpoint from `%s'.", checkpoint_file_name);

  // Another sieve's checkpoint stops the run whatever its bound: this run's
  // saves would replace it, and with -C -f it is that sieve's only record.
  std::string source = sieve_source();
  if (has_id && id != input_identity)
    error("Checkpoint `%s' (pmin=%" PRIu64 ") was written for another sieve (identity %016" PRIx64
          ") than the one %s (identity %016" PRIx64 "): resume with the files it was written for, or remove it.",
          checkpoint_file_name, value, id, source.c_str(), input_identity);
  if (!(current < value && value < limit)) return;
  if (!has_id) {
    if (inputs_read.empty())
      error("Checkpoint `%s' (pmin=%" PRIu64 ") does not say which sieve it was written for, and the sieve %s "
            "is a new one: remove it to start this sieve afresh.",
            checkpoint_file_name, value, source.c_str());
    warning("Checkpoint `%s' does not say which sieve it was written for (an older version wrote it): it is taken "
            "to belong to the sieve %s.",
            checkpoint_file_name, source.c_str());
  }
  report("Resuming from checkpoint pmin=%" PRIu64 " in `%s'.", value, checkpoint_file_name);
  set_p_min(value, checkpoint_file_name);
}
