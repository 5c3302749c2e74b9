// THLVExprValidater: the semantic pass between the parser and evaluation. For one compiled expression it binds the
// names of the tree (columns to their FROM tables, "?" markers to generated dynamic parameters; catalog look-ups
// through the compiled expression's hooks), types every token (operators, predicates, literals, casts, built-in
// functions, conditional results, set operations), enforces what each context may contain, and rewrites the tree
// for the stages after it (generated select column names, hidden select columns for grouping and ordering, split
// aggregates, conditions placed on the tables they concern, Boolean operands turned into comparisons). The first
// error ends validation: code 700 raised through the compiled expression at the offending token. Every recursive
// walk is bounded by the token nesting limit.
//
// Calling protocol of every owner: Initialize, set RequiredDataType/RequiredSubType, Validate; when Validate
// raises, Initialize again, Unlock, and re-raise; when the compiled expression is released, Initialize and Unlock.
// The validator takes no lock; one thread uses it at a time.
#pragma once

#include <array>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <unordered_set>
#include <vector>

#include "hlv/sql/hlvcompexpr.h"
#include "hlv/sql/hlvexpr.h"

namespace hlv {

// A set of data type codes or of subtype codes (0 to 255; codes outside never belong to a set).
class THLVTypeSet {
public:
    constexpr THLVTypeSet() = default;
    constexpr THLVTypeSet(std::initializer_list<int32_t> ACodes)
    {
        for (int32_t code : ACodes)
            Include(code);
    }
    static constexpr THLVTypeSet Range(int32_t AFirst, int32_t ALast)
    {
        THLVTypeSet set;
        for (int32_t code = AFirst; code <= ALast; ++code)
            set.Include(code);
        return set;
    }
    constexpr bool Has(int32_t ACode) const
    {
        return ACode >= 0 && ACode < 256 && ((FBits[static_cast<size_t>(ACode >> 6)] >> (ACode & 63)) & 1) != 0;
    }
    constexpr void Include(int32_t ACode)
    {
        if (ACode >= 0 && ACode < 256)
            FBits[static_cast<size_t>(ACode >> 6)] |= uint64_t(1) << (ACode & 63);
    }
    constexpr void Exclude(int32_t ACode)
    {
        if (ACode >= 0 && ACode < 256)
            FBits[static_cast<size_t>(ACode >> 6)] &= ~(uint64_t(1) << (ACode & 63));
    }
    constexpr THLVTypeSet operator+(const THLVTypeSet& AOther) const
    {
        THLVTypeSet result = *this;
        for (size_t i = 0; i < 4; ++i)
            result.FBits[i] |= AOther.FBits[i];
        return result;
    }
    constexpr THLVTypeSet operator-(const THLVTypeSet& AOther) const
    {
        THLVTypeSet result = *this;
        for (size_t i = 0; i < 4; ++i)
            result.FBits[i] &= ~AOther.FBits[i];
        return result;
    }
    constexpr bool operator==(const THLVTypeSet&) const = default;

private:
    std::array<uint64_t, 4> FBits{};
};

// A type set with its subtype set: what a check admits.
struct THLVTypeRule {
    THLVTypeSet Types;
    THLVTypeSet SubTypes;
};

// Subtype sets of the rules.
namespace hlvsubtypes {
// Every subtype: {0, 2, 4, 6, 8, 16, 24, 32, 48, 56, 64, 96, 112, 120, 128, 130, 140, 150, 192, 224, 240, 248}.
extern const THLVTypeSet All;
// All but the text subtypes 130, 140, 150.
extern const THLVTypeSet NotText;
// {0, 130, 140}: VarChar or VarByte, fixed, GUID.
extern const THLVTypeSet Text;
// The year-month interval subtypes {2, 4, 6} and the day-time ones {8 ... 248}.
extern const THLVTypeSet YearMonth;
extern const THLVTypeSet DayTime;
// {0, 2, 4, 8, 16, 32, 64, 128}: a number or a single-field interval.
extern const THLVTypeSet SingleField;
} // namespace hlvsubtypes

// Typing helpers that the validater's parts share.
namespace hlvtyping {
// SmallInt .. Float (codes 5 to 9), and the plain subtype alone.
extern const THLVTypeSet NumericTypes;
extern const THLVTypeSet NoSubType;
// Whether the token is a "?" marker.
bool IsDynamic(const THLVExprToken* AToken);
// A token of that type, as the source of a type assignment.
std::unique_ptr<THLVExprToken> TypeToken(int32_t ADataType, int32_t ASubType = 0);
} // namespace hlvtyping

// The names of the admitted types ("SmallInt, Integer, or BigInt expression"), and of token kinds ("column name
// expression"), as the first placeholder of "Expected %s but instead found %s".
String TypeSetNames(const THLVTypeSet& ATypes, const THLVTypeSet& ASubTypes);
String TokenKindNames(std::initializer_list<THLVTokenType> AKinds);
// The visible select column of a derived FROM table named AName (ignoring case), or nullptr.
THLVExprToken* FindDerivedTableColumn(const THLVExprToken* ATable, const String& AName);
// The visible (not hidden) select columns of a query.
std::vector<THLVExprToken*> VisibleSelectColumns(const THLVExprToken* AQuery);

class THLVExprValidater : public THLVBaseObject {
public:
    using THandler = void (THLVExprValidater::*)(THLVExprToken*);

