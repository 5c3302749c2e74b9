// Parameter declarations and their lists: the parameters of routine headings, methods, properties and routine
// types. A list is the scope its parameters are entered in (duplicates reported there); it is what calls, overload
// resolution and property accessors are matched against, and what the binding of external routines compares.
#pragma once

#include <cstdint>
#include <memory>

#include "foundation/cvnstring.h"
#include "language/syntax/cvndeclnode.h"
#include "language/syntax/cvndecltable.h"
#include "language/syntax/cvnexprnode.h"
#include "language/syntax/cvntyperef.h"

class TCVNClassPropertyDeclarationNode;
class TCVNParameterDeclarationNodes;

enum TCVNParameterType : uint8_t { ptNormal = 0, ptConst = 1, ptVar = 2, ptOut = 3, ptResult = 4 };

class TCVNParameterDeclarationNode : public TCVNDeclarationNode {
public:
    TCVNParameterDeclarationNode(TCVNNode* AResolver, TCVNParameterType AParameterType);
    ~TCVNParameterDeclarationNode() override;

    // "const a: Integer = 1" (prefix by kind, none for a result, whose name is left out too). With
    // AGenericTypeNames a resolved instance type is written TObject and a method type TMethod.
    String GetAsString(bool AIncludeDefaultExprs, bool AGenericTypeNames) const;
    String GetAsString() const override { return GetAsString(true, false); }
    // The name (a result parameter has its name already); every kind but const is writable.
    void Build(TCVNNodeBuilder& ABuilder) override;
    void ParseType(TCVNNodeBuilder& ABuilder);
    // "= expression" when it follows.
    void ParseDefaultExpr(TCVNNodeBuilder& ABuilder);
    TCVNNode* GetNodeAt(int32_t ALine, int32_t AColumn) override;

    TCVNTypeDeclarationNode* GetTypeDeclaration() const override;
    void ResolveDeclaration() override;
    // A default must fit the type and be constant.
    void CheckDeclaration() override;
    bool TracksReferences() const override { return FParameterType != ptResult; }
    bool RequiresInitialization() const override { return FParameterType == ptResult; }
    TCVNInstructionOperand GetReadLocation() const override { return ioLocal; }
    TCVNInstructionOperand GetWriteLocation() const override { return ioLocal; }
    // The position in the list the parameter belongs to (its frame slot); -1 outside a list.
    int32_t GetReadStackIndex() const override { return GetWriteStackIndex(); }
    int32_t GetWriteStackIndex() const override;
    uint8_t GetValueType() const override;
    TCVNInstructionPtr CreateDefaultValueInstruction() override;
    // The default stored into the frame being built for a call that leaves the argument out.
    TCVNInstructionPtr CreateParameterDefaultInstruction() override;
    TCVNInstructionPtr CreateInitializeInstruction() override;
    TCVNDeclarationInfoType GetDeclarationInfoType() const override { return diParameter; }
    void EmitJavaScript(TCVNJavaScriptEmitter& AEmitter) override;

    // Same kind, same type, the same default (or none on both); with ACompareNames also the same name.
    bool IsSameParameter(const TCVNParameterDeclarationNode& AParameter, bool ACompareNames) const;
    // The argument's type (found by a tentative check) fits the parameter's type.
    bool AcceptsArgument(TCVNExprNode* AArgument) const;
    // The read-only flag, the type and a copy of the default of AParameter.
    void Assign(const TCVNParameterDeclarationNode& AParameter);
    // "Non-default parameter declaration %s cannot follow default parameter declarations".
    void ReportDefaultOrder();
    // if (p == null) p = default; for a parameter with a default.
    void EmitDefaultAssignment(TCVNJavaScriptEmitter& AEmitter);
    bool HasDefault() const { return FDefaultExpr != nullptr; }

    TCVNParameterType FParameterType;
    std::unique_ptr<TCVNTypeReferenceNode> FTypeReference;
    TCVNExprNodePtr FDefaultExpr;
};

// The parameters of one heading, in order; a function's result is the last one (ptResult, named "Result").
class TCVNParameterDeclarationNodes : public TCVNNodes {
public:
    explicit TCVNParameterDeclarationNodes(TCVNNode* AResolver);
    ~TCVNParameterDeclarationNodes() override;

