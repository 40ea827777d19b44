// Stopping the sieving threads that the driver starts: before a run
// finishes, and before the tables are reset. Defined with the threads in
// the driver; declared apart so that the run's frame, which the driver calls,
// need not include the driver.
#pragma once

// Stops and joins the sieving threads, if any run.
void stop_sieve_threads();
