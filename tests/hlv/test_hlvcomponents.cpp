// The SQL engine's components: EHLVError and the parameter conversions, the engine instance's settings, start and
// stop and session numbers, the SQL literal texts (each read back by the engine's own parser), the session and
// database components, and the dataset over table and query cursors.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <csignal>
#include <sys/resource.h>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "hlv/common/hlverror.h"
#include "hlv/clientserver/hlvserver.h"
#include "hlv/components/hlvcomps.h"
#include "hlv/components/hlvcomps_database.h"
#include "hlv/components/hlvcomps_dataset.h"
#include "hlv/components/hlvcomps_query.h"
#include "hlv/components/hlvcomps_table.h"
#include "hlv/components/hlvcomps_blobstream.h"
#include "hlv/components/hlvcomps_engine.h"
#include "hlv/components/hlvcomps_session.h"
#include "hlv/config/hlvconfig.h"
#include "foundation/cvnstream.h"
#include "hlv/db/session/hlvlocaldb.h"
#include "platform/stream.h"
#include "hlv/db/cursor/hlvlocalindexcursor.h"
#include "hlv/db/session/hlvlocalsession.h"
#include "hlv/sql/hlvstmtmgr.h"
#include "tests/hlv/hlvstoragetest.h"

using namespace hlv;
using hlvtest::TTempDir;

namespace {

std::string Utf8(const String& AText) { return StringToUTF8(AText); }

// The message of what ARoutine raises ("" when it raises nothing).
std::string ErrorOf(const std::function<void()>& ARoutine)
{
    try {
        ARoutine();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "";
}

// An engine component over a temporary configuration folder, and a logged-in session.
struct TComponents {
    explicit TComponents(THLVCharacterSet ACharacterSet = csUnicode)
    {
        THLVLocalSessionManager::ResetLoginFailures();
        THLVEngineInstance& instance = Engine->Instance();
        instance.SetConfigPath(UTF8ToString(Dir.Path()));
        instance.SetTempTablesPath(UTF8ToString(Dir.Path()));
        instance.SetCharacterSet(ACharacterSet);
        Session = std::make_unique<THLVSession>();
        Session->SetSessionName(u"Test");
        Session->SetLoginUser(u"Administrator");
        Session->SetLoginPassword(HLVDefaultAdministratorPassword);
    }
    ~TComponents()
    {
        Databases.clear();
        Config.reset();
        Session.reset();
        HLVComponentsFinalize();
        Engine.reset();
    }
    // A database component on the engine's database of that name (created through the Configuration database
    // the first time).
    THLVDatabase& Database(const String& AName)
    {
        if (!Config) {
            Config = std::make_unique<THLVDatabase>(Session.get());
            Config->SetDatabaseName(u"Config");
            Config->SetDatabase(u"Configuration");
        }
        Config->Execute(u"CREATE DATABASE " + AName + u" PATH '" + UTF8ToString(Dir.Path()) + u"/" + AName + u"'");
        auto database = std::make_unique<THLVDatabase>(Session.get());
        database->SetDatabaseName(AName);
        database->SetDatabase(AName);
        Databases.push_back(std::move(database));
        return *Databases.back();
    }
    TTempDir Dir;
    std::unique_ptr<THLVEngine> Engine = std::make_unique<THLVEngine>();
    std::unique_ptr<THLVSession> Session;
    std::unique_ptr<THLVDatabase> Config;
    std::vector<std::unique_ptr<THLVDatabase>> Databases;
};

// A dataset over the result of a query of a database component.
class TQueryDataSet : public THLVDataSet {
public:
    TQueryDataSet(THLVDatabase& ADatabase, const String& ASQL) : FDatabase(ADatabase), FSQL(ASQL)
    {
        FDatabase.RegisterClient(this);
    }
    ~TQueryDataSet() override
    {
        Close();
        FreeStatement();
        FDatabase.UnregisterClient(this);
    }

protected:
    THLVCursor* CreateHandle() override
    {
        FDatabase.Open();
        FStatement = FDatabase.Handle()->PrepareStatement(FSQL);
        return FStatement->Execute().release();
    }
    void DestroyHandle() override
    {
        THLVDataSet::DestroyHandle();
        FreeStatement();
    }

private:
    void FreeStatement()
    {
        if (FStatement != nullptr && FDatabase.Handle() != nullptr)
            FDatabase.Handle()->FreeStatementManager(FStatement);
        FStatement = nullptr;
    }
    THLVDatabase& FDatabase;
    String FSQL;
    THLVStatementManager* FStatement = nullptr;
};

// A dataset over a table of a database component, in the order of one of its indexes.
class TTableDataSet : public THLVDataSet {
public:
    TTableDataSet(THLVDatabase& ADatabase, const String& ATable, const String& AIndex = {})
        : FDatabase(ADatabase), FTable(ATable), FIndex(AIndex)
    {
        FDatabase.RegisterClient(this);
    }
    ~TTableDataSet() override
    {
        Close();
        FDatabase.UnregisterClient(this);
    }
    // The field of the active record as GetCurrentRecord reads it again from the cursor ("none" when it reads
    // nothing).
    std::string CurrentRecordValue(const char16_t* AFieldName)
    {
        TRecordBuffer buffer = AllocRecordBuffer();
        std::string value = "none";
        if (GetCurrentRecord(buffer)) {
            const int32_t position =
                Handle()->CursorColumns().GetCursorColumn(FieldByName(AFieldName).FieldNo() - 1)->SourceColumn()->Position();
            value = Utf8(GetCursorRow(buffer)->Values().Items(position)->AsString());
        }
        FreeRecordBuffer(buffer);
        return value;
    }

protected:
    THLVCursor* CreateHandle() override
    {
        FDatabase.Open();
        auto& database = dynamic_cast<THLVLocalDatabaseManager&>(*FDatabase.Handle());
        THLVTableManager* manager = database.OpenTableManager(database.FindSchemaTable(FTable));
        auto cursor = std::make_unique<THLVIndexedLocalCursor>(manager, FTable, false, false);
        if (!FIndex.empty())
            cursor->SetActiveIndexName(FIndex);
        else
            for (int32_t i = 0; i < cursor->Indexes().Count(); ++i)
                if (cursor->Indexes().GetIndex(i)->IndexType() == HLV_INDEX_PRIMARY_KEY) {
                    cursor->SetActiveIndex(i);
                    break;
                }
        return cursor.release();
    }

private:
    THLVDatabase& FDatabase;
    String FTable;
    String FIndex;
};

std::string Column(TDataSet& ADataSet, const char16_t* AName)
{
    TField& field = ADataSet.FieldByName(AName);
    return field.IsNull() ? "NULL" : Utf8(field.AsString());
}

} // namespace

// ---- Unit services ----------------------------------------------------------------------------------------------------

TEST(HLVComponents, ErrorsKeepTheEngineCodeOrUse9999)
{
    const EHLVError engine(EHLVException(HLV_ERROR_STATEMENT, u"bad", 3, 7));
    EXPECT_EQ(engine.ErrorCode(), HLV_ERROR_STATEMENT);
    EXPECT_EQ(Utf8(engine.ErrorMsg()), "bad");
    EXPECT_EQ(engine.ErrorLine(), 3);
    EXPECT_EQ(engine.ErrorColumn(), 7);
    EXPECT_EQ(std::string(engine.what()), "Halvex Error #900 bad");
    const EHLVError other(Exception(u"plain failure"));
    EXPECT_EQ(other.ErrorCode(), 9999);
    EXPECT_EQ(Utf8(other.ErrorMsg()), "plain failure");
    EXPECT_EQ(other.ErrorLine(), 0);
    EXPECT_EQ(other.ErrorColumn(), 0);
    // The guard: an engine abort is silent (or swallowed), others become EHLVError.
    EXPECT_THROW(HLVGuard(amRaise, [] { hlv::RaiseAbort(u"stop"); }), EAbort);
    EXPECT_FALSE(HLVGuard(amSwallow, [] { hlv::RaiseAbort(u"stop"); }));
    EXPECT_THROW(HLVGuard(amSwallow, [] { throw Exception(u"x"); }), EHLVError);
}

TEST(HLVComponents, ParameterConversions)
{
    THLVParamValues values(HLV_CHARSET_UNICODE);
    auto add = [&](const String& AName, int32_t AType, int32_t ADataType, int32_t ASubType) -> THLVParamValue& {
        THLVParamValue& value = values.CreateNew();
        value.SetName(AName);
        value.SetParamType(AType);
        value.SetDataType(ADataType);
        value.SetSubType(ASubType);
        return value;
    };
    add(u"Fixed", HLV_PARAM_INPUT, HLV_TYPE_CHAR, HLV_SUBTYPE_FIXED).SetLength(4);
    add(u"Guid", HLV_PARAM_OUTPUT, HLV_TYPE_CHAR, HLV_SUBTYPE_GUID);
    THLVParamValue& amount = add(u"Amount", HLV_PARAM_INPUT_OUTPUT, HLV_TYPE_DECIMAL, 0);
    amount.SetScale(4);
    amount.SetAsCurrency(Currency(123456));
    add(u"Result", HLV_PARAM_RESULT, HLV_TYPE_INTEGER, 0).SetAsInteger(5);

    // The same Unicode values: typed one way by SetParamTypeFromValue, another by RebuildParamsFromValues.
    TParams synced;
    SyncParamsFromValues(synced, values);
    TParams rebuilt;
    RebuildParamsFromValues(rebuilt, values);
    const struct {
        TFieldType Synced, Rebuilt;
    } types[] = {{ftFixedWideChar, ftFixedChar}, {ftWideString, ftGuid}, {ftBCD, ftBCD}, {ftInteger, ftInteger}};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(synced[i].DataType(), types[i].Synced) << i;
        EXPECT_EQ(rebuilt[i].DataType(), types[i].Rebuilt) << i;
        EXPECT_EQ(rebuilt[i].Name(), values.Param(i)->Name());
    }
    EXPECT_EQ(synced[2].Size(), 4);
    EXPECT_EQ(rebuilt[1].ParamType(), ptOutput);
    EXPECT_EQ(rebuilt[3].AsInteger(), 5);

    // Parameters back to values: a BCD of size 4 gives a decimal of scale 4.
    THLVParamValues made(HLV_CHARSET_UNICODE);
    ParamsToValues(rebuilt, made);
    ASSERT_EQ(made.Count(), 4);
    EXPECT_EQ(made.Param(2)->DataType(), HLV_TYPE_DECIMAL);
    EXPECT_EQ(made.Param(2)->Scale(), 4);
    EXPECT_EQ(made.Param(2)->AsCurrency(), Currency(123456));

    // Input: untyped values take types, typed ones keep theirs; output values are never copied in.
    THLVParamValues inputs(HLV_CHARSET_UNICODE);
    inputs.CreateNew().SetDataType(HLV_TYPE_BIGINT);
    inputs.CreateNew();
    TParams params;
    params.CreateParam(ftInteger, u"A", ptInput).SetValue(Variant(7));
    params.CreateParam(ftInteger, u"B", ptOutput).SetValue(Variant(8));
    InputParamsToValues(params, inputs);
    EXPECT_EQ(inputs.Param(0)->DataType(), HLV_TYPE_BIGINT);
    EXPECT_EQ(inputs.Param(0)->AsLargeInt(), 7);
    EXPECT_EQ(inputs.Param(1)->DataType(), HLV_TYPE_INTEGER);
    EXPECT_TRUE(inputs.Param(1)->Null());

    // Output values to parameters and back, with more parameters than values on one side: the extra ones are
    // skipped (a handler may add parameters; nothing is written past the values).
    inputs.Param(1)->SetAsInteger(42);
    params.CreateParam(ftInteger, u"Extra", ptOutput).SetValue(Variant(9));
    OutputValuesToParams(params, inputs);
    EXPECT_EQ(params[1].AsInteger(), 42);
    EXPECT_EQ(params[2].AsInteger(), 9);
    params[1].SetValue(Variant(43));
    OutputParamsToValues(params, inputs);
    EXPECT_EQ(inputs.Param(1)->AsInteger(), 43);
    EXPECT_EQ(inputs.Count(), 2);

    params.CreateParam(ftInteger, u"Unknown", ptUnknown);
    DefaultParamTypes(params);
    EXPECT_EQ(params[3].ParamType(), ptInput);
    EXPECT_EQ(FieldTypeToDataType(ftWord), HLV_TYPE_INTEGER);
    EXPECT_EQ(FieldTypeToSubType(ftWideMemo), HLV_SUBTYPE_CLOB);
    EXPECT_EQ(FieldTypeToDataType(ftVariant), HLV_TYPE_NONE);
}

// ---- Engine instance ------------------------------------------------------------------------------------------------

