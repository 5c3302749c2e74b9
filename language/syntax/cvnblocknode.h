// Statement lists and the blocks that hold them: begin ... end, try ... except/finally ... end with their handlers,
// and the block of a single statement (the body of if, while, for, with and on). Each block knows the token that
// ends it, answers position queries for breakpoints and code insight, creates its block instruction and writes its
// JavaScript.
#pragma once

#include <cstdint>
#include <memory>

#include "language/syntax/cvnnode.h"
#include "language/syntax/cvnnodebuilder.h"

class TCVNJavaScriptEmitter;

// The statements of a block, in order; owns them.
class TCVNStatementNodes : public TCVNNodes {
public:
    TCVNStatementNodes(TCVNNode* AResolver, class TCVNListBlockNode* ABlock) : TCVNNodes(AResolver), FBlock(ABlock) {}

    TCVNStatementNode* GetStatement(int32_t AIndex) const { return static_cast<TCVNStatementNode*>(GetNode(AIndex)); }
    void Reset() override { FreeNodes(); }
    // Statements (begin and try blocks through the block builder) until the block's end.
    void Build(TCVNNodeBuilder& ABuilder) override;
    void EmitJavaScript(TCVNJavaScriptEmitter& AEmitter) override;

    class TCVNListBlockNode* FBlock; // not owned
};

// A block with a statement list: the base of the begin, try, handler and one-statement blocks.
class TCVNListBlockNode : public TCVNBlockNode {
public:
    TCVNListBlockNode(TCVNNode* AResolver, TCVNStatementNode* AUpperStatement);
    ~TCVNListBlockNode() override;

    // The token that ends the statement list: none, or ";" in the base.
    virtual bool IsBlockEnd(const TCVNNodeBuilder& ABuilder) const;
    // Whether each statement of the list must be followed by ";".
    virtual bool StatementsNeedSeparators() const { return false; }
    virtual TCVNNode* GetStatementResolver() const { return FResolver; }
    virtual TCVNInstructionPtr CreateBlockInstruction();
    // Braces in JavaScript: not for a routine's or unit's own block; for none or several statements; for one that is
    // a structured statement or a SetLength call.
    virtual bool NeedsBraces() const;

    TCVNNode* GetNodeAt(int32_t ALine, int32_t AColumn) override;
    TCVNNode* GetStatementAt(int32_t ALine, bool AIncludeBlockEnd) override;
    void Check() override;
    // No statements: a non-operation; else the block instruction with the statements' instructions.
    std::unique_ptr<TCVNInstruction> CreateInstruction() override;
    void EmitJavaScript(TCVNJavaScriptEmitter& AEmitter) override;

    int32_t StatementCount() const { return FStatements->Count(); }

    std::unique_ptr<TCVNStatementNodes> FStatements;
};

// One statement as a block (no separator; the block ends at the ";" after it).
class TCVNStatementBlockNode : public TCVNListBlockNode {
public:
    using TCVNListBlockNode::TCVNListBlockNode;
    void Build(TCVNNodeBuilder& ABuilder) override;
};

class TCVNBeginBlockNode : public TCVNListBlockNode {
public:
    using TCVNListBlockNode::TCVNListBlockNode;
    bool IsBlockEnd(const TCVNNodeBuilder& ABuilder) const override;
    bool StatementsNeedSeparators() const override { return true; }
    void Build(TCVNNodeBuilder& ABuilder) override;
};

// The except or finally part of a try block; active when it was written.
class TCVNHandlerBlockNode : public TCVNListBlockNode {
public:
    using TCVNListBlockNode::TCVNListBlockNode;
    bool IsBlockEnd(const TCVNNodeBuilder& ABuilder) const override;
    bool StatementsNeedSeparators() const override { return true; }

    bool FActive = false;

protected:
    // The keyword, the statements with AType among the builder's block kinds, "end".
    void BuildHandler(TCVNNodeBuilder& ABuilder, const char16_t* AKeyword, TCVNBlockType AType);
};

class TCVNExceptBlockNode : public TCVNHandlerBlockNode {
public:
    using TCVNHandlerBlockNode::TCVNHandlerBlockNode;
    // on clauses take care of their own separators.
    bool StatementsNeedSeparators() const override { return !FOnStatementUsed; }
    void Build(TCVNNodeBuilder& ABuilder) override;
    void EmitJavaScript(TCVNJavaScriptEmitter& AEmitter) override;

    bool FOnStatementUsed = false;
};

class TCVNFinallyBlockNode : public TCVNHandlerBlockNode {
public:
    using TCVNHandlerBlockNode::TCVNHandlerBlockNode;
    void Build(TCVNNodeBuilder& ABuilder) override;
    void EmitJavaScript(TCVNJavaScriptEmitter& AEmitter) override;
};

class TCVNTryBlockNode : public TCVNListBlockNode {
public:
    TCVNTryBlockNode(TCVNNode* AResolver, TCVNStatementNode* AUpperStatement);
    ~TCVNTryBlockNode() override;

    bool IsBlockEnd(const TCVNNodeBuilder& ABuilder) const override;
    bool StatementsNeedSeparators() const override { return true; }
    bool IsTryBlock() const override { return true; }
    bool HasActiveExceptPart() const override { return FExceptBlock->FActive; }
    // try-except with an active except part, else try-finally; the handler is the active part's instruction.
    TCVNInstructionPtr CreateBlockInstruction() override;
    void Build(TCVNNodeBuilder& ABuilder) override;
    TCVNNode* GetNodeAt(int32_t ALine, int32_t AColumn) override;
    TCVNNode* GetStatementAt(int32_t ALine, bool AIncludeBlockEnd) override;
    void Check() override;
    // Always the exception-block instruction, also without statements.
    std::unique_ptr<TCVNInstruction> CreateInstruction() override;
    void EmitJavaScript(TCVNJavaScriptEmitter& AEmitter) override;

    std::unique_ptr<TCVNExceptBlockNode> FExceptBlock;
    std::unique_ptr<TCVNFinallyBlockNode> FFinallyBlock;
};

// Registers the begin, try and one-statement block classes.
void RegisterBlockClasses(TCVNNodeClasses& AClasses);
