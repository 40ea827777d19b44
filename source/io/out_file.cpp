// Writing a file safely: the temporary file beside the target, its flush to
// disk and its rename over the old file, and the report of every failure.
#include "io/out_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdlib>

#include <zlib.h>

#include "base/util.h"

void remove_stale_file(const char *name, file_change_fun on_change) {
  if (remove(name) == 0 && on_change != nullptr) on_change();
}

namespace {

// What writing at a name replaces: the name itself, or the regular file a
// link names; a name that is no regular file (nor a link to one) is
// written in place.
struct write_target {
  std::string target;
  bool existed = false;
  bool in_place = false;
  struct stat st = {};
};

write_target resolve_target(const char *n) {
  write_target w;
  w.target = n;
  w.existed = lstat(n, &w.st) == 0;
  if (w.existed && S_ISLNK(w.st.st_mode)) {
    // What the link names decides; a link to nothing stays a link (in place).
    char *resolved = realpath(n, nullptr);
    struct stat to;
    if (resolved != nullptr && stat(resolved, &to) == 0) {
      w.st = to;
      if (S_ISREG(to.st_mode)) w.target = resolved;
    }
    free(resolved);
  }
  w.in_place = w.existed && !S_ISREG(w.st.st_mode);
  return w;
}

// A new file beside target at a name that nothing else has (in *tmp), or -1.
// The counter that makes the temporary names of this process unique: one
// for the process, since two runs of it may write beside one file.
std::atomic<unsigned> temporary_count{0};

int open_temporary(const std::string &target, std::string *tmp) {
  std::atomic<unsigned> &count = temporary_count;
  for (int tries = 0; tries < 1000; tries++) {
    *tmp = target + "." + std::to_string((long)getpid()) + "-" + std::to_string(++count) + ".tmp";
    int fd = open(tmp->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0 && errno == EEXIST) continue;
    return fd;
  }
  tmp->clear();
  return -1;
}

}  // namespace

int output_file_error(const char *name, bool append) {
  if (*name == '\0') return ENOENT;  // as open says: a temporary would go beside no file
  write_target w = resolve_target(name);
  if (w.in_place) return S_ISDIR(w.st.st_mode) ? EISDIR : 0;  // a device is not tried
  int fd;
  std::string tmp;
  if (append && w.existed) {
    fd = open(w.target.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
  } else {
    fd = open_temporary(w.target, &tmp);
    if (fd < 0 && tmp.empty()) return EEXIST;
  }
  if (fd < 0) return errno;
  close(fd);
  if (!tmp.empty()) remove(tmp.c_str());
  return 0;
}

out_file::out_file(const char *n, file_change_fun on_change) : name(n), changed(on_change) {
  if (strcmp(n, "-") == 0) {
    // Standard output: written in place, through a descriptor of its own.
    int fd = dup(STDOUT_FILENO);
    f = fd >= 0 ? fdopen(fd, "w") : nullptr;
    if (f == nullptr) {
      int e = errno;
      if (fd >= 0) close(fd);
      warning("Failed to open output file `%s': %s.", n, strerror(e));
      return;
    }
    in_place = true;
    existed = true;
    buf.reset(new char[BUF_BYTES]);
    return;
  }
  write_target w = resolve_target(n);
  target = w.target;
  existed = w.existed;
  in_place = w.in_place;
  const struct stat &st = w.st;
  f = in_place ? xfopen(n, "w", nullptr) : create_temporary();
  if (f == nullptr) {
    int e = errno;
    warning("Failed to open output file `%s': %s%s", n, strerror(e), existed ? "; it keeps its old contents." : ".");
    return;
  }
  if (existed && !in_place) fchmod(fileno(f), st.st_mode & 07777);  // keep the old file's permissions
  buf.reset(new char[BUF_BYTES]);
  size_t length = name.size();
  if (!in_place && length > 3 && name.compare(length - 3, 3, ".gz") == 0) {
    // The compressed stream writes to its own descriptor of the temporary
    // file, which gzclose closes; the stream f stays for the flush to disk.
    int fd = dup(fileno(f));
    gz = fd >= 0 ? gzdopen(fd, "wb") : nullptr;
    if (gz == nullptr) {
      int e = errno;
      if (fd >= 0) close(fd);
      warning("Failed to open output file `%s': %s%s", n, strerror(e != 0 ? e : ENOMEM), outcome());
      fclose(f);
      f = nullptr;
      remove(tmp.c_str());
    }
  }
}

out_file::~out_file() {
  if (gz != nullptr) gzclose((gzFile)gz);
  if (f == nullptr) return;
  fclose(f);
  if (!in_place) remove(tmp.c_str());
}

void out_file::write_compressed(const char *text, size_t n) {
  if (gz_errno != 0) return;
  errno = 0;
  if (gzwrite((gzFile)gz, text, (unsigned)n) != (int)n) gz_errno = errno != 0 ? errno : EIO;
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
  if (gz != nullptr) {
    char *text = nullptr;
    int length = vasprintf(&text, fmt, ap);
    if (length >= 0) write_compressed(text, (size_t)length);
    if (length < 0 && gz_errno == 0) gz_errno = ENOMEM;
    free(text);
  } else {
    vfprintf(f, fmt, ap);
  }
  va_end(ap);
}

FILE *out_file::create_temporary() {
  int fd = open_temporary(target, &tmp);
  if (fd < 0) {
    if (tmp.empty()) errno = EEXIST;
    tmp.clear();
    return nullptr;
  }
  FILE *stream = fdopen(fd, "w");
  if (stream == nullptr) {
    int e = errno;
    close(fd);
    remove(tmp.c_str());
    errno = e;
  }
  return stream;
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
  if (gz != nullptr) {
    // The rest of the compressed stream reaches the temporary file here.
    errno = 0;
    int z = gzclose((gzFile)gz);
    gz = nullptr;
    if (ok && gz_errno != 0) ok = false, e = gz_errno;
    if (ok && z != Z_OK) ok = false, e = errno != 0 ? errno : EIO;
  }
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
  if (changed != nullptr) changed();
  return true;
}
