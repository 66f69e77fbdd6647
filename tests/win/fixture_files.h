// The data the Windows tests read: the payload stream fixtures and packed
// executables the host build writes, and the test applications.
#ifndef VELDOR_TESTS_WIN_FIXTURE_FILES_H
#define VELDOR_TESTS_WIN_FIXTURE_FILES_H

#include <string>
#include <vector>

#include "stream_fixtures.h"

// The folder that holds the data, laid out as build/windows-tests is
// (fixtures\, tests\app\): VELDOR_TEST_DATA when set, else the folder above
// the test program's own. Throws when it has no fixtures folder.
const std::wstring& test_data_dir();

// A file below test_data_dir(), named with backslashes.
std::wstring test_data_file(const std::wstring& relative);

const StreamFixture& stream_fixture(const std::string& id);
std::vector<unsigned char> read_stream_fixture(const std::string& id);

// Every fixture id that is expected to decode (or to fail).
std::vector<std::string> stream_fixture_ids(bool failing);

#endif  // VELDOR_TESTS_WIN_FIXTURE_FILES_H
