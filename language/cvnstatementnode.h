// The statements: assignment (with its accessor and increment rewrites), call, break, continue, exit and raise, and
// the structured statements if, while, repeat and for with their blocks. Each parses itself, checks its expressions,
// creates its virtual-machine instruction and writes its JavaScript.
#pragma once

#include <cstdint>
#include <memory>

#include "language/cvnblocknode.h"
#include "language/cvnexprnode.h"
#include "language/cvnnode.h"

class TCVNNodeBuilder;
class TCVNJavaScriptEmitter;
struct TCVNNodeClasses;

// target := source. A target that a rewrite turned into an accessor call, and x := x + n (x := x - n) turned into
// Inc (Dec), leave the statement with the call as its source and no target.
class TCVNAssignNode : public TCVNStatementNode {
public:
    using TCVNStatementNode::TCVNStatementNode;

    void Build(TCVNNodeBuilder& ABuilder) override;
    void Check() override;
    TCVNExprNode* GetAssignTarget() const override { return FTargetExpr.get(); }
    TCVNNode* GetNodeAt(int32_t ALine, int32_t AColumn) override;
    std::unique_ptr<TCVNInstruction> CreateInstruction() override;
    void EmitJavaScript(TCVNJavaScriptEmitter& AEmitter) override;

    // The assignment of a for statement is never turned into Inc or Dec.
    bool IsForInitializer() const;

    TCVNExprNodePtr FTargetExpr;
    TCVNExprNodePtr FSourceExpr;

private:
    void SetTarget(TCVNExprNodePtr AExpr);
    void SetSource(TCVNExprNodePtr AExpr);
    // The source moves into the accessor call AWriter as its last argument and the call becomes the source.
    void TurnIntoCall(TCVNExprNodePtr AWriter);
    void InstallCall(TCVNExprNodePtr ACall);
    void RewriteIncrement();
};

// [async] expression: a call (a warning for anything else).
class TCVNCallNode : public TCVNStatementNode {
public:
    using TCVNStatementNode::TCVNStatementNode;

    void Build(TCVNNodeBuilder& ABuilder) override;
    void Check() override;
    TCVNNode* GetNodeAt(int32_t ALine, int32_t AColumn) override;
    std::unique_ptr<TCVNInstruction> CreateInstruction() override;
    void EmitJavaScript(TCVNJavaScriptEmitter& AEmitter) override;
    // A SetLength call is written as several JavaScript statements.
    bool NeedsBracesAlone() const override;

    bool FIsAsync = false;
    TCVNExprNodePtr FRoutineExpr;
};

// break and continue (only inside loops) and exit.
class TCVNBreakStatementNode : public TCVNBreakNode {
public:
    using TCVNBreakNode::TCVNBreakNode;
    void Build(TCVNNodeBuilder& ABuilder) override;
    std::unique_ptr<TCVNInstruction> CreateInstruction() override;
    void EmitJavaScript(TCVNJavaScriptEmitter& AEmitter) override;
};

class TCVNContinueStatementNode : public TCVNContinueNode {
public:
    using TCVNContinueNode::TCVNContinueNode;
    void Build(TCVNNodeBuilder& ABuilder) override;
    std::unique_ptr<TCVNInstruction> CreateInstruction() override;
    void EmitJavaScript(TCVNJavaScriptEmitter& AEmitter) override;
};

class TCVNExitStatementNode : public TCVNExitNode {
public:
    using TCVNExitNode::TCVNExitNode;
    void Build(TCVNNodeBuilder& ABuilder) override;
    std::unique_ptr<TCVNInstruction> CreateInstruction() override;
    // "return", with the result of the enclosing function.
    void EmitJavaScript(TCVNJavaScriptEmitter& AEmitter) override;
};

// raise [exception]: without one only inside an except block (the exception being handled again).
class TCVNRaiseNode : public TCVNStatementNode {
public:
    using TCVNStatementNode::TCVNStatementNode;

    void Build(TCVNNodeBuilder& ABuilder) override;
    void Check() override;
    TCVNNode* GetNodeAt(int32_t ALine, int32_t AColumn) override;
    std::unique_ptr<TCVNInstruction> CreateInstruction() override;
    void EmitJavaScript(TCVNJavaScriptEmitter& AEmitter) override;

    TCVNExprNodePtr FRaiseExpr;
};

class TCVNIfNode;

// if condition then block; else if ...; else block.
class TCVNIfOptionNode : public TCVNNode {
public:
    TCVNIfOptionNode(TCVNNode* AResolver, class TCVNIfOptionNodes* AOptions);
    ~TCVNIfOptionNode() override;

    void Build(TCVNNodeBuilder& ABuilder) override;
    void Check() override;
    TCVNNode* GetNodeAt(int32_t ALine, int32_t AColumn) override;
    TCVNNode* GetStatementAt(int32_t ALine, bool AIncludeBlockEnd) override;
    std::unique_ptr<TCVNInstruction> CreateInstruction() override;
    void EmitJavaScript(TCVNJavaScriptEmitter& AEmitter) override;