TEST(HLVComponents, EngineSettingsInitialValuesClampsAndTheStartedCheck)
{
    TTempDir dir;
    THLVEngine engine;
    THLVEngineInstance& e = engine.Instance();
    EXPECT_EQ(Utf8(engine.EngineVersion()), "2.36 Build 1");
    // Initial values.
    EXPECT_EQ(e.EngineType(), etClient);
    EXPECT_FALSE(e.UseLocalSessionEngineSettings());
    EXPECT_EQ(Utf8(e.EncryptionPassword()), "vidoverevev");
    EXPECT_EQ(Utf8(e.ServerEncryptionPassword()), "vidoverevev");
    EXPECT_FALSE(e.ShowUserPasswords());
    EXPECT_EQ(e.CharacterSet(), csUnicode);
    EXPECT_EQ(Utf8(e.ConfigName() + e.ConfigExtension() + e.LockExtension() + e.LogExtension()),
              "HLVConfig.HLVCfg.HLVLck.HLVLog");
    EXPECT_EQ(Utf8(e.TableExtension() + e.TableIndexExtension() + e.TableBlobExtension() + e.TablePublishExtension()),
              ".HLVTbl.HLVIdx.HLVBlb.HLVPbl");
    EXPECT_EQ(Utf8(e.CatalogName() + e.CatalogExtension() + e.BackupExtension() + e.UpdateExtension()),
              "HLVDatabase.HLVCat.HLVBkp.HLVUpd");
    EXPECT_EQ(e.ServerAuthorizedAddresses(), TStringArray{u"*"});
    EXPECT_TRUE(e.ServerBlockedAddresses().empty());
    EXPECT_EQ(Utf8(e.ServerName() + u"|" + e.ServerDescription()), "HLVSrvr|Halvex Server");
    EXPECT_EQ(e.LogCategories(), 7);
    EXPECT_FALSE(e.TempTablesPath().empty());

    // Each clamp: the value set, the value stored.
    struct TClamp {
        const char* Name;
        std::function<void(int32_t)> Set;
        std::function<int32_t()> Get;
        int32_t Initial, Given, Stored;
    };
    const TClamp clamps[] = {
        {"MaxLogFileSize", [&](int32_t v) { e.SetMaxLogFileSize(v); }, [&] { return e.MaxLogFileSize(); }, 16777216,
         1000, 262144},
        {"ServerSessionTimeout", [&](int32_t v) { e.SetServerSessionTimeout(v); },
         [&] { return e.ServerSessionTimeout(); }, 180, 5, 60},
        {"ServerDeadSessionInterval", [&](int32_t v) { e.SetServerDeadSessionInterval(v); },
         [&] { return e.ServerDeadSessionInterval(); }, 30, 1, 30},
        {"ServerDeadSessionExpiration", [&](int32_t v) { e.SetServerDeadSessionExpiration(v); },
         [&] { return e.ServerDeadSessionExpiration(); }, 300, 9, 10},
        {"ServerMaxDeadSessions", [&](int32_t v) { e.SetServerMaxDeadSessions(v); },
         [&] { return e.ServerMaxDeadSessions(); }, 64, 0, 1},
        {"ServerThreadCacheSize", [&](int32_t v) { e.SetServerThreadCacheSize(v); },
         [&] { return e.ServerThreadCacheSize(); }, 10, 0, 1},
        {"ServerPort", [&](int32_t v) { e.SetServerPort(v); }, [&] { return e.ServerPort(); }, 12010, 12011, 12011},
        {"BufferedFileIOFlushInterval", [&](int32_t v) { e.SetBufferedFileIOFlushInterval(v); },
         [&] { return e.BufferedFileIOFlushInterval(); }, 60, 60, 60},
        {"ServerJobRetries", [&](int32_t v) { e.SetServerJobRetries(v); }, [&] { return e.ServerJobRetries(); }, 10,
         3, 3},
    };
    for (const TClamp& c : clamps) {
        EXPECT_EQ(c.Get(), c.Initial) << c.Name;
        c.Set(c.Given);
        EXPECT_EQ(c.Get(), c.Stored) << c.Name;
    }
    // Extensions: a point is put in front; an empty value is ignored.
    e.SetConfigExtension(u"Cfg2");
    EXPECT_EQ(Utf8(e.ConfigExtension()), ".Cfg2");
    e.SetConfigExtension(u"");
    EXPECT_EQ(Utf8(e.ConfigExtension()), ".Cfg2");
    e.SetServerJobCategory(u"Nightly");
    e.SetServerJobCategory(u"NIGHTLY");
    EXPECT_EQ(Utf8(e.ServerJobCategory()), "Nightly");
    e.SetServerTrace(true); // only a server engine traces
    EXPECT_FALSE(e.ServerTrace());
    // A server engine's manager is the engine server; one made again later traces as ServerTrace says.
    e.SetEngineType(etServer);
    ASSERT_NE(e.Server(), nullptr);
    EXPECT_EQ(e.Handle(), e.Server());
    e.SetServerTrace(true);
    EXPECT_TRUE(e.Server()->Tracing);
    e.SetEngineType(etClient);
    EXPECT_EQ(e.Server(), nullptr);
    e.SetEngineType(etServer);
    EXPECT_TRUE(e.Server()->Tracing);
    e.SetEngineType(etClient);

    // Server status needs a started engine; a client engine answers neutral values.
    EXPECT_EQ(ErrorOf([&] { e.GetServerUpTime(); }),
              "Cannot perform this operation when the engine has not been started");
    e.SetConfigPath(UTF8ToString(dir.Path()));
    e.SetTempTablesPath(UTF8ToString(dir.Path()));
    std::vector<std::string> warnings;
    e.SetOnWarning([&](const String& AWarning) { warnings.push_back(Utf8(AWarning)); });
    engine.Open();
    ASSERT_TRUE(engine.Active());
    EXPECT_EQ(e.GetServerUpTime(), -1);
    EXPECT_EQ(e.GetServerSessionCount(), 0);
    EXPECT_FALSE(e.RemoveServerSession(1));
    // The built-in password is reported (never its text).
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0], "The SQL engine's EncryptionPassword is the built-in default password");
    // The settings went into the engine manager.
    EXPECT_EQ(engine.Handle()->Settings().MaximumLogFileSize(), 262144);
    EXPECT_EQ(Utf8(engine.Handle()->Settings().ConfigExtension()), ".Cfg2");
    EXPECT_FALSE(engine.Handle()->Settings().ShowPasswords());

    // While started: another value is refused, an equal one accepted; the empty extension is still ignored.
    const std::string started = "Cannot perform this operation when the engine has been started";
    EXPECT_EQ(ErrorOf([&] { e.SetServerPort(12012); }), started);
    EXPECT_EQ(ErrorOf([&] { e.SetMaxLogFileSize(300000); }), started);
    EXPECT_EQ(ErrorOf([&] { e.SetEncryptionPassword(u"VIDOVEREVEV"); }), started);
    EXPECT_EQ(ErrorOf([&] { e.SetServerAuthorizedAddresses({u"*"}); }), started);
    EXPECT_EQ(ErrorOf([&] { e.SetServerPort(12011); }), "");
    EXPECT_EQ(ErrorOf([&] { e.SetMaxLogFileSize(5); }), ""); // clamped to the value it has
    EXPECT_EQ(ErrorOf([&] { e.SetConfigExtension(u""); }), "");
    EXPECT_EQ(ErrorOf([&] { e.SetServerJobCategory(u"nightly"); }), "");
    engine.Close();
    EXPECT_FALSE(engine.Active());
    e.SetEncryptionPassword(u"another secret");
    warnings.clear();
    engine.Open();
    EXPECT_TRUE(warnings.empty());
    engine.Close();
}

TEST(HLVComponents, AFailedStartRunsTheStopEventsAndLeavesTheEngineStopped)
{
    TTempDir dir;
    THLVEngine engine;
    THLVEngine second; // a second component shares the instance and its events
    THLVEngineInstance& e = engine.Instance();
    EXPECT_EQ(&second.Instance(), &e);
    e.SetConfigPath(UTF8ToString(dir.Path()));
    std::vector<std::string> calls;
    engine.SetBeforeStart([&](THLVEngine* ASender) { calls.push_back(ASender == &engine ? "BeforeStart" : "?"); });
    second.SetAfterStart([&](THLVEngine* ASender) { calls.push_back(ASender == &second ? "AfterStart" : "?"); });
    engine.SetBeforeStop([&](THLVEngine*) { calls.push_back("BeforeStop"); });
    engine.SetAfterStop([&](THLVEngine*) { calls.push_back("AfterStop"); });
    e.BufferedFileIOSettings() = {u"*.HLVTbl, 4, 8, 120, True", u"bad, line"};
    e.SetBufferedFileIO(true);
    try {
        engine.Open();
        FAIL() << "the start succeeded";
    } catch (const EHLVError& error) {
        EXPECT_EQ(error.ErrorCode(), 9999);
        EXPECT_EQ(Utf8(error.ErrorMsg()), "Invalid engine file IO buffer settings found: \"bad\r\nline\r\n\"");
    }
    EXPECT_EQ(calls, (std::vector<std::string>{"BeforeStart", "BeforeStop", "AfterStop"}));
    EXPECT_FALSE(engine.Active());
    EXPECT_EQ(e.BufferedFileIOSettings().size(), 2u); // the settings stay as they were
    e.BufferedFileIOSettings() = {u"*.HLVIdx,2,4,60,\"1\"", u"\"my \"\"file\"\".HLVTbl\" 4 8 120 0"};
    calls.clear();
    engine.Open();
    EXPECT_EQ(calls, (std::vector<std::string>{"BeforeStart", "AfterStart"}));
    const THLVBufferedFileIOSettings& io = engine.Handle()->Settings().BufferedFileIOSettings();
    ASSERT_EQ(io.Count(), 2);
    EXPECT_EQ(Utf8(io.FileSettings(0)->FileName()), "*.HLVIdx");
    EXPECT_TRUE(io.FileSettings(0)->FileBufferFlushDisk());
    EXPECT_EQ(io.FileSettings(0)->MaximumFileBufferSize(), 4);
    EXPECT_EQ(Utf8(io.FileSettings(1)->FileName()), "my \"file\".HLVTbl");
    EXPECT_FALSE(io.FileSettings(1)->FileBufferFlushDisk());
    // Freeing one of two components keeps the engine running.
    {
        THLVEngine third;
        EXPECT_TRUE(third.Active());
    }
    EXPECT_TRUE(engine.Active());
}

TEST(HLVComponents, SessionsNumbersAndTheDefaultSession)
{
    THLVEngine engine;
    THLVEngineInstance& e = engine.Instance();
    EXPECT_EQ(e.AllocateSessionNumber(), 0);
    EXPECT_EQ(e.AllocateSessionNumber(), 1);
    EXPECT_EQ(e.AllocateSessionNumber(), 2);
    e.ReleaseSessionNumber(1);
    e.ReleaseSessionNumber(-1);
    EXPECT_EQ(e.AllocateSessionNumber(), 1);

    THLVSession& defaultSession = DefaultSession();
    EXPECT_EQ(Utf8(defaultSession.SessionName()), "Default");
    EXPECT_EQ(Utf8(defaultSession.SessionDescription()), "Auto-Created Default Session");
    {
        THLVSession other;
        other.SetSessionName(u"Reports");
        EXPECT_EQ(e.FindSession(u""), &defaultSession);
        EXPECT_EQ(e.FindSession(u"REPORTS"), &other);
        EXPECT_EQ(ErrorOf([&] { e.GetSessionByName(u"Nobody"); }), "Session name 'Nobody' is not valid");
        THLVSession third;
        EXPECT_EQ(ErrorOf([&] { third.SetSessionName(u"dEFAULT"); }), "Session name 'dEFAULT' already exists");
        TStringArray names;
        e.GetSessionNames(names);
        EXPECT_EQ(names, (TStringArray{u"Default", u"Reports", u""}));
        // Automatic names: the component's name and the session number + 1.
        const int owner = 0;
        THLVSession automatic(&owner);
        automatic.SetName(u"Session1");
        automatic.SetAutoSessionName(true);
        EXPECT_EQ(Utf8(automatic.SessionName()), "Session1_" + std::to_string(automatic.SessionNumber() + 1));
        EXPECT_EQ(ErrorOf([&] { automatic.SetSessionName(u"x"); }),
                  "Cannot perform this operation on the open auto-session");
        EXPECT_EQ(ErrorOf([&] { THLVSession again(&owner); }), "This auto-session already exists");
    }
    // Session defaults and clamps.
    THLVSession s;
    EXPECT_EQ(Utf8(s.RemoteAddress()), "127.0.0.1");
    EXPECT_EQ(s.RemotePort(), 12010);
    EXPECT_EQ(s.RecordLockRetryCount(), 15);
    EXPECT_EQ(s.RecordLockWaitTime(), 100);
    EXPECT_EQ(s.ProgressTimeInterval(), 1000);
    EXPECT_EQ(s.CurrentRemoteID(), 0);
    s.SetRemoteTimeout(30);
    s.SetRemotePingInterval(5);
    s.SetRemoteConnectionTimeout(0);
    s.SetRemoteCompression(12);
    s.SetProgressTimeInterval(20);
    EXPECT_EQ(s.RemoteTimeout(), 60);
    EXPECT_EQ(s.RemotePingInterval(), 10);
    EXPECT_EQ(s.RemoteConnectionTimeout(), 1);
    EXPECT_EQ(s.RemoteCompression(), 9);
    EXPECT_EQ(s.ProgressTimeInterval(), 100);
    s.SetRemoteCompression(-3);
    EXPECT_EQ(s.RemoteCompression(), 0);
    s.SetLocalTableExtension(u"Tbl");
    s.SetLocalTableExtension(u"");
    EXPECT_EQ(Utf8(s.LocalTableExtension()), ".Tbl");
    EXPECT_EQ(Utf8(s.LocalEncryptionPassword()), "vidoverevev");
    EXPECT_FALSE(s.LocalShowUserPasswords());
    HLVComponentsFinalize();
}

// ---- SQL literal texts ----------------------------------------------------------------------------------------------

