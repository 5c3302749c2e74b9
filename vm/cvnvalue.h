// The value record of the virtual machine: the tagged 24-byte TCVNValue with its shared strings and arrays, its
// conversions, operators, string and array operations and flat value block; instance and method references.
#pragma once

#include <atomic>
#include <compare>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <type_traits>
#include <vector>

#include "foundation/cvnexception.h"
#include "foundation/cvnstring.h"
#include "vm/cvnrunlimits.h"

// Class descriptors (vm/cvnclassinfo.h) and compiled routines (vm/cvnroutineinstr.h): a value only keeps a reference
// to them and never dereferences it here.
class TCVNClassInfo;
class TCVNRoutineInstruction;

// Every run-time error of the virtual machine; it carries a message only.
class ECVNExecutionException : public Exception {
public:
    using Exception::Exception;
};

// What a value holds. The numbers are stored in flat value blocks and reported by VarType: never reorder them.
enum TCVNValueType : uint8_t {
    evtUndefined = 0,
    evtArray = 1,
    evtBoolean = 2,
    evtChar = 3,
    evtClass = 4,
    evtDouble = 5,
    evtExtClass = 6,
    evtExtInstance = 7,
    evtExtMethod = 8,
    evtInstance = 9,
    evtInteger = 10,
    evtMethod = 11,
    evtRoutine = 12,
    evtString = 13,
};
constexpr int CVNValueTypeCount = 14;

// A script object reference: 1-based position in the execution context's instance heap (0: nil) and the version
// of the incarnation it refers to (0: disposed or nil).
struct TCVNInstance {
    int32_t Handle = 0;
    int32_t Version = 0;

    friend bool operator==(const TCVNInstance&, const TCVNInstance&) = default;
};

// What a method value is bound to: an object (its handle and version) or a class. Calls through the value read the
// second word by it, so a handle is never taken for a class nor a class for a handle.
enum TCVNMethodBinding : uint8_t {
    mbInstance = 0,
    mbClass = 1,
};

// A script method bound to a class (class methods, constructors named on a class) or to an instance (instance
// methods). Both parts share the second word; equality compares the routine, that whole word and the binding.
struct TCVNMethod {
    TCVNRoutineInstruction* ARoutine = nullptr;
    union {
        TCVNClassInfo* AClass;
        TCVNInstance AInstance;
    };
    TCVNMethodBinding ABinding = mbInstance;

    TCVNMethod() : AClass(nullptr) {}

    static TCVNMethod ForClass(TCVNRoutineInstruction* ARoutine, TCVNClassInfo* AClass);
    static TCVNMethod ForInstance(TCVNRoutineInstruction* ARoutine, TCVNInstance AInstance);
    bool IsClassBound() const { return ABinding == mbClass; }
    uint64_t SecondWord() const
    {
        uint64_t word;
        std::memcpy(&word, &AClass, sizeof(word));
        return word;
    }
    friend bool operator==(const TCVNMethod& A, const TCVNMethod& B)
    {
        return A.ARoutine == B.ARoutine && A.SecondWord() == B.SecondWord() && A.ABinding == B.ABinding;
    }
};

// A method value's payload: the routine and the second word (the binding is kept beside the value's type).
struct TCVNMethodWords {
    TCVNRoutineInstruction* ARoutine;
    uint64_t ASecond;
};

// A native method pointer: code and data words.
struct TCVNExtMethod {
    void* Code = nullptr;
    void* Data = nullptr;

    friend bool operator==(const TCVNExtMethod&, const TCVNExtMethod&) = default;
};

struct TCVNStringRep;
struct TCVNArrayRep;

// The 16-byte payload. Strings and arrays are held by pointer to their shared representation (nil for the empty
// string and for an array without elements). Bytes the current type does not use are always zero.
union TCVNOrdinalValue {
    TCVNOrdinalValue() : AWords{0, 0} {}

    uint64_t AWords[2];
    bool ABoolean;
    char16_t AChar;
    TCVNClassInfo* AClass;
    double ADouble;
    intptr_t AExtClass;    // native class handle, full pointer width
    intptr_t AExtInstance; // native object handle, full pointer width
    TCVNExtMethod AExtMethod;
    TCVNInstance AInstance;
    int64_t AInteger;
    TCVNMethodWords AMethod;
    TCVNRoutineInstruction* ARoutine;
    TCVNStringRep* AString;
    TCVNArrayRep* AArray;
};
static_assert(sizeof(TCVNOrdinalValue) == 16);

