// A file layer that fails on purpose, for crash and failure tests: operating-system files whose n-th write fails
// or is cut short, or whose n-th sync fails, after which (when asked) every later write and sync fails as well, as
// on a disk that went away. Writes and syncs are counted from the moment the injector is armed, over every file of
// the manager whose name contains the filter text.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>

#include "hlv/common/hlvosfilemgr.h"

namespace hlv {

enum THLVFaultKind : uint8_t {
    fkNone,          // nothing fails
    fkFailWrite,     // the n-th write transfers nothing and reports an operating-system failure
    fkCutWrite,      // the n-th write transfers only the first half of its bytes (at least one byte less)
    fkFailSync,      // the n-th sync raises an operating-system error (EIO)
    fkExitAfterWrite // the n-th write is carried out in full, then the process ends at once (exit code
                     // ExitAfterWriteCode), as one killed right after that write
};

class THLVFaultInjector : public THLVBaseObject {
public:
    static constexpr int ExitAfterWriteCode = 86;

    // Counts anew from 0; ANumber is 1-based. With AStopAfter every write and sync after the fault fails.
    void Arm(THLVFaultKind AKind, int64_t ANumber, bool AStopAfter = false);
    void Disarm();
    // Only files whose full name contains the text count and fail (empty: every file).
    void SetFileFilter(const String& AText);
    int64_t Writes();
    int64_t Syncs();
    bool Triggered();

    // Called by the files: how much of a write of ACount bytes to carry out (-1: fail it).
    int64_t BeforeWrite(const String& AFileName, int64_t ACount);
    // Called by the files after a write that BeforeWrite let through: ends the process for fkExitAfterWrite.
    void AfterWrite();
    // Called by the files before a sync: false when it is to fail.
    bool BeforeSync(const String& AFileName);

private:
    std::mutex FLock;
    THLVFaultKind FKind = fkNone;
    int64_t FNumber = 0;
    bool FStopAfter = false;
    bool FTriggered = false;
    int64_t FWrites = 0;
    int64_t FSyncs = 0;
    String FFilter;
    bool FExitDue = false;

    bool Matches(const String& AFileName) const;
};

class THLVFaultOSFile : public THLVOSFile {
public:
    THLVFaultOSFile(THLVFileManager* AOwner, const String& AFileName, THLVFileOptions AOptions,
                    THLVFaultInjector* AInjector)
        : THLVOSFile(AOwner, AFileName, AOptions), FInjector(AInjector)
    {
    }

    int32_t Write(int64_t AOffset, int32_t ACount, const TBytes& ABuffer, int32_t ABufferOffset) override;
    int32_t Write(int64_t AOffset, int32_t ACount, const void* ABuffer) override;
    void Flush(bool ACheckAge) override;

private:
    THLVFaultInjector* FInjector;
};

// Operating-system files with an injector. Its policy is settable (shared files with on-disk locks by default, as
// the engine's plain manager); Initialize takes it over.
class THLVFaultOSFileManager : public THLVOSFileManager {
public:
    THLVFaultOSFileManager();
    ~THLVFaultOSFileManager() override;

    THLVFaultInjector& Injector() { return *FInjector; }
    void SetPolicy(bool AExclusiveFileAccess, int64_t AMaximumLockedFileSize, int64_t AMaximumFileSize);

    bool GetExclusiveFileAccess() const override { return FPolicyExclusive; }
    int64_t GetMaximumLockedFileSize() const override { return FPolicyMaximumLockedFileSize; }
    int64_t GetMaximumFileSize() const override { return FPolicyMaximumFileSize; }
    std::unique_ptr<THLVFile> CreateFileObject(const String& AFileName, THLVFileOptions AOptions) override;

private:
    std::unique_ptr<THLVFaultInjector> FInjector;
    bool FPolicyExclusive = false;
    int64_t FPolicyMaximumLockedFileSize = 128000000000;
    int64_t FPolicyMaximumFileSize = INT64_MAX;
};

} // namespace hlv
