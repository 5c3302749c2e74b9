// SQL engine components, the engine: THLVEngineInstance, the one engine object of the process (its settings with
// their initial values and clamps, start and stop of the engine manager or, on a server engine, of the engine server,
// the registered session components and the automatic session numbers, server status and the server's events), and
// THLVEngine, the component over it with the SQL literal texts and the date and interval arithmetic.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "foundation/cvnstring.h"
#include "hlv/common/hlvenginemgr.h"
#include "hlv/common/hlvlogmgr.h"
#include "hlv/components/hlvcomps.h"

namespace hlv {

class THLVSession;
class THLVEngine;
class THLVCommsTrace;
class THLVServerEngineManager;
class THLVServerEngineManagerProcedure;
class THLVServerSessionManager;
class THLVServerThread;
enum class THLVServerSessionManagerEventType;
// seOpen, seConnect, seLogin, seLogout, seDisconnect, seClose (hlvserversession.h).
enum class THLVServerSessionEventType;

enum THLVEngineType { etClient, etServer };
enum THLVCharacterSet { csAnsi, csUnicode };
// Log categories are the engine log's own (THLVLogCategory, THLVLogCategories: lcInformation 1, lcWarning 2,
// lcError 4).
constexpr THLVLogCategories HLVAllLogCategories = 7;
enum THLVYearMonthIntervalType { ymUnknown, ymYear, ymMonth, ymYearMonth };
enum THLVDayTimeIntervalType {
    dtUnknown, dtDay, dtHour, dtMinute, dtSecond, dtMSecond, dtDayHour, dtDayMinute, dtDaySecond, dtDayMSecond,
    dtHourMinute, dtHourSecond, dtHourMSecond, dtMinuteSecond, dtMinuteMSecond, dtSecondMSecond
};

// The engine's interval subtypes of the two interval types (0 for the unknown type).
int32_t YearMonthIntervalSubType(THLVYearMonthIntervalType AType);
int32_t DayTimeIntervalSubType(THLVDayTimeIntervalType AType);

// A notify event with the component that set it as its sender.
using THLVComponentNotifyEvent = std::function<void(THLVEngine* ASender)>;
// A warning of the engine (a built-in password in use); never the password itself.
using THLVWarningEvent = std::function<void(const String& AWarning)>;

// A session of the engine server as its events show it. A session of the server itself (not a client's) reads as
// connected, unencrypted, without address and last connect.
struct THLVServerSession {
    int32_t ID = 0;
    String Name;
    String Description;
    double Created = 0;
    double LastConnected = 0;
    bool Connected = false;
    bool Encrypted = false;
    String Address;
    String UserName;
    String ProcessName;
};

// One traced request or reply of the engine server: the client's identity, then the trace entry.
struct THLVServerTrace {
    Currency SessionVersion;
    int32_t SessionBuild = 0;
    String SessionType;
    String SessionAddress;
    String SessionProcessName;
    String SessionName;
    String SessionDescription;
    int32_t SessionThreadID = 0;
    bool SessionEncrypted = false;
    double DateTime = 0;
    uint32_t ElapsedTime = 0;
    int32_t Compression = 0;
    int32_t FunctionCode = 0;
    String FunctionName;
    // -1 for a request.
    int32_t ResultCode = 0;
    uint32_t ResultElapsedTime = 0;
    int32_t Size = 0;
    String Info;
};

// The engine server's events, each with the engine component that set the handler as its sender. They run on the
// server's threads. AUserObject is the session's own pointer for the owner: what the handler leaves there is kept.
using THLVServerSessionEvent = std::function<void(THLVEngine* ASender, THLVServerSessionEventType AEventType,
                                                  const THLVServerSession& ASession, void*& AUserObject)>;
// AAllowLogin starts true; false refuses the login (501 "Login not allowed").
using THLVServerSessionLoginEvent =
    std::function<void(THLVEngine* ASender, const String& AUserName, const String& AUserPassword,
                       const String& AAddress, const String& AProcessName, int32_t AThreadID, Currency AReleaseNumber,
                       int32_t ABuildNumber, bool& AAllowLogin)>;
using THLVServerProcedureEvent = std::function<void(THLVEngine* ASender, THLVServerProcedure& AServerProcedure)>;
using THLVServerTraceEvent = std::function<void(THLVEngine* ASender, const THLVServerTrace& ATrace)>;
// A program's last word on the engine server before it opens (see SetOnConfigureServer).
using THLVConfigureServerEvent = std::function<void(THLVServerEngineManager& AServer)>;

class THLVEngineInstance {
public:
    THLVEngineInstance();
    // Stops the engine and frees the session components it owns (the others are disconnected and forgotten).
    ~THLVEngineInstance();
    THLVEngineInstance(const THLVEngineInstance&) = delete;
    THLVEngineInstance& operator=(const THLVEngineInstance&) = delete;

