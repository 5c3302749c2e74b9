// Class types as the compiler builds them from source: the class declaration with its ancestor, name table,
// instance layout, virtual method table and default/published property lists; its members (fields, methods,
// properties) with their visibility and override rules; the references that find a class, an overridden method or
// property, and the members a property reads and writes through; the automatic metaclass of every class and the
// members of the predeclared root classes.
//
// The runtime reads these nodes through the classes of cvndeclnode.h and cvnruntimenodes.h, which they derive from;
// the fields those declare (virtual index, member index, read and write members ...) are filled here.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "foundation/cvnstring.h"
#include "language/syntax/cvndecltable.h"
#include "language/app/cvnexternalapi.h"
#include "language/syntax/cvnparamdecl.h"
#include "language/syntax/cvnroutineimpl.h"
#include "language/syntax/cvnruntimenodes.h"
#include "language/syntax/cvnsectiondecl.h"
#include "language/syntax/cvntyperef.h"

class TCVNClassDeclarationNode;
class TCVNPropertyDeclarationNode;
class TCVNClassMethodDeclarationNode;
class TCVNRoutineInstruction;

enum TCVNClassMemberType : uint8_t { mtInstance = 0, mtClass = 1 };
// Members written before any scope keyword are msAutoPublic.
enum TCVNClassMemberScope : uint8_t { msPrivate = 0, msProtected = 1, msPublic = 2, msAutoPublic = 3, msPublished = 4 };

// What every member of a class declaration adds to its declaration node: instance or class member, visibility,
// and whether it may serve a property as its read, write, get, set or values member.
class TCVNClassMember {
public:
    TCVNClassMember(TCVNClassMemberScope AScope, TCVNClassMemberType AMemberType)
        : FMemberType(AMemberType), FScope(AScope)
    {
    }
    virtual ~TCVNClassMember() = default;

    virtual TCVNDeclarationNode* MemberNode() = 0;
    // The class that declares the member (its resolver).
    TCVNClassDeclarationNode* GetOwnerClass();
    // A member that needs an implementation and has none reports it.
    virtual void CheckImplemented() {}
    // Whether the member may serve the property in each role; each first checks the member.
    virtual bool IsReadCompatible(TCVNPropertyDeclarationNode&);
    virtual bool IsWriteCompatible(TCVNPropertyDeclarationNode&);
    virtual bool IsGetterCompatible(TCVNPropertyDeclarationNode&);
    virtual bool IsSetterCompatible(TCVNPropertyDeclarationNode&);
    virtual bool IsValuesCompatible(TCVNPropertyDeclarationNode&);
    // "The %s scope is not allowed in external classes" for a private, protected or published member of an external
    // class (reported once, where the member is built).
    bool InExternalClass();

    TCVNClassMemberType FMemberType;
    TCVNClassMemberScope FScope;
};

// The member of a declaration node; nil for other nodes.
TCVNClassMember* CVNClassMemberOf(TCVNNode* ANode);

// The members of a class in declaration order (owning); its resolver is the class.
class TCVNClassMemberDeclarationNodes : public TCVNNodes {
public:
    using TCVNNodes::TCVNNodes;

    TCVNClassDeclarationNode* GetClass() const;
    TCVNDeclarationNode* GetMemberDeclaration(int32_t AIndex) const
    {
        return static_cast<TCVNDeclarationNode*>(GetNode(AIndex));
    }
    template <class T> T* Append(std::unique_ptr<T> AMember)
    {
        T* member = AMember.get();
        Add(std::move(AMember));
        return member;
    }
    class TCVNFieldDeclarationNode* AddVariableDeclaration(TCVNClassMemberScope AScope, TCVNClassMemberType AType);
    TCVNClassMethodDeclarationNode* AddFunctionDeclaration(TCVNClassMemberScope AScope, TCVNClassMemberType AType);
    TCVNClassMethodDeclarationNode* AddProcedureDeclaration(TCVNClassMemberScope AScope, TCVNClassMemberType AType);
    TCVNClassMethodDeclarationNode* AddConstructorDeclaration(TCVNClassMemberScope AScope);
    TCVNClassMethodDeclarationNode* AddDestructorDeclaration(TCVNClassMemberScope AScope);
    TCVNPropertyDeclarationNode* AddPropertyDeclaration(TCVNClassMemberScope AScope, TCVNClassMemberType AType);

