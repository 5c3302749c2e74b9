// The application model's look-ups on a program with two units compiled by the compiler: declarations by name and
// kind across the units, and the class lists of the designers.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "language/cvnapplication.h"
#include "language/cvnruntimenodes.h"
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

const std::u16string ProgramText = u"project Shop;\n"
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

// The program and its two units; units made by the test are not project units unless asked.
struct TShopApp : unitkit::TCompilerApp {
    TShopApp()
    {
        Shapes = Unit(u"Shapes", ShapesText.c_str());
        Forms = Unit(u"Forms", FormsText.c_str());
        Shapes->SetIsProjectUnit(false);
        Forms->SetIsProjectUnit(false);
        Project(ProgramText.c_str());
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

    TCVNApplicationUnit* Shapes;
    TCVNApplicationUnit* Forms;
};

std::vector<std::string> Names(const TStringArray& ANames)
{
    std::vector<std::string> list;
    for (const String& name : ANames)
        list.push_back(U8(name));
    return list;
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
