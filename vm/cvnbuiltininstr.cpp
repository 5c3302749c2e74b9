// The built-in call frame: argument stores made from the call node, the push, the target and the typed reads and
// writes every built-in shares, and the creation of a built-in class by its name.
#include "vm/cvnbuiltininstr.h"

#include <algorithm>
#include <array>
#include <utility>

#include "vm/cvnbuiltinclass.h"
#include "vm/cvnexeccontext.h"

namespace {

// Makes one store instruction per argument, in source order, and reports the count. It appends to
// the array, so the constructors call it while the array is still empty.
void MakeParameters(ICVNExprSite* AExpr, int32_t& AArgumentCount, TCVNStoreInstructionsArray& AParameters)
{
    AArgumentCount = AExpr->GetArgumentCount();
    AParameters.reserve(static_cast<size_t>(AArgumentCount));
    for (int32_t i = 0; i < AArgumentCount; ++i)
        AParameters.push_back(AExpr->GetArgumentExpr(i)->CreateExprInstruction(true));
}

// The target slot of a built-in whose own frame is pushed.
void ResolveTarget(TCVNExecutionContextBase& AContext, TCVNInstructionOperand AOperand, int32_t AIndex,
                   const TCVNReferenceInstructionPtr& AExpr, TCVNValueRef& AValueRef)
{
    // The built-in's frame must already be pushed. Locals are therefore reached through
    // FActiveFrame, the frame of the running routine, and not through FCurrentFrame, which now
    // holds the built-in's own arguments.
    switch (AOperand) {
    case ioLocal:
        AValueRef.SetSlot(AContext.FActiveFrame[AIndex]);
        break;
    case ioGlobal:
        AValueRef.SetSlot(AContext.FGlobals[AIndex]);
        break;
    // For example, if the enclosing call's frame starts at slot 40 and this result is its argument
    // 2, the result goes straight to slot 42.
    case ioParam:
        // The enclosing call's frame: it was the frame being built when this call pushed its own.
        AValueRef.SetSlot(AContext.GetSlot(AContext.FLastStackFrameIndex + AIndex));
        break;
    case ioExpr:
        // AExpr is set only for this operand; the constructors leave it null for the others, so it
        // must not be touched in any other case.
        AExpr->Evaluate(AContext, AValueRef);
        break;
    default:
        // An unassigned reference is the sign for a dropped result, which is why each writer tests
        // IsAssigned before it calls Get.
        AValueRef.Reset(); // the result is dropped
        break;
    }
}

} // namespace

// Gives code outside this file access to the file-local ResolveTarget. The same precondition
// holds: the caller pushes its own frame first, otherwise the ioParam case counts from the wrong
// frame.
void ResolveCallTarget(TCVNExecutionContextBase& AContext, TCVNInstructionOperand AOperand, int32_t AIndex,
                       const TCVNReferenceInstructionPtr& AExpr, TCVNValueRef& AValueRef)
{
    ResolveTarget(AContext, AOperand, AIndex, AExpr, AValueRef);
}

// ---- Argument frame -------------------------------------------------------------------------------------------------

TCVNInternalCallInstruction::TCVNInternalCallInstruction(ICVNExprSite* AExpr) : TCVNStoreInstruction(AExpr)
{
    MakeParameters(AExpr, FArgumentCount, FParameters);
    // A built-in has no locals, so the frame is exactly as large as its argument list: three
    // arguments, three slots.
    FStackFrameSize = FStackFrameReserved = FParameterCount = FArgumentCount;
}

// Clearing here fixes the order in which the instructions are freed, instead of leaving it to the
// member's destructor. For a derived class that has already cleared them, the second call finds an
// empty array and does nothing.
TCVNInternalCallInstruction::~TCVNInternalCallInstruction() { ClearParameters(); }

void TCVNInternalCallInstruction::ClearParameters()
{
    // Freed from the last to the first, as they were made.
    while (!FParameters.empty())
        FParameters.pop_back();
    FParameterCount = 0;
}

// Makes the new frame the current one. It has to run before StoreArguments, which fills that
// frame, and each push is matched by the PopStackFrame in End.
void TCVNInternalCallInstruction::PushArgumentFrame(TCVNExecutionContextBase& AContext) const
{
    AContext.PushStackFrame(FExprSite, FStackFrameSize, FStackFrameReserved);
}

