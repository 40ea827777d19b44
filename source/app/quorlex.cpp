// Entry point: the whole program lives in the library; see run.cpp.
#include "app/run.h"

int main(int argc, char **argv) { return quorlex_main(argc, argv); }
