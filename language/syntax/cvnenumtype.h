// Enumerated types of units and programs: "T = (a, b, c)". The members are numbered from 0 in declaration order and
// entered in the section's table, so they are used without qualification; in JavaScript they are constants.
#pragma once

#include <cstdint>
#include <memory>

#include "language/syntax/cvnnode.h"
#include "language/syntax/cvnruntimenodes.h"

struct TCVNCompilerClasses;
class TCVNEnumeratedTypeNode;

class TCVNEnumeratedMemberNode : public TCVNEnumeratedTypeMemberDeclarationNode {
public:
    TCVNEnumeratedMemberNode(TCVNNode* AResolver, TCVNEnumeratedTypeNode* AType)
        : TCVNEnumeratedTypeMemberDeclarationNode(AResolver), FEnumeratedTypeDeclaration(AType)
    {
    }

    // The name, and the next ordinal of the builder's counter.
    void Build(TCVNNodeBuilder& ABuilder) override;
    TCVNTypeDeclarationNode* GetTypeDeclaration() const override;
    uint8_t GetValueType() const override { return itInteger; }
    TCVNInstructionOperand GetWriteLocation() const override { return ioGlobal; }
    // "name" or "name (index)".
    String GetAsString(bool AIncludeIndex) const;
    String GetAsString() const override { return GetAsString(false); }
    TCVNDeclarationInfoType GetDeclarationInfoType() const override { return diConstant; }
    // The unit's (or program's) JavaScript identifier, "_", the member's own.
    String GetFullJavaScriptIdentifier() const override;

    TCVNEnumeratedTypeNode* FEnumeratedTypeDeclaration; // not owned
};

// The members in declaration order (owned); created with the section as resolver.
class TCVNEnumeratedMemberNodes : public TCVNNodes {
public:
    using TCVNNodes::TCVNNodes;
    TCVNEnumeratedMemberNode* GetMemberDeclaration(int32_t AIndex) const
    {
        return static_cast<TCVNEnumeratedMemberNode*>(GetNode(AIndex));
    }
};

class TCVNEnumeratedTypeNode : public TCVNEnumeratedTypeDeclarationNode {
public:
    TCVNEnumeratedTypeNode(TCVNNode* AResolver, TCVNDeclarationType ADeclarationType);
    ~TCVNEnumeratedTypeNode() override;

    // name = (a, b, c) [module 'name'];
    void Build(TCVNNodeBuilder& ABuilder) override;
    void ResolveDeclaration() override;
    // Always counts as referenced; its members keep their own counts.
    bool TracksReferences() const override { return false; }
    void CheckReferences() override;
    int32_t GetReferenceCount() const override;
    String GetAsString() const override;
    TCVNDeclarationInfoType GetDeclarationInfoType() const override { return diType; }
    void AssignJavaScriptIdentifier(bool ACompress) override;
    // const a = 0, b = 1; for the referenced members (nothing for an external type).
    void EmitJavaScript(TCVNJavaScriptEmitter& AEmitter) override;

    std::unique_ptr<TCVNEnumeratedMemberNodes> FMemberList;
    int32_t FLastMemberIndex = 0;
};

// Registers the enumerated type with the section declaration kinds.
void RegisterEnumeratedTypeClasses(TCVNCompilerClasses& AClasses);
