// The statements: assignment (with its accessor and increment rewrites), call, break, continue, exit and raise, and
// the structured statements if, case, while, repeat, for and the on options of except blocks. Each parses itself,
// checks its expressions, creates its virtual-machine instruction and writes its JavaScript.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "language/syntax/cvnblocknode.h"
#include "language/syntax/cvnexprnode.h"
#include "language/syntax/cvnnode.h"
#include "language/syntax/cvntyperef.h"

class TCVNNodeBuilder;
class TCVNJavaScriptEmitter;
class TCVNOptionsInstruction;
struct TCVNNodeClasses;

// One option of an if, case or on statement, with the block it runs when taken.
class TCVNOptionNode : public TCVNNode {
public:
    using TCVNNode::TCVNNode;

    // This option on its own line (when AIncludeBlockEnd), else the statement of its block at ALine.
    TCVNNode* GetStatementAt(int32_t ALine, bool AIncludeBlockEnd) override;

    TCVNBlockNodePtr FBlock;
};

// The options of an if, case or on statement, in order; FTerminated once an else option closes them.
class TCVNOptionNodes : public TCVNNodes {
public:
    using TCVNNodes::TCVNNodes;

    TCVNOptionNode* GetOptionNode(int32_t AIndex) const { return static_cast<TCVNOptionNode*>(GetNode(AIndex)); }
    // Adds an empty option of the statement's own kind.
    virtual TCVNOptionNode* AddOptionNode() = 0;
    // Builds options up to the "end" of the statement or its else option.
    void BuildToEnd(TCVNNodeBuilder& ABuilder);

    // The first option's statement at ALine.
    TCVNNode* GetOptionStatementAt(int32_t ALine, bool AIncludeBlockEnd);
    // Every option's block, then nil for the path that takes no option when no else option closes them.
    void AddOptionBlocks(std::vector<TCVNBlockNode*>& ABlocks) const;
    void AddOptionInstructions(TCVNOptionsInstruction& AInstruction);
    void EmitOptionsJavaScript(TCVNJavaScriptEmitter& AEmitter);

    bool FTerminated = false;
};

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
class TCVNIfOptionNode : public TCVNOptionNode {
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
};

class TCVNIfOptionNodes : public TCVNOptionNodes {
public:
    TCVNIfOptionNodes(TCVNNode* AResolver, TCVNIfNode* AIfStatement)
        : TCVNOptionNodes(AResolver), FIfStatement(AIfStatement)
    {
    }

    TCVNIfOptionNode* GetOption(int32_t AIndex) const { return static_cast<TCVNIfOptionNode*>(GetNode(AIndex)); }
    TCVNIfOptionNode* AddOption();
    TCVNOptionNode* AddOptionNode() override { return AddOption(); }
    void Build(TCVNNodeBuilder& ABuilder) override;

    TCVNIfNode* FIfStatement; // not owned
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

// with expression do block: unqualified names in the block are looked up first as members of the expression's
// type (an instance or a class), qualified by a with reference that reads the expression's value.
class TCVNWithNode : public TCVNStatementNode {
public:
    using TCVNStatementNode::TCVNStatementNode;
    ~TCVNWithNode() override;

    void Build(TCVNNodeBuilder& ABuilder) override;
    void Check() override;
    TCVNNode* GetNodeAt(int32_t ALine, int32_t AColumn) override;
    TCVNNode* GetStatementAt(int32_t ALine, bool AIncludeBlockEnd) override;
    void ResolveReferenceExpr(TCVNReferenceExprNode* AReference) override;
    void AddReferenceExprSuggestions(TCVNNode* AReference, TCVNSuggestionList& ASuggestions) override;
    void AddScopeSuggestions(TCVNNode* ANode, TCVNSuggestionList& ASuggestions) override;
    // The with expression's value into its slot, then the block.
    std::unique_ptr<TCVNInstruction> CreateInstruction() override;
    // Written literally: with (expression) and the block.
    void EmitJavaScript(TCVNJavaScriptEmitter& AEmitter) override;
    bool NeedsBracesAlone() const override { return true; }