    // The class body up to "end": scope keywords, variable groups, methods, properties.
    void Build(TCVNNodeBuilder& ABuilder) override;
    // One group: [class] a, b: Type [= default];
    void ParseVariableDeclarations(TCVNNodeBuilder& ABuilder, TCVNClassMemberScope AScope);
};

// A reference to a class type by name: accepts class types only.
class TCVNClassTypeReferenceNode : public TCVNReferenceNode {
public:
    using TCVNReferenceNode::TCVNReferenceNode;

    TCVNClassTypeDeclarationNode* GetClassTypeDeclaration() const;
    // The identifier (else the expectation error); moves past it.
    void Build(TCVNNodeBuilder& ABuilder) override;
    bool Matches(TCVNNode* ADeclaration) override;
    // "Expected a class type reference, instead found %s".
    void AfterResolve() override;
    // "TExternalObject" for an external class, "TObject" for any other.
    void SetDefaultAncestor();
};

// The class of a "class of" type: never counts as a use of the class.
class TCVNMetaClassTypeReferenceNode : public TCVNClassTypeReferenceNode {
public:
    using TCVNClassTypeReferenceNode::TCVNClassTypeReferenceNode;
};

// The ancestor of a class. Besides the class type rules it refuses the class itself and an ancestry that leads back
// to the class (then the class has no ancestor, so that no walk up the chain can loop).
class TCVNAncestorClassTypeReferenceNode : public TCVNClassTypeReferenceNode {
public:
    TCVNAncestorClassTypeReferenceNode(TCVNNode* AResolver, TCVNClassDeclarationNode* AClass)
        : TCVNClassTypeReferenceNode(AResolver), FDescendantClassTypeDeclaration(AClass)
    {
    }
    void AfterResolve() override;

    TCVNClassDeclarationNode* FDescendantClassTypeDeclaration; // not owned
};

// The metaclass of a class used as a value ("__Class__Of__" and the class's name); kept by the class's section.
class TCVNAutoMetaClassTypeDeclarationNode : public TCVNMetaClassTypeDeclarationNode {
public:
    using TCVNMetaClassTypeDeclarationNode::TCVNMetaClassTypeDeclarationNode;
    bool IsSuggested() const override { return false; }
    bool TracksReferences() const override { return false; }
    String GetFullJavaScriptIdentifier() const override;
};

// "T = class of C": a class-reference type.
class TCVNClassOfTypeDeclarationNode : public TCVNMetaClassTypeDeclarationNode {
public:
    TCVNClassOfTypeDeclarationNode(TCVNNode* AResolver, TCVNDeclarationType AType);
    ~TCVNClassOfTypeDeclarationNode() override;

    void Build(TCVNNodeBuilder& ABuilder) override;
    void ResolveDeclaration() override;
    String GetAsString() const override;
    TCVNNode* GetNodeAt(int32_t ALine, int32_t AColumn) override;

    std::unique_ptr<TCVNMetaClassTypeReferenceNode> FClassTypeReference;
};

// A class type declared in source, or one of the predeclared root classes.
class TCVNClassDeclarationNode : public TCVNClassTypeDeclarationNode {
public:
    TCVNClassDeclarationNode(TCVNNode* AResolver, TCVNDeclarationType ADeclarationType);
    ~TCVNClassDeclarationNode() override;

    // ---- Parsing ------------------------------------------------------------------------------------------------
    void Build(TCVNNodeBuilder& ABuilder) override;
    bool AtMembersEnd(const TCVNNodeBuilder& ABuilder) const;

    // ---- Scope --------------------------------------------------------------------------------------------------
    TCVNDeclarationNode* FindDeclaration(const String& AIdentifier) override;
    void AddDeclaration(TCVNDeclarationNode* ADeclaration) override;
    bool RemoveDeclaration(TCVNDeclarationNode* ADeclaration) override;
    void ResolveReference(TCVNReferenceNode* AReference) override;
    void ResolveReferenceExpr(TCVNReferenceExprNode* AReference) override;
    void AddReferenceSuggestions(TCVNReferenceNode* AReference, TCVNSuggestionList& ASuggestions) override;
    void AddReferenceExprSuggestions(TCVNNode* AReference, TCVNSuggestionList& ASuggestions) override;
    // The first declaration of the name in this class, else in the nearest ancestor that has one.
    TCVNDeclarationNode* FindInheritedDeclaration(const String& AIdentifier) const;
    TCVNDeclarationNode* FindRoutineDeclaration(std::u16string_view AIdentifier) const override;
    TCVNDeclarationNode* FindPropertyDeclaration(std::u16string_view AIdentifier) const override;
    TCVNDeclarationNode* FindVariableDeclaration(std::u16string_view AIdentifier) const override;
    void GetValueMemberDeclarations(std::vector<TCVNDeclarationNode*>& AList) const override;
    TCVNTypeDeclarationNode* GetAutoMetaClassTypeDeclaration() const override;

