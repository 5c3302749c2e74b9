// The expression node base as the instructions use it: role flags, the temporary slot, the locations and indexes
// that instruction constructors read, instruction creation through the selection tables, compile-time evaluation;
// the expression list, and the qualified, element, reference, constant, operator and routine-call expressions the
// instructions look into. The compiler completes these classes (types, checking, rewriting, JavaScript).
#pragma once

#include <cstdint>
#include <string_view>

#include "language/syntax/cvncompilehelpers.h"
#include "language/syntax/cvnnode.h"
#include "vm/cvninstruction.h"

class TCVNDeclarationNode;
class TCVNTypeDeclarationNode;
struct TCVNInstructionClass;
class TCVNExecutionContextBase;

class TCVNExprNodes;
class TCVNElementExprNode;
class TCVNDeclarationNodes;
class TCVNTypeReferenceNode;
class TCVNClassPropertyDeclarationNode;
class TCVNClassRoutineDeclarationNode;
class TCVNVariableDeclarationNode;

class TCVNExprNode : public TCVNNode, public ICVNExprSite {
public:
    // The type reference is made with the node's resolver.
    explicit TCVNExprNode(TCVNNode* AResolver);
    ~TCVNExprNode() override;

    // ---- Slots and locations ----------------------------------------------------------------------------------
    // True unless the node is an argument, a source, a target or an initializer.
    virtual bool NeedsTemporary() const;
    virtual TCVNInstructionOperand GetReadLocation() const;
    virtual int32_t GetReadStackIndex() const { return FTemporaryStackIndex; }
    virtual TCVNInstructionOperand GetWriteLocation() const { return GetReadLocation(); }
    int32_t GetWriteStackIndex() const override { return FTemporaryStackIndex; }
    // The instruction value-type code of the node's type (0 without a type).
    virtual uint8_t GetValueType() const;
    int32_t GetMemberIndex() const override { return -1; }
    int32_t GetSourceStackIndex() const override { return GetReadStackIndex(); }
    virtual TCVNInstructionOperand GetOperandLocation() const;
    virtual uint8_t GetOperandValueType() const { return GetValueType(); }
    // The target expression of the assignment whose source the node is; nil otherwise.
    virtual TCVNExprNode* GetAssignTarget() const;
    // The parameter an argument goes to, the declaration a qualifier stands for, the declaration an initializer
    // initializes; nil otherwise.
    virtual TCVNDeclarationNode* GetReceivingDeclaration() const;
    // Where the value the node's instruction computes is stored.
    int32_t GetResultStackIndex() const override;
    TCVNInstructionOperand GetResultLocation() const override;
    virtual uint8_t GetResultValueType() const;
    virtual int32_t GetResultIndex() const { return -1; }

    // ---- What instructions ask while they are made (cvnexprcode.cpp) ---------------------------------------------
    TCVNCodeSite* GetInstructionSite() override;
    TCVNCodeSite* GetExprSite() override { return this; }
    int32_t GetArgumentIndex() const override { return FArgumentIndex; }
    ICVNExprSite* GetOperandExpr(TCVNExprOperandRole ARole) override;
    void GetCompileTimeValue(TCVNValue& AValue) override;
    TCVNRoutineInstruction* GetCalledRoutine() const override;
    int32_t GetCalledVirtualIndex() const override;
    int32_t GetArgumentCount() const override;
    ICVNExprSite* GetArgumentExpr(int32_t AIndex) override;
    void BuildCallFrame(TCVNCallFrame& AFrame, bool ASelf, bool AFromDeclaration) override;
    String GetCalledName() const override;
    void BuildExternalCall(TCVNExternalCallInstruction& AInstruction) override;
    TCVNRoutineInfo* GetRootDestructor() const override;

    // ---- Instruction creation -----------------------------------------------------------------------------------
    // Each Create raises "Internal error: unknown instruction encountered" when the tables have no class.
    virtual const TCVNInstructionClass* GetInstructionClass(bool AAsParameter) const;
    TCVNInstructionPtr CreateExprInstruction(bool AAsParameter = false) override;
    virtual TCVNInstructionPtr CreateStoreParameterInstruction();
    TCVNInstructionOperand GetReferenceLocation() const override;
    virtual const TCVNInstructionClass* GetReferenceInstructionClass() const;
    TCVNReferenceInstructionPtr CreateReferenceInstruction() override;
    virtual uint8_t GetInitializeValueType() const;
    virtual TCVNInstructionOperand GetInitializeLocation() const;
    virtual TCVNInstructionPtr CreateInitializeInstruction(bool AGlobal);
    virtual TCVNInstructionPtr CreateDefaultMemberInstruction();

