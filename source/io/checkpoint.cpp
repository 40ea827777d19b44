// The periodic save and the checkpoint: the save's order (factors first,
// then the checkpoint with -C -f or else the sieve files), the checkpoint's
// two lines, its reading on resume, and the identity of a sieve that ties a
// checkpoint to it.
#include "io/checkpoint.h"

#include <cctype>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/util.h"
#include "io/out_file.h"
#include "io/reader.h"
#include "io/writers.h"
#include "sieve/factors.h"
#include "sieve/sequences.h"
#include "sieve/subseq.h"
#include "sieve/subseq_walk.h"

// ---------------------------------------------------------------------------
// The identity of a sieve, recorded in the checkpoint

// FNV-1a over 64-bit values, byte by byte from the lowest.
struct identity_hash {
  uint64_t h = UINT64_C(14695981039346656037);
  void add(uint64_t v) {
    for (int i = 0; i < 8; i++, v >>= 8) h = (h ^ (v & 0xff)) * UINT64_C(1099511628211);
  }
};

// The terms of a sieve: base, then per sequence that has terms its k, c, its
// exponents in increasing order and their count. The same from the lists of
// files just read and from the table in the sieve, so that a sieve saved and
// read back has the identity it was saved with, in whatever format.
// A GFN sieve's tags differ: its terms x^N+1 are other numbers than those
// of the sequence N^n+1 that the table holds them as.
static const uint64_t TERMS_TAG = 1, NEW_TAG = 2, GFN_TAGS = 2;

static uint64_t tag(const sieve_table &t, uint64_t x) { return t.isGFN ? x + GFN_TAGS : x; }

static void hash_term(void *context, uint64_t, int64_t, uint32_t n) {
  ((identity_hash *)context)->add(n);
}

static uint64_t table_identity(sieve_table &t) {
  identity_hash id;
  id.add(tag(t, TERMS_TAG));
  id.add(t.base);
  for (uint32_t i = 0; i < t.seq_count; i++) {
    if (t.SEQ[i].state == SEQ_ELIMINATED) continue;
    identity_hash terms = id;
    terms.add(t.SEQ[i].k);
    terms.add((uint64_t)t.SEQ[i].c);
    uint32_t count = seq_for_each_term(t, i, hash_term, &terms);
    if (count == 0) continue;
    terms.add(count);
    id = terms;
  }
  return id.h;
}

uint64_t sieve_identity(sieve_table &t) {
  bool in_sieve = false, is_new = false;
  for (uint32_t i = 0; i < t.seq_count; i++) {
    if (t.SEQ[i].state == SEQ_IN_SIEVE || t.SEQ[i].state == SEQ_ELIMINATED) in_sieve = true;
    if (t.SEQ[i].state == SEQ_NEW) is_new = true;
  }
  if (in_sieve) return table_identity(t);
  identity_hash id;
  if (is_new) {
    // A new sieve: its sequences and the exponent range.
    id.add(tag(t, NEW_TAG));
    id.add(t.base);
    id.add(t.n_min);
    id.add(t.n_max);
    for (uint32_t i = 0; i < t.seq_count; i++) {
      id.add(t.SEQ[i].k);
      id.add((uint64_t)t.SEQ[i].c);
    }
    return id.h;
  }
  id.add(tag(t, TERMS_TAG));
  id.add(t.base);
  for (uint32_t i = 0; i < t.seq_count; i++) {
    if (t.SEQ[i].n_count == 0 || t.SEQ[i].n_list == nullptr) continue;
    id.add(t.SEQ[i].k);
    id.add((uint64_t)t.SEQ[i].c);
    for (uint32_t j = 0; j < t.SEQ[i].n_count; j++) id.add(t.SEQ[i].n_list[j]);
    id.add(t.SEQ[i].n_count);
  }
  return id.h;
}

// Where this run's sieve came from, for the checkpoint's messages.
static std::string sieve_source(const input_session &session) {
  const std::vector<std::string> &inputs_read = session.files_read;
  if (inputs_read.empty()) return "given on the command line";
  std::string s = "read from ";
  for (size_t i = 0; i < inputs_read.size(); i++) s += (i ? ", `" : "`") + inputs_read[i] + "'";
  return s;
}

// ---------------------------------------------------------------------------
// Periodic save and checkpoint

static bool write_checkpoint(sieve_table &t, const run_output &run, uint64_t p) {
  // The next run reads the same, untouched input again: the checkpoint
  // belongs to it (to the table in hand when no input was taken, in tests).
  uint64_t id = run.input_identity ? *run.input_identity : sieve_identity(t);
  out_file out(run.out.options.checkpoint_file_name, run.out.file_change_hook);
  if (out.f == nullptr) return false;
  out.print("pmin=%" PRIu64 "\nsieve=%016" PRIx64 "\n", p, id);
  return out.commit();
}

