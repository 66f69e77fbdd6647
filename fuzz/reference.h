// A second reading of a payload, independent of the launcher's stream: each
// zstd frame is decoded in one piece into a growing buffer, and the record
// stream is parsed from that. The fuzz target compares the launcher's run
// with what this reading says the payload holds.
#ifndef VELDOR_FUZZ_REFERENCE_H
#define VELDOR_FUZZ_REFERENCE_H

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

namespace fuzz {

struct RefRecord {
  std::u16string name;
  uint64_t size;
  // All `size` bytes when `complete`; otherwise as many as the payload
  // decodes to (only the last record can be incomplete).
  std::string content;
  bool complete;
};

struct Reference {
  enum class Verdict {
    bad_header,   // not "JXQ"
    well_formed,  // records, the end record, and the frame ends right behind it
    malformed,    // anything else the launcher must refuse
    too_big,      // decodes to more than the limit; not judged
  };
  Verdict verdict = Verdict::malformed;
  const char* why = "";
  // Every record whose name and size were read, in order.
  std::vector<RefRecord> records;
  // A decoder call failed. The launcher then may lose the output of its
  // failing call, so it can stop earlier than this reading.
  bool decoder_error = false;
  // The input ends inside a frame. zstd then may have taken all input while
  // it still holds output, and the launcher asks it for more only within
  // the read that received a full block; a later read fails. So here, too,
  // the launcher can stop earlier (with the decode failure all the same).
  bool cut_short = false;

  enum class First { unavailable, end_record, name };
  First first = First::unavailable;
  std::u16string first_name;
};

// Reads `data` as the launcher's attached data. Decodes at most `limit`
// bytes of record stream.
Reference read_reference(const uint8_t* data, size_t size, size_t limit);

}  // namespace fuzz

#endif  // VELDOR_FUZZ_REFERENCE_H
