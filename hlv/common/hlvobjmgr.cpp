// The configuration and catalog file manager: header and body, the read and update protocol, backup copies.
#include "hlv/common/hlvobjmgr.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include "hlv/common/hlvdefstamp.h"
#include "hlv/common/hlverror.h"
#include "hlv/common/hlvstring.h"

namespace hlv {

namespace {

// Keeps a configuration object's tree in step with its file, which holds a fixed-size header
// followed by a body padded to 8 bytes. Readers go through BeginRead and EndRead, which reload the
// body only when the header's update counter has moved. Writers go through BeginUpdate and then
// EndUpdate or CancelUpdate, holding the transaction lock throughout and the write lock only while
// the file is rewritten. A backup copy exists during the rewrite, so that a later open can undo
// one that was cut short. FUpdateCounter, FConfigObjectSize and the change word tell whether the
// tree in memory is current.
constexpr const char16_t* EncryptionStatusText =
    u"The encryption status does not match the encryption status in the configuration or catalog";
constexpr const char16_t* PasswordText =
    u"The encryption password does not match the default or current engine encryption password, which may be caused "
    u"by the character set not matching the character set in use by the engine";
constexpr const char16_t* CharacterSetText = u"The character set does not match the character set in use by the engine";
constexpr const char16_t* SignatureText = u"The signature does not match the default or current engine signature";
constexpr const char16_t* BodySizeText = u"The size of the object stream in the header does not match the file";

// The fields of a header image.
struct THeaderFields {
    // A header is read into this struct first, so that one that fails a check leaves the manager's
    // own fields untouched.
    THLVDigest Signature;
    int32_t CharacterSet = 0;
    bool Encrypted = false;
    THLVDigest Password;
    int32_t UpdateCounter = 0;
    int32_t CompressionLevel = 0;
    int32_t BodySize = 0;
};

// The order and types of these reads must mirror the writes in WriteHeader; a field added to one
// has to be added to the other at the same place.
void ReadFields(THLVMemoryStream& AStream, THeaderFields& AFields)
{
    AStream.SetPosition(0);
    AFields.Signature.Load(AStream);
    AFields.CharacterSet = AStream.ReadInteger();
    AFields.Encrypted = AStream.ReadBoolean();
    AFields.Password.Load(AStream);
    AFields.UpdateCounter = AStream.ReadInteger();
    AFields.CompressionLevel = AStream.ReadInteger();
    AFields.BodySize = AStream.ReadInteger();
}

} // namespace

THLVConfigObjectManager::THLVConfigObjectManager(THLVLockableConfigObject* AConfigObjectToManage,
                                                 THLVLockManager* ALockManagerToUse,
                                                 THLVFileManager* AFileManagerToUse)
    : FConfigObject(AConfigObjectToManage),
      FLockManager(ALockManagerToUse),
      FFileManager(AFileManagerToUse),
      FHeaderStream(AConfigObjectToManage->GetConfigCharacterSet()),
      FConfigObjectStream(AConfigObjectToManage->GetConfigCharacterSet()),
      FCharacterSet(AConfigObjectToManage->GetConfigCharacterSet())
{
    FConfigObjectStream.SetBlockSize(65536);
}

THLVConfigObjectManager::~THLVConfigObjectManager()
{
    FOpened = false;
    FFileStream.reset();
}

void THLVConfigObjectManager::RaiseMetadataError(const String& AMessage)
{
    RaiseError(
        HLV_ERROR_METADATA, HLV_MSG_METADATA, {FConfigObject->GetTypeName(), FConfigObject->GetName(), AMessage});
}

void THLVConfigObjectManager::RaiseReadOnlyError()
{
    RaiseError(HLV_ERROR_UPDATE, HLV_MSG_UPDATE,
               {FConfigObject->GetTypeName(), FConfigObject->GetName(), u"The file is read-only"});
}

void THLVConfigObjectManager::RaiseFileError(const String& AMessage)
{
    FFileManager->RaiseError(AMessage);
    RaiseError(HLV_ERROR_FILE_MANAGER, HLV_MSG_FILE_MANAGER, {AMessage}); // an override that returned
}

// Gives access to the open file and raises the not-open error otherwise, so callers can use the
// reference without a test of their own.
THLVFileStream& THLVConfigObjectManager::Stream()
{
    if (!FFileStream)
        RaiseError(HLV_ERROR_NOT_OPEN, HLV_MSG_NOT_OPEN, {FConfigObject->GetTypeName(), FConfigObject->GetName(),
                                                          u"The file is not open"});
    return *FFileStream;
}

// Takes signature, character set, password and encryption status from their current sources and
// prepares both streams. The password digest has to be assigned before InitEncryption uses it.
void THLVConfigObjectManager::Initialize()
{
    FSignatureDigest.Assign(GetSignatureDigest());
    FCharacterSet = FConfigObject->GetConfigCharacterSet();
    FPasswordDigest.Assign(GetPasswordDigest());
    FEncrypted = GetEncrypted();
    FHeaderStream.SetSize(HeaderSize);
    if (FEncrypted) {
        FHeaderStream.InitEncryption(FPasswordDigest);
        FConfigObjectStream.InitEncryption(FPasswordDigest);
    }
}

// ---- Header and body ------------------------------------------------------------------------------------------------

int32_t THLVConfigObjectManager::ReadHeader(int32_t& ABodySize)
{
    THLVFileStream& stream = Stream();
    const int64_t fileSize = stream.Size();
    FHeaderStream.SetSize(HeaderSize);
    // Clearing first means that a file shorter than the header leaves zeros in the missing part,
    // not bytes of an earlier header; the checks below then judge those.
    std::memset(FHeaderStream.Memory(), 0, HeaderSize);
    stream.SetPosition(0);
    stream.Read(FHeaderStream.Memory(), HeaderSize);
    // Decrypt works in place, so the bytes as read are kept for the second look at a plain header.
    std::array<uint8_t, HeaderSize> raw{};
    std::memcpy(raw.data(), FHeaderStream.Memory(), HeaderSize);

    const bool encryptionExpected = GetEncrypted();
    if (encryptionExpected) {
        FHeaderStream.InitEncryption(GetPasswordDigest());
        FHeaderStream.SetPosition(0);
        FHeaderStream.Decrypt(HeaderSize);
    }
    THeaderFields fields;
    ReadFields(FHeaderStream, fields);

    // Checked before the other fields, because after decryption with the wrong key none of them
    // means anything. The password digest counts only when encryption is expected.
    if (fields.Encrypted != encryptionExpected ||
        (encryptionExpected && !fields.Password.Compare(GetPasswordDigest()))) {
        // A plain file read with a key decrypts to noise: its plain header tells that it was never encrypted.
        if (encryptionExpected) {
            THLVMemoryStream plain(FCharacterSet);
            plain.SetSize(HeaderSize);
            std::memcpy(plain.Memory(), raw.data(), HeaderSize);
            THeaderFields plainFields;
            ReadFields(plain, plainFields);
            if (!plainFields.Encrypted && ValidateSignature(plainFields.Signature))
                RaiseMetadataError(EncryptionStatusText);
        }
        RaiseMetadataError(fields.Encrypted != encryptionExpected ? EncryptionStatusText : PasswordText);
    }
    if (fields.CharacterSet != FConfigObject->GetConfigCharacterSet())
        RaiseMetadataError(CharacterSetText);
    if (!ValidateSignature(fields.Signature))
        RaiseMetadataError(SignatureText);
    // WriteBody pads to a multiple of 8, so another size cannot be right. The sum is made in 64
    // bits so that a large size cannot overflow; a file longer than header and body is accepted.
    if (fields.BodySize < 0 || fields.BodySize % 8 != 0 ||
        HeaderSize + static_cast<int64_t>(fields.BodySize) > fileSize)
        RaiseMetadataError(BodySizeText);

    FSignatureDigest.Assign(fields.Signature);
    FCharacterSet = fields.CharacterSet;
    FEncrypted = fields.Encrypted;
    FPasswordDigest.Assign(fields.Password);
    FCompressionLevel = fields.CompressionLevel;
    ABodySize = fields.BodySize;
    // The counter is returned and not stored: callers set FUpdateCounter only after ReadBody
    // succeeds, so a body that failed to load is not taken for current.
    return fields.UpdateCounter;
}

// Loads the tree from the body; ReadHeader must have run first, since it supplies the size and
// sets FEncrypted.
void THLVConfigObjectManager::ReadBody(int32_t ABodySize)
{
    THLVFileStream& stream = Stream();
    // Its destructor empties the shared stream on each way out, also when Load or Validate raises.
    struct TEmpty {
        THLVMemoryStream& Stream;
        ~TEmpty() { Stream.SetSize(0); }
    } empty{FConfigObjectStream};
    FConfigObjectStream.SetSize(ABodySize);
    stream.SetPosition(HeaderSize);
    if (ABodySize > 0 && stream.Read(FConfigObjectStream.Memory(), ABodySize) != ABodySize)
        RaiseMetadataError(BodySizeText);
    if (FEncrypted) {
        FConfigObjectStream.InitEncryption(GetPasswordDigest());
        FConfigObjectStream.SetPosition(0);
        FConfigObjectStream.Decrypt(ABodySize);
    }
    // Decryption and the raw read leave the position unspecified for the loader, which has to
    // start at the first byte.
    FConfigObjectStream.SetPosition(0);
    if (FOnLoadConfigObject)
        FOnLoadConfigObject(FConfigObject);
    FConfigObject->Load(FConfigObjectStream);
    FConfigObject->Validate();
    FConfigObject->SetLoaded(true);
    // Set only after Load and Validate passed. A size of 0 stands for "nothing loaded" in
    // CheckForChanges and BeginRead and forces a real read there.
    FConfigObjectSize = ABodySize;
    if (FConfigObjectChanged)
        FConfigObjectChanged(FConfigObject);
}

// Saves the tree to memory, pads and encrypts it, then replaces all that follows the header in the
// file. WriteHeader must come after it, as the header records the size set here.
void THLVConfigObjectManager::WriteBody()
{
    THLVFileStream& stream = Stream();
    struct TEmpty {
        THLVMemoryStream& Stream;
        ~TEmpty() { Stream.SetSize(0); }
    } empty{FConfigObjectStream};
    FConfigObjectStream.SetSize(0);
    // The previous body size serves as the estimate for the new one.
    FConfigObjectStream.SetCapacity(FConfigObjectSize);
    if (FOnSaveConfigObject)
        FOnSaveConfigObject(FConfigObject);
    FConfigObject->Save(FConfigObjectStream, false);
    if (FConfigObjectChanged)
        FConfigObjectChanged(FConfigObject);
    const int64_t size = FConfigObjectStream.Size();
    // Rounds up to the next multiple of 8: 13 bytes become 16 with 3 zeros added, and 16 stay 16.
    const int64_t padded = (size + 7) / 8 * 8;
    FConfigObjectStream.SetSize(padded);
    // The padding is zeros, whatever a larger earlier body left in the buffer.
    std::memset(FConfigObjectStream.Memory() + size, 0, static_cast<size_t>(padded - size));
    const bool encrypted = GetEncrypted();
    if (encrypted) {
        FConfigObjectStream.InitEncryption(GetPasswordDigest());
        FConfigObjectStream.SetPosition(0);
        FConfigObjectStream.Encrypt(static_cast<int32_t>(padded));
    }
    // Cutting the file back to its header removes the old body, so a shorter new one leaves no
    // tail behind. From here until WriteHeader ends, header and body do not belong together.
    stream.SetSize(HeaderSize);
    stream.SetPosition(HeaderSize);
    if (padded > 0 && stream.Write(FConfigObjectStream.Memory(), padded) != padded)
        RaiseFileError(u"Cannot write the file " + stream.FileName());
    FConfigObjectSize = static_cast<int32_t>(padded);
}

// Completes a write: the new counter, put on disk after the body, is what makes other sessions
// reload.
void THLVConfigObjectManager::WriteHeader()
{
    THLVFileStream& stream = Stream();
    FEncrypted = GetEncrypted();
    FSignatureDigest.Assign(GetSignatureDigest());
    FPasswordDigest.Assign(GetPasswordDigest());
    FCharacterSet = FConfigObject->GetConfigCharacterSet();
    // After INT32_MAX the counter goes on at 1, skipping 0, which is the value held before
    // anything was read or written.
    const int32_t counter = FUpdateCounter == INT32_MAX ? 1 : FUpdateCounter + 1;
    FHeaderStream.SetSize(HeaderSize);
    std::memset(FHeaderStream.Memory(), 0, HeaderSize);
    FHeaderStream.SetPosition(0);
    FSignatureDigest.Save(FHeaderStream);
    FHeaderStream.WriteInteger(FCharacterSet);
    FHeaderStream.WriteBoolean(FEncrypted);
    FPasswordDigest.Save(FHeaderStream);
    FHeaderStream.WriteInteger(counter);
    FHeaderStream.WriteInteger(FCompressionLevel);
    FHeaderStream.WriteInteger(FConfigObjectSize);
    if (FEncrypted) {
        FHeaderStream.InitEncryption(FPasswordDigest);
        FHeaderStream.SetPosition(0);
        FHeaderStream.Encrypt(HeaderSize);
    }
    stream.SetPosition(0);
    if (stream.Write(FHeaderStream.Memory(), HeaderSize) != HeaderSize)
        RaiseFileError(u"Cannot write the file " + stream.FileName());
    // Flushed before the counter is adopted and the change word raised, so others are told of the
    // change only after the flush.
    stream.Flush();
    FUpdateCounter = counter;
    RaiseChangeWord();
}

// Tells sessions that rely on the change word that their last look at the header is out of date.
// Without a word there is nothing to raise, and BeginRead goes through the lock and header
// instead.
void THLVConfigObjectManager::RaiseChangeWord()
{
    if (uint32_t* word = FLockManager->ChangeWord())
        THLVFile::RaiseChangeWord(word);
}

// Compares the header's counter with the one in memory and reloads the body when they differ or
// nothing is loaded yet. Returns true only after a reload; a temporary object has no file to
// compare with.
bool THLVConfigObjectManager::CheckForChanges()
{
    if (FConfigObject->Temporary())
        return false;
    int32_t bodySize = 0;
    const int32_t counter = ReadHeader(bodySize);
    if (counter == FUpdateCounter && FConfigObjectSize != 0)
        return false;
    ReadBody(bodySize);
    FUpdateCounter = counter;
    return true;
}

// ---- Opening --------------------------------------------------------------------------------------------------------

void THLVConfigObjectManager::OpenExistingFile(const String& AFileName)
{
    // The file manager may have opened the file read-only; the object then takes that over, which
    // makes BeginUpdate refuse and recovery leave the file alone.
    FFileStream = FFileManager->OpenFile(AFileName, FileOptionBit(foLockable));
    if (!FConfigObject->ReadOnly() && FileOptionIncluded(FFileStream->Options(), foReadOnly))
        FConfigObject->SetReadOnly(true);
    try {
        // Recovery goes before the first read, because a half-written file would fail the header
        // or body checks.
        RecoverInterruptedUpdate();
        BeginRead();
        EndRead();
    } catch (...) {
        FFileStream.reset();
        // Zeroing counter and size makes the next open load the file afresh.
        FUpdateCounter = 0;
        FConfigObjectSize = 0;
        throw;
    }
}

void THLVConfigObjectManager::RecoverInterruptedUpdate()
{
    if (FFileManager->VirtualOnly() || FConfigObject->ReadOnly() || FConfigObject->Temporary())
        return;
    // A cheap test without a lock, so that an ordinary open does not wait for a running update.
    if (!FFileManager->FileExists(GetFullBackupCopyFileName()))
        return;
    // A backup copy beside the file: either an update is being written (its writer holds the transaction lock) or
    // a writer died while rewriting the file, which may then be torn. Under the transaction lock only the second
    // is left.
    THLVObjectLockGuard transaction(*FLockManager, FConfigObject, ltTransaction);
    // Asked again under the lock: the writer seen a moment ago may have finished and dropped its
    // copy while this session waited.
    if (FFileManager->FileExists(GetFullBackupCopyFileName())) {
        THLVObjectLockGuard write(*FLockManager, FConfigObject, ltWrite);
        RestoreBackupCopy();
        DropBackupCopy();
        write.Release();
    }
    transaction.Release();
}

void THLVConfigObjectManager::OpenFile()
{
    FChangeSeenValid = false;
    if (FConfigObject->Temporary())
        return;
    const String name = GetFullFileName();
    if (FFileManager->FileExists(name)) {
        OpenExistingFile(name);
        return;
    }
    // Only one session creates a missing file: the one that still finds it missing under the transaction lock.
    THLVObjectLockGuard transaction(*FLockManager, FConfigObject, ltTransaction);
    // Another session may have created the file between the first test and the lock; it is then
    // opened like any existing one.
    if (FFileManager->FileExists(name)) {
        OpenExistingFile(name);
        transaction.Release();
        return;
    }
    {
        THLVObjectLockGuard write(*FLockManager, FConfigObject, ltWrite);
        try {
            // A copy left by a file that was dropped belongs to no update of the new file.
            DropBackupCopy();
            FFileStream = FFileManager->CreateFile(name, FileOptionBit(foLockable));
            // Starting from 0, WriteHeader gives a new file the counter 1.
            FUpdateCounter = 0;
            WriteBody();
            WriteHeader();
        } catch (...) {
            FFileStream.reset();
            FUpdateCounter = 0;
            FConfigObjectSize = 0;
            throw;
        }
        write.Release();
    }
    transaction.Release();
    AfterCreateFile();
}

void THLVConfigObjectManager::CloseFile()
{
    FChangeSeenValid = false;
    FFileStream.reset();
}

// On a manager already open this only refreshes the tree through an empty read. FOpened is set
// after OpenFile returns, so a failed open can be tried again.
void THLVConfigObjectManager::Open()
{
    if (FOpened) {
        BeginRead();
        EndRead();
        return;
    }
    OpenFile();
    FOpened = true;
}

void THLVConfigObjectManager::Close()
{
    if (!FOpened)
        return;
    FOpened = false;
    CloseFile();
}

// ---- Reading and updating -------------------------------------------------------------------------------------------

void THLVConfigObjectManager::BeginRead()
{
    // The transaction holder already has the current tree, and a reload here would overwrite its
    // changes. EndRead makes the same test, so the pair stays balanced.
    if (FUpdating)
        return;
    if (FReadLockCounter == 0) {
        // Nothing written since the last look at the header: the tree in memory is the file's.
        uint32_t* word = FConfigObjectSize != 0 ? FLockManager->ChangeWord() : nullptr;
        const uint32_t change = word != nullptr ? THLVFile::LoadChangeWord(word) : 0;
        if (word != nullptr && FChangeSeenValid && change == FChangeSeen) {
            // This read holds no lock, and the flag tells EndRead not to release one. Nested reads
            // just raise the counter.
            FReadLocked = false;
            ++FReadLockCounter;
            FConfigObject->SetModified(false);
            return;
        }
        const bool locked = FLockManager->LockObject(FConfigObject, ltRead);
        // When the lock is not granted, a loaded tree is used as it stands, but an empty one has
        // to be read all the same.
        if (locked || FConfigObjectSize == 0) {
            // The word is taken before the header is read: a write in between is read again next time.
            FChangeSeenValid = word != nullptr && locked;
            FChangeSeen = change;
            try {
                CheckForChanges();
            } catch (...) {
                // A look that failed must not let the next read take the short way.
                FChangeSeenValid = false;
                if (locked)
                    FLockManager->UnlockObject(FConfigObject, ltRead);
                throw;
            }
        }
        FReadLocked = locked;
    }
    ++FReadLockCounter;
    FConfigObject->SetModified(false);
}

// Tells, without taking a lock or touching the file, whether a BeginRead now would find the tree
// current. False means only that it is not known, as during an update or inside an open read.
bool THLVConfigObjectManager::ReadFindsNoChange()
{
    if (FUpdating || FReadLockCounter != 0 || FConfigObjectSize == 0 || !FChangeSeenValid)
        return false;
    uint32_t* word = FLockManager->ChangeWord();
    return word != nullptr && THLVFile::LoadChangeWord(word) == FChangeSeen;
}

void THLVConfigObjectManager::EndRead()
{
    if (FUpdating || FReadLockCounter <= 0)
        return;
    // Only the outermost EndRead releases the lock, and only if BeginRead obtained one.
    if (--FReadLockCounter == 0 && FReadLocked) {
        FReadLocked = false;
        FLockManager->UnlockObject(FConfigObject, ltRead);
    }
}

// Nested calls are not counted: a second BeginUpdate does nothing, and the first EndUpdate or
// CancelUpdate ends the update for all.
void THLVConfigObjectManager::BeginUpdate()
{
    if (FConfigObject->ReadOnly())
        RaiseReadOnlyError();
    if (FUpdating)
        return;
    FLockManager->LockObject(FConfigObject, ltTransaction);
    try {
        // Changes must be made on the newest tree, otherwise saving would undo what another
        // session wrote since the last read.
        CheckForChanges();
    } catch (...) {
        FLockManager->UnlockObject(FConfigObject, ltTransaction);
        throw;
    }
    FConfigObject->SetModified(false);
    FUpdating = true;
    AfterBeginUpdate();
}

void THLVConfigObjectManager::EndUpdate()
{
    if (!FUpdating)
        return;
    // The definitions took their final form (or their old one back).
    HLVDefinitionChanged();
    if (FConfigObject->GetModified() && !FConfigObject->Temporary()) {
        THLVObjectLockGuard write(*FLockManager, FConfigObject, ltWrite);
        const int32_t oldCounter = FUpdateCounter;
        const int32_t oldSize = FConfigObjectSize;
        // Made before the first byte of the file changes and outside the try block: if the copy
        // fails, the file is still whole and needs no restoring.
        CreateBackupCopy();
        try {
            WriteBody();
            WriteHeader();
        } catch (...) {
            // The file gets its old header back, so counter and size must match it again.
            // FUpdating stays set and the transaction lock held, which leaves the caller
            // CancelUpdate to end the update.
            FUpdateCounter = oldCounter;
            FConfigObjectSize = oldSize;
            // The old content comes back; should that fail too, the copy stays for the next open.
            try {
                RestoreBackupCopy();
                DropBackupCopy();
            } catch (...) {
            }
            throw;
        }
        // The new content is on disk: only now may the copy go.
        DropBackupCopy();
        write.Release();
    }
    FConfigObject->Reset();
    FUpdating = false;
    FLockManager->UnlockObject(FConfigObject, ltTransaction);
}

// Drops the changes by loading the tree from the file again, or just resets an object that is
// unmodified or temporary.
void THLVConfigObjectManager::CancelUpdate()
{
    if (!FUpdating)
        return;
    // The definitions took their final form (or their old one back).
    HLVDefinitionChanged();
    try {
        if (FConfigObject->GetModified() && !FConfigObject->Temporary()) {
            int32_t bodySize = 0;
            // Read directly and not through CheckForChanges: the counter on file is unchanged, so
            // that test would keep the modified tree.
            const int32_t counter = ReadHeader(bodySize);
            ReadBody(bodySize);
            FUpdateCounter = counter;
        } else {
            FConfigObject->Reset();
        }
    } catch (...) {
        // The update ends also when the tree cannot be read back; the failure is passed on.
        FUpdating = false;
        try {
            FLockManager->UnlockObject(FConfigObject, ltTransaction);
        } catch (...) {
        }
        throw;
    }
    FUpdating = false;
    FLockManager->UnlockObject(FConfigObject, ltTransaction);
}

// ---- Backup copies --------------------------------------------------------------------------------------------------

void THLVConfigObjectManager::CopyStream(THLVFileStream& ASource, THLVFileStream& ATarget)
{
    const int64_t size = ASource.Size();
    // The buffer has 1 to 65536 bytes: an empty source gets 1 and skips the loop, 100 bytes fit in
    // one pass, and 200000 take three full passes and one of 3392.
    std::vector<uint8_t> buffer(static_cast<size_t>(std::min<int64_t>(std::max<int64_t>(size, 1), 65536)));
    ASource.SetPosition(0);
    ATarget.SetPosition(0);
    int64_t done = 0;
    while (done < size) {
        const int64_t count = std::min<int64_t>(static_cast<int64_t>(buffer.size()), size - done);
        if (ASource.Read(buffer.data(), count) != count)
            RaiseFileError(u"Cannot read the file " + ASource.FileName());
        if (ATarget.Write(buffer.data(), count) != count)
            RaiseFileError(u"Cannot write the file " + ATarget.FileName());
        done += count;
    }
    ATarget.Flush();
}

// Flushes the directory, so that a file's creation or deletion reaches the disk and not just its
// content.
void THLVConfigObjectManager::FlushFolderOf(const String& AFileName)
{
    FFileManager->FlushPath(ExtractFileDir(THLVFileManager::NormalizeFileName(AFileName)));
}

void THLVConfigObjectManager::CreateBackupCopy()
{
    if (FFileManager->VirtualOnly())
        return;
    const String name = GetFullBackupCopyFileName();
    try {
        std::unique_ptr<THLVFileStream> backup =
            FFileManager->CreateFile(name, FileOptions({foExclusive, foLockable}));
        CopyStream(Stream(), *backup);
        // Closed before the folder is flushed; when this method returns, the copy is complete and
        // WriteBody may cut the file.
        backup.reset();
        FlushFolderOf(name);
    } catch (...) {
        // A partial copy must not be taken for the content of the file later.
        try {
            if (FFileManager->FileExists(name))
                FFileManager->DeleteFile(name);
        } catch (...) {
        }
        throw;
    }
}

// Puts the copy's content back over the file, but leaves the copy for the caller to drop once this
// has succeeded.
void THLVConfigObjectManager::RestoreBackupCopy()
{
    if (FFileManager->VirtualOnly())
        return;
    const String name = GetFullBackupCopyFileName();
    if (!FFileManager->FileExists(name))
        return;
    std::unique_ptr<THLVFileStream> backup = FFileManager->OpenFile(name, FileOptions({foExclusive, foLockable}));
    THLVFileStream& stream = Stream();
    stream.SetSize(0);
    CopyStream(*backup, stream);
    // The file changed outside WriteHeader, so the word is raised here for sessions that would
    // otherwise skip the header.
    RaiseChangeWord();
}

void THLVConfigObjectManager::DropBackupCopy()
{
    if (FFileManager->VirtualOnly())
        return;
    const String name = GetFullBackupCopyFileName();
    if (!FFileManager->FileExists(name))
        return;
    FFileManager->DeleteFile(name);
    FlushFolderOf(name);
}

// Deletes the file but leaves its content in the backup copy. If the copy cannot be made, the file
// is not deleted; errors are swallowed, so the caller does not learn of a failure.
void THLVConfigObjectManager::Drop()
{
    if (FConfigObject->Temporary())
        return;
    try {
        if (FFileStream)
            CreateBackupCopy();
        // The stream has to be open for the copy and is closed before the file is deleted.
        Close();
        FFileManager->DeleteFile(GetFullFileName());
    } catch (...) {
    }
}

} // namespace hlv
