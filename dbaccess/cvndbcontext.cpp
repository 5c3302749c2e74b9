// Engine-neutral connection, dataset and command contexts, the engine registration point and the command context
// over a platform query.
#include "dbaccess/cvndbcontext.h"

#include <algorithm>
#include <map>
#include <mutex>
#include <optional>
#include <shared_mutex>

#include "dbaccess/cvnadodb.h"
#include "dbaccess/cvnrowset.h"
#include "foundation/cvnsecret.h"
#include "net/cvnhttpcommon.h"

namespace {

// Runs dataset requests against a database without knowing its engine. A request connects, finds
// or creates a dataset context by name, has it prepare one of its commands, moves values through
// the command's parameters, and disconnects whether or not it failed. Dataset and command contexts
// are created on demand and reused until Disconnect drops them, so parameters must be cleared
// before each new use. Transactions apply their operations in order and roll back on the first
// error. The engine itself comes from a registry of factories, and TCVNQueryCommandContext
// supplies the command behaviour for engines that work through a platform query.
constexpr std::u16string_view CRLF = u"\r\n";

// ---- Engine registry ------------------------------------------------------------------------------------------------

struct TEngineRegistry {
    // Held shared while CreateDatabaseContext looks up a factory, and exclusively while one is
    // registered or removed.
    std::shared_mutex Lock;
    // Holds one factory per engine type id. An entry here takes precedence over BuiltInEngine.
    std::map<int32_t, TCVNDatabaseContextFactory> Factories;
};

TEngineRegistry& Engines()
{
    // A function-local static is built on first use, and the language makes that thread-safe, so a
    // registration that runs during static initialisation already finds the registry ready.
    static TEngineRegistry registry;
    return registry;
}

// The engine built into the server itself: ADO over ODBC. The SQL and ISAM engines register theirs.
TCVNDatabaseContextFactory BuiltInEngine(int32_t AEngineType)
{
    // An empty factory tells CreateDatabaseContext that the engine is not available.
    if (AEngineType != etADO)
        return nullptr;
    return [](TCVNDatabaseVersion* AVersion) { return std::make_unique<TCVNADODatabaseContext>(AVersion); };
}

// Runs AAction; whatever it raises, ACleanup runs next (its own failure then dropped), and the error passes on.
template <class F, class G> void WithCleanup(F AAction, G ACleanup)
{
    try {
        AAction();
    } catch (...) {
        try {
            ACleanup();
        } catch (...) {
        }
        // Rethrows the error of AAction: the inner handler has ended by now, so the exception
        // being handled is the outer one again.
        throw;
    }
    // Placed outside the try block so that a failing cleanup neither runs twice nor goes
    // unnoticed: after a successful action its error reaches the caller.
    ACleanup();
}

// Runs AAction on the command context that APrepare opened, then closes the context, also when AAction raised.
template <class P, class A> void WithOpenCommand(P APrepare, A AAction)
{
    // Stays null when APrepare raises, and the cleanup then has nothing to close.
    TCVNDataSetCommandContext* context = nullptr;
    WithCleanup(
        [&] {
            context = APrepare();
            AAction(*context);
        },
        [&] {
            if (context != nullptr)
                context->Close();
        });
}

bool StartsWithText(std::u16string_view AText, std::u16string_view APrefix)
{
    // Ignores letter case, so "old_ID" starts with "Old_". An empty prefix matches every text,
    // which RaiseRowError relies on to list the input parameters without a filter.
    return AText.size() >= APrefix.size() && SameText(AText.substr(0, APrefix.size()), APrefix);
}

bool IsInputParameter(const TParam& AParam)
{
    // A parameter whose direction was not set counts as input.
    return AParam.ParamType() == ptUnknown || AParam.ParamType() == ptInput || AParam.ParamType() == ptInputOutput;
}

bool IsOutputParameter(const TParam& AParam)
{
    // ptInputOutput passes both this test and IsInputParameter: such a parameter appears in the
    // row values of an error and is also written back as a result.
    return AParam.ParamType() == ptOutput || AParam.ParamType() == ptInputOutput || AParam.ParamType() == ptResult;
}

} // namespace

String DatabaseEngineName(int32_t AEngineType)
{
    switch (AEngineType) {
    case etHalvex:
        return u"Halvex";
    case etOSPRAX:
        return u"OSPRAX";
    case etADO:
        return u"ADO";
    default:
        // An id without a name is shown as its number, so the error about a missing engine still
        // identifies it.
        return IntToStr(AEngineType);
    }
}

void RaiseDatabaseSettingError(std::u16string_view AKey, const Variant& AValue)
{
    String text;
    // A value that has no text form must not hide the error being built, so the name of its type
    // stands in for it.
    try {
        text = AValue.AsString();
    } catch (const Exception&) {
        text = Variant::TypeName(AValue.VarType());
    }
    throw Exception(FormatMessageParams(u"Invalid value %s for the database setting %s", {text, String(AKey)}));
}

int32_t DatabaseSettingOrdinal(std::u16string_view AKey, const Variant& AValue, int32_t AMax)
{
    int32_t value = 0;
    try {
        // Text that is not a number ends as the same setting error as a number out of range, not
        // as a bare conversion error.
        value = AValue.AsInteger();
    } catch (const Exception&) {
        RaiseDatabaseSettingError(AKey, AValue);
    }
    // Both ends are allowed: with AMax 3 the values 0 to 3 pass, while -1 and 4 raise. Callers
    // cast the result to an enumeration and depend on this check.
    if (value < 0 || value > AMax)
        RaiseDatabaseSettingError(AKey, AValue);
    return value;
}

void RegisterDatabaseEngine(int32_t AEngineType, TCVNDatabaseContextFactory AFactory)
{
    std::unique_lock lock(Engines().Lock);
    // A second registration for the same type replaces the first, and one for etADO replaces the
    // built-in engine.
    Engines().Factories[AEngineType] = std::move(AFactory);
}

void UnregisterDatabaseEngine(int32_t AEngineType)
{
    std::unique_lock lock(Engines().Lock);
    // Removing a type that is not registered does nothing. After an etADO entry is removed, the
    // built-in engine serves that type again.
    Engines().Factories.erase(AEngineType);
}