    // The compile-time value (AContext nil) or the value in a context; the base gives Undefined. Errors of the
    // operations (a division by zero, a conversion) propagate.
    virtual void Evaluate(TCVNExecutionContextBase* AContext, TCVNValue& AValue);

    // ---- Typing, checks and global temporaries -------------------------------------------------------------------
    // The expression as source text: global temporaries of equal text and base type share one slot.
    virtual String GetText() const { return {}; }
    // The node errors about the expression are reported at.
    virtual const TCVNNode* GetReportNode() const { return this; }
    // The type reference's declaration (nil when unresolved).
    virtual TCVNTypeDeclarationNode* GetTypeDeclaration() const;
    virtual TCVNBaseType GetBaseType() const;
    // "Constant expression required" at the report node.
    virtual void ReportConstantRequired();
    // Evaluates without a context: an undefined value or an error reports that a constant is required.
    virtual void CheckConstant();
    // "A value cannot be assigned to an expression".
    virtual void ReportNotAssignable();
    virtual void CheckAssignable() { ReportNotAssignable(); }
    // A new node of the same class (and operation) with the same resolver.
    virtual std::unique_ptr<TCVNExprNode> CreateEmpty() const;
    // Position, roles, parentheses and the type reference (subclasses add their parts).
    virtual void Assign(const TCVNExprNode& ASource);
    // The global slot of a registered global expression; the base has none ("Internal error: stack index
    // assignment error").
    virtual void AssignStackIndex(int32_t AStackIndex);
    // A frame slot of its own for a node that needs a temporary (from the routine, else the unit block); kept once
    // given.
    virtual void AllocateTemporary();
    // The JavaScript of the expression; nothing in the base.
    void EmitJavaScript(TCVNJavaScriptEmitter&) override {}

    // The statement the expression belongs to (up through expressions and expression lists) and that statement's
    // block; nil outside statements.
    TCVNStatementNode* GetStatement() const;
    TCVNBlockNode* GetBlock() const;
    // The parameter of an argument, the declaration of an initializer; nil otherwise.
    TCVNDeclarationNode* GetParameterDeclaration() const;
    // The type the context expects (an assignment's target, the receiving parameter or declaration); nil when none.
    TCVNTypeDeclarationNode* GetExpectedType() const;
    // The role flags of a node this one replaces.
    void CopyRoles(const TCVNExprNode& ASource);
    // The element expression whose qualifier the node is; nil otherwise.
    TCVNElementExprNode* GetElementOwner() const;
    bool IsElementQualifier() const { return GetElementOwner() != nullptr; }
    // The checks of the expression's type against what its user accepts: each reports "Invalid expression type
    // found, expected %s" at the report node.
    void ReportInvalidTypes(TCVNBaseTypes ATypes) const;
    void ReportInvalidTypeName(const String& AName) const;
    void CheckAssignCompatible(const TCVNTypeDeclarationNode* AType) const;
    void CheckBaseTypes(TCVNBaseTypes ATypes) const;
    void CheckOfType(const String& AName) const;
    // Whether two case labels have the same compile-time value (either without a type or value counts as the
    // same; an error as different).
    bool IsSameConstant(TCVNExprNode* AOther);

    TCVNNode* FUpper = nullptr; // the statement, expression, list or declaration that holds the node
    bool FParentheses = false;
    bool FIsArgument = false;
    int32_t FArgumentIndex = 0;
    bool FIsQualifier = false;
    bool FIsTarget = false;
    bool FIsSource = false;
    bool FIsInitializer = false;
    bool FConstrainedResolve = true;
    std::unique_ptr<TCVNTypeReferenceNode> FTypeReference;
    int32_t FTemporaryStackIndex = -1;
    bool FIsGlobalExpr = false;
    // The base type a global temporary is registered under with the program; btNone: not registered.
    TCVNBaseType FGlobalExprBaseType = btNone;
};

using TCVNExprNodePtr = std::unique_ptr<TCVNExprNode>;

// A copy of ASource made by its own kind (nil for nil), with AUpper as its upper node.
TCVNExprNodePtr CopyExprNode(const TCVNExprNode* ASource, TCVNNode* AUpper = nullptr);

// A list of expressions (arguments, array elements, case labels).
class TCVNExprNodes : public TCVNNodes {
public:
    using TCVNNodes::TCVNNodes;

    TCVNExprNode* GetExpr(int32_t AIndex) const { return static_cast<TCVNExprNode*>(GetNode(AIndex)); }
    // Appends an expression with the list as its upper node.
    int32_t AddExpr(TCVNExprNodePtr AExpr);
    // Replaces the expressions and the position with copies of ASource's.
    void AssignCopies(const TCVNExprNodes& ASource);

    TCVNNode* FUpper = nullptr;
};

