// Fuzz target for the launcher's payload reading and unpacking: the
// launcher's own stream and unpacker sources, on a fake file system, run in
// both roles on each input and compared with an independent reading of the
// same input (reference.cc) and a plain model of what unpacking its records
// must leave on disk. README.md lists the checks; in short, besides what
// the sanitizers catch:
// - every failure is one of the launcher's reports;
// - nothing is written, and no directory made, outside target_dir, and
//   target_dir only through fs_create_private_dir (seam/fake_file_system.cc);
// - a payload the reference reads as well formed is unpacked to exactly its
//   records, file by file and byte by byte, or fails to open the same file
//   the model cannot open;
// - a payload it reads as malformed fails with "Error, couldn't decode
//   attached data." (or the open failure the model meets first), having
//   written no more than the model's files, in the model's order;
// - a name the packer never writes may instead be refused at its record;
// - the parent reads its frame in pieces, as from its file, the child from
//   memory;
// - the child role reads just the first name, touches no file, and sets
//   main_library_path to it.
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "adversary.h"
#include "base/bounded_string.h"
#include "base/fail.h"
#include "deletion/remove_tree.h"
#include "fake_file_system.h"
#include "fake_fs.h"
#include "launcher_exit.h"
#include "payload/file_writers.h"
#include "payload/stream.h"
#include "payload/unpack.h"
#include "payload/unpack_dir.h"
#include "reference.h"
#include "seam_paths.h"
#include "state/launcher_state.h"

