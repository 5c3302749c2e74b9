// The value record's string and array operations: lengths, indexed characters and elements, and the built-in
// Copy, Delete, Insert, Join and Split on arrays.
#include <algorithm>

#include "vm/cvnvalue.h"

namespace {

// What giving an Array value storage of its own with ACount elements adds to a run's memory: all of it when the
// value shares its storage (or has none), else the change of its size.
int64_t OwnArrayCharge(const TCVNValue& AValue, size_t ACount)
{
    // A value of another type, or an array without storage, leaves rep null and so pays the full
    // cost.
    const TCVNArrayRep* rep = AValue.GetType() == evtArray ? AValue.GetOrdinalValue().AArray : nullptr;
    // A count of one means that this value is the sole holder, so its storage can be resized
    // instead of copied.
    const bool own = rep && rep->FRefCount.load(std::memory_order_acquire) == 1;
    // Going from 10 elements to 4 gives cost(4) - cost(10) for storage held alone, but all of
    // cost(4) for shared storage, since the other holders keep the old one.
    return CVNArrayCost(ACount) - (own ? CVNArrayCost(rep->FElements.size()) : 0);
}

} // namespace

// ---- Strings ----------------------------------------------------------------------------------------------------

int64_t TCVNValue::GetStringLength() const
{
    if (FType == evtString)
        return static_cast<int64_t>(GetStringValue().size());
    if (FType == evtChar)
        return 1;
    RaiseConversionError();
}

// The value ends up a String whatever it was before. Types other than String and Char contribute
// no text, so an Integer set to length 3 becomes three spaces. A negative length acts as zero.
void TCVNValue::SetStringLength(int64_t AValue)
{
    TCVNStringRep* rep = FType == evtString ? FOrdinalValue.AString : nullptr;
    // Only text held by this value alone may be resized in place; other holders of shared text
    // would see it change.
    if (rep && AValue > 0 && rep->FRefCount.load(std::memory_order_acquire) == 1) {
        CVNChargeMemory(CVNStringCost(static_cast<size_t>(AValue)) - CVNStringCost(rep->FText.size()));
        rep->FText.resize(static_cast<size_t>(AValue), u' ');
        return;
    }
    if (AValue > 0)
        CVNCheckMemory(CVNStringCost(static_cast<size_t>(AValue)));
    String text;
    if (FType == evtChar)
        text.assign(1, FOrdinalValue.AChar);
    else if (FType == evtString)
        text = GetStringValue();
    // Cuts or pads as needed: "abcd" at length 2 gives "ab", and the Char "x" at length 3 gives
    // "x" and two spaces.
    text.resize(AValue > 0 ? static_cast<size_t>(AValue) : 0, u' ');
    SetString(std::move(text));
}

char16_t TCVNValue::GetStringChar(int64_t AIndex) const
{
    // String indexes count from 1, so index 1 reads place 0 of the text.
    CheckStringIndex(AIndex);
    return FOrdinalValue.AString->FText[static_cast<size_t>(AIndex - 1)];
}

void TCVNValue::SetStringChar(int64_t AIndex, char16_t AValue)
{
    CheckStringIndex(AIndex);
    // A reference to the field itself, so assigning rep below gives the value its new storage.
    TCVNStringRep*& rep = FOrdinalValue.AString;
    // Copy on write: shared text is duplicated first, so the other holders keep the old character.
    if (rep->FRefCount.load(std::memory_order_acquire) != 1) {
        CVNChargeMemory(CVNStringCost(rep->FText.size()));
        auto* own = new TCVNStringRep;
        own->FText = rep->FText;
        // The hold on the old text is given up only after it has been copied, as this may have
        // been the last one by now.
        ReleaseShared();
        rep = own;
    }
    rep->FText[static_cast<size_t>(AIndex - 1)] = AValue;
}

// ---- Arrays -----------------------------------------------------------------------------------------------------

