// The greeting library: a second DLL that the application's main library
// imports, found in the unpacked folder beside it.
#ifndef GREETER_GREETING_H
#define GREETER_GREETING_H

#include <string>

#ifdef GREETING_BUILD
#define GREETING_API __declspec(dllexport)
#else
#define GREETING_API __declspec(dllimport)
#endif

// "Hello, <name>!" in the language of `template_text` ("Hello, %s!").
GREETING_API std::wstring make_greeting(const std::wstring& template_text,
                                        const std::wstring& name);

#endif  // GREETER_GREETING_H
