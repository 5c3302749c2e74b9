// ISAM engine manager: the one root object of the storage engine per process, with its settings, lock geometry,
// signature, error context and texts, request names, cipher and compression, custom functions, host hooks, the
// database server's administration, the locale list and the process-wide lists of open and in-memory files.
#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "osprax/lib/ospraxcr.h"
#include "osprax/lib/ospraxlb.h"
#include "osprax/lib/ospraxlb_engine.h"
#include "osprax/lib/ospraxlb_errors.h"
#include "osprax/storage/ospraxen_defs.h"
#include "osprax/storage/ospraxen_locales.h"

namespace osprax {

class TOSPRAXFile;
class TOSPRAXSessionManager;
class TOSPRAXDatabaseManager;
class TOSPRAXCursor;

// ---- Host hooks ---------------------------------------------------------------------------------------------------

// A cipher state: an opaque block that CryptoInit creates and every block operation is handed. Shared ownership, so
// that copies of a password share one state without freeing it twice.
using TOSPRAXCryptoData = std::shared_ptr<void>;

using TOSPRAXCryptoInitEvent =
    std::function<void(const void* AKey, int32_t AKeyLen, TOSPRAXCryptoData& AOutData, int32_t& AOutDataBytes)>;
using TOSPRAXEncryptBlockEvent = std::function<void(void* AData, void* ABlockBuffer)>;
using TOSPRAXDecryptBlockEvent = std::function<void(void* AData, void* ABlockBuffer)>;
using TOSPRAXCryptoResetEvent = std::function<void(void* AData)>;
using TOSPRAXCompressEvent =
    std::function<void(const void* AInBuffer, int32_t AInBytes, uint8_t ALevel, std::vector<uint8_t>& AOutBuffer)>;
using TOSPRAXDecompressEvent =
    std::function<void(const void* AInBuffer, int32_t AInBytes, std::vector<uint8_t>& AOutBuffer)>;
using TOSPRAXTextIndexFilterEvent =
    std::function<void(const std::string& ATableName, const std::string& AFieldName, std::string& ATextToIndex)>;
using TOSPRAXTextIndexTokenFilterEvent = std::function<void(const std::string& ATableName,
                                                            const std::string& AFieldName,
                                                            const std::string& ATextIndexToken, bool& AInclude)>;
// The parameter values lie in AInRecordBuffer at the offsets of their definitions. The result, when the function
// gives one, is AResultBuffer (left empty for none).
using TOSPRAXFunctionEvent = std::function<void(
    const std::string& AFunctionName, uint16_t AInParamCount, const TOSPRAXFieldDefinition* const* AInParamDefinitions,
    const uint8_t* AInRecordBuffer, uint8_t AResultDataType, uint8_t AResultSubType, int32_t& AResultSize,
    std::optional<std::vector<uint8_t>>& AResultBuffer)>;
// Fills the list (at most 1024 definitions are taken).
using TOSPRAXGetFunctionsEvent = std::function<void(std::vector<TOSPRAXFunctionDefinition>& AFunctionDefinitions)>;
using TOSPRAXTriggerEvent = std::function<void(uint8_t ATriggerType, TOSPRAXSessionManager* ASessionManager,
                                               TOSPRAXDatabaseManager* ADataDirectory, TOSPRAXCursor* ADataCursor,
                                               int32_t ARecordNumber, uint8_t* ARecordBuffer,
                                               uint8_t* AOldRecordBuffer)>;
using TOSPRAXErrorEvent = std::function<void(uint8_t AErrorType, TOSPRAXSessionManager* ASessionManager,
                                             TOSPRAXDatabaseManager* ADataDirectory, TOSPRAXCursor* ADataCursor,
                                             int32_t ARecordNumber, uint8_t* ARecordBuffer, const std::exception& AE,
                                             uint8_t& AResponse)>;
using TOSPRAXRecordLockTriggerEvent =
    std::function<void(uint8_t ATriggerType, TOSPRAXSessionManager* ASessionManager,
                       TOSPRAXDatabaseManager* ADataDirectory, TOSPRAXCursor* ADataCursor, int32_t ARecordNumber)>;
using TOSPRAXTransactionTriggerEvent =
    std::function<void(uint8_t ATriggerType, TOSPRAXSessionManager* ASessionManager,
                       TOSPRAXDatabaseManager* ADataDirectory, const std::vector<std::string>* ATables)>;
using TOSPRAXSQLTriggerEvent =
    std::function<void(TOSPRAXSessionManager* ASessionManager, TOSPRAXDatabaseManager* ADataDirectory,
                       uint8_t AStatementType, const std::string& ASQL, double AExecutionTime, int32_t ARowsAffected)>;
using TOSPRAXServerNotifyEvent = std::function<void()>;
using TOSPRAXServerLogEventEvent = std::function<void(const TOSPRAXLogRecord& ALogRecord)>;
using TOSPRAXServerLogCountEvent = std::function<void(int32_t& ALogCount)>;
using TOSPRAXServerLogRecordEvent = std::function<void(int32_t ANumber, TOSPRAXLogRecord& ALogRecord)>;
// UserData is the host's object for one connection: ServerConnect creates it, the host frees it on disconnect.
using TOSPRAXServerConnectEvent =
    std::function<void(bool AIsEncrypted, const std::string& AConnectAddress, TOSPRAXBaseObject*& AUserData)>;
using TOSPRAXServerReconnectEvent =
    std::function<void(bool AIsEncrypted, const std::string& AConnectAddress, TOSPRAXBaseObject* AUserData)>;
using TOSPRAXServerLoginEvent = std::function<void(const std::string& AUserName, TOSPRAXBaseObject* AUserData)>;
using TOSPRAXServerLogoutEvent = std::function<void(TOSPRAXBaseObject*& AUserData)>;
using TOSPRAXServerDisconnectEvent =
    std::function<void(TOSPRAXBaseObject* AUserData, const std::string& ALastConnectAddress)>;
using TOSPRAXServerScheduledEventEvent = std::function<void(const std::string& AEventName, bool& ACompleted)>;
// A server procedure: parameters in, parameters, a record and BLOBs out.
struct TOSPRAXProcedureResult {
    std::vector<TOSPRAXFieldDefinition> OutParamDefinitions{}; // OutParamCount is its size
    std::vector<uint8_t> OutRecordBuffer{};
    std::vector<std::vector<uint8_t>> OutBlobBuffers{};        // OutBlobCount is its size
};
using TOSPRAXServerProcedureEvent = std::function<void(
    TOSPRAXSessionManager* ASessionManager, const std::string& AProcedureName, uint16_t AInParamCount,
    const TOSPRAXFieldDefinition* const* AInParamDefinitions, const uint8_t* AInRecordBuffer,
    TOSPRAXProcedureResult& AResult)>;

// Progress of a file copy: the file's name and the percentage done.
using TOSPRAXCopyFileEvent = std::function<void(const std::string& AFileName, uint16_t APercentDone)>;

// ---- The database server, as the engine manager sees it ----------------------------------------------------------
// The engine's client/server layer implements these and registers its factory; the engine manager creates the server
// through it when it is initialised as a server, and forwards the administration calls.

struct TOSPRAXServerSettings {
    std::string ServerName{};
    std::string ServerDescription{};
    std::string ServerMainAddress{};
    int32_t ServerMainPort = 0;
    int32_t ServerMainThreadCacheSize = 0;
    std::string ServerAdminAddress{};
    int32_t ServerAdminPort = 0;
    int32_t ServerAdminThreadCacheSize = 0;
    bool ServerEncryptedOnly = false;
    std::string ServerEncryptionPassword{};
    std::string ServerConfigFileName{};
    std::string ServerConfigPassword{};
};

struct TOSPRAXServerUser {
    std::string Password{};
    std::string Description{};
    bool IsAdministrator = false;
    uint16_t MaxConnections = 0;
};

struct TOSPRAXServerDatabase {
    std::string Description{};
    std::string Path{};
};

struct TOSPRAXServerEvent {
    std::string Description{};
    uint8_t RunType = 0;
    double StartDate = 0;
    double EndDate = 0;
    double StartTime = 0;
    double EndTime = 0;
    uint16_t Interval = 0;
    TOSPRAXConfigDays Days{};
    uint8_t DayOfMonth = 0;
    uint8_t DayOfWeek = 0;
    TOSPRAXConfigMonths Months{};
    double LastRun = 0; // read only
};

struct TOSPRAXServerConfig {
    bool DenyLogins = false;
    uint16_t MaxConnections = 0;
    uint16_t ConnectTimeout = 0;
    uint16_t DeadSessionInterval = 0; // seconds
    uint16_t DeadSessionExpires = 0;
    uint16_t MaxDeadSessions = 0;
    std::string TempDirectory{};
    std::vector<std::string> AuthorizedAddresses{};
    std::vector<std::string> BlockedAddresses{};
};

struct TOSPRAXServerSessionInfo {
    int32_t SessionID = 0;
    double CreatedOn = 0;
    double LastConnectedOn = 0;
    std::string UserName{};
    std::string UserAddress{};
    bool IsEncrypted = false;
    std::string LastUserAddress{};
};

// The server's stored configuration. Each call answers True on success and False for an unknown name (or, for the
// add calls, one already present or refused); every change is written at once.
class TOSPRAXEngineServerConfiguration {
public:
    virtual ~TOSPRAXEngineServerConfiguration() = default;
    virtual void GetUserList(std::vector<std::string>& AList) = 0;
    virtual void GetAllDatabaseList(std::vector<std::string>& AList) = 0;
    virtual void GetAllProcedureList(std::vector<std::string>& AList) = 0;
    virtual void GetEventList(std::vector<std::string>& AList) = 0;
    virtual bool GetDatabaseUserList(const std::string& ADatabaseName, std::vector<std::string>& AList) = 0;
    virtual bool GetProcedureUserList(const std::string& AProcedureName, std::vector<std::string>& AList) = 0;
    virtual bool GetUser(const std::string& AUserName, TOSPRAXServerUser& AUser) = 0;
    virtual bool AddUser(const std::string& AUserName, const TOSPRAXServerUser& AUser) = 0;
    virtual bool ModifyUser(const std::string& AUserName, const TOSPRAXServerUser& AUser) = 0;
    virtual bool ModifyUserPassword(const std::string& AUserName, const std::string& AUserPassword) = 0;
    virtual bool DeleteUser(const std::string& AUserName) = 0;
    virtual bool GetDatabase(const std::string& ADatabaseName, TOSPRAXServerDatabase& ADatabase) = 0;
    // ADirectoryError is set when the directory cannot be used or created.
    virtual bool AddDatabase(const std::string& ADatabaseName, const TOSPRAXServerDatabase& ADatabase,
                             bool& ADirectoryError) = 0;
    virtual bool ModifyDatabase(const std::string& ADatabaseName, const TOSPRAXServerDatabase& ADatabase,
                                bool& ADirectoryError) = 0;
    virtual bool DeleteDatabase(const std::string& ADatabaseName) = 0;
    virtual bool GetDatabaseUser(const std::string& ADatabaseName, const std::string& AUserName,
                                 int32_t& AUserRights) = 0;
    virtual bool AddDatabaseUser(const std::string& ADatabaseName, const std::string& AUserName,
                                 int32_t ARights) = 0;
    virtual bool ModifyDatabaseUser(const std::string& ADatabaseName, const std::string& AUserName,
                                    int32_t ARights) = 0;
    virtual bool DeleteDatabaseUser(const std::string& ADatabaseName, const std::string& AUserName) = 0;
    virtual bool GetProcedure(const std::string& AProcedureName, std::string& ADescription) = 0;
    virtual bool AddProcedure(const std::string& AProcedureName, const std::string& ADescription) = 0;
    virtual bool ModifyProcedure(const std::string& AProcedureName, const std::string& ADescription) = 0;
    virtual bool DeleteProcedure(const std::string& AProcedureName) = 0;
    virtual bool GetProcedureUser(const std::string& AProcedureName, const std::string& AUserName,
                                  int32_t& AUserRights) = 0;
    virtual bool AddProcedureUser(const std::string& AProcedureName, const std::string& AUserName,
                                  int32_t ARights) = 0;
    virtual bool ModifyProcedureUser(const std::string& AProcedureName, const std::string& AUserName,
                                     int32_t ARights) = 0;
    virtual bool DeleteProcedureUser(const std::string& AProcedureName, const std::string& AUserName) = 0;
    virtual bool GetEvent(const std::string& AEventName, TOSPRAXServerEvent& AEvent) = 0;
    virtual bool AddEvent(const std::string& AEventName, const TOSPRAXServerEvent& AEvent) = 0;
    virtual bool ModifyEvent(const std::string& AEventName, const TOSPRAXServerEvent& AEvent) = 0;
    virtual bool DeleteEvent(const std::string& AEventName) = 0;
    virtual void GetServer(TOSPRAXServerConfig& AConfig) = 0;
    virtual void ModifyServer(const TOSPRAXServerConfig& AConfig) = 0;
};

// The database server: its listeners, statistics and sessions.
class TOSPRAXEngineServer {
public:
    virtual ~TOSPRAXEngineServer() = default;
    // The server's name, the remote name of administration errors.
    virtual std::string Name() const = 0;
    virtual TOSPRAXEngineServerConfiguration& Configuration() = 0;
    // The interval of the dead-session sweep.
    virtual void SetDeadSessionInterval(uint32_t AMilliseconds) = 0;
    virtual void StartAdminServer() = 0;
    virtual void StopAdminServer() = 0;
    virtual void StartMainServer() = 0;
    virtual void StopMainServer() = 0;
    virtual double GetUTCDateTime() = 0;
    virtual int64_t GetUpTime() = 0;
    virtual double GetMemoryUsage() = 0;
    virtual int32_t GetServerSessionCount() = 0;
    virtual int32_t GetConnectedServerSessionCount() = 0;
    virtual bool GetServerSessionInfo(int32_t ASessionNum, TOSPRAXServerSessionInfo& AInfo) = 0;
    virtual bool DisconnectServerSession(int32_t ASessionID) = 0;
    virtual bool RemoveServerSession(int32_t ASessionID) = 0;
};

using TOSPRAXEngineServerFactory =
    std::function<std::unique_ptr<TOSPRAXEngineServer>(const TOSPRAXServerSettings& ASettings)>;
// Registers the client/server layer's server; without one, initialising an engine as a server fails.
void SetEngineServerFactory(TOSPRAXEngineServerFactory AFactory);

// ---- The engine manager -------------------------------------------------------------------------------------------

// The built-in engine signature; every table file, backup and frame carries the MD5 digest of the signature.
inline constexpr std::string_view OSPRAXDefaultSignature = "OSPRAXDATA";
// The digest of the built-in signature, which table files are accepted with besides the configured one.
const TMD5Digest& DefaultSignatureDigest();

// The file formats: versions 0 to 5 are older forms that the upgrade converts, 6 is written and opened.
constexpr uint8_t OSPRAXCurrentVersion = 6;

// Engine-wide settings may be changed between construction and Initialize; afterwards they are read without locks.
// Lock order inside the engine manager: the session-list section, the file-list locks, a file's own sections; the
// error and locale sections are leaves (nothing else is taken while they are held). The engine instance installs its
// manager as the base library's engine services (errors, custom functions, data extension).
class TOSPRAXEngineManager : public TOSPRAXBaseObject, public TOSPRAXEngineServices {
public:
    TOSPRAXEngineManager();
    ~TOSPRAXEngineManager() override;