// A dotted expression: the qualifier (the object, class or array in front) is owned.
class TCVNQualifiedExprNode : public TCVNExprNode {
public:
    explicit TCVNQualifiedExprNode(TCVNNode* AResolver, TCVNExprNodePtr AQualifier = nullptr);

    TCVNInstructionOperand GetReferenceLocation() const override;
    // The old qualifier goes back to the caller; the new one gets the qualifier role.
    TCVNExprNodePtr SetQualifierExpr(TCVNExprNodePtr AValue);

    // Checks the qualifier, when there is one, and puts its rewritten form back.
    virtual void ResolveQualifier();
    // An element access on a value of a class type whose first element is no argument yet.
    virtual bool IsDefaultPropertyAccess() const;
    // The Self variable of the class routine the node names; nil in the base.
    virtual TCVNDeclarationNode* GetSelfDeclaration() const { return nullptr; }
    // "." after the qualifier (none without one, or after a with reference).
    virtual void EmitQualifierSeparator(TCVNJavaScriptEmitter& AEmitter);
    // Turns the element access above into one on the default property of the node's class.
    void ConvertToDefaultProperty();

    String GetText() const override;
    const TCVNNode* GetReportNode() const override;
    TCVNNode* GetNodeAt(int32_t ALine, int32_t AColumn) override;
    TCVNNode* GetResolveScope() const override;
    void Assign(const TCVNExprNode& ASource) override;
    void EmitJavaScript(TCVNJavaScriptEmitter& AEmitter) override;

    TCVNExprNodePtr FQualifierExpr;
};

// The qualifier a with statement gives a name it resolved: it stands for the with statement's expression (not
// owned) and answers for it.
class TCVNWithExprReferenceNode : public TCVNQualifiedExprNode {
public:
    using TCVNQualifiedExprNode::TCVNQualifiedExprNode;

    void SetWithExpr(TCVNExprNode* AExpr);
    TCVNTypeDeclarationNode* GetTypeDeclaration() const override;
    TCVNInstructionOperand GetReadLocation() const override;
    int32_t GetReadStackIndex() const override;
    TCVNInstructionOperand GetWriteLocation() const override;
    int32_t GetWriteStackIndex() const override;
    uint8_t GetValueType() const override;
    int32_t GetMemberIndex() const override;
    int32_t GetSourceStackIndex() const override;
    uint8_t GetOperandValueType() const override;
    // The with expression's temporary is read as an ordinary frame slot.
    TCVNInstructionOperand GetOperandLocation() const override;
    bool NeedsTemporary() const override { return false; }
    std::unique_ptr<TCVNExprNode> CreateEmpty() const override;
    void Assign(const TCVNExprNode& ASource) override;
    void EmitJavaScript(TCVNJavaScriptEmitter&) override {}

    TCVNExprNode* FWithExpr = nullptr; // not owned
};

class TCVNArrayElementExprNodes : public TCVNExprNodes {
public:
    using TCVNExprNodes::TCVNExprNodes;

    // Expressions separated by ",".
    void Build(TCVNNodeBuilder& ABuilder) override;
    // Each item is checked and replaced by its rewritten form.
    void Check() override;
    // "Expected %s elements, but instead found %s elements" at the first element (or the list) when the count
    // differs.
    void CheckCount(int32_t AExpected) const;
    // Every element that is not of an ordinal type reports the ordinal types.
    void CheckOrdinal() const;
    String GetText() const;
    // The items separated by "," and a blank.
    void EmitJavaScript(TCVNJavaScriptEmitter& AEmitter) override;
    // A copy of every item is added to AList.
    void CopyTo(TCVNExprNodes& AList) const;
};

// a[i]: the qualifier is the array, the string or the object (an indexed property), the element list holds the
// indexes.
class TCVNElementExprNode : public TCVNQualifiedExprNode {
public:
    explicit TCVNElementExprNode(TCVNNode* AResolver, TCVNExprNodePtr AQualifier = nullptr);

    // True unless the qualifier is a class property that is not an array property.
    bool IsArrayIndexing() const;

    void Build(TCVNNodeBuilder& ABuilder) override;
    void Check() override;
    String GetText() const override;
    TCVNNode* GetNodeAt(int32_t ALine, int32_t AColumn) override;
    // "A value cannot be assigned to an individual string character".
    void ReportNotAssignable() override;
    void CheckAssignable() override;
    // The element type of the qualifier's type when indexing, else the qualifier's type.
    TCVNTypeDeclarationNode* GetTypeDeclaration() const override;
    TCVNInstructionOperand GetReadLocation() const override { return ioExpr; }
    TCVNInstructionOperand GetWriteLocation() const override;
    TCVNInstructionOperand GetReferenceLocation() const override { return ioExpr; }
    const TCVNInstructionClass* GetInstructionClass(bool AAsParameter) const override;
    const TCVNInstructionClass* GetReferenceInstructionClass() const override;
    std::unique_ptr<TCVNExprNode> CreateEmpty() const override;
    void Assign(const TCVNExprNode& ASource) override;
    void EmitQualifierSeparator(TCVNJavaScriptEmitter&) override {}
    // Strings are indexed from 1 in the language and from 0 in JavaScript: a string index is written minus 1.
    void EmitJavaScript(TCVNJavaScriptEmitter& AEmitter) override;

