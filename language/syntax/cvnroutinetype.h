// Value types ("T = Integer", "T = type Integer", "T = array of String") and routine types ("T = function(a:
// Integer): Integer", "T = procedure of object") of units and programs. Neither writes JavaScript.
#pragma once

#include <memory>

#include "language/syntax/cvndeclnode.h"
#include "language/syntax/cvnparamdecl.h"
#include "language/syntax/cvntyperef.h"

struct TCVNCompilerClasses;

// A synonym (the same type as the one it names) or, with "type", a distinct type of the same base type.
class TCVNValueTypeDeclarationNode : public TCVNTypeDeclarationNode {
public:
    TCVNValueTypeDeclarationNode(TCVNNode* AResolver, TCVNDeclarationType ADeclarationType);
    ~TCVNValueTypeDeclarationNode() override;

    void Build(TCVNNodeBuilder& ABuilder) override;
    // The named type decides the base type.
    void ResolveDeclaration() override;
    TCVNNode* GetNodeAt(int32_t ALine, int32_t AColumn) override;
    String GetAsString() const override;
    TCVNTypeDeclarationNode* GetConcreteTypeDeclaration() const override;
    TCVNTypeDeclarationNode* GetElementTypeDeclaration() const override;
    int32_t GetDimensions() const override;
    TCVNBaseTypes GetAssignableElementBaseTypes() const override;
    bool IsElementAssignableFrom(const TCVNTypeDeclarationNode* AElementType) const override;
    void AssignJavaScriptIdentifier(bool) override { FJavaScriptIdentifier.clear(); }
    void EmitJavaScript(TCVNJavaScriptEmitter&) override {}

    bool FIsSynonym = true;
    std::unique_ptr<TCVNTypeReferenceNode> FAncestorTypeReference;
};

// A routine's parameters and result as a type: btRoutine, or btMethod when declared "of object".
class TCVNRoutineTypeDeclarationNode : public TCVNTypeDeclarationNode {
public:
    TCVNRoutineTypeDeclarationNode(TCVNNode* AResolver, TCVNDeclarationType ADeclarationType);
    ~TCVNRoutineTypeDeclarationNode() override;

    virtual bool IsFunction() const = 0;
    // "function (a: Integer): Integer" style text, with AIdentifier after the keyword when given.
    String GetAsString(const String& AIdentifier, bool AIncludeDefaultExprs, bool AGenericTypeNames) const;
    String GetAsString() const override { return GetAsString(FIdentifier, true, false); }

    void Build(TCVNNodeBuilder& ABuilder) override;
    void ResolveDeclaration() override;
    TCVNNode* GetNodeAt(int32_t ALine, int32_t AColumn) override;
    TCVNParameterDeclarationNodes* GetParameterList() const override { return FParameters.get(); }
    TCVNDeclarationNode* GetParameterAt(int32_t AIndex) const override;
    // The same type, or a routine type of the same kinds (declaration and base type) with the same non-result
    // parameters (names not compared; results not compared).
    bool IsCompatibleType(const TCVNTypeDeclarationNode* AType) const override;
    void AssignJavaScriptIdentifier(bool) override { FJavaScriptIdentifier.clear(); }
    void EmitJavaScript(TCVNJavaScriptEmitter&) override {}

    std::unique_ptr<TCVNParameterDeclarationNodes> FParameters;
};

class TCVNFunctionTypeDeclarationNode : public TCVNRoutineTypeDeclarationNode {
public:
    using TCVNRoutineTypeDeclarationNode::TCVNRoutineTypeDeclarationNode;
    bool IsFunction() const override { return true; }
};

class TCVNProcedureTypeDeclarationNode : public TCVNRoutineTypeDeclarationNode {
public:
    using TCVNRoutineTypeDeclarationNode::TCVNRoutineTypeDeclarationNode;
    bool IsFunction() const override { return false; }
};

// Registers the value, function and procedure types with the section declaration kinds.
void RegisterValueAndRoutineTypeClasses(TCVNCompilerClasses& AClasses);
