// The tool's behaviour on bad input, seen from outside: one error line (and
// a pointer to --help after a command-line mistake), status 1, and the
// output file neither created nor touched.
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "pack_config.h"
#include "test_support.h"

namespace fs = std::filesystem;

namespace veldor {
namespace {

using test::TempDir;
using test::write_file;

// In an argument list, "{app}" and "{out}" stand for the application folder
// and the output file of the case.
struct ErrorCase {
  // Also becomes the last part of the test's name, so it must be unique within the table and hold
  // only letters, digits and underscores, as GoogleTest requires.
  const char* label;
  // May be null, as in app_dir_absent: run_case then skips it and the application folder is never
  // made.
  std::function<void(const fs::path& root)> setup;
  // Holds what follows the program name. Each placeholder is replaced at its first occurrence in
  // an argument, so one argument cannot use the same one twice.
  std::vector<std::string> args;
  // Looked for anywhere in the first line of the error output, after which nothing but the hint
  // may come.
  std::string message_part;
  bool usage = false;  // a command-line mistake: followed by the --help hint
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const ErrorCase& c, std::ostream* os) { *os << c.label; }

// The smallest folder that packs without error: a main library, and a data file in a subfolder.
// outside.dll is a copy of the same DLL beside the folder, so main_outside must be refused for
// where the file lies and not for what it holds.
void small_app(const fs::path& root) {
  test::copy_test_dll(test::TestDll::run_code, root / "app/main.dll");
  write_file(root / "app/sub/data.txt", "data");
  test::copy_test_dll(test::TestDll::run_code, root / "outside.dll");
}

// std::string takes the count first and the character second; swapped, the two would still compile
// through integer conversions and build a different string.
std::string repeat(char c, size_t n) { return std::string(n, c); }

// small_app plus files with the given names.
std::function<void(const fs::path&)> with_files(std::vector<std::string> names) {
  // The names are captured by copy because the returned function is stored in the static table and
  // runs long after the argument is gone.
  return [names](const fs::path& root) {
    small_app(root);
    // Each file holds its own name as content. A name with a slash, such as CON/readme, also makes
    // the folder, which is how folder names get tested.
    for (const std::string& name : names) write_file(root / "app" / name, name);
  };
}

// small_app with a main library of these bytes.
std::function<void(const fs::path&)> with_main(std::function<std::string()> bytes) {
  // The bytes come from a function and not a string, so a DLL is read or crafted when the case
  // runs, not while the table is being initialised.
  return [bytes](const fs::path& root) {
    small_app(root);
    // Replaces the valid main.dll that small_app has just put there; the rest of the folder stays
    // good, so only the library can cause the error.
    write_file(root / "app/main.dll", bytes());
  };
}

// small_app plus symbolic links, each "target" at "where" (relative to
// the case's folder).
std::function<void(const fs::path&)> with_links(
    std::vector<std::pair<std::string, std::string>> links) {
  return [links](const fs::path& root) {
    small_app(root);
    // The target is stored as written and resolved from the link's own folder: "../outside.dll" at
    // app/outside.dll leads to outside.dll beside app. It need not exist when the link is made,
    // which the dangling and looping cases depend on.
    for (const auto& [target, where] : links) fs::create_symlink(target, root / where);
  };
}

// Starts from a DLL that exports run_code and lets the change overwrite one field in its bytes, at
// an offset the CraftedDll carries, so that the expected error can be traced to that field. A
// plain function pointer accepts only lambdas without captures.
std::string crafted_with(void (*change)(test::CraftedDll&)) {
  test::CraftedDll dll = test::craft_dll({"run_code"});
  change(dll);
  return dll.bytes;
}

// Has to be defined above error_cases: both are initialised at run time, in order of definition
// within this file, and the table copies these arguments while it is being built.
const std::vector<std::string> pack_args = {"{app}", "--main", "main.dll", "-o", "{out}"};

// Each row runs twice, once without and once with an existing output. The trailing true marks
// command-line mistakes, where the --help hint must follow; rows without it must print the error
// line alone. A new row should contain a single mistake, or the message depends on which check
// comes first.
const ErrorCase error_cases[] = {
    {"no_arguments", small_app, {}, "no arguments", true},
    {"unknown_option", small_app, {"{app}", "--main", "main.dll", "-o", "{out}", "--fast"},
     "unknown option '--fast'", true},
    {"missing_output", small_app, {"{app}", "--main", "main.dll"}, "missing -o", true},
    {"missing_output_value", small_app, {"{app}", "--main", "main.dll", "-o"}, "missing value for -o", true},
    {"missing_main", small_app, {"{app}", "-o", "{out}"}, "missing --main", true},
    {"missing_app_dir_argument", small_app, {"--main", "main.dll", "-o", "{out}"}, "missing APP_DIR", true},
    {"app_dir_absent", nullptr, {"{app}", "--main", "main.dll", "-o", "{out}"}, "does not exist"},
    {"main_absent", small_app, {"{app}", "--main", "other.dll", "-o", "{out}"},
     "does not name a regular file inside APP_DIR"},
    {"main_outside", small_app, {"{app}", "--main", "../outside.dll", "-o", "{out}"},
     "does not name a regular file inside APP_DIR"},
    {"main_is_folder", small_app, {"{app}", "--main", "sub", "-o", "{out}"},
     "does not name a regular file inside APP_DIR"},
    {"level_0", small_app, {"{app}", "--main", "main.dll", "-o", "{out}", "--level", "0"},
     "--level must be", true},
    {"level_23", small_app, {"{app}", "--main", "main.dll", "-o", "{out}", "--level", "23"},
     "--level must be", true},
    {"level_abc", small_app, {"{app}", "--main", "main.dll", "-o", "{out}", "--level", "abc"},
     "--level must be", true},
    {"name_too_long",
     [](const fs::path& root) {
       small_app(root);
       // Four folders of 250 characters, four separators and a file name of 21 give 1000 + 4 + 21
       // = 1025 units. Each part stays below the 255 bytes Linux allows for one name, so the file
       // can be created even though its whole path is too long to pack.
       write_file(root / "app" / repeat('d', 250) / repeat('d', 250) / repeat('d', 250) /
                      repeat('d', 250) / repeat('f', 21),
                  "");
     },
     {"{app}", "--main", "main.dll", "-o", "{out}"}, "1025 UTF-16 units long"},
    {"name_not_utf8",
     [](const fs::path& root) {
       small_app(root);
       // The byte 0xFF never occurs in UTF-8. The line feed after it must come out escaped as
       // <U+000A>, since a raw one would break the message in two and fail the check on what
       // follows the first line.
       write_file(root / "app/sub/bad\xFF\n.txt", "");
     },
     {"{app}", "--main", "main.dll", "-o", "{out}"}, "sub/bad<0xFF><U+000A>.txt' is not valid UTF-8"},
    {"bad_name", small_app, {"{app}", "--main", "main.dll", "-o", "{out}", "--name", "my app"},
     "not a valid assembly name", true},
    {"payload_only_main_absent", small_app,
     {"--payload-only", "{app}", "--main", "nothing.dll", "-o", "{out}"},
     "does not name a regular file inside APP_DIR"},
    {"payload_only_with_name", small_app,
     {"--payload-only", "{app}", "--main", "main.dll", "-o", "{out}", "--name", "x"},
     "--name cannot be used with --payload-only", true},
    // Found only while the output is being written.
    {"file_changes_while_packing",
     with_links({{"/proc/self/status", "app/status"}}),
     {"--payload-only", "{app}", "--main", "main.dll", "-o", "{out}", "--follow-links"},
     "changed size while being packed"},
    {"from_payload_absent", small_app, {"--from-payload", "{app}/missing.bin", "-o", "{out}"},
     "cannot open"},
    {"from_payload_folder", small_app, {"--from-payload", "{app}", "-o", "{out}"},
     "is not a regular file"},
    {"from_payload_not_a_payload", small_app, {"--from-payload", "{app}/main.dll", "-o", "{out}"},
     "main.dll' is not a payload: it does not begin with \"JXQ\""},
    {"no_checksum_with_from_payload", small_app,
     {"--from-payload", "{app}/main.dll", "-o", "{out}", "--no-checksum"},
     "--no-checksum cannot be used with --from-payload", true},
    {"progress_twice", small_app,
     {"{app}", "--main", "main.dll", "-o", "{out}", "--progress", "--progress"},
     "--progress given twice", true},
    {"progress_with_payload_only", small_app,
     {"--payload-only", "{app}", "--main", "main.dll", "-o", "{out}", "--progress"},
     "--progress cannot be used with --payload-only", true},
    {"cache_twice", small_app,
     {"{app}", "--main", "main.dll", "-o", "{out}", "--cache", "--cache"},
     "--cache given twice", true},
    {"cache_with_payload_only", small_app,
     {"--payload-only", "{app}", "--main", "main.dll", "-o", "{out}", "--cache"},
     "--cache cannot be used with --payload-only", true},
    // The kept folder's seal takes that name at its top, in any case.
    {"cache_with_a_file_named_like_the_seal", with_files({".Veldor-Onefile-Seal"}),
     {"{app}", "--main", "main.dll", "-o", "{out}", "--cache"},
     "has the name --cache keeps its seal under"},
    {"follow_links_twice", small_app,
     {"{app}", "--main", "main.dll", "-o", "{out}", "--follow-links", "--follow-links"},
     "--follow-links given twice", true},
    {"follow_links_with_from_payload", small_app,
     {"--from-payload", "{app}/main.dll", "-o", "{out}", "--follow-links"},
     "--follow-links cannot be used with --from-payload", true},
    {"quiet_twice", small_app, {"{app}", "--main", "main.dll", "-o", "{out}", "-q", "--quiet"},
     "--quiet given twice", true},
    // Names Windows refuses, changes or reads as a device.
    {"name_with_less_than", with_files({"sub/a<b.txt"}), pack_args,
     "file name 'sub/a<b.txt' cannot be used on Windows: 'a<b.txt' contains '<'"},
    {"name_with_greater_than", with_files({"a>b"}), pack_args, "'a>b' contains '>'"},
    {"name_with_colon", with_files({"c:x"}), pack_args, "'c:x' contains ':'"},
    {"name_with_quote", with_files({"say\"hi\""}), pack_args, "contains '\"'"},
    {"name_with_pipe", with_files({"a|b/c.txt"}), pack_args, "'a|b' contains '|'"},
    {"name_with_question_mark", with_files({"what?"}), pack_args, "'what?' contains '?'"},
    {"name_with_star", with_files({"*.txt"}), pack_args, "'*.txt' contains '*'"},
    {"name_with_control_character", with_files({"tab\there"}), pack_args,
     "'tab<U+0009>here' contains the control character 0x09"},
    {"name_with_escape_character", with_files({"e\x1B[0m"}), pack_args,
     "contains the control character 0x1B"},
    {"name_ending_in_dot", with_files({"data./x.txt"}), pack_args,
     "'data.' ends in a dot, which Windows drops"},
    {"name_ending_in_blank", with_files({"notes.txt "}), pack_args,
     "'notes.txt ' ends in a space, which Windows drops"},
    // Unescaped, the right-to-left override would make this name read "evil exe.txt".
    {"name_with_right_to_left_override", with_files({"evil\xE2\x80\xAEtxt.exe "}), pack_args,
     "'evil<U+202E>txt.exe ' ends in a space, which Windows drops"},
    {"device_nul_txt", with_files({"nul.txt"}), pack_args, "'nul.txt' is a device name there"},
    {"device_com1_log", with_files({"logs/Com1.log"}), pack_args, "'Com1.log' is a device name there"},
    {"device_con_folder", with_files({"CON/readme"}), pack_args, "'CON' is a device name there"},
    {"device_lpt9", with_files({"lpt9.tar.gz"}), pack_args, "'lpt9.tar.gz' is a device name there"},
    {"device_aux", with_files({"Aux"}), pack_args, "'Aux' is a device name there"},
    {"device_prn", with_files({"PRN.dat"}), pack_args, "'PRN.dat' is a device name there"},
    {"device_superscript", with_files({"COM\xC2\xB9.txt"}), pack_args, "is a device name there"},
    {"names_differ_in_case", with_files({"README.txt", "readme.TXT"}), pack_args,
     "file names 'README.txt' and 'readme.TXT' differ only in case"},
    {"names_differ_in_accent_case", with_files({"\xC3\x89T\xC3\x89.txt", "\xC3\xA9t\xC3\xA9.txt"}),
     pack_args, "differ only in case"},
    {"names_differ_in_cyrillic_case", with_files({"\xD0\x96/a", "\xD0\xB6/a"}), pack_args,
     "differ only in case"},
    {"file_and_folder_differ_in_case", with_files({"Sub"}), pack_args,
     "'Sub' is a file, but 'sub/data.txt' needs a folder of that name"},
    // What cannot be packed.
    {"link_to_file_outside",
     with_links({{"../outside.dll", "app/outside.dll"}}),
     pack_args,
     "/app/outside.dll' is a symbolic link that leads out of APP_DIR; --follow-links packs what "
     "it points to"},
    {"link_to_folder_outside",
     [](const fs::path& root) {
       small_app(root);
       fs::create_directories(root / "elsewhere");
       write_file(root / "elsewhere/x.txt", "x");
       // Resolved from app/sub, the two steps up lead through app to the case's folder, and from
       // there to elsewhere, which lies beside APP_DIR.
       fs::create_directory_symlink("../../elsewhere", root / "app/sub/linked");
     },
     {"--payload-only", "{app}", "--main", "main.dll", "-o", "{out}"},
     "/app/sub/linked' is a symbolic link that leads out of APP_DIR"},
    {"dangling_link",
     with_links({{"gone.txt", "app/sub/gone"}}),
     pack_args, "/app/sub/gone' is a symbolic link to nothing"},
    {"self_link",
     with_links({{"self", "app/sub/self"}}),
     pack_args, "/app/sub/self' is a symbolic link loop: following it never ends"},
    {"two_links_loop",
     with_links({{"../../b", "app/sub/a"}, {"app/sub/a", "b"}}),
     {"{app}", "--main", "main.dll", "-o", "{out}", "--follow-links"},
     "/app/sub/a' is a symbolic link loop: following it never ends"},
    {"link_to_own_ancestor",
     with_links({{"..", "app/sub/up"}}),
     pack_args, "/app/sub/up' is a symbolic link loop: it leads back to '"},
    {"fifo",
     [](const fs::path& root) {
       small_app(root);
       // An ASSERT macro returns from the function it stands in, so a setup that uses one must
       // return void. It ends this setup, not run_case.
       ASSERT_EQ(::mkfifo((root / "app/sub/pipe").c_str(), 0600), 0);
     },
     pack_args, "/app/sub/pipe' is a FIFO (named pipe); only regular files can be packed"},
    {"socket",
     [](const fs::path& root) {
       small_app(root);
       // Binding a Unix socket to a path creates a file of type socket there. The file outlives
       // the descriptor, because closing does not unlink it, so the packer still meets it.
       const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
       ASSERT_GE(fd, 0);
       sockaddr_un address{};
       address.sun_family = AF_UNIX;
       const std::string path = (root / "app/sock").string();
       // Strictly less, so that at least one zero byte of the cleared address remains behind the
       // path: copy adds no terminator of its own. The temporary folder's path must therefore be
       // short.
       ASSERT_LT(path.size(), sizeof address.sun_path);
       path.copy(address.sun_path, path.size());
       EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
       ::close(fd);
     },
     pack_args, "/app/sock' is a socket"},
    {"link_to_device",
     with_links({{"/dev/zero", "app/zeros"}}),
     pack_args, "/app/zeros' is a symbolic link to a character device"},
    // The main library.
    {"main_absolute", small_app, {"{app}", "--main", "/main.dll", "-o", "{out}"},
     "--main '/main.dll' does not name a regular file inside APP_DIR: it is an absolute path"},
    {"main_dot_dot", small_app, {"{app}", "--main", "sub/../../outside.dll", "-o", "{out}"},
     "its '..' leads out of APP_DIR"},
    {"main_missing", small_app, {"{app}", "--main", "missing.dll", "-o", "{out}"},
     "--main 'missing.dll' does not name a regular file inside APP_DIR: there is no such file"},
    {"main_text", small_app, {"{app}", "--main", "sub/data.txt", "-o", "{out}"},
     "--main 'sub/data.txt' is not a Windows DLL: it does not start with an MZ header"},
    {"main_exports_something_else",
     [](const fs::path& root) {
       small_app(root);
       // Takes the place of small_app's main.dll with a DLL that is well formed but exports
       // another name, so the check of the exports is what refuses it.
       test::copy_test_dll(test::TestDll::other_export, root / "app/main.dll");
     },
     pack_args, "--main 'main.dll' does not export run_code; it exports 1 name: something_else"},
    {"main_truncated",
     with_main([] {
       const std::string dll = test::read_file(test::test_dll(test::TestDll::run_code));
       // Keeping the first half leaves the MZ header in place. The file is thus recognised as a
       // Windows DLL and refused as malformed, unlike sub/data.txt, which fails at the header
       // already.
       return dll.substr(0, dll.size() / 2);
     }),
     pack_args, "--main 'main.dll' is a malformed PE file"},
    {"main_for_x86", with_main([] { return crafted_with([](test::CraftedDll& d) { test::put_le16(d.bytes, d.machine, 0x014C); }); }),
     pack_args, "--main 'main.dll' is built for x86 (machine 0x014C), not x86-64"},
    {"main_is_a_program", with_main([] { return crafted_with([](test::CraftedDll& d) { test::put_le16(d.bytes, d.characteristics, 0x0022); }); }),
     pack_args, "--main 'main.dll' is a program, not a DLL"},
    {"main_pe32", with_main([] { return crafted_with([](test::CraftedDll& d) { test::put_le16(d.bytes, d.magic, 0x10B); }); }),
     pack_args, "is a 32-bit (PE32) image"},
    {"main_export_table_outside",
     with_main([] { return crafted_with([](test::CraftedDll& d) { test::put_le32(d.bytes, d.export_entry, 0x7FFF0000); }); }),
     pack_args, "is a malformed PE file: the export directory (RVA 0x7FFF0000) is outside"},
    {"payload_only_main_not_a_dll", small_app,
     {"--payload-only", "{app}", "--main", "sub/data.txt", "-o", "{out}"}, "is not a Windows DLL"},
    // The executable's resources.
    {"name_of_70000_characters", small_app,
     {"{app}", "--main", "main.dll", "-o", "{out}", "--name", repeat('n', 70000)},
     "--name is longer than 255 characters", true},
    {"name_of_256_characters", small_app,
     {"{app}", "--main", "main.dll", "-o", "{out}", "--name", repeat('n', 256)},
     "--name is longer than 255 characters", true},
    {"icon_of_a_png_signature_and_zeros",
     [](const fs::path& root) {
       small_app(root);
       // The length 8 takes exactly the PNG signature, and 1 MiB of zeros follows where the IHDR
       // chunk should begin. The icon lies beside app, and the arguments reach it as
       // {app}/../icon.ico because this table has no placeholder for the case's folder.
       write_file(root / "icon.ico",
                  test::ico_file({{32, std::string("\x89PNG\r\n\x1a\n", 8) + repeat('\0', 1 << 20)}}));
     },
     {"{app}", "--main", "main.dll", "-o", "{out}", "--icon", "{app}/../icon.ico"},
     "icon.ico' image 1 is a PNG that does not start with its IHDR header"},
    {"icon_bitmap_without_mask",
     [](const fs::path& root) {
       small_app(root);
       std::string bitmap = test::bitmap_icon_image(48, 32, 1);
       // Offset 8 is the lowest byte of the bitmap header's little-endian height. 48 rows of
       // colours and 48 of mask would make 96, which fits in one byte, so changing this one is
       // enough.
       bitmap[8] = 48;  // the height of the colours alone
       // The first image is well formed, so the message has to name image 2, which shows that
       // images are counted from 1 and that later ones are checked too.
       write_file(root / "icon.ico", test::ico_file({{16, test::bitmap_icon_image(16, 4, 2)}, {48, bitmap}}));
     },
     {"{app}", "--main", "main.dll", "-o", "{out}", "--icon", "{app}/../icon.ico"},
     "icon.ico' image 2 is a bitmap 48 pixels high; for the icon's directory's height 48 it must "
     "be 96 (colours, then mask)"},
    {"icon_larger_than_64_mib",
     [](const fs::path& root) {
       small_app(root);
       write_file(root / "icon.ico", "");
       // One byte over the limit: 64 << 20 is 67108864, and the file gets 67108865. resize_file
       // needs an existing file, hence the empty one written first.
       fs::resize_file(root / "icon.ico", (uint64_t{64} << 20) + 1);  // sparse: nothing read
     },
     {"{app}", "--main", "main.dll", "-o", "{out}", "--icon", "{app}/../icon.ico"},
     "icon.ico' is larger than 64 MiB, too large for an icon file"},
};

// Runs the real program as a separate process for each row and judges it by what a user can see:
// exit status, both output streams and the files left behind.
class PackErrorTest : public testing::TestWithParam<ErrorCase> {
 protected:
  // Runs the case with OUT absent, or present with `previous` content.
  void run_case(const std::string* previous) {
    const ErrorCase& c = GetParam();
    TempDir root;
    TempDir tmp;  // the tool's own temporary folder, to see it cleaned up
    // Runs before the output folder is made, in a fresh temporary folder for each run, so no case
    // sees files of another.
    if (c.setup) c.setup(root.path());
    // A folder of its own beside app: the output then is not inside APP_DIR, and listing the
    // folder shows the output and any stray file next to it, but nothing from the setup.
    const fs::path out_dir = root / "out";
    const fs::path out = out_dir / "result.exe";
    fs::create_directories(out_dir);
    if (previous) write_file(out, *previous);

    std::vector<std::string> argv = {VELDOR_PACK_EXE};
    // Taken by value, since the placeholders are replaced in the copy; the table's own text has to
    // stay intact for the second test that uses the row.
    for (std::string arg : c.args) {
      for (const auto& [key, value] : {std::pair<std::string, std::string>{"{app}", root / "app"},
                                       {"{out}", out.string()}}) {
        const size_t at = arg.find(key);
        // With the case's folder at /tmp/x, "{app}/missing.bin" becomes "/tmp/x/app/missing.bin".
        // Arguments without a placeholder pass through unchanged.
        if (at != std::string::npos) arg.replace(at, key.size(), value);
      }
      argv.push_back(arg);
    }
    // Pointing TMPDIR at an empty folder of the test's own makes any temporary file left there
    // visible in the last check.
    const test::RunResult r = test::run(argv, {"TMPDIR=" + tmp.path().string()});

    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.out, "");
    const std::string prefix = "veldor-pack: error: ";
    EXPECT_EQ(r.err.compare(0, prefix.size(), prefix), 0) << r.err;
    EXPECT_EQ(r.err.back(), '\n');
    // The line includes its line feed. If there is none, npos + 1 wraps to 0 and the line is
    // empty, so the search for the message fails instead of matching something by chance.
    const std::string first_line = r.err.substr(0, r.err.find('\n') + 1);
    EXPECT_NE(first_line.find(c.message_part), std::string::npos) << r.err;
    const std::string hint = "Try 'veldor-pack --help' for more information.\n";
    // Compares all that is left after the first line, so a second error line, a missing hint and a
    // hint on an error that is no command-line mistake each fail.
    EXPECT_EQ(r.err.substr(first_line.size()), c.usage ? hint : "") << r.err;

