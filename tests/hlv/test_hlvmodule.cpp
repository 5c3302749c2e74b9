// External modules: the test module libraries (tests/hlv/modules, one build per kind and character set) copied into
// a temporary folder and loaded from there. Routines with OUT parameters through the two-call size protocol, the
// engine callback, the library's own error texts, lengths out of range refused, the kind and character-set checks,
// one load shared by the users of a module, canonical paths inside the allowed folders, text filters, word
// generators and migrator calls.
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <random>
#include <set>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "hlv/common/hlverror.h"
#include "hlv/common/hlvstring_lists.h"
#include "hlv/modules/hlvmodule.h"
#include "hlv/modules/hlvmoduleusers.h"
#include "hlv/sql/hlvcursor.h"
#include "hlv/sql/hlvparam.h"
#include "hlv/sql/hlvstmtmgr.h"
#include "hlv/sql/hlvtypes.h"
#include "tests/hlv/hlverrortest.h"
#include "hlv/config/hlvconfig.h"
#include "hlv/db/session/hlvlocaldb.h"
#include "tests/hlv/hlvsessiontest.h"
#include "tests/hlv/hlvsqltest.h"
#include "tests/hlv/hlvstoragetest.h"

using namespace hlv;
using hlvtest::TTempDir;

namespace {

// The rows of a query as "a|b;" each.
std::string Rows(THLVDatabaseManager& ADatabase, const String& AQuery)
{
    THLVStatementManager* statement = ADatabase.PrepareStatement(AQuery);
    std::string text;
    {
        std::unique_ptr<THLVCursor> cursor = statement->Execute();
        std::unique_ptr<THLVCursorRow> row = cursor->CreateRow(false);
        for (cursor->First(); !cursor->EoF(); cursor->Next()) {
            cursor->ReadCurrentRow(*row);
            for (int32_t i = 0; i < cursor->CursorColumns().Count(); ++i) {
                THLVValue& value =
                    *row->Values().Items(cursor->CursorColumns().GetCursorColumn(i)->SourceColumn()->Position());
                text += (i > 0 ? "|" : "") + (value.Null() ? std::string("NULL") : StringToUTF8(value.AsString()));
            }
            text += ";";
        }
    }
    ADatabase.FreeStatementManager(statement);
    return text;
}

// The built module library of a variant (routines_w, filter_a, ...), beside the test program.
std::string BuiltModule(const std::string& AVariant)
{
    const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe");
    return (program.parent_path() / "hlvmodules" / ("libhlvmodule_" + AVariant + ".so")).string();
}

struct TTestHost : THLVModuleHost {
    String Folder;
    int32_t CharSet = 1;
    bool Cache = false;
    std::vector<String> Allowed;
    std::vector<std::string> Log;
    std::vector<int32_t> Callbacks;
    int32_t Loads = 0;
    int32_t Unloads = 0;
    String ConfigPath() override { return Folder; }
    int32_t CharacterSet() override { return CharSet; }
    bool CacheModuleLibraries() override { return Cache; }
    std::vector<String> AllowedModuleFolders() override { return Allowed; }
    void LogMessage(const String& AMessage) override { Log.push_back(StringToUTF8(AMessage)); }
    void ModuleCallback(THLVModule*, int32_t ACallbackID, uintptr_t AData, int32_t& ADataSize) override
    {
        Callbacks.push_back(ACallbackID);
        if (ACallbackID != 7)
            throw std::runtime_error("unknown callback");
        ADataSize = static_cast<int32_t>(AData) + 1;
    }
    void ModuleLoad(THLVModule*) override { ++Loads; }
    void ModuleUnload(THLVModule*) override { ++Unloads; }
};

// A module named "Ext" over a copy of a variant's library in a temporary folder (relative path "<variant>.so").
struct TModuleFixture {
    explicit TModuleFixture(const std::string& AVariant, int32_t ACharSet = 1)
    {
        Host.Folder = UTF8ToString(Dir.Path());
        Host.CharSet = ACharSet;
        std::filesystem::copy_file(BuiltModule(AVariant), Dir.Path() + "/" + AVariant + ".so");
        Module.SetName(u"Ext");
        Module.SetPath(UTF8ToString(AVariant + ".so"));
    }
    TTempDir Dir;
    TTestHost Host;
    THLVModule Module{nullptr, &Host};
};

std::string ErrorText(const std::function<void()>& AAction)
{
    try {
        AAction();
    } catch (const EHLVException& error) {
        return std::to_string(error.ErrorCode()) + " " + StringToUTF8(error.ErrorMsg());
    }
    return "no error";
}

THLVParamValue& AddParam(THLVParamValues& AValues, const String& AName, int32_t AType, int32_t ADataType,
                         int32_t ALength = 0)
{
    THLVParamValue& param = AValues.CreateNew();
    param.SetName(AName);
    param.SetParamType(AType);
    param.SetDataType(ADataType);
    if (ALength > 0)
        param.SetLength(ALength);
    param.SetNull(true);
    return param;
}

} // namespace

