// The launcher's own executable file, held open from the start of wmain
// until the child has been created, and when elevated until the process
// ends. The parent starts the child by path, and
// that path usually lies in a folder of the non-elevated user's (Downloads):
// held with sharing that allows reading only, the file can be neither
// written, renamed nor deleted, so the child is this same program.
#ifndef VELDOR_PATHS_OWN_IMAGE_H
#define VELDOR_PATHS_OWN_IMAGE_H

#include <stddef.h>
#include <wchar.h>

// Opens the module's file and checks that it is the one this process runs
// from; fails with "Error, the executable is being replaced or written to."
// when it cannot be opened that way (someone has it open for writing) or is
// another file (swapped before this process got here).
void hold_own_image();

// The held file (a HANDLE), or null when none is held.
void* own_image_file();

// Lets go of the file (a parent that is not elevated, once the child has
// been created).
void release_own_image();

// Whether `mapped`, the system's name for the file mapped as the image,
// names the file whose final paths are `final_nt` ("\Device\...") and
// `final_dos` ("\\?\C:\..."). Windows reports the mapped name in the NT
// form, following renames; Wine reports "\??\" and the DOS path as it was
// when the image was mapped. Case does not matter.
bool mapped_name_matches(const wchar_t* mapped, const wchar_t* final_nt, const wchar_t* final_dos);

// Whether `file_headers`, read from the file, are the headers of the image
// loaded at `image_headers`, both `size` bytes: the same file header, entry
// point, image size, checksum and section table (the loader may rewrite
// other fields, such as the image base).
bool image_headers_match(const unsigned char* image_headers, const unsigned char* file_headers,
                         size_t size);

#endif  // VELDOR_PATHS_OWN_IMAGE_H