    std::unique_ptr<TCVNArrayElementExprNodes> FElementExprs;
};

// A name, optionally behind a qualifier, bound to its declaration.
class TCVNReferenceExprNode : public TCVNQualifiedExprNode {
public:
    explicit TCVNReferenceExprNode(TCVNNode* AResolver, TCVNExprNodePtr AQualifier = nullptr);
    // A reference that bound itself through SetDeclaration leaves its declaration's reference list.
    ~TCVNReferenceExprNode() override;

    // Binds to ADeclaration (nil unbinds), keeping the declarations' reference lists up to date.
    void SetDeclaration(TCVNDeclarationNode* ADeclaration) override;
    void DeclarationRemoved(TCVNDeclarationNode* ADeclaration) override;
    void AddCandidateDeclaration(TCVNDeclarationNode* ADeclaration) override;

    // A different text (compared exactly) unbinds the reference first.
    virtual void SetIdentifier(const String& AIdentifier);
    // Checks the qualifier first, so that its type is known.
    virtual void BeforeResolve() { ResolveQualifier(); }
    // The declaration is a class variable, class routine or class property.
    virtual bool IsClassMember() const;
    // An unqualified class member gets an automatic Self qualifier.
    virtual void AfterResolve();
    virtual void AddSuggestions(bool AQualifiedOnly, TCVNSuggestionList& ASuggestions);
    // A constructor called through a class value.
    virtual bool IsMetaClassConstructorCall() const;
    // The node is looked up without a name of its own (a default property is found by its arguments); a reference
    // without an identifier is otherwise not looked up.
    virtual bool ResolvesWithoutIdentifier() const { return false; }
    // A constructor called on an object (`inherited Create(...)`, `Self.Make`) answers that object: its Self slot.
    int32_t GetResultIndex() const override;

    // The property or external variable a rewrite replaced, else the declaration.
    TCVNDeclarationNode* GetEffectiveDeclaration() const;
    // The parameter at AIndex of what the name calls (a routine or a value of a routine type); nil when none.
    TCVNDeclarationNode* GetParameter(int32_t AIndex) const;
    void RegisterConstructorCall();
    // The node is an argument of the built-in that asks whether a name is defined.
    bool IsDefinedArgument() const;
    // "The referenced %s declaration does not return a result" for a value without a type where one is needed.
    void CheckReturnsResult();
    void AddAutoSelf();
    // The qualifier, the lookup in the resolve scope or up the resolvers, and the check of a declaration met before
    // its own check.
    void Resolve();

    // A method's "Self" variable (the first variable of its body), which the qualifier is stored into; nil for
    // anything else or a method without a body.
    TCVNDeclarationNode* GetSelfDeclaration() const override;
    // The declaration's slots where the node has none of its own.
    TCVNInstructionOperand GetReadLocation() const override;
    int32_t GetReadStackIndex() const override;
    TCVNInstructionOperand GetWriteLocation() const override;
    int32_t GetWriteStackIndex() const override;
    int32_t GetMemberIndex() const override;
    bool NeedsTemporary() const override;
    String GetText() const override;
    TCVNNode* GetNodeAt(int32_t ALine, int32_t AColumn) override;
    // Name resolution (Resolve, then AfterResolve); nothing when a declaration is set.
    void Check() override;
    void TestCheck() override;
    void UndoTestCheck() override;
    void ReportNotAssignable() override;
    void CheckAssignable() override;
    void Assign(const TCVNExprNode& ASource) override;
    void EmitJavaScript(TCVNJavaScriptEmitter& AEmitter) override;

    String FIdentifier;
    std::unique_ptr<TCVNDeclarationNodes> FCandidateDeclarations; // not owning its items
    TCVNDeclarationNode* FDeclaration = nullptr; // not owned
    bool FListed = false; // the reference is in FDeclaration's reference list
    bool FTestDeclaration = false;
    TCVNClassPropertyDeclarationNode* FTransformedPropertyDeclaration = nullptr; // not owned
    TCVNVariableDeclarationNode* FTransformedVariableDeclaration = nullptr;      // not owned
};

// A name used as a value: a variable, parameter, constant, property, class, enumeration member, a routine called
// without arguments or a routine used as a value.
class TCVNVariableReferenceNode : public TCVNReferenceExprNode {
public:
    using TCVNReferenceExprNode::TCVNReferenceExprNode;
    ~TCVNVariableReferenceNode() override;

