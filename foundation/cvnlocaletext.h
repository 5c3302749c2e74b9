// Locale-aware text: case mapping and collation by the rules of the process's locale (through ICU), for the places
// where a user's language matters. Names and protocol tokens use the fixed folding of cvnstring.h instead.
#pragma once

#include <string>
#include <string_view>

#include "foundation/cvnstring.h"

// The locale the functions below follow: the one set here, else ICU's default (taken from the process's
// environment, LC_ALL / LC_COLLATE / LANG). Any thread; a change is seen by later calls on every thread.
std::string GetTextLocale();
// An ICU locale name ("de_DE", "tr"); the empty name goes back to the process's default.
void SetTextLocale(std::string_view AName);

// Full case mapping of the locale (one character may become several: "ß" upper-cases to "SS").
String LocaleUpperCase(std::u16string_view AText);
String LocaleLowerCase(std::u16string_view AText);
// The locale's collation order: -1, 0 or 1. CompareText ignores case (and only case).
int LocaleCompareStr(std::u16string_view A, std::u16string_view B);
int LocaleCompareText(std::u16string_view A, std::u16string_view B);
