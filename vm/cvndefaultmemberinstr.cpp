// Default-member instructions: while an object is created, each copies its member's default value (a constant's
// slot, addressed from the stack base) into the member, converted to the member's type. One class per type (13).
#include <iterator>

#include "vm/cvninstance.h"
#include "vm/cvninstrkit.h"

namespace {

template <class AType> class TCVNDefaultMemberInstructionOf final : public TCVNStoreInstruction {
public:
    explicit TCVNDefaultMemberInstructionOf(ICVNExprSite* AExpr)
        : TCVNStoreInstruction(AExpr), FMemberIndex(AExpr->GetResultStackIndex()),
          FSourceIndex(AExpr->GetSourceStackIndex())
    {
    }

    void Execute(TCVNExecutionContextBase& AContext) const override
    {
        TCVNInstanceValue* object = AContext.FInstance;
        if (!object || FMemberIndex < 0 || static_cast<size_t>(FMemberIndex) >= object->Members().size())
            [[unlikely]] throw ECVNExecutionException(u"Internal error: member index outside the object's members");
        // The value is complete before the member is touched: a failing conversion leaves it as it was.
        AType::Store(*object->GetValueRef(FMemberIndex), AContext.GetSlot(FSourceIndex));
    }

    int32_t FMemberIndex;
    int32_t FSourceIndex;
};

#define CVN_DEFAULT_MEMBER_CLASS(TYPE, ...)                                                                            \
    CVN_INSTRUCTION_CLASS("TCVN" #TYPE "DefaultMemberInstruction", tiDefaultMember,                                  \
                          (&CreateInstructionOf<TCVNDefaultMemberInstructionOf<CVN_TYPE(TYPE)>>), CVN_TYPE(TYPE)::Type),

constexpr TCVNInstructionClass DefaultMemberClasses[] = {CVN_TYPES13(CVN_DEFAULT_MEMBER_CLASS)};
static_assert(std::size(DefaultMemberClasses) == 13);

} // namespace

void RegisterDefaultMemberInstructions(TCVNInstructionTables& ATables)
{
    PutInstructionClasses(ATables, DefaultMemberClasses);
}
