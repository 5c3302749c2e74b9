// The process-wide count of privilege changes, for checks that keep a passed answer.
#pragma once

#include <cstdint>

namespace hlv {

// Counts every change in this process that can alter a user's effective privilege on an object: a privilege granted,
// revoked, copied, loaded or dropped with its grantee (each clears the object's effective privileges). Role grants
// are counted by the configuration's own RoleGrantGeneration. A check that passed for a user holds while both stay.
uint64_t PrivilegeGeneration();
void PrivilegesChanged();

} // namespace hlv