class TCVNValue;
using pCVNValue = TCVNValue*;
using TCVNValueArray = std::vector<TCVNValue>;
using TCVNValueRefArray = std::vector<pCVNValue>;

// The one value type of the virtual machine: stack slots, instance members, array elements, session variables
// and values handed to native code. Scalars are held inline; strings are shared and copied on write; arrays are
// shared by reference and copied only when their length changes while shared. Reference counts are atomic, so
// values on different threads may share one string or array (compiled constants), but a single value is used by
// one thread at a time.
//
// Every write of a value of type T follows the typed assignment rule: a value of another defined type is cleared
// first (payload zeroed, string or array released), then the type becomes T and T's payload is written. Every
// failure raises ECVNExecutionException before anything is written.
class TCVNValue {
public:
    TCVNValue() noexcept = default;
    TCVNValue(const TCVNValue& AValue) noexcept;
    TCVNValue(TCVNValue&& AValue) noexcept;
    TCVNValue& operator=(const TCVNValue& AValue) noexcept;
    TCVNValue& operator=(TCVNValue&& AValue) noexcept;
    ~TCVNValue()
    {
        if (FType == evtString || FType == evtArray)
            ReleaseShared();
    }

    // Conversions into a value.
    explicit TCVNValue(bool AValue) { SetBoolean(AValue); }
    explicit TCVNValue(char16_t AValue) { SetChar(AValue); }
    explicit TCVNValue(double AValue) { SetDouble(AValue); }
    template <std::integral T>
        requires(!std::is_same_v<T, bool> && !std::is_same_v<T, char16_t>)
    explicit TCVNValue(T AValue)
    {
        SetInteger(static_cast<int64_t>(AValue));
    }
    explicit TCVNValue(const char16_t* AText) { SetString(std::u16string_view(AText)); }
    explicit TCVNValue(std::u16string_view AText) { SetString(AText); }
    explicit TCVNValue(String AText) { SetString(std::move(AText)); }
    explicit TCVNValue(TCVNValueArray AElements) { SetArray(std::move(AElements)); }
    explicit TCVNValue(TCVNInstance AValue) { SetInstance(AValue); }
    explicit TCVNValue(TCVNMethod AValue) { SetMethod(AValue); }
    explicit TCVNValue(TCVNClassInfo* AValue) { SetClass(AValue); }
    explicit TCVNValue(TCVNRoutineInstruction* AValue) { SetRoutine(AValue); }
    static TCVNValue ExtClass(intptr_t AHandle, uint64_t AOrigin = 0);
    static TCVNValue ExtInstance(intptr_t AHandle, uint64_t AOrigin = 0);
    static TCVNValue ExtMethod(TCVNExtMethod AValue);

    // ---- State ----------------------------------------------------------------------------------------------------

    TCVNValueType GetType() const { return FType; }
    const TCVNOrdinalValue& GetOrdinalValue() const { return FOrdinalValue; }
    // Zeroes the payload and releases the string or array; the type stays (the caller sets it next), so a String
    // becomes the empty string, an Array the empty array and a reference type its nil form.
    void Clear() noexcept;
    // Makes the value Undefined, releasing what it held.
    void Undefine() noexcept
    {
        if (FType == evtString || FType == evtArray) [[unlikely]]
            ReleaseShared();
        FType = evtUndefined;
        ZeroPayload();
    }
    bool IsUndefined() const { return FType == evtUndefined; }
    // An Array without elements; a Class, ExtClass, ExtInstance, ExtMethod, Instance, Method or Routine whose
    // first payload word is 0. False for every other value.
    bool IsNil() const;
    // Holders of this value's string or array representation (0 when it holds none): for tests and diagnostics.
    int32_t GetSharedCount() const;

    // ---- Typed assignment -----------------------------------------------------------------------------------------