    // A class or an enumeration member: its value lives in a global slot.
    bool IsGlobalValueReference() const;
    void RegisterGlobalValue();
    void ResolveRoutineReference();
    // The virtual slot of the referenced class routine; -1 otherwise.
    int32_t GetVirtualIndex() const;

    void Build(TCVNNodeBuilder& ABuilder) override;
    bool Matches(TCVNNode* ADeclaration) override;
    bool IsDefaultPropertyAccess() const override;
    void AfterResolve() override;
    TCVNTypeDeclarationNode* GetTypeDeclaration() const override;
    void Evaluate(TCVNExecutionContextBase* AContext, TCVNValue& AValue) override;
    void AssignStackIndex(int32_t AStackIndex) override;
    const TCVNInstructionClass* GetInstructionClass(bool AAsParameter) const override;
    // The argument of Defined is passed as a Variant: an Undefined value reaches the test instead of raising.
    uint8_t GetResultValueType() const override;
    // A method named as a value runs no call: its qualifier fills no Self slot but keeps its value in its own place,
    // where the method-value instruction reads it.
    TCVNDeclarationNode* GetSelfDeclaration() const override;
    const TCVNInstructionClass* GetReferenceInstructionClass() const override;
    // A call of an external routine or method creates its external instruction directly; a built-in routine named
    // without parentheses the instruction its declaration chooses.
    TCVNInstructionPtr CreateExprInstruction(bool AAsParameter = false) override;
    std::unique_ptr<TCVNExprNode> CreateEmpty() const override;
    void Assign(const TCVNExprNode& ASource) override;
    void EmitJavaScript(TCVNJavaScriptEmitter& AEmitter) override;

    TCVNDeclarationNode* FDefaultPropertyDeclaration = nullptr; // not owned
    bool FIsRoutineReference = false;
};

// The Self qualifier inserted before an unqualified class member: never found by position.
class TCVNAutoSelfReferenceNode : public TCVNVariableReferenceNode {
public:
    using TCVNVariableReferenceNode::TCVNVariableReferenceNode;
    TCVNNode* GetNodeAt(int32_t, int32_t) override { return nullptr; }
    std::unique_ptr<TCVNExprNode> CreateEmpty() const override;
};

// The default property of the qualifier's class, standing for it in an element access on an object.
class TCVNDefaultPropertyReferenceNode : public TCVNReferenceExprNode {
public:
    using TCVNReferenceExprNode::TCVNReferenceExprNode;

    bool ResolvesWithoutIdentifier() const override { return true; }
    // A property whose index parameters accept the elements of the element access above, or an array property.
    bool Matches(TCVNNode* ADeclaration) override;
    void AfterResolve() override;
    TCVNTypeDeclarationNode* GetTypeDeclaration() const override;
    std::unique_ptr<TCVNExprNode> CreateEmpty() const override;
    void EmitJavaScript(TCVNJavaScriptEmitter& AEmitter) override;
};

class TCVNConstantArrayElementExprNodes : public TCVNArrayElementExprNodes {
public:
    using TCVNArrayElementExprNodes::TCVNArrayElementExprNodes;
};

// A literal (or folded) constant; it lives in a global slot shared by the constants of equal type and text.
class TCVNConstantExprNode : public TCVNExprNode {
public:
    // Integer text that parses; a text too large for an Int64 does not.
    static bool ParseInteger(std::u16string_view AText, int64_t& AValue);
    explicit TCVNConstantExprNode(TCVNNode* AResolver);
    // Leaves the program's global expressions first.
    ~TCVNConstantExprNode() override;

    // The type the context gives a literal without one of its own.
    TCVNTypeDeclarationNode* GetExpectedConstantType() const;
    // The value and base type of a folded expression; a folded enumeration value takes AEnumType.
    void SetConstantValue(TCVNBaseType ABaseType, const TCVNValue& AValue,
                          TCVNTypeDeclarationNode* AEnumType = nullptr);
    // The text of AValue read as a value of the base type (conversion errors propagate).
    void SetValueText(TCVNBaseType ABaseType, const TCVNValue& AValue);

