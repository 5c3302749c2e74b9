// The text writer that syntax-tree nodes write browser applications into, and the entries of an application's list
// of included external files (scripts, fonts and other content the loader page names).
#pragma once

#include <cstdint>
#include <string_view>

#include "foundation/cvnobject.h"
#include "foundation/cvnstring.h"

class TCVNJSONPropertyIdentifiers;

// Builds one JavaScript (or HTML) text. Writes append, or, while an anchor is set, are inserted at the anchor's
// position, which then moves past them. Compressed output has no indentation, no optional blanks and new lines
// reduced to a blank only where two tokens would otherwise run together.
class TCVNJavaScriptEmitter : public TCVNObject {
public:
    TCVNJavaScriptEmitter() = default;

    // Empty text, indentation level -1, no anchor. The compression, the load-function flag and the property
    // identifiers stay.
    virtual void Reset();

    const String& GetText() const { return FText; }

    bool Compressed() const { return FCompressed; }
    void SetCompressed(bool AValue) { FCompressed = AValue; }
    // Set while the program's JavaScript file is written: the program wraps its code in load and unload functions.
    bool LoadFunctions() const { return FLoadFunctions; }
    void SetLoadFunctions(bool AValue) { FLoadFunctions = AValue; }
    // The short JSON property names of compressed output (the application's table; borrowed, may be nullptr).
    TCVNJSONPropertyIdentifiers* PropertyIdentifiers() const { return FPropertyIdentifiers; }
    void SetPropertyIdentifiers(TCVNJSONPropertyIdentifiers* AValue) { FPropertyIdentifiers = AValue; }

    int32_t IndentationLevel() const { return FIndentationLevel; }
    void Indent() { ++FIndentationLevel; }
    // Never below -1.
    void Outdent()
    {
        if (FIndentationLevel > -1)
            --FIndentationLevel;
    }
    // Three blanks for each level from 0 up to the current one; empty at level -1 or when compressed.
    String GetIndentation() const;
    void EmitIndentation() { Emit(GetIndentation()); }
    // CR LF; compressed, nothing after a blank, "(", ")", ":", ";", "{" or "}" (the character before the write
    // position), else one blank (also at the start of the text).
    String GetNewLine() const;
    void EmitNewLine() { Emit(GetNewLine()); }
    // A blank, nothing when compressed.
    void EmitSpace();

    // The anchor start and write position become the current end of the text.
    void SetAnchor();
    // The write position goes back to the anchor start.
    void RewindAnchor() { FAnchorIndex = FAnchorStartIndex; }
    // Writes append again.
    void ClearAnchor()
    {
        FAnchorStartIndex = -1;
        FAnchorIndex = -1;
    }
    bool HasAnchor() const { return FAnchorIndex >= 0; }

    void Emit(std::u16string_view AText);
    // Fills the template's "<CN>", "<PCN>", "<MN>" and "<FN>" with the names that are given (a name left empty leaves
    // its placeholder), then its layout marks "<CRLF>", "<INDENT>" and "<WS>" (CR LF, three blanks and a blank;
    // compressed a blank, nothing and nothing), and writes the result.
    void EmitTemplate(std::u16string_view ATemplate, std::u16string_view AClassName = {},
                      std::u16string_view AParentClassName = {}, std::u16string_view AMethodName = {},
                      std::u16string_view AFunctionName = {});

protected:
    String FText;
    int32_t FIndentationLevel = -1;
    bool FCompressed = false;
    bool FLoadFunctions = false;
    int32_t FAnchorStartIndex = -1;
    int32_t FAnchorIndex = -1;
    TCVNJSONPropertyIdentifiers* FPropertyIdentifiers = nullptr;
};

// ---- Included external files ------------------------------------------------------------------------------------

// What an included external file holds. An entry's kind is one of these names (any letter case); an empty kind is
// JavaScript, an unknown one ckOther.
enum TCVNContentKind : int32_t {
    ckJavaScript,
    ckHTML,
    ckCSS,
    ckJSON,
    ckFont,
    ckImage,
    ckAudio,
    ckVideo,
    ckPDF,
    ckIcon,
    ckModule,
    ckApplication,
    ckRequestLog,
    ckEventLog,
    ckOther,
};

TCVNContentKind ContentKindFromName(std::u16string_view AName);
// "JavaScript", "HTML", ... "Event Log"; empty for ckOther.
String ContentKindName(TCVNContentKind AKind);

// An entry is "file,kind,options": the file (a path relative to the program's folder, or an http or https URL),
// the content kind and the kind's options (everything after the second comma). Missing fields are empty; the file
// and kind are trimmed of blanks.
String ExternalFileName(std::u16string_view AEntry);
String ExternalFileKind(std::u16string_view AEntry);
String ExternalFileOptions(std::u16string_view AEntry);
// "file,kind,options" with the fields as given.
String MakeExternalFileEntry(std::u16string_view AFileName, std::u16string_view AKind, std::u16string_view AOptions);
// Whether the file of an entry is an http or https URL (any letter case).
bool IsExternalFileURL(std::u16string_view AFileName);

// Font options "family~bold~italic" (";" is read as "~"); the flags are true only for "true" in any letter case.
String FontFamilyFromSpec(std::u16string_view ASpec);
bool FontBoldFromSpec(std::u16string_view ASpec);
bool FontItalicFromSpec(std::u16string_view ASpec);
