// The SQL engine back-end: database, dataset and command contexts over the SQL engine's components.
#include "dbaccess/cvnhlvdb.h"

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <functional>

#include "hlv/components/hlvcomps.h"
#include "hlv/components/hlvcomps_database.h"
#include "hlv/components/hlvcomps_engine.h"
#include "hlv/components/hlvcomps_query.h"
#include "hlv/components/hlvcomps_session.h"
#include "hlv/modules/hlvmodule.h"

using namespace hlv;

namespace {

// A query of the context's session and database component.
std::unique_ptr<THLVQuery> NewQuery(TCVNHLVDatabaseContext& AContext)
{
    // The names are copied from the components as they stand now. Connect gives the session its
    // final name, so a query made before Connect would carry another one and not belong to the
    // connected session.
    auto query = std::make_unique<THLVQuery>();
    query->SetSessionName(AContext.Session().SessionName());
    query->SetDatabaseName(AContext.Database().DatabaseName());
    query->SetRequestSensitive(true);
    return query;
}

// The folder and the folders above it, created when missing; APrivate: only the server's user may use it.
void ForceFolder(const String& APath, bool APrivate)
{
    namespace fs = std::filesystem;
    const fs::path path(StringToUTF8(APath));
    // Folders that already exist are left as they are and are no error; a folder that can't be
    // created raises.
    fs::create_directories(path);
    if (APrivate)
        fs::permissions(path, fs::perms::owner_all, fs::perm_options::replace);
}

} // namespace

// ---- TCVNHLVDatabaseContext -----------------------------------------------------------------------------------------

TCVNHLVDatabaseContext::TCVNHLVDatabaseContext(TCVNDatabaseVersion* ADatabaseVersion)
    : TCVNDatabaseContext(ADatabaseVersion), FSession(std::make_unique<THLVSession>())
{
    // The database component takes the session's pointer, so the session has to exist first. The
    // initializer list has made it by the time this body runs.
    FDatabase = std::make_unique<THLVDatabase>(FSession.get());
}

TCVNHLVDatabaseContext::~TCVNHLVDatabaseContext()
{
    // An exception that leaves a destructor ends the program, so a failed disconnect is swallowed
    // and the components are still released.
    try {
        TCVNHLVDatabaseContext::Disconnect();
    } catch (...) {
    }
    // The database component was built on the session, so it goes first, whatever the order of the
    // fields in the class.
    FDatabase.reset();
    FSession.reset();
}

// Both levels count: a session that is connected while its database is not yields false.
bool TCVNHLVDatabaseContext::GetConnected() { return FSession->Connected() && FDatabase->Connected(); }