TEST(HLVComponents, SQLLiteralTextsAndTheirEdgeCases)
{
    // Quoted texts: control characters as codes, carriage return and line feed kept (the ISAM engine's function
    // of this name, in its own namespace, writes them as codes).
    EXPECT_EQ(Utf8(THLVEngine::QuotedSQLStr(u"O'Brien")), "'O''Brien'");
    EXPECT_EQ(Utf8(THLVEngine::QuotedSQLStr(u"a\tb")), "'a'+#9+'b'");
    EXPECT_EQ(Utf8(THLVEngine::QuotedSQLStr(u"")), "''");
    EXPECT_EQ(Utf8(THLVEngine::QuotedSQLStr(u"x\r\ny")), "'x\r\ny'");

    const double march5 = THLVEngine::SQLStrToDate(u"2024-03-05");
    EXPECT_EQ(Utf8(THLVEngine::DateToSQLStr(march5)), "2024-03-05");
    EXPECT_EQ(THLVEngine::SQLStrToDate(u" 2024-3-5\r\n"), march5);
    EXPECT_EQ(THLVEngine::SQLStrToDate(u"02024-003-005"), march5);
    for (const char16_t* bad : {u"2024-02-30", u"2024/03/05", u""})
        EXPECT_EQ(ErrorOf([&] { THLVEngine::SQLStrToDate(bad); }), "Invalid SQL-formatted date string");

    // Times on both clocks.
    const double t1305 = 13.0 / 24 + 5.0 / 1440;
    EXPECT_EQ(Utf8(THLVEngine::TimeToSQLStr(t1305, true)), "13:05");
    EXPECT_EQ(Utf8(THLVEngine::TimeToSQLStr(t1305, false)), "01:05 PM");
    const double t7250 = 7.25 / 86400;
    EXPECT_EQ(Utf8(THLVEngine::TimeToSQLStr(t7250, true)), "00:00:07.250");
    EXPECT_EQ(Utf8(THLVEngine::TimeToSQLStr(t7250, false)), "12:00:07.250 AM");
    auto timeText = [](const char16_t* AText) { return Utf8(THLVEngine::TimeToSQLStr(THLVEngine::SQLStrToTime(AText), true)); };
    EXPECT_EQ(timeText(u"12:30 AM"), "00:30");
    EXPECT_EQ(timeText(u"12:30 pm"), "12:30");
    EXPECT_EQ(timeText(u"10"), "10:00");
    for (const char16_t* bad : {u"13:00 PM", u"10 PM", u"24:00", u"10:60"})
        EXPECT_EQ(ErrorOf([&] { THLVEngine::SQLStrToTime(bad); }), "Invalid SQL-formatted time string") << Utf8(bad);
    EXPECT_EQ(Utf8(THLVEngine::DateTimeToSQLStr(march5 + t1305, true)), "2024-03-05 13:05");
    EXPECT_EQ(THLVEngine::SQLStrToDateTime(u"2024-03-05"), march5);
    EXPECT_EQ(ErrorOf([&] { THLVEngine::SQLStrToDateTime(u"x 10:00"); }), "Invalid SQL date/time values");

    // Intervals.
    EXPECT_EQ(Utf8(THLVEngine::YearMonthIntervalToSQLStr(-18, ymYear)), "-1");
    EXPECT_EQ(Utf8(THLVEngine::YearMonthIntervalToSQLStr(-18, ymMonth)), "-18");
    EXPECT_EQ(Utf8(THLVEngine::YearMonthIntervalToSQLStr(-18, ymYearMonth)), "-1-06");
    EXPECT_EQ(THLVEngine::SQLStrToYearMonthInterval(u"-1-06", ymYearMonth), -18);
    EXPECT_EQ(THLVEngine::SQLStrToYearMonthInterval(u"junk", ymUnknown), 0);
    const struct {
        THLVDayTimeIntervalType Type;
        const char* Text;
    } dayTimes[] = {
        {dtDay, "1"}, {dtHour, "26"}, {dtMinute, "1563"}, {dtSecond, "93784"}, {dtMSecond, "93784005"},
        {dtDayHour, "1 2"}, {dtDayMinute, "1 2:03"}, {dtDaySecond, "1 2:03:04"}, {dtDayMSecond, "1 2:03:04.005"},
        {dtHourMinute, "26:03"}, {dtHourSecond, "26:03:04"}, {dtHourMSecond, "26:03:04.005"},
        {dtMinuteSecond, "1563:04"}, {dtMinuteMSecond, "1563:04.005"}, {dtSecondMSecond, "93784.005"},
    };
    for (const auto& each : dayTimes) {
        EXPECT_EQ(Utf8(THLVEngine::DayTimeIntervalToSQLStr(93784005, each.Type)), each.Text);
        // Read back: the value truncated to the type's smallest field.
        const int64_t read = THLVEngine::SQLStrToDayTimeInterval(UTF8ToString(each.Text), each.Type);
        EXPECT_EQ(Utf8(THLVEngine::DayTimeIntervalToSQLStr(read, each.Type)), each.Text);
    }
    EXPECT_EQ(Utf8(THLVEngine::DayTimeIntervalToSQLStr(93784005, dtUnknown)), "");
    // A millisecond count beyond 32 bits is written and read back whole.
    EXPECT_EQ(THLVEngine::SQLStrToDayTimeInterval(THLVEngine::DayTimeIntervalToSQLStr(5000000000, dtMSecond), dtMSecond),
              5000000000);
    EXPECT_EQ(ErrorOf([&] { THLVEngine::SQLStrToDayTimeInterval(u"1:x", dtHourMinute); }),
              "Invalid SQL-formatted day-time interval string");

    EXPECT_EQ(Utf8(THLVEngine::BooleanToSQLStr(true)), "TRUE");
    EXPECT_TRUE(THLVEngine::SQLStrToBoolean(u"tRuE"));
    EXPECT_EQ(ErrorOf([&] { THLVEngine::SQLStrToBoolean(u" TRUE"); }), "Invalid SQL-formatted boolean string");

    EXPECT_EQ(THLVEngine::SQLStrToFloat(u" 1.5E+3 "), 1500);
    EXPECT_TRUE(std::isnan(THLVEngine::SQLStrToFloat(u"nan")));
    EXPECT_EQ(THLVEngine::SQLStrToFloat(u"-INF"), -INFINITY);
    for (const char16_t* bad : {u"1,5", u"", u"1.2.3", u"1E5E6", u"+1"})
        EXPECT_EQ(ErrorOf([&] { THLVEngine::SQLStrToFloat(bad); }), "Invalid SQL-formatted float string") << Utf8(bad);
    EXPECT_EQ(Utf8(THLVEngine::FloatToSQLStr(0.125)), "0.125");

    // Currency: zeros up to the scale, decimals never cut.
    EXPECT_EQ(Utf8(THLVEngine::CurrToSQLStr(Currency(125000), 2)), "12.50");
    EXPECT_EQ(Utf8(THLVEngine::CurrToSQLStr(Currency(30000), 2)), "3.00");
    EXPECT_EQ(Utf8(THLVEngine::CurrToSQLStr(Currency(12345), 2)), "1.2345");
    EXPECT_EQ(Utf8(THLVEngine::CurrToSQLStr(Currency(-12345), 0)), "-1.2345");
    EXPECT_EQ(THLVEngine::SQLStrToCurr(u"-1.25"), Currency(-12500));
    for (const char16_t* bad : {u"1E2", u" 1", u"1.2.3", u""})
        EXPECT_EQ(ErrorOf([&] { THLVEngine::SQLStrToCurr(bad); }), "Invalid SQL-formatted currency string");

    EXPECT_EQ(Utf8(THLVEngine::BinaryToSQLStr({0, 171, 255})), "00ABFF");
    EXPECT_EQ(THLVEngine::SQLStrToBinary(u"00abff"), (TBytes{0, 171, 255}));
    EXPECT_TRUE(THLVEngine::SQLStrToBinary(u"").empty());
    EXPECT_EQ(ErrorOf([&] { THLVEngine::SQLStrToBinary(u"ABC"); }), "Invalid SQL-formatted binary string");

    // Date arithmetic: a day past the end of the month becomes its last day.
    const double jan31 = THLVEngine::SQLStrToDate(u"2024-01-31");
    EXPECT_EQ(Utf8(THLVEngine::DateToSQLStr(THLVEngine::AddYearMonthToDate(jan31, 1, ymMonth))), "2024-02-29");
    EXPECT_EQ(THLVEngine::SubtractDateFromDateAsYearMonth(march5, jan31, ymMonth), 2);
    EXPECT_EQ(THLVEngine::SubtractDateFromDateAsDayTime(march5, jan31, dtDay), 34 * 86400000LL);
}

TEST(HLVComponents, SQLLiteralTextsReadBackByTheEngine)
{
    TComponents c;
    THLVDatabase& db = c.Database(u"Literals");
    const double when = THLVEngine::SQLStrToDateTime(u"2024-03-05 13:05:07.250");
    const String sql =
        u"SELECT DATE '" + THLVEngine::DateToSQLStr(when) + u"' AS D, TIME '" + THLVEngine::TimeToSQLStr(when, false) +
        u"' AS T, TIMESTAMP '" + THLVEngine::DateTimeToSQLStr(when, true) + u"' AS TS, INTERVAL '" +
        THLVEngine::DayTimeIntervalToSQLStr(93784005, dtDayMSecond) + u"' DAY TO MSECOND AS DT, INTERVAL '" +
        THLVEngine::YearMonthIntervalToSQLStr(-18, ymYearMonth) + u"' YEAR TO MONTH AS YM, " +
        THLVEngine::BooleanToSQLStr(false) + u" AS B, " + THLVEngine::FloatToSQLStr(1500.25) + u" AS F, " +
        THLVEngine::CurrToSQLStr(Currency(125000), 2) + u" AS C, X'" + THLVEngine::BinaryToSQLStr({0, 171, 255}) +
        u"' AS X, " + THLVEngine::QuotedSQLStr(u"it's\ta\r\nline") + u" AS S";
    TQueryDataSet query(db, sql);
    query.Open();
    ASSERT_FALSE(query.IsEmpty());
    EXPECT_EQ(Utf8(THLVEngine::DateToSQLStr(query.FieldByName(u"D").AsDateTime())), "2024-03-05");
    EXPECT_EQ(Utf8(THLVEngine::TimeToSQLStr(query.FieldByName(u"T").AsDateTime(), true)), "13:05:07.250");
    EXPECT_EQ(Utf8(THLVEngine::DateTimeToSQLStr(query.FieldByName(u"TS").AsDateTime(), true)),
              "2024-03-05 13:05:07.250");
    EXPECT_EQ(query.FieldByName(u"DT").AsLargeInt(), 93784005);
    EXPECT_EQ(query.GetDayTimeIntervalTypeForField(u"dt"), dtDayMSecond);
    EXPECT_EQ(query.FieldByName(u"YM").AsInteger(), -18);
    EXPECT_EQ(query.GetYearMonthIntervalTypeForField(u"YM"), ymYearMonth);
    EXPECT_FALSE(query.FieldByName(u"B").AsBoolean());
    EXPECT_EQ(query.FieldByName(u"F").AsFloat(), 1500.25);
    EXPECT_EQ(query.FieldByName(u"C").AsCurrency(), Currency(125000));
    EXPECT_EQ(query.FieldByName(u"X").AsBytes(), (TBytes{0, 171, 255}));
    EXPECT_EQ(Utf8(query.FieldByName(u"S").AsString()), "it's\ta\r\nline");
}

// ---- Session and database components --------------------------------------------------------------------------------

TEST(HLVComponents, SessionLoginNeverPromptsAndSettingsFollowTheConnection)
{
    TComponents c;
    THLVSession& s = *c.Session;
    // No OnLogin: a missing password fails with the engine's error, never a prompt.
    s.SetLoginPassword(u"");
    try {
        s.Open();
        FAIL() << "logged in without a password";
    } catch (const EHLVError& error) {
        EXPECT_EQ(error.ErrorCode(), HLV_ERROR_LOGIN);
        EXPECT_NE(Utf8(error.ErrorMsg()).find("The user name or password is incorrect"), std::string::npos);
    }
    EXPECT_FALSE(s.Connected());
    // An OnLogin answer that gives up ends the login.
    s.SetOnLogin([](THLVSession*, String&, String&, bool& AContinue) { AContinue = false; });
    EXPECT_NE(ErrorOf([&] { s.Open(); }).find("Login aborted"), std::string::npos);
    // An OnLogin answer with the password logs in.
    s.SetOnLogin([](THLVSession*, String&, String& APassword, bool&) { APassword = HLVDefaultAdministratorPassword; });
    s.Open();
    EXPECT_TRUE(s.Connected());
    EXPECT_EQ(Utf8(s.CurrentUser()), "Administrator");
    EXPECT_EQ(ErrorOf([&] { s.SetLoginUser(u"Other"); }), "Cannot perform this operation on an open session");
    s.SetLoginUser(u"Administrator"); // the same value is accepted
    s.SetRecordLockWaitTime(250);
    EXPECT_EQ(s.Handle()->RowLockWait(), 250);
    s.SetRecordLockProtocol(lpOptimistic);
    EXPECT_EQ(s.Handle()->RowLockProtocol(), rpOptimistic);
    s.Close();
    EXPECT_EQ(Utf8(s.CurrentUser()), "");

    // A remote session whose server cannot be reached (nobody listens on loopback port 1) and an empty session name
    // are refused with clear errors.
    THLVSession remote;
    remote.SetSessionName(u"Remote");
    remote.SetSessionType(stRemote);
    remote.SetRemoteAddress(u"127.0.0.1");
    remote.SetRemotePort(1);
    EXPECT_NE(ErrorOf([&] { remote.Open(); }).find("A connection to the server at '127.0.0.1' cannot be established"),
              std::string::npos);
    EXPECT_FALSE(remote.Connected());
    THLVSession unnamed;
    bool before = false;
    unnamed.SetBeforeConnect([&](THLVSession*) { before = true; });
    EXPECT_EQ(ErrorOf([&] { unnamed.Open(); }), "Session name is missing");
    EXPECT_TRUE(before);
}

TEST(HLVComponents, DatabaseComponentTransactionsExecuteAndSharedOpens)
{
    TComponents c;
    THLVDatabase& db = c.Database(u"Shop");
    EXPECT_EQ(db.Execute(u"CREATE TABLE Items (ID INTEGER NOT NULL PRIMARY KEY, Name VARCHAR(20))"), 0);
    TParams params;
    params.CreateParam(ftInteger, u"ID", ptInput).SetValue(Variant(1));
    params.CreateParam(ftWideString, u"Name", ptInput).SetValue(Variant(String(u"bolt")));
    EXPECT_EQ(db.Execute(u"INSERT INTO Items (ID, Name) VALUES (:ID, :Name)", &params), 1);
    EXPECT_EQ(db.Execute(u"INSERT INTO Items (ID, Name) VALUES (2, 'nut'), (3, 'gear')"), 2);
    EXPECT_EQ(db.Execute(u"UPDATE Items SET Name = 'washer' WHERE ID > 1"), 2);

    // Errors of the component and of the engine.
    EXPECT_EQ(ErrorOf([&] { db.Commit(); }), "Database 'Shop' has no active transaction");
    db.StartTransaction();
    EXPECT_EQ(ErrorOf([&] { db.StartTransaction(); }), "Database 'Shop' already has an active transaction");
    EXPECT_TRUE(db.InTransaction());
    EXPECT_TRUE(db.TableInTransaction(u"items"));
    db.Execute(u"DELETE FROM Items WHERE ID = 3");
    db.Rollback();
    EXPECT_FALSE(db.InTransaction());
    EXPECT_EQ(ErrorOf([&] { db.StartTransaction(std::vector<Variant>{Variant(String(u"Items")), Variant(5)}, -1); }),
              "Invalid table name passed to StartTransaction in position 1");
    db.StartTransaction(std::vector<Variant>{Variant(String(u"Items"))}, -1);
    EXPECT_TRUE(db.TableInTransaction(u"ITEMS"));
    EXPECT_FALSE(db.TableInTransaction(u"Other"));
    db.Commit();
    try {
        db.Execute(u"SELEC 1");
        FAIL();
    } catch (const EHLVError& error) {
        // The engine's code, line and column reach the caller.
        EXPECT_EQ(error.ErrorCode(), HLV_ERROR_COMPILE);
        EXPECT_EQ(error.ErrorLine(), 1);
        EXPECT_EQ(error.ErrorColumn(), 1);
    }
    // A script with an input and an output parameter.
    TParams scriptParams;
    scriptParams.CreateParam(ftInteger, u"N", ptInput).SetValue(Variant(4));
    scriptParams.CreateParam(ftWideString, u"R", ptOutput);
    db.ExecuteScript(u"SCRIPT (IN N INTEGER, OUT R VARCHAR(50)) BEGIN SET R = 'n=' || CAST(N AS VARCHAR(5)); END",
                     &scriptParams);
    EXPECT_EQ(Utf8(scriptParams[1].AsString()), "n=4");
    {
        TQueryDataSet count(db, u"SELECT COUNT(*) AS N FROM Items");
        count.Open();
        EXPECT_EQ(count.FieldByName(u"N").AsInteger(), 3);
    }

    // A second component of the same name is refused; a session's shared opens count uses.
    THLVDatabase twin(c.Session.get());
    EXPECT_EQ(ErrorOf([&] { twin.SetDatabaseName(u"SHOP"); }), "Database name 'SHOP' already exists");
    THLVDatabase* shared = c.Session->OpenDatabase(u"Shop");
    EXPECT_EQ(shared, &db);
    EXPECT_EQ(c.Session->OpenDatabase(u"shop"), &db);
    EXPECT_EQ(db.RefCount(), 2);
    c.Session->CloseDatabase(&db);
    c.Session->CloseDatabase(&db);
    EXPECT_EQ(db.RefCount(), 0);
    EXPECT_TRUE(db.Connected()); // KeepConnection

    // A temporary database: made on demand, freed when its last user closes it without KeepConnection.
    c.Config->Execute(u"CREATE DATABASE Temp PATH '" + UTF8ToString(c.Dir.Path()) + u"/temp'");
    c.Session->SetKeepConnections(false);
    THLVDatabase* temporary = c.Session->OpenDatabase(u"Temp");
    EXPECT_TRUE(temporary->Temporary());
    EXPECT_TRUE(temporary->Connected());
    TStringArray names;
    c.Session->GetDatabaseNames(names);
    EXPECT_EQ(names, (TStringArray{u"", u"Config", u"Shop", u"Temp"})); // the unnamed twin too
    c.Session->CloseDatabase(temporary);
    EXPECT_EQ(c.Session->FindDatabase(u"Temp"), nullptr);
    // An unused temporary database kept open is freed by DropConnections, one in use is not.
    c.Session->SetKeepConnections(true);
    THLVDatabase* kept = c.Session->OpenDatabase(u"Temp");
    c.Session->DropConnections();
    EXPECT_EQ(c.Session->FindDatabase(u"Temp"), kept);
    c.Session->CloseDatabase(kept);
    EXPECT_TRUE(kept->Connected());
    c.Session->DropConnections();
    EXPECT_EQ(c.Session->FindDatabase(u"Temp"), nullptr);
    EXPECT_EQ(ErrorOf([&] { c.Session->OpenDatabase(u"Missing"); }).substr(0, 19), "Halvex Error #401 T");
    EXPECT_EQ(c.Session->FindDatabase(u"Missing"), nullptr); // freed again when it could not open

    // Closing the database closes its datasets and resets the use count.
    TQueryDataSet open(db, u"SELECT * FROM Items");
    open.Open();
    db.IncRefCount();
    db.Close();
    EXPECT_FALSE(open.Active());
    EXPECT_EQ(db.RefCount(), 0);
    THLVDatabase unnamed(c.Session.get());
    EXPECT_EQ(ErrorOf([&] { unnamed.Open(); }), "Database name is missing");
}

