// INI files held in memory: reading with encoding detection, case-insensitive look-up, writing keys in place and
// replacing the file whole through a temporary file.
#include "platform/inifile.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <string>

#include "foundation/cvnexception.h"
#include "foundation/cvnos.h"
#include "foundation/cvnsecret.h"

namespace {

// U+FEFF in UTF-8.
constexpr std::string_view ByteOrderMark = "\xEF\xBB\xBF";

// The trimmed section name when the line is a section header.
bool ParseSection(std::u16string_view ALine, String& AName)
{
    // "[ Main ]" with blanks around it gives "Main". The size test keeps a lone "[" from passing
    // as both brackets; "[]" is accepted as a section with an empty name.
    const String line = TrimText(ALine);
    if (line.size() < 2 || line.front() != u'[' || line.back() != u']')
        return false;
    AName = TrimText(std::u16string_view(line).substr(1, line.size() - 2));
    return true;
}

// The trimmed key and value when the line is a key line.
bool ParseKey(std::u16string_view ALine, String& AKey, String* AValue)
{
    // Splits at the first equals sign, so "a = b=c" gives the key "a" and the value "b=c".
    // Comments, lines that start with a bracket, lines without an equals sign and lines with an
    // empty key are not key lines. AValue may be null when only the key is wanted.
    const String line = TrimText(ALine);
    if (line.empty() || line.front() == u';' || line.front() == u'#' || line.front() == u'[')
        return false;
    const size_t eq = line.find(u'=');
    if (eq == String::npos)
        return false;
    AKey = TrimText(std::u16string_view(line).substr(0, eq));
    if (AKey.empty())
        return false;
    if (AValue != nullptr)
        *AValue = TrimText(std::u16string_view(line).substr(eq + 1));
    return true;
}

// A null character counts as well. It needs a search of its own because the string literal given
// to find_first_of ends at its first null.
bool HasLineBreak(std::u16string_view AText)
{
    return AText.find_first_of(u"\r\n") != std::u16string_view::npos || AText.find(u'\0') != std::u16string_view::npos;
}

[[noreturn]] void RaiseInvalid(std::u16string_view AWhat, std::u16string_view AName)
{
    throw Exception(FormatMessageParams(u"Invalid %s for the INI key %s", {String(AWhat), String(AName)}));
}

// write may take only part of the bytes or be interrupted by a signal, so the loop goes on from
// where the last call stopped. Any other error raises with the errno of that call.
void WriteAll(int AHandle, const std::string& ABytes)
{
    size_t done = 0;
    while (done < ABytes.size()) {
        const ssize_t written = ::write(AHandle, ABytes.data() + done, ABytes.size() - done);
        if (written < 0) {
            if (errno == EINTR)
                continue;
            RaiseLastOSError();
        }
        done += static_cast<size_t>(written);
    }
}

} // namespace

// Loads the whole file and closes it again; later changes stay in memory until UpdateFile. A
// missing file, or a missing folder on the way to it, is not an error and gives an empty object
// with default settings. Any other failure to open or read raises.
TIniFile::TIniFile(String AFileName) : FFileName(std::move(AFileName))
{
    const std::string path = StringToUTF8(FFileName);
    const int handle = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (handle < 0) {
        if (errno == ENOENT || errno == ENOTDIR)
            return;
        RaiseLastOSError();
    }
    std::string bytes;
    char buffer[65536];
    for (;;) {
        const ssize_t count = ::read(handle, buffer, sizeof(buffer));
        if (count < 0) {
            if (errno == EINTR)
                continue;
            // Saved first, as close may change errno.
            const int code = errno;
            ::close(handle);
            RaiseOSError(code);
        }
        if (count == 0)
            break;
        bytes.append(buffer, static_cast<size_t>(count));
    }
    ::close(handle);
    FFileExisted = true;

    std::string_view content(bytes);
    String text;
    // With the mark present the text is taken as UTF-8 without the round-trip test below. The flag
    // lets UpdateFile write the mark back.
    if (content.substr(0, ByteOrderMark.size()) == ByteOrderMark) {
        FByteOrderMark = true;
        content.remove_prefix(ByteOrderMark.size());
        text = UTF8ToString(content);
    } else {
        text = UTF8ToString(content);
        // Invalid UTF-8 does not survive the round trip: the file is in the single-byte code page.
        if (StringToUTF8(text) != content) {
            // Remembered so that UpdateFile writes the file in the same code page.
            FUTF8 = false;
            text = AnsiToString(content);
        }
    }
    // The first line break decides for the whole file. Text() uses it for each line, so a file
    // with mixed breaks comes out uniform once it is written.
    const size_t firstBreak = text.find(u'\n');
    FCRLF = firstBreak != String::npos && firstBreak > 0 && text[firstBreak - 1] == u'\r';
    size_t start = 0;
    // Splits at each line feed and drops one carriage return before it: "a\r\nb" gives "a" and
    // "b". A break at the very end adds no empty line, because start has then reached the size.
    while (start < text.size()) {
        size_t end = text.find(u'\n', start);
        if (end == String::npos)
            end = text.size();
        size_t lineEnd = end;
        if (lineEnd > start && text[lineEnd - 1] == u'\r')
            --lineEnd;
        FLines.emplace_back(text, start, lineEnd - start);
        start = end + 1;
    }
}

