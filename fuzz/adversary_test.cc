// The launcher's deletes against another process of the user's, on the
// fake file system: the cleanup walk (src/deletion/remove_tree.cc, from a root
// opened as the parent's cleanup opens it) and the sweep of leftovers
// (src/cleanup/sweep.cc), each with every swap of adversary.h done before
// the answer to each of their calls, with and without the system's POSIX
// delete. Also the sweep's decision, condition by condition, and the
// sharing rules the fake enforces, which the swaps rely on.
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <wchar.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "adversary.h"
#include "cleanup/sweep.h"
#include "paths/carried_values.h"
#include "deletion/remove_tree.h"
#include "fake_file_system.h"
#include "fake_fs.h"
#include "launcher_exit.h"
#include "payload/format.h"
#include "seam_paths.h"

namespace fuzz {

// A seam rule broken: no test can go on from there.
void violation(const std::string& what) {
  fprintf(stderr, "\nadversary test: %s\n", what.c_str());
  fflush(stderr);
  abort();
}

}  // namespace fuzz

namespace {

using namespace fuzz;

std::u16string units(const wchar_t* text) {
  std::u16string out;
  for (; *text != L'\0'; ++text) out.push_back(static_cast<char16_t>(*text));
  return out;
}

const std::u16string target_path = units(fake_target_dir);
const std::u16string temp_path = target_path.substr(0, target_path.rfind(u'\\'));
const std::u16string target_name = target_path.substr(target_path.rfind(u'\\') + 1);
const std::wstring temp_wide(temp_path.begin(), temp_path.end());

// What a run unpacks: files, two of them read-only, folders four deep, an
// empty one.
NodeId make_tree(FakeFs& fs, NodeId parent, const std::u16string& name) {
  const Owner me = Owner::this_token;
  NodeId root = fs.make_dir(parent, name, me);
  // Made by the launcher, with its access list.
  fs.node(root)->private_access = true;
  fs.make_file(root, u"app.dll", "code", 0, me);
  fs.make_file(root, u"readme.txt", "text", fs_attribute_read_only, me);
  NodeId lib = fs.make_dir(root, u"lib", me);
  fs.make_file(lib, u"a.pyd", "module", 0, me);
  NodeId deep = fs.make_dir(lib, u"deep", me);
  fs.make_file(deep, u"b.dat", "data", 0, me);
  fs.make_file(deep, u"locked.cfg", "settings", fs_attribute_read_only, me);
  NodeId deeper = fs.make_dir(deep, u"deeper", me);
  fs.make_file(deeper, u"c.txt", "more", 0, me);
  fs.make_dir(deeper, u"empty", me);
  NodeId data = fs.make_dir(root, u"Data", me);
  fs.make_file(data, u"d.bin", "bytes", 0, me);
  return root;
}

// The path of `id` below `top`, for reports.
std::string relative(const FakeFs& fs, NodeId id, NodeId top) {
  std::u16string path = fs.path_of(id), base = fs.path_of(top);
  return printable(path.size() > base.size() ? path.substr(base.size() + 1) : u"(the folder itself)");
}

// One run's world: the folder the cleanup removes, below %TEMP%, and the
// user's files elsewhere.
struct WalkWorld {
  FakeFs fs{target_path};
  NodeId temp = 0;
  NodeId root = 0;
  Outside outside;
  FsIdentity identity = {};

  explicit WalkWorld(bool posix) {
    fs.posix_delete = posix;
    // Small batches: more calls, and listings continued between them.
    fs.dir_batch = 2;
    temp = fs.lookup(temp_path);
    root = make_tree(fs, temp, target_name);
    outside = make_outside(fs);
    // The parent made it and recorded what it made.
    HandleId made = fs.open_made(root, FsOpen::keep);
    fs.identity(made, &identity);
    fs.close(made);
  }

