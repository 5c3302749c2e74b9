// ISAM engine instance: the one process-wide holder of the engine's settings and session registry, which owns the
// engine manager and activates and deactivates it; and the accessors through which every engine object finds it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "foundation/cvnstring.h"
#include "foundation/cvnthread.h"
#include "osprax/storage/ospraxen.h"

namespace osprax {

enum TEngineType : uint8_t { etClient, etServer };

// The built-in password of the database server's encrypted connections and of its configuration file. It is a
// setting; a server that still uses it is warned about.
inline constexpr std::u16string_view OSPRAXDefaultServerPassword = u"vidoverevev";

// A session as the engine instance's registry sees it; the session component implements it. A session registers
// itself when it is created and unregisters when it is destroyed.
class TOSPRAXInstanceSession {
public:
    virtual ~TOSPRAXInstanceSession() = default;
    virtual String SessionName() const = 0;
    virtual void SetSessionName(const String& AValue) = 0;
    virtual bool Active() const = 0;
    virtual void SetActive(bool AValue) = 0;
    // False for a session that only wraps an engine session handed to a trigger.
    virtual bool OwnsEngineSession() const { return true; }
    // The first session registered is the default one.
    bool Default() const { return FDefault; }
    void SetDefault(bool AValue) { FDefault = AValue; }

private:
    bool FDefault = false;
};

// Makes a new, unnamed session (which registers itself); the session component installs it.
using TOSPRAXSessionFactory = std::function<TOSPRAXInstanceSession*()>;
using TOSPRAXWarningEvent = std::function<void(const String& AMessage)>;

// Settings change only while the engine is inactive ("Cannot perform this operation when the engine is active");
// setting a value equal to the current one is always allowed. Locks: FSection (activation) before FSessionSection
// (the registry), never the other way round.
class TOSPRAXEngineInstance : public TOSPRAXBaseObject {
public:
    TOSPRAXEngineInstance();
    // Deactivates, frees every registered session (last first), then the engine manager.
    ~TOSPRAXEngineInstance() override;

    void SetDefaults();
    void Lock() { FSection.Enter(); }
    void Unlock() { FSection.Leave(); }

    bool GetActive();
    // Activation fires OnStartup, initialises the engine manager with the settings and starts the server's
    // listeners (a server only); deactivation stops them, deactivates the sessions, resets the engine manager and
    // fires OnShutdown.
    void SetActive(bool AValue);
    bool Active() { return GetActive(); }
    String GetEngineVersion() const { return u"4.50 Build 5"; }
    void SetEngineVersion(const String& /*AValue*/) {}
    // Raise "Cannot perform this operation when the engine is not active" / "... is active".
    void CheckActive();
    void CheckInactive();

    TOSPRAXEngineManager* Handle() const { return FHandle.get(); }

