// Prepared scripts and the script debugger.
#include "hlv/db/procedure/hlvscript.h"

#include <chrono>

#include "hlv/common/hlverror.h"
#include "hlv/common/hlvstring.h"
#include "hlv/common/hlvstring_sql.h"
#include "hlv/db/procedure/hlvprocvalues.h"
#include "hlv/db/session/hlvlocaldb.h"
#include "hlv/db/session/hlvlocalsession.h"
#include "hlv/db/statement/hlvlocalvalues.h"
#include "hlv/sql/hlvparam.h"
#include "hlv/sql/hlvparser.h"
#include "hlv/sql/hlvtypes.h"

namespace hlv {

namespace {

// A parameter carrying neither of the two named operators counts as input, so an unexpected
// operator never makes a parameter an output for the caller.
int32_t ParamTypeOf(const THLVExprToken* AToken)
{
    switch (AToken->TokenOperator) {
    case toOUTPUT: return HLV_PARAM_OUTPUT;
    case toINPUTOUTPUT: return HLV_PARAM_INPUT_OUTPUT;
    default: return HLV_PARAM_INPUT;
    }
}

// A missing value object and an SQL NULL both read as NULL, so callers may pass a token's value
// without testing it first.
String ValueText(THLVValue* AValue)
{
    if (AValue == nullptr || AValue->Null())
        return u"NULL";
    return AValue->AsString();
}


} // namespace

THLVTokenTree THLVDatabaseScript::ParseExpressionTree()
{
    RestoreCatalog();
    THLVExprParser parser;
    parser.Initialize(this);
    // The tree is read by slot in the rest of the code: argument 0 holds the parameters, argument
    // 3 the reference to the statement whose cursor is returned, and argument 5 the body's block.
    return parser.ParseScriptRoutine(THLVParseOptions{poAllowDatabaseUse, poAllowSchemaQualifier,
                                                      poAllowTableQualifier, poAllowCursorReturn,
                                                      poCheckEndRoutine});
}

// ---- Preparing and running ----------------------------------------------------------------------------------------

THLVLocalScriptManager::THLVLocalScriptManager(THLVLocalDatabaseManager* ADatabase, const String& AScriptText)
    : FDatabase(ADatabase)
{
    THLVLocalSessionManager* session = ADatabase->LocalSession();
    // The catalog, the effective user and the text are all in place before Compile is called,
    // since the script is compiled against that catalog.
    FScript.SetCatalog(ADatabase->Catalog());
    FScript.EffectiveUser = session->CurrentUser();
    FContext.SetDatabaseManager(ADatabase);
    FScript.SetExpression(AScriptText);
    FScript.Compile();
    THLVLocalExprEvaluator& evaluator = session->Evaluator();
    // FContext is the evaluator's context only while this scope lives. RunScript and the
    // destructor enter the same context again before they touch the tree's values.
    THLVContextScope scope(evaluator, FContext);
    THLVExprToken* parameters = FScript.Tokens()->Argument(0);
    for (int32_t i = 0; parameters != nullptr && i < parameters->NumArguments(); ++i)
        evaluator.SetupTokenValue(parameters->Argument(i));
    evaluator.Initialize(FScript.Tokens());
}

THLVLocalScriptManager::~THLVLocalScriptManager()
{
    // The debug thread is stopped before anything else goes, because it uses the same tree and
    // context. An exception must not leave a destructor, as that would end the program, so it is
    // logged instead.
    try {
        StopDebugging();
        FDebugCursor.reset();
        if (FScript.Tokens() != nullptr) {
            THLVLocalExprEvaluator& evaluator = FDatabase->LocalSession()->Evaluator();
            THLVContextScope scope(evaluator, FContext);
            evaluator.Reset(FScript.Tokens());
        }
    } catch (const std::exception& error) {
        FDatabase->LocalSession()->LogErrorEvent(error, 362);
    }
}

std::unique_ptr<THLVParamValues> THLVLocalScriptManager::CreateParamValues()
{
    auto values = std::make_unique<THLVParamValues>(FDatabase->LocalSession()->Evaluator().CharacterSet());
    THLVExprToken* list = FScript.Tokens() != nullptr ? FScript.Tokens()->Argument(0) : nullptr;
    // Position is the link between the two sides: value i belongs to parameter i, and RunScript
    // copies in and out by that index.
    for (int32_t i = 0; list != nullptr && i < list->NumArguments(); ++i) {
        AddParamLike(*values, *list->Argument(i), ParamTypeOf(list->Argument(i)));
    }
    return values;
}

// Execute and the debug thread both run the script through here. AResult is set only by a run that
// completes and has a cursor to return; an error is logged and thrown on to the caller.
bool THLVLocalScriptManager::RunScript(bool ADebug, std::unique_ptr<THLVCursor>& AResult)
{
    const auto started = std::chrono::steady_clock::now();
    FElapsedTime = 0;
    THLVLocalSessionManager* session = FDatabase->LocalSession();
    THLVLocalExprEvaluator& evaluator = session->Evaluator();
    THLVExprToken* script = FScript.Tokens();
    THLVParamValues& values = ParamValues();
    THLVExprToken* parameters = script->Argument(0);
    bool completed = false;
    {
        THLVContextScope scope(evaluator, FContext);
        THLVEvaluatorContext* context = evaluator.Context();
        if (ADebug) {
            // The handler is called on the thread that executes the script, so a wait inside
            // HandleNotification holds the run at that statement.
            context->OnNotification = [this](THLVExprToken* AToken, const std::exception* AException) {
                HandleNotification(AToken, AException);
            };
            context->NotifyExceptions = true;
        }
        {
            // From here until TForget clears the pointer, StopDebugging can reach the run by
            // writing esStop into this context.
            std::lock_guard<std::mutex> lock(FLock);
            FRunContext.store(context);
        }
        // The context is forgotten before it is popped, under the lock that Stop holds while it writes into it.
        struct TForget {
            THLVLocalScriptManager& Manager;
            // This object is declared after the context scope and so is destroyed before it, also
            // when an exception unwinds the block.
            ~TForget()
            {
                std::lock_guard<std::mutex> lock(Manager.FLock);
                Manager.FRunContext.store(nullptr);
            }
        } forget{*this};
        // The caller's values go into the parameters the body reads; outputs start NULL.
        for (int32_t i = 0; parameters != nullptr && i < parameters->NumArguments(); ++i) {
            THLVExprToken* parameter = parameters->Argument(i);
            evaluator.SetupTokenValue(parameter);
            // With three parameters and two supplied values, the third starts as NULL. An
            // input-output parameter takes the caller's value, while a plain output ignores it.
            // Every run sets them all, so nothing is left over from the run before.
            if (i < values.Count() && parameter->TokenOperator != toOUTPUT)
                parameter->Value->Assign(*values.Items(i));
            else
                parameter->Value->SetNull(true);
        }
        try {
            evaluator.ExecuteRoutine(script);
        } catch (const std::exception& error) {
            // The time is taken here as well because the rethrow skips the assignment at the end.
            // The rethrow also skips the copying of outputs, so the caller's values stay as they
            // were.
            FElapsedTime = static_cast<uint32_t>(
                std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started)
                    .count());
            session->LogErrorEvent(error, 361);
            throw;
        }
        // A stop is told by the evaluation state and not by an exception, so the state is read
        // once the routine returns, while its context is still in force.
        completed = context->EvaluationState != esStop;
        if (THLVExprToken* reference = script->Argument(3); reference != nullptr && reference->SourceToken != nullptr) {
            THLVExprToken* statement = reference->SourceToken;
            // The cursor must be taken out before the statement's value is destroyed below. After
            // a stop it is not taken, and the reset still clears the value for the next run.
            if (auto* value = dynamic_cast<THLVStatementValue*>(statement->Value.get()); value != nullptr && completed)
                AResult = value->TakeResultCursor();
            statement->Value.reset();
        }
        // Outputs are copied back after a stop too, with whatever they held at that point. The
        // shorter of the two lists sets the end.
        for (int32_t i = 0; parameters != nullptr && i < parameters->NumArguments() && i < values.Count(); ++i)
            if (parameters->Argument(i)->TokenOperator != toINPUT)
                values.Items(i)->Assign(*parameters->Argument(i)->Value);
    }
    // Whole milliseconds, cut off and not rounded: 1234.9 ms is kept as 1234.
    FElapsedTime = static_cast<uint32_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count());
    return completed;
}