TEST(HLVModules, RoutinesInBothCharacterSets)
{
    for (const auto& [variant, charSet] : {std::pair<std::string, int32_t>{"routines_w", 1}, {"routines_a", 0}}) {
        SCOPED_TRACE(variant);
        TModuleFixture f(variant, charSet);
        EXPECT_EQ(f.Module.ModuleType(), HLV_MODULE_ROUTINES);
        EXPECT_EQ(f.Module.ModuleCharSet(), charSet);
        EXPECT_EQ(f.Module.UseCount(), 0);
        f.Module.LoadModule(HLV_MODULE_ROUTINES);
        uintptr_t handle = f.Module.OpenModule();
        ASSERT_NE(handle, 0u);

        THLVParamValues add(charSet);
        AddParam(add, u"X", HLV_PARAM_INPUT, HLV_TYPE_INTEGER).SetAsInteger(41);
        AddParam(add, u"Y", HLV_PARAM_OUTPUT, HLV_TYPE_INTEGER);
        f.Module.CallRoutine(handle, u"AddOne", add);
        EXPECT_EQ(add.Param(1)->AsInteger(), 42);

        THLVParamValues concat(charSet);
        AddParam(concat, u"A", HLV_PARAM_INPUT, HLV_TYPE_CHAR, 20).SetAsString(u"Tea");
        AddParam(concat, u"B", HLV_PARAM_INPUT, HLV_TYPE_CHAR, 20).SetAsString(u"pot");
        AddParam(concat, u"C", HLV_PARAM_OUTPUT, HLV_TYPE_CHAR, 40);
        f.Module.CallRoutine(handle, u"Concat", concat);
        EXPECT_EQ(StringToUTF8(concat.Param(2)->AsString()), "Teapot");

        // The library calls the engine back (callback 7 with data 41); the host's answer comes back as Y.
        THLVParamValues ask(charSet);
        AddParam(ask, u"Y", HLV_PARAM_OUTPUT, HLV_TYPE_INTEGER);
        f.Module.CallRoutine(handle, u"Ask", ask);
        EXPECT_EQ(ask.Param(0)->AsInteger(), 42);
        EXPECT_EQ(f.Host.Callbacks, std::vector<int32_t>{7});

        // The library's own message; a size past every limit is refused before anything is allocated.
        THLVParamValues none(charSet);
        EXPECT_EQ(ErrorText([&] { f.Module.CallRoutine(handle, u"Fail", none); }),
                  "202 An error occurred with the module Ext (Module execution error: Deliberate failure)");
        EXPECT_NE(ErrorText([&] { f.Module.CallRoutine(handle, u"BadSize", none); })
                      .find("The module answered the length 2147483647 from GetHLVOutputParams"),
                  std::string::npos);
        // A failed call on handle 0 raises nothing.
        EXPECT_NO_THROW(f.Module.CallRoutine(0, u"Fail", none));
        // Entry points of another kind are not bound.
        EXPECT_EQ(ErrorText([&] { f.Module.CallTextFilter(handle, 0, u"HTML", u"x"); }),
                  "202 An error occurred with the module Ext (An error occurred with the module call "
                  "CallHLVTextFilter (OS Error: The entry point is not bound))");

        f.Module.CloseModule(handle);
        EXPECT_EQ(handle, 0u);
        f.Module.UnloadModule();
        EXPECT_FALSE(f.Module.Loaded());
        // Every load is logged with the library's canonical path.
        const std::string loaded = "The module Ext was loaded from " +
                                   std::filesystem::canonical(f.Dir.Path() + "/" + variant + ".so").string();
        EXPECT_NE(std::find(f.Host.Log.begin(), f.Host.Log.end(), loaded), f.Host.Log.end());
    }
}

TEST(HLVModules, KindCharacterSetAndMissingFileAreModuleErrors)
{
    TModuleFixture f("routines_w");
    EXPECT_EQ(ErrorText([&] { f.Module.LoadModule(HLV_MODULE_TEXT_FILTER); }),
              "202 An error occurred with the module Ext (The module is not a Text Filter module)");
    EXPECT_EQ(f.Module.UseCount(), 0);
    f.Host.CharSet = 0;
    EXPECT_EQ(ErrorText([&] { f.Module.LoadModule(HLV_MODULE_ROUTINES); }),
              "202 An error occurred with the module Ext (The module is not compiled to use the ANSI character set)");
    EXPECT_EQ(f.Module.UseCount(), 0);
    EXPECT_EQ(ErrorText([&] { f.Module.CheckModuleCharSet(0); }),
              "202 An error occurred with the module Ext (The module is not compiled to use the Unicode character "
              "set)");

    f.Module.SetPath(u"missing.so");
    EXPECT_EQ(f.Module.ModuleType(), HLV_MODULE_NOT_LOADED);
    EXPECT_EQ(f.Module.ModuleCharSet(), HLV_MODULE_CHARSET_UNKNOWN);
    EXPECT_EQ(f.Module.UseCount(), 0);
    EXPECT_NE(ErrorText([&] { f.Module.LoadModule(HLV_MODULE_ROUTINES); })
                  .find("202 An error occurred with the module Ext (The module could not be loaded (OS Error: "),
              std::string::npos);
    EXPECT_EQ(f.Module.UseCount(), 0);
    // A file that is not a library at all.
    {
        std::FILE* file = std::fopen((f.Dir.Path() + "/text.so").c_str(), "w");
        std::fputs("not a library", file);
        std::fclose(file);
    }
    f.Module.SetPath(u"text.so");
    EXPECT_NE(ErrorText([&] { f.Module.LoadModule(HLV_MODULE_ROUTINES); }).find("could not be loaded"),
              std::string::npos);
    EXPECT_EQ(f.Module.UseCount(), 0);
}

