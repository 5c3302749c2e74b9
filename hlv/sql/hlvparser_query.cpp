// The query parser: SELECT (and TABLE name) into one ttQUERY token with its fixed slots: select list, INTO, FROM
// tables with their joins, WHERE, GROUP BY, HAVING, a chained set operation, ORDER BY and the query options.
#include "hlv/common/hlvstring.h"
#include "hlv/sql/hlvparser.h"

namespace hlv {

namespace {

// Turns a SELECT or TABLE query into one ttQUERY token whose arguments are found by position, so a
// clause that is not written still adds an empty argument. ParseQuery reads the clauses in text
// order, with helpers for their items, and comes back to itself through derived tables and set
// operands. The option set handed down decides what each clause accepts. A token belongs to the
// tree once it is added there; plain pointers then link joins to their tables. Text that a query
// does not take is left unread for its caller.
bool IsWildcardColumn(const THLVExprToken* AToken)
{
    return AToken != nullptr && AToken->TokenType == ttCOLUMNREF && AToken->Name == u"*";
}

} // namespace

THLVTokenTree THLVExprParser::ParseQuery(THLVParseOptions AOptions)
{
    // Lives until the return. Derived tables and set operands recurse through here, so each level
    // of query holds its own object, and the TABLE form is parsed under it too.
    TNesting nesting(*this);
    if (IsKeyword(u"TABLE"))
        return ParseTableQuery(AOptions);
    if (!IsKeyword(u"SELECT"))
        ErrorExpected(u"SELECT, TABLE");
    NextToken();
    // Aggregates are switched off for the query as a whole, so a nested query does not inherit
    // them from the clause around it. The select list and HAVING switch them on again for
    // themselves.
    const THLVParseOptions base = AOptions - poAllowAggregates;
    // Taken after SELECT has been passed, so the query is placed at the token that follows the
    // keyword.
    const THLVTokenPosition position = CurrentPosition();
    THLVTokenTree query = NewTokenAt(ttQUERY, toNONE, position);
    // The slots up to the options in one allocation.
    query->GrowArgumentTokens(HLV_QUERY_SLOT_FIRST_OPTION + 1);
    query->AddArgument(NewTokenAt(ttCLAUSE, toNONE, position).release());
    query->AddArgument(NewTokenAt(ttCLAUSE, toNONE, position).release());
    // Select list.
    THLVTokenOperator quantifier = toALL;
    if (SkipKeyword(u"DISTINCT"))
        quantifier = toDISTINCT;
    else
        SkipKeyword(u"ALL");
    {
        THLVTokenTree list = NewToken(ttCLAUSE, quantifier);
        // Only the select list accepts the wildcard column. Plain parameters are taken out here
        // and query parameters put in their place.
        const THLVParseOptions columnOptions =
            base - poAllowParameters + poAllowAggregates + poAllowAllColumns + poAllowQueryParameters;
        do
            list->AddArgument(ParseSelectColumn(columnOptions).release());
        while (SkipListComma(*list));
        query->AddArgument(list.release());
    }
    // Two arguments that stay empty here. With the two clauses and the select list before them
    // they bring INTO to index 5 and FROM to index 6, the same as in ParseTableQuery.
    query->AddArgument(nullptr);
    query->AddArgument(nullptr);
    // INTO targets.
    if (IsKeyword(u"INTO")) {
        // Derived tables and set operands are parsed without poAllowInto, so an INTO inside them
        // ends up in this error.
        if (!AOptions.Has(poAllowInto))
            ErrorInvalid(u"INTO clause not allowed");
        NextToken();
        THLVTokenTree into = NewToken(ttCLAUSE);
        do
            into->AddArgument(ParsePrimary({poAllowParameters}).release());
        while (SkipSymbol(u','));
        query->AddArgument(into.release());
    } else
        query->AddArgument(nullptr);
    // A set operand must not read ORDER BY: in a UNION b ORDER BY x the operand b leaves ORDER
    // unread, and the first query picks it up below.
    const THLVParseOptions setOptions = base + poNoOrderBy - poAllowInto;
    if (!SkipKeyword(u"FROM")) {
        // Without FROM the query ends after an optional set operation. The loop fills FROM, WHERE,
        // GROUP BY and HAVING with empty arguments so that the set operation still lands in its
        // own slot; a WHERE or a query option written here stays unread.
        for (int32_t slot = HLV_QUERY_SLOT_FROM; slot <= HLV_QUERY_SLOT_HAVING; ++slot)
            query->AddArgument(nullptr);
        query->AddArgument(ParseSetOperation(setOptions).release());
        query->AddArgument(nullptr);
        return query;
    }
    // FROM: every table of the query in text order; joins hang under the table they start from.
    {
        THLVTokenTree from = NewToken(ttCLAUSE);
        // Kept because release() empties the smart pointer. The query owns the clause from here
        // on, so an error further down frees it with the rest of the tree.
        THLVExprToken* fromClause = from.get();
        query->AddArgument(from.release());
        THLVExprToken* previousFirst = nullptr;
        do {
            THLVTokenTree firstTable = ParseFromTable(base);
            THLVExprToken* first = firstTable.get();
            fromClause->AddArgument(firstTable.release());
            if (previousFirst != nullptr) {
                // A comma is stored as a cross join under the first table of the previous group,
                // not under the last one joined there. FROM a JOIN b ON x, c LEFT JOIN d ON y
                // gives the tables a, b, c, d; a holds INNER to b and then CROSS to c, and c holds
                // LEFT to d.
                THLVTokenTree cross = NewToken(ttJOIN, toCROSSJOIN);
                cross->TargetToken = first;
                previousFirst->Argument(HLV_TABLE_SLOT_JOINS)->AddArgument(cross.release());
            }
            THLVExprToken* last = first;
            for (;;) {
                // Left unset on purpose until a branch picks it. The FULL branch sets nothing, so
                // this relies on ErrorInvalid not returning.
                THLVTokenOperator kind;
                if (SkipKeyword(u"JOIN"))
                    kind = toINNERJOIN;
                else if (SkipKeyword(u"INNER")) {
                    ExpectKeyword(u"JOIN");
                    kind = toINNERJOIN;
                } else if (IsKeyword(u"LEFT") || IsKeyword(u"RIGHT")) {
                    // Must be read before NextToken, while the current token still tells LEFT from
                    // RIGHT.
                    kind = IsKeyword(u"LEFT") ? toLEFTOUTERJOIN : toRIGHTOUTERJOIN;
                    NextToken();
                    SkipKeyword(u"OUTER");
                    ExpectKeyword(u"JOIN");
                } else if (IsKeyword(u"FULL"))
                    ErrorInvalid(u"FULL OUTER JOINs not supported");
                else
                    break;
                THLVTokenTree joinTree = NewToken(ttJOIN, kind);
                THLVExprToken* join = joinTree.get();
                // The join is added to the table it starts from before the joined table is parsed,
                // so its place in the list follows the text.
                last->Argument(HLV_TABLE_SLOT_JOINS)->AddArgument(joinTree.release());
                THLVTokenTree joinedTable = ParseFromTable(base);
                THLVExprToken* joined = joinedTable.get();
                fromClause->AddArgument(joinedTable.release());
                // The link to the joined table does not own it; the FROM clause does. The join's
                // own argument is its ON condition.
                join->TargetToken = joined;
                ExpectKeyword(u"ON");
                join->AddArgument(ParseJoinCondition(base).release());
                // The next join starts from the table just joined: in a JOIN b ON x JOIN c ON y
                // the second join hangs under b, not under a.
                last = joined;
            }
            previousFirst = first;
        } while (SkipSymbol(u','));
    }
    // WHERE
    if (IsKeyword(u"WHERE")) {
        NextToken();
        // WHERE wraps its condition in a clause token, while the HAVING slot below holds the
        // condition itself. Code that walks the slots has to treat the two differently.
        THLVTokenTree where = NewToken(ttCLAUSE);
        where->AddArgument(ParseWhereCondition(base).release());
        query->AddArgument(where.release());
    } else
        query->AddArgument(nullptr);
    // GROUP BY
    if (IsKeyword(u"GROUP")) {
        NextToken();
        ExpectKeyword(u"BY");
        THLVTokenTree group = NewToken(ttCLAUSE);
        do
            group->AddArgument(ParseGroupByItem(base).release());
        while (SkipListComma(*group));
        query->AddArgument(group.release());
    } else
        query->AddArgument(nullptr);
    // HAVING
    if (SkipKeyword(u"HAVING"))
        query->AddArgument(ParseHavingCondition(base).release());
    else
        query->AddArgument(nullptr);
    // Read before ORDER BY, because an ORDER BY after the last operand closes the whole chain.
    query->AddArgument(ParseSetOperation(setOptions).release());
    // ORDER BY (after a set operation it belongs to the first query)
    if (!AOptions.Has(poNoOrderBy) && IsKeyword(u"ORDER")) {
        NextToken();
        ExpectKeyword(u"BY");
        THLVTokenTree order = NewToken(ttCLAUSE);
        do
            order->AddArgument(ParseOrderByItem(base).release());
        while (SkipListComma(*order));
        query->AddArgument(order.release());
    } else
        query->AddArgument(nullptr);
    // Options, in this order.
    if (IsKeyword(u"RANGE"))
        query->AddArgument(ParseRangeOption(AOptions).release());
    // Options are added only when written, so from HLV_QUERY_SLOT_FIRST_OPTION on the index says
    // nothing about the kind. With RANGE left out, NOJOINOPTIMIZE takes the first option slot; the
    // clause's operator tells them apart. Written in another order, the later keyword stays
    // unread.
    if (IsKeyword(u"NOJOINOPTIMIZE")) {
        query->AddArgument(NewToken(ttCLAUSE, toNOJOINOPTIMIZE).release());
        NextToken();
    }
    if (IsKeyword(u"JOINOPTIMIZECOSTS")) {
        query->AddArgument(NewToken(ttCLAUSE, toJOINOPTIMIZECOSTS).release());
        NextToken();
    }
    if (IsKeyword(u"JOININDEXTHRESHHOLD")) {
        THLVTokenTree option = NewToken(ttCLAUSE, toJOININDEXTHRESHHOLD);
        NextToken();
        option->AddArgument(ParsePrimary(base).release());
        query->AddArgument(option.release());
    }
    return query;
}

// TABLE name: SELECT * FROM name.
THLVTokenTree THLVExprParser::ParseTableQuery(THLVParseOptions AOptions)
{
    // The name's position is used for the tokens made up here, since no text stands behind them.
    NextToken();
    const THLVTokenPosition position = CurrentPosition();
    THLVTokenTree query = NewTokenAt(ttQUERY, toNONE, position);
    query->AddArgument(NewTokenAt(ttCLAUSE, toNONE, position).release());
    query->AddArgument(NewTokenAt(ttCLAUSE, toNONE, position).release());
    {
        THLVTokenTree list = NewTokenAt(ttCLAUSE, toALL, position);
        THLVTokenTree column = NewTokenAt(ttSELECTCOLUMN, toNONE, position);
        column->TokenConstant = u"*";
        // Built to pass IsWildcardColumn, with the same "*" text that ParseSelectColumn stores for
        // a written wildcard.
        THLVTokenTree wildcard = NewTokenAt(ttCOLUMNREF, toNONE, position);
        wildcard->Name = u"*";
        wildcard->AddArgument(nullptr);
        wildcard->AddArgument(nullptr);
        column->AddArgument(wildcard.release());
        list->AddArgument(column.release());
        query->AddArgument(list.release());
    }
    query->AddArgument(nullptr);
    query->AddArgument(nullptr);
    query->AddArgument(nullptr);
    {
        THLVTokenTree from = NewTokenAt(ttCLAUSE, toNONE, position);
        // Goes through ParseFromTable, so a correlation name or a derived table is accepted here
        // as well. Joins are not read, but the table still has its empty joins clause.
        from->AddArgument(ParseFromTable(AOptions - poAllowAggregates).release());
        query->AddArgument(from.release());
    }
    // No clause after the table is read. The empty arguments run up to ORDER BY, so the token is
    // as long as that of a SELECT without options.
    for (int32_t slot = HLV_QUERY_SLOT_WHERE; slot <= HLV_QUERY_SLOT_ORDER_BY; ++slot)
        query->AddArgument(nullptr);
    return query;
}

THLVTokenTree THLVExprParser::ParseSelectColumn(THLVParseOptions AOptions)
{
    THLVTokenTree column = NewToken(ttSELECTCOLUMN);
    // The capture is closed before the correlation name is looked at, so the stored text is that
    // of the expression alone.
    BeginCapture();
    THLVTokenTree expression = ParseExpression(AOptions);
    const String text = EndCapture();
    const bool wildcard = IsWildcardColumn(expression.get());
    // A wildcard is stored as a bare "*", whatever text was captured for it.
    column->TokenConstant = wildcard ? String(u"*") : text;
    column->AddArgument(expression.release());
    if (IsKeyword(u"AS")) {
        if (wildcard)
            ErrorInvalid(u"columns wildcard (*) not allowed");
        NextToken();
        if (!IsNameToken())
            ErrorExpected(u"column correlation name");
        column->CorrelationName = TokenValue();
        // Without AS, a name after the expression is taken as the correlation name. The listed
        // keywords must be kept out, or SELECT a FROM t would name the column FROM.
        NextToken();
    } else if (IsNameToken() && !IsOneOfKeywords({u"INTO", u"FROM", u"UNION", u"INTERSECT", u"EXCEPT"})) {
        column->CorrelationName = TokenValue();
        NextToken();
    }
    return column;
}

// The table's three arguments: the derived query (or empty), its own conditions, its joins.
void THLVExprParser::AddTableClauses(THLVExprToken* ATable, THLVTokenTree AQuery)
{
    // The clauses have no text of their own and borrow the table's position.
    const THLVTokenPosition position{ATable->Line, ATable->Col, ATable->ExprPos};
    // An empty query still takes up the first argument. The joins clause must exist before
    // ParseQuery goes on, as it adds joins to it without a check.
    ATable->AddArgument(AQuery.release());
    ATable->AddArgument(NewTokenAt(ttCLAUSE, toNONE, position).release());
    ATable->AddArgument(NewTokenAt(ttCLAUSE, toNONE, position).release());
}

THLVTokenTree THLVExprParser::ParseFromTable(THLVParseOptions AOptions)
{
    if (IsSymbol(u'('))
        return ParseDerivedTable(AOptions);
    THLVTokenTree table = ParseTableName(AOptions);
    ParseCorrelationName(table.get(), false);
    AddTableClauses(table.get(), nullptr);
    return table;
}

THLVTokenTree THLVExprParser::ParseDerivedTable(THLVParseOptions AOptions)
{
    NextToken();
    // TABLE name is not accepted in parentheses after FROM, though ParseQuery itself would take
    // it.
    if (!IsKeyword(u"SELECT"))
        ErrorExpected(u"SELECT");
    if (!AOptions.Has(poAllowQueries))
        ErrorInvalid(u"query expression not allowed");
    THLVTokenTree table = NewToken(ttTABLEREF, toDERIVED);
    BeginCapture();
    // ORDER BY is allowed again even when the outer query is a set operand, since the parentheses
    // mark where it belongs. The captured text lies between the parentheses and leaves them out.
    THLVTokenTree query = ParseQuery(AOptions - poNoOrderBy - poAllowInto);
    table->TokenConstant = EndCapture();
    ExpectSymbol(u')');
    table->Parentheses = true;
    AddTableClauses(table.get(), std::move(query));
    // Comes after the closing parenthesis and is required: a derived table has no other name.
    ParseCorrelationName(table.get(), true);
    return table;
}

THLVTokenTree THLVExprParser::ParseTableName(THLVParseOptions AOptions)
{
    // The caller's options decide about qualifiers. Only the type changes, so a table in a query
    // can be told from the ttTABLE of a statement.
    THLVTokenTree table = ParseTableObjectName(AOptions, String());
    table->TokenType = ttTABLEREF;
    return table;
}

void THLVExprParser::ParseCorrelationName(THLVExprToken* AToken, bool ARequired)
{
    // After AS a name token is taken without a look at the keyword list. Without AS the words that
    // can follow a table must be excluded: in CREATE VIEW v AS SELECT * FROM t DESCRIPTION 'x' the
    // table would otherwise be called DESCRIPTION and the view would lose its description.
    bool alias = false;
    if (SkipKeyword(u"AS")) {
        if (!IsNameToken())
            ErrorExpected(u"table or query correlation name");
        alias = true;
    } else if (IsNameToken() &&
               !IsOneOfKeywords({u"SET", u"LEFT", u"RIGHT", u"INNER", u"FULL", u"JOIN", u"ON", u"WHERE", u"ORDER",
                                 u"GROUP", u"HAVING", u"RANGE", u"NOJOINOPTIMIZE", u"JOINOPTIMIZECOSTS",
                                 u"JOININDEXTHRESHHOLD", u"UNION", u"INTERSECT", u"EXCEPT", u"DESCRIPTION",
                                 u"VERSION", u"ATTRIBUTES", u"WITH", u"WITHOUT"}))
        alias = true;
    if (!alias) {
        if (ARequired)
            ErrorExpected(u"table or query correlation name");
        return;
    }
    AToken->CorrelationName = TokenValue();
    // A table keeps its real name beside the correlation name; a derived table gets the
    // correlation name for both.
    if (AToken->TokenOperator == toDERIVED)
        AToken->Name = AToken->CorrelationName;
    NextToken();
}

// The caller passes options without aggregates, so ON takes row values but neither aggregates nor
// what poAllowContains permits in WHERE.
THLVTokenTree THLVExprParser::ParseJoinCondition(THLVParseOptions AOptions)
{
    return ParseExpression(AOptions + poAllowRowValues);
}

THLVTokenTree THLVExprParser::ParseWhereCondition(THLVParseOptions AOptions)
{
    return ParseExpression(AOptions + poAllowRowValues + poAllowContains);
}

// Puts back the aggregates that ParseQuery removed; besides the select list this is the only
// clause that does.
THLVTokenTree THLVExprParser::ParseHavingCondition(THLVParseOptions AOptions)
{
    return ParseExpression(AOptions + poAllowRowValues + poAllowAggregates);
}

THLVTokenTree THLVExprParser::ParseGroupByItem(THLVParseOptions AOptions)
{
    (void)AOptions;
    THLVTokenTree item = NewToken(ttSELECTCOLUMNREF);
    // The options are fixed and ignore those of the caller. poNoCollationRef keeps the expression
    // from taking COLLATE, which the next call stores as the item's second argument.
    item->AddArgument(ParseExpression({poAllowQueries, poAllowTableQualifier, poNoCollationRef}).release());
    ParseCollationAndDirection(item.get(), THLVParseOptions());
    return item;
}

THLVTokenTree THLVExprParser::ParseOrderByItem(THLVParseOptions AOptions)
{
    (void)AOptions;
    THLVTokenTree item = NewToken(ttSELECTCOLUMNREF);
    item->AddArgument(ParseExpression({poAllowQueries, poAllowTableQualifier, poNoCollationRef}).release());
    // Adds a third argument for the direction, which a GROUP BY item does not have.
    ParseCollationAndDirection(item.get(), {poAllowDirection});
    return item;
}

// Returns empty and reads nothing when no set keyword follows, so the caller can store the result
// in the slot as it is.
THLVTokenTree THLVExprParser::ParseSetOperation(THLVParseOptions AOptions)
{
    THLVTokenOperator op;
    bool all = false;
    if (IsKeyword(u"UNION"))
        op = toUNION;
    else if (IsKeyword(u"EXCEPT"))
        op = toEXCEPT;
    else if (IsKeyword(u"INTERSECT"))
        op = toINTERSECT;
    else
        return nullptr;
    NextToken();
    if (SkipKeyword(u"ALL"))
        all = true;
    if (all)
        op = op == toUNION ? toUNIONALL : op == toEXCEPT ? toEXCEPTALL : toINTERSECTALL;
    return ParseSetOperand(AOptions, op);
}

THLVTokenTree THLVExprParser::ParseSetOperand(THLVParseOptions AOptions, THLVTokenOperator ASetOperator)
{
    const bool parenthesized = SkipSymbol(u'(');
    // Begins after the opening parenthesis and ends before the closing one. For a UNION b UNION c
    // the text kept for b also covers UNION c, since c is parsed inside b.
    BeginCapture();
    THLVTokenTree query = ParseQuery(AOptions);
    query->TokenConstant = EndCapture();
    if (parenthesized) {
        ExpectSymbol(u')');
        query->Parentheses = true;
    }
    // The operator is written on the right-hand query: in a UNION ALL b it is b that carries
    // toUNIONALL, while a keeps toNONE. Both forms of query must therefore fill this slot with a
    // token.
    query->Argument(HLV_QUERY_SLOT_SET_OPERATOR)->TokenOperator = ASetOperator;
    return query;
}

THLVTokenTree THLVExprParser::ParseRangeOption(THLVParseOptions AOptions)
{
    if (AOptions.Has(poNoRange))
        ErrorInvalid(u"RANGE clause not allowed");
    NextToken();
    // Bounds may be parameters even where the caller's options forbid them.
    const THLVParseOptions bounds = AOptions - poAllowAggregates + poAllowParameters;
    THLVTokenTree range = NewToken(ttCLAUSE, toRANGE);
    range->AddArgument(ParsePrimary(bounds).release());
    // The second argument is empty when TO is missing, so the clause has two arguments in either
    // case.
    range->AddArgument(SkipKeyword(u"TO") ? ParsePrimary(bounds).release() : nullptr);
    return range;
}

} // namespace hlv
