// The fault-injecting file layer.
#include "hlv/common/hlvfaultfilemgr.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "foundation/cvnos.h"

namespace hlv {

// ---- Injector -------------------------------------------------------------------------------------------------------

void THLVFaultInjector::Arm(THLVFaultKind AKind, int64_t ANumber, bool AStopAfter)
{
    // The filter text is left as it is, so it may be set before or after arming. Counters and
    // fault state change under the lock that BeforeWrite and BeforeSync take, so a concurrent
    // write meets either the old plan or the new one, never a mix.
    std::lock_guard<std::mutex> guard(FLock);
    FKind = AKind;
    FNumber = ANumber;
    FStopAfter = AStopAfter;
    FTriggered = false;
    FExitDue = false;
    FWrites = 0;
    FSyncs = 0;
}

// The counters keep their values and go on counting, so a test can still read them after
// disarming; Arm sets them back to 0.
void THLVFaultInjector::Disarm()
{
    std::lock_guard<std::mutex> guard(FLock);
    FKind = fkNone;
    FTriggered = false;
    FExitDue = false;
    FStopAfter = false;
}

void THLVFaultInjector::SetFileFilter(const String& AText)
{
    std::lock_guard<std::mutex> guard(FLock);
    FFilter = AText;
}

int64_t THLVFaultInjector::Writes()
{
    std::lock_guard<std::mutex> guard(FLock);
    return FWrites;
}

int64_t THLVFaultInjector::Syncs()
{
    std::lock_guard<std::mutex> guard(FLock);
    return FSyncs;
}

bool THLVFaultInjector::Triggered()
{
    std::lock_guard<std::mutex> guard(FLock);
    return FTriggered;
}

bool THLVFaultInjector::Matches(const String& AFileName) const
{
    return FFilter.empty() || AFileName.find(FFilter) != String::npos;
}

int64_t THLVFaultInjector::BeforeWrite(const String& AFileName, int64_t ACount)
{
    std::lock_guard<std::mutex> guard(FLock);
    if (!Matches(AFileName))
        return ACount;
    // Counting comes before the stop check, so writes refused after the fault are counted too.
    ++FWrites;
    if (FTriggered && FStopAfter)
        return -1;
    // The test is for equality, so the fault fires once: armed with 3, the third matching write
    // fails and the fourth goes through unless FStopAfter is set.
    if ((FKind == fkFailWrite || FKind == fkCutWrite) && FWrites == FNumber) {
        FTriggered = true;
        // The division rounds down: a write of 5 bytes is cut to 2, and a write of 1 byte to 0.
        return FKind == fkFailWrite ? -1 : std::min(ACount / 2, ACount - 1);
    }
    // The exit is only noted here, because the bytes have not been written yet; AfterWrite acts on
    // it.
    if (FKind == fkExitAfterWrite && FWrites == FNumber)
        FExitDue = true;
    return ACount;
}

void THLVFaultInjector::AfterWrite()
{
    std::lock_guard<std::mutex> guard(FLock);
    // _exit runs no destructors or exit handlers and flushes no stdio buffers, as in a killed
    // process.
    if (FExitDue)
        ::_exit(ExitAfterWriteCode);
}

bool THLVFaultInjector::BeforeSync(const String& AFileName)
{
    std::lock_guard<std::mutex> guard(FLock);
    if (!Matches(AFileName))
        return true;
    ++FSyncs;
    if (FTriggered && FStopAfter)
        return false;
    if (FKind == fkFailSync && FSyncs == FNumber) {
        FTriggered = true;
        return false;
    }
    return true;
}

// ---- File -----------------------------------------------------------------------------------------------------------

int32_t THLVFaultOSFile::Write(int64_t AOffset, int32_t ACount, const TBytes& ABuffer, int32_t ABufferOffset)
{
    // Empty writes skip the injector and are not counted.
    if (ACount <= 0)
        return THLVOSFile::Write(AOffset, ACount, ABuffer, ABufferOffset);
    const int64_t count = FInjector->BeforeWrite(FileName(), ACount);
    if (count < 0)
        return -1;
    const int32_t written = THLVOSFile::Write(AOffset, static_cast<int32_t>(count), ABuffer, ABufferOffset);
    FInjector->AfterWrite();
    return written;
}

int32_t THLVFaultOSFile::Write(int64_t AOffset, int32_t ACount, const void* ABuffer)
{
    if (ACount <= 0)
        return THLVOSFile::Write(AOffset, ACount, ABuffer);
    const int64_t count = FInjector->BeforeWrite(FileName(), ACount);
    if (count < 0)
        return -1;
    const int32_t written = THLVOSFile::Write(AOffset, static_cast<int32_t>(count), ABuffer);
    FInjector->AfterWrite();
    return written;
}

void THLVFaultOSFile::Flush(bool ACheckAge)
{
    // The error is raised before the base class is called, so a failing sync never reaches it.
    if (!FInjector->BeforeSync(FileName()))
        RaiseOSError(EIO);
    THLVOSFile::Flush(ACheckAge);
}

// ---- Manager --------------------------------------------------------------------------------------------------------

THLVFaultOSFileManager::THLVFaultOSFileManager() : FInjector(std::make_unique<THLVFaultInjector>()) {}

// Files hold a bare pointer to the injector, and members die before the base destructor runs, so
// Reset is called while FInjector still exists.
THLVFaultOSFileManager::~THLVFaultOSFileManager() { Reset(); }

void THLVFaultOSFileManager::SetPolicy(bool AExclusiveFileAccess, int64_t AMaximumLockedFileSize,
                                       int64_t AMaximumFileSize)
{
    FPolicyExclusive = AExclusiveFileAccess;
    FPolicyMaximumLockedFileSize = AMaximumLockedFileSize;
    FPolicyMaximumFileSize = AMaximumFileSize;
}

std::unique_ptr<THLVFile> THLVFaultOSFileManager::CreateFileObject(const String& AFileName, THLVFileOptions AOptions)
{
    // The manager keeps ownership of the injector; the file only borrows it.
    return std::make_unique<THLVFaultOSFile>(this, AFileName, AOptions, FInjector.get());
}

} // namespace hlv
