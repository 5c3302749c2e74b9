// The routine instruction's body run and the abstract-method error.
#include "vm/cvnroutineinstr.h"

#include "foundation/cvnstring.h"
#include "vm/cvnclassinfo.h"
#include "vm/cvnexeccontext.h"
#include "vm/cvninstance.h"
#include "vm/cvnstatementinstr.h"

// A call runs Execute, which stores the variable defaults and then runs the body, as flat code if
// LowerBody made it from the current FBlock, otherwise through CVNRunBody. An exit marker ends
// here, while another kind of jump left by CVNRunBody stays set for the caller. The class Self
// instruction replaces an object in Self by its class.
TCVNRoutineInstruction::TCVNRoutineInstruction(TCVNCodeSite* ASite)
    : TCVNInstruction(ASite), FParameterDefaultValues(std::make_unique<TCVNNonOperationInstruction>(ASite))
{
    // The helper instruction made for the same site must not take its place as the site's instruction.
    if (ASite)
        ASite->FInstruction = this;
}

TCVNRoutineInstruction::~TCVNRoutineInstruction()
{
    // The flat code goes before the block it was lowered from.
    FFlatCode.reset();
    FBlock.reset();
    FVariableDefaultValues.reset();
    FParameterDefaultValues.reset();
}

void TCVNRoutineInstruction::Execute(TCVNExecutionContextBase& AContext) const
{
    if (!FBlock)
        throw ECVNExecutionException(
            FormatMessageParams(u"The %s method is an abstract method that has not been implemented",
                                {FSite ? FSite->GetSiteName() : String()}));
    if (FVariableDefaultValues)
        FVariableDefaultValues->Execute(AContext);
    // If FBlock is replaced without a new LowerBody, the pointers differ and the new block runs
    // through CVNRunBody.
    if (FFlatCode && FFlatBlock == FBlock.get()) [[likely]] {
        CVNRunFlatCode(*FFlatCode, AContext); // clears an exit marker itself
        return;
    }
    CVNRunBody(*FBlock, AContext);
    if (AContext.FBreakSite && AContext.FBreakSite->GetJumpKind() == jkExit)
        AContext.FBreakSite = nullptr;
}

void TCVNRoutineInstruction::LowerBody()
{
    // Without a block or a successful lowering, all three fields are reset, so no stale flat code
    // remains.
    FFlatCode = FBlock ? CVNLowerRoutineBody(*FBlock) : nullptr;
    FFlatBlock = FFlatCode ? FBlock.get() : nullptr;
    // With two clear slots the flag stays false, even if both are written first.
    FFlatWritesClearSlot = FFlatCode && FClearSlots.size() == 1 && CVNFlatCodeWritesFirst(*FFlatCode, FClearSlots[0]);
}

// ---- Class Self -----------------------------------------------------------------------------------------------------

TCVNRoutineClassSelfInstruction::TCVNRoutineClassSelfInstruction(TCVNCodeSite* ASite, int32_t AInstanceIndex)
    : TCVNInstruction(ASite), FInstanceIndex(AInstanceIndex)
{
}

void TCVNRoutineClassSelfInstruction::Execute(TCVNExecutionContextBase& AContext) const
{
    TCVNValue& self = AContext.FActiveFrame[FInstanceIndex];
    if (self.GetType() != evtInstance)
        return; // called on a class: Self holds the class already
    // Fetched before SetClass, which overwrites the object in the same slot.
    TCVNClassInfo* classType = AContext.GetClassInstance(self)->ClassTypeDeclaration();
    self.SetClass(classType);
}