void TCVNHLVDatabaseContext::Connect()
{
    // Works in a fixed order: settings are handed to the session, the session connects, then the
    // database component is tied to it by name and connects. A setting applied after the session
    // connects would come too late for the login.
    const TCVNObjectProperties& properties = DatabaseVersion()->Properties();
    THLVSession& s = *FSession;
    // A key the bag lacks leaves the component's value (on a new context its default).
    auto apply = [&](std::u16string_view AKey, const std::function<void(const Variant&)>& ASet) {
        if (!properties.ValueExists(AKey))
            return;
        const Variant value = properties.GetValue(AKey);
        // The conversion of the variant happens inside ASet, so a value of the wrong kind, such as
        // text for an integer key, ends up here and is reported with its key. Other exceptions
        // pass through unchanged.
        try {
            ASet(value);
        } catch (const EConvertError&) {
            RaiseDatabaseSettingError(AKey, value);
        }
    };
    // This helper and the two after it pair a key with a session setter and differ only in the
    // conversion. They hold references to locals of Connect and must not be kept beyond it.
    auto text = [&](std::u16string_view AKey, void (THLVSession::*ASet)(const String&)) {
        apply(AKey, [&](const Variant& V) { (s.*ASet)(V.AsString()); });
    };
    auto flag = [&](std::u16string_view AKey, void (THLVSession::*ASet)(bool)) {
        apply(AKey, [&](const Variant& V) { (s.*ASet)(V.AsBoolean()); });
    };
    auto integer = [&](std::u16string_view AKey, void (THLVSession::*ASet)(int32_t)) {
        apply(AKey, [&](const Variant& V) { (s.*ASet)(V.AsInteger()); });
    };

    flag(u"ForceBufferFlush", &THLVSession::SetForceBufferFlush);
    apply(u"RowLockProtocol", [&](const Variant& V) {
        // The cast itself does not check that the number names a value of the enumeration, so the
        // ordinal is taken from DatabaseSettingOrdinal and not straight from the variant.
        s.SetRecordLockProtocol(
            static_cast<THLVRecordLockProtocol>(DatabaseSettingOrdinal(u"RowLockProtocol", V, lpOptimistic)));
    });
    integer(u"RowLockRetryCount", &THLVSession::SetRecordLockRetryCount);
    integer(u"RowLockWaitTime", &THLVSession::SetRecordLockWaitTime);
    flag(u"RowChangeDetection", &THLVSession::SetRecordChangeDetection);
    flag(u"KeepTablesOpen", &THLVSession::SetKeepTablesOpen);
    integer(u"SQLStmtCacheSize", &THLVSession::SetSQLStmtCacheSize);
    integer(u"FuncProcCacheSize", &THLVSession::SetFuncProcCacheSize);
    // No login prompt: without an answer the engine ends a failed or missing login with its own error.
    s.SetOnLogin([](THLVSession*, String&, String&, bool& AContinue) { AContinue = false; });
    text(u"LoginUser", &THLVSession::SetLoginUser);
    text(u"LoginPassword", &THLVSession::SetLoginPassword);
    // Each context has a session of its own: the name carries a number unique among live contexts.
    String sessionName = DatabaseName();
    // The setting replaces only the first part of the name; the number is appended either way.
    if (properties.ValueExists(u"SessionName"))
        sessionName = properties.GetValue(u"SessionName").AsString();
    // The number is this object's address, which two live contexts cannot share. With the name
    // "Sales" and an object at address 4096 the session is called "Sales_4096".
    s.SetSessionName(sessionName + u"_" + IntToStr(static_cast<int64_t>(reinterpret_cast<uintptr_t>(this))));
    text(u"SessionDescription", &THLVSession::SetSessionDescription);
    apply(u"SessionType", [&](const Variant& V) {
        s.SetSessionType(static_cast<THLVSessionType>(DatabaseSettingOrdinal(u"SessionType", V, stRemote)));
    });
    apply(u"CharacterSet", [&](const Variant& V) {
        s.SetCharacterSet(static_cast<THLVCharacterSet>(DatabaseSettingOrdinal(u"CharacterSet", V, csUnicode)));
    });
    text(u"LocalSignature", &THLVSession::SetLocalSignature);
    text(u"LocalEncryptionPassword", &THLVSession::SetLocalEncryptionPassword);
    flag(u"LocalConfigMemory", &THLVSession::SetLocalConfigMemory);
    text(u"LocalConfigPath", &THLVSession::SetLocalConfigPath);
    text(u"LocalConfigName", &THLVSession::SetLocalConfigName);
    text(u"LocalConfigExtension", &THLVSession::SetLocalConfigExtension);
    text(u"LocalLockExtension", &THLVSession::SetLocalLockExtension);
    text(u"LocalLogExtension", &THLVSession::SetLocalLogExtension);
    integer(u"LocalMaxLogFileSize", &THLVSession::SetLocalMaxLogFileSize);
    integer(u"LocalLogCategories", &THLVSession::SetLocalLogCategories);
    text(u"LocalCatalogName", &THLVSession::SetLocalCatalogName);
    text(u"LocalCatalogExtension", &THLVSession::SetLocalCatalogExtension);
    text(u"LocalBackupExtension", &THLVSession::SetLocalBackupExtension);
    text(u"LocalUpdateExtension", &THLVSession::SetLocalUpdateExtension);
    text(u"LocalTableExtension", &THLVSession::SetLocalTableExtension);
    text(u"LocalTableIndexExtension", &THLVSession::SetLocalTableIndexExtension);
    text(u"LocalTableBlobExtension", &THLVSession::SetLocalTableBlobExtension);
    text(u"LocalTablePublishExtension", &THLVSession::SetLocalTablePublishExtension);
    text(u"LocalTempTablesPath", &THLVSession::SetLocalTempTablesPath);
    integer(u"RemoteCompression", &THLVSession::SetRemoteCompression);
    text(u"RemoteSignature", &THLVSession::SetRemoteSignature);
    flag(u"RemoteEncryption", &THLVSession::SetRemoteEncryption);
    text(u"RemoteEncryptionPassword", &THLVSession::SetRemoteEncryptionPassword);
    text(u"RemoteHost", &THLVSession::SetRemoteHost);
    text(u"RemoteAddress", &THLVSession::SetRemoteAddress);
    integer(u"RemotePort", &THLVSession::SetRemotePort);
    text(u"RemoteService", &THLVSession::SetRemoteService);
    integer(u"RemoteConnectionTimeout", &THLVSession::SetRemoteConnectionTimeout);
    flag(u"RemotePing", &THLVSession::SetRemotePing);
    integer(u"RemotePingInterval", &THLVSession::SetRemotePingInterval);
    integer(u"RemoteTimeout", &THLVSession::SetRemoteTimeout);
    s.SetConnected(true);

    if (FDatabase->Connected())
        return;
    // The component finds its session by name, so this has to follow the final SetSessionName
    // above and use the name with the number.
    FDatabase->SetSessionName(s.SessionName());
    // Without a "DatabaseName" key the name the component already has is kept. If that is empty or
    // only blanks too, the check below raises before any attempt to open the database.
    String databaseName = FDatabase->DatabaseName();
    if (properties.ValueExists(u"DatabaseName"))
        databaseName = properties.GetValue(u"DatabaseName").AsString();
    if (TrimText(databaseName).empty())
        throw Exception(u"Database name is missing");
    FDatabase->SetDatabaseName(databaseName);
    FDatabase->SetDatabase(databaseName);
    FDatabase->SetConnected(true);
}

