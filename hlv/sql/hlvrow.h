// Row values and row locks. THLVRowValues presents one flat row buffer as a list of values, one per column of a
// column set: static columns read and write the buffer in place, BLOB and CLOB columns keep their data in a memory
// stream loaded on demand through the owner's BLOB hooks, and computed columns are evaluated lazily through the
// owner's evaluation hook. THLVRowLocks is the set of row locks of a cursor or a table, keyed by row number.
//
// Row buffer: bytes 0 to 16 belong to the table storage (status, version and counters of the row); each column has
// a fixed area at its RowOffset: a not-null byte (1 when the column has a value), then the data at offset 1: type 1
// subtype 0 a UInt16 character count and the characters (the buffer's character set, at most Length); type 1
// fixed a space-padded text of exactly Length characters; type 2 subtype 0 a UInt16 byte count and the bytes; type 2
// fixed exactly Length bytes; type 3 (BLOB, CLOB) the Int32 first BLOB block (0 = none) and at offset 5 the Int32
// stored size of the BLOB data; 4 one byte; 5 Int16; 6, 10, 11, 13 Int32; 7, 12, 14 Int64; 8 Float64; 9 Int64 x
// 10,000.
//
// Stream form of a row: the buffer from byte 17 to its end, then, with StreamModified, one Boolean per column, its
// Modified flag.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <memory>

#include "hlv/common/hlvbitmap.h"
#include "hlv/common/hlvstream.h"
#include "hlv/sql/hlvcatalogobj.h"
#include "hlv/sql/hlvexpr.h"
#include "hlv/sql/hlvvalue.h"

namespace hlv {

class THLVExprToken;
class THLVRowValues;

// ---- Row values -----------------------------------------------------------------------------------------------------

// One column of a row. Its type attributes are the column's, stored as they are.
class THLVRowValue : public THLVValue {
public:
    THLVRowValue(THLVRowValues* AOwner, THLVColumn* AColumnToUse);
    ~THLVRowValue() override;

    THLVRowValues* RowValues() const { return FRowValues; }
    THLVColumn* Column() const { return FColumn; }
    int32_t OriginalCollation() const { return FOriginalCollation; }
    void ResetCollation() { SetCollation(FOriginalCollation); }
    // Assigned in the change being made.
    bool Modified() const { return FModified; }
    // Modified before its last change (what AFTER triggers read).
    bool LastModified() const { return FLastModified; }

    // Code 1011 naming the column, "The assignment target is read-only".
    [[noreturn]] virtual void RaiseReadOnlyError();
    virtual void CheckReadOnly();
    // The column's data as a stream: the large object of a BLOB or CLOB column, a copy of the data of a text or
    // byte column; nullptr for other types.
    virtual THLVMemoryStream* GetBlobStream() = 0;
    THLVMemoryStream* BlobStream() { return GetBlobStream(); }
    // See the algorithm in the source: a change marks the computed columns that read this column and the row.
    virtual void SetModified(bool AValue);
    virtual int32_t GetBlobBlockNumber() { return 0; }
    virtual void SetBlobBlockNumber(int32_t /*AValue*/) {}
    virtual int32_t GetBlobSize() { return 0; }
    virtual void SetBlobSize(int32_t /*AValue*/) {}
    int32_t BlobBlockNumber() { return GetBlobBlockNumber(); }
    int32_t BlobSize() { return GetBlobSize(); }
    // Modified := false, then UnloadBlobStream.
    virtual void Reset();
    // What SetModified(false) does to a value that has nothing else to pass on (a static value: only a change
    // reaches the computed columns and the row): the flags alone, without the virtual call.
    void ClearModifiedFlags()
    {
        if (FSettingModified)
            return;
        FLastModified = FModified;
        FModified = false;
    }
    // What SetModified(true) does to the value itself, without the virtual call, for a value that has nothing to
    // pass on (a static value whose column no computed column reads): false, changing nothing, while the value is
    // being marked already (SetModified then does nothing either); else the caller marks the row.
    bool SetModifiedFlags()
    {
        if (FSettingModified)
            return false;
        FLastModified = FModified;
        FModified = true;
        return true;
    }
    virtual void LoadBlobStream() {}
    virtual void SaveBlobStream(int32_t /*ARowVersion*/) {}
    virtual void UnloadBlobStream() {}

protected:
    String ValueKindWord() override { return u"column"; }
    String ValueIdentity(std::u16string_view AText) override;

private:
    THLVRowValues* FRowValues;
    THLVColumn* FColumn;
    int32_t FOriginalCollation;
    bool FModified = false;
    bool FLastModified = false;
    bool FSettingModified = false;
};

class THLVStaticRowValue;

// The stream of a static value's large object (or of a copy of its text or bytes). While it is not loading, a
// change of its size or a write of any bytes marks the row value modified and not NULL.
class THLVStaticRowValueBlobMemoryStream : public THLVMemoryStream {
public:
    THLVStaticRowValueBlobMemoryStream(THLVStaticRowValue* ARowValue, int32_t ACharacterSet)
        : THLVMemoryStream(ACharacterSet), FRowValue(ARowValue)
    {
    }

