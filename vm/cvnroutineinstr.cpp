// The routine instruction's body run and the abstract-method error.
#include "vm/cvnroutineinstr.h"

#include "foundation/cvnstring.h"
#include "language/cvndeclnode.h"
#include "vm/cvnexeccontext.h"

TCVNRoutineInstruction::~TCVNRoutineInstruction()
{
    FBlock.reset();
    FVariableDefaultValues.reset();
    FParameterDefaultValues.reset();
}

void TCVNRoutineInstruction::Execute(TCVNExecutionContextBase& AContext) const
{
    if (!FBlock) {
        const auto* declaration = dynamic_cast<const TCVNDeclarationNode*>(FNode);
        throw ECVNExecutionException(
            FormatMessageParams(u"The %s method is an abstract method that has not been implemented",
                                {declaration ? declaration->FIdentifier : String()}));
    }
    if (FVariableDefaultValues)
        FVariableDefaultValues->Execute(AContext);
    FBlock->Execute(AContext);
    if (AContext.FBreakNode && AContext.FBreakNode->GetJumpKind() == jkExit)
        AContext.FBreakNode = nullptr;
}
