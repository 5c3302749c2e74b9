// What the generated instruction families are made of: location policies (where an operand or target slot lies),
// type policies (how a value is read and written as the family's type), the word lists that the families' X-macro
// rows run over, and the descriptor helpers. Included only by the family units and their tests, never by widely
// included headers.
#pragma once

#include <span>
#include <type_traits>

#include "vm/cvnexeccontext.h"
#include "vm/cvninstrtables.h"

// ---- Locations ----------------------------------------------------------------------------------------------------
// Slot(context, index) is the slot an index addresses. An ExprLocal operand is the local temporary that its nested
// instruction filled; an ExprLocal target is reached through a reference instead (IsExpr).

struct TCVNLocationLocal {
    static constexpr TCVNInstructionOperand Operand = ioLocal;
    static constexpr bool IsExpr = false;
    static TCVNValue& Slot(const TCVNExecutionContextBase& AContext, int32_t AIndex)
    {
        return AContext.FActiveFrame[AIndex];
    }
};

struct TCVNLocationGlobal {
    static constexpr TCVNInstructionOperand Operand = ioGlobal;
    static constexpr bool IsExpr = false;
    static TCVNValue& Slot(const TCVNExecutionContextBase& AContext, int32_t AIndex)
    {
        return AContext.FGlobals[AIndex];
    }
};

struct TCVNLocationParam {
    static constexpr TCVNInstructionOperand Operand = ioParam;
    static constexpr bool IsExpr = false;
    static TCVNValue& Slot(const TCVNExecutionContextBase& AContext, int32_t AIndex)
    {
        return AContext.FCurrentFrame[AIndex];
    }
};

// No target: a call whose result is not stored (its store root reads a target index it never uses).
struct TCVNLocationNone {
    static constexpr TCVNInstructionOperand Operand = ioNone;
    static constexpr bool IsExpr = false;
};

struct TCVNLocationExprLocal {
    static constexpr TCVNInstructionOperand Operand = ioExpr;
    static constexpr bool IsExpr = true;
    static TCVNValue& Slot(const TCVNExecutionContextBase& AContext, int32_t AIndex)
    {
        return AContext.FActiveFrame[AIndex];
    }
};

// The store root of a target location: a slot index (Local, Global, Param) or a target reference (ExprLocal).
template <class ATarget> using TCVNStoreRootOf =
    std::conditional_t<ATarget::IsExpr, TCVNStoreExprInstruction, TCVNStoreVarInstruction>;

// The Execute of a method named as a value, bound by ADerived::Bound to its object or class: the target reference
// first (ExprLocal target, held while Bound evaluates the qualifier), then Bound, then the instruction becomes
// current and the Method value is written. Bound is called statically and inlined.
template <class ADerived, class ATarget> class TCVNMethodValueInstruction : public TCVNStoreRootOf<ATarget> {
    using TBase = TCVNStoreRootOf<ATarget>;

public:
    using TBase::TBase;

    void Execute(TCVNExecutionContextBase& AContext) const override
    {
        const ADerived& self = static_cast<const ADerived&>(*this);
        if constexpr (ATarget::IsExpr) {
            TCVNValueRef target;
            this->FTargetExpr->Evaluate(AContext, target);
            target.Hold();
            const TCVNMethod method = self.Bound(AContext);
            AContext.FInstruction = this;
            target.Get().SetMethod(method);
        } else {
            const TCVNMethod method = self.Bound(AContext);
            AContext.FInstruction = this;
            ATarget::Slot(AContext, this->FTargetIndex).SetMethod(method);
        }
    }
};

// ---- Types --------------------------------------------------------------------------------------------------------
// Store (target, source): reads the source as the type (the conversion error when it cannot) and writes the target
// by the typed assignment rule; the value is complete before the target is touched, so a failure leaves the target
// unchanged and the target may be the source.

struct TCVNTypeInteger {
    static constexpr TCVNInstructionType Type = itInteger;
    static void Store(TCVNValue& ATarget, const TCVNValue& ASource) { ATarget.SetInteger(ASource.GetAsInteger()); }
};

struct TCVNTypeDouble {
    static constexpr TCVNInstructionType Type = itDouble;
    static void Store(TCVNValue& ATarget, const TCVNValue& ASource) { ATarget.SetDouble(ASource.GetAsDouble()); }
};

struct TCVNTypeString {
    static constexpr TCVNInstructionType Type = itString;
    static void Store(TCVNValue& ATarget, const TCVNValue& ASource)
    {
        // A String is shared (strings are copied on write); any other value gives its text.
        if (ASource.GetType() == evtString) [[likely]] {
            ATarget = ASource;
            return;
        }
        String text;
        ASource.ConvertToString(text);
        ATarget.SetString(std::move(text));
    }
};

struct TCVNTypeChar {
    static constexpr TCVNInstructionType Type = itChar;
    static void Store(TCVNValue& ATarget, const TCVNValue& ASource) { ATarget.SetChar(ASource.GetAsChar()); }
};

struct TCVNTypeBoolean {
    static constexpr TCVNInstructionType Type = itBoolean;
    static void Store(TCVNValue& ATarget, const TCVNValue& ASource) { ATarget.SetBoolean(ASource.GetAsBoolean()); }
};

struct TCVNTypeVariant {
    static constexpr TCVNInstructionType Type = itVariant;
    static void Store(TCVNValue& ATarget, const TCVNValue& ASource) { ATarget = ASource; }
};

struct TCVNTypeArray {
    static constexpr TCVNInstructionType Type = itArray;
    // The target shares the source's elements.
    static void Store(TCVNValue& ATarget, const TCVNValue& ASource)
    {
        if (ASource.GetType() != evtArray) [[unlikely]]
            ASource.RaiseConversionError();
        ATarget = ASource;
    }
};

