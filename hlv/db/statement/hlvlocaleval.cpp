// The local evaluator: contexts, the value stack and the dispatch of statements to their handlers.
#include "hlv/db/statement/hlvlocaleval.h"

#include "hlv/common/hlvenv.h"
#include "hlv/common/hlverror.h"
#include "hlv/common/hlvstring.h"
#include "hlv/db/session/hlvlocaldb.h"
#include "hlv/db/session/hlvlocalsession.h"
#include "hlv/sql/hlvparser.h"

namespace hlv {

// ---- Context --------------------------------------------------------------------------------------------------------

void THLVEvaluatorContext::RestoreDatabaseManager()
{
    // The context's own manager is put back before the other is closed, so the context already
    // points at its own one if Close throws. Only a manager that differs from it is closed here.
    if (FCurrentDatabaseManager != FDatabaseManager && FCurrentDatabaseManager != nullptr) {
        THLVLocalDatabaseManager* used = FCurrentDatabaseManager;
        FCurrentDatabaseManager = FDatabaseManager;
        used->Close(false);
        return;
    }
    FCurrentDatabaseManager = FDatabaseManager;
}

// PushContext fills a spare context through this method, so a field added to the context has to be
// copied here too; one left out would keep its value from the evaluation that used the spare
// before.
void THLVEvaluatorContext::Assign(const THLVEvaluatorContext& AFrom)
{
    FDatabaseManager = AFrom.FDatabaseManager;
    FCurrentDatabaseManager = AFrom.FCurrentDatabaseManager;
    // (Most contexts carry no callbacks and no error: an empty one is not copied over an empty one, as every
    // statement execution pushes a context.)
    const auto copy = [](auto& ATo, const auto& AFromField) {
        // Only empty over empty is skipped: an empty source still clears a filled target, which a
        // reused context depends on.
        if (ATo || AFromField)
            ATo = AFromField;
    };
    copy(OnProgress, AFrom.OnProgress);
    copy(OnStatusMessage, AFrom.OnStatusMessage);
    copy(OnLogMessage, AFrom.OnLogMessage);
    copy(OnNotification, AFrom.OnNotification);
    Aborted = AFrom.Aborted;
    StatementResult = AFrom.StatementResult;
    // (A plain store: a context being assigned is not yet anyone's current one, and an evaluation that runs in it
    // later reads the state through its own loads; the full barrier of an ordered store cost every statement.)
    EvaluationState.store(AFrom.EvaluationState.load(std::memory_order_relaxed), std::memory_order_release);
    NotifyExceptions = AFrom.NotifyExceptions;
    copy(CurException, AFrom.CurException);
    RetryAfterException = AFrom.RetryAfterException;
    LoadingUpdates = AFrom.LoadingUpdates;
    FoundErrors = AFrom.FoundErrors;
    OperationType = AFrom.OperationType;
    CurrentTable = AFrom.CurrentTable;
    CurrentRowValues = AFrom.CurrentRowValues;
    ResultRowValues = AFrom.ResultRowValues;
}

// ---- Evaluator ------------------------------------------------------------------------------------------------------

THLVLocalExprEvaluator::THLVLocalExprEvaluator(int32_t ACharacterSetToUse, THLVLocalSessionManager* ASession)
    : THLVExprEvaluator(ACharacterSetToUse), FSession(ASession)
{
    FillTables();
}

THLVLocalExprEvaluator::~THLVLocalExprEvaluator() = default;

// Fills the tables that dispatch goes by. A statement is found by its operator, counted from
// toALTER, which has slot 0; a definition statement also has a handler by verb and object kind. A
// slot left null means that the statement is refused.
void THLVLocalExprEvaluator::FillTables()
{
    const auto statement = [this](THLVTokenOperator AOperator, THLVStatementEvaluator AHandler) {
        FStatementsTable[static_cast<size_t>(AOperator - toALTER)] = AHandler;
    };
    statement(toALTER, &THLVLocalExprEvaluator::ExecuteAlter);
    statement(toCREATE, &THLVLocalExprEvaluator::ExecuteCreate);
    statement(toDROP, &THLVLocalExprEvaluator::ExecuteDrop);
    statement(toRENAME, &THLVLocalExprEvaluator::ExecuteRename);
    statement(toENABLE, &THLVLocalExprEvaluator::ExecuteEnable);
    statement(toDISABLE, &THLVLocalExprEvaluator::ExecuteDisable);
    statement(toRESET, &THLVLocalExprEvaluator::ExecuteReset);
    statement(toSETDYN, &THLVLocalExprEvaluator::ExecuteSet);
    const auto kind = [this](THLVDDLVerb AVerb, int32_t AKind, THLVStatementEvaluator AHandler) {
        FDDLTables[AVerb][static_cast<size_t>(AKind)] = AHandler;
    };
    kind(dvDrop, okTable, &THLVLocalExprEvaluator::DropTable);
    kind(dvDrop, okIndex, &THLVLocalExprEvaluator::DropIndex);
    kind(dvDrop, okTrigger, &THLVLocalExprEvaluator::DropTrigger);
    kind(dvRename, okTable, &THLVLocalExprEvaluator::RenameTable);
    kind(dvRename, okIndex, &THLVLocalExprEvaluator::RenameIndex);
    kind(dvRename, okTrigger, &THLVLocalExprEvaluator::RenameTrigger);
    FillDefinitionTables();
    FillStoreTables();
    FillJobTables();
    FillServerSessionTables();
    FillControlTable();
    FillMaintenanceTable();
}

// Makes a copy of the given context current and returns the one that was, which the caller must
// hand to PopContext. FContext changes only after Assign has succeeded, so an exception there
// leaves the current context in place.
THLVEvaluatorContext* THLVLocalExprEvaluator::PushContext(const THLVEvaluatorContext& AContextToAssign)
{
    // (Assign sets every field, so a spare context becomes the same copy as a new one.)
    std::unique_ptr<THLVEvaluatorContext> context =
        FSpareContext != nullptr ? std::move(FSpareContext) : std::make_unique<THLVEvaluatorContext>();
    context->Assign(AContextToAssign);
    THLVEvaluatorContext* previous = FContext;
    FContext = context.release();
    return previous;
}

// Contexts must be popped in the reverse order of their pushes. The popped one is kept as the
// spare and the older spare is freed: after pushing A and B, popping B keeps B, and popping A
// frees B and keeps A. A popped context is not to be used any more, as the next push overwrites
// it.
void THLVLocalExprEvaluator::PopContext(THLVEvaluatorContext* APreviousContext)
{
    FSpareContext.reset(FContext);
    FContext = APreviousContext;
}

bool THLVLocalExprEvaluator::HasStatementHandler(THLVTokenOperator AOperator, int32_t AObjectKind) const
{
    if (AOperator < toALTER || AOperator > toVERIFYTABLE)
        return false;
    const THLVStatementEvaluator handler = FStatementsTable[static_cast<size_t>(AOperator - toALTER)];
    if (handler == nullptr)
        return false;
    int verb = -1;
    switch (AOperator) {
    case toCREATE: verb = dvCreate; break;
    case toALTER: verb = dvAlter; break;
    case toDROP: verb = dvDrop; break;
    case toRENAME: verb = dvRename; break;
    case toENABLE: verb = dvEnable; break;
    case toDISABLE: verb = dvDisable; break;
    case toRESET: verb = dvReset; break;
    case toSETDYN: verb = dvSet; break;
    // Operators outside the definition verbs have no table by kind here, so their handler alone
    // decides and AObjectKind is not looked at.
    default: return true;
    }
    // Kinds count from 1 and index the table directly, so kind 0 gives false. toDROP with okIndex
    // finds DropIndex and gives true.
    return AObjectKind >= 1 && AObjectKind <= ObjectKindCount &&
           FDDLTables[static_cast<size_t>(verb)][static_cast<size_t>(AObjectKind)] != nullptr;
}

// Every statement of the language has its handler here or its own manager (queries, INSERT, UPDATE, DELETE); what is
// left are verbs that an object kind does not take (ENABLE of a table, RESET of a database, ...), which the parser
// does not build either.
void THLVLocalExprEvaluator::RaiseNoHandler(THLVExprToken* AToken) const
{
    String text = TokenOperatorName(AToken->TokenOperator);
    // Only a leading "to" is cut: the name toENABLE with kind 4 reads "ENABLE (object kind 4)".
    // Kind 0 adds nothing.
    if (text.rfind(u"to", 0) == 0)
        text.erase(0, 2);
    if (AToken->TokenID != 0)
        text += u" (object kind " + IntegerToStr(AToken->TokenID) + u")";
    RaiseError(HLV_ERROR_STATEMENT, HLV_MSG_GENERAL,
               {FormatText(u"The statement %s is not supported by this engine", {text})});
}

void THLVLocalExprEvaluator::ExecuteStatement(THLVExprToken* AToken)
{
    if (AToken == nullptr)
        return;
    // A handler that does not exist is never called: an operator without one is refused.
    if (AToken->TokenOperator < toALTER || AToken->TokenOperator > toVERIFYTABLE ||
        FStatementsTable[static_cast<size_t>(AToken->TokenOperator - toALTER)] == nullptr)
        RaiseNoHandler(AToken);
    (this->*FStatementsTable[static_cast<size_t>(AToken->TokenOperator - toALTER)])(AToken);
}

// Second step of the dispatch: TokenID carries the object kind and AVerb picks the row. A kind out
// of range is refused before it can index the table, and the handler's result goes back unchanged.
THLVExprToken* THLVLocalExprEvaluator::DispatchByKind(THLVDDLVerb AVerb, THLVExprToken* AToken)
{
    const int32_t kind = AToken->TokenID;
    if (kind < 1 || kind > ObjectKindCount || FDDLTables[AVerb][static_cast<size_t>(kind)] == nullptr)
        RaiseNoHandler(AToken);
    return (this->*FDDLTables[AVerb][static_cast<size_t>(kind)])(AToken);
}

// Called with a null exception before a statement and with the error after a failed one. The
// pointer is to an exception being handled, so a callback must not keep it.
void THLVLocalExprEvaluator::DoNotification(THLVExprToken* AToken, const std::exception* AException)
{
    if (FContext != nullptr && FContext->OnNotification)
        FContext->OnNotification(AToken, AException);
}

THLVExprToken* THLVLocalExprEvaluator::ExecuteControl(THLVExprToken* AToken)
{
    // A token that is no control statement gives null, while a control statement without a handler
    // is refused with an error.
    if (AToken == nullptr || AToken->TokenOperator < toABORT || AToken->TokenOperator > toWHILE)
        return nullptr;
    const THLVStatementEvaluator handler = FControlTable[static_cast<size_t>(AToken->TokenOperator - toABORT)];
    // CASE, IF and WHILE run without a notification from here, neither before nor on failure.
    if (AToken->TokenOperator == toCASE || AToken->TokenOperator == toIF || AToken->TokenOperator == toWHILE) {
        if (handler == nullptr)
            RaiseNoHandler(AToken);
        return (this->*handler)(AToken);
    }
    DoNotification(AToken, nullptr);
    // The state is read after the notification, so a stop set during the callback keeps the
    // statement from running.
    if (FContext != nullptr && FContext->EvaluationState == esStop)
        return nullptr;
    try {
        // The test stands inside the try so that a missing handler is notified like other
        // failures.
        if (handler == nullptr)
            RaiseNoHandler(AToken);
        return (this->*handler)(AToken);
    } catch (const std::exception& error) {
        // The error is reported and then passed on with its own type. An exception thrown by the
        // callback itself would take its place.
        DoNotification(AToken, &error);
        throw;
    }
}

// Gives a token run by EvaluateToken the same order as in ExecuteControl: notify, look for a stop,
// run, and notify again on an error.
void THLVLocalExprEvaluator::EvaluateWithNotification(THLVExprToken* AToken)
{
    DoNotification(AToken, nullptr);
    if (FContext != nullptr && FContext->EvaluationState == esStop)
        return;
    try {
        EvaluateToken(AToken);
    } catch (const std::exception& error) {
        DoNotification(AToken, &error);
        throw;
    }
}

// Moves the value out, so the token has none until PopValue or a new assignment gives it one. The
// stack does not record which token a value came from, so pops must mirror pushes: after pushing
// for X and then Y, Y is popped first.
void THLVLocalExprEvaluator::PushValue(THLVExprToken* AToken)
{
    FValueStack.push_back(std::move(AToken->Value));
    AToken->Value.reset();
}

void THLVLocalExprEvaluator::PopValue(THLVExprToken* AToken)
{
    // With nothing on the stack the token keeps the value it has.
    if (FValueStack.empty())
        return;
    AToken->Value = std::move(FValueStack.back());
    FValueStack.pop_back();
}

void THLVLocalExprEvaluator::EvaluateArguments(THLVExprToken* AToken)
{
    for (int32_t i = 0; i < AToken->NumArguments(); ++i)
        EvaluateToken(AToken->Argument(i));
}

THLVLocalDatabaseManager& THLVLocalExprEvaluator::CurrentDatabase()
{
    if (FContext == nullptr || FContext->CurrentDatabaseManager() == nullptr)
        RaiseError(HLV_ERROR_STATEMENT, HLV_MSG_GENERAL, {u"No database is current for this statement"});
    return *FContext->CurrentDatabaseManager();
}

// An error is logged in the session and then passed on, so the caller still sees the failure. Code
// 0 or a missing session means no log entry; an exception not derived from std::exception passes
// through unlogged.
void THLVLocalExprEvaluator::RunHandler(int32_t AFunctionCode, const std::function<void()>& AAction)
{
    try {
        AAction();
    } catch (const std::exception& error) {
        if (AFunctionCode != 0 && FSession != nullptr)
            FSession->LogErrorEvent(error, AFunctionCode);
        throw;
    }
}

// ---- Session functions ----------------------------------------------------------------------------------------------

namespace {

THLVEvaluatorContext& ContextOrRaise(THLVEvaluatorContext* AContext)
{
    if (AContext == nullptr)
        RaiseError(HLV_ERROR_STATEMENT, HLV_MSG_GENERAL, {u"There is no evaluation context"});
    return *AContext;
}

} // namespace

void THLVLocalExprEvaluator::EvaluateErrorFunction(THLVExprToken* AToken)
{
    // With no current exception the results are 0 and an empty string, not an error.
    const EHLVException* error = ContextOrRaise(FContext).CurException.get();
    if (AToken->TokenOperator == toERRORCODE)
        AToken->Value->SetAsInteger(error != nullptr ? error->ErrorCode() : 0);
    else
        AToken->Value->SetAsString(error != nullptr ? error->ErrorMsg() : String());
}

void THLVLocalExprEvaluator::EvaluateAborted(THLVExprToken* AToken)
{
    SetBooleanResult(AToken, ContextOrRaise(FContext).Aborted);
}

void THLVLocalExprEvaluator::EvaluateCurrentComputer(THLVExprToken* AToken)
{
    AToken->Value->SetAsString(THLVEnvironment::ComputerName());
}

void THLVLocalExprEvaluator::EvaluateCurrentDatabase(THLVExprToken* AToken)
{
    AToken->Value->SetAsString(CurrentDatabase().Name());
}

void THLVLocalExprEvaluator::EvaluateCurrentSessionID(THLVExprToken* AToken)
{
    AToken->Value->SetAsInteger(CurrentDatabase().SessionManager()->Handle());
}

void THLVLocalExprEvaluator::EvaluateCurrentUser(THLVExprToken* AToken)
{
    AToken->Value->SetAsString(FSession != nullptr ? FSession->CurrentUserName() : String());
}

void THLVLocalExprEvaluator::EvaluateCurrentVersion(THLVExprToken* AToken)
{
    AToken->Value->SetAsCurrency(Currency(23600));
}

void THLVLocalExprEvaluator::EvaluateInTransaction(THLVExprToken* AToken)
{
    THLVLocalDatabaseManager& database = CurrentDatabase();
    if (AToken->NumArguments() == 0 || AToken->Argument(0) == nullptr) {
        SetBooleanResult(AToken, database.InTransaction());
        return;
    }
    EvaluateToken(AToken->Argument(0));
    const String name = AToken->Argument(0)->Value->AsString();
    THLVCatalog* catalog = database.Catalog();
    // Null for the system user or without a session; otherwise the table is looked up on behalf of
    // the current user. The name is sought from the default schema.
    THLVUser* user = FSession != nullptr && !FSession->IsSystemUser() ? FSession->CurrentUser() : nullptr;
    THLVBaseTable* table = catalog->FindTable(catalog->DefaultSchema(), name, user, true, false);
    SetBooleanResult(AToken, table->InObjectState(osInTransaction));
}

void THLVLocalExprEvaluator::EvaluateLoadingUpdates(THLVExprToken* AToken)
{
    SetBooleanResult(AToken, ContextOrRaise(FContext).LoadingUpdates);
}

void THLVLocalExprEvaluator::EvaluateOperation(THLVExprToken* AToken)
{
    switch (ContextOrRaise(FContext).OperationType) {
    case toInsertRow:
        AToken->Value->SetAsString(u"Insert");
        break;
    case toUpdateRow:
        AToken->Value->SetAsString(u"Update");
        break;
    case toDeleteRow:
        AToken->Value->SetAsString(u"Delete");
        break;
    // Outside a row operation nothing is set, so the token's value stays as it was.
    default:
        break;
    }
}

// ---- Handlers of database statements --------------------------------------------------------------------------------


THLVExprToken* THLVLocalExprEvaluator::DropTable(THLVExprToken* AToken)
{
    // CurrentDatabase is called inside the action, so the error of having no current database is
    // logged under the code as well. The other handlers below do the same.
    RunHandler(122, [&] { CurrentDatabase().DropTable(NameOf(AToken->Argument(0))); });
    return nullptr;
}

THLVExprToken* THLVLocalExprEvaluator::DropIndex(THLVExprToken* AToken)
{
    // NO BACKUP FILES, when given, is the last argument.
    const bool noBackup = AToken->NumArguments() > 7 && AToken->Argument(AToken->NumArguments() - 1) != nullptr;
    // The flag is passed inverted: with eight arguments of which the last is present, noBackup is
    // true and DropIndex receives false. The names go in the opposite order to the arguments, 1
    // before 0.
    RunHandler(142, [&] {
        CurrentDatabase().DropIndex(NameOf(AToken->Argument(1)), NameOf(AToken->Argument(0)), !noBackup);
    });
    return nullptr;
}

THLVExprToken* THLVLocalExprEvaluator::DropTrigger(THLVExprToken* AToken)
{
    // Argument 2 is passed before argument 0; argument 1 is not used here.
    RunHandler(152, [&] { CurrentDatabase().DropTrigger(NameOf(AToken->Argument(2)), NameOf(AToken->Argument(0))); });
    return nullptr;
}

THLVExprToken* THLVLocalExprEvaluator::RenameTable(THLVExprToken* AToken)
{
    RunHandler(128, [&] { CurrentDatabase().RenameTable(NameOf(AToken->Argument(0)), NameOf(AToken->Argument(1))); });
    return nullptr;
}

THLVExprToken* THLVLocalExprEvaluator::RenameIndex(THLVExprToken* AToken)
{
    // The first two names go in the same swapped order as in DropIndex, followed by argument 2.
    RunHandler(143, [&] {
        CurrentDatabase().RenameIndex(NameOf(AToken->Argument(1)), NameOf(AToken->Argument(0)),
                                      NameOf(AToken->Argument(2)));
    });
    return nullptr;
}

THLVExprToken* THLVLocalExprEvaluator::RenameTrigger(THLVExprToken* AToken)
{
    // The order is that of DropTrigger, 2 before 0, with argument 3 last.
    RunHandler(154, [&] {
        CurrentDatabase().RenameTrigger(NameOf(AToken->Argument(2)), NameOf(AToken->Argument(0)),
                                        NameOf(AToken->Argument(3)));
    });
    return nullptr;
}

} // namespace hlv