TCVNValueArray& TCVNValue::UniqueArray()
{
    SetType(evtArray);
    TCVNArrayRep*& rep = FOrdinalValue.AArray;
    // An empty array may have no storage at all, hence the null tests here and in the other
    // methods.
    if (!rep) {
        rep = new TCVNArrayRep;
    } else if (rep->FRefCount.load(std::memory_order_acquire) != 1) {
        auto* own = new TCVNArrayRep;
        own->FElements = rep->FElements;
        ReleaseArrayRep(rep);
        rep = own;
    }
    return rep->FElements;
}

int64_t TCVNValue::GetArrayLength() const
{
    if (FType != evtArray)
        RaiseConversionError();
    const TCVNValueArray* elements = ArrayElements();
    return elements ? static_cast<int64_t>(elements->size()) : 0;
}

void TCVNValue::SetArrayLength(int64_t AValue)
{
    SetType(evtArray);
    if (AValue < 0)
        throw ECVNExecutionException(u"Range check error");
    // Length zero is kept as no storage rather than as storage with no elements.
    if (AValue == 0) {
        Clear();
        return;
    }
    // Also at the same length: the value ends up with storage of its own.
    CVNChargeMemory(OwnArrayCharge(*this, static_cast<size_t>(AValue)));
    UniqueArray().resize(static_cast<size_t>(AValue));
}

void TCVNValue::GetArrayValue(int64_t AIndex, TCVNValue& AValue) const
{
    CheckArrayIndex(AIndex);
    AValue = FOrdinalValue.AArray->FElements[static_cast<size_t>(AIndex)];
}

// Unlike SetStringChar, this writes into the storage without making it unique, so every value
// sharing the array sees the new element.
void TCVNValue::SetArrayValue(int64_t AIndex, const TCVNValue& AValue)
{
    CheckArrayIndex(AIndex);
    FOrdinalValue.AArray->FElements[static_cast<size_t>(AIndex)] = AValue;
}

// The pointer leads into the shared storage and holds only until the elements are resized, moved
// or released.
void TCVNValue::GetArrayValueRef(int64_t AIndex, pCVNValue& AValueRef)
{
    CheckArrayIndex(AIndex);
    AValueRef = &FOrdinalValue.AArray->FElements[static_cast<size_t>(AIndex)];
}

// AIndex -1 copies the whole array and ignores ACount; with another index, ACount -1 means
// everything from there to the end.
TCVNValue TCVNValue::CopyArray(int64_t AIndex, int64_t ACount) const
{
    const TCVNValueArray* elements = ArrayElements();
    TCVNValueArray copy;
    if (AIndex == -1) {
        // A value that is not an array copies as an empty array.
        if (elements) {
            CVNCheckMemory(CVNArrayCost(elements->size()));
            copy = *elements;
        }
    } else {
        CheckArrayIndex(AIndex);
        const int64_t rest = static_cast<int64_t>(elements->size()) - AIndex;
        // With 5 elements and AIndex 3, rest is 2, so an ACount of 10 copies 2 elements and a
        // negative one other than -1 copies none.
        const int64_t count = ACount == -1 ? rest : std::clamp<int64_t>(ACount, 0, rest);
        CVNCheckMemory(CVNArrayCost(static_cast<size_t>(count)));
        copy.assign(elements->begin() + AIndex, elements->begin() + AIndex + count);
    }
    return TCVNValue(std::move(copy));
}

void TCVNValue::DeleteFromArray(int64_t AIndex, int64_t ACount)
{
    CheckArrayIndex(AIndex);
    const int64_t rest = static_cast<int64_t>(FOrdinalValue.AArray->FElements.size()) - AIndex;
    // ACount is cut to what follows AIndex; zero, or a negative number other than -1, ends below
    // with nothing changed.
    const int64_t count = ACount == -1 ? rest : std::min(ACount, rest);
    if (count <= 0)
        return;
    if (count == rest && AIndex == 0) {
        Clear(); // no elements left: the empty array
        return;
    }
    // The argument is the length afterwards: deleting 2 of 5 elements at index 1 gives 4 + 1 - 2 =
    // 3.
    CVNChargeMemory(OwnArrayCharge(*this, static_cast<size_t>(rest + AIndex - count)));
    TCVNValueArray& elements = UniqueArray();
    elements.erase(elements.begin() + AIndex, elements.begin() + AIndex + count);
}

