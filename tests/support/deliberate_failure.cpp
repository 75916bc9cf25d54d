// Fails on purpose, for check_kept_run.cmake: one tool run that ends before
// the failure, one that is alive when it happens.
#include <gtest/gtest.h>

#include "tool_run.h"

TEST(DeliberateFailure, KeepsTheRunThatWasAliveWhenItFailed) {
  { boardtest::ToolRun passed = boardtest::RunTool("wirepeek", {"0", "50"}); }
  boardtest::RunSpec how = boardtest::WithSim({"--i2c-busy", "0:50"});
  how.input = "it's\n";
  boardtest::ToolRun failed = boardtest::RunTool("wirepeek", {"0", "50"}, how);
  ADD_FAILURE() << "deliberate";
}
