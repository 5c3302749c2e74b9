// Browser-application output: the program's JavaScript file, the HTML loader page that includes it with the
// application's interfaces, designer files and external files, and the compressed JSON of designer files.
#include <array>

#include "foundation/cvnjson.h"
#include "foundation/cvnos.h"
#include "foundation/cvntime.h"
#include "language/app/cvnapplication.h"

namespace {

// Text placed in HTML content or a quoted attribute value.
String EscapeHTML(std::u16string_view AText)
{
    String result;
    // A lower bound only: each escaped character makes the result longer than the text.
    result.reserve(AText.size());
    // One pass over the source characters, so the ampersand of an entity just written is not
    // escaped again. Text that already holds an entity is shown literally: "&lt;" becomes
    // "&amp;lt;".
    for (const char16_t c : AText) {
        switch (c) {
        case u'&':
            result += u"&amp;";
            break;
        case u'<':
            result += u"&lt;";
            break;
        case u'>':
            result += u"&gt;";
            break;
        case u'"':
            result += u"&quot;";
            break;
        case u'\'':
            result += u"&#39;";
            break;
        default:
            result += c;
        }
    }
    return result;
}

// Text placed in a double-quoted CSS string inside a <style> element: quotes, backslashes, angle brackets and
// control characters become CSS escapes, so the text can neither end the string nor the element.
String EscapeCSSString(std::u16string_view AText)
{
    String result;
    result.reserve(AText.size());
    for (const char16_t c : AText) {
        if (c == u'"' || c == u'\\' || c == u'<' || c == u'>' || c < 0x20 || c == 0x7F) {
            static constexpr char16_t Hex[] = u"0123456789ABCDEF";
            result += u'\\';
            bool started = false;
            // Writes the code in hexadecimal without leading zeros, from the highest of four
            // digits down. A quote, 0x22, gives \22 and a line feed, 0x0A, gives \A.
            for (int shift = 12; shift >= 0; shift -= 4) {
                const auto digit = static_cast<unsigned>((c >> shift) & 0xF);
                // The last digit is written in any case, so the character 0 becomes \0 and not a
                // lone backslash.
                if (digit != 0 || started || shift == 0) {
                    result += Hex[digit];
                    started = true;
                }
            }
            // The space ends the escape and is swallowed by the CSS parser. Without it, a
            // following letter such as B would be read as another hexadecimal digit.
            result += u' ';
        } else
            result += c;
    }
    return result;
}

// JSON placed in a <script> element: "</" would end the element early and "<!--" could keep a later "</script>"
// from ending it; both can only stand inside JSON strings, where the escaped forms mean the same.
String EscapeScriptContent(std::u16string_view AText)
{
    // A string holding "</b>" is written as "<\/b>". Neither replacement produces the text the
    // other looks for, so their order does not matter.
    return ReplaceAll(ReplaceAll(AText, u"</", u"<\\/"), u"<!--", u"\\u003C!--");
}

// The file-name part of a path written with either separator.
String FileNamePart(std::u16string_view APath) { return ExtractFileName(NormalizeApplicationPath(APath)); }

// Describes a font for embedding: Extension includes the dot, ContentType goes into the data URL
// and Format into the CSS format() hint.
struct TFontFormat {
    std::u16string_view Extension;
    std::u16string_view ContentType;
    std::u16string_view Format;
};

constexpr std::array<TFontFormat, 3> FontFormats = {{
    {u".ttf", u"application/x-font-truetype", u"truetype"},
    {u".otf", u"application/x-font-opentype", u"opentype"},
    {u".woff", u"application/font-woff", u"woff"},
}};

// Returns a pointer into the constant table, valid for the whole run, or null when the extension
// is not listed.
const TFontFormat* FontFormatOf(std::u16string_view AFileName)
{
    const String extension = ExtractFileExt(AFileName);
    for (const TFontFormat& format : FontFormats)
        if (SameText(extension, format.Extension))
            return &format;
    return nullptr;
}

TBytes ReadWholeFile(const String& AFileName)
{
    TCVNFileStream stream(AFileName, fmOpenRead | fmShareDenyNone);
    TBytes data(static_cast<size_t>(stream.Size()));
    // An empty file yields an empty array without a read.
    if (!data.empty())
        stream.ReadBytes(data);
    return data;
}

// Copies one JSON value from the parser to the writer.
void CopyJSONValue(TCVNJSONParser& AParser, TCVNJSONWriter& AWriter, int ADepth)
{
    // The function calls itself for each nested value, so the limit keeps deeply nested input from
    // exhausting the stack.
    if (ADepth > JSONMaxNesting)
        AParser.NestingError();
    // On entry the current token is the first of the value; on return it is the one after the
    // value. The loops below rely on this when they look for a comma or a closing bracket.
    switch (AParser.Token()) {
    case u'{':
        AWriter.BeginObject();
        AParser.NextToken();
        // SkipToken moves on only when the token matches. An empty object therefore ends here, and
        // otherwise at least one property must follow.
        if (!AParser.SkipToken(u'}')) {
            do {
                // This also rejects a trailing comma, because after a comma another property name
                // has to come.
                AParser.ErrorIfNotToken(jtString);
                AWriter.PropertyName(AParser.TokenString());
                AParser.NextToken();
                AParser.ErrorIfNotSkipToken(u':');
                CopyJSONValue(AParser, AWriter, ADepth + 1);
            } while (AParser.SkipToken(u','));
            AParser.ErrorIfNotSkipToken(u'}');
        }
        AWriter.EndObject();
        break;
    case u'[':
        AWriter.BeginArray();
        AParser.NextToken();
        if (!AParser.SkipToken(u']')) {
            for (bool first = true;; first = false) {
                // Array elements need an explicit separator; property names are written without
                // one.
                if (!first)
                    AWriter.Separator();
                CopyJSONValue(AParser, AWriter, ADepth + 1);
                if (!AParser.SkipToken(u','))
                    break;
            }
            AParser.ErrorIfNotSkipToken(u']');
        }
        AWriter.EndArray();
        break;
    case jtString:
        AWriter.StringValue(AParser.TokenString());
        AParser.NextToken();
        break;
    case jtInteger:
    case jtFloat:
        // Numbers are copied as the text of the token and not converted, so no digits are lost or
        // rounded.
        AWriter.Literal(AParser.TokenLiteral());
        AParser.NextToken();
        break;
    case jtSymbol:
        // JSON knows only these three words; any other symbol is an error.
        if (!AParser.CheckSymbol(u"true", true) && !AParser.CheckSymbol(u"false", true) &&
            !AParser.CheckSymbol(u"null", true))
            AParser.ExpectedError(u"value");
        AWriter.Literal(AParser.TokenLiteral());
        AParser.NextToken();
        break;
    default:
        AParser.ExpectedError(u"value");
    }
}

} // namespace

