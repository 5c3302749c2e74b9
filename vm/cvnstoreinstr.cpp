// The store family (13 types x 4 targets x 2 sources), the parameter stores (13 types) and the initialize family
// (13 types x Local or Global), and their rows in the selection tables.
#include "vm/cvnstoreinstr.h"

#include <typeinfo>

#include "vm/cvnflatcode.h"
#include "vm/cvninstrkit.h"

// ---- Bases ----------------------------------------------------------------------------------------------------------

TCVNStoreVarFromVarInstruction::TCVNStoreVarFromVarInstruction(ICVNExprSite* AExpr)
    : TCVNStoreVarInstruction(AExpr), FSourceIndex(AExpr->GetSourceStackIndex())
{
}

TCVNStoreExprFromVarInstruction::TCVNStoreExprFromVarInstruction(ICVNExprSite* AExpr)
    : TCVNStoreExprInstruction(AExpr), FSourceIndex(AExpr->GetSourceStackIndex())
{
}

TCVNStoreParameterInstruction::TCVNStoreParameterInstruction(ICVNExprSite* AExpr)
    : TCVNStoreInstruction(AExpr), FTargetIndex(AExpr->GetArgumentIndex()),
      FSourceIndex(AExpr->GetSourceStackIndex())
{
}

// CompileTimeValue is static, so it can be called while the object is still being built. The value
// is fetched once, here, and Execute writes that same value on each run.
TCVNInitializeInstruction::TCVNInitializeInstruction(ICVNExprSite* AExpr, bool AConstantExpr)
    : TCVNStoreInstruction(AExpr),
      FTargetIndex(AConstantExpr ? AExpr->GetWriteStackIndex() : AExpr->GetResultStackIndex()),
      FSourceValue(CompileTimeValue(AExpr))
{
}

TCVNValue TCVNInitializeInstruction::CompileTimeValue(ICVNExprSite* AExpr)
{
    TCVNValue value;
    // The node fills in a default-constructed value. If it writes nothing, the default is returned
    // as it is.
    AExpr->GetCompileTimeValue(value);
    return value;
}

// Recurses once per nesting level, so the nesting has to be finite. For [1, [2, 3]] the result is
// a new outer array holding 1 and a new inner array [2, 3]; an empty array gives a new empty
// array.
TCVNValue CopyArrayDeep(const TCVNValue& AValue)
{
    // Ends the recursion: a value that is not an array is returned as an ordinary TCVNValue copy.
    if (AValue.GetType() != evtArray)
        return AValue;
    TCVNValueArray elements;
    const TCVNValueArray& source = AValue.GetAsArray();
    elements.reserve(source.size());
    for (const TCVNValue& element : source)
        elements.push_back(CopyArrayDeep(element));
    return TCVNValue(std::move(elements));
}