    const std::vector<std::string> expected_outputs =
        previous ? std::vector<std::string>{"result.exe"} : std::vector<std::string>{};
    // The exact listing catches more than the output itself: a partly written temporary file
    // beside it would fail the case as well.
    EXPECT_EQ(test::list_dir(out_dir), expected_outputs);
    if (previous) {
      EXPECT_EQ(test::read_file(out), *previous);
    }
    EXPECT_EQ(test::list_dir(tmp.path()), std::vector<std::string>{});
  }
};

TEST_P(PackErrorTest, NoOutputIsCreated) { run_case(nullptr); }

// The same rows with an OUT that already exists. A failed run must not truncate, replace or remove
// it, including in cases such as file_changes_while_packing, where the error comes up only during
// writing.
TEST_P(PackErrorTest, ExistingOutputIsLeftAlone) {
  const std::string previous = "a previous build";
  run_case(&previous);
}

// The label completes the test's name, as in Table/PackErrorTest.NoOutputIsCreated/level_0, which
// lets a single row be selected with a filter.
INSTANTIATE_TEST_SUITE_P(Table, PackErrorTest, testing::ValuesIn(error_cases),
                         [](const auto& info) { return std::string(info.param.label); });

// Outputs that would replace an input or land inside APP_DIR, however they
// are spelt. "{root}" stands for the case's folder, which holds "app".
struct OutputPlaceCase {
  const char* label;
  // Must be set in each row, because the test calls it without checking for null.
  std::function<void(const fs::path& root)> setup;
  std::vector<std::string> args;
  // May stand anywhere in the error output, which the test requires to be a single line starting
  // with the -o option.
  std::string message_part;
};

// GoogleTest finds PrintTo by argument-dependent lookup, so it has to stay in the same namespace
// as the type it prints.
void PrintTo(const OutputPlaceCase& c, std::ostream* os) { *os << c.label; }

// small_app plus another file, an icon, a payload, a previous build, a
// file outside and an alias of APP_DIR.
void app_with_neighbours(const fs::path& root) {
  small_app(root);
  write_file(root / "app/helper.dll", "helper");
  // Neither app.ico nor p.bin holds a real icon or payload. Rows that use them as output get the
  // expected message only if the place is refused before their content is judged.
  write_file(root / "app.ico", "icon");
  write_file(root / "p.bin", "payload");
  write_file(root / "app/Previous.exe", "a previous build");
  fs::create_directory_symlink("app", root / "alias");
  // This link leads out of app, so the rows that pack this folder pass --follow-links; without it
  // the link itself would be an error. Following it also makes outside.dll an input, though it
  // lies outside APP_DIR.
  fs::create_symlink("../outside.dll", root / "app/linked.dll");
}

// This and the next string must precede the table, which joins them into its messages while it is
// initialised.
const std::string same_file = "is the same file as ";
const std::string inside = "lies inside APP_DIR '";

// Covers both refusals. Where both apply, as in main_library, whose output is a packed file and
// also lies inside APP_DIR, the message about the same file is the one expected. The rows through
// alias or to_sub reach the folder by a path whose text does not start with APP_DIR's, so
// comparing spellings would miss them.
const OutputPlaceCase output_place_cases[] = {
    {"main_library", app_with_neighbours,
     {"{root}/app", "--main", "main.dll", "-o", "{root}/app/main.dll", "--follow-links"},
     same_file + "the packed file '"},
    {"other_file_through_dot_dot", app_with_neighbours,
     {"{root}/app", "--main", "main.dll", "-o", "{root}/app/sub/../helper.dll", "--follow-links"},
     "/app/helper.dll'; writing it would destroy an input, so write the output elsewhere"},
    {"file_through_alias_of_app_dir", app_with_neighbours,
     {"--payload-only", "{root}/app", "--main", "main.dll", "-o", "{root}/alias/sub/data.txt",
      "--follow-links"},
     same_file + "the packed file '"},
    {"file_reached_through_a_link", app_with_neighbours,
     {"{root}/app", "--main", "main.dll", "-o", "{root}/outside.dll", "--follow-links"},
     "/outside.dll' is the same file as the packed file '"},
    {"icon", app_with_neighbours,
     {"{root}/app", "--main", "main.dll", "-o", "{root}/app.ico", "--icon", "{root}/app.ico",
      "--follow-links"},
     same_file + "--icon '"},
    {"icon_through_alias", app_with_neighbours,
     {"--from-payload", "{root}/p.bin", "-o", "{root}/alias/../app.ico", "--icon",
      "{root}/app.ico"},
     same_file + "--icon '"},
    {"from_payload_file", app_with_neighbours,
     {"--from-payload", "{root}/p.bin", "-o", "{root}/./p.bin"}, same_file + "--from-payload '"},
    {"inside_at_the_top", small_app, {"{root}/app", "--main", "main.dll", "-o", "{root}/app/App.exe"},
     inside},
    {"inside_a_subfolder", small_app,
     {"{root}/app", "--main", "main.dll", "-o", "{root}/app/sub/App.exe"},
     "', so packing it again would pack the output too; write it beside APP_DIR instead"},
    {"inside_through_alias", app_with_neighbours,
     {"{root}/app", "--main", "main.dll", "-o", "{root}/alias/New.exe", "--follow-links"}, inside},
    {"inside_app_dir_given_through_alias", app_with_neighbours,
     {"--payload-only", "{root}/alias/", "--main", "main.dll", "-o", "{root}/app/sub/p.bin",
      "--follow-links"},
     inside},
    {"inside_through_a_link_to_a_subfolder",
     with_links({{"app/sub", "to_sub"}}),
     {"{root}/app", "--main", "main.dll", "-o", "{root}/to_sub/App.exe"}, inside},
};

// Every file, folder and link below `root`, links not followed, with what
// each holds.
std::vector<std::string> snapshot(const fs::path& root) {
  std::vector<std::string> items;
  // A default-made iterator marks the end. Links to folders are not entered by default, so alias
  // adds one item and not a second copy of app.
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator();
       ++it) {
    // Paths relative to the root keep the items short and independent of the temporary folder's
    // name.
    const fs::path relative = it->path().lexically_relative(root);
    // Has to be asked first: is_directory follows links and would list alias as a plain folder,
    // losing its target.
    if (it->is_symlink()) {
      items.push_back(relative.string() + " -> " + fs::read_symlink(it->path()).string());
    } else if (it->is_directory()) {
      items.push_back(relative.string() + "/");
    } else {
      // Holding the whole content makes a change of a single byte show up. The tree must consist
      // of regular files, folders and links, since reading a FIFO here would block.
      items.push_back(relative.string() + ": " + test::read_file(it->path()));
    }
  }
  // Directory order is unspecified, so two snapshots are comparable only once sorted.
  std::sort(items.begin(), items.end());
  return items;
}

