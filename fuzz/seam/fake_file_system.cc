// The launcher's file-system calls (src/system/file_system.h) and process
// calls (src/system/processes.h) on the fake. Besides doing what Windows
// would, each call checks what the fuzz target promises: nothing made
// outside target_dir but the folders on the way to it, target_dir made only
// with its access list, and one file open at a time. Each call is counted
// first (FakeFs::enter), so that another process may act at any of them.
#include "fake_file_system.h"

#include <string.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "cleanup/sweep.h"
#include "launcher_exit.h"
#include "paths/carried_values.h"
#include "state/launcher_state.h"
#include "system/file_system.h"
#include "system/processes.h"

namespace fuzz {

namespace {

// The attached model, owned by the caller of attach_file_system. While it is null, a file call is
// a violation, but a process call just goes uncounted.
FakeFs* fs = nullptr;
// Upper limit for the sum of all fs_write sizes while this model is attached.
uint64_t budget = 0;
// Index the model gave the file now being written, or -1 when none is open.
long open_event = -1;
// Only 0 or 1, since fs_create_file_relative refuses a second file. It changes together with
// open_event.
int open_handles = 0;
// Files are small numbers offset from the event index, entries from the
// model's handle number; neither is ever null.
const uintptr_t handle_base = 0x1000;
// Handle numbers start above 0 because 0 stands for failure: handle 5 becomes 0x100005, and
// handle_of turns that back into 5.
const uintptr_t entry_base = 0x100000;

// wchar_t is 32 bits wide on some hosts, so a value above 0xFFFF is reported here; the cast below
// would otherwise cut it to a different character.
std::u16string units(const wchar_t* text) {
  std::u16string out;
  for (; *text != L'\0'; ++text) {
    if (static_cast<uint32_t>(*text) > 0xFFFF) {
      violation("a path holds a character that is no UTF-16 unit");
    }
    out.push_back(static_cast<char16_t>(*text));
  }
  return out;
}

// Entering the call comes before the caller resolves handles or checks paths, so the checks
// already see whatever another process did at this call.
FakeFs& file_system(const char* call) {
  if (fs == nullptr) violation(std::string(call) + " called where the launcher touches no files");
  fs->enter(call);
  return *fs;
}

// `opens_file` goes straight to the model's escape check. The violation text carries the call's
// name, the path and the kind of escape.
void check_inside(const FakeFs& f, const std::u16string& path, bool opens_file, const char* call) {
  Escape e = f.escape(path, opens_file);
  if (e != Escape::none) {
    violation(std::string("write outside target_dir: ") + call + "('" + printable(path) +
              "'): the path " + escape_name(e));
  }
}

// What is made relative to an open directory goes where the directory is
// now: it must lie in target_dir, whatever its name was when opened.
void check_below_target(const FakeFs& f, HandleId dir, const std::u16string& name, bool opens_file,
                        const char* call) {
  // The handle is not tested for null, so `dir` must have come through open_handle first.
  const FsHandle* h = fs->handle(dir);
  check_inside(f, f.path_of(h->node) + u"\\" + name, opens_file, call);
}

// Whether `path` is a folder on the way to target_dir (the drive's root
// included), which the launcher may open by its path or make.
bool on_the_way_to_target(const FakeFs& f, const std::u16string& path) {
  // With target C:\a\b, both "C:\" (cut to "C:") and "C:\a" match. The target itself does not,
  // being no shorter than itself. The separator test keeps "C:\a" from matching a target such as
  // C:\ab\c, where the prefix agrees but the next unit is 'b'. Units are compared exactly, without
  // folding.
  const std::u16string& target = f.target_dir();
  std::u16string folder = path;
  if (!folder.empty() && folder.back() == u'\\') folder.pop_back();
  return target.size() > folder.size() && target.compare(0, folder.size(), folder) == 0 &&
         target[folder.size()] == u'\\';
}

fs_file file_of(long event) {
  return reinterpret_cast<fs_file>(handle_base + static_cast<uintptr_t>(event));
}

// The pointer is only compared, never dereferenced. A file kept after fs_close fails on the count
// alone.
void check_open(fs_file file, const char* call) {
  if (open_handles != 1 || file != file_of(open_event)) {
    violation(std::string(call) + " on a file that is not open");
  }
}

// A path of the launcher's without its "\\?\" prefix.
std::u16string plain_path(const wchar_t* path) {
  // "\\?\C:\a" becomes "C:\a"; a path without the prefix comes back unchanged, so both spellings
  // compare equal.
  std::u16string text = units(path);
  if (text.compare(0, 4, u"\\\\?\\") == 0) text.erase(0, 4);
  return text;
}

// Turns the launcher's entry back into a model handle. Handles held by someone else and handles
// with `writes` set are refused too, so a number that merely exists in the model is not enough.
HandleId open_handle(fs_entry entry, const char* call) {
  HandleId id = handle_of(entry);
  FsHandle* h = fs->handle(id);
  if (h == nullptr || h->holder != Holder::launcher || h->writes) {
    violation(std::string(call) + " on an entry that is not open");
  }
  return id;
}

// Writes size() + 1 units and checks no bound; callers first make sure the name is shorter than
// their buffer.
void copy_name(const std::u16string& name, wchar_t* out) {
  for (size_t i = 0; i < name.size(); ++i) out[i] = static_cast<wchar_t>(name[i]);
  out[name.size()] = L'\0';
}

// Separate from the attached model: attaching or detaching does not reset it, so its values last
// until they are changed through processes() or pause_ms.
FakeProcesses fake_processes;

}  // namespace

// Clears the open-file state, so a file left open under the previous model does not count against
// this one. The model is not copied and must live until it is detached or replaced.
void attach_file_system(FakeFs* file_system, uint64_t write_budget) {
  fs = file_system;
  budget = write_budget;
  open_event = -1;
  open_handles = 0;
}

// Leaves the open-file count readable, whereas open_entry_handles gives 0 from here on; entries
// left open must be counted before this.
void detach_file_system() { fs = nullptr; }

int open_file_handles() { return open_handles; }

int open_entry_handles() { return fs == nullptr ? 0 : fs->launcher_handles(); }

fs_entry entry_of(HandleId handle) { return reinterpret_cast<fs_entry>(entry_base + handle); }

// Null, or any value not above the base, gives 0, the number for no handle.
HandleId handle_of(fs_entry entry) {
  uintptr_t value = reinterpret_cast<uintptr_t>(entry);
  return value > entry_base ? value - entry_base : 0;
}

FakeProcesses& processes() { return fake_processes; }

}  // namespace fuzz