// The users of a module share one load of its library; the last to go unloads it unless libraries are cached.
TEST(HLVModules, OneLibraryLoadPerModule)
{
    TModuleFixture f("routines_w");
    f.Module.LoadModule(HLV_MODULE_ROUTINES);
    f.Module.LoadModule(HLV_MODULE_ROUTINES);
    uintptr_t first = f.Module.OpenModule();
    uintptr_t second = f.Module.OpenModule();
    EXPECT_NE(first, second);
    EXPECT_EQ(f.Module.UseCount(), 2);
    EXPECT_EQ(f.Host.Loads, 1);
    EXPECT_EQ(std::count_if(f.Host.Log.begin(), f.Host.Log.end(),
                            [](const std::string& ALine) { return ALine.find("was loaded from") != std::string::npos; }),
              1);
    f.Module.CloseModule(first);
    f.Module.UnloadModule();
    EXPECT_TRUE(f.Module.Loaded());
    f.Module.CloseModule(second);
    f.Module.UnloadModule();
    EXPECT_FALSE(f.Module.Loaded());
    EXPECT_EQ(f.Host.Unloads, 1);
    // Cached: the library stays after its last user, and the next use validates again without a new load.
    f.Host.Cache = true;
    f.Module.LoadModule(HLV_MODULE_ROUTINES);
    f.Module.UnloadModule();
    EXPECT_TRUE(f.Module.Loaded());
    f.Module.LoadModule(HLV_MODULE_ROUTINES);
    // The library stayed loaded, but each period of use is announced, and its end too (a lock held for it).
    EXPECT_EQ(f.Host.Loads, 3);
    EXPECT_EQ(f.Host.Unloads, 2);
    EXPECT_EQ(ErrorText([&] { f.Module.LoadModule(HLV_MODULE_MIGRATOR); }),
              "202 An error occurred with the module Ext (The module is not a Migrator module)");
    EXPECT_EQ(f.Module.UseCount(), 1);
}

// With allowed folders, a library is loaded only when its canonical path lies inside one of them: a path through
// ".." or a symbolic link that leads outside is refused before anything is loaded.
TEST(HLVModules, PathsAreCanonicalAndConfinedToAllowedFolders)
{
    TModuleFixture f("routines_w");
    const std::string allowed = f.Dir.Path() + "/allowed";
    std::filesystem::create_directories(allowed);
    std::filesystem::copy_file(f.Dir.Path() + "/routines_w.so", allowed + "/inside.so");
    std::filesystem::create_symlink(f.Dir.Path() + "/routines_w.so", allowed + "/link.so");
    f.Host.Allowed = {UTF8ToString(allowed)};
    f.Module.SetPath(u"allowed/inside.so");
    EXPECT_EQ(f.Module.ModuleType(), HLV_MODULE_ROUTINES);
    for (const char16_t* path : {u"routines_w.so", u"allowed/../routines_w.so", u"allowed/link.so"}) {
        SCOPED_TRACE(StringToUTF8(path));
        f.Module.SetPath(path);
        EXPECT_NE(ErrorText([&] { f.Module.LoadModule(HLV_MODULE_ROUTINES); })
                      .find("is outside the folders modules may be loaded from"),
                  std::string::npos);
        EXPECT_EQ(f.Module.UseCount(), 0);
    }
    // An absolute path is used as given.
    f.Module.SetPath(UTF8ToString(allowed + "/inside.so"));
    EXPECT_EQ(StringToUTF8(f.Module.FullPath()), allowed + "/inside.so");
    f.Module.LoadModule(HLV_MODULE_ROUTINES);
    f.Module.UnloadModule();
}

TEST(HLVModules, TextFiltersAndWordGenerators)
{
    for (const auto& [suffix, charSet] : {std::pair<std::string, int32_t>{"_w", 1}, {"_a", 0}}) {
        SCOPED_TRACE(suffix);
        TModuleFixture filter("filter" + suffix, charSet);
        filter.Module.LoadModule(HLV_MODULE_TEXT_FILTER);
        uintptr_t handle = filter.Module.OpenModule();
        filter.Module.CallTextFilter(handle, 0, u"HTML", u"<p>Caf\u00e9 <b>au</b> lait</p>");
        EXPECT_EQ(filter.Module.Text(), u" Caf\u00e9  au  lait ");
        EXPECT_EQ(ErrorText([&] { filter.Module.CallTextFilter(handle, 0, u"PDF", u"x"); }),
                  "202 An error occurred with the module Ext (Module execution error: Only HTML can be filtered)");
        filter.Module.CloseModule(handle);
        filter.Module.UnloadModule();

        TModuleFixture words("words" + suffix, charSet);
        words.Module.LoadModule(HLV_MODULE_WORD_GENERATOR);
        handle = words.Module.OpenModule();
        std::vector<std::string> found;
        int32_t position = 1;
        for (;;) {
            String word;
            words.Module.CallWordGenerator(handle, 0, u"The quick, brown fox: a lazy DOG 42", position, word, false);
            if (word.empty())
                break;
            found.push_back(StringToUTF8(word));
        }
        EXPECT_EQ(found, (std::vector<std::string>{"the", "quick", "brown", "fox", "lazy", "dog"}));
        // A word length past the word buffer is refused.
        position = 1;
        String word;
        EXPECT_NE(ErrorText([&] { words.Module.CallWordGenerator(handle, 0, u"!!x", position, word, false); })
                      .find("The module answered the length 5000 from CallHLVWordGenerator, outside 0 to 1024"),
                  std::string::npos);
        words.Module.CloseModule(handle);
        words.Module.UnloadModule();
    }
}