namespace fuzz {

namespace {

// Decoded bytes the reference reads at most; larger payloads are skipped,
// since beyond a few output blocks size only costs time.
const size_t decode_limit = 16u << 20;
const uint32_t chunk_size = 32768;

std::u16string units(const wchar_t* text) {
  std::u16string out;
  for (; *text != L'\0'; ++text) out.push_back(static_cast<char16_t>(*text));
  return out;
}

const std::u16string& target() {
  static const std::u16string dir = units(fake_target_dir);
  return dir;
}

std::u16string record_path(const std::u16string& name) { return target() + u"\\" + name; }

// What the current input is, for the report of a failed check.
std::string context;

struct Outcome {
  enum class Kind { success, header, memory, decode, open_failed, target_exists };
  Kind kind = Kind::success;
  std::u16string path;  // open_failed: the path reported
};

const char* kind_name(Outcome::Kind kind) {
  switch (kind) {
    case Outcome::Kind::success: return "success";
    case Outcome::Kind::header: return "header failure";
    case Outcome::Kind::memory: return "memory failure";
    case Outcome::Kind::decode: return "decode failure";
    case Outcome::Kind::open_failed: return "open failure";
    case Outcome::Kind::target_exists: return "unpack directory exists failure";
  }
  return "?";
}

std::string describe(const Outcome& outcome) {
  std::string text = kind_name(outcome.kind);
  if (!outcome.path.empty()) text += " of '" + printable(outcome.path) + "'";
  return text;
}

// The reports that reading and unpacking a payload may end with; any other
// report, or one of these in another form, is a violation.
Outcome outcome_of(const LauncherExit& exit) {
  std::string report = "report " + std::to_string(static_cast<int>(exit.failure));
  Outcome outcome;
  switch (exit.kind) {
    case LauncherExit::Kind::fail:
      if (exit.failure == Failure::attached_data_header) {
        outcome.kind = Outcome::Kind::header;
      } else if (exit.failure == Failure::out_of_memory) {
        outcome.kind = Outcome::Kind::memory;
      } else if (exit.failure == Failure::damaged_attached_data) {
        outcome.kind = Outcome::Kind::decode;
      } else {
        violation("unexpected failure: " + report);
      }
      break;
    case LauncherExit::Kind::path:
      if (exit.failure == Failure::open_for_writing) {
        outcome.kind = Outcome::Kind::open_failed;
      } else if (exit.failure == Failure::unpack_dir_exists) {
        outcome.kind = Outcome::Kind::target_exists;
      } else {
        violation("unexpected failure with a path: " + report);
      }
      outcome.path = exit.path;
      break;
    case LauncherExit::Kind::os_error:
      // The fake fs_write never fails.
      violation("unexpected system error " + std::to_string(exit.error_code) + ": " + report);
    case LauncherExit::Kind::stopped:
      violation("the unpacking stopped though nothing asked it to");
  }
  return outcome;
}

void start_launcher_run() { copy_wide_bounded(target_dir, fake_target_dir, path_capacity); }

// What the process end would release, so the next run starts as a fresh
// launcher process would.
void end_launcher_run() {
  // A failure report closes the file being written before the folder is
  // removed (remove_target_dir_on_failure); its handle shares no delete.
  abandon_unpacking();
  close_payload();
  // The parent keeps target_dir and the folder above it open for its whole
  // run; nothing else.
  release_target_dir();
  let_go_of_base_levels();
  if (open_entry_handles() != 0) violation("an entry was left open besides target_dir");
  detach_file_system();
}

struct ParentRun {
  Outcome outcome;
  std::unique_ptr<FakeFs> fs;
};

// The parent reads its frame from its own file in pieces. Here each piece is
// a fresh allocation and the one before it is freed, so that a decoder that
// kept reading an earlier piece trips the address sanitizer.
struct PieceFeed {
  const uint8_t* next = nullptr;
  size_t left = 0;
  size_t piece_size = 1;
  std::unique_ptr<uint8_t[]> piece;
};
PieceFeed piece_feed;

bool next_piece(ZSTD_inBuffer* input, uint32_t*) {
  if (piece_feed.left == 0) return false;
  size_t n = piece_feed.left < piece_feed.piece_size ? piece_feed.left : piece_feed.piece_size;
  piece_feed.piece.reset(new uint8_t[n]);
  memcpy(piece_feed.piece.get(), piece_feed.next, n);
  input->src = piece_feed.piece.get();
  input->size = n;
  input->pos = 0;
  piece_feed.next += n;
  piece_feed.left -= n;
  return true;
}

// A piece size that varies with the input (1 to 64 KiB), so that pieces end
// everywhere in the frame across a run.
void open_parent_payload(const uint8_t* data, size_t size) {
  uint32_t mix = 2166136261u;
  for (size_t i = 0; i < size && i < 64; ++i) mix = (mix ^ data[i]) * 16777619u;
  piece_feed.next = size > payload_magic_size ? data + payload_magic_size : data;
  piece_feed.left = size > payload_magic_size ? size - payload_magic_size : 0;
  piece_feed.piece_size = 1 + mix % 65536;
  // Read ahead on most inputs; some keep the reader making the calls itself.
  open_payload_pieces(data, size, next_piece, mix % 8 != 0);
}

ParentRun run_parent(const uint8_t* data, size_t size) {
  ParentRun run;
  run.fs.reset(new FakeFs(target()));
  start_launcher_run();
  // A correct run writes at most what the reference decoded.
  attach_file_system(run.fs.get(), decode_limit);
  try {
    open_parent_payload(data, size);
    make_unpack_dir(false);
    unpack_files();
    finish_payload();
    if (open_file_handles() != 0) violation("a file is still open after unpacking");
  } catch (const LauncherExit& exit) {
    run.outcome = outcome_of(exit);
  }
  end_launcher_run();
  return run;
}

struct ChildRun {
  Outcome outcome;
  std::u16string first_file;
};

ChildRun run_child(const uint8_t* data, size_t size) {
  ChildRun run;
  start_launcher_run();
  try {
    open_payload_bytes(data, size);
    read_main_library_name();
    run.first_file = units(main_library_path);
  } catch (const LauncherExit& exit) {
    run.outcome = outcome_of(exit);
  }
  end_launcher_run();
  return run;
}

// Unpacking as the file format describes it: for each record, every
// directory its name needs, from target_dir down, then the file.
struct Model {
  std::unique_ptr<FakeFs> fs;
  enum class Stop { all_written, open_failed, unsafe_name };
  Stop stop = Stop::all_written;
  std::u16string stop_path;
  // For each record the model reached (the one it stopped at included):
  // how many files it had opened before it, and whether the launcher may
  // refuse its name.
  std::vector<size_t> files_before;
  std::vector<bool> odd;
};

Model simulate(const std::vector<RefRecord>& records) {
  Model model;
  model.fs.reset(new FakeFs(target()));
  FakeFs& fs = *model.fs;
  // The parent makes target_dir before the first record.
  uint32_t made_error = 0;
  fs.create_directory(target(), &made_error);
  for (size_t k = 0; k < records.size(); ++k) {
    const std::u16string& name = records[k].name;
    std::u16string path = record_path(name);
    model.files_before.push_back(fs.events().size());
    model.odd.push_back(is_odd_name(name));
    uint32_t error = 0;
    if (fs.escape(path, true) != Escape::none) {
      model.stop = Model::Stop::unsafe_name;
      model.stop_path = path;
      return model;
    }
    fs.create_directory(target(), &error);
    for (size_t i = 0; i < name.size(); ++i) {
      if (name[i] == u'\\') fs.create_directory(record_path(name.substr(0, i)), &error);
    }
    long event = fs.create_file(path, &error);
    if (event < 0) {
      model.stop = Model::Stop::open_failed;
      model.stop_path = path;
      return model;
    }
    const std::string& content = records[k].content;
    if (!content.empty()) {
      fs.write(static_cast<size_t>(event), reinterpret_cast<const unsigned char*>(content.data()),
               static_cast<uint32_t>(content.size()));
    }
  }
  return model;
}

const char* verdict_name(Reference::Verdict verdict) {
  switch (verdict) {
    case Reference::Verdict::bad_header: return "bad header";
    case Reference::Verdict::well_formed: return "well formed";
    case Reference::Verdict::malformed: return "malformed";
    case Reference::Verdict::too_big: return "too big";
  }
  return "?";
}

// The message is built only when the check fails.
#define expect(condition, what)       \
  do {                                \
    if (!(condition)) violation(what); \
  } while (0)

bool same(const Outcome& a, const Outcome& b) { return a.kind == b.kind && a.path == b.path; }

// Directories only; files are compared through the events.
std::vector<std::u16string> directories(const FakeFs& fs) {
  std::vector<std::u16string> dirs;
  for (const auto& node : fs.by_path()) {
    if (node.second->directory) dirs.push_back(node.first);
  }
  return dirs;
}

bool is_subset(const std::vector<std::u16string>& small, const std::vector<std::u16string>& large) {
  size_t j = 0;
  for (const std::u16string& item : small) {
    while (j < large.size() && large[j] < item) ++j;
    if (j == large.size() || large[j] != item) return false;
  }
  return true;
}

void check_chunking(const FakeFs& fs) {
  for (const FileEvent& event : fs.events()) {
    for (size_t i = 0; i < event.writes.size(); ++i) {
      bool last = i + 1 == event.writes.size();
      expect(last ? event.writes[i] <= chunk_size : event.writes[i] == chunk_size,
             "'" + printable(event.path) + "' was written in chunks other than 32768 bytes");
    }
  }
}

void check_events(const FakeFs& got, const FakeFs& want, bool last_may_be_short) {
  const std::vector<FileEvent>& g = got.events();
  const std::vector<FileEvent>& w = want.events();
  expect(g.size() <= w.size(), "the launcher opened " + std::to_string(g.size()) +
                                   " files, the payload's records give " + std::to_string(w.size()));
  for (size_t i = 0; i < g.size(); ++i) {
    expect(g[i].path == w[i].path, "file " + std::to_string(i) + " is '" + printable(g[i].path) +
                                       "', the record names '" + printable(w[i].path) + "'");
    bool may_be_short = last_may_be_short && i + 1 == g.size();
    bool content_ok = may_be_short ? w[i].content.compare(0, g[i].content.size(), g[i].content) == 0 &&
                                         g[i].content.size() <= w[i].content.size()
                                   : g[i].content == w[i].content;
    expect(content_ok, "the content of '" + printable(g[i].path) + "' (" +
                           std::to_string(g[i].content.size()) + " bytes) differs from the record's (" +
                           std::to_string(w[i].content.size()) + " bytes)");
  }
}

bool same_events(const FakeFs& got, const FakeFs& want, size_t count) {
  if (got.events().size() != count || want.events().size() < count) return false;
  for (size_t i = 0; i < count; ++i) {
    if (got.events()[i].path != want.events()[i].path || got.events()[i].content != want.events()[i].content)
      return false;
  }
  return true;
}

// The launcher refused the name of a record k it may refuse, after writing
// exactly the files before it, and nothing else.
bool refused_odd_name(const std::vector<RefRecord>& records, const Model& model, const ParentRun& run) {
  const Outcome& got = run.outcome;
  if (got.kind != Outcome::Kind::decode && got.kind != Outcome::Kind::open_failed) return false;
  if (!is_subset(directories(*run.fs), directories(*model.fs))) return false;
  for (size_t k = 0; k < model.odd.size(); ++k) {
    if (model.odd[k] && (got.kind == Outcome::Kind::decode || got.path == record_path(records[k].name)) &&
        same_events(*run.fs, *model.fs, model.files_before[k])) {
      return true;
    }
  }
  return false;
}

void check_parent(const Reference& ref, const ParentRun& run) {
  const Outcome& got = run.outcome;
  check_chunking(*run.fs);
  if (ref.verdict == Reference::Verdict::bad_header) {
    expect(got.kind == Outcome::Kind::header, "expected the header failure, got " + describe(got));
    return;
  }
  Model model = simulate(ref.records);
  Outcome refused{Outcome::Kind::open_failed, model.stop_path};
  Outcome decode{Outcome::Kind::decode, {}};

  if (refused_odd_name(ref.records, model, run)) return;
  expect(model.stop != Model::Stop::unsafe_name || ref.verdict != Reference::Verdict::well_formed,
         "the name '" + printable(model.stop_path) + "' was neither refused nor unpacked: " + describe(got));

  if (ref.verdict == Reference::Verdict::well_formed) {
    if (model.stop == Model::Stop::all_written) {
      expect(got.kind == Outcome::Kind::success, "a well-formed payload ended in " + describe(got));
    } else {
      expect(same(got, refused), "expected the open failure of '" + printable(model.stop_path) +
                                     "', got " + describe(got));
    }
    check_events(*run.fs, *model.fs, false);
    expect(run.fs->events().size() == model.fs->events().size(),
           "the launcher wrote " + std::to_string(run.fs->events().size()) + " files, the records hold " +
               std::to_string(model.fs->events().size()));
    expect(directories(*run.fs) == directories(*model.fs),
           "the directories made differ from those the records need");
    std::map<std::u16string, const FsNode*> got_nodes = run.fs->by_path();
    std::map<std::u16string, const FsNode*> want_nodes = model.fs->by_path();
    expect(got_nodes.size() == want_nodes.size(), "the files left differ from the records");
    for (const auto& node : want_nodes) {
      auto found = got_nodes.find(node.first);
      expect(found != got_nodes.end() && found->second->directory == node.second->directory &&
                 found->second->content == node.second->content,
             "'" + printable(node.first) + "' differs from what the records give");
    }
    return;
  }

  // Malformed: the launcher must refuse it, after writing no more than the
  // model did before the point where the payload goes wrong.
  bool reached_stop = !model.files_before.empty() && run.fs->events().size() == model.files_before.back();
  bool open_failure_ok = model.stop != Model::Stop::all_written && reached_stop && same(got, refused);
  expect(same(got, decode) || open_failure_ok,
         "a malformed payload (" + std::string(ref.why) + ") ended in " + describe(got));
  check_events(*run.fs, *model.fs, true);
  expect(is_subset(directories(*run.fs), directories(*model.fs)),
         "the launcher made directories the records do not need");
  if (!ref.decoder_error && !ref.cut_short) {
    // The launcher had every byte the reference had, so it gets as far.
    expect(run.fs->events().size() == model.fs->events().size(),
           "the launcher stopped after " + std::to_string(run.fs->events().size()) +
               " files, the payload's readable records hold " + std::to_string(model.fs->events().size()));
    if (model.stop == Model::Stop::open_failed) {
      expect(same(got, refused), "expected the open failure of '" + printable(model.stop_path) +
                                     "', got " + describe(got));
    }
    for (size_t i = 0; i + 1 < run.fs->events().size(); ++i) {
      expect(run.fs->events()[i].content == model.fs->events()[i].content, "a complete record was cut short");
    }
    expect(directories(*run.fs) == directories(*model.fs),
           "the directories made differ from those the readable records need");
  }
}

void check_child(const Reference& ref, const ChildRun& run) {
  const Outcome& got = run.outcome;
  if (ref.verdict == Reference::Verdict::bad_header) {
    expect(got.kind == Outcome::Kind::header, "child: expected the header failure, got " + describe(got));
    return;
  }
  bool decode_ok = ref.decoder_error || ref.cut_short;
  switch (ref.first) {
    case Reference::First::unavailable:
      expect(got.kind == Outcome::Kind::decode, "child: no first name can be read, got " + describe(got));
      break;
    case Reference::First::end_record:
      expect((got.kind == Outcome::Kind::success && run.first_file.empty()) ||
                 (decode_ok && got.kind == Outcome::Kind::decode),
             "child: the payload holds no file, got " + describe(got) + " with main_library_path '" +
                 printable(run.first_file) + "'");
      break;
    case Reference::First::name: {
      std::u16string want = record_path(ref.first_name);
      bool odd = is_odd_name(ref.first_name);
      expect((got.kind == Outcome::Kind::success && run.first_file == want) ||
                 ((decode_ok || odd) && got.kind == Outcome::Kind::decode) ||
                 (odd && got.kind == Outcome::Kind::open_failed && got.path == want),
             "child: expected main_library_path '" + printable(want) + "', got " + describe(got) + " with '" +
                 printable(run.first_file) + "'");
      break;
    }
  }
}

uint64_t mix_of(const uint8_t* data, size_t size) {
  uint64_t mix = 1469598103934665603ull;
  for (size_t i = 0; i < size; ++i) mix = (mix ^ data[i]) * 1099511628211ull;
  return mix;
}

void report(const std::vector<std::string>& problems, const std::string& run) {
  if (problems.empty()) return;
  std::string text = "the cleanup walk, " + run + ":";
  for (const std::string& problem : problems) text += "\n    " + problem;
  violation(text);
}

// What the parent's cleanup does with whatever unpacking left, a link
// inside to a folder outside and a read-only file added: first alone, when
// everything below target_dir goes, target_dir too, and nothing outside;
// then with another process acting at one of its calls, picked by the
// input, when it lists, deletes and changes nothing that is not the
// launcher's, and a later attempt takes whatever that left.
void check_cleanup(ParentRun& run, const uint8_t* data, size_t size) {
  FakeFs& fs = *run.fs;
  NodeId target = fs.lookup(fs.target_dir());
  if (target == 0) return;
  Outside outside = make_outside(fs);
  fs.make_junction(target, u"zz_link", outside.dir, Owner::this_token);
  if (!fs.events().empty()) {
    FsNode* first = fs.node(fs.lookup(fs.events()[0].key));
    if (first != nullptr) first->attributes |= fs_attribute_read_only;
  }
  // The identity the parent recorded when it made the folder.
  const FsIdentity identity = target_dir_identity;
  std::set<NodeId> own = tree_of(fs, target);
  auto step = [&]() { remove_dir_of_identity(fake_target_dir, identity); };

  uint64_t mix = mix_of(data, size);
  FakeFs alone = fs;
  alone.posix_delete = (mix & 1) != 0;
  uint64_t calls = 0;
  report(run_guarded(alone, own, {}, nullptr, step, &calls), "alone");

  Adversary adversary;
  adversary.swap = all_swaps[(mix >> 1) % (sizeof all_swaps / sizeof all_swaps[0])];
  std::vector<NodeId> targets;
  for (NodeId id : own) {
    const FsNode* n = fs.node(id);
    if (swap_fits(adversary.swap, n->directory && !n->link)) targets.push_back(id);
  }
  if (targets.empty() || calls == 0) return;
  adversary.target = targets[(mix >> 8) % targets.size()];
  adversary.at = (mix >> 24) % calls;
  adversary.outside = outside;
  adversary.away = fs.node(target)->names[0].parent;
  fs.posix_delete = (mix & 1) != 0;
  std::string what = std::string("with another process: ") + swap_name(adversary.swap) + " '" +
                     printable(fs.path_of(adversary.target)) + "' at call " +
                     std::to_string(adversary.at) + (fs.posix_delete ? "" : ", no POSIX delete");
  report(run_guarded(fs, own, {}, &adversary, step, nullptr), what);
}

}  // namespace

void violation(const std::string& what) {
  fprintf(stderr, "\nveldor payload fuzzer: %s\n  input: %s\n", what.c_str(), context.c_str());
  fflush(stderr);
  abort();
}

}  // namespace fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace fuzz;
  Reference ref = read_reference(data, size, decode_limit);
  if (ref.verdict == Reference::Verdict::too_big) return -1;
  context = std::to_string(size) + " bytes, reference: " + verdict_name(ref.verdict) +
            (ref.why[0] != '\0' ? std::string(" (") + ref.why + ")" : std::string()) + ", " +
            std::to_string(ref.records.size()) + " records" + (ref.decoder_error ? ", decoder error" : "") +
            (ref.cut_short ? ", input ends in a frame" : "");

  ParentRun parent = run_parent(data, size);
  context += "; launcher: " + describe(parent.outcome) + " after " +
             std::to_string(parent.fs->events().size()) + " files";
  check_parent(ref, parent);
  check_cleanup(parent, data, size);

  ChildRun child = run_child(data, size);
  check_child(ref, child);
  return 0;
}
