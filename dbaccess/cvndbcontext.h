// Engine-neutral connection, dataset and command contexts through which requests reach a database definition's
// engine, the registration point of the engines' context factories, and the command context over a platform query.
//
// A request takes a database context from the pool of the definition's current version (TCVNDatabaseManager), runs
// one operation on it and gives it back. Every operation connects at its start and disconnects at its end, also after
// a failure, and disconnecting frees the dataset and command contexts made during the operation; a pooled context
// therefore holds its engine objects but never an open connection or query. A context and everything under it is
// used by one request at a time and takes no locks, except to read or change the live definitions.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>
#include <vector>

#include "dbaccess/cvndatasetjson.h"
#include "dbaccess/cvndbmgr.h"
#include "dbaccess/cvnsqlgen.h"
#include "foundation/cvnjson.h"
#include "foundation/cvnstream.h"
#include "platform/db.h"
#include "vm/cvnvalue.h"

class TCVNHTTPParameters;
class TCVNDataSetContext;
class TCVNDataSetCommandContext;
class TCVNRowSet;
class TCVNRowSetOperation;
class TCVNSchema;

// Rows a dataset's rows answer holds at a time while it reads the result forward (back-ends that can fetch in
// blocks; the others hold what they hold).
constexpr int DataSetFetchBlockRows = 1024;

// ---- Rows that bind parameters --------------------------------------------------------------------------------------

// What the command contexts need of a row of a server application's row set: its columns with their type ids, its
// values and its loaded BLOB streams. The row sets implement it.
class TCVNParameterRow {
public:
    virtual ~TCVNParameterRow() = default;

    virtual int ColumnCount() const = 0;
    virtual String ColumnName(int AIndex) const = 0;
    virtual TCVNColumnType ColumnType(int AIndex) const = 0;
    // -1 when the row has no such column (names compare without regard to case).
    virtual int IndexOfColumn(std::u16string_view AName) const = 0;
    virtual TCVNValue GetValue(int AIndex) = 0;
    // Ignored for BLOB columns.
    virtual void SetValue(int AIndex, const TCVNValue& AValue) = 0;
    // A BLOB or memo column whose stream exists; the stream then, else none.
    virtual bool GetStreamLoaded(int AIndex) const = 0;
    virtual TCVNStream* GetStream(int AIndex) = 0;
};

// ---- Engine registration --------------------------------------------------------------------------------------------

class TCVNDatabaseContext;

// Makes a new database context of an engine for a definition version.
using TCVNDatabaseContextFactory = std::function<std::unique_ptr<TCVNDatabaseContext>(TCVNDatabaseVersion*)>;

// The engine's name in messages: "Halvex", "OSPRAX", "ADO", else the number.
String DatabaseEngineName(int32_t AEngineType);
// Registers (or replaces) the factory of an engine type; a registration takes precedence over an engine built into
// the server (ADO, type 2, dbaccess/cvnadodb.h). The SQL and ISAM engines register themselves for types 0 and 1.
// Thread-safe.
void RegisterDatabaseEngine(int32_t AEngineType, TCVNDatabaseContextFactory AFactory);
// Removes a registration (a built-in engine of that type then serves it again).
void UnregisterDatabaseEngine(int32_t AEngineType);
// A new context of the version's engine. An engine without a factory raises "The %s database engine is not
// available" (its name); nothing pretends to connect.
std::unique_ptr<TCVNDatabaseContext> CreateDatabaseContext(TCVNDatabaseVersion* ADatabaseVersion);

// "Invalid value %s for the database setting %s": a definition's property that its engine cannot take.
[[noreturn]] void RaiseDatabaseSettingError(std::u16string_view AKey, const Variant& AValue);
// An ordinal setting within 0..AMax (else RaiseDatabaseSettingError).
int32_t DatabaseSettingOrdinal(std::u16string_view AKey, const Variant& AValue, int32_t AMax);

// ---- Database context -----------------------------------------------------------------------------------------------

// One engine connection for one definition version, with the dataset contexts of the operation in progress. An
// engine subclass supplies the connection, the table descriptions, transactions and its dataset contexts; its own
// destructor must call its Disconnect (the base destructor reaches only the base part).
class TCVNDatabaseContext : public TCVNObject {
public:
    explicit TCVNDatabaseContext(TCVNDatabaseVersion* ADatabaseVersion);
    // Frees the cached dataset contexts.
    ~TCVNDatabaseContext() override;

