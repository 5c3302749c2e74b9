// THLVContainedValue: a value's own raw store, its layout by type and the length and truncation rules.
#include "hlv/sql/hlvvalue.h"

#include <algorithm>
#include <cstring>

#include "foundation/cvnexception.h"
#include "hlv/common/hlvenv.h"
#include "hlv/common/hlvstream.h"
#include "hlv/common/hlvstring.h"

namespace hlv {

// Keeps one SQL value as raw bytes in its own memory stream, with the data type and subtype
// choosing the layout. Fixed-length CHAR and BYTE values fill the declared length, other CHAR and
// BYTE values put an Int32 count before their data, BLOBs are bare bytes and numbers are plain
// memory images. Text and bytes are written through the length and truncation rules into
// StoreFixed, StoreCounted or StoreWhole, and read back through GetDataBytesBuffer, which skips
// the count. A change of type, subtype or length also resizes the store, so the layout has to stay
// in step with the attributes.
THLVContainedValue::THLVContainedValue(int32_t ACharacterSetToUse)
    : THLVValue(ACharacterSetToUse), FRawStream(std::make_unique<THLVMemoryStream>(ACharacterSetToUse))
{
}

THLVContainedValue::~THLVContainedValue() = default;

bool THLVContainedValue::UseDefinedLength()
{
    // A negative FUseDefinedLength means that GetUseDefinedLength was not asked yet; its answer is
    // then kept as 0 or 1.
    if (FUseDefinedLength < 0)
        FUseDefinedLength = GetUseDefinedLength() ? 1 : 0;
    return FUseDefinedLength == 1;
}

// Any character set but ANSI is stored as two-byte characters, so CharSize() turns character
// counts into byte counts throughout.
bool THLVContainedValue::Unicode() const { return CharacterSet() != HLV_CHARSET_ANSI; }

int32_t THLVContainedValue::CharSize() const { return Unicode() ? 2 : 1; }

// Decides between the two layouts of CHAR and BYTE: true means no count and exactly FLength units,
// false means a leading Int32 count. Writers and readers both ask it, so they agree on where the
// data begins.
bool THLVContainedValue::FixedLength() const
{
    return (DataType() == HLV_TYPE_CHAR || DataType() == HLV_TYPE_BYTE) &&
           (SubType() == HLV_SUBTYPE_FIXED || SubType() == HLV_SUBTYPE_GUID);
}

// ---- The store ----------------------------------------------------------------------------------------------------

void THLVContainedValue::ResizeStore(int32_t ASize)
{
    // A negative size empties the store.
    ASize = std::max(ASize, 0);
    const int32_t old = static_cast<int32_t>(FRawStream->Size());
    if (ASize == old)
        return;
    FRawStream->SetSize(ASize);
    // Characters that a fixed text gains are spaces.
    if (ASize > old && DataType() == HLV_TYPE_CHAR && FixedLength()) {
        // The parity of the byte index picks the half of a UTF-16 character: growing from 4 to 8
        // bytes writes 20 00 20 00. The old size must therefore be a whole number of characters.
        uint8_t* memory = FRawStream->Memory();
        for (int32_t i = old; i < ASize; ++i)
            memory[i] = Unicode() ? ((i % 2 == 0) ? ' ' : 0) : ' ';
    }
}

// Finds the data behind the count of a variable-length value. The pointer leads into the store
// itself, so it holds only until the store next changes; a store too short for a count gives null
// and 0 bytes.
const uint8_t* THLVContainedValue::CountedData(int32_t& AByteCount)
{
    AByteCount = 0;
    const int64_t size = FRawStream->Size();
    if (size < 4)
        return nullptr;
    const uint8_t* memory = FRawStream->Memory();
    int32_t count;
    std::memcpy(&count, memory, 4);
    // The count is in characters for CHAR and in bytes for BYTE: a count of 3 in a Unicode value
    // stands for 6 bytes.
    const int64_t unit = DataType() == HLV_TYPE_CHAR ? CharSize() : 1;
    // A count that the store cannot hold (a damaged or cut store) is bounded by it.
    const int64_t bytes = std::clamp<int64_t>(static_cast<int64_t>(count) * unit, 0, size - 4);
    // Rounds down to whole characters. With a count of 10 but only 5 bytes behind it, a Unicode
    // value is bounded to 5 bytes and then to 4, which is two characters.
    AByteCount = static_cast<int32_t>(bytes / unit * unit);
    return memory + 4;
}

// ACount is in characters or bytes as CountedData expects, AByteCount is always in bytes: five
// Unicode characters give a count of 5, 10 data bytes and a store of 14. AData must not point into
// this store, because the store is resized before the copy.
void THLVContainedValue::StoreCounted(const void* AData, int32_t ACount, int32_t AByteCount)
{
    FRawStream->SetSize(4 + static_cast<int64_t>(AByteCount));
    uint8_t* memory = FRawStream->Memory();
    std::memcpy(memory, &ACount, 4);
    if (AByteCount > 0)
        std::memcpy(memory + 4, AData, static_cast<size_t>(AByteCount));
}

void THLVContainedValue::StoreFixed(const void* AData, int32_t AByteCount)
{
    // Exactly the declared length: shorter data is padded (spaces for text, zero bytes for bytes).
    const int32_t size = static_cast<int32_t>(std::max<int64_t>(0, static_cast<int64_t>(FLength) *
                                                                       (DataType() == HLV_TYPE_CHAR ? CharSize() : 1)));
    // FLength counts characters for text, so a Unicode CHAR of length 5 takes 10 bytes. The
    // product is formed in 64 bits, and a negative length gives an empty store.
    FRawStream->SetSize(size);
    uint8_t* memory = FRawStream->Memory();
    // Longer data is cut here without an error; callers that must refuse a loss check before they
    // call.
    const int32_t copied = std::min(size, AByteCount);
    if (copied > 0)
        std::memcpy(memory, AData, static_cast<size_t>(copied));
    // Continues the example: "ab" fills bytes 0 to 3, and bytes 4 to 9 become three UTF-16 spaces.
    for (int32_t i = copied; i < size; ++i)
        memory[i] = DataType() != HLV_TYPE_CHAR ? 0 : Unicode() ? ((i % 2 == 0) ? ' ' : 0) : ' ';
}

// Nothing but the data is stored, so the stream size is the only record of the length.
void THLVContainedValue::StoreWhole(const void* AData, int32_t AByteCount)
{
    FRawStream->SetSize(AByteCount);
    if (AByteCount > 0)
        std::memcpy(FRawStream->Memory(), AData, static_cast<size_t>(AByteCount));
}

template <typename T>
T THLVContainedValue::ReadFixed()
{
    // The zero start matters for a store shorter than T: its bytes fill the front and the rest
    // stays zero. On a little-endian machine the two bytes 34 12 read as an Int32 give 0x1234, and
    // an empty store reads as 0.
    T value{};
    const int64_t size = FRawStream->Size();
    // (A whole value is copied with a size known here, which needs no call.)
    if (size >= static_cast<int64_t>(sizeof(T)))
        std::memcpy(&value, FRawStream->Memory(), sizeof(T));
    else if (size > 0)
        std::memcpy(&value, FRawStream->Memory(), static_cast<size_t>(size));
    return value;
}

// The width comes from the C++ type of the argument and not from DataType(), so each setter must
// use the same type as its getter.
template <typename T>
void THLVContainedValue::WriteFixed(T AValue)
{
    FRawStream->SetSize(sizeof(T));
    std::memcpy(FRawStream->Memory(), &AValue, sizeof(T));
}

// ---- Attributes ---------------------------------------------------------------------------------------------------

void THLVContainedValue::SetDataType(int32_t AValue)
{
    // AssignDataType works on local copies, except for FLength, which is handed over directly. The
    // results go to the base class setters because this class's own SetSubType would derive
    // attributes and resize again halfway through.
    int32_t dataType = DataType(), collation = Collation(), scale = Scale(), subType = SubType();
    int32_t size = GetSize();
    AssignDataType(CharacterSet(), AValue, dataType, collation, scale, size, FLength, subType);
    THLVValue::SetDataType(dataType);
    THLVValue::SetSubType(subType);
    THLVValue::SetScale(scale);
    THLVValue::SetCollation(collation);
    // The resize comes last: ResizeStore looks at the new type and subtype to decide whether added
    // bytes become spaces.
    ResizeStore(size);
}

void THLVContainedValue::SetSubType(int32_t AValue)
{
    int32_t collation = Collation(), scale = Scale(), subType = SubType();
    int32_t size = GetSize();
    AssignSubType(CharacterSet(), DataType(), AValue, collation, scale, size, FLength, subType);
    THLVValue::SetSubType(subType);
    THLVValue::SetCollation(collation);
    // As in SetDataType, the new subtype must be in place before the resize, since it decides
    // whether the value is of fixed length.
    ResizeStore(size);
}

// Only the attribute changes; the bytes in the store are not rescaled.
void THLVContainedValue::SetScale(int32_t AValue)
{
    int32_t scale = Scale();
    AssignScale(DataType(), SubType(), AValue, scale);
    THLVValue::SetScale(scale);
}

void THLVContainedValue::SetCollation(int32_t AValue)
{
    int32_t collation = Collation();
    AssignCollation(DataType(), SubType(), AValue, collation);
    THLVValue::SetCollation(collation);
}

// The size is that of the whole store, count included: a variable-length Unicode text of 3
// characters reports 10 bytes while GetLength reports 3.
int32_t THLVContainedValue::GetSize() { return static_cast<int32_t>(FRawStream->Size()); }

void THLVContainedValue::SetSize(int32_t AValue) { ResizeStore(AValue); }

int32_t THLVContainedValue::GetLength()
{
    switch (DataType()) {
    case HLV_TYPE_CHAR:
    case HLV_TYPE_BYTE: {
        // A fixed-length value answers its declared length, padding included, without looking at
        // the store.
        if (FixedLength())
            return FLength;
        int32_t bytes = 0;
        CountedData(bytes);
        return DataType() == HLV_TYPE_CHAR ? bytes / CharSize() : bytes;
    }
    case HLV_TYPE_BLOB:
        // A CLOB's length is in characters, that of other BLOBs in bytes; neither has a count to
        // leave out.
        return SubType() == HLV_SUBTYPE_CLOB ? GetSize() / CharSize() : GetSize();
    // Other types have no length and answer 0.
    default: return 0;
    }
}

void THLVContainedValue::SetLength(int32_t AValue)
{
    int32_t size = GetSize();
    AssignLength(CharacterSet(), DataType(), SubType(), false, size, FLength, AValue);
    // For the remaining types the size from AssignLength is not applied, so setting a length
    // cannot resize a number's store.
    if (DataType() == HLV_TYPE_CHAR || DataType() == HLV_TYPE_BYTE || DataType() == HLV_TYPE_BLOB)
        ResizeStore(size);
}

// ---- Reading ------------------------------------------------------------------------------------------------------

const uint8_t* THLVContainedValue::GetDataBytesBuffer(int32_t& ALength)
{
    // Only variable-length CHAR and BYTE values have a count to skip. The other layouts hand out
    // the whole store, padding included, and the pointer is good until the next change of the
    // store.
    if ((DataType() == HLV_TYPE_CHAR || DataType() == HLV_TYPE_BYTE) && !FixedLength())
        return CountedData(ALength);
    ALength = GetSize();
    return FRawStream->Memory();
}

void THLVContainedValue::GetDataBytes(THLVBytes& ABytes)
{
    int32_t length = 0;
    const uint8_t* data = GetDataBytesBuffer(length);
    // Adding 0 to a null pointer gives an empty range, so a store without a readable count clears
    // ABytes.
    ABytes.assign(data, data + (data != nullptr ? length : 0));
}

// Nothing is converted: a Unicode value answers null and length 0. The store holds no terminator,
// so callers must go by ALength.
const char* THLVContainedValue::GetDataAnsiBuffer(int32_t& ALength)
{
    ALength = 0;
    if (Unicode())
        return nullptr;
    return reinterpret_cast<const char*>(GetDataBytesBuffer(ALength));
}

const char16_t* THLVContainedValue::GetDataUnicodeBuffer(int32_t& ALength)
{
    ALength = 0;
    if (!Unicode())
        return nullptr;
    int32_t bytes = 0;
    const uint8_t* data = GetDataBytesBuffer(bytes);
    // The length is handed out in characters, half the byte count.
    ALength = bytes / 2;
    return reinterpret_cast<const char16_t*>(data);
}

// Reads the stored bytes as characters of the value's character set, whatever the data type, so a
// number is not formatted as digits. Padding stays: "ab" in a fixed CHAR of length 5 comes back
// with three trailing spaces.
void THLVContainedValue::GetDataString(String& AText)
{
    int32_t bytes = 0;
    const uint8_t* data = GetDataBytesBuffer(bytes);
    if (data == nullptr || bytes <= 0) {
        AText.clear();
        return;
    }
    if (Unicode()) {
        AText.resize(static_cast<size_t>(bytes / 2));
        std::memcpy(AText.data(), data, AText.size() * 2);
    } else
        AText = MapStringToUnicode(std::string_view(reinterpret_cast<const char*>(data), static_cast<size_t>(bytes)),
                                   CodePage());
}

void THLVContainedValue::GetDataAnsiString(std::string& AText)
{
    // A Unicode value is converted by way of GetDataString; an ANSI value's bytes are copied as
    // they are.
    if (Unicode()) {
        String text;
        GetDataString(text);
        AText = MapStringToAnsi(text, CodePage());
        return;
    }
    int32_t bytes = 0;
    const uint8_t* data = GetDataBytesBuffer(bytes);
    AText.assign(reinterpret_cast<const char*>(data), data != nullptr ? static_cast<size_t>(bytes) : 0);
}

bool THLVContainedValue::GetDataBoolean() { return ReadFixed<uint8_t>() != 0; }
int16_t THLVContainedValue::GetDataSmallInt() { return ReadFixed<int16_t>(); }
int32_t THLVContainedValue::GetDataInteger() { return ReadFixed<int32_t>(); }
int64_t THLVContainedValue::GetDataLargeInt() { return ReadFixed<int64_t>(); }
Currency THLVContainedValue::GetDataCurrency() { return Currency(ReadFixed<int64_t>()); }
double THLVContainedValue::GetDataDouble() { return ReadFixed<double>(); }

// ---- Writing ------------------------------------------------------------------------------------------------------

void THLVContainedValue::StoreText(std::u16string_view AText)
{
    const bool fixed = FixedLength();
    // Text that would lose characters other than trailing spaces is refused while truncation errors are on; a
    // variable-length value only checks when it is held to its declared length.
    if (FRaiseTruncationErrors && FLength > 0 && (fixed || UseDefinedLength()) && TrimmedTextLength(AText) > FLength)
        FailTruncation(AText, true);
    std::u16string_view text = AText;
    // The cut is made before conversion, so FLength counts UTF-16 units here. A length of 0 means
    // no limit for this step.
    if ((fixed || UseDefinedLength()) && FLength > 0 && text.size() > static_cast<size_t>(FLength))
        text = text.substr(0, static_cast<size_t>(FLength));
    if (Unicode()) {
        const auto bytes = static_cast<int32_t>(text.size() * 2);
        if (fixed)
            StoreFixed(text.data(), bytes);
        else
            StoreCounted(text.data(), static_cast<int32_t>(text.size()), bytes);
        return;
    }
    // For ANSI the count is the number of bytes after conversion, which is why it is taken from
    // the converted text.
    const std::string ansi = MapStringToAnsi(text, CodePage());
    const auto bytes = static_cast<int32_t>(ansi.size());
    if (fixed)
        StoreFixed(ansi.data(), bytes);
    else
        StoreCounted(ansi.data(), bytes, bytes);
}

// The data type decides what text means: characters for CHAR, bare content for a BLOB, hexadecimal
// digits for BYTE. For other types the store stays as it was.
void THLVContainedValue::SetDataString(std::u16string_view AText)
{
    switch (DataType()) {
    case HLV_TYPE_CHAR: StoreText(AText); return;
    case HLV_TYPE_BLOB:
        // A CLOB's characters, or a BLOB's bytes of the text in the value's character set, without a count.
        if (Unicode())
            StoreWhole(AText.data(), static_cast<int32_t>(AText.size() * 2));
        else {
            const std::string ansi = MapStringToAnsi(AText, CodePage());
            StoreWhole(ansi.data(), static_cast<int32_t>(ansi.size()));
        }
        return;
    case HLV_TYPE_BYTE: {
        // Text into bytes is hexadecimal text; anything else does not convert.
        THLVBytes bytes;
        bool converted = false;
        // The conversion can fail by returning false or by throwing EConvertError; both ways end
        // in the one FailConversion call below.
        try {
            converted = HexTextToBytes(AText, bytes);
        } catch (const EConvertError&) {
        }
        if (!converted)
            FailConversion(AText, true);
        // The decoded bytes take the same path as bytes set directly, so padding and truncation
        // rules apply to them too.
        SetDataBytes(bytes);
        return;
    }
    default: return;
    }
}

// Goes through UTF-16 even for an ANSI value, so that the rules of SetDataString hold for both
// kinds of text.
void THLVContainedValue::SetDataAnsiString(std::string_view AText)
{
    SetDataString(MapStringToUnicode(AText, CodePage()));
}

void THLVContainedValue::SetDataBytes(const THLVBytes& ABytes)
{
    // Sizes are Int32 in the layouts, so longer input is bounded to INT32_MAX bytes.
    const auto size = static_cast<int32_t>(std::min<size_t>(ABytes.size(), INT32_MAX));
    switch (DataType()) {
    case HLV_TYPE_CHAR:
    case HLV_TYPE_BYTE: {
        const int32_t unit = DataType() == HLV_TYPE_CHAR ? CharSize() : 1;
        if (FixedLength()) {
            // The capacity is in bytes: a Unicode CHAR of length 3 holds 6.
            const int64_t capacity = static_cast<int64_t>(FLength) * unit;
            if (FRaiseTruncationErrors && size > capacity) {
                // Only characters other than spaces (or any byte of a byte value) count as lost.
                bool lost = DataType() == HLV_TYPE_BYTE;
                // The capacity is a multiple of the character size, so an odd index is always the
                // high byte of a Unicode character. Eight bytes ending in 20 00 for a capacity of
                // 6 lose only a space and are cut without an error.
                for (int64_t i = capacity; i < size && !lost; ++i)
                    lost = ABytes[static_cast<size_t>(i)] != (Unicode() && i % 2 == 1 ? 0 : ' ');
                if (lost)
                    FailTruncation(BytesToHexText(ABytes), true);
            }
            StoreFixed(ABytes.data(), size);
            return;
        }
        // Whole characters only: 7 bytes for a Unicode value give a count of 3, and 6 bytes are
        // stored.
        const int32_t count = size / unit;
        if (UseDefinedLength() && FRaiseTruncationErrors && FLength > 0 && count > FLength)
            FailTruncation(BytesToHexText(ABytes), true);
        StoreCounted(ABytes.data(), count, count * unit);
        return;
    }
    case HLV_TYPE_BLOB: StoreWhole(ABytes.data(), size); return;
    default: return;
    }
}

// Replaces the store with bytes from a stream, without a count. A null stream only resizes the
// store to ACount bytes.
void THLVContainedValue::SetDataBlob(THLVStream* AStream, int64_t ACount)
{
    if (AStream == FRawStream.get())
        return; // the store already is that stream
    if (AStream == nullptr) {
        ResizeStore(static_cast<int32_t>(std::clamp<int64_t>(ACount, 0, INT32_MAX)));
        return;
    }
    // A count of 0 means the whole stream from its start; any other count reads on from the
    // current position.
    if (ACount == 0) {
        AStream->SetPosition(0);
        ACount = AStream->Size();
    }
    const int64_t available = std::max<int64_t>(AStream->Size() - AStream->Position(), 0);
    // Bounds the request by what is left: at position 40 of a 100-byte stream, a count of 80
    // becomes 60. A negative count becomes 0 and empties the store.
    const int64_t count = std::clamp<int64_t>(ACount, 0, std::min<int64_t>(available, INT32_MAX));
    FRawStream->SetSize(count);
    const int64_t read = count > 0 ? AStream->Read(FRawStream->Memory(), count) : 0;
    // A read that comes up short shrinks the store to the bytes that arrived.
    FRawStream->SetSize(read);
}

void THLVContainedValue::SetDataBoolean(bool AValue) { WriteFixed<uint8_t>(AValue ? 1 : 0); }
void THLVContainedValue::SetDataSmallInt(int16_t AValue) { WriteFixed(AValue); }
void THLVContainedValue::SetDataInteger(int32_t AValue) { WriteFixed(AValue); }
void THLVContainedValue::SetDataLargeInt(int64_t AValue) { WriteFixed(AValue); }
// The store holds the scaled Int64, the same form from which GetDataCurrency builds its result.
void THLVContainedValue::SetDataCurrency(Currency AValue) { WriteFixed(AValue.Scaled); }
void THLVContainedValue::SetDataDouble(double AValue) { WriteFixed(AValue); }

// Counts the stream's capacity and not its size, so reserved memory is included.
int64_t THLVContainedValue::GetMemorySize() { return THLVValue::GetMemorySize() + FRawStream->Capacity(); }

} // namespace hlv
