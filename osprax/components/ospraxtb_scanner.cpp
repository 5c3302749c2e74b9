// ISAM dataset components, SQL statement scanner: takes one statement of a script, replaces each ":name" parameter
// reference by "?", optionally creates the parameters, and tracks the line and column where the next statement
// starts. Characters are classified by their Unicode classes, so a letter outside ASCII never counts as a blank.
#include <unicode/uchar.h>

#include "osprax/components/ospraxtb_params.h"

namespace osprax {

namespace {

// Works as one forward pass over UTF-16 text, taking quoted text, bracketed names, comments and
// parameter references as whole units so that a ";" or ":" inside quotes, brackets or a comment
// has no effect. The scan's index is shared by the main loop and two lambdas, one passing over
// blanks and comments, the other reading names. Position, line and column are in-out arguments, so
// a script is read by calling again with the same variables. The type table serves the optional
// suffix of a reference, as in ":Id::INTEGER".
struct TTypeName {
    std::u16string_view Name;
    TFieldType Type;
};

// Synonyms share a field type. An entry must consist of characters IsNameChar accepts, because the
// suffix is read up to the first other character; a name with a blank in it could never match.
constexpr TTypeName TypeNames[] = {
    {u"SMALLINT", ftSmallint}, {u"WORD", ftWord}, {u"INTEGER", ftInteger}, {u"INT", ftInteger},
    {u"LARGEINT", ftLargeint}, {u"AUTOINC", ftAutoInc}, {u"DECIMAL", ftBCD}, {u"NUMERIC", ftBCD},
    {u"FLOAT", ftFloat}, {u"MONEY", ftCurrency}, {u"CHARACTER", ftFixedChar}, {u"CHAR", ftFixedChar},
    {u"VARCHAR", ftString}, {u"WIDECHAR", ftWideString}, {u"GUID", ftGuid}, {u"BYTES", ftBytes},
    {u"BINARY", ftBytes}, {u"VARBYTES", ftVarBytes}, {u"VARBINARY", ftVarBytes}, {u"DATE", ftDate},
    {u"TIME", ftTime}, {u"TIMESTAMP", ftDateTime}, {u"BOOLEAN", ftBoolean}, {u"BOOL", ftBoolean},
    {u"BIT", ftBoolean}, {u"LONGVARBINARY", ftBlob}, {u"BLOB", ftBlob}, {u"LONGVARCHAR", ftMemo},
    {u"MEMO", ftMemo}, {u"GRAPHIC", ftGraphic},
};

// The code point at APos (0-based) and the code units it takes.
char32_t CodePointAt(const String& AText, size_t APos, size_t& ALength)
{
    // APos must be below the text's size. The pair D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200
    // = 0x1F600 with length 2.
    const char16_t c = AText[APos];
    ALength = 1;
    if (c >= 0xD800 && c <= 0xDBFF && APos + 1 < AText.size() && AText[APos + 1] >= 0xDC00 &&
        AText[APos + 1] <= 0xDFFF) {
        ALength = 2;
        return 0x10000 + ((static_cast<char32_t>(c) - 0xD800) << 10) + (static_cast<char32_t>(AText[APos + 1]) - 0xDC00);
    }
    // An unpaired surrogate comes back as itself with length 1, so a scan over malformed text
    // still advances.
    return c;
}

bool IsBlank(char32_t AChar)
{
    // Control characters count as blanks along with the space; from 128 up ICU decides, so a
    // no-break space (U+00A0) is one too.
    return AChar <= 32 || (AChar >= 128 && u_isUWhiteSpace(static_cast<UChar32>(AChar)));
}

// ASCII letters and digits, "_", "!", "$", "@", and letters, digits and combining marks of any script.
bool IsNameChar(char32_t AChar)
{
    if (AChar < 128)
        return (AChar >= u'a' && AChar <= u'z') || (AChar >= u'A' && AChar <= u'Z') ||
               (AChar >= u'0' && AChar <= u'9') || AChar == u'_' || AChar == u'!' || AChar == u'$' || AChar == u'@';
    // Marks are tested apart because u_isalnum rejects them; without this a name holding "e"
    // followed by U+0301 would end before the accent.
    const int8_t type = u_charType(static_cast<UChar32>(AChar));
    return u_isalnum(static_cast<UChar32>(AChar)) || type == U_NON_SPACING_MARK || type == U_COMBINING_SPACING_MARK;
}

} // namespace

TFieldType ParamTypeFromName(std::u16string_view ATypeName)
{
    for (const TTypeName& entry : TypeNames)
        if (SameText(entry.Name, ATypeName))
            return entry.Type;
    return ftUnknown;
}

// With "SELECT 1; SELECT 2" and position, line and column all 1, the ";" is at 9, so AStatementEnd
// is 9, the text is "SELECT 1 " and APos and AColumn come back as 11. ALastLine and ALastColumn
// receive where this statement began. Without ACreateParams references still become "?", but the
// parameters are left alone.
void TOSPRAXParams::ScanStatement(const String& AText, int& APos, String& AStatementText, bool ACreateParams,
                                  int& ALastColumn, int& ALastLine, int& AColumn, int& ALine, int* AStatementEnd)
{
    ALastLine = ALine;
    ALastColumn = AColumn;
    const size_t length = AText.size();
    size_t pos = APos < 1 ? 0 : static_cast<size_t>(APos - 1);
    const size_t start = pos;
    size_t lineStart = pos;
    // Positions are 1-based, so 0 can stand for "no semicolon met yet" until the end of the scan.
    if (AStatementEnd != nullptr)
        *AStatementEnd = 0;
    bool lineCounted = false;
    AStatementText.clear();
    if (ACreateParams)
        Clear();

    const auto skipBlanksAndComments = [&]() {
        for (;;) {
            const size_t before = pos;
            while (pos < length) {
                size_t charLength;
                const char32_t c = CodePointAt(AText, pos, charLength);
                if (!IsBlank(c))
                    break;
                AStatementText.append(AText, pos, charLength);
                pos += charLength;
                // CR LF counts once, at the LF; a CR on its own counts by itself.
                if (c == u'\n' || (c == u'\r' && (pos >= length || AText[pos] != u'\n'))) {
                    ++ALine;
                    lineStart = pos;
                    lineCounted = true;
                }
            }
            if (pos + 1 < length && AText[pos] == u'-' && AText[pos + 1] == u'-') {
                // Stops before the line break, which the next round takes as a blank and counts.
                while (pos < length && AText[pos] != u'\r' && AText[pos] != u'\n')
                    AStatementText += AText[pos++];
            } else if (pos + 1 < length && AText[pos] == u'/' && AText[pos + 1] == u'*') {
                AStatementText += u"/*";
                pos += 2;
                while (pos < length && !(AText[pos] == u'*' && pos + 1 < length && AText[pos + 1] == u'/')) {
                    const char16_t c = AText[pos++];
                    if (c == u'\n' || (c == u'\r' && (pos >= length || AText[pos] != u'\n'))) {
                        ++ALine;
                        lineStart = pos;
                        lineCounted = true;
                    }
                }
                if (pos < length) {
                    AStatementText += u"*/";
                    pos += 2;
                }
            }
            if (pos == before)
                return;
        }
    };

    // Advances by code points, so a surrogate pair is never split; the result is empty when no
    // name character follows.
    const auto readNameChars = [&]() {
        const size_t from = pos;
        while (pos < length) {
            size_t charLength;
            if (!IsNameChar(CodePointAt(AText, pos, charLength)))
                break;
            pos += charLength;
        }
        return AText.substr(from, pos - from);
    };

    while (pos < length) {
        skipBlanksAndComments();
        if (pos >= length)
            break;
        const char16_t c = AText[pos];
        if (c == u'\'' || c == u'"') {
            AStatementText += AText[pos++];
            while (pos < length) {
                const char16_t d = AText[pos++];
                AStatementText += d;
                if (d == c) {
                    // A doubled quote stays inside the literal: 'it''s :x' is copied whole and
                    // yields no parameter.
                    if (pos < length && AText[pos] == c) {
                        AStatementText += AText[pos++];
                        continue;
                    }
                    break;
                }
            }
        } else if (c == u'[') {
            while (pos < length) {
                const char16_t d = AText[pos++];
                AStatementText += d;
                if (d == u']')
                    break;
            }
        } else if (c == u';') {
            if (AStatementEnd != nullptr)
                *AStatementEnd = static_cast<int>(pos) + 1;
            ++pos;
            // Blanks and comments after the ";" still go into this statement's text, and the next
            // one then starts at its first real character.
            skipBlanksAndComments();
            break;
        } else if (c == u':') {
            ++pos;
            String name;
            if (pos < length && AText[pos] == u'"') {
                ++pos;
                while (pos < length) {
                    const char16_t d = AText[pos++];
                    if (d == u'"') {
                        // A doubled quote in a quoted name stands for one, so :"a""b" names a"b.
                        if (pos < length && AText[pos] == u'"') {
                            name += u'"';
                            ++pos;
                            continue;
                        }
                        break;
                    }
                    name += d;
                }
            } else if (pos < length && AText[pos] == u'[') {
                ++pos;
                while (pos < length && AText[pos] != u']')
                    name += AText[pos++];
                if (pos < length)
                    ++pos;
            } else {
                name = readNameChars();
            }
            TFieldType type = ftUnknown;
            // The suffix is consumed without being copied, so ":Id::INTEGER" leaves just "?"; an
            // unlisted type name gives ftUnknown.
            if (pos + 1 < length && AText[pos] == u':' && AText[pos + 1] == u':') {
                pos += 2;
                type = ParamTypeFromName(readNameChars());
            }
            // Runs per named reference in text order, so a name used twice is passed twice.
            if (ACreateParams && !name.empty())
                CreateParam(type, name);
            AStatementText += u'?';
        } else {
            size_t charLength;
            CodePointAt(AText, pos, charLength);
            AStatementText.append(AText, pos, charLength);
            pos += charLength;
        }
    }
    APos = static_cast<int>(pos) + 1;
    if (AStatementEnd != nullptr && *AStatementEnd == 0)
        *AStatementEnd = APos;
    // After a counted line break the column restarts from that line's beginning; otherwise it
    // grows by the UTF-16 units consumed, as the statement may have begun mid-line.
    if (lineCounted)
        AColumn = static_cast<int>(pos - lineStart) + 1;
    else
        AColumn += static_cast<int>(pos - start);
}

} // namespace osprax