    TCVNDatabaseVersion* DatabaseVersion() const { return FDatabaseVersion; }
    // The registry of the version's database (none for a temporary database of a connection test).
    TCVNDatabaseManager* DatabaseManager() const;
    // The live database's name, read under the registry's lock (call without locks held).
    String DatabaseName() const;

    // ---- Engine operations
    virtual bool GetConnected() = 0;
    // Opens the engine connection from the version's properties. Connecting an open context does nothing.
    virtual void Connect() = 0;
    // Frees the cached dataset contexts (and with them their command contexts and queries); subclasses call it and
    // then close their connection.
    virtual void Disconnect();
    // Connect, then Disconnect; writes "Result" (true) and "Message" (empty), or false and the failure's message.
    virtual void Test(TCVNJSONWriter& AWriter);
    // The engine's database names; the base clears the list.
    virtual void GetDatabaseNames(TStringArray& AList);
    // Connect, the table names, Disconnect (also on failure).
    virtual void GetTableNames(TStringArray& AList) = 0;
    // The description of a table that the command generator needs (columns and key), read on the open connection.
    virtual TCVNSQLTable DescribeTable(const String& ATableName) = 0;
    // The key condition of a described table with APrefix (Old_ for the values before an update).
    virtual String GetKeyWhereClause(const TCVNSQLTable& ATable, std::u16string_view APrefix);
    // The standard commands of a described table (the generator's list).
    virtual std::vector<TCVNGeneratedCommand> GetGeneratedCommands(const TCVNSQLTable& ATable,
                                                                   const TCVNGenerateOptions& AOptions);
    // Adds the generated commands, in order, to the dataset of the live definition with an empty description and not
    // logged. A command name that exists stops with the database's update error; commands added before stay.
    void GenerateCommands(const String& ADataSetName, const TCVNSQLTable& ATable, const TCVNGenerateOptions& AOptions);
    // Connect, describe the table, GenerateCommands, Disconnect (also on failure).
    virtual void GenerateDataSetCommands(const String& ADataSetName, const String& ATableName,
                                         const TCVNGenerateOptions& AOptions);
    virtual void StartTransaction() = 0;
    virtual void Commit() = 0;
    virtual void Rollback() = 0;
    virtual std::unique_ptr<TCVNDataSetContext> CreateDataSetContext(TCVNDataSet* ADataSet) = 0;

    // The cached context of the dataset, else a new one (cached, then Initialize).
    TCVNDataSetContext* GetDataSetContext(TCVNDataSet* ADataSet);
    // The same for the snapshot's dataset of that name ("The dataset %s does not exist").
    TCVNDataSetContext* GetDataSetContext(std::u16string_view ADataSetName);
    int DataSetContextCount() const { return static_cast<int>(FDataSetContexts.size()); }

    // ---- Dataset operations, each connected for its run
    // "DataSets": the names of the live definition's datasets in name order that match AFilter ("*" for all; a
    // wildcard mask without regard to case), without connecting.
    void GetDataSets(std::u16string_view AFilter, TCVNJSONWriter& AWriter, TCVNDatabaseSession* ASession);
    void GetDataSetParameters(std::u16string_view AName, TCVNJSONWriter& AWriter, TCVNDatabaseSession* ASession);
    void GetDataSetColumns(std::u16string_view AName, TCVNJSONWriter& AWriter, const TCVNHTTPParameters* AParameters,
                           TCVNDatabaseSession* ASession);
    void GetDataSetRows(std::u16string_view AName, TCVNJSONWriter& AWriter, const TCVNHTTPParameters* AParameters,
                        TCVNDatabaseSession* ASession);
    void GetDataSetRowColumn(std::u16string_view ADataSetName, std::u16string_view AColumnName, TBytes& ABytes,
                             const TCVNHTTPParameters* AParameters, String& AContentType,
                             TCVNDatabaseSession* ASession);
    // Reads a client transaction ({"Operations": [...]}) and runs it in one database transaction, answering
    // {"Rows": [...]} with the output parameters of each insert and update. All or nothing: any failure, including
    // a malformed request part way, rolls back every operation and propagates.
    void CommitTransaction(TCVNJSONReader& AReader, TCVNJSONWriter& AWriter, TCVNDatabaseSession* ASession);