    THLVStaticRowValue* RowValue() const { return FRowValue; }
    bool Loading() const { return FLoading; }
    void SetLoading(bool AValue) { FLoading = AValue; }

    void SetSize(int64_t ASize) override;
    using THLVMemoryStream::Write;
    int64_t Write(const TBytes& ABuffer, int64_t AOffset, int64_t ACount) override;
    int64_t Write(const void* ABuffer, int64_t ACount) override;
    int32_t WriteInteger(int32_t AValue) override;
    int32_t WriteTHLVLongWord(uint32_t AValue) override;

private:
    THLVStaticRowValue* FRowValue;
    bool FLoading = false;

    void Changed();
};

// A column whose data lives in the row buffer (and, for BLOB and CLOB, in the BLOB file behind the row values'
// hooks).
class THLVStaticRowValue : public THLVRowValue {
public:
    THLVStaticRowValue(THLVRowValues* AOwner, THLVColumn* AColumnToUse);
    ~THLVStaticRowValue() override;

    bool BlobStreamLoaded() const { return FBlobStreamLoaded; }

    bool GetNull() override;
    void SetNullFlag(bool AValue) override;
    int32_t GetSize() override;
    void SetSize(int32_t /*AValue*/) override {}
    int32_t GetLength() override;
    void SetLength(int32_t /*AValue*/) override {}
    THLVMemoryStream* GetDataBlobStream() override { return GetBlobStream(); }
    void GetDataString(String& AText) override;
    void GetDataAnsiString(std::string& AText) override;
    void GetDataUnicodeString(String& AText) override { GetDataString(AText); }
    const char* GetDataAnsiBuffer(int32_t& ALength) override;
    const char16_t* GetDataUnicodeBuffer(int32_t& ALength) override;
    void GetDataBytes(THLVBytes& ABytes) override;
    const uint8_t* GetDataBytesBuffer(int32_t& ALength) override;
    bool GetDataBoolean() override;
    int16_t GetDataSmallInt() override;
    int32_t GetDataInteger() override;
    int64_t GetDataLargeInt() override;
    Currency GetDataCurrency() override;
    double GetDataDouble() override;
    void SetDataString(std::u16string_view AText) override;
    void SetDataAnsiString(std::string_view AText) override;
    void SetDataUnicodeString(std::u16string_view AText) override { SetDataString(AText); }
    void SetDataBytes(const THLVBytes& ABytes) override;
    void SetDataBlob(THLVStream* AStream, int64_t ACount) override;
    void SetDataBoolean(bool AValue) override;
    void SetDataSmallInt(int16_t AValue) override;
    void SetDataInteger(int32_t AValue) override;
    void SetDataLargeInt(int64_t AValue) override;
    void SetDataCurrency(Currency AValue) override;
    void SetDataDouble(double AValue) override;

