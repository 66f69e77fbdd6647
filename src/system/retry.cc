/*
 * Tries at least once, pausing between tries within a budget.
 */
#include "system/retry.h"

#include "system/processes.h"

bool retry_within(const RetryBounds& bounds, bool (*attempt)(void* context), void* context) {
  uint32_t paused = 0;
  for (uint32_t pause = bounds.first_pause_ms;; pause *= bounds.growth) {
    if (attempt(context)) return true;
    // With rename_retry the pauses reach 945 ms; another 960 would pass 1000.
    if (paused + pause > bounds.budget_ms) return false;
    pause_ms(pause);
    paused += pause;
  }
}
