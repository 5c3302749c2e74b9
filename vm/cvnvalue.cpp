// The value record: shared representations, typed assignment, conversions between the value types, comparisons
// and the arithmetic, bitwise and logical operators.
#include "vm/cvnvalue.h"

#include <charconv>
#include <cmath>
#include <limits>

#include "vm/cvnarith.h"

namespace {

const char16_t* const SValueUndefined = u"Value is undefined";
const char16_t* const SValueConversionError = u"Value conversion error";
const char16_t* const SDivideByZero = u"Attempt to divide by zero";
const char16_t* const SIndexOutOfBounds = u"Index out of bounds (%s)";
const char16_t* const SInvalidInteger = u"'%s' is not a valid integer value";

// Nesting beyond this depth in the text of an array can only come from an array that contains itself (arrays are
// shared by reference) or from a pathological construction; either would exhaust the stack.
constexpr int MaxTextDepth = 512;

// Boolean and Char do not count as numbers, so the arithmetic below rejects them although
// ConvertToInteger accepts both.
bool IsNumber(const TCVNValue& AValue) { return AValue.GetType() == evtInteger || AValue.GetType() == evtDouble; }

// The caller must have checked IsNumber, since any type other than Double is read through
// AInteger. Integers beyond 2^53 may be rounded: 9007199254740993 becomes 9007199254740992.
double NumberAsDouble(const TCVNValue& AValue)
{
    return AValue.GetType() == evtDouble ? AValue.GetOrdinalValue().ADouble
                                         : static_cast<double>(AValue.GetOrdinalValue().AInteger);
}

// The number a text spells with "." as its decimal separator, 0 for other text. A number beyond the Double range
// but within the extended range is the overflow error; one below it becomes a denormal or zero.
double TextToDouble(const String& AText)
{
    double result = 0.0;
    if (TryParseFloat(AText, result))
        return result;
    // The text is no number or one that Double cannot hold: read it again in extended precision to tell which.
    std::string number;
    // Only ASCII can spell a number here, so the narrowing to char below loses nothing.
    for (char16_t c : AText) {
        if (c > 0x7F)
            return 0.0;
        number.push_back(static_cast<char>(c));
    }
    const size_t first = number.find_first_not_of(' '), last = number.find_last_not_of(' ');
    if (first == std::string::npos)
        return 0.0;
    number = number.substr(first, last - first + 1);
    // std::from_chars accepts a leading minus but no plus.
    if (number[0] == '+')
        number.erase(0, 1);
    const char* end = number.data() + number.size();
    const auto range = std::from_chars(number.data(), end, result);
    // Goes on only when the whole text is a number whose sole problem is its range. "1e400x" stops
    // here and gives 0.
    if (range.ec != std::errc::result_out_of_range || range.ptr != end)
        return 0.0;
    long double wide = 0.0L;
    // With an 80-bit long double, "1e400" fits here and raises the overflow below, "1e-400"
    // narrows to 0, and "1e5000" does not fit either and gives 0.
    const auto widened = std::from_chars(number.data(), end, wide);
    if (widened.ec != std::errc() || widened.ptr != end)
        return 0.0; // beyond the extended range as well
    if (std::fabs(wide) > std::numeric_limits<double>::max())
        RaiseFloatOverflow();
    return static_cast<double>(wide);
}

// The element storage an Array payload designates, nil for an array without elements.
const TCVNArrayRep* ElementsOf(const TCVNOrdinalValue& APayload)
{
    // An allocated array with no elements and a null pointer both give nil, so Equality finds any
    // two empty arrays equal.
    return APayload.AArray && !APayload.AArray->FElements.empty() ? APayload.AArray : nullptr;
}

// GetAsArray and GetStringValue return references, so their empty results need objects that
// outlive the call.
const TCVNValueArray EmptyElements;
const String EmptyText;

} // namespace

// ---- Method and value construction ------------------------------------------------------------------------------

TCVNMethod TCVNMethod::ForClass(TCVNRoutineInstruction* ARoutine, TCVNClassInfo* AClass)
{
    TCVNMethod m;
    m.ARoutine = ARoutine;
    m.AClass = AClass;
    m.ABinding = mbClass;
    return m;
}

TCVNMethod TCVNMethod::ForInstance(TCVNRoutineInstruction* ARoutine, TCVNInstance AInstance)
{
    // Only AInstance is filled and ABinding keeps its default, whereas ForClass sets mbClass. The
    // binding tells which of the two the method carries.
    TCVNMethod m;
    m.ARoutine = ARoutine;
    m.AInstance = AInstance;
    return m;
}

