// Elapsed-time clock in milliseconds and seconds, and milliseconds as text.
#pragma once
#include <cstdint>

uint32_t millisec_clock();
uint32_t sec_clock();
const char *millisec_str(uint32_t ms);
