#include "payload/stream.h"

#include <stdlib.h>
#include <string.h>

#include "driver/fail.h"

PayloadStream payload_stream;
wchar_t record_name[record_name_capacity];

static const char decode_failed[] = "Error, couldn't decode attached data.";

void open_payload_pieces(const unsigned char* header, uint64_t length,
                         next_input_function next_input) {
  if (length < payload_magic_size || header[0] != payload_magic[0] ||
      header[1] != payload_magic[1] || header[2] != payload_magic[2]) {
    fail("Error, couldn't find attached data header.");
  }
  void* block = malloc(decoded_block_size);
  if (block == NULL) fail("Error, couldn't allocate memory.");
  ZSTD_DCtx* decoder = ZSTD_createDCtx();
  if (decoder == NULL) fail("Error, couldn't allocate memory.");

  payload_stream.input_window.src = NULL;
  payload_stream.input_window.size = 0;
  payload_stream.input_window.pos = 0;
  payload_stream.next_input = next_input;
  payload_stream.output_buffer.dst = block;
  payload_stream.output_buffer.size = 0;
  payload_stream.output_buffer.pos = 0;
  payload_stream.decoder = decoder;
  payload_stream.frame_done = false;
}

void open_payload_bytes(const unsigned char* data, uint64_t length) {
  open_payload_pieces(data, length, NULL);
  payload_stream.input_window.src = data + payload_magic_size;
  payload_stream.input_window.size = (size_t)(length - payload_magic_size);
}

// True when the input window holds unread bytes, after fetching the next
// piece if the last one is used up.
static bool input_left() {
  ZSTD_inBuffer* input = &payload_stream.input_window;
  if (input->pos < input->size) return true;
  return payload_stream.next_input != NULL && payload_stream.next_input(input);
}

// One decoder call into the emptied output block.
static void decode_next_block() {
  ZSTD_outBuffer* output = &payload_stream.output_buffer;
  output->size = decoded_block_size;
  output->pos = 0;
  input_left();
  size_t result = ZSTD_decompressStream(payload_stream.decoder, output,
                                        &payload_stream.input_window);
  if (ZSTD_isError(result)) fail(decode_failed);
  payload_stream.frame_done = result == 0;
  output->size = output->pos;
  output->pos = 0;
}

void read_exact(void* destination, uint64_t count) {
  unsigned char* out = (unsigned char*)destination;
  ZSTD_outBuffer* output = &payload_stream.output_buffer;
  // A call that filled the whole block may leave output inside the decoder
  // even when all input is consumed; it must be asked once more.
  bool output_was_full = false;
  for (;;) {
    size_t available = output->size - output->pos;
    if (available > 0) {
      size_t n = count < available ? (size_t)count : available;
      memcpy(out, (const unsigned char*)output->dst + output->pos, n);
      output->pos += n;
      out += n;
      count -= n;
      if (count == 0) return;
      continue;
    }
    // Nothing left to decode while bytes are still owed: the record stream
    // is cut short, and a short read would hand the caller garbage.
    if (!input_left() && !output_was_full) fail(decode_failed);

    decode_next_block();
    output_was_full = output->size == decoded_block_size;
  }
}

void read_file_name() {
  for (size_t i = 0;; ++i) {
    unsigned char unit_bytes[2];
    read_exact(unit_bytes, 2);
    uint16_t unit = load_le16(unit_bytes);
    if (unit == 0) {
      record_name[i] = L'\0';
      return;
    }
    // A name that leaves no room for its terminator is not one the packer
    // writes: the payload is damaged.
    if (i == record_name_max_units) fail(decode_failed);
    record_name[i] = (wchar_t)unit;
  }
}

void finish_payload() {
  ZSTD_outBuffer* output = &payload_stream.output_buffer;
  const ZSTD_inBuffer* input = &payload_stream.input_window;
  while (!payload_stream.frame_done) {
    // Nothing may follow the end record in the frame.
    if (output->size != output->pos) fail(decode_failed);
    bool had_input = input_left();
    size_t consumed_before = input->pos;
    decode_next_block();
    // A call that neither produced, consumed nor ended the frame means the
    // frame is cut short.
    if (!payload_stream.frame_done && output->size == 0 &&
        (!had_input || input->pos == consumed_before)) {
      fail(decode_failed);
    }
  }
  if (output->size != output->pos) fail(decode_failed);
}

void close_payload() {
  ZSTD_freeDCtx(payload_stream.decoder);
  free(payload_stream.output_buffer.dst);
  payload_stream.decoder = NULL;
  payload_stream.output_buffer.dst = NULL;
}
