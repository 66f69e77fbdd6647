// The file writers on their own threads, natively, against files kept in
// memory whose writes and closes can be slowed down or made to fail: every
// byte arrives in order, every file is closed once and only after its last
// write, what is in flight stays bounded, and a failure is reported as the
// earliest file's, with every file closed by the time it is.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "base/fail.h"
#include "payload/file_writers.h"

namespace {

struct MemoryFile {
  uint32_t write_error = fs_error_none;
  std::chrono::milliseconds write_pause{0};
  std::chrono::milliseconds close_pause{0};
  std::string bytes;
  int closes = 0;
  bool written_after_close = false;
};

std::mutex files_mutex;
uint64_t bytes_written = 0;
int files_open = 0;
int most_files_open = 0;

struct Report {
  Failure failure;
  uint32_t error_code;
};

void (*earlier_failure_check)() = nullptr;

[[noreturn]] void report(Failure failure, uint32_t error_code) {
  void (*check)() = earlier_failure_check;
  earlier_failure_check = nullptr;
  if (check != nullptr) check();
  throw Report{failure, error_code};
}

}  // namespace

void set_earlier_failure_check(void (*check)()) { earlier_failure_check = check; }
void fail(Failure failure) { report(failure, 0); }
void fail_path(Failure failure, const wchar_t*) { report(failure, 0); }
void fail_os_error(Failure failure, uint32_t error_code) { report(failure, error_code); }

uint32_t fs_write(fs_file file, const void* data, uint32_t size) {
  MemoryFile* f = reinterpret_cast<MemoryFile*>(file);
  std::this_thread::sleep_for(f->write_pause);
  std::lock_guard<std::mutex> lock(files_mutex);
  if (f->closes > 0) f->written_after_close = true;
  if (f->write_error != fs_error_none) return f->write_error;
  f->bytes.append(static_cast<const char*>(data), size);
  bytes_written += size;
  return fs_error_none;
}

void fs_close(fs_file file) {
  MemoryFile* f = reinterpret_cast<MemoryFile*>(file);
  std::this_thread::sleep_for(f->close_pause);
  std::lock_guard<std::mutex> lock(files_mutex);
  ++f->closes;
  --files_open;
}

