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
    bool JoinsTransaction() override;
    // Through the session: the current user must hold the privilege on the table (503).
    void CheckPrivilege(int32_t APrivilege, const String& AOperationText) override;

    void EvaluateColumnExpression(THLVRowValues& ARowValues, THLVExprToken* AExpression, THLVValue* ATarget) override;
    // The check expression is compiled on first use; one that does not compile refuses the row.
    void EvaluateCheckExpression(THLVRowValues& ARowValues, THLVConstraint* AConstraint, THLVValue& AResult) override;

private:
    THLVLocalDatabaseManager* FLocalDatabase;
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