std::unique_ptr<THLVCursor> THLVLocalScriptManager::Execute()
{
    // A debug run uses the same tree and context, so a plain run is refused until it is over.
    if (FDebugging.load())
        RaiseDebuggerError(u"The script is being debugged");
    std::unique_ptr<THLVCursor> result;
    RunScript(false, result);
    return result;
}

// ---- Breakpoints ----------------------------------------------------------------------------------------------------

THLVExprToken* THLVLocalScriptManager::FindLineToken(int32_t ALineNumber)
{
    THLVExprToken* script = FScript.Tokens();
    if (script == nullptr)
        return nullptr;
    const auto onLine = [&](THLVExprToken* AToken) {
        return AToken != nullptr && AToken->Line == ALineNumber ? AToken : nullptr;
    };
    // The two walkers call each other, so this one is declared empty first and filled in below,
    // before the first call. Both capture by reference and therefore see the later assignment.
    std::function<THLVExprToken*(THLVExprToken*)> inBlock;
    std::function<THLVExprToken*(THLVExprToken*)> inStatement = [&](THLVExprToken* AStatement) -> THLVExprToken* {
        if (AStatement->TokenType == ttBLOCK)
            return inBlock(AStatement);
        switch (AStatement->TokenOperator) {
        case toIF:
        case toCASE: {
            // Conditions and blocks pair up by index, and each condition is tried before its
            // block, which keeps the walk in source order. The number of blocks drives the loop,
            // and onLine accepts a null condition.
            THLVExprToken* conditions = AStatement->Argument(0);
            THLVExprToken* blocks = AStatement->Argument(1);
            for (int32_t i = 0; i < blocks->NumArguments(); ++i) {
                if (THLVExprToken* found = onLine(conditions->Argument(i)))
                    return found;
                if (THLVExprToken* found = inBlock(blocks->Argument(i)))
                    return found;
            }
            return nullptr;
        }
        // A FOR yields no match, and the walk goes on with the statement after it.
        case toFOR: return nullptr;
        case toLOOP: return inBlock(AStatement->Argument(0));
        // The condition of a REPEAT follows its body, so the body is searched first; WHILE below
        // does the reverse. With several tokens on one line, this order decides which one gets the
        // breakpoint.
        case toREPEAT:
            if (THLVExprToken* found = inBlock(AStatement->Argument(0)))
                return found;
            return onLine(AStatement->Argument(1));
        case toWHILE:
            if (THLVExprToken* found = onLine(AStatement->Argument(0)))
                return found;
            return inBlock(AStatement->Argument(1));
        default: return onLine(AStatement);
        }
    };
    inBlock = [&](THLVExprToken* ABlock) -> THLVExprToken* {
        if (ABlock == nullptr)
            return nullptr;
        // Slot 0 of a block holds its declarations and is left out, so a declaration's line takes
        // no breakpoint.
        for (THLVExprToken* clause : {ABlock->Argument(1), ABlock->Argument(2), ABlock->Argument(3)}) {
            if (clause == nullptr)
                continue;
            // A control token is matched by its own line, unlike the other clauses, which are
            // lists of statements to walk.
            if (clause->TokenType == ttCONTROL) {
                if (THLVExprToken* found = onLine(clause))
                    return found;
                continue;
            }
            for (int32_t i = 0; i < clause->NumArguments(); ++i)
                if (THLVExprToken* found = inStatement(clause->Argument(i)))
                    return found;
        }
        return nullptr;
    };
    return inBlock(script->Argument(5));
}

