// The only place the launcher ends the process with a status of its own,
// and, besides the progress line (progress_line.h), writes to a standard
// stream.
#include "base/fail.h"

#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>

#include <atomic>

#include "base/failure_box.h"
#include "base/module_path.h"
#include "base/progress_line.h"
#include "win32.h"

namespace {

struct FailureMessage {
  Failure failure;
  // A path report's text holds one "%ls" for the path.
  const char* text;
  // Where fail() writes it; reports with a parameter always use standard
  // error. The others keep the stream packed programs have always written
  // them to: scripts that run a packed program may read a failure there.
  bool to_standard_error;
};

// In the order of the enum, so that a failure's line is found by its value.
constexpr FailureMessage failure_messages[] = {
    {Failure::executable_replaced, "Error, the executable is being replaced or written to.",
     true},
    {Failure::signal_handler, "Error, failed to register signal handler.", false},
    {Failure::attached_data_header, "Error, couldn't find attached data header.", false},
    {Failure::out_of_memory, "Error, couldn't allocate memory.", false},
    {Failure::damaged_attached_data, "Error, couldn't decode attached data.", false},
    {Failure::no_application, "Error, attached data holds no application to run.", true},
    {Failure::unpack_dir_variable,
     "Error, environment variable %hs holds '%ls', which cannot be the unpack directory: %hs.",
     true},
    {Failure::unpack_dir_exists, "Error, unpack directory '%ls' exists already and is not reused.",
     true},
    {Failure::unpack_dir_unsafe, "Error, unpack directory '%ls' failed its safety check.", true},
    {Failure::open_for_writing, "Error, failed to open '%ls' for writing.", true},
    {Failure::write_unpacked_file, "Error, couldn't unpack file to target path.", true},
    {Failure::launch_child, "Error, couldn't launch child", true},
    {Failure::load_library, "Error, load DLL.", true},
    {Failure::library_entry_missing, "Error, DLL entry point not found.", false},
};

constexpr size_t failure_count = sizeof failure_messages / sizeof failure_messages[0];

constexpr bool every_failure_at_its_place() {
  for (size_t i = 0; i < failure_count; ++i) {
    if ((size_t)failure_messages[i].failure != i) return false;
  }
  return failure_count == (size_t)Failure::library_entry_missing + 1;
}
// A table out of step with the enum would print the wrong line.
static_assert(every_failure_at_its_place(),
              "failure_messages must hold every Failure once, in the enum's order");

// report() copies a text, with a line feed, into a format of this many
// characters; a longer one would lose its end.
const size_t format_capacity = 128;

constexpr bool every_text_fits_its_format() {
  for (size_t i = 0; i < failure_count; ++i) {
    size_t length = 0;
    while (failure_messages[i].text[length] != '\0') ++length;
    if (length + 2 > format_capacity) return false;
  }
  return true;
}
static_assert(every_text_fits_its_format(), "a failure's text must fit report()'s format");

const int exit_status = 2;

const FailureMessage& report_of(Failure failure) { return failure_messages[(size_t)failure]; }

// Room for the longest report: a text, a path of 4095 characters or a
// system message.
const size_t box_text_capacity = 8192;

// The report again in a message box when this executable has no console of
// its own to show it in, titled with the executable's file name.
void show_if_windowed(const char* format, va_list args) {
  if (!image_is_windowed(GetModuleHandleW(NULL))) return;
  wchar_t wide_format[format_capacity];
  swprintf(wide_format, format_capacity, L"%hs", format);
  wchar_t text[box_text_capacity];
  vswprintf(text, box_text_capacity, wide_format, args);
  const wchar_t* module = own_module_path();
  const wchar_t* title = L"Error";
  if (module[0] != L'\0') {
    title = module;
    for (const wchar_t* c = module; *c != L'\0'; ++c) {
      if (*c == L'\\') title = c + 1;
    }
  }
  show_failure_box(load_message_box(), title, text);
}

// Writes one report line to `stream` in one formatted write, so that other
// output cannot split it, and to a message box where there is no console.
// The format spells strings as %hs (narrow) or %ls (wide), which narrow and
// wide formatting read alike, so one format serves both.
void report(FILE* stream, const char* format, ...) {
  // A progress line would stay in front of the report.
  progress_end();
  va_list args;
  va_start(args, format);
  va_list box_args;
  va_copy(box_args, args);
  show_if_windowed(format, box_args);
  va_end(box_args);
  char line_format[format_capacity];
  snprintf(line_format, sizeof line_format, "%s\n", format);
  vfprintf(stream, line_format, args);
  va_end(args);
}

std::atomic<void (*)()> failure_cleanup{NULL};
std::atomic<void (*)()> earlier_failure_check{NULL};

void report_an_earlier_failure() {
  void (*check)() = earlier_failure_check.exchange(NULL);
  if (check != NULL) check();
}

// Reported, the run ends: first what the failing run leaves is undone.
[[noreturn]] void end_failed_run() {
  // The line is out before anything else runs: a cleanup that may take a
  // while, and exit's own handlers, which could fail and take an unwritten
  // report with them.
  fflush(stdout);
  fflush(stderr);
  void (*cleanup)() = failure_cleanup.exchange(NULL);
  if (cleanup != NULL) cleanup();
  exit(exit_status);
}

}  // namespace

