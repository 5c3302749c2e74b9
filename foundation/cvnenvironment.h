// Numeric settings from environment variables, and the warnings about values that could not be taken as written,
// so that a program can show them (the console server prints them and writes them to its event log).
#pragma once

#include <cstdint>
#include <string_view>

#include "foundation/cvnstring.h"

// The value of the variable AName as a decimal integer (optional "-") within AMin..AMax. ADefault when the variable
// is not set or empty; also when its value is anything else, and then a warning is kept (EnvironmentWarnings).
int64_t ReadEnvironmentInteger(const char* AName, int64_t ADefault, int64_t AMin, int64_t AMax);

// The warning for a variable whose value AValue is no number from AMin to AMax, so that ATaken is used instead
// (ADefaultTaken: ATaken is the setting's default).
String EnvironmentValueWarning(const char* AName, std::string_view AValue, int64_t AMin, int64_t AMax, int64_t ATaken,
                               bool ADefaultTaken);
// Keeps a warning for EnvironmentWarnings (a text kept already is not kept twice). Any thread.
void AddEnvironmentWarning(std::u16string_view AWarning);
// The warnings kept so far, in the order they were found. Any thread.
TStringArray EnvironmentWarnings();