using fuzz::violation;

// Accepts one place only: the parent must be the very folder that target_dir's parent path leads
// to, and the name must match target_dir's last part.
fs_entry fs_create_private_dir(fs_entry parent, const wchar_t* name, bool to_rename,
                               uint32_t* error) {
  fuzz::FakeFs& f = fuzz::file_system("fs_create_private_dir");
  fuzz::HandleId dir = fuzz::open_handle(parent, "fs_create_private_dir");
  // target_dir's folder as its path leads, links on the way followed.
  const std::u16string& target = f.target_dir();
  // Used only in the violation text; the decision below compares nodes.
  std::u16string path = f.path_of(f.handle(dir)->node) + u"\\" + fuzz::units(name);
  // For target C:\a\b the parent looked up is "C:\a" and the name compared is "b". Comparing nodes
  // accepts a parent that was reached through a link, and folding both names evens out their
  // spelling.
  if (f.handle(dir)->node != f.lookup(target.substr(0, target.rfind(u'\\'))) ||
      fuzz::fold(fuzz::units(name)) != fuzz::fold(target.substr(target.rfind(u'\\') + 1))) {
    violation("fs_create_private_dir for '" + fuzz::printable(path) + "', which is not target_dir");
  }
  bool made = false;
  fuzz::HandleId handle =
      f.make_dir_relative(dir, fuzz::units(name), true, to_rename ? FsOpen::walk : FsOpen::keep,
                          &made, error);
  if (handle == 0) return nullptr;
  // Kept on the node, not the handle, so fs_access_is_private finds it through another handle to
  // the same folder as well.
  f.node(f.handle(handle)->node)->private_access = true;
  return fuzz::entry_of(handle);
}

fs_entry fs_make_dir_relative(fs_entry parent, const wchar_t* name, bool* made, uint32_t* error) {
  fuzz::FakeFs& f = fuzz::file_system("fs_make_dir_relative");
  fuzz::HandleId dir = fuzz::open_handle(parent, "fs_make_dir_relative");
  std::u16string path = f.path_of(f.handle(dir)->node) + u"\\" + fuzz::units(name);
  // Folders leading to target_dir lie outside it by nature, so they are exempt; anything else must
  // pass the escape check before the model makes it.
  if (!fuzz::on_the_way_to_target(f, path)) {
    fuzz::check_below_target(f, dir, fuzz::units(name), false, "fs_make_dir_relative");
  }
  fuzz::HandleId handle =
      f.make_dir_relative(dir, fuzz::units(name), false, FsOpen::look, made, error);
  return handle == 0 ? nullptr : fuzz::entry_of(handle);
}

