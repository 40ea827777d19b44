// Brute-force reference for whole runs of quorlex: every candidate term
// k*b^n+c is trial-divided by every prime of the range in exact arithmetic,
// and the texts of the sieve files that a run should leave are built from
// the survivors. Nothing here shares code with the program: the terms are
// reduced with the exact 128-bit products of testutil.h, the primes come
// from a plain segmented sieve of Eratosthenes, and the file texts are
// formatted from scratch.
#pragma once
#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "testutil.h"

// One candidate sequence k*b^n+c with the exponents that are candidates
// before sieving (strictly increasing).
struct ref_seq {
  uint64_t k;
  int64_t c;
  std::vector<uint32_t> n;
};

// One eliminated term and the smallest prime of the range that divides it.
struct ref_factor {
  uint64_t p;
  uint64_t k;
  int64_t c;
  uint32_t n;
};

struct ref_outcome {
  uint32_t base = 0;
  std::vector<ref_seq> seqs;              // sorted by k, then c; n = survivors
  std::vector<ref_factor> factors;        // in increasing p, then table order
  std::vector<std::string> prime_terms;   // terms equal to a prime of the range
  uint32_t eliminated = 0;
  uint32_t remaining = 0;
};

// ---------------------------------------------------------------- numbers

// c such that q divides k*b^n+c: q - (k*b^n mod q) when positive, else
// -(k*b^n mod q). Used to plant a factor in a range where a random term
// would almost never have one.
inline int64_t ref_plant_c(uint64_t k, uint32_t b, uint32_t n, uint64_t q, bool positive) {
  uint64_t r = (uint64_t)((unsigned __int128)(k % q) * exact_powmod(b, n, q) % q);
  return positive ? (int64_t)(q - r) : -(int64_t)r;
}

// Every odd prime p with lo <= p <= hi, in increasing order.
inline std::vector<uint64_t> ref_primes(uint64_t lo, uint64_t hi) {
  std::vector<uint64_t> out;
  if (lo < 3) lo = 3;
  if (hi < lo) return out;
  // High up, a table to sqrt(hi) would not fit: a short range there is
  // tested number by number (Miller-Rabin with bases deciding every 64-bit n).
  if (hi > (UINT64_C(1) << 44) && hi - lo < (UINT64_C(1) << 24)) {
    for (uint64_t x = lo | 1; x <= hi; x += 2) {
      if (exact_is_prime64(x)) out.push_back(x);
      if (hi - x < 2) break;  // x + 2 would pass 2^64 - 1
    }
    return out;
  }
  uint64_t root = (uint64_t)std::sqrt((double)hi) + 2;
  while (root * root > hi && root > 2) root--;
  // small primes up to root by a plain sieve
  std::vector<char> small(root + 1, 1);
  std::vector<uint64_t> sp;
  for (uint64_t i = 2; i <= root; i++) {
    if (!small[i]) continue;
    sp.push_back(i);
    for (uint64_t j = i * i; j <= root; j += i) small[j] = 0;
  }
  const uint64_t seg = 1 << 20;
  for (uint64_t s = lo; s <= hi; s += seg) {
    uint64_t e = std::min(hi, s + seg - 1);
    std::vector<char> is(e - s + 1, 1);
    for (uint64_t q : sp) {
      if (q * q > e) break;
      uint64_t first = std::max(q * q, (s + q - 1) / q * q);
      for (uint64_t j = first; j <= e; j += q) is[j - s] = 0;
    }
    for (uint64_t x = s; x <= e; x++)
      if (is[x - s] && x >= 3 && x % 2 == 1) out.push_back(x);
    if (e == hi) break;
  }
  return out;
}

// ------------------------------------------------------------------- text

inline std::string ref_kbc(uint64_t k, uint32_t b, int64_t c) {
  char buf[96];
  if (k == 1)
    snprintf(buf, sizeof buf, "%u^n%+" PRId64, b, c);
  else
    snprintf(buf, sizeof buf, "%" PRIu64 "*%u^n%+" PRId64, k, b, c);
  return buf;
}

