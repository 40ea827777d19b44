// Message functions, the log file, the allocation wrappers and the file
// helpers. Messages, warnings and the log go through the six message
// functions, which honour the -q/-v switch of the run on the calling thread; only the help and
// version texts and the description of the -M filter print directly. The
// program prints the run_error that error() throws. Allocation failure is
// a run_error here, so no caller ever checks for a null block.
#include "base/util.h"

#include <malloc.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <initializer_list>
#include <new>
#include <utility>

// The settings of the run on this thread: one pointer, which each thread
// starts with null (every layer prints, but the run is the caller's).
static thread_local const message_settings *thread_messages = nullptr;

message_scope::message_scope(const message_settings &settings) : outer_(thread_messages) {
  thread_messages = &settings;
}

message_scope::~message_scope() { thread_messages = outer_; }

message_settings current_messages() {
  if (thread_messages != nullptr) return *thread_messages;
  return message_settings{};
}

static int message_verbose() {
  return thread_messages != nullptr ? thread_messages->verbose : message_settings{}.verbose;
}

// Where the messages go: standard output, or standard error while the
// sieve goes to standard output.
static FILE *message_stream() {
  return thread_messages != nullptr && thread_messages->to_stderr ? stderr : stdout;
}

// The message of a run_error, shared by its copies: the count of copies,
// then the characters. A spare text lives in static storage and is never
// freed.
struct run_error::text {
  std::atomic<size_t> refs{1};
  bool spare = false;
  char chars[1] = {'\0'};

  // A text with room for `length` characters (at least the spare's 1 KiB
  // are there, when malloc gives no block), or null when the spare is taken.
  static text *make(size_t length, size_t *room);

  struct spare_store;
  static spare_store spare_text;
};

// The spare text of the process, one symbol: the message of the first
// failure for which malloc gave no block, whichever thread it came on.
struct run_error::text::spare_store {
  static const size_t CHARS = 1024;
  alignas(text) unsigned char block[sizeof(text) + CHARS];
  std::atomic<bool> taken{false};
};
run_error::text::spare_store run_error::text::spare_text;

run_error::text *run_error::text::make(size_t length, size_t *room) {
  if (void *block = malloc(sizeof(text) + length)) {
    *room = length + 1;
    return new (block) text;
  }
  if (spare_text.taken.exchange(true)) return nullptr;
  text *t = new (spare_text.block) text;
  t->spare = true;
  *room = spare_store::CHARS + 1;
  return t;
}

run_error::run_error(const char *message) {
  size_t length = strlen(message), room = 0;
  text_ = text::make(length, &room);
  if (text_ != nullptr) snprintf(text_->chars, room, "%s", message);
}

run_error run_error::formatted(const char *fmt, va_list args) {
  va_list again;
  va_copy(again, args);
  int length = vsnprintf(nullptr, 0, fmt, again);
  va_end(again);
  size_t room = 0;
  text *t = text::make(length > 0 ? (size_t)length : 0, &room);
  if (t != nullptr) vsnprintf(t->chars, room, fmt, args);
  return run_error(t);
}

run_error::run_error(const run_error &other) noexcept : text_(other.text_) {
  if (text_ != nullptr && !text_->spare) text_->refs.fetch_add(1, std::memory_order_relaxed);
}

run_error &run_error::operator=(const run_error &other) noexcept {
  run_error copy(other);
  std::swap(text_, copy.text_);  // the copy lets go of the old text
  return *this;
}

run_error::~run_error() {
  if (text_ != nullptr && !text_->spare && text_->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) {
    text_->~text();
    free(text_);
  }
}

// Without a text (no memory for one, and the spare taken), the message is
// the plainest.
const char *run_error::what() const noexcept { return text_ != nullptr ? text_->chars : "Out of memory."; }

void error(const char *fmt, ...) {
  va_list args;
  va_start(args, fmt);
  run_error e = run_error::formatted(fmt, args);
  va_end(args);
  throw e;
}

void warning(const char *fmt, ...) {
  va_list args;
  va_start(args, fmt);
  fputs("WARNING: ", stderr);
  vfprintf(stderr, fmt, args);
  fputc('\n', stderr);
  va_end(args);
}

void report(const char *fmt, ...) {
  if (message_verbose() == 0) return;
  FILE *out = message_stream();
  va_list args;
  va_start(args, fmt);
  vfprintf(out, fmt, args);
  fputc('\n', out);
  va_end(args);
}

void report1(const char *fmt, ...) {
  if (message_verbose() == 0) return;
  va_list args;
  va_start(args, fmt);
  vfprintf(message_stream(), fmt, args);
  va_end(args);
}

void debug(const char *fmt, ...) {
  if (message_verbose() <= 1) return;
  FILE *out = message_stream();
  va_list args;
  va_start(args, fmt);
  vfprintf(out, fmt, args);
  fputc('\n', out);
  va_end(args);
}