    void SetBoolean(bool AValue) noexcept
    {
        SetType(evtBoolean);
        FOrdinalValue.ABoolean = AValue;
    }
    void SetChar(char16_t AValue) noexcept
    {
        SetType(evtChar);
        FOrdinalValue.AChar = AValue;
    }
    void SetDouble(double AValue) noexcept
    {
        SetType(evtDouble);
        FOrdinalValue.ADouble = AValue;
    }
    void SetInteger(int64_t AValue) noexcept
    {
        SetType(evtInteger);
        FOrdinalValue.AInteger = AValue;
    }
    void SetClass(TCVNClassInfo* AValue) noexcept
    {
        SetType(evtClass);
        FOrdinalValue.AClass = AValue;
    }
    // ExtClass and ExtInstance values carry a handle and its origin (second payload word): 0 for a handle of the
    // process's live-object table, else the tag of the native module whose handle it is (cvnexternalvalue.h).
    void SetExtClass(intptr_t AValue, uint64_t AOrigin = 0) noexcept
    {
        SetType(evtExtClass);
        FOrdinalValue.AExtClass = AValue;
        FOrdinalValue.AWords[1] = AOrigin;
    }
    void SetExtInstance(intptr_t AValue, uint64_t AOrigin = 0) noexcept
    {
        SetType(evtExtInstance);
        FOrdinalValue.AExtInstance = AValue;
        FOrdinalValue.AWords[1] = AOrigin;
    }
    // The origin of an ExtClass or ExtInstance value (0 for any other type).
    uint64_t GetExtOrigin() const
    {
        return FType == evtExtClass || FType == evtExtInstance ? FOrdinalValue.AWords[1] : 0;
    }
    void SetExtMethod(TCVNExtMethod AValue) noexcept
    {
        SetType(evtExtMethod);
        FOrdinalValue.AExtMethod = AValue;
    }
    void SetInstance(TCVNInstance AValue) noexcept
    {
        SetType(evtInstance);
        FOrdinalValue.AInstance = AValue;
    }
    void SetMethod(TCVNMethod AValue) noexcept
    {
        SetType(evtMethod);
        FOrdinalValue.AMethod = {AValue.ARoutine, AValue.SecondWord()};
        FMethodBinding = AValue.ABinding;
    }
    void SetRoutine(TCVNRoutineInstruction* AValue) noexcept
    {
        SetType(evtRoutine);
        FOrdinalValue.ARoutine = AValue;
    }
    // Reuses the string's storage when this value is its only holder.
    void SetString(std::u16string_view AText);
    void SetString(String&& AText);
    // A String value gets AText appended: in place when this value is its string's only holder (the storage grows
    // geometrically, so repeated appends cost linear time), else in a copy of its own. AText may lie in this value's
    // own text.
    void AppendString(std::u16string_view AText);
    // The value becomes an Array owning these elements (moved in, not copied; no elements: the empty array).
    void SetArray(TCVNValueArray&& AElements);
    void SetArray(const TCVNValueArray& AElements);

    // ---- Reads ----------------------------------------------------------------------------------------------------
    // GetAs: the payload when the value has the wanted type, else the ConvertTo conversion. Conversion errors are
    // "Value is undefined" for an Undefined value and "Value conversion error" otherwise.

    bool GetAsBoolean() const { return FType == evtBoolean ? FOrdinalValue.ABoolean : ConvertToBoolean(); }
    char16_t GetAsChar() const { return FType == evtChar ? FOrdinalValue.AChar : ConvertToChar(); }
    double GetAsDouble() const { return FType == evtDouble ? FOrdinalValue.ADouble : ConvertToDouble(); }
    int64_t GetAsInteger() const { return FType == evtInteger ? FOrdinalValue.AInteger : ConvertToInteger(); }
    String GetAsString() const;
    // The elements of an Array value (shared storage; read only).
    const TCVNValueArray& GetAsArray() const;
    TCVNClassInfo* GetAsClass() const;
    intptr_t GetAsExtClass() const;
    intptr_t GetAsExtInstance() const;
    TCVNExtMethod GetAsExtMethod() const;
    TCVNInstance GetAsInstance() const;
    TCVNMethod GetAsMethod() const;
    TCVNRoutineInstruction* GetAsRoutine() const;
    // The text of a String value without copying it (the empty string for every other type).
    const String& GetStringValue() const;
    // The text of a String value itself, else the value's text (ConvertToString) made in ABuffer.
    const String& TextOf(String& ABuffer) const
    {
        if (FType == evtString) [[likely]]
            return GetStringValue();
        ConvertToString(ABuffer);
        return ABuffer;
    }

