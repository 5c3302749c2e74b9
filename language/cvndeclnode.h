// Declaration nodes: the declaration base with its contract (identifier in the scope table, references, the
// resolution, reference and initialization checks, slots, default-value instructions, JavaScript identifiers), the
// reference node base, the reference and declaration lists; the skeletons of the scope and type declarations the
// later node kinds fill (section declarations, routine implementations, units, the program, class types,
// enumeration members).
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "foundation/cvnstring.h"
#include "language/cvnnode.h"
#include "vm/cvninstruction.h"

class TCVNRoutineInstruction;
class TCVNTypeDeclarationNode;
class TCVNApplicationModule;
class TCVNApplicationUnit;

enum TCVNDeclarationType : uint8_t { dtNormal = 0, dtInternal = 1, dtExternal = 2 };

// The kind of a declaration as code insight lists it.
enum TCVNDeclarationInfoType : uint8_t {
    diUnknown = 0,
    diUnit = 1,
    diType = 2,
    diConstant = 3,
    diEnum = 4,
    diEnumMember = 5,
    diVariable = 6,
    diParameter = 7,
    diRoutine = 8,
    diClass = 9,
    diField = 10,
    diMethod = 11,
    diProperty = 12,
    diEvent = 13,
    diKeyword = 14,
};

// The references bound to a declaration: does not own them. Every change tells the source unit that the reference
// and initialization checks must run again.
class TCVNReferenceNodes : public TCVNNodes {
public:
    using TCVNNodes::TCVNNodes;
    ~TCVNReferenceNodes() override { Clear(); }

    int32_t AddReference(TCVNNode* AReference) { return AddNode(AReference); }
    void Changed() override;
};

// A name that binds to a declaration (type names, uses entries, routine names of implementations). The reference
// Parts complete it.
class TCVNReferenceNode : public TCVNNode {
public:
    using TCVNNode::TCVNNode;
    ~TCVNReferenceNode() override;

    // Binds to ADeclaration (nil unbinds), keeping the declarations' reference lists up to date.
    void SetDeclaration(TCVNDeclarationNode* ADeclaration) override;
    void DeclarationRemoved(TCVNDeclarationNode* ADeclaration) override;

    String FIdentifier;
    TCVNDeclarationNode* FDeclaration = nullptr; // not owned
};

class TCVNDeclarationNode : public TCVNNode {
public:
    explicit TCVNDeclarationNode(TCVNNode* AResolver);
    // Leaves the resolver's scope table and unbinds every reference first.
    ~TCVNDeclarationNode() override;

    // ---- TCVNNode -----------------------------------------------------------------------------------------------
    // The declaration itself when the position lies on its identifier.
    TCVNNode* GetNodeAt(int32_t ALine, int32_t AColumn) override;
    // Once at a time and once only: ResolveDeclaration, then resolved, then CheckDeclaration.
    void Check() override;

    // ---- The declaration contract -------------------------------------------------------------------------------
    virtual bool IsFindableBeforeResolved() const { return true; }
    virtual bool IsOwnConstantExpr(const TCVNExprNode*) const { return false; }
    // Moves the declaration to the new name in its resolver's scope table.
    virtual void SetIdentifier(const String& AIdentifier);
    virtual TCVNTypeDeclarationNode* GetTypeDeclaration() const { return nullptr; }
    virtual void ResolveDeclaration() {}
    virtual void CheckDeclaration() {}
    virtual bool TracksReferences() const { return true; }
    // A default value that names its own declaration is no use of it.
    virtual bool IsUseExpr(const TCVNExprNode* AExpr) const;
    virtual bool IsUseReference(const TCVNReferenceNode*) const { return false; }
    virtual bool ReportsNotReferenced() const { return false; }
    virtual bool HasUses() const;
    virtual void CheckReferences();
    virtual bool RequiresInitialization() const { return false; }
    virtual bool IsInitializationReference(const TCVNNode* ANode) const;
    virtual void CheckInitialization();
    // Kinds without a slot (a heap index) raise an internal error.
    virtual void SetStackIndex(int32_t AIndex);
    virtual void SetHeapIndex(int32_t AIndex);
    // Where the declared item's value lives; the base has no slot.
    virtual TCVNInstructionOperand GetReadLocation() const { return ioNone; }
    virtual int32_t GetReadStackIndex() const { return -1; }
    virtual TCVNInstructionOperand GetWriteLocation() const { return GetReadLocation(); }
    virtual int32_t GetWriteStackIndex() const { return GetReadStackIndex(); }
    // The instruction value-type code of the declared type; 0 without one.
    virtual uint8_t GetValueType() const { return itNone; }
    virtual TCVNInstructionPtr CreateDefaultValueInstruction() { return nullptr; }
    virtual TCVNInstructionPtr CreateParameterDefaultInstruction() { return nullptr; }
    virtual TCVNInstructionPtr CreateInitializeInstruction() { return nullptr; }
    virtual bool IsEmitted() const { return FReferenced; }
    // Moves the declaration to the new JavaScript identifier in the program's JavaScript table.
    virtual void SetJavaScriptIdentifier(const String& AIdentifier);
    // The identifier with A to Z lower-cased (ACompress is for the kinds that shorten their names).
    virtual void AssignJavaScriptIdentifier(bool ACompress);
    virtual String GetFullJavaScriptIdentifier() const { return FJavaScriptIdentifier; }
    virtual int32_t GetReferenceCount() const { return FReferences->Count(); }
    virtual void UpdateJavaScriptIdentifierSize();

