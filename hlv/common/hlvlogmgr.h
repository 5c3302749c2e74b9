// The engine log: a file of fixed-size event records written as a ring and shared by every session of every process
// that uses the configuration, appended under the log object's locks and read back oldest first; and the names of
// the request codes ("function codes") that log events and the client/server trace use.
//
// File layout (little-endian): bytes 0-3 the next event number (the 1-based slot the next event takes); then slots
// of RecordSize bytes (512 characters of the configuration's character set: 512 bytes ANSI, 1,024 Unicode), slot n
// at 4 + (n - 1) x RecordSize. A record: Integer Category, FunctionCode, ErrorCode; Description (at most 300
// characters); Int64 DateTime; Currency Version; Integer Build; ProductType (10), UserName (30), ProcessName (30);
// Integer ThreadID, SessionID; SessionName (30), SessionDescription (60), Address (16); Boolean Encrypted. Strings
// are counted (Integer count, then the characters); the rest of the slot is zero filler.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "hlv/common/hlvconfigobj.h"
#include "hlv/common/hlvfilemgr.h"
#include "hlv/common/hlvlockmgr.h"

namespace hlv {

enum THLVLogCategory : int32_t { lcInformation, lcWarning, lcError };

// A set of categories as a bit mask (bit = 1 shl category).
using THLVLogCategories = int32_t;

inline bool IsLogCategoryIncluded(THLVLogCategories ACategories, THLVLogCategory ACategory)
{
    return (ACategories & (1 << ACategory)) != 0;
}
inline void IncludeLogCategory(THLVLogCategories& ACategories, THLVLogCategory ACategory)
{
    ACategories |= 1 << ACategory;
}

// The name of a request code: the table's name, "None" for another code below 10,000, "User Function [n]" from
// 10,000 on.
String RequestCodeToName(int32_t ACode);

class THLVLogManager;

// One event of the log.
class THLVLogEvent : public THLVBaseObject {
public:
    explicit THLVLogEvent(THLVLogManager* ALogManagerToUse) : FLogManager(ALogManagerToUse) {}

    THLVLogManager* LogManager() const { return FLogManager; }
    int32_t Category() const { return FCategory; }
    void SetCategory(int32_t AValue) { FCategory = AValue; }
    int32_t FunctionCode() const { return FFunctionCode; }
    void SetFunctionCode(int32_t AValue) { FFunctionCode = AValue; }
    int32_t ErrorCode() const { return FErrorCode; }
    void SetErrorCode(int32_t AValue) { FErrorCode = AValue; }
    const String& Description() const { return FDescription; }
    void SetDescription(const String& AValue) { FDescription = AValue; }
    // Engine time stamp.
    int64_t DateTime() const { return FDateTime; }
    void SetDateTime(int64_t AValue) { FDateTime = AValue; }
    Currency Version() const { return FVersion; }
    void SetVersion(Currency AValue) { FVersion = AValue; }
    int32_t Build() const { return FBuild; }
    void SetBuild(int32_t AValue) { FBuild = AValue; }
    const String& ProductType() const { return FProductType; }
    void SetProductType(const String& AValue) { FProductType = AValue; }
    const String& UserName() const { return FUserName; }
    void SetUserName(const String& AValue) { FUserName = AValue; }
    const String& ProcessName() const { return FProcessName; }
    void SetProcessName(const String& AValue) { FProcessName = AValue; }
    int32_t ThreadID() const { return FThreadID; }
    void SetThreadID(int32_t AValue) { FThreadID = AValue; }
    int32_t SessionID() const { return FSessionID; }
    void SetSessionID(int32_t AValue) { FSessionID = AValue; }
    const String& SessionName() const { return FSessionName; }
    void SetSessionName(const String& AValue) { FSessionName = AValue; }
    const String& SessionDescription() const { return FSessionDescription; }
    void SetSessionDescription(const String& AValue) { FSessionDescription = AValue; }
    const String& Address() const { return FAddress; }
    void SetAddress(const String& AValue) { FAddress = AValue; }
    bool Encrypted() const { return FEncrypted; }
    void SetEncrypted(bool AValue) { FEncrypted = AValue; }

    // "Information", "Warning", "Error"; empty for another value.
    String CategoryName() const;
    String FunctionName() const { return RequestCodeToName(FFunctionCode); }

