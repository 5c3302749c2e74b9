// The built-in routines' instructions: the argument frame every built-in call builds, the result target and the typed
// reads and writes they share, and the numeric, string, sequence and conversion built-ins (one named class each).
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "vm/cvninstruction.h"

class TCVNExecutionContextBase;

// One instruction per argument, in argument order; each stores its argument into the frame being built.
using TCVNStoreInstructionsArray = std::vector<TCVNInstructionPtr>;

// The argument frame. A built-in call pushes a frame that holds only its arguments (argument k in slot k), runs the
// argument stores into it, computes natively and pops it; the frame is never activated, so the caller's locals stay
// addressed throughout. Nothing here catches: on an error the frame stays pushed for the exception handling to
// unwind, and the target has not been written.
class TCVNInternalCallInstruction : public TCVNStoreInstruction {
public:
    // The arguments of the call (a routine called with arguments; any other expression has none).
    explicit TCVNInternalCallInstruction(ICVNExprSite* AExpr);
    ~TCVNInternalCallInstruction() override;

    void ClearParameters();

    int32_t FStackFrameSize = 0;
    int32_t FStackFrameReserved = 0;
    int32_t FArgumentCount = 0;
    int32_t FParameterCount = 0;
    TCVNStoreInstructionsArray FParameters;

protected:
    // Pushes the argument frame (steps 1 of the protocol).
    void PushArgumentFrame(TCVNExecutionContextBase& AContext) const;
    // Runs the argument stores, left to right (step 3).
    void StoreArguments(TCVNExecutionContextBase& AContext) const;

    // Argument k of the frame the call pushed.
    static TCVNValue& Argument(const TCVNExecutionContextBase& AContext, int32_t AIndex);
    // The typed reads: the payload of a value of the type, else the value's conversion (its errors).
    static int64_t ReadInteger(const TCVNExecutionContextBase& AContext, int32_t AIndex);
    static double ReadDouble(const TCVNExecutionContextBase& AContext, int32_t AIndex);
    static bool ReadBoolean(const TCVNExecutionContextBase& AContext, int32_t AIndex);
    static char16_t ReadChar(const TCVNExecutionContextBase& AContext, int32_t AIndex);
    // The text of a String argument itself, else its conversion made in ABuffer.
    static const String& ReadString(const TCVNExecutionContextBase& AContext, int32_t AIndex, String& ABuffer);
};

// The target slot of a call whose own argument frame is pushed (Local, Global, Param: the enclosing call's frame,
// Expr: the reference's slot; any other location: none, the result is dropped). External calls share it.
void ResolveCallTarget(TCVNExecutionContextBase& AContext, TCVNInstructionOperand AOperand, int32_t AIndex,
                       const TCVNReferenceInstructionPtr& AExpr, TCVNValueRef& AValueRef);

// Built-ins without a result.
class TCVNInternalProcedureCallInstruction : public TCVNInternalCallInstruction {
public:
    using TCVNInternalCallInstruction::TCVNInternalCallInstruction;
    ~TCVNInternalProcedureCallInstruction() override;

protected:
    // Push, arguments, current instruction (steps 1, 3 and 4).
    void Begin(TCVNExecutionContextBase& AContext) const;
    // Step 7.
    static void End(TCVNExecutionContextBase& AContext);
};

// Built-ins with a result: where it goes. Local, Global, Param or Expr (a call whose result is thrown away has
// ioNone, and its result is computed and dropped).
class TCVNInternalFunctionCallInstruction : public TCVNInternalCallInstruction {
public:
    explicit TCVNInternalFunctionCallInstruction(ICVNExprSite* AExpr);
    ~TCVNInternalFunctionCallInstruction() override;

    // The target slot, resolved after the call's own frame is pushed: a Param target lies in the frame of the
    // enclosing call, which is then the frame below the top one. A Param or Expr target is a checked reference.
    void GetTargetValueRef(TCVNExecutionContextBase& AContext, TCVNValueRef& AValueRef) const;

    TCVNInstructionOperand FTargetOperand = ioNone;
    int32_t FTargetIndex = -1;
    TCVNReferenceInstructionPtr FTargetExpr;

protected:
    // Push, the target, the arguments (the target held while they run), current instruction (steps 1 to 4).
    void Begin(TCVNExecutionContextBase& AContext, TCVNValueRef& ATarget) const;
    // Step 7.
    static void End(TCVNExecutionContextBase& AContext);

