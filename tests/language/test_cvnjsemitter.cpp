// Tests of the JavaScript emitter (new lines, indentation, anchors, templates), the included external file entries,
// compressed designer JSON, and the browser application's output files: the golden loader page, escaping of what
// the page takes from the project, the icon font, and files left untouched when nothing changed.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "foundation/cvnjson.h"
#include "foundation/cvnstring.h"
#include "language/app/cvnapplication.h"
#include "language/js/cvnjsemitter.h"
#include "languagetest.h"
#include "tests/cvntestutil.h"

namespace fs = std::filesystem;

using langtest::ReadAll;
using langtest::TTempFolder;
using langtest::WriteAll;

namespace {

using cvntest::U8;

} // namespace

// ---- Emitter ----------------------------------------------------------------------------------------------------

TEST(CVNJavaScriptEmitter, CompressedNewLineDependsOnThePreviousCharacter)
{
    // Before is the text already emitted, and NewLine is what EmitNewLine must add after it in
    // compressed mode, either one space or nothing.
    struct Case {
        const char16_t* Before;
        const char16_t* NewLine;
    };
    // The last character decides. A letter, digit, quote or comma gets a space, while a semicolon,
    // space, parenthesis, colon, brace or empty text gets nothing. So "a" becomes "a " but "a;"
    // stays "a;".
    const Case cases[] = {
        {u"", u" "},   {u"a", u" "},  {u"a;", u""},  {u"a ", u""}, {u"f(", u""}, {u"f()", u""},
        {u"x:", u""},  {u"{", u""},   {u"}", u""},   {u"1", u" "}, {u"\"", u" "}, {u"a,", u" "},
    };
    for (const Case& c : cases) {
        TCVNJavaScriptEmitter emitter;
        emitter.SetCompressed(true);
        emitter.Emit(c.Before);
        emitter.EmitNewLine();
        EXPECT_EQ(U8(emitter.GetText()), U8(String(c.Before) + c.NewLine)) << U8(c.Before);
    }
    // A fresh emitter is not compressed, so its new line is CR LF even after a semicolon, where
    // the compressed one adds nothing.
    TCVNJavaScriptEmitter plain;
    plain.Emit(u"a;");
    plain.EmitNewLine();
    EXPECT_EQ(U8(plain.GetText()), "a;\r\n");
}

TEST(CVNJavaScriptEmitter, IndentationAndSpaces)
{
    // Each level is worth three spaces, so two Indent calls put six before "x". Indent itself
    // writes nothing; the spaces appear in the text only through EmitIndentation.
    TCVNJavaScriptEmitter emitter;
    EXPECT_EQ(U8(emitter.GetIndentation()), "");
    emitter.Indent();
    EXPECT_EQ(U8(emitter.GetIndentation()), "   ");
    emitter.Indent();
    emitter.EmitIndentation();
    emitter.Emit(u"x");
    emitter.EmitSpace();
    EXPECT_EQ(U8(emitter.GetText()), "      x ");
    // Three Outdent calls against two Indent calls take the level to -1. It is not held at zero,
    // so unbalanced calls stay visible in the count.
    emitter.Outdent();
    emitter.Outdent();
    emitter.Outdent();
    EXPECT_EQ(emitter.IndentationLevel(), -1);

    // In compressed mode EmitIndentation and EmitSpace add nothing, so the text is the same as
    // before these calls.
    emitter.SetCompressed(true);
    emitter.Indent();
    emitter.EmitIndentation();
    emitter.EmitSpace();
    EXPECT_EQ(U8(emitter.GetText()), "      x ");

    // Reset empties the text but keeps the compressed flag. The level still reads -1 here,
    // although Indent was called once more in compressed mode.
    emitter.Reset();
    EXPECT_EQ(U8(emitter.GetText()), "");
    EXPECT_EQ(emitter.IndentationLevel(), -1);
    EXPECT_TRUE(emitter.Compressed());
}

