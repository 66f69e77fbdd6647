// The application's main library. The launcher calls run_code with the
// user's arguments and the full path of this DLL, next to which the
// application's other files were unpacked.
//
//   greeter.exe [--name NAME] [--exit CODE] [anything else...]
#include <windows.h>

#include <stdio.h>
#include <stdlib.h>

#include <string>

#include "greeting.h"

namespace {

void print(const std::wstring& text) {
  int size = WideCharToMultiByte(CP_UTF8, 0, text.c_str(), (int)text.size(), NULL, 0, NULL, NULL);
  std::string utf8(size, '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.c_str(), (int)text.size(), &utf8[0], size, NULL, NULL);
  fwrite(utf8.data(), 1, utf8.size(), stdout);
  fputc('\n', stdout);
}

// A bundled text file, relative to this library's own folder.
std::wstring read_bundled(const wchar_t* dll_path, const wchar_t* relative) {
  std::wstring path = dll_path;
  path = path.substr(0, path.rfind(L'\\') + 1) + relative;
  HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, NULL, OPEN_EXISTING,
                            0, NULL);
  if (file == INVALID_HANDLE_VALUE) return L"";
  std::string bytes(GetFileSize(file, NULL), '\0');
  DWORD got = 0;
  ReadFile(file, &bytes[0], (DWORD)bytes.size(), &got, NULL);
  CloseHandle(file);
  int size = MultiByteToWideChar(CP_UTF8, 0, bytes.data(), (int)got, NULL, 0);
  std::wstring text(size, L'\0');
  MultiByteToWideChar(CP_UTF8, 0, bytes.data(), (int)got, &text[0], size);
  while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r')) text.pop_back();
  return text;
}

}  // namespace

extern "C" __declspec(dllexport) int run_code(int argc, wchar_t** argv,
                                              const wchar_t* dll_path) {
  std::wstring name = read_bundled(dll_path, L"config\\default-name.txt");
  int exit_code = 0;
  for (int i = 1; i < argc; ++i) {
    std::wstring argument = argv[i];
    print(L"argument " + std::to_wstring(i) + L": " + argument);
    if (argument == L"--name" && i + 1 < argc) name = argv[i + 1];
    if (argument == L"--exit" && i + 1 < argc) exit_code = (int)wcstol(argv[i + 1], NULL, 0);
  }
  std::wstring greeting = read_bundled(dll_path, L"messages\\greeting.txt");
  print(make_greeting(greeting.empty() ? L"Hello, %s!" : greeting, name));
  print(L"running from " + std::wstring(dll_path));
  fflush(stdout);
  return exit_code;
}