    THLVEngineManager* Handle() const { return FHandle.get(); }
    // The engine server of a server engine; nullptr on a client engine.
    THLVServerEngineManager* Server() const;
    // Started: the engine manager is open. Starting copies the settings into the engine manager's settings; a failed
    // start runs BeforeStop and AfterStop and raises an EHLVError (the settings stay as they were). Stopping
    // disconnects every session first.
    bool Active() const { return FHandle->Opened(); }
    void SetActive(bool AValue);
    void Open() { SetActive(true); }
    void Close() { SetActive(false); }

    // ---- Settings (a different value while started: "Cannot perform this operation when the engine has been
    // started"; an equal value is always accepted) ----
    THLVEngineType EngineType() const { return FEngineType; }
    // Replaces the engine manager: the engine server (THLVServerEngineManager, its events hooked to this instance's)
    // for etServer, a plain engine manager for etClient. A new engine server traces as ServerTrace says.
    void SetEngineType(THLVEngineType AValue);
    bool UseLocalSessionEngineSettings() const { return FUseLocalSessionEngineSettings; }
    void SetUseLocalSessionEngineSettings(bool AValue) { SetSetting(FUseLocalSessionEngineSettings, AValue); }
    const String& Signature() const { return FSignature; }
    void SetSignature(const String& AValue) { SetText(FSignature, AValue, true); }
    // The built-in default "vidoverevev" stays the default (files and traffic are keyed by it); while it is in use
    // DefaultPasswordWarnings names it and a start reports it through OnWarning.
    const String& EncryptionPassword() const { return FEncryptionPassword; }
    void SetEncryptionPassword(const String& AValue) { SetText(FEncryptionPassword, AValue, true); }
    bool BufferedFileIO() const { return FBufferedFileIO; }
    void SetBufferedFileIO(bool AValue) { SetSetting(FBufferedFileIO, AValue); }
    // Lines of five items: file name, block size (KiB), maximum buffer size (MiB), flush age, flush to disk.
    TStringArray& BufferedFileIOSettings() { return FBufferedFileIOSettings; }
    int32_t BufferedFileIOFlushInterval() const { return FBufferedFileIOFlushInterval; }
    void SetBufferedFileIOFlushInterval(int32_t AValue) { SetSetting(FBufferedFileIOFlushInterval, AValue); }
    THLVCharacterSet CharacterSet() const { return FCharacterSet; }
    void SetCharacterSet(THLVCharacterSet AValue) { SetSetting(FCharacterSet, AValue); }
    bool ConfigMemory() const { return FConfigMemory; }
    void SetConfigMemory(bool AValue) { SetSetting(FConfigMemory, AValue); }
    const String& ConfigPath() const { return FConfigPath; }
    void SetConfigPath(const String& AValue) { SetText(FConfigPath, AValue, false); }
    const String& ConfigName() const { return FConfigName; }
    void SetConfigName(const String& AValue) { SetText(FConfigName, AValue, false); }
    // Extensions: an empty value is ignored, a missing leading "." is added.
    const String& ConfigExtension() const { return FConfigExtension; }
    void SetConfigExtension(const String& AValue) { SetExtension(FConfigExtension, AValue); }
    const String& LockExtension() const { return FLockExtension; }
    void SetLockExtension(const String& AValue) { SetExtension(FLockExtension, AValue); }
    const String& LogExtension() const { return FLogExtension; }
    void SetLogExtension(const String& AValue) { SetExtension(FLogExtension, AValue); }
    // At least 262144.
    int32_t MaxLogFileSize() const { return FMaxLogFileSize; }
    void SetMaxLogFileSize(int32_t AValue) { SetSetting(FMaxLogFileSize, AValue < 262144 ? 262144 : AValue); }
    THLVLogCategories LogCategories() const { return FLogCategories; }
    void SetLogCategories(THLVLogCategories AValue) { SetSetting(FLogCategories, AValue); }
    const String& CatalogName() const { return FCatalogName; }
    void SetCatalogName(const String& AValue) { SetText(FCatalogName, AValue, false); }
    const String& CatalogExtension() const { return FCatalogExtension; }
    void SetCatalogExtension(const String& AValue) { SetExtension(FCatalogExtension, AValue); }
    const String& BackupExtension() const { return FBackupExtension; }
    void SetBackupExtension(const String& AValue) { SetExtension(FBackupExtension, AValue); }
    const String& UpdateExtension() const { return FUpdateExtension; }
    void SetUpdateExtension(const String& AValue) { SetExtension(FUpdateExtension, AValue); }
    const String& TableExtension() const { return FTableExtension; }
    void SetTableExtension(const String& AValue) { SetExtension(FTableExtension, AValue); }
    const String& TableIndexExtension() const { return FTableIndexExtension; }
    void SetTableIndexExtension(const String& AValue) { SetExtension(FTableIndexExtension, AValue); }
    const String& TableBlobExtension() const { return FTableBlobExtension; }
    void SetTableBlobExtension(const String& AValue) { SetExtension(FTableBlobExtension, AValue); }
    const String& TablePublishExtension() const { return FTablePublishExtension; }
    void SetTablePublishExtension(const String& AValue) { SetExtension(FTablePublishExtension, AValue); }
    const String& TempTablesPath() const { return FTempTablesPath; }
    void SetTempTablesPath(const String& AValue) { SetText(FTempTablesPath, AValue, false); }
    // The operating system's temporary folder (not the setting).
    static String GetTempTablesPath();
    // Off by default: the users information table shows no passwords unless asked to.
    bool ShowUserPasswords() const { return FShowUserPasswords; }
    void SetShowUserPasswords(bool AValue) { SetSetting(FShowUserPasswords, AValue); }
    bool ShowDatabaseCatalogInfo() const { return FShowDatabaseCatalogInfo; }
    void SetShowDatabaseCatalogInfo(bool AValue) { SetSetting(FShowDatabaseCatalogInfo, AValue); }
    bool CacheModules() const { return FCacheModules; }
    void SetCacheModules(bool AValue) { SetSetting(FCacheModules, AValue); }
    const String& ServerName() const { return FServerName; }
    void SetServerName(const String& AValue) { SetText(FServerName, AValue, false); }
    const String& ServerDescription() const { return FServerDescription; }
    void SetServerDescription(const String& AValue) { SetText(FServerDescription, AValue, false); }
    const String& ServerAddress() const { return FServerAddress; }
    void SetServerAddress(const String& AValue) { SetText(FServerAddress, AValue, false); }
    int32_t ServerPort() const { return FServerPort; }
    void SetServerPort(int32_t AValue) { SetSetting(FServerPort, AValue); }
    int32_t ServerThreadCacheSize() const { return FServerThreadCacheSize; }
    void SetServerThreadCacheSize(int32_t AValue) { SetSetting(FServerThreadCacheSize, AValue < 1 ? 1 : AValue); }
    // Same default and warning as EncryptionPassword.
    const String& ServerEncryptionPassword() const { return FServerEncryptionPassword; }
    void SetServerEncryptionPassword(const String& AValue) { SetText(FServerEncryptionPassword, AValue, true); }
    bool ServerEncryptedOnly() const { return FServerEncryptedOnly; }
    void SetServerEncryptedOnly(bool AValue) { SetSetting(FServerEncryptedOnly, AValue); }
    int32_t ServerSessionTimeout() const { return FServerSessionTimeout; }
    void SetServerSessionTimeout(int32_t AValue) { SetSetting(FServerSessionTimeout, AValue < 60 ? 60 : AValue); }
    int32_t ServerDeadSessionInterval() const { return FServerDeadSessionInterval; }
    void SetServerDeadSessionInterval(int32_t AValue)
    {
        SetSetting(FServerDeadSessionInterval, AValue < 30 ? 30 : AValue);
    }
    int32_t ServerDeadSessionExpiration() const { return FServerDeadSessionExpiration; }
    void SetServerDeadSessionExpiration(int32_t AValue)
    {
        SetSetting(FServerDeadSessionExpiration, AValue < 10 ? 10 : AValue);
    }
    int32_t ServerMaxDeadSessions() const { return FServerMaxDeadSessions; }
    void SetServerMaxDeadSessions(int32_t AValue) { SetSetting(FServerMaxDeadSessions, AValue < 1 ? 1 : AValue); }
    // Refused while started even for an equal list; the lines are copied.
    const TStringArray& ServerAuthorizedAddresses() const { return FServerAuthorizedAddresses; }
    void SetServerAuthorizedAddresses(const TStringArray& AValue);
    const TStringArray& ServerBlockedAddresses() const { return FServerBlockedAddresses; }
    void SetServerBlockedAddresses(const TStringArray& AValue);
    bool ServerRunJobs() const { return FServerRunJobs; }
    void SetServerRunJobs(bool AValue) { SetSetting(FServerRunJobs, AValue); }
    // Compared without case: a change of case alone keeps the stored text.
    const String& ServerJobCategory() const { return FServerJobCategory; }
    void SetServerJobCategory(const String& AValue) { SetText(FServerJobCategory, AValue, false); }
    int32_t ServerJobRetries() const { return FServerJobRetries; }
    void SetServerJobRetries(int32_t AValue) { SetSetting(FServerJobRetries, AValue); }
    // Changes only on a server engine, and at once.
    bool ServerTrace() const { return FServerTrace; }
    void SetServerTrace(bool AValue);
    bool StoreActive() const { return FStoreActive; }
    void SetStoreActive(bool AValue) { FStoreActive = AValue; }