class OutputPlaceTest : public testing::TestWithParam<OutputPlaceCase> {};

// Compares the whole tree before and after the run, which covers the input named as output as well
// as any new file inside APP_DIR.
TEST_P(OutputPlaceTest, RefusedBeforeAnythingIsWritten) {
  const OutputPlaceCase& c = GetParam();
  TempDir root;
  TempDir tmp;
  c.setup(root.path());
  // Taken after the setup and before the run, so any difference later is the tool's doing.
  const std::vector<std::string> before = snapshot(root.path());
  std::vector<std::string> argv = {VELDOR_PACK_EXE};
  for (std::string arg : c.args) {
    const size_t at = arg.find("{root}");
    // 6 is the length of "{root}". Replacing the first occurrence suffices, as no argument in this
    // table has two.
    if (at != std::string::npos) arg.replace(at, 6, root.path().string());
    argv.push_back(arg);
  }
  const test::RunResult r = test::run(argv, {"TMPDIR=" + tmp.path().string()});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.out, "");
  // Searching backwards from position 0 can match only at the very start, so this tests the
  // prefix. The message must begin by naming the output.
  EXPECT_EQ(r.err.rfind("veldor-pack: error: -o '", 0), 0u) << r.err;
  // Exactly one line feed: these refusals come without the --help hint.
  EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
  EXPECT_NE(r.err.find(c.message_part), std::string::npos) << r.err;
  // The inputs byte for byte, and nothing added.
  EXPECT_EQ(snapshot(root.path()), before);
  EXPECT_EQ(test::list_dir(tmp.path()), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Table, OutputPlaceTest, testing::ValuesIn(output_place_cases),
                         [](const auto& info) { return std::string(info.param.label); });

