// An open store of a session: the place where backups, saved updates and exported files are kept, locally or on an
// engine server. Its files are listed as store files, which have a stream form of their own (the list travels
// between server and client).
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "hlv/common/hlvconfigobj.h"
#include "hlv/common/hlvstream.h"
#include "hlv/common/hlvthread.h"

namespace hlv {

class THLVStoreFile : public THLVBaseObject {
public:
    // 0 an ordinary file, 1 a backup file, 2 a saved-updates file.
    int32_t FileType = 0;
    String Name;
    // Not part of the stream form.
    String Description;
    String DatabaseName;
    String DatabasePath;
    int64_t CreatedOn = 0;
    String CreatedBy;
    int32_t CompressionLevel = 0;
    int64_t Size = 0;
    int64_t ModifiedOn = 0;
    bool IncludesCatalog = false;
    Currency CatalogVersion;

    int32_t NumTables() const { return static_cast<int32_t>(FTables.size()); }
    void SetNumTables(int32_t AValue) { FTables.resize(static_cast<size_t>(AValue < 0 ? 0 : AValue)); }
    TStringArray& Tables() { return FTables; }
    const TStringArray& Tables() const { return FTables; }

    void Assign(const THLVStoreFile& AFromFile);
    void Save(THLVMemoryStream& AStream) const;
    // A table count beyond what the stream can hold is refused before anything is allocated.
    void Load(THLVMemoryStream& AStream);

private:
    TStringArray FTables;
};

class THLVStoreFilesList : public THLVBaseObject {
public:
    ~THLVStoreFilesList() override { Clear(); }

    int32_t NumStoreFiles() const { return static_cast<int32_t>(FStoreFiles.size()); }
    THLVStoreFile& StoreFiles(int32_t AIndex) { return *FStoreFiles.at(static_cast<size_t>(AIndex)); }

    void Clear();
    void AddStoreFile(std::unique_ptr<THLVStoreFile> AValue);
    void Assign(const THLVStoreFilesList& AFromFilesList);
    // An error while loading keeps the entries read so far.
    void Load(THLVMemoryStream& AStream);
    void Save(THLVMemoryStream& AStream) const;

private:
    std::vector<std::unique_ptr<THLVStoreFile>> FStoreFiles;
};

// The abstract store: the transfers follow Begin, any number of Read (Write), then End, or Cancel after an error.
class THLVStoreManager : public THLVHandleObject {
public:
    bool Opened() const { return FOpened; }
    THLVStoreFilesList& FilesList() { return FFilesList; }

    virtual void Open(THLVLockType /*AStoreLockType*/) { FOpened = true; }
    virtual void Close(bool /*AForceClose*/) { FOpened = false; }
    // Refills FilesList with the files matching the name pattern.
    virtual void RefreshFiles(const String& /*AFilesToList*/) { RaiseAbstractError(u"RefreshFiles"); }
    // Answers the file's size in bytes.
    virtual int64_t BeginReadFile(const String& /*AFileToRead*/) { RaiseAbstractError(u"BeginReadFile"); }
    // At most ABytesToRead bytes into the stream at its position; the count read (0: nothing could be read).
    virtual int32_t ReadFile(THLVMemoryStream& /*ADestStream*/, int32_t /*ABytesToRead*/)
    {
        RaiseAbstractError(u"ReadFile");
    }
    virtual void CancelReadFile() { RaiseAbstractError(u"CancelReadFile"); }
    virtual void EndReadFile() { RaiseAbstractError(u"EndReadFile"); }
    virtual void BeginWriteFile(const String& /*AFileToWrite*/) { RaiseAbstractError(u"BeginWriteFile"); }
    virtual int32_t WriteFile(THLVMemoryStream& /*ASourceStream*/, int32_t /*ABytesToWrite*/)
    {
        RaiseAbstractError(u"WriteFile");
    }
    // Abandons a write: the partial file is removed, never left looking complete.
    virtual void CancelWriteFile() { RaiseAbstractError(u"CancelWriteFile"); }
    virtual void EndWriteFile() { RaiseAbstractError(u"EndWriteFile"); }
    virtual void CopyFile(const String& /*AFileToCopy*/, const String& /*ANewFileName*/)
    {
        RaiseAbstractError(u"CopyFile");
    }
    virtual void RenameFile(const String& /*AFileToRename*/, const String& /*ANewFileName*/)
    {
        RaiseAbstractError(u"RenameFile");
    }
    virtual void DeleteFile(const String& /*AFileToDelete*/) { RaiseAbstractError(u"DeleteFile"); }

private:
    bool FOpened = false;
    THLVStoreFilesList FFilesList;
};

} // namespace hlv