    // ---- Row sets of server applications: the dataset named like the row set, no session (no privilege checks,
    // no logging), each connected for its run
    // The columns of the Select result (opened with AParameters) replace the row set's columns and rows.
    void LoadRowSetColumns(TCVNRowSet& ARowSet, const TCVNHTTPParameters* AParameters);
    // The rows of the Select result (opened with AParameters) are added to the row set, BLOBs by their load URLs.
    void LoadRowSet(TCVNRowSet& ARowSet, const TCVNHTTPParameters* AParameters);
    // The value of a BLOB column, selected by "Select" + column with AParameters (the load URL's), into ARowStream.
    void LoadRowSetRowColumn(TCVNRowSet& ARowSet, std::u16string_view AColumnName,
                             const TCVNHTTPParameters* AParameters, TCVNStream& ARowStream);
    // Applies the operations of the schema's active transaction in one database transaction: each insert and update
    // with its "Insert" or "Update" command (an update's key from the row before it, "Old_" + column), the output
    // values into the stored row, then the row's BLOB and column update commands; each delete with "Delete". All or
    // nothing: a failure rolls every operation back and propagates (inside an operation as its row error).
    void CommitSchema(TCVNSchema& ASchema);

protected:
    // Connect, AAction, Disconnect (also on failure; a failure to disconnect after a failure is dropped).
    void RunConnected(const std::function<void()>& AAction);

private:
    // One operation of a schema's transaction, inside CommitSchema's database transaction.
    void ApplySchemaOperation(TCVNRowSetOperation& AOperation, std::vector<TCVNRowSet*>& AChangedRowSets);

    TCVNDatabaseVersion* FDatabaseVersion; // borrowed: the version owns the pool that holds this context
    std::vector<std::unique_ptr<TCVNDataSetContext>> FDataSetContexts;
};

// ---- Dataset context ------------------------------------------------------------------------------------------------

// One dataset of a version on its database context: the command contexts made during the operation, and the
// dataset operations.
class TCVNDataSetContext : public TCVNObject {
public:
    TCVNDataSetContext(TCVNDatabaseContext* ADatabaseContext, TCVNDataSet* ADataSet);
    ~TCVNDataSetContext() override;

    TCVNDatabaseContext* DatabaseContext() const { return FDatabaseContext; }
    TCVNDataSet* DataSet() const { return FDataSet; }
    bool LocalizeDateTimes() const { return FDataSet->LocalizeDateTimes(); }

    virtual std::unique_ptr<TCVNDataSetCommandContext> CreateCommandContext(TCVNDataSetCommand* ACommand) = 0;
    // For each column that is not a BLOB, and each BLOB column whose stream is loaded: the optional command
    // "Update" + column; when usable, its parameters from the row, executed and logged. Failures become row errors.
    virtual void UpdateBlobColumns(TCVNParameterRow& ARow, TCVNDatabaseSession* ASession);
    // Runs after each new command context.
    virtual void Initialize() {}

    // The command context of a usable command: one that exists and that the session (if any) may use. None for a
    // command that is not usable.
    TCVNDataSetCommandContext* FindCommandContext(std::u16string_view AName, TCVNDatabaseSession* ASession);
    // The same, raising "The dataset command %s does not exist" when it is not usable.
    TCVNDataSetCommandContext* NeedCommandContext(std::u16string_view AName, TCVNDatabaseSession* ASession);
    // The manager's log entry for a command marked Logged (nothing without a session).
    void LogCommand(const TCVNDataSetCommand& ACommand, TCVNDatabaseSession* ASession);

    // "Select" opened with the request parameters (none: without), logged when marked. AFetchBlockRows > 0 opens
    // it for one forward pass that holds about that many rows at a time (TDataSet::SetFetchBlockRows).
    TCVNDataSetCommandContext* PrepareSelect(TCVNDatabaseSession* ASession, const TCVNHTTPParameters* AParameters,
                                             int AFetchBlockRows = 0);
    // "Insert", "Update" or "Delete" with its parameters cleared.
    TCVNDataSetCommandContext* PrepareCommand(std::u16string_view AName, TCVNDatabaseSession* ASession);
    // "Select" + column with its parameters cleared; with AOpen bound to the request parameters and opened.
    TCVNDataSetCommandContext* PrepareBlobSelect(std::u16string_view AColumnName, TCVNDatabaseSession* ASession,
                                                 const TCVNHTTPParameters* AParameters, bool AOpen);