    // ---- Ancestry and typing ------------------------------------------------------------------------------------
    TCVNClassDeclarationNode* GetAncestorClass() const;
    // An ancestor (the class itself excluded) has the name / is the class.
    bool DescendsFrom(const String& AName) const;
    bool DescendsFrom(const TCVNClassTypeDeclarationNode* AClass) const;
    bool OfType(const String& ATypeName) const override;
    using TCVNClassTypeDeclarationNode::IsCompatibleType;
    bool IsCompatibleType(const TCVNTypeDeclarationNode* AType) const override;
    bool IsAssignableFrom(const TCVNTypeDeclarationNode* AType) const override;
    bool IsCastableFrom(const TCVNTypeDeclarationNode* AType) const override;

    // ---- Phases -------------------------------------------------------------------------------------------------
    void ResolveDeclaration() override;
    void CheckDeclaration() override;
    void ResolveMemberDeclarations() override;
    void CheckImplementation() override;
    void CheckReferences() override;
    void EmitDefaultInstructions() override;
    bool TracksReferences() const override;
    // Expressions inside the class's own method bodies are no use of it.
    bool IsUseExpr(const TCVNExprNode* AExpr) const override;
    // Metaclass references never count; a type reference only as a member type of a class that tracks no
    // references (the designer class).
    bool IsUseReference(const TCVNReferenceNode* AReference) const override;
    bool IsEmitted() const override;
    void AssignJavaScriptIdentifier(bool ACompress) override;
    // The routine instruction of every virtual index (an unimplemented method's abstract instruction).
    void BuildVirtualRoutineInstructions();
    // Each abstract method of the virtual table: "Creating an instance of the %s class containing the abstract
    // method %s" at the reference.
    void CheckAbstractInstantiation(const TCVNNode* AReference);
    // The default-value instructions of the members of that type, the ancestors' first.
    void AddDefaultInstructions(TCVNClassMemberType AMemberType, TCVNInstructions& AInstructions);
    int32_t GetAncestorLastMemberIndex() const;
    // The 1-based position of the method among the declarations of its name, the ancestors' counted too unless
    // the method is private.
    int32_t GetOverloadOrdinal(const TCVNDeclarationNode* ARoutine) const;
    // The first event property of the default list; nil when none.
    TCVNPropertyDeclarationNode* GetDefaultEventPropertyDeclaration() const;

    // ---- JavaScript ---------------------------------------------------------------------------------------------
    // The constructor function, the prototype with its run-time type information and the initializer; the root
    // classes' support code. External classes write nothing.
    void EmitJavaScript(TCVNJavaScriptEmitter& AEmitter) override;

    // ---- Code insight -------------------------------------------------------------------------------------------
    String GetAsString() const override;
    TCVNDeclarationInfoType GetDeclarationInfoType() const override { return diClass; }
    bool IsPredeclared() const override { return FPredeclared; }
    TCVNNode* GetNodeAt(int32_t ALine, int32_t AColumn) override;

    // The table goes last: members leave it when they go.
    std::unique_ptr<TCVNDeclarationNodesTable> FDeclarationsTable;
    std::unique_ptr<TCVNAncestorClassTypeReferenceNode> FAncestorClassTypeReference;
    std::unique_ptr<TCVNClassMemberDeclarationNodes> FMemberDeclarations;
    TCVNAutoMetaClassTypeDeclarationNode* FAutoMetaClassTypeDeclaration = nullptr; // owned by the section
    // The virtual method table (position = virtual index) and the default properties, inherited entries first.
    std::vector<TCVNClassMethodDeclarationNode*> FVirtualRoutineDeclarations;
    std::vector<TCVNPropertyDeclarationNode*> FDefaultPropertyDeclarations;
    TCVNExternalMemberRef FExternalMember; // the in-process binding's class, kept while bound
    bool FMembersResolving = false;
    bool FPredeclared = false; // a root class of the language: nothing of it is bound to native code

private:
    void EmitObjectSupport(TCVNJavaScriptEmitter& AEmitter);
    void EmitExceptionSupport(TCVNJavaScriptEmitter& AEmitter);
    void CreateAutoMetaClass();
    void AddExternalPropertyAccessors();
    void BindExternal();
    void CheckDefaultArrayProperties();
    void CheckDefaultEventProperties();
    bool IsDeclaredInUnitOf(const TCVNNode* ANode) const;
};

