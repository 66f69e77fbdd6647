#include "fixture_files.h"

#include <fstream>
#include <iterator>
#include <stdexcept>

const StreamFixture& stream_fixture(const std::string& id) {
  for (const StreamFixture& fixture : stream_fixtures())
    if (fixture.id == id) return fixture;
  throw std::runtime_error("no fixture " + id);
}

std::vector<unsigned char> read_stream_fixture(const std::string& id) {
  std::string path = std::string(VELDOR_FIXTURE_DIR) + "/stream/" + id + ".payload";
  std::ifstream file(path, std::ios::binary);
  if (!file) throw std::runtime_error("missing fixture " + path);
  return std::vector<unsigned char>(std::istreambuf_iterator<char>(file), {});
}

std::vector<std::string> stream_fixture_ids(bool failing) {
  std::vector<std::string> ids;
  for (const StreamFixture& fixture : stream_fixtures())
    if (fixture.failure.empty() != failing) ids.push_back(fixture.id);
  return ids;
}