inline std::string ref_kbnc(uint64_t k, uint32_t b, uint32_t n, int64_t c) {
  char buf[96];
  if (k == 1)
    snprintf(buf, sizeof buf, "%u^%u%+" PRId64, b, n, c);
  else
    snprintf(buf, sizeof buf, "%" PRIu64 "*%u^%u%+" PRId64, k, b, n, c);
  return buf;
}

// ------------------------------------------------------------- the sieve

// The exact value of k*b^n+c when it lies in 0 < value < 2^64, else 0.
inline uint64_t ref_small_value(uint64_t k, uint32_t b, uint32_t n, int64_t c) {
  unsigned __int128 v = k;
  for (uint32_t i = 0; i < n; i++) {
    v *= b;
    if (v >> 80) return 0;
  }
  __int128 t = (__int128)v + c;
  if (t <= 0 || (t >> 64) != 0) return 0;
  return (uint64_t)t;
}

inline std::vector<ref_seq> ref_sorted(std::vector<ref_seq> seqs) {
  std::sort(seqs.begin(), seqs.end(), [](const ref_seq &a, const ref_seq &b) {
    return a.k != b.k ? a.k < b.k : a.c < b.c;
  });
  return seqs;
}

// Sieves the candidates with every prime of [pmin, pmax] (primes below 3 are
// never used, as in the program). A term equal to a prime of the range stays.
inline ref_outcome ref_sieve(uint32_t b, std::vector<ref_seq> seqs, uint64_t pmin, uint64_t pmax) {
  ref_outcome out;
  out.base = b;
  seqs = ref_sorted(seqs);
  std::vector<std::vector<char>> alive(seqs.size());
  // terms equal to a prime: value -> (sequence, index)
  std::map<uint64_t, std::vector<std::pair<size_t, size_t>>> tiny;
  for (size_t s = 0; s < seqs.size(); s++) {
    alive[s].assign(seqs[s].n.size(), 1);
    for (size_t i = 0; i < seqs[s].n.size() && seqs[s].n[i] <= 64; i++) {
      uint64_t v = ref_small_value(seqs[s].k, b, seqs[s].n[i], seqs[s].c);
      if (v >= std::max<uint64_t>(pmin, 3) && v <= pmax) tiny[v].push_back({s, i});
    }
  }
  for (uint64_t p : ref_primes(pmin, pmax)) {
    uint64_t bm = b % p;
    for (size_t s = 0; s < seqs.size(); s++) {
      const ref_seq &q = seqs[s];
      if (q.n.empty()) continue;
      uint64_t km = q.k % p;
      uint64_t negc = q.c >= 0 ? (p - (uint64_t)q.c % p) % p : (uint64_t)(-(q.c + 1)) % p + 1;
      negc %= p;
      // term = 0 (mod p)  <=>  k*b^n = -c (mod p)
      uint64_t pw = exact_powmod(bm, q.n[0], p);
      uint32_t last = q.n[0];
      for (size_t i = 0; i < q.n.size(); i++) {
        uint32_t n = q.n[i];
        if (n != last) {
          pw = n - last == 1 ? exact_mulmod(pw, bm, p) : exact_mulmod(pw, exact_powmod(bm, n - last, p), p);
          last = n;
        }
        if (!alive[s][i]) continue;
        if (exact_mulmod(km, pw, p) != negc) continue;
        auto it = tiny.find(p);
        bool is_p = false;
        if (it != tiny.end())
          for (auto &e : it->second)
            if (e.first == s && e.second == i) is_p = true;
        if (is_p) {
          out.prime_terms.push_back(ref_kbnc(q.k, b, n, q.c));
          continue;
        }
        alive[s][i] = 0;
        out.factors.push_back({p, q.k, q.c, n});
      }
    }
  }
  for (size_t s = 0; s < seqs.size(); s++) {
    ref_seq r{seqs[s].k, seqs[s].c, {}};
    for (size_t i = 0; i < seqs[s].n.size(); i++)
      if (alive[s][i]) r.n.push_back(seqs[s].n[i]);
    out.remaining += r.n.size();
    out.seqs.push_back(r);
  }
  out.eliminated = out.factors.size();
  return out;
}

