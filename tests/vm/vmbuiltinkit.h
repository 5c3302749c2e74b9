// The built-in test kit: a call site whose result location and slot the test gives, argument sites that the real
// parameter stores copy from local slots, and a runner that makes a built-in class by name and calls it.
#pragma once

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "tests/vm/vmsites.h"
#include "tests/vm/vmtesthelpers.h"
#include "vm/cvnbuiltininstr.h"

namespace vmtest {

// A built-in call: its result goes to (ResultLocation, ResultIndex), or through its target's reference for ioExpr.
class TBuiltinCallSite : public TExprSite {
public:
    TBuiltinCallSite()
    {
        ResultLocation = ioLocal;
        ResultIndex = 0;
    }
};

// An argument AIndex: its result is the parameter slot of that index.
inline std::unique_ptr<TExprSite> ArgumentSite(int32_t AIndex)
{
    auto site = std::make_unique<TExprSite>();
    site->ResultLocation = ioParam;
    site->ArgumentIndex = site->ResultIndex = AIndex;
    return site;
}

// Argument AIndex read from the local slot ASource: a Variant parameter store copies it as it is.
inline std::unique_ptr<TExprSite> LocalArgument(int32_t AIndex, int32_t ASource)
{
    auto site = ArgumentSite(AIndex);
    site->SourceIndex = ASource;
    site->InstructionClass = InstructionTables->GetStoreInstruction(itVariant, ioParam, ioLocal);
    return site;
}

// Argument AIndex computed by a nested instruction that runs AAction (it writes the argument's slot itself).
inline std::unique_ptr<TExprSite> ActionArgument(int32_t AIndex, std::function<void(TCVNExecutionContextBase&)> AAction)
{
    auto site = ArgumentSite(AIndex);
    site->Nested = std::move(AAction);
    return site;
}

// Calls built-in classes on local slots: the arguments are put into locals 16 and up, the result lands in local 0.
class TBuiltinRunner {
public:
    static constexpr int32_t ResultSlot = 0;
    static constexpr int32_t FirstArgumentSlot = 16;

    // The instruction of AName for a call with AArgumentCount arguments.
    const TCVNInstruction& Instruction(const std::string& AName, size_t AArgumentCount)
    {
        const std::string key = AName + "/" + std::to_string(AArgumentCount);
        for (auto& [name, instruction] : FInstructions)
            if (name == key)
                return *instruction;
        auto node = std::make_unique<TBuiltinCallSite>();
        node->ResultIndex = ResultSlot;
        for (size_t i = 0; i < AArgumentCount; ++i)
            node->AddArgument(
                LocalArgument(static_cast<int32_t>(i), FirstArgumentSlot + static_cast<int32_t>(i)));
        TCVNInstructionPtr instruction = CreateBuiltinInstruction(AName, node.get());
        if (!instruction)
            throw std::runtime_error("no built-in class " + AName);
        FNodes.push_back(std::move(node));
        FInstructions.emplace_back(key, std::move(instruction));
        return *FInstructions.back().second;
    }

    // Runs the built-in; its result, or the error it raised (the frame it left pushed is unwound again).
    Expect Run(const std::string& AName, const std::vector<TCVNValue>& AArguments)
    {
        const TCVNInstruction& instruction = Instruction(AName, AArguments.size());
        for (size_t i = 0; i < AArguments.size(); ++i)
            Context.Local(FirstArgumentSlot + static_cast<int32_t>(i)) = AArguments[i];
        Context.Local(ResultSlot).Undefine();
        const TCVNFrameState state = Context.SaveFrameState();
        try {
            instruction.Execute(Context);
        } catch (const Exception& e) {
            LeftFrames = Context.FStackDepth - state.Depth;
            Context.RestoreFrameState(state);
            return Error(e.Message());
        }
        LeftFrames = Context.FStackDepth - state.Depth;
        return Ok(Context.Local(ResultSlot));
    }

    TTestContext Context{16, 32};
    int32_t LeftFrames = 0; // frames the last call left pushed

private:
    std::vector<std::unique_ptr<TExprSite>> FNodes;
    std::vector<std::pair<std::string, TCVNInstructionPtr>> FInstructions;
};

// A result as one line: "I <decimal>", "D <text of 17 digits>", "S <UTF-8>", "C <code>", "B 0|1", "A [...]" or
// "E <message>".
inline std::string OutcomeText(const Expect& AOutcome)
{
    if (!AOutcome.IsOk)
        return "E " + UTF8(AOutcome.Error);
    const TCVNValue& value = AOutcome.Value;
    char text[64];
    switch (value.GetType()) {
    case evtInteger:
        return "I " + std::to_string(value.GetAsInteger());
    case evtDouble:
        std::snprintf(text, sizeof(text), "%.17g", value.GetAsDouble());
        return std::string("D ") + text;
    case evtString:
        return "S " + UTF8(value.GetStringValue());
    case evtChar:
        return "C " + std::to_string(int(value.GetAsChar()));
    case evtBoolean:
        return value.GetAsBoolean() ? "B 1" : "B 0";
    default:
        return Describe(value);
    }
}

} // namespace vmtest