// The reference types take only a value of exactly their type.
struct TCVNTypeInstance {
    static constexpr TCVNInstructionType Type = itInstance;
    static void Store(TCVNValue& ATarget, const TCVNValue& ASource) { ATarget.SetInstance(ASource.GetAsInstance()); }
};

struct TCVNTypeExtInstance {
    static constexpr TCVNInstructionType Type = itExtInstance;
    static void Store(TCVNValue& ATarget, const TCVNValue& ASource)
    {
        ATarget.SetExtInstance(ASource.GetAsExtInstance());
    }
};

struct TCVNTypeClass {
    static constexpr TCVNInstructionType Type = itClass;
    static void Store(TCVNValue& ATarget, const TCVNValue& ASource) { ATarget.SetClass(ASource.GetAsClass()); }
};

struct TCVNTypeExtClass {
    static constexpr TCVNInstructionType Type = itExtClass;
    static void Store(TCVNValue& ATarget, const TCVNValue& ASource) { ATarget.SetExtClass(ASource.GetAsExtClass()); }
};

struct TCVNTypeMethod {
    static constexpr TCVNInstructionType Type = itMethod;
    static void Store(TCVNValue& ATarget, const TCVNValue& ASource) { ATarget.SetMethod(ASource.GetAsMethod()); }
};

struct TCVNTypeExtMethod {
    static constexpr TCVNInstructionType Type = itExtMethod;
    static void Store(TCVNValue& ATarget, const TCVNValue& ASource)
    {
        ATarget.SetExtMethod(ASource.GetAsExtMethod());
    }
};

struct TCVNTypeRoutine {
    static constexpr TCVNInstructionType Type = itRoutine;
    static void Store(TCVNValue& ATarget, const TCVNValue& ASource) { ATarget.SetRoutine(ASource.GetAsRoutine()); }
};

// ---- Word lists ---------------------------------------------------------------------------------------------------
// Each list calls M(word, extra...) once per word. A family's rows nest lists of different names (a macro cannot
// expand inside itself), so lists that two axes of one family share come twice.

#define CVN_TYPES13(M, ...)                                                                                            \
    M(Integer, __VA_ARGS__)                                                                                            \
    M(Double, __VA_ARGS__)                                                                                             \
    M(String, __VA_ARGS__)                                                                                             \
    M(Char, __VA_ARGS__)                                                                                               \
    M(Boolean, __VA_ARGS__)                                                                                            \
    M(Variant, __VA_ARGS__)                                                                                            \
    M(Array, __VA_ARGS__)                                                                                              \
    M(Instance, __VA_ARGS__)                                                                                           \
    M(ExtInstance, __VA_ARGS__)                                                                                        \
    M(Class, __VA_ARGS__)                                                                                              \
    M(ExtClass, __VA_ARGS__)                                                                                           \
    M(Method, __VA_ARGS__)                                                                                             \
    M(Routine, __VA_ARGS__)

// The 13 types and ExtMethod (element and member reads).
#define CVN_TYPES14(M, ...) CVN_TYPES13(M, __VA_ARGS__) M(ExtMethod, __VA_ARGS__)

#define CVN_TARGETS4(M, ...)                                                                                           \
    M(Local, __VA_ARGS__) M(Global, __VA_ARGS__) M(Param, __VA_ARGS__) M(ExprLocal, __VA_ARGS__)

#define CVN_OPERANDS3(M, ...) M(Local, __VA_ARGS__) M(Global, __VA_ARGS__) M(ExprLocal, __VA_ARGS__)
#define CVN_OPERANDS3_B(M, ...) M(Local, __VA_ARGS__) M(Global, __VA_ARGS__) M(ExprLocal, __VA_ARGS__)
#define CVN_OPERANDS3_C(M, ...) M(Local, __VA_ARGS__) M(Global, __VA_ARGS__) M(ExprLocal, __VA_ARGS__)
#define CVN_VARIABLES2(M, ...) M(Local, __VA_ARGS__) M(Global, __VA_ARGS__)

// Policies by word.
#define CVN_TYPE(W) TCVNType##W
#define CVN_LOCATION(W) TCVNLocation##W

// ---- Descriptors --------------------------------------------------------------------------------------------------

// The factory of an instruction class made from its expression. (A plain new-expression: make_unique would
// instantiate a unique_ptr of every one of the thousands of classes, which costs more compile time than anything else
// about them.)
template <class AInstruction> TCVNInstructionPtr CreateInstructionOf(ICVNExprSite* AExpr, bool)
{
    return TCVNInstructionPtr(new AInstruction(AExpr));
}

// The factory of an initialize class, which also takes the constant-expression flag.
template <class AInstruction> TCVNInstructionPtr CreateInitializeInstructionOf(ICVNExprSite* AExpr,
                                                                               bool AConstantExpr)
{
    return TCVNInstructionPtr(new AInstruction(AExpr, AConstantExpr));
}

// A descriptor: the class's name, table, axis values and factory.
#define CVN_INSTRUCTION_CLASS(NAME, TABLE, FACTORY, ...)                                                              \
    TCVNInstructionClass { std::string_view(NAME), TABLE, {__VA_ARGS__}, FACTORY }

// Puts every descriptor of a family unit's list into the tables.
inline void PutInstructionClasses(TCVNInstructionTables& ATables, std::span<const TCVNInstructionClass> AClasses)
{
    for (const TCVNInstructionClass& instructionClass : AClasses)
        ATables.Put(instructionClass);
}
