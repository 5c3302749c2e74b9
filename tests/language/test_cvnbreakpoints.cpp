// Breakpoints of a source: the sorted list and its hooks, how breakpoints follow real edits, and the JSON and INI
// forms.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "foundation/cvnjson.h"
#include "language/app/cvnappexception.h"
#include "platform/inifile.h"
#include "tests/cvntestutil.h"
#include "tests/language/languagetest.h"

using langtest::DeleteRange;
using langtest::InsertAt;
using langtest::TTestSource;

namespace {

std::vector<std::pair<int32_t, bool>> List(const TCVNSourceBreakpoints* ABreakpoints)
{
    std::vector<std::pair<int32_t, bool>> list;
    for (int32_t i = 0; i < ABreakpoints->Count(); ++i)
        list.emplace_back(ABreakpoints->GetBreakpoint(i)->Line(), ABreakpoints->GetBreakpoint(i)->Enabled());
    return list;
}

using L = std::vector<std::pair<int32_t, bool>>;

String TwelveLines()
{
    String text;
    for (int i = 1; i <= 12; ++i)
        text += u"line" + IntToStr(i) + u";\r\n";
    return text;
}

} // namespace

TEST(CVNSourceBreakpoints, ListAndHooks)
{
    TTestSource source;
    TCVNSourceBreakpoints* bps = source.Breakpoints();
    EXPECT_TRUE(bps->AnyWithin(1, 5)); // an empty list counts as touched by any change
    bps->Add(10);
    bps->Disable(10);
    bps->Add(10); // enables again
    EXPECT_EQ(List(bps), (L{{10, true}}));
    EXPECT_EQ(source.Hooks, (std::vector<std::string>{"set 10", "disable 10", "set 10"}));
    EXPECT_EQ(source.BreakpointsChangedCount, 3);

    bps->Add(20);
    bps->Add(5);
    bps->Add(12);
    EXPECT_EQ(List(bps), (L{{5, true}, {10, true}, {12, true}, {20, true}}));
    EXPECT_TRUE(bps->Exists(12));
    EXPECT_EQ(bps->Find(11), nullptr);
    EXPECT_TRUE(bps->AnyWithin(11, 12));
    EXPECT_FALSE(bps->AnyWithin(13, 19));
    int32_t first = 0, last = 0;
    bps->GetLineRange(first, last);
    EXPECT_EQ(first, 5);
    EXPECT_EQ(last, 20);

    try {
        bps->Disable(7);
        ADD_FAILURE() << "no error";
    } catch (const ECVNApplicationException& e) {
        EXPECT_EQ(e.Message(), u"There is no breakpoint set for the 7 line");
    }
    EXPECT_THROW(bps->Enable(7), ECVNApplicationException);

    source.ValidLines = {12};
    EXPECT_TRUE(bps->Find(12)->Valid());
    EXPECT_FALSE(bps->Find(10)->Valid());
    bps->Disable(12);
    EXPECT_FALSE(bps->Find(12)->Valid());

    source.Hooks.clear();
    bps->Update();
    EXPECT_EQ(source.Hooks, (std::vector<std::string>{"set 5", "enable 5", "set 10", "enable 10", "set 12",
                                                      "disable 12", "set 20", "enable 20"}));
    source.Hooks.clear();
    bps->Remove(10);
    bps->Remove(11); // none there: nothing
    bps->DisableAll();
    EXPECT_EQ(List(bps), (L{{5, false}, {12, false}, {20, false}}));
    bps->Clear();
    EXPECT_EQ(bps->Count(), 0);
    EXPECT_EQ(source.Hooks, (std::vector<std::string>{"clear 10", "disable 5", "disable 12", "disable 20", "clear 5",
                                                      "clear 12", "clear 20"}));
    bps->GetLineRange(first, last);
    EXPECT_EQ(first, 0);
    EXPECT_EQ(last, 0);
}

TEST(CVNSourceBreakpoints, LineNumbersFromTheLineList)
{
    TTestSource source;
    TCVNSourceBreakpoints* bps = source.Breakpoints();
    bps->Add(3);
    bps->Add(9);
    bps->LineInserted(5);
    EXPECT_EQ(List(bps), (L{{3, true}, {10, true}}));
    bps->Clear();
    bps->Add(3);
    bps->Add(4);
    bps->Add(9);
    source.Hooks.clear();
    bps->LineDeleted(4);
    EXPECT_EQ(List(bps), (L{{3, true}, {8, true}}));
    EXPECT_EQ(source.Hooks, (std::vector<std::string>{"clear 4"}));
}