TEST(HLVComponents, AFailedCommitKeepsTheTransaction)
{
    TComponents c;
    THLVDatabase& db = c.Database(u"Shop");
    db.Execute(u"CREATE TABLE Items (ID INTEGER NOT NULL PRIMARY KEY, Name VARCHAR(20))");
    db.StartTransaction();
    db.Execute(u"INSERT INTO Items (ID, Name) VALUES (1, 'bolt')");
    // The engine refuses the commit: no file of this process may grow while it runs.
    struct rlimit saved {};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    struct rlimit tiny = saved;
    tiny.rlim_cur = 1;
    void (*oldHandler)(int) = signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &tiny), 0);
    const std::string failure = ErrorOf([&] { db.Commit(); });
    setrlimit(RLIMIT_FSIZE, &saved);
    signal(SIGXFSZ, oldHandler);
    ASSERT_NE(failure, "");
    EXPECT_TRUE(db.InTransaction());
    db.Rollback();
    EXPECT_FALSE(db.InTransaction());
}

// ---- Dataset over an engine cursor ------------------------------------------------------------------------------

TEST(HLVComponents, FieldDefinitionsForEveryTypeInBothCharacterSets)
{
    for (THLVCharacterSet charset : {csAnsi, csUnicode}) {
        TComponents c(charset);
        THLVDatabase& db = c.Database(u"Types");
        db.Execute(u"CREATE TABLE AllTypes (ID INTEGER GENERATED ALWAYS AS IDENTITY (START WITH 1, INCREMENT BY 1), "
                   u"C CHAR(5), V VARCHAR(10), G GUID, BY BYTE(4), VB VARBYTE(8), BL BLOB, CL CLOB, "
                   u"BO BOOLEAN, SI SMALLINT, I INTEGER, BI BIGINT, F FLOAT, DE DECIMAL(10,2), D DATE, T TIME, "
                   u"TS TIMESTAMP, YM INTERVAL YEAR TO MONTH, DT INTERVAL DAY TO MSECOND, PRIMARY KEY (ID))");
        TTableDataSet table(db, u"AllTypes");
        table.Open();
        const bool ansi = charset == csAnsi;
        const struct {
            const char16_t* Name;
            TFieldType Type;
            int32_t Size;
        } expected[] = {
            {u"ID", ftAutoInc, 0}, {u"C", ansi ? ftFixedChar : ftFixedWideChar, 5},
            {u"V", ansi ? ftString : ftWideString, 10}, {u"G", ansi ? ftGuid : ftWideString, 38},
            {u"BY", ftBytes, 4}, {u"VB", ftVarBytes, 8}, {u"BL", ftBlob, 0}, {u"CL", ansi ? ftMemo : ftWideMemo, 0},
            {u"BO", ftBoolean, 0}, {u"SI", ftSmallint, 0}, {u"I", ftInteger, 0}, {u"BI", ftLargeint, 0},
            {u"F", ftFloat, 0}, {u"DE", ftBCD, 2}, {u"D", ftDate, 0}, {u"T", ftTime, 0}, {u"TS", ftDateTime, 0},
            {u"YM", ftInteger, 0}, {u"DT", ftLargeint, 0},
        };
        for (const auto& each : expected) {
            TFieldDef* def = table.FieldDefs().FindDef(each.Name);
            ASSERT_NE(def, nullptr) << Utf8(each.Name);
            EXPECT_EQ(def->DataType(), each.Type) << Utf8(each.Name) << " " << ansi;
            EXPECT_EQ(def->Size(), each.Size) << Utf8(each.Name);
            EXPECT_FALSE(def->Required());
        }
        // Columns that are not text have no collation.
        EXPECT_TRUE(table.GetCollationForField(u"I").empty());
        EXPECT_TRUE(table.GetCollationForField(u"Nothing").empty());
        // An empty table: open, no record, Bof and Eof.
        EXPECT_TRUE(table.IsEmpty());
        EXPECT_TRUE(table.Bof());
        EXPECT_TRUE(table.Eof());
        EXPECT_EQ(table.RecordCount(), 0);

        // Values of every type written in the record form and read back through a query.
        db.Execute(u"INSERT INTO AllTypes (C, V, G, BY, VB, BL, CL, BO, SI, I, BI, F, DE, D, T, TS, YM, DT) VALUES "
                   u"('ab', 'text', '{00000000-0000-0000-0000-000000000001}', X'01020304', X'0A0B', X'FF00FF', "
                   u"'long text', TRUE, -3, 70000, 5000000000, 2.5, 12.34, DATE '2024-03-05', TIME '13:05', "
                   u"TIMESTAMP '2024-03-05 13:05:07.250', INTERVAL '-1-06' YEAR TO MONTH, "
                   u"INTERVAL '1 2:03:04.005' DAY TO MSECOND)");
        table.Close();
        table.Open();
        ASSERT_EQ(table.RecordCount(), 1);
        EXPECT_FALSE(table.FieldByName(u"ID").IsNull());
        EXPECT_EQ(Column(table, u"C"), "ab   ");
        EXPECT_EQ(Column(table, u"V"), "text");
        EXPECT_EQ(table.FieldByName(u"BY").AsBytes(), (TBytes{1, 2, 3, 4}));
        EXPECT_EQ(table.FieldByName(u"VB").AsBytes(), (TBytes{10, 11}));
        EXPECT_EQ(table.FieldByName(u"BL").AsBytes(), (TBytes{255, 0, 255}));
        EXPECT_EQ(Column(table, u"CL"), "long text");
        EXPECT_EQ(Column(table, u"BO"), "true");
        EXPECT_EQ(table.FieldByName(u"SI").AsInteger(), -3);
        EXPECT_EQ(table.FieldByName(u"BI").AsLargeInt(), 5000000000);
        EXPECT_EQ(table.FieldByName(u"F").AsFloat(), 2.5);
        EXPECT_EQ(table.FieldByName(u"DE").AsCurrency(), Currency(123400));
        EXPECT_EQ(Utf8(THLVEngine::DateTimeToSQLStr(table.FieldByName(u"TS").AsDateTime(), true)),
                  "2024-03-05 13:05:07.250");
        EXPECT_EQ(Utf8(THLVEngine::TimeToSQLStr(table.FieldByName(u"T").AsDateTime(), true)), "13:05");
        EXPECT_EQ(table.FieldByName(u"YM").AsInteger(), -18);
        EXPECT_EQ(table.FieldByName(u"DT").AsLargeInt(), 93784005);
    }
}

TEST(HLVComponents, EmptyAndOneRowCursors)
{
    TComponents c;
    THLVDatabase& db = c.Database(u"Rows");
    db.Execute(u"CREATE TABLE One (ID INTEGER NOT NULL PRIMARY KEY, Name VARCHAR(10))");
    for (const char16_t* sql : {u"SELECT * FROM One", u"SELECT * FROM One WHERE ID > 0"}) {
        TQueryDataSet empty(db, sql);
        empty.Open();
        EXPECT_TRUE(empty.IsEmpty());
        EXPECT_TRUE(empty.Eof() && empty.Bof());
        empty.Last();
        empty.Prior();
        EXPECT_TRUE(empty.IsEmpty());
        EXPECT_TRUE(empty.GetBookmark().empty());
    }
    db.Execute(u"INSERT INTO One (ID, Name) VALUES (1, 'only')");
    TTableDataSet table(db, u"One");
    table.Open();
    EXPECT_EQ(Column(table, u"Name"), "only");
    EXPECT_TRUE(table.Bof());
    table.Next();
    EXPECT_TRUE(table.Eof());
    EXPECT_EQ(Column(table, u"Name"), "only");
    table.Last();
    table.Prior();
    EXPECT_TRUE(table.Bof());
    EXPECT_EQ(table.RecNo(), -1); // no sequence field
    const TBookmark mark = table.GetBookmark();
    EXPECT_TRUE(table.BookmarkValid(mark));
    table.GotoBookmark(mark);
    EXPECT_EQ(Column(table, u"Name"), "only");
}

TEST(HLVComponents, NavigationAcrossRingRefillsOnTableAndQueryCursors)
{
    TComponents c;
    THLVDatabase& db = c.Database(u"Walk");
    db.Execute(u"CREATE TABLE Nums (ID INTEGER NOT NULL PRIMARY KEY, Name VARCHAR(10), Half INTEGER)");
    db.Execute(u"CREATE INDEX ByHalf ON Nums (Half)");
    constexpr int rows = 13;
    for (int i = 1; i <= rows; ++i)
        db.Execute(u"INSERT INTO Nums (ID, Name, Half) VALUES (" + IntToStr(i) + u", 'n" + IntToStr(i) + u"', " +
                   IntToStr(i / 2) + u")");

    TTableDataSet byKey(db, u"Nums");
    TTableDataSet byHalf(db, u"Nums", u"ByHalf");
    TQueryDataSet query(db, u"SELECT ID, Name FROM Nums ORDER BY ID");
    std::vector<std::pair<const char*, THLVDataSet*>> sets = {{"table", &byKey}, {"index", &byHalf}, {"query", &query}};
    for (auto& [label, set] : sets) {
        THLVDataSet& ds = *set;
        ds.Open();
        // Every order: read forwards and backwards over the whole cursor.
        std::vector<int> forward;
        for (ds.First(); !ds.Eof(); ds.Next())
            forward.push_back(ds.FieldByName(u"ID").AsInteger());
        std::vector<int> backward;
        for (ds.Last(); !ds.Bof(); ds.Prior())
            backward.push_back(ds.FieldByName(u"ID").AsInteger());
        ASSERT_EQ(forward.size(), static_cast<size_t>(rows)) << label;
        EXPECT_EQ(std::vector<int>(backward.rbegin(), backward.rend()), forward) << label;
        if (set != &byHalf) {
            for (int i = 0; i < rows; ++i)
                EXPECT_EQ(forward[static_cast<size_t>(i)], i + 1) << label;
        }

        // Random walks with rings of several sizes against a position model.
        for (int buffers : {1, 2, 3, 5, 20}) {
            ds.SetBufferCount(buffers);
            int position = 0;
            ds.First();
            unsigned seed = 7;
            for (int step = 0; step < 150; ++step) {
                seed = seed * 1103515245u + 12345u;
                const int choice = static_cast<int>(seed >> 16) % 13;
                if (choice == 0) {
                    ds.First();
                    position = 0;
                } else if (choice == 1) {
                    ds.Last();
                    position = rows - 1;
                } else {
                    const int distance = choice - 7; // -5 .. 5
                    const int target = std::min(std::max(position + distance, 0), rows - 1);
                    EXPECT_EQ(ds.MoveBy(distance), target - position) << label;
                    position = target;
                }
                ASSERT_EQ(ds.FieldByName(u"ID").AsInteger(), forward[static_cast<size_t>(position)])
                    << label << " buffers " << buffers << " step " << step;
            }
        }

        // Bookmarks: back to a record from anywhere; comparisons follow the order; nil sorts last.
        ds.SetBufferCount(3);
        ds.First();
        ds.MoveBy(4);
        const TBookmark fifth = ds.GetBookmark();
        ds.Next();
        const TBookmark sixth = ds.GetBookmark();
        EXPECT_EQ(ds.CompareBookmarks(fifth, sixth), -1) << label;
        EXPECT_EQ(ds.CompareBookmarks(sixth, fifth), 1) << label;
        EXPECT_EQ(ds.CompareBookmarks(fifth, fifth), 0) << label;
        EXPECT_EQ(ds.CompareBookmarks({}, fifth), 1);
        EXPECT_EQ(ds.CompareBookmarks(fifth, {}), -1);
        ds.Last();
        ds.GotoBookmark(fifth);
        EXPECT_EQ(ds.FieldByName(u"ID").AsInteger(), forward[4]) << label;
        ds.Next();
        EXPECT_EQ(ds.FieldByName(u"ID").AsInteger(), forward[5]) << label;
        EXPECT_TRUE(ds.BookmarkValid(sixth));
        EXPECT_EQ(ds.RecordCount(), rows);
        if (set == &byKey) {
            // The active record read again from the cursor, wherever the cursor went in between.
            ds.MoveBy(3);
            const std::string name = Column(ds, u"Name");
            ds.BookmarkValid(fifth); // moves the cursor
            EXPECT_EQ(byKey.CurrentRecordValue(u"Name"), name);
        }
        ds.Close();
    }
    // Equal key values under a plain index: the row ID in the bookmark tells the rows apart.
    byHalf.Open();
    byHalf.First();
    byHalf.Next(); // Half 1: ID 2 and 3
    const TBookmark a = byHalf.GetBookmark();
    byHalf.Next();
    const TBookmark b = byHalf.GetBookmark();
    EXPECT_EQ(byHalf.FieldByName(u"Half").AsInteger(), 1);
    EXPECT_NE(byHalf.CompareBookmarks(a, b), 0);
    EXPECT_EQ(byHalf.CompareBookmarks(a, b), -byHalf.CompareBookmarks(b, a));
    // A sequence field must be an Integer field.
    EXPECT_EQ(ErrorOf([&] { byHalf.SetSequenceField(u"Name"); }), "A sequence field must have an Integer field type");
    byHalf.SetSequenceField(u"ID");
    EXPECT_TRUE(byHalf.IsSequenced());
    EXPECT_EQ(byHalf.RecNo(), byHalf.FieldByName(u"ID").AsInteger());
}

