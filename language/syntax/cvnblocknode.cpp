// Statement lists and blocks: parsing up to each block's end, position queries, block instructions, JavaScript.
#include "language/syntax/cvnblocknode.h"

#include "language/js/cvnjsemitter.h"
#include "vm/cvnstatementinstr.h"

// ---- Statement lists ------------------------------------------------------------------------------------------------

void TCVNStatementNodes::Build(TCVNNodeBuilder& ABuilder)
{
    TCVNNode::Build(ABuilder);
    // Asked once, before the first statement, so an override whose answer depends on the source
    // must have its flag set by now; BuildHandler sets FOnStatementUsed before it calls this for
    // that reason. With separators, "begin A; B end" wants a ";" after A, because B follows, but
    // none after B, because "end" is already the current token.
    const bool separators = FBlock->StatementsNeedSeparators();
    // The list stops in front of the ending token and leaves it unread; the block that owns the
    // list reads it afterwards.
    while (!FBlock->IsBlockEnd(ABuilder)) {
        // The place where this round starts, kept for the progress test at the bottom of the loop.
        const TCVNSourceToken* token = ABuilder.GetToken();
        const int32_t line = ABuilder.GetLine(), column = ABuilder.GetColumn();
        TCVNStatementNodePtr statement;
        if (ABuilder.IsKeyword(u"begin") || ABuilder.IsKeyword(u"try"))
            statement = ABuilder.BuildBlock(FResolver, FBlock, btNormal, false);
        else
            statement = ABuilder.BuildStatement(FResolver, FBlock, false);
        // A null result is dropped, so the list holds no null entries; NeedsBraces and
        // GetStatementAt use its statements without a test.
        if (statement)
            Add(std::move(statement));
        // The ";" after the last statement before the block's end may be left out.
        if (separators && !FBlock->IsBlockEnd(ABuilder))
            ABuilder.ExpectChar(u';');
        // If the round has read nothing, one token is skipped by force. Otherwise the next round
        // would meet the same token at the same place and the loop would never finish.
        if (ABuilder.GetToken() == token && ABuilder.GetLine() == line && ABuilder.GetColumn() == column)
            ABuilder.NextToken();
    }
}

// ---- Blocks ---------------------------------------------------------------------------------------------------------

TCVNListBlockNode::TCVNListBlockNode(TCVNNode* AResolver, TCVNStatementNode* AUpperStatement)
    : TCVNBlockNode(AResolver, AUpperStatement)
{
    // The virtual call runs inside the constructor, so it reaches this class's
    // GetStatementResolver and not an override in a derived class. The list keeps a plain pointer
    // back to this block, which is valid for as long as the block owns the list.
    FStatements = std::make_unique<TCVNStatementNodes>(GetStatementResolver(), this);
}

TCVNListBlockNode::~TCVNListBlockNode() = default;

bool TCVNListBlockNode::IsBlockEnd(const TCVNNodeBuilder& ABuilder) const
{
    // Running out of tokens counts as the end here and in each override, so the loop in
    // TCVNStatementNodes::Build also stops on source that breaks off in the middle of a block.
    return !ABuilder.HasToken() || ABuilder.IsChar(u';');
}

bool TCVNListBlockNode::NeedsBraces() const
{
    if (!FUpperStatement)
        return false;
    // The count is tested before statement 0 is fetched, so an empty list never gets that far: 0
    // or 2 statements answer true here, and only exactly 1 is asked for its own opinion.
    if (StatementCount() != 1)
        return true;
    return FStatements->GetStatement(0)->NeedsBracesAlone();
}

TCVNNode* TCVNListBlockNode::GetNodeAt(int32_t ALine, int32_t AColumn)
{
    // The block never names itself as the node found; only its statements can answer.
    return FStatements->GetNodeAt(ALine, AColumn);
}