// Every exponent from lo to hi.
inline std::vector<uint32_t> ref_range(uint32_t lo, uint32_t hi) {
  std::vector<uint32_t> v;
  for (uint32_t n = lo; n <= hi; n++) v.push_back(n);
  return v;
}

// -------------------------------------------------- texts of sieve files

// The system's own format. Sequences without survivors are left out, as the
// program leaves them out.
inline std::string ref_own_file(const ref_outcome &r, uint64_t p) {
  std::string s = "pmin=" + std::to_string(p) + "\n";
  for (const ref_seq &q : r.seqs) {
    if (q.n.empty()) continue;
    s += ref_kbc(q.k, r.base, q.c) + "\n";
    for (uint32_t n : q.n) s += std::to_string(n) + "\n";
  }
  return s;
}

// Removes the header lines of the own format that no term line follows: a
// file read back drops them, so a file with them reads as one without.
inline std::string ref_drop_empty_headers(const std::string &text) {
  std::vector<std::string> lines;
  std::string cur;
  for (char ch : text) {
    if (ch == '\n') {
      lines.push_back(cur + "\n");
      cur.clear();
    } else {
      cur += ch;
    }
  }
  if (!cur.empty()) lines.push_back(cur);
  auto is_term = [](const std::string &l) {
    return !l.empty() && l.find_first_not_of("0123456789\n") == std::string::npos;
  };
  std::string out;
  for (size_t i = 0; i < lines.size(); i++) {
    bool header = i > 0 && !is_term(lines[i]);
    if (header && !(i + 1 < lines.size() && is_term(lines[i + 1]))) continue;
    out += lines[i];
  }
  return out;
}

struct ref_npg_row {
  int t;
  char type;
  int mode;
};

inline ref_npg_row ref_row(int64_t c) {
  if (c == 1) return {16, 'P', 257};
  if (c == -1) return {17, 'M', 258};
  if (c >= 2) return {19, 'P', 32769};
  return {20, 'M', 32770};
}

inline uint64_t ref_abs(int64_t c) { return c < 0 ? (uint64_t)0 - (uint64_t)c : (uint64_t)c; }

// NewPGen files: file name -> text, one per sequence with survivors.
inline std::map<std::string, std::string> ref_newpgen_files(const ref_outcome &r, uint64_t p) {
  std::map<std::string, std::string> files;
  for (const ref_seq &q : r.seqs) {
    if (q.n.empty()) continue;
    ref_npg_row row = ref_row(q.c);
    uint64_t id = (q.c == 1 || q.c == -1) ? q.k : ref_abs(q.c);
    char name[300], head[128];
    snprintf(name, sizeof name, "t%d_b%u_k%" PRIu64 ".npg", row.t, r.base, id);
    snprintf(head, sizeof head, "%" PRIu64 ":%c:1:%u:%d\n", p, row.type, r.base, row.mode);
    std::string s = head;
    for (uint32_t n : q.n) s += std::to_string(id) + " " + std::to_string(n) + "\n";
    files[name] = s;
  }
  return files;
}

// All terms in increasing n, ties in table order: (n, sequence index).
inline std::vector<std::pair<uint32_t, size_t>> ref_by_n(const ref_outcome &r) {
  std::vector<std::pair<uint32_t, size_t>> v;
  for (size_t s = 0; s < r.seqs.size(); s++)
    for (uint32_t n : r.seqs[s].n) v.push_back({n, s});
  std::sort(v.begin(), v.end());
  return v;
}