  std::vector<std::string> run(Adversary* adversary, Removal* removal, uint64_t* calls) {
    std::set<NodeId> own = tree_of(fs, root);
    if (adversary != nullptr) {
      adversary->outside = outside;
      adversary->away = temp;
    }
    bool first = true;
    auto step = [&]() {
      Removal r = remove_dir_of_identity(fake_target_dir, identity);
      if (first) *removal = r;
      first = false;
    };
    return run_guarded(fs, own, {}, adversary, step, calls);
  }
};

// Every name a run may report is one of these; old enough, and of a
// process that ended, unless said otherwise.
const wchar_t own_name[] = L"onefile_4312_042137_AbCdEfGhIjK";
const uint64_t now_100ns = 133000000000000000ull;
const uint64_t hour_100ns = 3600ull * 10000000;
const uint64_t day_100ns = 24 * hour_100ns;

// The sweeping run: a program packed with --cache, not elevated.
const wchar_t own_program[] = L"C:\\Apps\\greeter.exe";
const wchar_t own_kept_name[] = L"greeter~00112233445566778899aabbccddeeff";
const Sweeper sweeper = {own_name, own_kept_name, own_program, false};

// The head of a seal that names `program`, with no files: all the sweep
// reads of it.
std::string seal_naming(const std::wstring& program) {
  std::string bytes(reinterpret_cast<const char*>(cache_seal_magic), sizeof cache_seal_magic);
  bytes.append(payload_hash_size, '\x5a');
  auto unit = [&](uint32_t value) {
    bytes.push_back(static_cast<char>(value & 0xFF));
    bytes.push_back(static_cast<char>(value >> 8));
  };
  unit(static_cast<uint32_t>(program.size()));
  for (wchar_t c : program) unit(static_cast<uint32_t>(c));
  bytes.append(4, '\0');
  return bytes;
}

// A %TEMP% with this run's folder (held, as the parent holds it), the
// leftovers that may go and, beside them, what must stay: a leftover of a
// process still running, one younger than the margin, one of another
// owner, one with another access list, one another process holds open, a
// junction and a file with a leftover's name, a name of the wrong shape, a
// folder of another name, and kept folders that are not this program's, in
// use or of an elevated run.
// Of the leftovers that may go, two are the run folders of ended processes
// and one is this program's kept folder of another payload. With
// `every_case`, also a run folder whose id a later process took, one whose
// program is gone, one unused for more than a month, and more that stay:
// the swaps at every call leave those out, which would multiply their
// calls and add nothing to what a swap meets.
struct SweepWorld {
  FakeFs fs{target_path};
  NodeId temp = 0;
  NodeId gone_a = 0, gone_b = 0;
  std::vector<NodeId> gone_too;
  Outside outside;
  HandleId own_held = 0, other_held = 0;

  explicit SweepWorld(bool posix, bool every_case = false) {
    fs.posix_delete = posix;
    // Listings still continued between batches, in fewer calls.
    fs.dir_batch = 4;
    temp = fs.lookup(temp_path);
    outside = make_outside(fs);
    const Owner me = Owner::this_token;
    fs.now = now_100ns - hour_100ns;
    NodeId own = fs.make_dir(temp, units(own_name), me);
    fs.make_file(own, u"app.dll", "in use", 0, me);
    own_held = fs.open_made(own, FsOpen::keep);
    gone_a = make_tree(fs, temp, u"onefile_100_000001_AAAAAAAAAAA");
    gone_b = fs.make_dir(temp, u"onefile_101_999999_Bb-_0123456", me);
    fs.node(gone_b)->private_access = true;
    fs.make_file(gone_b, u"only.dll", "code", fs_attribute_read_only, me);
    stays(u"onefile_200_000002_CCCCCCCCCCC", me);  // process 200 runs
    stays(u"onefile_102_000003_DDDDDDDDDDD", Owner::other);
    NodeId held = stays(u"onefile_103_000004_EEEEEEEEEEE", me);
    uint32_t error = 0;
    other_held = fs.hold(held, true, &error);
    fs.make_junction(temp, u"onefile_104_000005_FFFFFFFFFFF", outside.dir, me);
    fs.make_file(temp, u"onefile_105_000006_GGGGGGGGGGG", "a file", 0, me);
    stays(u"onefile_106_00007_HHHHHHHHHHH", me);
    stays(u"onefile_107_000008_IIIIIIIIIII.old", me);
    stays(u"tmp_cache", me);
    fs.now = now_100ns - sweep_margin_100ns + 1;
    stays(u"onefile_108_000009_JJJJJJJJJJJ", me);  // younger than the margin
    fs.now = now_100ns - hour_100ns;
    NodeId foreign_list = stays(u"onefile_109_000010_KKKKKKKKKKK", me);
    fs.node(foreign_list)->private_access = false;
    gone_too.push_back(kept(L"greeter~ffeeddccbbaa99887766554433221100", own_program));
    processes() = FakeProcesses{};
    processes().running = {{200, 0}, {4312, 0}};
    processes().system_time = now_100ns;
    if (every_case) add_every_case();
  }

  // A folder with the launcher's access list and a file, in %TEMP%.
  NodeId stays(const std::u16string& name, Owner owner = Owner::this_token) {
    NodeId dir = fs.make_dir(temp, name, owner);
    fs.node(dir)->private_access = true;
    fs.make_file(dir, u"inside.txt", "must stay", 0, owner);
    return dir;
  }

