#include "payload/stream.h"

#include <stdlib.h>
#include <string.h>

#include <pthread.h>

#include "base/fail.h"
#include "system/wait_lock.h"

PayloadStream payload_stream;
wchar_t record_name[record_name_capacity];

// One decoder call's output, with what the reader needs to judge the call.
struct DecodedBlock {
  unsigned char* bytes;
  size_t size;
  // Input was left when the call began.
  bool had_input;
  // The call took input.
  bool consumed;
  // The call reported the end of a frame.
  bool frame_done;
  // The decoder found the data damaged.
  bool failed;
  // The piece of input this call needed could not be read (next_input's
  // code); the call was not made.
  uint32_t read_error;
};

// Reading ahead, a thread of its own makes the decoder calls into a ring of
// blocks while the reader works through earlier ones. The calls are the
// same, in the same order, as when the reader makes each call itself, and
// the reader judges every block as it would have judged that call; so the
// bytes read, and which failure is reported first, do not change.
static const size_t ring_blocks = 4;
static DecodedBlock ring[ring_blocks];
static bool reading_ahead = false;
// Plain POSIX threads (winpthreads in the launcher): nothing here has a
// destructor that a failure's exit could run while the thread still uses it.
static pthread_t decoding_thread;
static WaitLock ring_lock = WAIT_LOCK_INIT;
// Calls made, and blocks the reader has taken; the reader is on the block
// before `blocks_taken`, which stays untouched until it takes the next.
static uint64_t blocks_decoded = 0;
static uint64_t blocks_taken = 0;
// No further call would change anything: the last one failed, or it had no
// input and produced nothing.
static bool decoding_ended = false;
static bool stop_decoding = false;
// What every call after such an empty one gives.
static const DecodedBlock nothing_more = {NULL, 0, false, false, false, false, 0};

// True when the input window holds unread bytes, after fetching the next
// piece if the last one is used up; `*read_error` says why none could be.
static bool input_left(uint32_t* read_error) {
  ZSTD_inBuffer* input = &payload_stream.input_window;
  if (input->pos < input->size) return true;
  return payload_stream.next_input != NULL && payload_stream.next_input(input, read_error);
}

static void decode_call(DecodedBlock* block) {
  ZSTD_inBuffer* input = &payload_stream.input_window;
  block->read_error = 0;
  block->had_input = input_left(&block->read_error);
  if (block->read_error != 0) {
    block->failed = false;
    block->size = 0;
    block->frame_done = false;
    block->consumed = false;
    return;
  }
  size_t consumed_before = input->pos;
  ZSTD_outBuffer output = {block->bytes, decoded_block_size, 0};
  size_t result = ZSTD_decompressStream(payload_stream.decoder, &output, input);
  block->failed = ZSTD_isError(result);
  block->size = block->failed ? 0 : output.pos;
  block->frame_done = !block->failed && result == 0;
  block->consumed = input->pos != consumed_before;
}

static void* decode_ahead(void*) {
  bool last = false;
  while (!last) {
    wait_lock_enter(&ring_lock);
    while (!stop_decoding && blocks_decoded + 1 >= blocks_taken + ring_blocks) {
      wait_lock_wait(&ring_lock);
    }
    bool stop = stop_decoding;
    DecodedBlock* block = &ring[blocks_decoded % ring_blocks];
    wait_lock_leave(&ring_lock);
    if (stop) break;

    decode_call(block);
    last = block->failed || block->read_error != 0 ||
           (!block->had_input && block->size == 0 && !block->frame_done);
    wait_lock_enter(&ring_lock);
    ++blocks_decoded;
    decoding_ended = last;
    wait_lock_wake_all(&ring_lock);
    wait_lock_leave(&ring_lock);
  }
  return NULL;
}

static const DecodedBlock* decoded_block() {
  if (!reading_ahead) {
    decode_call(&ring[0]);
    return &ring[0];
  }
  const DecodedBlock* block = &nothing_more;
  wait_lock_enter(&ring_lock);
  while (blocks_decoded == blocks_taken && !decoding_ended) {
    wait_lock_wait(&ring_lock);
  }
  if (blocks_decoded > blocks_taken) block = &ring[blocks_taken++ % ring_blocks];
  wait_lock_wake_all(&ring_lock);
  wait_lock_leave(&ring_lock);
  return block;
}

// The result of the next decoder call; an input piece that could not be
// read is reported here, on the reader's thread, in the calls' order.
static const DecodedBlock* next_block() {
  const DecodedBlock* block = decoded_block();
  if (block->read_error == input_ended_early) fail(Failure::damaged_attached_data);
  if (block->read_error != 0) fail_os_error(Failure::damaged_attached_data, block->read_error);
  return block;
}

