// Table files and their buffers: header read, check and write, the cache with read-ahead and coalesced writes, the
// flush protocol, transactions, backup copies, backup and restore sections, and header verification.
#include "hlv/storage/hlvtablefile.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <thread>

#include "foundation/cvnexception.h"
#include "foundation/cvnkeptbuffers.h"
#include "foundation/cvnlists.h"
#include "foundation/cvnos.h"
#include "hlv/catalog/hlvtable.h"
#include "hlv/common/hlvdbmgr.h"
#include "hlv/common/hlvenginemgr.h"
#include "hlv/common/hlverror.h"
#include "hlv/common/hlvlockmgr.h"
#include "hlv/common/hlvsessionmgr.h"
#include "hlv/common/hlvstring.h"
#include "hlv/sql/hlvvalue.h"
#include "hlv/storage/hlvindexmgr.h"
#include "hlv/storage/hlvtablemgr.h"

namespace hlv {

namespace {

constexpr int32_t HeaderOffsetSignature = 4;
constexpr int32_t HeaderOffsetCharacterSet = 20;
constexpr int32_t HeaderOffsetEncrypted = 24;
constexpr int32_t HeaderOffsetUpdateCounter = 41;
// Reads of the header at open, 20 ms apart, while it says that a flush is under way (2 s in all).
constexpr int32_t OpenWhileWritingAttempts = 100;

// An index walk may read a cached page in place (see THLVIndexManager::DetachReaders): it takes its own copy before
// the cache is discarded or written.
void DetachIndexReaders(THLVTableFileManager& AManager) noexcept
{
    if (auto* index = dynamic_cast<THLVIndexManager*>(&AManager); index != nullptr)
        index->DetachReaders();
}

int32_t FilePercent(int64_t ADone, int64_t ATotal)
{
    if (ATotal <= 0)
        return 100;
    return static_cast<int32_t>(std::min<int64_t>(ADone * 100 / ATotal, 100));
}

} // namespace

// ---- Buffer ---------------------------------------------------------------------------------------------------------

THLVTableFileBuffer::THLVTableFileBuffer(THLVTableFileManager* AOwner)
    : FTableFileManager(AOwner), FBufferStream(AOwner->CharacterSet())
{
    FBufferStream.SetSize(AOwner->BufferStreamSize());
}

THLVTableFileBuffer::~THLVTableFileBuffer() = default;

void THLVTableFileBuffer::SizeBufferStream(int64_t ASize)
{
    FBufferStream.OwnMemory();
    FBufferStream.SetSize(ASize);
}

void THLVTableFileBuffer::SetNextNumber(int32_t AValue)
{
    if (AValue != FNextNumber) {
        FNextNumber = AValue;
        FModified = true;
    }
}

void THLVTableFileBuffer::LoadFromStream(THLVStream& AStream)
{
    const int32_t size = FTableFileManager->BufferSize();
    if (FBufferStream.Size() < size)
        SizeBufferStream(size);
    const int64_t read = AStream.Read(FBufferStream.Memory(), size);
    if (read < size)
        std::memset(FBufferStream.Memory() + std::max<int64_t>(read, 0), 0,
                    static_cast<size_t>(size - std::max<int64_t>(read, 0)));
}

void THLVTableFileBuffer::SaveToStream(THLVStream& AStream)
{
    AStream.Write(FBufferStream.Memory(), FTableFileManager->BufferSize());
}

void THLVTableFileBuffer::Assign(THLVTableFileBuffer& AFromBuffer)
{
    FModified = AFromBuffer.FModified;
    FNumber = AFromBuffer.FNumber;
    FNextNumber = AFromBuffer.FNextNumber;
    if (FBufferStream.Size() != AFromBuffer.FBufferStream.Size())
        SizeBufferStream(AFromBuffer.FBufferStream.Size());
    if (AFromBuffer.FBufferStream.Size() > 0)
        std::memcpy(FBufferStream.Memory(), AFromBuffer.FBufferStream.Memory(),
                    static_cast<size_t>(AFromBuffer.FBufferStream.Size()));
    FLoadFlag = true;
}

bool THLVTableFileBuffer::Compare(THLVTableFileBuffer& ABufferToCompare)
{
    return FNumber == ABufferToCompare.FNumber && FNextNumber == ABufferToCompare.FNextNumber;
}

void THLVTableFileBuffer::Read(THLVMemoryStream& AStream)
{
    if (FUseCount > 0 || FModified || FReadFlag) {
        AStream.SetPosition(AStream.Position() + FTableFileManager->BufferSize());
        FReadFlag = false;
        return;
    }
    LoadFromStream(AStream);
    FBufferStream.SetPosition(0);
    FLoadFlag = false;
}

void THLVTableFileBuffer::Write(uint8_t* ATarget, int32_t ASize)
{
    FBufferStream.SetPosition(0);
    Save(FBufferStream);
    const int32_t own = static_cast<int32_t>(std::clamp<int64_t>(FBufferStream.Size(), 0, ASize));
    std::memcpy(ATarget, FBufferStream.Memory(), static_cast<size_t>(own));
    if (own < ASize)
        std::memset(ATarget + own, 0, static_cast<size_t>(ASize - own));
    FWriteFlag = false;
}

void THLVTableFileBuffer::Save(THLVMemoryStream& AStream)
{
    AStream.WriteInteger(FNextNumber);
    FModified = false;
}

void THLVTableFileBuffer::Load(THLVMemoryStream& AStream)
{
    FNextNumber = AStream.ReadInteger();
    FModified = false;
}

void THLVTableFileBuffer::Initialize()
{
    FNextNumber = 0;
    FReadFlag = false;
    FLoadFlag = true;
    FModified = false;
}

void THLVTableFileBuffer::CheckLoad()
{
    if (FLoadFlag)
        return;
    FBufferStream.SetPosition(0);
    Load(FBufferStream);
    FLoadFlag = true;
}

void THLVTableFileBuffer::TakeBytes(int32_t ANumber, const uint8_t* ABytes, int32_t ASize)
{
    if (FBufferStream.Size() != ASize)
        FBufferStream.SetSize(ASize);
    std::memcpy(FBufferStream.Memory(), ABytes, static_cast<size_t>(ASize));
    FNumber = ANumber;
    FNextNumber = 0;
    if (ASize >= 4)
        std::memcpy(&FNextNumber, ABytes, 4);
    FModified = false;
    FLoadFlag = true;
}

// ---- File manager: properties ---------------------------------------------------------------------------------------

THLVTableFileManager::THLVTableFileManager(THLVTableManager* AOwner)
    : FTableManager(AOwner),
      FFileName(AOwner->Table()->InternalName().empty() ? AOwner->Table()->GetName() : AOwner->Table()->InternalName()),
      FCharacterSet(AOwner->SessionManager()->EngineSettings().CharacterSet())
{
    FHeaderStream = std::make_unique<THLVMemoryStream>(FCharacterSet);
    FReadStream = std::make_unique<THLVMemoryStream>(FCharacterSet);
    FWriteStream = std::make_unique<THLVMemoryStream>(FCharacterSet);
}

THLVTableFileManager::~THLVTableFileManager()
{
    try {
        Close();
    } catch (...) {
    }
    DiscardBuffers(false);
    GiveBudgetBack();
}

// ---- Cache budget ---------------------------------------------------------------------------------------------------

namespace {

std::atomic<int64_t> BudgetLimit{0};
std::atomic<int64_t> BudgetUsed{0};

} // namespace

int64_t THLVCacheBudget::DefaultLimit()
{
    static const int64_t bytes = std::max<int64_t>(GetPhysicalMemorySize() / 16, int64_t{64} << 20);
    return bytes;
}

int64_t THLVCacheBudget::FileBound()
{
    static const int64_t bytes =
        std::clamp<int64_t>(GetPhysicalMemorySize() / 256, int64_t{4} << 20, int64_t{64} << 20);
    return bytes;
}

int32_t THLVCacheBudget::FileBoundCount(int32_t ABufferSize)
{
    return static_cast<int32_t>(std::min<int64_t>(FileBound() / std::max(ABufferSize, 1), INT32_MAX));
}

int64_t THLVCacheBudget::Limit()
{
    const int64_t limit = BudgetLimit.load(std::memory_order_relaxed);
    return limit > 0 ? limit : DefaultLimit();
}

void THLVCacheBudget::SetLimit(int64_t ABytes) { BudgetLimit.store(std::max<int64_t>(ABytes, 0)); }

int64_t THLVCacheBudget::Used() { return BudgetUsed.load(std::memory_order_relaxed); }

bool THLVCacheBudget::Take(int64_t ABytes)
{
    const int64_t limit = Limit();
    int64_t used = BudgetUsed.load(std::memory_order_relaxed);
    do {
        if (used + ABytes > limit)
            return false;
    } while (!BudgetUsed.compare_exchange_weak(used, used + ABytes, std::memory_order_relaxed));
    return true;
}

void THLVCacheBudget::Give(int64_t ABytes) { BudgetUsed.fetch_sub(ABytes, std::memory_order_relaxed); }

bool THLVTableFileManager::GrowCacheLimit()
{
    if (FBudgetUnit <= 0 || !THLVCacheBudget::Take(FBudgetUnit))
        return false;
    ++FBudgetBufferCount;
    return FBufferCount < CacheLimit();
}

void THLVTableFileManager::RememberEjected(int32_t ANumber)
{
    if (FEjected.empty()) {
        // As many slots as the cache's own limit holds buffers (a power of two from 64 to 16,384): a number read
        // again within about that many ejections is found.
        size_t slots = 64;
        while (slots < static_cast<size_t>(FMaxBufferCount) && slots < 16384)
            slots *= 2;
        FEjected.assign(slots, 0);
    }
    FEjected[EjectedSlot(ANumber)] = ANumber;
}

void THLVTableFileManager::CountMiss(int32_t ANumber)
{
    ++FRoundMisses;
    if (!FEjected.empty() && FEjected[EjectedSlot(ANumber)] == ANumber)
        ++FRoundRereads;
    // A round as long as the ejected numbers remembered: rows read in an order that seldom comes back to them (most
    // rows of a table larger than the cache read once each) find few of their numbers there, a set of rows read
    // over and over that the cache is too small for finds most.
    if (FRoundMisses >= static_cast<int32_t>(std::max<size_t>(FEjected.size(), 64))) {
        FRereadsDominate = FRoundRereads * 4 >= FRoundMisses;
        FRoundMisses = FRoundRereads = 0;
    }
}

void THLVTableFileManager::GiveBudgetBack()
{
    if (FBudgetBufferCount > 0)
        THLVCacheBudget::Give(FBudgetBufferCount * FBudgetUnit);
    FBudgetBufferCount = 0;
}

THLVBaseTable* THLVTableFileManager::Table() const { return FTableManager->Table(); }
THLVSessionManager* THLVTableFileManager::SessionManager() const { return FTableManager->SessionManager(); }
THLVDatabaseManager* THLVTableFileManager::DatabaseManager() const { return FTableManager->DatabaseManager(); }
THLVEngineManager* THLVTableFileManager::EngineManager() const { return FTableManager->EngineManager(); }
THLVFileManager* THLVTableFileManager::FileManager() const { return FTableManager->FileManager(); }

bool THLVTableFileManager::TemporaryTable() const { return Table()->Temporary() || Table()->TemporaryForSession(); }

void THLVTableFileManager::SetFileExtension(const String& AValue)
{
    if (FFileStream != nullptr || AValue == FFileExtension)
        return;
    if (!FFileExtension.empty() && FFileName.size() >= FFileExtension.size() &&
        FFileName.compare(FFileName.size() - FFileExtension.size(), FFileExtension.size(), FFileExtension) == 0)
        FFileName = FFileName.substr(0, FFileName.size() - FFileExtension.size()) + AValue;
    else if (ExtractFileExt(FFileName).empty())
        FFileName += AValue;
    else
        FFileName = ReplaceFileExtension(FFileName, AValue);
    FFileExtension = AValue;
}

void THLVTableFileManager::SetNextFreeNumber(int32_t AValue)
{
    if (AValue != FNextFreeNumber) {
        FNextFreeNumber = AValue;
        FModified = true;
    }
}

bool THLVTableFileManager::FileExists()
{
    return !Table()->Temporary() && FileManager()->FileExists(FullFileName());
}

String THLVTableFileManager::Path()
{
    THLVBaseTable* table = Table();
    THLVSessionManager* session = SessionManager();
    THLVDatabaseManager* database = DatabaseManager();
    const bool virtualOnly = FileManager()->VirtualOnly();
    const String handle = IntegerToStr(session->Handle());
    if (table->InformationSchemaTable())
        return session->ProcessName() + u"/" + handle + u"/" + session->Name() + u"/" + database->Name() +
               u"/Information/";
    const bool temporary =
        table->Temporary() || (table->TemporaryForSession() && !(table->Maintenance() && !table->TemporaryMaintenance()));
    if (temporary) {
        if (virtualOnly)
            return session->ProcessName() + u"/" + database->Name() + u"/Temporary/";
        return IncludeTrailingDelimiter(SessionManager()->EngineSettings().TempTablesPath());
    }
    if (!virtualOnly)
        return database->GetDatabasePath();
    if (database->SessionIsolation())
        return session->ProcessName() + u"/" + handle + u"/" + session->Name() + u"/" + database->Name() + u"/";
    return database->Name() + u"/";
}

String THLVTableFileManager::FullBackupCopyFileName()
{
    return FullFileName() + SessionManager()->EngineSettings().CopyExtension();
}

int64_t THLVTableFileManager::FileSize() { return FFileStream != nullptr ? FFileStream->Size() : 0; }

// ---- Errors ---------------------------------------------------------------------------------------------------------

void THLVTableFileManager::RaiseCorrupt(const String& AMessage)
{
    RaiseError(HLV_ERROR_CORRUPT, HLV_MSG_CORRUPT, {Table()->GetTypeName(), Table()->GetName(), AMessage});
}

void THLVTableFileManager::RaiseHeaderError(const String& ADetail)
{
    FTableManager->RaiseMetadataError(ADetail);
    RaiseError(HLV_ERROR_METADATA, HLV_MSG_METADATA, {Table()->GetTypeName(), Table()->GetName(), ADetail});
}

namespace {

// The database's error for a backup or restore failure (the fallback raises the same when an override returns).
[[noreturn]] void RaiseBackupFailure(THLVDatabaseManager& ADatabase, const String& ADetail)
{
    ADatabase.RaiseBackupError(ADetail);
    RaiseError(HLV_ERROR_BACKUP, HLV_MSG_BACKUP, {ADatabase.TypeName(), ADatabase.Name(), ADetail});
}

[[noreturn]] void RaiseRestoreFailure(THLVDatabaseManager& ADatabase, const String& ADetail)
{
    ADatabase.RaiseRestoreError(ADetail);
    RaiseError(HLV_ERROR_RESTORE, HLV_MSG_RESTORE, {ADatabase.TypeName(), ADatabase.Name(), ADetail});
}

} // namespace

void THLVTableFileManager::RaiseBackupReadError()
{
    RaiseBackupFailure(*DatabaseManager(), FormatText(u"Error reading the file %s", {FullFileName()}));
}

void THLVTableFileManager::RaiseBackupWriteError()
{
    RaiseBackupFailure(*DatabaseManager(), FormatText(u"Error writing the file %s to the backup", {FullFileName()}));
}

void THLVTableFileManager::RaiseBackupError(const String& AMessage)
{
    RaiseBackupFailure(*DatabaseManager(),
                       FormatText(u"Unknown error occurred with the file %s (%s)", {FullFileName(), AMessage}));
}

void THLVTableFileManager::RaiseRestoreReadError()
{
    RaiseRestoreFailure(*DatabaseManager(), FormatText(u"Error reading the file %s from the backup", {FullFileName()}));
}

void THLVTableFileManager::RaiseRestoreWriteError()
{
    RaiseRestoreFailure(*DatabaseManager(), FormatText(u"Error writing the backup to the file %s", {FullFileName()}));
}

void THLVTableFileManager::RaiseRestoreError(const String& AMessage)
{
    RaiseRestoreFailure(*DatabaseManager(),
                        FormatText(u"Unknown error occurred with the file %s (%s)", {FullFileName(), AMessage}));
}

void THLVTableFileManager::RaiseReadShort(int64_t AOffset, int64_t ARequested, int64_t AActual)
{
    const String detail = FormatText(u"Error reading %ss into cache - Size: %s Offset: %s Requested: %s Actual: %s",
                                     {BufferName(), LargeIntToText(FileSize()), LargeIntToText(AOffset),
                                      LargeIntToText(ARequested), LargeIntToText(AActual)});
    RaiseCorrupt(detail);
    RaiseError(HLV_ERROR_CORRUPT, HLV_MSG_CORRUPT, {Table()->GetTypeName(), Table()->GetName(), detail});
}

void THLVTableFileManager::LogVerifyError(const String& AMessage, THLVConfigObject* AErrorObject, bool AFixed)
{
    THLVBaseTable* table = Table();
    const String fixed = THLVSessionManager::GetFixedText(AFixed);
    if (AErrorObject != nullptr)
        SessionManager()->LogMessage(
            FormatText(u"Verification error for the %s %s in the %s %s file %s (%s) - %s",
                       {AErrorObject->GetTypeName(), AErrorObject->GetName(), table->GetName(), table->GetTypeName(),
                        FullFileName(), AMessage, fixed}));
    else
        SessionManager()->LogMessage(FormatText(u"Verification error for the %s %s file %s (%s) - %s",
                                                {table->GetName(), table->GetTypeName(), FullFileName(), AMessage,
                                                 fixed}));
}

// ---- Header ---------------------------------------------------------------------------------------------------------

void THLVTableFileManager::ResetWriteBehavior()
{
    FWriteBehavior = LockStateIncluded(Table()->LockState(), lsExclusiveLocked) ? wbWhenFull : wbNormal;
}

void THLVTableFileManager::ResetStatistics()
{
    ClearStatistics();
    // (The budget's share was taken in buffers of the old size: it goes back before the limits change.)
    GiveBudgetBack();
    FMaxBufferCount = GetMaxBufferCount();
    FBoundBufferCount = std::max(GetBoundBufferCount(), FMaxBufferCount);
    FBudgetUnit = BufferSize() + 128;
    FGrowsOnRereads = GrowsOnRereadsOnly();
    FRereadsDominate = false;
    FEjected.clear();
    FRoundMisses = FRoundRereads = 0;
    FMaxReadAheadBufferCount = GetMaxReadAheadBufferCount();
}

void THLVTableFileManager::ClearStatistics()
{
    FHits = FMisses = FReads = FBytesRead = FWrites = FBytesWritten = FHeaderReads = 0;
}

void THLVTableFileManager::InitializeHeader()
{
    SetFileExtension(GetDefaultFileExtension());
    THLVEngineManagerSettings& settings = SessionManager()->EngineSettings();
    FCheckSum = Table()->CheckSum();
    FSignatureDigest.Assign(settings.SignatureDigest());
    FEncrypted = Table()->Encrypted();
    FPasswordDigest.Assign(settings.EncryptionPasswordDigest());
    if (FEncrypted) {
        FHeaderStream->InitEncryption(FPasswordDigest);
        FReadStream->InitEncryption(FPasswordDigest);
        FWriteStream->InitEncryption(FPasswordDigest);
    }
    FNextNumber = 1;
    FNextFreeNumber = 0;
    FEmptied = false;
    FChangeSeenValid = false;
    ResetWriteBehavior();
    ResetStatistics();
    FHeaderStream->SetSize(ActualHeaderSize());
}

void THLVTableFileManager::LoadHeader()
{
    THLVMemoryStream& stream = *FHeaderStream;
    stream.SetPosition(0);
    FCheckSum = stream.ReadLongWord();
    FSignatureDigest.Load(stream);
    FCharacterSet = stream.ReadInteger();
    FEncrypted = stream.ReadBoolean();
    FPasswordDigest.Load(stream);
    FUpdateCounter = stream.ReadInteger();
    FNextFreeNumber = stream.ReadInteger();
    FNextNumber = stream.ReadInteger();
    FWriting = stream.ReadBoolean();
}

void THLVTableFileManager::SaveHeader(bool AIncrementUpdateCounter)
{
    FCheckSum = Table()->CheckSum();
    FEncrypted = Table()->Encrypted();
    if (AIncrementUpdateCounter)
        WrapIncrement(FUpdateCounter, 1);
    THLVMemoryStream& stream = *FHeaderStream;
    stream.WriteTHLVLongWord(FCheckSum);
    FSignatureDigest.Save(stream);
    stream.WriteInteger(FCharacterSet);
    stream.WriteBoolean(FEncrypted);
    FPasswordDigest.Save(stream);
    stream.WriteInteger(FUpdateCounter);
    stream.WriteInteger(FNextFreeNumber);
    stream.WriteInteger(FNextNumber);
    stream.WriteBoolean(FWriting);
}

void THLVTableFileManager::AssignHeader(THLVTableFileManager& /*AFromManager*/) { FModified = true; }

void THLVTableFileManager::ReadHeaderImage(THLVMemoryStream& AImage)
{
    const int32_t actual = ActualHeaderSize();
    AImage.SetSize(actual);
    std::memset(AImage.Memory(), 0, static_cast<size_t>(actual));
    FFileStream->SetPosition(0);
    const int64_t read = FFileStream->Read(AImage.Memory(), actual);
    ++FHeaderReads;
    // The file's size is asked only when the read came short (every change check reads the header: one system
    // call fewer each time).
    if (read < MinimumHeaderSize()) {
        if (FileSize() < MinimumHeaderSize())
            RaiseHeaderError(u"The file is shorter than the header of the table definition");
        RaiseCorrupt(u"Error reading header from disk");
    }
    FHeaderTailStored = read >= actual && std::any_of(AImage.Memory() + MinimumHeaderSize(),
                                                      AImage.Memory() + actual, [](uint8_t AByte) { return AByte != 0; });
    if (MinimumHeaderSize() >= actual)
        FHeaderTailStored = true;
    THLVEngineManagerSettings& settings = SessionManager()->EngineSettings();
    const auto validSignature = [&]() {
        THLVDigest digest;
        digest.Read(AImage.Memory() + HeaderOffsetSignature);
        return settings.ValidateSignature(digest);
    };
    // A plain header carries a valid signature; otherwise the header is taken for cipher text and deciphered with
    // the engine's password. Neither: the file is not one this engine (with this password) can read.
    if (!validSignature()) {
        int32_t plainCharacterSet = 0;
        std::memcpy(&plainCharacterSet, AImage.Memory() + HeaderOffsetCharacterSet, 4);
        const bool plainEncrypted = AImage.Memory()[HeaderOffsetEncrypted] != 0;
        AImage.InitEncryption(settings.EncryptionPasswordDigest());
        AImage.SetPosition(0);
        AImage.Decrypt(actual);
        if (!validSignature()) {
            if (Table()->Encrypted())
                RaiseHeaderError(u"The encryption password does not match the default or current engine encryption "
                                 u"password, which may be caused by the character set not matching the character "
                                 u"set in use by the engine");
            // The digests are taken over the signature in the engine's character set: a plain header of the other
            // character set is named as such.
            if (!plainEncrypted && plainCharacterSet != settings.CharacterSet() &&
                (plainCharacterSet == 0 || plainCharacterSet == 1))
                RaiseHeaderError(u"The character set does not match the character set in use by the engine");
            RaiseHeaderError(u"The signature does not match the default or current engine signature");
        }
        // A deciphered header must say so, or it is not one.
        if (AImage.Memory()[HeaderOffsetEncrypted] == 0)
            RaiseHeaderError(u"The signature does not match the default or current engine signature");
    } else if (AImage.Memory()[HeaderOffsetEncrypted] != 0)
        RaiseHeaderError(u"The encryption status does not match the encryption status in the configuration or catalog");
    AImage.SetPosition(0);
}

void THLVTableFileManager::ReadHeader(bool ACheckHeader)
{
    // The word is taken before the header is read: a header written in between is read again next time.
    uint64_t* word = FilesChangeWord();
    const uint64_t change = word != nullptr ? THLVFile::LoadFilesChangeWord(word) : 0;
    FChangeSeenValid = false;
    ClearReadWindows();
    ReadHeaderImage(*FHeaderStream);
    LoadHeader();
    FModified = false;
    if (!Table()->InObjectState(osInRepair)) {
        // Before anything could write the header again: an interrupted flush stays visible until a repair (it also
        // explains counts that do not fit the file).
        if (FWriting)
            FTableManager->RaiseRepairRequired();
        CheckHeaderCounts();
    }
    FChangeSeen = change;
    FChangeSeenValid = word != nullptr;
    if (ACheckHeader)
        CheckHeader();
}

void THLVTableFileManager::CheckHeaderCounts()
{
    if (FNextNumber < 1 || FNextFreeNumber < 0 || FNextFreeNumber >= FNextNumber)
        RaiseHeaderError(u"The buffer counts of the header are invalid");
    const int64_t length = FileSize();
    const int64_t available = AvailableHeaderSize();
    const int64_t bufferSize = BufferSize();
    if (length > available) {
        if ((length - available) % bufferSize != 0)
            RaiseHeaderError(u"The file length does not match the table definition");
        if ((length - available) / bufferSize < static_cast<int64_t>(FNextNumber) - 1)
            RaiseHeaderError(u"The file is shorter than its buffer count");
    } else if (FNextNumber != 1)
        RaiseHeaderError(u"The file is shorter than its buffer count");
}

void THLVTableFileManager::CheckHeader()
{
    THLVBaseTable* table = Table();
    THLVEngineManagerSettings& settings = SessionManager()->EngineSettings();
    if (table->Encrypted()) {
        if (!FEncrypted)
            RaiseHeaderError(
                u"The encryption status does not match the encryption status in the configuration or catalog");
        if (!FPasswordDigest.Compare(settings.EncryptionPasswordDigest()))
            RaiseHeaderError(u"The encryption password does not match the default or current engine encryption "
                             u"password, which may be caused by the character set not matching the character set in "
                             u"use by the engine");
    } else if (FEncrypted)
        RaiseHeaderError(u"The encryption status does not match the encryption status in the configuration or catalog");
    if (FCharacterSet != settings.CharacterSet())
        RaiseHeaderError(u"The character set does not match the character set in use by the engine");
    if (!settings.ValidateSignature(FSignatureDigest))
        RaiseHeaderError(u"The signature does not match the default or current engine signature");
    if (!table->InObjectState(osUpdatingCheckSum) && table->CheckSum() != FCheckSum && !table->ReadOnly()) {
        FCheckSum = table->CheckSum();
        FModified = true;
        FlushChanges(false);
    }
}

void THLVTableFileManager::BuildHeader(bool AIncrementUpdateCounter)
{
    FHeaderStream->SetSize(0);
    FHeaderStream->SetPosition(0);
    SaveHeader(AIncrementUpdateCounter);
    if (FHeaderStream->Size() < ActualHeaderSize())
        FHeaderStream->SetSize(ActualHeaderSize());
}

void THLVTableFileManager::StoreHeader()
{
    const int32_t size = ActualHeaderSize();
    if (Table()->Encrypted()) {
        FHeaderStream->SetPosition(0);
        FHeaderStream->Encrypt(size);
    }
    uint64_t* word = FilesChangeWord();
    FChangeSeenValid = false;
    if (word != nullptr)
        THLVFile::RaiseFilesChangeWord(word);
    FFileStream->SetPosition(0);
    if (FFileStream->Write(FHeaderStream->Memory(), size) != size)
        RaiseCorrupt(u"Error flushing header to disk");
    if (word != nullptr) {
        // The header on disk is this manager's now (its writer holds the table), and any later header write raises
        // the word past this value. The header of a flush still under way is not taken for a finished one.
        FChangeSeen = THLVFile::RaiseFilesChangeWord(word);
        FChangeSeenValid = !FWriting;
    }
}

uint64_t* THLVTableFileManager::FilesChangeWord() const
{
    if (TemporaryTable())
        return nullptr;
    THLVLockManager* locks = FTableManager->LockManager();
    return locks != nullptr ? locks->FilesChangeWord() : nullptr;
}

bool THLVTableFileManager::UnchangedSinceHeaderRead() const
{
    if (FFileStream == nullptr || !FChangeSeenValid)
        return false;
    uint64_t* word = FilesChangeWord();
    return word != nullptr && THLVFile::LoadFilesChangeWord(word) == FChangeSeen;
}

void THLVTableFileManager::RaiseFilesChangeWord()
{
    if (uint64_t* word = FilesChangeWord())
        THLVFile::RaiseFilesChangeWord(word);
}

void THLVTableFileManager::SyncFile()
{
    if (FFileStream != nullptr)
        FFileStream->Flush();
}

void THLVTableFileManager::SyncFolder()
{
    if (!SkipsSyncs())
        FileManager()->FlushPath(ExtractFileDir(FullFileName()));
}

// ---- Life of the file -----------------------------------------------------------------------------------------------

void THLVTableFileManager::CreateAndOpen()
{
    SetFileExtension(GetDefaultFileExtension());
    if (FileExists() && !Table()->Temporary()) {
        Open();
        return;
    }
    THLVBaseTable* table = Table();
    THLVFileOptions options = FileOptionBit(foLockable);
    if (table->Temporary() || table->TemporaryForSession())
        options |= FileOptionBit(foExclusive);
    if (table->Temporary())
        options |= FileOptionBit(foTemporary);
    InitializeHeader();
    const String fileName = FullFileName();
    FFileStream = FileManager()->CreateFile(fileName, options);
    try {
        if (!FileManager()->VirtualOnly() && !TemporaryTable() && !table->SuppressCreateWarning())
            SessionManager()->LogEvent(
                1, 123, 0,
                FormatText(u"The table file %s was not present on disk and was automatically created", {fileName}));
        FModified = true;
        FlushChanges(!TemporaryTable());
        SyncFolder();
    } catch (...) {
        FFileStream.reset();
        throw;
    }
}

void THLVTableFileManager::Open()
{
    if (FFileStream != nullptr)
        return;
    THLVBaseTable* table = Table();
    THLVFileOptions options = FileOptionBit(foLockable);
    if (table->ReadOnly())
        options |= FileOptionBit(foReadOnly);
    InitializeHeader();
    FFileStream = FileManager()->OpenFile(FullFileName(), options);
    try {
        if (!table->ReadOnly() && FileOptionIncluded(FFileStream->Options(), foReadOnly))
            table->SetReadOnly(true);
        // The file is opened without a lock.
        ReadHeaderBesideWriters(true);
    } catch (...) {
        FFileStream.reset();
        DiscardBuffers(false);
        throw;
    }
}

void THLVTableFileManager::ReadHeaderBesideWriters(bool ACheckHeader)
{
    for (int32_t attempt = 1;; ++attempt) {
        try {
            ReadHeader(ACheckHeader);
            return;
        } catch (const EHLVException&) {
            if (!FWriting || attempt >= OpenWhileWritingAttempts)
                throw;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
}

void THLVTableFileManager::Reopen()
{
    CheckForChanges();
    ResetWriteBehavior();
}

bool THLVTableFileManager::CheckForChanges()
{
    if (FFileStream == nullptr)
        return false;
    // Inside a transaction with changes of its own the counter in memory is ahead of the disk by this session's own
    // marks; no other writer can have flushed meanwhile (the transaction holds the table), and dropping the caches
    // would lose the changes.
    if (FWriteBehavior == wbNever && HasPendingWrites())
        return false;
    // No header of the database's tables was written since this one was read: nothing to read.
    uint64_t* word = FilesChangeWord();
    const uint64_t change = word != nullptr ? THLVFile::LoadFilesChangeWord(word) : 0;
    if (word != nullptr && FChangeSeenValid && change == FChangeSeen)
        return false;
    // Only the counter is compared first: a header that did not change leaves this session's state alone (its
    // appended or changed buffers may not be on disk yet).
    THLVMemoryStream image(FCharacterSet);
    ReadHeaderImage(image);
    int32_t counter;
    std::memcpy(&counter, image.Memory() + HeaderOffsetUpdateCounter, 4);
    if (counter == FUpdateCounter) {
        FChangeSeen = change;
        FChangeSeenValid = word != nullptr;
        return false;
    }
    // A check without a lock (whether a query's result is still current) may meet another session's flush.
    ReadHeaderBesideWriters(false);
    DiscardBuffers(false);
    return true;
}

void THLVTableFileManager::Close()
{
    if (FFileStream != nullptr) {
        if (FWriteBehavior == wbNever)
            DiscardChanges(); // an open transaction is not committed by a close
        else {
            const THLVWriteBehavior old = FWriteBehavior;
            FWriteBehavior = wbWhenFull;
            try {
                FlushChanges(false);
            } catch (...) {
                FWriteBehavior = old;
                throw;
            }
            FWriteBehavior = old;
        }
        FFileStream.reset();
    }
    FChangeSeenValid = false;
    DiscardBuffers(false);
    for (TReadWindow& window : FReadWindows)
        window = TReadWindow();
}

void THLVTableFileManager::StartWriting()
{
    if (FWriteBehavior == wbNormal)
        CheckForChanges();
}

void THLVTableFileManager::StartTransaction()
{
    if (FWriteBehavior == wbNever)
        return;
    if (FWriteBehavior == wbWhenFull)
        FlushChanges(false);
    else
        CheckForChanges();
    FWriteBehavior = wbNever;
    // (Nothing is queued now: NextNumber is the header's on disk.)
    FSpillFloor = FBuffersToWrite.empty() && !FEmptied ? FNextNumber : 0;
    FLengthBeforeSpill = -1;
}

void THLVTableFileManager::Commit(bool AFlushAfterCommit, bool AAdjustBuffersAfterCommit)
{
    FlushChanges(AFlushAfterCommit);
    FSpillFloor = 0;
    FLengthBeforeSpill = -1;
    if (AAdjustBuffersAfterCommit)
        TrimBuffers(false);
    ResetWriteBehavior();
}

void THLVTableFileManager::Rollback()
{
    FEmptied = false;
    const int64_t lengthBeforeSpill = FLengthBeforeSpill;
    ReadHeader(false);
    DiscardBuffers(true);
    DropSpilled();
    // What the transaction wrote ahead lies past the buffer count the header on disk holds: the file is cut back
    // to its length before (a failure leaves it longer, which no reader minds, and the next appends overwrite it).
    if (lengthBeforeSpill >= 0 && FFileStream != nullptr && FileSize() > lengthBeforeSpill) {
        try {
            FFileStream->SetSize(lengthBeforeSpill);
        } catch (...) {
        }
    }
    ResetWriteBehavior();
}

void THLVTableFileManager::DropSpilled()
{
    FSpillFloor = 0;
    if (FLengthBeforeSpill < 0)
        return;
    FLengthBeforeSpill = -1;
    // Written buffers are never parked: every one of them is in the list of recent use.
    for (THLVTableFileBuffer* buffer = FFirstBuffer; buffer != nullptr;) {
        THLVTableFileBuffer* next = buffer->FNextBuffer;
        if (buffer->FNumber >= FNextNumber) {
            Unlink(buffer);
            --FBufferCount;
            FBuffers.Remove(buffer->Number(), buffer, true);
        }
        buffer = next;
    }
    ClearReadWindows();
    ++FDiscardCount;
}

bool THLVTableFileManager::SpillAppended()
{
    // The queue must be one ascending run of the transaction's own appends (nothing below the committed end, which
    // only the commit under its journal may overwrite), the file not emptied (its cut belongs to the commit).
    if (!WritesAppendsAhead() || FWriteBehavior != wbNever || FSpillFloor <= 0 || FEmptied || FFileStream == nullptr ||
        !QueueIsRun() || FBuffersToWrite.front()->FNumber < FSpillFloor)
        return false;
    // The run's buffers not in use, from its start.
    size_t count = 0;
    while (count < FBuffersToWrite.size() && FBuffersToWrite[count]->UseCount() == 0)
        ++count;
    if (count < static_cast<size_t>(MinSpillBuffers))
        return false;
    const int64_t bufferSize = BufferSize();
    const int64_t end =
        AvailableHeaderSize() + static_cast<int64_t>(FBuffersToWrite[count - 1]->FNumber) * bufferSize;
    const int64_t length = FileSize();
    if (FLengthBeforeSpill < 0)
        FLengthBeforeSpill = length;
    // The file is lengthened first, in whole buffers, so that a write cut short by a crash leaves a length that
    // still matches the table (the bytes past the header's count are read by no one).
    if (end > length)
        FFileStream->SetSize(end);
    THLVTableFileBuffers rest(FBuffersToWrite.begin() + static_cast<std::ptrdiff_t>(count), FBuffersToWrite.end());
    const uint32_t runNext = FQueueRunNext;
    FBuffersToWrite.resize(count);
    try {
        WriteBuffers();
    } catch (...) {
        // What was not written is queued again in front of the rest, still one run.
        FBuffersToWrite.insert(FBuffersToWrite.end(), rest.begin(), rest.end());
        FQueueRunNext = runNext;
        throw;
    }
    FBuffersToWrite.swap(rest);
    FQueueRunNext = FBuffersToWrite.empty() ? 0 : runNext;
    return true;
}

void THLVTableFileManager::DiscardChanges()
{
    FEmptied = false;
    FChangeSeenValid = false;
    try {
        ReadHeaderImage(*FHeaderStream);
        LoadHeader();
    } catch (...) {
        // The header on disk cannot be read now; the next open reports what is wrong with it.
    }
    FModified = false;
    DiscardBuffers(true);
    DropSpilled();
}

void THLVTableFileManager::MarkUpdated()
{
    // (WrapIncrement's step in place: every row change of a transaction passes here.)
    if (FModified || !FBuffersToWrite.empty())
        FUpdateCounter = FUpdateCounter == INT32_MAX ? 1 : FUpdateCounter + 1;
}

void THLVTableFileManager::RaiseNumbersExhausted()
{
    RaiseError(HLV_ERROR_FULL, HLV_MSG_FULL, {Table()->GetTypeName(), Table()->GetName(), FullFileName()});
}

bool THLVTableFileManager::Verify(bool& AFoundErrors, bool ARepairErrors)
{
    // A repair changes the buffers it walks over: they are read into the cache.
    SuspendReadWindows();
    struct TResume {
        THLVTableFileManager& Owner;
        ~TResume() { Owner.ResumeReadWindows(); }
    } resume{*this};
    bool found = false;
    bool result = VerifyHeader(found, ARepairErrors);
    if (found)
        AFoundErrors = true;
    if (result) {
        found = false;
        result = VerifyBuffers(found, ARepairErrors);
        if (found)
            AFoundErrors = true;
    }
    return result;
}

void THLVTableFileManager::PrepareFileOperation()
{
    // A file that is open keeps its header and cache: only the name's extension is made sure of.
    if (FFileStream != nullptr)
        SetFileExtension(GetDefaultFileExtension());
    else
        InitializeHeader();
}

void THLVTableFileManager::Rename(const String& ANewName)
{
    if (FFileStream != nullptr)
        RaiseCorrupt(FormatText(u"The file %s cannot be renamed while it is open", {FullFileName()}));
    InitializeHeader();
    const String newName = ANewName + FFileExtension;
    if (FileExists())
        FileManager()->RenameFile(FullFileName(), Path() + newName);
    FFileName = newName;
    SyncFolder();
    RaiseFilesChangeWord();
}

void THLVTableFileManager::FlushDurably()
{
    if (FFileStream == nullptr)
        return;
    FForceDurable = true;
    try {
        // Marked modified, the flush writes the header in the bracket and syncs the file even when nothing else is
        // pending: what was written earlier without a sync reaches the disk as well.
        FModified = true;
        FlushChanges(true);
        SyncFolder();
    } catch (...) {
        FForceDurable = false;
        throw;
    }
    FForceDurable = false;
}

void THLVTableFileManager::CopyFile(THLVFileStream& ASource, THLVFileStream& ATarget)
{
    THLVMemoryStream piece(-1);
    piece.SetSize(BackupPieceSize);
    const int64_t size = ASource.Size();
    int64_t offset = 0;
    while (offset < size) {
        const int64_t count = std::min<int64_t>(BackupPieceSize, size - offset);
        ASource.SetPosition(offset);
        if (ASource.Read(piece.Memory(), count) != count)
            RaiseCorrupt(FormatText(u"Error reading the file %s", {ASource.FileName()}));
        ATarget.SetPosition(offset);
        if (ATarget.Write(piece.Memory(), count) != count)
            RaiseCorrupt(FormatText(u"Error writing the file %s", {ATarget.FileName()}));
        offset += count;
    }
    ATarget.Flush();
}

void THLVTableFileManager::CreateBackupCopy(bool AUseRename)
{
    PrepareFileOperation();
    THLVFileManager* files = FileManager();
    const String backupName = FullBackupCopyFileName();
    if (AUseRename) {
        if (files->FileExists(backupName))
            files->DeleteFile(backupName);
        if (FileExists())
            files->RenameFile(FullFileName(), backupName);
        SyncFolder();
        RaiseFilesChangeWord();
        return;
    }
    std::unique_ptr<THLVFileStream> source;
    THLVFileStream* from = FFileStream.get();
    if (from == nullptr) {
        if (!FileExists())
            return;
        source = files->OpenFile(FullFileName(), FileOptionBit(foLockable));
        from = source.get();
    }
    std::unique_ptr<THLVFileStream> copy = files->CreateFile(backupName, FileOptions({foExclusive, foLockable}));
    CopyFile(*from, *copy);
    copy.reset();
    SyncFolder();
}

void THLVTableFileManager::RestoreBackupCopy(bool AUseRename)
{
    PrepareFileOperation();
    THLVFileManager* files = FileManager();
    const String backupName = FullBackupCopyFileName();
    // The file takes other bytes as a whole: its header counts as written (before and after, as StoreHeader's).
    RaiseFilesChangeWord();
    if (AUseRename) {
        if (FileExists())
            files->DeleteFile(FullFileName());
        if (files->FileExists(backupName))
            files->RenameFile(backupName, FullFileName());
        SyncFolder();
        RaiseFilesChangeWord();
        return;
    }
    if (!files->FileExists(backupName))
        return;
    std::unique_ptr<THLVFileStream> copy = files->OpenFile(backupName, FileOptions({foExclusive, foLockable}));
    std::unique_ptr<THLVFileStream> target;
    THLVFileStream* to = FFileStream.get();
    if (to == nullptr) {
        target = files->OpenFile(FullFileName(), FileOptionBit(foLockable));
        to = target.get();
    }
    to->SetSize(0);
    CopyFile(*copy, *to);
    RaiseFilesChangeWord();
    if (to == FFileStream.get()) {
        // The open file holds other bytes now: its header and cache are read anew.
        DiscardBuffers(false);
        ReadHeader(false);
    }
}

void THLVTableFileManager::DropBackupCopy()
{
    PrepareFileOperation();
    if (FileManager()->FileExists(FullBackupCopyFileName())) {
        FileManager()->DeleteFile(FullBackupCopyFileName());
        SyncFolder();
    }
}

void THLVTableFileManager::Drop()
{
    PrepareFileOperation();
    if (FileExists()) {
        FileManager()->DeleteFile(FullFileName());
        SyncFolder();
        RaiseFilesChangeWord();
    }
}

void THLVTableFileManager::Empty()
{
    DiscardBuffers(false);
    const THLVWriteBehavior behavior = FWriteBehavior;
    InitializeHeader();
    FWriteBehavior = behavior;
    FEmptied = true;
    FModified = true;
}

// ---- Backup and restore sections ------------------------------------------------------------------------------------

bool THLVTableFileManager::Backup(THLVStream& ATargetFileStream, int64_t ATotalBackupSize, int64_t& ACurrentSize,
                                  int32_t ABackupCompression, bool AWriteEmpty)
{
    bool continueBackup = true;
    try {
        if (!AWriteEmpty) {
            THLVMemoryStream piece(-1);
            THLVMemoryStream compressed(-1);
            const int64_t size = FileSize();
            int64_t offset = 0;
            while (offset < size && continueBackup) {
                const int64_t count = std::min<int64_t>(BackupPieceSize, size - offset);
                piece.SetSize(count);
                FFileStream->SetPosition(offset);
                const int64_t read = FFileStream->Read(piece.Memory(), count);
                if (read <= 0)
                    RaiseBackupReadError();
                piece.SetSize(read);
                THLVMemoryStream* chunk = &piece;
                if (ABackupCompression > 0) {
                    THLVCompressionManager& compression = SessionManager()->CompressionManager();
                    compression.SetCompressionLevel(std::min(ABackupCompression, 9));
                    compressed.SetSize(0);
                    compressed.SetPosition(0);
                    piece.SetPosition(0);
                    compression.Compress(piece, compressed);
                    chunk = &compressed;
                }
                const auto length = static_cast<int32_t>(chunk->Size());
                if (ATargetFileStream.WriteInteger(length) != 4 ||
                    ATargetFileStream.Write(chunk->Memory(), length) != length)
                    RaiseBackupWriteError();
                offset += read;
                ACurrentSize += read;
                continueBackup = SessionManager()->CheckProgressInterval(FilePercent(ACurrentSize, ATotalBackupSize));
            }
        }
        if (ATargetFileStream.WriteInteger(0) != 4)
            RaiseBackupWriteError();
    } catch (const EHLVException& error) {
        if (error.ErrorCode() == HLV_ERROR_BACKUP)
            throw;
        RaiseBackupError(error.ErrorMsg());
    } catch (const Exception& error) {
        RaiseBackupError(error.Message());
    }
    return continueBackup;
}

bool THLVTableFileManager::Restore(THLVStream& ASourceFileStream, int64_t ATotalBackupSize, int64_t& ACurrentSize,
                                   int32_t ABackupCompression)
{
    bool continueRestore = true;
    // The whole file is written: its header counts as written (before and after, as StoreHeader's).
    RaiseFilesChangeWord();
    struct TRaiseAfter {
        THLVTableFileManager& Owner;
        ~TRaiseAfter() { Owner.RaiseFilesChangeWord(); }
    } raiseAfter{*this};
    ClearReadWindows();
    try {
        FFileStream->SetSize(0);
        THLVMemoryStream chunk(-1);
        THLVMemoryStream expanded(-1);
        int64_t offset = 0;
        while (continueRestore) {
            int32_t length = 0;
            if (ASourceFileStream.ReadInteger(length) < 4)
                length = 0;
            if (length == 0)
                break;
            // A length is checked against what the backup still holds before anything is allocated; a piece is at
            // most 64 KiB, and a compressed one a little more.
            if (length < 0 || length > ASourceFileStream.Size() - ASourceFileStream.Position() ||
                length > (ABackupCompression > 0 ? BackupPieceSize + 1024 : BackupPieceSize))
                RaiseRestoreReadError();
            chunk.SetSize(length);
            if (ASourceFileStream.Read(chunk.Memory(), length) != length)
                RaiseRestoreReadError();
            THLVMemoryStream* data = &chunk;
            if (ABackupCompression > 0) {
                expanded.SetSize(0);
                expanded.SetPosition(0);
                chunk.SetPosition(0);
                SessionManager()->CompressionManager().Decompress(chunk, expanded);
                if (expanded.Size() > BackupPieceSize)
                    RaiseRestoreReadError();
                data = &expanded;
            }
            FFileStream->SetPosition(offset);
            if (FFileStream->Write(data->Memory(), data->Size()) != data->Size())
                RaiseRestoreWriteError();
            offset += data->Size();
            ACurrentSize += data->Size();
            continueRestore = SessionManager()->CheckProgressInterval(FilePercent(ACurrentSize, ATotalBackupSize));
        }
    } catch (const EHLVException& error) {
        if (error.ErrorCode() == HLV_ERROR_RESTORE)
            throw;
        RaiseRestoreError(error.ErrorMsg());
    } catch (const Exception& error) {
        RaiseRestoreError(error.Message());
    }
    return continueRestore;
}

// ---- Header verification --------------------------------------------------------------------------------------------

bool THLVTableFileManager::VerifyHeader(bool& AFoundErrors, bool ARepairErrors)
{
    AFoundErrors = false;
    const auto finding = [&](const String& AMessage) {
        LogVerifyError(AMessage, nullptr, ARepairErrors);
        AFoundErrors = true;
    };
    const bool writeInterrupted = FWriting;
    if (FWriting) {
        finding(u"Write interrupted");
        if (ARepairErrors) {
            FWriting = false;
            FModified = true;
        }
    }
    const int64_t length = FileSize();
    const int64_t available = AvailableHeaderSize();
    const String name = BufferName();
    if (length <= available) {
        if (FNextNumber != 1) {
            finding(FormatText(u"Invalid total %s count (%s)", {name, IntegerToStr(FNextNumber - 1)}));
            if (ARepairErrors) {
                FNextNumber = 1;
                FModified = true;
            }
        }
        if (FNextFreeNumber != 0) {
            finding(FormatText(u"Invalid free %s list pointer (%s)", {name, IntegerToStr(FNextFreeNumber)}));
            if (ARepairErrors)
                SetNextFreeNumber(0);
        }
        return true;
    }
    const int64_t count = (length - available) / BufferSize();
    if ((length - available) % BufferSize() != 0) {
        finding(FormatText(u"Invalid %s boundary detected", {name}));
        if (ARepairErrors) {
            ClearReadWindows();
            FFileStream->SetSize(available + count * BufferSize());
        }
    }
    if (count + 1 > FNextNumber && !writeInterrupted && WritesAppendsAhead()) {
        // Whole buffers past the count of a header that was written whole: a transaction's early writes of its
        // appends (see SpillAppended), which no one reads; its commit would have written the header that counts
        // them. They belong to a live transaction or to one that never committed, so they are no finding, and a
        // repair (which holds the table alone) cuts them off instead of taking them in as rows.
        if (ARepairErrors) {
            ClearReadWindows();
            FFileStream->SetSize(available + static_cast<int64_t>(FNextNumber - 1) * BufferSize());
        }
    } else if (count + 1 != FNextNumber) {
        finding(FormatText(u"Invalid total %s count (%s)", {name, IntegerToStr(FNextNumber - 1)}));
        if (ARepairErrors) {
            FNextNumber = static_cast<int32_t>(std::min<int64_t>(count + 1, INT32_MAX));
            FModified = true;
        }
    }
    if (FNextFreeNumber < 0 || FNextFreeNumber >= FNextNumber) {
        finding(FormatText(u"Invalid free %s list pointer (%s)", {name, IntegerToStr(FNextFreeNumber)}));
        if (ARepairErrors)
            SetNextFreeNumber(0);
    }
    return true;
}

// ---- Buffer map -----------------------------------------------------------------------------------------------------

void THLVBufferMap::Rehash(size_t ACapacity)
{
    std::vector<TPage*> old = std::move(FSlots);
    FSlots.assign(ACapacity, nullptr);
    FMask = ACapacity - 1;
    int32_t bits = 0;
    while ((size_t{1} << bits) < ACapacity)
        ++bits;
    FShift = 64 - bits;
    for (TPage* page : old)
        if (page != nullptr) {
            size_t slot = Home(page->Key);
            while (FSlots[slot] != nullptr)
                slot = (slot + 1) & FMask;
            FSlots[slot] = page;
        }
}

void THLVBufferMap::InsertElsewhere(int32_t ANumber, THLVTableFileBuffer* ABuffer)
{
    if (ANumber <= 0)
        return;
    const int32_t key = ANumber >> PageBits;
    TPage* page = FindPage(key);
    if (page == nullptr) {
        if ((FCount + 1) * 2 > FSlots.size())
            Rehash(std::max<size_t>(FSlots.size() * 2, 16));
        auto created = std::make_unique<TPage>();
        created->Key = key;
        size_t slot = Home(key);
        while (FSlots[slot] != nullptr)
            slot = (slot + 1) & FMask;
        page = FSlots[slot] = created.release();
        ++FCount;
        FLastPage = page;
    }
    THLVTableFileBuffer*& entry = page->Buffers[ANumber & PageMask];
    if (entry == nullptr)
        ++page->Count;
    entry = ABuffer;
}

void THLVBufferMap::RemovePage(TPage* APage)
{
    size_t slot = Home(APage->Key);
    while (FSlots[slot] != APage)
        slot = (slot + 1) & FMask;
    // Backward-shift deletion: the pages after the hole that would not be found past it move into it.
    for (size_t next = (slot + 1) & FMask; FSlots[next] != nullptr; next = (next + 1) & FMask) {
        const size_t home = Home(FSlots[next]->Key);
        // A page stays when its home lies cyclically in (slot, next].
        if (((next - home) & FMask) < ((next - slot) & FMask))
            continue;
        FSlots[slot] = FSlots[next];
        slot = next;
    }
    FSlots[slot] = nullptr;
    --FCount;
    if (FLastPage == APage)
        FLastPage = nullptr;
    delete APage;
}

bool THLVBufferMap::RemoveElsewhere(int32_t ANumber, THLVTableFileBuffer* ABuffer, bool AFree)
{
    if (ANumber <= 0)
        return false;
    TPage* page = FindPage(ANumber >> PageBits);
    if (page == nullptr)
        return false;
    THLVTableFileBuffer*& entry = page->Buffers[ANumber & PageMask];
    if (entry == nullptr || entry != ABuffer)
        return false;
    entry = nullptr;
    if (--page->Count == 0)
        RemovePage(page);
    if (AFree)
        delete ABuffer;
    return true;
}

void THLVBufferMap::Clear()
{
    ++FRemovals;
    std::vector<TPage*> old = std::move(FSlots);
    FSlots.clear();
    FMask = 0;
    FShift = 64;
    FCount = 0;
    FLastPage = nullptr;
    for (TPage* page : old)
        if (page != nullptr) {
            for (THLVTableFileBuffer* buffer : page->Buffers)
                delete buffer;
            delete page;
        }
}

void THLVBufferMap::MarkMapped(int32_t AFirst, int32_t ALast, uint64_t* ABits) const
{
    if (FCount == 0 || AFirst > ALast)
        return;
    const int32_t firstKey = AFirst >> PageBits;
    const int32_t lastKey = ALast >> PageBits;
    // The pages lie apart in memory and are found through a table larger than the processor's nearest caches: a
    // page's entry in the table is asked for three pages ahead of the page's scan, the page it names (most often
    // the page looked for) two ahead, and the whole page one ahead, once it has been found.
    const auto askFor = [](const TPage* APage) {
        if (APage != nullptr)
            for (size_t line = 0; line < sizeof(TPage); line += 64)
                __builtin_prefetch(reinterpret_cast<const char*>(APage) + line);
    };
    const TPage* page = FindPage(firstKey);
    askFor(page);
    for (int32_t key = firstKey; key <= lastKey; ++key) {
        if (lastKey - key >= 3)
            __builtin_prefetch(&FSlots[Home(key + 3)]);
        if (lastKey - key >= 2)
            if (const TPage* named = FSlots[Home(key + 2)]; named != nullptr)
                __builtin_prefetch(named);
        const TPage* next = key < lastKey ? FindPage(key + 1) : nullptr;
        askFor(next);
        if (page != nullptr) {
            uint64_t mask = 0;
            for (int32_t slot = 0; slot <= PageMask; ++slot)
                mask |= static_cast<uint64_t>(page->Buffers[slot] != nullptr) << slot;
            // The page's numbers from AFirst to ALast, placed at their bits.
            const int32_t base = key << PageBits;
            const int32_t from = std::max(AFirst, base);
            mask >>= from - base;
            if (const int32_t count = ALast - from + 1; count < 64)
                mask &= (uint64_t{1} << count) - 1;
            const auto at = static_cast<uint32_t>(from - AFirst);
            ABits[at >> 6] |= mask << (at & 63);
            // (Bits that pass the word go to the next, which exists: they stand for numbers up to ALast.)
            if ((at & 63) != 0 && (mask >> (64 - (at & 63))) != 0)
                ABits[(at >> 6) + 1] |= mask >> (64 - (at & 63));
        }
        page = next;
    }
}

// ---- Cache ----------------------------------------------------------------------------------------------------------

void THLVTableFileManager::MapBuffer(THLVTableFileBuffer* ABuffer)
{
    FBuffers.Insert(ABuffer->Number(), ABuffer);
    NoteCached(ABuffer->Number());
}

namespace {

// (Out of line: the trim of a long transaction's commit unmaps tens of thousands of buffers.)
[[gnu::noinline, gnu::cold]] void RaiseNotMapped(THLVTableFileManager& AManager, const char16_t* AContext)
{
    AManager.RaiseCorrupt(FormatText(AContext, {AManager.BufferName()}));
}

} // namespace

void THLVTableFileManager::UnmapBuffer(THLVTableFileBuffer* ABuffer, bool AFree, const char16_t* AContext)
{
    if (!FBuffers.Remove(ABuffer->Number(), ABuffer, AFree))
        RaiseNotMapped(*this, AContext);
}

THLVTableFileBuffer* THLVTableFileManager::CachedBuffer(int32_t ANumber) const
{
    return ANumber > 0 ? FBuffers.Find(ANumber) : nullptr;
}

// (Out of line: the check runs for every buffer a transaction appends.)
void THLVTableFileManager::RaiseAlreadyCached(int32_t ANumber)
{
    RaiseCorrupt(FormatText(u"The %s %s is already cached", {BufferName(), IntegerToStr(ANumber)}));
}

THLVTableFileBuffer* THLVTableFileManager::AddBuffer(int32_t ANumber, bool AAppended)
{
    if (CachedBuffer(ANumber) != nullptr)
        RaiseAlreadyCached(ANumber);
    std::unique_ptr<THLVTableFileBuffer> buffer;
    if (AAppended)
        buffer = CreateAppendedBuffer();
    else {
        buffer = CreateBuffer();
        buffer->Initialize();
    }
    buffer->SetNumber(ANumber);
    THLVTableFileBuffer* result = buffer.release();
    FBuffers.Insert(ANumber, result);
    NoteCached(ANumber);
    LinkFirst(result);
    ++FBufferCount;
    return result;
}

THLVTableFileBuffer* THLVTableFileManager::FindEjectableBuffer()
{
    for (THLVTableFileBuffer* buffer = FLastBuffer; buffer != nullptr;) {
        THLVTableFileBuffer* previous = buffer->FPrevBuffer;
        if (buffer->UseCount() == 0) {
            if (!buffer->Modified() && !buffer->WriteFlag())
                return buffer;
            if (buffer->WriteFlag()) {
                Unlink(buffer);
                buffer->FParked = true;
            }
        }
        buffer = previous;
    }
    return nullptr;
}

THLVTableFileBuffer* THLVTableFileManager::ReuseBuffer(int32_t ANumber, bool AAppended)
{
    THLVTableFileBuffer* victim = nullptr;
    if (FWriteBehavior == wbWhenFull) {
        victim = FindEjectableBuffer();
        if (victim == nullptr && FlushChanges(false))
            victim = FindEjectableBuffer();
    } else if (WriteBufferCount() + FMaxReadAheadBufferCount < FBufferCount)
        victim = FindEjectableBuffer();
    if (victim == nullptr || CachedBuffer(ANumber) != nullptr)
        return AddBuffer(ANumber, AAppended);
    UnmapBuffer(victim, false, u"Cannot find %s during ejection from cache");
    NoteEjected(victim->FNumber);
    Unlink(victim);
    LinkFirst(victim);
    victim->Initialize();
    victim->SetNumber(ANumber);
    MapBuffer(victim);
    return victim;
}

THLVTableFileBuffer* THLVTableFileManager::AllocateBuffer(int32_t ANumber, bool AAppended)
{
    return CacheHasRoom() ? AddBuffer(ANumber, AAppended) : ReuseBuffer(ANumber, AAppended);
}

void THLVTableFileManager::TrimBuffers(bool AUseWriteHighWater)
{
    const int32_t target = AUseWriteHighWater ? FMaxWriteBufferCount : CacheLimit();
    // The walk leaves the list behind it as it goes: the buffers it keeps are linked to one another, the freed ones
    // are skipped, and the list is mended once where the walk stops (a commit frees thousands of appended rows in a
    // row, each of which would otherwise be unlinked on its own). next: the buffer the walk looks at; kept: the
    // nearest buffer it kept behind that one.
    THLVTableFileBuffer* next = FLastBuffer;
    THLVTableFileBuffer* kept = nullptr;
    const auto mend = [&] {
        if (next != nullptr)
            next->FNextBuffer = kept;
        else
            FFirstBuffer = kept;
        if (kept != nullptr)
            kept->FPrevBuffer = next;
        else
            FLastBuffer = next;
    };
    while (next != nullptr && FBufferCount > target) {
        THLVTableFileBuffer* buffer = next;
        next = buffer->FPrevBuffer;
        if (!buffer->Modified() && buffer->UseCount() == 0 && !buffer->WriteFlag()) {
            --FBufferCount;
            NoteEjected(buffer->FNumber);
            if (!FBuffers.Remove(buffer->Number(), buffer, true)) [[unlikely]] {
                // Left out of the list and unfreed, as an unlinked buffer that the map does not hold.
                buffer->FNextBuffer = buffer->FPrevBuffer = nullptr;
                mend();
                RaiseNotMapped(*this, u"Cannot find %s during ejection from cache");
            }
            continue;
        }
        buffer->FNextBuffer = kept;
        if (kept != nullptr)
            kept->FPrevBuffer = buffer;
        else
            FLastBuffer = buffer;
        kept = buffer;
    }
    mend();
    // A cache trimmed below its grown limit keeps only the budget's share that its buffers use.
    if (FBudgetBufferCount > 0) {
        const int32_t keep = std::clamp(FBufferCount - FMaxBufferCount, 0, FBudgetBufferCount);
        THLVCacheBudget::Give((FBudgetBufferCount - keep) * FBudgetUnit);
        FBudgetBufferCount = keep;
    }
}

void THLVTableFileManager::DiscardBuffers(bool AOnlyBuffersToWrite)
{
    DetachIndexReaders(*this);
    ClearReadWindows();
    ++FDiscardCount;
    if (AOnlyBuffersToWrite) {
        for (THLVTableFileBuffer* buffer : FBuffersToWrite) {
            Unlink(buffer);
            --FBufferCount;
            FBuffers.Remove(buffer->Number(), buffer, true);
        }
        FBuffersToWrite.clear();
        return;
    }
    FBuffers.Clear();
    FBuffersToWrite.clear();
    FFirstBuffer = FLastBuffer = nullptr;
    FBufferCount = 0;
    GiveBudgetBack();
}

// ---- Read windows ---------------------------------------------------------------------------------------------------

bool THLVTableFileManager::InReadWindow(int32_t ANumber) const
{
    for (const TReadWindow& window : FReadWindows)
        if (static_cast<uint32_t>(ANumber - window.First) < static_cast<uint32_t>(window.Count))
            return true;
    return false;
}

THLVTableFileManager::TReadWindow* THLVTableFileManager::FindReadWindow(int32_t ANumber)
{
    for (TReadWindow& window : FReadWindows)
        if (static_cast<uint32_t>(ANumber - window.First) < static_cast<uint32_t>(window.Count))
            return &window;
    return nullptr;
}

void THLVTableFileManager::ClearReadWindows()
{
    for (TReadWindow& window : FReadWindows)
        window.Count = 0;
}

THLVTableFileManager::TReadWindow* THLVTableFileManager::ReadIntoWindow(int32_t ANumber, int32_t ACount,
                                                                        int32_t ADirection)
{
    ++FMisses;
    const int32_t bufferSize = BufferSize();
    const int32_t first = ADirection == 2 ? ANumber - ACount + 1 : ANumber;
    const int64_t size = static_cast<int64_t>(ACount) * bufferSize;
    const int64_t offset = AvailableHeaderSize() + static_cast<int64_t>(first - 1) * bufferSize;
    // The least recently used window takes the run (two walks over the same file keep a window each).
    TReadWindow* window = &FReadWindows[0];
    for (TReadWindow& candidate : FReadWindows)
        if (candidate.LastUse < window->LastUse)
            window = &candidate;
    window->Count = 0;
    if (window->Bytes == nullptr)
        window->Bytes = std::make_unique<THLVMemoryStream>(FCharacterSet);
    THLVMemoryStream& bytes = *window->Bytes;
    // (Only the bytes read are used: Count below counts whole buffers read.)
    if (bytes.Size() < size)
        bytes.SetSizeForOverwrite(size);
    int64_t read = 0;
    if (FEncrypted) {
        // The read stream holds the file's cipher: the run is read and deciphered there, then copied over.
        FReadStream->SetSize(size);
        read = ReadRun(offset, size, FReadStream->Memory());
        for (int64_t at = 0; at + bufferSize <= read; at += bufferSize) {
            FReadStream->SetPosition(at);
            FReadStream->Decrypt(bufferSize);
        }
        std::memcpy(bytes.Memory(), FReadStream->Memory(), static_cast<size_t>(read));
        if (size > 65536)
            FReadStream->SetSize(0);
    } else {
        read = ReadRun(offset, size, bytes.Memory());
    }
    const auto pieces = static_cast<int32_t>(read / bufferSize);
    window->First = first;
    window->Count = pieces;
    window->Size = bufferSize;
    window->LastUse = ++FReadWindowUses;
    window->Uncached = pieces > 0 && !FBuffers.MayHoldAny(first, first + pieces - 1);
    window->Cached.assign((static_cast<size_t>(pieces) + 63) / 64, 0);
    if (!window->Uncached && pieces > 0)
        FBuffers.MarkMapped(first, first + pieces - 1, window->Cached.data());
    return ANumber >= first && ANumber - first < pieces ? window : nullptr;
}

THLVTableFileBuffer* THLVTableFileManager::CopyFromWindow(TReadWindow& AWindow, int32_t ANumber)
{
    THLVTableFileBuffer* copy = nullptr;
    for (const std::unique_ptr<THLVTableFileBuffer>& candidate : FWindowCopies)
        if (candidate->UseCount() == 0) {
            copy = candidate.get();
            break;
        }
    if (copy == nullptr) {
        FWindowCopies.push_back(CreateBuffer());
        copy = FWindowCopies.back().get();
        copy->FWindowCopy = true;
    }
    AWindow.LastUse = ++FReadWindowUses;
    const int32_t size = BufferSize();
    THLVMemoryStream& stream = copy->FBufferStream;
    if (stream.Size() < size)
        copy->SizeBufferStream(size);
    std::memcpy(stream.Memory(), AWindow.Bytes->Memory() + static_cast<int64_t>(ANumber - AWindow.First) * size,
                static_cast<size_t>(size));
    stream.SetPosition(0);
    copy->FNumber = ANumber;
    copy->FModified = false;
    copy->FReadFlag = false;
    copy->FWriteFlag = false;
    copy->FLoadFlag = false;
    return copy;
}

THLVTableFileBuffer* THLVTableFileManager::CacheFromWindow(int32_t ANumber)
{
    // The buffer made for the number may eject another, and a flush that makes room empties the windows; the bytes of
    // a number outside the cache are the file's all the same (only cached buffers are written), but the window is
    // looked for again and the file read when it went.
    THLVTableFileBuffer* buffer = AllocateBuffer(ANumber);
    TReadWindow* window = FindReadWindow(ANumber);
    if (window == nullptr) {
        buffer = ReadBuffers(ANumber, 1, 0);
        if (buffer == nullptr || buffer->Number() != ANumber)
            RaiseCorrupt(FormatText(u"Cannot find %s during retrieval from cache", {BufferName()}));
        return buffer;
    }
    window->LastUse = ++FReadWindowUses;
    THLVMemoryStream& bytes = *window->Bytes;
    bytes.SetPosition(static_cast<int64_t>(ANumber - window->First) * window->Size);
    buffer->Read(bytes);
    return buffer;
}

void THLVTableFileManager::AdoptWindowCopy(THLVTableFileBuffer* ABuffer)
{
    // The cache's buffer of the number takes the change, as it would have had the buffer been read into the cache.
    THLVTableFileBuffer* cached = CachedBuffer(ABuffer->Number());
    if (cached == nullptr)
        cached = AllocateBuffer(ABuffer->Number());
    else if (cached->Modified())
        RaiseCorrupt(FormatText(u"The %s %s was changed in two copies", {BufferName(), IntegerToStr(ABuffer->Number())}));
    cached->Assign(*ABuffer);
    ABuffer->FModified = false;
    if (!cached->WriteFlag())
        QueueBuffer(cached);
}

THLVTableFileBuffer* THLVTableFileManager::HeldBuffer(int32_t ANumber, int32_t ADirection,
                                                      const uint8_t*& AWindowBytes)
{
    AWindowBytes = nullptr;
    // (The number of an appended buffer and invalid numbers are left to GetBuffer.)
    if (ANumber <= 0 || ANumber >= FNextNumber)
        return nullptr;
    // The cache's buffer wins over a window's bytes, so the cache is asked first: a walk over cached rows then
    // searches no window. (A window that FindReadWindow would answer for a cached number is never Uncached:
    // NoteCached clears that as the number enters the cache.) The rarer paths are out of line, so that a walk over
    // cached rows runs a short path without calls.
    THLVTableFileBuffer* buffer = FBuffers.Find(ANumber);
    if (buffer == nullptr) [[unlikely]] {
        if (ADirection == 0)
            return nullptr;
        [&]() __attribute__((noinline)) {
            if (TReadWindow* window = FindReadWindow(ANumber); window != nullptr) {
                window->LastUse = ++FReadWindowUses;
                ++FHits;
                AWindowBytes = window->Bytes->Memory() + static_cast<int64_t>(ANumber - window->First) * window->Size;
                FWalkWindow = window;
            }
        }();
        return nullptr;
    }
    if (buffer != FFirstBuffer) {
        Unlink(buffer);
        LinkFirst(buffer);
    }
    ++FHits;
    if (!buffer->LoadFlag() || buffer->Modified()) [[unlikely]] {
        [this, buffer]() __attribute__((noinline)) {
            buffer->CheckLoad();
            if (buffer->Modified() && !buffer->WriteFlag())
                QueueBuffer(buffer);
        }();
    }
    return buffer;
}

THLVTableFileBuffer* THLVTableFileManager::GetBuffer(int32_t ANumber, bool AReadAhead, bool& AFoundChanges,
                                                     int32_t AReadAheadCount, int32_t ADirection)
{
    AFoundChanges = false;
    if (ANumber <= 0 || ANumber > FNextNumber)
        RaiseCorrupt(FormatText(u"Invalid %s number specified for retrieval from cache", {BufferName()}));
    if (ANumber == FNextNumber)
        return AppendBuffer();
    THLVTableFileBuffer* buffer = CachedBuffer(ANumber);
    if (buffer != nullptr) {
        Unlink(buffer);
        LinkFirst(buffer);
        ++FHits;
    } else if (TReadWindow* window = FindReadWindow(ANumber); window != nullptr) {
        // A walk finds its buffer in a read window: as current as the cache (see FReadWindows).
        if (ADirection != 0)
            buffer = CopyFromWindow(*window, ANumber);
        else {
            NoteMiss(ANumber);
            buffer = CacheFromWindow(ANumber);
        }
        ++FHits;
    } else {
        if (FTableManager->CheckForChanges(false)) {
            AFoundChanges = true;
            return nullptr;
        }
        int32_t count = 1;
        if (AReadAhead && ADirection != 0)
            count = ADirection == 2 ? std::min(AReadAheadCount, ANumber)
                                    : std::min(AReadAheadCount, FNextNumber - ANumber);
        // A walk whose run the cache cannot take without ejecting buffers reads it into a window instead; the
        // single buffers of lookups and changes (no direction) always go to the cache.
        if (count > 1 && FBufferCount + count > CacheLimit() && FReadWindowsSuspended == 0 &&
            static_cast<int64_t>(count) * BufferSize() <= MaxReadWindowSize && UsesReadWindows()) {
            // A walk that goes on where its last window ended reads twice as many buffers as then, up to the
            // window's largest size: a long walk reads the file in a few large runs, while a short range still
            // reads no more than the read-ahead count.
            if (ANumber == FWindowRunNext && ADirection == FWindowRunDirection) {
                const auto most = static_cast<int32_t>(MaxReadWindowSize / BufferSize());
                const int32_t left = ADirection == 2 ? ANumber : FNextNumber - ANumber;
                count = std::min({std::max(count, FWindowRunCount * 2), most, left});
            }
            window = ReadIntoWindow(ANumber, count, ADirection);
            if (window == nullptr)
                RaiseCorrupt(FormatText(u"Cannot find %s during retrieval from cache", {BufferName()}));
            FWindowRunCount = count;
            FWindowRunDirection = ADirection;
            FWindowRunNext = ADirection == 2 ? window->First - 1 : window->First + window->Count;
            buffer = CopyFromWindow(*window, ANumber);
        } else {
            NoteMiss(ANumber);
            buffer = ReadBuffers(ANumber, std::max(count, 1), ADirection);
            if (buffer == nullptr || buffer->Number() != ANumber)
                RaiseCorrupt(FormatText(u"Cannot find %s during retrieval from cache", {BufferName()}));
        }
    }
    buffer->IncUseCount();
    buffer->CheckLoad();
    return buffer;
}

int64_t THLVTableFileManager::ReadRun(int64_t AOffset, int64_t ASize, uint8_t* AMemory)
{
    FFileStream->SetPosition(AOffset);
    const int64_t read = FFileStream->Read(AMemory, ASize);
    // With the table locked for this session alone, buffers appended in the cache need not be on disk yet.
    const THLVLockStates states = Table()->LockState();
    const bool locked = LockStateIncluded(states, lsExclusiveLocked) || LockStateIncluded(states, lsTransactionLocked);
    if (locked ? read <= 0 : read < ASize)
        RaiseReadShort(AOffset, ASize, read);
    ++FReads;
    FBytesRead += read;
    return read;
}

THLVTableFileBuffer* THLVTableFileManager::ReadBuffers(int32_t ANumber, int32_t ACount, int32_t ADirection)
{
    ++FMisses;
    const int32_t bufferSize = BufferSize();
    const int32_t first = ADirection == 2 ? ANumber - ACount + 1 : ANumber;
    const int64_t size = static_cast<int64_t>(ACount) * bufferSize;
    const int64_t offset = AvailableHeaderSize() + static_cast<int64_t>(first - 1) * bufferSize;
    // A read of up to 64 KiB keeps its memory for the next one (a scan reads a run of rows every few dozen rows);
    // a larger one gives it back.
    struct TReadRange {
        THLVTableFileManager& Owner;
        int64_t Size;
        ~TReadRange()
        {
            Owner.FReadBufferStart = Owner.FReadBufferEnd = 0;
            if (Size > 65536)
                Owner.FReadStream->SetSize(0);
        }
    } range{*this, size};
    FReadBufferStart = first;
    FReadBufferEnd = first + ACount - 1;
    // (Only whole buffers read are used.)
    FReadStream->SetSizeForOverwrite(size);
    const int64_t read = ReadRun(offset, size, FReadStream->Memory());
    const auto pieces = static_cast<int32_t>(read / bufferSize);
    if (FEncrypted)
        for (int32_t i = 0; i < pieces; ++i) {
            FReadStream->SetPosition(static_cast<int64_t>(i) * bufferSize);
            FReadStream->Decrypt(bufferSize);
        }
    // The pieces go to the cache so that buffer ANumber is handled last: the run is read towards it.
    THLVTableFileBuffer* result = nullptr;
    const auto handle = [&](int32_t AIndex) {
        const int32_t number = first + AIndex;
        FReadStream->SetPosition(static_cast<int64_t>(AIndex) * bufferSize);
        THLVTableFileBuffer* buffer = CachedBuffer(number);
        if (buffer == nullptr)
            buffer = AllocateBuffer(number);
        buffer->Read(*FReadStream);
        result = buffer;
    };
    if (ADirection == 2) {
        for (int32_t i = 0; i < pieces; ++i)
            handle(i);
    } else {
        for (int32_t i = pieces - 1; i >= 0; --i)
            handle(i);
    }
    return result;
}

THLVTableFileBuffer* THLVTableFileManager::AppendBuffer()
{
    CheckFileSize();
    const int32_t count = FBufferCount;
    // (Inside a long transaction every cached buffer is queued: no buffer to eject is looked for, as ReuseBuffer
    // would not look for one either.)
    const bool seeksVictim = FBufferCount >= CacheLimit() &&
                             (FWriteBehavior == wbWhenFull || WriteBufferCount() + FMaxReadAheadBufferCount < FBufferCount);
    THLVTableFileBuffer* buffer =
        seeksVictim ? ReuseBuffer(FNextNumber, true) : AddBuffer(FNextNumber, true);
    IncNextNumber();
    // A new buffer holds zeros and is written even when nothing is put into it, so the file always holds every
    // buffer its header counts. One just made holds zeros already (every kind's CreateBuffer makes it so): only an
    // ejected buffer taken over has its bytes cleared.
    if (FBufferCount == count)
        std::memset(buffer->BufferStream().Memory(), 0, static_cast<size_t>(buffer->BufferStream().Size()));
    buffer->SetModified(true);
    buffer->IncUseCount();
    ++FHits;
    return buffer;
}

THLVTableFileBuffer* THLVTableFileManager::GetNextFreeBuffer()
{
    bool foundChanges = false;
    if (FNextFreeNumber > 0) {
        const int32_t number = FNextFreeNumber;
        if (number >= FNextNumber)
            RaiseCorrupt(FormatText(u"Invalid free %s list pointer (%s)", {BufferName(), IntegerToStr(number)}));
        THLVTableFileBuffer* buffer = GetBuffer(number, false, foundChanges, 1, 0);
        if (buffer == nullptr)
            buffer = GetBuffer(number, false, foundChanges, 1, 0);
        if (buffer == nullptr)
            RaiseCorrupt(FormatText(u"Cannot find %s during retrieval from cache", {BufferName()}));
        const int32_t next = buffer->NextNumber();
        // A chain that points outside the file, to itself or through a buffer that is not free is damaged: taking
        // such a buffer would overwrite a row in use.
        if (!CheckFreeBuffer(*buffer) || next < 0 || next >= FNextNumber || next == number) {
            PutBuffer(buffer);
            RaiseCorrupt(FormatText(u"Invalid free %s list pointer (%s)", {BufferName(), IntegerToStr(number)}));
        }
        SetNextFreeNumber(next);
        buffer->Initialize();
        return buffer;
    }
    // A new buffer at the end of the file. One just made is initialized already; an ejected one taken over is
    // initialized once more (a deleted row that was ejected first becomes "taken from the chain", then in use).
    const int32_t count = FBufferCount;
    THLVTableFileBuffer* buffer = AppendBuffer();
    if (FBufferCount == count) {
        buffer->Initialize();
        buffer->SetModified(true);
    }
    return buffer;
}

void THLVTableFileManager::SetNextFreeBuffer(THLVTableFileBuffer* AFreeBuffer)
{
    AFreeBuffer->SetNextNumber(FNextFreeNumber);
    AFreeBuffer->SetModified(true);
    SetNextFreeNumber(AFreeBuffer->Number());
}

// ---- Writing --------------------------------------------------------------------------------------------------------

bool THLVTableFileManager::FlushChanges(bool AFlushAfterWrite)
{
    if ((!FModified && FBuffersToWrite.empty()) || FFileStream == nullptr)
        return false;
    if (!FBuffersToWrite.empty())
        DetachIndexReaders(*this);
    const bool temporary = SkipsSyncs();
    const bool durable = AFlushAfterWrite && !temporary;
    const bool bracketSynced = durable && !FJournaled;
    if (!temporary) {
        FWriting = true;
        BuildHeader(true);
        StoreHeader();
        if (bracketSynced)
            SyncFile();
    }
    const bool result = WriteBuffers();
    if (bracketSynced)
        SyncFile();
    FWriting = false;
    if (!FPreparedHeader.empty() && FJournaled) {
        // The image the commit journal summed: the same fields, built before the buffers were written.
        FHeaderStream->SetSize(static_cast<int64_t>(FPreparedHeader.size()));
        std::memcpy(FHeaderStream->Memory(), FPreparedHeader.data(), FPreparedHeader.size());
        FPreparedHeader.clear();
    } else
        BuildHeader(temporary);
    StoreHeader();
    if (durable && FJournaled) {
        FFileStream->StartWriteBack();
        FSyncOwed = true;
    } else if (durable)
        SyncFile();
    FModified = false;
    return result;
}

bool THLVTableFileManager::GetPendingWriteRanges(std::vector<std::pair<int64_t, int64_t>>& ARanges,
                                                 std::vector<uint32_t>* AAfterSums)
{
    ARanges.clear();
    FPreparedHeader.clear();
    if (AAfterSums != nullptr)
        AAfterSums->clear();
    if (!HasPendingWrites())
        return false;
    // A flush writes the header's own bytes (StoreHeader), not the whole space kept for it.
    ARanges.emplace_back(0, std::min(ActualHeaderSize(), AvailableHeaderSize()));
    if (FEmptied && FileSize() > AvailableHeaderSize())
        ARanges.emplace_back(AvailableHeaderSize(), FileSize() - AvailableHeaderSize());
    const int64_t bufferSize = BufferSize();
    const int64_t headerSize = AvailableHeaderSize();
    // (Not after rows were written ahead of the commit, see SpillAppended: they lie in no range the sums cover and
    // are not yet synced, so a recoverer that judged the commit finished by its sums could take a header whose rows a
    // power loss lost; a journal without sums is always rolled back while it is hot.)
    if (AAfterSums != nullptr && !FEmptied && FLengthBeforeSpill < 0 && !Table()->Encrypted() &&
        ActualHeaderSize() <= AvailableHeaderSize() && FBuffersToWrite.size() <= MaxAfterImageBuffers) {
        PrepareFinalHeader();
        AAfterSums->push_back(BufferCRC32(FPreparedHeader.data(), FPreparedHeader.size()));
        // Each buffer's image as WriteBuffers makes it, its flags as they were.
        std::vector<uint8_t> image(static_cast<size_t>(bufferSize));
        for (THLVTableFileBuffer* buffer : FBuffersToWrite) {
            const bool modified = buffer->Modified(), writeFlag = buffer->WriteFlag();
            buffer->Write(image.data(), static_cast<int32_t>(bufferSize));
            buffer->SetModified(modified);
            buffer->SetWriteFlag(writeFlag);
            const int64_t offset = headerSize + static_cast<int64_t>(buffer->Number() - 1) * bufferSize;
            if (ARanges.back().first + ARanges.back().second == offset) {
                ARanges.back().second += bufferSize;
                AAfterSums->back() = UpdateCRC32(AAfterSums->back(), image.data(), image.size());
            } else {
                ARanges.emplace_back(offset, bufferSize);
                AAfterSums->push_back(BufferCRC32(image.data(), image.size()));
            }
        }
        return true;
    }
    // Neighbouring buffers make one range (a transaction that appends rows queues a run of thousands, which its
    // first and last buffer tell).
    if (QueueIsRun()) {
        const int64_t offset = headerSize + static_cast<int64_t>(FBuffersToWrite.front()->Number() - 1) * bufferSize;
        const int64_t size = static_cast<int64_t>(FBuffersToWrite.size()) * bufferSize;
        if (ARanges.back().first + ARanges.back().second == offset)
            ARanges.back().second += size;
        else
            ARanges.emplace_back(offset, size);
        return false;
    }
    for (const THLVTableFileBuffer* buffer : FBuffersToWrite) {
        const int64_t offset = headerSize + static_cast<int64_t>(buffer->Number() - 1) * bufferSize;
        if (ARanges.back().first + ARanges.back().second == offset)
            ARanges.back().second += bufferSize;
        else
            ARanges.emplace_back(offset, bufferSize);
    }
    return false;
}

void THLVTableFileManager::PrepareFinalHeader()
{
    // The flush's first header counts the change (UpdateCounter + 1, then kept); its last one is built as here.
    const int32_t counter = FUpdateCounter;
    const bool writing = FWriting;
    FWriting = false;
    BuildHeader(true);
    FPreparedCounter = FUpdateCounter;
    FUpdateCounter = counter;
    FWriting = writing;
    const auto* bytes = FHeaderStream->Memory();
    FPreparedHeader.assign(bytes, bytes + ActualHeaderSize());
}

bool THLVTableFileManager::WriteBuffers()
{
    // An emptied file drops what the windows hold; a written buffer is copied into the window that holds its number
    // (below), so the windows stay what the file holds. (Dropping them instead would make a walk that changes rows
    // outside a transaction read its run again after every row.)
    if (FEmptied)
        ClearReadWindows();
    if (FBuffersToWrite.empty()) {
        if (FEmptied) {
            FEmptied = false;
            FFileStream->SetSize(AvailableHeaderSize());
            ++FWrites;
        }
        return false;
    }
    FMaxWriteBufferCount = std::max(FMaxWriteBufferCount, WriteBufferCount());
    // (Buffers are mostly queued in ascending order already, as rows and pages are appended: a check of the order
    // costs one pass, a sort of a long transaction's queue many.)
    const auto byNumber = [](const THLVTableFileBuffer* A, const THLVTableFileBuffer* B) {
        return A->Number() < B->Number();
    };
    if (!QueueIsRun() && !std::is_sorted(FBuffersToWrite.begin(), FBuffersToWrite.end(), byNumber))
        std::sort(FBuffersToWrite.begin(), FBuffersToWrite.end(), byNumber);
    const int32_t bufferSize = BufferSize();
    const auto count = static_cast<int32_t>(FBuffersToWrite.size());
    THLVTableFileBuffers skipped;
    bool result = false;
    int32_t i = 0;
    // A run is put together in memory of its own that the write stream works on (an encrypted file enciphers it
    // there), a buffer this thread reuses (fresh memory of a large run costs a page fault a page).
    TCVNKeptBuffer runMemory;
    // Under a commit journal (the commit holds the table: the file changes under nobody else's hands, and a crash is
    // undone by the journal) a run may span short gaps between the buffers to write, the buffers between rewritten
    // as the file holds them: a transaction that changed scattered rows writes a few long runs instead of a write a
    // row. Not for an encrypted file (its runs are enciphered whole) nor an emptied one (the file is cut first).
    const bool fillGaps = FJournaled && !FEmptied && !Table()->Encrypted();
    const int64_t maxGap = fillGaps ? MaxFilledGap / std::max(bufferSize, 1) : 0;
    struct TReleaseRun {
        THLVMemoryStream& Stream;
        ~TReleaseRun()
        {
            Stream.SetMemory(nullptr, 0);
            Stream.OwnMemory();
        }
    } releaseRun{*FWriteStream};
    try {
        while (i < count) {
            THLVTableFileBuffer* buffer = FBuffersToWrite[static_cast<size_t>(i)];
            if (buffer->UseCount() > 0) {
                if (FWriteBehavior != wbWhenFull)
                    RaiseCorrupt(FormatText(u"Attempted to flush a %s from the cache while it is in use", {BufferName()}));
                skipped.push_back(buffer);
                ++i;
                continue;
            }
            // A run of buffers not in use, of at most MaxWriteRunSize bytes (a single buffer may be larger), put
            // together as its members are written: one pass over them. Its numbers follow one another, or (see
            // fillGaps) leave short gaps, which the run takes from the file as it is.
            const int32_t firstNumber = buffer->Number();
            const int64_t spanMost = std::max(MaxWriteRunSize / std::max(bufferSize, 1), 1);
            int32_t end = i + 1;
            int64_t lastNumber = firstNumber;
            bool gaps = false;
            for (; end < count; ++end) {
                const THLVTableFileBuffer* member = FBuffersToWrite[static_cast<size_t>(end)];
                const int64_t gap = static_cast<int64_t>(member->Number()) - lastNumber - 1;
                if (member->UseCount() > 0 || gap < 0 || gap > maxGap || member->Number() - firstNumber >= spanMost)
                    break;
                gaps = gaps || gap > 0;
                lastNumber = member->Number();
            }
            const int64_t size = (lastNumber - firstNumber + 1) * bufferSize;
            if (static_cast<size_t>(size) > runMemory.Bytes.size())
                runMemory.Bytes.resize(static_cast<size_t>(size));
            const int64_t offset = AvailableHeaderSize() + static_cast<int64_t>(firstNumber - 1) * bufferSize;
            if (gaps) {
                // The buffers between the members as the file holds them (what lies past its end as zeros).
                FFileStream->SetPosition(offset);
                const int64_t got = FFileStream->Read(runMemory.Bytes.data(), size);
                if (got < 0)
                    RaiseCorrupt(FormatText(u"Error reading %ss between those to write - Offset: %s Requested: %s",
                                            {BufferName(), LargeIntToText(offset), LargeIntToText(size)}));
                if (got < size)
                    std::memset(runMemory.Bytes.data() + got, 0, static_cast<size_t>(size - got));
            }
            // (Whether a read window or the read range holds any of the run's numbers is asked once.)
            bool windowsHold = false;
            for (const TReadWindow& window : FReadWindows)
                if (window.Count > 0 && window.First <= lastNumber && firstNumber - window.First < window.Count)
                    windowsHold = true;
            const bool readRangeHolds = FReadBufferStart <= lastNumber && firstNumber <= FReadBufferEnd;
            for (int32_t k = i; k < end; ++k) {
                THLVTableFileBuffer* member = FBuffersToWrite[static_cast<size_t>(k)];
                const int32_t number = member->Number();
                uint8_t* target = runMemory.Bytes.data() + static_cast<int64_t>(number - firstNumber) * bufferSize;
                member->Write(target, bufferSize);
                UnparkWritten(member);
                if (readRangeHolds && number >= FReadBufferStart && number <= FReadBufferEnd)
                    member->SetReadFlag(true);
                if (!windowsHold)
                    continue;
                if (TReadWindow* window = FindReadWindow(number); window != nullptr)
                    std::memcpy(window->Bytes->Memory() + static_cast<int64_t>(number - window->First) * bufferSize,
                                target, static_cast<size_t>(bufferSize));
            }
            FWriteStream->SetMemory(runMemory.Bytes.data(), static_cast<int32_t>(size));
            try {
                if (Table()->Encrypted())
                    for (int32_t k = 0; k < end - i; ++k) {
                        FWriteStream->SetPosition(static_cast<int64_t>(k) * bufferSize);
                        FWriteStream->Encrypt(bufferSize);
                    }
                if (FEmptied) {
                    FEmptied = false;
                    FFileStream->SetSize(AvailableHeaderSize());
                }
                FFileStream->SetPosition(offset);
                const int64_t written = FFileStream->Write(FWriteStream->Memory(), size);
                if (written != size)
                    RaiseCorrupt(FormatText(u"Error flushing %ss from cache to disk - Offset: %s Requested: %s Actual: %s",
                                            {BufferName(), LargeIntToText(offset), LargeIntToText(size),
                                             LargeIntToText(written)}));
            } catch (...) {
                // The run is not on disk: its buffers stay changed and queued.
                for (int32_t k = i; k < end; ++k) {
                    FBuffersToWrite[static_cast<size_t>(k)]->SetModified(true);
                    FBuffersToWrite[static_cast<size_t>(k)]->SetWriteFlag(true);
                }
                throw;
            }
            ++FWrites;
            FBytesWritten += size;
            result = true;
            i = end;
        }
    } catch (...) {
        // What was not written stays queued behind the skipped buffers.
        skipped.insert(skipped.end(), FBuffersToWrite.begin() + i, FBuffersToWrite.end());
        FBuffersToWrite.swap(skipped);
        FQueueRunNext = 0;
        throw;
    }
    FBuffersToWrite.swap(skipped);
    FQueueRunNext = 0;
    return result;
}

// ---- Key texts ------------------------------------------------------------------------------------------------------

String KeyValuesToText(THLVValues& AValues)
{
    String result;
    for (int32_t i = 0; i < AValues.Count(); ++i) {
        if (i > 0)
            result += u",";
        result += AValues.Items(i)->AsString();
    }
    return result;
}

} // namespace hlv
