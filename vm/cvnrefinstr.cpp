// The reference instructions: 3 slot references, 9 array-element references (array location x index location) and 3
// instance-member references, and their rows in the selection tables.
#include "vm/cvnrefinstr.h"

#include <typeinfo>

#include "vm/cvnflatcode.h"
#include "vm/cvninstrkit.h"

// Each reference instruction turns an expression into a TCVNValueRef that denotes a slot, an array
// element or an object member. Constructors take slot indexes and nested instructions from the
// expression site. Evaluate runs the nested instructions first, which leave their results in
// temporary slots, then reads the slots, checks indexes where there are any, and fills the
// reference. The table rows tie each concrete class to its operand kinds for
// RegisterReferenceInstructions, and DescribeSlotReference reports the plain slot forms to flat
// code.
void RaiseInvalidMemberIndex()
{
    throw ECVNExecutionException(u"Internal error: member index outside the object's members");
}

// ---- Bases ----------------------------------------------------------------------------------------------------------

TCVNVarReferenceInstruction::TCVNVarReferenceInstruction(ICVNExprSite* AExpr)
    : TCVNReferenceInstruction(AExpr), FReferenceIndex(AExpr->GetSourceStackIndex())
{
}

// The inherited FReferenceIndex and the nested instruction come from the same site, so the slot
// read later is the one the instruction fills.
TCVNExprReferenceInstruction::TCVNExprReferenceInstruction(ICVNExprSite* AExpr)
    : TCVNVarReferenceInstruction(AExpr), FReferenceExpr(AExpr->CreateExprInstruction())
{
}

// Each operand is a site of its own with its own slot index; the whole expression's slot index is
// not used here.
TCVNVarArrayReferenceVarElementInstruction::TCVNVarArrayReferenceVarElementInstruction(ICVNExprSite* AExpr)
    : TCVNReferenceInstruction(AExpr),
      FArrayIndex(CVNOperandExpr(AExpr, orArray).GetSourceStackIndex()),
      FElementIndex(CVNOperandExpr(AExpr, orIndex).GetSourceStackIndex())
{
}

TCVNVarArrayReferenceExprElementInstruction::TCVNVarArrayReferenceExprElementInstruction(ICVNExprSite* AExpr)
    : TCVNVarArrayReferenceVarElementInstruction(AExpr),
      FElementExpr(CVNOperandExpr(AExpr, orIndex).CreateExprInstruction())
{
}

TCVNExprArrayReferenceVarElementInstruction::TCVNExprArrayReferenceVarElementInstruction(ICVNExprSite* AExpr)
    : TCVNVarArrayReferenceVarElementInstruction(AExpr),
      FArrayExpr(CVNOperandExpr(AExpr, orArray).CreateExprInstruction())
{
}

// FArrayExpr is inherited, but FElementExpr is declared here separately from the one in
// TCVNVarArrayReferenceExprElementInstruction; the two classes share no base that holds it.
TCVNExprArrayReferenceExprElementInstruction::TCVNExprArrayReferenceExprElementInstruction(ICVNExprSite* AExpr)
    : TCVNExprArrayReferenceVarElementInstruction(AExpr),
      FElementExpr(CVNOperandExpr(AExpr, orIndex).CreateExprInstruction())
{
}

// The member index comes from the whole expression and the slot from its qualifier. The index is
// not checked here, because the object is known only when Evaluate runs.
TCVNVarInstanceReferenceMemberInstruction::TCVNVarInstanceReferenceMemberInstruction(ICVNExprSite* AExpr)
    : TCVNReferenceInstruction(AExpr), FInstanceIndex(CVNOperandExpr(AExpr, orQualifier).GetSourceStackIndex()),
      FMemberIndex(AExpr->GetMemberIndex())
{
}

TCVNExprInstanceReferenceMemberInstruction::TCVNExprInstanceReferenceMemberInstruction(ICVNExprSite* AExpr)
    : TCVNVarInstanceReferenceMemberInstruction(AExpr),
      FInstanceExpr(CVNOperandExpr(AExpr, orQualifier).CreateExprInstruction())
{
}

