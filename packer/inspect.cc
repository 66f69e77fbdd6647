/*
 * Reads a packed executable back without running it, to list it, to check it or to write its files
 * out. All three entry points build a ProgramFile, which parses the headers, and then call its
 * read with a RecordVisitor. Decoded records reach that visitor as file_begins, file_bytes and
 * file_ends: one visitor keeps names and sizes, one compares content with a folder, one writes to
 * disk. Checking also taps the raw payload bytes during the same read, so the checksum and the
 * hash need no second pass. The visitor's results are complete only once read has returned.
 */
#include "inspect.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <set>

#include "error.h"
#include "file_io.h"
#include "packed_image.h"
#include "packed_program.h"
#include "payload_reader.h"
#include "pe_image.h"
#include "report.h"
#include "sha256.h"
#include "system.h"
#include "utf.h"

namespace fs = std::filesystem;

namespace veldor {
namespace {

std::string quoted(const fs::path& path) { return "'" + printable_path(path) + "'"; }

std::string shown(const std::u16string& name) {
  return "'" + printable(utf16_to_utf8(name)) + "'";
}

// The executable, open, with what its headers say. A fault of the program
// names it; one of a visitor (a file that cannot be written) names itself.
class ProgramFile {
 public:
  explicit ProgramFile(const fs::path& exe)
      : exe_(exe), image_(opened(exe)), program_(named(exe, [&] { return read_packed_program(*image_); })) {}

  const PackedProgram& program() const { return program_; }
  const FileImage& image() const { return *image_; }

  PayloadFacts read(RecordVisitor& visitor, const PayloadBytesSink& raw = {}) const {
    return named(exe_, [&] { return read_payload(image_->file(), program_, visitor, raw); });
  }

  // Fault texts are predicates without a subject, so putting the path in front makes a sentence:
  // "is cut short" becomes "'out.exe' is cut short". Other exception types pass through unchanged.
  template <typename Read>
  static auto named(const fs::path& exe, Read read) -> decltype(read()) {
    try {
      return read();
    } catch (const ProgramFault& fault) {
      throw PackError(quoted(exe) + " " + fault.what());
    }
  }

 private:
  // A missing path gets its own message here, before FileImage is constructed on it.
  static std::unique_ptr<FileImage> opened(const fs::path& exe) {
    if (path_type(exe) == PathType::missing) throw PackError(quoted(exe) + " does not exist");
    return std::make_unique<FileImage>(exe);
  }