std::unique_ptr<TCVNDatabaseContext> CreateDatabaseContext(TCVNDatabaseVersion* ADatabaseVersion)
{
    const int32_t engineType = ADatabaseVersion->EngineType();
    TCVNDatabaseContextFactory factory;
    {
        // The factory is copied out under the lock and called after the lock is released. The lock
        // is not recursive, so a factory that registered an engine while it was held would
        // deadlock.
        std::shared_lock lock(Engines().Lock);
        const auto it = Engines().Factories.find(engineType);
        if (it != Engines().Factories.end())
            factory = it->second;
    }
    if (!factory)
        factory = BuiltInEngine(engineType);
    if (!factory)
        throw Exception(FormatMessageParams(u"The %s database engine is not available", {DatabaseEngineName(engineType)}));
    std::unique_ptr<TCVNDatabaseContext> context = factory(ADatabaseVersion);
    // A factory may decline by returning null, which is reported like a missing engine; callers
    // therefore get a context or an exception.
    if (!context)
        throw Exception(FormatMessageParams(u"The %s database engine is not available", {DatabaseEngineName(engineType)}));
    return context;
}

// ---- TCVNDatabaseContext --------------------------------------------------------------------------------------------

TCVNDatabaseContext::TCVNDatabaseContext(TCVNDatabaseVersion* ADatabaseVersion) : FDatabaseVersion(ADatabaseVersion) {}

TCVNDatabaseContext::~TCVNDatabaseContext()
{
    // By now the derived engine's members are already destroyed. An engine whose commands refer to
    // its connection must therefore have emptied this list earlier, as TCVNADODatabaseContext does
    // by disconnecting in its own destructor.
    FDataSetContexts.clear();
}

TCVNDatabaseManager* TCVNDatabaseContext::DatabaseManager() const
{
    // Can be null for a database without a manager. The users in this code test for that, and skip
    // the registry lock or the logging.
    return static_cast<TCVNDatabaseManager*>(FDatabaseVersion->Database()->Manager());
}

String TCVNDatabaseContext::DatabaseName() const
{
    TCVNDatabase* database = FDatabaseVersion->Database();
    if (TCVNDatabaseManager* manager = DatabaseManager()) {
        // The name changes only under the registry's exclusive lock.
        TCVNSpinReadGuard guard(manager->InstancesLock());
        // The return value is built before the guard is released, so the name is read entirely
        // under the lock.
        return database->Name();
    }
    return database->Name();
}

void TCVNDatabaseContext::RunConnected(const std::function<void()>& AAction)
{
    // Connect belongs to the protected action, so a connection that failed halfway is disconnected
    // too. Calls must not be nested: the inner Disconnect would drop dataset contexts that the
    // outer action may still be using.
    WithCleanup(
        [&] {
            Connect();
            AAction();
        },
        [&] { Disconnect(); });
}

void TCVNDatabaseContext::Disconnect()
{
    // Command contexts (and their queries) go before the connection that their engine closes next.
    FDataSetContexts.clear();
}

void TCVNDatabaseContext::Test(TCVNJSONWriter& AWriter)
{
    String message;
    bool result = true;
    // Disconnect is part of the test, so a connection that opens but fails to close is reported as
    // a failure.
    try {
        Connect();
        Disconnect();
    } catch (const Exception& e) {
        result = false;
        message = e.Message();
        // Clears up whatever the failed attempt left open. An error here is dropped so that the
        // first message is the one reported.
        try {
            Disconnect();
        } catch (const Exception&) {
        }
    }
    // Writes two properties and no braces: the caller must have begun the object.
    AWriter.BooleanProperty(u"Result", result);
    AWriter.StringProperty(u"Message", message);
}

void TCVNDatabaseContext::GetDatabaseNames(TStringArray& AList) { AList.clear(); }

String TCVNDatabaseContext::GetKeyWhereClause(const TCVNSQLTable& ATable, std::u16string_view APrefix)
{
    // The leading :: selects the free function. Inside the class the plain name would find this
    // method first, and the call would not match its parameters.
    return ::GetKeyWhereClause(ATable.Key, APrefix);
}

std::vector<TCVNGeneratedCommand> TCVNDatabaseContext::GetGeneratedCommands(const TCVNSQLTable& ATable,
                                                                            const TCVNGenerateOptions& AOptions)
{
    return ::GenerateCommands(ATable, AOptions);
}

void TCVNDatabaseContext::GenerateCommands(const String& ADataSetName, const TCVNSQLTable& ATable,
                                           const TCVNGenerateOptions& AOptions)
{
    // The commands are complete before the first one is stored, so an error while generating them
    // leaves the definition unchanged.
    const std::vector<TCVNGeneratedCommand> commands = GetGeneratedCommands(ATable, AOptions);
    TCVNDatabase* database = FDatabaseVersion->Database();
    TCVNDatabaseManager* manager = DatabaseManager();
    for (const TCVNGeneratedCommand& command : commands) {
        // The live definition changes under the registry's shared lock and the database's own (lock order).
        if (manager != nullptr) {
            // Taken anew for each command instead of around the loop, so another thread waiting
            // for the exclusive lock can get in between.
            TCVNSpinReadGuard guard(manager->InstancesLock());
            database->AddDataSetCommand(ADataSetName, command.Name, u"", command.SQL, false);
        } else {
            database->AddDataSetCommand(ADataSetName, command.Name, u"", command.SQL, false);
        }
    }
}

void TCVNDatabaseContext::GenerateDataSetCommands(const String& ADataSetName, const String& ATableName,
                                                  const TCVNGenerateOptions& AOptions)
{
    // DescribeTable needs the open connection and runs before GenerateCommands is entered, so an
    // unknown table raises before the dataset is touched.
    RunConnected([&] { GenerateCommands(ADataSetName, DescribeTable(ATableName), AOptions); });
}