TCVNValue TCVNValue::ExtClass(intptr_t AHandle, uint64_t AOrigin)
{
    TCVNValue v;
    v.SetExtClass(AHandle, AOrigin);
    return v;
}

TCVNValue TCVNValue::ExtInstance(intptr_t AHandle, uint64_t AOrigin)
{
    TCVNValue v;
    v.SetExtInstance(AHandle, AOrigin);
    return v;
}

TCVNValue TCVNValue::ExtMethod(TCVNExtMethod AValue)
{
    TCVNValue v;
    v.SetExtMethod(AValue);
    return v;
}

// ---- Shared storage ---------------------------------------------------------------------------------------------

void TCVNValue::ReleaseShared() noexcept
{
    // Gives up this value's hold but leaves FType and the payload pointer as they are. The caller
    // must overwrite the payload at once, or the same hold would be released twice.
    if (FType == evtString) {
        TCVNStringRep* rep = FOrdinalValue.AString;
        // fetch_sub returns the count before the subtraction, so 1 means this was the last holder.
        // The acquire-release order makes the other holders' writes visible before the delete.
        if (rep && rep->FRefCount.fetch_sub(1, std::memory_order_acq_rel) == 1) {
            CVNCreditMemory(CVNStringCost(rep->FText.size()));
            delete rep;
        }
    } else if (FType == evtArray) {
        ReleaseArrayRep(FOrdinalValue.AArray);
    }
}

// Frees an array whose last holder goes, and with it every nested array that dies too, without recursion: a chain
// of arrays nested a million deep must not exhaust the stack.
void TCVNValue::ReleaseArrayRep(TCVNArrayRep* ARep) noexcept
{
    if (!ARep || ARep->FRefCount.fetch_sub(1, std::memory_order_acq_rel) != 1)
        return;
    // Arrays whose count has reached zero wait here in place of recursive calls. When [[1], [2]]
    // dies, both inner arrays are queued, the outer one is dropped, then [2] and then [1].
    std::vector<TCVNArrayRep*> dying;
    for (;;) {
        for (TCVNValue& element : ARep->FElements) {
            if (element.FType != evtArray)
                continue;
            TCVNArrayRep* inner = element.FOrdinalValue.AArray;
            // The element is detached before its hold on the inner array is given up. Otherwise
            // destroying the element would release the inner array a second time, and recursively.
            element.FType = evtUndefined;
            element.ZeroPayload();
            if (inner && inner->FRefCount.fetch_sub(1, std::memory_order_acq_rel) == 1)
                dying.push_back(inner);
        }
        // The cost depends on the element count, so it is credited while the array still exists.
        CVNCreditMemory(CVNArrayCost(ARep->FElements.size()));
        TCVNArrayRep::Drop(ARep);
        if (dying.empty())
            return;
        ARep = dying.back();
        dying.pop_back();
    }
}

// FType is not assigned here, so a cleared String is an empty String and not an undefined value.
void TCVNValue::Clear() noexcept
{
    if (FType == evtString || FType == evtArray)
        ReleaseShared();
    ZeroPayload();
}

// An array without elements is nil, whether or not storage is allocated. Types not listed, among
// them Integer, String and undefined, are not nil, even for 0 or empty text.
bool TCVNValue::IsNil() const
{
    switch (FType) {
    case evtArray:
        return FOrdinalValue.AArray == nullptr || FOrdinalValue.AArray->FElements.empty();
    case evtClass:
        return FOrdinalValue.AClass == nullptr;
    case evtExtClass:
        return FOrdinalValue.AExtClass == 0;
    case evtExtInstance:
        return FOrdinalValue.AExtInstance == 0;
    case evtExtMethod:
        return FOrdinalValue.AExtMethod.Code == nullptr;
    case evtInstance:
        return FOrdinalValue.AInstance.Handle == 0;
    case evtMethod:
        return FOrdinalValue.AMethod.ARoutine == nullptr;
    case evtRoutine:
        return FOrdinalValue.ARoutine == nullptr;
    default:
        return false;
    }
}

// 0 means no shared storage, as for an empty String. With other threads holding the same text or
// array, the count may be out of date as soon as it is returned.
int32_t TCVNValue::GetSharedCount() const
{
    if (FType == evtString && FOrdinalValue.AString)
        return FOrdinalValue.AString->FRefCount.load(std::memory_order_acquire);
    if (FType == evtArray && FOrdinalValue.AArray)
        return FOrdinalValue.AArray->FRefCount.load(std::memory_order_acquire);
    return 0;
}

