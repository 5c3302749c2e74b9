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
#include "language/syntax/cvncompilehelpers.h"
#include "language/syntax/cvnnode.h"
#include "vm/cvnclassinfo.h"
#include "vm/cvninstruction.h"

class TCVNRoutineInstruction;
class TCVNTypeDeclarationNode;
class TCVNParameterDeclarationNodes;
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
// is in its bound declaration's reference list exactly once; checking it asks its scope (or its resolver, which
// passes the request up the chain) to bind it.
class TCVNReferenceNode : public TCVNNode {
public:
    using TCVNNode::TCVNNode;
    ~TCVNReferenceNode() override;

    // A different name (compared exactly) unbinds the reference first.
    virtual void SetIdentifier(const String& AIdentifier);
    // Code insight: the names the reference could take, from its resolve scope or else its resolver.
    virtual void AddSuggestions(TCVNSuggestionList& AList);
    // Hooks around the lookup of Check.
    virtual void BeforeResolve() {}
    virtual void AfterResolve() {}
    // The other reference's name and binding.
    virtual void Assign(const TCVNReferenceNode& AReference);

    // The reference itself when the position lies on its identifier.
    TCVNNode* GetNodeAt(int32_t ALine, int32_t AColumn) override;
    // Nothing for an empty or bound reference; otherwise BeforeResolve, the lookup, the check of a bound
    // declaration that has not been resolved yet (types and constants used before their own check), AfterResolve.
    void Check() override;
    // Binds to ADeclaration (nil unbinds), keeping the declarations' reference lists up to date.
    void SetDeclaration(TCVNDeclarationNode* ADeclaration) override;
    void DeclarationRemoved(TCVNDeclarationNode* ADeclaration) override;

    const String& Identifier() const { return FIdentifier; }
    TCVNDeclarationNode* Declaration() const { return FDeclaration; }

    String FIdentifier;
    TCVNDeclarationNode* FDeclaration = nullptr; // not owned
};

class TCVNDeclarationNode : public TCVNNode {
public:
    explicit TCVNDeclarationNode(TCVNNode* AResolver);
    // Leaves the resolver's scope table and unbinds every reference first.
    ~TCVNDeclarationNode() override;

    String GetSiteName() const override { return FIdentifier; }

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
    // What a call of the declared item passes: the parameter at AIndex (routines and routine types answer); nil
    // when there is none.
    virtual TCVNDeclarationNode* GetParameterAt(int32_t) const { return nullptr; }
    // The parameter list a call of the declared item is matched against (routines, methods, routine types); nil
    // when it has none.
    virtual TCVNParameterDeclarationNodes* GetParameterList() const { return nullptr; }
    // Whether using the name gives a value (a function, a variable); without a type, none.
    virtual bool HasResult() const { return GetTypeDeclaration() != nullptr; }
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
    // The module that serves an external declaration (nil: the native class binding serves it, or not external).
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

class TCVNUnitSectionNode;

// A declaration at the level of a unit or program section: constants, types, global variables, routines, classes,
// built-in routines. Internal declarations are the language's own (the predeclared environment); external ones are
// bound to native code or browser objects and keep apart from the others.
class TCVNSectionDeclarationNode : public TCVNDeclarationNode {
public:
    TCVNSectionDeclarationNode(TCVNNode* AResolver, TCVNDeclarationType ADeclarationType)
        : TCVNDeclarationNode(AResolver), FDeclarationType(ADeclarationType)
    {
    }

    // The section the declaration belongs to (its resolver); nil when the resolver is no section.
    TCVNUnitSectionNode* GetUnitSection() const;
    // The section is a unit or program implementation.
    bool IsImplementation() const;
    TCVNDeclarationType GetDeclarationType() const { return FDeclarationType; }
    void SetDeclarationType(TCVNDeclarationType AValue) { FDeclarationType = AValue; }

    virtual void SetEmitIdentifier(const String& AIdentifier) { FEmitIdentifier = AIdentifier; }
    // An external declaration referenced from a non-external one, or the reverse, is reported at the reference.
    virtual void CheckExternalReference(const TCVNReferenceNode* AReference);
    // The member pass (class types resolve their members first).
    virtual void ResolveMemberDeclarations() { FMemberDeclarationsResolved = true; }
    // Routine declarations report a missing implementation.
    virtual void CheckImplementation() {}
    // Class types create the default-value instructions of their members.
    virtual void EmitDefaultInstructions() {}
    // "emit" and "module" clauses belong to external declarations: reported (at the current token) otherwise.
    void CheckKeywordAllowed(const TCVNNodeBuilder& ABuilder) const;