  // Such a folder sealed for `program`, used a day ago.
  NodeId kept(const wchar_t* name, const std::wstring& program) {
    NodeId dir = stays(units(name));
    fs.make_file(dir, cache_seal_name, seal_naming(program), 0, Owner::this_token);
    fs.node(dir)->last_write_time = now_100ns - day_100ns;
    return dir;
  }

  void add_every_case() {
    const Owner me = Owner::this_token;
    // Process 300 started after its id's folder was made: it owns nothing.
    gone_too.push_back(stays(u"onefile_300_000011_LLLLLLLLLLL"));
    // Process 200's own folder stays (it started before); so does one
    // named in the very microsecond process 201 started.
    const uint64_t named_201 = now_100ns - hour_100ns - 1000 * 10 + 3;
    const std::wstring micro = std::to_wstring(1000000 + (named_201 / 10) % 1000000).substr(1);
    stays(u"onefile_201_" + units(micro.c_str()) + u"_MMMMMMMMMMM");
    // The other program's executable, which exists.
    fs.make_file(temp, u"other.exe", "MZ", 0, me);
    const std::wstring other_program = temp_wide + L"\\other.exe";
    gone_too.push_back(kept(L"Greeter~0123456789abcdef0123456789abcdef", L"c:\\apps\\GREETER.EXE"));
    gone_too.push_back(kept(L"greeter~aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", temp_wide + L"\\deleted.exe"));
    NodeId unused = kept(L"greeter~bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb", other_program);
    fs.node(unused)->last_write_time = now_100ns - 31 * day_100ns;
    gone_too.push_back(unused);
    kept(L"greeter~cccccccccccccccccccccccccccccccc", other_program);
    kept(own_kept_name, own_program);
    // This program's under the label it had before, used lately.
    NodeId relabelled = kept(L"tool~dddddddddddddddddddddddddddddddd", own_program);
    fs.node(relabelled)->last_write_time = now_100ns - 29 * day_100ns;
    gone_too.push_back(relabelled);
    kept(L"greeter~admin~eeeeeeeeeeeeeeeeeeeeeeeeeeeeeeee", own_program);
    NodeId unsealed = stays(u"greeter~99999999999999999999999999999999");
    fs.node(unsealed)->last_write_time = now_100ns - 2 * day_100ns;
    processes().running[300] = now_100ns - hour_100ns + 1;
    processes().running[201] = named_201;
  }

