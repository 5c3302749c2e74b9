// An open database of a session as the engine's lower layers see it: its name, its folder and file manager, how
// its in-memory files are named, and the errors of its backup, restore and update operations. The local database
// builds on this class.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>

#include "hlv/common/hlvconfigobj.h"
#include "hlv/common/hlvlists.h"
#include "hlv/common/hlvthread.h"

namespace hlv {

class THLVCursor;
class THLVFileManager;
class THLVProcedureManager;
class THLVScriptManager;
class THLVSessionManager;
class THLVStatementManager;

// An object a lower layer keeps with a database between two uses (the commit journal's file, see THLVCommitJournal):
// one user at a time takes it and gives it back; it goes when the database closes or is freed.
class THLVKeptObject {
public:
    ~THLVKeptObject() { Clear(); }
    // The kept object (nullptr when there is none); the slot is empty until it is given back.
    std::unique_ptr<THLVBaseObject> Take();
    // Keeps AObject; one kept meanwhile goes.
    void GiveBack(std::unique_ptr<THLVBaseObject> AObject);
    void Clear();

private:
    std::mutex FLock;
    std::unique_ptr<THLVBaseObject> FObject; // guarded by FLock
};

class THLVDatabaseManager : public THLVHandleObject {
public:
    THLVDatabaseManager(THLVSessionManager* ASessionManager, const String& AName, THLVFileManager* AFileManager,
                        const String& APath);
    // Frees what is still registered: scripts, procedures, statements, cursors.
    ~THLVDatabaseManager() override;

    bool Opened() const { return FOpened; }
    // What the database handed out, each under a handle (at most 4096 each); the tables own their objects.
    THLVHandleObjects& Cursors() { return FCursors; }
    THLVHandleObjects& StatementManagers() { return FStatementManagers; }
    THLVHandleObjects& ProcedureManagers() { return FProcedureManagers; }
    THLVHandleObjects& ScriptManagers() { return FScriptManagers; }

    // Opened := true; an implementation opens the database in the lock mode first.
    virtual void Open(THLVLockType ADatabaseLockType);
    // Opened := false, then every script, procedure, statement and cursor still registered is freed.
    virtual void Close(bool AForceClose);
    virtual THLVCursor* OpenTable(const String& ASchemaName, const String& ATableName, bool AOpenReadOnly,
                                  bool AOpenExclusive);
    virtual THLVStatementManager* PrepareStatement(const String& AStatementToPrepare);
    virtual THLVProcedureManager* PrepareProcedure(const String& AProcedureToPrepare);
    virtual THLVScriptManager* PrepareScript(const String& AScriptToPrepare);
    // Free the manager and clear the caller's reference.
    virtual void FreeStatementManager(THLVStatementManager*& AStatementManager);
    virtual void FreeProcedureManager(THLVProcedureManager*& AProcedureManager);
    virtual void FreeScriptManager(THLVScriptManager*& AScriptManager);
    virtual void StartTransaction(const TStringArray& ATableNames, int32_t ALockTimeout);
    virtual void Commit(bool AFlush, bool AKeepLocks);
    virtual void Rollback();

    THLVSessionManager* SessionManager() const { return FSessionManager; }
    const String& Name() const { return FName; }
    String TypeName() const { return u"database"; }
    THLVFileManager* FileManager() const { return FFileManager; }
    // The database folder with a trailing delimiter.
    virtual String GetDatabasePath();
    // The commit journal file this database keeps between its commits.
    THLVKeptObject& KeptJournal() { return FKeptJournal; }
    // The last look of this database's tables that found their folder without journals (besides this process's live
    // ones): the folder, and the value of the files change word (AWord) before it (THLVTableManager::
    // RecoverHotJournals). Seen answers whether that look stands for AFolder at AValue.
    void NoteFolderWithoutJournals(const String& AFolder, const uint64_t* AWord, uint64_t AValue)
    {
        std::lock_guard<std::mutex> guard(FJournalLookLock);
        FJournalLookFolder = AFolder;
        FJournalLookWord = AWord;
        FJournalLookValue = AValue;
    }
    bool SeenFolderWithoutJournals(const String& AFolder, const uint64_t* AWord, uint64_t AValue)
    {
        std::lock_guard<std::mutex> guard(FJournalLookLock);
        return FJournalLookWord == AWord && FJournalLookValue == AValue && FJournalLookFolder == AFolder;
    }
    // A look that stood at AFrom stands at ATo as well, when nobody else raised the word in between: no journal was
    // made meanwhile, in its folder or any other (THLVTableManager::NoteOwnFilesChanges).
    void MoveFolderWithoutJournals(const uint64_t* AWord, uint64_t AFrom, uint64_t ATo)
    {
        std::lock_guard<std::mutex> guard(FJournalLookLock);
        if (FJournalLookWord == AWord && FJournalLookValue == AFrom)
            FJournalLookValue = ATo;
    }
    // Each session sees its own copy of an in-memory database.
    bool SessionIsolation() const { return FSessionIsolation; }
    void SetSessionIsolation(bool AValue) { FSessionIsolation = AValue; }
    bool InMemory() const { return FInMemory; }
    void SetInMemory(bool AValue) { FInMemory = AValue; }

    // 1300 "Error backing up the %s %s (%s)", 1301 "Error restoring the %s %s (%s)", 1304 "Error saving updates for
    // the %s %s (%s)", 1305 "Error loading the updates for the %s %s (%s)", with "database", the name and ADetail.
    [[noreturn]] virtual void RaiseBackupError(const String& ADetail);
    [[noreturn]] virtual void RaiseRestoreError(const String& ADetail);
    [[noreturn]] virtual void RaiseSaveUpdatesError(const String& ADetail);
    [[noreturn]] virtual void RaiseLoadUpdatesError(const String& ADetail);

protected:
    void SetOpened(bool AValue) { FOpened = AValue; }
    void FreeHandedOutObjects();

private:
    THLVSessionManager* FSessionManager;
    String FName;
    THLVFileManager* FFileManager;
    String FPath;
    bool FSessionIsolation = false;
    bool FInMemory = false;
    bool FOpened = false;
    THLVHandleObjects FCursors{4096, false};
    THLVHandleObjects FStatementManagers{4096, false};
    THLVHandleObjects FProcedureManagers{4096, false};
    THLVHandleObjects FScriptManagers{4096, false};
    THLVKeptObject FKeptJournal;
    std::mutex FJournalLookLock;
    String FJournalLookFolder;                 // guarded by FJournalLookLock
    const uint64_t* FJournalLookWord = nullptr; // guarded by FJournalLookLock
    uint64_t FJournalLookValue = 0;            // guarded by FJournalLookLock
};

} // namespace hlv