// The mark is kept on the tree's token, so it can be set with no run active and stays for later
// runs until it is removed. False means that no token was found on the line.
bool THLVLocalScriptManager::SetBreakpoint(int32_t ALineNumber)
{
    THLVExprToken* token = FindLineToken(ALineNumber);
    if (token != nullptr)
        token->Breakpoint = true;
    return token != nullptr;
}

bool THLVLocalScriptManager::RemoveBreakpoint(int32_t ALineNumber)
{
    THLVExprToken* token = FindLineToken(ALineNumber);
    if (token != nullptr)
        token->Breakpoint = false;
    // True tells that the line has a token, not that a breakpoint had been set on it.
    return token != nullptr;
}

bool THLVLocalScriptManager::BreakpointSet(int32_t ALineNumber)
{
    THLVExprToken* token = FindLineToken(ALineNumber);
    return token != nullptr && token->Breakpoint;
}

// ---- Debugging ------------------------------------------------------------------------------------------------------

void THLVLocalScriptManager::RaiseDebuggerError(const String& AMessage)
{
    throw EHLVException(HLV_ERROR_DEBUGGER, FormatText(HLV_MSG_DEBUGGER, {AMessage}));
}

void THLVLocalScriptManager::CheckDebugging()
{
    if (!FDebugging.load())
        RaiseDebuggerError(u"Debugger not active");
}

