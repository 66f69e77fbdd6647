// The payload stream fixtures that the host build writes, read back by the
// Windows tests.
#ifndef VELDOR_TESTS_WIN_FIXTURE_FILES_H
#define VELDOR_TESTS_WIN_FIXTURE_FILES_H

#include <string>
#include <vector>

#include "stream_fixtures.h"

const StreamFixture& stream_fixture(const std::string& id);
std::vector<unsigned char> read_stream_fixture(const std::string& id);

// Every fixture id that is expected to decode (or to fail).
std::vector<std::string> stream_fixture_ids(bool failing);

#endif  // VELDOR_TESTS_WIN_FIXTURE_FILES_H
