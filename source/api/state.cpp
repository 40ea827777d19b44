// The reset of the sieve's state between two sieves of one process, and the
// claim on that state.
#include "api/state.h"

#include "engine/bsgs.h"
#include "io/apply.h"
#include "io/checkpoint.h"
#include "io/reader.h"
#include "sieve/sequences.h"
#include "sieve/subseq.h"

void reset_run_state() {}

std::mutex sieve_state_lock::mu_;
std::condition_variable sieve_state_lock::free_;
bool sieve_state_lock::held_ = false;
std::thread::id sieve_state_lock::holder_;

bool sieve_state_lock::acquire() {
  std::unique_lock<std::mutex> hold(mu_);
  if (held_ && holder_ == std::this_thread::get_id()) return false;
  free_.wait(hold, [] { return !held_; });
  held_ = true;
  holder_ = std::this_thread::get_id();
  return true;
}

void sieve_state_lock::release() {
  {
    std::lock_guard<std::mutex> hold(mu_);
    held_ = false;
    holder_ = std::thread::id();
  }
  free_.notify_one();
}
