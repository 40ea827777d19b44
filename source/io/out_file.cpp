// Writing a file safely: the temporary file beside the target, its flush to
// disk and its rename over the old file, and the report of every failure.
#include "io/out_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdlib>

#include "base/util.h"

void (*file_change_hook)() = nullptr;

void remove_stale_file(const char *name) {
  if (remove(name) == 0 && file_change_hook != nullptr) file_change_hook();
}

out_file::out_file(const char *n) : name(n), target(n) {
  struct stat st;
  existed = lstat(n, &st) == 0;
  if (existed && S_ISLNK(st.st_mode)) {
    // What the link names decides; a link to nothing stays a link (in place).
    char *resolved = realpath(n, nullptr);
    struct stat to;
    if (resolved != nullptr && stat(resolved, &to) == 0) {
      st = to;
      if (S_ISREG(to.st_mode)) target = resolved;
    }
    free(resolved);
  }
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

out_file::~out_file() {
  if (f == nullptr) return;
  fclose(f);
  if (!in_place) remove(tmp.c_str());
}

void out_file::print(const char *fmt, ...) {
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

FILE *out_file::create_temporary() {
  static unsigned count = 0;
  for (int tries = 0; tries < 1000; tries++) {
    tmp = target + "." + std::to_string((long)getpid()) + "-" + std::to_string(++count) + ".tmp";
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

const char *out_file::outcome() const {
  if (in_place) return ".";
  return existed ? "; it keeps its old contents." : "; it was not written.";
}

bool out_file::commit() {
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
  if (!in_place && rename(tmp.c_str(), target.c_str()) != 0) {
    e = errno;
    warning("Failed to replace file `%s': %s%s", name.c_str(), strerror(e), outcome());
    remove(tmp.c_str());
    return false;
  }
  if (file_change_hook != nullptr) file_change_hook();
  return true;
}
