// The ISAM back-end: database, dataset and command contexts over the ISAM engine's components, and the engine's
// start-up.
#include "dbaccess/cvnospraxdb.h"

#include <algorithm>

#include "foundation/cvnsecret.h"
#include "osprax/clientserver/ospraxcl.h"
#include "osprax/components/ospraxtb_database.h"
#include "osprax/components/ospraxtb_engine.h"
#include "osprax/components/ospraxtb_query.h"
#include "osprax/components/ospraxtb_remote.h"
#include "osprax/components/ospraxtb_session.h"
#include "osprax/components/ospraxtb_table.h"
#include "osprax/cursor/ospraxcu_cursor.h"

using namespace osprax;

namespace {

// Runs data commands against an ISAM engine through a chain of contexts: a database context owns
// one session and one database component and makes dataset contexts, and these make command
// contexts that each hold a query. Queries and tables are tied to their session and database by
// name, so Connect has to set those names before a table is described or a command context is
// built. Parameter values are set by name before Open or Execute and converted to the type the
// query parameter reports. The engine scope activates the engine, registers the factory for
// database contexts, and takes both down in reverse order.
constexpr std::u16string_view CRLF = u"\r\n";

// The query parameter that a name stands for: blanks become "_" (a column "Order Date" binds :Order_Date).
String ParameterName(std::u16string_view AName)
{
    // The swap is one for one and touches nothing but blanks: two blanks in a row become two
    // underscores.
    String name(AName);
    std::replace(name.begin(), name.end(), u' ', u'_');
    return name;
}

// Only the first APrefix.size() characters take part, so a longer text still matches; a text
// shorter than the prefix is ruled out by the length test.
bool StartsWithText(std::u16string_view AText, std::u16string_view APrefix)
{
    return AText.size() >= APrefix.size() && SameText(AText.substr(0, APrefix.size()), APrefix);
}

} // namespace

// ---- TCVNOSPRAXDatabaseContext --------------------------------------------------------------------------------------

TCVNOSPRAXDatabaseContext::TCVNOSPRAXDatabaseContext(TCVNDatabaseVersion* ADatabaseVersion)
    : TCVNDatabaseContext(ADatabaseVersion), FOSPRAXSession(std::make_unique<TOSPRAXSession>())
{
    // A table password the session does not know fails the open: a server never prompts.
    FOSPRAXSession->SetOnPassword([](TOSPRAXSession*, bool& AContinue) { AContinue = false; });
    // The database component is built on the session, so it is created after it and freed before
    // it in the destructor.
    FOSPRAXDatabase = std::make_unique<TOSPRAXDatabase>(FOSPRAXSession.get());
}

// An exception that left a destructor would terminate the process, so a failing disconnect is
// swallowed and the components are freed all the same.
TCVNOSPRAXDatabaseContext::~TCVNOSPRAXDatabaseContext()
{
    try {
        TCVNOSPRAXDatabaseContext::Disconnect();
    } catch (...) {
    }
    FOSPRAXDatabase.reset();
    FOSPRAXSession.reset();
}

bool TCVNOSPRAXDatabaseContext::GetConnected() { return FOSPRAXSession->Active(); }