    // One warning per built-in password in use (the server password only on a server engine).
    TStringArray DefaultPasswordWarnings() const;

    // ---- Events (the sender is the engine component that set the handler) ----
    void SetBeforeStart(THLVEngine* ASender, THLVComponentNotifyEvent AValue);
    void SetAfterStart(THLVEngine* ASender, THLVComponentNotifyEvent AValue);
    void SetBeforeStop(THLVEngine* ASender, THLVComponentNotifyEvent AValue);
    void SetAfterStop(THLVEngine* ASender, THLVComponentNotifyEvent AValue);
    // Drops the handlers that component set (it is being freed).
    void ForgetSender(THLVEngine* ASender);
    // Each warning of a successful start.
    void SetOnWarning(THLVWarningEvent AValue) { FOnWarning = std::move(AValue); }
    void SetOnServerSessionEvent(THLVEngine* ASender, THLVServerSessionEvent AValue);
    void SetOnServerSessionLogin(THLVEngine* ASender, THLVServerSessionLoginEvent AValue);
    void SetOnServerProcedure(THLVEngine* ASender, THLVServerProcedureEvent AValue);
    void SetOnServerTrace(THLVEngine* ASender, THLVServerTraceEvent AValue);
    // Called on a server engine at each start, after the settings went into the engine server and before it opens:
    // a program sets there what the component does not carry (the connection limit, the largest frame, the
    // Administrator's password of a new configuration) or gives its own values past the component's minimums.
    void SetOnConfigureServer(THLVConfigureServerEvent AValue) { FOnConfigureServer = std::move(AValue); }

