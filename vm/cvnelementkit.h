// What the element and member read families are made of: the read policies of the 14 result types, the instruction
// templates over the bases of cvnelementinstr.h and the X-macro rows of the family units. Included only by those
// units and their tests.
#pragma once

#include <span>

#include "vm/cvnelementinstr.h"
#include "vm/cvninstance.h"
#include "vm/cvninstrkit.h"
#include "vm/cvnrefinstr.h"

// ---- Reads ----------------------------------------------------------------------------------------------------------
// Read(target, value) writes the value read as the result type into the target. The value is complete (converted,
// its string or array taken) before the target is touched, so the target may be the slot that holds the array or
// the object the value lies in, and a failing conversion leaves the target unchanged.

template <class AType> struct TCVNReadAs {
    static void Read(TCVNValue& ATarget, const TCVNValue& AValue) { AType::Store(ATarget, AValue); }
};

// A Variant read copies the whole value, references and arrays included; a Char becomes the String of that one
// character.
template <> struct TCVNReadAs<TCVNTypeVariant> {
    static void Read(TCVNValue& ATarget, const TCVNValue& AValue)
    {
        if (AValue.GetType() == evtChar) {
            const char16_t character = AValue.GetOrdinalValue().AChar;
            ATarget.SetString(std::u16string_view(&character, 1));
            return;
        }
        ATarget = AValue;
    }
};

// Writes the read into a Local, Global or Param target slot, or into the slot an ExprLocal target's reference
// yields. The reference is checked again when it is written: nested instructions may have shrunk the array or freed
// the object that holds it. The value is read into a temporary first, so that the target's own errors come after
// the read's.
template <class ATarget, class AType> struct TCVNReadInto {
    template <class AInstruction>
    static void Write(TCVNExecutionContextBase& AContext, const AInstruction& AInstructionRef,
                      const TCVNValueRef& ATargetRef, const TCVNValue& AValue)
    {
        if constexpr (ATarget::IsExpr) {
            TCVNValue result;
            TCVNReadAs<AType>::Read(result, AValue);
            ATargetRef.Get() = std::move(result);
        } else {
            TCVNReadAs<AType>::Read(ATarget::Slot(AContext, AInstructionRef.FTargetIndex), AValue);
        }
    }
};

// ---- Element reads --------------------------------------------------------------------------------------------------

template <class ATarget, bool AArrayExpr, bool AIndexExpr> struct TCVNElementShape {
    using TArrayBase = std::conditional_t<AArrayExpr, TCVNArrayExprInstruction<TCVNStoreRootOf<ATarget>>,
                                          TCVNArrayVarInstruction<TCVNStoreRootOf<ATarget>>>;
    using Type = std::conditional_t<AIndexExpr, TCVNExprElementInstruction<TArrayBase>,
                                    TCVNVarElementInstruction<TArrayBase>>;
};

// The container policies: the bounds check and the value read at the index.
struct TCVNContainerArray {
    static constexpr TCVNInstructionType Type = itArray;
    // An Array with 0 <= index < count, else "Index out of bounds (%s)" (any other operand fails the same way).
    template <class AType, class ATarget, class AInstruction>
    static void Read(TCVNExecutionContextBase& AContext, const AInstruction& AInstructionRef,
                     const TCVNValueRef& ATargetRef, const TCVNValue& AContainer, int64_t AIndex)
    {
        AContainer.CheckArrayIndex(AIndex);
        TCVNReadInto<ATarget, AType>::Write(AContext, AInstructionRef, ATargetRef,
                                            AContainer.GetAsArray()[static_cast<size_t>(AIndex)]);
    }
};