void TCVNValue::SetString(std::u16string_view AText)
{
    // The memory is charged before anything changes: past the budget the value stays as it was.
    const TCVNStringRep* current = FType == evtString ? FOrdinalValue.AString : nullptr;
    // A sole holder may overwrite its text in place, and then only the difference between the new
    // and the old cost is charged.
    const bool reuse = current && current->FRefCount.load(std::memory_order_acquire) == 1;
    if (!AText.empty())
        CVNChargeMemory(CVNStringCost(AText.size()) - (reuse ? CVNStringCost(current->FText.size()) : 0));
    // From here on the payload is read as AString, also by ReleaseShared, so SetType must not
    // leave the payload of another type behind.
    SetType(evtString);
    TCVNStringRep*& rep = FOrdinalValue.AString;
    // Empty text is stored as a null pointer, which GetStringValue turns back into empty text.
    if (AText.empty()) {
        ReleaseShared();
        rep = nullptr;
    } else if (reuse) {
        rep->FText.assign(AText);
    } else {
        // The new text is copied before the old one is released, because AText may be a view into
        // the old text.
        auto* fresh = new TCVNStringRep;
        fresh->FText.assign(AText);
        ReleaseShared();
        rep = fresh;
    }
}

// Takes over the caller's buffer, so nothing is reused and the full cost is charged. The old text
// is credited only when its last holder lets go, so for a moment both count against the budget.
void TCVNValue::SetString(String&& AText)
{
    CVNChargeMemory(CVNStringCost(AText.size()));
    SetType(evtString);
    TCVNStringRep* fresh = nullptr;
    if (!AText.empty()) {
        fresh = new TCVNStringRep;
        fresh->FText = std::move(AText);
    }
    ReleaseShared();
    FOrdinalValue.AString = fresh;
}

void TCVNValue::AppendString(std::u16string_view AText)
{
    // Nothing is converted to text here: the value must already be a String.
    if (FType != evtString)
        RaiseConversionError();
    if (AText.empty())
        return;
    TCVNStringRep*& rep = FOrdinalValue.AString;
    // A sole holder grows its text in place, so building a long text piece by piece does not copy
    // it each time. Only the added characters are charged, at two bytes each.
    if (rep && rep->FRefCount.load(std::memory_order_acquire) == 1) {
        CVNChargeMemory(static_cast<int64_t>(AText.size() * sizeof(char16_t)));
        rep->FText.append(AText);
        return;
    }
    // The text is shared or empty, so a new one is built and the other holders keep theirs.
    // Appending "de" to a shared "abc" charges for all five characters.
    CVNChargeMemory(CVNStringCost(GetStringValue().size() + AText.size()));
    auto* fresh = new TCVNStringRep;
    const String& old = GetStringValue();
    fresh->FText.reserve(old.size() + AText.size());
    // Both old and possibly AText refer to the text being replaced, so they are read before
    // ReleaseShared.
    fresh->FText.append(old).append(AText);
    ReleaseShared();
    rep = fresh;
}

// The charge comes first, so going past the budget leaves the value unchanged. No elements are
// stored as a null pointer, as with empty text.
void TCVNValue::SetArray(TCVNValueArray&& AElements)
{
    CVNChargeMemory(CVNArrayCost(AElements.size()));
    TCVNArrayRep* fresh = nullptr;
    if (!AElements.empty()) {
        fresh = new TCVNArrayRep;
        fresh->FElements = std::move(AElements);
    }
    SetType(evtArray);
    ReleaseShared();
    FOrdinalValue.AArray = fresh;
}

void TCVNValue::SetArray(const TCVNValueArray& AElements)
{
    SetArray(TCVNValueArray(AElements));
}

// Gives write access to the shared elements even though the method is const: a change through the
// pointer shows in every value that holds the same array. nil stands for an empty array as well as
// for another type.
TCVNValueArray* TCVNValue::ArrayElements() const
{
    return FType == evtArray && FOrdinalValue.AArray ? &FOrdinalValue.AArray->FElements : nullptr;
}

// ---- Reads ------------------------------------------------------------------------------------------------------

void TCVNValue::RaiseConversionError() const
{
    // The message depends on the type of the value the method is called on, so operators call it
    // on the operand at fault: an undefined right operand reports "Value is undefined", not a
    // conversion error.
    throw ECVNExecutionException(FType == evtUndefined ? SValueUndefined : SValueConversionError);
}

void TCVNValue::RaiseDivideByZero() { throw ECVNExecutionException(SDivideByZero); }

void TCVNValue::RaiseIndexOutOfBounds(int64_t AIndex)
{
    throw ECVNExecutionException(FormatMessageParams(SIndexOutOfBounds, {IntToStr(AIndex)}));
}