void TCVNInternalCallInstruction::StoreArguments(TCVNExecutionContextBase& AContext) const
{
    // Arguments run from left to right, and each may contain calls of its own that push and pop
    // frames above this one. This frame is current again when the next argument runs.
    for (const TCVNInstructionPtr& parameter : FParameters)
        parameter->Execute(AContext);
}

// Gives the slot itself, not a copy, with no range check. The index must be below the frame size,
// the slot is filled only once the arguments are stored, and the reference is good only until End
// pops the frame.
TCVNValue& TCVNInternalCallInstruction::Argument(const TCVNExecutionContextBase& AContext, int32_t AIndex)
{
    return AContext.FCurrentFrame[AIndex];
}

// The typed readers leave conversion to the value: what happens to an argument of another type is
// decided by its GetAs method, not here.
int64_t TCVNInternalCallInstruction::ReadInteger(const TCVNExecutionContextBase& AContext, int32_t AIndex)
{
    return Argument(AContext, AIndex).GetAsInteger();
}

double TCVNInternalCallInstruction::ReadDouble(const TCVNExecutionContextBase& AContext, int32_t AIndex)
{
    return Argument(AContext, AIndex).GetAsDouble();
}

bool TCVNInternalCallInstruction::ReadBoolean(const TCVNExecutionContextBase& AContext, int32_t AIndex)
{
    return Argument(AContext, AIndex).GetAsBoolean();
}

char16_t TCVNInternalCallInstruction::ReadChar(const TCVNExecutionContextBase& AContext, int32_t AIndex)
{
    return Argument(AContext, AIndex).GetAsChar();
}

// The result may refer to the argument's slot or to ABuffer, so callers keep both alive while they
// use it: the buffer is declared before the call and the text is used before End.
const String& TCVNInternalCallInstruction::ReadString(const TCVNExecutionContextBase& AContext, int32_t AIndex,
                                                      String& ABuffer)
{
    return Argument(AContext, AIndex).TextOf(ABuffer);
}

// ---- Procedures -----------------------------------------------------------------------------------------------------

TCVNInternalProcedureCallInstruction::~TCVNInternalProcedureCallInstruction() = default;

void TCVNInternalProcedureCallInstruction::Begin(TCVNExecutionContextBase& AContext) const
{
    PushArgumentFrame(AContext);
    StoreArguments(AContext);
    // Set after the arguments, because a built-in called inside an argument sets this field to
    // itself. Set earlier, it would name the inner call while this one does its work.
    AContext.FInstruction = this;
}

// Only the frame is undone; FInstruction keeps pointing at this instruction until another one sets
// it.
void TCVNInternalProcedureCallInstruction::End(TCVNExecutionContextBase& AContext) { AContext.PopStackFrame(); }

// ---- Functions ------------------------------------------------------------------------------------------------------

TCVNInternalFunctionCallInstruction::TCVNInternalFunctionCallInstruction(ICVNExprSite* AExpr)
    : TCVNInternalCallInstruction(AExpr), FTargetOperand(AExpr->GetResultLocation()),
      FTargetIndex(AExpr->GetResultStackIndex())
{
    // The other locations are described fully by operand and index, so the reference instruction
    // is made only when the target has to be computed.
    if (FTargetOperand == ioExpr)
        FTargetExpr = CreateTargetReferenceInstruction(AExpr);
}

// The target reference was made after the parameters and so is freed before them. The base
// destructor then finds the parameter array already empty.
TCVNInternalFunctionCallInstruction::~TCVNInternalFunctionCallInstruction()
{
    FTargetExpr.reset();
    ClearParameters();
}

void TCVNInternalFunctionCallInstruction::GetTargetValueRef(TCVNExecutionContextBase& AContext,
                                                            TCVNValueRef& AValueRef) const
{
    ResolveTarget(AContext, FTargetOperand, FTargetIndex, FTargetExpr, AValueRef);
}

// The target is resolved before the arguments run, so a computed target such as an array element
// has its index evaluated first. Pushing comes before both, because ResolveTarget and the argument
// stores rely on the new frame.
void TCVNInternalFunctionCallInstruction::Begin(TCVNExecutionContextBase& AContext, TCVNValueRef& ATarget) const
{
    PushArgumentFrame(AContext);
    GetTargetValueRef(AContext, ATarget);
    // Without arguments nothing runs between resolving the target and writing it, so the cost of
    // Hold is saved.
    if (!FParameters.empty()) {
        // The arguments may run script code that shrinks the array or frees the object the target lies in.
        if (ATarget.IsAssigned())
            ATarget.Hold();
        StoreArguments(AContext);
    }
    AContext.FInstruction = this;
}

