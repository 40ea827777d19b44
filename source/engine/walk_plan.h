// The choice between the walk (walk.h) and the search, made once per sieve
// plan and stage by a cost model, or forced: by the plan's settings
// (plan_settings::kernel), else by the environment variable QX_KERNEL
// ("walk", "search"; unset or "auto" lets the model choose).
#pragma once
#include <cstdint>

#include "engine/sieve_plan.h"

enum kernel_choice : int { KERNEL_AUTO = 0, KERNEL_WALK = 1, KERNEL_SEARCH = 2 };

// Fills plan.walk from the plan's tables and makes the walk the kernel of
// the stages where it runs from some prime on (plan_stage::walk_from);
// `searched` is the fraction of the subsequences the filters pass per
// prime; `choice` KERNEL_AUTO leaves it to QX_KERNEL or the model. Called by
// make_plan once the stages have their searches.
void choose_kernels(sieve_plan &plan, double searched, kernel_choice choice);

// The model's estimates in ns a prime, for the -v lines and the tests: the
// stage's search (a stage that may walk), and the walk of a prime p.
double search_cost(const sieve_plan &plan, stage_id stage, double searched);
double walk_cost(const sieve_plan &plan, uint64_t p);