void TCVNHLVDatabaseContext::Disconnect()
{
    // The base class's part runs while both components are still connected; then the database
    // closes before the session it runs on, the reverse of Connect.
    TCVNDatabaseContext::Disconnect();
    FDatabase->SetConnected(false);
    FSession->SetConnected(false);
}

void TCVNHLVDatabaseContext::GetTableNames(TStringArray& AList)
{
    RunConnected([&] {
        FSession->GetTableNames(FDatabase->DatabaseName(), AList);
        // The order is that of CompareText, not the engine's. Equal names must compare as not
        // less, which std::sort requires, hence the strict test.
        std::sort(AList.begin(), AList.end(), [](const String& A, const String& B) { return CompareText(A, B) < 0; });
    });
}

TCVNSQLTable TCVNHLVDatabaseContext::DescribeTable(const String& ATableName)
{
    // One query serves three statements in turn: existence, columns, key. It is closed before each
    // new SQL text, and the unique_ptr frees it when one of them raises.
    TCVNSQLTable table;
    table.Name = ATableName;
    std::unique_ptr<THLVQuery> query = NewQuery(*this);
    query->SetSQL(u"SELECT COUNT(*) FROM Information.Tables WHERE Name = :TableName");
    query->ParamByName(u"TableName").SetValue(Variant(ATableName));
    query->Open();
    // COUNT(*) returns one row even when nothing matches, so the first field can be read without
    // an Eof test.
    const bool exists = query->Fields()[0].AsInteger() > 0;
    query->Close();
    if (!exists)
        throw Exception(FormatMessageParams(u"The %s table does not exist", {ATableName}));

    // A table name can't be bound as a parameter, so it is quoted into the text. The condition is
    // never true: no rows are fetched, but the field definitions are still filled in.
    query->SetSQL(u"SELECT * FROM " + QuoteIdentifier(ATableName) + u" WHERE 1 = 0");
    query->Open();
    for (int i = 0; i < query->FieldDefs().Count(); ++i)
        table.Columns.push_back({query->FieldDefs()[i].Name(), query->FieldDefs()[i].DataType()});
    query->Close();

    // The primary key, else the first unique index (by name).
    query->SetSQL(u"SELECT I.Type, C.IndexName, C.ColumnName FROM Information.IndexColumns C "
                  u"JOIN Information.Indexes I ON I.TableName = C.TableName AND I.Name = C.IndexName "
                  u"WHERE C.TableName = :TableName AND I.Type IN ('Primary Key', 'Unique') "
                  u"ORDER BY I.Type, C.IndexName, C.OrdinalPos");
    query->ParamByName(u"TableName").SetValue(Variant(ATableName));
    query->Open();
    String keyIndex;
    // 'Primary Key' sorts before 'Unique', so the first row names the index to use, and the loop
    // stops at the first row of another. With unique indexes A (X, Y) and B (Z), the key becomes
    // X, Y. A table with neither kind leaves Key empty.
    for (; !query->Eof(); query->Next()) {
        const String index = query->Fields()[1].AsString();
        if (keyIndex.empty())
            keyIndex = index;
        else if (index != keyIndex)
            break;
        table.Key.push_back({query->Fields()[2].AsString(), false});
    }
    query->Close();
    return table;
}

void TCVNHLVDatabaseContext::StartTransaction() { FDatabase->StartTransaction(TStringArray(), -1); }

void TCVNHLVDatabaseContext::Commit() { FDatabase->Commit(true); }

void TCVNHLVDatabaseContext::Rollback() { FDatabase->Rollback(); }

std::unique_ptr<TCVNDataSetContext> TCVNHLVDatabaseContext::CreateDataSetContext(TCVNDataSet* ADataSet)
{
    // The dataset context keeps a plain pointer to this object, so this object must outlive it.
    return std::make_unique<TCVNHLVDataSetContext>(this, ADataSet);
}