    // ---- Life cycle ----

    // Builds the locale list, seeds the pseudo-random generator, fixes the limits and the lock geometry, loads the
    // custom function definitions and, for a server, creates the database server with ASettings.
    void Initialize(const std::string& ALockFile, const TOSPRAXServerSettings& ASettings = {});
    // Frees the server, the sessions, the function definitions, the open files, the in-memory file store and the
    // locales; the settings stay. Initialize may be called again.
    void Reset();
    bool Initialized() const { return FInitialized; }

    // Versions 0..6 are known; the text of a version byte ("4.00" for 6), empty for an unknown one.
    static bool ValidVersion(uint8_t AVersionByte) { return AVersionByte < 7; }
    static std::string VersionToStr(uint8_t AVersionByte);

    // A new session manager, owned by this engine manager; CloseSession frees it.
    TOSPRAXSessionManager* StartSession();
    void StartSession(TOSPRAXSessionManager*& AValue) { AValue = StartSession(); }
    void CloseSession(TOSPRAXSessionManager* AValue);
    int32_t SessionCount();

    // ---- Settings ----

    bool IsServer() const { return FIsServer; }
    void SetIsServer(bool AValue) { FIsServer = AValue; }
    const std::string& Signature() const { return FSignature; }
    // Stores the text and its MD5 digest.
    void SetSignature(const std::string& AValue);
    const TMD5Digest& SignatureDigest() const { return FSignatureDigest; }
    bool TempTablesInDatabase() const { return FTempTablesInDatabase; }
    void SetTempTablesInDatabase(bool AValue) { FTempTablesInDatabase = AValue; }