void TCVNInternalFunctionCallInstruction::End(TCVNExecutionContextBase& AContext) { AContext.PopStackFrame(); }

// Like the other writers, this does nothing when the call's result is dropped, so an Execute can
// compute and write without testing the target itself.
void TCVNInternalFunctionCallInstruction::WriteInteger(const TCVNValueRef& ATarget, int64_t AValue)
{
    if (ATarget.IsAssigned())
        ATarget.Get().SetInteger(AValue);
}

void TCVNInternalFunctionCallInstruction::WriteDouble(const TCVNValueRef& ATarget, double AValue)
{
    if (ATarget.IsAssigned())
        ATarget.Get().SetDouble(AValue);
}

void TCVNInternalFunctionCallInstruction::WriteBoolean(const TCVNValueRef& ATarget, bool AValue)
{
    if (ATarget.IsAssigned())
        ATarget.Get().SetBoolean(AValue);
}

void TCVNInternalFunctionCallInstruction::WriteChar(const TCVNValueRef& ATarget, char16_t AValue)
{
    if (ATarget.IsAssigned())
        ATarget.Get().SetChar(AValue);
}

// The string is moved into the target. When the result is dropped, nothing is moved and the
// caller's string stays as it was.
void TCVNInternalFunctionCallInstruction::WriteString(const TCVNValueRef& ATarget, String&& AValue)
{
    if (ATarget.IsAssigned())
        ATarget.Get().SetString(std::move(AValue));
}

// For text that the caller does not own, such as part of an argument. The view must still be valid
// here, so the write has to come before End pops the slot it may point into.
void TCVNInternalFunctionCallInstruction::WriteString(const TCVNValueRef& ATarget, std::u16string_view AValue)
{
    if (ATarget.IsAssigned())
        ATarget.Get().SetString(AValue);
}

// The target always ends up holding an array: a value of any other type, undefined included, is
// replaced by an empty one. An array is moved, so the caller must not rely on AValue afterwards.
void TCVNInternalFunctionCallInstruction::WriteArray(const TCVNValueRef& ATarget, TCVNValue&& AValue)
{
    if (!ATarget.IsAssigned())
        return;
    TCVNValue& target = ATarget.Get();
    if (AValue.GetType() == evtArray)
        target = std::move(AValue);
    else
        target.SetArray(TCVNValueArray());
}

// ---- In-place built-ins ---------------------------------------------------------------------------------------------

TCVNInternalStoreInstruction::TCVNInternalStoreInstruction(ICVNExprSite* AExpr)
    : TCVNStoreInstruction(AExpr), FTargetOperand(AExpr->GetResultLocation()),
      FTargetIndex(AExpr->GetResultStackIndex())
{
    // In this form the target is the call's result location and every argument is an ordinary
    // parameter, with a frame slot for each. The form below takes the target from one of the
    // arguments instead.
    MakeParameters(AExpr, FArgumentCount, FParameters);
    FStackFrameSize = FStackFrameReserved = FParameterCount = FArgumentCount;
    if (FTargetOperand == ioExpr)
        FTargetExpr = CreateTargetReferenceInstruction(AExpr);
}

// Frees in the reverse of the order of creation: the target reference first, then the parameters
// from last to first.
TCVNInternalStoreInstruction::~TCVNInternalStoreInstruction()
{
    FTargetExpr.reset();
    ClearParameters();
}

// Repeats the clearing of TCVNInternalCallInstruction because this class derives directly from
// TCVNStoreInstruction and keeps its own parameter array.
void TCVNInternalStoreInstruction::ClearParameters()
{
    while (!FParameters.empty())
        FParameters.pop_back();
    FParameterCount = 0;
}

void TCVNInternalStoreInstruction::GetTargetValueRef(TCVNExecutionContextBase& AContext,
                                                     TCVNValueRef& AValueRef) const
{
    ResolveTarget(AContext, FTargetOperand, FTargetIndex, FTargetExpr, AValueRef);
}

