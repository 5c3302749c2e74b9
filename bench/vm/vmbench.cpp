// The virtual machine's speed kernels, built by hand as instruction trees from the tables: recursive Fib, nested
// loops with multiply, mod and compare, and string building. Prints one line per kernel: its name, the best processor
// time of the rounds in milliseconds and the kernel's result (bench/vm/run.py compares them with Lua).
//
// Usage: cvn_bench_vm [ROUNDS [KERNEL]]   (KERNEL: fib, loop or string runs that kernel alone, for instruction counts)
// With CVN_VM_TREE set in the environment the routines run their instruction trees instead of their flat code.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <string_view>
#include <vector>

#include "bench/vm/vmbenchnodes.h"
#include "language/codegen/cvnroutinecode.h"
#include "language/syntax/cvnruntimenodes.h"
#include "vm/cvnbuiltininstr.h"
#include "vm/cvnflatcode.h"
#include "vm/cvnroutineinstr.h"
#include "vm/cvnstatementinstr.h"

using namespace vmbench;

namespace {

// An expression node whose instruction was made beforehand (a real instruction from the tables), read back from
// slot AIndex: the computed operand of an ExprLocal reference, or an argument of a call.
class TMadeNode : public TSlotNode {
public:
    TCVNInstructionPtr CreateExprInstruction(bool) override { return std::move(Made); }
    TCVNInstructionPtr Made;
};

// Keeps every node the kernels' instructions point to.
class TBuilder {
public:
    template <class ANode> ANode* Keep(std::unique_ptr<ANode> ANodeValue)
    {
        ANode* node = ANodeValue.get();
        FNodes.push_back(std::move(ANodeValue));
        return node;
    }
    TCVNNode* Statement() { return Keep(std::make_unique<TCVNStatementNode>(nullptr)); }

