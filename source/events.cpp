// Not built yet: stand-ins so that the program links while its modules are written.
#include "events.h"
#include <cstdio>
#include <cstdlib>
[[noreturn]] static void not_built(const char *what) { fprintf(stderr, "ERROR: %s is not built yet.\n", what); exit(1); }
volatile sig_atomic_t events[EVENT_KINDS] = {1};
volatile sig_atomic_t event_happened = 1;
void notify_event(uint32_t) { not_built("notify_event"); }
void record_factor_time() { not_built("record_factor_time"); }
void check_progress() { not_built("check_progress"); }
void process_events(uint64_t) { not_built("process_events"); }
void init_progress_report(uint64_t) { not_built("init_progress_report"); }
void handle_signal(int) {}
