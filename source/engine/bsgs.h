// The sieve engine in one include: the plan (plan.h, sieve_plan.h), the
// prime_state of a sieving thread, the per-prime set-up (setup.h) and the
// baby-step giant-step kernels (kernels.h, small.h, montgomery.h). The
// kernels work on one prime at a time in a caller's prime_state, read the
// plan it points to, and record what they find there; what to do with a
// solution is the driver's affair.
#pragma once
#include "engine/kernels.h"
#include "engine/montgomery.h"
#include "engine/plan.h"
#include "engine/prime_state.h"
#include "engine/setup.h"
#include "engine/small.h"
#include "engine/unsplit_order.h"
