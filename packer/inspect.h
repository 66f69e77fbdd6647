// Looking inside a packed program without running it: what it holds
// (--list), whether it is whole and what a folder would pack into it
// (--verify), and its files taken out (--extract). Each reads the payload
// once. A fault of the program throws PackError naming it: "'EXE' ...".
#ifndef VELDOR_PACKER_INSPECT_H
#define VELDOR_PACKER_INSPECT_H

#include <filesystem>
#include <string>
#include <vector>

#include "file_list.h"

namespace veldor {

// The launcher settings, then a line per file in payload order; with
// `json`, the same as one JSON object (README: "Looking inside a packed
// program").
std::string list_program(const std::filesystem::path& exe, bool json);

// What --verify found: the summary line when all is well, and each way the
// packed files differ from APP_DIR's.
struct Verdict {
  std::string summary;
  std::vector<std::string> differences;
};

// Every check of a packed program's headers and payload; throws PackError
// at the first fault. With `app_dir`, also compares the packed files with
// the folder as packing would list it.
Verdict verify_program(const std::filesystem::path& exe, const std::filesystem::path* app_dir,
                       LinksOut links_out);

// Writes every packed file below `dir`, which must be missing or empty;
// nothing is left under `dir` when it fails. Returns the summary line.
std::string extract_program(const std::filesystem::path& exe, const std::filesystem::path& dir);

}  // namespace veldor

#endif  // VELDOR_PACKER_INSPECT_H