    THLVExprValidater();
    ~THLVExprValidater() override;

    // Binds the validator to an expression; the one bound before is kept and bound again at the end of Validate
    // and Unlock. Parameters are numbered from 1, their mode is input, Boolean operands are not rewritten.
    void Initialize(THLVCompiledExpr* AExprToValidate);
    THLVCompiledExpr* Expr() const { return FExpr; }
    // Validates the tree of the bound expression (statements by their handler, routines, any other tree as an
    // expression; then the required data type).
    void Validate();
    // Releases what validation opened (the databases of FROM tables, functions and procedures, USE).
    void Unlock();
    // Whether a text index covers the column (asked of the compiled expression).
    virtual bool IsTextIndexedColumn(THLVExprToken* AToken);
    // A value given for a computed column (INSERT, UPDATE SET) raises the read-only column error (1011); an INSERT
    // without a column list may give such a column NULL, which stores nothing.
    void CheckColumnTakesValue(THLVExprToken* AColumn, THLVExprToken* AValue, bool AImplicitColumn);

    // The data type the root must be assignable to (0: none) and its subtype; set after Initialize.
    int32_t RequiredDataType() const { return FRequiredDataType; }
    void SetRequiredDataType(int32_t AValue) { FRequiredDataType = AValue; }
    int32_t RequiredSubType() const { return FRequiredSubType; }
    void SetRequiredSubType(int32_t AValue) { FRequiredSubType = AValue; }
    // While true, Boolean-valued operands in condition places are rewritten as "x = TRUE".
    bool TransformBooleans() const { return FTransformBooleans; }
    void SetTransformBooleans(bool AValue) { FTransformBooleans = AValue; }
    // The mode of the next dynamic parameter (toINPUT, toOUTPUT or toINPUTOUTPUT) and its number.
    THLVTokenOperator ParamOperator() const { return FParamOperator; }
    void SetParamOperator(THLVTokenOperator AValue) { FParamOperator = AValue; }
    int32_t ParamNum() const { return FParamNum; }

    // ---- Expressions (validation framework) ---------------------------------------------------------------------
    void ValidateExpr(THLVExprToken* AToken);
    // Binds a name through the compiled expression; an unqualified column without a table raises here.
    void ResolveName(THLVExprToken* AToken, THLVTokenType AKind, bool ARequired);
    // "x" becomes "x = TRUE" for a Boolean or integer token in a condition place, while TransformBooleans is on.
    void TransformBoolean(THLVExprToken* AToken);
    // The parameter list of the statement a token belongs to (argument 0 of its outermost query), or nullptr.
    THLVExprToken* FindParameterList(const THLVExprToken* AToken) const;

