// Checked file input and output: every failure throws PackError with the
// file's name and the system's reason. file_io_posix.cc and file_io_win32.cc
// implement the classes; Windows paths may be of any length.
#ifndef VELDOR_PACKER_FILE_IO_H
#define VELDOR_PACKER_FILE_IO_H

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "error.h"
#include "system.h"

namespace veldor {

// Chunk size for reading input files: large enough for few system calls,
// small enough that no file is ever held whole.
inline constexpr size_t io_chunk_size = 1 << 20;

// An open file: a descriptor on Linux, a HANDLE on Windows.
using NativeFile = std::intptr_t;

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
  // Takes ownership of an open file.
  FileSink(NativeFile file, std::filesystem::path path);
  FileSink(const FileSink&) = delete;
  FileSink& operator=(const FileSink&) = delete;
  ~FileSink() override;

  void write(const void* data, size_t size) override;
  void write_at(uint64_t offset, const void* data, size_t size) override;
  // Reports a failed close, where delayed write errors show up.
  void close();
  NativeFile native() const { return file_; }

 private:
  NativeFile file_;
  std::filesystem::path path_;
  uint64_t end_ = 0;  // where write() goes on
};

class InputFile {
 public:
  explicit InputFile(const std::filesystem::path& path);
  InputFile(const InputFile&) = delete;
  InputFile& operator=(const InputFile&) = delete;
  ~InputFile();

  // The size of the open file now; PackError for anything but a regular
  // file.
  uint64_t size() const;
  // What the open file is, whatever its name leads to meanwhile.
  FileId id() const;
  // Up to `capacity` bytes; 0 only at the end of the file.
  size_t read(void* buffer, size_t capacity);
  // Exactly `length` bytes at `offset`, without moving the read position;
  // a file that ends sooner is an error.
  void read_at(uint64_t offset, void* buffer, size_t length) const;
  const std::filesystem::path& path() const { return path_; }

 private:
  NativeFile file_;
  std::filesystem::path path_;
  uint64_t position_ = 0;  // where read() goes on
};

// OUT's folder, opened before the packer reads anything and held until the
// output is in place, so that the output lands in the folder checked even if
// its path is renamed or replaced meanwhile (on Windows the held folder
// cannot be renamed at all).
class OutputFolder {
 public:
  // Throws PackError, naming `target` as given, unless it names a file that
  // can be written: not an existing folder, no trailing separator, in a
  // folder that exists and takes a new file (checked by making one that
  // leaves no trace).
  explicit OutputFolder(std::filesystem::path target);
  OutputFolder(OutputFolder&& other) noexcept;
  OutputFolder& operator=(OutputFolder&&) = delete;
  ~OutputFolder();

  const std::filesystem::path& target() const { return target_; }

 private:
  friend class AtomicOutput;
  // What is checked through the open folder.
  void check_folder() const;

  std::filesystem::path target_;
  std::filesystem::path name_;  // the last name in target
  NativeFile folder_;
};

// When the temporary output gets a name in OUT's folder. On Linux an output
// without a name (O_TMPFILE) vanishes with the packer however it ends, even
// by SIGKILL; a file system without such files gets a named one at once.
// Windows always names it at once and marks it for deletion instead.
enum class TemporaryName { at_commit, at_once };

// A temporary file in OUT's folder, renamed over OUT by commit(). Until then
// OUT is untouched; an uncommitted temporary file is removed on destruction,
// so no error path leaves a partial output behind. Nor does an interrupted
// packer: on POSIX a handler for SIGINT, SIGTERM, SIGHUP and SIGQUIT removes
// a named one, on Windows the file is marked for deletion until commit(), so
// the system removes it however the process ends before. Every error names
// OUT as given, never the temporary file.
class AtomicOutput {
 public:
  explicit AtomicOutput(OutputFolder folder, TemporaryName naming = TemporaryName::at_commit);
  explicit AtomicOutput(std::filesystem::path target)
      : AtomicOutput(OutputFolder(std::move(target))) {}
  AtomicOutput(const AtomicOutput&) = delete;
  AtomicOutput& operator=(const AtomicOutput&) = delete;
  ~AtomicOutput();

  SeekableSink& sink() { return *sink_; }
  // `mode` holds POSIX permission bits, reduced by the umask as for any new
  // file; Windows files have none.
  void commit(unsigned mode);

 private:
  OutputFolder folder_;
  std::filesystem::path temp_;  // in folder_; empty while the file has no name
  std::unique_ptr<FileSink> sink_;
  bool committed_ = false;
  // Where the temporary name waits to be removed should a signal end the
  // packer (POSIX; on Windows the file is marked for deletion instead).
  int removal_slot_ = -1;
};

// The folder --extract writes into: made when missing, or taken when it is
// an empty folder, and held open. Every folder and file below it is made
// relative to its held parent, never through a link and never replacing
// anything, so no name leads outside it. Unless keep() is called, all it
// made is removed again on destruction, and the folder itself when it was
// made here: a failed extraction leaves nothing half-written.
class ExtractFolder {
 public:
  // Throws PackError naming `dir` as "-o 'DIR' ..." when it cannot be used.
  explicit ExtractFolder(std::filesystem::path dir);
  ExtractFolder(const ExtractFolder&) = delete;
  ExtractFolder& operator=(const ExtractFolder&) = delete;
  ~ExtractFolder();

  // A new file at `components` below the folder (the last is its name),
  // with the folders before it made as needed.
  std::unique_ptr<FileSink> create_file(
      const std::vector<std::filesystem::path::string_type>& components);
  void keep() { kept_ = true; }

 private:
  struct Made {
    std::vector<std::filesystem::path::string_type> components;
    bool folder;
  };
  // Opens the folder at `components`, making the missing ones; a handle
  // the caller closes.
  NativeFile open_folder(const std::vector<std::filesystem::path::string_type>& components,
                         size_t count, bool make);
  void remove_made();

  std::filesystem::path dir_;
  std::filesystem::path name_;  // dir_'s last name
  NativeFile parent_;  // the folder holding dir_
  NativeFile folder_;  // dir_ itself
  bool made_folder_ = false;
  bool kept_ = false;
  std::vector<Made> made_;  // in the order made
};

// Shared by the systems' implementations of the classes above.
// A fault of OUT, named as the user gave it: "-o 'OUT' <reason>".
PackError output_error(const std::filesystem::path& target, const std::string& reason);
// OUT's folder as a path: "." for a bare name.
std::filesystem::path output_folder_of(const std::filesystem::path& target);
// A fresh name for a temporary output beside OUT: a fixed short prefix (OUT's
// own name may already be as long as allowed), then characters nobody
// guesses.
std::string temporary_output_name();

// Appends the whole content of `path` to `sink`; returns its length.
uint64_t copy_file_to(const std::filesystem::path& path, ByteSink& sink);

}  // namespace veldor

#endif  // VELDOR_PACKER_FILE_IO_H
