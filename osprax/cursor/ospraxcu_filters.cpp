// ISAM table cursor filters: the filter object (node bitmaps from key intervals or row scans, single-row upkeep,
// parameters from outer rows) and the cursor's filter list (adding, activating, combining the bitmaps with the range,
// keeping them current as rows change, and the row and index services the filters use).
#include "osprax/cursor/ospraxcu_filters.h"

#include <chrono>
#include <cstring>

#include "osprax/cursor/ospraxcu_cursor.h"
#include "osprax/cursor/ospraxcu_local.h"
#include "osprax/cursor/ospraxcu_remote.h"
#include "osprax/lib/ospraxcn.h"
#include "osprax/lib/ospraxlb_errors.h"
#include "osprax/storage/ospraxen.h"
#include "osprax/storage/ospraxen_fields.h"
#include "osprax/storage/ospraxen_session.h"

namespace osprax {

namespace {

// The active index position of the cursor, put back when the scope ends (also on an error).
class TIndexPosGuard {
public:
    explicit TIndexPosGuard(TOSPRAXCursor* ACursor) : FCursor(ACursor), FPosition(ACursor->IndexPos()) {}
    ~TIndexPosGuard()
    {
        // A destructor that lets an exception out ends the program, so a failed restore is
        // swallowed here.
        try {
            FCursor->SelectIndexPos(FPosition);
        } catch (...) {
        }
    }
    // A copy would put the index position back a second time, at a moment the first scope does not
    // expect.
    TIndexPosGuard(const TIndexPosGuard&) = delete;
    TIndexPosGuard& operator=(const TIndexPosGuard&) = delete;

private:
    TOSPRAXCursor* FCursor;
    uint8_t FPosition;
};

// The Boolean value of an evaluated tree: a non-NULL, non-zero word.
bool BooleanResult(const TOSPRAXExprToken* AToken)
{
    if (AToken->IsNull || AToken->Value() == nullptr || AToken->DataSize() < 1)
        return false;
    // At most two bytes are read and the word starts at zero, so a one-byte result is widened
    // without touching memory behind it.
    uint16_t value = 0;
    std::memcpy(&value, AToken->Value(), std::min<size_t>(sizeof(value), size_t(AToken->DataSize())));
    return value != 0;
}

// Relies on the comparison operators standing together in the enumeration, from eoEQ to eoLE. An
// operator inserted between them would be taken for a comparison.
bool IsCompareOperator(TOSPRAXExprOperator AOperator)
{
    return AOperator >= eoEQ && AOperator <= eoLE;
}

} // namespace

// ==== The filter object ===========================================================================================

TOSPRAXFilter::TOSPRAXFilter(TOSPRAXCursor* AOwner, std::string AExpression, TOSPRAXExprToken* ANextToken,
                             bool AFreeTokens, bool AUseExisting, bool ACalculateCosts,
                             const TOSPRAXFilterEvent& AFilterHandler)
    : FCursor(AOwner)
{
    // A handler wins over text and tree: neither is stored, and no costs are calculated because
    // there is no tree to rate.
    if (AFilterHandler) {
        FIsCallbackFilter = true;
        FOnFilter = AFilterHandler;
        ACalculateCosts = false;
    } else {
        // With AFreeTokens the filter owns the tree and the destructor frees it; otherwise the
        // caller must keep the tree alive as long as the filter.
        FFreeFilterTokens = AFreeTokens;
        FFilterExpr = std::move(AExpression);
        FFilterTokens = ANextToken;
    }
    FCosts = ACalculateCosts;
    FUseExistingBitmaps = AUseExisting;
    FFilterBitmap = std::make_unique<TOSPRAXSparseBitmap>(true, true);
}

TOSPRAXFilter::~TOSPRAXFilter()
{
    if (FFreeFilterTokens)
        FreeExpression(FFilterTokens);
}

void TOSPRAXFilter::SetOptimizeLevel()
{
    if (FIsCallbackFilter || FFilterTokens == nullptr)
        return;
    // The tree is rated, then rewritten where that helps, and rated again if it changed, so that
    // the level belongs to the tree as it now stands. EvaluateFilter and BuildTokenBitmap choose
    // between index and row scan by these levels.
    FOptimizeLevel = FCursor->GetExpressionOptimizeLevel(FFilterTokens, FCosts);
    FRewritten = FCursor->RewriteExpression(FFilterTokens, FCosts);
    if (FRewritten)
        FOptimizeLevel = FCursor->GetExpressionOptimizeLevel(FFilterTokens, FCosts);
}

// Rebuilds the filter's bitmap. With AUpperAnd the bitmap must already hold the candidate rows, as
// EvaluateFilter leaves it, and the result is a subset of them; without it the old content is
// replaced.
void TOSPRAXFilter::Update(bool AUpperAnd)
{
    if (FIsCallbackFilter) {
        FOptimizeLevel = olNone;
        FCursor->ScanFilterRecords(*FFilterBitmap, nullptr, FOnFilter, AUpperAnd);
        return;
    }
    if (AUpperAnd) {
        BuildTokenBitmap(FFilterTokens, FFilterBitmap.get());
        // The intersection is needed although the candidates were passed down, because comparisons
        // answered from an index ignore them. Candidates 2, 5, 9 and a root bitmap of 1, 5, 9
        // leave 5 and 9.
        FFilterBitmap->AndBits(*FFilterTokens->Bitmap());
    } else {
        BuildTokenBitmap(FFilterTokens, nullptr);
        FFilterBitmap->Assign(*FFilterTokens->Bitmap());
    }
}

// Without a handler the constants keep their values. The forced walk only drops the node bitmaps
// it reaches, so that the next Update fills them again instead of reusing them.
void TOSPRAXFilter::Reset()
{
    if (!FIsCallbackFilter && FFilterTokens != nullptr)
        ResetTokenParameters(FFilterTokens, nullptr, true, 0, nullptr);
}

// Tests one changed row against this filter alone and keeps its bitmap current.
bool TOSPRAXFilter::VerifyRecord(int32_t ARecordToVerify, const uint8_t* ARecordBuffer)
{
    const int32_t used = FCursor->PhysicalRecordsUsed();
    if (FFilterBitmap->BitCount() < used)
        FFilterBitmap->SetBitCount(used);
    // The bit is set first because FilterRecord only ever clears: a row that failed before and
    // passes now would otherwise stay hidden.
    FFilterBitmap->SetBit(ARecordToVerify);
    return FCursor->FilterRecord(ARecordBuffer, ARecordToVerify, FOnFilter, FFilterTokens, *FFilterBitmap);
}

// Takes new parameter values into the constants of the tree. The result tells ResetFilter whether
// a value was replaced and the rows must be evaluated again; a callback filter has no parameters
// and gives false.
bool TOSPRAXFilter::ResetFilterExpression(const uint8_t* ARecordBuffer,
                                          const TOSPRAXColumnHandler& AFieldEvaluationHandler, int32_t ALocaleID,
                                          bool AForceReset)
{
    if (FIsCallbackFilter || FFilterTokens == nullptr)
        return false;
    return ResetTokenParameters(FFilterTokens, ARecordBuffer, AForceReset, ALocaleID, AFieldEvaluationHandler);
}

// Each node keeps its own bitmap between updates. ANew tells the caller that this one has just
// been made and still has to be filled.
TOSPRAXSparseBitmap& TOSPRAXFilter::NodeBitmap(TOSPRAXExprToken* AToken, bool& ANew)
{
    ANew = AToken->CheckBitmap();
    return *AToken->Bitmap();
}

// Fills the bitmap of a node from its children, an index or a row scan. ARestriction names the
// only rows the caller cares about, or is null for all. It is a way to save row reads, not a
// promise: a bitmap may hold rows outside it, so callers intersect afterwards. A true result makes
// the parent combine its children again.
bool TOSPRAXFilter::BuildTokenBitmap(TOSPRAXExprToken* AToken, const TOSPRAXSparseBitmap* ARestriction)
{
    bool isNew = false;
    TOSPRAXSparseBitmap& bitmap = NodeBitmap(AToken, isNew);
    // Starts a node from an empty bitmap with as many bits as the filter's, which EvaluateFilter
    // has sized to the records in use.
    const auto sized = [&] {
        bitmap.ClearBits();
        bitmap.SetBitCount(FFilterBitmap->BitCount());
    };

    // 1. No column: one evaluation decides for every row.
    if (!ExpressionHasColumn(AToken)) {
        // With a restriction the node is filled even when it is not new, since the restriction may
        // differ from that of the last call.
        if (isNew || ARestriction != nullptr) {
            sized();
            // No record buffer or column reader is needed, as the expression names no column.
            EvaluateExpression(AToken, nullptr, uint32_t(FCursor->LocaleID()), nullptr);
            const bool passes = BooleanResult(AToken);
            if (passes) {
                if (ARestriction != nullptr)
                    bitmap.Assign(*ARestriction);
                else {
                    bitmap.SetBits();
                    // Setting all bits also marks deleted records, which no filter may show. With
                    // a restriction this step is not taken: the given rows are used as they are.
                    FCursor->ClearDeletedRecordBits(bitmap);
                }
                bitmap.SetBitCount(FFilterBitmap->BitCount());
            }
        }
        return isNew;
    }
    // 2. No index helps: read the candidate rows.
    if (AToken->OptimizeLevel == olNone) {
        if (isNew || ARestriction != nullptr) {
            sized();
            if (ARestriction != nullptr) {
                // The scan reads only the rows already marked. If the left side of an AND left 40
                // of 10,000 rows, its right side costs 40 reads instead of 10,000.
                bitmap.Assign(*ARestriction);
                bitmap.SetBitCount(FFilterBitmap->BitCount());
                FCursor->ScanFilterRecords(bitmap, AToken, nullptr, true);
            } else
                FCursor->ScanFilterRecords(bitmap, AToken, nullptr, false);
        }
        return isNew;
    }
    switch (AToken->TokenType) {
    case etUNARY: {
        if (AToken->TokenOperator != eoNOT)
            return false;
        // The operand is built without the restriction. A restricted operand would lack matching
        // rows outside it, and the inversion would then report those rows as passing.
        const bool built = BuildTokenBitmap(AToken->LeftExpToken, nullptr);
        if (built || isNew) {
            sized();
            bitmap.Assign(*AToken->LeftExpToken->Bitmap());
            bitmap.SetBitCount(FFilterBitmap->BitCount());
            bitmap.NotBits();
            // The operand has no bits for deleted records, so the inversion sets them; they are
            // taken out again here.
            FCursor->ClearDeletedRecordBits(bitmap);
        }
        return built || isNew;
    }
    case etBINARY: {
        if (AToken->TokenOperator == eoAND || AToken->TokenOperator == eoOR) {
            const bool isAnd = AToken->TokenOperator == eoAND;
            const bool left = BuildTokenBitmap(AToken->LeftExpToken, ARestriction);
            // The order matters for AND: the left bitmap must be complete, because it limits the
            // rows read for the right side. For OR no limit may come from the left, since a row
            // that fails there can still pass on the right.
            const bool right =
                BuildTokenBitmap(AToken->RightExpToken, isAnd ? AToken->LeftExpToken->Bitmap() : nullptr);
            if (left || right || isNew) {
                // Both children are combined afresh when either reports a change or this node has
                // no content yet; otherwise the earlier result stands.
                sized();
                bitmap.Assign(*AToken->LeftExpToken->Bitmap());
                bitmap.SetBitCount(FFilterBitmap->BitCount());
                if (isAnd)
                    bitmap.AndBits(*AToken->RightExpToken->Bitmap());
                else
                    bitmap.OrBits(*AToken->RightExpToken->Bitmap());
            }
            return left || right || isNew;
        }
        // A comparison is read from the index once and kept until its bitmap is freed. The
        // restriction is ignored here, as the interval holds the rows for the whole table.
        if (!IsCompareOperator(AToken->TokenOperator) || !isNew)
            return false;
        sized();
        // Choosing an index below changes the cursor's active index. The guard puts the caller's
        // index back on every return and on an error.
        TIndexPosGuard guard(FCursor);
        const TOSPRAXExprToken* textField = nullptr;
        int32_t textLength = 0;
        // A text search is answered by its own bitmap builder and needs no key interval, so it
        // leaves before an index is chosen.
        if (const char* words = TextSearchWords(AToken, textField, textLength)) {
            FCursor->BuildTextSearchBitmap(bitmap, textField->FieldNumber, textLength, words, textField->FieldName);
            bitmap.SetBitCount(FFilterBitmap->BitCount());
            return true;
        }
        const TOSPRAXExprToken* column = AToken->LeftExpToken;
        // For a column wrapped in UPPER or LOWER the column inside is used, and a case-insensitive
        // index is asked for.
        const bool upperLower = IsUpperLowerOfColumn(column);
        if (upperLower)
            column = column->GetArgumentExpToken(0);
        ChooseIndex(AToken, column, upperLower);
        BuildCompareBitmap(bitmap, AToken->TokenOperator, 0, AToken->RightExpToken, column);
        return true;
    }
    case etCOMPARE: {
        if (!isNew)
            return false;
        sized();
        TIndexPosGuard guard(FCursor);
        const TOSPRAXExprToken* column = AToken->LeftExpToken;
        // This kind of node carries its own case flag and a partial length. An UPPER or LOWER
        // around the column asks for the case-insensitive index whatever the flag says.
        bool caseInsensitive = AToken->CaseInsensitive;
        if (IsUpperLowerOfColumn(column)) {
            column = column->GetArgumentExpToken(0);
            caseInsensitive = true;
        }
        ChooseIndex(AToken, column, caseInsensitive);
        BuildCompareBitmap(bitmap, AToken->TokenOperator, AToken->PartialLength, AToken->RightExpToken, column);
        return true;
    }
    case etEXTBINARY: {
        const TOSPRAXExprOperator op = AToken->TokenOperator;
        if (!isNew || !(op == eoIN || op == eoNOTIN || op == eoBETWEEN || op == eoNOTBETWEEN))
            return false;
        sized();
        TIndexPosGuard guard(FCursor);
        const TOSPRAXExprToken* column = AToken->GetArgumentExpToken(0);
        const bool upperLower = IsUpperLowerOfColumn(column);
        if (upperLower)
            column = column->GetArgumentExpToken(0);
        // Argument 0 is the column; the list values or the two bounds follow from argument 1. The
        // index is chosen once and serves all of them.
        ChooseIndex(AToken, column, upperLower);
        if (op == eoBETWEEN || op == eoNOTBETWEEN) {
            BuildBetweenBitmap(bitmap, op, AToken->GetArgumentExpToken(1), AToken->GetArgumentExpToken(2), column);
            return true;
        }
        // Every list value keeps a bitmap of its own. When one parameter of IN (3, 7, ?) changes,
        // only that value's interval is read again and the other two bitmaps are reused.
        for (int32_t i = 1; i < AToken->ArgumentCount(); ++i) {
            TOSPRAXExprToken* value = AToken->GetArgumentExpToken(i);
            bool valueNew = false;
            TOSPRAXSparseBitmap& valueBitmap = NodeBitmap(value, valueNew);
            if (valueNew) {
                valueBitmap.SetBitCount(FFilterBitmap->BitCount());
                BuildCompareBitmap(valueBitmap, op == eoIN ? eoEQ : eoNE, 0, value, column);
            }
            // The first value gives the starting set, because an AND with the empty bitmap would
            // stay empty. IN then joins the rows equal to each value, while NOT IN keeps the rows
            // that differ from all of them: for (3, 7) the rows not 3 that are also not 7.
            if (i == 1) {
                bitmap.Assign(valueBitmap);
                bitmap.SetBitCount(FFilterBitmap->BitCount());
            } else if (op == eoIN)
                bitmap.OrBits(valueBitmap);
            else
                bitmap.AndBits(valueBitmap);
        }
        return true;
    }
    default:
        return false;
    }
}

// Makes the index for the column active and remembers its position in the node; -1 means none has
// been remembered. Later builds go straight to that position. It must run before any constant key
// is built, since the key's case handling follows the active index.
void TOSPRAXFilter::ChooseIndex(TOSPRAXExprToken* ANode, const TOSPRAXExprToken* AColumn, bool ACaseInsensitive)
{
    if (ANode->OptimizeNumber == -1) {
        if (FCursor->ChangeToIndexForFields(AColumn->FieldNumber, ACaseInsensitive, false))
            ANode->OptimizeNumber = FCursor->IndexPos();
    } else
        FCursor->SelectIndexPos(uint8_t(ANode->OptimizeNumber));
}

// Turns one comparison into one or two key intervals of the active index and adds their rows to
// the bitmap. The caller selects the index and empties the bitmap first. A column without a field
// definition leaves the bitmap untouched.
void TOSPRAXFilter::BuildCompareBitmap(TOSPRAXSparseBitmap& ABitmap, TOSPRAXExprOperator AOperator,
                                       int32_t APartialLength, const TOSPRAXExprToken* AValueToken,
                                       const TOSPRAXExprToken* AColumnToken)
{
    const TOSPRAXFieldDefinition* field = FCursor->GetPhysicalFieldDefinition(AColumnToken->FieldNumber);
    if (field == nullptr)
        return;
    std::vector<uint8_t> a(size_t(MaxKeySize), 0);
    std::vector<uint8_t> b(size_t(MaxKeySize), 0);
    const bool isNull = AValueToken == nullptr || AValueToken->IsNull;
    const bool isString = field->DataType == fdtString;
    const int32_t keyFieldSize = GetFieldKeySize(*field);
    const TOSPRAXRangeKeys keys = FCursor->RangeKeys();
    if (isNull) {
        // Greater or less than NULL matches nothing, except that a string greater than NULL goes
        // on to an interval of its own.
        if ((!isString && (AOperator == eoGT || AOperator == eoLT)) || (isString && AOperator == eoLT)) {
            ABitmap.ClearBits();
            return;
        }
    } else
        FCursor->BuildConstantKey(*field, *AValueToken, a.data());
    if (AOperator == eoNE && !isNull) {
        if (APartialLength != 0) {
            // Not equal on a partial length: the interval of the matching keys is collected and
            // inverted, which again calls for clearing the deleted records.
            keys.BuildOperatorRangeKeys(eoNE, field->DataType, false, false, a.data(), b.data(), APartialLength,
                                        keyFieldSize);
            FCursor->BuildKeyRangeBitmap(a.data(), b.data(), ABitmap);
            ABitmap.NotBits();
            FCursor->ClearDeletedRecordBits(ABitmap);
            return;
        }
        // Not equal on a full value becomes two intervals, below and above it: with values 3, 5
        // and 8, "<> 5" collects 3 and then 8. The constant's key is copied first because the
        // interval builder works in place on the buffers it gets.
        std::vector<uint8_t> c(a);
        std::vector<uint8_t> d(size_t(MaxKeySize), 0);
        keys.BuildOperatorRangeKeys(eoLT, field->DataType, true, false, a.data(), b.data(), 0, keyFieldSize);
        keys.BuildOperatorRangeKeys(eoGT, field->DataType, true, false, c.data(), d.data(), 0, keyFieldSize);
        FCursor->BuildKeyRangeBitmap(a.data(), b.data(), ABitmap);
        // The second interval adds to the first, since BuildKeyRangeBitmap only sets bits.
        FCursor->BuildKeyRangeBitmap(c.data(), d.data(), ABitmap);
        return;
    }
    keys.BuildOperatorRangeKeys(AOperator, field->DataType, false, isNull, a.data(), b.data(), APartialLength,
                                keyFieldSize);
    FCursor->BuildKeyRangeBitmap(a.data(), b.data(), ABitmap);
}

// Handles BETWEEN as one interval and NOT BETWEEN as two. The buffers a and b start as the keys of
// the lower and the upper bound, and a NULL bound leaves its buffer zero.
void TOSPRAXFilter::BuildBetweenBitmap(TOSPRAXSparseBitmap& ABitmap, TOSPRAXExprOperator AOperator,
                                       const TOSPRAXExprToken* ALowerToken, const TOSPRAXExprToken* AUpperToken,
                                       const TOSPRAXExprToken* AColumnToken)
{
    const TOSPRAXFieldDefinition* field = FCursor->GetPhysicalFieldDefinition(AColumnToken->FieldNumber);
    if (field == nullptr)
        return;
    std::vector<uint8_t> a(size_t(MaxKeySize), 0);
    std::vector<uint8_t> b(size_t(MaxKeySize), 0);
    const bool lowerNull = ALowerToken == nullptr || ALowerToken->IsNull;
    const bool upperNull = AUpperToken == nullptr || AUpperToken->IsNull;
    if (!lowerNull)
        FCursor->BuildConstantKey(*field, *ALowerToken, a.data());
    if (!upperNull)
        FCursor->BuildConstantKey(*field, *AUpperToken, b.data());
    // For types other than strings a single NULL bound matches nothing, with NOT BETWEEN as well.
    // Two NULL bounds go on to the interval builder.
    if (field->DataType != fdtString && lowerNull != upperNull) {
        ABitmap.ClearBits();
        return;
    }
    const int32_t keyFieldSize = GetFieldKeySize(*field);
    const TOSPRAXRangeKeys keys = FCursor->RangeKeys();
    if (AOperator == eoNOTBETWEEN) {
        // NOT BETWEEN 10 AND 20 collects the keys below 10 and those above 20. The upper key is
        // saved in c because the first interval uses b for its own end.
        std::vector<uint8_t> c(b);
        std::vector<uint8_t> d(size_t(MaxKeySize), 0);
        keys.BuildOperatorRangeKeys(eoLT, field->DataType, true, lowerNull, a.data(), b.data(), 0, keyFieldSize);
        keys.BuildOperatorRangeKeys(eoGT, field->DataType, true, upperNull, c.data(), d.data(), 0, keyFieldSize);
        FCursor->BuildKeyRangeBitmap(a.data(), b.data(), ABitmap);
        FCursor->BuildKeyRangeBitmap(c.data(), d.data(), ABitmap);
        return;
    }
    keys.BuildOperatorRangeKeys(AOperator, field->DataType, false, lowerNull && upperNull, a.data(), b.data(), 0,
                                keyFieldSize);
    // Bounds in the wrong order, such as BETWEEN 20 AND 10, give a begin key above the end key,
    // and BuildKeyRangeBitmap then adds nothing.
    FCursor->BuildKeyRangeBitmap(a.data(), b.data(), ABitmap);
}

// Walks the tree from the leaves up and frees the bitmap of every visited node that changed or
// lies above a change. Branches without a changed parameter keep theirs, unless AForceReset is
// given. The result reports changed values only, not a forced reset.
bool TOSPRAXFilter::ResetTokenParameters(TOSPRAXExprToken* AToken, const uint8_t* ARecordBuffer, bool AForceReset,
                                         int32_t ALocaleID, const TOSPRAXColumnHandler& AFieldEvaluationHandler)
{
    if (AToken == nullptr)
        return false;
    bool changed = false;
    switch (AToken->TokenType) {
    case etUNARY:
        changed = ResetTokenParameters(AToken->LeftExpToken, ARecordBuffer, AForceReset, ALocaleID,
                                       AFieldEvaluationHandler);
        break;
    case etBINARY:
        changed = ResetTokenParameters(AToken->LeftExpToken, ARecordBuffer, AForceReset, ALocaleID,
                                       AFieldEvaluationHandler);
        // A change on the left forces the right side as well: under AND its bitmap may hold only
        // rows that passed the old left side. The call stands before "|| changed" so that it runs
        // even when the left side has changed already.
        changed = ResetTokenParameters(AToken->RightExpToken, ARecordBuffer, AForceReset || changed, ALocaleID,
                                       AFieldEvaluationHandler) ||
                  changed;
        break;
    case etEXTBINARY:
    case etFUNC:
        for (TOSPRAXExprToken* argument : AToken->ArgumentExpTokens)
            if (ResetTokenParameters(argument, ARecordBuffer, AForceReset, ALocaleID, AFieldEvaluationHandler))
                changed = true;
        break;
    case etCONST:
        // Only a constant that stands for a parameter is evaluated again, and only when a handler
        // can supply the outer row's values.
        if (AToken->ParamExpToken != nullptr && AFieldEvaluationHandler)
            changed = ResetParameterValue(AToken, AToken->ParamExpToken, AForceReset, ALocaleID,
                                          AFieldEvaluationHandler);
        break;
    default:
        break;
    }
    if (AForceReset || changed)
        AToken->FreeBitmap();
    return changed;
}

// Evaluates the parameter's expression and stores the result in the constant if it differs. No
// record buffer is passed, so column values come from the handler.
bool TOSPRAXFilter::ResetParameterValue(TOSPRAXExprToken* AToken, TOSPRAXExprToken* AParamToken, bool AForceReset,
                                        int32_t ALocaleID, const TOSPRAXColumnHandler& AFieldEvaluationHandler)
{
    EvaluateExpression(AParamToken, nullptr, uint32_t(ALocaleID), AFieldEvaluationHandler);
    if (AParamToken->DataType == fdtString || AParamToken->DataType == AToken->DataType) {
        // The old and the new value are compared first, so that an outer row with the same
        // parameter value keeps the bitmaps already built.
        const bool changed = AForceReset || AParamToken->IsNull != AToken->IsNull ||
                             !AToken->CompareValue(AParamToken->Value(), AParamToken->DataSize());
        if (changed)
            AToken->CopyValue(*AParamToken);
        return changed;
    }
    // A value of another type is converted to the constant's type before the comparison; compared
    // as raw bytes, equal numbers of different types would look changed.
    uint8_t converted[64] = {};
    bool invalid = false;
    if (!AParamToken->IsNull && AParamToken->Value() != nullptr)
        ConvertConstantValue(AParamToken->DataType, AParamToken->Value(), AToken->DataType, AToken->DataDecimals,
                             converted, invalid);
    // When both are NULL the buffer holds only zeros, so the bytes are not compared and the
    // parameter counts as unchanged.
    const bool bothNull = AParamToken->IsNull && AToken->IsNull;
    const bool changed = AForceReset || AParamToken->IsNull != AToken->IsNull ||
                         (!bothNull && !AToken->CompareValue(converted, AToken->DataSize()));
    if (changed) {
        AToken->IsNull = AParamToken->IsNull;
        if (AToken->Value() != nullptr)
            std::memcpy(AToken->Value(), converted, size_t(std::min<int32_t>(AToken->DataSize(), 64)));
        AToken->InvalidValue = invalid;
    }
    return changed;
}

// ==== The cursor's filter list ====================================================================================

int32_t TOSPRAXCursor::AddFilter(std::string_view AFilterExpr, TOSPRAXExprToken* ANextToken, bool AFreeTokens,
                                 const TOSPRAXFilterEvent& AFilterHandler, bool AUseExisting, bool ACalculateCosts,
                                 bool ACaseInsensitive, bool ANoPartialMatch)
{
    CheckOpen();
    // Neither text, tree nor handler: no filter, locally or on a server.
    if (AFilterExpr.empty() && ANextToken == nullptr && !AFilterHandler)
        EngineManager()->RaiseError(OSPRAX_INVALIDFILTER, {.DatabaseName = ProperDatabaseName(),
                                                           .TableName = ProperTableName(),
                                                           .Message = "invalid filter specified"});
    if (IsRemote() && (!AFilterExpr.empty() || ANextToken != nullptr)) {
        // The tree travels packed; the server's filter owns its own copy.
        TOSPRAXExprToken* tree =
            !AFilterExpr.empty() ? FLocal->ParseFilterExpression(AFilterExpr, ACaseInsensitive, ANoPartialMatch)
                                 : ANextToken;
        // A tree parsed here is always freed here; one passed in is freed only if the caller gave
        // it away with AFreeTokens. Both the error path and the normal path do this, as the server
        // does not use this tree.
        const bool freeTree = !AFilterExpr.empty() || AFreeTokens;
        int32_t handle = 0;
        try {
            handle = FRemote->AddFilter(tree, AUseExisting, ACalculateCosts);
        } catch (...) {
            if (freeTree)
                FreeExpression(tree);
            throw;
        }
        if (freeTree)
            FreeExpression(tree);
        return handle;
    }
    if (IsRemote() && AFilterHandler)
        return FRemote->AddCallbackFilter(AFilterHandler, AUseExisting, ACalculateCosts);
    CheckLocal();
    // The limit is checked before the text is parsed, so on a refusal the only tree that can need
    // freeing is one passed in.
    if (int32_t(FState->FFilters.size()) >= MaxFilters) {
        // A tree handed over with AFreeTokens is ours: it does not outlive the refusal.
        if (AFreeTokens && AFilterExpr.empty() && ANextToken != nullptr)
            FreeExpression(ANextToken);
        RaiseCursorError(OSPRAX_INTERNALLIMIT);
    }
    TOSPRAXExprToken* tree = nullptr;
    bool freeTree = AFreeTokens;
    if (!AFilterExpr.empty()) {
        tree = FLocal->ParseFilterExpression(AFilterExpr, ACaseInsensitive, ANoPartialMatch);
        // A parsed tree belongs to this call and is handed to the filter, whatever AFreeTokens
        // says.
        freeTree = true;
    } else if (ANextToken != nullptr)
        tree = ANextToken;
    std::unique_ptr<TOSPRAXFilter> filter;
    try {
        filter = std::make_unique<TOSPRAXFilter>(this, std::string(AFilterExpr), tree, freeTree, AUseExisting,
                                                 ACalculateCosts, AFilterHandler);
    } catch (...) {
        // When the constructor throws, the filter's destructor does not run, so the tree is freed
        // here. Once the filter exists, its destructor does that.
        if (freeTree)
            FreeExpression(tree);
        throw;
    }
    {
        TOSPRAXReadAccess access(this);
        filter->SetOptimizeLevel();
    }
    // The handle table refers to the filter by plain pointer while FFilters owns it. A filter must
    // therefore leave the table before it leaves the list.
    const int32_t handle = FState->FFilterHandles->AddObject(filter.get(), false);
    // Filters that build on existing bitmaps stay at the end of the list, since EvaluateFilter
    // lets them use only the filters ahead of them. With A plain and B building on others, adding
    // a plain C gives A, C, B.
    auto place = FState->FFilters.end();
    if (!AUseExisting)
        place = std::find_if(FState->FFilters.begin(), FState->FFilters.end(),
                             [](const std::unique_ptr<TOSPRAXFilter>& F) { return F->UseExistingBitmaps(); });
    FState->FFilters.insert(place, std::move(filter));
    return handle;
}

// Goes from text to a tree in fixed steps: parse, bind the names to physical fields, check for a
// Boolean result, turn comparisons round, reduce. The caller owns the tree returned, and AddFilter
// passes it on to the filter or frees it.
TOSPRAXExprToken* TOSPRAXLocalCursor::ParseFilterExpression(std::string_view AFilterExpr, bool ACaseInsensitive,
                                                            bool ANoPartialMatch)
{
    TOSPRAXExprParser parser(&FCursor);
    parser.ErrorCode = OSPRAX_INVALIDFILTER;
    parser.ErrorDBName = FCursor.ProperDatabaseName();
    parser.ErrorTableName = FCursor.ProperTableName();
    parser.ErrorContext = "filter expression";
    parser.ObjectContext = &FCursor;
    parser.Limits = FCursor.EngineManager()->ParseLimits();
    parser.SetExpression(AFilterExpr);
    parser.NextToken();
    TOSPRAXExprTree parsed(parser.ParseExpression1(pmAllowExtPredicates));
    // Text left over after a complete expression is an error; without this check "A = 1 B" would
    // be accepted as "A = 1".
    if (!parser.CheckToken(tcEnd))
        parser.InvalidExpressionError(false);
    TOSPRAXExprVerifier verifier(&FCursor);
    verifier.ErrorCode = OSPRAX_INVALIDFILTER;
    verifier.ErrorDBName = FCursor.ProperDatabaseName();
    verifier.ErrorTableName = FCursor.ProperTableName();
    verifier.ErrorContext = "filter expression";
    // Gives each column token the number, type and size of its field, which the later index choice
    // and key building depend on. A false result reports a name that is no physical field.
    verifier.OnVerifyField = [this](TOSPRAXExprToken* AFieldToken) {
        const TOSPRAXFieldDefinition* field = FCursor.GetPhysicalFieldDefinitionByName(AFieldToken->FieldName);
        if (field == nullptr)
            return false;
        AFieldToken->FieldNumber = field->FieldNum;
        AFieldToken->DataType = field->DataType;
        AFieldToken->SubType = field->SubType;
        AFieldToken->SetDataSize(field->DataSize);
        AFieldToken->DataDecimals = field->DataDecimals;
        AFieldToken->SourceAlias.clear();
        AFieldToken->DataSource = &FCursor;
        return true;
    };
    verifier.VerifyExpression(parsed.get(), true, true, false);
    if (parsed->DataType != fdtBoolean)
        verifier.GeneralError(parsed.get(), "filter expression must be a boolean expression");
    // Comparisons are turned round before the reduction, once the names are bound, so that
    // index-based evaluation finds the column on the left.
    NormaliseComparisons(parsed.get());
    return ReduceExpression(parsed.get(), uint32_t(FCursor.FLocaleID), ACaseInsensitive, FCursor.ColumnReader(),
                            ANoPartialMatch);
}

// Brings a lone column to the left of its comparison, because BuildTokenBitmap takes the column
// from there: "5 < Qty" becomes "Qty > 5". It passes through NOT, AND and OR; a comparison with
// columns on both sides stays as it is.
void TOSPRAXLocalCursor::NormaliseComparisons(TOSPRAXExprToken* AToken)
{
    while (AToken != nullptr && AToken->TokenType == etUNARY && AToken->TokenOperator == eoNOT)
        AToken = AToken->LeftExpToken;
    if (AToken == nullptr)
        return;
    if (AToken->TokenType == etBINARY && (AToken->TokenOperator == eoAND || AToken->TokenOperator == eoOR)) {
        NormaliseComparisons(AToken->LeftExpToken);
        NormaliseComparisons(AToken->RightExpToken);
        return;
    }
    if (AToken->TokenType == etBINARY && IsCompareOperator(AToken->TokenOperator) &&
        !ExpressionHasColumn(AToken->LeftExpToken) && ExpressionHasColumn(AToken->RightExpToken))
        FlipCompareExpression(AToken);
}

// The handler holds a pointer to this cursor and must not outlive it. A column token without a
// data source is bound to this cursor when it is first read.
TOSPRAXColumnHandler TOSPRAXCursor::ColumnReader()
{
    return [this](const uint8_t* ARecordBuffer, TOSPRAXExprToken* AToken) {
        if (AToken->DataSource == nullptr)
            AToken->DataSource = this;
        ReadExpressionColumn(ARecordBuffer, AToken);
    };
}

// Finds a filter by handle or raises an error, so callers need no null check. Handle 0 is an error
// here; the methods that take 0 for all filters deal with it before they call.
TOSPRAXFilter* TOSPRAXCursor::FindFilter(int32_t AFilterHandle) const
{
    TOSPRAXFilter* filter = FState->FFilterHandles != nullptr && AFilterHandle > 0
                                ? FState->FFilterHandles->FindObjectAs<TOSPRAXFilter>(AFilterHandle)
                                : nullptr;
    if (filter == nullptr)
        RaiseCursorError(OSPRAX_NOSUCHFILTER);
    return filter;
}

void TOSPRAXLocalCursor::FreeFilters()
{
    // The handles go first: after the list is cleared, the table would point to destroyed filters.
    for (auto& filter : FState.FFilters)
        if (FState.FFilterHandles != nullptr)
            FState.FFilterHandles->RemoveObject(filter.get(), false);
    FState.FFilters.clear();
}

void TOSPRAXCursor::DropFilter(int32_t AFilterHandle)
{
    CheckOpen();
    Operations().DropFilter(AFilterHandle);
}

// Drops one filter, or all with handle 0, and joins the bitmaps that remain without evaluating
// those filters again.
void TOSPRAXLocalCursor::DropFilter(int32_t AFilterHandle)
{
    if (AFilterHandle == 0)
        FreeFilters();
    else {
        TOSPRAXFilter* filter = FCursor.FindFilter(AFilterHandle);
        FState.FFilterHandles->RemoveObject(filter, false);
        // This destroys the filter, so the pointer must not be used afterwards; its handle has
        // been removed just before.
        std::erase_if(FState.FFilters,
                      [filter](const std::unique_ptr<TOSPRAXFilter>& F) { return F.get() == filter; });
    }
    // The flag comes first, since CombineFilterBitmaps does nothing when it is off. The cursor is
    // moved last, when the new bitmap decides which rows it may stand on.
    RecalcFiltersInEffect();
    TOSPRAXReadAccess access(&FCursor);
    FCursor.CalculateRangeSequenceNumbers();
    CombineFilterBitmaps();
    FCursor.RepositionCurrentRecord();
}

void TOSPRAXCursor::ActivateFilter(int32_t AFilterHandle)
{
    CheckOpen();
    Operations().ActivateFilter(AFilterHandle);
}

// Switches on one filter, or all with handle 0, and evaluates just what was switched on. Filters
// that were already active keep their bitmaps and take part again when the bitmaps are combined.
void TOSPRAXLocalCursor::ActivateFilter(int32_t AFilterHandle)
{
    TOSPRAXFilter* filter = nullptr;
    if (AFilterHandle == 0)
        for (auto& each : FState.FFilters)
            each->Activate();
    else {
        filter = FCursor.FindFilter(AFilterHandle);
        filter->Activate();
    }
    RecalcFiltersInEffect();
    TOSPRAXReadAccess access(&FCursor);
    FCursor.CalculateRangeSequenceNumbers();
    const auto start = std::chrono::steady_clock::now();
    RunFilterUpdate([&] {
        if (filter != nullptr)
            EvaluateFilter(*filter);
        else
            EvaluateAllFilters();
    });
    // The time covers the evaluation of the filters only, not the combining or the repositioning
    // that follows.
    FCursor.FFilterExecutionTime = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    CombineFilterBitmaps();
    FCursor.RepositionCurrentRecord();
}

void TOSPRAXCursor::DeactivateFilter(int32_t AFilterHandle)
{
    CheckOpen();
    Operations().DeactivateFilter(AFilterHandle);
}

// Switching off needs no evaluation: the filter's bitmap is left out of the combination, and the
// filter stays in the list for a later activation.
void TOSPRAXLocalCursor::DeactivateFilter(int32_t AFilterHandle)
{
    if (AFilterHandle == 0)
        for (auto& each : FState.FFilters)
            each->Deactivate();
    else
        FCursor.FindFilter(AFilterHandle)->Deactivate();
    RecalcFiltersInEffect();
    TOSPRAXReadAccess access(&FCursor);
    FCursor.CalculateRangeSequenceNumbers();
    CombineFilterBitmaps();
    FCursor.RepositionCurrentRecord();
}

// Gives a filter new parameter values, usually once per outer row, and activates it if it was not.
// With unchanged values on an active filter nothing is evaluated and the cursor stays where it is.
void TOSPRAXCursor::ResetFilter(int32_t AFilterHandle, const uint8_t* ARecordBuffer,
                                const TOSPRAXColumnHandler& AFieldEvaluationHandler, int32_t ALocaleID,
                                bool AForceReset)
{
    CheckOpen();
    TOSPRAXReadAccess access(this);
    TOSPRAXFilter* filter = FindFilter(AFilterHandle);
    // The former state is noted before activation, because a filter that was inactive has to be
    // evaluated even when no parameter changed.
    const bool wasActive = filter->IsActive();
    filter->Activate();
    FLocal->RecalcFiltersInEffect();
    if (filter->ResetFilterExpression(ARecordBuffer, AFieldEvaluationHandler, ALocaleID, AForceReset) ||
        !wasActive) {
        FLocal->RunFilterUpdate([&] { FLocal->EvaluateFilter(*filter); });
        FLocal->CombineFilterBitmaps();
        RepositionCurrentRecord();
    }
}

// Runs an update with FRangeFilterUpdating set. The former value is put back, not simply false, so
// that a nested update does not end the outer one's state, and this happens on an error too.
void TOSPRAXLocalCursor::RunFilterUpdate(const std::function<void()>& AUpdate)
{
    const bool previous = FState.FRangeFilterUpdating;
    FState.FRangeFilterUpdating = true;
    try {
        AUpdate();
    } catch (...) {
        FState.FRangeFilterUpdating = previous;
        throw;
    }
    FState.FRangeFilterUpdating = previous;
}

int32_t TOSPRAXCursor::FilterCount() const
{
    // A remote cursor counts the server's filters it added.
    return Operations().FilterCount();
}

int32_t TOSPRAXLocalCursor::FilterCount() const
{
    return static_cast<int32_t>(FState.FFilters.size());
}

bool TOSPRAXCursor::HasActiveFilters() const
{
    return std::any_of(FState->FFilters.begin(), FState->FFilters.end(),
                       [](const std::unique_ptr<TOSPRAXFilter>& F) { return F->IsActive(); });
}

bool TOSPRAXCursor::HasActiveCallbackFilter() const
{
    return Operations().HasActiveCallbackFilter();
}

bool TOSPRAXLocalCursor::HasActiveCallbackFilter() const
{
    return std::any_of(FState.FFilters.begin(), FState.FFilters.end(), [](const std::unique_ptr<TOSPRAXFilter>& F) {
        return F->IsActive() && F->IsCallbackFilter();
    });
}

void TOSPRAXLocalCursor::RecalcFiltersInEffect()
{
    // Physical order counts as filtered even without a filter, because CombineFilterBitmaps then
    // supplies a bitmap of the records in use.
    FState.FFiltersInEffect = FCursor.HasActiveFilters() || FCursor.FIndexPos == PhysicalOrderPos;
}

// Collects the rows between the range's begin and end keys. The size is taken from the filter
// bitmap, so that one must be sized before the call.
void TOSPRAXLocalCursor::RebuildRangeBitmap()
{
    if (!FCursor.FRangeInEffect || FCursor.IsPhysicalNavigation())
        return;
    FState.FRangeBitmap->ClearBits();
    FState.FRangeBitmap->SetBitCount(FState.FFilterBitmap->BitCount());
    FCursor.BuildKeyRangeBitmap(FState.FBeginBuffer.data(), FState.FEndBuffer.data(), *FState.FRangeBitmap);
}

// Prepares the candidate rows in the filter's own bitmap, from the range and perhaps earlier
// filters, and then lets Update narrow them down. Without either, upperAnd stays false and all
// rows are considered.
void TOSPRAXLocalCursor::EvaluateFilter(TOSPRAXFilter& AFilter)
{
    if (!AFilter.IsActive())
        return;
    const int32_t used = FCursor.PhysicalRecordsUsed();
    FState.FFilterBitmap->SetBitCount(used);
    TOSPRAXSparseBitmap& bitmap = AFilter.FilterBitmap();
    bool upperAnd = false;
    bitmap.ClearBits();
    if (FCursor.FRangeInEffect && !FCursor.IsPhysicalNavigation()) {
        RebuildRangeBitmap();
        // The range rows become the candidates, so a row scan need not read rows outside the
        // range.
        bitmap.Assign(*FState.FRangeBitmap);
        upperAnd = true;
    }
    bitmap.SetBitCount(used);
    if (used == 0)
        return;
    // Earlier active filters narrow the candidates only for a filter that allows it and still has
    // rows to read; one fully answered by indexes gains nothing. With range rows 1 to 10 and an
    // earlier filter of 3, 4 and 20, the scan reads 3 and 4.
    if (AFilter.OptimizeLevel() != olFull && AFilter.UseExistingBitmaps())
        for (auto& other : FState.FFilters) {
            if (other.get() == &AFilter)
                break;
            if (!other->IsActive())
                continue;
            if (upperAnd)
                bitmap.AndBits(other->FilterBitmap());
            else {
                // Without a range there are no candidates yet, so the first earlier filter is
                // copied; an intersection with the empty bitmap would leave no rows.
                bitmap.Assign(other->FilterBitmap());
                bitmap.SetBitCount(used);
                upperAnd = true;
            }
        }
    AFilter.Update(upperAnd);
}

void TOSPRAXLocalCursor::EvaluateAllFilters()
{
    if (!FState.FFiltersInEffect)
        return;
    FState.FFilterBitmap->SetBitCount(FCursor.PhysicalRecordsUsed());
    // List order is needed here: filters that build on others stand behind them and read their
    // finished bitmaps.
    for (auto& filter : FState.FFilters)
        if (filter->IsActive())
            EvaluateFilter(*filter);
}

void TOSPRAXLocalCursor::ResetActiveFilters()
{
    for (auto& filter : FState.FFilters)
        if (filter->IsActive())
            filter->Reset();
}

// Joins the range and all active filters into the bitmap that navigation uses, and renews the row
// count and the filter key list from it. It evaluates nothing, so the single bitmaps must be
// current.
void TOSPRAXLocalCursor::CombineFilterBitmaps()
{
    // The key list belongs to the former bitmap and is emptied before the early returns, so that
    // no path keeps it.
    FState.FFilterKeys.clear();
    if (!FState.FFiltersInEffect)
        return;
    if (!FCursor.HasActiveFilters()) {
        // Physical order without filters: every record in use.
        FCursor.BuildPhysicalBitmap();
        return;
    }
    const int32_t used = FCursor.PhysicalRecordsUsed();
    FState.FFilterBitmap->ClearBits();
    FState.FFilterBitmap->SetBitCount(used);
    if (used == 0) {
        FState.FFilterRecordCount = 0;
        return;
    }
    bool first = true;
    if (FCursor.FRangeInEffect && !FCursor.IsPhysicalNavigation()) {
        FState.FFilterBitmap->Assign(*FState.FRangeBitmap);
        FState.FFilterBitmap->SetBitCount(used);
        first = false;
    }
    for (auto& filter : FState.FFilters) {
        if (!filter->IsActive())
            continue;
        // The first set is copied and the others are intersected with it; starting with an
        // intersection would leave the cleared bitmap empty.
        if (first) {
            FState.FFilterBitmap->Assign(filter->FilterBitmap());
            FState.FFilterBitmap->SetBitCount(used);
            first = false;
        } else
            FState.FFilterBitmap->AndBits(filter->FilterBitmap());
    }
    // The count is capped at the table's record count: 120 bits over 118 records count as 118.
    // BuildFilterKeys comes next because it reads both the bitmap and this count.
    FState.FFilterRecordCount = std::min(FState.FFilterBitmap->TotalBitsSet(), FCursor.TotalRecordCount());
    BuildFilterKeys();
}

void TOSPRAXLocalCursor::RefreshFilters()
{
    if (!FCursor.HasActiveFilters())
        return;
    // The reset must come first, as the evaluation would otherwise take the node bitmaps kept from
    // the last time.
    ResetActiveFilters();
    EvaluateAllFilters();
    CombineFilterBitmaps();
}

// Builds the record's key for the active index and checks it against both ends of the range.
// Without a range, or in physical order, every record passes.
bool TOSPRAXLocalCursor::PassesRange(const uint8_t* ARecordBuffer) const
{
    if (!FCursor.FRangeInEffect || FCursor.IsPhysicalNavigation())
        return true;
    std::vector<uint8_t> key(FCursor.KeySize(), 0);
    FCursor.GetKeyValues(ARecordBuffer, key.data());
    return !FCursor.KeyBelowBegin(key.data()) && !FCursor.KeyAboveEnd(key.data());
}

// Brings the bitmaps up to date for one inserted or changed row, which spares a new evaluation.
// ARecordBuffer holds the row as it now is, and a deleted status makes it fail.
void TOSPRAXLocalCursor::UpdateFilterRecord(int32_t ARecordNumber, const uint8_t* ARecordBuffer)
{
    const int32_t used = FCursor.PhysicalRecordsUsed();
    // A new record can lie beyond the end of the bitmaps, so they grow before its bit is touched.
    if (FState.FFilterBitmap->BitCount() < used)
        FState.FFilterBitmap->SetBitCount(used);
    bool passes = ARecordBuffer[0] != rsDeleted;
    if (FCursor.FRangeInEffect && !FCursor.IsPhysicalNavigation()) {
        if (FState.FRangeBitmap->BitCount() < used)
            FState.FRangeBitmap->SetBitCount(used);
        const bool inRange = PassesRange(ARecordBuffer);
        if (inRange)
            FState.FRangeBitmap->SetBit(ARecordNumber);
        else
            FState.FRangeBitmap->ClearBit(ARecordNumber);
        passes = passes && inRange;
    }
    // Every active filter is asked, even after one has refused the row, because VerifyRecord also
    // updates that filter's own bitmap.
    for (auto& filter : FState.FFilters)
        if (filter->IsActive() && !filter->VerifyRecord(ARecordNumber, ARecordBuffer))
            passes = false;
    // The count moves only when the bit really changes. A visible row that is edited and still
    // passes must not be counted twice.
    const bool was = FState.FFilterBitmap->BitSet(ARecordNumber);
    if (passes && !was) {
        FState.FFilterBitmap->SetBit(ARecordNumber);
        ++FState.FFilterRecordCount;
    } else if (!passes && was) {
        FState.FFilterBitmap->ClearBit(ARecordNumber);
        --FState.FFilterRecordCount;
    }
}

void TOSPRAXLocalCursor::DeleteFilterRecord(int32_t ARecordNumber)
{
    FState.FRangeBitmap->ClearBit(ARecordNumber);
    for (auto& filter : FState.FFilters)
        if (filter->IsActive())
            filter->DeleteRecord(ARecordNumber);
    // A row that was already hidden is not part of the count, so only a set bit lowers it.
    if (FState.FFilterBitmap->BitSet(ARecordNumber)) {
        FState.FFilterBitmap->ClearBit(ARecordNumber);
        --FState.FFilterRecordCount;
    }
}

// ---- Services for the filters ---------------------------------------------------------------------------------------

void TOSPRAXCursor::BuildConstantKey(const TOSPRAXFieldDefinition& AField, const TOSPRAXExprToken& AConstant,
                                     uint8_t* AKey) const
{
    // The constant's bytes in the field's layout (a string no longer than the field; the optimiser leaves longer
    // strings to the row scan).
    std::vector<uint8_t> value(size_t(std::max<int32_t>(AField.DataSize, 8)) + 1, 0);
    // One byte less than the buffer is copied at most, so a string always ends in a zero: a field
    // of 20 gets a buffer of 21 bytes.
    if (AConstant.Value() != nullptr)
        std::memcpy(value.data(), AConstant.Value(),
                    size_t(std::min<int32_t>(AConstant.DataSize(), int32_t(value.size()) - 1)));
    // NULL constants do not come through here and keep a zero first byte, so this 1 tells a real
    // value from NULL.
    AKey[0] = 1;
    BuildFieldKeyValue(AField, value.data(), AKey, FLocaleID, KeyCaseInsensitive());
}

// Adds the records of all keys from ABeginKey to AEndKey in the active index. Bits already set
// stay, so two calls give the union of two intervals. An empty index or a begin key above the end
// key adds nothing.
void TOSPRAXCursor::BuildKeyRangeBitmap(const uint8_t* ABeginKey, const uint8_t* AEndKey,
                                        TOSPRAXSparseBitmap& ABitmap)
{
    if (GetRootPageNumber() == 0 || CompareKeys(ABeginKey, AEndKey, KeySize()) > 0)
        return;
    WithRestarts([&] {
        TWalk walk;
        bool found = false;
        bool restart = false;
        // The function given to WithRestarts returns false to be run again. A descent that finds
        // no place without asking for a restart therefore ends the search with no rows.
        if (!Descend(TDescent::Soft, ABeginKey, 0, walk, found, restart))
            return !restart;
        // A soft descent may stop on a key just below the begin key; one step forward then reaches
        // the first key of the interval. If there is no further key, the interval is empty.
        if (CompareKeys(walk.Page->GetKey(walk.Slot), ABeginKey, KeySize()) < 0 && !StepRaw(walk, 1, restart)) {
            ReleaseWalk(walk);
            return !restart;
        }
        // A retry starts from a clean slate: the bits of this interval are collected again.
        TOSPRAXSparseBitmap collected(true, true);
        collected.SetBitCount(std::max(ABitmap.BitCount(), PhysicalRecordsUsed()));
        bool retry = false;
        CollectKeyRecords(walk.Page, collected, retry, walk.Slot, AEndKey);
        // The walk is released before the retry is decided, so neither outcome keeps hold of its
        // page.
        ReleaseWalk(walk);
        if (retry)
            return false;
        int32_t number = 0;
        while (collected.NextBitSet(number))
            ABitmap.SetBit(number);
        return true;
    });
}

// Reads either the marked rows or all rows and hands each live one to AVisit. Deleted or vanished
// rows lose their bit here, so AVisit never sees them.
void TOSPRAXLocalCursor::VisitRows(TOSPRAXSparseBitmap& ABitmap, bool AOnlySet,
                                   const std::function<void(int32_t, uint8_t*)>& AVisit)
{
    // Without strict change detection no read lock is held across the scan: every read guards itself, so
    // writers get in between rows, and a row they delete meanwhile simply drops out (8708 or a deleted status).
    const int32_t total = AOnlySet ? ABitmap.TotalBitsSet() : ABitmap.BitCount();
    std::vector<uint8_t> record(size_t(FCursor.PhysicalRecordSize()), 0);
    std::vector<int32_t> numbers;
    // The record numbers are copied out first, because bits are cleared while the rows are being
    // visited.
    if (AOnlySet) {
        numbers.reserve(size_t(total));
        int32_t number = 0;
        while (ABitmap.NextBitSet(number))
            numbers.push_back(number);
    }
    const int32_t count = AOnlySet ? int32_t(numbers.size()) : total;
    for (int32_t i = 0; i < count; ++i) {
        const int32_t number = AOnlySet ? numbers[size_t(i)] : i + 1;
        bool read = false;
        try {
            // A read that returns false is tried once more before the row is given up.
            read = FCursor.ReadRecordToBuffer(number, true, OSPRAXDirectionForward, record.data(), false) ||
                   FCursor.ReadRecordToBuffer(number, true, OSPRAXDirectionForward, record.data(), false);
        } catch (const EOSPRAXEngineError& E) {
            // Only the error for a deleted key or record means that the row is gone; all others
            // end the scan.
            if (E.ErrorCode() != OSPRAX_KEYORRECDELETED)
                throw;
        }
        if (!read || record[0] == rsDeleted)
            ABitmap.ClearBit(number);
        else {
            // The record number is put into the buffer before the visit, so the visitor gets it
            // along with the data.
            FCursor.PutRecordNo(number, record.data());
            try {
                AVisit(number, record.data());
            } catch (const EOSPRAXEngineError& E) {
                if (E.ErrorCode() != OSPRAX_KEYORRECDELETED)
                    throw;
                ABitmap.ClearBit(number);
            }
        }
    }
}

// Leaves set only the bits of rows that pass the handler or the tree. With AUpperAnd the bitmap
// must arrive with the candidates marked; without it all bits are set first, as the scan only
// clears.
void TOSPRAXCursor::ScanFilterRecords(TOSPRAXSparseBitmap& ABitmap, TOSPRAXExprToken* ATokens,
                                      const TOSPRAXFilterEvent& AFilterHandler, bool AUpperAnd)
{
    // A handler is given this cursor and may change its index, so the position is noted here and
    // put back after the scan, also on an error. The filter flag is renewed after that, since it
    // depends on the active index.
    const uint8_t position = FIndexPos;
    if (!AUpperAnd)
        ABitmap.SetBits();
    try {
        FLocal->VisitRows(ABitmap, AUpperAnd, [&](int32_t ANumber, uint8_t* ARecord) {
            FilterRecord(ARecord, ANumber, AFilterHandler, ATokens, ABitmap);
        });
    } catch (...) {
        SelectIndexPos(position);
        FLocal->RecalcFiltersInEffect();
        throw;
    }
    SelectIndexPos(position);
    FLocal->RecalcFiltersInEffect();
}

// The visitor is empty because VisitRows itself clears the bits of deleted rows. Every marked row
// is read for this, so the cost grows with the number of set bits.
void TOSPRAXCursor::ClearDeletedRecordBits(TOSPRAXSparseBitmap& ABitmap)
{
    FLocal->VisitRows(ABitmap, true, [](int32_t, uint8_t*) {});
}

// Tests one row and clears its bit if it fails; a passing row's bit is not set, so callers set it
// beforehand. A handler takes precedence over the tree, and with neither the row fails.
bool TOSPRAXCursor::FilterRecord(const uint8_t* ARecordBuffer, int32_t ARecordNumber,
                                 const TOSPRAXFilterEvent& AFilterHandler, TOSPRAXExprToken* ATokens,
                                 TOSPRAXSparseBitmap& ABitmap)
{
    bool passes = false;
    if (AFilterHandler)
        passes = AFilterHandler(this, PhysicalRecordSize(), ARecordBuffer, ARecordNumber);
    else if (ATokens != nullptr) {
        EvaluateExpression(ATokens, ARecordBuffer, uint32_t(FLocaleID), ColumnReader());
        passes = BooleanResult(ATokens);
    }
    if (!passes)
        ABitmap.ClearBit(ARecordNumber);
    return passes;
}

} // namespace osprax