    void Build(TCVNNodeBuilder& ABuilder) override;
    void Check() override;
    String GetText() const override;
    TCVNNode* GetNodeAt(int32_t ALine, int32_t AColumn) override;
    void Evaluate(TCVNExecutionContextBase* AContext, TCVNValue& AValue) override;
    bool GetGlobalLiteral(int32_t AGlobalSlot, TCVNValue& AValue) override;
    // A nil of no particular type (an argument of Assigned, a Variant's value) is a nil instance.
    uint8_t GetValueType() const override;
    std::unique_ptr<TCVNExprNode> CreateEmpty() const override;
    void Assign(const TCVNExprNode& ASource) override;
    void AssignStackIndex(int32_t AStackIndex) override { FStackIndex = AStackIndex; }
    bool NeedsTemporary() const override { return false; }
    TCVNInstructionOperand GetReadLocation() const override { return ioGlobal; }
    TCVNInstructionOperand GetWriteLocation() const override { return ioGlobal; }
    int32_t GetReadStackIndex() const override { return FStackIndex; }
    int32_t GetWriteStackIndex() const override { return FStackIndex; }
    void EmitJavaScript(TCVNJavaScriptEmitter& AEmitter) override;

    std::unique_ptr<TCVNConstantArrayElementExprNodes> FElementExprs;
    int32_t FStackIndex = -1;
    String FText;
};

// not x, +x, -x: the operation and its operand (owned).
class TCVNUnaryExprNode : public TCVNExprNode {
public:
    TCVNUnaryExprNode(TCVNNode* AResolver, TCVNExprOperation AOperation)
        : TCVNExprNode(AResolver), FOperation(AOperation)
    {
    }

    // Takes the operator's position and moves past it.
    void Build(TCVNNodeBuilder& ABuilder) override;
    TCVNInstructionOperand GetReferenceLocation() const override { return ioExpr; }
    // The unary table's class for the operation, the result type and location and the operand's location.
    const TCVNInstructionClass* GetInstructionClass(bool AAsParameter) const override;
    // The old operand goes back to the caller; the new one has the node as its upper node.
    TCVNExprNodePtr SetRightExpr(TCVNExprNodePtr AValue);

    void Check() override;
    void Evaluate(TCVNExecutionContextBase* AContext, TCVNValue& AValue) override;
    String GetText() const override;
    TCVNNode* GetNodeAt(int32_t ALine, int32_t AColumn) override;
    std::unique_ptr<TCVNExprNode> CreateEmpty() const override;
    void Assign(const TCVNExprNode& ASource) override;
    void EmitJavaScript(TCVNJavaScriptEmitter& AEmitter) override;

    TCVNExprOperation FOperation;
    TCVNExprNodePtr FRightExpr;
};

// x op y: the operation and its two operands (owned).
class TCVNBinaryExprNode : public TCVNExprNode {
public:
    TCVNBinaryExprNode(TCVNNode* AResolver, TCVNExprOperation AOperation)
        : TCVNExprNode(AResolver), FOperation(AOperation)
    {
    }

    // Takes the operator's position and moves past it (both tokens of <>, <= and >=).
    void Build(TCVNNodeBuilder& ABuilder) override;
    TCVNInstructionOperand GetReferenceLocation() const override { return ioExpr; }
    // The binary table's class. The type is the result type, except for div and the comparisons, which take the
    // operands' common type (Double for Integer and Double, String for Char and String, else the left one's).
    const TCVNInstructionClass* GetInstructionClass(bool AAsParameter) const override;
    TCVNExprNodePtr SetLeftExpr(TCVNExprNodePtr AValue);
    TCVNExprNodePtr SetRightExpr(TCVNExprNodePtr AValue);
    TCVNCodeSite* GetOperandSite(int32_t AIndex) const override
    {
        return AIndex == 0 ? FLeftExpr.get() : AIndex == 1 ? FRightExpr.get() : nullptr;
    }

    void Check() override;
    void Evaluate(TCVNExecutionContextBase* AContext, TCVNValue& AValue) override;
    String GetText() const override;
    const TCVNNode* GetReportNode() const override;
    TCVNNode* GetNodeAt(int32_t ALine, int32_t AColumn) override;
    std::unique_ptr<TCVNExprNode> CreateEmpty() const override;
    void Assign(const TCVNExprNode& ASource) override;
    void EmitJavaScript(TCVNJavaScriptEmitter& AEmitter) override;

    TCVNExprOperation FOperation;
    TCVNExprNodePtr FLeftExpr;
    TCVNExprNodePtr FRightExpr;
};

class TCVNArgumentExprNodes : public TCVNExprNodes {
public:
    using TCVNExprNodes::TCVNExprNodes;

    // "Expected %s arguments, but instead found %s arguments" at the first argument (or the list) when the count
    // differs.
    void CheckCount(int32_t AExpected) const;
    String GetText() const;
    // The parameter the argument at AIndex goes to: of the routine type of a routine expression's qualifier, or of
    // what a routine reference calls; nil otherwise.
    TCVNDeclarationNode* GetArgumentParameter(int32_t AIndex) const;
};

// A call through a routine or method value: the qualifier yields the value, the arguments are owned.
class TCVNRoutineExprNode : public TCVNQualifiedExprNode {
public:
    explicit TCVNRoutineExprNode(TCVNNode* AResolver, TCVNExprNodePtr AQualifier = nullptr);

