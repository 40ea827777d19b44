// The files a run writes: no two of them one file, each file of records
// locked for the whole run in its folder's lock file, and each one found
// writable before the sieve.
#include "io/output_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>

#include "base/util.h"
#include "io/out_file.h"
#include "io/writers.h"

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
  bool locked;    // a file of records only this run may write
  bool appended;  // lines are appended to it (the factors file)
};

// The locks held. Each folder where the run writes a file of records has a
// lock file, quorlex.lock, opened once: in it the run holds a write lock
// (fcntl) on one byte for each of its files there, the byte at a hash of the
// file's name, and for a file that exists one for each other name it has
// there (its hard links). So a run holds one descriptor per folder however
// many files it writes, and two runs meet exactly when they write the same
// file (or two files whose names hash to one byte of 2^62). The lock file is removed
// at the end by the last run that holds a lock in it; a run killed outright
// leaves it behind holding nothing, which is harmless.
static const char LOCK_FILE[] = "quorlex.lock";

// The lock files this process has open, and the bytes that each of its runs
// holds in them. fcntl locks belong to the process: a run does not see the
// locks of another run of the same process, and closing any descriptor of a
// lock file drops every lock the process holds in it. So the process keeps
// one registry (process-wide by nature): one descriptor per folder, closed
// when no run of it holds a byte there, and the run that holds each byte, so
// that two runs of one process refuse each other's files as two processes do.
struct folder_lock {
  std::string folder, path;
  int fd;
  std::map<off_t, uint64_t> bytes;  // the claim (output_locks::id_) that holds each byte
};
static struct lock_registry {
  std::mutex mu;
  std::vector<folder_lock> folders;
  pid_t owner = 0;  // a forked child holds none of its parent's locks
  uint64_t claims = 0;  // the claims made so far: each claim's id
} locks_held;

