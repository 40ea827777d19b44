// The Jacobi symbols of squarefree cores for many primes, from the cores'
// prime factors: per prime one table look-up for each distinct small or
// medium factor and one Jacobi symbol for each core's remaining large part.
#include "arith/core_symbols.h"


#include "arith/arithmetic32.h"
#include "arith/arithmetic64.h"
#include "arith/factor64.h"

// Finds or makes the table of the medium prime q: bit r set when r is not a
// square mod q (r = 0 too: p = q is answered apart). False when q is not
// medium or its table would exceed the budget.
bool core_symbols::medium_entry(uint64_t q, std::vector<int32_t> &mslot) {
  if (q >= medium_limit) return false;
  if (mslot.empty()) mslot.assign(medium_limit - small_limit, -1);
  int32_t &s = mslot[q - small_limit];
  if (s >= 0) return true;
  size_t words = (q + 63) / 64;
  if ((bits_.size() + words) * 64 > table_budget) return false;
  s = (int32_t)modulus_.size();
  modulus_.push_back((uint32_t)q);
  flip3_.push_back((q & 3) == 3);
  table_.push_back((uint32_t)bits_.size());
  bits_.resize(bits_.size() + words, ~(uint64_t)0);
  uint64_t *t = &bits_[table_.back()];
  for (uint64_t x = 1; x <= q / 2; x++) {
    uint64_t r = x * x % q;
    t[r / 64] &= ~((uint64_t)1 << (r % 64));
  }
  if (q > medium_max_) medium_max_ = q;
  return true;
}

void core_symbols::init(const uint64_t *cores, size_t n) {
  modulus_.clear();
  flip3_.clear();
  medium_max_ = 0;
  table_.clear();
  bits_.clear();
  first_.assign(1, 0);
  index_.clear();
  large_.clear();
  cores_.assign(cores, cores + n);
  list_ = std::make_shared<const char>('\0');
  std::vector<int32_t> slot(small_limit, -1);  // small prime -> its index
  std::vector<int32_t> mslot;                  // medium prime -> its index (made when needed)
  for (size_t i = 0; i < n; i++) {
    prime_power64 f[15];
    int len = factor64(cores[i], f);
    uint64_t large = 1;
    for (int j = 0; j < len; j++) {
      uint64_t q = f[j].prime;
      if (!(f[j].exponent & 1)) continue;
      if (q >= small_limit) {
        if (!medium_entry(q, mslot)) {
          large *= q;
          continue;
        }
        index_.push_back((uint32_t)mslot[q - small_limit]);
        continue;
      }
      if (slot[q] < 0) {
        slot[q] = (int32_t)modulus_.size();
        uint32_t m = q == 2 ? 8 : 4 * (uint32_t)q;
        modulus_.push_back(m);
        flip3_.push_back(0);
        table_.push_back((uint32_t)bits_.size());
        bits_.resize(bits_.size() + (m + 63) / 64, 0);
        uint64_t *t = &bits_[table_.back()];
        if (q == 2) {
          t[0] = (1u << 3) | (1u << 5);  // (2/p) = -1 for p = 3, 5 (mod 8)
        } else {
          std::vector<bool> square(q, false);
          for (uint64_t x = 1; x < q; x++) square[x * x % q] = true;
          // (q/p) = (p/q), negated when q and p are both 3 (mod 4)
          for (uint32_t r = 1; r < m; r += 2) {
            if (r % q == 0) continue;
            bool negative = !square[r % q] != ((q & 3) == 3 && (r & 3) == 3);
            if (negative) t[r / 64] |= (uint64_t)1 << (r % 64);
          }
        }
      }
      index_.push_back((uint32_t)slot[q]);
    }
    first_.push_back((uint32_t)index_.size());
    large_.push_back(large);
  }
}

// (L/p) for odd L >= small_limit and an odd prime p: 0 when p divides L.
static int large_symbol(uint64_t L, uint64_t p) {
  if (L > UINT32_MAX) return legendre64(L, p);
  // By reciprocity (L/p) = (p/L), negated when both are 3 (mod 4); (p/L) is
  // 0 exactly when p divides L.
  uint32_t r = (uint32_t)(p % L);
  int s = legendre32(r, (uint32_t)L);
  return ((L & 3) == 3 && (p & 3) == 3) ? -s : s;
}

void core_symbols::get(uint64_t p, int32_t *out, core_symbols_cursor &cur) const {
  size_t n = large_.size();
  if (p < small_limit) {  // p may be one of the small factors
    for (size_t i = 0; i < n; i++) out[i] = legendre64(cores_[i], p);
    cur.list.reset();
    return;
  }
  size_t k = modulus_.size();
  if (cur.list.get() == list_.get() && list_ != nullptr && p >= cur.p && p - cur.p <= UINT32_MAX) {
    uint32_t gap = (uint32_t)(p - cur.p);
    for (size_t j = 0; j < k; j++) {
      uint32_t m = modulus_[j], r = cur.residue[j] + (gap < m ? gap : gap % m);
      cur.residue[j] = r >= m ? r - m : r;
    }
  } else {
    cur.list = list_;
    cur.residue.resize(k);
    for (size_t j = 0; j < k; j++)
      cur.residue[j] = p <= UINT32_MAX ? (uint32_t)p % modulus_[j] : (uint32_t)(p % modulus_[j]);
  }
  cur.p = p;
  cur.negative.resize(k);
  // The tables' bits; with medium factors, the signs of those q = 3 (mod 4).
  auto bit = [&](size_t j) {
    uint32_t r = cur.residue[j];
    return (uint8_t)((bits_[table_[j] + r / 64] >> (r % 64)) & 1);
  };
  const uint8_t p3 = (p & 3) == 3;
  if (medium_max_ == 0)
    for (size_t j = 0; j < k; j++) cur.negative[j] = bit(j);
  else
    for (size_t j = 0; j < k; j++) cur.negative[j] = bit(j) ^ (flip3_[j] & p3);
  for (size_t i = 0; i < n; i++) {
    uint32_t neg = 0;
    for (uint32_t x = first_[i]; x < first_[i + 1]; x++) neg ^= cur.negative[index_[x]];
    int32_t s = neg ? -1 : 1;
    out[i] = large_[i] == 1 ? s : s * large_symbol(large_[i], p);
  }
  if (p <= medium_max_) zero_medium(p, out, cur);
}

// p is a medium factor q (residue 0 mod q): the cores it divides get 0.
void core_symbols::zero_medium(uint64_t p, int32_t *out, const core_symbols_cursor &cur) const {
  size_t n = large_.size();
  for (size_t i = 0; i < n; i++)
    for (uint32_t x = first_[i]; x < first_[i + 1]; x++)
      if (modulus_[index_[x]] == p && cur.residue[index_[x]] == 0) out[i] = 0;
}
