#include "manifest.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "test_support.h"

#include "system.h"

namespace veldor {
namespace {

// What an XML parser reads from the manifest, one fact per line
// (tests/host/manifest_facts.py).
std::vector<std::string> manifest_facts(const std::string& xml) {
  test::TempDir dir;
  test::write_file(dir / "manifest.xml", xml);
  const test::RunResult r = test::run(
      {"/bin/sh", "-c", std::string("\"$0\" \"$1\" < \"$2\""), VELDOR_PYTHON,
       VELDOR_MANIFEST_FACTS, (dir / "manifest.xml").string()});
  EXPECT_EQ(r.exit_code, 0) << r.err << xml;
  std::vector<std::string> lines;
  std::istringstream in(r.out);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

TEST(ManifestTest, WindowsReadsTheNameTheLevelAndTheSettings) {
  const ManifestDetails dpi_aware = {"1.0.0.0", true};
  const ManifestDetails versioned = {"2.13.0.65535", false};
  const struct {
    std::string name;
    std::string level;
    ManifestDetails details;
  } cases[] = {
      {"Demo.App-2_x", "requireAdministrator", {}},
      {"A", "asInvoker", dpi_aware},
      {"x.y", "highestAvailable", versioned},
      // The parser must give back exactly what was escaped.
      {"a<b>&\"c'", "requireAdministrator", {}},
  };
  for (const auto& c : cases) {
    const std::vector<std::string> expected = {
        "root {urn:schemas-microsoft-com:asm.v1}assembly 1.0",
        "identity win32 " + c.details.version + " " + c.name,
        "execution_level " + c.level + " false",
        "long_path_aware true",
        // Per monitor where Windows 10 knows it (v2, then v1), and on 8.1
        // ("true/pm"); older systems read "true" as aware of the system's DPI.
        std::string("dpiAware ") + (c.details.dpi_aware ? "true/pm" : "none"),
        std::string("dpiAwareness ") + (c.details.dpi_aware ? "PerMonitorV2, PerMonitor" : "none"),
        // Vista, 10 and 11, 8, 7, 8.1 (sorted by id): without them Windows
        // treats the program as written for Vista and lies about its version.
        "supported_os {e2011457-1546-43c5-a5fe-008deee3d3f0}",
        "supported_os {8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}",
        "supported_os {4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38}",
        "supported_os {35138b9a-5d96-4fbd-8e2d-a2440225f93a}",
        "supported_os {1f676c76-80e1-4239-95bb-83d0f6d0da78}",
        "dependency Microsoft.Windows.Common-Controls 6.0.0.0",
    };
    std::vector<std::string> facts = manifest_facts(manifest_xml(c.name, c.level, c.details));
    // The order of the systems does not matter to Windows.
    std::sort(facts.begin() + 6, facts.end() - 1, std::greater<>());
    EXPECT_EQ(facts, expected) << c.name;
  }
}

TEST(XmlEscapeTest, ReplacesTheFiveSpecialCharacters) {
  EXPECT_EQ(xml_escape(""), "");
  EXPECT_EQ(xml_escape("plain-name.1"), "plain-name.1");
  EXPECT_EQ(xml_escape("&&"), "&amp;&amp;");
  EXPECT_EQ(xml_escape("<>\"'"), "&lt;&gt;&quot;&apos;");
}

TEST(AssemblyNameTest, AcceptsOnlyTheSafeAlphabet) {
  for (const char* good : {"a", "Z", "0", ".", "_", "-", "My.App-2_x", "ALL.lower.09"}) {
    EXPECT_TRUE(is_valid_assembly_name(good)) << good;
  }
  for (const char* bad : {"", " ", "my app", "a/b", "a\\b", "a:b", "\xC3\xA9", "a\"b", "a&b", "tab\t"}) {
    EXPECT_FALSE(is_valid_assembly_name(bad)) << bad;
  }
}

TEST(AssemblyNameTest, DefaultComesFromTheOutputFileName) {
  const struct {
    const char* output;
    const char* name;
  } cases[] = {
      {"demo.exe", "demo"},
      {"build/out/Demo.EXE", "Demo"},
      {"/abs/dir/tool.Exe", "tool"},
      {"my app.exe", "my_app"},
      {"x+y=z.bin", "x_y_z.bin"},
      {"\xC3\xA9t\xC3\xA9.exe", "_t_"},
      {"\xF0\x9D\x84\x9E.exe", "_"},
      {"bad\xFF.exe", "bad_"},
      {"a.exe.exe", "a.exe"},
      {"noext", "noext"},
      {"exe", "exe"},
      {".exe", "app"},
  };
  for (const auto& c : cases) {
    const std::string name = default_assembly_name(path_from_utf8(c.output));
    EXPECT_EQ(name, c.name) << c.output;
    EXPECT_TRUE(is_valid_assembly_name(name)) << c.output;
  }
}

}  // namespace
}  // namespace veldor
