/*
 * Wraps the Windows calls that need care with text and paths. Text crosses between UTF-8 and the
 * system's UTF-16 through the converters in utf.h. long_path makes a path absolute, splits off its
 * root, resolves the names after it and adds the prefix that lifts the length limit; the system
 * then takes the path literally, so all tidying has to happen here.
 */
#include "win32.h"

#include <algorithm>
#include <vector>

#include "utf.h"

namespace veldor::win32 {
namespace {

bool is_separator(wchar_t c) { return c == L'\\' || c == L'/'; }

bool is_drive(std::wstring_view text) {
  return text.size() >= 2 && text[1] == L':' &&
         ((text[0] >= L'A' && text[0] <= L'Z') || (text[0] >= L'a' && text[0] <= L'z'));
}

// The system's absolute form of a short `root` such as ".", "\" or "D:".
std::wstring full_path(const std::wstring& root) {
  std::wstring full(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = GetFullPathNameW(root.c_str(), static_cast<DWORD>(full.size()), full.data(),
                                     nullptr);
    // On failure the root is returned as given, and the error surfaces when the path is used.
    if (n == 0) return root;
    // On success the count excludes the terminating zero and is below the buffer's size. Otherwise
    // it is the size needed, zero included, and the loop tries again with that.
    if (n < full.size()) {
      full.resize(n);
      return full;
    }
    full.resize(n);
  }
}

}  // namespace

std::wstring wide(std::string_view utf8) {
  const std::u16string text = utf8_to_utf16_lossy(utf8);
  return std::wstring(text.begin(), text.end());
}

std::string narrow(std::wstring_view utf16) {
  return utf16_to_utf8(
      std::u16string_view(reinterpret_cast<const char16_t*>(utf16.data()), utf16.size()));
}

// Detects loss by converting back: an unpaired surrogate returns as U+FFFD and differs, while a
// genuine U+FFFD compares equal and passes.
std::optional<std::string> strict_narrow(std::wstring_view utf16) {
  std::string text = narrow(utf16);
  const std::u16string units(utf16.begin(), utf16.end());
  if (utf8_to_utf16(text) != units) return std::nullopt;
  return text;
}

std::wstring long_path(const std::filesystem::path& path) {
  const std::wstring& given = path.native();
  // Paths already behind a "\\?\" or "\\.\" prefix are left untouched.
  if (given.rfind(L"\\\\?\\", 0) == 0 || given.rfind(L"\\\\.\\", 0) == 0) return given;

  // Absolute first: only the root or the current folder comes from the
  // system, the names stay as given.
  const bool unc = given.size() >= 2 && is_separator(given[0]) && is_separator(given[1]);
  std::wstring absolute;
  if (unc || (is_drive(given) && given.size() >= 3 && is_separator(given[2]))) {
    absolute = given;
  } else if (is_drive(given)) {
    // "D:a" is relative to the current folder of drive D. A doubled backslash from the joining
    // does no harm, since empty names are skipped below.
    absolute = full_path(given.substr(0, 2)) + L"\\" + given.substr(2);  // that drive's folder
  } else if (!given.empty() && is_separator(given[0])) {
    absolute = full_path(L"\\") + given.substr(1);  // the current drive's root
  } else {
    absolute = full_path(L".") + L"\\" + given;
  }
  for (wchar_t& c : absolute) c = c == L'/' ? L'\\' : c;

  // The root: "X:" or "\\server\share"; ".." never climbs above it.
  size_t rest = 2;
  if (absolute.rfind(L"\\\\", 0) == 0) {
    for (int part = 0; part < 2; ++part) {
      // For "\\server\share\a" the first pass stops at 8, the second at 14, just after "share".
      // The min turns "not found" into the end of the text.
      rest = std::min(absolute.find(L'\\', rest + (part == 0 ? 0 : 1)), absolute.size());
    }
  }
  std::wstring full = absolute.substr(0, rest);
  std::vector<std::wstring> names;
  for (size_t at = rest; at < absolute.size();) {
    const size_t end = std::min(absolute.find(L'\\', at), absolute.size());
    const std::wstring name = absolute.substr(at, end - at);
    if (name == L"..") {
      if (!names.empty()) names.pop_back();
    } else if (!name.empty() && name != L".") {
      names.push_back(name);
    }
    at = end + 1;
  }
  for (const std::wstring& name : names) full += L"\\" + name;
  // A bare root needs its backslash: "C:" alone does not name the root folder.
  if (names.empty()) full += L"\\";
  if (full.rfind(L"\\\\", 0) == 0) return L"\\\\?\\UNC\\" + full.substr(2);
  return L"\\\\?\\" + full;
}

std::string error_text(DWORD error) {
  wchar_t* buffer = nullptr;
  const DWORD n = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, error, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  // The system allocated the buffer, so the text is copied before LocalFree releases it.
  std::wstring text = n > 0 && buffer != nullptr ? std::wstring(buffer, n) : std::wstring();
  if (buffer != nullptr) LocalFree(buffer);
  // One line, without the closing full stop: it goes inside a message.
  for (wchar_t& c : text) c = (c == L'\r' || c == L'\n') ? L' ' : c;
  while (!text.empty() && (text.back() == L' ' || text.back() == L'.')) text.pop_back();
  const std::string number = "error " + std::to_string(error);
  // Error 5 reads "Access is denied (error 5)" on an English system; an error without a text gives
  // just its number.
  return text.empty() ? number : narrow(text) + " (" + number + ")";
}

}  // namespace veldor::win32