fs_file fs_create_file_relative(fs_entry parent, const wchar_t* name, uint32_t* error) {
  fuzz::FakeFs& f = fuzz::file_system("fs_create_file_relative");
  fuzz::HandleId dir = fuzz::open_handle(parent, "fs_create_file_relative");
  fuzz::check_below_target(f, dir, fuzz::units(name), true, "fs_create_file_relative");
  // open_event can remember a single file, so this is checked before the model creates another.
  if (fuzz::open_handles != 0) violation("fs_create_file_relative while another file is still open");
  // A negative index means failure, with `error` filled in by the model; index 0 is a valid file.
  long event = f.create_file_relative(dir, fuzz::units(name), error);
  if (event < 0) return nullptr;
  *error = fs_error_none;
  fuzz::open_event = event;
  fuzz::open_handles = 1;
  return fuzz::file_of(event);
}

uint32_t fs_write(fs_file file, const void* data, uint32_t size) {
  fuzz::FakeFs& f = fuzz::file_system("fs_write");
  fuzz::check_open(file, "fs_write");
  if (size == 0) violation("fs_write with nothing to write");
  // bytes_written() does not yet include this write. With a budget of 100 and 90 bytes written, 10
  // more pass and 11 are a violation.
  if (f.bytes_written() + size > fuzz::budget) {
    violation("the unpacker wrote more than the payload decodes to");
  }
  f.write(static_cast<size_t>(fuzz::open_event), static_cast<const unsigned char*>(data), size);
  return fs_error_none;
}

void fs_close(fs_file file) {
  fuzz::FakeFs& f = fuzz::file_system("fs_close");
  fuzz::check_open(file, "fs_close");
  // Needs open_event, so the reset to -1 has to come after it.
  f.close_file(static_cast<size_t>(fuzz::open_event));
  fuzz::open_handles = 0;
  fuzz::open_event = -1;
}

// By path the launcher opens target_dir, the folders on the way to it and
// the kept folder, nothing else: everything below is reached through
// handles.
fs_entry fs_open(const wchar_t* path, FsOpen how, uint32_t* error) {
  fuzz::FakeFs& f = fuzz::file_system("fs_open");
  std::u16string units = fuzz::plain_path(path);
  // An empty kept_dir means there is no kept folder; without that test an empty path would compare
  // equal to it and pass.
  if (units != f.target_dir() && !fuzz::on_the_way_to_target(f, units) &&
      (kept_dir[0] == L'\0' || units != fuzz::plain_path(kept_dir))) {
    violation("fs_open('" + fuzz::printable(units) +
              "'), neither target_dir, nor a folder on the way to it, nor the kept folder");
  }
  // Opening as Holder::launcher is what lets open_handle accept this entry in later calls.
  fuzz::HandleId handle = f.open_path(units, how, fuzz::Holder::launcher, error);
  return handle == 0 ? nullptr : fuzz::entry_of(handle);
}

fs_entry fs_open_dir_as_named(const wchar_t* path, uint32_t* error) {
  fuzz::FakeFs& f = fuzz::file_system("fs_open_dir_as_named");
  std::u16string units = fuzz::plain_path(path);
  // Stricter than fs_open: target_dir itself and the kept folder are refused here.
  if (!fuzz::on_the_way_to_target(f, units)) {
    violation("fs_open_dir_as_named('" + fuzz::printable(units) +
              "'), not a folder on the way to target_dir");
  }
  fuzz::HandleId handle = f.open_path(units, FsOpen::look, fuzz::Holder::launcher, error, true);
  return handle == 0 ? nullptr : fuzz::entry_of(handle);
}

fs_entry fs_open_relative(fs_entry parent, const wchar_t* name, FsOpen how, uint32_t* error) {
  fuzz::FakeFs& f = fuzz::file_system("fs_open_relative");
  fuzz::HandleId dir = fuzz::open_handle(parent, "fs_open_relative");
  // Only the parent is checked, not where the name leads; the escape checks sit in the calls that
  // make something.
  fuzz::HandleId handle =
      f.open_relative(dir, fuzz::units(name), how, fuzz::Holder::launcher, error);
  return handle == 0 ? nullptr : fuzz::entry_of(handle);
}

