// Procedural SQL: the block and statement parser, routine definitions and their stored texts, routine validation,
// and scripts run through a local database (declarations, control flow, exceptions, dynamic statements, cursors,
// transactions) and under the script debugger.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

#include "hlv/catalog/hlvroutine.h"
#include "hlv/common/hlverror.h"
#include "hlv/common/hlvstring.h"
#include "hlv/db/procedure/hlvproc_routine.h"
#include "hlv/db/procedure/hlvscript.h"
#include "hlv/db/statement/hlvlocalstmt.h"
#include "tests/cvntestutil.h"
#include "tests/hlv/hlvparsetest.h"
#include "tests/hlv/hlvsessiontest.h"

using namespace hlv;
using namespace hlv::parsetest;
using hlvtest::TEngine;
using hlvtest::TSalesSession;
using hlvtest::TTempDir;

namespace {

// A routine text read by one of the routine parsers (the options a script manager gives).
TParsed ParseRoutine(std::u16string_view AText, bool AFunction = false,
                     THLVParseOptions AOptions = {poAllowDatabaseUse, poAllowTableQualifier, poAllowCursorReturn,
                                                  poCheckEndRoutine})
{
    return ParseWith(AText, [&](THLVExprParser& AParser, TParsed& AResult) {
        // The first six characters choose the parser, so a text that starts with upper-case SCRIPT
        // ignores AFunction. For other texts AFunction must agree with the routine's kind: the
        // function tests pass true, the procedure tests leave the default.
        if (AText.substr(0, 6) == u"SCRIPT")
            AResult.Tree = AParser.ParseScriptRoutine(AOptions);
        else
            AResult.Tree = AFunction ? AParser.ParseFunctionRoutine(AOptions) : AParser.ParseProcedureRoutine(AOptions);
    });
}

// Reduces a routine to the shape of its body, which is argument 5 of the routine's tree. The body
// itself has four slots: declarations, statements, the closing RETURN and the exception part, with
// "_" for an empty one. A parse failure comes back as "error: ..." text, so a mismatch prints the
// parser's message and the tree is not touched.
std::string BodyShape(std::u16string_view AText)
{
    TParsed parsed = ParseRoutine(AText);
    if (parsed.Failed)
        return "error: " + parsed.Error;
    return Shape(parsed.Tree->Argument(5));
}

} // namespace

TEST(HLVProceduralParser, BlocksAndStatements)
{
    // Declarations open a block; every statement and nested block ends with the terminator.
    EXPECT_EQ(BodyShape(u"SCRIPT BEGIN DECLARE X INTEGER DEFAULT 1; SET X = X + 1; END"),
              "NAMED(BLOCKCLAUSE(DECLARE(CLAUSE(VARIABLE:X), DATATYPE, _, 1)), "
              "BLOCKCLAUSE(SET(CLAUSE(X, ADD(X, 1)))), _, _)");
    // Several names can share one declaration, and S3 is used by the cursor without having been
    // declared as a STATEMENT.
    const TParsed arrays = ParseRoutine(u"SCRIPT BEGIN DECLARE A, B VARCHAR(10) ARRAY[5]; DECLARE S1, S2 STATEMENT; "
                                        u"DECLARE C INSENSITIVE CURSOR WITH RETURN FOR S3; END");
    ASSERT_FALSE(arrays.Failed) << arrays.Error;
    // Argument 5 is the body and its argument 0 the declaration list. A variable's DECLARE holds
    // the names, the type, the array size and the default in that order, so ARRAY[5] fills the
    // third slot and leaves the fourth empty.
    const THLVExprToken* declarations = arrays.Tree->Argument(5)->Argument(0);
    EXPECT_EQ(Shape(declarations->Argument(0)), "DECLARE(CLAUSE(ARRAY:A, ARRAY:B), DATATYPE(10, _), 5, _)");
    EXPECT_EQ(Shape(declarations->Argument(1)), "DECLARE(CLAUSE(STATEMENT:S1, STATEMENT:S2))");
    EXPECT_EQ(Shape(declarations->Argument(2)), "DECLARE(CLAUSE(CURSOR#2:C(STATEMENT, STATEMENT:S3)))");

    // Conditionals and loops: lists are toNONE blocks; CASE with a selector compares copies of it.
    EXPECT_EQ(BodyShape(u"SCRIPT BEGIN IF A > 0 THEN SET B = 1; ELSEIF A < 0 THEN SET B = 2; ELSE SET B = 3; END IF; "
                        u"END"),
              "NAMED(BLOCKCLAUSE, BLOCKCLAUSE(IF(IFOPTION(GT(A, 0), LT(A, 0), _), IFRESULT("
              "BLOCK(BLOCKCLAUSE, BLOCKCLAUSE(SET(CLAUSE(B, 1))), _, _), "
              "BLOCK(BLOCKCLAUSE, BLOCKCLAUSE(SET(CLAUSE(B, 2))), _, _), "
              "BLOCK(BLOCKCLAUSE, BLOCKCLAUSE(SET(CLAUSE(B, 3))), _, _)))), _, _)");
    const TParsed cases = ParseRoutine(u"SCRIPT BEGIN CASE X WHEN 1 THEN SET Y = 1; WHEN 2 THEN SET Y = 2; END CASE; "
                                       u"END");
    ASSERT_FALSE(cases.Failed) << cases.Error;
    // The path runs from the body (5) to its statement list (1), to the CASE as first statement
    // (0) and to that statement's conditions (0).
    const THLVExprToken* conditions = cases.Tree->Argument(5)->Argument(1)->Argument(0)->Argument(0);
    EXPECT_EQ(Shape(conditions), "CASEOPTION(EQ(X, 1), EQ(X, 2))");
    // Compares addresses, not shapes: both sides print as X, so the shape check above would also
    // pass if the two comparisons shared one selector token.
    EXPECT_NE(conditions->Argument(0)->LeftToken(), conditions->Argument(1)->LeftToken());

    // Labels: kept on loops and blocks, also on the first statement of a branch or loop body; the trailing label
    // must match ignoring case.
    EXPECT_EQ(BodyShape(u"SCRIPT BEGIN L1: LOOP LEAVE L1; END LOOP l1; END"),
              "NAMED(BLOCKCLAUSE, BLOCKCLAUSE(LOOP:L1(BLOCK(BLOCKCLAUSE, BLOCKCLAUSE(LEAVE:L1), _, _))), _, _)");
    // The body of WHILE is a BLOCK of its own, so the labelled LOOP stands in that block's
    // statement list and its LEAVE one block deeper again.
    EXPECT_EQ(BodyShape(u"SCRIPT BEGIN WHILE TRUE DO Inner: LOOP LEAVE Inner; END LOOP Inner; END WHILE; END"),
              "NAMED(BLOCKCLAUSE, BLOCKCLAUSE(WHILE(TRUE, BLOCK(BLOCKCLAUSE, BLOCKCLAUSE(LOOP:Inner(BLOCK("
              "BLOCKCLAUSE, BLOCKCLAUSE(LEAVE:Inner), _, _))), _, _))), _, _)");
    EXPECT_EQ(BodyShape(u"SCRIPT BEGIN IF A THEN B1: BEGIN LEAVE B1; END; END IF; END"),
              "NAMED(BLOCKCLAUSE, BLOCKCLAUSE(IF(IFOPTION(A), IFRESULT(BLOCK(BLOCKCLAUSE, BLOCKCLAUSE(NAMED:B1("
              "BLOCKCLAUSE, BLOCKCLAUSE(LEAVE:B1), _, _)), _, _)))), _, _)");

    // Exceptions, transactions, dynamic statements and cursors.
    EXPECT_EQ(BodyShape(u"SCRIPT BEGIN RAISE ERROR CODE 10000 MESSAGE 'x'; EXCEPTION RAISE; END"),
              "NAMED(BLOCKCLAUSE, BLOCKCLAUSE(RAISE(10000, 'x')), _, BLOCKCLAUSE#1(RAISE(_, _)))");
    // START TRANSACTION keeps its table list and its timeout as two arguments. COMMIT WORK NO
    // FLUSH leaves an empty CLAUSE under COMMIT, while a bare ROLLBACK has no arguments.
    EXPECT_EQ(BodyShape(u"SCRIPT BEGIN START TRANSACTION ON TABLES 'T1' TIMEOUT 5; COMMIT WORK NO FLUSH; ROLLBACK; "
                        u"END"),
              "NAMED(BLOCKCLAUSE, BLOCKCLAUSE(STARTTRANS(CLAUSE('T1'), 5), COMMIT(CLAUSE), ROLLBACK), _, _)");
    // FETCH has three slots: the position, the cursor and the targets. Without INTO the last one
    // is empty, as with ABSOLUTE 5. A target is a pair of column name and variable, and the name
    // stays empty when the text gives no column list.
    EXPECT_EQ(BodyShape(u"SCRIPT BEGIN EXECUTE IMMEDIATE 'DELETE FROM T1 WHERE A = ?' USING X; FETCH FROM C INTO A, "
                        u"B; FETCH ABSOLUTE 5 FROM C; END"),
              "NAMED(BLOCKCLAUSE, BLOCKCLAUSE(EXECUTEIMMEDIATE('DELETE FROM T1 WHERE A = ?', CLAUSE(X)), "
              "FETCH(CLAUSE, CURSORREF:C, CLAUSE(CLAUSE(_, A), CLAUSE(_, B))), FETCH(CLAUSE#5(5), CURSORREF:C, _)), _, _)");
    // USE may stand without a database name and then keeps an empty argument. Here the FETCH names
    // its column, so 'Name' fills the first half of the target pair that was empty before.
    EXPECT_EQ(BodyShape(u"SCRIPT BEGIN USE; USE Other; FETCH NEXT FROM C ('Name') INTO N; END"),
              "NAMED(BLOCKCLAUSE, BLOCKCLAUSE(USEDB(_), USEDB(DATABASE:Other), FETCH(CLAUSE#1, CURSORREF:C, "
              "CLAUSE(CLAUSE('Name', N)))), _, _)");

    // Each statement records the line of its first word.
    const TParsed lines = ParseRoutine(u"SCRIPT\nBEGIN\n  DECLARE X INTEGER;\n  SET X =\n    1;\n  IF X = 1\n  THEN\n"
                                       u"    SET X = 2;\n  END IF;\nEND");
    ASSERT_FALSE(lines.Failed) << lines.Error;
    const THLVExprToken* statements = lines.Tree->Argument(5)->Argument(1);
    EXPECT_EQ(statements->Argument(0)->Line, 4);
    EXPECT_EQ(statements->Argument(1)->Line, 6);
    EXPECT_EQ(statements->Argument(1)->Argument(1)->Argument(0)->Argument(1)->Argument(0)->Line, 8);
}

