// Reading a packed program's payload as the launcher does: its frame
// decoded once, in pieces, with memory bounded by the frame's window, every
// record and name checked by the launcher's own rules, each file handed on
// as it is decoded.
#ifndef VELDOR_PACKER_PAYLOAD_READER_H
#define VELDOR_PACKER_PAYLOAD_READER_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "file_io.h"
#include "packed_program.h"

namespace veldor {

// What a reader of the records does with them, one file at a time.
class RecordVisitor {
 public:
  virtual ~RecordVisitor() = default;
  // `name` as stored: '\' between folders; a name the launcher would write.
  virtual void file_begins(const std::u16string& name, uint64_t size) = 0;
  // The file's content, in order, in pieces.
  virtual void file_bytes(const char* data, size_t size) = 0;
  virtual void file_ends() = 0;
};

struct PayloadFacts {
  uint64_t window_size = 0;
  bool content_checksum = false;
  uint64_t files = 0;
  uint64_t stream_size = 0;    // the record stream's bytes
  uint64_t unpacked_size = 0;  // the files' bytes
};

// Each piece of the payload's bytes as it is read, before it is decoded.
using PayloadBytesSink = std::function<void(const char* data, size_t size)>;

// Reads `program`'s payload from `file` to its end: the header, the whole
// frame (its content checksum included), the records up to the end record
// and nothing decoded behind it, then the padding and the trailer. Throws
// ProgramFault worded to follow the file's quoted name ("has a damaged
// payload: ...") at the first fault, after handing `visitor` what came
// before it.
PayloadFacts read_payload(const InputFile& file, const PackedProgram& program,
                          RecordVisitor& visitor, const PayloadBytesSink& raw = {});

}  // namespace veldor

#endif  // VELDOR_PACKER_PAYLOAD_READER_H
