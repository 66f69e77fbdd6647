// The run's folder and the folders above it (src/payload/unpack_dir.cc)
// on the fake file system, for an unpack base whose last levels are
// missing: each missing level is made relative to the one above it, so
// another process that puts a junction at a level's name just before it is
// made gets nothing made through it; at the run's end the levels the run
// made go again, deepest first, while they are empty. Elevated, a folder on
// a volume the launcher cannot trust is refused.
#include <gtest/gtest.h>
#include <string.h>
#include <wchar.h>

#include <string>

#include "adversary.h"
#include "deletion/remove_tree.h"
#include "fake_file_system.h"
#include "fake_fs.h"
#include "launcher_exit.h"
#include "payload/unpack_dir.h"
#include "state/launcher_state.h"

namespace {

using namespace fuzz;

const wchar_t temp_path[] = L"C:\\Users\\fuzz\\AppData\\Local\\Temp";
const wchar_t run_path[] = L"C:\\Users\\fuzz\\AppData\\Local\\Temp\\runs\\a\\onefile_1_000001_AbCdEfGhIjK";

std::u16string units(const wchar_t* text) {
  std::u16string out;
  for (; *text != L'\0'; ++text) out.push_back(static_cast<char16_t>(*text));
  return out;
}

// Puts a junction to `target` at `name` in `parent` just before the
// launcher's first call of `call`.
class JunctionBefore : public FsObserver {
 public:
  JunctionBefore(const char* call, NodeId parent, std::u16string name, NodeId target)
      : call_(call), parent_(parent), name_(std::move(name)), target_(target) {}
  void before_call(FakeFs& fs, const char* call) override {
    if (done_ || strcmp(call, call_) != 0) return;
    done_ = true;
    fs.make_junction(parent_, name_, target_, Owner::other);
  }

 private:
  const char* call_;
  NodeId parent_;
  std::u16string name_;
  NodeId target_;
  bool done_ = false;
};

// A %TEMP% without the base's levels "runs\a" (the fake makes every folder
// above target_dir; these are moved away to the outside folder).
struct LevelsWorld {
  FakeFs fs{units(run_path)};
  NodeId temp = 0;
  Outside outside;

  LevelsWorld() {
    temp = fs.lookup(units(temp_path));
    outside = make_outside(fs);
    NodeId runs = fs.child(temp, u"runs");
    EXPECT_EQ(fs.rename(runs, outside.dir, u"runs_before"), fs_error_none);
    wcscpy(target_dir, run_path);
    target_dir_handle = nullptr;
    target_dir_made = false;
    attach_file_system(&fs, 1 << 20);
  }
  ~LevelsWorld() { detach_file_system(); }
};

TEST(BaseLevels, MissingLevelsAreMadeAndGoAgainWhileEmpty) {
  for (bool user_file : {false, true}) {
    LevelsWorld world;
    ASSERT_TRUE(make_target_dir(false)) << user_file;
    NodeId runs = world.fs.child(world.temp, u"runs");
    ASSERT_NE(runs, 0u);
    NodeId a = world.fs.child(runs, u"a");
    ASSERT_NE(a, 0u);
    EXPECT_NE(world.fs.child(a, u"onefile_1_000001_AbCdEfGhIjK"), 0u);
    if (user_file) world.fs.make_file(runs, u"note.txt", "the user's", 0, Owner::other);

    release_target_dir();
    EXPECT_EQ(remove_dir_of_identity(target_dir, target_dir_identity), Removal::removed);
    let_go_of_base_levels();
    EXPECT_EQ(open_entry_handles(), 0) << user_file;
    EXPECT_EQ(world.fs.child(world.temp, u"runs") != 0, user_file);
    EXPECT_EQ(world.fs.child(runs, u"a"), 0u) << user_file;
  }
}

// The junction comes at each missing level's name in turn, and at the run
// folder's own; never is anything made in the folder it leads to.
TEST(BaseLevels, AJunctionPutAtALevelsNameMeanwhileIsNotGoneThrough) {
  for (int at_level = 0; at_level < 2; ++at_level) {
    LevelsWorld world;
    NodeId parent = world.temp;
    if (at_level == 1) {
      // "runs" exists; the junction comes at "a".
      parent = world.fs.make_dir(world.temp, u"runs", Owner::this_token);
    }
    JunctionBefore junction("fs_make_dir_relative", parent, at_level == 0 ? u"runs" : u"a",
                            world.outside.dir);
    world.fs.observer = &junction;
    size_t outside_before = world.fs.node(world.outside.dir)->children.size();
    bool made = true;
    try {
      made = make_target_dir(false);
    } catch (const LauncherExit&) {
      made = false;
    }
    world.fs.observer = nullptr;
    EXPECT_FALSE(made) << at_level;
    EXPECT_EQ(world.fs.node(world.outside.dir)->children.size(), outside_before) << at_level;
    let_go_of_base_levels();
    EXPECT_EQ(open_entry_handles(), 0) << at_level;
  }
}

// A base that is a link the user made (a temporary folder moved to another
// drive, say) is the user's choice: the run's folder is made where it
// leads, and passes its checks there.
TEST(BaseLevels, ABaseThatIsALinkIsFollowedAsNamed) {
  LevelsWorld world;
  NodeId real = world.fs.make_dir(world.temp, u"real_runs", Owner::this_token);
  NodeId real_a = world.fs.make_dir(real, u"a", Owner::this_token);
  world.fs.make_junction(world.temp, u"runs", real, Owner::this_token);
  ASSERT_TRUE(make_target_dir(false));
  EXPECT_NE(world.fs.child(real_a, u"onefile_1_000001_AbCdEfGhIjK"), 0u);
  release_target_dir();
  let_go_of_base_levels();
  EXPECT_EQ(open_entry_handles(), 0);
}

struct VolumeCase {
  const char* what;
  FsVolume volume;
  bool local_volumes_only;
  bool used;
};

TEST(BaseLevels, ElevatedTheRunsFolderIsUsedOnlyOnALocalDiskThatKeepsAccessLists) {
  const VolumeCase cases[] = {
      {"a local disk with access lists", {0x7, 0, 0x8}, true, true},
      {"a network file system", {0x14, 0, 0x8}, true, false},
      {"a disk marked remote", {0x7, 0x10, 0x8}, true, false},
      {"a disk without access lists", {0x7, 0, 0x2}, true, false},
      {"a network file system, not elevated", {0x14, 0, 0x2}, false, true},
  };
  for (const VolumeCase& c : cases) {
    LevelsWorld world;
    world.fs.volume = c.volume;
    world.fs.local_volumes_only = c.local_volumes_only;
    bool used = false;
    try {
      used = make_target_dir(false);
    } catch (const LauncherExit& end) {
      EXPECT_EQ(end.failure, Failure::unpack_dir_unsafe) << c.what;
    }
    EXPECT_EQ(used, c.used) << c.what;
    release_target_dir();
    let_go_of_base_levels();
    EXPECT_EQ(open_entry_handles(), 0) << c.what;
  }
}

}  // namespace