namespace {

const uint32_t buffers_in_flight = 8;
const uint32_t largest_buffer = 32 * 1024;
const int most_files_in_flight = 16;

char content_byte(size_t file, uint64_t at) { return static_cast<char>((file * 131 + at * 7) % 251); }

struct Unpacking {
  std::vector<MemoryFile> files;
  std::vector<uint64_t> sizes;
  size_t files_handed = 0;
  // The most bytes handed over and not yet written out, seen after a hand.
  uint64_t most_bytes_ahead = 0;
};

// What the unpacker does for each record, then the end record's wait; or,
// `damaged_before_end`, the report of a damaged payload found after the last
// file, as the unpacker makes it.
void unpack(Unpacking& run, uint32_t threads, bool damaged_before_end) {
  bytes_written = 0;
  files_open = 0;
  most_files_open = 0;
  uint64_t bytes_handed = 0;
  start_file_writers(threads);
  for (size_t i = 0; i < run.files.size(); ++i) {
    {
      std::lock_guard<std::mutex> lock(files_mutex);
      most_files_open = std::max(most_files_open, ++files_open);
    }
    // Created, so closed by the writers whatever happens next.
    run.files_handed = i + 1;
    hand_over_file(reinterpret_cast<fs_file>(&run.files[i]));
    for (uint64_t at = 0; at < run.sizes[i];) {
      uint32_t capacity = 0;
      unsigned char* buffer = next_write_buffer(&capacity);
      EXPECT_GT(capacity, 0u);
      EXPECT_LE(capacity, largest_buffer);
      uint32_t piece = static_cast<uint32_t>(std::min<uint64_t>(capacity, run.sizes[i] - at));
      for (uint32_t k = 0; k < piece; ++k) buffer[k] = static_cast<unsigned char>(content_byte(i, at + k));
      write_buffer(piece);
      at += piece;
      bytes_handed += piece;
      std::lock_guard<std::mutex> lock(files_mutex);
      run.most_bytes_ahead = std::max(run.most_bytes_ahead, bytes_handed - bytes_written);
    }
    end_handed_over_file();
  }
  if (damaged_before_end) fail(Failure::damaged_attached_data);
  finish_file_writers();
}

// Runs the unpacking; the report that ended it, if any. Either way the
// failure cleanup's stop follows, as in the launcher.
std::optional<Report> unpack_until_report(Unpacking& run, uint32_t threads,
                                          bool damaged_before_end = false) {
  std::optional<Report> ended;
  try {
    unpack(run, threads, damaged_before_end);
  } catch (const Report& r) {
    ended = r;
  }
  stop_file_writers();
  return ended;
}

Unpacking files_of_sizes(const std::vector<uint64_t>& sizes) {
  Unpacking run;
  run.sizes = sizes;
  run.files.resize(sizes.size());
  return run;
}

void expect_every_handed_file_closed_once(const Unpacking& run) {
  for (size_t i = 0; i < run.files_handed; ++i) {
    EXPECT_EQ(run.files[i].closes, 1) << "file " << i;
    EXPECT_FALSE(run.files[i].written_after_close) << "file " << i;
  }
}

const uint32_t thread_counts[] = {0, 1, 3};

TEST(FileWriters, OneWriterAtLeastAndThreeAtMostBesideTheUnpackingAndTheDecoding) {
  const struct {
    uint32_t processors, writers;
  } cases[] = {{0, 1}, {1, 1}, {2, 1}, {3, 1}, {4, 2}, {5, 3}, {64, 3}};
  for (const auto& c : cases) EXPECT_EQ(file_writers_for(c.processors), c.writers) << c.processors;
}

TEST(FileWriters, EveryFileArrivesWholeInOrderAndIsClosedOnce) {
  const std::vector<uint64_t> sizes = {0,           1,           largest_buffer - 1,
                                       largest_buffer, largest_buffer + 1, 5 * largest_buffer + 17,
                                       0,           3,           2'000'000};
  for (uint32_t threads : thread_counts) {
    Unpacking run = files_of_sizes(sizes);
    // Closes that take a while, as under a scanner, finish out of order.
    for (size_t i = 0; i < run.files.size(); i += 2) run.files[i].close_pause = std::chrono::milliseconds(3);
    ASSERT_FALSE(unpack_until_report(run, threads)) << threads << " threads";
    for (size_t i = 0; i < sizes.size(); ++i) {
      std::string expected(sizes[i], '\0');
      for (uint64_t at = 0; at < sizes[i]; ++at) expected[at] = content_byte(i, at);
      EXPECT_TRUE(run.files[i].bytes == expected) << "file " << i << ", " << threads << " threads";
    }
    expect_every_handed_file_closed_once(run);
  }
}

TEST(FileWriters, WhatIsInFlightStaysBounded) {
  for (uint32_t threads : {1u, 3u}) {
    // Slow writes: the unpacking runs ahead of them as far as it may.
    Unpacking big = files_of_sizes({40 * largest_buffer});
    big.files[0].write_pause = std::chrono::milliseconds(1);
    ASSERT_FALSE(unpack_until_report(big, threads));
    EXPECT_LE(big.most_bytes_ahead, uint64_t{buffers_in_flight} * largest_buffer) << threads;
    // Empty files that are slow to close hold no buffer, only their slot.
    Unpacking empty = files_of_sizes(std::vector<uint64_t>(60, 0));
    for (MemoryFile& f : empty.files) f.close_pause = std::chrono::milliseconds(2);
    ASSERT_FALSE(unpack_until_report(empty, threads));
    EXPECT_LE(most_files_open, most_files_in_flight + 1) << threads;
    expect_every_handed_file_closed_once(empty);
  }
}

struct FailureCase {
  const char* what;
  size_t files;
  // file, error, pause before its write fails
  std::vector<std::tuple<size_t, uint32_t, int>> failing;
  bool damaged_before_end;
  uint32_t reported_error;
};

TEST(FileWriters, TheEarliestFilesFailureIsReportedWithEveryFileClosed) {
  const uint32_t disk_full = 112, denied = 5, bad_device = 1617;
  const FailureCase cases[] = {
      {"one write fails", 6, {{2, disk_full, 0}}, false, disk_full},
      {"a later file fails first in time", 12, {{2, disk_full, 60}, {6, denied, 0}}, false,
       disk_full},
      {"the unpacking's own later failure waits for an earlier write's", 4,
       {{1, bad_device, 40}}, true, bad_device},
      {"the last file fails", 5, {{4, denied, 20}}, false, denied},
  };
  for (const FailureCase& c : cases) {
    for (uint32_t threads : thread_counts) {
      Unpacking run = files_of_sizes(std::vector<uint64_t>(c.files, 3 * largest_buffer));
      for (const auto& [file, error, pause] : c.failing) {
        run.files[file].write_error = error;
        run.files[file].write_pause = std::chrono::milliseconds(pause);
      }
      std::optional<Report> report = unpack_until_report(run, threads, c.damaged_before_end);
      ASSERT_TRUE(report) << c.what << ", " << threads << " threads";
      EXPECT_EQ(report->failure, Failure::write_unpacked_file) << c.what << ", " << threads;
      EXPECT_EQ(report->error_code, c.reported_error) << c.what << ", " << threads << " threads";
      expect_every_handed_file_closed_once(run);
    }
  }
}

TEST(FileWriters, TheUnpackingsOwnFailureStandsWhenEveryWriteWorked) {
  for (uint32_t threads : thread_counts) {
    Unpacking run = files_of_sizes({10, 3 * largest_buffer, 0});
    run.files[1].close_pause = std::chrono::milliseconds(20);
    std::optional<Report> report = unpack_until_report(run, threads, true);
    ASSERT_TRUE(report);
    EXPECT_EQ(report->failure, Failure::damaged_attached_data) << threads << " threads";
    expect_every_handed_file_closed_once(run);
  }
}

TEST(FileWriters, AWritersFailureStopsTheUnpackingSoon) {
  for (uint32_t threads : {1u, 3u}) {
    Unpacking run = files_of_sizes(std::vector<uint64_t>(1000, largest_buffer));
    run.files[1].write_error = 112;
    std::optional<Report> report = unpack_until_report(run, threads);
    ASSERT_TRUE(report);
    EXPECT_EQ(report->error_code, 112u);
    // The unpacking learns of it at its next buffer: no further than what
    // may be in flight.
    EXPECT_LE(run.files_handed, 2u + buffers_in_flight + most_files_in_flight) << threads;
    expect_every_handed_file_closed_once(run);
  }
}

}  // namespace
