// The validation framework: binding the validator to an expression, the dispatch by token kind, column resolution
// (FROM tables of the enclosing queries, correlated subqueries), name resolution through the compiled expression,
// dynamic parameters, the Boolean rewrite, releasing what validation opened, and the error texts.
#include "hlv/sql/hlvvalidater.h"

#include <algorithm>

#include "hlv/common/hlverror.h"
#include "hlv/common/hlvstring.h"
#include "hlv/sql/hlvparser.h"
#include "hlv/sql/hlvtypes.h"

namespace hlv {

namespace hlvsubtypes {
// Except for 0, 130, 140 and 150, the values are bit masks of neighbouring fields: 24 is 8+16, 248
// is 8+16+32+64+128. This set must stand before NotText, because constants in one source file are
// initialized in the order they are defined and NotText is computed from it.
const THLVTypeSet All{0, 2, 4, 6, 8, 16, 24, 32, 48, 56, 64, 96, 112, 120, 128, 130, 140, 150, 192, 224, 240, 248};
const THLVTypeSet NotText = All - THLVTypeSet{130, 140, 150};
// Subtype 150 is left out, so TypeSetNames called with this set can name VarChar, Char, GUID and
// BLOB but not CLOB.
const THLVTypeSet Text{0, 130, 140};
const THLVTypeSet YearMonth{2, 4, 6};
const THLVTypeSet DayTime{8, 16, 24, 32, 48, 56, 64, 96, 112, 120, 128, 192, 224, 240, 248};
// Holds 0 and the masks with a single bit set: 2 and 4 from YearMonth, the other five from
// DayTime. Combined masks such as 6 (2+4) or 24 (8+16) are excluded.
const THLVTypeSet SingleField{0, 2, 4, 8, 16, 32, 64, 128};
} // namespace hlvsubtypes

namespace hlvtyping {
// In the numbering TypeSetNames uses, 5 is SmallInt and 9 is Decimal. Boolean (4) and Date (10)
// lie just outside these bounds.
const THLVTypeSet NumericTypes = THLVTypeSet::Range(5, 9);
const THLVTypeSet NoSubType{0};

bool IsDynamic(const THLVExprToken* AToken) { return AToken != nullptr && AToken->TokenType == ttDYNPARAMREF; }

// Gives a detached token that carries nothing but a type, for places that take a token just to
// read its type, as TypeDynamicParam does with ASource. The caller owns it.
std::unique_ptr<THLVExprToken> TypeToken(int32_t ADataType, int32_t ASubType)
{
    auto token = std::make_unique<THLVExprToken>();
    token->SetDataType(ADataType);
    token->SetSubType(ASubType);
    return token;
}
} // namespace hlvtyping

namespace {


// A missing operator slot and an operator of toNONE both mean that the query stands alone. AQuery
// must not be null.
bool IsSetOperationMember(const THLVExprToken* AQuery)
{
    const THLVExprToken* kind = AQuery->Argument(HLV_QUERY_SLOT_SET_OPERATOR);
    return kind != nullptr && kind->TokenOperator != toNONE;
}

bool IsDerivedTable(const THLVExprToken* AToken)
{
    return AToken != nullptr && AToken->TokenType == ttTABLEREF && AToken->TokenOperator == toDERIVED;
}

// Accepts null, so callers can pass a grandparent token without checking first whether the tree
// goes up that far.
bool IsStatement(const THLVExprToken* AToken, THLVTokenOperator AOperator)
{
    return AToken != nullptr && AToken->TokenType == ttDYNSTATEMENT && AToken->TokenOperator == AOperator;
}

// A query inside another one that may see the outer query's tables: not a derived table, not a set-operation
// member, not the query of a CREATE statement.
bool IsCorrelatableSubquery(const THLVExprToken* AQuery)
{
    // A query without a parent is outermost and has nothing to correlate with. The CREATE test
    // looks two levels up because a clause stands between the statement and its query.
    const THLVExprToken* upper = AQuery->UpperToken;
    return upper != nullptr && !IsDerivedTable(upper) && !IsSetOperationMember(AQuery) &&
           !IsStatement(upper->UpperToken, toCREATE);
}

// The result is null for a query without a FROM clause, so callers must test it before they loop.
THLVExprToken* FromClause(const THLVExprToken* AQuery) { return AQuery->Argument(HLV_QUERY_SLOT_FROM); }

const char16_t* TypeName(int32_t ADataType, int32_t ASubType)
{
    // Any subtype not listed falls back to the variable-length name, so subtype 0 gives VarChar,
    // VarByte or BLOB. Types outside 1 to 3 give an empty text.
    switch (ADataType) {
    case 1: return ASubType == 130 ? u"Char" : ASubType == 140 ? u"GUID" : u"VarChar";
    case 2: return ASubType == 130 ? u"Byte" : ASubType == 140 ? u"GUID" : u"VarByte";
    case 3: return ASubType == 150 ? u"CLOB" : u"BLOB";
    default: return u"";
    }
}

// Two names give "A or B expression", three give "A, B, or C expression", and an empty list gives
// plain "expression", so a message still reads as a sentence when nothing could be named.
String JoinNames(const std::vector<String>& ANames)
{
    String text;
    for (size_t i = 0; i < ANames.size(); ++i) {
        if (i > 0)
            text += ANames.size() == 2 ? u" or " : i + 1 == ANames.size() ? u", or " : u", ";
        text += ANames[i];
    }
    return text.empty() ? String(u"expression") : text + u" expression";
}

// ---- A short SQL text of a token, for messages ----------------------------------------------------------------

String FunctionName(const THLVExprToken& AToken)
{
    switch (AToken.TokenOperator) {
    case toCURCOMPUTER: return u"CURRENT_COMPUTER";
    case toCURDATABASE: return u"CURRENT_DATABASE";
    case toCURDATE: return u"CURRENT_DATE";
    case toCURGUID: return u"CURRENT_GUID";
    case toCURSESSIONID: return u"CURRENT_SESSIONID";
    case toCURTIME: return u"CURRENT_TIME";
    case toCURTIMESTAMP: return u"CURRENT_TIMESTAMP";
    case toCURUSER: return u"CURRENT_USER";
    case toCURVERSION: return u"CURRENT_VERSION";
    case toCOLCOUNT: return u"COLUMNCOUNT";
    case toCOLNAME: return u"COLUMNNAME";
    case toIIF: return u"IF";
    case toINTRANS: return u"INTRANSACTION";
    case toREPEATSTR: return u"REPEAT";
    case toTRIMBOTH: return u"ALLTRIM";
    case toTRIMLEADING: return u"LTRIM";
    case toTRIMTRAILING: return u"RTRIM";
    case toUDF: return AToken.Name;
    // Cuts the two-letter prefix of the enumerator name, so toUPPER becomes UPPER. An operator
    // needs its own case above only when its SQL spelling differs from its enumerator, as with
    // toIIF and IF.
    default: return String(TokenOperatorName(AToken.TokenOperator)).substr(2);
    }
}

// Declared ahead because ArgumentList and ShortText call each other.
String ShortText(const THLVExprToken* AToken, int32_t ADepth);

// AFirst lets IN and NOT IN skip argument 0, which is their left operand. The depth is raised for
// each argument, so the nesting limit in ShortText also holds for lists.
String ArgumentList(const THLVExprToken& AToken, int32_t AFirst, int32_t ADepth, const char16_t* ASeparator = u", ")
{
    String text;
    for (int32_t i = AFirst; i < AToken.NumArguments(); ++i) {
        // Optional arguments may be null. Skipping them here keeps a stray separator out of the
        // text.
        if (AToken.Argument(i) == nullptr)
            continue;
        if (!text.empty())
            text += ASeparator;
        text += ShortText(AToken.Argument(i), ADepth + 1);
    }
    return text;
}

String ConstantText(const THLVExprToken& AToken)
{
    // Tested before the type, because a NULL constant may still carry a data type and would
    // otherwise be shown as a quoted literal.
    if (AToken.NullConstant())
        return u"NULL";
    switch (AToken.DataType()) {
    case HLV_TYPE_CHAR: return QuoteString(AToken.TokenConstant, u'\'');
    case HLV_TYPE_BYTE: return u"X'" + AToken.TokenConstant + u"'";
    case HLV_TYPE_DATE: return u"DATE '" + AToken.TokenConstant + u"'";
    case HLV_TYPE_TIME: return u"TIME '" + AToken.TokenConstant + u"'";
    case HLV_TYPE_TIMESTAMP: return u"TIMESTAMP '" + AToken.TokenConstant + u"'";
    case HLV_TYPE_YEAR_MONTH:
    case HLV_TYPE_DAY_TIME:
        return u"INTERVAL '" + AToken.TokenConstant + u"' " + GetIntervalTypeName(AToken.DataType(), AToken.SubType());
    default: return AToken.TokenConstant;
    }
}

String ShortText(const THLVExprToken* AToken, int32_t ADepth)
{
    if (AToken == nullptr)
        return String();
    // Levels 0 to 32 are written out and level 33 becomes "...". This bounds both the recursion
    // and the length of a message for a deeply nested expression.
    if (ADepth > 32)
        return u"...";
    const THLVExprToken& t = *AToken;
    String text;
    const auto name = [&] { return t.SourceName.empty() ? t.Name : t.SourceName + u"." + t.Name; };
    switch (t.TokenType) {
    case ttCONST: text = ConstantText(t); break;
    case ttCOLUMNREF:
    case ttLINKEDCOLUMNREF:
    case ttROWCOLUMNREF:
    case ttVARIABLEREF:
    case ttARRAYREF:
    case ttPARAMREF: text = name(); break;
    case ttARRAYELEMENTREF: text = name() + u"[" + ArgumentList(t, 0, ADepth) + u"]"; break;
    case ttDYNPARAMREF: text = u"?"; break;
    case ttBINARY:
        text = ShortText(t.LeftToken(), ADepth + 1) + u" " + BinaryOperatorWord(t.TokenOperator) + u" " +
               ShortText(t.RightToken(), ADepth + 1);
        // The unit applies to the whole difference, so the subtraction is put in parentheses
        // before the interval type name is added.
        if (t.TokenOperator == toSUBINTERVAL)
            text = u"(" + text + u") " + GetIntervalTypeName(t.DataType(), t.SubType());
        break;
    case ttUNARY:
        text = (t.TokenOperator == toNOT ? u"NOT " : u"-") + ShortText(t.LeftToken(), ADepth + 1);
        break;
    case ttEXTBINARY: {
        // Argument 0 is the left operand of every predicate here and is built up front, while the
        // lambda builds the others when a case asks for them.
        const String first = ShortText(t.Argument(0), ADepth + 1);
        const auto arg = [&](int32_t AIndex) { return ShortText(t.Argument(AIndex), ADepth + 1); };
        switch (t.TokenOperator) {
        case toBETWEEN: text = first + u" BETWEEN " + arg(1) + u" AND " + arg(2); break;
        case toNOTBETWEEN: text = first + u" NOT BETWEEN " + arg(1) + u" AND " + arg(2); break;
        case toIN: text = first + u" IN (" + ArgumentList(t, 1, ADepth) + u")"; break;
        case toNOTIN: text = first + u" NOT IN (" + ArgumentList(t, 1, ADepth) + u")"; break;
        case toISNULL: text = first + u" IS NULL"; break;
        case toISNOTNULL: text = first + u" IS NOT NULL"; break;
        case toLIKE:
        case toNOTLIKE:
            text = first + (t.TokenOperator == toLIKE ? u" LIKE " : u" NOT LIKE ") + arg(1);
            // The third argument of LIKE is present only when an ESCAPE was given.
            if (t.Argument(2) != nullptr)
                text += u" ESCAPE " + arg(2);
            break;
        case toCONTAINS: text = first + u" CONTAINS " + arg(1); break;
        case toCONTAINSANY: text = first + u" CONTAINS ANY " + arg(1); break;
        case toNOTCONTAINS: text = first + u" DOES NOT CONTAIN " + arg(1); break;
        case toNOTCONTAINSANY: text = first + u" DOES NOT CONTAIN ANY " + arg(1); break;
        default: text = first; break;
        }
        break;
    }
    case ttFUNCREF:
        if (t.TokenOperator == toICASE) {
            text = u"CASE";
            const THLVExprToken* conditions = t.Argument(0);
            const THLVExprToken* results = t.Argument(1);
            // Conditions and results are two parallel lists matched by index, and the number of
            // results sets the loop. A condition whose operator is toDEFAULT marks the ELSE branch
            // and has no text of its own.
            for (int32_t i = 0; conditions != nullptr && results != nullptr && i < results->NumArguments(); ++i) {
                const THLVExprToken* condition = conditions->Argument(i);
                if (condition != nullptr && condition->TokenOperator == toDEFAULT)
                    text += u" ELSE " + ShortText(results->Argument(i), ADepth + 1);
                else
                    text += u" WHEN " + ShortText(condition, ADepth + 1) + u" THEN " +
                            ShortText(results->Argument(i), ADepth + 1);
            }
            text += u" END";
        } else if (t.TokenOperator == toCASEOPTION || t.TokenOperator == toCASERESULT)
            text = ArgumentList(t, 0, ADepth);
        else if (t.TokenOperator == toCAST)
            text = u"CAST(" + ShortText(t.Argument(0), ADepth + 1) + u" AS " + ShortText(t.Argument(1), ADepth + 1) +
                   u")";
        else if (t.TokenOperator >= toEXTRACTDAY && t.TokenOperator <= toEXTRACTYEAR)
            text = u"EXTRACT(" + String(TokenOperatorName(t.TokenOperator)).substr(9) + u" FROM " +
                   ArgumentList(t, 0, ADepth) + u")";
        else {
            // TokenID 1 is read as DISTINCT for these six aggregates only. For any other function
            // the same value must not change the text.
            const bool distinct = t.TokenID == 1 && (t.TokenOperator == toSUM || t.TokenOperator == toAVG ||
                                                     t.TokenOperator == toCOUNT || t.TokenOperator == toRUNSUM ||
                                                     t.TokenOperator == toSTDDEV || t.TokenOperator == toLIST);
            text = FunctionName(t) + u"(" + (distinct ? u"DISTINCT " : u"") + ArgumentList(t, 0, ADepth) + u")";
        }
        break;
    case ttROWVALUE: text = u"(" + ArgumentList(t, 0, ADepth) + u")"; break;
    case ttQUERY:
        // Prefers the query's own source text. Without it, the bare word SELECT stands for the
        // query instead of its rebuilt clauses.
        text = !t.TokenConstant.empty() ? TrimSpacesAndLineBreaks(t.TokenConstant) : String(u"SELECT");
        break;
    case ttSELECTCOLUMN:
        text = !t.TokenConstant.empty() ? TrimSpacesAndLineBreaks(t.TokenConstant)
                                        : ShortText(t.Argument(0), ADepth + 1);
        break;
    case ttSELECTCOLUMNREF:
        // Without an expression below it, the reference is named by the select column it is bound
        // to, and by its own name if it is not bound.
        text = t.Argument(0) != nullptr ? ShortText(t.Argument(0), ADepth + 1)
                                        : (t.SourceToken != nullptr ? t.SourceToken->CorrelationName : t.Name);
        break;
    case ttTABLEREF:
        text = t.TokenOperator == toDERIVED ? u"(" + TrimSpacesAndLineBreaks(t.TokenConstant) + u")" : name();
        // An alias equal to the table name is not repeated. A derived table shows no name before
        // its alias, so for it the second branch adds Name when the correlation name is empty or
        // the same.
        if (!t.CorrelationName.empty() && t.CorrelationName != t.Name)
            text += u" " + t.CorrelationName;
        else if (t.TokenOperator == toDERIVED)
            text += u" " + t.Name;
        break;
    case ttDATATYPE:
        // When no definition can be built from type, subtype, length and scale, the text kept in
        // the token is shown instead.
        text = GetDataTypeDefinition(t.DataType(), t.SubType(), t.Length(), t.Scale());
        if (text.empty())
            text = t.TokenConstant;
        break;
    case ttCLAUSE: text = ArgumentList(t, 0, ADepth); break;
    default: text = !t.Name.empty() ? name() : t.TokenConstant; break;
    }
    // Parentheses from the source are put back around the text. Row values are excluded because
    // their case has already added a pair.
    return t.Parentheses && t.TokenType != ttQUERY && t.TokenType != ttROWVALUE ? u"(" + text + u")" : text;
}

} // namespace

// ---- Names of types and kinds -------------------------------------------------------------------------------------

String TypeSetNames(const THLVTypeSet& ATypes, const THLVTypeSet& ASubTypes)
{
    // Types are tested in a fixed order, so the wording does not depend on how the sets were
    // built. Types {1, 3} with the subtypes of Text give "Char, GUID, VarChar, or BLOB
    // expression": 150 is not in Text, so CLOB drops out.
    std::vector<String> names;
    const auto add = [&](int32_t AType, int32_t ASubType, const char16_t* AName) {
        if (ATypes.Has(AType) && ASubTypes.Has(ASubType))
            names.emplace_back(AName);
    };
    // NULL depends on the type set alone. Subtype 0 in ASubTypes says nothing about whether NULL
    // is accepted.
    if (ATypes.Has(0))
        names.emplace_back(u"NULL");
    for (int32_t type : {1, 2})
        for (int32_t subType : {130, 140, 0})
            add(type, subType, TypeName(type, subType));
    add(3, 150, u"CLOB");
    add(3, 0, u"BLOB");
    static constexpr const char16_t* Plain[] = {u"Boolean", u"SmallInt", u"Integer", u"BigInt", u"Float",
                                                u"Decimal", u"Date",     u"Time",    u"Timestamp"};
    // Types 4 to 12 have no subtype worth naming, so ASubTypes is ignored. The index is type minus
    // 4: Boolean (4) is entry 0 and Timestamp (12) is entry 8, so the array and the loop bounds
    // must change together.
    for (int32_t type = 4; type <= 12; ++type)
        if (ATypes.Has(type))
            names.emplace_back(Plain[type - 4]);
    // The loops for types 13 and 14 list the same subtypes as YearMonth and DayTime. A subtype
    // missing here would be accepted by the checks but left out of the message.
    for (int32_t subType : {4, 6, 2})
        add(13, subType, GetDataTypeName(13, subType).c_str());
    for (int32_t subType : {128, 192, 224, 240, 248, 64, 96, 112, 120, 32, 48, 56, 16, 24, 8})
        add(14, subType, GetDataTypeName(14, subType).c_str());
    return JoinNames(names);
}

String TokenKindNames(std::initializer_list<THLVTokenType> AKinds)
{
    std::vector<String> names;
    for (THLVTokenType kind : AKinds) {
        const char16_t* name = nullptr;
        switch (kind) {
        case ttARRAYREF: name = u"array variable name"; break;
        case ttARRAYELEMENTREF: name = u"array variable element name"; break;
        case ttBINARY: name = u"binary operator"; break;
        case ttCOLUMNREF:
        case ttLINKEDCOLUMNREF:
        case ttROWCOLUMNREF: name = u"column name"; break;
        case ttCONST: name = u"constant value"; break;
        case ttCURSORREF: name = u"cursor name"; break;
        case ttEXTBINARY: name = u"extended binary operator"; break;
        case ttFUNCREF: name = u"function name"; break;
        case ttPARAMREF: name = u"parameter name"; break;
        case ttQUERY: name = u"query"; break;
        case ttROWVALUE: name = u"row value"; break;
        case ttSTATEMENTREF: name = u"statement name"; break;
        case ttTABLEREF: name = u"table name"; break;
        case ttUNARY: name = u"unary operator"; break;
        case ttVARIABLEREF: name = u"variable name"; break;
        default: break;
        }
        // Three column kinds share one name, so duplicates are dropped and the user reads "column
        // name" once. A kind without a name, such as ttCOLLATIONREF, adds nothing, and on its own
        // gives just "expression".
        if (name != nullptr && std::find(names.begin(), names.end(), name) == names.end())
            names.emplace_back(name);
    }
    return JoinNames(names);
}

// Columns are matched by correlation name, not by Name, and hidden columns cannot be found. If two
// visible columns share a name, the first in select order wins. Null is returned for anything that
// is not a derived table with a query.
THLVExprToken* FindDerivedTableColumn(const THLVExprToken* ATable, const String& AName)
{
    if (!IsDerivedTable(ATable) || ATable->Argument(HLV_TABLE_SLOT_DERIVED_QUERY) == nullptr)
        return nullptr;
    for (THLVExprToken* column : VisibleSelectColumns(ATable->Argument(HLV_TABLE_SLOT_DERIVED_QUERY)))
        if (SameText(column->CorrelationName, AName))
            return column;
    return nullptr;
}

// The returned pointers still belong to the query's tree, so they are valid only while that tree
// is. A null query or a missing select list gives an empty result.
std::vector<THLVExprToken*> VisibleSelectColumns(const THLVExprToken* AQuery)
{
    std::vector<THLVExprToken*> columns;
    const THLVExprToken* list = AQuery != nullptr ? AQuery->Argument(HLV_QUERY_SLOT_SELECT) : nullptr;
    for (int32_t i = 0; list != nullptr && i < list->NumArguments(); ++i)
        if (THLVExprToken* column = list->Argument(i); column != nullptr && !column->Hidden)
            columns.push_back(column);
    return columns;
}

// ---- Life cycle ---------------------------------------------------------------------------------------------------

std::array<THLVExprValidater::THandler, 94> THLVExprValidater::FFunctionsTable{};
// Indexed by the operator minus toALTER, so the enumerators from toALTER to toVERIFYTABLE must
// stay contiguous and fit in the array. An entry left null means that Validate does nothing for
// that statement.
std::array<THLVExprValidater::THandler, 37> THLVExprValidater::FStatementsTable{};
// Indexed by the operator minus toABORT, under the same rule for the enumerators from toABORT to
// toWHILE.
std::array<THLVExprValidater::THandler, 35> THLVExprValidater::FControlsTable{};

THLVExprValidater::THLVExprValidater()
{
    // The handler tables are static and shared by all validators. A function-local static fills
    // them once, on the first construction, and the language makes that safe when several threads
    // construct validators. Later constructions leave handlers set in the meantime alone.
    static const bool filled = [] {
        FillFunctionsTable();
        FillStatementsTable();
        return true;
    }();
    (void)filled;
}

THLVExprValidater::~THLVExprValidater() = default;

// Must be called before each Validate or Unlock, since both put FExpr back to FLastExpr when they
// end. Without a new Initialize, an Unlock that follows Validate would work on the earlier
// expression, or on none.
void THLVExprValidater::Initialize(THLVCompiledExpr* AExprToValidate)
{
    FLastExpr = FExpr;
    FExpr = AExprToValidate;
    FParamOperator = toINPUT;
    // Numbering restarts for each expression, so its first dynamic parameter is called Parameter1.
    FParamNum = 1;
    FTransformBooleans = false;
    // The set holds token addresses, which mean nothing for another tree and could even match new
    // tokens allocated at the same place.
    FValidatedQueries.clear();
}

// An operator outside the table's range is ignored without an error. The table is static, so a
// handler set here takes effect for every validator.
void THLVExprValidater::SetStatementHandler(THLVTokenOperator AOperator, THandler AHandler)
{
    if (AOperator >= toALTER && AOperator <= toVERIFYTABLE)
        FStatementsTable[static_cast<size_t>(AOperator - toALTER)] = AHandler;
}

void THLVExprValidater::SetControlHandler(THLVTokenOperator AOperator, THandler AHandler)
{
    if (AOperator >= toABORT && AOperator <= toWHILE)
        FControlsTable[static_cast<size_t>(AOperator - toABORT)] = AHandler;
}

void THLVExprValidater::Validate()
{
    // The destructor restores the earlier binding on every way out, including the exceptions by
    // which validation reports errors.
    struct TRebind {
        THLVExprValidater& Validater;
        ~TRebind() { Validater.FExpr = Validater.FLastExpr; }
    } rebind{*this};
    THLVExprToken* root = FExpr != nullptr ? FExpr->Tokens() : nullptr;
    if (root == nullptr)
        return;
    switch (root->TokenType) {
    case ttDYNSTATEMENT:
        if (root->TokenOperator >= toALTER && root->TokenOperator <= toVERIFYTABLE)
            if (THandler handler = FStatementsTable[static_cast<size_t>(root->TokenOperator - toALTER)])
                (this->*handler)(root);
        return;
    case ttFUNCTION:
    case ttJOB:
    case ttPROCEDURE:
    case ttSCRIPT:
    case ttTRIGGER: ValidateRoutine(root); return;
    case ttCONTROL: ValidateControl(root); return;
    default:
        ValidateExpr(root);
        // The required type can be checked only after ValidateExpr, which gives the root its type.
        // A required type of 0 means that the caller accepts any type.
        if (FRequiredDataType != 0)
            CheckType(root, GetAssignableTypes(FRequiredDataType, FRequiredSubType, *root));
        return;
    }
}

bool THLVExprValidater::IsTextIndexedColumn(THLVExprToken* AToken)
{
    return FExpr != nullptr && FExpr->IsTextIndexedColumn(AToken);
}

// Raises an error when a value is meant for a computed column. The exception is a NULL constant
// for a column that the statement did not name itself (AImplicitColumn); a NULL for a column named
// explicitly still fails.
void THLVExprValidater::CheckColumnTakesValue(THLVExprToken* AColumn, THLVExprToken* AValue, bool AImplicitColumn)
{
    if (AColumn == nullptr || AColumn->TokenType != ttCOLUMNREF || FExpr == nullptr ||
        (AImplicitColumn && AValue != nullptr && AValue->NullConstant()) || !FExpr->IsComputedColumn(AColumn))
        return;
    // The namespace must be written out, because the member RaiseError hides the free function of
    // the same name.
    hlv::RaiseError(HLV_ERROR_VALUE, HLV_MSG_VALUE, {u"column", AColumn->Name, HLV_MSG_VALUE_READ_ONLY});
}

// ---- Expressions --------------------------------------------------------------------------------------------------

void THLVExprValidater::ValidateExpr(THLVExprToken* AToken)
{
    if (AToken == nullptr)
        return;
    THLVNestingGuard guard(AToken);
    switch (AToken->TokenType) {
    case ttARRAYREF:
    case ttVARIABLEREF: BindDeclared(AToken, ttVARIABLEREF); return;
    case ttARRAYELEMENTREF:
        // The index may come wrapped in a ttCLAUSE or stand there directly, so the wrapper is
        // taken off first. The index is an expression of its own and is validated before the array
        // name is bound.
        if (const THLVExprToken* index = AToken->Argument(0))
            ValidateExpr(index->TokenType == ttCLAUSE ? index->Argument(0) : AToken->Argument(0));
        BindDeclared(AToken, ttVARIABLEREF);
        return;
    case ttBINARY: ValidateBinary(AToken); return;
    case ttCOLUMNREF: ValidateColumnRef(AToken); return;
    case ttCONST: ValidateConstant(AToken); return;
    case ttCURSORREF: BindDeclared(AToken, ttCURSORREF); return;
    case ttDYNPARAMREF: CreateDynamicParam(AToken); return;
    case ttEXTBINARY: ValidatePredicate(AToken); return;
    case ttFUNCREF:
        // Handlers are found by the operator's distance from toABORTED, so the range test must
        // match the table's size. AfterFunctionReference below is called even when the operator is
        // out of range or has no handler.
        if (AToken->TokenOperator >= toABORTED && AToken->TokenOperator <= toUPPER)
            if (THandler handler = FFunctionsTable[static_cast<size_t>(AToken->TokenOperator - toABORTED)])
                (this->*handler)(AToken);
        if (FExpr != nullptr)
            FExpr->AfterFunctionReference(AToken);
        return;
    case ttPARAMREF: BindDeclared(AToken, ttPARAMREF); return;
    case ttQUERY: {
        // A query is validated only once, even if its token is visited again. The Boolean rewrite
        // is switched off inside, so that the setting of the outer condition does not reach the
        // subquery's own expressions.
        if (!IsValidatedQuery(AToken)) {
            THLVRestore<bool> transform(FTransformBooleans, false);
            ValidateQuery(AToken, true);
        }
        const THLVExprToken* parent = AToken->UpperToken;
        const THLVExprToken* grandparent = parent != nullptr ? parent->UpperToken : nullptr;
        // True when the query stands for a single value. EXISTS, IN, derived tables, set
        // operations, CREATE and INSERT use the query as a set of rows, where a comparison with
        // TRUE would change the meaning.
        const bool operand =
            !IsSetOperationMember(AToken) && parent != nullptr && grandparent != nullptr &&
            !(parent->TokenType == ttFUNCREF && parent->TokenOperator == toEXISTS) &&
            !(parent->TokenType == ttEXTBINARY &&
              (parent->TokenOperator == toIN || parent->TokenOperator == toNOTIN)) &&
            !IsDerivedTable(parent) && !IsStatement(grandparent, toCREATE) && !IsStatement(grandparent, toINSERT);
        if (operand)
            TransformBoolean(AToken);
        return;
    }
    case ttROWVALUE:
        // CheckNoArray must come after ValidateExpr, because a plain name is recognized as an
        // array only when it is bound to its declaration.
        for (int32_t i = 0; i < AToken->NumArguments(); ++i) {
            ValidateExpr(AToken->Argument(i));
            CheckNoArray(AToken->Argument(i));
        }
        return;
    case ttSTATEMENTREF: BindDeclared(AToken, ttSTATEMENTREF); return;
    case ttUNARY: ValidateUnary(AToken); return;
    default: return;
    }
}

// Variables, routine parameters, cursors and statements: bound to their declarations, whose type they take.
void THLVExprValidater::BindDeclared(THLVExprToken* AToken, THLVTokenType AKind)
{
    // A token that is already bound is left alone, so validating it again neither searches nor
    // fails.
    if (AToken->SourceToken != nullptr)
        return;
    THLVExprToken* declaration = nullptr;
    switch (AKind) {
    case ttCURSORREF:
        declaration = FindCursor(AToken);
        if (declaration == nullptr)
            ErrorInvalid(AToken, u"the referenced cursor does not exist");
        break;
    case ttSTATEMENTREF:
        declaration = FindStatement(AToken);
        if (declaration == nullptr)
            ErrorInvalid(AToken, u"the referenced statement does not exist");
        break;
    case ttPARAMREF:
        declaration = FindRoutineParam(AToken);
        if (declaration == nullptr)
            ErrorInvalid(AToken, u"the referenced parameter does not exist");
        break;
    default:
        // Variables are searched before routine parameters, so a variable hides a parameter of the
        // same name. If a parameter is found, the token changes its kind to match the declaration.
        declaration = FindVariable(AToken);
        if (declaration == nullptr) {
            declaration = FindRoutineParam(AToken);
            if (declaration != nullptr)
                AToken->TokenType = ttPARAMREF;
        }
        if (declaration == nullptr)
            ErrorInvalid(AToken, u"the referenced variable does not exist");
        break;
    }
    // No null test is needed, because ErrorInvalid ends in a throw and does not return to its
    // caller.
    AToken->SourceToken = declaration;
    if (AKind != ttCURSORREF && AKind != ttSTATEMENTREF)
        AToken->AssignType(*declaration);
}

void THLVExprValidater::ValidateColumnRef(THLVExprToken* AToken)
{
    // A qualified star is bound to its table and an unqualified one stays unbound. Neither gets a
    // type, and neither goes through the name resolution below.
    if (AToken->Name == u"*") {
        if (!AToken->SourceName.empty() && AToken->SourceToken == nullptr)
            BindColumnToTable(AToken);
        return;
    }
    // Inside a routine's block an unqualified name may be a variable or a parameter of the routine.
    if (AToken->SourceName.empty() && FindEnclosingBlock(AToken) != nullptr) {
        // The order of the lookups is the order of precedence inside a block: variable, then
        // parameter, then column. A local name therefore hides a column of the same name.
        if (THLVExprToken* variable = FindVariable(AToken)) {
            const THLVExprToken* index = AToken->Argument(0);
            // The parser could not tell these cases apart, so the kind is settled here: an array
            // with an index is an element, an array without one is the whole array, and anything
            // else is a simple variable.
            AToken->TokenType = variable->TokenType == ttARRAY ? (index != nullptr ? ttARRAYELEMENTREF : ttARRAYREF)
                                                                : ttVARIABLEREF;
            AToken->SourceToken = variable;
            AToken->AssignType(*variable);
            ResolveCollation(AToken->Argument(1), AToken);
            if (index != nullptr)
                ValidateExpr(index->TokenType == ttCLAUSE ? index->Argument(0) : AToken->Argument(0));
            return;
        }
        if (THLVExprToken* parameter = FindRoutineParam(AToken)) {
            AToken->TokenType = ttPARAMREF;
            AToken->SourceToken = parameter;
            AToken->AssignType(*parameter);
            return;
        }
    }
    // The hook runs before the token is examined and may change its kind or bind it, which is why
    // TokenType and SourceToken are read afresh in the tests that follow.
    FExpr->BeforeColumnReference(AToken);
    if (AToken->TokenType == ttROWCOLUMNREF && AToken->SourceToken == nullptr)
        ErrorInvalid(AToken, u"the column reference must be prefaced with a row identifier");
    if (AToken->TokenType == ttCOLUMNREF && AToken->SourceToken == nullptr)
        BindColumnToTable(AToken);
    // The token's current kind is passed in, so the kind test in ResolveName cannot fail here.
    // What it can still report is an unqualified column for which BindColumnToTable found no
    // table.
    ResolveName(AToken, AToken->TokenType, true);
    ResolveCollation(AToken->Argument(1), AToken);
    FExpr->AfterColumnReference(AToken);
    // Has to be the last step. It needs the resolved type, and afterwards AToken may be a
    // comparison with the column as its left operand instead of the column itself.
    TransformBoolean(AToken);
}

// Binds a column reference to a FROM table of its query, or of an outer query (the subqueries passed on the way
// become correlated). A qualifier matches a correlation name, or the name of a table without one; when no query
// has such a table, a second pass matches table names whatever their correlation names.
void THLVExprValidater::BindColumnToTable(THLVExprToken* AToken)
{
    const bool qualified = !AToken->SourceName.empty();
    THLVExprToken* start = FindEnclosingQuery(AToken);
    // With FROM Orders o, the name Orders.Id fails in pass 1, where only "o" is compared, and
    // matches in pass 2 by table name. Unqualified names are matched by column, so a second pass
    // would add nothing.
    for (int32_t pass = 1; pass <= (qualified ? 2 : 1); ++pass) {
        // Starts empty in each pass, so only the subqueries crossed on the way to the match are
        // marked as correlated.
        std::vector<THLVExprToken*> passed;
        for (THLVExprToken* query = start; query != nullptr;) {
            THLVExprToken* from = FromClause(query);
            for (int32_t i = 0; from != nullptr && i < from->NumArguments(); ++i) {
                THLVExprToken* table = from->Argument(i);
                if (table == nullptr)
                    continue;
                bool match;
                // The first table in FROM order that has the column is taken, and inner queries
                // are searched before outer ones.
                if (!qualified)
                    match = FExpr->TableHasColumn(table, AToken);
                else if (pass == 1)
                    match = SameText(table->CorrelationName.empty() ? table->Name : table->CorrelationName,
                                     AToken->SourceName);
                else
                    match = SameText(table->Name, AToken->SourceName);
                if (match) {
                    AToken->SourceToken = table;
                    for (THLVExprToken* subquery : passed)
                        subquery->TokenOperator = toCORRELATED;
                    return;
                }
            }
            // A subquery is recorded and the search goes outward. A set-operation member continues
            // at its lead query without being recorded. Any other query, such as a derived table,
            // ends the search, since it may not see the tables around it.
            if (IsCorrelatableSubquery(query)) {
                passed.push_back(query);
                query = FindEnclosingQuery(query);
            } else if (IsSetOperationMember(query))
                query = FindEnclosingLeadQuery(query);
            else
                query = nullptr;
        }
    }
    // An unqualified name without a match is left unbound on purpose, because ResolveName reports
    // that case with a better choice of expected kinds.
    if (qualified)
        ErrorExpectedKinds(AToken, {ttCOLUMNREF});
}

void THLVExprValidater::ResolveName(THLVExprToken* AToken, THLVTokenType AKind, bool ARequired)
{
    if (AToken->TokenType == ttCOLUMNREF && AToken->SourceName.empty() && AToken->SourceToken == nullptr) {
        // An unbound, unqualified column is still accepted when the expression can supply a table
        // name or a source name for it.
        if (FExpr->GetColumnTableSourceName(AToken).empty() && FExpr->GetColumnTableName(AToken).empty()) {
            AToken->TokenType = ttNONE;
            // The two calls are alternatives, because the first one throws. Inside a query the
            // message asks for the given kind; outside, where no table can supply a column, it
            // asks for a variable or an array.
            if (FindEnclosingQuery(AToken) != nullptr)
                ErrorExpectedKinds(AToken, {AKind});
            ErrorExpectedKinds(AToken, {ttARRAYREF, ttARRAYELEMENTREF, ttVARIABLEREF});
        }
    } else if (AToken->TokenType != AKind)
        ErrorExpectedKinds(AToken, {AKind});
    FExpr->ResolveReference(AToken, AKind, ARequired);
}

// The collation of a COLLATE clause (a ttCLAUSE holding a ttCOLLATIONREF, or the reference itself) becomes the
// target's.
void THLVExprValidater::ResolveCollation(THLVExprToken* AClause, THLVExprToken* ATarget)
{
    if (AClause == nullptr)
        return;
    THLVExprToken* reference = AClause->TokenType == ttCOLLATIONREF ? AClause : AClause->Argument(0);
    if (reference == nullptr)
        return;
    ResolveName(reference, ttCOLLATIONREF, true);
    // Read only after ResolveName has accepted and resolved the reference.
    ATarget->Collation = reference->Collation;
}

// Finds the one list that holds the parameters of the whole statement, so markers in nested
// subqueries are entered beside those of the main query. The result is null when the token stands
// in no query or the outermost query has no such list.
THLVExprToken* THLVExprValidater::FindParameterList(const THLVExprToken* AToken) const
{
    const THLVExprToken* query = AToken->TokenType == ttQUERY ? AToken : FindEnclosingQuery(AToken);
    if (query == nullptr)
        return nullptr;
    // Outward past subqueries, set-operation members and derived tables, up to the statement's own query.
    for (THLVExprToken* outer = FindEnclosingQuery(query); outer != nullptr; outer = FindEnclosingQuery(query)) {
        // The query of a CREATE statement keeps its own list, so the walk stops there even if a
        // further query encloses it.
        if (query->UpperToken != nullptr && IsStatement(query->UpperToken->UpperToken, toCREATE))
            break;
        query = outer;
    }
    return query->Argument(HLV_QUERY_SLOT_ZERO);
}

void THLVExprValidater::CreateDynamicParam(THLVExprToken* AToken)
{
    if (AToken->SourceToken != nullptr)
        return;
    THLVExprToken* list = FindParameterList(AToken);
    if (list == nullptr)
        ErrorInvalid(AToken, u"the referenced dynamic parameter does not exist");
    // The list's Position serves as the insertion point for the next parameter. With two entries
    // and Position 1, the new parameter goes to index 1, Position becomes 2, and the old entry 1
    // is renumbered to 2 below. Clamping keeps an out-of-range Position from reaching
    // InsertArgument.
    const int32_t position = std::clamp(list->Position, 0, list->NumArguments());
    auto* parameter = new THLVExprToken(ttDYNPARAM, FParamOperator);
    // The number counts parameters in the order they are validated, so it need not agree with the
    // parameter's place in the list.
    parameter->Name = u"Parameter" + IntegerToStr(FParamNum);
    parameter->Position = position;
    parameter->AssignPos(*AToken);
    list->InsertArgument(position, parameter);
    list->Position = position + 1;
    // The parameters after the new one moved up.
    for (int32_t i = position + 1; i < list->NumArguments(); ++i)
        if (THLVExprToken* later = list->Argument(i))
            later->Position = i;
    // Binding the marker to its parameter is also what makes a second visit return at the top
    // without adding another one.
    AToken->SourceToken = parameter;
    ++FParamNum;
}

// Used once the context shows what type a "?" must have. The type goes to the bound parameter
// first and is read back from there, so that the marker and its declaration agree.
void THLVExprValidater::TypeDynamicParam(THLVExprToken* AToken, const THLVExprToken& ASource)
{
    if (AToken->SourceToken != nullptr) {
        AToken->SourceToken->AssignType(ASource);
        AToken->AssignType(*AToken->SourceToken);
    } else
        AToken->AssignType(ASource);
}

void THLVExprValidater::TransformBoolean(THLVExprToken* AToken)
{
    // The range covers Boolean, SmallInt, Integer and BigInt, so integer operands of a condition
    // are compared with TRUE as well.
    if (!FTransformBooleans || AToken->DataType() < HLV_TYPE_BOOLEAN || AToken->DataType() > HLV_TYPE_BIGINT)
        return;
    if (const THLVExprToken* upper = AToken->UpperToken) {
        // Needs its own test, since a row value without an operator would pass the next one, and
        // its elements are values, not conditions.
        if (upper->TokenType == ttROWVALUE)
            return;
        // Only a token that is itself a condition is rewritten: directly under a clause or under
        // AND, OR or NOT. In "Active AND Qty > 1", Active becomes Active = TRUE, while Qty keeps
        // its place because its parent is a comparison.
        if (upper->TokenOperator != toNONE && upper->TokenOperator != toAND && upper->TokenOperator != toNOT &&
            upper->TokenOperator != toOR)
            return;
    }
    // The token's content moves to a copy that becomes the left operand; the token itself, which its parent keeps,
    // becomes the comparison.
    auto* copy = new THLVExprToken;
    copy->Assign(*AToken, true);
    copy->AssignedToken = nullptr;
    // What was opened for the token (a user-defined function's database) is now held by the copy.
    AToken->DatabaseOpen = false;
    // The set works by token address. Moving the entry to the copy keeps a query from being
    // validated a second time under its new address.
    if (FValidatedQueries.erase(AToken) != 0)
        FValidatedQueries.insert(copy);
    // The clearing must follow Assign, which reads these fields. Children, names or bindings left
    // behind would make the new comparison look like the old token as well.
    AToken->SetLeftToken(nullptr);
    AToken->SetRightToken(nullptr);
    AToken->SetNumArguments(0);
    AToken->TokenType = ttBINARY;
    AToken->TokenOperator = toEQ;
    AToken->TokenID = 0;
    AToken->TokenConstant.clear();
    AToken->Name.clear();
    AToken->SourceName.clear();
    AToken->DatabaseName.clear();
    AToken->CorrelationName.clear();
    AToken->SourceToken = nullptr;
    AToken->TargetToken = nullptr;
    AToken->Parentheses = false;
    // A local token that only carries the Boolean type for the two AssignType calls, so that the
    // comparison and its TRUE constant are typed alike.
    THLVExprToken boolean(ttCONST, toNONE);
    boolean.SetDataType(HLV_TYPE_BOOLEAN);
    AToken->AssignType(boolean);
    auto* constant = new THLVExprToken(ttCONST, toNONE);
    constant->TokenConstant = u"TRUE";
    constant->AssignType(boolean);
    constant->AssignPos(*AToken);
    AToken->SetLeftToken(copy);
    AToken->SetRightToken(constant);
}

// ---- Unlock -------------------------------------------------------------------------------------------------------

void THLVExprValidater::Unlock()
{
    // Puts the earlier binding back even if closing a database throws. Unlock therefore needs its
    // own Initialize, just as Validate does.
    struct TRebind {
        THLVExprValidater& Validater;
        ~TRebind() { Validater.FExpr = Validater.FLastExpr; }
    } rebind{*this};
    if (FExpr != nullptr)
        UnlockToken(FExpr->Tokens());
}

// Closes, for every token of the tree, what validation opened for it: the database of each FROM table (DML targets
// included), of each user-defined function and each called procedure, and a USE.
void THLVExprValidater::UnlockToken(THLVExprToken* AToken)
{
    if (AToken == nullptr)
        return;
    // An explicit stack replaces recursion, so the depth of the expression cannot exhaust the call
    // stack.
    std::vector<THLVExprToken*> stack{AToken};
    while (!stack.empty()) {
        THLVExprToken* token = stack.back();
        stack.pop_back();
        const THLVExprToken* upper = token->UpperToken;
        // A table reference counts only if its parent is the very clause in the FROM slot of a
        // query. Table references elsewhere in the tree are not closed here.
        const bool fromTable = token->TokenType == ttTABLEREF && upper != nullptr && upper->UpperToken != nullptr &&
                               upper->UpperToken->TokenType == ttQUERY &&
                               upper->UpperToken->Argument(HLV_QUERY_SLOT_FROM) == upper;
        if (fromTable || (token->TokenType == ttFUNCREF && token->TokenOperator == toUDF) ||
            token->TokenType == ttPROCREF)
            FExpr->CloseTokenDatabase(token);
        else if (token->TokenType == ttCONTROL && token->TokenOperator == toUSEDB)
            FExpr->CloseUseDatabase(token);
        // Arguments are pushed last to first, then the right and left operands, so that tokens are
        // visited left operand first, then right, then the arguments in order.
        for (int32_t i = token->NumArguments() - 1; i >= 0; --i)
            if (token->Argument(i) != nullptr)
                stack.push_back(token->Argument(i));
        if (token->RightToken() != nullptr)
            stack.push_back(token->RightToken());
        if (token->LeftToken() != nullptr)
            stack.push_back(token->LeftToken());
    }
}

// ---- Errors -------------------------------------------------------------------------------------------------------

String THLVExprValidater::TokenText(THLVExprToken* AToken)
{
    // The expression's own Build gives the preferred text. ShortText steps in when there is no
    // expression or the built text is empty, and it accepts a null token, so an error can be
    // raised without one.
    String text = FExpr != nullptr && AToken != nullptr ? FExpr->Build(AToken, false, false, false) : String();
    return text.empty() ? ShortText(AToken, 0) : text;
}

void THLVExprValidater::RaiseError(THLVExprToken* AToken, const String& AMessage)
{
    const int32_t line = AToken != nullptr ? AToken->Line : 0;
    const int32_t column = AToken != nullptr ? AToken->Col : 0;
    if (FExpr != nullptr)
        FExpr->RaiseCompileError(AMessage, line, column);
    // An expression that reports nothing still ends validation.
    throw EHLVException(HLV_ERROR_COMPILE,
                        FormatText(HLV_MSG_COMPILE,
                                   {u"expression", IntegerToStr(line), IntegerToStr(column), AMessage}),
                        line, column);
}

// The expected part of the message is built from the same two sets the caller checked against, so
// wording and check cannot drift apart.
void THLVExprValidater::ErrorType(THLVExprToken* AToken, const THLVTypeSet& ATypes, const THLVTypeSet& ASubTypes)
{
    RaiseError(AToken, FormatText(HLV_MSG_EXPECTED_FOUND, {TypeSetNames(ATypes, ASubTypes), TokenText(AToken)}));
}

void THLVExprValidater::ErrorExpected(THLVExprToken* AToken, const String& AWhat)
{
    RaiseError(AToken, FormatText(HLV_MSG_EXPECTED_FOUND, {AWhat, TokenText(AToken)}));
}

// For a token of the wrong kind, where ErrorType is for the wrong data type. The names come from
// TokenKindNames, so kinds that share a name appear once.
void THLVExprValidater::ErrorExpectedKinds(THLVExprToken* AToken, std::initializer_list<THLVTokenType> AKinds)
{
    RaiseError(AToken, FormatText(HLV_MSG_EXPECTED_FOUND, {TokenKindNames(AKinds), TokenText(AToken)}));
}

// AReason completes a sentence that starts with the token's text, so callers pass a lower-case
// phrase without a final period.
void THLVExprValidater::ErrorInvalid(THLVExprToken* AToken, const String& AReason)
{
    RaiseError(AToken, FormatText(HLV_MSG_INVALID_EXPRESSION, {TokenText(AToken), AReason}));
}

} // namespace hlv