// A field: an instance variable (a member slot of every instance) or a class variable (a global slot).
class TCVNFieldDeclarationNode : public TCVNClassVariableDeclarationNode, public TCVNClassMember {
public:
    TCVNFieldDeclarationNode(TCVNNode* AResolver, TCVNClassMemberScope AScope, TCVNClassMemberType AMemberType);
    ~TCVNFieldDeclarationNode() override;

    TCVNDeclarationNode* MemberNode() override { return this; }
    void Build(TCVNNodeBuilder& ABuilder) override;
    void ParseType(TCVNNodeBuilder& ABuilder);
    void ParseDefaultExpr(TCVNNodeBuilder& ABuilder);
    // The read-only flag, the type and a copy of the default of the group's first variable.
    void Assign(const TCVNFieldDeclarationNode& AVariable);

    TCVNTypeDeclarationNode* GetTypeDeclaration() const override;
    void ResolveDeclaration() override;
    void CheckDeclaration() override;
    bool TracksReferences() const override;
    // A property's member reference counts only when the property is public enough to be reached by reflection.
    bool IsUseReference(const TCVNReferenceNode* AReference) const override;
    bool IsFindableBeforeResolved() const override { return false; }
    void SetStackIndex(int32_t AIndex) override { FMemberIndex = AIndex; }
    TCVNInstructionOperand GetReadLocation() const override { return FMemberType == mtClass ? ioGlobal : ioExpr; }
    int32_t GetReadStackIndex() const override { return FMemberIndex; }
    TCVNInstructionOperand GetWriteLocation() const override { return GetReadLocation(); }
    int32_t GetWriteStackIndex() const override { return FMemberIndex; }
    uint8_t GetValueType() const override;
    TCVNInstructionPtr CreateDefaultValueInstruction() override;
    TCVNInstructionPtr CreateInitializeInstruction() override;
    bool IsReadCompatible(TCVNPropertyDeclarationNode& AProperty) override;
    bool IsWriteCompatible(TCVNPropertyDeclarationNode& AProperty) override;
    String GetAsString() const override;
    TCVNDeclarationInfoType GetDeclarationInfoType() const override { return diField; }
    const TCVNDeclarationNode* GetOwnerDeclaration() const override { return FResolver ? dynamic_cast<TCVNDeclarationNode*>(FResolver) : nullptr; }
    TCVNNode* GetNodeAt(int32_t ALine, int32_t AColumn) override;
    // A member of an external class keeps its identifier; a private one is prefixed by its class's.
    void AssignJavaScriptIdentifier(bool ACompress) override;
    String GetFullJavaScriptIdentifier() const override;
    // "$t.name = default;" (a class variable: "Class.$p.name = default;").
    void EmitInitializer(TCVNJavaScriptEmitter& AEmitter, const String& AClassName);

    std::unique_ptr<TCVNTypeReferenceNode> FTypeReference;
    TCVNExprNodePtr FDefaultExpr;
    bool FRegistered = false; // a class variable registered with the program

private:
    void MakeZeroDefault();
};

// The method of a class whose ancestor a method overrides.
class TCVNClassRoutineReferenceNode : public TCVNReferenceNode {
public:
    TCVNClassRoutineReferenceNode(TCVNNode* AResolver, TCVNClassMethodDeclarationNode* AOverride)
        : TCVNReferenceNode(AResolver), FOverrideDeclaration(AOverride)
    {
    }
    TCVNClassMethodDeclarationNode* GetClassRoutineDeclaration() const;
    TCVNNode* GetResolveScope() const override;
    // Another method, virtual or override, with the same parameters (names compared, result left out).
    bool Matches(TCVNNode* ADeclaration) override;
    void AfterResolve() override;