    // An operand node at a location.
    TSlotNode* Operand(int32_t AIndex, TCVNInstructionOperand ALocation)
    {
        return Keep(SlotNode(AIndex, ALocation));
    }
    // ATarget := ALeft op ARight, all of AType; the target in the active frame, or an argument (AArgument >= 0).
    TCVNInstructionPtr Binary(uint8_t AOperation, uint8_t AType, int32_t ATarget, int32_t ALeft,
                              TCVNInstructionOperand ALeftLocation, int32_t ARight,
                              TCVNInstructionOperand ARightLocation, int32_t AArgument = -1)
    {
        auto node = std::make_unique<TBinaryNode>(TCVNExprOperation(AOperation));
        node->ResultIndex = ATarget;
        if (AArgument >= 0) {
            node->FIsArgument = true;
            node->FArgumentIndex = AArgument;
            node->ResultIndex = -1;
        }
        node->SetLeftExpr(SlotNode(ALeft, ALeftLocation));
        node->SetRightExpr(SlotNode(ARight, ARightLocation));
        const TCVNInstructionClass* instructionClass = InstructionTables->GetBinaryInstruction(
            AOperation, AType, AArgument >= 0 ? ioParam : ioLocal, ALeftLocation, ARightLocation);
        if (!instructionClass) {
            std::fprintf(stderr, "no binary instruction %d/%d\n", AOperation, AType);
            std::exit(2);
        }
        return instructionClass->Create(Keep(std::move(node)));
    }
    // A computed condition: the comparison runs, then its Boolean slot is read.
    TCVNReferenceInstructionPtr Condition(TCVNInstructionPtr ACompare, int32_t ASlot)
    {
        auto node = std::make_unique<TMadeNode>();
        node->SourceIndex = ASlot;
        node->Made = std::move(ACompare);
        return InstructionTables->GetReferenceInstruction(ioExpr)->CreateReference(Keep(std::move(node)));
    }
    TCVNReferenceInstructionPtr Reference(int32_t AIndex, TCVNInstructionOperand ALocation)
    {
        return InstructionTables->GetReferenceInstruction(ALocation)->CreateReference(Operand(AIndex, ALocation));
    }
    // ATarget := ASource (AType), the target in the active frame.
    TCVNInstructionPtr Store(uint8_t AType, int32_t ATarget, int32_t ASource, TCVNInstructionOperand ASourceLocation)
    {
        TSlotNode* node = Operand(ASource, ASourceLocation);
        node->ResultIndex = ATarget;
        return InstructionTables->GetStoreInstruction(AType, ioLocal, ASourceLocation)->Create(node);
    }
    TCVNInstructionPtr If(TCVNReferenceInstructionPtr ACondition, TCVNInstructionPtr AThen,
                          TCVNInstructionPtr AElse = nullptr)
    {
        auto instruction = std::make_unique<TCVNIfInstruction>(Statement());
        instruction->Add(
            std::make_unique<TCVNIfOptionInstruction>(Statement(), std::move(ACondition), std::move(AThen)));
        if (AElse)
            instruction->Add(std::make_unique<TCVNElseOptionInstruction>(Statement(), std::move(AElse)));
        return instruction;
    }
    // for local ACounter := global AFrom to global ATo do ABlock.
    TCVNInstructionPtr For(int32_t ACounter, int32_t AFrom, int32_t ATo, TCVNInstructionPtr ABlock)
    {
        return std::make_unique<TCVNForToInstruction>(Statement(), Store(itInteger, ACounter, AFrom, ioGlobal),
                                                      Reference(ACounter, ioLocal), Reference(ATo, ioGlobal),
                                                      std::move(ABlock));
    }
    template <class... AChildren> TCVNInstructionPtr Block(AChildren... AChildInstructions)
    {
        auto block = std::make_unique<TCVNBlockInstruction>(Statement());
        (block->Add(std::move(AChildInstructions)), ...);
        return block;
    }

private:
    std::vector<std::unique_ptr<TCVNNode>> FNodes;
};

// A parameter (or the result) at a frame slot.
class TParameterNode : public TCVNDeclarationNode {
public:
    explicit TParameterNode(int32_t AIndex) : TCVNDeclarationNode(nullptr), FIndex(AIndex) {}
    int32_t GetReadStackIndex() const override { return FIndex; }

private:
    int32_t FIndex;
};

class TBodyNode : public TCVNNode {
public:
    TBodyNode() : TCVNNode(nullptr) {}
    TCVNInstructionPtr CreateInstruction() override { return std::move(Body); }
    TCVNInstructionPtr Body;
};

// function F(...): Integer with AFrameSize slots: the parameters at slots 0 to AParameterCount - 1, the result
// next, then the locals and temporaries. It lists its frame's declarations (the parameters, the result and the
// ALocalCount locals after it) as the compiler's routines do.
class TFunctionNode : public TCVNRoutineImplementationNode {
public:
    TFunctionNode(const char16_t* AIdentifier, int32_t AParameterCount, int32_t ALocalCount, int32_t AFrameSize)
        : TCVNRoutineImplementationNode(nullptr), FFrameSize(AFrameSize)
    {
        FIdentifier = AIdentifier;
        for (int32_t i = 0; i <= AParameterCount + ALocalCount; ++i)
            FSlots.push_back(std::make_unique<TParameterNode>(i));
        for (int32_t i = 0; i <= AParameterCount; ++i)
            FParameters.push_back(FSlots[static_cast<size_t>(i)].get());
        for (const auto& slot : FSlots)
            FFrameDeclarations.push_back(slot.get());
    }
    int32_t GetLastStackIndex() const override { return FFrameSize; }
    void GetParameterDeclarations(std::vector<TCVNDeclarationNode*>& AParameters) const override
    {
        AParameters.insert(AParameters.end(), FParameters.begin(), FParameters.end());
    }
    bool GetHasResult() const override { return true; }
    TCVNNode* GetBodyBlock() const override { return const_cast<TBodyNode*>(&Body); }