    void GetParameters(TCVNJSONWriter& AWriter, TCVNDatabaseSession* ASession);
    void GetColumns(TCVNJSONWriter& AWriter, TCVNDatabaseSession* ASession, const TCVNHTTPParameters* AParameters);
    void GetRows(TCVNJSONWriter& AWriter, TCVNDatabaseSession* ASession, const TCVNHTTPParameters* AParameters);
    void GetRowColumn(std::u16string_view AColumnName, TCVNDatabaseSession* ASession, TBytes& ABytes,
                      const TCVNHTTPParameters* AParameters, String& AContentType);

    // The row-set operations of the database context, without a session.
    void LoadRowSetColumns(TCVNRowSet& ARowSet, const TCVNHTTPParameters* AParameters);
    void LoadRowSet(TCVNRowSet& ARowSet, const TCVNHTTPParameters* AParameters);
    void LoadRowSetRowColumn(TCVNRowSet& ARowSet, std::u16string_view AColumnName,
                             const TCVNHTTPParameters* AParameters, TCVNStream& ARowStream);

    // Built once, on the first rows request: per field of the opened Select, the parameter names of its "Select" +
    // field command when usable. A failure while building leaves no list.
    const TCVNColumnParameterNames& ColumnParameterNames(TDataSet& ASelect, TCVNDatabaseSession* ASession);

private:
    TCVNDatabaseContext* FDatabaseContext; // borrowed: the database context owns this one
    TCVNDataSet* FDataSet;                 // borrowed: the version's snapshot
    std::vector<std::unique_ptr<TCVNDataSetCommandContext>> FCommandContexts;
    bool FColumnParameterNamesBuilt = false;
    TCVNColumnParameterNames FColumnParameterNames;
};

// ---- Command context ------------------------------------------------------------------------------------------------

// One dataset command on the connection: the engine's query prepared with the command's SQL, its parameters, and
// opening, execution and result writing. Parameter names are looked up through ParameterIdentifier (a column name
// "Unit Price" binds the parameter "Unit_Price"); a name that is no parameter of the query is ignored.
class TCVNDataSetCommandContext : public TCVNObject {
public:
    TCVNDataSetCommandContext(TCVNDataSetContext* ADataSetContext, TCVNDataSetCommand* ACommand);

    TCVNDataSetContext* DataSetContext() const { return FDataSetContext; }
    TCVNDataSetCommand* Command() const { return FCommand; }
    TDataSet* DataSet() { return GetDataSet(); }
    bool LocalizeDateTimes() const { return FDataSetContext->LocalizeDateTimes(); }

    virtual TDataSet* GetDataSet() = 0;
    // The list cleared; the engines add every parameter name in order.
    virtual void GetParameterNames(TStringArray& AList);
    // {"Params": [{"Name", "Type"} ...]}; the base writes an empty array.
    virtual void WriteParameters(TCVNJSONWriter& AWriter);
    // Every parameter's value becomes Null; the base has none.
    virtual void ClearParameters() {}
    // SetParameterText(APrefix + name, value) for each request parameter in order; nothing without parameters.
    virtual void SetParametersFromRequest(const TCVNHTTPParameters* AParameters, std::u16string_view APrefix);
    // For each column of the row: a non-BLOB column binds its value; a BLOB column with a loaded stream binds the
    // stream; an unloaded BLOB column binds nothing.
    virtual void SetParametersFromRow(TCVNParameterRow& ARow, std::u16string_view APrefix);
    // A row object ({"name": value, ...}, at least one property) or null (nothing). "CVNRowID" sets ARowID; every
    // other property binds APrefix + name: a JSON null gives Null, a string its text (the text "null" stays text),
    // numbers and Booleans their literal text. An object or array as a value is refused with the reader's
    // "Expected" error.
    virtual void SetParametersFromJSON(TCVNJSONReader& AReader, int64_t& ARowID, std::u16string_view APrefix);
    virtual void SetParameterValue(std::u16string_view AName, const TCVNValue& AValue) = 0;
    virtual void SetParameterStream(std::u16string_view AName, TCVNStream& AStream) = 0;
    // ANullText: whether the text "null" (any case) stands for Null (request parameters) or is text (JSON strings).
    virtual void SetParameterText(std::u16string_view AName, std::u16string_view AText, bool ANullText) = 0;
    // The values of the input parameters whose names begin with APrefix, one line each (CR LF between lines).
    virtual String GetParameterValuesText(std::u16string_view APrefix) = 0;
    // Output values copied into the row's columns of the same names.
    virtual void UpdateRowFromParameters(TCVNParameterRow& ARow) = 0;
    // BeginObject, "RowSet", "CVNRowID", then "Row" opened.
    void BeginRowResult(TCVNJSONWriter& AWriter, int64_t ARowSetID, int64_t ARowID);
    virtual void WriteOutputParameters(TCVNJSONWriter& AWriter) = 0;
    void EndRowResult(TCVNJSONWriter& AWriter);
    // AMessage, ":", two line breaks, "Row values:", a line break, and the input parameter values.
    [[noreturn]] void RaiseRowError(std::u16string_view AMessage);

