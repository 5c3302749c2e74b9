// Procedural execution on the local evaluator: the block runner (declarations, statements, RETURN, FINALLY and
// EXCEPTION), the jump protocol (a LEAVE, ITERATE, RETRY or RAISE token travels outward until the block or loop it
// names), the control statements, assignment, transactions, USE, messages to the caller, dynamic statements and
// cursors. Declared values live on their declaration tokens and are pushed aside at each DECLARE, so recursive and
// nested runs keep their own.
#include <algorithm>
#include <atomic>

#include "hlv/common/hlverror.h"
#include "hlv/common/hlvstring.h"
#include "hlv/common/hlvstring_sql.h"
#include "hlv/db/procedure/hlvprocvalues.h"
#include "hlv/db/session/hlvlocaldb.h"
#include "hlv/db/session/hlvlocalsession.h"
#include "hlv/db/statement/hlvlocaleval.h"
#include "hlv/sql/hlvcursor.h"
#include "hlv/sql/hlvparam.h"
#include "hlv/sql/hlvparser.h"
#include "hlv/sql/hlvstmtmgr.h"

namespace hlv {

namespace {

// Atomic so that the limit can be read and changed from different threads without a lock.
// ExecuteRoutine reads it afresh at each call, so a change takes effect from the next routine call
// on.
std::atomic<int32_t> GMaxCallDepth{64};

// The leftmost token of an expression: where an error in a statement text is reported.
THLVExprToken* LeftmostToken(THLVExprToken* AToken)
{
    // Descends through left operands only: for ((a || b) || c) it returns a. An operator without a
    // left operand is returned itself, and null yields null, in which case the callers fall back
    // to the position of the statement token.
    while (AToken != nullptr && (AToken->TokenType == ttBINARY || AToken->TokenType == ttUNARY) &&
           AToken->LeftToken() != nullptr)
        AToken = AToken->LeftToken();
    return AToken;
}

// A null condition counts as false: IF goes on to its next branch, WHILE ends, and REPEAT makes
// another pass.
bool IsTrue(THLVValue& AValue) { return !AValue.Null() && AValue.AsBoolean(); }

// Statement and cursor operations reach their value through this lookup. The value hangs on the
// declaration token, not on the reference, so every reference to one name works on the same
// prepared statement and the same open cursor.
THLVStatementValue& StatementValueOf(THLVExprToken* AReference)
{
    THLVExprToken* declaration = AReference->SourceToken;
    // A cursor reference reaches the statement its cursor is declared for.
    if (declaration != nullptr && declaration->TokenType == ttCURSOR)
        declaration = declaration->Argument(1);
    // The cast gives null both for a declaration without a value and for a value of another kind,
    // so both cases end in the same error.
    auto* value = declaration != nullptr ? dynamic_cast<THLVStatementValue*>(declaration->Value.get()) : nullptr;
    if (value == nullptr)
        RaiseError(HLV_ERROR_STATEMENT, HLV_MSG_GENERAL,
                   {u"The statement or cursor " + AReference->Name + u" is not declared here"});
    return *value;
}

} // namespace

int32_t THLVLocalExprEvaluator::MaxCallDepth() { return GMaxCallDepth.load(); }

// Values below 1 become 1. With a limit of 0 the test in ExecuteRoutine would refuse even the
// outermost call.
void THLVLocalExprEvaluator::SetMaxCallDepth(int32_t AValue) { GMaxCallDepth.store(std::max(AValue, 1)); }

// Fills the dispatch tables that map operators and object kinds to handlers. Several operators may
// share one handler, which then tells them apart by the TokenOperator or TokenID of the token it
// is given.
void THLVLocalExprEvaluator::FillControlTable()
{
    const auto control = [this](THLVTokenOperator AOperator, THLVStatementEvaluator AHandler) {
        // Slots are counted from toABORT, which takes slot 0. An operator ordered before toABORT
        // would give a negative difference, and the cast would turn that into a huge index.
        FControlTable[static_cast<size_t>(AOperator - toABORT)] = AHandler;
    };
    control(toABORT, &THLVLocalExprEvaluator::ControlAbort);
    control(toCALL, &THLVLocalExprEvaluator::ControlCall);
    // CASE runs through the IF handler, so its token must have the same layout: conditions in
    // argument 0 and the matching blocks in argument 1.
    control(toCASE, &THLVLocalExprEvaluator::ControlIf);
    control(toCLOSE, &THLVLocalExprEvaluator::ControlClose);
    control(toCOMMIT, &THLVLocalExprEvaluator::ControlCommit);
    control(toEXECUTE, &THLVLocalExprEvaluator::ControlExecute);
    control(toEXECUTEIMMEDIATE, &THLVLocalExprEvaluator::ControlExecuteImmediate);
    control(toFETCH, &THLVLocalExprEvaluator::ControlFetch);
    control(toFOR, &THLVLocalExprEvaluator::ControlNothing);
    control(toIF, &THLVLocalExprEvaluator::ControlIf);
    // These four share a handler because the difference between them is made later, by the
    // statement lists and loops that receive the returned token.
    control(toITERATE, &THLVLocalExprEvaluator::ControlJump);
    control(toLEAVE, &THLVLocalExprEvaluator::ControlJump);
    control(toRETRY, &THLVLocalExprEvaluator::ControlJump);
    control(toRAISE, &THLVLocalExprEvaluator::ControlJump);
    control(toLOGEVENT, &THLVLocalExprEvaluator::ControlLog);
    control(toLOOP, &THLVLocalExprEvaluator::ControlLoop);
    control(toOPEN, &THLVLocalExprEvaluator::ControlExecute);
    control(toPREPARE, &THLVLocalExprEvaluator::ControlPrepare);
    control(toREPEAT, &THLVLocalExprEvaluator::ControlRepeat);
    control(toROLLBACK, &THLVLocalExprEvaluator::ControlRollback);
    control(toSET, &THLVLocalExprEvaluator::ControlSet);
    control(toSETCACHE, &THLVLocalExprEvaluator::ControlCache);
    control(toSETLOGMSG, &THLVLocalExprEvaluator::ControlMessage);
    control(toSETSTATUSMSG, &THLVLocalExprEvaluator::ControlMessage);
    control(toSETPROGRESS, &THLVLocalExprEvaluator::ControlProgress);
    control(toSTARTTRANS, &THLVLocalExprEvaluator::ControlStartTransaction);
    control(toUNPREPARE, &THLVLocalExprEvaluator::ControlUnprepare);
    control(toUSEDB, &THLVLocalExprEvaluator::ControlUse);
    control(toWHILE, &THLVLocalExprEvaluator::ControlWhile);
    FDDLTables[dvCreate][okTrigger] = &THLVLocalExprEvaluator::CreateAlterTrigger;
    FDDLTables[dvAlter][okTrigger] = &THLVLocalExprEvaluator::CreateAlterTrigger;
    for (int32_t kind : {okProcedure, okFunction}) {
        FDDLTables[dvCreate][static_cast<size_t>(kind)] = &THLVLocalExprEvaluator::CreateAlterRoutine;
        FDDLTables[dvAlter][static_cast<size_t>(kind)] = &THLVLocalExprEvaluator::CreateAlterRoutine;
        FDDLTables[dvDrop][static_cast<size_t>(kind)] = &THLVLocalExprEvaluator::DropRoutine;
        FDDLTables[dvRename][static_cast<size_t>(kind)] = &THLVLocalExprEvaluator::RenameRoutine;
    }
}

// Returns the value held by the token, not a copy. Assigning through the reference is how
// ControlSet and ControlFetch write their targets.
THLVValue& THLVLocalExprEvaluator::ValueOfToken(THLVExprToken* AToken)
{
    EvaluateToken(AToken);
    return *AToken->Value;
}

// ---- Routines and blocks ------------------------------------------------------------------------------------------

void THLVLocalExprEvaluator::ExecuteRoutine(THLVExprToken* ARoutine)
{
    THLVEvaluatorContext& context = *FContext;
    // Tested before the counter is raised, so a refused call has nothing to undo. With the limit
    // at 64, 64 bodies can be active at once and the next call raises the error.
    if (FCallDepth >= MaxCallDepth())
        RaiseError(HLV_ERROR_VALUE, HLV_MSG_GENERAL,
                   {FormatText(u"Routine calls are nested more than %s levels deep", {IntegerToStr(MaxCallDepth())})});
    ++FCallDepth;
    // The destructor lowers the counter on a normal return and on an exception alike. It holds a
    // reference, so it is FCallDepth itself that changes.
    struct TDepth {
        int32_t& Depth;
        ~TDepth() { --Depth; }
    } depth{FCallDepth};
    // A stop left over from an earlier run would make the statement list return after its first
    // statement. States other than esStop are kept.
    if (context.EvaluationState == esStop)
        context.EvaluationState = esRun;
    // Both flags describe a single run, so marks from an earlier RETRY or ABORT in the same
    // context are cleared before the body starts.
    context.RetryAfterException = false;
    context.Aborted = false;
    try {
        ExecuteBlock(ARoutine->Argument(5));
    } catch (...) {
        // A database opened by USE is closed however the body ends.
        try {
            // An error while closing is swallowed here so that the exception from the body is the
            // one the caller sees.
            context.RestoreDatabaseManager();
        } catch (...) {
        }
        throw;
    }
    // After a normal end there is no earlier error to protect, so a failure to close does reach
    // the caller.
    context.RestoreDatabaseManager();
}

// Throws a new exception built from the kept error, with its code, message and original position.
// If no error is kept it returns quietly, so callers must not count on it to throw.
void THLVLocalExprEvaluator::RaiseCurrentException()
{
    if (FContext != nullptr && FContext->CurException != nullptr) {
        const EHLVException& error = *FContext->CurException;
        throw EHLVException(error.ErrorCode(), error.ErrorMsg(), error.ErrorLine(), error.ErrorColumn());
    }
}

// Returns null when the block ran to its end or consumed a jump itself, otherwise the jump token
// that an outer block or loop must claim. The arguments are declarations, statements, RETURN and a
// closing clause. Of the nested try levels the innermost runs FINALLY on an error, the middle one
// runs EXCEPTION, and the outermost removes the declared values.
THLVExprToken* THLVLocalExprEvaluator::ExecuteBlock(THLVExprToken* ABlock)
{
    if (ABlock == nullptr)
        return nullptr;
    THLVNestingGuard guard(ABlock);
    THLVExprToken* declarations = ABlock->Argument(0);
    THLVExprToken* last = ABlock->Argument(3);
    // One argument slot holds either clause, told apart by TokenID: 0 is FINALLY and 1 is
    // EXCEPTION. A block therefore has at most one of them, and the two paths below never both
    // apply.
    THLVExprToken* finally = last != nullptr && last->TokenID == 0 ? last : nullptr;
    THLVExprToken* handler = last != nullptr && last->TokenID == 1 ? last : nullptr;
    THLVExprToken* result = nullptr;
    DeclareBlockItems(declarations);
    try {
        try {
            try {
                bool reraise = false;
                result = ExecuteStatementList(ABlock->Argument(1), reraise);
                // A bare RAISE among the ordinary statements, for example in a block nested inside
                // an EXCEPTION clause, has no exception of its own in flight at this level, so the
                // kept error is thrown anew.
                if (reraise)
                    RaiseCurrentException();
                // RETURN is evaluated only if no jump is still travelling outward and the run was
                // not stopped. A LEAVE that names this very block was already turned into null by
                // the statement list, so RETURN still follows it.
                if (result == nullptr && ABlock->Argument(2) != nullptr &&
                    FContext->EvaluationState != esStop) {
                    THLVExprToken* returned = ABlock->Argument(2);
                    EvaluateWithNotification(returned->Argument(0));
                    THLVExprToken* routine = FindEnclosingRoutine(ABlock);
                    // The result is stored on the first item of the routine's argument 2. Without
                    // a routine or without that argument the expression is still evaluated, but
                    // its value goes nowhere.
                    THLVExprToken* target = routine != nullptr && routine->Argument(2) != nullptr
                                                ? routine->Argument(2)->Argument(0)
                                                : nullptr;
                    if (target != nullptr) {
                        // Must come before Assign, which goes through target->Value.
                        SetupTokenValue(target);
                        target->Value->Assign(*returned->Argument(0)->Value);
                    }
                }
            } catch (...) {
                // On an error FINALLY runs for its effects alone: jumps out of it are dropped and
                // the first error travels on. An error raised inside FINALLY takes the place of
                // the first one.
                if (finally != nullptr) {
                    bool ignored = false;
                    ExecuteStatementList(finally, ignored);
                }
                throw;
            }
            // Stands after the inner try, so an error raised by FINALLY on this path does not run
            // FINALLY a second time.
            if (finally != nullptr) {
                bool ignored = false;
                result = ExecuteStatementList(finally, ignored);
            }
        } catch (const EHLVException& error) {
            // Without an EXCEPTION clause the error goes on outward. Exceptions of types other
            // than EHLVException do not enter this catch at all, but the outer one still removes
            // the declared values.
            if (handler == nullptr)
                throw;
            // The handled error is kept as a copy: the exception object itself ends with this handler.
            FContext->CurException = std::make_shared<EHLVException>(error);
            bool reraise = false;
            result = ExecuteStatementList(handler, reraise);
            // A bare RAISE in the handler rethrows the exception that is still in flight here, so
            // no copy has to be built as in RaiseCurrentException.
            if (reraise)
                throw;
        }
    } catch (...) {
        // Removal happens on the error path as well. Otherwise an outer run of the same routine
        // would go on with the values of the inner one.
        UndeclareBlockItems(declarations);
        throw;
    }
    UndeclareBlockItems(declarations);
    return result;
}

// Runs the statements in order until the end, a stop or a jump. Null means that the list is done
// or that the jump was meant for the owner of this clause; any other result is a jump to pass
// outward. AReraise asks the caller to raise the current error again.
THLVExprToken* THLVLocalExprEvaluator::ExecuteStatementList(THLVExprToken* AClause, bool& AReraise)
{
    AReraise = false;
    THLVExprToken* result = nullptr;
    for (int32_t i = 0; AClause != nullptr && i < AClause->NumArguments(); ++i) {
        THLVExprToken* statement = AClause->Argument(i);
        result = statement->TokenType == ttBLOCK ? ExecuteBlock(statement) : ExecuteControl(statement);
        // Checked before the jump logic, so a stopped run leaves at once and neither claims a jump
        // nor carries out a RAISE.
        if (FContext->EvaluationState == esStop)
            return result;
        if (result == nullptr)
            continue;
        // The jump names the token that owns this clause, so it ends here and the remaining
        // statements are skipped. A jump that names a loop does not match, because the clause
        // belongs to the block inside the loop; it is returned and the loop compares it with its
        // own token.
        if (result->SourceToken != nullptr && result->SourceToken == AClause->UpperToken) {
            if (result->TokenOperator == toRETRY)
                FContext->RetryAfterException = true;
            result = nullptr;
        }
        break;
    }
    if (result != nullptr && result->TokenOperator == toRAISE) {
        // RAISE with arguments throws from inside the list, so the EXCEPTION clause of the same
        // block can catch it. The error carries the position of the RAISE, not of the place that
        // handles it.
        if (result->Argument(0) != nullptr) {
            const int32_t code = ValueOfToken(result->Argument(0)).AsInteger();
            const String message = ValueOfToken(result->Argument(1)).AsString();
            throw EHLVException(code, message, result->Line, result->Col);
        }
        // A bare RAISE needs a kept error. Without one AReraise stays false and the token is
        // returned like any other jump.
        if (FContext->CurException != nullptr)
            AReraise = true;
    }
    return result;
}

// Works through the declarations in order, evaluating each before the next, so a later default is
// computed after the earlier variables have their values. Each PushValue here needs its PopValue
// in UndeclareBlockItems.
void THLVLocalExprEvaluator::DeclareBlockItems(THLVExprToken* AClause)
{
    for (int32_t i = 0; AClause != nullptr && i < AClause->NumArguments(); ++i) {
        THLVExprToken* declaration = AClause->Argument(i);
        THLVExprToken* items = declaration->Argument(0);
        THLVExprToken* first = items->Argument(0);
        if (first->TokenType == ttCURSOR) {
            // A cursor has no value of its own: the statement in its argument 1 is pushed, the
            // same token that StatementValueOf resolves a cursor to.
            THLVExprToken* statement = first->Argument(1);
            PushValue(statement);
            EvaluateToken(statement);
            // Only cursors with TokenID 2 turn the live result off. The wish must be recorded
            // before OPEN runs the statement.
            if (auto* value = dynamic_cast<THLVStatementValue*>(statement->Value.get()))
                value->WantLiveResult = first->TokenID != 2;
            continue;
        }
        if (first->TokenType == ttSTATEMENT) {
            for (int32_t j = 0; j < items->NumArguments(); ++j) {
                PushValue(items->Argument(j));
                EvaluateToken(items->Argument(j));
            }
            continue;
        }
        if (THLVExprToken* size = declaration->Argument(2))
            EvaluateToken(size);
        THLVExprToken* value = declaration->Argument(3);
        // The default is evaluated once, before any item is pushed, and then copied to each name.
        // Two names declared together with a default of 5 both start at 5.
        if (value != nullptr)
            EvaluateToken(value);
        for (int32_t j = 0; j < items->NumArguments(); ++j) {
            THLVExprToken* item = items->Argument(j);
            // Pushing comes first, so the evaluation and assignment that follow touch the new
            // value and leave that of an outer run alone.
            PushValue(item);
            EvaluateToken(item);
            // A variable without a default starts as null instead of showing a leftover value.
            // Items of other kinds stay as EvaluateToken left them.
            if (value != nullptr)
                item->Value->Assign(*value->Value);
            else if (item->TokenType == ttVARIABLE)
                item->Value->SetNull(true);
        }
    }
}

// Walks backward through declarations and items, so values come off in the reverse order of
// DeclareBlockItems. A null clause starts the index at -1 and the loop does not run.
void THLVLocalExprEvaluator::UndeclareBlockItems(THLVExprToken* AClause)
{
    for (int32_t i = AClause != nullptr ? AClause->NumArguments() - 1 : -1; i >= 0; --i) {
        THLVExprToken* items = AClause->Argument(i)->Argument(0);
        THLVExprToken* first = items->Argument(0);
        if (first->TokenType == ttCURSOR) {
            THLVExprToken* statement = first->Argument(1);
            if (first->Argument(0) != nullptr) {
                // A result cursor stays reachable after the body for the caller to take.
                std::unique_ptr<THLVValue> kept = std::move(statement->Value);
                // The value has to be moved out before PopValue and put back after it, or the open
                // cursor would be lost with the popped value.
                PopValue(statement);
                statement->Value = std::move(kept);
            } else
                PopValue(statement);
            continue;
        }
        for (int32_t j = items->NumArguments() - 1; j >= 0; --j)
            PopValue(items->Argument(j));
    }
}

// ---- Control statements -------------------------------------------------------------------------------------------

THLVExprToken* THLVLocalExprEvaluator::ControlIf(THLVExprToken* AToken)
{
    // Conditions and blocks are parallel lists, and a null condition marks ELSE. With the
    // conditions false, null and ELSE, the first two blocks are skipped and the third runs. At
    // most one block runs, and its jump is passed on unchanged.
    THLVExprToken* conditions = AToken->Argument(0);
    THLVExprToken* lists = AToken->Argument(1);
    for (int32_t i = 0; i < lists->NumArguments(); ++i) {
        THLVExprToken* condition = conditions->Argument(i);
        if (condition == nullptr)
            return ExecuteBlock(lists->Argument(i));
        EvaluateWithNotification(condition);
        // A stop during the condition leaves before its value is looked at, so no branch runs.
        if (FContext->EvaluationState == esStop)
            return nullptr;
        if (IsTrue(*condition->Value))
            return ExecuteBlock(lists->Argument(i));
    }
    return nullptr;
}

// Has no condition of its own: it ends through a LEAVE that names it, a jump to something further
// out, a stop or an exception. An ITERATE that names this loop falls through to the next pass.
THLVExprToken* THLVLocalExprEvaluator::ControlLoop(THLVExprToken* AToken)
{
    for (;;) {
        THLVExprToken* result = ExecuteBlock(AToken->Argument(0));
        if (FContext->EvaluationState == esStop)
            return result;
        if (result == nullptr)
            continue;
        // Loops are matched by token identity. A jump with another target also ends this loop, and
        // its token is returned so that the outer level can claim it.
        if (result->SourceToken != AToken)
            return result;
        if (result->TokenOperator == toLEAVE)
            return nullptr;
    }
}

// The body runs at least once and UNTIL is tested after it; the loop goes on while the test is
// false or null.
THLVExprToken* THLVLocalExprEvaluator::ControlRepeat(THLVExprToken* AToken)
{
    for (;;) {
        THLVExprToken* result = ExecuteBlock(AToken->Argument(0));
        if (FContext->EvaluationState == esStop)
            return result;
        if (result != nullptr) {
            if (result->SourceToken != AToken)
                return result;
            if (result->TokenOperator == toLEAVE)
                return nullptr;
            continue; // ITERATE: the next pass, without the UNTIL test
        }
        EvaluateWithNotification(AToken->Argument(1));
        if (FContext->EvaluationState == esStop)
            return nullptr;
        if (IsTrue(*AToken->Argument(1)->Value))
            return nullptr;
    }
}

// The condition is tested before each pass, including the one after an ITERATE, and a body may
// therefore never run.
THLVExprToken* THLVLocalExprEvaluator::ControlWhile(THLVExprToken* AToken)
{
    for (;;) {
        EvaluateWithNotification(AToken->Argument(0));
        if (FContext->EvaluationState == esStop)
            return nullptr;
        if (!IsTrue(*AToken->Argument(0)->Value))
            return nullptr;
        THLVExprToken* result = ExecuteBlock(AToken->Argument(1));
        if (FContext->EvaluationState == esStop)
            return result;
        if (result == nullptr)
            continue;
        if (result->SourceToken != AToken)
            return result;
        if (result->TokenOperator == toLEAVE)
            return nullptr;
    }
}

// Sets only the flag. Null is not a jump, so the statement list goes on unless EvaluationState is
// set to esStop.
THLVExprToken* THLVLocalExprEvaluator::ControlAbort(THLVExprToken* /*AToken*/)
{
    FContext->Aborted = true;
    return nullptr;
}

// Pairs are assigned one after the other, so later ones see earlier results: setting a to 1 and
// then b to a in one statement gives b the value 1.
THLVExprToken* THLVLocalExprEvaluator::ControlSet(THLVExprToken* AToken)
{
    for (int32_t i = 0; i < AToken->NumArguments(); ++i) {
        THLVExprToken* pair = AToken->Argument(i);
        THLVValue& target = ValueOfToken(pair->LeftToken());
        target.Assign(ValueOfToken(pair->RightToken()));
    }
    return nullptr;
}

THLVExprToken* THLVLocalExprEvaluator::ControlStartTransaction(THLVExprToken* AToken)
{
    TStringArray tables;
    if (THLVExprToken* list = AToken->Argument(0))
        for (int32_t i = 0; i < list->NumArguments(); ++i)
            tables.push_back(ValueOfToken(list->Argument(i)).AsString());
    // An absent timeout is passed as -1, and an absent table list as an empty array.
    const int32_t timeout = AToken->Argument(1) != nullptr ? ValueOfToken(AToken->Argument(1)).AsInteger() : -1;
    CurrentDatabase().StartTransaction(tables, timeout);
    return nullptr;
}

THLVExprToken* THLVLocalExprEvaluator::ControlCommit(THLVExprToken* AToken)
{
    CurrentDatabase().Commit(AToken->Argument(0) == nullptr, false);
    return nullptr;
}

THLVExprToken* THLVLocalExprEvaluator::ControlRollback(THLVExprToken* /*AToken*/)
{
    CurrentDatabase().Rollback();
    return nullptr;
}

THLVExprToken* THLVLocalExprEvaluator::ControlUse(THLVExprToken* AToken)
{
    // The database of an earlier USE is given up first, so USE statements do not stack. With no
    // name, or with the routine's own database name in any letter case, this step is all that is
    // needed.
    FContext->RestoreDatabaseManager();
    THLVExprToken* name = AToken->Argument(0);
    THLVLocalDatabaseManager* own = FContext->DatabaseManager();
    if (name == nullptr || (own != nullptr && SameTextNoCase(name->Name, own->Name())))
        return nullptr;
    auto* opened = dynamic_cast<THLVLocalDatabaseManager*>(FSession->OpenDatabase(name->Name, ltShared));
    FContext->SetCurrentDatabaseManager(opened);
    return nullptr;
}

THLVExprToken* THLVLocalExprEvaluator::ControlLog(THLVExprToken* AToken)
{
    const String message = ValueOfToken(AToken->Argument(0)).AsString();
    try {
        FSession->LogEvent(AToken->TokenID, 500, 0, message);
    } catch (const std::exception& error) {
        // The failure is logged before it is rethrown, so it leaves a trace even if the routine
        // handles the error.
        FSession->LogErrorEvent(error, 500);
        throw;
    }
    return nullptr;
}

THLVExprToken* THLVLocalExprEvaluator::ControlMessage(THLVExprToken* AToken)
{
    // Evaluated before looking for a listener, so an error in the expression is raised whether or
    // not anyone receives the message.
    const String message = ValueOfToken(AToken->Argument(0)).AsString();
    if (AToken->TokenOperator == toSETLOGMSG) {
        if (FContext->OnLogMessage)
            FContext->OnLogMessage(message);
    } else if (FContext->OnStatusMessage)
        FContext->OnStatusMessage(message, true);
    return nullptr;
}

THLVExprToken* THLVLocalExprEvaluator::ControlProgress(THLVExprToken* AToken)
{
    THLVValue& value = ValueOfToken(AToken->Argument(0));
    if (FContext->OnProgress) {
        // Starts as true, so a listener that does not touch it lets the run continue; setting it
        // to false marks the run as aborted. A null progress value is reported as 0.
        bool proceed = true;
        FContext->OnProgress(value.Null() ? 0 : value.AsInteger(), proceed);
        FContext->Aborted = !proceed;
    }
    return nullptr;
}

THLVExprToken* THLVLocalExprEvaluator::ControlCache(THLVExprToken* AToken)
{
    const int32_t size = ValueOfToken(AToken->Argument(0)).AsInteger();
    if (AToken->TokenID == 2)
        FSession->SetStatementCacheSize(size);
    else if (AToken->TokenID == 8)
        FSession->SetProcedureCacheSize(size);
    return nullptr;
}

// ---- Dynamic statements and cursors -------------------------------------------------------------------------------

THLVExprToken* THLVLocalExprEvaluator::ControlExecuteImmediate(THLVExprToken* AToken)
{
    // Errors are reported where the text begins in the routine source: for 'SELECT ' || x that is
    // the literal, not the operator.
    const THLVExprToken* position = LeftmostToken(AToken->Argument(0));
    const int32_t line = position != nullptr ? position->Line : AToken->Line;
    const int32_t column = position != nullptr ? position->Col : AToken->Col;
    const String text = ValueOfToken(AToken->Argument(0)).AsString();
    THLVExprToken* arguments = AToken->Argument(1);
    // Done before the try, so an error in an argument keeps its own code and position and is not
    // reported as an error of the dynamic statement.
    for (int32_t i = 0; arguments != nullptr && i < arguments->NumArguments(); ++i)
        EvaluateToken(arguments->Argument(i));
    THLVLocalDatabaseManager& database = CurrentDatabase();
    THLVStatementManager* statement = nullptr;
    try {
        statement = database.PrepareStatement(text);
        THLVParamValues& parameters = statement->ParamValues();
        const int32_t count = arguments != nullptr ? arguments->NumArguments() : 0;
        // Bounded by the shorter side: with three arguments and two parameters the third argument
        // is not used.
        for (int32_t i = 0; i < count && i < parameters.Count(); ++i)
            parameters.Items(i)->Assign(*arguments->Argument(i)->Value);
        std::unique_ptr<THLVCursor> cursor = statement->Execute();
        // No rows are read here. The cursor is released before the statement manager that produced
        // it is freed.
        cursor.reset();
        // Output parameters (SELECT ... INTO ?) write back into their arguments.
        for (int32_t i = 0; i < count && i < parameters.Count(); ++i) {
            THLVParamValue* parameter = parameters.Param(i);
            if (parameter != nullptr &&
                (parameter->ParamType() == HLV_PARAM_OUTPUT || parameter->ParamType() == HLV_PARAM_INPUT_OUTPUT))
                arguments->Argument(i)->Value->Assign(*parameter);
        }
        database.FreeStatementManager(statement);
    } catch (const std::exception& error) {
        // Null when PrepareStatement itself failed; then there is nothing to free.
        if (statement != nullptr)
            database.FreeStatementManager(statement);
        // Engine errors keep their code; anything else is reported as 900.
        const auto* engineError = dynamic_cast<const EHLVException*>(&error);
        RaiseStatementError(engineError != nullptr ? engineError->ErrorCode() : HLV_ERROR_STATEMENT,
                            engineError != nullptr ? engineError->ErrorMsg() : UTF8ToString(error.what()), line,
                            column);
    }
    return nullptr;
}

// The text is evaluated first and handed over with the position of its leftmost token. The current
// database is passed at this moment, so a USE has to come before PREPARE to have an effect on it.
THLVExprToken* THLVLocalExprEvaluator::ControlPrepare(THLVExprToken* AToken)
{
    const THLVExprToken* position = LeftmostToken(AToken->Argument(1));
    const String text = ValueOfToken(AToken->Argument(1)).AsString();
    StatementValueOf(AToken->Argument(0))
        .Prepare(CurrentDatabase(), text, position != nullptr ? position->Line : AToken->Line,
                 position != nullptr ? position->Col : AToken->Col);
    return nullptr;
}

THLVExprToken* THLVLocalExprEvaluator::ControlUnprepare(THLVExprToken* AToken)
{
    StatementValueOf(AToken->Argument(0)).UnPrepare();
    return nullptr;
}

// EXECUTE of a statement and OPEN of a cursor: the USING values are the statement's parameters.
THLVExprToken* THLVLocalExprEvaluator::ControlExecute(THLVExprToken* AToken)
{
    THLVExprToken* reference = AToken->Argument(0);
    // Holds pointers to the values on the argument tokens, not copies, and stays empty without a
    // USING list.
    std::vector<THLVValue*> values;
    if (THLVExprToken* arguments = AToken->Argument(1))
        for (int32_t i = 0; i < arguments->NumArguments(); ++i)
            values.push_back(&ValueOfToken(arguments->Argument(i)));
    StatementValueOf(reference).Execute(values, reference->Line, reference->Col);
    return nullptr;
}

THLVExprToken* THLVLocalExprEvaluator::ControlClose(THLVExprToken* AToken)
{
    StatementValueOf(AToken->Argument(0)).Close();
    return nullptr;
}

// Moves the cursor first and then copies columns of the row it reached into the targets. Argument
// 0 is the direction, argument 1 the cursor and argument 2 the optional column and target pairs.
THLVExprToken* THLVLocalExprEvaluator::ControlFetch(THLVExprToken* AToken)
{
    THLVExprToken* reference = AToken->Argument(1);
    THLVStatementValue& statement = StatementValueOf(reference);
    // Must precede the dereference of ResultCursor below.
    statement.CheckCursorOpen(reference->Line, reference->Col);
    THLVCursor& cursor = *statement.ResultCursor();
    THLVExprToken* direction = AToken->Argument(0);
    switch (direction->TokenID) {
    case 1: cursor.Next(); break;
    case 2: cursor.Prior(); break;
    case 3: cursor.First(); break;
    case 4: cursor.Last(); break;
    case 5: cursor.SetToSequenceNumber(ValueOfToken(direction->Argument(0)).AsInteger()); break;
    case 6: {
        // The sign gives the direction and at most one of the two loops runs. A count of -3 skips
        // the first and calls Prior three times, or fewer if BoF comes first; 0 stays on the row.
        const int32_t count = ValueOfToken(direction->Argument(0)).AsInteger();
        for (int32_t i = 0; i < count && !cursor.EoF(); ++i)
            cursor.Next();
        for (int32_t i = 0; i > count && !cursor.BoF(); --i)
            cursor.Prior();
        break;
    }
    // Any other direction leaves the cursor in place, so the current row is read.
    default: break;
    }
    // Without target pairs FETCH only moves the cursor.
    THLVExprToken* pairs = AToken->Argument(2);
    if (pairs == nullptr)
        return nullptr;
    // An empty result has no row to read: the targets keep their values and EOF() tells the loop. Past either end
    // of a result the cursor stays on its first or last row.
    if (cursor.GetRowCount() == 0)
        return nullptr;
    THLVCursorRow& row = *statement.ResultCursorRow();
    cursor.GetCurrentRow(row, false);
    THLVCursorColumns& columns = cursor.CursorColumns();
    for (int32_t i = 0; i < pairs->NumArguments(); ++i) {
        THLVExprToken* pair = pairs->Argument(i);
        if (pair->RightToken() == nullptr)
            statement.RaiseCursorError(
                u"The number of columns in the cursor does not match the source or target values for the FETCH",
                reference->Line, reference->Col);
        // A pair with a left side picks its column by name, ignoring case, and the first match
        // wins. Otherwise the place of the pair in the list counts. The error calls below must not
        // return, because the column is used right after them.
        THLVCursorColumn* column = nullptr;
        if (pair->LeftToken() != nullptr) {
            const String name = ValueOfToken(pair->LeftToken()).AsString();
            for (int32_t c = 0; c < columns.Count() && column == nullptr; ++c)
                if (SameTextNoCase(columns.GetCursorColumn(c)->GetName(), name))
                    column = columns.GetCursorColumn(c);
            if (column == nullptr)
                statement.RaiseCursorError(u"The column " + name + u" does not exist in the cursor",
                                           reference->Line, reference->Col);
        } else if (i < columns.Count())
            column = columns.GetCursorColumn(i);
        else
            statement.RaiseCursorError(
                u"The number of columns in the cursor does not match the source or target values for the FETCH",
                reference->Line, reference->Col);
        THLVValue& target = ValueOfToken(pair->RightToken());
        // The value is looked up by the position of the source column, which need not equal the
        // index of the column in the cursor.
        target.Assign(*row.Values().Items(column->SourceColumn()->Position()));
    }
    return nullptr;
}

// EOF, BOF and ROWCOUNT of a declared cursor.
void THLVLocalExprEvaluator::EvaluateCursorFunction(THLVExprToken* AToken)
{
    THLVExprToken* reference = AToken->Argument(0);
    // Without a resolved cursor the function leaves its value untouched.
    if (reference == nullptr || reference->SourceToken == nullptr)
        return;
    THLVStatementValue& statement = StatementValueOf(reference);
    // Asking about a closed cursor raises an error instead of giving a default answer, and the
    // check protects the dereference that follows.
    statement.CheckCursorOpen(reference->Line, reference->Col);
    THLVCursor& cursor = *statement.ResultCursor();
    switch (AToken->TokenOperator) {
    // An empty result reports both EOF and BOF as true, so a loop that runs until EOF makes no
    // pass over it.
    case toEOF: AToken->Value->SetAsBoolean(cursor.EoF() || cursor.GetRowCount() == 0); break;
    case toBOF: AToken->Value->SetAsBoolean(cursor.BoF() || cursor.GetRowCount() == 0); break;
    case toROWCOUNT: AToken->Value->SetAsInteger(cursor.GetRowCount()); break;
    // Answers with the wish recorded at DECLARE; the open cursor itself is not asked.
    case toSENSITIVE: AToken->Value->SetAsBoolean(statement.WantLiveResult); break;
    case toCOLCOUNT: AToken->Value->SetAsInteger(cursor.CursorColumns().Count()); break;
    default: break;
    }
}

} // namespace hlv