    const std::string& DataExtension() const override { return FDataExtension; }
    void SetDataExtension(const std::string& AValue) { FDataExtension = AValue; }
    const std::string& IndexExtension() const { return FIndexExtension; }
    void SetIndexExtension(const std::string& AValue) { FIndexExtension = AValue; }
    const std::string& BlobExtension() const { return FBlobExtension; }
    void SetBlobExtension(const std::string& AValue) { FBlobExtension = AValue; }
    const std::string& DataBackupExtension() const { return FDataBackupExtension; }
    void SetDataBackupExtension(const std::string& AValue) { FDataBackupExtension = AValue; }
    const std::string& IndexBackupExtension() const { return FIndexBackupExtension; }
    void SetIndexBackupExtension(const std::string& AValue) { FIndexBackupExtension = AValue; }
    const std::string& BlobBackupExtension() const { return FBlobBackupExtension; }
    void SetBlobBackupExtension(const std::string& AValue) { FBlobBackupExtension = AValue; }
    const std::string& DataUpgradeExtension() const { return FDataUpgradeExtension; }
    void SetDataUpgradeExtension(const std::string& AValue) { FDataUpgradeExtension = AValue; }
    const std::string& IndexUpgradeExtension() const { return FIndexUpgradeExtension; }
    void SetIndexUpgradeExtension(const std::string& AValue) { FIndexUpgradeExtension = AValue; }
    const std::string& BlobUpgradeExtension() const { return FBlobUpgradeExtension; }
    void SetBlobUpgradeExtension(const std::string& AValue) { FBlobUpgradeExtension = AValue; }
    const std::string& DataTempExtension() const { return FDataTempExtension; }
    void SetDataTempExtension(const std::string& AValue) { FDataTempExtension = AValue; }
    const std::string& IndexTempExtension() const { return FIndexTempExtension; }
    void SetIndexTempExtension(const std::string& AValue) { FIndexTempExtension = AValue; }
    const std::string& BlobTempExtension() const { return FBlobTempExtension; }
    void SetBlobTempExtension(const std::string& AValue) { FBlobTempExtension = AValue; }

