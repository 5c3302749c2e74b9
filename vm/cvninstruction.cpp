// The root instruction classes, instruction lists and the checked value reference.
#include "vm/cvninstruction.h"

#include "foundation/cvnlists.h"
#include "vm/cvnexeccontext.h"

// Raised both for a reference asked of a class from another table and for an operand that an
// expression lacks.
void RaiseUnknownInstruction() { throw Exception(u"Internal error: unknown instruction encountered"); }

// ---- Checked value reference ----------------------------------------------------------------------------------------

void TCVNValueRef::SetElement(TCVNArrayRep* AArray, int64_t AIndex) noexcept
{
    // Must come before FArray is overwritten: a hold on the previous array is released through
    // that field.
    Reset();
    FKind = rkElement;
    FArray = AArray;
    FIndex = AIndex;
    FValue = &AArray->FElements[static_cast<size_t>(AIndex)];
}

void TCVNValueRef::SetMember(TCVNExecutionContextBase* AContext, TCVNInstanceValue* AObject,
                             int32_t AMemberIndex) noexcept
{
    Reset();
    FKind = rkMember;
    FContext = AContext;
    // Remembers the instance value rather than the AObject pointer, so that Recheck can look the
    // object up again and notice that it has gone.
    FInstance = AObject->GetAsInstance();
    FMemberIndex = AMemberIndex;
    FValue = AObject->GetValueRef(AMemberIndex);
}

// Only elements need a hold: slots do not move, and members are looked up again on each Get. FHeld
// keeps a second call from taking a second hold, since Unhold releases just one.
void TCVNValueRef::Hold() noexcept
{
    if (FKind == rkElement && !FHeld) {
        FArray->Keep();
        FHeld = true;
    }
}

// Call only while FHeld is set, as the destructor and Reset do. Hold sets it for elements alone,
// so FArray is then valid.
void TCVNValueRef::Unhold() noexcept
{
    FHeld = false;
    TCVNArrayRep::Unkeep(FArray);
}

TCVNValue& TCVNValueRef::Recheck() const
{
    switch (FKind) {
    // With index 3, an array that shrank to 3 elements raises the error, while one of 4 passes.
    // The element address is computed afresh instead of using FValue, which may be out of date.
    case rkElement:
        // The array's storage is still there (held, or nothing ran since Evaluate); its length may have changed.
        if (FIndex >= static_cast<int64_t>(FArray->FElements.size()))
            TCVNValue::RaiseIndexOutOfBounds(FIndex);
        return FArray->FElements[static_cast<size_t>(FIndex)];
    case rkMember:
        // The member address is also fetched anew from the object found, not taken from FValue.
        if (TCVNInstanceValue* object = FContext->FindInstance(FInstance))
            return *object->GetValueRef(FMemberIndex);
        throw ECVNExecutionException(u"Invalid instance reference");
    case rkSlot:
        return *FValue;
    case rkNone:
        break;
    }
    // Reached for a reference that was never set, or was Reset and not set again.
    throw Exception(u"Internal error: value reference used before it was evaluated");
}

// ---- Roots ----------------------------------------------------------------------------------------------------------

TCVNInstruction::TCVNInstruction(TCVNCodeSite* ASite) : FSite(ASite)
{
    // A site is optional. When several instructions are made for one site, it ends up pointing to
    // the last one constructed.
    if (ASite)
        ASite->FInstruction = this;
}

// Two sites are kept because they can differ: FSite is where the instruction is attached,
// FExprSite the expression itself. Both are null without an expression.
TCVNStoreInstruction::TCVNStoreInstruction(ICVNExprSite* AExpr)
    : TCVNInstruction(AExpr ? AExpr->GetInstructionSite() : nullptr), FExprSite(AExpr ? AExpr->GetExprSite() : nullptr)
{
}

TCVNReferenceInstruction::TCVNReferenceInstruction(ICVNExprSite* AExpr)
    : TCVNInstruction(AExpr ? AExpr->GetInstructionSite() : nullptr), FExprSite(AExpr ? AExpr->GetExprSite() : nullptr)
{
}

