// The syntax-tree node base: source position, resolver link, the node's latest instruction, the virtual operations
// every node kind overrides (parse, check, resolve names, register with the program, create instructions, write
// JavaScript), reporting at a position through the node's unit, the owning node list, the name table, the statement
// and block bases.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string_view>
#include <memory>
#include <utility>
#include <vector>

#include "foundation/cvnstring.h"
#include "vm/cvncodesite.h"

class TCVNInstruction;
class TCVNNodeBuilder;
class TCVNDeclarationNode;
class TCVNDeclarationInfo;
class TCVNReferenceNode;
class TCVNReferenceExprNode;
class TCVNExprNode;
class TCVNJavaScriptEmitter;
class TCVNApplicationUnit;
class TCVNRoutineImplementationNode;
class TCVNUnitBlockNode;
class TCVNUnitSectionNode;
class TCVNUnitNode;
class TCVNClassTypeDeclarationNode;

// The code-insight suggestion list: names with the declaration information for each, owned by the caller.
class TCVNSuggestionList {
public:
    TCVNSuggestionList();
    ~TCVNSuggestionList();
    TCVNSuggestionList(const TCVNSuggestionList&) = delete;
    TCVNSuggestionList& operator=(const TCVNSuggestionList&) = delete;

    void AddObject(const String& AName, std::unique_ptr<TCVNDeclarationInfo> AInfo);
    int32_t Count() const { return static_cast<int32_t>(FItems.size()); }
    // Drops the entries from position ACount on.
    void Truncate(int32_t ACount);
    const String& Name(int32_t AIndex) const { return FItems[static_cast<size_t>(AIndex)].first; }
    TCVNDeclarationInfo* Info(int32_t AIndex) const { return FItems[static_cast<size_t>(AIndex)].second.get(); }

private:
    std::vector<std::pair<String, std::unique_ptr<TCVNDeclarationInfo>>> FItems;
};

// A node is the code site of the instructions made for it: its position, breakpoint flag, latest instruction and
// jump kind are the site's.
class TCVNNode : public TCVNCodeSite {
public:
    explicit TCVNNode(TCVNNode* AResolver) : FResolver(AResolver) {}
    // A breakpoint node leaves its unit's breakpoint list first.
    ~TCVNNode() override;

    // ---- The node contract (passing up: the same call on FResolver when there is one) --------------------------
    // Back to the state after construction, so that the tree can be built again.
    virtual void Reset() {}
    // Parses the node from the builder's tokens; the base takes the current position.
    virtual void Build(TCVNNodeBuilder& ABuilder);
    // Code insight: the reference or declaration at a position, the statement at a line.
    virtual TCVNNode* GetNodeAt(int32_t ALine, int32_t AColumn);
    virtual TCVNNode* GetStatementAt(int32_t ALine, bool AIncludeBlockEnd);
    // A tentative check while an argument is tried against an overload, and its undoing.
    virtual void TestCheck() { Check(); }
    virtual void UndoTestCheck() {}
    virtual void Check() {}
    // Scopes: the first declaration under a name; entering and leaving their tables.
    virtual TCVNDeclarationNode* FindDeclaration(const String& AIdentifier);
    virtual void AddDeclaration(TCVNDeclarationNode*) {}
    virtual bool RemoveDeclaration(TCVNDeclarationNode*) { return false; }
    // The one node a qualified reference is looked up in; nil for unqualified ones.
    virtual TCVNNode* GetResolveScope() const { return nullptr; }
    // Whether a reference accepts a declaration found under its name (routines: the same parameter list).
    virtual bool Matches(TCVNNode*) { return true; }
    virtual void SetDeclaration(TCVNDeclarationNode*) {}
    // The bound declaration goes away: forget it without touching its reference list.
    virtual void DeclarationRemoved(TCVNDeclarationNode*) {}
    virtual void AddCandidateDeclaration(TCVNDeclarationNode*) {}
    // Passed up while the reference has no resolve scope and is not bound.
    virtual void ResolveReference(TCVNReferenceNode* AReference);
    virtual void ResolveReferenceExpr(TCVNReferenceExprNode* AReference);
    virtual void AddReferenceSuggestions(TCVNReferenceNode* AReference, TCVNSuggestionList& ASuggestions);
    virtual void AddReferenceExprSuggestions(TCVNNode* AReference, TCVNSuggestionList& ASuggestions);
    virtual void AddScopeSuggestions(TCVNNode* ANode, TCVNSuggestionList& ASuggestions);
    // Registrations that only the program node keeps.
    virtual void AddGlobalExpr(TCVNExprNode* AExpr);
    virtual void RemoveGlobalExpr(TCVNExprNode* AExpr);
    virtual void AddGlobalDeclaration(TCVNDeclarationNode* ADeclaration);
    virtual void RemoveGlobalDeclaration(TCVNDeclarationNode* ADeclaration);
    virtual void AddClassTypeDeclaration(TCVNDeclarationNode* ADeclaration);
    virtual void RemoveClassTypeDeclaration(TCVNDeclarationNode* ADeclaration);
    virtual std::unique_ptr<TCVNInstruction> CreateInstruction();
    virtual void AddJavaScriptDeclaration(TCVNDeclarationNode* ADeclaration);
    virtual void RemoveJavaScriptDeclaration(TCVNDeclarationNode* ADeclaration);
    virtual void EmitJavaScript(TCVNJavaScriptEmitter&) {}
    // The unit whose messages the node reports: the resolver's, nil without one.
    virtual TCVNApplicationUnit* GetSourceUnit() const;
    // The full JavaScript identifier of the program's declaration named AName (a predeclared class or built-in routine
    // that written code refers to); empty when the program has none.
    String GetProgramJavaScriptIdentifier(std::u16string_view AName) const;