    TEngineType EngineType() const { return FEngineType; }
    void SetEngineType(TEngineType AValue);
    const String& EngineSignature() const { return FEngineSignature; }
    void SetEngineSignature(const String& AValue);
    bool FilterRecordCounts() const { return FFilterRecordCounts; }
    void SetFilterRecordCounts(bool AValue) { FFilterRecordCounts = AValue; }
    const String& LockFileName() const { return FLockFileName; }
    void SetLockFileName(const String& AValue);
    int32_t MaxTableDataBufferSize() const { return FMaxTableDataBufferSize; }
    void SetMaxTableDataBufferSize(int32_t AValue);
    int32_t MaxTableDataBufferCount() const { return FMaxTableDataBufferCount; }
    void SetMaxTableDataBufferCount(int32_t AValue);
    int32_t MaxTableIndexBufferSize() const { return FMaxTableIndexBufferSize; }
    void SetMaxTableIndexBufferSize(int32_t AValue);
    int32_t MaxTableIndexBufferCount() const { return FMaxTableIndexBufferCount; }
    void SetMaxTableIndexBufferCount(int32_t AValue);
    int32_t MaxTableBlobBufferSize() const { return FMaxTableBlobBufferSize; }
    void SetMaxTableBlobBufferSize(int32_t AValue);
    int32_t MaxTableBlobBufferCount() const { return FMaxTableBlobBufferCount; }
    void SetMaxTableBlobBufferCount(int32_t AValue);
    // Extensions get a "." in front when they do not start with one; an empty extension is refused.
    const String& TableDataExtension() const { return FTableDataExtension; }
    void SetTableDataExtension(const String& AValue);
    const String& TableIndexExtension() const { return FTableIndexExtension; }
    void SetTableIndexExtension(const String& AValue);
    const String& TableBlobExtension() const { return FTableBlobExtension; }
    void SetTableBlobExtension(const String& AValue);
    const String& TableDataBackupExtension() const { return FTableDataBackupExtension; }
    void SetTableDataBackupExtension(const String& AValue);
    const String& TableIndexBackupExtension() const { return FTableIndexBackupExtension; }
    void SetTableIndexBackupExtension(const String& AValue);
    const String& TableBlobBackupExtension() const { return FTableBlobBackupExtension; }
    void SetTableBlobBackupExtension(const String& AValue);
    const String& TableDataUpgradeExtension() const { return FTableDataUpgradeExtension; }
    void SetTableDataUpgradeExtension(const String& AValue);
    const String& TableIndexUpgradeExtension() const { return FTableIndexUpgradeExtension; }
    void SetTableIndexUpgradeExtension(const String& AValue);
    const String& TableBlobUpgradeExtension() const { return FTableBlobUpgradeExtension; }
    void SetTableBlobUpgradeExtension(const String& AValue);
    const String& TableDataTempExtension() const { return FTableDataTempExtension; }
    void SetTableDataTempExtension(const String& AValue);
    const String& TableIndexTempExtension() const { return FTableIndexTempExtension; }
    void SetTableIndexTempExtension(const String& AValue);
    const String& TableBlobTempExtension() const { return FTableBlobTempExtension; }
    void SetTableBlobTempExtension(const String& AValue);
    bool CreateTempTablesInDatabase() const { return FCreateTempTablesInDatabase; }
    void SetCreateTempTablesInDatabase(bool AValue);
    // 0 to 100; a larger value is ignored.
    uint8_t TableFilterIndexThreshhold() const { return FTableFilterIndexThreshhold; }
    void SetTableFilterIndexThreshhold(uint8_t AValue);
    uint16_t TableReadLockTimeout() const { return FTableReadLockTimeout; }
    void SetTableReadLockTimeout(uint16_t AValue);
    uint16_t TableWriteLockTimeout() const { return FTableWriteLockTimeout; }
    void SetTableWriteLockTimeout(uint16_t AValue);
    uint16_t TableTransLockTimeout() const { return FTableTransLockTimeout; }
    void SetTableTransLockTimeout(uint16_t AValue);
    // 0 is ignored.
    uint16_t TableMaxReadLockCount() const { return FTableMaxReadLockCount; }
    void SetTableMaxReadLockCount(uint16_t AValue);
    const String& ServerName() const { return FServerName; }
    void SetServerName(const String& AValue);
    const String& ServerDescription() const { return FServerDescription; }
    void SetServerDescription(const String& AValue);
    const String& ServerMainAddress() const { return FServerMainAddress; }
    void SetServerMainAddress(const String& AValue);
    int32_t ServerMainPort() const { return FServerMainPort; }
    void SetServerMainPort(int32_t AValue);
    int32_t ServerMainThreadCacheSize() const { return FServerMainThreadCacheSize; }
    void SetServerMainThreadCacheSize(int32_t AValue);
    const String& ServerAdminAddress() const { return FServerAdminAddress; }
    void SetServerAdminAddress(const String& AValue);
    int32_t ServerAdminPort() const { return FServerAdminPort; }
    void SetServerAdminPort(int32_t AValue);
    int32_t ServerAdminThreadCacheSize() const { return FServerAdminThreadCacheSize; }
    void SetServerAdminThreadCacheSize(int32_t AValue);
    bool ServerEncryptedOnly() const { return FServerEncryptedOnly; }
    void SetServerEncryptedOnly(bool AValue);
    const String& ServerEncryptionPassword() const { return FServerEncryptionPassword; }
    void SetServerEncryptionPassword(const String& AValue);
    const String& ServerConfigFileName() const { return FServerConfigFileName; }
    void SetServerConfigFileName(const String& AValue);
    const String& ServerConfigPassword() const { return FServerConfigPassword; }
    void SetServerConfigPassword(const String& AValue);

    // The warnings of a server engine whose passwords are still the built-in default; empty for a client.
    TStringArray DefaultPasswordWarnings() const;

    const TCVNNotifyEvent& OnStartup() const { return FOnStartup; }
    void SetOnStartup(TCVNNotifyEvent AValue) { FOnStartup = std::move(AValue); }
    const TCVNNotifyEvent& OnShutdown() const { return FOnShutdown; }
    void SetOnShutdown(TCVNNotifyEvent AValue) { FOnShutdown = std::move(AValue); }
    // Told each warning of an activation (the server program shows them as start-up warnings).
    const TOSPRAXWarningEvent& OnWarning() const { return FOnWarning; }
    void SetOnWarning(TOSPRAXWarningEvent AValue) { FOnWarning = std::move(AValue); }

