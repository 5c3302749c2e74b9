// The nodes the runtime reads besides the instructions: unit and program nodes (for the unit of a position), unit
// blocks, routine implementations and declarations, class variables and properties, and the array and enumerated
// types the debugger names values by. Only what traces, the debugger and native-side calls need is here; the
// compiler completes these classes with parsing, checking and code generation.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "language/cvndeclnode.h"

class TCVNApplicationUnit;
class ICVNExternalModule;
class TCVNRoutineInstruction;

// A unit or the program: the root of its node tree, answering the application unit it was compiled from.
class TCVNUnitNode : public TCVNNode {
public:
    using TCVNNode::TCVNNode;

    TCVNApplicationUnit* FSourceUnit = nullptr; // not owned
};

// The program node: also knows the predeclared Exception class, of which the runtime makes the exception object of
// an error that no raise statement made.
class TCVNProgramNode : public TCVNUnitNode {
public:
    using TCVNUnitNode::TCVNUnitNode;

    TCVNClassTypeDeclarationNode* FExceptionClassTypeDeclaration = nullptr; // not owned
};

// A unit's initialization or finalization block, or the program's main block.
class TCVNUnitBlockNode : public TCVNStatementNode {
public:
    using TCVNStatementNode::TCVNStatementNode;
};

class TCVNUnitInitializationNode : public TCVNUnitBlockNode {
public:
    using TCVNUnitBlockNode::TCVNUnitBlockNode;
};

class TCVNUnitFinalizationNode : public TCVNUnitBlockNode {
public:
    using TCVNUnitBlockNode::TCVNUnitBlockNode;
};

class TCVNProgramBlockNode : public TCVNUnitBlockNode {
public:
    using TCVNUnitBlockNode::TCVNUnitBlockNode;
};

// The body of a function, procedure or method. FIdentifier is the routine's name.
class TCVNRoutineImplementationNode : public TCVNSectionDeclarationNode {
public:
    explicit TCVNRoutineImplementationNode(TCVNNode* AResolver) : TCVNSectionDeclarationNode(AResolver, dtNormal) {}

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

// A routine's declaration: its implementation's instruction is what runs.
class TCVNRoutineDeclarationNode : public TCVNSectionDeclarationNode {
public:
    using TCVNSectionDeclarationNode::TCVNSectionDeclarationNode;

    // The routine instruction of the implementation; nil for an abstract method.
    virtual TCVNRoutineInstruction* GetImplementationInstruction() const { return FImplementationInstruction; }

    TCVNRoutineInstruction* FImplementationInstruction = nullptr; // not owned
};

// A method's declaration. FVirtualIndex is its slot in the class's virtual routine instructions (-1: static).
class TCVNClassRoutineDeclarationNode : public TCVNRoutineDeclarationNode {
public:
    using TCVNRoutineDeclarationNode::TCVNRoutineDeclarationNode;

    bool IsVirtual() const { return FVirtualIndex >= 0 && (FIsVirtual || FIsOverride); }

    TCVNClassTypeDeclarationNode* FClassTypeDeclaration = nullptr; // the declaring class; not owned
    int32_t FVirtualIndex = -1;
    bool FIsVirtual = false;
    bool FIsOverride = false;
    TCVNInstructionMethodType FMethodType = mtNormal;
};

// An instance or class variable of a class. An instance variable's value is the object's member FMemberIndex.
class TCVNClassVariableDeclarationNode : public TCVNDeclarationNode {
public:
    using TCVNDeclarationNode::TCVNDeclarationNode;

    TCVNTypeDeclarationNode* GetTypeDeclaration() const override { return FTypeDeclaration; }

    int32_t FMemberIndex = 0;
    TCVNTypeDeclarationNode* FTypeDeclaration = nullptr; // not owned
};

// A global variable: its value is the global slot FStackIndex.
class TCVNVariableDeclarationNode : public TCVNDeclarationNode {
public:
    using TCVNDeclarationNode::TCVNDeclarationNode;