// Beside APP_DIR, or where APP_DIR's name only begins the same, is fine.
TEST(PackCommandTest, OutputBesideAppDirIsWritten) {
  TempDir root;
  small_app(root.path());
  // app2 begins with the same letters as app, so a check that compared path text without regard to
  // separators would wrongly refuse an output in it.
  fs::create_directories(root / "app2");
  // The last path starts with the text of APP_DIR, but its ".." leads back out and the file lands
  // beside app. The three names differ, so no run overwrites another's result.
  for (const fs::path& out : {root / "App.exe", root / "app2/App.exe", root / "app/../App2.exe"}) {
    const test::RunResult r =
        test::run({VELDOR_PACK_EXE, root / "app", "--main", "main.dll", "-o", out.string(), "-q"});
    EXPECT_EQ(r.exit_code, 0) << out << r.err;
    EXPECT_TRUE(fs::is_regular_file(out)) << out;
  }
}

// An OUT that cannot be written, in a folder holding a file and a folder
// with something in it. "{root}" in `out` and `message_part` stands for that
// folder.
struct OutputCase {
  const char* label;
  // The placeholder may occur more than once in a text here, as in the message of folder_missing,
  // so the test replaces all occurrences.
  std::string out;
  std::string message_part;
};

void PrintTo(const OutputCase& c, std::ostream* os) { *os << c.label; }