TEST(HLVComponents, FieldWritesEditingAndBlobStreams)
{
    TComponents c;
    THLVDatabase& db = c.Database(u"Blobs");
    db.Execute(u"CREATE TABLE Docs (ID INTEGER NOT NULL PRIMARY KEY, Body CLOB, Data BLOB, Name VARCHAR(4))");
    db.Execute(u"INSERT INTO Docs (ID, Body, Data, Name) VALUES (1, 'first body', X'0102', 'abcd')");
    TTableDataSet table(db, u"Docs");
    table.Open();
    TField& body = table.FieldByName(u"Body");
    EXPECT_TRUE(body.IsBlob());
    EXPECT_EQ(Utf8(body.AsString()), "first body");
    auto stream = table.CreateBlobStream(&table.FieldByName(u"Data"), bmRead);
    EXPECT_EQ(ReadAllBytes(*stream), (TBytes{1, 2}));
    TField& name = table.FieldByName(u"Name");
    EXPECT_EQ(name.Size(), 4);
    EXPECT_EQ(Utf8(name.AsString()), "abcd");
    // Writes need an editing state.
    EXPECT_EQ(ErrorOf([&] { name.SetAsString(u"x"); }), "Dataset not in edit or insert mode");
    EXPECT_EQ(ErrorOf([&] { table.CreateBlobStream(&body, bmWrite); }), "Dataset not in edit or insert mode");

    // Edit: the record form goes into the row; the old value stays readable until the post.
    table.Edit();
    name.SetAsString(u"wxyz");
    body.SetAsString(u"second body");
    EXPECT_EQ(Utf8(table.FieldOldValue(name).AsString()), "abcd");
    table.Post();
    // Append two records, cancel a third.
    table.Append();
    table.FieldByName(u"ID").SetAsInteger(3);
    name.SetAsString(u"c");
    table.Post();
    table.Append();
    table.FieldByName(u"ID").SetAsInteger(2);
    name.SetAsString(u"b");
    table.FieldByName(u"Data").SetAsBytes({9, 8, 7});
    table.Post();
    EXPECT_EQ(Column(table, u"Name"), "b");
    table.Append();
    table.FieldByName(u"ID").SetAsInteger(4);
    table.Cancel();
    EXPECT_EQ(table.RecordCount(), 3);
    {
        TQueryDataSet rows(db, u"SELECT ID, Name, Body, Data FROM Docs ORDER BY ID");
        rows.Open();
        std::string text;
        for (rows.First(); !rows.Eof(); rows.Next())
            text += Column(rows, u"ID") + "=" + Column(rows, u"Name") + "/" + Column(rows, u"Body") + "/" +
                    std::to_string(rows.FieldByName(u"Data").AsBytes().size()) + ";";
        EXPECT_EQ(text, "1=wxyz/second body/2;2=b/NULL/3;3=c/NULL/0;");
    }
    // Delete the middle record: the next one becomes active.
    table.First();
    table.Next();
    EXPECT_EQ(Column(table, u"ID"), "2");
    table.Delete();
    EXPECT_EQ(Column(table, u"ID"), "3");
    EXPECT_EQ(table.RecordCount(), 2);
}

TEST(HLVComponents, BookmarkSizesFollowTheKeyColumns)
{
    // A Unicode VarChar key of size S takes S + 1 bytes, an ANSI fixed Char key S + 2, an Integer key S + 1; a
    // plain index adds the row ID.
    const struct {
        THLVCharacterSet Charset;
        const char16_t* KeyType;
        const char16_t* Index;
        int32_t Size;
    } cases[] = {
        {csUnicode, u"VARCHAR(10)", u"", 2 + 20 + 1},
        {csAnsi, u"CHAR(10)", u"", 10 + 2},
        {csAnsi, u"VARCHAR(10)", u"", 10 + 2},
        {csUnicode, u"INTEGER", u"", 4 + 1},
        {csUnicode, u"VARCHAR(10)", u"ByAmount", 4 + 1 + 4},
    };
    for (const auto& each : cases) {
        TComponents c(each.Charset);
        THLVDatabase& db = c.Database(u"Keys");
        db.Execute(u"CREATE TABLE K (Code " + String(each.KeyType) + u" NOT NULL PRIMARY KEY, Amount INTEGER)");
        db.Execute(u"CREATE INDEX ByAmount ON K (Amount)");
        const bool text = String(each.KeyType).find(u"CHAR") != String::npos;
        db.Execute(text ? u"INSERT INTO K (Code, Amount) VALUES ('7', 1), ('3', 1)"
                        : u"INSERT INTO K (Code, Amount) VALUES (7, 1), (3, 1)");
        TTableDataSet table(db, u"K", each.Index);
        table.Open();
        EXPECT_EQ(table.BookmarkSize(), each.Size) << Utf8(each.KeyType) << " " << Utf8(each.Index);
        // Both rows are found again by their bookmarks.
        const TBookmark first = table.GetBookmark();
        table.Next();
        const TBookmark second = table.GetBookmark();
        EXPECT_EQ(table.CompareBookmarks(first, second), -1);
        table.GotoBookmark(first);
        EXPECT_EQ(table.GetBookmark(), first);
    }
}

TEST(HLVComponents, StreamWrapperSeeksWithTheThreeOrigins)
{
    TBytesStream bytes({1, 2, 3, 4, 5});
    THLVStreamWrapper wrapper(bytes);
    EXPECT_EQ(wrapper.GetSize(), 5);
    EXPECT_EQ(wrapper.Seek(-2, orEnd), 3);
    EXPECT_EQ(wrapper.Seek(1, orCurrent), 4);
    EXPECT_EQ(wrapper.Seek(static_cast<int64_t>(99), static_cast<THLVStreamOrigin>(7)), 0);
    EXPECT_EQ(wrapper.GetPosition(), 4); // an unknown origin moves nothing
    TBytes buffer(4, 0);
    wrapper.SetPosition(0);
    EXPECT_EQ(wrapper.Read(buffer, 1, 3), 3);
    EXPECT_EQ(buffer, (TBytes{0, 1, 2, 3}));
    EXPECT_EQ(wrapper.Read(buffer, 3, 5), 0); // outside the buffer: nothing
    wrapper.SetSize(2);
    EXPECT_EQ(bytes.Bytes(), (TBytes{1, 2}));
}

TEST(HLVComponents, QueryMarkersParametersPrepareAndExecution)
{
    TComponents c;
    THLVDatabase& db = c.Database(u"Shop");
    db.Execute(u"CREATE TABLE Items (ID INTEGER NOT NULL PRIMARY KEY, \"Unit Price\" INTEGER, Name VARCHAR(20))");
    db.Open();

    THLVQuery query;
    query.SetSessionName(u"Test");
    query.SetDatabaseName(u"Shop");
    // Each marker (plain or quoted) is a parameter in text order, "?" in the text sent to the engine; a marker
    // inside a string literal is text.
    query.SetSQL(u"INSERT INTO Items (ID, \"Unit Price\", Name) VALUES (:ID, :\"Unit Price\", ':Name')");
    EXPECT_EQ(Utf8(query.Text()), "INSERT INTO Items (ID, \"Unit Price\", Name) VALUES (?, ?, ':Name')");
    ASSERT_EQ(query.ParamCount(), 2);
    EXPECT_EQ(Utf8(query.Params()[1].Name()), "Unit Price");
    query.Prepare();
    EXPECT_TRUE(query.Prepared());
    EXPECT_EQ(query.Params()[0].DataType(), ftInteger); // typed by the engine
    query.ParamByName(u"ID").SetValue(Variant(1));
    query.ParamByName(u"Unit Price").SetValue(Variant(250));
    EXPECT_EQ(query.ExecSQL(), 1);
    EXPECT_TRUE(query.Prepared()); // prepared by Prepare: it stays
    // A value is data, never SQL.
    query.ParamByName(u"ID").SetValue(Variant(2));
    query.ParamByName(u"Unit Price").SetValue(Variant(String(u"1); DELETE FROM Items; --")));
    EXPECT_NE(ErrorOf([&] { query.ExecSQL(); }), "");

    // The same text apart from blanks and line breaks at its ends keeps the statement and the values.
    query.SetSQL(u"\r\n  " + query.SQL() + u"  \r\n");
    EXPECT_TRUE(query.Prepared());
    query.Unprepare();
    EXPECT_EQ(query.Database(), nullptr);

    // A select opens on its result; without Prepare the statement goes with the close.
    query.SetSQL(u"SELECT ID, \"Unit Price\", Name FROM Items WHERE ID = :ID");
    query.ParamByName(u"ID").SetValue(Variant(1));
    query.Open();
    EXPECT_TRUE(query.Prepared());
    ASSERT_FALSE(query.IsEmpty());
    EXPECT_EQ(query.FieldByName(u"Unit Price").AsInteger(), 250);
    EXPECT_EQ(Utf8(query.FieldByName(u"Name").AsString()), ":Name");
    query.Close();
    EXPECT_FALSE(query.Prepared());
    EXPECT_EQ(query.Database(), nullptr);

    // Errors: no text, an engine error with its code, and no database reason kept after them.
    query.SetSQL(u"  ");
    EXPECT_EQ(ErrorOf([&] { query.Prepare(); }), "Halvex Error #9999 No SQL statement specified");
    query.SetSQL(u"SELEC 1");
    try {
        query.Prepare();
        FAIL();
    } catch (const EHLVError& error) {
        EXPECT_GT(error.ErrorCode(), 0);
        EXPECT_LT(error.ErrorCode(), 9999);
    }
    EXPECT_EQ(query.Database(), nullptr);
    query.SetDatabaseName(u"Nowhere");
    query.SetSQL(u"SELECT 1");
    EXPECT_NE(ErrorOf([&] { query.Open(); }), "");
    EXPECT_EQ(query.Database(), nullptr);
}

// ---- Tables, the database-bound dataset, filters and search -------------------------------------------------------

namespace {

// The IDs of the rows a dataset shows, from the first, as "1,2,3".
std::string Ids(TDataSet& ADataSet, const char16_t* AField = u"ID")
{
    std::string text;
    for (ADataSet.First(); !ADataSet.Eof(); ADataSet.Next())
        text += (text.empty() ? "" : ",") + Column(ADataSet, AField);
    return text;
}

// Orders (ID, Customer, Day, Note) with a two-column index, a descending one and a unique one, and Customers.
void MakeShop(THLVDatabase& ADb)
{
    ADb.Execute(u"CREATE TABLE Customers (CustNo INTEGER NOT NULL PRIMARY KEY, Name VARCHAR(20))");
    ADb.Execute(u"CREATE TABLE Orders (ID INTEGER NOT NULL PRIMARY KEY, Customer INTEGER, Day INTEGER, "
                u"Note VARCHAR(20), Code VARCHAR(10), CONSTRAINT ByCode UNIQUE (Code))");
    ADb.Execute(u"CREATE INDEX ByCustomerDay ON Orders (Customer, Day)");
    ADb.Execute(u"CREATE INDEX ByDayDesc ON Orders (Day DESC)");
    for (int c = 1; c <= 3; ++c)
        ADb.Execute(u"INSERT INTO Customers VALUES (" + IntToStr(c) + u", 'c" + IntToStr(c) + u"')");
    // Orders 1..9: customer (i - 1) / 3 + 1, day 10 - i.
    for (int i = 1; i <= 9; ++i)
        ADb.Execute(u"INSERT INTO Orders VALUES (" + IntToStr(i) + u", " + IntToStr((i - 1) / 3 + 1) + u", " +
                    IntToStr(10 - i) + u", '" + (i % 2 == 0 ? u"Small" : u"Smith") + IntToStr(i) + u"', 'K" +
                    IntToStr(i) + u"')");
}

// A dataset of the database component "Shop" of the test session (a table of that name for a table).
void OnShop(THLVDBDataSet& ADataSet)
{
    ADataSet.SetSessionName(u"Test");
    ADataSet.SetDatabaseName(u"Shop");
}

void OnShop(THLVTable& ATable, const char16_t* ATableName)
{
    OnShop(static_cast<THLVDBDataSet&>(ATable));
    ATable.SetTableName(ATableName);
}

} // namespace

TEST(HLVComponents, OpenTableGivesCursorsOnTablesAndViewsAndRefusesClearly)
{
    TComponents c;
    THLVDatabase& db = c.Database(u"Shop");
    MakeShop(db);
    db.Execute(u"CREATE VIEW Big AS SELECT ID, Note FROM Orders WHERE ID > 6");
    db.Open();
    THLVDatabaseManager& handle = *db.Handle();
    // A table: in the order of its primary key, writable; read-only when asked.
    {
        std::unique_ptr<THLVCursor> cursor(handle.OpenTable(u"", u"Orders", false, false));
        EXPECT_EQ(cursor->RowCount(), 9);
        EXPECT_FALSE(cursor->ReadOnly());
        EXPECT_EQ(Utf8(cursor->ActiveIndexName()), Utf8(cursor->Indexes().GetIndex(cursor->ActiveIndex())->GetName()));
        std::unique_ptr<THLVCursor> readOnly(handle.OpenTable(u"", u"orders", true, false));
        EXPECT_TRUE(readOnly->ReadOnly());
    }
    // A view, and a system table of the Information schema.
    {
        std::unique_ptr<THLVCursor> view(handle.OpenTable(u"", u"Big", false, false));
        EXPECT_EQ(view->RowCount(), 3);
        std::unique_ptr<THLVCursor> tables(handle.OpenTable(u"Information", u"Tables", false, false));
        EXPECT_TRUE(tables->ReadOnly());
        EXPECT_GE(tables->RowCount(), 2);
    }
    EXPECT_NE(ErrorOf([&] { delete handle.OpenTable(u"", u"Nothing", false, false); }).find("Nothing"),
              std::string::npos);
    EXPECT_NE(ErrorOf([&] { delete handle.OpenTable(u"Nowhere", u"Orders", false, false); }), "");
    EXPECT_NE(ErrorOf([&] { delete handle.OpenTable(u"", u"Big", false, true); }).find("cannot be opened exclusively"),
              std::string::npos);
    EXPECT_NE(ErrorOf([&] { delete handle.OpenTable(u"Information", u"Tables", false, true); })
                  .find("cannot be opened exclusively"),
              std::string::npos);
}