    // ---- Session registry ----

    void AddSession(TOSPRAXInstanceSession* ASession);
    void RemoveSession(TOSPRAXInstanceSession* ASession);
    int32_t GetSessionCount();
    int32_t SessionCount() { return GetSessionCount(); }
    TOSPRAXInstanceSession* GetSession(int32_t AIndex);
    // An empty name gives the default session; otherwise the first registered session of that name (case
    // ignored), nullptr when none.
    TOSPRAXInstanceSession* FindSession(const String& ASessionName);
    // Raises "Session name '%s' is not valid" when there is none.
    TOSPRAXInstanceSession* GetSessionByName(const String& ASessionName);
    // Finds or creates the session of that name and activates it.
    TOSPRAXInstanceSession* OpenSession(const String& ASessionName);
    void GetSessionNames(std::vector<String>& AList);
    // The lowest free number of automatic session names, now taken.
    int32_t GetNextSessionNumber();
    void ReleaseSessionNumber(int32_t ANumber);
    void DeactivateSessions();
    void FreeSessions();

    static void SetSessionFactory(TOSPRAXSessionFactory AFactory);

private:
    std::unique_ptr<TOSPRAXEngineManager> FHandle;
    TOSPRAXCriticalSection FSection;
    TEngineType FEngineType = etClient;
    String FEngineSignature;
    std::vector<TOSPRAXInstanceSession*> FSessions;
    TOSPRAXCriticalSection FSessionSection;
    std::vector<bool> FSessionNumbers;
    bool FFilterRecordCounts = true;
    String FLockFileName;
    int32_t FMaxTableDataBufferSize = 0;
    int32_t FMaxTableDataBufferCount = 0;
    int32_t FMaxTableIndexBufferSize = 0;
    int32_t FMaxTableIndexBufferCount = 0;
    int32_t FMaxTableBlobBufferSize = 0;
    int32_t FMaxTableBlobBufferCount = 0;
    String FTableDataExtension;
    String FTableIndexExtension;
    String FTableBlobExtension;
    String FTableDataBackupExtension;
    String FTableIndexBackupExtension;
    String FTableBlobBackupExtension;
    String FTableDataUpgradeExtension;
    String FTableIndexUpgradeExtension;
    String FTableBlobUpgradeExtension;
    String FTableDataTempExtension;
    String FTableIndexTempExtension;
    String FTableBlobTempExtension;
    bool FCreateTempTablesInDatabase = false;
    uint8_t FTableFilterIndexThreshhold = 0;
    uint16_t FTableReadLockTimeout = 0;
    uint16_t FTableWriteLockTimeout = 0;
    uint16_t FTableTransLockTimeout = 0;
    uint16_t FTableMaxReadLockCount = 0;
    String FServerName;
    String FServerDescription;
    String FServerMainAddress;
    int32_t FServerMainPort = 0;
    int32_t FServerMainThreadCacheSize = 0;
    String FServerAdminAddress;
    int32_t FServerAdminPort = 0;
    int32_t FServerAdminThreadCacheSize = 0;
    bool FServerEncryptedOnly = false;
    String FServerEncryptionPassword;
    String FServerConfigFileName;
    String FServerConfigPassword;
    TCVNNotifyEvent FOnStartup;
    TCVNNotifyEvent FOnShutdown;
    TOSPRAXWarningEvent FOnWarning;

    // A setter's common part: true when the value differs (and the engine is inactive).
    template <class T> bool BeginChange(const T& ACurrent, const T& AValue);
    // An extension setting: "." in front; the engine manager's setter takes the byte string.
    void SetExtension(String& AField, const String& AValue,
                      void (TOSPRAXEngineManager::*ASetter)(const std::string&));
};

// The process's engine instance; nullptr before it is created.
TOSPRAXEngineInstance* GetEngineInstance();
// Creates the process's engine instance when there is none (the engine component calls it) and returns it.
TOSPRAXEngineInstance* CreateEngineInstance();
// Frees the process's engine instance (with the last engine component).
void FreeEngineInstance();
// The default session ("Default"), which the session component sets up at start-up; nullptr before.
TOSPRAXInstanceSession* GetDefaultSession();
void SetDefaultSession(TOSPRAXInstanceSession* ASession);

} // namespace osprax
