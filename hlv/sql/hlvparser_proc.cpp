// The procedural half of the SQL parser: BEGIN..END blocks and statement lists, labels, the procedural statements
// (declarations, assignments, conditionals, loops, exception handling, transactions, dynamic statements and
// cursors), the routine texts of functions, procedures, scripts and triggers, and their CREATE and ALTER
// definitions. Every ttCONTROL token records the line of its statement's first word, where the script debugger
// sets its breakpoints.
#include "hlv/sql/hlvparser.h"

#include "hlv/common/hlvstring.h"
#include "hlv/common/hlvstring_sql.h"
#include "hlv/sql/hlvtypes.h"

namespace hlv {

namespace {

// These two strings are only the text of the error in ParseControl's default branch. LookupControl
// decides which words are recognised, so a word added here changes the message but not the
// grammar.
constexpr std::u16string_view ControlList =
    u"BEGIN, DECLARE, SET, LOG, ABORT, IF, CASE, LOOP, REPEAT, WHILE, ITERATE, LEAVE, USE, START, COMMIT, ROLLBACK, "
    u"PREPARE, EXECUTE, UNPREPARE, OPEN, CLOSE, FETCH, INSERT, UPDATE, DELETE";
constexpr std::u16string_view ControlListWithRaise =
    u"BEGIN, DECLARE, RAISE, SET, LOG, ABORT, IF, CASE, LOOP, REPEAT, WHILE, ITERATE, LEAVE, USE, START, COMMIT, "
    u"ROLLBACK, PREPARE, EXECUTE, UNPREPARE, OPEN, CLOSE, FETCH, INSERT, UPDATE, DELETE";

// The words that start a statement and can therefore never be a label.
constexpr std::u16string_view StatementWords[] = {
    u"BEGIN", u"END", u"DECLARE", u"RAISE", u"RETRY", u"SET", u"LOG", u"ABORT", u"IF", u"ELSE", u"CASE",
    u"ITERATE", u"LEAVE", u"LOOP", u"REPEAT", u"WHILE", u"FOR", u"USE", u"START", u"ROLLBACK", u"COMMIT", u"OPEN",
    u"CLOSE", u"REFRESH", u"FETCH", u"CALL", u"PREPARE", u"EXECUTE", u"UNPREPARE", u"INSERT", u"UPDATE", u"DELETE"};

// The position of a word carries meaning: ParseWordList uses it as the slot in its list, and
// ParseDay stores it plus one, so Mon is 1 and Sun is 7. Reordering the entries changes the parsed
// schedules.
constexpr std::u16string_view DayWords[] = {u"Mon", u"Tue", u"Wed", u"Thu", u"Fri", u"Sat", u"Sun"};
constexpr std::u16string_view MonthWords[] = {u"Jan", u"Feb", u"Mar", u"Apr", u"May", u"Jun",
                                              u"Jul", u"Aug", u"Sep", u"Oct", u"Nov", u"Dec"};

bool SameWord(std::u16string_view A, std::u16string_view B) { return A.size() == B.size() && SameTextNoCase(A, B); }

} // namespace

// ---- Names --------------------------------------------------------------------------------------------------------

THLVTokenTree THLVExprParser::ParseVariableName() { return ParseNameToken(ttVARIABLE, u"variable name"); }

THLVTokenTree THLVExprParser::ParseStatementName() { return ParseNameToken(ttSTATEMENT, u"statement name"); }

// Returns an empty string, with nothing consumed, when the current word starts a statement.
// Otherwise a name and ":" are required and consumed, while the block or loop word stays current
// for the caller: "outer: WHILE" returns outer with WHILE still to be parsed. A new statement word
// has to be added to StatementWords as well, or this method reads it as a label and then complains
// about a missing ":".
String THLVExprParser::ParseLabel()
{
    for (std::u16string_view word : StatementWords)
        if (IsKeyword(word))
            return String();
    if (!IsNameToken())
        ErrorExpected(u"label name");
    String label = TokenValue();
    NextToken();
    ExpectSymbol(u':');
    if (!IsKeyword(u"BEGIN") && !IsKeyword(u"LOOP") && !IsKeyword(u"REPEAT") && !IsKeyword(u"WHILE") &&
        !IsKeyword(u"FOR"))
        ErrorExpected(u"BEGIN, LOOP, REPEAT, WHILE, FOR");
    return label;
}

// ---- Blocks -------------------------------------------------------------------------------------------------------

bool THLVExprParser::AtListEnd(bool AListEnds, bool AFinallyEnds) const
{
    // RETURN ends every list because ParseBlock parses it itself into a slot of its own. The end
    // of the text has to stop the list too, so that the caller reports the missing END instead of
    // a bad statement.
    if (IsEndOfText() || IsKeyword(u"END") || IsKeyword(u"EXCEPTION") || IsKeyword(u"RETURN"))
        return true;
    if (AFinallyEnds && IsKeyword(u"FINALLY"))
        return true;
    // These words close a list only where no BEGIN..END encloses it, or where it is a FINALLY or
    // EXCEPTION list. In the main list of a named block they are left to fail as statements.
    return AListEnds && (IsKeyword(u"ELSEIF") || IsKeyword(u"ELSE") || IsKeyword(u"WHEN") || IsKeyword(u"UNTIL"));
}

// Every statement of a list may carry a label, the first one of a branch or loop body included: a labelled loop or
// block keeps its name wherever it stands.
THLVTokenTree THLVExprParser::ParseListStatement(THLVParseOptions AOptions)
{
    // The label is read first because BEGIN and the loops share the same label syntax. BEGIN is
    // handled here since ParseControl has no case for it. Of the statements that ParseControl
    // handles, the loops are the ones that keep the label, and ParseLabel has already refused a
    // label in front of something like SET.
    const String label = ParseLabel();
    if (IsKeyword(u"BEGIN"))
        return ParseBlock(AOptions + poRequireNamedBlock, label);
    return ParseControl(AOptions, label);
}

void THLVExprParser::ParseStatementsUntil(THLVExprToken* AClause, THLVParseOptions AOptions, bool AListEnds,
                                          bool AFinallyEnds)
{
    // Either a statement is consumed or an error is raised in each round, so the loop moves
    // forward. An empty list is valid and leaves the clause without arguments.
    while (!AtListEnd(AListEnds, AFinallyEnds))
        AClause->AddArgument(ParseListStatement(AOptions).release());
}

// Builds a ttBLOCK with four fixed arguments: declarations, statements, RETURN, and the FINALLY or
// EXCEPTION clause. The last two are null when absent, so that positions do not shift. With
// poRequireNamedBlock it reads BEGIN..END. Without it, it reads the bare list of a branch or loop
// body and leaves the closing word, such as ELSE or UNTIL, to the caller.
THLVTokenTree THLVExprParser::ParseBlock(THLVParseOptions AOptions, const String& ALabel)
{
    TNesting nesting(*this);
    const bool named = AOptions.Has(poRequireNamedBlock);
    THLVTokenTree block;
    if (named) {
        CheckKeyword(u"BEGIN");
        block = NewToken(ttBLOCK, toNAMED);
        block->Name = ALabel;
        NextToken();
    } else
        block = NewToken(ttBLOCK, toNONE);
    THLVTokenTree declarations = NewToken(ttBLOCKCLAUSE);
    // Declarations are accepted only at the head of a BEGIN block. The options for the statements
    // below drop poAllowDeclarations, so a DECLARE after the first ordinary statement reaches
    // ParseDeclare and is refused there. A bare list still gets an empty declarations clause.
    if (named)
        while (IsKeyword(u"DECLARE"))
            declarations->AddArgument(
                ParseControl(AOptions + poAllowDeclarations + poRequireLineTerm, String()).release());
    block->AddArgument(declarations.release());

    // Each statement in the list has to end with the terminator, whatever the block itself was
    // asked for. Clearing poRequireNamedBlock keeps the bare bodies of IF, CASE and loops from
    // demanding a BEGIN; ParseListStatement sets it again for a nested block.
    THLVParseOptions statementOptions = AOptions + poRequireLineTerm - poAllowDeclarations - poRequireNamedBlock;
    // The statements inside a bare list lose the permission to return. In a function body, IF a
    // THEN RETURN 1; END IF is accepted because the branch itself still holds the option, but a
    // RETURN in an IF nested inside that branch is refused.
    if (!named)
        statementOptions = statementOptions - poRequireReturn;
    THLVTokenTree statements = NewToken(ttBLOCKCLAUSE);
    ParseStatementsUntil(statements.get(), statementOptions, !named, true);
    block->AddArgument(statements.release());

    // RETURN does not pass through ParseControl, which marks the line for the other statements, so
    // the line is marked here before the token is made.
    MarkControlLine();
    if (IsKeyword(u"RETURN")) {
        // poRequireReturn acts here as a permission: without it RETURN is an error, and with it a
        // block that has no RETURN just gets null in this slot.
        if (!AOptions.Has(poRequireReturn))
            ErrorInvalid(u"RETURN statement not allowed");
        THLVTokenTree returned = NewToken(ttCONTROL, toRETURN);
        NextToken();
        // The terminator belongs to the statement and not to the expression, so the option is
        // removed here and the symbol is demanded explicitly on the next line, even for a block
        // parsed without poRequireLineTerm.
        returned->AddArgument(ParseExpression(AOptions - poRequireLineTerm).release());
        ExpectSymbol(LineTermChar());
        block->AddArgument(returned.release());
    } else
        block->AddArgument(nullptr);

    // FINALLY and EXCEPTION share the fourth slot and TokenID tells them apart, 0 for FINALLY and
    // 1 for EXCEPTION, so a block can have one or the other but not both. A RETURN directly in
    // either list ends it and then fails the check for the closing word, because RETURN is read
    // only before this point.
    if (IsKeyword(u"FINALLY")) {
        THLVTokenTree finally = NewToken(ttBLOCKCLAUSE);
        finally->TokenID = 0;
        NextToken();
        ParseStatementsUntil(finally.get(), statementOptions, true, true);
        block->AddArgument(finally.release());
    } else if (IsKeyword(u"EXCEPTION")) {
        THLVTokenTree handler = NewToken(ttBLOCKCLAUSE);
        handler->TokenID = 1;
        NextToken();
        // Only the handler gains poAllowExceptionHandling, which lets a RAISE without ERROR stand
        // in it. FINALLY does not end this list, so it cannot follow EXCEPTION in the same block.
        ParseStatementsUntil(handler.get(), statementOptions + poAllowExceptionHandling, true, false);
        block->AddArgument(handler.release());
    } else
        block->AddArgument(nullptr);

    // A bare list stops before its closing word. After a named block, a nested one takes its
    // terminator, a stand-alone routine with poCheckEndRoutine must reach the end of the text, and
    // with neither option the remaining text is left to the caller. That is how clauses such as
    // DESCRIPTION can follow the body in a CREATE statement.
    if (named) {
        ExpectKeyword(u"END");
        if (AOptions.Has(poRequireLineTerm))
            ExpectSymbol(LineTermChar());
        else if (AOptions.Has(poCheckEndRoutine) && !IsEndOfText())
            ErrorExpected(u"end of expression");
    }
    return block;
}

THLVTokenTree THLVExprParser::ParseRoutineBody(THLVParseOptions AOptions)
{
    // A routine body is a named block without a label. What may follow its END is decided by the
    // caller's options, as no terminator is requested here.
    return ParseBlock(AOptions + poRequireNamedBlock, String());
}

// ---- Statements ---------------------------------------------------------------------------------------------------

THLVTokenTree THLVExprParser::ParseControl(THLVParseOptions AOptions, const String& ALabel)
{
    TNesting nesting(*this);
    MarkControlLine();
    // The options of the statement's own expressions: the block switches do not reach them.
    const THLVParseOptions options = AOptions - poRequireLineTerm;
    THLVTokenTree token;
    // The token is made before the word is consumed, while the statement's first word is still
    // current. Statements whose operator depends on a later word save the position first and use
    // NewTokenAt instead.
    const auto simple = [&](THLVTokenOperator AOperator) {
        THLVTokenTree result = NewToken(ttCONTROL, AOperator);
        NextToken();
        return result;
    };
    switch (LookupControl()) {
    case toABORT: token = simple(toABORT); break;
    case toCALL:
        token = simple(toCALL);
        token->AddArgument(ParseProcedureCall(options).release());
        break;
    // CASE, IF and the loops receive the full options and remove poRequireLineTerm for their own
    // expressions. ParseBlock sets it again for the statements inside them.
    case toCASE: token = ParseCaseControl(AOptions); break;
    case toCLOSE:
        token = simple(toCLOSE);
        token->AddArgument(ParseCursorName().release());
        break;
    case toREFRESH:
        token = simple(toREFRESH);
        token->AddArgument(ParseCursorName().release());
        break;
    case toCOMMIT:
        token = simple(toCOMMIT);
        SkipKeyword(u"WORK");
        // COMMIT has one argument, a flag for NO FLUSH or null. WORK is optional and leaves no
        // trace in the tree.
        if (SkipKeyword(u"NO")) {
            ExpectKeyword(u"FLUSH");
            token->AddArgument(FlagClause().release());
        } else
            token->AddArgument(nullptr);
        break;
    case toROLLBACK:
        token = simple(toROLLBACK);
        SkipKeyword(u"WORK");
        break;
    case toDECLARE: token = ParseDeclare(options); break;
    case toDELETECURSOR:
        token = simple(toDELETECURSOR);
        ExpectKeyword(u"FROM");
        token->AddArgument(ParseCursorName().release());
        break;
    case toEXECUTE: token = ParseExecuteControl(options); break;
    case toFETCH: token = ParseFetchControl(options); break;
    case toIF: token = ParseIfControl(AOptions); break;
    case toINSERTCURSOR: token = ParseCursorChange(options, toINSERTCURSOR); break;
    case toUPDATECURSOR: token = ParseCursorChange(options, toUPDATECURSOR); break;
    case toITERATE:
    case toLEAVE:
        token = simple(LookupControl());
        // The label is optional, and without one Name is left unset. It is not compared with the
        // enclosing loops here, so an unknown label passes this point.
        if (IsNameToken() && !IsSymbol(LineTermChar())) {
            token->Name = TokenValue();
            NextToken();
        }
        break;
    case toLOGEVENT: token = ParseLogControl(options); break;
    case toLOOP:
    case toREPEAT:
    case toWHILE: token = ParseLoopControl(AOptions, LookupControl(), ALabel); break;
    case toOPEN:
        token = simple(toOPEN);
        token->AddArgument(ParseCursorName().release());
        token->AddArgument(ParseUsingClause(options).release());
        break;
    case toPREPARE:
        token = simple(toPREPARE);
        token->AddArgument(ParseStatementRef().release());
        ExpectKeyword(u"FROM");
        // The statement text is an additive expression, so it may be concatenated from parts. It
        // gets a fresh option set, which means that nothing permitted by the surrounding block
        // carries over into it.
        token->AddArgument(ParseAdditive(THLVParseOptions{poAllowTableQualifier}).release());
        break;
    case toUNPREPARE:
        token = simple(toUNPREPARE);
        token->AddArgument(ParseStatementRef().release());
        break;
    case toRAISE: token = ParseRaise(options); break;
    case toRETRY:
        // ParseTriggerDefinition adds this permission for the bodies of ERROR triggers. The other
        // definitions in this unit leave it as their caller set it.
        if (!AOptions.Has(poAllowRetry))
            ErrorInvalid(u"exception handling statements and functions not allowed");
        token = simple(toRETRY);
        break;
    case toSET: token = ParseSetControl(options); break;
    case toSTARTTRANS: token = ParseStartTransaction(options); break;
    case toUSEDB:
        // ParseJobDefinition adds this permission for job bodies. A USE without a database name is
        // valid and is stored as a null argument.
        if (!AOptions.Has(poAllowDatabaseUse))
            ErrorInvalid(u"database operations not allowed");
        token = simple(toUSEDB);
        if (IsSymbol(LineTermChar()) || IsEndOfText())
            token->AddArgument(nullptr);
        else
            token->AddArgument(ParseDatabaseName().release());
        break;
    default:
        // ErrorExpected must not return, because token is still null here and would otherwise be
        // handed to the caller as a statement.
        ErrorExpected(AOptions.Has(poAllowExceptionHandling) ? ControlListWithRaise : ControlList);
    }
    // The terminator of every statement is consumed in this one place, so the individual parse
    // methods must stop in front of it.
    if (AOptions.Has(poRequireLineTerm))
        ExpectSymbol(LineTermChar());
    return token;
}

// The shape of the result depends on the kind. A cursor or statement declaration has a single
// argument, the names clause. A variable declaration has four: names, data type, array size or
// null, and default or null.
THLVTokenTree THLVExprParser::ParseDeclare(THLVParseOptions AOptions)
{
    if (!AOptions.Has(poAllowDeclarations))
        ErrorInvalid(u"declarations not allowed");
    THLVTokenTree token = NewToken(ttCONTROL, toDECLARE);
    NextToken();
    THLVTokenTree names = NewToken(ttCLAUSE);
    // The names clause owns this token. The bare pointer is kept because the name is parsed as a
    // variable before its kind is known and is then changed in place when a cursor word follows.
    THLVExprToken* first = ParseVariableName().release();
    names->AddArgument(first);
    const bool cursor =
        IsKeyword(u"CURSOR") || IsKeyword(u"SENSITIVE") || IsKeyword(u"INSENSITIVE") || IsKeyword(u"ASENSITIVE");
    if (cursor) {
        first->TokenType = ttCURSOR;
        // Plain CURSOR and SENSITIVE both give 1, INSENSITIVE gives 2 and ASENSITIVE gives 0. A
        // cursor declaration takes a single name, since the cursor words are looked for right
        // after the first one.
        first->TokenID = 1;
        if (SkipKeyword(u"INSENSITIVE"))
            first->TokenID = 2;
        else if (SkipKeyword(u"ASENSITIVE"))
            first->TokenID = 0;
        else
            SkipKeyword(u"SENSITIVE");
        ExpectKeyword(u"CURSOR");
        // The cursor's first argument is an empty ttSTATEMENT token for WITH RETURN and null for
        // WITHOUT RETURN or no clause; the second is the statement name. RETURN is only checked at
        // first, so that the permission error is raised while that word is still current.
        // ParseRoutineDefinition grants poAllowCursorReturn to procedures and not to functions.
        if (IsKeyword(u"WITH")) {
            NextToken();
            CheckKeyword(u"RETURN");
            if (!AOptions.Has(poAllowCursorReturn))
                ErrorInvalid(u"result cursor declarations not allowed");
            NextToken();
            first->AddArgument(NewToken(ttSTATEMENT).release());
        } else {
            if (SkipKeyword(u"WITHOUT"))
                ExpectKeyword(u"RETURN");
            first->AddArgument(nullptr);
        }
        ExpectKeyword(u"FOR");
        first->AddArgument(ParseStatementName().release());
        token->AddArgument(names.release());
        return token;
    }
    while (SkipSymbol(u','))
        names->AddArgument(ParseVariableName().release());
    if (SkipKeyword(u"STATEMENT")) {
        // The kind follows the whole list of names, so DECLARE a, b STATEMENT first reads two
        // variables and then turns both into statements. ARRAY does the same further down, after
        // the data type.
        for (int32_t i = 0; i < names->NumArguments(); ++i)
            names->Argument(i)->TokenType = ttSTATEMENT;
        token->AddArgument(names.release());
        return token;
    }
    // Ownership of the clause passes to the declaration on the next line, and this pointer keeps
    // it reachable for the ARRAY case.
    THLVExprToken* clause = names.get();
    token->AddArgument(names.release());
    THLVTokenTree type = NewToken(ttDATATYPE);
    ParseDataType(type.get(), AOptions, false, false);
    token->AddArgument(type.release());
    if (SkipKeyword(u"ARRAY")) {
        ExpectSymbol(u'[');
        for (int32_t i = 0; i < clause->NumArguments(); ++i)
            clause->Argument(i)->TokenType = ttARRAY;
        token->AddArgument(ParsePrimary(THLVParseOptions{}).release());
        ExpectSymbol(u']');
    } else
        token->AddArgument(nullptr);
    if (SkipKeyword(u"DEFAULT"))
        token->AddArgument(ParseExpression(AOptions).release());
    else
        token->AddArgument(nullptr);
    return token;
}

THLVTokenTree THLVExprParser::ParseRaise(THLVParseOptions AOptions)
{
    // The look-ahead runs while RAISE is still current. RAISE ERROR may stand in any statement
    // list, while a bare RAISE needs poAllowExceptionHandling, as inside an EXCEPTION list. The
    // bare form stores null for both the code and the message.
    if (!PeekKeyword(u"ERROR") && !AOptions.Has(poAllowExceptionHandling))
        ErrorInvalid(u"exception handling statements and functions not allowed");
    THLVTokenTree token = NewToken(ttCONTROL, toRAISE);
    NextToken();
    if (SkipKeyword(u"ERROR")) {
        ExpectKeyword(u"CODE");
        token->AddArgument(ParseAdditive(AOptions).release());
        ExpectKeyword(u"MESSAGE");
        token->AddArgument(ParseAdditive(AOptions).release());
    } else {
        token->AddArgument(nullptr);
        token->AddArgument(nullptr);
    }
    return token;
}

THLVTokenTree THLVExprParser::ParseSetControl(THLVParseOptions AOptions)
{
    // SET is followed by a word that selects the operator, so the position is saved before SET is
    // consumed and the token is placed there afterwards. The special words are tested before an
    // assignment is tried: LOG right after SET begins the message form.
    const THLVTokenPosition start = CurrentPosition();
    NextToken();
    const auto make = [&](THLVTokenOperator AOperator) { return NewTokenAt(ttCONTROL, AOperator, start); };
    THLVTokenTree token;
    if (IsKeyword(u"STATEMENT") || IsKeyword(u"PROCEDURE")) {
        token = make(toSETCACHE);
        // TokenID has to be set before NextToken, because IsKeyword tests the current word.
        token->TokenID = IsKeyword(u"STATEMENT") ? 2 : 8;
        NextToken();
        ExpectKeyword(u"CACHE");
        ExpectKeyword(u"TO");
        token->AddArgument(ParsePrimary(AOptions).release());
    } else if (SkipKeyword(u"LOG")) {
        token = make(toSETLOGMSG);
        ExpectKeyword(u"MESSAGE");
        ExpectKeyword(u"TO");
        token->AddArgument(ParsePredicate(AOptions).release());
    } else if (SkipKeyword(u"PROGRESS")) {
        token = make(toSETPROGRESS);
        ExpectKeyword(u"TO");
        token->AddArgument(ParsePredicate(AOptions).release());
    } else if (SkipKeyword(u"STATUS")) {
        token = make(toSETSTATUSMSG);
        ExpectKeyword(u"MESSAGE");
        ExpectKeyword(u"TO");
        token->AddArgument(ParsePredicate(AOptions).release());
    } else {
        token = make(toSET);
        do {
            THLVTokenTree pair = NewToken(ttCLAUSE);
            // The target is read as a primary, so that the "=" is left for the pair and not taken
            // as a comparison. SET a = 1, b = 2 gives two clauses, each with the target on the
            // left and the value on the right.
            pair->SetLeftToken(ParsePrimary(THLVParseOptions{poAllowTableQualifier}).release());
            ExpectSymbol(u'=');
            pair->SetRightToken(ParseExpression(AOptions).release());
            token->AddArgument(pair.release());
        } while (SkipSymbol(u','));
    }
    return token;
}

THLVTokenTree THLVExprParser::ParseLogControl(THLVParseOptions AOptions)
{
    THLVTokenTree token = NewToken(ttCONTROL, toLOGEVENT);
    NextToken();
    // The kind is optional. Once one of the three words appears, EVENT must follow it; without
    // them the message expression starts right after LOG.
    if (IsKeyword(u"INFORMATION") || IsKeyword(u"WARNING") || IsKeyword(u"ERROR")) {
        token->TokenID = IsKeyword(u"INFORMATION") ? 0 : IsKeyword(u"WARNING") ? 1 : 2;
        NextToken();
        ExpectKeyword(u"EVENT");
    }
    token->AddArgument(ParsePredicate(AOptions).release());
    return token;
}

// Conditions and branches are two parallel clauses matched by index, and ELSE has a null
// condition. IF a THEN x ELSEIF b THEN y ELSE z END IF gives the conditions a, b, null and the
// lists x, y, z. Code that adds a branch must extend both clauses.
THLVTokenTree THLVExprParser::ParseIfControl(THLVParseOptions AOptions)
{
    THLVTokenTree token = NewToken(ttCONTROL, toIF);
    NextToken();
    THLVTokenTree conditions = NewToken(ttCLAUSE, toIFOPTION);
    THLVTokenTree lists = NewToken(ttCLAUSE, toIFRESULT);
    const THLVParseOptions expression = AOptions - poRequireLineTerm;
    // Without poRequireNamedBlock the branch is read as a bare list that stops at ELSEIF, ELSE or
    // END, and without poAllowDeclarations a DECLARE directly in it is refused.
    const THLVParseOptions list = AOptions - poRequireNamedBlock - poAllowDeclarations;
    do {
        conditions->AddArgument(ParseExpression(expression).release());
        ExpectKeyword(u"THEN");
        lists->AddArgument(ParseBlock(list, String()).release());
    } while (SkipKeyword(u"ELSEIF"));
    if (SkipKeyword(u"ELSE")) {
        conditions->AddArgument(nullptr);
        lists->AddArgument(ParseBlock(list, String()).release());
    }
    ExpectKeyword(u"END");
    ExpectKeyword(u"IF");
    token->AddArgument(conditions.release());
    token->AddArgument(lists.release());
    return token;
}

THLVTokenTree THLVExprParser::ParseCaseControl(THLVParseOptions AOptions)
{
    THLVTokenTree token = NewToken(ttCONTROL, toCASE);
    NextToken();
    THLVTokenTree conditions = NewToken(ttCLAUSE, toCASEOPTION);
    THLVTokenTree lists = NewToken(ttCLAUSE, toCASERESULT);
    const THLVParseOptions expression = AOptions - poRequireLineTerm;
    const THLVParseOptions list = AOptions - poRequireNamedBlock - poAllowDeclarations;
    THLVTokenTree selector;
    if (!IsKeyword(u"WHEN"))
        selector = ParseExpression(expression);
    ExpectKeyword(u"WHEN");
    do {
        // The form with a selector is rewritten into the form without one: CASE x WHEN 1 THEN ..
        // WHEN 2 THEN .. produces the conditions x = 1 and x = 2. Every comparison gets its own
        // copy of the selector, because a token owns its operands and one tree cannot hang under
        // two parents. The original is freed when the method returns.
        if (selector != nullptr) {
            THLVTokenTree condition = NewToken(ttBINARY, toEQ);
            condition->SetLeftToken(CopyTokenTree(selector.get()));
            condition->SetRightToken(ParseExpression(expression).release());
            conditions->AddArgument(condition.release());
        } else
            conditions->AddArgument(ParseExpression(expression).release());
        ExpectKeyword(u"THEN");
        lists->AddArgument(ParseBlock(list, String()).release());
    } while (SkipKeyword(u"WHEN"));
    if (SkipKeyword(u"ELSE")) {
        conditions->AddArgument(nullptr);
        lists->AddArgument(ParseBlock(list, String()).release());
    }
    ExpectKeyword(u"END");
    ExpectKeyword(u"CASE");
    token->AddArgument(conditions.release());
    token->AddArgument(lists.release());
    return token;
}

// Handles the name after END LOOP, END REPEAT or END WHILE. It may be left out, but if present it
// must match the label in front of the loop, ignoring case. After a loop without a label the
// terminator is what the error asks for.
void THLVExprParser::ParseTrailingLabel(const String& ALabel)
{
    if (IsSymbol(LineTermChar()) || IsEndOfText())
        return;
    if (ALabel.empty() || !IsNameToken() || !SameWord(TokenValue(), ALabel))
        ErrorExpected(ALabel.empty() ? String(1, LineTermChar()) : ALabel);
    NextToken();
}

// The arguments follow the order of the source: LOOP has the body alone, REPEAT the body and then
// the condition, WHILE the condition and then the body. A reader of the tree therefore has to look
// at the operator before picking an argument. The bare body of REPEAT stops at UNTIL, which is
// then required here.
THLVTokenTree THLVExprParser::ParseLoopControl(THLVParseOptions AOptions, THLVTokenOperator AOperator,
                                               const String& ALabel)
{
    THLVTokenTree token = NewToken(ttCONTROL, AOperator);
    token->Name = ALabel;
    NextToken();
    const THLVParseOptions list = AOptions - poRequireNamedBlock - poAllowDeclarations;
    const THLVParseOptions expression = AOptions - poRequireLineTerm;
    std::u16string_view word = u"LOOP";
    if (AOperator == toLOOP)
        token->AddArgument(ParseBlock(list, String()).release());
    else if (AOperator == toREPEAT) {
        word = u"REPEAT";
        token->AddArgument(ParseBlock(list, String()).release());
        ExpectKeyword(u"UNTIL");
        token->AddArgument(ParseExpression(expression).release());
    } else {
        word = u"WHILE";
        token->AddArgument(ParseExpression(expression).release());
        ExpectKeyword(u"DO");
        token->AddArgument(ParseBlock(list, String()).release());
    }
    ExpectKeyword(u"END");
    ExpectKeyword(word);
    ParseTrailingLabel(ALabel);
    return token;
}

// With poConvertDynamic, a plain name becomes a constant that holds the name as its value, at the
// same position in the text. A column written as Total is then treated like the string 'Total'.
// Expressions with another top token, such as a concatenation, pass unchanged, so computed names
// work too.
THLVTokenTree THLVExprParser::ParseCursorColumn(THLVParseOptions AOptions)
{
    THLVTokenTree column = ParseAdditive(AOptions);
    if (AOptions.Has(poConvertDynamic) && (column->TokenType == ttCOLUMNREF || column->TokenType == ttFUNCREF)) {
        THLVTokenTree constant = NewTokenAt(ttCONST, toNONE, {column->Line, column->Col, column->ExprPos});
        constant->SetDataType(1);
        constant->TokenConstant = column->Name;
        return constant;
    }
    return column;
}

THLVTokenTree THLVExprParser::ParseStartTransaction(THLVParseOptions AOptions)
{
    THLVTokenTree token = NewToken(ttCONTROL, toSTARTTRANS);
    NextToken();
    ExpectKeyword(u"TRANSACTION");
    if (SkipKeyword(u"ON")) {
        ExpectKeyword(u"TABLES");
        THLVTokenTree tables = NewToken(ttCLAUSE);
        // Table names go through the same conversion as cursor columns: a bare name parses as a
        // column reference and can become a constant. Without ON TABLES the argument is null and
        // not an empty clause.
        do
            tables->AddArgument(ParseCursorColumn(AOptions).release());
        while (SkipSymbol(u','));
        token->AddArgument(tables.release());
    } else
        token->AddArgument(nullptr);
    if (SkipKeyword(u"TIMEOUT"))
        token->AddArgument(ParsePrimary(AOptions).release());
    else
        token->AddArgument(nullptr);
    return token;
}

// Returns an empty clause and not null when USING is missing, so OPEN and EXECUTE have a clause in
// this position in both cases.
THLVTokenTree THLVExprParser::ParseUsingClause(THLVParseOptions AOptions)
{
    THLVTokenTree clause = NewToken(ttCLAUSE);
    if (SkipKeyword(u"USING"))
        do
            clause->AddArgument(ParseExpression(AOptions + poAllowTableQualifier).release());
        while (SkipSymbol(u','));
    return clause;
}

THLVTokenTree THLVExprParser::ParseExecuteControl(THLVParseOptions AOptions)
{
    const THLVTokenPosition start = CurrentPosition();
    NextToken();
    THLVTokenTree token;
    // Both forms keep the same layout, first the source and then the USING clause. The source is
    // the statement text for IMMEDIATE and a reference to a prepared statement otherwise.
    if (SkipKeyword(u"IMMEDIATE")) {
        token = NewTokenAt(ttCONTROL, toEXECUTEIMMEDIATE, start);
        token->AddArgument(ParseAdditive(THLVParseOptions{poAllowTableQualifier}).release());
    } else {
        token = NewTokenAt(ttCONTROL, toEXECUTE, start);
        token->AddArgument(ParseStatementRef().release());
    }
    token->AddArgument(ParseUsingClause(AOptions).release());
    return token;
}

// "(" column, ... ")": the left sides of new pairs.
void THLVExprParser::ParseCursorColumnList(THLVExprToken* APairs, THLVParseOptions AOptions)
{
    if (!SkipSymbol(u'('))
        return;
    do {
        THLVTokenTree pair = NewToken(ttCLAUSE);
        pair->SetLeftToken(ParseCursorColumn(AOptions).release());
        APairs->AddArgument(pair.release());
    } while (SkipSymbol(u','));
    ExpectSymbol(u')');
}

// Targets (primaries) or values (expressions) separated by ",": the right sides of the pairs in order, new pairs
// appended when there are more of them than columns.
void THLVExprParser::ParsePairValues(THLVExprToken* APairs, THLVParseOptions AOptions, bool AExpressions)
{
    // The columns (a, b) with the values 1, 2, 3 give the pairs a-1 and b-2 and a third pair with
    // no left side. With fewer values than columns, the remaining pairs keep no right side, and no
    // error is raised here.
    int32_t index = 0;
    do {
        if (index >= APairs->NumArguments())
            APairs->AddArgument(NewToken(ttCLAUSE).release());
        APairs->Argument(index++)->SetRightToken(
            (AExpressions ? ParseExpression(AOptions) : ParsePrimary(AOptions)).release());
    } while (SkipSymbol(u','));
}

THLVTokenTree THLVExprParser::ParseFetchControl(THLVParseOptions AOptions)
{
    THLVTokenTree token = NewToken(ttCONTROL, toFETCH);
    NextToken();
    // The direction clause is present even when no direction is written; its TokenID is then left
    // as NewToken made it. Only ABSOLUTE and RELATIVE add an argument, the row number. FROM is
    // required in both cases.
    THLVTokenTree direction = NewToken(ttCLAUSE);
    if (SkipKeyword(u"NEXT"))
        direction->TokenID = 1;
    else if (SkipKeyword(u"PRIOR"))
        direction->TokenID = 2;
    else if (SkipKeyword(u"FIRST"))
        direction->TokenID = 3;
    else if (SkipKeyword(u"LAST"))
        direction->TokenID = 4;
    else if (IsKeyword(u"ABSOLUTE") || IsKeyword(u"RELATIVE")) {
        direction->TokenID = IsKeyword(u"ABSOLUTE") ? 5 : 6;
        NextToken();
        // A row number may carry a sign (RELATIVE -2).
        direction->AddArgument(ParseSigned(AOptions).release());
    }
    token->AddArgument(direction.release());
    ExpectKeyword(u"FROM");
    token->AddArgument(ParseCursorName().release());
    // A column list must be followed by INTO, but INTO may also stand alone, and the targets then
    // form pairs without a column. A FETCH that only moves the cursor gets null here.
    if (IsSymbol(u'(') || IsKeyword(u"INTO")) {
        THLVTokenTree pairs = NewToken(ttCLAUSE);
        ParseCursorColumnList(pairs.get(), AOptions);
        ExpectKeyword(u"INTO");
        ParsePairValues(pairs.get(), AOptions, false);
        token->AddArgument(pairs.release());
    } else
        token->AddArgument(nullptr);
    return token;
}

// Both statements produce the cursor followed by a clause of column and value pairs: INSERT INTO c
// (a, b) VALUES (1, 2) gives the same pairs as UPDATE c SET a = 1, b = 2. INSERT reads its columns
// and values separately and has them joined by position, while UPDATE reads them pair by pair.
THLVTokenTree THLVExprParser::ParseCursorChange(THLVParseOptions AOptions, THLVTokenOperator AOperator)
{
    THLVTokenTree token = NewToken(ttCONTROL, AOperator);
    NextToken();
    THLVTokenTree pairs = NewToken(ttCLAUSE);
    if (AOperator == toINSERTCURSOR) {
        ExpectKeyword(u"INTO");
        token->AddArgument(ParseCursorName().release());
        ParseCursorColumnList(pairs.get(), AOptions);
        ExpectKeyword(u"VALUES");
        ExpectSymbol(u'(');
        ParsePairValues(pairs.get(), AOptions, true);
        ExpectSymbol(u')');
    } else {
        token->AddArgument(ParseCursorName().release());
        ExpectKeyword(u"SET");
        do {
            THLVTokenTree pair = NewToken(ttCLAUSE);
            pair->SetLeftToken(ParseCursorColumn(AOptions).release());
            ExpectSymbol(u'=');
            pair->SetRightToken(ParseExpression(AOptions).release());
            pairs->AddArgument(pair.release());
        } while (SkipSymbol(u','));
    }
    token->AddArgument(pairs.release());
    return token;
}

// ---- Routines -----------------------------------------------------------------------------------------------------

THLVTokenTree THLVExprParser::ParseParameterList(THLVParseOptions AOptions)
{
    THLVTokenTree list = NewToken(ttCLAUSE);
    if (AOptions.Has(poNoParameters) || !SkipSymbol(u'('))
        return list;
    if (!SkipSymbol(u')')) {
        do {
            THLVTokenOperator mode = toINPUT;
            // IN is the default mode and may be left out. OUT and INOUT need poAllowOutParameters,
            // which the routines here pass in a fresh option set of their own, independent of
            // their caller's options.
            if (IsKeyword(u"OUT") || IsKeyword(u"INOUT")) {
                if (!AOptions.Has(poAllowOutParameters))
                    ErrorInvalid(u"output parameters not allowed");
                mode = IsKeyword(u"OUT") ? toOUTPUT : toINPUTOUTPUT;
                NextToken();
            } else
                SkipKeyword(u"IN");
            if (!IsNameToken())
                ErrorExpected(u"parameter name");
            THLVTokenTree parameter = NewToken(ttPARAM, mode);
            parameter->Name = TokenValue();
            NextToken();
            THLVTokenTree type = NewToken(ttDATATYPE);
            ParseDataType(type.get(), AOptions, false, false);
            parameter->AddArgument(type.release());
            parameter->AddArgument(ParseKeywordPrimary(u"DESCRIPTION").release());
            list->AddArgument(parameter.release());
        } while (SkipSymbol(u','));
        ExpectSymbol(u')');
    }
    return list;
}

// The return value is modelled as a parameter named Result with its own mode, so its type sits in
// the first argument just as for ordinary parameters. RETURNS itself has been consumed by the
// caller.
THLVTokenTree THLVExprParser::ParseReturnsClause(THLVParseOptions AOptions)
{
    THLVTokenTree clause = NewToken(ttCLAUSE);
    THLVTokenTree result = NewToken(ttPARAM, toRESULT);
    result->Name = u"Result";
    THLVTokenTree type = NewToken(ttDATATYPE);
    ParseDataType(type.get(), AOptions, false, false);
    result->AddArgument(type.release());
    clause->AddArgument(result.release());
    return clause;
}

// Adds six arguments: parameters, null, the RETURNS clause or null, null, the external module or
// null, and the body or null. One of the last two is set and the other is null. Triggers, jobs and
// scripts add six in the same pattern, with the body last, so a change to the layout has to be
// made in all of them.
void THLVExprParser::ParseRoutineRest(THLVExprToken* ARoutine, THLVParseOptions AOptions, bool AFunction)
{
    ARoutine->AddArgument(ParseParameterList(THLVParseOptions{poAllowOutParameters}).release());
    ARoutine->AddArgument(nullptr);
    if (AFunction) {
        ExpectKeyword(u"RETURNS");
        ARoutine->AddArgument(ParseReturnsClause(THLVParseOptions{}).release());
    } else
        ARoutine->AddArgument(nullptr);
    ARoutine->AddArgument(nullptr);
    if (SkipKeyword(u"EXTERNAL")) {
        ExpectKeyword(u"NAME");
        ARoutine->AddArgument(ParseModuleName().release());
        ARoutine->AddArgument(nullptr);
    } else {
        ARoutine->AddArgument(nullptr);
        ARoutine->AddArgument(ParseRoutineBody(AFunction ? AOptions + poRequireReturn : AOptions).release());
    }
}

// OLDROW has TokenID 0 and NEWROW 1. The clause takes the second of the six routine arguments,
// which stays null for functions, procedures, jobs and scripts.
THLVTokenTree THLVExprParser::NewRowVariables()
{
    THLVTokenTree clause = NewToken(ttCLAUSE);
    for (int32_t i = 0; i < 2; ++i) {
        THLVTokenTree row = NewToken(ttROWVARIABLE);
        row->TokenID = i;
        row->Name = i == 0 ? u"OLDROW" : u"NEWROW";
        clause->AddArgument(row.release());
    }
    return clause;
}

// A double quote in the name is doubled, so that the stored text reads back as the same quoted identifier.
String THLVExprParser::StoredRoutineText(std::u16string_view AWord, const String& AName,
                                         std::u16string_view ASeparator, const String& ASource)
{
    // The source was captured after the name, so the head is rebuilt here: a function named a"b
    // gets the text FUNCTION "a""b" followed by the separator and the source. The result has the
    // form that the routine methods at the end of this unit read: the word, the name, then the
    // rest.
    String text(AWord);
    text += u" \"";
    for (char16_t ch : AName) {
        text += ch;
        if (ch == u'"')
            text += ch;
    }
    text += u'"';
    text += ASeparator;
    text += ASource;
    return text;
}

// The name, the routine and its stored text, then DESCRIPTION, VERSION and ATTRIBUTES (each or empty).
void THLVExprParser::ParseRoutineDefinition(THLVExprToken* AStatement, THLVParseOptions AOptions, bool AFunction)
{
    THLVExprToken* routine = (AFunction ? ParseFunctionName() : ParseProcedureName()).release();
    AStatement->AddArgument(routine);
    // The capture starts after the name and must end before the clauses below are parsed, or
    // DESCRIPTION, VERSION and ATTRIBUTES would become part of the stored text. These three are
    // accepted only in this order.
    BeginCapture();
    ParseRoutineRest(routine, AFunction ? AOptions : AOptions + poAllowCursorReturn, AFunction);
    AStatement->TokenConstant =
        StoredRoutineText(AFunction ? u"FUNCTION" : u"PROCEDURE", routine->Name, u" ", EndCapture());
    for (std::u16string_view word : {u"DESCRIPTION", u"VERSION", u"ATTRIBUTES"})
        AStatement->AddArgument(ParseKeywordPrimary(word).release());
}

void THLVExprParser::ParseFunctionDefinition(THLVExprToken* AStatement, THLVParseOptions AOptions)
{
    ParseRoutineDefinition(AStatement, AOptions, true);
}

void THLVExprParser::ParseProcedureDefinition(THLVExprToken* AStatement, THLVParseOptions AOptions)
{
    ParseRoutineDefinition(AStatement, AOptions, false);
}

// The timing goes into the trigger's operator and the event into its TokenID. The statement
// receives, in order, the trigger, the OF columns, the table, the AT value, the WHEN clause and
// the description, with null for missing columns or a missing WHEN.
void THLVExprParser::ParseTriggerDefinition(THLVExprToken* AStatement, THLVParseOptions AOptions)
{
    THLVExprToken* trigger = ParseTriggerName().release();
    AStatement->AddArgument(trigger);
    if (SkipKeyword(u"BEFORE"))
        trigger->TokenOperator = toBEFORE;
    else if (SkipKeyword(u"AFTER"))
        trigger->TokenOperator = toAFTER;
    else if (SkipKeyword(u"ERROR"))
        trigger->TokenOperator = toERROR;
    else if (SkipKeyword(u"INSTEAD")) {
        ExpectKeyword(u"OF");
        trigger->TokenOperator = toINSTEADOF;
    } else
        ErrorExpected(u"BEFORE, AFTER, ERROR, INSTEAD OF");
    if (SkipKeyword(u"ALL"))
        trigger->TokenID = 4;
    else if (SkipKeyword(u"INSERT"))
        trigger->TokenID = 1;
    else if (SkipKeyword(u"UPDATE"))
        trigger->TokenID = 2;
    else if (SkipKeyword(u"DELETE"))
        trigger->TokenID = 3;
    else if (SkipKeyword(u"LOAD")) {
        ExpectKeyword(u"UPDATE");
        trigger->TokenID = 5;
    } else
        ErrorExpected(u"ALL, INSERT, UPDATE, DELETE, LOAD UPDATE");
    const bool error = trigger->TokenOperator == toERROR;
    // A column list makes sense only for events that include an update, so it is read for UPDATE
    // (2) and ALL (4) and not for ERROR triggers. Elsewhere OF stays unread and the check for ON
    // rejects it.
    if (!error && (trigger->TokenID == 2 || trigger->TokenID == 4) && SkipKeyword(u"OF")) {
        THLVTokenTree columns = NewToken(ttCLAUSE);
        do
            columns->AddArgument(ParseColumnName().release());
        while (SkipSymbol(u','));
        AStatement->AddArgument(columns.release());
    } else
        AStatement->AddArgument(nullptr);
    ExpectKeyword(u"ON");
    AStatement->AddArgument(ParseTableObjectName(AOptions - poAllowSchemaQualifier, String()).release());
    AStatement->AddArgument(ParseKeywordPrimary(u"AT").release());
    if (IsKeyword(u"WHEN")) {
        THLVTokenTree when = NewToken(ttCLAUSE);
        NextToken();
        // The condition is captured apart from the body and its text is kept in the WHEN clause.
        // This capture has to end before the one for the body begins.
        BeginCapture();
        when->AddArgument(
            ParseExpression(error ? AOptions + poAllowExceptionHandling : AOptions).release());
        when->TokenConstant = EndCapture();
        AStatement->AddArgument(when.release());
    } else
        AStatement->AddArgument(nullptr);
    trigger->AddArgument(NewToken(ttCLAUSE).release());
    trigger->AddArgument(NewRowVariables().release());
    trigger->AddArgument(nullptr);
    trigger->AddArgument(nullptr);
    trigger->AddArgument(nullptr);
    BeginCapture();
    // An ERROR trigger may use RETRY and a bare RAISE anywhere in its body and not just in an
    // EXCEPTION list. Other triggers get the caller's options unchanged.
    trigger->AddArgument(
        ParseRoutineBody(error ? AOptions + poAllowRetry + poAllowExceptionHandling : AOptions).release());
    AStatement->TokenConstant = StoredRoutineText(u"TRIGGER", trigger->Name, u"\r\n", EndCapture());
    AStatement->AddArgument(ParseKeywordPrimary(u"DESCRIPTION").release());
}

// ---- Jobs -----------------------------------------------------------------------------------------------------------

THLVTokenTree THLVExprParser::ParseWordList(bool AMonths)
{
    const std::u16string_view* words = AMonths ? MonthWords : DayWords;
    const int32_t count = AMonths ? 12 : 7;
    THLVTokenTree list = NewToken(ttCLAUSE);
    list->SetNumArguments(count);
    do {
        int32_t found = -1;
        for (int32_t i = 0; i < count && found < 0; ++i)
            if (IsNameToken() && SameWord(TokenValue(), words[i]))
                found = i;
        if (found < 0)
            ErrorInvalid(AMonths ? u"at least one month must be specified" : u"at least one day must be specified");
        if (list->Argument(found) != nullptr)
            ErrorInvalid(AMonths ? u"duplicate month specified" : u"duplicate day specified");
        THLVTokenTree word = NewToken(ttCONST);
        // The spelling of the table is stored and not the one in the text, so MON and mon both
        // become Mon.
        word->TokenConstant = String(words[found]);
        list->SetArgument(found, word.release());
        NextToken();
    } while (SkipSymbol(u','));
    return list;
}

THLVTokenTree THLVExprParser::ParseDay()
{
    for (int32_t i = 0; i < 7; ++i)
        if (IsNameToken() && SameWord(TokenValue(), DayWords[i])) {
            THLVTokenTree day = NewToken(ttCONST);
            day->SetDataType(HLV_TYPE_INTEGER);
            day->TokenConstant = IntegerToStr(i + 1);
            NextToken();
            return day;
        }
    // ErrorInvalid must not return, as no value follows it.
    ErrorInvalid(u"a day must be specified");
}

// Adds six arguments to the statement: the kind and the five slots named below, whichever form is
// written. EVERY 2 WEEKS ON Mon, Fri sets kind 5, the interval 2 and the day list, and leaves the
// other slots null.
void THLVExprParser::ParseJobSchedule(THLVExprToken* AStatement)
{
    THLVTokenTree kind = NewToken(ttCLAUSE);
    THLVTokenTree slots[5]; // interval, days, day of month, ordinal day, months
    // The day list is optional for the forms that use this helper. The weekly forms demand ON with
    // at least one day, and EVERY with DAYS takes no list.
    const auto optionalDays = [&] {
        if (SkipKeyword(u"ON"))
            slots[1] = ParseWordList(false);
    };
    if (SkipKeyword(u"ONCE"))
        kind->TokenID = 0;
    else if (SkipKeyword(u"HOURLY")) {
        kind->TokenID = 6;
        optionalDays();
    } else if (SkipKeyword(u"DAILY")) {
        kind->TokenID = 1;
        optionalDays();
    } else if (SkipKeyword(u"WEEKLY")) {
        kind->TokenID = 2;
        ExpectKeyword(u"ON");
        slots[1] = ParseWordList(false);
    } else if (SkipKeyword(u"MONTHLY")) {
        kind->TokenID = 3;
        ExpectKeyword(u"ON");
        if (SkipKeyword(u"DAY"))
            slots[2] = ParsePlainPrimary();
        else {
            THLVTokenTree ordinal = NewToken(ttCONST);
            ordinal->SetDataType(HLV_TYPE_INTEGER);
            const std::u16string_view ordinals[] = {u"FIRST", u"SECOND", u"THIRD", u"FOURTH", u"LAST"};
            for (int32_t i = 0; i < 5; ++i)
                if (SkipKeyword(ordinals[i])) {
                    ordinal->TokenConstant = IntegerToStr(i + 1);
                    break;
                }
            // The weekday hangs below the ordinal: SECOND Tue is a constant 2 with a child
            // constant 2, and LAST counts as 5. A plain day number goes into slot 2 instead, so of
            // these two slots only one is filled.
            ordinal->AddArgument(ParseDay().release());
            slots[3] = std::move(ordinal);
        }
        ExpectKeyword(u"OF");
        slots[4] = ParseWordList(true);
    } else if (SkipKeyword(u"EVERY")) {
        slots[0] = ParsePlainPrimary();
        if (SkipKeyword(u"MINUTES")) {
            kind->TokenID = 8;
            optionalDays();
        } else if (SkipKeyword(u"HOURS")) {
            kind->TokenID = 7;
            optionalDays();
        } else if (SkipKeyword(u"DAYS"))
            kind->TokenID = 4;
        else if (SkipKeyword(u"WEEKS")) {
            kind->TokenID = 5;
            ExpectKeyword(u"ON");
            slots[1] = ParseWordList(false);
        } else
            ErrorExpected(u"DAYS, WEEKS");
    } else if (SkipKeyword(u"AT")) {
        kind->TokenID = 9;
        ExpectKeyword(u"SERVER");
        ExpectKeyword(u"START");
    } else
        ErrorExpected(u"ONCE, HOURLY, DAILY, WEEKLY, MONTHLY, EVERY, AT SERVER START");
    AStatement->AddArgument(kind.release());
    // Slots that were not filled release null, which holds their positions open for the arguments
    // that ParseJobDefinition adds next.
    for (THLVTokenTree& slot : slots)
        AStatement->AddArgument(slot.release());
}

void THLVExprParser::ParseJobDefinition(THLVExprToken* AStatement, THLVParseOptions AOptions)
{
    THLVExprToken* job = ParseJobName().release();
    AStatement->AddArgument(job);
    ExpectKeyword(u"RUN");
    ExpectKeyword(u"AS");
    AStatement->AddArgument(ParseUserName().release());
    ExpectKeyword(u"FROM");
    AStatement->AddArgument(ParsePlainPrimary().release());
    ExpectKeyword(u"TO");
    AStatement->AddArgument(ParsePlainPrimary().release());
    ParseJobSchedule(AStatement);
    // The BETWEEN range is required after each kind of schedule, AT SERVER START included, just as
    // FROM and TO are required before it.
    ExpectKeyword(u"BETWEEN");
    AStatement->AddArgument(ParsePlainPrimary().release());
    ExpectKeyword(u"AND");
    AStatement->AddArgument(ParsePlainPrimary().release());
    AStatement->AddArgument(ParseKeywordPrimary(u"CATEGORY").release());
    job->AddArgument(NewToken(ttCLAUSE).release());
    for (int32_t i = 0; i < 4; ++i)
        job->AddArgument(nullptr);
    // Only the body is captured, so the user, the dates and the schedule are kept as arguments of
    // the statement and do not appear in the stored text.
    BeginCapture();
    job->AddArgument(ParseRoutineBody(AOptions + poAllowDatabaseUse).release());
    AStatement->TokenConstant = StoredRoutineText(u"JOB", job->Name, u"\r\n", EndCapture());
    for (std::u16string_view word : {u"DESCRIPTION", u"VERSION", u"ATTRIBUTES"})
        AStatement->AddArgument(ParseKeywordPrimary(word).release());
}

// Reads the form that ParseJobDefinition stores, the name and then the body without a schedule.
// Unlike the definition, it does not add poAllowDatabaseUse, so a caller whose jobs contain USE
// has to pass it.
THLVTokenTree THLVExprParser::ParseJobRoutine(THLVParseOptions AOptions)
{
    ExpectKeyword(u"JOB");
    THLVTokenTree job = ParseJobName();
    job->AddArgument(NewToken(ttCLAUSE).release());
    for (int32_t i = 0; i < 4; ++i)
        job->AddArgument(nullptr);
    job->AddArgument(ParseRoutineBody(AOptions).release());
    return job;
}

THLVTokenTree THLVExprParser::ParseFunctionRoutine(THLVParseOptions AOptions)
{
    ExpectKeyword(u"FUNCTION");
    THLVTokenTree routine = ParseFunctionName();
    ParseRoutineRest(routine.get(), AOptions, true);
    return routine;
}

// Unlike ParseRoutineDefinition, this does not add poAllowCursorReturn. The caller has to supply
// it for a procedure that declares a cursor WITH RETURN.
THLVTokenTree THLVExprParser::ParseProcedureRoutine(THLVParseOptions AOptions)
{
    ExpectKeyword(u"PROCEDURE");
    THLVTokenTree routine = ParseProcedureName();
    ParseRoutineRest(routine.get(), AOptions, false);
    return routine;
}

THLVTokenTree THLVExprParser::ParseScriptRoutine(THLVParseOptions AOptions)
{
    // A script has no name token to build on, so its own token is made while SCRIPT is still
    // current; that is why the word is checked first and consumed afterwards.
    CheckKeyword(u"SCRIPT");
    THLVTokenTree script = NewToken(ttSCRIPT);
    NextToken();
    script->AddArgument(ParseParameterList(THLVParseOptions{poAllowOutParameters}).release());
    for (int32_t i = 0; i < 4; ++i)
        script->AddArgument(nullptr);
    script->AddArgument(ParseRoutineBody(AOptions).release());
    return script;
}

// The stored text holds only the name and the body, so the timing is not known here. The options
// for the body of an ERROR trigger, poAllowRetry and poAllowExceptionHandling, must come from the
// caller.
THLVTokenTree THLVExprParser::ParseTriggerRoutine(THLVParseOptions AOptions)
{
    ExpectKeyword(u"TRIGGER");
    THLVTokenTree trigger = ParseTriggerName();
    trigger->AddArgument(NewToken(ttCLAUSE).release());
    trigger->AddArgument(NewRowVariables().release());
    for (int32_t i = 0; i < 3; ++i)
        trigger->AddArgument(nullptr);
    trigger->AddArgument(ParseRoutineBody(AOptions).release());
    return trigger;
}

} // namespace hlv