  fs::path exe_;
  // Must stay declared before program_: members are initialised in declaration order, and program_
  // is read from *image_.
  std::unique_ptr<FileImage> image_;
  PackedProgram program_;
};

struct ListedFile {
  std::u16string name;
  uint64_t size;
};

// Keeps the records in the order they arrive, which becomes the order of both listings. Content is
// ignored, so verify_program can also use it as the visitor when there is no folder to compare
// with.
class FileListing : public RecordVisitor {
 public:
  void file_begins(const std::u16string& name, uint64_t size) override {
    files.push_back({name, size});
  }
  void file_bytes(const char*, size_t) override {}
  void file_ends() override {}
  std::vector<ListedFile> files;
};

// A JSON string of UTF-16 units: text as UTF-8, and what UTF-8 cannot
// hold (a lone surrogate) or JSON forbids as an escape.
std::string json_string(std::u16string_view units) {
  std::string out = "\"";
  const auto escape = [&](char16_t unit) {
    // Holds the six characters of an escape and the final NUL; a UTF-16 unit has at most four hex
    // digits.
    char text[8];
    std::snprintf(text, sizeof text, "\\u%04x", static_cast<unsigned>(unit));
    out += text;
  };
  for (size_t i = 0; i < units.size(); ++i) {
    const char16_t unit = units[i];
    const bool high = unit >= 0xD800 && unit < 0xDC00;
    const bool low = unit >= 0xDC00 && unit < 0xE000;
    // The two halves of a pair must be converted together: D83D DE00 is one character of four
    // UTF-8 bytes, and neither half has a UTF-8 form alone. A high half at the very end fails the
    // bounds test and is escaped below.
    if (high && i + 1 < units.size() && units[i + 1] >= 0xDC00 && units[i + 1] < 0xE000) {
      out += utf16_to_utf8(units.substr(i, 2));
      ++i;
    } else if (high || low || unit < 0x20) {
      escape(unit);
    } else if (unit == u'"' || unit == u'\\') {
      out += '\\';
      out += static_cast<char>(unit);
    } else {
      out += utf16_to_utf8(units.substr(i, 1));
    }
  }
  return out + "\"";
}

// Goes through UTF-16 so that both overloads share one set of escaping rules.
std::string json_string(const std::string& utf8) { return json_string(utf8_to_utf16_lossy(utf8)); }

const char* yes_no(bool value) { return value ? "yes" : "no"; }
const char* json_bool(bool value) { return value ? "true" : "false"; }

std::string size_with_bytes(uint64_t bytes) {
  return human_size(bytes) + " (" + std::to_string(bytes) + " bytes)";
}

std::string listing_text(const PackedProgram& program, const PayloadFacts& facts,
                         const std::vector<ListedFile>& files) {
  std::vector<std::string> options;
  // The flags are independent bits, so the options appear in this fixed order whatever order they
  // were given in when packing.
  if ((program.flags & launcher_flag_cache) != 0) {
    options.push_back("--cache (label " + shown(program.cache_label) + ", key " +
                      program.kept_key() + ")");
  }
  if ((program.flags & launcher_flag_no_wildcards) != 0) options.push_back("--no-wildcards");
  if ((program.flags & launcher_flag_progress) != 0) options.push_back("--progress");
  std::string joined;
  for (const std::string& o : options) joined += (joined.empty() ? "" : ", ") + o;

  std::string out;
  const auto line = [&](const char* label, const std::string& value) {
    // Labels are padded to 18 columns, so "windowed" is followed by ten spaces. A label of more
    // than 23 characters would be cut by snprintf.
    char head[24];
    std::snprintf(head, sizeof head, "%-18s", label);
    out += head + value + "\n";
  };
  line("execution level", program.execution_level ? printable(*program.execution_level)
                                                  : "none (asks for nothing)");
  line("windowed", yes_no(program.windowed));
  if (!program.window_title.empty()) line("window title", shown(program.window_title));
  line("options", joined.empty() ? "none" : joined);
  // Shows the base in effect; an empty stored unpack_base is what marks it as the default.
  line("unpack base", printable(utf16_to_utf8(program.effective_unpack_base())) +
                          (program.unpack_base.empty() ? " (the default)" : ""));
  const std::optional<std::string> variable = program.effective_unpack_dir_variable();
  line("unpack variable", variable ? *variable + " (when set, names the unpack base; not when "
                                                 "elevated)"
                                   : "none");
  line("window", human_size(facts.window_size));
  line("content checksum", yes_no(facts.content_checksum));
  line("payload", size_with_bytes(program.payload_size));
  line("unpacked", size_with_bytes(facts.unpacked_size) + " in " + std::to_string(facts.files) +
                       (facts.files == 1 ? " file" : " files"));
  out += "\n";
  char head[64];
  std::snprintf(head, sizeof head, "%14s  %s\n", "size", "name");
  out += head;
  for (const ListedFile& f : files) {
    // Twenty digits for the largest uint64_t, two spaces and the NUL make 23, so it fits. The
    // width of 14 must match the heading above.
    char size[24];
    std::snprintf(size, sizeof size, "%14llu  ", static_cast<unsigned long long>(f.size));
    out += size + printable(utf16_to_utf8(f.name)) + "\n";
  }
  return out;
}

std::string listing_json(const PackedProgram& program, const PayloadFacts& facts,
                         const std::vector<ListedFile>& files) {
  const auto number = [](uint64_t n) { return std::to_string(n); };
  std::string out = "{\n";
  out += "  \"execution_level\": " +
         (program.execution_level ? json_string(*program.execution_level) : "null") + ",\n";
  out += "  \"windowed\": " + std::string(json_bool(program.windowed)) + ",\n";
  out += "  \"window_title\": " +
         (program.window_title.empty() ? std::string("null") : json_string(program.window_title)) +
         ",\n";
  out += "  \"no_wildcards\": " +
         std::string(json_bool((program.flags & launcher_flag_no_wildcards) != 0)) + ",\n";
  out += "  \"progress\": " +
         std::string(json_bool((program.flags & launcher_flag_progress) != 0)) + ",\n";
  // Either an object or null, so a script can test for the cache before it reads label or key.
  out += "  \"cache\": " +
         ((program.flags & launcher_flag_cache) != 0
              ? "{\"label\": " + json_string(program.cache_label) + ", \"key\": \"" +
                    program.kept_key() + "\"}"
              : std::string("null")) +
         ",\n";
  out += "  \"unpack_base\": " + json_string(program.effective_unpack_base()) + ",\n";
  // The text listing says this with a suffix; here it is a field of its own, so that the base
  // stays a plain value.
  out += "  \"unpack_base_is_default\": " + std::string(json_bool(program.unpack_base.empty())) +
         ",\n";
  const std::optional<std::string> variable = program.effective_unpack_dir_variable();
  out += "  \"unpack_dir_variable\": " + (variable ? json_string(*variable) : "null") + ",\n";
  out += "  \"window_size\": " + number(facts.window_size) + ",\n";
  out += "  \"content_checksum\": " + std::string(json_bool(facts.content_checksum)) + ",\n";
  out += "  \"payload_size\": " + number(program.payload_size) + ",\n";
  out += "  \"unpacked_size\": " + number(facts.unpacked_size) + ",\n";
  out += "  \"files\": [";
  for (size_t i = 0; i < files.size(); ++i) {
    // The separator goes before an entry rather than after it, so no comma trails the last one,
    // which JSON forbids. With no files the array closes at once as [].
    out += std::string(i == 0 ? "\n" : ",\n") + "    {\"name\": " + json_string(files[i].name) +
           ", \"size\": " + number(files[i].size) + "}";
  }
  out += files.empty() ? "]\n" : "\n  ]\n";
  return out + "}\n";
}

// The packed files against a folder's, each file compared as it is
// decoded.
class FolderComparison : public RecordVisitor {
 public:
  explicit FolderComparison(const std::vector<PackEntry>& entries) {
    // Stores pointers into `entries`, so that vector must outlive this object and must not be
    // changed meanwhile.
    for (const PackEntry& e : entries) folder_.emplace(e.name, &e);
  }