// One dated line appended to the log, echoed undated on standard output.
// The log is opened and closed for every line, so nothing is lost when the
// process is ended by a signal.
void logger(const char *fmt, ...) {
  va_list args;
  const message_settings settings = current_messages();
  const char *log_file_name = settings.log_file_name;
  FILE *log = fopen(log_file_name, "a");
  if (log != nullptr) {
    time_t now = time(nullptr);
    struct tm local;
    if (localtime_r(&now, &local) != nullptr) {
      char stamp[32];
      if (strftime(stamp, sizeof stamp, "%c ", &local) > 0) fputs(stamp, log);
    }
    va_start(args, fmt);
    vfprintf(log, fmt, args);
    va_end(args);
    fputc('\n', log);
    xfclose(log, log_file_name);
  } else {
    warning("could not open log file `%s'", log_file_name);
  }
  if (settings.verbose != 0) {
    FILE *out = settings.to_stderr ? stderr : stdout;
    va_start(args, fmt);
    vfprintf(out, fmt, args);
    va_end(args);
    fputc('\n', out);
  }
}

// A request for 0 bytes is no failure, even where malloc(0) returns null.
void *xmalloc(size_t size) {
  void *block = malloc(size != 0 ? size : 1);
  if (block == nullptr) memory_scope::refuse(size, size);
  return block;
}

// A scope is told what the block would have added to the memory held: the
// bytes asked beyond those of the block it replaces (realloc moves a large
// block's pages instead of copying them).
void *xrealloc(void *block, size_t size) {
  void *grown = realloc(block, size != 0 ? size : 1);
  if (grown == nullptr) {
    size_t held = block != nullptr ? malloc_usable_size(block) : 0;
    memory_scope::refuse(size, size > held ? size - held : 0);
  }
  return grown;
}

// The innermost scope of each thread.
static thread_local memory_scope *innermost_scope = nullptr;

void memory_scope::enter() {
  outer_ = innermost_scope;
  innermost_scope = this;
}

void memory_scope::leave() { innermost_scope = outer_; }

void memory_scope::refuse_in_scope(size_t added) {
  memory_scope *scope = innermost_scope;
  if (scope == nullptr) return;
  innermost_scope = nullptr;  // a failure within the refusal is the run's own
  scope->call_(scope->refuse_, added);
}

void memory_scope::refuse(size_t asked, size_t added) {
  refuse_in_scope(added);
  memory_error(asked, "for one more block", "The run");
}

// MiB with one decimal, or with as many more as show the first digit of a
// small amount (at most 6, a byte's worth).
static void put_mib(char *text, size_t size, uint64_t bytes) {
  double mib = (double)bytes / 1048576.0;
  int decimals = 1;
  for (double shown = mib * 10.0; shown < 0.95 && decimals < 6; shown *= 10.0) decimals++;
  snprintf(text, size, "%.*f", decimals, mib);
}

void memory_error(uint64_t bytes, const char *purpose, const char *what, ...) {
  char subject[512], need[32], may_use[32];
  va_list args;
  va_start(args, what);
  vsnprintf(subject, sizeof subject, what, args);
  va_end(args);
  uint64_t limit = memory_limit();
  put_mib(need, sizeof need, bytes);
  put_mib(may_use, sizeof may_use, limit);
  error("%s needs %s MiB of memory%s%s: more than %sthe %s MiB it may use.", subject, need,
        purpose != nullptr ? " " : "", purpose != nullptr ? purpose : "", bytes > limit ? "" : "is left of ",
        may_use);
}

// An operator new that fails outside xmalloc (the aligned forms, and the
// sanitizer builds' own) tells no size: a scope still names what needs the
// memory.
static void new_failed() {
  memory_scope::refuse_in_scope(0);
  error("Out of memory.");
}

void make_new_failure_fatal() { std::set_new_handler(new_failed); }

uint64_t memory_limit() {
  long pages = sysconf(_SC_PHYS_PAGES), size = sysconf(_SC_PAGESIZE);
  uint64_t limit = pages > 0 && size > 0 ? (uint64_t)pages * (uint64_t)size : UINT64_MAX;
  for (int resource : {RLIMIT_AS, RLIMIT_DATA}) {
    struct rlimit r;
    if (getrlimit(resource, &r) == 0 && r.rlim_cur != RLIM_INFINITY && (uint64_t)r.rlim_cur < limit)
      limit = (uint64_t)r.rlim_cur;
  }
  return limit;
}

// ---------------------------------------------------------------------------
// File helpers

FILE *xfopen(const char *name, const char *mode, report_fun report) {
  FILE *f = fopen(name, mode);
  if (f == nullptr && report != nullptr)
    report("Failed to open %sput file `%s'.", mode[0] == 'r' ? "in" : "out", name);
  return f;
}

void xfclose(FILE *stream, const char *name) {
  if (stream == nullptr) return;
  if (fclose(stream) != 0) warning("Problem closing file `%s'.", name);
}
