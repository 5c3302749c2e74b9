// The code generator of statements: the instructions of assignments, calls, jumps, raise, if, while, with, repeat,
// for, case and on statements, made from their nodes.
#include "language/syntax/cvnstatementnode.h"

#include <memory>
#include <vector>

#include "language/syntax/cvnclassdecl.h"
#include "language/syntax/cvndeclnode.h"
#include "language/syntax/cvnexprnode.h"
#include "language/syntax/cvnruntimenodes.h"
#include "language/syntax/cvnsectiondecl.h"
#include "vm/cvnstatementinstr.h"

namespace {

// A statement without a block passes null on as its body, so the instructions that take the result
// must accept a null block.
TCVNInstructionPtr BlockInstruction(TCVNBlockNode* ABlock)
{
    return ABlock ? ABlock->CreateInstruction() : nullptr;
}

} // namespace

std::unique_ptr<TCVNInstruction> TCVNAssignNode::CreateInstruction()
{
    // An assignment without a source still yields an instruction, a no-op, rather than null.
    // Otherwise the source expression alone makes the instruction; the target is not consulted
    // here.
    if (!FSourceExpr)
        return std::make_unique<TCVNNonOperationInstruction>(this);
    return FSourceExpr->CreateExprInstruction(false);
}

std::unique_ptr<TCVNInstruction> TCVNCallNode::CreateInstruction()
{
    // As with assignments, a missing expression becomes a no-op, so the caller still receives an
    // instruction.
    if (!FRoutineExpr)
        return std::make_unique<TCVNNonOperationInstruction>(this);
    return FRoutineExpr->CreateExprInstruction(false);
}

std::unique_ptr<TCVNInstruction> TCVNBreakStatementNode::CreateInstruction()
{
    return std::make_unique<TCVNBreakInstruction>(this);
}

std::unique_ptr<TCVNInstruction> TCVNContinueStatementNode::CreateInstruction()
{
    return std::make_unique<TCVNContinueInstruction>(this);
}

std::unique_ptr<TCVNInstruction> TCVNExitStatementNode::CreateInstruction()
{
    return std::make_unique<TCVNExitInstruction>(this);
}

std::unique_ptr<TCVNInstruction> TCVNRaiseNode::CreateInstruction()
{
    // A raise without an expression is legal here and passes a null instance, which is how the
    // instruction can tell the two forms apart.
    TCVNReferenceInstructionPtr instance = FRaiseExpr ? FRaiseExpr->CreateReferenceInstruction() : nullptr;
    return std::make_unique<TCVNRaiseInstruction>(this, std::move(instance));
}

std::unique_ptr<TCVNInstruction> TCVNIfOptionNode::CreateInstruction()
{
    // The missing condition is what marks the else branch; there is no separate flag for it.
    if (!FIfExpr)
        return std::make_unique<TCVNElseOptionInstruction>(this, BlockInstruction(FBlock.get()));
    TCVNReferenceInstructionPtr condition = FIfExpr->CreateReferenceInstruction();
    return std::make_unique<TCVNIfOptionInstruction>(this, std::move(condition), BlockInstruction(FBlock.get()));
}

std::unique_ptr<TCVNInstruction> TCVNIfNode::CreateInstruction()
{
    auto instruction = std::make_unique<TCVNIfInstruction>(this);
    // The option list creates the branch instructions and adds them to this one, so the if
    // instruction itself carries no condition.
    FIfOptions->AddOptionInstructions(*instruction);
    return instruction;
}

std::unique_ptr<TCVNInstruction> TCVNWhileNode::CreateInstruction()
{
    // The lines below dereference the condition, so a loop without one has to leave the method
    // here.
    if (!FWhileExpr)
        RaiseUnknownInstruction();
    TCVNReferenceInstructionPtr condition = FWhileExpr->CreateReferenceInstruction();
    // A condition that needs a temporary gives two instructions: the reference made above and this
    // one, which evaluates the expression. For other conditions the update is null and the
    // reference is enough.
    TCVNInstructionPtr update = FWhileExpr->NeedsTemporary() ? FWhileExpr->CreateExprInstruction(false) : nullptr;
    return std::make_unique<TCVNWhileInstruction>(this, std::move(condition), std::move(update),
                                                  BlockInstruction(FBlock.get()));
}

std::unique_ptr<TCVNInstruction> TCVNWithNode::CreateInstruction()
{
    if (!FWithExpr)
        RaiseUnknownInstruction();
    // The with expression is built as a full expression instruction, not as a reference like the
    // conditions of the loops.
    return std::make_unique<TCVNWithInstruction>(this, FWithExpr->CreateExprInstruction(false),
                                                 BlockInstruction(FBlock.get()));
}

