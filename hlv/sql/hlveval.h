// THLVExprEvaluator: computes validated token trees. Every token carries its own result value; evaluating a token
// evaluates the operands it needs, in a fixed order, and stores the result there. The base class computes the
// operators (three-valued logic, arithmetic per type pair, comparisons), the predicates, every scalar function that
// needs nothing but its operands, IN lists (a list of constants sorted once and searched) and CAST with its format
// clauses. Whatever needs an engine (queries, tables, aggregates, session, cursor and statement functions,
// user-defined functions, text search) is a virtual hook whose base does nothing; engine evaluators fill them.
//
// Order of use for one tree: Initialize, then Evaluate any number of times (the values are reused, constants are
// converted once), then Reset to drop the values (accumulated state such as running sums and built IN lists starts
// afresh). One thread uses an evaluator and its trees at a time.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "hlv/sql/hlvexpr.h"
#include "hlv/sql/hlvvalue.h"

namespace hlv {

// The longest text or byte string REPEAT and REPLACE build (characters or bytes); longer results raise the
// truncation error 1011 instead of exhausting memory.
constexpr int64_t HLV_MAX_EVAL_TEXT_LENGTH = 16 * 1024 * 1024;

// The references to the value objects of an IN token's list items; never frees them.
class THLVInValues : public THLVValues {
public:
    using THLVValues::THLVValues;

protected:
    bool GetOwnsValues() override { return false; }
};

// The value of an IN token whose list items are all constants or dynamic parameter references: the Boolean result
// and the sorted list of the items' values, built at the first evaluation and kept until the value is dropped.
class THLVInContainedValue : public THLVContainedValue {
public:
    THLVInContainedValue(int32_t ACharacterSetToUse, THLVExprToken* AToken);
    ~THLVInContainedValue() override;

    int32_t NumValues() const { return FValues->Count(); }
    void AddValue(THLVValue* AValue) { FValues->Add(AValue); }
    // Ascending by the collation of the IN token's tested expression.
    void SortValues();
    // True when the list holds a value equal to AValue (whole values, the tested expression's collation).
    bool FindValue(THLVValue& AValue);
    // After the list is built: when every item is a constant (not a parameter), notes each item's value, text and
    // type, so that the list can outlive a reset of the tree (a filter resets it after every row).
    void NoteConstants();
    // Whether the list was built from constants that the items still hold: the same value objects, texts and types
    // (a live query's refreshed constants change them between executions). While the constants' stamp has not
    // moved since the list was built or last compared this is one comparison; after a bump the items are compared
    // and, when they hold, the new stamp is noted.
    bool ConstantsHold();
    // Whether the list was built from constants that have changed since.
    bool ConstantsChanged() { return FFromConstants && !ConstantsHold(); }
    // Drops the list for a new build.
    void ClearValues();

private:
    struct TConstant {
        const THLVExprToken* Token;
        const THLVValue* Value;
        String Text;
        int32_t DataType;
    };
    THLVExprToken* FToken;
    std::unique_ptr<THLVInValues> FValues;
    std::vector<TConstant> FConstants;
    uint64_t FStamp = 0;
    bool FFromConstants = false;
};

// The value of a CAST to a type with a declared length: text and bytes are held to that length (cut without an
// error, since the evaluator's values never raise truncation errors).
class THLVCastContainedValue : public THLVContainedValue {
public:
    using THLVContainedValue::THLVContainedValue;

protected:
    bool GetUseDefinedLength() override { return true; }
};

// A value made of several values: a row value constructor, or a subquery whose one row is compared as a row. Its
// elements by position (nullptr for an element that has no value yet).
class THLVRowElements {
public:
    virtual int32_t RowElementCount() = 0;
    virtual THLVValue* RowElement(int32_t AIndex) = 0;

protected:
    ~THLVRowElements() = default;
};

// The comparison of two rows of the same width as SQL has it: = and <> look at every pair (a pair that differs
// decides, else a NULL in some pair makes the answer NULL); <, <=, > and >= walk the pairs in order, the first pair
// that differs decides and a NULL met before that makes the answer NULL. 1 true, 0 false, -1 NULL.
int32_t CompareRows(THLVRowElements& ALeft, THLVRowElements& ARight, THLVTokenOperator AOperator,
                    int32_t APartialLength);

// The value of a row value token: its own NULL marker (every element NULL), AnyNull when one element is NULL, and
// comparisons element by element with another row value.
class THLVRowContainedValue : public THLVContainedValue, public THLVRowElements {
public:
    THLVRowContainedValue(int32_t ACharacterSetToUse, THLVExprToken* AToken);