    int32_t MaxDataBufferSize() const { return FMaxDataBufferSize; }
    void SetMaxDataBufferSize(int32_t AValue) { FMaxDataBufferSize = AValue; }
    int32_t MaxDataBufferCount() const { return FMaxDataBufferCount; }
    void SetMaxDataBufferCount(int32_t AValue) { FMaxDataBufferCount = AValue; }
    int32_t MaxIndexBufferSize() const { return FMaxIndexBufferSize; }
    void SetMaxIndexBufferSize(int32_t AValue) { FMaxIndexBufferSize = AValue; }
    int32_t MaxIndexBufferCount() const { return FMaxIndexBufferCount; }
    void SetMaxIndexBufferCount(int32_t AValue) { FMaxIndexBufferCount = AValue; }
    int32_t MaxBlobBufferSize() const { return FMaxBlobBufferSize; }
    void SetMaxBlobBufferSize(int32_t AValue) { FMaxBlobBufferSize = AValue; }
    int32_t MaxBlobBufferCount() const { return FMaxBlobBufferCount; }
    void SetMaxBlobBufferCount(int32_t AValue) { FMaxBlobBufferCount = AValue; }
    uint8_t FilterIndexThreshhold() const { return FFilterIndexThreshhold; }
    void SetFilterIndexThreshhold(uint8_t AValue) { FFilterIndexThreshhold = AValue; }
    // What one parse of an SQL statement or a filter may take (tokens, expression nodes, list items).
    const TOSPRAXParseLimits& ParseLimits() const { return FParseLimits; }
    void SetParseLimits(const TOSPRAXParseLimits& AValue) { FParseLimits = AValue; }
    uint16_t ReadLockTimeout() const { return FReadLockTimeout; }
    void SetReadLockTimeout(uint16_t AValue) { FReadLockTimeout = AValue; }
    uint16_t WriteLockTimeout() const { return FWriteLockTimeout; }
    void SetWriteLockTimeout(uint16_t AValue) { FWriteLockTimeout = AValue; }
    uint16_t TransLockTimeout() const { return FTransLockTimeout; }
    void SetTransLockTimeout(uint16_t AValue) { FTransLockTimeout = AValue; }
    uint16_t MaxReadLockCount() const { return FMaxReadLockCount; }
    void SetMaxReadLockCount(uint16_t AValue) { FMaxReadLockCount = AValue; }
    // The largest value in bytes an expression computes; larger results fail with engine error 11950.
    int32_t MaxExprValueSize() const override { return FMaxExprValueSize; }
    void SetMaxExprValueSize(int32_t AValue) { FMaxExprValueSize = AValue; }

    // Fixed by Initialize.
    const std::string& LockFileName() const { return FLockFileName; }
    int64_t MaximumFileSize() const { return FMaximumFileSize; }
    int32_t MaximumNumRecords() const { return FMaximumNumRecords; }

    // ---- Lock geometry (set by Initialize) ----
    // The byte regions of the lock file and of the data files' record locks: each lies below its top byte, at the
    // end of the 63-bit offset space. Write, read and transaction-write locks share one top byte on purpose: a reader
    // takes one byte of a table's region and a writer the whole region, so the two conflict.

    int64_t FileLockByte() const { return FFileLockByte; }
    int64_t RecordLockByte() const { return FRecordLockByte; }
    int64_t FileLockRange() const { return FFileLockRange; }
    int64_t TransLockRange() const { return FTransLockRange; }
    int64_t ReadLockRange() const { return FReadLockRange; }
    int64_t WriteLockRange() const { return FWriteLockRange; }
    int64_t TransWriteLockRange() const { return FTransWriteLockRange; }
    int64_t RecordLockRange() const { return FRecordLockRange; }
    int64_t TransLockByte() const { return FTransLockByte; }
    int64_t ReadLockByte() const { return FReadLockByte; }
    int64_t WriteLockByte() const { return FWriteLockByte; }
    int64_t TransWriteLockByte() const { return FTransWriteLockByte; }
    int64_t SemaphoreLockByte() const { return FSemaphoreLockByte; }
    int64_t SemaphoreLockRange() const { return FSemaphoreLockRange; }

    // ---- Errors ----

    // Records the context (with the pending operating-system and socket error numbers of this thread, which are
    // cleared) and raises the engine error. Context and exception are made under the error section, so they belong to
    // one error.
    [[noreturn]] void RaiseError(uint16_t AErrorCode, const TOSPRAXErrorContext& AContext = {});
    [[noreturn]] void RaiseError(uint16_t AErrorCode, const std::string& AErrorRemoteName,
                                 const std::string& AErrorUserName, const std::string& AErrorDatabaseName,
                                 const std::string& AErrorTableName, const std::string& AErrorFieldName,
                                 const std::string& AErrorIndexName, const std::string& AErrorMessage,
                                 const std::string& AErrorProcedureName,
                                 const std::string& AErrorScheduledEventName, int32_t AErrorLine,
                                 int32_t AErrorColumn, int32_t AErrorSessionID);
    // The code's message filled from the current context, cut to 254 characters, into AMsg (at least 255 bytes) as
    // a zero-terminated text. "An unknown error occurred" for a code without a message.
    void GetErrorString(uint16_t AErrorCode, char* AMsg) const;
    std::string GetErrorString(uint16_t AErrorCode) const;
    // The symbolic name of a code ("OSPRAX_NONE" for 0), empty for a code without one.
    static std::string TranslateErrorConstant(uint16_t AValue);
    // The symbolic name of a request code, empty for a code without one.
    static std::string TranslateRequestConstant(uint16_t AValue);
    // Takes this thread's last operating-system error, keeps its number pending for this thread's next raised error
    // and returns the engine code it maps to.
    int32_t OSError();
    // Keeps a socket error number pending for this thread's next raised error.
    void SetSocketErrorNumber(int32_t AErrorCode);
    // The code of an engine error, 11047 for any other exception.
    static uint16_t ConvertExceptionToCode(const std::exception& AE);

    // The context of the last raised error (of any thread).
    uint16_t LastErrorNumber() const;
    int32_t LastOSErrorNumber() const;
    int32_t LastSocketErrorNumber() const;
    TOSPRAXErrorContext LastErrorContext() const;

    // ---- Cipher ----
    // Every table, backup and remote-session cipher goes through these. The state works on 8-byte blocks.

    // A state keyed with AKeyLen key bytes: the hook's, or a Blowfish state with a zero initial vector.
    void CryptoInit(const void* AKey, int32_t AKeyLen, TOSPRAXCryptoData& AOutData, int32_t& AOutDataBytes);
    void EncryptBlock(void* AData, void* ABlockBuffer);
    void DecryptBlock(void* AData, void* ABlockBuffer);
    // The chaining value becomes the initial vector again.
    void CryptoReset(void* AData);
    // The whole 8-byte blocks of the buffer in order, in place; the last ABufferSize mod 8 bytes stay as they are.
    // The chain is reset afterwards, also on failure, so every call starts a fresh chain.
    void Encrypt(void* AData, void* ABuffer, int32_t ABufferSize);
    void Decrypt(void* AData, void* ABuffer, int32_t ABufferSize);

    // ---- Compression ----
    // A zlib stream (deflate with the zlib header) at level 0..9, or the hook's form. Any failure raises 15001
    // (compress) or 15002 (uncompress); so does an inflated result longer than AMaxOutBytes.

    void Compress(const void* AInBuffer, int32_t AInBytes, uint8_t ALevel, std::vector<uint8_t>& AOutBuffer);
    void Decompress(const void* AInBuffer, int32_t AInBytes, std::vector<uint8_t>& AOutBuffer,
                    int64_t AMaxOutBytes = INT32_MAX);

    // ---- Custom functions ----