TCVNDataSetContext* TCVNDatabaseContext::GetDataSetContext(TCVNDataSet* ADataSet)
{
    // Names are compared without regard to letter case. Several operations on one dataset within a
    // connection therefore share a context and its prepared commands.
    for (const auto& context : FDataSetContexts)
        if (SameText(context->DataSet()->Name(), ADataSet->Name()))
            return context.get();
    // The list owns the contexts through pointers, so its growth does not move the contexts
    // themselves. A returned pointer stays valid until Disconnect clears the list.
    FDataSetContexts.push_back(CreateDataSetContext(ADataSet));
    TCVNDataSetContext* context = FDataSetContexts.back().get();
    context->Initialize();
    return context;
}

TCVNDataSetContext* TCVNDatabaseContext::GetDataSetContext(std::u16string_view ADataSetName)
{
    return GetDataSetContext(FDatabaseVersion->GetDataSet(ADataSetName));
}

void TCVNDatabaseContext::GetDataSets(std::u16string_view AFilter, TCVNJSONWriter& AWriter,
                                      TCVNDatabaseSession* /*ASession*/)
{
    TStringArray names;
    TCVNDatabase* database = FDatabaseVersion->Database();
    {
        TCVNDatabaseManager* manager = DatabaseManager();
        // Optional because a database without a manager has no registry lock to take. The registry
        // lock comes before the database's own, the same order as in GenerateCommands, and both
        // are released before any JSON is written.
        std::optional<TCVNSpinReadGuard> registryGuard;
        if (manager != nullptr)
            registryGuard.emplace(manager->InstancesLock());
        TCVNSpinReadGuard guard(database->InstanceLock());
        database->DataSetsLocked().GetNames(names, false);
    }
    AWriter.ArrayProperty(u"DataSets");
    AWriter.BeginArray();
    // An index would not do here, since filtered names are skipped: if the first of three names
    // does not match, no comma may precede the second.
    bool first = true;
    for (const String& name : names) {
        if (AFilter != u"*" && !MatchesWildcard(name, AFilter, 0, false))
            continue;
        if (!first)
            AWriter.Separator();
        AWriter.StringValue(name);
        first = false;
    }
    AWriter.EndArray();
}

void TCVNDatabaseContext::GetDataSetParameters(std::u16string_view AName, TCVNJSONWriter& AWriter,
                                               TCVNDatabaseSession* ASession)
{
    // Connects, resolves the dataset and disconnects for this one request. The row, column and
    // BLOB requests below do the same, so their dataset contexts do not outlive the call.
    RunConnected([&] { GetDataSetContext(AName)->GetParameters(AWriter, ASession); });
}

void TCVNDatabaseContext::GetDataSetColumns(std::u16string_view AName, TCVNJSONWriter& AWriter,
                                            const TCVNHTTPParameters* AParameters, TCVNDatabaseSession* ASession)
{
    RunConnected([&] { GetDataSetContext(AName)->GetColumns(AWriter, ASession, AParameters); });
}

void TCVNDatabaseContext::GetDataSetRows(std::u16string_view AName, TCVNJSONWriter& AWriter,
                                         const TCVNHTTPParameters* AParameters, TCVNDatabaseSession* ASession)
{
    RunConnected([&] { GetDataSetContext(AName)->GetRows(AWriter, ASession, AParameters); });
}

void TCVNDatabaseContext::GetDataSetRowColumn(std::u16string_view ADataSetName, std::u16string_view AColumnName,
                                              TBytes& ABytes, const TCVNHTTPParameters* AParameters,
                                              String& AContentType, TCVNDatabaseSession* ASession)
{
    RunConnected([&] {
        GetDataSetContext(ADataSetName)->GetRowColumn(AColumnName, ASession, ABytes, AParameters, AContentType);
    });
}

void TCVNDatabaseContext::CommitTransaction(TCVNJSONReader& AReader, TCVNJSONWriter& AWriter,
                                            TCVNDatabaseSession* ASession)
{
    RunConnected([&] {
        // The transaction starts before the body is read, and the operations run while it is being
        // parsed. A syntax error late in the body therefore undoes the operations before it. The
        // answer is also written along the way, so after an exception AWriter holds an incomplete
        // text.
        StartTransaction();
        try {
            AWriter.BeginObject();
            AWriter.ArrayProperty(u"Rows");
            AWriter.BeginArray();
            AReader.BeginObject();
            AReader.ReadPropertyName(u"Operations");
            AReader.BeginArray();
            // Passed by reference to SetParametersFromJSON, which sets it when a row object
            // carries the row id property. If both rows carry one, the value from "AfterRow"
            // remains.
            int64_t rowID = 0;
            // Deletes write no result row, so the position in the array cannot decide the comma.
            // For a delete, an insert and an update, it is written just before the update's row.
            bool rowWritten = false;
            // The do loop reads an operation before it tests for more, so an empty array has to be
            // skipped here.
            if (!AReader.EndOfArray()) {
                do {
                    AReader.BeginObject();
                    AReader.ReadPropertyName(u"DataSet");
                    TCVNDataSet* dataSet = FDatabaseVersion->GetDataSet(AReader.ReadString());
                    AReader.ErrorIfNotMoreProperties();
                    AReader.ReadPropertyName(u"RowSet");
                    const int64_t rowSetID = AReader.ReadInteger();
                    AReader.ErrorIfNotMoreProperties();
                    AReader.ReadPropertyName(u"Operation");
                    const int64_t operation = AReader.ReadInteger();
                    // Also guards the array index below: 1 gives "Insert", 2 gives "Update" and 3
                    // gives "Delete".
                    if (operation < 1 || operation > 3)
                        throw Exception(FormatMessageParams(
                            u"Invalid or unknown operation type %s specified in the transaction operations",
                            {IntToStr(operation)}));
                    static constexpr std::u16string_view commandNames[] = {u"Insert", u"Update", u"Delete"};
                    TCVNDataSetContext* dataSetContext = GetDataSetContext(dataSet);
                    TCVNDataSetCommandContext* command =
                        dataSetContext->PrepareCommand(commandNames[operation - 1], ASession);
                    // The block starts after PrepareCommand because RaiseRowError needs a command;
                    // an error about a missing command passes on without row values.
                    try {
                        // The update's key condition uses the row's values before the change.
                        AReader.ErrorIfNotMoreProperties();
                        AReader.ReadPropertyName(u"BeforeRow");
                        // Changing a key from 5 to 6 sets Old_ID to 5 here and ID to 6 from
                        // "AfterRow", so the statement can find the old row and store the new key.
                        // A delete has no new values and uses the plain names.
                        command->SetParametersFromJSON(AReader, rowID, operation == 2 ? u"Old_" : u"");
                        AReader.ErrorIfNotMoreProperties();
                        AReader.ReadPropertyName(u"AfterRow");
                        command->SetParametersFromJSON(AReader, rowID, u"");
                        command->BeforeExecute();
                        if (operation != 3) {
                            if (rowWritten)
                                AWriter.Separator();
                            // Opens the result row before the command runs; the output parameters
                            // then go into it. An error in between abandons the text together with
                            // the transaction.
                            command->BeginRowResult(AWriter, rowSetID, rowID);
                            rowWritten = true;
                        }
                        command->Execute();
                        command->AfterExecute();
                        dataSetContext->LogCommand(*command->Command(), ASession);
                        if (operation != 3) {
                            command->WriteOutputParameters(AWriter);
                            command->EndRowResult(AWriter);
                        }
                    } catch (const Exception& e) {
                        // Replaces the error by one that adds the row values, and so leaves the
                        // loop for the rollback below.
                        command->RaiseRowError(e.Message());
                    }
                    AReader.EndObject();
                } while (AReader.MoreArrayElements());
            }
            AReader.EndArray();
            AReader.EndObject();
            AReader.ErrorIfNotEndOfText(); // the transaction is the whole body: nothing is committed otherwise
            AWriter.EndArray();
            AWriter.EndObject();
            Commit();
        } catch (...) {
            try {
                Rollback();
            } catch (...) {
                // Disconnecting ends the transaction without committing it.
            }
            throw;
        }
    });
}