TEST(CVNSourceBreakpoints, FollowRealEdits)
{
    struct TCase {
        const char* Name;
        int32_t Line, Column, ToLine, ToColumn; // ToLine 0: insert a line break at (Line, Column)
        L After;
    };
    // A breakpoint on line 5 (and one on the last line, 12) of twelve lines "lineN;".
    const TCase cases[] = {
        {"line break above", 3, 1, 0, 0, {{6, true}, {13, true}}},
        {"line break below", 7, 3, 0, 0, {{5, true}, {13, true}}},
        // The line list reports an inserted line by its zero-based index (the number of the line split), so the
        // breakpoint moves with the part after the break, also when that part is empty.
        {"line break inside", 5, 3, 0, 0, {{6, true}, {13, true}}},
        {"line break at the end", 5, 7, 0, 0, {{6, true}, {13, true}}},
        // An appended line is reported by its one-based number: breaking the last line keeps its breakpoint.
        {"line break in the last line", 12, 3, 0, 0, {{5, true}, {12, true}}},
        {"delete line 5", 5, 1, 6, 1, {{11, true}}},
        {"delete line 4", 4, 1, 5, 1, {{4, true}, {11, true}}},
        // Joining removes the line object below; its breakpoint moves up and the upper line's breakpoint goes.
        {"join line 5 to line 4", 4, 7, 5, 1, {{4, true}, {11, true}}},
        {"join line 6 to line 5", 5, 7, 6, 1, {{11, true}}},
        {"delete within line 5", 5, 2, 5, 4, {{5, true}, {12, true}}},
        {"delete lines 2 to 8", 2, 1, 9, 1, {{5, true}}},
    };
    for (const TCase& c : cases) {
        TTestSource source;
        source.SetText(TwelveLines());
        source.Breakpoints()->Add(5);
        source.Breakpoints()->Add(12);
        source.BeginTransaction();
        if (c.ToLine == 0)
            InsertAt(source, c.Line, c.Column, u"\r\n");
        else
            DeleteRange(source, c.Line, c.Column, c.ToLine, c.ToColumn);
        source.CompleteTransaction();
        EXPECT_EQ(List(source.Breakpoints()), c.After) << c.Name;
    }
    // An edit on a breakpoint line tells the unit that its breakpoints may have to be bound again.
    TTestSource source;
    source.SetText(TwelveLines());
    source.Breakpoints()->Add(5);
    source.BreakpointsChangedCount = 0;
    source.BeginTransaction();
    InsertAt(source, 2, 1, u"x");
    EXPECT_EQ(source.BreakpointsChangedCount, 0);
    InsertAt(source, 5, 1, u"x");
    EXPECT_EQ(source.BreakpointsChangedCount, 1);
    source.CompleteTransaction();
}

TEST(CVNSourceBreakpoints, JSONForm)
{
    TTestSource source;
    source.Breakpoints()->Add(8);
    source.Breakpoints()->Add(3);
    source.Breakpoints()->Disable(8);
    TCVNJSONWriter writer;
    source.Breakpoints()->SaveToJSON(writer);
    EXPECT_EQ(writer.Output(), u"[{ \"UnitLine\": 3, \"Enabled\": true }, { \"UnitLine\": 8, \"Enabled\": false }]");

    TTestSource loaded;
    TCVNJSONReader reader;
    reader.Initialize(writer.Output());
    loaded.Breakpoints()->LoadFromJSON(reader);
    EXPECT_EQ(List(loaded.Breakpoints()), (L{{3, true}, {8, false}}));
    EXPECT_EQ(loaded.Hooks, (std::vector<std::string>{"set 3", "enable 3", "set 8", "disable 8"}));

    TCVNJSONWriter empty;
    TTestSource none;
    none.Breakpoints()->SaveToJSON(empty);
    EXPECT_EQ(empty.Output(), u"[]");

    // Properties in another order, a wrong value type or a line that is no line number: the element fails and
    // adds nothing; elements read before it stay, and loading adds to what was there.
    struct TCase {
        String Text;
        L After;
    };
    const TCase cases[] = {
        {u"[{\"Enabled\": true, \"UnitLine\": 4}]", {{1, true}}},
        {u"[{\"UnitLine\": 2, \"Enabled\": false}, {\"UnitLine\": 4, \"Enabled\": 1}]", {{1, true}, {2, false}}},
        {u"[{\"UnitLine\": 4}]", {{1, true}}},
        {u"[{\"UnitLine\": 0, \"Enabled\": true}]", {{1, true}}},
        {u"[{\"UnitLine\": 4294967297, \"Enabled\": true}]", {{1, true}}},
        {u"[{\"UnitLine\": \"4\", \"Enabled\": true}]", {{1, true}}},
    };
    for (const TCase& c : cases) {
        TTestSource target;
        target.Breakpoints()->Add(1);
        reader.Initialize(c.Text);
        EXPECT_THROW(target.Breakpoints()->LoadFromJSON(reader), Exception) << StringToUTF8(c.Text);
        EXPECT_EQ(List(target.Breakpoints()), c.After) << StringToUTF8(c.Text);
    }
}

TEST(CVNSourceBreakpoints, INIForm)
{
    std::string dir = ::testing::TempDir() + "cvnbreakpoints.XXXXXX";
    ASSERT_NE(::mkdtemp(dir.data()), nullptr);
    const String path = UTF8ToString(dir + "/unit.ini");
    {
        std::ofstream(dir + "/unit.ini") << "[Unit1]\n1=1\nold=1\n[Other]\nkeep=1\n";
    }
    TTestSource source;
    source.Breakpoints()->Add(15);
    source.Breakpoints()->Add(2);
    source.Breakpoints()->Disable(2);
    {
        TIniFile ini(path);
        source.Breakpoints()->SaveToIniFile(ini, u"Unit1");
        ini.UpdateFile();
    }
    TIniFile ini(path);
    EXPECT_EQ(ini.ReadSection(u"Unit1"), (TStringArray{u"2", u"15"})); // the old keys went with the erase
    EXPECT_EQ(ini.ReadString(u"Other", u"keep", u""), u"1");
    TTestSource loaded;
    loaded.Breakpoints()->LoadFromIniFile(ini, u"unit1");
    EXPECT_EQ(List(loaded.Breakpoints()), (L{{2, false}, {15, true}}));

    // Keys that name no line are skipped; a value that is no number counts as disabled.
    TIniFile odd(UTF8ToString(dir + "/odd.ini"));
    for (const char16_t* key : {u"x", u"0", u"15", u"-3", u"99999999999", u"7"})
        odd.WriteString(u"U", key, key == std::u16string_view(u"7") ? u"yes" : u"1");
    TTestSource fromOdd;
    fromOdd.Breakpoints()->LoadFromIniFile(odd, u"U");
    EXPECT_EQ(List(fromOdd.Breakpoints()), (L{{7, false}, {15, true}}));
    cvntest::RemoveTree(dir);
}