    TCVNExprNodePtr FWithExpr;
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
    // The body always runs once: what it assigns is assigned after the statement.
    TCVNAssignmentFlow GetAssignmentFlow(std::vector<TCVNBlockNode*>*) const override { return afPassOn; }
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

class TCVNCaseNode;
class TCVNCaseOptionNodes;

// The labels of one case option (each with the case statement as its upper node once checked).
class TCVNCaseOptionExprNodes : public TCVNExprNodes {
public:
    TCVNCaseOptionExprNodes(TCVNNode* AResolver, class TCVNCaseOptionNode* AOption)
        : TCVNExprNodes(AResolver), FCaseOption(AOption)
    {
    }
    void Build(TCVNNodeBuilder& ABuilder) override;
    void Check() override;

    class TCVNCaseOptionNode* FCaseOption; // not owned
};

// labels ":" block ";", or else block.
class TCVNCaseOptionNode : public TCVNOptionNode {
public:
    TCVNCaseOptionNode(TCVNNode* AResolver, TCVNCaseOptionNodes* AOptions);
    ~TCVNCaseOptionNode() override;

    void Build(TCVNNodeBuilder& ABuilder) override;
    void Check() override;
    TCVNNode* GetNodeAt(int32_t ALine, int32_t AColumn) override;
    std::unique_ptr<TCVNInstruction> CreateInstruction() override;
    void EmitJavaScript(TCVNJavaScriptEmitter& AEmitter) override;

    TCVNCaseOptionNodes* FCaseOptions; // not owned
    std::unique_ptr<TCVNCaseOptionExprNodes> FOptionExprs;
};

class TCVNCaseOptionNodes : public TCVNOptionNodes {
public:
    TCVNCaseOptionNodes(TCVNNode* AResolver, TCVNCaseNode* ACaseStatement)
        : TCVNOptionNodes(AResolver), FCaseStatement(ACaseStatement)
    {
    }

    TCVNCaseOptionNode* GetOption(int32_t AIndex) const { return static_cast<TCVNCaseOptionNode*>(GetNode(AIndex)); }
    TCVNCaseOptionNode* AddOption();
    TCVNOptionNode* AddOptionNode() override { return AddOption(); }
    void Build(TCVNNodeBuilder& ABuilder) override { BuildToEnd(ABuilder); }

    TCVNCaseNode* FCaseStatement; // not owned
};

// case selector of options end.
class TCVNCaseNode : public TCVNStatementNode {
public:
    TCVNCaseNode(TCVNNode* AResolver, TCVNStatementNode* AUpperStatement);
    ~TCVNCaseNode() override;

    // Reports "A duplicate case statement option was found" when AExpr equals a label met before (in any option).
    void AddOptionExpr(TCVNExprNode* AExpr);

    void Build(TCVNNodeBuilder& ABuilder) override;
    void Check() override;
    TCVNNode* GetNodeAt(int32_t ALine, int32_t AColumn) override;
    TCVNNode* GetStatementAt(int32_t ALine, bool AIncludeBlockEnd) override;
    TCVNAssignmentFlow GetAssignmentFlow(std::vector<TCVNBlockNode*>* AOptionBlocks) const override;
    std::unique_ptr<TCVNInstruction> CreateInstruction() override;
    void EmitJavaScript(TCVNJavaScriptEmitter& AEmitter) override;
    bool NeedsBracesAlone() const override { return true; }

    TCVNExprNodePtr FCaseExpr;
    std::unique_ptr<TCVNCaseOptionNodes> FCaseOptions;
    std::vector<TCVNExprNode*> FCaseOptionExprsTable; // every option's labels, in order; not owned
};

// The exception variable of "on E: T do": global slot 0, the exception being handled.
class TCVNOnVariableDeclarationNode : public TCVNDeclarationNode {
public:
    explicit TCVNOnVariableDeclarationNode(TCVNNode* AResolver);
    ~TCVNOnVariableDeclarationNode() override;