    int32_t RowElementCount() override { return FToken->NumArguments(); }
    THLVValue* RowElement(int32_t AIndex) override;

    bool GetAnyNull() override;
    // Against another row value: the first element pair that differs decides; against a single value: the first
    // element's comparison.
    int32_t Compare(THLVValue& AValueToCompare, int32_t APartialLength, bool ACaseInsensitive,
                    int32_t ACollation) override;
    THLVExprToken* Token() const { return FToken; }

private:
    THLVExprToken* FToken;
};

class THLVExprEvaluator : public THLVBaseObject {
public:
    using THandler = void (THLVExprEvaluator::*)(THLVExprToken*);

    explicit THLVExprEvaluator(int32_t ACharacterSetToUse);
    ~THLVExprEvaluator() override;
    THLVExprEvaluator(const THLVExprEvaluator&) = delete;
    THLVExprEvaluator& operator=(const THLVExprEvaluator&) = delete;

    int32_t CharacterSet() const { return FCharacterSet; }

    // Once after a tree is compiled, before it is first evaluated (InitializeToken on every token, operands
    // first). Nothing for nullptr.
    void Initialize(THLVExprToken* AToken);
    // Evaluates the tree from that token; the result is the token's Value. Nothing for nullptr.
    void Evaluate(THLVExprToken* AToken);
    // Drops every value object of the tree. Nothing for nullptr.
    void Reset(THLVExprToken* AToken);
    // Reset between two rows of the same evaluation (a filter's row after row): an IN list of constants keeps its
    // sorted values for the next row while its constants hold.
    void ResetBetweenRows(THLVExprToken* AToken);
    // Evaluates one token (handlers and subclasses call it for operands).
    void EvaluateToken(THLVExprToken* AToken);