    void Assign(THLVValue& AFromValue) override;
    // SetAsInteger: an INTEGER column takes the value into its area with one change mark (null flag and data);
    // other types convert as SetAsInteger does.
    void AssignInteger(int32_t AValue);
    // Assign for a value stored the same way (same type, size, scale and character set; not a BLOB, no ANSI text):
    // its stored bytes copied as they stand, without going through the value. False, changing nothing, for any
    // other value.
    bool AssignStored(THLVStaticRowValue& AFromValue) { return StoredAlike(AFromValue) && CopyStored(AFromValue); }
    // AFromValue is stored the same way as this value (what AssignStored asks of it; it depends on the two columns
    // alone).
    bool StoredAlike(THLVStaticRowValue& AFromValue);
    // AssignStored for a value known to be StoredAlike: false, changing nothing, for a stored count that the column
    // cannot hold (a damaged row). Without AMarkModified the value's changed flag stays as it is (for a row whose
    // flags nobody reads before they are cleared).
    bool CopyStored(THLVStaticRowValue& AFromValue, bool AMarkModified = true);
    // The column's area in the row buffer, for a copy of it whole into the area of a value it is StoredAlike to:
    // what CopyStored copies lies at its start. Nullptr for a stored count that the column cannot hold (a damaged
    // row), which takes the checked way.
    const uint8_t* StoredArea();
    // A SMALLINT, INTEGER or BIGINT value as what GetNull and GetDataSmallInt/Integer/LargeInt give, read from the
    // row buffer without their virtual calls: false for NULL, else true with the number (for a join's key, read for
    // every outer row).
    bool ReadWholeNumber(int64_t& AValue);
    THLVMemoryStream* GetBlobStream() override;
    int32_t GetBlobBlockNumber() override;
    void SetBlobBlockNumber(int32_t AValue) override;
    int32_t GetBlobSize() override;
    void SetBlobSize(int32_t AValue) override;
    void LoadBlobStream() override;
    void SaveBlobStream(int32_t ARowVersion) override;
    void UnloadBlobStream() override;
    // Fills the BLOB stream with ACount bytes of ASource (from its position) as a load, not as a change, and counts
    // the stream as loaded (rows that travel with their BLOB data).
    void SetLoadedBlobStream(THLVStream& ASource, int64_t ACount);

private:
    friend class THLVStaticRowValueBlobMemoryStream;
    bool FBlobStreamLoaded = false;
    std::unique_ptr<THLVStaticRowValueBlobMemoryStream> FBlobStream;
    String FAlignedText;

    bool Unicode() const { return CharacterSet() != HLV_CHARSET_ANSI; }
    int32_t CharSize() const { return Unicode() ? 2 : 1; }
    bool FixedLength() const;
    // The column's area in the row buffer; a buffer that does not hold the area raises. (Every read and write of a
    // column comes here: inline, below THLVRowValues.)
    uint8_t* Area();
    [[noreturn]] static void RaiseNoArea(THLVColumn* AColumn);
    // The data of a type 1 or 2 column in the buffer and its byte count.
    const uint8_t* BufferData(int32_t& AByteCount);
    // Writes a type 1 or 2 value: AUnits characters or bytes of AByteCount bytes (already cut to the length).
    void StoreData(const void* AData, int32_t AUnits, int32_t AByteCount);
    void StoreText(std::u16string_view AText);
    void StoreBytes(const uint8_t* AData, int32_t ACount, bool ARaw);
    // Replaces a large object's content and notes its size.
    void StoreBlob(const void* AData, int64_t ACount);
    // A write through the stream (not loading): not NULL, modified, and text or bytes copied back to the buffer.
    void BlobStreamChanged();
    template <typename T>
    T ReadData();
    template <typename T>
    void WriteData(T AValue);
    // Sets the value to AValue, not NULL, and marks it changed.
    template <typename T>
    void AssignData(T AValue);
    // Assign from a parameter or plain value of the column's type (the caller checked both) whose data is read from
    // its store and written into the area at once; false, changing nothing, for NULL and what the general way takes.
    bool AssignContained(THLVContainedValue& AFromValue);
};

class THLVComputedRowValue;

// The holder of a computed column's expression inside its row value. It borrows the column's compiled tree and owns
// no tokens.
class THLVComputedRowValueExpr : public THLVExpr {
public:
    explicit THLVComputedRowValueExpr(THLVComputedRowValue* ARowValue) : FRowValue(ARowValue) {}
    // The base destructor would free the tree it holds: a borrowed one is only forgotten.
    ~THLVComputedRowValueExpr() override { FTokens = nullptr; }

    THLVComputedRowValue* RowValue() const { return FRowValue; }
    bool OwnsTokens() const override { return false; }
    // The column's name followed by " column expression".
    String TypeName() const override;
    // Takes the root token of the column's compute expression anew (so a recompiled expression is followed) and
    // answers it.
    THLVExprToken* FollowColumn();

private:
    THLVComputedRowValue* FRowValue;
};

// The result of a computed column: held to its declared length, cut without an error when longer.
class THLVContainedRowExprValue : public THLVContainedValue {
public:
    THLVContainedRowExprValue(THLVComputedRowValue* ARowValue, int32_t ACharacterSet);

    THLVComputedRowValue* RowValue() const { return FRowValue; }

protected:
    bool GetUseDefinedLength() override { return true; }
    String ValueKindWord() override { return u"column"; }
    String ValueIdentity(std::u16string_view AText) override;

private:
    THLVComputedRowValue* FRowValue;
};

// A computed column: read operations evaluate it first (once per change of its row), write operations reach the
// result only while a saved row is loaded.
class THLVComputedRowValue : public THLVRowValue {
public:
    THLVComputedRowValue(THLVRowValues* AOwner, THLVColumn* AColumnToUse);
    ~THLVComputedRowValue() override;