TEST(HLVModules, MigratorCalls)
{
    TModuleFixture f("migrator_w");
    EXPECT_FALSE(f.Module.ObjectMigratorModule());
    EXPECT_FALSE(f.Module.InsertParamsMigratorModule());
    f.Module.LoadModule(HLV_MODULE_MIGRATOR);
    uintptr_t handle = f.Module.OpenModule();
    THLVParamValues params(1);
    f.Module.CallGetParams(handle, params);
    ASSERT_EQ(params.Count(), 1);
    EXPECT_EQ(StringToUTF8(params.Param(0)->Name()), "Rows");
    EXPECT_EQ(params.Param(0)->AsInteger(), 2);
    params.Param(0)->SetAsInteger(3);
    f.Module.CallSetParams(handle, params);
    THLVStringsList tables;
    tables.Add(u"Old");
    f.Module.CallGetTableNames(handle, tables);
    EXPECT_EQ(StringToUTF8(tables.CommaText()), "\"Alpha\",\"Beta\",\"Gamma\"");
    String statement;
    f.Module.CallGetCreateTableStatement(handle, u"Beta", statement);
    EXPECT_EQ(StringToUTF8(statement), "CREATE TABLE Beta (N INTEGER)");
    THLVStringsList indexes;
    f.Module.CallGetIndexNames(handle, u"Alpha", indexes);
    ASSERT_EQ(indexes.Count(), 1);
    f.Module.CallGetCreateIndexStatement(handle, u"Alpha", indexes.Strings(0), statement);
    EXPECT_EQ(StringToUTF8(statement), "CREATE INDEX AlphaN ON Alpha (N)");
    int32_t rows = 0;
    f.Module.CallGetRowsToInsert(handle, u"Alpha", rows);
    EXPECT_EQ(rows, 3);
    f.Module.CallGetInsertStatement(handle, u"Alpha", statement);
    EXPECT_EQ(StringToUTF8(statement), "INSERT INTO Alpha VALUES (101)");
    f.Module.CallGetInsertStatement(handle, u"Alpha", statement);
    EXPECT_EQ(StringToUTF8(statement), "INSERT INTO Alpha VALUES (102)");
    EXPECT_EQ(ErrorText([&] { f.Module.CallGetCreateFunctionStatement(handle, u"F", statement); }),
              "202 An error occurred with the module Ext (Module execution error: No functions)");
    f.Module.CloseModule(handle);
    f.Module.UnloadModule();

    TModuleFixture objects("objmigrator_w");
    EXPECT_TRUE(objects.Module.ObjectMigratorModule());
}

// CREATE, ALTER and DROP MODULE by SQL: administrators only, paths inside the allowed folders, kept in the
// configuration file for the next session.
TEST(HLVModules, ModuleStatements)
{
    TTempDir dir;
    hlvtest::TEngine engine(dir.Path());
    hlvtest::TSalesSession sales(engine.Engine);
    THLVLocalDatabaseManager& database = sales.Open();
    std::vector<std::string> log;
    sales.Session.SetOnLogMessage([&](const String& ALine) { log.push_back(StringToUTF8(ALine)); });
    for (const char* folder : {"/mods", "/other"}) {
        std::filesystem::create_directories(dir.Path() + folder);
        std::filesystem::copy_file(BuiltModule("routines_w"), dir.Path() + folder + "/ext.so");
    }
    struct TAllowed {
        explicit TAllowed(const std::string& AFolder) { THLVModules::SetAllowedFolders({UTF8ToString(AFolder)}); }
        ~TAllowed() { THLVModules::SetAllowedFolders({}); }
    } allowed(dir.Path() + "/mods");
    const auto sql = [&](const std::string& AText) { hlvtest::RunStatement(database, UTF8ToString(AText)); };

    sql("CREATE MODULE Ext PATH '" + dir.Path() + "/mods/ext.so' DESCRIPTION 'Test routines'");
    THLVModules& modules = sales.Session.Config()->Modules();
    auto* module = static_cast<THLVModule*>(modules.FindByName(u"ext", false));
    ASSERT_NE(module, nullptr);
    EXPECT_EQ(module->LockSlot(), 1);
    EXPECT_EQ(StringToUTF8(module->GetCreateSQL(false, false, false)),
              "CREATE MODULE \"Ext\"\r\nPATH '" + dir.Path() + "/mods/ext.so'\r\nDESCRIPTION 'Test routines'");
    EXPECT_EQ(StringToUTF8(module->GetCreateSQL(false, false, true)).find("PATH ''"), 21u);
    EXPECT_EQ(module->ModuleType(), HLV_MODULE_ROUTINES);
    EXPECT_EQ(std::count(log.begin(), log.end(),
                         "The module Ext was loaded from " +
                             std::filesystem::canonical(dir.Path() + "/mods/ext.so").string()),
              1);

    // The configuration's information table; a user without administrator rights sees no path or kind.
    THLVDatabaseManager* configuration = sales.Session.OpenDatabase(u"Configuration", ltShared);
    EXPECT_EQ(Rows(*configuration, u"SELECT Name, Type, CharacterSet, FilePath FROM Modules"),
              "Ext|External Routines|Unicode|" + dir.Path() + "/mods/ext.so;");
    {
        THLVUser* admin = sales.Session.CurrentUser();
        sales.Session.SetCurrentUser(sales.AddUser(u"Ann"));
        EXPECT_EQ(Rows(*configuration, u"SELECT Name, Type, FilePath FROM Modules"), "Ext|NULL|NULL;");
        sales.Session.SetCurrentUser(admin);
    }
    configuration->Close(false);

    // Outside the allowed folders: refused, and ALTER leaves the path as it was.
    EXPECT_NE(ErrorText([&] { sql("CREATE MODULE Other PATH '" + dir.Path() + "/other/ext.so'"); })
                  .find("outside the folders modules may be loaded from"),
              std::string::npos);
    EXPECT_NE(ErrorText([&] { sql("CREATE MODULE Other PATH '" + dir.Path() + "/mods/../other/ext.so'"); })
                  .find("outside the folders"),
              std::string::npos);
    EXPECT_EQ(modules.FindByName(u"Other", false), nullptr);
    EXPECT_NE(ErrorText([&] { sql("ALTER MODULE Ext PATH '" + dir.Path() + "/other/ext.so'"); })
                  .find("outside the folders"),
              std::string::npos);
    EXPECT_EQ(StringToUTF8(module->Path()), dir.Path() + "/mods/ext.so");
    EXPECT_EQ(ErrorText([&] { sql("CREATE MODULE Ext PATH '" + dir.Path() + "/mods/ext.so'"); }).substr(0, 3), "400");

    // A user without administrator rights.
    THLVUser* admin = sales.Session.CurrentUser();
    sales.Session.SetCurrentUser(sales.AddUser(u"Joe"));
    EXPECT_EQ(ErrorText([&] { sql("CREATE MODULE Mine PATH '" + dir.Path() + "/mods/ext.so'"); }),
              "502 Administrator privileges are required to perform this operation (CREATE MODULE Mine)");
    EXPECT_EQ(ErrorText([&] { sql("DROP MODULE Ext"); }).substr(0, 3), "502");
    sales.Session.SetCurrentUser(admin);

    // The configuration file keeps the module for the next session.
    {
        hlvtest::TSalesSession second(engine.Engine, u"Second");
        auto* stored = static_cast<THLVModule*>(second.Session.Config()->Modules().FindByName(u"Ext", false));
        ASSERT_NE(stored, nullptr);
        EXPECT_EQ(StringToUTF8(stored->Path()), dir.Path() + "/mods/ext.so");
        EXPECT_EQ(stored->LockSlot(), 1);
        EXPECT_EQ(StringToUTF8(stored->Description()), "Test routines");
    }
    sql("DROP MODULE Ext");
    EXPECT_EQ(modules.FindByName(u"Ext", false), nullptr);
    EXPECT_EQ(ErrorText([&] { sql("DROP MODULE Ext"); }).substr(0, 3), "401");
}

