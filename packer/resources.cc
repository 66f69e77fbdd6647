#include "resources.h"

#include <algorithm>

#include "byte_order.h"
#include "error.h"
#include "utf.h"

namespace veldor {
namespace {

constexpr size_t icon_header_size = 6;
constexpr size_t icon_entry_size = 16;
constexpr std::string_view png_signature("\x89PNG\r\n\x1a\n", 8);
// The signature, then the IHDR chunk's length and type, width and height.
constexpr size_t png_size_end = 24;

// BITMAPINFOHEADER, and the V4 and V5 headers that extend it.
bool is_bitmap_header_size(uint32_t size) { return size == 40 || size == 108 || size == 124; }

// A side of an image as the icon directory gives it: one byte, 0 for 256.
uint32_t directory_pixels(std::string_view ico, size_t at) {
  const uint32_t byte = static_cast<unsigned char>(ico[at]);
  return byte == 0 ? 256 : byte;
}

std::string pixels_text(uint64_t width, uint64_t height) {
  return std::to_string(width) + "x" + std::to_string(height);
}

// Throws `named` and the first fault of a PNG image that the directory says
// is `width` by `height`.
void check_png(std::string_view image, uint32_t width, uint32_t height, const std::string& named) {
  if (image.size() < png_size_end || get_be32(image, 8) != 13 || image.substr(12, 4) != "IHDR") {
    throw PackError(named + "is a PNG that does not start with its IHDR header");
  }
  const uint32_t png_width = get_be32(image, 16);
  const uint32_t png_height = get_be32(image, 20);
  // The directory's byte cannot say more than 256, so tools write 0 for any
  // larger PNG too (up to PNG's own limit, 2^31 - 1); Windows scales such an
  // image down to the size it shows.
  const auto fits = [](uint32_t png, uint32_t directory) {
    return directory == 256 ? png >= 256 && png <= 0x7FFFFFFF : png == directory;
  };
  if (!fits(png_width, width) || !fits(png_height, height)) {
    throw PackError(named + "is a PNG of " + pixels_text(png_width, png_height) +
                    " pixels, but the icon's directory says " + pixels_text(width, height) +
                    (width == 256 || height == 256 ? " (0 in the directory: 256 or more)" : ""));
  }
}

// Throws `named` and the first fault of an uncompressed bitmap (a DIB
// without its file header) that the directory says is `width` by `height`.
void check_bitmap(std::string_view image, uint32_t width, uint32_t height,
                  const std::string& named) {
  const uint32_t header_size = get_le32(image, 0);
  if (image.size() < header_size) {
    throw PackError(named + "is cut short: its bitmap header takes " +
                    std::to_string(header_size) + " bytes, the image has " +
                    std::to_string(image.size()));
  }
  const int32_t bitmap_width = static_cast<int32_t>(get_le32(image, 4));
  const int32_t bitmap_height = static_cast<int32_t>(get_le32(image, 8));
  const uint16_t planes = get_le16(image, 12);
  const uint16_t bits = get_le16(image, 14);
  const uint32_t colours_used = get_le32(image, 32);
  if (bitmap_width != static_cast<int32_t>(width)) {
    throw PackError(named + "is a bitmap " + std::to_string(bitmap_width) +
                    " pixels wide, but the icon's directory says " + std::to_string(width));
  }
  // The colours, then the transparency mask, bottom-up: twice the height.
  if (bitmap_height != static_cast<int32_t>(2 * height)) {
    throw PackError(named + "is a bitmap " + std::to_string(bitmap_height) +
                    " pixels high; for the icon's directory's height " + std::to_string(height) +
                    " it must be " + std::to_string(2 * height) + " (colours, then mask)");
  }
  if (planes != 1) {
    throw PackError(named + "is a bitmap of " + std::to_string(planes) + " planes, not 1");
  }
  if (bits != 1 && bits != 4 && bits != 8 && bits != 16 && bits != 24 && bits != 32) {
    throw PackError(named + "is a bitmap of " + std::to_string(bits) +
                    " bits per pixel, not 1, 4, 8, 16, 24 or 32");
  }
  const uint64_t palette = colours_used != 0 ? colours_used : bits <= 8 ? uint64_t{1} << bits : 0;
  // Each row of colours and of the 1-bit mask takes a multiple of 4 bytes.
  const uint64_t colour_row = (uint64_t{width} * bits + 31) / 32 * 4;
  const uint64_t mask_row = (uint64_t{width} + 31) / 32 * 4;
  const uint64_t needed = header_size + 4 * palette + (colour_row + mask_row) * height;
  if (image.size() < needed) {
    throw PackError(named + "is cut short: a " + pixels_text(width, height) + " bitmap of " +
                    std::to_string(bits) + " bits per pixel takes " + std::to_string(needed) +
                    " bytes with its palette and mask, the image has " +
                    std::to_string(image.size()));
  }
}

// A node of the version resource: length, value length, type (1: text),
// its key, its value and its children, each starting on a 32-bit boundary.
std::string version_node(std::u16string_view key, const std::string& value,
                         uint16_t value_length, bool text,
                         const std::vector<std::string>& children = {}) {
  std::string out(6, '\0');
  for (char16_t unit : key) append_le16(out, unit);
  append_le16(out, 0);
  out.resize((out.size() + 3) / 4 * 4, '\0');
  out += value;
  for (const std::string& child : children) {
    out.resize((out.size() + 3) / 4 * 4, '\0');
    out += child;
  }
  if (out.size() > 0xFFFF) throw PackError("the version information is too long");
  put_le16(out, 0, static_cast<uint16_t>(out.size()));
  put_le16(out, 2, value_length);
  put_le16(out, 4, text ? 1 : 0);
  return out;
}

std::string version_text(const FourPartVersion& v) {
  return std::to_string(v[0]) + "." + std::to_string(v[1]) + "." + std::to_string(v[2]) + "." +
         std::to_string(v[3]);
}

std::u16string to_utf16(const std::string& text) {
  // Options were checked when parsed; this cannot fail for them.
  std::optional<std::u16string> units = utf8_to_utf16(text);
  if (!units) throw PackError("'" + printable(text) + "' is not valid UTF-8");
  return *units;
}

}  // namespace

std::vector<Resource> icon_resources(std::string_view ico, const std::string& shown_as) {
  const std::string named = "--icon '" + printable(shown_as) + "' ";
  if (ico.size() < icon_header_size || get_le16(ico, 0) != 0 || get_le16(ico, 2) != 1 ||
      get_le16(ico, 4) == 0) {
    throw PackError(named + "is not an .ico file");
  }
  const size_t count = get_le16(ico, 4);
  const size_t directory_end = icon_header_size + count * icon_entry_size;
  if (directory_end > ico.size()) throw PackError(named + "is cut short");

  std::vector<Resource> resources;
  std::string group;
  append_le16(group, 0);
  append_le16(group, 1);
  append_le16(group, static_cast<uint16_t>(count));
  for (size_t i = 0; i < count; ++i) {
    const size_t entry = icon_header_size + i * icon_entry_size;
    const uint32_t size = get_le32(ico, entry + 8);
    const uint32_t offset = get_le32(ico, entry + 12);
    const std::string image_named = named + "image " + std::to_string(i + 1) + " ";
    if (offset < directory_end || size == 0) throw PackError(named + "is not an .ico file");
    if (uint64_t{offset} + size > ico.size()) throw PackError(named + "is cut short");
    const std::string_view image = ico.substr(offset, size);
    const uint32_t width = directory_pixels(ico, entry);
    const uint32_t height = directory_pixels(ico, entry + 1);
    if (image.substr(0, png_signature.size()) == png_signature) {
      check_png(image, width, height, image_named);
    } else if (image.size() >= 4 && is_bitmap_header_size(get_le32(image, 0))) {
      check_bitmap(image, width, height, image_named);
    } else {
      throw PackError(image_named + "is neither a PNG nor a bitmap");
    }
    const uint16_t id = static_cast<uint16_t>(i + 1);
    resources.push_back({resource_type_icon, id, language_en_us, std::string(image)});
    // The group entry is the file's entry with the resource id in place of
    // the file offset.
    group += ico.substr(entry, 12);
    append_le16(group, id);
  }
  resources.push_back({resource_type_group_icon, 1, language_en_us, group});
  return resources;
}

FourPartVersion parse_version(const std::string& text, const std::string& option) {
  FourPartVersion version{};
  size_t part = 0;
  size_t start = 0;
  bool valid = true;
  for (;;) {
    const size_t end = std::min(text.find('.', start), text.size());
    const std::string digits = text.substr(start, end - start);
    if (part == 4 || digits.empty() || digits.size() > 5 ||
        !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }) ||
        std::stoul(digits) > 0xFFFF) {
      valid = false;
      break;
    }
    version[part++] = static_cast<uint16_t>(std::stoul(digits));
    if (end == text.size()) break;
    start = end + 1;
  }
  if (!valid || part != 4) {
    throw UsageError(option + " must be four numbers from 0 to 65535 like 1.2.3.4, not '" +
                     printable(text) + "'");
  }
  return version;
}