    // ---- Sessions ----
    // The first session added gets the default flag. AOwned: the instance frees it when it is destroyed.
    void AddSession(THLVSession* ASession, bool AOwned = false);
    void RemoveSession(THLVSession* ASession);
    int32_t GetSessionCount();
    THLVSession* GetSession(int32_t AIndex);
    // Empty name: the default session; otherwise by name without case; nullptr when none.
    THLVSession* FindSession(const String& ASessionName);
    // "Session name '%s' is not valid" when none.
    THLVSession* GetSessionByName(const String& ASessionName);
    void GetSessionNames(TStringArray& AList);
    // Finds or creates (owned by the instance) the session and connects it.
    THLVSession* OpenSession(const String& ASessionName);
    // Disconnects every session, last first.
    void CloseAllSessions();
    // The lowest free automatic session number (marked used); ReleaseSessionNumber frees one (negative: nothing).
    int32_t AllocateSessionNumber();
    void ReleaseSessionNumber(int32_t AIndex);

    // ---- Server status ("Cannot perform this operation when the engine has not been started" while stopped; on a
    // client engine each answers its neutral value) ----
    double GetServerUTCDateTime();
    int64_t GetServerUpTime();
    int32_t GetServerSessionCount();
    int32_t GetServerConnectedSessionCount();
    bool DisconnectServerSession(int32_t ASessionID);
    bool RemoveServerSession(int32_t ASessionID);