    TCVNClassMethodDeclarationNode* FOverrideDeclaration; // not owned
};

// A method: function, procedure, constructor or destructor, instance or class method.
class TCVNClassMethodDeclarationNode : public TCVNClassRoutineDeclarationNode, public TCVNClassMember {
public:
    TCVNClassMethodDeclarationNode(TCVNNode* AResolver, TCVNClassMemberScope AScope, TCVNClassMemberType AMemberType);
    ~TCVNClassMethodDeclarationNode() override;

    TCVNDeclarationNode* MemberNode() override { return this; }
    // "function", "procedure", "constructor" or "destructor".
    virtual const char16_t* GetKeyword() const = 0;
    virtual bool RequiresResult() const { return false; }
    String GetHeading() const { return String(GetKeyword()) + u" " + FIdentifier; }
    // [class] keyword Name [(parameters)] [: Result]; [virtual; [abstract;] | override;]
    void Build(TCVNNodeBuilder& ABuilder) override;
    void ParseParameters(TCVNNodeBuilder& ABuilder);
    TCVNInstructionMethodType GetMethodType() const;

    bool HasResult() const override { return FParameters->HasResult(); }
    bool GetHasResult() const override { return HasResult(); }
    TCVNParameterDeclarationNodes* GetParameterList() const override { return FParameters.get(); }
    TCVNDeclarationNode* GetParameterAt(int32_t AIndex) const override;
    void GetParameterDeclarations(std::vector<TCVNDeclarationNode*>& AList) const override;
    TCVNTypeDeclarationNode* GetTypeDeclaration() const override;
    uint8_t GetValueType() const override;
    void ResolveDeclaration() override;
    void CheckDeclaration() override;
    // Same kind, same parameters with names, the result left out: a duplicate.
    bool Matches(TCVNNode* ADeclaration) override;
    bool TracksReferences() const override;
    bool IsUseReference(const TCVNReferenceNode* AReference) const override;
    bool IsEmitted() const override;
    void CheckImplemented() override;
    void AssignJavaScriptIdentifier(bool ACompress) override;
    String GetFullJavaScriptIdentifier() const override;
    bool IsSuggested() const override { return !GetIsOverridden(); }
    String GetAsString() const override;
    TCVNDeclarationInfoType GetDeclarationInfoType() const override { return diMethod; }
    const TCVNDeclarationNode* GetOwnerDeclaration() const override { return dynamic_cast<TCVNDeclarationNode*>(FResolver); }
    TCVNNode* GetNodeAt(int32_t ALine, int32_t AColumn) override;
    bool IsReadCompatible(TCVNPropertyDeclarationNode& AProperty) override;
    bool IsWriteCompatible(TCVNPropertyDeclarationNode& AProperty) override;
    bool IsGetterCompatible(TCVNPropertyDeclarationNode& AProperty) override;
    bool IsSetterCompatible(TCVNPropertyDeclarationNode& AProperty) override;
    bool IsValuesCompatible(TCVNPropertyDeclarationNode& AProperty) override;

    // The implementation node of the method (bound by its declaration reference); nil when none.
    TCVNRoutineImplementationNode* GetRoutineImplementation() const;
    // Another method overrides this one.
    bool GetIsOverridden() const;
    // Made on first use: raises the abstract-method error when it runs.
    TCVNRoutineInstruction* GetAbstractRoutineInstruction();
    // Runs the checks of an overriding method against the ancestor found (nil: none).
    void CheckAncestorRoutine(TCVNClassMethodDeclarationNode* AAncestor);
    TCVNClassMethodDeclarationNode* GetAncestorRoutine() const;

    std::unique_ptr<TCVNParameterDeclarationNodes> FParameters;
    bool FIsAbstract = false;
    std::unique_ptr<TCVNClassRoutineReferenceNode> FAncestorRoutineReference;
    std::unique_ptr<TCVNRoutineInstruction> FAbstractRoutineInstruction;
    int32_t FJavaScriptIdentifierIndex = 0;
    TCVNExternalMemberRef FExternalMember; // the in-process binding's method, kept while bound

private:
    void CheckDirectiveScope(const TCVNNodeBuilder& ABuilder);
    void BindExternal();
};