    TBodyNode Body;

private:
    int32_t FFrameSize;
    std::vector<std::unique_ptr<TParameterNode>> FSlots;
    std::vector<TCVNDeclarationNode*> FParameters;
};

// The globals holding the kernels' constants.
enum : int32_t { gZero = 1, gOne, gTwo, gThree, gSeven, gOuter, gInner, gEmpty, gPiece, gStringCount, gN };

// Processor time of the process, as Lua's os.clock measures it: the two sides are timed alike, and time that other
// processes take from a loaded machine counts on neither.
template <class AAction> double BestMilliseconds(int ARounds, AAction&& AKernel)
{
    double best = 1e300;
    for (int round = 0; round < ARounds; ++round) {
        const std::clock_t start = std::clock();
        AKernel();
        best = std::min(best, 1000.0 * static_cast<double>(std::clock() - start) / CLOCKS_PER_SEC);
    }
    return best;
}

class TBuiltinCallNode : public TCVNRoutineReferenceNode {
public:
    TBuiltinCallNode() : TCVNRoutineReferenceNode(nullptr) {}
    TCVNInstructionOperand GetResultLocation() const override { return ioLocal; }
    int32_t GetResultStackIndex() const override { return ResultIndex; }
    int32_t ResultIndex = 0;
};

} // namespace