void TCVNDatabaseContext::LoadRowSetColumns(TCVNRowSet& ARowSet, const TCVNHTTPParameters* AParameters)
{
    RunConnected([&] { GetDataSetContext(ARowSet.Name())->LoadRowSetColumns(ARowSet, AParameters); });
}

void TCVNDatabaseContext::LoadRowSet(TCVNRowSet& ARowSet, const TCVNHTTPParameters* AParameters)
{
    RunConnected([&] { GetDataSetContext(ARowSet.Name())->LoadRowSet(ARowSet, AParameters); });
}

void TCVNDatabaseContext::LoadRowSetRowColumn(TCVNRowSet& ARowSet, std::u16string_view AColumnName,
                                              const TCVNHTTPParameters* AParameters, TCVNStream& ARowStream)
{
    RunConnected([&] {
        GetDataSetContext(ARowSet.Name())->LoadRowSetRowColumn(ARowSet, AColumnName, AParameters, ARowStream);
    });
}

void TCVNDatabaseContext::ApplySchemaOperation(TCVNRowSetOperation& AOperation,
                                               std::vector<TCVNRowSet*>& AChangedRowSets)
{
    // Applies one stored operation in the transaction that CommitSchema started. The command calls
    // pass no session, so nothing is logged here.
    TCVNRowSet& rowSet = *AOperation.RowSet();
    TCVNDataSetContext* dataSetContext = GetDataSetContext(rowSet.Name());
    const TCVNRowSetOperationType type = AOperation.OperationType();
    if (type == otDelete) {
        TCVNDataSetCommandContext* command = dataSetContext->PrepareCommand(u"Delete", nullptr);
        try {
            // A delete finds its row by the values before the change, bound under the plain
            // parameter names.
            command->SetParametersFromRow(*AOperation.BeforeRow(), u"");
            command->BeforeExecute();
            command->Execute();
            command->AfterExecute();
        } catch (const Exception& e) {
            command->RaiseRowError(e.Message());
        }
        return;
    }
    if (type != otInsert && type != otUpdate)
        return;
    TCVNDataSetCommandContext* command = dataSetContext->PrepareCommand(type == otInsert ? u"Insert" : u"Update", nullptr);
    TCVNRowSetRow& afterRow = *AOperation.AfterRow();
    try {
        // Old values go under the "Old_" names and new ones under the plain names, as in
        // CommitTransaction, so an update can change a key column.
        if (type == otUpdate)
            command->SetParametersFromRow(*AOperation.BeforeRow(), u"Old_");
        command->SetParametersFromRow(afterRow, u"");
        command->BeforeExecute();
        command->Execute();
        command->AfterExecute();
    } catch (const Exception& e) {
        command->RaiseRowError(e.Message());
    }
    // The row may no longer be in the row set. Output values are then kept just in the operation's
    // copy, and no sorting is needed on its account.
    if (TCVNRowSetRow* row = rowSet.GetRowByID(afterRow.ID())) {
        command->UpdateRowFromParameters(*row);
        // Keeps each row set in the list once, so that CommitSchema sorts it once however many of
        // its rows changed.
        if (std::find(AChangedRowSets.begin(), AChangedRowSets.end(), &rowSet) == AChangedRowSets.end())
            AChangedRowSets.push_back(&rowSet);
    }
    // The operation's copy takes the output values too (a key the database made), so that the BLOB updates that
    // follow select the row by them.
    command->UpdateRowFromParameters(afterRow);
    // Runs after the main command: for an insert the row must exist, with its final key, before a
    // BLOB command can select it.
    dataSetContext->UpdateBlobColumns(afterRow, nullptr);
}

void TCVNDatabaseContext::CommitSchema(TCVNSchema& ASchema)
{
    // Declared outside the connected block because sorting happens after it. A failed commit
    // leaves by exception, and then nothing is sorted.
    std::vector<TCVNRowSet*> changedRowSets;
    RunConnected([&] {
        StartTransaction();
        try {
            // Without an active transaction no operation is applied, but the database transaction
            // is still opened and committed.
            if (TCVNTransaction* transaction = ASchema.ActiveTransaction())
                for (int i = 0; i < transaction->Count(); ++i)
                    ApplySchemaOperation(*transaction->GetOperation(i), changedRowSets);
            Commit();
        } catch (...) {
            try {
                Rollback();
            } catch (...) {
                // Disconnecting ends the transaction without committing it.
            }
            throw;
        }
    });
    // Output values written into stored rows may move them in their sorts.
    for (TCVNRowSet* rowSet : changedRowSets)
        rowSet->SortRows();
}

