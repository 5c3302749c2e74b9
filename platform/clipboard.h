// The clipboard: an in-process store of one text per registered format name. Registering a name gives it a
// number (0xC000 upwards, the same number for the same name in any letter case); setting a text replaces whatever
// the clipboard held before, as a system clipboard does. Safe to use from any thread.
#pragma once

#include <cstdint>

#include "foundation/cvnexception.h"
#include "foundation/cvnstring.h"

uint16_t RegisterClipboardFormat(std::u16string_view AName);
// Empties the clipboard and places AText under the format.
void SetClipboardText(uint16_t AFormat, std::u16string_view AText);
bool ClipboardHasFormat(uint16_t AFormat);
// The text under the format; false (and AText empty) when the clipboard holds none.
bool GetClipboardText(uint16_t AFormat, String& AText);
void EmptyClipboard();