// EXTERNAL NAME routines: a function used in SELECT and a procedure with an OUT parameter, each call through its
// module's library; a module failure reaches the caller with the library's message.
TEST(HLVModules, ExternalRoutines)
{
    TTempDir dir;
    hlvtest::TEngine engine(dir.Path());
    hlvtest::TSalesSession sales(engine.Engine);
    THLVLocalDatabaseManager& database = sales.Open();
    std::filesystem::copy_file(BuiltModule("routines_w"), dir.Path() + "/ext.so");
    const auto sql = [&](const std::string& AText) { hlvtest::RunStatement(database, UTF8ToString(AText)); };
    sql("CREATE MODULE Ext PATH '" + dir.Path() + "/ext.so'");
    sql("CREATE FUNCTION AddOne (IN X INTEGER) RETURNS INTEGER EXTERNAL NAME Ext");
    sql("CREATE PROCEDURE Concat (IN A VARCHAR(20), IN B VARCHAR(20), OUT C VARCHAR(40)) EXTERNAL NAME Ext");
    sql("CREATE FUNCTION Fail () RETURNS INTEGER EXTERNAL NAME Ext");
    sql("INSERT INTO T1 (Name, Amount) VALUES ('a', 1), ('b', 41)");
    {
        THLVStatementManager* statement = database.PrepareStatement(u"SELECT AddOne(Amount) FROM T1 ORDER BY Name");
        std::unique_ptr<THLVCursor> cursor = statement->Execute();
        std::unique_ptr<THLVCursorRow> row = cursor->CreateRow(false);
        std::vector<int32_t> values;
        for (cursor->First(); !cursor->EoF(); cursor->Next()) {
            cursor->ReadCurrentRow(*row);
            values.push_back(
                row->Values().Items(cursor->CursorColumns().GetCursorColumn(0)->SourceColumn()->Position())->AsInteger());
        }
        cursor.reset();
        database.FreeStatementManager(statement);
        EXPECT_EQ(values, (std::vector<int32_t>{2, 42}));
    }
    THLVProcedureManager* procedure = database.PrepareProcedure(u"Concat");
    THLVParamValues& values = procedure->ParamValues();
    values.Items(0)->SetAsString(u"Tea");
    values.Items(1)->SetAsString(u"pot");
    procedure->Execute();
    EXPECT_EQ(StringToUTF8(values.Items(2)->AsString()), "Teapot");
    database.FreeProcedureManager(procedure);
    EXPECT_NE(ErrorText([&] { sql("SELECT Fail() FROM T1"); })
                  .find("(An error occurred with the module Ext (Module execution error: Deliberate failure))"),
              std::string::npos);
    // Every call gave its library use back.
    auto* module = static_cast<THLVModule*>(sales.Session.Config()->Modules().FindByName(u"Ext", true));
    EXPECT_EQ(module->UseCount(), 0);
    // A routine whose module is missing: the module lookup's error.
    sql("CREATE FUNCTION Lost () RETURNS INTEGER EXTERNAL NAME Nowhere");
    EXPECT_EQ(ErrorText([&] { sql("SELECT Lost() FROM T1"); }).substr(0, 3), "401");
}

