// The algebraic factor log of a run, a value that its sieve table holds:
// its file while open, its name (that of the sequence of the run's first
// logged factor), and whether it failed to open (warned once, never
// retried). close() writes it out and closes it, once the removals of the
// new sieve are done: it is the only record of the terms they removed, and
// it must be whole however the run ends later (a signal, kill -9). A factor
// logged after that appends to the same file again (checkAndLogFactor,
// sieve/algebraic.h). The end of the value closes a file still open.
#pragma once
#include <cstdio>
#include <string>
#include <utility>

#include "base/util.h"

struct algebraic_log {
  FILE *file = nullptr;
  std::string name;
  bool failed = false;

  algebraic_log() = default;
  algebraic_log(algebraic_log &&other) noexcept { *this = std::move(other); }
  algebraic_log &operator=(algebraic_log &&other) noexcept {
    if (this == &other) return *this;
    if (file != nullptr) fclose(file);
    file = std::exchange(other.file, nullptr);
    name = std::exchange(other.name, {});
    failed = std::exchange(other.failed, false);
    return *this;
  }
  algebraic_log(const algebraic_log &) = delete;
  algebraic_log &operator=(const algebraic_log &) = delete;
  ~algebraic_log() {
    if (file != nullptr) fclose(file);
  }

  void close() {
    if (file != nullptr) xfclose(file, name.c_str());
    file = nullptr;
  }
};