    bool Evaluating() const { return FEvaluating; }
    bool Evaluated() const { return FEvaluated; }
    // Ignored while evaluating or loading; true evaluates through the row values' EvaluateComputedColumn.
    void SetEvaluated(bool AValue);
    void Evaluate() { SetEvaluated(true); }
    bool Loading() const { return FLoading; }
    THLVComputedRowValueExpr& Expr() { return *FExpr; }
    THLVContainedRowExprValue& Value() { return *FValue; }

    bool GetNull() override;
    void SetNullFlag(bool AValue) override;
    int32_t GetSize() override;
    void SetSize(int32_t AValue) override;
    int32_t GetLength() override;
    void SetLength(int32_t AValue) override;
    THLVMemoryStream* GetDataBlobStream() override { return GetBlobStream(); }
    void GetDataString(String& AText) override;
    void GetDataAnsiString(std::string& AText) override;
    void GetDataUnicodeString(String& AText) override;
    const char* GetDataAnsiBuffer(int32_t& ALength) override;
    const char16_t* GetDataUnicodeBuffer(int32_t& ALength) override;
    void GetDataBytes(THLVBytes& ABytes) override;
    const uint8_t* GetDataBytesBuffer(int32_t& ALength) override;
    bool GetDataBoolean() override;
    int16_t GetDataSmallInt() override;
    int32_t GetDataInteger() override;
    int64_t GetDataLargeInt() override;
    Currency GetDataCurrency() override;
    double GetDataDouble() override;
    void SetDataString(std::u16string_view AText) override;
    void SetDataAnsiString(std::string_view AText) override;
    void SetDataUnicodeString(std::u16string_view AText) override;
    void SetDataBytes(const THLVBytes& ABytes) override;
    void SetDataBlob(THLVStream* AStream, int64_t ACount) override;
    void SetDataBoolean(bool AValue) override;
    void SetDataSmallInt(int16_t AValue) override;
    void SetDataInteger(int32_t AValue) override;
    void SetDataLargeInt(int64_t AValue) override;
    void SetDataCurrency(Currency AValue) override;
    void SetDataDouble(double AValue) override;

    // A computed column cannot be assigned: nothing happens.
    void Assign(THLVValue& /*AFromValue*/) override {}
    THLVMemoryStream* GetBlobStream() override;
    void SetModified(bool AValue) override;
    void Reset() override;
    // Reads the saved result without evaluating; the value counts as evaluated afterwards.
    void Load(THLVMemoryStream& AStream) override;
    // Writes the evaluated value.
    void Save(THLVMemoryStream& AStream) override;

private:
    bool FEvaluating = false;
    bool FEvaluated = false;
    bool FLoading = false;
    bool FBlobPositioned = false;
    std::unique_ptr<THLVComputedRowValueExpr> FExpr;
    std::unique_ptr<THLVContainedRowExprValue> FValue;

    // Evaluates when needed and answers the result.
    THLVValue& Result();
};

// The values of one row, one per column in column order, bound to a row buffer. The three storage hooks belong to
// the owner that knows where BLOBs are stored and how expressions are evaluated.
class THLVRowValues : public THLVValues {
public:
    THLVRowValues(int32_t ACharacterSetToUse, THLVColumns* AColumnsToUse, bool ACreateComputed);
    ~THLVRowValues() override;

    THLVMemoryStream* BufferStream() const { return FBufferStream; }
    // Binds the values to a buffer and resets them.
    void SetBufferStream(THLVMemoryStream* AStream);
    THLVColumns* Columns() const { return FColumns; }
    bool RaiseTruncationErrors() const { return FRaiseTruncationErrors; }
    void SetRaiseTruncationErrors(bool AValue) { FRaiseTruncationErrors = AValue; }
    bool CreateComputedColumns() const { return FCreateComputedColumns; }
    bool Modified() const { return FModified; }
    // Every value's SetModified (AValue), then the row's flag.
    void SetModified(bool AValue);
    // SetModified(false) followed by Reset in one walk: every value ends with both modified flags clear (what it
    // was before the change is forgotten, which only AFTER triggers read), and a row of plain stored values is
    // clean, so that the next Reset or Clear has nothing to walk.
    void ClearModified();
    // Items(AIndex)->SetAsInteger(AValue), the direct way for a static INTEGER column.
    void AssignInteger(int32_t AIndex, int32_t AValue);
    // The flag alone (a value that changes marks its row).
    void MarkModified()
    {
        FModified = true;
        FClean = false;
    }
    // A value loaded its BLOB stream: the next Reset unloads it.
    void MarkBlobStreamLoaded() { FClean = false; }
    THLVRowValues* AsRowValues() override { return this; }
    THLVRowValue* RowValue(int32_t AIndex) const { return static_cast<THLVRowValue*>(Items(AIndex)); }