void THLVLocalScriptManager::Debug()
{
    // A run still under way (paused or running) is stopped first: two runs never share the script's tree.
    StopDebugging();
    FDebugCursor.reset();
    FPaused.store(false);
    FStopped.store(false);
    FErrorPaused = false;
    {
        // A stop signals even when nobody waits. Left standing, that signal would release the new
        // run's first pause at once.
        std::lock_guard<std::mutex> lock(FLock);
        FSignalled = false;
    }
    // Both flags are raised before the thread starts. Raised afterwards, they could overwrite the
    // false values that a very short run had already stored at its end.
    FDebugging.store(true);
    FRunActive.store(true);
    FDebugThread = std::thread([this] { DebugThreadBody(); });
}

THLVCursor* THLVLocalScriptManager::GetDebugCursor()
{
    // The run's last steps (its completion event, the session's events put back) are over before its result is
    // handed out, so that the caller may change the session's events afterwards.
    if (FDebugThread.joinable() && FDebugThread.get_id() != std::this_thread::get_id() && !FDebugging.load())
        FDebugThread.join();
    // Ownership passes to the caller, so a second call answers nullptr until another run has left
    // a cursor.
    return FDebugCursor.release();
}

void THLVLocalScriptManager::DebugThreadBody()
{
    THLVLocalSessionManager* session = FDatabase->LocalSession();
    // True until RunScript returns normally, so a run ended by an error is reported as stopped.
    bool stopped = true;
    try {
        std::unique_ptr<THLVCursor> result;
        stopped = !RunScript(true, result);
        FDebugCursor = std::move(result);
    } catch (const EHLVException& error) {
        stopped = true;
        // An error that ends the run is reported unless it already paused it: an error raised by RAISE travels
        // as a jump to the routine's end and pauses nowhere, even when the owner asked to stop at errors.
        if ((!WantDebugExceptions || !FErrorPaused) && session->HasDebugNotification()) {
            // The owner gets a copy that lives for the call only.
            EHLVException copy(error.ErrorCode(), error.ErrorMsg(), error.ErrorLine(), error.ErrorColumn());
            // The last argument is false because the run is over; HandleNotification passes true
            // for a statement at which the run will wait.
            session->DebugNotification(error.ErrorLine(), &copy, false);
        }
    } catch (const std::exception&) {
        // Other exceptions do not reach the debug notification; the owner learns of them only
        // through the completion's stopped flag.
        stopped = true;
    }
    FStopped.store(stopped);
    // Cleared before the completion handler is called, so the handler already sees the debugger as
    // inactive. FRunActive falls only after the handler has returned.
    FDebugging.store(false);
    try {
        // An exception from the owner's handler is swallowed, since one that left the thread's
        // function would end the program.
        session->DebugCompletion(stopped);
    } catch (...) {
    }
    FRunActive.store(false);
}

void THLVLocalScriptManager::HandleNotification(THLVExprToken* AToken, const std::exception* AException)
{
    if (FStopped.load())
        return;
    THLVLocalSessionManager* session = FDatabase->LocalSession();
    const bool failed = AException != nullptr && WantDebugExceptions;
    // Without a notification handler the run never pauses, not even at a breakpoint, as nobody
    // would be told to wake it. Otherwise a pending pause or step, a breakpoint or a wanted error
    // is enough.
    if (!session->HasDebugNotification() || !(FPaused.load() || AToken->Breakpoint || failed))
        return;
    // Staying true after the wake is what makes a step: the next statement then pauses as well.
    // Resume clears it, so that only a breakpoint, an error or a new Pause stops the run again.
    FPaused.store(true);
    {
        // Set before the owner is notified, so a step or resume given from inside the handler, or
        // just before the wait begins, is accepted and not dropped.
        std::lock_guard<std::mutex> lock(FLock);
        FAtStop = true;
    }
    const auto* engineError = dynamic_cast<const EHLVException*>(AException);
    if (failed)
        FErrorPaused = true;
    // The test is on the exception and not on failed, so a run that pauses here for another reason
    // still passes the error along.
    if (engineError != nullptr) {
        // The owner gets a copy that lives for the call only.
        EHLVException copy(engineError->ErrorCode(), engineError->ErrorMsg(), engineError->ErrorLine(),
                           engineError->ErrorColumn());
        session->DebugNotification(AToken->Line, &copy, true);
    } else
        session->DebugNotification(AToken->Line, nullptr, true);
    std::unique_lock<std::mutex> lock(FLock);
    FWaiting = true;
    // The predicate covers both a command that arrived before the wait, which returns at once, and
    // a wake-up without a command, which goes on waiting.
    FWake.wait(lock, [this] { return FSignalled; });
    // Used up under the same lock, so one signal releases one stop. Two steps given before the
    // thread wakes count as one.
    FSignalled = false;
    FWaiting = false;
    FAtStop = false;
}

