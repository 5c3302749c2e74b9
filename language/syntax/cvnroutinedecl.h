// Global variables and routine headings of units and programs: their grammar, checks, slots and JavaScript, and the
// binding of external ones to native application modules or to the registered native classes.
#pragma once

#include <cstdint>
#include <memory>

#include "foundation/cvnstring.h"
#include "language/app/cvnexternalapi.h"
#include "language/syntax/cvnparamdecl.h"
#include "language/syntax/cvnruntimenodes.h"
#include "language/syntax/cvnsectiondecl.h"

class TCVNJSONWriter;

// A variable of a unit or program: a global slot, or (external) a value served by native code.
class TCVNGlobalVariableDeclarationNode : public TCVNVariableDeclarationNode {
public:
    TCVNGlobalVariableDeclarationNode(TCVNNode* AResolver, TCVNDeclarationType ADeclarationType);
    // Leaves the program's global declarations first.
    ~TCVNGlobalVariableDeclarationNode() override;

    String GetAsString() const override;
    TCVNDeclarationInfoType GetDeclarationInfoType() const override { return diVariable; }
    // The name.
    void Build(TCVNNodeBuilder& ABuilder) override;
    void ParseType(TCVNNodeBuilder& ABuilder);
    void ParseDefaultExpr(TCVNNodeBuilder& ABuilder);
    // module 'name'
    void ParseModule(TCVNNodeBuilder& ABuilder);
    TCVNNode* GetNodeAt(int32_t ALine, int32_t AColumn) override;
    virtual void Assign(const TCVNGlobalVariableDeclarationNode& AVariable);
    bool IsNotExternal() const { return FDeclarationType != dtExternal; }
    // "identifier (lower case)": full JavaScript identifier.
    void WriteJavaScriptIdentifier(TCVNJSONWriter& AWriter) const;

    bool IsFindableBeforeResolved() const override { return false; }
    TCVNTypeDeclarationNode* GetTypeDeclaration() const override;
    void ResolveDeclaration() override;
    void CheckDeclaration() override;
    // The designer instance variable of a designed unit always counts as referenced.
    bool TracksReferences() const override;
    bool ReportsNotReferenced() const override { return true; }
    TCVNInstructionOperand GetWriteLocation() const override { return ioGlobal; }
    int32_t GetWriteStackIndex() const override { return FStackIndex; }
    void SetStackIndex(int32_t AIndex) override { FStackIndex = AIndex; }
    uint8_t GetValueType() const override;
    TCVNInstructionPtr CreateDefaultValueInstruction() override;
    TCVNInstructionPtr CreateInitializeInstruction() override;
    void EmitJavaScript(TCVNJavaScriptEmitter& AEmitter) override;
    void BindExternal();

    std::unique_ptr<TCVNTypeReferenceNode> FTypeReference;
    TCVNExprNodePtr FDefaultExpr;
    // Without a default, an own variable of an object, class, method or routine type starts as nil, one of a string
    // or array type empty: this constant initializes it (kept apart from FDefaultExpr, which is the text the program
    // wrote). Other types start undefined (Defined tells).
    TCVNExprNodePtr FZeroStart;
    TCVNExternalMemberRef FExternalMember; // the in-process binding's member, kept while bound
};

// A routine heading of an interface section, or an external routine.
class TCVNRoutineHeadingNode : public TCVNRoutineDeclarationNode {
public:
    TCVNRoutineHeadingNode(TCVNNode* AResolver, TCVNDeclarationType ADeclarationType);
    ~TCVNRoutineHeadingNode() override;

    // "function Name" / "procedure Name".
    virtual String GetHeading() const = 0;
    String GetAsString() const override;
    TCVNDeclarationInfoType GetDeclarationInfoType() const override { return diRoutine; }
    // The implementation a routine declaration reference of the implementation section binds to it.
    TCVNRoutineImplementationNode* GetRoutineImplementation() const;
    // "(" groups ")" when "(" follows.
    void ParseParameters(TCVNNodeBuilder& ABuilder);
    void ParseResult(TCVNNodeBuilder& ABuilder);
    // emit a.b.c, module 'name'.
    void ParseDirectives(TCVNNodeBuilder& ABuilder);
    TCVNNode* GetNodeAt(int32_t ALine, int32_t AColumn) override;

    bool HasResult() const override { return FParameters->HasResult(); }
    TCVNParameterDeclarationNodes* GetParameterList() const override { return FParameters.get(); }
    TCVNDeclarationNode* GetParameterAt(int32_t AIndex) const override;
    void GetParameterDeclarations(std::vector<TCVNDeclarationNode*>& AList) const override;
    bool GetHasResult() const override { return HasResult(); }
    TCVNTypeDeclarationNode* GetTypeDeclaration() const override;
    // The parameters (an implicit declaration's copies skip the order check its implementation made).
    void ResolveDeclaration() override;
    void CheckDeclaration() override { BindExternal(); }
    bool IsUseReference(const TCVNReferenceNode* AReference) const override;
    void CheckImplementation() override;
    // Overloads after the first get the suffix "_" and their number less one.
    void AssignJavaScriptIdentifier(bool ACompress) override;
    String GetFullJavaScriptIdentifier() const override;
    // Same class, the same parameters with names, the result left out: a duplicate.
    bool Matches(TCVNNode* ADeclaration) override;
    void BindExternal();

    std::unique_ptr<TCVNParameterDeclarationNodes> FParameters;
    int32_t FJavaScriptIdentifierIndex = 0;
    // Made by the section for an implementation without declaration: its parameters are copies of the
    // implementation's (their default expressions keep the implementation's list as resolver), so it goes with the
    // routine implementations, before them.
    bool FImplicit = false;
    TCVNExternalMemberRef FExternalMember; // the in-process binding's member, kept while bound
};

class TCVNFunctionDeclarationNode : public TCVNRoutineHeadingNode {
public:
    using TCVNRoutineHeadingNode::TCVNRoutineHeadingNode;
    String GetHeading() const override { return u"function " + FIdentifier; }
    void Build(TCVNNodeBuilder& ABuilder) override;
};

class TCVNProcedureDeclarationNode : public TCVNRoutineHeadingNode {
public:
    using TCVNRoutineHeadingNode::TCVNRoutineHeadingNode;
    String GetHeading() const override { return u"procedure " + FIdentifier; }
    void Build(TCVNNodeBuilder& ABuilder) override;
};

// One group of global variables after "var": [external] a, [external] b: Type [= default] [module 'm'];
void ParseGlobalVariables(TCVNSectionDeclarationNodes& AList, TCVNNodeBuilder& ABuilder);

// Registers the global variable parser and the function and procedure heading classes.
void RegisterRoutineDeclarationClasses(TCVNCompilerClasses& AClasses);
