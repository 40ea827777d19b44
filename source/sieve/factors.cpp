// The independent check of every factor the sieve reports, and the factors
// file it is appended to. is_factor recomputes k*b^n+c mod p without the
// kernels' tables, so a wrong factor stops the run instead of silently
// removing a term. The factors file is only ever appended to, and every
// write to it is checked.
#include "sieve/factors.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>

#include "arith/arithmetic32.h"
#include "sieve/sequences.h"
#include "base/util.h"

static const size_t PENDING_BYTES = 4096;


// c reduced into 0..p; p itself when p divides a negative c. The final
// test of is_factor accepts r + p as divisible as well.
static uint64_t reduce_c(int64_t c, uint64_t p) {
  if (c < 0) {
    uint64_t minus_c = abs_c(c);
    return minus_c < p ? p - minus_c : p - minus_c % p;
  }
  return (uint64_t)c % p;
}

// (r + c) mod p == 0 for r < p, c <= p, without forming a sum that could wrap.
static int sum_divisible(uint64_t r, uint64_t c, uint64_t p) { return r < p - c ? r + c == 0 : r + c - p == 0; }

// Primes below it are checked in the 32-bit arithmetic of powmod32.
static const uint64_t POWMOD32_LIMIT = 4294967295u;

// A GFN sieve's term n of 1*base^n+1 is the number n^base+1.
int is_factor(const sieve_table &t, uint64_t k, int64_t c, uint32_t n, uint64_t p) {
  return t.isGFN ? is_factor_in_base(1, n, 1, t.base, p) : is_factor_in_base(k, t.base, c, n, p);
}

int is_factor_in_base(uint64_t k, uint32_t b, int64_t c, uint32_t n, uint64_t p) {
  uint64_t cr = reduce_c(c, p);
  uint64_t kr = k < p ? k : k % p;
  uint64_t br = b < p ? b : b % p;

  if (p < POWMOD32_LIMIT) {
    uint32_t x = powmod32((uint32_t)br, n, (uint32_t)p);
    uint64_t r = (uint64_t)x * kr % p;
    return sum_divisible(r, cr, p);
  }

  // Exact 128-bit products: independent of the kernels' arithmetic and of
  // the thread's rounding mode, and valid for every p below 2^64.
  auto mul = [p](uint64_t a, uint64_t b) { return (uint64_t)((unsigned __int128)a * b % p); };
  uint64_t x = 1;
  for (uint32_t e = n; e != 0; e >>= 1, br = mul(br, br))
    if (e & 1) x = mul(x, br);
  uint64_t r = mul(x, kr);
  return sum_divisible(r, cr, p);
}

factors_file::factors_file(factors_file &&other) noexcept { *this = std::move(other); }

factors_file &factors_file::operator=(factors_file &&other) noexcept {
  if (this == &other) return *this;
  if (fd_ >= 0) close(fd_);
  enabled = std::exchange(other.enabled, false);
  name = std::exchange(other.name, "qxfactors.txt");
  fd_ = std::exchange(other.fd_, -1);
  size_ = std::exchange(other.size_, 0);
  pending_ = std::exchange(other.pending_, {});
  pending_terms_ = std::exchange(other.pending_terms_, {});
  unwritten_ = std::exchange(other.unwritten_, {});
  unknown_lost_ = std::exchange(other.unknown_lost_, false);
  pending_low_ = std::exchange(other.pending_low_, UINT64_MAX);
  unsynced_low_ = std::exchange(other.unsynced_low_, UINT64_MAX);
  lost_from_ = std::exchange(other.lost_from_, UINT64_MAX);
  lost_errno_ = std::exchange(other.lost_errno_, 0);
  return *this;
}

factors_file::~factors_file() {
  if (fd_ >= 0) close(fd_);
}

// The refusal of the buffers of the lines and terms not yet written, with
// the bytes that one of them could not grow by.
void factors_file::refuse_buffers(size_t added) const {
  uint64_t held = pending_.capacity() + (pending_terms_.capacity() + unwritten_.capacity()) * sizeof(unwritten_term);
  memory_error(held + added, "for the factors not yet written", "The factors file `%s'", name);
}

