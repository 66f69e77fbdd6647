/*
 * Checks the rules by which an environment variable may replace the packed unpack base, the texts
 * that explain a refusal, and the names such a variable may have. The first two tests hand
 * choose_unpack_base plain strings and compare both its result and the buffer it fills, so no real
 * environment variable or elevated process is needed. The others hold the refusal texts to what
 * the report needs and try is_unpack_dir_variable_name, which the launcher also applies to the
 * name it reads back from its place record. No state passes between the tests.
 */
#include "paths/unpack_base_choice.h"

#include <gtest/gtest.h>
#include <string.h>

#include <string>

#include "payload/format.h"

namespace {

// Makes wide text printable in a failure message. Each unit outside ASCII becomes '?', so two
// texts that differ only in such units would compare equal; expected paths must stay ASCII.
std::string narrow(const std::wstring& text) {
  std::string out;
  for (wchar_t c : text) out += c < 0x80 ? (char)c : '?';
  return out;
}

// One start and its expected outcome. The pointers are borrowed, so strings built at run time must
// outlive the table. A refusal expects an empty `chosen`, not the packed base.
struct ChoiceCase {
  const char* what;
  const char* variable;  // the packed name; NULL: packed without one
  const wchar_t* value;  // NULL: unset
  bool elevated;
  UnpackBaseRefusal refusal;
  std::wstring chosen;
};

// Equal to none of the values in the table, so the result shows which of the two was taken.
const wchar_t packed[] = L"{TEMP}";

TEST(UnpackBaseChoice, TheVariableReplacesThePackedBaseOnlyWithAValueThatKeepsTheRules) {
  // Three characters are left for "D:\", so 256 x's make a path of exactly 259, the limit.
  const std::wstring longest(unpack_base_max_length - 3, L'x');
  const std::wstring at_most = L"D:\\" + longest;
  // 260 characters as given, yet accepted: the separator is cut before the length is measured.
  const std::wstring at_most_with_separator = at_most + L"\\";
  const std::wstring one_more = at_most + L"y";
  // Far beyond the 260 units of `chosen`, so the length must be refused before anything is copied.
  const std::wstring far_more = L"D:\\" + std::wstring(32000, L'x');
  // Where a value breaks several rules, the order of the checks decides: "D:\{x}" is unknown
  // before it is misplaced. In "{TEMP}{HOME}" the first brace passes and the second, at index 6,
  // is refused. "D:\Apps\/\" shrinks from 10 characters to 7. Elevated rows expect `none` even for
  // bad values, since the value is then ignored, not checked.
  const ChoiceCase cases[] = {
      {"packed without a variable", NULL, L"D:\\Apps", false, UnpackBaseRefusal::none, packed},
      {"packed with an empty name", "", L"D:\\Apps", false, UnpackBaseRefusal::none, packed},
      {"unset", "APP_DIR", NULL, false, UnpackBaseRefusal::none, packed},
      {"empty", "APP_DIR", L"", false, UnpackBaseRefusal::none, packed},
      {"a drive path", "APP_DIR", L"D:\\Apps\\x", false, UnpackBaseRefusal::none, L"D:\\Apps\\x"},
      {"a drive path with slashes", "APP_DIR", L"d:/apps/x", false, UnpackBaseRefusal::none,
       L"d:/apps/x"},
      {"trailing separators go", "APP_DIR", L"D:\\Apps\\/\\", false, UnpackBaseRefusal::none,
       L"D:\\Apps"},
      {"a drive's root", "APP_DIR", L"D:\\", false, UnpackBaseRefusal::none, L"D:"},
      {"a share", "APP_DIR", L"\\\\server\\share\\x", false, UnpackBaseRefusal::none,
       L"\\\\server\\share\\x"},
      {"a placeholder path", "APP_DIR", L"{CACHE_DIR}\\Example", false, UnpackBaseRefusal::none,
       L"{CACHE_DIR}\\Example"},
      {"a placeholder in another case", "APP_DIR", L"{program_dir}\\run", false,
       UnpackBaseRefusal::none, L"{program_dir}\\run"},
      {"the longest", "APP_DIR", at_most.c_str(), false, UnpackBaseRefusal::none, at_most},
      {"the longest with a separator after it", "APP_DIR", at_most_with_separator.c_str(), false,
       UnpackBaseRefusal::none, at_most},
      {"relative", "APP_DIR", L"Apps\\x", false, UnpackBaseRefusal::not_absolute, L""},
      {"relative to the current drive", "APP_DIR", L"\\Apps", false,
       UnpackBaseRefusal::not_absolute, L""},
      {"relative to a drive's current folder", "APP_DIR", L"D:Apps", false,
       UnpackBaseRefusal::not_absolute, L""},
      {"a dot", "APP_DIR", L".", false, UnpackBaseRefusal::not_absolute, L""},
      {"a blank before the drive", "APP_DIR", L" D:\\Apps", false,
       UnpackBaseRefusal::not_absolute, L""},
      {"a line break", "APP_DIR", L"D:\\Apps\nError, all is well", false,
       UnpackBaseRefusal::control_character, L""},
      {"an escape sequence", "APP_DIR", L"D:\\\x1b[2J", false, UnpackBaseRefusal::control_character,
       L""},
      {"a delete", "APP_DIR", L"D:\\x\x7f", false, UnpackBaseRefusal::control_character, L""},
      {"a per-run placeholder", "APP_DIR", L"{TIME_US}", false,
       UnpackBaseRefusal::per_run_placeholder, L""},
      {"{RANDOM}", "APP_DIR", L"{random}\\x", false, UnpackBaseRefusal::per_run_placeholder, L""},
      {"{PID}", "APP_DIR", L"{PID}", false, UnpackBaseRefusal::per_run_placeholder, L""},
      {"{TIME}", "APP_DIR", L"{TIME}", false, UnpackBaseRefusal::per_run_placeholder, L""},
      {"an unknown placeholder", "APP_DIR", L"{TMP}\\x", false,
       UnpackBaseRefusal::unknown_placeholder, L""},
      {"an empty placeholder", "APP_DIR", L"{}\\x", false, UnpackBaseRefusal::unknown_placeholder,
       L""},
      {"an unknown placeholder after a drive", "APP_DIR", L"D:\\{x}", false,
       UnpackBaseRefusal::unknown_placeholder, L""},
      {"{PROGRAM}", "APP_DIR", L"{PROGRAM}", false, UnpackBaseRefusal::names_file, L""},
      {"a placeholder not at the start", "APP_DIR", L"D:\\{TEMP}", false,
       UnpackBaseRefusal::placeholder_not_at_start, L""},
      {"a second placeholder", "APP_DIR", L"{TEMP}{HOME}", false,
       UnpackBaseRefusal::placeholder_not_at_start, L""},
      {"a '{' without its '}'", "APP_DIR", L"{TEMP", false,
       UnpackBaseRefusal::unclosed_placeholder, L""},
      {"too long", "APP_DIR", one_more.c_str(), false, UnpackBaseRefusal::too_long, L""},
      {"far too long", "APP_DIR", far_more.c_str(), false, UnpackBaseRefusal::too_long, L""},
      {"elevated, a valid value", "APP_DIR", L"D:\\Apps", true, UnpackBaseRefusal::none, packed},
      {"elevated, a relative value", "APP_DIR", L"Apps", true, UnpackBaseRefusal::none, packed},
      {"elevated, a per-run placeholder", "APP_DIR", L"{RANDOM}", true, UnpackBaseRefusal::none,
       packed},
  };
  for (const ChoiceCase& c : cases) {
    SCOPED_TRACE(c.what);
    // 260 units, the smallest capacity choose_unpack_base accepts without aborting.
    wchar_t chosen[unpack_base_max_length + 1];
    // Filled with a visible character, so a refusal that forgot to empty the buffer would not pass
    // as an empty result.
    wmemset(chosen, L'#', unpack_base_max_length + 1);
    UnpackBaseRefusal refusal = choose_unpack_base(packed, c.variable, c.value, c.elevated, chosen,
                                                   unpack_base_max_length + 1);
    EXPECT_EQ((int)refusal, (int)c.refusal);
    EXPECT_EQ(narrow(chosen), narrow(c.chosen));
  }
}

// The variable is named but unset here, so the packed base must come back with its placeholder
// unexpanded.
TEST(UnpackBaseChoice, ThePackedBaseIsTakenAsItIs) {
  wchar_t chosen[unpack_base_max_length + 1];
  EXPECT_EQ((int)choose_unpack_base(L"{PROGRAM_DIR}\\x", "APP_DIR", NULL, false, chosen,
                                    unpack_base_max_length + 1),
            (int)UnpackBaseRefusal::none);
  EXPECT_STREQ(chosen, L"{PROGRAM_DIR}\\x");
}

TEST(UnpackBaseChoice, EveryRefusalSaysWhy) {
  // `none` is left out because its text is empty. The list is kept by hand: a new refusal is
  // tested only once it is added here.
  for (UnpackBaseRefusal refusal :
       {UnpackBaseRefusal::control_character, UnpackBaseRefusal::not_absolute,
        UnpackBaseRefusal::unclosed_placeholder,
        UnpackBaseRefusal::unknown_placeholder, UnpackBaseRefusal::per_run_placeholder,
        UnpackBaseRefusal::names_file, UnpackBaseRefusal::placeholder_not_at_start,
        UnpackBaseRefusal::too_long}) {
    const std::string text = unpack_base_refusal_text(refusal);
    // Rules out the empty string returned for a value the switch has no text for; the shortest
    // real text has 28 characters.
    EXPECT_GT(text.size(), 20u) << (int)refusal;
    // It ends a line through the report's format, which must not read it.
    EXPECT_EQ(text.find('%'), std::string::npos) << text;
  }
  // The limit is written out as digits in the text, so a change to unpack_base_max_length must
  // reach the text and this line too.
  EXPECT_NE(std::string(unpack_base_refusal_text(UnpackBaseRefusal::too_long)).find("259"),
            std::string::npos);
}

struct NameCase {
  const char* name;
  bool valid;
};

TEST(UnpackDirVariableName, LettersDigitsUnderscoresAndNoneOfTheLaunchers) {
  // The field's last unit is kept for the terminator: 40 units hold a name of 39 characters, and
  // one more must be refused.
  const std::string longest(attached_unpack_dir_variable_units - 1, 'A');
  const std::string one_more = longest + "A";
  // The VELDOR_ONEFILE_ rows are refused in any case and with any ending, even none, while
  // VELDOR_ONEFILE without the last underscore passes. VELDOR_ORIGINAL_ARGV0 is refused as a whole
  // name, not as a prefix: VELDOR_ORIGINAL_ARGV01 passes.
  const NameCase cases[] = {
      {"APP_UNPACK_DIR", true},
      {"a", true},
      {"_1", true},
      {"x9_Z", true},
      {longest.c_str(), true},
      {"VELDOR_ONEFILE", true},
      {"VELDOR_ORIGINAL_ARGV", true},
      {"VELDOR_ORIGINAL_ARGV01", true},
      {"", false},
      {"1APP", false},
      {"APP-DIR", false},
      {"APP DIR", false},
      {"APP=DIR", false},
      {"APP%", false},
      {"\xC3\xA9t\xC3\xA9", false},
      {one_more.c_str(), false},
      {"VELDOR_ONEFILE_PARENT", false},
      {"VELDOR_ONEFILE_DIRECTORY", false},
      {"veldor_onefile_cache", false},
      {"Veldor_OneFile_Later", false},
      {"VELDOR_ONEFILE_", false},
      {"VELDOR_ORIGINAL_ARGV0", false},
      {"veldor_original_argv0", false},
  };
  for (const NameCase& c : cases) {
    EXPECT_EQ(is_unpack_dir_variable_name(c.name), c.valid) << c.name;
  }
}

}  // namespace