inline std::map<std::string, std::string> ref_prp_files(const ref_outcome &r, uint64_t p) {
  std::map<std::string, std::string> files;
  std::map<int, std::string> text;
  for (const ref_seq &q : r.seqs) {
    if (q.n.empty()) continue;
    ref_npg_row row = ref_row(q.c);
    char head[128];
    snprintf(head, sizeof head, "%" PRIu64 ":%c:1:%u:%d\n", p, row.type, r.base, row.mode);
    text[row.t] = head;
  }
  for (auto [n, s] : ref_by_n(r)) {
    const ref_seq &q = r.seqs[s];
    ref_npg_row row = ref_row(q.c);
    uint64_t v = (row.t == 16 || row.t == 17) ? q.k : ref_abs(q.c);
    text[row.t] += std::to_string(v) + " " + std::to_string(n) + "\n";
  }
  for (auto &[t, s] : text) {
    char name[64];
    snprintf(name, sizeof name, "t%d_b%u.prp", t, r.base);
    files[name] = s;
  }
  return files;
}

inline std::string ref_pfgw_file(const ref_outcome &r, uint64_t p) {
  char buf[160];
  snprintf(buf, sizeof buf, "ABC $a*%u^$b$c // Sieved to %" PRIu64 " with quorlex\n", r.base, p);
  std::string s = buf;
  for (auto [n, i] : ref_by_n(r)) {
    snprintf(buf, sizeof buf, "%" PRIu64 " %u %+" PRId64 "\n", r.seqs[i].k, n, r.seqs[i].c);
    s += buf;
  }
  return s;
}

inline std::string ref_abcd_file(const ref_outcome &r, uint64_t p) {
  std::string s;
  bool first_header = true;
  char buf[160];
  for (const ref_seq &q : r.seqs) {
    if (q.n.empty()) continue;
    snprintf(buf, sizeof buf, "ABCD %" PRIu64 "*%u^$a%+" PRId64 " [%u]", q.k, r.base, q.c, q.n[0]);
    s += buf;
    if (first_header && p != 0) {
      snprintf(buf, sizeof buf, " // Sieved to %" PRIu64 " with quorlex", p);
      s += buf;
    }
    first_header = false;
    s += "\n";
    for (size_t i = 1; i < q.n.size(); i++) s += std::to_string(q.n[i] - q.n[i - 1]) + "\n";
  }
  return s;
}

// The lines "p | term" of the factors file for every eliminated term whose
// factor is at least min_report, sorted as text for a set comparison.
inline std::vector<std::string> ref_factor_lines(const ref_outcome &r, uint64_t min_report) {
  std::vector<std::string> v;
  for (const ref_factor &f : r.factors)
    if (f.p >= min_report) v.push_back(std::to_string(f.p) + " | " + ref_kbnc(f.k, r.base, f.n, f.c));
  std::sort(v.begin(), v.end());
  return v;
}

// ------------------------------------------------- algebraic-factor logs

// Parses the lines "factor | k*b^n+c" of an algebraic-factor log into the
// removed terms (k, c, n).
inline std::set<std::tuple<uint64_t, int64_t, uint32_t>> ref_parse_alg_log(const std::string &text) {
  std::set<std::tuple<uint64_t, int64_t, uint32_t>> out;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(pos, end - pos);
    pos = end + 1;
    size_t bar = line.rfind(" | ");
    if (bar == std::string::npos) continue;
    uint64_t k;
    unsigned b, n;
    int64_t c;
    if (sscanf(line.c_str() + bar + 3, "%" SCNu64 "*%u^%u%" SCNd64, &k, &b, &n, &c) == 4)
      out.insert({k, c, (uint32_t)n});
  }
  return out;
}

// The candidates after removing the terms named in the algebraic log.
inline std::vector<ref_seq> ref_without(std::vector<ref_seq> seqs,
                                        const std::set<std::tuple<uint64_t, int64_t, uint32_t>> &removed) {
  for (ref_seq &q : seqs) {
    std::vector<uint32_t> keep;
    for (uint32_t n : q.n)
      if (!removed.count({q.k, q.c, n})) keep.push_back(n);
    q.n = keep;
  }
  return seqs;
}
