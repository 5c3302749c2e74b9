// The table manager of a table opened by a local database: its expressions (CHECK constraints, defaults, generated
// and computed columns) are evaluated by the session's evaluator over the row being changed, foreign keys reach the
// other tables of the database, and triggers run with their table owner's rights.
#pragma once

#include "hlv/storage/hlvtablemgr.h"

namespace hlv {

class THLVLocalDatabaseManager;
class THLVLocalSessionManager;

class THLVLocalTableManager : public THLVTableManager {
public:
    THLVLocalTableManager(THLVLocalDatabaseManager* ADatabaseManager, THLVBaseTable* ATable);

    THLVLocalDatabaseManager* LocalDatabase() const { return FLocalDatabase; }
    THLVLocalSessionManager* LocalSession() const;

    // The columns' default, generated and computed expressions are evaluated for every row the manager changes:
    // compiled first, so that one that no longer compiles refuses the table instead of being skipped.
    void OpenObject() override;
    // The tables that the table's keys tie it to (its foreign keys' targets and the tables whose foreign keys refer
    // to it) are worked out when it is initialized and opened with it, each under a shared lock (an exclusive one
    // for a table whose constraint is being altered), as the system user; a failure closes those already opened.
    // Not while the table is being altered or is in a batch operation; tables under maintenance are skipped.
    void InitializeObject() override;
    void FinalizeObject() override;
    void OpenReferencedObjects() override;
    void CloseReferencedObjects() override;
    bool JoinsTransaction() override;
    // The database opened the table for its own use (OpenTableManager), not only as another table's reference.
    bool OpenedByDatabase() const { return FOpenedByDatabase; }
    void SetOpenedByDatabase(bool AValue) { FOpenedByDatabase = AValue; }
    // Through the session: the current user must hold the privilege on the table (503).
    void CheckPrivilege(int32_t APrivilege, const String& AOperationText) override;

    void EvaluateColumnExpression(THLVRowValues& ARowValues, THLVExprToken* AExpression, THLVValue* ATarget) override;
    // The check expression is compiled on first use; one that does not compile refuses the row.
    void EvaluateCheckExpression(THLVRowValues& ARowValues, THLVConstraint* AConstraint, THLVValue& AResult) override;

private:
    THLVLocalDatabaseManager* FLocalDatabase;
    bool FOpenedByDatabase = false;
    // The privileges CheckPrivilege found held (one bit each) by FPassedUser (with the ID FPassedUserID) on
    // FPassedTable at the process's privilege generation FPassedGeneration and the configuration's role-grant
    // generation FPassedRoleGrants: a row change checks once a row, and the answer stands until any privilege or
    // role grant changes.
    const void* FPassedUser = nullptr;
    int32_t FPassedUserID = 0;
    const void* FPassedTable = nullptr;
    uint64_t FPassedGeneration = 0;
    uint64_t FPassedRoleGrants = 0;
    uint32_t FPassedPrivileges = 0;
    // CheckPrivilege's check where no kept answer holds: made (nothing for the system user), then kept.
    void CheckPrivilegeHeld(THLVLocalSessionManager& ASession, int32_t APrivilege, const String& AOperationText);
    // Whether the referenced tables are worked out and opened with this table.
    bool OpensReferencedTables() const;
    // The open manager of a referenced table given one use back; nothing for a table under maintenance or closed.
    void CloseReferencedTable(THLVBaseTable* ATable);
};

// The list of a local database's open table managers.
class THLVLocalTableManagers : public THLVSchemaObjectManagers {
public:
    explicit THLVLocalTableManagers(THLVLocalDatabaseManager* ADatabaseManager);

protected:
    THLVSchemaObjectManager* CreateManager(THLVPrivilegedSchemaObject* ASchemaObject) override;

private:
    THLVLocalDatabaseManager* FLocalDatabase;
};

} // namespace hlv
