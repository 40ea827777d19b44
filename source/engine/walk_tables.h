// The walk's tables, part of the sieve plan (sieve_plan.h): the sequences
// grouped by c with their k in increasing order, each sequence's
// subsequences by residue d, the exponents walked, and the primes from which
// each stage runs the walk instead of the search (walk.h).
#pragma once
#include <cstdint>
#include <vector>

struct prime_state;

// The sequences sharing one c: k[first .. first + count) of walk_tables.
struct walk_group {
  int64_t c;
  uint32_t first, count;
};

// The stages in which the choice is made.
enum walk_stage : uint32_t { STAGE_32 = 0, STAGE_64 = 1, STAGE_MONT = 2, WALK_STAGES = 3 };

struct walk_tables {
  std::vector<walk_group> groups;
  std::vector<uint64_t> k;    // by group, increasing within one
  std::vector<uint32_t> seq;  // the plan sequence of each k
  // Sequence q's subsequences are sub_d/sub_s[sub_first[q] .. sub_first[q+1]),
  // in increasing order of d: the residue and the plan subsequence.
  std::vector<uint32_t> sub_first, sub_d, sub_s;
  uint64_t k_max = 0;
  uint32_t n_first = 0, n_last = 0;  // the exponents walked: Q*sieve_low .. n_max
  bool filters = false;              // some subsequence has a residue filter
  // Per stage: the walk runs for primes from walk_from on (UINT64_MAX:
  // never); below, the stage's search kernel.
  uint64_t walk_from[WALK_STAGES] = {UINT64_MAX, UINT64_MAX, UINT64_MAX};
  void (*search[WALK_STAGES])(prime_state &ps, uint64_t p) = {nullptr, nullptr, nullptr};
};