void TCVNOSPRAXDatabaseContext::Connect()
{
    // Both must be up for the work to be skipped. After a call that activated the session but
    // failed on the database, the next one goes through all the steps again, although GetConnected
    // already answers true.
    if (FOSPRAXSession->Active() && FOSPRAXDatabase->Connected())
        return;
    const TCVNObjectProperties& properties = DatabaseVersion()->Properties();
    TOSPRAXSession& s = *FOSPRAXSession;
    // The defaults passed in are mostly the session's present values, so a key missing from the
    // bag leaves that setting as it is, including what an earlier connect put there.
    const auto value = [&](std::u16string_view AKey, const Variant& ADefault) {
        return properties.GetValue(AKey, ADefault);
    };
    s.SetForceBufferFlush(value(u"ForceBufferFlush", s.ForceBufferFlush()).AsBoolean());
    // Only 1 selects optimistic locking; 0 and every other number select pessimistic.
    s.SetLockProtocol(value(u"LockProtocol", int32_t(s.LockProtocol())).AsInteger() == 1 ? lpOptimistic
                                                                                          : lpPessimistic);
    // The bag yields a 32-bit integer but the session takes a byte, so the number is clamped
    // before the cast: 300 becomes 255 and -5 becomes 0, where a bare cast would turn 300 into 44.
    // The 16-bit settings are clamped to 65535 for the same reason.
    s.SetLockRetryCount(static_cast<uint8_t>(
        std::clamp<int32_t>(value(u"LockRetryCount", int32_t(s.LockRetryCount())).AsInteger(), 0, 255)));
    s.SetLockWaitTime(static_cast<uint16_t>(
        std::clamp<int32_t>(value(u"LockWaitTime", int32_t(s.LockWaitTime())).AsInteger(), 0, 65535)));
    s.SetStrictChangeDetection(value(u"StrictChangeDetection", s.StrictChangeDetection()).AsBoolean());
    s.SetPrivateDir(value(u"PrivateDir", s.PrivateDir()).AsString());
    // Only 1 makes the session remote. The remote settings that follow are applied to a local
    // session too.
    s.SetSessionType(value(u"SessionType", int32_t(s.SessionType())).AsInteger() == 1 ? stRemote : stLocal);
    // A session name of its own for every pooled context.
    s.SetSessionName(DatabaseName() + u"_" + IntToStr(reinterpret_cast<intptr_t>(this)));
    s.SetRemoteEncryption(value(u"RemoteEncryption", s.RemoteEncryption()).AsBoolean());
    s.SetRemoteEncryptionPassword(value(u"RemoteEncryptionPassword", s.RemoteEncryptionPassword()).AsString());
    s.SetRemoteCompression(static_cast<uint8_t>(
        std::clamp<int32_t>(value(u"RemoteCompression", int32_t(s.RemoteCompression())).AsInteger(), 0, 9)));
    s.SetRemoteHost(value(u"RemoteHost", s.RemoteHost()).AsString());
    s.SetRemoteAddress(value(u"RemoteAddress", s.RemoteAddress()).AsString());
    s.SetRemotePort(value(u"RemotePort", s.RemotePort()).AsInteger());
    s.SetRemoteService(value(u"RemoteService", s.RemoteService()).AsString());
    // A remote login takes only RemoteUser and RemotePassword: the login event declines.
    s.SetOnRemoteLogin([](TOSPRAXSession*, String&, String&, bool& AContinue) { AContinue = false; });
    s.SetRemoteUser(value(u"RemoteUser", s.RemoteUser()).AsString());
    s.SetRemotePassword(value(u"RemotePassword", s.RemotePassword()).AsString());
    s.SetRemoteTimeout(static_cast<uint16_t>(
        std::clamp<int32_t>(value(u"RemoteTimeout", int32_t(s.RemoteTimeout())).AsInteger(), 0, 65535)));
    s.SetRemotePing(value(u"RemotePing", s.RemotePing()).AsBoolean());
    s.SetRemotePingInterval(static_cast<uint16_t>(
        std::clamp<int32_t>(value(u"RemotePingInterval", int32_t(s.RemotePingInterval())).AsInteger(), 0, 65535)));
    // Activation stands between the settings above and the steps that work on an active session:
    // adding the table passwords and opening the database.
    s.SetActive(true);

    const String passwords = value(u"TablePasswords", String()).AsString();
    size_t start = 0;
    // The <= lets the last piece through and still ends the loop. For "ab; ;cd" (7 characters) the
    // pieces are 0 to 2, 3 to 4 and 5 to 7; the middle one is blank after trimming and skipped,
    // and start then becomes 8, past the end.
    while (start <= passwords.size()) {
        size_t end = passwords.find(u';', start);
        if (end == String::npos)
            end = passwords.size();
        const String piece = TrimText(std::u16string_view(passwords).substr(start, end - start));
        if (!piece.empty())
            s.AddPassword(piece);
        start = end + 1;
    }

    TOSPRAXDatabase& d = *FOSPRAXDatabase;
    // The database finds its session by name, so this has to follow the naming of the session
    // above.
    d.SetSessionName(s.SessionName());
    if (s.SessionType() == stRemote) {
        const String name = value(u"DatabaseName", d.DatabaseName()).AsString();
        d.SetDatabaseName(name);
        d.SetRemoteDatabase(name);
    } else {
        // Every local context uses this same database name; the session name, different for each
        // context, tells them apart.
        d.SetDatabaseName(u"OSPRAX_Database");
        d.SetDirectory(value(u"DatabaseName", String()).AsString());
    }
    d.SetConnected(true);
}

void TCVNOSPRAXDatabaseContext::Disconnect()
{
    TCVNDatabaseContext::Disconnect();
    FOSPRAXDatabase->SetConnected(false);
    FOSPRAXSession->SetActive(false);
}

void TCVNOSPRAXDatabaseContext::GetTableNames(TStringArray& AList)
{
    RunConnected([&] {
        // The engine fills a vector, whose names then replace the whole content of AList.
        std::vector<String> names;
        FOSPRAXSession->GetTableNames(FOSPRAXDatabase->DatabaseName(), names);
        AList.assign(names.begin(), names.end());
    });
}

