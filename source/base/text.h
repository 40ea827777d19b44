// Text helpers shared by every reader of the program's input.
#pragma once

// White space as isspace has it in the C locale: ' ' and '\t' to '\r'.
inline bool is_blank(char ch) { return ch == ' ' || (ch >= '\t' && ch <= '\r'); }
