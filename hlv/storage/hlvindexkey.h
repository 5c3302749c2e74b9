// Index keys: the byte form of a key inside an index page and the objects that read, write, compare and step
// through keys without copying them out of the page.
//
// A key is KeySize bytes: the value of index column i starts at the sum of the IndexSize (Size + 1) of the source
// columns before it, as a flag byte (1 present, 0 NULL; the bytes after a 0 do not matter) followed by the value:
// VarChar a Word character count and the characters (1 byte each in the code page of the value's collation in an
// ANSI engine, UTF-16LE in a Unicode engine), cut to the column's length; Char and GUID exactly the column's length
// in characters, padded; VarByte a Word count and the bytes; Byte exactly the column's length; Boolean 1 byte;
// SmallInt 2; Integer, Date, Time and year-month intervals 4; BigInt, Timestamp and day-time intervals 8; Float 8
// (double); Decimal 8 (value x 10,000). BLOB and CLOB columns have no key form. A text index has one VarChar value
// holding one word of at most TextWordLength characters.
//
// Keys order by THLVKeyValues.Compare over the index columns: NULL before every value, text by the index column's
// collation, the first difference negated for a descending column (NULLs last there).
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "hlv/sql/hlvcatalogobj.h"
#include "hlv/sql/hlvvalue.h"

namespace hlv {

class THLVIndexKey;
class THLVIndexPage;
class THLVSparseBitmap;

// One column value of a key, read and written in place in the page bytes.
class THLVIndexKeyValue : public THLVValue {
public:
    THLVIndexKeyValue(THLVIndexKey* AIndexKey, int32_t AKeyOffset, int32_t AKeyPosition);

    THLVIndexKey* IndexKey() const { return FIndexKey; }
    int32_t KeyPosition() const { return FKeyPosition; }
    int32_t KeyOffset() const { return FKeyOffset; }
    THLVColumn* Column() const { return FColumn; }
    int32_t ColumnLength() const { return FColumnLength; }
    int32_t ColumnSize() const { return FColumnSize; }

    bool GetNull() override;
    // An Integer value in one read of the page (a step compares its key with a range of whole numbers): false for
    // NULL, else AValue.
    bool ReadInteger(int32_t& AValue);
    void SetNullFlag(bool AValue) override;
    int32_t GetSize() override { return FColumnSize; }
    void SetSize(int32_t /*AValue*/) override {}
    int32_t GetLength() override;
    void SetLength(int32_t /*AValue*/) override {}
    // No key form for large objects.
    THLVMemoryStream* GetDataBlobStream() override { return nullptr; }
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
    void SetDataBlob(THLVStream* /*AStream*/, int64_t /*ACount*/) override {}
    void SetDataBoolean(bool AValue) override;
    void SetDataSmallInt(int16_t AValue) override;
    void SetDataInteger(int32_t AValue) override;
    void SetDataLargeInt(int64_t AValue) override;
    void SetDataCurrency(Currency AValue) override;
    void SetDataDouble(double AValue) override;

    // A fixed-size number column (Boolean, SmallInt, Integer, Date, Time, BigInt, Timestamp, Float) and a value of
    // the same type: Compare(AOther, 0, false, 0) into AResult from the key's bytes; false (AResult untouched) for
    // any other pair.
    bool CompareNumber(THLVValue& AOther, int32_t& AResult);
    // On a key whose bytes are all zero (every value NULL): Assign(AFromValue) for a fixed-size number column and a
    // value of the same type, straight into the key's bytes; false (nothing stored) for any other pair.
    bool StoreNumber(THLVValue& AFromValue);

private:
    THLVIndexKey* FIndexKey;
    int32_t FKeyPosition;
    int32_t FKeyOffset;
    THLVColumn* FColumn;
    int32_t FColumnLength;
    int32_t FColumnSize;
    String FAlignedText;

    bool FixedLength() const;
    int32_t CharSize() const { return CharacterSet() == HLV_CHARSET_ANSI ? 1 : 2; }
    // The value's bytes in the page (flag byte first); a key without a page, or a page too small, raises.
    uint8_t* Address();
    const uint8_t* StoredData(int32_t& AByteCount);
    void StoreData(const void* AData, int32_t AUnits, int32_t AByteCount);
    template <typename T>
    T ReadData();
    template <typename T>
    void WriteData(T AValue);
};

// A position on one index page (key entry and row entry), owning one value per index column.
class THLVIndexKey : public THLVKeyValues {
public:
    THLVIndexKey(int32_t ACharacterSet, THLVIndex* AOwnerIndex);
    ~THLVIndexKey() override;

    THLVIndex* OwnerIndex() const { return FOwnerIndex; }
    THLVIndexPage* IndexPage() const { return FIndexPage; }
    // Binds the key to a page; the position is recomputed for the same key and row entry.
    void SetIndexPage(THLVIndexPage* AValue);
    int32_t KeyIndex() const { return FKeyIndex; }
    int32_t RowIndex() const { return FRowIndex; }
    int32_t PageOffset() const { return FPageOffset; }
    // The total of the columns' IndexSize: the key's bytes.
    int32_t KeyOffset() const { return FKeyOffset; }
    int32_t RowIDPageOffset() const { return FRowIDPageOffset; }
    // Row number on a leaf, child page number on a root or internal page.
    int32_t Number();
    void SetNumber(int32_t AValue);
    // Row entries of the key; always 1 with unique keys.
    uint16_t RowCount();
    void SetRowCount(uint16_t AValue);

