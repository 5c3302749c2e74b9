// Native class binding: registry, aliases, binding by signature, member access in native values and flat blocks.
#include "language/app/cvnexternalapi.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "foundation/cvnlists.h"
#include "vm/cvnexternalvalue.h"
#include "vm/cvnvalue.h"

namespace {

const char16_t* const SInvalidFlatValueBlock = u"Invalid flat value block";

[[noreturn]] void RaiseInvalidBlock()
{
    throw ECVNExecutionException(SInvalidFlatValueBlock);
}

// Assembles the bytes lowest first, so the result doesn't depend on the host's byte order or on
// alignment: the bytes 02 01 give 0x0102, which is 258. ASize must not exceed 8, because a shift
// by 64 bits or more is undefined. The bytes must already be known to exist, as nothing is checked
// here.
uint64_t GetLE(const uint8_t* ASource, size_t ASize)
{
    uint64_t value = 0;
    for (size_t i = 0; i < ASize; ++i)
        value |= static_cast<uint64_t>(ASource[i]) << (8 * i);
    return value;
}

// The inverse of GetLE. Bits above ASize bytes are dropped: 0x12345 written with size 2 leaves the
// bytes 45 23.
void PutLE(uint8_t* ADest, uint64_t AValue, size_t ASize)
{
    for (size_t i = 0; i < ASize; ++i)
        ADest[i] = static_cast<uint8_t>(AValue >> (8 * i));
}

// Reads the flat values of a block, one after another, each checked against the bytes left.
class TFlatReader {
public:
    TFlatReader(const void* ABlock, size_t ASize) : FData(static_cast<const uint8_t*>(ABlock)), FLeft(ASize)
    {
        // A null block counts as empty whatever size came with it, so the first Take raises
        // instead of reading through the null pointer.
        if (FData == nullptr)
            FLeft = 0;
    }

    // One value, shaped by the parameter's native type where the tag leaves a choice (nullptr: none).
    TNativeValue Read(const TNativeType* AType)
    {
        // The top bit of the type byte is masked off, so 0x83 selects the same case as 0x03. A
        // read on an exhausted block raises here, before any case is chosen.
        const uint8_t tag = Take(1)[0] & 0x7F;
        switch (static_cast<TCVNValueType>(tag)) {
        case evtBoolean:
            return TNativeValue::FromBoolean(Take(1)[0] != 0);
        // A character comes out as a one-character string, the same shape ValueToNativeValue gives
        // it, so native members see one form whichever way the call came in.
        case evtChar:
            return TNativeValue::FromString(String(1, static_cast<char16_t>(GetLE(Take(2), 2))));
        case evtDouble: {
            // The eight bytes are first gathered as an integer and then copied bit for bit into
            // the double. The memcpy avoids a pointer cast that would break the aliasing rules.
            const uint64_t bits = GetLE(Take(8), 8);
            double value;
            std::memcpy(&value, &bits, sizeof(value));
            return TNativeValue::FromFloat(value);
        }
        case evtExtClass: {
            // Live-object handles: nil stays nil, a stale handle raises.
            const uint64_t handle = GetLE(Take(8), 8);
            if (handle == 0)
                return {};
            const TNativeClassType* type = NativeClassOf(handle);
            if (type == nullptr)
                RaiseInvalidExternalClass();
            return TNativeValue::FromClass(type);
        }
        case evtExtInstance: {
            const uint64_t handle = GetLE(Take(8), 8);
            if (handle == 0)
                return {};
            TNativeObject* object = NativeObjectOf(handle);
            if (object == nullptr)
                RaiseInvalidExternalInstance();
            return TNativeValue::FromObject(object);
        }
        // The eight bytes stay raw here; in the layout of InstanceRecord they are the handle
        // followed by the version. They are copied, so the value doesn't depend on the block
        // afterwards.
        case evtInstance: {
            const uint8_t* payload = Take(8);
            return TNativeValue::FromBytes(TBytes(payload, payload + 8));
        }
        // For an enumeration only the low 32 bits count, taken as a signed number:
        // 0x00000000FFFFFFFF becomes -1 there but stays 4294967295 for every other type.
        case evtInteger: {
            const auto value = static_cast<int64_t>(GetLE(Take(8), 8));
            if (AType != nullptr && AType->Kind == ntkEnumeration)
                return TNativeValue::FromInteger(static_cast<int32_t>(static_cast<uint32_t>(value)));
            return TNativeValue::FromInteger(value);
        }
        case evtString: {
            // The length counts UTF-16 units, not bytes, and is read as a signed number, so a
            // length with the top bit set is refused. "Hi" has the length 2 and takes 4 length
            // bytes plus 4 text bytes after its tag.
            const auto count = static_cast<int32_t>(GetLE(Take(4), 4));
            if (count < 0)
                RaiseInvalidBlock();
            // Take checks the whole text against the bytes left before the string is allocated, so
            // a huge length in a short block raises without reserving memory for it.
            const uint8_t* units = Take(2 * static_cast<size_t>(count));
            String text(static_cast<size_t>(count), u'\0');
            for (int32_t i = 0; i < count; ++i)
                text[static_cast<size_t>(i)] = static_cast<char16_t>(GetLE(units + 2 * i, 2));
            return TNativeValue::FromString(std::move(text));
        }
        // Tags without a case of their own give an empty value and consume only the type byte, so
        // the next value is expected directly behind it. WriteFlatResult writes method and
        // undefined values in just that one-byte form.
        default:
            return {};
        }
    }

private:
    const uint8_t* Take(size_t ACount)
    {
        // The comparison comes before the subtraction because FLeft is unsigned: taking 8 from 3
        // would wrap to a huge count and disable every later check. The returned pointer points
        // into the caller's block and is not a copy.
        if (ACount > FLeft)
            RaiseInvalidBlock();
        const uint8_t* result = FData;
        FData += ACount;
        FLeft -= ACount;
        return result;
    }

