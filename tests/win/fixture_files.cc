/*
 * Locates the test data folder once and reads payload streams from it. The ids and expectations
 * come from the table in stream_fixtures(), while the bytes come from <id>.payload files, so a
 * test looks up both by the same id. A missing folder, id or file throws.
 */
#include "fixture_files.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "test_files.h"
#include "win32.h"

namespace {

std::wstring find_test_data_dir() {
  std::wstring dir;
  DWORD size = GetEnvironmentVariableW(L"VELDOR_TEST_DATA", NULL, 0);
  // The first call counts the terminating zero, the second does not: for C:\data they return 8 and
  // 7, and the second resize drops the extra unit.
  if (size > 0) {
    dir.resize(size);
    dir.resize(GetEnvironmentVariableW(L"VELDOR_TEST_DATA", &dir[0], size));
  } else {
    std::wstring self(32768, L'\0');
    self.resize(GetModuleFileNameW(NULL, &self[0], (DWORD)self.size()));
    // For C:\b\tests\t.exe this gives C:\b\tests\.., which is C:\b.
    dir = self.substr(0, self.rfind(L'\\')) + L"\\..";
  }
  while (!dir.empty() && (dir.back() == L'\\' || dir.back() == L'/')) dir.pop_back();
  DWORD attributes = GetFileAttributesW((dir + L"\\fixtures").c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_DIRECTORY))
    throw std::runtime_error("no test data in " + utf8(dir) +
                             ": run the tests from build/windows-tests (run-tests.cmd), "
                             "or set VELDOR_TEST_DATA to that folder");
  return dir;
}

}  // namespace

const std::wstring& test_data_dir() {
  // Later changes to VELDOR_TEST_DATA have no effect once this has succeeded; after a throw the
  // next call searches again.
  static const std::wstring dir = find_test_data_dir();
  return dir;
}

std::wstring test_data_file(const std::wstring& relative) {
  return test_data_dir() + L"\\" + relative;
}

const StreamFixture& stream_fixture(const std::string& id) {
  for (const StreamFixture& fixture : stream_fixtures())
    if (fixture.id == id) return fixture;
  throw std::runtime_error("no fixture " + id);
}

std::vector<unsigned char> read_stream_fixture(const std::string& id) {
  std::wstring path = test_data_file(L"fixtures\\stream\\" + from_utf8(id) + L".payload");
  // Text mode would turn CR LF pairs in the payload into single line feeds.
  std::ifstream file(std::filesystem::path(path), std::ios::binary);
  if (!file) throw std::runtime_error("missing fixture " + utf8(path));
  return std::vector<unsigned char>(std::istreambuf_iterator<char>(file), {});
}

std::vector<std::string> stream_fixture_ids(bool failing) {
  std::vector<std::string> ids;
  // An empty failure message marks a stream that decodes, so it is listed when failing is false.
  for (const StreamFixture& fixture : stream_fixtures())
    if (fixture.failure.empty() != failing) ids.push_back(fixture.id);
  return ids;
}