int main(int argc, char** argv)
{
    if (std::getenv("CVN_VM_TREE"))
        CVNFlatCodeEnabled = false;
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
    const std::string_view only = argc > 2 ? argv[2] : "";
    const auto wanted = [only](std::string_view AKernel) { return only.empty() || only == AKernel; };
    TBuilder b;
    TBenchContext context(32, 32);
    context.Global(gZero).SetInteger(0);
    context.Global(gOne).SetInteger(1);
    context.Global(gTwo).SetInteger(2);
    context.Global(gThree).SetInteger(3);
    context.Global(gSeven).SetInteger(7);
    context.Global(gOuter).SetInteger(3000);
    context.Global(gInner).SetInteger(1000);
    context.Global(gEmpty).SetString(std::u16string_view(u""));
    context.Global(gPiece).SetString(std::u16string_view(u"ab"));
    context.Global(gStringCount).SetInteger(20000);
    context.Global(gN).SetInteger(30);

    // function Fib(N: Integer): Integer; frame: 0 N, 1 Result, 2 A, 3 B, 4 condition.
    //   if N < 2 then Result := N else begin A := Fib(N - 1); B := Fib(N - 2); Result := A + B end
    TFunctionNode fibNode(u"Fib", 1, 2, 5);
    TCVNRoutineDeclarationNode fibDeclaration(nullptr, dtNormal);
    // The calls in the body find the routine instruction, made before its body is.
    TCVNRoutineInstruction fib(&fibNode);
    CVNLayOutRoutineInstruction(fib);
    fibDeclaration.FImplementationInstruction = &fib;
    auto fibCall = [&](int32_t AResult, int32_t AStep, TCVNInstructionOperand ACallerLocation) {
        auto node = std::make_unique<TCallNode>();
        node->FDeclaration = &fibDeclaration;
        node->ResultIndex = AResult;
        auto argument = std::make_unique<TMadeNode>();
        argument->Made = b.Binary(eoSUB, itInteger, 0, 0, ACallerLocation, AStep, ioGlobal, 0);
        node->FArgumentExprs->AddExpr(std::move(argument));
        return InstructionTables->GetCallInstruction(itInteger, ioLocal)->Create(b.Keep(std::move(node)));
    };
    fibNode.Body.Body = b.Block(
        b.If(b.Condition(b.Binary(eoLT, itInteger, 4, 0, ioLocal, gTwo, ioGlobal), 4),
             b.Store(itInteger, 1, 0, ioLocal),
             b.Block(fibCall(2, gOne, ioLocal), fibCall(3, gTwo, ioLocal),
                     b.Binary(eoADD, itInteger, 1, 2, ioLocal, 3, ioLocal))));
    BuildRoutineInstructionBody(fib);
    // The main frame's call: Fib(30 - 0) into local 20.
    auto topNode = std::make_unique<TCallNode>();
    topNode->FDeclaration = &fibDeclaration;
    topNode->ResultIndex = 20;
    auto topArgument = std::make_unique<TMadeNode>();
    topArgument->Made = b.Binary(eoSUB, itInteger, 0, gN, ioGlobal, gZero, ioGlobal, 0);
    topNode->FArgumentExprs->AddExpr(std::move(topArgument));
    auto fibTop = InstructionTables->GetCallInstruction(itInteger, ioLocal)->Create(b.Keep(std::move(topNode)));

    // A function without parameters, called from the main frame with its result into local AResult: the kernels
    // run as routines, as Lua's do.
    auto call = [&](TCVNRoutineDeclarationNode& ADeclaration, int32_t AResult) {
        auto node = std::make_unique<TCallNode>();
        node->FDeclaration = &ADeclaration;
        node->ResultIndex = AResult;
        return InstructionTables->GetCallInstruction(itInteger, ioLocal)->Create(b.Keep(std::move(node)));
    };

    // function Loop: Integer; frame: 0 Result, 1 I, 2 J, 3 S, 4 X, 5 T, 6 condition.
    //   S := 0; for I := 1 to 3000 do for J := 1 to 1000 do begin X := (I * J) mod 7; if X < 3 then S := S + X end;
    //   Result := S
    TFunctionNode loopNode(u"Loop", 0, 4, 7);
    TCVNRoutineDeclarationNode loopDeclaration(nullptr, dtNormal);
    TCVNRoutineInstruction loopRoutine(&loopNode);
    CVNLayOutRoutineInstruction(loopRoutine);
    loopDeclaration.FImplementationInstruction = &loopRoutine;
    loopNode.Body.Body = b.Block(
        b.Store(itInteger, 3, gZero, ioGlobal),
        b.For(1, gOne, gOuter,
              b.For(2, gOne, gInner,
                    b.Block(b.Binary(eoMUL, itInteger, 5, 1, ioLocal, 2, ioLocal),
                            b.Binary(eoMOD, itInteger, 4, 5, ioLocal, gSeven, ioGlobal),
                            b.If(b.Condition(b.Binary(eoLT, itInteger, 6, 4, ioLocal, gThree, ioGlobal), 6),
                                 b.Binary(eoADD, itInteger, 3, 3, ioLocal, 4, ioLocal))))),
        b.Store(itInteger, 0, 3, ioLocal));
    BuildRoutineInstructionBody(loopRoutine);
    auto loop = call(loopDeclaration, 2);

    // function Strings: Integer; frame: 0 Result, 1 S, 2 I.
    //   S := ''; for I := 1 to 20000 do S := S + 'ab'; Result := Length(S)
    TFunctionNode stringsNode(u"Strings", 0, 2, 3);
    TCVNRoutineDeclarationNode stringsDeclaration(nullptr, dtNormal);
    TCVNRoutineInstruction stringsRoutine(&stringsNode);
    CVNLayOutRoutineInstruction(stringsRoutine);
    stringsDeclaration.FImplementationInstruction = &stringsRoutine;
    auto lengthNode = std::make_unique<TBuiltinCallNode>();
    lengthNode->ResultIndex = 0;
    auto lengthArgument = std::make_unique<TSlotNode>();
    lengthArgument->FIsArgument = true;
    lengthArgument->SourceIndex = 1;
    lengthArgument->OperandLocation = ioLocal;
    lengthArgument->ValueType = itString;
    lengthNode->FArgumentExprs->AddExpr(std::move(lengthArgument));
    stringsNode.Body.Body =
        b.Block(b.Store(itString, 1, gEmpty, ioGlobal),
                b.For(2, gOne, gStringCount, b.Binary(eoADD, itString, 1, 1, ioLocal, gPiece, ioGlobal)),
                CreateBuiltinInstruction("TCVNStringLengthInstruction", b.Keep(std::move(lengthNode))));
    BuildRoutineInstructionBody(stringsRoutine);
    auto strings = call(stringsDeclaration, 8);

    if (wanted("fib")) {
        const double fibTime = BestMilliseconds(rounds, [&] { fibTop->Execute(context); });
        std::printf("fib %.3f %lld\n", fibTime, static_cast<long long>(context.Local(20).GetAsInteger()));
    }
    if (wanted("loop")) {
        const double loopTime = BestMilliseconds(rounds, [&] { loop->Execute(context); });
        std::printf("loop %.3f %lld\n", loopTime, static_cast<long long>(context.Local(2).GetAsInteger()));
    }
    if (wanted("string")) {
        const double stringTime = BestMilliseconds(rounds, [&] { strings->Execute(context); });
        std::printf("string %.3f %lld\n", stringTime, static_cast<long long>(context.Local(8).GetAsInteger()));
    }
    return 0;
}