    // ---- Shared helpers -----------------------------------------------------------------------------------------
    void CopyPosition(const TCVNNode& ASource)
    {
        FLine = ASource.FLine;
        FColumn = ASource.FColumn;
    }
    void SetPosition(const TCVNNodeBuilder& ABuilder);
    // Reports through the source unit at ANode's position (or the given one); nothing without a unit. Never raise.
    void Error(const TCVNNode* ANode, const String& AMessage) const;
    void ErrorAt(int32_t ALine, int32_t AColumn, const String& AMessage) const;
    void Warning(const TCVNNode* ANode, const String& AMessage) const;
    void Hint(const TCVNNode* ANode, const String& AMessage) const;
    // The nearest node of the kind from FResolver upwards (never the node itself); nil when none.
    TCVNRoutineImplementationNode* GetEnclosingRoutineImplementation() const;
    // The code site's unit (GetSourceUnit's) and routine body (the node itself when it is one, else the enclosing
    // one).
    bool GetSiteUnit(String& AFileTypeName, String& AUnitName) const override;
    TCVNCodeSite* GetRoutineSite() const override;
    TCVNUnitBlockNode* GetEnclosingUnitBlock() const;
    TCVNUnitSectionNode* GetEnclosingUnitSection() const;
    TCVNUnitNode* GetEnclosingUnit() const;
    TCVNClassTypeDeclarationNode* GetEnclosingClassType() const;

    int32_t Line() const { return FLine; }
    int32_t Column() const { return FColumn; }

    TCVNNode* FResolver; // the enclosing scope; not owned

private:
    template <class T> T* FindEnclosing() const;
};

using TCVNNodePtr = std::unique_ptr<TCVNNode>;

// A list of nodes; the base owns its items (frees them last to first when it goes). Lists that only point at their
// items (per-name lists, declaration and reference lists) empty themselves before the base destructor runs.
// Delete, Remove, SetNode and Clear never free a node.
class TCVNNodes : public TCVNNode {
public:
    using TCVNNode::TCVNNode;
    ~TCVNNodes() override;

    int32_t Count() const { return FCount; }
    int32_t Capacity() const { return FCapacity; }
    // "Internal error: reference to out of bounds node index" outside 0 to Count() - 1.
    TCVNNode* GetNode(int32_t AIndex) const;
    TCVNNode* GetFirst() const { return GetNode(0); }
    void SetNode(int32_t AIndex, TCVNNode* ANode);
    // Takes ownership of the node; answers its index.
    int32_t Add(TCVNNodePtr ANode);
    void Delete(int32_t AIndex);
    int32_t IndexOf(const TCVNNode* ANode) const;
    bool Remove(const TCVNNode* ANode);
    // Takes an item out of the list and gives it (and its ownership) to the caller.
    TCVNNodePtr Extract(int32_t AIndex);
    void Clear();
    // Frees the items, last to first; the list is empty afterwards even when a destructor raises.
    void FreeNodes();