// The files of a save at p, the factors file already flushed. With -C -f
// the checkpoint is the save and the sieve files wait for p_max. Otherwise,
// -C alone included, the sieve files are the save and carry the bound
// themselves: a checkpoint beside them would be written before or after
// them, and a kill between the two would leave it describing files that are
// not on the disk.
static bool write_save_files(sieve_table &t, const run_output &run, uint64_t p, bool at_end) {
  const run_options &o = run.out.options;
  if (o.checkpoint && o.factors) return write_checkpoint(t, run, p);
  return write_output_files(t, run.out, p, at_end);
}

save_result write_save_file(sieve_table &t, const run_output &run, uint64_t p, bool at_end) {
  const run_options &o = run.out.options;
  // The factors below p must be on the disk before any file says that the
  // sieve has reached p: with -C -f they are the only record of the terms.
  // A factor that could not be written bounds the save; the caller stops
  // the run.
  save_result r = {false, false};
  if (!t.factors.flush_factors_file()) {
    if (t.factors.factors_lost_from() < p) p = t.factors.factors_lost_from();
    r.factors_lost = true;
    // The terms of the lines lost stay in the sieve, so that the next run
    // finds their factors again. Where those are not known, the sieve
    // files of the last save still hold them, and they stay.
    restore_unwritten_terms(t);
    if (t.factors.unknown_terms_unwritten() && !(o.checkpoint && o.factors)) {
      warning("The sieve files keep their last save: factors written to `%s' since then may not be on the disk.",
              o.factors_file_name);
      return r;
    }
  }
  r.written = write_save_files(t, run, p, at_end);
  return r;
}

void read_checkpoint(sieve_table &t, input_session &session, run_output &run, uint64_t current, uint64_t limit) {
  const uint64_t identity = sieve_identity(t);
  run.input_identity = identity;
  read_checkpoint_of(run.out.options.checkpoint_file_name, identity, session, current, limit);
}

uint64_t values_identity(const std::vector<uint64_t> &values) {
  identity_hash id;
  for (uint64_t v : values) id.add(v);
  return id.h;
}

bool write_checkpoint_of(const run_output &run, uint64_t p, uint64_t identity) {
  out_file out(run.out.options.checkpoint_file_name, run.out.file_change_hook);
  if (out.f == nullptr) return false;
  out.print("pmin=%" PRIu64 "\nsieve=%016" PRIx64 "\n", p, identity);
  return out.commit();
}

bool read_checkpoint_of(const char *checkpoint_file_name, uint64_t identity, input_session &session, uint64_t current,
                        uint64_t limit) {
  FILE *f = fopen(checkpoint_file_name, "r");
  if (f == nullptr) return false;
  char *line = nullptr;
  size_t cap = 0;
  uint64_t value = 0, id = 0;
  bool readable = getline(&line, &cap, f) > 0;
  if (readable) {
    text_scan t(line);
    readable = t.lit("pmin=") && t.u64(&value) && t.blank_rest() && t.bad.empty();
  }
  // The identity line; a checkpoint of one line was written before there was one.
  bool has_id = readable && getline(&line, &cap, f) > 0;
  if (has_id) {
    char *end = nullptr;
    const char *hex = line + 6;
    readable = strncmp(line, "sieve=", 6) == 0 && isxdigit((unsigned char)*hex);
    if (readable) {
      errno = 0;
      id = strtoull(hex, &end, 16);
      readable = errno == 0 && (*end == '\n' || *end == '\0');
    }
  }
  free(line);
  xfclose(f, checkpoint_file_name);
  if (!readable) error("Cannot read checkpoint from `%s'.", checkpoint_file_name);

  // Another sieve's checkpoint stops the run whatever its bound: this run's
  // saves would replace it, and with -C -f it is that sieve's only record.
  std::string source = sieve_source(session);
  if (has_id && id != identity)
    error("Checkpoint `%s' (pmin=%" PRIu64 ") was written for another sieve (identity %016" PRIx64
          ") than the one %s (identity %016" PRIx64 "): resume with the files it was written for, or remove it.",
          checkpoint_file_name, value, id, source.c_str(), identity);
  if (!(current < value && value < limit)) return has_id;
  if (!has_id) {
    if (session.files_read.empty())
      error("Checkpoint `%s' (pmin=%" PRIu64 ") does not say which sieve it was written for, and the sieve %s "
            "is a new one: remove it to start this sieve afresh.",
            checkpoint_file_name, value, source.c_str());
    warning("Checkpoint `%s' does not say which sieve it was written for (an older version wrote it): it is taken "
            "to belong to the sieve %s.",
            checkpoint_file_name, source.c_str());
  }
  report("Resuming from checkpoint pmin=%" PRIu64 " in `%s'.", value, checkpoint_file_name);
  set_p_min(session, value, checkpoint_file_name, true);
  return has_id;
}
