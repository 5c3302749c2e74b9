// What the compilation driver of the application model asks of the compiler: the root node of a unit's tree and of
// the program's tree. The compiler's unit and program nodes implement these interfaces; the application creates one
// root for each unit and for the program through its node factory and keeps it for the unit's whole life.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>
#include <vector>

#include "foundation/cvnstring.h"

class TCVNNode;
class TCVNInstruction;
class TCVNInstructions;
class TCVNProgramInstructions;
class TCVNJavaScriptEmitter;
class TCVNApplicationUnit;
class TCVNReferencedApplicationUnits;

// The root of one unit's node tree. Every operation reports compile errors, warnings and hints through the unit
// (ReportError, ReportWarning, ReportHint) and never raises for them; a referenced unit that fails aborts the
// compilation with ECVNAbortException (through TCVNApplication::AbortCompilation), which passes through.
class ICVNUnitNodes {
public:
    virtual ~ICVNUnitNodes() = default;

    // The root as a node: what the unit's compiled nodes are.
    virtual TCVNNode* GetRootNode() = 0;
    // Parses the unit's source from its first token. ADefines are the conditional-compilation symbols, in order,
    // that the node builder holds for this parse.
    virtual void Build(const TStringArray& ADefines) = 0;
    // Frees every child: the tree is empty again (nodes with a breakpoint leave the unit's breakpoint list).
    virtual void Clear() = 0;
    // Resolves every reference (each uses-clause entry through TCVNApplicationUnit::CompileReferencedUnitInterface)
    // and checks the interface section.
    virtual void CompileInterface() = 0;
    // For each interface uses entry TCVNApplicationUnit::CompileReferencedUnitImplementation; the implementation
    // section; the same for the implementation uses entries; the section declarations; initialization and
    // finalization (the program: its block instead).
    virtual void CompileImplementation() = 0;
    // Appends the units whose nodes reference this unit.
    virtual void GetReferencingUnits(TCVNReferencedApplicationUnits& AUnits) = 0;
    // The node a breakpoint on the line binds to (the statement that starts on it); nullptr when the line has none.
    virtual TCVNNode* FindBreakpointNode(int32_t ALine) = 0;
    // The declaration of that name in the unit's declaration table; nullptr when absent.
    virtual TCVNNode* FindDeclaration(std::u16string_view AName) = 0;
    // Appends every declaration of the unit's declaration table, in name order (the program's table also holds the
    // predeclared environment and the unit nodes).
    virtual void GetDeclarations(std::vector<TCVNNode*>& ADeclarations) = 0;
    // Forget that the reference and initialization checks have run.
    virtual void ReferencesChanged() = 0;
    // Before emitting: a unit resets its emit state; the program assigns its global stack indexes (from 1) and
    // class heap indexes (from 0).
    virtual void PrepareNodes() = 0;
};

// The program's root: a unit root with the whole-program phases.
class ICVNProgramNodes : public ICVNUnitNodes {
public:
    // Hints and warnings on unused and uninitialised declarations through all used units.
    virtual void CheckReferences() = 0;
    virtual void CheckInitializations() = 0;

    // The virtual-machine program, filled in this order by the driver: CreateProgramInstructions, the read-only
    // global initializers, the other global initializers, the class default instructions, the routine
    // instructions, the virtual routine tables, the routine bodies, the unit initialization and finalization blocks,
    // and last the program block's instruction.
    virtual std::unique_ptr<TCVNProgramInstructions> CreateProgramInstructions() = 0;
    virtual void EmitGlobalInitializers(TCVNInstructions& AList, bool AReadOnly) = 0;
    virtual void EmitDefaultInstructions() = 0;
    virtual void EmitRoutineInstructions(TCVNInstructions& AList) = 0;
    virtual void EmitVirtualRoutineInstructions() = 0;
    // The second pass over the routine instructions (TCVNProgramInstructions::BuildRoutineBodies, whose body builder
    // comes with the routine instructions).
    virtual void BuildRoutineBodies(TCVNProgramInstructions& AInstructions) = 0;
    virtual void EmitBlockInstructions(TCVNInstructions& AInitializations, TCVNInstructions& AFinalizations) = 0;
    virtual std::unique_ptr<TCVNInstruction> CreateBlockInstruction() = 0;

    // Browser applications: every declaration gets its JavaScript identifier (short names when compressed), then
    // the program writes its whole JavaScript.
    virtual void UpdateJavaScriptIdentifiers(bool ACompressed) = 0;
    virtual void EmitJavaScript(TCVNJavaScriptEmitter& AEmitter) = 0;
    // The program declaration's JavaScript identifier (the loader page calls its load and unload functions).
    virtual String GetJavaScriptIdentifier() = 0;
};

// Makes the root of a unit (AProgramNodes: the program's root, its resolver) or, with AProgramNodes nullptr and
// AUnit the program, the program's root, which must be an ICVNProgramNodes.
using TCVNCompilerNodesFactory =
    std::function<std::unique_ptr<ICVNUnitNodes>(TCVNApplicationUnit* AUnit, ICVNProgramNodes* AProgramNodes)>;
