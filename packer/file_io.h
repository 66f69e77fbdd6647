// Checked file input and output: every failure throws PackError with the
// file's name and the system's reason.
#ifndef VELDOR_PACKER_FILE_IO_H
#define VELDOR_PACKER_FILE_IO_H

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>

namespace veldor {

// Chunk size for reading input files: large enough for few system calls,
// small enough that no file is ever held whole.
inline constexpr size_t io_chunk_size = 1 << 20;

class ByteSink {
 public:
  virtual ~ByteSink() = default;
  virtual void write(const void* data, size_t size) = 0;
};

// A sink whose bytes already written can be overwritten, for headers that
// are known only once what follows them has been written.
class SeekableSink : public ByteSink {
 public:
  // Overwrites bytes already written; the end of the output stays where it is.
  virtual void write_at(uint64_t offset, const void* data, size_t size) = 0;
};

class FileSink : public SeekableSink {
 public:
  // Creates or truncates `path`.
  explicit FileSink(const std::filesystem::path& path);
  // Takes ownership of an open descriptor.
  FileSink(int fd, std::filesystem::path path);
  FileSink(const FileSink&) = delete;
  FileSink& operator=(const FileSink&) = delete;
  ~FileSink() override;

  void write(const void* data, size_t size) override;
  void write_at(uint64_t offset, const void* data, size_t size) override;
  void set_mode(mode_t mode);
  // Reports a failed close, where delayed write errors show up.
  void close();

 private:
  int fd_;
  std::filesystem::path path_;
};

class InputFile {
 public:
  explicit InputFile(const std::filesystem::path& path);
  InputFile(const InputFile&) = delete;
  InputFile& operator=(const InputFile&) = delete;
  ~InputFile();

  // The size of the open file now.
  uint64_t size() const;
  // Up to `capacity` bytes; 0 only at the end of the file.
  size_t read(void* buffer, size_t capacity);
  // Exactly `length` bytes at `offset`, without moving the read position;
  // a file that ends sooner is an error.
  void read_at(uint64_t offset, void* buffer, size_t length) const;
  const std::filesystem::path& path() const { return path_; }

 private:
  int fd_;
  std::filesystem::path path_;
};

// A temporary file beside `target`, renamed over it by commit(). Until then
// `target` is untouched; an uncommitted temporary file is removed on
// destruction, so no error path leaves a partial output behind.
class AtomicOutput {
 public:
  explicit AtomicOutput(std::filesystem::path target);
  AtomicOutput(const AtomicOutput&) = delete;
  AtomicOutput& operator=(const AtomicOutput&) = delete;
  ~AtomicOutput();

  SeekableSink& sink() { return *sink_; }
  // `mode` is reduced by the umask, as for any newly created file.
  void commit(mode_t mode);

 private:
  std::filesystem::path target_;
  std::filesystem::path temp_;
  std::unique_ptr<FileSink> sink_;
  bool committed_ = false;
};

// Appends the whole content of `path` to `sink`; returns its length.
uint64_t copy_file_to(const std::filesystem::path& path, ByteSink& sink);

}  // namespace veldor

#endif  // VELDOR_PACKER_FILE_IO_H
