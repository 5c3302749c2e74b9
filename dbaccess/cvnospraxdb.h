// The ISAM back-end (engine type 1): the database, dataset and command contexts over the ISAM engine's session,
// database, table and query components, with the connection settings read from the definition's property bag at
// every connect; and the start-up step that activates the embedded ISAM engine and registers the back-end.
#pragma once

#include <memory>

#include "dbaccess/cvndbcontext.h"
#include "platform/stream.h"

namespace osprax {
class TOSPRAXDatabase;
class TOSPRAXParam;
class TOSPRAXQuery;
class TOSPRAXSession;
class TOSPRAXTable;
} // namespace osprax

class TCVNOSPRAXDatabaseContext : public TCVNDatabaseContext {
public:
    explicit TCVNOSPRAXDatabaseContext(TCVNDatabaseVersion* ADatabaseVersion);
    ~TCVNOSPRAXDatabaseContext() override;

    osprax::TOSPRAXSession& Session() { return *FOSPRAXSession; }
    osprax::TOSPRAXDatabase& Database() { return *FOSPRAXDatabase; }

    bool GetConnected() override;
    // Applies the session settings of the property bag (each defaulting to the session's current value), names the
    // session after the definition and this context, activates it, adds the "TablePasswords" (";"-separated,
    // trimmed, empty pieces skipped) and opens the database: for a local session the directory "DatabaseName" under
    // the name "OSPRAX_Database"; for a remote one the remote database of that name. No prompt ever appears: a
    // missing table password or remote login fails with the engine's error.
    void Connect() override;
    // The base Disconnect (the dataset contexts go first), then the database closes and the session ends.
    void Disconnect() override;
    void GetTableNames(TStringArray& AList) override;
    // The table's columns and the key of its primary index, else of its first unique index (an automatic primary
    // index over the record numbers is no key); a case-insensitive text key compares with UPPER.
    TCVNSQLTable DescribeTable(const String& ATableName) override;
    void StartTransaction() override;
    void Commit() override;
    void Rollback() override;
    std::unique_ptr<TCVNDataSetContext> CreateDataSetContext(TCVNDataSet* ADataSet) override;

private:
    std::unique_ptr<osprax::TOSPRAXSession> FOSPRAXSession;
    std::unique_ptr<osprax::TOSPRAXDatabase> FOSPRAXDatabase;
};

class TCVNOSPRAXDataSetContext : public TCVNDataSetContext {
public:
    TCVNOSPRAXDataSetContext(TCVNOSPRAXDatabaseContext* ADatabaseContext, TCVNDataSet* ADataSet);

    std::unique_ptr<TCVNDataSetCommandContext> CreateCommandContext(TCVNDataSetCommand* ACommand) override;

private:
    TCVNOSPRAXDatabaseContext* FOSPRAXContext; // borrowed: the database context owns this one
};

// A command as an ISAM query on the context's database, asking for a live result (else a streamed one) and prepared
// at creation when the command has SQL. A parameter name with blanks binds the query parameter with "_" in their place.
class TCVNOSPRAXDataSetCommandContext : public TCVNDataSetCommandContext {
public:
    TCVNOSPRAXDataSetCommandContext(TCVNOSPRAXDataSetContext* ADataSetContext, TCVNOSPRAXDatabaseContext& ADatabase,
                                    TCVNDataSetCommand* ACommand);
    ~TCVNOSPRAXDataSetCommandContext() override;

    osprax::TOSPRAXQuery& Query() { return *FQuery; }

    TDataSet* GetDataSet() override;
    void GetParameterNames(TStringArray& AList) override;
    void WriteParameters(TCVNJSONWriter& AWriter) override;
    void ClearParameters() override;
    void SetParameterValue(std::u16string_view AName, const TCVNValue& AValue) override;
    void SetParameterStream(std::u16string_view AName, TCVNStream& AStream) override;
    void SetParameterText(std::u16string_view AName, std::u16string_view AText, bool ANullText) override;
    // Every parameter whose name begins with APrefix; secret names show the mask.
    String GetParameterValuesText(std::u16string_view APrefix) override;
    // The engine's query parameters carry no output values.
    void UpdateRowFromParameters(TCVNParameterRow&) override {}
    void WriteOutputParameters(TCVNJSONWriter&) override {}
    void Open() override;
    void Close() override;
    void Execute() override;

private:
    std::unique_ptr<TCVNStreamAdapter> FStreamAdapter;
    std::unique_ptr<osprax::TOSPRAXQuery> FQuery;

    osprax::TOSPRAXParam* FindParameter(std::u16string_view AName);
};

// The embedded ISAM engine for the life of the object: the components are initialised and the engine activated
// (a failure stops the start-up), and the back-end serves engine type 1. Its end unregisters the back-end and frees
// the components. One at a time in a process.
class TCVNOSPRAXEngineScope {
public:
    TCVNOSPRAXEngineScope();
    ~TCVNOSPRAXEngineScope();
    TCVNOSPRAXEngineScope(const TCVNOSPRAXEngineScope&) = delete;
    TCVNOSPRAXEngineScope& operator=(const TCVNOSPRAXEngineScope&) = delete;
};