// The test supplies the folder taken and the file file.txt; all other names are absent.
// "{root}/taken/" is both an existing folder and a path ending in a slash, and the slash is the
// reason expected. The last message stops after the colon because the system's own wording
// follows.
const OutputCase output_cases[] = {
    {"existing_folder", "{root}/taken", "-o '{root}/taken' is a folder; name the file to write"},
    {"ends_in_slash", "{root}/taken/", "-o '{root}/taken/' ends in '/', so it names a folder"},
    {"new_name_ending_in_slash", "{root}/new.exe/",
     "-o '{root}/new.exe/' ends in '/', so it names a folder"},
    {"dot", "{root}/taken/.", "-o '{root}/taken/.' names a folder, not a file"},
    {"folder_missing", "{root}/no/such/dir/x.exe",
     "-o '{root}/no/such/dir/x.exe' cannot be written: there is no folder '{root}/no/such/dir'"},
    {"folder_is_a_file", "{root}/file.txt/x.exe",
     "-o '{root}/file.txt/x.exe' cannot be written: '{root}/file.txt' is not a folder"},
    {"folder_below_a_file", "{root}/file.txt/sub/x.exe", 
     "-o '{root}/file.txt/sub/x.exe' cannot be written: there is no folder '{root}/file.txt/sub'"},
    // sysfs takes no new files, not even from root.
    {"folder_takes_no_file", "/sys/kernel/x.exe", "cannot create '/sys/kernel/x.exe': "},
};

