// The local engine's evaluator: the evaluation context that every owner of evaluation work pushes and pops (the
// current database, callbacks, abort, retry and error state, and the table and row that unqualified column
// references read), the value stack that keeps declared variables apart across recursion levels, and the dispatch
// of statements by operator and, for CREATE, ALTER, DROP, RENAME, ENABLE, DISABLE, RESET and SET, by object kind.
// A statement without a handler (its handler comes with a later part of the engine) raises a clear error.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <vector>

#include "hlv/common/hlvsessionmgr.h"
#include "hlv/sql/hlveval.h"

namespace hlv {

class THLVLocalDatabaseManager;
class THLVLocalSessionManager;
class THLVRoutine;
class THLVJob;
class THLVParamValues;
class THLVVirtualTable;
class THLVBaseTable;
class THLVTrigger;
class THLVIndex;
class THLVWordList;
class THLVRowValues;
class EHLVException;

enum THLVEvaluationState : uint8_t { esRun, esStepOver, esStepInto, esStop };
enum THLVTableOperation : uint8_t { toInsertRow, toUpdateRow, toDeleteRow, toLoadRow, toVerifyRow };

using THLVUserStatusMessageEvent = std::function<void(const String& AStatusMessage, bool AUserStatus)>;

// The name a statement's optional name token carries; empty when the token is absent.
inline String NameOf(THLVExprToken* AToken) { return AToken != nullptr ? AToken->Name : String(); }
// A literal argument's text (the validator made sure it is one); empty when absent.
inline String TextOf(THLVExprToken* AToken) { return AToken != nullptr ? AToken->TokenConstant : String(); }

// The debugger hook: before each procedural statement (no exception) and when one fails.
using THLVEvaluatorNotificationEvent = std::function<void(THLVExprToken* AToken, const std::exception* AException)>;

class THLVEvaluatorContext : public THLVBaseObject {
public:
    THLVLocalDatabaseManager* DatabaseManager() const { return FDatabaseManager; }
    THLVLocalDatabaseManager* CurrentDatabaseManager() const { return FCurrentDatabaseManager; }
    // Both the database and the current one.
    void SetDatabaseManager(THLVLocalDatabaseManager* AValue)
    {
        FDatabaseManager = AValue;
        FCurrentDatabaseManager = AValue;
    }
    void SetCurrentDatabaseManager(THLVLocalDatabaseManager* AValue) { FCurrentDatabaseManager = AValue; }
    // Closes a database that USE opened (not forced) and goes back to the context's own.
    void RestoreDatabaseManager();

    // Every field, the callbacks included; nothing is owned.
    void Assign(const THLVEvaluatorContext& AFrom);

    THLVProgressEvent OnProgress;
    THLVUserStatusMessageEvent OnStatusMessage;
    THLVLogMessageEvent OnLogMessage;
    THLVEvaluatorNotificationEvent OnNotification;
    bool Aborted = false;
    bool StatementResult = false;
    // Written by a debugger's thread while the body runs: one atomic value.
    std::atomic<THLVEvaluationState> EvaluationState{esRun};
    bool NotifyExceptions = false;
    // The engine error being handled: a copy (code, message, line, column) that lives as long as the context
    // reads it, never a pointer to an exception that has been freed.
    std::shared_ptr<const EHLVException> CurException;
    bool RetryAfterException = false;
    bool LoadingUpdates = false;
    bool FoundErrors = false;
    THLVTableOperation OperationType = toInsertRow;
    THLVVirtualTable* CurrentTable = nullptr;
    THLVRowValues* CurrentRowValues = nullptr;
    THLVRowValues* ResultRowValues = nullptr;

private:
    THLVLocalDatabaseManager* FDatabaseManager = nullptr;
    THLVLocalDatabaseManager* FCurrentDatabaseManager = nullptr;
};

class THLVLocalExprEvaluator : public THLVExprEvaluator {
public:
    // A handler takes the statement token; procedural handlers answer a jump token (or nullptr), statement handlers
    // always nullptr.
    using THLVStatementEvaluator = THLVExprToken* (THLVLocalExprEvaluator::*)(THLVExprToken*);
    static constexpr int32_t StatementCount = toVERIFYTABLE - toALTER + 1;
    static constexpr int32_t ControlCount = toWHILE - toABORT + 1;
    static constexpr int32_t ObjectKindCount = 27;
    // The eight verbs dispatched by object kind.
    enum THLVDDLVerb : uint8_t { dvCreate, dvAlter, dvDrop, dvRename, dvEnable, dvDisable, dvReset, dvSet };

