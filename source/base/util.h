// Message functions, log file and allocation wrappers. error() never
// returns: it throws the run's failure; allocation failure is such a failure
// inside xmalloc/xrealloc, and says what needs the memory (memory_scope).
#pragma once
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <exception>

#define QX_PRINTF(a, b) __attribute__((format(printf, a, b)))

// The one failure below the program's top: a run that cannot go on, with
// the message that says why (no "ERROR: ", no newline). The program prints
// it as "ERROR: <message>" on standard error and ends with status 1. Copies
// share the text; neither a copy nor what() allocates or throws. The text
// lives in a block of malloc's own, not of operator new: a failure to
// allocate ends in one of these, so making it must not call the allocation
// that failed. When not even that block can be had, the message is held,
// cut to 1 KiB, in a fixed buffer.
class run_error : public std::exception {
 public:
  explicit run_error(const char *message);
  // The message of a printf-style format and its arguments.
  static run_error formatted(const char *fmt, va_list args);
  run_error(const run_error &other) noexcept;
  run_error &operator=(const run_error &other) noexcept;
  ~run_error() override;
  const char *what() const noexcept override;

 private:
  struct text;
  explicit run_error(text *t) noexcept : text_(t) {}
  text *text_;
};

// Throws the run_error of the printf-style message.
[[noreturn]] void error(const char *fmt, ...) QX_PRINTF(1, 2);
void warning(const char *fmt, ...) QX_PRINTF(1, 2);
void report(const char *fmt, ...) QX_PRINTF(1, 2);
void report1(const char *fmt, ...) QX_PRINTF(1, 2);
void debug(const char *fmt, ...) QX_PRINTF(1, 2);
void logger(const char *fmt, ...) QX_PRINTF(1, 2);

// What the messages of a run honour: -q/-v (0 quiet, 1 normal, 2 verbose)
// and the log's name. A run owns one; report, warning, debug and logger
// read the settings of the run on the calling thread, which a
// message_scope sets where the run starts (sieving threads print nothing).
struct message_settings {
  int verbose = 1;
  const char *log_file_name = "quorlex.log";
  bool to_stderr = false;  // the messages go to standard error (the sieve goes to standard output: -o -)
};

// The settings of the messages on this thread while the scope lives; the
// scope it replaced comes back at its end.
class message_scope {
 public:
  explicit message_scope(const message_settings &settings);
  ~message_scope();
  message_scope(const message_scope &) = delete;
  message_scope &operator=(const message_scope &) = delete;

 private:
  const message_settings *outer_;
};

// The settings of the messages on this thread: the innermost scope's, or
// outside every scope the defaults (verbose 1, "quorlex.log").
message_settings current_messages();

// The plural ending of a count: "" for 1, "s" otherwise.
inline const char *plural(uint64_t n) { return n == 1 ? "" : "s"; }

// Sizes are size_t so that no caller's byte count can wrap silently. A
// failure fails the run (error) with the refusal of the thread's innermost
// memory_scope, or else with the run's own, both naming the MiB asked. The
// program's operator new (not in the sanitizer builds, whose allocators
// have their own) goes through xmalloc too, so a container that cannot grow
// fails the run the same way instead of with a std::bad_alloc.
void *xmalloc(size_t size);
void *xrealloc(void *block, size_t size);
// Makes a failure of an operator new that does not go through xmalloc fail
// the run with an error as well (the new handler throws its run_error).
void make_new_failure_fatal();
// The bytes of memory the process may use: the machine's memory, or less
// under a limit on the address space or the data (setrlimit).
uint64_t memory_limit();

// Fails the run (error) for want of memory, in the one form of every such refusal:
// "WHAT needs X MiB of memory[ PURPOSE]: more than the Y MiB it may use.",
// WHAT from the printf-style format, X from bytes and Y the memory_limit();
// when X is within Y the memory held already leaves too little of it, and
// the end reads "more than is left of the Y MiB it may use.". purpose may
// be null.
[[noreturn]] void memory_error(uint64_t bytes, const char *purpose, const char *what, ...) QX_PRINTF(3, 4);

// What needs the memory while a scope lives: an allocation of this thread
// that fails meanwhile (xmalloc, xrealloc, operator new) calls the refusal
// of the innermost scope with the bytes it would have added to those held
// (for xrealloc, beyond the block it replaces), which fails the run through
// memory_error, naming what needs the memory and how much in all. The
// refusal must not allocate; should it return, the run's own refusal fails
// the run, naming the bytes asked. Scopes end as the failure unwinds them.
class memory_scope {
 public:
  template <class F>
  explicit memory_scope(const F &refuse)
      : refuse_(&refuse), call_([](const void *f, size_t added) { (*static_cast<const F *>(f))(added); }) {
    enter();
  }
  ~memory_scope() { leave(); }
  memory_scope(const memory_scope &) = delete;
  memory_scope &operator=(const memory_scope &) = delete;
  // The refusal of a block of `asked` bytes that would have added `added`:
  // the innermost scope's, or the run's own.
  [[noreturn]] static void refuse(size_t asked, size_t added);
  // The innermost scope's refusal; returns when there is none.
  static void refuse_in_scope(size_t added);

 private:
  void enter();
  void leave();
  const void *refuse_;
  void (*call_)(const void *, size_t);
  memory_scope *outer_ = nullptr;
};

// Files: xfopen reports a failure to open through `report` (error, warning
// or none); xfclose warns when the close fails.
typedef void (*report_fun)(const char *fmt, ...);
FILE *xfopen(const char *name, const char *mode, report_fun report);
void xfclose(FILE *stream, const char *name);