void (*stream_progress)(uint64_t handed_out) = NULL;
static uint64_t bytes_handed_out = 0;

// Makes `block` the one being read.
static void read_from(const DecodedBlock* block) {
  if (block->failed) fail(Failure::damaged_attached_data);
  bytes_handed_out += block->size;
  if (stream_progress != NULL) stream_progress(bytes_handed_out);
  payload_stream.output_buffer.dst = block->bytes;
  payload_stream.output_buffer.size = block->size;
  payload_stream.output_buffer.pos = 0;
  payload_stream.frame_done = block->frame_done;
}

static void open_stream(const unsigned char* header, uint64_t length,
                         next_input_function next_input, bool read_ahead) {
  if (length < payload_magic_size || header[0] != payload_magic[0] ||
      header[1] != payload_magic[1] || header[2] != payload_magic[2]) {
    fail(Failure::attached_data_header);
  }
  size_t blocks = read_ahead ? ring_blocks : 1;
  unsigned char* bytes = (unsigned char*)malloc(blocks * decoded_block_size);
  if (bytes == NULL) fail(Failure::out_of_memory);
  ZSTD_DCtx* decoder = ZSTD_createDCtx();
  if (decoder == NULL) fail(Failure::out_of_memory);
  // The format's limit, said here rather than left to zstd's default: a
  // frame that asks for more is damaged, not a reason for more memory.
  if (ZSTD_isError(ZSTD_DCtx_setParameter(decoder, ZSTD_d_windowLogMax, payload_max_window_log))) {
    abort();
  }
  for (size_t i = 0; i < blocks; ++i) ring[i].bytes = bytes + i * decoded_block_size;

  payload_stream.input_window.src = NULL;
  payload_stream.input_window.size = 0;
  payload_stream.input_window.pos = 0;
  payload_stream.next_input = next_input;
  payload_stream.output_buffer.dst = NULL;
  payload_stream.output_buffer.size = 0;
  payload_stream.output_buffer.pos = 0;
  payload_stream.decoder = decoder;
  payload_stream.frame_done = false;

  blocks_decoded = 0;
  blocks_taken = 0;
  decoding_ended = false;
  stop_decoding = false;
  bytes_handed_out = 0;
  // Without a thread the reader makes the calls itself.
  reading_ahead = read_ahead && pthread_create(&decoding_thread, NULL, decode_ahead, NULL) == 0;
}

void open_payload_bytes(const unsigned char* data, uint64_t length) {
  open_stream(data, length, NULL, false);
  payload_stream.input_window.src = data + payload_magic_size;
  payload_stream.input_window.size = (size_t)(length - payload_magic_size);
}

void open_payload_pieces(const unsigned char* header, uint64_t length,
                         next_input_function next_input, bool read_ahead) {
  open_stream(header, length, next_input, read_ahead);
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
    const DecodedBlock* block = next_block();
    // Nothing left to decode while bytes are still owed: the record stream
    // is cut short, and a short read would hand the caller garbage.
    if (!block->had_input && !output_was_full) fail(Failure::damaged_attached_data);
    read_from(block);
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
    if (i == record_name_max_units) fail(Failure::damaged_attached_data);
    record_name[i] = (wchar_t)unit;
  }
}

void finish_payload() {
  ZSTD_outBuffer* output = &payload_stream.output_buffer;
  while (!payload_stream.frame_done) {
    // Nothing may follow the end record in the frame.
    if (output->size != output->pos) fail(Failure::damaged_attached_data);
    const DecodedBlock* block = next_block();
    read_from(block);
    // A call that neither produced, consumed nor ended the frame means the
    // frame is cut short.
    if (!block->frame_done && block->size == 0 && (!block->had_input || !block->consumed)) {
      fail(Failure::damaged_attached_data);
    }
  }
  if (output->size != output->pos) fail(Failure::damaged_attached_data);
}

void close_payload() {
  if (reading_ahead) {
    wait_lock_enter(&ring_lock);
    stop_decoding = true;
    wait_lock_wake_all(&ring_lock);
    wait_lock_leave(&ring_lock);
    pthread_join(decoding_thread, NULL);
    reading_ahead = false;
  }
  ZSTD_freeDCtx(payload_stream.decoder);
  free(ring[0].bytes);
  payload_stream.decoder = NULL;
  payload_stream.output_buffer.dst = NULL;
  for (size_t i = 0; i < ring_blocks; ++i) ring[i].bytes = NULL;
}
