// Hand-built statement trees for the statement-instruction tests: statements that run a test function, references
// to local slots (computed or plain), blocks, loops, options and exception blocks made from short builder calls, and
// a log of what the program did.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "tests/vm/vmsites.h"
#include "vm/cvnstatementinstr.h"

namespace vmtest {

using TAction = std::function<void(TCVNExecutionContextBase&)>;

// A statement that runs a test function.
class TActionInstruction : public TCVNInstruction {
public:
    TActionInstruction(TCVNCodeSite* ASite, TAction AAction) : TCVNInstruction(ASite), FAction(std::move(AAction)) {}
    void Execute(TCVNExecutionContextBase& AContext) const override
    {
        AContext.FInstruction = this;
        FAction(AContext);
    }

private:
    TAction FAction;
};

// Local slot AIndex of the active frame; with ACompute, the function first computes the slot (a computed operand).
class TLocalRef : public TCVNReferenceInstruction {
public:
    explicit TLocalRef(int32_t AIndex, TAction ACompute = {})
        : TCVNReferenceInstruction(nullptr), FIndex(AIndex), FCompute(std::move(ACompute))
    {
    }
    void Evaluate(TCVNExecutionContextBase& AContext, TCVNValueRef& AValueRef) const override
    {
        if (FCompute)
            FCompute(AContext);
        AValueRef.SetSlot(AContext.FActiveFrame[FIndex]);
    }

private:
    int32_t FIndex;
    TAction FCompute;
};

// Builds the instructions of one program and keeps their sites; Log collects what the statements print.
class TProgramKit {
public:
    std::vector<std::string> Log;

    // A statement site at a source position (line, column) for traces.
    TCVNCodeSite* Node(int32_t ALine = 0, int32_t AColumn = 0)
    {
        return Keep(std::make_unique<TStatementSite>(), ALine, AColumn);
    }

    TCVNInstructionPtr Do(TAction AAction) { return std::make_unique<TActionInstruction>(Node(), std::move(AAction)); }
    TCVNInstructionPtr Say(std::string AText)
    {
        return Do([this, text = std::move(AText)](TCVNExecutionContextBase&) { Log.push_back(text); });
    }
    // Prints the text followed by local slot AIndex as an Integer.
    TCVNInstructionPtr SayLocal(std::string AText, int32_t AIndex)
    {
        return Do([this, text = std::move(AText), AIndex](TCVNExecutionContextBase& AContext) {
            Log.push_back(text + std::to_string(AContext.FActiveFrame[AIndex].GetAsInteger()));
        });
    }
    TCVNInstructionPtr SetLocal(int32_t AIndex, TCVNValue AValue)
    {
        return Do([AIndex, AValue = std::move(AValue)](TCVNExecutionContextBase& AContext) {
            AContext.FActiveFrame[AIndex] = AValue;
        });
    }
    TCVNInstructionPtr AddLocal(int32_t AIndex, int64_t ADelta)
    {
        return Do([AIndex, ADelta](TCVNExecutionContextBase& AContext) {
            AContext.FActiveFrame[AIndex].SetInteger(AContext.FActiveFrame[AIndex].GetAsInteger() + ADelta);
        });
    }

    TCVNInstructionPtr Break()
    {
        return std::make_unique<TCVNBreakInstruction>(Keep(std::make_unique<TStatementSite>(jkBreak)));
    }
    TCVNInstructionPtr Continue()
    {
        return std::make_unique<TCVNContinueInstruction>(Keep(std::make_unique<TStatementSite>(jkContinue)));
    }
    TCVNInstructionPtr Exit()
    {
        return std::make_unique<TCVNExitInstruction>(Keep(std::make_unique<TStatementSite>(jkExit)));
    }

    template <class... AChildren> TCVNInstructionPtr Block(AChildren... AChildInstructions)
    {
        auto block = std::make_unique<TCVNBlockInstruction>(Node());
        (block->Add(std::move(AChildInstructions)), ...);
        return block;
    }
    template <class... AChildren>
    TCVNInstructionPtr StackBlock(int32_t ALine, int32_t ASize, AChildren... AChildInstructions)
    {
        auto block = std::make_unique<TCVNStackBlockInstruction>(Node(ALine, 1), ASize);
        (block->Add(std::move(AChildInstructions)), ...);
        return block;
    }

