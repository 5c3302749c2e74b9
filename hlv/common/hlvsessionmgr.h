// The session as the engine's lower layers see it: its names, its row-locking and flushing settings, the
// progress, status and log reports that reach its client, and the services that table storage asks of the local
// session (the engine, the compression manager, events of the engine log, verification status texts). The local
// and remote sessions build on this class.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "hlv/common/hlvcompress.h"
#include "hlv/common/hlvthread.h"

namespace hlv {

class THLVConfigObject;
class THLVEngineManager;

enum THLVRowLockProtocol : uint8_t { rpPessimistic, rpOptimistic };

using THLVProgressEvent = std::function<void(int32_t APercentDone, bool& AContinue)>;
using THLVStatusMessageEvent = std::function<void(const String& AStatusMessage)>;
using THLVLogMessageEvent = std::function<void(const String& ALogMessage)>;

class THLVSessionManager : public THLVHandleObject {
public:
    explicit THLVSessionManager(THLVEngineManager* AEngineManager);
    ~THLVSessionManager() override;

    THLVEngineManager* EngineManager() const { return FEngineManager; }
    bool Opened() const { return FOpened; }
    const String& Name() const { return FName; }
    const String& Description() const { return FDescription; }
    const String& ProcessName() const { return FProcessName; }
    virtual void Open(const String& ASessionProcessName, const String& ASessionName, const String& ASessionDescription);
    virtual void Close() { FOpened = false; }

    bool KeepTablesOpen() const { return FKeepTablesOpen; }
    void SetKeepTablesOpen(bool AValue) { FKeepTablesOpen = AValue; }
    THLVRowLockProtocol RowLockProtocol() const { return FRowLockProtocol; }
    void SetRowLockProtocol(THLVRowLockProtocol AValue);
    int32_t RowLockRetries() const { return FRowLockRetries; }
    void SetRowLockRetries(int32_t AValue);
    // Milliseconds between row-lock retries.
    int32_t RowLockWait() const { return FRowLockWait; }
    void SetRowLockWait(int32_t AValue);
    bool DetectRowChanges() const { return FDetectRowChanges; }
    void SetDetectRowChanges(bool AValue);
    // Commits and row changes sync the files to disk.
    bool FlushWrites() const { return FFlushWrites; }
    void SetFlushWrites(bool AValue) { FFlushWrites = AValue; }
    // Called after a row-locking setting changed; nothing in the base.
    virtual void RowLockingChanged() {}

    void SetOnProgress(THLVProgressEvent AValue) { FOnProgress = std::move(AValue); }
    void SetOnStatusMessage(THLVStatusMessageEvent AValue) { FOnStatusMessage = std::move(AValue); }
    void SetOnLogMessage(THLVLogMessageEvent AValue) { FOnLogMessage = std::move(AValue); }

    // The engine's character set.
    virtual int32_t GetCharacterSet();
    int32_t CharacterSet() { return GetCharacterSet(); }

    // A progress-reporting operation: StartProgress, CheckProgressInterval for each step (false: the client asked
    // to stop), EndProgress.
    virtual void StartProgress() { FPercentDone = 0; }
    virtual bool CheckProgressInterval(int32_t APercentDone);
    virtual bool SetProgress(int32_t APercentDone);
    virtual void EndProgress() {}
    int32_t PercentDone() const { return FPercentDone; }
    virtual void StatusMessage(const String& AMsg, bool AUserStatus);
    virtual void LogMessage(const String& AMsg);

    // ---- What table storage asks of the local session ---------------------------------------------------------
    // The session's compressor (backup chunks, BLOB and published-update data).
    virtual THLVCompressionManager& CompressionManager() { return *FCompressionManager; }
    // An event of the engine log (category 1 = warning); nothing in the base.
    virtual void LogEvent(int32_t /*ACategory*/, int32_t /*AFunctionCode*/, int32_t /*AErrorCode*/,
                          const String& /*ADescription*/)
    {
    }
    // Kind 0 reports the status "Verifying the <type> <name>... - <text>".
    virtual void VerifyStatusMessage(int32_t AKind, THLVConfigObject* AObject, const String& AText);
    static String GetFixedText(bool AFixed) { return AFixed ? u"Fixed" : u"Not Fixed"; }

protected:
    virtual bool DoProgress(int32_t APercentDone);
    virtual void DoStatusMessage(const String& AMsg);
    virtual void DoLogMessage(const String& AMsg);

private:
    THLVEngineManager* FEngineManager;
    bool FOpened = false;
    String FName;
    String FDescription;
    String FProcessName;
    bool FKeepTablesOpen = false;
    THLVRowLockProtocol FRowLockProtocol = rpPessimistic;
    int32_t FRowLockRetries = 15;
    int32_t FRowLockWait = 100;
    bool FDetectRowChanges = false;
    bool FFlushWrites = false;
    int32_t FPercentDone = 0;
    THLVProgressEvent FOnProgress;
    THLVStatusMessageEvent FOnStatusMessage;
    THLVLogMessageEvent FOnLogMessage;
    std::unique_ptr<THLVCompressionManager> FCompressionManager;
};

} // namespace hlv