    // ---- Hooks (the base does nothing unless said) --------------------------------------------------------------
    // Creates the token's value object (see the implementation for the kinds).
    virtual void CreateTokenValue(THLVExprToken* AToken, std::unique_ptr<THLVValue>& AValue);
    // Creates the value when the token has none, typed like the token; constants take their text once here.
    virtual void SetupTokenValue(THLVExprToken* AToken);
    // Evaluates every element; the row is NULL when every element is NULL (an empty row too).
    virtual void EvaluateRowValue(THLVExprToken* AToken);
    virtual void EvaluateQuery(THLVExprToken* AToken) { (void)AToken; }
    virtual void EvaluateTableReference(THLVExprToken* AToken) { (void)AToken; }
    // The arguments are not evaluated by the base.
    virtual void EvaluateUDF(THLVExprToken* AToken) { (void)AToken; }
    virtual void EvaluateCount(THLVExprToken* AToken) { (void)AToken; }
    virtual void EvaluateList(THLVExprToken* AToken) { (void)AToken; }
    virtual void EvaluateMax(THLVExprToken* AToken) { (void)AToken; }
    virtual void EvaluateMin(THLVExprToken* AToken) { (void)AToken; }
    virtual void EvaluateSum(THLVExprToken* AToken) { (void)AToken; }
    virtual void EvaluateSumSquare(THLVExprToken* AToken) { (void)AToken; }
    // IN / NOT IN with a subquery (already evaluated); sets the IN token's Boolean result.
    virtual void EvaluateInQuery(THLVExprToken* ATestToken, int32_t APartialLength, THLVExprToken* AQueryToken,
                                 THLVExprToken* AInToken);
    virtual void EvaluateExists(THLVExprToken* AQueryToken, THLVExprToken* AExistsToken);
    virtual void EvaluateContains(THLVExprToken* AColumnToken, THLVExprToken* ASearchToken,
                                  THLVExprToken* APredicateToken);
    virtual void EvaluateContainsAny(THLVExprToken* AColumnToken, THLVExprToken* ASearchToken,
                                     THLVExprToken* APredicateToken);
    virtual void EvaluateErrorFunction(THLVExprToken* AToken) { (void)AToken; }
    // Base: FALSE.
    virtual void EvaluateAborted(THLVExprToken* AToken);
    virtual void EvaluateCursorFunction(THLVExprToken* AToken) { (void)AToken; }
    virtual void EvaluateStatementFunction(THLVExprToken* AToken) { (void)AToken; }
    virtual void EvaluateCardinality(THLVExprToken* AToken) { (void)AToken; }
    virtual void EvaluateCurrentComputer(THLVExprToken* AToken) { (void)AToken; }
    virtual void EvaluateCurrentDatabase(THLVExprToken* AToken) { (void)AToken; }
    virtual void EvaluateCurrentSessionID(THLVExprToken* AToken) { (void)AToken; }
    virtual void EvaluateCurrentUser(THLVExprToken* AToken) { (void)AToken; }
    virtual void EvaluateCurrentVersion(THLVExprToken* AToken) { (void)AToken; }
    virtual void EvaluateInTransaction(THLVExprToken* AToken) { (void)AToken; }
    virtual void EvaluateLastIdentity(THLVExprToken* AToken) { (void)AToken; }
    virtual void EvaluateLoadingUpdates(THLVExprToken* AToken) { (void)AToken; }
    virtual void EvaluateOperation(THLVExprToken* AToken) { (void)AToken; }
    // Base: EvaluateStatementFunction.
    virtual void EvaluateStmtResult(THLVExprToken* AToken);
    virtual void InitializeToken(THLVExprToken* AToken) { (void)AToken; }
    virtual void InitializeTokens(THLVExprToken* AToken);
    virtual void ResetTokens(THLVExprToken* AToken);
    // Frees the token's value, so that the next evaluation creates a fresh one.
    virtual void ResetToken(THLVExprToken* AToken);

protected:
    // The token's value (created by SetupTokenValue).
    static THLVValue& V(THLVExprToken* AToken) { return *AToken->Value; }
    static void SetNullResult(THLVExprToken* AToken) { AToken->Value->SetNull(true); }
    // Evaluates both operands of a binary token; with a NULL operand (any NULL part of a row value when AAnyNull)
    // the token's result is NULL and the answer is false.
    bool EvaluateOperands(THLVExprToken* AToken, bool AAnyNull);
    static void SetBooleanResult(THLVExprToken* AToken, bool AValue) { AToken->Value->SetAsBoolean(AValue); }
    // Raises the range error 1011 of the token's value, naming AText.
    [[noreturn]] static void RangeError(THLVExprToken* AToken, const String& AText);
    // A floating result that is not finite raises the range error; else it is stored.
    static void StoreFloat(THLVExprToken* AToken, double AValue);
    // Evaluates argument AIndex (when present) and answers its value, or nullptr for an empty slot.
    THLVValue* EvaluateArgument(THLVExprToken* AToken, int32_t AIndex);

private:
    // Set while ResetBetweenRows resets a tree.
    bool FKeepingInLists = false;
    void FillOperatorsTable();
    void FillExtOperatorsTable();
    void FillFunctionsTable();