TEST(CVNJavaScriptEmitter, AnchorInsertsInOrderBeforeTheTextAfterIt)
{
    // Setting and clearing an anchor with nothing emitted in between has no effect on the text:
    // "tail;" is appended as usual.
    TCVNJavaScriptEmitter emitter;
    emitter.Emit(u"head;");
    emitter.SetAnchor();
    emitter.ClearAnchor();
    emitter.Emit(u"tail;");
    // An anchor set at the end of "head;" and later writes placed there.
    TCVNJavaScriptEmitter anchored;
    anchored.Emit(u"head;");
    anchored.SetAnchor();
    anchored.Emit(u"mid0;");
    // RewindAnchor moves the insertion point back to the anchor, just after "head;". Each write
    // then advances that point, so "one;" comes before "two;" and both come before "mid0;".
    // Without the advance the two would be in reverse order.
    anchored.RewindAnchor();
    anchored.Emit(u"one;");
    anchored.Emit(u"two;");
    EXPECT_EQ(U8(anchored.GetText()), "head;one;two;mid0;");
    // Once the anchor is cleared, writing continues at the end of the whole text and not after
    // "two;".
    anchored.ClearAnchor();
    anchored.Emit(u"end;");
    EXPECT_EQ(U8(anchored.GetText()), "head;one;two;mid0;end;");
    EXPECT_EQ(U8(emitter.GetText()), "head;tail;");

    // The compressed new line looks at the character before the anchor, not at the end of the text.
    TCVNJavaScriptEmitter compressed;
    // The text is "a;" with the insertion point between the two characters. The "a" before it
    // calls for a space, whereas the ";" at the end would have given none, so "a ;" tells the two
    // apart.
    compressed.SetCompressed(true);
    compressed.Emit(u"a");
    compressed.SetAnchor();
    compressed.Emit(u";");
    compressed.RewindAnchor();
    compressed.EmitNewLine();
    EXPECT_EQ(U8(compressed.GetText()), "a ;");
}

TEST(CVNJavaScriptEmitter, TemplatesFillGivenNamesAndLayoutMarks)
{
    // CN, MN, PCN and FN are filled from the class, method, parent class and function arguments.
    // WS, CRLF and INDENT are layout marks, which depend on the emitter's mode.
    const String text = u"<CN>.prototype.<MN> = function()<WS>{<CRLF><INDENT>return <PCN>.<FN>;<CRLF>}";
    struct Case {
        bool Compressed;
        const char16_t* ClassName;
        const char16_t* Parent;
        const char16_t* Method;
        const char16_t* Function;
        const char* Expected;
    };
    // An empty argument leaves its mark in the output as it stands, as <MN> and <PCN> show in the
    // first row. In compressed mode WS and INDENT vanish and CRLF becomes one space even after "{"
    // or ";", unlike EmitNewLine, which adds nothing after those characters.
    const Case cases[] = {
        {false, u"TA", u"", u"", u"", "TA.prototype.<MN> = function() {\r\n   return <PCN>.<FN>;\r\n}"},
        {false, u"TA", u"TB", u"Go", u"f1", "TA.prototype.Go = function() {\r\n   return TB.f1;\r\n}"},
        {true, u"TA", u"TB", u"Go", u"f1", "TA.prototype.Go = function(){ return TB.f1; }"},
        {true, u"", u"", u"", u"", "<CN>.prototype.<MN> = function(){ return <PCN>.<FN>; }"},
    };
    for (const Case& c : cases) {
        TCVNJavaScriptEmitter emitter;
        emitter.SetCompressed(c.Compressed);
        emitter.EmitTemplate(text, c.ClassName, c.Parent, c.Method, c.Function);
        EXPECT_EQ(U8(emitter.GetText()), c.Expected);
    }
}

// ---- External file entries ----------------------------------------------------------------------------------------

