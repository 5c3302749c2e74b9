// The application model's look-ups on a program with two units compiled by the compiler: declarations, designer class
// lists, code insight (compiled in cmComplete mode) and the units the program uses, as application files carry them.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "foundation/cvnkeywords.h"
#include "foundation/cvnstream.h"
#include "language/app/cvnapplication.h"
#include "language/syntax/cvnclassdecl.h"
#include "language/syntax/cvndecltable.h"
#include "language/syntax/cvnruntimenodes.h"
#include "tests/language/unitkit.h"

using unitkit::U8;

namespace {

// Shapes declares the component classes; Forms uses it; the program uses Forms only, so Shapes is used indirectly.
const std::u16string ShapesText = u"unit Shapes;\n"
                                  u"interface\n"
                                  u"type\n"
                                  u"  TColor = (clRed, clGreen);\n"
                                  u"  TComponent = class\n"
                                  u"  end;\n"
                                  u"  TControl = class(TComponent)\n"
                                  u"    FColor: TColor;\n"
                                  u"  end;\n"
                                  u"  TShape = class(TControl)\n"
                                  u"    function Area: Integer; virtual;\n"
                                  u"  end;\n"
                                  u"var\n"
                                  u"  Made: Integer;\n"
                                  u"implementation\n"
                                  u"function TShape.Area: Integer;\n"
                                  u"begin\n"
                                  u"  Result := 0\n"
                                  u"end;\n"
                                  u"end.";

const std::u16string FormsText = u"unit Forms;\n"
                                 u"interface\n"
                                 u"uses Shapes;\n"
                                 u"type\n"
                                 u"  TSquare = class(TShape)\n"
                                 u"    FSide: Integer;\n"
                                 u"    function Area: Integer; override;\n"
                                 u"  end;\n"
                                 u"  TLabel = class(TComponent)\n"
                                 u"  end;\n"
                                 u"var\n"
                                 u"  Square: TSquare;\n"
                                 u"implementation\n"
                                 u"function TSquare.Area: Integer;\n"
                                 u"begin\n"
                                 u"\n"
                                 u"  Result := FSide * FSide\n"
                                 u"end;\n"
                                 u"end.";

const std::u16string ShopProgramText = u"project Shop;\n"
                                   u"uses Forms;\n"
                                   u"type\n"
                                   u"  TLabel = class\n"
                                   u"  end;\n"
                                   u"var\n"
                                   u"  s: TSquare;\n"
                                   u"  n: String;\n"
                                   u"begin\n"
                                   u"  s := TSquare.Create;\n"
                                   u"  n := IntToStr(s.Area) + 'x';\n"
                                   u"  s.Free\n"
                                   u"end.";

// A 1-based source position.
struct TPos {
    int32_t Line = 0;
    int32_t Column = 0;
};

// Where ANeedle's ANth occurrence (from 0) starts in AText, moved on by AOffset characters.
TPos At(const std::u16string& AText, std::u16string_view ANeedle, int AOccurrence = 0, int AOffset = 0)
{
    size_t at = AText.find(ANeedle);
    for (int i = 0; i < AOccurrence && at != std::u16string::npos; ++i)
        at = AText.find(ANeedle, at + 1);
    EXPECT_NE(at, std::u16string::npos) << U8(ANeedle);
    at += static_cast<size_t>(AOffset);
    TPos pos{1, 1};
    for (size_t i = 0; i < at; ++i) {
        if (AText[i] == u'\n') {
            ++pos.Line;
            pos.Column = 1;
        } else
            ++pos.Column;
    }
    return pos;
}

// The program and its two units; units made by the test are not project units unless asked.
struct TShopApp : unitkit::TCompilerApp {
    TShopApp()
    {
        Shapes = Unit(u"Shapes", ShapesText.c_str());
        Forms = Unit(u"Forms", FormsText.c_str());
        Shapes->SetIsProjectUnit(false);
        Forms->SetIsProjectUnit(false);
        Project(ShopProgramText.c_str());
    }
    void Compile() { ASSERT_TRUE(App->Compile(false)) << Messages(); }
    // "Unit:Identifier" of a declaration, "-" for none.
    static std::string Where(const TCVNDeclarationNode* ADeclaration)
    {
        if (ADeclaration == nullptr)
            return "-";
        const TCVNApplicationUnit* unit = ADeclaration->GetSourceUnit();
        return (unit ? U8(unit->Name()) : std::string("?")) + ":" + U8(ADeclaration->FIdentifier);
    }
    std::string Reference(TCVNApplicationUnit* AUnit, TPos APos)
    {
        return Where(App->FindDeclarationForReference(AUnit, APos.Line, APos.Column));
    }
    // The names of the suggestions at a position.
    std::vector<std::string> Suggestions(TCVNApplicationUnit* AUnit, TPos APos)
    {
        TCVNSuggestionList list;
        App->GetAssistanceSuggestions(AUnit, APos.Line, APos.Column, list);
        std::vector<std::string> names;
        for (int32_t i = 0; i < list.Count(); ++i)
            names.push_back(U8(list.Name(i)));
        return names;
    }

