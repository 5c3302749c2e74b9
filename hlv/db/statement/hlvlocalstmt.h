// Prepared statements of a local database: the statement text compiled against the database's catalog and run by
// the manager its top token calls for. INSERT, UPDATE and DELETE run through their execution managers, which change
// rows through the target table's cursor (constraints, triggers and row locks apply as for any cursor change);
// queries through the query manager (hlvlocalquery.h); every other statement through the session evaluator's dispatch.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <vector>

#include "hlv/catalog/hlvcatexpr.h"
#include "hlv/db/statement/hlvlocaleval.h"
#include "hlv/sql/hlvcursor.h"
#include "hlv/sql/hlvrowwrite.h"
#include "hlv/sql/hlvstmtmgr.h"

namespace hlv {

class THLVBaseTable;
class THLVCursorValue;
class THLVIndexedLocalCursor;
class THLVRowsetRow;
class THLVRowsetRowValues;
class THLVTableManager;
class THLVLocalDatabaseManager;
class THLVLocalFilter;
class THLVView;

// What every execution manager keeps: its evaluator, its own context, the statement's tree (borrowed), the rows it
// changed and the time it took.
class THLVExecutionManager : public THLVBaseObject {
public:
    THLVExecutionManager(THLVLocalExprEvaluator* AEvaluator, THLVLocalDatabaseManager* ADatabase,
                         THLVExprToken* AStatement);
    ~THLVExecutionManager() override;

    int32_t AffectedRowCount() const { return FAffectedRowCount; }
    uint32_t ElapsedTime() const { return FElapsedTime; }
    // The execution plan of the last execution (of a query: the last that built its result): lines separated by
    // CR LF.
    const String& ExecutionPlan() const { return FPlan; }
    // Whether executions write a plan (off at creation).
    void SetWantExecutionPlan(bool AValue) { FWantExecutionPlan = AValue; }
    // Opens the target table's cursor value (and initialises the tree for evaluation).
    virtual void Prepare();
    // True when the statement ran to its end (false: the progress check stopped it).
    virtual bool Execute() = 0;
    // A parameter the manager reads from the caller's value itself (by its position in the statement's parameter
    // list) when that value converts to the parameter token's as a plain copy: the manager keeps the value for this
    // execution and true tells the statement to leave the token as it is. The values are forgotten by
    // ForgetParameters, which the statement calls when the execution ends.
    bool TakeParameter(int32_t AIndex, THLVValue& AValue, THLVValue& ATokenValue)
    {
        const auto index = static_cast<size_t>(AIndex);
        if (index >= FReadsParameter.size() || FReadsParameter[index] == 0 || !CopiesUnchanged(AValue, ATokenValue))
            return false;
        FParameterValues[index] = &AValue;
        return true;
    }
    void ForgetParameters();
    // The statement handed every parameter of the list (ACount of them) to TakeParameter and each was taken: the
    // manager holds a value for every position (forgotten with the values).
    void NoteEveryParameterTaken(size_t ACount) { FEveryParameterTaken = ACount == FParameterValues.size(); }
    // Whether assigning AFrom to ATo (a parameter token's value, which holds text of any length) stores AFrom's
    // value unchanged: the same type attributes, of a type whose data is copied as it is (text of varying length
    // included; fixed-length text and bytes, intervals and BLOBs are left to the assignment).
    static bool CopiesUnchanged(const THLVValue& AFrom, const THLVValue& ATo)
    {
        if (AFrom.DataType() != ATo.DataType() || AFrom.SubType() != ATo.SubType() || AFrom.Scale() != ATo.Scale() ||
            AFrom.Collation() != ATo.Collation() || AFrom.CharacterSet() != ATo.CharacterSet())
            return false;
        switch (AFrom.DataType()) {
        case HLV_TYPE_BOOLEAN:
        case HLV_TYPE_SMALLINT:
        case HLV_TYPE_INTEGER:
        case HLV_TYPE_BIGINT:
        case HLV_TYPE_DATE:
        case HLV_TYPE_TIME:
        case HLV_TYPE_TIMESTAMP:
        case HLV_TYPE_FLOAT:
        case HLV_TYPE_DECIMAL: return true;
        case HLV_TYPE_CHAR: return AFrom.SubType() != HLV_SUBTYPE_FIXED && AFrom.SubType() != HLV_SUBTYPE_GUID;
        default: return false;
        }
    }

protected:
    // The statement's query token (its fixed slots) and its target table token.
    THLVExprToken* Query() const;
    THLVExprToken* TargetToken() const;
    THLVCursorValue& Target() const;
    // The value of the expression token for the current row.
    THLVValue& ValueOf(THLVExprToken* AToken);