  std::vector<std::string> run(Adversary* adversary, uint64_t* calls) {
    std::set<NodeId> own = tree_of(fs, gone_a);
    for (NodeId gone : gone_too) {
      std::set<NodeId> tree = tree_of(fs, gone);
      own.insert(tree.begin(), tree.end());
    }
    std::set<NodeId> b = tree_of(fs, gone_b);
    own.insert(b.begin(), b.end());
    if (adversary != nullptr) {
      adversary->outside = outside;
      adversary->away = temp;
    }
    auto step = [&]() {
      uint32_t error = 0;
      fs_entry parent = fs_open(temp_wide.c_str(), FsOpen::look, &error);
      ASSERT_NE(parent, nullptr);
      sweep_dir(parent, sweeper, nullptr);
      fs_close_entry(parent);
    };
    std::vector<std::string> problems = run_guarded(fs, own, {temp}, adversary, step, calls);
    fs.close(other_held);
    fs.close(own_held);
    return problems;
  }
};

// Failures of one kind of swap, a few shown in full.
struct Tally {
  size_t runs = 0, applied = 0, failed = 0;
  std::vector<std::string> shown;
  void add(const std::string& what, const std::vector<std::string>& problems) {
    ++runs;
    if (problems.empty()) return;
    ++failed;
    if (shown.size() >= 3) return;
    std::string text = what + ":";
    for (const std::string& problem : problems) text += "\n      " + problem;
    shown.push_back(text);
  }
};

void report(const std::map<Swap, Tally>& tallies) {
  for (const auto& entry : tallies) {
    const Tally& t = entry.second;
    std::string text;
    for (const std::string& s : t.shown) text += "\n    " + s;
    EXPECT_EQ(t.failed, 0u) << swap_name(entry.first) << ": " << t.failed << " of " << t.runs
                            << " runs failed" << text;
    // A swap the system refused every time would prove nothing.
    EXPECT_GT(t.applied, 0u) << swap_name(entry.first) << " never happened";
  }
}

std::string at(const std::string& target, uint64_t k, bool posix) {
  return "'" + target + "' at call " + std::to_string(k) + (posix ? "" : ", no POSIX delete");
}

TEST(CleanupWalk, AloneRemovesEverythingAndNothingElse) {
  for (bool posix : {true, false}) {
    WalkWorld world(posix);
    Removal removal = Removal::stopped;
    uint64_t calls = 0;
    std::vector<std::string> problems = world.run(nullptr, &removal, &calls);
    EXPECT_TRUE(problems.empty()) << (posix ? "" : "no POSIX delete: ") << problems[0];
    EXPECT_EQ(removal, Removal::removed);
    EXPECT_EQ(world.fs.lookup(target_path), 0u);
    EXPECT_GT(calls, 20u);
  }
}

TEST(CleanupWalk, AnotherProcessActsAtEveryCall) {
  std::map<Swap, Tally> tallies;
  for (bool posix : {true, false}) {
    WalkWorld plain(posix);
    Removal removal = Removal::stopped;
    uint64_t calls = 0;
    plain.run(nullptr, &removal, &calls);
    WalkWorld names(posix);
    std::set<NodeId> entries = tree_of(names.fs, names.root);
    for (Swap swap : all_swaps) {
      Tally& tally = tallies[swap];
      for (NodeId target : entries) {
        const FsNode* n = names.fs.node(target);
        if (!swap_fits(swap, n->directory)) continue;
        std::string name = relative(names.fs, target, names.root);
        for (uint64_t k = 0; k < calls; ++k) {
          WalkWorld world(posix);
          Adversary adversary;
          adversary.swap = swap;
          adversary.target = target;
          adversary.at = k;
          Removal got = Removal::stopped;
          std::vector<std::string> problems = world.run(&adversary, &got, nullptr);
          if (!adversary.applied && got != Removal::removed) {
            problems.push_back("nothing happened, yet the folder was not removed");
          }
          // The walk holds its root from its open on, sharing no delete.
          if (target == world.root && k > 0 && adversary.moved != 0) {
            problems.push_back("the folder was renamed while the walk held it");
          }
          tally.applied += adversary.applied;
          tally.add(at(name, k, posix), problems);
        }
      }
    }
  }
  report(tallies);
}

// The walk's calls for a tree of `count` entries, nested (`deep`) or side by
// side, removed as the parent's cleanup removes its folder.
uint64_t walk_calls(int count, bool deep) {
  FakeFs fs(target_path);
  fs.posix_delete = false;
  NodeId root = fs.make_dir(fs.lookup(temp_path), target_name, Owner::this_token);
  NodeId level = root;
  for (int i = 0; i < count; ++i) {
    if (deep) {
      level = fs.make_dir(level, u"d", Owner::this_token);
    } else {
      std::string name = std::to_string(i);
      fs.make_file(root, std::u16string(name.begin(), name.end()), "x", 0, Owner::this_token);
    }
  }
  FsIdentity identity = {};
  HandleId made = fs.open_made(root, FsOpen::keep);
  fs.identity(made, &identity);
  fs.close(made);
  Removal removal = Removal::left_behind;
  uint64_t calls = 0;
  std::vector<std::string> faults = run_guarded(
      fs, tree_of(fs, root), {}, nullptr,
      [&]() { removal = remove_dir_of_identity(fake_target_dir, identity); }, &calls);
  EXPECT_TRUE(faults.empty()) << (faults.empty() ? "" : faults[0]);
  EXPECT_EQ(removal, Removal::removed) << count << (deep ? " levels" : " files");
  EXPECT_EQ(fs.lookup(target_path), 0u) << count << (deep ? " levels" : " files");
  return calls;
}

// Each level is opened from the one above it, so a level costs the same
// few calls at any depth (by a path, each would cost its whole depth):
// 2,000 levels cost twice what 1,000 do, and a level no more than a few
// files side by side.
TEST(CleanupWalk, DepthCostsCallsInProportionToTheLevels) {
  uint64_t levels_1000 = walk_calls(1000, true);
  uint64_t levels_2000 = walk_calls(2000, true);
  uint64_t files_2000 = walk_calls(2000, false);
  printf("calls: 1000 levels %llu, 2000 levels %llu, 2000 files %llu\n",
         (unsigned long long)levels_1000, (unsigned long long)levels_2000,
         (unsigned long long)files_2000);
  EXPECT_LE(levels_2000, 2 * levels_1000);
  EXPECT_LE(levels_2000, 4 * files_2000);
}

TEST(Sweep, AloneRemovesTheLeftoversThatMayGoAndNothingElse) {
  for (bool posix : {true, false}) {
    SweepWorld world(posix, true);
    uint64_t calls = 0;
    std::vector<std::string> problems = world.run(nullptr, &calls);
    EXPECT_TRUE(problems.empty()) << (posix ? "" : "no POSIX delete: ") << problems[0];
    EXPECT_EQ(world.fs.node(world.gone_a), nullptr);
    EXPECT_EQ(world.fs.node(world.gone_b), nullptr);
    for (size_t i = 0; i < world.gone_too.size(); ++i) {
      EXPECT_EQ(world.fs.node(world.gone_too[i]), nullptr) << "leftover " << i << " stays";
    }
    // What stays: this run's folder and sixteen others.
    EXPECT_EQ(world.fs.node(world.temp)->children.size(), 17u);
  }
}

TEST(Sweep, AnotherProcessActsAtEveryCall) {
  std::map<Swap, Tally> tallies;
  for (bool posix : {true, false}) {
    SweepWorld plain(posix);
    uint64_t calls = 0;
    plain.run(nullptr, &calls);
    SweepWorld names(posix);
    std::set<NodeId> entries = tree_of(names.fs, names.gone_a);
    entries.insert(names.gone_b);
    for (Swap swap : all_swaps) {
      Tally& tally = tallies[swap];
      for (NodeId target : entries) {
        const FsNode* n = names.fs.node(target);
        if (!swap_fits(swap, n->directory)) continue;
        std::string name = printable(names.fs.path_of(target).substr(temp_path.size() + 1));
        for (uint64_t k = 0; k < calls; ++k) {
          SweepWorld world(posix);
          Adversary adversary;
          adversary.swap = swap;
          adversary.target = target;
          adversary.at = k;
          std::vector<std::string> problems = world.run(&adversary, nullptr);
          tally.applied += adversary.applied;
          tally.add(at(name, k, posix), problems);
        }
      }
    }
  }
  report(tallies);
}

LeftoverFacts passing_facts(const wchar_t* name) {
  LeftoverFacts facts = {};
  facts.name = name;
  facts.attributes = fs_attribute_directory;
  facts.owned_by_this_token = true;
  facts.process_gone = true;
  facts.creation_time = now_100ns - sweep_margin_100ns - 1;
  facts.last_write_time = now_100ns - day_100ns;
  facts.now = now_100ns;
  facts.at_its_name = true;
  facts.private_access = true;
  return facts;
}

// The sweep's decision for a run's folder: each condition failed alone, by
// a case that passes every other, and the edges of the age margin.
TEST(Sweep, LeftoverMayGoOnlyWhenEveryConditionHolds) {
  const LeftoverFacts passes = passing_facts(L"onefile_100_000001_AAAAAAAAAAA");
  struct Case {
    const char* what;
    void (*change)(LeftoverFacts*);
    bool may_go;
  };
  const Case cases[] = {
      {"every condition holds", [](LeftoverFacts*) {}, true},
      {"read-only and hidden bits beside the directory's",
       [](LeftoverFacts* f) {
         f->attributes |= fs_attribute_read_only | fs_attribute_hidden;
       },
       true},
      {"made exactly the margin ago", [](LeftoverFacts* f) { f->creation_time = f->now - sweep_margin_100ns; },
       true},
      {"made 100 ns less than the margin ago",
       [](LeftoverFacts* f) { f->creation_time = f->now - sweep_margin_100ns + 1; }, false},
      {"made in the future", [](LeftoverFacts* f) { f->creation_time = f->now + 1; }, false},
      {"a clock still inside the margin", [](LeftoverFacts* f) {
         f->now = sweep_margin_100ns - 1;
         f->creation_time = 0;
       },
       false},
      {"a clock exactly at the margin", [](LeftoverFacts* f) {
         f->now = sweep_margin_100ns;
         f->creation_time = 0;
       },
       true},
      {"this run's own folder", [](LeftoverFacts* f) { f->name = own_name; }, false},
      {"this run's own folder in capitals", [](LeftoverFacts* f) { f->name = L"ONEFILE_4312_042137_ABCDEFGHIJK"; },
       false},
      {"another prefix", [](LeftoverFacts* f) { f->name = L"onefilx_100_000001_AAAAAAAAAAA"; }, false},
      {"the prefix in capitals", [](LeftoverFacts* f) { f->name = L"ONEFILE_100_000001_AAAAAAAAAAA"; }, false},
      {"no process id", [](LeftoverFacts* f) { f->name = L"onefile__000001_AAAAAAAAAAA"; }, false},
      {"a process id past 32 bits",
       [](LeftoverFacts* f) { f->name = L"onefile_4294967296_000001_AAAAAAAAAAA"; }, false},
      {"five digits of time", [](LeftoverFacts* f) { f->name = L"onefile_100_00001_AAAAAAAAAAA"; }, false},
      {"seven digits of time", [](LeftoverFacts* f) { f->name = L"onefile_100_0000001_AAAAAAAAAAA"; }, false},
      {"ten random characters", [](LeftoverFacts* f) { f->name = L"onefile_100_000001_AAAAAAAAAA"; }, false},
      {"a random part with a dot", [](LeftoverFacts* f) { f->name = L"onefile_100_000001_AAAAAAAAA.A"; }, false},
      {"something after the name", [](LeftoverFacts* f) { f->name = L"onefile_100_000001_AAAAAAAAAAA.old"; },
       false},
      {"a file", [](LeftoverFacts* f) { f->attributes = fs_attribute_normal; }, false},
      {"a junction",
       [](LeftoverFacts* f) { f->attributes = fs_attribute_directory | fs_attribute_reparse_point; }, false},
      {"another owner's", [](LeftoverFacts* f) { f->owned_by_this_token = false; }, false},
      {"another access list", [](LeftoverFacts* f) { f->private_access = false; }, false},
      {"reached through a link", [](LeftoverFacts* f) { f->at_its_name = false; }, false},
      {"held open elsewhere", [](LeftoverFacts* f) { f->held_elsewhere = true; }, false},
      {"its process still runs", [](LeftoverFacts* f) { f->process_gone = false; }, false},
      {"its program is gone, which tells nothing of a run's folder",
       [](LeftoverFacts* f) {
         f->process_gone = false;
         f->sealed_program_gone = true;
       },
       false},
  };
  for (const Case& c : cases) {
    LeftoverFacts facts = passes;
    c.change(&facts);
    EXPECT_EQ(leftover_may_go(facts, sweeper), c.may_go) << c.what;
  }
}

// The same for a kept folder: whose it is (the program its seal names),
// whether that program is still there, how long since a start used it, and
// whose elevation made it. The conditions every leftover shares hold for
// kept folders too.
TEST(Sweep, AKeptFolderGoesWhenItIsThisProgramsOldOneItsProgramIsGoneOrItIsLongUnused) {
  static const wchar_t other_program[] = L"C:\\Tools\\greeter.exe";
  struct Case {
    const char* what;
    const wchar_t* name;
    const wchar_t* sealed_program;
    bool sealed_program_gone;
    uint64_t unused_for;
    bool elevated_sweeper;
    bool may_go;
  };
  const uint64_t month = kept_dir_unused_100ns;
  const wchar_t* other_payload = L"greeter~ffeeddccbbaa99887766554433221100";
  const wchar_t* elevated_payload = L"greeter~admin~ffeeddccbbaa99887766554433221100";
  const Case cases[] = {
      {"this program's, another payload", other_payload, own_program, false, 0, false, true},
      {"this program's, named in other capitals", other_payload, L"c:\\APPS\\Greeter.EXE", false, 0,
       false, true},
      {"this program's under another label", L"tool~ffeeddccbbaa99887766554433221100", own_program,
       false, 0, false, true},
      {"another program's of the same name", other_payload, other_program, false, 0, false, false},
      {"another program's, unused a month less 100 ns", other_payload, other_program, false,
       month - 1, false, false},
      {"another program's, unused a month", other_payload, other_program, false, month, false, true},
      {"another program's, whose program is gone", other_payload, other_program, true, 0, false,
       true},
      {"no seal to read, used lately", other_payload, nullptr, false, 0, false, false},
      {"no seal to read, unused a month", other_payload, nullptr, false, month, false, true},
      {"this run's own kept folder, though unused for long", own_kept_name, own_program, true,
       2 * month, false, false},
      {"this run's own kept folder in capitals", L"GREETER~00112233445566778899AABBCCDDEEFF",
       own_program, false, 0, false, false},
      {"an elevated run's, for a run without", elevated_payload, own_program, false, month, false,
       false},
      {"an elevated run's, for an elevated run", elevated_payload, own_program, false, 0, true,
       true},
      {"a run's without elevation, for an elevated run", other_payload, own_program, false, month,
       true, false},
      {"a key of capitals", L"greeter~FFEEDDCCBBAA99887766554433221100", own_program, false, 0,
       false, false},
      {"a key one digit short", L"greeter~ffeeddccbbaa9988776655443322110", own_program, false, 0,
       false, false},
      {"no label", L"~ffeeddccbbaa99887766554433221100", own_program, false, 0, false, false},
      {"no tilde before the key", L"greeter_ffeeddccbbaa99887766554433221100", own_program, false,
       0, false, false},
  };
  for (const Case& c : cases) {
    LeftoverFacts facts = passing_facts(c.name);
    facts.process_gone = false;
    facts.sealed_program = c.sealed_program;
    facts.sealed_program_gone = c.sealed_program_gone;
    facts.last_write_time = facts.now - c.unused_for;
    Sweeper as = sweeper;
    as.elevated = c.elevated_sweeper;
    EXPECT_EQ(leftover_may_go(facts, as), c.may_go) << c.what;
  }
  // What holds for every leftover holds for kept folders.
  const struct {
    const char* what;
    void (*change)(LeftoverFacts*);
  } shared[] = {
      {"held open elsewhere", [](LeftoverFacts* f) { f->held_elsewhere = true; }},
      {"another owner's", [](LeftoverFacts* f) { f->owned_by_this_token = false; }},
      {"another access list", [](LeftoverFacts* f) { f->private_access = false; }},
      {"a junction", [](LeftoverFacts* f) { f->attributes |= fs_attribute_reparse_point; }},
      {"reached through a link", [](LeftoverFacts* f) { f->at_its_name = false; }},
      {"made inside the margin", [](LeftoverFacts* f) { f->creation_time = f->now; }},
  };
  for (const auto& c : shared) {
    LeftoverFacts facts = passing_facts(other_payload);
    facts.sealed_program = own_program;
    c.change(&facts);
    EXPECT_FALSE(leftover_may_go(facts, sweeper)) << c.what;
  }
}

// A kept folder that is not the launcher's own (another owner's, another
// access list) is not looked into: its seal, which anyone could have
// written, is not read, and the program it names is not looked for.
TEST(Sweep, TheSealOfAFolderNotTheLaunchersOwnIsNeitherReadNorFollowed) {
  struct CallCount : FsObserver {
    std::map<std::string, int> calls;
    void before_call(FakeFs&, const char* call) override { ++calls[call]; }
  };
  for (const bool other_owner : {true, false}) {
    SweepWorld world(true);
    NodeId foreign = world.kept(L"greeter~0123456789abcdef0123456789abcdef", L"C:\\elsewhere.exe");
    if (other_owner) {
      world.fs.node(foreign)->owner = Owner::other;
    } else {
      world.fs.node(foreign)->private_access = false;
    }
    CallCount count;
    world.fs.observer = &count;
    attach_file_system(&world.fs, 0);
    uint32_t error = 0;
    fs_entry parent = fs_open(temp_wide.c_str(), FsOpen::look, &error);
    ASSERT_NE(parent, nullptr);
    Sweeper just_foreign = sweeper;
    just_foreign.kept_name = nullptr;
    sweep_dir(parent, just_foreign, nullptr);
    fs_close_entry(parent);
    detach_file_system();
    world.fs.observer = nullptr;
    EXPECT_NE(world.fs.node(foreign), nullptr);
    // The one seal read is that of this program's older folder, which goes.
    EXPECT_EQ(count.calls["fs_read_file"], 1) << (other_owner ? "another owner" : "another list");
    EXPECT_EQ(count.calls["fs_file_is_gone"], 1) << (other_owner ? "another owner" : "another list");
  }
}

// When a run's folder was named, from its creation and the name's
// microseconds: never after the creation, never earlier than the latest
// moment of those microseconds.
TEST(Sweep, ARunFoldersNamingIsTheLatestMomentOfItsMicrosecondsBeforeItsCreation) {
  const struct {
    const char* what;
    uint64_t creation_time;
    uint32_t time_us;
    uint64_t named_at;
  } cases[] = {
      {"the same microsecond", 1234567891234567ull, 123456, 1234567891234567ull},
      {"the microsecond before", 1234567891234567ull, 123455, 1234567891234559ull},
      {"in the second before", 1234567891234567ull, 123457, 1234567881234579ull},
      {"at the turn of the second", 1234567890000003ull, 999999, 1234567889999999ull},
      {"in the first second of the clock", 5ull, 3, 5ull},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(run_folder_named_at(c.creation_time, c.time_us), c.named_at) << c.what;
  }
}

// The rules of the fake that the swaps stand on: what a handle lets
// another open or a rename do, and what each way of opening refuses.
TEST(FakeFileSystem, SharingAndOpenRulesAreWindows) {
  struct Case {
    const char* what;
    // The launcher holds `held` open (or nothing), then another open or a
    // rename of the same entry is tried.
    bool directory;
    bool held;
    FsOpen held_as;
    bool rename;
    FsOpen then;
    uint32_t attributes;
    uint32_t expect;
  };
  const uint32_t ok = fs_error_none, sharing = fs_error_sharing_violation;
  const FsOpen any = FsOpen::look;
  const Case cases[] = {
      {"rename of a directory held to walk", true, true, FsOpen::walk, true, any, 0, sharing},
      {"rename of a directory held to keep", true, true, FsOpen::keep, true, any, 0, sharing},
      {"rename of a directory held alone", true, true, FsOpen::walk_alone, true, any, 0, sharing},
      {"rename of a directory held to look", true, true, FsOpen::look, true, any, 0, ok},
      {"rename of a file held to delete on close", false, true, FsOpen::delete_on_close, true, any, 0, ok},
      {"rename of a file held to change", false, true, FsOpen::change, true, any, 0, ok},
      {"rename of what nobody holds", true, false, any, true, any, 0, ok},
      {"walk alone while it is looked at", true, true, FsOpen::look, false, FsOpen::walk_alone, 0, sharing},
      {"walk alone while nobody holds it", true, false, any, false, FsOpen::walk_alone, 0, ok},
      {"look while it is walked alone", true, true, FsOpen::walk_alone, false, FsOpen::look, 0, sharing},
      {"walk while it is kept", true, true, FsOpen::keep, false, FsOpen::walk, 0, sharing},
      {"walk while it is looked at", true, true, FsOpen::look, false, FsOpen::walk, 0, ok},
      {"keep while it is walked", true, true, FsOpen::walk, false, FsOpen::keep, 0, sharing},
      {"look while it is walked", true, true, FsOpen::walk, false, FsOpen::look, 0, ok},
      {"walk a file", false, false, any, false, FsOpen::walk, 0, fs_error_not_a_directory},
      {"delete a directory on close", true, false, any, false, FsOpen::delete_on_close, 0,
       fs_error_is_a_directory},
      {"change a directory", true, false, any, false, FsOpen::change, 0, fs_error_is_a_directory},
      {"delete a read-only file on close", false, false, any, false, FsOpen::delete_on_close,
       fs_attribute_read_only, fs_error_access_denied},
      {"change a read-only file", false, false, any, false, FsOpen::change, fs_attribute_read_only, ok},
  };
  for (const Case& c : cases) {
    FakeFs fs(target_path);
    NodeId temp = fs.lookup(temp_path);
    NodeId entry = c.directory ? fs.make_dir(temp, u"entry", Owner::this_token)
                               : fs.make_file(temp, u"entry", "x", c.attributes, Owner::this_token);
    uint32_t error = 0;
    if (c.held) {
      HandleId h = fs.open_path(temp_path + u"\\entry", c.held_as, Holder::launcher, &error);
      ASSERT_NE(h, 0u) << c.what << ": the first open failed with " << error;
    }
    if (c.rename) {
      error = fs.rename(entry, temp, u"renamed");
    } else {
      fs.open_path(temp_path + u"\\ENTRY", c.then, Holder::other, &error);
    }
    EXPECT_EQ(error, c.expect) << c.what;
  }

  // A junction is a directory to each way of opening, and opened as itself.
  FakeFs fs(target_path);
  NodeId temp = fs.lookup(temp_path);
  Outside outside = make_outside(fs);
  fs.make_junction(temp, u"link", outside.dir, Owner::other);
  uint32_t error = 0;
  EXPECT_EQ(fs.open_path(temp_path + u"\\link", FsOpen::delete_on_close, Holder::launcher, &error), 0u);
  EXPECT_EQ(error, fs_error_is_a_directory);
  HandleId link = fs.open_path(temp_path + u"\\link", FsOpen::walk, Holder::launcher, &error);
  ASSERT_NE(link, 0u);
  FsEntryInfo info = {};
  fs.info(link, &info);
  FsIdentity identity = {};
  fs.identity(link, &identity);
  EXPECT_EQ(identity.file_id_low, fs.lookup(temp_path + u"\\link"));
  EXPECT_NE(info.attributes & fs_attribute_reparse_point, 0u);
  // Without the newer disposition, as under Wine 8.
  fs.posix_delete = false;
  EXPECT_EQ(fs.mark_deleted(link, true), fs_error_invalid_parameter);
  EXPECT_EQ(fs.mark_deleted(link, false), fs_error_none);
  fs.close(link);
  EXPECT_EQ(fs.lookup(temp_path + u"\\link"), 0u);
  EXPECT_NE(fs.node(outside.dir), nullptr);
}

}  // namespace