TEST(CVNExternalFiles, EntriesKindsAndFontOptions)
{
    // An entry is a name, a kind and options, split at the first two commas. Later commas belong
    // to the options, so "Sans,x~true" comes back whole, and a part that is absent reads as empty.
    EXPECT_EQ(U8(ExternalFileName(u"lib/a.js,JavaScript,")), "lib/a.js");
    EXPECT_EQ(U8(ExternalFileKind(u"lib/a.js,JavaScript,")), "JavaScript");
    EXPECT_EQ(U8(ExternalFileOptions(u"f.ttf,Font,Sans,x~true")), "Sans,x~true");
    EXPECT_EQ(U8(ExternalFileKind(u"only.js")), "");
    EXPECT_EQ(U8(ExternalFileOptions(u"only.js,Font")), "");

    // The order must match the values of TCVNContentKind, because the loop compares each index
    // with the enum value. A kind added in the middle shifts those after it, and the literal 14
    // has to follow the array's length.
    const char16_t* names[] = {u"JavaScript", u"HTML", u"CSS",    u"JSON",        u"Font",        u"Image",
                               u"Audio",      u"Video", u"PDF",   u"Icon",        u"Module",      u"Application",
                               u"Request Log", u"Event Log"};
    for (int i = 0; i < 14; ++i) {
        EXPECT_EQ(ContentKindFromName(names[i]), i);
        EXPECT_EQ(ContentKindFromName(UpperCase(names[i])), i);
        EXPECT_EQ(U8(ContentKindName(static_cast<TCVNContentKind>(i))), U8(names[i]));
    }
    // An empty kind counts as JavaScript, which lets an entry such as "scripts/local.js,," become
    // a script. A name not in the list gives ckOther instead.
    EXPECT_EQ(ContentKindFromName(u""), ckJavaScript);
    EXPECT_EQ(ContentKindFromName(u"Spreadsheet"), ckOther);

    // A font specification is family, bold and italic by position, separated by ";" or "~". Only
    // "true", in any case, sets a flag; "yes", an empty part or a missing part reads as false.
    EXPECT_EQ(U8(FontFamilyFromSpec(u"Open Sans;true;false")), "Open Sans");
    EXPECT_TRUE(FontBoldFromSpec(u"Open Sans;true;false"));
    EXPECT_FALSE(FontItalicFromSpec(u"Open Sans;true;false"));
    EXPECT_TRUE(FontItalicFromSpec(u"X~false~TRUE"));
    EXPECT_FALSE(FontBoldFromSpec(u"X~yes~"));
    EXPECT_FALSE(FontBoldFromSpec(u"X"));
    // The scheme is matched without regard to case, and beginning with the letters "http" is not
    // enough to make a name a URL.
    EXPECT_TRUE(IsExternalFileURL(u"HTTPS://cdn.example/x.js"));
    EXPECT_FALSE(IsExternalFileURL(u"httpx/x.js"));
}

// ---- Compressed designer JSON ---------------------------------------------------------------------------------------

TEST(CVNJavaScriptOutput, CompressedDesignerTextUsesShortNames)
{
    TCVNApplication app(u"Shop", atBrowserFormsApplication);
    TCVNApplicationUnit* unit = app.NewUnit(u"Main", aftForm, u"TWebForm", {}, u"MainForm");
    unit->DesignerFile()->SetText(u"{ \"ClassName\": \"TWebForm\", \"Name\": \"MainForm\", \"Controls\": [ { \"Name\": "
                                  u"\"B1\", \"Caption\": \"</script>\", \"Left\": -12.5e1, \"Tags\": [1, true, null] } "
                                  u"], \"Empty\": {}, \"List\": [] }");
    // Short names go to the most frequent properties first, then by alphabet. Name occurs twice
    // and gets a; the others occur once each, so Caption is b, ClassName c, Controls d, Empty e,
    // Left f, List g and Tags h.
    TCVNJSONPropertyIdentifiers identifiers;
    identifiers.AddFromSource(unit->DesignerFile()->Text());
    identifiers.Compress();
    // Spaces and the quotes around property names go, while numbers keep their spelling, as in
    // -12.5e1. The slash in "</script>" is escaped because the text ends up inside a script
    // element, which that sequence would close.
    EXPECT_EQ(U8(unit->DesignerFile()->GetCompressedText(&identifiers)),
              "{c:\"TWebForm\",a:\"MainForm\",d:[{a:\"B1\",b:\"<\\/script>\",f:-12.5e1,h:[1,true,null]}],e:{},g:[]}");
    // Without an identifier table the names keep their full spelling and lose only their quotes.
    EXPECT_EQ(U8(unit->DesignerFile()->GetCompressedText(nullptr)).substr(0, 24), "{ClassName:\"TWebForm\",Na");

    // Compressing also checks the syntax: a trailing comma, or text after the closing brace,
    // raises an exception rather than passing through to the page.
    unit->DesignerFile()->SetText(u"{\"ClassName\": \"T\",}");
    EXPECT_THROW(unit->DesignerFile()->GetCompressedText(nullptr), Exception);
    unit->DesignerFile()->SetText(u"{\"ClassName\": \"T\"} x");
    EXPECT_THROW(unit->DesignerFile()->GetCompressedText(nullptr), Exception);
}

// ---- Loader page ------------------------------------------------------------------------------------------------