class TCVNClassFunctionDeclarationNode : public TCVNClassMethodDeclarationNode {
public:
    using TCVNClassMethodDeclarationNode::TCVNClassMethodDeclarationNode;
    const char16_t* GetKeyword() const override { return u"function"; }
    bool RequiresResult() const override { return true; }
};

class TCVNClassProcedureDeclarationNode : public TCVNClassMethodDeclarationNode {
public:
    using TCVNClassMethodDeclarationNode::TCVNClassMethodDeclarationNode;
    const char16_t* GetKeyword() const override { return u"procedure"; }
};

// A constructor answers its class as its type.
class TCVNClassConstructorDeclarationNode : public TCVNClassProcedureDeclarationNode {
public:
    TCVNClassConstructorDeclarationNode(TCVNNode* AResolver, TCVNClassMemberScope AScope);
    const char16_t* GetKeyword() const override { return u"constructor"; }
    TCVNTypeDeclarationNode* GetTypeDeclaration() const override;
    void CheckDeclaration() override;
};

class TCVNClassDestructorDeclarationNode : public TCVNClassProcedureDeclarationNode {
public:
    TCVNClassDestructorDeclarationNode(TCVNNode* AResolver, TCVNClassMemberScope AScope);
    const char16_t* GetKeyword() const override { return u"destructor"; }
    void CheckDeclaration() override;
};

// The property accessors of an external class ("__Get__Property__" and "__Set__Property__"): any property of the
// class reads and writes through them.
class TCVNExternalClassFunctionDeclarationNode : public TCVNClassFunctionDeclarationNode {
public:
    using TCVNClassFunctionDeclarationNode::TCVNClassFunctionDeclarationNode;
    bool IsReadCompatible(TCVNPropertyDeclarationNode&) override { return true; }
    void CheckDeclaration() override {}
};

class TCVNExternalClassProcedureDeclarationNode : public TCVNClassProcedureDeclarationNode {
public:
    using TCVNClassProcedureDeclarationNode::TCVNClassProcedureDeclarationNode;
    bool IsWriteCompatible(TCVNPropertyDeclarationNode&) override { return true; }
    void CheckDeclaration() override {}
};

// The roles a member plays for a property.
enum TCVNClassMemberRole : uint8_t { mrRead, mrWrite, mrGetter, mrSetter, mrValues };

// The member a property reads or writes through (or its get, set or values routine): looked up in the property's
// class and its ancestors only.
class TCVNClassMemberReferenceNode : public TCVNReferenceNode {
public:
    TCVNClassMemberReferenceNode(TCVNNode* AResolver, TCVNPropertyDeclarationNode* AProperty, TCVNClassMemberRole ARole)
        : TCVNReferenceNode(AResolver), FPropertyDeclaration(AProperty), FRole(ARole)
    {
    }
    TCVNDeclarationNode* GetMemberDeclaration() const { return FDeclaration; }
    // The member slot of a field; -1 otherwise.
    int32_t GetMemberIndex() const;
    TCVNNode* GetResolveScope() const override;
    bool Matches(TCVNNode* ADeclaration) override;
    // "Expected a reference to a %s class member declaration compatible with the %s property".
    void AfterResolve() override;

    TCVNPropertyDeclarationNode* FPropertyDeclaration; // not owned
    TCVNClassMemberRole FRole;
};

// The ancestor property a property without a type overrides.
class TCVNClassPropertyReferenceNode : public TCVNReferenceNode {
public:
    TCVNClassPropertyReferenceNode(TCVNNode* AResolver, TCVNPropertyDeclarationNode* AOverride)
        : TCVNReferenceNode(AResolver), FOverrideDeclaration(AOverride)
    {
    }
    TCVNPropertyDeclarationNode* GetClassPropertyDeclaration() const;
    TCVNNode* GetResolveScope() const override;
    bool Matches(TCVNNode* ADeclaration) override;
    void AfterResolve() override;

    TCVNPropertyDeclarationNode* FOverrideDeclaration; // not owned
};

// A property: read and write members, index parameters, default and description, design-time routines, and the
// override of an ancestor property of the same name and parameters.
class TCVNPropertyDeclarationNode : public TCVNClassPropertyDeclarationNode, public TCVNClassMember {
public:
    TCVNPropertyDeclarationNode(TCVNNode* AResolver, TCVNClassMemberScope AScope, TCVNClassMemberType AMemberType);
    ~TCVNPropertyDeclarationNode() override;

