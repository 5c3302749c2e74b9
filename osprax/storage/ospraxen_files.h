// ISAM engine file layer: the process-wide file objects (one per file name, on disk or in the in-memory file store)
// with their handles, positions and in-process byte-range locks, and the engine file, the open handle that the rest
// of the engine holds and that raises engine errors.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "osprax/lib/ospraxlb.h"
#include "osprax/storage/ospraxen.h"

namespace osprax {

// A file of the process, shared by every handle that has it open. Operations answer 0 (or a positive handle) for
// success and the negated engine code for a failure. Positions belong to handles; locks to the file object, so a
// range locked through one handle fails through any other handle of the process.
class TOSPRAXFile : public TOSPRAXBaseObject {
public:
    explicit TOSPRAXFile(TOSPRAXEngineManager* AOwner);
    ~TOSPRAXFile() override;

    virtual int64_t GetFileSize();
    virtual int32_t CreateNew();
    virtual int32_t Open();
    // A handle number without a record is ignored.
    virtual int32_t Close(int32_t AFileHandle);
    virtual int32_t Rename(const std::string& ANewName);
    virtual int32_t Delete();
    // The bytes transferred at the handle's position, which moves past them. A zero-byte write ends the file at the
    // handle's position.
    virtual int32_t Read(int32_t AFileHandle, void* ABuffer, int32_t ANumBytes);
    virtual int32_t Write(int32_t AFileHandle, const void* ABuffer, int32_t ANumBytes);
    virtual bool Flush(int32_t AFileHandle);
    // Starts writing the changed pages to the disk without waiting (a later Flush waits for them).
    virtual void StartWriteBack() {}
    // From 0 the start, 1 the current position, 2 the end of the file; the new position.
    virtual int64_t Seek(int32_t AFileHandle, int64_t APosition, uint16_t AFrom);
    // Non-blocking exclusive byte-range lock and its release (the length plays no part in the release).
    virtual bool Lock(int64_t AOffset, int64_t ALockLength);
    virtual bool Unlock(int64_t AOffset, int64_t ALockLength);
    // Releases many locks at once (ordered by offset, each as it was locked); false when one of them is not held.
    virtual bool UnlockMany(const std::vector<TCVNFileRange>& ARanges);
    // One lock of the whole range in place of the AHeldWithin locks inside it (see WidenFileRangeLock), and that lock
    // narrowed back to AKeep. A file in memory keeps its locks one by one: both refuse.
    virtual bool WidenLock(int64_t /*AOffset*/, int64_t /*ALockLength*/, size_t /*AHeldWithin*/) { return false; }
    virtual bool NarrowLock(int64_t /*AOffset*/, int64_t /*ALockLength*/, const std::vector<TCVNFileRange>& /*AKeep*/)
    {
        return false;
    }
    // Transfers at an explicit offset; the handle's position does not move. A read stops at the end of the file.
    virtual int32_t ReadAt(int64_t AOffset, void* ABuffer, int32_t ANumBytes) = 0;
    virtual int32_t WriteAt(int64_t AOffset, const void* ABuffer, int32_t ANumBytes) = 0;

    // The file's section: serialises positioning and transfers (re-entrant).
    void LockFileSection() { FFileSection.Enter(); }
    void UnlockFileSection() { FFileSection.Leave(); }

    TOSPRAXEngineManager* EngineManager() const { return FEngineManager; }
    bool Exclusive() const { return FExclusive; }
    void SetExclusive(bool AValue) { FExclusive = AValue; }
    bool ReadOnly() const { return FReadOnly; }
    void SetReadOnly(bool AValue) { FReadOnly = AValue; }
    bool MarkedReadOnly() const { return FMarkedReadOnly; }
    bool Temporary() const { return FTemporary; }
    void SetTemporary(bool AValue) { FTemporary = AValue; }
    bool Hidden() const { return FHidden; }
    void SetHidden(bool AValue) { FHidden = AValue; }
    const std::string& FileName() const { return FFileName; }
    void SetFileName(const std::string& AValue) { FFileName = AValue; }
    int64_t FileSize() { return GetFileSize(); }
    uint16_t UseCount() const { return FUseCount; }
    // The handle's position; 0 for an unknown handle.
    int64_t HandlePosition(int32_t AFileHandle);

protected:
    struct THandleRecord {
        int32_t Handle;
        int64_t Position;
    };
    struct TLockRecord {
        int64_t Start;
        int64_t End; // Start + Length - 1
        int64_t Length;
    };