TCVNSQLTable TCVNOSPRAXDatabaseContext::DescribeTable(const String& ATableName)
{
    // The table is reached through the session and database names that Connect has set, and it
    // lives only for this call.
    TOSPRAXTable table;
    table.SetSessionName(FOSPRAXSession->SessionName());
    table.SetDatabaseName(FOSPRAXDatabase->DatabaseName());
    table.SetTableName(ATableName);
    table.Open();
    table.UpdateIndexDefs();
    // The engine's index definitions are copied into the general list that the shared description
    // routine works from. Skipping the automatic primary index gives a later unique index the
    // chance to become the key.
    TIndexDefs indexes;
    const bool autoPrimary = table.Handle()->AutoPrimaryIndex();
    for (int i = 0; i < table.TableIndexDefs().Count(); ++i) {
        const TOSPRAXIndexDef& def = table.TableIndexDefs()[i];
        // The engine's own primary index over the record numbers is no key a client row can name.
        if (autoPrimary && def.Options().Contains(ixPrimary))
            continue;
        def.AssignTo(indexes.AddIndexDef());
    }
    // The :: picks the free function; without it the name would resolve to this method, which
    // takes one argument.
    return ::DescribeTable(ATableName, table.FieldDefs(), indexes, true);
}

void TCVNOSPRAXDatabaseContext::StartTransaction() { FOSPRAXDatabase->StartTransaction(); }

void TCVNOSPRAXDatabaseContext::Commit() { FOSPRAXDatabase->Commit(true); }

void TCVNOSPRAXDatabaseContext::Rollback() { FOSPRAXDatabase->Rollback(); }

std::unique_ptr<TCVNDataSetContext> TCVNOSPRAXDatabaseContext::CreateDataSetContext(TCVNDataSet* ADataSet)
{
    return std::make_unique<TCVNOSPRAXDataSetContext>(this, ADataSet);
}

// ---- Dataset context ------------------------------------------------------------------------------------------------

TCVNOSPRAXDataSetContext::TCVNOSPRAXDataSetContext(TCVNOSPRAXDatabaseContext* ADatabaseContext, TCVNDataSet* ADataSet)
    : TCVNDataSetContext(ADatabaseContext, ADataSet), FOSPRAXContext(ADatabaseContext)
{
}

std::unique_ptr<TCVNDataSetCommandContext> TCVNOSPRAXDataSetContext::CreateCommandContext(TCVNDataSetCommand* ACommand)
{
    return std::make_unique<TCVNOSPRAXDataSetCommandContext>(this, *FOSPRAXContext, ACommand);
}

// ---- Command context ------------------------------------------------------------------------------------------------

TCVNOSPRAXDataSetCommandContext::TCVNOSPRAXDataSetCommandContext(TCVNOSPRAXDataSetContext* ADataSetContext,
                                                                 TCVNOSPRAXDatabaseContext& ADatabase,
                                                                 TCVNDataSetCommand* ACommand)
    : TCVNDataSetCommandContext(ADataSetContext, ACommand), FStreamAdapter(std::make_unique<TCVNStreamAdapter>()),
      FQuery(std::make_unique<TOSPRAXQuery>())
{
    // The names are copied from components that are already connected, so the query works in the
    // same session and therefore inside the same transactions as the context.
    FQuery->SetSessionName(ADatabase.Session().SessionName());
    FQuery->SetDatabaseName(ADatabase.Database().DatabaseName());
    FQuery->SetRequestLive(true);
    // A large join goes out as its rows are found, and stops when the client is gone.
    FQuery->SetStreamResult(true);
    // An empty command leaves the query without text or parameters. A failing Prepare throws out
    // of the constructor, so no half-made command context remains.
    if (!ACommand->SQL().empty()) {
        FQuery->SetSQL(ACommand->SQL());
        // A blank text is refused by Open and Execute with the command's own message.
        if (!TrimText(ACommand->SQL()).empty())
            FQuery->Prepare();
    }
}

TCVNOSPRAXDataSetCommandContext::~TCVNOSPRAXDataSetCommandContext()
{
    // The query was handed the adapter for its stream parameters, so it is freed first.
    FQuery.reset();
    FStreamAdapter.reset();
}

TDataSet* TCVNOSPRAXDataSetCommandContext::GetDataSet() { return FQuery.get(); }

TOSPRAXParam* TCVNOSPRAXDataSetCommandContext::FindParameter(std::u16string_view AName)
{
    // Gives null for a name the query does not use. The setters test for that and do nothing, so a
    // caller can offer more values than the SQL has parameters.
    return FQuery->Params().FindParam(ParameterName(AName));
}