    // A computed condition: ATest over the context, stored into local slot ATemp.
    TCVNReferenceInstructionPtr Condition(int32_t ATemp, std::function<bool(TCVNExecutionContextBase&)> ATest)
    {
        return std::make_unique<TLocalRef>(ATemp, [ATemp, ATest](TCVNExecutionContextBase& AContext) {
            AContext.FActiveFrame[ATemp].SetBoolean(ATest(AContext));
        });
    }
    // if ATest then ABlock else AElse.
    TCVNInstructionPtr If(std::function<bool(TCVNExecutionContextBase&)> ATest, TCVNInstructionPtr ABlock,
                          TCVNInstructionPtr AElse = {})
    {
        auto ifInstruction = std::make_unique<TCVNIfInstruction>(Node());
        ifInstruction->Add(std::make_unique<TCVNIfOptionInstruction>(Node(), Condition(15, std::move(ATest)),
                                                                     std::move(ABlock)));
        if (AElse)
            ifInstruction->Add(std::make_unique<TCVNElseOptionInstruction>(Node(), std::move(AElse)));
        return ifInstruction;
    }
    // if local AIndex = AValue then ABlock.
    TCVNInstructionPtr IfLocal(int32_t AIndex, int64_t AValue, TCVNInstructionPtr ABlock)
    {
        return If([AIndex, AValue](TCVNExecutionContextBase& AContext) {
            return AContext.FActiveFrame[AIndex].GetAsInteger() == AValue;
        }, std::move(ABlock));
    }
    // An Integer case option over local ASelector with the labels given as constants in local slots from 10 on.
    TCVNInstructionPtr CaseOption(int32_t ASelector, std::vector<int64_t> ALabels, TCVNInstructionPtr ABlock)
    {
        std::vector<TCVNReferenceInstructionPtr> labels;
        for (int64_t label : ALabels)
            labels.push_back(std::make_unique<TLocalRef>(14, [label](TCVNExecutionContextBase& AContext) {
                AContext.FActiveFrame[14].SetInteger(label);
            }));
        return CreateCaseOptionInstruction(itInteger, Node(), std::make_unique<TLocalRef>(ASelector), std::move(labels),
                                           std::move(ABlock));
    }
    template <class... AOptions> TCVNInstructionPtr Case(AOptions... AOptionInstructions)
    {
        auto caseInstruction = std::make_unique<TCVNCaseInstruction>(Node());
        (caseInstruction->Add(std::move(AOptionInstructions)), ...);
        return caseInstruction;
    }
    // for local ACounter := AFrom to (or downto) the limit: a constant limit is a computed one (in local 13).
    TCVNInstructionPtr For(bool AUp, int32_t ACounter, int64_t AFrom, TCVNReferenceInstructionPtr ALimit,
                           TCVNInstructionPtr ABlock)
    {
        auto initialize = SetLocal(ACounter, TCVNValue(AFrom));
        auto counter = std::make_unique<TLocalRef>(ACounter);
        if (AUp)
            return std::make_unique<TCVNForToInstruction>(Node(), std::move(initialize), std::move(counter),
                                                          std::move(ALimit), std::move(ABlock));
        return std::make_unique<TCVNForDownToInstruction>(Node(), std::move(initialize), std::move(counter),
                                                          std::move(ALimit), std::move(ABlock));
    }
    static TCVNReferenceInstructionPtr Constant(int64_t AValue)
    {
        return std::make_unique<TLocalRef>(13, [AValue](TCVNExecutionContextBase& AContext) {
            AContext.FActiveFrame[13].SetInteger(AValue);
        });
    }

    template <class... AChildren>
    TCVNInstructionPtr TryExcept(TCVNInstructionPtr AHandler, AChildren... AChildInstructions)
    {
        auto block = std::make_unique<TCVNExceptBlockInstruction>(Node(), std::move(AHandler));
        (block->Add(std::move(AChildInstructions)), ...);
        return block;
    }
    template <class... AChildren>
    TCVNInstructionPtr TryFinally(TCVNInstructionPtr AHandler, AChildren... AChildInstructions)
    {
        auto block = std::make_unique<TCVNFinallyBlockInstruction>(Node(), std::move(AHandler));
        (block->Add(std::move(AChildInstructions)), ...);
        return block;
    }
    // on E: AClass do ABlock.
    TCVNInstructionPtr On(TCVNClassInfo* AClass, TCVNInstructionPtr ABlock)
    {
        return std::make_unique<TCVNOnVariableOptionInstruction>(Node(), AClass, std::move(ABlock));
    }
    template <class... AOptions> TCVNInstructionPtr Ons(AOptions... AOptionInstructions)
    {
        auto on = std::make_unique<TCVNOnInstruction>(Node());
        (on->Add(std::move(AOptionInstructions)), ...);
        return on;
    }
    // raise AClass.Create(AMessage), the new object made in local slot 12.
    TCVNInstructionPtr Raise(TCVNClassInfo* AClass, std::string AMessage, int32_t ALine = 0)
    {
        auto reference = std::make_unique<TLocalRef>(12, [AClass, AMessage](TCVNExecutionContextBase& AContext) {
            TCVNInstanceValue* object = AContext.CreateClassInstance(AClass, &AContext.FActiveFrame[12]);
            object->GetValueRef(0)->SetString(UTF8ToString(AMessage));
        });
        return std::make_unique<TCVNRaiseInstruction>(Node(ALine, 5), std::move(reference));
    }
    TCVNInstructionPtr ReRaise() { return std::make_unique<TCVNRaiseInstruction>(Node(), nullptr); }
    // Prints the text followed by the current exception's message.
    TCVNInstructionPtr SayMessage(std::string AText)
    {
        return Do([this, text = std::move(AText)](TCVNExecutionContextBase& AContext) {
            Log.push_back(text + StringToUTF8(AContext.GetExceptionMessage()));
        });
    }

private:
    TCVNCodeSite* Keep(std::unique_ptr<TCVNCodeSite> ASite, int32_t ALine = 0, int32_t AColumn = 0)
    {
        ASite->FLine = ALine;
        ASite->FColumn = AColumn;
        FNodes.push_back(std::move(ASite));
        return FNodes.back().get();
    }

    std::vector<std::unique_ptr<TCVNCodeSite>> FNodes;
};

} // namespace vmtest
