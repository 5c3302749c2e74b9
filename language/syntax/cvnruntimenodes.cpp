// The run-time descriptors of the declarations the virtual machine reads: what a property's accessors name and the
// module that serves an external property or global.
#include "language/syntax/cvnruntimenodes.h"

#include "language/app/cvnappmodule.h"

ICVNExternalModule* TCVNVariableDeclarationNode::GetExternalModule() const { return FModule; }

ICVNExternalModule* TCVNClassPropertyDeclarationNode::GetExternalModule() const { return FModule; }

TCVNPropertyMember TCVNClassPropertyDeclarationNode::GetAccessorMember(TCVNPropertyAccessor AAccessor) const
{
    TCVNDeclarationNode* member = nullptr;
    switch (AAccessor) {
    case paRead:
        member = FReadMember;
        break;
    case paWrite:
        member = FWriteMember;
        break;
    case paGetter:
        member = FGetterMember;
        break;
    case paSetter:
        member = FSetterMember;
        break;
    case paValues:
        member = FValuesMember;
        break;
    }
    TCVNPropertyMember result;
    if (!member)
        return result;
    if (auto* variable = dynamic_cast<TCVNClassVariableDeclarationNode*>(member)) {
        result.Kind = pkVariable;
        result.MemberIndex = variable->FMemberIndex;
    } else if (auto* method = dynamic_cast<TCVNClassRoutineDeclarationNode*>(member)) {
        result.Kind = pkMethod;
        result.Routine = method;
    } else if (auto* routine = dynamic_cast<TCVNRoutineDeclarationNode*>(member)) {
        result.Kind = pkRoutine;
        result.Routine = routine;
    } else {
        result.Kind = pkOther;
    }
    return result;
}
