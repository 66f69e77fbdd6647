/*
 * Builds the greeting by replacing only the template's first %s, if present.
 */
#include "greeting.h"

std::wstring make_greeting(const std::wstring& template_text, const std::wstring& name) {
  std::wstring text = template_text;
  size_t slot = text.find(L"%s");
  if (slot != std::wstring::npos) text.replace(slot, 2, name);
  return text;
}
