// Routine instructions laid out from their implementation nodes and their bodies built in the second pass.
#include "language/codegen/cvnroutinecode.h"

#include <algorithm>
#include <vector>

#include "language/syntax/cvndeclnode.h"
#include "vm/cvnprograminstr.h"
#include "vm/cvnroutineinstr.h"
#include "language/syntax/cvnroutineimpl.h"
#include "foundation/cvnexception.h"
#include "language/syntax/cvnblocknode.h"
#include "language/syntax/cvnexprnode.h"
#include "language/js/cvnjsemitter.h"
#include "language/syntax/cvnnodebuilder.h"
#include "language/syntax/cvnroutinedecl.h"
#include "language/syntax/cvnstatementnode.h"

namespace {

// One instruction for a list of stores: a no-op for none, the store itself for one, an internal list for several.
TCVNInstructionPtr CombinedInstruction(TCVNCodeSite* ASite, std::vector<TCVNInstructionPtr> AInstructions)
{
    // A no-op stands in for an empty list, so the caller can hand the result on without a null
    // check.
    if (AInstructions.empty())
        return std::make_unique<TCVNNonOperationInstruction>(ASite);
    // A lone store is moved out and returned as it is, so no list instruction wraps it.
    if (AInstructions.size() == 1)
        return std::move(AInstructions.front());
    auto list = std::make_unique<TCVNInternalInstructions>(ASite);
    list->Grow(static_cast<int32_t>(AInstructions.size()));
    for (TCVNInstructionPtr& instruction : AInstructions)
        list->Add(std::move(instruction));
    return list;
}

} // namespace

// The site stays owned by the syntax tree; the instruction is filled in place and its address is
// stored in the node, so it must not be moved or copied to another object afterwards.
void CVNLayOutRoutineInstruction(TCVNRoutineInstruction& AInstruction)
{
    auto* routine = dynamic_cast<TCVNRoutineImplementationNode*>(AInstruction.FSite);
    if (!routine)
        return;
    std::vector<TCVNDeclarationNode*> parameters;
    routine->GetParameterDeclarations(parameters);
    // This value serves as an exclusive upper bound for the slots below: with 7, the last slot
    // that can be cleared is 6.
    AInstruction.FStackFrameSize = routine->GetLastStackIndex();
    AInstruction.FParameterCount = static_cast<int32_t>(parameters.size());
    // Slots below FStackFrameReserved are kept out of the clear loop. A method with 3 parameters
    // reserves 4, counting Self, while a plain routine with 3 reserves 3.
    AInstruction.FStackFrameReserved = AInstruction.FParameterCount;
    if (routine->GetClassTypeDeclaration()) {
        AInstruction.FMethodType = routine->GetMethodType();
        ++AInstruction.FStackFrameReserved; // Self
    }
    AInstruction.FHasResult = routine->GetHasResult();
    std::vector<TCVNDeclarationNode*> declarations;
    routine->GetFrameDeclarations(declarations);
    if (!declarations.empty()) {
        std::vector<int32_t>& clear = AInstruction.FClearSlots;
        // Set even if the list ends up empty, which tells a frame with nothing to clear from one
        // for which no list was made.
        AInstruction.FClearListed = true;
        // The result is taken to occupy the last parameter slot, below the reserved limit, where
        // the loop would skip it. It is therefore added by hand: with 3 parameters, slot 2.
        if (AInstruction.FHasResult && AInstruction.FParameterCount > 0)
            clear.push_back(AInstruction.FParameterCount - 1);
        for (TCVNDeclarationNode* declaration : declarations) {
            const int32_t index = declaration->GetReadStackIndex();
            // With 4 reserved slots and a frame size of 7, only indexes 4 to 6 pass. The search
            // keeps a slot shared by several declarations from being listed twice.
            if (index >= AInstruction.FStackFrameReserved && index < AInstruction.FStackFrameSize &&
                std::find(clear.begin(), clear.end(), index) == clear.end())
                clear.push_back(index);
        }
    }
    std::vector<TCVNInstructionPtr> defaults;
    for (TCVNDeclarationNode* parameter : parameters)
        if (TCVNInstructionPtr store = parameter->CreateParameterDefaultInstruction())
            defaults.push_back(std::move(store));
    AInstruction.FParameterDefaultValues = CombinedInstruction(routine, std::move(defaults));
    // The helper instructions made for the same node must not take its place as the node's instruction.
    routine->FInstruction = &AInstruction;
}

void BuildRoutineInstructionBody(TCVNInstruction& ARoutineInstruction)
{
    // Both casts must succeed, so an instruction of another kind, or one whose site is a mere
    // declaration, is left untouched.
    auto* instruction = dynamic_cast<TCVNRoutineInstruction*>(&ARoutineInstruction);
    auto* routine = instruction ? dynamic_cast<TCVNRoutineImplementationNode*>(instruction->FSite) : nullptr;
    if (!routine)
        return;
    // A routine node that answers no defaults or no body keeps what its instruction has.
    if (TCVNInstructionPtr defaults = routine->CreateVariableDefaultInstructions())
        instruction->FVariableDefaultValues = std::move(defaults);
    if (TCVNNode* block = routine->GetBodyBlock())
        instruction->FBlock = block->CreateInstruction();
    // Comes last because it works on the defaults and the block set above; it also runs when the
    // node supplied neither.
    instruction->LowerBody();
}

void CVNBuildRoutineBodies(TCVNProgramInstructions& AInstructions)
{
    // The count is read again on every turn, and each entry is dereferenced, so the list must hold
    // no null.
    for (int32_t i = 0; i < AInstructions.FRoutines->Count(); ++i)
        BuildRoutineInstructionBody(*AInstructions.FRoutines->GetInstruction(i));
}

TCVNInstructionPtr TCVNLocalVariableDeclarationNode::CreateDefaultValueInstruction()
{
    // Self is handled before the default expression is looked at. Only in a static method does it
    // get an instruction, one that targets its own stack slot; elsewhere null means there is
    // nothing to store.
    if (IsSelf()) {
        const TCVNRoutineBodyNode* body = OwningRoutineBody(this);
        if (body && body->GetMethodType() == mtStatic)
            return std::make_unique<TCVNRoutineClassSelfInstruction>(this, GetReadStackIndex());
        return nullptr;
    }
    return FDefaultExpr ? FDefaultExpr->CreateExprInstruction(false) : nullptr;
}

TCVNInstructionPtr TCVNLocalVariableDeclarationNode::CreateInitializeInstruction()
{
    // Unlike CreateDefaultValueInstruction, this has no special case for Self and asks the
    // expression for its initializing form.
    return FDefaultExpr ? FDefaultExpr->CreateInitializeInstruction(false) : nullptr;
}

std::unique_ptr<TCVNInstruction> TCVNRoutineBodyNode::CreateInstruction()
{
    auto instruction = std::make_unique<TCVNRoutineInstruction>(this);
    // Only the frame and the parameter defaults are set here; the body waits for
    // BuildRoutineInstructionBody, when calls can already find their targets.
    CVNLayOutRoutineInstruction(*instruction);
    // The declaration receives a plain pointer while the caller gets ownership. Moving the
    // unique_ptr does not change the address, but the instruction has to outlive every use through
    // the declaration.
    if (TCVNRoutineDeclarationNode* declaration = GetRoutineDeclaration())
        declaration->FImplementationInstruction = instruction.get();
    return instruction;
}
