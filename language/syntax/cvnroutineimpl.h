// Routine implementations: the bodies of functions and procedures written in an implementation section or a project
// source, with their parameters, local variables and begin block. A body is a scope of its own (parameters and
// locals first), binds itself to its routine's declaration through a routine declaration reference (an implicit
// declaration is made when the section has none), numbers the slots of its frame while it is built, and produces the
// routine instruction of the virtual machine or a JavaScript function.
//
// Method bodies derive from TCVNRoutineBodyNode: they parse their own heading (ParseHeading), add their "Self"
// variable after the parameters (AddSelfVariable, before ParseVariables), answer their class (GetClassTypeDeclaration,
// GetResolveScope) and their member-type checks (CheckDeclaration), and write their own JavaScript heading and end.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "foundation/cvnstring.h"
#include "language/syntax/cvndecltable.h"
#include "language/syntax/cvnparamdecl.h"
#include "language/syntax/cvnruntimenodes.h"
#include "language/syntax/cvnsectiondecl.h"

class TCVNRoutineBodyNode;
class TCVNListBlockNode;

// The routine name of an implementation's heading: binds to the routine declaration (or method declaration) whose
// parameter list is the implementation's (names compared, results not). Its resolver is the implementation.
class TCVNRoutineDeclarationReferenceNode : public TCVNReferenceNode {
public:
    TCVNRoutineDeclarationReferenceNode(TCVNNode* AResolver, TCVNRoutineBodyNode* ARoutineImplementation)
        : TCVNReferenceNode(AResolver), FRoutineImplementation(ARoutineImplementation)
    {
    }

    TCVNRoutineDeclarationNode* GetRoutineDeclaration() const;
    // The implementation's resolve scope: nil for a plain routine, the class for a method body (which looks its
    // declaration up in its own class only).
    TCVNNode* GetResolveScope() const override;
    bool Matches(TCVNNode* ADeclaration) override;
    // Bound: the implementation's check of its declaration; unbound: "Declaration not found for %s implementation".
    void AfterResolve() override;

    TCVNRoutineBodyNode* FRoutineImplementation; // not owned
};

// A parameter of an implementation: its slot is given out when it is built.
class TCVNImplementationParameterDeclarationNode : public TCVNParameterDeclarationNode {
public:
    using TCVNParameterDeclarationNode::TCVNParameterDeclarationNode;

    void Build(TCVNNodeBuilder& ABuilder) override;
    void SetStackIndex(int32_t AIndex) override { FStackIndex = AIndex; }
    int32_t GetWriteStackIndex() const override { return FStackIndex; }
    // The parameters of method bodies get no not-referenced hint (an override need not read them).
    bool ReportsNotReferenced() const override;
    // Compressed "$" and the slot; else "$r" for the result and the lower-cased identifier for the others.
    void AssignJavaScriptIdentifier(bool ACompress) override;

    int32_t FStackIndex = -1;
};

// The parameter list of an implementation: entered in its own table and in the implementation's.
class TCVNImplementationParameterDeclarationNodes : public TCVNParameterDeclarationNodes {
public:
    using TCVNParameterDeclarationNodes::TCVNParameterDeclarationNodes;

    TCVNParameterDeclarationNode* AddParameter(TCVNParameterType AParameterType) override;
    void AddDeclaration(TCVNDeclarationNode* ADeclaration) override;
    bool RemoveDeclaration(TCVNDeclarationNode* ADeclaration) override;
};

// A local variable of a routine: a slot of the routine's frame, given out when it is built.
class TCVNLocalVariableDeclarationNode : public TCVNDeclarationNode {
public:
    explicit TCVNLocalVariableDeclarationNode(TCVNNode* AResolver);
    ~TCVNLocalVariableDeclarationNode() override;

    String GetAsString() const override;
    TCVNDeclarationInfoType GetDeclarationInfoType() const override { return diVariable; }
    // The name and the slot (a variable whose name is set already, such as Self, takes only its slot).
    void Build(TCVNNodeBuilder& ABuilder) override;
    void ParseType(TCVNNodeBuilder& ABuilder) { FTypeReference->Build(ABuilder); }
    void ParseDefaultExpr(TCVNNodeBuilder& ABuilder);
    void Assign(const TCVNLocalVariableDeclarationNode& AVariable);
    TCVNNode* GetNodeAt(int32_t ALine, int32_t AColumn) override;