    THLVLocalExprEvaluator(int32_t ACharacterSetToUse, THLVLocalSessionManager* ASession);
    ~THLVLocalExprEvaluator() override;

    THLVLocalSessionManager* Session() const { return FSession; }
    THLVEvaluatorContext* Context() const { return FContext; }
    // Installs a context that is not pushed (the session's own); not owned.
    void SetContext(THLVEvaluatorContext* AContext) { FContext = AContext; }
    // A new current context, a copy of AContextToAssign; answers the one it replaced, for PopContext.
    THLVEvaluatorContext* PushContext(const THLVEvaluatorContext& AContextToAssign);
    // Lets the current (pushed) context go (kept as the next push's spare) and makes APreviousContext current
    // again, whatever happens.
    void PopContext(THLVEvaluatorContext* APreviousContext);

    // Runs a statement through the statements table (and the object kind tables); an operator or kind without a
    // handler raises error 900 naming the statement.
    void ExecuteStatement(THLVExprToken* AToken);
    // Procedural dispatch: notification, the stop test, the handler, and the failure reported to the hook.
    THLVExprToken* ExecuteControl(THLVExprToken* AToken);
    void EvaluateWithNotification(THLVExprToken* AToken);
    void DoNotification(THLVExprToken* AToken, const std::exception* AException);
    bool HasStatementHandler(THLVTokenOperator AOperator, int32_t AObjectKind) const;

    // The value stack: a declaration's current value is kept aside (the token starts afresh) and given back later.
    void PushValue(THLVExprToken* AToken);
    void PopValue(THLVExprToken* AToken);
    int32_t ValueStackCount() const { return static_cast<int32_t>(FValueStack.size()); }

    void EvaluateArguments(THLVExprToken* AToken);

    // The handler frame: runs AAction against the context's current database (or the session), logging a failure
    // with AFunctionCode (none when 0) before it goes on.
    void RunHandler(int32_t AFunctionCode, const std::function<void()>& AAction);
    THLVLocalDatabaseManager& CurrentDatabase();

    // ---- Session functions: answers from the context, the session and the current database --------------------
    void EvaluateErrorFunction(THLVExprToken* AToken) override;
    void EvaluateAborted(THLVExprToken* AToken) override;
    void EvaluateCurrentComputer(THLVExprToken* AToken) override;
    void EvaluateCurrentDatabase(THLVExprToken* AToken) override;
    void EvaluateCurrentSessionID(THLVExprToken* AToken) override;
    void EvaluateCurrentUser(THLVExprToken* AToken) override;
    void EvaluateCurrentVersion(THLVExprToken* AToken) override;
    // With a table name: whether that table of the current database is in a transaction; without: the database.
    void EvaluateInTransaction(THLVExprToken* AToken) override;
    void EvaluateLoadingUpdates(THLVExprToken* AToken) override;
    // "Insert", "Update" or "Delete" for the trigger's row operation; nothing for the others.
    void EvaluateOperation(THLVExprToken* AToken) override;
    // EOF, BOF, ROWCOUNT, SENSITIVE and COLUMNCOUNT of a declared cursor (hlvproc_exec.cpp).
    void EvaluateCursorFunction(THLVExprToken* AToken) override;
    // A stored function called in an expression: its result (hlvproc_routine.cpp).
    void EvaluateUDF(THLVExprToken* AToken) override;

