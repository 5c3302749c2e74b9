// The session base: settings, events, progress delegation, store-file copies and their messages.
#include "hlv/common/hlvsessionmgr.h"

#include <algorithm>

#include "hlv/common/hlvconfigobj.h"
#include "hlv/common/hlvdbmgr.h"
#include "hlv/common/hlvenginemgr.h"
#include "hlv/common/hlvenv.h"
#include "hlv/common/hlverror.h"
#include "hlv/common/hlvstoremgr.h"
#include "hlv/common/hlvstring.h"

namespace hlv {

// ---- Progress reporter ----------------------------------------------------------------------------------------------

bool THLVSessionProgress::DoProgress() { return FSessionManager->DoProgress(ProgressInfo().PercentDone()); }

// The answer comes from the session's virtual slot, so a session class that overrides DoAbortCheck
// is asked too. False tells the running operation to stop.
bool THLVSessionProgress::DoAbortCheck() { return FSessionManager->DoAbortCheck(); }

void THLVSessionProgress::DoStatus(const String& AStatusMsg) { FSessionManager->DoStatusMessage(AStatusMsg); }

void THLVSessionProgress::DoLog(const String& ALogMsg) { FSessionManager->DoLogMessage(ALogMsg); }

// ---- Session --------------------------------------------------------------------------------------------------------

THLVSessionManager::THLVSessionManager(THLVEngineManager* AEngineManager)
    : FEngineManager(AEngineManager), FUniqueID(CreateGUIDText()),
      FProgress(std::make_unique<THLVSessionProgress>(this)),
      FCompressionManager(std::make_unique<THLVCompressionManager>())
{
}

THLVSessionManager::~THLVSessionManager() = default;

// Needs an engine manager, because the pointer is dereferenced here; GetCharacterSet tests it for
// null before calling.
THLVEngineManagerSettings& THLVSessionManager::EngineSettings() { return FEngineManager->Settings(); }

// The base only records the names and sets the open flag; it opens no file and logs nobody in.
// Close clears the flag and leaves the names as they are.
void THLVSessionManager::Open(const String& ASessionProcessName, const String& ASessionName,
                              const String& ASessionDescription)
{
    FOpened = true;
    FProcessName = ASessionProcessName;
    FName = ASessionName;
    FDescription = ASessionDescription;
}

void THLVSessionManager::SetRowLockProtocol(THLVRowLockProtocol AValue)
{
    // RowLockingChanged runs only on a real change, and after the field is stored, so an override
    // that reads the setting sees the new value. The three setters below keep the same order.
    if (AValue != FRowLockProtocol) {
        FRowLockProtocol = AValue;
        RowLockingChanged();
    }
}

void THLVSessionManager::SetRowLockRetries(int32_t AValue)
{
    if (AValue != FRowLockRetries) {
        FRowLockRetries = AValue;
        RowLockingChanged();
    }
}

void THLVSessionManager::SetRowLockWait(int32_t AValue)
{
    if (AValue != FRowLockWait) {
        FRowLockWait = AValue;
        RowLockingChanged();
    }
}

void THLVSessionManager::SetDetectRowChanges(bool AValue)
{
    if (AValue != FDetectRowChanges) {
        FDetectRowChanges = AValue;
        RowLockingChanged();
    }
}

void THLVSessionManager::SuspendEvents()
{
    // There is one saved set, not a stack: a second suspend before the resume would overwrite the
    // saved handlers with the cleared ones.
    FSavedEvents = std::move(FEvents);
    // A moved-from std::function has an unspecified value, so the live set is replaced with empty
    // handlers explicitly.
    FEvents = TEvents();
}

// The saved set replaces the live one as a whole, so a handler installed while events were
// suspended is dropped here.
void THLVSessionManager::ResumeEvents() { FEvents = std::move(FSavedEvents); }

bool THLVSessionManager::DoLogin(String& AUserName, String& APassword, bool& AContinue)
{
    // Starts false, so without a handler the login counts as not handled and the name, password
    // and AContinue keep the caller's values.
    bool handled = false;
    if (FEvents.OnLogin)
        FEvents.OnLogin(handled, AUserName, APassword, AContinue);
    return handled;
}

bool THLVSessionManager::DoProgress(int32_t APercentDone)
{
    // Starts true, so work goes on without a handler, and a handler has to clear the flag to stop
    // it. DoAbortCheck follows the same rule.
    bool continueWork = true;
    if (FEvents.OnProgress)
        FEvents.OnProgress(APercentDone, continueWork);
    return continueWork;
}

bool THLVSessionManager::DoAbortCheck()
{
    bool continueWork = true;
    if (FEvents.OnAbortCheck)
        FEvents.OnAbortCheck(continueWork);
    return continueWork;
}

void THLVSessionManager::DoStatusMessage(const String& AMsg)
{
    if (FEvents.OnStatusMessage)
        FEvents.OnStatusMessage(AMsg);
}

void THLVSessionManager::DoLogMessage(const String& AMsg)
{
    if (FEvents.OnLogMessage)
        FEvents.OnLogMessage(AMsg);
}

int32_t THLVSessionManager::GetCharacterSet()
{
    // A session without an engine manager answers 1. Otherwise the virtual EngineSettings is
    // asked, so a session with its own copy of the settings answers from that copy.
    return FEngineManager != nullptr ? EngineSettings().CharacterSet() : 1;
}

uint32_t THLVSessionManager::GetTickCount() { return THLVEnvironment::TickCount(); }

uint32_t THLVSessionManager::CalcElapsedTime(uint32_t ABeginTicks, uint32_t AEndTicks)
{
    return THLVEnvironment::CalcElapsedTime(ABeginTicks, AEndTicks);
}

namespace {

// The five public raisers end here. The file and stream ones don't pass through the virtual
// RaiseStoreError, so overriding that method leaves their errors unchanged. For a store Main and
// the message "Error reading from the file a.dat" the text is "Error with the store Main (Error
// reading from the file a.dat)".
[[noreturn]] void RaiseStoreFailure(const String& AStoreName, const String& AMsg)
{
    RaiseError(HLV_ERROR_STORE, u"Error with the %s %s (%s)", {u"store", AStoreName, AMsg});
}

} // namespace

void THLVSessionManager::RaiseStoreError(const String& AStoreName, const String& AMsg)
{
    RaiseStoreFailure(AStoreName, AMsg);
}

void THLVSessionManager::RaiseFileReadError(const String& AStoreName, const String& AFileName)
{
    RaiseStoreFailure(AStoreName, FormatText(u"Error reading from the file %s", {AFileName}));
}

void THLVSessionManager::RaiseFileWriteError(const String& AStoreName, const String& AFileName)
{
    RaiseStoreFailure(AStoreName, FormatText(u"Error writing to the file %s", {AFileName}));
}

void THLVSessionManager::RaiseStreamReadError(const String& AStoreName, const String& AFileName)
{
    RaiseStoreFailure(AStoreName, FormatText(u"Error reading the file %s from the input stream", {AFileName}));
}

void THLVSessionManager::RaiseStreamWriteError(const String& AStoreName, const String& AFileName)
{
    RaiseStoreFailure(AStoreName, FormatText(u"Error writing the file %s to the output stream", {AFileName}));
}

void THLVSessionManager::CloseDatabase(THLVDatabaseManager*& ADatabaseManagerToClose)
{
    ADatabaseManagerToClose->Close(false);
}

void THLVSessionManager::CloseStore(THLVStoreManager*& AStoreManagerToClose) { AStoreManagerToClose->Close(false); }

void THLVSessionManager::StartProgress()
{
    // EndProgress asks ProgressReported again to choose its call, so the answer has to stay the
    // same until then for Start to be paired with Finish.
    if (ProgressReported())
        FProgress->Start();
    else
        FProgress->StartUnreported();
}

bool THLVSessionManager::CheckProgressInterval(int32_t APercentDone)
{
    // Stored before the check, because the reporter's DoProgress reads the percentage from
    // ProgressInfo when it calls the session.
    FProgress->ProgressInfo().SetPercentDone(APercentDone);
    return FProgress->CheckInterval();
}

bool THLVSessionManager::CheckProgressInterval() { return FProgress->CheckInterval(); }

bool THLVSessionManager::SetProgress(int32_t APercentDone)
{
    FProgress->ProgressInfo().SetPercentDone(APercentDone);
    return FProgress->UpdateProgress();
}

void THLVSessionManager::EndProgress()
{
    if (ProgressReported())
        FProgress->Finish();
    else
        FProgress->FinishUnreported();
}

// The text goes to the progress reporter, whose DoStatus hook hands it on to DoStatusMessage and
// so to the handler. LogMessage takes the same route through DoLog.
void THLVSessionManager::StatusMessage(const String& AMsg, bool AUserStatus) { FProgress->Status(AMsg, AUserStatus); }

void THLVSessionManager::LogMessage(const String& AMsg) { FProgress->Log(AMsg); }

void THLVSessionManager::DebugNotification(int32_t ALineNumber, void* AException, bool APauseOnException)
{
    SuspendEvents();
    // Restores the handlers from a destructor, so they come back even when the debugger's handler
    // throws.
    struct TResume {
        THLVSessionManager* Session;
        ~TResume() { Session->ResumeEvents(); }
    } resume{this};
    // Called from the saved set, since the live set has just been emptied.
    if (FSavedEvents.OnDebugNotification)
        FSavedEvents.OnDebugNotification(ALineNumber, AException, APauseOnException);
}

void THLVSessionManager::DebugCompletion(bool AStopped)
{
    if (FEvents.OnDebugCompletion)
        FEvents.OnDebugCompletion(AStopped);
}

void THLVSessionManager::ReportFileCopy(TCopyPhase APhase, const String& AStoreName, const String& AFileName)
{
    switch (APhase) {
    case cpStart:
        StatusMessage(FormatText(u"%s the file %s in the %s %s...", {u"Copying", AFileName, u"store", AStoreName}),
                      false);
        break;
    case cpIncomplete:
        StatusMessage(FormatText(u"The %s of the file %s in the %s %s did not complete",
                                 {u"copy", AFileName, u"store", AStoreName}),
                      false);
        break;
    case cpDone:
        StatusMessage(FormatText(u"The file %s in the %s %s was %s successfully",
                                 {AFileName, u"store", AStoreName, u"copied"}),
                      false);
        break;
    }
}

namespace {

constexpr int32_t CopyChunkSize = 65536;

// Multiplies before dividing, in 64 bits, and rounds down: 65536 of 150000 bytes gives 43. A total
// of zero counts as finished, which also avoids a division by zero.
int32_t PercentOf(int64_t ADone, int64_t ATotal)
{
    return ATotal <= 0 ? 100 : static_cast<int32_t>(ADone * 100 / ATotal);
}

// Closes the store and ends the progress operation whatever happens.
struct TCopyFrame {
    THLVSessionManager* Session;
    THLVStoreManager* Store;
    // Set only once StartProgress has returned, so an exception before that point causes no
    // unmatched EndProgress.
    bool ProgressStarted = false;
    // Ends the progress operation first, so that the final status text reaches the client.
    void EndProgress()
    {
        if (ProgressStarted) {
            // Cleared before the call, so that the destructor doesn't end the operation a second
            // time.
            ProgressStarted = false;
            Session->EndProgress();
        }
    }
    ~TCopyFrame()
    {
        EndProgress();
        // An exception leaving a destructor would terminate the program, so a failure to close the
        // store is dropped and the outcome of the copy stands.
        try {
            Session->CloseStore(Store);
        } catch (...) {
        }
    }
};

} // namespace

void THLVSessionManager::SaveStoreFileToStream(const String& AStoreName, const String& AFileName,
                                               THLVStream& ADestStream)
{
    // If opening the store throws, the frame doesn't exist yet: nothing is closed and no status
    // text is sent.
    TCopyFrame frame{this, OpenStore(AStoreName, ltShared, false)};
    THLVStoreManager& store = *frame.Store;
    bool continueCopy = true;
    try {
        ReportFileCopy(cpStart, AStoreName, AFileName);
        StartProgress();
        frame.ProgressStarted = true;
        THLVMemoryStream buffer(-1);
        buffer.SetSize(CopyChunkSize);
        // Returns the length that bounds the loop. It stands outside the inner try block, because
        // a read that failed to begin needs no cancelling.
        const int64_t total = store.BeginReadFile(AFileName);
        int64_t done = 0;
        try {
            // With full chunks, a file of 150000 bytes takes three passes of 65536, 65536 and
            // 18928 bytes and reports 43, 87 and 100 percent.
            while (continueCopy && done < total) {
                buffer.SetPosition(0);
                const int32_t count = store.ReadFile(buffer, CopyChunkSize);
                // Without this test an early end of the data would leave done unchanged and the
                // loop would not finish.
                if (count <= 0)
                    RaiseStreamReadError(AStoreName, AFileName);
                done += count;
                // The answer is tested at the top of the next pass, so the chunk already read is
                // still written after a stop.
                continueCopy = CheckProgressInterval(PercentOf(done, total));
                buffer.SetPosition(0);
                if (ADestStream.Write(buffer.Memory(), count) != count)
                    RaiseStreamWriteError(AStoreName, AFileName);
            }
        } catch (...) {
            // A failing cancel is swallowed so that the throw below passes on the error that broke
            // the copy.
            try {
                store.CancelReadFile();
            } catch (...) {
            }
            throw;
        }
        // Runs after a stopped copy too; the destination stream keeps the bytes written up to
        // then.
        store.EndReadFile();
    } catch (...) {
        frame.EndProgress();
        ReportFileCopy(cpIncomplete, AStoreName, AFileName);
        throw;
    }
    frame.EndProgress();
    ReportFileCopy(continueCopy ? cpDone : cpIncomplete, AStoreName, AFileName);
}

void THLVSessionManager::SaveStreamToStoreFile(const String& AStoreName, const String& AFileName,
                                               THLVStream& ASourceStream)
{
    TCopyFrame frame{this, OpenStore(AStoreName, ltShared, false)};
    THLVStoreManager& store = *frame.Store;
    bool continueCopy = true;
    try {
        ReportFileCopy(cpStart, AStoreName, AFileName);
        StartProgress();
        frame.ProgressStarted = true;
        THLVMemoryStream buffer(-1);
        buffer.SetSize(CopyChunkSize);
        // Copies from the stream's current position, not its start: size 1000 at position 200
        // gives 800 bytes. At the end of the stream the total is 0, the loop is skipped and an
        // empty file is written.
        const int64_t total = ASourceStream.Size() - ASourceStream.Position();
        int64_t done = 0;
        store.BeginWriteFile(AFileName);
        try {
            while (continueCopy && done < total) {
                // The request is capped at what remains of the total, so bytes added to the stream
                // meanwhile aren't copied, and the count fits 32 bits.
                const auto count =
                    static_cast<int32_t>(ASourceStream.Read(buffer.Memory(), std::min<int64_t>(total - done, CopyChunkSize)));
                if (count <= 0)
                    RaiseStreamReadError(AStoreName, AFileName);
                done += count;
                continueCopy = CheckProgressInterval(PercentOf(done, total));
                // Read filled the memory directly, whereas WriteFile takes the buffer as a stream,
                // so the buffer is set to its start first.
                buffer.SetPosition(0);
                if (store.WriteFile(buffer, count) < count)
                    RaiseStreamWriteError(AStoreName, AFileName);
            }
        } catch (...) {
            try {
                store.CancelWriteFile();
            } catch (...) {
            }
            throw;
        }
        // A copy the client stopped is incomplete: it ends like a failed one, without a file that looks whole.
        if (continueCopy)
            store.EndWriteFile();
        else
            store.CancelWriteFile();
    } catch (...) {
        frame.EndProgress();
        ReportFileCopy(cpIncomplete, AStoreName, AFileName);
        throw;
    }
    // Outside the try block, so an exception raised while reporting the end doesn't also send the
    // not-complete text.
    frame.EndProgress();
    ReportFileCopy(continueCopy ? cpDone : cpIncomplete, AStoreName, AFileName);
}

void THLVSessionManager::VerifyStatusMessage(int32_t AKind, THLVConfigObject* AObject, const String& AText)
{
    if (AKind != 0 || AObject == nullptr)
        return;
    // AText is appended after formatting, so a %s inside it isn't taken for a placeholder. Type
    // table, name Orders and text "rows" give "Verifying the table Orders... - rows".
    StatusMessage(FormatText(u"%s the %s %s...", {u"Verifying", AObject->GetTypeName(), AObject->GetName()}) +
                      u" - " + AText,
                  false);
}

} // namespace hlv
