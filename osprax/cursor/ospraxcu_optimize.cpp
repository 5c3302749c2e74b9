// ISAM table cursor: how far the indexes answer a filter expression (node by node optimisation levels), estimated
// row counts and costs from the index key statistics, the choice of an index for a column, and the reordering of AND
// chains so that the cheapest condition is produced first.
#include <algorithm>
#include <cstring>
#include <iterator>

#include "osprax/cursor/ospraxcu_cursor.h"
#include "osprax/cursor/ospraxcu_filters.h"
#include "osprax/cursor/ospraxcu_local.h"
#include "osprax/lib/ospraxcn.h"
#include "osprax/storage/ospraxen_fields.h"

namespace osprax {

namespace {

// Relies on the declaration order of the enumeration: an operator inserted between eoEQ and eoLE
// would count as a comparison too.
bool IsCompare(TOSPRAXExprOperator AOperator)
{
    return AOperator >= eoEQ && AOperator <= eoLE;
}

// Accepts null because AnalyseNode asks it about the parent of a node, which the top of the tree
// may not have.
bool IsAnd(const TOSPRAXExprToken* AToken)
{
    return AToken != nullptr && AToken->TokenType == etBINARY && AToken->TokenOperator == eoAND;
}

// Sets the parent link of everything below AToken, but leaves AToken's own link as it was.
// AnalyseNode needs these links to see whether a node stands under an AND.
void LinkParents(TOSPRAXExprToken* AToken)
{
    if (AToken == nullptr)
        return;
    for (TOSPRAXExprToken* child : {AToken->LeftExpToken, AToken->RightExpToken})
        if (child != nullptr) {
            child->UpperExpToken = AToken;
            LinkParents(child);
        }
    // Arguments, such as the values of an IN, hang in their own list and not on the left and right
    // links.
    for (TOSPRAXExprToken* argument : AToken->ArgumentExpTokens)
        if (argument != nullptr) {
            argument->UpperExpToken = AToken;
            LinkParents(argument);
        }
}

} // namespace

// One indexed side is enough to narrow the rows of an AND, so full with none gives partial, not
// none.
TOSPRAXOptimizeLevel TOSPRAXCursor::EvaluateAndOptimizeLevels(TOSPRAXOptimizeLevel ALeftLevel,
                                                              TOSPRAXOptimizeLevel ARightLevel)
{
    if (ALeftLevel == olFull && ARightLevel == olFull)
        return olFull;
    if (ALeftLevel == olNone && ARightLevel == olNone)
        return olNone;
    return olPartial;
}

// If one side of an OR has no index, its rows can be found only by reading them all, and an index
// for the other side saves nothing.
TOSPRAXOptimizeLevel TOSPRAXCursor::EvaluateOrOptimizeLevels(TOSPRAXOptimizeLevel ALeftLevel,
                                                             TOSPRAXOptimizeLevel ARightLevel)
{
    if (ALeftLevel == olNone || ARightLevel == olNone)
        return olNone;
    if (ALeftLevel == olFull && ARightLevel == olFull)
        return olFull;
    return olPartial;
}

TOSPRAXOptimizeLevel TOSPRAXCursor::GetFilterOptimizeLevel() const
{
    // A remote cursor's filters are optimised by the server's cursor: each one's level came back when it was added.
    return Operations().GetFilterOptimizeLevel();
}

// Several filters apply together, so their levels are joined as in an AND chain. For example full,
// none and full give partial.
TOSPRAXOptimizeLevel TOSPRAXLocalCursor::GetFilterOptimizeLevel()
{
    if (FState.FFilters.empty())
        return olNone;
    // Starts from the first filter and not from olNone, which would turn a set of full filters
    // into partial.
    TOSPRAXOptimizeLevel level = FState.FFilters.front()->OptimizeLevel();
    for (size_t i = 1; i < FState.FFilters.size(); ++i)
        level = FCursor.EvaluateAndOptimizeLevels(level, FState.FFilters[i]->OptimizeLevel());
    return level;
}

// The cost is the number of record bytes to read: 10 rows of 200 bytes cost 2000. This is the same
// scale as IndexCost, so the two can be compared.
int64_t TOSPRAXLocalCursor::ScanCost(int64_t ACount) const
{
    return ACount * FCursor.PhysicalRecordSize();
}

// Key bytes plus an overhead of 40 percent, or 30 percent with key compression. With uncompressed
// keys of 20 bytes, 10 keys cost 200 + 80 = 280. The key size is the cursor's current one, so the
// index must be selected before this is called.
int64_t TOSPRAXLocalCursor::IndexCost(int64_t ACount) const
{
    const int64_t work = int64_t(FCursor.KeySize()) * ACount;
    return work + int64_t(double(work) * (FCursor.FKeyCompressionType == 0 ? 0.4 : 0.3));
}

// Selects the index with the shortest key among those that start with the field. When none fits it
// returns false and leaves the current index selected.
bool TOSPRAXCursor::ChangeToIndexForFields(uint16_t AFieldNum, bool AIsCaseInsensitive, bool AAnyIndex)
{
    const TOSPRAXFieldDefinition* field = GetPhysicalFieldDefinitionByNumber(AFieldNum);
    if (field == nullptr)
        return false;
    int32_t best = -1;
    uint16_t bestSize = 0;
    const uint8_t count = IndexCount();
    // The bound is inclusive: with an IndexCount() of 2 the positions tried are 0, 1 and 2.
    for (int32_t position = 0; position <= count; ++position) {
        const TOSPRAXIndexDefinition& index = GetIndexDefinition(uint8_t(position));
        // Keys are ordered by their first field, so an index that holds the field further back
        // cannot give a range for it.
        if (index.KeyFields[0] != AFieldNum)
            continue;
        // Case matters for strings only; for other types an index of either kind will do.
        if (!(AAnyIndex || index.KeyCaseInsensitive == AIsCaseInsensitive || field->DataType != fdtString))
            continue;
        // The strict comparison keeps the lower position on a tie: key sizes 24, 12 and 12 select
        // position 1.
        if (best < 0 || index.KeySize < bestSize) {
            best = position;
            bestSize = index.KeySize;
        }
    }
    if (best < 0)
        return false;
    // A remote cursor's order is the server's: it changes there too.
    if (IsRemote())
        SetIndexPos(uint8_t(best));
    else
        SelectIndexPos(uint8_t(best));
    return true;
}

bool TOSPRAXCursor::HasTextIndexField(uint16_t AFieldNum) const
{
    // Field number 0 marks an unused entry of KeyFields, so it must not be looked up as a field.
    if (!HasTextIndex() || AFieldNum == 0)
        return false;
    const TOSPRAXIndexDefinition& text = FTableManager->GetIndexDefinition(TextIndexPos);
    for (const uint16_t field : text.KeyFields) {
        if (field == 0)
            break;
        if (field == AFieldNum)
            return true;
    }
    return false;
}

// Returns null, with AField null and ALength 0, when the node has another form. Otherwise the
// result points into the constant's own value, so it lasts no longer than that token. An empty
// search text gives a non-null pointer with length 0.
const char* TextSearchWords(const TOSPRAXExprToken* ANode, const TOSPRAXExprToken*& AField, int32_t& ALength)
{
    // TEXTSEARCH(words, field) = TRUE, as a Boolean function stands in a filter; the words a constant.
    AField = nullptr;
    ALength = 0;
    if (ANode == nullptr || ANode->TokenType != etBINARY || ANode->TokenOperator != eoEQ ||
        !IsTextSearchFunction(ANode->LeftExpToken))
        return nullptr;
    const TOSPRAXExprToken* right = ANode->RightExpToken;
    if (right == nullptr || right->TokenType != etCONST || right->IsNull || right->Value() == nullptr ||
        right->DataSize() < 1)
        return nullptr;
    // Starts at 0 and copies at most two bytes, so a Boolean constant of one byte is read
    // correctly as well.
    uint16_t truth = 0;
    std::memcpy(&truth, right->Value(), std::min<size_t>(sizeof(truth), size_t(right->DataSize())));
    if (truth == 0)
        return nullptr;
    const TOSPRAXExprToken* words = ANode->LeftExpToken->GetArgumentExpToken(0);
    const TOSPRAXExprToken* field = ANode->LeftExpToken->GetArgumentExpToken(1);
    if (words == nullptr || words->TokenType != etCONST || words->IsNull || words->Value() == nullptr ||
        field == nullptr || field->TokenType != etFIELD)
        return nullptr;
    const auto* text = reinterpret_cast<const char*>(words->Value());
    // The search stops at the end of the value buffer, so a text without a terminator is not
    // overrun.
    ALength = int32_t(strnlen(text, size_t(std::max(words->ValueBufferSize(), 0))));
    AField = field;
    return text;
}

// Decides whether a key can be built from the constant for this column. AnalyseNode asks this
// before it chooses an index, and a refusal leaves the condition to the row scan.
bool TOSPRAXLocalCursor::ConstantUsableForKey(const TOSPRAXExprToken* AColumn, const TOSPRAXExprToken* AConstant) const
{
    if (AColumn == nullptr || AColumn->TokenType != etFIELD || AConstant == nullptr ||
        AConstant->TokenType != etCONST || AConstant->InvalidValue)
        return false;
    const TOSPRAXFieldDefinition* field = FCursor.GetPhysicalFieldDefinitionByNumber(AColumn->FieldNumber);
    if (field == nullptr || field->DataType == fdtBlob || field->DataType == fdtBytes ||
        field->DataType == fdtVarBytes || (field->DataType == fdtString && field->SubType == fstWideChar))
        return false;
    // Tested before type and value, because a NULL needs neither: GetOptimizationCount handles it
    // without building a constant key.
    if (AConstant->IsNull)
        return true;
    if (AConstant->DataType != field->DataType || AConstant->Value() == nullptr)
        return false;
    // A string longer than the field has no key of its own: such conditions are left to the row scan.
    if (field->DataType == fdtString)
        return strnlen(reinterpret_cast<const char*>(AConstant->Value()), size_t(AConstant->DataSize())) <
               size_t(field->DataSize);
    // The constant must have at least as many bytes as the field takes in a key; BCD is exempt
    // from this size test.
    return AConstant->DataSize() >= int32_t(GetFieldKeySize(*field)) || field->DataType == fdtBCD;
}

// Ordinals start at 1, and a 0 at either end means that there is no such key. Ordinals 5 and 9
// give 5 keys; an end before the beginning gives 0.
int32_t TOSPRAXCursor::CountKeysInRange(const uint8_t* ABeginKey, const uint8_t* AEndKey)
{
    int32_t first = 0;
    int32_t last = 0;
    RangeOrdinals(ABeginKey, AEndKey, first, last);
    return first > 0 && last > 0 && last >= first ? last - first + 1 : 0;
}

// Estimates how many rows meet one comparison by counting keys between two bounds. An index that
// starts with the field must already be selected, as AnalyseNode does through chooseIndex. A null
// constant token counts as NULL.
int32_t TOSPRAXCursor::GetOptimizationCount(TOSPRAXExprOperator AOperator, const TOSPRAXExprToken* AFieldToken,
                                            const TOSPRAXExprToken* AConstantToken, int32_t APartialLength)
{
    const TOSPRAXFieldDefinition* field = GetPhysicalFieldDefinitionByNumber(AFieldToken->FieldNumber);
    if (field == nullptr)
        return 0;
    std::vector<uint8_t> a(size_t(MaxKeySize), 0);
    std::vector<uint8_t> b(size_t(MaxKeySize), 0);
    const bool isNull = AConstantToken == nullptr || AConstantToken->IsNull;
    const bool isString = field->DataType == fdtString;
    if (isNull) {
        // These comparisons with NULL yield no rows. The rest go on to the range keys, with isNull
        // telling them that no constant key was built.
        if ((!isString && (AOperator == eoGT || AOperator == eoLT)) || (isString && AOperator == eoLT))
            return 0;
    } else
        BuildConstantKey(*field, *AConstantToken, a.data());
    const int32_t keyFieldSize = GetFieldKeySize(*field);
    const TOSPRAXRangeKeys keys = RangeKeys();
    // Not-equal is no single range. With a partial length the rows matching the prefix are
    // subtracted from the total: 1000 records with 30 matches leave 970. Without one, the ranges
    // below and above the value are added.
    if (AOperator == eoNE && !isNull) {
        if (APartialLength != 0) {
            keys.BuildOperatorRangeKeys(eoNE, field->DataType, false, false, a.data(), b.data(), APartialLength,
                                        keyFieldSize);
            return std::max(0, PhysicalRecordsUsed() - CountKeysInRange(a.data(), b.data()));
        }
        // Copied before the eoLT call gets a to work in, so that the eoGT range starts from the
        // constant's key as it was built.
        std::vector<uint8_t> c(a);
        std::vector<uint8_t> d(size_t(MaxKeySize), 0);
        keys.BuildOperatorRangeKeys(eoLT, field->DataType, true, false, a.data(), b.data(), 0, keyFieldSize);
        keys.BuildOperatorRangeKeys(eoGT, field->DataType, true, false, c.data(), d.data(), 0, keyFieldSize);
        return CountKeysInRange(a.data(), b.data()) + CountKeysInRange(c.data(), d.data());
    }
    keys.BuildOperatorRangeKeys(AOperator, field->DataType, false, isNull, a.data(), b.data(), APartialLength,
                                keyFieldSize);
    return CountKeysInRange(a.data(), b.data());
}

// Entry point of the analysis, for a local cursor. The result for each analysed node stays on its
// token, where RewriteExpression later finds it. The parent links must be set first.
TOSPRAXOptimizeLevel TOSPRAXCursor::GetExpressionOptimizeLevel(TOSPRAXExprToken* ANextToken, bool ACalculateCosts)
{
    if (ANextToken == nullptr)
        return olNone;
    LinkParents(ANextToken);
    // The analysis switches the cursor from index to index to count keys. The position is put back
    // on success and before an exception is passed on, so the caller's order does not change.
    const uint8_t position = FIndexPos;
    try {
        const TOSPRAXOptimizeLevel level = FLocal->AnalyseNode(ANextToken, ACalculateCosts);
        SelectIndexPos(position);
        return level;
    } catch (...) {
        SelectIndexPos(position);
        throw;
    }
}

// Works from the operands upwards and leaves level, count, cost and index position on the node.
// With ACosts false the counts and costs keep their former values and must not be relied on.
TOSPRAXOptimizeLevel TOSPRAXLocalCursor::AnalyseNode(TOSPRAXExprToken* ANode, bool ACosts)
{
    const int32_t used = FCursor.PhysicalRecordsUsed();
    if (!ExpressionHasColumn(ANode)) {
        if (ACosts) {
            ANode->OptimizeCount = used;
            ANode->OptimizeCost = ScanCost(used);
        }
        // A condition without a column must not improve an AND, where full beside none would give
        // partial. Elsewhere full is neutral: in an OR it leaves the other side's level to decide.
        ANode->OptimizeLevel = IsAnd(ANode->UpperExpToken) ? olNone : olFull;
        return ANode->OptimizeLevel;
    }
    if (ACosts) {
        // The full scan is the starting assumption and stands wherever no index is found below.
        ANode->OptimizeCount = used;
        ANode->OptimizeCost = ScanCost(used);
    }
    TOSPRAXOptimizeLevel level = olNone;
    const auto counted = [&](const std::function<int32_t()>& ACount) {
        if (!ACosts)
            return;
        // Without key statistics the count is 0 and so is the cost, which makes an indexed
        // condition look cheaper than a scan of any rows.
        ANode->OptimizeCount = FCursor.FNoKeyStatistics ? 0 : ACount();
        ANode->OptimizeCost = IndexCost(ANode->OptimizeCount);
    };
    // The column of a node: a field, or with AUpperLower the field inside UPPER or LOWER.
    const auto columnOf = [](TOSPRAXExprToken* AOperand, bool& AUpperLower) -> TOSPRAXExprToken* {
        AUpperLower = false;
        if (AOperand != nullptr && AOperand->TokenType == etFIELD)
            return AOperand;
        if (IsUpperLowerOfColumn(AOperand)) {
            AUpperLower = true;
            return AOperand->GetArgumentExpToken(0);
        }
        return nullptr;
    };
    // Besides answering, this leaves the cursor on the chosen index, which the key counts and
    // IndexCost after it depend on.
    const auto chooseIndex = [&](TOSPRAXExprToken* AColumn, bool ACaseInsensitive) {
        if (!FCursor.ChangeToIndexForFields(AColumn->FieldNumber, ACaseInsensitive, false))
            return false;
        ANode->OptimizeNumber = FCursor.FIndexPos;
        return true;
    };

    switch (ANode->TokenType) {
    case etUNARY:
        if (ANode->TokenOperator == eoNOT) {
            TOSPRAXExprToken* operand = ANode->LeftExpToken;
            // NOT is partial at best, even over a fully indexed operand, and its cost adds reading
            // the operand's rows to the operand's own cost.
            if (AnalyseNode(operand, ACosts) != olNone) {
                level = olPartial;
                if (ACosts) {
                    ANode->OptimizeCount = operand->OptimizeCount;
                    ANode->OptimizeCost = operand->OptimizeCost + ScanCost(operand->OptimizeCount);
                }
            }
        }
        break;
    case etBINARY: {
        if (ANode->TokenOperator == eoAND || ANode->TokenOperator == eoOR) {
            TOSPRAXExprToken* left = ANode->LeftExpToken;
            TOSPRAXExprToken* right = ANode->RightExpToken;
            AnalyseNode(left, ACosts);
            AnalyseNode(right, ACosts);
            if (ANode->TokenOperator == eoOR) {
                level = FCursor.EvaluateOrOptimizeLevels(left->OptimizeLevel, right->OptimizeLevel);
                if (ACosts && level != olNone) {
                    // Rows that meet both sides are counted twice, so the sum is an upper
                    // estimate.
                    ANode->OptimizeCount = left->OptimizeCount + right->OptimizeCount;
                    ANode->OptimizeCost = left->OptimizeCost + right->OptimizeCost;
                }
            } else if (!ACosts)
                level = FCursor.EvaluateAndOptimizeLevels(left->OptimizeLevel, right->OptimizeLevel);
            else {
                // Remembered now because the adjustment below changes the costs.
                const bool equal = left->OptimizeCost == right->OptimizeCost;
                // Reading the rows the cheaper side yields can beat the other side's index work.
                if (left->OptimizeCost < right->OptimizeCost) {
                    // With records of 200 bytes and uncompressed keys of 20, let the left side
                    // yield 10 rows at cost 280 and the right 200 rows at cost 5600. Scanning 10
                    // rows costs 2000, less than 5600, so the right side drops its index and takes
                    // count 10 and cost 2000. The AND then has count 10, cost 2280 and level
                    // partial.
                    if (ScanCost(left->OptimizeCount) < right->OptimizeCost) {
                        right->OptimizeLevel = olNone;
                        right->OptimizeCount = left->OptimizeCount;
                        right->OptimizeCost = ScanCost(left->OptimizeCount);
                    }
                } else if (left->OptimizeCost > right->OptimizeCost) {
                    if (ScanCost(right->OptimizeCount) < left->OptimizeCost) {
                        left->OptimizeLevel = olNone;
                        left->OptimizeCount = right->OptimizeCount;
                        left->OptimizeCost = ScanCost(right->OptimizeCount);
                    }
                }
                // An AND cannot yield more rows than its smaller side.
                ANode->OptimizeCount = std::min(left->OptimizeCount, right->OptimizeCount);
                ANode->OptimizeCost = equal ? left->OptimizeCost : left->OptimizeCost + right->OptimizeCost;
                level = FCursor.EvaluateAndOptimizeLevels(left->OptimizeLevel, right->OptimizeLevel);
            }
            break;
        }
        if (!IsCompare(ANode->TokenOperator))
            break;
        // A full-text search of an indexed field with at least one word that narrows it is answered by the
        // full-text index; any other form (a stop-word-only search, a comparison with FALSE) reads the rows.
        const TOSPRAXExprToken* textField = nullptr;
        int32_t textLength = 0;
        if (const char* words = TextSearchWords(ANode, textField, textLength)) {
            // A text search that the index cannot answer still leaves the case at the break below,
            // so it is not tried as an ordinary comparison.
            if (FCursor.HasTextIndexField(textField->FieldNumber)) {
                // The ranges and the count are taken from the full-text index, so it must be the
                // selected one first.
                FCursor.SelectIndexPos(TextIndexPos);
                if (!FCursor.TextSearchRanges(textField->FieldNumber, textField->FieldName, textLength, words)
                         .empty()) {
                    level = olFull;
                    ANode->OptimizeNumber = TextIndexPos;
                    if (ACosts) {
                        ANode->OptimizeCount =
                            FCursor.GetTextSearchOptimizationCount(textField->FieldNumber, textField->FieldName, words,
                                                           textLength);
                        ANode->OptimizeCost = IndexCost(ANode->OptimizeCount);
                    }
                }
            }
            break;
        }
        bool upperLower = false;
        TOSPRAXExprToken* column = columnOf(ANode->LeftExpToken, upperLower);
        // An index can stand in for UPPER or LOWER only when the comparison itself ignores case.
        if (upperLower && !ANode->CaseInsensitive)
            column = nullptr;
        // The constant is tested first because chooseIndex has side effects: it changes the
        // selected index and sets OptimizeNumber.
        if (column != nullptr && ConstantUsableForKey(column, ANode->RightExpToken) &&
            chooseIndex(column, upperLower)) {
            level = olFull;
            counted([&] {
                return FCursor.GetOptimizationCount(ANode->TokenOperator, column, ANode->RightExpToken, 0);
            });
        }
        break;
    }
    case etCOMPARE: {
        bool upperLower = false;
        TOSPRAXExprToken* column = columnOf(ANode->LeftExpToken, upperLower);
        if (upperLower && !ANode->CaseInsensitive)
            column = nullptr;
        // Unlike in the plain binary case, a bare field also asks for a case-insensitive index
        // when the node is marked so.
        if (column != nullptr && IsCompare(ANode->TokenOperator) &&
            ConstantUsableForKey(column, ANode->RightExpToken) &&
            chooseIndex(column, upperLower || ANode->CaseInsensitive)) {
            const int32_t partial = ANode->PartialLength;
            // Not-equal on a prefix is only partial, so its cost includes reading the counted rows
            // on top of the index work.
            if (ANode->TokenOperator == eoNE && partial != 0) {
                level = olPartial;
                if (ACosts) {
                    ANode->OptimizeCount =
                        FCursor.FNoKeyStatistics
                            ? 0
                            : FCursor.GetOptimizationCount(eoNE, column, ANode->RightExpToken, partial);
                    ANode->OptimizeCost = IndexCost(ANode->OptimizeCount) + ScanCost(ANode->OptimizeCount);
                }
            } else {
                level = olFull;
                counted([&] {
                    return FCursor.GetOptimizationCount(ANode->TokenOperator, column, ANode->RightExpToken, partial);
                });
            }
        }
        break;
    }
    case etEXTBINARY: {
        const TOSPRAXExprOperator op = ANode->TokenOperator;
        if (op != eoBETWEEN && op != eoNOTBETWEEN && op != eoIN && op != eoNOTIN)
            break;
        bool upperLower = false;
        TOSPRAXExprToken* column = columnOf(ANode->GetArgumentExpToken(0), upperLower);
        // Argument 0 is the column and the rest are its constants, so fewer than two arguments
        // leave nothing to compare.
        if (column == nullptr || (upperLower && !ANode->CaseInsensitive) || ANode->ArgumentCount() < 2)
            break;
        bool constants = true;
        // One constant without a usable key sends the whole list to the row scan.
        for (int32_t i = 1; i < ANode->ArgumentCount(); ++i)
            constants = constants && ConstantUsableForKey(column, ANode->GetArgumentExpToken(i));
        if ((op == eoBETWEEN || op == eoNOTBETWEEN) && ANode->ArgumentCount() != 3)
            constants = false;
        if (!constants || !chooseIndex(column, upperLower))
            break;
        level = olFull;
        if (op == eoBETWEEN || op == eoNOTBETWEEN)
            counted([&] {
                // For BETWEEN each half alone is an upper limit, and the smaller one is taken.
                // With the values 1 to 1000 once each, BETWEEN 100 AND 200 gives min(200, 901) =
                // 200, while 101 rows match.
                return std::min(FCursor.GetOptimizationCount(eoLE, column, ANode->GetArgumentExpToken(2), 0),
                                FCursor.GetOptimizationCount(eoGE, column, ANode->GetArgumentExpToken(1), 0));
            });
        else
            counted([&] {
                // For IN the matches of each value are added: values with 5, 0 and 7 rows give 12.
                // A value listed twice counts twice.
                int32_t sum = 0;
                for (int32_t i = 1; i < ANode->ArgumentCount(); ++i)
                    sum += FCursor.GetOptimizationCount(op == eoIN ? eoEQ : eoNE, column, ANode->GetArgumentExpToken(i),
                                                0);
                return sum;
            });
        break;
    }
    default:
        break;
    }
    // Kept on the node as well as returned, because the AND and OR cases and CompareCosts read it
    // there.
    ANode->OptimizeLevel = level;
    return level;
}

TOSPRAXExprToken* TOSPRAXLocalCursor::CompareCosts(TOSPRAXExprToken* A, TOSPRAXExprToken* B, bool AUseCosts)
{
    if (AUseCosts && A->OptimizeCost != B->OptimizeCost) {
        // B is cheaper here, but it displaces an A that has an index only if it has one itself.
        if (A->OptimizeCost > B->OptimizeCost)
            return B->OptimizeLevel != olNone || A->OptimizeLevel == olNone ? B : A;
        return A;
    }
    // Without costs, or when they are equal, the better level wins; a complete tie returns A.
    if ((A->OptimizeLevel == olNone && B->OptimizeLevel != olNone) ||
        (A->OptimizeLevel == olPartial && B->OptimizeLevel == olFull))
        return B;
    return A;
}

// Finds the best single condition of an AND chain. It descends through ANDs only, so an OR with
// its operands counts as one condition. On the way it renews parent links and levels, which tell
// RewriteExpression how deep the result lies.
TOSPRAXExprToken* TOSPRAXLocalCursor::GetSmallestCost(TOSPRAXExprToken* AUpperToken, TOSPRAXExprToken* ANextToken,
                                                      bool AUseCosts)
{
    ANextToken->UpperExpToken = AUpperToken;
    ANextToken->Level = AUpperToken->Level + 1;
    if (!IsAnd(ANextToken))
        return ANextToken;
    return CompareCosts(GetSmallestCost(ANextToken, ANextToken->LeftExpToken, AUseCosts),
                        GetSmallestCost(ANextToken, ANextToken->RightExpToken, AUseCosts), AUseCosts);
}

// Moves the best condition of an AND chain to its left top and then does the same below. It relies
// on the levels, and with AUseCosts on the costs, that the analysis left on the tokens. The result
// tells whether anything moved.
bool TOSPRAXCursor::RewriteExpression(TOSPRAXExprToken* ANextToken, bool AUseCosts)
{
    if (ANextToken == nullptr)
        return false;
    ANextToken->Level = 1;
    if (!IsAnd(ANextToken))
        return false;
    TOSPRAXExprToken* left = FLocal->GetSmallestCost(ANextToken, ANextToken->LeftExpToken, AUseCosts);
    TOSPRAXExprToken* right = FLocal->GetSmallestCost(ANextToken, ANextToken->RightExpToken, AUseCosts);
    bool changed = false;
    TOSPRAXExprToken* chosen = FLocal->CompareCosts(left, right, AUseCosts);
    // In (a AND b) AND c with b best, b lies at level 3 and c at level 2. The exchange gives (a
    // AND c) AND b, and swapping the operands gives b AND (a AND c).
    if (chosen == left && left->Level > right->Level) {
        ExchangeExpressionTokens(left, right);
        SwapOperands(ANextToken);
        changed = true;
    } else if (chosen == right && chosen != left) {
        changed = true;
        // In a AND (b AND c) with c best, the exchange alone gives c AND (b AND a). If the right
        // condition is no deeper than the left, swapping the two operands brings its side to the
        // front.
        if (right->Level > left->Level)
            ExchangeExpressionTokens(left, right);
        else
            SwapOperands(ANextToken);
    }
    // Both calls are made before the results are joined; inside the || a change on the left would
    // skip the right side.
    const bool leftChanged = RewriteExpression(ANextToken->LeftExpToken, AUseCosts);
    const bool rightChanged = RewriteExpression(ANextToken->RightExpToken, AUseCosts);
    return changed || leftChanged || rightChanged;
}

} // namespace osprax