static bool same_file(int fd, const std::string &path) {
  struct stat a, b;
  return fstat(fd, &a) == 0 && stat(path.c_str(), &b) == 0 && a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

static int set_lock(int fd, short type, off_t start, off_t len) {
  struct flock fl = {};
  fl.l_type = type;
  fl.l_whence = SEEK_SET;
  fl.l_start = start;
  fl.l_len = len;
  return fcntl(fd, F_SETLK, &fl);
}

// Closes a folder's lock file, of which no run of the process holds a byte
// any more. It is removed only while no other process holds a byte of it (a
// lock on the whole file then succeeds): a run that opened it meanwhile sees
// it go and opens the new one.
static void close_folder(const folder_lock &l) {
  if (set_lock(l.fd, F_WRLCK, 0, 0) == 0 && same_file(l.fd, l.path)) unlink(l.path.c_str());
  close(l.fd);
}

void release_output_files() {
  std::lock_guard<std::mutex> hold(locks_held.mu);
  if (getpid() != locks_held.owner) return;
  for (const folder_lock &l : locks_held.folders) close_folder(l);
  locks_held.folders.clear();
}

output_locks &output_locks::operator=(output_locks &&other) noexcept {
  if (this != &other) {
    release();
    id_ = other.id_;
    other.id_ = 0;
  }
  return *this;
}

void output_locks::release() {
  if (id_ == 0) return;
  std::lock_guard<std::mutex> hold(locks_held.mu);
  uint64_t id = id_;
  id_ = 0;
  if (getpid() != locks_held.owner) return;
  std::vector<folder_lock> &folders = locks_held.folders;
  for (size_t i = folders.size(); i-- > 0;) {
    folder_lock &l = folders[i];
    for (auto at = l.bytes.begin(); at != l.bytes.end();) {
      if (at->second != id) {
        ++at;
        continue;
      }
      if (l.bytes.size() > 1) set_lock(l.fd, F_UNLCK, at->first, 1);
      at = l.bytes.erase(at);
    }
    if (!l.bytes.empty()) continue;
    close_folder(l);
    folders.erase(folders.begin() + (std::ptrdiff_t)i);
  }
}

// The byte of a file's name in its folder's lock file: FNV-1a, below 2^62.
static off_t lock_byte(const std::string &leaf) {
  uint64_t h = UINT64_C(14695981039346656037);
  for (unsigned char ch : leaf) h = (h ^ ch) * UINT64_C(1099511628211);
  return (off_t)(h >> 2);
}

// Who holds the byte (0 when the system does not say).
static long lock_holder(int fd, off_t at) {
  struct flock fl = {};
  fl.l_type = F_WRLCK;
  fl.l_whence = SEEK_SET;
  fl.l_start = at;
  fl.l_len = 1;
  if (fcntl(fd, F_GETLK, &fl) != 0 || fl.l_type == F_UNLCK) return 0;
  return (long)fl.l_pid;
}

// The names in folder of the existing file st: its own leaf, and for a file
// with more than one link the other names it has there, sorted (so that two
// runs on two of them try the bytes in one order). Another run may write the
// file under any of them.
static std::vector<std::string> names_of(const std::string &folder, const std::string &leaf, const struct stat &st) {
  std::vector<std::string> names = {leaf};
  if (st.st_nlink < 2) return names;
  DIR *d = opendir(folder.c_str());
  if (d == nullptr) return names;
  while (const dirent *e = readdir(d)) {
    struct stat other;
    if (e->d_ino != st.st_ino || leaf == e->d_name) continue;
    if (fstatat(dirfd(d), e->d_name, &other, AT_SYMLINK_NOFOLLOW) == 0 && other.st_dev == st.st_dev &&
        other.st_ino == st.st_ino)
      names.push_back(e->d_name);
  }
  closedir(d);
  std::sort(names.begin(), names.end());
  return names;
}

// Locks the bytes of the file's name and, for an existing file, of every
// other name it has in its folder (a hard link): one file is locked under
// all of its names there, however a run names it. A link to it is
// resolved to its target's name first; a file not made yet has only the
// name it will get.
static void lock_file_of(const named_file &f, uint64_t claim) {
  struct stat st;
  bool exists = stat(f.name.c_str(), &st) == 0;
  if (exists && !S_ISREG(st.st_mode)) return;  // a device such as /dev/null
  std::error_code ec;
  std::filesystem::path target = std::filesystem::weakly_canonical(std::filesystem::absolute(f.name, ec), ec);
  if (ec) target = f.name;
  std::string folder = target.parent_path().string();
  std::string shown = (std::filesystem::path(f.name).parent_path() / LOCK_FILE).string();
  std::string leaf = target.filename().string();
  std::vector<off_t> bytes;
  for (const std::string &name : exists ? names_of(folder, leaf, st) : std::vector<std::string>{leaf})
    bytes.push_back(lock_byte(name));
  std::lock_guard<std::mutex> hold(locks_held.mu);
  if (locks_held.owner != getpid()) {
    locks_held.folders.clear();  // inherited from a parent process: not ours
    locks_held.owner = getpid();
  }
  auto refuse = [&f, &shown](long holder) {
    std::string process = holder > 0 ? "process " + std::to_string(holder) + ", " : "";
    error("The %s `%s' is held by another run (%slock file `%s').", f.role, f.name.c_str(), process.c_str(),
          shown.c_str());
  };
  // A lock of this process in it already: nobody can remove it, and the
  // process's own bytes are told apart by the registry alone.
  for (folder_lock &l : locks_held.folders) {
    if (l.folder != folder) continue;
    for (off_t at : bytes) {
      auto mine = l.bytes.find(at);
      if (mine != l.bytes.end()) {
        if (mine->second != claim) refuse((long)getpid());
        continue;
      }
      if (set_lock(l.fd, F_WRLCK, at, 1) != 0) {
        int e = errno;
        if (e != EACCES && e != EAGAIN) return;  // no locks on this file system
        refuse(lock_holder(l.fd, at));
      }
      l.bytes.emplace(at, claim);
    }
    return;
  }
  std::string path = (std::filesystem::path(folder) / LOCK_FILE).string();
  for (int tries = 0; tries < 100; tries++) {
    int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    // No lock file can be made there (a missing or read-only folder): the
    // check of the output files says so.
    if (fd < 0) return;
    for (off_t at : bytes) {
      if (set_lock(fd, F_WRLCK, at, 1) == 0) continue;
      int e = errno;
      long holder = e == EACCES || e == EAGAIN ? lock_holder(fd, at) : 0;
      close(fd);
      if (e != EACCES && e != EAGAIN) return;  // no locks on this file system
      refuse(holder);
    }
    // The lock must be in the file that has the name now: its last holder
    // may have removed it between our open and our lock.
    if (same_file(fd, path)) {
      folder_lock l{folder, path, fd, {}};
      for (off_t at : bytes) l.bytes.emplace(at, claim);
      locks_held.folders.push_back(std::move(l));
      return;
    }
    close(fd);
  }
}

// Each file a run will write must be one it can write: found now, before
// the sieve, and not by the first save hours later.
static void check_writable(const named_file &f) {
  int e = output_file_error(f.name.c_str(), f.appended);
  if (e != 0) error("Failed to open output file `%s': %s.", f.name.c_str(), strerror(e));
}

output_locks claim_output_files(sieve_table &t, const run_options &o, const std::vector<const char *> &inputs,
                                const std::vector<const char *> &to_apply) {
  std::vector<named_file> files;
  for (const sieve_file &f : sieve_files_written(t, o))
    if (f.name != "-") files.push_back({f.name, f.role, true, false});  // "-": standard output, no file
  size_t sieve_files = files.size();
  if (o.checkpoint) files.push_back({o.checkpoint_file_name, "checkpoint", true, false});
  if (o.factors) files.push_back({o.factors_file_name, "factors file", true, true});
  files.push_back({o.log_file_name, "log", false, true});
  // An empty name names no file: it is refused now, as a missing folder
  // is, and not by the first save after the sieve.
  for (const named_file &f : files)
    if (f.name.empty()) check_writable(f);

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

  // A factors file to apply is read and never written: no output may be it.
  for (const char *in : to_apply) {
    auto at = seen.find(file_key(in));
    if (at != seen.end())
      error("The factors file `%s' to apply and the %s `%s' are the same file.", in, files[at->second].role,
            files[at->second].name.c_str());
  }
  output_locks locks;
  {
    std::lock_guard<std::mutex> hold(locks_held.mu);
    locks.id_ = ++locks_held.claims;
  }
  for (const named_file &f : files)
    if (f.locked) lock_file_of(f, locks.id_);
  for (const named_file &f : files)
    if (f.locked) check_writable(f);
  return locks;
}