// The engine settings' module folders restrict CREATE MODULE for every session of the engine; a module asks the
// session for the configuration path and sends status, log and progress through its callback.
TEST(HLVModules, EngineModuleFoldersAndSessionCallback)
{
    TTempDir dir;
    hlvtest::TEngine engine(dir.Path());
    engine.Engine.Close();
    engine.Engine.Settings().SetModuleFolders({UTF8ToString(dir.Path() + "/mods")});
    engine.Engine.Open();
    hlvtest::TSalesSession sales(engine.Engine);
    THLVLocalDatabaseManager& database = sales.Open();
    for (const char* folder : {"/mods", "/other"}) {
        std::filesystem::create_directories(dir.Path() + folder);
        std::filesystem::copy_file(BuiltModule("routines_w"), dir.Path() + folder + "/ext.so");
    }
    const auto sql = [&](const std::string& AText) { hlvtest::RunStatement(database, UTF8ToString(AText)); };
    EXPECT_NE(ErrorText([&] { sql("CREATE MODULE Other PATH '" + dir.Path() + "/other/ext.so'"); })
                  .find("outside the folders modules may be loaded from"),
              std::string::npos);
    sql("CREATE MODULE Ext PATH '" + dir.Path() + "/mods/ext.so'");

    std::vector<std::string> statuses, logs;
    sales.Session.SetOnStatusMessage([&](const String& AText) { statuses.push_back(StringToUTF8(AText)); });
    sales.Session.SetOnLogMessage([&](const String& AText) { logs.push_back(StringToUTF8(AText)); });
    sql("CREATE PROCEDURE Session (OUT P VARCHAR(200), OUT Q INTEGER) EXTERNAL NAME Ext");
    const auto call = [&] {
        THLVProcedureManager* procedure = database.PrepareProcedure(u"Session");
        procedure->Execute();
        const std::string path = StringToUTF8(procedure->ParamValues().Items(0)->AsString());
        const int32_t proceed = procedure->ParamValues().Items(1)->AsInteger();
        database.FreeProcedureManager(procedure);
        return std::make_pair(path, proceed);
    };
    EXPECT_EQ(call(), std::make_pair(dir.Path(), 1));
    EXPECT_NE(std::find(statuses.begin(), statuses.end(), "Status from the module"), statuses.end());
    EXPECT_NE(std::find(logs.begin(), logs.end(), "Log from the module"), logs.end());
    // The client stops the work: the module hears it through the progress callback.
    sales.Session.SetOnProgress([](int32_t, bool& AContinue) { AContinue = false; });
    sales.Session.SetOnAbortCheck([](bool& AContinue) { AContinue = false; });
    EXPECT_EQ(call().second, 0);
}

namespace {

// The values of one INTEGER column of a query, in order.
std::vector<int32_t> Integers(THLVLocalDatabaseManager& ADatabase, const String& AQuery)
{
    THLVStatementManager* statement = ADatabase.PrepareStatement(AQuery);
    std::vector<int32_t> values;
    {
        std::unique_ptr<THLVCursor> cursor = statement->Execute();
        std::unique_ptr<THLVCursorRow> row = cursor->CreateRow(false);
        for (cursor->First(); !cursor->EoF(); cursor->Next()) {
            cursor->ReadCurrentRow(*row);
            values.push_back(
                row->Values().Items(cursor->CursorColumns().GetCursorColumn(0)->SourceColumn()->Position())->AsInteger());
        }
    }
    ADatabase.FreeStatementManager(statement);
    return values;
}

} // namespace

