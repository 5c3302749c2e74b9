// The expression node base as the instructions use it: role flags, the temporary slot, the locations and indexes
// that instruction constructors read, instruction creation through the selection tables, compile-time evaluation;
// the expression list, and the qualified, element, reference, constant, operator and routine-call expressions the
// instructions look into. The compiler completes these classes (types, checking, rewriting, JavaScript).
#pragma once

#include <cstdint>

#include "language/cvncompilehelpers.h"
#include "language/cvnnode.h"
#include "vm/cvninstruction.h"

class TCVNDeclarationNode;
class TCVNTypeDeclarationNode;
struct TCVNInstructionClass;
class TCVNExecutionContextBase;

class TCVNExprNode : public TCVNNode {
public:
    using TCVNNode::TCVNNode;

    // ---- Slots and locations ----------------------------------------------------------------------------------
    // True unless the node is an argument, a source, a target or an initializer.
    virtual bool NeedsTemporary() const;
    virtual TCVNInstructionOperand GetReadLocation() const;
    virtual int32_t GetReadStackIndex() const { return FTemporaryStackIndex; }
    virtual TCVNInstructionOperand GetWriteLocation() const { return GetReadLocation(); }
    virtual int32_t GetWriteStackIndex() const { return FTemporaryStackIndex; }
    // The instruction value-type code of the node's type (0 without a type).
    virtual uint8_t GetValueType() const { return itNone; }
    virtual int32_t GetMemberIndex() const { return -1; }
    virtual int32_t GetSourceStackIndex() const { return GetReadStackIndex(); }
    virtual TCVNInstructionOperand GetOperandLocation() const;
    virtual uint8_t GetOperandValueType() const { return GetValueType(); }
    // The target expression of the assignment whose source the node is; nil otherwise.
    virtual TCVNExprNode* GetAssignTarget() const { return nullptr; }
    // The parameter an argument goes to, the declaration a qualifier stands for, the declaration an initializer
    // initializes; nil otherwise.
    virtual TCVNDeclarationNode* GetReceivingDeclaration() const;
    // Where the value the node's instruction computes is stored.
    virtual int32_t GetResultStackIndex() const;
    virtual TCVNInstructionOperand GetResultLocation() const;
    virtual uint8_t GetResultValueType() const;
    virtual int32_t GetResultIndex() const { return -1; }

    // ---- Instruction creation -----------------------------------------------------------------------------------
    // Each Create raises "Internal error: unknown instruction encountered" when the tables have no class.
    virtual const TCVNInstructionClass* GetInstructionClass(bool AAsParameter) const;
    virtual TCVNInstructionPtr CreateExprInstruction(bool AAsParameter = false);
    virtual TCVNInstructionPtr CreateStoreParameterInstruction();
    virtual TCVNInstructionOperand GetReferenceLocation() const;
    virtual const TCVNInstructionClass* GetReferenceInstructionClass() const;
    virtual TCVNReferenceInstructionPtr CreateReferenceInstruction();
    virtual uint8_t GetInitializeValueType() const;
    virtual TCVNInstructionOperand GetInitializeLocation() const;
    virtual TCVNInstructionPtr CreateInitializeInstruction(bool AGlobal);
    virtual TCVNInstructionPtr CreateDefaultMemberInstruction();

    // The compile-time value (AContext nil) or the value in a context; the base gives Undefined.
    virtual void Evaluate(TCVNExecutionContextBase* AContext, TCVNValue& AValue);

    // ---- Typing and global temporaries (the expression kinds refine these) ----------------------------------------
    // The expression as source text: global temporaries of equal text and base type share one slot.
    virtual String GetText() const { return {}; }
    virtual TCVNTypeDeclarationNode* GetTypeDeclaration() const { return nullptr; }
    // Reports "Constant expression required" when the value is not known at compile time; the base accepts.
    virtual void CheckConstant() {}
    // The global slot of a global temporary.
    virtual void AssignStackIndex(int32_t AStackIndex) { FTemporaryStackIndex = AStackIndex; }