    static constexpr int MaxFunctionDefinitions = 1024;
    uint16_t FunctionCount() const { return static_cast<uint16_t>(FFunctionDefinitions.size()); }
    // 1-based; nullptr for 0 or beyond the count.
    const TOSPRAXFunctionDefinition* GetFunctionDefinitionByPos(uint16_t AFunctionIndex) const;
    // The first definition whose name equals the name without regard to case; nullptr when none.
    const TOSPRAXFunctionDefinition* GetFunctionDefinitionByName(const std::string& ANameOfFunction) const override;
    // Clears AResultBuffer and calls the hook when there is one.
    void CustomFunction(const std::string& AFunctionName, uint16_t AInParamCount,
                        const TOSPRAXFieldDefinition* const* AInParamDefinitions, const uint8_t* AInRecordBuffer,
                        uint8_t AResultDataType, uint8_t AResultSubType, int32_t& AResultSize,
                        std::optional<std::vector<uint8_t>>& AResultBuffer) override;

    // ---- Hooks ----

    const TOSPRAXCryptoInitEvent& OnCryptoInit() const { return FOnCryptoInit; }
    void SetOnCryptoInit(TOSPRAXCryptoInitEvent AValue) { FOnCryptoInit = std::move(AValue); }
    const TOSPRAXEncryptBlockEvent& OnEncryptBlock() const { return FOnEncryptBlock; }
    void SetOnEncryptBlock(TOSPRAXEncryptBlockEvent AValue) { FOnEncryptBlock = std::move(AValue); }
    const TOSPRAXDecryptBlockEvent& OnDecryptBlock() const { return FOnDecryptBlock; }
    void SetOnDecryptBlock(TOSPRAXDecryptBlockEvent AValue) { FOnDecryptBlock = std::move(AValue); }
    const TOSPRAXCryptoResetEvent& OnCryptoReset() const { return FOnCryptoReset; }
    void SetOnCryptoReset(TOSPRAXCryptoResetEvent AValue) { FOnCryptoReset = std::move(AValue); }
    const TOSPRAXCompressEvent& OnCompress() const { return FOnCompress; }
    void SetOnCompress(TOSPRAXCompressEvent AValue) { FOnCompress = std::move(AValue); }
    const TOSPRAXDecompressEvent& OnDecompress() const { return FOnDecompress; }
    void SetOnDecompress(TOSPRAXDecompressEvent AValue) { FOnDecompress = std::move(AValue); }
    const TOSPRAXTextIndexFilterEvent& OnTextIndexFilter() const { return FOnTextIndexFilter; }
    void SetOnTextIndexFilter(TOSPRAXTextIndexFilterEvent AValue) { FOnTextIndexFilter = std::move(AValue); }
    const TOSPRAXTextIndexTokenFilterEvent& OnTextIndexTokenFilter() const { return FOnTextIndexTokenFilter; }
    void SetOnTextIndexTokenFilter(TOSPRAXTextIndexTokenFilterEvent AValue)
    {
        FOnTextIndexTokenFilter = std::move(AValue);
    }
    const TOSPRAXFunctionEvent& OnCustomFunction() const { return FOnCustomFunction; }
    void SetOnCustomFunction(TOSPRAXFunctionEvent AValue) { FOnCustomFunction = std::move(AValue); }
    const TOSPRAXGetFunctionsEvent& OnGetCustomFunctions() const { return FOnGetCustomFunctions; }
    void SetOnGetCustomFunctions(TOSPRAXGetFunctionsEvent AValue) { FOnGetCustomFunctions = std::move(AValue); }
    const TOSPRAXTriggerEvent& OnTrigger() const { return FOnTrigger; }
    void SetOnTrigger(TOSPRAXTriggerEvent AValue) { FOnTrigger = std::move(AValue); }
    const TOSPRAXErrorEvent& OnError() const { return FOnError; }
    void SetOnError(TOSPRAXErrorEvent AValue) { FOnError = std::move(AValue); }
    const TOSPRAXRecordLockTriggerEvent& OnRecordLockTrigger() const { return FOnRecordLockTrigger; }
    void SetOnRecordLockTrigger(TOSPRAXRecordLockTriggerEvent AValue) { FOnRecordLockTrigger = std::move(AValue); }
    const TOSPRAXTransactionTriggerEvent& OnTransactionTrigger() const { return FOnTransactionTrigger; }
    void SetOnTransactionTrigger(TOSPRAXTransactionTriggerEvent AValue)
    {
        FOnTransactionTrigger = std::move(AValue);
    }
    const TOSPRAXSQLTriggerEvent& OnSQLTrigger() const { return FOnSQLTrigger; }
    void SetOnSQLTrigger(TOSPRAXSQLTriggerEvent AValue) { FOnSQLTrigger = std::move(AValue); }
    const TOSPRAXServerNotifyEvent& OnServerStart() const { return FOnServerStart; }
    void SetOnServerStart(TOSPRAXServerNotifyEvent AValue) { FOnServerStart = std::move(AValue); }
    const TOSPRAXServerNotifyEvent& OnServerStop() const { return FOnServerStop; }
    void SetOnServerStop(TOSPRAXServerNotifyEvent AValue) { FOnServerStop = std::move(AValue); }
    const TOSPRAXServerLogEventEvent& OnServerLogEvent() const { return FOnServerLogEvent; }
    void SetOnServerLogEvent(TOSPRAXServerLogEventEvent AValue) { FOnServerLogEvent = std::move(AValue); }
    const TOSPRAXServerLogCountEvent& OnServerLogCount() const { return FOnServerLogCount; }
    void SetOnServerLogCount(TOSPRAXServerLogCountEvent AValue) { FOnServerLogCount = std::move(AValue); }
    const TOSPRAXServerLogRecordEvent& OnServerLogRecord() const { return FOnServerLogRecord; }
    void SetOnServerLogRecord(TOSPRAXServerLogRecordEvent AValue) { FOnServerLogRecord = std::move(AValue); }
    const TOSPRAXServerConnectEvent& OnServerConnect() const { return FOnServerConnect; }
    void SetOnServerConnect(TOSPRAXServerConnectEvent AValue) { FOnServerConnect = std::move(AValue); }
    const TOSPRAXServerReconnectEvent& OnServerReconnect() const { return FOnServerReconnect; }
    void SetOnServerReconnect(TOSPRAXServerReconnectEvent AValue) { FOnServerReconnect = std::move(AValue); }
    const TOSPRAXServerLoginEvent& OnServerLogin() const { return FOnServerLogin; }
    void SetOnServerLogin(TOSPRAXServerLoginEvent AValue) { FOnServerLogin = std::move(AValue); }
    const TOSPRAXServerLogoutEvent& OnServerLogout() const { return FOnServerLogout; }
    void SetOnServerLogout(TOSPRAXServerLogoutEvent AValue) { FOnServerLogout = std::move(AValue); }
    const TOSPRAXServerDisconnectEvent& OnServerDisconnect() const { return FOnServerDisconnect; }
    void SetOnServerDisconnect(TOSPRAXServerDisconnectEvent AValue) { FOnServerDisconnect = std::move(AValue); }
    const TOSPRAXServerScheduledEventEvent& OnServerScheduledEvent() const { return FOnServerScheduledEvent; }
    void SetOnServerScheduledEvent(TOSPRAXServerScheduledEventEvent AValue)
    {
        FOnServerScheduledEvent = std::move(AValue);
    }
    const TOSPRAXServerProcedureEvent& OnServerProcedure() const { return FOnServerProcedure; }
    void SetOnServerProcedure(TOSPRAXServerProcedureEvent AValue) { FOnServerProcedure = std::move(AValue); }