    // What the engine server reports, turned into the events above (called on the server's threads).
    void HandleServerSessionEvent(THLVServerSessionManagerEventType AEventType,
                                  THLVServerSessionManager* ASessionManager);
    void HandleServerSessionLogin(const String& AUserName, const String& AUserPassword, const String& AAddress,
                                  const String& AProcessName, int32_t AThreadID, Currency AReleaseNumber,
                                  int32_t ABuildNumber, bool& AAllowLogin);
    void HandleServerProcedure(THLVServerEngineManagerProcedure& AProcedure);
    void HandleServerTrace(THLVServerThread& AThread, THLVCommsTrace& ATrace);
    static THLVServerSession FillServerSession(THLVServerSessionManager& ASessionManager);
    static THLVServerTrace FillServerTrace(THLVServerThread& AThread, THLVCommsTrace& ATrace);

private:
    struct TNotify {
        THLVEngine* Sender = nullptr;
        THLVComponentNotifyEvent Handler;
        void operator()() const
        {
            if (Handler)
                Handler(Sender);
        }
    };

    bool FStoreActive = true;
    std::unique_ptr<THLVEngineManager> FHandle;
    THLVEngineType FEngineType = etClient;
    bool FUseLocalSessionEngineSettings = false;
    String FSignature = HLVDefaultSignature;
    String FEncryptionPassword = HLVDefaultEncryptionPassword;
    bool FConfigMemory = false;
    String FConfigPath;
    String FConfigName = u"HLVConfig";
    String FConfigExtension = u".HLVCfg";
    String FLockExtension = u".HLVLck";
    String FLogExtension = u".HLVLog";
    int32_t FMaxLogFileSize = 16777216;
    THLVLogCategories FLogCategories = HLVAllLogCategories;
    String FCatalogName = u"HLVDatabase";
    String FCatalogExtension = u".HLVCat";
    String FBackupExtension = u".HLVBkp";
    String FUpdateExtension = u".HLVUpd";
    // Session components in registration order; FOwnedSessions marks those the instance frees.
    std::vector<THLVSession*> FSessions;
    std::vector<bool> FOwnedSessions;
    std::recursive_mutex FSessionSection;
    std::vector<bool> FSessionNumbers;
    bool FBufferedFileIO = false;
    TStringArray FBufferedFileIOSettings;
    int32_t FBufferedFileIOFlushInterval = 60;
    THLVCharacterSet FCharacterSet = csUnicode;
    String FTableExtension = u".HLVTbl";
    String FTableIndexExtension = u".HLVIdx";
    String FTableBlobExtension = u".HLVBlb";
    String FTablePublishExtension = u".HLVPbl";
    String FTempTablesPath;
    bool FShowUserPasswords = false;
    bool FShowDatabaseCatalogInfo = true;
    bool FCacheModules = false;
    String FServerName = u"HLVSrvr";
    String FServerDescription = u"Halvex Server";
    String FServerAddress;
    int32_t FServerPort = 12010;
    int32_t FServerThreadCacheSize = 10;
    String FServerEncryptionPassword = HLVDefaultEncryptionPassword;
    bool FServerEncryptedOnly = false;
    int32_t FServerSessionTimeout = 180;
    int32_t FServerDeadSessionInterval = 30;
    int32_t FServerDeadSessionExpiration = 300;
    int32_t FServerMaxDeadSessions = 64;
    TStringArray FServerAuthorizedAddresses{u"*"};
    TStringArray FServerBlockedAddresses;
    bool FServerRunJobs = true;
    String FServerJobCategory;
    int32_t FServerJobRetries = 10;
    bool FServerTrace = false;
    TNotify FBeforeStart, FAfterStart, FBeforeStop, FAfterStop;
    THLVWarningEvent FOnWarning;
    // The server's events, each with its sender; set from any thread, read on the server's threads.
    template <typename THandler>
    struct TSenderEvent {
        THLVEngine* Sender = nullptr;
        THandler Handler;
    };
    std::mutex FServerEventsLock;
    TSenderEvent<THLVServerSessionEvent> FOnServerSessionEvent;
    TSenderEvent<THLVServerSessionLoginEvent> FOnServerSessionLogin;
    TSenderEvent<THLVServerProcedureEvent> FOnServerProcedure;
    TSenderEvent<THLVServerTraceEvent> FOnServerTrace;
    THLVConfigureServerEvent FOnConfigureServer;

