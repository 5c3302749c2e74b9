// Row values over a row buffer (static, BLOB and computed columns) and the row-lock set.
#include "hlv/sql/hlvrow.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>
#include <typeinfo>

#include "foundation/cvnexception.h"
#include "hlv/common/hlvenv.h"
#include "hlv/common/hlverror.h"
#include "hlv/common/hlvstring.h"
#include "hlv/sql/hlvparam.h"
#include "hlv/sql/hlvrowwrite.h"
#include "hlv/sql/hlvtypes.h"

namespace hlv {

// ---- Row value ------------------------------------------------------------------------------------------------------

THLVRowValue::THLVRowValue(THLVRowValues* AOwner, THLVColumn* AColumnToUse)
    : THLVValue(AOwner->CharacterSet()), FRowValues(AOwner), FColumn(AColumnToUse),
      FOriginalCollation(AColumnToUse->Collation())
{
    // The qualified calls set the base value's own fields without passing through an override. The
    // length is not copied here: a static value asks its column for it, a computed one sets it on
    // its result.
    THLVValue::SetDataType(AColumnToUse->DataType());
    THLVValue::SetSubType(AColumnToUse->SubType());
    THLVValue::SetScale(AColumnToUse->Scale());
    THLVValue::SetCollation(AColumnToUse->Collation());
}

THLVRowValue::~THLVRowValue() = default;

// Errors about this value name its column instead of quoting its text.
String THLVRowValue::ValueIdentity(std::u16string_view /*AText*/) { return FColumn->GetName(); }

void THLVRowValue::RaiseReadOnlyError()
{
    RaiseError(HLV_ERROR_VALUE, HLV_MSG_VALUE, {u"column", FColumn->GetName(), HLV_MSG_VALUE_READ_ONLY});
}

void THLVRowValue::CheckReadOnly()
{
    if (FColumn->ReadOnly())
        RaiseReadOnlyError();
}

// Marks the value and, for true, also the computed columns that read it and the row. Setting false
// touches neither the other columns nor the row, which clears its own flag in Reset, ClearModified
// or SetModified.
void THLVRowValue::SetModified(bool AValue)
{
    // Columns that lead back to this one through their references would recurse without end; the
    // inner call returns here.
    if (FSettingModified)
        return;
    FSettingModified = true;
    try {
        // The state before the change is kept for one more call. After true and then false,
        // FModified is false but FLastModified still true; a second false clears both.
        FLastModified = FModified;
        FModified = AValue;
        if (AValue) {
            // The computed columns that read this column evaluate again.
            if (FColumn->GetHasReferencingColumns()) {
                THLVSelectedColumns& referencing = FColumn->GetReferencingColumns();
                for (int32_t i = 0; i < referencing.Count(); ++i) {
                    // A referencing column may have no value in this row, so its position is
                    // checked against the number of values.
                    const int32_t position = referencing.GetColumn(i)->Position();
                    if (position >= 0 && position < FRowValues->Count())
                        FRowValues->RowValue(position)->SetModified(true);
                }
            }
            FRowValues->MarkModified();
        }
    } catch (...) {
        // Without this a failed call would leave the guard set, and each later change of the value
        // would be ignored.
        FSettingModified = false;
        throw;
    }
    FSettingModified = false;
}

// The flag has to go first: UnloadBlobStream keeps the stream of a value that is still modified.
void THLVRowValue::Reset()
{
    SetModified(false);
    UnloadBlobStream();
}

// ---- BLOB stream of a static value ----------------------------------------------------------------------------------

void THLVStaticRowValueBlobMemoryStream::Changed()
{
    // In loading mode the stream is being filled from the row or by the value itself, and
    // reporting that would mark the column changed just because it was read.
    if (!FLoading)
        FRowValue->BlobStreamChanged();
}

void THLVStaticRowValueBlobMemoryStream::SetSize(int64_t ASize)
{
    // Compared before the base call, which makes both sizes equal. Setting the size the stream
    // already has reports nothing.
    const bool changed = ASize != GetSize();
    THLVMemoryStream::SetSize(ASize);
    if (changed)
        Changed();
}

int64_t THLVStaticRowValueBlobMemoryStream::Write(const TBytes& ABuffer, int64_t AOffset, int64_t ACount)
{
    // The data is in the stream before Changed runs, because the value copies it or its size back
    // into the row at that moment.
    const int64_t written = THLVMemoryStream::Write(ABuffer, AOffset, ACount);
    if (written > 0)
        Changed();
    return written;
}

int64_t THLVStaticRowValueBlobMemoryStream::Write(const void* ABuffer, int64_t ACount)
{
    const int64_t written = THLVMemoryStream::Write(ABuffer, ACount);
    if (written > 0)
        Changed();
    return written;
}

int32_t THLVStaticRowValueBlobMemoryStream::WriteInteger(int32_t AValue)
{
    const int32_t written = THLVMemoryStream::WriteInteger(AValue);
    Changed();
    return written;
}

int32_t THLVStaticRowValueBlobMemoryStream::WriteTHLVLongWord(uint32_t AValue)
{
    const int32_t written = THLVMemoryStream::WriteTHLVLongWord(AValue);
    Changed();
    return written;
}

namespace {

// Sets the loading mode of a BLOB stream for a scope.
class TLoadingScope {
public:
    explicit TLoadingScope(THLVStaticRowValueBlobMemoryStream& AStream) : FStream(AStream), FOld(AStream.Loading())
    {
        FStream.SetLoading(true);
    }
    // Puts back the mode found at the start, not plain false, so that scopes can be nested. It
    // runs on an exception too.
    ~TLoadingScope() { FStream.SetLoading(FOld); }
    TLoadingScope(const TLoadingScope&) = delete;
    TLoadingScope& operator=(const TLoadingScope&) = delete;

private:
    THLVStaticRowValueBlobMemoryStream& FStream;
    bool FOld;
};

// The fields of a row area start at odd offsets such as 1 and 5 and may be unaligned, hence the
// byte copy.
int32_t ReadInt32(const uint8_t* AData)
{
    int32_t value;
    std::memcpy(&value, AData, 4);
    return value;
}

void WriteInt32(uint8_t* AData, int32_t AValue) { std::memcpy(AData, &AValue, 4); }

} // namespace

// ---- Static row value -----------------------------------------------------------------------------------------------

THLVStaticRowValue::THLVStaticRowValue(THLVRowValues* AOwner, THLVColumn* AColumnToUse)
    : THLVRowValue(AOwner, AColumnToUse)
{
    // Text and byte columns get a stream as well, which mirrors the data held in the row. For the
    // other types it stays null, and GetBlobStream answers nullptr.
    if (DataType() == HLV_TYPE_CHAR || DataType() == HLV_TYPE_BYTE || DataType() == HLV_TYPE_BLOB)
        FBlobStream = std::make_unique<THLVStaticRowValueBlobMemoryStream>(this, AOwner->CharacterSet());
}

THLVStaticRowValue::~THLVStaticRowValue() = default;

// Decides the layout of the area behind the null flag in byte 0: fixed-length data starts at byte
// 1, while varying data has a two-byte count at 1 and its units from 3. GUID columns count as
// fixed.
bool THLVStaticRowValue::FixedLength() const
{
    return (DataType() == HLV_TYPE_CHAR || DataType() == HLV_TYPE_BYTE) &&
           (SubType() == HLV_SUBTYPE_FIXED || SubType() == HLV_SUBTYPE_GUID);
}

void THLVStaticRowValue::RaiseNoArea(THLVColumn* AColumn)
{
    throw Exception(u"The row buffer does not hold the column %s", {AColumn->GetName()});
}

// A computed column that is held as a plain value (computed columns not wanted) has no area of its own: it shares
// the next column's offset, so it reads as NULL and ignores every write.
#define HLV_NO_STORAGE() (Column()->Computed())

// A flag byte of 0 means NULL, so a buffer filled with zeros is a row of NULLs; Clear and a short
// Load depend on that.
bool THLVStaticRowValue::GetNull()
{
    if (HLV_NO_STORAGE())
        return true;
    return Area()[0] == 0;
}

// Changes the flag byte alone. The data bytes stay in the area, so readers have to ask GetNull
// first.
void THLVStaticRowValue::SetNullFlag(bool AValue)
{
    if (HLV_NO_STORAGE())
        return;
    Area()[0] = AValue ? 0 : 1;
    SetModified(true);
}

// Answers a pointer into the row buffer, not a copy, together with the number of bytes. It does
// not look at the null flag. For varying Unicode text with a stored count of 4, the pointer is
// area + 3 and the count 8 bytes.
const uint8_t* THLVStaticRowValue::BufferData(int32_t& AByteCount)
{
    AByteCount = 0;
    if (HLV_NO_STORAGE())
        return nullptr;
    uint8_t* area = Area();
    const int32_t unit = DataType() == HLV_TYPE_CHAR ? CharSize() : 1;
    const int32_t length = std::max(Column()->Length(), 0);
    if (FixedLength()) {
        // Fixed-length data is reported at its full width, padding included.
        AByteCount = length * unit;
        return area + 1;
    }
    uint16_t count;
    std::memcpy(&count, area + 1, 2);
    // A count that the column cannot hold (a damaged row) is bounded by the column.
    AByteCount = std::min<int32_t>(count, length) * unit;
    return area + 3;
}

// Writes the data part of a text or byte area, cut to the column. The null flag and the modified
// mark are left to the callers.
void THLVStaticRowValue::StoreData(const void* AData, int32_t AUnits, int32_t AByteCount)
{
    uint8_t* area = Area();
    const int32_t unit = DataType() == HLV_TYPE_CHAR ? CharSize() : 1;
    const int32_t length = std::max(Column()->Length(), 0);
    if (FixedLength()) {
        const int32_t size = length * unit;
        const int32_t copied = std::clamp(AByteCount, 0, size);
        if (copied > 0)
            std::memcpy(area + 1, AData, static_cast<size_t>(copied));
        // Bytes are padded with zeros and text with spaces. A Unicode space is the byte pair 0x20,
        // 0, so odd offsets get 0: "A" in a fixed column of 3 characters leaves bytes 2 to 5 as
        // 0x20, 0, 0x20, 0.
        for (int32_t i = copied; i < size; ++i)
            area[1 + i] = DataType() != HLV_TYPE_CHAR ? 0 : (Unicode() && i % 2 == 1 ? 0 : ' ');
        return;
    }
    const int32_t units = std::clamp(AUnits, 0, length);
    // Both counts limit the copy. For a Unicode column of 5 characters, 7 units in 14 bytes become
    // 5 units, then min(10, 14) = 10 bytes and a stored count of 5.
    const int32_t bytes = std::min(units * unit, std::max(AByteCount, 0));
    const auto count = static_cast<uint16_t>(bytes / unit);
    // The count is stored in units, not bytes. Old bytes beyond the new data stay in the area;
    // readers stop at the count.
    std::memcpy(area + 1, &count, 2);
    if (bytes > 0)
        std::memcpy(area + 3, AData, static_cast<size_t>(bytes));
}

// Length is in characters for text, in bytes for the other kinds, and 0 for types without a
// length. A fixed column answers its declared length without looking at the data.
int32_t THLVStaticRowValue::GetLength()
{
    switch (DataType()) {
    case HLV_TYPE_CHAR:
    case HLV_TYPE_BYTE: {
        if (FixedLength())
            return Column()->Length();
        int32_t bytes = 0;
        BufferData(bytes);
        return DataType() == HLV_TYPE_CHAR ? bytes / CharSize() : bytes;
    }
    case HLV_TYPE_BLOB: {
        if (HLV_NO_STORAGE())
            return 0;
        // Asking for the length of a BLOB loads its stream if that has not happened yet.
        const auto size = static_cast<int32_t>(GetBlobStream()->Size());
        return SubType() == HLV_SUBTYPE_CLOB && Unicode() ? size / 2 : size;
    }
    default: return 0;
    }
}

// Apart from BLOBs this is the column's declared size, whatever the row holds at the moment.
int32_t THLVStaticRowValue::GetSize()
{
    if (DataType() != HLV_TYPE_BLOB)
        return Column()->Size();
    if (HLV_NO_STORAGE())
        return 0;
    return static_cast<int32_t>(GetBlobStream()->Size());
}

// Gives text for CHAR and BLOB columns; for any other type, and for missing or empty data, AText
// ends up empty.
void THLVStaticRowValue::GetDataString(String& AText)
{
    AText.clear();
    const uint8_t* data = nullptr;
    int32_t bytes = 0;
    if (DataType() == HLV_TYPE_CHAR)
        data = BufferData(bytes);
    else if (DataType() == HLV_TYPE_BLOB && !HLV_NO_STORAGE()) {
        THLVMemoryStream* stream = GetBlobStream();
        data = stream->Memory();
        bytes = static_cast<int32_t>(stream->Size());
    }
    if (data == nullptr || bytes <= 0)
        return;
    if (Unicode()) {
        // Copied byte by byte because the data in the row may be unaligned. An odd last byte is
        // dropped.
        AText.resize(static_cast<size_t>(bytes / 2));
        std::memcpy(AText.data(), data, AText.size() * 2);
    } else
        AText = MapStringToUnicode(std::string_view(reinterpret_cast<const char*>(data), static_cast<size_t>(bytes)),
                                   CodePage());
}

void THLVStaticRowValue::GetDataAnsiString(std::string& AText)
{
    // A Unicode row has no ANSI bytes to point at, so the text is fetched as Unicode and
    // converted; otherwise the stored bytes are copied as they are.
    if (Unicode()) {
        String text;
        GetDataString(text);
        AText = MapStringToAnsi(text, CodePage());
        return;
    }
    int32_t bytes = 0;
    const char* data = GetDataAnsiBuffer(bytes);
    AText.assign(data != nullptr ? data : "", data != nullptr ? static_cast<size_t>(bytes) : 0);
}

// The pointer leads into the row buffer or the loaded stream, without a copy, so it holds only
// until either of them changes. Types without a count answer their raw bytes behind the null flag.
const uint8_t* THLVStaticRowValue::GetDataBytesBuffer(int32_t& ALength)
{
    ALength = 0;
    switch (DataType()) {
    case HLV_TYPE_CHAR:
    case HLV_TYPE_BYTE: return BufferData(ALength);
    case HLV_TYPE_BLOB: {
        if (HLV_NO_STORAGE())
            return nullptr;
        THLVMemoryStream* stream = GetBlobStream();
        ALength = static_cast<int32_t>(stream->Size());
        return stream->Memory();
    }
    default:
        if (HLV_NO_STORAGE())
            return nullptr;
        ALength = Column()->Size();
        return Area() + 1;
    }
}

void THLVStaticRowValue::GetDataBytes(THLVBytes& ABytes)
{
    int32_t length = 0;
    const uint8_t* data = GetDataBytesBuffer(length);
    // With no data both ends of the range are nullptr, which gives an empty result.
    ABytes.assign(data, data + (data != nullptr ? length : 0));
}

// Answers nullptr on a Unicode row, as GetDataUnicodeBuffer does on an ANSI one; a caller must be
// ready for that.
const char* THLVStaticRowValue::GetDataAnsiBuffer(int32_t& ALength)
{
    ALength = 0;
    if (Unicode())
        return nullptr;
    return reinterpret_cast<const char*>(GetDataBytesBuffer(ALength));
}

const char16_t* THLVStaticRowValue::GetDataUnicodeBuffer(int32_t& ALength)
{
    ALength = 0;
    if (!Unicode())
        return nullptr;
    int32_t bytes = 0;
    const uint8_t* data = GetDataBytesBuffer(bytes);
    ALength = bytes / 2;
    // The characters may start at an odd address, which char16_t does not allow. FAlignedText is
    // passed along as the place for an aligned copy, so the pointer should not be kept beyond the
    // next call.
    return HLVAlignedChars(data, ALength, FAlignedText);
}

// Copies sizeof(T) bytes from behind the null flag, so T must have the width the column is stored
// with. The flag is not looked at; a column without storage reads as zero.
template <typename T>
T THLVStaticRowValue::ReadData()
{
    T value{};
    if (!HLV_NO_STORAGE())
        std::memcpy(&value, Area() + 1, sizeof(T));
    return value;
}

// Leaves the null flag alone: a NULL column stays NULL until SetNullFlag(false). AssignData is the
// variant that sets both at once.
template <typename T>
void THLVStaticRowValue::WriteData(T AValue)
{
    if (HLV_NO_STORAGE())
        return;
    std::memcpy(Area() + 1, &AValue, sizeof(T));
    SetModified(true);
}

bool THLVStaticRowValue::GetDataBoolean() { return ReadData<uint8_t>() != 0; }
int16_t THLVStaticRowValue::GetDataSmallInt() { return ReadData<int16_t>(); }
int32_t THLVStaticRowValue::GetDataInteger() { return ReadData<int32_t>(); }
int64_t THLVStaticRowValue::GetDataLargeInt() { return ReadData<int64_t>(); }
// Currency is held as its scaled 64-bit integer and so passes through without the rounding a
// double would bring.
Currency THLVStaticRowValue::GetDataCurrency() { return Currency(ReadData<int64_t>()); }
double THLVStaticRowValue::GetDataDouble() { return ReadData<double>(); }

void THLVStaticRowValue::SetDataBoolean(bool AValue) { WriteData<uint8_t>(AValue ? 1 : 0); }
void THLVStaticRowValue::SetDataSmallInt(int16_t AValue) { WriteData(AValue); }
void THLVStaticRowValue::SetDataInteger(int32_t AValue) { WriteData(AValue); }
void THLVStaticRowValue::SetDataLargeInt(int64_t AValue) { WriteData(AValue); }
void THLVStaticRowValue::SetDataCurrency(Currency AValue) { WriteData(AValue.Scaled); }
void THLVStaticRowValue::SetDataDouble(double AValue) { WriteData(AValue); }

// For a column of 5, "abcde" with two trailing spaces is cut to "abcde" without an error, while
// "abcdef" raises one if the row asks for truncation errors.
void THLVStaticRowValue::StoreText(std::u16string_view AText)
{
    const int32_t length = std::max(Column()->Length(), 0);
    // Only characters other than trailing spaces count as lost; a fixed-length column is padded or cut silently.
    if (!FixedLength() && RowValues()->RaiseTruncationErrors() && TrimmedTextLength(AText) > length)
        FailTruncation(AText, true);
    if (Unicode()) {
        const auto units = static_cast<int32_t>(std::min<size_t>(AText.size(), static_cast<size_t>(length)));
        StoreData(AText.data(), units, units * 2);
        return;
    }
    // Cut twice: first in characters, then in bytes, because a multi-byte code page can turn 5
    // characters into more than 5 bytes.
    const std::string ansi = MapStringToAnsi(AText.substr(0, static_cast<size_t>(length)), CodePage());
    const auto units = static_cast<int32_t>(std::min<size_t>(ansi.size(), static_cast<size_t>(length)));
    StoreData(ansi.data(), units, units);
}

// Only whole units are stored: 7 bytes for a Unicode text column make 3 units, and 6 bytes are
// copied. ARaw leaves out the truncation error; the data is then cut silently.
void THLVStaticRowValue::StoreBytes(const uint8_t* AData, int32_t ACount, bool ARaw)
{
    const int32_t unit = DataType() == HLV_TYPE_CHAR ? CharSize() : 1;
    const int32_t units = ACount / unit;
    if (!FixedLength() && !ARaw && RowValues()->RaiseTruncationErrors() && units > Column()->Length())
        FailTruncation(BytesToHexText(THLVBytes(AData, AData + ACount)), true);
    StoreData(AData, units, units * unit);
}

// Replaces the whole content of the stream and notes its size in the area. The caller marks the
// value modified.
void THLVStaticRowValue::StoreBlob(const void* AData, int64_t ACount)
{
    // Sets the loaded state before the content is replaced. Otherwise the next GetBlobStream would
    // load the stored BLOB over the new data.
    LoadBlobStream();
    {
        // Keeps SetSize from reporting a change while the new bytes are not yet in place.
        TLoadingScope scope(*FBlobStream);
        FBlobStream->SetSize(ACount);
        if (ACount > 0)
            std::memcpy(FBlobStream->Memory(), AData, static_cast<size_t>(ACount));
        FBlobStream->SetPosition(0);
    }
    WriteInt32(Area() + 5, static_cast<int32_t>(ACount));
}

void THLVStaticRowValue::SetDataString(std::u16string_view AText)
{
    if (HLV_NO_STORAGE())
        return;
    switch (DataType()) {
    case HLV_TYPE_CHAR: StoreText(AText); break;
    case HLV_TYPE_BLOB:
        if (Unicode())
            StoreBlob(AText.data(), static_cast<int64_t>(AText.size()) * 2);
        else {
            const std::string ansi = MapStringToAnsi(AText, CodePage());
            StoreBlob(ansi.data(), static_cast<int64_t>(ansi.size()));
        }
        break;
    // Text for a byte column is read as hexadecimal digits. A refusal by return value and one by
    // EConvertError end in the same conversion error.
    case HLV_TYPE_BYTE: {
        THLVBytes bytes;
        bool converted = false;
        try {
            converted = HexTextToBytes(AText, bytes);
        } catch (const EConvertError&) {
        }
        if (!converted)
            FailConversion(AText, true);
        // SetDataBytes stores the data and marks the value modified itself, hence the return.
        SetDataBytes(bytes);
        return;
    }
    default: return;
    }
    SetModified(true);
}

void THLVStaticRowValue::SetDataAnsiString(std::string_view AText)
{
    SetDataString(MapStringToUnicode(AText, CodePage()));
}

void THLVStaticRowValue::SetDataBytes(const THLVBytes& ABytes)
{
    if (HLV_NO_STORAGE())
        return;
    // The counts in the rest of the class are 32 bits wide, so the size is limited before the
    // cast.
    const auto count = static_cast<int32_t>(std::min<size_t>(ABytes.size(), INT32_MAX));
    switch (DataType()) {
    case HLV_TYPE_CHAR:
    case HLV_TYPE_BYTE: StoreBytes(ABytes.data(), count, false); break;
    case HLV_TYPE_BLOB: StoreBlob(ABytes.data(), count); break;
    default: return;
    }
    SetModified(true);
}

// An ACount of 0 takes the whole source from its start; any other count is taken from the source's
// current position. Without a source the stream just gets the size ACount.
void THLVStaticRowValue::SetDataBlob(THLVStream* AStream, int64_t ACount)
{
    // The value's own stream is refused as a source: resizing the target would destroy the data
    // before it was read.
    if (HLV_NO_STORAGE() || FBlobStream == nullptr || AStream == FBlobStream.get())
        return;
    LoadBlobStream();
    {
        TLoadingScope scope(*FBlobStream);
        if (AStream == nullptr)
            FBlobStream->SetSize(std::clamp<int64_t>(ACount, 0, INT32_MAX));
        else {
            if (ACount == 0) {
                AStream->SetPosition(0);
                ACount = AStream->Size();
            }
            // With a source of 100 bytes at position 40, an ACount of 80 is cut to the 60 that
            // remain, while an ACount of 0 rewinds and copies 100.
            const int64_t available = std::max<int64_t>(AStream->Size() - AStream->Position(), 0);
            const int64_t count = std::clamp<int64_t>(ACount, 0, std::min<int64_t>(available, INT32_MAX));
            FBlobStream->SetSize(count);
            const int64_t read = count > 0 ? AStream->Read(FBlobStream->Memory(), count) : 0;
            // The source may deliver less than it promised; the stream is then shortened to what
            // arrived.
            FBlobStream->SetSize(std::max<int64_t>(read, 0));
        }
        FBlobStream->SetPosition(0);
    }
    // Called directly and once, because the loading scope kept the stream from reporting its own
    // changes.
    BlobStreamChanged();
}

// Brings the row area in line with the stream after a write to it: the value is no longer NULL,
// and the size or the data itself is put back into the row.
void THLVStaticRowValue::BlobStreamChanged()
{
    if (HLV_NO_STORAGE())
        return;
    uint8_t* area = Area();
    area[0] = 1;
    if (DataType() == HLV_TYPE_BLOB)
        WriteInt32(area + 5, static_cast<int32_t>(FBlobStream->Size()));
    else {
        // A text or byte column keeps its data in the row: what was written into its stream goes back there, cut
        // to the column's length.
        const int32_t unit = DataType() == HLV_TYPE_CHAR ? CharSize() : 1;
        const auto bytes = static_cast<int32_t>(FBlobStream->Size());
        // Only whole characters go back: 7 bytes of Unicode text count as 3 units and 6 bytes.
        StoreData(FBlobStream->Memory(), bytes / unit, bytes / unit * unit);
    }
    SetModified(true);
}

namespace {

// What SetModified(true) does to a static value, without the virtual call where no computed column reads the column
// (nothing to pass on then: the value's flags and its row's).
[[gnu::always_inline]] inline void MarkAssigned(THLVStaticRowValue& AValue)
{
    // A column read by computed ones needs the full SetModified, which makes them evaluate again.
    // Otherwise the row is told only if SetModifiedFlags answers true.
    if (AValue.Column()->GetHasReferencingColumns())
        AValue.SetModified(true);
    else if (AValue.SetModifiedFlags())
        AValue.RowValues()->MarkModified();
}

} // namespace

// Sets the null flag, the data and the modified mark in one go. It does not ask whether the column
// has storage, so the caller must have done so.
template <typename T>
void THLVStaticRowValue::AssignData(T AValue)
{
    uint8_t* area = Area();
    area[0] = 1;
    std::memcpy(area + 1, &AValue, sizeof(T));
    MarkAssigned(*this);
}

namespace {

// What GetDataUnicodeBuffer answers for a plain or parameter value of varying-length Unicode text: the characters in
// its store after their count (bounded by the store); nullptr for any other text, which takes the accessor.
const char16_t* ContainedUnicodeText(THLVContainedValue& AValue, int32_t& AUnits)
{
    AUnits = 0;
    if (AValue.CharacterSet() == HLV_CHARSET_ANSI || AValue.SubType() == HLV_SUBTYPE_FIXED ||
        AValue.SubType() == HLV_SUBTYPE_GUID)
        return AValue.GetDataUnicodeBuffer(AUnits);
    THLVMemoryStream& store = AValue.RawStream();
    const int64_t size = store.THLVMemoryStream::GetSize();
    const uint8_t* memory = store.Memory();
    // Too short for the four-byte count, so the accessor has to answer.
    if (size < 4 || memory == nullptr)
        return AValue.GetDataUnicodeBuffer(AUnits);
    int32_t count = 0;
    std::memcpy(&count, memory, 4);
    // A count larger than the store is cut: 24 bytes in the store and a count of 12 give min(24,
    // 20) = 20 bytes, which is 10 units.
    const int64_t bytes = std::clamp<int64_t>(static_cast<int64_t>(count) * 2, 0, size - 4);
    AUnits = static_cast<int32_t>(bytes / 2);
    return reinterpret_cast<const char16_t*>(memory + 4);
}

} // namespace

// True means that the value has been taken over and marked; false sends Assign on to its other
// ways, which also handle NULL.
bool THLVStaticRowValue::AssignContained(THLVContainedValue& AFromValue)
{
    // (The area is asked first: where the buffer holds none, every way of assigning raises the same.)
    if (AFromValue.THLVContainedValue::GetNull() || HLV_NO_STORAGE())
        return false;
    int32_t length = 0;
    const THLVRowValueWriter::TKind kind = THLVRowValueWriter::KindOf(*this, length);
    // Nothing here sets the null flag after a successful copy, only the modified mark; the area
    // must be complete when CopyContained returns true.
    if (kind == THLVRowValueWriter::wkGeneral || !THLVRowValueWriter::CopyContained(kind, length, AFromValue, Area()))
        return false;
    MarkAssigned(*this);
    return true;
}

// Tries three ways, the fastest first: a copy from the store of a plain or parameter value, a
// direct write for a source of the same type that is not NULL, and THLVValue::Assign for the rest,
// such as NULLs and conversions.
void THLVStaticRowValue::Assign(THLVValue& AFromValue)
{
    // A parameter's or plain value's data is read from its store without the value's virtual accessors (each row an
    // INSERT of parameters writes passes here for each of its columns).
    const std::type_info& source = typeid(AFromValue);
    // The exact class matters, since a derived class could override the accessors that are
    // bypassed. Comparing addresses is quick but may miss, because one type can have several
    // type_info objects across shared libraries; the == tests catch those.
    const bool contained = &source == &typeid(THLVParamValue) || &source == &typeid(THLVContainedValue) ||
                           source == typeid(THLVParamValue) || source == typeid(THLVContainedValue);
    if (contained && AFromValue.DataType() == DataType() &&
        AssignContained(static_cast<THLVContainedValue&>(AFromValue)))
        return;
    // A value of the column's own type that is not NULL goes straight into the column's area: the general path
    // finds the area and marks the value changed once for the null flag, once for the data and once more here
    // (each row an INSERT writes passes here for each of its columns).
    if (&AFromValue != this && AFromValue.DataType() == DataType() && !HLV_NO_STORAGE() && !AFromValue.Null()) {
        // Types that are not listed, BLOB and byte columns among them, leave the switch and take
        // the general path below.
        switch (DataType()) {
        case HLV_TYPE_BOOLEAN: AssignData<uint8_t>(AFromValue.GetDataBoolean() ? 1 : 0); return;
        case HLV_TYPE_SMALLINT: AssignData(AFromValue.GetDataSmallInt()); return;
        case HLV_TYPE_INTEGER:
        // Dates and times are stored as 32-bit integers and timestamps as 64-bit ones, so they
        // share the integer cases.
        case HLV_TYPE_DATE:
        case HLV_TYPE_TIME: AssignData(AFromValue.GetDataInteger()); return;
        case HLV_TYPE_BIGINT:
        case HLV_TYPE_TIMESTAMP: AssignData(AFromValue.GetDataLargeInt()); return;
        case HLV_TYPE_FLOAT: AssignData(AFromValue.GetDataDouble()); return;
        case HLV_TYPE_CHAR: {
            // A plain value or parameter keeps its text in memory of its own, which this row's store cannot touch:
            // its units are read where they are. Any other source (a column of this very row among them) is copied
            // first.
            std::u16string_view text;
            // Declared outside the branch that fills it, because text keeps pointing into it until
            // StoreText is done.
            String copy;
            int32_t units = 0;
            const char16_t* data = nullptr;
            if (contained)
                data = ContainedUnicodeText(static_cast<THLVContainedValue&>(AFromValue), units);
            if (data != nullptr && units > 0)
                text = std::u16string_view(data, static_cast<size_t>(units));
            else {
                AFromValue.GetDataString(copy);
                text = copy;
            }
            // (Marked changed as the general path marks it before the text is stored, which may refuse it.)
            if (uint8_t* area = Area(); area[0] == 0) {
                area[0] = 1;
                SetModified(true);
            }
            // (What SetDataString does for a stored text column.)
            StoreText(text);
            SetModified(true);
            return;
        }
        default: break;
        }
    }
    THLVValue::Assign(AFromValue);
    SetModified(true);
}

// The short way is for INTEGER columns; for other types SetAsInteger does the conversion.
void THLVStaticRowValue::AssignInteger(int32_t AValue)
{
    if (DataType() == HLV_TYPE_INTEGER && !HLV_NO_STORAGE())
        AssignData(AValue);
    else
        SetAsInteger(AValue);
}

// Tells whether two columns lay out their areas alike, which is what CopyStored needs to copy
// bytes without looking at types. A BLOB's area holds just a block number and a size, not the
// data, and a computed column has no area of its own.
bool THLVStaticRowValue::StoredAlike(THLVStaticRowValue& AFromValue)
{
    THLVColumn& to = *Column();
    THLVColumn& from = *AFromValue.Column();
    return DataType() == AFromValue.DataType() && SubType() == AFromValue.SubType() &&
           Scale() == AFromValue.Scale() && CharacterSet() == AFromValue.CharacterSet() &&
           DataType() != HLV_TYPE_BLOB && (DataType() != HLV_TYPE_CHAR || Unicode()) && !to.Computed() &&
           !from.Computed() && to.RowsetSize() == from.RowsetSize() && to.Size() == from.Size() &&
           to.Length() == from.Length();
}

// Answers nullptr when the stored count is larger than the column allows. BufferData would bound
// such a count, but a byte copy would carry it into another row.
const uint8_t* THLVStaticRowValue::StoredArea()
{
    const uint8_t* area = Area();
    if (area[0] != 0 && (DataType() == HLV_TYPE_CHAR || DataType() == HLV_TYPE_BYTE) && !FixedLength()) {
        uint16_t units = 0;
        std::memcpy(&units, area + 1, 2);
        if (units > std::max(Column()->Length(), 0))
            return nullptr;
    }
    return area;
}

// Expects that StoredAlike holds for the two values and that their areas do not overlap. False
// means that nothing was copied and the value has to be assigned another way.
bool THLVStaticRowValue::CopyStored(THLVStaticRowValue& AFromValue, bool AMarkModified)
{
    THLVColumn& to = *Column();
    const uint8_t* source = AFromValue.StoredArea();
    if (source == nullptr)
        return false;
    // A NULL value is its flag alone (the data stays, as a NULL assignment leaves it); a text or bytes of varying
    // length is its count and its units.
    size_t count = 1;
    if (source[0] != 0) {
        count = static_cast<size_t>(to.RowsetSize());
        if ((DataType() == HLV_TYPE_CHAR || DataType() == HLV_TYPE_BYTE) && !FixedLength()) {
            uint16_t units = 0;
            std::memcpy(&units, source + 1, 2);
            // Flag byte, two-byte count, then the units: 4 Unicode characters take 3 + 4 * 2 = 11
            // bytes, however long the column is.
            count = std::min(count, 3 + static_cast<size_t>(units) * static_cast<size_t>(CharSize()));
            // A byte column has units of one byte whatever the row's character size is: 10 bytes
            // make 13, not the 23 the line above gives on a Unicode row.
            if (DataType() == HLV_TYPE_BYTE)
                count = std::min(static_cast<size_t>(to.RowsetSize()), 3 + static_cast<size_t>(units));
        }
    }
    std::memcpy(Area(), source, count);
    // Without the mark, neither the row nor the computed columns that read this one learn of the
    // copy; that is then up to the caller.
    if (AMarkModified)
        SetModified(true);
    return true;
}

// The stream is filled on first use. The result is nullptr for types that have none.
THLVMemoryStream* THLVStaticRowValue::GetBlobStream()
{
    if (FBlobStream == nullptr)
        return nullptr;
    LoadBlobStream();
    return FBlobStream.get();
}

// Behind the null flag, the area of a BLOB holds the block number in bytes 1 to 4 and the size in
// bytes 5 to 8.
int32_t THLVStaticRowValue::GetBlobBlockNumber()
{
    return DataType() == HLV_TYPE_BLOB && !HLV_NO_STORAGE() ? ReadInt32(Area() + 1) : 0;
}

// Does not mark the value modified, and neither does SetBlobSize: where a BLOB is stored is no
// change of its content.
void THLVStaticRowValue::SetBlobBlockNumber(int32_t AValue)
{
    if (DataType() == HLV_TYPE_BLOB && !HLV_NO_STORAGE())
        WriteInt32(Area() + 1, AValue);
}

int32_t THLVStaticRowValue::GetBlobSize()
{
    return DataType() == HLV_TYPE_BLOB && !HLV_NO_STORAGE() ? ReadInt32(Area() + 5) : 0;
}

void THLVStaticRowValue::SetBlobSize(int32_t AValue)
{
    if (DataType() == HLV_TYPE_BLOB && !HLV_NO_STORAGE())
        WriteInt32(Area() + 5, AValue);
}

// Runs once until the stream is unloaded. A NULL value gives an empty stream; text and byte
// columns fill it from the row itself.
void THLVStaticRowValue::LoadBlobStream()
{
    if (FBlobStreamLoaded || FBlobStream == nullptr)
        return;
    // Without loading mode the SetSize below could reach BlobStreamChanged, which would turn a
    // NULL column into a non-NULL, modified one merely because it was read.
    TLoadingScope scope(*FBlobStream);
    FBlobStream->SetSize(0);
    if (!HLV_NO_STORAGE() && !GetNull()) {
        if (DataType() == HLV_TYPE_BLOB) {
            const int32_t blockNumber = GetBlobBlockNumber();
            // The stored size comes from the file: the BLOB hook sizes the stream from the checked BLOB chain.
            if (blockNumber > 0 && GetBlobSize() > 0)
                RowValues()->LoadBlob(blockNumber, *FBlobStream, Column()->BlobCompression() > 0);
        } else {
            int32_t bytes = 0;
            const uint8_t* data = BufferData(bytes);
            FBlobStream->SetSize(bytes);
            if (bytes > 0)
                std::memcpy(FBlobStream->Memory(), data, static_cast<size_t>(bytes));
        }
    }
    // Set after the content is there, so a load that throws is tried again at the next access.
    FBlobStreamLoaded = true;
    // The row has to know about the stream, because its Reset returns early for a clean row and
    // would otherwise leave this content standing for the next row.
    RowValues()->MarkBlobStreamLoaded();
    FBlobStream->SetPosition(0);
}

// A stream that was not loaded cannot have been changed through this value, so just loaded and
// modified BLOBs are written.
void THLVStaticRowValue::SaveBlobStream(int32_t ARowVersion)
{
    if (DataType() != HLV_TYPE_BLOB || !FBlobStreamLoaded || !Modified() || HLV_NO_STORAGE())
        return;
    int32_t blockNumber = GetBlobBlockNumber();
    int32_t storedSize = 0;
    FBlobStream->SetPosition(0);
    RowValues()->SaveBlob(ARowVersion, blockNumber, *FBlobStream, Column()->BlobCompression(), storedSize);
    // The block number and the size go into the area once SaveBlob has returned; if it throws, the
    // row still points to the old BLOB.
    SetBlobBlockNumber(blockNumber);
    SetBlobSize(storedSize);
}

// Frees the content so that the next access loads it again. A modified stream is kept, since it
// holds data not yet saved, and so is that of a column with an ID of 0 or less.
void THLVStaticRowValue::UnloadBlobStream()
{
    if (FBlobStream == nullptr || !FBlobStreamLoaded || Modified() || Column()->ID() <= 0)
        return;
    FBlobStreamLoaded = false;
    // Emptying the stream must not be taken for a change of the value, which would set the size in
    // the row to 0.
    TLoadingScope scope(*FBlobStream);
    FBlobStream->SetSize(0);
}

// Fills the stream from ASource, read from its current position, in place of LoadBlobStream. The
// value counts as loaded but not as modified, and the row area is left as it is.
void THLVStaticRowValue::SetLoadedBlobStream(THLVStream& ASource, int64_t ACount)
{
    if (FBlobStream == nullptr)
        return;
    TLoadingScope scope(*FBlobStream);
    const int64_t count = std::clamp<int64_t>(ACount, 0, INT32_MAX);
    FBlobStream->SetSize(count);
    const int64_t read = count > 0 ? ASource.Read(FBlobStream->Memory(), count) : 0;
    if (read < count)
        FBlobStream->SetSize(std::max<int64_t>(read, 0));
    FBlobStream->SetPosition(0);
    FBlobStreamLoaded = true;
    RowValues()->MarkBlobStreamLoaded();
}

#undef HLV_NO_STORAGE

// ---- Computed row value ---------------------------------------------------------------------------------------------

String THLVComputedRowValueExpr::TypeName() const { return FRowValue->Column()->GetName() + u" column expression"; }

// The column may have been given other compute tokens since the last evaluation. They are compared
// by pointer and taken over before use.
THLVExprToken* THLVComputedRowValueExpr::FollowColumn()
{
    THLVExprToken* tokens = FRowValue->Column()->GetComputeTokens();
    if (tokens != FTokens)
        SetTokens(tokens);
    return FTokens;
}

THLVContainedRowExprValue::THLVContainedRowExprValue(THLVComputedRowValue* ARowValue, int32_t ACharacterSet)
    : THLVContainedValue(ACharacterSet), FRowValue(ARowValue)
{
    // A computed result that is too long for its column does not raise a truncation error.
    SetRaiseTruncationErrors(false);
}

String THLVContainedRowExprValue::ValueIdentity(std::u16string_view /*AText*/)
{
    return FRowValue->Column()->GetName();
}

THLVComputedRowValue::THLVComputedRowValue(THLVRowValues* AOwner, THLVColumn* AColumnToUse)
    : THLVRowValue(AOwner, AColumnToUse), FExpr(std::make_unique<THLVComputedRowValueExpr>(this)),
      FValue(std::make_unique<THLVContainedRowExprValue>(this, AOwner->CharacterSet()))
{
    // The result value gets the column's type, so whatever the expression yields is held as the
    // column declares it.
    FValue->SetDataType(AColumnToUse->DataType());
    FValue->SetSubType(AColumnToUse->SubType());
    FValue->SetLength(AColumnToUse->Length());
    FValue->SetScale(AColumnToUse->Scale());
    FValue->SetCollation(Collation());
}

THLVComputedRowValue::~THLVComputedRowValue() = default;

// True evaluates the expression if there is no current result; false merely drops the result, and
// the work is left to the next read.
void THLVComputedRowValue::SetEvaluated(bool AValue)
{
    // An expression that reads its own column comes back here while it is being evaluated and
    // returns at once instead of recursing. During Load the result comes from the stream, so
    // nothing is evaluated or dropped.
    if (FEvaluating || FLoading || AValue == FEvaluated)
        return;
    if (!AValue) {
        FEvaluated = false;
        return;
    }
    FEvaluating = true;
    try {
        RowValues()->EvaluateComputedColumn(FExpr->FollowColumn(), *FValue);
    } catch (...) {
        // FEvaluated is still false at this point, so the next read evaluates again.
        FEvaluating = false;
        throw;
    }
    FEvaluating = false;
    FEvaluated = true;
    // The new result may bring a new stream, which GetBlobStream has to rewind.
    FBlobPositioned = false;
}

// The getters go through here, which is how a column is evaluated at its first read and not when
// the row changes.
THLVValue& THLVComputedRowValue::Result()
{
    SetEvaluated(true);
    return *FValue;
}

bool THLVComputedRowValue::GetNull() { return Result().GetNull(); }
int32_t THLVComputedRowValue::GetSize() { return Result().GetSize(); }
int32_t THLVComputedRowValue::GetLength() { return Result().GetLength(); }
void THLVComputedRowValue::GetDataString(String& AText) { Result().GetDataString(AText); }
void THLVComputedRowValue::GetDataAnsiString(std::string& AText) { Result().GetDataAnsiString(AText); }
void THLVComputedRowValue::GetDataUnicodeString(String& AText) { Result().GetDataUnicodeString(AText); }
const char* THLVComputedRowValue::GetDataAnsiBuffer(int32_t& ALength) { return Result().GetDataAnsiBuffer(ALength); }
const char16_t* THLVComputedRowValue::GetDataUnicodeBuffer(int32_t& ALength)
{
    return Result().GetDataUnicodeBuffer(ALength);
}
void THLVComputedRowValue::GetDataBytes(THLVBytes& ABytes) { Result().GetDataBytes(ABytes); }
const uint8_t* THLVComputedRowValue::GetDataBytesBuffer(int32_t& ALength)
{
    return Result().GetDataBytesBuffer(ALength);
}
bool THLVComputedRowValue::GetDataBoolean() { return Result().GetDataBoolean(); }
int16_t THLVComputedRowValue::GetDataSmallInt() { return Result().GetDataSmallInt(); }
int32_t THLVComputedRowValue::GetDataInteger() { return Result().GetDataInteger(); }
int64_t THLVComputedRowValue::GetDataLargeInt() { return Result().GetDataLargeInt(); }
Currency THLVComputedRowValue::GetDataCurrency() { return Result().GetDataCurrency(); }
double THLVComputedRowValue::GetDataDouble() { return Result().GetDataDouble(); }

THLVMemoryStream* THLVComputedRowValue::GetBlobStream()
{
    THLVMemoryStream* stream = Result().GetDataBlobStream();
    // Rewound once for each result. Later calls leave the position alone, so a caller can read the
    // stream piece by piece.
    if (stream != nullptr && !FBlobPositioned) {
        stream->SetPosition(0);
        FBlobPositioned = true;
    }
    return stream;
}

// Writes reach the result only while a saved row is loaded.
void THLVComputedRowValue::SetNullFlag(bool AValue)
{
    // Outside Load the write is dropped without an error; the setters that follow behave the same
    // way.
    if (FLoading)
        FValue->SetNullFlag(AValue);
}
void THLVComputedRowValue::SetSize(int32_t AValue)
{
    if (FLoading)
        FValue->SetSize(AValue);
}
void THLVComputedRowValue::SetLength(int32_t AValue)
{
    if (FLoading)
        FValue->SetLength(AValue);
}
void THLVComputedRowValue::SetDataString(std::u16string_view AText)
{
    if (FLoading)
        FValue->SetDataString(AText);
}
void THLVComputedRowValue::SetDataAnsiString(std::string_view AText)
{
    if (FLoading)
        FValue->SetDataAnsiString(AText);
}
void THLVComputedRowValue::SetDataUnicodeString(std::u16string_view AText)
{
    if (FLoading)
        FValue->SetDataUnicodeString(AText);
}
void THLVComputedRowValue::SetDataBytes(const THLVBytes& ABytes)
{
    if (FLoading)
        FValue->SetDataBytes(ABytes);
}
void THLVComputedRowValue::SetDataBlob(THLVStream* AStream, int64_t ACount)
{
    if (FLoading)
        FValue->SetDataBlob(AStream, ACount);
}
void THLVComputedRowValue::SetDataBoolean(bool AValue)
{
    if (FLoading)
        FValue->SetDataBoolean(AValue);
}
void THLVComputedRowValue::SetDataSmallInt(int16_t AValue)
{
    if (FLoading)
        FValue->SetDataSmallInt(AValue);
}
void THLVComputedRowValue::SetDataInteger(int32_t AValue)
{
    if (FLoading)
        FValue->SetDataInteger(AValue);
}
void THLVComputedRowValue::SetDataLargeInt(int64_t AValue)
{
    if (FLoading)
        FValue->SetDataLargeInt(AValue);
}
void THLVComputedRowValue::SetDataCurrency(Currency AValue)
{
    if (FLoading)
        FValue->SetDataCurrency(AValue);
}
void THLVComputedRowValue::SetDataDouble(double AValue)
{
    if (FLoading)
        FValue->SetDataDouble(AValue);
}

// Called by the columns this one reads when they change. The result is dropped before the mark is
// passed on, so that nobody finds the old one.
void THLVComputedRowValue::SetModified(bool AValue)
{
    SetEvaluated(false);
    THLVRowValue::SetModified(AValue);
}

void THLVComputedRowValue::Reset()
{
    SetEvaluated(false);
    THLVRowValue::Reset();
}

void THLVComputedRowValue::Load(THLVMemoryStream& AStream)
{
    // Opens the setters above for the base class's Load, which would otherwise write into nothing.
    FLoading = true;
    try {
        THLVValue::Load(AStream);
    } catch (...) {
        FLoading = false;
        throw;
    }
    // Set directly, because SetEvaluated does nothing while FLoading is on. The loaded value then
    // stands as the result and is not computed again.
    FEvaluated = true;
    FBlobPositioned = false;
    FLoading = false;
}

void THLVComputedRowValue::Save(THLVMemoryStream& AStream) { THLVValue::Save(AStream); }

// ---- Row values -----------------------------------------------------------------------------------------------------

THLVRowValues::THLVRowValues(int32_t ACharacterSetToUse, THLVColumns* AColumnsToUse, bool ACreateComputed)
    : THLVValues(ACharacterSetToUse), FColumns(AColumnsToUse), FCreateComputedColumns(ACreateComputed)
{
    // Called from the constructor, so CreateValue is this class's own; an override in a derived
    // class would not be reached.
    CreateValues();
}

THLVRowValues::~THLVRowValues() = default;

// Values and columns share their index. A computed column that is not wanted still gets a value, a
// static one that reads as NULL, so the positions do not shift.
THLVValue* THLVRowValues::CreateValue(int32_t AIndex)
{
    THLVColumn* column = FColumns->GetColumn(AIndex);
    if (column->Computed() && FCreateComputedColumns)
        return new THLVComputedRowValue(this, column);
    return new THLVStaticRowValue(this, column);
}

void THLVRowValues::CreateValues()
{
    SetCapacity(FColumns->Count());
    for (int32_t i = 0; i < FColumns->Count(); ++i) {
        // Holds the value until Add has taken it, so that a failing Add does not leak it; release
        // then leaves it to the list.
        std::unique_ptr<THLVValue> value(CreateValue(i));
        Add(value.get());
        value.release();
    }
}

// The static values hold no data of their own but look into this buffer. Changing it changes the
// whole row, so flags and streams left from the previous buffer are reset.
void THLVRowValues::SetBufferStream(THLVMemoryStream* AStream)
{
    FBufferStream = AStream;
    Reset();
}

void THLVRowValues::SetModified(bool AValue)
{
    for (int32_t i = 0; i < Count(); ++i) {
        THLVRowValue* value = RowValue(i);
        // Clearing a plain static value is a matter of its flags. Computed values need the virtual
        // call, because it also drops their result.
        if (!AValue && typeid(*value) == typeid(THLVStaticRowValue))
            value->ClearModifiedFlags();
        else
            value->SetModified(AValue);
    }
    FModified = AValue;
}

void THLVRowValues::ClearModified()
{
    bool clean = true;
    for (int32_t i = 0; i < Count(); ++i) {
        THLVRowValue* value = RowValue(i);
        // A static value without a loaded BLOB stream: its flags alone, twice (the second time the flag of what it
        // was before the change goes too).
        if (typeid(*value) == typeid(THLVStaticRowValue) &&
            !static_cast<THLVStaticRowValue*>(value)->BlobStreamLoaded()) {
            value->ClearModifiedFlags();
            value->ClearModifiedFlags();
            continue;
        }
        // Together with the SetModified(false) inside Reset this makes two calls, which clears the
        // flag of the previous state as well.
        value->SetModified(false);
        value->Reset();
        clean = false;
    }
    FModified = false;
    // A clean row lets the next Reset return at once; one computed value or loaded stream is
    // enough to prevent that.
    FClean = clean;
}

void THLVRowValues::AssignInteger(int32_t AIndex, int32_t AValue)
{
    THLVValue* value = Items(AIndex);
    if (typeid(*value) == typeid(THLVStaticRowValue))
        static_cast<THLVStaticRowValue*>(value)->AssignInteger(AValue);
    else
        value->SetAsInteger(AValue);
}

// Zeros are NULL flags, so each stored column reads as NULL afterwards. Reset then drops the
// streams that belong to the old data.
void THLVRowValues::Clear()
{
    if (FBufferStream != nullptr && FBufferStream->Size() > 0)
        std::memset(FBufferStream->Memory(), 0, static_cast<size_t>(FBufferStream->Size()));
    Reset();
}

// From another row the buffer is copied as bytes, which requires both rows to have the same column
// layout; other value lists are copied by the base class. Of a BLOB, just the reference in the row
// is copied, not a loaded stream.
void THLVRowValues::Assign(THLVValues& AFromValues)
{
    THLVRowValues* from = AFromValues.AsRowValues();
    if (from == nullptr) {
        THLVValues::Assign(AFromValues);
        return;
    }
    // Assigning a row to itself must not reach the Reset below, which would clear its modified
    // flags.
    if (from == this)
        return;
    Reset();
    if (FBufferStream != nullptr)
        from->CopyDataTo(*FBufferStream);
}

// ABytes has to begin with a row prefix too, as both sides are read from behind it. This row keeps
// its own prefix, and a size no larger than the prefix copies nothing.
void THLVRowValues::TakeRowBytes(const uint8_t* ABytes, int64_t ASize)
{
    ResetForCopy();
    if (FBufferStream == nullptr)
        return;
    const int64_t count = std::min(FBufferStream->Size(), ASize) - THLVColumns::RowPrefixSize;
    if (count > 0)
        std::memcpy(FBufferStream->Memory() + THLVColumns::RowPrefixSize, ABytes + THLVColumns::RowPrefixSize,
                    static_cast<size_t>(count));
}

void THLVRowValues::CopyDataTo(THLVMemoryStream& ATarget) const
{
    if (FBufferStream == nullptr)
        return;
    // The target is not resized: the shorter of the two buffers sets the limit, and the target's
    // prefix stays as it was.
    const int64_t count = std::min(ATarget.Size(), FBufferStream->Size()) - THLVColumns::RowPrefixSize;
    if (count > 0)
        std::memcpy(ATarget.Memory() + THLVColumns::RowPrefixSize, FBufferStream->Memory() + THLVColumns::RowPrefixSize,
                    static_cast<size_t>(count));
}

namespace {

bool IsTextType(THLVValue& AValue)
{
    return AValue.DataType() == HLV_TYPE_CHAR ||
           (AValue.DataType() == HLV_TYPE_BLOB && AValue.SubType() == HLV_SUBTYPE_CLOB);
}

int32_t CompareRowValue(THLVValue& AMine, THLVValue& ATheirs, int32_t APartialLength, bool ACaseInsensitive)
{
    // Partial length, case and collation have a meaning for text alone, so other types are
    // compared in full. The collation is the one of the left value.
    return IsTextType(AMine) ? AMine.Compare(ATheirs, APartialLength, ACaseInsensitive, AMine.Collation())
                             : AMine.Compare(ATheirs, 0, false, 0);
}

} // namespace

// Compares column by column until one differs. Hidden columns are skipped, yet the values to
// compare keep their index. With 2 values against a row of 5 columns, two pairs are compared, and
// the partial length applies to the second.
int32_t THLVRowValues::Compare(THLVValues& AValuesToCompare, int32_t APartialLength, bool ACaseInsensitive)
{
    const int32_t n = std::min(Count(), AValuesToCompare.Count());
    const int32_t last = AValuesToCompare.Count() - 1;
    for (int32_t i = 0; i < n; ++i) {
        if (FColumns->GetColumn(i)->Hidden())
            continue;
        const int32_t result =
            CompareRowValue(*Items(i), *AValuesToCompare.Items(i), i == last ? APartialLength : 0, ACaseInsensitive);
        if (result != 0)
            return result;
    }
    return 0;
}

// Value i is compared with the column that AColumnsToCompare names at i, found in this row by its
// position. The partial length belongs to the last of those columns and is used only if there is a
// value for it.
int32_t THLVRowValues::Compare(THLVValues& AValuesToCompare, int32_t APartialLength, bool ACaseInsensitive,
                               THLVColumns& AColumnsToCompare)
{
    const int32_t n = std::min(AColumnsToCompare.Count(), AValuesToCompare.Count());
    const int32_t last = AColumnsToCompare.Count() - 1;
    for (int32_t i = 0; i < n; ++i) {
        const int32_t result = CompareRowValue(*Items(AColumnsToCompare.GetColumn(i)->Position()),
                                               *AValuesToCompare.Items(i), i == last ? APartialLength : 0,
                                               ACaseInsensitive);
        if (result != 0)
            return result;
    }
    return 0;
}

// Writes the row without its prefix and, on request, one Boolean for each value. Load has to be
// called with the same AStreamModified and an equal buffer size to stay in step.
void THLVRowValues::Save(THLVMemoryStream& AStream, bool AStreamModified)
{
    if (FBufferStream != nullptr && FBufferStream->Size() > THLVColumns::RowPrefixSize)
        AStream.Write(FBufferStream->Memory() + THLVColumns::RowPrefixSize,
                      FBufferStream->Size() - THLVColumns::RowPrefixSize);
    if (AStreamModified)
        for (int32_t i = 0; i < Count(); ++i)
            AStream.WriteBoolean(RowValue(i)->Modified());
}

void THLVRowValues::Load(THLVMemoryStream& AStream, bool AStreamModified)
{
    Reset();
    if (FBufferStream != nullptr && FBufferStream->Size() > THLVColumns::RowPrefixSize) {
        const int64_t count = FBufferStream->Size() - THLVColumns::RowPrefixSize;
        const int64_t read = AStream.Read(FBufferStream->Memory() + THLVColumns::RowPrefixSize, count);
        // Whatever a short stream does not supply reads as NULL columns.
        if (read < count)
            std::memset(FBufferStream->Memory() + THLVColumns::RowPrefixSize + std::max<int64_t>(read, 0), 0,
                        static_cast<size_t>(count - std::max<int64_t>(read, 0)));
    }
    if (!AStreamModified)
        return;
    for (int32_t i = 0; i < Count(); ++i) {
        // Read for each column, used or not, because the flags follow each other in the stream.
        // Those of computed and generated columns are then ignored.
        const bool modified = AStream.ReadBoolean();
        THLVColumn* column = FColumns->GetColumn(i);
        if (!column->Computed() && !column->Generated())
            RowValue(i)->SetModified(modified);
    }
}

// Loads the BLOB columns now instead of at first access. Streams of text and byte columns are not
// included.
void THLVRowValues::LoadBlobStreams()
{
    if (!FColumns->GetHasBlobColumns())
        return;
    THLVSelectedColumns& blobs = FColumns->GetBlobColumns();
    for (int32_t i = 0; i < blobs.Count(); ++i)
        RowValue(blobs.GetColumn(i)->Position())->LoadBlobStream();
}

// Saving puts new block numbers and sizes into the row buffer, so it has to happen before the
// buffer itself is written out.
void THLVRowValues::SaveBlobStreams(int32_t ARowVersion)
{
    if (!FColumns->GetHasBlobColumns())
        return;
    THLVSelectedColumns& blobs = FColumns->GetBlobColumns();
    for (int32_t i = 0; i < blobs.Count(); ++i)
        RowValue(blobs.GetColumn(i)->Position())->SaveBlobStream(ARowVersion);
}

// Goes through all values and not just the BLOB columns, since text and byte columns can have a
// loaded stream too.
void THLVRowValues::UnloadBlobStreams()
{
    for (int32_t i = 0; i < Count(); ++i)
        RowValue(i)->UnloadBlobStream();
}

void THLVRowValues::Reset()
{
    // Nothing was changed or loaded since the last reset, so the values need no visit.
    if (FClean) {
        FModified = false;
        return;
    }
    // Without a value modified since the last reset, every value ends this one with both modified flags clear; the
    // row is clean then unless a value keeps a BLOB stream or is computed.
    bool clean = !FModified;
    for (int32_t i = 0; i < Count(); ++i) {
        THLVRowValue* value = RowValue(i);
        // A static value without a loaded BLOB stream has only its flags to clear (its Reset would find nothing to
        // unload).
        if (typeid(*value) == typeid(THLVStaticRowValue) &&
            !static_cast<THLVStaticRowValue*>(value)->BlobStreamLoaded()) {
            value->ClearModifiedFlags();
            continue;
        }
        value->Reset();
        // Asked after the value's Reset, which may just have unloaded the stream.
        if (clean)
            clean = typeid(*value) == typeid(THLVStaticRowValue) &&
                    !static_cast<THLVStaticRowValue*>(value)->BlobStreamLoaded();
    }
    FModified = false;
    FClean = clean;
}

// Makes the BLOB columns of this row point to the BLOBs of ANewValues. Both rows must have the
// same column positions; sizes and loaded streams are not touched.
void THLVRowValues::SetBlobBlockNumbers(THLVRowValues& ANewValues)
{
    if (!FColumns->GetHasBlobColumns())
        return;
    THLVSelectedColumns& blobs = FColumns->GetBlobColumns();
    for (int32_t i = 0; i < blobs.Count(); ++i) {
        const int32_t position = blobs.GetColumn(i)->Position();
        RowValue(position)->SetBlobBlockNumber(ANewValues.RowValue(position)->GetBlobBlockNumber());
    }
}

// LoadBlobStream loads from block numbers above 0, so after this the row refers to no stored BLOB,
// and a stream not yet loaded comes out empty.
void THLVRowValues::ClearBlobBlockNumbers()
{
    if (!FColumns->GetHasBlobColumns())
        return;
    THLVSelectedColumns& blobs = FColumns->GetBlobColumns();
    for (int32_t i = 0; i < blobs.Count(); ++i)
        RowValue(blobs.GetColumn(i)->Position())->SetBlobBlockNumber(0);
}

// ---- Row locks ------------------------------------------------------------------------------------------------------

THLVRowLocks::THLVRowLocks() : FLocks(std::make_unique<THLVSparseBitmap>(true, true, 0))
{
    // Sized for the largest row number from the start, so no later SetBit has to grow the bit
    // count.
    FLocks->SetBitCount(INT32_MAX);
}

THLVRowLocks::~THLVRowLocks()
{
    // Locks in the small array are deleted here; once they are in the bitmap, they are left to it.
    if (!FInBitmap)
        for (int32_t i = 0; i < FCount; ++i)
            delete FFew[static_cast<size_t>(i)].Lock;
}

// Answers the index in the small array, or -1. It is meaningful only while FInBitmap is false.
int32_t THLVRowLocks::FewSlot(int32_t ARowNumber) const
{
    for (int32_t i = 0; i < FCount; ++i)
        if (FFew[static_cast<size_t>(i)].Number == ARowNumber)
            return i;
    return -1;
}

// Row numbers below 1 are ignored, and a row that is locked already keeps its lock with its owner
// and its AKeepTrans.
void THLVRowLocks::Add(THLVBaseObject* ALockOwner, int32_t ARowNumber, bool AKeepTrans)
{
    if (ARowNumber < 1 || Find(ARowNumber))
        return;
    // Owned here until AddRowLock has returned, so an exception while storing it does not leak the
    // lock.
    auto lock = std::make_unique<THLVRowLock>(ALockOwner, AKeepTrans);
    AddRowLock(ARowNumber, lock.get());
    lock.release();
}

// A few locks are kept in an array sorted by row number; when it is full, they move to the bitmap.
// FCount is the number of locks in either place.
void THLVRowLocks::AddRowLock(int32_t ARowNumber, THLVRowLock* ARowLockToAdd)
{
    if (ARowNumber < 1)
        return;
    if (!FInBitmap) {
        if (const int32_t slot = FewSlot(ARowNumber); slot >= 0) {
            FFew[static_cast<size_t>(slot)].Lock = ARowLockToAdd;
            return;
        }
        if (FCount < FewLocks) {
            // Larger numbers move up one slot to make room. With 3 and 8 stored, adding 5 shifts 8
            // to slot 2 and puts 5 into slot 1. FindNext needs this order.
            int32_t at = FCount;
            for (; at > 0 && FFew[static_cast<size_t>(at - 1)].Number > ARowNumber; --at)
                FFew[static_cast<size_t>(at)] = FFew[static_cast<size_t>(at - 1)];
            FFew[static_cast<size_t>(at)] = {ARowNumber, ARowLockToAdd};
            ++FCount;
            return;
        }
        // The array is full, so its locks go to the bitmap before the new one. FCount stays right,
        // and the old entries are no longer read once FInBitmap is set.
        for (int32_t i = 0; i < FCount; ++i)
            FLocks->SetBit(FFew[static_cast<size_t>(i)].Number, FFew[static_cast<size_t>(i)].Lock, false);
        FInBitmap = true;
    }
    // Asked before the bit is set, so that replacing the lock of a row does not count it twice.
    if (!FLocks->BitSet(ARowNumber))
        ++FCount;
    FLocks->SetBit(ARowNumber, ARowLockToAdd, false);
}

bool THLVRowLocks::Find(int32_t ARowNumber) const
{
    return FInBitmap ? FLocks->BitSet(ARowNumber) : FewSlot(ARowNumber) >= 0;
}

bool THLVRowLocks::Find(int32_t ARowNumber, THLVRowLock*& ARowLock) const
{
    if (!FInBitmap) {
        const int32_t slot = FewSlot(ARowNumber);
        // The lock is set in both cases, to nullptr when the row has none, so the caller does not
        // see an old pointer.
        ARowLock = slot >= 0 ? FFew[static_cast<size_t>(slot)].Lock : nullptr;
        return slot >= 0;
    }
    THLVBaseObject* stored = nullptr;
    const bool found = FLocks->BitSet(ARowNumber, stored);
    ARowLock = found ? static_cast<THLVRowLock*>(stored) : nullptr;
    return found;
}

bool THLVRowLocks::FindNext(int32_t& ARowNumber) const
{
    THLVRowLock* lock = nullptr;
    return FindNext(ARowNumber, lock);
}

// Finds the nearest locked row above ARowNumber and moves ARowNumber there, so a caller passes the
// same variable again. With locks on 3 and 8, starting at 0 gives 3, then 8, then false.
bool THLVRowLocks::FindNext(int32_t& ARowNumber, THLVRowLock*& ARowLock) const
{
    if (!FInBitmap) {
        for (int32_t i = 0; i < FCount; ++i)
            if (FFew[static_cast<size_t>(i)].Number > ARowNumber) {
                ARowNumber = FFew[static_cast<size_t>(i)].Number;
                ARowLock = FFew[static_cast<size_t>(i)].Lock;
                return true;
            }
        ARowLock = nullptr;
        return false;
    }
    THLVBaseObject* stored = nullptr;
    const bool found = FLocks->NextBitSet(ARowNumber, stored);
    ARowLock = found ? static_cast<THLVRowLock*>(stored) : nullptr;
    return found;
}

// Takes the lock out of the set without deleting it; the caller becomes its owner. Answers nullptr
// if the row is not locked.
THLVRowLock* THLVRowLocks::Take(int32_t ARowNumber)
{
    if (!FInBitmap) {
        const int32_t slot = FewSlot(ARowNumber);
        if (slot < 0)
            return nullptr;
        THLVRowLock* lock = FFew[static_cast<size_t>(slot)].Lock;
        // The later entries move down by one, which keeps the array sorted and without gaps.
        for (int32_t i = slot; i + 1 < FCount; ++i)
            FFew[static_cast<size_t>(i)] = FFew[static_cast<size_t>(i + 1)];
        --FCount;
        return lock;
    }
    THLVBaseObject* stored = nullptr;
    if (!FLocks->BitSet(ARowNumber, stored))
        return nullptr;
    FLocks->ClearBit(ARowNumber, false);
    // The set goes back to the array only when the bitmap is empty. Fewer locks than the array
    // could hold do not cause a move, as that would mean copying them back.
    if (--FCount == 0)
        FInBitmap = false;
    return static_cast<THLVRowLock*>(stored);
}

// Removes the entry but does not free the lock, so someone else must hold the pointer.
void THLVRowLocks::Delete(int32_t ARowNumber) { Take(ARowNumber); }

// Frees the lock as well; for a row without one, deleting nullptr does nothing.
void THLVRowLocks::Remove(int32_t ARowNumber) { delete Take(ARowNumber); }

// As in the destructor, locks in the array are deleted here and those in the bitmap are left to
// it. Afterwards the set starts again with the array.
void THLVRowLocks::RemoveAll()
{
    if (FInBitmap)
        FLocks->ClearBits();
    else
        for (int32_t i = 0; i < FCount; ++i)
            delete FFew[static_cast<size_t>(i)].Lock;
    FInBitmap = false;
    FCount = 0;
}

} // namespace hlv