TIniFile::TLocation TIniFile::Locate(std::u16string_view ASection, std::u16string_view AKey) const
{
    TLocation location;
    bool inSection = false;
    String name;
    for (int i = 0; i < static_cast<int>(FLines.size()); ++i) {
        if (ParseSection(FLines[i], name)) {
            if (inSection)
                break; // the first section of that name counts
            if (SameText(name, ASection)) {
                inSection = true;
                location.SectionLine = i;
                location.InsertLine = i + 1;
            }
            continue;
        }
        if (!inSection || !ParseKey(FLines[i], name, nullptr))
            continue;
        // Keeps moving after the key is found, which is why the loop does not stop at a match.
        location.InsertLine = i + 1;
        // The first of several equal keys counts. An empty AKey asks for the section alone and
        // matches nothing.
        if (location.KeyLine < 0 && !AKey.empty() && SameText(name, AKey))
            location.KeyLine = i;
    }
    return location;
}

bool TIniFile::SectionExists(std::u16string_view ASection) const
{
    return Locate(ASection, {}).SectionLine >= 0;
}

bool TIniFile::ValueExists(std::u16string_view ASection, std::u16string_view AKey) const
{
    return Locate(ASection, AKey).KeyLine >= 0;
}

// Lists sections in file order. Names that differ only in letter case appear once, in the spelling
// found first.
TStringArray TIniFile::ReadSections() const
{
    TStringArray sections;
    String name;
    for (const String& line : FLines)
        if (ParseSection(line, name) &&
            std::none_of(sections.begin(), sections.end(), [&name](const String& AName) { return SameText(AName, name); }))
            sections.push_back(name);
    return sections;
}

// Returns the keys of the first section of that name, repeated ones included; CheckUnknownKeys
// relies on that to find duplicates.
TStringArray TIniFile::ReadSection(std::u16string_view ASection) const
{
    TStringArray keys;
    const TLocation location = Locate(ASection, {});
    if (location.SectionLine < 0)
        return keys;
    String key;
    // InsertLine serves as the end, since the section has no key line from there on.
    for (int i = location.SectionLine + 1; i < location.InsertLine; ++i)
        if (ParseKey(FLines[i], key, nullptr))
            keys.push_back(key);
    return keys;
}

// The default stands for a missing key only: a key with nothing after its equals sign gives an
// empty string.
String TIniFile::ReadString(std::u16string_view ASection, std::u16string_view AKey,
                            std::u16string_view ADefault) const
{
    const TLocation location = Locate(ASection, AKey);
    if (location.KeyLine < 0)
        return String(ADefault);
    String key;
    String value;
    ParseKey(FLines[location.KeyLine], key, &value);
    return value;
}

// False covers a missing key, text that is not a number and a number too large alike. A caller who
// must tell these apart asks ValueExists as well, as TIniSettingsReader does.
bool TIniFile::TryReadInt64(std::u16string_view ASection, std::u16string_view AKey, int64_t& AValue) const
{
    if (!ValueExists(ASection, AKey))
        return false;
    try {
        return TryParseInteger(ReadString(ASection, AKey, {}), AValue);
    } catch (const Exception&) {
        return false; // digits beyond Int64
    }
}

