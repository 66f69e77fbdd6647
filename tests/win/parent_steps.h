// Tests that run the parent's last steps on their own take them as wmain
// does (run_child in driver/main.cc): start the child, sweep, wait for the
// child's end, clean up; the own image held first, as a parent's wmain
// holds it at its start.
#ifndef VELDOR_TESTS_WIN_PARENT_STEPS_H
#define VELDOR_TESTS_WIN_PARENT_STEPS_H

#include <stdint.h>
#include <wchar.h>

#include "cleanup/cleanup.h"
#include "cleanup/sweep.h"
#include "launch/launch.h"
#include "paths/own_image.h"
#include "paths/own_path.h"
#include "system/owner.h"

inline uint32_t run_child_as_the_parent_does(int argc, wchar_t** argv) {
  if (own_image_file() == NULL) hold_own_image();
  void* child = start_child(argc, argv);
  sweep_leftovers(child, own_exe_path(true), token_is_elevated());
  uint32_t exit_code = wait_for_child(child);
  cleanup();
  return exit_code;
}

#endif  // VELDOR_TESTS_WIN_PARENT_STEPS_H
