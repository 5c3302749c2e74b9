// The statement parser: object names, the DDL clauses that several statements share (constraints, defaults,
// generated and computed columns, collation and direction), the statement dispatch, and CREATE, ALTER, DROP and
// RENAME of every object kind except tables (hlvparser_table.cpp) and routines.
#include "hlv/common/hlvstring.h"
#include "hlv/common/hlvstring_sql.h"
#include "hlv/sql/hlvparser.h"
#include "hlv/sql/hlvtypes.h"

namespace hlv {

namespace {

// Parses one complete statement into a token tree: ParseStatement finds the verb, calls its
// handler through a table of member pointers, and then checks the terminator and the end of the
// text. CREATE and ALTER share ParseDefinition, while DROP and RENAME pair each object kind with
// its name parser. Arguments are read by position, so optional parts that are not written add an
// empty argument in their place. Tokens take the position of the current token, which is why many
// are made before the parser moves on. The code relies on the error calls not returning.
constexpr std::u16string_view StatementList =
    u"SELECT, INSERT, UPDATE, DELETE, CREATE, ALTER, DROP, GRANT, REVOKE, BACKUP, RESTORE, COMPARE, SET BACKUPS, "
    u"MIGRATE, REPAIR, VERIFY, OPTIMIZE, IMPORT, EXPORT, DISCONNECT, REMOVE, PUBLISH, UNPUBLISH, SAVE, LOAD, "
    u"SET UPDATES, COPY FILE, RENAME FILE, DELETE FILE";
// Serves only as the text of an error. What CREATE accepts is decided by the branches of
// ParseDefinition, so a new kind needs a change in both places.
constexpr std::u16string_view CreateList =
    u"DATABASE, USER, ROLE, MODULE, TEXT FILTER, WORD GENERATOR, JOB, TABLE, TEMPORARY, VIEW, INDEX, TEXT INDEX, "
    u"TRIGGER, FUNCTION, PROCEDURE, STORE";
// Also used by ParseDrop for its error, so a change here shows up for ALTER and DROP alike.
constexpr std::u16string_view AlterList = u"DATABASE, USER, ROLE, MODULE, TEXT FILTER, WORD GENERATOR, JOB, TABLE, "
                                          u"VIEW, INDEX, TRIGGER, FUNCTION, PROCEDURE, STORE";
// Names FILE besides the object kinds, as RENAME handles files in stores too.
constexpr std::u16string_view RenameList = u"DATABASE, USER, ROLE, MODULE, TEXT FILTER, WORD GENERATOR, JOB, TABLE, "
                                           u"VIEW, INDEX, TRIGGER, FUNCTION, PROCEDURE, STORE, FILE";

} // namespace

// One handler per statement operator 209-245; the operators that only handlers set have none.
const THLVExprParser::TStatementRoutine THLVExprParser::FStatementsTable[37] = {
    &THLVExprParser::ParseAlter,            // 209 ALTER
    &THLVExprParser::ParseAdministrative,   // 210 BACKUP
    &THLVExprParser::ParseAdministrative,   // 211 COMPARE
    &THLVExprParser::ParseCopyFile,         // 212 COPY
    &THLVExprParser::ParseCreate,           // 213 CREATE
    &THLVExprParser::ParseDelete,           // 214 DELETE
    nullptr,                                // 215 DELETE FILE
    &THLVExprParser::ParseAdministrative,   // 216 DISABLE
    &THLVExprParser::ParseAdministrative,   // 217 DISCONNECT
    &THLVExprParser::ParseDrop,             // 218 DROP
    &THLVExprParser::ParseAdministrative,   // 219 EMPTY
    &THLVExprParser::ParseAdministrative,   // 220 ENABLE
    &THLVExprParser::ParseExport,           // 221 EXPORT
    &THLVExprParser::ParseAdministrative,   // 222 GRANT
    nullptr,                                // 223 GRANT privileges
    nullptr,                                // 224 GRANT roles
    &THLVExprParser::ParseImport,           // 225 IMPORT
    &THLVExprParser::ParseInsert,           // 226 INSERT
    &THLVExprParser::ParseAdministrative,   // 227 LOAD
    &THLVExprParser::ParseAdministrative,   // 228 MIGRATE
    &THLVExprParser::ParseAdministrative,   // 229 OPTIMIZE
    &THLVExprParser::ParseAdministrative,   // 230 PUBLISH
    &THLVExprParser::ParseAdministrative,   // 231 REMOVE
    &THLVExprParser::ParseRename,           // 232 RENAME
    nullptr,                                // 233 RENAME FILE
    &THLVExprParser::ParseAdministrative,   // 234 REPAIR
    &THLVExprParser::ParseAdministrative,   // 235 RESET
    &THLVExprParser::ParseAdministrative,   // 236 RESTORE
    &THLVExprParser::ParseAdministrative,   // 237 REVOKE
    nullptr,                                // 238 REVOKE privileges
    nullptr,                                // 239 REVOKE roles
    &THLVExprParser::ParseAdministrative,   // 240 SAVE
    &THLVExprParser::ParseSelectStatement,  // 241 SELECT, TABLE
    &THLVExprParser::ParseAdministrative,   // 242 SET
    &THLVExprParser::ParseAdministrative,   // 243 UNPUBLISH
    &THLVExprParser::ParseUpdate,           // 244 UPDATE
    &THLVExprParser::ParseAdministrative,   // 245 VERIFY
};

// ---- Small building blocks ----------------------------------------------------------------------------------------

THLVTokenTree THLVExprParser::ParseNameToken(THLVTokenType ATokenType, std::u16string_view AWhat)
{
    // A wrong token is reported before anything is consumed, with AWhat as the expected item.
    if (!IsNameToken())
        ErrorExpected(AWhat);
    // Made before NextToken so that it carries the position of the name itself.
    THLVTokenTree token = NewToken(ATokenType);
    token->Name = TokenValue();
    NextToken();
    return token;
}

THLVTokenTree THLVExprParser::NewStatement(THLVTokenOperator AOperator, int32_t AObjectKind)
{
    // Callers have passed the verb and mostly the kind keyword as well, so the statement is placed
    // at what follows them, usually the object's name.
    THLVTokenTree token = NewToken(ttDYNSTATEMENT, AOperator);
    // The object kind travels in TokenID. Code that handles a statement needs it together with the
    // operator, since CREATE ROLE and CREATE USER differ only here.
    token->TokenID = AObjectKind;
    return token;
}

// A flag that counts by being there: the clause has no content, and an empty argument in its slot
// means the flag was not written. Call it before passing the keyword, so that it gets the
// keyword's position.
THLVTokenTree THLVExprParser::FlagClause() { return NewToken(ttCLAUSE); }

// Serves flags with three states: TRUE, FALSE, or an empty argument when the text says nothing.
// The value is kept as text with a Boolean data type, like a constant written in the statement.
THLVTokenTree THLVExprParser::BooleanConstant(bool AValue)
{
    THLVTokenTree token = NewToken(ttCONST);
    token->TokenConstant = AValue ? u"TRUE" : u"FALSE";
    token->SetDataType(HLV_TYPE_BOOLEAN);
    return token;
}

// Parses with an empty option set, so whatever needs an option, such as a parameter or a query, is
// not enabled in these places.
THLVTokenTree THLVExprParser::ParsePlainPrimary() { return ParsePrimary(THLVParseOptions()); }

// Handles an optional keyword followed by a value. It gives an empty tree when the keyword is
// missing, so callers add the result without a test and the later arguments keep their index.
THLVTokenTree THLVExprParser::ParseKeywordPrimary(std::u16string_view AKeyword)
{
    if (!SkipKeyword(AKeyword))
        return nullptr;
    return ParsePlainPrimary();
}

// The table of a DDL statement must be a bare name. With the schema option removed,
// ParseTableObjectName stops at the first dot, so a database qualifier is refused as well.
THLVTokenTree THLVExprParser::ParseStatementTable(THLVParseOptions AOptions)
{
    return ParseTableObjectName(AOptions - poAllowSchemaQualifier, String());
}

void THLVExprParser::ErrorNotSupported(std::u16string_view AReason) { ErrorInvalid(AReason); }

// ---- Names --------------------------------------------------------------------------------------------------------

THLVTokenTree THLVExprParser::ParseBackupName() { return ParseNameToken(ttBACKUP, u"backup name"); }
// The name parsers take no arguments and share one signature, which lets ParseDrop and ParseRename
// receive them as member pointers. They differ only in the token type and in the wording of the
// error.
THLVTokenTree THLVExprParser::ParseDatabaseName() { return ParseNameToken(ttDATABASE, u"database name"); }
THLVTokenTree THLVExprParser::ParseUpdatesName() { return ParseNameToken(ttUPDATES, u"updates name"); }
THLVTokenTree THLVExprParser::ParseTextFilterName() { return ParseNameToken(ttTEXTFILTER, u"text filter name"); }
THLVTokenTree THLVExprParser::ParseWordGeneratorName() { return ParseNameToken(ttWORDGEN, u"word generator name"); }
THLVTokenTree THLVExprParser::ParseMigratorName() { return ParseNameToken(ttMIGRATOR, u"migrator name"); }
THLVTokenTree THLVExprParser::ParseModuleName() { return ParseNameToken(ttMODULE, u"module name"); }
THLVTokenTree THLVExprParser::ParseJobName() { return ParseNameToken(ttJOB, u"job name"); }
THLVTokenTree THLVExprParser::ParseStoreName() { return ParseNameToken(ttSTORE, u"store name"); }
THLVTokenTree THLVExprParser::ParseFileName() { return ParseNameToken(ttFILE, u"file name"); }
THLVTokenTree THLVExprParser::ParseUserName() { return ParseNameToken(ttUSER, u"user name"); }
THLVTokenTree THLVExprParser::ParseRoleName() { return ParseNameToken(ttROLE, u"role name"); }
THLVTokenTree THLVExprParser::ParseAuthorizationName()
{
    return ParseNameToken(ttAUTHORIZATION, u"user or role name");
}
THLVTokenTree THLVExprParser::ParseColumnName() { return ParseNameToken(ttCOLUMN, u"column name"); }
THLVTokenTree THLVExprParser::ParseConstraintName() { return ParseNameToken(ttCONSTRAINT, u"constraint name"); }
THLVTokenTree THLVExprParser::ParseViewName() { return ParseNameToken(ttVIEW, u"view name"); }
THLVTokenTree THLVExprParser::ParseProcedureName() { return ParseNameToken(ttPROCEDURE, u"procedure name"); }
THLVTokenTree THLVExprParser::ParseFunctionName() { return ParseNameToken(ttFUNCTION, u"function name"); }
THLVTokenTree THLVExprParser::ParseIndexName() { return ParseNameToken(ttINDEX, u"index name"); }
THLVTokenTree THLVExprParser::ParseTriggerName() { return ParseNameToken(ttTRIGGER, u"trigger name"); }

THLVTokenTree THLVExprParser::ParsePrivilege()
{
    // Both the test and the error text list the privileges, so a new one has to be added to the
    // two of them.
    if (!IsOneOfKeywords({u"SELECT", u"INSERT", u"UPDATE", u"DELETE", u"CREATE", u"ALTER", u"DROP", u"MAINTAIN",
                          u"BACKUP", u"RESTORE", u"EXECUTE"}))
        ErrorExpected(u"SELECT, INSERT, UPDATE, DELETE, CREATE, ALTER, DROP, MAINTAIN, BACKUP, RESTORE, EXECUTE");
    THLVTokenTree token = NewToken(ttPRIVILEGE);
    // Stores TokenText where the name parsers store TokenValue, as a privilege is a keyword and
    // not a name.
    token->Name = TokenText();
    NextToken();
    return token;
}

// name, schema.name or database.name (a two-part qualifier other than Information or Default names a database),
// database.schema.name; the qualifiers need their options.
THLVTokenTree THLVExprParser::ParseTableObjectName(THLVParseOptions AOptions, const String& ADatabaseName)
{
    if (!IsNameToken())
        ErrorExpected(u"table name");
    THLVTokenTree table = NewToken(ttTABLE);
    // Stays as given for a bare name and for the Information and Default schemas; another
    // qualifier replaces it.
    table->DatabaseName = ADatabaseName;
    table->Name = TokenValue();
    NextToken();
    if (!IsSymbol(u'.'))
        return table;
    if (!AOptions.Has(poAllowSchemaQualifier))
        ErrorInvalid(u"schema qualifier not allowed");
    // The first part turns out to be a qualifier, so it moves up one field and the name is read
    // anew.
    table->SourceName = std::move(table->Name);
    // A moved-from string is not sure to be empty, so it is cleared explicitly. The same holds for
    // the other moves below.
    table->Name.clear();
    NextToken();
    if (!IsNameToken())
        ErrorExpected(u"table name");
    table->Name = TokenValue();
    NextToken();
    if (IsSymbol(u'.')) {
        if (!AOptions.Has(poAllowDatabaseQualifier))
            ErrorInvalid(u"database qualifier not allowed");
        // The parts shift up once more. For a.b.c the fields were source a and name b; now the
        // database is a, the source is b, and c is read as the name.
        table->DatabaseName = std::move(table->SourceName);
        table->SourceName = std::move(table->Name);
        table->Name.clear();
        NextToken();
        if (!IsNameToken())
            ErrorExpected(u"table name");
        table->Name = TokenValue();
        NextToken();
    } else if (!SameNameNoCase(table->SourceName, u"Information") && !SameNameNoCase(table->SourceName, u"Default")) {
        // With two parts the qualifier is a database unless it is one of the two schema names,
        // compared without regard to case. Sales.Orders gives the database Sales and an empty
        // source; Information.Tables keeps Information as its source and the database passed in.
        table->DatabaseName = std::move(table->SourceName);
        table->SourceName.clear();
    }
    return table;
}

// ---- Column clauses -----------------------------------------------------------------------------------------------

THLVTokenTree THLVExprParser::ParseCompressionClause()
{
    if (!IsKeyword(u"COMPRESSION"))
        return nullptr;
    // Made while COMPRESSION is still the current token, so the clause points at the keyword and
    // its argument at the value.
    THLVTokenTree clause = NewToken(ttCLAUSE);
    NextToken();
    clause->AddArgument(ParsePlainPrimary().release());
    return clause;
}

// The captured text of the default keeps the X of a hexadecimal literal (captures start at the token as written).
THLVTokenTree THLVExprParser::ParseDefaultClause(bool AKeyword)
{
    // With AKeyword false the word DEFAULT is not looked for: the value starts at the current
    // token, and the clause is never empty.
    if (AKeyword && !IsKeyword(u"DEFAULT"))
        return nullptr;
    THLVTokenTree clause = NewToken(ttCLAUSE, toDEFAULT);
    if (AKeyword)
        NextToken();
    BeginCapture();
    // Reads a narrower form than the generated and computed clauses, which go through
    // ParseExpression. The source text is kept beside the tree in TokenConstant.
    clause->AddArgument(ParseAdditive(THLVParseOptions()).release());
    clause->TokenConstant = EndCapture();
    return clause;
}

THLVTokenTree THLVExprParser::ParseNotNullClause()
{
    // Once NOT is seen, NULL must follow; there is no way back to treat NOT as something else.
    if (!IsKeyword(u"NOT"))
        return nullptr;
    THLVTokenTree clause = NewToken(ttCLAUSE);
    NextToken();
    ExpectKeyword(u"NULL");
    // The clause has two arguments, the error code and the message. They are written together or
    // not at all, and without them both are empty. An empty result of the method itself means that
    // NOT NULL was not written.
    if (SkipKeyword(u"ERROR")) {
        ExpectKeyword(u"CODE");
        clause->AddArgument(ParsePlainPrimary().release());
        ExpectKeyword(u"MESSAGE");
        clause->AddArgument(ParsePlainPrimary().release());
    } else {
        clause->AddArgument(nullptr);
        clause->AddArgument(nullptr);
    }
    return clause;
}

THLVTokenTree THLVExprParser::ParseGeneratedClause()
{
    if (!IsKeyword(u"GENERATED"))
        return nullptr;
    // Saved at GENERATED because the operator is known only some words later, when the current
    // token has moved on.
    const THLVTokenPosition position = CurrentPosition();
    NextToken();
    THLVTokenTree clause;
    if (SkipKeyword(u"ALWAYS")) {
        ExpectKeyword(u"AS");
        if (SkipKeyword(u"IDENTITY"))
            clause = NewTokenAt(ttCLAUSE, toIDENTITY, position);
        else {
            // A generated expression has one argument and its source text, and returns at once.
            // The identity forms below have two arguments instead, so the operator must be checked
            // before the arguments are read.
            clause = NewTokenAt(ttCLAUSE, toGENERATED, position);
            BeginCapture();
            clause->AddArgument(ParseExpression({poCheckForNotNull}).release());
            clause->TokenConstant = EndCapture();
            return clause;
        }
    } else if (SkipKeyword(u"BY")) {
        ExpectKeyword(u"DEFAULT");
        ExpectKeyword(u"AS");
        ExpectKeyword(u"IDENTITY");
        // BY DEFAULT exists only for identity columns and gets an operator of its own, which keeps
        // it apart from ALWAYS AS IDENTITY.
        clause = NewTokenAt(ttCLAUSE, toDEFAULTIDENTITY, position);
    } else
        ErrorExpected(u"ALWAYS, BY");
    // Identity options: ( START WITH n [, INCREMENT BY n] ).
    if (SkipSymbol(u'(')) {
        ExpectKeyword(u"START");
        ExpectKeyword(u"WITH");
        clause->AddArgument(ParsePlainPrimary().release());
        // INCREMENT BY is optional, but START WITH is not once the parenthesis is open. (START
        // WITH 100) gives 100 and an empty increment; (START WITH 100, INCREMENT BY 5) gives 100
        // and 5. No default is filled in here.
        if (!IsSymbol(u')')) {
            ExpectSymbol(u',');
            ExpectKeyword(u"INCREMENT");
            ExpectKeyword(u"BY");
            clause->AddArgument(ParsePlainPrimary().release());
        } else
            clause->AddArgument(nullptr);
        ExpectSymbol(u')');
    } else {
        clause->AddArgument(nullptr);
        clause->AddArgument(nullptr);
    }
    return clause;
}

THLVTokenTree THLVExprParser::ParseComputedClause()
{
    if (!IsKeyword(u"COMPUTED"))
        return nullptr;
    THLVTokenTree clause = NewToken(ttCLAUSE, toCOMPUTED);
    NextToken();
    // ALWAYS AS is required, as no other form of a computed column is accepted.
    ExpectKeyword(u"ALWAYS");
    ExpectKeyword(u"AS");
    BeginCapture();
    // Takes poNoUDFs on top of the option used for generated columns. That is the only difference
    // in how the two expressions are parsed.
    clause->AddArgument(ParseExpression({poCheckForNotNull, poNoUDFs}).release());
    clause->TokenConstant = EndCapture();
    return clause;
}

THLVTokenTree THLVExprParser::ParseColumnDescription() { return ParseKeywordPrimary(u"DESCRIPTION"); }

THLVTokenTree THLVExprParser::ParseConstraintDescription() { return ParseKeywordPrimary(u"DESCRIPTION"); }

THLVTokenTree THLVExprParser::ParseErrorClause()
{
    // Reads the same CODE and MESSAGE pair that ParseNotNullClause takes inline, but as a clause
    // of its own; without ERROR the whole result is empty.
    if (!IsKeyword(u"ERROR"))
        return nullptr;
    THLVTokenTree clause = NewToken(ttCLAUSE);
    NextToken();
    ExpectKeyword(u"CODE");
    clause->AddArgument(ParsePlainPrimary().release());
    ExpectKeyword(u"MESSAGE");
    clause->AddArgument(ParsePlainPrimary().release());
    return clause;
}

THLVTokenTree THLVExprParser::ParseConstraintColumns(THLVParseOptions AOptions)
{
    // Three modes: not allowed reads nothing, required insists on the parenthesis, and neither
    // option makes the list optional. Not allowed is tested first and wins when both are set.
    if (AOptions.Has(poColumnsNotAllowed))
        return nullptr;
    if (!AOptions.Has(poColumnsRequired) && !IsSymbol(u'('))
        return nullptr;
    THLVTokenTree clause = NewToken(ttCLAUSE);
    ExpectSymbol(u'(');
    // Runs at least once, so an empty pair of parentheses is an error.
    do
        clause->AddArgument(ParseColumnName().release());
    while (SkipSymbol(u','));
    ExpectSymbol(u')');
    return clause;
}

THLVTokenTree THLVExprParser::ParseConstraint(THLVParseOptions AOptions)
{
    THLVTokenTree constraint;
    // A constraint without a name is still a ttCONSTRAINT token, only with an empty Name; it is
    // then placed at the word that starts its body.
    if (SkipKeyword(u"CONSTRAINT"))
        constraint = ParseConstraintName();
    else
        constraint = NewToken(ttCONSTRAINT);
    ParseConstraintBody(constraint.get(), AOptions);
    return constraint;
}

void THLVExprParser::ParseConstraintBody(THLVExprToken* AToken, THLVParseOptions AOptions)
{
    // Adds the last four arguments of a foreign key: the referenced table, its columns, the update
    // action and the delete action. With the key's own columns in front, that makes five.
    const auto references = [&] {
        AToken->AddArgument(ParseTableObjectName(AOptions - poAllowSchemaQualifier, String()).release());
        // The referenced columns must be written even if the constraint itself may not have a
        // column list. poColumnsNotAllowed has to be removed, not just outvoted, because
        // ParseConstraintColumns tests it first.
        AToken->AddArgument(ParseConstraintColumns(AOptions + poColumnsRequired - poColumnsNotAllowed).release());
        ParseReferentialActions(AToken);
    };
    if (SkipKeyword(u"PRIMARY")) {
        ExpectKeyword(u"KEY");
        AToken->TokenOperator = toPRIMARYKEY;
        AToken->AddArgument(ParseConstraintColumns(AOptions).release());
        // Empty at the index where a foreign key has its referenced table. PRIMARY KEY, UNIQUE and
        // CHECK stop at these two arguments.
        AToken->AddArgument(nullptr);
    } else if (SkipKeyword(u"UNIQUE")) {
        AToken->TokenOperator = toUNIQUE;
        AToken->AddArgument(ParseConstraintColumns(AOptions).release());
        AToken->AddArgument(nullptr);
    } else if (SkipKeyword(u"FOREIGN")) {
        ExpectKeyword(u"KEY");
        AToken->TokenOperator = toFOREIGNKEY;
        AToken->AddArgument(ParseConstraintColumns(AOptions).release());
        ExpectKeyword(u"REFERENCES");
        references();
    } else if (!AOptions.Has(poColumnsRequired) && SkipKeyword(u"REFERENCES")) {
        // The short form REFERENCES t (c), without FOREIGN KEY, is open only where a column list
        // is not required. Its own columns are empty, so whoever uses the token must supply the
        // column.
        AToken->TokenOperator = toFOREIGNKEY;
        AToken->AddArgument(nullptr);
        references();
    } else if (SkipKeyword(u"CHECK")) {
        AToken->TokenOperator = toCHECK;
        // The captured text includes whatever parentheses were written, since the parser does not
        // ask for them separately.
        BeginCapture();
        AToken->AddArgument(ParseExpression(THLVParseOptions()).release());
        AToken->TokenConstant = EndCapture();
        AToken->AddArgument(nullptr);
    } else
        ErrorExpected(u"PRIMARY, UNIQUE, FOREIGN, REFERENCES, CHECK");
}

void THLVExprParser::ParseReferentialActions(THLVExprToken* AToken)
{
    // Adds two arguments on every path, first the update action and then the delete action.
    if (!SkipKeyword(u"ON")) {
        AToken->AddArgument(nullptr);
        AToken->AddArgument(nullptr);
        return;
    }
    if (SkipKeyword(u"UPDATE")) {
        ParseReferentialAction(AToken);
        // ON UPDATE may be followed by ON DELETE but not the other way round. ON UPDATE CASCADE ON
        // DELETE SET NULL gives CASCADE and SET NULL; after ON DELETE a further ON is left unread.
        if (SkipKeyword(u"ON")) {
            ExpectKeyword(u"DELETE");
            ParseReferentialAction(AToken);
        } else
            AToken->AddArgument(nullptr);
    } else if (SkipKeyword(u"DELETE")) {
        // Keeps the delete action at its index when no update action is written.
        AToken->AddArgument(nullptr);
        ParseReferentialAction(AToken);
    } else
        ErrorExpected(u"UPDATE, DELETE");
}

void THLVExprParser::ParseReferentialAction(THLVExprToken* AToken)
{
    THLVTokenOperator action = toNONE;
    // Saved before the keywords are passed, since SET NULL and SET DEFAULT take two of them.
    const THLVTokenPosition position = CurrentPosition();
    if (SkipKeyword(u"CASCADE"))
        action = toCASCADE;
    else if (SkipKeyword(u"SET")) {
        if (SkipKeyword(u"NULL"))
            action = toSETNULL;
        else if (SkipKeyword(u"DEFAULT"))
            action = toSETDEFAULT;
        else
            ErrorExpected(u"NULL, DEFAULT");
    } else if (SkipKeyword(u"RESTRICT"))
        action = toRESTRICT;
    else if (SkipKeyword(u"NO")) {
        ExpectKeyword(u"ACTION");
        // NO ACTION is stored as an empty argument, the same as an action that was not written, so
        // the tree does not tell the two apart.
        AToken->AddArgument(nullptr);
        return;
    } else
        ErrorExpected(u"CASCADE, SET, RESTRICT, NO");
    AToken->AddArgument(NewTokenAt(ttCLAUSE, action, position).release());
}

void THLVExprParser::ParseCollationAndDirection(THLVExprToken* AToken, THLVParseOptions AOptions)
{
    // Adds one argument in any case. With poNoCollationRef the word COLLATE is not even looked at
    // and stays the current token.
    if (!AOptions.Has(poNoCollationRef) && IsKeyword(u"COLLATE")) {
        THLVTokenTree clause = NewToken(ttCLAUSE, toCOLLATE);
        NextToken();
        clause->AddArgument(ParseCollationName().release());
        AToken->AddArgument(clause.release());
    } else
        AToken->AddArgument(nullptr);
    // Without poAllowDirection no argument is added for it, not even an empty one, so the number
    // of arguments depends on the options and not on the text.
    if (!AOptions.Has(poAllowDirection))
        return;
    // Short and long spellings give the same operator. A direction that is not written stays empty
    // instead of becoming ASC, so the reader of the tree can still see the difference.
    if (IsKeyword(u"ASC") || IsKeyword(u"ASCENDING")) {
        AToken->AddArgument(NewToken(ttCLAUSE, toASC).release());
        NextToken();
    } else if (IsKeyword(u"DESC") || IsKeyword(u"DESCENDING")) {
        AToken->AddArgument(NewToken(ttCLAUSE, toDESC).release());
        NextToken();
    } else
        AToken->AddArgument(nullptr);
}

void THLVExprParser::ParseNoBackupFiles(THLVExprToken* AToken)
{
    // NO commits to the full phrase NO BACKUP FILES. The argument is TRUE or empty, never FALSE.
    if (!IsKeyword(u"NO")) {
        AToken->AddArgument(nullptr);
        return;
    }
    THLVTokenTree flag = BooleanConstant(true);
    NextToken();
    ExpectKeyword(u"BACKUP");
    ExpectKeyword(u"FILES");
    AToken->AddArgument(flag.release());
}

// ---- Statement dispatch -------------------------------------------------------------------------------------------

THLVTokenTree THLVExprParser::ParseStatement(THLVParseOptions AOptions)
{
    const THLVTokenOperator verb = LookupStatement();
    THLVTokenTree tree;
    // START TRANSACTION, COMMIT and ROLLBACK are statements of their own too, as a client runs them one by one.
    const THLVTokenOperator control = verb == toNONE && IsNameToken() ? LookupControl() : toNONE;
    if (control == toSTARTTRANS || control == toCOMMIT || control == toROLLBACK)
        tree = ParseControl(AOptions - poRequireLineTerm, String());
    else {
        // The table starts at toALTER, so SELECT with 241 is entry 241 - 209 = 32. The test for
        // toNONE must come first, as it has no entry. A null entry marks an operator that a
        // handler sets later, such as RENAME FILE, and is refused as a verb.
        if (verb == toNONE || FStatementsTable[verb - toALTER] == nullptr)
            ErrorExpected(StatementList);
        tree = (this->*FStatementsTable[verb - toALTER])(AOptions);
    }
    // One terminator is taken here for all statements. That is why the control branch above
    // removes poRequireLineTerm: the terminator must still be there at this point.
    if (AOptions.Has(poRequireLineTerm))
        ExpectSymbol(LineTermChar());
    else
        SkipSymbol(LineTermChar());
    // Clauses the handlers do not take are left as unread text, and this is where they are
    // reported. Without the test a statement with trailing words would pass as complete.
    if (!IsEndOfText())
        ErrorExpected(u"end of expression");
    CheckTreeHeight(tree.get());
    return tree;
}

// ---- CREATE and ALTER -----------------------------------------------------------------------------------------------

THLVTokenTree THLVExprParser::ParseCreate(THLVParseOptions AOptions) { return ParseDefinition(AOptions, toCREATE); }

// The verb is the only thing that differs from CREATE; ParseDefinition passes over the keyword
// itself.
THLVTokenTree THLVExprParser::ParseAlter(THLVParseOptions AOptions) { return ParseDefinition(AOptions, toALTER); }

// CREATE and ALTER share the kinds and their bodies; ALTER cannot change the module of a word generator, migrator or
// text filter (nor a text filter's type), has no TEMPORARY TABLE, and alters a table by its alteration list.
THLVTokenTree THLVExprParser::ParseDefinition(THLVParseOptions AOptions, THLVTokenOperator AVerb)
{
    // Used wherever the two verbs differ. The branches that do not test it parse the same text for
    // both, so ALTER USER, for one, has to repeat the password.
    const bool create = AVerb == toCREATE;
    NextToken();
    THLVTokenTree statement;
    if (SkipKeyword(u"JOB")) {
        statement = NewStatement(AVerb, okJob);
        ParseJobDefinition(statement.get(), AOptions);
    } else if (SkipKeyword(u"FUNCTION")) {
        statement = NewStatement(AVerb, okFunction);
        ParseFunctionDefinition(statement.get(), AOptions);
    } else if (SkipKeyword(u"PROCEDURE")) {
        statement = NewStatement(AVerb, okProcedure);
        ParseProcedureDefinition(statement.get(), AOptions);
    } else if (SkipKeyword(u"TRIGGER")) {
        statement = NewStatement(AVerb, okTrigger);
        ParseTriggerDefinition(statement.get(), AOptions);
    } else if (SkipKeyword(u"DATABASE")) {
        statement = NewStatement(AVerb, okDatabase);
        ParseDatabaseDefinition(statement.get());
    } else if (SkipKeyword(u"USER")) {
        statement = NewStatement(AVerb, okUser);
        ParseUserDefinition(statement.get());
    } else if (SkipKeyword(u"ROLE")) {
        statement = NewStatement(AVerb, okRole);
        ParseRoleDefinition(statement.get());
    } else if (SkipKeyword(u"MODULE")) {
        statement = NewStatement(AVerb, okModule);
        // Three arguments: name, path and the optional description. ALTER needs the path as well.
        statement->AddArgument(ParseModuleName().release());
        ExpectKeyword(u"PATH");
        statement->AddArgument(ParsePlainPrimary().release());
        statement->AddArgument(ParseKeywordPrimary(u"DESCRIPTION").release());
    } else if (IsKeyword(u"WORD") || IsKeyword(u"MIGRATOR")) {
        // Remembered because the next call moves past the word that tells the two kinds apart.
        const bool wordGenerator = IsKeyword(u"WORD");
        NextToken();
        if (wordGenerator)
            CheckKeyword(u"GENERATOR");
        // CREATE WORD GENERATOR takes the position of GENERATOR.
        if (create)
            statement = NewStatement(AVerb, wordGenerator ? okWordGenerator : okMigrator);
        // CheckKeyword tested GENERATOR without passing it, which left room to create the
        // statement on that token. It is passed only now.
        if (wordGenerator)
            NextToken();
        // For ALTER the statement is created one step later and so points at the name. For a
        // migrator both verbs give the name's position, as there is no second keyword.
        if (!create)
            statement = NewStatement(AVerb, wordGenerator ? okWordGenerator : okMigrator);
        statement->AddArgument((wordGenerator ? ParseWordGeneratorName() : ParseMigratorName()).release());
        if (create) {
            ExpectKeyword(u"MODULE");
            statement->AddArgument(ParseModuleName().release());
        } else
            statement->AddArgument(nullptr);
        statement->AddArgument(ParseKeywordPrimary(u"DESCRIPTION").release());
    } else if (create && (IsKeyword(u"TEMPORARY") || IsKeyword(u"TABLE"))) {
        // TEMPORARY is optional but must be followed by TABLE, which is then required in both
        // cases.
        const bool temporary = SkipKeyword(u"TEMPORARY");
        ExpectKeyword(u"TABLE");
        statement = NewStatement(AVerb, okTable);
        THLVTokenTree table = ParseStatementTable(AOptions);
        // In a table token TokenID marks a temporary table, while in the statement token the same
        // field holds the object kind.
        table->TokenID = temporary ? 1 : 0;
        statement->AddArgument(table.release());
        ParseTableDefinition(statement.get(), AOptions);
        ParseTableAttributes(statement.get());
    } else if (!create && SkipKeyword(u"TABLE")) {
        statement = NewStatement(AVerb, okTable);
        statement->AddArgument(ParseStatementTable(AOptions).release());
        // Differs from CREATE only in this call; the table's attributes are read after it by the
        // same method.
        ParseTableAlterations(statement.get(), AOptions);
        ParseTableAttributes(statement.get());
    } else if (SkipKeyword(u"VIEW")) {
        statement = NewStatement(AVerb, okView);
        ParseViewDefinition(statement.get(), AOptions);
    } else if (SkipKeyword(u"INDEX")) {
        statement = NewStatement(AVerb, okIndex);
        ParseIndexDefinition(statement.get(), AOptions);
    } else if (SkipKeyword(u"TEXT")) {
        if (SkipKeyword(u"INDEX")) {
            statement = NewStatement(AVerb, okTextIndex);
            ParseTextIndexDefinition(statement.get(), AOptions);
        } else if (SkipKeyword(u"FILTER")) {
            statement = NewStatement(AVerb, okTextFilter);
            statement->AddArgument(ParseTextFilterName().release());
            if (create) {
                ExpectKeyword(u"TYPE");
                statement->AddArgument(ParsePlainPrimary().release());
                ExpectKeyword(u"MODULE");
                statement->AddArgument(ParseModuleName().release());
            } else {
                // Type and module belong to CREATE only. The two empty arguments keep the
                // description in fourth place.
                statement->AddArgument(nullptr);
                statement->AddArgument(nullptr);
            }
            statement->AddArgument(ParseKeywordPrimary(u"DESCRIPTION").release());
        } else
            ErrorExpected(u"INDEX, FILTER");
    } else if (SkipKeyword(u"STORE")) {
        statement = NewStatement(AVerb, okStore);
        ParseStoreDefinition(statement.get());
    } else
        ErrorExpected(create ? CreateList : AlterList);
    return statement;
}

// ---- DROP ---------------------------------------------------------------------------------------------------------

THLVTokenTree THLVExprParser::ParseDrop(THLVParseOptions AOptions)
{
    NextToken();
    THLVTokenTree statement;
    // Adds to the statement through a reference, so it must run after the statement has been
    // created and given its name. KEEP CONTENTS becomes a flag clause; without KEEP the argument
    // is empty.
    const auto keepContents = [&] {
        if (IsKeyword(u"KEEP")) {
            THLVTokenTree flag = FlagClause();
            NextToken();
            ExpectKeyword(u"CONTENTS");
            statement->AddArgument(flag.release());
        } else
            statement->AddArgument(nullptr);
    };
    // Covers the kinds whose name parser takes no arguments. Tables are handled apart because
    // ParseStatementTable needs the options.
    const auto simple = [&](int32_t AKind, THLVTokenTree (THLVExprParser::*AName)()) {
        statement = NewStatement(toDROP, AKind);
        statement->AddArgument((this->*AName)().release());
    };
    if (SkipKeyword(u"DATABASE")) {
        simple(okDatabase, &THLVExprParser::ParseDatabaseName);
        keepContents();
    } else if (SkipKeyword(u"USER"))
        simple(okUser, &THLVExprParser::ParseUserName);
    else if (SkipKeyword(u"ROLE"))
        simple(okRole, &THLVExprParser::ParseRoleName);
    else if (SkipKeyword(u"JOB"))
        simple(okJob, &THLVExprParser::ParseJobName);
    else if (SkipKeyword(u"MODULE"))
        simple(okModule, &THLVExprParser::ParseModuleName);
    else if (SkipKeyword(u"TEXT")) {
        // Only FILTER is accepted after TEXT. A text index has no DROP form of its own here.
        ExpectKeyword(u"FILTER");
        simple(okTextFilter, &THLVExprParser::ParseTextFilterName);
    } else if (SkipKeyword(u"WORD")) {
        ExpectKeyword(u"GENERATOR");
        simple(okWordGenerator, &THLVExprParser::ParseWordGeneratorName);
    } else if (SkipKeyword(u"MIGRATOR"))
        simple(okMigrator, &THLVExprParser::ParseMigratorName);
    else if (SkipKeyword(u"TABLE")) {
        statement = NewStatement(toDROP, okTable);
        statement->AddArgument(ParseStatementTable(AOptions).release());
    } else if (SkipKeyword(u"VIEW"))
        simple(okView, &THLVExprParser::ParseViewName);
    else if (SkipKeyword(u"INDEX")) {
        simple(okIndex, &THLVExprParser::ParseIndexName);
        ExpectKeyword(u"FROM");
        statement->AddArgument(ParseStatementTable(AOptions).release());
        // Pads the statement to the layout of ParseIndexDefinition: name and table, five empty
        // arguments for columns, description and the three text index settings, then the backup
        // flag at index 7.
        for (int i = 0; i < 5; ++i)
            statement->AddArgument(nullptr);
        ParseNoBackupFiles(statement.get());
    } else if (SkipKeyword(u"TRIGGER")) {
        simple(okTrigger, &THLVExprParser::ParseTriggerName);
        ExpectKeyword(u"FROM");
        // The second argument of a trigger statement stays empty and the table comes third, as in
        // RENAME TRIGGER.
        statement->AddArgument(nullptr);
        statement->AddArgument(ParseStatementTable(AOptions).release());
    } else if (SkipKeyword(u"FUNCTION"))
        simple(okFunction, &THLVExprParser::ParseFunctionName);
    else if (SkipKeyword(u"PROCEDURE"))
        simple(okProcedure, &THLVExprParser::ParseProcedureName);
    else if (SkipKeyword(u"STORE")) {
        simple(okStore, &THLVExprParser::ParseStoreName);
        keepContents();
    } else
        ErrorExpected(AlterList);
    return statement;
}

// ---- RENAME -------------------------------------------------------------------------------------------------------

THLVTokenTree THLVExprParser::ParseRename(THLVParseOptions AOptions)
{
    NextToken();
    THLVTokenTree statement;
    // Both names go through the same parser, so the new name must follow the same rules as the old
    // one. The arguments are the old name and the new name.
    const auto pair = [&](int32_t AKind, THLVTokenTree (THLVExprParser::*AName)()) {
        statement = NewStatement(toRENAME, AKind);
        statement->AddArgument((this->*AName)().release());
        ExpectKeyword(u"TO");
        statement->AddArgument((this->*AName)().release());
    };
    if (SkipKeyword(u"DATABASE"))
        pair(okDatabase, &THLVExprParser::ParseDatabaseName);
    else if (SkipKeyword(u"USER"))
        pair(okUser, &THLVExprParser::ParseUserName);
    else if (SkipKeyword(u"ROLE"))
        pair(okRole, &THLVExprParser::ParseRoleName);
    else if (SkipKeyword(u"JOB"))
        pair(okJob, &THLVExprParser::ParseJobName);
    else if (SkipKeyword(u"MODULE"))
        pair(okModule, &THLVExprParser::ParseModuleName);
    else if (SkipKeyword(u"TEXT")) {
        ExpectKeyword(u"FILTER");
        pair(okTextFilter, &THLVExprParser::ParseTextFilterName);
    } else if (SkipKeyword(u"WORD")) {
        ExpectKeyword(u"GENERATOR");
        pair(okWordGenerator, &THLVExprParser::ParseWordGeneratorName);
    } else if (SkipKeyword(u"MIGRATOR"))
        pair(okMigrator, &THLVExprParser::ParseMigratorName);
    else if (SkipKeyword(u"TABLE")) {
        statement = NewStatement(toRENAME, okTable);
        statement->AddArgument(ParseStatementTable(AOptions).release());
        ExpectKeyword(u"TO");
        // The new name is parsed without qualifiers too, so a rename cannot name another schema or
        // database.
        statement->AddArgument(ParseStatementTable(AOptions).release());
    } else if (SkipKeyword(u"VIEW"))
        pair(okView, &THLVExprParser::ParseViewName);
    else if (SkipKeyword(u"FUNCTION"))
        pair(okFunction, &THLVExprParser::ParseFunctionName);
    else if (SkipKeyword(u"PROCEDURE"))
        pair(okProcedure, &THLVExprParser::ParseProcedureName);
    else if (SkipKeyword(u"STORE"))
        pair(okStore, &THLVExprParser::ParseStoreName);
    else if (SkipKeyword(u"INDEX")) {
        statement = NewStatement(toRENAME, okIndex);
        // An index is found through its table, so the table stands between the names: old name,
        // table, new name. The new name is therefore the third argument and not the second, as it
        // is for other kinds.
        statement->AddArgument(ParseIndexName().release());
        ExpectKeyword(u"ON");
        statement->AddArgument(ParseStatementTable(AOptions).release());
        ExpectKeyword(u"TO");
        statement->AddArgument(ParseIndexName().release());
    } else if (SkipKeyword(u"TRIGGER")) {
        statement = NewStatement(toRENAME, okTrigger);
        statement->AddArgument(ParseTriggerName().release());
        ExpectKeyword(u"ON");
        // The empty argument and the table take the same places as in DROP TRIGGER, which moves
        // the new name to fourth place.
        statement->AddArgument(nullptr);
        statement->AddArgument(ParseStatementTable(AOptions).release());
        ExpectKeyword(u"TO");
        statement->AddArgument(ParseTriggerName().release());
    } else if (SkipKeyword(u"FILE")) {
        // Switches to an operator of its own and passes no object kind. The arguments are the
        // file, its store and the new file name; both names belong to that one store.
        statement = NewStatement(toRENAMEFILE);
        statement->AddArgument(ParseFileName().release());
        ExpectKeyword(u"IN");
        ExpectKeyword(u"STORE");
        statement->AddArgument(ParseStoreName().release());
        ExpectKeyword(u"TO");
        statement->AddArgument(ParseFileName().release());
    } else
        ErrorExpected(RenameList);
    return statement;
}

// ---- Definitions --------------------------------------------------------------------------------------------------

// name, path (empty IN MEMORY), catalog encryption, description, attributes.
void THLVExprParser::ParseDatabaseDefinition(THLVExprToken* AToken)
{
    AToken->AddArgument(ParseDatabaseName().release());
    // One of the two forms must be written, for ALTER as well as for CREATE.
    if (SkipKeyword(u"PATH"))
        AToken->AddArgument(ParsePlainPrimary().release());
    else if (SkipKeyword(u"IN")) {
        ExpectKeyword(u"MEMORY");
        AToken->AddArgument(nullptr);
    } else
        ErrorExpected(u"PATH, IN MEMORY");
    if (IsKeyword(u"ENCRYPTED") || IsKeyword(u"UNENCRYPTED")) {
        // The keyword has to be read into the flag before NextToken. ENCRYPTED gives TRUE,
        // UNENCRYPTED gives FALSE, and an empty argument means that the statement does not say.
        THLVTokenTree flag = BooleanConstant(IsKeyword(u"ENCRYPTED"));
        NextToken();
        ExpectKeyword(u"CATALOG");
        AToken->AddArgument(flag.release());
    } else
        AToken->AddArgument(nullptr);
    // DESCRIPTION and ATTRIBUTES are taken in this order only. If ATTRIBUTES comes first, the
    // description is left unread and the statement fails at its end.
    AToken->AddArgument(ParseKeywordPrimary(u"DESCRIPTION").release());
    AToken->AddArgument(ParseKeywordPrimary(u"ATTRIBUTES").release());
}

void THLVExprParser::ParseUserDefinition(THLVExprToken* AToken)
{
    AToken->AddArgument(ParseUserName().release());
    // The password is required; only the description and the attributes after it may be missing.
    ExpectKeyword(u"PASSWORD");
    AToken->AddArgument(ParsePlainPrimary().release());
    AToken->AddArgument(ParseKeywordPrimary(u"DESCRIPTION").release());
    AToken->AddArgument(ParseKeywordPrimary(u"ATTRIBUTES").release());
}

void THLVExprParser::ParseRoleDefinition(THLVExprToken* AToken)
{
    // Three arguments: the name and two optional values, each empty when not written.
    AToken->AddArgument(ParseRoleName().release());
    AToken->AddArgument(ParseKeywordPrimary(u"DESCRIPTION").release());
    AToken->AddArgument(ParseKeywordPrimary(u"ATTRIBUTES").release());
}

// index name, table, columns, description, three empty, NO BACKUP FILES.
void THLVExprParser::ParseIndexDefinition(THLVExprToken* AToken, THLVParseOptions AOptions)
{
    AToken->AddArgument(ParseIndexName().release());
    ExpectKeyword(u"ON");
    AToken->AddArgument(ParseStatementTable(AOptions).release());
    ExpectSymbol(u'(');
    THLVTokenTree columns = NewToken(ttCLAUSE);
    do {
        THLVTokenTree column = ParseColumnName();
        // An empty first argument puts the collation at index 1 and the direction at index 2, the
        // same places as in an ORDER BY item, whose first argument is the expression.
        column->AddArgument(nullptr);
        ParseCollationAndDirection(column.get(), {poAllowDirection});
        columns->AddArgument(column.release());
    } while (SkipSymbol(u','));
    ExpectSymbol(u')');
    AToken->AddArgument(columns.release());
    AToken->AddArgument(ParseKeywordPrimary(u"DESCRIPTION").release());
    // These places belong to the word length, filter column and word generator of a text index.
    // Keeping them empty gives both kinds of index eight arguments with the backup flag last.
    for (int i = 0; i < 3; ++i)
        AToken->AddArgument(nullptr);
    ParseNoBackupFiles(AToken);
}

// index name, table, column, description, word length, filter-type column, word generator, NO BACKUP FILES.
void THLVExprParser::ParseTextIndexDefinition(THLVExprToken* AToken, THLVParseOptions AOptions)
{
    AToken->AddArgument(ParseIndexName().release());
    ExpectKeyword(u"ON");
    AToken->AddArgument(ParseStatementTable(AOptions).release());
    ExpectSymbol(u'(');
    // A text index has exactly one column, yet it is wrapped in a clause so that the argument has
    // the same form as the column list of an ordinary index.
    THLVTokenTree columns = NewToken(ttCLAUSE);
    THLVTokenTree column = ParseColumnName();
    column->AddArgument(nullptr);
    // No direction is read, so this column has two arguments where a column of an ordinary index
    // has three.
    ParseCollationAndDirection(column.get(), THLVParseOptions());
    columns->AddArgument(column.release());
    ExpectSymbol(u')');
    AToken->AddArgument(columns.release());
    AToken->AddArgument(ParseKeywordPrimary(u"DESCRIPTION").release());
    // The three settings are optional but must come in this order, each after its own fixed words.
    // A missing one adds an empty argument, so the backup flag stays at index 7.
    if (SkipKeyword(u"INDEXED")) {
        ExpectKeyword(u"WORD");
        ExpectKeyword(u"LENGTH");
        AToken->AddArgument(ParsePlainPrimary().release());
    } else
        AToken->AddArgument(nullptr);
    if (SkipKeyword(u"FILTER")) {
        ExpectKeyword(u"TYPE");
        ExpectKeyword(u"COLUMN");
        AToken->AddArgument(ParseColumnName().release());
    } else
        AToken->AddArgument(nullptr);
    if (SkipKeyword(u"WORD")) {
        ExpectKeyword(u"GENERATOR");
        AToken->AddArgument(ParseWordGeneratorName().release());
    } else
        AToken->AddArgument(nullptr);
    ParseNoBackupFiles(AToken);
}

// view name, query (its text in the statement's TokenConstant), check option, description, version, attributes.
void THLVExprParser::ParseViewDefinition(THLVExprToken* AToken, THLVParseOptions AOptions)
{
    AToken->AddArgument(ParseViewName().release());
    ExpectKeyword(u"AS");
    // Starts after AS and ends before the check option, so the stored text is the query alone. It
    // goes to the statement token and not to the query token.
    BeginCapture();
    // Works only because ParseCorrelationName refuses WITH, WITHOUT, DESCRIPTION, VERSION and
    // ATTRIBUTES as names without AS; a new clause keyword after the query has to be added there
    // too.
    THLVTokenTree query = ParseQuery(AOptions - poAllowDatabaseQualifier - poAllowParameters);
    AToken->TokenConstant = EndCapture();
    AToken->AddArgument(query.release());
    if (IsKeyword(u"WITH") || IsKeyword(u"WITHOUT")) {
        // WITH CHECK OPTION gives TRUE and WITHOUT CHECK OPTION gives FALSE; with neither the
        // argument is empty.
        THLVTokenTree flag = BooleanConstant(IsKeyword(u"WITH"));
        NextToken();
        ExpectKeyword(u"CHECK");
        ExpectKeyword(u"OPTION");
        AToken->AddArgument(flag.release());
    } else
        AToken->AddArgument(nullptr);
    AToken->AddArgument(ParseKeywordPrimary(u"DESCRIPTION").release());
    AToken->AddArgument(ParseKeywordPrimary(u"VERSION").release());
    AToken->AddArgument(ParseKeywordPrimary(u"ATTRIBUTES").release());
}

// 17 arguments: store name, path, address, host, port, service, user name, password, remote store name, signature,
// encrypted flag, encryption password, compression, timeout, ping, description, attributes.
void THLVExprParser::ParseStoreDefinition(THLVExprToken* AToken)
{
    AToken->AddArgument(ParseStoreName().release());
    ExpectKeyword(u"AS");
    if (SkipKeyword(u"LOCAL")) {
        ExpectKeyword(u"PATH");
        AToken->AddArgument(ParsePlainPrimary().release());
        // A local store uses only the path. Name, path and 13 empty arguments make 15, and the
        // description and attributes read at the end bring it to 17.
        for (int i = 0; i < 13; ++i)
            AToken->AddArgument(nullptr);
    } else if (SkipKeyword(u"REMOTE")) {
        // The path is empty for a remote store, so the address starts at index 2.
        AToken->AddArgument(nullptr);
        // Reads one of two alternatives into two neighbouring arguments and leaves the other one
        // empty. HOST 'x' gives an empty address and then 'x', so the reader sees from the index
        // which form was written.
        const auto eitherOf = [&](std::u16string_view AFirst, std::u16string_view ASecond, std::u16string_view AList) {
            if (SkipKeyword(AFirst)) {
                AToken->AddArgument(ParsePlainPrimary().release());
                AToken->AddArgument(nullptr);
            } else if (SkipKeyword(ASecond)) {
                AToken->AddArgument(nullptr);
                AToken->AddArgument(ParsePlainPrimary().release());
            } else
                ErrorExpected(AList);
        };
        eitherOf(u"ADDRESS", u"HOST", u"ADDRESS, HOST");
        eitherOf(u"PORT", u"SERVICE", u"PORT, SERVICE");
        ExpectKeyword(u"USER");
        AToken->AddArgument(ParseUserName().release());
        ExpectKeyword(u"PASSWORD");
        AToken->AddArgument(ParsePlainPrimary().release());
        ExpectKeyword(u"STORE");
        // The name of the store on the remote side, apart from the first argument, which names the
        // store being defined.
        AToken->AddArgument(ParseStoreName().release());
        AToken->AddArgument(ParseKeywordPrimary(u"SIGNATURE").release());
        // The encryption password can be written in two ways but has one argument. The flag
        // records whether ENCRYPTED WITH PASSWORD has already added it; adding it twice would
        // shift all that follows.
        bool passwordGiven = false;
        if (IsKeyword(u"ENCRYPTED")) {
            // Taken before NextToken so that the flag stands at the keyword ENCRYPTED.
            AToken->AddArgument(FlagClause().release());
            NextToken();
            if (SkipKeyword(u"WITH")) {
                ExpectKeyword(u"PASSWORD");
                AToken->AddArgument(ParsePlainPrimary().release());
                passwordGiven = true;
            }
        } else
            AToken->AddArgument(nullptr);
        if (!passwordGiven) {
            // The second spelling, ENCRYPTION PASSWORD, is read after a plain ENCRYPTED and also
            // when ENCRYPTED is missing, so a password may be stored while the encrypted flag is
            // empty.
            if (SkipKeyword(u"ENCRYPTION")) {
                ExpectKeyword(u"PASSWORD");
                AToken->AddArgument(ParsePlainPrimary().release());
            } else
                AToken->AddArgument(nullptr);
        }
        // With the ping these complete the 15 arguments that the local form reaches by padding.
        // The three are optional, but their order is fixed.
        AToken->AddArgument(ParseKeywordPrimary(u"COMPRESSION").release());
        AToken->AddArgument(ParseKeywordPrimary(u"TIMEOUT").release());
        AToken->AddArgument(ParseKeywordPrimary(u"PING").release());
    } else
        ErrorExpected(u"LOCAL, REMOTE");
    // Shared by both forms and always at indexes 15 and 16, which holds only while the two
    // branches above add the same number of arguments.
    AToken->AddArgument(ParseKeywordPrimary(u"DESCRIPTION").release());
    AToken->AddArgument(ParseKeywordPrimary(u"ATTRIBUTES").release());
}

} // namespace hlv
