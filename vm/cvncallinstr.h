// Direct calls: a routine the compiler resolved, run in a frame of its own. The call keeps, ready-made, the callee's
// frame size and one store per parameter (the written arguments, then the defaults of the parameters left out);
// Execute pushes the frame, lets the stores fill it, runs the routine, pops and stores the converted result. The
// concrete classes (no result, or one per result type and target location) are made in cvncallinstr.cpp and
// reached through the call table; the method calls build on the same parts.
#pragma once

#include <vector>

#include "vm/cvnexeccontext.h"
#include "vm/cvnroutineinstr.h"


// What every call instruction keeps of its callee.
struct TCVNCallFrame {
    // Laid out by the compiler from the call's expression: the routine its declaration names, the frame layout and
    // the argument or default store of each parameter. ASelf: a method call (Self is reserved after the parameters).
    // Without a routine (a method abstract where the program names it) everything stays empty, unless
    // AFromDeclaration: then the frame is laid out from the declaration's parameters (they, the result and Self), and
    // a virtual call extends it to the size of the routine it finally runs.
    void Build(ICVNExprSite* AExpr, bool ASelf, bool AFromDeclaration = false);
    // Pushes the callee's frame ("Stack overflow" at the depth limit): the result slot and the locals start
    // Undefined; the parameters, and Self for a method, are left for the caller to fill. A routine that lists its
    // frame gets only the result and its local variables cleared (its temporaries are written before being read).
    [[gnu::always_inline]] void Push(TCVNExecutionContextBase& AContext, TCVNCodeSite* ASite) const
    {
        if (FClearSlots) {
            AContext.PushStackFrame(ASite, FStackFrameSize, FClearSlots, FClearCount);
            return;
        }
        AContext.PushStackFrame(ASite, FStackFrameSize, FStackFrameReserved);
        // The result slot lies among the reserved slots but no caller fills it: a function that never assigns its
        // result gives Undefined, not what an earlier call left there.
        if (FHasResult)
            AContext.FCurrentFrame[FParameterCount].Undefine();
    }
    // The parameter stores, in order, into the frame being built.
    void StoreArguments(TCVNExecutionContextBase& AContext) const
    {
        for (const TCVNInstructionPtr& store : FParameters)
            store->Execute(AContext);
    }
    // Activates the frame, runs the routine and pops; answers the callee's result slot in the popped frame.
    [[gnu::always_inline]] TCVNValue& RunAndPop(TCVNExecutionContextBase& AContext) const
    {
        AContext.ActivateStackFrame();
        // The popped frame's slots stay where they are until the next push: the result is read through its base.
        TCVNValue* frame = AContext.FCurrentFrame;
        FRoutine->Execute(AContext);
        AContext.PopStackFrame();
        return frame[FResultIndex];
    }

    int32_t FStackFrameSize = 0;
    int32_t FStackFrameReserved = 0;
    int32_t FArgumentCount = 0;
    int32_t FParameterCount = 0; // without the result
    int32_t FResultIndex = -1;   // the result's slot in the callee's frame
    int32_t FSelfIndex = -1;     // a method's Self slot, right after the parameters and the result
    bool FHasResult = false;
    bool FLaidOut = false; // the layout is known (from the routine or, for an abstract method, its declaration)
    std::vector<TCVNInstructionPtr> FParameters;
    TCVNRoutineInstruction* FRoutine = nullptr; // not owned
    // The routine's list of slots to clear, when it has one and the frame is laid out as the routine's own.
    const int32_t* FClearSlots = nullptr;
    int32_t FClearCount = 0;
};

// The store of a method call's qualifier (the object or the class) into the Self slot of the frame being built.
struct TCVNCallSelf {
    void Build(ICVNExprSite* AExpr);
    void Store(TCVNExecutionContextBase& AContext) const
    {
        if (FInstanceExpr)
            FInstanceExpr->Execute(AContext);
    }

    TCVNInstructionPtr FInstanceExpr;
};
