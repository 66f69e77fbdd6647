// A console event's cleanup against the unpacking (src/payload/unpack.cc)
// on the fake file system: the event comes before each of the unpacking's
// calls in turn, on a thread of its own, as Windows delivers it. Once
// stop_unpacking returns, the cleanup may let go of the folder and remove
// it; by then nothing of the unpacking may be open in it, and the
// unpacking may make nothing more.
//
// A stop is for good in a launcher process, so each case runs in a process
// of its own (a death test's fork).
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <wchar.h>

#include <string>
#include <thread>
#include <vector>

#include <zstd.h>

#include "fake_file_system.h"
#include "fake_fs.h"
#include "launcher_exit.h"
#include "payload/stream.h"
#include "payload/unpack.h"
#include "payload/unpack_dir.h"
#include "seam_paths.h"
#include "state/launcher_state.h"

namespace {

using namespace fuzz;

struct Record {
  std::u16string name;
  size_t size;
};

// Files in folders that share levels and folders that do not, one spanning
// several of the unpacker's 32 KiB writes.
const Record records[] = {{u"app.dll", 100},      {u"lib\\a.pyd", 70000},
                          {u"lib\\deep\\b", 10},  {u"lib\\other\\c", 0},
                          {u"data\\d.bin", 5}};

// The payload: its magic, then one frame of name, size and content records
// and the end record.
std::vector<unsigned char> payload() {
  std::string stream;
  for (const Record& record : records) {
    for (char16_t unit : record.name) {
      stream.push_back((char)(unit & 0xFF));
      stream.push_back((char)(unit >> 8));
    }
    stream.append(2, '\0');
    for (int i = 0; i < 8; ++i) stream.push_back((char)((uint64_t)record.size >> (8 * i)));
    for (size_t i = 0; i < record.size; ++i) stream.push_back((char)('a' + i % 26));
  }
  stream.append(2, '\0');
  std::vector<unsigned char> bytes(3 + ZSTD_compressBound(stream.size()));
  bytes[0] = payload_magic[0];
  bytes[1] = payload_magic[1];
  bytes[2] = payload_magic[2];
  size_t frame = ZSTD_compress(bytes.data() + 3, bytes.size() - 3, stream.data(), stream.size(), 1);
  if (ZSTD_isError(frame)) abort();
  bytes.resize(3 + frame);
  return bytes;
}

// What the event's thread saw when stop_unpacking returned.
struct AtStop {
  int open_files = -1;
  int open_entries = -1;
  uint64_t calls = 0;
};

// Starts the event's thread before the launcher's call number `at`.
class EventAt : public FsObserver {
 public:
  explicit EventAt(uint64_t at) : at_(at) {}
  void before_call(FakeFs& fs, const char*) override {
    if (fs.calls() != at_ + 1 || event_.joinable()) return;
    event_ = std::thread([this, &fs]() {
      stop_unpacking();
      seen_.open_files = open_file_handles();
      seen_.open_entries = open_entry_handles();
      seen_.calls = fs.calls();
    });
  }
  AtStop wait() {
    if (event_.joinable()) event_.join();
    return seen_;
  }
  bool started() const { return event_.joinable(); }

 private:
  uint64_t at_;
  std::thread event_;
  AtStop seen_;
};

// The parent's making of its folder, with the event before call `at`; ends
// the process with 0 when the order held, 1 (and why) when not, 3 when the
// run had fewer calls.
void unpack_with_event_at(uint64_t at) {
  const std::wstring target = fake_target_dir;
  FakeFs fs(std::u16string(target.begin(), target.end()));
  EventAt event(at);
  fs.observer = &event;
  wcscpy(target_dir, fake_target_dir);
  attach_file_system(&fs, 1 << 20);
  std::vector<unsigned char> bytes = payload();
  open_payload_bytes(bytes.data(), bytes.size());
  // An event that comes as the unpacking ends may find it ended.
  try {
    make_unpack_dir(false);
    unpack_files();
    end_unpacking();
  } catch (const LauncherExit& end) {
    if (end.kind != LauncherExit::Kind::stopped) {
      fprintf(stderr, "the run failed with report %d\n", (int)end.failure);
      exit(1);
    }
  }
  if (!event.started()) exit(3);
  AtStop seen = event.wait();
  std::string problems;
  if (seen.open_files != 0) problems += std::to_string(seen.open_files) + " file(s) open; ";
  // target_dir and the folder above it are the cleanup's to let go of.
  if (seen.open_entries > 2) {
    problems += std::to_string(seen.open_entries - 2) +
                " folder(s) besides target_dir and its folder open; ";
  }
  if (fs.calls() != seen.calls) {
    problems += std::to_string(fs.calls() - seen.calls) + " call(s) after the stop; ";
  }
  if (!problems.empty()) {
    fprintf(stderr, "event before call %llu: %s\n", (unsigned long long)at, problems.c_str());
    exit(1);
  }
  exit(0);
}

TEST(UnpackStop, AConsoleEventAtAnyCallFindsNothingOpenAndNothingMadeAfter) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  uint64_t at = 0;
  for (;; ++at) {
    int status = 0;
    EXPECT_EXIT(
        {
          unpack_with_event_at(at);
        },
        [&status](int exit_status) {
          status = WIFEXITED(exit_status) ? WEXITSTATUS(exit_status) : -1;
          return status == 0 || status == 3;
        },
        "")
        << "event before call " << at;
    if (status == 3 || status != 0) break;
  }
  // Each file's creation and close at least came before.
  EXPECT_GE(at, 2 * sizeof records / sizeof records[0]);
}

}  // namespace
