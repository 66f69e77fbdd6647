// Before the first input: the launcher's record check, as compiled here
// (with a 32-bit wchar_t), and the model's reading of names agree with the
// name cases the launcher's and the packer's tests read too. A rule changed
// on one side only thus fails every fuzz run, fuzz.payload.seeds included.
#include <wchar.h>

#include <string>

#include "fake_fs.h"
#include "launcher_exit.h"
#include "name_cases.h"
#include "payload/record_name.h"
#include "seam_paths.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  using namespace fuzz;
  const std::u16string target(fake_target_dir, fake_target_dir + wcslen(fake_target_dir));
  const FakeFs fs(target);
  for (const NameCase& c : name_cases) {
    const std::u16string name(c.name);
    const std::wstring units(name.begin(), name.end());
    const std::string shown = "'" + printable(name) + "'";
    if (record_name_is_plain(units.c_str()) != c.plain)
      violation("name cases: the launcher " + std::string(c.plain ? "refuses " : "accepts ") + shown);
    if (is_odd_name(name) == c.plain) {
      violation("name cases: the model takes " + shown + " for a name the packer " +
                (c.plain ? "never writes" : "writes"));
    }
    if ((fs.escape(target + u"\\" + name, true) == Escape::device) != c.device) {
      violation("name cases: in the model, opening " + shown + (c.device ? " does not reach" : " reaches") +
                " a device");
    }
  }
  return 0;
}
