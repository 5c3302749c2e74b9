// The compile states of a unit and of the program, the compilation of referenced units on demand, and the nodes
// that carry the unit's breakpoints.
#include <algorithm>

#include "foundation/cvnthread.h"
#include "language/app/cvnapplication.h"
#include "language/syntax/cvncompilehelpers.h"
#include "language/syntax/cvnnode.h"
#include "vm/cvnprograminstr.h"

// ---- Compile states -----------------------------------------------------------------------------------------------

bool TCVNApplicationUnit::Compile()
{
    if (FCompileState == csImplementationCompiled)
        return true;
    // Neither call reports failure directly. If the interface is not reached,
    // CompileToImplementation finds another state and does nothing, so the final comparison gives
    // false.
    CompileToInterface();
    CompileToImplementation();
    return FCompileState == csImplementationCompiled;
}

void TCVNApplicationUnit::CompileToInterface()
{
    // The state is read again before the second step, because a BuildNodes that reported errors in
    // cmNormal leaves the unit at csNone; the interface step is then skipped.
    if (FCompileState == csNone)
        SetCompileState(csNodesBuilt);
    if (FCompileState == csNodesBuilt)
        SetCompileState(csInterfaceCompiled);
}

void TCVNApplicationUnit::CompileToImplementation()
{
    if (FCompileState == csInterfaceCompiled)
        SetCompileState(csImplementationCompiled);
}

// Does nothing for a unit already at csNone: SetCompileState returns on an equal state, so neither
// BeforeReset nor ResetCompilation runs.
void TCVNApplicationUnit::Decompile() { SetCompileState(csNone); }

void TCVNApplicationUnit::CheckForErrors()
{
    if (!FCompileErrors)
        return;
    // Cleared here because the reset does not touch the flag; it would otherwise stay set until
    // the next build step clears it.
    FCompileErrors = false;
    Decompile();
}

void TCVNApplicationUnit::SetCompileState(TCVNCompileState AValue)
{
    // This also ends the recursion of resets between units that reference each other. While A
    // resets it invalidates B, B resets and invalidates A in turn, and that call returns here
    // because A is still marked as compiling.
    if (FCompiling)
        return;
    TCVNFlagGuard compiling(FCompiling);
    if (AValue == FCompileState)
        return;
    if (AValue == csNone) {
        // The hook runs ahead of the reset, so an override still finds the node tree and the old
        // compile state.
        BeforeReset();
        ResetCompilation();
        return;
    }
    // The comparison is numeric. From csNone (0) only csNodesBuilt (1) passes; a request for
    // csInterfaceCompiled (2) is dropped without an error, as is csNodesBuilt requested at
    // csInterfaceCompiled (1 against 2 + 1 = 3).
    if (AValue != FCompileState + 1)
        return; // only single steps up; lower states other than csNone are not taken
    // In cmComplete a step is taken whatever it reports, so the errors of the earlier steps are kept: the next normal
    // compilation then compiles the unit again (CheckForErrors) instead of taking a tree that has errors. In cmNormal
    // a unit past csNone has none.
    if (AValue == csNodesBuilt || FApplication == nullptr || FApplication->CompileMode() == cmNormal)
        FCompileErrors = false;
    try {
        switch (AValue) {
        case csNodesBuilt:
            BuildNodes();
            break;
        case csInterfaceCompiled:
            CompileInterfaceNodes();
            break;
        default:
            CompileImplementationNodes();
            break;
        }
    } catch (...) {
        BeforeReset();
        ResetCompilation();
        throw;
    }
    // The reset leaves FCompileErrors set. That is how CompileReferencedUnitInterface can tell
    // that a unit failed although it is back at csNone.
    if (FCompileErrors && (FApplication == nullptr || FApplication->CompileMode() == cmNormal)) {
        BeforeReset();
        ResetCompilation();
        return;
    }
    // The state is taken before the hook, so AfterImplementationCompiled sees a fully compiled
    // unit. The hook runs outside the try block, so an exception from it does not reset the unit.
    FCompileState = AValue;
    if (AValue == csImplementationCompiled)
        AfterImplementationCompiled();
}