    TOSPRAXEngineManager* FEngineManager;
    TOSPRAXCriticalSection FLockSection;
    TOSPRAXCriticalSection FFileSection;
    bool FExclusive = false;
    bool FReadOnly = false;
    bool FMarkedReadOnly = false;
    bool FTemporary = false;
    bool FHidden = false;
    std::string FFileName;
    int64_t FFileSize = 0;
    std::vector<TLockRecord> FLocksList;
    uint16_t FUseCount = 0;
    std::vector<THandleRecord> FHandlesList;
    int32_t FLastHandle = 0;

    // The handle's record, nullptr when it has none. The caller holds the file section.
    THandleRecord* FindHandle(int32_t AFileHandle);
    int32_t AddHandle();
};

// A file kept in memory in blocks of 65,536 bytes; the in-memory file store of the engine manager holds these.
class TOSPRAXMemoryFile : public TOSPRAXFile {
public:
    static constexpr int32_t BlockSize = 65536;

    explicit TOSPRAXMemoryFile(TOSPRAXEngineManager* AOwner) : TOSPRAXFile(AOwner) {}

    int32_t CreateNew() override;
    int32_t Read(int32_t AFileHandle, void* ABuffer, int32_t ANumBytes) override;
    int32_t Write(int32_t AFileHandle, const void* ABuffer, int32_t ANumBytes) override;
    int32_t ReadAt(int64_t AOffset, void* ABuffer, int32_t ANumBytes) override;
    int32_t WriteAt(int64_t AOffset, const void* ABuffer, int32_t ANumBytes) override;

    // Bytes allocated, a multiple of the block size.
    int64_t FileBufferSize() const { return FFileBufferSize; }
    // 0 frees every block; otherwise rounds up to whole blocks and appends zeroed blocks up to that size (blocks are
    // never given back except at 0).
    void ResizeFileBuffer(int64_t ANewSize);

private:
    std::vector<std::unique_ptr<uint8_t[]>> FFileBuffers;
    int64_t FFileBufferSize = 0;

    void CopyOut(int64_t AOffset, void* ABuffer, int64_t ACount) const;
    void CopyIn(int64_t AOffset, const void* ABuffer, int64_t ACount);
    void ZeroRange(int64_t AFrom, int64_t ATo);
    // Sets the size, zeroing bytes given up by a shrink so that a later extension reads zeros.
    void SetSize(int64_t ANewSize);
};

// A file of the operating system: one descriptor shared by every engine handle, transfers at each handle's own
// position. Sharing between processes is kept with an open-file-description lock on one reserved byte: every open
// holds it shared, an exclusive open, a create (which truncates), a rename and a delete need it alone and fail at
// once with 11013 when another process holds it. Names resolve without regard to letter case inside their directory.
class TOSPRAXPhysicalFile : public TOSPRAXFile {
public:
    // The reserved byte of the share lock: far above any data offset and below every lock region of the engine.
    static constexpr int64_t ShareLockByte = 0x7FFFFFFF00000000LL;

    explicit TOSPRAXPhysicalFile(TOSPRAXEngineManager* AOwner) : TOSPRAXFile(AOwner) {}
    ~TOSPRAXPhysicalFile() override;