// In every mode the output is checked before any input is looked at: each
// input here is missing, and yet the error is the output's.
const std::vector<std::vector<std::string>> modes_with_missing_input = {
    {"{root}/missing_app", "--main", "main.dll"},
    {"--payload-only", "{root}/missing_app", "--main", "main.dll"},
    {"--from-payload", "{root}/missing.bin"},
};

class PackOutputErrorTest : public testing::TestWithParam<OutputCase> {};

// Each bad output is tried in all the modes, and the expected text must open the error message, so
// a complaint about the missing input would fail the test.
TEST_P(PackOutputErrorTest, ReportedBeforeTheInputWithItsReason) {
  const OutputCase& c = GetParam();
  for (const std::vector<std::string>& mode : modes_with_missing_input) {
    // Fresh folders for each mode, so that something left by one run cannot hide or cause a
    // failure in the next.
    TempDir root;
    TempDir tmp;
    write_file(root / "file.txt", "x");
    write_file(root / "taken/inner", "y");
    const std::vector<std::string> before = snapshot(root.path());
    const auto expand = [&](std::string text) {
      // Searches again from the start after each replacement, until none is left. This ends
      // because the temporary folder's path does not itself contain the placeholder.
      for (size_t at; (at = text.find("{root}")) != std::string::npos;) {
        text.replace(at, 6, root.path().string());
      }
      return text;
    };
    std::vector<std::string> argv = {VELDOR_PACK_EXE};
    for (const std::string& arg : mode) argv.push_back(expand(arg));
    argv.insert(argv.end(), {"-o", expand(c.out)});
    const test::RunResult r = test::run(argv, {"TMPDIR=" + tmp.path().string()});
    // The test's name tells only the output case, so the mode's first argument is printed to show
    // which of the modes failed.
    EXPECT_EQ(r.exit_code, 1) << mode[0];
    const std::string start = "veldor-pack: error: " + expand(c.message_part);
    EXPECT_EQ(r.err.compare(0, start.size(), start), 0) << mode[0] << ": " << r.err;
    // The first line feed must be the last character, so there is exactly one line. With empty
    // output both sides would be npos and agree; the prefix check above catches that case.
    EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;
    EXPECT_EQ(snapshot(root.path()), before) << mode[0];
    EXPECT_EQ(test::list_dir(tmp.path()), std::vector<std::string>{});
  }
}

