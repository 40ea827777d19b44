// Process priority and processor affinity.
#pragma once

void set_idle_priority();
void set_cpu_affinity(int n);
