// The library the probe application imports. A second build of it, the
// decoy, is planted where a careless library search would find it first.
#include <wchar.h>

extern "C" __declspec(dllexport) const wchar_t* probe_dep_origin() {
#ifdef PROBE_DECOY
  return L"decoy";
#else
  return L"payload";
#endif
}
