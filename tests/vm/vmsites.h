// The code-site kit of the virtual-machine tests: an expression site whose slots, locations, operands and nested
// instructions the test sets (what the compiler answers while it makes instructions), recording instructions, and a
// context with globals and a frame ready to run hand-built instructions. It needs nothing above the VM.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <utility>
#include <vector>

#include "vm/cvnexeccontext.h"
#include "vm/cvninstrtables.h"

namespace vmtest {

// An instruction that runs a function: a nested operand whose effect (and order) the test controls.
class TRecordingInstruction : public TCVNStoreInstruction {
public:
    TRecordingInstruction(ICVNExprSite* AExpr, std::function<void(TCVNExecutionContextBase&)> AAction)
        : TCVNStoreInstruction(AExpr), FAction(std::move(AAction))
    {
    }
    void Execute(TCVNExecutionContextBase& AContext) const override { FAction(AContext); }

private:
    std::function<void(TCVNExecutionContextBase&)> FAction;
};

// An expression at a source position: it is its own instruction site and answers what the test gives. An instruction
// it has no answer for raises "Internal error: unknown instruction encountered", as the compiler's nodes do.
class TExprSite : public TCVNCodeSite, public ICVNExprSite {
public:
    explicit TExprSite(int32_t ALine = 0, int32_t AColumn = 0)
    {
        FLine = ALine;
        FColumn = AColumn;
    }

    // The code sites of the left (0) and right (1) operands.
    TCVNCodeSite* GetOperandSite(int32_t AIndex) const override
    {
        const auto found = Operands.find(AIndex == 0 ? orLeft : orRight);
        return AIndex < 0 || AIndex > 1 || found == Operands.end() ? nullptr : found->second->GetExprSite();
    }

    TCVNCodeSite* GetInstructionSite() override { return this; }
    TCVNCodeSite* GetExprSite() override { return this; }

    int32_t GetSourceStackIndex() const override { return SourceIndex; }
    int32_t GetResultStackIndex() const override { return ResultIndex; }
    TCVNInstructionOperand GetResultLocation() const override { return ResultLocation; }
    TCVNInstructionOperand GetReferenceLocation() const override { return ReferenceLocation; }
    int32_t GetWriteStackIndex() const override { return WriteIndex; }
    int32_t GetMemberIndex() const override { return MemberIndex; }
    int32_t GetArgumentIndex() const override { return ArgumentIndex; }

    std::unique_ptr<TCVNInstruction> CreateExprInstruction(bool) override
    {
        if (Nested)
            return std::make_unique<TRecordingInstruction>(this, Nested);
        if (!InstructionClass)
            RaiseUnknownInstruction();
        return InstructionClass->Create(this);
    }
    // The reference MakeReference makes, else a slot reference at ReferenceLocation.
    std::unique_ptr<TCVNReferenceInstruction> CreateReferenceInstruction() override
    {
        if (MakeReference)
            return MakeReference();
        const TCVNInstructionClass* slot = InstructionTables->GetReferenceInstruction(ReferenceLocation);
        if (!slot)
            RaiseUnknownInstruction();
        return slot->CreateReference(this);
    }
    ICVNExprSite* GetOperandExpr(TCVNExprOperandRole ARole) override
    {
        const auto found = Operands.find(ARole);
        return found == Operands.end() ? nullptr : found->second;
    }
    void GetCompileTimeValue(TCVNValue& AValue) override { AValue = Value; }

    TCVNRoutineInstruction* GetCalledRoutine() const override { return nullptr; }
    int32_t GetCalledVirtualIndex() const override { return -1; }
    int32_t GetArgumentCount() const override { return static_cast<int32_t>(Arguments.size()); }
    ICVNExprSite* GetArgumentExpr(int32_t AIndex) override { return Arguments.at(static_cast<size_t>(AIndex)); }
    void BuildCallFrame(TCVNCallFrame&, bool, bool) override { RaiseUnknownInstruction(); }
    String GetCalledName() const override { return {}; }
    void BuildExternalCall(TCVNExternalCallInstruction&) override { RaiseUnknownInstruction(); }
    TCVNRoutineInfo* GetRootDestructor() const override { return nullptr; }

