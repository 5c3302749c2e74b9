// Test kit of the compiler's node layer: the minimal node classes, the root scope and the dump (see compilertest.h).
#include "tests/language/compilertest.h"

#include "language/syntax/cvncompilehelpers.h"

namespace comptest {

namespace {

// True when the builder has left the token or line captured before a parsing step. The list loops
// call this after each pass and skip one token when it is false, since a pass that consumed
// nothing would otherwise repeat forever on the same bad input.
bool Moved(TCVNNodeBuilder& ABuilder, const TCVNSourceToken* AToken, int32_t ALine)
{
    return ABuilder.GetToken() != AToken || ABuilder.GetLine() != ALine;
}

// Strips spaces at both ends only, so that Dump can put its own spacing around an operator
// whatever padding OperationText returns.
std::string Trimmed(const String& AText)
{
    std::string text = StringToUTF8(AText);
    while (!text.empty() && text.front() == ' ')
        text.erase(text.begin());
    while (!text.empty() && text.back() == ' ')
        text.pop_back();
    return text;
}

// Joins the dumps with a comma and a space, as in "a, b". A null list gives an empty string, the
// same as a list without nodes.
std::string DumpList(const TCVNExprNodes* AList)
{
    std::string text;
    for (int32_t i = 0; AList && i < AList->Count(); ++i)
        text += (i ? ", " : "") + Dump(AList->GetNode(i));
    return text;
}

std::string DumpStatements(const std::vector<TCVNStatementNodePtr>& AList)
{
    std::string text;
    for (const auto& statement : AList)
        text += (text.empty() ? "" : "; ") + Dump(statement.get());
    return text;
}

// Walks operator nodes here, left operand before right, and calls Check on whatever is found below
// them. References therefore resolve in source order; a null expression is ignored.
void CheckExpr(TCVNExprNode* AExpr)
{
    if (auto* binary = dynamic_cast<TCVNBinaryExprNode*>(AExpr)) {
        CheckExpr(binary->FLeftExpr.get());
        CheckExpr(binary->FRightExpr.get());
    } else if (auto* unary = dynamic_cast<TCVNUnaryExprNode*>(AExpr))
        CheckExpr(unary->FRightExpr.get());
    else if (AExpr)
        AExpr->Check();
}

void CheckList(TCVNExprNodes* AList)
{
    for (int32_t i = 0; AList && i < AList->Count(); ++i)
        CheckExpr(AList->GetExpr(i));
}

// Names inside the list resolve through AResolver, while FUpper points back at the node that holds
// the list. The back pointer owns nothing, so the list must not outlive that node; callers keep it
// as a member of the same node.
std::unique_ptr<TCVNExprNodes> NewList(TCVNNode* AResolver, TCVNNode* AUpper)
{
    auto list = std::make_unique<TCVNExprNodes>(AResolver);
    list->FUpper = AUpper;
    return list;
}

// A statement of a list: begin and try blocks go to the block dispatcher.
TCVNStatementNodePtr BuildListStatement(TCVNNodeBuilder& ABuilder, TCVNNode* AResolver, TCVNStatementNode* AUpper)
{
    if (ABuilder.IsKeyword(u"begin") || ABuilder.IsKeyword(u"try"))
        return ABuilder.BuildBlock(AResolver, AUpper, btNormal, false);
    return ABuilder.BuildStatement(AResolver, AUpper, false);
}

} // namespace

// Recursive text form that the tests compare. The order of the casts matters where classes derive
// from each other: function references are handled inside the variable reference branch, because
// they are variable references too. A missing node prints as "nil" instead of failing.
std::string Dump(const TCVNNode* ANode)
{
    if (!ANode)
        return "nil";
    // The brackets make the tree's shape visible: a sum whose right operand is a product gives "(a
    // + (b * 2))". The eoIS operator is spelled out here rather than taken from OperationText.
    if (const auto* binary = dynamic_cast<const TCVNBinaryExprNode*>(ANode))
        return "(" + Dump(binary->FLeftExpr.get()) + " " +
               (binary->FOperation == eoIS ? std::string("is") : Trimmed(OperationText(binary->FOperation))) + " " +
               Dump(binary->FRightExpr.get()) + ")";
    // A space follows NOT alone, because a word would run into its operand; a sign stands directly
    // before it, as in "(-a)".
    if (const auto* unary = dynamic_cast<const TCVNUnaryExprNode*>(ANode))
        return "(" + Trimmed(OperationText(unary->FOperation)) + (unary->FOperation == eoNOT ? " " : "") +
               Dump(unary->FRightExpr.get()) + ")";
    // Elements is set only for a bracketed list, so an empty one still prints "[]" and cannot be
    // mistaken for a literal with empty text.
    if (const auto* constant = dynamic_cast<const TConstant*>(ANode))
        return constant->Elements ? "[" + DumpList(constant->Elements.get()) + "]" : StringToUTF8(constant->Text);
    if (const auto* element = dynamic_cast<const TElement*>(ANode))
        return Dump(element->FQualifierExpr.get()) + "[" + DumpList(element->FElementExprs.get()) + "]";
    if (const auto* call = dynamic_cast<const TFunctionExpr*>(ANode))
        return Dump(call->FQualifierExpr.get()) + "(" + DumpList(call->Arguments.get()) + ")";
    if (const auto* reference = dynamic_cast<const TVariableReference*>(ANode)) {
        std::string text = reference->FQualifierExpr ? Dump(reference->FQualifierExpr.get()) + "." : "";
        if (dynamic_cast<const TInheritedReference*>(ANode))
            text += "inherited ";
        text += StringToUTF8(reference->FIdentifier);
        // The parentheses appear even without arguments, which tells a function reference "f()"
        // from a variable reference "f" in the expected text.
        if (const auto* function = dynamic_cast<const TFunctionReference*>(ANode))
            text += "(" + DumpList(function->Arguments.get()) + ")";
        return text;
    }
    // The kind comes first, so a begin block with one assignment gives "{begin a := 1}". An empty
    // block keeps the space after its kind: "{begin }".
    if (const auto* block = dynamic_cast<const TBlock*>(ANode)) {
        std::string text = "{" + block->Kind + " " + DumpStatements(block->Statements);
        if (block->Kind == "try")
            text += (block->HasExcept ? " except " : " finally ") + DumpStatements(block->Handler);
        return text + "}";
    }
    if (const auto* statement = dynamic_cast<const TStatement*>(ANode)) {
        std::string text = statement->Keyword;
        // Needs both expressions, which TAssign::Build adds in the order target, source.
        if (statement->Keyword == ":=")
            return Dump(statement->Exprs[0].get()) + " := " + Dump(statement->Exprs[1].get());
        // Expressions come before blocks whatever the source order was. A repeat statement thus
        // shows its condition ahead of its body, and a case statement shows the selector and all
        // labels ahead of the branches.
        for (const auto& expr : statement->Exprs)
            text += " " + Dump(expr.get());
        for (const auto& block : statement->Blocks)
            text += " " + Dump(block.get());
        return text;
    }
    // Marks a node class that has no text form here.
    return "?";
}

// Parses a delimited, comma-separated list including both delimiters and appends to AList. An
// opening delimiter followed at once by the closing one leaves the list as it was; after a comma
// another expression is required.
void BuildList(TCVNNodeBuilder& ABuilder, TCVNNode* AResolver, char16_t AOpen, char16_t AClose, TCVNExprNodes& AList)
{
    ABuilder.ExpectChar(AOpen);
    if (ABuilder.AcceptChar(AClose))
        return;
    do
        AList.AddExpr(ABuilder.BuildExpression(AResolver));
    while (ABuilder.AcceptChar(u','));
    ABuilder.ExpectChar(AClose);
}

// ---- Expressions ----------------------------------------------------------------------------------------------------

TConstant::TConstant(TCVNNode* AResolver) : TCVNConstantExprNode(AResolver) {}

void TConstant::Build(TCVNNodeBuilder& ABuilder)
{
    TCVNNode::Build(ABuilder);
    // The list is created before parsing, so "[]" yields an empty list rather than a null one, and
    // Dump relies on that difference.
    if (ABuilder.IsChar(u'[')) {
        Elements = NewList(FResolver, this);
        BuildList(ABuilder, FResolver, u'[', u']', *Elements);
        return;
    }
    const TCVNSourceToken* token = ABuilder.GetToken();
    // At the end of the text there is no token; the leading test then skips the type checks and
    // the missing expression is reported below. The words true, false and nil count as literals
    // although they are tested as keywords.
    const bool literal = token && (token->TokenType() == ttString || token->TokenType() == ttInteger ||
                                   token->TokenType() == ttFloat || token->TokenType() == ttChar ||
                                   ABuilder.IsKeyword(u"true") || ABuilder.IsKeyword(u"false") ||
                                   ABuilder.IsKeyword(u"nil"));
    if (literal)
        Text = ABuilder.GetTokenText();
    else
        ABuilder.ExpectedError(u"expression");
    // Runs on the error path too: when ExpectedError returns, the unusable token is skipped and
    // Text stays empty.
    ABuilder.NextToken();
}

TVariableReference::TVariableReference(TCVNNode* AResolver, TCVNExprNodePtr AQualifier)
    : TCVNReferenceExprNode(AResolver)
{
    SetQualifierExpr(std::move(AQualifier));
}

void TVariableReference::Build(TCVNNodeBuilder& ABuilder)
{
    TCVNReferenceExprNode::Build(ABuilder);
    // Without an identifier nothing is consumed and FIdentifier stays empty, which Check later
    // takes as nothing to resolve.
    if (ABuilder.IsIdentifier()) {
        FIdentifier = ABuilder.GetTokenText();
        ABuilder.NextToken();
    } else
        ABuilder.ExpectedError(u"identifier");
}

// For a qualified name only the qualifier is checked; the member name after the dot is not looked
// up in the scope. A plain name goes to the resolver unless it is empty or already bound, so a
// second Check does not resolve it again.
void TVariableReference::Check()
{
    if (FQualifierExpr)
        CheckExpr(FQualifierExpr.get());
    else if (!FIdentifier.empty() && !FDeclaration && FResolver)
        FResolver->ResolveReferenceExpr(this);
}

// The argument list is created with the node, so Build and Check can use it even when the source
// has no parentheses.
TFunctionReference::TFunctionReference(TCVNNode* AResolver, TCVNExprNodePtr AQualifier)
    : TVariableReference(AResolver, std::move(AQualifier)), Arguments(NewList(AResolver, this))
{
}

// Parentheses are optional here: "f" and "f()" both end with an empty argument list and have the
// same dump.
void TFunctionReference::Build(TCVNNodeBuilder& ABuilder)
{
    TVariableReference::Build(ABuilder);
    if (ABuilder.IsChar(u'('))
        BuildList(ABuilder, FResolver, u'(', u')', *Arguments);
}

// Resolves the name first and then the arguments, from left to right.
void TFunctionReference::Check()
{
    TVariableReference::Check();
    CheckList(Arguments.get());
}

// Sets the position itself instead of calling the inherited Build, which would expect an
// identifier where the keyword stands. Both name and arguments may be missing: a bare "inherited"
// leaves FIdentifier empty.
void TInheritedReference::Build(TCVNNodeBuilder& ABuilder)
{
    SetPosition(ABuilder);
    ABuilder.NextToken(); // inherited
    if (ABuilder.IsIdentifier()) {
        FIdentifier = ABuilder.GetTokenText();
        ABuilder.NextToken();
    }
    if (ABuilder.IsChar(u'('))
        BuildList(ABuilder, FResolver, u'(', u')', *Arguments);
}

TElement::TElement(TCVNNode* AResolver, TCVNExprNodePtr AQualifier) : TCVNElementExprNode(AResolver)
{
    SetQualifierExpr(std::move(AQualifier));
}

void TElement::Build(TCVNNodeBuilder& ABuilder)
{
    TCVNNode::Build(ABuilder);
    BuildList(ABuilder, FResolver, u'[', u']', *FElementExprs);
}

// The indexed expression is checked before the indexes, in source order.
void TElement::Check()
{
    CheckExpr(FQualifierExpr.get());
    CheckList(FElementExprs.get());
}

TFunctionExpr::TFunctionExpr(TCVNNode* AResolver, TCVNExprNodePtr AQualifier)
    : TCVNQualifiedExprNode(AResolver), Arguments(NewList(AResolver, this))
{
    SetQualifierExpr(std::move(AQualifier));
}

// Calls the result of the qualifier expression. Unlike TFunctionReference::Build, it requires the
// opening parenthesis, since there is no name that could stand alone.
void TFunctionExpr::Build(TCVNNodeBuilder& ABuilder)
{
    TCVNQualifiedExprNode::Build(ABuilder);
    BuildList(ABuilder, FResolver, u'(', u')', *Arguments);
}

void TFunctionExpr::Check()
{
    CheckExpr(FQualifierExpr.get());
    CheckList(Arguments.get());
}


// ---- Statements -----------------------------------------------------------------------------------------------------

TStatement::TStatement(TCVNNode* AResolver, TCVNStatementNode* AUpperStatement, std::string AKeyword)
    : TCVNStatementNode(AResolver, AUpperStatement), Keyword(std::move(AKeyword))
{
}

void TStatement::Check()
{
    // In source order: the body of a repeat statement comes before its condition.
    if (Keyword == "repeat")
        for (auto& block : Blocks)
            block->Check();
    // Outside repeat, all expressions are checked before the first block. In a case statement that
    // puts every label ahead of every branch body.
    for (auto& expr : Exprs)
        CheckExpr(expr.get());
    if (Keyword != "repeat")
        for (auto& block : Blocks)
            block->Check();
}

// Takes ownership, links the expression to this statement and returns a plain pointer, on which
// callers set flags. The pointer stays valid while Exprs grows, because the vector moves the
// owning pointers and not the nodes. AExpr must not be null.
TCVNExprNode* TStatement::AddExpr(TCVNExprNodePtr AExpr)
{
    AExpr->FUpper = this;
    Exprs.push_back(std::move(AExpr));
    return Exprs.back().get();
}

// Sets no upper link, because the block was already built with this statement as its upper
// statement.
TCVNBlockNode* TStatement::AddBlock(TCVNBlockNodePtr ABlock)
{
    Blocks.push_back(std::move(ABlock));
    return Blocks.back().get();
}

// The assignment sign is read as two separate characters, ":" and "=". The flags tell the written
// side from the read side and are set once each side has been built.
void TAssign::Build(TCVNNodeBuilder& ABuilder)
{
    TStatement::Build(ABuilder);
    AddExpr(ABuilder.BuildQualified(FResolver))->FIsTarget = true;
    ABuilder.ExpectChar(u':');
    ABuilder.ExpectChar(u'=');
    AddExpr(ABuilder.BuildExpression(FResolver))->FIsSource = true;
}

// The whole qualified chain, including its arguments, is kept as one expression.
void TCall::Build(TCVNNodeBuilder& ABuilder)
{
    TStatement::Build(ABuilder);
    AddExpr(ABuilder.BuildQualified(FResolver));
}

// One class serves all the keywords, and Keyword selects the grammar. The words break and continue
// match no branch below, so they end right after the keyword has been consumed.
void TKeywordStatement::Build(TCVNNodeBuilder& ABuilder)
{
    TStatement::Build(ABuilder);
    // The builder may return no block. Nothing is added then, so Blocks can hold fewer entries
    // than the source has branches, and HasElse has to be recorded separately.
    auto block = [&](TCVNBlockType AType) {
        if (TCVNBlockNodePtr body = ABuilder.BuildBlock(FResolver, this, AType, false))
            AddBlock(std::move(body));
    };
    if (Keyword == "repeat") {
        block(btLoop); // the builder moves past "repeat" itself
        // The repeat block stops in front of "until" without consuming it, so it is still there to
        // be read here.
        ABuilder.ExpectKeyword(u"until");
        AddExpr(ABuilder.BuildExpression(FResolver));
        return;
    }
    ABuilder.NextToken();
    if (Keyword == "if") {
        AddExpr(ABuilder.BuildExpression(FResolver));
        ABuilder.ExpectKeyword(u"then");
        block(btNormal);
        // An inner if is built completely within the block above and takes a following "else"
        // first, so the word binds to the nearest if.
        if (ABuilder.AcceptKeyword(u"else")) {
            HasElse = true;
            block(btNormal);
        }
    } else if (Keyword == "while" || Keyword == "with") {
        // Both share one syntax but not the block type: while repeats its body, with runs it once.
        AddExpr(ABuilder.BuildExpression(FResolver));
        ABuilder.ExpectKeyword(u"do");
        block(Keyword == "while" ? btLoop : btNormal);
    } else if (Keyword == "for") {
        AddExpr(ABuilder.BuildQualified(FResolver))->FIsTarget = true;
        ABuilder.ExpectChar(u':');
        ABuilder.ExpectChar(u'=');
        AddExpr(ABuilder.BuildExpression(FResolver));
        // Either word is accepted, but the direction is not stored, so "to" and "downto" loops
        // have the same dump.
        if (!ABuilder.AcceptKeyword(u"downto"))
            ABuilder.ExpectKeyword(u"to");
        AddExpr(ABuilder.BuildExpression(FResolver));
        ABuilder.ExpectKeyword(u"do");
        block(btLoop);
    } else if (Keyword == "case") {
        // The selector becomes the first expression and the labels follow it, one expression for
        // each labelled branch.
        AddExpr(ABuilder.BuildExpression(FResolver));
        ABuilder.ExpectKeyword(u"of");
        while (ABuilder.HasToken() && !ABuilder.IsKeyword(u"end")) {
            const TCVNSourceToken* token = ABuilder.GetToken();
            const int32_t line = ABuilder.GetLine();
            if (ABuilder.AcceptKeyword(u"else"))
                HasElse = true;
            else {
                AddExpr(ABuilder.BuildExpression(FResolver));
                ABuilder.ExpectChar(u':');
            }
            block(btNormal);
            // The semicolon may be left out after the last branch, directly before "end".
            if (!ABuilder.IsKeyword(u"end"))
                ABuilder.ExpectChar(u';');
            // Forces progress on a branch that consumed nothing, so that malformed text cannot
            // hold the loop.
            if (!Moved(ABuilder, token, line))
                ABuilder.NextToken();
        }
        ABuilder.ExpectKeyword(u"end");
    } else if (Keyword == "on") {
        AddExpr(ABuilder.BuildExpression(FResolver));
        ABuilder.ExpectKeyword(u"do");
        block(btOn);
    } else if (Keyword == "raise" || Keyword == "exit") {
        // The operand is optional: "raise;" and "exit end" add no expression.
        if (ABuilder.HasToken() && !ABuilder.IsChar(u';') && !ABuilder.IsKeyword(u"end"))
            AddExpr(ABuilder.BuildExpression(FResolver));
    }
}

// Describes how control passes through the nested blocks. For if and case it lists the alternative
// blocks, with a null entry for the path that runs none: an if without else gives its then block
// and null, one with else gives two blocks. AOptionBlocks must be valid for these two keywords and
// is untouched for the rest. Loops such as while give afNone, since their body may not run at all.
TCVNAssignmentFlow TKeywordStatement::GetAssignmentFlow(std::vector<TCVNBlockNode*>* AOptionBlocks) const
{
    if (Keyword == "with" || Keyword == "repeat") // a repeat body always runs
        return afPassOn;
    if (Keyword == "if" || Keyword == "case") {
        for (const auto& block : Blocks)
            AOptionBlocks->push_back(block.get());
        if (!HasElse)
            AOptionBlocks->push_back(nullptr);
        return afOptions;
    }
    return afNone;
}

// A repeat condition is evaluated after the body, so the body is the block it belongs to. Other
// statements, and a repeat that got no body, use the block they stand in.
TCVNBlockNode* TKeywordStatement::GetConditionBlock() const
{
    return Keyword == "repeat" && !Blocks.empty() ? Blocks[0].get() : GetBlock();
}

TBlock::TBlock(TCVNNode* AResolver, TCVNStatementNode* AUpperStatement, std::string AKind)
    : TCVNBlockNode(AResolver, AUpperStatement), Kind(std::move(AKind))
{
}

// Appends statements to AList until one of the AEnds keywords or the end of the text, and leaves
// that keyword for the caller. Running out of tokens also stops the loop, so an unclosed block
// terminates and the caller's own check for the keyword notices it.
void TBlock::BuildStatements(TCVNNodeBuilder& ABuilder, std::vector<TCVNStatementNodePtr>& AList,
                             std::initializer_list<const char16_t*> AEnds)
{
    auto atEnd = [&] {
        for (const char16_t* end : AEnds)
            if (ABuilder.IsKeyword(end))
                return true;
        return !ABuilder.HasToken();
    };
    while (!atEnd()) {
        const TCVNSourceToken* token = ABuilder.GetToken();
        const int32_t line = ABuilder.GetLine();
        if (TCVNStatementNodePtr statement = BuildListStatement(ABuilder, FResolver, this))
            AList.push_back(std::move(statement));
        // A semicolon separates statements and is not required before the end keyword: "a; b end"
        // and "a; b; end" are both accepted.
        if (!atEnd())
            ABuilder.ExpectChar(u';');
        // Skips a token when neither the statement nor the separator consumed one; otherwise the
        // loop would never reach an end keyword.
        if (!Moved(ABuilder, token, line))
            ABuilder.NextToken();
    }
}

// Kind decides which delimiters belong to the block. A "statement" block has none, a "repeat"
// block leaves "until" to TKeywordStatement::Build, and begin and try blocks consume their own
// opening word and "end".
void TBlock::Build(TCVNNodeBuilder& ABuilder)
{
    TCVNBlockNode::Build(ABuilder);
    if (Kind == "statement") {
        if (TCVNStatementNodePtr statement = ABuilder.BuildStatement(FResolver, this, false))
            Statements.push_back(std::move(statement));
        return;
    }
    if (Kind == "repeat") {
        BuildStatements(ABuilder, Statements, {u"until"});
        return;
    }
    ABuilder.NextToken(); // begin, try
    if (Kind == "begin")
        BuildStatements(ABuilder, Statements, {u"end"});
    else {
        // "end" is among the stops so that a try without a handler part does not read on into the
        // surrounding code; the missing word is then reported as an expected "finally".
        BuildStatements(ABuilder, Statements, {u"except", u"finally", u"end"});
        // Must be read before the next line consumes the keyword.
        HasExcept = ABuilder.IsKeyword(u"except");
        if (!ABuilder.AcceptKeyword(u"except"))
            ABuilder.ExpectKeyword(u"finally");
        BuildStatements(ABuilder, Handler, {u"end"});
    }
    // Taken while the builder still stands at "end"; after the keyword is consumed the line would
    // be that of the following token.
    FEndLine = ABuilder.GetLine();
    ABuilder.ExpectKeyword(u"end");
}

// Checks the protected statements before the handler. Handler is filled for try blocks alone, so
// the second loop does nothing for the other kinds.
void TBlock::Check()
{
    for (auto& statement : Statements)
        statement->Check();
    for (auto& statement : Handler)
        statement->Check();
}

// ---- Declarations and root ------------------------------------------------------------------------------------------

bool TRoutineDeclaration::Matches(TCVNNode* ANode)
{
    const auto* other = dynamic_cast<const TRoutineDeclaration*>(ANode);
    // A node that is not a routine matches unconditionally; the signature is compared only between
    // two routines.
    if (!other)
        return true;
    // The sizes are compared first because std::equal reads as many elements from the other list
    // as this one has. Type names are compared without regard to ASCII case, so (Integer, String)
    // matches (integer, string).
    return other->Function == Function && other->ParameterTypes.size() == ParameterTypes.size() &&
           std::equal(ParameterTypes.begin(), ParameterTypes.end(), other->ParameterTypes.begin(),
                      [](const String& A, const String& B) { return CompareTextASCII(A, B) == 0; });
}

// Releases the statements before the owned nodes, while the other members still exist, because
// references in the statements may point at declarations. Implicit destruction would follow the
// member order of the class instead.
TRoot::~TRoot()
{
    Statements.clear();
    Owned.clear();
}

// Statements receive the root as resolver and hand it down to their expressions, so plain names
// arrive here from TVariableReference::Check. An unknown name is left unbound without an error.
void TRoot::ResolveReferenceExpr(TCVNReferenceExprNode* AReference)
{
    if (TCVNDeclarationNode* declaration = Declarations.FindReferenceExprDeclaration(AReference))
        AReference->SetDeclaration(declaration);
}

// Top-level statements have no upper statement, hence the null. The semicolon after the last one
// may be missing.
void TRoot::Build(TCVNNodeBuilder& ABuilder)
{
    TCVNNode::Build(ABuilder);
    while (ABuilder.HasToken()) {
        const TCVNSourceToken* token = ABuilder.GetToken();
        const int32_t line = ABuilder.GetLine();
        if (TCVNStatementNodePtr statement = BuildListStatement(ABuilder, this, nullptr))
            Statements.push_back(std::move(statement));
        if (ABuilder.HasToken())
            ABuilder.ExpectChar(u';');
        if (!Moved(ABuilder, token, line))
            ABuilder.NextToken();
    }
}

// A separate pass over the finished tree: Build binds no names itself.
void TRoot::Check()
{
    for (auto& statement : Statements)
        statement->Check();
}

// ---- Builder and parse ----------------------------------------------------------------------------------------------

void RegisterTestNodeClasses(TCVNNodeBuilder& ABuilder)
{
    TCVNNodeClasses& classes = ABuilder.NodeClasses();
// INDEX is the builder's slot for the keyword and WORD becomes Keyword, which drives the parsing,
// so each pair below must name the same statement. WORD is pasted in as a literal, which spares
// the lambda a capture.
#define CVN_KEYWORD_STATEMENT(INDEX, WORD)                                                                             \
    classes.Statements[INDEX] = [](TCVNNode* AResolver, TCVNStatementNode* AUpper) -> TCVNStatementNodePtr {           \
        return std::make_unique<TKeywordStatement>(AResolver, AUpper, WORD);                                           \
    }
    CVN_KEYWORD_STATEMENT(0, "break");
    CVN_KEYWORD_STATEMENT(1, "case");
    CVN_KEYWORD_STATEMENT(2, "continue");
    CVN_KEYWORD_STATEMENT(3, "exit");
    CVN_KEYWORD_STATEMENT(4, "for");
    CVN_KEYWORD_STATEMENT(5, "if");
    CVN_KEYWORD_STATEMENT(6, "on");
    CVN_KEYWORD_STATEMENT(7, "raise");
    CVN_KEYWORD_STATEMENT(8, "repeat");
    CVN_KEYWORD_STATEMENT(9, "while");
    CVN_KEYWORD_STATEMENT(10, "with");
#undef CVN_KEYWORD_STATEMENT
    classes.Assign = [](TCVNNode* AResolver, TCVNStatementNode* AUpper) -> TCVNStatementNodePtr {
        return std::make_unique<TAssign>(AResolver, AUpper);
    };
    classes.Call = [](TCVNNode* AResolver, TCVNStatementNode* AUpper) -> TCVNStatementNodePtr {
        return std::make_unique<TCall>(AResolver, AUpper);
    };
    // The four block factories create the same class; the kind string is what makes TBlock::Build
    // parse them differently.
    classes.BeginBlock = [](TCVNNode* AResolver, TCVNStatementNode* AUpper) -> TCVNBlockNodePtr {
        return std::make_unique<TBlock>(AResolver, AUpper, "begin");
    };
    classes.TryBlock = [](TCVNNode* AResolver, TCVNStatementNode* AUpper) -> TCVNBlockNodePtr {
        return std::make_unique<TBlock>(AResolver, AUpper, "try");
    };
    classes.RepeatBlock = [](TCVNNode* AResolver, TCVNStatementNode* AUpper) -> TCVNBlockNodePtr {
        return std::make_unique<TBlock>(AResolver, AUpper, "repeat");
    };
    classes.StatementBlock = [](TCVNNode* AResolver, TCVNStatementNode* AUpper) -> TCVNBlockNodePtr {
        return std::make_unique<TBlock>(AResolver, AUpper, "statement");
    };
    // Reference factories pass ownership of the qualifier into the new node.
    classes.VariableReference = [](TCVNNode* AResolver, TCVNExprNodePtr AQualifier) -> TCVNExprNodePtr {
        return std::make_unique<TVariableReference>(AResolver, std::move(AQualifier));
    };
    classes.FunctionReference = [](TCVNNode* AResolver, TCVNExprNodePtr AQualifier) -> TCVNExprNodePtr {
        return std::make_unique<TFunctionReference>(AResolver, std::move(AQualifier));
    };
    classes.MethodFunctionReference = [](TCVNNode* AResolver, TCVNExprNodePtr AQualifier) -> TCVNExprNodePtr {
        return std::make_unique<TInheritedReference>(AResolver, std::move(AQualifier));
    };
    classes.ElementExpr = [](TCVNNode* AResolver, TCVNExprNodePtr AQualifier) -> TCVNExprNodePtr {
        return std::make_unique<TElement>(AResolver, std::move(AQualifier));
    };
    classes.FunctionExpr = [](TCVNNode* AResolver, TCVNExprNodePtr AQualifier) -> TCVNExprNodePtr {
        return std::make_unique<TFunctionExpr>(AResolver, std::move(AQualifier));
    };
    classes.ConstantExpr = [](TCVNNode* AResolver) -> TCVNExprNodePtr {
        return std::make_unique<TConstant>(AResolver);
    };
}

// Node classes and defines are registered before StartUnit, so they are in place when the builder
// begins with the text. The application takes ownership of the unit, and Unit is a plain pointer
// to it.
TParse::TParse(std::u16string_view AText, std::initializer_list<const char16_t*> ADefines)
{
    Unit = static_cast<TRecordingUnit*>(
        Application.AddNewUnitObject(std::make_unique<TRecordingUnit>(&Application, u"Unit1")));
    Unit->SetText(AText);
    RegisterTestNodeClasses(Builder);
    for (const char16_t* define : ADefines)
        Builder.AddDefine(define);
    Builder.StartUnit(Unit);
    Root = std::make_unique<TRoot>(Unit);
}

// Parses only; a test that needs bound names has to call Check on the root afterwards.
void TParse::BuildStatements() { Root->Build(Builder); }

// Parses one expression and returns its dump; the nodes are released on return and no names are
// resolved. Text left over after the expression must start with a semicolon, so trailing tokens
// are reported instead of silently ignored.
std::string TParse::BuildExpression()
{
    TCVNExprNodePtr expr = Builder.BuildExpression(Root.get());
    if (Builder.HasToken())
        Builder.ExpectChar(u';');
    return Dump(expr.get());
}

} // namespace comptest