// The fake, like Windows, opens every link as itself, and what lists a
// folder shares delete.
bool fs_follows_file_links() { return false; }

bool fs_listing_shares_delete() { return true; }

void fs_close_entry(fs_entry entry) {
  fuzz::FakeFs& f = fuzz::file_system("fs_close_entry");
  f.close(fuzz::open_handle(entry, "fs_close_entry"));
}

uint32_t fs_entry_info(fs_entry entry, FsEntryInfo* info) {
  fuzz::FakeFs& f = fuzz::file_system("fs_entry_info");
  return f.info(fuzz::open_handle(entry, "fs_entry_info"), info);
}

uint32_t fs_entry_identity(fs_entry entry, FsIdentity* identity) {
  fuzz::FakeFs& f = fuzz::file_system("fs_entry_identity");
  return f.identity(fuzz::open_handle(entry, "fs_entry_identity"), identity);
}

uint32_t fs_entry_name(fs_entry entry, wchar_t* name, size_t capacity) {
  fuzz::FakeFs& f = fuzz::file_system("fs_entry_name");
  std::u16string found;
  if (!f.final_name(fuzz::open_handle(entry, "fs_entry_name"), &found)) {
    return fs_error_path_not_found;
  }
  // The terminating zero needs a place too: a capacity of 260 holds at most 259 units.
  if (found.size() >= capacity) return fs_error_invalid_parameter;
  fuzz::copy_name(found, name);
  return fs_error_none;
}

uint32_t fs_volume_of(fs_entry entry, FsVolume* volume, bool with_file_system_flags) {
  fuzz::FakeFs& f = fuzz::file_system("fs_volume_of");
  // Called only for its check that the entry is open. The model has one volume, so the answer is
  // the same for each entry.
  fuzz::open_handle(entry, "fs_volume_of");
  *volume = f.volume;
  // Cleared so that a caller who did not ask for the flags cannot come to depend on them.
  if (!with_file_system_flags) volume->file_system_flags = 0;
  return fs_error_none;
}

bool fs_trusts_local_volumes_only() { return fuzz::file_system("fs_trusts_local_volumes_only").local_volumes_only; }

bool fs_owned_by_this_token(fs_entry entry) {
  fuzz::FakeFs& f = fuzz::file_system("fs_owned_by_this_token");
  return f.owned_by_this_token(fuzz::open_handle(entry, "fs_owned_by_this_token"));
}

uint32_t fs_read_dir(fs_entry dir, bool restart, FsDirEntry* entries, size_t* count) {
  fuzz::FakeFs& f = fuzz::file_system("fs_read_dir");
  std::vector<fuzz::Child> found;
  *count = 0;
  uint32_t error = f.read_dir(fuzz::open_handle(dir, "fs_read_dir"), restart, &found);
  if (error != fs_error_none) return error;
  for (const fuzz::Child& c : found) {
    // Names that would leave no room for their terminator are left out of the listing. `count`
    // moves only for entries stored, so the array has no gaps.
    if (c.name.size() >= fs_entry_name_capacity) continue;
    FsDirEntry& entry = entries[(*count)++];
    fuzz::copy_name(c.name, entry.name);
    entry.attributes = f.attributes(c.node);
    entry.size = f.node(c.node)->content.size();
  }
  return fs_error_none;
}

bool fs_access_is_private(fs_entry entry) {
  fuzz::FakeFs& f = fuzz::file_system("fs_access_is_private");
  const fuzz::FsHandle* h = f.handle(fuzz::open_handle(entry, "fs_access_is_private"));
  return f.node(h->node)->private_access;
}

uint32_t fs_read_file(fs_entry dir, const wchar_t* name, void* buffer, size_t capacity,
                      size_t* size) {
  fuzz::FakeFs& f = fuzz::file_system("fs_read_file");
  std::string content;
  *size = 0;
  uint32_t error = f.read_file(fuzz::open_handle(dir, "fs_read_file"), fuzz::units(name), &content);
  if (error != fs_error_none) return error;
  *size = std::min(content.size(), capacity);
  memcpy(buffer, content.data(), *size);
  // A file that is too large still fills the buffer: 10 bytes of content with a capacity of 4 give
  // the first 4 bytes, a size of 4 and the error. Content of exactly `capacity` bytes succeeds.
  return content.size() > capacity ? fs_error_file_too_large : fs_error_none;
}

