// Data manipulation and transfer statements: SELECT and TABLE as statements, INSERT, UPDATE and DELETE (each built
// on a query token so that the executor resolves them like queries), IMPORT, EXPORT, COPY FILE and DELETE FILE.
#include "hlv/sql/hlvparser.h"

namespace hlv {

THLVTokenTree THLVExprParser::ParseSelectStatement(THLVParseOptions AOptions)
{
    if (!AOptions.Has(poAllowQueries))
        ErrorInvalid(u"query expression not allowed");
    return ParseQuery(AOptions);
}

// A query token with the two clauses of slots 0 and 1.
THLVTokenTree THLVExprParser::NewDMLQuery()
{
    THLVTokenTree query = NewToken(ttQUERY);
    query->AddArgument(NewToken(ttCLAUSE).release());
    query->AddArgument(NewToken(ttCLAUSE).release());
    return query;
}

// The FROM clause of a DML query: the target table (with its alias when allowed) and its three arguments.
THLVTokenTree THLVExprParser::ParseDMLTable(THLVParseOptions AOptions, bool AAlias)
{
    THLVTokenTree from = NewToken(ttCLAUSE);
    THLVTokenTree table = ParseTableName(AOptions);
    if (AAlias)
        ParseCorrelationName(table.get(), false);
    AddTableClauses(table.get(), nullptr);
    from->AddArgument(table.release());
    return from;
}

// WHERE condition as a clause, or nothing.
THLVTokenTree THLVExprParser::ParseDMLWhere(THLVParseOptions AOptions)
{
    if (!IsKeyword(u"WHERE"))
        return nullptr;
    NextToken();
    THLVTokenTree where = NewToken(ttCLAUSE);
    where->AddArgument(ParseWhereCondition(AOptions).release());
    return where;
}

// Query slots: 2 target columns, 3 value rows, 4 source query, 5 empty, 6 FROM with the target table.
THLVTokenTree THLVExprParser::ParseInsert(THLVParseOptions AOptions)
{
    THLVTokenTree statement = NewStatement(toINSERT);
    NextToken();
    ExpectKeyword(u"INTO");
    THLVTokenTree query = NewDMLQuery();
    THLVTokenTree from = ParseDMLTable(AOptions, false);
    THLVTokenTree columns = NewToken(ttCLAUSE);
    if (SkipSymbol(u'(')) {
        do
            columns->AddArgument(ParseColumnRef({poAllowTableQualifier}).release());
        while (SkipListComma(*columns));
        ExpectSymbol(u')');
    }
    THLVTokenTree values = NewToken(ttCLAUSE);
    THLVTokenTree source;
    if (SkipKeyword(u"VALUES")) {
        const THLVParseOptions rowOptions = AOptions + poAllowParameters + poAllowRowValues + poForceRowValues;
        do
            values->AddArgument(ParsePrimary(rowOptions).release());
        while (SkipListComma(*values));
    } else if (!IsSymbol(u'(') && !IsKeyword(u"SELECT"))
        ErrorExpected(u"VALUES, SELECT");
    else if (SkipSymbol(u'(')) {
        source = ParseQuery(AOptions - poAllowInto);
        source->Parentheses = true;
        ExpectSymbol(u')');
    } else
        source = ParseQuery(AOptions - poAllowInto);
    query->AddArgument(columns.release());
    query->AddArgument(values.release());
    query->AddArgument(source.release());
    query->AddArgument(nullptr);
    query->AddArgument(from.release());
    statement->AddArgument(query.release());
    return statement;
}

// Query slots: 2 SET targets, 3 SET values (the i-th target takes the i-th value), 6 FROM, 7 WHERE.
THLVTokenTree THLVExprParser::ParseUpdate(THLVParseOptions AOptions)
{
    THLVTokenTree statement = NewStatement(toUPDATE);
    NextToken();
    THLVTokenTree query = NewDMLQuery();
    THLVTokenTree from = ParseDMLTable(AOptions, true);
    ExpectKeyword(u"SET");
    THLVTokenTree targets = NewToken(ttCLAUSE);
    THLVTokenTree values = NewToken(ttCLAUSE);
    do {
        targets->AddArgument(ParsePrimary({poAllowRowValues, poAllowTableQualifier}).release());
        ExpectSymbol(u'=');
        values->AddArgument(ParseExpression(AOptions + poAllowParameters + poAllowRowValues).release());
    } while (SkipSymbol(u','));
    THLVTokenTree where = ParseDMLWhere(AOptions);
    query->AddArgument(targets.release());
    query->AddArgument(values.release());
    query->AddArgument(nullptr);
    query->AddArgument(nullptr);
    query->AddArgument(from.release());
    query->AddArgument(where.release());
    statement->AddArgument(query.release());
    return statement;
}

THLVTokenTree THLVExprParser::ParseDelete(THLVParseOptions AOptions)
{
    NextToken();
    if (SkipKeyword(u"FILE")) {
        THLVTokenTree statement = NewStatement(toDELETEFILE);
        statement->AddArgument(ParseFileName().release());
        ExpectKeyword(u"FROM");
        ExpectKeyword(u"STORE");
        statement->AddArgument(ParseStoreName().release());
        return statement;
    }
    if (!SkipKeyword(u"FROM"))
        ErrorExpected(u"FROM, FILE");
    THLVTokenTree statement = NewStatement(toDELETE);
    THLVTokenTree query = NewDMLQuery();
    THLVTokenTree from = ParseDMLTable(AOptions, true);
    THLVTokenTree where = ParseDMLWhere(AOptions);
    for (int32_t slot = HLV_QUERY_SLOT_SELECT; slot < HLV_QUERY_SLOT_FROM; ++slot)
        query->AddArgument(nullptr);
    query->AddArgument(from.release());
    query->AddArgument(where.release());
    statement->AddArgument(query.release());
    return statement;
}

THLVTokenTree THLVExprParser::ParseImport(THLVParseOptions AOptions)
{
    return ParseTransferStatement(AOptions, toIMPORTTABLE);
}

THLVTokenTree THLVExprParser::ParseExport(THLVParseOptions AOptions)
{
    return ParseTransferStatement(AOptions, toEXPORTTABLE);
}

// IMPORT TABLE t FROM file IN STORE s / EXPORT TABLE t TO file IN STORE s, then the options in their fixed order.
// TokenID is the format (0 delimited, 1 XML); 13 arguments: table, file, store, columns, encoding, delimiter,
// quote, the four format clauses, headers, MAX ROWS.
THLVTokenTree THLVExprParser::ParseTransferStatement(THLVParseOptions AOptions, THLVTokenOperator AOperator)
{
    const bool import = AOperator == toIMPORTTABLE;
    NextToken();
    ExpectKeyword(u"TABLE");
    THLVTokenTree statement = NewStatement(AOperator);
    statement->AddArgument(ParseTableObjectName(AOptions, String()).release());
    ExpectKeyword(import ? u"FROM" : u"TO");
    statement->AddArgument(ParseFileName().release());
    ExpectKeyword(u"IN");
    ExpectKeyword(u"STORE");
    statement->AddArgument(ParseStoreName().release());
    if (IsSymbol(u'(')) {
        THLVTokenTree columns = NewToken(ttCLAUSE);
        NextToken();
        do
            columns->AddArgument(ParseColumnName().release());
        while (SkipSymbol(u','));
        ExpectSymbol(u')');
        statement->AddArgument(columns.release());
    } else
        statement->AddArgument(nullptr);
    statement->TokenID = 0;
    if (SkipKeyword(u"FORMAT")) {
        if (IsKeyword(u"XML"))
            statement->TokenID = 1;
        else if (!IsKeyword(u"DELIMITED"))
            ErrorExpected(u"DELIMITED, XML");
        NextToken();
    }
    {
        THLVTokenTree encoding = NewToken(ttCLAUSE);
        encoding->TokenID = -1;
        if (SkipKeyword(u"ENCODING")) {
            if (IsKeyword(u"ANSI"))
                encoding->TokenID = 0;
            else if (IsKeyword(u"UNICODE"))
                encoding->TokenID = 1;
            else if (!IsKeyword(u"AUTO"))
                ErrorExpected(u"AUTO, ANSI, UNICODE");
            NextToken();
        }
        statement->AddArgument(encoding.release());
    }
    if (statement->TokenID == 0 && SkipKeyword(u"DELIMITER")) {
        ExpectKeyword(u"CHAR");
        statement->AddArgument(ParsePlainPrimary().release());
    } else
        statement->AddArgument(nullptr);
    if (SkipKeyword(u"QUOTE")) {
        ExpectKeyword(u"CHAR");
        statement->AddArgument(ParsePlainPrimary().release());
    } else
        statement->AddArgument(nullptr);
    ParseFormatClauses(statement.get());
    const std::u16string_view headersWord = import ? u"USE" : u"INCLUDE";
    if (IsKeyword(headersWord)) {
        THLVTokenTree flag = FlagClause();
        NextToken();
        ExpectKeyword(u"HEADERS");
        statement->AddArgument(flag.release());
    } else
        statement->AddArgument(nullptr);
    if (SkipKeyword(u"MAX")) {
        ExpectKeyword(u"ROWS");
        statement->AddArgument(ParseSigned(THLVParseOptions()).release());
    } else
        statement->AddArgument(nullptr);
    return statement;
}

// COPY FILE f IN STORE s TO g [IN STORE t]: file, store, new file, target store or empty.
THLVTokenTree THLVExprParser::ParseCopyFile(THLVParseOptions AOptions)
{
    (void)AOptions;
    NextToken();
    ExpectKeyword(u"FILE");
    THLVTokenTree statement = NewStatement(toCOPYFILE);
    statement->AddArgument(ParseFileName().release());
    ExpectKeyword(u"IN");
    ExpectKeyword(u"STORE");
    statement->AddArgument(ParseStoreName().release());
    ExpectKeyword(u"TO");
    statement->AddArgument(ParseFileName().release());
    if (SkipKeyword(u"IN")) {
        ExpectKeyword(u"STORE");
        statement->AddArgument(ParseStoreName().release());
    } else
        statement->AddArgument(nullptr);
    return statement;
}

} // namespace hlv