namespace {

// A browser forms application in AFolder: a form unit, an included interface and one that is not, three external
// files (a script by URL, a local script, a font whose options use ";").
std::unique_ptr<TCVNApplication> MakeBrowserApplication(const TTempFolder& AFolder)
{
    auto app = std::make_unique<TCVNApplication>(u"Shop", atBrowserFormsApplication);
    app->SetDefaultSearchPath(AFolder.Str());
    // The title holds each character that HTML text or a quoted attribute must escape, and the
    // caption below holds "</", which needs a JSON escape instead.
    app->SetTitle(u"Shop <&> \"Title\"");
    app->SetVersion(u"2.1");
    app->SetIcon(u"images\\shop.ico");
    app->SetIconFontName({});
    TCVNApplicationUnit* unit = app->NewUnit(u"Main", aftForm, u"TWebForm", {}, u"MainForm");
    unit->DesignerFile()->SetText(u"{\"ClassName\": \"TWebForm\", \"Name\": \"MainForm\", \"Caption\": \"a</b\"}");
    app->NewInterface(u"IGauge")->SetText(u"{\"ControlClassName\": \"TGauge\"}");
    app->FindInterface(u"IGauge")->SetInclude(true);
    app->NewInterface(u"IUnused")->SetText(u"{\"ControlClassName\": \"TUnused\"}");
    // The entries cover an address with "&" in its query, an empty kind, a font specification and
    // an unknown kind. The last one, notes.txt, gets no element in the page.
    app->SetIncludedExternal(u"\"https://cdn.example/lib.js?a=1&b=2,JavaScript,\",\"scripts/local.js,,\","
                             u"\"fonts/Brand.woff,Font,Brand;true;false\",\"notes.txt,Spreadsheet,\"");
    return app;
}

} // namespace

TEST(CVNJavaScriptOutput, GoldenLoaderPage)
{
    TTempFolder folder;
    auto app = MakeBrowserApplication(folder);
    // EmitLoaderPage writes into the application's emitter, so the page can be compared without
    // reading a file. Folders are dropped from names: "images\shop.ico" becomes shop.ico and
    // "scripts/local.js" becomes local.js. The page lists the local script and font although this
    // test never creates them.
    app->EmitLoaderPage();
    const std::string expected =
        "<!doctype html>\r\n"
        "<html>\r\n"
        "<head>\r\n"
        "<title>Shop &lt;&amp;&gt; &quot;Title&quot;</title>\r\n"
        "<meta http-equiv=\"X-UA-Compatible\" content=\"IE=edge\">\r\n"
        "<meta name=\"viewport\" content=\"user-scalable=no, width=device-width, initial-scale=1, minimum-scale=1, "
        "maximum-scale=1\">\r\n"
        "<meta name=\"application-name\" content=\"Shop &lt;&amp;&gt; &quot;Title&quot;\">\r\n"
        "<meta name=\"application-version\" content=\"2.1\">\r\n"
        "<meta name=\"application-load-progress\" content=\"False\">\r\n"
        "<meta http-equiv=\"Content-Type\" content=\"text/html; charset=utf-8\">\r\n"
        "<meta http-equiv=\"Content-Style-Type\" content=\"text/css\">\r\n"
        "<meta http-equiv=\"Content-Script-Type\" content=\"text/javascript\">\r\n"
        "<link rel=\"icon\" type=\"image/x-icon\" href=\"shop.ico\">\r\n"
        "<script type=\"application/json\" data-cvntype=\"cvninterface\" data-cvnname=\"IGauge\" "
        "data-cvncompressed=\"false\">{\"ControlClassName\": \"TGauge\"}</script>\r\n"
        "<script type=\"application/json\" data-cvntype=\"cvnform\" data-cvnname=\"TMainForm\" "
        "data-cvncompressed=\"false\">{\"ClassName\": \"TWebForm\", \"Name\": \"MainForm\", \"Caption\": "
        "\"a<\\/b\"}</script>\r\n"
        "<script src=\"https://cdn.example/lib.js?a=1&amp;b=2\"></script>\r\n"
        "<script src=\"local.js\"></script>\r\n"
        "<style>@font-face { font-family: \"Brand\"; src: url(\"Brand.woff\"); font-weight: bold }</style>\r\n"
        "<script src=\"shop.js\"></script>\r\n"
        "</head>\r\n"
        "<noscript>\r\n"
        "<div>Error: JavaScript is not enabled in your web browser, and this application requires JavaScript in "
        "order to run properly.  Please enable JavaScript in your browser and reload this page in order to run the "
        "application.</div>\r\n"
        "</noscript>\r\n"
        "<body spellcheck=\"false\" onload=\"Shop_load()\" onunload=\"Shop_unload()\">\r\n"
        "</body>\r\n"
        "</html>\r\n";
    EXPECT_EQ(U8(app->JavaScriptEmitter()->GetText()), expected);
}