    // One line of the plan, reflowed to 80 columns (breaking at spaces and commas) when AWrap; nothing while no
    // plan is written.
    void AddPlanLine(const String& AText, bool AWrap = true);
    // The plan text of a filter's condition: the condition, a blank line and how the filter was answered (an index
    // scan naming the indexes, or a row scan naming the table).
    static String FilterPlanText(THLVExprToken* ACondition, const String& AAccess, const String& ATableName);
    // The plan's opening rule, "SQL <AKind> (Executed by ...)" and note, and its closing rule with the rows
    // counted ("%s row(s) <AVerb> in %s secs").
    void AddPlanHeader(const char16_t* AKind);
    void AddPlanFooter(bool ACompleted, const char16_t* AVerb);
    // The conditions tested on each row as it is generated.
    void AddWherePlan(const std::vector<THLVExprToken*>& AConditions);
    // INSERT, UPDATE and DELETE: the header, the statement's SQL and the "Target Table" section (the target's rows).
    void StartStatementPlan(const char16_t* AKind);

    THLVLocalExprEvaluator* FEvaluator;
    THLVEvaluatorContext FContext;
    String FPlan;
    bool FWantExecutionPlan = false;
    bool FWritePlan = false;
    THLVExprToken* FStatement;
    int32_t FAffectedRowCount = 0;
    uint32_t FElapsedTime = 0;
    // Per parameter of the list: whether the manager reads it itself (set by the manager's Prepare), and the value
    // the statement handed over for this execution (nullptr: the token holds the value).
    std::vector<uint8_t> FReadsParameter;
    std::vector<THLVValue*> FParameterValues;
    bool FEveryParameterTaken = false;
};

class THLVQueryManager;

// INSERT ... VALUES (rows inserted one by one, in order, counted when accepted) and INSERT ... SELECT (the query's
// result built whole first, then inserted in its order).
class THLVInsertManager : public THLVExecutionManager {
public:
    using THLVExecutionManager::THLVExecutionManager;
    ~THLVInsertManager() override;
    void Prepare() override;
    bool Execute() override;

private:
    std::unique_ptr<THLVQueryManager> FSource;
    // The target table's token, found by Prepare (the tree stays while the manager lives).
    THLVExprToken* FTargetToken = nullptr;
    // Per value of the VALUES rows (row by row): the position of the parameter a ? standing alone there reads when
    // no other token of the statement reads it (else -1), and whether the ? reads its parameter token's value as it
    // is (its type attributes alike; -1 until first asked: both values keep their types while the tree lives).
    struct TValueParameter {
        int32_t Position = -1;
        int8_t ReadsTokenValue = -1;
    };
    std::vector<std::vector<TValueParameter>> FValueParameters;
    // Per target column (the same for every row of VALUES): the value an assignment to it writes, found once while
    // the target's active row stays the same object and the statement reads no row of its own (a computed column,
    // which keeps no value, is marked; nullptr: the column's reference is asked at every row). Each target column
    // otherwise costs a token set-up, a reference look-up and a computed-column check per row.
    struct TColumnTarget {
        THLVValue* Value = nullptr;
        bool Computed = false;
    };
    std::vector<TColumnTarget> FColumnTargets;
    THLVRowValues* FColumnTargetsRow = nullptr;
    // The plan of a one-row VALUES list whose every value is a ? taking the caller's value as it is (or stands for
    // a computed column, which takes nothing): per column the parameter's position and the kept target value, in
    // column order. Made from the first execution that went the general way; while the kept targets hold and every
    // parameter is given, a row is these assignments alone. Empty: no plan.
    struct TDirectValue {
        int32_t Position = -1;
        THLVValue* Target = nullptr;
    };
    std::vector<TDirectValue> FDirectValues;
    bool FDirectPlanned = false;
    // The plan's assignments, the caller's values written straight into the row's buffer where they can be.
    THLVRowValueWriter FDirectWriter;
    // Whether the plan can run now (every parameter it reads given by the caller).
    bool DirectValuesGiven() const;
    // The plan of a one-row VALUES list, worked out after that row went the general way.
    void PlanDirectValues(THLVExprToken* AValues, THLVExprToken* AColumns);
};

// UPDATE and DELETE: the WHERE condition becomes a query filter of the target cursor (answered from indexes where it
// can be); the rows it lets through are found first and then changed one by one while the cursor is static, so that
// a changed key, which moves its row along the walk, neither skips rows nor visits one again.
class THLVUpdateManager : public THLVExecutionManager {
public:
    using THLVExecutionManager::THLVExecutionManager;
    bool Execute() override;

protected:
    // The change of one matching row (the active row of the target); true when it was made.
    virtual bool ChangeRow();

private:
    // The target cursor's filters, made by the first execution and kept (see Execute).
    std::vector<int32_t> FFilterHandles;
    // Where the only filter sets the target's column of a unique whole-number index equal to a ? or a constant of
    // whole numbers: the row is found by a search of that index (SeekActiveRow), with no filter built, frozen or
    // walked. 1 when the row (and the walk) was answered so, AFound telling whether a row has the key; 0 when
    // the general way must answer. The shape is known once (-1 not yet, 0 no, 1 yes).
    int8_t FKeyShape = -1;
    THLVExprToken* FKeyColumn = nullptr;
    THLVExprToken* FKeyValue = nullptr;
    bool SeekKeyRow(THLVExprToken* ACondition, bool& AFound);
    // The target cursor's order that a narrow range's index replaced (-1: none; UseNarrowRangeOrder).
    int32_t FOrderBeforeRange = -1;
    // ChangeRow's (column, value) pairs of the SET list (made once: the tree stays while the manager lives) and its
    // copies of the new values, used again by the next row when the value's kind is the same.
    std::vector<std::pair<THLVExprToken*, THLVExprToken*>> FTargets;
    bool FTargetsMade = false;
    std::vector<std::unique_ptr<THLVContainedValue>> FComputed;
};

class THLVDeleteManager : public THLVUpdateManager {
public:
    using THLVUpdateManager::THLVUpdateManager;

protected:
    bool ChangeRow() override;
};

// A value of its own with the type and contents of AValue.
std::unique_ptr<THLVContainedValue> ContainedCopy(THLVValue& AValue);

// The text of a prepared statement: queries, ? parameters and SELECT ... INTO ? (output parameters) allowed.
class THLVPreparedStatementExpr : public THLVCatalogStatement {
public:
    THLVPreparedStatementExpr() { FParseOptions = FParseOptions + poAllowParameters + poAllowInto; }
    ~THLVPreparedStatementExpr() override { Clear(); }
};

// What a statement's last passed check of its tables saw: the configuration's and the catalog's update counters,
// the role grants and the user. While all are the same the statement's tables are still visible to it.
struct THLVStatementCheck {
    bool Passed = false;
    int32_t ConfigCounter = 0;
    int32_t CatalogCounter = 0;
    uint64_t RoleGrants = 0;
    uint64_t Privileges = 0;
    const void* User = nullptr;
};

class THLVLocalStatementManager : public THLVStatementManager {
public:
    // Compiles the text (700 with the compiler's message) and prepares its manager.
    THLVLocalStatementManager(THLVLocalDatabaseManager* ADatabase, const String& AStatementText);
    ~THLVLocalStatementManager() override;

