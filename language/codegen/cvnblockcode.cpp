// The code generator of statement lists and blocks: the block instructions of begin ... end and of try ... except/finally.
#include "language/syntax/cvnblocknode.h"
#include "language/js/cvnjsemitter.h"
#include "vm/cvnstatementinstr.h"

// Turns a statement list into one instruction that holds the instructions of its statements in
// source order. CreateInstruction asks CreateBlockInstruction for the container and then fills it,
// so the plain list and the try statement differ mainly in the container they choose.
TCVNInstructionPtr TCVNListBlockNode::CreateBlockInstruction() { return std::make_unique<TCVNBlockInstruction>(this); }

std::unique_ptr<TCVNInstruction> TCVNListBlockNode::CreateInstruction()
{
    if (StatementCount() == 0)
        return std::make_unique<TCVNNonOperationInstruction>(this);
    TCVNInstructionPtr block = CreateBlockInstruction();
    auto* list = static_cast<TCVNInstructions*>(block.get());
    // A statement that yields no instruction is left out, so list positions need not match
    // statement positions.
    for (int32_t i = 0; i < FStatements->Count(); ++i)
        if (TCVNInstructionPtr instruction = FStatements->GetStatement(i)->CreateInstruction())
            list->Add(std::move(instruction));
    return block;
}

TCVNInstructionPtr TCVNTryBlockNode::CreateBlockInstruction()
{
    // The handler's instruction is made here, before the statements of the protected part make
    // theirs.
    if (FExceptBlock->FActive)
        return std::make_unique<TCVNExceptBlockInstruction>(this, FExceptBlock->CreateInstruction());
    return std::make_unique<TCVNFinallyBlockInstruction>(this, FFinallyBlock->CreateInstruction());
}

std::unique_ptr<TCVNInstruction> TCVNTryBlockNode::CreateInstruction()
{
    // There is no shortcut for zero statements: an empty try part still needs its block, which
    // carries the handler.
    TCVNInstructionPtr block = CreateBlockInstruction();
    auto* list = static_cast<TCVNInstructions*>(block.get());
    for (int32_t i = 0; i < FStatements->Count(); ++i)
        if (TCVNInstructionPtr instruction = FStatements->GetStatement(i)->CreateInstruction())
            list->Add(std::move(instruction));
    return block;
}