// Characters are numbered from 1: "abc" accepts 1 to 3. A value that is not a String has no valid
// index and raises the same error.
void TCVNValue::CheckStringIndex(int64_t AIndex) const
{
    if (FType != evtString || AIndex < 1 || AIndex > static_cast<int64_t>(GetStringValue().size()))
        RaiseIndexOutOfBounds(AIndex);
}

// Elements are numbered from 0, unlike characters: three elements accept 0 to 2, and an empty
// array accepts nothing.
void TCVNValue::CheckArrayIndex(int64_t AIndex) const
{
    const TCVNValueArray* elements = ArrayElements();
    if (!elements || AIndex < 0 || AIndex >= static_cast<int64_t>(elements->size()))
        RaiseIndexOutOfBounds(AIndex);
}

bool TCVNValue::ConvertToBoolean() const
{
    switch (FType) {
    case evtBoolean:
        return FOrdinalValue.ABoolean;
    case evtInteger:
        return FOrdinalValue.AInteger != 0;
    case evtString: {
        bool result = false;
        // Text that does not spell a Boolean reads as False and raises nothing.
        return TryParseBoolean(GetStringValue(), result) && result;
    }
    default:
        RaiseConversionError();
    }
}

char16_t TCVNValue::ConvertToChar() const
{
    switch (FType) {
    case evtChar:
        return FOrdinalValue.AChar;
    case evtInteger:
        // Keeps the low 16 bits: 65601 (0x10041) gives the character "A" (0x41).
        return static_cast<char16_t>(FOrdinalValue.AInteger & 0xFFFF);
    default:
        RaiseConversionError();
    }
}

// Boolean and Char raise here, although ConvertToInteger accepts them.
double TCVNValue::ConvertToDouble() const
{
    switch (FType) {
    case evtDouble:
        return FOrdinalValue.ADouble;
    case evtInteger:
        return static_cast<double>(FOrdinalValue.AInteger);
    case evtString:
        return TextToDouble(GetStringValue());
    default:
        RaiseConversionError();
    }
}

// A Double raises, so a fraction is not silently dropped.
int64_t TCVNValue::ConvertToInteger() const
{
    switch (FType) {
    case evtInteger:
        return FOrdinalValue.AInteger;
    case evtBoolean:
        return FOrdinalValue.ABoolean ? 1 : 0;
    case evtChar:
        return FOrdinalValue.AChar;
    case evtString: {
        int64_t result = 0;
        try {
            // The answer is not checked: result starts at 0, and that is what rejected text gives
            // as long as the parser leaves it alone.
            TryParseInteger(GetStringValue(), result);
        } catch (const EConvertError&) {
            // Digits beyond the Int64 range: the conversion error in the virtual machine's own words.
            throw EConvertError(FormatMessageParams(SInvalidInteger, {GetStringValue()}));
        }
        return result;
    }
    default:
        RaiseConversionError();
    }
}

// Appends to what AResult already holds, which lets Addition put the right operand directly after
// the left text. Undefined values, classes, instances, methods and routines have no text and
// raise.
void TCVNValue::AppendText(String& AResult, int ADepth) const
{
    switch (FType) {
    case evtString:
        AResult += GetStringValue();
        return;
    case evtInteger:
        AResult += IntToStr(FOrdinalValue.AInteger);
        return;
    case evtDouble:
        AResult += FloatToInvariantStr(FOrdinalValue.ADouble);
        return;
    case evtBoolean:
        AResult += FOrdinalValue.ABoolean ? u"True" : u"False";
        return;
    case evtChar:
        AResult += FOrdinalValue.AChar;
        return;
    case evtArray: {
        // The outermost array has depth 0, so 512 levels are written out and the 513th raises.
        if (ADepth >= MaxTextDepth)
            RaiseConversionError();
        AResult += u'[';
        if (const TCVNValueArray* elements = ArrayElements()) {
            bool first = true;
            for (const TCVNValue& element : *elements) {
                if (!first)
                    AResult += u", ";
                first = false;
                // Elements are written without quotes: an array of 1, True and the text "a"
                // becomes [1, True, a].
                element.AppendText(AResult, ADepth + 1);
                // Arrays that hold the same arrays again spell out far more than they hold.
                CVNCheckMemory(CVNStringCost(AResult.size()));
            }
        }
        AResult += u']';
        return;
    }
    default:
        RaiseConversionError();
    }
}

void TCVNValue::ConvertToString(String& AResult) const
{
    // AppendText only adds, so earlier content has to go first. On an error the half-written text
    // is removed as well, and the caller finds an empty string.
    AResult.clear();
    try {
        AppendText(AResult, 0);
    } catch (...) {
        AResult.clear();
        throw;
    }
}