    TCVNDeclarationNode* MemberNode() override { return this; }
    void Build(TCVNNodeBuilder& ABuilder) override;
    void ResolveDeclaration() override;
    void CheckDeclaration() override;
    bool TracksReferences() const override { return false; }
    // Same parameter list: a duplicate.
    bool Matches(TCVNNode* ADeclaration) override;
    TCVNTypeDeclarationNode* GetTypeDeclaration() const override;
    uint8_t GetValueType() const override;
    TCVNInstructionOperand GetReadLocation() const override;
    int32_t GetReadStackIndex() const override;
    TCVNInstructionOperand GetWriteLocation() const override;
    int32_t GetWriteStackIndex() const override;
    TCVNParameterDeclarationNodes* GetParameterList() const override { return GetParameters(); }
    bool GetIsReference() const override;
    bool IsSuggested() const override { return !GetIsOverridden(); }
    String GetAsString() const override;
    String GetDescription() const override;
    TCVNDeclarationInfoType GetDeclarationInfoType() const override;
    const TCVNDeclarationNode* GetOwnerDeclaration() const override { return dynamic_cast<TCVNDeclarationNode*>(FResolver); }
    TCVNNode* GetNodeAt(int32_t ALine, int32_t AColumn) override;

    // The answers that follow overrides to the ancestor property.
    TCVNPropertyDeclarationNode* GetAncestorProperty() const;
    TCVNParameterDeclarationNodes* GetParameters() const;
    TCVNTypeReferenceNode* GetTypeReference() const;
    TCVNClassMemberReferenceNode* GetMemberReference(TCVNClassMemberRole ARole) const;
    TCVNExprNode* GetDefaultExpr() const;
    TCVNExprNode* GetDescriptionExpr() const;
    bool GetIsDefault() const;
    bool GetIsOverridden() const;
    TCVNClassMemberScope GetPromotedScope() const;
    bool IsArray() const;
    bool IsEvent() const;
    // The index parameters accept the arguments, or the property is an array or String.
    bool MatchesArguments(const TCVNExprNodes* AArguments) const;
    void CheckAncestorProperty(TCVNPropertyDeclarationNode* AAncestor);

    std::unique_ptr<TCVNParameterDeclarationNodes> FParameters;
    std::unique_ptr<TCVNTypeReferenceNode> FTypeReference;
    std::unique_ptr<TCVNClassMemberReferenceNode> FMemberReferences[5];
    TCVNExprNodePtr FDefaultExpr;
    TCVNExprNodePtr FDescriptionExpr;
    bool FIsDefault = false;
    int32_t FDefaultIndex = -1;
    bool FIsOverride = false;
    std::unique_ptr<TCVNClassPropertyReferenceNode> FAncestorPropertyReference;
    int32_t FPublishedIndex = -1;
    TCVNExternalMemberRef FExternalMember; // the in-process binding's property, kept while bound

private:
    void ResolveMember(TCVNClassMemberRole ARole);
    void BindExternal();
};

// Walks up an ancestor chain at most this far: the ancestor reference refuses cycles, this bounds the rest.
constexpr int MaxAncestorDepth = 4096;

// ---- Method bodies ----------------------------------------------------------------------------------------------

// The class name in a method body's heading: never counts as a use of the class.
class TCVNClassRoutineClassTypeReferenceNode : public TCVNClassTypeReferenceNode {
public:
    using TCVNClassTypeReferenceNode::TCVNClassTypeReferenceNode;
};

// The body of a method: "[class] function|procedure|constructor|destructor Class.Name ...". It binds to a method of
// that class (its own methods only), has "Self" after its parameters and result, sees the class's members (and the
// ancestors') after its own parameters and locals, and is written as a function on the class's prototype.
class TCVNClassRoutineImplementationNode : public TCVNRoutineBodyNode {
public:
    TCVNClassRoutineImplementationNode(TCVNNode* AResolver, TCVNDeclarationType ADeclarationType);
    ~TCVNClassRoutineImplementationNode() override;

