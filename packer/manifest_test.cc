#include "manifest.h"

#include <gtest/gtest.h>

#include <string>

#include "system.h"

namespace veldor {
namespace {

TEST(ManifestTest, IsTheFixedDocumentWithTheName) {
  const std::string expected =
      R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>
<assembly xmlns="urn:schemas-microsoft-com:asm.v1" manifestVersion="1.0">
  <assemblyIdentity type="win32" name="Demo.App-2_x" version="1.0.0.0"/>
  <trustInfo xmlns="urn:schemas-microsoft-com:asm.v3">
    <security>
      <requestedPrivileges>
        <requestedExecutionLevel level="requireAdministrator" uiAccess="false"/>
      </requestedPrivileges>
    </security>
  </trustInfo>
  <application xmlns="urn:schemas-microsoft-com:asm.v3">
    <windowsSettings>
      <longPathAware xmlns="http://schemas.microsoft.com/SMI/2016/WindowsSettings">true</longPathAware>
    </windowsSettings>
  </application>
  <compatibility xmlns="urn:schemas-microsoft-com:compatibility.v1">
    <application>
      <supportedOS Id="{e2011457-1546-43c5-a5fe-008deee3d3f0}"/>
      <supportedOS Id="{35138b9a-5d96-4fbd-8e2d-a2440225f93a}"/>
      <supportedOS Id="{4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38}"/>
      <supportedOS Id="{1f676c76-80e1-4239-95bb-83d0f6d0da78}"/>
      <supportedOS Id="{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}"/>
    </application>
  </compatibility>
  <dependency>
    <dependentAssembly>
      <assemblyIdentity type="win32" name="Microsoft.Windows.Common-Controls" version="6.0.0.0" processorArchitecture="*" publicKeyToken="6595b64144ccf1df" language="*"/>
    </dependentAssembly>
  </dependency>
</assembly>
)";
  EXPECT_EQ(manifest_xml("Demo.App-2_x"), expected);
}

TEST(ManifestTest, EscapesTheName) {
  const std::string xml = manifest_xml("a<b>&\"c'");
  EXPECT_NE(xml.find(R"(name="a&lt;b&gt;&amp;&quot;c&apos;" version="1.0.0.0")"), std::string::npos)
      << xml;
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
