// The tests' main: the target table as the program has it, then the tests.
#include <gtest/gtest.h>

#include "exporters/registry.h"

int main(int argc, char** argv) {
  qen::RegisterTargets();
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