TCVNNode* TCVNListBlockNode::GetStatementAt(int32_t ALine, bool AIncludeBlockEnd)
{
    // A lambda, because the search comes first in one mode and only after the first-line test in
    // the other.
    const auto statements = [&]() -> TCVNNode* {
        for (int32_t i = 0; i < FStatements->Count(); ++i) {
            TCVNStatementNode* statement = FStatements->GetStatement(i);
            // The search runs in source order and goes into a statement before moving on to the
            // next, so of two statements that start on the same line the first one wins.
            if (statement->FLine == ALine)
                return statement;
            // The flag is passed down, so a nested block can claim a line of its own range before
            // the enclosing block falls back to itself.
            if (TCVNNode* node = statement->GetStatementAt(ALine, AIncludeBlockEnd))
                return node;
        }
        return nullptr;
    };
    if (!AIncludeBlockEnd)
        return statements();
    // This comes before the statements: when "begin" and the first statement share a line, the
    // block is the answer.
    if (ALine == FLine)
        return this;
    if (TCVNNode* node = statements())
        return node;
    // The fallback relies on FEndLine, which Build sets; both ends of the range belong to the
    // block.
    return ALine >= FLine && ALine <= FEndLine ? this : nullptr;
}

void TCVNListBlockNode::Check() { FStatements->Check(); }

void TCVNStatementBlockNode::Build(TCVNNodeBuilder& ABuilder)
{
    // The list's own Build is bypassed: one statement is built without a loop, and a ";" after it
    // stays unread for the enclosing list, which expects it there. If no statement results, the
    // list stays empty.
    TCVNNode::Build(ABuilder);
    if (TCVNStatementNodePtr statement = ABuilder.BuildStatement(FStatements->FResolver, this, false))
        FStatements->Add(std::move(statement));
    // This is the line of the token that follows the statement, since the statement itself has
    // been read by now.
    FEndLine = ABuilder.GetLine();
}

bool TCVNBeginBlockNode::IsBlockEnd(const TCVNNodeBuilder& ABuilder) const
{
    return !ABuilder.HasToken() || ABuilder.IsKeyword(u"end");
}

void TCVNBeginBlockNode::Build(TCVNNodeBuilder& ABuilder)
{
    TCVNNode::Build(ABuilder);
    ABuilder.ExpectKeyword(u"begin");
    FStatements->Build(ABuilder);
    // Taken while "end" is still the current token; after the next call the builder would already
    // stand on whatever follows the block.
    FEndLine = ABuilder.GetLine();
    ABuilder.ExpectKeyword(u"end");
}

bool TCVNHandlerBlockNode::IsBlockEnd(const TCVNNodeBuilder& ABuilder) const
{
    return !ABuilder.HasToken() || ABuilder.IsKeyword(u"end");
}

void TCVNHandlerBlockNode::BuildHandler(TCVNNodeBuilder& ABuilder, const char16_t* AKeyword, TCVNBlockType AType)
{
    TCVNNode::Build(ABuilder);
    // A try block always owns both handler nodes, so this flag is the only sign of which one the
    // source contains. It is set before anything can fail, so a handler that is only partly built
    // still counts as written.
    FActive = true;
    ABuilder.ExpectKeyword(AKeyword);
    {
        // The handler's kind holds for its statements only, also when building them fails.
        struct TRestore {
            TCVNNodeBuilder& Builder;
            // The whole set is saved, not just the added kind. With an except part nested in
            // another except part, removing btExcept after the inner one would also take it away
            // from the remaining statements of the outer one.
            TCVNBlockTypes Saved;
            ~TRestore() { Builder.SetBlockTypes(Saved); }
        } restore{ABuilder, ABuilder.BlockTypes()};
        ABuilder.IncludeBlockType(AType);
        // Must precede the building of the statements, which asks for the separator rule once at
        // its start. Only the first token after the keyword decides: if it is "on", the list
        // expects no ";" between its entries.
        if (auto* except = dynamic_cast<TCVNExceptBlockNode*>(this))
            except->FOnStatementUsed = ABuilder.IsKeyword(u"on");
        FStatements->Build(ABuilder);
        // Read before "end" is consumed, as in the begin block.
        FEndLine = ABuilder.GetLine();
    }
    // Outside the scope above, so the saved kinds are back in place before the builder moves past
    // "end".
    ABuilder.ExpectKeyword(u"end");
}

void TCVNExceptBlockNode::Build(TCVNNodeBuilder& ABuilder) { BuildHandler(ABuilder, u"except", btExcept); }

void TCVNFinallyBlockNode::Build(TCVNNodeBuilder& ABuilder) { BuildHandler(ABuilder, u"finally", btFinally); }

