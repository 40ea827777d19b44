// The Jacobi symbols (core/p) of a fixed list of squarefree cores for many
// primes p: each core is factored once, and per prime the symbol of each
// small prime factor q comes from a table indexed by p mod 4q (quadratic
// reciprocity; p mod 8 for q = 2), that of each medium factor from a table
// of the squares mod q indexed by p mod q (with reciprocity's sign from
// p mod 4), the product of a core's remaining large factors falling back to
// one direct Jacobi symbol.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

// A caller's running state for core_symbols::get: the residues p mod 4q of
// the last prime, so that the next, larger prime updates them by its gap
// instead of dividing. One per thread; a fresh one (or one used with another
// list, or with a smaller p) starts over by dividing.
struct core_symbols_cursor {
  // The list it belongs to (null: none): that list's token, which the
  // cursor keeps alive, so that no later list can have the same one.
  std::shared_ptr<const char> list;
  uint64_t p = 0;
  std::vector<uint32_t> residue;  // p mod modulus[j]
  std::vector<uint8_t> negative;  // (q_j/p) = -1
};

class core_symbols {
 public:
  // Prime factors below this bound are small: their tables take 4q bits.
  static const uint32_t small_limit = 4096;
  // Prime factors from small_limit below this bound are medium: their
  // tables take q bits, while all of them together stay within table_budget
  // bits; the factors beyond stay in the core's large part.
  static const uint32_t medium_limit = 1u << 20;
  static const uint64_t table_budget = (uint64_t)1 << 25;

  // Takes the cores (each >= 1 and squarefree, repeats allowed) and factors
  // each once; replaces any earlier list.
  void init(const uint64_t *cores, size_t n);
  size_t size() const { return large_.size(); }
  // out[i] = (cores[i]/p) for every core i and an odd prime p: -1 or +1, and
  // 0 when p divides cores[i]. Callers leave out the primes dividing a core
  // (a k or c with residue 0); those get 0 here all the same. Primes below
  // small_limit are answered by direct Jacobi symbols.
  void get(uint64_t p, int32_t *out, core_symbols_cursor &cur) const;

 private:
  bool medium_entry(uint64_t q, std::vector<int32_t> &mslot);
  void zero_medium(uint64_t p, int32_t *out, const core_symbols_cursor &cur) const;

  std::vector<uint32_t> modulus_;    // 4q for odd small q, 8 for q = 2, q for medium q
  std::vector<uint8_t> flip3_;       // 1 for a medium q = 3 (mod 4): the table's bit flips for p = 3 (mod 4)
  uint64_t medium_max_ = 0;          // the largest medium factor (0 if none)
  std::vector<uint32_t> table_;      // the first word of each small prime's table in bits_
  std::vector<uint64_t> bits_;       // bit r of a table: (q/p) = -1 for p = r (mod modulus)
  std::vector<uint32_t> first_;      // core i's small factors: index_[first_[i] .. first_[i+1])
  std::vector<uint32_t> index_;      // indices into modulus_ / table_
  std::vector<uint64_t> large_;      // the product of core i's factors without a table, 1 if none
  std::vector<uint64_t> cores_;
  std::shared_ptr<const char> list_;  // a token of its own for each list taken
};