    // a[i]'s array: what stands in front of the brackets, too.
    TExprSite* OwnArray(std::unique_ptr<TExprSite> AArray)
    {
        TExprSite* array = Own(orQualifier, std::move(AArray));
        Operands[orArray] = array;
        return array;
    }
    // Appends a written argument of a call and keeps it; the second is also the amount of Inc, Dec and SetLength.
    TExprSite* AddArgument(std::unique_ptr<TExprSite> AArgument)
    {
        TExprSite* argument = AArgument.get();
        Arguments.push_back(argument);
        if (Arguments.size() == 2)
            Operands[orSecondArgument] = argument;
        FOwned.push_back(std::move(AArgument));
        return argument;
    }
    // Makes AOperand the site's operand in ARole and keeps it; answers it.
    TExprSite* Own(TCVNExprOperandRole ARole, std::unique_ptr<TExprSite> AOperand)
    {
        TExprSite* operand = AOperand.get();
        Operands[ARole] = operand;
        FOwned.push_back(std::move(AOperand));
        return operand;
    }

    int32_t SourceIndex = -1;
    int32_t ResultIndex = -1;
    int32_t WriteIndex = -1;
    int32_t MemberIndex = -1;
    int32_t ArgumentIndex = -1;
    TCVNInstructionOperand ResultLocation = ioNone;
    TCVNInstructionOperand ReferenceLocation = ioNone;
    // The class of the expression instruction (a store of the value into its slot, say), as the compiler picks it.
    const TCVNInstructionClass* InstructionClass = nullptr;
    // When set, the expression instruction runs this instead (it usually fills the expression's temporary slot).
    std::function<void(TCVNExecutionContextBase&)> Nested;
    std::function<std::unique_ptr<TCVNReferenceInstruction>()> MakeReference;
    std::map<TCVNExprOperandRole, ICVNExprSite*> Operands; // not owned
    std::vector<ICVNExprSite*> Arguments;                  // not owned
    TCVNValue Value;

private:
    std::vector<std::unique_ptr<TExprSite>> FOwned;
};

// A site with a slot at a location: the source of a store, an operand of a reference, or (with ioExpr) one whose
// nested instruction writes AValue into its temporary slot AIndex.
inline std::unique_ptr<TExprSite> OperandSite(int32_t AIndex, TCVNInstructionOperand ALocation,
                                              TCVNValue AValue = TCVNValue())
{
    auto site = std::make_unique<TExprSite>();
    site->SourceIndex = AIndex;
    site->ReferenceLocation = ALocation;
    if (ALocation == ioExpr)
        site->Nested = [AIndex, value = std::move(AValue)](TCVNExecutionContextBase& AContext) {
            AContext.FActiveFrame[AIndex] = value;
        };
    return site;
}

// a[i] with the array and the index as operand sites; the array is also what stands in front of the brackets.
inline std::unique_ptr<TExprSite> ElementSite(std::unique_ptr<TExprSite> AArray, std::unique_ptr<TExprSite> AIndex)
{
    auto site = std::make_unique<TExprSite>();
    site->OwnArray(std::move(AArray));
    site->Own(orIndex, std::move(AIndex));
    return site;
}

// A statement's site; a break, continue or exit statement's site answers its jump kind.
class TStatementSite : public TCVNCodeSite {
public:
    explicit TStatementSite(TCVNJumpKind AKind = jkNone) : FKind(AKind) {}
    TCVNJumpKind GetJumpKind() const override { return FKind; }

private:
    TCVNJumpKind FKind;
};

// A context with AGlobals global slots (slot 0 the exception slot) and an active frame of ALocals slots.
class TTestContext : public TCVNExecutionContextBase {
public:
    explicit TTestContext(int32_t AGlobals = 16, int32_t ALocals = 16, int32_t AMaxDepth = CVNDefaultMaxStackDepth)
        : TCVNExecutionContextBase(AMaxDepth)
    {
        Setup(nullptr);
        ResetStack(AGlobals);
        PushStackFrame(nullptr, ALocals, 0);
        ActivateStackFrame();
    }
    TCVNValue& Local(int32_t AIndex) { return FActiveFrame[AIndex]; }
    TCVNValue& Global(int32_t AIndex) { return FGlobals[AIndex]; }
    TCVNValue& Param(int32_t AIndex) { return FCurrentFrame[AIndex]; }
};

} // namespace vmtest