    // Operators.
    void EvaluateAnd(THLVExprToken* AToken);
    void EvaluateOr(THLVExprToken* AToken);
    void EvaluateNot(THLVExprToken* AToken);
    void EvaluateComparison(THLVExprToken* AToken);
    void EvaluateAdd(THLVExprToken* AToken);
    void EvaluateSub(THLVExprToken* AToken);
    void EvaluateMul(THLVExprToken* AToken);
    void EvaluateDiv(THLVExprToken* AToken);
    void EvaluateMod(THLVExprToken* AToken);
    void EvaluateNegate(THLVExprToken* AToken);
    void EvaluateSubInterval(THLVExprToken* AToken);
    // Predicates.
    void EvaluateBetween(THLVExprToken* AToken);
    void EvaluateIsNull(THLVExprToken* AToken);
    void EvaluateLike(THLVExprToken* AToken);
    void EvaluateContainsPredicate(THLVExprToken* AToken);
    void EvaluateIn(THLVExprToken* AToken);
    // IN with a row value tested (the NOT IN caller negates): false when the tested value is no row.
    bool EvaluateRowIn(THLVExprToken* AToken);
    void EvaluateNotIn(THLVExprToken* AToken);
    // Functions.
    void FuncAborted(THLVExprToken* AToken) { EvaluateAborted(AToken); }
    void FuncAbs(THLVExprToken* AToken);
    void FuncFloat(THLVExprToken* AToken);
    void FuncAtan2(THLVExprToken* AToken);
    void FuncAvg(THLVExprToken* AToken);
    void FuncCast(THLVExprToken* AToken);
    void FuncCeilingFloor(THLVExprToken* AToken);
    void FuncCoalesce(THLVExprToken* AToken);
    void FuncConcat(THLVExprToken* AToken);
    void FuncCurrent(THLVExprToken* AToken);
    void FuncExists(THLVExprToken* AToken);
    void FuncExtract(THLVExprToken* AToken);
    void FuncCase(THLVExprToken* AToken);
    void FuncIfNull(THLVExprToken* AToken);
    void FuncIif(THLVExprToken* AToken);
    void FuncLeftRight(THLVExprToken* AToken);
    void FuncLength(THLVExprToken* AToken);
    void FuncCaseMapping(THLVExprToken* AToken);
    void FuncNullIf(THLVExprToken* AToken);
    void FuncOccursPos(THLVExprToken* AToken);
    void FuncPi(THLVExprToken* AToken);
    void FuncPower(THLVExprToken* AToken);
    void FuncQuotedStr(THLVExprToken* AToken);
    void FuncRand(THLVExprToken* AToken);
    void FuncRepeat(THLVExprToken* AToken);
    void FuncReplace(THLVExprToken* AToken);
    void FuncRoundTruncate(THLVExprToken* AToken);
    void FuncRunSum(THLVExprToken* AToken);
    void FuncSign(THLVExprToken* AToken);
    void FuncStdDev(THLVExprToken* AToken);
    void FuncSubstring(THLVExprToken* AToken);
    void FuncTrim(THLVExprToken* AToken);
    // Hooks reached through the table.
    void HookUDF(THLVExprToken* AToken) { EvaluateUDF(AToken); }
    void HookCount(THLVExprToken* AToken) { EvaluateCount(AToken); }
    void HookList(THLVExprToken* AToken) { EvaluateList(AToken); }
    void HookMax(THLVExprToken* AToken) { EvaluateMax(AToken); }
    void HookMin(THLVExprToken* AToken) { EvaluateMin(AToken); }
    void HookSum(THLVExprToken* AToken) { EvaluateSum(AToken); }
    void HookSumSquare(THLVExprToken* AToken) { EvaluateSumSquare(AToken); }
    void HookError(THLVExprToken* AToken) { EvaluateErrorFunction(AToken); }
    void HookCursor(THLVExprToken* AToken) { EvaluateCursorFunction(AToken); }
    void HookStatement(THLVExprToken* AToken) { EvaluateStatementFunction(AToken); }
    void HookStmtResult(THLVExprToken* AToken) { EvaluateStmtResult(AToken); }
    void HookCardinality(THLVExprToken* AToken) { EvaluateCardinality(AToken); }
    void HookComputer(THLVExprToken* AToken) { EvaluateCurrentComputer(AToken); }
    void HookDatabase(THLVExprToken* AToken) { EvaluateCurrentDatabase(AToken); }
    void HookSessionID(THLVExprToken* AToken) { EvaluateCurrentSessionID(AToken); }
    void HookUser(THLVExprToken* AToken) { EvaluateCurrentUser(AToken); }
    void HookVersion(THLVExprToken* AToken) { EvaluateCurrentVersion(AToken); }
    void HookInTransaction(THLVExprToken* AToken) { EvaluateInTransaction(AToken); }
    void HookLastIdentity(THLVExprToken* AToken) { EvaluateLastIdentity(AToken); }
    void HookLoadingUpdates(THLVExprToken* AToken) { EvaluateLoadingUpdates(AToken); }
    void HookOperation(THLVExprToken* AToken) { EvaluateOperation(AToken); }

    int32_t FCharacterSet;
    std::array<THandler, 16> FOperatorsTable{};
    std::array<THandler, 12> FExtOperatorsTable{};
    std::array<THandler, 94> FFunctionsTable{};
};

} // namespace hlv