    // ---- Code insight -------------------------------------------------------------------------------------------
    virtual TCVNDeclarationInfoType GetDeclarationInfoType() const { return diUnknown; }
    // The declaration's text ("Declaration" of the insight record); empty for kinds without one.
    virtual String GetAsString() const { return {}; }
    // The description of a property; empty for other kinds.
    virtual String GetDescription() const { return {}; }
    // Automatic metaclasses, routine implementations and overridden class members are never suggested.
    virtual bool IsSuggested() const { return true; }
    // The declaration that qualifies the full identifier (a class member's class, an enumeration member's type).
    virtual const TCVNDeclarationNode* GetOwnerDeclaration() const { return nullptr; }
    // The built-in declarations of the program: listed without a unit.
    virtual bool IsPredeclared() const { return false; }

    // ---- Helpers ------------------------------------------------------------------------------------------------
    bool BeginResolve();
    void EndResolve() { FResolving = false; }
    void HintNotReferenced();
    void HintNotInitialized(const TCVNNode* ANode);
    void HintMayNotBeInitialized(const TCVNNode* ANode);
    // Whether a reference that assigns the declaration lies in ABlock or in a block inside it.
    bool IsAssignedWithin(const TCVNBlockNode* ABlock) const;
    void ClearReferences();

    const String& Identifier() const { return FIdentifier; }
    TCVNReferenceNodes* References() const { return FReferences.get(); }

    String FIdentifier;
    bool FIsReadOnly = true;
    String FModuleName;
    TCVNApplicationModule* FModule = nullptr;
    std::unique_ptr<TCVNReferenceNodes> FReferences;
    bool FResolving = false;
    bool FResolved = false;
    bool FReferenced = false;
    bool FInitialized = false;
    String FJavaScriptIdentifier;
    int32_t FJavaScriptIdentifierSize = 0;
};

using TCVNDeclarationNodePtr = std::unique_ptr<TCVNDeclarationNode>;

// Definite assignment: whether the assignment ATarget (a target reference) has happened whenever the read ARead of
// the same declaration runs, judged from the blocks the two lie in.
bool IsAssignedEarlier(const TCVNExprNode* ATarget, const TCVNExprNode* ARead);

// A list of declarations that does not own them.
class TCVNDeclarationNodes : public TCVNNodes {
public:
    using TCVNNodes::TCVNNodes;
    ~TCVNDeclarationNodes() override { Clear(); }

    void AddDeclaration(TCVNDeclarationNode* ADeclaration) override { AddNode(ADeclaration); }
    bool RemoveDeclaration(TCVNDeclarationNode* ADeclaration) override { return Remove(ADeclaration); }
    TCVNDeclarationNode* GetDeclaration(int32_t AIndex) const
    {
        return static_cast<TCVNDeclarationNode*>(GetNode(AIndex));
    }
};

class TCVNSectionDeclarationNode : public TCVNDeclarationNode {
public:
    TCVNSectionDeclarationNode(TCVNNode* AResolver, TCVNDeclarationType ADeclarationType)
        : TCVNDeclarationNode(AResolver), FDeclarationType(ADeclarationType)
    {
    }

    String FEmitIdentifier;
    TCVNDeclarationType FDeclarationType;
};

class TCVNTypeDeclarationNode : public TCVNSectionDeclarationNode {
public:
    using TCVNSectionDeclarationNode::TCVNSectionDeclarationNode;

    // The base-type ordinal the debugger reports for values of this type.
    virtual int32_t GetBaseType() const { return 0; }
};

class TCVNClassTypeDeclarationNode;
class TCVNClassPropertyDeclarationNode;

// A routine or method body: the scope of its parameters, variables and statements. FIdentifier is the routine's
// name.
class TCVNRoutineImplementationNode : public TCVNSectionDeclarationNode {
public:
    explicit TCVNRoutineImplementationNode(TCVNNode* AResolver, TCVNDeclarationType ADeclarationType = dtNormal)
        : TCVNSectionDeclarationNode(AResolver, ADeclarationType)
    {
    }