// An exclusive open holds the table's exclusive lock while the session has cursors on it: other sessions can
// neither open nor read it, the own session may open it again; the lock goes with the last cursor, or with the
// transaction that the table joined. (Each refusal by another session waits out the table's 1 s lock time-out.)
TEST(HLVComponents, ExclusiveTableOpensHoldTheTableUntilTheirLastCursor)
{
    TComponents c;
    THLVDatabase& db = c.Database(u"Shop");
    MakeShop(db);
    db.Open();
    THLVSession other;
    other.SetSessionName(u"Other");
    other.SetLoginUser(u"Administrator");
    other.SetLoginPassword(HLVDefaultAdministratorPassword);
    THLVDatabase otherDb(&other);
    otherDb.SetDatabaseName(u"Shop");
    otherDb.SetDatabase(u"Shop");
    otherDb.Open();
    THLVDatabaseManager& mine = *db.Handle();
    const auto theirs = [&]() -> THLVDatabaseManager& { return *otherDb.Handle(); };
    const auto otherOpens = [&] { return ErrorOf([&] { delete theirs().OpenTable(u"", u"Orders", false, false); }); };
    // The tables another session read stay open in it (shared) until it closes the database.
    const auto otherLetsGo = [&] {
        otherDb.Close();
        otherDb.Open();
    };
    {
        std::unique_ptr<THLVCursor> exclusive(mine.OpenTable(u"", u"Orders", false, true));
        EXPECT_TRUE(exclusive->Exclusive());
        EXPECT_NE(otherOpens().find("Cannot lock the table Orders"), std::string::npos);
        // Other tables stay open to everyone; a catalog change of another session leaves the lock in place.
        otherDb.Execute(u"CREATE TABLE Extra (ID INTEGER)");
        EXPECT_EQ(ErrorOf([&] { delete theirs().OpenTable(u"", u"Customers", false, false); }), "");
        // The own session opens the table again (both ways), reads and writes it through statements, but cannot
        // change its schema while the cursors are open (a refused change leaves the lock where it was).
        std::unique_ptr<THLVCursor> again(mine.OpenTable(u"", u"Orders", false, true));
        std::unique_ptr<THLVCursor> shared(mine.OpenTable(u"", u"Orders", true, false));
        db.Execute(u"UPDATE Orders SET Note = 'x' WHERE ID = 1");
        EXPECT_NE(ErrorOf([&] { db.Execute(u"CREATE INDEX ByNote ON Orders (Note)"); }).find("Cannot lock"),
                  std::string::npos);
        exclusive.reset();
        again.reset();
        const std::string refused = otherOpens();
        EXPECT_NE(refused.find("Cannot lock the table Orders"), std::string::npos) << refused;
        shared->First();
        EXPECT_EQ(shared->RowCount(), 9);
    }
    EXPECT_EQ(otherOpens(), "");
    EXPECT_EQ(otherDb.Execute(u"UPDATE Orders SET Note = 'y' WHERE ID = 1"), 1);

    // A shared open of another session, or of this one, keeps the exclusive open out.
    EXPECT_NE(ErrorOf([&] { delete mine.OpenTable(u"", u"Orders", false, true); }).find("Cannot lock"),
              std::string::npos);
    otherLetsGo();
    {
        std::unique_ptr<THLVCursor> held(mine.OpenTable(u"", u"Orders", false, false));
        EXPECT_NE(ErrorOf([&] { delete mine.OpenTable(u"", u"Orders", false, true); }).find("Cannot lock"),
                  std::string::npos);
    }

    // In a transaction: the table's changes keep the lock after its cursor closed, until the commit.
    {
        std::unique_ptr<THLVCursor> exclusive(mine.OpenTable(u"", u"Orders", false, true));
        db.StartTransaction();
        db.Execute(u"DELETE FROM Orders WHERE ID = 9");
        exclusive.reset();
        EXPECT_NE(otherOpens().find("Cannot lock the table Orders"), std::string::npos);
        db.Commit();
    }
    EXPECT_EQ(otherDb.Execute(u"DELETE FROM Orders WHERE ID = 8"), 1);
    otherLetsGo();
    // A table already in the running transaction cannot be opened exclusively; a rollback gives back a lock too.
    db.StartTransaction();
    EXPECT_NE(ErrorOf([&] { delete mine.OpenTable(u"", u"Orders", false, true); }).find("Cannot lock"),
              std::string::npos);
    db.Rollback();
    {
        std::unique_ptr<THLVCursor> exclusive(mine.OpenTable(u"", u"Orders", false, true));
        db.StartTransaction({u"Orders"});
        exclusive.reset();
        db.Rollback();
    }
    EXPECT_EQ(otherOpens(), "");
    otherLetsGo();
    // Through the table component: Exclusive set, the other session's table component cannot open.
    THLVTable table;
    OnShop(table, u"Orders");
    table.SetExclusive(true);
    table.Open();
    EXPECT_EQ(table.RecordCount(), 7);
    THLVTable rival;
    rival.SetSessionName(u"Other");
    rival.SetDatabaseName(u"Shop");
    rival.SetTableName(u"Orders");
    EXPECT_NE(ErrorOf([&] { rival.Open(); }).find("Cannot lock"), std::string::npos);
    table.Close();
    rival.Open();
    EXPECT_EQ(rival.RecordCount(), 7);
    rival.Close();
}

// A schema change closes the table's manager, which a table cursor of the same session reads through: it is refused
// with the engine's lock error while such a cursor is open (the cursor goes on working), and runs once it is closed.
TEST(HLVComponents, SchemaChangesWaitForTheSessionsOwnTableCursors)
{
    TComponents c;
    THLVDatabase& db = c.Database(u"Shop");
    MakeShop(db);
    db.Open();
    {
        std::unique_ptr<THLVCursor> cursor(db.Handle()->OpenTable(u"", u"Orders", false, false));
        for (const char16_t* statement :
             {u"CREATE INDEX ByNote ON Orders (Note)", u"DROP INDEX ByDayDesc FROM Orders",
              u"ALTER TABLE Orders ADD COLUMN Extra INTEGER", u"DROP TABLE Orders"}) {
            SCOPED_TRACE(Utf8(statement));
            EXPECT_NE(ErrorOf([&] { db.Execute(statement); }).find("Cannot lock the table Orders"), std::string::npos);
            cursor->First();
            EXPECT_EQ(cursor->RowCount(), 9);
        }
        // Another table of the same database changes as usual.
        db.Execute(u"CREATE INDEX ByName ON Customers (Name)");
        cursor->Last();
        EXPECT_EQ(cursor->RowCount(), 9);
    }
    db.Execute(u"CREATE INDEX ByNote ON Orders (Note)");
    std::unique_ptr<THLVCursor> cursor(db.Handle()->OpenTable(u"", u"Orders", false, false));
    EXPECT_EQ(cursor->RowCount(), 9);
    cursor.reset();
    // The same through the components: a table open on Orders and DDL run by its database component.
    THLVTable table;
    OnShop(table, u"Orders");
    table.Open();
    EXPECT_NE(ErrorOf([&] { db.Execute(u"DROP INDEX ByNote FROM Orders"); }).find("Cannot lock"), std::string::npos);
    table.Last();
    table.First();
    EXPECT_EQ(table.RecordCount(), 9);
    table.Close();
    db.Execute(u"DROP INDEX ByNote FROM Orders");
}

TEST(HLVComponents, DatabaseBoundDatasetsHoldTheDatabaseOncePerReason)
{
    TComponents c;
    THLVDatabase& db = c.Database(u"Shop");
    MakeShop(db);
    THLVTable table;
    OnShop(table, u"Orders");
    EXPECT_EQ(Utf8(table.EngineVersion()), "2.36 Build 1");
    EXPECT_EQ(db.RefCount(), 0);
    for (int round = 0; round < 2; ++round) {
        table.Open();
        EXPECT_EQ(table.Database(), &db);
        EXPECT_EQ(db.RefCount(), 1);
        EXPECT_TRUE(table.DatabaseFlags().Contains(dbfOpened));
        table.Close();
        EXPECT_EQ(table.Database(), nullptr);
        EXPECT_EQ(db.RefCount(), 0);
    }
    // The field and index lists read while closed hold the database for the read only.
    table.FieldDefs().Update();
    EXPECT_EQ(table.FieldDefs().Count(), 5);
    EXPECT_EQ(db.RefCount(), 0);
    TStringArray names;
    table.GetIndexNames(names);
    EXPECT_EQ(names.size(), 4u);
    EXPECT_EQ(db.RefCount(), 0);
    // Names: the database name compares without case, the session name exactly; both need a closed dataset.
    table.SetDatabaseName(u"SHOP");
    EXPECT_EQ(Utf8(table.DatabaseName()), "Shop");
    table.Open();
    EXPECT_EQ(ErrorOf([&] { table.SetSessionName(u"test"); }), "Cannot perform this operation on an open dataset");
    table.Close();
    // A prepared query keeps the database after its close; unpreparing gives it back.
    THLVQuery query;
    OnShop(query);
    query.SetSQL(u"SELECT ID FROM Orders");
    query.Prepare();
    query.Open();
    query.Close();
    EXPECT_TRUE(query.DatabaseFlags().Contains(dbfPrepared));
    EXPECT_EQ(db.RefCount(), 1);
    EXPECT_EQ(ErrorOf([&] { query.SetDatabaseName(u"Other"); }), ""); // unprepares first, then renames
    EXPECT_EQ(db.RefCount(), 0);
    // OpenOnHandle with none gives back the open reason a caller took, and leaves the dataset closed; with a cursor
    // the dataset opens on it.
    THLVTable onHandle;
    OnShop(onHandle);
    onHandle.OpenOnHandle(nullptr);
    EXPECT_FALSE(onHandle.Active());
    db.Open();
    onHandle.OpenOnHandle(db.Handle()->OpenTable(u"", u"Customers", false, false));
    EXPECT_EQ(Ids(onHandle, u"CustNo"), "1,2,3");
    onHandle.Close();
    db.Close();
    // A failed open leaves no reason behind; a table without a name says so.
    THLVTable missing;
    OnShop(missing);
    EXPECT_EQ(ErrorOf([&] { missing.Open(); }), "Missing table name");
    missing.SetTableName(u"NoSuchTable");
    EXPECT_NE(ErrorOf([&] { missing.Open(); }), "");
    EXPECT_TRUE(missing.DatabaseFlags().Empty());
    EXPECT_EQ(db.RefCount(), 0);
    // Provider statements and transactions run on the held database.
    THLVTable provider;
    OnShop(provider);
    provider.PSStartTransaction();
    EXPECT_TRUE(provider.PSInTransaction());
    EXPECT_EQ(provider.PSExecuteStatement(u"DELETE FROM Customers WHERE CustNo = 3", nullptr), 1);
    EXPECT_TRUE(provider.DatabaseFlags().Contains(dbfProvider)); // kept: the transaction still runs
    provider.PSEndTransaction(false);
    EXPECT_TRUE(provider.DatabaseFlags().Empty());
    EXPECT_FALSE(provider.PSInTransaction());
    THLVQuery count;
    OnShop(count);
    count.SetSQL(u"SELECT COUNT(*) AS N FROM Customers");
    count.Open();
    EXPECT_EQ(count.FieldByName(u"N").AsInteger(), 3); // rolled back
}

TEST(HLVComponents, TableIndexesKeySearchesRangesAndMasterDetail)
{
    TComponents c;
    THLVDatabase& db = c.Database(u"Shop");
    MakeShop(db);
    THLVTable orders;
    OnShop(orders, u"Orders");

    // Index definitions, read while closed.
    orders.IndexDefs().Update();
    TIndexDefs& defs = orders.IndexDefs();
    ASSERT_EQ(defs.Count(), 4);
    const TIndexDef& composite = defs.Find(u"ByCustomerDay");
    EXPECT_EQ(Utf8(composite.Fields()), "Customer;Day");
    EXPECT_TRUE(composite.Options().Empty());
    EXPECT_EQ(Utf8(defs.Find(u"ByDayDesc").DescFields()), "Day");
    EXPECT_TRUE(defs.Find(u"ByCode").Options().Contains(ixUnique));
    EXPECT_NE(defs.FindKeyIndex(), nullptr);
    EXPECT_TRUE(defs.FindKeyIndex()->Options().Contains(ixPrimary));

    orders.Open();
    EXPECT_EQ(orders.IndexFieldCount(), 1);
    EXPECT_EQ(Ids(orders), "1,2,3,4,5,6,7,8,9");
    EXPECT_EQ(orders.PhysicalRecordCount(), 9);
    // FindKey on the primary key; a missing key leaves the table where it was.
    EXPECT_TRUE(orders.FindKey({Variant(5)}));
    EXPECT_EQ(Column(orders, u"ID"), "5");
    EXPECT_FALSE(orders.FindKey({Variant(42)}));
    EXPECT_EQ(Column(orders, u"ID"), "5");
    // The nearest key at or after 0: not the key asked for, but the table stands on it.
    EXPECT_FALSE(orders.FindNearest({Variant(0)}));
    EXPECT_EQ(Column(orders, u"ID"), "1");
    // SetKey then CancelKey puts the lookup key back; GotoKey searches the posted key.
    orders.SetKey();
    orders.FieldByName(u"ID").SetAsInteger(7);
    orders.PostKey();
    orders.SetKey();
    orders.FieldByName(u"ID").SetAsInteger(8);
    EXPECT_EQ(orders.KeyFieldCount(), 0);
    orders.CancelKey();
    EXPECT_EQ(ErrorOf([&] { orders.KeyFieldCount(); }), "Dataset not in edit or insert mode");
    EXPECT_TRUE(orders.GotoKey());
    EXPECT_EQ(Column(orders, u"ID"), "7");

    // By field list: the composite index; FindKey on its leading field only; ranges on it.
    orders.SetIndexFieldNames(u"Customer;Day");
    EXPECT_EQ(Utf8(orders.IndexName()), "");
    EXPECT_EQ(orders.IndexFieldCount(), 2);
    EXPECT_EQ(Ids(orders), "3,2,1,6,5,4,9,8,7");
    EXPECT_TRUE(orders.FindKey({Variant(2)}));
    EXPECT_EQ(Column(orders, u"ID"), "6");
    EXPECT_TRUE(orders.FindKey({Variant(2), Variant(5)}));
    EXPECT_EQ(Column(orders, u"ID"), "5");
    orders.SetRange({Variant(2)}, {Variant(3)});
    EXPECT_TRUE(orders.Ranged());
    EXPECT_EQ(Ids(orders), "6,5,4,9,8,7");
    // The same range again changes nothing: the table stays on its record.
    orders.Last();
    orders.SetRange({Variant(2)}, {Variant(3)});
    EXPECT_EQ(Column(orders, u"ID"), "7");
    orders.SetRange({Variant(1), Variant(8)}, {Variant(1), Variant(9)});
    EXPECT_EQ(Ids(orders), "2,1");
    orders.CancelRange();
    EXPECT_FALSE(orders.Ranged());
    EXPECT_EQ(Ids(orders).size(), std::string("3,2,1,6,5,4,9,8,7").size());
    // GotoCurrent: another table on the same table moves to this one's record, in its own order.
    {
        THLVTable other;
        OnShop(other, u"orders");
        other.Open();
        orders.FindKey({Variant(2), Variant(5)});
        other.GotoCurrent(orders);
        EXPECT_EQ(Column(other, u"ID"), "5");
        other.Next();
        EXPECT_EQ(Column(other, u"ID"), "6"); // the primary key's order
        THLVTable customers;
        OnShop(customers, u"Customers");
        customers.Open();
        EXPECT_EQ(ErrorOf([&] { customers.GotoCurrent(orders); }), "Source and destination tables are incompatible");
    }
    // A descending index by name; a field list no index covers is refused.
    orders.SetIndexName(u"ByDayDesc");
    EXPECT_EQ(Ids(orders), "1,2,3,4,5,6,7,8,9");
    EXPECT_NE(ErrorOf([&] { orders.SetIndexFieldNames(u"Note"); }), "");
    EXPECT_EQ(Utf8(orders.IndexName()), "ByDayDesc");
    EXPECT_EQ(ErrorOf([&] { orders.GetIndexField(1); }), "Field index out of range");
    orders.Close();

    // Master/detail: the detail shows the rows of the master's key and follows it; a new detail row takes it.
    THLVTable customers;
    OnShop(customers, u"Customers");
    customers.Open();
    TDataSource source;
    source.SetDataSet(&customers);
    orders.SetIndexName(u"ByCustomerDay");
    orders.SetTableMasterSource(&source);
    orders.SetTableMasterFields(u"CustNo");
    orders.Open();
    EXPECT_EQ(Ids(orders), "3,2,1");
    customers.Next();
    EXPECT_EQ(Ids(orders), "6,5,4");
    customers.Last();
    EXPECT_EQ(Ids(orders), "9,8,7");
    orders.Append();
    orders.FieldByName(u"ID").SetAsInteger(10);
    orders.FieldByName(u"Day").SetAsInteger(0);
    orders.Post();
    EXPECT_EQ(Column(orders, u"Customer"), "3");
    EXPECT_EQ(Ids(orders), "10,9,8,7");
    TDataSource detailSource;
    detailSource.SetDataSet(&orders);
    EXPECT_EQ(ErrorOf([&] { customers.SetTableMasterSource(&detailSource); }),
              "Circular datalinks are not allowed");
    // The plan of an execution, when asked for.
    {
        THLVQuery planned;
        OnShop(planned);
        planned.SetSQL(u"SELECT ID FROM Orders WHERE Customer = 2");
        planned.SetRequestPlan(true);
        planned.Open();
        EXPECT_NE(Utf8(planned.Plan()).find("Orders"), std::string::npos) << Utf8(planned.Plan());
        EXPECT_GE(planned.ExecutionTime(), 0.0);
        EXPECT_EQ(ErrorOf([&] { planned.SetRequestPlan(false); }), "Cannot perform this operation on an open dataset");
        planned.Close();
        // The engine's status messages reach the query's event while it runs, and only then.
        std::vector<std::string> messages;
        planned.SetOnStatusMessage([&](THLVDBDataSet* ASender, const String& AMessage) {
            EXPECT_EQ(ASender, &planned);
            messages.push_back(Utf8(AMessage));
        });
        planned.SetSQL(u"CREATE TABLE Notes (A INTEGER)");
        planned.ExecSQL();
        EXPECT_FALSE(messages.empty());
        const size_t seen = messages.size();
        db.Execute(u"CREATE TABLE Notes2 (A INTEGER)");
        EXPECT_EQ(messages.size(), seen);
    }
    // A detail query: its parameter takes the master field of its name, and it follows the master.
    THLVQuery lines;
    OnShop(lines);
    lines.SetSQL(u"SELECT ID FROM Orders WHERE Customer = :CustNo ORDER BY ID");
    lines.SetDataSource(&source);
    customers.First();
    lines.Open();
    EXPECT_EQ(Ids(lines), "1,2,3");
    customers.Next();
    EXPECT_EQ(Ids(lines), "4,5,6");
    TDataSource linesSource;
    linesSource.SetDataSet(&lines);
    EXPECT_EQ(ErrorOf([&] { lines.SetDataSource(&linesSource); }), "Circular datalinks are not allowed");
    lines.Close();
    lines.SetDataSource(nullptr);
    customers.Close();
    EXPECT_FALSE(orders.Ranged()); // the master closed: every row again
    orders.Close();
    orders.SetTableMasterSource(nullptr);
}

