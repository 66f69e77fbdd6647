#include "file_io.h"

#include <vector>

namespace veldor {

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