    // The typed writes (nothing for a dropped result).
    static void WriteInteger(const TCVNValueRef& ATarget, int64_t AValue);
    static void WriteDouble(const TCVNValueRef& ATarget, double AValue);
    static void WriteBoolean(const TCVNValueRef& ATarget, bool AValue);
    static void WriteChar(const TCVNValueRef& ATarget, char16_t AValue);
    static void WriteString(const TCVNValueRef& ATarget, String&& AValue);
    static void WriteString(const TCVNValueRef& ATarget, std::u16string_view AValue);
    // An Array result (its elements' storage moves in; nil stays the empty array).
    static void WriteArray(const TCVNValueRef& ATarget, TCVNValue&& AValue);
};

// The in-place built-ins (Delete, Insert, VarClear): their target is the variable passed as one of the arguments.
class TCVNInternalStoreInstruction : public TCVNStoreInstruction {
public:
    explicit TCVNInternalStoreInstruction(ICVNExprSite* AExpr);
    ~TCVNInternalStoreInstruction() override;

    void ClearParameters();
    void GetTargetValueRef(TCVNExecutionContextBase& AContext, TCVNValueRef& AValueRef) const;

    int32_t FStackFrameSize = 0;
    int32_t FStackFrameReserved = 0;
    int32_t FArgumentCount = 0;
    int32_t FParameterCount = 0;
    TCVNStoreInstructionsArray FParameters;
    TCVNInstructionOperand FTargetOperand = ioNone;
    int32_t FTargetIndex = -1;
    TCVNReferenceInstructionPtr FTargetExpr;

protected:
    // The target is argument ATargetArgument of the call itself (its variable's location and slot, or its
    // reference); the other arguments keep the frame slots of their positions, so the frame holds AFrameSize slots.
    TCVNInternalStoreInstruction(ICVNExprSite* AExpr, int32_t ATargetArgument, bool AFullFrame);

    // Push, the target (held while the arguments run), the arguments, current instruction.
    void Begin(TCVNExecutionContextBase& AContext, TCVNValueRef& ATarget) const;
    static void End(TCVNExecutionContextBase& AContext);
};

// ---- Leaf classes -------------------------------------------------------------------------------------------------
// Each adds no field and overrides Execute.

#define CVN_BUILTIN_FUNCTION(NAME)                                                                                     \
    class NAME final : public TCVNInternalFunctionCallInstruction {                                                    \
    public:                                                                                                            \
        using TCVNInternalFunctionCallInstruction::TCVNInternalFunctionCallInstruction;                               \
        void Execute(TCVNExecutionContextBase& AContext) const override;                                               \
    };

// Numbers.
CVN_BUILTIN_FUNCTION(TCVNIntegerAbsInstruction)
CVN_BUILTIN_FUNCTION(TCVNDoubleAbsInstruction)
CVN_BUILTIN_FUNCTION(TCVNVariantAbsInstruction)
CVN_BUILTIN_FUNCTION(TCVNArcCosInstruction)
CVN_BUILTIN_FUNCTION(TCVNArcSinInstruction)
CVN_BUILTIN_FUNCTION(TCVNArcTanInstruction)
CVN_BUILTIN_FUNCTION(TCVNArcTan2Instruction)
CVN_BUILTIN_FUNCTION(TCVNCosInstruction)
CVN_BUILTIN_FUNCTION(TCVNSinInstruction)
CVN_BUILTIN_FUNCTION(TCVNTanInstruction)
CVN_BUILTIN_FUNCTION(TCVNExpInstruction)
CVN_BUILTIN_FUNCTION(TCVNLnInstruction)
CVN_BUILTIN_FUNCTION(TCVNSqrtInstruction)
CVN_BUILTIN_FUNCTION(TCVNPowerInstruction)
CVN_BUILTIN_FUNCTION(TCVNDegreesInstruction)
CVN_BUILTIN_FUNCTION(TCVNRadiansInstruction)
CVN_BUILTIN_FUNCTION(TCVNPiInstruction)
CVN_BUILTIN_FUNCTION(TCVNCeilInstruction)
CVN_BUILTIN_FUNCTION(TCVNFloorInstruction)
CVN_BUILTIN_FUNCTION(TCVNRoundInstruction)
CVN_BUILTIN_FUNCTION(TCVNIntegerMaxInstruction)
CVN_BUILTIN_FUNCTION(TCVNIntegerMinInstruction)
CVN_BUILTIN_FUNCTION(TCVNDoubleMaxInstruction)
CVN_BUILTIN_FUNCTION(TCVNDoubleMinInstruction)
CVN_BUILTIN_FUNCTION(TCVNVariantMaxInstruction)
CVN_BUILTIN_FUNCTION(TCVNVariantMinInstruction)
CVN_BUILTIN_FUNCTION(TCVNRandomInstruction)
CVN_BUILTIN_FUNCTION(TCVNRandomOneArgumentInstruction)
CVN_BUILTIN_FUNCTION(TCVNRandomTwoArgumentInstruction)