void TCVNOSPRAXDataSetCommandContext::GetParameterNames(TStringArray& AList)
{
    AList.clear();
    for (int i = 0; i < FQuery->Params().Count(); ++i)
        AList.push_back(FQuery->Params().Param(i).Name());
}

void TCVNOSPRAXDataSetCommandContext::WriteParameters(TCVNJSONWriter& AWriter)
{
    WriteParameterList(AWriter, FQuery->Params().Count(), [this](int AIndex, String& AName, TFieldType& AType) {
        const TOSPRAXParam& param = FQuery->Params().Param(AIndex);
        AName = param.Name();
        AType = param.DataType();
    });
}

void TCVNOSPRAXDataSetCommandContext::ClearParameters()
{
    for (int i = 0; i < FQuery->Params().Count(); ++i)
        FQuery->Params().Param(i).Clear();
}

void TCVNOSPRAXDataSetCommandContext::SetParameterValue(std::u16string_view AName, const TCVNValue& AValue)
{
    // The parameter's own data type steers the conversion, not the type the value arrives with.
    if (TOSPRAXParam* param = FindParameter(AName))
        param->SetValue(ValueToVariant(param->DataType(), AValue, LocalizeDateTimes()));
}

void TCVNOSPRAXDataSetCommandContext::SetParameterStream(std::u16string_view AName, TCVNStream& AStream)
{
    if (TOSPRAXParam* param = FindParameter(AName)) {
        // The adapter presents the server's stream to the engine. It is reused for each stream
        // parameter and holds a borrowed pointer, so AStream must live through the load.
        FStreamAdapter->SetStream(&AStream);
        param->LoadFromStream(*FStreamAdapter, ftBlob);
    }
}

void TCVNOSPRAXDataSetCommandContext::SetParameterText(std::u16string_view AName, std::u16string_view AText,
                                                      bool ANullText)
{
    if (TOSPRAXParam* param = FindParameter(AName))
        param->SetValue(TextToVariant(param->DataType(), AText, LocalizeDateTimes(), ANullText));
}

String TCVNOSPRAXDataSetCommandContext::GetParameterValuesText(std::u16string_view APrefix)
{
    String text;
    // A flag is used instead of testing for an empty text: when the first value is itself empty,
    // the line break before the second must still be written, or the lines would no longer match
    // the parameters.
    bool first = true;
    for (int i = 0; i < FQuery->Params().Count(); ++i) {
        const TOSPRAXParam& param = FQuery->Params().Param(i);
        if (!StartsWithText(param.Name(), APrefix))
            continue;
        // The break goes before each value but the first, so the text does not end in one. A
        // secret that is null is not masked below and shows as a null like any other parameter.
        if (!first)
            text += CRLF;
        first = false;
        // The text goes into answers and the event log: a secret stays masked there.
        if (IsSecretPropertyName(param.Name()) && !param.IsNull())
            text += SecretMask;
        else
            text += VariantToText(param.DataType(), param.Value(), LocalizeDateTimes());
    }
    return text;
}

void TCVNOSPRAXDataSetCommandContext::Open()
{
    CheckSQL();
    FQuery->Open();
}

void TCVNOSPRAXDataSetCommandContext::Close() { FQuery->Close(); }

void TCVNOSPRAXDataSetCommandContext::Execute()
{
    // CheckSQL comes first so that a blank command is refused with the command's own message
    // before it reaches the engine.
    CheckSQL();
    FQuery->ExecSQL();
    // A statement that runs but touches no row counts as a failure here, for example an update
    // whose row is gone.
    if (FQuery->RowsAffected() == 0)
        RaiseNoRowsAffected();
}

// ---- Engine start-up ------------------------------------------------------------------------------------------------

TCVNOSPRAXEngineScope::TCVNOSPRAXEngineScope()
{
    // The components must exist before the engine can be activated. If activation throws, the
    // destructor will not run for this unfinished object, so the catch block frees them itself.
    InitializeOSPRAXComponents();
    try {
        GetEngine()->SetActive(true);
    } catch (...) {
        FinalizeOSPRAXComponents();
        throw;
    }
    // Remote sessions ("SessionType" 1): the client is registered before any session can connect.
    RegisterOSPRAXClientServer();
    // Registered last, so that no database context can be made before the engine is active.
    RegisterDatabaseEngine(etOSPRAX, [](TCVNDatabaseVersion* AVersion) {
        return std::make_unique<TCVNOSPRAXDatabaseContext>(AVersion);
    });
}

TCVNOSPRAXEngineScope::~TCVNOSPRAXEngineScope()
{
    // Runs the start-up backwards: first no new context can be created, then the remote client
    // goes, and the components last.
    UnregisterDatabaseEngine(etOSPRAX);
    UnregisterOSPRAXClientServer();
    FinalizeOSPRAXComponents();
}