    const uint8_t* FData;
    size_t FLeft;
};

std::vector<TNativeValue> ReadFlatValues(int32_t ACount, const void* ABlock, size_t ASize,
                                         const std::vector<TNativeParameter>& AParameters)
{
    // A negative count is refused first, since it would turn into an enormous size when cast for
    // the reservation below.
    if (ACount < 0)
        RaiseInvalidBlock();
    TFlatReader reader(ABlock, ASize);
    std::vector<TNativeValue> values;
    // The count is the caller's claim and isn't yet backed by bytes, so at most 64 places are
    // reserved up front. Each value takes at least one byte, so a count of a million over a
    // 10-byte block raises by the eleventh read at the latest.
    values.reserve(static_cast<size_t>(std::min<int32_t>(ACount, 64)));
    for (int32_t i = 0; i < ACount; ++i) {
        const auto index = static_cast<size_t>(i);
        // Values beyond the declared parameters are still read, but without a type, so an integer
        // there keeps its full 64 bits. Comparing the number of values with the declaration isn't
        // done here.
        values.push_back(reader.Read(index < AParameters.size() ? AParameters[index].Type.get() : nullptr));
    }
    return values;
}

// Reads the one value at the start of the block. An empty block raises, because even an undefined
// value needs its type byte.
TNativeValue ReadFlatValue(const void* ABlock, size_t ASize, const TNativeType* AType)
{
    TFlatReader reader(ABlock, ASize);
    return reader.Read(AType);
}

// The calling thread's result buffer: each flat call overwrites it, so the pointer handed out stays valid until the
// next flat call on the same thread.
thread_local TBytes GFlatResultBuffer;

// The buffer grows but is never shrunk here, so repeated calls mostly reuse the same memory.
// Growing may move it, which invalidates pointers handed out earlier on this thread; callers must
// take the pointer only once they know the full size.
uint8_t* ResultBuffer(size_t ASize)
{
    if (ASize > GFlatResultBuffer.size())
        GFlatResultBuffer.resize(static_cast<size_t>(
            ComputeCapacity64(static_cast<int64_t>(GFlatResultBuffer.size()), static_cast<int64_t>(ASize), 256)));
    return GFlatResultBuffer.data();
}

// Writes a native result by its native type into the thread's buffer.
void WriteFlatResult(const TNativeValue& AValue, const TNativeType* AType, const void*& AResult, int32_t& AResultSize)
{
    const TNativeTypeKind kind = AType != nullptr ? AType->Kind : ntkUnknown;
    // Lays out the tag, then the payload lowest byte first, and reports the total size. An Integer
    // of 258 gives the tag and 02 01 00 00 00 00 00 00, so AResultSize is 9; a Boolean takes 2
    // bytes and a Char 3.
    auto put = [&](TCVNValueType ATag, uint64_t APayload, size_t APayloadSize) {
        uint8_t* out = ResultBuffer(1 + APayloadSize);
        out[0] = ATag;
        PutLE(out + 1, APayload, APayloadSize);
        AResult = out;
        AResultSize = static_cast<int32_t>(1 + APayloadSize);
    };
    switch (kind) {
    case ntkInteger:
    case ntkInt64:
    case ntkSet: // the integer of the members' bits
        put(evtInteger, static_cast<uint64_t>(AValue.AsInteger()), 8);
        return;
    case ntkChar:
    case ntkWideChar:
        put(evtChar, static_cast<uint16_t>(AValue.AsInteger()), 2);
        return;
    case ntkEnumeration:
        if (AType->IsBoolean)
            put(evtBoolean, AValue.AsBoolean() ? 1 : 0, 1);
        else
            put(evtInteger, static_cast<uint64_t>(AValue.AsInteger()), 8);
        return;
    case ntkFloat: {
        const double value = AValue.AsFloat();
        uint64_t bits;
        std::memcpy(&bits, &value, sizeof(bits));
        put(evtDouble, bits, 8);
        return;
    }
    case ntkShortString:
    case ntkAnsiString:
    case ntkWideString:
    case ntkUnicodeString: {
        const String& text = AValue.AsString();
        // The size is reported as int32_t, so the text may have at most (2147483647 - 5) / 2 =
        // 1073741821 units. That longest text needs 5 + 2 * 1073741821 = 2147483647 bytes, exactly
        // the largest size that fits.
        if (text.size() > static_cast<size_t>((std::numeric_limits<int32_t>::max() - 5) / 2))
            throw ECVNExecutionException(u"Invalid flat value block");
        uint8_t* out = ResultBuffer(5 + 2 * text.size());
        out[0] = evtString;
        // The length written is the number of UTF-16 units, which is what TFlatReader expects when
        // it multiplies it by 2.
        PutLE(out + 1, text.size(), 4);
        for (size_t i = 0; i < text.size(); ++i)
            PutLE(out + 5 + 2 * i, text[i], 2);
        AResult = out;
        AResultSize = static_cast<int32_t>(5 + 2 * text.size());
        return;
    }
    // An empty result becomes handle 0, which TFlatReader turns back into an empty value. Other
    // objects travel as a live-object handle rather than as an address, so a receiver has to look
    // them up.
    case ntkClass:
        put(evtExtInstance, AValue.IsEmpty() ? 0 : NativeObjectHandle(AValue.AsObject()), 8);
        return;
    case ntkClassRef:
        put(evtExtClass, AValue.IsEmpty() ? 0 : NativeClassHandle(AValue.AsClass()), 8);
        return;
    case ntkRecord:
        if (AType->Name == u"TCVNInternalInstance") {
            const TBytes& bytes = AValue.AsBytes();
            // The size is checked before GetLE reads eight bytes from the record. GetLE followed
            // by PutLE leaves the byte order as it was, so handle and version arrive in the layout
            // InstanceRecord uses.
            if (bytes.size() != 8)
                throw EReflectionError(u"Invalid native value (TCVNInternalInstance expected)");
            put(evtInstance, GetLE(bytes.data(), 8), 8);
            return;
        }
        if (AType->Name == u"TCVNInternalMethod") {
            // Method values travel as the type byte alone.
            put(evtMethod, 0, 0);
            return;
        }
        break;
    default:
        break;
    }
    // Reached by kinds without a flat form, by records other than the two named above and by a
    // missing type. The caller still gets a valid block of size 1 rather than a null pointer.
    put(evtUndefined, 0, 0);
}

// Sets only the instance side and leaves the class side at its default; ClassReceiver does the
// opposite. The overloads below differ only in which of the two they use.
TNativeReceiver InstanceReceiver(TNativeObject* AInstance)
{
    TNativeReceiver receiver;
    receiver.Instance = AInstance;
    return receiver;
}

TNativeReceiver ClassReceiver(const TNativeClassType* AClass)
{
    TNativeReceiver receiver;
    receiver.Class = AClass;
    return receiver;
}

// Accepts ASCII letters, digits and underscores, with no digit in front: "_a1" passes, while "1a",
// "a-b", an empty text and accented letters fail. The registry uses it to refuse aliases.
bool IsIdentifierText(std::u16string_view AText)
{
    if (AText.empty())
        return false;
    auto letter = [](char16_t c) { return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') || c == u'_'; };
    if (!letter(AText[0]))
        return false;
    for (char16_t c : AText)
        if (!letter(c) && !(c >= u'0' && c <= u'9'))
            return false;
    return true;
}

} // namespace

// Booleans are described as enumerations with a flag, so the kind alone doesn't tell them apart. A
// missing type counts as not Boolean.
bool IsBooleanType(const TNativeType* AType)
{
    return AType != nullptr && AType->Kind == ntkEnumeration && AType->IsBoolean;
}

namespace {

// The name is compared exactly, including case, unlike the class and member names, which go
// through SameText.
bool IsRecordNamed(const TNativeType* AType, std::u16string_view AName)
{
    return AType != nullptr && AType->Kind == ntkRecord && AType->Name == AName;
}

// The 8 record bytes of an instance: handle, then version.
TNativeValue InstanceRecord(TCVNInstance AInstance)
{
    TBytes bytes(8);
    PutLE(bytes.data(), static_cast<uint32_t>(AInstance.Handle), 4);
    PutLE(bytes.data() + 4, static_cast<uint32_t>(AInstance.Version), 4);
    return TNativeValue::FromBytes(std::move(bytes));
}

// True for enumerations that programs see as plain integers. Booleans are left out because they
// have a value type of their own.
bool IsOtherEnumeration(const TNativeType* AType)
{
    return AType != nullptr && AType->Kind == ntkEnumeration && !AType->IsBoolean;
}

} // namespace

namespace {

// A value carried through the reflection facility.
class TCVNValueBox final : public TNativeOpaqueValue {
public:
    explicit TCVNValueBox(const TCVNValue& AValue) : FValue(AValue) {}
    // Const because the box is shared: copies of the native value may refer to the same box, and
    // none of them may change what the others carry.
    const TCVNValue FValue;
};

} // namespace

TNativeTypeRef CVNValueNativeType()
{
    // Created on the first call and kept, so every caller gets the same type. ValueToNativeValue
    // recognises it by this record name, so the two texts must stay equal.
    static const TNativeTypeRef type = NativeTypes::Record(u"TCVNValue", sizeof(TCVNValue));
    return type;
}

// Boxes a copy of the value, so the caller's variable may change or go away while native code
// still holds the result.
TNativeValue CVNValueToNative(const TCVNValue& AValue)
{
    return TNativeValue::FromOpaque(std::make_shared<const TCVNValueBox>(AValue));
}

// Gives null when the opaque datum isn't a value box. The pointer leads into the box, so it may be
// used only while some native value still holds that box; NativeValueToValue copies from it at
// once.
const TCVNValue* NativeToCVNValue(const TNativeValue& AValue)
{
    const auto* box = dynamic_cast<const TCVNValueBox*>(AValue.AsOpaque());
    return box ? &box->FValue : nullptr;
}

// The order of the tests matters: a boxed value wins over the declared type, then the types that
// fix the result themselves are handled, and only then does the kind of the value decide. What no
// branch takes ends as Undefined.
void NativeValueToValue(const TNativeValue& ASource, const TNativeType* AType, TCVNValue& AValue)
{
    if (const TCVNValue* carried = NativeToCVNValue(ASource)) {
        // A value record comes back unchanged, whatever the declared type says.
        AValue = *carried;
        return;
    }
    // An empty value isn't taken here; it goes on to the switch below and becomes a nil native
    // instance.
    if (IsOtherEnumeration(AType) && !ASource.IsEmpty()) {
        AValue.SetInteger(ASource.AsInteger());
        return;
    }
    const TNativeTypeKind kind = AType != nullptr ? AType->Kind : ntkUnknown;
    if (kind == ntkDynArray) {
        // A new array (no other value sees it), each element converted by the element type.
        const std::vector<TNativeValue> empty;
        // An empty native value is treated as an array of length zero, not as Undefined, so a
        // program can ask for its length.
        const std::vector<TNativeValue>& elements = ASource.IsEmpty() ? empty : ASource.AsArray();
        TCVNValue array;
        array.SetArrayLength(static_cast<int64_t>(elements.size()));
        for (size_t i = 0; i < elements.size(); ++i) {
            // Each element gets a fresh value and the recursion handles nested arrays: an array of
            // arrays of integers passes through here once per level. Without an element type the
            // kind of each element decides.
            TCVNValue element;
            NativeValueToValue(elements[i], AType->ElementType.get(), element);
            array.SetArrayValue(static_cast<int64_t>(i), element);
        }
        // AValue is replaced only after every element has been converted, so an exception in the
        // middle leaves the caller's value as it was.
        AValue = std::move(array);
        return;
    }
    if (kind == ntkSet && !ASource.IsEmpty()) {
        // Programs hold a set as the integer of its members' bits (member n is bit n).
        AValue.SetInteger(ASource.AsInteger());
        return;
    }
    // An empty set value also ends here, since the branch above takes only sets that hold one. A
    // method is undefined at this point unless it came back in its box, which was handled first.
    if (kind == ntkVariant || kind == ntkSet || kind == ntkMethod) {
        // Kinds the virtual machine has no value for.
        AValue.Undefine();
        return;
    }
    switch (ASource.Kind()) {
    case TNativeValue::nvkEmpty:
        // A nil object, class reference or pointer: a nil native instance in the program.
        AValue.SetExtInstance(0);
        return;
    case TNativeValue::nvkBoolean:
        AValue.SetBoolean(ASource.AsBoolean());
        return;
    // The same integer 65 becomes the Char "A" for a character type, True for a Boolean type and
    // the Integer 65 for any other type, or for none.
    case TNativeValue::nvkInteger:
        // Characters and Booleans travel as integers: the declared type tells them apart.
        if (kind == ntkChar || kind == ntkWideChar)
            AValue.SetChar(static_cast<char16_t>(ASource.AsInteger()));
        else if (IsBooleanType(AType))
            AValue.SetBoolean(ASource.AsBoolean());
        else
            AValue.SetInteger(ASource.AsInteger());
        return;
    case TNativeValue::nvkFloat:
        AValue.SetDouble(ASource.AsFloat());
        return;
    // A character type with a string of another length, such as "" or "ab", keeps the whole text
    // as a String instead of losing characters.
    case TNativeValue::nvkString:
        // A character member may hand back its character as a one-character string.
        if ((kind == ntkChar || kind == ntkWideChar) && ASource.AsString().size() == 1)
            AValue.SetChar(ASource.AsString()[0]);
        else
            AValue.SetString(ASource.AsString());
        return;
    case TNativeValue::nvkObject:
        SetLiveObject(AValue, ASource.AsObject());
        return;
    case TNativeValue::nvkClass:
        SetLiveClass(AValue, ASource.AsClass());
        return;
    // Without the dynamic array type the type of the elements isn't known here, so both kinds
    // leave the switch and end as Undefined.
    case TNativeValue::nvkArray:
        // A dynamic array where its type is not declared as one.
    case TNativeValue::nvkOpaque:
        // A datum of another layer (a value record was taken above).
        break;
    case TNativeValue::nvkBytes:
        // Both the record name and the size of 8 must match before the two halves are read. This
        // undoes InstanceRecord: the bytes 01 00 00 00 02 00 00 00 give handle 1 and version 2.
        if (IsRecordNamed(AType, u"TCVNInternalInstance") && ASource.AsBytes().size() == 8) {
            const TBytes& bytes = ASource.AsBytes();
            TCVNInstance instance;
            instance.Handle = static_cast<int32_t>(GetLE(bytes.data(), 4));
            instance.Version = static_cast<int32_t>(GetLE(bytes.data() + 4, 4));
            AValue.SetInstance(instance);
            return;
        }
        // A method record would carry a routine from native memory: never trusted, so Undefined like any other
        // record.
        break;
    }
    AValue.Undefine();
}

// The declared type decides only for enumerations and records. Otherwise the value's own type
// does, so an Integer passed for a floating-point parameter leaves here as an integer, and any
// further conversion is up to the reflection layer.
TNativeValue ValueToNativeValue(const TCVNValue& AValue, const TNativeType* AType)
{
    // Keeps the low 32 bits as a signed number, as TFlatReader does, so an enumeration has the
    // same native form on both paths: 4294967298, which is 2^32 + 2, becomes 2.
    if (IsOtherEnumeration(AType))
        return TNativeValue::FromInteger(static_cast<int32_t>(static_cast<uint32_t>(AValue.GetAsInteger())));
    if (AType != nullptr && AType->Kind == ntkRecord) {
        if (AType->Name == u"TCVNValue")
            return CVNValueToNative(AValue);
        if (AType->Name == u"TCVNInstance" || AType->Name == u"TCVNInternalInstance") {
            // The type is tested before the handle is taken, so a value of another type raises a
            // conversion error instead of having its content read as handle and version.
            if (AValue.GetType() != evtInstance)
                AValue.RaiseConversionError();
            return InstanceRecord(AValue.GetAsInstance());
        }
        if (AType->Name == u"TCVNMethod" || AType->Name == u"TCVNInternalMethod") {
            if (AValue.GetType() != evtMethod)
                AValue.RaiseConversionError();
            // The method value itself, boxed: native code may keep it and hand it back, never call it.
            return CVNValueToNative(AValue);
        }
        // Other record types have no counterpart among program values, so the member receives an
        // empty native value whatever the program passed.
        return {};
    }
    switch (AValue.GetType()) {
    case evtBoolean:
        return TNativeValue::FromBoolean(AValue.GetAsBoolean());
    case evtChar:
        return TNativeValue::FromString(String(1, AValue.GetAsChar()));
    case evtDouble:
        return TNativeValue::FromFloat(AValue.GetAsDouble());
    case evtInteger:
        return TNativeValue::FromInteger(AValue.GetAsInteger());
    case evtString:
        return TNativeValue::FromString(AValue.GetAsString());
    // Nil is answered before the lookup, because it names no object; only a non-nil handle has to
    // be found in the table.
    case evtExtInstance:
        // Through the live-object table: a stale handle, or one of a module, raises.
        return AValue.IsNil() ? TNativeValue() : TNativeValue::FromObject(LiveObjectOf(AValue));
    case evtExtClass:
        return AValue.IsNil() ? TNativeValue() : TNativeValue::FromClass(LiveClassOf(AValue));
    case evtInstance:
        // Only a declared instance record carries a script object (above); untyped, it is no native datum.
        return {};
    default:
        // Class and Routine values point at the program's own nodes and instructions, which are no native objects.
        return {};
    }
}

// ---- TCVNExternalProperty -------------------------------------------------------------------------------------------

TCVNExternalProperty::TCVNExternalProperty(std::u16string_view AClassName, const TNativeProperty* APropertyData)
    : TCVNExternalMember(AClassName, APropertyData->Name), FPropertyData(APropertyData)
{
}

// Member access comes in three forms: native values as here, flat blocks, and program values with
// a live-object handle. All three end in the same reflection accessor and differ only in how
// receiver and value are converted.
void TCVNExternalProperty::GetValue(TNativeObject* AInstance, TNativeValue& AResult) const
{
    AResult = FPropertyData->GetValue(InstanceReceiver(AInstance));
}

void TCVNExternalProperty::GetValue(const TNativeClassType* AClass, TNativeValue& AResult) const
{
    AResult = FPropertyData->GetValue(ClassReceiver(AClass));
}

void TCVNExternalProperty::SetValue(TNativeObject* AInstance, const TNativeValue& ASource) const
{
    FPropertyData->SetValue(InstanceReceiver(AInstance), ASource);
}

void TCVNExternalProperty::SetValue(const TNativeClassType* AClass, const TNativeValue& ASource) const
{
    FPropertyData->SetValue(ClassReceiver(AClass), ASource);
}

// The getter has finished before WriteFlatResult touches the thread's buffer, so a getter that
// itself makes flat calls on this thread can't overwrite this result.
void TCVNExternalProperty::GetValue(TNativeObject* AInstance, const void*& AResult, int32_t& AResultSize) const
{
    WriteFlatResult(FPropertyData->GetValue(InstanceReceiver(AInstance)), TypeData().get(), AResult, AResultSize);
}

void TCVNExternalProperty::GetValue(const TNativeClassType* AClass, const void*& AResult, int32_t& AResultSize) const
{
    WriteFlatResult(FPropertyData->GetValue(ClassReceiver(AClass)), TypeData().get(), AResult, AResultSize);
}

// The block is decoded before the setter is called, so a truncated block raises without the
// property being changed.
void TCVNExternalProperty::SetValue(TNativeObject* AInstance, const void* ASource, size_t ASourceSize) const
{
    FPropertyData->SetValue(InstanceReceiver(AInstance), ReadFlatValue(ASource, ASourceSize, TypeData().get()));
}

void TCVNExternalProperty::SetValue(const TNativeClassType* AClass, const void* ASource, size_t ASourceSize) const
{
    FPropertyData->SetValue(ClassReceiver(AClass), ReadFlatValue(ASource, ASourceSize, TypeData().get()));
}

// ---- TCVNExternalArrayProperty --------------------------------------------------------------------------------------

TCVNExternalArrayProperty::TCVNExternalArrayProperty(std::u16string_view AClassName,
                                                     const TNativeIndexedProperty* APropertyData,
                                                     const TCVNExternalAPIManager* AManager)
    : TCVNExternalMember(AClassName, APropertyData->Name), FPropertyData(APropertyData), FManager(AManager)
{
}

// Built from the getter's parameters and composed anew on every call, so a type alias registered
// after the class already counts in the next binding.
String TCVNExternalArrayProperty::Signature() const
{
    return FManager->SignatureText(FPropertyData->ReadParameters);
}

// The text must match as a whole, parameter names and separators included: "Index: Integer"
// doesn't bind to a property declared with "AIndex: Integer".
bool TCVNExternalArrayProperty::Bind(std::u16string_view AParameters) const
{
    return SameText(Signature(), AParameters);
}

void TCVNExternalArrayProperty::GetValue(TNativeObject* AInstance, std::span<const TNativeValue> AIndexes,
                                         TNativeValue& AResult) const
{
    AResult = FPropertyData->GetValue(InstanceReceiver(AInstance), AIndexes);
}

void TCVNExternalArrayProperty::GetValue(const TNativeClassType* AClass, std::span<const TNativeValue> AIndexes,
                                         TNativeValue& AResult) const
{
    AResult = FPropertyData->GetValue(ClassReceiver(AClass), AIndexes);
}

void TCVNExternalArrayProperty::SetValue(TNativeObject* AInstance, std::span<const TNativeValue> AIndexes,
                                         const TNativeValue& ASource) const
{
    FPropertyData->SetValue(InstanceReceiver(AInstance), AIndexes, ASource);
}

void TCVNExternalArrayProperty::SetValue(const TNativeClassType* AClass, std::span<const TNativeValue> AIndexes,
                                         const TNativeValue& ASource) const
{
    FPropertyData->SetValue(ClassReceiver(AClass), AIndexes, ASource);
}

// The indexes are decoded into values of their own first. A caller may therefore pass a block that
// lies in this thread's result buffer, although the result written afterwards reuses that buffer.
void TCVNExternalArrayProperty::GetValue(TNativeObject* AInstance, int32_t AIndexCount, const void* AIndexes,
                                         size_t AIndexesSize, const void*& AResult, int32_t& AResultSize) const
{
    const auto indexes = ReadFlatValues(AIndexCount, AIndexes, AIndexesSize, IndexData());
    WriteFlatResult(FPropertyData->GetValue(InstanceReceiver(AInstance), indexes), TypeData().get(), AResult,
                    AResultSize);
}

void TCVNExternalArrayProperty::GetValue(const TNativeClassType* AClass, int32_t AIndexCount, const void* AIndexes,
                                         size_t AIndexesSize, const void*& AResult, int32_t& AResultSize) const
{
    const auto indexes = ReadFlatValues(AIndexCount, AIndexes, AIndexesSize, IndexData());
    WriteFlatResult(FPropertyData->GetValue(ClassReceiver(AClass), indexes), TypeData().get(), AResult, AResultSize);
}

// Indexes and new value come in separate blocks with separate sizes: the indexes are shaped by the
// index parameters, the value by the property's type. Both are decoded before the setter runs.
void TCVNExternalArrayProperty::SetValue(TNativeObject* AInstance, int32_t AIndexCount, const void* AIndexes,
                                         size_t AIndexesSize, const void* ASource, size_t ASourceSize) const
{
    const auto indexes = ReadFlatValues(AIndexCount, AIndexes, AIndexesSize, IndexData());
    FPropertyData->SetValue(InstanceReceiver(AInstance), indexes, ReadFlatValue(ASource, ASourceSize, TypeData().get()));
}

void TCVNExternalArrayProperty::SetValue(const TNativeClassType* AClass, int32_t AIndexCount, const void* AIndexes,
                                         size_t AIndexesSize, const void* ASource, size_t ASourceSize) const
{
    const auto indexes = ReadFlatValues(AIndexCount, AIndexes, AIndexesSize, IndexData());
    FPropertyData->SetValue(ClassReceiver(AClass), indexes, ReadFlatValue(ASource, ASourceSize, TypeData().get()));
}

// ---- Binding of external declarations ------------------------------------------------------------------------------

namespace {

// The receiver a binding call names: a native class, or a native object (nil raises).
// The receiver a binding call names: a live-object handle of a native class or a native object (nil or stale raise).
TNativeReceiver BindingReceiver(intptr_t AObject, bool AIsClass)
{
    // The handle is looked up on every access and not cached, so an object that has gone since the
    // last call raises here instead of being used. AIsClass must say which kind of handle it is,
    // as it picks the lookup.
    TNativeReceiver receiver;
    if (AIsClass) {
        receiver.Class = NativeClassOf(static_cast<TNativeHandle>(AObject));
        if (receiver.Class == nullptr)
            RaiseInvalidExternalClass();
    } else {
        receiver.Instance = NativeObjectOf(static_cast<TNativeHandle>(AObject));
        if (receiver.Instance == nullptr)
            RaiseInvalidExternalInstance();
    }
    return receiver;
}

// Shared by the four overrides that answer the form their kind of property doesn't have: indexed
// access to a plain property and plain access to an indexed one. It never returns, so those
// overrides leave their outputs untouched.
[[noreturn]] void RaiseBindingMismatch(const String& AName)
{
    throw ECVNExecutionException(u"Internal error: external property " + AName + u" called with the wrong form");
}

} // namespace

void TCVNExternalProperty::GetValue(intptr_t AObject, bool AIsClass, TCVNValue& AValue) const
{
    NativeValueToValue(FPropertyData->GetValue(BindingReceiver(AObject, AIsClass)), TypeData().get(), AValue);
}

void TCVNExternalProperty::SetValue(intptr_t AObject, bool AIsClass, const TCVNValue& AValue) const
{
    // The receiver is resolved in a statement of its own, which fixes the order: a nil or stale
    // handle is reported before any error from converting the value.
    const TNativeReceiver receiver = BindingReceiver(AObject, AIsClass);
    FPropertyData->SetValue(receiver, ValueToNativeValue(AValue, TypeData().get()));
}

// A plain property takes no indexes, so reaching this override means the caller chose the wrong
// kind of access.
void TCVNExternalProperty::GetArrayValue(intptr_t, bool, const std::vector<TCVNValue*>&, TCVNValue&) const
{
    RaiseBindingMismatch(FName);
}

void TCVNExternalProperty::SetArrayValue(intptr_t, bool, const std::vector<TCVNValue*>&, const TCVNValue&) const
{
    RaiseBindingMismatch(FName);
}

// Converts the index values of a program by the declared index types. Indexes beyond the
// declaration are converted by their own type and passed on, so the count isn't checked at this
// point.
std::vector<TNativeValue> TCVNExternalArrayProperty::NativeIndexes(const std::vector<TCVNValue*>& AIndexes) const
{
    const std::vector<TNativeParameter>& parameters = IndexData();
    std::vector<TNativeValue> indexes;
    indexes.reserve(AIndexes.size());
    for (size_t i = 0; i < AIndexes.size(); ++i) {
        // A missing index raises before it is dereferenced; no default takes its place.
        if (AIndexes[i] == nullptr)
            throw ECVNExecutionException(u"Value is undefined");
        indexes.push_back(ValueToNativeValue(*AIndexes[i], i < parameters.size() ? parameters[i].Type.get() : nullptr));
    }
    return indexes;
}

// The counterpart of the refusal in TCVNExternalProperty: an indexed property can't be reached
// without indexes.
void TCVNExternalArrayProperty::GetValue(intptr_t, bool, TCVNValue&) const
{
    RaiseBindingMismatch(FName);
}

void TCVNExternalArrayProperty::SetValue(intptr_t, bool, const TCVNValue&) const
{
    RaiseBindingMismatch(FName);
}

void TCVNExternalArrayProperty::GetArrayValue(intptr_t AObject, bool AIsClass, const std::vector<TCVNValue*>& AIndexes,
                                              TCVNValue& AValue) const
{
    const TNativeReceiver receiver = BindingReceiver(AObject, AIsClass);
    // Converted after the receiver and before the accessor runs, so neither a bad handle nor a bad
    // index ever reaches native code.
    const std::vector<TNativeValue> indexes = NativeIndexes(AIndexes);
    NativeValueToValue(FPropertyData->GetValue(receiver, indexes), TypeData().get(), AValue);
}

void TCVNExternalArrayProperty::SetArrayValue(intptr_t AObject, bool AIsClass, const std::vector<TCVNValue*>& AIndexes,
                                              const TCVNValue& AValue) const
{
    const TNativeReceiver receiver = BindingReceiver(AObject, AIsClass);
    const std::vector<TNativeValue> indexes = NativeIndexes(AIndexes);
    FPropertyData->SetValue(receiver, indexes, ValueToNativeValue(AValue, TypeData().get()));
}

// ---- TCVNExternalRoutine --------------------------------------------------------------------------------------------

TCVNExternalRoutine::TCVNExternalRoutine(std::u16string_view AClassName, const TNativeMethod* ARoutineData,
                                         const TNativeClassType* AClassType, const TCVNExternalAPIManager* AManager)
    : TCVNExternalMember(AClassName, ARoutineData->Name), FRoutineData(ARoutineData),
      FResultTypeData(ARoutineData->Kind == nmkConstructor ? AClassType->Type() : ARoutineData->ResultType),
      FManager(AManager)
{
}

// Calls the routine with program values. AClass decides the receiver: when it is set the call goes
// to the class and AInstance is ignored, otherwise to the instance.
void TCVNExternalRoutine::Call(TNativeObject* AInstance, const TNativeClassType* AClass,
                               const std::vector<TCVNValue*>& AArguments, TCVNValue* AResult) const
{
    const std::vector<TNativeParameter>& parameters = ParameterData();
    std::vector<TNativeValue> arguments;
    arguments.reserve(AArguments.size());
    for (size_t i = 0; i < AArguments.size(); ++i) {
        const TNativeType* type = i < parameters.size() ? parameters[i].Type.get() : nullptr;
        arguments.push_back(ValueToNativeValue(*AArguments[i], type));
    }
    TNativeValue result;
    if (AClass)
        Execute(AClass, std::span<TNativeValue>(arguments), result);
    else
        Execute(AInstance, std::span<TNativeValue>(arguments), result);
    // A null AResult means the caller wants no result: the routine still runs and its result is
    // dropped unconverted. For a constructor the result type is the class's own type, chosen when
    // this object was built.
    if (AResult)
        NativeValueToValue(result, ResultTypeData().get(), *AResult);
}

String TCVNExternalRoutine::Signature() const
{
    return FManager->SignatureText(FRoutineData->Parameters);
}

// Overloads share a name and differ only in this text, so it is what tells them apart. A routine
// without parameters has an empty signature and binds with an empty text.
bool TCVNExternalRoutine::Bind(std::u16string_view AParameters) const
{
    return SameText(Signature(), AParameters);
}

// Runs the routine and ignores what it returns. The longer overloads hand the result back, either
// as a native value or as a flat block.
void TCVNExternalRoutine::Execute(TNativeObject* AInstance, std::span<TNativeValue> AArguments) const
{
    FRoutineData->Invoke(InstanceReceiver(AInstance), AArguments);
}

void TCVNExternalRoutine::Execute(const TNativeClassType* AClass, std::span<TNativeValue> AArguments) const
{
    FRoutineData->Invoke(ClassReceiver(AClass), AArguments);
}

void TCVNExternalRoutine::Execute(TNativeObject* AInstance, std::span<TNativeValue> AArguments,
                                  TNativeValue& AResult) const
{
    AResult = FRoutineData->Invoke(InstanceReceiver(AInstance), AArguments);
}

void TCVNExternalRoutine::Execute(const TNativeClassType* AClass, std::span<TNativeValue> AArguments,
                                  TNativeValue& AResult) const
{
    AResult = FRoutineData->Invoke(ClassReceiver(AClass), AArguments);
}

void TCVNExternalRoutine::Execute(TNativeObject* AInstance, int32_t AArgumentCount, const void* AArguments,
                                  size_t AArgumentsSize) const
{
    // Not const, unlike the index lists above, because Invoke is handed a writable span of
    // arguments, as in the forms that take native values.
    auto arguments = ReadFlatValues(AArgumentCount, AArguments, AArgumentsSize, ParameterData());
    FRoutineData->Invoke(InstanceReceiver(AInstance), arguments);
}

void TCVNExternalRoutine::Execute(const TNativeClassType* AClass, int32_t AArgumentCount, const void* AArguments,
                                  size_t AArgumentsSize) const
{
    auto arguments = ReadFlatValues(AArgumentCount, AArguments, AArgumentsSize, ParameterData());
    FRoutineData->Invoke(ClassReceiver(AClass), arguments);
}

void TCVNExternalRoutine::Execute(TNativeObject* AInstance, int32_t AArgumentCount, const void* AArguments,
                                  size_t AArgumentsSize, const void*& AResult, int32_t& AResultSize) const
{
    auto arguments = ReadFlatValues(AArgumentCount, AArguments, AArgumentsSize, ParameterData());
    // The arguments are already copied out of their block and the call is complete when the result
    // is written, so a nested flat call or arguments lying in the result buffer do no harm. The
    // pointer lasts until the next flat call on this thread.
    WriteFlatResult(FRoutineData->Invoke(InstanceReceiver(AInstance), arguments), FResultTypeData.get(), AResult,
                    AResultSize);
}

void TCVNExternalRoutine::Execute(const TNativeClassType* AClass, int32_t AArgumentCount, const void* AArguments,
                                  size_t AArgumentsSize, const void*& AResult, int32_t& AResultSize) const
{
    auto arguments = ReadFlatValues(AArgumentCount, AArguments, AArgumentsSize, ParameterData());
    WriteFlatResult(FRoutineData->Invoke(ClassReceiver(AClass), arguments), FResultTypeData.get(), AResult,
                    AResultSize);
}

// ---- TCVNExternalMembers --------------------------------------------------------------------------------------------

size_t TCVNExternalMembers::LowerBound(std::u16string_view AName) const
{
    // Relies on the list being sorted by CompareText. Gives the first place whose name isn't below
    // the key: with Add, Item, Item, Text the key Item gives 1 and the key Zoo gives 4, the size
    // of the list, so callers must test the bound before reading.
    auto at = std::lower_bound(FMembers.begin(), FMembers.end(), AName,
                               [](const TCVNExternalMemberRef& AMember, std::u16string_view AKey) {
                                   return CompareText(AMember->Name(), AKey) < 0;
                               });
    return static_cast<size_t>(at - FMembers.begin());
}

TCVNExternalMemberRef TCVNExternalMembers::GetMember(std::u16string_view AName) const
{
    // With several members of the same name this finds the first of them, which suits properties
    // but not overloads; those go through IndexOfBinding.
    const size_t at = LowerBound(AName);
    if (at < FMembers.size() && SameText(FMembers[at]->Name(), AName))
        return FMembers[at];
    return nullptr;
}

int32_t TCVNExternalMembers::IndexOfBinding(std::u16string_view AName, std::u16string_view AParameters) const
{
    // Equal names stand next to each other in the sorted list, so the walk starts at the first and
    // ends at the first different name. The first member whose signature matches wins, and -1
    // means that none did.
    for (size_t at = LowerBound(AName); at < FMembers.size() && SameText(FMembers[at]->Name(), AName); ++at)
        if (FMembers[at]->Bind(AParameters))
            return static_cast<int32_t>(at);
    return -1;
}

void TCVNExternalMembers::AddMember(TCVNExternalMemberRef AMember)
{
    // Inserting at the lower bound keeps the order the searches need. It also puts a new member
    // ahead of those with the same name: adding two overloads one after the other leaves the
    // second in front, where it is tried first.
    const size_t at = LowerBound(AMember->Name());
    FMembers.insert(FMembers.begin() + static_cast<std::ptrdiff_t>(at), std::move(AMember));
}

void TCVNExternalMembers::Clear()
{
    // Removes from the end, one at a time. The members are shared, so one that a binding still
    // holds lives on after it has left the list.
    while (!FMembers.empty())
        FMembers.pop_back();
}

// ---- TCVNExternalClass ----------------------------------------------------------------------------------------------

TCVNExternalClass::TCVNExternalClass(TCVNExternalAPIManager* AManager, int32_t AID,
                                     const TNativeClassType* AClassData, bool ADeclaredMembersOnly)
    : FManager(AManager), FID(AID), FClassData(AClassData), FDeclaredMembersOnly(ADeclaredMembersOnly)
{
    // Only public and published members are registered, so anything less visible can't be bound at
    // all.
    auto visible = [](TNativeVisibility AVisibility) { return AVisibility == nvPublic || AVisibility == nvPublished; };
    for (const TNativeProperty* property : AClassData->GetProperties(ADeclaredMembersOnly))
        if (visible(property->Visibility))
            FProperties.AddMember(std::make_shared<TCVNExternalProperty>(Name(), property));
    for (const TNativeIndexedProperty* property : AClassData->GetIndexedProperties(ADeclaredMembersOnly))
        if (visible(property->Visibility))
            FArrayProperties.AddMember(std::make_shared<TCVNExternalArrayProperty>(Name(), property, AManager));
    // The class is passed along because a constructor's result type is taken from it instead of
    // from the method.
    for (const TNativeMethod* method : AClassData->GetMethods(ADeclaredMembersOnly))
        if (visible(method->Visibility))
            FRoutines.AddMember(std::make_shared<TCVNExternalRoutine>(Name(), method, AClassData, AManager));
}

TCVNExternalClass::~TCVNExternalClass()
{
    // The lists are emptied in the reverse of the order in which the constructor filled them.
    FRoutines.Clear();
    FArrayProperties.Clear();
    FProperties.Clear();
}

std::shared_ptr<TCVNExternalProperty> TCVNExternalClass::BindProperty(std::u16string_view APropertyName) const
{
    // The cast needs no run-time check because the constructor puts only plain properties into
    // this list; a name that isn't found stays null through it.
    return std::static_pointer_cast<TCVNExternalProperty>(FProperties.GetMember(APropertyName));
}

std::shared_ptr<TCVNExternalArrayProperty> TCVNExternalClass::BindArrayProperty(std::u16string_view APropertyName,
                                                                                std::u16string_view AParameters) const
{
    // The name alone isn't enough here, as indexed properties may share it; name and index
    // signature must both match. The member is then fetched by position, since a second search by
    // name could return another one.
    const int32_t index = FArrayProperties.IndexOfBinding(APropertyName, AParameters);
    if (index < 0)
        return nullptr;
    return std::static_pointer_cast<TCVNExternalArrayProperty>(FArrayProperties.GetMember(index));
}

std::shared_ptr<TCVNExternalRoutine> TCVNExternalClass::BindRoutine(std::u16string_view ARoutineName,
                                                                    std::u16string_view AParameters) const
{
    const int32_t index = FRoutines.IndexOfBinding(ARoutineName, AParameters);
    if (index < 0)
        return nullptr;
    return std::static_pointer_cast<TCVNExternalRoutine>(FRoutines.GetMember(index));
}

// ---- TCVNExternalAPIManager: registry -------------------------------------------------------------------------------

TCVNExternalAPIManager::TCVNExternalAPIManager(TNativeReflection* AReflection)
    : FReflection(AReflection != nullptr ? AReflection : &SharedNativeReflection())
{
}

TCVNExternalAPIManager::~TCVNExternalAPIManager()
{
    // The global class goes first, while its name can still be read to find its alias;
    // UnregisterClasses would destroy the object that FGlobalClass points to.
    UnregisterGlobal();
    UnregisterTypeAliases();
    UnregisterClasses();
}

const TNativeClassType* TCVNExternalAPIManager::GetClassType(const std::type_info& AClass) const
{
    return FReflection->FindClassType(AClass);
}

TCVNExternalClass* TCVNExternalAPIManager::RegisterClass(const std::type_info& AClass, bool ADeclaredMembersOnly)
{
    const TNativeClassType* type = GetClassType(AClass);
    // A class must be known to the reflection facility before it can be registered; otherwise this
    // raises and the registry stays as it was.
    if (type == nullptr)
        throw Exception(u"Internal error retrieving type name");
    return AddClass(type, ADeclaredMembersOnly);
}

void TCVNExternalAPIManager::UnregisterClass(const std::type_info& AClass)
{
    const TNativeClassType* type = GetClassType(AClass);
    if (type == nullptr)
        throw Exception(u"Internal error retrieving type name");
    RemoveClass(type->Name());
}

void TCVNExternalAPIManager::UnregisterClasses()
{
    // FGlobalClass and FClassNames hold plain pointers to objects that FClasses owns, so both are
    // reset before the owners are destroyed.
    FGlobalClass = nullptr;
    FClassNames.clear();
    while (!FClasses.empty())
        FClasses.pop_back();
}

TCVNExternalClass* TCVNExternalAPIManager::AddClass(const TNativeClassType* AClassData, bool ADeclaredMembersOnly)
{
    // Registering a class again returns the existing entry, and ADeclaredMembersOnly of the second
    // call has no effect. To change it the class has to be removed first.
    if (TCVNExternalClass* existing = GetClass(AClassData->Name()))
        return existing;
    // The counter only goes up here, so a class that is removed and registered again gets a new
    // ID.
    auto item = std::make_unique<TCVNExternalClass>(this, ++FLastID, AClassData, ADeclaredMembersOnly);
    TCVNExternalClass* result = item.get();
    // FClassNames is kept sorted with the same comparison that GetClass searches by. FClasses
    // stays in order of registration and owns the objects.
    auto at = std::lower_bound(FClassNames.begin(), FClassNames.end(), result->Name(),
                               [](const TCVNExternalClass* AClass, const String& AKey) {
                                   return CompareText(AClass->Name(), AKey) < 0;
                               });
    FClassNames.insert(at, result);
    FClasses.push_back(std::move(item));
    return result;
}

void TCVNExternalAPIManager::RemoveClass(std::u16string_view AName)
{
    TCVNExternalClass* item = GetClass(AName);
    if (item == nullptr)
        return;
    // The plain pointers are dropped before FClasses destroys the class, so none is left dangling.
    // AName isn't read after the lookup above, so it may even come from the class being removed.
    if (item == FGlobalClass)
        FGlobalClass = nullptr;
    std::erase(FClassNames, item);
    std::erase_if(FClasses, [item](const std::unique_ptr<TCVNExternalClass>& AClass) { return AClass.get() == item; });
}

TCVNExternalClass* TCVNExternalAPIManager::GetClass(std::u16string_view AName) const
{
    auto at = std::lower_bound(FClassNames.begin(), FClassNames.end(), AName,
                               [](const TCVNExternalClass* AClass, std::u16string_view AKey) {
                                   return CompareText(AClass->Name(), AKey) < 0;
                               });
    // The lower bound is only the place where the name would stand, so the name there must still
    // be compared: searching TB in TA, TC lands on TC, and the answer is null.
    return at != FClassNames.end() && SameText((*at)->Name(), AName) ? *at : nullptr;
}

// Only one global class exists at a time. The previous one is removed before the alias is checked,
// so a refused alias leaves no global class at all.
void TCVNExternalAPIManager::RegisterGlobal(const std::type_info& AGlobalClass, std::u16string_view AGlobalAlias)
{
    UnregisterGlobal();
    if (!AGlobalAlias.empty() && !IsIdentifierText(AGlobalAlias))
        throw Exception(String(AGlobalAlias) + u" is an invalid identifier");
    // Passing false takes in inherited members as well, so variables and routines declared in
    // ancestors can be bound too.
    FGlobalClass = RegisterClass(AGlobalClass, false);
    FGlobalAlias = String(AGlobalAlias);
    // An empty alias is allowed and registers the class alone; BindVariable and BindRoutine then
    // answer false.
    if (!AGlobalAlias.empty())
        RegisterTypeAlias(FGlobalClass->Name(), AGlobalAlias);
}

void TCVNExternalAPIManager::UnregisterGlobal()
{
    if (FGlobalClass == nullptr)
        return;
    // A copy, because RemoveClass destroys the object the name comes from.
    const String name = FGlobalClass->Name();
    try {
        UnregisterTypeAlias(name);
        RemoveClass(name);
    } catch (...) {
        // The state is reset on failure too, since the class may already be gone; a pointer left
        // behind would make the next UnregisterGlobal read a destroyed object.
        FGlobalClass = nullptr;
        FGlobalAlias.clear();
        throw;
    }
    FGlobalClass = nullptr;
    FGlobalAlias.clear();
}

// ---- Aliases --------------------------------------------------------------------------------------------------------

const TCVNExternalAPIManager::TAliasPair* TCVNExternalAPIManager::FindPair(const std::vector<TAliasPair>& AList,
                                                                           std::u16string_view AName)
{
    // The pointer returned leads into the vector, so it holds only until that list is changed;
    // callers copy the text before removing anything from the same list.
    for (const TAliasPair& pair : AList)
        if (SameText(pair.Name, AName))
            return &pair;
    return nullptr;
}

void TCVNExternalAPIManager::SetPair(std::vector<TAliasPair>& AList, std::u16string_view AName,
                                     std::u16string_view AValue)
{
    for (TAliasPair& pair : AList)
        if (SameText(pair.Name, AName)) {
            // An existing entry keeps its place and the spelling of its name and only gets the new
            // value, so the list never holds two entries for one name through this method.
            pair.Value = String(AValue);
            return;
        }
    AList.push_back({String(AName), String(AValue)});
}

void TCVNExternalAPIManager::RemovePair(std::vector<TAliasPair>& AList, std::u16string_view AName)
{
    std::erase_if(AList, [AName](const TAliasPair& APair) { return SameText(APair.Name, AName); });
}

void TCVNExternalAPIManager::RegisterTypeAlias(std::u16string_view ATypeName, std::u16string_view ATypeAlias)
{
    if (!IsIdentifierText(ATypeAlias))
        throw Exception(String(ATypeAlias) + u" is an invalid identifier");
    // A name that had another alias leaves no reverse pair behind.
    if (const TAliasPair* old = FindPair(FAliases, ATypeName))
        RemovePair(FNames, String(old->Value));
    // Two lists mirror each other: FAliases leads from type to alias, FNames from alias to type.
    // When TFoo changes from TBar to TBaz, the step above drops TBar from FNames and these two
    // calls store TFoo with TBaz and TBaz with TFoo.
    SetPair(FAliases, ATypeName, ATypeAlias);
    SetPair(FNames, ATypeAlias, ATypeName);
}

void TCVNExternalAPIManager::UnregisterTypeAlias(std::u16string_view ATypeName)
{
    const TAliasPair* pair = FindPair(FAliases, ATypeName);
    if (pair == nullptr)
        return;
    // Copied before the removal, which destroys the pair this text belongs to; the alias is still
    // needed to find the reverse entry.
    const String alias = pair->Value;
    RemovePair(FAliases, ATypeName);
    RemovePair(FNames, alias);
}

void TCVNExternalAPIManager::UnregisterTypeAliases()
{
    FAliases.clear();
    FNames.clear();
}

String TCVNExternalAPIManager::GetTypeAlias(std::u16string_view ATypeName) const
{
    const TAliasPair* pair = FindPair(FAliases, ATypeName);
    String result = pair != nullptr ? pair->Value : String(ATypeName);
    // Programs see the native root class under another name because NativeTypeName already uses
    // TObject for the record that carries a program's own instance. The test looks at the result,
    // so it also catches an alias spelled TObject.
    if (SameText(result, u"TObject"))
        result = u"TExternalObject";
    return result;
}

// A name that isn't an alias comes back unchanged, so a class can be bound by its alias as well as
// by its registered name.
String TCVNExternalAPIManager::GetTypeNameForAlias(std::u16string_view ATypeAlias) const
{
    const TAliasPair* pair = FindPair(FNames, ATypeAlias);
    return pair != nullptr ? pair->Value : String(ATypeAlias);
}

// These names form the signature text that declarations are bound by, so changing one breaks the
// binding of every declaration that uses it. A missing type gives an empty text.
String TCVNExternalAPIManager::NativeTypeName(const TNativeType* AType) const
{
    if (AType == nullptr)
        return {};
    switch (AType->Kind) {
    // Different native types may share a name: overloads taking a 32-bit and a 64-bit integer
    // under the same parameter name have equal signatures, and binding then takes whichever stands
    // first in the member list.
    case ntkInteger:
    case ntkInt64:
    case ntkSet: // the integer of the members' bits
        return u"Integer";
    case ntkChar:
    case ntkWideChar:
        return u"Char";
    case ntkEnumeration:
        return AType->IsBoolean ? String(u"Boolean") : GetTypeAlias(AType->Name);
    case ntkFloat:
        return u"Double";
    case ntkShortString:
    case ntkAnsiString:
    case ntkWideString:
    case ntkUnicodeString:
        return u"String";
    case ntkVariant:
        return u"Variant";
    case ntkRecord:
        if (AType->Name == u"TCVNInternalInstance")
            return u"TObject";
        if (AType->Name == u"TCVNInternalMethod")
            return u"TMethod";
        return GetTypeAlias(AType->Name);
    default:
        return GetTypeAlias(AType->Name);
    }
}

String TCVNExternalAPIManager::ParameterText(const TNativeParameter& AParameter) const
{
    String text;
    // At most one prefix is written, and const is tested first, so it hides the other flags. A var
    // parameter Count of a 64-bit integer type reads "var Count: Integer".
    if (AParameter.Flags & npfConst)
        text = u"const ";
    else if (AParameter.Flags & npfVar)
        text = u"var ";
    else if (AParameter.Flags & npfOut)
        text = u"out ";
    text += AParameter.Name;
    // An untyped parameter is its prefix and name alone, here as in the generated unit.
    if (AParameter.Type != nullptr)
        text += u": " + NativeTypeName(AParameter.Type.get());
    return text;
}

// Joins the parameters with "; " between them and nothing at the ends, as in "const AName: String;
// Index: Integer". No parameters give an empty text.
String TCVNExternalAPIManager::SignatureText(const std::vector<TNativeParameter>& AParameters) const
{
    String text;
    for (size_t i = 0; i < AParameters.size(); ++i) {
        if (i > 0)
            text += u"; ";
        text += ParameterText(AParameters[i]);
    }
    return text;
}

// ---- Binding --------------------------------------------------------------------------------------------------------

TCVNExternalClass* TCVNExternalAPIManager::FindBoundClass(std::u16string_view AClassName) const
{
    // The alias is resolved first and the registry searched with the type name, since FClassNames
    // is sorted by type name and not by alias.
    return GetClass(GetTypeNameForAlias(AClassName));
}

bool TCVNExternalAPIManager::BindClass(std::u16string_view AClassName, TCVNExternalClass*& AClassData,
                                       const TNativeClassType*& AClassTypeData) const
{
    TCVNExternalClass* item = FindBoundClass(AClassName);
    if (item == nullptr)
        return false;
    // Both outputs are assigned only on success, so the caller's variables keep their values when
    // the answer is false.
    AClassData = item;
    AClassTypeData = item->ClassData();
    return true;
}

bool TCVNExternalAPIManager::BindClassProperty(std::u16string_view AClassName, std::u16string_view APropertyName,
                                               std::shared_ptr<TCVNExternalProperty>& APropertyData) const
{
    TCVNExternalClass* item = FindBoundClass(AClassName);
    // An unknown class and an unknown property both end as a null member and give the same answer,
    // false.
    auto member = item != nullptr ? item->BindProperty(APropertyName) : nullptr;
    if (member == nullptr)
        return false;
    // The caller shares ownership, so a bound property object stays alive even when its class is
    // unregistered later.
    APropertyData = std::move(member);
    return true;
}

bool TCVNExternalAPIManager::BindClassArrayProperty(std::u16string_view AClassName,
                                                    std::u16string_view APropertyName,
                                                    std::shared_ptr<TCVNExternalArrayProperty>& APropertyData,
                                                    std::u16string_view AParameters) const
{
    TCVNExternalClass* item = FindBoundClass(AClassName);
    // The answer is false as well when the name exists but no property of that name has exactly
    // this index signature.
    auto member = item != nullptr ? item->BindArrayProperty(APropertyName, AParameters) : nullptr;
    if (member == nullptr)
        return false;
    APropertyData = std::move(member);
    return true;
}

bool TCVNExternalAPIManager::BindClassRoutine(std::u16string_view AClassName, std::u16string_view ARoutineName,
                                              std::shared_ptr<TCVNExternalRoutine>& ARoutineData,
                                              std::u16string_view AParameters) const
{
    TCVNExternalClass* item = FindBoundClass(AClassName);
    // Same path as for indexed properties: class by alias, then the run of equal names, then the
    // signature that picks the overload.
    auto member = item != nullptr ? item->BindRoutine(ARoutineName, AParameters) : nullptr;
    if (member == nullptr)
        return false;
    ARoutineData = std::move(member);
    return true;
}

bool TCVNExternalAPIManager::BindVariable(std::u16string_view AVariableName,
                                          std::shared_ptr<TCVNExternalProperty>& AVariableData) const
{
    // Only a global class registered under a non-empty alias has variables.
    if (FGlobalAlias.empty())
        return false;
    // The global class's properties serve as variables. The alias leads back to the class through
    // FindBoundClass, just as it would for a name written in a declaration.
    return BindClassProperty(FGlobalAlias, AVariableName, AVariableData);
}

bool TCVNExternalAPIManager::BindRoutine(std::u16string_view ARoutineName, std::u16string_view AParameters,
                                         std::shared_ptr<TCVNExternalRoutine>& ARoutineData) const
{
    // Without this test an empty alias would be looked up as a class name. Routines of the global
    // class follow the same rule as its variables.
    if (FGlobalAlias.empty())
        return false;
    return BindClassRoutine(FGlobalAlias, ARoutineName, ARoutineData, AParameters);
}

String TCVNExternalAPIManager::GetClassName(const TNativeObject* AInstance) const
{
    if (AInstance == nullptr)
        return {};
    // The comparison is for the exact type: an object of an unregistered descendant gives an empty
    // text even when its ancestor is registered. The name returned is the alias, if there is one.
    const std::type_index exact(typeid(*AInstance));
    for (const auto& item : FClasses)
        if (item->ClassData()->TypeIndex() == exact)
            return GetTypeAlias(item->Name());
    return {};
}

bool TCVNExternalAPIManager::InstanceOfClass(const TNativeObject* AInstance, const TNativeClassType* AClass) const
{
    // Null on either side answers false instead of raising; otherwise the decision is left to the
    // class description.
    return AInstance != nullptr && AClass != nullptr && AClass->IsInstance(AInstance);
}
