/*
 * Builds the XML of the application manifest and wraps it as a resource, and decides which names
 * its identity may carry. The same character test serves the check of a given name and the making
 * of a default one, so a default name passes the check too. manifest_resource calls manifest_xml,
 * which sets the name, version and level into otherwise fixed text.
 */
#include "manifest.h"

#include <algorithm>

#include "system.h"
#include "utf.h"

namespace veldor {
namespace {

bool is_name_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
         c == '.' || c == '_' || c == '-';
}

bool ends_with_exe(std::string_view name) {
  // Without this, size() - 4 would wrap around on a short name and substr would throw.
  if (name.size() < 4) return false;
  std::string tail(name.substr(name.size() - 4));
  // Only A-Z is lowered, by hand, so the result does not depend on the locale.
  std::transform(tail.begin(), tail.end(), tail.begin(),
                 [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; });
  return tail == ".exe";
}

}  // namespace

bool is_valid_assembly_name(std::string_view name) {
  return !name.empty() && std::all_of(name.begin(), name.end(), is_name_char);
}

std::string default_assembly_name(const std::filesystem::path& output) {
  const std::string file_name = path_to_utf8(output.filename());
  std::string_view file = file_name;
  // Just one suffix goes: "a.exe.exe" leaves "a.exe".
  if (ends_with_exe(file)) file.remove_suffix(4);

  // One '_' per character, so a multi-byte UTF-8 character is one '_' too.
  std::string name;
  while (!file.empty()) {
    // A sequence length of 0 counts as 1, since removing nothing would keep the loop running for
    // ever.
    const size_t length = std::max<size_t>(1, utf8_sequence_length(file));
    name += is_name_char(file.front()) ? file.front() : '_';
    file.remove_prefix(std::min(length, file.size()));
  }
  // An output called just ".exe" has nothing left at this point.
  return name.empty() ? "app" : name;
}

std::string xml_escape(std::string_view text) {
  std::string out;
  // Going byte by byte is enough for UTF-8: the five characters are ASCII, and no byte of a
  // multi-byte character is.
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&apos;"; break;
      default: out += c;
    }
  }
  return out;
}

std::string manifest_xml(std::string_view assembly_name, std::string_view execution_level,
                         const ManifestDetails& details) {
  // The text opens with its own line break, so leaving it empty adds no blank line to the
  // settings.
  const std::string dpi_awareness =
      details.dpi_aware
          ? R"(
      <dpiAware xmlns="http://schemas.microsoft.com/SMI/2005/WindowsSettings">true/pm</dpiAware>
      <dpiAwareness xmlns="http://schemas.microsoft.com/SMI/2016/WindowsSettings">PerMonitorV2, PerMonitor</dpiAwareness>)"
          : "";
  // The level goes in unescaped, unlike the name and version, so callers must pass one of the
  // fixed spellings, as execution_level_name returns them.
  return R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>
<assembly xmlns="urn:schemas-microsoft-com:asm.v1" manifestVersion="1.0">
  <assemblyIdentity type="win32" name=")" +
         xml_escape(assembly_name) + R"(" version=")" + xml_escape(details.version) + R"("/>
  <trustInfo xmlns="urn:schemas-microsoft-com:asm.v3">
    <security>
      <requestedPrivileges>
        <requestedExecutionLevel level=")" +
         std::string(execution_level) + R"(" uiAccess="false"/>
      </requestedPrivileges>
    </security>
  </trustInfo>
  <application xmlns="urn:schemas-microsoft-com:asm.v3">
    <windowsSettings>
      <longPathAware xmlns="http://schemas.microsoft.com/SMI/2016/WindowsSettings">true</longPathAware>)" +
         dpi_awareness + R"(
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
}

Resource manifest_resource(std::string_view assembly_name, std::string_view execution_level,
                           const ManifestDetails& details) {
  return {resource_type_manifest, 1, language_en_us,
          manifest_xml(assembly_name, execution_level, details)};
}

}  // namespace veldor