void TCVNApplicationUnit::ResetCompilation()
{
    TCVNReferencedApplicationUnits referencing(FApplication);
    // The breakpoint nodes are let go before the nodes they point at are freed.
    {
        // The lock is held for this block only and is released before the tree is cleared. The
        // emptied list also means that node destructors calling RemoveBreakpointNode find nothing
        // left to erase.
        TCVNCriticalSectionGuard guard(FApplication->BreakpointLock());
        for (TCVNNode* node : FBreakpointNodes)
            node->FBreakpoint = false;
        FBreakpointNodes.clear();
    }
    if (FNodes != nullptr) {
        // Has to come before Clear, since the references are collected from the nodes.
        FNodes->GetReferencingUnits(referencing);
        FNodes->Clear();
    }
    FCompileState = csNone;
    // Runs after the state is csNone, so SetBreakpoint does not look into the cleared tree and the
    // source breakpoints stay without nodes until the unit is built again.
    UpdateBreakpoints();
    // Each referencing unit is reset in turn and invalidates its own referencing units, so the
    // reset spreads through the whole chain of dependents.
    for (int32_t i = 0; i < referencing.Count(); ++i) {
        auto* unit = static_cast<TCVNApplicationUnit*>(referencing.GetFile(i));
        if (unit != this)
            unit->Invalidate();
    }
}

void TCVNApplicationUnit::EnsureNodes()
{
    // The root object is made once and kept: ResetCompilation clears it but does not free it. A
    // non-null FNodes therefore does not mean that the unit is compiled; the compile state has to
    // be asked as well.
    if (FNodes != nullptr)
        return;
    const TCVNCompilerNodesFactory& factory = FApplication->NodesFactory();
    if (!factory)
        throw Exception(u"Internal error: no compiler is available to build the nodes");
    TCVNApplicationProgram* program = FApplication->MainProgram();
    if (program == this) {
        std::unique_ptr<ICVNUnitNodes> nodes = factory(this, nullptr);
        // Checked before the root is stored, because ProgramNodes casts FNodes without a test. A
        // null result fails here too, and FNodes stays empty, so a later call tries again.
        if (dynamic_cast<ICVNProgramNodes*>(nodes.get()) == nullptr)
            throw Exception(u"Internal error: the program's root node is not a program node");
        FNodes = std::move(nodes);
    } else {
        // A unit's root is made with the program's root as its parent argument, so that one must
        // exist first. This creates the program's root only; it does not compile the program.
        program->EnsureNodes();
        FNodes = factory(this, program->ProgramNodes());
    }
    if (FNodes == nullptr)
        throw Exception(u"Internal error: no compiler is available to build the nodes");
    FCompiledNodes = FNodes->GetRootNode();
}

void TCVNApplicationUnit::BuildNodes()
{
    EnsureNodes();
    // The program is built with the units' defines too, so conditional code in it sees the same symbols from the
    // first build on.
    FNodes->Build(FApplication->GetCompileSymbols());
}

void TCVNApplicationUnit::CompileInterfaceNodes()
{
    EnsureNodes();
    FNodes->CompileInterface();
}

void TCVNApplicationUnit::CompileImplementationNodes()
{
    EnsureNodes();
    FNodes->CompileImplementation();
}

void TCVNApplicationUnit::PrepareNodes()
{
    // Without a root, before the first build, there is nothing to prepare and the call has no
    // effect.
    if (FNodes != nullptr)
        FNodes->PrepareNodes();
}

void TCVNApplicationUnit::ReferencesChanged()
{
    if (FNodes != nullptr)
        FNodes->ReferencesChanged();
}

// ---- Referenced units -----------------------------------------------------------------------------------------------