    // Integer: value <> 0; String: "true"/"false" in any case, other text False.
    bool ConvertToBoolean() const;
    // Integer: its low 16 bits. A one-character String is not a Char.
    char16_t ConvertToChar() const;
    // Integer: as far as the float allows; String: "." decimal text, other text 0.0. A number beyond the Double
    // range raises "Floating point overflow"; one too small for it gives a denormal or zero.
    double ConvertToDouble() const;
    // Boolean: 0 or 1; Char: the code unit; String: "-" and decimal digits or "$" and hexadecimal digits, other
    // text 0 (digits beyond the Int64 range raise EConvertError "'%s' is not a valid integer value"). A Double
    // never converts.
    int64_t ConvertToInteger() const;
    // Array "[e1, e2]", Boolean "True"/"False", Char, Double (invariant general form), Integer, String. On failure
    // AResult is emptied before the error is raised.
    void ConvertToString(String& AResult) const;

    [[noreturn]] void RaiseConversionError() const;
    [[noreturn]] static void RaiseDivideByZero();
    [[noreturn]] static void RaiseIndexOutOfBounds(int64_t AIndex);
    // Raises "Attempt to divide by zero" for an Integer 0 and a Double equal to 0.0.
    void CheckDivideByZero() const
    {
        if ((FType == evtInteger && FOrdinalValue.AInteger == 0) || (FType == evtDouble && FOrdinalValue.ADouble == 0.0))
            [[unlikely]]
            RaiseDivideByZero();
    }
    // A String with 1 <= AIndex <= length, else "Index out of bounds (%s)".
    void CheckStringIndex(int64_t AIndex) const;
    // An Array with 0 <= AIndex < element count, else "Index out of bounds (%s)".
    void CheckArrayIndex(int64_t AIndex) const;

    // ---- Operators ------------------------------------------------------------------------------------------------
    // The left operand's type decides; results are written into AResult by the typed assignment rule once both
    // operands are validated, so AResult may be one of the operands and is unchanged on failure. Comparisons of
    // Doubles raise "Invalid floating point operation" for a NaN on either side; arrays, instances, methods and the
    // reference types compare by identity.

    static bool Equality(const TCVNValue& AValue1, const TCVNValue& AValue2);
    static bool Inequality(const TCVNValue& AValue1, const TCVNValue& AValue2) { return !Equality(AValue1, AValue2); }
    static bool GreaterThan(const TCVNValue& AValue1, const TCVNValue& AValue2);
    static bool GreaterThanOrEqual(const TCVNValue& AValue1, const TCVNValue& AValue2);
    static bool LessThan(const TCVNValue& AValue1, const TCVNValue& AValue2);
    static bool LessThanOrEqual(const TCVNValue& AValue1, const TCVNValue& AValue2);

    static void Addition(const TCVNValue& AValue1, const TCVNValue& AValue2, TCVNValue& AResult);
    static void Subtraction(const TCVNValue& AValue1, const TCVNValue& AValue2, TCVNValue& AResult);
    static void Multiply(const TCVNValue& AValue1, const TCVNValue& AValue2, TCVNValue& AResult);
    static void Division(const TCVNValue& AValue1, const TCVNValue& AValue2, TCVNValue& AResult);
    static void IntDivide(const TCVNValue& AValue1, const TCVNValue& AValue2, TCVNValue& AResult);
    static void Modulus(const TCVNValue& AValue1, const TCVNValue& AValue2, TCVNValue& AResult);
    static void LeftShift(const TCVNValue& AValue1, const TCVNValue& AValue2, TCVNValue& AResult);
    static void RightShift(const TCVNValue& AValue1, const TCVNValue& AValue2, TCVNValue& AResult);
    static void BitwiseAnd(const TCVNValue& AValue1, const TCVNValue& AValue2, TCVNValue& AResult);
    static void BitwiseOr(const TCVNValue& AValue1, const TCVNValue& AValue2, TCVNValue& AResult);
    static void BitwiseXOR(const TCVNValue& AValue1, const TCVNValue& AValue2, TCVNValue& AResult);
    static void LogicalAnd(const TCVNValue& AValue1, const TCVNValue& AValue2, TCVNValue& AResult);
    static void LogicalOr(const TCVNValue& AValue1, const TCVNValue& AValue2, TCVNValue& AResult);
    static void LogicalNot(const TCVNValue& AValue, TCVNValue& AResult);
    static void UnaryNegation(const TCVNValue& AValue, TCVNValue& AResult);
    static void UnaryPlus(const TCVNValue& AValue, TCVNValue& AResult);

