// Reader of the version section that programs and libraries carry in their ELF file (layout in
// cvnversionsection.h): the stand-in for the platform's version resources.
#pragma once

#include <map>
#include <string>

// Key to UTF-8 value. Empty when the file cannot be read, is not ELF or has no (valid) version section; every
// length and offset read from the file is checked against the file's size before it is used.
std::map<std::string, std::string> ReadVersionSection(const std::string& AFileName);