TEST(HLVProceduralParser, RefusedForms)
{
    // Pairs of a refused text and its full message. A word that starts no statement, such as FROB,
    // is taken for a label, so the parser misses the colon; FOR is not taken for one and gets the
    // list of possible statements instead.
    const struct {
        const char16_t* Text;
        const char* Error;
    } cases[] = {
        {u"SCRIPT BEGIN SET X = 1; DECLARE Y INTEGER; END", "Invalid expression DECLARE found, declarations not allowed"},
        {u"SCRIPT BEGIN RAISE; END",
         "Invalid expression RAISE found, exception handling statements and functions not allowed"},
        {u"SCRIPT BEGIN RETRY; END",
         "Invalid expression RETRY found, exception handling statements and functions not allowed"},
        {u"SCRIPT BEGIN X: SET A = 1; END", "Expected BEGIN, LOOP, REPEAT, WHILE, FOR but instead found SET"},
        {u"SCRIPT BEGIN L1: LOOP LEAVE L1; END LOOP L2; END", "Expected L1 but instead found L2"},
        {u"SCRIPT BEGIN SET X = 1 END", "Expected ; but instead found END"},
        {u"SCRIPT BEGIN FROB; END", "Expected : but instead found ;"},
        {u"SCRIPT BEGIN FOR; END",
         "Expected BEGIN, DECLARE, SET, LOG, ABORT, IF, CASE, LOOP, REPEAT, WHILE, ITERATE, LEAVE, USE, START, COMMIT, "
         "ROLLBACK, PREPARE, EXECUTE, UNPREPARE, OPEN, CLOSE, FETCH, INSERT, UPDATE, DELETE but instead found FOR"},
        {u"SCRIPT BEGIN RETURN 1; END", "Invalid expression RETURN found, RETURN statement not allowed"},
        {u"SCRIPT BEGIN END X", "Expected end of expression but instead found X"},
        {u"PROCEDURE P () BEGIN USE X; END", "Invalid expression USE found, database operations not allowed"},
        {u"PROCEDURE P (OUT X INTEGER, IN Y) BEGIN END", "Expected data type but instead found )"},
    };
    for (const auto& c : cases) {
        // Searching backwards from position 0 with rfind is a test for "starts with". The
        // PROCEDURE texts are parsed without poAllowDatabaseUse, which is what makes USE X an
        // error there, while the scripts get that option. Neither set holds poAllowCursorReturn.
        const THLVParseOptions options = String(c.Text).rfind(u"PROCEDURE", 0) == 0
                                             ? THLVParseOptions{poCheckEndRoutine}
                                             : THLVParseOptions{poAllowDatabaseUse, poCheckEndRoutine};
        EXPECT_EQ(ParseRoutine(c.Text, false, options).Error, c.Error) << Narrow(c.Text);
    }
    // RETURN ends function bodies and the lists directly in them, not lists nested in lists.
    EXPECT_FALSE(ParseRoutine(u"FUNCTION F () RETURNS INTEGER BEGIN IF A THEN RETURN 1; END IF; RETURN 2; END", true)
                     .Failed);
    // The inner IF is a list within a list, so its RETURN is refused even though the body ends
    // with a valid RETURN 2. Compared with the accepted text above, one more level of IF makes the
    // difference.
    EXPECT_EQ(ParseRoutine(u"FUNCTION F () RETURNS INTEGER BEGIN IF A THEN IF B THEN RETURN 1; END IF; END IF; "
                           u"RETURN 2; END",
                           true)
                  .Error,
              "Invalid expression RETURN found, RETURN statement not allowed");
    // A cursor WITH RETURN needs a procedure body or a script.
    EXPECT_EQ(ParseRoutine(u"PROCEDURE P () BEGIN DECLARE C CURSOR WITH RETURN FOR S; END", false,
                           {poCheckEndRoutine})
                  .Error,
              "Invalid expression RETURN found, result cursor declarations not allowed");
}

// A CREATE statement leaves the text to be stored in the TokenConstant of its root and the parsed
// routine below it. The checks compare that text literally, parse it again with the matching
// routine parser and expect the same shape or name, because a stored text must still be readable
// without its CREATE.
TEST(HLVProceduralParser, DefinitionsStoreTextsThatParseBack)
{
    const TParsed function =
        ParseStatement(u"CREATE FUNCTION F (IN A INTEGER, OUT B VARCHAR(10) DESCRIPTION 'b') RETURNS INTEGER\n"
                       u"BEGIN RETURN A; END DESCRIPTION 'sum'");
    ASSERT_FALSE(function.Failed) << function.Error;
    // CREATE is gone, the name is written in double quotes, and the parameter's own description
    // stays. The function's DESCRIPTION 'sum' is cut off, but the blank in front of it remains,
    // hence the space after END.
    EXPECT_EQ(Narrow(function.Tree->TokenConstant),
              "FUNCTION \"F\" (IN A INTEGER, OUT B VARCHAR(10) DESCRIPTION 'b') RETURNS INTEGER\nBEGIN RETURN A; END ");
    // The text starts with FUNCTION, so the flag must be true here; otherwise the procedure parser
    // would be given it.
    const TParsed again = ParseRoutine(function.Tree->TokenConstant, true);
    ASSERT_FALSE(again.Failed) << again.Error;
    // For a function or a job, argument 0 of the CREATE tree is the routine, and this is what the
    // parsed stored text has to match.
    EXPECT_EQ(Shape(again.Tree.get()), Shape(function.Tree->Argument(0)));
    // The closing RETURN goes into the body's third slot and not into the statement list, which is
    // empty here. The result is a parameter-like entry named Result in a clause of its own, apart
    // from the declared parameters.
    EXPECT_EQ(Shape(again.Tree.get()),
              "FUNCTION:F(CLAUSE(INPUT:A(DATATYPE, _), OUTPUT:B(DATATYPE(10, _), 'b')), _, CLAUSE(RESULT:Result(DATATYPE)), "
              "_, _, NAMED(BLOCKCLAUSE, BLOCKCLAUSE, RETURN(A), _))");

    // A double quote in the name is doubled in the stored text, so it reads back as the same name.
    const TParsed quoted = ParseStatement(u"CREATE PROCEDURE \"Odd\"\"Name\" () BEGIN END");
    ASSERT_FALSE(quoted.Failed) << quoted.Error;
    EXPECT_EQ(Narrow(quoted.Tree->TokenConstant), "PROCEDURE \"Odd\"\"Name\" () BEGIN END");
    const TParsed back = ParseRoutine(quoted.Tree->TokenConstant);
    ASSERT_FALSE(back.Failed) << back.Error;
    // The doubling belongs to the written form: the token's name holds a single quote character.
    EXPECT_EQ(Narrow(back.Tree->Name), "Odd\"Name");

    // The event, the column list, the table and the WHEN condition belong to the CREATE statement
    // and are kept in its tree, not in the routine text.
    const TParsed trigger = ParseStatement(u"CREATE TRIGGER T BEFORE UPDATE OF A, B ON X WHEN NEWROW.A > 0\n"
                                           u"BEGIN SET NEWROW.B = 1; END");
    ASSERT_FALSE(trigger.Failed) << trigger.Error;
    EXPECT_EQ(Shape(trigger.Tree->Argument(1)), "CLAUSE(COLUMN:A, COLUMN:B)");
    // The stored trigger text consists of the quoted name and the body, joined by a carriage
    // return and line feed although the source has a plain line feed. Nothing of BEFORE UPDATE OF
    // A, B ON X or of the condition appears in it.
    EXPECT_EQ(Narrow(trigger.Tree->TokenConstant), "TRIGGER \"T\"\r\nBEGIN SET NEWROW.B = 1; END");
    EXPECT_EQ(trigger.Tree->Argument(0)->TokenID, 2);
    // A column list goes with UPDATE. After INSERT the parser expects ON at once, so OF is the
    // word it complains about.
    EXPECT_EQ(ParseStatement(u"CREATE TRIGGER T AFTER INSERT OF A ON X BEGIN END").Error,
              "Expected ON but instead found OF");
    // RETRY needs an error to answer. In a script body without an exception part it is refused,
    // but the whole body of an ERROR trigger counts as handling one.
    EXPECT_FALSE(ParseStatement(u"CREATE TRIGGER T ERROR INSERT ON X BEGIN RETRY; END").Failed);
    // The statement parser itself permits returned cursors in a procedure body; no option has to
    // be given, unlike in a direct call of the routine parser.
    EXPECT_FALSE(ParseStatement(u"CREATE PROCEDURE P () BEGIN DECLARE C CURSOR WITH RETURN FOR S; END").Failed);
}