String TCVNValue::GetAsString() const
{
    if (FType == evtString)
        return GetStringValue();
    String result;
    ConvertToString(result);
    return result;
}

// Does not raise for other types but returns empty text, so callers that need a String check FType
// themselves. The reference is good only while the value keeps this text.
const String& TCVNValue::GetStringValue() const
{
    return FType == evtString && FOrdinalValue.AString ? FOrdinalValue.AString->FText : EmptyText;
}

// Tells an empty array from a value of another type, which ArrayElements cannot: the first gives
// an empty list, the second raises.
const TCVNValueArray& TCVNValue::GetAsArray() const
{
    if (FType != evtArray)
        RaiseConversionError();
    const TCVNValueArray* elements = ArrayElements();
    return elements ? *elements : EmptyElements;
}

// This and the following reads convert nothing: the type must match exactly, while a null pointer
// or zero handle is returned as it is.
TCVNClassInfo* TCVNValue::GetAsClass() const
{
    if (FType != evtClass)
        RaiseConversionError();
    return FOrdinalValue.AClass;
}

intptr_t TCVNValue::GetAsExtClass() const
{
    if (FType != evtExtClass)
        RaiseConversionError();
    return FOrdinalValue.AExtClass;
}

intptr_t TCVNValue::GetAsExtInstance() const
{
    if (FType != evtExtInstance)
        RaiseConversionError();
    return FOrdinalValue.AExtInstance;
}

TCVNExtMethod TCVNValue::GetAsExtMethod() const
{
    if (FType != evtExtMethod)
        RaiseConversionError();
    return FOrdinalValue.AExtMethod;
}

TCVNInstance TCVNValue::GetAsInstance() const
{
    if (FType != evtInstance)
        RaiseConversionError();
    return FOrdinalValue.AInstance;
}

TCVNMethod TCVNValue::GetAsMethod() const
{
    if (FType != evtMethod)
        RaiseConversionError();
    TCVNMethod method;
    method.ARoutine = FOrdinalValue.AMethod.ARoutine;
    // The second word holds a class or an instance, depending on the binding, so its bytes are
    // copied without reading it as either. The binding itself is kept outside the payload, in
    // FMethodBinding.
    std::memcpy(&method.AClass, &FOrdinalValue.AMethod.ASecond, sizeof(FOrdinalValue.AMethod.ASecond));
    method.ABinding = FMethodBinding;
    return method;
}

TCVNRoutineInstruction* TCVNValue::GetAsRoutine() const
{
    if (FType != evtRoutine)
        RaiseConversionError();
    return FOrdinalValue.ARoutine;
}

// ---- Comparisons ------------------------------------------------------------------------------------------------

bool TCVNValue::Equality(const TCVNValue& AValue1, const TCVNValue& AValue2)
{
    const TCVNOrdinalValue& left = AValue1.FOrdinalValue;
    const TCVNOrdinalValue& right = AValue2.FOrdinalValue;
    const TCVNValueType rightType = AValue2.FType;
    switch (AValue1.FType) {
    case evtArray:
        if (rightType != evtArray)
            AValue2.RaiseConversionError();
        // Arrays are equal when they share storage, not when their elements match: two separately
        // built arrays [1] differ.
        return ElementsOf(left) == ElementsOf(right);
    case evtBoolean:
        return left.ABoolean == AValue2.GetAsBoolean();
    case evtChar:
        if (rightType == evtChar)
            return left.AChar == right.AChar;
        if (rightType == evtString) {
            const String& text = AValue2.GetStringValue();
            // A character equals a text of exactly that one character. The String case below
            // mirrors this, so the order of the two does not matter.
            return text.size() == 1 && text[0] == left.AChar;
        }
        AValue2.RaiseConversionError();
    case evtClass:
        if (rightType != evtClass)
            AValue2.RaiseConversionError();
        return left.AClass == right.AClass;
    case evtExtClass:
        if (rightType != evtExtClass)
            AValue2.RaiseConversionError();
        // The handle alone does not decide: the second payload word must match too.
        return left.AExtClass == right.AExtClass && left.AWords[1] == right.AWords[1];
    case evtExtInstance:
        if (rightType != evtExtInstance)
            AValue2.RaiseConversionError();
        return left.AExtInstance == right.AExtInstance && left.AWords[1] == right.AWords[1];
    case evtRoutine:
        if (rightType != evtRoutine)
            AValue2.RaiseConversionError();
        return left.ARoutine == right.ARoutine;
    case evtDouble: {
        const double other = AValue2.GetAsDouble();
        // A NaN would simply compare as unequal, so both numbers go through this check first.
        CVNCheckOrdered(left.ADouble, other);
        return left.ADouble == other;
    }
    case evtExtMethod:
        if (rightType != evtExtMethod)
            AValue2.RaiseConversionError();
        return left.AExtMethod == right.AExtMethod;
    case evtInstance:
        if (rightType != evtInstance)
            AValue2.RaiseConversionError();
        return left.AInstance == right.AInstance;
    case evtInteger:
        // Integer 2 = Double 2.5 raises, since ConvertToInteger takes no Double. With the Double
        // on the left, the Integer is converted and the comparison works.
        return left.AInteger == AValue2.GetAsInteger();
    case evtMethod:
        if (rightType != evtMethod)
            AValue2.RaiseConversionError();
        return AValue1.GetAsMethod() == AValue2.GetAsMethod();
    case evtString:
        if (rightType == evtChar) {
            const String& text = AValue1.GetStringValue();
            return text.size() == 1 && text[0] == right.AChar;
        }
        if (rightType == evtString)
            return AValue1.GetStringValue() == AValue2.GetStringValue();
        AValue2.RaiseConversionError();
    default:
        // An undefined left operand ends here, so even two undefined values cannot be compared.
        AValue1.RaiseConversionError();
    }
}

