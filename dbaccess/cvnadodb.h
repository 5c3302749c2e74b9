// The ADO back-end (engine type 2): the database, dataset and command contexts over our ADO classes on ODBC, with
// the connection settings read from the definition's property bag at every connect.
#pragma once

#include <memory>

#include "dbaccess/cvndbcontext.h"
#include "platform/adodb.h"

class TCVNADODatabaseContext : public TCVNDatabaseContext {
public:
    explicit TCVNADODatabaseContext(TCVNDatabaseVersion* ADatabaseVersion);
    ~TCVNADODatabaseContext() override;

    TADOConnection& Connection() { return *FADOConnection; }

    bool GetConnected() override;
    // Applies "Attributes", "CommandTimeout", "ConnectionString", "ConnectionTimeout", "ConnectOptions",
    // "CursorLocation", "DefaultDatabase", "IsolationLevel", "KeepConnection", "Mode" and "Provider" in this order
    // (a key the bag lacks leaves the component's value; a login is never prompted for), then opens the connection.
    void Connect() override;
    // The base Disconnect (the dataset contexts go first), then the connection closes.
    void Disconnect() override;
    void GetTableNames(TStringArray& AList) override;
    // The table's columns with their types and the columns of its primary key, else of its first unique index.
    // With the real column types the generated Insert and Update leave BLOB columns (and their content types) to
    // the BLOB commands, which are generated too: an Update bound from a client row, which carries no BLOB values,
    // never clears a row's BLOB. Raises "The %s table does not exist" for a table the data source does not describe.
    TCVNSQLTable DescribeTable(const String& ATableName) override;
    void StartTransaction() override;
    void Commit() override;
    void Rollback() override;
    std::unique_ptr<TCVNDataSetContext> CreateDataSetContext(TCVNDataSet* ADataSet) override;

private:
    std::unique_ptr<TADOConnection> FADOConnection;
};

class TCVNADODataSetContext : public TCVNDataSetContext {
public:
    TCVNADODataSetContext(TCVNADODatabaseContext* ADatabaseContext, TCVNDataSet* ADataSet);

    std::unique_ptr<TCVNDataSetCommandContext> CreateCommandContext(TCVNDataSetCommand* ACommand) override;

private:
    TCVNADODatabaseContext* FADOContext; // borrowed: the database context owns this one
};

// A command on the context's connection; every command but "Select" runs without records.
class TCVNADODataSetCommandContext : public TCVNQueryCommandContext {
public:
    TCVNADODataSetCommandContext(TCVNADODataSetContext* ADataSetContext, TADOConnection& AConnection,
                                 TCVNDataSetCommand* ACommand);
};