    TCVNTypeDeclarationNode* GetTypeDeclaration() const override { return FTypeReference->GetTypeDeclaration(); }
    void ResolveDeclaration() override;
    void CheckDeclaration() override;
    bool ReportsNotReferenced() const override { return !IsSelf(); }
    bool RequiresInitialization() const override { return !FDefaultExpr && !IsSelf(); }
    TCVNInstructionOperand GetReadLocation() const override { return ioLocal; }
    TCVNInstructionOperand GetWriteLocation() const override { return IsSelf() ? ioParam : ioLocal; }
    int32_t GetReadStackIndex() const override { return FStackIndex; }
    void SetStackIndex(int32_t AIndex) override { FStackIndex = AIndex; }
    uint8_t GetValueType() const override;
    // Self of a class method: the class of the object in its slot; else the default's store, nil without one.
    TCVNInstructionPtr CreateDefaultValueInstruction() override;
    TCVNInstructionPtr CreateInitializeInstruction() override;
    void AssignJavaScriptIdentifier(bool ACompress) override;
    // The identifier, and " = " with the default ("this" for Self, "" for a string, null for an array).
    void EmitJavaScript(TCVNJavaScriptEmitter& AEmitter) override;

    bool IsSelf() const;

    std::unique_ptr<TCVNTypeReferenceNode> FTypeReference;
    TCVNExprNodePtr FDefaultExpr;
    int32_t FStackIndex = -1;
};

// The local variables of a routine, in order; owns them. They are made with the routine as resolver, so they are
// entered in its table.
class TCVNLocalVariableDeclarationNodes : public TCVNNodes {
public:
    using TCVNNodes::TCVNNodes;
    ~TCVNLocalVariableDeclarationNodes() override { FreeNodes(); }

    TCVNLocalVariableDeclarationNode* GetVariableDeclaration(int32_t AIndex) const
    {
        return static_cast<TCVNLocalVariableDeclarationNode*>(GetNode(AIndex));
    }
    TCVNLocalVariableDeclarationNode* AddVariable();
    // One group: a, b: Type [= default];
    void Build(TCVNNodeBuilder& ABuilder) override;
    void CheckReferences();
    void CheckInitializations();
    // The variables' default stores combined (nil when no variable has one).
    TCVNInstructionPtr GetDefaultValueInstructions();
    void AssignJavaScriptIdentifiers(bool ACompress);
    // "var a, b = ..." of the emitted variables; true when anything was written (the caller ends the statement).
    bool EmitJavaScriptVariables(TCVNJavaScriptEmitter& AEmitter);
};

// The body of a routine or method: the compiled form of TCVNRoutineImplementationNode. The frame is laid out as the
// parameters in order, the result, Self (methods), the local variables, then the slots the statements took while
// they were built; temporaries found while checking come after FLastStackIndex (NextStackIndex).
class TCVNRoutineBodyNode : public TCVNRoutineImplementationNode {
public:
    TCVNRoutineBodyNode(TCVNNode* AResolver, TCVNDeclarationType ADeclarationType);
    ~TCVNRoutineBodyNode() override;

    // ---- Grammar --------------------------------------------------------------------------------------------------
    // The keyword and the name into AIdentifier (the position becomes the name's).
    virtual void ParseHeading(TCVNNodeBuilder& ABuilder, String& AIdentifier) = 0;
    // Functions parse their result; procedures report one.
    virtual void ParseResultPart(TCVNNodeBuilder& ABuilder) = 0;
    // Methods add Self here (after the parameters and the result, before the local variables).
    virtual void AddSelfVariable(TCVNNodeBuilder&) {}
    void ParseResult(TCVNNodeBuilder& ABuilder) { FParameters->ParseResult(ABuilder); }
    void ParseVariables(TCVNNodeBuilder& ABuilder);
    void ParseBlock(TCVNNodeBuilder& ABuilder);
    void Build(TCVNNodeBuilder& ABuilder) override;

    // ---- Scope ----------------------------------------------------------------------------------------------------
    TCVNNode* GetNodeAt(int32_t ALine, int32_t AColumn) override;
    TCVNNode* GetStatementAt(int32_t ALine, bool AIncludeBlockEnd) override;
    TCVNDeclarationNode* FindDeclaration(const String& AIdentifier) override;
    // Parameters without the duplicate check (their list checked them), everything else with it.
    void AddDeclaration(TCVNDeclarationNode* ADeclaration) override;
    bool RemoveDeclaration(TCVNDeclarationNode* ADeclaration) override;
    // Own table, then up the chain.
    void ResolveReference(TCVNReferenceNode* AReference) override;
    void ResolveReferenceExpr(TCVNReferenceExprNode* AReference) override;
    void AddReferenceSuggestions(TCVNReferenceNode* AReference, TCVNSuggestionList& ASuggestions) override;
    void AddReferenceExprSuggestions(TCVNNode* AReference, TCVNSuggestionList& ASuggestions) override;
    void AddScopeSuggestions(TCVNNode* ANode, TCVNSuggestionList& ASuggestions) override;
    // Another implementation with the same parameter list (names compared, results not).
    bool Matches(TCVNNode* ANode) override;
    // The parameters and locals are named within their function: they stay out of the program's JavaScript table.
    void AddJavaScriptDeclaration(TCVNDeclarationNode* ADeclaration) override;
    void RemoveJavaScriptDeclaration(TCVNDeclarationNode* ADeclaration) override;
    bool IsSuggested() const override { return false; }