// ---- TCVNDataSetContext ---------------------------------------------------------------------------------------------

TCVNDataSetContext::TCVNDataSetContext(TCVNDatabaseContext* ADatabaseContext, TCVNDataSet* ADataSet)
    : FDatabaseContext(ADatabaseContext), FDataSet(ADataSet)
{
}

TCVNDataSetContext::~TCVNDataSetContext()
{
    FCommandContexts.clear();
}

TCVNDataSetCommandContext* TCVNDataSetContext::FindCommandContext(std::u16string_view AName,
                                                                  TCVNDatabaseSession* ASession)
{
    auto* command = static_cast<TCVNDataSetCommand*>(FDataSet->Commands().Get(AName));
    // Checked on each call, also before a context already in the list is handed out, because the
    // answer depends on the session.
    if (command == nullptr || !FDatabaseContext->DatabaseVersion()->DataSetCommandExists(*command, ASession))
        return nullptr;
    for (const auto& context : FCommandContexts)
        if (context->Command() == command)
            return context.get();
    // Creating a context may already prepare its SQL on the connection, so this is done on first
    // use instead of for all commands of the dataset. The pointer returned stays valid while the
    // list grows.
    FCommandContexts.push_back(CreateCommandContext(command));
    TCVNDataSetCommandContext* context = FCommandContexts.back().get();
    Initialize();
    return context;
}

TCVNDataSetCommandContext* TCVNDataSetContext::NeedCommandContext(std::u16string_view AName,
                                                                  TCVNDatabaseSession* ASession)
{
    TCVNDataSetCommandContext* context = FindCommandContext(AName, ASession);
    // The caller gets the same not-found error whether the command is missing or
    // DataSetCommandExists turned it down for this session.
    if (context == nullptr)
        FDataSet->Commands().RaiseNotFound(AName);
    return context;
}

void TCVNDataSetContext::LogCommand(const TCVNDataSetCommand& ACommand, TCVNDatabaseSession* ASession)
{
    // Needs a command marked for logging and a session to attribute it to. Row set loading passes
    // no session and so leaves no entry.
    if (!ACommand.Logged() || ASession == nullptr)
        return;
    if (TCVNDatabaseManager* manager = FDatabaseContext->DatabaseManager())
        manager->LogDataSetCommand(FDatabaseContext->DatabaseName(), FDataSet->Name(), ASession, ACommand);
}

TCVNDataSetCommandContext* TCVNDataSetContext::PrepareSelect(TCVNDatabaseSession* ASession,
                                                             const TCVNHTTPParameters* AParameters, int AFetchBlockRows)
{
    TCVNDataSetCommandContext* context = NeedCommandContext(u"Select", ASession);
    // The context may still hold the values of an earlier run. Without this, a parameter that the
    // request leaves out would silently keep its old value.
    context->ClearParameters();
    if (AParameters != nullptr)
        context->SetParametersFromRequest(AParameters, u"");
    // Set on every open: a command context is reused, and only the rows answer reads in one forward pass.
    if (TDataSet* dataSet = context->DataSet())
        dataSet->SetFetchBlockRows(AFetchBlockRows);
    context->Open();
    LogCommand(*context->Command(), ASession);
    return context;
}

TCVNDataSetCommandContext* TCVNDataSetContext::PrepareCommand(std::u16string_view AName,
                                                              TCVNDatabaseSession* ASession)
{
    TCVNDataSetCommandContext* context = NeedCommandContext(AName, ASession);
    // Hands the command back cleared but neither filled nor run; the caller sets the parameters
    // and then executes it.
    context->ClearParameters();
    return context;
}

TCVNDataSetCommandContext* TCVNDataSetContext::PrepareBlobSelect(std::u16string_view AColumnName,
                                                                 TCVNDatabaseSession* ASession,
                                                                 const TCVNHTTPParameters* AParameters, bool AOpen)
{
    // The BLOB of the column "Photo" is read by the dataset's command "SelectPhoto".
    TCVNDataSetCommandContext* context = NeedCommandContext(u"Select" + String(AColumnName), ASession);
    context->ClearParameters();
    // Without AOpen the context comes back with cleared parameters and closed.
    if (AOpen) {
        context->SetParametersFromRequest(AParameters, u"");
        context->Open();
    }
    return context;
}

void TCVNDataSetContext::GetParameters(TCVNJSONWriter& AWriter, TCVNDatabaseSession* ASession)
{
    // The Select is opened with cleared parameters just to describe them; no request values are
    // involved.
    WithOpenCommand([&] { return PrepareSelect(ASession, nullptr); },
                    [&](TCVNDataSetCommandContext& ASelect) { ASelect.WriteParameters(AWriter); });
}

void TCVNDataSetContext::GetColumns(TCVNJSONWriter& AWriter, TCVNDatabaseSession* ASession,
                                    const TCVNHTTPParameters* AParameters)
{
    // The request's parameters are deliberately not bound to the Select here: the columns are
    // described with Null parameters, and AParameters serves only for the "clobcolumns" option.
    WithOpenCommand([&] { return PrepareSelect(ASession, nullptr); },
                    [&](TCVNDataSetCommandContext& ASelect) {
                        bool clob = false;
                        // Missing or unreadable text counts as false, whatever the failed parse
                        // left in the variable.
                        if (AParameters != nullptr && !TryParseBoolean(AParameters->Values(u"clobcolumns"), clob))
                            clob = false;
                        WriteDataSetColumns(*ASelect.DataSet(), AWriter, clob);
                    });
}

