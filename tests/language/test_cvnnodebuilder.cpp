// The node builder: the precedence chain and statement dispatch (with the test kit's node classes), conditional
// compilation, syntax messages at their positions, look-ahead that leaves the conditional state alone, and the
// nesting limit.
#include <gtest/gtest.h>

#include "foundation/cvnthread.h"
#include "tests/language/compilertest.h"

using comptest::TParse;

namespace {

// Dump is the expected tree as text, with parentheses showing the grouping. Messages is compared
// as a whole list, so an empty one demands that nothing was reported; entries have the form "E
// line:column text".
struct TParseCase {
    const char16_t* Text;
    std::string Dump;
    std::vector<std::string> Messages;
};

// Joins the dumps of the top-level statements with "; ", so that two calls appear as "call a; call
// c". Statements inside a block belong to the dump of that block.
std::string StatementDump(TParse& AParse)
{
    std::string text;
    for (const auto& statement : AParse.Root->Statements)
        text += (text.empty() ? "" : "; ") + comptest::Dump(statement.get());
    return text;
}

} // namespace

TEST(CVNNodeBuilder, ExpressionsFollowThePrecedenceChain)
{
    // A leading "not" takes in the whole comparison after it, and a sign cannot be followed
    // directly by another sign without parentheses. Comparisons do not chain: in "a = b = c" the
    // expression ends after b, and the second "=", at column 7, is reported as unexpected. "or"
    // and "xor" share a level and group from the left, while "and" binds tighter.
    const TParseCase cases[] = {
        {u"not a = b", "(not (a = b))", {}},
        {u"a = b = c", "(a = b)", {"E 1:7 Expected ; but instead found ="}},
        {u"- -a", "(-)", {"E 1:3 Expected expression but instead found -", "E 1:4 Expected ; but instead found a"}},
        {u"-(-a)", "(-(-a))", {}},
        {u"a <> b", "(a <> b)", {}},
        {u"a < > b", "(a <> b)", {}},
        {u"a <= b", "(a <= b)", {}},
        {u"a >= b", "(a >= b)", {}},
        {u"a < b", "(a < b)", {}},
        {u"a > b", "(a > b)", {}},
        {u"x is TFoo", "(x is TFoo)", {}},
        {u"1 + 2 * 3", "(1 + (2 * 3))", {}},
        {u"a - b - c", "((a - b) - c)", {}},
        {u"a or b and c xor d", "((a or (b and c)) xor d)", {}},
        {u"A AND NOT B", "(A and (not B))", {}},
        {u"a mod b DIV c shl 2 / x", "((((a mod b) div c) shl 2) / x)", {}},
        {u"a.b[1].c", "a.b[1].c", {}},
        {u"f(1, g(2))[3](4)", "f(1, g(2))[3](4)", {}},
        {u"InHerited Create(1)", "inherited Create(1)", {}},
        {u"[1, 'x', #13]", "[1, 'x', #13]", {}},
        {u"(a + b) * c", "((a + b) * c)", {}},
        {u"true and Nil", "(true and Nil)", {}},
        {u"a +", "(a + )", {"E 1:1 Missing expression"}},
        {u"(a", "a", {"E 1:1 Missing )"}},
        {u"'abc", "'abc", {"E 1:5 Missing '"}},
    };
    for (const TParseCase& test : cases) {
        TParse parse(test.Text);
        // The expression must be built before the messages are read in the next check, because
        // parsing is what fills the list.
        EXPECT_EQ(parse.BuildExpression(), test.Dump) << StringToUTF8(test.Text);
        // A message about an unexpected token gives that token's position. Where the text has run
        // out, "Missing expression" and "Missing )" say 1:1, but an unclosed string points one
        // column past its end: "'abc" has four characters and is reported at 1:5.
        EXPECT_EQ(parse.Messages(), test.Messages) << StringToUTF8(test.Text);
    }
}

