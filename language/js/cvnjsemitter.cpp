/*
 * Collects JavaScript or HTML text in one string and reads the comma-separated entries that name
 * an application's external files. Every write ends in Emit, which appends, or inserts at the
 * anchor while one is set, so indentation, new lines and filled templates follow the same write
 * position. The compressed flag decides how much layout the helpers produce. The entry functions
 * keep no state: FieldOf cuts out one field, and the public functions trim, compare or join around
 * it.
 */
#include "language/js/cvnjsemitter.h"

#include <array>

#include "foundation/cvnos.h"

// ---- Emitter ----------------------------------------------------------------------------------------------------

void TCVNJavaScriptEmitter::Reset()
{
    FText.clear();
    FIndentationLevel = -1;
    ClearAnchor();
}

String TCVNJavaScriptEmitter::GetIndentation() const
{
    if (FCompressed || FIndentationLevel < 0)
        return {};
    // Level -1 means no indentation, so level 0 gives 3 blanks and level 2 gives 9.
    return String(static_cast<size_t>(FIndentationLevel + 1) * 3, u' ');
}

String TCVNJavaScriptEmitter::GetNewLine() const
{
    if (!FCompressed)
        return u"\r\n";
    // With an anchor, the character that matters is the one before the insert position, not the
    // last one of the text.
    const size_t position = HasAnchor() ? static_cast<size_t>(FAnchorIndex) : FText.size();
    if (position == 0)
        return u" ";
    switch (FText[position - 1]) {
    case u' ':
    case u'(':
    case u')':
    case u':':
    case u';':
    case u'{':
    case u'}':
        return {};
    default:
        // After a letter, a digit or a comma, for example, the blank stays, so "else" and a
        // following name can't merge.
        return u" ";
    }
}

void TCVNJavaScriptEmitter::EmitSpace()
{
    if (!FCompressed)
        Emit(u" ");
}

void TCVNJavaScriptEmitter::SetAnchor()
{
    FAnchorStartIndex = static_cast<int32_t>(FText.size());
    FAnchorIndex = FAnchorStartIndex;
}

void TCVNJavaScriptEmitter::Emit(std::u16string_view AText)
{
    if (AText.empty())
        return;
    if (!HasAnchor()) {
        FText.append(AText);
        return;
    }
    // The anchor may lie beyond the text after a caller shortened nothing, but never past its end.
    const size_t position = std::min(static_cast<size_t>(FAnchorIndex), FText.size());
    // Moving the position past the insert keeps successive writes in order. With "ab" and an
    // anchor at 2, writing "cd" moves it to 4; after RewindAnchor, "xy" goes in at 2 and gives
    // "abxycd".
    FText.insert(position, AText);
    FAnchorIndex = static_cast<int32_t>(position + AText.size());
}

void TCVNJavaScriptEmitter::EmitTemplate(std::u16string_view ATemplate, std::u16string_view AClassName,
                                         std::u16string_view AParentClassName, std::u16string_view AMethodName,
                                         std::u16string_view AFunctionName)
{
    String text(ATemplate);
    if (!AClassName.empty())
        text = ReplaceAll(text, u"<CN>", AClassName);
    if (!AParentClassName.empty())
        text = ReplaceAll(text, u"<PCN>", AParentClassName);
    if (!AMethodName.empty())
        text = ReplaceAll(text, u"<MN>", AMethodName);
    if (!AFunctionName.empty())
        text = ReplaceAll(text, u"<FN>", AFunctionName);
    // Layout marks are replaced after the names, so a mark inside a given name is laid out too.
    // Compressed, "<CRLF>" becomes a blank whatever stands before it, unlike GetNewLine.
    if (FCompressed) {
        text = ReplaceAll(text, u"<CRLF>", u" ");
        text = ReplaceAll(text, u"<INDENT>", u"");
        text = ReplaceAll(text, u"<WS>", u"");
    } else {
        text = ReplaceAll(text, u"<CRLF>", u"\r\n");
        text = ReplaceAll(text, u"<INDENT>", u"   ");
        text = ReplaceAll(text, u"<WS>", u" ");
    }
    Emit(text);
}

// ---- Included external files ------------------------------------------------------------------------------------

namespace {

// The index is the TCVNContentKind value, so the order must match the enum. ckOther sizes the
// array and has no name itself.
constexpr std::array<std::u16string_view, ckOther> ContentKindNames = {
    u"JavaScript", u"HTML",   u"CSS",    u"JSON",        u"Font",        u"Image",       u"Audio",
    u"Video",      u"PDF",    u"Icon",   u"Module",      u"Application", u"Request Log", u"Event Log",
};

// The field at AIndex of a text separated by ASeparator; the last asked-for field keeps the rest when ARest.
String FieldOf(std::u16string_view AText, char16_t ASeparator, int AIndex, bool ARest)
{
    size_t start = 0;
    for (int i = 0; i < AIndex; ++i) {
        const size_t next = AText.find(ASeparator, start);
        // Too few separators give an empty field, the same result as a field that is present but
        // empty.
        if (next == std::u16string_view::npos)
            return {};
        start = next + 1;
    }
    // For "f,k,x,y" and index 2, start is 4: with ARest the result is "x,y", without it "x".
    if (ARest)
        return String(AText.substr(start));
    const size_t end = AText.find(ASeparator, start);
    return String(AText.substr(start, end == std::u16string_view::npos ? std::u16string_view::npos : end - start));
}

String FontField(std::u16string_view ASpec, int AIndex)
{
    return TrimText(FieldOf(ReplaceAll(ASpec, u";", u"~"), u'~', AIndex, false));
}

} // namespace

TCVNContentKind ContentKindFromName(std::u16string_view AName)
{
    const String name = TrimText(AName);
    if (name.empty())
        return ckJavaScript;
    for (size_t i = 0; i < ContentKindNames.size(); ++i)
        if (SameText(name, ContentKindNames[i]))
            return static_cast<TCVNContentKind>(i);
    return ckOther;
}

String ContentKindName(TCVNContentKind AKind)
{
    // The range check also protects the array from values outside the enum.
    return AKind >= 0 && AKind < ckOther ? String(ContentKindNames[static_cast<size_t>(AKind)]) : String();
}

String ExternalFileName(std::u16string_view AEntry) { return TrimText(FieldOf(AEntry, u',', 0, false)); }

String ExternalFileKind(std::u16string_view AEntry) { return TrimText(FieldOf(AEntry, u',', 1, false)); }

String ExternalFileOptions(std::u16string_view AEntry) { return FieldOf(AEntry, u',', 2, true); }

// Nothing is escaped: a comma in the file name or kind would shift the fields when the entry is
// read back. Commas in the options are harmless, since they come last.
String MakeExternalFileEntry(std::u16string_view AFileName, std::u16string_view AKind, std::u16string_view AOptions)
{
    String entry(AFileName);
    entry += u',';
    entry += AKind;
    entry += u',';
    entry += AOptions;
    return entry;
}

bool IsExternalFileURL(std::u16string_view AFileName)
{
    const String lower = LowerCase(TrimText(AFileName));
    return lower.starts_with(u"http://") || lower.starts_with(u"https://");
}

String FontFamilyFromSpec(std::u16string_view ASpec) { return FontField(ASpec, 0); }

bool FontBoldFromSpec(std::u16string_view ASpec) { return SameText(FontField(ASpec, 1), u"true"); }

bool FontItalicFromSpec(std::u16string_view ASpec) { return SameText(FontField(ASpec, 2), u"true"); }