TEST(HLVComponents, FiltersLocateLookupAndRecordLocks)
{
    TComponents c;
    THLVDatabase& db = c.Database(u"Shop");
    MakeShop(db);
    THLVTable orders;
    OnShop(orders, u"Orders");
    orders.SetFilterText(u"Customer = 2");
    orders.SetFiltered(true);
    orders.Open();
    EXPECT_EQ(Ids(orders), "4,5,6");
    // The same text keeps the compiled filter; off and on again too; another text compiles anew.
    const int32_t handle = orders.ExprFilterHandle();
    EXPECT_NE(handle, 0);
    orders.SetFilterText(u"Customer = 2");
    orders.SetFiltered(false);
    EXPECT_EQ(Ids(orders), "1,2,3,4,5,6,7,8,9");
    orders.SetFiltered(true);
    EXPECT_EQ(orders.ExprFilterHandle(), handle);
    orders.SetFilterText(u"Day < 3");
    EXPECT_NE(orders.ExprFilterHandle(), handle);
    EXPECT_EQ(Ids(orders), "8,9");
    EXPECT_NE(ErrorOf([&] { orders.SetFilterText(u"Day <"); }), "");
    EXPECT_EQ(Utf8(orders.Filter()), "Day < 3");
    EXPECT_EQ(Ids(orders), "8,9");
    // FindNext with Filtered off searches with the text and leaves Filtered off.
    orders.SetFiltered(false);
    orders.SetFilterText(u"Note LIKE 'Smith%'");
    orders.First();
    EXPECT_TRUE(orders.FindNext());
    EXPECT_EQ(Column(orders, u"ID"), "3");
    EXPECT_FALSE(orders.Filtered());
    EXPECT_EQ(orders.RecordCount(), 9);

    // Locate: several fields, missing values searched as nulls, partial keys, case.
    EXPECT_TRUE(orders.Locate(u"Customer;Day", {Variant(3), Variant(2)}, {}));
    EXPECT_EQ(Column(orders, u"ID"), "8");
    EXPECT_FALSE(orders.Locate(u"Customer;Day;Note", {Variant(3), Variant(2)}, {}));
    EXPECT_EQ(Column(orders, u"ID"), "8");
    EXPECT_TRUE(orders.Locate(u"Note", Variant(String(u"sMALL4")), TLocateOptions{loCaseInsensitive, loPartialKey}));
    EXPECT_EQ(Column(orders, u"ID"), "4");
    EXPECT_TRUE(orders.Locate(u"Note", Variant(String(u"Smal")), TLocateOptions{loPartialKey}));
    EXPECT_EQ(Column(orders, u"ID"), "2");
    EXPECT_FALSE(orders.Locate(u"Note", Variant(String(u"sMALL")), TLocateOptions{loPartialKey}));
    EXPECT_EQ(Column(orders, u"ID"), "2");
    EXPECT_EQ(ErrorOf([&] { orders.Locate(u" \r\n", Variant(1), {}); }),
              "No fields specified for locate");
    // Lookup leaves the table where it was.
    orders.First();
    EXPECT_EQ(Utf8(orders.Lookup(u"Code", Variant(String(u"K6")), u"Note").AsString()), "Small6");
    EXPECT_TRUE(orders.Lookup(u"Code", Variant(String(u"K99")), u"Note").IsNull());
    EXPECT_EQ(Column(orders, u"ID"), "1");

    // Record locks: a row edited in one session cannot be edited in another until the edit ends.
    THLVSession other;
    other.SetSessionName(u"Other");
    other.SetLoginUser(u"Administrator");
    other.SetLoginPassword(HLVDefaultAdministratorPassword);
    other.SetRecordLockRetryCount(1);
    other.SetRecordLockWaitTime(10);
    THLVDatabase otherDb(&other);
    otherDb.SetDatabaseName(u"Shop");
    otherDb.SetDatabase(u"Shop");
    THLVTable rival;
    rival.SetSessionName(u"Other");
    rival.SetDatabaseName(u"Shop");
    rival.SetTableName(u"Orders");
    rival.Open();
    orders.Edit();
    orders.FieldByName(u"Note").SetAsString(u"mine");
    EXPECT_NE(ErrorOf([&] { rival.Edit(); }), "");
    EXPECT_EQ(rival.State(), dsBrowse);
    orders.Post();
    rival.Refresh();
    rival.Edit();
    EXPECT_EQ(Column(rival, u"Note"), "mine");
    rival.FieldByName(u"Note").SetAsString(u"theirs");
    rival.Post();
    // Cancel releases the lock too; delete removes the row for both.
    rival.Edit();
    rival.Cancel();
    orders.Refresh();
    orders.Edit();
    orders.Cancel();
    EXPECT_EQ(Column(orders, u"Note"), "theirs");
    orders.Delete();
    rival.Refresh();
    EXPECT_EQ(rival.RecordCount(), 8);
    // An explicit lock holds until it is given back.
    orders.First();
    orders.LockCurrentRecord();
    EXPECT_TRUE(orders.RecordIsLocked());
    rival.First();
    EXPECT_EQ(Column(rival, u"ID"), Column(orders, u"ID"));
    EXPECT_NE(ErrorOf([&] { rival.Edit(); }), "");
    orders.UnlockCurrentRecord();
    EXPECT_FALSE(orders.RecordIsLocked());
    rival.Edit();
    rival.Cancel();
    rival.Close();

    // Cached updates: nothing to apply or cancel while none run.
    orders.SetFilterText(u"Customer = 3");
    orders.SetFiltered(true);
    EXPECT_EQ(Ids(orders), "7,8,9");
    const int32_t filterHandle = orders.ExprFilterHandle();
    orders.ApplyCachedUpdates();
    orders.CancelCachedUpdates();
    EXPECT_FALSE(orders.CachingUpdates());
    // The table as the database reads it (not through the cache).
    THLVQuery check;
    OnShop(check);
    const auto stored = [&] {
        check.Close();
        check.SetSQL(u"SELECT ID, Note FROM Orders WHERE Customer = 3 ORDER BY ID");
        check.Open();
        std::string text;
        for (check.First(); !check.Eof(); check.Next())
            text += Column(check, u"ID") + "=" + Column(check, u"Note") + ";";
        check.Close();
        return text;
    };
    const std::string before = stored();
    EXPECT_EQ(before, "7=Smith7;8=Small8;9=Smith9;");

    // While caching, the filter is aside (the cache holds the rows it showed) and posts stay in the cache;
    // Refresh loads the cache again from the table and clears the modified flag.
    orders.BeginCachedUpdates();
    EXPECT_TRUE(orders.CachingUpdates());
    EXPECT_FALSE(orders.Filtered());
    EXPECT_EQ(Ids(orders), "7,8,9");
    orders.First();
    orders.Edit();
    orders.FieldByName(u"Note").SetAsString(u"cached");
    orders.Post();
    EXPECT_TRUE(orders.CachedUpdatesModified());
    EXPECT_EQ(Column(orders, u"Note"), "cached");
    EXPECT_EQ(stored(), before);
    orders.Refresh();
    EXPECT_FALSE(orders.CachedUpdatesModified());
    orders.First();
    EXPECT_EQ(Column(orders, u"Note"), "Smith7");
    // Key searches work on the cache in the table's index order.
    EXPECT_TRUE(orders.FindKey({Variant(8)}));
    EXPECT_EQ(Column(orders, u"Note"), "Small8");
    // Cancel drops the changes; the filter (the same compiled one) and its settings are back.
    orders.Delete();
    EXPECT_TRUE(orders.CachedUpdatesModified());
    orders.CancelCachedUpdates();
    EXPECT_FALSE(orders.CachingUpdates());
    EXPECT_TRUE(orders.Filtered());
    EXPECT_EQ(Utf8(orders.Filter()), "Customer = 3");
    EXPECT_EQ(orders.ExprFilterHandle(), filterHandle);
    EXPECT_EQ(Ids(orders), "7,8,9");
    EXPECT_EQ(stored(), before);

    // Apply writes an edit, a delete and an insert to the table at once.
    orders.BeginCachedUpdates();
    orders.First();
    orders.Edit();
    orders.FieldByName(u"Note").SetAsString(u"applied");
    orders.Post();
    orders.Last();
    orders.Delete();
    orders.Append();
    orders.FieldByName(u"ID").SetAsInteger(10);
    orders.FieldByName(u"Customer").SetAsInteger(3);
    orders.FieldByName(u"Note").SetAsString(u"new");
    orders.Post();
    EXPECT_EQ(Ids(orders), "7,8,10");
    EXPECT_EQ(stored(), before);
    orders.ApplyCachedUpdates();
    EXPECT_FALSE(orders.CachingUpdates());
    EXPECT_TRUE(orders.Filtered());
    EXPECT_EQ(Ids(orders), "7,8,10");
    EXPECT_EQ(stored(), "7=applied;8=Small8;10=new;");

    // An apply that fails keeps the cache and its changes: here another session deleted the edited row.
    orders.BeginCachedUpdates();
    EXPECT_TRUE(orders.FindKey({Variant(8)}));
    orders.Edit();
    orders.FieldByName(u"Note").SetAsString(u"late");
    orders.Post();
    EXPECT_EQ(otherDb.Execute(u"DELETE FROM Orders WHERE ID = 8"), 1);
    EXPECT_NE(ErrorOf([&] { orders.ApplyCachedUpdates(); }), "");
    EXPECT_TRUE(orders.CachingUpdates());
    EXPECT_TRUE(orders.CachedUpdatesModified());
    EXPECT_TRUE(orders.FindKey({Variant(8)}));
    EXPECT_EQ(Column(orders, u"Note"), "late");
    // Applied again with missing updates inserted, the row is back with the cached values.
    orders.ApplyCachedUpdates(1u << aoInsertMissingUpdates);
    EXPECT_EQ(stored(), "7=applied;8=late;10=new;");
    // Closing while caching drops the cache and leaves the dataset on its table, its filter settings as they were.
    orders.BeginCachedUpdates();
    orders.Edit();
    orders.FieldByName(u"Note").SetAsString(u"dropped");
    orders.Post();
    orders.Close();
    EXPECT_FALSE(orders.CachingUpdates());
    EXPECT_TRUE(orders.Filtered());
    EXPECT_EQ(Utf8(orders.Filter()), "Customer = 3");
    orders.Open();
    EXPECT_EQ(Ids(orders), "7,8,10");
    EXPECT_EQ(stored(), "7=applied;8=late;10=new;");
}

// OnFilterRecord is the cursor's row handler: the record count, Locate and the walks both ways see only the rows it
// accepts, together with the Filter text; FindNext applies it with Filtered off; a handler that raises keeps the row.
TEST(HLVComponents, FilterRecordHandlerFiltersTheCursorsRows)
{
    TComponents c;
    THLVDatabase& db = c.Database(u"Shop");
    MakeShop(db);
    THLVTable orders;
    OnShop(orders, u"Orders");
    orders.SetOnFilterRecord(
        [](TDataSet& ADataSet, bool& AAccept) { AAccept = ADataSet.FieldByName(u"ID").AsInteger() % 2 == 0; });
    orders.SetFiltered(true);
    orders.Open();
    EXPECT_EQ(orders.RecordCount(), 4);
    EXPECT_EQ(Ids(orders), "2,4,6,8");
    std::string backward;
    for (orders.Last(); !orders.Bof(); orders.Prior())
        backward += Column(orders, u"ID");
    EXPECT_EQ(backward, "8642");
    // Counting leaves the active record where it was.
    orders.First();
    orders.Next();
    EXPECT_EQ(orders.RecordCount(), 4);
    EXPECT_EQ(Column(orders, u"ID"), "4");
    orders.Next();
    EXPECT_EQ(Column(orders, u"ID"), "6");
    // Locate finds no row the handler refuses.
    EXPECT_FALSE(orders.Locate(u"Code", Variant(String(u"K3")), {}));
    EXPECT_TRUE(orders.Locate(u"Code", Variant(String(u"K8")), {}));
    EXPECT_EQ(Column(orders, u"ID"), "8");
    // The Filter text and the handler both apply; off, neither does.
    orders.SetFilterText(u"Customer = 2");
    EXPECT_EQ(Ids(orders), "4,6");
    EXPECT_EQ(orders.RecordCount(), 2);
    orders.SetFiltered(false);
    EXPECT_EQ(orders.RecordCount(), 9);
    orders.First();
    EXPECT_TRUE(orders.FindNext());
    EXPECT_EQ(Column(orders, u"ID"), "4");
    EXPECT_FALSE(orders.Filtered());
    EXPECT_EQ(orders.RecordCount(), 9);
    // A failing handler: the row stays in.
    orders.SetFilterText(u"");
    orders.SetOnFilterRecord([](TDataSet&, bool& AAccept) {
        AAccept = false;
        throw std::runtime_error("handler failed");
    });
    orders.SetFiltered(true);
    EXPECT_EQ(orders.RecordCount(), 9);
}