    // Add or subtract 1 or AValue (all 64 bits) to the Integer payload in place, wrapping. Any other type raises the
    // conversion error rather than touching a payload it does not own.
    void Increment();
    void Increment(int64_t AValue);
    void Decrement();
    void Decrement(int64_t AValue);

    // ---- Strings (1-based) ----------------------------------------------------------------------------------------

    // String: its length; Char: 1; anything else: the conversion error.
    int64_t GetStringLength() const;
    // A Char becomes the String of that character, any other non-String the empty String; then the length is set
    // (added characters are blanks; 0 or less: the empty string).
    void SetStringLength(int64_t AValue);
    char16_t GetStringChar(int64_t AIndex) const;
    // Gives the value its own copy of a shared string first.
    void SetStringChar(int64_t AIndex, char16_t AValue);

    // ---- Arrays (0-based) -----------------------------------------------------------------------------------------

    // Array: its element count; anything else: the conversion error.
    int64_t GetArrayLength() const;
    // A non-Array becomes an empty Array; new elements are Undefined; the value gets storage of its own (also at
    // the same length). A negative length raises "Range check error" once the value has become an Array.
    void SetArrayLength(int64_t AValue);
    void GetArrayValue(int64_t AIndex, TCVNValue& AValue) const;
    void SetArrayValue(int64_t AIndex, const TCVNValue& AValue);
    // Valid until the array's length changes. A write through it is seen by every sharer of the storage.
    void GetArrayValueRef(int64_t AIndex, pCVNValue& AValueRef);
    // New array of copies (nested arrays shared): AIndex -1 all elements; else AIndex is checked and ACount
    // elements from it are copied (-1: to the end; clipped at the end; other negative counts: none).
    TCVNValue CopyArray(int64_t AIndex, int64_t ACount) const;
    // AIndex is checked; ACount -1: to the end; clipped at the end; 0 or below -1: nothing removed.
    void DeleteFromArray(int64_t AIndex, int64_t ACount);
    // At AIndex when it is below the length (checked), else at the end. An Array AValue inserts copies of its
    // elements; any other AValue one copy of itself.
    void InsertIntoArray(const TCVNValue& AValue, int64_t AIndex);
    // Element texts joined by ASeparator; the empty text for an empty array.
    String JoinArray(std::u16string_view ASeparator) const;
    // Pieces of AValue cut at each ASeparator (String elements, at most AMaxLength when it is above 0, no empty
    // last piece); an empty separator gives one Char element per code unit.
    static TCVNValue SplitArray(std::u16string_view AValue, std::u16string_view ASeparator, int64_t AMaxLength);

    // ---- Flat value block (layout at the writer, cvnvalue_flat.cpp) -----------------------------------------------

    size_t GetRawSize() const;
    // Writes exactly GetRawSize() bytes.
    void SaveRaw(void* ABuffer) const;

private:
    friend struct TCVNArrayRep;

    void SetType(TCVNValueType AType) noexcept
    {
        if (FType != AType) {
            if (FType != evtUndefined)
                Clear();
            FType = AType;
        }
    }
    void ZeroPayload() noexcept
    {
        FOrdinalValue.AWords[0] = FOrdinalValue.AWords[1] = 0;
        FMethodBinding = mbInstance;
    }
    void AddRef() const noexcept;
    void ReleaseShared() noexcept;
    static void ReleaseArrayRep(TCVNArrayRep* ARep) noexcept;
    // The element storage of an Array value, its own (unshared) and created when missing.
    TCVNValueArray& UniqueArray();
    TCVNValueArray* ArrayElements() const;
    void AppendText(String& AResult, int ADepth) const;
    static std::partial_ordering Compare(const TCVNValue& AValue1, const TCVNValue& AValue2);

    TCVNValueType FType = evtUndefined;
    TCVNMethodBinding FMethodBinding = mbInstance; // a Method value's binding; mbInstance for every other type
    TCVNOrdinalValue FOrdinalValue;
};
static_assert(sizeof(TCVNValue) == 24);

// Shared representations. A count of holders (atomic: compiled constants are read by many execution contexts at
// once) and the text or the elements.
struct TCVNStringRep {
    std::atomic<int32_t> FRefCount{1};
    String FText;
};

// An array's storage lives while a value holds it (FRefCount) or a held element reference keeps it (FKeepCount,
// which counts the holders together as one). Keeping does not count as sharing: an array that only one value holds
// still changes its length in place, and a kept array whose last holder went loses its elements, so the reference
// sees an index out of bounds instead of freed memory.
struct TCVNArrayRep {
    std::atomic<int32_t> FRefCount{1};
    std::atomic<int32_t> FKeepCount{1};
    TCVNValueArray FElements;

