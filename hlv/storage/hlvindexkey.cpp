// Index keys: values in place in a page, key positions and steps, row-ID searches, and the key-value lists.
#include "hlv/storage/hlvindexkey.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "foundation/cvnexception.h"
#include "hlv/common/hlvbitmap.h"
#include "hlv/common/hlvenv.h"
#include "hlv/common/hlvstring.h"
#include "hlv/sql/hlvtypes.h"
#include "hlv/storage/hlvindexpage.h"

namespace hlv {

namespace {

bool IsTextIndex(const THLVIndex* AIndex) { return AIndex->IndexType() == HLV_INDEX_TEXT; }

// Clamps the position to the index's columns: with two columns, position 5 gives column 1 and -1
// gives column 0.
THLVIndexColumn* KeyColumn(THLVIndex* AIndex, int32_t AIndexPosition)
{
    THLVIndexColumns& columns = AIndex->IndexColumns();
    // An empty list has to raise here, because the clamp below would otherwise get an upper bound
    // of -1, under its lower bound of 0.
    if (columns.Count() == 0)
        throw Exception(u"The index %s has no columns", {AIndex->GetName()});
    return columns.GetIndexColumn(std::clamp(AIndexPosition, 0, columns.Count() - 1));
}

} // namespace

// ---- Key value ------------------------------------------------------------------------------------------------------

THLVIndexKeyValue::THLVIndexKeyValue(THLVIndexKey* AIndexKey, int32_t AKeyOffset, int32_t AKeyPosition)
    : THLVValue(AIndexKey->CharacterSet()), FIndexKey(AIndexKey), FKeyPosition(AKeyPosition), FKeyOffset(AKeyOffset)
{
    THLVIndex* index = AIndexKey->OwnerIndex();
    THLVIndexColumn* indexColumn = KeyColumn(index, AKeyPosition);
    FColumn = indexColumn->SourceColumn();
    if (IsTextIndex(index)) {
        // The word's size counts its 2-byte length field but not the flag byte. A word length of
        // 30 gives 32 bytes in an ANSI engine and 62 in a Unicode one.
        FColumnLength = index->TextWordLength();
        FColumnSize = CharSize() * index->TextWordLength() + 2;
        THLVValue::SetDataType(HLV_TYPE_CHAR);
        // Sub type 0 keeps FixedLength false, so a word is stored with a character count and
        // without padding.
        THLVValue::SetSubType(0);
        THLVValue::SetScale(0);
    } else {
        FColumnLength = FColumn->Length();
        FColumnSize = FColumn->Size();
        THLVValue::SetDataType(FColumn->DataType());
        THLVValue::SetSubType(FColumn->SubType());
        THLVValue::SetScale(FColumn->Scale());
    }
    THLVValue::SetCollation(indexColumn->Collation());
}

// Decides the layout of Char and Byte values: a nonzero sub type means the data starts right after
// the flag byte, otherwise a 2-byte count comes between them.
bool THLVIndexKeyValue::FixedLength() const
{
    return (DataType() == HLV_TYPE_CHAR || DataType() == HLV_TYPE_BYTE) && SubType() != 0;
}

// Works the address out anew on each call from the key's current page offset, so the same value
// object follows the key as it moves from entry to entry.
uint8_t* THLVIndexKeyValue::Address()
{
    THLVIndexPage* page = FIndexKey->IndexPage();
    if (page == nullptr)
        throw Exception(u"The key of the index %s is on no page", {FIndexKey->OwnerIndex()->GetName()});
    // The sum is made in 64 bits so that it cannot wrap before the check. The flag byte and the
    // whole column size must fit; a value may end exactly at the end of the page.
    const int64_t offset = static_cast<int64_t>(FIndexKey->PageOffset()) + FKeyOffset;
    if (offset < 0 || offset + 1 + FColumnSize > page->BufferStream().Size())
        throw Exception(u"The key of the index %s lies outside its page", {FIndexKey->OwnerIndex()->GetName()});
    return page->BufferStream().Memory() + offset;
}

bool THLVIndexKeyValue::GetNull() { return Address()[0] == 0; }

// Does not check the column type, so the caller must know that the column holds a 4-byte integer.
// AValue is left as it was when the key is NULL.
bool THLVIndexKeyValue::ReadInteger(int32_t& AValue)
{
    const uint8_t* address = Address();
    if (address[0] == 0)
        return false;
    // Values follow a flag byte without any alignment, so they are copied out with memcpy instead
    // of being read through a typed pointer.
    std::memcpy(&AValue, address + 1, sizeof(int32_t));
    return true;
}

// Changes the flag byte only; the value bytes behind it keep their old content.
void THLVIndexKeyValue::SetNullFlag(bool AValue)
{
    Address()[0] = AValue ? 0 : 1;
    FIndexKey->IndexPage()->SetModified(true);
}

// Returns a view into the page buffer, not a copy, and sets AByteCount in bytes. The flag is not
// looked at, so a caller that cares about NULL must ask for it first.
const uint8_t* THLVIndexKeyValue::StoredData(int32_t& AByteCount)
{
    AByteCount = 0;
    if (DataType() != HLV_TYPE_CHAR && DataType() != HLV_TYPE_BYTE)
        return nullptr;
    uint8_t* address = Address();
    const int32_t unit = DataType() == HLV_TYPE_CHAR ? CharSize() : 1;
    if (FixedLength()) {
        AByteCount = FColumnLength * unit;
        return address + 1;
    }
    // The count is in characters for text and in bytes for binary data. A stored 500 in a
    // 20-character Unicode column gives 20 characters, so 40 bytes.
    uint16_t count;
    std::memcpy(&count, address + 1, 2);
    // A count longer than the key holds (a damaged page) is cut to the column.
    AByteCount = std::min<int32_t>(count, FColumnLength) * unit;
    return address + 3;
}

// Shared by the text and byte setters. It cuts or pads the data to the column's layout and leaves
// the flag byte alone, so storing data does not by itself turn a NULL into a value.
void THLVIndexKeyValue::StoreData(const void* AData, int32_t AUnits, int32_t AByteCount)
{
    uint8_t* address = Address();
    const int32_t unit = DataType() == HLV_TYPE_CHAR ? CharSize() : 1;
    if (FixedLength()) {
        const int32_t size = FColumnLength * unit;
        const int32_t copied = std::clamp(AByteCount, 0, size);
        if (copied > 0)
            std::memcpy(address + 1, AData, static_cast<size_t>(copied));
        // Fills the rest so that no bytes of an earlier key remain: zeros for binary data, spaces
        // for text. In UTF-16LE a space is 20 00, so "A" in a 3-character column becomes 41 00 20
        // 00 20 00.
        for (int32_t i = copied; i < size; ++i)
            address[1 + i] = DataType() != HLV_TYPE_CHAR ? 0 : (unit == 2 && i % 2 == 1 ? 0 : ' ');
    } else {
        const int32_t units = std::clamp(AUnits, 0, FColumnLength);
        // The count is derived from the bytes really copied, so the two agree. For a 20-character
        // Unicode column, 25 characters in 50 bytes become 20 units, 40 bytes and a count of 20.
        const int32_t bytes = std::min(units * unit, std::max(AByteCount, 0));
        const auto count = static_cast<uint16_t>(bytes / unit);
        std::memcpy(address + 1, &count, 2);
        if (bytes > 0)
            std::memcpy(address + 3, AData, static_cast<size_t>(bytes));
    }
    FIndexKey->IndexPage()->SetModified(true);
}

// A fixed-length value reports the column's full length, padding included. For the others the
// stored bytes are turned back into characters: 8 bytes are 4 characters in a Unicode engine.
int32_t THLVIndexKeyValue::GetLength()
{
    if (DataType() != HLV_TYPE_CHAR && DataType() != HLV_TYPE_BYTE)
        return 0;
    if (FixedLength())
        return FColumnLength;
    int32_t bytes = 0;
    StoredData(bytes);
    return DataType() == HLV_TYPE_CHAR ? bytes / CharSize() : bytes;
}

const uint8_t* THLVIndexKeyValue::GetDataBytesBuffer(int32_t& ALength)
{
    if (DataType() == HLV_TYPE_CHAR || DataType() == HLV_TYPE_BYTE)
        return StoredData(ALength);
    // Other types hand out their raw bytes after the flag, FColumnSize of them. A BLOB column has
    // no bytes in the key and gives a null pointer with length 0.
    ALength = DataType() == HLV_TYPE_BLOB ? 0 : FColumnSize;
    return DataType() == HLV_TYPE_BLOB ? nullptr : Address() + 1;
}

void THLVIndexKeyValue::GetDataBytes(THLVBytes& ABytes)
{
    int32_t length = 0;
    const uint8_t* data = GetDataBytesBuffer(length);
    // With a null pointer both ends of the range are null, which leaves ABytes empty.
    ABytes.assign(data, data + (data != nullptr ? length : 0));
}

void THLVIndexKeyValue::GetDataString(String& AText)
{
    AText.clear();
    if (DataType() != HLV_TYPE_CHAR)
        return;
    int32_t bytes = 0;
    const uint8_t* data = StoredData(bytes);
    if (data == nullptr || bytes <= 0)
        return;
    // Unicode text is copied byte by byte because it may start at an odd address. ANSI text is
    // converted with the code page of the value. Padding of a fixed-length value is kept.
    if (CharSize() == 2) {
        AText.resize(static_cast<size_t>(bytes / 2));
        std::memcpy(AText.data(), data, AText.size() * 2);
    } else
        AText = MapStringToUnicode(std::string_view(reinterpret_cast<const char*>(data), static_cast<size_t>(bytes)),
                                   CodePage());
}

void THLVIndexKeyValue::GetDataAnsiString(std::string& AText)
{
    // A Unicode key has no ANSI bytes to hand out, so its text is read first and then mapped. An
    // ANSI key is copied as stored, without conversion.
    if (CharSize() == 2) {
        String text;
        GetDataString(text);
        AText = MapStringToAnsi(text, CodePage());
        return;
    }
    int32_t bytes = 0;
    const char* data = GetDataAnsiBuffer(bytes);
    AText.assign(data != nullptr ? data : "", data != nullptr ? static_cast<size_t>(bytes) : 0);
}

// The text is not zero-terminated in the page, so callers must use ALength. Null means a Unicode
// engine or a column that is not text.
const char* THLVIndexKeyValue::GetDataAnsiBuffer(int32_t& ALength)
{
    ALength = 0;
    if (CharSize() == 2 || DataType() != HLV_TYPE_CHAR)
        return nullptr;
    return reinterpret_cast<const char*>(StoredData(ALength));
}

const char16_t* THLVIndexKeyValue::GetDataUnicodeBuffer(int32_t& ALength)
{
    ALength = 0;
    if (CharSize() != 2 || DataType() != HLV_TYPE_CHAR)
        return nullptr;
    int32_t bytes = 0;
    const uint8_t* data = StoredData(bytes);
    ALength = bytes / 2;
    // The characters start 1 or 3 bytes into the value and so may lie at an odd address.
    // FAlignedText is handed over for this; treat the result as good only until the next call on
    // this value.
    return HLVAlignedChars(data, ALength, FAlignedText);
}

// Trusts the caller to pick the T that matches the column type, and checks no NULL flag: for a
// NULL it returns whatever bytes are there.
template <typename T>
T THLVIndexKeyValue::ReadData()
{
    T value{};
    std::memcpy(&value, Address() + 1, sizeof(T));
    return value;
}

// Writes sizeof(T) bytes after the flag, so a T wider than the column would run into the next
// value. The flag itself stays as it is.
template <typename T>
void THLVIndexKeyValue::WriteData(T AValue)
{
    std::memcpy(Address() + 1, &AValue, sizeof(T));
    FIndexKey->IndexPage()->SetModified(true);
}

bool THLVIndexKeyValue::GetDataBoolean() { return ReadData<uint8_t>() != 0; }
int16_t THLVIndexKeyValue::GetDataSmallInt() { return ReadData<int16_t>(); }
int32_t THLVIndexKeyValue::GetDataInteger() { return ReadData<int32_t>(); }
int64_t THLVIndexKeyValue::GetDataLargeInt() { return ReadData<int64_t>(); }
// Decimals travel as the scaled 64-bit number: 12.34 is stored as 123400.
Currency THLVIndexKeyValue::GetDataCurrency() { return Currency(ReadData<int64_t>()); }
double THLVIndexKeyValue::GetDataDouble() { return ReadData<double>(); }
void THLVIndexKeyValue::SetDataBoolean(bool AValue) { WriteData<uint8_t>(AValue ? 1 : 0); }
void THLVIndexKeyValue::SetDataSmallInt(int16_t AValue) { WriteData(AValue); }
void THLVIndexKeyValue::SetDataInteger(int32_t AValue) { WriteData(AValue); }
void THLVIndexKeyValue::SetDataLargeInt(int64_t AValue) { WriteData(AValue); }
void THLVIndexKeyValue::SetDataCurrency(Currency AValue) { WriteData(AValue.Scaled); }
void THLVIndexKeyValue::SetDataDouble(double AValue) { WriteData(AValue); }

void THLVIndexKeyValue::SetDataString(std::u16string_view AText)
{
    // A binary column takes its text as hexadecimal digits.
    if (DataType() == HLV_TYPE_BYTE) {
        THLVBytes bytes;
        bool converted = false;
        // A conversion can fail by returning false or by raising. Catching the exception lets both
        // ways end in the same FailConversion call.
        try {
            converted = HexTextToBytes(AText, bytes);
        } catch (const EConvertError&) {
        }
        if (!converted)
            FailConversion(AText, true);
        SetDataBytes(bytes);
        return;
    }
    // Text for a column of another type is ignored and the key's bytes stay unchanged.
    if (DataType() != HLV_TYPE_CHAR)
        return;
    const std::u16string_view text = AText.substr(0, static_cast<size_t>(std::max(FColumnLength, 0)));
    if (CharSize() == 2) {
        const auto units = static_cast<int32_t>(text.size());
        StoreData(text.data(), units, units * 2);
        return;
    }
    const std::string ansi = MapStringToAnsi(text, CodePage());
    // The text is cut a second time after mapping, because one character can take more than one
    // byte in some code pages: 10 characters may become 20 bytes, of which a 10-character column
    // holds 10.
    const auto units = static_cast<int32_t>(std::min<size_t>(ansi.size(), static_cast<size_t>(FColumnLength)));
    StoreData(ansi.data(), units, units);
}

namespace {

// The types that CompareNumber and StoreNumber handle directly. Both use a 4-byte integer as their
// default case, so a type added here with another width needs a case of its own in each.
bool IsFixedNumber(int32_t ADataType)
{
    switch (ADataType) {
    case HLV_TYPE_BOOLEAN:
    case HLV_TYPE_SMALLINT:
    case HLV_TYPE_INTEGER:
    case HLV_TYPE_DATE:
    case HLV_TYPE_TIME:
    case HLV_TYPE_BIGINT:
    case HLV_TYPE_TIMESTAMP:
    case HLV_TYPE_FLOAT: return true;
    default: return false;
    }
}

template <typename T>
T ReadValue(const uint8_t* AData)
{
    T value{};
    std::memcpy(&value, AData, sizeof(T));
    return value;
}

} // namespace

bool THLVIndexKeyValue::CompareNumber(THLVValue& AOther, int32_t& AResult)
{
    const int32_t type = DataType();
    // The types must be identical. A SmallInt key against an Integer value is left to the general
    // comparison.
    if (AOther.DataType() != type || !IsFixedNumber(type))
        return false;
    const uint8_t* address = Address();
    const bool thisNull = address[0] == 0;
    const bool otherNull = AOther.Null();
    if (thisNull || otherNull) {
        // NULL sorts below every value and equals another NULL. The order of a descending column
        // is not applied here; THLVIndexKey::Compare turns the result round.
        AResult = thisNull && otherNull ? 0 : thisNull ? -1 : 1;
        return true;
    }
    const uint8_t* data = address + 1;
    switch (type) {
    case HLV_TYPE_BOOLEAN: AResult = OrderOf<int>(data[0] != 0, AOther.GetDataBoolean()); break;
    case HLV_TYPE_SMALLINT: AResult = OrderOf<int32_t>(ReadValue<int16_t>(data), AOther.GetDataSmallInt()); break;
    case HLV_TYPE_BIGINT:
    case HLV_TYPE_TIMESTAMP: AResult = OrderOf(ReadValue<int64_t>(data), AOther.GetDataLargeInt()); break;
    case HLV_TYPE_FLOAT: {
        // Equal or unordered (NaN) doubles compare as 0.
        const double mine = ReadValue<double>(data);
        const double other = AOther.GetDataDouble();
        AResult = mine < other ? -1 : mine > other ? 1 : 0;
        break;
    }
    // Integer, Date and Time arrive here, all stored in 4 bytes.
    default: AResult = OrderOf(ReadValue<int32_t>(data), AOther.GetDataInteger()); break;
    }
    return true;
}

bool THLVIndexKeyValue::StoreNumber(THLVValue& AFromValue)
{
    const int32_t type = DataType();
    if (AFromValue.DataType() != type || !IsFixedNumber(type))
        return false;
    // A NULL stays as the zero bytes have it.
    if (AFromValue.Null())
        return true;
    uint8_t* address = Address();
    // Unlike the single setters, this sets the flag together with the value, so the caller needs
    // no SetNullFlag.
    address[0] = 1;
    switch (type) {
    case HLV_TYPE_BOOLEAN: address[1] = AFromValue.GetDataBoolean() ? 1 : 0; break;
    case HLV_TYPE_SMALLINT: {
        const int16_t value = AFromValue.GetDataSmallInt();
        std::memcpy(address + 1, &value, sizeof(value));
        break;
    }
    case HLV_TYPE_BIGINT:
    case HLV_TYPE_TIMESTAMP: {
        const int64_t value = AFromValue.GetDataLargeInt();
        std::memcpy(address + 1, &value, sizeof(value));
        break;
    }
    case HLV_TYPE_FLOAT: {
        const double value = AFromValue.GetDataDouble();
        std::memcpy(address + 1, &value, sizeof(value));
        break;
    }
    default: {
        const int32_t value = AFromValue.GetDataInteger();
        std::memcpy(address + 1, &value, sizeof(value));
        break;
    }
    }
    FIndexKey->IndexPage()->SetModified(true);
    return true;
}

// Goes through Unicode even for an ANSI key, so that SetDataString applies its hexadecimal
// conversion and its cut to the column length here too.
void THLVIndexKeyValue::SetDataAnsiString(std::string_view AText) { SetDataString(MapStringToUnicode(AText, CodePage())); }

void THLVIndexKeyValue::SetDataBytes(const THLVBytes& ABytes)
{
    if (DataType() != HLV_TYPE_CHAR && DataType() != HLV_TYPE_BYTE)
        return;
    const int32_t unit = DataType() == HLV_TYPE_CHAR ? CharSize() : 1;
    const auto count = static_cast<int32_t>(std::min<size_t>(ABytes.size(), INT32_MAX));
    // Only whole characters are stored: 5 bytes given to a Unicode text column are kept as 2
    // characters, 4 bytes.
    StoreData(ABytes.data(), count / unit, count / unit * unit);
}

// ---- Key ------------------------------------------------------------------------------------------------------------

THLVIndexKey::THLVIndexKey(int32_t ACharacterSet, THLVIndex* AOwnerIndex)
    : THLVKeyValues(ACharacterSet), FOwnerIndex(AOwnerIndex)
{
    // A text index leaves FDescending empty, and by that Compare later knows to take the general
    // path.
    if (IsTextIndex(AOwnerIndex)) {
        SetCapacity(1);
        Add(new THLVIndexKeyValue(this, 0, 0));
        FKeyOffset = AOwnerIndex->IndexColumns().KeySize();
        return;
    }
    THLVIndexColumns& columns = AOwnerIndex->IndexColumns();
    SetCapacity(columns.Count());
    for (int32_t i = 0; i < columns.Count(); ++i) {
        // The value is held by the unique_ptr until Add has returned, so it is not leaked if Add
        // raises; after release the list owns it.
        auto value = std::make_unique<THLVIndexKeyValue>(this, FKeyOffset, i);
        // Each value starts where the one before it ends. An Integer followed by a SmallInt gives
        // offsets 0 and 5 and a total of 8, one flag byte being counted for each column.
        FKeyOffset += columns.GetIndexColumn(i)->SourceColumn()->IndexSize();
        FDescending.push_back(columns.GetIndexColumn(i)->Descending());
        Add(value.get());
        value.release();
    }
}

int32_t THLVIndexKey::Compare(THLVValues& AValuesToCompare, int32_t APartialLength, bool ACaseInsensitive)
{
    // Only the leading columns that both sides have are compared, so a search with one value
    // equals any three-column key that starts with it.
    const int32_t n = std::min(Count(), AValuesToCompare.Count());
    // A text index's key (one word) and anything unusual take the general comparison.
    if (n == 0 || static_cast<size_t>(Count()) != FDescending.size())
        return THLVKeyValues::Compare(AValuesToCompare, APartialLength, ACaseInsensitive);
    for (int32_t i = 0; i < n; ++i) {
        // The cast relies on the constructor having filled the list with THLVIndexKeyValue objects
        // only.
        auto& mine = static_cast<THLVIndexKeyValue&>(*Items(i));
        THLVValue& theirs = *AValuesToCompare.Items(i);
        int32_t result = 0;
        if (!mine.CompareNumber(theirs, result)) {
            const bool text = mine.DataType() == HLV_TYPE_CHAR ||
                              (mine.DataType() == HLV_TYPE_BLOB && mine.SubType() == HLV_SUBTYPE_CLOB);
            // The partial length counts for the last value given and 0 for those before it.
            // Searching for "Smith", "Jo" with length 2 compares the first column in full and the
            // second by its start.
            result = text ? mine.Compare(theirs, i == AValuesToCompare.Count() - 1 ? APartialLength : 0,
                                         ACaseInsensitive, GetColumnCollation(i))
                          : mine.Compare(theirs, 0, false, 0);
        }
        // The first difference decides. Negating it for a descending column also moves its NULLs
        // behind the values.
        if (result != 0)
            return FDescending[static_cast<size_t>(i)] ? -result : result;
    }
    return 0;
}

THLVIndexKey::~THLVIndexKey() = default;

uint8_t* THLVIndexKey::Memory() const
{
    if (FIndexPage == nullptr)
        throw Exception(u"The key of the index %s is on no page", {FOwnerIndex->GetName()});
    return FIndexPage->BufferStream().Memory();
}

// The entry numbers are kept and not checked against the new page, so the caller has to move the
// key if that page has fewer entries.
void THLVIndexKey::SetIndexPage(THLVIndexPage* AValue)
{
    FIndexPage = AValue;
    if (AValue != nullptr)
        Position(FKeyIndex, FRowIndex);
}

// Every move ends here. The numbers are not checked against the page, which lets a caller stand
// one past the last entry when inserting. Without a page they are only remembered until
// SetIndexPage.
void THLVIndexKey::Position(int32_t AKeyIndex, int32_t ARowIndex)
{
    FKeyIndex = AKeyIndex;
    FRowIndex = ARowIndex;
    if (FIndexPage == nullptr)
        return;
    // Key entries have equal size and follow the header: with a 16-byte header and 12-byte
    // entries, key 3 starts at byte 52.
    FPageOffset = FIndexPage->HeaderSize() + AKeyIndex * FIndexPage->KeyStreamSize();
    if (FIndexPage->UniqueKeys() || FIndexPage->KeyCount() == 0)
        FRowIDPageOffset = 0;
    else {
        // The list gives the number of row entries before each key. Keys with 2, 1 and 3 rows have
        // 0, 2 and 3, so row 1 of key 2 is row entry 4; a key past the end starts at the total, 6.
        const THLVIntegers& counts = FIndexPage->KeyRowCounts();
        const int32_t before = AKeyIndex >= 0 && AKeyIndex < static_cast<int32_t>(counts.size())
                                   ? counts[static_cast<size_t>(AKeyIndex)]
                                   : FIndexPage->RowCount();
        // Row entries start after the last key entry, so adding or removing a key shifts them all.
        // After such a change the position must be recomputed with Refresh.
        FRowIDPageOffset = FIndexPage->HeaderSize() + FIndexPage->KeyCount() * FIndexPage->KeyStreamSize() +
                           (before + ARowIndex) * FIndexPage->RowStreamSize();
    }
}

namespace {

int32_t ReadInt32(const uint8_t* AData)
{
    int32_t value;
    std::memcpy(&value, AData, 4);
    return value;
}

} // namespace

int32_t THLVIndexKey::Number()
{
    if (FIndexPage == nullptr)
        return 0;
    // With unique keys the number follows the key's bytes in the key entry. Otherwise it sits in
    // the row entry, behind the 4-byte row ID.
    return ReadInt32(Memory() + (FIndexPage->UniqueKeys() ? FPageOffset + FIndexPage->KeySize() : FRowIDPageOffset + 4));
}

void THLVIndexKey::SetNumber(int32_t AValue)
{
    std::memcpy(Memory() + (FIndexPage->UniqueKeys() ? FPageOffset + FIndexPage->KeySize() : FRowIDPageOffset + 4),
                &AValue, 4);
    FIndexPage->SetModified(true);
}

uint16_t THLVIndexKey::RowCount()
{
    if (FIndexPage == nullptr || FIndexPage->UniqueKeys())
        return 1;
    uint16_t value;
    // Without unique keys, the 2 bytes after the key's bytes hold the count of its row entries.
    std::memcpy(&value, Memory() + FPageOffset + FIndexPage->KeySize(), 2);
    return value;
}

// Writes the stored count only. The row entries and the page's list of row counts are not adjusted
// here.
void THLVIndexKey::SetRowCount(uint16_t AValue)
{
    if (FIndexPage == nullptr || FIndexPage->UniqueKeys())
        return;
    std::memcpy(Memory() + FPageOffset + FIndexPage->KeySize(), &AValue, 2);
    FIndexPage->SetModified(true);
}

int32_t THLVIndexKey::GetColumnCollation(int32_t AIndex) { return KeyColumn(FOwnerIndex, AIndex)->Collation(); }

// Asks the index each time, while Compare uses the flags copied when the key was made.
bool THLVIndexKey::GetColumnDescending(int32_t AIndex) { return KeyColumn(FOwnerIndex, AIndex)->Descending(); }

int32_t THLVIndexKey::GetRowID()
{
    // On an empty page the row offset is 0, and reading there would take the page header for a row
    // ID.
    if (FIndexPage == nullptr || FIndexPage->UniqueKeys() || FIndexPage->KeyCount() == 0)
        return 0;
    return ReadInt32(Memory() + FRowIDPageOffset);
}

void THLVIndexKey::SetRowID(int32_t AValue)
{
    if (FIndexPage == nullptr || FIndexPage->UniqueKeys())
        return;
    std::memcpy(Memory() + FRowIDPageOffset, &AValue, 4);
    FIndexPage->SetModified(true);
}

void THLVIndexKey::First() { Position(0, 0); }

void THLVIndexKey::Last()
{
    if (FIndexPage == nullptr || FIndexPage->KeyCount() == 0) {
        First();
        return;
    }
    // The key is moved first because LastRow reads the row count of the current key.
    Position(FIndexPage->KeyCount() - 1, 0);
    LastRow();
}

bool THLVIndexKey::Next()
{
    if (FIndexPage == nullptr)
        return false;
    // The remaining rows of the key come before the next key. Keys with 2 and 1 rows are visited
    // as 0/0, 0/1, 1/0.
    if (!FIndexPage->UniqueKeys() && FRowIndex < RowCount() - 1) {
        Position(FKeyIndex, FRowIndex + 1);
        return true;
    }
    if (FKeyIndex >= FIndexPage->KeyCount() - 1)
        return false;
    Position(FKeyIndex + 1, 0);
    return true;
}

bool THLVIndexKey::Prior()
{
    if (FIndexPage == nullptr)
        return false;
    if (!FIndexPage->UniqueKeys() && FRowIndex > 0) {
        Position(FKeyIndex, FRowIndex - 1);
        return true;
    }
    if (FKeyIndex <= 0)
        return false;
    // Steps to row 0 of the previous key first, so that LastRow then reads that key's row count
    // and not the old one's.
    Position(FKeyIndex - 1, 0);
    LastRow();
    return true;
}

void THLVIndexKey::MoveTo(int32_t ANewKeyIndex) { Position(ANewKeyIndex, 0); }

void THLVIndexKey::MoveToRow(int32_t ANewRowIndex) { Position(FKeyIndex, ANewRowIndex); }

// A key with no row entries stays on row 0 rather than going to -1.
void THLVIndexKey::LastRow() { Position(FKeyIndex, std::max<int32_t>(RowCount() - 1, 0)); }

// Copies the offsets without recomputing them, so they fit only if this key's page has the same
// layout as the other key's page.
void THLVIndexKey::MoveToKey(THLVIndexKey& AKeyToUse)
{
    FKeyIndex = AKeyToUse.FKeyIndex;
    FRowIndex = AKeyToUse.FRowIndex;
    FPageOffset = AKeyToUse.FPageOffset;
    FKeyOffset = AKeyToUse.FKeyOffset;
    FRowIDPageOffset = AKeyToUse.FRowIDPageOffset;
}

void THLVIndexKey::Clear()
{
    std::memset(Memory() + FPageOffset, 0, static_cast<size_t>(FIndexPage->KeySize()));
    // An offset of 0 means there is no row entry, and clearing there would wipe the start of the
    // page header. The number behind the row ID is not cleared.
    if (!FIndexPage->UniqueKeys() && FRowIDPageOffset > 0)
        std::memset(Memory() + FRowIDPageOffset, 0, 4);
    FIndexPage->SetModified(true);
}

// Needs the key's row IDs in ascending order. The key is left on the last entry looked at, and the
// result tells how that entry compares with the searched ID, not the other way round.
int32_t THLVIndexKey::SearchRow(int32_t ASearchRowID)
{
    if (FIndexPage == nullptr || FIndexPage->UniqueKeys())
        return 0;
    const int32_t count = RowCount();
    MoveToRow(0);
    // With no rows the answer 1 means "before row 0", which is the insertion point.
    if (count == 0)
        return 1;
    int32_t low = 0, high = count - 1, result = 1;
    while (low <= high) {
        const int32_t middle = (low + high) / 2;
        MoveToRow(middle);
        const int32_t rowID = GetRowID();
        result = rowID < ASearchRowID ? -1 : rowID > ASearchRowID ? 1 : 0;
        if (result < 0)
            low = middle + 1;
        else if (result > 0)
            high = middle - 1;
        else
            break;
    }
    return result;
}

int32_t THLVIndexKey::SearchRowForInsert(int32_t ASearchRowID)
{
    if (FIndexPage == nullptr || FIndexPage->UniqueKeys())
        return 0;
    const int32_t result = SearchRow(ASearchRowID);
    // The entry is smaller, so the new one goes after it. With rows 10, 20, 30, a search for 15
    // ends on 10 with -1 and moves to row 1; 25 ends on 30 with 1 and stays on row 2; 40 moves to
    // row 3, past the end.
    if (result < 0)
        MoveToRow(FRowIndex + 1);
    return result;
}

void THLVIndexKey::SetNextBitmapValue(THLVSparseBitmap& ABitmap)
{
    // With unique keys the count is 1, so the loop sets one bit and stops.
    const int32_t last = std::max<int32_t>(RowCount() - 1, 0);
    for (;;) {
        const int32_t number = Number();
        // Numbers outside 1 to BitCount are skipped, among them the 0 that Number returns for a
        // key without a page.
        if (number >= 1 && number <= ABitmap.BitCount())
            ABitmap.SetBit(number);
        if (FRowIndex >= last)
            break;
        MoveToRow(FRowIndex + 1);
    }
}

// Walks down to row 0, including the current entry, and leaves the key there.
void THLVIndexKey::SetPriorBitmapValue(THLVSparseBitmap& ABitmap)
{
    for (;;) {
        const int32_t number = Number();
        if (number >= 1 && number <= ABitmap.BitCount())
            ABitmap.SetBit(number);
        if (FRowIndex <= 0)
            break;
        MoveToRow(FRowIndex - 1);
    }
}

// Looks at the leading values only and never past the last one. For 0 values the answer is false,
// while AllNull gives true.
bool THLVIndexKey::AnyNull(int32_t ANumKeyValues)
{
    for (int32_t i = 0; i < std::min(ANumKeyValues, Count()); ++i)
        if (Items(i)->Null())
            return true;
    return false;
}

bool THLVIndexKey::AllNull(int32_t ANumKeyValues)
{
    for (int32_t i = 0; i < std::min(ANumKeyValues, Count()); ++i)
        if (!Items(i)->Null())
            return false;
    return true;
}

// ---- Key-value lists ------------------------------------------------------------------------------------------------

THLVIndexKeyValues::THLVIndexKeyValues(int32_t ACharacterSet, THLVIndex* AOwnerIndex)
    : THLVKeyValues(ACharacterSet), FOwnerIndex(AOwnerIndex)
{
}

int32_t THLVIndexKeyValues::GetColumnCollation(int32_t AIndex) { return KeyColumn(FOwnerIndex, AIndex)->Collation(); }

bool THLVIndexKeyValues::GetColumnDescending(int32_t AIndex) { return KeyColumn(FOwnerIndex, AIndex)->Descending(); }

void THLVIndexKeyValues::Clear()
{
    THLVKeyValues::Clear();
    FRowID = 0;
}

THLVContainedIndexKeyValues::THLVContainedIndexKeyValues(int32_t ACharacterSet, THLVIndex* AOwnerIndex)
    : THLVIndexKeyValues(ACharacterSet, AOwnerIndex)
{
    const bool text = IsTextIndex(AOwnerIndex);
    THLVIndexColumns& columns = AOwnerIndex->IndexColumns();
    // A text index keeps one word as its key, whatever the number of its columns.
    FColumnCount = text ? 1 : columns.Count();
    SetCapacity(FColumnCount);
    for (int32_t i = 0; i < FColumnCount; ++i) {
        THLVIndexColumn* indexColumn = KeyColumn(AOwnerIndex, i);
        auto value = std::make_unique<THLVContainedIndexKeyValue>(ACharacterSet);
        // Set before any value arrives, so that a text longer than the column is cut as it would
        // be in the page.
        value->SetRaiseTruncationErrors(false);
        if (text) {
            value->SetDataType(HLV_TYPE_CHAR);
            value->SetLength(AOwnerIndex->TextWordLength());
        } else {
            THLVColumn* column = indexColumn->SourceColumn();
            value->SetDataType(column->DataType());
            value->SetSubType(column->SubType());
            value->SetLength(column->Length());
            value->SetScale(column->Scale());
        }
        value->SetCollation(indexColumn->Collation());
        // As in THLVIndexKey, the value is given up by the unique_ptr only once the list has it.
        Add(value.get());
        value.release();
    }
}

// Restores the full count first, so that values left beyond a partial key's count are in the list
// again when it is torn down.
THLVContainedIndexKeyValues::~THLVContainedIndexKeyValues() { SetCount(FColumnCount); }

void THLVContainedIndexKeyValues::Reset()
{
    // The count must come back before Clear, or the values beyond a partial key would keep their
    // old content.
    SetCount(FColumnCount);
    Clear();
}

void THLVContainedIndexKeyValues::Assign(THLVValues& AFromValues)
{
    if (&AFromValues == this)
        return;
    // A source with one value makes a three-column key partial with count 1, and a longer source
    // is cut to the index's columns. The count can grow again later because the values were all
    // made in the constructor.
    SetCount(std::clamp(AFromValues.Count(), 0, FColumnCount));
    THLVKeyValues::Assign(AFromValues);
}

} // namespace hlv
