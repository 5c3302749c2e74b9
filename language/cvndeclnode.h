// Declaration nodes as the virtual machine sees them: the declaration base with its slot locations, class types
// with their instance layout, heap index and member defaults, and enumeration members. The compiler completes them.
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

enum TCVNDeclarationType : uint8_t { dtNormal = 0, dtInternal = 1, dtExternal = 2 };

class TCVNDeclarationNode : public TCVNNode {
public:
    using TCVNNode::TCVNNode;

    // Where the declared item's value lives; the base has no slot.
    virtual TCVNInstructionOperand GetReadLocation() const { return ioNone; }
    virtual int32_t GetReadStackIndex() const { return -1; }
    virtual TCVNInstructionOperand GetWriteLocation() const { return GetReadLocation(); }
    virtual int32_t GetWriteStackIndex() const { return GetReadStackIndex(); }
    // The instruction value-type code of the declared type; 0 without one.
    virtual uint8_t GetValueType() const { return itNone; }
    // The declared type (the debugger names values by it); nil without one.
    virtual TCVNTypeDeclarationNode* GetTypeDeclaration() const { return nullptr; }

    String FIdentifier;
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
    // What the debugger shows as an object's members: the instance variables (for an external class its properties
    // without parameters), the ancestors' first, each class's in declaration order.
    virtual void GetValueMemberDeclarations(std::vector<TCVNDeclarationNode*>&) const {}

    int32_t FLastMemberIndex = 0; // member slots of an instance, ancestors' included
    intptr_t FExternalData = 0;   // the native class of an external class
    intptr_t FExternalTypeData = 0;
    std::vector<TCVNRoutineInstruction*> FVirtualRoutineInstructions; // not owned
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