const std::vector<std::string>& version_string_keys() {
  static const std::vector<std::string> keys = {
      "Comments",         "CompanyName",  "FileDescription", "FileVersion",
      "InternalName",     "LegalCopyright", "LegalTrademarks", "OriginalFilename",
      "PrivateBuild",     "ProductName",  "ProductVersion",  "SpecialBuild"};
  return keys;
}

Resource version_resource(const VersionInfo& info) {
  const FourPartVersion none{};
  const FourPartVersion& file = info.file_version ? *info.file_version : none;
  // Explorer's file properties show the product version as well: without
  // one, the file version stands for it.
  const std::optional<FourPartVersion>& product_version =
      info.product_version ? info.product_version : info.file_version;
  const FourPartVersion& product = product_version ? *product_version : none;
  std::string fixed;
  append_le32(fixed, 0xFEEF04BD);  // signature
  append_le32(fixed, 0x00010000);  // structure version 1.0
  append_le32(fixed, uint32_t{file[0]} << 16 | file[1]);
  append_le32(fixed, uint32_t{file[2]} << 16 | file[3]);
  append_le32(fixed, uint32_t{product[0]} << 16 | product[1]);
  append_le32(fixed, uint32_t{product[2]} << 16 | product[3]);
  append_le32(fixed, 0x3F);        // flags mask: all defined flags
  append_le32(fixed, 0);           // flags: a release build
  append_le32(fixed, 0x00040004);  // for 32/64-bit Windows NT
  append_le32(fixed, 1);           // an application
  append_le32(fixed, 0);           // subtype
  append_le32(fixed, 0);           // date, high
  append_le32(fixed, 0);           // date, low

  std::vector<std::pair<std::string, std::string>> strings = info.strings;
  const auto add_unless_given = [&](const char* key, const std::optional<FourPartVersion>& v) {
    const bool given = std::any_of(strings.begin(), strings.end(),
                                   [&](const auto& s) { return s.first == key; });
    if (v && !given) strings.emplace_back(key, version_text(*v));
  };
  add_unless_given("FileVersion", info.file_version);
  add_unless_given("ProductVersion", product_version);

  std::vector<std::string> entries;
  for (const auto& [key, value] : strings) {
    const std::u16string text = to_utf16(value);
    std::string bytes;
    for (char16_t unit : text) append_le16(bytes, unit);
    append_le16(bytes, 0);
    if (text.size() + 1 > 0xFFFF) throw PackError("the version string " + key + " is too long");
    entries.push_back(version_node(to_utf16(key), bytes, static_cast<uint16_t>(text.size() + 1),
                                   true));
  }
  const std::string table = version_node(u"040904B0", "", 0, true, entries);
  const std::string string_info = version_node(u"StringFileInfo", "", 0, true, {table});
  std::string translation;
  append_le16(translation, language_en_us);
  append_le16(translation, 0x04B0);  // code page: UTF-16
  const std::string var = version_node(u"Translation", translation, 4, false);
  const std::string var_info = version_node(u"VarFileInfo", "", 0, true, {var});
  return {resource_type_version, 1, language_en_us,
          version_node(u"VS_VERSION_INFO", fixed, static_cast<uint16_t>(fixed.size()), false,
                       {string_info, var_info})};
}

}  // namespace veldor