    // A copy of the event as it stands (the handler runs without the lock).
    template <typename THandler>
    TSenderEvent<THandler> ServerEvent(const TSenderEvent<THandler>& AEvent)
    {
        std::lock_guard<std::mutex> guard(FServerEventsLock);
        return AEvent;
    }
    std::unique_ptr<THLVEngineManager> NewEngineManager(THLVEngineType AType);
    void CopyServerSettings(THLVServerEngineManager& AServer);

    void CheckNotStarted();
    void CheckStarted();
    template <typename T>
    void SetSetting(T& AField, T AValue)
    {
        if (AField == AValue)
            return;
        CheckNotStarted();
        AField = AValue;
    }
    void SetText(String& AField, const String& AValue, bool ACaseSensitive);
    void SetExtension(String& AField, const String& AValue);
    void Start();
    void Stop();
    void CopySettings(THLVEngineManagerSettings& ASettings);
};

// The component through which programs configure, start and stop the engine: every setting is the process's one
// engine instance's (Instance()), so all engine components show the same engine. The first engine component
// creates the instance, the last one frees it.
class THLVEngine {
public:
    THLVEngine();
    ~THLVEngine();
    THLVEngine(const THLVEngine&) = delete;
    THLVEngine& operator=(const THLVEngine&) = delete;

    // The instance (there is one while any engine component lives).
    static THLVEngineInstance& Instance();
    static bool InstanceExists();

    bool Active() const { return Instance().Active(); }
    void SetActive(bool AValue) { Instance().SetActive(AValue); }
    void Open() { Instance().Open(); }
    void Close() { Instance().Close(); }
    String EngineVersion() const { return String(HLVComponentEngineVersion); }
    THLVEngineManager* Handle() const { return Instance().Handle(); }
    int32_t SessionCount() const { return Instance().GetSessionCount(); }

    void SetBeforeStart(THLVComponentNotifyEvent AValue) { Instance().SetBeforeStart(this, std::move(AValue)); }
    void SetAfterStart(THLVComponentNotifyEvent AValue) { Instance().SetAfterStart(this, std::move(AValue)); }
    void SetBeforeStop(THLVComponentNotifyEvent AValue) { Instance().SetBeforeStop(this, std::move(AValue)); }
    void SetAfterStop(THLVComponentNotifyEvent AValue) { Instance().SetAfterStop(this, std::move(AValue)); }
    void SetOnServerSessionEvent(THLVServerSessionEvent AValue)
    {
        Instance().SetOnServerSessionEvent(this, std::move(AValue));
    }
    void SetOnServerSessionLogin(THLVServerSessionLoginEvent AValue)
    {
        Instance().SetOnServerSessionLogin(this, std::move(AValue));
    }
    void SetOnServerProcedure(THLVServerProcedureEvent AValue)
    {
        Instance().SetOnServerProcedure(this, std::move(AValue));
    }
    void SetOnServerTrace(THLVServerTraceEvent AValue) { Instance().SetOnServerTrace(this, std::move(AValue)); }
    // Server status of the instance (a client engine answers neutral values; a stopped engine raises).
    double GetServerUTCDateTime() const { return Instance().GetServerUTCDateTime(); }
    int64_t GetServerUpTime() const { return Instance().GetServerUpTime(); }
    int32_t GetServerSessionCount() const { return Instance().GetServerSessionCount(); }
    int32_t GetServerConnectedSessionCount() const { return Instance().GetServerConnectedSessionCount(); }
    bool DisconnectServerSession(int32_t ASessionID) { return Instance().DisconnectServerSession(ASessionID); }
    bool RemoveServerSession(int32_t ASessionID) { return Instance().RemoveServerSession(ASessionID); }