    // ---- Run-time values -------------------------------------------------------------------------------------------
    // Variables, arrays, row variables and the references (variables, array elements, columns, select columns,
    // aggregates of a select list) get the local engine's values; every other token the base's.
    void CreateTokenValue(THLVExprToken* AToken, std::unique_ptr<THLVValue>& AValue) override;
    // A reference value takes its type when it is created and never touches its target here.
    void SetupTokenValue(THLVExprToken* AToken) override;
    // The start of one execution of a compiled tree: the per-row lists of its aggregates are forgotten, so that a
    // statement executed again counts afresh.
    void BeginExecution(THLVExprToken* ATree);
    // Evaluates a tree with ARowValues as the current row (column references read it) for the row operation
    // AOperation, storing the result in ATarget when given. The tree's values are dropped afterwards, so that no
    // value outlives the row it refers to.
    // ADatabase, when given, is the current database meanwhile.
    void EvaluateRowExpression(THLVExprToken* ATree, THLVRowValues& ARowValues, THLVTableOperation AOperation,
                               THLVValue* ATarget, THLVLocalDatabaseManager* ADatabase = nullptr);

    // ---- Aggregates: the function token's value is its select column of the result row being built -----------
    void EvaluateCount(THLVExprToken* AToken) override;
    // Opens the table reference's cursor (or refreshes it) on its first row.
    void EvaluateTableReference(THLVExprToken* AToken) override;
    // The words of the search text against the words of the column's text in the row, by the column's text index
    // (False without one, or when the search text has no words).
    void EvaluateContains(THLVExprToken* AColumnToken, THLVExprToken* ASearchToken,
                          THLVExprToken* APredicateToken) override;
    void EvaluateContainsAny(THLVExprToken* AColumnToken, THLVExprToken* ASearchToken,
                             THLVExprToken* APredicateToken) override;
    // The table a column reference reads: its table reference's, else the context's current table, else the table
    // it names in the current database.
    THLVBaseTable* GetReferencedTable(THLVExprToken* AColumnToken);
    void EvaluateList(THLVExprToken* AToken) override;
    void EvaluateMax(THLVExprToken* AToken) override;
    void EvaluateMin(THLVExprToken* AToken) override;
    // Integer sums that leave their type's range raise the range error 1011.
    void EvaluateSum(THLVExprToken* AToken) override;
    void EvaluateSumSquare(THLVExprToken* AToken) override;
    void EvaluateCardinality(THLVExprToken* AToken) override;

    // ---- Subqueries: the query token's value builds the result (hlvlocalstmt) --------------------------------------
    void EvaluateQuery(THLVExprToken* AToken) override;
    // NULL when no row matches and some row's value is NULL (SQL's IN), else whether one matches.
    void EvaluateInQuery(THLVExprToken* ATestToken, int32_t APartialLength, THLVExprToken* AQueryToken,
                         THLVExprToken* AInToken) override;
    void EvaluateExists(THLVExprToken* AQueryToken, THLVExprToken* AExistsToken) override;
    // The rows of an uncorrelated IN subquery as whole numbers, ascending (equal ones repeated), built for this
    // execution if not yet: for a filter that looks each up in an index of the tested column. nullptr for a
    // correlated subquery, or one whose values are not all whole numbers or NULL. ASawNull: some row's is NULL.
    const std::vector<int64_t>* InQueryNumbers(THLVExprToken* AQueryToken, bool& ASawNull);
    // Each execution of a statement has a new number: subqueries that do not read the outer rows are built once
    // for each.
    uint64_t StatementExecution() const { return FStatementExecution; }
    void BeginStatementExecution() { ++FStatementExecution; }

private:
    uint64_t FStatementExecution = 1;
    THLVLocalSessionManager* FSession;
    THLVEvaluatorContext* FContext = nullptr;
    // The last popped context, taken again by the next push (a statement pushes one for every execution).
    std::unique_ptr<THLVEvaluatorContext> FSpareContext;
    std::array<THLVStatementEvaluator, StatementCount> FStatementsTable{};
    std::array<THLVStatementEvaluator, ControlCount> FControlTable{};
    std::array<std::array<THLVStatementEvaluator, ObjectKindCount + 1>, 8> FDDLTables{};
    std::vector<std::unique_ptr<THLVValue>> FValueStack;