// ---- Designer files ---------------------------------------------------------------------------------------------

String TCVNApplicationDesignerSourceFile::GetCompressedText(const TCVNJSONPropertyIdentifiers* AIdentifiers)
{
    TCVNJSONParser parser;
    parser.Initialize(FText);
    TCVNJSONWriter writer(dtfRaw, 3, true);
    // The names are written without quotes, so the result is not strict JSON. EmitLoaderPage marks
    // such content with data-cvncompressed "true".
    writer.SetQuotedPropertyNames(false);
    writer.Initialize();
    // The identifiers must be the ones the program's JavaScript was emitted with, or the names in
    // the designer data would not match those in the code.
    writer.SetPropertyIdentifiers(AIdentifiers);
    CopyJSONValue(parser, writer, 0);
    // Checks that nothing follows the first value; text with something after it is rejected
    // instead of being cut off silently.
    parser.ErrorIfNotToken(jtEnd);
    return writer.Output();
}

// ---- Output files -----------------------------------------------------------------------------------------------

bool TCVNApplication::ReplaceOutputFile(const String& AFileName, const void* AData, size_t ASize)
{
    if (FOutputPath.empty())
        FOutputPath = u"output";
    try {
        // Any failure to create the folders is reported as an application error that names the
        // output file, with the original message in brackets.
        CreateApplicationFolders(GetFullOutputPath());
    } catch (const Exception& e) {
        throw ECVNApplicationException(CVN_APPERR_CREATE, FormatMessageParams(u"Error creating the %s file %s (%s)",
                                                                              {u"application", AFileName, e.Message()}));
    }
    // A file that already has this content is not touched, so its time stamp stays. False means
    // "unchanged" and not "failed"; failures are thrown.
    if (FileHasContent(AFileName, AData, ASize))
        return false;
    if (const int error = ReplaceFileContent(AFileName, AData, ASize); error != 0)
        throw ECVNApplicationException(CVN_APPERR_WRITE,
                                       FormatMessageParams(u"Error writing to the %s file %s (%s)",
                                                           {u"application", AFileName, GetOSErrorMessage(error)}));
    return true;
}

