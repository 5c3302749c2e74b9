// The syntax-tree node base as the virtual machine sees it: the source position, the resolver link, the back
// reference to the node's latest instruction, the owning node list and the statement base. The compiler completes
// these classes with parsing, name resolution, checking and code generation.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

class TCVNInstruction;

// What a pending control-flow marker means to the statement instructions: a break, continue or exit statement's
// node, or any other node (the option of a case, if or on statement that ran its block).
enum TCVNJumpKind : uint8_t { jkNone = 0, jkBreak = 1, jkContinue = 2, jkExit = 3 };

class TCVNNode {
public:
    explicit TCVNNode(TCVNNode* AResolver) : FResolver(AResolver) {}
    TCVNNode(const TCVNNode&) = delete;
    TCVNNode& operator=(const TCVNNode&) = delete;
    virtual ~TCVNNode() = default;

    virtual TCVNJumpKind GetJumpKind() const { return jkNone; }

    int32_t FLine = 0;
    int32_t FColumn = 0;
    TCVNNode* FResolver;                  // the enclosing scope; not owned
    TCVNInstruction* FInstruction = nullptr; // the instruction made last for this node; not owned
    std::atomic<bool> FBreakpoint{false}; // set by debugger requests while a run reads it
};

using TCVNNodePtr = std::unique_ptr<TCVNNode>;

// A list of nodes that owns them (and is itself a node, so it has a resolver).
class TCVNNodes : public TCVNNode {
public:
    using TCVNNode::TCVNNode;

    int32_t Count() const { return static_cast<int32_t>(FNodes.size()); }
    // "Internal error: reference to out of bounds node index" outside 0 to Count() - 1.
    TCVNNode* GetNode(int32_t AIndex) const;
    int32_t Add(TCVNNodePtr ANode);

protected:
    std::vector<TCVNNodePtr> FNodes;
};

// Base of every statement. An expression whose upper node is a statement forms the whole statement, and its
// instruction is reported at the statement.
class TCVNStatementNode : public TCVNNode {
public:
    using TCVNNode::TCVNNode;
};

// The break, continue and exit statements: their nodes are the markers that their instructions leave pending.
class TCVNBreakNode : public TCVNStatementNode {
public:
    using TCVNStatementNode::TCVNStatementNode;
    TCVNJumpKind GetJumpKind() const override { return jkBreak; }
};

class TCVNContinueNode : public TCVNStatementNode {
public:
    using TCVNStatementNode::TCVNStatementNode;
    TCVNJumpKind GetJumpKind() const override { return jkContinue; }
};

class TCVNExitNode : public TCVNStatementNode {
public:
    using TCVNStatementNode::TCVNStatementNode;
    TCVNJumpKind GetJumpKind() const override { return jkExit; }
};
