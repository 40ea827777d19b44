// Characters of the text that the readers take: one definition of white
// space for every reader of numbers, options and files.
#pragma once

// White space as isspace has it in the C locale: ' ' and '\t' through '\r'
// ('\t', '\n', '\v', '\f', '\r'), whatever locale the process runs in.
inline bool is_blank(char ch) { return ch == ' ' || (ch >= '\t' && ch <= '\r'); }