TEST(HLVProceduralParser, JobSchedules)
{
    // The schedule, the user, the category and the description stand outside the routine text, so
    // the one statement covers both the tree's slots and the cut-out of the stored text.
    const TParsed weekly = ParseStatement(u"CREATE JOB J RUN AS U FROM DATE '2024-01-01' TO DATE '2024-12-31' "
                                          u"WEEKLY ON Mon, fri BETWEEN TIME '08:00' AND TIME '09:00' CATEGORY 'nightly'\n"
                                          u"BEGIN USE Other; END DESCRIPTION 'd'");
    ASSERT_FALSE(weekly.Failed) << weekly.Error;
    ASSERT_EQ(weekly.Tree->NumArguments(), 16);
    EXPECT_EQ(weekly.Tree->Argument(4)->TokenID, 2);
    // The days fill seven fixed slots starting with Monday, so Mon is in the first and Fri in the
    // fifth whatever their order in the text. The lower-case "fri" is written back as "Fri".
    EXPECT_EQ(Shape(weekly.Tree->Argument(6)), "CLAUSE(Mon, _, _, _, Fri, _, _)");
    EXPECT_EQ(Shape(weekly.Tree->Argument(12)), "'nightly'");
    // As with a trigger, only the name and the body are stored. The blank after END is the one
    // that stood before DESCRIPTION.
    EXPECT_EQ(Narrow(weekly.Tree->TokenConstant), "JOB \"J\"\r\nBEGIN USE Other; END ");
    // ParseRoutine has no branch for jobs, so the job parser is called directly. The option is
    // given because the stored body contains USE.
    const TParsed back = ParseWith(weekly.Tree->TokenConstant, [](THLVExprParser& AParser, TParsed& AResult) {
        AResult.Tree = AParser.ParseJobRoutine(THLVParseOptions{poAllowDatabaseUse});
    });
    ASSERT_FALSE(back.Failed) << back.Error;
    EXPECT_EQ(Shape(back.Tree.get()), Shape(weekly.Tree->Argument(0)));

    // Puts one schedule into an otherwise fixed CREATE JOB and answers the schedule's TokenID
    // followed by arguments 5 to 9. Those are the interval count, the weekdays, the day of the
    // month, the weekday within the month and the months. For example, "EVERY 30 MINUTES" fills
    // the first of them and gives "8 30 _ _ _ _".
    const auto schedule = [](const char16_t* ASchedule) {
        const TParsed parsed = ParseStatement(u"CREATE JOB J RUN AS U FROM 1 TO 2 " + String(ASchedule) +
                                              u" BETWEEN 1 AND 2 BEGIN END");
        if (parsed.Failed)
            return "error: " + parsed.Error;
        std::string slots = std::to_string(parsed.Tree->Argument(4)->TokenID);
        for (int32_t i = 5; i <= 9; ++i)
            slots += " " + Shape(parsed.Tree->Argument(i));
        return slots;
    };
    EXPECT_EQ(schedule(u"MONTHLY ON LAST Fri OF Jan, Jul"),
              "3 _ _ _ 5(5) CLAUSE(Jan, _, _, _, _, _, Jul, _, _, _, _, _)");
    // Without LAST the weekday's token has no text of its own, while the argument below it is the
    // same as in the case above. The months use twelve fixed slots, so Dec is in the last.
    EXPECT_EQ(schedule(u"MONTHLY ON Fri OF Dec"), "3 _ _ _ (5) CLAUSE(_, _, _, _, _, _, _, _, _, _, _, Dec)");
    // A numbered day goes into the day slot and leaves the weekday slot empty, so the two monthly
    // forms can be told apart by which slot is filled.
    EXPECT_EQ(schedule(u"MONTHLY ON DAY 15 OF Dec"), "3 _ _ 15 _ CLAUSE(_, _, _, _, _, _, _, _, _, _, _, Dec)");
    EXPECT_EQ(schedule(u"EVERY 30 MINUTES"), "8 30 _ _ _ _");
    EXPECT_EQ(schedule(u"AT SERVER START"), "9 _ _ _ _ _");
    EXPECT_EQ(schedule(u"EVERY 2 MONTHS"), "error: Expected DAYS, WEEKS but instead found MONTHS");
    // A repeated day is refused, not merged into the slot it already fills.
    EXPECT_EQ(schedule(u"WEEKLY ON Mon, Mon"), "error: Invalid expression Mon found, duplicate day specified");
    EXPECT_EQ(schedule(u"WEEKLY ON Mon, Funday"),
              "error: Invalid expression Funday found, at least one day must be specified");
    EXPECT_EQ(schedule(u"YEARLY"),
              "error: Expected ONCE, HOURLY, DAILY, WEEKLY, MONTHLY, EVERY, AT SERVER START but instead found YEARLY");
}

namespace {

// A session on the database "Sales" (tables T1 and T2 of Name and Amount) that runs scripts.
struct TScripts {
    // The order of these members matters. The engine is built on the directory's path, the session
    // on the engine, and Sales is what opening the session answers; destruction runs the other
    // way, so the directory goes last.
    TTempDir Dir;
    TEngine Engine{Dir.Path()};
    TSalesSession Session{Engine.Engine};
    THLVLocalDatabaseManager& Sales = Session.Open();

    // Runs the script with the input values; answers its parameter values after the run ("a|b"), or "error: ...".
    std::string Run(std::u16string_view AText, const std::vector<int32_t>& AInputs = {})
    {
        // Stays null until PrepareScript has returned, so the handler can tell a script that
        // failed to compile, where there is nothing to free, from one that failed while running.
        THLVScriptManager* script = nullptr;
        try {
            script = Sales.PrepareScript(String(AText));
            // Values are given by position and count OUT parameters too: for (IN N, OUT R, INOUT
            // K) the inputs 4, 0, 100 need the 0 to reach K.
            for (size_t i = 0; i < AInputs.size(); ++i)
                script->ParamValues().Items(static_cast<int32_t>(i))->SetAsInteger(AInputs[i]);
            // The returned cursor is moved into the member before the script manager is freed, so
            // a test can still read it after Run. If Execute throws, the assignment does not
            // happen and the cursor of an earlier run stays.
            LastCursor = script->Execute();
            std::string result;
            // Every parameter is listed, IN ones included, so a result starts with the input value
            // when the first parameter is an input. The text is built before the manager is freed
            // because the values belong to it.
            for (int32_t i = 0; i < script->ParamValues().Count(); ++i) {
                THLVValue& value = *script->ParamValues().Items(i);
                result += (i > 0 ? "|" : "") + (value.Null() ? std::string("NULL") : Narrow(value.AsString()));
            }
            Sales.FreeScriptManager(script);
            return result;
        } catch (const EHLVException& error) {
            // Frees the script on the failing path as well, since nothing else owns the raw
            // pointer.
            if (script != nullptr)
                Sales.FreeScriptManager(script);
            LastCode = error.ErrorCode();
            return "error: " + Narrow(error.ErrorMsg());
        }
    }
    // Runs a query and answers its rows as text, with "|" between columns and ";" after each row.
    // Two rows of Name and Amount read "a|20;b|120;", and an empty result is an empty string.
    std::string Rows(const char16_t* AQuery)
    {
        // The statement is declared before the cursor and the row, so it is destroyed after them.
        THLVLocalStatementManager statement(&Sales, AQuery);
        std::unique_ptr<THLVCursor> cursor = statement.Execute();
        std::string result;
        std::unique_ptr<THLVCursorRow> row = cursor->CreateRow(false);
        for (cursor->First(); !cursor->EoF(); cursor->Next()) {
            cursor->ReadCurrentRow(*row);
            for (int32_t i = 0; i < cursor->CursorColumns().Count(); ++i) {
                // The row's values are indexed by the position of the source column, not by the
                // place in the select list. Using i directly would read the wrong value when the
                // query picks or reorders columns.
                THLVValue& value =
                    *row->Values().Items(cursor->CursorColumns().GetCursorColumn(i)->SourceColumn()->Position());
                result += (i > 0 ? "|" : "") + (value.Null() ? std::string("NULL") : Narrow(value.AsString()));
            }
            result += ";";
        }
        return result;
    }
    // Declared after the session and the engine, so a cursor still held at the end of a test is
    // destroyed before them. It is null after a run that returned no cursor.
    std::unique_ptr<THLVCursor> LastCursor;
    // Written on failure only. A run that succeeds leaves the old code, so a test has to read it
    // directly after the call it expects to fail.
    int32_t LastCode = 0;
};

} // namespace