INSTANTIATE_TEST_SUITE_P(Table, PackOutputErrorTest, testing::ValuesIn(output_cases),
                         [](const auto& info) { return std::string(info.param.label); });

// A full disk: the message names OUT as given, not the temporary file, and
// OUT keeps its old content.
TEST(PackCommandTest, AFailingWriteNamesTheOutput) {
  TempDir root;
  small_app(root.path());
  // 1 MiB of noise hardly compresses, so the packed output is sure to exceed the size limit set
  // below.
  write_file(root / "app/noise.bin", test::noise(1 << 20, 3));
  write_file(root / "out/app.exe", "a previous build");
  const fs::path out = root / "out/app.exe";
  // The limit is 256 << 10, or 262144 bytes. A write beyond it fails with "File too large", which
  // brings about a write error midway without needing a full disk.
  const test::RunResult r = test::run_with_file_size_limit(
      {VELDOR_PACK_EXE, root / "app", "--main", "main.dll", "-o", out.string()}, 256 << 10);
  EXPECT_EQ(r.exit_code, 1);
  // Compares the whole error output, so a temporary file's name or any extra line would fail the
  // test.
  EXPECT_EQ(r.err, "veldor-pack: error: cannot write '" + out.string() + "': File too large\n");
  // The old output is the only file left in the folder, so the partly written one has been
  // removed.
  EXPECT_EQ(test::list_dir(root / "out"), std::vector<std::string>{"app.exe"});
  EXPECT_EQ(test::read_file(out), "a previous build");
}