TEST(CVNNodeBuilder, StatementsAreDispatchedByKeywordOrDesignator)
{
    // A designator alone becomes a call, and one followed by := an assignment. The dump of a
    // repeat shows the condition first although it is parsed last. A missing semicolon is reported
    // at the next statement, which is still parsed, so "x := 1 y := 2" yields both assignments.
    const TParseCase cases[] = {
        {u"a.b[1].c := 2", "a.b[1].c := 2", {}},
        {u"a.b(1); c", "call a.b(1); call c", {}},
        {u"REPEAT a := 1 UNTIL b", "repeat b {repeat a := 1}", {}},
        {u"repeat a; b until c", "repeat c {repeat call a; call b}", {}},
        {u"if a then b := 1 else c", "if a {statement b := 1} {statement call c}", {}},
        {u"begin a; begin end; end", "{begin call a; {begin }}", {}},
        {u"try a except on E do b end", "{try call a except on E {statement call b}}", {}},
        {u"while x < 3 do Break", "while (x < 3) {statement break}", {}},
        {u"for i := 1 downto 0 do Continue", "for i 1 0 {statement continue}", {}},
        {u"case x of 1: a; else b end", "case x 1 {statement call a} {statement call b}", {}},
        {u"with a do exit(1); raise", "with a {statement exit 1}; raise", {}},
        {u"a := ", "a := ", {"E 1:1 Missing expression"}},
        {u"begin a", "{begin call a}", {"E 1:1 Missing end"}},
        {u"x := 1 y := 2", "x := 1; y := 2", {"E 1:8 Expected ; but instead found y"}},
    };
    for (const TParseCase& test : cases) {
        TParse parse(test.Text);
        // The statements are collected under parse.Root, which StatementDump reads, so the build
        // has to come first.
        parse.BuildStatements();
        EXPECT_EQ(StatementDump(parse), test.Dump) << StringToUTF8(test.Text);
        EXPECT_EQ(parse.Messages(), test.Messages) << StringToUTF8(test.Text);
    }
}

TEST(CVNNodeBuilder, ConditionalCompilation)
{
    struct TDirectiveCase {
        const char16_t* Text;
        // The names behind each list live as long as the array of cases, because they are written
        // directly in its initialiser. A case returned from a helper function would not keep them
        // alive.
        std::initializer_list<const char16_t*> Defines;
        std::string Dump;
        std::vector<std::string> Messages;
    };
    // Defined names ignore case: defining x makes {$IFDEF X} active. Inactive text leaves no
    // statements behind, yet directives in it still count for nesting, so the inner ENDIF does not
    // close the outer IFDEF.
    const TDirectiveCase cases[] = {
        {u"{$IFDEF X}a{$ELSE}b{$ENDIF}; c", {u"x"}, "call a; call c", {}},
        {u"{$IFDEF X}a{$else}b{$ENDIF}", {}, "call b", {}},
        {u"{$IFNDEF X}a{$ELSE}b{$ENDIF}", {u"X"}, "call b", {}},
        // An ENDIF without IFDEF: reported, and the rest is inactive, so the block misses its end.
        {u"begin {$ENDIF} a end", {}, "{begin }", {"E 1:7 No corresponding IFDEF/IFNDEF compiler directive exists",
                                                   "E 1:1 Missing end"}},
        {u"{$ELSE}\na", {}, "", {"E 1:1 No corresponding IFDEF/IFNDEF compiler directive exists"}},
        // DEFINE in inactive text does nothing; a nested IFDEF of inactive text stays inactive.
        {u"{$IFDEF Y}{$DEFINE X}{$ENDIF}{$IFDEF X}a{$ENDIF}", {}, "", {}},
        {u"{$IFDEF Y}{$IFDEF X}a{$ELSE}b{$ENDIF}{$ENDIF}c", {u"X"}, "call c", {}},
        {u"{$DEFINE X}{$IFDEF x}a{$ENDIF}{$UNDEF X}{$IFDEF X}b{$ENDIF}", {}, "call a", {}},
        // An unterminated string in inactive text is reported all the same, one column after it.
        {u"{$IFDEF Y}\n  'abc\n{$ENDIF}\nc", {}, "call c", {"E 2:7 Missing '"}},
        {u"{$FOO}a", {}, "call a", {"E 1:1 Expected IFDEF, IFNDEF, else, ENDIF, INTERFACE but instead found {$FOO}"}},
        {u"{$IFDEF Y}{$foo bar}{$ENDIF}a",
         {},
         "call a",
         {"E 1:11 Expected IFDEF, IFNDEF, else, ENDIF, INTERFACE but instead found {$foo bar}"}},
        {u"a; {$IFDEF X", {}, "call a", {"E 1:13 Missing }"}},
        // Look-ahead and the trial designator cross directives without running them twice.
        {u"f{$IFDEF A}(1){$ELSE}(2){$ENDIF}; g", {}, "call f(2); call g", {}},
        {u"a {$IFDEF X} := 1 {$ELSE} := 2 {$ENDIF}; b", {}, "a := 2; call b", {}},
        {u"a{$DEFINE Z}.b := 1; {$IFDEF Z}c{$ENDIF}", {}, "a.b := 1; call c", {}},
    };
    for (const TDirectiveCase& test : cases) {
        // The defines are handed over with the text, so they are known before the first token is
        // examined.
        TParse parse(test.Text, test.Defines);
        parse.BuildStatements();
        EXPECT_EQ(StatementDump(parse), test.Dump) << StringToUTF8(test.Text);
        EXPECT_EQ(parse.Messages(), test.Messages) << StringToUTF8(test.Text);
        // Every conditional is closed again (the unterminated IFDEF stays open).
        const bool open = std::u16string_view(test.Text).ends_with(u"{$IFDEF X");
        EXPECT_EQ(parse.Builder.ConditionalDepth(), open ? 1 : 0) << StringToUTF8(test.Text);
    }
}