// With N = 4 the loop appends L1, skips 2 by ITERATE, appends L3 and L4, and leaves at 5. REPEAT
// stores the squares 1, 4 and 9 and ends with J = 3, so WHILE counts down through "many", "two"
// and "one". K becomes 100 + 4 + 9 = 113. A NULL condition counts as not true, so 'never' is not
// assigned.
TEST(HLVScripts, ControlFlowAndVariables)
{
    // In the second script the passes with I = 1 and 2 go straight back to the top, then R adds 3,
    // 4 and 5 to reach 12. LEAVE B1 at 5 ends the block with the loop in it, so the SET R = -1
    // behind the loop is not reached.
    TScripts s;
    // Loops, labels, IF/ELSEIF, CASE, arrays and defaults; OUT and INOUT parameters carry the results back.
    EXPECT_EQ(s.Run(u"SCRIPT (IN N INTEGER, OUT R VARCHAR(200), INOUT K INTEGER)\n"
                    u"BEGIN\n"
                    u"  DECLARE I, J INTEGER DEFAULT 0;\n"
                    u"  DECLARE A INTEGER ARRAY[5];\n"
                    u"  SET R = '';\n"
                    u"  L1: LOOP\n"
                    u"    SET I = I + 1;\n"
                    u"    IF I > N THEN LEAVE L1; ELSEIF I = 2 THEN ITERATE L1; END IF;\n"
                    u"    SET R = R || 'L' || CAST(I AS VARCHAR(5));\n"
                    u"  END LOOP L1;\n"
                    u"  REPEAT SET J = J + 1; SET A[J] = J * J; UNTIL J >= 3 END REPEAT;\n"
                    u"  WHILE J > 0 DO\n"
                    u"    CASE J WHEN 1 THEN SET R = R || ' one'; WHEN 2 THEN SET R = R || ' two'; "
                    u"ELSE SET R = R || ' many'; END CASE;\n"
                    u"    SET J = J - 1;\n"
                    u"  END WHILE;\n"
                    u"  WHILE CAST(NULL AS BOOLEAN) DO SET R = 'never'; END WHILE;\n"
                    u"  SET K = K + A[2] + A[3];\n"
                    u"END",
                    {4, 0, 100}),
              "4|L1L3L4 many two one|113");
    // ITERATE in REPEAT skips the UNTIL test; a LEAVE of a labelled block ends it.
    EXPECT_EQ(s.Run(u"SCRIPT (OUT R INTEGER) BEGIN DECLARE I INTEGER DEFAULT 0; SET R = 0;\n"
                    u"  B1: BEGIN REPEAT SET I = I + 1; IF I < 3 THEN ITERATE; END IF; SET R = R + I; "
                    u"IF I = 5 THEN LEAVE B1; END IF; UNTIL I > 10 END REPEAT; SET R = -1; END;\n"
                    u"END"),
              "12");
    // Each variable of one DEFAULT gets its own copy.
    EXPECT_EQ(s.Run(u"SCRIPT (OUT R VARCHAR(20)) BEGIN DECLARE X, Y INTEGER DEFAULT 7; SET X = 1;\n"
                    u"  SET R = CAST(X AS VARCHAR(5)) || ',' || CAST(Y AS VARCHAR(5)); END"),
              "1,7");
}

TEST(HLVScripts, ExceptionsFinallyAndRaise)
{
    // The first script nests two blocks to fix the order: the inner FINALLY runs while the error
    // is on its way out, before the outer handler appends the message, which gives "finally first"
    // and not the reverse.
    TScripts s;
    // The handler reads the error; RAISE passes it on, a FINALLY part runs on every way out.
    EXPECT_EQ(s.Run(u"SCRIPT (OUT R VARCHAR(200), OUT C INTEGER)\n"
                    u"BEGIN\n"
                    u"  SET R = '';\n"
                    u"  BEGIN\n"
                    u"    BEGIN RAISE ERROR CODE 10001 MESSAGE 'first'; FINALLY SET R = R || 'finally '; END;\n"
                    u"  EXCEPTION\n"
                    u"    SET R = R || ERRORMSG(); SET C = ERRORCODE();\n"
                    u"  END;\n"
                    u"END"),
              "finally first|10001");
    // A RAISE without arguments passes on the error being handled, so both the message and the
    // code 10002 must come out unchanged.
    EXPECT_EQ(s.Run(u"SCRIPT BEGIN BEGIN RAISE ERROR CODE 10002 MESSAGE 'again'; EXCEPTION RAISE; END; END"),
              "error: again");
    EXPECT_EQ(s.LastCode, 10002);
    // Engine errors of dynamic statements carry the position of their text.
    const std::string failed = s.Run(u"SCRIPT\nBEGIN\n  EXECUTE IMMEDIATE 'SELECT * FROM Missing';\nEND");
    EXPECT_NE(failed.find("An error occurred with the statement at line 3 and column 21"), std::string::npos)
        << failed;
    // Unhandled errors reach the caller with their code.
    EXPECT_EQ(s.Run(u"SCRIPT BEGIN RAISE ERROR CODE 10003 MESSAGE 'plain'; END"), "error: plain");
}

TEST(HLVScripts, DynamicStatementsCursorsAndTransactions)
{
    TScripts s;
    // Ins is prepared once and executed four times with new values, giving N1 to N4 with 10 to 40.
    // The row with 20 is deleted, so the ordered pass reads three rows. FETCH LAST puts 40 into N,
    // and RELATIVE -1 then steps back to N3, the name at the end of R. S must be prepared before C
    // is opened.
    EXPECT_EQ(s.Run(u"SCRIPT (OUT R VARCHAR(200), OUT N INTEGER)\n"
                    u"BEGIN\n"
                    u"  DECLARE I INTEGER DEFAULT 1;\n"
                    u"  DECLARE Name VARCHAR(20);\n"
                    u"  DECLARE Amount INTEGER;\n"
                    u"  DECLARE Ins STATEMENT;\n"
                    u"  DECLARE C INSENSITIVE CURSOR FOR S;\n"
                    u"  PREPARE Ins FROM 'INSERT INTO T1 VALUES (?, ?)';\n"
                    u"  WHILE I <= 4 DO EXECUTE Ins USING 'N' || CAST(I AS VARCHAR(2)), I * 10; SET I = I + 1; "
                    u"END WHILE;\n"
                    u"  EXECUTE IMMEDIATE 'DELETE FROM T1 WHERE Amount = ?' USING 20;\n"
                    u"  PREPARE S FROM 'SELECT Name, Amount FROM T1 ORDER BY Amount';\n"
                    u"  OPEN C;\n"
                    u"  SET R = '';\n"
                    u"  FETCH FIRST FROM C INTO Name, Amount;\n"
                    u"  WHILE NOT EOF(C) DO\n"
                    u"    SET R = R || Name || '=' || CAST(Amount AS VARCHAR(5)) || ';';\n"
                    u"    FETCH NEXT FROM C INTO Name, Amount;\n"
                    u"  END WHILE;\n"
                    u"  FETCH LAST FROM C ('Amount') INTO N;\n"
                    u"  FETCH RELATIVE -1 FROM C ('Name') INTO Name;\n"
                    u"  SET R = R || Name;\n"
                    u"  CLOSE C;\n"
                    u"END"),
              "N1=10;N3=30;N4=40;N3|40");
    // The script's changes are visible to a statement outside it: N2 is gone and the other three
    // rows remain.
    EXPECT_EQ(s.Rows(u"SELECT Name FROM T1 ORDER BY Amount"), "N1;N3;N4;");
    // A transaction rolled back leaves nothing; one committed keeps its rows.
    EXPECT_EQ(s.Run(u"SCRIPT BEGIN START TRANSACTION; EXECUTE IMMEDIATE 'DELETE FROM T1'; ROLLBACK;\n"
                    u"  START TRANSACTION ON TABLES 'T1'; EXECUTE IMMEDIATE 'DELETE FROM T1 WHERE Amount = 10'; "
                    u"COMMIT; END"),
              "");
    // Had the first transaction been kept, the table would be empty. Only the row with Amount 10
    // is missing, so the full DELETE was undone and the second, committed one stayed.
    EXPECT_EQ(s.Rows(u"SELECT Name FROM T1 ORDER BY Amount"), "N3;N4;");
    // A closed cursor is refused with the cursor's name and position.
    EXPECT_EQ(s.Run(u"SCRIPT (OUT N INTEGER)\nBEGIN\n  DECLARE C CURSOR FOR S;\n  FETCH FROM C INTO N;\nEND"),
              "error: An error occurred with the cursor C at line 4 and column 14 (An attempt was made to access a "
              "closed cursor)");
    // A WITH RETURN cursor is handed to the caller.
    EXPECT_EQ(s.Run(u"SCRIPT BEGIN DECLARE C CURSOR WITH RETURN FOR S; PREPARE S FROM 'SELECT Name FROM T1 ORDER "
                    u"BY Name'; OPEN C; END"),
              "");
    // ASSERT ends the test here if there is no cursor, because the next line dereferences it. Run
    // has already freed the script by now, so the cursor has to work without it.
    ASSERT_NE(s.LastCursor, nullptr);
    EXPECT_EQ(s.LastCursor->GetRowCount(), 2);
}

TEST(HLVScripts, ValidationErrorsAtLineAndColumn)
{
    TScripts s;
    // Each expected text gives the position of the offending word, counted from 1. In "  DECLARE
    // X" the name is at column 11, in "  SET P" at column 7. A wrong label or ITERATE is reported
    // at the statement's first word, and the array that is too long at the source B, whose 3
    // elements do not fit into A's 2.
    const struct {
        const char16_t* Text;
        const char* Error;
    } cases[] = {
        {u"SCRIPT\nBEGIN\n  DECLARE X INTEGER;\n  DECLARE X VARCHAR(5);\nEND",
         "line 4 and column 11 (Invalid expression X found, duplicate variable declaration X found)"},
        {u"SCRIPT (IN P INTEGER)\nBEGIN\n  DECLARE P INTEGER;\nEND",
         "line 3 and column 11 (Invalid expression P found, duplicate variable declaration P found)"},
        {u"SCRIPT (IN P INTEGER)\nBEGIN\n  SET P = 1;\nEND",
         "line 3 and column 7 (Invalid expression P found, a value cannot be assigned to an INPUT parameter)"},
        {u"SCRIPT\nBEGIN\n  LEAVE Nowhere;\nEND", "line 3 and column 3 (Invalid expression LEAVE Nowhere found, the "
                                                  "referenced label does not exist)"},
        {u"SCRIPT\nBEGIN\n  B1: BEGIN\n    ITERATE;\n  END;\nEND",
         "line 4 and column 5 (Invalid expression ITERATE found, ITERATE not allowed in non-looping statement "
         "block)"},
        {u"SCRIPT\nBEGIN\n  SET Unknown = 1;\nEND", "line 3 and column 7"},
        {u"SCRIPT\nBEGIN\n  DECLARE A INTEGER ARRAY[2];\n  DECLARE B INTEGER ARRAY[3];\n  SET A = B;\nEND",
         "line 5 and column 11 (Invalid expression B found, maximum array cardinality exceeded)"},
    };
    for (const auto& c : cases) {
        // The scripts take no input values: a script with parameters such as P is refused while
        // being prepared, before any value would be set.
        const std::string result = s.Run(c.Text);
        // Searches for the position and the reason within the message, because the table leaves
        // out the words in front of them.
        EXPECT_NE(result.find(c.Error), std::string::npos) << Narrow(c.Text) << "\n" << result;
        // The compile code shows that the script was refused before running. LastCode keeps its
        // value over successful runs, so this check means something only together with the one
        // above.
        EXPECT_EQ(s.LastCode, HLV_ERROR_COMPILE) << Narrow(c.Text);
    }
}

