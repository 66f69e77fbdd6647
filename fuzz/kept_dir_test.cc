// The kept folder of a program packed with --cache (src/kept/kept_dir.cc,
// src/payload/seal.cc) on the fake file system: what a later start accepts,
// what it leaves untouched, how a stale folder is swapped for a fresh one,
// and, with another process of the user's acting before the answer to each
// of the launcher's calls, that nothing but the launcher's own folders is
// ever removed or changed and that what the run ends up holding is a
// folder it made.
#include <gtest/gtest.h>
#include <string.h>
#include <wchar.h>

#include <functional>
#include <set>
#include <string>
#include <vector>

#include "adversary.h"
#include "fake_file_system.h"
#include "fake_fs.h"
#include "kept/kept_dir.h"
#include "launcher_exit.h"
#include "payload/seal.h"
#include "payload/unpack.h"
#include "payload/unpack_dir.h"
#include "seam_paths.h"
#include "state/launcher_state.h"

namespace {

using namespace fuzz;

std::u16string units(const std::wstring& text) {
  return std::u16string(text.begin(), text.end());
}

const std::wstring target_wide = fake_target_dir;
const std::wstring temp_wide = target_wide.substr(0, target_wide.rfind(L'\\'));
const unsigned char hash_a[payload_hash_size] = {0xd3, 0x1e, 0x5c, 0x64, 1, 2, 3, 4};
const unsigned char hash_b[payload_hash_size] = {0x77, 0x1e, 0x5c, 0x64, 1, 2, 3, 4};
// The executable the seals name.
const wchar_t program[] = L"C:\\Apps\\greeter.exe";
// Where a seal naming `program` keeps its file count.
const size_t seal_count_at = cache_seal_program_offset + 2 + 2 * (sizeof program / sizeof(wchar_t) - 1);

std::wstring kept_name_of(const unsigned char* hash) {
  wchar_t name[128];
  EXPECT_TRUE(make_kept_dir_name(name, 128, L"greeter", hash, true));
  return name;
}

// The files a payload holds, as the unpacker writes them.
struct PackedFile {
  std::wstring name;
  std::string content;
};
const std::vector<PackedFile> packed_files = {
    {L"greeter.dll", "main library"}, {L"readme.txt", "text"},
    {L"lib\\a.pyd", "module"},        {L"lib\\deep\\b.dat", "data"},
    {L"lib\\deep\\c.dat", ""},        {L"Data\\d.bin", "bytes"},
    // Folders that share a level, and names that share a start but no level.
    {L"lib\\other\\e.dat", "more"},   {L"libx\\f.dat", "x"},
    {L"lib\\deep\\deeper\\g.dat", "g"},
};

// Launcher state as a fresh start has it, with target_dir the run's own
// folder and kept_dir beside it.
void reset_launcher_state(const unsigned char* hash) {
  wcscpy(target_dir, target_wide.c_str());
  wcscpy(kept_dir, (temp_wide + L"\\" + kept_name_of(hash)).c_str());
  target_dir_handle = nullptr;
  target_dir_made = false;
  target_dir_identity = FsIdentity{};
}

// Writes the file below the held run folder as the unpacker makes files:
// each level relative to the one above it.
void write_in_run_folder(const PackedFile& file) {
  std::vector<fs_entry> levels;
  fs_entry folder = target_dir_handle.load();
  uint32_t error = 0;
  size_t start = 0;
  for (size_t end; (end = file.name.find(L'\\', start)) != std::wstring::npos; start = end + 1) {
    bool made = false;
    folder =
        fs_make_dir_relative(folder, file.name.substr(start, end - start).c_str(), &made, &error);
    ASSERT_NE(folder, nullptr) << error;
    levels.push_back(folder);
  }
  fs_file out = fs_create_file_relative(folder, file.name.substr(start).c_str(), &error);
  ASSERT_NE(out, nullptr) << error;
  if (!file.content.empty()) fs_write(out, file.content.data(), (uint32_t)file.content.size());
  fs_close(out);
  for (fs_entry level : levels) fs_close_entry(level);
}

// What the parent does before keep_target_dir: makes its own folder and
// unpacks into it as the unpacker does, noting every file for the seal.
void unpack_run_folder(FakeFs& fs) {
  attach_file_system(&fs, 1 << 20);
  make_unpack_dir(true);
  ASSERT_NE(target_dir_handle.load(), nullptr);
  for (const PackedFile& file : packed_files) {
    write_in_run_folder(file);
    note_sealed_file(file.name.c_str(), file.content.size());
  }
}

// A world with a kept folder made by an earlier run of payload `hash`.
struct KeptWorld {
  FakeFs fs{units(target_wide)};
  NodeId temp = 0;
  NodeId kept = 0;
  Outside outside;

