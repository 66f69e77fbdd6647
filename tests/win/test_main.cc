// GoogleTest's entry for the Windows tests, which first lets a copy of the
// program started by run_child_case run its case instead.
#include <gtest/gtest.h>

bool run_registered_child_case(int argc, char** argv, int* status);

int main(int argc, char** argv) {
  int child_status = 0;
  if (run_registered_child_case(argc, argv, &child_status)) return child_status;
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