// A program's update object and update handler, what a data provider reads from the table and the query, and the
// query's prepare events.
TEST(HLVComponents, ProviderHooksUpdateObjectsAndPrepareEvents)
{
    TComponents c;
    THLVDatabase& db = c.Database(u"Shop");
    MakeShop(db);
    struct TUpdates : THLVDataSetUpdateObject {
        TDataSet* Owner = nullptr;
        TDataSet* GetDataSet() override { return Owner; }
        void SetDataSet(TDataSet* AValue) override { Owner = AValue; }
        void Apply(TUpdateKind) override {}
    } updates;
    THLVTable orders;
    OnShop(orders, u"Orders");
    THLVQuery query;
    OnShop(query);
    // An update object belongs to one dataset at a time; a dataset that goes lets go of it.
    orders.SetUpdateObject(&updates);
    EXPECT_EQ(updates.Owner, &orders);
    query.SetUpdateObject(&updates);
    EXPECT_EQ(updates.Owner, &query);
    EXPECT_EQ(orders.UpdateObject(), nullptr);
    {
        THLVTable gone;
        gone.SetUpdateObject(&updates);
        EXPECT_EQ(query.UpdateObject(), nullptr);
    }
    EXPECT_EQ(updates.Owner, nullptr);
    // The update handler has written a change only when it answers uaApplied.
    EXPECT_FALSE(orders.PSUpdateRecord(ukModify, &orders));
    TUpdateKind seen = ukDelete;
    orders.SetOnUpdateRecord([&](TDataSet*, TUpdateKind AKind, TUpdateAction&) { seen = AKind; });
    EXPECT_FALSE(orders.PSUpdateRecord(ukInsert, &orders));
    EXPECT_EQ(seen, ukInsert);
    orders.SetOnUpdateRecord([](TDataSet*, TUpdateKind, TUpdateAction& AAction) { AAction = uaApplied; });
    EXPECT_TRUE(orders.PSUpdateRecord(ukModify, &orders));
    // Update errors keep an engine failure's code and carry the previous one.
    std::exception_ptr engineFailure;
    try {
        db.Execute(u"INSERT INTO Orders (ID) VALUES (1)");
    } catch (...) {
        engineFailure = std::current_exception();
    }
    ASSERT_NE(engineFailure, nullptr);
    std::unique_ptr<EUpdateError> first = orders.PSGetUpdateException(engineFailure, nullptr);
    EXPECT_NE(first->ErrorCode(), 0);
    EXPECT_NE(first->ErrorCode(), 9999);
    EXPECT_EQ(first->PreviousError(), 0);
    std::unique_ptr<EUpdateError> second =
        orders.PSGetUpdateException(std::make_exception_ptr(std::runtime_error("plain")), first.get());
    EXPECT_EQ(second->ErrorCode(), 0);
    EXPECT_EQ(second->PreviousError(), first->ErrorCode());
    EXPECT_EQ(Utf8(second->Message()), "plain");

    // The table: its name and command text, key fields, default order and index definitions.
    EXPECT_EQ(Utf8(orders.PSGetTableName()), "Orders");
    orders.PSSetCommandText(u"");
    EXPECT_EQ(Utf8(orders.PSGetTableName()), "Orders");
    EXPECT_EQ(Utf8(orders.PSGetKeyFields()), "ID");
    EXPECT_EQ(Utf8(orders.PSGetDefaultOrder()->Fields()), "ID");
    orders.SetIndexName(u"ByDayDesc");
    std::unique_ptr<TIndexDef> order = orders.PSGetDefaultOrder();
    EXPECT_EQ(Utf8(order->Fields()), "Day");
    EXPECT_EQ(Utf8(order->DescFields()), "Day");
    orders.SetIndexFieldNames(u"Customer;Day");
    EXPECT_EQ(Utf8(orders.PSGetDefaultOrder()->Name()), "ByCustomerDay");
    TIndexDefs defs;
    orders.PSGetIndexDefs(defs, TIndexOptions{ixUnique});
    ASSERT_EQ(defs.Count(), 1);
    EXPECT_EQ(Utf8(defs[0].Fields()), "Code");
    orders.PSGetIndexDefs(defs, {});
    EXPECT_EQ(defs.Count(), 4);
    // Parameters range the table on its index fields; none cancel the range.
    orders.PSSetParams({{String(), Variant(2)}});
    EXPECT_TRUE(orders.Active());
    EXPECT_EQ(Ids(orders), "6,5,4");
    orders.PSSetParams({{String(u"Customer"), Variant(3)}, {String(u"Day"), Variant(2)}});
    EXPECT_EQ(Ids(orders), "8");
    orders.PSSetParams({});
    EXPECT_EQ(orders.RecordCount(), 9);
    orders.Close();
    EXPECT_FALSE(orders.PSIsSQLBased());
    EXPECT_EQ(Utf8(orders.PSGetQuoteChar()), "\"");
    // A provider statement with a result: a query of the caller's own, open on the rows.
    TParams params;
    params.AddParam().SetName(u"C");
    params[0].SetValue(Variant(1));
    std::unique_ptr<THLVQuery> result;
    orders.PSExecuteStatement(u"SELECT ID FROM Orders WHERE Customer = :C", &params, result);
    ASSERT_NE(result, nullptr);
    EXPECT_TRUE(result->Active());
    EXPECT_EQ(Ids(*result), "1,2,3");
    result.reset();
    EXPECT_TRUE(orders.DatabaseFlags().Empty());

    // The query: the table and order of a single-table SELECT, parameters, command text, execution.
    std::vector<std::string> events;
    query.SetBeforePrepare([&](THLVQuery*) { events.push_back("before prepare"); });
    query.SetAfterPrepare([&](THLVQuery*) { events.push_back("after prepare"); });
    query.SetBeforeUnprepare([&](THLVQuery*) { events.push_back("before unprepare"); });
    query.SetAfterUnprepare([&](THLVQuery*) { events.push_back("after unprepare"); });
    query.PSSetCommandText(u"SELECT ID, Note FROM \"Orders\" o -- the orders\r\n"
                           u"WHERE Customer = :C ORDER BY o.Day DESC, ID");
    EXPECT_EQ(Utf8(query.PSGetTableName()), "Orders");
    order = query.PSGetDefaultOrder();
    ASSERT_NE(order, nullptr);
    EXPECT_EQ(Utf8(order->Fields()), "Day;ID");
    EXPECT_EQ(Utf8(order->DescFields()), "Day");
    TParams values;
    values.AddParam().SetName(u"C");
    values[0].SetValue(Variant(3));
    query.PSSetParams(values);
    query.PSExecute();
    EXPECT_TRUE(query.Active());
    EXPECT_EQ(Ids(query), "7,8,9");
    query.Close();
    EXPECT_EQ(events, (std::vector<std::string>{"before prepare", "after prepare", "before unprepare",
                                                "after unprepare"}));
    events.clear();
    query.Prepare();
    query.Open();
    query.Close();
    EXPECT_TRUE(query.Prepared());
    query.Unprepare();
    EXPECT_EQ(events, (std::vector<std::string>{"before prepare", "after prepare", "before unprepare",
                                                "after unprepare"}));
    for (const char16_t* sql : {u"SELECT * FROM Orders, Customers", u"SELECT * FROM Orders JOIN Customers ON 1 = 1",
                                u"UPDATE Orders SET Note = ''", u"SELECT * FROM (SELECT * FROM Orders) t"}) {
        query.SetSQL(sql);
        EXPECT_EQ(Utf8(query.PSGetTableName()), "") << Utf8(sql);
    }
    query.SetSQL(u"SELECT * FROM Orders ORDER BY 2");
    EXPECT_EQ(query.PSGetDefaultOrder(), nullptr);
    // An execution that changes rows leaves the query closed.
    query.SetSQL(u"UPDATE Orders SET Note = 'n' WHERE Customer = 1");
    EXPECT_EQ(query.ExecSQL(), 3);
    EXPECT_FALSE(query.Active());
}

// A table dataset's rows go through a stream into another table, and through a file of a store out and back in,
// the dataset's filter choosing the rows; the engine's messages reach the dataset's events meanwhile.
TEST(HLVComponents, DataSetsTransferThroughStreamsAndStoreFiles)
{
    TComponents c;
    THLVDatabase& db = c.Database(u"Shop");
    MakeShop(db);
    const std::string files = c.Dir.Path() + "/files";
    std::filesystem::create_directories(files);
    c.Config->Execute(u"CREATE STORE Files AS LOCAL PATH '" + UTF8ToString(files) + u"'");
    db.Execute(u"CREATE TABLE Copy (ID INTEGER NOT NULL PRIMARY KEY, Customer INTEGER, Day INTEGER, "
               u"Note VARCHAR(20), Code VARCHAR(10))");
    THLVTable orders;
    OnShop(orders, u"Orders");
    orders.SetFilterText(u"Customer = 2");
    orders.SetFiltered(true);
    EXPECT_NE(ErrorOf([&] { orders.Export(u"none.csv", u"Files", {}); }), "");
    orders.Open();
    THLVTable copy;
    OnShop(copy, u"Copy");
    copy.Open();

    TCVNMemoryStream memory;
    TCVNStreamAdapter stream(&memory);
    orders.SaveToStream(stream);
    EXPECT_GT(memory.Size(), 0);
    copy.LoadFromStream(stream);
    EXPECT_EQ(Ids(copy), "4,5,6");
    EXPECT_EQ(Column(copy, u"Note"), "Small6");

    int32_t progress = 0;
    orders.SetOnProgress([&](THLVDBDataSet* ASender, int32_t, bool&) { progress += ASender == &orders ? 1 : 0; });
    THLVTextFileSettings ansi;
    ansi.Encoding = feAnsi;
    orders.Export(u"orders.csv", u"Files", {u"ID", u"Note"}, ansi);
    std::ifstream in(files + "/orders.csv", std::ios::binary);
    const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    EXPECT_NE(text.find("Small4"), std::string::npos) << text;
    EXPECT_EQ(text.find("Smith3"), std::string::npos) << text;
    EXPECT_GT(progress, 0);
    db.Execute(u"DELETE FROM Copy");
    copy.Refresh();
    copy.Import(u"orders.csv", u"Files", {u"ID", u"Note"});
    EXPECT_EQ(Ids(copy), "4,5,6");
    EXPECT_EQ(Column(copy, u"Customer"), "NULL");
    EXPECT_NE(ErrorOf([&] { copy.Import(u"missing.csv", u"Files", {}); }), "");
    EXPECT_EQ(copy.RecordCount(), 3);
}

TEST(HLVComponents, CopyOnAppendStartsANewRecordFromTheCurrentRow)
{
    TComponents c;
    THLVDatabase& db = c.Database(u"Shop");
    MakeShop(db);
    THLVTable orders;
    OnShop(orders, u"Orders");
    orders.Open();
    // Off: a new record has no old values.
    orders.Insert();
    EXPECT_TRUE(orders.FieldOldValue(orders.FieldByName(u"Note")).IsNull());
    EXPECT_TRUE(orders.FieldByName(u"Note").IsNull());
    orders.Cancel();
    // On: an insert copies the row it goes in front of, an append the last row; the old values are the copy.
    orders.SetCopyOnAppend(true);
    EXPECT_TRUE(orders.FindKey({Variant(4)}));
    orders.Insert();
    EXPECT_EQ(Column(orders, u"Note"), "Small4");
    EXPECT_EQ(Utf8(orders.FieldOldValue(orders.FieldByName(u"Customer")).AsString()), "2");
    orders.FieldByName(u"ID").SetAsInteger(40);
    orders.FieldByName(u"Code").SetAsString(u"K40");
    orders.Post();
    orders.Append();
    EXPECT_EQ(Column(orders, u"Code"), "K40"); // the last row by the primary key
    orders.Cancel();
    EXPECT_EQ(orders.RecordCount(), 10);
}

TEST(HLVComponents, BlobStreamsWorkOnTheRowValueItself)
{
    TComponents c;
    THLVDatabase& db = c.Database(u"Blobs");
    db.Execute(u"CREATE TABLE Docs (ID INTEGER NOT NULL PRIMARY KEY, Data BLOB)");
    db.Execute(u"CREATE TABLE Nothing (ID INTEGER NOT NULL PRIMARY KEY, Data BLOB)");
    db.Execute(u"INSERT INTO Docs (ID, Data) VALUES (1, X'0102030405')");
    // No active record: the stream reads and writes nothing, without an error.
    {
        TTableDataSet empty(db, u"Nothing");
        empty.Open();
        auto stream = empty.CreateBlobStream(&empty.FieldByName(u"Data"), bmReadWrite);
        uint8_t byte = 7;
        EXPECT_EQ(stream->Read(&byte, 1), 0);
        EXPECT_EQ(stream->Write(&byte, 1), 0);
    }
    TTableDataSet table(db, u"Docs");
    table.Open();
    TField& data = table.FieldByName(u"Data");
    {
        auto stream = table.CreateBlobStream(&data, bmRead);
        EXPECT_EQ(ReadAllBytes(*stream), (TBytes{1, 2, 3, 4, 5}));
        const uint8_t byte = 9;
        EXPECT_EQ(ErrorOf([&] { stream->Write(&byte, 1); }), "Field 'Data' cannot be modified");
    }
    // A write stream starts empty and null; chunks written one after the other make the value.
    table.Edit();
    {
        auto stream = table.CreateBlobStream(&data, bmWrite);
        EXPECT_TRUE(data.IsNull());
        for (uint8_t chunk = 0; chunk < 4; ++chunk) {
            const uint8_t bytes[3] = {chunk, chunk, chunk};
            EXPECT_EQ(stream->Write(bytes, 3), 3);
        }
    }
    table.Post();
    EXPECT_EQ(data.AsBytes(), (TBytes{0, 0, 0, 1, 1, 1, 2, 2, 2, 3, 3, 3}));
    // Truncate after a seek to the middle empties the whole value.
    table.Edit();
    {
        auto stream = table.CreateBlobStream(&data, bmReadWrite);
        stream->Seek(5, soBeginning);
        dynamic_cast<THLVBlobStream&>(*stream).Truncate();
        EXPECT_EQ(stream->Size(), 0);
    }
    table.Post();
    EXPECT_TRUE(data.AsBytes().empty());
}
