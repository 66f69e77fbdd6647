// A handle closed when it goes out of scope, for functions with more than
// one way out. Both of Windows' "no handle" values (null from process and
// token calls, INVALID_HANDLE_VALUE from CreateFileW) count as none.
#ifndef VELDOR_SYSTEM_SCOPED_HANDLE_H
#define VELDOR_SYSTEM_SCOPED_HANDLE_H

#include "win32.h"

class ScopedHandle {
 public:
  ScopedHandle() = default;
  explicit ScopedHandle(HANDLE handle) : handle_(handle) {}
  ~ScopedHandle() { reset(); }
  ScopedHandle(const ScopedHandle&) = delete;
  ScopedHandle& operator=(const ScopedHandle&) = delete;

  bool valid() const { return handle_ != NULL && handle_ != INVALID_HANDLE_VALUE; }
  HANDLE get() const { return handle_; }

  // For calls that return a handle through an out-parameter.
  HANDLE* receive() {
    reset();
    return &handle_;
  }

  // Gives the handle up without closing it.
  HANDLE release() {
    HANDLE handle = handle_;
    handle_ = NULL;
    return handle;
  }

  void reset(HANDLE handle = NULL) {
    if (valid()) CloseHandle(handle_);
    handle_ = handle;
  }

 private:
  HANDLE handle_ = NULL;
};

#endif  // VELDOR_SYSTEM_SCOPED_HANDLE_H