    void FillTables();

public:
    // ---- Procedural execution (hlvproc_exec.cpp) ----------------------------------------------------------------
    // Runs a routine's body (its sixth argument) from a clean run state; a database opened by USE is closed
    // whatever happens.
    void ExecuteRoutine(THLVExprToken* ARoutine);
    // One block: declarations, statements, RETURN, FINALLY or EXCEPTION; answers the jump that ends it (nullptr).
    THLVExprToken* ExecuteBlock(THLVExprToken* ABlock);
    THLVExprToken* ExecuteStatementList(THLVExprToken* AClause, bool& AReraise);
    void DeclareBlockItems(THLVExprToken* AClause);
    void UndeclareBlockItems(THLVExprToken* AClause);
    // Raises a copy of the error being handled; nothing when there is none.
    void RaiseCurrentException();
    // Evaluates the token and answers its value (the evaluator's value of that token).
    THLVValue& ValueOfToken(THLVExprToken* AToken);
    // How deep routine calls may nest (a process-wide setting); deeper calls raise error 1011.
    static int32_t MaxCallDepth();
    static void SetMaxCallDepth(int32_t AValue);
    int32_t CallDepth() const { return FCallDepth; }

private:
    int32_t FCallDepth = 0;
    void FillControlTable();
    THLVExprToken* ControlIf(THLVExprToken* AToken);
    THLVExprToken* ControlLoop(THLVExprToken* AToken);
    THLVExprToken* ControlRepeat(THLVExprToken* AToken);
    THLVExprToken* ControlWhile(THLVExprToken* AToken);
    THLVExprToken* ControlJump(THLVExprToken* AToken) { return AToken; }
    THLVExprToken* ControlAbort(THLVExprToken* AToken);
    THLVExprToken* ControlSet(THLVExprToken* AToken);
    THLVExprToken* ControlCall(THLVExprToken* AToken);
    THLVExprToken* ControlStartTransaction(THLVExprToken* AToken);
    THLVExprToken* ControlCommit(THLVExprToken* AToken);
    THLVExprToken* ControlRollback(THLVExprToken* AToken);
    THLVExprToken* ControlUse(THLVExprToken* AToken);
    THLVExprToken* ControlLog(THLVExprToken* AToken);
    THLVExprToken* ControlMessage(THLVExprToken* AToken);
    THLVExprToken* ControlProgress(THLVExprToken* AToken);
    THLVExprToken* ControlCache(THLVExprToken* AToken);
    THLVExprToken* ControlExecuteImmediate(THLVExprToken* AToken);
    THLVExprToken* ControlPrepare(THLVExprToken* AToken);
    THLVExprToken* ControlUnprepare(THLVExprToken* AToken);
    THLVExprToken* ControlExecute(THLVExprToken* AToken);
    THLVExprToken* ControlClose(THLVExprToken* AToken);
    THLVExprToken* ControlFetch(THLVExprToken* AToken);
    THLVExprToken* ControlNothing(THLVExprToken* /*AToken*/) { return nullptr; }
    // CREATE and ALTER TRIGGER (hlvproc_trigger.cpp), both filled by BuildTrigger.
    THLVExprToken* CreateAlterTrigger(THLVExprToken* AToken);
    void BuildTrigger(THLVLocalDatabaseManager& ADatabase, THLVBaseTable& ATable, THLVTrigger& ATrigger,
                      THLVExprToken* AToken);
    // CREATE, ALTER and DROP of procedures and functions, CALL and functions in expressions (hlvproc_routine.cpp).
    THLVExprToken* CreateAlterRoutine(THLVExprToken* AToken);
    THLVExprToken* DropRoutine(THLVExprToken* AToken);
    THLVExprToken* RenameRoutine(THLVExprToken* AToken);
    void CallStoredRoutine(THLVExprToken* ACall, bool AFunction);