    class TCVNIfOptionNodes* FIfOptions; // not owned
    TCVNExprNodePtr FIfExpr;             // nil for else
    TCVNBlockNodePtr FBlock;
};

class TCVNIfOptionNodes : public TCVNNodes {
public:
    TCVNIfOptionNodes(TCVNNode* AResolver, TCVNIfNode* AIfStatement) : TCVNNodes(AResolver), FIfStatement(AIfStatement)
    {
    }

    TCVNIfOptionNode* GetOption(int32_t AIndex) const { return static_cast<TCVNIfOptionNode*>(GetNode(AIndex)); }
    TCVNIfOptionNode* AddOption();
    void Build(TCVNNodeBuilder& ABuilder) override;

    TCVNIfNode* FIfStatement; // not owned
    bool FTerminated = false;
};

class TCVNIfNode : public TCVNStatementNode {
public:
    TCVNIfNode(TCVNNode* AResolver, TCVNStatementNode* AUpperStatement);
    ~TCVNIfNode() override;

    void Build(TCVNNodeBuilder& ABuilder) override;
    void Check() override;
    TCVNNode* GetNodeAt(int32_t ALine, int32_t AColumn) override;
    TCVNNode* GetStatementAt(int32_t ALine, bool AIncludeBlockEnd) override;
    TCVNAssignmentFlow GetAssignmentFlow(std::vector<TCVNBlockNode*>* AOptionBlocks) const override;
    std::unique_ptr<TCVNInstruction> CreateInstruction() override;
    void EmitJavaScript(TCVNJavaScriptEmitter& AEmitter) override;
    bool NeedsBracesAlone() const override { return true; }

    std::unique_ptr<TCVNIfOptionNodes> FIfOptions;
};

// while condition do block.
class TCVNWhileNode : public TCVNStatementNode {
public:
    using TCVNStatementNode::TCVNStatementNode;
    ~TCVNWhileNode() override;

    void Build(TCVNNodeBuilder& ABuilder) override;
    void Check() override;
    TCVNNode* GetNodeAt(int32_t ALine, int32_t AColumn) override;
    TCVNNode* GetStatementAt(int32_t ALine, bool AIncludeBlockEnd) override;
    std::unique_ptr<TCVNInstruction> CreateInstruction() override;
    void EmitJavaScript(TCVNJavaScriptEmitter& AEmitter) override;
    bool NeedsBracesAlone() const override { return true; }

    TCVNExprNodePtr FWhileExpr;
    TCVNBlockNodePtr FBlock;
};

// The statements between repeat and until.
class TCVNRepeatBlockNode : public TCVNListBlockNode {
public:
    using TCVNListBlockNode::TCVNListBlockNode;
    bool IsBlockEnd(const TCVNNodeBuilder& ABuilder) const override;
    bool StatementsNeedSeparators() const override { return true; }
    void Build(TCVNNodeBuilder& ABuilder) override;
};

// repeat statements until condition.
class TCVNRepeatNode : public TCVNStatementNode {
public:
    using TCVNStatementNode::TCVNStatementNode;
    ~TCVNRepeatNode() override;

    void Build(TCVNNodeBuilder& ABuilder) override;
    void Check() override;
    TCVNBlockNode* GetConditionBlock() const override { return FBlock.get(); }
    TCVNNode* GetNodeAt(int32_t ALine, int32_t AColumn) override;
    TCVNNode* GetStatementAt(int32_t ALine, bool AIncludeBlockEnd) override;
    std::unique_ptr<TCVNInstruction> CreateInstruction() override;
    void EmitJavaScript(TCVNJavaScriptEmitter& AEmitter) override;
    bool NeedsBracesAlone() const override { return true; }

    TCVNBlockNodePtr FBlock;
    TCVNExprNodePtr FUntilExpr;
};

enum TCVNForDirection : uint8_t { fdUp, fdDown };

// for counter := start to|downto limit do block.
class TCVNForNode : public TCVNStatementNode {
public:
    TCVNForNode(TCVNNode* AResolver, TCVNStatementNode* AUpperStatement);
    ~TCVNForNode() override;

    void Build(TCVNNodeBuilder& ABuilder) override;
    void Check() override;
    TCVNNode* GetNodeAt(int32_t ALine, int32_t AColumn) override;
    TCVNNode* GetStatementAt(int32_t ALine, bool AIncludeBlockEnd) override;
    std::unique_ptr<TCVNInstruction> CreateInstruction() override;
    void EmitJavaScript(TCVNJavaScriptEmitter& AEmitter) override;
    bool NeedsBracesAlone() const override { return true; }

    std::unique_ptr<TCVNAssignNode> FInitialize;
    TCVNForDirection FDirection = fdUp;
    TCVNExprNodePtr FToExpr;
    TCVNBlockNodePtr FBlock;
};

// Registers the statement classes with the builder's node classes.
void RegisterStatementClasses(TCVNNodeClasses& AClasses);