std::unique_ptr<TCVNInstruction> TCVNRepeatNode::CreateInstruction()
{
    if (!FUntilExpr)
        RaiseUnknownInstruction();
    // Built in a statement of its own because C++ leaves the evaluation order of arguments open;
    // this way the body's instructions are always made before those of the until condition.
    TCVNInstructionPtr block = BlockInstruction(FBlock.get());
    return std::make_unique<TCVNRepeatInstruction>(this, std::move(block), FUntilExpr->CreateReferenceInstruction());
}

std::unique_ptr<TCVNInstruction> TCVNForNode::CreateInstruction()
{
    // The counter has no field of its own: it is the target of the initializing assignment. For "i
    // := 1 to 10", the assignment gives i as counter and FToExpr gives 10 as limit.
    TCVNExprNode* counter = FInitialize->FTargetExpr.get();
    if (!counter || !FToExpr)
        RaiseUnknownInstruction();
    // The four parts are made one after another in a fixed order, then moved into whichever loop
    // instruction the direction selects.
    TCVNInstructionPtr initialize = FInitialize->CreateInstruction();
    TCVNReferenceInstructionPtr counterRef = counter->CreateReferenceInstruction();
    TCVNReferenceInstructionPtr limitRef = FToExpr->CreateReferenceInstruction();
    TCVNInstructionPtr block = BlockInstruction(FBlock.get());
    // Only fdDown counts downwards; any other direction value falls through to the upward loop.
    if (FDirection == fdDown)
        return std::make_unique<TCVNForDownToInstruction>(this, std::move(initialize), std::move(counterRef),
                                                          std::move(limitRef), std::move(block));
    return std::make_unique<TCVNForToInstruction>(this, std::move(initialize), std::move(counterRef),
                                                  std::move(limitRef), std::move(block));
}

std::unique_ptr<TCVNInstruction> TCVNCaseOptionNode::CreateInstruction()
{
    // An option without labels is the else branch. It is settled first because it needs no
    // selector.
    if (FOptionExprs->Count() == 0)
        return std::make_unique<TCVNElseOptionInstruction>(this, BlockInstruction(FBlock.get()));
    // The selector belongs to the case statement and is reached through the option list, so the
    // option must already be linked to both.
    TCVNExprNode* selector = FCaseOptions->FCaseStatement->FCaseExpr.get();
    if (!selector)
        RaiseUnknownInstruction();
    std::vector<TCVNReferenceInstructionPtr> labels;
    // One reference is made per label, in list order: an option written "1, 5:" gives two labels
    // that share one block.
    for (int32_t i = 0; i < FOptionExprs->Count(); ++i)
        labels.push_back(FOptionExprs->GetExpr(i)->CreateReferenceInstruction());
    // The selector's value type, not that of the labels, decides which kind of option instruction
    // is made. Each option gets a selector reference of its own, so three labelled options make
    // three.
    return CreateCaseOptionInstruction(selector->GetValueType(), this, selector->CreateReferenceInstruction(),
                                       std::move(labels), BlockInstruction(FBlock.get()));
}

std::unique_ptr<TCVNInstruction> TCVNCaseNode::CreateInstruction()
{
    auto instruction = std::make_unique<TCVNCaseInstruction>(this);
    // The case instruction starts empty and is filled by its options, each of which brings its own
    // selector reference.
    FCaseOptions->AddOptionInstructions(*instruction);
    return instruction;
}

std::unique_ptr<TCVNInstruction> TCVNOnOptionNode::CreateInstruction()
{
    // Here else is an explicit flag, unlike in if and case options, and it is tested before the
    // class type is asked for.
    if (FIsElse)
        return std::make_unique<TCVNElseOptionInstruction>(this, BlockInstruction(FBlock.get()));
    TCVNTypeDeclarationNode* type = GetClassType();
    auto* classType = dynamic_cast<TCVNClassTypeDeclarationNode*>(type);
    // Both forms carry the class type and the block. The variable is not passed along; the
    // instruction gets only this node as its site.
    if (FHasVariable)
        return std::make_unique<TCVNOnVariableOptionInstruction>(this, classType, BlockInstruction(FBlock.get()));
    return std::make_unique<TCVNOnTypeOptionInstruction>(this, classType, BlockInstruction(FBlock.get()));
}

std::unique_ptr<TCVNInstruction> TCVNOnNode::CreateInstruction()
{
    auto instruction = std::make_unique<TCVNOnInstruction>(this);
    // Handlers are added by the option list in the same way as the branches of if and case.
    FOnOptions->AddOptionInstructions(*instruction);
    return instruction;
}
