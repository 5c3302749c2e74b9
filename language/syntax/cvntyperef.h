// Type and unit references: a type name (also the inline form "Array of" an element type) and the element type
// inside it, an entry of a uses or contains clause that makes a unit's interface visible once bound, the uses list
// and the table of a unit's uses entries by name.
#pragma once

#include <cstdint>

#include "foundation/cvnstring.h"
#include "language/syntax/cvndeclnode.h"
#include "language/syntax/cvnnode.h"

class TCVNTypeDeclarationNode;
class TCVNUnitNode;

// The element type named after "Array of".
class TCVNElementTypeReferenceNode : public TCVNReferenceNode {
public:
    using TCVNReferenceNode::TCVNReferenceNode;

    TCVNTypeDeclarationNode* GetTypeDeclaration() const;
    // The identifier (else "Expected identifier ..."); moves past one token.
    void Build(TCVNNodeBuilder& ABuilder) override;
    bool Matches(TCVNNode* ADeclaration) override;
    // Unbound: "Expected a type reference, instead found %s".
    void AfterResolve() override;
};

class TCVNTypeReferenceNode : public TCVNReferenceNode {
public:
    explicit TCVNTypeReferenceNode(TCVNNode* AResolver);
    ~TCVNTypeReferenceNode() override;

    TCVNTypeDeclarationNode* GetTypeDeclaration() const;
    TCVNTypeDeclarationNode* GetElementTypeDeclaration() const;
    int32_t GetDimensions() const;
    TCVNElementTypeReferenceNode* ElementTypeReference() const { return FElementTypeReference.get(); }
    virtual void SetElementTypeIdentifier(const String& AIdentifier);
    // Bound: the type's compatibility; unbound: the identifiers equal ignoring case.
    virtual bool IsSameTypeAs(const TCVNTypeReferenceNode* AReference) const;
    // "array of " + the element type's identifier, set without touching the binding.
    void MakeArrayIdentifier();
    void SetDimensions(int32_t ADimensions) { FDimensions = ADimensions; }

    void Build(TCVNNodeBuilder& ABuilder) override;
    bool Matches(TCVNNode* ADeclaration) override;
    // The element type is bound before the array type is looked up.
    void BeforeResolve() override;
    void AfterResolve() override;
    void Assign(const TCVNReferenceNode& AReference) override;

    std::unique_ptr<TCVNElementTypeReferenceNode> FElementTypeReference;
    int32_t FDimensions = 0;
};

// A uses or contains entry. Bound to a unit, it passes the lookups it is asked to that unit's interface section,
// never up its own resolver chain.
class TCVNUnitReferenceNode : public TCVNReferenceNode {
public:
    using TCVNReferenceNode::TCVNReferenceNode;

    TCVNUnitNode* GetUnitDeclaration() const;
    // The entry stands in a unit interface or in the program's contains clause.
    bool InInterface() const;

    void Build(TCVNNodeBuilder& ABuilder) override;
    bool Matches(TCVNNode* ADeclaration) override;
    void ResolveReference(TCVNReferenceNode* AReference) override;
    void ResolveReferenceExpr(TCVNReferenceExprNode* AReference) override;
    void AddReferenceSuggestions(TCVNReferenceNode* AReference, TCVNSuggestionList& ASuggestions) override;
    void AddReferenceExprSuggestions(TCVNNode* AReference, TCVNSuggestionList& ASuggestions) override;
    void AddScopeSuggestions(TCVNNode* ANode, TCVNSuggestionList& ASuggestions) override;
};

// A uses clause; owns its entries, which have the list's resolver (the section).
class TCVNUnitReferenceNodes : public TCVNNodes {
public:
    using TCVNNodes::TCVNNodes;

    TCVNUnitReferenceNode* GetUnitReference(int32_t AIndex) const
    {
        return static_cast<TCVNUnitReferenceNode*>(GetNode(AIndex));
    }
    TCVNUnitReferenceNode* AddUnitReference();

    void Reset() override;
    // Names separated by "," up to ";" (nothing before the ";" is an empty list).
    void Build(TCVNNodeBuilder& ABuilder) override;
    // Each entry in order until the reference is bound.
    void ResolveReference(TCVNReferenceNode* AReference) override;
    void ResolveReferenceExpr(TCVNReferenceExprNode* AReference) override;
    void AddReferenceSuggestions(TCVNReferenceNode* AReference, TCVNSuggestionList& ASuggestions) override;
    void AddReferenceExprSuggestions(TCVNNode* AReference, TCVNSuggestionList& ASuggestions) override;
    void AddScopeSuggestions(TCVNNode* ANode, TCVNSuggestionList& ASuggestions) override;
};

// The uses entries of a unit or program by name (case-insensitive).
class TCVNUnitReferenceNodesTable : public TCVNNodesTable {
public:
    TCVNUnitReferenceNodesTable() : TCVNNodesTable(false) {}

    // With ACheckForDuplicates a name already present is reported ("Duplicate unit reference %s found"); the entry
    // is added in any case.
    void AddUnitReference(TCVNUnitReferenceNode* AUnitReference, bool ACheckForDuplicates);
    bool RemoveUnitReference(TCVNUnitReferenceNode* AUnitReference);
};