// MIGRATE DATABASE through the test migrator: table mode with its parameter set and rows copied, a start table,
// and object mode with its post-create statements. Text filters and word generators by SQL, and a module that a
// migrator uses cannot be dropped.
TEST(HLVModules, MigrateAndModuleUsers)
{
    TTempDir dir;
    hlvtest::TEngine engine(dir.Path());
    hlvtest::TSalesSession sales(engine.Engine);
    THLVLocalDatabaseManager& database = sales.Open();
    for (const char* variant : {"migrator_w", "objmigrator_w", "filter_w", "words_w"})
        std::filesystem::copy_file(BuiltModule(variant), dir.Path() + "/" + variant + ".so");
    const auto sql = [&](const std::string& AText) { hlvtest::RunStatement(database, UTF8ToString(AText)); };
    // Relative module paths are taken in the configuration's folder.
    ASSERT_EQ(std::filesystem::weakly_canonical(StringToUTF8(sales.Session.Config()->Path())),
              std::filesystem::weakly_canonical(dir.Path()));
    sql("CREATE MODULE Mig PATH 'migrator_w.so'");
    sql("CREATE MODULE ObjMig PATH 'objmigrator_w.so'");
    sql("CREATE MIGRATOR Source MODULE Mig DESCRIPTION 'Test source'");
    sql("CREATE MIGRATOR Objects MODULE ObjMig");
    THLVConfig& config = *sales.Session.Config();
    auto* source = static_cast<THLVMigrator*>(config.Migrators().FindByName(u"Source", true));
    EXPECT_EQ(StringToUTF8(source->GetCreateSQL(false, false, false)),
              "CREATE MIGRATOR \"Source\"\r\nMODULE \"Mig\"\r\nDESCRIPTION 'Test source'");
    EXPECT_NE(ErrorText([&] { sql("CREATE MIGRATOR Lost MODULE Nowhere"); }).find("401"), std::string::npos);
    EXPECT_EQ(ErrorText([&] { sql("DROP MODULE Mig"); }).substr(0, 3), "201");
    sql("MIGRATE DATABASE FROM Source USING Rows = 3 WITH DATA");
    EXPECT_EQ(Integers(database, u"SELECT N FROM Alpha ORDER BY N"), (std::vector<int32_t>{101, 102, 103}));
    EXPECT_EQ(Integers(database, u"SELECT N FROM Beta ORDER BY N"), (std::vector<int32_t>{201, 202, 203}));
    EXPECT_EQ(Integers(database, u"SELECT N FROM AllGamma ORDER BY N"), (std::vector<int32_t>{301, 302, 303}));
    EXPECT_NE(database.FindSchemaTable(u"Alpha")->Indexes().FindByName(u"AlphaN", false), nullptr);
    EXPECT_EQ(StringToUTF8(sales.Session.Statuses.back()), "The database Sales was migrated successfully");
    EXPECT_EQ(source->ModuleHandle(), 0u);

    // The migrator information tables show what the current migrator's module reports (nothing before SET
    // MIGRATOR).
    {
        THLVDatabaseManager* configuration = sales.Session.OpenDatabase(u"Configuration", ltShared);
        EXPECT_EQ(Rows(*configuration, u"SELECT Name FROM MigratorTables"), "");
        EXPECT_EQ(ErrorText([&] { sql("SET MIGRATOR TO Nowhere"); }).substr(0, 3), "401");
        sql("SET MIGRATOR TO Source");
        EXPECT_EQ(Rows(*configuration, u"SELECT Name FROM MigratorTables"), "Alpha;Beta;Gamma;");
        EXPECT_EQ(Rows(*configuration, u"SELECT Name FROM MigratorViews"), "AllGamma;");
        EXPECT_EQ(Rows(*configuration, u"SELECT Name FROM MigratorFunctions"), "");
        EXPECT_EQ(Rows(*configuration, u"SELECT Name FROM MigratorProcedures"), "");
        EXPECT_EQ(Rows(*configuration, u"SELECT Name, Mode, Type, DefaultValue, OrdinalPos FROM MigratorParams"),
                  "Rows|In|Integer|2|NULL;");
        configuration->Close(false);
        EXPECT_EQ(source->ModuleHandle(), 0u);
    }

    const auto dropAll = [&] {
        sql("DROP VIEW AllGamma");
        for (const char* table : {"Alpha", "Beta", "Gamma"})
            if (database.FindSchemaTable(UTF8ToString(table)) != nullptr)
                sql(std::string("DROP TABLE ") + table);
    };
    dropAll();
    // From a start table on: the tables before it are not made; without data the tables stay empty.
    sql("MIGRATE DATABASE FROM Source WITH NO DATA START AT TABLE Beta");
    EXPECT_EQ(database.FindSchemaTable(u"Alpha"), nullptr);
    EXPECT_EQ(Integers(database, u"SELECT N FROM Beta"), std::vector<int32_t>{});
    EXPECT_NE(database.FindSchemaTable(u"Gamma"), nullptr);
    dropAll();
    // A start table the migrator does not list: nothing is made, not even the view.
    sql("MIGRATE DATABASE FROM Source WITH DATA START AT TABLE Nowhere");
    EXPECT_EQ(database.FindSchemaTable(u"Beta"), nullptr);

    // Object mode: the objects in list order, rows, then the post-create statements.
    sql("MIGRATE DATABASE FROM Objects WITH DATA");
    EXPECT_EQ(Integers(database, u"SELECT N FROM AllGamma ORDER BY N"), (std::vector<int32_t>{301, 302}));
    EXPECT_NE(database.FindSchemaTable(u"Alpha")->Indexes().FindByName(u"AlphaPost", false), nullptr);
    dropAll();
    sql("MIGRATE DATABASE FROM Objects WITH DATA START AT TABLE Gamma");
    EXPECT_EQ(database.FindSchemaTable(u"Alpha"), nullptr);
    EXPECT_EQ(Integers(database, u"SELECT N FROM AllGamma ORDER BY N"), (std::vector<int32_t>{301, 302}));

    // Text filters and word generators by SQL, run through their modules.
    sql("CREATE MODULE Html PATH 'filter_w.so'");
    sql("CREATE MODULE Words PATH 'words_w.so'");
    sql("CREATE TEXT FILTER Web TYPE 'HTML' MODULE Html");
    sql("CREATE WORD GENERATOR Long MODULE Words DESCRIPTION 'Three letters or more'");
    auto& filters = config.TextFilters();
    ASSERT_NE(filters.FindByType(u"html"), nullptr);
    EXPECT_EQ(filters.FindByType(u"pdf"), nullptr);
    String filtered;
    filters.FindByType(u"HTML")->FilterText(0, u"HTML", u"<i>Hi</i> there", filtered);
    EXPECT_EQ(filtered, u" Hi  there");
    // The filter keeps its module open: another session cannot change the module meanwhile.
    {
        hlvtest::TSalesSession other(engine.Engine, u"Other");
        THLVLocalDatabaseManager& otherSales = other.Open();
        EXPECT_EQ(ErrorText([&] { hlvtest::RunStatement(otherSales, u"ALTER MODULE Html PATH 'filter_w.so'"); })
                      .substr(0, 3),
                  "300");
        filters.CloseModules();
        hlvtest::RunStatement(otherSales, u"ALTER MODULE Html PATH 'filter_w.so' DESCRIPTION 'HTML'");
        otherSales.Close(false);
    }
    // Another session drops a module listed before the filter's: this session reads the configuration again and
    // the filter's module object stays the one it holds.
    {
        hlvtest::TSalesSession other(engine.Engine, u"Other2");
        THLVLocalDatabaseManager& otherSales = other.Open();
        hlvtest::RunStatement(otherSales, u"DROP MIGRATOR Objects");
        hlvtest::RunStatement(otherSales, u"DROP MODULE ObjMig");
        otherSales.Close(false);
    }
    sql("CREATE MODULE Spare PATH 'filter_w.so'");
    EXPECT_EQ(config.Modules().FindByName(u"ObjMig", false), nullptr);
    filters.FindByType(u"HTML")->FilterText(0, u"HTML", u"<b>Again</b>", filtered);
    EXPECT_EQ(filtered, u" Again ");
    filters.CloseModules();
    auto* words = static_cast<THLVWordGenerator*>(config.WordGenerators().FindByName(u"Long", true));
    int32_t position = 1;
    String word;
    words->GetNextTextIndexWord(0, u"an old oak", position, word, false);
    EXPECT_EQ(word, u"old");
    EXPECT_EQ(StringToUTF8(words->GetCreateSQL(false, false, false)),
              "CREATE WORD GENERATOR \"Long\"\r\nMODULE \"Words\"\r\nDESCRIPTION 'Three letters or more'");
    // A module in use (the generator keeps it open) cannot be renamed, not even by the session using it.
    EXPECT_EQ(ErrorText([&] { sql("RENAME MODULE Words TO Splitter"); }).substr(0, 3), "300");
    config.WordGenerators().CloseModules();
    sql("RENAME MODULE Words TO Splitter");
    EXPECT_EQ(StringToUTF8(words->ModuleName()), "Splitter");
    EXPECT_EQ(ErrorText([&] { sql("RENAME WORD GENERATOR Long TO Default"); }).substr(0, 3), "400");
    // The built-in generator has no create text and cannot be dropped.
    EXPECT_EQ(config.WordGenerators().FindByName(u"Default", true)->GetCreateSQL(false, false, false), u"");
    EXPECT_NE(ErrorText([&] { sql("DROP WORD GENERATOR Default"); }), "no error");
    filters.CloseModules();
    config.WordGenerators().CloseModules();
    EXPECT_EQ(static_cast<THLVModule*>(config.Modules().FindByName(u"Html", true))->UseCount(), 0);
    sql("DROP TEXT FILTER Web");
    sql("DROP MODULE Html");
    // The lists are kept in the configuration file.
    hlvtest::TSalesSession second(engine.Engine, u"Second");
    EXPECT_NE(second.Session.Config()->WordGenerators().FindByName(u"Long", false), nullptr);
    EXPECT_NE(second.Session.Config()->Migrators().FindByName(u"Source", false), nullptr);
    EXPECT_EQ(second.Session.Config()->TextFilters().FindByName(u"Web", false), nullptr);
}

