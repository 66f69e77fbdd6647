// Helpers the packer's Windows files share: UTF-16 text, paths of any length
// and the system's error texts.
#ifndef VELDOR_PACKER_WIN32_H
#define VELDOR_PACKER_WIN32_H

#include <windows.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace veldor::win32 {

// Lossy for text that is not UTF-8, which no caller passes.
std::wstring wide(std::string_view utf8);
// An unpaired surrogate becomes U+FFFD.
std::string narrow(std::wstring_view utf16);
// Nothing for text with an unpaired surrogate, which Windows allows in
// names but UTF-8 cannot hold.
std::optional<std::string> strict_narrow(std::wstring_view utf16);

// `path` as the system's calls take it at any length: absolute, with
// backslashes, "." and ".." resolved, behind "\\?\" ("\\?\UNC\" for a share).
// Unlike the system's own conversion it keeps the trailing dots and blanks
// of names, so that a listed name opens as listed.
std::wstring long_path(const std::filesystem::path& path);

// The system's text for `error`, in UTF-8, with its number.
std::string error_text(DWORD error);

// Closes a handle on scope exit.
class Handle {
 public:
  explicit Handle(HANDLE handle) : handle_(handle) {}
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  ~Handle() {
    if (valid()) CloseHandle(handle_);
  }
  bool valid() const { return handle_ != INVALID_HANDLE_VALUE && handle_ != nullptr; }
  HANDLE get() const { return handle_; }

 private:
  HANDLE handle_;
};

}  // namespace veldor::win32

#endif  // VELDOR_PACKER_WIN32_H
