// Text in the Windows ANSI code pages: Windows-1252 through the foundation's own table, every other code page
// (single-byte ones such as 1251, double-byte ones such as 932, and 65001 as UTF-8) through ICU converters.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "foundation/cvnstring.h"

// One code page. Descriptions are built on first use and kept for the life of the process, so a reference to one
// stays valid without a lock; every member may be called from any thread.
class TCVNCodePage {
public:
    // The description of a code page; raises Exception "The code page %s is not supported" when there is no
    // converter for it.
    static const TCVNCodePage& Find(uint32_t ACodePage);
    static bool IsSupported(uint32_t ACodePage);

    uint32_t Number() const { return FNumber; }
    // True when every character is one byte (no lead bytes).
    bool SingleByte() const { return FSingleByte; }
    // Whether the byte starts a character of two or more bytes (never in a single-byte code page).
    bool IsLeadByte(uint8_t AByte) const { return FLeadByte[AByte]; }
    // The character one byte stands for; U+FFFD for a lead byte or a byte the code page leaves undefined (in a
    // multi-byte code page; Windows-1252 maps its undefined bytes to the same code point).
    char16_t ByteToChar(uint8_t AByte) const { return FToUnicode[AByte]; }
    // The single byte of a character; -1 when the code page has no single byte for it.
    int CharToByte(char16_t AChar) const;

    // Bytes to UTF-16. Invalid or incomplete sequences of a multi-byte code page become U+FFFD.
    String ToString(std::string_view AText) const;
    // The same into a caller's buffer, which keeps its capacity between calls.
    void ToString(std::string_view AText, String& AResult) const;
    // UTF-16 to bytes; characters the code page cannot hold become "?".
    std::string FromString(std::u16string_view AText) const;

    TCVNCodePage(const TCVNCodePage&) = delete;
    TCVNCodePage& operator=(const TCVNCodePage&) = delete;

private:
    TCVNCodePage() = default;
    friend struct TCVNCodePageBuilder;

    uint32_t FNumber = 0;
    std::string FConverterName; // empty for Windows-1252
    bool FSingleByte = true;
    char16_t FToUnicode[256] = {};
    bool FLeadByte[256] = {};
    std::u16string FFromUnicodeKeys; // single-byte pages other than 1252: sorted characters ...
    std::string FFromUnicodeBytes;   // ... and their bytes
};

// Shorthands: a text in a code page to UTF-16 and back.
String CodePageToString(std::string_view AText, uint32_t ACodePage);
std::string StringToCodePage(std::u16string_view AText, uint32_t ACodePage);