namespace {

// ---- Concrete classes -----------------------------------------------------------------------------------------------

// Local and Global slots are addresses that stay valid; no current-instruction update.
template <class ALocation> class TSlotReferenceInstruction final : public TCVNVarReferenceInstruction {
public:
    explicit TSlotReferenceInstruction(ICVNExprSite* AExpr) : TCVNVarReferenceInstruction(AExpr)
    {
        // Only a Local index is published as the active slot. A Global one leaves FActiveSlot as
        // the base set it, so a global index is not taken for a frame slot.
        if constexpr (ALocation::Operand == ioLocal)
            FActiveSlot = FReferenceIndex;
    }

    void Evaluate(TCVNExecutionContextBase& AContext, TCVNValueRef& AValueRef) const override
    {
        AValueRef.SetSlot(ALocation::Slot(AContext, FReferenceIndex));
    }
};

// The expression is computed again at every Evaluate.
class TExprLocalReferenceInstruction final : public TCVNExprReferenceInstruction {
public:
    explicit TExprLocalReferenceInstruction(ICVNExprSite* AExpr) : TCVNExprReferenceInstruction(AExpr)
    {
        // The slot holds a current value only after the nested instruction has run, so both are
        // published together. FActiveSlotExpr is borrowed: FReferenceExpr keeps the ownership.
        FActiveSlot = FReferenceIndex;
        FActiveSlotExpr = FReferenceExpr.get();
    }

    void Evaluate(TCVNExecutionContextBase& AContext, TCVNValueRef& AValueRef) const override
    {
        // Must precede the slot access: before it runs, the temporary does not hold this
        // evaluation's value.
        FReferenceExpr->Execute(AContext);
        AValueRef.SetSlot(TCVNLocationExprLocal::Slot(AContext, FReferenceIndex));
    }
};

// Picks the base by which operands are computed, array first and index second: <false, true> is a
// variable array with a computed index. The primary template has no definition, so only the four
// listed pairs compile.
template <bool AArrayIsExpr, bool AIndexIsExpr> struct TElementBase;
template <> struct TElementBase<false, false> {
    using Type = TCVNVarArrayReferenceVarElementInstruction;
};
template <> struct TElementBase<false, true> {
    using Type = TCVNVarArrayReferenceExprElementInstruction;
};
template <> struct TElementBase<true, false> {
    using Type = TCVNExprArrayReferenceVarElementInstruction;
};
template <> struct TElementBase<true, true> {
    using Type = TCVNExprArrayReferenceExprElementInstruction;
};

// The base depends on the template arguments, so inherited fields are reached through this->,
// otherwise the names would not be found.
template <class AArray, class AIndex>
class TElementReferenceInstruction final : public TElementBase<AArray::IsExpr, AIndex::IsExpr>::Type {
    using TBase = typename TElementBase<AArray::IsExpr, AIndex::IsExpr>::Type;

public:
    using TBase::TBase;