    TCVNApplicationUnit* Shapes;
    TCVNApplicationUnit* Forms;
};

bool Has(const std::vector<std::string>& ANames, const std::string& AName)
{
    return std::find(ANames.begin(), ANames.end(), AName) != ANames.end();
}

std::vector<std::string> Names(const TStringArray& ANames)
{
    std::vector<std::string> list;
    for (const String& name : ANames)
        list.push_back(U8(name));
    return list;
}

// "Name" of each file an application file of the model would hold, designer files as "Name.form".
std::vector<std::string> FileNames(TCVNApplication& AApp)
{
    TCVNReferencedApplicationFiles files(&AApp);
    AApp.GetReferencedFiles(files);
    std::vector<std::string> names;
    for (int32_t i = 0; i < files.Count(); ++i)
        names.push_back(U8(files.GetFile(i)->Name()) + (files.GetFile(i)->FileType() == aftForm ? ".form" : ""));
    return names;
}

} // namespace

// ---- Declarations by name ----------------------------------------------------------------------------------------

TEST(CVNApplicationLookups, DeclarationsAreFoundInTheProgramThenEveryUnitByKind)
{
    TShopApp shop;
    EXPECT_EQ(shop.App->FindClassTypeDeclaration(u"TSquare"), nullptr); // nothing is compiled yet
    shop.Compile();

    const struct {
        const char16_t* Name;
        std::string Class, Variable, Enumeration, UnitName;
    } cases[] = {
        {u"tsquare", "Forms:TSquare", "-", "-", "Forms"},
        {u"TShape", "Shapes:TShape", "-", "-", "Shapes"},  // a unit the program uses only through Forms
        {u"TLabel", "Shop:TLabel", "-", "-", "Shop"},      // the program's own class hides Forms' one
        {u"TObject", "Shop:TObject", "-", "-", ""},        // predeclared: no unit declares it
        {u"Square", "-", "Forms:Square", "-", ""},
        {u"s", "-", "Shop:s", "-", ""},
        {u"made", "-", "Shapes:Made", "-", ""},
        {u"TColor", "-", "-", "Shapes:TColor", ""},
        {u"Forms", "-", "-", "-", ""},                     // a unit is none of the three
        {u"Missing", "-", "-", "-", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(TShopApp::Where(shop.App->FindClassTypeDeclaration(c.Name)), c.Class) << U8(c.Name);
        EXPECT_EQ(TShopApp::Where(shop.App->FindGlobalVariableDeclaration(c.Name)), c.Variable) << U8(c.Name);
        EXPECT_EQ(TShopApp::Where(shop.App->FindEnumeratedTypeDeclaration(c.Name)), c.Enumeration) << U8(c.Name);
        EXPECT_EQ(U8(shop.App->GetUnitNameForClassIdentifier(c.Name)), c.UnitName) << U8(c.Name);
    }
    // The designer instance variable of a class: the unit's global variable named without the "T".
    EXPECT_EQ(TShopApp::Where(shop.Forms->FindDesignerInstanceVariable(u"TSquare")), "Forms:Square");
    EXPECT_EQ(shop.Shapes->FindDesignerInstanceVariable(u"TShape"), nullptr);

    // A decompiled unit answers nothing until it is compiled again.
    shop.Forms->Decompile();
    EXPECT_EQ(shop.App->FindClassTypeDeclaration(u"TSquare"), nullptr);
    EXPECT_EQ(TShopApp::Where(shop.App->FindClassTypeDeclaration(u"TShape")), "Shapes:TShape");
}

TEST(CVNApplicationLookups, DesignerClassListsTakeTheDescendantsOfEveryUnit)
{
    TShopApp shop;
    TStringArray names{u"Old"};
    shop.App->GetComponentClassNames(names, true);
    EXPECT_TRUE(names.empty()); // nothing compiled
    shop.Compile();

    // Unit by unit in list order, each unit's names in name order; the ancestor itself is not listed.
    shop.App->GetComponentClassNames(names, true);
    EXPECT_EQ(Names(names), (std::vector<std::string>{"TControl", "TShape", "TLabel", "TSquare"}));
    names = {u"tshape"};
    shop.App->GetControlClassNames(names, false); // appended; a name already listed is not listed again
    EXPECT_EQ(Names(names), (std::vector<std::string>{"tshape", "TSquare"}));
    shop.App->GetDesignerInstanceClassNames(names, u"tshape", true);
    EXPECT_EQ(Names(names), (std::vector<std::string>{"TSquare"}));
    // The program's classes are not offered (TLabel is Forms'), nor the predeclared ones.
    shop.App->GetDesignerInstanceClassNames(names, u"TObject", true);
    EXPECT_EQ(Names(names), (std::vector<std::string>{"TComponent", "TControl", "TShape", "TLabel", "TSquare"}));
    shop.App->GetDesignerInstanceClassNames(names, u"Missing", true);
    EXPECT_TRUE(names.empty());
}

// ---- Code insight ---------------------------------------------------------------------------------------------------

TEST(CVNApplicationLookups, DeclarationForReferenceCompilesAndFollowsTheNameAcrossUnits)
{
    TShopApp shop;
    // Nothing compiled: the question compiles what it needs, in cmComplete mode, and leaves cmNormal behind.
    EXPECT_EQ(shop.Reference(shop.Program(), At(ShopProgramText, u"TSquare.Create")), "Forms:TSquare");
    EXPECT_EQ(shop.App->CompileMode(), cmNormal);
    EXPECT_EQ(shop.Program()->CompileState(), csImplementationCompiled);

    const TCVNDeclarationNode* implementation =
        shop.App->FindDeclarationForReference(shop.Forms, At(FormsText, u"Area: Integer; override").Line,
                                              At(FormsText, u"Area: Integer; override").Column);
    ASSERT_NE(implementation, nullptr);
    EXPECT_NE(dynamic_cast<const TCVNRoutineImplementationNode*>(implementation), nullptr);
    EXPECT_EQ(implementation->FLine, At(FormsText, u"function TSquare.Area").Line);

    const struct {
        bool InForms; // else in the program
        const char16_t* Needle;
        int Offset;
        std::string Expected;
    } cases[] = {
        {false, u"s := TSquare", 0, "Shop:s"},                // a variable reference
        {false, u"Area) +", 2, "Forms:Area"},                 // a method through a qualifier
        {false, u"n: String", 0, "Shop:n"},                   // a declaration answers itself
        {false, u"Forms;", 0, "Forms:Forms"},                 // a uses entry: the unit
        {false, u"IntToStr", 0, "Shop:IntToStr"},             // a built-in routine
        {true, u"TShape)", 0, "Shapes:TShape"},               // the ancestor, in another unit
        {true, u"Area: Integer;\nbegin", 0, "Forms:Area"},    // a method body: its declaration
        {true, u"FSide * FSide", 0, "Forms:FSide"},           // a field in a method body
        {false, u"begin", 0, "-"},                            // a reserved word
        {false, u"  s := TSquare", 0, "-"},                   // blanks
        {false, u"'x'", 0, "-"},                              // a string
    };
    for (const auto& c : cases) {
        TCVNApplicationUnit* unit = c.InForms ? shop.Forms : shop.Program();
        EXPECT_EQ(shop.Reference(unit, At(c.InForms ? FormsText : ShopProgramText, c.Needle, 0, c.Offset)), c.Expected)
            << U8(c.Needle);
    }

    // A unit of another application, or none, answers nothing.
    TShopApp other;
    EXPECT_EQ(shop.Reference(other.Forms, At(FormsText, u"TShape)")), "-");
    EXPECT_EQ(shop.App->FindDeclarationForReference(nullptr, 1, 1), nullptr);
}

TEST(CVNApplicationLookups, InsightAnswersInAUnitWithErrorsAndTheNextBuildStillReportsThem)
{
    TShopApp shop;
    // A missing ";" that the parse reports; the later compile steps of Forms report nothing.
    std::u16string broken = FormsText;
    broken.replace(broken.find(u"Square: TSquare;"), 16, u"Square: TSquare");
    shop.Forms->SetText(broken);

    EXPECT_EQ(shop.Reference(shop.Forms, At(broken, u"TShape)")), "Shapes:TShape");
    EXPECT_EQ(shop.App->MessageCount(), 0); // cmComplete records no errors
    EXPECT_EQ(shop.Forms->CompileState(), csImplementationCompiled);

    // The build compiles Forms again and fails on the error instead of taking the tree code insight made.
    EXPECT_THROW(shop.App->Compile(false), ECVNAbortException);
    EXPECT_NE(shop.Messages().find("Forms 13:1"), std::string::npos) << shop.Messages();
    EXPECT_NE(shop.Program()->CompileState(), csImplementationCompiled);
}

TEST(CVNApplicationLookups, SuggestionsListWhatAPositionCanName)
{
    TShopApp shop;
    const int32_t keywords = static_cast<int32_t>(ReservedWords.size());
    ASSERT_EQ(keywords, 74);

    // On a name: the reserved words first, then what the program sees (its own names, Forms', the predeclared
    // ones), but nothing of Shapes, which it does not use.
    std::vector<std::string> names = shop.Suggestions(shop.Program(), At(ShopProgramText, u"IntToStr"));
    ASSERT_GT(names.size(), static_cast<size_t>(keywords));
    EXPECT_EQ(names.front(), "abstract");
    EXPECT_EQ(names[keywords - 1], U8(ReservedWords.back()));
    for (const char* name : {"s", "n", "TSquare", "Square", "IntToStr", "TObject"})
        EXPECT_TRUE(Has(names, name)) << name;
    for (const char* name : {"TShape", "Made", "FSide"})
        EXPECT_FALSE(Has(names, name)) << name;

    // After ".": only the members of what stands before it, the inherited ones included.
    names = shop.Suggestions(shop.Program(), At(ShopProgramText, u".Area"));
    for (const char* name : {"Area", "FSide", "Free"})
        EXPECT_TRUE(Has(names, name)) << name;
    for (const char* name : {"begin", "s", "TSquare"})
        EXPECT_FALSE(Has(names, name)) << name;

    // A blank line of a method body: the scopes around it (the class's members, the unit's and Shapes' names).
    names = shop.Suggestions(shop.Forms, At(FormsText, u"\n\n", 0, 1));
    for (const char* name : {"Result", "FSide", "Square", "TShape", "Made"})
        EXPECT_TRUE(Has(names, name)) << name;
    EXPECT_FALSE(Has(names, "begin"));

    // A string, an operator, or a unit of another application: nothing.
    EXPECT_TRUE(shop.Suggestions(shop.Program(), At(ShopProgramText, u"'x'")).empty());
    EXPECT_TRUE(shop.Suggestions(shop.Program(), At(ShopProgramText, u":=")).empty());
    TShopApp other;
    EXPECT_TRUE(shop.Suggestions(other.Program(), At(ShopProgramText, u"IntToStr")).empty());
}

// ---- Units the program uses -----------------------------------------------------------------------------------------

TEST(CVNApplicationLookups, ApplicationFilesCarryTheUnitsTheProgramUsesDirectlyOrNot)
{
    TShopApp shop;
    // Spare: nothing uses it. Extra: a project unit nothing uses. MainUnit: a project unit with a form whose class
    // unit (BaseForms) only MainUnit's implementation uses.
    TCVNApplicationUnit* spare = shop.Unit(u"Spare", u"unit Spare;\ninterface\nimplementation\nend.");
    spare->SetIsProjectUnit(false);
    shop.Unit(u"Extra", u"unit Extra;\ninterface\nimplementation\nend.");
    TCVNApplicationUnit* baseForms =
        shop.Unit(u"BaseForms", u"unit BaseForms;\ninterface\ntype\n  TBaseForm = class\n  end;\nimplementation\nend.");
    baseForms->SetIsProjectUnit(false);
    TCVNApplicationUnit* main = shop.App->NewUnit(u"MainUnit", aftForm, u"TBaseForm", {}, u"Main", false);
    main->SetText(u"unit MainUnit;\ninterface\nimplementation\nuses BaseForms;\ntype\n  TMain = class(TBaseForm)\n"
                  u"  end;\nvar\n  Main: TMain;\nend.");
    std::u16string program = ShopProgramText;
    program.replace(program.find(u"uses Forms;"), 11, u"contains MainUnit;\nuses Forms;");
    shop.Project(program.c_str());

    // Before the program is compiled what it uses is unknown: every unit is kept.
    const std::vector<std::string> all{"Shop", "Shapes", "Forms", "Spare", "Extra", "BaseForms", "MainUnit",
                                        "MainUnit.form"};
    EXPECT_EQ(FileNames(*shop.App), all);
    shop.Compile();
    EXPECT_EQ(FileNames(*shop.App),
              (std::vector<std::string>{"Shop", "Shapes", "Forms", "Extra", "BaseForms", "MainUnit", "MainUnit.form"}));
    EXPECT_TRUE(shop.Shapes->IsReferenced());
    EXPECT_TRUE(shop.Forms->IsReferenced());
    EXPECT_TRUE(baseForms->IsReferenced());
    EXPECT_TRUE(main->IsReferenced()); // the contains clause
    EXPECT_FALSE(spare->IsReferenced());
    EXPECT_FALSE(shop.App->IsUnitReferenced(spare));

    // The file holds everything the program needs: a model read from it compiles and runs.
    TCVNMemoryStream stream;
    int64_t size = 0;
    ASSERT_TRUE(shop.App->WriteApplicationFile(stream, size));
    stream.SetPosition(0);
    unitkit::TCompilerApp loaded(u"Loaded");
    loaded.App->ReadApplicationFile(stream);
    EXPECT_EQ(loaded.App->Units()->Count(), 5);
    EXPECT_TRUE(loaded.App->Compile(false)) << loaded.Messages();

    // An edit of a used unit leaves the program uncompiled again: every unit is kept until it compiles.
    shop.Shapes->SetText(ShapesText + u"\n");
    EXPECT_EQ(FileNames(*shop.App), all);
}