    // Notification after every change; nothing here.
    virtual void Changed() {}
    // Capacity grows to ComputeCapacity(capacity, ACount, 8).
    virtual void Grow(int32_t ACount);

    // Lists check their items in order; code-insight queries ask them in order (see the .cpp).
    void Check() override;
    TCVNNode* GetNodeAt(int32_t ALine, int32_t AColumn) override;
    TCVNNode* GetStatementAt(int32_t ALine, bool AIncludeBlockEnd) override;

protected:
    // Appends without taking ownership (lists that do not own their items).
    int32_t AddNode(TCVNNode* ANode);
    void CheckIndex(int32_t AIndex) const;

private:
    std::vector<TCVNNode*> FNodes; // FCapacity entries; those from FCount on are nil
    int32_t FCapacity = 0;
    int32_t FCount = 0;
};

// The nodes entered under one name of a name table: no resolver, does not own its nodes.
class TCVNNameNodes : public TCVNNodes {
public:
    TCVNNameNodes() : TCVNNodes(nullptr) {}
    ~TCVNNameNodes() override { Clear(); }
    int32_t AddEntry(TCVNNode* ANode) { return AddNode(ANode); }
};

// Names in ascending order (binary search), each with the list of nodes entered under it. Case-insensitive tables
// fold the letters A to Z only. Sorting may be switched off (JavaScript identifier compression reorders the names);
// lookups then search linearly.
class TCVNNodesTable {
public:
    explicit TCVNNodesTable(bool ACaseSensitive);
    virtual ~TCVNNodesTable();
    TCVNNodesTable(const TCVNNodesTable&) = delete;
    TCVNNodesTable& operator=(const TCVNNodesTable&) = delete;

    // A new empty table of the same kind of comparison (the base class here).
    virtual std::unique_ptr<TCVNNodesTable> CreateEmpty() const;
    virtual void Assign(const TCVNNodesTable& ASource);

    // Enters the node under the name (a second entry of the same node under the same name is ignored).
    void Add(const String& AName, TCVNNode* ANode);
    // False when the name or the node is absent; an emptied name stays.
    bool Remove(const String& AName, const TCVNNode* ANode);
    TCVNNodes* FindNodes(const String& AName) const;
    // The first node under the name; nil when the name is absent. A name whose list was emptied raises the
    // out-of-bounds internal error (the list's first entry is asked for).
    TCVNNode* FindFirst(const String& AName) const;
    bool Contains(const String& AName) const { return IndexOfName(AName) >= 0; }
    int32_t GetCount() const { return static_cast<int32_t>(FEntries.size()); }
    const String& GetName(int32_t AIndex) const;
    TCVNNodes* GetNodes(int32_t AIndex) const;
    bool GetCaseSensitive() const { return FCaseSensitive; }
    void Delete(int32_t AIndex);
    void Clear();
    void AddTable(const TCVNNodesTable& ASource);

    bool Sorted() const { return FSorted; }
    // Switching sorting on sorts the names.
    void SetSorted(bool AValue);
    // Reorders the names with ALess (sorting is off afterwards); equal names keep their order.
    void SortNames(const std::function<bool(int32_t, int32_t)>& ALess);
    int32_t CompareNames(const String& A, const String& B) const;
    // The position of the name, -1 when absent.
    int32_t IndexOfName(const String& AName) const;

private:
    struct TEntry {
        String Name;
        std::unique_ptr<TCVNNameNodes> Nodes;
    };
    // Binary search: the position of the name or where it would go.
    bool FindPosition(const String& AName, size_t& APosition) const;

    bool FCaseSensitive;
    bool FSorted = true;
    std::vector<TEntry> FEntries;
};

class TCVNBlockNode;

// How an assignment inside a block reaches the statements after the block's upper statement (definite
// assignment): a with statement or a finally handler passes it on, an if or case statement only when every option
// assigns, anything else not by itself.
enum TCVNAssignmentFlow : uint8_t { afNone = 0, afPassOn = 1, afOptions = 2 };

// Base of every statement. FUpperStatement is the statement that holds this one (nil for the top block of a routine
// or unit block). An expression whose upper node is a statement forms the whole statement, and its instruction is
// reported at the statement.
class TCVNStatementNode : public TCVNNode {
public:
    explicit TCVNStatementNode(TCVNNode* AResolver, TCVNStatementNode* AUpperStatement = nullptr)
        : TCVNNode(AResolver), FUpperStatement(AUpperStatement)
    {
    }