    // ---- Checks ---------------------------------------------------------------------------------------------------
    // The parameters, then the binding to the declaration; once (the section binds every body before it checks
    // them, so a body may call a routine implemented after it).
    virtual void BindDeclaration();
    // The bound declaration: "External routine %s cannot have an implementation" (methods add their own checks).
    virtual void CheckRoutineDeclaration(TCVNDeclarationNode* ADeclaration);
    void ResolveDeclaration() override { BindDeclaration(); }
    void CheckDeclaration() override;
    bool HasUses() const override;
    void CheckReferences() override;
    void CheckInitialization() override;
    TCVNRoutineDeclarationNode* GetRoutineDeclaration() const { return FRoutineDeclarationReference->GetRoutineDeclaration(); }

    // ---- The routine instruction ------------------------------------------------------------------------------------
    void GetFrameDeclarations(std::vector<TCVNDeclarationNode*>& ADeclarations) const override;
    int32_t GetLastStackIndex() const override { return FLastStackIndex; }
    void GetParameterDeclarations(std::vector<TCVNDeclarationNode*>& AList) const override
    {
        FParameters->GetParameterDeclarations(AList);
    }
    bool GetHasResult() const override { return FParameters->HasResult(); }
    TCVNInstructionPtr CreateVariableDefaultInstructions() override { return FVariables->GetDefaultValueInstructions(); }
    TCVNNode* GetBodyBlock() const override;
    TCVNParameterDeclarationNodes* GetParameterList() const override { return FParameters.get(); }
    bool HasResult() const override { return FParameters->HasResult(); }
    TCVNTypeDeclarationNode* GetTypeDeclaration() const override { return FParameters->GetResultType(); }
    // A routine instruction; the bound declaration answers it to the calls compiled after it.
    std::unique_ptr<TCVNInstruction> CreateInstruction() override;

    // ---- JavaScript -------------------------------------------------------------------------------------------------
    void AssignJavaScriptIdentifier(bool ACompress) override;
    String GetFullJavaScriptIdentifier() const override;
    bool IsEmitted() const override;
    // "function name" (methods: "Class.$p.name = function").
    virtual void EmitJavaScriptHeading(TCVNJavaScriptEmitter& AEmitter);
    // Nothing (methods: ";").
    virtual void EmitJavaScriptEnd(TCVNJavaScriptEmitter&) {}
    void EmitJavaScript(TCVNJavaScriptEmitter& AEmitter) override;

    std::unique_ptr<TCVNDeclarationNodesTable> FDeclarationsTable;
    std::unique_ptr<TCVNParameterDeclarationNodes> FParameters;
    std::unique_ptr<TCVNLocalVariableDeclarationNodes> FVariables;
    std::unique_ptr<TCVNBlockNode> FBlock;
    std::unique_ptr<TCVNRoutineDeclarationReferenceNode> FRoutineDeclarationReference;

private:
    bool FBound = false;
};

class TCVNFunctionImplementationNode : public TCVNRoutineBodyNode {
public:
    using TCVNRoutineBodyNode::TCVNRoutineBodyNode;
    String GetAsString() const override;
    TCVNDeclarationInfoType GetDeclarationInfoType() const override { return diRoutine; }
    void ParseHeading(TCVNNodeBuilder& ABuilder, String& AIdentifier) override;
    // ":" type, else "Functions must have a result".
    void ParseResultPart(TCVNNodeBuilder& ABuilder) override;
};

class TCVNProcedureImplementationNode : public TCVNRoutineBodyNode {
public:
    using TCVNRoutineBodyNode::TCVNRoutineBodyNode;
    String GetAsString() const override;
    TCVNDeclarationInfoType GetDeclarationInfoType() const override { return diRoutine; }
    void ParseHeading(TCVNNodeBuilder& ABuilder, String& AIdentifier) override;
    // A ":" reports "Procedures cannot have a result"; the result is parsed all the same.
    void ParseResultPart(TCVNNodeBuilder& ABuilder) override;
};

// The declaration a section makes for a routine implementation that has none: a function or procedure heading with
// the implementation's declaration type, position, identifier and a copy of its parameters, already checked.
TCVNRoutineDeclarationNode* CreateImplicitRoutineDeclaration(TCVNSectionDeclarationNodes& ADeclarations,
                                                            TCVNRoutineBodyNode& AImplementation);

// Registers the function and procedure implementation classes and the second pass over the routine bodies.
void RegisterRoutineImplementationClasses(TCVNCompilerClasses& AClasses);

// The routine body a parameter or local variable belongs to (its list's resolver, or its own resolver).
TCVNRoutineBodyNode* OwningRoutineBody(const TCVNNode* ADeclaration);
