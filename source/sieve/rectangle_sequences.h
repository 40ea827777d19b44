// A rectangle of k: the sequences K*b^n+c of one or more templates k*b^n+c
// (the letter k in place of the number) for every K in K0..K1.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "sieve/sieve_table.h"

// 1 with b and c filled when s is a template k*b^n+c; 0 when it is not
// one; SEQ_BAD_NUMBER and SEQ_TEXT_AFTER (with *bad) as scan_seq gives them.
int scan_seq_template(const char *s, uint32_t *b, int64_t *c, std::string *bad = nullptr);
// The template that the text s from source names: its base is checked
// against the table's as a sequence's is, and its c is returned in *c.
// False when s is no template; a text in the shape of one that does not fit
// ends the run as parse_input_seq_str does.
bool parse_input_seq_template(sieve_table &t, const char *s, const char *source, int64_t *c);
// Enters in SEQ the sequences K*b^n+c (b the table's base) for every c of cs
// and every K in k_min..k_max that b does not divide: K*b^n+c is
// (K/b)*b^(n+1)+c, which the rectangle holds one exponent up. A rectangle
// that the table cannot hold is refused before anything is entered, with the
// message of the table's limits.
void add_seq_rectangle(sieve_table &t, uint64_t k_min, uint64_t k_max, const std::vector<int64_t> &cs);
