// The sieve's state as one process holds it: the tables are the sieve's own
// (its sieve_table), but the files' and events' state and the option
// variables are globals today, so a process holds one sieve at a time. The library takes that sieve for the life of a
// quorlex::sieve (sieve_state_lock) and puts the state back between two
// sieves (reset_run_state), as the tests do between two cases.
#pragma once
#include <condition_variable>
#include <mutex>
#include <thread>

// The files' and events' state and every option back to where a program
// starts (the sieving threads are the run's own, gone with it).
void reset_run_state();

// The process-wide claim on the sieve's state. Unlike a std::mutex it may be
// released by another thread than the one that took it (a quorlex::sieve
// may be handed to another thread), and a thread that holds it and asks
// again is refused instead of waiting for itself for ever.
class sieve_state_lock {
 public:
  // Waits until no other sieve holds the state and takes it; false, at once,
  // when this thread holds it already.
  static bool acquire();
  static void release();

 private:
  static std::mutex mu_;
  static std::condition_variable free_;
  static bool held_;
  static std::thread::id holder_;
};