// Splits the arguments into the variable to change, at ATargetArgument, and the values to
// evaluate. For Insert, with three arguments and target 1, FParameters holds arguments 0 and 2,
// FArgumentCount is 2 and the frame has 3 slots.
TCVNInternalStoreInstruction::TCVNInternalStoreInstruction(ICVNExprSite* AExpr, int32_t ATargetArgument,
                                                           bool AFullFrame)
    : TCVNStoreInstruction(AExpr)
{
    const int32_t count = AExpr->GetArgumentCount();
    for (int32_t i = 0; i < count; ++i) {
        ICVNExprSite* argument = AExpr->GetArgumentExpr(i);
        if (i != ATargetArgument) {
            FParameters.push_back(argument->CreateExprInstruction(true));
            continue;
        }
        // The variable itself, not its value.
        FTargetOperand = argument->GetReferenceLocation();
        // Location and index come from the argument and not from the call's result, so Begin
        // resolves to the script's own variable and the change happens in place.
        FTargetIndex = argument->GetSourceStackIndex();
        if (FTargetOperand == ioExpr)
            FTargetExpr = argument->CreateReferenceInstruction();
    }
    // This counts only the evaluated arguments, so it can be smaller than the frame and must not
    // be used as the limit for slot numbers.
    FArgumentCount = FParameterCount = static_cast<int32_t>(FParameters.size());
    // A full frame keeps a slot for the target argument too, so the others stay at their source
    // positions, where the Execute methods read them. Size 0 suits only a built-in whose sole
    // argument is the target.
    FStackFrameSize = FStackFrameReserved = AFullFrame ? count : 0;
}

// Follows the same order as the function built-ins: push, target, arguments, current instruction.
// When Execute continues, the target refers to the live variable and the parameters lie in the
// frame.
void TCVNInternalStoreInstruction::Begin(TCVNExecutionContextBase& AContext, TCVNValueRef& ATarget) const
{
    AContext.PushStackFrame(FExprSite, FStackFrameSize, FStackFrameReserved);
    GetTargetValueRef(AContext, ATarget);
    if (!FParameters.empty()) {
        // An argument may run code that changes the very array or object in which the target lies,
        // so the reference is held before any of them runs.
        if (ATarget.IsAssigned())
            ATarget.Hold();
        for (const TCVNInstructionPtr& parameter : FParameters)
            parameter->Execute(AContext);
    }
    AContext.FInstruction = this;
}

void TCVNInternalStoreInstruction::End(TCVNExecutionContextBase& AContext) { AContext.PopStackFrame(); }

// ---- Creation by name -----------------------------------------------------------------------------------------------

