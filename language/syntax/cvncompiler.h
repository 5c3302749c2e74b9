// The compiler as the application model drives it: the root nodes of units and of the program behind the driver's
// node interfaces, and the factory that makes them.
#pragma once

#include "language/syntax/cvncompilernodes.h"

class TCVNUnitNode;
class TCVNProgramNode;

// The factory of the compiler's unit and program nodes (TCVNApplication::SetNodesFactory or
// SetDefaultNodesFactory).
TCVNCompilerNodesFactory CVNCompilerNodesFactory();
// Makes the compiler the default of every application that has no factory of its own.
void CVNInstallCompiler();

// The tree of a unit and of the program behind the driver's interfaces (for tests and tools).
TCVNUnitNode* CVNUnitNodeOf(ICVNUnitNodes* ANodes);
TCVNProgramNode* CVNProgramNodeOf(ICVNUnitNodes* ANodes);
