// SQL engine components, the script: preparing, running and debugging a SCRIPT routine through a database
// component, and the dataset over the cursor it returns.
#include "hlv/components/hlvscriptcomp.h"

#include "hlv/common/hlverror.h"
#include "hlv/common/hlvsessionmgr.h"
#include "hlv/common/hlvstring_lists.h"
#include "hlv/common/hlvstring_sql.h"
#include "hlv/components/hlvcomps_database.h"
#include "hlv/components/hlvcomps_engine.h"
#include "hlv/sql/hlvcursor.h"

namespace hlv {

namespace {

// The text without surrounding spaces and line breaks.
String TrimScript(const String& AText)
{
    auto blank = [](char16_t AChar) { return AChar == u' ' || AChar == u'\t' || AChar == u'\r' || AChar == u'\n'; };
    size_t first = 0;
    size_t last = AText.size();
    while (first < last && blank(AText[first]))
        ++first;
    while (last > first && blank(AText[last - 1]))
        --last;
    return AText.substr(first, last - first);
}

} // namespace

THLVScript::THLVScript(THLVDatabase* ADatabase) { SetDatabase(ADatabase); }

THLVScript::~THLVScript()
{
    FDestroying = true;
    try {
        CloseDataSet();
    } catch (...) {
        // A destructor never fails; the prepared script is freed with its database.
    }
    if (FDatabase != nullptr) {
        if (FDatabase->Handle() != nullptr) {
            // No event of the session may reach a freed component.
            UnhookSessionEvents(true);
            FDatabase->Handle()->SessionManager()->SetOnDebugCompletion(nullptr);
        }
        FDatabase->UnregisterClient(this);
    }
}

void THLVScript::SetDatabase(THLVDatabase* ADatabase)
{
    if (ADatabase == FDatabase)
        return;
    CloseDataSet();
    if (FDatabase != nullptr)
        FDatabase->UnregisterClient(this);
    FDatabase = ADatabase;
    FDBFlags = 0;
    if (FDatabase != nullptr)
        FDatabase->RegisterClient(this);
}

// ---- Text and parameters --------------------------------------------------------------------------------------

void THLVScript::SetSQL(const String& AValue)
{
    if (TrimScript(AValue) == TrimScript(FSQL))
        return;
    CloseDataSet();
    FSQL = AValue;
    FParams.Clear();
}

void THLVScript::ConvertSQL(int32_t ATabSize)
{
    const String text = FSQL;
    String script = u"SCRIPT ()\nBEGIN\n";
    const String indent(static_cast<size_t>(ATabSize > 0 ? ATabSize : 0), u' ');
    int32_t position = 1;
    while (position <= static_cast<int32_t>(text.size())) {
        const int32_t start = position;
        const String piece = TrimScript(NextSQLWordUntil(text, position, u';'));
        if (!piece.empty())
            script += indent + u"EXECUTE IMMEDIATE " + THLVEngine::QuotedSQLStr(piece) + u";\n";
        if (position <= start)
            break;
    }
    script += u"END";
    SetSQL(script);
}

void THLVScript::CopyParams(TParams& AValue)
{
    if (!FPrepared && FParams.Count() == 0) {
        Prepare();
        try {
            AValue.Assign(FParams);
        } catch (...) {
            UnPrepare();
            throw;
        }
        UnPrepare();
        return;
    }
    AValue.Assign(FParams);
}

// ---- Preparation ----------------------------------------------------------------------------------------------

void THLVScript::CheckScriptText()
{
    if (TrimScript(FSQL).empty())
        HLVDatabaseError(u"No SQL script specified");
}

// Opening the dataset (state dsOpening) prepares and runs the script, so only an open dataset is refused.
void THLVScript::CheckClosed()
{
    if (Active())
        HLVDatabaseError(u"Cannot perform this operation on an open dataset");
}

void THLVScript::CheckPrepared()
{
    if (!FPrepared)
        HLVDatabaseError(u"Script has not been prepared");
}

void THLVScript::CheckDebugging()
{
    if (!FDebugging.load())
        HLVDatabaseError(u"Script is not currently being debugged");
}

void THLVScript::SetPrepared(bool AValue)
{
    if (AValue)
        Prepare();
    else
        UnPrepare();
}

void THLVScript::Prepare()
{
    SetDBFlag(THLVDBFlag::dbfPrepared, true);
    try {
        HLVGuard(amRaise, [&] { SetPrepare(true); });
    } catch (...) {
        SetDBFlag(THLVDBFlag::dbfPrepared, false);
        throw;
    }
}

void THLVScript::UnPrepare()
{
    HLVGuard(amSwallow, [&] {
        SetPrepare(false);
        SetDBFlag(THLVDBFlag::dbfPrepared, false);
    });
}

void THLVScript::SetPrepare(bool AValue)
{
    CheckClosed();
    if (AValue == FPrepared)
        return;
    if (AValue) {
        CheckScriptText();
        // The database stays open while the script is prepared.
        SetDBFlag(THLVDBFlag::dbfPrepared, true);
        DoBeforePrepare();
        FScriptHandle = FDatabase->Handle()->PrepareScript(FSQL);
        SyncParamsFromValues(FParams, FScriptHandle->ParamValues());
        FPrepared = true;
        DoAfterPrepare();
        return;
    }
    DoBeforeUnPrepare();
    if (FScriptHandle != nullptr && FDatabase != nullptr && FDatabase->Handle() != nullptr)
        FDatabase->Handle()->FreeScriptManager(FScriptHandle);
    FScriptHandle = nullptr;
    FPrepared = false;
    DoAfterUnPrepare();
}

void THLVScript::SetDBFlag(THLVDBFlag AFlag, bool AValue)
{
    const auto flag = static_cast<uint8_t>(AFlag);
    if (!AValue && (FDBFlags & ~flag) == 0)
        SetPrepare(false);
    if (AValue) {
        if (FDBFlags == 0) {
            if (FDatabase == nullptr)
                HLVDatabaseError(u"Database not assigned");
            FDatabase->Open();
        }
        FDBFlags = static_cast<uint8_t>(FDBFlags | flag);
    } else
        FDBFlags = static_cast<uint8_t>(FDBFlags & ~flag);
}

// ---- Running --------------------------------------------------------------------------------------------------

void THLVScript::OpenOnCursor(std::unique_ptr<THLVCursor> ACursor)
{
    if (!ACursor) {
        SetDBFlag(THLVDBFlag::dbfOpened, false);
        return;
    }
    FPendingCursor = std::move(ACursor);
    try {
        Open();
    } catch (...) {
        FPendingCursor.reset();
        throw;
    }
}

void THLVScript::ExecScript()
{
    CheckClosed();
    SetDBFlag(THLVDBFlag::dbfOpened, true);
    try {
        OpenOnCursor(CreateScriptCursor());
    } catch (...) {
        SetDBFlag(THLVDBFlag::dbfOpened, false);
        throw;
    }
}

THLVCursor* THLVScript::CreateHandle()
{
    if (FPendingCursor)
        return FPendingCursor.release();
    return CreateScriptCursor().release();
}

void THLVScript::CloseCursor()
{
    THLVDataSet::CloseCursor();
    if ((FDBFlags & static_cast<uint8_t>(THLVDBFlag::dbfOpened)) != 0)
        SetDBFlag(THLVDBFlag::dbfOpened, false);
}

void THLVScript::CloseDataSet()
{
    Close();
    UnPrepare();
}

std::unique_ptr<THLVCursor> THLVScript::CreateScriptCursor()
{
    CheckScriptText();
    std::unique_ptr<THLVCursor> cursor;
    HLVGuard(amRaise, [&] {
        SetPrepare(true);
        cursor = ExecuteScript(false);
    });
    return cursor;
}

std::unique_ptr<THLVCursor> THLVScript::ExecuteScript(bool ADebug)
{
    std::unique_ptr<THLVCursor> cursor;
    try {
        if (ADebug)
            cursor.reset(FScriptHandle->GetDebugCursor());
        else {
            HookSessionEvents(false);
            cursor = RunScript(false);
        }
        FinishExecution();
    } catch (...) {
        UnhookSessionEvents(ADebug);
        throw;
    }
    UnhookSessionEvents(ADebug);
    return cursor;
}

std::unique_ptr<THLVCursor> THLVScript::RunScript(bool ADebug)
{
    InputParamsToValues(FParams, FScriptHandle->ParamValues());
    if (!ADebug)
        return FScriptHandle->Execute();
    FScriptHandle->Debug();
    return nullptr;
}

void THLVScript::FinishExecution()
{
    OutputValuesToParams(FParams, FScriptHandle->ParamValues());
    FExecutionTime = FScriptHandle->ElapsedTime() / 1000.0;
}

void THLVScript::HookSessionEvents(bool ADebug)
{
    THLVSessionManager* session = FDatabase->Handle()->SessionManager();
    FScriptHandle->WantProgress = static_cast<bool>(FOnProgress);
    session->SetOnProgress(FOnProgress ? THLVProgressEvent([this](int32_t APercentDone, bool& AContinue) {
        DoProgress(APercentDone, AContinue);
    })
                                       : THLVProgressEvent());
    FScriptHandle->WantStatusMessages = static_cast<bool>(FOnStatusMessage);
    session->SetOnStatusMessage(FOnStatusMessage ? THLVStatusMessageEvent([this](const String& AText) {
        DoStatusMessage(AText);
    })
                                                 : THLVStatusMessageEvent());
    FScriptHandle->WantLogMessages = static_cast<bool>(FOnLogMessage);
    session->SetOnLogMessage(FOnLogMessage ? THLVLogMessageEvent([this](const String& AText) { DoLogMessage(AText); })
                                           : THLVLogMessageEvent());
    if (!ADebug)
        return;
    FScriptHandle->WantDebug = true;
    FScriptHandle->WantDebugExceptions = FPauseOnExceptions;
    if (FOnDebugNotification)
        session->SetOnDebugNotification(
            [this](int32_t ASourceLine, void* AException, bool) { DoDebugNotification(ASourceLine, AException); });
    else
        session->SetOnDebugNotification(nullptr);
    // Completion is always hooked: it is what ends Debugging, with or without a handler of the program.
    session->SetOnDebugCompletion([this](bool AStopped) { DoDebugCompletion(AStopped); });
}

void THLVScript::UnhookSessionEvents(bool ADebug)
{
    THLVSessionManager* session = FDatabase->Handle()->SessionManager();
    session->SetOnProgress(nullptr);
    session->SetOnStatusMessage(nullptr);
    session->SetOnLogMessage(nullptr);
    if (ADebug)
        session->SetOnDebugNotification(nullptr);
}

// ---- Debugging ------------------------------------------------------------------------------------------------

void THLVScript::StartDebugScript()
{
    CheckClosed();
    CheckScriptText();
    SetPrepare(true);
    // A previous debug run must have ended wholly (its thread puts the session's events back last) before the
    // events are hooked again; its result, when it was not fetched, is dropped.
    if (!FDebugging.load())
        delete FScriptHandle->GetDebugCursor();
    FPaused.store(false);
    FStopped.store(false);
    FDebugging.store(true);
    try {
        HLVGuard(amRaise, [&] {
            DoDebugStart();
            HookSessionEvents(true);
            RunScript(true);
        });
    } catch (...) {
        UnhookSessionEvents(false);
        throw;
    }
}

bool THLVScript::EndDebugScript()
{
    CheckPrepared();
    CheckClosed();
    if (FStopped.load())
        return false;
    // The result is there only once the run has completed.
    if (FDebugging.load())
        HLVDatabaseError(u"Script is still being debugged");
    SetDBFlag(THLVDBFlag::dbfOpened, true);
    try {
        std::unique_ptr<THLVCursor> cursor;
        HLVGuard(amSwallow, [&] { cursor = ExecuteScript(true); });
        OpenOnCursor(std::move(cursor));
    } catch (...) {
        SetDBFlag(THLVDBFlag::dbfOpened, false);
        throw;
    }
    return true;
}

bool THLVScript::SetBreakpoint(int32_t ALineNumber)
{
    CheckPrepared();
    bool result = false;
    HLVGuard(amSwallow, [&] { result = FScriptHandle->SetBreakpoint(ALineNumber); });
    return result;
}

bool THLVScript::BreakpointSet(int32_t ALineNumber)
{
    CheckPrepared();
    bool result = false;
    HLVGuard(amSwallow, [&] { result = FScriptHandle->BreakpointSet(ALineNumber); });
    return result;
}

bool THLVScript::RemoveBreakpoint(int32_t ALineNumber)
{
    CheckPrepared();
    bool result = false;
    HLVGuard(amSwallow, [&] { result = FScriptHandle->RemoveBreakpoint(ALineNumber); });
    return result;
}

void THLVScript::Pause()
{
    CheckDebugging();
    HLVGuard(amSwallow, [&] {
        FScriptHandle->Pause();
        FPaused.store(true);
    });
}

void THLVScript::StepOver()
{
    CheckDebugging();
    // The session's events stay as StartDebugScript hooked them: the paused run's thread puts them back after each
    // notification, so writing them here would race with it.
    HLVGuard(amSwallow, [&] {
        FScriptHandle->StepOver();
    });
}

void THLVScript::Resume()
{
    CheckDebugging();
    HLVGuard(amSwallow, [&] {
        FPaused.store(false);
        FScriptHandle->Resume();
    });
}

void THLVScript::Stop()
{
    CheckDebugging();
    HLVGuard(amSwallow, [&] { FScriptHandle->Stop(); });
}

void THLVScript::GetDebugVariableNames(TStringArray& AList)
{
    CheckDebugging();
    AList.clear();
    HLVGuard(amSwallow, [&] {
        THLVStringsList names;
        FScriptHandle->GetVariableNames(names);
        for (int32_t i = 0; i < names.Count(); ++i)
            AList.push_back(names.Strings(i));
    });
}

THLVDebugVariable THLVScript::GetDebugVariable(const String& AName)
{
    CheckDebugging();
    THLVDebugVariable result;
    result.VariableType = vtSimple;
    HLVGuard(amSwallow, [&] { result = FScriptHandle->GetVariableData(AName); });
    return result;
}

// ---- Events ---------------------------------------------------------------------------------------------------

void THLVScript::DoProgress(int32_t APercentDone, bool& AContinue)
{
    if (FOnProgress)
        FOnProgress(this, APercentDone, AContinue);
}

void THLVScript::DoStatusMessage(const String& AStatusMessage)
{
    if (FOnStatusMessage)
        FOnStatusMessage(this, AStatusMessage);
}

void THLVScript::DoLogMessage(const String& ALogMessage)
{
    if (FOnLogMessage)
        FOnLogMessage(this, ALogMessage);
}

void THLVScript::DoBeforePrepare()
{
    if (FBeforePrepare)
        FBeforePrepare(this);
}

void THLVScript::DoAfterPrepare()
{
    if (FAfterPrepare)
        FAfterPrepare(this);
}

void THLVScript::DoBeforeUnPrepare()
{
    if (FBeforeUnPrepare)
        FBeforeUnPrepare(this);
}

void THLVScript::DoAfterUnPrepare()
{
    if (FAfterUnPrepare)
        FAfterUnPrepare(this);
}

void THLVScript::DoDebugStart()
{
    if (FOnDebugStart)
        FOnDebugStart(this);
}

void THLVScript::DoDebugNotification(int32_t ASourceLine, void* AException)
{
    FPaused.store(AException == nullptr || FPauseOnExceptions);
    if (!FOnDebugNotification)
        return;
    // The handler gets its own copy of the engine's error, freed when it returns.
    std::unique_ptr<EHLVError> error;
    if (AException != nullptr)
        error = std::make_unique<EHLVError>(*static_cast<const EHLVException*>(AException));
    FOnDebugNotification(this, ASourceLine, error.get());
}

void THLVScript::DoDebugCompletion(bool AStopped)
{
    FDebugging.store(false);
    FPaused.store(false);
    FStopped.store(AStopped);
    if (FOnDebugCompletion)
        FOnDebugCompletion(this);
}

} // namespace hlv