    // Fills AStream from the BLOB blocks that start at ABlockNumber, sizing it to the data; with ACompressed the
    // stored data is decompressed and the stream ends holding the uncompressed data.
    virtual void LoadBlob(int32_t ABlockNumber, THLVMemoryStream& AStream, bool ACompressed) = 0;
    // Writes AStream as the BLOB of the row version (reusing or replacing the blocks that start at ABlockNumber,
    // compressed at ACompression when it is above 0); answers the first block and the stored size.
    virtual void SaveBlob(int32_t ARowVersion, int32_t& ABlockNumber, THLVMemoryStream& AStream, int32_t ACompression,
                          int32_t& AStoredSize) = 0;
    // Evaluates the compiled computed-column expression whose root is AToken with this row as the current row and
    // assigns the result to AValue.
    virtual void EvaluateComputedColumn(THLVExprToken* AToken, THLVValue& AValue) = 0;

    // The whole buffer zeroed (every column NULL, the header too), then Reset.
    void Clear() override;
    // From other row values: Reset, then their buffer bytes from offset 17 (as many as both hold); from any other
    // list the value-wise assignment.
    void Assign(THLVValues& AFromValues) override;
    // Assign from other row values, without finding out the kind of the list (a cursor reads every row so).
    void AssignRowValues(THLVRowValues& AFromValues)
    {
        if (&AFromValues == this)
            return;
        ResetForCopy();
        if (FBufferStream != nullptr)
            AFromValues.CopyDataTo(*FBufferStream);
    }
    // The same from the bytes of a row buffer of ASize bytes (as a row file holds them).
    void TakeRowBytes(const uint8_t* ABytes, int64_t ASize);
    // This buffer's bytes from offset 17 into ATarget's (as many as both hold; nothing without a buffer).
    void CopyDataTo(THLVMemoryStream& ATarget) const;
    // As the value-list comparison, but hidden columns count as equal.
    int32_t Compare(THLVValues& AValuesToCompare, int32_t APartialLength, bool ACaseInsensitive) override;
    // This row's value at the position of AColumnsToCompare[i] against AValuesToCompare[i], for i below the shorter
    // count; text with its own collation and ACaseInsensitive (APartialLength at the last position of
    // AColumnsToCompare), other values plainly; the first difference, else 0.
    virtual int32_t Compare(THLVValues& AValuesToCompare, int32_t APartialLength, bool ACaseInsensitive,
                            THLVColumns& AColumnsToCompare);
    void Save(THLVMemoryStream& AStream) override { Save(AStream, false); }
    void Load(THLVMemoryStream& AStream) override { Load(AStream, false); }
    virtual void Save(THLVMemoryStream& AStream, bool AStreamModified);
    // Reset, the buffer from offset 17 (as many bytes as it holds there), then with AStreamModified one flag per
    // column (dropped for computed and generated columns).
    virtual void Load(THLVMemoryStream& AStream, bool AStreamModified);
    virtual void LoadBlobStreams();
    virtual void SaveBlobStreams(int32_t ARowVersion);
    virtual void UnloadBlobStreams();
    // Every value's Reset, then the row is not modified.
    virtual void Reset();
    // Reset, with nothing to do for a clean row (without the call).
    void ResetForCopy()
    {
        if (FClean)
            FModified = false;
        else
            Reset();
    }
    // Every BLOB column's block number from ANewValues (same columns); nothing without BLOB columns.
    void SetBlobBlockNumbers(THLVRowValues& ANewValues);
    void ClearBlobBlockNumbers();

protected:
    THLVValue* CreateValue(int32_t AIndex) override;
    bool GetOwnsValues() override { return true; }
    // One value per column.
    virtual void CreateValues();

private:
    THLVMemoryStream* FBufferStream = nullptr;
    THLVColumns* FColumns;
    bool FRaiseTruncationErrors = true;
    bool FCreateComputedColumns;
    bool FModified = false;
    // No value holds anything that Reset would clear (modified flags of this or the last change, a loaded BLOB
    // stream, a computed result): Reset has nothing to do, as for a row bound to buffer after buffer by a scan.
    bool FClean = false;
};

// ---- Row locks ------------------------------------------------------------------------------------------------------

class THLVRowLock : public THLVBaseObject {
public:
    THLVRowLock(THLVBaseObject* AOwner, bool AKeepTransaction) : FOwner(AOwner), FKeepTransaction(AKeepTransaction) {}
    ~THLVRowLock() override { FOwner = nullptr; }

