// The placeholders a path spec may hold (paths/expand_spec.h), and which of
// them change from one run to the next. Constants only, so that veldor-pack
// checks a spec it stores in an executable against the launcher's own list.
#ifndef VELDOR_PATHS_SPEC_PLACEHOLDERS_H
#define VELDOR_PATHS_SPEC_PLACEHOLDERS_H

struct SpecPlaceholder {
  const char* name;  // written {NAME}; matched without regard to case
  bool per_run;      // its value differs from run to run
};

const SpecPlaceholder spec_placeholders[] = {
    {"TEMP", false},     {"HOME", false},    {"CACHE_DIR", false},
    {"PROGRAM", false},  {"PROGRAM_BASE", false}, {"PROGRAM_DIR", false},
    {"PID", true},       {"RANDOM", true},   {"TIME_US", true},
    {"TIME", true},
};

#endif  // VELDOR_PATHS_SPEC_PLACEHOLDERS_H