namespace {

// The plain word scan the text index is checked against: HTML rows lose their tags, words are runs of letters and
// digits, three or more long, in lower case (what the test word generator does).
std::set<std::string> PlainWords(std::string AText, bool AHtml)
{
    if (AHtml) {
        std::string plain;
        bool tag = false;
        for (char c : AText) {
            if (c == '<')
                tag = true;
            else if (c == '>') {
                tag = false;
                plain += ' ';
            } else if (!tag)
                plain += c;
        }
        AText = plain;
    }
    std::set<std::string> words;
    std::string word;
    for (char c : AText + " ") {
        if (std::isalnum(static_cast<unsigned char>(c)))
            word += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        else {
            if (word.size() >= 3)
                words.insert(word);
            word.clear();
        }
    }
    return words;
}

} // namespace

// A text index that takes its words from a module word generator, through a text filter picked by each row's type
// column: CONTAINS answers what a plain word scan of the same rows finds (a word that stands only inside HTML tags
// is not found in HTML rows).
TEST(HLVModules, TextIndexThroughModules)
{
    TTempDir dir;
    hlvtest::TEngine engine(dir.Path());
    hlvtest::TSalesSession sales(engine.Engine);
    THLVLocalDatabaseManager& database = sales.Open();
    for (const char* variant : {"filter_w", "words_w"})
        std::filesystem::copy_file(BuiltModule(variant), dir.Path() + "/" + variant + ".so");
    const auto sql = [&](const std::string& AText) { hlvtest::RunStatement(database, UTF8ToString(AText)); };
    sql("CREATE MODULE Html PATH 'filter_w.so'");
    sql("CREATE MODULE Words PATH 'words_w.so'");
    sql("CREATE TEXT FILTER Web TYPE 'HTML' MODULE Html");
    sql("CREATE WORD GENERATOR Long MODULE Words");
    sql("CREATE TABLE Docs (N INTEGER, Kind VARCHAR(10), Body VARCHAR(300))");
    sql("CREATE TEXT INDEX BodyWords ON Docs (Body) FILTER TYPE COLUMN Kind WORD GENERATOR Long");

    const std::vector<std::string> vocabulary = {"alpha", "Beta", "gamma", "delta", "span", "to", "x1y2", "omega"};
    std::mt19937 random(71);
    std::vector<std::pair<std::string, bool>> rows;
    for (int32_t n = 0; n < 40; ++n) {
        const bool html = random() % 2 == 0;
        std::string body;
        for (int32_t w = 0; w < 6; ++w) {
            const std::string& word = vocabulary[random() % vocabulary.size()];
            body += html && w % 3 == 0 ? "<" + word + ">" : word;
            body += random() % 3 == 0 ? ", " : " ";
        }
        rows.emplace_back(body, html);
        sql("INSERT INTO Docs VALUES (" + std::to_string(n) + ", '" + (html ? "HTML" : "TEXT") + "', '" + body + "')");
    }
    // A row changed and one deleted keep the index in step.
    sql("UPDATE Docs SET Body = 'omega delta <span>alpha</span>' WHERE N = 3");
    rows[3].first = "omega delta <span>alpha</span>";
    sql("DELETE FROM Docs WHERE N = 4");
    for (const std::string search : {"alpha", "beta", "span", "x1y2", "omega", "missing"}) {
        SCOPED_TRACE(search);
        std::vector<int32_t> expected;
        for (int32_t n = 0; n < static_cast<int32_t>(rows.size()); ++n)
            if (n != 4 && PlainWords(rows[static_cast<size_t>(n)].first, rows[static_cast<size_t>(n)].second).count(search))
                expected.push_back(n);
        EXPECT_EQ(Integers(database, UTF8ToString("SELECT N FROM Docs WHERE Body CONTAINS '" + search + "' ORDER BY N")),
                  expected);
        // Read row by row as well (the OR keeps the index out): the row's own filter type applies.
        EXPECT_EQ(Integers(database, UTF8ToString("SELECT N FROM Docs WHERE Body CONTAINS '" + search +
                                                  "' OR N < 0 ORDER BY N")),
                  expected);
        if (search == "span") {
            // The rows are such that the filter matters: without it more rows would hold the word.
            int32_t unfiltered = 0;
            for (int32_t n = 0; n < static_cast<int32_t>(rows.size()); ++n)
                unfiltered += n != 4 && PlainWords(rows[static_cast<size_t>(n)].first, false).count(search) ? 1 : 0;
            EXPECT_GT(unfiltered, static_cast<int32_t>(expected.size()));
        }
    }
    // The index verifies clean against its module words.
    EXPECT_FALSE(database.VerifyTable(u"Docs", false));
}