// Strings, sequences and conversions.
CVN_BUILTIN_FUNCTION(TCVNCopyStringInstruction)
CVN_BUILTIN_FUNCTION(TCVNCopyStringTwoArgumentInstruction)
CVN_BUILTIN_FUNCTION(TCVNCopyStringThreeArgumentInstruction)
CVN_BUILTIN_FUNCTION(TCVNCopyArrayInstruction)
CVN_BUILTIN_FUNCTION(TCVNCopyArrayTwoArgumentInstruction)
CVN_BUILTIN_FUNCTION(TCVNCopyArrayThreeArgumentInstruction)
CVN_BUILTIN_FUNCTION(TCVNCopyVariantInstruction)
CVN_BUILTIN_FUNCTION(TCVNCopyVariantTwoArgumentInstruction)
CVN_BUILTIN_FUNCTION(TCVNCopyVariantThreeArgumentInstruction)
CVN_BUILTIN_FUNCTION(TCVNStringLengthInstruction)
CVN_BUILTIN_FUNCTION(TCVNArrayLengthInstruction)
CVN_BUILTIN_FUNCTION(TCVNVariantLengthInstruction)
CVN_BUILTIN_FUNCTION(TCVNPosInstruction)
CVN_BUILTIN_FUNCTION(TCVNPosThreeArgumentInstruction)
CVN_BUILTIN_FUNCTION(TCVNRPosInstruction)
CVN_BUILTIN_FUNCTION(TCVNRPosThreeArgumentInstruction)
CVN_BUILTIN_FUNCTION(TCVNSplitInstruction)
CVN_BUILTIN_FUNCTION(TCVNSplitTwoArgumentInstruction)
CVN_BUILTIN_FUNCTION(TCVNSplitThreeArgumentInstruction)
CVN_BUILTIN_FUNCTION(TCVNJoinInstruction)
CVN_BUILTIN_FUNCTION(TCVNJoinTwoArgumentInstruction)
CVN_BUILTIN_FUNCTION(TCVNUpperCaseInstruction)
CVN_BUILTIN_FUNCTION(TCVNLowerCaseInstruction)
CVN_BUILTIN_FUNCTION(TCVNLocaleUpperCaseInstruction)
CVN_BUILTIN_FUNCTION(TCVNLocaleLowerCaseInstruction)
CVN_BUILTIN_FUNCTION(TCVNCompareStrInstruction)
CVN_BUILTIN_FUNCTION(TCVNCompareTextInstruction)
CVN_BUILTIN_FUNCTION(TCVNLocaleCompareStrInstruction)
CVN_BUILTIN_FUNCTION(TCVNLocaleCompareTextInstruction)
CVN_BUILTIN_FUNCTION(TCVNSameStrInstruction)
CVN_BUILTIN_FUNCTION(TCVNSameTextInstruction)
CVN_BUILTIN_FUNCTION(TCVNLocaleSameStrInstruction)
CVN_BUILTIN_FUNCTION(TCVNLocaleSameTextInstruction)
CVN_BUILTIN_FUNCTION(TCVNChrInstruction)
CVN_BUILTIN_FUNCTION(TCVNOrdInstruction)
CVN_BUILTIN_FUNCTION(TCVNIntToStrInstruction)
CVN_BUILTIN_FUNCTION(TCVNIntToHexInstruction)
CVN_BUILTIN_FUNCTION(TCVNDoubleToStrInstruction)
CVN_BUILTIN_FUNCTION(TCVNDoubleToStrTwoArgumentInstruction)
CVN_BUILTIN_FUNCTION(TCVNStrToIntInstruction)
CVN_BUILTIN_FUNCTION(TCVNStrToDoubleInstruction)
CVN_BUILTIN_FUNCTION(TCVNBase64EncodeInstruction)
CVN_BUILTIN_FUNCTION(TCVNBase64DecodeInstruction)
CVN_BUILTIN_FUNCTION(TCVNLookupPropertyNameInstruction)