bool TCVNApplication::WriteOutputIfChanged(std::u16string_view AFileName, int64_t& ASize)
{
    const std::string bytes = StringToUTF8(FJavaScriptEmitter->GetText());
    // Counts UTF-8 bytes, not characters: "é" counts as 2. It is set before writing, so the caller
    // has the size of an unchanged file as well.
    ASize = static_cast<int64_t>(bytes.size());
    return ReplaceOutputFile(String(AFileName), bytes.data(), bytes.size());
}

void TCVNApplication::EmitJavaScript()
{
    if (FCompressedOutput) {
        // Names from an earlier emission must not remain, since the table is filled anew from the
        // current sources.
        FJavaScriptPropertyIdentifiers->Clear();
        for (int32_t i = 0; i < FInterfaces->Count(); ++i) {
            TCVNApplicationInterface* item = FInterfaces->GetInterface(i);
            // Interfaces that are not included are not written to the loader page either, so their
            // names are not collected.
            if (item->Include())
                FJavaScriptPropertyIdentifiers->AddFromSource(item->Text());
        }
        for (int32_t i = 0; i < FUnits->Count(); ++i)
            if (TCVNApplicationDesignerFile* designer = FUnits->GetUnit(i)->DesignerFile())
                FJavaScriptPropertyIdentifiers->AddFromSource(designer->Text());
        // Runs once all interfaces and designer files have been added and before the program is
        // emitted, so that code and data share one finished table.
        FJavaScriptPropertyIdentifiers->Compress();
    }
    FJavaScriptEmitter->Reset();
    FJavaScriptEmitter->SetCompressed(FCompressedOutput);
    FJavaScriptEmitter->SetLoadFunctions(true);
    if (ICVNProgramNodes* nodes = FProgram->ProgramNodes()) {
        nodes->UpdateJavaScriptIdentifiers(FCompressedOutput);
        nodes->EmitJavaScript(*FJavaScriptEmitter);
    }
    // Cleared first, so that an exception while writing leaves it false. Afterwards it tells
    // whether the file was really rewritten.
    FJavaScriptEmitted = false;
    FJavaScriptEmitted = WriteOutputIfChanged(GetFullJavaScriptOutputFileName(), FJavaScriptOutputFileSize);
}

void TCVNApplication::EmitLoader()
{
    // The emitter is shared with EmitJavaScript, so this discards the program's text. That is
    // possible only because EmitJavaScript has already written it to its file.
    FJavaScriptEmitter->Reset();
    FJavaScriptEmitter->SetCompressed(FCompressedOutput);
    FJavaScriptEmitter->SetLoadFunctions(false);
    EmitLoaderPage();
    FJavaScriptLoaderEmitted = false;
    FJavaScriptLoaderEmitted =
        WriteOutputIfChanged(GetFullJavaScriptLoaderOutputFileName(), FJavaScriptLoaderOutputFileSize);
}