namespace {

// The owner's side of a debug run: each stop is recorded and waited for.
struct TDebugOwner {
    // Guards the members below, which the callbacks write while the test thread waits for them.
    std::mutex Lock;
    std::condition_variable Changed;
    // Collects the lines of all notifications since Attach, errors included, and is not cleared
    // between runs. WaitStop therefore takes a running total: the first stop of a second run may
    // be number 4.
    std::vector<int32_t> Stops;
    std::vector<std::string> Errors;
    // Also a running total, counting finished runs whether they reached their end, were stopped or
    // failed. LastStopped belongs to the latest of them.
    int32_t Completions = 0;
    bool LastStopped = false;

    // Has to be called before the first debug run. The callbacks keep a pointer to this object, so
    // it must exist as long as runs can still report.
    void Attach(THLVSessionManager& ASession)
    {
        ASession.SetOnDebugNotification([this](int32_t ALine, void* AException, bool APause) {
            std::lock_guard<std::mutex> lock(Lock);
            // The message is copied into a string at once, so the record does not depend on how
            // long the exception object lives. The suffix tells an error at which the run pauses
            // from one that ends it.
            if (AException != nullptr)
                Errors.push_back(Narrow(static_cast<EHLVException*>(AException)->ErrorMsg()) +
                                 (APause ? " (paused)" : ""));
            // An error notification adds its line here as well, so it moves the count that
            // WaitStop looks at.
            Stops.push_back(ALine);
            Changed.notify_all();
        });
        ASession.SetOnDebugCompletion([this](bool AStopped) {
            std::lock_guard<std::mutex> lock(Lock);
            ++Completions;
            LastStopped = AStopped;
            Changed.notify_all();
        });
    }
    // Waits (at most 10 s) until ACount stops were reported; answers the line of the last one.
    int32_t WaitStop(size_t ACount)
    {
        std::unique_lock<std::mutex> lock(Lock);
        // The condition is tested before waiting and after each wake-up, so a stop reported before
        // this call is not missed and a wake-up for something else is ignored.
        Changed.wait_for(lock, std::chrono::seconds(10), [&] { return Stops.size() >= ACount; });
        // Answers stop number ACount even if more have arrived since. After a timeout it answers
        // -1, which is no line of a script, so the caller's comparison fails and the test does not
        // hang.
        return Stops.size() >= ACount ? Stops[ACount - 1] : -1;
    }
    // Answers false if the count is not reached within 10 seconds. The tests assert on it before
    // reading LastStopped or Errors, which are taken without the lock.
    bool WaitCompletion(int32_t ACount)
    {
        std::unique_lock<std::mutex> lock(Lock);
        return Changed.wait_for(lock, std::chrono::seconds(10), [&] { return Completions >= ACount; });
    }
};

} // namespace

TEST(HLVScriptDebugger, BreakpointsStepsVariablesResumeAndStop)
{
    TScripts s;
    // One owner watches all four runs of this test, so the numbers given to WaitStop and
    // WaitCompletion go up through the whole test and do not restart with a run.
    TDebugOwner owner;
    owner.Attach(s.Session.Session);
    const char16_t* text = u"SCRIPT (IN N INTEGER, OUT R VARCHAR(50))\n"  // 1
                           u"BEGIN\n"                                     // 2
                           u"  DECLARE I INTEGER DEFAULT 0;\n"            // 3
                           u"  DECLARE A VARCHAR(5) ARRAY[3];\n"          // 4
                           u"  DECLARE C CURSOR FOR S;\n"                 // 5
                           u"  SET R = 'start';\n"                        // 6
                           u"  WHILE I < N DO\n"                          // 7
                           u"    SET I = I + 1;\n"                        // 8
                           u"    SET A[I] = 'v' || CAST(I AS CHAR(1));\n" // 9
                           u"  END WHILE;\n"                              // 10
                           u"  SET R = 'done';\n"                         // 11
                           u"END";
    THLVScriptManager* script = s.Sales.PrepareScript(text);
    // Commands need a debug run.
    EXPECT_EQ(hlvtest::EngineErrorOf([&] { script->Resume(); }), "701 Debugger error (Debugger not active)");
    // Asking for a variable outside a run is no error, unlike the commands: it answers an entry of
    // type vtNone.
    EXPECT_EQ(script->GetVariableData(u"I").VariableType, vtNone);
    EXPECT_FALSE(script->SetBreakpoint(3)); // declarations take no breakpoint
    // Breakpoints can be set before a run starts, and they stay for later runs until they are
    // removed.
    EXPECT_TRUE(script->SetBreakpoint(8));
    EXPECT_TRUE(script->BreakpointSet(8));
    script->ParamValues().Items(0)->SetAsInteger(3);

    script->Debug();
    EXPECT_EQ(owner.WaitStop(1), 8);
    THLVStringsList names;
    script->GetVariableNames(names);
    // The six names are N, R, I, A, C and S. S counts although it appears only in the cursor's
    // declaration. The assertion protects the index 5 used below.
    ASSERT_EQ(names.Count(), 6);
    EXPECT_EQ(Narrow(names.Strings(0)), "N");
    EXPECT_EQ(Narrow(names.Strings(5)), "S");
    const THLVVariableData i = script->GetVariableData(u"i");
    EXPECT_EQ(i.VariableType, vtSimple);
    EXPECT_EQ(Narrow(i.Value), "0");
    // This is the line of the declaration, not the line where the run is paused.
    EXPECT_EQ(i.Line, 3);
    EXPECT_EQ(Narrow(script->GetVariableData(u"R").Value), "start");
    EXPECT_EQ(script->GetVariableData(u"C").VariableType, vtCursor);
    // The script has no PREPARE for S, so the cursor has nothing to open and shows this state in
    // place of a value.
    EXPECT_EQ(Narrow(script->GetVariableData(u"C").Value), "Not Prepared");
    EXPECT_EQ(script->GetVariableData(u"S").VariableType, vtStatement);

    script->StepOver();
    EXPECT_EQ(owner.WaitStop(2), 9);
    script->Resume();
    EXPECT_EQ(owner.WaitStop(3), 8); // the next pass reaches the breakpoint again
    const THLVVariableData a = script->GetVariableData(u"A");
    EXPECT_EQ(a.VariableType, vtArray);
    EXPECT_EQ(a.Count, 1);
    EXPECT_EQ(Narrow(a.Value), "[v1]");
    // With the breakpoint gone, the remaining passes run through and the script reaches its end,
    // so this completion is reported as not stopped.
    EXPECT_TRUE(script->RemoveBreakpoint(8));
    script->Resume();
    ASSERT_TRUE(owner.WaitCompletion(1));
    EXPECT_FALSE(owner.LastStopped);
    EXPECT_EQ(Narrow(script->ParamValues().Items(1)->AsString()), "done");

    // Stop ends a paused run; Debug while a run is paused stops that run first.
    script->SetBreakpoint(11);
    script->Debug();
    EXPECT_EQ(owner.WaitStop(4), 11);
    // Brings two events: the paused run completes as stopped, completion 2, and the new run pauses
    // at the same breakpoint as stop 5. The test waits for both.
    script->Debug();
    EXPECT_EQ(owner.WaitStop(5), 11);
    ASSERT_TRUE(owner.WaitCompletion(2));
    EXPECT_TRUE(owner.LastStopped);
    script->Stop();
    ASSERT_TRUE(owner.WaitCompletion(3));
    EXPECT_TRUE(owner.LastStopped);
    // After the stopped run the script is back in the state it had before Debug, and commands are
    // refused with the same error.
    EXPECT_EQ(hlvtest::EngineErrorOf([&] { script->StepOver(); }), "701 Debugger error (Debugger not active)");

    // An error ends a run with a notification (a copy of the error) unless the owner asked to stop at errors.
    script->RemoveBreakpoint(11);
    // A has three elements. With N = 5 the fourth pass assigns A[4], which fails and ends the run.
    script->ParamValues().Items(0)->SetAsInteger(5);
    script->Debug();
    ASSERT_TRUE(owner.WaitCompletion(4));
    // A run ended by an error is reported as stopped too, so this flag alone does not tell it from
    // Stop; the entry in Errors does.
    EXPECT_TRUE(owner.LastStopped);
    ASSERT_EQ(owner.Errors.size(), 1u);
    EXPECT_NE(owner.Errors[0].find("A"), std::string::npos) << owner.Errors[0];
    s.Sales.FreeScriptManager(script);
}