    // The object that holds the lock (a cursor, a table).
    THLVBaseObject* Owner() const { return FOwner; }
    void SetOwner(THLVBaseObject* AValue) { FOwner = AValue; }
    // The lock stays until the transaction ends.
    bool KeepTransaction() const { return FKeepTransaction; }
    void SetKeepTransaction(bool AValue) { FKeepTransaction = AValue; }

private:
    THLVBaseObject* FOwner;
    bool FKeepTransaction;
};

// Locked row numbers, each with its lock object (owned by the set). A few locks are kept in a small sorted array:
// most sets hold a row or two at a time (a statement's change locks its row and lets it go), and a sparse bitmap would
// make and free its nodes for each. More of them move into the bitmap, and back once it is empty.
class THLVRowLocks : public THLVBaseObject {
public:
    THLVRowLocks();
    ~THLVRowLocks() override;

    // Locked rows.
    int32_t Count() const { return FCount; }

    // A row that is locked already keeps its lock.
    void Add(THLVBaseObject* ALockOwner, int32_t ARowNumber, bool AKeepTrans);
    // Stores an existing lock object (owned from now on) without freeing any object it replaces.
    void AddRowLock(int32_t ARowNumber, THLVRowLock* ARowLockToAdd);
    bool Find(int32_t ARowNumber) const;
    bool Find(int32_t ARowNumber, THLVRowLock*& ARowLock) const;
    // The next locked row after ARowNumber.
    bool FindNext(int32_t& ARowNumber) const;
    bool FindNext(int32_t& ARowNumber, THLVRowLock*& ARowLock) const;
    // Forgets the row, keeping its lock object alive (the caller has taken it).
    void Delete(int32_t ARowNumber);
    // Forgets the row and frees its lock object.
    void Remove(int32_t ARowNumber);
    void RemoveAll();

private:
    static constexpr int32_t FewLocks = 4;
    struct TFewLock {
        int32_t Number;
        THLVRowLock* Lock;
    };
    // While FCount <= FewLocks and nothing moved into the bitmap: the locks in FFew (ascending by row), the bitmap
    // empty. Otherwise every lock is in the bitmap.
    std::array<TFewLock, FewLocks> FFew{};
    bool FInBitmap = false;
    int32_t FCount = 0;
    std::unique_ptr<THLVSparseBitmap> FLocks;
    // The slot of the row in FFew, or -1.
    int32_t FewSlot(int32_t ARowNumber) const;
    // Forgets the row; its lock object (nullptr when the row was not locked).
    THLVRowLock* Take(int32_t ARowNumber);
};

inline uint8_t* THLVStaticRowValue::Area()
{
    THLVMemoryStream* buffer = RowValues()->BufferStream();
    THLVColumn* column = Column();
    const int64_t offset = column->RowOffset();
    // The size of the row buffer (a plain memory stream) is taken without a virtual call.
    if (buffer == nullptr || offset < THLVColumns::RowPrefixSize ||
        offset + column->RowsetSize() > buffer->THLVMemoryStream::GetSize() || buffer->Memory() == nullptr)
        RaiseNoArea(column);
    return buffer->Memory() + offset;
}

inline bool THLVStaticRowValue::ReadWholeNumber(int64_t& AValue)
{
    // A computed column has no storage: NULL, as GetNull says.
    if (Column()->Computed())
        return false;
    const uint8_t* area = Area();
    if (area[0] == 0)
        return false;
    if (DataType() == HLV_TYPE_SMALLINT) {
        int16_t value = 0;
        std::memcpy(&value, area + 1, sizeof(value));
        AValue = value;
    } else if (DataType() == HLV_TYPE_INTEGER) {
        int32_t value = 0;
        std::memcpy(&value, area + 1, sizeof(value));
        AValue = value;
    } else {
        std::memcpy(&AValue, area + 1, sizeof(AValue));
    }
    return true;
}

} // namespace hlv