    // Internal and external declarations always count as referenced.
    bool TracksReferences() const override { return FDeclarationType == dtNormal; }
    bool IsEmitted() const override { return FDeclarationType != dtExternal && FReferenced; }
    // External declarations are named in JavaScript by their emit identifier (else their identifier), as written.
    void AssignJavaScriptIdentifier(bool ACompress) override;
    // A normal declaration's name is qualified by its unit's or program's JavaScript identifier.
    String GetFullJavaScriptIdentifier() const override;

    String FEmitIdentifier;
    TCVNDeclarationType FDeclarationType;
    bool FMemberDeclarationsResolved = false;
};

// The base of every type: its base type decides the typing rules (assignment, type casts, categories) that the
// expressions, parameters and built-in routines ask. Subclasses refine some of them (class ancestry, array element
// types).
class TCVNTypeDeclarationNode : public TCVNSectionDeclarationNode, public TCVNTypeInfo {
public:
    using TCVNSectionDeclarationNode::TCVNSectionDeclarationNode;

    // The type's descriptor names it by its identifier.
    String GetTypeName() const override { return FIdentifier; }

    // Records the position and whether the conditional symbol "RTTI" is defined; subclasses parse the rest.
    void Build(TCVNNodeBuilder& ABuilder) override;
    TCVNTypeDeclarationNode* GetTypeDeclaration() const override { return const_cast<TCVNTypeDeclarationNode*>(this); }
    uint8_t GetValueType() const override;
    TCVNDeclarationInfoType GetDeclarationInfoType() const override { return diType; }

    // The base-type ordinal (the debugger reports it for values of this type).
    int32_t GetBaseType() const override { return FBaseType; }
    TCVNBaseType BaseType() const { return static_cast<TCVNBaseType>(GetBaseType()); }

    virtual TCVNTypeDeclarationNode* GetConcreteTypeDeclaration() const
    {
        return const_cast<TCVNTypeDeclarationNode*>(this);
    }
    virtual TCVNTypeDeclarationNode* GetElementTypeDeclaration() const { return nullptr; }
    virtual int32_t GetDimensions() const { return 0; }
    // The same concrete declaration; False for nil.
    virtual bool IsSameType(const TCVNTypeDeclarationNode* AType) const;
    virtual bool IsCompatibleType(const TCVNTypeDeclarationNode* AType) const { return IsSameType(AType); }

    // Operator typing by the own base type (the left operand's, or a unary operand's): the base types allowed as
    // that operand, those accepted on the right, and the base type of the result for a right (or, unary, expected)
    // base type (btNone when the combination is not allowed).
    virtual TCVNBaseTypes GetLeftOperandTypes(TCVNExprOperation AOperation) const;
    bool IsLeftOperandAllowed(TCVNExprOperation AOperation) const
    {
        return BaseTypeIn(BaseType(), GetLeftOperandTypes(AOperation));
    }
    virtual TCVNBaseTypes GetRightOperandTypes(TCVNExprOperation AOperation) const;
    bool IsRightOperandAllowed(TCVNExprOperation AOperation, TCVNBaseType ABaseType) const
    {
        return BaseTypeIn(ABaseType, GetRightOperandTypes(AOperation));
    }
    bool IsRightOperandTypeAllowed(TCVNExprOperation AOperation, const TCVNTypeDeclarationNode* AType) const
    {
        return AType && IsRightOperandAllowed(AOperation, AType->BaseType());
    }
    virtual TCVNBaseType GetResultBaseType(TCVNExprOperation AOperation, TCVNBaseType ARight) const;
    TCVNBaseType GetResultBaseTypeFor(TCVNExprOperation AOperation, const TCVNTypeDeclarationNode* AType) const
    {
        return AType ? GetResultBaseType(AOperation, AType->BaseType()) : btNone;
    }

