// The bases of the element and member read instructions, and the rows of the element and member selection tables.
#include "vm/cvnelementinstr.h"

#include "vm/cvnelementkit.h"

// ---- Element reads --------------------------------------------------------------------------------------------------

template <class ATargetRoot>
TCVNArrayVarInstruction<ATargetRoot>::TCVNArrayVarInstruction(ICVNExprSite* AExpr)
    : ATargetRoot(AExpr), FArrayIndex(CVNOperandExpr(AExpr, orArray).GetSourceStackIndex())
{
}

// The base is built first, so the array operand's slot index is read before the instruction that
// computes the operand is created. Both are kept: FArrayIndex in the base, FArrayExpr here.
template <class ATargetRoot>
TCVNArrayExprInstruction<ATargetRoot>::TCVNArrayExprInstruction(ICVNExprSite* AExpr)
    : TCVNArrayVarInstruction<ATargetRoot>(AExpr),
      FArrayExpr(CVNOperandExpr(AExpr, orArray).CreateExprInstruction(false))
{
}

// AArrayBase is either array base above, so the array operand is fully set up before the index
// operand is looked at.
template <class AArrayBase>
TCVNVarElementInstruction<AArrayBase>::TCVNVarElementInstruction(ICVNExprSite* AExpr)
    : AArrayBase(AExpr), FElementIndex(CVNOperandExpr(AExpr, orIndex).GetSourceStackIndex())
{
}

// When array and index are both expressions, as in a call's result indexed by a sum, the
// constructor chain creates the array's instruction first and the index's second.
template <class AArrayBase>
TCVNExprElementInstruction<AArrayBase>::TCVNExprElementInstruction(ICVNExprSite* AExpr)
    : TCVNVarElementInstruction<AArrayBase>(AExpr),
      FElementExpr(CVNOperandExpr(AExpr, orIndex).CreateExprInstruction(false))
{
}

// The destructors are defaulted here rather than in the class, so the code destroying the members
// is generated in this unit. Members go in reverse order of construction: an index expression
// before an array expression.
template <class ATargetRoot> TCVNArrayVarInstruction<ATargetRoot>::~TCVNArrayVarInstruction() = default;
template <class ATargetRoot> TCVNArrayExprInstruction<ATargetRoot>::~TCVNArrayExprInstruction() = default;
template <class AArrayBase> TCVNVarElementInstruction<AArrayBase>::~TCVNVarElementInstruction() = default;
template <class AArrayBase> TCVNExprElementInstruction<AArrayBase>::~TCVNExprElementInstruction() = default;

// The member definitions above are visible only in this unit, so other units can link only to what
// is instantiated here. Each root gets six classes: two array bases, each alone, with a variable
// index and with an expression index.
#define CVN_ELEMENT_BASES(ROOT)                                                                                        \
    template class TCVNArrayVarInstruction<ROOT>;                                                                      \
    template class TCVNArrayExprInstruction<ROOT>;                                                                     \
    template class TCVNVarElementInstruction<TCVNArrayVarInstruction<ROOT>>;                                           \
    template class TCVNVarElementInstruction<TCVNArrayExprInstruction<ROOT>>;                                          \
    template class TCVNExprElementInstruction<TCVNArrayVarInstruction<ROOT>>;                                          \
    template class TCVNExprElementInstruction<TCVNArrayExprInstruction<ROOT>>;
// Two roots give twelve classes. A further target root needs its own line here, or its
// constructors and destructors stay undefined at link time.
CVN_ELEMENT_BASES(TCVNStoreVarInstruction)
CVN_ELEMENT_BASES(TCVNStoreExprInstruction)
#undef CVN_ELEMENT_BASES

// ---- Member reads ---------------------------------------------------------------------------------------------------

template <class ATargetRoot>
TCVNInstanceVarInstruction<ATargetRoot>::TCVNInstanceVarInstruction(ICVNExprSite* AExpr)
    : ATargetRoot(AExpr), FInstanceIndex(CVNOperandExpr(AExpr, orQualifier).GetSourceStackIndex())
{
}

// Same construction order as for arrays: the qualifier's slot index is stored by the base, then
// the instruction computing the qualifier is created.
template <class ATargetRoot>
TCVNInstanceExprInstruction<ATargetRoot>::TCVNInstanceExprInstruction(ICVNExprSite* AExpr)
    : TCVNInstanceVarInstruction<ATargetRoot>(AExpr),
      FInstanceExpr(CVNOperandExpr(AExpr, orQualifier).CreateExprInstruction(false))
{
}

// The member index comes from the expression itself, not from an operand, and is fixed at
// construction. Hence one class suffices here, where elements need a variable and an expression
// form of the index.
template <class AInstanceBase>
TCVNMemberInstruction<AInstanceBase>::TCVNMemberInstruction(ICVNExprSite* AExpr)
    : AInstanceBase(AExpr), FMemberIndex(AExpr->GetMemberIndex())
{
}

template <class ATargetRoot> TCVNInstanceVarInstruction<ATargetRoot>::~TCVNInstanceVarInstruction() = default;
template <class ATargetRoot> TCVNInstanceExprInstruction<ATargetRoot>::~TCVNInstanceExprInstruction() = default;
template <class AInstanceBase> TCVNMemberInstruction<AInstanceBase>::~TCVNMemberInstruction() = default;

// Four classes for each root, eight in all: the two instance bases, each alone and under the
// member instruction.
#define CVN_MEMBER_BASES(ROOT)                                                                                         \
    template class TCVNInstanceVarInstruction<ROOT>;                                                                   \
    template class TCVNInstanceExprInstruction<ROOT>;                                                                  \
    template class TCVNMemberInstruction<TCVNInstanceVarInstruction<ROOT>>;                                            \
    template class TCVNMemberInstruction<TCVNInstanceExprInstruction<ROOT>>;
CVN_MEMBER_BASES(TCVNStoreVarInstruction)
CVN_MEMBER_BASES(TCVNStoreExprInstruction)
#undef CVN_MEMBER_BASES

// ---- Table rows -----------------------------------------------------------------------------------------------------

void RegisterElementInstructions(TCVNInstructionTables& ATables)
{
    // The rows come from five separate tables, and this function is where they are joined: a new
    // element table has to be put in here to be registered along with the others.
    PutInstructionClasses(ATables, ElementLocalClasses());
    PutInstructionClasses(ATables, ElementGlobalClasses());
    PutInstructionClasses(ATables, ElementParamClasses());
    PutInstructionClasses(ATables, ElementExprLocalClasses());
    PutInstructionClasses(ATables, CharacterClasses());
}

// Members take two tables, kept apart from the element rows so that either group can be registered
// by its own call.
void RegisterMemberInstructions(TCVNInstructionTables& ATables)
{
    PutInstructionClasses(ATables, MemberVariableClasses());
    PutInstructionClasses(ATables, MemberParamExprLocalClasses());
}