void TCVNValue::InsertIntoArray(const TCVNValue& AValue, int64_t AIndex)
{
    // An array that receives elements must be one: the elements would otherwise vanish with the value's type.
    if (FType != evtArray)
        RaiseConversionError();
    const TCVNValueArray* current = ArrayElements();
    const int64_t length = current ? static_cast<int64_t>(current->size()) : 0;
    // Only an index below the length is checked, which includes negative ones. One at or past the
    // end appends: index 7 in an array of 3 inserts at position 3.
    if (AIndex < length)
        CheckArrayIndex(AIndex);
    const int64_t position = AIndex < length ? AIndex : length;
    // An array contributes its elements one by one, not itself as a single nested element; any
    // other value adds one.
    const size_t added = AValue.FType != evtArray ? 1 : AValue.ArrayElements() ? AValue.ArrayElements()->size() : 0;
    if (added == 0)
        return;
    CVNChargeMemory(OwnArrayCharge(*this, static_cast<size_t>(length) + added));
    // Copies are taken before the storage changes: AValue may be this array or one of its elements.
    TCVNValueArray inserted;
    if (AValue.FType == evtArray) {
        if (const TCVNValueArray* source = AValue.ArrayElements())
            inserted = *source;
    } else {
        inserted.push_back(AValue);
    }
    TCVNValueArray& elements = UniqueArray();
    // The copies in inserted are ours alone, so they can be moved into place.
    elements.insert(elements.begin() + position, std::make_move_iterator(inserted.begin()),
                    std::make_move_iterator(inserted.end()));
}

String TCVNValue::JoinArray(std::u16string_view ASeparator) const
{
    String result;
    const TCVNValueArray* elements = ArrayElements();
    if (!elements)
        return result;
    // A flag rather than a test for empty text: an empty first element must still be followed by a
    // separator, so "" and "a" joined by "," give ",a".
    bool first = true;
    for (const TCVNValue& element : *elements) {
        if (!first)
            result += ASeparator;
        first = false;
        element.AppendText(result, 0);
        // Checked after each element, so an oversized result stops the loop early.
        CVNCheckMemory(CVNStringCost(result.size()));
    }
    return result;
}

TCVNValue TCVNValue::SplitArray(std::u16string_view AValue, std::u16string_view ASeparator, int64_t AMaxLength)
{
    TCVNValueArray pieces;
    // Without a separator each UTF-16 unit becomes a Char element, and AMaxLength is not applied.
    if (ASeparator.empty()) {
        CVNCheckMemory(CVNArrayCost(AValue.size()));
        pieces.reserve(AValue.size());
        for (char16_t c : AValue)
            pieces.emplace_back(c);
        return TCVNValue(std::move(pieces));
    }
    std::u16string_view rest = AValue;
    // Ends when no text is left, so a trailing separator adds no empty piece: "a,b," gives "a" and
    // "b", while ",a" gives "" and "a".
    while (!rest.empty()) {
        const size_t at = rest.find(ASeparator);
        if (at == std::u16string_view::npos) {
            pieces.emplace_back(rest);
            rest = {};
        } else {
            pieces.emplace_back(rest.substr(0, at));
            rest.remove_prefix(at + ASeparator.size());
        }
        // The text after the last allowed piece is dropped: "a,b,c" with a limit of 2 gives "a"
        // and "b". Zero or less means no limit.
        if (AMaxLength > 0 && static_cast<int64_t>(pieces.size()) >= AMaxLength)
            break;
        // The pieces' texts are charged as they are made; the elements are looked at now and then.
        if ((pieces.size() & 4095) == 0)
            CVNCheckMemory(CVNArrayCost(pieces.capacity()));
    }
    return TCVNValue(std::move(pieces));
}