    // ---- SQL literal texts (readers raise EConvertError) ----
    // "'" + text + "'" with "'" doubled and control characters 0-9, 11, 12, 14-31 written as '+#n+'; carriage
    // return and line feed stay as they are (the ISAM engine's function of this name writes them as codes too).
    static String QuotedSQLStr(const String& AValue);
    // Dates and times are the platform's date-times (days since 1899-12-30, the time as the fraction).
    static String DateToSQLStr(double AValue);
    static double SQLStrToDate(const String& AValue);
    static String TimeToSQLStr(double AValue, bool AMilitaryTime);
    static double SQLStrToTime(const String& AValue);
    static String DateTimeToSQLStr(double AValue, bool AMilitaryTime);
    static double SQLStrToDateTime(const String& AValue);
    static String YearMonthIntervalToSQLStr(int32_t AValue, THLVYearMonthIntervalType AType);
    static int32_t SQLStrToYearMonthInterval(const String& AValue, THLVYearMonthIntervalType AType);
    static String DayTimeIntervalToSQLStr(int64_t AValue, THLVDayTimeIntervalType AType);
    static int64_t SQLStrToDayTimeInterval(const String& AValue, THLVDayTimeIntervalType AType);
    static String BooleanToSQLStr(bool AValue);
    static bool SQLStrToBoolean(const String& AValue);
    static String FloatToSQLStr(double AValue);
    static double SQLStrToFloat(const String& AValue);
    static String CurrToSQLStr(Currency AValue, int32_t AScale);
    static Currency SQLStrToCurr(const String& AValue);
    static String BinaryToSQLStr(const TBytes& AValue);
    static TBytes SQLStrToBinary(const String& AValue);

    // ---- Date arithmetic ----
    static double AddYearMonthToDate(double AValue, int32_t AInterval, THLVYearMonthIntervalType AType);
    static double SubtractYearMonthFromDate(double AValue, int32_t AInterval, THLVYearMonthIntervalType AType);
    static double AddYearMonthToDateTime(double AValue, int32_t AInterval, THLVYearMonthIntervalType AType);
    static double SubtractYearMonthFromDateTime(double AValue, int32_t AInterval, THLVYearMonthIntervalType AType);
    static double AddDayTimeToTime(double AValue, int64_t AInterval, THLVDayTimeIntervalType AType);
    static double SubtractDayTimeFromTime(double AValue, int64_t AInterval, THLVDayTimeIntervalType AType);
    static double AddDayTimeToDateTime(double AValue, int64_t AInterval, THLVDayTimeIntervalType AType);
    static double SubtractDayTimeFromDateTime(double AValue, int64_t AInterval, THLVDayTimeIntervalType AType);
    static int32_t SubtractDateFromDateAsYearMonth(double AFirst, double ASecond, THLVYearMonthIntervalType AType);
    static int64_t SubtractDateFromDateAsDayTime(double AFirst, double ASecond, THLVDayTimeIntervalType AType);
    static int64_t SubtractTimeFromTimeAsDayTime(double AFirst, double ASecond, THLVDayTimeIntervalType AType);
    static int64_t SubtractDateTimeFromDateTimeAsDayTime(double AFirst, double ASecond,
                                                         THLVDayTimeIntervalType AType);
};

} // namespace hlv