    TCVNInstructionOperand GetReadLocation() const override { return ioGlobal; }
    int32_t GetReadStackIndex() const override { return FStackIndex; }
    TCVNTypeDeclarationNode* GetTypeDeclaration() const override { return FTypeDeclaration; }

    int32_t FStackIndex = -1;
    TCVNTypeDeclarationNode* FTypeDeclaration = nullptr; // not owned
    // An external global: its module (native application module) with the module's data, or its binding (the
    // binding data, an ICVNExternalBinding).
    ICVNExternalModule* FModule = nullptr;
    intptr_t FExternalData = 0;
};

// A property. The read, write, getter, setter and values members name a class variable or a class routine
// declaration (nil: none). An external property carries its module or its binding data instead.
class TCVNClassPropertyDeclarationNode : public TCVNDeclarationNode {
public:
    using TCVNDeclarationNode::TCVNDeclarationNode;

    TCVNTypeDeclarationNode* GetTypeDeclaration() const override { return FTypeDeclaration; }

    TCVNDeclarationNode* FReadMember = nullptr;   // not owned
    TCVNDeclarationNode* FWriteMember = nullptr;  // not owned
    TCVNDeclarationNode* FGetterMember = nullptr; // not owned
    TCVNDeclarationNode* FSetterMember = nullptr; // not owned
    TCVNDeclarationNode* FValuesMember = nullptr; // not owned
    TCVNTypeDeclarationNode* FTypeDeclaration = nullptr; // not owned
    // The index parameters' types of an array property, in order.
    std::vector<TCVNTypeDeclarationNode*> FIndexTypes;
    // An external property: its module with the module's data, or its binding (the binding data, an
    // ICVNExternalBinding).
    ICVNExternalModule* FModule = nullptr;
    intptr_t FExternalData = 0;
};

// A dynamic array type: its element type names the elements' values.
class TCVNArrayTypeDeclarationNode : public TCVNTypeDeclarationNode {
public:
    explicit TCVNArrayTypeDeclarationNode(TCVNNode* AResolver) : TCVNTypeDeclarationNode(AResolver, dtNormal) {}

    TCVNTypeDeclarationNode* FElementTypeDeclaration = nullptr; // not owned
};

// An enumerated type: its members in ordinal order.
class TCVNEnumeratedTypeDeclarationNode : public TCVNTypeDeclarationNode {
public:
    explicit TCVNEnumeratedTypeDeclarationNode(TCVNNode* AResolver) : TCVNTypeDeclarationNode(AResolver, dtNormal) {}

    // The member whose ordinal is AOrdinal; nil when none has it.
    const TCVNEnumeratedTypeMemberDeclarationNode* FindMember(int64_t AOrdinal) const
    {
        for (const TCVNEnumeratedTypeMemberDeclarationNode* member : FMembers)
            if (member->FMemberIndex == AOrdinal)
                return member;
        return nullptr;
    }

    std::vector<TCVNEnumeratedTypeMemberDeclarationNode*> FMembers; // not owned
};

// ---- Where a node stands --------------------------------------------------------------------------------------------

// The application unit of a node: the unit node found up the resolvers; nil when there is none.
TCVNApplicationUnit* CVNGetSourceUnit(const TCVNNode* ANode);
// The first routine implementation up the resolvers (not the node itself); nil when none.
TCVNRoutineImplementationNode* CVNGetEnclosingRoutineImplementation(const TCVNNode* ANode);
// The first unit block up the resolvers (not the node itself); nil when none.
TCVNUnitBlockNode* CVNGetEnclosingUnitBlock(const TCVNNode* ANode);
// The node itself when it is a routine implementation or a unit block, else its enclosing routine implementation,
// else its enclosing unit block.
TCVNNode* CVNGetEnclosingRoutine(TCVNNode* ANode);
// A routine's name as traces and the debugger show it: "Class.Routine" for a method, else the routine's name.
String CVNRoutineDisplayName(const TCVNRoutineImplementationNode* ARoutine);