  void file_begins(const std::u16string& name, uint64_t size) override {
    name_ = name;
    at_ = 0;
    const auto it = folder_.find(name);
    if (it == folder_.end()) {
      differences.push_back(shown(name) + ": only in the executable");
      return;
    }
    const PackEntry& entry = *it->second;
    // What is left in the map at the end is what only the folder has. `entry` stays valid, as it
    // refers to the caller's vector and not to the map node. A second record of the same name
    // would count as only in the executable.
    folder_.erase(it);
    // Different sizes settle the matter without opening the file. current_ stays null, so
    // file_bytes skips the content and file_ends adds no second line.
    if (entry.size != size) {
      differences.push_back(shown(name) + ": " + std::to_string(size) + " bytes packed, " +
                            std::to_string(entry.size) + " in APP_DIR");
      return;
    }
    current_ = std::make_unique<InputFile>(entry.source);
    // Starts as true so that an empty file, which has no bytes to compare, counts as equal.
    same_ = true;
  }

  void file_bytes(const char* data, size_t size) override {
    // After the first differing piece the rest of the file is neither read nor compared.
    if (!current_ || !same_) return;
    buffer_.resize(std::max(buffer_.size(), size));
    current_->read_at(at_, buffer_.data(), size);
    same_ = std::memcmp(buffer_.data(), data, size) == 0;
    at_ += size;
  }

  void file_ends() override {
    // The test of current_ matters: for a file already reported by file_begins, same_ still holds
    // the result of an earlier file.
    if (current_ && !same_) differences.push_back(shown(name_) + ": same size, other content");
    current_.reset();
  }

  // After the last record: what only the folder holds.
  void finish() {
    // Called before the payload is read, this would report the whole folder. Names come out in the
    // map's order, by UTF-16 unit.
    for (const auto& [name, entry] : folder_) differences.push_back(shown(name) + ": only in APP_DIR");
  }

  std::vector<std::string> differences;