// Builds the page in the emitter's text only; EmitLoader writes the file. Values placed in
// attributes or CSS strings are escaped on the way, because titles, names and file names may
// contain quotes or angle brackets.
void TCVNApplication::EmitLoaderPage()
{
    TCVNJavaScriptEmitter& emitter = *FJavaScriptEmitter;
    const auto line = [&emitter](std::u16string_view AText) {
        emitter.Emit(AText);
        emitter.EmitNewLine();
    };
    const auto format = [](std::u16string_view AText, const TStringArray& AParams) {
        return FormatMessageParams(AText, AParams);
    };
    const String compressed = emitter.Compressed() ? u"true" : u"false";

    line(u"<!doctype html>");
    line(u"<html>");
    line(u"<head>");
    line(format(u"<title>%s</title>", {EscapeHTML(FTitle)}));
    line(u"<meta http-equiv=\"X-UA-Compatible\" content=\"IE=edge\">");
    line(u"<meta name=\"viewport\" content=\"user-scalable=no, width=device-width, initial-scale=1, minimum-scale=1, "
         u"maximum-scale=1\">");
    line(format(u"<meta name=\"application-name\" content=\"%s\">", {EscapeHTML(FTitle)}));
    line(format(u"<meta name=\"application-version\" content=\"%s\">", {EscapeHTML(FVersion)}));
    line(format(u"<meta name=\"application-load-progress\" content=\"%s\">",
                {FLoadProgress ? u"True" : u"False"}));
    line(u"<meta http-equiv=\"Content-Type\" content=\"text/html; charset=utf-8\">");
    line(u"<meta http-equiv=\"Content-Style-Type\" content=\"text/css\">");
    line(u"<meta http-equiv=\"Content-Script-Type\" content=\"text/javascript\">");
    line(format(u"<link rel=\"icon\" type=\"image/x-icon\" href=\"%s\">", {EscapeHTML(FileNamePart(FIcon))}));

    // The icon font needs both a family name and a file; with only one of them, nothing is emitted
    // and no warning is given.
    if (!FIconFontName.empty() && !FIconFontFileName.empty()) {
        const String fontFile = ExpandExternalFileName(FIconFontFileName);
        // A missing font is only a warning: the page is still written, just without this style.
        if (!FFromApplicationFile && FileExists(fontFile)) {
            String source;
            if (FEmbedIconFont) {
                if (const TFontFormat* fontFormat = FontFormatOf(fontFile)) {
                    const TBytes data = ReadWholeFile(fontFile);
                    // The font travels inside the page as Base64, so the browser makes no separate
                    // request for it.
                    source = format(u"src: url(\"data:%s;base64,%s\") format(\"%s\")",
                                    {String(fontFormat->ContentType), Base64EncodeBytes(data),
                                     String(fontFormat->Format)});
                }
            } else
                source = format(u"src: url(\"%s\")", {EscapeCSSString(FileNamePart(FIconFontFileName))});
            line(u"<style>@font-face { " + format(u"font-family: \"%s\"", {EscapeCSSString(FIconFontName)}) + u"; " +
                 source + u" }</style>");
        } else
            FProgram->ReportWarning(
                FormatMessageParams(
                    u"The application icon font does not exist and will not be emitted with the application (%s)",
                    {FIconFontFileName}),
                0, 0);
    }

    // Filled with kind, name and compression. An uncompressed interface named Main gets
    // data-cvntype "cvninterface", data-cvnname "Main" and data-cvncompressed "false".
    const String scriptElement =
        u"<script type=\"application/json\" data-cvntype=\"cvn%s\" data-cvnname=\"%s\" data-cvncompressed=\"%s\">";
    for (int32_t i = 0; i < FInterfaces->Count(); ++i) {
        TCVNApplicationInterface* item = FInterfaces->GetInterface(i);
        if (!item->Include())
            continue;
        String content;
        if (FCompressedOutput)
            GetInterfaceText(item, true, content);
        else
            content = item->Text();
        // The content is appended after formatting and not passed as a parameter, so a percent
        // sign in it is not taken for a placeholder.
        line(format(scriptElement, {u"interface", EscapeHTML(item->Name()), compressed}) +
             EscapeScriptContent(content) + u"</script>");
    }
    for (int32_t i = 0; i < FUnits->Count(); ++i) {
        TCVNApplicationUnit* unit = FUnits->GetUnit(i);
        TCVNApplicationDesignerFile* designer = unit->DesignerFile();
        // Units without a designer file have nothing to put on the page.
        if (designer == nullptr)
            continue;
        const String content =
            FCompressedOutput ? designer->GetCompressedText(FJavaScriptPropertyIdentifiers.get()) : designer->Text();
        // The name is the instance name with a leading T: the instance MainForm is published as
        // "TMainForm".
        line(format(scriptElement, {EscapeHTML(designer->FileTypeName()),
                                    EscapeHTML(u"T" + unit->DesignerInstanceName()), compressed}) +
             EscapeScriptContent(content) + u"</script>");
    }

    for (const String& entry : FIncludedExternal) {
        const String fileName = ExternalFileName(entry);
        // A URL is used as it stands. A file on disk is reduced to its name, so "lib/tools.js" is
        // requested as "tools.js" from beside the page.
        const String reference = IsExternalFileURL(fileName) ? fileName : FileNamePart(fileName);
        // Only scripts and fonts get an element of their own; other kinds of external files leave
        // no trace on the page.
        switch (ContentKindFromName(ExternalFileKind(entry))) {
        case ckJavaScript:
            line(format(u"<script src=\"%s\"></script>", {EscapeHTML(reference)}));
            break;
        case ckFont: {
            const String options = ExternalFileOptions(entry);
            String face = u"<style>@font-face { " +
                          format(u"font-family: \"%s\"", {EscapeCSSString(FontFamilyFromSpec(options))}) + u"; " +
                          format(u"src: url(\"%s\")", {EscapeCSSString(reference)});
            // These descriptors tell the browser which style the file holds, so that several files
            // can serve one font family.
            if (FontBoldFromSpec(options))
                face += u"; font-weight: bold";
            if (FontItalicFromSpec(options))
                face += u"; font-style: italic";
            line(face + u" }</style>");
            break;
        }
        default:
            break;
        }
    }

    // Comes after the external scripts. The browser runs plain script elements in document order,
    // so those are loaded before the program's own code.
    line(format(u"<script src=\"%s\"></script>", {EscapeHTML(FJavaScriptOutputFileName)}));
    line(u"</head>");
    line(u"<noscript>");
    line(u"<div>Error: JavaScript is not enabled in your web browser, and this application requires JavaScript in "
         u"order to run properly.  Please enable JavaScript in your browser and reload this page in order to run the "
         u"application.</div>");
    line(u"</noscript>");
    // Falls back to the program's name when there are no nodes to give the JavaScript identifier.
    String identifier = FProgram->Name();
    if (ICVNProgramNodes* nodes = FProgram->ProgramNodes())
        identifier = nodes->GetJavaScriptIdentifier();
    const bool compact = emitter.Compressed();
    // The page starts and ends the program through two functions named after it. For the
    // identifier Shop they are Shop_load and Shop_unload, or Shop_$pl and Shop_$pu when
    // compressed; the names must match those in the emitted program.
    line(format(u"<body spellcheck=\"false\" onload=\"%s()\" onunload=\"%s()\">",
                {EscapeHTML(identifier + (compact ? u"_$pl" : u"_load")),
                 EscapeHTML(identifier + (compact ? u"_$pu" : u"_unload"))}));
    line(u"</body>");
    line(u"</html>");
}

// Stops at the first missing file. Entries without a file name are ignored, and an empty list
// counts as complete.
bool TCVNApplication::ExternalFilesExist() const
{
    for (const String& entry : FIncludedExternal) {
        const String fileName = ExternalFileName(entry);
        if (!fileName.empty() && !ExternalFileExists(fileName, true))
            return false;
    }
    return true;
}

void TCVNApplication::CheckOutputFiles()
{
    // A model read from an application file has no folder of its own: nothing of it lies on disk.
    if (FFromApplicationFile)
        return;
    switch (FApplicationType) {
    case atBrowserApplication:
    case atBrowserFormsApplication:
        // The page is of use only with the program's script and the external files beside it, so a
        // single missing one is enough to clear the emitted state.
        if (!FileExists(GetFullJavaScriptLoaderOutputFileName()) || !FileExists(GetFullJavaScriptOutputFileName()) ||
            !ExternalFilesExist())
            ClearEmitted();
        break;
    case atServerApplication:
        if (!FileExists(GetFullApplicationOutputFileName()) || !ExternalFilesExist())
            ClearEmitted();
        break;
    // The other application types write no output file in Emit, so there is nothing on disk to
    // look for.
    default:
        break;
    }
}
