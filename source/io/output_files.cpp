// The files a run writes: no two of them one file, and each file of records
// locked with a lock file beside it for the whole run.
#include "io/output_files.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>

#include "base/global.h"
#include "base/util.h"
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

void claim_output_files(const std::vector<const char *> &inputs, const std::vector<const char *> &to_apply) {
  std::vector<named_file> files;
  for (const sieve_file &f : sieve_files_written()) files.push_back({f.name, f.role, true});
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

  // A factors file to apply is read and never written: no output may be it.
  for (const char *in : to_apply) {
    auto at = seen.find(file_key(in));
    if (at != seen.end())
      error("The factors file `%s' to apply and the %s `%s' are the same file.", in, files[at->second].role,
            files[at->second].name.c_str());
  }
  for (const named_file &f : files)
    if (f.locked) lock_file_of(f);
}
