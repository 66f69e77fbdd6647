/*
 * Refuses an output path that would overwrite an input or land in the packed folder, by comparing
 * the identities file_id returns instead of path text. Both checks only query the file system and
 * report a conflict by throwing output_error.
 */
#include "output_place.h"

#include <system_error>

#include "error.h"
#include "file_io.h"
#include "system.h"

namespace fs = std::filesystem;

namespace veldor {

void check_output_is_no_input(const fs::path& output, const std::vector<ReadFile>& inputs) {
  const std::optional<FileId> output_id = file_id(output);
  if (!output_id) return;  // nothing there yet, so nothing to destroy
  std::error_code ec;
  // The error code keeps a failed size query from throwing; ec then turns the size shortcut off,
  // and inputs are compared by identity alone.
  const uintmax_t output_size = fs::file_size(output, ec);
  for (const ReadFile& input : inputs) {
    // Sizes first: a large application is not opened file by file again.
    if (input.size && !ec && *input.size != output_size) continue;
    const std::optional<FileId> id = file_id(input.path);
    if (id && *id == *output_id) {
      throw output_error(output, "is the same file as " + input.shown +
                                     "; writing it would destroy an input, so write the output "
                                     "elsewhere");
    }
  }
}

void check_output_outside(const fs::path& output, const fs::path& app_dir) {
  const std::optional<FileId> app_id = file_id(app_dir);
  // With no identity for APP_DIR there is nothing to compare the output's folder with.
  if (!app_id) return;
  if (lies_within(output_folder_of(output), *app_id)) {
    throw output_error(output, "lies inside APP_DIR '" + printable_path(app_dir) +
                                   "', so packing it again would pack the output too; write it "
                                   "beside APP_DIR instead");
  }
}

}  // namespace veldor
