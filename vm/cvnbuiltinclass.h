// The class and reflection built-ins of the root classes TObject and Exception: Create, Free, ClassType, ClassName,
// ClassParent, the published-property reflection, GetMethod and SetInstance. Each runs as a built-in call on the
// object or class that the call's qualifier names.
#pragma once

#include "vm/cvnbuiltininstr.h"

class TCVNRoutineInfo;

// Base of the method built-ins without a result: the qualifier's reference besides the argument frame.
class TCVNInternalMethodProcedureCallInstruction : public TCVNInternalProcedureCallInstruction {
public:
    explicit TCVNInternalMethodProcedureCallInstruction(ICVNExprSite* AExpr);
    ~TCVNInternalMethodProcedureCallInstruction() override;

    TCVNReferenceInstructionPtr FInstanceExpr; // nil when the call has no qualifier

protected:
    // Push, the arguments, the qualifier's slot, current instruction.
    void Begin(TCVNExecutionContextBase& AContext, TCVNValueRef& AInstance) const;
};

// Base of the method built-ins with a result.
class TCVNInternalMethodFunctionCallInstruction : public TCVNInternalFunctionCallInstruction {
public:
    explicit TCVNInternalMethodFunctionCallInstruction(ICVNExprSite* AExpr);
    ~TCVNInternalMethodFunctionCallInstruction() override;

    TCVNReferenceInstructionPtr FInstanceExpr;

protected:
    // Push, the arguments, the target (held), the qualifier's slot, current instruction.
    void Begin(TCVNExecutionContextBase& AContext, TCVNValueRef& ATarget, TCVNValueRef& AInstance) const;
};

#define CVN_METHOD_FUNCTION(NAME)                                                                                      \
    class NAME final : public TCVNInternalMethodFunctionCallInstruction {                                              \
    public:                                                                                                            \
        using TCVNInternalMethodFunctionCallInstruction::TCVNInternalMethodFunctionCallInstruction;                   \
        void Execute(TCVNExecutionContextBase& AContext) const override;                                               \
    };
#define CVN_METHOD_PROCEDURE(NAME)                                                                                     \
    class NAME final : public TCVNInternalMethodProcedureCallInstruction {                                             \
    public:                                                                                                            \
        using TCVNInternalMethodProcedureCallInstruction::TCVNInternalMethodProcedureCallInstruction;                 \
        void Execute(TCVNExecutionContextBase& AContext) const override;                                               \
    };

CVN_METHOD_FUNCTION(TCVNClassCreateInstruction)
CVN_METHOD_FUNCTION(TCVNExceptionClassCreateInstruction)
CVN_METHOD_FUNCTION(TCVNClassTypeInstruction)
CVN_METHOD_FUNCTION(TCVNClassNameInstruction)
CVN_METHOD_FUNCTION(TCVNClassParentInstruction)
CVN_METHOD_FUNCTION(TCVNPropertyCountInstruction)
CVN_METHOD_FUNCTION(TCVNPropertyNameInstruction)
CVN_METHOD_FUNCTION(TCVNPropertyTypeInstruction)
CVN_METHOD_FUNCTION(TCVNGetPropertyInstruction)
CVN_METHOD_FUNCTION(TCVNGetMethodInstruction)
CVN_METHOD_PROCEDURE(TCVNSetPropertyInstruction)
CVN_METHOD_PROCEDURE(TCVNSetInstanceInstruction)

#undef CVN_METHOD_FUNCTION
#undef CVN_METHOD_PROCEDURE

// Obj.Free: nothing for nil; else runs the Destroy of the object's actual class (when it overrides TObject's) and
// disposes the object whatever the destructor does, leaving the variable a nil instance.
class TCVNClassFreeInstruction final : public TCVNInternalMethodProcedureCallInstruction {
public:
    // Asks for TObject's Destroy in the program of the expression's unit; without one, Free only disposes.
    explicit TCVNClassFreeInstruction(ICVNExprSite* AExpr);
    void Execute(TCVNExecutionContextBase& AContext) const override;

    TCVNRoutineInfo* FDestroyRoutineDeclaration = nullptr; // not owned
};
