#include "file_list.h"

#include <algorithm>
#include <system_error>

#include "error.h"
#include "payload/format.h"
#include "utf.h"

namespace fs = std::filesystem;

namespace veldor {
namespace {

struct Found {
  std::string relative;  // '/' separated, the sort key
  fs::path source;
};

std::vector<Found> find_regular_files(const fs::path& app_dir) {
  std::error_code ec;
  const fs::file_status status = fs::status(app_dir, ec);
  if (!fs::exists(status)) {
    throw PackError("APP_DIR '" + printable(app_dir.native()) + "' does not exist");
  }
  if (!fs::is_directory(status)) {
    throw PackError("APP_DIR '" + printable(app_dir.native()) + "' is not a directory");
  }

  std::vector<Found> found;
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(app_dir)) {
    // is_regular_file follows a symbolic link; a dangling one is skipped.
    if (!entry.is_regular_file(ec)) continue;
    found.push_back({entry.path().lexically_relative(app_dir).generic_string(), entry.path()});
  }
  return found;
}

// "a\b/c", "./a/b/c" and "a/x/../b/c" all mean "a/b/c"; anything reaching
// outside the folder or naming it as a whole means nothing.
std::string normalize_main(std::string_view main_file) {
  std::string slashed(main_file);
  std::replace(slashed.begin(), slashed.end(), '\\', '/');
  const fs::path normal = fs::path(slashed).lexically_normal();
  if (normal.is_absolute() || normal.empty() || normal == "." ||
      *normal.begin() == "..") {
    return {};
  }
  return normal.generic_string();
}

}  // namespace

std::u16string payload_name(std::string_view relative) {
  const std::optional<std::u16string> utf16 = utf8_to_utf16(relative);
  if (!utf16) {
    throw PackError("file name '" + printable(relative) + "' is not valid UTF-8");
  }
  std::u16string name = *utf16;
  if (name.find(u'\\') != std::u16string::npos) {
    throw PackError("file name '" + printable(relative) +
                    "' contains a backslash, which separates folders on Windows");
  }
  std::replace(name.begin(), name.end(), u'/', u'\\');
  if (name.size() > record_name_max_units) {
    throw PackError("file name '" + printable(relative) + "' is " +
                    std::to_string(name.size()) + " UTF-16 units long; at most " +
                    std::to_string(record_name_max_units) + " fit");
  }
  return name;
}

std::vector<PackEntry> collect_files(const fs::path& app_dir, std::string_view main_file) {
  std::vector<Found> found = find_regular_files(app_dir);
  std::sort(found.begin(), found.end(),
            [](const Found& a, const Found& b) { return a.relative < b.relative; });

  const std::string main_relative = normalize_main(main_file);
  const auto main_it = std::find_if(found.begin(), found.end(), [&](const Found& f) {
    return !main_relative.empty() && f.relative == main_relative;
  });
  if (main_it == found.end()) {
    throw PackError("--main '" + printable(main_file) +
                    "' does not name a regular file inside APP_DIR");
  }
  std::rotate(found.begin(), main_it, main_it + 1);

  std::vector<PackEntry> entries;
  entries.reserve(found.size());
  for (Found& f : found) {
    entries.push_back({std::move(f.source), payload_name(f.relative)});
  }
  return entries;
}

}  // namespace veldor