namespace {

// The name is a view of a string literal made by the macro below, so it stays valid for the whole
// run and sorting the entries moves no text.
struct TBuiltinClass {
    std::string_view Name;
    TCVNInstructionPtr (*Create)(ICVNExprSite*);
};

// Gives every class the same plain function signature, so that one table can hold them all. A
// listed class needs a constructor that takes the expression site.
template <class AClass> TCVNInstructionPtr CreateBuiltin(ICVNExprSite* AExpr)
{
    return TCVNInstructionPtr(new AClass(AExpr));
}

// The class name itself becomes the lookup key, so renaming a class also changes the name by which
// it is found. The comma is part of the macro, so entries need no separator, and std::array works
// out its size from the list.
#define CVN_BUILTIN(NAME) TBuiltinClass{#NAME, &CreateBuiltin<NAME>},

// Sorted by name once, on first use.
std::array BuiltinClasses = {
    CVN_BUILTIN(TCVNIntegerAbsInstruction) CVN_BUILTIN(TCVNDoubleAbsInstruction) CVN_BUILTIN(TCVNVariantAbsInstruction)
    CVN_BUILTIN(TCVNArcCosInstruction) CVN_BUILTIN(TCVNArcSinInstruction) CVN_BUILTIN(TCVNArcTanInstruction)
    CVN_BUILTIN(TCVNArcTan2Instruction) CVN_BUILTIN(TCVNCosInstruction) CVN_BUILTIN(TCVNSinInstruction)
    CVN_BUILTIN(TCVNTanInstruction) CVN_BUILTIN(TCVNExpInstruction) CVN_BUILTIN(TCVNLnInstruction)
    CVN_BUILTIN(TCVNSqrtInstruction) CVN_BUILTIN(TCVNPowerInstruction) CVN_BUILTIN(TCVNDegreesInstruction)
    CVN_BUILTIN(TCVNRadiansInstruction) CVN_BUILTIN(TCVNPiInstruction) CVN_BUILTIN(TCVNCeilInstruction)
    CVN_BUILTIN(TCVNFloorInstruction) CVN_BUILTIN(TCVNRoundInstruction) CVN_BUILTIN(TCVNIntegerMaxInstruction)
    CVN_BUILTIN(TCVNIntegerMinInstruction) CVN_BUILTIN(TCVNDoubleMaxInstruction) CVN_BUILTIN(TCVNDoubleMinInstruction)
    CVN_BUILTIN(TCVNVariantMaxInstruction) CVN_BUILTIN(TCVNVariantMinInstruction) CVN_BUILTIN(TCVNRandomInstruction)
    CVN_BUILTIN(TCVNRandomOneArgumentInstruction) CVN_BUILTIN(TCVNRandomTwoArgumentInstruction)
    CVN_BUILTIN(TCVNCopyStringInstruction) CVN_BUILTIN(TCVNCopyStringTwoArgumentInstruction)
    CVN_BUILTIN(TCVNCopyStringThreeArgumentInstruction) CVN_BUILTIN(TCVNCopyArrayInstruction)
    CVN_BUILTIN(TCVNCopyArrayTwoArgumentInstruction) CVN_BUILTIN(TCVNCopyArrayThreeArgumentInstruction)
    CVN_BUILTIN(TCVNCopyVariantInstruction) CVN_BUILTIN(TCVNCopyVariantTwoArgumentInstruction)
    CVN_BUILTIN(TCVNCopyVariantThreeArgumentInstruction) CVN_BUILTIN(TCVNStringLengthInstruction)
    CVN_BUILTIN(TCVNArrayLengthInstruction) CVN_BUILTIN(TCVNVariantLengthInstruction) CVN_BUILTIN(TCVNPosInstruction)
    CVN_BUILTIN(TCVNPosThreeArgumentInstruction) CVN_BUILTIN(TCVNRPosInstruction)
    CVN_BUILTIN(TCVNRPosThreeArgumentInstruction) CVN_BUILTIN(TCVNSplitInstruction)
    CVN_BUILTIN(TCVNSplitTwoArgumentInstruction) CVN_BUILTIN(TCVNSplitThreeArgumentInstruction)
    CVN_BUILTIN(TCVNJoinInstruction) CVN_BUILTIN(TCVNJoinTwoArgumentInstruction) CVN_BUILTIN(TCVNUpperCaseInstruction)
    CVN_BUILTIN(TCVNLowerCaseInstruction) CVN_BUILTIN(TCVNLocaleUpperCaseInstruction)
    CVN_BUILTIN(TCVNLocaleLowerCaseInstruction) CVN_BUILTIN(TCVNCompareStrInstruction)
    CVN_BUILTIN(TCVNCompareTextInstruction) CVN_BUILTIN(TCVNLocaleCompareStrInstruction)
    CVN_BUILTIN(TCVNLocaleCompareTextInstruction) CVN_BUILTIN(TCVNSameStrInstruction)
    CVN_BUILTIN(TCVNSameTextInstruction) CVN_BUILTIN(TCVNLocaleSameStrInstruction)
    CVN_BUILTIN(TCVNLocaleSameTextInstruction) CVN_BUILTIN(TCVNChrInstruction) CVN_BUILTIN(TCVNOrdInstruction)
    CVN_BUILTIN(TCVNIntToStrInstruction) CVN_BUILTIN(TCVNIntToHexInstruction) CVN_BUILTIN(TCVNDoubleToStrInstruction)
    CVN_BUILTIN(TCVNDoubleToStrTwoArgumentInstruction) CVN_BUILTIN(TCVNStrToIntInstruction)
    CVN_BUILTIN(TCVNStrToDoubleInstruction) CVN_BUILTIN(TCVNBase64EncodeInstruction)
    CVN_BUILTIN(TCVNBase64DecodeInstruction) CVN_BUILTIN(TCVNLookupPropertyNameInstruction)
    CVN_BUILTIN(TCVNDateInstruction) CVN_BUILTIN(TCVNTimeInstruction) CVN_BUILTIN(TCVNNowInstruction)
    CVN_BUILTIN(TCVNNowTwoArgumentInstruction) CVN_BUILTIN(TCVNEncodeDateInstruction)
    CVN_BUILTIN(TCVNEncodeDateFourArgumentInstruction) CVN_BUILTIN(TCVNEncodeTimeInstruction)
    CVN_BUILTIN(TCVNEncodeTimeFiveArgumentInstruction) CVN_BUILTIN(TCVNEncodeDateTimeInstruction)
    CVN_BUILTIN(TCVNEncodeDateTimeEightArgumentInstruction) CVN_BUILTIN(TCVNYearOfInstruction)
    CVN_BUILTIN(TCVNYearOfTwoArgumentInstruction) CVN_BUILTIN(TCVNMonthOfInstruction)
    CVN_BUILTIN(TCVNMonthOfTwoArgumentInstruction) CVN_BUILTIN(TCVNDayOfInstruction)
    CVN_BUILTIN(TCVNDayOfTwoArgumentInstruction) CVN_BUILTIN(TCVNHourOfInstruction)
    CVN_BUILTIN(TCVNHourOfTwoArgumentInstruction) CVN_BUILTIN(TCVNMinuteOfInstruction)
    CVN_BUILTIN(TCVNMinuteOfTwoArgumentInstruction) CVN_BUILTIN(TCVNSecondOfInstruction)
    CVN_BUILTIN(TCVNSecondOfTwoArgumentInstruction) CVN_BUILTIN(TCVNMSecondOfInstruction)
    CVN_BUILTIN(TCVNMSecondOfTwoArgumentInstruction) CVN_BUILTIN(TCVNWeekDayOfInstruction)
    CVN_BUILTIN(TCVNWeekDayOfTwoArgumentInstruction) CVN_BUILTIN(TCVNDateTimeToISOStrInstruction)
    CVN_BUILTIN(TCVNISOStrToDateTimeInstruction) CVN_BUILTIN(TCVNTimeZoneOffsetInstruction)
    CVN_BUILTIN(TCVNDeleteInstruction) CVN_BUILTIN(TCVNDeleteThreeArgumentInstruction)
    CVN_BUILTIN(TCVNInsertInstruction) CVN_BUILTIN(TCVNVarClearInstruction) CVN_BUILTIN(TCVNCreateArrayInstruction)
    CVN_BUILTIN(TCVNCreateMethodInstruction) CVN_BUILTIN(TCVNAssignedInstruction) CVN_BUILTIN(TCVNDefinedInstruction)
    CVN_BUILTIN(TCVNVarNullInstruction) CVN_BUILTIN(TCVNVarTypeInstruction) CVN_BUILTIN(TCVNCreateObjectInstruction)
    CVN_BUILTIN(TCVNCreateActiveXObjectInstruction) CVN_BUILTIN(TCVNPropExistsInstruction)
    CVN_BUILTIN(TCVNClassByNameInstruction) CVN_BUILTIN(TCVNWriteLnInstruction)
    CVN_BUILTIN(TCVNClassCreateInstruction) CVN_BUILTIN(TCVNExceptionClassCreateInstruction)
    CVN_BUILTIN(TCVNClassFreeInstruction) CVN_BUILTIN(TCVNClassTypeInstruction) CVN_BUILTIN(TCVNClassNameInstruction)
    CVN_BUILTIN(TCVNClassParentInstruction) CVN_BUILTIN(TCVNPropertyCountInstruction)
    CVN_BUILTIN(TCVNPropertyNameInstruction) CVN_BUILTIN(TCVNPropertyTypeInstruction)
    CVN_BUILTIN(TCVNGetPropertyInstruction) CVN_BUILTIN(TCVNSetPropertyInstruction)
    CVN_BUILTIN(TCVNGetMethodInstruction) CVN_BUILTIN(TCVNSetInstanceInstruction)};

#undef CVN_BUILTIN

} // namespace