 private:
  std::map<std::u16string, const PackEntry*> folder_;  // not met in the payload yet
  std::u16string name_;
  std::unique_ptr<InputFile> current_;
  bool same_ = false;
  uint64_t at_ = 0;
  std::vector<char> buffer_;
};

// Has one file open at a time, from file_begins to file_ends. `folder` is held by reference and
// must outlive this object.
class Extraction : public RecordVisitor {
 public:
  Extraction(const fs::path& exe, ExtractFolder& folder) : exe_(exe), folder_(folder) {}

  void file_begins(const std::u16string& name, uint64_t) override {
    std::vector<fs::path::string_type> components;
    size_t start = 0;
    for (;;) {
      // find gives npos when no backslash is left, and min turns that into the end of the name.
      // "data\deep\notes.txt" yields three components; a trailing backslash yields an empty last
      // one, which native_name has to judge.
      const size_t end = std::min(name.find(u'\\', start), name.size());
      const std::optional<fs::path::string_type> component =
          native_name(std::u16string_view(name).substr(start, end - start));
      // Thrown while the name is still being split, so create_file is not called for any part of
      // it.
      if (!component) {
        throw PackError(quoted(exe_) + " holds the name " + shown(name) +
                        ", which cannot be written on this system");
      }
      components.push_back(*component);
      if (end == name.size()) break;
      start = end + 1;
    }
    sink_ = folder_.create_file(components);
  }
  void file_bytes(const char* data, size_t size) override { sink_->write(data, size); }
  void file_ends() override {
    sink_->close();
    sink_.reset();
  }

