// ISAM expression token: value buffer, copies, comparisons, the parameter view, the token's packed record, and the
// token predicates of the optimiser and the filter.
#include <algorithm>
#include <cstring>
#include <limits>
#include <stdexcept>

#include "osprax/lib/ospraxlb_errors.h"
#include "osprax/lib/ospraxlb_expr.h"

namespace osprax {

// The range test relies on the enum keeping every operator from eoSUM to eoSTDDEV an aggregate.
// eoLIST lies outside that run and needs its own test, so an aggregate added elsewhere must be
// named here too.
bool IsAggregateOperator(TOSPRAXExprOperator AOperator)
{
    return (AOperator >= eoSUM && AOperator <= eoSTDDEV) || AOperator == eoLIST;
}

// ---- Value buffer and arguments ------------------------------------------------------------------------------------

TOSPRAXExprToken::TOSPRAXExprToken() : FValue(ExprTokenMinimumBufferSize, 0) {}

// The argument list holds plain pointers, so destroying a token does not delete its argument
// tokens; whoever built the tree has to release them.
TOSPRAXExprToken::~TOSPRAXExprToken() = default;

// Sizes of zero or less release the buffer, small sizes settle on exactly the minimum, and larger
// ones only ever grow it. A request that is above the minimum but below the current size changes
// nothing, so the buffer may be longer than the data. Bytes already there are kept and only newly
// added ones are zeroed.
void TOSPRAXExprToken::ResizeValueBuffer(int32_t ASize)
{
    if (ASize <= 0) {
        FValue.clear();
        FValue.shrink_to_fit();
    } else if (ASize <= ExprTokenMinimumBufferSize) {
        // Read before the resize, because afterwards the size equals the minimum and the need to
        // give memory back could no longer be seen.
        const bool shrink = FValue.size() > static_cast<size_t>(ExprTokenMinimumBufferSize);
        FValue.resize(ExprTokenMinimumBufferSize, 0);
        if (shrink)
            FValue.shrink_to_fit();
    } else if (static_cast<size_t>(ASize) > FValue.size()) {
        FValue.resize(static_cast<size_t>(ASize), 0);
    }
}

// Setting the size the token already has returns before the buffer is touched. Growing within the
// existing buffer, say from 4 to 8 bytes, does not clear the added bytes, so the caller must write
// them.
void TOSPRAXExprToken::SetDataSize(int32_t AValue)
{
    if (AValue < 0)
        AValue = 0;
    if (AValue == FDataSize)
        return;
    ResizeValueBuffer(AValue);
    FDataSize = AValue;
}

// The data size counts the trailing zero: "abc" gives size 4, three characters and the terminator.
// IsNull and SubType keep their values, so a caller that turns a null token into a string must
// reset the flag itself. AValue must not view this token's own buffer, which SetDataSize may
// reallocate before the copy.
void TOSPRAXExprToken::SetStringValue(std::string_view AValue)
{
    DataType = fdtString;
    SetDataSize(static_cast<int32_t>(AValue.size()) + 1);
    std::memcpy(FValue.data(), AValue.data(), AValue.size());
    FValue[AValue.size()] = 0;
}

void TOSPRAXExprToken::FreeBitmap()
{
    FBitmap.reset();
}

// True means a new bitmap was created by this call, false that one was already there and keeps its
// contents. After FreeBitmap the next call creates one again.
bool TOSPRAXExprToken::CheckBitmap()
{
    if (FBitmap)
        return false;
    FBitmap = std::make_unique<TOSPRAXSparseBitmap>(true, true);
    return true;
}

// A null result can mean an index out of range or a slot that exists but was never filled; callers
// that must tell them apart have to check the count.
TOSPRAXExprToken* TOSPRAXExprToken::GetArgumentExpToken(int32_t AIndex) const
{
    if (AIndex < 0 || AIndex >= ArgumentCount())
        return nullptr;
    return ArgumentExpTokens[static_cast<size_t>(AIndex)];
}

// Writing past the end grows the list and fills the gap with null: index 3 on a list of one leaves
// slots 1 and 2 null, which readers must expect. A pointer replaced here is not deleted.
void TOSPRAXExprToken::SetArgumentExpToken(int32_t AIndex, TOSPRAXExprToken* AValue)
{
    if (AIndex < 0)
        throw std::out_of_range("Negative argument index");
    if (AIndex >= ArgumentCount())
        ArgumentExpTokens.resize(static_cast<size_t>(AIndex) + 1, nullptr);
    ArgumentExpTokens[static_cast<size_t>(AIndex)] = AValue;
}

// ---- Copies ---------------------------------------------------------------------------------------------------------

void TOSPRAXExprToken::Copy(const TOSPRAXExprToken& AExpTokenToCopy)
{
    // The bitmap and the three pack offsets are not copied, so this token keeps its own.
    const TOSPRAXExprToken& s = AExpTokenToCopy;
    if (&s == this)
        return;
    TokenLiteral = s.TokenLiteral;
    TokenType = s.TokenType;
    TokenOperator = s.TokenOperator;
    OptimizeLevel = s.OptimizeLevel;
    OptimizeCount = s.OptimizeCount;
    OptimizeCost = s.OptimizeCost;
    Level = s.Level;
    FieldName = s.FieldName;
    FieldNumber = s.FieldNumber;
    SourceAlias = s.SourceAlias;
    DataSource = s.DataSource;
    SourceObject = s.SourceObject;
    IsParameter = s.IsParameter;
    CopyValue(s);
    PartialLength = s.PartialLength;
    CaseInsensitive = s.CaseInsensitive;
    Descending = s.Descending;
    // Links are copied as they stand and no sub-token is cloned. Both tokens then refer to the
    // same operands, and a caller building a separate tree must repoint them.
    UpperExpToken = s.UpperExpToken;
    LeftExpToken = s.LeftExpToken;
    RightExpToken = s.RightExpToken;
    ArgumentExpTokens = s.ArgumentExpTokens;
}

void TOSPRAXExprToken::CopyValue(const TOSPRAXExprToken& AExpTokenToCopy)
{
    const TOSPRAXExprToken& s = AExpTokenToCopy;
    if (&s == this)
        return;
    // The buffer takes the source's size by the buffer rule, then the source's whole buffer; the size field follows
    // as it is (the buffer then holds at least that many bytes).
    ResizeValueBuffer(s.ValueBufferSize());
    // The source's bytes fit because the resize never leaves this buffer shorter than the
    // source's. It can be longer, in which case the bytes past the copied part keep their old
    // contents.
    if (!s.FValue.empty())
        std::memcpy(FValue.data(), s.FValue.data(), s.FValue.size());
    IsNull = s.IsNull;
    InvalidValue = s.InvalidValue;
    DataType = s.DataType;
    SubType = s.SubType;
    FDataSize = s.FDataSize;
    DataDecimals = s.DataDecimals;
}

// Gives this token the other's type but not its value: the result is null over a zeroed buffer.
void TOSPRAXExprToken::CopyAttributes(const TOSPRAXExprToken& AExpTokenToCopy)
{
    IsNull = true;
    InvalidValue = AExpTokenToCopy.InvalidValue;
    DataType = AExpTokenToCopy.DataType;
    SubType = AExpTokenToCopy.SubType;
    DataDecimals = AExpTokenToCopy.DataDecimals;
    // Strings and memos count their terminator, so their empty value has size 1 rather than 0.
    if (DataType == fdtString || (DataType == fdtBlob && SubType == fstMemo)) {
        ResizeValueBuffer(1);
        FDataSize = 1;
    } else {
        // The field is set directly because SetDataSize(0) would release the buffer when the size
        // changes.
        FDataSize = 0;
    }
    std::fill(FValue.begin(), FValue.end(), 0);
}

// ---- Comparisons ----------------------------------------------------------------------------------------------------

bool TOSPRAXExprToken::Compare(const TOSPRAXExprToken& AExpTokenToCompare) const
{
    // Only this token's own attributes are compared; operands and arguments are not visited, so
    // comparing whole expressions needs a walk by the caller. Names match without regard to case.
    const TOSPRAXExprToken& o = AExpTokenToCompare;
    if (TokenType != o.TokenType || TokenOperator != o.TokenOperator ||
        CompareTextNoCase(FieldName, o.FieldName) != 0 || CompareTextNoCase(SourceAlias, o.SourceAlias) != 0 ||
        PartialLength != o.PartialLength || CaseInsensitive != o.CaseInsensitive || Descending != o.Descending ||
        DataType != o.DataType || SubType != o.SubType || FDataSize != o.FDataSize || DataDecimals != o.DataDecimals)
        return false;
    // For anything but a constant the value is not part of the identity: two references to the
    // same column match whatever they currently hold.
    if (TokenType != etCONST)
        return true;
    if (IsNull != o.IsNull)
        return false;
    // One length serves both buffers because unequal data sizes were already rejected above.
    return FDataSize == 0 || std::memcmp(FValue.data(), o.FValue.data(), static_cast<size_t>(FDataSize)) == 0;
}

namespace {

// Copying the bytes avoids a misaligned or wrongly typed pointer read, since record buffers need
// not be aligned for T.
template <class T> T ReadRaw(const uint8_t* ABuffer)
{
    T value;
    std::memcpy(&value, ABuffer, sizeof(T));
    return value;
}

} // namespace

// ABufferDataSize matters only for strings and blobs. For the other types the caller must supply
// at least the type's full width, such as 4 bytes for an integer. IsNull is not consulted, so
// nulls have to be handled before the call.
bool TOSPRAXExprToken::CompareValue(const uint8_t* ABuffer, int32_t ABufferDataSize) const
{
    if (ABuffer == nullptr || FValue.empty())
        return false;
    const uint8_t* own = FValue.data();
    switch (DataType) {
    case fdtString:
    case fdtBlob:
        // The terminator counts here as well: "abc" stored by SetStringValue has size 4 and does
        // not match a 3-byte buffer.
        return ABufferDataSize == FDataSize &&
               (FDataSize == 0 || std::memcmp(own, ABuffer, static_cast<size_t>(FDataSize)) == 0);
    case fdtDate:
    case fdtInteger:
        return ReadRaw<int32_t>(own) == ReadRaw<int32_t>(ABuffer);
    case fdtBoolean:
        // Any nonzero word is true, so 1 and 65535 compare equal.
        return (ReadRaw<uint16_t>(own) != 0) == (ReadRaw<uint16_t>(ABuffer) != 0);
    case fdtSmallInt:
    case fdtWord:
        return ReadRaw<uint16_t>(own) == ReadRaw<uint16_t>(ABuffer);
    case fdtFloat:
    case fdtTimestamp:
        return ReadRaw<double>(own) == ReadRaw<double>(ABuffer);
    case fdtBCD:
        // Both sides are converted first, so encodings that differ in bytes but give the same
        // currency value are equal.
        return BCDValueToCurr(ReadRaw<TBcd>(own)) == BCDValueToCurr(ReadRaw<TBcd>(ABuffer));
    case fdtLargeInt:
        return ReadRaw<int64_t>(own) == ReadRaw<int64_t>(ABuffer);
    default:
        // Times, bytes, varbytes and unknown types never compare equal.
        return false;
    }
}

// ---- Parameter view -------------------------------------------------------------------------------------------------

namespace {

// The terminator is taken off before the test: 512 characters have data size 513 and stay a
// string, while 513 characters have size 514 and count as long.
bool IsLongString(const TOSPRAXExprToken& AToken)
{
    return AToken.DataType == fdtString && AToken.DataSize() - 1 > 512;
}

} // namespace

// A long string is presented to parameters as a memo blob while the token itself stays a string.
// Type, subtype, size and data all decide through IsLongString, so a changed limit must stay in
// that one place.
uint8_t TOSPRAXExprToken::GetParamDataType() const
{
    return IsLongString(*this) ? fdtBlob : DataType;
}

uint8_t TOSPRAXExprToken::GetParamSubType() const
{
    return IsLongString(*this) ? fstMemo : SubType;
}

// For blobs and long strings this is the size of the length-and-pointer pair GetParamData writes,
// not the length of the value.
int32_t TOSPRAXExprToken::GetParamDataSize() const
{
    return IsLongString(*this) || DataType == fdtBlob ? ExprParamBlobSize : FDataSize;
}

// ABuffer must have room for GetParamDataSize bytes. Plain values are copied into it directly, and
// nothing written there tells whether the value is null.
void TOSPRAXExprToken::GetParamData(uint8_t* ABuffer) const
{
    if (!IsLongString(*this) && DataType != fdtBlob) {
        if (FDataSize > 0)
            std::memcpy(ABuffer, FValue.data(), static_cast<size_t>(FDataSize));
        return;
    }
    int32_t length = 0;
    uint8_t* block = nullptr;
    if (!IsNull) {
        length = SubType == fstMemo ? FDataSize - 1 : FDataSize;
        if (length < 0)
            length = 0;
        if (length > 0) {
            int32_t size = 0;
            // The block is not freed here: its address goes out through ABuffer, and the receiver
            // takes over releasing it. A null or empty value allocates nothing and yields length 0
            // with a null pointer.
            ReallocBuffer(length, block, size, false);
            std::memcpy(block, FValue.data(), static_cast<size_t>(length));
        }
    }
    std::memcpy(ABuffer, &length, 4);
    // The pointer sits right after the 4-byte length, where it may be misaligned, so it is copied
    // bytewise and must be read back the same way.
    std::memcpy(ABuffer + 4, &block, sizeof(block));
}

// ---- Packed record --------------------------------------------------------------------------------------------------

namespace {

// The smallest record: 19 length prefixes, empty texts and value, the fixed items.
constexpr int32_t MinimumRecordSize = 19 * 4 + 3 + 2 + 4 + 1 + 4 + 5 + 16;

// Writes each item as a 4-byte length, lowest byte first, followed by its bytes. It overwrites
// from the start position and extends the vector when needed; the vector is held by reference and
// must outlive the writer.
class TRecordWriter {
public:
    TRecordWriter(std::vector<uint8_t>& ABuffer, int32_t APos) : FBuffer(ABuffer), FPos(APos) {}

