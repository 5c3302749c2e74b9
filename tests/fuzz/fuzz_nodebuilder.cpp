// Fuzz target: arbitrary text as a unit's source, built by the node builder into the test kit's statement and
// expression nodes with conditional compilation (a few symbols defined). Nothing may crash, overflow the stack or
// loop; the builder reaches the end of the source; every message lies inside the text. Once, at start, a statement
// of 100,000 nested parentheses must give the nesting error and nothing worse.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "foundation/cvnstring.h"
#include "tests/language/compilertest.cpp"

namespace {

void Check(bool ACondition)
{
    if (!ACondition)
        std::abort();
}

void CheckDeepParentheses()
{
    const int depth = 100000;
    comptest::TParse parse(u"x := " + String(depth, u'(') + u"a" + String(depth, u')') + u"; y := 1");
    parse.BuildStatements();
    Check(!parse.Messages().empty());
    Check(parse.Messages()[0].find("Nesting exceeds the maximum depth") != std::string::npos);
    Check(comptest::Dump(parse.Root->Statements.back().get()) == "y := 1");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize)
{
    static const bool deepChecked = (CheckDeepParentheses(), true);
    (void)deepChecked;
    const String text = UTF8ToString(std::string_view(reinterpret_cast<const char*>(AData), ASize));
    comptest::TParse parse(text, {u"A", u"SERVER"});
    parse.Unit->Quiet = true;
    parse.BuildStatements();
    Check(!parse.Builder.HasToken());
    const TCVNSourceLines* lines = parse.Unit->Source()->Lines();
    for (const auto& [line, column] : parse.Unit->Positions) {
        if (line == 1 && lines->Count() == 0)
            continue;
        Check(line >= 1 && line <= lines->Count());
        Check(column >= 1 && column <= lines->GetLine(line - 1)->Length() + 1);
    }
    parse.Root->Check();
    return 0;
}
