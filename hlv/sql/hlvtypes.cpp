// Data type codes, their attribute rules, names and definitions.
#include "hlv/sql/hlvtypes.h"

#include <algorithm>
#include <climits>

#include "hlv/common/hlvstring.h"

namespace hlv {

namespace {

// Decides which types may carry a collation: AssignCollation clears it wherever this is false. A
// BLOB counts as text only with the CLOB subtype, so the subtype must already be set when this is
// asked.
bool IsTextType(int32_t ADataType, int32_t ASubType)
{
    return ADataType == HLV_TYPE_CHAR || (ADataType == HLV_TYPE_BLOB && ASubType == HLV_SUBTYPE_CLOB);
}

// Sizes are Int32 in every form; a declared length too large for its size is cut to the largest size.
int32_t ClampSize(int64_t AValue) { return static_cast<int32_t>(std::clamp<int64_t>(AValue, INT32_MIN, INT32_MAX)); }

// Gives the mixed-case words shared by GetDataTypeName, GetDataTypeDefinition and
// GetIntervalTypeName, or nullptr when the type is no interval or the subtype is not one of its
// own. Each caller must test for nullptr before making a String of it. The results are literals,
// so nobody frees them.
const char16_t* IntervalWords(int32_t ADataType, int32_t ASubType)
{
    if (ADataType == HLV_TYPE_YEAR_MONTH) {
        switch (ASubType) {
        case HLV_INTERVAL_MONTH: return u"Month";
        case HLV_INTERVAL_YEAR: return u"Year";
        case HLV_INTERVAL_YEAR_TO_MONTH: return u"Year To Month";
        default: return nullptr;
        }
    }
    if (ADataType != HLV_TYPE_DAY_TIME)
        return nullptr;
    switch (ASubType) {
    case HLV_INTERVAL_MSECOND: return u"MSecond";
    case HLV_INTERVAL_SECOND: return u"Second";
    case HLV_INTERVAL_SECOND_TO_MSECOND: return u"Second To MSecond";
    case HLV_INTERVAL_MINUTE: return u"Minute";
    case HLV_INTERVAL_MINUTE_TO_SECOND: return u"Minute To Second";
    case HLV_INTERVAL_MINUTE_TO_MSECOND: return u"Minute To MSecond";
    case HLV_INTERVAL_HOUR: return u"Hour";
    case HLV_INTERVAL_HOUR_TO_MINUTE: return u"Hour To Minute";
    case HLV_INTERVAL_HOUR_TO_SECOND: return u"Hour To Second";
    case HLV_INTERVAL_HOUR_TO_MSECOND: return u"Hour To MSecond";
    case HLV_INTERVAL_DAY: return u"Day";
    case HLV_INTERVAL_DAY_TO_HOUR: return u"Day To Hour";
    case HLV_INTERVAL_DAY_TO_MINUTE: return u"Day To Minute";
    case HLV_INTERVAL_DAY_TO_SECOND: return u"Day To Second";
    case HLV_INTERVAL_DAY_TO_MSECOND: return u"Day To MSecond";
    default: return nullptr;
    }
}

} // namespace

// AssignSubType relies on this to refuse a subtype. The default branch also accepts 0 for codes
// that are no data type, so a true answer does not prove that ADataType itself is valid.
bool IsValidSubType(int32_t ADataType, int32_t ASubType)
{
    switch (ADataType) {
    case HLV_TYPE_CHAR:
    case HLV_TYPE_BYTE: return ASubType == 0 || ASubType == HLV_SUBTYPE_FIXED || ASubType == HLV_SUBTYPE_GUID;
    case HLV_TYPE_BLOB: return ASubType == 0 || ASubType == HLV_SUBTYPE_CLOB;
    case HLV_TYPE_YEAR_MONTH: return IsYearMonthIntervalType(ASubType);
    case HLV_TYPE_DAY_TIME: return IsDayTimeIntervalType(ASubType);
    default: return ASubType == 0;
    }
}

// The switch looks at the old subtype to decide what survives, so ASubType must still hold the
// previous type's value on entry. A code without a case ends with only ADataType changed.
void AssignDataType(int32_t ACharacterSet, int32_t ANewDataType, int32_t& ADataType, int32_t& ACollation,
                    int32_t& AScale, int32_t& ASize, int32_t& ALength, int32_t& ASubType)
{
    (void)ACharacterSet;
    ADataType = ANewDataType;
    // For types whose size follows from the type alone. It writes through the caller's references
    // and clears the subtype too, so a case that keeps its subtype has to save it first.
    const auto fixed = [&](int32_t ASizeOfType) {
        ASubType = 0;
        ALength = 0;
        ASize = ASizeOfType;
        AScale = 0;
        ACollation = 0;
    };
    switch (ANewDataType) {
    case HLV_TYPE_CHAR:
        // Length and size are left alone here, so they still hold the previous type's figures
        // until AssignLength runs: an INTEGER changed to CHAR has length 0 and size 4. The
        // collation also stays, which lets a CLOB turned into CHAR keep it.
        if (ASubType != HLV_SUBTYPE_FIXED && ASubType != HLV_SUBTYPE_GUID)
            ASubType = 0;
        AScale = 0;
        break;
    case HLV_TYPE_BYTE:
        if (ASubType != HLV_SUBTYPE_FIXED && ASubType != HLV_SUBTYPE_GUID)
            ASubType = 0;
        AScale = 0;
        ACollation = 0;
        break;
    case HLV_TYPE_BLOB:
        // A CLOB keeps its subtype and collation. A CHAR turned into this type becomes a plain
        // BLOB, which holds bytes, and so loses its collation.
        if (ASubType != HLV_SUBTYPE_CLOB) {
            ASubType = 0;
            ACollation = 0;
        }
        ALength = 0;
        ASize = 0;
        AScale = 0;
        break;
    case HLV_TYPE_BOOLEAN: fixed(1); break;
    case HLV_TYPE_SMALLINT: fixed(2); break;
    case HLV_TYPE_INTEGER:
    case HLV_TYPE_DATE:
    case HLV_TYPE_TIME: fixed(4); break;
    case HLV_TYPE_BIGINT:
    case HLV_TYPE_FLOAT:
    case HLV_TYPE_DECIMAL:
    case HLV_TYPE_TIMESTAMP: fixed(8); break;
    case HLV_TYPE_YEAR_MONTH: {
        // Read before fixed(4) runs, because that call sets ASubType to 0. A day-time subtype is
        // not valid here and becomes 0.
        const int32_t subType = IsYearMonthIntervalType(ASubType) ? ASubType : 0;
        fixed(4);
        ASubType = subType;
        break;
    }
    case HLV_TYPE_DAY_TIME: {
        const int32_t subType = IsDayTimeIntervalType(ASubType) ? ASubType : 0;
        fixed(8);
        ASubType = subType;
        break;
    }
    default: break;
    }
}

// Works by ADataType, so the data type has to be assigned first.
void AssignSubType(int32_t ACharacterSet, int32_t ADataType, int32_t ANewSubType, int32_t& ACollation,
                   int32_t& AScale, int32_t& ASize, int32_t& ALength, int32_t& ASubType)
{
    (void)AScale;
    switch (ADataType) {
    case HLV_TYPE_CHAR:
    case HLV_TYPE_BYTE:
        if (!IsValidSubType(ADataType, ANewSubType))
            return;
        ASubType = ANewSubType;
        // The size has no length prefix, in line with AssignLength, which adds one only for
        // subtype 0. With two-byte characters a text GUID takes 38 x 2 = 76 bytes. The other
        // subtypes leave length and size untouched, so AssignLength should follow a change between
        // fixed and varying length.
        if (ANewSubType == HLV_SUBTYPE_GUID) {
            ALength = ADataType == HLV_TYPE_CHAR ? HLV_GUID_TEXT_LENGTH : HLV_GUID_BYTE_LENGTH;
            ASize = ADataType == HLV_TYPE_CHAR ? HLV_GUID_TEXT_LENGTH * CharacterSetCharSize(ACharacterSet)
                                               : HLV_GUID_BYTE_LENGTH;
        }
        return;
    case HLV_TYPE_BLOB:
        if (ANewSubType == HLV_SUBTYPE_CLOB)
            ASubType = ANewSubType;
        else if (ANewSubType == 0) {
            ASubType = 0;
            ACollation = 0;
        }
        return;
    case HLV_TYPE_YEAR_MONTH:
    case HLV_TYPE_DAY_TIME:
        if (IsValidSubType(ADataType, ANewSubType))
            ASubType = ANewSubType;
        return;
    default: ASubType = 0; return;
    }
}

void AssignLength(int32_t ACharacterSet, int32_t ADataType, int32_t ASubType, bool AShortLengthPrefix, int32_t& ASize,
                  int32_t& ALength, int32_t ANewLength)
{
    // Both are 64-bit so that the sums below are done in 64 bits and cannot overflow before
    // ClampSize cuts them to Int32.
    const int64_t prefix = AShortLengthPrefix ? 2 : 4;
    const int64_t charSize = CharacterSetCharSize(ACharacterSet);
    switch (ADataType) {
    case HLV_TYPE_CHAR:
        ALength = ANewLength;
        // Only subtype 0 stores a count before its characters. For length 40 and two-byte
        // characters, VarChar takes 82 bytes with the short prefix or 84 with the long one, and
        // Char takes 80.
        ASize = ClampSize(ANewLength * charSize + (ASubType == 0 ? prefix : 0));
        break;
    case HLV_TYPE_BYTE:
        ALength = ANewLength;
        ASize = ClampSize(ANewLength + (ASubType == 0 ? prefix : 0));
        break;
    case HLV_TYPE_BLOB:
        ALength = ANewLength;
        ASize = ClampSize(ASubType == HLV_SUBTYPE_CLOB ? ANewLength * charSize : ANewLength);
        break;
    // ASize is not touched: for these types AssignDataType has already set it.
    default: ALength = 0; break;
    }
}

void AssignCollation(int32_t ADataType, int32_t ASubType, int32_t ANewCollation, int32_t& ACollation)
{
    ACollation = IsTextType(ADataType, ASubType) ? ANewCollation : 0;
}

// An out-of-range scale is ignored without an error: 5 given to a Decimal of scale 2 leaves 2.
void AssignScale(int32_t ADataType, int32_t ASubType, int32_t ANewScale, int32_t& AScale)
{
    (void)ASubType;
    if (ADataType != HLV_TYPE_DECIMAL)
        AScale = 0;
    else if (ANewScale >= 0 && ANewScale <= HLV_MAX_DECIMAL_SCALE)
        AScale = ANewScale;
}

String GetDataTypeName(int32_t ADataType, int32_t ASubType)
{
    switch (ADataType) {
    case HLV_TYPE_CHAR:
    case HLV_TYPE_BYTE: {
        const bool text = ADataType == HLV_TYPE_CHAR;
        switch (ASubType) {
        case 0: return text ? u"VarChar" : u"VarByte";
        case HLV_SUBTYPE_FIXED: return text ? u"Char" : u"Byte";
        case HLV_SUBTYPE_GUID: return u"GUID";
        default: return u"Unknown";
        }
    }
    case HLV_TYPE_BLOB: return ASubType == 0 ? u"BLOB" : ASubType == HLV_SUBTYPE_CLOB ? u"CLOB" : u"Unknown";
    case HLV_TYPE_BOOLEAN: return u"Boolean";
    case HLV_TYPE_SMALLINT: return u"SmallInt";
    case HLV_TYPE_INTEGER: return u"Integer";
    case HLV_TYPE_BIGINT: return u"BigInt";
    case HLV_TYPE_FLOAT: return u"Float";
    case HLV_TYPE_DECIMAL: return u"Decimal";
    case HLV_TYPE_DATE: return u"Date";
    case HLV_TYPE_TIME: return u"Time";
    case HLV_TYPE_TIMESTAMP: return u"Timestamp";
    case HLV_TYPE_YEAR_MONTH:
    case HLV_TYPE_DAY_TIME: {
        const char16_t* words = IntervalWords(ADataType, ASubType);
        // The String conversion is needed for the concatenation, since two character pointers
        // cannot be added.
        return words != nullptr ? u"Interval " + String(words) : u"Unknown";
    }
    default: return u"Unknown";
    }
}

String GetDataTypeDefinition(int32_t ADataType, int32_t ASubType, int32_t ALength, int32_t AScale)
{
    // A length of 0 means none was declared and drops the parentheses: 40 gives VarChar(40), 0
    // gives VarChar.
    const auto sized = [&](const char16_t* AName) {
        return ALength != 0 ? String(AName) + u"(" + IntegerToStr(ALength) + u")" : String(AName);
    };
    String text;
    switch (ADataType) {
    case HLV_TYPE_CHAR:
        // An unrecognised subtype falls to the varying-length form here, where GetDataTypeName
        // answers Unknown.
        text = ASubType == HLV_SUBTYPE_FIXED  ? sized(u"Char")
               : ASubType == HLV_SUBTYPE_GUID ? String(u"GUID")
                                              : sized(u"VarChar");
        break;
    case HLV_TYPE_BYTE:
        text = ASubType == HLV_SUBTYPE_FIXED  ? sized(u"Byte")
               : ASubType == HLV_SUBTYPE_GUID ? String(u"GUID")
                                              : sized(u"VarByte");
        break;
    case HLV_TYPE_BLOB: text = ASubType == HLV_SUBTYPE_CLOB ? u"CLOB" : u"BLOB"; break;
    case HLV_TYPE_DECIMAL:
        text = AScale != 0 ? u"Decimal(" + IntegerToStr(HLV_DECIMAL_PRECISION) + u"," + IntegerToStr(AScale) + u")"
                           : u"Decimal";
        break;
    case HLV_TYPE_YEAR_MONTH:
    case HLV_TYPE_DAY_TIME:
        if (IntervalWords(ADataType, ASubType) != nullptr)
            text = GetDataTypeName(ADataType, ASubType);
        break;
    default:
        // Depends on the codes from BOOLEAN (4) to TIMESTAMP (12) staying consecutive. Decimal (9)
        // lies among them but has its own case above. Any other code leaves the text empty.
        if (ADataType >= HLV_TYPE_BOOLEAN && ADataType <= HLV_TYPE_TIMESTAMP)
            text = GetDataTypeName(ADataType, 0);
        break;
    }
    return UpperCaseText(text);
}

String GetIntervalTypeName(int32_t ADataType, int32_t ASubType)
{
    const char16_t* words = IntervalWords(ADataType, ASubType);
    return words != nullptr ? UpperCaseText(words) : String();
}

int32_t GetDataTypeSize(int32_t ACharacterSet, int32_t ADataType, int32_t ALength)
{
    switch (ADataType) {
    // Widened before multiplying: 1,500,000,000 two-byte characters make 3,000,000,000, which is
    // cut to 2,147,483,647 instead of wrapping to a negative size.
    case HLV_TYPE_CHAR: return ClampSize(static_cast<int64_t>(ALength) * CharacterSetCharSize(ACharacterSet));
    case HLV_TYPE_BYTE:
    case HLV_TYPE_BLOB: return ALength;
    case HLV_TYPE_BOOLEAN: return 1;
    case HLV_TYPE_SMALLINT: return 2;
    case HLV_TYPE_INTEGER:
    case HLV_TYPE_DATE:
    case HLV_TYPE_TIME:
    case HLV_TYPE_YEAR_MONTH: return 4;
    case HLV_TYPE_BIGINT:
    case HLV_TYPE_FLOAT:
    case HLV_TYPE_DECIMAL:
    case HLV_TYPE_TIMESTAMP:
    case HLV_TYPE_DAY_TIME: return 8;
    default: return 0;
    }
}

} // namespace hlv
