// Writing a file safely: the text goes to a temporary file beside it, which
// is flushed to disk and renamed over the old file, so that a run killed or
// failing in the middle of a write leaves the previous file whole.
#pragma once
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "base/decimal.h"

// A file being written. For a regular file (or a new name) the text goes to
// a temporary file beside it, NAME.<process>-<count>.tmp, created afresh (a
// name already taken, by another run or anything else, is never used), which
// commit() flushes to disk and renames over the old file; on any failure the
// temporary is removed and the old file stays. A symbolic link to a regular
// file is followed: the temporary goes beside the link's target and is
// renamed over the target, so the link stays a link. A name that is not a
// regular file (a device such as /dev/null, a link to one or to nothing) is
// written in place, since renaming would replace the node. Every failure is
// reported with the file, the system's reason and what became of the old
// file.
//
// A name ending in ".gz" (a regular file) is written compressed with gzip,
// through the same temporary file, flush and rename; the readers take it
// back by its magic bytes.
//
// The text goes through a buffer of its own, handed to the stream in large
// chunks: a sieve file has a line for each of millions of terms, and one
// formatted print per line would cost more than the sieve of a short range.
// The stream sees every failed write as before (ferror and errno), and
// commit() hands it the rest of the buffer before it looks.
// Test support: called, where set, after each change a save makes on the
// disk (a file replaced by commit(), or removed by remove_stale_file), so
// that a test can take every state that a kill between two of them would
// leave (output_settings::file_change_hook).
typedef void (*file_change_fun)();

struct out_file {
  std::string name, tmp;
  std::string target;  // the file replaced: name, or the regular file a link names
  FILE *f = nullptr;  // null when the file could not be opened (reported)
  bool in_place = false;
  bool existed = false;
  static const size_t BUF_BYTES = 1 << 16;
  static const size_t LINE_BYTES = 256;  // room() gives at least this much: longer than any line of numbers
  std::unique_ptr<char[]> buf;
  size_t len = 0;
  decimal::rising_u32 n_text;  // the exponents of a file of exponent lines
  file_change_fun changed = nullptr;  // called after commit() replaced the file
  void *gz = nullptr;  // the gzip stream over the temporary file (a zlib gzFile), for a name ending in ".gz"
  int gz_errno = 0;    // the first failed write to it (its errno, or EIO)

  explicit out_file(const char *n, file_change_fun on_change = nullptr);
  ~out_file();
  out_file(const out_file &) = delete;
  out_file &operator=(const out_file &) = delete;

  // Hands the buffered text to the stream.
  void drain() {
    if (len != 0) {
      if (gz != nullptr)
        write_compressed(buf.get(), len);
      else
        fwrite(buf.get(), 1, len, f);
    }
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
      if (gz != nullptr)
        write_compressed(s, n);
      else
        fputs(s, f);
      return;
    }
    memcpy(buf.get() + len, s, n);
    len += n;
  }
  // As fprintf to the file.
  __attribute__((format(printf, 2, 3))) void print(const char *fmt, ...);

  // Finishes the file; true when it now holds the new text in full.
  bool commit();

 private:
  void write_compressed(const char *text, size_t n);
  // A new file at a name that nothing else has, in the target's folder.
  FILE *create_temporary();
  // What a failure leaves at the name.
  const char *outcome() const;
};

// Whether a file can be written at name as out_file writes it (a
// temporary made beside the file it replaces), or with append as a file of
// lines appended to: 0, or the system's reason. A device or a link to one
// is not tried; a folder is EISDIR. Nothing is left behind.
int output_file_error(const char *name, bool append);

// Removes a file that a save has made stale; a missing file is no failure.
// on_change (may be null) is called when a file was removed.
void remove_stale_file(const char *name, file_change_fun on_change);
