// The code generator of declarations: the default, parameter-default and initialize instructions of parameters,
// global variables and constants, and a section's passes over its declarations that make the default instructions,
// the routine instructions and the classes' virtual routine tables.
#include "language/syntax/cvnclassdecl.h"
#include "language/syntax/cvnexprnode.h"
#include "language/syntax/cvnparamdecl.h"
#include "language/syntax/cvnroutinedecl.h"
#include "language/syntax/cvnroutineimpl.h"
#include "language/syntax/cvnsectiondecl.h"

TCVNInstructionPtr TCVNParameterDeclarationNode::CreateDefaultValueInstruction()
{
    return FDefaultExpr ? FDefaultExpr->CreateExprInstruction(false) : nullptr;
}

TCVNInstructionPtr TCVNParameterDeclarationNode::CreateParameterDefaultInstruction()
{
    return FDefaultExpr ? FDefaultExpr->CreateExprInstruction(true) : nullptr;
}

TCVNInstructionPtr TCVNParameterDeclarationNode::CreateInitializeInstruction()
{
    return FDefaultExpr ? FDefaultExpr->CreateInitializeInstruction(false) : nullptr;
}

TCVNInstructionPtr TCVNGlobalVariableDeclarationNode::CreateDefaultValueInstruction()
{
    return FDefaultExpr ? FDefaultExpr->CreateExprInstruction(false) : nullptr;
}

TCVNInstructionPtr TCVNGlobalVariableDeclarationNode::CreateInitializeInstruction()
{
    TCVNExprNode* start = FDefaultExpr ? FDefaultExpr.get() : FZeroStart.get();
    return start ? start->CreateInitializeInstruction(false) : nullptr;
}

TCVNInstructionPtr TCVNConstantDeclarationNode::CreateDefaultValueInstruction()
{
    return FConstantExpr ? FConstantExpr->CreateExprInstruction(false) : nullptr;
}

TCVNInstructionPtr TCVNConstantDeclarationNode::CreateInitializeInstruction()
{
    return FConstantExpr ? FConstantExpr->CreateInitializeInstruction(false) : nullptr;
}

void TCVNSectionDeclarationNodes::EmitDefaultInstructions()
{
    for (int32_t i = 0; i < Count(); ++i)
        GetSectionDeclaration(i)->EmitDefaultInstructions();
}

void TCVNSectionDeclarationNodes::AddRoutineInstructions(TCVNInstructions& AInstructions)
{
    if (!IsImplementation())
        return;
    for (int32_t i = 0; i < Count(); ++i)
        if (auto* routine = dynamic_cast<TCVNRoutineImplementationNode*>(GetNode(i)))
            if (TCVNInstructionPtr instruction = routine->CreateInstruction())
                AInstructions.Add(std::move(instruction));
}

void TCVNSectionDeclarationNodes::EmitVirtualRoutineInstructions()
{
    // After the routine bodies made their instructions: the virtual routine table of every class.
    for (int32_t i = 0; i < Count(); ++i)
        if (auto* classType = dynamic_cast<TCVNClassDeclarationNode*>(GetNode(i)))
            classType->BuildVirtualRoutineInstructions();
}
