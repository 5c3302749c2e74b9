// ClassByName and WriteLn against the application that runs the program: a class the program declares, classes of
// every compiled unit (also of one the program uses only through another), and lines written to the application.
#include <gtest/gtest.h>

#include "language/app/cvnapplication.h"
#include "language/syntax/cvncompiler.h"
#include "tests/vm/vmbuiltinkit.h"
#include "tests/vm/vmtesthelpers.h"
#include "vm/cvnprograminstr.h"

using namespace vmtest;

namespace {

using vmtest::I;
using vmtest::S;

// An application that keeps what WriteLn gives it.
class TCapturingApplication : public TCVNApplication {
public:
    TCapturingApplication() : TCVNApplication(u"Capture", atServerApplication) {}
    void WriteLn(std::u16string_view AText) override { Lines.emplace_back(AText); }
    // Owned copies in call order, because AText is just a view of text that the caller holds.
    std::vector<String> Lines;
};

// A context whose program declares one class.
class TClassContext : public TCVNExecutionContext {
public:
    // The test reads and writes FActiveFrame directly and runs no program that would set up a
    // frame, so one is pushed and then activated here before the first access.
    explicit TClassContext(TCVNApplication* AApplication) : TCVNExecutionContext(AApplication)
    {
        Setup(nullptr);
        ResetStack(16);
        PushStackFrame(nullptr, 32, 0);
        ActivateStackFrame();
    }
    // The comparison ignores case, so "tfoo" finds the class known as TFoo. Other names give null,
    // which ClassByName has to turn into a nil class.
    TCVNClassInfo* FindClassTypeDeclaration(std::u16string_view AName) const override
    {
        return CompareText(AName, u"TFoo") == 0 ? Class : nullptr;
    }
    // Not owned: the smart pointer foo in the test holds the class.
    TCVNClassInfo* Class = nullptr;
};

// Builds both instructions directly, without compiling a source. They share one call site, so each
// takes its argument from frame slot 16, and ClassByName leaves its result in slot 0.
TEST(CVNBuiltinValue, ClassByNameAndWriteLn)
{
    TCapturingApplication application;
    TClassContext context(&application);
    auto foo = MakeClass(0);
    context.Class = foo.get();

    TBuiltinCallSite node;
    node.ResultIndex = 0;
    node.AddArgument(LocalArgument(0, 16));
    const TCVNInstructionPtr byName = CreateBuiltinInstruction("TCVNClassByNameInstruction", &node);
    const TCVNInstructionPtr writeLn = CreateBuiltinInstruction("TCVNWriteLnInstruction", &node);
    context.FActiveFrame[16] = S(u"tfoo");
    byName->Execute(context);
    EXPECT_EQ(context.FActiveFrame[0].GetAsClass(), foo.get());
    // An unknown name raises no error. The result keeps the class type but holds null, so the foo
    // left in slot 0 by the first call must have been overwritten.
    context.FActiveFrame[16] = S(u"TBar");
    byName->Execute(context);
    EXPECT_EQ(context.FActiveFrame[0].GetType(), evtClass);
    EXPECT_EQ(context.FActiveFrame[0].GetAsClass(), nullptr);

    context.FActiveFrame[16] = I(42);
    writeLn->Execute(context);
    EXPECT_EQ(application.Lines, std::vector<String>{u"42"});
    // A default-constructed value is undefined, and WriteLn raises on it. The frame state is saved
    // first and put back afterwards, so the frames stand as they did before the failed call.
    context.FActiveFrame[16] = TCVNValue();
    const TCVNFrameState state = context.SaveFrameState();
    ExpectError([&] { writeLn->Execute(context); }, u"Value is undefined");
    context.RestoreFrameState(state);
    EXPECT_EQ(application.Lines.size(), 1u);
}

// ClassByName finds the classes of every compiled unit, also of one the program uses only through another unit.
TEST(CVNBuiltinValue, ClassByNameFindsClassesOfTheProgramAndOfEveryUnit)
{
    TCapturingApplication application;
    application.SetNodesFactory(CVNCompilerNodesFactory());
    // THidden is declared in the implementation section, out of reach of other units' sources, yet
    // the lookup by name has to find it.
    application.NewUnit(u"Shapes")->SetText(u"unit Shapes;\ninterface\ntype\n  TShape = class\n  end;\n"
                                            u"implementation\ntype\n  THidden = class(TShape)\n  end;\nend.");
    // Forms is the one link from the program to Shapes. Square and Forms are looked up later as
    // names that exist but are no classes: a variable and a unit.
    application.NewUnit(u"Forms")->SetText(u"unit Forms;\ninterface\nuses Shapes;\ntype\n  TSquare = class(TShape)\n"
                                           u"  end;\nvar\n  Square: TSquare;\nimplementation\nend.");
    // Show prints the name as asked, the name as declared and the parent's name, so 'tsquare'
    // gives "tsquare TSquare TShape". Assigned guards the member accesses, because an unknown name
    // gives nil.
    application.MainProgram()->SetText(
        u"project Capture;\nuses Forms;\ntype\n  TLocal = class\n  end;\n"
        u"procedure Show(const AName: String);\nvar\n  k: TClass;\nbegin\n  k := ClassByName(AName);\n"
        u"  if Assigned(k) then\n    WriteLn(AName + ' ' + k.ClassName + ' ' + k.ClassParent.ClassName)\n"
        u"  else\n    WriteLn(AName + ' none')\nend;\n"
        u"var\n  o: TObject;\nbegin\n"
        u"  Show('tsquare');\n  Show('TShape');\n  Show('THidden');\n  Show('TLocal');\n  Show('Exception');\n"
        u"  Show('Square');\n  Show('Forms');\n  Show('TMissing');\n"
        u"  o := ClassByName('TSquare').Create;\n  if o is TSquare then\n    WriteLn('made a TSquare');\n"
        u"  o.Free\nend.");
    ASSERT_TRUE(application.Compile(false));
    application.SetFromApplicationFile(true); // the server's case: the program's instructions are built
    application.Emit();
    // The context runs what Emit has built, so the instructions are handed over after Emit and
    // before Initialize.
    TCVNExecutionContext context(&application);
    context.SetProgramInstructions(application.MainProgram()->ProgramInstructions());
    ASSERT_TRUE(context.Initialize());
    ASSERT_TRUE(context.Execute());
    EXPECT_TRUE(context.Finalize());
    // TLocal and TShape name no ancestor and report TObject. Exception is declared in none of the
    // three sources and is still found.
    EXPECT_EQ(application.Lines, (std::vector<String>{u"tsquare TSquare TShape", u"TShape TShape TObject",
                                                      u"THidden THidden TShape", u"TLocal TLocal TObject",
                                                      u"Exception Exception TObject", u"Square none", u"Forms none",
                                                      u"TMissing none", u"made a TSquare"}));
}

} // namespace
