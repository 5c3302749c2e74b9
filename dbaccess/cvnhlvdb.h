// The SQL engine back-end (engine type 0): database, dataset and command contexts over the SQL engine's session,
// database and query components, with the engine embedded in the server process.
#pragma once

#include <memory>
#include <vector>

#include "dbaccess/cvndbcontext.h"

namespace hlv {
class THLVDatabase;
class THLVQuery;
class THLVSession;
} // namespace hlv

// One pooled connection: its own session (named after the definition and this context, so two contexts never share
// one) and a database component in it. The settings are read from the definition's property bag at every connect.
class TCVNHLVDatabaseContext : public TCVNDatabaseContext {
public:
    explicit TCVNHLVDatabaseContext(TCVNDatabaseVersion* ADatabaseVersion);
    ~TCVNHLVDatabaseContext() override;

    hlv::THLVSession& Session() { return *FSession; }
    hlv::THLVDatabase& Database() { return *FDatabase; }

    bool GetConnected() override;
    // The session settings of the definition's keys, a login that never prompts (no OnLogin answer: the engine's
    // login error), then the session and the database component ("DatabaseName") are connected.
    void Connect() override;
    void Disconnect() override;
    // Connect, the engine's tables and views sorted, Disconnect.
    void GetTableNames(TStringArray& AList) override;
    // The columns of the table and the columns of its primary key, else of its first unique index (none: no key).
    // "The %s table does not exist" for a table the database does not have.
    TCVNSQLTable DescribeTable(const String& ATableName) override;
    void StartTransaction() override;
    void Commit() override;
    void Rollback() override;
    std::unique_ptr<TCVNDataSetContext> CreateDataSetContext(TCVNDataSet* ADataSet) override;

private:
    std::unique_ptr<hlv::THLVSession> FSession;
    std::unique_ptr<hlv::THLVDatabase> FDatabase;
};

class TCVNHLVDataSetContext : public TCVNDataSetContext {
public:
    TCVNHLVDataSetContext(TCVNHLVDatabaseContext* ADatabaseContext, TCVNDataSet* ADataSet);

    std::unique_ptr<TCVNDataSetCommandContext> CreateCommandContext(TCVNDataSetCommand* ACommand) override;

private:
    TCVNHLVDatabaseContext* FHLVContext; // borrowed: the database context owns this one
};

// A command as a query of the context's session and database component, sensitive, prepared at creation when its
// SQL is not empty (a preparation failure fails the creation).
class TCVNHLVDataSetCommandContext : public TCVNQueryCommandContext {
public:
    TCVNHLVDataSetCommandContext(TCVNHLVDataSetContext* ADataSetContext, TCVNHLVDatabaseContext& ADatabaseContext,
                                 TCVNDataSetCommand* ACommand);
    ~TCVNHLVDataSetCommandContext() override;

    hlv::THLVQuery& Query() { return *FQuery; }
    TDataSet* GetDataSet() override;

protected:
    TParams& QueryParams() override;
    void OpenQuery() override;
    void CloseQuery() override;
    int64_t ExecuteQuery() override;

private:
    std::unique_ptr<hlv::THLVQuery> FQuery;
};

// The embedded engine for the server's run: configured on AConfigPath (created when missing), its temporary tables
// in ATempTablesPath (a private folder, created when missing), started, and registered as engine type 0; the end
// of the scope unregisters it and stops the engine, which writes out everything it holds. AModuleFolders, when not
// empty, are the only folders external module libraries may be loaded from while the scope lasts.
class TCVNHLVEngineScope {
public:
    TCVNHLVEngineScope(const String& AConfigPath, const String& ATempTablesPath,
                       const std::vector<String>& AModuleFolders = {});
    ~TCVNHLVEngineScope();
    TCVNHLVEngineScope(const TCVNHLVEngineScope&) = delete;
    TCVNHLVEngineScope& operator=(const TCVNHLVEngineScope&) = delete;

private:
    std::vector<String> FPreviousModuleFolders;
    bool FModuleFoldersSet = false;
};
