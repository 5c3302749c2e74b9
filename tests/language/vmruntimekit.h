// Hand-built programs for the runtime's tests: a unit "Main" with routines, calls, statements at source positions,
// the predeclared Exception class, and a program whose main block, initializations and finalizations the test fills.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "foundation/cvnstring.h"
#include "language/app/cvnappfile.h"
#include "language/app/cvnapplication.h"
#include "language/syntax/cvnexprnode.h"
#include "language/codegen/cvnroutinecode.h"
#include "language/syntax/cvnruntimenodes.h"
#include "vm/cvnexeccontext.h"
#include "vm/cvninstrtables.h"
#include "vm/cvnprograminstr.h"
#include "vm/cvnroutineinstr.h"
#include "vm/cvnstatementinstr.h"

namespace vmtest {

using TRunAction = std::function<void(TCVNExecutionContext&)>;

// A statement that runs a test function (the block calls CheckStep before it).
class TRunInstruction : public TCVNInstruction {
public:
    TRunInstruction(TCVNNode* ANode, TRunAction AAction) : TCVNInstruction(ANode), FAction(std::move(AAction)) {}
    void Execute(TCVNExecutionContextBase& AContext) const override
    {
        AContext.FInstruction = this;
        FAction(static_cast<TCVNExecutionContext&>(AContext));
    }

private:
    TRunAction FAction;
};

// A direct call without arguments: pushes the routine's frame at the call node, runs it and pops.
class TCallInstruction : public TCVNInstruction {
public:
    TCallInstruction(TCVNNode* ANode, TCVNRoutineInstruction* ARoutine) : TCVNInstruction(ANode), FRoutine(ARoutine) {}
    void Execute(TCVNExecutionContextBase& AContext) const override
    {
        AContext.FInstruction = this;
        AContext.PushStackFrame(FSite, FRoutine->FStackFrameSize, FRoutine->FStackFrameReserved);
        AContext.ActivateStackFrame();
        FRoutine->Execute(AContext);
        AContext.PopStackFrame();
    }

private:
    TCVNRoutineInstruction* FRoutine;
};

// A class with members of its own declaration (variables in order) and optionally a Destroy method.
class TKitClass : public TCVNClassTypeDeclarationNode {
public:
    TKitClass(TCVNNode* AResolver, const char16_t* AName, int32_t AHeapIndex)
        : TCVNClassTypeDeclarationNode(AResolver, dtNormal)
    {
        FIdentifier = AName;
        FHeapIndex = AHeapIndex;
    }
    TCVNDeclarationNode* FindRoutineDeclaration(std::u16string_view AName) const override
    {
        return CompareText(AName, u"Destroy") == 0 ? Destroy : nullptr;
    }
    void GetValueMemberDeclarations(std::vector<TCVNDeclarationNode*>& ADeclarations) const override
    {
        ADeclarations.insert(ADeclarations.end(), Members.begin(), Members.end());
    }

    std::vector<TCVNDeclarationNode*> Members;
    TCVNDeclarationNode* Destroy = nullptr;
};

class TKitType : public TCVNTypeDeclarationNode {
public:
    TKitType(const char16_t* AName, int32_t ABaseType) : TCVNTypeDeclarationNode(nullptr, dtNormal), FBase(ABaseType)
    {
        FIdentifier = AName;
    }
    int32_t GetBaseType() const override { return FBase; }

private:
    int32_t FBase;
};

class TKitRoutineNode : public TCVNRoutineImplementationNode {
public:
    using TCVNRoutineImplementationNode::TCVNRoutineImplementationNode;
    TCVNClassTypeDeclarationNode* GetClassTypeDeclaration() const override { return Class; }
    TCVNInstructionMethodType GetMethodType() const override { return MethodType; }