bool THLVLocalScriptManager::Held()
{
    std::lock_guard<std::mutex> lock(FLock);
    // False while the notification handler is still running, and again as soon as a command has
    // been given, even if the thread has not yet woken.
    return FWaiting && !FSignalled;
}

void THLVLocalScriptManager::Signal(bool AContinue, bool AForce)
{
    // This happens even when the signal is dropped below, so a Resume sent to a running script
    // cancels a Pause that has not yet taken effect.
    if (AContinue)
        FPaused.store(false);
    {
        std::lock_guard<std::mutex> lock(FLock);
        if (!AForce && !FAtStop)
            return;
        FSignalled = true;
    }
    FWake.notify_all();
}

void THLVLocalScriptManager::Pause()
{
    CheckDebugging();
    // Only a request: the run goes on until its next notification, where HandleNotification finds
    // the flag.
    FPaused.store(true);
}

void THLVLocalScriptManager::StepOver()
{
    CheckDebugging();
    // FPaused is left true, so the run stops again at the next statement it reports.
    Signal(false);
}

void THLVLocalScriptManager::StepInto() { CheckDebugging(); }

void THLVLocalScriptManager::Resume()
{
    CheckDebugging();
    Signal(true);
}

void THLVLocalScriptManager::Stop()
{
    CheckDebugging();
    StopDebugging();
}

void THLVLocalScriptManager::StopDebugging()
{
    // A run that has ended by itself stays joinable until it is joined, so this branch also
    // collects finished threads.
    if (FDebugThread.joinable()) {
        {
            // The lock keeps TForget from clearing the pointer, and the context from being popped,
            // between the load and the write.
            std::lock_guard<std::mutex> lock(FLock);
            if (THLVEvaluatorContext* context = FRunContext.load())
                context->EvaluationState = esStop;
        }
        FStopped.store(true);
        FPaused.store(true);
        // Forced, so that it also counts when the run is not at a statement. It comes after the
        // stop marks, so the woken thread finds them already set.
        Signal(false, true);
        // Asked from the run's own thread (an owner's notification handler): the run ends after the handler.
        if (FDebugThread.get_id() == std::this_thread::get_id())
            return;
        // The join also waits for the completion handler, which runs on that thread.
        FDebugThread.join();
    }
    FDebugging.store(false);
}

// ---- Variables ------------------------------------------------------------------------------------------------------

void THLVLocalScriptManager::GetVariableNames(THLVStringsList& AVariableNames)
{
    CheckDebugging();
    AVariableNames.Clear();
    THLVExprToken* script = FScript.Tokens();
    THLVExprToken* parameters = script->Argument(0);
    for (int32_t i = 0; parameters != nullptr && i < parameters->NumArguments(); ++i)
        AVariableNames.Add(parameters->Argument(i)->Name);
    // Only the outermost block's declarations are listed; those of nested blocks do not appear.
    THLVExprToken* declarations = script->Argument(5) != nullptr ? script->Argument(5)->Argument(0) : nullptr;
    for (int32_t i = 0; declarations != nullptr && i < declarations->NumArguments(); ++i) {
        // One declaration may name several items, so each holds a list of its own.
        THLVExprToken* items = declarations->Argument(i)->Argument(0);
        for (int32_t j = 0; j < items->NumArguments(); ++j) {
            AVariableNames.Add(items->Argument(j)->Name);
            // A cursor's argument 1 is its statement: a cursor C over a statement S adds C and
            // then S.
            if (items->Argument(j)->TokenType == ttCURSOR && items->Argument(j)->Argument(1) != nullptr)
                AVariableNames.Add(items->Argument(j)->Argument(1)->Name);
        }
    }
}