// AExpr must not be null here, although the base constructor accepts null, because the result
// index is read from it.
TCVNStoreVarInstruction::TCVNStoreVarInstruction(ICVNExprSite* AExpr)
    : TCVNStoreInstruction(AExpr), FTargetIndex(AExpr->GetResultStackIndex())
{
}

TCVNStoreExprInstruction::TCVNStoreExprInstruction(ICVNExprSite* AExpr)
    : TCVNStoreInstruction(AExpr), FTargetExpr(CreateTargetReferenceInstruction(AExpr))
{
}

// Turns a missing expression or operand into the internal error, so callers can use the returned
// reference without a null test. The operand is not handed over.
ICVNExprSite& CVNOperandExpr(ICVNExprSite* AExpr, TCVNExprOperandRole ARole)
{
    ICVNExprSite* operand = AExpr ? AExpr->GetOperandExpr(ARole) : nullptr;
    if (!operand)
        RaiseUnknownInstruction();
    return *operand;
}

TCVNReferenceInstructionPtr CreateTargetReferenceInstruction(ICVNExprSite* AExpr)
{
    return CVNOperandExpr(AExpr, orTarget).CreateReferenceInstruction();
}

// AExpr itself must not be null; only a missing qualifier is answered with nil.
TCVNReferenceInstructionPtr CreateQualifierReferenceInstruction(ICVNExprSite* AExpr)
{
    ICVNExprSite* qualifier = AExpr->GetOperandExpr(orQualifier);
    return qualifier ? qualifier->CreateReferenceInstruction() : nullptr;
}

// A missing qualifier raises ECVNExecutionException here, not the plain Exception that
// RaiseUnknownInstruction throws.
TCVNReferenceInstructionPtr CreateMethodQualifierReferenceInstruction(ICVNExprSite* AExpr)
{
    TCVNReferenceInstructionPtr qualifier = CreateQualifierReferenceInstruction(AExpr);
    if (!qualifier)
        throw ECVNExecutionException(u"Internal error: method reference without an object or class");
    return qualifier;
}

// ---- Lists ----------------------------------------------------------------------------------------------------------

TCVNInstructions::~TCVNInstructions()
{
    // Children go from the last to the first.
    while (!FInstructions.empty())
        FInstructions.pop_back();
}

// Never shrinks, and does nothing while ACount fits.
void TCVNInstructions::Grow(int32_t ACount)
{
    if (ACount > Capacity())
        FInstructions.reserve(static_cast<size_t>(ComputeCapacity(Capacity(), ACount, 16)));
}

int32_t TCVNInstructions::Add(TCVNInstructionPtr AInstruction)
{
    // Growing first makes the capacity follow the rule in Grow instead of the vector's own growth
    // policy.
    Grow(Count() + 1);
    FInstructions.push_back(std::move(AInstruction));
    return Count() - 1;
}

int32_t TCVNInstructions::Insert(int32_t AIndex, TCVNInstructionPtr AInstruction)
{
    // Count() is allowed here, as it means append, whereas GetInstruction rejects it.
    if (AIndex < 0 || AIndex > Count())
        RaiseListIndexError(AIndex);
    Grow(Count() + 1);
    // begin() is taken after Grow, because a reallocation would invalidate an earlier iterator.
    FInstructions.insert(FInstructions.begin() + AIndex, std::move(AInstruction));
    return AIndex;
}

// The list keeps ownership; the pointer is good only while the child stays in the list.
TCVNInstruction* TCVNInstructions::GetInstruction(int32_t AIndex) const
{
    if (AIndex < 0 || AIndex >= Count())
        RaiseListIndexError(AIndex);
    return FInstructions[static_cast<size_t>(AIndex)].get();
}

// Children must not be null. An exception from one child leaves the loop, and the later ones do
// not run.
void TCVNInternalInstructions::Execute(TCVNExecutionContextBase& AContext) const
{
    for (const TCVNInstructionPtr& instruction : FInstructions)
        instruction->Execute(AContext);
}