    // Assignment and type casts.
    virtual TCVNBaseTypes GetAssignableBaseTypes() const;
    virtual bool IsAssignableFrom(const TCVNTypeDeclarationNode* AType) const;
    virtual TCVNBaseTypes GetAssignableElementBaseTypes() const { return 0; }
    virtual bool IsElementAssignableFrom(const TCVNTypeDeclarationNode*) const { return false; }
    // The type both sides can be assigned to: this one when it accepts AType (or AType is nil), else AType when it
    // accepts this one, else this one.
    TCVNTypeDeclarationNode* GetCommonType(TCVNTypeDeclarationNode* AType);
    virtual TCVNBaseTypes GetCastableBaseTypes() const;
    virtual bool IsCastableFrom(const TCVNTypeDeclarationNode* AType) const;

    // Categories: the set, and the test of the own base type against it.
    static TCVNBaseTypes GetNumericTypes();
    static TCVNBaseTypes GetOrdinalTypes();
    static TCVNBaseTypes GetTextTypes();
    static TCVNBaseTypes GetBooleanTypes();
    static TCVNBaseTypes GetCharTypes();
    static TCVNBaseTypes GetDateTimeTypes();
    static TCVNBaseTypes GetNilableTypes();
    static TCVNBaseTypes GetArrayTypes();
    static TCVNBaseTypes GetInstanceTypes();
    static TCVNBaseTypes GetMethodTypes();
    static TCVNBaseTypes GetVariantTypes();
    bool IsNumeric() const { return BaseTypeIn(BaseType(), GetNumericTypes()); }
    bool IsOrdinal() const { return BaseTypeIn(BaseType(), GetOrdinalTypes()); }
    bool IsText() const { return BaseTypeIn(BaseType(), GetTextTypes()); }
    bool IsBoolean() const { return BaseTypeIn(BaseType(), GetBooleanTypes()); }
    bool IsChar() const { return BaseTypeIn(BaseType(), GetCharTypes()); }
    bool IsDateTime() const { return BaseTypeIn(BaseType(), GetDateTimeTypes()); }
    bool IsNilable() const { return BaseTypeIn(BaseType(), GetNilableTypes()); }
    bool IsArray() const { return BaseTypeIn(BaseType(), GetArrayTypes()); }
    bool IsInstance() const { return BaseTypeIn(BaseType(), GetInstanceTypes()); }
    bool IsMethod() const { return BaseTypeIn(BaseType(), GetMethodTypes()); }
    bool IsVariant() const { return BaseTypeIn(BaseType(), GetVariantTypes()); }

    // The identifier equals ATypeName ignoring case (class types also accept an ancestor's name).
    virtual bool OfType(const String& ATypeName) const;

    bool FIncludeRTTI = false;
    TCVNBaseType FBaseType = btNone;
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

    // Binds the body to its declaration (the section does it for every body before it checks any); nothing here.
    virtual void BindDeclaration() {}
    // The class of a method body; nil for a plain routine.
    virtual TCVNClassTypeDeclarationNode* GetClassTypeDeclaration() const { return nullptr; }
    virtual TCVNInstructionMethodType GetMethodType() const { return mtNormal; }
    // The parameters (result included) and then the local variables, in declaration order; each answers its frame
    // slot with GetReadStackIndex (-1: none) and its type with GetTypeDeclaration.
    virtual void GetFrameDeclarations(std::vector<TCVNDeclarationNode*>& ADeclarations) const
    {
        ADeclarations.insert(ADeclarations.end(), FFrameDeclarations.begin(), FFrameDeclarations.end());
    }

    // What the routine instruction is made from (the compiler's routine nodes answer these): the slots the frame
    // needs, the parameter declarations in order with the result last, whether a result is declared, the
    // instruction of the local variables' defaults (nil: none) and the body's block node.
    virtual int32_t GetLastStackIndex() const { return FLastStackIndex; }
    // A new frame slot (expression temporaries take theirs when they are checked): the counter, then incremented.
    virtual int32_t NextStackIndex() { return FLastStackIndex++; }
    virtual void GetParameterDeclarations(std::vector<TCVNDeclarationNode*>&) const {}
    virtual bool GetHasResult() const { return false; }
    virtual TCVNInstructionPtr CreateVariableDefaultInstructions() { return nullptr; }
    virtual TCVNNode* GetBodyBlock() const { return nullptr; }

    // The code site of the body: a plain routine's, a method's or a destructor's, named "Class.Routine" for a method;
    // its frame's variables are the frame declarations.
    TCVNSiteRole GetSiteRole() const override;
    String GetRoutineDisplayName() const override;
    void GetFrameVariables(std::vector<TCVNFrameVariable>& AVariables) const override;

