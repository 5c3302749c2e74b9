// Withdrawing a native object's handle while the object lives on: the handles handed out so far turn stale ("Invalid
// external instance reference" where a program uses one), and the next hand-out takes a new one. The server withdraws
// the objects it lent to one run of a program when the run ends.
#pragma once

#include "platform/reflection.h"

void WithdrawNativeObjectHandle(TNativeObject* AObject);
