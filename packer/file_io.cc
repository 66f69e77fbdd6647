#include "file_io.h"

#include <vector>

#include "system.h"

namespace veldor {

// Every write is positioned, so that write_at() can go back to a header
// without disturbing where write() goes on.
void FileSink::write(const void* data, size_t size) {
  write_at(end_, data, size);
  end_ += size;
}

PackError output_error(const std::filesystem::path& target, const std::string& reason) {
  return PackError("-o '" + printable_path(target) + "' " + reason);
}

std::filesystem::path output_folder_of(const std::filesystem::path& target) {
  return target.has_parent_path() ? target.parent_path() : std::filesystem::path(".");
}

std::string temporary_output_name() {
  static const char digits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  uint64_t random = random_number();
  std::string name = ".veldor-pack.";
  for (int i = 0; i < 6; ++i, random /= sizeof digits - 1) name += digits[random % (sizeof digits - 1)];
  return name;
}

uint64_t copy_file_to(const std::filesystem::path& path, ByteSink& sink) {
  InputFile input(path);
  input.size();  // refuses a directory, which open() accepts
  std::vector<unsigned char> buffer(io_chunk_size);
  uint64_t length = 0;
  while (const size_t n = input.read(buffer.data(), buffer.size())) {
    sink.write(buffer.data(), n);
    length += n;
  }
  return length;
}

}  // namespace veldor