 private:
  fs::path exe_;
  ExtractFolder& folder_;
  std::unique_ptr<FileSink> sink_;
};

// Adds the file's bytes from `from` to `to` to `sum`, the checksum field
// counted as zero.
void add_to_checksum(PeChecksum& sum, const InputFile& file, uint64_t from, uint64_t to,
                     uint64_t field) {
  std::vector<char> piece(static_cast<size_t>(std::min<uint64_t>(to - from, io_chunk_size)));
  for (uint64_t at = from; at < to;) {
    const size_t n = static_cast<size_t>(std::min<uint64_t>(to - at, piece.size()));
    file.read_at(at, piece.data(), n);
    // Clears the overlap of this piece with the four bytes of the field. With the field at 320 and
    // a piece that ends at 322, bytes 320 and 321 are cleared now and 322 and 323 in the next
    // piece. Without an overlap the loop does not run.
    for (uint64_t b = std::max(at, field); b < std::min(at + n, field + 4); ++b) piece[b - at] = 0;
    // The file offset goes along with the bytes, so ranges can be added out of file order, as
    // verify_program does.
    sum.add(at, piece.data(), n);
    at += n;
  }
}

std::string hex32(uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", value);
  return text;
}

// What --verify compared, as its summary says it.
std::string checked_list(bool content_checksum, bool cache) {
  std::vector<std::string> checked = {"PE checksum"};
  if (content_checksum) checked.push_back("content checksum");
  if (cache) checked.push_back("--cache hash");
  std::string text = checked[0];
  for (size_t i = 1; i < checked.size(); ++i) {
    // Gives "PE checksum matches", "PE checksum and content checksum match" or "PE checksum,
    // content checksum and --cache hash match".
    text += (i + 1 == checked.size() ? " and " : ", ") + checked[i];
  }
  return text + (checked.size() == 1 ? " matches" : " match");
}

}  // namespace

// Refuses only what parsing the headers and reading the payload refuse. A wrong PE checksum, an
// unknown flag or a wrong payload hash is found by verify_program alone, so such a program can
// still be listed.
std::string list_program(const fs::path& exe, bool json) {
  const ProgramFile file(exe);
  FileListing listing;
  const PayloadFacts facts = file.read(listing);
  return json ? listing_json(file.program(), facts, listing.files)
              : listing_text(file.program(), facts, listing.files);
}

Verdict verify_program(const fs::path& exe, const fs::path* app_dir, LinksOut links_out) {
  // The folder first: a folder that cannot be listed ends it before the
  // long decoding.
  std::vector<PackEntry> entries;
  if (app_dir) entries = list_app_dir(*app_dir, links_out);
  const ProgramFile file(exe);
  const PackedProgram& program = file.program();
  const auto fault = [&](const std::string& why) { return PackError(quoted(exe) + " " + why); };
  // Only the unknown bits are printed: a stray bit 8 shows as 0x00000100 even when known flags are
  // set too.
  if ((program.flags & ~known_launcher_flags) != 0) {
    throw fault("sets launcher flags this packer does not know: " +
                hex32(program.flags & ~known_launcher_flags));
  }

  const bool cache = (program.flags & launcher_flag_cache) != 0;
  PeChecksum checksum;
  Sha256 hash;
  uint64_t payload_read = 0;
  FolderComparison comparison(entries);
  FileListing listing;
  // The cast gives both branches the type RecordVisitor&; the two visitor classes have no common
  // type of their own.
  RecordVisitor& visitor = app_dir ? static_cast<RecordVisitor&>(comparison) : listing;
  // The sink gets the stored payload bytes, not the decoded ones. payload_read turns a piece's
  // place in the payload into a file offset, so it must grow only after the piece is added: with a
  // payload at 0x8000 and a first piece of 4096 bytes, the second is added at 0x9000.
  const PayloadFacts facts = file.read(visitor, [&](const char* data, size_t size) {
    checksum.add(program.payload_offset + payload_read, data, size);
    if (cache) hash.add(data, size);
    payload_read += size;
  });
  if (!program.unpack_dir_variable.empty() && !program.effective_unpack_dir_variable()) {
    throw fault("has a damaged place record: its unpack base's variable " +
                shown(program.unpack_dir_variable) + " is no name the launcher reads");
  }
  if (facts.files == 0) throw fault("holds no files: the launcher has no main DLL to load");
  // A recorded size of zero skips this comparison.
  if (program.stream_size != 0 && program.stream_size != facts.stream_size) {
    throw fault("has a damaged place record: it gives the unpacked stream as " +
                std::to_string(program.stream_size) + " bytes, the payload holds " +
                std::to_string(facts.stream_size));
  }
  if (cache) {
    const Sha256::Digest digest = hash.finish();
    if (!std::equal(digest.begin(), digest.end(), program.payload_hash.begin())) {
      throw fault("has a damaged payload: its SHA-256 is not the hash its --cache folder is "
                  "named by");
    }
  }
  const uint64_t file_size = file.image().size();
  // The payload is already in the sum from the read above. These two calls add what lies before
  // and behind it, so each byte of the file is counted once.
  add_to_checksum(checksum, file.image().file(), 0, program.payload_offset,
                  program.checksum_field_offset);
  add_to_checksum(checksum, file.image().file(), program.payload_offset + program.payload_size,
                  file_size, program.checksum_field_offset);
  // The PE checksum includes the file's length, hence the argument. This test comes last because a
  // changed place record upsets the sum as well, and the checks above name that damage more
  // precisely.
  if (checksum.value(file_size) != program.stored_checksum) {
    throw fault("has a wrong checksum in its PE header: " + hex32(program.stored_checksum) +
                " stored, " + hex32(checksum.value(file_size)) + " computed (was it changed "
                "after packing?)");
  }

  Verdict verdict;
  if (app_dir) {
    comparison.finish();
    verdict.differences = std::move(comparison.differences);
  }
  // Filled in even when there are differences, so the caller has to look at those too.
  verdict.summary = quoted(exe) + " is sound: " + std::to_string(facts.files) +
                    (facts.files == 1 ? " file, " : " files, ") + human_size(facts.unpacked_size) +
                    " from a payload of " + human_size(program.payload_size) + "; its " +
                    checked_list(facts.content_checksum, cache);
  if (app_dir && verdict.differences.empty()) {
    verdict.summary += "; it holds exactly the files of " + quoted(*app_dir);
  }
  return verdict;
}

std::string extract_program(const fs::path& exe, const fs::path& dir) {
  // Comes before the folder is made: a program whose headers cannot be read throws here, and `dir`
  // is not created.
  const ProgramFile file(exe);
  ExtractFolder folder(dir);
  Extraction extraction(exe, folder);
  const PayloadFacts facts = file.read(extraction);
  // Reached only when the whole payload was read. If read throws, the folder is destroyed without
  // keep, and what was written goes with it.
  folder.keep();
  return "extracted " + std::to_string(facts.files) + (facts.files == 1 ? " file" : " files") +
         " (" + human_size(facts.unpacked_size) + ") from " + quoted(exe) + " into " +
         quoted(dir);
}

}  // namespace veldor
