// The choice between the walk (walk.h) and the search, made once per sieve
// plan and stage by a cost model, or forced: the environment variable
// QX_KERNEL ("walk", "search"; unset or "auto" lets the model choose), or
// set_kernel_choice for tests.
#pragma once
#include <cstdint>

#include "engine/sieve_plan.h"

enum kernel_choice : int { KERNEL_AUTO = 0, KERNEL_WALK = 1, KERNEL_SEARCH = 2 };

// Fills plan.walk from the plan's tables and puts the walk kernels in the
// stages where it runs from some prime on; `searched` is the fraction of the
// subsequences the filters pass per prime. Called by init_bsgs after the
// kernel variants.
void choose_kernels(sieve_plan &plan, double searched);

// Imposes a choice (test support); KERNEL_AUTO goes back to the model or
// QX_KERNEL. Takes effect at the next init_bsgs.
void set_kernel_choice(kernel_choice choice);

// The model's estimates in ns a prime, for the -v lines and the tests: the
// stage's search, and the walk of a prime p of that stage.
double search_cost(const sieve_plan &plan, walk_stage stage, double searched);
double walk_cost(const sieve_plan &plan, uint64_t p);