// Date and time.
CVN_BUILTIN_FUNCTION(TCVNDateInstruction)
CVN_BUILTIN_FUNCTION(TCVNTimeInstruction)
CVN_BUILTIN_FUNCTION(TCVNNowInstruction)
CVN_BUILTIN_FUNCTION(TCVNNowTwoArgumentInstruction)
CVN_BUILTIN_FUNCTION(TCVNEncodeDateInstruction)
CVN_BUILTIN_FUNCTION(TCVNEncodeDateFourArgumentInstruction)
CVN_BUILTIN_FUNCTION(TCVNEncodeTimeInstruction)
CVN_BUILTIN_FUNCTION(TCVNEncodeTimeFiveArgumentInstruction)
CVN_BUILTIN_FUNCTION(TCVNEncodeDateTimeInstruction)
CVN_BUILTIN_FUNCTION(TCVNEncodeDateTimeEightArgumentInstruction)
CVN_BUILTIN_FUNCTION(TCVNYearOfInstruction)
CVN_BUILTIN_FUNCTION(TCVNYearOfTwoArgumentInstruction)
CVN_BUILTIN_FUNCTION(TCVNMonthOfInstruction)
CVN_BUILTIN_FUNCTION(TCVNMonthOfTwoArgumentInstruction)
CVN_BUILTIN_FUNCTION(TCVNDayOfInstruction)
CVN_BUILTIN_FUNCTION(TCVNDayOfTwoArgumentInstruction)
CVN_BUILTIN_FUNCTION(TCVNHourOfInstruction)
CVN_BUILTIN_FUNCTION(TCVNHourOfTwoArgumentInstruction)
CVN_BUILTIN_FUNCTION(TCVNMinuteOfInstruction)
CVN_BUILTIN_FUNCTION(TCVNMinuteOfTwoArgumentInstruction)
CVN_BUILTIN_FUNCTION(TCVNSecondOfInstruction)
CVN_BUILTIN_FUNCTION(TCVNSecondOfTwoArgumentInstruction)
CVN_BUILTIN_FUNCTION(TCVNMSecondOfInstruction)
CVN_BUILTIN_FUNCTION(TCVNMSecondOfTwoArgumentInstruction)
CVN_BUILTIN_FUNCTION(TCVNWeekDayOfInstruction)
CVN_BUILTIN_FUNCTION(TCVNWeekDayOfTwoArgumentInstruction)
CVN_BUILTIN_FUNCTION(TCVNDateTimeToISOStrInstruction)
CVN_BUILTIN_FUNCTION(TCVNISOStrToDateTimeInstruction)
CVN_BUILTIN_FUNCTION(TCVNTimeZoneOffsetInstruction)

// Arrays, values and objects (Delete, Insert and VarClear change their argument in place: below).
CVN_BUILTIN_FUNCTION(TCVNCreateArrayInstruction)
CVN_BUILTIN_FUNCTION(TCVNCreateMethodInstruction)
CVN_BUILTIN_FUNCTION(TCVNAssignedInstruction)
CVN_BUILTIN_FUNCTION(TCVNDefinedInstruction)
CVN_BUILTIN_FUNCTION(TCVNVarNullInstruction)
CVN_BUILTIN_FUNCTION(TCVNVarTypeInstruction)
CVN_BUILTIN_FUNCTION(TCVNCreateObjectInstruction)
CVN_BUILTIN_FUNCTION(TCVNCreateActiveXObjectInstruction)
CVN_BUILTIN_FUNCTION(TCVNPropExistsInstruction)
CVN_BUILTIN_FUNCTION(TCVNClassByNameInstruction)

