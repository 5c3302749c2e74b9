// The SQL text builder: token text, literals, expressions, queries, the DML statements and the plan text.
#include "hlv/sql/hlvbuilder.h"

#include "hlv/common/hlvstring.h"
#include "hlv/sql/hlvparser.h"
#include "hlv/sql/hlvtypes.h"
#include "hlv/sql/hlvvalue.h"

namespace hlv {

namespace {


// Gives the keyword text of a predicate that BuildExpr writes as an extended binary token. An
// operator outside the list gives an empty string, not null, so the result can be appended
// unchecked.
const char16_t* PredicateWords(THLVTokenOperator AOperator)
{
    switch (AOperator) {
    case toBETWEEN: return u"BETWEEN";
    case toCONTAINS: return u"CONTAINS";
    case toCONTAINSANY: return u"CONTAINS ANY";
    case toIN: return u"IN";
    case toISNOTNULL: return u"IS NOT NULL";
    case toISNULL: return u"IS NULL";
    case toLIKE: return u"LIKE";
    case toNOTBETWEEN: return u"NOT BETWEEN";
    case toNOTCONTAINS: return u"DOES NOT CONTAIN";
    case toNOTCONTAINSANY: return u"DOES NOT CONTAIN ANY";
    case toNOTIN: return u"NOT IN";
    case toNOTLIKE: return u"NOT LIKE";
    default: return u"";
    }
}

// The function words of operators 17 to 110 in order; empty for the CASE branch containers and the generic
// EXTRACT and TRIM operators.
const char16_t* const FunctionWords[] = {
    u"ABORTED", u"ABS", u"ACOS", u"ASIN", u"ATAN", u"ATAN2", u"AVG", u"BOF", u"CARDINALITY", u"", u"", u"CAST",
    u"CEILING", u"COALESCE", u"COLUMNCOUNT", u"COLUMNNAME", u"CONCAT", u"COS", u"COT", u"COUNT", u"CURRENT_COMPUTER",
    u"CURRENT_DATABASE", u"CURRENT_DATE", u"CURRENT_GUID", u"CURRENT_SESSIONID", u"CURRENT_TIME",
    u"CURRENT_TIMESTAMP", u"CURRENT_USER", u"CURRENT_VERSION", u"DEGREES", u"EOF", u"ERRORCODE", u"ERRORMSG",
    u"EXISTS", u"EXP", u"", u"EXTRACT", u"EXTRACT", u"EXTRACT", u"EXTRACT", u"EXTRACT", u"EXTRACT", u"EXTRACT",
    u"EXTRACT", u"EXTRACT", u"EXTRACT", u"FLOOR", u"CASE", u"IFNULL", u"IF", u"INTRANSACTION", u"LASTIDENTITY",
    u"LEFT", u"LENGTH", u"LIST", u"LOADINGUPDATES", u"LOG", u"LOG10", u"LOWER", u"MAX", u"MIN", u"NULLIF",
    u"OCCURS", u"OPERATION", u"PI", u"POS", u"POWER", u"QUOTEDSTR", u"RADIANS", u"RAND", u"REPEAT", u"REPLACE",
    u"RIGHT", u"ROUND", u"ROWCOUNT", u"ROWSAFFECTED", u"RUNSUM", u"SENSITIVE", u"SIGN", u"SIN", u"SQRT", u"STDDEV",
    u"STMTRESULT", u"SUBSTRING", u"SUM", u"SUMSQUARE", u"TAN", u"", u"TRIM", u"TRIM", u"TRIM", u"TRUNCATE", u"",
    u"UPPER"};
// Catches an entry added to or dropped from the table, since AppendTokenText indexes it by
// operator minus toABORTED. It checks the count only: two entries in the wrong order would still
// compile and write the wrong function name.
static_assert(sizeof(FunctionWords) / sizeof(FunctionWords[0]) == toUPPER - toABORTED + 1);

// Maps an operator to its word by its distance from toEXTRACTDAY, so the enum has to keep this
// alphabetical order: toEXTRACTDAY + 3 gives HOUR. There is no bounds check; AppendFunction tests
// the range toEXTRACTDAY to toEXTRACTYEAR before it calls.
const char16_t* ExtractWord(THLVTokenOperator AOperator)
{
    static const char16_t* const words[] = {u"DAY",   u"DAYOFWEEK", u"DAYOFYEAR", u"HOUR", u"MINUTE",
                                            u"MONTH", u"MSECOND",   u"SECOND",    u"WEEK", u"YEAR"};
    return words[AOperator - toEXTRACTDAY];
}

// The qualifier words of an interval subtype.
const char16_t* IntervalQualifier(int32_t ADataType, int32_t ASubType)
{
    // The subtype is a sum of one bit for each unit, and a range holds the bits of all units it
    // spans: 2 for month plus 4 for year gives 6, YEAR TO MONTH.
    if (ADataType == HLV_TYPE_YEAR_MONTH)
        switch (ASubType) {
        case 2: return u"MONTH";
        case 4: return u"YEAR";
        case 6: return u"YEAR TO MONTH";
        default: return u"";
        }
    // The same scheme with 8 for millisecond, 16 for second, 32 for minute, 64 for hour and 128
    // for day. HOUR TO SECOND is 64 + 32 + 16 = 112. A sum with a gap, such as 8 + 32, matches no
    // case and gives an empty qualifier.
    switch (ASubType) {
    case 8: return u"MSECOND";
    case 16: return u"SECOND";
    case 24: return u"SECOND TO MSECOND";
    case 32: return u"MINUTE";
    case 48: return u"MINUTE TO SECOND";
    case 56: return u"MINUTE TO MSECOND";
    case 64: return u"HOUR";
    case 96: return u"HOUR TO MINUTE";
    case 112: return u"HOUR TO SECOND";
    case 120: return u"HOUR TO MSECOND";
    case 128: return u"DAY";
    case 192: return u"DAY TO HOUR";
    case 224: return u"DAY TO MINUTE";
    case 240: return u"DAY TO SECOND";
    case 248: return u"DAY TO MSECOND";
    default: return u"";
    }
}

// Tells whether some join in the query's FROM clause brings ATable in, so that BuildQuery leaves
// it out of the comma list and it isn't written twice. The match is by token address, not by name,
// which keeps two uses of the same table apart.
bool IsJoinTarget(const THLVExprToken* AQuery, const THLVExprToken* ATable)
{
    const THLVExprToken* from = AQuery->Argument(HLV_QUERY_SLOT_FROM);
    for (int32_t i = 0; from != nullptr && i < from->NumArguments(); ++i) {
        const THLVExprToken* joins = from->Argument(i) != nullptr ? from->Argument(i)->Argument(HLV_TABLE_SLOT_JOINS)
                                                                 : nullptr;
        for (int32_t j = 0; joins != nullptr && j < joins->NumArguments(); ++j) {
            const THLVExprToken* join = joins->Argument(j);
            // A cross join doesn't count: BuildQuery writes no JOIN clause for it, so its target
            // has to appear in the comma list.
            if (join != nullptr && join->TargetToken == ATable &&
                (join->TokenOperator == toINNERJOIN || join->TokenOperator == toLEFTOUTERJOIN ||
                 join->TokenOperator == toRIGHTOUTERJOIN))
                return true;
        }
    }
    return false;
}

} // namespace

THLVExprBuilder::THLVExprBuilder() : FStringBuilder(std::make_unique<THLVStringBuilder>()) {}

// Defined here, where THLVStringBuilder is a complete type, as deleting it through a unique_ptr
// requires.
THLVExprBuilder::~THLVExprBuilder() = default;

// The parser undoes doubled single quotes in a quoted name as well as doubled double quotes, so both are doubled
// here: a name holding '' would otherwise come back with one.
String THLVExprBuilder::QuotedName(const String& AName)
{
    // The two doublings don't affect each other, so their order is free: a"b'c becomes "a""b''c".
    return u"\"" + DoubleChar(u'"', DoubleChar(u'\'', AName)) + u"\"";
}

// Turns a value's plain text into a literal of its type. Character text gets its single quotes
// doubled, so it's becomes 'it''s'; byte, date, time and interval text is wrapped as it comes.
// Types without a case, such as numbers, are returned unchanged.
String THLVExprBuilder::LiteralText(const String& AText, int32_t ADataType, int32_t ASubType)
{
    switch (ADataType) {
    case HLV_TYPE_CHAR: return u"'" + DoubleChar(u'\'', AText) + u"'";
    case HLV_TYPE_BYTE: return u"X'" + AText + u"'";
    case HLV_TYPE_BLOB:
        // Only a CLOB is character text; the text of other BLOB subtypes is written as the digits
        // of an X'' literal.
        return ASubType == HLV_SUBTYPE_CLOB ? u"'" + DoubleChar(u'\'', AText) + u"'" : u"X'" + AText + u"'";
    case HLV_TYPE_DATE: return u"DATE '" + AText + u"'";
    case HLV_TYPE_TIME: return u"TIME '" + AText + u"'";
    case HLV_TYPE_TIMESTAMP: return u"TIMESTAMP '" + AText + u"'";
    case HLV_TYPE_YEAR_MONTH:
    case HLV_TYPE_DAY_TIME: {
        String text = u"INTERVAL '" + AText + u"'";
        const String qualifier = IntervalQualifier(ADataType, ASubType);
        // A subtype IntervalQualifier doesn't know leaves the literal without a qualifier and
        // without a trailing space.
        if (!qualifier.empty())
            text += u" " + qualifier;
        return text;
    }
    default: return AText;
    }
}

// ---- Spacing ------------------------------------------------------------------------------------------------------

void THLVExprBuilder::AppendLineBreak()
{
    // With line breaks off, a single space still keeps the neighbouring words apart, so callers
    // can use this as their separator in either mode.
    Append(FIncludeLineBreaks ? u"\r\n" : u" ");
    AppendIndentation();
}

// Level 0 already indents by one step of three spaces and level 1 by six, because the loop
// includes the level itself. A negative level means no indentation, which is why queries inside
// expressions set it to -1.
void THLVExprBuilder::AppendIndentation()
{
    if (FIndentationLevel < 0)
        return;
    for (int32_t i = 0; i <= FIndentationLevel; ++i)
        Append(u"   ");
}

// ---- Token text ---------------------------------------------------------------------------------------------------

void THLVExprBuilder::AppendCollateClause(THLVExprToken* AClause)
{
    // Callers pass the optional argument slot straight in, so null simply means that no collation
    // was given.
    if (AClause == nullptr)
        return;
    Append(u" COLLATE ");
    if (THLVExprToken* name = AClause->Argument(0))
        AppendTokenText(name);
}

// Writes the token's own text: a name, an operator word, a literal or a function name. Operands
// and argument lists are mostly left to BuildExpr and its helpers. Unlike BuildExpr it doesn't
// accept null, so callers check first.
void THLVExprBuilder::AppendTokenText(THLVExprToken* AToken)
{
    switch (AToken->TokenType) {
    case ttCOLUMNREF:
    case ttLINKEDCOLUMNREF:
    case ttROWCOLUMNREF:
    case ttTABLEREF:
    case ttNONE: {
        if (AToken->TokenOperator == toDERIVED) {
            Append(u"(");
            {
                // The subquery of a derived table is written on one line. The braces put the old
                // indentation level back before the closing parenthesis.
                THLVRestore<int32_t> indentation(FIndentationLevel, -1);
                BuildQuery(AToken->Argument(HLV_TABLE_SLOT_DERIVED_QUERY), true);
            }
            Append(u")");
        } else {
            String text;
            // Joins the parts that are present with dots and quotes each one separately. With a
            // source t and a name c but no database, the result is "t"."c".
            for (const String* part : {&AToken->DatabaseName, &AToken->SourceName, &AToken->Name})
                if (!part->empty()) {
                    if (!text.empty())
                        text += u".";
                    // The wildcard of "t.*" and COUNT(*) is not a name.
                    text += part == &AToken->Name && *part == u"*" ? String(u"*") : QuotedName(*part);
                }
            Append(text);
        }
        // The alias follows a derived table as well as a plain one, since both branches above lead
        // here.
        if (AToken->TokenType == ttTABLEREF && !AToken->CorrelationName.empty())
            Append(u" AS " + QuotedName(AToken->CorrelationName));
        // The argument slots of a table token hold other things, such as its joins and conditions,
        // so only the other references may read slot 0 as an array index and slot 1 as a
        // collation.
        if (AToken->TokenType != ttTABLEREF) {
            if (THLVExprToken* index = AToken->Argument(0)) {
                Append(u" [");
                BuildExpr(index->Argument(0));
                Append(u"]");
            }
            AppendCollateClause(AToken->Argument(1));
        }
        return;
    }
    case ttARRAY:
        // The declared size of an array is the number of its arguments, so an array A with ten
        // arguments is written as A [10].
        Append(AToken->Name + u" [" + IntegerToStr(AToken->NumArguments()) + u"]");
        return;
    case ttARRAYREF:
    case ttPARAMREF:
    case ttVARIABLEREF:
        Append(AToken->Name);
        AppendCollateClause(AToken->Argument(1));
        return;
    case ttARRAYELEMENTREF:
        Append(AToken->Name + u" [");
        // Slot 0 is a wrapper; the index expression itself is the wrapper's first argument, as for
        // the column references above.
        if (THLVExprToken* index = AToken->Argument(0))
            BuildExpr(index->Argument(0));
        Append(u"]");
        AppendCollateClause(AToken->Argument(1));
        return;
    case ttBINARY: Append(BinaryOperatorWord(AToken->TokenOperator)); return;
    // Any unary operator other than NOT is written as a minus sign.
    case ttUNARY: Append(AToken->TokenOperator == toNOT ? u"NOT" : u"-"); return;
    case ttCONST: Append(LiteralText(AToken->TokenConstant, AToken->DataType(), AToken->SubType())); return;
    case ttCURSOR:
    case ttCURSORREF:
    case ttPROCREF:
    case ttSTATEMENT:
    case ttSTATEMENTREF:
    case ttPARAM:
    case ttVARIABLE: Append(AToken->Name); return;
    case ttDATATYPE: Append(AToken->TokenConstant); return;
    // A parameter shows its value only when values are wanted and it has one: a literal of the
    // parameter's type, or NULL for a null value. Otherwise the placeholder is kept, so the text
    // can still be used with parameters.
    case ttDYNPARAMREF:
        if (FIncludeParameterValues && AToken->Value != nullptr && !AToken->Value->Null())
            Append(LiteralText(AToken->Value->AsString(), AToken->DataType(), AToken->SubType()));
        else if (FIncludeParameterValues && AToken->Value != nullptr)
            Append(u"NULL");
        else
            Append(u"?");
        return;
    case ttEXTBINARY: Append(PredicateWords(AToken->TokenOperator)); return;
    case ttFUNCREF:
        // A user-defined function is written by its own name. The range test for the others
        // protects the index into FunctionWords; an operator outside it writes nothing.
        if (AToken->TokenOperator == toUDF)
            Append(AToken->Name);
        else if (AToken->TokenOperator >= toABORTED && AToken->TokenOperator <= toUPPER)
            Append(FunctionWords[AToken->TokenOperator - toABORTED]);
        return;
    // As plain token text, a query stands for its first select column: the column's constant text
    // if it has one, otherwise its expression. The full SELECT text comes from BuildQuery.
    case ttQUERY: {
        const THLVExprToken* list = AToken->Argument(HLV_QUERY_SLOT_SELECT);
        THLVExprToken* first = list != nullptr ? list->Argument(0) : nullptr;
        if (first == nullptr)
            return;
        if (!first->TokenConstant.empty())
            Append(first->TokenConstant);
        else
            BuildExpr(first->Argument(0));
        return;
    }
    case ttSELECTCOLUMN: Append(QuotedName(AToken->CorrelationName)); return;
    // A reference to a select column is replaced by the expression behind it, taken from the
    // source column if linked and from the reference's own argument if not.
    case ttSELECTCOLUMNREF:
        if (AToken->SourceToken != nullptr)
            BuildExpr(AToken->SourceToken->Argument(0));
        else
            BuildExpr(AToken->Argument(0));
        return;
    default:
        if (!AToken->Name.empty())
            Append(QuotedName(AToken->Name));
        return;
    }
}

// ---- Expressions --------------------------------------------------------------------------------------------------

void THLVExprBuilder::BuildExpr(THLVExprToken* AToken)
{
    // Null is accepted and writes nothing, so callers can pass optional arguments without a test.
    if (AToken == nullptr)
        return;
    // Held for the whole call, so it spans the recursion through AppendExprBody and its helpers.
    THLVNestingGuard guard(AToken);
    // A datetime difference with an interval qualifier is read only in parentheses.
    const bool parentheses = (AToken->Parentheses && AToken->TokenType != ttQUERY) ||
                             (AToken->TokenType == ttBINARY && AToken->TokenOperator == toSUBINTERVAL);
    // A query is left out of the general test because BuildQuery writes the parentheses of a
    // marked query itself; adding them here would double them.
    if (parentheses)
        Append(u"(");
    AppendExprBody(AToken);
    if (parentheses)
        Append(u")");
    // The interval qualifier of a datetime difference follows its closing parenthesis, where the parser reads it.
    if (AToken->TokenType == ttBINARY && AToken->TokenOperator == toSUBINTERVAL)
        Append(u" " + GetIntervalTypeName(AToken->DataType(), AToken->SubType()));
    // Puts the plan text below each single predicate. AND and OR are absent from this test because
    // AppendExprBody places the plan text for those itself.
    if (FIncludePlan && (AToken->TokenType == ttEXTBINARY ||
                         (AToken->TokenType == ttBINARY && IsComparisonOperator(AToken->TokenOperator)))) {
        // Plan text needs real line breaks, even inside a query that has switched them off; the
        // old setting returns at the end of the block.
        THLVRestore<bool> lineBreaks(FIncludeLineBreaks, true);
        // A condition without column references, such as 1 = 1, or one with no optimizer name gets
        // no plan text.
        if (TokenHasColumnRefs(AToken) && !AToken->OptimizeName.empty()) {
            AppendLineBreak();
            AppendLineBreak();
            AppendPlanText(AToken);
        }
    }
}

// Writes the expression without the parentheses, interval qualifier or predicate plan that
// BuildExpr puts around it. The token must not be null, so other code goes through BuildExpr.
void THLVExprBuilder::AppendExprBody(THLVExprToken* AToken)
{
    switch (AToken->TokenType) {
    case ttBINARY: {
        THLVRestore<bool> lineBreaks(FIncludeLineBreaks, FIncludePlan ? true : FIncludeLineBreaks);
        THLVExprToken* left = AToken->LeftToken();
        THLVExprToken* right = AToken->RightToken();
        if ((AToken->TokenOperator == toAND || AToken->TokenOperator == toOR) && FIncludePlan) {
            // An optimizer name on the AND or OR itself means that the plan describes the whole
            // condition as one unit. Both sides are then written on one line and followed by a
            // single plan text.
            if (!AToken->OptimizeName.empty()) {
                {
                    // Switched off so that the operands don't add plan texts of their own to the
                    // one written for the whole condition.
                    THLVRestore<bool> noPlan(FIncludePlan, false);
                    BuildExpr(left);
                    Append(u" ");
                    AppendTokenText(AToken);
                    Append(u" ");
                    BuildExpr(right);
                }
                if (TokenHasColumnRefs(AToken)) {
                    AppendLineBreak();
                    AppendLineBreak();
                    AppendPlanText(AToken);
                }
            } else {
                // Without a plan of its own, the operator stands alone between blank lines and
                // each side reports its own plan.
                BuildExpr(left);
                AppendLineBreak();
                AppendLineBreak();
                AppendTokenText(AToken);
                AppendLineBreak();
                AppendLineBreak();
                BuildExpr(right);
            }
            return;
        }
        BuildExpr(left);
        Append(u" ");
        AppendTokenText(AToken);
        Append(u" ");
        BuildExpr(right);
        return;
    }
    case ttEXTBINARY: {
        // Argument 0 is the tested value in every predicate; the operands after it start at
        // argument 1.
        BuildExpr(AToken->Argument(0));
        Append(u" ");
        AppendTokenText(AToken);
        switch (AToken->TokenOperator) {
        case toBETWEEN:
        case toNOTBETWEEN:
            Append(u" ");
            BuildExpr(AToken->Argument(1));
            // The bounds are arguments 1 and 2, so a value with bounds 1 and 5 gives BETWEEN 1 AND
            // 5.
            for (int32_t i = 2; i < AToken->NumArguments(); ++i) {
                Append(u" AND ");
                BuildExpr(AToken->Argument(i));
            }
            return;
        case toIN:
        case toNOTIN:
            Append(u" (");
            // The list starts at argument 1, so the comma test compares with 1 rather than 0.
            for (int32_t i = 1; i < AToken->NumArguments(); ++i) {
                if (i > 1)
                    Append(u", ");
                BuildExpr(AToken->Argument(i));
            }
            Append(u")");
            return;
        case toISNULL:
        case toISNOTNULL: return;
        case toLIKE:
        case toNOTLIKE:
            Append(u" ");
            BuildExpr(AToken->Argument(1));
            // The escape character is optional; its keyword is written only when the argument
            // exists.
            if (AToken->Argument(2) != nullptr) {
                Append(u" ESCAPE ");
                BuildExpr(AToken->Argument(2));
            }
            return;
        // The CONTAINS family ends here, with one operand after the words.
        default:
            Append(u" ");
            BuildExpr(AToken->Argument(1));
            return;
        }
    }
    case ttFUNCREF: AppendFunction(AToken); return;
    case ttQUERY: {
        // A query used as an operand is written on one line, without indentation, so that it
        // doesn't break up the expression around it.
        THLVRestore<int32_t> indentation(FIndentationLevel, -1);
        BuildQuery(AToken, true);
        return;
    }
    case ttROWVALUE:
        // The row brings its own parentheses. BuildInsert relies on this, as it adds only the
        // commas between the rows of VALUES.
        Append(u"(");
        for (int32_t i = 0; i < AToken->NumArguments(); ++i) {
            if (i > 0)
                Append(u", ");
            BuildExpr(AToken->Argument(i));
        }
        Append(u")");
        return;
    case ttUNARY:
        AppendTokenText(AToken);
        Append(u" ");
        // The operand may hang on either side of the token; the left side is taken first.
        BuildExpr(AToken->LeftToken() != nullptr ? AToken->LeftToken() : AToken->RightToken());
        return;
    default: AppendTokenText(AToken); return;
    }
}

// Writes a call as name, parenthesis, arguments. CASE is the exception, with END in place of
// parentheses, and several functions put keywords between their arguments.
void THLVExprBuilder::AppendFunction(THLVExprToken* AToken)
{
    const THLVTokenOperator op = AToken->TokenOperator;
    AppendTokenText(AToken);
    if (op == toEXISTS || op == toICASE)
        Append(u" ");
    if (op != toICASE)
        Append(u"(");
    auto arguments = [&](int32_t AFirst) {
        for (int32_t i = AFirst; i < AToken->NumArguments(); ++i) {
            if (i > AFirst)
                Append(u", ");
            BuildExpr(AToken->Argument(i));
        }
    };
    if (IsAggregateOperator(op)) {
        // TokenID carries two flags for aggregates: 1 is DISTINCT, 2 is ORDERED and 3 is both,
        // written in that order.
        if (AToken->TokenID == 1 || AToken->TokenID == 3)
            Append(u"DISTINCT ");
        if (AToken->TokenID == 2 || AToken->TokenID == 3)
            Append(u"ORDERED ");
        BuildExpr(AToken->Argument(0));
    } else if (op == toCAST) {
        BuildExpr(AToken->Argument(0));
        Append(u", ");
        if (THLVExprToken* type = AToken->Argument(1)) {
            const bool text = type->DataType() == HLV_TYPE_CHAR ||
                              (type->DataType() == HLV_TYPE_BLOB && type->SubType() == HLV_SUBTYPE_CLOB);
            String definition = GetDataTypeDefinition(type->DataType(), type->SubType(), type->Length(), type->Scale());
            // A type not yet validated keeps its length, precision and scale as arguments (a text type's second
            // argument is its collation).
            const int32_t sizeArguments = text ? 1 : 2;
            if (type->Length() == 0 && type->Scale() == 0 && type->Argument(0) != nullptr &&
                type->Argument(0)->TokenType == ttCONST) {
                // Cuts off any size already in the definition before the arguments are added, or
                // it would appear twice. When there is no parenthesis, find returns npos and the
                // whole name is kept. Arguments 18 and 2 then give (18, 2).
                definition = definition.substr(0, definition.find(u'('));
                definition += u"(";
                for (int32_t i = 0; i < sizeArguments && i < type->NumArguments() && type->Argument(i) != nullptr;
                     ++i)
                    definition += (i > 0 ? u", " : u"") + type->Argument(i)->TokenConstant;
                definition += u")";
            }
            Append(definition);
            // Here the collation name sits directly in the slot, without the clause token that
            // AppendCollateClause expects.
            if (text && type->Argument(1) != nullptr) {
                Append(u" COLLATE ");
                AppendTokenText(type->Argument(1));
            }
        }
        // The conversion options have fixed places: 2 for the date format, 3 for the time format,
        // 4 for the decimal character and 5 for the boolean literals. A null slot means that the
        // option wasn't given.
        if (THLVExprToken* date = AToken->Argument(2)) {
            Append(u" DATE FORMAT ");
            BuildExpr(date);
        }
        // The time token's own text is the format; its arguments 0 and 1 hold the AM and PM
        // literals, each optional.
        if (THLVExprToken* time = AToken->Argument(3)) {
            Append(u" TIME FORMAT ");
            AppendTokenText(time);
            if (time->Argument(0) != nullptr) {
                Append(u" AM LITERAL ");
                BuildExpr(time->Argument(0));
            }
            if (time->Argument(1) != nullptr) {
                Append(u" PM LITERAL ");
                BuildExpr(time->Argument(1));
            }
        }
        if (THLVExprToken* decimal = AToken->Argument(4)) {
            Append(u" DECIMAL CHAR ");
            BuildExpr(decimal);
        }
        // This token only holds the two literals and has no text of its own, so just the keyword
        // is written for it.
        if (THLVExprToken* boolean = AToken->Argument(5)) {
            Append(u" BOOLEAN");
            if (boolean->Argument(0) != nullptr) {
                Append(u" TRUE LITERAL ");
                BuildExpr(boolean->Argument(0));
            }
            if (boolean->Argument(1) != nullptr) {
                Append(u" FALSE LITERAL ");
                BuildExpr(boolean->Argument(1));
            }
        }
    } else if (op >= toEXTRACTDAY && op <= toEXTRACTYEAR) {
        Append(ExtractWord(op));
        Append(u", ");
        BuildExpr(AToken->Argument(0));
    } else if (op == toICASE) {
        // Conditions and results are two parallel lists: condition i belongs to result i. The ELSE
        // branch is an entry whose condition is the toDEFAULT token, so it needs no separate slot.
        THLVExprToken* options = AToken->Argument(0);
        THLVExprToken* results = AToken->Argument(1);
        AppendLineBreak();
        for (int32_t i = 0; options != nullptr && i < options->NumArguments(); ++i) {
            THLVExprToken* option = options->Argument(i);
            if (option != nullptr && option->TokenOperator == toDEFAULT)
                Append(u"ELSE");
            else {
                Append(u"WHEN ");
                BuildExpr(option);
                Append(u" THEN");
            }
            Append(u" ");
            BuildExpr(results != nullptr ? results->Argument(i) : nullptr);
            AppendLineBreak();
        }
        Append(u"END");
    } else if (op == toTRIMBOTH || op == toTRIMLEADING || op == toTRIMTRAILING) {
        // The side to trim comes from the operator, while both operands are ordinary arguments:
        // TRIM(BOTH x, y).
        Append(op == toTRIMBOTH ? u"BOTH" : op == toTRIMLEADING ? u"LEADING" : u"TRAILING");
        Append(u" ");
        BuildExpr(AToken->Argument(0));
        Append(u", ");
        BuildExpr(AToken->Argument(1));
    } else
        arguments(0);
    if (op != toICASE)
        Append(u")");
}

// ---- Plan text ----------------------------------------------------------------------------------------------------

void THLVExprBuilder::AppendHint(THLVExprToken* AToken)
{
    // Type 0 is the row scan, the only case where an index could help. No hint is given either
    // when the optimizer named no columns for one.
    if (AToken == nullptr || AToken->OptimizeType != 0 || AToken->OptimizeHintName.empty())
        return;
    AppendLineBreak();
    AppendLineBreak();
    Append(FormatText(u"Hint: Create index(es) (%s) on column(s) %s for possible better performance",
                      {AToken->OptimizeName, AToken->OptimizeHintName}));
}

// Describes how a condition is carried out: type 0 as a row scan, type 2 as an index scan. Other
// types write no scan sentence, though the partial match note and the hints may still appear.
void THLVExprBuilder::AppendPlanText(THLVExprToken* AToken)
{
    if (AToken->PartialLength != 0)
        Append(FormatText(u"Partial length match on %s char(s)", {IntegerToStr(AToken->PartialLength)}) + u" ");
    if (FIncludePlanCosts) {
        // The formats below take these by position: name, row or key count, then cost as a byte
        // size.
        const TStringArray args = {AToken->OptimizeName, IntegerToStr(AToken->OptimizeCount),
                                   FormatByteSize(AToken->OptimizeCost)};
        // A row scan whose LastOptimizeType isn't 0 had index scans that were given up because of
        // cost, and the text says so.
        if (AToken->OptimizeType == 0)
            Append(FormatText(AToken->LastOptimizeType != 0
                                  ? u"Row scan with one or more index scans eliminated due to cost (%s): %s rows, %s "
                                    u"estimated cost"
                                  : u"Row scan (%s): %s rows, %s estimated cost",
                              args));
        else if (AToken->OptimizeType == 2)
            Append(FormatText(u"Index scan (%s): %s keys, %s estimated cost", args));
    } else if (AToken->OptimizeType == 0)
        Append(FormatText(AToken->LastOptimizeType != 0
                              ? u"Row scan with one or more index scans eliminated due to cost (%s)"
                              : u"Row scan (%s)",
                          {AToken->OptimizeName}));
    else if (AToken->OptimizeType == 2)
        Append(FormatText(u"Index scan (%s)", {AToken->OptimizeName}));
    const bool andOr = AToken->TokenType == ttBINARY && (AToken->TokenOperator == toAND || AToken->TokenOperator == toOR);
    THLVExprToken* left = AToken->LeftToken();
    THLVExprToken* right = AToken->RightToken();
    // One hint is enough for a single predicate, or for an AND or OR whose two sides share the
    // same scan type and name. Otherwise each side gets its own hint; AppendHint ignores a missing
    // side.
    if (!andOr || (left != nullptr && right != nullptr && left->OptimizeType == right->OptimizeType &&
                   SameText(left->OptimizeName, right->OptimizeName)))
        AppendHint(AToken);
    else {
        AppendHint(left);
        AppendHint(right);
    }
}

// ---- Queries ------------------------------------------------------------------------------------------------------

void THLVExprBuilder::AppendOrderItems(THLVExprToken* AClause)
{
    // Serves both GROUP BY and ORDER BY. Each item keeps its expression in argument 0, a collation
    // in 1 and a direction in 2; without a direction, neither ASC nor DESC is written.
    for (int32_t i = 0; i < AClause->NumArguments(); ++i) {
        THLVExprToken* item = AClause->Argument(i);
        if (item == nullptr)
            continue;
        if (i > 0)
            Append(u", ");
        BuildExpr(item->Argument(0));
        if (THLVExprToken* collate = item->Argument(1))
            AppendCollateClause(collate);
        if (THLVExprToken* order = item->Argument(2)) {
            if (order->TokenOperator == toASC)
                Append(u" ASC");
            else if (order->TokenOperator == toDESC)
                Append(u" DESC");
        }
    }
}

// Gathers conditions from two places into one WHERE clause: those attached to the tables in FROM,
// then those of the query itself. Join conditions aren't included, as BuildQuery writes them after
// ON.
void THLVExprBuilder::AppendWhere(THLVExprToken* AQuery)
{
    // Shared by all calls of the lambda, so WHERE is written once, before the first condition
    // found anywhere, and not at all if there is none. One table condition and two query
    // conditions give WHERE a AND b AND c.
    bool first = true;
    auto add = [&](THLVExprToken* AConditions) {
        for (int32_t i = 0; AConditions != nullptr && i < AConditions->NumArguments(); ++i) {
            THLVExprToken* condition = AConditions->Argument(i);
            if (condition == nullptr)
                continue;
            if (first) {
                AppendLineBreak();
                Append(u"WHERE ");
                first = false;
            } else
                Append(u" AND ");
            // No parentheses are added around a condition here; BuildExpr writes them from the
            // token's own mark.
            BuildExpr(condition);
        }
    };
    THLVExprToken* from = AQuery->Argument(HLV_QUERY_SLOT_FROM);
    for (int32_t i = 0; from != nullptr && i < from->NumArguments(); ++i)
        if (THLVExprToken* table = from->Argument(i))
            add(table->Argument(HLV_TABLE_SLOT_CONDITIONS));
    add(AQuery->Argument(HLV_QUERY_SLOT_WHERE));
}

// Writes the clauses in the order of the SQL syntax, whatever the order of their slots.
// ANoLineBreaks forces a single line; false keeps the current setting, so a query nested in a
// one-line query stays on one line too.
void THLVExprBuilder::BuildQuery(THLVExprToken* AToken, bool ANoLineBreaks)
{
    if (AToken == nullptr)
        return;
    THLVNestingGuard guard(AToken);
    // A query in a set operation carries the operator that comes before it. For A UNION B, A
    // reaches B through its set operation slot, and B writes UNION ahead of its own SELECT.
    if (THLVExprToken* setOperator = AToken->Argument(HLV_QUERY_SLOT_SET_OPERATOR)) {
        const char16_t* words = nullptr;
        switch (setOperator->TokenOperator) {
        case toEXCEPT: words = u"EXCEPT"; break;
        case toEXCEPTALL: words = u"EXCEPT ALL"; break;
        case toINTERSECT: words = u"INTERSECT"; break;
        case toINTERSECTALL: words = u"INTERSECT ALL"; break;
        case toUNION: words = u"UNION"; break;
        case toUNIONALL: words = u"UNION ALL"; break;
        default: break;
        }
        if (words != nullptr) {
            Append(words);
            AppendLineBreak();
        }
    }
    if (AToken->Parentheses)
        Append(u"(");
    // Set only after the operator's line break, which still follows the setting of the surrounding
    // query. Correlated and uncorrelated subqueries are always put on one line.
    THLVRestore<bool> lineBreaks(FIncludeLineBreaks, ANoLineBreaks || AToken->TokenOperator == toCORRELATED ||
                                                          AToken->TokenOperator == toUNCORRELATED
                                                      ? false
                                                      : FIncludeLineBreaks);
    THLVExprToken* list = AToken->Argument(HLV_QUERY_SLOT_SELECT);
    Append(list != nullptr && list->TokenOperator == toDISTINCT ? u"SELECT DISTINCT" : u"SELECT ALL");
    // A flag is used instead of the index because hidden columns are skipped: with the first
    // column hidden, testing i > 0 would write a comma right after SELECT.
    bool firstColumn = true;
    for (int32_t i = 0; list != nullptr && i < list->NumArguments(); ++i) {
        THLVExprToken* column = list->Argument(i);
        if (column == nullptr || column->Hidden)
            continue;
        if (!firstColumn)
            Append(u",");
        firstColumn = false;
        AppendLineBreak();
        BuildExpr(column->Argument(0));
        if (!column->CorrelationName.empty())
            Append(u" AS " + QuotedName(column->CorrelationName));
    }
    if (THLVExprToken* into = AToken->Argument(HLV_QUERY_SLOT_INTO)) {
        AppendLineBreak();
        Append(u"INTO");
        for (int32_t i = 0; i < into->NumArguments(); ++i) {
            if (i > 0)
                Append(u",");
            Append(u" ");
            if (THLVExprToken* target = into->Argument(i))
                AppendTokenText(target);
        }
    }
    if (THLVExprToken* from = AToken->Argument(HLV_QUERY_SLOT_FROM)) {
        AppendLineBreak();
        Append(u"FROM");
        bool anyWritten = false;
        bool previousJoinsWritten = false;
        for (int32_t i = 0; i < from->NumArguments(); ++i) {
            THLVExprToken* table = from->Argument(i);
            if (table == nullptr)
                continue;
            // A table that a join brings in is left out of the comma list, but its own joins are
            // still written below, so a chain of joins isn't cut short.
            const bool written = !IsJoinTarget(AToken, table);
            if (written) {
                if (anyWritten) {
                    Append(u",");
                    // After a table with JOIN clauses the next one starts on a new line; plain
                    // tables share a line. The flag is reset only when a table is written, so
                    // joins hanging on a skipped table count as well.
                    if (previousJoinsWritten)
                        AppendLineBreak();
                    else
                        Append(u" ");
                } else
                    Append(u" ");
                AppendTokenText(table);
                anyWritten = true;
                previousJoinsWritten = false;
            }
            THLVExprToken* joins = table->Argument(HLV_TABLE_SLOT_JOINS);
            bool firstJoin = true;
            for (int32_t j = 0; joins != nullptr && j < joins->NumArguments(); ++j) {
                THLVExprToken* join = joins->Argument(j);
                // A cross join has no ON condition to write; its target appears in the comma list
                // instead.
                if (join == nullptr || join->TokenOperator == toCROSSJOIN)
                    continue;
                // The first join stays on the line of its table. Later joins, and those of a table
                // not written here, start a new line.
                if (firstJoin && written)
                    Append(u" ");
                else
                    AppendLineBreak();
                firstJoin = false;
                Append(join->TokenOperator == toINNERJOIN       ? u"INNER JOIN "
                       : join->TokenOperator == toLEFTOUTERJOIN ? u"LEFT OUTER JOIN "
                                                                : u"RIGHT OUTER JOIN ");
                if (join->TargetToken != nullptr)
                    AppendTokenText(join->TargetToken);
                Append(u" ON");
                // A join keeps its conditions as a list of arguments, joined with AND.
                for (int32_t k = 0; k < join->NumArguments(); ++k) {
                    if (k > 0)
                        Append(u" AND");
                    Append(u" ");
                    BuildExpr(join->Argument(k));
                }
                previousJoinsWritten = true;
            }
        }
    }
    AppendWhere(AToken);
    if (THLVExprToken* groupBy = AToken->Argument(HLV_QUERY_SLOT_GROUP_BY); groupBy != nullptr &&
                                                                           groupBy->NumArguments() > 0) {
        AppendLineBreak();
        Append(u"GROUP BY ");
        AppendOrderItems(groupBy);
    }
    // HAVING is a single expression in its slot, not a list like the WHERE conditions.
    if (THLVExprToken* having = AToken->Argument(HLV_QUERY_SLOT_HAVING)) {
        AppendLineBreak();
        Append(u"HAVING ");
        BuildExpr(having);
    }
    // The next query is written before this one's ORDER BY, so the ordering stands at the end,
    // after the last SELECT of the set operation.
    if (THLVExprToken* next = AToken->Argument(HLV_QUERY_SLOT_SET_OPERATION)) {
        AppendLineBreak();
        BuildQuery(next, false);
    }
    if (THLVExprToken* orderBy = AToken->Argument(HLV_QUERY_SLOT_ORDER_BY); orderBy != nullptr &&
                                                                           orderBy->NumArguments() > 0) {
        AppendLineBreak();
        Append(u"ORDER BY ");
        AppendOrderItems(orderBy);
    }
    // All arguments from this slot on are options, written in the order they are stored. Empty
    // slots and unknown operators are passed over.
    for (int32_t i = HLV_QUERY_SLOT_FIRST_OPTION; i < AToken->NumArguments(); ++i) {
        THLVExprToken* option = AToken->Argument(i);
        if (option == nullptr)
            continue;
        switch (option->TokenOperator) {
        case toJOININDEXTHRESHHOLD:
            AppendLineBreak();
            Append(u"JOININDEXTHRESHHOLD ");
            BuildExpr(option->Argument(0));
            break;
        case toJOINOPTIMIZECOSTS:
            AppendLineBreak();
            Append(u"JOINOPTIMIZECOSTS");
            break;
        case toNOJOINOPTIMIZE:
            AppendLineBreak();
            Append(u"NOJOINOPTIMIZE");
            break;
        case toRANGE:
            AppendLineBreak();
            // The bounds may be parameters: written as expressions.
            Append(u"RANGE ");
            BuildExpr(option->Argument(0));
            // The second bound is optional; without it RANGE has a single value and no TO.
            if (option->Argument(1) != nullptr) {
                Append(u" TO ");
                BuildExpr(option->Argument(1));
            }
            break;
        default: break;
        }
    }
    if (AToken->Parentheses)
        Append(u")");
}

// ---- Statements ---------------------------------------------------------------------------------------------------

void THLVExprBuilder::AppendTargetTable(THLVExprToken* AQuery)
{
    // The target of an INSERT, UPDATE or DELETE is the first table in the FROM slot of its inner
    // query. Nothing is written if any link on the way is null.
    THLVExprToken* from = AQuery != nullptr ? AQuery->Argument(HLV_QUERY_SLOT_FROM) : nullptr;
    if (THLVExprToken* table = from != nullptr ? from->Argument(0) : nullptr)
        AppendTokenText(table);
}

// Entry point for a whole statement. The three DML statements have their own builders; any other
// token is written as an expression, so a query passed here comes out on one line.
void THLVExprBuilder::BuildStatement(THLVExprToken* AToken)
{
    if (AToken == nullptr)
        return;
    if (AToken->TokenType != ttDYNSTATEMENT) {
        BuildExpr(AToken);
        return;
    }
    switch (AToken->TokenOperator) {
    case toDELETE: BuildDelete(AToken); return;
    case toINSERT: BuildInsert(AToken); return;
    case toUPDATE: BuildUpdate(AToken); return;
    default: return;
    }
}

void THLVExprBuilder::BuildInsert(THLVExprToken* AToken)
{
    // All three DML statements wrap a query token in argument 0 and reuse its slots. For INSERT
    // the select slot holds the target columns.
    THLVExprToken* query = AToken->Argument(0);
    if (query == nullptr)
        return;
    AppendLineBreak();
    Append(u"INSERT INTO ");
    AppendTargetTable(query);
    // An empty column list (all columns) is not written: "()" would not parse.
    THLVExprToken* columns = query->Argument(HLV_QUERY_SLOT_SELECT);
    if (columns != nullptr && columns->NumArguments() > 0) {
        AppendLineBreak();
        Append(u"(");
        for (int32_t i = 0; i < columns->NumArguments(); ++i) {
            if (i > 0)
                Append(u", ");
            if (THLVExprToken* column = columns->Argument(i))
                AppendTokenText(column);
        }
        Append(u")");
    }
    // INSERT from a query ends here: the source query takes the place of VALUES and follows the
    // current line break setting.
    if (THLVExprToken* source = query->Argument(HLV_QUERY_SLOT_SOURCE); source != nullptr &&
                                                                        source->TokenType == ttQUERY) {
        AppendLineBreak();
        BuildQuery(source, false);
        return;
    }
    AppendLineBreak();
    Append(u"VALUES ");
    // Each argument is one row, so several rows become a comma-separated list after a single
    // VALUES.
    THLVExprToken* rows = query->Argument(HLV_QUERY_SLOT_VALUES);
    for (int32_t i = 0; rows != nullptr && i < rows->NumArguments(); ++i) {
        if (i > 0)
            Append(u", ");
        BuildExpr(rows->Argument(i));
    }
}

void THLVExprBuilder::BuildUpdate(THLVExprToken* AToken)
{
    THLVExprToken* query = AToken->Argument(0);
    if (query == nullptr)
        return;
    AppendLineBreak();
    Append(u"UPDATE ");
    AppendTargetTable(query);
    AppendLineBreak();
    Append(u"SET ");
    // The select slot holds the columns and the values slot the new values, paired by index:
    // columns a and b with values 1 and 2 give a = 1, b = 2.
    THLVExprToken* columns = query->Argument(HLV_QUERY_SLOT_SELECT);
    THLVExprToken* values = query->Argument(HLV_QUERY_SLOT_VALUES);
    for (int32_t i = 0; columns != nullptr && i < columns->NumArguments(); ++i) {
        if (i > 0) {
            Append(u",");
            AppendLineBreak();
        }
        BuildExpr(columns->Argument(i));
        Append(u" = ");
        BuildExpr(values != nullptr ? values->Argument(i) : nullptr);
    }
    // The conditions the validator placed on the target table are the statement's WHERE clause too.
    AppendWhere(query);
}

// Needs only the target table and the conditions; the select and values slots aren't read. Without
// conditions AppendWhere adds nothing, and the statement covers the whole table.
void THLVExprBuilder::BuildDelete(THLVExprToken* AToken)
{
    THLVExprToken* query = AToken->Argument(0);
    if (query == nullptr)
        return;
    AppendLineBreak();
    Append(u"DELETE FROM ");
    AppendTargetTable(query);
    // The conditions the validator placed on the target table are the statement's WHERE clause too.
    AppendWhere(query);
}

} // namespace hlv