TEST(HLVTriggers, BodiesFireOnInsertUpdateAndDelete)
{
    TScripts s;
    // Answers "ok" or the error text, so that a refused statement is compared like any other
    // result and does not end the test.
    const auto exec = [&](const char16_t* AText) {
        try {
            THLVLocalStatementManager statement(&s.Sales, AText);
            statement.Execute();
            return std::string("ok");
        } catch (const EHLVException& error) {
            return "error: " + Narrow(error.ErrorMsg());
        }
    };
    ASSERT_EQ(exec(u"CREATE TABLE Log (Txt VARCHAR(60))"), "ok");
    // Runs before the row is stored and on INSERT alone: 10 and 60 are stored as 20 and 120, and
    // the later UPDATE does not double them again.
    ASSERT_EQ(exec(u"CREATE TRIGGER Doubles BEFORE INSERT ON T1\n"
                   u"BEGIN\n  SET NEWROW.Amount = NEWROW.Amount * 2;\nEND"),
              "ok");
    // Fires when Amount is updated and the new value is above 100. The body sees the row before
    // and after the change, and OPERATION() gives the word "Update" at the end of the logged text.
    ASSERT_EQ(exec(u"CREATE TRIGGER Changes AFTER UPDATE OF Amount ON T1 WHEN NEWROW.Amount > 100\n"
                   u"BEGIN\n  EXECUTE IMMEDIATE 'INSERT INTO Log VALUES (?)' USING 'up ' || OLDROW.Name || ' ' ||\n"
                   u"    CAST(OLDROW.Amount AS VARCHAR(5)) || '->' || CAST(NEWROW.Amount AS VARCHAR(5)) || ' ' || "
                   u"OPERATION();\nEND"),
              "ok");
    ASSERT_EQ(exec(u"CREATE TRIGGER Removals AFTER DELETE ON T1\n"
                   u"BEGIN EXECUTE IMMEDIATE 'INSERT INTO Log VALUES (?)' USING 'del ' || OLDROW.Name; END"),
              "ok");
    EXPECT_EQ(exec(u"INSERT INTO T1 VALUES ('a', 10), ('b', 60)"), "ok");
    EXPECT_EQ(s.Rows(u"SELECT Name, Amount FROM T1 ORDER BY Name"), "a|20;b|120;");
    // Changes 20 to 21 and 120 to 121. Only the second passes the WHEN condition, so one line is
    // logged for two updated rows.
    EXPECT_EQ(exec(u"UPDATE T1 SET Amount = Amount + 1"), "ok");
    EXPECT_EQ(exec(u"UPDATE T1 SET Name = 'c' WHERE Name = 'a'"), "ok"); // OF Amount: no change of Amount
    EXPECT_EQ(exec(u"DELETE FROM T1 WHERE Name = 'b'"), "ok");
    // Two entries in total: the update of row b and its deletion. Neither the update of a's Amount
    // nor the change of its name left one.
    EXPECT_EQ(s.Rows(u"SELECT Txt FROM Log"), "up b 120->121 Update;del b;");

    // The body is checked against the table when the trigger is created.
    EXPECT_NE(exec(u"CREATE TRIGGER Late AFTER INSERT ON T1 BEGIN SET NEWROW.Amount = 1; END")
                  .find("a value cannot be assigned to this column reference"),
              std::string::npos);
    // A column the table does not have is reported when the trigger is created, with the column's
    // name in the message.
    EXPECT_NE(exec(u"CREATE TRIGGER Bad BEFORE INSERT ON T1 BEGIN SET NEWROW.Missing = 1; END").find("Missing"),
              std::string::npos);
    // A trigger body that fails refuses the row.
    ASSERT_EQ(exec(u"CREATE TRIGGER Guard BEFORE INSERT ON T2 WHEN NEWROW.Amount < 0\n"
                   u"BEGIN RAISE ERROR CODE 10100 MESSAGE 'negative'; END"),
              "ok");
    // The error raised in the body reaches the caller with its bare message, and the row is not
    // stored, as the query below shows.
    EXPECT_EQ(exec(u"INSERT INTO T2 VALUES ('x', -1)"), "error: negative");
    EXPECT_EQ(exec(u"INSERT INTO T2 VALUES ('y', 1)"), "ok");
    EXPECT_EQ(s.Rows(u"SELECT Name FROM T2"), "y;");

    // An ERROR trigger sees the error that fired it and may change the row and ask for the change again.
    ASSERT_EQ(exec(u"CREATE TABLE Keys (ID INTEGER NOT NULL PRIMARY KEY, N INTEGER)"), "ok");
    // The body answers one error code only. For another code the IF is passed over, RETRY is not
    // reached and the row is left as it was.
    ASSERT_EQ(exec(u"CREATE TRIGGER Dup ERROR INSERT ON Keys\n"
                   u"BEGIN IF ERRORCODE() = 1004 THEN SET NEWROW.ID = NEWROW.ID + 100; RETRY; END IF; END"),
              "ok");
    EXPECT_EQ(exec(u"INSERT INTO Keys VALUES (1, 1)"), "ok");
    // Key 1 is taken, so the insert fails with 1004. The trigger changes the ID to 101 and asks
    // for another attempt, and the statement succeeds with the row (101, 2).
    EXPECT_EQ(exec(u"INSERT INTO Keys VALUES (1, 2)"), "ok");
    EXPECT_EQ(s.Rows(u"SELECT ID, N FROM Keys ORDER BY ID"), "1|1;101|2;");

    // A trigger whose body fires it again stops at the call depth limit with a clear error, not a stack overflow.
    THLVLocalExprEvaluator::SetMaxCallDepth(6);
    // The inner insert stores 7 again and so meets the WHEN condition each time; nothing but the
    // depth limit ends the chain. The doubled quotes are needed because the statement is itself a
    // string literal.
    ASSERT_EQ(exec(u"CREATE TRIGGER Again AFTER INSERT ON T2 WHEN NEWROW.Amount = 7\n"
                   u"BEGIN EXECUTE IMMEDIATE 'INSERT INTO T2 VALUES (''z'', 7)'; END"),
              "ok");
    const std::string deep = exec(u"INSERT INTO T2 VALUES ('z', 7)");
    // The limit is a static setting of the evaluator, not one of this session, so it is put back
    // to 64 before the result is checked and later calls run with that value.
    THLVLocalExprEvaluator::SetMaxCallDepth(64);
    EXPECT_NE(deep.find("Routine calls are nested more than 6 levels deep"), std::string::npos) << deep;
}

// OLDROW binds in UPDATE and DELETE triggers, NEWROW in INSERT and UPDATE ones, in the WHEN condition and in the
// body alike; the other qualifier stays unbound and the trigger is refused when it is created.
TEST(HLVTriggers, RowQualifiersBindByEvent)
{
    TScripts s;
    // The six pairs of event and row qualifier. UPDATE knows both rows, INSERT has no old row and
    // DELETE no new one.
    const struct {
        const char16_t* Event;
        const char16_t* Row;
        bool Binds;
    } cases[] = {
        {u"INSERT", u"NEWROW", true},  {u"INSERT", u"OLDROW", false}, {u"DELETE", u"OLDROW", true},
        {u"DELETE", u"NEWROW", false}, {u"UPDATE", u"OLDROW", true},  {u"UPDATE", u"NEWROW", true},
    };
    // Runs up to 12, once for each pair in each of the two places. Accepted triggers stay on T1,
    // so they need different names, R1 to R12.
    int32_t n = 0;
    for (const auto& c : cases)
        for (const bool inBody : {false, true}) {
            const String name = u"R" + IntegerToStr(++n);
            const String row = c.Row;
            // The qualifier stands either in the condition or in the body, not in both, so a
            // refusal comes from the place being tested. The unused variable keeps the bodies
            // alike.
            const String text = u"CREATE TRIGGER " + name + u" AFTER " + c.Event + u" ON T1" +
                                (inBody ? u"\nBEGIN DECLARE n INTEGER; SET n = " + row + u".Amount; END"
                                        : u" WHEN " + row + u".Amount > 0\nBEGIN DECLARE n INTEGER; END");
            std::string outcome = "ok";
            try {
                THLVLocalStatementManager statement(&s.Sales, text);
                statement.Execute();
            } catch (const EHLVException& error) {
                outcome = Narrow(error.ErrorMsg());
            }
            // A refused trigger must name the missing row qualifier as its reason; any other error
            // would fail the check as well.
            if (c.Binds)
                EXPECT_EQ(outcome, "ok") << Narrow(text);
            else
                EXPECT_NE(outcome.find("the column reference must be prefaced with a row identifier"),
                          std::string::npos)
                    << Narrow(text) << ": " << outcome;
        }
}

namespace {

// Runs a statement on the Sales database; "ok" or "error: <message>".
std::string Exec(TScripts& AScripts, const char16_t* AText)
{
    try {
        THLVLocalStatementManager statement(&AScripts.Sales, AText);
        statement.Execute();
        return "ok";
    } catch (const EHLVException& error) {
        // Kept in the same member that Run uses, so tests read the code in one way whichever
        // helper failed.
        AScripts.LastCode = error.ErrorCode();
        return "error: " + Narrow(error.ErrorMsg());
    }
}

// Calls a procedure or function as a client does, with integer inputs; answers the parameter values after the
// call ("a|b", a function's result last) and keeps its WITH RETURN cursor in LastCursor.
std::string Call(TScripts& AScripts, const char16_t* AName, const std::vector<std::optional<int32_t>>& AInputs)
{
    // Null until the routine has been prepared. An unknown name or a missing right may be reported
    // by then, and in that case there is nothing to free.
    THLVProcedureManager* procedure = nullptr;
    try {
        // Serves functions as well: their result appears as one more value behind the parameters,
        // so Fact(6) reads "6|720".
        procedure = AScripts.Sales.PrepareProcedure(AName);
        // Asks for status messages, which the test of returned cursors reads from the session.
        procedure->WantStatusMessages = true;
        THLVParamValues& values = procedure->ParamValues();
        // The inputs go by position and may include OUT parameters. An empty optional sets NULL,
        // so {7, nullopt, 1} passes nothing for the OUT parameter in the middle.
        for (size_t i = 0; i < AInputs.size(); ++i) {
            if (AInputs[i].has_value())
                values.Items(static_cast<int32_t>(i))->SetAsInteger(*AInputs[i]);
            else
                values.Items(static_cast<int32_t>(i))->SetNull(true);
        }
        AScripts.LastCursor = procedure->Execute();
        // Built before the manager is freed, because the values belong to it. The cursor has been
        // moved to LastCursor and outlives the manager.
        std::string result;
        for (int32_t i = 0; i < values.Count(); ++i) {
            THLVValue& value = *values.Items(i);
            result += (i > 0 ? "|" : "") + (value.Null() ? std::string("NULL") : Narrow(value.AsString()));
        }
        AScripts.Sales.FreeProcedureManager(procedure);
        return result;
    } catch (const EHLVException& error) {
        if (procedure != nullptr)
            AScripts.Sales.FreeProcedureManager(procedure);
        AScripts.LastCode = error.ErrorCode();
        return "error: " + Narrow(error.ErrorMsg());
    }
}

// Lists the first column of a cursor as "a;b;". A null pointer gives "none", which keeps "no
// cursor returned" apart from a cursor without rows, whose text is empty.
std::string CursorNames(THLVCursor* ACursor)
{
    if (ACursor == nullptr)
        return "none";
    std::string text;
    std::unique_ptr<THLVCursorRow> row = ACursor->CreateRow(false);
    for (ACursor->First(); !ACursor->EoF(); ACursor->Next()) {
        ACursor->ReadCurrentRow(*row);
        // Finds the value through the position of the source column, as Rows does, because the row
        // is not laid out in the order of the select list.
        text += Narrow(row->Values().Items(ACursor->CursorColumns().GetCursorColumn(0)->SourceColumn()->Position())
                           ->AsString()) +
                ";";
    }
    return text;
}

} // namespace

