/*
 * Turns an application folder into the ordered list of payload entries, and throws PackError at
 * the first thing that cannot be packed. A recursive walk fills one Walk with files, empty folders
 * and folder identities; list_files then sorts the files, derives a Windows name for each and
 * checks the names against each other. Both public listings build on that step, and collect_files
 * also finds the main file, puts it first and sends the warnings. Files and names are paired by
 * index, so the sort has to be finished before the first name is made.
 */
#include "file_list.h"

#include <algorithm>
#include <map>
#include <optional>

#include "case_folding.h"
#include "error.h"
#include "payload/format.h"
#include "system.h"
#include "utf.h"
#include "windows_names.h"

namespace fs = std::filesystem;

namespace veldor {
namespace {

struct Found {
  std::string relative;  // '/' separated, the sort key
  fs::path source;
  uint64_t size;
  FileId id;
};

struct Walk {
  FileId app_dir;
  LinksOut links_out;
  std::vector<Found> files;
  // Relative paths without a trailing '/'. APP_DIR itself is not entered when it is empty.
  std::vector<std::string> empty_folders;
  // Every folder walked so far, by identity, with the path it was walked
  // by: links that reach one folder twice would pack its files again.
  std::map<std::pair<uint64_t, uint64_t>, fs::path> folders;
};

std::string quoted(const fs::path& path) { return "'" + printable_path(path) + "'"; }

// A folder being walked, from APP_DIR down to the current one.
struct Ancestor {
  FileId id;
  fs::path path;
};

// Goes depth first. `prefix` is the relative path of `dir` with a trailing '/', or empty for
// APP_DIR, so prefix + name is a complete relative path. The caller must already have entered
// `dir` in both `ancestors` and out.folders.
void walk(const fs::path& dir, const std::string& prefix, std::vector<Ancestor>& ancestors,
          Walk& out) {
  const std::vector<FolderEntry> entries = list_folder(dir);
  // For the prefix "a/b/" this records "a/b". A folder that holds only empty folders is not
  // recorded itself, since it has entries; the innermost ones are.
  if (entries.empty() && !prefix.empty()) {
    out.empty_folders.push_back(prefix.substr(0, prefix.size() - 1));
  }
  for (const FolderEntry& entry : entries) {
    const std::string relative = prefix + entry.name;
    // Tested before the type, so the rule covers links to files and to folders alike.
    if (entry.link && out.links_out == LinksOut::refuse && !lies_within(entry.path, out.app_dir)) {
      throw PackError(quoted(entry.path) +
                      " is a symbolic link that leads out of APP_DIR; --follow-links packs "
                      "what it points to");
    }
    if (entry.type == EntryType::file) {
      const std::optional<FileId> id = file_id(entry.path);
      if (!id) throw PackError("cannot read " + quoted(entry.path));
      out.files.push_back({relative, entry.path, entry.size, *id});
      continue;
    }
    // Whatever is not typed as a file is handled as a folder from here on.
    const std::optional<FileId> id = file_id(entry.path);
    if (!id) throw PackError("cannot read the folder " + quoted(entry.path));
    // A link (or a mount) can lead back up; walking on would never end.
    const auto loop = std::find_if(ancestors.begin(), ancestors.end(),
                                   [&](const Ancestor& a) { return a.id == *id; });
    if (loop != ancestors.end()) {
      throw PackError(quoted(entry.path) + " is a symbolic link loop: it leads back to " +
                      quoted(loop->path) + ", which holds it");
    }
    // Has to follow the loop test: each ancestor is in this map too, so a loop would otherwise be
    // reported as a folder reached twice. When the identity is already present, emplace leaves the
    // entry alone and walked.first holds the path of the first visit.
    const auto walked = out.folders.emplace(std::make_pair(id->volume, id->file), entry.path);
    if (!walked.second) {
      throw PackError(quoted(entry.path) + " and " + quoted(walked.first->second) +
                      " are the same folder, reached twice through links: its files would be "
                      "packed twice");
    }
    // Pushed only for the time of the recursion, so `ancestors` holds just the chain down to the
    // current folder and a finished sibling is not taken for a loop.
    ancestors.push_back({*id, entry.path});
    walk(entry.path, relative + "/", ancestors, out);
    ancestors.pop_back();
  }
}

Walk walk_app_dir(const fs::path& app_dir, LinksOut links_out) {
  switch (path_type(app_dir)) {
    case PathType::missing: throw PackError("APP_DIR " + quoted(app_dir) + " does not exist");
    case PathType::folder: break;
    default: throw PackError("APP_DIR " + quoted(app_dir) + " is not a directory");
  }
  const std::optional<FileId> id = file_id(app_dir);
  if (!id) throw PackError("cannot read the folder " + quoted(app_dir));
  // APP_DIR is entered in the map here and in the ancestors below, because walk() registers only
  // the folders it finds inside. That way a link back to APP_DIR is caught where it is met.
  Walk result{*id, links_out, {}, {}, {{{id->volume, id->file}, app_dir}}};
  std::vector<Ancestor> ancestors = {{*id, app_dir}};
  walk(app_dir, "", ancestors, result);
  return result;
}

// "a\b/c", "./a/b/c" and "a/x/../b/c" all mean "a/b/c". Anything else is
// refused with the reason.
std::string main_relative(std::string_view main_file) {
  const std::string refused =
      "--main '" + printable(main_file) + "' does not name a regular file inside APP_DIR";
  std::string slashed(main_file);
  // No listed file is hidden by this: collect_files has run payload_name on all of them by now,
  // and that refuses a name with a real backslash.
  std::replace(slashed.begin(), slashed.end(), '\\', '/');
  // Tested by hand because std::filesystem knows no drive letters on Linux. "C:app" counts as well
  // as "C:/app".
  const bool drive = slashed.size() >= 2 && slashed[1] == ':' &&
                     ((slashed[0] >= 'A' && slashed[0] <= 'Z') ||
                      (slashed[0] >= 'a' && slashed[0] <= 'z'));
  if (drive || (!slashed.empty() && slashed[0] == '/')) {
    throw PackError(refused + ": it is an absolute path; give it relative to APP_DIR");
  }
  // As UTF-8 both ways, so that Windows takes any name as it is.
  const fs::path normal = path_from_utf8(slashed).lexically_normal();
  // Normalizing moves any '..' it cannot resolve to the front, so the first element is enough:
  // "a/../../b" becomes "../b". It works on the text alone and does not look at the disk.
  if (!normal.empty() && *normal.begin() == "..") {
    throw PackError(refused + ": its '..' leads out of APP_DIR");
  }
  // An empty argument stays empty, while "a/.." becomes ".".
  if (normal.empty() || normal == ".") throw PackError(refused + ": it names APP_DIR itself");
  std::string relative = path_to_utf8(normal);
  // The normal form uses the platform's preferred separator, '\' on Windows, but the listing is
  // keyed with '/'. A trailing '/' survives, so "a/b/" matches no listed file.
  std::replace(relative.begin(), relative.end(), '\\', '/');
  return relative;
}

[[noreturn]] void main_not_listed(const fs::path& app_dir, std::string_view main_file,
                                  const std::string& relative, const std::vector<Found>& found) {
  std::string message =
      "--main '" + printable(main_file) + "' does not name a regular file inside APP_DIR";
  // Windows opens such a name anyway, so the listing's spelling is the
  // useful answer there, and here.
  const std::optional<std::u16string> wanted = utf8_to_utf16(relative);
  // At most one file can match, because check_case_clashes has already refused names that fold
  // alike.
  const auto same_but_case = std::find_if(found.begin(), found.end(), [&](const Found& f) {
    const std::optional<std::u16string> name = utf8_to_utf16(f.relative);
    return wanted && name && fold_case(*name) == fold_case(*wanted);
  });
  if (same_but_case != found.end()) {
    message += ": the file is called '" + printable(same_but_case->relative) + "'";
  } else {
    switch (path_type(app_dir / path_from_utf8(relative))) {
      case PathType::folder: message += ": it is a folder"; break;
      case PathType::missing: message += ": there is no such file"; break;
      default: break;
    }
  }
  throw PackError(message);
}

// Windows compares names without regard to case, so two names that fold to
// the same text are one file there, and a file cannot share its name with a
// folder that another name needs.
void check_case_clashes(const std::vector<Found>& found, const std::vector<std::u16string>& names) {
  std::map<std::u16string, size_t> files;
  std::map<std::u16string, size_t> folders;
  for (size_t i = 0; i < names.size(); ++i) {
    // names[i] must belong to found[i]: the maps store only the index and the messages look the
    // spelling up in `found`.
    const std::u16string folded = fold_case(names[i]);
    const auto [it, added] = files.emplace(folded, i);
    if (!added) {
      throw PackError("file names '" + printable(found[it->second].relative) + "' and '" +
                      printable(found[i].relative) +
                      "' differ only in case; on Windows they are one file, so one would "
                      "overwrite the other");
    }
    // Enters each folder the name needs: "a\b\c" gives "a" and "a\b". A folder already present
    // keeps its first index, so "Lib\x" and "lib\y" simply share one folder and are no clash.
    for (size_t at = folded.find(u'\\'); at != std::u16string::npos;
         at = folded.find(u'\\', at + 1)) {
      folders.emplace(folded.substr(0, at), i);
    }
  }
  // Needs its own pass, since a file can sort before the name that needs the folder: "A" comes
  // before "a/x", and folder "a" is not yet known when "A" is first seen.
  for (size_t i = 0; i < names.size(); ++i) {
    const auto it = folders.find(fold_case(names[i]));
    if (it == folders.end()) continue;
    const std::string& file = found[i].relative;
    throw PackError("'" + printable(file) + "' is a file, but '" +
                    printable(found[it->second].relative) +
                    "' needs a folder of that name; on Windows, where case does not matter, "
                    "they would clash");
  }
}

// Reports `lines`, at most warnings_listed of them and then how many more.
void warn_each(const WarningSink& warn, const std::vector<std::string>& lines,
               const std::string& more) {
  // Calling an empty std::function would throw, and the sink is optional.
  if (!warn) return;
  for (size_t i = 0; i < lines.size() && i < warnings_listed; ++i) warn(lines[i]);
  // With 12 lines, ten are sent and then "2 more ..."; with exactly ten there is no closing line.
  if (lines.size() > warnings_listed) {
    warn(std::to_string(lines.size() - warnings_listed) + " more " + more);
  }
}

}  // namespace

std::u16string payload_name(std::string_view relative) {
  const std::string shown = "file name '" + printable(relative) + "'";
  const std::optional<std::u16string> utf16 = utf8_to_utf16(relative);
  if (!utf16) throw PackError(shown + " is not valid UTF-8");
  std::u16string name = *utf16;
  // Must come before the separators are replaced below; after that, a file called "a\b" could not
  // be told from file "b" in folder "a".
  if (name.find(u'\\') != std::u16string::npos) {
    throw PackError(shown + " contains a backslash, which separates folders on Windows");
  }
  if (name.empty() || name.front() == u'/') {
    throw PackError(shown + " is not a path relative to APP_DIR");
  }
  size_t start = 0;
  for (;;) {
    // For the last component find gives npos, which min turns into the end of the name. A trailing
    // '/' leads to one more round with an empty component, so "a/b/" is refused just like "a//b".
    const size_t end = std::min(name.find(u'/', start), name.size());
    const std::u16string_view component(name.data() + start, end - start);
    if (component.empty()) throw PackError(shown + " has an empty component");
    if (component == u"..") throw PackError(shown + " has a '..' component");
    if (component == u".") throw PackError(shown + " has a '.' component");
    if (const std::optional<std::string> fault = windows_component_fault(component)) {
      throw PackError(shown + " cannot be used on Windows: '" + printable(utf16_to_utf8(component)) +
                      "' " + *fault);
    }
    if (end == name.size()) break;
    start = end + 1;
  }
  std::replace(name.begin(), name.end(), u'/', u'\\');
  // Counted in UTF-16 units, so a character outside the basic plane takes two. A name of exactly
  // the maximum still fits.
  if (name.size() > record_name_max_units) {
    throw PackError(shown + " is " + std::to_string(name.size()) +
                    " UTF-16 units long; at most " + std::to_string(record_name_max_units) +
                    " fit");
  }
  return name;
}

namespace {

// The folder's files sorted, named and checked, without the main file's
// place: what packing and a comparison with a packed program share.
struct Listed {
  Walk walked;
  // names[i] is the payload name of walked.files[i]; reordering one without the other would give
  // files the wrong names.
  std::vector<std::u16string> names;  // of walked.files
};

Listed list_files(const fs::path& app_dir, LinksOut links_out) {
  Listed listed{walk_app_dir(app_dir, links_out), {}};
  std::vector<Found>& found = listed.walked.files;
  // Compares bytes, with '/' as an ordinary one, so the order depends on neither locale nor file
  // system: "a.txt" sorts before "a/b", and that before "a0". It also settles which bad name is
  // reported first.
  std::sort(found.begin(), found.end(),
            [](const Found& a, const Found& b) { return a.relative < b.relative; });
  listed.names.reserve(found.size());
  for (const Found& f : found) listed.names.push_back(payload_name(f.relative));
  check_case_clashes(found, listed.names);
  return listed;
}

}  // namespace

// A folder without files gives an empty list here, not an error.
std::vector<PackEntry> list_app_dir(const fs::path& app_dir, LinksOut links_out) {
  const Listed listed = list_files(app_dir, links_out);
  std::vector<PackEntry> entries;
  entries.reserve(listed.names.size());
  for (size_t i = 0; i < listed.names.size(); ++i) {
    const Found& f = listed.walked.files[i];
    entries.push_back({f.source, listed.names[i], f.size, f.id});
  }
  return entries;
}

std::vector<PackEntry> collect_files(const fs::path& app_dir, std::string_view main_file,
                                     const WarningSink& warn, LinksOut links_out) {
  // Runs before --main is looked at, so a problem in the folder is reported ahead of a wrong main
  // file.
  Listed listed = list_files(app_dir, links_out);
  Walk& walked = listed.walked;
  const std::vector<Found>& found = walked.files;
  const std::vector<std::u16string>& names = listed.names;

  const std::string relative = main_relative(main_file);
  // The match is exact, case included. main_not_listed does not return, so main_it is valid from
  // there on.
  const auto main_it = std::find_if(found.begin(), found.end(),
                                    [&](const Found& f) { return f.relative == relative; });
  if (main_it == found.end()) main_not_listed(app_dir, main_file, relative, found);
  const size_t main_index = static_cast<size_t>(main_it - found.begin());

  std::vector<PackEntry> entries;
  entries.reserve(found.size());
  entries.push_back(
      {found[main_index].source, names[main_index], found[main_index].size, found[main_index].id});
  // Keeps the sorted order around the gap: files a, b, m, z with main file m are packed as m, a,
  // b, z.
  for (size_t i = 0; i < found.size(); ++i) {
    if (i != main_index) entries.push_back({found[i].source, names[i], found[i].size, found[i].id});
  }

  // Sorted like the files: the directory's own order varies between file
  // systems and runs.
  std::sort(walked.empty_folders.begin(), walked.empty_folders.end());
  std::vector<std::string> empty;
  for (const std::string& folder : walked.empty_folders) {
    empty.push_back("skipping the empty folder '" + printable(folder) +
                    "': the payload holds files only");
  }
  // No warning is sent until every check that can throw has passed, so a refused folder yields
  // only its error.
  warn_each(warn, empty, "empty folders skipped");

  std::vector<std::string> long_paths;
  for (size_t i = 0; i < found.size(); ++i) {
    const size_t units = typical_unpacked_path_units(names[i]);
    // An estimate exactly at the limit is not reported. Longer ones are still packed, since the
    // real length depends on where the program is unpacked.
    if (units <= short_path_limit_units) continue;
    long_paths.push_back("'" + printable(found[i].relative) + "' unpacks to a path of about " +
                         std::to_string(units) + " characters (below a typical " +
                         std::to_string(typical_unpack_dir_units) +
                         "-character temporary folder); Windows without long-path support "
                         "cannot open paths over " +
                         std::to_string(short_path_limit_units));
  }
  warn_each(warn, long_paths, "names may unpack to paths too long for Windows");
  return entries;
}

}  // namespace veldor