    void Item(const void* AData, int32_t ALength)
    {
        // Summed in 64 bits so that an oversized record is detected instead of wrapping around to
        // a negative position.
        const int64_t end = static_cast<int64_t>(FPos) + 4 + ALength;
        if (end > std::numeric_limits<int32_t>::max())
            throw std::length_error("Packed expression too large");
        if (FBuffer.size() < static_cast<size_t>(end))
            FBuffer.resize(static_cast<size_t>(end), 0);
        const uint32_t length = static_cast<uint32_t>(ALength);
        // Taken after the resize, which may have moved the storage.
        uint8_t* p = FBuffer.data() + FPos;
        for (int i = 0; i < 4; ++i)
            p[i] = static_cast<uint8_t>(length >> (8 * i));
        if (ALength > 0)
            std::memcpy(p + 4, AData, static_cast<size_t>(ALength));
        FPos = static_cast<int32_t>(end);
    }
    void Text(const std::string& AText) { Item(AText.data(), static_cast<int32_t>(AText.size())); }
    template <class T> void Fixed(T AValue)
    {
        // Shifting makes the byte order independent of the machine: a 16-bit 258 becomes length 2,
        // then the bytes 2 and 1.
        uint8_t bytes[sizeof(T)];
        for (size_t i = 0; i < sizeof(T); ++i)
            bytes[i] = static_cast<uint8_t>(static_cast<uint64_t>(AValue) >> (8 * i));
        Item(bytes, static_cast<int32_t>(sizeof(T)));
    }
    int32_t Pos() const { return FPos; }

private:
    std::vector<uint8_t>& FBuffer;
    int32_t FPos;
};

// Reads back what TRecordWriter writes, checking each length before using it. The checks depend on
// RaisePackedExpressionError not returning.
class TRecordReader {
public:
    TRecordReader(const uint8_t* ABuffer, int32_t ASize, int32_t APos) : FBuffer(ABuffer), FSize(ASize), FPos(APos)
    {
        if (ABuffer == nullptr || APos < 0 || APos > ASize)
            RaisePackedExpressionError("record outside the buffer");
    }

