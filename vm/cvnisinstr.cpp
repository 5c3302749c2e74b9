// The is test of a script object against a class in its 36 location forms: True when the object's class is the
// class or descends from it. The class operand is checked first, then the object; a Class value that names no
// class answers False.
#include "vm/cvnclassinfo.h"
#include "vm/cvnbinarykit.h"
#include "vm/cvnexeccontext.h"

namespace {

struct TIsOperation {
    static constexpr TCVNExprOperation Operation = eoIS;

    static bool Test(const TCVNExecutionContextBase& AContext, const TCVNValue& AInstance, const TCVNValue& AClass)
    {
        if (AClass.GetType() != evtClass)
            AClass.RaiseConversionError();
        const TCVNClassInfo* expected = AClass.GetOrdinalValue().AClass;
        const TCVNInstanceValue* object = AContext.GetClassInstance(AInstance);
        return expected && expected->IncludesClass(object->ClassTypeDeclaration());
    }
};

// One class of the family: the target reference (ExprLocal target, held while nested operands run), the left and
// then the right nested instruction, the instruction becomes current, the test, and the Boolean written last.
template <class AOperation, class ATarget, class ALeft, class ARight>
class TCVNIsInstruction final
    : public TCVNBooleanBinaryInstruction<TCVNIsInstruction<AOperation, ATarget, ALeft, ARight>, ATarget, ALeft,
                                          ARight> {
    using TBase = TCVNBooleanBinaryInstruction<TCVNIsInstruction, ATarget, ALeft, ARight>;
    friend TBase;

public:
    using TBase::TBase;

private:
    bool Compute(TCVNExecutionContextBase& AContext) const
    {
        if constexpr (ALeft::IsExpr)
            this->FLeftExpr->Execute(AContext);
        if constexpr (ARight::IsExpr)
            this->FRightExpr->Execute(AContext);
        AContext.FInstruction = this;
        return AOperation::Test(AContext, ALeft::Slot(AContext, this->FLeftIndex),
                                ARight::Slot(AContext, this->FRightIndex));
    }
};

constexpr TCVNInstructionClass IsClasses[] = {CVN_BINARY_FAMILY_OF(TCVNIsInstruction, Instance, Is, TIsOperation)};
static_assert(std::size(IsClasses) == 36);

} // namespace

void RegisterIsInstructions(TCVNInstructionTables& ATables) { PutInstructionClasses(ATables, IsClasses); }
