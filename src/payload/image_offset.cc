/*
 * Turns an address in a loaded image into a file offset by searching the image's section headers
 * for one section whose file-backed part holds the whole range.
 */
#include "payload/image_offset.h"

#include "win32.h"

bool image_file_offset(const void* image, const void* address, uint64_t length,
                       uint64_t* file_offset) {
  const unsigned char* base = (const unsigned char*)image;
  const unsigned char* at = (const unsigned char*)address;
  if (at < base) return false;
  uint64_t rva = (uint64_t)(at - base);

  const IMAGE_DOS_HEADER* dos = (const IMAGE_DOS_HEADER*)base;
  const IMAGE_NT_HEADERS* nt = (const IMAGE_NT_HEADERS*)(base + dos->e_lfanew);
  if (dos->e_magic != IMAGE_DOS_SIGNATURE || nt->Signature != IMAGE_NT_SIGNATURE) return false;
  const IMAGE_SECTION_HEADER* section = IMAGE_FIRST_SECTION(nt);
  for (WORD i = 0; i < nt->FileHeader.NumberOfSections; ++i, ++section) {
    uint64_t start = section->VirtualAddress;
    // Only the part of a section that the file holds; the loader fills the
    // rest with zeros.
    uint64_t in_file = section->SizeOfRawData;
    // The raw size is normally rounded up to the file alignment; padding past VirtualSize is not
    // counted.
    if (section->Misc.VirtualSize < in_file) in_file = section->Misc.VirtualSize;
    // Each subtraction follows the test that keeps it from going below zero, so a huge length
    // cannot wrap around and pass.
    if (rva >= start && rva - start <= in_file && length <= in_file - (rva - start)) {
      *file_offset = section->PointerToRawData + (rva - start);
      return true;
    }
  }
  return false;
}