TEST(PackCommandTest, HelpAndVersion) {
  // Help that was asked for is no error: it goes to standard output with status 0, while the error
  // cases keep standard output empty.
  const test::RunResult help = test::run({VELDOR_PACK_EXE, "--help"});
  EXPECT_EQ(help.exit_code, 0);
  EXPECT_EQ(help.err, "");
  // Spot checks of options, limits and defaults, not the whole text. Parts with a line feed also
  // fix the layout: "1 to 255" must end its line, and the last part includes the indentation of
  // the line after it.
  for (const char* part : {"--main", "--payload-only", "--from-payload", "--level", "--name",
                           "--no-checksum", "-q, --quiet", "--help", "--version", "-o FILE",
                           "--no-wildcards", "--follow-links", "--unpack-dir SPEC", "--cache", "--progress",
                           "run_code", "default 19", "1 to 255\n", "A-Z a-z 0-9 . _ -",
                           "at most 64 MiB", "0 to 65535",
                           "the product version defaults to the\n                       file version"}) {
    EXPECT_NE(help.out.find(part), std::string::npos) << part;
  }

  const test::RunResult version = test::run({VELDOR_PACK_EXE, "--version"});
  EXPECT_EQ(version.exit_code, 0);
  // The whole output is this one line, with the number taken from the configuration, so a new
  // version needs no change here.
  EXPECT_EQ(version.out, std::string("veldor-pack ") + config::version + "\n");
}

}  // namespace
}  // namespace veldor
