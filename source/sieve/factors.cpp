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

#include "arith/arithmetic32.h"
#include "base/global.h"
#include "sieve/sequences.h"
#include "base/util.h"

// The factors file is written through a buffer of whole lines. A write that
// fails cuts the file back to its last complete line, and the factors of the
// lines lost are remembered: the smallest of them is the bound beyond which
// no save may claim the sieve has gone, and their terms go back into the
// sieve. After a failure nothing more is written, so the file never has a
// hole.
static int factors_fd = -1;
static off_t factors_size = 0;                // bytes in the file, complete lines only
static std::string pending;                   // lines not yet written
static std::vector<unwritten_term> pending_terms;  // their terms
static std::vector<unwritten_term> unwritten;      // terms of lost lines not yet taken back
static bool unknown_lost = false;             // lines lost after they were written
static uint64_t pending_low = UINT64_MAX;     // the smallest factor among them
static uint64_t unsynced_low = UINT64_MAX;    // the smallest factor written since the last fsync
static uint64_t lost_from = UINT64_MAX;       // the smallest factor not in the file
static int lost_errno = 0;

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

// The refusal of the buffers of the lines and terms not yet written, with
// the bytes that one of them could not grow by.
static const auto refuse_buffers = [](size_t added) {
  uint64_t held = pending.capacity() + (pending_terms.capacity() + unwritten.capacity()) * sizeof(unwritten_term);
  memory_error(held + added, "for the factors not yet written", "The factors file `%s'", factors_file_name);
};

// The pending lines are lost, and with a failed flush or close (written)
// the lines written since the last flush too.
static void lose(uint64_t low, int e, bool written = false) {
  if (low < lost_from) lost_from = low;
  if (lost_errno == 0) lost_errno = e != 0 ? e : EIO;
  if (written) unknown_lost = true;
  memory_scope scope(refuse_buffers);
  unwritten.insert(unwritten.end(), pending_terms.begin(), pending_terms.end());
  pending.clear();
  pending_terms.clear();
  pending_low = UINT64_MAX;
}

// A file that does not end with a newline (cut short by an earlier run) gets
// one before the first new line, so that no line is appended to a cut one.
static bool ends_with_newline(off_t size) {
  if (size == 0) return true;
  int fd = open(factors_file_name, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return true;
  char last = '\n';
  bool known = pread(fd, &last, 1, size - 1) == 1;
  close(fd);
  return !known || last == '\n';
}

static void open_factors_file() {
  factors_fd = open(factors_file_name, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
  if (factors_fd < 0) error("Failed to open output file `%s'.", factors_file_name);
  struct stat st;
  factors_size = 0;
  if (fstat(factors_fd, &st) == 0 && S_ISREG(st.st_mode)) {
    factors_size = st.st_size;
    if (!ends_with_newline(factors_size)) pending.push_back('\n');  // nothing is pending while the file is closed
  }
}

// Writes the pending lines; false when they (or earlier ones) are lost.
static bool write_pending() {
  if (lost_from != UINT64_MAX) return false;
  size_t done = 0;
  while (done < pending.size()) {
    ssize_t w = write(factors_fd, pending.data() + done, pending.size() - done);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) {
      int e = w < 0 ? errno : ENOSPC;
      if (ftruncate(factors_fd, factors_size) != 0) {
        // a device, or the cut failed too: the next run adds the newline
      }
      lose(pending_low, e);
      return false;
    }
    done += (size_t)w;
  }
  factors_size += (off_t)pending.size();
  if (pending_low < unsynced_low) unsynced_low = pending_low;
  pending.clear();
  pending_terms.clear();
  pending_low = UINT64_MAX;
  return true;
}

bool save_factor(sieve_table &t, uint64_t k, int64_t c, uint32_t n, uint64_t p) {
  if (!factors_opt) return true;
  memory_scope scope(refuse_buffers);
  if (lost_from != UINT64_MAX) {
    if (p < lost_from) lost_from = p;
    unwritten.push_back({k, c, n});
    return false;
  }
  if (factors_fd < 0) open_factors_file();
  char line[128];
  snprintf(line, sizeof line, "%" PRIu64 " | %s\n", p, kbnc_str(t, k, t.base, n, c).c_str());
  pending += line;
  pending_terms.push_back({k, c, n});
  if (p < pending_low) pending_low = p;
  bool ok = true;
  if (pending.size() >= PENDING_BYTES) ok = write_pending();
  // Large factors are rare: each one goes to the file at once.
  if (p > 1000000000) ok = close_factors_file() && ok;
  return ok;
}

bool write_factor_lines() {
  if (factors_fd < 0) return lost_from == UINT64_MAX;
  return write_pending();
}

bool flush_factors_file() {
  if (!write_factor_lines()) return false;
  if (factors_fd < 0) return true;
  if (fsync(factors_fd) != 0 && errno != EINVAL) {
    lose(unsynced_low, errno, true);
    return false;
  }
  unsynced_low = UINT64_MAX;
  return true;
}

bool close_factors_file() {
  if (factors_fd < 0) return lost_from == UINT64_MAX;
  bool ok = write_pending();
  if (close(factors_fd) != 0 && ok) {
    lose(unsynced_low, errno, true);
    ok = false;
  }
  factors_fd = -1;
  unsynced_low = UINT64_MAX;
  return ok;
}

uint64_t factors_lost_from() { return lost_from; }

std::vector<unwritten_term> take_unwritten_terms() {
  std::vector<unwritten_term> taken;
  taken.swap(unwritten);
  return taken;
}

bool unknown_terms_unwritten() { return unknown_lost; }

const char *factors_file_error() { return strerror(lost_errno != 0 ? lost_errno : EIO); }

void reset_factors_file() {
  if (factors_fd >= 0) close(factors_fd);
  factors_fd = -1;
  factors_size = 0;
  pending.clear();
  pending_terms.clear();
  unwritten.clear();
  unknown_lost = false;
  pending_low = unsynced_low = lost_from = UINT64_MAX;
  lost_errno = 0;
}
