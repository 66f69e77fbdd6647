// Where bytes of a loaded image lie in the file it was loaded from, found
// through the image's own section table.
#ifndef VELDOR_PAYLOAD_IMAGE_OFFSET_H
#define VELDOR_PAYLOAD_IMAGE_OFFSET_H

#include <stdint.h>

// The file offset of the `length` bytes at `address` inside the image loaded
// at `image`. False when they are not all file-backed bytes of one section
// (uninitialised data, headers, or outside the image).
bool image_file_offset(const void* image, const void* address, uint64_t length,
                       uint64_t* file_offset);

#endif  // VELDOR_PAYLOAD_IMAGE_OFFSET_H
