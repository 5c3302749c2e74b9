// The process-wide count of privilege changes, for checks that keep a passed answer.
#pragma once

#include <cstdint>

#include "hlv/common/hlvdefstamp.h"

namespace hlv {

// Counts every change in this process that can alter a user's effective privilege on an object: a privilege granted,
// revoked, copied, loaded or dropped with its grantee (each clears the object's effective privileges). Role grants
// are counted by the configuration's own RoleGrantGeneration. A check that passed for a user holds while both stay.
// (Privilege changes raise the definition stamp: one process-wide count serves both, a privilege change being rare,
// and so is the catalog change that makes a kept privilege answer be worked out again. Inline: a row change asks.)
inline uint64_t PrivilegeGeneration() { return HLVDefinitionStamp(); }
void PrivilegesChanged();

} // namespace hlv