    // ---- Typing (operators, conversions) ------------------------------------------------------------------------
    void CheckType(THLVExprToken* AToken, const THLVTypeSet& ATypes, const THLVTypeSet& ASubTypes);
    void CheckType(THLVExprToken* AToken, const THLVTypeRule& ARule) { CheckType(AToken, ARule.Types, ARule.SubTypes); }
    void CheckCharacter(THLVExprToken* AToken);
    void CheckInteger(THLVExprToken* AToken);
    void CheckBoolean(THLVExprToken* AToken);
    void CheckNoRowValue(THLVExprToken* AToken);
    void CheckNoArray(THLVExprToken* AToken);
    void CheckNotBlob(THLVExprToken* AToken);
    // Gives a dynamic parameter reference (and its parameter) the type attributes of ASource.
    void TypeDynamicParam(THLVExprToken* AToken, const THLVExprToken& ASource);
    // The operand rules of a binary operator (AInfer: type a "?" operand from the other one).
    void CheckBinaryOperands(THLVExprToken* AToken, THLVTokenOperator AOperator, THLVExprToken* ALeft,
                             THLVExprToken* ARight, bool AInfer = true);
    static int32_t BinaryResultType(THLVTokenOperator AOperator, const THLVExprToken& ALeft,
                                    const THLVExprToken& ARight);
    static int32_t BinaryResultSubType(THLVTokenOperator AOperator, const THLVExprToken& ALeft,
                                       const THLVExprToken& ARight);
    static int32_t BinaryResultCollation(THLVTokenOperator AOperator, const THLVExprToken& ALeft,
                                         const THLVExprToken& ARight);
    // What a source must be to be assigned to a target of that type and subtype.
    static THLVTypeRule GetAssignableTypes(int32_t ATargetType, int32_t ATargetSubType, const THLVExprToken& ASource);
    void CheckAssignable(THLVExprToken* ASource, THLVExprToken* ATarget);
    void CheckCastable(THLVExprToken* ASource, THLVExprToken* ACastToken);
    // Widens AResult in place by AOther (SmallInt by Integer, VarChar lengths, Decimal scales, ...).
    static void WidenType(THLVExprToken* AResult, const THLVExprToken& AOther);
    // Brings the arguments from AFirst on to one type, which AToken takes.
    void UnifyResultTypes(THLVExprToken* AToken, int32_t AFirst);
    void ValidateDataTypeDef(THLVExprToken* AToken);

    // ---- Queries ------------------------------------------------------------------------------------------------
    // ARequired is false only for the query of a view definition (rights on its tables are not demanded).
    void ValidateQuery(THLVExprToken* AQuery, bool ARequired);
    // Replaces AExpression by a reference to the select column of AQuery it equals (by name first when AByName),
    // appending a hidden select column when there is none. With ACheckOnly nothing is replaced: only a missing
    // column is appended.
    void MapToSelectColumn(THLVExprToken* AQuery, THLVExprToken* AExpression, bool ACheckOnly, bool APermitBlob,
                           bool AByName);
    // Maps the aggregates (and, with AMapColumns, the column references) of an expression to select columns.
    void MapAggregates(THLVExprToken* AQuery, THLVExprToken* AExpression, bool AInSelect, bool AMapColumns);
    // Moves the WHERE conditions of a query to the FROM tables they concern, and folds each condition list into
    // one condition (also used for UPDATE and DELETE).
    void PlaceWhereConditions(THLVExprToken* AQuery);
    // Validates the WHERE conditions (Boolean, without NOT) and places them (queries, UPDATE, DELETE).
    void ValidateWhereClause(THLVExprToken* AQuery);
    void FoldConditions(THLVExprToken* AQuery);

    // ---- Errors (all raise code 700 at the token through the compiled expression) ---------------------------------
    // "Expected <types> expression but instead found <token>".
    [[noreturn]] void ErrorType(THLVExprToken* AToken, const THLVTypeSet& ATypes, const THLVTypeSet& ASubTypes);
    // "Expected <what> but instead found <token>".
    [[noreturn]] void ErrorExpected(THLVExprToken* AToken, const String& AWhat);
    // "Expected <kinds> expression but instead found <token>".
    [[noreturn]] void ErrorExpectedKinds(THLVExprToken* AToken, std::initializer_list<THLVTokenType> AKinds);
    // "Invalid expression <token> found, <reason>".
    [[noreturn]] void ErrorInvalid(THLVExprToken* AToken, const String& AReason);
    // The SQL text of a token for messages: the compiled expression's Build, else a short text of our own.
    String TokenText(THLVExprToken* AToken);

protected:
    // Procedural code: the declarations a name may bind to, in the enclosing blocks and routine; the answers are
    // the declaring tokens.
    virtual THLVExprToken* FindVariable(THLVExprToken* AToken);
    virtual THLVExprToken* FindRoutineParam(THLVExprToken* AToken);
    virtual THLVExprToken* FindCursor(THLVExprToken* AToken);
    virtual THLVExprToken* FindStatement(THLVExprToken* AToken);
    // A routine, job, procedure, script or trigger as the root.
    virtual void ValidateRoutine(THLVExprToken* AToken);
    // Procedural code (hlvvalidater_proc.cpp).
    void ValidateBlock(THLVExprToken* ABlock);
    void ValidateDeclarations(THLVExprToken* AClause);
    void ValidateControl(THLVExprToken* AToken);
    void ValidateCall(THLVExprToken* AToken);
    void CheckAssignTarget(THLVExprToken* ATarget, THLVExprToken* ASource);
    void ResolveLabel(THLVExprToken* AToken);
    // The handler tables are shared by all validators: a handler set here is the one of every validator.
    static void SetStatementHandler(THLVTokenOperator AOperator, THandler AHandler);
    static void SetControlHandler(THLVTokenOperator AOperator, THandler AHandler);

private:
    [[noreturn]] void RaiseError(THLVExprToken* AToken, const String& AMessage);
    bool IsValidatedQuery(const THLVExprToken* AQuery) const { return FValidatedQueries.count(AQuery) != 0; }