// Leaves AValue alone unless it succeeds. A number that fits 64 bits but not 32, such as
// 3000000000, is refused rather than cut.
bool TIniFile::TryReadInteger(std::u16string_view ASection, std::u16string_view AKey, int32_t& AValue) const
{
    int64_t value = 0;
    if (!TryReadInt64(ASection, AKey, value) || value < INT32_MIN || value > INT32_MAX)
        return false;
    AValue = static_cast<int32_t>(value);
    return true;
}

// A value that cannot be used gives the default without any notice; the TIniSettingsReader methods
// add the warning.
int32_t TIniFile::ReadInteger(std::u16string_view ASection, std::u16string_view AKey, int32_t ADefault) const
{
    int32_t value = 0;
    return TryReadInteger(ASection, AKey, value) ? value : ADefault;
}

int64_t TIniFile::ReadInt64(std::u16string_view ASection, std::u16string_view AKey, int64_t ADefault) const
{
    int64_t value = 0;
    return TryReadInt64(ASection, AKey, value) ? value : ADefault;
}

bool TIniFile::ReadBool(std::u16string_view ASection, std::u16string_view AKey, bool ADefault) const
{
    if (!ValueExists(ASection, AKey))
        return ADefault;
    // The default goes along as 1 or 0, so text such as "yes" gives the default, while any number
    // other than 0, even -1, means true.
    const int32_t value = ReadInteger(ASection, AKey, ADefault ? 1 : 0);
    return value != 0;
}

// Changes the lines in memory only. The checks ensure that the new line is read back as the same
// section and key: a key that starts with a semicolon would become a comment, and one with outer
// blanks would be trimmed on reading and never match again.
void TIniFile::WriteString(std::u16string_view ASection, std::u16string_view AKey, std::u16string_view AValue)
{
    if (ASection.empty() || HasLineBreak(ASection) || ASection.find(u']') != std::u16string_view::npos ||
        TrimText(ASection) != ASection)
        RaiseInvalid(u"section", ASection);
    if (AKey.empty() || HasLineBreak(AKey) || AKey.find(u'=') != std::u16string_view::npos ||
        TrimText(AKey) != AKey || AKey.front() == u';' || AKey.front() == u'#' || AKey.front() == u'[')
        RaiseInvalid(u"name", AKey);
    // A break in the value would start a new line, which could then be read as another key or
    // section.
    if (HasLineBreak(AValue))
        RaiseInvalid(u"value", AKey);
    const TLocation location = Locate(ASection, AKey);
    if (location.KeyLine >= 0) {
        // The key keeps the spelling it has in the file, not the one passed in. Blanks around the
        // equals sign are dropped.
        String key;
        ParseKey(FLines[location.KeyLine], key, nullptr);
        FLines[location.KeyLine] = key + u"=" + String(AValue);
    } else if (location.SectionLine >= 0) {
        FLines.insert(FLines.begin() + location.InsertLine, String(AKey) + u"=" + String(AValue));
    } else {
        // Sets a new section off with an empty line, unless the file is empty or already ends with
        // a blank one.
        if (!FLines.empty() && !TrimText(FLines.back()).empty())
            FLines.emplace_back();
        FLines.push_back(u"[" + String(ASection) + u"]");
        FLines.push_back(String(AKey) + u"=" + String(AValue));
    }
}

void TIniFile::WriteInteger(std::u16string_view ASection, std::u16string_view AKey, int32_t AValue)
{
    WriteString(ASection, AKey, IntToStr(AValue));
}

void TIniFile::WriteBool(std::u16string_view ASection, std::u16string_view AKey, bool AValue)
{
    WriteString(ASection, AKey, AValue ? u"1" : u"0");
}

// Removes each section of that name, not just the one Locate finds; otherwise a second one would
// come into force once the first was gone. All lines up to the next header go, including comments.
void TIniFile::EraseSection(std::u16string_view ASection)
{
    String name;
    for (size_t i = 0; i < FLines.size();) {
        if (!ParseSection(FLines[i], name) || !SameText(name, ASection)) {
            ++i;
            continue;
        }
        size_t end = i + 1;
        while (end < FLines.size() && !ParseSection(FLines[end], name))
            ++end;
        // The index stays where it is, because the next header has moved into this place and must
        // be tested too.
        FLines.erase(FLines.begin() + static_cast<ptrdiff_t>(i), FLines.begin() + static_cast<ptrdiff_t>(end));
    }
}