#undef CVN_BUILTIN_FUNCTION

// WriteLn(S): the text goes to the application's WriteLn hook.
class TCVNWriteLnInstruction final : public TCVNInternalProcedureCallInstruction {
public:
    using TCVNInternalProcedureCallInstruction::TCVNInternalProcedureCallInstruction;
    void Execute(TCVNExecutionContextBase& AContext) const override;
};

// Delete(A, I) and Delete(A, I, N): argument 0 is the array changed in place.
class TCVNInternalDeleteInstruction : public TCVNInternalStoreInstruction {
public:
    explicit TCVNInternalDeleteInstruction(ICVNExprSite* AExpr);
};

class TCVNDeleteInstruction final : public TCVNInternalDeleteInstruction {
public:
    using TCVNInternalDeleteInstruction::TCVNInternalDeleteInstruction;
    void Execute(TCVNExecutionContextBase& AContext) const override;
};

class TCVNDeleteThreeArgumentInstruction final : public TCVNInternalDeleteInstruction {
public:
    using TCVNInternalDeleteInstruction::TCVNInternalDeleteInstruction;
    void Execute(TCVNExecutionContextBase& AContext) const override;
};

// Insert(V, A, I): argument 1 is the array changed in place.
class TCVNInsertInstruction final : public TCVNInternalStoreInstruction {
public:
    explicit TCVNInsertInstruction(ICVNExprSite* AExpr);
    void Execute(TCVNExecutionContextBase& AContext) const override;
};

// VarClear(V): the variable becomes Undefined; nothing is evaluated.
class TCVNVarClearInstruction final : public TCVNInternalStoreInstruction {
public:
    explicit TCVNVarClearInstruction(ICVNExprSite* AExpr);
    void Execute(TCVNExecutionContextBase& AContext) const override;
};

// ---- Creation by name ---------------------------------------------------------------------------------------------

// The built-in instruction class of that name made for a call; nil when no built-in class has the name. The
// compiler picks the name from the built-in, its argument count and the static type of its first argument.
TCVNInstructionPtr CreateBuiltinInstruction(std::string_view AClassName, ICVNExprSite* AExpr);

// ---- Helpers shared with the tests --------------------------------------------------------------------------------

// Largest digit count of IntToHex and decimal count of DoubleToStr: program input must not make the server build
// texts of any size.
constexpr int32_t CVNMaxHexDigits = 64;
constexpr int32_t CVNMaxFixedDecimals = 18;

// The count argument of Copy and Delete on an array: a count below 0 covers no element (the array operations of the
// value read -1 as "to the end", which a count given by a program never means).
constexpr int64_t CVNElementCount(int64_t ACount) { return ACount < 0 ? 0 : ACount; }

// The string rules of Copy: a start below 1 counts as 1, a start past the end or a negative count gives "", the count
// is clipped at the end.
String CVNCopyString(std::u16string_view AText, int32_t AStart, int32_t ACount);
// The backward search of RPos: AStart 0 (or past the end) is the length; an empty ASubstring matches at the start
// position; a negative AStart covers nothing.
int64_t CVNReversePos(std::u16string_view ASubstring, std::u16string_view AText, int64_t AStart);
// The decoded text of Base64 text; blanks and line breaks are skipped, any other character outside the alphabet (or
// a text that is no whole number of groups) raises "Invalid Base64 text".
String CVNBase64Decode(std::u16string_view AText);
// ISOStrToDateTime's reader: YYYY-MM-DD, optionally "T" and hh[:mm[:ss[.f]]], optionally "Z" or +hh[:mm] / -hh[:mm];
// every field range-checked, no zone taken as UTC. Raises EConvertError ("Invalid date string: %s" and the like).
int64_t CVNISOStrToMilliseconds(std::u16string_view AText);
// DateTimeToISOStr: "YYYY-MM-DDThh:mm:ss.zzzZ"; a time stamp outside the years 1 to 9999 raises EConvertError.
String CVNMillisecondsToISOStr(int64_t AStamp);
