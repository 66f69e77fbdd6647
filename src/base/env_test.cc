/*
 * Sets variables through env_set() or the system call and reads them back through env_get(), at
 * the limits of value and name length. The environment belongs to the whole process, so the tests
 * use variable names of their own. The name that is too long runs in a child process, because it
 * aborts.
 */
#include "base/env.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>

#include "child_process.h"
#include "win32.h"

namespace {

// Frees the heap copy that env_get() hands to its caller. A null pointer must be ruled out before
// the call, as a string cannot be built from it.
std::wstring take(wchar_t* value) {
  std::wstring text = value;
  free(value);
  return text;
}

TEST(Env, ReadsWhatItSetAndTreatsEmptyAsUnset) {
  env_set("VELDOR_TEST_ENV", L"value \u00e9 \U0001F600");
  wchar_t* value = env_get("VELDOR_TEST_ENV");
  ASSERT_NE(value, nullptr);
  EXPECT_EQ(take(value), L"value \u00e9 \U0001F600");

  env_set("VELDOR_TEST_ENV", L"");
  EXPECT_EQ(env_get("VELDOR_TEST_ENV"), nullptr);

  env_set("VELDOR_TEST_ENV", L"x");
  env_set("VELDOR_TEST_ENV", NULL);
  EXPECT_EQ(env_get("VELDOR_TEST_ENV"), nullptr);
  wchar_t probe[4];
  EXPECT_EQ(GetEnvironmentVariableW(L"VELDOR_TEST_ENV", probe, 4), 0u);
}

// What the system itself holds for the variable, read into a buffer of the
// size it asks for.
std::wstring system_value(const wchar_t* name) {
  DWORD needed = GetEnvironmentVariableW(name, NULL, 0);
  std::wstring value(needed, L'\0');
  DWORD length = GetEnvironmentVariableW(name, &value[0], needed);
  // The first call counts the terminator and the second does not, so a full read gives needed - 1.
  // For an unset variable both return 0 and the result is empty.
  value.resize(length < needed ? length : 0);
  return value;
}

TEST(Env, ReturnsTheLongestValuesWhole) {
  // Windows keeps values of up to 32767 characters; Wine keeps at most 32766
  // of them, so the longest value is compared with what the system holds.
  for (size_t length : {32766u, 32767u}) {
    std::wstring value(length, L'v');
    value[0] = L'a';
    value[length - 1] = L'z';
    // Set directly, because env_set() ignores a failure that this test has to notice.
    ASSERT_TRUE(SetEnvironmentVariableW(L"VELDOR_TEST_LONG", value.c_str()));
    std::wstring held = system_value(L"VELDOR_TEST_LONG");
    if (length == 32766) ASSERT_TRUE(held == value);
    ASSERT_GE(held.size(), 32766u);

    wchar_t* read = env_get("VELDOR_TEST_LONG");
    ASSERT_NE(read, nullptr) << length;
    std::wstring got = take(read);
    EXPECT_EQ(got.size(), held.size()) << length;
    EXPECT_TRUE(got == held) << "the value of " << length << " characters differs";
  }
  SetEnvironmentVariableW(L"VELDOR_TEST_LONG", NULL);
}

TEST(Env, AcceptsANameOf39Characters) {
  // With its terminator this name takes all 40 places of env_name_capacity.
  const char* name = "V23456789012345678901234567890123456789";
  ASSERT_EQ(strlen(name), 39u);
  env_set(name, L"ok");
  wchar_t* value = env_get(name);
  ASSERT_NE(value, nullptr);
  EXPECT_EQ(take(value), L"ok");
}

CHILD_CASE(env_name_of_40) {
  env_get("V234567890123456789012345678901234567890");
  return 0;
}

TEST(Env, AbortsOnANameOf40Characters) {
  ProcessResult result = run_child_case("env_name_of_40");
  EXPECT_EQ(result.exit_code, abort_exit_code);
  EXPECT_EQ(result.out, "");
}

}  // namespace
