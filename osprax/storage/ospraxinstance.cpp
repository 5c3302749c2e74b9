// ISAM engine instance: settings with their rules, activation of the engine manager, the session registry and the
// process-wide accessors of the instance, its engine manager and the default session.
#include "osprax/storage/ospraxinstance.h"

#include <algorithm>
#include <atomic>
#include <mutex>

namespace osprax {

namespace {

// Holds the process's single engine instance and, through it, the settings, the on/off state and
// the sessions of the ISAM engine. Settings are kept as Unicode fields; table settings go on to
// the engine manager at once, while the server settings and the lock file name are handed over
// when SetActive(true) runs. Changing a setting needs an inactive engine, which BeginChange
// enforces. Activation starts the servers last, and shutdown stops them first, then deactivates
// sessions and resets the manager. Separate locks guard the instance pointer, the session factory,
// activation and the session registry, so callbacks and destructors can run without holding the
// instance lock.
std::mutex InstanceLock;
TOSPRAXEngineInstance* Instance = nullptr; // guarded by InstanceLock for creation and release
// Atomic, so it is read without a lock. It does not own the session; FreeSessions clears it before
// deleting the session it points to.
std::atomic<TOSPRAXInstanceSession*> DefaultSession{nullptr};
std::mutex SessionFactoryLock;
TOSPRAXSessionFactory SessionFactory; // guarded by SessionFactoryLock

std::string ToAnsi(const String& AText)
{
    return UnicodeToAnsi(AText);
}

} // namespace

// Never creates the instance: the result is null before CreateEngineInstance and again after
// FreeEngineInstance.
TOSPRAXEngineInstance* GetEngineInstance()
{
    std::lock_guard<std::mutex> guard(InstanceLock);
    return Instance;
}

TOSPRAXEngineInstance* CreateEngineInstance()
{
    std::lock_guard<std::mutex> guard(InstanceLock);
    if (Instance == nullptr) {
        // Construction runs with InstanceLock held, and std::mutex is not recursive, so the
        // constructor must not call GetEngineInstance or anything that does. If it throws,
        // Instance stays null and a later call can try again.
        Instance = new TOSPRAXEngineInstance();
        // The base library reaches the process's engine manager through its services from now on.
        SetEngineServices(Instance->Handle());
    }
    return Instance;
}

void FreeEngineInstance()
{
    TOSPRAXEngineInstance* instance;
    {
        std::lock_guard<std::mutex> guard(InstanceLock);
        instance = Instance;
        // The pointer and the services are cleared under the lock before anything is destroyed, so
        // no new caller can pick up an instance that is on its way out.
        Instance = nullptr;
        if (instance != nullptr)
            SetEngineServices(nullptr);
    }
    // Deleted outside the lock, because destruction deactivates and frees sessions, and code run
    // from there that asks for the instance would otherwise deadlock. Such code gets null by now.
    delete instance;
}

// Throws instead of returning null. The manager belongs to the instance, so the pointer must not
// be kept past FreeEngineInstance.
TOSPRAXEngineManager* GetEngineManager()
{
    TOSPRAXEngineInstance* instance = GetEngineInstance();
    if (instance == nullptr)
        throw Exception(String(u"The ISAM engine has not been created"));
    return instance->Handle();
}

TOSPRAXInstanceSession* GetDefaultSession()
{
    return DefaultSession.load();
}

void SetDefaultSession(TOSPRAXInstanceSession* ASession)
{
    DefaultSession.store(ASession);
}

// The factory serves the whole process, not one instance. An empty one makes OpenSession throw for
// names that are not registered yet; sessions already there still open.
void TOSPRAXEngineInstance::SetSessionFactory(TOSPRAXSessionFactory AFactory)
{
    std::lock_guard<std::mutex> guard(SessionFactoryLock);
    SessionFactory = std::move(AFactory);
}

// ---- Life cycle ---------------------------------------------------------------------------------------------------

TOSPRAXEngineInstance::TOSPRAXEngineInstance() : FHandle(std::make_unique<TOSPRAXEngineManager>())
{
    SetDefaults();
}

TOSPRAXEngineInstance::~TOSPRAXEngineInstance()
{
    // An exception leaving a destructor would end the process, so a failed shutdown is swallowed
    // here.
    try {
        SetActive(false);
    } catch (...) {
        // Freeing goes on: the engine manager's destructor resets what is left.
    }
    // Done in the destructor's body, while FHandle is still alive; the members are destroyed only
    // afterwards, so the sessions can still reach the engine manager as they go.
    FreeSessions();
}

// Writes the fields directly, not through the setters, so nothing is passed to the engine manager
// here. A default changed in this list does not reach the manager by itself.
void TOSPRAXEngineInstance::SetDefaults()
{
    FEngineType = etClient;
    FEngineSignature = AnsiToUnicode(OSPRAXDefaultSignature);
    FFilterRecordCounts = true;
    FLockFileName = u"osprax.lck";
    // The setters' lower limits are not applied here, so each buffer default has to respect them
    // itself, as 32768 does against the data buffers' minimum of 8192.
    FMaxTableDataBufferSize = 32768;
    FMaxTableDataBufferCount = 8192;
    FMaxTableIndexBufferSize = 65536;
    FMaxTableIndexBufferCount = 8192;
    FMaxTableBlobBufferSize = 32768;
    FMaxTableBlobBufferCount = 8192;
    // Extensions are written with their leading dot, the form SetExtension produces; it is not
    // added here.
    FTableDataExtension = u".dat";
    FTableIndexExtension = u".idx";
    FTableBlobExtension = u".blb";
    FTableDataBackupExtension = u".dbk";
    FTableIndexBackupExtension = u".ibk";
    FTableBlobBackupExtension = u".bbk";
    FTableDataUpgradeExtension = u".dup";
    FTableIndexUpgradeExtension = u".iup";
    FTableBlobUpgradeExtension = u".bup";
    FTableDataTempExtension = u".dat";
    FTableIndexTempExtension = u".idx";
    FTableBlobTempExtension = u".blb";
    FCreateTempTablesInDatabase = false;
    FTableFilterIndexThreshhold = 1;
    FTableReadLockTimeout = 90;
    FTableWriteLockTimeout = 90;
    FTableTransLockTimeout = 90;
    FTableMaxReadLockCount = 100;
    FServerName = u"OSPSRVR";
    FServerDescription = u"OSPRAX Database Server";
    FServerMainAddress.clear();
    FServerMainPort = 12005;
    FServerMainThreadCacheSize = 10;
    FServerAdminAddress.clear();
    FServerAdminPort = 12006;
    FServerAdminThreadCacheSize = 1;
    FServerEncryptedOnly = false;
    FServerEncryptionPassword = String(OSPRAXDefaultServerPassword);
    FServerConfigFileName = AnsiToUnicode(ChangeFileExtension("ospsrvr", ".scf", ".scf"));
    FServerConfigPassword = String(OSPRAXDefaultServerPassword);
}

bool TOSPRAXEngineInstance::GetActive()
{
    // Shares the section with SetActive, so another thread asking during a start or shutdown waits
    // until that has finished.
    TCVNCriticalSectionGuard guard(FSection);
    return FHandle->Initialized();
}

void TOSPRAXEngineInstance::CheckActive()
{
    if (!FHandle->Initialized())
        throw Exception(String(u"Cannot perform this operation when the engine is not active"));
}

void TOSPRAXEngineInstance::CheckInactive()
{
    if (FHandle->Initialized())
        throw Exception(String(u"Cannot perform this operation when the engine is active"));
}

void TOSPRAXEngineInstance::SetActive(bool AValue)
{
    // GetActive enters this same section again on the same thread, so the section must stay
    // re-entrant. Holding it throughout keeps two threads from starting or stopping the engine at
    // once.
    TCVNCriticalSectionGuard guard(FSection);
    if (AValue == GetActive())
        return;
    if (AValue) {
        // The handler runs while the engine is still inactive and before the settings are copied,
        // so it can still change settings through the setters and have them count for this start.
        if (FOnStartup)
            FOnStartup(this);
        TOSPRAXServerSettings settings;
        settings.ServerName = ToAnsi(FServerName);
        settings.ServerDescription = ToAnsi(FServerDescription);
        settings.ServerMainAddress = ToAnsi(FServerMainAddress);
        settings.ServerMainPort = FServerMainPort;
        settings.ServerMainThreadCacheSize = FServerMainThreadCacheSize;
        settings.ServerAdminAddress = ToAnsi(FServerAdminAddress);
        settings.ServerAdminPort = FServerAdminPort;
        settings.ServerAdminThreadCacheSize = FServerAdminThreadCacheSize;
        settings.ServerEncryptedOnly = FServerEncryptedOnly;
        settings.ServerEncryptionPassword = ToAnsi(FServerEncryptionPassword);
        settings.ServerConfigFileName = ToAnsi(FServerConfigFileName);
        settings.ServerConfigPassword = ToAnsi(FServerConfigPassword);
        FHandle->Initialize(ToAnsi(FLockFileName), settings);
        // The warnings come after initialization but before either server starts.
        if (FOnWarning)
            for (const String& warning : DefaultPasswordWarnings())
                FOnWarning(warning);
        // The admin server starts before the main server; the shutdown below stops them in the
        // opposite order.
        FHandle->StartAdminServer();
        FHandle->StartMainServer();
    } else {
        FHandle->StopMainServer();
        FHandle->StopAdminServer();
        // The sessions must let go before Reset, since they work through the engine manager that
        // it clears. With the servers already stopped, no server work runs alongside.
        DeactivateSessions();
        FHandle->Reset();
        // The shutdown handler comes last, so it finds the sessions deactivated and the engine
        // manager reset, and it is skipped if an earlier step throws.
        if (FOnShutdown)
            FOnShutdown(this);
    }
}

TStringArray TOSPRAXEngineInstance::DefaultPasswordWarnings() const
{
    TStringArray warnings;
    // Only a server uses these passwords for serving others, so any other engine type yields an
    // empty list. A server yields up to two entries.
    if (FEngineType != etServer)
        return warnings;
    if (FServerEncryptionPassword == OSPRAXDefaultServerPassword)
        warnings.push_back(u"The encryption password of the ISAM database server is still set to the default password");
    if (FServerConfigPassword == OSPRAXDefaultServerPassword)
        warnings.push_back(
            u"The configuration password of the ISAM database server is still set to the default password");
    return warnings;
}

// ---- Settings -----------------------------------------------------------------------------------------------------

template <class T> bool TOSPRAXEngineInstance::BeginChange(const T& ACurrent, const T& AValue)
{
    // An equal value returns before the activity check, so assigning the present value again does
    // not throw even while the engine runs. Callers go on only when this returns true.
    if (ACurrent == AValue)
        return false;
    CheckInactive();
    return true;
}

void TOSPRAXEngineInstance::SetEngineType(TEngineType AValue)
{
    if (!BeginChange(FEngineType, AValue))
        return;
    FEngineType = AValue;
    // The manager knows only server or not: every type other than etServer is passed as false.
    FHandle->SetIsServer(AValue == etServer);
}

void TOSPRAXEngineInstance::SetEngineSignature(const String& AValue)
{
    if (!BeginChange(FEngineSignature, AValue))
        return;
    FEngineSignature = AValue;
    FHandle->SetSignature(ToAnsi(AValue));
}

void TOSPRAXEngineInstance::SetLockFileName(const String& AValue)
{
    // Only stored: the manager gets the name as an argument of Initialize at the next activation.
    if (BeginChange(FLockFileName, AValue))
        FLockFileName = AValue;
}

void TOSPRAXEngineInstance::SetMaxTableDataBufferSize(int32_t AValue)
{
    if (!BeginChange(FMaxTableDataBufferSize, AValue))
        return;
    // The value is raised to the minimum, not refused: 4096 is stored and passed on as 8192. The
    // other buffer setters work the same way, each with its own limit. Since the comparison above
    // uses the raw value, asking for 4096 again counts as a change and needs an inactive engine.
    FMaxTableDataBufferSize = std::max(AValue, 8192);
    FHandle->SetMaxDataBufferSize(FMaxTableDataBufferSize);
}

void TOSPRAXEngineInstance::SetMaxTableDataBufferCount(int32_t AValue)
{
    if (!BeginChange(FMaxTableDataBufferCount, AValue))
        return;
    FMaxTableDataBufferCount = std::max(AValue, 16);
    FHandle->SetMaxDataBufferCount(FMaxTableDataBufferCount);
}

void TOSPRAXEngineInstance::SetMaxTableIndexBufferSize(int32_t AValue)
{
    if (!BeginChange(FMaxTableIndexBufferSize, AValue))
        return;
    // The index buffers' floor is 32768, four times that of the data and BLOB buffers.
    FMaxTableIndexBufferSize = std::max(AValue, 32768);
    FHandle->SetMaxIndexBufferSize(FMaxTableIndexBufferSize);
}

void TOSPRAXEngineInstance::SetMaxTableIndexBufferCount(int32_t AValue)
{
    if (!BeginChange(FMaxTableIndexBufferCount, AValue))
        return;
    FMaxTableIndexBufferCount = std::max(AValue, 8);
    FHandle->SetMaxIndexBufferCount(FMaxTableIndexBufferCount);
}

void TOSPRAXEngineInstance::SetMaxTableBlobBufferSize(int32_t AValue)
{
    if (!BeginChange(FMaxTableBlobBufferSize, AValue))
        return;
    FMaxTableBlobBufferSize = std::max(AValue, 8192);
    FHandle->SetMaxBlobBufferSize(FMaxTableBlobBufferSize);
}

void TOSPRAXEngineInstance::SetMaxTableBlobBufferCount(int32_t AValue)
{
    if (!BeginChange(FMaxTableBlobBufferCount, AValue))
        return;
    FMaxTableBlobBufferCount = std::max(AValue, 32);
    FHandle->SetMaxBlobBufferCount(FMaxTableBlobBufferCount);
}

// Shared by all the extension setters: AField is the instance's own field and ASetter the manager
// method that receives the same value. The dot is optional, so "xyz" is kept as ".xyz". The
// comparison uses the text as given, so "dat" against a stored ".dat" counts as a change and
// throws while the engine is active.
void TOSPRAXEngineInstance::SetExtension(String& AField, const String& AValue,
                                         void (TOSPRAXEngineManager::*ASetter)(const std::string&))
{
    if (!BeginChange(AField, AValue))
        return;
    // Without an extension the three files of a table would share one name.
    if (AValue.empty())
        throw Exception(String(u"A table file extension cannot be empty"));
    AField = AValue[0] == u'.' ? AValue : u"." + AValue;
    (FHandle.get()->*ASetter)(ToAnsi(AField));
}

void TOSPRAXEngineInstance::SetTableDataExtension(const String& AValue)
{
    SetExtension(FTableDataExtension, AValue, &TOSPRAXEngineManager::SetDataExtension);
}

void TOSPRAXEngineInstance::SetTableIndexExtension(const String& AValue)
{
    SetExtension(FTableIndexExtension, AValue, &TOSPRAXEngineManager::SetIndexExtension);
}

void TOSPRAXEngineInstance::SetTableBlobExtension(const String& AValue)
{
    SetExtension(FTableBlobExtension, AValue, &TOSPRAXEngineManager::SetBlobExtension);
}

void TOSPRAXEngineInstance::SetTableDataBackupExtension(const String& AValue)
{
    SetExtension(FTableDataBackupExtension, AValue, &TOSPRAXEngineManager::SetDataBackupExtension);
}

void TOSPRAXEngineInstance::SetTableIndexBackupExtension(const String& AValue)
{
    SetExtension(FTableIndexBackupExtension, AValue, &TOSPRAXEngineManager::SetIndexBackupExtension);
}

void TOSPRAXEngineInstance::SetTableBlobBackupExtension(const String& AValue)
{
    SetExtension(FTableBlobBackupExtension, AValue, &TOSPRAXEngineManager::SetBlobBackupExtension);
}

void TOSPRAXEngineInstance::SetTableDataUpgradeExtension(const String& AValue)
{
    SetExtension(FTableDataUpgradeExtension, AValue, &TOSPRAXEngineManager::SetDataUpgradeExtension);
}

void TOSPRAXEngineInstance::SetTableIndexUpgradeExtension(const String& AValue)
{
    SetExtension(FTableIndexUpgradeExtension, AValue, &TOSPRAXEngineManager::SetIndexUpgradeExtension);
}

void TOSPRAXEngineInstance::SetTableBlobUpgradeExtension(const String& AValue)
{
    SetExtension(FTableBlobUpgradeExtension, AValue, &TOSPRAXEngineManager::SetBlobUpgradeExtension);
}

void TOSPRAXEngineInstance::SetTableDataTempExtension(const String& AValue)
{
    SetExtension(FTableDataTempExtension, AValue, &TOSPRAXEngineManager::SetDataTempExtension);
}

void TOSPRAXEngineInstance::SetTableIndexTempExtension(const String& AValue)
{
    SetExtension(FTableIndexTempExtension, AValue, &TOSPRAXEngineManager::SetIndexTempExtension);
}

void TOSPRAXEngineInstance::SetTableBlobTempExtension(const String& AValue)
{
    SetExtension(FTableBlobTempExtension, AValue, &TOSPRAXEngineManager::SetBlobTempExtension);
}

void TOSPRAXEngineInstance::SetCreateTempTablesInDatabase(bool AValue)
{
    if (!BeginChange(FCreateTempTablesInDatabase, AValue))
        return;
    FCreateTempTablesInDatabase = AValue;
    FHandle->SetTempTablesInDatabase(AValue);
}

void TOSPRAXEngineInstance::SetTableFilterIndexThreshhold(uint8_t AValue)
{
    // A value above 100 is ignored without an error, but only after BeginChange: while the engine
    // is active, 101 throws as any other change does.
    if (!BeginChange(FTableFilterIndexThreshhold, AValue) || AValue > 100)
        return;
    FTableFilterIndexThreshhold = AValue;
    FHandle->SetFilterIndexThreshhold(AValue);
}

void TOSPRAXEngineInstance::SetTableReadLockTimeout(uint16_t AValue)
{
    if (!BeginChange(FTableReadLockTimeout, AValue))
        return;
    FTableReadLockTimeout = AValue;
    FHandle->SetReadLockTimeout(AValue);
}

void TOSPRAXEngineInstance::SetTableWriteLockTimeout(uint16_t AValue)
{
    if (!BeginChange(FTableWriteLockTimeout, AValue))
        return;
    FTableWriteLockTimeout = AValue;
    FHandle->SetWriteLockTimeout(AValue);
}

void TOSPRAXEngineInstance::SetTableTransLockTimeout(uint16_t AValue)
{
    if (!BeginChange(FTableTransLockTimeout, AValue))
        return;
    FTableTransLockTimeout = AValue;
    FHandle->SetTransLockTimeout(AValue);
}

void TOSPRAXEngineInstance::SetTableMaxReadLockCount(uint16_t AValue)
{
    // Zero is ignored and the old count stays; while the engine is active it throws instead,
    // because BeginChange is evaluated first.
    if (!BeginChange(FTableMaxReadLockCount, AValue) || AValue == 0)
        return;
    FTableMaxReadLockCount = AValue;
    FHandle->SetMaxReadLockCount(AValue);
}

// This and the other server setters only store the value. SetActive copies them all into the
// settings for Initialize, so a change counts from the next activation.
void TOSPRAXEngineInstance::SetServerName(const String& AValue)
{
    if (BeginChange(FServerName, AValue))
        FServerName = AValue;
}

void TOSPRAXEngineInstance::SetServerDescription(const String& AValue)
{
    if (BeginChange(FServerDescription, AValue))
        FServerDescription = AValue;
}

void TOSPRAXEngineInstance::SetServerMainAddress(const String& AValue)
{
    if (BeginChange(FServerMainAddress, AValue))
        FServerMainAddress = AValue;
}

void TOSPRAXEngineInstance::SetServerMainPort(int32_t AValue)
{
    if (BeginChange(FServerMainPort, AValue))
        FServerMainPort = AValue;
}

void TOSPRAXEngineInstance::SetServerMainThreadCacheSize(int32_t AValue)
{
    if (BeginChange(FServerMainThreadCacheSize, AValue))
        FServerMainThreadCacheSize = AValue;
}

void TOSPRAXEngineInstance::SetServerAdminAddress(const String& AValue)
{
    if (BeginChange(FServerAdminAddress, AValue))
        FServerAdminAddress = AValue;
}

void TOSPRAXEngineInstance::SetServerAdminPort(int32_t AValue)
{
    if (BeginChange(FServerAdminPort, AValue))
        FServerAdminPort = AValue;
}

void TOSPRAXEngineInstance::SetServerAdminThreadCacheSize(int32_t AValue)
{
    if (BeginChange(FServerAdminThreadCacheSize, AValue))
        FServerAdminThreadCacheSize = AValue;
}

void TOSPRAXEngineInstance::SetServerEncryptedOnly(bool AValue)
{
    if (BeginChange(FServerEncryptedOnly, AValue))
        FServerEncryptedOnly = AValue;
}

void TOSPRAXEngineInstance::SetServerEncryptionPassword(const String& AValue)
{
    // The same field decides whether DefaultPasswordWarnings reports this password at activation.
    if (BeginChange(FServerEncryptionPassword, AValue))
        FServerEncryptionPassword = AValue;
}

void TOSPRAXEngineInstance::SetServerConfigFileName(const String& AValue)
{
    if (BeginChange(FServerConfigFileName, AValue))
        FServerConfigFileName = AValue;
}

void TOSPRAXEngineInstance::SetServerConfigPassword(const String& AValue)
{
    if (BeginChange(FServerConfigPassword, AValue))
        FServerConfigPassword = AValue;
}

// ---- Session registry ---------------------------------------------------------------------------------------------

void TOSPRAXEngineInstance::AddSession(TOSPRAXInstanceSession* ASession)
{
    TCVNCriticalSectionGuard guard(FSessionSection);
    // Whenever the registry is empty, the next session becomes the default, which also holds after
    // all earlier ones have left. SetDefault runs with the section held and before the session is
    // in the list.
    if (FSessions.empty())
        ASession->SetDefault(true);
    FSessions.push_back(ASession);
}

void TOSPRAXEngineInstance::RemoveSession(TOSPRAXInstanceSession* ASession)
{
    TCVNCriticalSectionGuard guard(FSessionSection);
    const auto it = std::find(FSessions.begin(), FSessions.end(), ASession);
    // A session that is not registered is passed over silently. FreeSessions relies on this, since
    // it takes a session out before deleting it. The session itself is not deleted here.
    if (it != FSessions.end())
        FSessions.erase(it);
}

int32_t TOSPRAXEngineInstance::GetSessionCount()
{
    TCVNCriticalSectionGuard guard(FSessionSection);
    return static_cast<int32_t>(FSessions.size());
}

TOSPRAXInstanceSession* TOSPRAXEngineInstance::GetSession(int32_t AIndex)
{
    TCVNCriticalSectionGuard guard(FSessionSection);
    // Indexes move down when a session leaves, so an index taken from an earlier GetSessionCount
    // can be out of range by now and throw.
    if (AIndex < 0 || AIndex >= static_cast<int32_t>(FSessions.size()))
        throw Exception(FormatMessageParams(u"List index out of bounds (%s)", {IntToStr(AIndex)}));
    return FSessions[static_cast<size_t>(AIndex)];
}

TOSPRAXInstanceSession* TOSPRAXEngineInstance::FindSession(const String& ASessionName)
{
    // An empty name means the default session, which can be null. Otherwise the first match in
    // order of registration wins. The section is released on return, so the caller must see to it
    // that the session outlives its use.
    if (ASessionName.empty())
        return GetDefaultSession();
    TCVNCriticalSectionGuard guard(FSessionSection);
    for (TOSPRAXInstanceSession* session : FSessions)
        if (SameText(session->SessionName(), ASessionName))
            return session;
    return nullptr;
}

TOSPRAXInstanceSession* TOSPRAXEngineInstance::GetSessionByName(const String& ASessionName)
{
    // Turns a null result into an exception; with an empty name that happens when there is no
    // default session.
    TOSPRAXInstanceSession* session = FindSession(ASessionName);
    if (session == nullptr)
        throw Exception(FormatMessageParams(u"Session name '%s' is not valid", {ASessionName}));
    return session;
}

TOSPRAXInstanceSession* TOSPRAXEngineInstance::OpenSession(const String& ASessionName)
{
    TOSPRAXInstanceSession* session = FindSession(ASessionName);
    if (session == nullptr) {
        TOSPRAXSessionFactory factory;
        {
            std::lock_guard<std::mutex> guard(SessionFactoryLock);
            // The factory is copied so that it runs with the lock released; it may then call
            // SetSessionFactory or take its time without blocking others.
            factory = SessionFactory;
        }
        if (!factory)
            throw Exception(String(u"ISAM sessions are not available"));
        session = factory();
        // The name is set before activation, so the session starts under its final name. This
        // method does not register the session itself.
        session->SetSessionName(ASessionName);
    }
    // A session found by name is activated too, not just a new one.
    session->SetActive(true);
    return session;
}

void TOSPRAXEngineInstance::GetSessionNames(std::vector<String>& AList)
{
    TCVNCriticalSectionGuard guard(FSessionSection);
    AList.clear();
    for (const TOSPRAXInstanceSession* session : FSessions)
        AList.push_back(session->SessionName());
}

int32_t TOSPRAXEngineInstance::GetNextSessionNumber()
{
    TCVNCriticalSectionGuard guard(FSessionSection);
    // Hands out the lowest free number: with 0 and 2 taken the result is 1, and with 0 and 1 taken
    // and nothing free the list grows and the result is 2. The index in the list is the number
    // itself, so entries must not be erased.
    size_t number = 0;
    while (number < FSessionNumbers.size() && FSessionNumbers[number])
        ++number;
    if (number == FSessionNumbers.size())
        FSessionNumbers.push_back(true);
    else
        FSessionNumbers[number] = true;
    return static_cast<int32_t>(number);
}

void TOSPRAXEngineInstance::ReleaseSessionNumber(int32_t ANumber)
{
    TCVNCriticalSectionGuard guard(FSessionSection);
    // Numbers never handed out are ignored, negative ones included. The entry stays in the list
    // and is only marked free for reuse.
    if (ANumber >= 0 && static_cast<size_t>(ANumber) < FSessionNumbers.size())
        FSessionNumbers[static_cast<size_t>(ANumber)] = false;
}

void TOSPRAXEngineInstance::DeactivateSessions()
{
    TCVNCriticalSectionGuard guard(FSessionSection);
    // Runs from the last to the first so that a session leaving the registry does not shift those
    // still to come. If the third of three takes the second with it, the size is 1: position 2 is
    // skipped and position 1 is still handled.
    for (size_t i = FSessions.size(); i > 0; --i) {
        if (i > FSessions.size())
            continue; // a session left the registry while deactivating
        TOSPRAXInstanceSession* session = FSessions[i - 1];
        // A session that does not own its engine session is left as it is.
        if (session->OwnsEngineSession())
            session->SetActive(false);
    }
}

void TOSPRAXEngineInstance::FreeSessions()
{
    for (;;) {
        // Each pass fetches the last session anew, so the loop still holds when deleting one
        // session removes others from the registry.
        TOSPRAXInstanceSession* session;
        {
            TCVNCriticalSectionGuard guard(FSessionSection);
            if (FSessions.empty())
                return;
            session = FSessions.back();
            FSessions.pop_back();
        }
        // Cleared before the delete, or GetDefaultSession would go on handing out a freed session.
        if (session == GetDefaultSession())
            SetDefaultSession(nullptr);
        delete session; // its own unregistering finds nothing left to remove
    }
}

} // namespace osprax