// Ends each line with the break found on loading, the last line too, even if the file had none
// there.
String TIniFile::Text() const
{
    String text;
    const std::u16string_view lineBreak = FCRLF ? u"\r\n" : u"\n";
    for (const String& line : FLines) {
        text += line;
        text += lineBreak;
    }
    return text;
}

// Writes a temporary file beside the target, flushes it and renames it over the target, so a
// reader sees either the old content or the new, never a part. If any step up to the rename fails,
// the temporary file is removed, the target stays as it was and the error is raised.
void TIniFile::UpdateFile()
{
    const String text = Text();
    std::string bytes;
    bool utf8 = FUTF8;
    bool byteOrderMark = FByteOrderMark;
    if (!utf8) {
        bytes = StringToAnsi(text);
        // Text that the code page cannot hold would be lost, so the file switches to UTF-8. The
        // mark is added so that the next load recognises the encoding at once.
        if (AnsiToString(bytes) != text) {
            utf8 = true;
            byteOrderMark = true;
        }
    }
    if (utf8) {
        bytes = byteOrderMark ? std::string(ByteOrderMark) : std::string();
        bytes += StringToUTF8(text);
    }

    // A link is followed, so that the file it names is replaced and the link stays.
    std::string target = StringToUTF8(FFileName);
    char resolved[PATH_MAX];
    struct stat info {};
    bool existing = false;
    if (::lstat(target.c_str(), &info) == 0) {
        if (S_ISLNK(info.st_mode) && ::realpath(target.c_str(), resolved) != nullptr)
            target = resolved;
        // Fills info again through stat, so the mode taken over below is that of the file itself
        // and not of a link.
        existing = ::stat(target.c_str(), &info) == 0;
    }
    const size_t slash = target.rfind('/');
    // The temporary file must be in the same folder, since rename cannot cross file systems.
    // "/etc/app.ini" gives "/etc"; for "/app.ini" the slash is at 0, and the minimum length of 1
    // keeps "/" instead of an empty name.
    const std::string folder = slash == std::string::npos ? std::string(".") : target.substr(0, std::max<size_t>(slash, 1));
    const std::string name = slash == std::string::npos ? target : target.substr(slash + 1);
    std::string temporary = folder + "/." + name + ".XXXXXX";
    // Replaces the X letters in the string itself, so temporary holds the real name for the rename
    // or the removal.
    const int handle = ::mkostemp(temporary.data(), O_CLOEXEC); // mode 0600
    if (handle < 0)
        RaiseLastOSError();
    int failure = 0;
    // Gives the new file the permissions of the one it replaces; the mask leaves out the file type
    // bits. A file that did not exist keeps 0600.
    if (existing && ::fchmod(handle, info.st_mode & 07777) != 0)
        failure = errno;
    if (failure == 0) {
        // The exception is turned into a code here so that the handle is still closed and the
        // temporary file removed before the error is raised.
        try {
            WriteAll(handle, bytes);
        } catch (const EOSError& e) {
            failure = e.Code();
        }
    }
    // The data must reach the disk before the rename; otherwise a crash could leave the final name
    // on an incomplete file.
    if (failure == 0 && ::fsync(handle) != 0)
        failure = errno;
    // Close can report a late write error. It counts only if nothing failed earlier, so the first
    // cause is the one raised.
    if (::close(handle) != 0 && failure == 0)
        failure = errno;
    if (failure != 0) {
        ::unlink(temporary.c_str());
        RaiseOSError(failure);
    }
    if (::rename(temporary.c_str(), target.c_str()) != 0) {
        const int code = errno;
        ::unlink(temporary.c_str());
        RaiseOSError(code);
    }
    // Flushes the folder so that the rename itself survives a crash. Failures are ignored, as the
    // new file is already in place.
    const int directory = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (directory >= 0) {
        ::fsync(directory);
        ::close(directory);
    }
    FFileExisted = true;
}

// ---- TIniSettingsReader ---------------------------------------------------------------------------------------------