TCVNNode* TCVNApplicationUnit::CompileReferencedUnitInterface(TCVNNode* AReference, std::u16string_view AName,
                                                              bool AInInterfaceUses)
{
    const int32_t line = AReference != nullptr ? AReference->FLine : 0;
    const int32_t column = AReference != nullptr ? AReference->FColumn : 0;
    if (AInInterfaceUses) {
        TCVNApplicationUnit* present = FApplication->FindUnit(AName);
        // If A and B name each other in their interface uses clauses, compiling A starts B, and B
        // then asks for A while A is compiling at csNodesBuilt, below csInterfaceCompiled: an
        // error. A unit busy with its implementation is already at csInterfaceCompiled and passes.
        if (present != nullptr && present->FCompiling && present->FCompileState < csInterfaceCompiled) {
            ReportError(FormatMessageParams(u"Cannot compile the referenced %s %s due to a circular unit reference",
                                            {present->FileTypeName(), present->Name()}),
                        line, column);
            FApplication->AbortCompilation();
        }
    }
    TCVNApplicationUnit* unit = nullptr;
    try {
        unit = FApplication->CompileUnitInterface(AName, this, line, column);
    } catch (const ECVNAbortException&) {
        // An abort passes through unchanged, so it is not reported a second time as an error at
        // this uses entry.
        throw;
    } catch (const Exception& e) {
        ReportError(e.Message(), line, column);
        FApplication->AbortCompilation();
        return nullptr;
    }
    if (unit == nullptr)
        return nullptr;
    // Tested on the flag, not on the state, since in cmComplete a unit with errors still reaches
    // the requested state.
    if (unit->FCompileErrors) {
        const String text =
            FormatMessageParams(u"Cannot compile the referenced %s %s", {unit->FileTypeName(), unit->Name()});
        if (FApplication->CompileMode() == cmNormal) {
            FApplication->AddCompileMessage(this, cmtUnitError, text, line, column);
            FApplication->AbortCompilation();
            return nullptr;
        }
        // Outside cmNormal the error is recorded against this unit as well, and the referenced
        // unit's nodes are still returned so that compilation can go on.
        ReportError(text, line, column);
    }
    return unit->FCompiledNodes;
}

void TCVNApplicationUnit::CompileReferencedUnitImplementation(TCVNNode* AReference, std::u16string_view AName)
{
    const int32_t line = AReference != nullptr ? AReference->FLine : 0;
    const int32_t column = AReference != nullptr ? AReference->FColumn : 0;
    TCVNApplicationUnit* unit = nullptr;
    try {
        unit = FApplication->CompileUnitImplementation(AName, this, line, column);
    } catch (const ECVNAbortException&) {
        throw;
    } catch (const Exception& e) {
        ReportError(e.Message(), line, column);
        FApplication->AbortCompilation();
        return;
    }
    // A missing unit and a unit without errors both end here; only a unit that has errors is
    // reported at the entry.
    if (unit == nullptr || !unit->FCompileErrors)
        return;
    const String text = FormatMessageParams(u"Cannot compile the referenced %s %s", {unit->FileTypeName(), unit->Name()});
    if (FApplication->CompileMode() == cmNormal) {
        FApplication->AddCompileMessage(this, cmtUnitError, text, line, column);
        FApplication->AbortCompilation();
        return;
    }
    ReportError(text, line, column);
}

// ---- Breakpoint nodes ---------------------------------------------------------------------------------------------

void TCVNApplicationUnit::AddBreakpointNode(TCVNNode* ANode)
{
    // SetBreakpoint calls this with the lock already held, so the lock must let the same thread
    // enter again. ClearBreakpoint relies on the same for RemoveBreakpointNode.
    TCVNCriticalSectionGuard guard(FApplication->BreakpointLock());
    ANode->FBreakpoint = true;
    // A node is listed once; adding it again only raises its flag.
    if (std::find(FBreakpointNodes.begin(), FBreakpointNodes.end(), ANode) == FBreakpointNodes.end())
        FBreakpointNodes.push_back(ANode);
}

void TCVNApplicationUnit::RemoveBreakpointNode(TCVNNode* ANode)
{
    TCVNCriticalSectionGuard guard(FApplication->BreakpointLock());
    ANode->FBreakpoint = false;
    // Erasing a node that is not listed has no effect, so the call is valid for a node that never
    // carried a breakpoint.
    std::erase(FBreakpointNodes, ANode);
}