// The pending lines are lost, and with a failed flush or close (written)
// the lines written since the last flush too.
void factors_file::lose(uint64_t low, int e, bool written) {
  if (low < lost_from_) lost_from_ = low;
  if (lost_errno_ == 0) lost_errno_ = e != 0 ? e : EIO;
  if (written) unknown_lost_ = true;
  auto refuse = [this](size_t added) { refuse_buffers(added); };
  memory_scope scope(refuse);
  unwritten_.insert(unwritten_.end(), pending_terms_.begin(), pending_terms_.end());
  pending_.clear();
  pending_terms_.clear();
  pending_low_ = UINT64_MAX;
}

// A file that does not end with a newline (cut short by an earlier run) gets
// one before the first new line, so that no line is appended to a cut one.
bool factors_file::ends_with_newline(off_t size) const {
  if (size == 0) return true;
  int fd = open(name, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return true;
  char last = '\n';
  bool known = pread(fd, &last, 1, size - 1) == 1;
  close(fd);
  return !known || last == '\n';
}

void factors_file::open_file() {
  fd_ = open(name, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
  if (fd_ < 0) error("Failed to open output file `%s'.", name);
  struct stat st;
  size_ = 0;
  if (fstat(fd_, &st) == 0 && S_ISREG(st.st_mode)) {
    size_ = st.st_size;
    if (!ends_with_newline(size_)) pending_.push_back('\n');  // nothing is pending while the file is closed
  }
}

// Writes the pending lines; false when they (or earlier ones) are lost.
bool factors_file::write_pending() {
  if (lost_from_ != UINT64_MAX) return false;
  size_t done = 0;
  while (done < pending_.size()) {
    ssize_t w = write(fd_, pending_.data() + done, pending_.size() - done);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) {
      int e = w < 0 ? errno : ENOSPC;
      if (ftruncate(fd_, size_) != 0) {
        // a device, or the cut failed too: the next run adds the newline
      }
      lose(pending_low_, e);
      return false;
    }
    done += (size_t)w;
  }
  size_ += (off_t)pending_.size();
  if (pending_low_ < unsynced_low_) unsynced_low_ = pending_low_;
  pending_.clear();
  pending_terms_.clear();
  pending_low_ = UINT64_MAX;
  return true;
}

bool factors_file::save_factor(const sieve_table &t, uint64_t k, int64_t c, uint32_t n, uint64_t p) {
  if (!enabled) return true;
  auto refuse = [this](size_t added) { refuse_buffers(added); };
  memory_scope scope(refuse);
  if (lost_from_ != UINT64_MAX) {
    if (p < lost_from_) lost_from_ = p;
    unwritten_.push_back({k, c, n});
    return false;
  }
  if (fd_ < 0) open_file();
  char line[128];
  snprintf(line, sizeof line, "%" PRIu64 " | %s\n", p, kbnc_str(t, k, t.base, n, c).c_str());
  pending_ += line;
  pending_terms_.push_back({k, c, n});
  if (p < pending_low_) pending_low_ = p;
  bool ok = true;
  if (pending_.size() >= PENDING_BYTES) ok = write_pending();
  // Large factors are rare: each one goes to the file at once.
  if (p > 1000000000) ok = close_factors_file() && ok;
  return ok;
}

bool factors_file::write_factor_lines() {
  if (fd_ < 0) return lost_from_ == UINT64_MAX;
  return write_pending();
}

bool factors_file::flush_factors_file() {
  if (!write_factor_lines()) return false;
  if (fd_ < 0) return true;
  if (fsync(fd_) != 0 && errno != EINVAL) {
    lose(unsynced_low_, errno, true);
    return false;
  }
  unsynced_low_ = UINT64_MAX;
  return true;
}

bool factors_file::close_factors_file() {
  if (fd_ < 0) return lost_from_ == UINT64_MAX;
  bool ok = write_pending();
  if (close(fd_) != 0 && ok) {
    lose(unsynced_low_, errno, true);
    ok = false;
  }
  fd_ = -1;
  unsynced_low_ = UINT64_MAX;
  return ok;
}

std::vector<unwritten_term> factors_file::take_unwritten_terms() {
  std::vector<unwritten_term> taken;
  taken.swap(unwritten_);
  return taken;
}

const char *factors_file::factors_file_error() const { return strerror(lost_errno_ != 0 ? lost_errno_ : EIO); }