// As in Equality, the left type picks the rule. Only Boolean, Char, Double and Integer have an
// order: two Strings can be tested for equality but raise here. Partial ordering is the return
// type because of the Double case.
std::partial_ordering TCVNValue::Compare(const TCVNValue& AValue1, const TCVNValue& AValue2)
{
    switch (AValue1.FType) {
    case evtBoolean:
        return AValue1.FOrdinalValue.ABoolean <=> AValue2.GetAsBoolean();
    case evtChar:
        if (AValue2.FType != evtChar)
            AValue2.RaiseConversionError();
        // Characters are ordered by their 16-bit code, so "Z" comes before "a".
        return AValue1.FOrdinalValue.AChar <=> AValue2.FOrdinalValue.AChar;
    case evtDouble: {
        const double other = AValue2.GetAsDouble();
        CVNCheckOrdered(AValue1.FOrdinalValue.ADouble, other);
        return AValue1.FOrdinalValue.ADouble <=> other;
    }
    case evtInteger:
        return AValue1.FOrdinalValue.AInteger <=> AValue2.GetAsInteger();
    default:
        AValue1.RaiseConversionError();
    }
}

bool TCVNValue::GreaterThan(const TCVNValue& AValue1, const TCVNValue& AValue2) { return Compare(AValue1, AValue2) > 0; }

bool TCVNValue::GreaterThanOrEqual(const TCVNValue& AValue1, const TCVNValue& AValue2)
{
    return Compare(AValue1, AValue2) >= 0;
}

bool TCVNValue::LessThan(const TCVNValue& AValue1, const TCVNValue& AValue2) { return Compare(AValue1, AValue2) < 0; }

bool TCVNValue::LessThanOrEqual(const TCVNValue& AValue1, const TCVNValue& AValue2)
{
    return Compare(AValue1, AValue2) <= 0;
}

// ---- Arithmetic -------------------------------------------------------------------------------------------------

namespace {

// The numeric cases shared by addition, subtraction and multiplication: Integer with Integer stays Integer (and
// wraps), any Double makes a Double (overflow raises); a non-number on either side is that side's conversion error.
template <typename TIntegerOp, typename TDoubleOp>
void NumericOperation(const TCVNValue& AValue1, const TCVNValue& AValue2, TCVNValue& AResult, TIntegerOp AIntegerOp,
                      TDoubleOp ADoubleOp)
{
    // The left operand is checked first, so when both are wrong the error describes the left one.
    if (!IsNumber(AValue1))
        AValue1.RaiseConversionError();
    if (!IsNumber(AValue2))
        AValue2.RaiseConversionError();
    // 7 + 2 stays Integer 9, while 7 + 2.5 becomes Double 9.5. The operands are read before the
    // result is stored, so AResult may be one of them.
    if (AValue1.GetType() == evtInteger && AValue2.GetType() == evtInteger)
        AResult.SetInteger(AIntegerOp(AValue1.GetOrdinalValue().AInteger, AValue2.GetOrdinalValue().AInteger));
    else
        AResult.SetDouble(ADoubleOp(NumberAsDouble(AValue1), NumberAsDouble(AValue2)));
}

// Both operands must be Integer as they are (nothing is converted).
void CheckIntegers(const TCVNValue& AValue1, const TCVNValue& AValue2)
{
    if (AValue1.GetType() != evtInteger)
        AValue1.RaiseConversionError();
    if (AValue2.GetType() != evtInteger)
        AValue2.RaiseConversionError();
}

// An Integer is rejected here even though ConvertToBoolean would accept it.
void CheckBooleans(const TCVNValue& AValue1, const TCVNValue& AValue2)
{
    if (AValue1.GetType() != evtBoolean)
        AValue1.RaiseConversionError();
    if (AValue2.GetType() != evtBoolean)
        AValue2.RaiseConversionError();
}

// Left Integer, divisor not zero, divisor Integer: the checks of div and mod in their order.
void CheckIntegerDivision(const TCVNValue& AValue1, const TCVNValue& AValue2)
{
    if (AValue1.GetType() != evtInteger)
        AValue1.RaiseConversionError();
    // The zero check sees the divisor before its type is known to be Integer, so it has to cope
    // with any value.
    AValue2.CheckDivideByZero();
    if (AValue2.GetType() != evtInteger)
        AValue2.RaiseConversionError();
}

} // namespace