THLVVariableData THLVLocalScriptManager::GetVariableData(const String& AVariableName)
{
    THLVVariableData data;
    // Unlike GetVariableNames, this does not raise: with no active run, or for an unknown name, it
    // answers an empty record.
    if (!FDebugging.load())
        return data;
    THLVExprToken* script = FScript.Tokens();
    std::vector<THLVExprToken*> candidates;
    if (THLVExprToken* parameters = script->Argument(0))
        for (int32_t i = 0; i < parameters->NumArguments(); ++i)
            candidates.push_back(parameters->Argument(i));
    THLVExprToken* declarations = script->Argument(5) != nullptr ? script->Argument(5)->Argument(0) : nullptr;
    for (int32_t i = 0; declarations != nullptr && i < declarations->NumArguments(); ++i) {
        THLVExprToken* items = declarations->Argument(i)->Argument(0);
        for (int32_t j = 0; j < items->NumArguments(); ++j) {
            candidates.push_back(items->Argument(j));
            if (items->Argument(j)->TokenType == ttCURSOR && items->Argument(j)->Argument(1) != nullptr)
                candidates.push_back(items->Argument(j)->Argument(1));
        }
    }
    THLVExprToken* token = nullptr;
    // The first match wins, ignoring case. Parameters were collected first, so one hides a
    // declared variable of the same name.
    for (THLVExprToken* candidate : candidates)
        if (SameTextNoCase(candidate->Name, AVariableName)) {
            token = candidate;
            break;
        }
    if (token == nullptr)
        return data;
    data.Name = token->Name;
    data.Line = token->Line;
    data.Column = token->Col;
    const auto typeText = [&] {
        return GetDataTypeDefinition(token->DataType(), token->SubType(), token->Length(), token->Scale());
    };
    switch (token->TokenType) {
    case ttPARAM:
    case ttVARIABLE:
        data.VariableType = vtSimple;
        data.DataType = typeText();
        data.Value = ValueText(token->Value.get());
        break;
    case ttARRAY: {
        data.VariableType = vtArray;
        data.DataType = typeText();
        auto* array = dynamic_cast<THLVArrayValuesValue*>(token->Value.get());
        // A missing array gives a count of 0, which also keeps the loop below from using the null
        // pointer.
        data.Count = array != nullptr ? array->Cardinality() : 0;
        String text = u"[";
        // Elements are numbered from 1. Values 1, NULL and 3 give [1, NULL, 3], and an empty array
        // gives [].
        for (int32_t i = 1; i <= data.Count; ++i) {
            if (i > 1)
                text += u", ";
            text += ValueText(array->GetValue(i));
        }
        data.Value = text + u"]";
        break;
    }
    case ttROWVARIABLE: data.VariableType = vtRow; break;
    case ttCURSOR: {
        data.VariableType = vtCursor;
        auto* statement = token->Argument(1) != nullptr
                              ? dynamic_cast<THLVStatementValue*>(token->Argument(1)->Value.get())
                              : nullptr;
        // A cursor's state is read from its statement's value: not prepared, prepared without a
        // result cursor (Not Open), or open, with its row count and position flags.
        if (statement == nullptr || !statement->Prepared())
            data.Value = u"Not Prepared";
        else if (THLVCursor* cursor = statement->ResultCursor()) {
            data.Count = cursor->GetRowCount();
            const auto flag = [](bool AValue) { return String(AValue ? u"TRUE" : u"FALSE"); };
            data.Value = u"Sensitive=" + flag(statement->WantLiveResult) + u", BOF=" + flag(cursor->BoF()) +
                         u", EOF=" + flag(cursor->EoF());
        } else
            data.Value = u"Not Open";
        break;
    }
    case ttSTATEMENT: {
        data.VariableType = vtStatement;
        auto* statement = dynamic_cast<THLVStatementValue*>(token->Value.get());
        if (statement != nullptr && statement->Prepared()) {
            data.Count = statement->AffectedRowCount();
            // Each line break of the statement's text becomes one space, so the text shows on a
            // single line.
            data.Value = ReplaceText(statement->Text(), u"\r\n", u" ", false);
        } else
            data.Value = u"Not Prepared";
        break;
    }
    // Any other kind of token returns with just its name, line and column filled in.
    default: break;
    }
    return data;
}

} // namespace hlv