uint32_t fs_set_last_write_time(fs_entry entry, uint64_t time) {
  fuzz::FakeFs& f = fuzz::file_system("fs_set_last_write_time");
  return f.set_last_write_time(fuzz::open_handle(entry, "fs_set_last_write_time"), time);
}

bool fs_file_is_gone(const wchar_t* path) {
  fuzz::FakeFs& f = fuzz::file_system("fs_file_is_gone");
  // Node number 0 means that the path leads to nothing.
  return f.lookup(fuzz::plain_path(path)) == 0;
}

uint32_t fs_rename(fs_entry entry, const wchar_t* new_path) {
  fuzz::FakeFs& f = fuzz::file_system("fs_rename");
  std::u16string path = fuzz::plain_path(new_path);
  // The kept folder, or a name a leftover of a run has beside it.
  const std::u16string& target = f.target_dir();
  // Keeps the trailing backslash: C:\a\b gives "C:\a\", so what follows it in a path is the bare
  // name.
  const std::u16string folder = target.substr(0, target.rfind(u'\\') + 1);
  RunFolderName run = {};
  // The min keeps the start from passing the end when the path is shorter than the folder; the
  // name is then empty.
  std::wstring name(path.begin() + std::min(path.size(), folder.size()), path.end());
  // The prefix must match as well, since the name was cut off by length alone. `run` is only
  // filled to satisfy the call.
  bool leftover_name = path.compare(0, folder.size(), folder) == 0 &&
                       is_unpack_dir_name(name.c_str(), &run);
  // Without a kept folder no rename is allowed at all, not even to a leftover's name.
  if (kept_dir[0] == L'\0' || (path != fuzz::plain_path(kept_dir) && !leftover_name)) {
    violation("fs_rename to '" + fuzz::printable(path) +
              "', neither the kept folder nor a run's folder beside it");
  }
  return f.rename_through(fuzz::open_handle(entry, "fs_rename"), path);
}

uint32_t fs_mark_deleted(fs_entry entry, bool posix) {
  fuzz::FakeFs& f = fuzz::file_system("fs_mark_deleted");
  return f.mark_deleted(fuzz::open_handle(entry, "fs_mark_deleted"), posix);
}

uint32_t fs_set_entry_attributes(fs_entry entry, uint32_t attributes) {
  fuzz::FakeFs& f = fuzz::file_system("fs_set_entry_attributes");
  return f.set_attributes(fuzz::open_handle(entry, "fs_set_entry_attributes"), attributes);
}

// The process calls count as calls too: another process may act at them.
static void count_call(const char* call) {
  // These calls touch no files, so they are allowed with no model attached and are then simply not
  // counted.
  if (fuzz::fs != nullptr) fuzz::fs->enter(call);
}

bool process_id_ran_at(uint32_t process_id, uint64_t moment) {
  count_call("process_id_ran_at");
  auto running = fuzz::fake_processes.running.find(process_id);
  // The map holds each process's start moment, and the start itself counts: a process started at
  // 500 ran at 500 but not at 499. An unknown id gives false.
  return running != fuzz::fake_processes.running.end() && running->second <= moment;
}

// The handle is ignored; one flag answers for whichever child is asked about.
bool process_handle_has_ended(void*) {
  count_call("process_handle_has_ended");
  return fuzz::fake_processes.child_ended;
}

uint64_t system_time_100ns() {
  count_call("system_time_100ns");
  // Time stands still between calls; of the calls here only pause_ms moves it, which keeps a run
  // repeatable.
  return fuzz::fake_processes.system_time;
}

uint64_t tick_count_ms() {
  count_call("tick_count_ms");
  return fuzz::fake_processes.tick_ms;
}

// Does not sleep. Both clocks move by the same span, so waiting loops end at once in real time.
void pause_ms(uint32_t ms) {
  count_call("pause_ms");
  fuzz::fake_processes.paused_ms += ms;
  fuzz::fake_processes.tick_ms += ms;
  // One millisecond is 10000 units of 100 ns, so a pause of 50 adds 500000. The cast comes before
  // the multiplication because the product would overflow 32 bits from 429497 ms on.
  fuzz::fake_processes.system_time += (uint64_t)ms * 10000;
}
