#include "test_files.h"

#include "win32.h"

#include <shellapi.h>

std::string utf8(const std::wstring& text) {
  if (text.empty()) return "";
  int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), (int)text.size(), NULL, 0, NULL, NULL);
  std::string narrow(size, '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), (int)text.size(), &narrow[0], size, NULL, NULL);
  return narrow;
}

std::wstring from_utf8(const std::string& text) {
  if (text.empty()) return L"";
  int size = MultiByteToWideChar(CP_UTF8, 0, text.data(), (int)text.size(), NULL, 0);
  std::wstring wide(size, L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), (int)text.size(), &wide[0], size);
  return wide;
}

std::wstring fresh_unpacked_dir(const wchar_t* tag) {
  static int counter = 0;
  wchar_t temp[MAX_PATH];
  GetTempPathW(MAX_PATH, temp);
  std::wstring dir = std::wstring(temp) + L"veldor_" + tag + L"_" +
                     std::to_wstring(GetCurrentProcessId()) + L"_" + std::to_wstring(++counter);
  CreateDirectoryW(dir.c_str(), NULL);
  CreateDirectoryW((dir + L"\\sub").c_str(), NULL);
  HANDLE file = CreateFileW((dir + L"\\sub\\data.bin").c_str(), GENERIC_WRITE, 0, NULL,
                            CREATE_ALWAYS, 0, NULL);
  CloseHandle(file);
  return dir;
}

void remove_tree(const std::wstring& dir) {
  std::wstring from = dir + L'\0' + L'\0';
  SHFILEOPSTRUCTW request = {};
  request.wFunc = FO_DELETE;
  request.pFrom = from.c_str();
  request.fFlags = FOF_SILENT | FOF_NOCONFIRMATION | FOF_NOERRORUI;
  SHFileOperationW(&request);
}