struct TCVNContainerString {
    static constexpr TCVNInstructionType Type = itString;
    // A String with 1 <= index <= length, else "Index out of bounds (%s)"; the code unit as a Char or as a String of
    // one character.
    template <class AType, class ATarget, class AInstruction>
    static void Read(TCVNExecutionContextBase& AContext, const AInstruction& AInstructionRef,
                     const TCVNValueRef& ATargetRef, const TCVNValue& AContainer, int64_t AIndex)
    {
        const char16_t character = AContainer.GetStringChar(AIndex);
        TCVNValue* target;
        if constexpr (ATarget::IsExpr)
            target = &ATargetRef.Get();
        else
            target = &ATarget::Slot(AContext, AInstructionRef.FTargetIndex);
        if constexpr (AType::Type == itChar)
            target->SetChar(character);
        else
            target->SetString(std::u16string_view(&character, 1));
    }
};

// One class of an element read family. Execute: the target reference (ExprLocal target), the array and then the
// index instruction, the instruction becomes current, the index is read (all 64 bits), the container checked and
// read, the target written last.
template <class AType, class ATarget, class AArray, class AContainer, class AIndex>
class TCVNElementReadInstruction final
    : public TCVNElementShape<ATarget, AArray::IsExpr, AIndex::IsExpr>::Type {
    using TBase = typename TCVNElementShape<ATarget, AArray::IsExpr, AIndex::IsExpr>::Type;

public:
    using TBase::TBase;

    CVN_GENERATED_EXECUTE void Execute(TCVNExecutionContextBase& AContext) const override
    {
        TCVNValueRef target;
        if constexpr (ATarget::IsExpr) {
            this->FTargetExpr->Evaluate(AContext, target);
            if constexpr (AArray::IsExpr || AIndex::IsExpr)
                target.Hold();
        }
        if constexpr (AArray::IsExpr)
            this->FArrayExpr->Execute(AContext);
        if constexpr (AIndex::IsExpr)
            this->FElementExpr->Execute(AContext);
        AContext.FInstruction = this;
        const int64_t index = AIndex::Slot(AContext, this->FElementIndex).GetAsInteger();
        AContainer::template Read<AType, ATarget>(AContext, *this, target, AArray::Slot(AContext, this->FArrayIndex),
                                                  index);
    }
};

// ---- Member reads ---------------------------------------------------------------------------------------------------

template <class ATarget, bool AInstanceExpr> using TCVNMemberBaseOf = TCVNMemberInstruction<
    std::conditional_t<AInstanceExpr, TCVNInstanceExprInstruction<TCVNStoreRootOf<ATarget>>,
                       TCVNInstanceVarInstruction<TCVNStoreRootOf<ATarget>>>>;

// One class of the member read family. Execute: the target reference (ExprLocal target), the instance instruction,
// the instruction becomes current, the object is resolved ("Invalid instance reference" for nil, freed and reused
// handles), its member read and the target written last.
template <class AType, class ATarget, class AInstance>
class TCVNMemberReadInstruction final : public TCVNMemberBaseOf<ATarget, AInstance::IsExpr> {
    using TBase = TCVNMemberBaseOf<ATarget, AInstance::IsExpr>;

public:
    using TBase::TBase;

    CVN_GENERATED_EXECUTE void Execute(TCVNExecutionContextBase& AContext) const override
    {
        TCVNValueRef target;
        if constexpr (ATarget::IsExpr) {
            this->FTargetExpr->Evaluate(AContext, target);
            if constexpr (AInstance::IsExpr)
                target.Hold();
        }
        if constexpr (AInstance::IsExpr)
            this->FInstanceExpr->Execute(AContext);
        AContext.FInstruction = this;
        const TCVNValueArray& members =
            AContext.GetClassInstance(AInstance::Slot(AContext, this->FInstanceIndex))->Members();
        if (static_cast<uint32_t>(this->FMemberIndex) >= members.size()) [[unlikely]]
            RaiseInvalidMemberIndex();
        TCVNReadInto<ATarget, AType>::Write(AContext, *this, target,
                                            members[static_cast<size_t>(this->FMemberIndex)]);
    }
};