    // ---- Full-text words ----

    // The 22 default stop words appended to AStopWordsList, and the default space and include characters.
    static void GetDefaultTextIndexParams(TOSPRAXLocaleStringList& AStopWordsList, TOSPRAXCharSet& ATextSpaceChars,
                                          TOSPRAXCharSet& ATextIncludeChars);
    static TOSPRAXCharSet GetDefaultTextIndexSpaceChars();
    static TOSPRAXCharSet GetDefaultTextIndexIncludeChars();
    // A field's text through the OnTextIndexFilter hook: the hook's text, or the input itself without the hook or
    // when it raises.
    std::string TextIndexFilter(const std::string& ATableName, const std::string& AFieldName, const char* AInBuffer,
                                int32_t AInBytes) const;
    // Whether a word goes into a word list (the OnTextIndexTokenFilter hook; true without it or when it raises).
    void TextIndexTokenFilter(const std::string& ATableName, const std::string& AFieldName,
                              const std::string& ATextIndexToken, bool& AInclude) const;
    // The words of the buffer in AWordList (cleared first; its locale is the caller's): each word's first position,
    // or with AOccurrences its count (at most 65,535). With APartialWords a "*" is a word character and stays in the
    // word. A word keeps at most MaxTextWordLength characters.
    void BuildWordList(const std::string& ATableName, const std::string& AFieldName, const char* AWordBuffer,
                       int32_t AWordBufferSize, TOSPRAXLocaleStringList& AWordList, const TOSPRAXCharSet& ASpaceChars,
                       const TOSPRAXCharSet& AIncludeChars, bool AOccurrences, bool APartialWords) const;
    static constexpr int32_t MaxTextWordLength = 60;

    // ---- Triggers ----
    // Each hands its arguments to its hook; while the hook runs the session is marked as running inside the engine
    // (a nested trigger keeps the mark). A hook's exception passes through after the mark is restored.

    void Trigger(uint8_t ATriggerType, TOSPRAXSessionManager* ASessionManager,
                 TOSPRAXDatabaseManager* ADatabaseManager, TOSPRAXCursor* ACursor, int32_t ARecordNumber,
                 uint8_t* ARecordBuffer, uint8_t* AOldRecordBuffer);
    void Error(uint8_t AErrorType, TOSPRAXSessionManager* ASessionManager, TOSPRAXDatabaseManager* ADatabaseManager,
               TOSPRAXCursor* ACursor, int32_t ARecordNumber, uint8_t* ARecordBuffer, const std::exception& AE,
               uint8_t& AResponse);
    void RecordLockTrigger(uint8_t ATriggerType, TOSPRAXSessionManager* ASessionManager,
                           TOSPRAXDatabaseManager* ADatabaseManager, TOSPRAXCursor* ACursor, int32_t ARecordNumber);
    void TransactionTrigger(uint8_t ATriggerType, TOSPRAXSessionManager* ASessionManager,
                            TOSPRAXDatabaseManager* ADatabaseManager, const std::vector<std::string>* ATables);
    void SQLTrigger(TOSPRAXSessionManager* ASessionManager, TOSPRAXDatabaseManager* ADatabaseManager,
                    uint8_t AStatementType, const std::string& ASQL, double AExecutionTime, int32_t ARowsAffected);

    // ---- Database server administration ----
    // Nothing happens unless IsServer: lists come back empty, counts 0, queries False. Errors carry the server's
    // name as their remote name.

    void GetServerUserNames(std::vector<std::string>& AList);
    void GetServerUser(const std::string& AUserName, TOSPRAXServerUser& AUser);
    void AddServerUser(const std::string& AUserName, const TOSPRAXServerUser& AUser);
    void ModifyServerUser(const std::string& AUserName, const TOSPRAXServerUser& AUser);
    void ModifyServerUserPassword(const std::string& AUserName, const std::string& AUserPassword);
    void DeleteServerUser(const std::string& AUserName);
    void GetServerDatabaseNames(std::vector<std::string>& AList);
    void GetServerDatabase(const std::string& ADatabaseName, TOSPRAXServerDatabase& ADatabase);
    void AddServerDatabase(const std::string& ADatabaseName, const TOSPRAXServerDatabase& ADatabase);
    void ModifyServerDatabase(const std::string& ADatabaseName, const TOSPRAXServerDatabase& ADatabase);
    void DeleteServerDatabase(const std::string& ADatabaseName);
    void GetServerDatabaseUserNames(const std::string& ADatabaseName, std::vector<std::string>& AList);
    void GetServerDatabaseUser(const std::string& ADatabaseName, const std::string& AAuthorizedUser,
                               int32_t& AUserRights);
    void AddServerDatabaseUser(const std::string& ADatabaseName, const std::string& AAuthorizedUser,
                               int32_t ARightsToAssign);
    void ModifyServerDatabaseUser(const std::string& ADatabaseName, const std::string& AAuthorizedUser,
                                  int32_t ARightsToAssign);
    void DeleteServerDatabaseUser(const std::string& ADatabaseName, const std::string& AAuthorizedUser);
    void GetServerProcedureNames(std::vector<std::string>& AList);
    void GetServerProcedure(const std::string& AProcedureName, std::string& AProcedureDescription);
    void AddServerProcedure(const std::string& AProcedureName, const std::string& AProcedureDescription);
    void ModifyServerProcedure(const std::string& AProcedureName, const std::string& AProcedureDescription);
    void DeleteServerProcedure(const std::string& AProcedureName);
    void GetServerProcedureUserNames(const std::string& AProcedureName, std::vector<std::string>& AList);
    void GetServerProcedureUser(const std::string& AProcedureName, const std::string& AAuthorizedUser,
                                int32_t& AUserRights);
    void AddServerProcedureUser(const std::string& AProcedureName, const std::string& AAuthorizedUser,
                                int32_t ARightsToAssign);
    void ModifyServerProcedureUser(const std::string& AProcedureName, const std::string& AAuthorizedUser,
                                   int32_t ARightsToAssign);
    void DeleteServerProcedureUser(const std::string& AProcedureName, const std::string& AAuthorizedUser);
    void GetServerEventNames(std::vector<std::string>& AList);
    void GetServerEvent(const std::string& AEventName, TOSPRAXServerEvent& AEvent);
    void AddServerEvent(const std::string& AEventName, const TOSPRAXServerEvent& AEvent);
    void ModifyServerEvent(const std::string& AEventName, const TOSPRAXServerEvent& AEvent);
    void DeleteServerEvent(const std::string& AEventName);
    void GetServerConfig(TOSPRAXServerConfig& AConfig);
    // The connect time-out is raised to at least 60 seconds; the dead-session sweep takes the new interval.
    void ModifyServerConfig(const TOSPRAXServerConfig& AConfig);
    void StartAdminServer();
    void StopAdminServer();
    void StartMainServer();
    void StopMainServer();
    double GetServerUTCDateTime();
    int64_t GetServerUpTime();
    double GetServerMemoryUsage();
    int32_t GetServerSessionCount();
    int32_t GetServerConnectedSessionCount();
    bool GetServerSessionInfo(int32_t ASessionNum, TOSPRAXServerSessionInfo& AInfo);
    bool DisconnectServerSession(int32_t ASessionID);
    bool RemoveServerSession(int32_t ASessionID);
    // The server, while the engine runs as one.
    TOSPRAXEngineServer* Server() const { return FServer.get(); }
    // A host that made the server itself (with options the factory does not take) hands it over: the engine then owns
    // it as one made at initialisation (server administration, ServerStop, freed at Reset). Needs an initialised
    // server engine without a server of its own.
    void AdoptServer(std::unique_ptr<TOSPRAXEngineServer> AServer);

