// Tests of the application model: source file encodings and saves, change detection, the file lookup rule, the
// compile message filter, templates, output names, and the program kept in step with the project's units.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "foundation/cvnstring.h"
#include "language/app/cvnapplication.h"
#include "languagetest.h"
#include "tests/cvntestutil.h"

namespace fs = std::filesystem;

namespace {

// A scratch directory that lives as long as the object: the constructor creates it and the
// destructor removes it with its contents. The tests declare it before their application, so the
// application is destroyed first, while its files are still there.
class TAppTempFolder {
public:
    TAppTempFolder()
    {
        // mkdtemp overwrites the six X in place with a suffix that makes the name unique and then
        // creates the directory, so it needs a writable buffer; after the call pattern holds the
        // real path.
        std::string pattern = (fs::temp_directory_path() / "cvnapp-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr)
            throw std::runtime_error("mkdtemp failed");
        // Reached only when the directory exists. On failure the constructor has thrown, so the
        // destructor does not run and nothing is removed.
        FPath = pattern;
    }
    ~TAppTempFolder()
    {
        // The error_code overload keeps remove_all from throwing on a file system error; an
        // exception leaving the destructor would end the whole test program.
        std::error_code ignored;
        fs::remove_all(FPath, ignored);
    }
    const fs::path& Path() const { return FPath; }
    String Str() const { return UTF8ToString(FPath.string()); }
    // Creates the subfolder on demand and returns its path. create_directories accepts a folder
    // that already exists, so asking twice for the same name is no error.
    fs::path Sub(const std::string& AName) const
    {
        fs::create_directories(FPath / AName);
        return FPath / AName;
    }

private:
    fs::path FPath;
};

// Binary mode keeps line ends, encoding marks and zero bytes as given. The stream is closed on
// return, so the application under test reads the complete file. An existing file is truncated and
// rewritten in place rather than replaced by another one.
void WriteBytes(const fs::path& AFile, const std::string& ABytes)
{
    std::ofstream out(AFile, std::ios::binary | std::ios::trunc);
    out << ABytes;
}

// Returns the bytes undecoded, marks included. A file that cannot be opened gives an empty string,
// so a comparison with expected content fails instead of throwing.
std::string ReadBytes(const fs::path& AFile)
{
    std::ifstream in(AFile, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The application takes folders as UTF-16 strings, while the fixtures work with file system paths;
// this is the bridge between them.
String S(const fs::path& APath)
{
    return UTF8ToString(APath.string());
}

using cvntest::U8;

// UTF-16LE with its mark, for writing fixtures.
std::string UTF16LE(std::u16string_view AText)
{
    // Takes the application's own encoder, so a comparison with this result alone would not pin
    // the mark; the save test checks the first two bytes separately.
    return TCVNApplicationTextFile::EncodeText(AText);
}

// Builds the bytes by hand, independent of the application's encoder.
std::string UTF16BE(std::u16string_view AText)
{
    std::string result("\xFE\xFF", 2);
    // Works on code units, high byte first: U+20AC gives 20 AC. U+1F600 is stored as the pair D83D
    // DE00 and gives D8 3D DE 00, so characters beyond 16 bits need no case of their own.
    for (char16_t c : AText) {
        result += static_cast<char>(c >> 8);
        result += static_cast<char>(c & 0xFF);
    }
    return result;
}

// What the scanner reads back from a program text: the contains clause, the creation calls and the run call.
struct TProgramView {
    // A vector, because the order of the clause is compared with the order of the unit list.
    std::vector<std::string> Contains;
    // A set, because the creation calls are compared without regard to their order.
    std::set<std::string> CreationCalls;
    std::string RunCall;
    bool HasRunCall = false;
};

// Feeds the text to the Object Pascal scanner through a throwaway unit that collects errors. The
// tests thus compare what the scanner understands, not the exact layout of the program text.
TProgramView ReadProgram(const String& AText)
{
    langtest::TTestUnit unit;
    unit.FileTypeName = u"application";
    TCVNObjectPascalSource source(&unit, &unit);
    source.Reset();
    source.SetText(AText);
    TProgramView view;
    // Without a contains clause the list stays empty. With one, references are read one after
    // another until an empty name marks the end of the clause.
    if (source.FindProgramClause(u"contains"))
        for (String name = source.ReadUnitReference(); !name.empty(); name = source.ReadUnitReference())
            view.Contains.push_back(U8(name));
    TStringArray calls;
    source.GetDesignerInstanceCreateCalls(calls);
    for (const String& call : calls)
        view.CreationCalls.insert(U8(call));
    String run;
    view.HasRunCall = source.FindApplicationRunCall(run) && !source.GetDesignerInstanceInApplicationRunCall().empty();
    view.RunCall = U8(run);
    // The streamed part is evaluated only when the expectation fails, that is, when Errors has a
    // first element to show.
    EXPECT_TRUE(unit.Errors.empty()) << unit.Errors.front();
    return view;
}

// The program text agrees with the unit list: "contains" lists the project units in list order, one creation call
// per auto-created designer instance, and the run call names the main instance, which belongs to a unit.
void ExpectProgramMatchesUnits(TCVNApplication& AApp, const std::string& AStep)
{
    // One test calls this helper many times; the trace puts the name of the step into each failure
    // message.
    SCOPED_TRACE(AStep);
    const TProgramView view = ReadProgram(AApp.MainProgram()->Text());
    std::vector<std::string> projectUnits;
    std::set<std::string> autoCreated;
    for (int32_t i = 0; i < AApp.Units()->Count(); ++i) {
        TCVNApplicationUnit* unit = AApp.Units()->GetUnit(i);
        // The unit list can also hold units that do not belong to the project; those must not
        // appear in the contains clause, so they are left out of the comparison.
        if (!unit->IsProjectUnit())
            continue;
        projectUnits.push_back(U8(unit->Name()));
        // The flag alone is not enough: a unit without a designer file has no instance that the
        // program could create.
        if (unit->HasDesignerFile() && unit->AutoCreateDesignerInstance())
            autoCreated.insert(U8(unit->DesignerInstanceName()));
    }
    // Compared in order. After Extra is moved before Handler1, for example, the clause must read
    // Extra, Handler1, Data1, Helpers.
    EXPECT_EQ(view.Contains, projectUnits);
    EXPECT_EQ(view.CreationCalls, autoCreated);
    // Both sides may be empty: Application.Run('') goes with an application that has no main
    // instance, as in the fresh server template or after the main unit was deleted.
    EXPECT_EQ(view.RunCall, U8(AApp.MainDesignerInstanceName()));
    if (!AApp.MainDesignerInstanceName().empty()) {
        EXPECT_NE(AApp.GetUnitForDesignerInstanceName(AApp.MainDesignerInstanceName()), nullptr);
    }
    // Keeping the program in step must not leave compile messages behind; if it does, the first
    // one is shown.
    EXPECT_EQ(AApp.MessageCount(), 0) << (AApp.MessageCount() > 0 ? U8(AApp.Message(0)->MessageText()) : "");
}

} // namespace

// ---- Encodings and saves ------------------------------------------------------------------------------------------

TEST(CVNApplicationFiles, EncodingsAreDetectedByMark)
{
    struct TCase {
        const char* What;
        // A std::string rather than a C string, because UTF-16 text contains zero bytes, which
        // would end a C string early.
        std::string Bytes;
        String Text;
    };
    const String sample = u"unit Enc; // \u00E9\u20AC \U0001F600";
    // Without a mark, byte 80 must become U+20AC, which tells Windows-1252 from Latin-1, where it
    // is a control character. In the surrogate case the literal is split before "a", since a hex
    // escape takes in all hex digits that follow and would read \xBFa as one escape. A mark alone
    // is a valid file with empty text.
    const std::vector<TCase> cases = {
        {"UTF-8 mark", "\xEF\xBB\xBF" + U8(sample), sample},
        {"UTF-16LE mark", UTF16LE(sample), sample},
        {"UTF-16BE mark", UTF16BE(sample), sample},
        {"no mark: Windows-1252", std::string("unit Enc; // \x80 \xE9"), u"unit Enc; // \u20AC \u00E9"},
        {"surrogate pair in UTF-8", "\xEF\xBB\xBF" "a\xF0\x9F\x98\x80z", u"a\U0001F600z"},
        {"UTF-16LE mark alone", std::string("\xFF\xFE"), u""},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.What);
        // A new folder and a new application for each case, so that no Enc unit from the case
        // before is found instead of the file just written.
        TAppTempFolder folder;
        WriteBytes(folder.Path() / "Enc.kxs", c.Bytes);
        TCVNApplication app(u"Enc", atServerApplication);
        TCVNApplicationUnit* unit = app.OpenUnit(u"Enc", folder.Str(), false);
        EXPECT_EQ(U8(unit->Text()), U8(c.Text));
        // Decoding to UTF-16 on opening does not count as an edit.
        EXPECT_FALSE(unit->Modified());
    }
}

// A file of no bytes is refused, whereas a file that holds just a UTF-16LE mark opens with empty
// text (see the encoding cases).
TEST(CVNApplicationFiles, ZeroByteFileIsEmptyError)
{
    TAppTempFolder folder;
    WriteBytes(folder.Path() / "Empty.kxs", "");
    TCVNApplication app(u"App", atServerApplication);
    try {
        app.OpenUnit(u"Empty", folder.Str(), false);
        // FAIL records the failure and returns from the test, so it does not land in the handler
        // below. The try block is used instead of EXPECT_THROW because the code and the message
        // are checked too.
        FAIL() << "no exception";
    } catch (const ECVNApplicationException& e) {
        EXPECT_EQ(e.ErrorCode(), CVN_APPERR_READ);
        EXPECT_EQ(U8(e.Message()), "Error reading from the unit file Empty.kxs (File is empty)");
    }
    // A unit whose file could not be read must not stay in the model.
    EXPECT_EQ(app.Units()->Count(), 0);
}

TEST(CVNApplicationFiles, SaveWritesUTF16WithMarkAndReadsBackIdentical)
{
    TAppTempFolder folder;
    const String text = u"unit Round;\r\n\r\n// \u00FC \u20AC \U0001F600 \u4E2D\r\ninterface\r\n\r\nimplementation\r\n\r\nend.";
    {
        // This application ends with the block, so the text read back further down can only come
        // from the file.
        TCVNApplication app(u"App", atServerApplication);
        TCVNApplicationUnit* unit = app.NewUnit(u"Round");
        unit->SetText(text);
        // The empty second argument keeps the unit's name, which gives the file Round.kxs in the
        // folder passed first.
        unit->Save(folder.Str(), {});
        EXPECT_FALSE(unit->Modified());
    }
    const std::string bytes = ReadBytes(folder.Path() / "Round.kxs");
    ASSERT_GE(bytes.size(), 2u);
    // Checked against literal bytes, since the next comparison takes its expected value from the
    // application's encoder and would agree with any mark that encoder writes.
    EXPECT_EQ(bytes.substr(0, 2), std::string("\xFF\xFE", 2));
    EXPECT_EQ(bytes, UTF16LE(text));
    // No temporary file is left beside it.
    EXPECT_EQ(std::distance(fs::directory_iterator(folder.Path()), fs::directory_iterator()), 1);

    TCVNApplication again(u"App", atServerApplication);
    EXPECT_EQ(U8(again.OpenUnit(u"Round", folder.Str(), false)->Text()), U8(text));
}

TEST(CVNApplicationFiles, SaveKeepsPermissionsAndRefusesReadOnly)
{
    TAppTempFolder folder;
    WriteBytes(folder.Path() / "Perm.kxs", "unit Perm;");
    ::chmod((folder.Path() / "Perm.kxs").c_str(), 0640);
    TCVNApplication app(u"App", atServerApplication);
    TCVNApplicationUnit* unit = app.OpenUnit(u"Perm", folder.Str(), false);
    unit->SetText(u"unit Perm; // changed");
    // Both arguments empty: the unit is saved back to the file it was opened from.
    unit->Save({}, {});
    struct stat info {};
    ASSERT_EQ(::stat((folder.Path() / "Perm.kxs").c_str(), &info), 0);
    // The mask drops the file type bits from st_mode. 0640 differs from the 0644 that a new file
    // gets under the common umask 022, so a save that replaced the file without carrying its mode
    // over would show here.
    EXPECT_EQ(info.st_mode & 0777, 0640u);

    // A unit opened read-only is not written over.
    WriteBytes(folder.Path() / "Fixed.kxs", "unit Fixed;");
    // Built directly and not through the application, so that Open can be given the read-only
    // flag; the unit stays owned by this pointer and is not in the application's list.
    auto readOnly = std::make_unique<TCVNApplicationUnit>(&app, u"Fixed");
    readOnly->Open(folder.Str(), true, nullptr, 0, 0);
    readOnly->SetText(u"unit Fixed; // lost?");
    try {
        readOnly->Save({}, {});
        FAIL() << "no exception";
    } catch (const ECVNApplicationException& e) {
        EXPECT_EQ(e.ErrorCode(), CVN_APPERR_WRITE);
    }
    // Being refused is not enough: the bytes on disk must be untouched by the attempt.
    EXPECT_EQ(ReadBytes(folder.Path() / "Fixed.kxs"), "unit Fixed;");
}

TEST(CVNApplicationFiles, ChangesOnDiskAreSeenIncludingReplacementByRename)
{
    TAppTempFolder folder;
    WriteBytes(folder.Path() / "Watch.kxs", "unit Watch;");
    // Lies beside the unit's source under the same base name, which makes it the unit's designer
    // file, so its changes are announced by an event of their own.
    WriteBytes(folder.Path() / "Watch.kxf", R"({ "ClassName": "TForm", "Name": "Form1" })");
    TCVNApplication app(u"App", atBrowserFormsApplication);
    TCVNApplicationUnit* unit = app.OpenUnit(u"Watch", folder.Str(), false);
    ASSERT_TRUE(unit->HasDesignerFile());
    std::vector<std::string> events;
    app.SetOnUnitChange([&](TCVNApplicationUnit* AUnit) { events.push_back("unit " + U8(AUnit->Name())); });
    app.SetOnUnitDesignerFileChange(
        [&](TCVNApplicationUnit* AUnit) { events.push_back("designer " + U8(AUnit->Name())); });

    // Opening the unit set the state to compare with, so a check with nothing changed must stay
    // silent.
    app.CheckFileChanges();
    EXPECT_TRUE(events.empty());

    // Same size and same modification time, but another file put in its place.
    const fs::path file = folder.Path() / "Watch.kxs";
    struct stat before {};
    ASSERT_EQ(::stat(file.c_str(), &before), 0);
    // "Wotch" is as long as "Watch", so the size matches, and utimensat then copies the times to
    // the nanosecond. The two files exist side by side before the rename and so have different
    // inode numbers; a comparison of size and modification time alone would miss the swap.
    WriteBytes(folder.Path() / "new.tmp", "unit Wotch;");
    const struct timespec times[2] = {before.st_atim, before.st_mtim};
    ASSERT_EQ(::utimensat(AT_FDCWD, (folder.Path() / "new.tmp").c_str(), times, 0), 0);
    fs::rename(folder.Path() / "new.tmp", file);
    app.CheckFileChanges();
    EXPECT_EQ(events, std::vector<std::string>{"unit Watch"});
    // The check before has taken the new state as its reference, so the same change is not
    // announced twice.
    app.CheckFileChanges();
    EXPECT_EQ(events.size(), 1u);
    EXPECT_TRUE(unit->Refresh() == false); // the change was taken by the check; the text is re-read on request
    // Still the old text: CheckFileChanges announces a change but does not load it.
    EXPECT_EQ(U8(unit->Text()), "unit Watch;");

    WriteBytes(folder.Path() / "Watch.kxf", R"({ "ClassName": "TForm", "Name": "Form1", "Left": 1 })");
    app.CheckFileChanges();
    EXPECT_EQ(events.back(), "designer Watch");

    // Refresh re-reads an edited file.
    WriteBytes(file, "unit Watch; // edited");
    // No check ran between the edit and this call, so Refresh itself finds the difference, returns
    // true and loads the text.
    EXPECT_TRUE(unit->Refresh());
    EXPECT_EQ(U8(unit->Text()), "unit Watch; // edited");
}

// ---- Lookup -------------------------------------------------------------------------------------------------------

TEST(CVNApplicationFiles, FindRule)
{
    TAppTempFolder folder;
    const fs::path base = folder.Sub("base");
    const fs::path project = folder.Sub("project");
    const fs::path other = folder.Sub("other");
    const fs::path library = folder.Sub("library");
    // The only file on disk in this test. The units added below exist in memory alone, with a
    // folder set, so their cases are decided by the model and this one by what lies in the
    // project's folder.
    WriteBytes(base / "Shadow.kxs", "unit Shadow;");

    TCVNApplication app(u"App", atServerApplication);
    app.SetDefaultSearchPath(S(base));
    app.SearchPaths()->AddPath(S(project));
    app.LibrarySearchPaths()->AddPath(S(library));
    // Puts a unit into the model without touching the disk. The application takes over the object,
    // and the returned pointer is used to compare identities. An empty path leaves the unit
    // without a folder.
    auto add = [&](const char16_t* AName, const fs::path& APath) {
        auto unit = std::make_unique<TCVNApplicationUnit>(&app, AName);
        unit->SetPath(APath.empty() ? String() : S(APath));
        return app.AddNewUnitObject(std::move(unit));
    };
    // Added before its namesake in the project folder on purpose: a search that took the first
    // unit with a matching name would return this one and fail the first case.
    TCVNApplicationUnit* sameOther = add(u"Same", other);
    TCVNApplicationUnit* sameProject = add(u"Same", project);
    TCVNApplicationUnit* lib = add(u"Lib", library);
    // Has the same name as base/Shadow.kxs but lies in the library, so it is found when its folder
    // is named and not without a folder.
    TCVNApplicationUnit* shadow = add(u"Shadow", library);
    TCVNApplicationUnit* memory = add(u"Memory", {});

    struct TCase {
        const char16_t* Name;
        String Path;
        TCVNApplicationUnit* Expected;
    };
    const std::vector<TCase> cases = {
        {u"Same", u"", sameProject},         // without a folder: the one in the project's folders
        {u"SAME", u"", sameProject},         // names compare without regard to case
        {u"Same", S(other), sameOther},      // with a folder: exactly that one
        {u"Same", S(project), sameProject},
        {u"Same", S(library), nullptr},
        {u"Lib", u"", lib},                  // a library folder counts when the project has no such file
        {u"Shadow", u"", nullptr},           // ... but the project's own Shadow.kxs shadows it
        {u"Shadow", S(library), shadow},
        {u"Memory", u"", memory},            // a unit without folder only without a folder
        {u"Memory", S(project), nullptr},
        {u"Missing", u"", nullptr},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(U8(c.Name) + " in '" + U8(c.Path) + "'");
        EXPECT_EQ(app.FindUnit(c.Name, c.Path), c.Expected);
    }
    // Incoming folders accept either separator.
    String backslashed = S(project);
    // Turns every separator round, the leading one included, so the whole path has to be
    // normalized before it is compared.
    std::replace(backslashed.begin(), backslashed.end(), u'/', u'\\');
    EXPECT_EQ(app.FindUnit(u"Same", backslashed), sameProject);

    try {
        // Count() is the first index past the end, the closest one that must be refused.
        app.Units()->GetFile(app.Units()->Count());
        FAIL() << "no exception";
    } catch (const ECVNApplicationException& e) {
        EXPECT_EQ(U8(e.Message()), "Internal error: reference to out of bounds file index");
    }
}

TEST(CVNApplicationFiles, DiskNamesExactFirstThenWithoutCase)
{
    TAppTempFolder folder;
    WriteBytes(folder.Path() / "mixed.kxs", "unit mixed; // lower");
    TCVNApplication app(u"App", atServerApplication);
    TCVNApplicationUnit* unit = app.OpenUnit(u"Mixed", folder.Str(), false);
    EXPECT_EQ(U8(unit->Text()), "unit mixed; // lower");
    // The full name reports the spelling found on disk, not the one asked for.
    EXPECT_EQ(U8(unit->FullFileName()), (folder.Path() / "mixed.kxs").string());

    // Puts a second file beside mixed.kxs that differs only in case, which needs a file system
    // that tells the two apart.
    WriteBytes(folder.Path() / "Mixed.kxs", "unit Mixed; // exact");
    // A new application, because the first one already holds a unit of this name and could answer
    // without looking at the disk.
    TCVNApplication app2(u"App", atServerApplication);
    EXPECT_EQ(U8(app2.OpenUnit(u"Mixed", folder.Str(), false)->Text()), "unit Mixed; // exact");

    // Found through the search paths as well, in a folder given with backslashes.
    TCVNApplication app3(u"App", atServerApplication);
    String backslashed = folder.Str();
    std::replace(backslashed.begin(), backslashed.end(), u'/', u'\\');
    app3.SearchPaths()->AddPath(backslashed);
    // No file is spelled MIXED, so the search without regard to case has to settle between
    // mixed.kxs and Mixed.kxs; the result is pinned to Mixed.kxs.
    EXPECT_EQ(U8(app3.OpenUnit(u"MIXED", {}, false)->Text()), "unit Mixed; // exact");
}

TEST(CVNApplicationFiles, NamesFromSourceNeverLeaveTheProjectFolders)
{
    TAppTempFolder folder;
    const fs::path project = folder.Sub("project");
    // Lies one level above the project folder, where "../Secret" would lead if the name were
    // simply joined to the folder.
    WriteBytes(folder.Path() / "Secret.kxs", "unit Secret;");
    WriteBytes(folder.Path() / "Secret.kxi", R"({ "ControlClassName": "TX" })");
    TCVNApplication app(u"App", atServerApplication);
    app.SetDefaultSearchPath(S(project));
    // Covers a step to the parent, a subfolder with either separator, an empty name and an
    // absolute path. All of them end as an ordinary "file not found".
    for (const char16_t* name : {u"../Secret", u"..", u"sub/Secret", u"sub\\Secret", u"", u"/etc/passwd"}) {
        SCOPED_TRACE(U8(name));
        try {
            // The last three arguments say where the name was used. They must come back in the
            // exception, so that the error can be shown at that place in the source.
            app.OpenUnit(name, {}, false, app.MainProgram(), 3, 7);
            FAIL() << "no exception";
        } catch (const ECVNApplicationException& e) {
            EXPECT_EQ(e.ErrorCode(), CVN_APPERR_FILE_NOT_FOUND);
            EXPECT_EQ(e.ErrorUnit(), app.MainProgram());
            EXPECT_EQ(e.ErrorLine(), 3);
            EXPECT_EQ(e.ErrorColumn(), 7);
        }
        EXPECT_THROW(app.IncludeInterface(name, app.MainProgram(), 1, 1), ECVNApplicationException);
    }
    // None of the attempts may leave a half-made entry in either list.
    EXPECT_EQ(app.Units()->Count(), 0);
    EXPECT_EQ(app.Interfaces()->Count(), 0);
}

TEST(CVNApplicationFiles, ModelFromApplicationFileNeverFallsBackToDisk)
{
    TAppTempFolder folder;
    // Both files lie in a folder that is the default path and a search path at once, so without
    // the flag set below they would be found; the refusal can only come from the flag.
    WriteBytes(folder.Path() / "OnDisk.kxs", "unit OnDisk;");
    WriteBytes(folder.Path() / "OnDisk.kxi", R"({ "ControlClassName": "TX" })");
    TCVNApplication app(u"App", atServerApplication);
    app.SetDefaultSearchPath(folder.Str());
    app.SearchPaths()->AddPath(folder.Str());
    app.SetFromApplicationFile(true);
    try {
        app.OpenUnit(u"OnDisk", {}, false, app.MainProgram(), 2, 6);
        FAIL() << "no exception";
    } catch (const ECVNApplicationException& e) {
        EXPECT_EQ(e.ErrorCode(), CVN_APPERR_FILE_NOT_FOUND);
        EXPECT_EQ(U8(e.Message()),
                  "Cannot find unit file OnDisk.kxs in the current project directory or in the compiler search paths");
    }
    EXPECT_THROW(app.IncludeInterface(u"OnDisk", app.MainProgram(), 1, 1), ECVNApplicationException);

    // What the file brought is found: a unit read from a stream (virtual, no folder).
    TCVNApplicationMemoryStream stream;
    // The order is the stream's format: the text, a Boolean, then the designer type as a 32-bit
    // number. With aftNone no designer data follows.
    stream.WriteString(u"unit Virt;");
    stream.WriteBoolean(true);
    stream.WriteInt32(aftNone);
    // Writing leaves the position at the end, so it has to go back to the start before the unit
    // can read.
    stream.SetPosition(0);
    auto unit = std::make_unique<TCVNApplicationUnit>(&app, u"Virt");
    unit->LoadFromStream(stream);
    TCVNApplicationUnit* virt = app.AddNewUnitObject(std::move(unit));
    EXPECT_TRUE(virt->IsVirtual());
    EXPECT_TRUE(virt->IsProjectUnit());
    // Returns the very object that was added: the model is searched first, and a virtual unit
    // needs no file.
    EXPECT_EQ(app.OpenUnit(u"Virt", {}, false), virt);
}

TEST(CVNApplicationFiles, DesignerFileFoundBesideUnitFormFirst)
{
    TAppTempFolder folder;
    WriteBytes(folder.Path() / "Main.kxs", "unit Main;");
    // Main has two possible designer files. The form is chosen although the database file was
    // written first.
    WriteBytes(folder.Path() / "Main.kxd", R"({ "ClassName": "TDatabase", "Name": "Db1" })");
    WriteBytes(folder.Path() / "Main.kxf", R"({ "ClassName": "TForm", "Name": "MainForm" })");
    WriteBytes(folder.Path() / "Bad.kxs", "unit Bad;");
    // Name stands before ClassName here, unlike in the two files above. Both values are present,
    // so the error shows that ClassName is expected first.
    WriteBytes(folder.Path() / "Bad.kxr", R"({ "Name": "X", "ClassName": "TRequestHandler" })");
    TCVNApplication app(u"App", atBrowserFormsApplication);
    TCVNApplicationUnit* unit = app.OpenUnit(u"Main", folder.Str(), false);
    ASSERT_NE(unit->DesignerFile(), nullptr);
    EXPECT_EQ(unit->DesignerFile()->FileType(), aftForm);
    EXPECT_EQ(U8(unit->DesignerInstanceAncestorClassName()), "TForm");
    EXPECT_EQ(U8(unit->DesignerInstanceName()), "MainForm");
    // Derived from the instance name with a T in front: MainForm gives TMainForm.
    EXPECT_EQ(U8(unit->DesignerInstanceClassName()), "TMainForm");
    EXPECT_FALSE(unit->AutoCreateDesignerInstance());
    try {
        app.OpenUnit(u"Bad", folder.Str(), false);
        FAIL() << "no exception";
    } catch (const ECVNApplicationException& e) {
        EXPECT_EQ(U8(e.Message()),
                  "Error retrieving the designer instance class name from the request handler Bad");
    }
    // The source was readable and only the designer file failed, yet the unit must not remain in
    // the model.
    EXPECT_EQ(app.FindUnit(u"Bad"), nullptr);
}

// ---- Messages -----------------------------------------------------------------------------------------------------

TEST(CVNApplicationModel, MessageFilterAndCounts)
{
    TCVNApplication app(u"App", atServerApplication);
    TCVNApplicationUnit* unit = app.NewUnit(u"Unit1");
    int announced = 0;
    app.SetOnCompileMessage([&](TCVNCompileMessage*) { ++announced; });
    for (int i = 1; i <= 17; ++i)
        unit->ReportError(u"Error " + IntToStr(i), i, 2);
    ASSERT_EQ(app.MessageCount(), 17);
    EXPECT_EQ(U8(app.Message(15)->MessageText()), "Error 16");
    EXPECT_EQ(U8(app.Message(16)->MessageText()), "Maximum number of compilation errors reached");
    EXPECT_EQ(app.Message(16)->MessageType(), cmtError);
    EXPECT_EQ(app.Message(16)->Line(), 16);
    EXPECT_EQ(app.Message(16)->SourceUnit(), unit);
    EXPECT_EQ(U8(app.CompilationCounts()), "0 hints, 0 warnings, 17 errors");
    // The event fires once for each recorded message, the notice included, and not for the dropped
    // error.
    EXPECT_EQ(announced, 17);
    EXPECT_TRUE(unit->CompileErrors());
    // Unit errors and information still get through.
    app.AddCompileMessage(unit, cmtUnitError, u"Cannot compile the referenced unit X", 1, 1);
    app.AddCompileMessage(nullptr, cmtInformation, u"Done", 0, 0);
    // 17 from before plus the two just added. The message without a unit is accepted as well.
    EXPECT_EQ(app.MessageCount(), 19);

    // A finding reached again (an argument is checked once for each routine its call tries) is recorded once; the
    // same text at another place, or as another kind of message, is another finding.
    app.ClearMessages();
    // Clearing the list does not touch this test's own counter. It does lift the error limit, or
    // the errors below would not be recorded.
    announced = 0;
    // The second report at column 4 repeats the first and is dropped, while column 5 counts: two
    // errors. The hint reported twice adds one message, which gives three announcements for five
    // reports.
    for (int column : {4, 4, 5})
        unit->ReportError(u"Twice", 3, column);
    unit->ReportHint(u"Twice", 3, 4);
    unit->ReportHint(u"Twice", 3, 4);
    EXPECT_EQ(U8(app.CompilationCounts()), "1 hints, 0 warnings, 2 errors");
    EXPECT_EQ(announced, 3);

    app.ClearMessages();
    app.SetShowHints(false);
    unit->ReportHint(u"Hidden hint", 1, 1);
    unit->ReportWarning(u"Shown warning", 1, 1);
    EXPECT_EQ(app.MessageCount(), 1);
    EXPECT_EQ(U8(app.CompilationCounts()), "0 hints, 1 warnings, 0 errors");
    // The switches act when a message is reported. The warning already in the list stays and is
    // still counted after warnings are turned off; only the next one is hidden.
    app.SetShowWarnings(false);
    app.SetShowHints(true);
    unit->ReportWarning(u"Hidden warning", 1, 1);
    unit->ReportHint(u"Shown hint", 1, 1);
    EXPECT_EQ(U8(app.CompilationCounts()), "1 hints, 1 warnings, 0 errors");

    // In completion mode an error sets the unit's flag but records nothing.
    app.ClearMessages();
    // With the message list empty this leaves the unit's error flag clear, so the flag seen after
    // the quiet error can only come from that error.
    unit->CheckForErrors();
    EXPECT_FALSE(unit->CompileErrors());
    app.SetCompileMode(cmComplete);
    unit->ReportError(u"Quiet", 1, 1);
    EXPECT_TRUE(unit->CompileErrors());
    EXPECT_EQ(app.MessageCount(), 0);
    // In completion mode this call must return, so that work can go on in a unit with errors; back
    // in normal mode the same call throws.
    EXPECT_NO_THROW(app.AbortCompilation());
    app.SetCompileMode(cmNormal);
    try {
        app.AbortCompilation();
        FAIL() << "no exception";
    } catch (const ECVNAbortException& e) {
        EXPECT_EQ(U8(e.Message()), "Referenced unit compilation failed, compilation aborted");
    }
}

// ---- Templates, names, settings -----------------------------------------------------------------------------------

TEST(CVNApplicationModel, Templates)
{
    TCVNApplication app(u"Shop", atServerApplication);
    // Compared to the byte: CRLF line ends, three spaces before Application.Run and no line end
    // after the final "end.".
    EXPECT_EQ(U8(app.MainProgram()->Text()), "project Shop;\r\n"
                                             "\r\n"
                                             "uses WebReq;\r\n"
                                             "\r\n"
                                             "begin\r\n"
                                             "   Application.Run('');\r\n"
                                             "end.");
    // Text that the application generated itself does not count as a change to be saved.
    EXPECT_FALSE(app.MainProgram()->Modified());

    TCVNApplicationUnit* plain = app.NewUnit(u"Tools");
    EXPECT_EQ(U8(plain->Text()), "unit Tools;\r\n"
                                 "\r\n"
                                 "interface\r\n"
                                 "\r\n"
                                 "uses WebCore;\r\n"
                                 "\r\n"
                                 "implementation\r\n"
                                 "\r\n"
                                 "end.");

    TCVNApplication forms(u"Ui", atBrowserFormsApplication, 2);
    // The instance name Form1 gives the class TForm1 and the variable, TForm becomes the ancestor,
    // and the extra unit MyControls goes to the end of the default uses list.
    TCVNApplicationUnit* form = forms.NewUnit(u"Unit1", aftForm, u"TForm", u"MyControls", u"Form1");
    EXPECT_EQ(U8(form->Text()), "unit Unit1;\r\n"
                                "\r\n"
                                "interface\r\n"
                                "\r\n"
                                "uses WebCore, WebUI, WebForms, WebCtrls, MyControls;\r\n"
                                "\r\n"
                                "type\r\n"
                                "\r\n"
                                "  TForm1 = class(TForm)\r\n"
                                "  private\r\n"
                                "    { Private declarations }\r\n"
                                "  public\r\n"
                                "    { Public declarations }\r\n"
                                "  end;\r\n"
                                "\r\n"
                                "var\r\n"
                                "  Form1: TForm1;\r\n"
                                "\r\n"
                                "implementation\r\n"
                                "\r\n"
                                "end.");
    // Adding the form has also edited the program: a contains clause was put before uses, a
    // creation call was added, and the first form became the argument of Run.
    EXPECT_EQ(U8(forms.MainProgram()->Text()), "project Ui;\r\n"
                                               "\r\n"
                                               "contains Unit1;\r\n"
                                               "\r\n"
                                               "uses WebForms, WebCtrls;\r\n"
                                               "\r\n"
                                               "begin\r\n"
                                               "  Application.CreateForm(TForm1);\r\n"
                                               "  Application.Run('Form1');\r\n"
                                               "end.");
    // The same name that the creation call in the program text above uses.
    EXPECT_EQ(U8(form->DesignerFile()->DesignerInstanceCreateMethodName()), "CreateForm");

    // A browser application without forms has no application object to start, so its main block
    // stays empty.
    TCVNApplication browser(u"Web", atBrowserApplication);
    EXPECT_EQ(U8(browser.MainProgram()->Text()), "project Web;\r\n\r\nuses WebCore;\r\n\r\nbegin\r\nend.");
}

TEST(CVNApplicationModel, OutputNamesAreLowerCase)
{
    TAppTempFolder folder;
    TCVNApplication app(u"MyShop", atServerApplication);
    app.SetDefaultSearchPath(folder.Str());
    EXPECT_EQ(U8(app.ApplicationOutputFileName()), "myshop.kxa");
    EXPECT_EQ(U8(app.JavaScriptOutputFileName()), "myshop.js");
    EXPECT_EQ(U8(app.JavaScriptLoaderOutputFileName()), "myshop.html");
    // No output path has been set yet, and the full name already falls back to "output" under the
    // project's folder.
    EXPECT_EQ(U8(app.FullApplicationOutputFileName()), (folder.Path() / "output" / "myshop.kxa").string());
    // An absolute path is not joined to the project's folder, and the backslash in it is turned
    // into a slash.
    app.SetOutputPath(u"/abs/out\\dir");
    EXPECT_EQ(U8(app.FullOutputPath()), "/abs/out/dir");

    // An empty output path becomes "output" when a file is opened, with its folders.
    app.SetOutputPath(u"");
    app.OpenOutputFile(app.FullApplicationOutputFileName());
    EXPECT_EQ(U8(app.OutputPath()), "output");
    EXPECT_TRUE(fs::exists(folder.Path() / "output" / "myshop.kxa"));
    app.CloseOutputFile();

    // Saving under another name re-derives the output names that followed the old one.
    app.SetJavaScriptOutputFileName(u"custom.js");
    app.Save(folder.Str(), u"Renamed");
    EXPECT_EQ(U8(app.Name()), "Renamed");
    EXPECT_EQ(U8(app.ApplicationOutputFileName()), "renamed.kxa");
    EXPECT_EQ(U8(app.JavaScriptOutputFileName()), "custom.js");
    // The save under the new name also removes the output file that was written under the old one.
    EXPECT_FALSE(fs::exists(folder.Path() / "output" / "myshop.kxa"));
    EXPECT_TRUE(fs::exists(folder.Path() / "Renamed.kxp"));
    // Lower case applies beyond ASCII: U+00C4 becomes U+00E4.
    EXPECT_EQ(U8(TCVNApplication::GetApplicationOutputFileName(u"\u00C4BC")), U8(u"\u00E4bc.kxa"));
}

namespace {
class TCountingApplication : public TCVNApplication {
public:
    using TCVNApplication::TCVNApplication;
    void Decompile() override
    {
        ++Decompiles;
        TCVNApplication::Decompile();
    }
    int Decompiles = 0;
};
} // namespace

TEST(CVNApplicationModel, DefineAndSearchPathChangesDecompileCompiledTypes)
{
    for (int type = atUnknownApplication; type <= atServerDesignLibrary; ++type) {
        SCOPED_TRACE(type);
        TCountingApplication app(u"App", static_cast<TCVNApplicationType>(type));
        const int expected = type >= atBrowserApplication && type <= atServerApplication ? 1 : 0;
        app.Decompiles = 0;
        // Semicolons separate the items except inside quotes, and spaces around an item are
        // dropped. This gives three items: DEBUG, WITH;SEMI and TRACE.
        app.SetDefines(u"DEBUG;\"WITH;SEMI\"; TRACE ");
        EXPECT_EQ(app.Decompiles, expected);
        app.SetDefines(u"DEBUG;\"WITH;SEMI\";TRACE"); // the same list: no change
        EXPECT_EQ(app.Decompiles, expected);
        app.SearchPaths()->AddPath(u"/some/where");
        // Another path is a real change, so the count grows by one for the compiled types and
        // stays at 0 for the rest.
        EXPECT_EQ(app.Decompiles, 2 * expected);
        app.LibrarySearchPaths()->AddPath(u"/lib/where");
        EXPECT_EQ(app.Decompiles, 3 * expected);
        EXPECT_EQ(app.CompileDefines(), (TStringArray{u"DEBUG", u"WITH;SEMI", u"TRACE"}));
        // Written back from the parsed list: the stray spaces are gone, and quotes appear only
        // round the item that contains a semicolon.
        EXPECT_EQ(U8(app.Defines()), "DEBUG;\"WITH;SEMI\";TRACE");
    }
    TCVNApplication server(u"App", atServerApplication);
    server.SetDefines(u"X");
    // The order is fixed: version symbols, then the environment, then the user's own defines at
    // the end.
    EXPECT_EQ(server.GetCompileSymbols(), (TStringArray{u"VER300", u"VER301", u"VER302", u"RUNTIME", u"SERVER", u"X"}));
}

// ---- The program in step with the project -------------------------------------------------------------------------

TEST(CVNApplicationModel, ProgramFollowsEveryProjectOperation)
{
    TAppTempFolder folder;
    const fs::path home = folder.Sub("home");
    const fs::path extra = folder.Sub("extra");
    TCVNApplication app(u"Srv", atServerApplication);
    ExpectProgramMatchesUnits(app, "template");

    TCVNApplicationUnit* handler = app.NewUnit(u"Handler1", aftRequestHandler, u"TRequestHandler", {}, u"Handler1");
    EXPECT_TRUE(handler->AutoCreateDesignerInstance()) << "the first unit is auto-created";
    EXPECT_EQ(U8(app.MainDesignerInstanceName()), "Handler1");
    ExpectProgramMatchesUnits(app, "NewUnit handler");
    TCVNApplicationUnit* data = app.NewUnit(u"Data1", aftDatabase, u"TDatabase", {}, u"Data1", true);
    ExpectProgramMatchesUnits(app, "NewUnit database");
    TCVNApplicationUnit* utils = app.NewUnit(u"Tools");
    utils->Rename(u"Utils"); // not saved yet: renamed in memory
    // rfind with position 0 can match only at the start, so this asks whether the text begins with
    // the new unit clause.
    EXPECT_EQ(utils->Text().rfind(u"unit Utils;", 0), 0u);
    ExpectProgramMatchesUnits(app, "NewUnit plain");
    // None of the names in use has the form Unit plus a number, so counting starts at 1.
    EXPECT_EQ(U8(app.GetNextUnitName()), "Unit1");

    try {
        // Clashes with Utils, since names compare without regard to case. The message repeats the
        // spelling that was asked for.
        app.NewUnit(u"UTILS");
        FAIL() << "no exception";
    } catch (const ECVNApplicationException& e) {
        EXPECT_EQ(e.ErrorCode(), CVN_APPERR_UNIT_EXISTS);
        EXPECT_EQ(U8(e.Message()), "The unit UTILS already exists in the project");
    }
    ExpectProgramMatchesUnits(app, "duplicate refused");

    // These two references prepare later steps: renaming Utils must rewrite the uses clause of
    // Data1, and deleting Handler1 must take it out of the implementation part of Utils.
    data->UnitSource()->AddUnitReferenceToUnitInterface(u"Utils");
    utils->UnitSource()->AddUnitReferenceToUnitImplementation(u"Handler1");
    // Gives the program its folder and writes it there under its present name; SaveAll then writes
    // the units and their designer files to the same place.
    app.Save(S(home), {});
    app.SaveAll();
    EXPECT_TRUE(fs::exists(home / "Srv.kxp"));
    EXPECT_TRUE(fs::exists(home / "Handler1.kxs"));
    EXPECT_TRUE(fs::exists(home / "Handler1.kxr"));
    EXPECT_TRUE(fs::exists(home / "Data1.kxd"));
    EXPECT_FALSE(app.Modified());

    WriteBytes(extra / "Extra.kxs", UTF16LE(u"unit Extra;\r\n\r\ninterface\r\n\r\nimplementation\r\n\r\nend."));
    // Lies outside the home folder, so adding the unit must also put its folder on the search
    // path, or the project could not find it again.
    WriteBytes(extra / "Extra.kxr", R"({ "ClassName": "TRequestHandler", "Name": "Extra" })");
    TCVNApplicationUnit* added = app.AddUnit(u"Extra", S(extra), true);
    EXPECT_TRUE(added->IsProjectUnit());
    EXPECT_TRUE(app.SearchPaths()->PathExists(S(extra)));
    ExpectProgramMatchesUnits(app, "AddUnit");
    auto names = [](const TCVNApplicationUnits& AUnits) {
        std::vector<std::string> result;
        for (int32_t i = 0; i < AUnits.Count(); ++i)
            result.push_back(U8(AUnits.GetUnit(i)->Name()));
        return result;
    };
    // With true the names come sorted. The unit list itself is still in the order Handler1, Data1,
    // Utils, Extra.
    EXPECT_EQ(names(*app.GetProjectUnits({}, true)), (std::vector<std::string>{"Data1", "Extra", "Handler1", "Utils"}));
    // The filter matches any part of the name without regard to case: "tIL" is found in Utils
    // alone.
    EXPECT_EQ(names(*app.GetProjectUnits(u"tIL", false)), std::vector<std::string>{"Utils"});
    EXPECT_EQ(names(*app.GetProjectDesignerUnits({}, true)),
              (std::vector<std::string>{"Data1", "Extra", "Handler1"}));

    // This time the unit has been saved, so the rename moves its file as well and updates the
    // units that refer to it.
    utils->Rename(u"Helpers");
    EXPECT_EQ(U8(utils->Name()), "Helpers");
    EXPECT_TRUE(fs::exists(home / "Helpers.kxs"));
    EXPECT_FALSE(fs::exists(home / "Utils.kxs"));
    EXPECT_NE(data->Text().find(u"uses WebCore, WebData, Helpers;"), String::npos) << U8(data->Text());
    EXPECT_EQ(utils->Text().rfind(u"unit Helpers;", 0), 0u);
    ExpectProgramMatchesUnits(app, "RenameUnit");

    // The second name says which unit to go before; an empty one, as in the next move, means the
    // end of the list. Handler1, Data1, Helpers, Extra becomes Extra, Handler1, Data1, Helpers.
    app.MoveUnit(u"Extra", u"Handler1");
    EXPECT_EQ(app.GetAllUnitNames(), (TStringArray{u"Extra", u"Handler1", u"Data1", u"Helpers"}));
    ExpectProgramMatchesUnits(app, "MoveUnit before");
    app.MoveUnit(u"Handler1", {});
    EXPECT_EQ(app.GetAllUnitNames(), (TStringArray{u"Extra", u"Data1", u"Helpers", u"Handler1"}));
    ExpectProgramMatchesUnits(app, "MoveUnit to the end");

    app.RemoveUnit(u"Data1");
    EXPECT_EQ(app.FindUnit(u"Data1"), nullptr);
    ExpectProgramMatchesUnits(app, "RemoveUnit");

    app.DeleteUnit(handler);
    EXPECT_EQ(app.FindUnit(u"Handler1"), nullptr);
    EXPECT_EQ(utils->Text().find(u"Handler1"), String::npos) << U8(utils->Text());
    // Handler1 was the main instance. Extra still has a designer instance, but the role is not
    // handed on to it.
    EXPECT_EQ(U8(app.MainDesignerInstanceName()), "");
    ExpectProgramMatchesUnits(app, "DeleteUnit");

    // The saved project opens again with the same units.
    app.SaveAll();
    // (Search paths are project settings kept outside the program file.)
    TCVNApplication reopened(u"Any", atUnknownApplication);
    reopened.SearchPaths()->AddPath(S(extra));
    reopened.Open(S(home / "Srv.kxp"));
    EXPECT_EQ(reopened.ApplicationType(), atServerApplication);
    EXPECT_EQ(reopened.GetAllUnitNames(), (TStringArray{u"Extra", u"Helpers"}));
    // The auto-create setting has to survive saving and opening again.
    EXPECT_TRUE(reopened.FindUnit(u"Extra")->AutoCreateDesignerInstance());
    ExpectProgramMatchesUnits(reopened, "reopened");
}

TEST(CVNApplicationModel, OpenReportsMissingUnitsThroughTheEvent)
{
    TAppTempFolder folder;
    // Here contains follows uses, the reverse of the template's order, and has to be read just the
    // same.
    WriteBytes(folder.Path() / "Proj.kxp",
               UTF16LE(u"project Proj;\r\n\r\nuses WebReq;\r\n\r\ncontains Here, Gone;\r\n\r\nbegin\r\n"
                       u"   Application.Run('');\r\nend."));
    WriteBytes(folder.Path() / "Here.kxs", "unit Here;\r\n\r\ninterface\r\n\r\nimplementation\r\n\r\nend.");

    // With no handler set, the error about the missing unit goes straight to the caller.
    TCVNApplication unhandled(u"X", atUnknownApplication);
    EXPECT_THROW(unhandled.Open(S(folder.Path() / "Proj.kxp")), ECVNApplicationException);

    TCVNApplication cancelled(u"X", atUnknownApplication);
    // Refusing to go on ends the opening with the abort exception instead of the original error.
    cancelled.SetOnOpenError([](const String&, const String&, bool&, bool& AContinue) { AContinue = false; });
    EXPECT_THROW(cancelled.Open(S(folder.Path() / "Proj.kxp")), ECVNAbortException);

    TCVNApplication app(u"X", atUnknownApplication);
    std::vector<std::string> reported;
    app.SetOnOpenError([&](const String& AName, const String& AMessage, bool& ARemove, bool& AContinue) {
        reported.push_back(U8(AName) + ": " + U8(AMessage));
        // Both flags are needed for this outcome: the unit is dropped from the program, and
        // opening goes on with the rest.
        ARemove = true;
        AContinue = true;
    });
    app.Open(S(folder.Path() / "Proj.kxp"));
    EXPECT_EQ(reported, std::vector<std::string>{"Gone: Cannot find unit file Gone.kxs in the current project "
                                                 "directory or in the compiler search paths"});
    EXPECT_EQ(app.GetAllUnitNames(), TStringArray{u"Here"});
    ExpectProgramMatchesUnits(app, "after removal");
    // Dropping Gone changed the program text in memory, and the file on disk still has the old
    // clause.
    EXPECT_TRUE(app.Modified());
}

TEST(CVNApplicationModel, InterfacesAreIncludedByName)
{
    TAppTempFolder folder;
    WriteBytes(folder.Path() / "Gauge.kxi", R"({ "ControlClassName": "TGauge", "States": [] })");
    TCVNApplication app(u"App", atBrowserApplication);
    app.SetDefaultSearchPath(folder.Str());
    TCVNApplicationInterface* gauge = app.IncludeInterface(u"gauge", app.MainProgram(), 4, 2);
    EXPECT_TRUE(gauge->Include());
    EXPECT_EQ(U8(gauge->ControlClassName()), "TGauge");
    // Another spelling gives the same object without a second entry. No referring unit is needed
    // when the interface is already known.
    EXPECT_EQ(app.IncludeInterface(u"Gauge", nullptr, 1, 1), gauge);
    EXPECT_EQ(app.Interfaces()->Count(), 1);
    try {
        app.IncludeInterface(u"Dial", app.MainProgram(), 4, 2);
        FAIL() << "no exception";
    } catch (const ECVNApplicationException& e) {
        EXPECT_EQ(e.ErrorCode(), CVN_APPERR_FILE_NOT_FOUND);
        EXPECT_EQ(e.ErrorLine(), 4);
    }
    gauge->Invalidate();
    EXPECT_FALSE(gauge->Include());
}

TEST(CVNApplicationModel, RenameThatChangesOnlyTheCaseRenamesTheFiles)
{
    TAppTempFolder folder;
    TCVNApplication app(u"App", atBrowserFormsApplication);
    TCVNApplicationUnit* unit = app.NewUnit(u"Main", aftForm, u"TForm", {}, u"Form1");
    unit->Save(folder.Str(), {});
    ASSERT_TRUE(fs::exists(folder.Path() / "Main.kxs"));
    ASSERT_TRUE(fs::exists(folder.Path() / "Main.kxf"));
    // The new name equals the old one without regard to case. The rename must neither be refused
    // as a duplicate of the unit itself nor skipped as no change.
    unit->Rename(u"MAIN");
    EXPECT_TRUE(fs::exists(folder.Path() / "MAIN.kxs"));
    EXPECT_TRUE(fs::exists(folder.Path() / "MAIN.kxf"));
    // Together with the checks above this shows a real rename on disk; it needs a file system that
    // distinguishes case.
    EXPECT_FALSE(fs::exists(folder.Path() / "Main.kxs"));
    EXPECT_FALSE(fs::exists(folder.Path() / "Main.kxf"));
    EXPECT_EQ(unit->Text().rfind(u"unit MAIN;", 0), 0u);
    ExpectProgramMatchesUnits(app, "renamed");
}

TEST(CVNApplicationModel, ServerModelFindsModulesInTheModuleFolderOnly)
{
    TAppTempFolder folder;
    const fs::path base = folder.Sub("base");
    const fs::path modules = folder.Sub("modules");
    // In the default search path, where units are found but modules must not be looked for.
    WriteBytes(base / "Stray.so", "not a module folder");
    // A real module library from the build, under the name by which the program asks for it.
    fs::copy_file(CVN_TEST_APP_MODULE, modules / "Native.so");
    TCVNApplication app(u"App", atServerApplication);
    app.SetDefaultSearchPath(S(base));
    app.LibrarySearchPaths()->AddPath(S(modules));
    // Modules are still taken from disk under this flag, unlike units and interfaces, which must
    // then come from the application file.
    app.SetFromApplicationFile(true);
    TCVNApplicationModule* native = app.IncludeModule(u"Native", app.MainProgram(), 5, 1);
    EXPECT_EQ(U8(native->FullFileName()), (modules / "Native.so").string());
    EXPECT_EQ(app.IncludeModule(u"native", nullptr, 1, 1), native);
    EXPECT_THROW(app.IncludeModule(u"Stray", app.MainProgram(), 5, 1), ECVNApplicationException);
    // Seen from the module folder this path leads to an existing file, so the refusal is due to
    // the name holding a path.
    EXPECT_THROW(app.IncludeModule(u"../base/Stray", app.MainProgram(), 5, 1), ECVNApplicationException);
}

TEST(CVNApplicationFiles, UnitStreamFormCarriesItsDesignerFile)
{
    TCVNApplication app(u"App", atBrowserFormsApplication);
    TCVNApplicationUnit* unit = app.NewUnit(u"Main", aftForm, u"TForm", {}, u"MainForm");
    TCVNApplicationMemoryStream stream;
    unit->SaveToStream(stream);
    stream.SetPosition(0);

    TCVNApplication target(u"Target", atBrowserFormsApplication);
    target.SetFromApplicationFile(true);
    auto copy = std::make_unique<TCVNApplicationUnit>(&target, u"Main");
    copy->LoadFromStream(stream);
    // Loading must consume exactly what saving wrote; a byte left over would shift whatever is
    // read next from the same stream.
    EXPECT_EQ(stream.Position(), stream.Size());
    EXPECT_EQ(U8(copy->Text()), U8(unit->Text()));
    EXPECT_TRUE(copy->IsVirtual());
    EXPECT_TRUE(copy->Opened());
    EXPECT_TRUE(copy->IsProjectUnit());
    ASSERT_NE(copy->DesignerFile(), nullptr);
    EXPECT_EQ(copy->DesignerFile()->FileType(), aftForm);
    EXPECT_EQ(U8(copy->DesignerInstanceAncestorClassName()), "TForm");
    EXPECT_EQ(U8(copy->DesignerInstanceName()), "MainForm");
    EXPECT_FALSE(copy->Modified());
    EXPECT_EQ(copy->CompileState(), csNone);

    // A designer type outside the table is refused rather than guessed.
    TCVNApplicationMemoryStream bad;
    // The same layout as a valid unit up to the designer type, so that number is the one thing
    // that can cause the refusal.
    bad.WriteString(u"unit Bad;");
    bad.WriteBoolean(false);
    bad.WriteInt32(99);
    bad.SetPosition(0);
    TCVNApplicationUnit badUnit(&target, u"Bad");
    EXPECT_THROW(badUnit.LoadFromStream(bad), ECVNApplicationException);
}