    int64_t GetFileSize() override;
    int32_t CreateNew() override;
    int32_t Open() override;
    int32_t Close(int32_t AFileHandle) override;
    int32_t Rename(const std::string& ANewName) override;
    int32_t Delete() override;
    int32_t Read(int32_t AFileHandle, void* ABuffer, int32_t ANumBytes) override;
    int32_t Write(int32_t AFileHandle, const void* ABuffer, int32_t ANumBytes) override;
    bool Flush(int32_t AFileHandle) override;
    void StartWriteBack() override;
    int64_t Seek(int32_t AFileHandle, int64_t APosition, uint16_t AFrom) override;
    bool Lock(int64_t AOffset, int64_t ALockLength) override;
    bool Unlock(int64_t AOffset, int64_t ALockLength) override;
    bool UnlockMany(const std::vector<TCVNFileRange>& ARanges) override;
    bool WidenLock(int64_t AOffset, int64_t ALockLength, size_t AHeldWithin) override;
    bool NarrowLock(int64_t AOffset, int64_t ALockLength, const std::vector<TCVNFileRange>& AKeep) override;
    int32_t ReadAt(int64_t AOffset, void* ABuffer, int32_t ANumBytes) override;
    int32_t WriteAt(int64_t AOffset, const void* ABuffer, int32_t ANumBytes) override;

    TOSPRAXFileHandle PhysicalHandle() const { return FPhysicalHandle; }
    // The open file's device and inode (read when it was opened); false when they could not be read.
    bool Identity(TCVNFileLockTarget& AIdentity) const
    {
        AIdentity = FLockTarget;
        return FHasLockTarget;
    }

    // The name of an existing file whose last path component equals that of AName without regard to case (the exact
    // name first); AName itself when there is none.
    static std::string ResolveFileName(const std::string& AName);

private:
    TOSPRAXFileHandle FPhysicalHandle = OSInvalidHandle;
    // The name on disk (the file name resolved for letter case) while open.
    std::string FOSName;
    // Writes are allowed: false for a read-only open, also when the descriptor was opened for writing only to hold
    // an exclusive share lock.
    bool FWritable = false;
    // What the record and region locks ask the system about the handle, read once when it is opened (FHasLockTarget
    // false: it could not be read, and each lock asks again).
    TCVNFileLockTarget FLockTarget;
    bool FHasLockTarget = false;

    void CloseHandle();
    // Sets the handle of the open file and reads its lock target.
    void TakeHandle(TOSPRAXFileHandle AHandle);
    // Opens the existing file with its share lock; AExclusive needs the lock alone.
    static TOSPRAXFileHandle OpenShared(const std::string& AName, bool AReadOnly, bool AExclusive, bool& AWritable);
    // Runs AOperation (rename or delete by name) while no other process holds the file open.
    int32_t WithFileAlone(const std::string& AName, const std::function<bool()>& AOperation);
};

// One open handle on a file object, as the rest of the engine holds it. Failures raise engine errors that name the
// file by ProperFileName.
class TOSPRAXEngineFile : public TOSPRAXBaseObject {
public:
    explicit TOSPRAXEngineFile(TOSPRAXEngineManager* AEngineManager);
    ~TOSPRAXEngineFile() override;

    // The name errors give: the file name here, the table's name for table files.
    virtual std::string GetProperFileName() const { return FFileName; }
    std::string ProperFileName() const { return GetProperFileName(); }

    virtual void OpenFile();
    virtual void CloseFile();
    // Creates the file, or truncates an existing one.
    virtual void CreateFile();
    virtual void DeleteFile();
    virtual void RenameFile(const std::string& ANewName);
    // The whole open file into ANewName (created or truncated), plain or compressed at level 1..9.
    virtual void CopyToFile(const std::string& ANewName, uint8_t ACompression, const TOSPRAXCopyFileEvent& AOnCopyFile,
                            uint16_t AProgressPercent);
    // The copy stream of AFromName over this open file from offset 0; the file ends where the copy ends.
    virtual void CopyFromFile(const std::string& AFromName, const TOSPRAXCopyFileEvent& AOnCopyFile,
                              uint16_t AProgressPercent);
    // This file from offset 0 as a copy stream into the other file at its position.
    virtual void CopyTo(TOSPRAXEngineFile* AEngineFile, uint8_t ACompression, const TOSPRAXCopyFileEvent& AOnCopyFile,
                        uint16_t AProgressPercent);
    // A copy stream of ATotalBytes uncompressed bytes from the other file's position over this file from offset 0.
    virtual void CopyFrom(TOSPRAXEngineFile* AEngineFile, int64_t ATotalBytes, const TOSPRAXCopyFileEvent& AOnCopyFile,
                          uint16_t AProgressPercent);
    // Moves the other file past a copy stream of ATotalBytes uncompressed bytes.
    virtual void SkipFrom(TOSPRAXEngineFile* AEngineFile, int64_t ATotalBytes);
    // ANumBytes at the position, else 9217 unless AIgnoreLessBytes; the count read.
    virtual int32_t Read(void* ABuffer, int32_t ANumBytes, bool AIgnoreLessBytes);
    // A length byte, then that many bytes.
    virtual int32_t ReadString(std::string& ABuffer, bool AIgnoreLessBytes);
    // All bytes, else 9218.
    virtual void Write(const void* ABuffer, int32_t ANumBytes);
    virtual void Flush();
    // Starts writing the file's changed pages without waiting, so that the flushes of several files that follow
    // overlap their writes; a failure shows in the Flush.
    void StartWriteBack();

