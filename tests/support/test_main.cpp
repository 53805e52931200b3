// The tests' main: the target table as the program has it, then the tests.
#include <gtest/gtest.h>

#include "db/connection.h"
#include "exporters/registry.h"
#include "platform/process.h"

int main(int argc, char** argv) {
  qen::RegisterTargets();
  testing::InitGoogleTest(&argc, argv);
  const int status = RUN_ALL_TESTS();
  qen::ShutdownDatabaseClient();
  qen::platform::CheckLeaksNow();
  return status;
}