namespace {

// ---- Concrete classes -----------------------------------------------------------------------------------------------

template <class ATarget>
using TStoreBase =
    std::conditional_t<ATarget::IsExpr, TCVNStoreExprFromVarInstruction, TCVNStoreVarFromVarInstruction>;

// ATarget::IsExpr selects both the base class and the branch in Execute, so the two must agree:
// the expression base supplies FTargetExpr, the variable base FTargetIndex. The members are
// reached through this-> because the base depends on a template parameter.
template <class AType, class ATarget, class ASource> class TStoreInstruction final : public TStoreBase<ATarget> {
public:
    using TStoreBase<ATarget>::TStoreBase;

    CVN_GENERATED_EXECUTE void Execute(TCVNExecutionContextBase& AContext) const override
    {
        if constexpr (ATarget::IsExpr) {
            TCVNValueRef target;
            this->FTargetExpr->Evaluate(AContext, target);
            // Set after Evaluate so that this store is the current instruction while Store runs,
            // whatever the evaluation left there. The source slot is also looked up after
            // Evaluate, so a change the evaluation makes to that variable is what gets stored. No
            // other instruction is executed between Evaluate and Store, so the target is not held
            // as it is in the transform instructions.
            AContext.FInstruction = this;
            AType::Store(target.Get(), ASource::Slot(AContext, this->FSourceIndex));
        } else {
            AContext.FInstruction = this;
            // An assignment of a variable to itself makes both Slot calls name the same slot, so
            // AType::Store has to accept a target that is also its source.
            AType::Store(ATarget::Slot(AContext, this->FTargetIndex), ASource::Slot(AContext, this->FSourceIndex));
        }
    }
};

// The source is fixed to a local, so the rows of this family differ by type alone and FSourceIndex
// is read as a local index whatever expression it came from.
template <class AType> class TStoreParameterInstruction final : public TCVNStoreParameterInstruction {
public:
    using TCVNStoreParameterInstruction::TCVNStoreParameterInstruction;

    CVN_GENERATED_EXECUTE void Execute(TCVNExecutionContextBase& AContext) const override
    {
        AContext.FInstruction = this;
        AType::Store(TCVNLocationParam::Slot(AContext, FTargetIndex), TCVNLocationLocal::Slot(AContext, FSourceIndex));
    }
};

template <class AType, class ATarget> class TInitializeInstruction final : public TCVNInitializeInstruction {
public:
    using TCVNInitializeInstruction::TCVNInitializeInstruction;

    CVN_GENERATED_EXECUTE void Execute(TCVNExecutionContextBase& AContext) const override
    {
        AContext.FInstruction = this;
        TCVNValue& target = ATarget::Slot(AContext, FTargetIndex);
        // A Variant slot can receive an array too, so both types need the check. A Variant
        // initialized with [1, [2, 3]] gets fresh outer and inner arrays and returns early; one
        // initialized with 5 falls through to AType::Store.
        if constexpr (std::is_same_v<AType, TCVNTypeArray> || std::is_same_v<AType, TCVNTypeVariant>) {
            // Every context gets elements of its own: the compiled value is shared by all of them.
            if (FSourceValue.GetType() == evtArray) {
                target = CopyArrayDeep(FSourceValue);
                return;
            }
        }
        AType::Store(target, FSourceValue);
    }
};

// ---- Table rows -----------------------------------------------------------------------------------------------------

#define CVN_STORE_ROW(SOURCE, TYPE, TARGET)                                                                            \
    CVN_INSTRUCTION_CLASS("TCVN" #TYPE "Store" #TARGET "From" #SOURCE "Instruction", tiStore,                          \
                          (&CreateInstructionOf<TStoreInstruction<CVN_TYPE(TYPE), CVN_LOCATION(TARGET),                \
                                                                  CVN_LOCATION(SOURCE)>>),                             \
                          CVN_TYPE(TYPE)::Type, CVN_LOCATION(TARGET)::Operand, CVN_LOCATION(SOURCE)::Operand),
// The list macros pass the varying item first and the fixed arguments after it, which is why
// CVN_STORE_ROW takes SOURCE before TYPE and TARGET. Integer, Local and Global as type, target and
// source give the name TCVNIntegerStoreLocalFromGlobalInstruction.
#define CVN_STORE_TARGET(TARGET, TYPE) CVN_VARIABLES2(CVN_STORE_ROW, TYPE, TARGET)
#define CVN_STORE_TYPE(TYPE, ...) CVN_TARGETS4(CVN_STORE_TARGET, TYPE)

#define CVN_STORE_PARAMETER_ROW(TYPE, ...)                                                                             \
    CVN_INSTRUCTION_CLASS("TCVN" #TYPE "StoreParameterInstruction", tiStoreParameter,                                  \
                          &CreateInstructionOf<TStoreParameterInstruction<CVN_TYPE(TYPE)>>, CVN_TYPE(TYPE)::Type),

// Angle brackets do not hide a comma from the preprocessor, so the factory address with its two
// template arguments is wrapped in parentheses. The parameter row has a single template argument
// and needs none.
#define CVN_INITIALIZE_ROW(TARGET, TYPE)                                                                               \
    CVN_INSTRUCTION_CLASS("TCVN" #TYPE "Initialize" #TARGET "Instruction", tiInitialize,                               \
                          (&CreateInitializeInstructionOf<TInitializeInstruction<CVN_TYPE(TYPE), CVN_LOCATION(TARGET)>>), \
                          CVN_TYPE(TYPE)::Type, CVN_LOCATION(TARGET)::Operand),
#define CVN_INITIALIZE_TYPE(TYPE, ...) CVN_VARIABLES2(CVN_INITIALIZE_ROW, TYPE)

constexpr TCVNInstructionClass StoreClasses[] = {CVN_TYPES13(CVN_STORE_TYPE)};
constexpr TCVNInstructionClass StoreParameterClasses[] = {CVN_TYPES13(CVN_STORE_PARAMETER_ROW)};
constexpr TCVNInstructionClass InitializeClasses[] = {CVN_TYPES13(CVN_INITIALIZE_TYPE)};

// 13 x 4 x 2 = 104, 13, and 13 x 2 = 26. A row lost from or added to the list macros stops the
// build, but a wrong row in place of a right one does not.
static_assert(std::size(StoreClasses) == 104 && std::size(StoreParameterClasses) == 13 &&
              std::size(InitializeClasses) == 26);

} // namespace