    // "The SQL is missing in the %s command for the %s dataset" for an empty or blank SQL text.
    virtual void Open() = 0;
    virtual void Close() = 0;
    virtual void BeforeExecute() {}
    // The same SQL check; "No rows affected by the %s command execution for the %s dataset" when nothing changed.
    virtual void Execute() = 0;
    virtual void AfterExecute() {}

protected:
    void CheckSQL() const;
    [[noreturn]] void RaiseNoRowsAffected() const;
    // {"Params": [{"Name", "Type"} ...]} of ACount parameters, the name and field type of each from AParam.
    static void WriteParameterList(TCVNJSONWriter& AWriter, int ACount,
                                   const std::function<void(int AIndex, String& AName, TFieldType& AType)>& AParam);

private:
    TCVNDataSetContext* FDataSetContext; // borrowed
    TCVNDataSetCommand* FCommand;        // borrowed: the version's snapshot
};

// The command context of an engine whose queries are platform SQL datasets (TCustomQuery): the engine hands over
// its query, already on the context's connection; the command's SQL is set and prepared here (a preparation
// failure fails the creation).
class TCVNQueryCommandContext : public TCVNDataSetCommandContext {
public:
    TCVNQueryCommandContext(TCVNDataSetContext* ADataSetContext, TCVNDataSetCommand* ACommand,
                            std::unique_ptr<TCustomQuery> AQuery);
    ~TCVNQueryCommandContext() override;

    TCustomQuery& Query() { return *FQuery; }

    TDataSet* GetDataSet() override { return FQuery.get(); }
    void GetParameterNames(TStringArray& AList) override;
    void WriteParameters(TCVNJSONWriter& AWriter) override;
    void ClearParameters() override;
    void SetParameterValue(std::u16string_view AName, const TCVNValue& AValue) override;
    void SetParameterStream(std::u16string_view AName, TCVNStream& AStream) override;
    void SetParameterText(std::u16string_view AName, std::u16string_view AText, bool ANullText) override;
    // Parameters whose names are secret (they contain "Password") show the mask instead of their values.
    String GetParameterValuesText(std::u16string_view APrefix) override;
    void UpdateRowFromParameters(TCVNParameterRow& ARow) override;
    void WriteOutputParameters(TCVNJSONWriter& AWriter) override;
    void Open() override;
    void Close() override;
    void Execute() override;

protected:
    // For an engine whose query is not a platform query: the subclass keeps its query, sets its SQL and prepares
    // it, and supplies the hooks below.
    TCVNQueryCommandContext(TCVNDataSetContext* ADataSetContext, TCVNDataSetCommand* ACommand);
    TParam* FindParameter(std::u16string_view AName);
    virtual TParams& QueryParams() { return FQuery->Params(); }
    virtual void OpenQuery() { FQuery->Open(); }
    virtual void CloseQuery() { FQuery->Close(); }
    // The rows affected.
    virtual int64_t ExecuteQuery() { return FQuery->ExecSQL(); }

private:
    std::unique_ptr<TCustomQuery> FQuery;
};

// A database context that has been taken from the pool, given back when the holder goes (also after a failure).
class TCVNDatabaseContextHolder {
public:
    TCVNDatabaseContextHolder(TCVNDatabaseManager& AManager, std::u16string_view ADatabaseName,
                              TCVNDatabaseSession* ASession);
    ~TCVNDatabaseContextHolder();
    TCVNDatabaseContextHolder(const TCVNDatabaseContextHolder&) = delete;
    TCVNDatabaseContextHolder& operator=(const TCVNDatabaseContextHolder&) = delete;

    TCVNDatabaseContext* operator->() const { return FContext.get(); }
    TCVNDatabaseContext& operator*() const { return *FContext; }

private:
    TCVNDatabaseManager& FManager;
    std::unique_ptr<TCVNDatabaseContext> FContext;
};
