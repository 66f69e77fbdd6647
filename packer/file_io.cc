#include "file_io.h"

#include <vector>

namespace veldor {

// Every write is positioned, so that write_at() can go back to a header
// without disturbing where write() goes on.
void FileSink::write(const void* data, size_t size) {
  write_at(end_, data, size);
  end_ += size;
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