    // A length byte (at most 255) and the text's first that many bytes.
    void WriteString(const std::string& ABuffer);
    // 0 while closed.
    int64_t Seek(int64_t APosition, uint16_t AFrom);
    int64_t GetPos();
    // The size; the position is kept.
    int64_t GetSize();
    // Locks or unlocks a byte range of the file object; false while closed.
    bool LockRegion(int64_t AOffset, int64_t ALockLength, bool ALockIt);
    // Releases many regions locked by LockRegion at once (ordered by offset).
    bool UnlockRegions(const std::vector<TCVNFileRange>& ARanges);
    // One lock of the whole region in place of the AHeldWithin regions locked inside it, and back to AKeep (see
    // TOSPRAXFile::WidenLock); false while closed or for a file in memory.
    bool WidenRegion(int64_t AOffset, int64_t ALockLength, size_t AHeldWithin);
    bool NarrowRegion(int64_t AOffset, int64_t ALockLength, const std::vector<TCVNFileRange>& AKeep);
    bool Exists();
    // The file section around a seek and its transfer; nothing while closed.
    void LockFile();
    void UnlockFile();
    // Transfers at an explicit offset, leaving the position: fewer bytes than asked only at the end of the file.
    virtual int32_t ReadAt(int64_t AOffset, void* ABuffer, int32_t ANumBytes);
    virtual int32_t WriteAt(int64_t AOffset, const void* ABuffer, int32_t ANumBytes);

    TOSPRAXEngineManager* EngineManager() const { return FEngineManager; }
    bool InMemory() const { return FInMemory; }
    void SetInMemory(bool AValue) { FInMemory = AValue; }
    TOSPRAXFile* BaseFile() const { return FBaseFile; }
    const std::string& FileName() const { return FFileName; }
    void SetFileName(const std::string& AValue) { FFileName = AValue; }
    int32_t Handle() const { return FHandle; }
    bool Exclusive() const { return FExclusive; }
    void SetExclusive(bool AValue) { FExclusive = AValue; }
    bool ReadOnly() const { return FReadOnly; }
    void SetReadOnly(bool AValue) { FReadOnly = AValue; }
    bool MarkedReadOnly() const { return FMarkedReadOnly; }
    bool IsOpen() const { return FIsOpen; }
    bool Temporary() const { return FTemporary; }
    void SetTemporary(bool AValue) { FTemporary = AValue; }
    bool Hidden() const { return FHidden; }
    void SetHidden(bool AValue) { FHidden = AValue; }

protected:
    TOSPRAXEngineManager* FEngineManager;
    bool FInMemory = false;
    TOSPRAXFile* FBaseFile = nullptr;
    std::string FFileName;
    int32_t FHandle = 0;
    bool FExclusive = false;
    bool FReadOnly = false;
    bool FMarkedReadOnly = false;
    bool FIsOpen = false;
    bool FTemporary = false;
    bool FHidden = false;

    // Raises the engine code of a negative result, naming AName as the table.
    void CheckResult(int32_t AResult, const std::string& AName) const;
};

} // namespace osprax
