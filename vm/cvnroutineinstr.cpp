// The routine instruction's body run and the abstract-method error.
#include "vm/cvnroutineinstr.h"

#include <algorithm>

#include "foundation/cvnstring.h"
#include "language/cvndeclnode.h"
#include "vm/cvnexeccontext.h"
#include "vm/cvninstance.h"
#include "vm/cvnstatementinstr.h"

namespace {

// One instruction for a list of stores: a no-op for none, the store itself for one, an internal list for several.
TCVNInstructionPtr CombinedInstruction(TCVNCodeSite* ASite, std::vector<TCVNInstructionPtr> AInstructions)
{
    if (AInstructions.empty())
        return std::make_unique<TCVNNonOperationInstruction>(ASite);
    if (AInstructions.size() == 1)
        return std::move(AInstructions.front());
    auto list = std::make_unique<TCVNInternalInstructions>(ASite);
    list->Grow(static_cast<int32_t>(AInstructions.size()));
    for (TCVNInstructionPtr& instruction : AInstructions)
        list->Add(std::move(instruction));
    return list;
}

} // namespace

TCVNRoutineInstruction::TCVNRoutineInstruction(TCVNCodeSite* ASite) : TCVNInstruction(ASite)
{
    auto* routine = dynamic_cast<TCVNRoutineImplementationNode*>(ASite);
    if (!routine) {
        FParameterDefaultValues = std::make_unique<TCVNNonOperationInstruction>(ASite);
    } else {
        std::vector<TCVNDeclarationNode*> parameters;
        routine->GetParameterDeclarations(parameters);
        FStackFrameSize = routine->GetLastStackIndex();
        FParameterCount = static_cast<int32_t>(parameters.size());
        FStackFrameReserved = FParameterCount;
        if (routine->GetClassTypeDeclaration()) {
            FMethodType = routine->GetMethodType();
            ++FStackFrameReserved; // Self
        }
        FHasResult = routine->GetHasResult();
        std::vector<TCVNDeclarationNode*> declarations;
        routine->GetFrameDeclarations(declarations);
        if (!declarations.empty()) {
            FClearListed = true;
            if (FHasResult && FParameterCount > 0)
                FClearSlots.push_back(FParameterCount - 1);
            for (TCVNDeclarationNode* declaration : declarations) {
                const int32_t index = declaration->GetReadStackIndex();
                if (index >= FStackFrameReserved && index < FStackFrameSize &&
                    std::find(FClearSlots.begin(), FClearSlots.end(), index) == FClearSlots.end())
                    FClearSlots.push_back(index);
            }
        }
        std::vector<TCVNInstructionPtr> defaults;
        for (TCVNDeclarationNode* parameter : parameters)
            if (TCVNInstructionPtr store = parameter->CreateParameterDefaultInstruction())
                defaults.push_back(std::move(store));
        FParameterDefaultValues = CombinedInstruction(ASite, std::move(defaults));
    }
    // The helper instructions made for the same node must not take its place as the node's instruction.
    if (ASite)
        ASite->FInstruction = this;
}

TCVNRoutineInstruction::~TCVNRoutineInstruction()
{
    FFlatCode.reset();
    FBlock.reset();
    FVariableDefaultValues.reset();
    FParameterDefaultValues.reset();
}

void TCVNRoutineInstruction::Execute(TCVNExecutionContextBase& AContext) const
{
    if (!FBlock) {
        const auto* declaration = dynamic_cast<const TCVNDeclarationNode*>(FSite);
        throw ECVNExecutionException(
            FormatMessageParams(u"The %s method is an abstract method that has not been implemented",
                                {declaration ? declaration->FIdentifier : String()}));
    }
    if (FVariableDefaultValues)
        FVariableDefaultValues->Execute(AContext);
    if (FFlatCode && FFlatBlock == FBlock.get()) [[likely]] {
        CVNRunFlatCode(*FFlatCode, AContext); // clears an exit marker itself
        return;
    }
    CVNRunBody(*FBlock, AContext);
    if (AContext.FBreakSite && AContext.FBreakSite->GetJumpKind() == jkExit)
        AContext.FBreakSite = nullptr;
}

void BuildRoutineInstructionBody(TCVNInstruction& ARoutineInstruction)
{
    auto* instruction = dynamic_cast<TCVNRoutineInstruction*>(&ARoutineInstruction);
    auto* routine = instruction ? dynamic_cast<TCVNRoutineImplementationNode*>(instruction->FSite) : nullptr;
    if (!routine)
        return;
    // A routine node that answers no defaults or no body keeps what its instruction has.
    if (TCVNInstructionPtr defaults = routine->CreateVariableDefaultInstructions())
        instruction->FVariableDefaultValues = std::move(defaults);
    if (TCVNNode* block = routine->GetBodyBlock())
        instruction->FBlock = block->CreateInstruction();
    instruction->FFlatCode = instruction->FBlock ? CVNLowerRoutineBody(*instruction->FBlock) : nullptr;
    instruction->FFlatBlock = instruction->FFlatCode ? instruction->FBlock.get() : nullptr;
    instruction->FFlatWritesClearSlot = instruction->FFlatCode && instruction->FClearSlots.size() == 1 &&
                                        CVNFlatCodeWritesFirst(*instruction->FFlatCode, instruction->FClearSlots[0]);
}

// ---- Class Self -----------------------------------------------------------------------------------------------------

TCVNRoutineClassSelfInstruction::TCVNRoutineClassSelfInstruction(TCVNCodeSite* ASite) : TCVNInstruction(ASite)
{
    if (const auto* declaration = dynamic_cast<const TCVNDeclarationNode*>(ASite))
        FInstanceIndex = declaration->GetReadStackIndex();
}

void TCVNRoutineClassSelfInstruction::Execute(TCVNExecutionContextBase& AContext) const
{
    TCVNValue& self = AContext.FActiveFrame[FInstanceIndex];
    if (self.GetType() != evtInstance)
        return; // called on a class: Self holds the class already
    TCVNClassTypeDeclarationNode* classType = AContext.GetClassInstance(self)->ClassTypeDeclaration();
    self.SetClass(classType);
}
