// The nodes the runtime reads besides the instructions and the node base: the kinds of unit block, routine
// declarations, class variables and properties, and the array and enumerated types the debugger names values by.
// Only what traces, the debugger and native-side calls need is here; the compiler completes these classes with
// parsing, checking and code generation.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "language/syntax/cvndeclnode.h"
#include "language/syntax/cvnunitnode.h"
#include "vm/cvnmemberinfo.h"
#include "vm/cvnroutineinfo.h"

class TCVNApplicationUnit;
class TCVNRoutineInstruction;

// A unit's initialization and finalization blocks and the program's main block.
class TCVNUnitInitializationNode : public TCVNUnitBlockNode {
public:
    using TCVNUnitBlockNode::TCVNUnitBlockNode;
    TCVNSiteRole GetSiteRole() const override { return srInitialization; }
    std::u16string_view GetBlockKeyword() const override { return u"initialization"; }
    bool IsBlockEnd(const TCVNNodeBuilder& ABuilder) const override;
    String GetJavaScriptName(bool ACompressed) const override { return ACompressed ? u"$ui" : u"init"; }
};

class TCVNUnitFinalizationNode : public TCVNUnitBlockNode {
public:
    using TCVNUnitBlockNode::TCVNUnitBlockNode;
    TCVNSiteRole GetSiteRole() const override { return srFinalization; }
    std::u16string_view GetBlockKeyword() const override { return u"finalization"; }
    String GetJavaScriptName(bool ACompressed) const override { return ACompressed ? u"$uf" : u"final"; }
};

// Also records the line of its "end".
class TCVNProgramBlockNode : public TCVNUnitBlockNode {
public:
    using TCVNUnitBlockNode::TCVNUnitBlockNode;
    TCVNSiteRole GetSiteRole() const override { return srProgramBlock; }
    std::u16string_view GetBlockKeyword() const override { return u"begin"; }
    void Build(TCVNNodeBuilder& ABuilder) override;
};

// A routine's declaration: its implementation's instruction is what runs. It carries the routine's run-time
// descriptor (the TCVNRoutineInfo base).
class TCVNRoutineDeclarationNode : public TCVNSectionDeclarationNode, public TCVNRoutineInfo {
public:
    using TCVNSectionDeclarationNode::TCVNSectionDeclarationNode;

    // The routine instruction of the implementation; nil for an abstract method.
    virtual TCVNRoutineInstruction* GetImplementationInstruction() const { return FImplementationInstruction; }
    // The declared parameters in order with the result last, and whether a result is declared (the compiler's
    // declaration nodes answer them): a call of a method that is abstract where the program names it takes its frame
    // from them, and calls of external routines the defaults of omitted arguments.
    virtual void GetParameterDeclarations(std::vector<TCVNDeclarationNode*>&) const {}
    virtual bool GetHasResult() const { return false; }
};

// A method's declaration. FVirtualIndex (of its descriptor) is its slot in the class's virtual routine instructions
// (-1: static); FIsVirtual and FIsOverride (also of its descriptor) say how it was declared.
class TCVNClassRoutineDeclarationNode : public TCVNRoutineDeclarationNode {
public:
    using TCVNRoutineDeclarationNode::TCVNRoutineDeclarationNode;

    TCVNClassTypeDeclarationNode* FClassTypeDeclaration = nullptr; // the declaring class; not owned
    TCVNInstructionMethodType FMethodType = mtNormal;
};

// An instance or class variable of a class. An instance variable's value is the object's member FMemberIndex (of its
// descriptor).
class TCVNClassVariableDeclarationNode : public TCVNDeclarationNode, public TCVNClassVariableInfo {
public:
    using TCVNDeclarationNode::TCVNDeclarationNode;

    TCVNTypeDeclarationNode* GetTypeDeclaration() const override { return FTypeDeclaration; }

    TCVNTypeDeclarationNode* FTypeDeclaration = nullptr; // not owned
};

// A global variable: its value is the global slot FStackIndex (of its descriptor). An external global keeps in
// FExternalData, with a module (the declaration's FModule) the module's handle, else the binding's ExternalData (an
// ICVNExternalBinding).
class TCVNVariableDeclarationNode : public TCVNSectionDeclarationNode, public TCVNVariableInfo {
public:
    explicit TCVNVariableDeclarationNode(TCVNNode* AResolver, TCVNDeclarationType ADeclarationType = dtNormal)
        : TCVNSectionDeclarationNode(AResolver, ADeclarationType)
    {
    }

