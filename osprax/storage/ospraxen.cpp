// ISAM engine manager: life cycle, settings and lock geometry, sessions, cipher and compression, custom functions,
// trigger hooks and the database server's administration and events.
#include "osprax/storage/ospraxen.h"

#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <mutex>

#include "foundation/cvnstream.h"
#include "osprax/storage/ospraxen_files.h"
#include "osprax/storage/ospraxen_session.h"

namespace osprax {

namespace {

// Taken by SetEngineServerFactory when it stores a factory and by Initialize when it copies one.
std::mutex ServerFactoryLock;
TOSPRAXEngineServerFactory ServerFactory; // guarded by ServerFactoryLock

// A memory stream that refuses to grow past a limit: inflation into it stops there.
class TBoundedMemoryStream : public TCVNMemoryStream {
public:
    explicit TBoundedMemoryStream(int64_t AMaximumSize) : TCVNMemoryStream(65536), FMaximumSize(AMaximumSize) {}
    // The base stream asks this virtual method for its limit, so a small compressed input cannot
    // expand beyond what the caller of Decompress allows.
    int64_t GetMaximumSize() override { return FMaximumSize; }

private:
    int64_t FMaximumSize;
};

} // namespace

// Replaces the factory for engines initialised later. An engine that already has its server is not
// affected.
void SetEngineServerFactory(TOSPRAXEngineServerFactory AFactory)
{
    std::lock_guard<std::mutex> guard(ServerFactoryLock);
    ServerFactory = std::move(AFactory);
}

const TMD5Digest& DefaultSignatureDigest()
{
    // Computed on first use, which the language makes thread-safe for a local static. The returned
    // reference stays valid as long as the process runs its normal code.
    static const TMD5Digest digest = MD5DigestOfString(OSPRAXDefaultSignature);
    return digest;
}

// ---- Life cycle ---------------------------------------------------------------------------------------------------

namespace {

// The default cache limit of a table file in bytes: a 256th of the machine's memory, between 4 and 64 MB. A cache only
// grows as far as the file is read (or a transaction writes), so small tables take little of it.
int32_t MachineCacheBytes()
{
    // Measured once per process, so engine managers created later get the same limits.
    static const int32_t bytes = [] {
        const long pages = ::sysconf(_SC_PHYS_PAGES);
        const long pageSize = ::sysconf(_SC_PAGESIZE);
        // If the system does not answer, memory counts as 0 and the clamp below gives 4 MB. The
        // product is taken in 64 bits because it exceeds 32 on ordinary machines.
        const int64_t memory = pages > 0 && pageSize > 0 ? int64_t(pages) * pageSize : 0;
        // 512 MB of memory gives 2 MB, raised to 4; 8 GB gives 32 MB; 16 GB reaches 64 MB, and
        // more memory adds nothing. The upper bound also keeps the value within int32_t.
        return int32_t(std::clamp<int64_t>(memory / 256, int64_t(4) << 20, int64_t(64) << 20));
    }();
    return bytes;
}

} // namespace

TOSPRAXEngineManager::TOSPRAXEngineManager()
{
    // Record and index caches sized to the machine: reads of a table that fits are served without system calls.
    FMaxDataBufferSize = MachineCacheBytes();
    // The count limit is derived from the byte limit, one buffer for each 16 bytes: at 64 MB that
    // is 4194304 buffers.
    FMaxDataBufferCount = MachineCacheBytes() / 16;
    FMaxIndexBufferSize = MachineCacheBytes();
    // One index buffer for each 1024 bytes: at 64 MB that is 65536 buffers.
    FMaxIndexBufferCount = MachineCacheBytes() / 1024;
    // Goes through the setter so that the signature and its digest are both set from the start.
    SetSignature(std::string(OSPRAXDefaultSignature));
    GetDefaultLocaleSettings(0, FFormatSettings);
}

TOSPRAXEngineManager::~TOSPRAXEngineManager()
{
    try {
        Reset();
    } catch (...) {
        // A destructor does not raise; what Reset could not free goes with the members.
    }
}

// Sets the limits and the lock layout, collects the custom functions and, for a server engine,
// creates the server. FInitialized is set last, so an exception on the way does not mark the
// engine as ready.
void TOSPRAXEngineManager::Initialize(const std::string& ALockFile, const TOSPRAXServerSettings& ASettings)
{
    PopulateLocales();
    // The process's pseudo-random generator, from which the lock managers draw read-lock slots, is seeded from the
    // system's random source on first use.
    FLockFileName = ALockFile;
    FMaximumFileSize = 128000000000LL;
    FMaximumNumRecords = 1000000000;
    // Lock positions are counted down from the top of the 64-bit range, far above
    // FMaximumFileSize, so they do not meet real file data. Processes that lock the same files
    // have to work with the same numbers.
    FFileLockByte = INT64_MAX;
    FRecordLockByte = INT64_MAX;
    FFileLockRange = 65535;
    FTransLockRange = 4096;
    FReadLockRange = 65535;
    FWriteLockRange = 65535;
    // The product of FTransLockRange and FWriteLockRange, 268431360, written out as numbers: a
    // change to either range has to be repeated here.
    FTransWriteLockRange = 4096LL * 65535;
    // As wide as the highest number of records, so that each record number can have a position of
    // its own.
    FRecordLockRange = FMaximumNumRecords;
    // Each base lies below the previous one by that one's range: the transaction base is 65535
    // under the file base, and the read base another 4096 lower, 69631 in all. Changing a range
    // moves the bases after it.
    FTransLockByte = FFileLockByte - FFileLockRange;
    FReadLockByte = FTransLockByte - FTransLockRange;
    // The read, write and transaction write areas start at the same position, so they are not
    // separate from each other as the file and transaction areas are.
    FWriteLockByte = FReadLockByte;
    FTransWriteLockByte = FReadLockByte;
    // Lies below the record area, 1000000000 under its base, so raising FMaximumNumRecords moves
    // the semaphores as well.
    FSemaphoreLockByte = FRecordLockByte - FRecordLockRange;
    FSemaphoreLockRange = 1024;
    if (FOnGetCustomFunctions) {
        std::vector<TOSPRAXFunctionDefinition> definitions;
        FOnGetCustomFunctions(definitions);
        // Definitions beyond the limit are dropped from the end. The rest keep their positions,
        // which GetFunctionDefinitionByPos relies on.
        if (definitions.size() > static_cast<size_t>(MaxFunctionDefinitions))
            definitions.resize(MaxFunctionDefinitions);
        FFunctionDefinitions = std::move(definitions);
    }
    // A server that already exists is kept, so a repeated call does not replace it or use the new
    // settings for it.
    if (FIsServer && !FServer) {
        TOSPRAXEngineServerFactory factory;
        {
            // Only the copy is made under the lock. The factory runs after it is released, so it
            // may take its time or set another factory without a deadlock.
            std::lock_guard<std::mutex> guard(ServerFactoryLock);
            factory = ServerFactory;
        }
        if (!factory)
            throw Exception(String(u"The ISAM database server is not available"));
        FServer = factory(ASettings);
    }
    FInitialized = true;
}

// Takes the engine back to the state before Initialize, with the server going first and the
// sessions after it. Pointers to sessions and function definitions obtained earlier must not be
// used afterwards.
void TOSPRAXEngineManager::Reset()
{
    if (FIsServer)
        FServer.reset();
    {
        // The lock is held for the clearing alone and is free again before the file lists are
        // cleared.
        TCVNCriticalSectionGuard guard(FSessionManagerSection);
        FSessionManagerList.Clear();
    }
    // The definitions are gone, so the count goes to 0 with them: a count kept over freed definitions would hand out
    // dangling entries.
    FFunctionDefinitions.clear();
    ClearFileLists();
    FLocaleList.Clear();
    FInitialized = false;
}

// The byte is an index into the table: 0 gives "1.00", 6 gives "4.00", and 7 or more gives an
// empty string instead of reading past the end.
std::string TOSPRAXEngineManager::VersionToStr(uint8_t AVersionByte)
{
    static const char* const Versions[] = {"1.00", "1.02", "1.04", "1.08", "2.00", "3.00", "4.00"};
    return AVersionByte < std::size(Versions) ? std::string(Versions[AVersionByte]) : std::string();
}

// Creates a session that belongs to the engine's list. The caller gets a plain pointer, must not
// delete it, and gives it back through CloseSession.
TOSPRAXSessionManager* TOSPRAXEngineManager::StartSession()
{
    TCVNCriticalSectionGuard guard(FSessionManagerSection);
    auto session = std::make_unique<TOSPRAXSessionManager>(this);
    TOSPRAXSessionManager* result = session.get();
    FSessionManagerList.Add(session.release());
    return result;
}

// Uses the same lock as StartSession, so sessions can be opened and closed from several threads.
// The caller should treat its pointer as gone after this call.
void TOSPRAXEngineManager::CloseSession(TOSPRAXSessionManager* AValue)
{
    TCVNCriticalSectionGuard guard(FSessionManagerSection);
    FSessionManagerList.Remove(AValue);
}

// The number is right at the moment of the call; another thread may change it as soon as the lock
// is released.
int32_t TOSPRAXEngineManager::SessionCount()
{
    TCVNCriticalSectionGuard guard(FSessionManagerSection);
    return FSessionManagerList.Count();
}

// The digest is derived from the signature, so the two fields are changed together here. Setting
// FSignature alone would leave a digest of the old text.
void TOSPRAXEngineManager::SetSignature(const std::string& AValue)
{
    FSignature = AValue;
    FSignatureDigest = MD5DigestOfString(AValue);
}

// ---- Cipher -------------------------------------------------------------------------------------------------------

void TOSPRAXEngineManager::CryptoInit(const void* AKey, int32_t AKeyLen, TOSPRAXCryptoData& AOutData,
                                      int32_t& AOutDataBytes)
{
    // A handler replaces the built-in Blowfish state with one of its own form. The block and reset
    // methods cast to the Blowfish state when they have no handler, so the four cipher handlers
    // have to be set together.
    if (FOnCryptoInit) {
        FOnCryptoInit(AKey, AKeyLen, AOutData, AOutDataBytes);
        return;
    }
    auto state = std::make_shared<TOSPRAXBlowfishState>();
    BlowfishInit(*state, AKey, static_cast<size_t>(AKeyLen));
    // Reports the size of the state, not of the key, to the caller.
    AOutDataBytes = static_cast<int32_t>(BlowfishStateSize);
    AOutData = std::move(state);
}

// Encrypts one 8-byte block in place. AData must be a state made by CryptoInit; it also carries
// the chaining value, so blocks have to be passed in their order in the buffer.
void TOSPRAXEngineManager::EncryptBlock(void* AData, void* ABlockBuffer)
{
    if (FOnEncryptBlock) {
        FOnEncryptBlock(AData, ABlockBuffer);
        return;
    }
    auto* block = static_cast<uint8_t*>(ABlockBuffer);
    BlowfishEncryptCBC(*static_cast<TOSPRAXBlowfishState*>(AData), block, block);
}

// The counterpart of EncryptBlock: the blocks must come in the same order, from a state that
// starts at the same chaining value.
void TOSPRAXEngineManager::DecryptBlock(void* AData, void* ABlockBuffer)
{
    if (FOnDecryptBlock) {
        FOnDecryptBlock(AData, ABlockBuffer);
        return;
    }
    auto* block = static_cast<uint8_t*>(ABlockBuffer);
    BlowfishDecryptCBC(*static_cast<TOSPRAXBlowfishState*>(AData), block, block);
}

// Puts the chain back to its start and leaves the key set-up as it is, so the state can serve the
// next buffer.
void TOSPRAXEngineManager::CryptoReset(void* AData)
{
    if (FOnCryptoReset) {
        FOnCryptoReset(AData);
        return;
    }
    BlowfishResetCBC(*static_cast<TOSPRAXBlowfishState*>(AData));
}

// Encrypts a buffer in place as one chain that starts and ends with a reset state, so each buffer
// can be decrypted without the ones before it.
void TOSPRAXEngineManager::Encrypt(void* AData, void* ABuffer, int32_t ABufferSize)
{
    auto* bytes = static_cast<uint8_t*>(ABuffer);
    try {
        // Works on whole blocks of 8: of 20 bytes, 0 to 15 are processed and the last 4 stay as
        // they were. A buffer to be covered completely needs a size that is a multiple of 8.
        for (int32_t i = 0; i + 8 <= ABufferSize; i += 8)
            EncryptBlock(AData, bytes + i);
    } catch (...) {
        // The state outlives this call. Left in the middle of a chain, it would make the next
        // buffer come out wrong.
        CryptoReset(AData);
        throw;
    }
    CryptoReset(AData);
}

// Mirrors Encrypt block by block and has to be given the same buffer size, so that both treat the
// same bytes.
void TOSPRAXEngineManager::Decrypt(void* AData, void* ABuffer, int32_t ABufferSize)
{
    auto* bytes = static_cast<uint8_t*>(ABuffer);
    try {
        for (int32_t i = 0; i + 8 <= ABufferSize; i += 8)
            DecryptBlock(AData, bytes + i);
    } catch (...) {
        // Reset on failure too, for the same reason as in Encrypt: the next buffer has to begin a
        // new chain.
        CryptoReset(AData);
        throw;
    }
    CryptoReset(AData);
}

// ---- Compression --------------------------------------------------------------------------------------------------

void TOSPRAXEngineManager::Compress(const void* AInBuffer, int32_t AInBytes, uint8_t ALevel,
                                    std::vector<uint8_t>& AOutBuffer)
{
    // Any failure, from a handler or from the stream, is only noted here and raised after the
    // handler block, so callers see a single error code for compression.
    bool failed = false;
    try {
        AOutBuffer.clear();
        if (FOnCompress) {
            FOnCompress(AInBuffer, AInBytes, ALevel, AOutBuffer);
        } else {
            // Checked for the built-in method alone: zlib levels run from 0 to 9. A handler
            // receives the arguments as they are and applies its own rules.
            if (AInBytes < 0 || ALevel > 9)
                throw Exception(String(u"Invalid compression arguments"));
            TCVNMemoryStream source;
            // SetMemory wants a non-const pointer, but the source stream is only read from.
            source.SetMemory(const_cast<void*>(AInBuffer), AInBytes);
            TCVNMemoryStream target(65536);
            source.Compress(target, cfZlib, ALevel);
            // The result is copied out, because the target stream and its memory end with this
            // block.
            AOutBuffer.assign(target.Memory(), target.Memory() + target.GetSize());
        }
    } catch (...) {
        failed = true;
    }
    if (failed)
        RaiseError(OSPRAX_COMPRESS);
}

// Restores data packed by Compress, with the same handler or built-in choice on both sides. The
// contents of AOutBuffer count only if no error is raised.
void TOSPRAXEngineManager::Decompress(const void* AInBuffer, int32_t AInBytes, std::vector<uint8_t>& AOutBuffer,
                                      int64_t AMaxOutBytes)
{
    bool failed = false;
    try {
        AOutBuffer.clear();
        if (FOnDecompress) {
            FOnDecompress(AInBuffer, AInBytes, AOutBuffer);
            // A handler is not told the limit, so its output is measured afterwards. A result of
            // exactly AMaxOutBytes is accepted.
            failed = static_cast<int64_t>(AOutBuffer.size()) > AMaxOutBytes;
        } else {
            if (AInBytes < 0)
                throw Exception(String(u"Invalid compressed data"));
            TCVNMemoryStream source;
            source.SetMemory(const_cast<void*>(AInBuffer), AInBytes);
            // Here the limit acts during inflation, so the output does not have to be produced in
            // full before it is refused.
            TBoundedMemoryStream target(AMaxOutBytes);
            source.Decompress(target, cfZlib);
            AOutBuffer.assign(target.Memory(), target.Memory() + target.GetSize());
        }
    } catch (...) {
        failed = true;
    }
    if (failed)
        RaiseError(OSPRAX_UNCOMPRESS);
}

// ---- Custom functions ---------------------------------------------------------------------------------------------

const TOSPRAXFunctionDefinition* TOSPRAXEngineManager::GetFunctionDefinitionByPos(uint16_t AFunctionIndex) const
{
    // Positions count from 1, so 0 and anything above the number of definitions give null. With
    // three definitions, 1 to 3 are valid.
    if (AFunctionIndex == 0 || AFunctionIndex > FFunctionDefinitions.size())
        return nullptr;
    // Points into the engine's own list, so it is good only until Reset clears that list or
    // Initialize replaces it.
    return &FFunctionDefinitions[AFunctionIndex - 1];
}

const TOSPRAXFunctionDefinition* TOSPRAXEngineManager::GetFunctionDefinitionByName(
    const std::string& ANameOfFunction) const
{
    // Searches in list order without regard to letter case. If two definitions share a name, the
    // first one is found.
    for (const TOSPRAXFunctionDefinition& definition : FFunctionDefinitions)
        if (CompareTextNoCase(definition.FunctionName, ANameOfFunction) == 0)
            return &definition;
    return nullptr;
}

void TOSPRAXEngineManager::CustomFunction(const std::string& AFunctionName, uint16_t AInParamCount,
                                          const TOSPRAXFieldDefinition* const* AInParamDefinitions,
                                          const uint8_t* AInRecordBuffer, uint8_t AResultDataType,
                                          uint8_t AResultSubType, int32_t& AResultSize,
                                          std::optional<std::vector<uint8_t>>& AResultBuffer)
{
    // Cleared before the handler is called, so the caller finds no result if there is no handler
    // or it supplies none. AResultSize is not touched here.
    AResultBuffer.reset();
    if (FOnCustomFunction)
        FOnCustomFunction(AFunctionName, AInParamCount, AInParamDefinitions, AInRecordBuffer, AResultDataType,
                          AResultSubType, AResultSize, AResultBuffer);
}

// ---- Triggers -----------------------------------------------------------------------------------------------------

template <class F> void TOSPRAXEngineManager::RunInsideEngine(TOSPRAXSessionManager* ASessionManager, F&& AHook)
{
    // Hooks can nest when one of them makes the engine fire another in the same session.
    // Remembering the earlier state lets only the outermost call clear the mark; an inner one
    // would otherwise clear it too soon.
    const bool wasInside = ASessionManager != nullptr && ASessionManager->InsideEngine();
    if (ASessionManager != nullptr)
        ASessionManager->SetInsideEngine(true);
    try {
        AHook();
    } catch (...) {
        // The mark is cleared on the failing path as well, or the session would count as inside
        // the engine after the hook has ended.
        if (ASessionManager != nullptr && !wasInside)
            ASessionManager->SetInsideEngine(false);
        throw;
    }
    if (ASessionManager != nullptr && !wasInside)
        ASessionManager->SetInsideEngine(false);
}

void TOSPRAXEngineManager::Trigger(uint8_t ATriggerType, TOSPRAXSessionManager* ASessionManager,
                                   TOSPRAXDatabaseManager* ADatabaseManager, TOSPRAXCursor* ACursor,
                                   int32_t ARecordNumber, uint8_t* ARecordBuffer, uint8_t* AOldRecordBuffer)
{
    // With no handler set, neither the hook nor the session's mark is touched. The other trigger
    // methods below follow the same pattern.
    if (FOnTrigger)
        RunInsideEngine(ASessionManager, [&] {
            FOnTrigger(ATriggerType, ASessionManager, ADatabaseManager, ACursor, ARecordNumber, ARecordBuffer,
                       AOldRecordBuffer);
        });
}

void TOSPRAXEngineManager::Error(uint8_t AErrorType, TOSPRAXSessionManager* ASessionManager,
                                 TOSPRAXDatabaseManager* ADatabaseManager, TOSPRAXCursor* ACursor,
                                 int32_t ARecordNumber, uint8_t* ARecordBuffer, const std::exception& AE,
                                 uint8_t& AResponse)
{
    // AResponse is written by the handler alone. Without one it keeps the caller's value, so the
    // caller has to set its default before the call.
    if (FOnError)
        RunInsideEngine(ASessionManager, [&] {
            FOnError(AErrorType, ASessionManager, ADatabaseManager, ACursor, ARecordNumber, ARecordBuffer, AE,
                     AResponse);
        });
}

void TOSPRAXEngineManager::RecordLockTrigger(uint8_t ATriggerType, TOSPRAXSessionManager* ASessionManager,
                                             TOSPRAXDatabaseManager* ADatabaseManager, TOSPRAXCursor* ACursor,
                                             int32_t ARecordNumber)
{
    if (FOnRecordLockTrigger)
        RunInsideEngine(ASessionManager, [&] {
            FOnRecordLockTrigger(ATriggerType, ASessionManager, ADatabaseManager, ACursor, ARecordNumber);
        });
}

void TOSPRAXEngineManager::TransactionTrigger(uint8_t ATriggerType, TOSPRAXSessionManager* ASessionManager,
                                              TOSPRAXDatabaseManager* ADatabaseManager,
                                              const std::vector<std::string>* ATables)
{
    // The table list is passed on as a pointer and may be null, so a handler has to test it before
    // use.
    if (FOnTransactionTrigger)
        RunInsideEngine(ASessionManager,
                        [&] { FOnTransactionTrigger(ATriggerType, ASessionManager, ADatabaseManager, ATables); });
}

void TOSPRAXEngineManager::SQLTrigger(TOSPRAXSessionManager* ASessionManager, TOSPRAXDatabaseManager* ADatabaseManager,
                                      uint8_t AStatementType, const std::string& ASQL, double AExecutionTime,
                                      int32_t ARowsAffected)
{
    if (FOnSQLTrigger)
        RunInsideEngine(ASessionManager, [&] {
            FOnSQLTrigger(ASessionManager, ADatabaseManager, AStatementType, ASQL, AExecutionTime, ARowsAffected);
        });
}

// ---- Database server administration -------------------------------------------------------------------------------

void TOSPRAXEngineManager::RaiseServerError(uint16_t AErrorCode, TOSPRAXErrorContext AContext)
{
    // Adds the server's name to whatever context the caller filled in. The name is empty when the
    // engine has no server object.
    AContext.RemoteName = FServer ? FServer->Name() : std::string();
    RaiseError(AErrorCode, AContext);
}

void TOSPRAXEngineManager::GetServerUserNames(std::vector<std::string>& AList)
{
    // Emptied before the server is looked for, so without one the caller gets an empty list and
    // not its old contents. The other name lists below do the same.
    AList.clear();
    if (TOSPRAXEngineServer* server = AdminServer())
        server->Configuration().GetUserList(AList);
}

void TOSPRAXEngineManager::GetServerUser(const std::string& AUserName, TOSPRAXServerUser& AUser)
{
    // With no server the call does nothing: no error is raised and AUser stays as it was. Only a
    // server that does not know the name leads to the error.
    if (TOSPRAXEngineServer* server = AdminServer())
        if (!server->Configuration().GetUser(AUserName, AUser))
            RaiseServerError(OSPRAX_REMOTENOUSER, {.UserName = AUserName});
}

void TOSPRAXEngineManager::AddServerUser(const std::string& AUserName, const TOSPRAXServerUser& AUser)
{
    if (TOSPRAXEngineServer* server = AdminServer()) {
        // An empty name is refused before the configuration is asked, so a false result from
        // AddUser can be reported as a duplicate.
        if (AUserName.empty())
            RaiseServerError(OSPRAX_REMOTEINVUSER);
        if (!server->Configuration().AddUser(AUserName, AUser))
            RaiseServerError(OSPRAX_REMOTEDUPUSER, {.UserName = AUserName});
    }
}

void TOSPRAXEngineManager::ModifyServerUser(const std::string& AUserName, const TOSPRAXServerUser& AUser)
{
    // The configuration answers false for an unknown user, which becomes the error here; this call
    // does not create one.
    if (TOSPRAXEngineServer* server = AdminServer())
        if (!server->Configuration().ModifyUser(AUserName, AUser))
            RaiseServerError(OSPRAX_REMOTENOUSER, {.UserName = AUserName});
}

void TOSPRAXEngineManager::ModifyServerUserPassword(const std::string& AUserName, const std::string& AUserPassword)
{
    if (TOSPRAXEngineServer* server = AdminServer())
        if (!server->Configuration().ModifyUserPassword(AUserName, AUserPassword))
            RaiseServerError(OSPRAX_REMOTENOUSER, {.UserName = AUserName});
}

void TOSPRAXEngineManager::DeleteServerUser(const std::string& AUserName)
{
    if (TOSPRAXEngineServer* server = AdminServer())
        if (!server->Configuration().DeleteUser(AUserName))
            RaiseServerError(OSPRAX_REMOTENOUSER, {.UserName = AUserName});
}

void TOSPRAXEngineManager::GetServerDatabaseNames(std::vector<std::string>& AList)
{
    AList.clear();
    if (TOSPRAXEngineServer* server = AdminServer())
        server->Configuration().GetAllDatabaseList(AList);
}

void TOSPRAXEngineManager::GetServerDatabase(const std::string& ADatabaseName, TOSPRAXServerDatabase& ADatabase)
{
    if (TOSPRAXEngineServer* server = AdminServer())
        if (!server->Configuration().GetDatabase(ADatabaseName, ADatabase))
            RaiseServerError(OSPRAX_REMOTENODB, {.DatabaseName = ADatabaseName});
}

void TOSPRAXEngineManager::AddServerDatabase(const std::string& ADatabaseName, const TOSPRAXServerDatabase& ADatabase)
{
    TOSPRAXEngineServer* server = AdminServer();
    if (server == nullptr)
        return;
    // "Memory" and "Remote_Query" name the engine's own databases.
    if (ADatabaseName.empty() || CompareTextNoCase(ADatabaseName, "Memory") == 0 ||
        CompareTextNoCase(ADatabaseName, "Remote_Query") == 0)
        RaiseServerError(OSPRAX_REMOTEINVDB);
    // AddDatabase gives false for two reasons, and this flag tells them apart: set, the directory
    // was refused; clear, the name is already taken.
    bool directoryError = false;
    if (!server->Configuration().AddDatabase(ADatabaseName, ADatabase, directoryError)) {
        if (directoryError)
            RaiseServerError(OSPRAX_REMOTEINVDB);
        RaiseServerError(OSPRAX_REMOTEDUPDB, {.DatabaseName = ADatabaseName});
    }
}

void TOSPRAXEngineManager::ModifyServerDatabase(const std::string& ADatabaseName,
                                                const TOSPRAXServerDatabase& ADatabase)
{
    TOSPRAXEngineServer* server = AdminServer();
    if (server == nullptr)
        return;
    // The same flag as in AddServerDatabase, but a plain false means here that no database has
    // this name.
    bool directoryError = false;
    if (!server->Configuration().ModifyDatabase(ADatabaseName, ADatabase, directoryError)) {
        if (directoryError)
            RaiseServerError(OSPRAX_REMOTEINVDB);
        RaiseServerError(OSPRAX_REMOTENODB, {.DatabaseName = ADatabaseName});
    }
}

void TOSPRAXEngineManager::DeleteServerDatabase(const std::string& ADatabaseName)
{
    if (TOSPRAXEngineServer* server = AdminServer())
        if (!server->Configuration().DeleteDatabase(ADatabaseName))
            RaiseServerError(OSPRAX_REMOTENODB, {.DatabaseName = ADatabaseName});
}

void TOSPRAXEngineManager::GetServerDatabaseUserNames(const std::string& ADatabaseName,
                                                      std::vector<std::string>& AList)
{
    AList.clear();
    if (TOSPRAXEngineServer* server = AdminServer())
        if (!server->Configuration().GetDatabaseUserList(ADatabaseName, AList))
            RaiseServerError(OSPRAX_REMOTENODB, {.DatabaseName = ADatabaseName});
}

void TOSPRAXEngineManager::GetServerDatabaseUser(const std::string& ADatabaseName, const std::string& AAuthorizedUser,
                                                 int32_t& AUserRights)
{
    TOSPRAXEngineServer* server = AdminServer();
    if (server == nullptr)
        return;
    // The database is fetched only to see whether it exists. GetDatabaseUser returns a bare false,
    // so without this step a wrong database name would be reported as a missing user.
    TOSPRAXServerDatabase database;
    if (!server->Configuration().GetDatabase(ADatabaseName, database))
        RaiseServerError(OSPRAX_REMOTENODB, {.DatabaseName = ADatabaseName});
    if (!server->Configuration().GetDatabaseUser(ADatabaseName, AAuthorizedUser, AUserRights))
        RaiseServerError(OSPRAX_REMOTENODBUSER, {.UserName = AAuthorizedUser, .DatabaseName = ADatabaseName});
}

void TOSPRAXEngineManager::AddServerDatabaseUser(const std::string& ADatabaseName, const std::string& AAuthorizedUser,
                                                 int32_t ARightsToAssign)
{
    TOSPRAXEngineServer* server = AdminServer();
    if (server == nullptr)
        return;
    // With the database known to exist, a false result from AddDatabaseUser can be reported as a
    // user already entered.
    TOSPRAXServerDatabase database;
    if (!server->Configuration().GetDatabase(ADatabaseName, database))
        RaiseServerError(OSPRAX_REMOTENODB, {.DatabaseName = ADatabaseName});
    if (!server->Configuration().AddDatabaseUser(ADatabaseName, AAuthorizedUser, ARightsToAssign))
        RaiseServerError(OSPRAX_REMOTEDUPDBUSER, {.UserName = AAuthorizedUser, .DatabaseName = ADatabaseName});
}

void TOSPRAXEngineManager::ModifyServerDatabaseUser(const std::string& ADatabaseName,
                                                    const std::string& AAuthorizedUser, int32_t ARightsToAssign)
{
    TOSPRAXEngineServer* server = AdminServer();
    if (server == nullptr)
        return;
    // The existence check decides which error is raised: a missing database first, then a user
    // without an entry in it.
    TOSPRAXServerDatabase database;
    if (!server->Configuration().GetDatabase(ADatabaseName, database))
        RaiseServerError(OSPRAX_REMOTENODB, {.DatabaseName = ADatabaseName});
    if (!server->Configuration().ModifyDatabaseUser(ADatabaseName, AAuthorizedUser, ARightsToAssign))
        RaiseServerError(OSPRAX_REMOTENODBUSER, {.UserName = AAuthorizedUser, .DatabaseName = ADatabaseName});
}

void TOSPRAXEngineManager::DeleteServerDatabaseUser(const std::string& ADatabaseName,
                                                    const std::string& AAuthorizedUser)
{
    TOSPRAXEngineServer* server = AdminServer();
    if (server == nullptr)
        return;
    // Checked first, so that deleting from an unknown database names the database, not the user,
    // in the error.
    TOSPRAXServerDatabase database;
    if (!server->Configuration().GetDatabase(ADatabaseName, database))
        RaiseServerError(OSPRAX_REMOTENODB, {.DatabaseName = ADatabaseName});
    if (!server->Configuration().DeleteDatabaseUser(ADatabaseName, AAuthorizedUser))
        RaiseServerError(OSPRAX_REMOTENODBUSER, {.UserName = AAuthorizedUser, .DatabaseName = ADatabaseName});
}

void TOSPRAXEngineManager::GetServerProcedureNames(std::vector<std::string>& AList)
{
    AList.clear();
    if (TOSPRAXEngineServer* server = AdminServer())
        server->Configuration().GetAllProcedureList(AList);
}

void TOSPRAXEngineManager::GetServerProcedure(const std::string& AProcedureName, std::string& AProcedureDescription)
{
    // As with users, AProcedureDescription keeps its old value when there is no server, and an
    // unknown name raises the error.
    if (TOSPRAXEngineServer* server = AdminServer())
        if (!server->Configuration().GetProcedure(AProcedureName, AProcedureDescription))
            RaiseServerError(11300, {.ProcedureName = AProcedureName});
}

void TOSPRAXEngineManager::AddServerProcedure(const std::string& AProcedureName,
                                              const std::string& AProcedureDescription)
{
    if (TOSPRAXEngineServer* server = AdminServer()) {
        // Checked ahead of AddProcedure, whose false result is then reported with a different code
        // and the name in question.
        if (AProcedureName.empty())
            RaiseServerError(11299);
        if (!server->Configuration().AddProcedure(AProcedureName, AProcedureDescription))
            RaiseServerError(11301, {.ProcedureName = AProcedureName});
    }
}

void TOSPRAXEngineManager::ModifyServerProcedure(const std::string& AProcedureName,
                                                 const std::string& AProcedureDescription)
{
    if (TOSPRAXEngineServer* server = AdminServer())
        if (!server->Configuration().ModifyProcedure(AProcedureName, AProcedureDescription))
            RaiseServerError(11300, {.ProcedureName = AProcedureName});
}

void TOSPRAXEngineManager::DeleteServerProcedure(const std::string& AProcedureName)
{
    if (TOSPRAXEngineServer* server = AdminServer())
        if (!server->Configuration().DeleteProcedure(AProcedureName))
            RaiseServerError(11300, {.ProcedureName = AProcedureName});
}

void TOSPRAXEngineManager::GetServerProcedureUserNames(const std::string& AProcedureName,
                                                       std::vector<std::string>& AList)
{
    AList.clear();
    if (TOSPRAXEngineServer* server = AdminServer())
        if (!server->Configuration().GetProcedureUserList(AProcedureName, AList))
            RaiseServerError(11300, {.ProcedureName = AProcedureName});
}

void TOSPRAXEngineManager::GetServerProcedureUser(const std::string& AProcedureName,
                                                  const std::string& AAuthorizedUser, int32_t& AUserRights)
{
    TOSPRAXEngineServer* server = AdminServer();
    if (server == nullptr)
        return;
    // Filled and thrown away: the lookup serves only to separate an unknown procedure from a user
    // with no rights entry on it.
    std::string description;
    if (!server->Configuration().GetProcedure(AProcedureName, description))
        RaiseServerError(11300, {.ProcedureName = AProcedureName});
    if (!server->Configuration().GetProcedureUser(AProcedureName, AAuthorizedUser, AUserRights))
        RaiseServerError(11303, {.UserName = AAuthorizedUser, .ProcedureName = AProcedureName});
}

void TOSPRAXEngineManager::AddServerProcedureUser(const std::string& AProcedureName,
                                                  const std::string& AAuthorizedUser, int32_t ARightsToAssign)
{
    TOSPRAXEngineServer* server = AdminServer();
    if (server == nullptr)
        return;
    // Without this lookup an unknown procedure would be reported with the code raised when the
    // user cannot be added.
    std::string description;
    if (!server->Configuration().GetProcedure(AProcedureName, description))
        RaiseServerError(11300, {.ProcedureName = AProcedureName});
    if (!server->Configuration().AddProcedureUser(AProcedureName, AAuthorizedUser, ARightsToAssign))
        RaiseServerError(11304, {.UserName = AAuthorizedUser, .ProcedureName = AProcedureName});
}

void TOSPRAXEngineManager::ModifyServerProcedureUser(const std::string& AProcedureName,
                                                     const std::string& AAuthorizedUser, int32_t ARightsToAssign)
{
    TOSPRAXEngineServer* server = AdminServer();
    if (server == nullptr)
        return;
    // The procedure has to exist before its user entry can be changed; each of the two failures
    // has its own code.
    std::string description;
    if (!server->Configuration().GetProcedure(AProcedureName, description))
        RaiseServerError(11300, {.ProcedureName = AProcedureName});
    if (!server->Configuration().ModifyProcedureUser(AProcedureName, AAuthorizedUser, ARightsToAssign))
        RaiseServerError(11303, {.UserName = AAuthorizedUser, .ProcedureName = AProcedureName});
}

void TOSPRAXEngineManager::DeleteServerProcedureUser(const std::string& AProcedureName,
                                                     const std::string& AAuthorizedUser)
{
    TOSPRAXEngineServer* server = AdminServer();
    if (server == nullptr)
        return;
    // The same two-step check as for database users, so the error names what is really missing.
    std::string description;
    if (!server->Configuration().GetProcedure(AProcedureName, description))
        RaiseServerError(11300, {.ProcedureName = AProcedureName});
    if (!server->Configuration().DeleteProcedureUser(AProcedureName, AAuthorizedUser))
        RaiseServerError(11303, {.UserName = AAuthorizedUser, .ProcedureName = AProcedureName});
}

void TOSPRAXEngineManager::GetServerEventNames(std::vector<std::string>& AList)
{
    AList.clear();
    if (TOSPRAXEngineServer* server = AdminServer())
        server->Configuration().GetEventList(AList);
}

void TOSPRAXEngineManager::GetServerEvent(const std::string& AEventName, TOSPRAXServerEvent& AEvent)
{
    if (TOSPRAXEngineServer* server = AdminServer())
        if (!server->Configuration().GetEvent(AEventName, AEvent))
            RaiseServerError(11306, {.EventName = AEventName});
}

void TOSPRAXEngineManager::AddServerEvent(const std::string& AEventName, const TOSPRAXServerEvent& AEvent)
{
    if (TOSPRAXEngineServer* server = AdminServer()) {
        // An empty event name gets a code of its own, apart from the one raised when AddEvent
        // refuses the name.
        if (AEventName.empty())
            RaiseServerError(11305);
        if (!server->Configuration().AddEvent(AEventName, AEvent))
            RaiseServerError(11307, {.EventName = AEventName});
    }
}

void TOSPRAXEngineManager::ModifyServerEvent(const std::string& AEventName, const TOSPRAXServerEvent& AEvent)
{
    if (TOSPRAXEngineServer* server = AdminServer())
        if (!server->Configuration().ModifyEvent(AEventName, AEvent))
            RaiseServerError(11306, {.EventName = AEventName});
}

void TOSPRAXEngineManager::DeleteServerEvent(const std::string& AEventName)
{
    if (TOSPRAXEngineServer* server = AdminServer())
        if (!server->Configuration().DeleteEvent(AEventName))
            RaiseServerError(11306, {.EventName = AEventName});
}

void TOSPRAXEngineManager::GetServerConfig(TOSPRAXServerConfig& AConfig)
{
    // Both address lists are emptied first, so without a server no stale addresses remain. The
    // other members of AConfig are not reset.
    AConfig.AuthorizedAddresses.clear();
    AConfig.BlockedAddresses.clear();
    if (TOSPRAXEngineServer* server = AdminServer())
        server->Configuration().GetServer(AConfig);
}

void TOSPRAXEngineManager::ModifyServerConfig(const TOSPRAXServerConfig& AConfig)
{
    TOSPRAXEngineServer* server = AdminServer();
    if (server == nullptr)
        return;
    // A copy is adjusted because the caller's configuration is const and should not change.
    TOSPRAXServerConfig config = AConfig;
    // The shortest timeout accepted is 60: a value of 10 is stored as 60, while 300 stays. It is
    // raised without an error, so reading the configuration back can show a different number.
    if (config.ConnectTimeout < 60)
        config.ConnectTimeout = 60;
    server->Configuration().ModifyServer(config);
    // The configuration object only stores the value, so the server itself is told as well. It
    // receives 1000 times the configured number: 30 is passed as 30000.
    server->SetDeadSessionInterval(static_cast<uint32_t>(config.DeadSessionInterval) * 1000u);
}

void TOSPRAXEngineManager::StartAdminServer()
{
    // Starting or stopping has no effect and raises no error when AdminServer() gives no server.
    // The same holds for the three methods that follow.
    if (TOSPRAXEngineServer* server = AdminServer())
        server->StartAdminServer();
}

void TOSPRAXEngineManager::StopAdminServer()
{
    if (TOSPRAXEngineServer* server = AdminServer())
        server->StopAdminServer();
}

void TOSPRAXEngineManager::StartMainServer()
{
    if (TOSPRAXEngineServer* server = AdminServer())
        server->StartMainServer();
}

void TOSPRAXEngineManager::StopMainServer()
{
    if (TOSPRAXEngineServer* server = AdminServer())
        server->StopMainServer();
}

double TOSPRAXEngineManager::GetServerUTCDateTime()
{
    TOSPRAXEngineServer* server = AdminServer();
    // Returns 0 without a server, as do the other figures below, so a caller cannot tell that case
    // from a real value of 0.
    return server != nullptr ? server->GetUTCDateTime() : 0;
}

int64_t TOSPRAXEngineManager::GetServerUpTime()
{
    TOSPRAXEngineServer* server = AdminServer();
    return server != nullptr ? server->GetUpTime() : 0;
}

double TOSPRAXEngineManager::GetServerMemoryUsage()
{
    TOSPRAXEngineServer* server = AdminServer();
    return server != nullptr ? server->GetMemoryUsage() : 0;
}

int32_t TOSPRAXEngineManager::GetServerSessionCount()
{
    TOSPRAXEngineServer* server = AdminServer();
    return server != nullptr ? server->GetServerSessionCount() : 0;
}

int32_t TOSPRAXEngineManager::GetServerConnectedSessionCount()
{
    TOSPRAXEngineServer* server = AdminServer();
    return server != nullptr ? server->GetConnectedServerSessionCount() : 0;
}

bool TOSPRAXEngineManager::GetServerSessionInfo(int32_t ASessionNum, TOSPRAXServerSessionInfo& AInfo)
{
    TOSPRAXEngineServer* server = AdminServer();
    // False can mean that there is no server or that the server's own call returned false. AInfo
    // should be read only after true.
    return server != nullptr && server->GetServerSessionInfo(ASessionNum, AInfo);
}

bool TOSPRAXEngineManager::DisconnectServerSession(int32_t ASessionID)
{
    TOSPRAXEngineServer* server = AdminServer();
    return server != nullptr && server->DisconnectServerSession(ASessionID);
}

bool TOSPRAXEngineManager::RemoveServerSession(int32_t ASessionID)
{
    TOSPRAXEngineServer* server = AdminServer();
    return server != nullptr && server->RemoveServerSession(ASessionID);
}

// Takes over a server built elsewhere instead of by the factory. The parameter owns the server, so
// one that is refused is destroyed with it.
void TOSPRAXEngineManager::AdoptServer(std::unique_ptr<TOSPRAXEngineServer> AServer)
{
    // All four conditions must hold before the move: engine initialised, in server mode, with no
    // server yet, and a server actually passed in. A server already in place is thus not replaced.
    if (!FInitialized || !FIsServer || FServer || !AServer)
        throw Exception(String(u"The server can only be handed to an initialised server engine without one"));
    FServer = std::move(AServer);
}

// ---- Server events ------------------------------------------------------------------------------------------------

void TOSPRAXEngineManager::ServerStart()
{
    // Does not ask for FServer, unlike ServerStop: while the factory is still running inside
    // Initialize, the member is not yet assigned.
    if (FIsServer && FOnServerStart)
        FOnServerStart();
}

void TOSPRAXEngineManager::ServerStop()
{
    // Needs the server object as well, so no stop event is passed on once FServer is empty.
    if (FIsServer && FServer && FOnServerStop)
        FOnServerStop();
}

void TOSPRAXEngineManager::LogServerEvent(const TOSPRAXLogRecord& ALogRecord)
{
    if (FIsServer && FOnServerLogEvent)
        FOnServerLogEvent(ALogRecord);
}

int32_t TOSPRAXEngineManager::GetServerLogCount()
{
    // The handler answers through a reference, so the count starts at 0 for the case that none is
    // set.
    int32_t count = 0;
    if (FIsServer && FOnServerLogCount)
        FOnServerLogCount(count);
    return count;
}

TOSPRAXLogRecord TOSPRAXEngineManager::GetServerLogRecord(int32_t ANumber)
{
    // Without a handler the caller receives a default record, not an error.
    TOSPRAXLogRecord record;
    if (FIsServer && FOnServerLogRecord)
        FOnServerLogRecord(ANumber, record);
    return record;
}

TOSPRAXBaseObject* TOSPRAXEngineManager::ServerConnect(bool AIsEncrypted, const std::string& AConnectAddress)
{
    // The handler can attach an object of its own to the connection. The engine does not keep it
    // but returns it, and the caller passes it back with the later events; null means none was
    // attached.
    TOSPRAXBaseObject* userData = nullptr;
    if (FIsServer && FOnServerConnect)
        FOnServerConnect(AIsEncrypted, AConnectAddress, userData);
    return userData;
}

void TOSPRAXEngineManager::ServerReconnect(bool AIsEncrypted, const std::string& AConnectAddress,
                                           TOSPRAXBaseObject* AUserData)
{
    if (FIsServer && FOnServerReconnect)
        FOnServerReconnect(AIsEncrypted, AConnectAddress, AUserData);
}

void TOSPRAXEngineManager::ServerLogin(const std::string& AUserName, TOSPRAXBaseObject* AUserData)
{
    if (FIsServer && FOnServerLogin)
        FOnServerLogin(AUserName, AUserData);
}

// The pointer comes by reference, so the handler can free its object and clear or replace the
// caller's pointer in one step.
void TOSPRAXEngineManager::ServerLogout(TOSPRAXBaseObject*& AUserData)
{
    if (FIsServer && FOnServerLogout)
        FOnServerLogout(AUserData);
}

void TOSPRAXEngineManager::ServerDisconnect(TOSPRAXBaseObject* AUserData, const std::string& ALastConnectAddress)
{
    if (FIsServer && FOnServerDisconnect)
        FOnServerDisconnect(AUserData, ALastConnectAddress);
}

void TOSPRAXEngineManager::ServerScheduledEvent(const std::string& AEventName, bool& ACompleted)
{
    // ACompleted is left to the handler. If none is set it keeps the value the caller gave it.
    if (FIsServer && FOnServerScheduledEvent)
        FOnServerScheduledEvent(AEventName, ACompleted);
}

void TOSPRAXEngineManager::ServerProcedure(TOSPRAXSessionManager* ASessionManager, const std::string& AProcedureName,
                                           uint16_t AInParamCount,
                                           const TOSPRAXFieldDefinition* const* AInParamDefinitions,
                                           const uint8_t* AInRecordBuffer, TOSPRAXProcedureResult& AResult)
{
    // Starts from an empty result, so nothing of an earlier call remains if there is no handler or
    // it fills in only part.
    AResult = TOSPRAXProcedureResult();
    if (!FIsServer || !FOnServerProcedure)
        return;
    if (ASessionManager != nullptr)
        ASessionManager->SetInsideEngine(true);
    try {
        FOnServerProcedure(ASessionManager, AProcedureName, AInParamCount, AInParamDefinitions, AInRecordBuffer,
                           AResult);
    } catch (...) {
        // A handler that throws must not leave the session marked as inside the engine, so the
        // mark is cleared before the exception goes on.
        if (ASessionManager != nullptr)
            ASessionManager->SetInsideEngine(false);
        throw;
    }
    if (ASessionManager != nullptr)
        ASessionManager->SetInsideEngine(false);
}

} // namespace osprax