    // The nearest block among the upper statements (the statement itself not included).
    TCVNBlockNode* GetBlock() const;
    // The block that a read inside the statement's own expressions counts as lying in (a repeat statement answers
    // its body for its until condition).
    virtual TCVNBlockNode* GetConditionBlock() const { return GetBlock(); }
    // How an assignment in one of the statement's blocks reaches the statements after it; for afOptions the blocks
    // of the options go to AOptionBlocks (a nil entry stands for an option without a block, such as a missing
    // else part, which never assigns).
    virtual TCVNAssignmentFlow GetAssignmentFlow(std::vector<TCVNBlockNode*>* AOptionBlocks) const
    {
        (void)AOptionBlocks;
        return afNone;
    }

    // The target expression of an assignment statement (its source asks for it); nil for other statements.
    virtual TCVNExprNode* GetAssignTarget() const { return nullptr; }
    // The only statement of a block keeps the block's braces in JavaScript (structured statements and SetLength
    // calls answer True).
    virtual bool NeedsBracesAlone() const { return false; }

    TCVNStatementNode* FUpperStatement; // not owned
};

using TCVNStatementNodePtr = std::unique_ptr<TCVNStatementNode>;

// A statement that holds a list of statements (begin, try, repeat, unit blocks, a block of one statement). The
// block Parts give it its list; the base keeps what the definite-assignment walk asks of a block.
class TCVNBlockNode : public TCVNStatementNode {
public:
    using TCVNStatementNode::TCVNStatementNode;

    // A try block, and whether its except part is active (has a handler): an assignment inside such a block may not
    // have happened after it.
    virtual bool IsTryBlock() const { return false; }
    virtual bool HasActiveExceptPart() const { return false; }

    int32_t FEndLine = 0;
};

using TCVNBlockNodePtr = std::unique_ptr<TCVNBlockNode>;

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

// A unit's initialization or finalization, or the program block: statements separated by ";" whose resolver is
// the block itself; its instruction is a block with a frame of its own (FLastStackIndex local slots) holding the
// statements' instructions in order, also when it is empty.
class TCVNUnitBlockNode : public TCVNBlockNode {
public:
    using TCVNBlockNode::TCVNBlockNode;
    ~TCVNUnitBlockNode() override;

    TCVNSiteRole GetSiteRole() const override { return srUnitBlock; }

    // Frees the statements.
    void Reset() override;
    // Only when the block's keyword stands at the current token (it is consumed): the statements up to the
    // block's end, with a fresh count of local slots.
    void Build(TCVNNodeBuilder& ABuilder) override;
    void Check() override;
    TCVNNode* GetNodeAt(int32_t ALine, int32_t AColumn) override;
    TCVNNode* GetStatementAt(int32_t ALine, bool AIncludeBlockEnd) override;
    std::unique_ptr<TCVNInstruction> CreateInstruction() override;

    // The keyword that opens the block ("initialization", "finalization", "begin"); empty for the base.
    virtual std::u16string_view GetBlockKeyword() const { return {}; }
    // No token, or "end"; an initialization also ends at "finalization".
    virtual bool IsBlockEnd(const TCVNNodeBuilder& ABuilder) const;
    // The name of the block's JavaScript function ("init"/"$ui", "final"/"$uf"); empty for the program block, which
    // writes only its statements.
    virtual String GetJavaScriptName(bool) const { return {}; }
    // A named block: "function $unit_name()" with the statements (nothing without statements); the program block:
    // its statements at the current indentation.
    void EmitJavaScript(TCVNJavaScriptEmitter& AEmitter) override;
    // "$unit_name();" (nothing without statements), then the emitter's anchor is rewound.
    void EmitJavaScriptCall(TCVNJavaScriptEmitter& AEmitter);

    int32_t StatementCount() const { return static_cast<int32_t>(FStatements.size()); }
    TCVNStatementNode* GetStatementNode(int32_t AIndex) const { return FStatements.at(static_cast<size_t>(AIndex)).get(); }

    int32_t FLastStackIndex = 0;
    bool FPresent = false; // the keyword was written
    std::vector<TCVNStatementNodePtr> FStatements;
};