TEST(CVNJavaScriptOutput, CompressedLoaderPageIsOneLine)
{
    TTempFolder folder;
    auto app = MakeBrowserApplication(folder);
    app->SetIncludedExternal({});
    // The application and its emitter each have their own compressed flag, and this test sets both
    // before emitting the page.
    app->SetCompressedOutput(true);
    app->JavaScriptEmitter()->SetCompressed(true);
    // The identifiers must be collected and compressed before the page is emitted. Each property
    // occurs once here, so the order is alphabetical: Caption a, ClassName b, Name c.
    app->JavaScriptPropertyIdentifiers()->AddFromSource(app->Units()->GetUnit(0)->DesignerFile()->Text());
    app->JavaScriptPropertyIdentifiers()->Compress();
    app->EmitLoaderPage();
    const std::string page = U8(app->JavaScriptEmitter()->GetText());
    EXPECT_EQ(page.find('\n'), std::string::npos);
    EXPECT_NE(page.find("<head> <title>"), std::string::npos) << page;
    EXPECT_NE(page.find("data-cvnname=\"TMainForm\" data-cvncompressed=\"true\">{b:\"TWebForm\",c:\"MainForm\","
                        "a:\"a<\\/b\"}</script>"),
              std::string::npos)
        << page;
    EXPECT_NE(page.find("onload=\"Shop_$pl()\" onunload=\"Shop_$pu()\""), std::string::npos);
    // The final new line follows ">", which is not one of the characters that suppress it, so the
    // page ends in a space.
    EXPECT_TRUE(page.ends_with("</body> </html> "));
}

TEST(CVNJavaScriptOutput, IconFont)
{
    TTempFolder folder;
    auto app = MakeBrowserApplication(folder);
    // The Brand font would put its own @font-face rule in the page, so the external files are
    // cleared to leave the icon font as the only possible match.
    app->SetIncludedExternal({});
    // The quote and angle brackets must come out as CSS escapes, or the name could end the string
    // or the style element. A space closes each escape, so "<" becomes "\3C " and the next letter
    // is not read as a hexadecimal digit.
    app->SetIconFontName(u"Icons\"</style>");
    app->SetIconFontFileName(u"fonts/icons.ttf");
    app->EmitLoaderPage();
    EXPECT_EQ(U8(app->JavaScriptEmitter()->GetText()).find("@font-face"), std::string::npos);
    ASSERT_EQ(app->MessageCount(), 1);
    EXPECT_EQ(app->Message(0)->MessageType(), cmtWarning);
    EXPECT_EQ(app->Message(0)->Line(), 0);
    EXPECT_EQ(U8(app->Message(0)->MessageText()),
              "The application icon font does not exist and will not be emitted with the application "
              "(fonts/icons.ttf)");

    fs::create_directories(folder / "fonts");
    // The length is given because the data starts with a zero byte, at which a plain C string
    // would end.
    WriteAll(folder / "fonts/icons.ttf", std::string("\x00\x01\x02\xFF", 4));
    // Reset drops the page of the previous call, so the search below sees only the new one.
    app->JavaScriptEmitter()->Reset();
    app->EmitLoaderPage();
    EXPECT_NE(U8(app->JavaScriptEmitter()->GetText())
                  .find("<style>@font-face { font-family: \"Icons\\22 \\3C /style\\3E \"; src: url(\"icons.ttf\") "
                        "}</style>\r\n"),
              std::string::npos)
        << U8(app->JavaScriptEmitter()->GetText());

    app->SetEmbedIconFont(true);
    app->JavaScriptEmitter()->Reset();
    app->EmitLoaderPage();
    // Embedding replaces the file name with the file's bytes in base64: 00 01 02 gives AAEC, and
    // the single byte FF gives /w==.
    EXPECT_NE(U8(app->JavaScriptEmitter()->GetText())
                  .find("src: url(\"data:application/x-font-truetype;base64,AAEC/w==\") format(\"truetype\") }"),
              std::string::npos);
}