    // Framework.
    void ValidateColumnRef(THLVExprToken* AToken);
    void BindColumnToTable(THLVExprToken* AToken);
    void BindDeclared(THLVExprToken* AToken, THLVTokenType AKind);
    void CreateDynamicParam(THLVExprToken* AToken);
    void ResolveCollation(THLVExprToken* AClause, THLVExprToken* ATarget);
    void UnlockToken(THLVExprToken* AToken);

    // Operators and predicates.
    void ValidateBinary(THLVExprToken* AToken);
    void ValidateUnary(THLVExprToken* AToken);
    void ValidatePredicate(THLVExprToken* AToken);
    void ValidateConstant(THLVExprToken* AToken);
    void CheckRowComparison(THLVTokenOperator AOperator, THLVExprToken* ALeft, THLVExprToken* ARight,
                            bool AInfer);
    void InferDynamicParams(THLVExprToken* ALeft, THLVExprToken* ARight);
    void CheckSubInterval(THLVExprToken* AToken);

    // Functions.
    static void FillFunctionsTable();
    THLVExprToken* StandardArgument(THLVExprToken* AToken, int32_t AIndex, int32_t ADynamicType = 0);
    void CharResult(THLVExprToken* AToken, const THLVExprToken& AArgument);
    void ValidateArgumentCount(THLVExprToken* AToken, int32_t AMinimum, int32_t AMaximum);
    void FuncBooleanRewrite(THLVExprToken* AToken);
    void FuncAbs(THLVExprToken* AToken);
    void FuncFloatOfNumeric(THLVExprToken* AToken);
    void FuncFloatOfTwoNumerics(THLVExprToken* AToken);
    void FuncIntegerOfNumeric(THLVExprToken* AToken);
    void FuncPi(THLVExprToken* AToken);
    void FuncRand(THLVExprToken* AToken);
    void FuncRound(THLVExprToken* AToken);
    void FuncSum(THLVExprToken* AToken);
    void FuncSumSquare(THLVExprToken* AToken);
    void FuncAvg(THLVExprToken* AToken);
    void FuncStdDev(THLVExprToken* AToken);
    void FuncCount(THLVExprToken* AToken);
    void FuncMinMax(THLVExprToken* AToken);
    void FuncList(THLVExprToken* AToken);
    void FuncCase(THLVExprToken* AToken);
    void FuncLength(THLVExprToken* AToken);
    void FuncLeftRight(THLVExprToken* AToken);
    void FuncRepeat(THLVExprToken* AToken);
    void FuncSubstring(THLVExprToken* AToken);
    void FuncTrim(THLVExprToken* AToken);
    void FuncReplace(THLVExprToken* AToken);
    void FuncQuotedStr(THLVExprToken* AToken);
    void FuncConcat(THLVExprToken* AToken);
    void FuncIntegerOfTwoTexts(THLVExprToken* AToken);
    void FuncExtract(THLVExprToken* AToken);
    void FuncCardinality(THLVExprToken* AToken);
    void FuncCursor(THLVExprToken* AToken);
    void FuncColName(THLVExprToken* AToken);
    void FuncStatement(THLVExprToken* AToken);
    void FuncInTransaction(THLVExprToken* AToken);
    void FuncExists(THLVExprToken* AToken);
    void FuncICase(THLVExprToken* AToken);
    void FuncCaseOption(THLVExprToken* AToken);
    void FuncCaseResult(THLVExprToken* AToken);
    void FuncCoalesce(THLVExprToken* AToken);
    void FuncIfNull(THLVExprToken* AToken);
    void FuncIif(THLVExprToken* AToken);
    void FuncNullIf(THLVExprToken* AToken);
    void FuncCast(THLVExprToken* AToken);
    void FuncUDF(THLVExprToken* AToken);
    // The CAST format clauses: literals that pass the character check.
    void CheckFormatLiteral(THLVExprToken* AToken);
    // Types an aggregate from its (typed) operand without validating the operand again.
    void TypeAggregate(THLVExprToken* AToken);