    // Appends an argument (with its argument role and index).
    void AddArgument(TCVNExprNodePtr AArgument);
    // The routine type of the qualifier's value; nil when it has none.
    TCVNTypeDeclarationNode* GetRoutineType() const;

    void Build(TCVNNodeBuilder& ABuilder) override;
    void Check() override;
    String GetText() const override;
    TCVNNode* GetNodeAt(int32_t ALine, int32_t AColumn) override;
    // The own type, else the result type of the qualifier's routine type.
    TCVNTypeDeclarationNode* GetTypeDeclaration() const override;
    // ioNone when the routine type has no result.
    TCVNInstructionOperand GetResultLocation() const override;
    bool NeedsTemporary() const override;
    const TCVNInstructionClass* GetInstructionClass(bool AAsParameter) const override;
    std::unique_ptr<TCVNExprNode> CreateEmpty() const override;
    void Assign(const TCVNExprNode& ASource) override;
    void EmitQualifierSeparator(TCVNJavaScriptEmitter&) override {}
    void EmitJavaScript(TCVNJavaScriptEmitter& AEmitter) override;

    std::unique_ptr<TCVNArgumentExprNodes> FArgumentExprs;
};

// The call of a value written with parentheses after an expression: f(1)(2), a[0](x).
class TCVNFunctionExprNode : public TCVNRoutineExprNode {
public:
    using TCVNRoutineExprNode::TCVNRoutineExprNode;
    std::unique_ptr<TCVNExprNode> CreateEmpty() const override;
};

// A named routine with its arguments: a call. For Inc, Dec and SetLength the compiler makes the first argument the
// call's target (GetAssignTarget, GetResultStackIndex) and the second a plain operand that the transform
// instruction reads. The checks of the arguments against the routine's parameters come with the calls; here the
// name is resolved and each argument checked and rewritten.
class TCVNRoutineReferenceNode : public TCVNReferenceExprNode {
public:
    explicit TCVNRoutineReferenceNode(TCVNNode* AResolver, TCVNExprNodePtr AQualifier = nullptr);

    // Appends an argument (with its argument role and index).
    void AddArgument(TCVNExprNodePtr AArgument);
    // The name, then the arguments in parentheses.
    void Build(TCVNNodeBuilder& ABuilder) override;
    void Check() override;
    // The own type, else the routine's result type (a built-in's for these arguments).
    TCVNTypeDeclarationNode* GetTypeDeclaration() const override;
    // A built-in routine creates the instruction class its declaration names; an external one its external
    // instruction.
    TCVNInstructionPtr CreateExprInstruction(bool AAsParameter = false) override;
    std::unique_ptr<TCVNExprNode> CreateEmpty() const override;
    void Assign(const TCVNExprNode& ASource) override;
    String GetText() const override;
    TCVNNode* GetNodeAt(int32_t ALine, int32_t AColumn) override;

    // Whether ADeclaration can take these arguments (the candidates of an overloaded name are tried in order; a
    // built-in routine answers by its own argument check).
    bool Matches(TCVNNode* ADeclaration) override;
    // The automatic Self, the written arguments of built-ins, the check of the arguments, type casts and the
    // missing-declaration error.
    void AfterResolve() override;
    bool NeedsTemporary() const override;
    const TCVNInstructionClass* GetInstructionClass(bool AAsParameter) const override;
    void EmitJavaScript(TCVNJavaScriptEmitter& AEmitter) override;
    // Inc, Dec and SetLength write their first argument: it is the call's target and its slot the result slot.
    TCVNExprNode* GetAssignTarget() const override;
    int32_t GetResultStackIndex() const override;

    // The built-in the name is bound to is the one named ANameASCII.
    bool IsBuiltIn(const char16_t* AName) const;
    // A call's code site names the routine it calls ("Class.Routine" for a method).
    TCVNSiteRole GetSiteRole() const override { return srCall; }
    String GetRoutineDisplayName() const override;
    // Inc, Dec or SetLength: the built-ins that change their first argument in place.
    bool IsTransform() const;
    bool IsTypeCast() const;
    // Inc, Dec, SetLength, Insert, Delete and VarClear: which arguments they write or read as plain operands.
    void MarkTargetArguments();
    // A type cast takes exactly one argument of a type the cast accepts.
    void CheckTypeCast();
    // The arguments as JavaScript: each separated by ", " (each preceded by ", " with ALeadingSeparator).
    void EmitArguments(TCVNJavaScriptEmitter& AEmitter, bool ALeadingSeparator);

    std::unique_ptr<TCVNArgumentExprNodes> FArgumentExprs;
};

