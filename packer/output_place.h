// Where the output may go: never over a file the packer reads, never inside
// the application folder it packs, judged by what the files are rather than
// how their paths are spelt.
#ifndef VELDOR_PACKER_OUTPUT_PLACE_H
#define VELDOR_PACKER_OUTPUT_PLACE_H

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace veldor {

// A file the packer reads, as messages name it ("--icon 'a.ico'").
struct ReadFile {
  std::string shown;
  std::filesystem::path path;
  std::optional<uint64_t> size;  // when known: a file of another size cannot be the output
};

// Throws PackError when `output`, links followed, is the same file as one of
// `inputs`: writing it would destroy what is being packed.
void check_output_is_no_input(const std::filesystem::path& output,
                              const std::vector<ReadFile>& inputs);

// Throws PackError when `output` would lie inside `app_dir`, at any depth,
// where the next packing of that folder would take it in.
void check_output_outside(const std::filesystem::path& output,
                          const std::filesystem::path& app_dir);

}  // namespace veldor

#endif  // VELDOR_PACKER_OUTPUT_PLACE_H