void TCVNDataSetContext::GetRows(TCVNJSONWriter& AWriter, TCVNDatabaseSession* ASession,
                                 const TCVNHTTPParameters* AParameters)
{
    WithOpenCommand([&] { return PrepareSelect(ASession, AParameters, DataSetFetchBlockRows); },
                    [&](TCVNDataSetCommandContext& ASelect) {
                        // Built before the first record is read, since it may create and prepare
                        // further command contexts. The reference points into this context and
                        // stays valid while the rows are written.
                        const TCVNColumnParameterNames& names = ColumnParameterNames(*ASelect.DataSet(), ASession);
                        WriteDataSetRows(*ASelect.DataSet(), AWriter, names, LocalizeDateTimes());
                    });
}

void TCVNDataSetContext::GetRowColumn(std::u16string_view AColumnName, TCVNDatabaseSession* ASession,
                                      TBytes& ABytes, const TCVNHTTPParameters* AParameters, String& AContentType)
{
    WithOpenCommand([&] { return PrepareBlobSelect(AColumnName, ASession, AParameters, true); },
                    [&](TCVNDataSetCommandContext& ASelect) {
                        TDataSet& dataSet = *ASelect.DataSet();
                        // The BLOB is taken from the first record of the result; further records
                        // are ignored.
                        dataSet.First();
                        GetBlobValue(dataSet, AColumnName, AContentType, ABytes);
                    });
}

void TCVNDataSetContext::LoadRowSetColumns(TCVNRowSet& ARowSet, const TCVNHTTPParameters* AParameters)
{
    WithOpenCommand([&] { return PrepareSelect(nullptr, AParameters); },
                    [&](TCVNDataSetCommandContext& ASelect) { ARowSet.LoadColumnsFromDataSet(*ASelect.DataSet()); });
}

void TCVNDataSetContext::LoadRowSet(TCVNRowSet& ARowSet, const TCVNHTTPParameters* AParameters)
{
    WithOpenCommand([&] { return PrepareSelect(nullptr, AParameters); },
                    [&](TCVNDataSetCommandContext& ASelect) {
                        // Row sets get the same key names and date handling as the JSON rows, but
                        // the Select runs with the default fetch size.
                        const TCVNColumnParameterNames& names = ColumnParameterNames(*ASelect.DataSet(), nullptr);
                        ARowSet.LoadRowsFromDataSet(*ASelect.DataSet(), names, LocalizeDateTimes());
                    });
}

void TCVNDataSetContext::LoadRowSetRowColumn(TCVNRowSet& ARowSet, std::u16string_view AColumnName,
                                             const TCVNHTTPParameters* AParameters, TCVNStream& ARowStream)
{
    WithOpenCommand([&] { return PrepareBlobSelect(AColumnName, nullptr, AParameters, true); },
                    [&](TCVNDataSetCommandContext& ASelect) {
                        TDataSet& dataSet = *ASelect.DataSet();
                        dataSet.First();
                        ARowSet.LoadRowColumnFromDataSet(dataSet, AColumnName, ARowStream);
                    });
}

const TCVNColumnParameterNames& TCVNDataSetContext::ColumnParameterNames(TDataSet& ASelect,
                                                                         TCVNDatabaseSession* ASession)
{
    // Built once and kept for the life of this context, which ends at Disconnect. The flag is
    // needed because an empty list is a valid result.
    if (FColumnParameterNamesBuilt)
        return FColumnParameterNames;
    TCVNColumnParameterNames names;
    try {
        for (int i = 0; i < ASelect.FieldCount(); ++i) {
            TCVNDataSetCommandContext* command =
                FindCommandContext(u"Select" + ASelect.Fields()[i].FieldName(), ASession);
            // The list keeps one entry per field, in field order, because the row writer looks it
            // up by index. For the fields ID and Photo with a command "SelectPhoto" taking ID, it
            // holds an empty entry and then the list with "ID".
            if (command == nullptr) {
                names.emplace_back();
                continue;
            }
            TStringArray list;
            command->GetParameterNames(list);
            names.emplace_back(std::move(list));
        }
    } catch (const Exception&) {
        // A failure here must not prevent the rows from being read: with an empty list,
        // WriteDataSetRows writes them without load URLs.
        names.clear();
    }
    FColumnParameterNames = std::move(names);
    FColumnParameterNamesBuilt = true;
    return FColumnParameterNames;
}

void TCVNDataSetContext::UpdateBlobColumns(TCVNParameterRow& ARow, TCVNDatabaseSession* ASession)
{
    for (int i = 0; i < ARow.ColumnCount(); ++i) {
        // A BLOB that was not loaded has no content to store, and running its command would
        // overwrite what the database holds.
        if (ARow.ColumnType(i) == ctBlob && !ARow.GetStreamLoaded(i))
            continue;
        // The column "Photo" is stored by the command "UpdatePhoto". Columns of other types are
        // looked up too, so a column without such a command is simply passed over.
        TCVNDataSetCommandContext* command = FindCommandContext(u"Update" + ARow.ColumnName(i), ASession);
        if (command == nullptr)
            continue;
        try {
            command->ClearParameters();
            // Binds the whole row, not just the one column, because the command also needs the key
            // values to select its record.
            command->SetParametersFromRow(ARow, u"");
            command->BeforeExecute();
            command->Execute();
            command->AfterExecute();
            LogCommand(*command->Command(), ASession);
        } catch (const Exception& e) {
            command->RaiseRowError(e.Message());
        }
    }
}

// ---- TCVNDataSetCommandContext --------------------------------------------------------------------------------------

TCVNDataSetCommandContext::TCVNDataSetCommandContext(TCVNDataSetContext* ADataSetContext,
                                                     TCVNDataSetCommand* ACommand)
    : FDataSetContext(ADataSetContext), FCommand(ACommand)
{
}

void TCVNDataSetCommandContext::GetParameterNames(TStringArray& AList) { AList.clear(); }

void TCVNDataSetCommandContext::WriteParameters(TCVNJSONWriter& AWriter)
{
    // A count of zero means the empty callback is not called.
    WriteParameterList(AWriter, 0, nullptr);
}

