// Script objects at run time: members, identity and disposal.
#include "vm/cvninstance.h"

#include "vm/cvnexeccontext.h"

TCVNInstanceValue::TCVNInstanceValue(TCVNExecutionContextBase* AContext, TCVNClassInfo* AClassTypeDeclaration,
                                     int32_t AHandle, int32_t AMemberCount)
    : FContext(AContext), FClassTypeDeclaration(AClassTypeDeclaration), FHandle(AHandle),
      FMembers(static_cast<size_t>(AMemberCount > 0 ? AMemberCount : 0))
{
}

bool TCVNInstanceValue::EqualTo(const TCVNInstanceValue* AInstanceValue) const
{
    return AInstanceValue && AInstanceValue->FHandle == FHandle && AInstanceValue->FVersion == FVersion;
}

void TCVNInstanceValue::DoBeforeDispose()
{
    if (FBeforeDispose)
        FBeforeDispose(this);
}

void TCVNInstanceValue::ClearMembers()
{
    for (TCVNValue& member : FMembers)
        member.Undefine();
}

void TCVNInstanceValue::Dispose()
{
    // Already disposed: a second release would put the handle on the free stack twice, and two later allocations
    // would then share one object.
    if (FVersion == 0)
        return;
    DoBeforeDispose();
    ClearMembers();
    FVersion = 0;
    if (FContext)
        FContext->ReleaseInstance(this);
}
