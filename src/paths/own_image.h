// The launcher's own executable file, held open from the start of wmain
// until the child has been created, and when elevated until the process
// ends. It usually lies in a folder of the non-elevated user's (Downloads):
// held with sharing that allows reading only, the file can be neither
// written, renamed nor deleted. The path it was started by may pass through
// a junction the user can point elsewhere at any moment, so the child is
// started by the held file's final path instead: every folder on it holds
// an open file, so none of them can be renamed while the parent runs.
#ifndef VELDOR_PATHS_OWN_IMAGE_H
#define VELDOR_PATHS_OWN_IMAGE_H

#include <stddef.h>
#include <wchar.h>

// Opens the module's file and checks that it is the one this process runs
// from; fails with "Error, the executable is being replaced or written to."
// when it cannot be opened that way (someone has it open for writing) or is
// another file (swapped before this process got here).
void hold_own_image();

// The path to start the held file by: its final path, without the "\\?\"
// prefix where the plain form names the same file. Empty before
// hold_own_image.
const wchar_t* own_image_start_path();

// The start path of the final path `final_dos` ("\\?\C:\..."): the plain
// form when it is shorter than MAX_PATH and no component ends in a dot or a
// blank (which the plain form would drop), else `final_dos` itself. Aborts
// when it does not fit `capacity`.
void start_path_of(const wchar_t* final_dos, wchar_t* path, size_t capacity);

// Whether `process` (a HANDLE, of a child just created suspended) runs the
// held file: by the system's name of its image and by the image's headers
// in its memory; false when none is held.
bool process_runs_own_image(void* process);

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