// Looks the class up by its exact, case-sensitive name and returns a new instruction owned by the
// caller, or null for an unknown name, which callers must expect.
TCVNInstructionPtr CreateBuiltinInstruction(std::string_view AClassName, ICVNExprSite* AExpr)
{
    // The initialiser of a static local runs once, and other threads that arrive meanwhile wait
    // for it. After that the table is only read, so entries may be listed in any order in the
    // source.
    static const bool sorted = [] {
        std::sort(BuiltinClasses.begin(), BuiltinClasses.end(),
                  [](const TBuiltinClass& A, const TBuiltinClass& B) { return A.Name < B.Name; });
        return true;
    }();
    (void)sorted;
    // The search must compare names in the same way as the sort above; with a different order,
    // binary search would miss entries that are present.
    const auto found =
        std::lower_bound(BuiltinClasses.begin(), BuiltinClasses.end(), AClassName,
                         [](const TBuiltinClass& A, std::string_view AName) { return A.Name < AName; });
    // lower_bound gives the first name not less than the one asked for, which need not be equal.
    // Asking for "TCVNPi" lands on "TCVNPiInstruction", and the second test rejects it. The end
    // test comes first because the end has no name to read.
    if (found == BuiltinClasses.end() || found->Name != AClassName)
        return nullptr;
    return found->Create(AExpr);
}