    THLVExprToken* DispatchByKind(THLVDDLVerb AVerb, THLVExprToken* AToken);
    [[noreturn]] void RaiseNoHandler(THLVExprToken* AToken) const;

    THLVExprToken* ExecuteAlter(THLVExprToken* AToken) { return DispatchByKind(dvAlter, AToken); }
    THLVExprToken* ExecuteCreate(THLVExprToken* AToken) { return DispatchByKind(dvCreate, AToken); }
    THLVExprToken* ExecuteDrop(THLVExprToken* AToken) { return DispatchByKind(dvDrop, AToken); }
    THLVExprToken* ExecuteRename(THLVExprToken* AToken) { return DispatchByKind(dvRename, AToken); }
    THLVExprToken* ExecuteEnable(THLVExprToken* AToken) { return DispatchByKind(dvEnable, AToken); }
    THLVExprToken* ExecuteDisable(THLVExprToken* AToken) { return DispatchByKind(dvDisable, AToken); }
    THLVExprToken* ExecuteReset(THLVExprToken* AToken) { return DispatchByKind(dvReset, AToken); }
    THLVExprToken* ExecuteSet(THLVExprToken* AToken) { return DispatchByKind(dvSet, AToken); }

    // Definition and administration statements (hlvlocaleval_ddl.cpp).
    void FillDefinitionTables();
    THLVExprToken* CreateConfigObject(THLVExprToken* AToken);
    THLVExprToken* AlterConfigObject(THLVExprToken* AToken);
    THLVExprToken* DropConfigObject(THLVExprToken* AToken);
    THLVExprToken* RenameConfigObject(THLVExprToken* AToken);
    THLVExprToken* GrantRevokePrivileges(THLVExprToken* AToken);
    THLVExprToken* GrantRevokeRoles(THLVExprToken* AToken);
    THLVExprToken* EnableDisable(THLVExprToken* AToken);
    THLVExprToken* CreateTable(THLVExprToken* AToken);
    THLVExprToken* CreateIndex(THLVExprToken* AToken);
    THLVExprToken* AlterIndex(THLVExprToken* AToken);
    THLVExprToken* AlterTable(THLVExprToken* AToken);
    THLVExprToken* SetSessionStore(THLVExprToken* AToken);
    THLVExprToken* FreeCached(THLVExprToken* AToken);
    THLVExprToken* EmptyTableStatement(THLVExprToken* AToken);
    THLVExprToken* CreateAlterView(THLVExprToken* AToken);
    THLVExprToken* DropViewStatement(THLVExprToken* AToken);
    THLVExprToken* RenameViewStatement(THLVExprToken* AToken);

