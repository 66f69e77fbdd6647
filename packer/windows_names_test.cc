/*
 * Tests the packer's judgement of Windows names and its estimate of unpacked path lengths. One
 * test walks the shared name table and checks only whether a name is refused; the next pins the
 * exact wording of each fault. The last rebuilds the typical unpack folder as text, so that the
 * constants in the header are checked against a real path.
 */
#include "windows_names.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "error.h"
#include "name_cases.h"
#include "utf.h"

namespace veldor {
namespace {

// The table the launcher's tests and the fuzz build read as well.
TEST(ReservedDeviceNameTest, AgreesWithTheSharedNameCases) {
  // `device` is compared with the device rule alone, `plain` with the complete check, so a name
  // may be refused without being a device name.
  for (const NameCase& c : name_cases) {
    const std::string shown = printable(utf16_to_utf8(c.name));
    EXPECT_EQ(is_reserved_device_name(c.name), c.device) << shown;
    // The packer refuses exactly the names the launcher would refuse.
    EXPECT_EQ(windows_component_fault(c.name).has_value(), !c.plain) << shown;
  }
  // The empty name is tested apart from the table: it must be no device name.
  EXPECT_FALSE(is_reserved_device_name(u""));
}

TEST(WindowsComponentFaultTest, NamesWhatWindowsRefusesOrChanges) {
  // The expected texts start with a verb because they follow the quoted name in a message. The
  // name with an embedded zero is built with an explicit length of 5, as the literal would
  // otherwise end at the zero.
  const struct {
    std::u16string component;
    std::optional<std::string> fault;
  } cases[] = {
      {u"app.dll", std::nullopt},
      {u".hidden", std::nullopt},
      {u" leading blank", std::nullopt},
      {u"with space.txt", std::nullopt},
      {u"caf\u00E9 \u4E2D.txt", std::nullopt},
      {u"a+b,c;d=e[f]g{h}'i'%~#&@!", std::nullopt},
      {u"a<b", "contains '<', which Windows does not allow in names"},
      {u"a>b", "contains '>', which Windows does not allow in names"},
      {u"c:name", "contains ':', which Windows does not allow in names"},
      {u"say\"hi\"", "contains '\"', which Windows does not allow in names"},
      {u"a|b", "contains '|', which Windows does not allow in names"},
      {u"what?", "contains '?', which Windows does not allow in names"},
      {u"*.txt", "contains '*', which Windows does not allow in names"},
      {std::u16string(u"nul\0x", 5), "contains the control character 0x00, which Windows does not allow in names"},
      {u"tab\there", "contains the control character 0x09, which Windows does not allow in names"},
      {u"line\x1F", "contains the control character 0x1F, which Windows does not allow in names"},
      {u"name.", "ends in a dot, which Windows drops"},
      {u"...", "ends in a dot, which Windows drops"},
      {u"name ", "ends in a space, which Windows drops"},
      {u"Com1.log", "is a device name there (CON, PRN, AUX, NUL, COM1-9, LPT1-9, with any extension)"},
      {u"nul.txt", "is a device name there (CON, PRN, AUX, NUL, COM1-9, LPT1-9, with any extension)"},
      {u"NUL .txt", "is a device name there (CON, PRN, AUX, NUL, COM1-9, LPT1-9, with any extension)"},
      // The first fault found is the one named.
      {u"COM1 ", "ends in a space, which Windows drops"},
      {u"nul:stream", "contains ':', which Windows does not allow in names"},
  };
  for (const auto& c : cases) {
    // Failures show the name's length as a hint to the row, next to the two fault texts.
    EXPECT_EQ(windows_component_fault(c.component), c.fault) << c.component.size();
  }
}

TEST(UnpackedPathTest, CountsTheTypicalFolderAndItsBackslash) {
  // A user name of 20 characters and the launcher's folder name.
  const std::string example = "C:\\Users\\" + std::string(20, 'u') +
                              "\\AppData\\Local\\Temp\\onefile_" + std::string(10, 'p') + "_" +
                              std::string(6, 't') + "_" + std::string(11, 'n');
  // The temporary folder counts 9 + 20 + 20 = 49 units with its closing backslash, and the run's
  // folder 8 + 10 + 1 + 6 + 1 + 11 = 37, which makes 86.
  EXPECT_EQ(example.size(), typical_unpack_dir_units);
  // 86 + 1 + 172 = 259 is the longest path within short_path_limit_units; one more character
  // passes it.
  EXPECT_EQ(typical_unpacked_path_units(std::u16string(172, u'x')), 259u);
  EXPECT_EQ(typical_unpacked_path_units(std::u16string(173, u'x')), 260u);
}

}  // namespace
}  // namespace veldor