    // The class of a method body; nil for a plain routine.
    virtual TCVNClassTypeDeclarationNode* GetClassTypeDeclaration() const { return nullptr; }
    virtual TCVNInstructionMethodType GetMethodType() const { return mtNormal; }
    // The parameters (result included) and then the local variables, in declaration order; each answers its frame
    // slot with GetReadStackIndex (-1: none) and its type with GetTypeDeclaration.
    virtual void GetFrameDeclarations(std::vector<TCVNDeclarationNode*>& ADeclarations) const
    {
        ADeclarations.insert(ADeclarations.end(), FFrameDeclarations.begin(), FFrameDeclarations.end());
    }

    std::vector<TCVNDeclarationNode*> FFrameDeclarations; // not owned
};

// The root of a unit's tree; its resolver is the program node. FSourceUnit, when set, is the application unit the
// tree was compiled from: every node below reports through it.
class TCVNUnitNode : public TCVNDeclarationNode {
public:
    using TCVNDeclarationNode::TCVNDeclarationNode;

    TCVNApplicationUnit* GetSourceUnit() const override
    {
        return FSourceUnit ? FSourceUnit : TCVNDeclarationNode::GetSourceUnit();
    }

    TCVNApplicationUnit* FSourceUnit = nullptr; // not owned
};

// The root of the program's tree: the predeclared environment and the program-wide registrations. The runtime
// makes the exception object of an error that no raise statement made from the predeclared Exception class.
class TCVNProgramNode : public TCVNDeclarationNode {
public:
    using TCVNDeclarationNode::TCVNDeclarationNode;

    TCVNApplicationUnit* GetSourceUnit() const override
    {
        return FSourceUnit ? FSourceUnit : TCVNDeclarationNode::GetSourceUnit();
    }

    TCVNApplicationUnit* FSourceUnit = nullptr;                             // not owned
    TCVNClassTypeDeclarationNode* FExceptionClassTypeDeclaration = nullptr; // not owned
};

class TCVNClassTypeDeclarationNode : public TCVNTypeDeclarationNode {
public:
    TCVNClassTypeDeclarationNode(TCVNNode* AResolver, TCVNDeclarationType ADeclarationType);
    ~TCVNClassTypeDeclarationNode() override;

    // The declaration that stands for this class (a forward declaration answers its full one); the class itself here.
    virtual const TCVNClassTypeDeclarationNode* GetConcreteClassTypeDeclaration() const { return this; }
    // The ancestor's declaration, nil for a class without one.
    virtual TCVNClassTypeDeclarationNode* GetAncestorClassTypeDeclaration() const { return nullptr; }
    // True when AClass is this class or descends from it: the test of "is" and of an except part's on options.
    // AClass nil answers False.
    bool IsCompatibleType(const TCVNClassTypeDeclarationNode* AClass) const;
    // The method declaration of that name in the class or its ancestors (the first found); nil when none.
    virtual TCVNDeclarationNode* FindRoutineDeclaration(std::u16string_view) const { return nullptr; }
    // The property and the class variable of that name, searched as FindRoutineDeclaration searches (without
    // regard to case, the class's own declarations first); nil when none, or when the first declaration of that name
    // is of another kind.
    virtual TCVNDeclarationNode* FindPropertyDeclaration(std::u16string_view) const { return nullptr; }
    virtual TCVNDeclarationNode* FindVariableDeclaration(std::u16string_view) const { return nullptr; }
    // What the debugger shows as an object's members: the instance variables (for an external class its properties
    // without parameters), the ancestors' first, each class's in declaration order.
    virtual void GetValueMemberDeclarations(std::vector<TCVNDeclarationNode*>&) const {}

    int32_t FLastMemberIndex = 0; // member slots of an instance, ancestors' included
    intptr_t FExternalData = 0;   // the native class of an external class
    intptr_t FExternalTypeData = 0;
    std::vector<TCVNRoutineInstruction*> FVirtualRoutineInstructions; // not owned
    // The published properties of the class and its ancestors (ancestors' first; an overriding property in the place
    // of the one it overrides), as reflection lists them.
    std::vector<TCVNClassPropertyDeclarationNode*> FPublishedPropertyDeclarations; // not owned
    int32_t FStackIndex = -1;
    int32_t FHeapIndex = 0; // the class's free-handle stack in the execution context
    // The member default instructions of the class and its ancestors, ancestors first.
    std::unique_ptr<TCVNInstructions> FDefaultInstructions;
};

class TCVNEnumeratedTypeMemberDeclarationNode : public TCVNDeclarationNode {
public:
    using TCVNDeclarationNode::TCVNDeclarationNode;

    int32_t FMemberIndex = 0; // the ordinal value
    int32_t FStackIndex = -1;
};
