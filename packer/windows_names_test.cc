#include "windows_names.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace veldor {
namespace {

TEST(ReservedDeviceNameTest, AnyCaseWithOrWithoutExtension) {
  for (const char16_t* name :
       {u"CON", u"con", u"Prn", u"aux", u"NUL", u"nul.txt", u"Com1.log", u"COM9", u"lpt1",
        u"LPT9.tar.gz", u"con.", u"NUL .txt", u"nul  ", u"COM\u00B9", u"lpt\u00B2.x",
        u"LPT\u00B3"}) {
    EXPECT_TRUE(is_reserved_device_name(name)) << std::u16string(name).size();
  }
  for (const char16_t* name :
       {u"CONSOLE", u"con_", u"xcon", u"COM0", u"COM10", u"LPT", u"COM", u"nul_.txt",
        u".con", u"COM\u2074", u"au x", u"AUX1", u"nulx.txt", u"CO", u""}) {
    EXPECT_FALSE(is_reserved_device_name(name)) << std::u16string(name).size();
  }
}

TEST(WindowsComponentFaultTest, NamesWhatWindowsRefusesOrChanges) {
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
  };
  for (const auto& c : cases) {
    EXPECT_EQ(windows_component_fault(c.component), c.fault) << c.component.size();
  }
}

TEST(UnpackedPathTest, CountsTheTypicalFolderAndItsBackslash) {
  // A user name of 20 characters and the launcher's folder name.
  const std::string example = "C:\\Users\\" + std::string(20, 'u') +
                              "\\AppData\\Local\\Temp\\onefile_" + std::string(10, 'p') + "_" +
                              std::string(6, 't') + "_" + std::string(11, 'n');
  EXPECT_EQ(example.size(), typical_unpack_dir_units);
  EXPECT_EQ(typical_unpacked_path_units(std::u16string(172, u'x')), 259u);
  EXPECT_EQ(typical_unpacked_path_units(std::u16string(173, u'x')), 260u);
}

}  // namespace
}  // namespace veldor