void TCVNValue::Addition(const TCVNValue& AValue1, const TCVNValue& AValue2, TCVNValue& AResult)
{
    // Text or a character on the left makes this a concatenation with whatever has a text on the
    // right: "n=" + 5 gives "n=5", and two characters give a two-character String. With 5 on the
    // left and text on the right, the numeric path raises.
    if (AValue1.FType == evtString || AValue1.FType == evtChar) {
        // Two Strings have a known total length, so the budget is checked before the text is
        // built. Other operands are charged when the result is stored.
        if (AValue1.FType == evtString && AValue2.FType == evtString)
            CVNCheckMemory(CVNStringCost(AValue1.GetStringValue().size() + AValue2.GetStringValue().size()));
        // Works on a copy, so AResult may be either operand.
        String text = AValue1.FType == evtChar ? String(1, AValue1.FOrdinalValue.AChar) : AValue1.GetStringValue();
        AValue2.AppendText(text, 0);
        AResult.SetString(std::move(text));
        return;
    }
    NumericOperation(AValue1, AValue2, AResult, CVNWrapAdd, CVNFloatAdd);
}

void TCVNValue::Subtraction(const TCVNValue& AValue1, const TCVNValue& AValue2, TCVNValue& AResult)
{
    NumericOperation(AValue1, AValue2, AResult, CVNWrapSub, CVNFloatSub);
}

void TCVNValue::Multiply(const TCVNValue& AValue1, const TCVNValue& AValue2, TCVNValue& AResult)
{
    NumericOperation(AValue1, AValue2, AResult, CVNWrapMul, CVNFloatMul);
}

// The result is a Double even for two Integers: 7 / 2 gives 3.5. The zero check comes before the
// divisor's type check, as in CheckIntegerDivision.
void TCVNValue::Division(const TCVNValue& AValue1, const TCVNValue& AValue2, TCVNValue& AResult)
{
    if (!IsNumber(AValue1))
        AValue1.RaiseConversionError();
    AValue2.CheckDivideByZero();
    if (!IsNumber(AValue2))
        AValue2.RaiseConversionError();
    // Two Integers are divided exactly, not rounded to Double first.
    if (AValue1.FType == evtInteger && AValue2.FType == evtInteger)
        AResult.SetDouble(CVNIntegerDivide(AValue1.FOrdinalValue.AInteger, AValue2.FOrdinalValue.AInteger));
    else
        AResult.SetDouble(CVNFloatDiv(NumberAsDouble(AValue1), NumberAsDouble(AValue2)));
}

void TCVNValue::IntDivide(const TCVNValue& AValue1, const TCVNValue& AValue2, TCVNValue& AResult)
{
    CheckIntegerDivision(AValue1, AValue2);
    const int64_t dividend = AValue1.FOrdinalValue.AInteger, divisor = AValue2.FOrdinalValue.AInteger;
    // The smallest Integer div -1 wraps to itself instead of trapping.
    AResult.SetInteger(CVNIntegerQuotient(dividend, divisor));
}

void TCVNValue::Modulus(const TCVNValue& AValue1, const TCVNValue& AValue2, TCVNValue& AResult)
{
    // Same checks in the same order as IntDivide, so both report the same error for the same
    // operands.
    CheckIntegerDivision(AValue1, AValue2);
    const int64_t dividend = AValue1.FOrdinalValue.AInteger, divisor = AValue2.FOrdinalValue.AInteger;
    AResult.SetInteger(CVNIntegerRemainder(dividend, divisor));
}