    void Evaluate(TCVNExecutionContextBase& AContext, TCVNValueRef& AValueRef) const override
    {
        // The array expression runs before the index expression, so in f()[g()] f runs first.
        // Variable operands are read only after both, and so show changes the nested instructions
        // made to them.
        if constexpr (AArray::IsExpr)
            this->FArrayExpr->Execute(AContext);
        if constexpr (AIndex::IsExpr)
            this->FElementExpr->Execute(AContext);
        // Set after the nested instructions, which may have made themselves current, so that a
        // failing index conversion or bounds check is met with this instruction as the current
        // one.
        AContext.FInstruction = this;
        // All 64 bits of the index count: 2^32 + 1 is out of bounds, not element 1.
        const int64_t index = AIndex::Slot(AContext, this->FElementIndex).GetAsInteger();
        const TCVNValue& array = AArray::Slot(AContext, this->FArrayIndex);
        // Comes before SetElement, so when the check raises, AValueRef has not been changed.
        array.CheckArrayIndex(index);
        AValueRef.SetElement(array.GetOrdinalValue().AArray, index);
    }
};

template <class AInstance>
class TMemberReferenceInstruction final
    : public std::conditional_t<AInstance::IsExpr, TCVNExprInstanceReferenceMemberInstruction,
                                TCVNVarInstanceReferenceMemberInstruction> {
    using TBase = std::conditional_t<AInstance::IsExpr, TCVNExprInstanceReferenceMemberInstruction,
                                     TCVNVarInstanceReferenceMemberInstruction>;

public:
    using TBase::TBase;

    void Evaluate(TCVNExecutionContextBase& AContext, TCVNValueRef& AValueRef) const override
    {
        if constexpr (AInstance::IsExpr)
            this->FInstanceExpr->Execute(AContext);
        AContext.FInstruction = this;
        // The slot's value is resolved to the object at every Evaluate, since the same slot can
        // hold another object next time.
        TCVNInstanceValue* object = AContext.GetClassInstance(AInstance::Slot(AContext, this->FInstanceIndex));
        // The bound is the member count of the actual object: with 3 members, 0 to 2 pass, while
        // -1 and 3 raise. The negative test comes first, before the cast to an unsigned type.
        if (this->FMemberIndex < 0 || static_cast<size_t>(this->FMemberIndex) >= object->Members().size())
            RaiseInvalidMemberIndex();
        AValueRef.SetMember(&AContext, object, this->FMemberIndex);
    }
};

// ---- Table rows -----------------------------------------------------------------------------------------------------

constexpr TCVNInstructionClass ReferenceClasses[] = {
    CVN_INSTRUCTION_CLASS("TCVNLocalReferenceInstruction", tiReference,
                          &CreateInstructionOf<TSlotReferenceInstruction<TCVNLocationLocal>>, ioLocal),
    CVN_INSTRUCTION_CLASS("TCVNGlobalReferenceInstruction", tiReference,
                          &CreateInstructionOf<TSlotReferenceInstruction<TCVNLocationGlobal>>, ioGlobal),
    CVN_INSTRUCTION_CLASS("TCVNExprLocalReferenceInstruction", tiReference,
                          &CreateInstructionOf<TExprLocalReferenceInstruction>, ioExpr),
};

// The varying INDEX is the first parameter, but the operand keys are array, then index. INDEX
// Global with ARRAY Local gives the name TCVNLocalArrayReferenceGlobalElementInstruction. The
// parentheses around the creator keep the comma between its template arguments from splitting the
// macro argument.
#define CVN_ELEMENT_REFERENCE_ROW(INDEX, ARRAY)                                                                        \
    CVN_INSTRUCTION_CLASS("TCVN" #ARRAY "ArrayReference" #INDEX "ElementInstruction", tiElementReference,              \
                          (&CreateInstructionOf<TElementReferenceInstruction<CVN_LOCATION(ARRAY),                      \
                                                                             CVN_LOCATION(INDEX)>>),                   \
                          CVN_LOCATION(ARRAY)::Operand, CVN_LOCATION(INDEX)::Operand),
// The inner loop needs a second list macro, since a macro is not expanded again inside its own
// expansion.
#define CVN_ELEMENT_REFERENCE_ARRAY(ARRAY, ...) CVN_OPERANDS3_B(CVN_ELEMENT_REFERENCE_ROW, ARRAY)

#define CVN_MEMBER_REFERENCE_ROW(INSTANCE, ...)                                                                        \
    CVN_INSTRUCTION_CLASS("TCVN" #INSTANCE "InstanceReferenceMemberInstruction", tiMemberReference,                    \
                          &CreateInstructionOf<TMemberReferenceInstruction<CVN_LOCATION(INSTANCE)>>,                   \
                          CVN_LOCATION(INSTANCE)::Operand),

constexpr TCVNInstructionClass ElementReferenceClasses[] = {CVN_OPERANDS3(CVN_ELEMENT_REFERENCE_ARRAY)};
constexpr TCVNInstructionClass MemberReferenceClasses[] = {CVN_OPERANDS3(CVN_MEMBER_REFERENCE_ROW)};

// Stops the build when the operand lists change size: 3 arrays by 3 indexes make 9 rows, and 3
// instances make 3.
static_assert(std::size(ElementReferenceClasses) == 9 && std::size(MemberReferenceClasses) == 3);

} // namespace

void RegisterReferenceInstructions(TCVNInstructionTables& ATables)
{
    for (const TCVNInstructionClass& instructionClass : ReferenceClasses)
        ATables.Put(instructionClass);
    for (const TCVNInstructionClass& instructionClass : ElementReferenceClasses)
        ATables.Put(instructionClass);
    for (const TCVNInstructionClass& instructionClass : MemberReferenceClasses)
        ATables.Put(instructionClass);
}

// ---- Flat code descriptions ----------------------------------------------------------------------------------------

bool DescribeSlotReference(const TCVNReferenceInstruction& AReference, TCVNFlatSlot& ASlot)
{
    // typeid compares the exact dynamic type. The concrete classes live in this file's unnamed
    // namespace, so the test has to be made here.
    if (typeid(AReference) == typeid(TSlotReferenceInstruction<TCVNLocationLocal>)) {
        ASlot = {ioLocal, static_cast<const TCVNVarReferenceInstruction&>(AReference).FReferenceIndex, nullptr};
        return true;
    }
    if (typeid(AReference) == typeid(TSlotReferenceInstruction<TCVNLocationGlobal>)) {
        ASlot = {ioGlobal, static_cast<const TCVNVarReferenceInstruction&>(AReference).FReferenceIndex, nullptr};
        return true;
    }
    if (typeid(AReference) == typeid(TExprLocalReferenceInstruction)) {
        const auto& reference = static_cast<const TExprLocalReferenceInstruction&>(AReference);
        // Reported as ioLocal, not ioExpr, because the result lies in a frame slot. The third
        // field is the borrowed instruction that must run before that slot is read.
        ASlot = {ioLocal, reference.FReferenceIndex, reference.FReferenceExpr.get()};
        return true;
    }
    // Element and member references end here with ASlot untouched, so callers must test the result
    // first.
    return false;
}
