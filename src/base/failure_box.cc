/*
 * Tells from an image's headers in memory whether it is a GUI program, and shows an error box
 * through a function looked up at run time.
 */
#include "base/failure_box.h"

bool image_is_windowed(const void* image) {
  const IMAGE_DOS_HEADER* dos = (const IMAGE_DOS_HEADER*)image;
  const IMAGE_NT_HEADERS* nt = (const IMAGE_NT_HEADERS*)((const char*)image + dos->e_lfanew);
  return nt->OptionalHeader.Subsystem == IMAGE_SUBSYSTEM_WINDOWS_GUI;
}

MessageBoxFunction load_message_box(void) {
  HMODULE user32 = LoadLibraryExW(L"user32.dll", NULL, LOAD_LIBRARY_SEARCH_SYSTEM32);
  if (user32 == NULL) return NULL;
  // user32 is never released here, because the returned pointer is valid only while the module
  // stays loaded.
  return (MessageBoxFunction)(void*)GetProcAddress(user32, "MessageBoxW");
}

void show_failure_box(MessageBoxFunction show, const wchar_t* title, const wchar_t* text) {
  if (show == NULL) return;
  // Brought to the front: the executable may have no other window yet.
  show(NULL, text, title, MB_OK | MB_ICONERROR | MB_SETFOREGROUND);
}