    TCVNClassTypeDeclarationNode* Class = nullptr;
    TCVNInstructionMethodType MethodType = mtNormal;
};

// A local variable or parameter at a frame slot.
class TKitLocal : public TCVNDeclarationNode {
public:
    TKitLocal(const char16_t* AName, int32_t AIndex, TCVNTypeDeclarationNode* AType)
        : TCVNDeclarationNode(nullptr), FIndex(AIndex), FType(AType)
    {
        FIdentifier = AName;
    }
    int32_t GetReadStackIndex() const override { return FIndex; }
    TCVNTypeDeclarationNode* GetTypeDeclaration() const override { return FType; }

private:
    int32_t FIndex;
    TCVNTypeDeclarationNode* FType;
};

// One program: build it, then run it in contexts made by MakeContext.
class TRuntimeKit {
public:
    TRuntimeKit()
        : App(u"Demo", atServerApplication), MainUnit(&App, u"Main"), ProgramNode(nullptr)
    {
        ProgramNode.FSourceUnit = &MainUnit;
        ExceptionClass = AddClass(u"Exception");
        for (const char16_t* name : {u"FMessage", u"FUnitName", u"FStackTrace"})
            AddMember(ExceptionClass, name, nullptr);
        ProgramNode.FExceptionClassTypeDeclaration = ExceptionClass;
        ProgramBlockNode = Keep(std::make_unique<TCVNProgramBlockNode>(&ProgramNode), 1, 1);
    }
    // A declaration leaves its resolver's scope when it goes: nodes go last made first, before the classes that
    // are their resolvers.
    ~TRuntimeKit()
    {
        FProgram.reset();
        Routines.clear();
        while (!Nodes.empty())
            Nodes.pop_back();
        while (!Classes.empty())
            Classes.pop_back();
    }

    template <class T> T* Keep(std::unique_ptr<T> ANode, int32_t ALine = 0, int32_t AColumn = 0)
    {
        ANode->FLine = ALine;
        ANode->FColumn = AColumn;
        T* node = ANode.get();
        Nodes.push_back(std::move(ANode));
        return node;
    }

    TKitClass* AddClass(const char16_t* AName)
    {
        auto owned = std::make_unique<TKitClass>(&ProgramNode, AName, static_cast<int32_t>(Classes.size()));
        TKitClass* result = owned.get();
        Classes.push_back(std::move(owned));
        return result;
    }
    // A member variable; answers its member index.
    TCVNClassVariableDeclarationNode* AddMember(TKitClass* AClass, const char16_t* AName,
                                                TCVNTypeDeclarationNode* AType)
    {
        auto* member = Keep(std::make_unique<TCVNClassVariableDeclarationNode>(AClass));
        member->FIdentifier = AName;
        member->FMemberIndex = AClass->FLastMemberIndex++;
        member->FTypeDeclaration = AType;
        AClass->Members.push_back(member);
        return member;
    }

    // A routine of the unit: frame size, parameter count (the result included) and body; Self follows the
    // parameters for methods (AClass set).
    TCVNRoutineInstruction* AddRoutine(const char16_t* AName, int32_t AFrameSize, int32_t AParameterCount,
                                       TKitClass* AClass = nullptr, TCVNInstructionMethodType AMethodType = mtNormal)
    {
        auto* node = Keep(std::make_unique<TKitRoutineNode>(&ProgramNode), 0, 0);
        node->FIdentifier = AName;
        node->Class = AClass;
        node->MethodType = AMethodType;
        auto routine = std::make_unique<TCVNRoutineInstruction>(node);
        CVNLayOutRoutineInstruction(*routine);
        routine->FStackFrameSize = AFrameSize;
        routine->FParameterCount = AParameterCount;
        routine->FStackFrameReserved = AParameterCount + (AClass ? 1 : 0);
        routine->FMethodType = AMethodType;
        routine->FBlock = std::make_unique<TCVNBlockInstruction>(node);
        TCVNRoutineInstruction* result = routine.get();
        Routines.push_back(std::move(routine));
        return result;
    }
    static TKitRoutineNode* NodeOf(TCVNRoutineInstruction* ARoutine)
    {
        return static_cast<TKitRoutineNode*>(ARoutine->FSite);
    }
    static TCVNBlockInstruction* BodyOf(TCVNRoutineInstruction* ARoutine)
    {
        return static_cast<TCVNBlockInstruction*>(ARoutine->FBlock.get());
    }