    // "function", "procedure", "constructor" or "destructor".
    virtual const char16_t* GetKeyword() const = 0;
    String GetAsString() const override;
    TCVNDeclarationInfoType GetDeclarationInfoType() const override { return diMethod; }
    // ["class"] keyword Class "." Name.
    void ParseHeading(TCVNNodeBuilder& ABuilder, String& AIdentifier) override;
    // Self: the next slot, typed by the heading's class.
    void AddSelfVariable(TCVNNodeBuilder& ABuilder) override;
    TCVNNode* GetNodeAt(int32_t ALine, int32_t AColumn) override;

    // The class of the heading (nil while it is not resolved).
    TCVNClassTypeDeclarationNode* GetClassTypeDeclaration() const override;
    TCVNInstructionMethodType GetMethodType() const override;
    TCVNNode* GetResolveScope() const override { return GetClassTypeDeclaration(); }
    // Own table, then the members of the class and its ancestors, then up the chain.
    void ResolveReference(TCVNReferenceNode* AReference) override;
    void ResolveReferenceExpr(TCVNReferenceExprNode* AReference) override;
    void AddReferenceExprSuggestions(TCVNNode* AReference, TCVNSuggestionList& ASuggestions) override;
    void AddScopeSuggestions(TCVNNode* ANode, TCVNSuggestionList& ASuggestions) override;
    // Another body of the same kind for the same class with the same parameter list.
    bool Matches(TCVNNode* ANode) override;
    // The class name first, then the parameters and the declaration.
    void BindDeclaration() override;
    // External class, abstract method, class or instance routine.
    void CheckRoutineDeclaration(TCVNDeclarationNode* ADeclaration) override;
    // Written only with its class.
    bool IsEmitted() const override;
    // "Class.$p.name = function"
    void EmitJavaScriptHeading(TCVNJavaScriptEmitter& AEmitter) override;
    void EmitJavaScriptEnd(TCVNJavaScriptEmitter& AEmitter) override;

    TCVNClassMemberType FMemberType = mtInstance;
    std::unique_ptr<TCVNClassRoutineClassTypeReferenceNode> FClassTypeReference;
};

class TCVNClassFunctionImplementationNode : public TCVNClassRoutineImplementationNode {
public:
    using TCVNClassRoutineImplementationNode::TCVNClassRoutineImplementationNode;
    const char16_t* GetKeyword() const override { return u"function"; }
    // ":" type, else "Functions must have a result".
    void ParseResultPart(TCVNNodeBuilder& ABuilder) override;
};

class TCVNClassProcedureImplementationNode : public TCVNClassRoutineImplementationNode {
public:
    using TCVNClassRoutineImplementationNode::TCVNClassRoutineImplementationNode;
    const char16_t* GetKeyword() const override { return u"procedure"; }
    // A ":" reports "Procedures cannot have a result"; the result is parsed all the same.
    void ParseResultPart(TCVNNodeBuilder& ABuilder) override;
};

class TCVNClassConstructorImplementationNode : public TCVNClassProcedureImplementationNode {
public:
    using TCVNClassProcedureImplementationNode::TCVNClassProcedureImplementationNode;
    const char16_t* GetKeyword() const override { return u"constructor"; }
};

class TCVNClassDestructorImplementationNode : public TCVNClassProcedureImplementationNode {
public:
    using TCVNClassProcedureImplementationNode::TCVNClassProcedureImplementationNode;
    const char16_t* GetKeyword() const override { return u"destructor"; }
};

// Registers the four method body classes.
void RegisterClassImplementationClasses(TCVNCompilerClasses& AClasses);

// The class member that a property (or the first default property of an instance's class that accepts the
// arguments) gives for element access; nil when the declaration's type is no class.
TCVNPropertyDeclarationNode* CVNFindDefaultArrayPropertyOf(TCVNDeclarationNode* ADeclaration,
                                                           const TCVNExprNodes* AArguments);

// Checks a class member reference found from a member of the other kind (class member from an instance member and
// the reverse) and reports it at the reference.
void CVNCheckMemberTypeReference(TCVNClassMember& AMember, const TCVNReferenceNode& AReference);

// The instruction class a call of a built-in method of TObject or Exception creates; nil for other methods.
const char* CVNBuiltInMethodInstructionClass(const TCVNDeclarationNode* AMethod);

// Enters the members of the predeclared root classes (TObject, Exception, TExternalObject).
void CVNAddRootClassMembers(TCVNClassDeclarationNode& AClass);

// Registers the class, metaclass and root class factories.
void RegisterClassDeclarationClasses(TCVNCompilerClasses& AClasses);