    // ---- Server events (raised by the server; each calls its hook only for a server) ----

    void ServerStart();
    void ServerStop();
    void LogServerEvent(const TOSPRAXLogRecord& ALogRecord);
    int32_t GetServerLogCount();
    TOSPRAXLogRecord GetServerLogRecord(int32_t ANumber);
    TOSPRAXBaseObject* ServerConnect(bool AIsEncrypted, const std::string& AConnectAddress);
    void ServerReconnect(bool AIsEncrypted, const std::string& AConnectAddress, TOSPRAXBaseObject* AUserData);
    void ServerLogin(const std::string& AUserName, TOSPRAXBaseObject* AUserData);
    void ServerLogout(TOSPRAXBaseObject*& AUserData);
    void ServerDisconnect(TOSPRAXBaseObject* AUserData, const std::string& ALastConnectAddress);
    void ServerScheduledEvent(const std::string& AEventName, bool& ACompleted);
    // Marks the session as running inside the engine while the hook runs.
    void ServerProcedure(TOSPRAXSessionManager* ASessionManager, const std::string& AProcedureName,
                         uint16_t AInParamCount, const TOSPRAXFieldDefinition* const* AInParamDefinitions,
                         const uint8_t* AInRecordBuffer, TOSPRAXProcedureResult& AResult);

    // ---- Locales ----

    // Builds the list: "ANSI Standard" (ID 0) first, then the known locales sorted by name.
    void PopulateLocales();
    int32_t LocaleCount() const { return FLocaleList.Count(); }
    TOSPRAXLocale* GetLocale(int AIndex) const { return FLocaleList.ObjectAs<TOSPRAXLocale>(AIndex); }
    // 0, or a locale the system knows.
    static bool IsValidLocale(int32_t ALocaleID);
    // Short names compare without regard to case.
    bool IsValidLocaleConstant(const std::string& ALocaleConstant) const;
    int32_t ConvertLocaleConstantToID(const std::string& ALocaleConstant) const;
    std::string ConvertIDToLocaleConstant(int32_t ALocaleID) const;
    // The locale's character map; the identity for 0 and for an unknown ID.
    const TOSPRAXLocaleCharMap& GetLocaleCharMap(int32_t ALocaleID);
    // Every short name in list order with its locale ID.
    void GetLocaleNames(std::vector<std::pair<std::string, int32_t>>& AList) const;
    // The process's format settings are changed only between these two, and restored before the unlock.
    void LockLocaleSettings() { FLocaleSection.Enter(); }
    void UnlockLocaleSettings() { FLocaleSection.Leave(); }
    static void GetDefaultLocaleSettings(int32_t ALocaleID, TOSPRAXLocaleSettings& ALocaleSettings);
    void GetLocaleSettings(TOSPRAXLocaleSettings& ALocaleSettings);
    // The three Int32 fields are kept as bytes.
    void SetLocaleSettings(const TOSPRAXLocaleSettings& ANewLocaleSettings);

    // ---- File services (negated engine codes for failures; 0 or a handle for success) ----