    // The length of the next item, checked against the bytes left.
    int32_t Length()
    {
        // Subtracting cannot overflow, since the position starts between 0 and the size and each
        // step stays within it; adding 4 to the position could.
        if (FSize - FPos < 4)
            RaisePackedExpressionError("item past the end of the buffer");
        uint32_t length = 0;
        for (int i = 0; i < 4; ++i)
            length |= static_cast<uint32_t>(FBuffer[FPos + i]) << (8 * i);
        FPos += 4;
        // Compared unsigned, so a length with its top bit set is rejected as too large rather than
        // taken as negative.
        if (length > static_cast<uint32_t>(FSize - FPos))
            RaisePackedExpressionError("item past the end of the buffer");
        return static_cast<int32_t>(length);
    }
    std::string Text()
    {
        const int32_t length = Length();
        std::string text(reinterpret_cast<const char*>(FBuffer + FPos), static_cast<size_t>(length));
        FPos += length;
        return text;
    }
    template <class T> T Fixed()
    {
        if (Length() != static_cast<int32_t>(sizeof(T)))
            RaisePackedExpressionError("item of the wrong size");
        uint64_t value = 0;
        for (size_t i = 0; i < sizeof(T); ++i)
            value |= static_cast<uint64_t>(FBuffer[FPos + static_cast<int32_t>(i)]) << (8 * i);
        FPos += static_cast<int32_t>(sizeof(T));
        return static_cast<T>(value);
    }
    bool Flag() { return Fixed<uint8_t>() != 0; }
    void Bytes(uint8_t* ADest, int32_t ACount)
    {
        if (Length() != ACount)
            RaisePackedExpressionError("value of the wrong size");
        if (ACount > 0)
            std::memcpy(ADest, FBuffer + FPos, static_cast<size_t>(ACount));
        FPos += ACount;
    }
    int32_t Remaining() const { return FSize - FPos; }
    int32_t Pos() const { return FPos; }

private:
    const uint8_t* FBuffer;
    int32_t FSize;
    int32_t FPos;
};

// The first test accepts everything up to fdtWord and so depends on the numbering of the types;
// those between the accepted values are refused.
bool IsKnownDataType(uint8_t AType)
{
    return AType <= fdtWord || AType == fdtVarBytes || AType == fdtLargeInt;
}

// Kinds in either numbering (peers up to 4.05 use 10 and 12 as well).
bool IsPackedTokenType(uint8_t AType)
{
    return AType <= etFUNC || AType == 10 || AType == 12;
}

} // namespace

// Must be kept in step with CopyToBuffer: 19 length prefixes plus the contents. An empty token
// takes 111 bytes; one with the field name "ID" and a 4-byte value takes 117.
int32_t TOSPRAXExprToken::GetTotalPackSize() const
{
    return 19 * 4 + static_cast<int32_t>(TokenLiteral.size()) + 3 + static_cast<int32_t>(FieldName.size()) + 2 + 4 +
           FDataSize + 1 + 4 + 5 + 16;
}

// The order of items is the format, and CopyFromBuffer must read the same sequence. Operands and
// arguments are represented only by offsets and a count, so the pack offsets have to be set before
// this call. Returns the position just past the record.
int32_t TOSPRAXExprToken::CopyToBuffer(std::vector<uint8_t>& ADestBuffer, int32_t ADestBufferPos)
{
    TRecordWriter w(ADestBuffer, ADestBufferPos);
    w.Text(TokenLiteral);
    w.Fixed<uint8_t>(TokenType);
    w.Fixed<uint8_t>(TokenOperator);
    w.Fixed<uint8_t>(OptimizeLevel);
    w.Text(FieldName);
    w.Fixed<uint16_t>(FieldNumber);
    w.Fixed<int32_t>(FDataSize);
    w.Item(FValue.data(), FDataSize);
    w.Fixed<uint8_t>(IsNull ? 1 : 0);
    w.Fixed<int32_t>(PartialLength);
    w.Fixed<uint8_t>(CaseInsensitive ? 1 : 0);
    w.Fixed<uint8_t>(Descending ? 1 : 0);
    w.Fixed<uint8_t>(DataType);
    w.Fixed<uint8_t>(SubType);
    w.Fixed<uint8_t>(DataDecimals);
    w.Fixed<int32_t>(LeftPackOffset);
    w.Fixed<int32_t>(RightPackOffset);
    w.Fixed<int32_t>(ArgumentCount());
    w.Fixed<int32_t>(ArgumentsPackOffset);
    return w.Pos();
}

// Fields are assigned as they are read, so an error partway leaves the token partly overwritten.
// Operand links are not rebuilt: the caller resolves them from the offsets, starting further reads
// where needed.
int32_t TOSPRAXExprToken::CopyFromBuffer(const uint8_t* ASourceBuffer, int32_t ASourceBufferSize,
                                         int32_t ASourceBufferPos)
{
    TRecordReader r(ASourceBuffer, ASourceBufferSize, ASourceBufferPos);
    TokenLiteral = r.Text();
    const uint8_t type = r.Fixed<uint8_t>();
    // Checked before the cast, so the enum field never receives a value outside the accepted
    // kinds.
    if (!IsPackedTokenType(type))
        RaisePackedExpressionError("unknown token kind");
    TokenType = static_cast<TOSPRAXExprTokenType>(type);
    const uint8_t op = r.Fixed<uint8_t>();
    if (op > eoLIST)
        RaisePackedExpressionError("unknown operator");
    TokenOperator = static_cast<TOSPRAXExprOperator>(op);
    const uint8_t level = r.Fixed<uint8_t>();
    if (level > olFull)
        RaisePackedExpressionError("unknown optimisation level");
    OptimizeLevel = static_cast<TOSPRAXOptimizeLevel>(level);
    FieldName = r.Text();
    FieldNumber = r.Fixed<uint16_t>();
    const int32_t dataSize = r.Fixed<int32_t>();
    // The value item follows with its own 4-byte length.
    if (dataSize < 0 || dataSize > r.Remaining() - 4)
        RaisePackedExpressionError("value past the end of the buffer");
    // Sized only after the check above, so a false size cannot cause an allocation beyond the
    // bytes present, and before the copy, which needs the room.
    SetDataSize(dataSize);
    r.Bytes(FValue.data(), dataSize);
    IsNull = r.Flag();
    PartialLength = r.Fixed<int32_t>();
    CaseInsensitive = r.Flag();
    Descending = r.Flag();
    DataType = r.Fixed<uint8_t>();
    if (!IsKnownDataType(DataType))
        RaisePackedExpressionError("unknown data type");
    SubType = r.Fixed<uint8_t>();
    DataDecimals = r.Fixed<uint8_t>();
    LeftPackOffset = r.Fixed<int32_t>();
    RightPackOffset = r.Fixed<int32_t>();
    // The smallest record is 111 bytes, so a 333-byte buffer admits at most 3 arguments. This
    // bounds the allocation below.
    const int32_t count = r.Fixed<int32_t>();
    // Every argument is a record of its own in the bytes that follow.
    if (count < 0 || count > ASourceBufferSize / MinimumRecordSize)
        RaisePackedExpressionError("argument count out of range");
    // The slots stay null until the argument records themselves have been unpacked and linked in.
    ArgumentExpTokens.assign(static_cast<size_t>(count), nullptr);
    ArgumentsPackOffset = r.Fixed<int32_t>();
    return r.Pos();
}

// All malformed records surface under one engine error code; only the appended text tells which
// check failed.
void RaisePackedExpressionError(const std::string& AWhat)
{
    const std::string message = "Invalid packed expression: " + AWhat;
    RaiseEngineError(OSPRAX_REMOTEINVREQUEST, {.Message = message});
}

// ---- Token predicates -----------------------------------------------------------------------------------------------

bool IsUpperLowerFunction(const TOSPRAXExprToken* AToken)
{
    return AToken != nullptr && AToken->TokenType == etFUNC &&
           (AToken->TokenOperator == eoUPPER || AToken->TokenOperator == eoLOWER);
}

bool IsUpperLowerOfColumn(const TOSPRAXExprToken* AToken)
{
    // The argument must be the column itself: UPPER(Name) qualifies, UPPER(LOWER(Name)) does not.
    // The count is tested first so that slot 0 exists when it is read.
    return IsUpperLowerFunction(AToken) && AToken->ArgumentCount() == 1 &&
           AToken->ArgumentExpTokens[0] != nullptr && AToken->ArgumentExpTokens[0]->TokenType == etFIELD;
}

bool IsTextSearchFunction(const TOSPRAXExprToken* AToken)
{
    // A null token is accepted and gives false, so callers can pass an operand link without
    // checking it.
    return AToken != nullptr && AToken->TokenType == etFUNC && AToken->TokenOperator == eoTEXTSEARCH;
}

} // namespace osprax
