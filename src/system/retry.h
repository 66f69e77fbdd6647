// Trying a file system act again for a while, for what another program
// holds for a moment (a scanner reading a file just closed, an indexer):
// one rule, with every bound stated here.
#ifndef VELDOR_SYSTEM_RETRY_H
#define VELDOR_SYSTEM_RETRY_H

#include <stdint.h>

// How long to go on: the first pause, the factor each further pause grows
// by, and the most time all pauses may take together.
struct RetryBounds {
  uint32_t first_pause_ms;
  uint32_t growth;
  uint32_t budget_ms;
};

// Removing the run's folder while a file in it is still held elsewhere:
// every 100 ms, for two seconds.
const RetryBounds removal_retry = {100, 1, 2000};

// Renaming a folder into place or out of the way while a scanner holds a
// file in it: pauses from 15 ms, doubling, seven tries in just under a
// second.
const RetryBounds rename_retry = {15, 2, 1000};

// Calls `attempt` until it says it is done (true), pausing between calls
// as `bounds` says, and stops when the next pause would pass the budget.
// Returns whether it was done.
bool retry_within(const RetryBounds& bounds, bool (*attempt)(void* context), void* context);

#endif  // VELDOR_SYSTEM_RETRY_H
