// The walk's tables, part of the sieve plan (sieve_plan.h): the sequences
// grouped by c with their k in increasing order, each sequence's
// subsequences by residue d and the exponents walked (walk.h). The primes
// from which a stage runs the walk instead of the search are the stage's
// (plan_stage::walk_from).
#pragma once
#include <cstdint>
#include <vector>

// The sequences sharing one c: k[first .. first + count) of walk_tables.
struct walk_group {
  int64_t c;
  uint32_t first, count;
};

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
};
