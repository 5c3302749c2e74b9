// INI files: sections in square brackets and "key=value" lines, read whole into memory and written back whole, with
// section and key names compared without regard to case and every other line (comments, blank lines) kept as it was.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "foundation/cvnstring.h"

// The text of an INI file held in memory.
//
// Reading: lines end in LF or CR LF; a line "[name]" (blanks allowed around it and around the name) starts a section;
// a line with "=" is a key ("key = value": both trimmed); lines starting with ";" or "#", blank lines and anything
// else are kept but mean nothing. Keys before the first section belong to no section and are never found. When a
// section or a key appears twice, the first one counts.
//
// Encoding: a file that starts with the UTF-8 byte-order mark, or whose bytes are valid UTF-8, is read as UTF-8;
// any other file as Windows-1252 (the system's single-byte code page). It is written back in the encoding it was read
// in (with its byte-order mark, if it had one) and with its line breaks; a new file is UTF-8 with LF line breaks.
// A file in Windows-1252 that receives a character the code page cannot hold is written as UTF-8 with a byte-order
// mark instead, so that nothing is lost.
//
// Writing a key keeps its line in place (the key's spelling in the file stays); a new key goes after the last key
// line of its section, a new section at the end of the file.
class TIniFile {
public:
    // Reads the file when it exists (a missing file is an empty INI); an existing file that cannot be read raises
    // EOSError.
    explicit TIniFile(String AFileName);
    TIniFile(const TIniFile&) = delete;
    TIniFile& operator=(const TIniFile&) = delete;

    const String& FileName() const { return FFileName; }
    // Whether the file existed when it was read.
    bool FileExisted() const { return FFileExisted; }

    bool SectionExists(std::u16string_view ASection) const;
    bool ValueExists(std::u16string_view ASection, std::u16string_view AKey) const;
    // The section names in file order, each once (the first spelling of a name that appears twice).
    TStringArray ReadSections() const;
    // The key names of a section in file order (empty when the section does not exist).
    TStringArray ReadSection(std::u16string_view ASection) const;

    String ReadString(std::u16string_view ASection, std::u16string_view AKey, std::u16string_view ADefault) const;
    // Decimal (or "$" hexadecimal) text; ADefault when the key is absent or its value is no integer of 32 bits.
    int32_t ReadInteger(std::u16string_view ASection, std::u16string_view AKey, int32_t ADefault) const;
    // True for any non-zero integer, false for 0; ADefault when absent or not an integer.
    bool ReadBool(std::u16string_view ASection, std::u16string_view AKey, bool ADefault) const;
    // A decimal integer of 64 bits; ADefault when absent or not such an integer.
    int64_t ReadInt64(std::u16string_view ASection, std::u16string_view AKey, int64_t ADefault) const;
    // The value as ReadInteger / ReadInt64 take it; false when the key is absent or its value is no such integer.
    bool TryReadInteger(std::u16string_view ASection, std::u16string_view AKey, int32_t& AValue) const;
    bool TryReadInt64(std::u16string_view ASection, std::u16string_view AKey, int64_t& AValue) const;

    // A value holding a line break is refused ("Invalid value for the INI key %s"): it would end the line early and
    // smuggle another key into the file.
    void WriteString(std::u16string_view ASection, std::u16string_view AKey, std::u16string_view AValue);
    void WriteInteger(std::u16string_view ASection, std::u16string_view AKey, int32_t AValue);
    // "1" or "0".
    void WriteBool(std::u16string_view ASection, std::u16string_view AKey, bool AValue);

    // Removes every section of that name with its header and all its lines (up to the next section).
    void EraseSection(std::u16string_view ASection);

    // The whole text as it would be written.
    String Text() const;
    // Writes the file: a new file of mode 0600 (an INI may hold secrets) beside the target, flushed and renamed over
    // it, so that the name holds either the old or the whole new content; an existing file keeps its mode. A link
    // is followed: its target is replaced. Failures raise EOSError with the system's message.
    void UpdateFile();

private:
    struct TLocation {
        int SectionLine = -1; // index of the "[section]" line; -1 when the section is missing
        int KeyLine = -1;     // index of the key's line; -1 when the key is missing
        int InsertLine = -1;  // where a new key of the section goes
    };

    TLocation Locate(std::u16string_view ASection, std::u16string_view AKey) const;

    String FFileName;
    bool FFileExisted = false;
    TStringArray FLines;
    bool FUTF8 = true;
    bool FByteOrderMark = false;
    bool FCRLF = false;
};

// Reads settings from an INI file as TIniFile does (the same defaults) and notes what would otherwise pass in silence,
// so that a program can show it: a value that is no number where a number is read (the default is taken instead), a
// number outside the values a setting knows, and, on request, the keys of a section that no read asked for (a
// misspelt key) and keys written twice (only the first counts). The text values of keys whose names contain
// "Password", or resemble such a known key, are masked in the warnings.
class TIniSettingsReader {
public:
    explicit TIniSettingsReader(const TIniFile& AFile) : FFile(AFile) {}
    TIniSettingsReader(const TIniSettingsReader&) = delete;
    TIniSettingsReader& operator=(const TIniSettingsReader&) = delete;

    const TIniFile& File() const { return FFile; }

    // Each read marks the key as known for CheckUnknownKeys.
    bool ValueExists(std::u16string_view ASection, std::u16string_view AKey);
    String ReadString(std::u16string_view ASection, std::u16string_view AKey, std::u16string_view ADefault);
    int32_t ReadInteger(std::u16string_view ASection, std::u16string_view AKey, int32_t ADefault);
    // A number from AMin to AMax (the values of an enumeration); ADefault, with a warning, for any other value.
    int32_t ReadInteger(std::u16string_view ASection, std::u16string_view AKey, int32_t ADefault, int32_t AMin,
                        int32_t AMax);
    bool ReadBool(std::u16string_view ASection, std::u16string_view AKey, bool ADefault);
    int64_t ReadInt64(std::u16string_view ASection, std::u16string_view AKey, int64_t ADefault);
    // Marks a key as known that is read elsewhere (by another reader of the same file).
    void AddKnownKey(std::u16string_view ASection, std::u16string_view AKey);

    // A warning for every key of the section that no read asked for (naming the known key it most resembles, when
    // one is close), and for every key that appears a second time in the section.
    void CheckUnknownKeys(std::u16string_view ASection);

    // The warnings so far, in the order they were found.
    const TStringArray& Warnings() const { return FWarnings; }

private:
    struct TKnownKey {
        String Section;
        String Key;
        String Taken; // the value the read took, as text
    };

    const TIniFile& FFile;
    std::vector<TKnownKey> FKnown;
    TStringArray FWarnings;

    void Know(std::u16string_view ASection, std::u16string_view AKey, String ATaken);
    void WarnNotANumber(std::u16string_view ASection, std::u16string_view AKey, std::u16string_view AExpected,
                        const String& ADefault);
};