    // Binary search by name (trimmed; case ignored, for disk files only in the last path component); on a miss,
    // AIndexPos is the insertion position. The caller holds the list's lock.
    bool FindFile(const std::string& AValue, bool AIsMemory, int& AIndexPos);
    bool FileExists(const std::string& AValue, bool AIsMemory, bool AIsHidden);
    // Clears AList and adds the names matching ADirMask ("*" any run, other characters themselves, case ignored).
    void GetFileNames(bool AIsMemory, const std::string& ADirMask, bool AIncludePath, bool AIncludeExtensions,
                      std::vector<std::string>& AList);
    // ATempDirectory, the first 5 digits of the thread ID, the lowest counter from 0 that gives a free name, and
    // AExtension.
    std::string GetTempFileName(const std::string& ATempDirectory, const std::string& AExtension, bool AIsMemory,
                                bool AIsHidden);
    int32_t CreateFile(const std::string& AValue, bool AIsMemory, TOSPRAXFile*& ANewFile, bool AIsTemporary,
                       bool AIsHidden);
    int32_t OpenFile(const std::string& AValue, bool AIsMemory, TOSPRAXFile*& ANewFile, bool& AIsMarkedReadOnly,
                     bool& AIsReadOnly, bool AIsExclusive, bool AIsTemporary, bool AIsHidden);
    int32_t CloseFile(TOSPRAXFile* AExistingFile, bool AIsMemory, int32_t AFileHandle);
    int32_t RenameFile(const std::string& AValue, bool AIsMemory, const std::string& ANewName);
    int32_t DeleteFile(const std::string& AValue, bool AIsMemory);
    // Copy streams: a plain copy is the file's bytes; a compressed one starts with the digest of "OSPRAX_COMP" and
    // the level, then chunks of an Int32 size and one zlib stream of at most 65,536 bytes each.
    int32_t CopyToFile(TOSPRAXFile* AFromFile, int32_t AFromHandle, bool AToIsMemory, const std::string& AToName,
                       uint8_t ACompression, const TOSPRAXCopyFileEvent& AOnCopyFile, uint16_t AProgressPercent);
    int32_t CopyFromFile(TOSPRAXFile* AToFile, int32_t AToHandle, bool AFromIsMemory, const std::string& AFromName,
                         const TOSPRAXCopyFileEvent& AOnCopyFile, uint16_t AProgressPercent);
    int32_t CopyToHandle(TOSPRAXFile* AFromFile, int32_t AFromHandle, TOSPRAXFile* AToFile, int32_t AToHandle,
                         uint8_t ACompression, const TOSPRAXCopyFileEvent& AOnCopyFile, uint16_t AProgressPercent);
    int32_t CopyFromHandle(TOSPRAXFile* AToFile, int32_t AToHandle, TOSPRAXFile* AFromFile, int32_t AFromHandle,
                           int64_t ATotalBytes, const TOSPRAXCopyFileEvent& AOnCopyFile, uint16_t AProgressPercent);
    int32_t SkipFromHandle(TOSPRAXFile* AFromFile, int32_t AFromHandle, int64_t ATotalBytes);
    // Number of listed file objects (open disk files; in-memory files).
    int32_t ListedFileCount(bool AIsMemory);

private:
    bool FInitialized = false;
    bool FIsServer = false;
    TOSPRAXCriticalSection FLocaleSection;
    std::unique_ptr<TOSPRAXEngineServer> FServer;
    mutable TOSPRAXCriticalSection FErrorSection;
    // The context of the last raised error, guarded by FErrorSection.
    uint16_t FLastErrorNumber = 0;
    int32_t FLastOSErrorNumber = 0;
    int32_t FLastSocketErrorNumber = 0;
    TOSPRAXErrorContext FLastError;
    TOSPRAXObjectList FLocaleList{true};
    TOSPRAXLocaleSettings FFormatSettings;
    int64_t FMaximumFileSize = 0;
    int32_t FMaximumNumRecords = 0;
    std::string FLockFileName = "osprax.lck";
    int64_t FFileLockByte = 0;
    int64_t FRecordLockByte = 0;
    int64_t FFileLockRange = 0;
    int64_t FTransLockRange = 0;
    int64_t FReadLockRange = 0;
    int64_t FWriteLockRange = 0;
    int64_t FTransWriteLockRange = 0;
    int64_t FRecordLockRange = 0;
    int64_t FTransLockByte = 0;
    int64_t FReadLockByte = 0;
    int64_t FWriteLockByte = 0;
    int64_t FTransWriteLockByte = 0;
    int64_t FSemaphoreLockByte = 0;
    int64_t FSemaphoreLockRange = 0;
    TOSPRAXObjectList FPhysicalFileList{true};
    TOSPRAXReadWriteLock FPhysicalFileListSection;
    TOSPRAXObjectList FMemoryFileList{true};
    TOSPRAXReadWriteLock FMemoryFileListSection;
    std::string FSignature{};
    TMD5Digest FSignatureDigest;
    std::string FDataExtension = ".dat";
    std::string FIndexExtension = ".idx";
    std::string FBlobExtension = ".blb";
    std::string FDataBackupExtension = ".dbk";
    std::string FIndexBackupExtension = ".ibk";
    std::string FBlobBackupExtension = ".bbk";
    std::string FDataUpgradeExtension = ".dup";
    std::string FIndexUpgradeExtension = ".iup";
    std::string FBlobUpgradeExtension = ".bup";
    std::string FDataTempExtension = ".dat";
    std::string FIndexTempExtension = ".idx";
    std::string FBlobTempExtension = ".blb";
    bool FTempTablesInDatabase = false;
    int32_t FMaxDataBufferSize = 32768;
    int32_t FMaxDataBufferCount = 8192;
    int32_t FMaxIndexBufferSize = 65536;
    int32_t FMaxIndexBufferCount = 8192;
    int32_t FMaxBlobBufferSize = 32768;
    int32_t FMaxBlobBufferCount = 8192;
    uint8_t FFilterIndexThreshhold = 1;
    uint16_t FReadLockTimeout = 90;
    TOSPRAXParseLimits FParseLimits;
    uint16_t FWriteLockTimeout = 90;
    uint16_t FTransLockTimeout = 90;
    uint16_t FMaxReadLockCount = 100;
    int32_t FMaxExprValueSize = 64 * 1024 * 1024;
    std::vector<TOSPRAXFunctionDefinition> FFunctionDefinitions{};
    TOSPRAXCryptoInitEvent FOnCryptoInit;
    TOSPRAXEncryptBlockEvent FOnEncryptBlock;
    TOSPRAXDecryptBlockEvent FOnDecryptBlock;
    TOSPRAXCryptoResetEvent FOnCryptoReset;
    TOSPRAXCompressEvent FOnCompress;
    TOSPRAXDecompressEvent FOnDecompress;
    TOSPRAXTextIndexFilterEvent FOnTextIndexFilter;
    TOSPRAXTextIndexTokenFilterEvent FOnTextIndexTokenFilter;
    TOSPRAXFunctionEvent FOnCustomFunction;
    TOSPRAXGetFunctionsEvent FOnGetCustomFunctions;
    TOSPRAXTriggerEvent FOnTrigger;
    TOSPRAXErrorEvent FOnError;
    TOSPRAXRecordLockTriggerEvent FOnRecordLockTrigger;
    TOSPRAXTransactionTriggerEvent FOnTransactionTrigger;
    TOSPRAXSQLTriggerEvent FOnSQLTrigger;
    TOSPRAXServerNotifyEvent FOnServerStart;
    TOSPRAXServerNotifyEvent FOnServerStop;
    TOSPRAXServerLogEventEvent FOnServerLogEvent;
    TOSPRAXServerLogCountEvent FOnServerLogCount;
    TOSPRAXServerLogRecordEvent FOnServerLogRecord;
    TOSPRAXServerConnectEvent FOnServerConnect;
    TOSPRAXServerReconnectEvent FOnServerReconnect;
    TOSPRAXServerLoginEvent FOnServerLogin;
    TOSPRAXServerLogoutEvent FOnServerLogout;
    TOSPRAXServerDisconnectEvent FOnServerDisconnect;
    TOSPRAXServerScheduledEventEvent FOnServerScheduledEvent;
    TOSPRAXServerProcedureEvent FOnServerProcedure;
    TOSPRAXObjectList FSessionManagerList{true};
    TOSPRAXCriticalSection FSessionManagerSection;

    // Runs a hook with the session marked as inside the engine; the old mark is restored unless it was False.
    template <class F> void RunInsideEngine(TOSPRAXSessionManager* ASessionManager, F&& AHook);
    // The base library's way to RaiseError.
    void RaiseLibraryError(uint16_t AErrorCode, const TOSPRAXErrorContext& AContext) override
    {
        RaiseError(AErrorCode, AContext);
    }
    // The server for an administration call, nullptr when not a server.
    TOSPRAXEngineServer* AdminServer() const { return FIsServer ? FServer.get() : nullptr; }
    [[noreturn]] void RaiseServerError(uint16_t AErrorCode, TOSPRAXErrorContext AContext = {});
    void ClearFileLists();
};

// The process's engine manager: the one held by the engine instance. Raises Exception when no engine instance
// exists yet.
TOSPRAXEngineManager* GetEngineManager();

} // namespace osprax