void TCVNValue::LeftShift(const TCVNValue& AValue1, const TCVNValue& AValue2, TCVNValue& AResult)
{
    // The shift count must be an Integer as well; a Boolean or text is not converted.
    CheckIntegers(AValue1, AValue2);
    AResult.SetInteger(CVNShiftLeft(AValue1.FOrdinalValue.AInteger, AValue2.FOrdinalValue.AInteger));
}

void TCVNValue::RightShift(const TCVNValue& AValue1, const TCVNValue& AValue2, TCVNValue& AResult)
{
    CheckIntegers(AValue1, AValue2);
    AResult.SetInteger(CVNShiftRight(AValue1.FOrdinalValue.AInteger, AValue2.FOrdinalValue.AInteger));
}

void TCVNValue::BitwiseAnd(const TCVNValue& AValue1, const TCVNValue& AValue2, TCVNValue& AResult)
{
    // Booleans raise here; their operators are LogicalAnd and LogicalOr below.
    CheckIntegers(AValue1, AValue2);
    AResult.SetInteger(AValue1.FOrdinalValue.AInteger & AValue2.FOrdinalValue.AInteger);
}

void TCVNValue::BitwiseOr(const TCVNValue& AValue1, const TCVNValue& AValue2, TCVNValue& AResult)
{
    CheckIntegers(AValue1, AValue2);
    AResult.SetInteger(AValue1.FOrdinalValue.AInteger | AValue2.FOrdinalValue.AInteger);
}

void TCVNValue::BitwiseXOR(const TCVNValue& AValue1, const TCVNValue& AValue2, TCVNValue& AResult)
{
    CheckIntegers(AValue1, AValue2);
    AResult.SetInteger(AValue1.FOrdinalValue.AInteger ^ AValue2.FOrdinalValue.AInteger);
}

void TCVNValue::LogicalAnd(const TCVNValue& AValue1, const TCVNValue& AValue2, TCVNValue& AResult)
{
    // Both types are checked before the values are combined, so False with an undefined right
    // operand raises. There is no short circuit at this level.
    CheckBooleans(AValue1, AValue2);
    AResult.SetBoolean(AValue1.FOrdinalValue.ABoolean && AValue2.FOrdinalValue.ABoolean);
}

void TCVNValue::LogicalOr(const TCVNValue& AValue1, const TCVNValue& AValue2, TCVNValue& AResult)
{
    CheckBooleans(AValue1, AValue2);
    AResult.SetBoolean(AValue1.FOrdinalValue.ABoolean || AValue2.FOrdinalValue.ABoolean);
}

void TCVNValue::LogicalNot(const TCVNValue& AValue, TCVNValue& AResult)
{
    // The operand's type decides the meaning: True gives False, while Integer 5 gives its
    // complement -6.
    if (AValue.FType == evtBoolean)
        AResult.SetBoolean(!AValue.FOrdinalValue.ABoolean);
    else if (AValue.FType == evtInteger)
        AResult.SetInteger(~AValue.FOrdinalValue.AInteger);
    else
        AValue.RaiseConversionError();
}

void TCVNValue::UnaryNegation(const TCVNValue& AValue, TCVNValue& AResult)
{
    // A Double only changes its sign, so 0.0 becomes -0.0. The smallest Integer has no positive
    // counterpart and wraps to itself.
    if (AValue.FType == evtDouble)
        AResult.SetDouble(-AValue.FOrdinalValue.ADouble);
    else if (AValue.FType == evtInteger)
        AResult.SetInteger(CVNWrapNeg(AValue.FOrdinalValue.AInteger));
    else
        AValue.RaiseConversionError();
}

void TCVNValue::UnaryPlus(const TCVNValue& AValue, TCVNValue& AResult)
{
    // Without this check any value would pass, since the result is a plain copy. Text that spells
    // a number raises too.
    if (!IsNumber(AValue))
        AValue.RaiseConversionError();
    AResult = AValue;
}

void TCVNValue::Increment() { Increment(1); }

// Changes the payload in place and keeps the type, so only an Integer qualifies; a Double or
// undefined value raises. Adding 1 to the largest Integer wraps to the smallest, and a negative
// amount counts down.
void TCVNValue::Increment(int64_t AValue)
{
    if (FType != evtInteger)
        RaiseConversionError();
    FOrdinalValue.AInteger = CVNWrapAdd(FOrdinalValue.AInteger, AValue);
}

void TCVNValue::Decrement() { Decrement(1); }

void TCVNValue::Decrement(int64_t AValue)
{
    if (FType != evtInteger)
        RaiseConversionError();
    // Subtracts directly instead of adding the negated amount, so the smallest Integer, which
    // cannot be negated, needs no special case.
    FOrdinalValue.AInteger = CVNWrapSub(FOrdinalValue.AInteger, AValue);
}
