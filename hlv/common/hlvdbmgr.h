// An open database of a session as the engine's lower layers see it: its name, its folder and file manager, how
// its in-memory files are named, and the errors of its backup, restore and update operations. The local database
// builds on this class.
#pragma once

#include <cstdint>

#include "hlv/common/hlvthread.h"

namespace hlv {

class THLVFileManager;
class THLVSessionManager;

class THLVDatabaseManager : public THLVHandleObject {
public:
    THLVDatabaseManager(THLVSessionManager* ASessionManager, const String& AName, THLVFileManager* AFileManager,
                        const String& APath);

    THLVSessionManager* SessionManager() const { return FSessionManager; }
    const String& Name() const { return FName; }
    String TypeName() const { return u"database"; }
    THLVFileManager* FileManager() const { return FFileManager; }
    // The database folder with a trailing delimiter.
    virtual String GetDatabasePath();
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

private:
    THLVSessionManager* FSessionManager;
    String FName;
    THLVFileManager* FFileManager;
    String FPath;
    bool FSessionIsolation = false;
    bool FInMemory = false;
};

} // namespace hlv
