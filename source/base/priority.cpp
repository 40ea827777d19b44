// Process priority and processor affinity. A sieve runs for days on a
// machine that is used for other work, so by default it gives way to
// everything else: the thread is put in the idle scheduling class and the
// process at nice 19, the highest nice value (the lowest priority). Results
// are not examined: a system that refuses simply leaves the priority as it
// was.
#include "base/priority.h"

#include <sched.h>
#include <sys/resource.h>

void set_idle_priority() {
  struct sched_param param = {};
  param.sched_priority = 0;
  sched_setscheduler(0, SCHED_IDLE, &param);  // 0: the calling thread
  setpriority(PRIO_PROCESS, 0, 19);
}

// Only processors 0 to 31 can be named; any other number (also a negative
// one) leaves the affinity alone, silently.
void set_cpu_affinity(int n) {
  if (n < 0 || n > 31) return;
  cpu_set_t set;
  CPU_ZERO(&set);
  CPU_SET(n, &set);
  sched_setaffinity(0, sizeof set, &set);  // 0: the calling thread
}