    TCVNInstructionOperand GetReadLocation() const override { return ioGlobal; }
    int32_t GetReadStackIndex() const override { return FStackIndex; }
    TCVNTypeDeclarationNode* GetTypeDeclaration() const override { return FTypeDeclaration; }
    ICVNExternalModule* GetExternalModule() const override;

    TCVNTypeDeclarationNode* FTypeDeclaration = nullptr; // not owned
};

// A property. The read, write, getter, setter and values members name a class variable or a class routine
// declaration (nil: none); its descriptor answers them as the run-time members they are. An external property
// carries in FExternalData (of its descriptor), with a module (the declaration's FModule) the module's handle, else
// the binding's ExternalData (an ICVNExternalBinding).
class TCVNClassPropertyDeclarationNode : public TCVNDeclarationNode, public TCVNClassPropertyInfo {
public:
    using TCVNDeclarationNode::TCVNDeclarationNode;

    TCVNTypeDeclarationNode* GetTypeDeclaration() const override { return FTypeDeclaration; }
    // The reference flag (an override that does not set it takes the overridden property's).
    virtual bool GetIsReference() const { return FIsReference; }
    TCVNPropertyMember GetAccessorMember(TCVNPropertyAccessor AAccessor) const override;
    ICVNExternalModule* GetExternalModule() const override;
    String GetPropertyName() const override { return FIdentifier; }
    // By the declared type's base type, in the second form for a reference property.
    int32_t GetPropertyTypeCode() const override;

    bool FIsPublished = false; // declared in a published section: reflection reaches it
    bool FIsReference = false;
    TCVNDeclarationNode* FReadMember = nullptr;   // not owned
    TCVNDeclarationNode* FWriteMember = nullptr;  // not owned
    TCVNDeclarationNode* FGetterMember = nullptr; // not owned
    TCVNDeclarationNode* FSetterMember = nullptr; // not owned
    TCVNDeclarationNode* FValuesMember = nullptr; // not owned
    TCVNTypeDeclarationNode* FTypeDeclaration = nullptr; // not owned
    // The index parameters' types of an array property, in order.
    std::vector<TCVNTypeDeclarationNode*> FIndexTypes;
};

// A dynamic array type: its element type names the elements' values.
class TCVNArrayTypeDeclarationNode : public TCVNTypeDeclarationNode {
public:
    // The base type is set by the maker (btArray for the compiler's array types).
    explicit TCVNArrayTypeDeclarationNode(TCVNNode* AResolver) : TCVNTypeDeclarationNode(AResolver, dtNormal) {}

    TCVNTypeDeclarationNode* GetElementTypeDeclaration() const override { return FElementTypeDeclaration; }
    TCVNTypeInfo* GetArrayElementTypeInfo() const override { return FElementTypeDeclaration; }
    int32_t GetDimensions() const override { return 1; }
    TCVNBaseTypes GetAssignableElementBaseTypes() const override
    {
        return FElementTypeDeclaration ? FElementTypeDeclaration->GetAssignableBaseTypes() : 0;
    }
    bool IsElementAssignableFrom(const TCVNTypeDeclarationNode* AElementType) const override
    {
        return FElementTypeDeclaration && FElementTypeDeclaration->IsAssignableFrom(AElementType);
    }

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

    bool GetOrdinalName(int64_t AOrdinal, String& AName) const override
    {
        const TCVNEnumeratedTypeMemberDeclarationNode* member = FindMember(AOrdinal);
        if (member)
            AName = member->FIdentifier;
        return member != nullptr;
    }

    std::vector<TCVNEnumeratedTypeMemberDeclarationNode*> FMembers; // not owned
};

// ---- Where a code site stands ---------------------------------------------------------------------------------------

// The application unit of a site's node: the unit node found up the resolvers; nil when there is none.
TCVNApplicationUnit* CVNGetSourceUnit(const TCVNCodeSite* ASite);
// The first routine implementation up the resolvers (not the node itself); nil when none.
TCVNRoutineImplementationNode* CVNGetEnclosingRoutineImplementation(const TCVNCodeSite* ASite);
// A routine's name as traces and the debugger show it: "Class.Routine" for a method, else the routine's name.
String CVNRoutineDisplayName(const TCVNRoutineImplementationNode* ARoutine);
// The unit of the context's last stop (its step unit); nil when the stop lies in none.
class TCVNExecutionContext;
TCVNApplicationUnit* CVNStepUnit(const TCVNExecutionContext& AContext);