void set_failure_cleanup(void (*cleanup)()) { failure_cleanup = cleanup; }

void set_earlier_failure_check(void (*check)()) { earlier_failure_check = check; }

void fail(Failure failure) {
  report_an_earlier_failure();
  const FailureMessage& report_text = report_of(failure);
  report(report_text.to_standard_error ? stderr : stdout, "%hs", report_text.text);
  end_failed_run();
}

void fail_path(Failure failure, const wchar_t* path) {
  report_an_earlier_failure();
  // The format is one of the constant texts above.
  report(stderr, report_of(failure).text, path);
  end_failed_run();
}

void printable_text(const wchar_t* text, wchar_t* out, size_t capacity) {
  static const wchar_t cut[] = L"...";
  const size_t cut_length = sizeof cut / sizeof cut[0] - 1;
  const size_t escape_length = 8;  // <U+XXXX>
  if (capacity <= cut_length) abort();
  size_t used = 0;
  for (const wchar_t* c = text; *c != L'\0'; ++c) {
    bool plain = *c >= 0x20 && *c <= 0x7E && *c != L'<';
    size_t needed = plain ? 1 : escape_length;
    // Room for this unit, and for the cut mark should the next not fit.
    if (used + needed + cut_length >= capacity) {
      wmemcpy(out + used, cut, cut_length + 1);
      return;
    }
    if (plain) {
      out[used++] = *c;
    } else {
      swprintf(out + used, escape_length + 1, L"<U+%04X>", (unsigned)*c);
      used += escape_length;
    }
  }
  out[used] = L'\0';
}

void fail_variable(Failure failure, const char* name, const wchar_t* value, const char* detail) {
  report_an_earlier_failure();
  static wchar_t shown[1024];
  printable_text(value, shown, sizeof shown / sizeof shown[0]);
  report(stderr, report_of(failure).text, name, shown, detail);
  end_failed_run();
}

void wait_for_process_end() {
  for (;;) Sleep(INFINITE);
}

void fail_spec(const wchar_t* spec) {
  report(stderr, "Error, couldn't runtime expand spec '%ls'.", spec);
  abort();
}

void trim_line_break(char* text, uint32_t length) {
  for (uint32_t i = length; i > 0; --i) {
    char c = text[i - 1];
    if (c != '\r' && c != '\n') break;
    text[i - 1] = '\0';
  }
}

void fail_os_error(Failure failure, uint32_t error_code) {
  report_an_earlier_failure();
  char* system_text = NULL;
  DWORD length = FormatMessageA(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_IGNORE_INSERTS |
          FORMAT_MESSAGE_FROM_SYSTEM,
      NULL, error_code, MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US),
      (LPSTR)&system_text, 0, NULL);
  // Codes the system has no English text for are reported without one.
  if (length == 0 || system_text == NULL) {
    system_text = (char*)"";
  } else {
    trim_line_break(system_text, length);
  }
  report(stderr, "%hs ([Error %ld] %hs)", report_of(failure).text, (long)(int32_t)error_code,
         system_text);
  end_failed_run();
}