// Both handlers are created at once with this block as their upper statement, so the other methods
// can use them without null tests and look at FActive instead.
TCVNTryBlockNode::TCVNTryBlockNode(TCVNNode* AResolver, TCVNStatementNode* AUpperStatement)
    : TCVNListBlockNode(AResolver, AUpperStatement),
      FExceptBlock(std::make_unique<TCVNExceptBlockNode>(AResolver, this)),
      FFinallyBlock(std::make_unique<TCVNFinallyBlockNode>(AResolver, this))
{
}

TCVNTryBlockNode::~TCVNTryBlockNode()
{
    // The handlers refer to this block as their upper statement, so they go first, while it is
    // still complete. The resets leave null pointers, so the automatic destruction that follows
    // has nothing left to free.
    FFinallyBlock.reset();
    FExceptBlock.reset();
    FStatements.reset();
}

bool TCVNTryBlockNode::IsBlockEnd(const TCVNNodeBuilder& ABuilder) const
{
    // A plain "end" does not finish the statements of a try block; only a handler's keyword or the
    // end of the source does.
    return !ABuilder.HasToken() || ABuilder.IsKeyword(u"except") || ABuilder.IsKeyword(u"finally");
}

void TCVNTryBlockNode::Build(TCVNNodeBuilder& ABuilder)
{
    TCVNNode::Build(ABuilder);
    ABuilder.ExpectKeyword(u"try");
    FStatements->Build(ABuilder);
    // The try part ends on the line of the handler's keyword; the handler records its own end line
    // separately.
    FEndLine = ABuilder.GetLine();
    // The statement list stops only at "except", at "finally" or when no token is left, so the
    // last branch is taken only when the source ends without a handler, and it then asks for the
    // missing "end".
    if (ABuilder.IsKeyword(u"except"))
        FExceptBlock->Build(ABuilder);
    else if (ABuilder.IsKeyword(u"finally"))
        FFinallyBlock->Build(ABuilder);
    else
        ABuilder.ExpectKeyword(u"end");
}

TCVNNode* TCVNTryBlockNode::GetNodeAt(int32_t ALine, int32_t AColumn)
{
    if (TCVNNode* node = TCVNListBlockNode::GetNodeAt(ALine, AColumn))
        return node;
    // With neither part active the finally block is asked; its list was never filled, so it has no
    // statement to offer.
    return FExceptBlock->FActive ? FExceptBlock->GetNodeAt(ALine, AColumn) : FFinallyBlock->GetNodeAt(ALine, AColumn);
}

TCVNNode* TCVNTryBlockNode::GetStatementAt(int32_t ALine, bool AIncludeBlockEnd)
{
    if (TCVNNode* node = TCVNListBlockNode::GetStatementAt(ALine, AIncludeBlockEnd))
        return node;
    // The two handlers have different classes, so one side is cast to their common base to give
    // the conditional expression a single type.
    TCVNHandlerBlockNode* handler = FExceptBlock->FActive ? static_cast<TCVNHandlerBlockNode*>(FExceptBlock.get())
                                                          : FFinallyBlock.get();
    return handler->GetStatementAt(ALine, AIncludeBlockEnd);
}

void TCVNTryBlockNode::Check()
{
    // All three lists are checked without looking at FActive, because the list of a handler that
    // was not written is empty.
    FStatements->Check();
    FExceptBlock->Check();
    FFinallyBlock->Check();
}

// Each creator hands a new node to its caller, who owns it. The except and finally blocks have no
// entry here, since the try block's constructor creates them itself.
void RegisterBlockClasses(TCVNNodeClasses& AClasses)
{
    AClasses.BeginBlock = [](TCVNNode* AResolver, TCVNStatementNode* AUpper) -> TCVNBlockNodePtr {
        return std::make_unique<TCVNBeginBlockNode>(AResolver, AUpper);
    };
    AClasses.TryBlock = [](TCVNNode* AResolver, TCVNStatementNode* AUpper) -> TCVNBlockNodePtr {
        return std::make_unique<TCVNTryBlockNode>(AResolver, AUpper);
    };
    AClasses.StatementBlock = [](TCVNNode* AResolver, TCVNStatementNode* AUpper) -> TCVNBlockNodePtr {
        return std::make_unique<TCVNStatementBlockNode>(AResolver, AUpper);
    };
}