    int32_t GetColumnCollation(int32_t AIndex) override;
    bool GetColumnDescending(int32_t AIndex) override;
    // The current row entry's RowID; always 0 with unique keys (setting is ignored there).
    int32_t GetRowID() override;
    void SetRowID(int32_t AValue) override;
    // As THLVKeyValues::Compare; fixed-size number columns are read from the key's bytes.
    int32_t Compare(THLVValues& AValuesToCompare, int32_t APartialLength, bool ACaseInsensitive) override;
    // A key of one ascending Integer column: a search compares its number in the page bytes with a whole number.
    bool OneAscendingInteger()
    {
        return Count() == 1 && FDescending.size() == 1 && !FDescending[0] && Items(0)->DataType() == HLV_TYPE_INTEGER;
    }

    void First();
    void Last();
    // The next row entry, crossing to row 0 of the next key; false (not moved) on the page's last entry.
    bool Next();
    bool Prior();
    void MoveTo(int32_t ANewKeyIndex);
    // Moves to row entry ARowIndex of key entry AKeyIndex.
    void MoveToEntry(int32_t AKeyIndex, int32_t ARowIndex) { Position(AKeyIndex, ARowIndex); }
    // Recomputes the offsets of the same position after the page's layout changed.
    void Refresh() { Position(FKeyIndex, FRowIndex); }
    void MoveToRow(int32_t ANewRowIndex);
    void FirstRow() { MoveToRow(0); }
    void LastRow();
    // Takes over the other key's position (not its page).
    void MoveToKey(THLVIndexKey& AKeyToUse);
    void IncRowCount(int32_t AIncrementBy) { SetRowCount(static_cast<uint16_t>(RowCount() + AIncrementBy)); }
    void DecRowCount(int32_t AIncrementBy) { SetRowCount(static_cast<uint16_t>(RowCount() - AIncrementBy)); }
    // Zeroes the key's bytes (every value NULL) and, without unique keys, the row ID of the current row entry.
    void Clear() override;
    // Bisection over the key's row entries by row ID: 0 found, -1 or 1 not found; SearchRowForInsert ends on the
    // insertion point. Both answer 0 at once with unique keys.
    int32_t SearchRow(int32_t ASearchRowID);
    int32_t SearchRowForInsert(int32_t ASearchRowID);
    // Sets the bits of the row numbers from the current row entry to the key's last (first) one, ending there.
    void SetNextBitmapValue(THLVSparseBitmap& ABitmap);
    void SetPriorBitmapValue(THLVSparseBitmap& ABitmap);
    bool AnyNull(int32_t ANumKeyValues);
    bool AllNull(int32_t ANumKeyValues);

protected:
    bool GetOwnsValues() override { return true; }

private:
    // (The navigator steps its key inside its own leaf copy without Position, see THLVIndexNavigator::StepInLeaf.)
    friend class THLVIndexNavigator;

    THLVIndex* FOwnerIndex;
    THLVIndexPage* FIndexPage = nullptr;
    int32_t FKeyIndex = 0;
    int32_t FRowIndex = 0;
    int32_t FPageOffset = 0;
    int32_t FKeyOffset = 0;
    int32_t FRowIDPageOffset = 0;
    // Per column of the index: descending (taken with the column layout when the key is made, as its values take
    // their types).
    std::vector<bool> FDescending;

    void Position(int32_t AKeyIndex, int32_t ARowIndex);
    uint8_t* Memory() const;
};

// Key values of one index and a row ID, referring to values held elsewhere.
class THLVIndexKeyValues : public THLVKeyValues {
public:
    THLVIndexKeyValues(int32_t ACharacterSet, THLVIndex* AOwnerIndex);

    THLVIndex* OwnerIndex() const { return FOwnerIndex; }
    int32_t GetColumnCollation(int32_t AIndex) override;
    bool GetColumnDescending(int32_t AIndex) override;
    int32_t GetRowID() override { return FRowID; }
    void SetRowID(int32_t AValue) override { FRowID = AValue; }
    // Every value NULL and the row ID 0.
    void Clear() override;

private:
    THLVIndex* FOwnerIndex;
    int32_t FRowID = 0;
};

// A contained value held to its declared length.
class THLVContainedIndexKeyValue : public THLVContainedValue {
public:
    using THLVContainedValue::THLVContainedValue;

protected:
    bool GetUseDefinedLength() override { return true; }
};

// Key values that own one value per index column (longer values are cut without an error).
class THLVContainedIndexKeyValues : public THLVIndexKeyValues {
public:
    THLVContainedIndexKeyValues(int32_t ACharacterSet, THLVIndex* AOwnerIndex);
    ~THLVContainedIndexKeyValues() override;

    // Takes the source's count (a shorter source makes a partial key; the values beyond stay allocated), then its
    // values and row ID.
    void Assign(THLVValues& AFromValues) override;
    // As made: a value for every column, each NULL, and the row ID 0 (a key used again).
    void Reset();

protected:
    bool GetOwnsValues() override { return true; }

private:
    int32_t FColumnCount = 0;
};

} // namespace hlv