    // Statements.
    static void FillStatementsTable();
    void CheckLiteral(THLVExprToken* AToken);
    void CheckCharLiteral(THLVExprToken* AToken);
    void CheckNonEmptyCharLiteral(THLVExprToken* AToken, const char16_t* AReason);
    void CheckIntegerLiteral(THLVExprToken* AToken);
    void CheckNumericLiteral(THLVExprToken* AToken);
    void CheckErrorClause(THLVExprToken* AClause);
    THLVExprToken* ResolveStatementTarget(THLVExprToken* AStatement);
    void ValidateStatementWhere(THLVExprToken* AQuery);
    void ValidateInsert(THLVExprToken* AToken);
    void ValidateUpdate(THLVExprToken* AToken);
    void ValidateDelete(THLVExprToken* AToken);
    void ValidateCreateAlter(THLVExprToken* AToken);
    void ValidateTableDefinition(THLVExprToken* AToken);
    void ValidateTableElement(THLVExprToken* AElement);
    void ValidateConstraintDefinition(THLVExprToken* AConstraint);
    void ValidateTransfer(THLVExprToken* AToken);

    // Queries.
    void ValidateFromTables(THLVExprToken* AQuery, bool ARequired);
    void PlaceJoins(THLVExprToken* AQuery);
    void ValidateSelectList(THLVExprToken* AQuery);
    void SetSelectColumnName(THLVExprToken* AQuery, THLVExprToken* AColumn);
    void TypeSelectColumn(THLVExprToken* AQuery, THLVExprToken* AColumn);
    void CheckGroupingNeeds(THLVExprToken* AQuery);
    void ValidateSetOperation(THLVExprToken* AQuery);
    void AddInSubqueryOrder(THLVExprToken* AQuery, bool AHasAgg, bool AHasCols);
    void ValidateQueryOptions(THLVExprToken* AQuery);
    THLVExprToken* AppendHiddenColumn(THLVExprToken* AQuery, THLVExprToken* AExpression);
    void ReplaceBySelectColumnRef(THLVExprToken* AExpression, THLVExprToken* AColumn, bool APermitBlob);
    THLVExprToken* CopyValidatedTree(const THLVExprToken* AToken);
    void FreeValidatedTree(THLVExprToken* AToken, bool AUnlock = true);
    THLVExprToken* PlaceWhereCondition(THLVExprToken* AQuery, THLVExprToken* ACondition);
    THLVExprToken* PlaceOnCondition(THLVExprToken* AQuery, THLVExprToken* ACondition, bool AInsideOr);
    bool MoveCondition(THLVExprToken* AQuery, THLVExprToken* ACondition, bool AFromOn);
    void PlaceOnConditions(THLVExprToken* AQuery);

    THLVCompiledExpr* FLastExpr = nullptr;
    THLVCompiledExpr* FExpr = nullptr;
    // Filled once, by the first validator made (a validator is made for every statement prepared).
    static std::array<THandler, 94> FFunctionsTable;
    static std::array<THandler, 37> FStatementsTable;
    static std::array<THandler, 35> FControlsTable;
    int32_t FRequiredDataType = 0;
    int32_t FRequiredSubType = 0;
    bool FTransformBooleans = false;
    // Set while the aggregates of HAVING are mapped (they are validated first).
    bool FMappingHaving = false;
    THLVTokenOperator FParamOperator = toINPUT;
    int32_t FParamNum = 1;
    // Queries validated since Initialize: a query met again (mapped to a select column, compared) is not
    // validated twice.
    std::unordered_set<const THLVExprToken*> FValidatedQueries;
};

} // namespace hlv