// A method called by name: "inherited Name(arguments)" resolves in the ancestor of the implementation's class.
class TCVNMethodReferenceNode : public TCVNRoutineReferenceNode {
public:
    using TCVNRoutineReferenceNode::TCVNRoutineReferenceNode;

    void Build(TCVNNodeBuilder& ABuilder) override;
    TCVNNode* GetResolveScope() const override;
    bool Matches(TCVNNode* ADeclaration) override;
    bool IsMetaClassConstructorCall() const override;
    std::unique_ptr<TCVNExprNode> CreateEmpty() const override;
    void Assign(const TCVNExprNode& ASource) override;
    void EmitJavaScript(TCVNJavaScriptEmitter& AEmitter) override;

    bool FIsInherited = false;
};

// A name followed by "(": the call of a routine, a built-in, a type (a cast) or a routine value.
class TCVNFunctionReferenceNode : public TCVNRoutineReferenceNode {
public:
    using TCVNRoutineReferenceNode::TCVNRoutineReferenceNode;
    std::unique_ptr<TCVNExprNode> CreateEmpty() const override;
};

// "inherited Name(arguments)" and other method calls by name: a method of an internal class needs no instruction of
// its own; other methods take the method-call table's class (a constructor called as a plain method).
class TCVNMethodFunctionReferenceNode : public TCVNMethodReferenceNode {
public:
    using TCVNMethodReferenceNode::TCVNMethodReferenceNode;
    const TCVNInstructionClass* GetInstructionClass(bool AAsParameter) const override;
    std::unique_ptr<TCVNExprNode> CreateEmpty() const override;
};

// The instruction of a call into native code: external routines and methods, the accessors of external global
// variables and of native class properties (chosen by AArgumentCount: array properties take their indexes as
// arguments); nil when ANode calls no external code.
TCVNInstructionPtr CreateExternalCallInstruction(TCVNReferenceExprNode& ANode, int32_t AArgumentCount);
// The name of the external instruction class CreateExternalCallInstruction makes; empty when none.
std::string_view ExternalCallInstructionName(const TCVNReferenceExprNode& ANode, int32_t AArgumentCount);
// A method belongs to native code when its class (or, for a class without one, the method itself) is external; to the
// language's own classes when its class is internal.
bool CVNIsExternalMethod(const TCVNClassRoutineDeclarationNode& AMethod);
bool CVNIsInternalMethod(const TCVNClassRoutineDeclarationNode& AMethod);
// Whether naming ADeclaration where a value of AType is wanted gives the method as a value of the generic TMethod
// (an ordinary method of a program class).
bool CVNIsMethodValueFor(const TCVNTypeDeclarationNode* AType, const TCVNDeclarationNode* ADeclaration);
// Writes the JavaScript of AReference, a method named as a value: the method bound to the object its qualifier gives
// (ANative: the method of a native object, which is its own member).
void EmitMethodValue(TCVNVariableReferenceNode& AReference, const TCVNClassRoutineDeclarationNode& AMethod,
                     bool ANative, TCVNJavaScriptEmitter& AEmitter);

// ---- Rewriting ------------------------------------------------------------------------------------------------------
// Each routine takes a checked expression and answers the expression that replaces it (the same node when nothing
// changes); a replaced node is freed, so the caller stores the answer where the old node was.

// A call of a type name (T(x)) becomes its argument with the type T.
TCVNExprNodePtr RewriteTypeCast(TCVNExprNodePtr AExpr);
// An expression whose value is known at compile time becomes a constant of that value.
TCVNExprNodePtr FoldConstantExpr(TCVNExprNodePtr AExpr);
// Reads and writes of external global variables become calls of their accessors.
TCVNExprNodePtr RewriteExternalVariables(TCVNExprNodePtr AExpr, bool AIsTarget);
// Reads and writes of class properties become accessor calls or field references.
TCVNExprNodePtr RewritePropertyAccess(TCVNExprNodePtr AExpr, bool AIsTarget, bool AExternalAccessors);
// A routine value used as a value of another type becomes a call of it.
TCVNExprNodePtr RewriteRoutineValues(TCVNExprNodePtr AExpr);
// An array literal outside initializers becomes a call of CreateArray.
TCVNExprNodePtr RewriteArrayConstant(TCVNExprNodePtr AExpr);
// All of them in order, after an expression has been checked.
TCVNExprNodePtr TransformExpr(TCVNExprNodePtr AExpr);
// Steps of TransformExpr for an assignment's target or source (AIsTarget) and for initializers (AInitializerOnly:
// the type cast and the folding only).
TCVNExprNodePtr TransformExpr(TCVNExprNodePtr AExpr, bool AIsTarget, bool AInitializerOnly);
// TransformExpr of the list's expression at AIndex, put back in its place.
void TransformListExpr(TCVNExprNodes& AList, int32_t AIndex);