    void Keep() noexcept { FKeepCount.fetch_add(1, std::memory_order_relaxed); }
    static void Unkeep(TCVNArrayRep* ARep) noexcept
    {
        if (ARep->FKeepCount.fetch_sub(1, std::memory_order_acq_rel) == 1)
            delete ARep;
    }
    // Its last holder went: freed, or emptied while a reference still keeps it.
    static void Drop(TCVNArrayRep* ARep) noexcept
    {
        if (ARep->FKeepCount.load(std::memory_order_acquire) == 1) {
            delete ARep;
            return;
        }
        TCVNValueArray().swap(ARep->FElements);
        Unkeep(ARep);
    }
};

// What a string (of ALength code units) and an array (of ACount elements) of the value record count with against a
// run's memory budget: their shared representation and their text or elements. The empty string and the array
// without elements have none.
inline int64_t CVNStringCost(size_t ALength)
{
    return ALength == 0 ? 0 : static_cast<int64_t>(sizeof(TCVNStringRep) + ALength * sizeof(char16_t));
}
inline int64_t CVNArrayCost(size_t ACount)
{
    return ACount == 0 ? 0 : static_cast<int64_t>(sizeof(TCVNArrayRep) + ACount * sizeof(TCVNValue));
}

inline void TCVNValue::AddRef() const noexcept
{
    if (FType == evtString) {
        if (FOrdinalValue.AString)
            FOrdinalValue.AString->FRefCount.fetch_add(1, std::memory_order_relaxed);
    } else if (FType == evtArray) {
        if (FOrdinalValue.AArray)
            FOrdinalValue.AArray->FRefCount.fetch_add(1, std::memory_order_relaxed);
    }
}

inline TCVNValue::TCVNValue(const TCVNValue& AValue) noexcept
    : FType(AValue.FType), FMethodBinding(AValue.FMethodBinding), FOrdinalValue(AValue.FOrdinalValue)
{
    AddRef();
}

inline TCVNValue::TCVNValue(TCVNValue&& AValue) noexcept
    : FType(AValue.FType), FMethodBinding(AValue.FMethodBinding), FOrdinalValue(AValue.FOrdinalValue)
{
    AValue.FType = evtUndefined;
    AValue.ZeroPayload();
}

inline TCVNValue& TCVNValue::operator=(const TCVNValue& AValue) noexcept
{
    // The source may live inside the array this value releases: take its contents first.
    const TCVNValueType type = AValue.FType;
    const TCVNMethodBinding binding = AValue.FMethodBinding;
    const TCVNOrdinalValue payload = AValue.FOrdinalValue;
    AValue.AddRef();
    if (FType == evtString || FType == evtArray)
        ReleaseShared();
    FType = type;
    FMethodBinding = binding;
    FOrdinalValue = payload;
    return *this;
}

inline TCVNValue& TCVNValue::operator=(TCVNValue&& AValue) noexcept
{
    if (this != &AValue) {
        const TCVNValueType type = AValue.FType;
        const TCVNMethodBinding binding = AValue.FMethodBinding;
        const TCVNOrdinalValue payload = AValue.FOrdinalValue;
        AValue.FType = evtUndefined;
        AValue.ZeroPayload();
        if (FType == evtString || FType == evtArray)
            ReleaseShared();
        FType = type;
        FMethodBinding = binding;
        FOrdinalValue = payload;
    }
    return *this;
}

// Reads a flat value block coming back from native code: the type byte (high bit ignored) and its payload, every
// length checked against ASize. Boolean, Char, Double, ExtClass, ExtInstance, Instance, Integer and String
// blocks replace AValue by the typed assignment rule; the other types leave it unchanged. Returns the number of
// bytes the block occupies; a block shorter than its type or string count says raises
// "Invalid flat value block" and leaves AValue unchanged.
// ExtClass and ExtInstance handles read get the origin AOrigin (the foreign origin 1, which names no module and no
// live object, unless the caller says which module the block came from).
size_t FlatValueToValue(const void* ABlock, size_t ASize, TCVNValue& AValue, uint64_t AOrigin = 1);
// The flat value block of a value (GetRawSize bytes written by SaveRaw).
TBytes ValueToFlatValue(const TCVNValue& AValue);