// ---- Table rows -----------------------------------------------------------------------------------------------------
// CVN_ELEMENT_TARGET_ROWS(TARGET, CONTAINER) gives the classes of one target location and one container:
// TCVN{TARGET}{Type}{Array}{CONTAINER}{Index}Instruction at (type, TARGET, container type, array, index) of the
// element table, for the 14 types (Array containers) or Char and String (String containers).
// CVN_MEMBER_TARGET_ROWS(TARGET) gives TCVN{TARGET}{Type}{Instance}InstanceInstruction for the 14 types.

#define CVN_ELEMENT_ROW(INDEX, ARRAY, TYPE, TARGET, CONTAINER)                                                         \
    CVN_INSTRUCTION_CLASS("TCVN" #TARGET #TYPE #ARRAY #CONTAINER #INDEX "Instruction", tiElement,                      \
                          (&CreateInstructionOf<TCVNElementReadInstruction<CVN_TYPE(TYPE), CVN_LOCATION(TARGET),       \
                                                                           CVN_LOCATION(ARRAY),                        \
                                                                           TCVNContainer##CONTAINER,                   \
                                                                           CVN_LOCATION(INDEX)>>),                     \
                          CVN_TYPE(TYPE)::Type, CVN_LOCATION(TARGET)::Operand, TCVNContainer##CONTAINER::Type,         \
                          CVN_LOCATION(ARRAY)::Operand, CVN_LOCATION(INDEX)::Operand),
#define CVN_ELEMENT_ARRAY(ARRAY, TYPE, TARGET, CONTAINER)                                                              \
    CVN_OPERANDS3_C(CVN_ELEMENT_ROW, ARRAY, TYPE, TARGET, CONTAINER)
#define CVN_ELEMENT_TYPE(TYPE, TARGET, CONTAINER) CVN_OPERANDS3_B(CVN_ELEMENT_ARRAY, TYPE, TARGET, CONTAINER)
#define CVN_ELEMENT_TARGET_ROWS(TARGET, CONTAINER) CVN_TYPES14(CVN_ELEMENT_TYPE, TARGET, CONTAINER)
#define CVN_CHARACTER_TARGET_ROWS(TARGET, ...)                                                                         \
    CVN_ELEMENT_TYPE(Char, TARGET, String) CVN_ELEMENT_TYPE(String, TARGET, String)

#define CVN_MEMBER_ROW(INSTANCE, TYPE, TARGET)                                                                         \
    CVN_INSTRUCTION_CLASS("TCVN" #TARGET #TYPE #INSTANCE "InstanceInstruction", tiMember,                              \
                          (&CreateInstructionOf<TCVNMemberReadInstruction<CVN_TYPE(TYPE), CVN_LOCATION(TARGET),        \
                                                                          CVN_LOCATION(INSTANCE)>>),                   \
                          CVN_TYPE(TYPE)::Type, CVN_LOCATION(TARGET)::Operand, itInstance,                             \
                          CVN_LOCATION(INSTANCE)::Operand),
#define CVN_MEMBER_TYPE(TYPE, TARGET) CVN_OPERANDS3_B(CVN_MEMBER_ROW, TYPE, TARGET)
#define CVN_MEMBER_TARGET_ROWS(TARGET, ...) CVN_TYPES14(CVN_MEMBER_TYPE, TARGET)

// The descriptors of the family units, put into the tables by RegisterElementInstructions and
// RegisterMemberInstructions.
std::span<const TCVNInstructionClass> ElementLocalClasses();
std::span<const TCVNInstructionClass> ElementGlobalClasses();
std::span<const TCVNInstructionClass> ElementParamClasses();
std::span<const TCVNInstructionClass> ElementExprLocalClasses();
std::span<const TCVNInstructionClass> CharacterClasses();
std::span<const TCVNInstructionClass> MemberVariableClasses();
std::span<const TCVNInstructionClass> MemberParamExprLocalClasses();