    // Maintenance statements (hlvlocaleval_maint.cpp).
    void FillMaintenanceTable();
    THLVExprToken* VerifyRepairTable(THLVExprToken* AToken);
    THLVExprToken* OptimizeTableStatement(THLVExprToken* AToken);
    THLVExprToken* CompareDatabase(THLVExprToken* AToken);
    // External modules (hlvlocaleval_module.cpp).
    void FillModuleTables();
    THLVExprToken* CreateAlterModule(THLVExprToken* AToken);
    THLVExprToken* DropModule(THLVExprToken* AToken);
    THLVExprToken* CreateAlterModuleUser(THLVExprToken* AToken);
    THLVExprToken* DropModuleUser(THLVExprToken* AToken);
    THLVExprToken* RenameModuleObject(THLVExprToken* AToken);
    THLVExprToken* SetMigrator(THLVExprToken* AToken);
    THLVExprToken* MigrateDatabase(THLVExprToken* AToken);
    // Scheduled jobs (hlvlocaleval_job.cpp).
    void FillJobTables();
    void FillJob(THLVJob& AJob, THLVExprToken* AToken);
    THLVExprToken* CreateAlterJob(THLVExprToken* AToken);
    THLVExprToken* DropJob(THLVExprToken* AToken);
    THLVExprToken* RenameJob(THLVExprToken* AToken);
    THLVExprToken* ResetJobStatement(THLVExprToken* AToken);
    THLVExprToken* EnableDisableJob(THLVExprToken* AToken);
    // Server sessions (hlvlocaleval_server.cpp).
    void FillServerSessionTables();
    THLVExprToken* ServerSessionStatement(THLVExprToken* AToken);
    THLVExprToken* ResetServerSessionStatistics(THLVExprToken* AToken);
    // Store files, backup and restore, import and export (hlvlocaleval_store.cpp).
    void FillStoreTables();
    THLVExprToken* CopyFileStatement(THLVExprToken* AToken);
    THLVExprToken* RenameFileStatement(THLVExprToken* AToken);
    THLVExprToken* DeleteFileStatement(THLVExprToken* AToken);
    THLVExprToken* BackupStatement(THLVExprToken* AToken);
    THLVExprToken* RestoreStatement(THLVExprToken* AToken);
    THLVExprToken* TransferStatement(THLVExprToken* AToken);
    THLVExprToken* PublishStatement(THLVExprToken* AToken);
    THLVExprToken* SaveUpdatesStatement(THLVExprToken* AToken);
    THLVExprToken* LoadUpdatesStatement(THLVExprToken* AToken);

    // Statements of the database whose managers exist.
    THLVExprToken* DropTable(THLVExprToken* AToken);
    THLVExprToken* DropIndex(THLVExprToken* AToken);
    THLVExprToken* DropTrigger(THLVExprToken* AToken);
    THLVExprToken* RenameTable(THLVExprToken* AToken);
    THLVExprToken* RenameIndex(THLVExprToken* AToken);
    THLVExprToken* RenameTrigger(THLVExprToken* AToken);

    // The distinct rule of COUNT, MAX, MIN, SUM and the sum of squares: false when the row is to be skipped.
    bool PassesDistinct(THLVExprToken* AToken, THLVValue& AArgument);
    void EvaluateExtreme(THLVExprToken* AToken, int32_t AReplaceWhen);
};

// An EXTERNAL NAME function or procedure: its module (of the configuration's modules) loaded for external routines,
// a handle opened, the routine called with AValues (its OUT, INOUT and RESULT values come back into them), the
// handle closed and the library use given back (hlvlocaleval_module.cpp).
void RunExternalRoutine(THLVLocalSessionManager& ASession, THLVRoutine& ARoutine, THLVParamValues& AValues);

// Pushes a context (a copy of the one given) for a scope and pops it whatever happens.
class THLVContextScope {
public:
    THLVContextScope(THLVLocalExprEvaluator& AEvaluator, const THLVEvaluatorContext& AContext)
        : FEvaluator(AEvaluator), FPrevious(AEvaluator.PushContext(AContext))
    {
    }
    ~THLVContextScope() { FEvaluator.PopContext(FPrevious); }
    THLVContextScope(const THLVContextScope&) = delete;
    THLVContextScope& operator=(const THLVContextScope&) = delete;

private:
    THLVLocalExprEvaluator& FEvaluator;
    THLVEvaluatorContext* FPrevious;
};

// The words of a text by a text index's word rules (the default word generator of its first column's collation),
// cut to the index's word length; search words (ASearch) keep their "*" and are not cut.
std::unique_ptr<THLVWordList> TextIndexWords(THLVIndex& AIndex, const String& AText, bool ASearch);

} // namespace hlv