TEST(CVNJavaScriptOutput, ReEmitLeavesUnchangedFilesAlone)
{
    TTempFolder folder;
    auto app = MakeBrowserApplication(folder);
    app->SetIncludedExternal(u"\"https://cdn.example/lib.js,JavaScript,\"");
    app->EmitJavaScript();
    app->EmitLoader();
    EXPECT_TRUE(app->JavaScriptEmitted());
    EXPECT_TRUE(app->JavaScriptLoaderEmitted());
    const fs::path page = folder / "output/shop.html";
    const std::string first = ReadAll(page);
    EXPECT_EQ(static_cast<int64_t>(first.size()), app->JavaScriptLoaderOutputFileSize());
    // The document type is 15 characters and CR LF adds two, so these 17 bytes also show that no
    // byte order mark precedes it.
    EXPECT_EQ(first.substr(0, 17), "<!doctype html>\r\n");

    // Put the files' times in the past: an untouched file keeps them.
    struct stat before {};
    const struct timespec times[2] = {{1000000000, 0}, {1000000000, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, page.c_str(), times, 0), 0);
    ASSERT_EQ(::utimensat(AT_FDCWD, (folder / "output/shop.js").c_str(), times, 0), 0);
    ASSERT_EQ(::stat(page.c_str(), &before), 0);

    app->EmitJavaScript();
    app->EmitLoader();
    // Both flags tell whether the last call wrote its file, so they turn false here, while the
    // output size is still reported.
    EXPECT_FALSE(app->JavaScriptEmitted());
    EXPECT_FALSE(app->JavaScriptLoaderEmitted());
    EXPECT_EQ(static_cast<int64_t>(first.size()), app->JavaScriptLoaderOutputFileSize());
    struct stat after {};
    ASSERT_EQ(::stat(page.c_str(), &after), 0);
    EXPECT_EQ(after.st_mtim.tv_sec, 1000000000);
    // The same inode shows that the page was not replaced by a new file under the same name, which
    // the time alone would not prove.
    EXPECT_EQ(after.st_ino, before.st_ino);
    ASSERT_EQ(::stat((folder / "output/shop.js").c_str(), &after), 0);
    EXPECT_EQ(after.st_mtim.tv_sec, 1000000000);

    // A changed title rewrites the page only.
    app->SetTitle(u"New");
    app->EmitLoader();
    EXPECT_TRUE(app->JavaScriptLoaderEmitted());
    EXPECT_NE(ReadAll(page).find("<title>New</title>"), std::string::npos);
}

TEST(CVNJavaScriptOutput, MissingOutputOrExternalFileClearsEmitted)
{
    TTempFolder folder;
    auto app = MakeBrowserApplication(folder);
    EXPECT_FALSE(app->ExternalFilesExist()); // scripts/local.js and fonts/Brand.woff are missing; the URL is not asked
    fs::create_directories(folder / "scripts");
    fs::create_directories(folder / "fonts");
    WriteAll(folder / "scripts/local.js", "x");
    WriteAll(folder / "fonts/Brand.woff", "x");
    WriteAll(folder / "notes.txt", "x");
    EXPECT_TRUE(app->ExternalFilesExist());

    app->EmitJavaScript();
    app->EmitLoader();
    app->SetEmitted();
    app->CheckOutputFiles();
    EXPECT_TRUE(app->Emitted());
    fs::remove(folder / "scripts/local.js");
    app->CheckOutputFiles();
    EXPECT_FALSE(app->Emitted());
    // The missing script is restored and the flag set again, so that only the removed output file
    // can clear it in the next check.
    WriteAll(folder / "scripts/local.js", "x");
    app->SetEmitted();
    fs::remove(folder / "output/shop.js");
    app->CheckOutputFiles();
    EXPECT_FALSE(app->Emitted());
}

TEST(CVNJavaScriptOutput, UnwritableOutputIsCode100Or103)
{
    TTempFolder folder;
    auto app = MakeBrowserApplication(folder);
    // A regular file named "output" blocks creation of the output folder, so the call fails before
    // any page is written.
    WriteAll(folder / "output", "a file where the folder should be");
    try {
        app->EmitLoader();
        FAIL() << "no error";
    } catch (const ECVNApplicationException& e) {
        EXPECT_EQ(e.ErrorCode(), CVN_APPERR_CREATE);
    }
    fs::remove(folder / "output");
    // Now the folder exists, but a directory occupies the page's own name, so the failure moves to
    // the write step and gives the other code.
    fs::create_directories(folder / "output/shop.html");
    try {
        app->EmitLoader();
        FAIL() << "no error";
    } catch (const ECVNApplicationException& e) {
        EXPECT_EQ(e.ErrorCode(), CVN_APPERR_WRITE);
        EXPECT_TRUE(U8(e.Message()).starts_with("Error writing to the application file ")) << U8(e.Message());
    }
}
