// ISAM table cursor filters: one condition of a cursor (an expression tree or a callback) with the bitmap of the
// physical record numbers that pass it. Indexed parts of the tree are answered from key intervals, the rest by
// reading rows; every node caches its own bitmap, so a re-evaluation rebuilds only what changed.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "osprax/lib/ospraxlb.h"
#include "osprax/lib/ospraxlb_eval.h"
#include "osprax/lib/ospraxlb_expr.h"
#include "osprax/storage/ospraxen_dbobjects.h"

namespace osprax {

class TOSPRAXCursor;

class TOSPRAXFilter : public TOSPRAXHandleObject {
public:
    // A callback filter when AFilterHandler is set (no tree, no costs), else an expression filter over ANextToken,
    // which it frees at its end with AFreeTokens.
    TOSPRAXFilter(TOSPRAXCursor* AOwner, std::string AExpression, TOSPRAXExprToken* ANextToken, bool AFreeTokens,
                  bool AUseExisting, bool ACalculateCosts, const TOSPRAXFilterEvent& AFilterHandler);
    ~TOSPRAXFilter() override;
    TOSPRAXFilter(const TOSPRAXFilter&) = delete;
    TOSPRAXFilter& operator=(const TOSPRAXFilter&) = delete;

    // Works out the optimisation level of the tree (the cursor may reorder its AND chains on the way).
    void SetOptimizeLevel();
    void Activate() { FIsActive = true; }
    void Deactivate() { FIsActive = false; }
    // Builds FilterBitmap. AUpperAnd: FilterBitmap already holds the only candidates (the range or earlier
    // filters), the result is a subset of them; otherwise every row is a candidate.
    void Update(bool AUpperAnd);
    // Frees the cached bitmaps of every node (nothing for a callback filter).
    void Reset();
    // Single-row upkeep of FilterBitmap after a row changed (AVerify answers whether the row passes).
    bool VerifyRecord(int32_t ARecordToVerify, const uint8_t* ARecordBuffer);
    void UpdateRecord(int32_t ARecordToUpdate, const uint8_t* ARecordBuffer) { VerifyRecord(ARecordToUpdate, ARecordBuffer); }
    void DeleteRecord(int32_t ARecordDeleted) { FFilterBitmap->ClearBit(ARecordDeleted); }
    // Refreshes the constants that take their value from an outer row through AFieldEvaluationHandler; true when
    // any value changed (the nodes above a changed constant then rebuild on the next Update).
    bool ResetFilterExpression(const uint8_t* ARecordBuffer, const TOSPRAXColumnHandler& AFieldEvaluationHandler,
                               int32_t ALocaleID, bool AForceReset);

    TOSPRAXCursor* Cursor() const { return FCursor; }
    const std::string& FilterExpr() const { return FFilterExpr; }
    TOSPRAXExprToken* FilterTokens() const { return FFilterTokens; }
    TOSPRAXSparseBitmap& FilterBitmap() const { return *FFilterBitmap; }
    bool IsActive() const { return FIsActive; }
    bool IsCallbackFilter() const { return FIsCallbackFilter; }
    TOSPRAXOptimizeLevel OptimizeLevel() const { return FOptimizeLevel; }
    void SetLevel(TOSPRAXOptimizeLevel AValue) { FOptimizeLevel = AValue; }
    bool UseExistingBitmaps() const { return FUseExistingBitmaps; }
    bool Rewritten() const { return FRewritten; }
    bool Costs() const { return FCosts; }

private:
    TOSPRAXCursor* FCursor;
    bool FFreeFilterTokens = false;
    std::string FFilterExpr;
    TOSPRAXExprToken* FFilterTokens = nullptr;
    TOSPRAXFilterEvent FOnFilter;
    std::unique_ptr<TOSPRAXSparseBitmap> FFilterBitmap;
    bool FIsActive = false;
    bool FIsCallbackFilter = false;
    TOSPRAXOptimizeLevel FOptimizeLevel = olNone;
    bool FUseExistingBitmaps = false;
    bool FRewritten = false;
    bool FCosts = false;

    bool BuildTokenBitmap(TOSPRAXExprToken* AToken, const TOSPRAXSparseBitmap* ARestriction);
    // The node's bitmap, made when missing (ANew: it was) and sized like FilterBitmap.
    TOSPRAXSparseBitmap& NodeBitmap(TOSPRAXExprToken* AToken, bool& ANew);
    // Selects the index for the column of a node (the one the optimiser chose, else the best for the column).
    void ChooseIndex(TOSPRAXExprToken* ANode, const TOSPRAXExprToken* AColumn, bool ACaseInsensitive);
    void BuildCompareBitmap(TOSPRAXSparseBitmap& ABitmap, TOSPRAXExprOperator AOperator, int32_t APartialLength,
                            const TOSPRAXExprToken* AValueToken, const TOSPRAXExprToken* AColumnToken);
    void BuildBetweenBitmap(TOSPRAXSparseBitmap& ABitmap, TOSPRAXExprOperator AOperator,
                            const TOSPRAXExprToken* ALowerToken, const TOSPRAXExprToken* AUpperToken,
                            const TOSPRAXExprToken* AColumnToken);
    bool ResetTokenParameters(TOSPRAXExprToken* AToken, const uint8_t* ARecordBuffer, bool AForceReset,
                              int32_t ALocaleID, const TOSPRAXColumnHandler& AFieldEvaluationHandler);
    static bool ResetParameterValue(TOSPRAXExprToken* AToken, TOSPRAXExprToken* AParamToken, bool AForceReset,
                                    int32_t ALocaleID, const TOSPRAXColumnHandler& AFieldEvaluationHandler);
};

} // namespace osprax
