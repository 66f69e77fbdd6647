// GoogleTest's entry for the Windows tests, which first lets a copy of the
// program started by run_child_case run its case instead.
#include <gtest/gtest.h>

int run_registered_child_case(int argc, char** argv);

int main(int argc, char** argv) {
  int child_status = run_registered_child_case(argc, argv);
  if (child_status >= 0) return child_status;
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