TEST(CVNNodeBuilder, FailedInterfaceInclusionIsReportedAndAborts)
{
    TParse parse(u"a; {$INTERFACE NoSuchInterface} b");
    // The message is recorded before the exception leaves the builder, so it can still be read
    // from the same parse afterwards.
    EXPECT_THROW(parse.BuildStatements(), ECVNAbortException);
    ASSERT_EQ(parse.Messages().size(), 1u);
    // Searching backwards from position 0 can match only at the start, so this tests for the
    // prefix of an error message.
    EXPECT_EQ(parse.Messages()[0].rfind("E ", 0), 0u);
    EXPECT_NE(parse.Messages()[0].find("Cannot compile the referenced"), std::string::npos) << parse.Messages()[0];

    // Inactive text includes nothing; a complete-mode compilation does not abort.
    TParse inactive(u"{$IFDEF X}{$INTERFACE NoSuchInterface}{$ENDIF}a");
    inactive.BuildStatements();
    EXPECT_TRUE(inactive.Messages().empty());
    TParse complete(u"a; {$INTERFACE NoSuchInterface} b");
    // The mode must be set before the build. With the same text as the first parse, the builder
    // now carries on past the failed directive and keeps both statements.
    complete.Application.SetCompileMode(cmComplete);
    complete.BuildStatements();
    EXPECT_EQ(StatementDump(complete), "call a; call b");
}

TEST(CVNNodeBuilder, TokenTestsAndCounters)
{
    // Four tokens, starting at columns 1, 5, 13 and 15. The positions checked below follow from
    // this text, so changing its spacing changes them.
    TParse parse(u"Foo 'it''s' ( :");
    TCVNNodeBuilder& builder = parse.Builder;
    EXPECT_TRUE(builder.IsIdentifier());
    EXPECT_TRUE(builder.IsKeyword(u"FOO"));
    // The whole word has to match, regardless of case; a mere prefix is not enough.
    EXPECT_FALSE(builder.IsKeyword(u"Fo"));
    // The distance counts tokens from the current one: the string is 1 away from Foo and the
    // parenthesis 2.
    EXPECT_TRUE(builder.PeekChar(u'(', 2));
    EXPECT_TRUE(builder.IsKeyword(u"foo")); // peeking does not move
    builder.NextToken();
    // The value has the outer quotes removed and the doubled quote reduced to one, while the token
    // text stays as written in the source.
    EXPECT_EQ(builder.GetTokenValue(), u"it's");
    EXPECT_EQ(builder.GetTokenText(), u"'it''s'");
    EXPECT_EQ(builder.GetColumn(), 5);
    builder.PriorToken();
    EXPECT_TRUE(builder.IsKeyword(u"foo"));
    builder.NextToken();
    builder.NextToken();
    // A failed AcceptChar leaves the position alone, so the next line can still accept the
    // parenthesis; success moves on to the colon.
    EXPECT_FALSE(builder.AcceptChar(u')'));
    EXPECT_TRUE(builder.AcceptChar(u'('));
    builder.CheckKeyword(u"then"); // reports, never moves
    EXPECT_TRUE(builder.IsChar(u':'));
    builder.NextToken();
    EXPECT_FALSE(builder.HasToken());
    EXPECT_FALSE(builder.PeekChar(u':', 1)); // at the end a look-ahead stays at the end
    EXPECT_FALSE(builder.HasToken());
    // With no token left the message is "Missing end" at 1:1, whereas the check above still had a
    // token and names the colon at 1:15.
    builder.ExpectKeyword(u"end");
    EXPECT_EQ(parse.Messages(), (std::vector<std::string>{"E 1:15 Expected then but instead found :",
                                                           "E 1:1 Missing end"}));

    EXPECT_EQ(builder.NextLocalStackIndex(), 0);
    EXPECT_EQ(builder.NextLocalStackIndex(), 1);
    // The counters return the current number and then step on: 0, 1, and 0 again after the reset.
    // The member counters below begin at 0 although the local one has been used, so they count
    // separately.
    builder.ResetLocalStackIndex();
    EXPECT_EQ(builder.NextLocalStackIndex(), 0);
    EXPECT_EQ(builder.NextClassMemberIndex(), 0);
    EXPECT_EQ(builder.NextEnumeratedTypeMemberIndex(), 0);
    builder.IncludeBlockType(btLoop);
    EXPECT_TRUE(builder.HasBlockType(btLoop));
    EXPECT_FALSE(builder.HasBlockType(btExcept));
    builder.ClearBlockTypes();
    EXPECT_FALSE(builder.HasBlockType(btLoop));

    String list;
    TCVNNodeBuilder::AppendListItem(list, u"a");
    TCVNNodeBuilder::AppendListItem(list, u"b");
    EXPECT_EQ(list, u"a, b");
}

