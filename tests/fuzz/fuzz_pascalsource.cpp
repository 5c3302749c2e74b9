// Fuzz target: an Object Pascal source loaded from arbitrary text (an uploaded application file is such a text),
// read as the server reads a program (its "contains" and "uses" clauses), then edited by the scanner's operations
// chosen by the input. Nothing may crash or loop; reading a clause ends within the text's token count; every edit
// leaves a text that loads into the same lines again.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "foundation/cvnstring.h"
#include "tests/language/languagetest.h"

namespace {

void Check(bool ACondition)
{
    if (!ACondition)
        std::abort();
}

int64_t TokenCount(const TCVNSource& ASource)
{
    int64_t count = 0;
    for (int32_t i = 0; i < ASource.Lines()->Count(); ++i)
        count += ASource.Lines()->GetLine(i)->Tokens()->Count();
    return count;
}

// The names an operation works with: a few short ones, so that edits meet names that stand in the text.
const char16_t* const Names[] = {u"A", u"B", u"Unit1", u"TForm1", u"Form1", u"X", u"CreateForm", u"Title"};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize)
{
    if (ASize < 1)
        return 0;
    const size_t operations = AData[0] % 8;
    const size_t start = 1 + operations;
    if (ASize < start)
        return 0;
    const String text = UTF8ToString(
        std::string_view(reinterpret_cast<const char*>(AData + start), std::min<size_t>(ASize - start, 8192)));
    langtest::TPascalFixture fixture(text);
    TCVNObjectPascalSource& source = fixture.Source;

    // The server's reads: every unit of the program's "contains" clause, and a look-up in its "uses" clause.
    const int64_t tokens = TokenCount(source);
    if (source.FindProgramClause(u"contains")) {
        int64_t read = 0;
        while (!source.ReadUnitReference().empty())
            Check(++read <= tokens);
    }
    source.FindUnitReferenceInProgramUses(u"A");

    TStringArray names;
    String className;
    for (size_t i = 0; i < operations; ++i) {
        const uint8_t op = AData[1 + i];
        const std::u16string_view name = Names[(op >> 5) % std::size(Names)];
        const std::u16string_view other = Names[(op >> 2) % std::size(Names)];
        switch (op % 24) {
        case 0: source.AddUnitReferenceToUnitInterface(name); break;
        case 1: source.RemoveUnitReferenceFromUnitImplementation(name); break;
        case 2: source.RenameUnitReferenceInProgramUses(name, other); break;
        case 3: source.AddUnitReferenceToProgramContains(name); break;
        case 4: source.MoveUnitReferenceInProgramContains(name, other); break;
        case 5: source.RemoveUnitReferenceFromProgramContains(name); break;
        case 6: source.RenameUnitHeader(name); break;
        case 7: source.UpdateDesignerInstanceCreateCalls({{String(name)}, {String(other)}}); break;
        case 8: source.ChangeApplicationProperty(name, u"'T'"); break;
        case 9: source.RenameDesignerInstanceInApplicationRunCall(name, other); break;
        case 10: source.AddDesignerInstanceCreateCall(name, other); break;
        case 11: source.RemoveDesignerInstanceCreateCall(name, other); break;
        case 12: source.GetDesignerClassVariables(name, names); break;
        case 13: source.AddDesignerClassVariableDeclaration(name, other, u"TEdit"); break;
        case 14: source.AddDesignerClassRoutineDeclaration(name, other, u"procedure X(Sender: TObject; var A: Integer)"); break;
        case 15: source.RemoveDesignerClassRoutineDeclaration(name, other); break;
        case 16: source.RenameDesignerClassDeclaration(name, other); break;
        case 17: source.RenameDesignerVariableDeclaration(name, other); break;
        case 18: source.GetDesignerClassRoutineDeclarationAt(op % 7 + 1, op % 5 + 1, className); break;
        case 19: source.GetEmptyDesignerClassRoutineImplementations(u"", names); break;
        case 20:
            source.AddDesignerClassRoutineImplementation(name, other, u"procedure TForm1.X;\r\nbegin\r\nend;\r\n");
            break;
        case 21: source.RenameAllDesignerClassRoutineImplementations(name, other); break;
        case 22: source.RemoveDesignerClassRoutineImplementation(name, other); break;
        default:
            className.clear();
            source.GetDesignerClassRoutineImplementationAt(op % 9 + 1, 1, className);
            break;
        }
        const String result = source.GetText();
        langtest::TPascalFixture again(result);
        Check(again.Text() == result);
    }
    return 0;
}
