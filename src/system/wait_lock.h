// A lock with one condition to wait for, for the threads that hand work to
// each other many times a run (decoding ahead, writing files out). On
// Windows the slim lock and condition variable, which wait in user space;
// winpthreads' condition waits go to the kernel every time, and under Wine
// through its one server thread. Elsewhere (the native tests, the fuzzer)
// POSIX threads.
#ifndef VELDOR_SYSTEM_WAIT_LOCK_H
#define VELDOR_SYSTEM_WAIT_LOCK_H

#ifdef _WIN32
#include "win32.h"

struct WaitLock {
  SRWLOCK lock;
  CONDITION_VARIABLE changed;
};
#define WAIT_LOCK_INIT {SRWLOCK_INIT, CONDITION_VARIABLE_INIT}

inline void wait_lock_enter(WaitLock* w) { AcquireSRWLockExclusive(&w->lock); }
inline void wait_lock_leave(WaitLock* w) { ReleaseSRWLockExclusive(&w->lock); }
// Leaves the lock until the next wake, then holds it again.
inline void wait_lock_wait(WaitLock* w) { SleepConditionVariableSRW(&w->changed, &w->lock, INFINITE, 0); }
inline void wait_lock_wake_all(WaitLock* w) { WakeAllConditionVariable(&w->changed); }
#else
#include <pthread.h>

struct WaitLock {
  pthread_mutex_t lock;
  pthread_cond_t changed;
};
#define WAIT_LOCK_INIT {PTHREAD_MUTEX_INITIALIZER, PTHREAD_COND_INITIALIZER}

inline void wait_lock_enter(WaitLock* w) { pthread_mutex_lock(&w->lock); }
inline void wait_lock_leave(WaitLock* w) { pthread_mutex_unlock(&w->lock); }
inline void wait_lock_wait(WaitLock* w) { pthread_cond_wait(&w->changed, &w->lock); }
inline void wait_lock_wake_all(WaitLock* w) { pthread_cond_broadcast(&w->changed); }
#endif

#endif  // VELDOR_SYSTEM_WAIT_LOCK_H