void RegisterStoreInstructions(TCVNInstructionTables& ATables)
{
    // Each row names its own table (tiStore, tiStoreParameter or tiInitialize), so all three lists
    // go through the same Put.
    for (const TCVNInstructionClass& instructionClass : StoreClasses)
        ATables.Put(instructionClass);
    for (const TCVNInstructionClass& instructionClass : StoreParameterClasses)
        ATables.Put(instructionClass);
    for (const TCVNInstructionClass& instructionClass : InitializeClasses)
        ATables.Put(instructionClass);
}

// ---- Flat code descriptions ----------------------------------------------------------------------------------------

namespace {

template <class AType, class ATarget, class ASource>
bool DescribeStoreClass(const TCVNInstruction& AInstruction, TCVNFlatStore& ADescription)
{
    using TClass = TStoreInstruction<AType, ATarget, ASource>;
    // The concrete classes are final, so an exact typeid match identifies the class and makes the
    // cast below valid. On a mismatch ADescription is left untouched, which lets the callers chain
    // attempts with ||.
    if (typeid(AInstruction) != typeid(TClass))
        return false;
    const auto& instruction = static_cast<const TClass&>(AInstruction);
    ADescription.Type = AType::Type;
    ADescription.Target = {ATarget::Operand, instruction.FTargetIndex, nullptr};
    ADescription.Source = {ASource::Operand, instruction.FSourceIndex, nullptr};
    // The same function Execute calls, so a store made through the description converts values the
    // same way.
    ADescription.Store = &AType::Store;
    return true;
}

template <class AType> bool DescribeStoreType(const TCVNInstruction& AInstruction, TCVNFlatStore& ADescription)
{
    // A parameter store reads and writes the same kinds of slot as a Local to Param store, so the
    // same form of description fits it.
    if (typeid(AInstruction) == typeid(TStoreParameterInstruction<AType>)) {
        const auto& instruction = static_cast<const TStoreParameterInstruction<AType>&>(AInstruction);
        ADescription.Type = AType::Type;
        ADescription.Target = {ioParam, instruction.FTargetIndex, nullptr};
        ADescription.Source = {ioLocal, instruction.FSourceIndex, nullptr};
        ADescription.Store = &AType::Store;
        return true;
    }
    // At most one combination can match, and the chain stops there. ExprLocal targets are not
    // tried, so those stores yield false.
    return DescribeStoreClass<AType, TCVNLocationLocal, TCVNLocationLocal>(AInstruction, ADescription) ||
           DescribeStoreClass<AType, TCVNLocationLocal, TCVNLocationGlobal>(AInstruction, ADescription) ||
           DescribeStoreClass<AType, TCVNLocationGlobal, TCVNLocationLocal>(AInstruction, ADescription) ||
           DescribeStoreClass<AType, TCVNLocationGlobal, TCVNLocationGlobal>(AInstruction, ADescription) ||
           DescribeStoreClass<AType, TCVNLocationParam, TCVNLocationLocal>(AInstruction, ADescription) ||
           DescribeStoreClass<AType, TCVNLocationParam, TCVNLocationGlobal>(AInstruction, ADescription);
}

} // namespace

// Covers seven of the 13 types; stores of the others, and initialize instructions, return false
// with ADescription unchanged, so callers must check the result before reading it. A miss costs 7
// x 7 = 49 type comparisons. A further type needs its own line here, and the row counts above do
// not catch its absence.
bool DescribeStoreInstruction(const TCVNInstruction& AInstruction, TCVNFlatStore& ADescription)
{
    return DescribeStoreType<TCVNTypeInteger>(AInstruction, ADescription) ||
           DescribeStoreType<TCVNTypeDouble>(AInstruction, ADescription) ||
           DescribeStoreType<TCVNTypeBoolean>(AInstruction, ADescription) ||
           DescribeStoreType<TCVNTypeString>(AInstruction, ADescription) ||
           DescribeStoreType<TCVNTypeChar>(AInstruction, ADescription) ||
           DescribeStoreType<TCVNTypeVariant>(AInstruction, ADescription) ||
           DescribeStoreType<TCVNTypeInstance>(AInstruction, ADescription);
}
