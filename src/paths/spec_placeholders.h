// The placeholders a path spec may hold (paths/expand_spec.h), and which of
// them change from one run to the next. Constants only, so that veldor-pack
// checks a spec it stores in an executable against the launcher's own list.
#ifndef VELDOR_PATHS_SPEC_PLACEHOLDERS_H
#define VELDOR_PATHS_SPEC_PLACEHOLDERS_H

struct SpecPlaceholder {
  const char* name;  // written {NAME}; matched without regard to case
  bool per_run;      // its value differs from run to run
  bool names_file;   // its value is a file's path, never a folder's
};

const SpecPlaceholder spec_placeholders[] = {
    {"TEMP", false, false},        {"HOME", false, false},
    {"CACHE_DIR", false, false},   {"PROGRAM", false, true},
    {"PROGRAM_BASE", false, false}, {"PROGRAM_DIR", false, false},
    {"PID", true, false},          {"RANDOM", true, false},
    {"TIME_US", true, false},      {"TIME", true, false},
};

#endif  // VELDOR_PATHS_SPEC_PLACEHOLDERS_H
