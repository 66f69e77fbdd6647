// Single path components and what each side must make of them: the
// launcher's Windows tests, the packer's tests and the fuzz build all read
// this one table, so the launcher's record check, the packer's refusals and
// the fuzzer's file-system model cannot drift apart unnoticed.
#ifndef VELDOR_TESTS_NAME_CASES_H
#define VELDOR_TESTS_NAME_CASES_H

struct NameCase {
  const char16_t* name;  // one component, UTF-16, no separator
  bool device;           // Windows opens a device instead of a file
  bool plain;            // the launcher writes a record of this name
};

inline constexpr NameCase name_cases[] = {
    // Devices, in any case, alone or before an extension.
    {u"CON", true, false},
    {u"con", true, false},
    {u"Prn", true, false},
    {u"aux", true, false},
    {u"NUL", true, false},
    {u"nul.txt", true, false},
    {u"aux.tar.gz", true, false},
    {u"Com1", true, false},
    {u"Com1.log", true, false},
    {u"COM9", true, false},
    {u"lpt1", true, false},
    {u"lpt9.log", true, false},
    {u"LPT9.tar.gz", true, false},
    {u"CON..txt", true, false},
    // The superscripts Windows reads as 1-3.
    {u"COM\u00b9", true, false},
    {u"lpt\u00b2.x", true, false},
    {u"LPT\u00b3", true, false},
    // Blanks between the stem and the dot do not count.
    {u"NUL .txt", true, false},
    {u"CON .log", true, false},
    {u"com1 .x", true, false},
    {u"LPT\u00b9 .y", true, false},
    {u"Aux  .tar.gz", true, false},
    // Nor do trailing blanks and dots without an extension.
    {u"CON ", true, false},
    {u"COM1 ", true, false},
    {u"nul  ", true, false},
    {u"con.", true, false},
    // A stream of a device is the device.
    {u"nul:stream", true, false},
    // Near misses: ordinary files.
    {u"console.txt", false, true},
    {u"CONSOLE", false, true},
    {u"NULL", false, true},
    {u"con_", false, true},
    {u"xcon", false, true},
    {u".con", false, true},
    {u"CON1", false, true},
    {u"AUX1", false, true},
    {u"NUL\u00b9", false, true},
    {u"nul_.txt", false, true},
    {u"nulx.txt", false, true},
    {u"au x", false, true},
    {u"CO", false, true},
    {u"COM", false, true},
    {u"LPT", false, true},
    {u"COM0", false, true},
    {u"LPT0.txt", false, true},
    {u"COM10", false, true},
    {u"COM\u2074", false, true},
    {u"COM\u00b9\u00b9", false, true},
    // Ordinary names.
    {u"main.dll", false, true},
    {u".hidden", false, true},
    {u"a..b", false, true},
    {u" leading blank", false, true},
    {u"with space.txt", false, true},
    {u"a+b,c;d=e[f]g{h}'i'%~#&@!", false, true},
    {u"d\u00e9j\u00e0", false, true},
    {u"\U0001F600.txt", false, true},
    // Names Windows would change or refuse.
    {u".", false, false},
    {u"..", false, false},
    {u"...", false, false},
    {u"trailing.", false, false},
    {u"trailing ", false, false},
    {u"a<b", false, false},
    {u"a>b", false, false},
    {u"c:name", false, false},
    {u"say\"hi\"", false, false},
    {u"a|b", false, false},
    {u"what?", false, false},
    {u"*.txt", false, false},
    {u"tab\there", false, false},
    {u"line\x1F", false, false},
};

#endif  // VELDOR_TESTS_NAME_CASES_H
