// The index path of a cursor's filters (bitmaps carry a bit count above the table's last row number): the rows of a condition on the leading column of an index are read from the
// index's keys over the key range the condition allows, and AND and OR join such bitmaps. The answers are the same
// as row-by-row evaluation (NULL keys never satisfy a comparison). A single range of whole numbers is also read as
// its closed bounds, for a cursor that answers it by a key range of its active index alone.
#include <algorithm>
#include <cstdint>
#include <optional>
#include <typeinfo>
#include <vector>

#include "hlv/catalog/hlvtable.h"
#include "hlv/common/hlvbitmap.h"
#include "hlv/common/hlvstring_lists.h"
#include "hlv/common/hlvstring_sql.h"
#include "hlv/db/cursor/hlvlocalcursor.h"
#include "hlv/db/session/hlvlocalsession.h"
#include "hlv/db/statement/hlvlocaleval.h"
#include "hlv/db/statement/hlvlocalvalues.h"
#include "hlv/sql/hlveval.h"
#include "hlv/storage/hlvindexkey.h"
#include "hlv/storage/hlvindexnav.h"
#include "hlv/storage/hlvtablemgr.h"

namespace hlv {

namespace {

// One stretch of keys: bounds (absent: open), or every NULL key, or every non-NULL key except one value.
struct TKeyRange {
    enum TKind : uint8_t { krRange, krPrefix, krNull, krNotNull, krNotEqual } Kind = krRange;
    THLVValue* Low = nullptr;
    bool LowIncluded = true;
    THLVValue* High = nullptr;
    bool HighIncluded = true;
    int32_t PartialLength = 0;
};

bool IsColumn(const THLVExprToken* AToken) { return AToken != nullptr && AToken->TokenType == ttCOLUMNREF; }
// A value known for the whole walk: a constant, or (for a query's condition) a parameter or a column of an outer
// table, read when the walk starts.
bool IsConstant(const THLVExprToken* AToken)
{
    return AToken != nullptr && ((AToken->TokenType == ttCONST && !AToken->NullConstant()) ||
                                 AToken->TokenType == ttDYNPARAMREF || AToken->TokenType == ttLINKEDCOLUMNREF);
}

} // namespace

// (Its constants, parameters and outer columns are the values IsConstant takes.)
bool THLVLocalCursor::KnownExpression(const THLVExprToken* AToken)
{
    if (AToken == nullptr)
        return false;
    if (AToken->TokenType == ttCONST || AToken->TokenType == ttDYNPARAMREF || AToken->TokenType == ttLINKEDCOLUMNREF)
        return IsConstant(AToken);
    if (AToken->NumArguments() != 0)
        return false;
    if (AToken->TokenType == ttUNARY)
        return AToken->TokenOperator == toNEGATE && AToken->RightToken() == nullptr
                   ? KnownExpression(AToken->LeftToken())
                   : AToken->TokenOperator == toNEGATE && AToken->LeftToken() == nullptr &&
                         KnownExpression(AToken->RightToken());
    if (AToken->TokenType != ttBINARY)
        return false;
    switch (AToken->TokenOperator) {
    case toADD:
    case toSUB:
    case toMUL:
    case toDIV:
    case toMOD: return KnownExpression(AToken->LeftToken()) && KnownExpression(AToken->RightToken());
    default: return false;
    }
}

namespace {

// A bound of a key walk: a value known for the walk, or an expression of such values.
bool IsKnownValue(const THLVExprToken* AToken)
{
    return IsConstant(AToken) || THLVLocalCursor::KnownExpression(AToken);
}

// The comparison with its sides swapped (v < column is column > v).
THLVTokenOperator Mirrored(THLVTokenOperator AOperator)
{
    switch (AOperator) {
    case toLT: return toGT;
    case toGT: return toLT;
    case toLE: return toGE;
    case toGE: return toLE;
    default: return AOperator;
    }
}

// A comparison of a column with a value known for the walk, either way round: the column, the value and the
// operator as the column sees it (v < column: column > v). False for another shape.
bool ColumnComparison(THLVExprToken* ACondition, THLVExprToken*& AColumn, THLVExprToken*& AValue,
                      THLVTokenOperator& ACompare)
{
    AColumn = ACondition->LeftToken();
    AValue = ACondition->RightToken();
    ACompare = ACondition->TokenOperator;
    if (IsKnownValue(AColumn) && IsColumn(AValue)) {
        std::swap(AColumn, AValue);
        ACompare = Mirrored(ACompare);
    }
    return IsColumn(AColumn) && IsKnownValue(AValue);
}

// The fixed prefix of a LIKE pattern that ends in one % and has no other wildcard; nothing otherwise.
std::optional<String> LikePrefix(const String& APattern)
{
    if (APattern.size() < 2 || APattern.back() != u'%')
        return std::nullopt;
    const String prefix = APattern.substr(0, APattern.size() - 1);
    if (prefix.find_first_of(u"%_") != String::npos)
        return std::nullopt;
    return prefix;
}

// An empty value of the token's type (its scale, collation and sub-type too), made for a bound of a key walk.
std::unique_ptr<THLVContainedValue> TypedValue(int32_t ACharacterSet, const THLVExprToken* ATypeToken)
{
    auto value = std::make_unique<THLVContainedValue>(ACharacterSet);
    value->SetRaiseTruncationErrors(false);
    value->SetDataType(ATypeToken->DataType());
    value->SetSubType(ATypeToken->SubType());
    value->SetScale(ATypeToken->Scale());
    value->SetCollation(ATypeToken->Collation);
    return value;
}

} // namespace

std::unique_ptr<THLVContainedValue> THLVLocalCursor::WalkValue(THLVExprToken* AToken)
{
    std::unique_ptr<THLVContainedValue> value = TypedValue(CharacterSet(), AToken);
    if (AToken->TokenType == ttCONST) {
        value->SetAsString(AToken->TokenConstant);
        return value;
    }
    Session()->Evaluator().Evaluate(AToken);
    if (AToken->Value == nullptr || AToken->Value->Null())
        return nullptr;
    if (AToken->TokenType == ttBINARY || AToken->TokenType == ttUNARY) {
        // An expression's result keeps the type the evaluation gave it (a sum past the declared type's range is not
        // cut back to it).
        THLVValue& result = *AToken->Value;
        value->SetDataType(result.DataType());
        value->SetSubType(result.SubType());
        value->SetScale(result.Scale());
        value->SetCollation(result.Collation());
    }
    value->Assign(*AToken->Value);
    return value;
}

namespace {

// The range of a whole-number type (SMALLINT, INTEGER, BIGINT).
[[gnu::always_inline]] inline bool FitsWholeNumberType(__int128 AValue, int32_t AType)
{
    return AType == HLV_TYPE_SMALLINT  ? AValue >= INT16_MIN && AValue <= INT16_MAX
           : AType == HLV_TYPE_INTEGER ? AValue >= INT32_MIN && AValue <= INT32_MAX
                                       : AValue >= INT64_MIN && AValue <= INT64_MAX;
}

int64_t WholeNumberIn(THLVValue& AValue, int32_t AType)
{
    return AType == HLV_TYPE_SMALLINT  ? AValue.GetDataSmallInt()
           : AType == HLV_TYPE_INTEGER ? AValue.GetDataInteger()
                                       : AValue.GetDataLargeInt();
}

} // namespace

bool THLVKnownArithmetic::Compile(THLVExprEvaluator& AEvaluator, THLVExprToken* AToken)
{
    FSteps.clear();
    if (!THLVLocalCursor::KnownExpression(AToken) || !Add(AEvaluator, AToken, 0)) {
        FSteps.clear();
        return false;
    }
    return true;
}

bool THLVKnownArithmetic::Add(THLVExprEvaluator& AEvaluator, THLVExprToken* AToken, int32_t ADepth)
{
    if (AToken == nullptr || ADepth >= MaxDepth || FSteps.size() >= 64)
        return false;
    TStep step;
    step.Token = AToken;
    step.Type = AToken->DataType();
    switch (AToken->TokenType) {
    case ttCONST: {
        // The number its value holds (of its declared type: one of another type is never a whole number).
        if (!IsWholeNumberType(step.Type))
            return false;
        AEvaluator.Evaluate(AToken);
        THLVValue* value = AToken->Value.get();
        if (value == nullptr || value->Null() || !IsWholeNumberType(value->DataType()))
            return false;
        step.Kind = TStep::skNumber;
        step.Type = value->DataType();
        step.Number = WholeNumberIn(*value, step.Type);
        FSteps.push_back(step);
        return true;
    }
    case ttDYNPARAMREF:
    case ttLINKEDCOLUMNREF:
        // The value read is typed as it comes.
        step.Kind = TStep::skRead;
        FSteps.push_back(step);
        return true;
    case ttUNARY:
        if (AToken->TokenOperator != toNEGATE || !IsWholeNumberType(step.Type) ||
            !Add(AEvaluator, AToken->LeftToken() != nullptr ? AToken->LeftToken() : AToken->RightToken(), ADepth))
            return false;
        step.Kind = TStep::skNegate;
        FSteps.push_back(step);
        return true;
    case ttBINARY:
        switch (AToken->TokenOperator) {
        case toADD: step.Kind = TStep::skAdd; break;
        case toSUB: step.Kind = TStep::skSub; break;
        case toMUL: step.Kind = TStep::skMul; break;
        case toMOD: step.Kind = TStep::skMod; break;
        default: return false;
        }
        if (!IsWholeNumberType(step.Type) || !Add(AEvaluator, AToken->LeftToken(), ADepth) ||
            !Add(AEvaluator, AToken->RightToken(), ADepth + 1))
            return false;
        FSteps.push_back(step);
        return true;
    default: return false;
    }
}

int32_t THLVKnownArithmetic::Value(THLVExprEvaluator& AEvaluator, int64_t& AValue, const THLVExprToken* AKnown,
                                   int64_t AKnownNumber, int32_t AKnownType) const
{
    if (FSteps.empty())
        return -1;
    // A number with the type its value holds, or NULL.
    struct TNumber {
        int64_t Number;
        int32_t Type;
        bool Null;
    };
    TNumber stack[MaxDepth];
    int32_t top = 0;
    for (const TStep& step : FSteps) {
        if (step.Kind == TStep::skNumber) {
            stack[top++] = {step.Number, step.Type, false};
            continue;
        }
        if (step.Kind == TStep::skRead) {
            if (step.Token == AKnown) {
                stack[top++] = {AKnownNumber, AKnownType, false};
                continue;
            }
            AEvaluator.Evaluate(step.Token);
            THLVValue* value = step.Token->Value.get();
            if (value != step.Seen) {
                step.Seen = value;
                step.Reference = value != nullptr && typeid(*value) == typeid(THLVColumnReferenceValue);
            }
            if (step.Reference)
                value = &static_cast<THLVColumnReferenceValue*>(value)->GetReferencedValue();
            if (value == nullptr)
                return -1;
            if (value->Null()) {
                stack[top++] = {0, 0, true};
                continue;
            }
            const int32_t type = value->DataType();
            if (!IsWholeNumberType(type))
                return -1;
            stack[top++] = {WholeNumberIn(*value, type), type, false};
            continue;
        }
        if (step.Kind == TStep::skNegate) {
            // Within the operand's type, then held in the token's (the evaluator raises past either).
            TNumber& operand = stack[top - 1];
            if (operand.Null)
                continue;
            const __int128 result = -static_cast<__int128>(operand.Number);
            if (!FitsWholeNumberType(result, operand.Type) || !FitsWholeNumberType(result, step.Type))
                return -1;
            operand = {static_cast<int64_t>(result), step.Type, false};
            continue;
        }
        const TNumber right = stack[--top];
        TNumber& left = stack[top - 1];
        if (left.Null || right.Null) {
            left.Null = true;
            continue;
        }
        // 64 bits when either side is a BIGINT, else 32; then held in the token's type.
        const int32_t width = left.Type == HLV_TYPE_BIGINT || right.Type == HLV_TYPE_BIGINT ? HLV_TYPE_BIGINT
                                                                                           : HLV_TYPE_INTEGER;
        const __int128 a = left.Number;
        const __int128 b = right.Number;
        __int128 result = 0;
        switch (step.Kind) {
        case TStep::skAdd: result = a + b; break;
        case TStep::skSub: result = a - b; break;
        case TStep::skMul: result = a * b; break;
        default:
            // MOD by zero is NULL.
            if (b == 0) {
                left.Null = true;
                continue;
            }
            result = a % b;
            break;
        }
        if (!FitsWholeNumberType(result, width) || !FitsWholeNumberType(result, step.Type))
            return -1;
        left = {static_cast<int64_t>(result), step.Type, false};
    }
    if (stack[0].Null)
        return 0;
    AValue = stack[0].Number;
    return 1;
}

bool THLVLocalCursor::IntegerBound(THLVExprToken* AToken, int32_t& AValue)
{
    if (AToken->DataType() != HLV_TYPE_INTEGER)
        return false;
    // A parameter or outer column of type Integer is read as it is, without a copy.
    if (AToken->TokenType != ttCONST) {
        Session()->Evaluator().Evaluate(AToken);
        THLVValue* value = AToken->Value.get();
        if (value != nullptr && value->DataType() == HLV_TYPE_INTEGER) {
            if (value->Null())
                return false;
            AValue = value->AsInteger();
            return true;
        }
        // An expression whose value is not an Integer (a sum past its range) is no Integer bound.
        if (AToken->TokenType == ttBINARY || AToken->TokenType == ttUNARY)
            return false;
    } else if (THLVValue* held = AToken->Value.get();
               held != nullptr && held->DataType() == HLV_TYPE_INTEGER && !held->Null()) {
        // A constant that holds its value as an Integer already (a ? made a constant of a query's own copy of its
        // condition) is read as it is, without its text.
        AValue = held->AsInteger();
        return true;
    }
    const std::unique_ptr<THLVContainedValue> value = WalkValue(AToken);
    if (value == nullptr)
        return false;
    AValue = value->AsInteger();
    return true;
}

bool THLVLocalCursor::IntegerConditionRange(THLVExprToken* ACondition, THLVExprToken*& AColumn, int32_t& ALow,
                                            int32_t& AHigh)
{
    if (ACondition == nullptr || ACondition->PartialLength != 0)
        return false;
    ALow = INT32_MIN;
    AHigh = INT32_MAX;
    // No whole number lies beyond the ends of the type.
    const auto empty = [&] {
        ALow = 1;
        AHigh = 0;
    };
    const THLVTokenType type = ACondition->TokenType;
    const THLVTokenOperator op = ACondition->TokenOperator;
    if (type == ttBINARY && (op == toEQ || op == toLT || op == toLE || op == toGT || op == toGE)) {
        THLVExprToken* left = nullptr;
        THLVExprToken* right = nullptr;
        THLVTokenOperator compare = op;
        int32_t value = 0;
        if (!ColumnComparison(ACondition, left, right, compare) || left->DataType() != HLV_TYPE_INTEGER ||
            !IntegerBound(right, value))
            return false;
        AColumn = left;
        switch (compare) {
        case toEQ: ALow = AHigh = value; break;
        case toLT: value == INT32_MIN ? empty() : void(AHigh = value - 1); break;
        case toLE: AHigh = value; break;
        case toGT: value == INT32_MAX ? empty() : void(ALow = value + 1); break;
        default: ALow = value; break;
        }
        return true;
    }
    if (type == ttEXTBINARY && op == toBETWEEN && IsColumn(ACondition->Argument(0)) &&
        ACondition->Argument(0)->DataType() == HLV_TYPE_INTEGER && IsKnownValue(ACondition->Argument(1)) &&
        IsKnownValue(ACondition->Argument(2)) && IntegerBound(ACondition->Argument(1), ALow) &&
        IntegerBound(ACondition->Argument(2), AHigh)) {
        AColumn = ACondition->Argument(0);
        return true;
    }
    return false;
}

bool THLVLocalCursor::IndexBitmap(THLVExprToken* ACondition, THLVSparseBitmap& ABitmap, String& AAccess)
{
    if (ACondition == nullptr)
        return false;
    if (ACondition->TokenType == ttBINARY && (ACondition->TokenOperator == toAND || ACondition->TokenOperator == toOR)) {
        THLVSparseBitmap right(false, false);
        right.SetBitCount(ABitmap.BitCount());
        String leftAccess, rightAccess;
        if (!IndexBitmap(ACondition->LeftToken(), ABitmap, leftAccess) ||
            !IndexBitmap(ACondition->RightToken(), right, rightAccess))
            return false;
        if (ACondition->TokenOperator == toAND)
            ABitmap.AndBits(right);
        else
            ABitmap.OrBits(right);
        AAccess = u"(" + leftAccess + (ACondition->TokenOperator == toAND ? u" AND " : u" OR ") + rightAccess + u")";
        return true;
    }

    // One predicate on a column: its key ranges. The bounds are values of their own (the tree's values belong to
    // row-by-row evaluation).
    std::vector<std::unique_ptr<THLVContainedValue>> bounds;
    const auto valueOf = [&](const THLVExprToken* ATypeToken, const String& AText) -> THLVValue* {
        bounds.push_back(TypedValue(CharacterSet(), ATypeToken));
        bounds.back()->SetAsString(AText);
        return bounds.back().get();
    };
    // nullptr for a NULL value (it matches no key: the rows decide).
    const auto constant = [&](THLVExprToken* AToken) -> THLVValue* {
        std::unique_ptr<THLVContainedValue> value = WalkValue(AToken);
        if (value == nullptr)
            return nullptr;
        bounds.push_back(std::move(value));
        return bounds.back().get();
    };
    THLVExprToken* column = nullptr;
    std::vector<TKeyRange> ranges;
    const THLVTokenType type = ACondition->TokenType;
    const THLVTokenOperator op = ACondition->TokenOperator;
    if (type == ttBINARY && IsComparisonOperator(op)) {
        THLVExprToken* left = nullptr;
        THLVExprToken* right = nullptr;
        THLVTokenOperator compare = op;
        if (!ColumnComparison(ACondition, left, right, compare))
            return false;
        column = left;
        TKeyRange range;
        range.PartialLength = ACondition->PartialLength;
        THLVValue* value = constant(right);
        if (value == nullptr)
            return false;
        switch (compare) {
        case toEQ: range.Low = range.High = value; break;
        case toLT: range.High = value; range.HighIncluded = false; break;
        case toLE: range.High = value; break;
        case toGT: range.Low = value; range.LowIncluded = false; break;
        case toGE: range.Low = value; break;
        case toNE: range.Kind = TKeyRange::krNotEqual; range.Low = value; break;
        default: return false;
        }
        ranges.push_back(range);
    } else if (IndexCanAnswerInQuery(ACondition)) {
        // A whole-number column IN an uncorrelated subquery: the subquery's result is built once for the execution
        // and each distinct number is looked up in the column's index, in place of testing every row against the
        // set. A NULL among the numbers matches no key (IN is then unknown, not true, where no number matches),
        // and a number beyond the column's type equals no key. Other types are left to the rows.
        column = ACondition->Argument(0);
        const int64_t low = column->DataType() == HLV_TYPE_SMALLINT  ? INT16_MIN
                            : column->DataType() == HLV_TYPE_INTEGER ? INT32_MIN
                                                                     : INT64_MIN;
        const int64_t high = column->DataType() == HLV_TYPE_SMALLINT  ? INT16_MAX
                             : column->DataType() == HLV_TYPE_INTEGER ? INT32_MAX
                                                                      : INT64_MAX;
        bool sawNull = false;
        const std::vector<int64_t>* numbers = Session()->Evaluator().InQueryNumbers(ACondition->Argument(1), sawNull);
        if (numbers == nullptr)
            return false;
        // (Ascending and distinct: in a descending index the walk takes them in its own order all the same.)
        for (size_t i = 0; i < numbers->size(); ++i) {
            const int64_t number = (*numbers)[i];
            if ((i > 0 && (*numbers)[i - 1] == number) || number < low || number > high)
                continue;
            bounds.push_back(TypedValue(CharacterSet(), column));
            bounds.back()->SetAsLargeInt(number);
            TKeyRange range;
            range.Low = range.High = bounds.back().get();
            ranges.push_back(range);
        }
    } else if (type == ttEXTBINARY && (op == toBETWEEN || op == toIN) && IsColumn(ACondition->Argument(0))) {
        column = ACondition->Argument(0);
        if (op == toBETWEEN) {
            if (!IsKnownValue(ACondition->Argument(1)) || !IsKnownValue(ACondition->Argument(2)))
                return false;
            TKeyRange range;
            range.PartialLength = ACondition->PartialLength;
            range.Low = constant(ACondition->Argument(1));
            range.High = constant(ACondition->Argument(2));
            if (range.Low == nullptr || range.High == nullptr)
                return false;
            ranges.push_back(range);
        } else {
            for (int32_t i = 1; i < ACondition->NumArguments(); ++i) {
                THLVExprToken* item = ACondition->Argument(i);
                if (item != nullptr && item->TokenType == ttCONST && item->NullConstant())
                    continue; // equal to nothing
                if (!IsConstant(item))
                    return false;
                TKeyRange range;
                range.PartialLength = ACondition->PartialLength;
                range.Low = range.High = constant(item);
                if (range.Low == nullptr)
                    return false;
                ranges.push_back(range);
            }
        }
    } else if (type == ttEXTBINARY && (op == toISNULL || op == toISNOTNULL) && IsColumn(ACondition->Argument(0))) {
        column = ACondition->Argument(0);
        TKeyRange range;
        range.Kind = op == toISNULL ? TKeyRange::krNull : TKeyRange::krNotNull;
        ranges.push_back(range);
    } else if (type == ttEXTBINARY && (op == toCONTAINS || op == toCONTAINSANY) &&
               IsColumn(ACondition->Argument(0)) && IsConstant(ACondition->Argument(1))) {
        // The words of the search text read from the column's text index: every word (CONTAINS) or any word.
        // Patterns with a "*" inside a word are left to the rows.
        THLVIndexes& indexes = Table()->Indexes();
        const int32_t indexNumber = indexes.GetTextIndexNumberForToken(ACondition->Argument(0));
        THLVValue* search = indexNumber >= 0 ? constant(ACondition->Argument(1)) : nullptr;
        if (search == nullptr)
            return false;
        THLVIndex& index = *indexes.GetIndex(indexNumber);
        std::unique_ptr<THLVWordList> words = TextIndexWords(index, search->AsString(), true);
        if (words->ContainsWildcardWords())
            return false;
        THLVIndexNavigator& navigator = *FTableManager->IndexNavigator(indexNumber);
        const int32_t collation = index.IndexColumns().GetIndexColumn(0)->Collation();
        for (int32_t i = 0; i < words->NumWords(); ++i) {
            String word = words->Words(i).Value();
            const int32_t partialLength = ExtractPatternPrefix(word, u'*', u'\0');
            THLVContainedValue value(CharacterSet());
            value.SetDataType(HLV_TYPE_CHAR);
            value.SetCollation(collation);
            value.SetAsString(word);
            THLVSparseBitmap rows(false, false);
            rows.SetBitCount(ABitmap.BitCount());
            bool changes = false;
            THLVInValues values(CharacterSet());
            values.Add(&value);
            navigator.Search(values, partialLength, false, changes);
            bool positioned = !changes && navigator.RowNumber() != 0;
            while (positioned) {
                const int32_t c = navigator.Key().Items(0)->Compare(value, partialLength, false, collation);
                if (c > 0)
                    break;
                if (c == 0)
                    rows.SetBit(navigator.RowNumber());
                positioned = navigator.Next(changes);
            }
            if (changes)
                return false;
            if (i == 0 || op == toCONTAINSANY)
                ABitmap.OrBits(rows);
            else
                ABitmap.AndBits(rows);
        }
        AAccess = u"INDEX " + index.GetName();
        return true;
    } else if (type == ttEXTBINARY && op == toLIKE && IsColumn(ACondition->Argument(0)) &&
               IsConstant(ACondition->Argument(1)) &&
               (ACondition->Argument(2) == nullptr || ACondition->Argument(2)->NullConstant())) {
        column = ACondition->Argument(0);
        const std::optional<String> prefix = LikePrefix(ACondition->Argument(1)->TokenConstant);
        if (!prefix)
            return false;
        // The prefix as a value of the column's type.
        THLVValue* value = valueOf(column, *prefix);
        TKeyRange range;
        range.Kind = TKeyRange::krPrefix;
        range.Low = value;
        range.PartialLength = static_cast<int32_t>(prefix->size());
        ranges.push_back(range);
    } else
        return false;

    bool descending = false;
    const int32_t indexNumber = IndexForColumn(column, descending);
    if (indexNumber < 0)
        return false;
    THLVIndexes& indexes = Table()->Indexes();

    // A filter that is one equality on a unique key: a search of the cursor's own index position may answer it.
    if (FNoteIndexKeys && ranges.size() == 1 && ranges[0].Kind == TKeyRange::krRange && ranges[0].Low != nullptr &&
        ranges[0].Low == ranges[0].High && ranges[0].PartialLength == 0) {
        bool searched = false;
        if (THLVIndexKey* found = SearchUniqueKey(indexNumber, *ranges[0].Low, searched); searched) {
            if (found != nullptr) {
                ABitmap.SetBit(found->Number());
                IndexKeyTaken(indexNumber, *found, false);
            }
            AAccess = u"INDEX " + indexes.GetIndex(indexNumber)->GetName();
            return true;
        }
    }

    THLVIndexNavigator& navigator = *FTableManager->IndexNavigator(indexNumber);
    const int32_t collation = column->Collation;
    // The bits go straight into ABitmap (empty on entry).
    THLVSparseBitmap& result = ABitmap;
    bool changes = false;
    const auto key = [&]() -> THLVValue& { return *navigator.Key().Items(0); };
    const auto compare = [&](THLVValue* ABound, int32_t APartial) {
        THLVValue& current = key();
        // An Integer key and an Integer bound (the usual key column) are ordered here, as the value comparison
        // orders them (NULL first), without its virtual calls.
        if (current.DataType() == HLV_TYPE_INTEGER && ABound->DataType() == HLV_TYPE_INTEGER) {
            const bool keyNull = current.GetNull();
            const bool boundNull = ABound->GetNull();
            if (keyNull || boundNull)
                return keyNull && boundNull ? 0 : keyNull ? -1 : 1;
            const int32_t a = current.GetDataInteger();
            const int32_t b = ABound->GetDataInteger();
            return a < b ? -1 : a > b ? 1 : 0;
        }
        return current.Compare(*ABound, APartial, false, collation);
    };
    const auto searchFrom = [&](THLVValue* ABound, int32_t APartial) {
        THLVInValues values(CharacterSet());
        values.Add(ABound);
        navigator.Search(values, APartial, false, changes);
        return navigator.RowNumber() != 0;
    };
    for (const TKeyRange& range : ranges) {
        // Whether the walk of this range took a key before the current one (it walks in the index's order).
        bool tookBefore = false;
        // In the index's order the keys only move away from the bound the walk starts at: once a key lies strictly
        // past it, so do the rest, and that bound needs no more comparisons.
        bool startPassed = false;
        // Where the walk starts: the bound met first in the index's order, else the first key.
        THLVValue* start = nullptr;
        if (range.Kind == TKeyRange::krRange)
            start = descending ? range.High : range.Low;
        else if (range.Kind == TKeyRange::krPrefix)
            start = range.Low;
        bool positioned = start != nullptr ? searchFrom(start, range.PartialLength) : navigator.First(changes);
        positioned = positioned && navigator.RowNumber() != 0;
        while (positioned && !changes) {
            THLVValue& current = key();
            bool take = false;
            bool stop = false;
            switch (range.Kind) {
            case TKeyRange::krNull: take = current.Null(); break;
            case TKeyRange::krNotNull: take = !current.Null(); break;
            case TKeyRange::krNotEqual: take = !current.Null() && compare(range.Low, range.PartialLength) != 0; break;
            case TKeyRange::krPrefix:
                if (!current.Null()) {
                    const int32_t c = compare(range.Low, range.PartialLength);
                    take = c == 0;
                    // Keys of the prefix lie together: past them the walk ends.
                    stop = c != 0 && (descending ? c < 0 : c > 0);
                }
                break;
            case TKeyRange::krRange:
                if (current.Null())
                    break;
                take = true;
                if (range.Low != nullptr && !(startPassed && !descending)) {
                    const int32_t c = compare(range.Low, range.PartialLength);
                    if (c < 0 || (c == 0 && !range.LowIncluded)) {
                        take = false;
                        stop = stop || (descending && c < 0);
                    } else if (c > 0 && !descending)
                        startPassed = true;
                }
                if (range.High != nullptr && !(startPassed && descending)) {
                    const int32_t c = compare(range.High, range.PartialLength);
                    if (c > 0 || (c == 0 && !range.HighIncluded)) {
                        take = false;
                        stop = stop || (!descending && c > 0);
                    } else if (c < 0 && descending)
                        startPassed = true;
                }
                break;
            }
            if (stop)
                break;
            if (take) {
                result.SetBit(navigator.RowNumber());
                if (FNoteIndexKeys)
                    IndexKeyTaken(indexNumber, navigator.Key(), tookBefore && ranges.size() == 1);
                tookBefore = true;
            }
            if (!navigator.Next(changes))
                break;
        }
        if (changes)
            return false;
    }
    AAccess = u"INDEX " + indexes.GetIndex(indexNumber)->GetName();
    return true;
}

bool THLVLocalCursor::FindRangeJoinRun(int32_t AFilterHandle, std::vector<int32_t>& ARows)
{
    // As the filter's build would answer it alone, from its index: an earlier build made it active and found its
    // rows as a run (not a key range of the active index, whose walk gives them in key order).
    if (FStatic || FBuildingJoinFilter || !UseIndexes || FJoinRunHandle != AFilterHandle || AFilterHandle < 1 ||
        AFilterHandle > static_cast<int32_t>(FFilters.size()))
        return false;
    THLVLocalFilter* filter = FFilters[static_cast<size_t>(AFilterHandle - 1)].get();
    if (filter == nullptr || !filter->Active || filter->ByRows || !OnlyJoinFilter(AFilterHandle) ||
        RangeFiltersActive())
        return false;
    THLVLocalExprEvaluator& evaluator = Session()->Evaluator();
    THLVExprToken* condition = filter->Tokens();
    TJoinRangeWalk* walk = FJoinRangeWalk.get();
    if (walk == nullptr || walk->Handle != AFilterHandle || walk->Condition != condition ||
        walk->Execution != evaluator.StatementExecution()) {
        FJoinRangeWalk = std::make_unique<TJoinRangeWalk>();
        walk = FJoinRangeWalk.get();
        walk->Handle = AFilterHandle;
        walk->Condition = condition;
        walk->Execution = evaluator.StatementExecution();
        // The column compared with values known for the walk, or BETWEEN two of them.
        THLVExprToken* column = nullptr;
        THLVExprToken* low = nullptr;
        THLVExprToken* high = nullptr;
        THLVExprToken* value = nullptr;
        THLVTokenOperator compare = toNONE;
        if (condition == nullptr || condition->PartialLength != 0)
            return false;
        if (condition->TokenType == ttBINARY &&
            (condition->TokenOperator == toEQ || condition->TokenOperator == toLT || condition->TokenOperator == toLE ||
             condition->TokenOperator == toGT || condition->TokenOperator == toGE)) {
            if (!ColumnComparison(condition, column, value, compare))
                return false;
            low = compare == toEQ || compare == toGT || compare == toGE ? value : nullptr;
            high = compare == toEQ || compare == toLT || compare == toLE ? value : nullptr;
            walk->LowIncluded = compare != toGT;
            walk->HighIncluded = compare != toLT;
        } else if (condition->TokenType == ttEXTBINARY && condition->TokenOperator == toBETWEEN &&
                   condition->NumArguments() == 3 && IsColumn(condition->Argument(0))) {
            column = condition->Argument(0);
            low = condition->Argument(1);
            high = condition->Argument(2);
        } else
            return false;
        bool descending = false;
        if (!IsWholeNumberType(column->DataType()) || (low != nullptr && !walk->Low.Compile(evaluator, low)) ||
            (high != nullptr && !walk->High.Compile(evaluator, high)))
            return false;
        walk->IndexNumber = IndexForColumn(column, descending);
        walk->KeyType = column->DataType();
        walk->Column = column;
        walk->Usable = walk->IndexNumber >= 0 && !descending;
    }
    if (!walk->Usable)
        return false;
    // The bounds as whole numbers inside the key's type: a NULL one matches no row, a value the evaluator must
    // reckon leaves the filter to its build.
    int64_t low = walk->KeyType == HLV_TYPE_SMALLINT ? INT16_MIN : walk->KeyType == HLV_TYPE_INTEGER ? INT32_MIN : INT64_MIN;
    int64_t high = walk->KeyType == HLV_TYPE_SMALLINT ? INT16_MAX : walk->KeyType == HLV_TYPE_INTEGER ? INT32_MAX : INT64_MAX;
    ARows.clear();
    bool empty = false;
    for (const bool lower : {true, false}) {
        const THLVKnownArithmetic& bound = lower ? walk->Low : walk->High;
        if (!bound.Compiled())
            continue;
        int64_t number = 0;
        const int32_t known = bound.Value(evaluator, number);
        if (known < 0)
            return false;
        if (known == 0) {
            empty = true;
            continue;
        }
        // (An excluded bound is the next number in; none lies past the ends of 64 bits.)
        if (lower && !walk->LowIncluded && number++ == INT64_MAX)
            empty = true;
        if (!lower && !walk->HighIncluded && number-- == INT64_MIN)
            empty = true;
        if (lower)
            low = std::max(low, number);
        else
            high = std::min(high, number);
    }
    if (empty || low > high)
        return true;
    THLVIndexNavigator& navigator = *FTableManager->IndexNavigator(walk->IndexNumber);
    bool changes = false;
    // Read from the index's cached pages when its first column is a whole number; else a search and a walk.
    const int32_t walked = navigator.WalkIntegerKeyRows(
        low, high,
        [&](int32_t ANumber) {
            ARows.push_back(ANumber);
            return true;
        },
        changes);
    if (changes)
        return false;
    if (walked >= 0) {
        std::sort(ARows.begin(), ARows.end());
        return true;
    }
    ARows.clear();
    if (walk->Search == nullptr) {
        walk->Start = TypedValue(CharacterSet(), walk->Column);
        walk->Search = std::make_unique<THLVInValues>(CharacterSet());
        walk->Search->Add(walk->Start.get());
    }
    walk->Start->SetAsLargeInt(low);
    navigator.SearchToWalk(*walk->Search, changes);
    for (bool positioned = !changes && navigator.RowNumber() != 0; positioned;
         positioned = navigator.Next(changes)) {
        THLVValue& key = *navigator.Key().Items(0);
        if (key.Null())
            continue;
        const int64_t number = WholeNumberIn(key, walk->KeyType);
        if (number > high)
            break;
        if (number >= low)
            ARows.push_back(navigator.RowNumber());
    }
    if (changes)
        return false;
    // In row-number order, as the index's bitmap gives them.
    std::sort(ARows.begin(), ARows.end());
    return true;
}

int32_t THLVLocalCursor::IndexForColumn(const THLVExprToken* AColumn, bool& ADescending)
{
    THLVIndexes& indexes = Table()->Indexes();
    for (int32_t i = 0; i < indexes.Count(); ++i) {
        THLVIndex* index = indexes.GetIndex(i);
        if (index->IndexType() == HLV_INDEX_TEXT || index->IndexColumns().Count() == 0)
            continue;
        THLVIndexColumn* first = index->IndexColumns().GetIndexColumn(0);
        if (first->SourceColumn() == nullptr || first->SourceColumn()->Position() != AColumn->Position ||
            first->Collation() != AColumn->Collation)
            continue;
        ADescending = first->Descending();
        return i;
    }
    return -1;
}

int32_t THLVLocalCursor::EstimateFilterCount(int32_t AFilterHandle)
{
    return EstimateConditionCount(FilterOf(AFilterHandle).Tokens());
}

bool THLVLocalCursor::IndexCanAnswer(THLVExprToken* ACondition)
{
    if (ACondition == nullptr)
        return false;
    const THLVTokenType type = ACondition->TokenType;
    const THLVTokenOperator op = ACondition->TokenOperator;
    if (type == ttBINARY && (op == toAND || op == toOR))
        return IndexCanAnswer(ACondition->LeftToken()) && IndexCanAnswer(ACondition->RightToken());
    // The shapes the index path reads (a NULL value met at run time still sends the condition to the rows).
    THLVExprToken* column = nullptr;
    if (type == ttBINARY && (op == toEQ || op == toLT || op == toLE || op == toGT || op == toGE || op == toNE)) {
        column = IsColumn(ACondition->LeftToken()) ? ACondition->LeftToken() : ACondition->RightToken();
        const THLVExprToken* other = column == ACondition->LeftToken() ? ACondition->RightToken() : ACondition->LeftToken();
        if (!IsColumn(column) || !IsKnownValue(other))
            return false;
    } else if (type == ttEXTBINARY && IsColumn(ACondition->Argument(0))) {
        column = ACondition->Argument(0);
        switch (op) {
        case toISNULL:
        case toISNOTNULL: break;
        case toBETWEEN:
        case toIN:
            for (int32_t i = 1; i < ACondition->NumArguments(); ++i)
                if (const THLVExprToken* item = ACondition->Argument(i);
                    !(op == toBETWEEN ? IsKnownValue(item) : IsConstant(item)) &&
                    !(op == toIN && item != nullptr && item->NullConstant()))
                    return false;
            break;
        case toCONTAINS:
        case toCONTAINSANY:
            return IsConstant(ACondition->Argument(1)) && Table()->Indexes().GetTextIndexNumberForToken(column) >= 0;
        case toLIKE:
            if (ACondition->Argument(1) == nullptr || ACondition->Argument(1)->TokenType != ttCONST ||
                !LikePrefix(ACondition->Argument(1)->TokenConstant) ||
                (ACondition->Argument(2) != nullptr && !ACondition->Argument(2)->NullConstant()))
                return false;
            break;
        default: return false;
        }
    } else
        return false;
    bool descending = false;
    return IndexForColumn(column, descending) >= 0;
}

bool THLVLocalCursor::IndexCanAnswerInQuery(THLVExprToken* ACondition)
{
    if (ACondition == nullptr || ACondition->TokenType != ttEXTBINARY || ACondition->TokenOperator != toIN ||
        ACondition->NumArguments() != 2 || ACondition->PartialLength != 0 || !IsColumn(ACondition->Argument(0)))
        return false;
    const THLVExprToken* query = ACondition->Argument(1);
    if (query == nullptr || query->TokenType != ttQUERY || query->TokenOperator != toUNCORRELATED)
        return false;
    const THLVExprToken* column = ACondition->Argument(0);
    const int32_t type = column->DataType();
    bool descending = false;
    return (type == HLV_TYPE_SMALLINT || type == HLV_TYPE_INTEGER || type == HLV_TYPE_BIGINT) &&
           IndexForColumn(column, descending) >= 0;
}

int32_t THLVLocalCursor::EstimateConditionCount(THLVExprToken* ACondition)
{
    THLVExprToken* condition = ACondition;
    if (condition == nullptr)
        return -1;
    const THLVTokenType type = condition->TokenType;
    THLVTokenOperator op = condition->TokenOperator;
    THLVExprToken* column = nullptr;
    std::vector<THLVExprToken*> constants;
    if (type == ttBINARY && IsComparisonOperator(op)) {
        column = condition->LeftToken();
        THLVExprToken* other = condition->RightToken();
        if (!IsColumn(column)) {
            std::swap(column, other);
            op = Mirrored(op);
        }
        constants.push_back(other);
    } else if (type == ttEXTBINARY) {
        column = condition->Argument(0);
        for (int32_t i = 1; i < condition->NumArguments(); ++i)
            constants.push_back(condition->Argument(i));
        if (op == toLIKE && constants.size() > 1)
            constants.erase(constants.begin() + 1, constants.end()); // the escape character is not a key
        if (op == toISNULL || op == toISNOTNULL)
            constants.clear();
    } else
        return -1;
    if (!IsColumn(column))
        return -1;
    for (THLVExprToken* constant : constants)
        if (constant == nullptr || constant->TokenType != ttCONST)
            return -1;
    bool descending = false;
    const int32_t indexNumber = IndexForColumn(column, descending);
    if (indexNumber < 0)
        return -1;
    THLVIndexNavigator& navigator = *FTableManager->IndexNavigator(indexNumber);

    // B: keys before the first match, A: keys up to the last match, T: every key; computed again while the index
    // changes under the walks.
    const auto key = [&](const THLVExprToken* AConstant, const String* AText) {
        auto value = std::make_unique<THLVContainedValue>(CharacterSet());
        value->SetRaiseTruncationErrors(false);
        value->SetDataType(column->DataType());
        value->SetSubType(column->SubType());
        value->SetScale(column->Scale());
        value->SetCollation(column->Collation);
        if (AText != nullptr)
            value->SetAsString(*AText);
        else if (AConstant != nullptr && !AConstant->NullConstant())
            value->SetAsString(AConstant->TokenConstant);
        else
            value->SetNull(true);
        return value;
    };
    struct TCounts {
        int32_t Before = 0, UpTo = 0, Total = 0;
    };
    const auto counts = [&](THLVValue& AKey, int32_t APartialLength) {
        TCounts result;
        for (;;) {
            bool changes = false;
            THLVInValues values(CharacterSet());
            values.Add(&AKey);
            result.Before = navigator.GetRowCountEstimate(values, APartialLength, changes, column->IgnoreCase());
            if (!changes)
                result.UpTo = navigator.GetNextRowCountEstimate(values, APartialLength, changes, column->IgnoreCase());
            if (!changes)
                result.Total = navigator.GetLastRowCountEstimate(changes);
            if (!changes)
                return result;
            CheckForChanges(false);
        }
    };
    const auto isNull = [](const THLVExprToken* AConstant) { return AConstant->NullConstant(); };
    int64_t estimate = 0;
    switch (op) {
    case toEQ: case toLT: case toLE: case toGT: case toGE: case toNE: {
        if (isNull(constants[0]))
            return 0;
        const TCounts c = counts(*key(constants[0], nullptr), condition->PartialLength);
        switch (op) {
        case toEQ: estimate = c.UpTo - c.Before; break;
        case toGE: estimate = descending ? c.UpTo : c.Total - c.Before; break;
        case toGT: estimate = descending ? c.Before : c.Total - c.UpTo; break;
        case toLE: estimate = descending ? c.Total - c.Before : c.UpTo; break;
        case toLT: estimate = descending ? c.Total - c.UpTo : c.Before; break;
        default: estimate = c.Before + (c.Total - c.UpTo); break;
        }
        break;
    }
    case toBETWEEN:
    case toNOTBETWEEN: {
        if (constants.size() < 2 || isNull(constants[0]) || isNull(constants[1]))
            return 0;
        const TCounts low = counts(*key(constants[descending ? 1 : 0], nullptr), condition->PartialLength);
        const TCounts high = counts(*key(constants[descending ? 0 : 1], nullptr), condition->PartialLength);
        estimate = op == toBETWEEN ? high.UpTo - low.Before : low.Before + high.Total - high.UpTo;
        break;
    }
    case toIN:
        for (THLVExprToken* constant : constants)
            if (!isNull(constant)) {
                const TCounts c = counts(*key(constant, nullptr), condition->PartialLength);
                estimate += c.UpTo - c.Before;
            }
        break;
    case toISNULL:
    case toISNOTNULL: {
        const TCounts c = counts(*key(nullptr, nullptr), 0);
        estimate = op == toISNULL ? c.UpTo - c.Before : c.Before + c.Total - c.UpTo;
        break;
    }
    case toLIKE: {
        if (constants.empty() || isNull(constants[0]))
            return 0;
        const String& pattern = constants[0]->TokenConstant;
        const std::optional<String> prefix = LikePrefix(pattern);
        if (!prefix) {
            if (pattern.find_first_of(u"%_") != String::npos)
                return -1;
            const TCounts c = counts(*key(constants[0], nullptr), 0);
            estimate = c.UpTo - c.Before;
            break;
        }
        const TCounts c = counts(*key(nullptr, &*prefix), static_cast<int32_t>(prefix->size()));
        estimate = c.UpTo - c.Before;
        break;
    }
    default: return -1;
    }
    if (estimate < 0)
        estimate = 0;
    return static_cast<int32_t>(std::min<int64_t>(estimate, INT32_MAX));
}

} // namespace hlv
