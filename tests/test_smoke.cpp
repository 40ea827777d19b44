// The built program starts and ends with a status.
#include <gtest/gtest.h>

#include "testutil.h"

TEST(Smoke, BinaryRuns) {
  std::string dir = make_scratch_dir("smoke");
  run_result r = run_quorlex({"-h"}, dir);
  EXPECT_NE(r.status, 127) << "binary not found at " << QUORLEX_BIN;
}