TEST(HLVRoutines, ProceduresWithInOutAndInOutParameters)
{
    TScripts s;
    // B depends on A alone while C also needs its old value, so the results show which way each
    // parameter travels. With A = 5 and Y = 10 the caller ends up with 10 in X and 15 in Y.
    ASSERT_EQ(Exec(s, u"CREATE PROCEDURE AddTo (IN A INTEGER, OUT B INTEGER, INOUT C INTEGER)\n"
                      u"BEGIN\n  SET B = A * 2;\n  SET C = C + A;\nEND"),
              "ok");
    // From a routine: OUT and INOUT write back into the caller's variables, an IN argument is only read.
    EXPECT_EQ(s.Run(u"SCRIPT (OUT R VARCHAR(40)) BEGIN DECLARE A, X INTEGER DEFAULT 5; DECLARE Y INTEGER DEFAULT 10;\n"
                    u"  CALL AddTo(A, X, Y);\n"
                    u"  SET R = CAST(A AS VARCHAR(5)) || ',' || CAST(X AS VARCHAR(5)) || ',' || CAST(Y AS VARCHAR(5));\n"
                    u"END"),
              "5,10,15");
    // From a client: the parameter values are the call's.
    EXPECT_EQ(Call(s, u"AddTo", {7, std::nullopt, 1}), "7|14|8");
    // Fewer arguments than parameters: the missing ones are NULL.
    EXPECT_EQ(s.Run(u"SCRIPT (OUT R INTEGER) BEGIN CALL AddTo(3, R); END"), "6");
    // Arguments are checked against the stored parameters when the caller is compiled.
    const std::string tooMany = s.Run(u"SCRIPT BEGIN DECLARE X INTEGER; CALL AddTo(1, X, X, 4); END");
    EXPECT_NE(tooMany.find("invalid number of parameters specified"), std::string::npos) << tooMany;
    // X + 1 stands where the OUT parameter B is expected. An expression has no variable to write
    // back to, so the call is refused.
    EXPECT_EQ(s.Run(u"SCRIPT BEGIN DECLARE X INTEGER; CALL AddTo(1, X + 1, X); END").substr(0, 7), "error: ");
    EXPECT_NE(s.Run(u"SCRIPT BEGIN CALL Missing(1); END").find("Missing"), std::string::npos);
    // An error inside the routine points at the call.
    ASSERT_EQ(Exec(s, u"CREATE PROCEDURE Fails (IN A INTEGER) BEGIN RAISE ERROR CODE 10200 MESSAGE 'bad'; END"),
              "ok");
    EXPECT_EQ(s.Run(u"SCRIPT BEGIN\n  CALL Fails(1);\nEND"),
              "error: An error occurred with the Fails routine at line 2 and column 8 (bad)");
    EXPECT_EQ(s.LastCode, 10200);

    // ALTER replaces the body and the parameters; DROP removes the routine.
    ASSERT_EQ(Exec(s, u"ALTER PROCEDURE AddTo (IN A INTEGER, OUT B INTEGER) BEGIN SET B = A + 100; END"), "ok");
    // The result has two values, not three, so the new parameter list is in use as well as the new
    // body: 1 + 100 = 101.
    EXPECT_EQ(Call(s, u"AddTo", {1}), "1|101");
    // Refused because a procedure of that name still exists.
    EXPECT_EQ(Exec(s, u"CREATE FUNCTION AddTo (IN A INTEGER) RETURNS INTEGER BEGIN RETURN A; END").substr(0, 7),
              "error: ");
    ASSERT_EQ(Exec(s, u"DROP PROCEDURE AddTo"), "ok");
    EXPECT_NE(Call(s, u"AddTo", {1}).find("AddTo"), std::string::npos);
    // A dropped routine gives the same code as one that never existed.
    EXPECT_EQ(s.LastCode, HLV_ERROR_DOES_NOT_EXIST);
}

TEST(HLVRoutines, RecursiveFunctionsAndFunctionsInQueries)
{
    TScripts s;
    // Each level keeps its parameter, its variables and the intermediate values of its expressions.
    ASSERT_EQ(Exec(s, u"CREATE FUNCTION Fact (IN N INTEGER) RETURNS INTEGER\n"
                      u"BEGIN\n"
                      u"  DECLARE Mine, R INTEGER;\n"
                      u"  SET Mine = N;\n"
                      u"  IF N <= 1 THEN SET R = 1; ELSE SET R = (Mine + 0) * Fact(N - 1); END IF;\n"
                      u"  RETURN R + Mine - N;\n"
                      u"END"),
              "ok");
    // R + Mine - N equals R only while Mine and N hold the values of their own level. If a deeper
    // call overwrote one of them, the sum would be off and the product would no longer be 720.
    EXPECT_EQ(Call(s, u"Fact", {6}), "6|720");
    // Two separate recursions in one expression: 120 + 6. The first result must survive the second
    // call.
    EXPECT_EQ(s.Run(u"SCRIPT (OUT R INTEGER) BEGIN SET R = Fact(5) + Fact(3); END"), "126");
    // Functions in the select list and in WHERE, and the result typed like RETURNS.
    ASSERT_EQ(Exec(s, u"CREATE FUNCTION Twice (IN V INTEGER) RETURNS INTEGER BEGIN RETURN V * 2; END"), "ok");
    ASSERT_EQ(Exec(s, u"CREATE FUNCTION Label (IN T VARCHAR(20), IN V INTEGER) RETURNS VARCHAR(40)\n"
                      u"BEGIN RETURN RTRIM(T) || '=' || CAST(V AS VARCHAR(10)); END"),
              "ok");
    ASSERT_EQ(Exec(s, u"INSERT INTO T1 VALUES ('a', 10), ('b', 30), ('c', 50)"), "ok");
    // Twice gives 20, 60 and 100, so the condition keeps b and c, and the same function is then
    // nested in Label's argument.
    EXPECT_EQ(s.Rows(u"SELECT Label(Name, Twice(Amount)) FROM T1 WHERE Twice(Amount) > 50 ORDER BY Name"),
              "b=60;c=100;");
    // The condition does not depend on the row and is true, so all three rows are counted.
    EXPECT_EQ(s.Rows(u"SELECT COUNT(*) FROM T1 WHERE Fact(3) = 6"), "3;");
    // The call depth limit stops a function that never ends its recursion.
    ASSERT_EQ(Exec(s, u"CREATE FUNCTION Endless (IN N INTEGER) RETURNS INTEGER BEGIN RETURN Endless(N + 1); END"),
              "ok");
    // A low limit reaches the error after a few levels. It is a static setting, so 64 is restored
    // before the results are checked.
    THLVLocalExprEvaluator::SetMaxCallDepth(8);
    const std::string deep = Call(s, u"Endless", {1});
    THLVLocalExprEvaluator::SetMaxCallDepth(64);
    EXPECT_NE(deep.find("Routine calls are nested more than 8 levels deep"), std::string::npos) << deep;
    // The error must not be wrapped once more for each level it passes through, which would bury
    // the reason in nested brackets.
    EXPECT_EQ(deep.find("(An error occurred with the Endless routine"), std::string::npos) << deep;
}