    // Every field.
    void Assign(const THLVLogEvent& AFromEvent);
    // Every field equal, strings without case.
    bool Compare(const THLVLogEvent& AEventToCompare) const;
    // One record at the stream's position; the stream ends at the start of the next slot. Each text is cut to its
    // cap, and the description further when the record would not fit its slot.
    void Save(THLVMemoryStream& AStream);
    void Load(THLVMemoryStream& AStream);

private:
    THLVLogManager* FLogManager;
    int32_t FCategory = 0;
    int32_t FFunctionCode = 0;
    int32_t FErrorCode = 0;
    String FDescription;
    int64_t FDateTime = 0;
    Currency FVersion;
    int32_t FBuild = 0;
    String FProductType;
    String FUserName;
    String FProcessName;
    int32_t FThreadID = 0;
    int32_t FSessionID = 0;
    String FSessionName;
    String FSessionDescription;
    String FAddress;
    bool FEncrypted = false;
};

using THLVLogEventsChangedEvent = std::function<void(THLVLog* ALog)>;

class THLVLogManager : public THLVBaseObject {
public:
    // Bytes read at once: 32 KiB less one record.
    static constexpr int32_t ReadBufferSize = 32768;

    THLVLogManager(THLVLog* ALogToManage, THLVLockManager* ALockManagerToUse, THLVFileManager* AFileManagerToUse);
    ~THLVLogManager() override;

    THLVLog* Log() const { return FLog; }
    THLVFileManager* FileManager() const { return FFileManager; }
    THLVLockManager* LockManager() const { return FLockManager; }
    const String& FileName() const { return FFileName; }
    void SetFileName(const String& AValue) { FFileName = AValue; }
    // Bytes of the ring; the owner sets it from the engine settings.
    int32_t MaximumFileSize() const { return FMaximumFileSize; }
    void SetMaximumFileSize(int32_t AValue) { FMaximumFileSize = AValue; }
    String FullFileName() { return GetFullFileName(); }
    bool Opened() const { return FOpened; }
    int32_t RecordSize() const { return FRecordSize; }
    int32_t CharacterSet() const { return FCharacterSet; }
    // The slot the next event takes, as last read or written.
    int32_t NextEventNumber() const { return FNextEventNumber; }
    // Fired after every appended event and whenever a read finds the log changed.
    const THLVLogEventsChangedEvent& LogEventsChanged() const { return FLogEventsChanged; }
    void SetLogEventsChanged(THLVLogEventsChangedEvent AValue) { FLogEventsChanged = std::move(AValue); }

    // The file name unchanged; the owner puts the configuration folder before it.
    virtual String GetFullFileName() { return FFileName; }
    // Code 101 "There was an error updating the %s %s (The file is read-only)".
    [[noreturn]] virtual void RaiseReadOnlyError();
    // Opens the file (the log object becomes read-only when it can only be read) or creates it.
    virtual void OpenLogFile();
    virtual void CloseLogFile();

    void Open();
    void Close();
    // Closes and deletes the file; a failing delete passes on.
    void Drop();

    // Appends one event under the log object's transaction lock (the write lock while the slot and the header are
    // written). When the next slot would pass the maximum size the file is cut after the newest record and the
    // ring starts again at slot 1.
    void LogEvent(THLVLogEvent& ALogEvent);
    // Bracket reading: the first reader takes the read lock and reads the header.
    void BeginRead();
    void EndRead();
    // The oldest event, then each following one; false when there is none.
    bool First(THLVLogEvent& ALogEvent);
    bool Next(THLVLogEvent& ALogEvent);
    // Reads the header: true (and LogEventsChanged) when the next event number moved.
    bool CheckForChanges();

private:
    int32_t FRecordSize;
    int32_t FCharacterSet;
    THLVLog* FLog;
    THLVLockManager* FLockManager;
    THLVFileManager* FFileManager;
    String FFileName;
    std::unique_ptr<THLVFileStream> FFileStream;
    int32_t FMaximumFileSize = 16777216;
    int32_t FNextEventNumber = 1;
    int32_t FNextEventReadNumber = 1;
    bool FLoopedOnce = false;
    bool FWrapPending = false;
    int32_t FBlockRecords = 0;
    int32_t FBlockIndex = 0;
    THLVMemoryStream FReadStream;
    THLVMemoryStream FWriteStream;
    bool FOpened = false;
    bool FUpdating = false;
    int32_t FReadLockCounter = 0;
    bool FReadLocked = false;
    THLVLogEventsChangedEvent FLogEventsChanged;

    THLVFileStream& Stream();
    // The next event number from the header (1 for an empty file), bounded by the file's whole records.
    int32_t ReadHeader();
    void WriteHeader();
    bool ReadBlock();
    void LoadCurrent(THLVLogEvent& ALogEvent);
};

} // namespace hlv
