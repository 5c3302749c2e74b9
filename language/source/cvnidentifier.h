// Identifier helpers shared by the compiler, the source scanner and the application model.
#pragma once

#include <string_view>

#include "foundation/cvnstring.h"

// A class name without its leading "T" or "t" (the name of the instance a designer class declares, such as "Form1"
// for "TForm1"); any other name, and an empty one, unchanged.
String StripClassNamePrefix(std::u16string_view AName);