    void Build(TCVNNodeBuilder& ABuilder) override;
    void ResolveDeclaration() override;
    TCVNTypeDeclarationNode* GetTypeDeclaration() const override;
    TCVNInstructionOperand GetReadLocation() const override { return ioGlobal; }
    int32_t GetReadStackIndex() const override { return 0; }
    uint8_t GetValueType() const override;
    // Always the caught exception's name ("$e"), never entered in the program's identifier table.
    void AssignJavaScriptIdentifier(bool) override { FJavaScriptIdentifier = u"$e"; }
    // Also before any assignment: the option lies in no declaration list that assigns identifiers.
    String GetFullJavaScriptIdentifier() const override { return u"$e"; }

    std::unique_ptr<TCVNTypeReferenceNode> FTypeReference;
};

class TCVNOnOptionNodes;
class TCVNOnNode;

// on [E:] T do block; or else block.
class TCVNOnOptionNode : public TCVNOptionNode {
public:
    TCVNOnOptionNode(TCVNNode* AResolver, TCVNOnOptionNodes* AOptions);
    ~TCVNOnOptionNode() override;

    // The class the option takes (nil for else).
    TCVNTypeDeclarationNode* GetClassType() const;
    // The option's variable, by name; the rest up the chain.
    void ResolveReferenceExpr(TCVNReferenceExprNode* AReference) override;
    void Build(TCVNNodeBuilder& ABuilder) override;
    void Check() override;
    TCVNNode* GetNodeAt(int32_t ALine, int32_t AColumn) override;
    std::unique_ptr<TCVNInstruction> CreateInstruction() override;
    void EmitJavaScript(TCVNJavaScriptEmitter& AEmitter) override;

    TCVNOnOptionNodes* FOnOptions; // not owned
    std::unique_ptr<TCVNOnVariableDeclarationNode> FVariable;
    std::unique_ptr<TCVNTypeReferenceNode> FTypeReference;
    bool FHasVariable = false;
    bool FIsElse = false;
};

class TCVNOnOptionNodes : public TCVNOptionNodes {
public:
    TCVNOnOptionNodes(TCVNNode* AResolver, TCVNOnNode* AOnStatement)
        : TCVNOptionNodes(AResolver), FOnStatement(AOnStatement)
    {
    }

    TCVNOnOptionNode* GetOption(int32_t AIndex) const { return static_cast<TCVNOnOptionNode*>(GetNode(AIndex)); }
    TCVNOnOptionNode* AddOption();
    TCVNOptionNode* AddOptionNode() override { return AddOption(); }
    void Build(TCVNNodeBuilder& ABuilder) override { BuildToEnd(ABuilder); }

    TCVNOnNode* FOnStatement; // not owned
};

// The on options of an except block.
class TCVNOnNode : public TCVNStatementNode {
public:
    TCVNOnNode(TCVNNode* AResolver, TCVNStatementNode* AUpperStatement);
    ~TCVNOnNode() override;

    void Build(TCVNNodeBuilder& ABuilder) override;
    void Check() override;
    TCVNNode* GetNodeAt(int32_t ALine, int32_t AColumn) override;
    TCVNNode* GetStatementAt(int32_t ALine, bool AIncludeBlockEnd) override;
    std::unique_ptr<TCVNInstruction> CreateInstruction() override;
    // The options as if / else if tests of $e; an exception that no option takes is thrown again.
    void EmitJavaScript(TCVNJavaScriptEmitter& AEmitter) override;
    bool NeedsBracesAlone() const override { return true; }

    std::unique_ptr<TCVNOnOptionNodes> FOnOptions;
};

// Registers the statement classes with the builder's node classes.
void RegisterStatementClasses(TCVNNodeClasses& AClasses);
