// The run-time values of the local engine's tokens: declared variables and arrays, the references to variables,
// array elements, row variables, columns, select columns and aggregates, and the aggregates' value lists.
#include "hlv/db/statement/hlvlocalvalues.h"

#include <typeinfo>

#include "hlv/common/hlverror.h"
#include "hlv/common/hlvstring.h"
#include "hlv/db/cursor/hlvlocalindexcursor.h"
#include "hlv/db/statement/hlvlocaleval.h"
#include "hlv/sql/hlvexpr.h"
#include "hlv/sql/hlvrow.h"
#include "hlv/sql/hlvtypes.h"
#include "hlv/storage/hlvrowset.h"

namespace hlv {

namespace {

// The collation is passed apart from the token because a reference can take its type from the
// declaration yet keep a collation of its own. The length is not set here; TakeAllType adds it.
void TakeType(THLVValue& AValue, const THLVExprToken* AFrom, int32_t ACollation)
{
    AValue.SetDataType(AFrom->DataType());
    AValue.SetSubType(AFrom->SubType());
    AValue.SetScale(AFrom->Scale());
    AValue.SetCollation(ACollation);
}

// For values that hold data of their own, variables and arrays. The reference values use TakeType
// alone, since they pass on to another value.
void TakeAllType(THLVContainedValue& AValue, const THLVExprToken* AFrom)
{
    TakeType(AValue, AFrom, AFrom->Collation);
    AValue.SetLength(AFrom->Length());
}

// Being noreturn, it can end a branch of a function that must answer a reference, as
// THLVRowVariableValue::GetReferencedValue does without any return statement.
[[noreturn]] void RaiseNamed(const char16_t* AKind, const String& AName, const String& AReason)
{
    RaiseError(HLV_ERROR_VALUE, HLV_MSG_VALUE, {AKind, AName, AReason});
}

} // namespace

// ---- Variables and arrays -----------------------------------------------------------------------------------------

THLVVariableValue::THLVVariableValue(int32_t ACharacterSetToUse, THLVExprToken* AToken)
    : THLVContainedValue(ACharacterSetToUse), FToken(AToken)
{
    TakeAllType(*this, AToken);
}

// The argument is ignored. Elements of an array are built on the array's token, so they go by the
// array's name here and in the errors below.
String THLVVariableValue::ValueIdentity(std::u16string_view) { return FToken->Name; }

// AWithValue chooses between a message that quotes the text and one that leaves it out; both name
// the variable.
void THLVVariableValue::RaiseTruncationError(std::u16string_view AText, bool AWithValue)
{
    RaiseNamed(u"variable", FToken->Name,
               AWithValue ? FormatText(HLV_MSG_VALUE_TRUNCATION, {String(AText)})
                          : String(u"The value would result in truncation"));
}

void THLVVariableValue::RaiseRangeError(std::u16string_view AText, bool AWithValue)
{
    const String typeName = GetDataTypeName(DataType(), SubType());
    RaiseNamed(u"variable", FToken->Name,
               AWithValue ? FormatText(HLV_MSG_VALUE_RANGE, {String(AText), typeName})
                          : FormatText(u"The value is out of the range of permissible values for the %s type",
                                       {typeName}));
}

void THLVVariableValue::RaiseConversionError(std::u16string_view AText, bool AWithValue)
{
    RaiseNamed(u"variable", FToken->Name,
               AWithValue ? FormatText(u"A conversion error occurred with the value %s", {String(AText)})
                          : String(u"A conversion error occurred with the value"));
}

THLVArrayValues::THLVArrayValues(int32_t ACharacterSetToUse, int32_t AMaximumCardinality, THLVExprToken* AToken)
    : FCharacterSet(ACharacterSetToUse), FToken(AToken)
{
    SetCount(AMaximumCardinality);
}

// AIndex counts from 0 and is not checked here: GetValue checks it first, and Assign loops within
// the count. The element is made on first use, for a read as well as a write.
THLVVariableValue& THLVArrayValues::Element(int32_t AIndex)
{
    std::unique_ptr<THLVVariableValue>& slot = FItems[static_cast<size_t>(AIndex)];
    // Every element shares the array's token, which gives each the same declared type, length and
    // collation.
    if (slot == nullptr)
        slot = std::make_unique<THLVVariableValue>(FCharacterSet, FToken);
    return *slot;
}

THLVArrayValuesValue::THLVArrayValuesValue(int32_t ACharacterSetToUse, THLVExprToken* AToken)
    : THLVContainedValue(ACharacterSetToUse), FToken(AToken)
{
    TakeAllType(*this, AToken);
    // DECLARE names type ARRAY [n]: the cardinality is argument 2 of the DECLARE statement above the name list.
    int32_t cardinality = 0;
    const THLVExprToken* list = AToken->UpperToken;
    const THLVExprToken* declaration = list != nullptr ? list->UpperToken : nullptr;
    if (THLVExprToken* size = declaration != nullptr ? declaration->Argument(2) : nullptr) {
        int64_t number = 0;
        // A constant with no value yet is read from its text: 10 gives ten elements. Text that is
        // no whole number, or one outside 1 to INT32_MAX, leaves the cardinality at 0, and
        // GetValue then refuses every index.
        if (size->Value == nullptr && size->TokenType == ttCONST && TryTextToLargeInt(size->TokenConstant, number) &&
            number > 0 && number <= INT32_MAX)
            cardinality = static_cast<int32_t>(number);
        else if (size->Value != nullptr && !size->Value->Null())
            cardinality = size->Value->AsInteger();
    }
    FArrayValues = std::make_unique<THLVArrayValues>(ACharacterSetToUse, cardinality, AToken);
}

THLVArrayValuesValue::~THLVArrayValuesValue() = default;

// Indexes count from 1 in SQL and from 0 in the list. With ten elements, 1 reads slot 0 and 10
// reads slot 9, while 0 and 11 raise the index error.
THLVValue* THLVArrayValuesValue::GetValue(int32_t AIndex)
{
    if (AIndex < 1 || AIndex > FArrayValues->Count())
        RaiseIndexError(AIndex);
    return &FArrayValues->Element(AIndex - 1);
}

// The answer is the position of the last element that was made, not the declared size nor the
// number of elements in use. With only elements 1 and 4 made it is 4; with none it is 0. An
// element counts even when its value is NULL.
int32_t THLVArrayValuesValue::Cardinality()
{
    for (int32_t i = FArrayValues->Count(); i > 0; --i)
        if (FArrayValues->Item(i - 1) != nullptr)
            return i;
    return 0;
}

// An array source gives its count as well as its elements; a slot the source never made is
// skipped, not created. Any other source is a single value written to every element.
void THLVArrayValuesValue::Assign(THLVValue& AFromValue)
{
    if (auto* from = dynamic_cast<THLVArrayValuesValue*>(&AFromValue)) {
        // Assigning an array to itself must stop here, before SetCount and the loop work on the
        // list that is also being read.
        if (from == this)
            return;
        FArrayValues->SetCount(from->FArrayValues->Count());
        for (int32_t i = 0; i < FArrayValues->Count(); ++i)
            if (THLVVariableValue* element = from->FArrayValues->Item(i))
                FArrayValues->Element(i).Assign(*element);
        return;
    }
    // Element makes each slot that is still empty, so after a single value is assigned, even NULL,
    // Cardinality answers the full count.
    for (int32_t i = 0; i < FArrayValues->Count(); ++i)
        FArrayValues->Element(i).Assign(AFromValue);
}

void THLVArrayValuesValue::RaiseIndexError(int32_t AIndex)
{
    RaiseNamed(u"array", FToken->Name,
               FormatText(u"The value %s is out of the range of permissible index values", {IntegerToStr(AIndex)}));
}

// ---- References ---------------------------------------------------------------------------------------------------

THLVLocalReferenceValue::THLVLocalReferenceValue(THLVLocalExprEvaluator* AEvaluator, THLVExprToken* AToken,
                                                 int32_t ACharacterSetToUse)
    : THLVReferenceValue(ACharacterSetToUse), FEvaluator(AEvaluator), FToken(AToken)
{
}

namespace {

// The value belongs to the declaring token, so every reference resolved to one declaration reads
// and writes the same object. A reference without a declaration, or whose declaration has no value
// yet, raises an error.
THLVValue& SourceValue(THLVExprToken* AToken)
{
    THLVExprToken* source = AToken->SourceToken;
    if (source == nullptr || source->Value == nullptr)
        RaiseNamed(u"variable", AToken->Name, u"The declaration has no value");
    return *source->Value;
}

} // namespace

THLVVariableReferenceValue::THLVVariableReferenceValue(THLVLocalExprEvaluator* AEvaluator, THLVExprToken* AToken,
                                                       int32_t ACharacterSetToUse)
    : THLVLocalReferenceValue(AEvaluator, AToken, ACharacterSetToUse)
{
    // The type comes from the declaration once the name is resolved and otherwise from the token
    // itself, but the collation is always the reference's own.
    const THLVExprToken* source = AToken->SourceToken != nullptr ? AToken->SourceToken : AToken;
    TakeType(*this, source, AToken->Collation);
}

THLVValue& THLVVariableReferenceValue::GetReferencedValue() { return SourceValue(FToken); }

THLVArrayElementReferenceValue::THLVArrayElementReferenceValue(THLVLocalExprEvaluator* AEvaluator,
                                                               THLVExprToken* AToken, int32_t ACharacterSetToUse)
    : THLVLocalReferenceValue(AEvaluator, AToken, ACharacterSetToUse)
{
    const THLVExprToken* source = AToken->SourceToken != nullptr ? AToken->SourceToken : AToken;
    TakeType(*this, source, AToken->Collation);
    // The subscript is taken from one level below argument 0 when that has arguments of its own,
    // else it is argument 0 itself. It may stay nullptr, which GetReferencedValue tests before
    // evaluating.
    THLVExprToken* index = AToken->Argument(0);
    FIndexToken = index != nullptr && index->NumArguments() > 0 ? index->Argument(0) : index;
}

// The subscript is evaluated on every call, so one reference token can answer a different element
// each time its index expression changes.
THLVValue& THLVArrayElementReferenceValue::GetReferencedValue()
{
    auto* array = dynamic_cast<THLVArrayValuesValue*>(&SourceValue(FToken));
    if (array == nullptr || FIndexToken == nullptr)
        RaiseNamed(u"array", FToken->Name, u"The reference is not to an array");
    FEvaluator->EvaluateToken(FIndexToken);
    // A NULL subscript is reported as index 0, which is outside the range of every array.
    if (FIndexToken->Value->Null())
        array->RaiseIndexError(0);
    return *array->GetValue(FIndexToken->Value->AsInteger());
}

THLVRowVariableValue::THLVRowVariableValue(int32_t ACharacterSetToUse, THLVExprToken* AToken)
    : THLVReferenceValue(ACharacterSetToUse), FToken(AToken)
{
}

// Only the columns of a row can be read, through RowValues by a ttROWCOLUMNREF token, so using the
// row itself as a value raises an error.
THLVValue& THLVRowVariableValue::GetReferencedValue()
{
    RaiseNamed(u"row", FToken->Name, u"A row cannot be used as a single value");
}

THLVColumnReferenceValue::THLVColumnReferenceValue(THLVLocalExprEvaluator* AEvaluator, THLVExprToken* AToken,
                                                   int32_t ACharacterSetToUse)
    : THLVLocalReferenceValue(AEvaluator, AToken, ACharacterSetToUse)
{
    TakeType(*this, AToken, AToken->Collation);
}

// The row is chosen anew on each call, so the reference follows the cursor and the context. A
// ttROWCOLUMNREF reads its row variable. A ttCOLUMNREF prefers the context's current row, even
// when its table has a cursor. Otherwise the table cursor's active row is used, and the context's
// row again where there is no cursor.
THLVValue& THLVColumnReferenceValue::GetReferencedValue()
{
    THLVEvaluatorContext* context = FEvaluator->Context();
    THLVRowValues* row = nullptr;
    if (FToken->TokenType == ttROWCOLUMNREF) {
        // A source of another kind, or one without a value, ends as nullptr just like a row
        // variable holding no row, so all of these reach the same error below.
        auto* variable = FToken->SourceToken != nullptr
                             ? dynamic_cast<THLVRowVariableValue*>(FToken->SourceToken->Value.get())
                             : nullptr;
        row = variable != nullptr ? variable->RowValues() : nullptr;
        if (row == nullptr)
            RaiseRowReferenceError(FToken->SourceName);
    } else if (FToken->TokenType == ttCOLUMNREF && context != nullptr && context->CurrentRowValues != nullptr)
        row = context->CurrentRowValues;
    else if (THLVCursorValue* table = THLVCursorValue::Of(FToken->SourceToken)) {
        // The active row of the table reference's cursor (1000 while it is not open).
        if (table->Cursor() == nullptr)
            table->GetReferencedValue();
        row = &table->ActiveRow()->Values();
    } else if (context != nullptr && context->CurrentRowValues != nullptr)
        row = context->CurrentRowValues;
    else
        RaiseError(HLV_ERROR_VALUE, HLV_MSG_VALUE,
                   {u"column", FToken->Name, u"There is no current row to read the column from"});
    // Position counts from 0 within whichever row was chosen above; this one check covers all the
    // sources.
    if (FToken->Position < 0 || FToken->Position >= row->Count())
        RaiseError(HLV_ERROR_VALUE, HLV_MSG_VALUE,
                   {u"column", FToken->Name, u"The column is not in the current row"});
    return *row->Items(FToken->Position);
}

void THLVColumnReferenceValue::RaiseRowReferenceError(const String& AName)
{
    THLVEvaluatorContext* context = FEvaluator->Context();
    // Stays as it is when there is no context or the operation is not one of the three row
    // operations.
    const char16_t* operation = u"All";
    if (context != nullptr) {
        switch (context->OperationType) {
        case toInsertRow: operation = u"INSERT"; break;
        case toUpdateRow: operation = u"UPDATE"; break;
        case toDeleteRow: operation = u"DELETE"; break;
        default: break;
        }
    }
    RaiseNamed(u"row", AName, FormatText(u"The row value cannot be referenced in an %s operation", {operation}));
}

namespace {

// Select columns start at item 1 of the result row, so position 0 reads item 1. In a row of 4
// items, positions 0 to 2 are valid and 3 raises the error. Callers pass -1 for a missing token,
// which gives item 0 and is refused too.
THLVValue& ResultItem(THLVLocalExprEvaluator* AEvaluator, const THLVExprToken* AToken, int32_t APosition)
{
    THLVEvaluatorContext* context = AEvaluator->Context();
    THLVRowValues* row = context != nullptr ? context->ResultRowValues : nullptr;
    if (row == nullptr || APosition + 1 < 1 || APosition + 1 >= row->Count())
        RaiseError(HLV_ERROR_VALUE, HLV_MSG_VALUE,
                   {u"select column", AToken->Name, u"There is no result row that holds the column"});
    return *row->Items(APosition + 1);
}

} // namespace

THLVSelectColumnReferenceValue::THLVSelectColumnReferenceValue(THLVLocalExprEvaluator* AEvaluator,
                                                               THLVExprToken* AToken, int32_t ACharacterSetToUse)
    : THLVLocalReferenceValue(AEvaluator, AToken, ACharacterSetToUse)
{
    const THLVExprToken* source = AToken->SourceToken != nullptr ? AToken->SourceToken : AToken;
    // Unlike variable references, the collation also comes from the source column when there is
    // one.
    TakeType(*this, source, source->Collation);
}

THLVValue& THLVSelectColumnReferenceValue::GetReferencedValue()
{
    return ResultItem(FEvaluator, FToken, FToken->SourceToken != nullptr ? FToken->SourceToken->Position : -1);
}

// ---- Aggregates ---------------------------------------------------------------------------------------------------

bool THLVAggregateValues::FindValue(THLVValue& AValue, int32_t& AIndex)
{
    // Binary search of the sorted FValues; AddValue calls it only after emptying the other two
    // stores. A hit gives the index of some equal value, not necessarily the first. A miss gives
    // the place to insert: for 25 in 10, 20, 30 the search tries 20, then 30, and answers index 2.
    // An empty list answers 0.
    int32_t low = 0, high = NumValues() - 1;
    while (low <= high) {
        const int32_t mid = (low + high) / 2;
        THLVContainedValue& stored = *FValues[static_cast<size_t>(mid)];
        // The stored value's collation decides what is equal, so texts that differ only in ways it
        // ignores count as duplicates.
        const int32_t answer = stored.Compare(AValue, 0, false, stored.Collation());
        if (answer < 0)
            low = mid + 1;
        else if (answer > 0)
            high = mid - 1;
        else {
            AIndex = mid;
            return true;
        }
    }
    AIndex = low;
    return false;
}

std::unique_ptr<THLVContainedValue> THLVAggregateValues::Copy(THLVValue& AValue) const
{
    auto value = std::make_unique<THLVContainedValue>(FCharacterSet);
    // Set before Assign, so that copying a value into the list does not raise a truncation error.
    value->SetRaiseTruncationErrors(false);
    value->SetDataType(AValue.DataType());
    value->SetSubType(AValue.SubType());
    value->SetScale(AValue.Scale());
    value->SetCollation(AValue.Collation());
    value->Assign(AValue);
    return value;
}

// One value object is reused for all the numbers. A callback that keeps a number must copy it, as
// SpillNumbers does.
void THLVAggregateValues::NumbersAsValues(const std::function<void(THLVContainedValue&)>& AEach) const
{
    THLVContainedValue number(FCharacterSet);
    number.SetRaiseTruncationErrors(false);
    number.SetDataType(FNumberType);
    for (const int64_t n : FNumbers) {
        number.SetAsLargeInt(n);
        AEach(number);
    }
}

// Moves the plain numbers into FDistinct as full values of type FNumberType. With no numbers held
// it does nothing, so AddValue can call it unconditionally.
void THLVAggregateValues::SpillNumbers()
{
    NumbersAsValues([this](THLVContainedValue& ANumber) { FDistinct.emplace_hint(FDistinct.end(), Copy(ANumber)); });
    FNumbers.clear();
}

// Values move one way through three stores: FNumbers, then FDistinct, then FValues, and after each
// call at most one holds anything. True means that no equal value was there before. Distinct
// INTEGER values 5, 7, 5 answer true, true, false and stay in FNumbers; a BIGINT 9 then moves both
// numbers to FDistinct and joins them.
bool THLVAggregateValues::AddValue(THLVValue& AValueToAdd, bool ADistinct)
{
    const int32_t type = AValueToAdd.DataType();
    // FNumbers keeps bare 64-bit integers under a single type. A NULL has no such form, and a
    // second whole-number type would be given back as FNumberType, so either one leaves this path.
    if (ADistinct && FValues.empty() && FDistinct.empty() && IsWholeNumberType(type) && !AValueToAdd.Null() &&
        (FNumbers.empty() || type == FNumberType)) {
        FNumberType = type;
        return FNumbers.insert(AValueToAdd.AsLargeInt()).second;
    }
    SpillNumbers();
    if (ADistinct && FValues.empty()) {
        // Sorted and distinct: the same values in the same order as the list below would keep, the first of equal
        // values kept.
        const auto at = FDistinct.lower_bound(TProbe{&AValueToAdd});
        // lower_bound finds the first value not less than the new one, so this one comparison
        // settles whether it is a duplicate. The same position then serves as the insertion hint.
        if (at != FDistinct.end() && (*at)->Compare(AValueToAdd, 0, false, (*at)->Collation()) == 0)
            return false;
        FDistinct.emplace_hint(at, Copy(AValueToAdd));
        return true;
    }
    if (!FDistinct.empty()) {
        // A value added as not distinct after distinct ones: the list takes them over, in their order.
        FValues.reserve(FDistinct.size() + 1);
        // The elements of a set are const and cannot be moved from in place; extract takes the
        // node out, so the pointer is handed over without copying the value.
        while (!FDistinct.empty())
            FValues.push_back(std::move(FDistinct.extract(FDistinct.begin()).value()));
    }
    int32_t index = 0;
    const bool found = FindValue(AValueToAdd, index);
    if (found && ADistinct)
        return false;
    // Capacity grows in blocks of 256: an empty list reserves 256, and a full one of 256 reserves
    // 512.
    if (FValues.capacity() == FValues.size())
        FValues.reserve((FValues.size() / 256 + 1) * 256);
    FValues.insert(FValues.begin() + index, Copy(AValueToAdd));
    // A duplicate added as not distinct is stored all the same but answers false, so the result
    // tells whether the value is new, not whether it was kept.
    return !found;
}

// Since AddValue leaves at most one store filled, the three walks in turn yield a single list, in
// the order of that store and not of arrival.
String THLVAggregateValues::GetValuesAsString(const String& ADelimiter)
{
    String text;
    bool first = true;
    const auto add = [&](THLVContainedValue& AValue) {
        // A flag is used instead of testing for empty text, because a first value may itself be
        // empty: an empty text and then a, with a comma, give ",a".
        if (!first)
            text += ADelimiter;
        first = false;
        text += AValue.AsString();
    };
    NumbersAsValues(add);
    for (const auto& value : FDistinct)
        add(*value);
    for (const auto& value : FValues)
        add(*value);
    return text;
}

THLVAggregateFunctionReferenceValue::THLVAggregateFunctionReferenceValue(THLVLocalExprEvaluator* AEvaluator,
                                                                         THLVExprToken* AToken,
                                                                         int32_t ACharacterSetToUse)
    : THLVLocalReferenceValue(AEvaluator, AToken, ACharacterSetToUse)
{
    TakeType(*this, AToken, AToken->Collation);
}

THLVAggregateFunctionReferenceValue::~THLVAggregateFunctionReferenceValue() = default;

THLVValue& THLVAggregateFunctionReferenceValue::GetReferencedValue()
{
    // The result column is found by the position of the token directly above the aggregate;
    // without one, -1 makes ResultItem raise its error.
    return ResultItem(FEvaluator, FToken, FToken->UpperToken != nullptr ? FToken->UpperToken->Position : -1);
}

THLVAggregateValues& THLVAggregateFunctionReferenceValue::RowAggregateValues()
{
    THLVEvaluatorContext* context = FEvaluator->Context();
    THLVRowValues* row = context != nullptr ? context->ResultRowValues : nullptr;
    // A stored result row by its number (a row not stored yet by the number it will get); a result row held
    // elsewhere by its identity.
    uint64_t key = reinterpret_cast<uintptr_t>(row);
    if (auto* stored = dynamic_cast<THLVRowsetRowValues*>(row); stored != nullptr && stored->Row() != nullptr) {
        // A row not stored yet has number 0 and is keyed by the row count plus one. With 3 rows
        // stored the new row uses key 4, and finds the same list again once it is stored as number
        // 4.
        key = static_cast<uint32_t>(stored->Row()->Number());
        if (key == 0)
            key = static_cast<uint32_t>(stored->Row()->RowsetManager()->RowCount() + 1);
    }
    // The first request for a key creates its entry, and the list is made just below, so a row
    // without values answers an empty list.
    std::unique_ptr<THLVAggregateValues>& list = FRowValues[key];
    if (list == nullptr)
        list = std::make_unique<THLVAggregateValues>(CharacterSet());
    return *list;
}

bool THLVAggregateFunctionReferenceValue::AddValue(THLVValue& AValueToAdd, bool ADistinct)
{
    // A NULL in the result column marks the start of a group, and values still listed are then
    // dropped. A caller must therefore give the column a value after the first add, or the next
    // add empties the list again.
    THLVAggregateValues& list = RowAggregateValues();
    // A result row that starts again starts with an empty list.
    if (GetReferencedValue().Null() && list.NumValues() > 0)
        list.FreeValues();
    return list.AddValue(AValueToAdd, ADistinct);
}

String THLVAggregateFunctionReferenceValue::GetValuesAsString(const String& ADelimiter)
{
    return RowAggregateValues().GetValuesAsString(ADelimiter);
}

// ---- Integer targets --------------------------------------------------------------------------------------------

THLVValue& IntegerTarget(THLVValue& AValue)
{
    // Lets integer work go straight to the value behind a reference. The answer fits only the
    // current row, since the reference may lead elsewhere once the row changes, so it must be
    // asked for again then.
    const int32_t type = AValue.DataType();
    if (type != HLV_TYPE_SMALLINT && type != HLV_TYPE_INTEGER && type != HLV_TYPE_BIGINT)
        return AValue;
    THLVValue* target = nullptr;
    // typeid matches the exact class, so a derived class is not unwrapped and is used through its
    // own methods.
    if (typeid(AValue) == typeid(THLVAggregateFunctionReferenceValue))
        target = &static_cast<THLVAggregateFunctionReferenceValue&>(AValue).GetReferencedValue();
    else if (typeid(AValue) == typeid(THLVColumnReferenceValue))
        target = &static_cast<THLVColumnReferenceValue&>(AValue).GetReferencedValue();
    // The types must be equal: a BIGINT reference to an INTEGER value is answered as the reference
    // itself, not as its target.
    return target != nullptr && target->DataType() == type ? *target : AValue;
}

} // namespace hlv