    TCVNParameterDeclarationNode* GetParameterDeclaration(int32_t AIndex) const
    {
        return static_cast<TCVNParameterDeclarationNode*>(GetNode(AIndex));
    }
    TCVNParameterDeclarationNode* GetResultDeclaration() const;
    // The parameter at AIndex; nil outside the list.
    TCVNParameterDeclarationNode* GetParameterAt(int32_t AIndex) const
    {
        return AIndex >= 0 && AIndex < Count() ? GetParameterDeclaration(AIndex) : nullptr;
    }
    // Appends every parameter, the result included, in order.
    void GetParameterDeclarations(std::vector<TCVNDeclarationNode*>& AList) const;
    // The type of the result; nil without one.
    TCVNTypeDeclarationNode* GetResultType() const;
    bool HasResult() const { return GetResultDeclaration() != nullptr; }
    int32_t GetNonResultCount() const { return HasResult() ? Count() - 1 : Count(); }
    int32_t GetNonResultNonDefaultCount() const;
    // The non-result parameters' texts joined by "; ".
    String GetAsString(bool AIncludeDefaultExprs, bool AGenericTypeNames) const;

    virtual TCVNParameterDeclarationNode* AddParameter(TCVNParameterType AParameterType);

    // The list is the scope of its parameters.
    TCVNDeclarationNode* FindDeclaration(const String& AIdentifier) override;
    void AddDeclaration(TCVNDeclarationNode* ADeclaration) override;
    bool RemoveDeclaration(TCVNDeclarationNode* ADeclaration) override;

    // One group: [const] a, b: Type [= default].
    void Build(TCVNNodeBuilder& ABuilder) override;
    // "(" groups separated by ";" ")" when "(" follows (a heading's parameter list).
    void ParseList(TCVNNodeBuilder& ABuilder);
    // The result: a parameter "Result" of the type that follows.
    void ParseResult(TCVNNodeBuilder& ABuilder);
    // Every parameter, then the order of the defaults.
    void Check() override;
    void CheckDefaultOrder();

    bool IsSameParameterList(const TCVNParameterDeclarationNodes& AParameters, bool ACompareNames,
                             bool AIncludeResult) const;
    // No more arguments than non-result parameters; each parameter in order is the result, or past the last
    // argument has a default, or accepts its argument.
    bool AcceptsArguments(const TCVNExprNodes* AArguments) const;
    bool AllowsNoArguments() const { return GetNonResultNonDefaultCount() == 0; }
    bool RequiresOneArgument() const { return GetNonResultNonDefaultCount() == 1; }
    void AssignTo(TCVNParameterDeclarationNodes& AParameters) const;
    void CheckReferences();
    void CheckInitializations();
    // The defaults of every parameter, combined into one instruction.
    TCVNInstructionPtr GetDefaultValueInstructions();
    void AssignJavaScriptIdentifiers(bool ACompress);
    // The non-result parameters, separated by ", ".
    void EmitJavaScriptParameters(TCVNJavaScriptEmitter& AEmitter);
    void EmitJavaScriptDefaults(TCVNJavaScriptEmitter& AEmitter);

    std::unique_ptr<TCVNDeclarationNodesTable> FDeclarationsTable;
};

// The default values of declarations (parameters, variables, fields): "= expression" when it follows, as the
// initializer of AUpper (nil otherwise); the resolution (type reference checked, the default checked and folded);
// the check against the declared type (assignable and constant).
TCVNExprNodePtr ParseInitializerExpr(TCVNNodeBuilder& ABuilder, TCVNNode* AResolver, TCVNNode* AUpper);
void ResolveInitializer(TCVNTypeReferenceNode& AType, TCVNExprNodePtr& ADefault, TCVNNode* AUpper);
void CheckInitializer(TCVNExprNode* ADefault, TCVNTypeDeclarationNode* AType);

// The instructions of AInstructions combined as declaration lists combine their defaults: none gives a
// non-operation, one itself, more one instruction list (made with ANode) running them in order.
TCVNInstructionPtr CombineInstructions(TCVNNode* ANode, std::vector<TCVNInstructionPtr> AInstructions);