    // The statement the expression belongs to (up through expressions and expression lists) and that statement's
    // block; nil outside statements.
    TCVNStatementNode* GetStatement() const;
    TCVNBlockNode* GetBlock() const;

    TCVNNode* FUpper = nullptr; // the statement, expression, list or declaration that holds the node
    bool FParentheses = false;
    bool FIsArgument = false;
    int32_t FArgumentIndex = 0;
    bool FIsQualifier = false;
    bool FIsTarget = false;
    bool FIsSource = false;
    bool FIsInitializer = false;
    bool FConstrainedResolve = true;
    int32_t FTemporaryStackIndex = -1;
    bool FIsGlobalExpr = false;
    // The base type a global temporary is registered under with the program; btNone: not registered.
    TCVNBaseType FGlobalExprBaseType = btNone;
};

using TCVNExprNodePtr = std::unique_ptr<TCVNExprNode>;

// A list of expressions (arguments, array elements, case labels).
class TCVNExprNodes : public TCVNNodes {
public:
    using TCVNNodes::TCVNNodes;

    TCVNExprNode* GetExpr(int32_t AIndex) const { return static_cast<TCVNExprNode*>(GetNode(AIndex)); }
    // Appends an expression with the list as its upper node.
    int32_t AddExpr(TCVNExprNodePtr AExpr);

    TCVNNode* FUpper = nullptr;
};

// A dotted expression: the qualifier (the object, class or array in front) is owned.
class TCVNQualifiedExprNode : public TCVNExprNode {
public:
    using TCVNExprNode::TCVNExprNode;

    TCVNInstructionOperand GetReferenceLocation() const override;
    // The old qualifier goes back to the caller; the new one gets the qualifier role.
    TCVNExprNodePtr SetQualifierExpr(TCVNExprNodePtr AValue);

    TCVNExprNodePtr FQualifierExpr;
};

class TCVNArrayElementExprNodes : public TCVNExprNodes {
public:
    using TCVNExprNodes::TCVNExprNodes;
};

// a[i]: the qualifier is the array, the element list holds the indexes.
class TCVNElementExprNode : public TCVNQualifiedExprNode {
public:
    explicit TCVNElementExprNode(TCVNNode* AResolver);

    std::unique_ptr<TCVNArrayElementExprNodes> FElementExprs;
};

// A name, optionally behind a qualifier, bound to its declaration.
class TCVNReferenceExprNode : public TCVNQualifiedExprNode {
public:
    using TCVNQualifiedExprNode::TCVNQualifiedExprNode;
    // A reference that bound itself through SetDeclaration leaves its declaration's reference list.
    ~TCVNReferenceExprNode() override;

    // Binds to ADeclaration (nil unbinds), keeping the declarations' reference lists up to date.
    void SetDeclaration(TCVNDeclarationNode* ADeclaration) override;
    void DeclarationRemoved(TCVNDeclarationNode* ADeclaration) override;

    String FIdentifier;
    TCVNDeclarationNode* FDeclaration = nullptr; // not owned
    bool FListed = false; // the reference is in FDeclaration's reference list
};

// A literal (or folded) constant; it lives in a global slot.
class TCVNConstantExprNode : public TCVNExprNode {
public:
    using TCVNExprNode::TCVNExprNode;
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

    TCVNExprOperation FOperation;
    TCVNExprNodePtr FLeftExpr;
    TCVNExprNodePtr FRightExpr;
};

class TCVNArgumentExprNodes : public TCVNExprNodes {
public:
    using TCVNExprNodes::TCVNExprNodes;
};

// A named routine with its arguments: a call. For Inc, Dec and SetLength the compiler makes the first argument the
// call's target (GetAssignTarget, GetResultStackIndex) and the second a plain operand that the transform
// instruction reads.
class TCVNRoutineReferenceNode : public TCVNReferenceExprNode {
public:
    explicit TCVNRoutineReferenceNode(TCVNNode* AResolver);

    std::unique_ptr<TCVNArgumentExprNodes> FArgumentExprs;
};