// ---- Dataset and command contexts -----------------------------------------------------------------------------------

TCVNHLVDataSetContext::TCVNHLVDataSetContext(TCVNHLVDatabaseContext* ADatabaseContext, TCVNDataSet* ADataSet)
    : TCVNDataSetContext(ADatabaseContext, ADataSet), FHLVContext(ADatabaseContext)
{
}

std::unique_ptr<TCVNDataSetCommandContext> TCVNHLVDataSetContext::CreateCommandContext(TCVNDataSetCommand* ACommand)
{
    // FHLVContext is the same object the base class was given, kept under its concrete type
    // because NewQuery needs it.
    return std::make_unique<TCVNHLVDataSetCommandContext>(this, *FHLVContext, ACommand);
}

TCVNHLVDataSetCommandContext::TCVNHLVDataSetCommandContext(TCVNHLVDataSetContext* ADataSetContext,
                                                           TCVNHLVDatabaseContext& ADatabaseContext,
                                                           TCVNDataSetCommand* ACommand)
    : TCVNQueryCommandContext(ADataSetContext, ACommand), FQuery(NewQuery(ADatabaseContext))
{
    // A command without SQL still gets its query object, so GetDataSet and QueryParams have
    // something to return; there is just nothing to prepare.
    if (ACommand->SQL().empty())
        return;
    FQuery->SetSQL(ACommand->SQL());
    // Preparing here makes faulty SQL fail when the context is created, not at its first run.
    FQuery->Prepare();
}

TCVNHLVDataSetCommandContext::~TCVNHLVDataSetCommandContext() = default;

// The query stays owned by this context; callers must not free it or use it after the context is
// gone.
TDataSet* TCVNHLVDataSetCommandContext::GetDataSet() { return FQuery.get(); }

TParams& TCVNHLVDataSetCommandContext::QueryParams() { return FQuery->Params(); }

void TCVNHLVDataSetCommandContext::OpenQuery() { FQuery->Open(); }

void TCVNHLVDataSetCommandContext::CloseQuery() { FQuery->Close(); }

int64_t TCVNHLVDataSetCommandContext::ExecuteQuery()
{
    // An operation that returns rows leaves the query open on them: closed, so the command runs again as it is.
    const int64_t rows = FQuery->ExecSQL();
    FQuery->Close();
    return rows;
}

// ---- Engine start-up ------------------------------------------------------------------------------------------------

TCVNHLVEngineScope::TCVNHLVEngineScope(const String& AConfigPath, const String& ATempTablesPath,
                                       const std::vector<String>& AModuleFolders)
{
    // Both folders are created before the engine is told of them and started.
    ForceFolder(AConfigPath, false);
    ForceFolder(ATempTablesPath, true);
    THLVEngine& engine = DefaultEngine();
    if (!AModuleFolders.empty()) {
        // The previous list is saved before it is replaced, so it can be put back later. An empty
        // AModuleFolders leaves the current list untouched, and the flag records which case
        // applies.
        FPreviousModuleFolders = THLVModules::AllowedFolders();
        THLVModules::SetAllowedFolders(AModuleFolders);
        FModuleFoldersSet = true;
    }
    try {
        THLVEngineInstance& instance = engine.Instance();
        instance.SetConfigPath(AConfigPath);
        instance.SetTempTablesPath(ATempTablesPath);
        // The definitions' "Local..." keys apply to their sessions.
        instance.SetUseLocalSessionEngineSettings(true);
        engine.SetActive(true);
    } catch (...) {
        // The destructor does not run for an object whose constructor throws, so the clean-up is
        // repeated here. Nothing is registered yet at this point, so there is nothing to
        // unregister.
        HLVComponentsFinalize();
        if (FModuleFoldersSet)
            THLVModules::SetAllowedFolders(FPreviousModuleFolders);
        throw;
    }
    // Registered last, so that contexts are only created through the registry once the engine is
    // active.
    RegisterDatabaseEngine(etHalvex, [](TCVNDatabaseVersion* AVersion) {
        return std::make_unique<TCVNHLVDatabaseContext>(AVersion);
    });
}

TCVNHLVEngineScope::~TCVNHLVEngineScope()
{
    // Mirrors the constructor: the registration goes first, so no new context can be requested
    // from an engine that is shutting down.
    UnregisterDatabaseEngine(etHalvex);
    try {
        // A failure to stop is swallowed so that the finalizing and the restoring of the module
        // folders below still take place.
        DefaultEngine().SetActive(false);
    } catch (...) {
    }
    HLVComponentsFinalize();
    if (FModuleFoldersSet)
        THLVModules::SetAllowedFolders(FPreviousModuleFolders);
}