// RENAME PROCEDURE and RENAME FUNCTION: the name and the stored text change together (the new name written in double
// quotes), calls use the new name; procedures and functions share one name space.
TEST(HLVRoutines, RenamedRoutinesKeepTheirBodies)
{
    TScripts s;
    // The two routines are a function and a procedure, so both rename statements and the clash
    // between the two kinds can be tested.
    ASSERT_EQ(Exec(s, u"CREATE FUNCTION Twice (IN V INTEGER) RETURNS INTEGER BEGIN RETURN V * 2; END"), "ok");
    ASSERT_EQ(Exec(s, u"CREATE PROCEDURE Store (IN N VARCHAR(10)) BEGIN EXECUTE IMMEDIATE "
                      u"'INSERT INTO T1 VALUES (?, 1)' USING N; END"),
              "ok");
    ASSERT_EQ(Exec(s, u"RENAME FUNCTION Twice TO Double"), "ok");
    ASSERT_EQ(Exec(s, u"INSERT INTO T2 VALUES ('x', 1)"), "ok");
    // T2 has exactly one row, so the function's value appears once: 21 * 2.
    EXPECT_EQ(s.Rows(u"SELECT Double(21) FROM T2"), "42;");
    EXPECT_NE(Exec(s, u"SELECT Twice(21) FROM T2").find("Twice"), std::string::npos);
    // The new name contains a blank, so it can be written only in double quotes, here and in the
    // later CALL.
    ASSERT_EQ(Exec(s, u"RENAME PROCEDURE Store TO \"Keep It\""), "ok");
    THLVRoutine& kept = FindStoredRoutine(s.Sales, u"Keep It", false);
    // The first 23 characters run up to "(IN", enough to show that the quoted new name has
    // replaced the old one in the stored text and that the parameter list still follows it.
    EXPECT_EQ(Narrow(kept.Definition().Expression()).substr(0, 23), "PROCEDURE \"Keep It\" (IN");
    EXPECT_EQ(s.Run(u"SCRIPT BEGIN CALL \"Keep It\"('k'); END"), "");
    EXPECT_EQ(s.Rows(u"SELECT Name FROM T1"), "k;");
    // A name taken by a procedure or a function is refused; a missing routine is 401.
    EXPECT_NE(Exec(s, u"RENAME FUNCTION Double TO \"Keep It\"").find("already exists"), std::string::npos);
    EXPECT_NE(Exec(s, u"RENAME PROCEDURE Nowhere TO Other").find("does not exist"), std::string::npos);
}

TEST(HLVRoutines, ReturnedCursorsAndTheCompiledBodyCache)
{
    TScripts s;
    ASSERT_EQ(Exec(s, u"INSERT INTO T1 VALUES ('a', 10), ('b', 30), ('c', 50)"), "ok");
    // The names of T1's rows whose Amount compares with the argument by ACompare, as a returned cursor.
    const auto above = [&](const char16_t* AVerb, const char16_t* ACompare) {
        // Joins the verb and the comparison into one text, so CREATE and ALTER differ in nothing
        // else. The pointer from c_str stays valid until Exec returns, because the temporary
        // string lives to the end of the full expression.
        return Exec(s, (String(AVerb) + u" PROCEDURE Above (IN Least INTEGER)\n"
                                         u"BEGIN\n"
                                         u"  DECLARE C CURSOR WITH RETURN FOR S;\n"
                                         u"  PREPARE S FROM 'SELECT Name FROM T1 WHERE Amount " +
                        ACompare + u" ? ORDER BY Name';\n  OPEN C USING Least;\nEND")
                           .c_str());
    };
    ASSERT_EQ(above(u"CREATE", u">"), "ok");
    // A client gets the cursor (and hears that the procedure ran); a routine that calls the procedure does not.
    std::vector<String>& statuses = s.Session.Session.Statuses;
    // The reference is to the session's own list. Emptying it first makes the front and back
    // entries below belong to this one call.
    statuses.clear();
    EXPECT_EQ(Call(s, u"Above", {20}), "20");
    EXPECT_EQ(CursorNames(s.LastCursor.get()), "b;c;");
    ASSERT_GE(statuses.size(), 2u);
    EXPECT_NE(Narrow(statuses.front()).find("Above procedure"), std::string::npos) << Narrow(statuses.front());
    EXPECT_NE(Narrow(statuses.back()).find("Above procedure"), std::string::npos) << Narrow(statuses.back());
    // A script that calls the procedure hands over no cursor of its own, so LastCursor becomes
    // null and reads as "none".
    EXPECT_EQ(s.Run(u"SCRIPT BEGIN CALL Above(0); END"), "");
    EXPECT_EQ(CursorNames(s.LastCursor.get()), "none");

    // Calls reuse the compiled body until the routine changes; triggers reuse theirs for every row.
    THLVRoutineCache& cache = s.Sales.RoutineCache();
    EXPECT_EQ(Call(s, u"Above", {40}), "40");
    // Read after a call, when the body has certainly been compiled, so that the three calls below
    // must leave the count unchanged.
    const int64_t compiled = cache.CompileCount();
    for (int32_t i = 0; i < 3; ++i)
        EXPECT_EQ(Call(s, u"Above", {i}), std::to_string(i));
    EXPECT_EQ(cache.CompileCount(), compiled);
    ASSERT_EQ(Exec(s, u"CREATE TABLE Log (Txt VARCHAR(20))"), "ok");
    ASSERT_EQ(Exec(s, u"CREATE TRIGGER Logged AFTER INSERT ON T2 WHEN NEWROW.Amount > 0\n"
                      u"BEGIN EXECUTE IMMEDIATE 'INSERT INTO Log VALUES (?)' USING NEWROW.Name; END"),
              "ok");
    ASSERT_EQ(Exec(s, u"INSERT INTO T2 VALUES ('x', 1)"), "ok");
    // The first inserted row has already fired the trigger and had its body compiled; the next
    // statement measures reuse across three rows.
    const int64_t afterFirst = cache.CompileCount();
    ASSERT_EQ(Exec(s, u"INSERT INTO T2 VALUES ('y', 1), ('z', 2), ('w', 0)"), "ok");
    EXPECT_EQ(cache.CompileCount(), afterFirst);
    // The row 'w' has Amount 0, fails the WHEN condition and leaves no entry.
    EXPECT_EQ(s.Rows(u"SELECT Txt FROM Log ORDER BY Txt"), "x;y;z;");
    // Turns the comparison round. With the argument 20 a stale compiled body would still answer b
    // and c, while the new one answers a, the only row below 20.
    ASSERT_EQ(above(u"ALTER", u"<"), "ok");
    EXPECT_EQ(Call(s, u"Above", {20}), "20");
    EXPECT_EQ(CursorNames(s.LastCursor.get()), "a;");
}

TEST(HLVRoutines, BodiesRunWithTheirOwnersRights)
{
    TScripts s;
    THLVUser* clerk = s.Session.AddUser(u"Clerk");
    ASSERT_EQ(Exec(s, u"INSERT INTO T1 VALUES ('a', 10), ('b', 30)"), "ok");
    // Without this the clerk could read the table through the rights of Public, and the
    // procedure's result would prove nothing about whose rights the body uses.
    ASSERT_EQ(Exec(s, u"REVOKE ALL PRIVILEGES ON TABLE T1 FROM Public"), "ok");
    ASSERT_EQ(Exec(s, u"CREATE PROCEDURE Total (OUT T INTEGER)\n"
                      u"BEGIN EXECUTE IMMEDIATE 'SELECT SUM(Amount) INTO ? FROM T1' USING T; END"),
              "ok");
    ASSERT_EQ(Exec(s, u"CREATE FUNCTION Secret () RETURNS INTEGER BEGIN RETURN 42; END"), "ok");
    ASSERT_EQ(Exec(s, u"REVOKE ALL PRIVILEGES ON PROCEDURE Total FROM Public"), "ok");
    ASSERT_EQ(Exec(s, u"REVOKE ALL PRIVILEGES ON FUNCTION Secret FROM Public"), "ok");
    // The clerk gets EXECUTE on Total but nothing on Secret, so the two calls below differ in this
    // one right.
    ASSERT_EQ(Exec(s, u"GRANT EXECUTE ON PROCEDURE Total TO Clerk"), "ok");

    // Saves the present user so that PopCurrentUser can bring him back. SetCurrentUser changes the
    // user in between, and each push in this test has its pop.
    s.Session.Session.PushCurrentUser();
    s.Session.Session.SetCurrentUser(clerk);
    // The clerk may run the procedure, which reads the table as its owner; the table itself stays closed to him.
    EXPECT_EQ(Call(s, u"Total", {std::nullopt}), "40");
    EXPECT_NE(s.Run(u"SCRIPT (OUT R INTEGER) BEGIN EXECUTE IMMEDIATE 'SELECT SUM(Amount) INTO ? FROM T1' USING R; END")
                  .substr(0, 7),
              "40");
    // A routine he holds no EXECUTE on is refused, called directly or from a script.
    EXPECT_EQ(Call(s, u"Secret", {}).substr(0, 7), "error: ");
    EXPECT_EQ(s.LastCode, HLV_ERROR_PRIVILEGES);
    // Calling through a script of his own does not help the clerk: the right to the function is
    // checked there too.
    EXPECT_EQ(s.Run(u"SCRIPT (OUT R INTEGER) BEGIN SET R = Secret(); END").substr(0, 7), "error: ");
    EXPECT_EQ(s.LastCode, HLV_ERROR_PRIVILEGES);
    // After the call the session's user is the clerk again.
    EXPECT_EQ(s.Session.Session.CurrentUser(), clerk);
    // Even with ALTER on the database he may not change the owner's body (it would run with the owner's rights).
    s.Session.Session.PopCurrentUser();
    // The grant is made after the pop, in the name of the user who created the objects, and the
    // clerk is then put back for the attempt.
    ASSERT_EQ(Exec(s, u"GRANT ALTER ON DATABASE Sales TO Clerk"), "ok");
    s.Session.Session.PushCurrentUser();
    s.Session.Session.SetCurrentUser(clerk);
    EXPECT_EQ(Exec(s, u"ALTER PROCEDURE Total (OUT T INTEGER) BEGIN EXECUTE IMMEDIATE 'DELETE FROM T1'; END"),
              "error: Only the owner of the procedure Total may alter it");
    EXPECT_EQ(s.LastCode, HLV_ERROR_PRIVILEGES);
    // Returns to the first user before the count, since the clerk has no right to read T1.
    s.Session.Session.PopCurrentUser();
    // Both rows are still there, so the body with DELETE neither replaced the old one nor ran.
    EXPECT_EQ(s.Rows(u"SELECT COUNT(*) FROM T1"), "2;");
}
