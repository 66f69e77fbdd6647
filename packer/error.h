// Failures the packer reports to the user: main() prints the message as one
// line and exits with status 1; after a UsageError it points to --help.
#ifndef VELDOR_PACKER_ERROR_H
#define VELDOR_PACKER_ERROR_H

#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>

namespace veldor {

class PackError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A command line that does not make sense.
class UsageError : public PackError {
 public:
  using PackError::PackError;
};

// A fault of a packed program that is read back, worded to follow its
// quoted name: "is cut short", "has a damaged payload: ...".
class ProgramFault : public PackError {
 public:
  using PackError::PackError;
};

inline constexpr const char* usage_hint = "Try 'veldor-pack --help' for more information.";

// A file name as it may be shown inside a one-line message: as written,
// backslashes and every other character included, except that control and
// bidirectional characters become "<U+001B>" and bytes that are not valid
// UTF-8 "<0xFF>", so a hostile name can neither break the line, nor garble
// the terminal, nor reorder the message.
std::string printable(std::string_view text);
// The same for a path, in UTF-8 on every system.
std::string printable_path(const std::filesystem::path& path);

// `errno` as text, for messages about system calls.
std::string errno_text(int error);

}  // namespace veldor

#endif  // VELDOR_PACKER_ERROR_H