    std::vector<TCVNDeclarationNode*> FFrameDeclarations; // not owned
    int32_t FLastStackIndex = 0; // the frame's slots given out so far
};

// A class declaration. It carries the class's run-time descriptor (the TCVNClassInfo base): the compiler fills the
// descriptor's layout, virtual table and defaults as it compiles the class, and the virtual machine reads only that.
class TCVNClassTypeDeclarationNode : public TCVNTypeDeclarationNode, public TCVNClassInfo {
public:
    TCVNClassTypeDeclarationNode(TCVNNode* AResolver, TCVNDeclarationType ADeclarationType);
    ~TCVNClassTypeDeclarationNode() override;

    // The declaration that stands for this class (a forward declaration answers its full one); the class itself here.
    virtual const TCVNClassTypeDeclarationNode* GetConcreteClassTypeDeclaration() const { return this; }
    // The ancestor's declaration, nil for a class without one.
    virtual TCVNClassTypeDeclarationNode* GetAncestorClassTypeDeclaration() const
    {
        return FAncestorClassTypeDeclaration;
    }
    void SetHeapIndex(int32_t AIndex) override { FHeapIndex = AIndex; }
    // A class name used as a value reads the class value from its global slot.
    void SetStackIndex(int32_t AIndex) override { FStackIndex = AIndex; }
    TCVNInstructionOperand GetReadLocation() const override { return ioGlobal; }
    int32_t GetReadStackIndex() const override { return FStackIndex; }
    // True when AClass is this class or descends from it (AClass nil answers False).
    bool IsCompatibleType(const TCVNClassTypeDeclarationNode* AClass) const { return IncludesClass(AClass); }
    using TCVNTypeDeclarationNode::IsCompatibleType;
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
    // The metaclass a class name has when it is used as a value (made by the class declarations); nil until then.
    virtual TCVNTypeDeclarationNode* GetAutoMetaClassTypeDeclaration() const { return nullptr; }

    // The descriptor's name and ancestor are the declaration's, and it looks up the declaration's members.
    String GetClassName() const override { return FIdentifier; }
    const TCVNClassInfo* GetConcreteClassInfo() const override { return GetConcreteClassTypeDeclaration(); }
    TCVNClassInfo* GetAncestorClassInfo() const override { return GetAncestorClassTypeDeclaration(); }
    int32_t GetPublishedPropertyCount() const override;
    TCVNClassPropertyInfo* GetPublishedProperty(int32_t AIndex) const override;
    TCVNClassPropertyInfo* FindPublishedProperty(std::u16string_view AName) const override;
    TCVNRoutineInfo* FindRoutineInfo(std::u16string_view AName) const override;
    TCVNClassVariableInfo* FindVariableInfo(std::u16string_view AName) const override;
    TCVNVariableInfo* GetDesignerInstanceVariable() const override;
    void GetValueMembers(std::vector<TCVNValueMember>& AMembers) const override;

    TCVNClassTypeDeclarationNode* FAncestorClassTypeDeclaration = nullptr; // not owned
    // The published properties of the class and its ancestors (ancestors' first; an overriding property in the place
    // of the one it overrides), as reflection lists them.
    std::vector<TCVNClassPropertyDeclarationNode*> FPublishedPropertyDeclarations; // not owned
    int32_t FStackIndex = -1;
};

// The class declaration whose descriptor AClass is; every class descriptor of a compiled program is one. Nil for nil.
inline TCVNClassTypeDeclarationNode* ClassDeclarationOf(const TCVNClassInfo* AClass)
{
    return static_cast<TCVNClassTypeDeclarationNode*>(const_cast<TCVNClassInfo*>(AClass));
}

class TCVNEnumeratedTypeMemberDeclarationNode : public TCVNDeclarationNode {
public:
    using TCVNDeclarationNode::TCVNDeclarationNode;

    // A member used as a value reads its ordinal from its global slot.
    void SetStackIndex(int32_t AIndex) override { FStackIndex = AIndex; }
    TCVNInstructionOperand GetReadLocation() const override { return ioGlobal; }
    int32_t GetReadStackIndex() const override { return FStackIndex; }

    int32_t FMemberIndex = 0; // the ordinal value
    int32_t FStackIndex = -1;
};
