// Test fixture of the ISAM table files: a small owner of a table's three files that does what the table manager does
// for them, with builders of definitions and helpers for records and BLOB values (tests and fuzz target; no framework).
#pragma once

#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "osprax/storage/ospraxen_blobfile.h"
#include "osprax/storage/ospraxen_datafile.h"
#include "osprax/storage/ospraxen_fields.h"
#include "osprax/storage/ospraxen_indexfile.h"
#include "osprax/storage/ospraxen_password.h"
#include "osprax/storage/ospraxen_session.h"

namespace ospraxtest {

using namespace osprax;

// Creates, opens, edits and closes the data, index and BLOB files of one table directly, for
// tests. TTestTable hands itself to its three file objects as their owner, so they can call back
// for the write flag, the password check and encryption. Records are plain byte vectors: a head
// with status, number, ID and hash, then the fields at the offsets that LayoutFields computes,
// which must therefore run before a field definition is used on a record. Changes stay with the
// file objects until Flush; Close flushes and then closes, while CloseFiles and the destructor do
// not call Flush.
inline std::string ReadFileBytes(const std::string& AName)
{
    // Binary mode keeps each byte as stored. A file that cannot be opened gives an empty string,
    // the same as an empty file.
    std::ifstream in(AName, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void WriteFileBytes(const std::string& AName, const std::string& ABytes)
{
    // Truncation drops the old content, so a shorter ABytes leaves a shorter file with no old tail
    // behind it.
    std::ofstream out(AName, std::ios::binary | std::ios::trunc);
    out.write(ABytes.data(), static_cast<std::streamsize>(ABytes.size()));
}

// The code of the engine error that AAction raises; 0 when it raises none.
inline uint16_t EngineErrorCode(const std::function<void()>& AAction)
{
    // Only engine errors turn into a code. Any other exception passes through to the caller, so it
    // cannot be mistaken for the result 0.
    try {
        AAction();
    } catch (const EOSPRAXEngineError& e) {
        return e.ErrorCode();
    }
    return 0;
}

// A field of the given type; the layout (FieldNum, DataSize, Offset) is set by LayoutFields.
inline TOSPRAXFieldDefinition MakeField(const std::string& AName, uint8_t ADataType, uint16_t ALength = 0,
                                        uint8_t ASubType = 0, uint8_t ACompression = 0)
{
    TOSPRAXFieldDefinition field;
    field.FieldName = AName;
    field.DataType = ADataType;
    field.Length = ALength;
    field.SubType = ASubType;
    field.Compression = ACompression;
    return field;
}

// Numbers the fields, computes their sizes and places them one after another after the record head.
inline void LayoutFields(std::vector<TOSPRAXFieldDefinition>& AFields)
{
    uint16_t offset = RecordHeaderSize;
    for (size_t i = 0; i < AFields.size(); ++i) {
        TOSPRAXFieldDefinition& field = AFields[i];
        // Field numbers start at 1, which is why MakeIndex looks up field n at AFields[n - 1].
        field.FieldNum = static_cast<uint16_t>(i + 1);
        // The size must be known before the offset moves on, since the step below adds DataSize.
        CalculateFieldDataSize(field);
        CalculateFieldDataDecimals(field);
        field.Offset = offset;
        // The extra byte is the flag in front of each value, 1 when a value is set. A field with
        // DataSize 4 at offset n takes n to n + 4, and the next one starts at n + 5.
        offset = static_cast<uint16_t>(offset + field.DataSize + 1);
    }
}

// An index over the field numbers given; KeySize from the fields (the record-ID tail added when not unique).
inline TOSPRAXIndexDefinition MakeIndex(const std::string& AName, const std::vector<TOSPRAXFieldDefinition>& AFields,
                                        const std::vector<uint16_t>& AKeyFields, bool AUnique,
                                        uint8_t ACompression = kcNone, bool ANoKeyStatistics = false)
{
    TOSPRAXIndexDefinition index;
    index.IndexName = AName;
    index.KeyUnique = AUnique;
    index.KeyCompressionType = ACompression;
    index.NoKeyStatistics = ANoKeyStatistics;
    index.KeyFieldCount = static_cast<uint8_t>(AKeyFields.size());
    // The 4 bytes are the record ID tail of a key that is not unique. With one field of key size
    // 4, a unique index gets KeySize 4 + 1 = 5 and one that is not unique gets 9.
    int32_t size = AUnique ? 0 : 4;
    for (size_t j = 0; j < AKeyFields.size(); ++j) {
        index.KeyFields[j] = AKeyFields[j];
        // The record ID and record hash have no entry in AFields, so both are tested before the
        // lookup by number. Their sizes are the 4 and 16 bytes they take in the record head, plus
        // the one byte that each key field adds.
        if (AKeyFields[j] == RecordIDFieldNum)
            size += 5;
        else if (AKeyFields[j] == RecordHashFieldNum)
            size += 17;
        else
            size += GetFieldKeySize(AFields[AKeyFields[j] - 1]) + 1;
    }
    index.KeySize = static_cast<uint16_t>(size);
    return index;
}

// Values that Create puts into the data header. Password is used only when Encrypted is set.
struct TTableSettings {
    int32_t LocaleID = 0;
    bool Encrypted = false;
    std::string Password{};
    int32_t IndexPageSize = 1024;
    int32_t BlobBlockSize = 512;
    std::string Description{};
};

// One table: files ABase + ".dat", ".idx" and ".blb", on disk or in the engine's in-memory store.
class TTestTable : public TOSPRAXTableFileOwner {
public:
    // Only names the files and chooses where they live; nothing is created or opened before Create
    // or Open. The manager is kept as a plain pointer, so it must outlive the table.
    TTestTable(TOSPRAXEngineManager* AManager, std::string ABase, bool AInMemory = false)
        : FManager(AManager), FBase(std::move(ABase)), FSession(AManager),
          FDataPassword(&FSession)
    {
        Data = std::make_unique<TOSPRAXDataFile>(AManager, this);
        Index = std::make_unique<TOSPRAXIndexFile>(AManager, this);
        Blob = std::make_unique<TOSPRAXBlobFile>(AManager, this);
        Data->SetFileName(FBase + ".dat");
        Index->SetFileName(FBase + ".idx");
        Blob->SetFileName(FBase + ".blb");
        for (TOSPRAXBufferedFile* file : Files())
            file->SetInMemory(AInMemory);
    }
    // Closes without Flush, so a test that wants its changes written calls Close first. Exceptions
    // are swallowed because one that left a destructor would end the program.
    ~TTestTable() override
    {
        try {
            CloseFiles();
        } catch (...) {
        }
    }

    // ---- The owner's side ----

    bool IsRemote() const override { return false; }
    std::string TableName() const override { return "testtable"; }
    std::string ProperDatabaseName() const override { return "testdb"; }
    bool WrittenTo() const override { return FWrittenTo; }
    // The flag stays set through Flush; only CloseFiles clears it.
    void SetWrittenTo() override { FWrittenTo = true; }
    bool InTransaction() const override { return false; }
    bool ForceBufferFlush() const override { return false; }
    bool StrictChangeDetection() const override { return true; }
    bool ReadLockTableChanged(TOSPRAXCursor*) override { return false; }
    TOSPRAXDataFile* DataFile() const override { return Data.get(); }
    bool GetEncrypted() const override { return Data->GetEncrypted(); }
    // Works in place with the cipher data of FDataPassword, so a password must have been set by
    // Create, VerifyDigest or InitializeDataPassword; otherwise RequireCipher throws.
    void Encrypt(void* ABuffer, int32_t ABufferSize) override
    {
        FManager->Encrypt(RequireCipher(), ABuffer, ABufferSize);
    }
    void Decrypt(void* ABuffer, int32_t ABufferSize) override
    {
        FManager->Decrypt(RequireCipher(), ABuffer, ABufferSize);
    }
    // Tries the added passwords in order and makes the first match the data password that Encrypt
    // and Decrypt use from then on. Without a match it raises the rights error, so AddPassword has
    // to come before the check of an encrypted table.
    void VerifyDigest(const TMD5Digest& AValue) override
    {
        for (const auto& password : Passwords)
            if (password->CompareDigest(AValue)) {
                FDataPassword.Copy(*password);
                return;
            }
        FManager->RaiseError(OSPRAX_NOTSUFFTABLERIGHTS, {.DatabaseName = "testdb", .TableName = "testtable"});
    }
    void InitializeDataPassword(const std::string& APassword) override { FDataPassword.Initialize(APassword); }

    // ---- Passwords ----

    TOSPRAXPassword& AddPassword(const std::string& AText)
    {
        // Each password has its own heap object, so the returned reference stays valid when later
        // calls make the vector grow.
        Passwords.push_back(std::make_unique<TOSPRAXPassword>(&FSession));
        Passwords.back()->Initialize(AText);
        return *Passwords.back();
    }
    const TOSPRAXPassword& DataPassword() const { return FDataPassword; }

    // ---- Files ----

    bool HasBlobFile() const { return Data->GetBlobFieldCount() > 0; }

    // The fields are taken by value and laid out in that copy. A caller that needs offsets for
    // PutInt32, PutText or the BLOB methods runs LayoutFields on its own list.
    void Create(std::vector<TOSPRAXFieldDefinition> AFields, const std::vector<TOSPRAXIndexDefinition>& ASecondary,
                const TTableSettings& ASettings = {}, const TOSPRAXIndexDefinition* APrimary = nullptr)
    {
        LayoutFields(AFields);
        Data->CreateFile();
        TMD5Digest digest;
        // The digest has to exist before UpdateHeader stores it. AddPassword also keeps the
        // password in the list, so a later VerifyDigest on this object can find it. A table that
        // is not encrypted passes the digest as it was declared.
        if (ASettings.Encrypted) {
            FDataPassword.Copy(AddPassword(ASettings.Password));
            digest = FDataPassword.GetEncryptedDigest();
        }
        Data->UpdateHeader(ASettings.LocaleID, 1, 0, ASettings.Encrypted, digest, ASettings.Description,
                           ASettings.IndexPageSize, ASettings.BlobBlockSize, 0);
        Data->SetFieldDefinitions(AFields);
        Data->WriteHeader(true);
        Data->WriteFieldDefinitions();
        Data->InitializeBuffers();
        Index->CreateFile();
        // The automatic primary index is the starting point; a null APrimary leaves it in place.
        Index->SetIndexDefinition(PrimaryIndexPos, TOSPRAXIndexDefinition::AutoPrimary());
        if (APrimary != nullptr)
            Index->AddPrimaryIndex(*APrimary);
        for (const TOSPRAXIndexDefinition& index : ASecondary)
            Index->AddSecondaryIndex(index);
        Index->SetIndexDefinition(TextIndexPos, TOSPRAXIndexDefinition::EmptyText());
        // Written after the primary, secondary and text definitions are set, so that header and
        // definitions describe the complete set.
        Index->WriteHeader(true);
        Index->WriteIndexDefinitions(true);
        Index->InitializeBuffers();
        // HasBlobFile asks the data file for its BLOB field count, so this works only after
        // SetFieldDefinitions. A table without BLOB fields gets no ".blb" file.
        if (HasBlobFile()) {
            Blob->CreateFile();
            Blob->WriteHeader(true);
            Blob->InitializeBuffers();
        }
    }

    void Open(bool AHeaderChecks = false)
    {
        try {
            // The data file comes first because HasBlobFile reads the field count from it to
            // decide whether there is a BLOB file to open.
            Data->OpenFile();
            Index->OpenFile();
            if (HasBlobFile())
                Blob->OpenFile();
            if (AHeaderChecks) {
                Data->CheckHeader();
                Index->CheckHeader();
                if (HasBlobFile())
                    Blob->CheckHeader();
            }
        } catch (...) {
            // A failure at any step closes all three files before the error goes on, so a failed
            // Open does not leave the table half open.
            CloseFiles();
            throw;
        }
    }

    // Writes the caches and headers; any write advances the data header's stamp.
    void Flush()
    {
        // For each file the buffers go out first, and their result tells WriteHeader whether the
        // header must follow.
        const bool dataBuffers = Data->FlushBuffers();
        const bool dataHeader = Data->WriteHeader(dataBuffers);
        Data->WriteFieldDefinitions();
        const bool indexBuffers = Index->FlushBuffers();
        const bool indexHeader = Index->WriteHeader(indexBuffers);
        Index->WriteIndexDefinitions(false);
        bool blobHeader = false;
        if (HasBlobFile() && Blob->IsOpen()) {
            const bool blobBuffers = Blob->FlushBuffers();
            blobHeader = Blob->WriteHeader(blobBuffers);
        }
        // A change in the index or BLOB file alone must still show in the data header. If only
        // index pages were written, dataHeader is false and indexHeader true, so the data header
        // is forced out here; if it was already written above, it is not written twice.
        if (!dataHeader && (indexHeader || blobHeader))
            Data->WriteHeader(true);
    }

    // Closes all three whether or not they were opened, since Open also comes here after a partial
    // failure and a table without BLOB fields never opens its BLOB file.
    void CloseFiles()
    {
        Index->CloseFile();
        Blob->CloseFile();
        Data->CloseFile();
        FWrittenTo = false;
    }

    void Close()
    {
        // If Flush throws, CloseFiles is not reached and the files stay open until the caller or
        // the destructor closes them.
        Flush();
        CloseFiles();
    }

    // ---- Records ----

    std::vector<uint8_t> NewRecord() const { return std::vector<uint8_t>(Data->Header().RecordLength, 0); }

    static void PutInt32(std::vector<uint8_t>& ARecord, const TOSPRAXFieldDefinition& AField, int32_t AValue)
    {
        // The flag byte marks the field as set and the value follows in little-endian order: 258
        // is stored as 01 02 01 00 00.
        ARecord[AField.Offset] = 1;
        PutLEInt32(ARecord.data() + AField.Offset + 1, AValue);
    }
    static void PutText(std::vector<uint8_t>& ARecord, const TOSPRAXFieldDefinition& AField, const std::string& AText)
    {
        ARecord[AField.Offset] = 1;
        // Clearing the whole field first removes the rest of a longer earlier text. At most
        // DataSize - 1 bytes are copied, so the last byte stays zero: with DataSize 21, a text of
        // 30 bytes is cut to 20.
        std::memset(ARecord.data() + AField.Offset + 1, 0, AField.DataSize);
        std::memcpy(ARecord.data() + AField.Offset + 1, AText.data(), std::min<size_t>(AText.size(), AField.DataSize - 1u));
    }

    // Takes a record slot (the free chain first), gives the record its number, a new ID and its hash.
    int32_t Append(std::vector<uint8_t>& ARecord)
    {
        // Noted before a number is requested, because it decides whether the slot's old content
        // holds a link that is still needed.
        const bool fromChain = Data->Header().NextFreeRecord != 0;
        const int32_t number = Data->GetNextFreeRecordNumber();
        TOSPRAXRecord* record = GetRecord(number);
        // The link must be read before CopyBuffer replaces the slot. With a chain 5, 2 the record
        // takes slot 5 and 2 becomes the new head.
        if (fromChain)
            Data->SetNextFreeRecordNumber(record->GetNextFreeNumber());
        // Fills the record head in the caller's vector too: status in byte 0, number in 1 to 4, ID
        // in 5 to 8 and hash in 9 to 24. Field values must be in place by now, since the hash is
        // calculated from this buffer.
        ARecord[0] = rsActive;
        PutLEInt32(ARecord.data() + 1, number);
        PutLEInt32(ARecord.data() + 5, Data->GetNextRecordID());
        const TMD5Digest hash = Data->CalcRecordHash(ARecord.data());
        std::memcpy(ARecord.data() + 9, hash.Bytes, 16);
        record->CopyBuffer(ARecord.data());
        Data->PutBuffer(record);
        Data->IncRecordCount();
        return number;
    }

    // Puts the record at the head of the free chain.
    void Delete(int32_t ANumber)
    {
        TOSPRAXRecord* record = GetRecord(ANumber);
        record->SetStatus(rsDeleted);
        // The old head is saved in the record before the header is pointed at it; the other order
        // would lose the rest of the chain. With head 2, deleting 5 links 5 to 2 and makes 5 the
        // head, so the next Append reuses 5. ANumber must be an active record.
        record->SetNextFreeNumber(Data->Header().NextFreeRecord);
        Data->SetNextFreeRecordNumber(ANumber);
        Data->PutBuffer(record);
        Data->DecRecordCount();
    }

    std::vector<uint8_t> ReadRecord(int32_t ANumber)
    {
        TOSPRAXRecord* record = GetRecord(ANumber);
        // The bytes are copied while the buffer is still held; after PutBuffer the pointer must
        // not be used.
        std::vector<uint8_t> bytes(record->Buffer(), record->Buffer() + Data->Header().RecordLength);
        Data->PutBuffer(record);
        return bytes;
    }

    // The caller must hand the record back with Data->PutBuffer, as Append, Delete and ReadRecord
    // do. A buffer that is not delivered raises an error, so the result needs no null check.
    TOSPRAXRecord* GetRecord(int32_t ANumber)
    {
        TOSPRAXBuffer* buffer = nullptr;
        if (!Data->GetBuffer(nullptr, 0, ANumber, false, OSPRAXDirectionNone, buffer))
            throw std::runtime_error("record not delivered");
        return static_cast<TOSPRAXRecord*>(buffer);
    }

    // ---- BLOB values ----

    // Stores the value (compressed at the field's level) in the field's chain and sets the record's block number
    // and a new signature.
    void PutBlob(std::vector<uint8_t>& ARecord, const TOSPRAXFieldDefinition& AField, const std::vector<uint8_t>& AValue)
    {
        TOSPRAXBlobBuffer buffer(nullptr, FManager);
        buffer.SetFieldDefinition(&AField);
        buffer.SetSize(static_cast<int32_t>(AValue.size()));
        std::copy(AValue.begin(), AValue.end(), buffer.Buffer().begin());
        buffer.CompressBuffer();
        // A field that already has a value passes its first block, so its chain is written again;
        // an unset field starts with 0. The value of first after the call goes into the record.
        int32_t first = ARecord[AField.Offset] != 0 ? GetLEInt32(ARecord.data() + AField.Offset + 1) : 0;
        const int32_t signature = Data->GetNextBlobSignature();
        // Throws before the record is touched, so after a failure ARecord still holds its former
        // reference.
        if (!Blob->WriteBlobChain(nullptr, first, signature, buffer.Buffer().data(), buffer.Size()))
            throw std::runtime_error("block not delivered");
        ARecord[AField.Offset] = 1;
        // The reference is 9 bytes: flag, first block and signature. GetBlob passes block and
        // signature back to LoadBlobChain, so both must come from the same write.
        PutLEInt32(ARecord.data() + AField.Offset + 1, first);
        PutLEInt32(ARecord.data() + AField.Offset + 5, signature);
    }

    std::vector<uint8_t> GetBlob(const std::vector<uint8_t>& ARecord, const TOSPRAXFieldDefinition& AField)
    {
        // A NULL field gives an empty vector, so the result alone does not tell it from an empty
        // value.
        if (ARecord[AField.Offset] == 0)
            return {};
        TOSPRAXBlobBuffer buffer(nullptr, FManager);
        buffer.SetFieldDefinition(&AField);
        std::vector<uint8_t> stored;
        bool changed = false;
        if (!Blob->LoadBlobChain(nullptr, GetLEInt32(ARecord.data() + AField.Offset + 1),
                                 GetLEInt32(ARecord.data() + AField.Offset + 5), stored, changed) ||
            changed)
            throw std::runtime_error("BLOB changed");
        buffer.LoadBuffer(std::move(stored));
        buffer.DecompressBuffer();
        return buffer.Buffer();
    }

    std::vector<TOSPRAXBufferedFile*> Files() { return {Data.get(), Index.get(), Blob.get()}; }

    std::unique_ptr<TOSPRAXDataFile> Data;
    std::unique_ptr<TOSPRAXIndexFile> Index;
    std::unique_ptr<TOSPRAXBlobFile> Blob;
    std::vector<std::unique_ptr<TOSPRAXPassword>> Passwords;

private:
    TOSPRAXEngineManager* FManager;
    std::string FBase;
    TOSPRAXSessionManager FSession;
    // A copy of the password in use, separate from the Passwords list. It is built with the
    // address of FSession and so must be declared after it.
    TOSPRAXPassword FDataPassword;
    bool FWrittenTo = false;

    void* RequireCipher()
    {
        if (FDataPassword.Data() == nullptr)
            throw std::runtime_error("no table password");
        return FDataPassword.Data();
    }
};

} // namespace ospraxtest