    const String& StatementText() const { return FStatement.Expression(); }
    bool GetLiveResult() override { return false; }
    String GetExecutionPlan() override { return FManager != nullptr ? FManager->ExecutionPlan() : String(); }
    int32_t GetAffectedRowCount() override { return FAffectedRowCount; }
    uint32_t GetElapsedTime() override { return FElapsedTime; }
    bool GetStmtResult() override { return FStmtResult; }
    // Runs the statement with the current parameter values; a query answers its result cursor, other statements
    // none.
    std::unique_ptr<THLVCursor> Execute() override;
    // One parameter per ? of the statement, in text order, named Parameter1, Parameter2 ... and typed as the
    // statement needs it: output for the targets of SELECT ... INTO (set from the first row of the result, or NULL
    // without a row; no cursor is answered), input for the others.
    std::unique_ptr<THLVParamValues> CreateParamValues() override;
    // The session is about to change the catalog or close a table: the execution manager (its cursors hold table
    // managers and catalog objects) is freed now, while what it reads still exists, and the statement is compiled
    // and prepared again at its next Execute. A statement that is running keeps its manager.
    void Invalidate();
    bool Invalidated() const { return FInvalidated; }

private:
    // Compiles the text and builds the execution manager of a query, INSERT, UPDATE or DELETE.
    void Prepare();
    void PrepareAgainWhenInvalidated();
    // The statement's parameter tokens (ttDYNPARAM), in order.
    THLVExprToken* ParameterList() const;

    THLVLocalDatabaseManager* FDatabase;
    THLVPreparedStatementExpr FStatement;
    std::unique_ptr<THLVExecutionManager> FManager;
    bool FInvalidated = false;
    bool FExecuting = false;
    // What the last passed check of the statement's tables saw (a check skips its work while nothing changed).
    THLVStatementCheck FLastCheck;
    // What the checks before an execution (the catalog read, the statement prepared again, the check of its tables)
    // rely on, noted when they last passed: the definition stamp from before they ran (every change of a catalog or
    // configuration definition, privileges, an update or read of either raises it), the configuration's role
    // grants and the user. While all are the same and neither file changed, the checks would find what they found
    // then, and the execution leaves them out.
    struct TCheckedFrame {
        bool Valid = false;
        uint64_t Stamp = 0;
        uint64_t RoleGrants = 0;
        const void* User = nullptr;
    };
    TCheckedFrame FChecked;
    // Whether the manager took every parameter value of the last execution that handed them over in full (all
    // given, none an output one).
    bool FManagerTakesAll = false;
    // Whether the checks before an execution would pass as they last did.
    bool CheckedFrameHolds() const;
    int32_t FAffectedRowCount = 0;
    uint32_t FElapsedTime = 0;
    bool FStmtResult = false;
};

} // namespace hlv
