// Prepared statements of a local database: the statement text compiled against the database's catalog and run by
// the manager its top token calls for. INSERT, UPDATE and DELETE run through their execution managers, which change
// rows through the target table's cursor (constraints, triggers and row locks apply as for any cursor change);
// every other statement but a query runs through the session evaluator's dispatch. Queries come with the query
// manager and are refused with a clear error until then.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "hlv/catalog/hlvcatexpr.h"
#include "hlv/db/hlvlocaleval.h"
#include "hlv/sql/hlvcursor.h"
#include "hlv/sql/hlvstmtmgr.h"

namespace hlv {

class THLVBaseTable;
class THLVCursorValue;
class THLVLocalDatabaseManager;

// What every execution manager keeps: its evaluator, its own context, the statement's tree (borrowed), the rows it
// changed and the time it took.
class THLVExecutionManager : public THLVBaseObject {
public:
    THLVExecutionManager(THLVLocalExprEvaluator* AEvaluator, THLVLocalDatabaseManager* ADatabase,
                         THLVExprToken* AStatement);
    ~THLVExecutionManager() override;

    int32_t AffectedRowCount() const { return FAffectedRowCount; }
    uint32_t ElapsedTime() const { return FElapsedTime; }
    // Opens the target table's cursor value (and initialises the tree for evaluation).
    virtual void Prepare();
    // True when the statement ran to its end (false: the progress check stopped it).
    virtual bool Execute() = 0;

protected:
    // The statement's query token (its fixed slots) and its target table token.
    THLVExprToken* Query() const;
    THLVExprToken* TargetToken() const;
    THLVCursorValue& Target() const;
    // The value of the expression token for the current row.
    THLVValue& ValueOf(THLVExprToken* AToken);

    THLVLocalExprEvaluator* FEvaluator;
    THLVEvaluatorContext FContext;
    THLVExprToken* FStatement;
    int32_t FAffectedRowCount = 0;
    uint32_t FElapsedTime = 0;
};

// INSERT ... VALUES (rows inserted one by one, in order, counted when accepted). INSERT ... SELECT comes with the
// query manager.
class THLVInsertManager : public THLVExecutionManager {
public:
    using THLVExecutionManager::THLVExecutionManager;
    bool Execute() override;
};

// UPDATE and DELETE: the WHERE condition becomes a query filter of the target cursor (answered from indexes where it
// can be), and the rows it lets through are changed in a batch while the cursor is static, so that rows the
// statement changed are not visited again.
class THLVUpdateManager : public THLVExecutionManager {
public:
    using THLVExecutionManager::THLVExecutionManager;
    bool Execute() override;

protected:
    // The change of one matching row (the active row of the target); true when it was made.
    virtual bool ChangeRow();

private:
    // The target cursor's filters made by the last execution.
    std::vector<int32_t> FFilterHandles;
};

class THLVDeleteManager : public THLVUpdateManager {
public:
    using THLVUpdateManager::THLVUpdateManager;

protected:
    bool ChangeRow() override;
};

// A query whose rows can be read and changed in place: one base table read through one index (the one that gives
// its ORDER BY, else the primary key), plain columns of the table in the select list, its WHERE conditions as
// filters of the result cursor beneath the caller's own filters. The cursor owns copies of the conditions, so it
// outlives the statement. Other queries need a result table and are refused with 900 until result building.
class THLVQueryManager : public THLVExecutionManager {
public:
    using THLVExecutionManager::THLVExecutionManager;
    // Refuses (900) a query that needs a result table.
    void Prepare() override;
    bool Execute() override;
    // The result of the last execution (the caller owns it).
    std::unique_ptr<THLVCursor> TakeResult() { return std::move(FResult); }

private:
    int32_t FLiveIndex = -1;
    THLVBaseTable* FTable = nullptr;
    std::unique_ptr<THLVCursor> FResult;
};

// The text of a prepared statement: queries and ? parameters allowed.
class THLVPreparedStatementExpr : public THLVCatalogStatement {
public:
    THLVPreparedStatementExpr() { FParseOptions = FParseOptions + poAllowParameters; }
    ~THLVPreparedStatementExpr() override { Clear(); }
};

class THLVLocalStatementManager : public THLVStatementManager {
public:
    // Compiles the text (700 with the compiler's message) and prepares its manager.
    THLVLocalStatementManager(THLVLocalDatabaseManager* ADatabase, const String& AStatementText);
    ~THLVLocalStatementManager() override;

    bool GetLiveResult() override { return false; }
    String GetExecutionPlan() override { return String(); }
    int32_t GetAffectedRowCount() override { return FAffectedRowCount; }
    uint32_t GetElapsedTime() override { return FElapsedTime; }
    bool GetStmtResult() override { return FStmtResult; }
    // Runs the statement with the current parameter values; a query answers its result cursor, other statements
    // none.
    std::unique_ptr<THLVCursor> Execute() override;
    // One input parameter per ? of the statement, in text order, named Parameter1, Parameter2 ... and typed as the
    // statement needs it.
    std::unique_ptr<THLVParamValues> CreateParamValues() override;

private:
    // The statement's parameter tokens (ttDYNPARAM), in order.
    THLVExprToken* ParameterList() const;

    THLVLocalDatabaseManager* FDatabase;
    THLVPreparedStatementExpr FStatement;
    std::unique_ptr<THLVExecutionManager> FManager;
    int32_t FAffectedRowCount = 0;
    uint32_t FElapsedTime = 0;
    bool FStmtResult = false;
};

} // namespace hlv