TCVNNode* TCVNApplicationUnit::FindBreakpointNodeOnLine(int32_t ALine) const
{
    // The caller must hold the breakpoint lock. FBreakpoint is not looked at, so a disabled
    // breakpoint is found too, which is what lets EnableBreakpoint turn it on again.
    for (TCVNNode* node : FBreakpointNodes)
        if (node->FLine == ALine)
            return node;
    return nullptr;
}

void TCVNApplicationUnit::UpdateBreakpoints()
{
    if (FSource != nullptr)
        FSource->Breakpoints()->Update();
}

bool TCVNApplicationUnit::SetBreakpoint(int32_t ALine)
{
    TCVNCriticalSectionGuard guard(FApplication->BreakpointLock());
    TCVNNode* node = FindBreakpointNodeOnLine(ALine);
    // The tree is searched only when no listed node is on the line and the unit is past csNone.
    // Setting a disabled breakpoint again reuses its node and enables it.
    if (node == nullptr && FNodes != nullptr && FCompileState != csNone)
        node = FNodes->FindBreakpointNode(ALine);
    if (node == nullptr)
        return false;
    AddBreakpointNode(node);
    return true;
}

bool TCVNApplicationUnit::ClearBreakpoint(int32_t ALine)
{
    TCVNCriticalSectionGuard guard(FApplication->BreakpointLock());
    TCVNNode* node = FindBreakpointNodeOnLine(ALine);
    if (node == nullptr)
        return false;
    RemoveBreakpointNode(node);
    return true;
}

bool TCVNApplicationUnit::EnableBreakpoint(int32_t ALine)
{
    TCVNCriticalSectionGuard guard(FApplication->BreakpointLock());
    TCVNNode* node = FindBreakpointNodeOnLine(ALine);
    if (node == nullptr)
        return false;
    node->FBreakpoint = true;
    return true;
}

bool TCVNApplicationUnit::DisableBreakpoint(int32_t ALine)
{
    TCVNCriticalSectionGuard guard(FApplication->BreakpointLock());
    TCVNNode* node = FindBreakpointNodeOnLine(ALine);
    if (node == nullptr)
        return false;
    // Only the flag is lowered; the node stays in the list, unlike in ClearBreakpoint.
    node->FBreakpoint = false;
    return true;
}

bool TCVNApplicationUnit::BreakpointValid(int32_t ALine)
{
    TCVNCriticalSectionGuard guard(FApplication->BreakpointLock());
    // Until the implementation is compiled, every line counts as valid, because the nodes cannot
    // settle the question yet. Afterwards the line needs a listed node, enabled or not.
    return FCompileState != csImplementationCompiled || FindBreakpointNodeOnLine(ALine) != nullptr;
}

// ---- Program --------------------------------------------------------------------------------------------------------

TCVNApplicationProgram::~TCVNApplicationProgram() = default;

void TCVNApplicationProgram::BuildInstructions()
{
    // The old instructions are freed first and the new ones are built in a local pointer. If there
    // are no nodes or a step throws, ProgramInstructions gives nullptr, not a stale or half-built
    // program.
    FProgramInstructions.reset();
    ICVNProgramNodes* nodes = ProgramNodes();
    if (nodes == nullptr)
        return;
    std::unique_ptr<TCVNProgramInstructions> instructions = nodes->CreateProgramInstructions();
    // The flag matches the target list: true fills the read-only globals, false the writable ones.
    nodes->EmitGlobalInitializers(*instructions->FReadOnlyGlobals, true);
    nodes->EmitGlobalInitializers(*instructions->FGlobals, false);
    nodes->EmitDefaultInstructions();
    nodes->EmitRoutineInstructions(*instructions->FRoutines);
    nodes->EmitVirtualRoutineInstructions();
    // Takes the whole instruction object, whose routine list was handed to EmitRoutineInstructions
    // before; keep the routine steps in this order.
    nodes->BuildRoutineBodies(*instructions);
    nodes->EmitBlockInstructions(*instructions->FInitializations, *instructions->FFinalizations);
    instructions->FBlock = nodes->CreateBlockInstruction();
    FProgramInstructions = std::move(instructions);
}
