// Random argument vectors through build_command_line and back: the line
// must split into the same vector with CommandLineToArgvW (in this process,
// thousands of vectors) and with msvcrt's start-up split in a real child
// (a few hundred, one process start each).
//
// Seeded: VELDOR_ROUNDTRIP_SEED replaces the default seed; a failure names
// the seed and the vector's index, and shows the vector shrunk.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "child_process.h"
#include "launch/launch.h"
#include "win32.h"

#include <shellapi.h>

namespace {

typedef std::vector<std::wstring> Vector;

const uint64_t default_seed = 20240611;
// The longest line that fits into child_command_line beside its terminator.
const size_t line_limit = command_line_capacity - 1;

const size_t in_process_vectors = 10000;
const size_t child_vectors = 300;

// SplitMix64: small, and the same sequence with every compiler and library.
class Random {
 public:
  explicit Random(uint64_t seed) : state_(seed) {}

  uint64_t next() {
    uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  size_t below(size_t bound) { return (size_t)(next() % bound); }
  size_t between(size_t low, size_t high) { return low + below(high - low + 1); }
  bool percent(unsigned chance) { return below(100) < chance; }
  template <size_t N>
  wchar_t pick(const wchar_t (&units)[N]) {
    return units[below(N - 1)];  // N - 1: not the terminator
  }

 private:
  uint64_t state_;
};

// Each vector draws from a generator of its own, so that seed and index
// alone reproduce it. `stream` keeps the two sets of vectors apart.
Random generator_for(uint64_t seed, uint64_t stream, uint64_t index) {
  uint64_t base = Random(seed).next() ^ (stream * 0xD1B54A32D192ED03ull);
  return Random(Random(base + index).next());
}

// --- Generating vectors ------------------------------------------------------

// Characters a file name may hold, none of them special to the split.
const wchar_t path_units[] = L"abcdmnxyzABCXYZ0129 .-_()&'!%^@#$+,;=[]{}~\u00e9\u00df\u0416\u4e2d";
// Non-ASCII text the split must pass through, look-alikes of blanks
// (no-break, ideographic, line separator, next line) among it.
const wchar_t bmp_units[] =
    L"\u00e9\u00df\u0416\u05d0\u4e2d\u00a0\u3000\u2028\u0085\ufeff\ufffd\u00ff\u0100";
// Padding that changes neither quoting nor the backslash rules.
const wchar_t pad_units[] = L"abcxyzQ09-_.\u00e9\u4e2d";
const char32_t astral_points[] = {0x1F600, 0x10000, 0x10FFFF, 0x20BB7, 0x1F680};

void append_astral(std::wstring& text, char32_t point) {
  point -= 0x10000;
  text += (wchar_t)(0xD800 + (point >> 10));
  text += (wchar_t)(0xDC00 + (point & 0x3FF));
}

std::wstring random_module_path(Random& random) {
  static const wchar_t* const roots[] = {L"C:\\", L"Z:\\work\\", L"\\\\server\\share\\",
                                         L"\\\\?\\C:\\", L"D:\\My Apps\\"};
  std::wstring path = roots[random.below(5)];
  for (size_t folders = random.below(4); folders > 0; --folders) {
    for (size_t n = random.between(1, 10); n > 0; --n) {
      if (random.percent(5))
        append_astral(path, astral_points[random.below(5)]);
      else
        path += random.pick(path_units);
    }
    // A name never ends in a blank or a dot.
    path += L'f';
    path += L'\\';
  }
  return path + (random.percent(50) ? L"demo.exe" : L"app \u00e9\U0001F600.exe");
}

// One piece of an argument; arguments are strings of pieces, so every kind
// of piece meets every other at the start, middle and end.
void append_piece(std::wstring& arg, Random& random) {
  switch (random.below(16)) {
    case 0:
    case 1:
      for (size_t n = random.between(1, 6); n > 0; --n) arg += (wchar_t)(L'a' + random.below(26));
      break;
    case 2:
    case 3:
      for (size_t n = random.between(1, 3); n > 0; --n) arg += L" \t\n\v"[random.below(4)];
      break;
    case 4:
    case 5:
      arg.append(random.between(1, 3), L'"');
      break;
    case 6:
    case 7:
      arg.append(random.percent(10) ? random.between(5, 40) : random.between(1, 4), L'\\');
      break;
    case 8:
      arg.append(random.between(1, 5), L'\\');
      arg += L'"';
      break;
    case 9:
      arg += random.percent(50) ? L'*' : L'?';
      break;
    case 10:
      arg += random.pick(bmp_units);
      break;
    case 11:
      append_astral(arg, astral_points[random.below(5)]);
      break;
    case 12:
      arg += random.percent(50) ? L"C:\\Temp dir\\" : L"\\\\srv\\x";
      break;
    case 13:
      // Any unit but the terminator: controls and lone surrogates too.
      arg += (wchar_t)random.between(1, 0xFFFF);
      break;
    case 14:
      arg += L"*.txt";
      break;
    default:
      arg += L'-';
      break;
  }
}

std::wstring random_argument(Random& random, size_t longest) {
  std::wstring arg;
  size_t kind = random.below(20);
  if (kind == 0) return arg;  // empty
  size_t pieces = kind == 1 ? 1 : random.between(1, 6);
  if (kind == 2) pieces = random.between(20, 400);  // long
  while (pieces-- > 0 && arg.size() < longest) append_piece(arg, random);
  if (arg.size() > longest) arg.resize(longest);
  return arg;
}

// The length of an argument in the line: quoted only when the split would
// change it otherwise, backslashes doubled before a quote (plus one for a
// literal quote) and at the end of a quoted argument.
size_t built_length(const std::wstring& arg) {
  if (!arg.empty() && arg.find_first_of(L" \t\n\v\"*?") == std::wstring::npos) return arg.size();
  size_t length = arg.size() + 2, backslashes = 0;
  for (wchar_t c : arg) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    if (c == L'"') length += backslashes + 1;
    backslashes = 0;
  }
  return length + backslashes;
}

size_t built_length(const Vector& args) {
  size_t length = args.size() - 1;  // the blanks between arguments
  for (const std::wstring& arg : args) length += built_length(arg);
  return length;
}

// A vector whose line is exactly `target` characters long: random arguments
// while there is room, then a last one padded at its front to the length.
Vector vector_of_length(Random& random, size_t target) {
  Vector args = {random_module_path(random)};
  size_t length = built_length(args[0]);
  for (int misses = 0; misses < 8 && length + 40 < target;) {
    size_t room = target - length - 1;
    std::wstring arg = random_argument(random, random.percent(30) ? room : 2000);
    if (random.percent(20)) {
      while (arg.size() < std::min(room, (size_t)6000)) append_piece(arg, random);
    }
    if (built_length(arg) + 20 > room) {
      ++misses;
      continue;
    }
    args.push_back(arg);
    length += 1 + built_length(arg);
  }
  size_t room = target - length - 1;
  std::wstring last;
  do {
    last.clear();
    for (size_t n = random.between(1, 4); n > 0; --n) append_piece(last, random);
  } while (built_length(last) > room);
  // Plain units in front add one each and leave the rest of the argument,
  // which is not empty, quoted or not as it was.
  std::wstring pad;
  for (size_t n = room - built_length(last); n > 0; --n) pad += random.pick(pad_units);
  args.push_back(pad + last);
  return args;
}

// A vector whose line is at most `limit` characters long.
Vector random_vector(Random& random, size_t limit) {
  // Some lines end right at the limit, some just below it.
  if (random.percent(8))
    return vector_of_length(random, random.percent(30) ? limit : limit - random.below(64));
  if (random.percent(4)) return vector_of_length(random, random.between(400, limit));
  Vector args = {random_module_path(random)};
  for (size_t n = random.below(random.percent(20) ? 40 : 8); n > 0; --n)
    args.push_back(random_argument(random, 3000));
  return args;
}

// --- Describing vectors ------------------------------------------------------

// An argument as an escaped literal, runs of one unit folded, cut short.
std::string describe(const std::wstring& arg) {
  std::string out = "\"";
  const size_t shown = 160;
  size_t i = 0;
  while (i < arg.size() && out.size() < shown) {
    size_t run = 1;
    while (i + run < arg.size() && arg[i + run] == arg[i]) ++run;
    wchar_t c = arg[i];
    std::string unit;
    if (c == L'"' || c == L'\\') {
      unit = std::string("\\") + (char)c;
    } else if (c >= 0x20 && c < 0x7F) {
      unit = std::string(1, (char)c);
    } else {
      char hex[8];
      snprintf(hex, sizeof hex, "\\u%04x", (unsigned)c);
      unit = hex;
    }
    if (run >= 6) {
      out += "\" + " + std::to_string(run) + "*\"" + unit + "\" + \"";
    } else {
      for (size_t k = 0; k < run; ++k) out += unit;
    }
    i += run;
  }
  out += "\"";
  if (i < arg.size()) out += " ...(" + std::to_string(arg.size() - i) + " more units)";
  return out;
}

std::string describe(const Vector& args) {
  std::string out = "{";
  for (size_t i = 0; i < args.size() && i < 12; ++i) out += (i ? ", " : "") + describe(args[i]);
  if (args.size() > 12) out += ", ...(" + std::to_string(args.size() - 12) + " more)";
  return out + "}";
}

// --- Checking ----------------------------------------------------------------

std::wstring built_line(const Vector& args) {
  std::vector<const wchar_t*> pointers;
  for (const std::wstring& arg : args) pointers.push_back(arg.c_str());
  build_command_line((int)pointers.size(), const_cast<wchar_t* const*>(pointers.data()));
  return child_command_line;
}

Vector shell_split(const std::wstring& line) {
  int count = 0;
  wchar_t** split = CommandLineToArgvW(line.c_str(), &count);
  Vector args;
  if (split == NULL) return args;
  for (int i = 0; i < count; ++i) args.push_back(split[i]);
  LocalFree(split);
  return args;
}

// Where the two splits part: `""` inside a quoted region. Both read a
// literal quote, but msvcrt stays in the region and CommandLineToArgvW
// leaves it, so `"a""b" c` is [a"b] [c] to the child but [a"b c] to the
// shell. A line without that sequence splits the same way in both, which is
// what lets the in-process vectors stand for what the child would see.
// Returns the position of the first such `""`, or npos.
size_t doubled_quote_in_quotes(const std::wstring& line) {
  bool quoted = false;
  size_t backslashes = 0;
  for (size_t i = 0; i < line.size(); ++i) {
    wchar_t c = line[i];
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    if (c == L'"' && backslashes % 2 == 0) {
      if (quoted && i + 1 < line.size() && line[i + 1] == L'"') return i;
      quoted = !quoted;
    }
    backslashes = 0;
  }
  return std::wstring::npos;
}

// First place two vectors differ, for a message that stays short.
std::string difference(const char* what, const Vector& got, const Vector& expected) {
  size_t i = 0;
  while (i < got.size() && i < expected.size() && got[i] == expected[i]) ++i;
  std::string out = std::string(what) + " gives " + std::to_string(got.size()) +
                    " arguments, expected " + std::to_string(expected.size());
  if (i < got.size() || i < expected.size())
    out += "; argument " + std::to_string(i) + " is " +
           (i < got.size() ? describe(got[i]) : "missing") + ", expected " +
           (i < expected.size() ? describe(expected[i]) : "none");
  return out;
}

// Empty when the vector survives the line in this process.
std::string in_process_failure(const Vector& args) {
  std::wstring line = built_line(args);
  Vector split = shell_split(line);
  if (split != args) return difference("CommandLineToArgvW", split, args);
  size_t doubled = doubled_quote_in_quotes(line);
  if (doubled != std::wstring::npos)
    return "\"\" inside quotes at " + std::to_string(doubled) + ", which the two splits read apart";
  // Quotes and doubled backslashes only where the split needs them, so that
  // every vector whose minimal line fits is accepted.
  if (line.size() != built_length(args))
    return "line of " + std::to_string(line.size()) + " characters, expected " +
           std::to_string(built_length(args));
  return "";
}

// Makes a failing vector smaller while it keeps failing and its line stays
// within `limit`, in at most `budget` checks: whole arguments first, then
// pieces of halving size, then single units turned into `a`.
Vector shrink(Vector args, size_t limit, const std::function<bool(const Vector&)>& fails,
              int budget) {
  auto try_candidate = [&](const Vector& candidate) {
    if (budget <= 0 || built_length(candidate) > limit) return false;
    --budget;
    if (!fails(candidate)) return false;
    args = candidate;
    return true;
  };
  Vector plain_module = args;
  plain_module[0] = L"C:\\m.exe";
  try_candidate(plain_module);
  for (size_t i = args.size(); i-- > 1;) {
    Vector candidate = args;
    candidate.erase(candidate.begin() + i);
    try_candidate(candidate);
  }
  for (size_t a = 1; a < args.size(); ++a) {
    for (size_t chunk = args[a].size(); chunk >= 1; chunk /= 2) {
      for (size_t at = 0; at < args[a].size();) {
        Vector candidate = args;
        candidate[a].erase(at, chunk);
        if (!try_candidate(candidate)) at += chunk;
      }
    }
    for (size_t at = 0; at < args[a].size(); ++at) {
      if (args[a][at] == L'a') continue;
      Vector candidate = args;
      candidate[a][at] = L'a';
      try_candidate(candidate);
    }
  }
  return args;
}

bool read_seed(uint64_t* seed) {
  const char* text = getenv("VELDOR_ROUNDTRIP_SEED");
  *seed = default_seed;
  if (text == NULL || *text == '\0') return true;
  char* end = NULL;
  *seed = strtoull(text, &end, 0);
  return *end == '\0';
}

// build_command_line aborts instead of overflowing; if it does so on a
// vector that fits, this names the vector before the process ends.
char abort_note[200];
void report_abort(int) {
  fputs(abort_note, stderr);
  fflush(stderr);
}

TEST(CommandLineRoundtrip, ShellSplitGivesEveryVectorBack) {
  uint64_t seed = 0;
  ASSERT_TRUE(read_seed(&seed)) << "VELDOR_ROUNDTRIP_SEED is not a number";
  printf("seed %llu\n", (unsigned long long)seed);
  void (*previous)(int) = signal(SIGABRT, report_abort);

  size_t failures = 0, near_limit = 0, at_limit = 0;
  for (size_t index = 0; index < in_process_vectors; ++index) {
    Random random = generator_for(seed, 1, index);
    Vector args = random_vector(random, line_limit);
    ASSERT_LE(built_length(args), line_limit) << "generated a line that does not fit";
    if (built_length(args) > line_limit - 64) ++near_limit;
    if (built_length(args) == line_limit) ++at_limit;
    snprintf(abort_note, sizeof abort_note,
             "build_command_line aborted: seed %llu, vector %u\n", (unsigned long long)seed,
             (unsigned)index);
    std::string failure = in_process_failure(args);
    if (failure.empty() || ++failures > 3) continue;
    Vector small = shrink(
        args, line_limit, [](const Vector& v) { return !in_process_failure(v).empty(); }, 20000);
    ADD_FAILURE() << "seed " << seed << ", vector " << index << ": " << in_process_failure(small)
                  << "\n  vector " << describe(small) << "\n  line length "
                  << built_length(small) << " (unshrunk " << built_length(args) << ")";
  }
  signal(SIGABRT, previous);
  EXPECT_EQ(failures, 0u) << "of " << in_process_vectors << " vectors, seed " << seed;
  // The generator must keep reaching the limit, or the property stops
  // covering it.
  EXPECT_GE(near_limit, in_process_vectors / 50);
  EXPECT_GE(at_limit, in_process_vectors / 500);
}

// --- Through a real child ----------------------------------------------------

// The child is a plain program with msvcrt's wildcard expansion off. With it
// on, Wine would expand the quoted patterns too (Windows does not) and the
// report would show files instead of the split.
std::wstring split_echo_path() {
  std::wstring self = own_program_path();
  return self.substr(0, self.rfind(L'\\')) + L"\\..\\tests\\app\\argv_split_echo.exe";
}

struct EchoReport {
  std::wstring line;
  Vector args;
  bool complete = false;
};

std::wstring from_hex(const std::string& hex) {
  std::wstring text;
  for (size_t i = 0; i + 4 <= hex.size(); i += 4)
    text += (wchar_t)strtoul(hex.substr(i, 4).c_str(), NULL, 16);
  return text;
}

EchoReport run_echo(const std::wstring& line) {
  ProcessResult result = run_process(split_echo_path(), line);
  EchoReport report;
  size_t argc = 0;
  bool counted = false;
  for (size_t start = 0; start < result.out.size();) {
    size_t end = result.out.find('\n', start);
    if (end == std::string::npos) end = result.out.size();
    std::string entry = result.out.substr(start, end - start);
    start = end + 1;
    std::string key = entry.substr(0, entry.find(' '));
    std::string value = entry.size() > key.size() ? entry.substr(key.size() + 1) : "";
    if (key == "line") report.line = from_hex(value);
    if (key == "argc") {
      argc = (size_t)wcstoul(from_hex(value).c_str(), NULL, 10);
      counted = true;
    }
    if (key == "argv") report.args.push_back(from_hex(value));
  }
  report.complete = result.exit_code == 0 && counted && report.args.size() == argc;
  return report;
}

// Empty when the child's split of the line gives the vector back.
std::string child_failure(const Vector& args) {
  std::wstring line = built_line(args);
  EchoReport report = run_echo(line);
  if (!report.complete) return "the child's report is incomplete";
  if (report.line != line) {
    size_t at = std::mismatch(line.begin(), line.end(), report.line.begin(), report.line.end())
                    .first - line.begin();
    return "the child received a line of " + std::to_string(report.line.size()) +
           " characters instead of " + std::to_string(line.size()) + ", from " +
           std::to_string(at) + " on " + describe(report.line.substr(at, 40)) + " instead of " +
           describe(line.substr(at, 40));
  }
  if (report.args != args) return difference("msvcrt's split", report.args, args);
  Vector split = shell_split(line);
  if (split != args) return difference("CommandLineToArgvW", split, args);
  return "";
}

TEST(CommandLineRoundtrip, ChildRuntimeSplitGivesEveryVectorBack) {
  uint64_t seed = 0;
  ASSERT_TRUE(read_seed(&seed)) << "VELDOR_ROUNDTRIP_SEED is not a number";
  ASSERT_NE(GetFileAttributesW(split_echo_path().c_str()), INVALID_FILE_ATTRIBUTES)
      << "argv_split_echo.exe is not built";

  size_t failures = 0, near_limit = 0;
  for (size_t index = 0; index < child_vectors; ++index) {
    Random random = generator_for(seed, 2, index);
    Vector args = random_vector(random, line_limit);
    if (built_length(args) > line_limit - 64) ++near_limit;
    std::string failure = child_failure(args);
    if (failure.empty() || ++failures > 2) continue;
    Vector small = shrink(args, line_limit,
                          [](const Vector& v) { return !child_failure(v).empty(); }, 150);
    ADD_FAILURE() << "seed " << seed << ", vector " << index << ": " << child_failure(small)
                  << "\n  vector " << describe(small) << "\n  line length "
                  << built_length(small) << " (unshrunk " << built_length(args) << ")";
  }
  EXPECT_EQ(failures, 0u) << "of " << child_vectors << " vectors, seed " << seed;
  EXPECT_GE(near_limit, child_vectors / 50);
}

// The child is the judge: on the one sequence where the splits disagree it
// must report msvcrt's reading, or the property above would only repeat the
// in-process one.
TEST(CommandLineRoundtrip, ChildReportsTheRuntimesSplitWhereTheShellDiffers) {
  const std::wstring line = L"x \"a\"\"b\" c";
  EchoReport report = run_echo(line);
  ASSERT_TRUE(report.complete);
  EXPECT_EQ(report.args, (Vector{L"x", L"a\"b", L"c"}));
  EXPECT_NE(shell_split(line), report.args);
}

}  // namespace