void TCVNDataSetCommandContext::WriteParameterList(
    TCVNJSONWriter& AWriter, int ACount, const std::function<void(int AIndex, String& AName, TFieldType& AType)>& AParam)
{
    AWriter.BeginObject();
    AWriter.ArrayProperty(u"Params");
    AWriter.BeginArray();
    for (int i = 0; i < ACount; ++i) {
        String name;
        TFieldType type = ftUnknown;
        AParam(i, name, type);
        if (i > 0)
            AWriter.Separator();
        AWriter.BeginObject();
        AWriter.StringProperty(u"Name", name);
        // Memo kinds are reported as strings here, since the request's option for separate memo
        // types does not reach this list.
        AWriter.IntegerProperty(u"Type", FieldTypeToColumnType(type, false));
        AWriter.EndObject();
    }
    AWriter.EndArray();
    AWriter.EndObject();
}

void TCVNDataSetCommandContext::SetParametersFromRequest(const TCVNHTTPParameters* AParameters,
                                                         std::u16string_view APrefix)
{
    if (AParameters == nullptr)
        return;
    // Request text has no other way to express a null, so the word "null" is read as one here.
    for (int i = 0; i < AParameters->Count(); ++i)
        SetParameterText(String(APrefix) + AParameters->Names(i), AParameters->ValueFromIndex(i), true);
}

void TCVNDataSetCommandContext::SetParametersFromRow(TCVNParameterRow& ARow, std::u16string_view APrefix)
{
    for (int i = 0; i < ARow.ColumnCount(); ++i) {
        const String name = String(APrefix) + ARow.ColumnName(i);
        // A BLOB that was not loaded is left alone; after ClearParameters its parameter holds no
        // value.
        if (ARow.ColumnType(i) != ctBlob)
            SetParameterValue(name, ARow.GetValue(i));
        else if (ARow.GetStreamLoaded(i))
            SetParameterStream(name, *ARow.GetStream(i));
    }
}

void TCVNDataSetCommandContext::SetParametersFromJSON(TCVNJSONReader& AReader, int64_t& ARowID,
                                                      std::u16string_view APrefix)
{
    TCVNJSONParser& parser = AReader.Parser();
    // A missing row, such as the one before an insert, arrives as null. The token must still be
    // consumed so that the caller can read on.
    if (AReader.IsNull()) {
        parser.NextToken();
        return;
    }
    AReader.BeginObject();
    do {
        // An object without any property is refused here: a name must follow.
        parser.ErrorIfNotToken(jtString);
        const String name = AReader.GetPropertyName();
        AReader.SkipPropertyName();
        AReader.SkipPropertySeparator();
        if (SameText(name, RowIDPropertyName)) {
            // ReadInteger has already moved past the value, so continue jumps to the loop
            // condition and skips the NextToken below, which would swallow a token.
            ARowID = AReader.ReadInteger();
            continue;
        }
        const String parameter = String(APrefix) + name;
        if (AReader.IsNull()) {
            // An undefined value becomes Null in ValueToVariant.
            SetParameterValue(parameter, TCVNValue());
        } else if (AReader.IsString()) {
            // Passing false keeps a string "null" as text; a real null was handled by the branch
            // above.
            SetParameterText(parameter, AReader.GetPropertyValue(), false);
        } else if (AReader.IsInteger() || AReader.IsFloat() || AReader.IsBoolean()) {
            // Numbers and Booleans are passed on as text, and the parameter's own type decides in
            // TextToVariant how they are read.
            SetParameterText(parameter, AReader.GetLiteral(), false);
        } else {
            parser.ExpectedError(u"String, Number, Boolean or null");
        }
        // Checking and reading a value leaves it as the current token, so it is stepped over here,
        // once for the three kinds of value.
        parser.NextToken();
    } while (AReader.MoreProperties());
    AReader.EndObject();
}

void TCVNDataSetCommandContext::BeginRowResult(TCVNJSONWriter& AWriter, int64_t ARowSetID, int64_t ARowID)
{
    AWriter.BeginObject();
    AWriter.IntegerProperty(u"RowSet", ARowSetID);
    AWriter.IntegerProperty(RowIDPropertyName, ARowID);
    AWriter.ObjectProperty(u"Row");
    // Two objects are now open, as in {"RowSet":3,"CVNRowID":12,"Row":{ with the output parameters
    // to follow. EndRowResult must be called to close both.
    AWriter.BeginObject();
}

void TCVNDataSetCommandContext::EndRowResult(TCVNJSONWriter& AWriter)
{
    AWriter.EndObject();
    AWriter.EndObject();
}

void TCVNDataSetCommandContext::RaiseRowError(std::u16string_view AMessage)
{
    // The message is followed by an empty line, the heading and then the input values. This method
    // does not return.
    throw Exception(String(AMessage) + u":" + String(CRLF) + String(CRLF) + u"Row values:" + String(CRLF) +
                    GetParameterValuesText(u""));
}

void TCVNDataSetCommandContext::CheckSQL() const
{
    // SQL of blanks alone counts as missing. The check is made when the command runs, because the
    // constructor accepts such a command.
    if (TrimText(FCommand->SQL()).empty())
        throw Exception(FormatMessageParams(u"The SQL is missing in the %s command for the %s dataset",
                                            {FCommand->Name(), FDataSetContext->DataSet()->Name()}));
}

void TCVNDataSetCommandContext::RaiseNoRowsAffected() const
{
    throw Exception(FormatMessageParams(u"No rows affected by the %s command execution for the %s dataset",
                                        {FCommand->Name(), FDataSetContext->DataSet()->Name()}));
}

// ---- TCVNQueryCommandContext ----------------------------------------------------------------------------------------

TCVNQueryCommandContext::TCVNQueryCommandContext(TCVNDataSetContext* ADataSetContext, TCVNDataSetCommand* ACommand,
                                                 std::unique_ptr<TCustomQuery> AQuery)
    : TCVNDataSetCommandContext(ADataSetContext, ACommand), FQuery(std::move(AQuery))
{
    // Raising here would make it impossible even to look the command up, for example in
    // ColumnParameterNames. CheckSQL reports it on use, naming the command and the dataset.
    if (TrimText(ACommand->SQL()).empty())
        return;
    FQuery->SetSQL(ACommand->SQL());
    FQuery->Prepare();
}