  explicit KeptWorld(const unsigned char* hash = hash_a) {
    attach_file_system(&fs, 1 << 20);
    temp = fs.lookup(units(temp_wide));
    outside = make_outside(fs);
    reset_launcher_state(hash);
    unpack_run_folder(fs);
    EXPECT_TRUE(write_seal(hash, program) && keep_target_dir());
    close_held();
    kept = fs.lookup(units(kept_dir));
    reset_launcher_state(hash);
  }
  ~KeptWorld() {
    close_held();
    detach_file_system();
  }
  // What the run holds: its folder and the one above it.
  void close_held() {
    fs_entry held = target_dir_handle.exchange(nullptr);
    if (held != nullptr) fs_close_entry(held);
    let_go_of_base_levels();
  }
  NodeId at(const std::wstring& below_kept) const {
    return fs.lookup(units(std::wstring(kept_dir) + L"\\" + below_kept));
  }
};

// Runs `step` with a Guard watching (and `adversary`, if any, acting at its
// call): only what is in `own` may be removed or changed. A run that ends
// as unsafe counts in `*ended`. Returns the problems seen.
std::vector<std::string> guarded(FakeFs& fs, const std::set<NodeId>& own, NodeId temp,
                                 Adversary* adversary, const std::function<void()>& step,
                                 uint64_t* calls = nullptr, bool* ended = nullptr) {
  Guard guard(fs, own, {temp});
  guard.adversary = adversary;
  fs.observer = &guard;
  std::vector<std::string> problems;
  try {
    step();
  } catch (const LauncherExit& exit) {
    if (ended != nullptr) *ended = true;
    if (exit.failure != Failure::unpack_dir_unsafe) problems.push_back("ended with another failure");
  }
  fs.observer = nullptr;
  guard.finish(fs);
  if (calls != nullptr) *calls = guard.calls();
  problems.insert(problems.end(), guard.problems().begin(), guard.problems().end());
  return problems;
}

TEST(KeptDir, ASealedFolderIsUsedAsItIsAndAnyDamageMakesItStale) {
  struct Damage {
    const char* what;
    std::function<void(KeptWorld&)> apply;
    bool intact;
  };
  const std::vector<Damage> damages = {
      {"nothing", [](KeptWorld&) {}, true},
      {"a file the application added", [](KeptWorld& w) {
         w.fs.make_file(w.kept, u"app.log", "log", 0, Owner::this_token);
       }, true},
      {"a file deleted", [](KeptWorld& w) {
         w.fs.node(w.at(L"lib"))->children.erase(fold(u"a.pyd"));
       }, false},
      {"a file cut short", [](KeptWorld& w) { w.fs.node(w.at(L"readme.txt"))->content = "te"; }, false},
      {"an empty file grown", [](KeptWorld& w) { w.fs.node(w.at(L"lib\\deep\\c.dat"))->content = "x"; }, false},
      {"a folder renamed", [](KeptWorld& w) {
         EXPECT_EQ(w.fs.rename(w.at(L"Data"), w.kept, u"Data2"), fs_error_none);
       }, false},
      {"a folder for a file", [](KeptWorld& w) {
         w.fs.node(w.kept)->children.erase(fold(u"readme.txt"));
         w.fs.make_dir(w.kept, u"readme.txt", Owner::this_token);
       }, false},
      {"a junction for a folder, to a copy of it", [](KeptWorld& w) {
         NodeId copy = w.fs.make_dir(w.outside.dir, u"copy", Owner::this_token);
         w.fs.make_file(copy, u"d.bin", "bytes", 0, Owner::this_token);
         w.fs.node(w.kept)->children.erase(fold(u"data"));
         w.fs.make_junction(w.kept, u"Data", copy, Owner::this_token);
       }, false},
      {"the seal of another payload", [](KeptWorld& w) {
         w.fs.node(w.at(L".veldor-onefile-seal"))->content[10] ^= 1;
       }, false},
      {"the seal cut short", [](KeptWorld& w) {
         std::string& seal = w.fs.node(w.at(L".veldor-onefile-seal"))->content;
         seal.resize(seal.size() - 1);
       }, false},
      {"a seal counting more files than it holds", [](KeptWorld& w) {
         w.fs.node(w.at(L".veldor-onefile-seal"))->content[seal_count_at] += 1;
       }, false},
      {"a program name running into the files", [](KeptWorld& w) {
         w.fs.node(w.at(L".veldor-onefile-seal"))->content[cache_seal_program_offset] += 1;
       }, false},
      {"a seal of the first form, without the program", [](KeptWorld& w) {
         std::string& seal = w.fs.node(w.at(L".veldor-onefile-seal"))->content;
         seal.erase(cache_seal_program_offset, seal_count_at - cache_seal_program_offset);
         seal.replace(0, 8, "VLDRSEAL");
       }, false},
      {"no seal", [](KeptWorld& w) {
         w.fs.node(w.kept)->children.erase(fold(u".veldor-onefile-seal"));
       }, false},
  };
  for (const Damage& damage : damages) {
    KeptWorld world;
    damage.apply(world);
    EXPECT_EQ(use_kept_dir(hash_a), damage.intact) << damage.what;
    if (damage.intact) {
      EXPECT_STREQ(target_dir, kept_dir) << damage.what;
      EXPECT_EQ(world.fs.handle(handle_of(target_dir_handle))->node, world.kept) << damage.what;
      continue;
    }
    // Stale: this run unpacks afresh and its folder takes the stale one's
    // place, which nobody holds.
    EXPECT_STREQ(target_dir, fake_target_dir) << damage.what;
    unpack_run_folder(world.fs);
    ASSERT_TRUE(write_seal(hash_a, program));
    EXPECT_TRUE(keep_target_dir()) << damage.what;
    // Out of the way, and gone once the application runs.
    NodeId kept_now = world.fs.lookup(units(kept_dir));
    EXPECT_NE(kept_now, world.kept) << damage.what;
    EXPECT_NE(world.fs.node(world.kept), nullptr) << damage.what << ": removed before the start";
    remove_retired_kept_dir(nullptr);
    EXPECT_EQ(world.fs.node(world.kept), nullptr) << damage.what << ": the stale folder stays";
    world.close_held();
    reset_launcher_state(hash_a);
    EXPECT_TRUE(use_kept_dir(hash_a)) << damage.what << ": the fresh folder is not intact";
  }
}

// What is at the kept folder's name and is not this program's own is never
// used, entered, changed or removed: the run keeps its own folder.
TEST(KeptDir, WhatIsNotTheProgramsOwnIsLeftAloneAndTheRunKeepsItsOwnFolder) {
  struct Stranger {
    const char* what;
    std::function<void(KeptWorld&)> apply;
  };
  const std::vector<Stranger> strangers = {
      {"another owner's", [](KeptWorld& w) { w.fs.node(w.kept)->owner = Owner::other; }},
      {"an access list that lets others in",
       [](KeptWorld& w) { w.fs.node(w.kept)->private_access = false; }},
      {"a plain folder of the user's", [](KeptWorld& w) {
         EXPECT_EQ(w.fs.rename(w.kept, w.outside.dir, u"moved"), fs_error_none);
         NodeId plain = w.fs.make_dir(w.temp, units(kept_name_of(hash_a)), Owner::this_token);
         w.fs.make_file(plain, u"greeter.dll", "not the program", 0, Owner::this_token);
         w.kept = plain;
       }},
      {"a junction to the kept folder moved elsewhere", [](KeptWorld& w) {
         EXPECT_EQ(w.fs.rename(w.kept, w.outside.dir, u"moved"), fs_error_none);
         w.kept = w.fs.make_junction(w.temp, units(kept_name_of(hash_a)), w.kept,
                                     Owner::this_token);
       }},
      {"a file", [](KeptWorld& w) {
         EXPECT_EQ(w.fs.rename(w.kept, w.outside.dir, u"moved"), fs_error_none);
         w.kept = w.fs.make_file(w.temp, units(kept_name_of(hash_a)), "x", 0, Owner::this_token);
       }},
  };
  for (const Stranger& stranger : strangers) {
    KeptWorld world;
    stranger.apply(world);
    std::vector<std::string> problems =
        guarded(world.fs, {}, world.temp, nullptr, [] { EXPECT_FALSE(use_kept_dir(hash_a)); });
    unpack_run_folder(world.fs);
    ASSERT_TRUE(write_seal(hash_a, program));
    std::vector<std::string> keeping = guarded(
        world.fs, tree_of(world.fs, world.fs.lookup(units(target_wide))), world.temp, nullptr,
        [] { EXPECT_FALSE(keep_target_dir()); });
    problems.insert(problems.end(), keeping.begin(), keeping.end());
    for (const std::string& problem : problems) ADD_FAILURE() << stranger.what << ": " << problem;
    EXPECT_EQ(world.fs.lookup(units(kept_dir)), world.kept) << stranger.what;
    EXPECT_STREQ(target_dir, fake_target_dir) << stranger.what;
    EXPECT_TRUE(target_dir_made) << stranger.what << ": the run's folder would stay behind";
    EXPECT_NE(target_dir_handle.load(), nullptr) << stranger.what;
  }
}

TEST(KeptDir, AStaleFolderSomeoneHoldsStaysAndTheRunKeepsItsOwnFolder) {
  KeptWorld world;
  world.fs.node(world.at(L"readme.txt"))->content = "changed";
  uint32_t error = 0;
  HandleId held = world.fs.hold(world.kept, true, &error);
  ASSERT_NE(held, 0u);
  EXPECT_FALSE(use_kept_dir(hash_a));
  unpack_run_folder(world.fs);
  ASSERT_TRUE(write_seal(hash_a, program));
  EXPECT_FALSE(keep_target_dir());
  EXPECT_EQ(world.fs.lookup(units(kept_dir)), world.kept);
  EXPECT_EQ(world.fs.node(world.at(L"readme.txt"))->content, "changed");
  EXPECT_STREQ(target_dir, fake_target_dir);
  EXPECT_TRUE(target_dir_made);
  world.fs.close(held);
}

// Between the check that judged the kept folder stale and the swap, the
// folder at its name is changed for another of the program's own (another
// payload's, say): only the folder judged makes way.
TEST(KeptDir, OnlyTheStaleFolderThatWasJudgedMakesWay) {
  KeptWorld world;
  world.fs.node(world.at(L"readme.txt"))->content = "changed";
  EXPECT_FALSE(use_kept_dir(hash_a));
  unpack_run_folder(world.fs);
  ASSERT_TRUE(write_seal(hash_a, program));
  EXPECT_EQ(world.fs.rename(world.kept, world.outside.dir, u"judged"), fs_error_none);
  NodeId other = world.fs.make_dir(world.temp, units(kept_name_of(hash_a)), Owner::this_token);
  world.fs.node(other)->private_access = true;
  world.fs.make_file(other, u"greeter.dll", "another payload's", 0, Owner::this_token);
  EXPECT_FALSE(keep_target_dir());
  EXPECT_EQ(world.fs.lookup(units(kept_dir)), other) << "the folder at the name made way";
  EXPECT_STREQ(target_dir, fake_target_dir);
  EXPECT_TRUE(target_dir_made);
}

// Any program's kept folder is a name the sweep looks at, and the name says
// whether an elevated run made it; whose it is, only the seal says.
TEST(KeptDir, KeptFolderNamesAreKnownWhateverTheirLabel) {
  const std::wstring elevated = kept_name_of(hash_a);
  wchar_t plain[128];
  ASSERT_TRUE(make_kept_dir_name(plain, 128, L"greeter", hash_b, false));
  const std::wstring key = std::wstring(plain).substr(8);
  const struct {
    std::wstring name;
    bool kept;
    bool elevated;
  } cases[] = {
      {elevated, true, true},
      {plain, true, false},
      {L"x~" + key, true, false},
      {L"my tool 2.0~" + key, true, false},
      {L"~admin~" + key, true, false},  // the label "~admin"
      {L"~" + key, false, false},
      {L"greeter" + key, false, false},
      {L"greeter~" + key.substr(1), false, false},
      {L"greeter~" + key + L"0", false, false},
      {L"greeter~" + key.substr(1) + L"A", false, false},
      {L"greeter~" + key.substr(1) + L"g", false, false},
      {L"onefile_100_000001_AAAAAAAAAAA", false, false},
  };
  for (const auto& c : cases) {
    bool found_elevated = !c.elevated;
    EXPECT_EQ(is_kept_dir_name(c.name.c_str(), &found_elevated), c.kept)
        << std::string(c.name.begin(), c.name.end());
    if (c.kept) EXPECT_EQ(found_elevated, c.elevated) << std::string(c.name.begin(), c.name.end());
  }
  EXPECT_TRUE(is_kept_key_of(kept_key_of(elevated.c_str()), hash_a));
  EXPECT_FALSE(is_kept_key_of(kept_key_of(elevated.c_str()), hash_b));
  EXPECT_FALSE(is_kept_key_of(L"d31e5c64", hash_a));
  wchar_t small[16];
  EXPECT_FALSE(make_kept_dir_name(small, 16, L"greeter", hash_a, false));
  EXPECT_FALSE(make_kept_dir_name(plain, 128, L"", hash_a, false));
}

// The seal names the executable that made the folder, which the sweep
// reads back from the seal's head alone; a start that uses the folder
// says so in its last-write time.
TEST(KeptDir, TheSealNamesItsProgramAndAStartThatUsesTheFolderMarksIt) {
  KeptWorld world;
  uint32_t error = fs_error_none;
  fs_entry dir = fs_open(kept_dir, FsOpen::look, &error);
  ASSERT_NE(dir, nullptr) << error;
  wchar_t found[64];
  ASSERT_TRUE(read_sealed_program(dir, found, 64));
  EXPECT_STREQ(found, program);
  EXPECT_FALSE(read_sealed_program(dir, found, wcslen(program))) << "no room for the terminator";
  fs_close_entry(dir);
  world.fs.node(world.kept)->last_write_time = 5;
  processes().system_time = 133000000000000000ull;
  ASSERT_TRUE(use_kept_dir(hash_a));
  EXPECT_EQ(world.fs.node(world.kept)->last_write_time, 133000000000000000ull);
}

// A stale kept folder, and another process that acts before the answer to
// each of the launcher's calls of a start that finds it stale (the stale
// folder its target), or that swaps its fresh folder in (either folder the
// target). Whatever it does, nothing but those two folders is removed or
// changed, and a start that goes on holds a folder it made itself, at the
// name target_dir says.
// Tries, before each of the launcher's calls up to its rename, to move the
// run's folder away, as another process of the user's would to make the
// first start fail.
class MoveAwayBeforeTheRename : public FsObserver {
 public:
  MoveAwayBeforeTheRename(NodeId run, NodeId away) : run_(run), away_(away) {}
  void before_call(FakeFs& fs, const char* call) override {
    if (renaming_seen_ || moved_) return;
    if (strcmp(call, "fs_rename") == 0) {
      renaming_seen_ = true;
      return;
    }
    moved_ = fs.rename(run_, away_, u"moved_away") == fs_error_none;
  }
  bool moved() const { return moved_; }

