// THLVValue: comparison, the stream form and the raw (record-buffer) forms.
#include "hlv/sql/hlvvalue.h"

#include <cmath>
#include <cstring>

#include "foundation/cvnexception.h"
#include "hlv/common/hlvstream.h"
#include "hlv/common/hlvstring.h"
#include "hlv/common/hlvstring_sql.h"
#include "platform/dbtypes.h"

namespace hlv {

namespace {

// Doubles that are equal or unordered (NaN) compare as 0.
int32_t OrderDoubles(double A, double B) { return A < B ? -1 : A > B ? 1 : 0; }

// Copying through memcpy allows the target to be at any alignment inside a record buffer. The
// number of bytes written is sizeof(T), so the deduced or named type fixes the record layout.
template <typename T>
void Put(void* ABuffer, T AValue)
{
    std::memcpy(ABuffer, &AValue, sizeof(T));
}

// Counterpart of Put: T must have the same width as the type that was written at that position.
template <typename T>
T Get(const void* ABuffer)
{
    T value;
    std::memcpy(&value, ABuffer, sizeof(T));
    return value;
}

} // namespace

// ---- Compare ------------------------------------------------------------------------------------------------------

int32_t THLVValue::CompareSameType(THLVValue& AOther, int32_t APartialLength, bool ACaseInsensitive,
                                   int32_t ACollation)
{
    // Both values are known to be non-null and of the same data type here, because Compare checks
    // that before it delegates.
    if (IsTextValue()) {
        // Texts in different character sets share no buffer form, so both are turned into strings
        // first. The scratch members of this object are overwritten, so the comparison changes its
        // state.
        if (AOther.CharacterSet() != FCharacterSet) {
            GetDataString(FScratchText1);
            AOther.GetDataString(FScratchText2);
            return CompareTextLocale(ACollation, FScratchText1, FScratchText2, ACaseInsensitive, APartialLength);
        }
        int32_t lengthA = 0, lengthB = 0;
        // With equal character sets the stored buffers are compared in place, without building
        // strings. The buffer calls fill in the lengths, so they must run before the comparison.
        if (FCharacterSet == HLV_CHARSET_ANSI) {
            const char* a = GetDataAnsiBuffer(lengthA);
            const char* b = AOther.GetDataAnsiBuffer(lengthB);
            return CompareAnsiBuffers(ACollation, a, lengthA, b, lengthB, ACaseInsensitive, APartialLength);
        }
        if (FCharacterSet == HLV_CHARSET_UNICODE) {
            const char16_t* a = GetDataUnicodeBuffer(lengthA);
            const char16_t* b = AOther.GetDataUnicodeBuffer(lengthB);
            return CompareUnicodeBuffers(ACollation, a, lengthA, b, lengthB, ACaseInsensitive, APartialLength);
        }
        return 0;
    }
    switch (FDataType) {
    // Binary data is compared by content and length alone; partial length, case and collation
    // apply only to text.
    case HLV_TYPE_BYTE:
    case HLV_TYPE_BLOB: {
        int32_t lengthA = 0, lengthB = 0;
        const uint8_t* a = GetDataBytesBuffer(lengthA);
        const uint8_t* b = AOther.GetDataBytesBuffer(lengthB);
        return CompareByteBuffers(a, lengthA, b, lengthB);
    }
    case HLV_TYPE_BOOLEAN: return OrderOf<int>(GetDataBoolean(), AOther.GetDataBoolean());
    case HLV_TYPE_SMALLINT: return OrderOf<int32_t>(GetDataSmallInt(), AOther.GetDataSmallInt());
    case HLV_TYPE_INTEGER:
    case HLV_TYPE_DATE:
    case HLV_TYPE_TIME:
    case HLV_TYPE_YEAR_MONTH: return OrderOf(GetDataInteger(), AOther.GetDataInteger());
    case HLV_TYPE_BIGINT:
    case HLV_TYPE_TIMESTAMP:
    case HLV_TYPE_DAY_TIME: return OrderOf(GetDataLargeInt(), AOther.GetDataLargeInt());
    // Both sides carry the same fixed scale, so comparing the scaled integers is exact and needs
    // no conversion.
    case HLV_TYPE_DECIMAL: return OrderOf(GetDataCurrency().Scaled, AOther.GetDataCurrency().Scaled);
    case HLV_TYPE_FLOAT: return OrderDoubles(GetDataDouble(), AOther.GetDataDouble());
    default: return 0;
    }
}

int32_t THLVValue::Compare(THLVValue& AValueToCompare, int32_t APartialLength, bool ACaseInsensitive,
                           int32_t ACollation)
{
    // Nulls are settled before any data is read: null against null gives 0, null against a value
    // -1, a value against null 1.
    const bool thisNull = GetNull();
    const bool otherNull = AValueToCompare.GetNull();
    if (thisNull || otherNull)
        return thisNull && otherNull ? 0 : thisNull ? -1 : 1;
    THLVValue& other = AValueToCompare;
    if (other.DataType() == FDataType)
        return CompareSameType(other, APartialLength, ACaseInsensitive, ACollation);
    // From here on the type of this value picks the rule and the other side is converted to it.
    // Text "10" against integer 9 is therefore compared as the texts "10" and "9", while integer 9
    // against text "10" is compared as numbers.
    if (IsTextValue()) {
        GetDataString(FScratchText1);
        FScratchText2 = other.AsString();
        return CompareTextLocale(ACollation, FScratchText1, FScratchText2, ACaseInsensitive, APartialLength);
    }
    switch (FDataType) {
    case HLV_TYPE_BYTE:
    case HLV_TYPE_BLOB:
        GetDataBytes(FScratchBytes1);
        FScratchBytes2 = other.AsBytes();
        return CompareByteArrays(FScratchBytes1, FScratchBytes2);
    case HLV_TYPE_BOOLEAN: return OrderOf<int>(GetDataBoolean(), other.AsBoolean());
    case HLV_TYPE_SMALLINT:
    case HLV_TYPE_INTEGER:
    case HLV_TYPE_BIGINT: {
        // Widening the three integer types to 64 bits lets one set of rules serve them all without
        // loss.
        const int64_t mine = FDataType == HLV_TYPE_SMALLINT ? GetDataSmallInt()
                             : FDataType == HLV_TYPE_INTEGER ? GetDataInteger()
                                                             : GetDataLargeInt();
        switch (other.DataType()) {
        case HLV_TYPE_BOOLEAN:
        case HLV_TYPE_SMALLINT:
        case HLV_TYPE_INTEGER:
        case HLV_TYPE_BIGINT: return OrderOf(mine, other.AsLargeInt());
        // Beyond 2^53 the cast rounds: 9007199254740993 becomes 9007199254740992 and compares
        // equal to a float of that value.
        case HLV_TYPE_FLOAT: return OrderDoubles(static_cast<double>(mine), other.AsDouble());
        // The integer is scaled up instead of the decimal being scaled down, so the decimal's
        // fraction still counts. If the scale were 10000, 3 against 2.5 would be 30000 against
        // 25000. The product can exceed 64 bits, hence the 128-bit operands.
        case HLV_TYPE_DECIMAL:
            return OrderOf(static_cast<__int128>(mine) * Currency::Scale,
                         static_cast<__int128>(other.AsCurrency().Scaled));
        default:
            break;
        }
        // Any other type is converted to a number: an integer text compares exactly, any other number text as a
        // double; what is no number raises the conversion error.
        if (other.IsTextValue()) {
            other.GetDataString(FScratchText2);
            int64_t number = 0;
            bool integer = false;
            // A conversion error at this point only means that the text is no integer. It is
            // swallowed, integer stays false, and AsDouble below has the final say on whether the
            // text is a number.
            try {
                integer = TryTextToLargeInt(FScratchText2, number);
            } catch (const EConvertError&) {
            }
            // The exact path matters for large numbers, which would lose their last digits as
            // doubles.
            if (integer)
                return OrderOf(mine, number);
            return OrderDoubles(static_cast<double>(mine), other.AsDouble());
        }
        return OrderOf(mine, other.AsLargeInt());
    }
    case HLV_TYPE_FLOAT: return OrderDoubles(GetDataDouble(), other.AsDouble());
    case HLV_TYPE_DECIMAL: return OrderOf(GetDataCurrency().Scaled, other.AsCurrency().Scaled);
    case HLV_TYPE_DATE: return OrderOf(GetDataInteger(), other.AsDate());
    case HLV_TYPE_TIME: return OrderOf(GetDataInteger(), other.AsTime());
    case HLV_TYPE_TIMESTAMP:
        // Against a date the timestamp is cut down to its day, so a timestamp at noon equals the
        // date of that same day instead of sorting after it.
        if (other.DataType() == HLV_TYPE_DATE)
            return OrderOf(TimeStampToDate(GetDataLargeInt()), other.GetDataInteger());
        return OrderOf(GetDataLargeInt(), other.AsTimeStamp());
    // The other side is requested in this value's own interval subtype, so that both numbers are
    // comparable.
    case HLV_TYPE_YEAR_MONTH: return OrderOf(GetDataInteger(), other.GetYearMonthInterval(FSubType));
    case HLV_TYPE_DAY_TIME: return OrderOf(GetDataLargeInt(), other.GetDayTimeInterval(FSubType));
    default: return 0;
    }
}

// ---- Stream form --------------------------------------------------------------------------------------------------

void THLVValue::Save(THLVMemoryStream& AStream)
{
    // The null flag comes first and a null writes nothing more. No type is recorded, so Load must
    // run on a value with the same data type, and each case there must read exactly what its case
    // here writes.
    const bool null = GetNull();
    AStream.WriteBoolean(null);
    if (null)
        return;
    switch (FDataType) {
    case HLV_TYPE_CHAR: AStream.WriteString(TextValue(), 0, false, FCodePage); break;
    case HLV_TYPE_BYTE: {
        THLVBytes bytes;
        GetDataBytes(bytes);
        AStream.WriteBytes(bytes);
        break;
    }
    // The byte count goes ahead of the raw bytes; an empty value is just the count 0.
    case HLV_TYPE_BLOB: {
        int32_t length = 0;
        const uint8_t* data = GetDataBytesBuffer(length);
        AStream.WriteInteger(length);
        if (length > 0)
            AStream.Write(data, length);
        break;
    }
    case HLV_TYPE_BOOLEAN: AStream.WriteBoolean(GetDataBoolean()); break;
    case HLV_TYPE_SMALLINT: AStream.WriteSmallInt(GetDataSmallInt()); break;
    case HLV_TYPE_INTEGER:
    case HLV_TYPE_DATE:
    case HLV_TYPE_TIME:
    case HLV_TYPE_YEAR_MONTH: AStream.WriteInteger(GetDataInteger()); break;
    case HLV_TYPE_BIGINT:
    case HLV_TYPE_TIMESTAMP:
    case HLV_TYPE_DAY_TIME: AStream.WriteLargeInt(GetDataLargeInt()); break;
    case HLV_TYPE_FLOAT: AStream.WriteDouble(GetDataDouble()); break;
    case HLV_TYPE_DECIMAL: AStream.WriteCurrency(GetDataCurrency()); break;
    // A type without a case leaves only the null flag in the stream, and Load likewise reads no
    // more than that.
    default: break;
    }
}

void THLVValue::Load(THLVMemoryStream& AStream)
{
    // When the flag says null, nothing else may be read, since the next item in the stream follows
    // directly.
    SetNull(AStream.ReadBoolean());
    if (GetNull())
        return;
    switch (FDataType) {
    case HLV_TYPE_CHAR: {
        String text;
        // The code page must be the one used by Save, or the text decodes differently.
        AStream.ReadString(text, false, FCodePage);
        SetDataString(text);
        break;
    }
    case HLV_TYPE_BYTE: {
        THLVBytes bytes;
        AStream.ReadBytes(bytes);
        SetDataBytes(bytes);
        break;
    }
    case HLV_TYPE_BLOB: {
        const int32_t size = AStream.ReadInteger();
        // A size beyond the stream takes what is there.
        const int64_t count = std::min<int64_t>(size, std::max<int64_t>(AStream.Available(), 0));
        // With a stored size of 100 and 40 bytes left, count is 40. A zero or negative size takes
        // the first branch and stores an empty value, which differs from null.
        if (count <= 0)
            SetDataBlob(nullptr, 0);
        else
            SetDataBlob(&AStream, count);
        break;
    }
    case HLV_TYPE_BOOLEAN: SetDataBoolean(AStream.ReadBoolean()); break;
    case HLV_TYPE_SMALLINT: SetDataSmallInt(AStream.ReadSmallInt()); break;
    case HLV_TYPE_INTEGER:
    case HLV_TYPE_DATE:
    case HLV_TYPE_TIME:
    case HLV_TYPE_YEAR_MONTH: SetDataInteger(AStream.ReadInteger()); break;
    case HLV_TYPE_BIGINT:
    case HLV_TYPE_TIMESTAMP:
    case HLV_TYPE_DAY_TIME: SetDataLargeInt(AStream.ReadLargeInt()); break;
    case HLV_TYPE_FLOAT: SetDataDouble(AStream.ReadDouble()); break;
    case HLV_TYPE_DECIMAL: StoreDecimal(AStream.ReadCurrency()); break;
    default: break;
    }
}

// ---- Raw forms ----------------------------------------------------------------------------------------------------

bool THLVValue::SaveRaw(void* ABuffer, bool AVCLFormat)
{
    // False reports a null and leaves the buffer untouched, so the caller has to keep the null
    // state elsewhere.
    if (GetNull())
        return false;
    // Without a buffer the call serves only to ask whether there is a value.
    if (ABuffer == nullptr)
        return true;
    // No size is passed in, so the caller must provide room for the whole form, including a text's
    // terminator or a binary value's count.
    auto* out = static_cast<uint8_t*>(ABuffer);
    switch (FDataType) {
    case HLV_TYPE_CHAR: {
        int32_t length = 0;
        if (FCharacterSet == HLV_CHARSET_ANSI) {
            const char* text = GetDataAnsiBuffer(length);
            if (length > 0)
                std::memcpy(out, text, static_cast<size_t>(length));
            // The terminator is written for empty text too, since LoadRaw finds the end of the
            // text by it.
            out[length] = 0;
        } else {
            const char16_t* text = GetDataUnicodeBuffer(length);
            if (length > 0)
                std::memcpy(out, text, static_cast<size_t>(length) * 2);
            // Length counts 16-bit units, so offsets are doubled: three units fill bytes 0 to 5
            // and the terminator goes to bytes 6 and 7.
            Put<char16_t>(out + static_cast<size_t>(length) * 2, 0);
        }
        break;
    }
    case HLV_TYPE_BYTE: {
        int32_t length = 0;
        const uint8_t* data = GetDataBytesBuffer(length);
        // Subtype 0 carries a 16-bit count in front of its data. Without the limit, a length of
        // 70000 would be written as 4464; with it, the count is 65535 and just as many bytes
        // follow.
        if (FSubType == 0) {
            // An empty value still writes its count of 0.
            length = std::min(length, 65535);
            Put<uint16_t>(out, static_cast<uint16_t>(length));
            out += 2;
        }
        if (length > 0)
            std::memcpy(out, data, static_cast<size_t>(length));
        break;
    }
    case HLV_TYPE_BOOLEAN:
        // The flag changes the width from one byte to two, so LoadRaw has to be given the same
        // flag.
        if (AVCLFormat)
            Put<int16_t>(out, GetDataBoolean() ? 1 : 0);
        else
            Put<uint8_t>(out, GetDataBoolean() ? 1 : 0);
        break;
    // For the plain numbers the getter's return type decides how many bytes are written. Changing
    // such a type would break the match with the widths that LoadRaw names explicitly.
    case HLV_TYPE_SMALLINT: Put(out, GetDataSmallInt()); break;
    case HLV_TYPE_INTEGER:
    case HLV_TYPE_DATE:
    case HLV_TYPE_TIME:
    case HLV_TYPE_YEAR_MONTH: Put(out, GetDataInteger()); break;
    case HLV_TYPE_BIGINT:
    case HLV_TYPE_DAY_TIME: Put(out, GetDataLargeInt()); break;
    case HLV_TYPE_FLOAT: Put(out, GetDataDouble()); break;
    case HLV_TYPE_DECIMAL:
        if (AVCLFormat)
            Put(out, CurrencyToBcd(GetDataCurrency(), 32, FScale));
        else
            Put(out, GetDataCurrency().Scaled);
        break;
    case HLV_TYPE_TIMESTAMP:
        if (AVCLFormat)
            Put(out, static_cast<double>(GetDataLargeInt()));
        else
            Put(out, GetDataLargeInt());
        break;
    default: break; // large objects travel through their streams
    }
    // True means not null, even for a type that has written nothing to the buffer.
    return true;
}

void THLVValue::LoadRaw(const void* ABuffer, bool AVCLFormat, int32_t ABufferSize)
{
    // A null pointer stands for a null value, matching the case in which SaveRaw returns false.
    if (ABuffer == nullptr) {
        SetNull(true);
        return;
    }
    SetNull(false);
    const auto* in = static_cast<const uint8_t*>(ABuffer);
    switch (FDataType) {
    case HLV_TYPE_CHAR:
        if (FCharacterSet == HLV_CHARSET_ANSI) {
            const auto* text = reinterpret_cast<const char*>(in);
            // A negative size means that the text must be terminated. With a size given, the
            // search stops there, so five bytes holding "HELLO" without a terminator load as five
            // characters.
            const size_t length =
                ABufferSize >= 0 ? strnlen(text, static_cast<size_t>(ABufferSize)) : std::strlen(text);
            SetDataAnsiString(std::string_view(text, length));
        } else {
            String text;
            // The size is in bytes and is halved to units; an odd last byte is ignored, so 7 bytes
            // give at most 3 units.
            const size_t limit = ABufferSize >= 0 ? static_cast<size_t>(ABufferSize) / 2 : SIZE_MAX;
            for (size_t i = 0; i < limit; ++i) {
                const char16_t c = Get<char16_t>(in + i * 2);
                if (c == 0)
                    break;
                text.push_back(c);
            }
            SetDataUnicodeString(text);
        }
        break;
    case HLV_TYPE_BYTE: {
        size_t count = 0;
        // Subtype 0 brings its own count, which is skipped before the data is taken. Other
        // subtypes have none and take the declared length, with a negative one treated as 0.
        if (FSubType == 0) {
            count = Get<uint16_t>(in);
            in += 2;
        } else
            count = static_cast<size_t>(std::max(GetLength(), 0));
        SetDataBytes(THLVBytes(in, in + count));
        break;
    }
    // Any non-zero content is true, so a two-byte -1 loads as true as well.
    case HLV_TYPE_BOOLEAN: SetDataBoolean(AVCLFormat ? Get<int16_t>(in) != 0 : in[0] != 0); break;
    case HLV_TYPE_SMALLINT: SetDataSmallInt(Get<int16_t>(in)); break;
    case HLV_TYPE_INTEGER:
    case HLV_TYPE_DATE:
    case HLV_TYPE_TIME:
    case HLV_TYPE_YEAR_MONTH: SetDataInteger(Get<int32_t>(in)); break;
    case HLV_TYPE_BIGINT:
    case HLV_TYPE_DAY_TIME: SetDataLargeInt(Get<int64_t>(in)); break;
    case HLV_TYPE_FLOAT: SetDataDouble(Get<double>(in)); break;
    case HLV_TYPE_DECIMAL:
        if (AVCLFormat) {
            Currency value;
            // A failure while unpacking the BCD is reported as this value's own conversion error,
            // and nothing is stored in that case.
            try {
                value = BcdToCurrency(Get<TBcd>(in));
            } catch (const Exception&) {
                FailConversion(u"", true);
            }
            StoreDecimal(value);
        } else
            StoreDecimal(Currency(Get<int64_t>(in)));
        break;
    case HLV_TYPE_TIMESTAMP:
        if (AVCLFormat) {
            const double milliseconds = Get<double>(in);
            // This is 2^63, one above the largest 64-bit integer, which a double cannot hold
            // exactly. The upper bound is therefore exclusive, while -2^63 itself fits and is
            // accepted.
            constexpr double limit = 9223372036854775808.0;
            // Written as a negated range test so that NaN, for which both comparisons are false,
            // is rejected too. The cast below is defined only for values inside the range.
            if (!(milliseconds >= -limit && milliseconds < limit))
                FailConversion(FloatToInvariantStr(milliseconds), true);
            // The cast drops any fraction toward zero: 1.9 becomes 1 and -1.9 becomes -1.
            SetDataLargeInt(static_cast<int64_t>(milliseconds));
        } else
            SetDataLargeInt(Get<int64_t>(in));
        break;
    default: break;
    }
}

} // namespace hlv
