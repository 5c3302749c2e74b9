// Session values as server applications see them: the member table of the session's value table and the rule of
// what a session value may hold.
#pragma once

#include "vm/cvnvalue.h"

// Session values keep only what means the same in every execution context: an Instance, Method, Class, Routine,
// ExtInstance, ExtClass or ExtMethod value (also as an element of an array, at any depth) names an object of one
// context, or a routine that a reload of the application frees, and raises "Value conversion error".
void CheckSessionValue(const TCVNValue& AValue);