 private:
  NodeId run_, away_;
  bool renaming_seen_ = false;
  bool moved_ = false;
};

// Held with delete access from its making, the run's folder is renamed into
// place through that handle: there is no moment before it at which another
// process could move it away.
TEST(KeptDir, TheRunsFolderCannotBeMovedAwayBeforeItIsRenamedIntoPlace) {
  KeptWorld world(hash_b);
  reset_launcher_state(hash_a);
  unpack_run_folder(world.fs);
  ASSERT_TRUE(write_seal(hash_a, program));
  NodeId run = world.fs.lookup(units(target_wide));
  MoveAwayBeforeTheRename mover(run, world.outside.dir);
  world.fs.observer = &mover;
  bool kept = false;
  try {
    kept = keep_target_dir();
  } catch (const LauncherExit&) {
  }
  world.fs.observer = nullptr;
  EXPECT_FALSE(mover.moved());
  EXPECT_TRUE(kept);
  EXPECT_EQ(world.fs.lookup(units(kept_dir)), run);
}

// A first start whose rename into place is refused `refusals` times with
// `refusal`: whether the folder was kept, and how long the run paused.
struct RenameOutcome {
  bool kept;
  uint64_t paused_ms;
  uint32_t renames_tried;
};

RenameOutcome keep_with_refused_renames(uint32_t refusals, uint32_t refusal) {
  KeptWorld world(hash_b);
  reset_launcher_state(hash_a);
  unpack_run_folder(world.fs);
  EXPECT_TRUE(write_seal(hash_a, program));
  world.fs.renames_refused = refusals;
  world.fs.rename_refusal = refusal;
  processes() = FakeProcesses{};
  RenameOutcome outcome = {keep_target_dir(), processes().paused_ms,
                           refusals - world.fs.renames_refused};
  // Kept or not, the run holds the folder it made, at the name it goes by.
  fs_entry held = target_dir_handle.load();
  EXPECT_NE(held, nullptr);
  if (held != nullptr) {
    EXPECT_EQ(world.fs.lookup(units(target_dir)), world.fs.handle(handle_of(held))->node);
  }
  EXPECT_EQ(std::wstring(target_dir), outcome.kept ? std::wstring(kept_dir) : target_wide);
  return outcome;
}

// A scanner reads each file as it is closed, so a folder just filled may
// refuse its rename for a moment: the rename is tried again within its
// bound, on those two answers only.
TEST(KeptDir, ARenameRefusedForAMomentIsTriedAgainWithinItsBound) {
  // How many tries the bound allows: counted with a rename refused for good.
  RenameOutcome never = keep_with_refused_renames(1000, fs_error_sharing_violation);
  EXPECT_FALSE(never.kept);
  const uint32_t tries = never.renames_tried;
  EXPECT_GT(tries, 2u);
  EXPECT_LE(never.paused_ms, 1000u);
  EXPECT_GE(never.paused_ms, 500u);
  for (uint32_t refusal : {fs_error_sharing_violation, fs_error_access_denied}) {
    EXPECT_TRUE(keep_with_refused_renames(1, refusal).kept) << refusal;
    EXPECT_TRUE(keep_with_refused_renames(tries - 1, refusal).kept) << refusal;
    EXPECT_FALSE(keep_with_refused_renames(tries, refusal).kept) << refusal;
  }
  RenameOutcome other = keep_with_refused_renames(1, fs_error_invalid_parameter);
  EXPECT_FALSE(other.kept);
  EXPECT_EQ(other.paused_ms, 0u);
  EXPECT_EQ(other.renames_tried, 1u);
}

TEST(KeptDir, AnotherProcessActsAtEveryCallOfTheCheckAndTheSwap) {
  enum class Phase { check, swap };
  size_t applied = 0, ended_runs = 0, runs = 0;
  for (Phase phase : {Phase::check, Phase::swap}) {
    uint64_t calls = 0;
    for (bool count_only : {true, false}) {
      for (Swap swap : count_only ? std::vector<Swap>{Swap::none}
                                  : std::vector<Swap>(std::begin(all_swaps), std::end(all_swaps))) {
        for (bool on_stale : {true, false}) {
          if (phase == Phase::check && !on_stale) continue;
          for (uint64_t k = 0; k < (count_only ? 1 : calls); ++k) {
            KeptWorld world;
            world.fs.node(world.at(L"readme.txt"))->content = "changed";
            std::set<NodeId> own = tree_of(world.fs, world.kept);
            if (phase == Phase::swap) {
              EXPECT_FALSE(use_kept_dir(hash_a));
              unpack_run_folder(world.fs);
              EXPECT_TRUE(write_seal(hash_a, program));
              std::set<NodeId> run = tree_of(world.fs, world.fs.lookup(units(target_wide)));
              own.insert(run.begin(), run.end());
            }
            Adversary adversary;
            adversary.swap = swap;
            adversary.at = k;
            adversary.outside = world.outside;
            adversary.away = world.outside.dir;
            adversary.target = on_stale ? world.kept : world.fs.lookup(units(target_wide));
            const std::string where =
                std::string(phase == Phase::check ? "check, " : "swap, ") + swap_name(swap) +
                (on_stale ? " on the stale folder" : " on the run's folder") + " at call " +
                std::to_string(k);
            bool ended = false;
            uint64_t phase_calls = 0;
            std::vector<std::string> problems = guarded(
                world.fs, own, world.temp, count_only ? nullptr : &adversary,
                [phase] {
                  if (phase == Phase::check) {
                    use_kept_dir(hash_a);
                  } else {
                    keep_target_dir();
                    remove_retired_kept_dir(nullptr);
                  }
                },
                &phase_calls, &ended);
            adversary.release(world.fs);
            if (count_only) {
              calls = phase_calls;
              EXPECT_FALSE(ended);
            }
            ++runs;
            applied += adversary.applied;
            ended_runs += ended;
            for (const std::string& problem : problems) ADD_FAILURE() << where << ": " << problem;
            fs_entry held = target_dir_handle.load();
            if (ended || held == nullptr) continue;
            const FsNode* node = world.fs.node(world.fs.handle(handle_of(held))->node);
            EXPECT_TRUE(node->private_access && node->owner == Owner::this_token && !node->link)
                << where << ": the run holds a folder it did not make";
            EXPECT_EQ(world.fs.lookup(units(target_dir)), node->id) << where;
          }
        }
      }
    }
  }
  EXPECT_GT(applied, 0u);
  printf("kept folder: %zu runs, %zu swaps applied, %zu runs ended as unsafe\n", runs, applied,
         ended_runs);
}

}  // namespace
