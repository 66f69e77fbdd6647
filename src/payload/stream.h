// Decoding the payload's record stream piece by piece. The reads never
// return short: a payload that cannot give the bytes asked for ends the
// process with "Error, couldn't decode attached data.".
#ifndef VELDOR_PAYLOAD_STREAM_H
#define VELDOR_PAYLOAD_STREAM_H

#include <stdint.h>
#include <wchar.h>

#include <zstd.h>

#include "payload/format.h"

// zstd's largest block, and its recommended output size for streaming.
const size_t decoded_block_size = 131072;

// Gives the decoder the next piece of a payload that is read in pieces:
// points `input` at it and returns true, or returns false at the payload's
// end, or when the piece cannot be read, with `*read_error` set to the
// system's code, or to input_ended_early for a file that ends before the
// payload does. Reading ahead, it runs on the decoding thread: it reports
// nothing itself, and the reader reports its failure on reaching it.
typedef bool (*next_input_function)(ZSTD_inBuffer* input, uint32_t* read_error);
const uint32_t input_ended_early = UINT32_MAX;

struct PayloadStream {
  // The payload behind its header, or the piece of it read last; only the
  // decoding side advances `pos`.
  ZSTD_inBuffer input_window;
  // Null when the whole payload is in `input_window`.
  next_input_function next_input;
  // The block being read: `size` is what its decoder call produced and `pos`
  // what reads have taken of it.
  ZSTD_outBuffer output_buffer;
  ZSTD_DCtx* decoder;
  // The call that produced the block being read reported the end of the
  // frame (checksum included).
  bool frame_done;
};

// Told, when set, how many bytes of the record stream the reads have been
// handed so far, each time a decoded block is taken up: the unpack's
// progress in the bytes it unpacks.
extern void (*stream_progress)(uint64_t handed_out);

// The stream's own state, not shared with other subsystems: declared here
// for the stream's tests, which check the windows it keeps.
extern PayloadStream payload_stream;

// The name of the record just read, terminated; empty at the end record.
// Written by read_file_name, read by the unpacker right after; part of the
// stream's interface within the payload subsystem.
extern wchar_t record_name[record_name_capacity];

// Opens a payload given as bytes: the header, then the frame. Fails with
// the header message before allocating anything.
void open_payload_bytes(const unsigned char* data, uint64_t length);

// Opens a payload whose header is `header` (at least its first three bytes)
// and whose frame `next_input` hands out piece by piece. With `read_ahead`,
// for reading all of it, a thread of its own decodes ahead of the reads, so
// that decoding overlaps with whatever the reader does with the bytes.
void open_payload_pieces(const unsigned char* header, uint64_t length,
                         next_input_function next_input, bool read_ahead);

// Copies exactly `count` (at least 1) decoded bytes to `destination`.
void read_exact(void* destination, uint64_t count);

// Reads the next record's name into `record_name`.
void read_file_name();

// After the end record: lets the decoder reach the frame's end, so that a
// content checksum is verified before anything runs. Bytes decoded behind
// the end record, or a frame that does not end, fail like damaged data.
void finish_payload();

// Stops the decoding and frees what open_payload_* allocated.
void close_payload();

#endif  // VELDOR_PAYLOAD_STREAM_H