TCVNQueryCommandContext::TCVNQueryCommandContext(TCVNDataSetContext* ADataSetContext, TCVNDataSetCommand* ACommand)
    : TCVNDataSetCommandContext(ADataSetContext, ACommand)
{
}

TCVNQueryCommandContext::~TCVNQueryCommandContext()
{
    FQuery.reset();
}

TParam* TCVNQueryCommandContext::FindParameter(std::u16string_view AName)
{
    // The name as given is tried first, then its identifier form, so that a column name with
    // blanks reaches the parameter of a generated command. Null means that the command has no such
    // parameter.
    if (TParam* param = QueryParams().FindParam(AName))
        return param;
    return QueryParams().FindParam(ParameterIdentifier(AName));
}

void TCVNQueryCommandContext::GetParameterNames(TStringArray& AList)
{
    AList.clear();
    for (int i = 0; i < QueryParams().Count(); ++i)
        AList.push_back(QueryParams()[i].Name());
}

void TCVNQueryCommandContext::WriteParameters(TCVNJSONWriter& AWriter)
{
    WriteParameterList(AWriter, QueryParams().Count(), [this](int AIndex, String& AName, TFieldType& AType) {
        const TParam& param = QueryParams()[AIndex];
        AName = param.Name();
        AType = param.DataType();
    });
}

void TCVNQueryCommandContext::ClearParameters()
{
    // Clears output parameters too, so a result of the previous run cannot be taken for one of the
    // next.
    for (int i = 0; i < QueryParams().Count(); ++i)
        QueryParams()[i].Clear();
}

void TCVNQueryCommandContext::SetParameterValue(std::u16string_view AName, const TCVNValue& AValue)
{
    // A name without a parameter is ignored on purpose: a row usually carries more columns than a
    // command uses, and a delete may need just the key.
    if (TParam* param = FindParameter(AName))
        param->SetValue(ValueToVariant(param->DataType(), AValue, LocalizeDateTimes()));
}

void TCVNQueryCommandContext::SetParameterStream(std::u16string_view AName, TCVNStream& AStream)
{
    if (TParam* param = FindParameter(AName)) {
        // The adapter lives for this call alone, so the parameter has to take in the stream's
        // content before it returns.
        TCVNStreamAdapter adapter(&AStream);
        param->LoadFromStream(adapter, ftBlob);
    }
}

void TCVNQueryCommandContext::SetParameterText(std::u16string_view AName, std::u16string_view AText, bool ANullText)
{
    if (TParam* param = FindParameter(AName))
        param->SetValue(TextToVariant(param->DataType(), AText, LocalizeDateTimes(), ANullText));
}

String TCVNQueryCommandContext::GetParameterValuesText(std::u16string_view APrefix)
{
    String text;
    bool first = true;
    for (int i = 0; i < QueryParams().Count(); ++i) {
        const TParam& param = QueryParams()[i];
        // Lists values without names, one per line, in parameter order. Pure output parameters are
        // left out because they are not part of the row that failed.
        if (!IsInputParameter(param) || !StartsWithText(param.Name(), APrefix))
            continue;
        if (!first)
            text += CRLF;
        first = false;
        // An error text goes into answers and the event log: a secret stays masked there.
        if (IsSecretPropertyName(param.Name()) && !param.Value().IsClear())
            text += SecretMask;
        else
            text += VariantToText(param.DataType(), param.Value(), LocalizeDateTimes());
    }
    return text;
}

void TCVNQueryCommandContext::UpdateRowFromParameters(TCVNParameterRow& ARow)
{
    for (int i = 0; i < QueryParams().Count(); ++i) {
        const TParam& param = QueryParams()[i];
        if (!IsOutputParameter(param))
            continue;
        // Output parameters are matched to columns by name; one without a column, such as a return
        // code, is skipped.
        const int column = ARow.IndexOfColumn(param.Name());
        if (column < 0)
            continue;
        const Variant& value = param.Value();
        // Starts undefined and stays so for a Null, which then replaces the column's earlier
        // value.
        TCVNValue result;
        if (value.IsOrdinal())
            result.SetInteger(value.AsInt64());
        else if (value.IsFloat())
            result.SetDouble(value.AsDouble());
        else if (value.VarType() == varUString || value.VarType() == varString)
            result.SetString(value.AsString());
        ARow.SetValue(column, result);
    }
}

void TCVNQueryCommandContext::WriteOutputParameters(TCVNJSONWriter& AWriter)
{
    for (int i = 0; i < QueryParams().Count(); ++i) {
        const TParam& param = QueryParams()[i];
        // Writes bare properties, so an object must be open; in CommitTransaction that is the
        // "Row" object of BeginRowResult.
        if (IsOutputParameter(param))
            WriteVariantProperty(param.Name(), param.DataType(), param.Value(), LocalizeDateTimes(), AWriter);
    }
}

void TCVNQueryCommandContext::Open()
{
    CheckSQL();
    OpenQuery();
}

void TCVNQueryCommandContext::Close() { CloseQuery(); }

void TCVNQueryCommandContext::Execute()
{
    CheckSQL();
    // A statement that changes no row counts as a failure. An update whose row was meanwhile
    // deleted therefore raises, and the whole transaction is rolled back. Just an exact zero does
    // this; a negative result passes.
    if (ExecuteQuery() == 0)
        RaiseNoRowsAffected();
}

// ---- TCVNDatabaseContextHolder --------------------------------------------------------------------------------------

TCVNDatabaseContextHolder::TCVNDatabaseContextHolder(TCVNDatabaseManager& AManager, std::u16string_view ADatabaseName,
                                                     TCVNDatabaseSession* ASession)
    : FManager(AManager), FContext(AManager.GetDatabaseContext(ADatabaseName, ASession))
{
}

// Gives back the context that the constructor obtained, so a holder on the stack returns it even
// when the request ends in an exception.
TCVNDatabaseContextHolder::~TCVNDatabaseContextHolder()
{
    try {
        FManager.PutDatabaseContext(FContext);
    } catch (...) {
        // Giving a context back takes only locks; nothing here may escape a destructor.
    }
}