namespace {

// The number of single-character insertions, deletions and replacements that turn one name into the other, without
// regard to letter case.
size_t NameDistance(std::u16string_view A, std::u16string_view B)
{
    // Classic edit distance with a single row: after round i, row[j] is the distance between the
    // first i characters of a and the first j of b. Swapped letters cost two, so "Prot" is 2 away
    // from "Port".
    const String a = UpperCase(A);
    const String b = UpperCase(B);
    std::vector<size_t> row(b.size() + 1);
    for (size_t j = 0; j <= b.size(); ++j)
        row[j] = j;
    for (size_t i = 1; i <= a.size(); ++i) {
        // Holds the previous round's value for j - 1, which the single row has already overwritten
        // by the time it is needed.
        size_t diagonal = row[0];
        row[0] = i;
        for (size_t j = 1; j <= b.size(); ++j) {
            const size_t above = row[j];
            // The cheapest of deleting a character, inserting one, and replacing one, the last
            // being free when the characters are equal.
            row[j] = std::min({above + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
            diagonal = above;
        }
    }
    return row[b.size()];
}

} // namespace

// Records that the program understands a key, and which value it took. Each key has one entry,
// without regard to letter case, and a later read replaces the value of an earlier one.
// CheckUnknownKeys compares the file with this list.
void TIniSettingsReader::Know(std::u16string_view ASection, std::u16string_view AKey, String ATaken)
{
    for (TKnownKey& known : FKnown) {
        if (SameText(known.Section, ASection) && SameText(known.Key, AKey)) {
            known.Taken = std::move(ATaken);
            return;
        }
    }
    FKnown.push_back(TKnownKey{String(ASection), String(AKey), std::move(ATaken)});
}

// Makes a key known without reading it as a setting; the recorded value is the raw text, or empty
// when the key is absent.
void TIniSettingsReader::AddKnownKey(std::u16string_view ASection, std::u16string_view AKey)
{
    Know(ASection, AKey, FFile.ReadString(ASection, AKey, {}));
}

// (A number is never a secret: "Password Hash Type" is a setting, not a password.)
void TIniSettingsReader::WarnNotANumber(std::u16string_view ASection, std::u16string_view AKey,
                                        std::u16string_view AExpected, const String& ADefault)
{
    // The callers make sure the key exists, so the text shown is what the file really holds.
    FWarnings.push_back(FormatMessageParams(
        u"The value \"%s\" of the INI key \"%s\" in the section [%s] is not %s: the default %s is taken",
        {FFile.ReadString(ASection, AKey, {}), String(AKey), String(ASection), String(AExpected), ADefault}));
}

// Merely asking for a key makes it known, whether it is there or not.
bool TIniSettingsReader::ValueExists(std::u16string_view ASection, std::u16string_view AKey)
{
    const bool exists = FFile.ValueExists(ASection, AKey);
    if (exists)
        AddKnownKey(ASection, AKey);
    else
        Know(ASection, AKey, String());
    return exists;
}

String TIniSettingsReader::ReadString(std::u16string_view ASection, std::u16string_view AKey,
                                      std::u16string_view ADefault)
{
    String value = FFile.ReadString(ASection, AKey, ADefault);
    // Records the value in use, which is the default when the key is missing.
    Know(ASection, AKey, value);
    return value;
}

int32_t TIniSettingsReader::ReadInteger(std::u16string_view ASection, std::u16string_view AKey, int32_t ADefault)
{
    return ReadInteger(ASection, AKey, ADefault, INT32_MIN, INT32_MAX);
}

// A value outside the range is replaced by the default, not moved to the nearest limit: with 1 to
// 65535 and the default 8080, 70000 gives 8080 and a warning. ADefault itself is not checked
// against the range.
int32_t TIniSettingsReader::ReadInteger(std::u16string_view ASection, std::u16string_view AKey, int32_t ADefault,
                                        int32_t AMin, int32_t AMax)
{
    int32_t value = 0;
    if (!FFile.TryReadInteger(ASection, AKey, value) || value < AMin || value > AMax) {
        value = ADefault;
        // A missing key takes the default silently; only a value that is present but unusable
        // deserves a warning.
        if (FFile.ValueExists(ASection, AKey))
            WarnNotANumber(ASection, AKey,
                           AMin == INT32_MIN && AMax == INT32_MAX
                               ? String(u"a number")
                               : FormatMessageParams(u"a number from %s to %s", {IntToStr(AMin), IntToStr(AMax)}),
                           IntToStr(ADefault));
    }
    Know(ASection, AKey, IntToStr(value));
    return value;
}

// Any number other than 0 is true. Text, or a number beyond 32 bits, gives the default and a
// warning.
bool TIniSettingsReader::ReadBool(std::u16string_view ASection, std::u16string_view AKey, bool ADefault)
{
    int32_t number = 0;
    bool value = ADefault;
    if (FFile.TryReadInteger(ASection, AKey, number))
        value = number != 0;
    else if (FFile.ValueExists(ASection, AKey))
        WarnNotANumber(ASection, AKey, u"a number (0: off, any other: on)", ADefault ? u"1" : u"0");
    Know(ASection, AKey, value ? u"1" : u"0");
    return value;
}

int64_t TIniSettingsReader::ReadInt64(std::u16string_view ASection, std::u16string_view AKey, int64_t ADefault)
{
    int64_t value = ADefault;
    if (!FFile.TryReadInt64(ASection, AKey, value)) {
        // Set again because the failed call had the variable to write to.
        value = ADefault;
        if (FFile.ValueExists(ASection, AKey))
            WarnNotANumber(ASection, AKey, u"a number", IntToStr(ADefault));
    }
    Know(ASection, AKey, IntToStr(value));
    return value;
}

// Call this after all settings of the section have been read or passed to AddKnownKey; a key not
// recorded by then is reported as unknown. It only adds warnings and changes no value.
void TIniSettingsReader::CheckUnknownKeys(std::u16string_view ASection)
{
    TStringArray seen;
    for (const String& key : FFile.ReadSection(ASection)) {
        // Each repetition gets its own warning and is then skipped, so the search for a similar
        // name runs only for the first occurrence.
        if (std::any_of(seen.begin(), seen.end(), [&key](const String& AKey) { return SameText(AKey, key); })) {
            FWarnings.push_back(FormatMessageParams(
                u"The INI key \"%s\" appears more than once in the section [%s]: only its first value, \"%s\", counts",
                {key, String(ASection), MaskSecretProperty(key, FFile.ReadString(ASection, key, {}))}));
            continue;
        }
        seen.push_back(key);
        const TKnownKey* closest = nullptr;
        // Starts at the maximum so that the first candidate is always taken; on a tie the key
        // recorded earlier stays.
        size_t distance = SIZE_MAX;
        bool known = false;
        for (const TKnownKey& candidate : FKnown) {
            if (!SameText(candidate.Section, ASection))
                continue;
            if (SameText(candidate.Key, key)) {
                known = true;
                break;
            }
            const size_t d = NameDistance(candidate.Key, key);
            if (d < distance) {
                distance = d;
                closest = &candidate;
            }
        }
        if (known)
            continue;
        // A slip of a letter or two (never more than a third of the name) names the key that was probably meant; the
        // value of a misspelt secret key is as secret as the key's.
        if (closest != nullptr && (distance > 2 || distance * 3 > key.size()))
            closest = nullptr;
        // The limit above in numbers: "Passwrd" is 1 away from "Password", and 3 is not more than
        // its 7 letters, so the suggestion stays. "Prot" is 2 away from "Port", but 6 is more than
        // 4, so none is made.
        const String value = FFile.ReadString(ASection, key, {});
        // With a suggestion the value is masked under both names, as either of them may mark it as
        // secret.
        String warning = FormatMessageParams(
            u"The INI key \"%s\" in the section [%s] is not known: its value \"%s\" is ignored",
            {key, String(ASection),
             closest != nullptr ? MaskSecretProperty(closest->Key, MaskSecretProperty(key, value))
                                : MaskSecretProperty(key, value)});
        // Adds the suggested key and the value the program took for it, masked by that key's own
        // name.
        if (closest != nullptr)
            warning += FormatMessageParams(u" (did you mean \"%s\"? it is \"%s\")",
                                           {closest->Key, MaskSecretProperty(closest->Key, closest->Taken)});
        FWarnings.push_back(std::move(warning));
    }
}