    // A statement inside AScope (a routine node or the program block) at a source position.
    TCVNNode* Position(TCVNNode* AScope, int32_t ALine, int32_t AColumn = 1)
    {
        return Keep(std::make_unique<TCVNStatementNode>(AScope), ALine, AColumn);
    }
    TCVNInstructionPtr Run(TCVNNode* AScope, int32_t ALine, TRunAction AAction, int32_t AColumn = 1)
    {
        return std::make_unique<TRunInstruction>(Position(AScope, ALine, AColumn), std::move(AAction));
    }
    TCVNInstructionPtr Say(TCVNNode* AScope, int32_t ALine, std::string AText)
    {
        return Run(AScope, ALine, [this, text = std::move(AText)](TCVNExecutionContext&) { Print(text); });
    }
    // A call of ARoutine written in AScope at a source position.
    TCVNInstructionPtr Call(TCVNNode* AScope, int32_t ALine, TCVNRoutineInstruction* ARoutine, int32_t AColumn = 3)
    {
        auto* call = Keep(std::make_unique<TCVNRoutineReferenceNode>(AScope), ALine, AColumn);
        call->FIdentifier = NodeOf(ARoutine)->FIdentifier;
        if (!CallInstructions)
            return std::make_unique<TCallInstruction>(call, ARoutine);
        auto* declaration = Keep(std::make_unique<TCVNRoutineDeclarationNode>(&ProgramNode, dtNormal), 0, 0);
        declaration->FIdentifier = call->FIdentifier;
        declaration->FImplementationInstruction = ARoutine;
        call->FDeclaration = declaration;
        return InstructionTables->GetCallInstruction(itNone, ioNone)->Create(call);
    }
    // When set, Call makes the direct call instruction of the tables in place of the kit's own call.
    bool CallInstructions = false;

    // The program with its main block (a stack block of AFrameSize slots on the program block node).
    TCVNProgramInstructions& Program(int32_t AGlobals = 4, int32_t AFrameSize = 4)
    {
        if (!FProgram) {
            FProgram = std::make_unique<TCVNProgramInstructions>(&ProgramNode, AGlobals,
                                                                 static_cast<int32_t>(Classes.size()));
            FProgram->FBlock = std::make_unique<TCVNStackBlockInstruction>(ProgramBlockNode, AFrameSize);
            FProgram->FExceptionClass = ProgramNode.FExceptionClassTypeDeclaration;
        }
        return *FProgram;
    }
    TCVNStackBlockInstruction& MainBlock() { return static_cast<TCVNStackBlockInstruction&>(*Program().FBlock); }
    void Main(TCVNInstructionPtr AInstruction) { MainBlock().Add(std::move(AInstruction)); }

    std::unique_ptr<TCVNExecutionContext> MakeContext(int32_t AMaxDepth = CVNDefaultMaxStackDepth)
    {
        auto context = std::make_unique<TCVNExecutionContext>(&App, AMaxDepth);
        context->SetProgramInstructions(&Program());
        context->Setup(nullptr);
        return context;
    }

    void Print(std::string AText)
    {
        std::lock_guard<std::mutex> guard(LogLock);
        Log.push_back(std::move(AText));
    }
    std::vector<std::string> TakeLog()
    {
        std::lock_guard<std::mutex> guard(LogLock);
        return std::move(Log);
    }

    TCVNApplication App;
    TCVNApplicationUnit MainUnit;
    TCVNProgramNode ProgramNode;
    TCVNProgramBlockNode* ProgramBlockNode;
    TKitClass* ExceptionClass = nullptr;
    std::vector<std::unique_ptr<TCVNNode>> Nodes;
    std::vector<std::unique_ptr<TKitClass>> Classes;
    std::vector<std::unique_ptr<TCVNRoutineInstruction>> Routines;
    std::mutex LogLock;
    std::vector<std::string> Log;

private:
    std::unique_ptr<TCVNProgramInstructions> FProgram;
};

} // namespace vmtest
