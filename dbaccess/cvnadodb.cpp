// The ADO back-end: database, dataset and command contexts over the ADO classes on ODBC.
#include "dbaccess/cvnadodb.h"

namespace {

// Connects the engine-neutral contexts to ADO. The database context owns one TADOConnection, fills
// it from the definition's properties just before opening it, and hands it by reference to the
// commands its dataset contexts create. NewQuery builds the query of such a command completely
// before the base class sees it, because the base constructor assigns the SQL and prepares it at
// once. Queries point at the connection, so they have to be gone before it closes or is destroyed;
// Disconnect keeps that order.
std::unique_ptr<TCustomQuery> NewQuery(TADOConnection& AConnection, const TCVNDataSetCommand& ACommand)
{
    auto query = std::make_unique<TADOQuery>();
    if (!ACommand.ReturnsResultSet())
        query->SetExecuteOptions({eoExecuteNoRecords});
    query->SetConnection(&AConnection);
    return query;
}

} // namespace

// ---- TCVNADODatabaseContext -----------------------------------------------------------------------------------------

TCVNADODatabaseContext::TCVNADODatabaseContext(TCVNDatabaseVersion* ADatabaseVersion)
    : TCVNDatabaseContext(ADatabaseVersion), FADOConnection(std::make_unique<TADOConnection>())
{
}

TCVNADODatabaseContext::~TCVNADODatabaseContext()
{
    // The qualified call runs this class's Disconnect without virtual dispatch. It has to happen
    // here: FADOConnection is destroyed before the base destructor runs, and by then no query may
    // still point at it. An exception leaving a destructor would end the process, so it is
    // dropped.
    try {
        TCVNADODatabaseContext::Disconnect();
    } catch (...) {
    }
}

bool TCVNADODatabaseContext::GetConnected() { return FADOConnection->Connected(); }

void TCVNADODatabaseContext::Connect()
{
    // Settings are not applied again while the connection is open; a changed property takes effect
    // at the first Connect after a Disconnect.
    if (FADOConnection->Connected())
        return;
    const TCVNObjectProperties& properties = DatabaseVersion()->Properties();
    TADOConnection& c = *FADOConnection;
    auto apply = [&](std::u16string_view AKey, const auto& ASet) {
        if (!properties.ValueExists(AKey))
            return;
        const Variant value = properties.GetValue(AKey);
        // A value of the wrong kind turns into an error that names the key. DatabaseSettingOrdinal
        // raises a plain Exception that already does so, which this catch lets through.
        try {
            ASet(value);
        } catch (const EConvertError&) {
            RaiseDatabaseSettingError(AKey, value);
        }
    };
    apply(u"Attributes", [&](const Variant& V) {
        // The number is a bit set: 1 gives xaCommitRetaining, 2 gives xaAbortRetaining, 3 both and
        // 0 an empty set. Higher bits are ignored.
        const int32_t bits = V.AsInteger();
        TXactAttributes attributes;
        if (bits & 1)
            attributes.Include(xaCommitRetaining);
        if (bits & 2)
            attributes.Include(xaAbortRetaining);
        c.SetAttributes(attributes);
    });
    apply(u"CommandTimeout", [&](const Variant& V) { c.SetCommandTimeout(V.AsInteger()); });
    apply(u"ConnectionString", [&](const Variant& V) { c.SetConnectionString(V.AsString()); });
    apply(u"ConnectionTimeout", [&](const Variant& V) { c.SetConnectionTimeout(V.AsInteger()); });
    apply(u"ConnectOptions", [&](const Variant& V) {
        // DatabaseSettingOrdinal limits the number to 0 up to the last enumerator passed, so the
        // cast cannot yield a value beyond it. The same holds for the other enumerated settings
        // below.
        c.SetConnectOptions(static_cast<TConnectOption>(DatabaseSettingOrdinal(u"ConnectOptions", V, coAsyncConnect)));
    });
    apply(u"CursorLocation", [&](const Variant& V) {
        c.SetCursorLocation(static_cast<TCursorLocation>(DatabaseSettingOrdinal(u"CursorLocation", V, clUseClient)));
    });
    apply(u"DefaultDatabase", [&](const Variant& V) { c.SetDefaultDatabase(V.AsString()); });
    apply(u"IsolationLevel", [&](const Variant& V) {
        c.SetIsolationLevel(static_cast<TIsolationLevel>(DatabaseSettingOrdinal(u"IsolationLevel", V, ilIsolated)));
    });
    apply(u"KeepConnection", [&](const Variant& V) { c.SetKeepConnection(V.AsBoolean()); });
    c.SetLoginPrompt(false);
    apply(u"Mode", [&](const Variant& V) { c.SetMode(static_cast<TConnectMode>(DatabaseSettingOrdinal(u"Mode", V, cmShareDenyNone))); });
    apply(u"Provider", [&](const Variant& V) { c.SetProvider(V.AsString()); });
    c.Open();
}

void TCVNADODatabaseContext::Disconnect()
{
    TCVNDatabaseContext::Disconnect();
    FADOConnection->Close();
}

void TCVNADODatabaseContext::GetTableNames(TStringArray& AList)
{
    RunConnected([&] { FADOConnection->GetTableNames(AList, false); });
}

TCVNSQLTable TCVNADODatabaseContext::DescribeTable(const String& ATableName)
{
    // Needs an open connection and does not open one itself; GenerateDataSetCommands calls it
    // inside RunConnected.
    const std::vector<TODBCTableColumn>& columns = FADOConnection->GetTableColumns(ATableName);
    if (columns.empty())
        throw Exception(FormatMessageParams(u"The %s table does not exist", {ATableName}));
    TCVNSQLTable table;
    table.Name = ATableName;
    for (const TODBCTableColumn& column : columns) {
        // Receives the size that ODBCFieldType reports; the table description keeps just the
        // column's name and type.
        int32_t size = 0;
        table.Columns.push_back(
            {column.Name, ODBCFieldType(column.SQLType, column.Size, column.DecimalDigits, false, column.TypeName, size)});
    }
    for (const String& name : FADOConnection->GetKeyColumns(ATableName))
        table.Key.push_back({name, false});
    return table;
}

void TCVNADODatabaseContext::StartTransaction() { FADOConnection->StartTransaction(); }

void TCVNADODatabaseContext::Commit() { FADOConnection->Commit(); }

void TCVNADODatabaseContext::Rollback() { FADOConnection->Rollback(); }

std::unique_ptr<TCVNDataSetContext> TCVNADODatabaseContext::CreateDataSetContext(TCVNDataSet* ADataSet)
{
    return std::make_unique<TCVNADODataSetContext>(this, ADataSet);
}

// ---- Dataset and command contexts -----------------------------------------------------------------------------------

TCVNADODataSetContext::TCVNADODataSetContext(TCVNADODatabaseContext* ADatabaseContext, TCVNDataSet* ADataSet)
    : TCVNDataSetContext(ADatabaseContext, ADataSet), FADOContext(ADatabaseContext)
{
}

std::unique_ptr<TCVNDataSetCommandContext> TCVNADODataSetContext::CreateCommandContext(TCVNDataSetCommand* ACommand)
{
    return std::make_unique<TCVNADODataSetCommandContext>(this, FADOContext->Connection(), ACommand);
}

TCVNADODataSetCommandContext::TCVNADODataSetCommandContext(TCVNADODataSetContext* ADataSetContext,
                                                           TADOConnection& AConnection, TCVNDataSetCommand* ACommand)
    : TCVNQueryCommandContext(ADataSetContext, ACommand, NewQuery(AConnection, *ACommand))
{
}