TEST(CVNNodeBuilder, BlockKindsAreRestoredAfterTheBlock)
{
    TParse parse(u"begin end");
    parse.Builder.IncludeBlockType(btExcept);
    // The block is built as a loop body inside an except block. Afterwards btExcept must be set
    // again and btLoop gone, or later statements would be judged by the kind of a block already
    // closed.
    TCVNBlockNodePtr block = parse.Builder.BuildBlock(parse.Root.get(), nullptr, btLoop, false);
    ASSERT_TRUE(block);
    EXPECT_TRUE(parse.Builder.HasBlockType(btExcept));
    EXPECT_FALSE(parse.Builder.HasBlockType(btLoop));
}

TEST(CVNNodeBuilder, NestingLimitIsACompileErrorNotAStackOverflow)
{
    // 100,000 parentheses; the other forms need fewer to pass the limit many times over.
    const int depth = 100000, shorter = 20000;
    struct TDeep {
        const char* Name;
        String Text;
    };
    std::vector<TDeep> texts;
    // Every text ends with "y := 1", a simple statement used below to prove that parsing resumed
    // after the construct that was too deep.
    texts.push_back({"parentheses", u"x := " + String(depth, u'(') + u"a" + String(depth, u')') + u"; y := 1"});
    String blocks;
    for (int i = 0; i < shorter; ++i)
        blocks += u"begin ";
    blocks += u"a";
    for (int i = 0; i < shorter; ++i)
        blocks += u" end";
    texts.push_back({"blocks", blocks + u"; y := 1"});
    String ifs;
    for (int i = 0; i < shorter; ++i)
        ifs += u"if a then ";
    texts.push_back({"statements", ifs + u"b; y := 1"});
    // No brackets are needed to nest: operators of one level group from the left, like ((a - b) -
    // c), so each further "+ a" puts the tree one level deeper.
    String chain = u"x := a";
    for (int i = 0; i < shorter; ++i)
        chain += u" + a";
    texts.push_back({"operators", chain + u"; y := 1"});
    String dots = u"x := a";
    for (int i = 0; i < shorter; ++i)
        dots += u".a[1]";
    texts.push_back({"designators", dots + u"; y := 1"});
    // Signs are combined with parentheses because two signs in a row are a syntax error and would
    // not reach the limit.
    String signs = u"x := ";
    for (int i = 0; i < shorter; ++i)
        signs += u"-(";
    texts.push_back({"signs", signs + u"a" + String(shorter, u')') + u"; y := 1"});

    for (const TDeep& deep : texts) {
        TParse parse(deep.Text);
        parse.BuildStatements();
        ASSERT_FALSE(parse.Messages().empty()) << deep.Name;
        // Only the first message is examined, since further ones may follow once the deep
        // construct has been given up.
        EXPECT_NE(parse.Messages()[0].find("Nesting exceeds the maximum depth of 256"), std::string::npos)
            << deep.Name << ": " << parse.Messages()[0];
        // The parse goes on after the deep construct.
        ASSERT_FALSE(parse.Root->Statements.empty()) << deep.Name;
        EXPECT_EQ(comptest::Dump(parse.Root->Statements.back().get()), "y := 1") << deep.Name;
    }

    // Within the limit nothing is reported; the limit is a setting.
    TParse shallow(u"x := " + String(200, u'(') + u"a" + String(200, u')'));
    shallow.BuildStatements();
    EXPECT_TRUE(shallow.Messages().empty());
    TParse lowered(u"x := ((a))");
    // Two parentheses already go past a limit of 2, so the parentheses are not the only levels
    // counted. The excess is reported once, not once per level.
    lowered.Builder.SetMaxNestingDepth(2);
    lowered.BuildStatements();
    EXPECT_EQ(lowered.Messages().size(), 1u);
}

TEST(CVNNodeBuilder, MissingNodeClassIsAnInternalError)
{
    TParse parse(u"a := 1");
    // Without a class for assignments the builder cannot create the node. That is a setup error of
    // the compiler and not of the source text, so it is raised as an exception.
    parse.Builder.NodeClasses().Assign = nullptr;
    try {
        parse.BuildStatements();
        // Reached only if the build returns normally. The catch is written out because the start
        // of the message is checked too.
        FAIL() << "no exception";
    } catch (const Exception& e) {
        EXPECT_EQ(StringToUTF8(e.Message()).rfind("Internal error: ", 0), 0u);
    }
}
