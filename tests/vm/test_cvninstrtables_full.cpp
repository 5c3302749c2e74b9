// Selection tables in full: every one of the 23,190 positions against instrtables.py, an independent restatement of
// the naming rules (name or nil per position), the counts per table and the examples of the naming rules.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/cvntestutil.h"
#include "vm/cvninstrtables.h"
#include "tests/vm/vmtesthelpers.h"

namespace {

using vmtest::NameOf;
using vmtest::Tables;

// The classes each table holds.
constexpr int32_t ExpectedCounts[CVNInstructionTableCount] = {104, 13, 26,  3,  9,   3,  42,  108, 2772, 576,
                                                              168, 4,  53,  16, 111, 16, 111, 53,  53,   13};

// Tables whose families another branch builds (virtual dispatch and calls through values). Until they land here,
// such a table may be wholly empty; once any of its classes is registered, it is checked like every other table.
bool BuiltElsewhere(TCVNInstructionTableId ATable)
{
    // Both tests pair this answer with a FilledCount of 0, so an empty table outside these four
    // still fails.
    return ATable == tiVirtualReference || ATable == tiVirtualCall || ATable == tiReferenceCall ||
           ATable == tiMethodReferenceCall;
}

// "Table position name" lines of the script, by table name.
std::map<std::string, std::vector<std::string>> ExpectedTables()
{
    // Starts as a failure value, so a run that never sets the code isn't taken for success.
    int exitCode = -1;
    // The script lies next to the test data directory, not inside it, hence the step up to the
    // parent.
    const std::string script = (std::filesystem::path(CVN_TEST_DATA_DIR).parent_path() / "instrtables.py").string();
    const std::string output = cvntest::RunCommand("python3 '" + script + "'", &exitCode);
    std::map<std::string, std::vector<std::string>> tables;
    // The failure recorded here doesn't stop the caller. It gets an empty map and stops at its own
    // ASSERT_NE on the first table.
    if (exitCode != 0) {
        ADD_FAILURE() << "instrtables.py failed: " << output.substr(0, 500);
        return tables;
    }
    std::istringstream lines(output);
    std::string table, name;
    size_t position = 0;
    // Reading ends at the first entry that doesn't parse as word, number, word. Output cut short
    // therefore yields too few names, which the caller's size check catches.
    while (lines >> table >> position >> name) {
        std::vector<std::string>& names = tables[table];
        // Names are stored by arrival order, so the printed position must equal the number of
        // names already held for that table: its third line must say 2. A gap, a repeat or a
        // swapped line shows up here, before it could shift the names after it unnoticed.
        EXPECT_EQ(position, names.size()) << table;
        names.push_back(name);
    }
    return tables;
}

TEST(CVNInstructionTablesFull, EveryPositionHoldsTheClassTheNamingRulesGive)
{
    // The shell's "command -v" prints something only when it finds the program, so empty output
    // means there is no interpreter to run the script with.
    if (cvntest::RunCommand("command -v python3").empty())
        GTEST_SKIP() << "python3 is not installed";
    const auto expected = ExpectedTables();
    // Kept outside the loop over tables, so a class name used twice is caught even when the two
    // positions are in different tables.
    std::set<std::string> seen;
    int32_t positions = 0, filled = 0;
    bool complete = true;
    for (int t = 0; t < CVNInstructionTableCount; ++t) {
        // The loop index serves both as table id and as index into ExpectedCounts, so that array
        // has to follow the order of the enum. Reordering one without the other compares tables
        // with the wrong counts.
        const auto table = TCVNInstructionTableId(t);
        const TCVNInstructionTableShape& shape = TCVNInstructionTables::Shape(table);
        SCOPED_TRACE(std::string(shape.Name));
        const auto found = expected.find(std::string(shape.Name));
        // This has to be an ASSERT because the iterator is dereferenced next. It leaves the whole
        // test, so later tables go unchecked after a missing name.
        ASSERT_NE(found, expected.end());
        const std::vector<std::string>& names = found->second;
        // Guards the indexing of names by position below: with equal sizes, each position of the
        // shape has an entry.
        ASSERT_EQ(names.size(), size_t(shape.Size));
        // Added before the skip for unbuilt tables, so the position total at the end holds whether
        // or not their classes exist.
        positions += shape.Size;

        int32_t expectedFilled = 0;
        // The comparison adds 1 for a class name and 0 for "nil", giving the number of filled
        // positions the script expects.
        for (const std::string& name : names)
            expectedFilled += name != "nil";
        // Checks the script against the hand-written count before looking at the built table. A
        // wrong rule in the script is thus told apart from a wrong class, even for a table that is
        // then skipped.
        EXPECT_EQ(expectedFilled, ExpectedCounts[t]) << "the script disagrees with the table's count";
        if (BuiltElsewhere(table) && Tables().FilledCount(table) == 0) {
            // One skipped table makes the grand total of filled positions unreachable, so this
            // turns that final check off.
            complete = false;
            std::cout << "[   NOTE   ] table " << shape.Name << " is not built in this tree yet\n";
            continue;
        }
        int32_t mismatches = 0;
        for (int32_t position = 0; position < shape.Size; ++position) {
            const TCVNInstructionClass* c = Tables().At(table, position);
            // The increment runs only when the names differ, so every mismatch is counted but only
            // the first ten are printed. With 25 wrong names there are ten messages here, and the
            // check after the loop reports 25.
            if (NameOf(c) != names[size_t(position)] && ++mismatches <= 10)
                ADD_FAILURE() << "position " << position << ": " << NameOf(c) << ", expected "
                              << names[size_t(position)];
            // An empty position has been fully checked by its "nil" name, and there is no class
            // whose fields could be read.
            if (!c)
                continue;
            ++filled;
            EXPECT_EQ(c->FTable, table) << c->FName;
            // The axis values stored in the class must equal those worked out from the position. A
            // class with the right name but wrong axes would otherwise pass, and the walker relies
            // on FAxes to place its operands.
            EXPECT_EQ(c->FAxes, TCVNInstructionTables::AxesOf(table, position)) << c->FName;
            // The second part of the insert result is false when the name was already in the set.
            EXPECT_TRUE(seen.insert(std::string(c->FName)).second) << c->FName << " fills two positions";
        }
        EXPECT_EQ(mismatches, 0);
        EXPECT_EQ(Tables().FilledCount(table), ExpectedCounts[t]);
    }
    // Ties the shapes to the declared overall size: a table resized without updating PositionCount
    // fails here.
    EXPECT_EQ(positions, TCVNInstructionTables::PositionCount);
    if (complete) {
        // The sum of ExpectedCounts, 3656 for the first ten tables and 598 for the last ten.
        // Change it together with that array.
        EXPECT_EQ(filled, 4254);
    }
}

// The examples of the naming rules through the lookups (argument order included). A lookup into a table that is not
// built in this tree yet is skipped.
TEST(CVNInstructionTablesFull, ExamplesThroughTheLookups)
{
    // Table is used only to decide on skipping. Found is filled in while the array is built, so
    // each lookup runs even for a table that is later skipped.
    struct Example {
        TCVNInstructionTableId Table;
        const TCVNInstructionClass* Found;
        const char* Name;
    };
    const TCVNInstructionTables& x = Tables();
    // The names show the argument order. For a store it is type, target, source: itInteger,
    // ioParam, ioGlobal gives StoreParamFromGlobal. For an element it is result type and location,
    // container type and location, then index location: itChar, ioLocal, itString, ioGlobal,
    // ioExpr gives LocalCharGlobalStringExprLocal. ioExpr is spelled ExprLocal. Rows with "nil"
    // expect the lookup to return no class.
    const Example examples[] = {
        {tiStore, x.GetStoreInstruction(itInteger, ioParam, ioGlobal), "TCVNIntegerStoreParamFromGlobalInstruction"},
        {tiInitialize, x.GetInitializeInstruction(itRoutine, ioGlobal), "TCVNRoutineInitializeGlobalInstruction"},
        {tiElementReference, x.GetElementReferenceInstruction(ioExpr, ioGlobal),
         "TCVNExprLocalArrayReferenceGlobalElementInstruction"},
        {tiTransform, x.GetTransformInstruction(toDec, itInteger, ioGlobal, ioNone), "TCVNIntegerGlobalDecInstruction"},
        {tiTransform, x.GetTransformInstruction(toInc, itInteger, ioExpr, ioLocal),
         "TCVNIntegerExprLocalIncByLocalInstruction"},
        {tiTransform, x.GetTransformInstruction(toSetLength, itArray, ioGlobal, ioExpr),
         "TCVNArrayGlobalSetLengthByExprLocalInstruction"},
        {tiUnary, x.GetUnaryInstruction(eoNEG, itDouble, ioParam, ioExpr),
         "TCVNParamDoubleNegativeExprLocalInstruction"},
        {tiBinary, x.GetBinaryInstruction(eoADD, itString, ioExpr, ioGlobal, ioLocal),
         "TCVNExprLocalStringGlobalAddLocalInstruction"},
        {tiElement, x.GetElementInstruction(itChar, ioLocal, itString, ioGlobal, ioExpr),
         "TCVNLocalCharGlobalStringExprLocalInstruction"},
        {tiElement, x.GetElementInstruction(itString, ioLocal, itString, ioLocal, ioLocal),
         "TCVNLocalStringLocalStringLocalInstruction"},
        {tiElement, x.GetElementInstruction(itInteger, ioLocal, itString, ioLocal, ioLocal), "nil"},
        {tiElement, x.GetElementInstruction(itInteger, ioLocal, itArray, ioLocal, ioLocal),
         "TCVNLocalIntegerLocalArrayLocalInstruction"},
        {tiElement, x.GetElementInstruction(itVariant, ioParam, itArray, ioGlobal, ioExpr),
         "TCVNParamVariantGlobalArrayExprLocalInstruction"},
        {tiElement, x.GetElementInstruction(itRoutine, ioExpr, itArray, ioExpr, ioExpr),
         "TCVNExprLocalRoutineExprLocalArrayExprLocalInstruction"},
        {tiElement, x.GetElementInstruction(itChar, ioGlobal, itString, ioExpr, ioGlobal),
         "TCVNGlobalCharExprLocalStringGlobalInstruction"},
        {tiElement, x.GetElementInstruction(itString, ioParam, itString, ioLocal, ioExpr),
         "TCVNParamStringLocalStringExprLocalInstruction"},
        // Containers of other types, and Param or Const operands, have no class.
        {tiElement, x.GetElementInstruction(itInteger, ioLocal, itVariant, ioLocal, ioLocal), "nil"},
        {tiElement, x.GetElementInstruction(itChar, ioLocal, itChar, ioLocal, ioLocal), "nil"},
        {tiElement, x.GetElementInstruction(itInteger, ioLocal, itArray, ioParam, ioLocal), "nil"},
        {tiElement, x.GetElementInstruction(itInteger, ioLocal, itArray, ioLocal, ioConst), "nil"},
        {tiMember, x.GetMemberInstruction(itExtMethod, ioParam, itInstance, ioExpr),
         "TCVNParamExtMethodExprLocalInstanceInstruction"},
        {tiMember, x.GetMemberInstruction(itInteger, ioLocal, itInstance, ioLocal),
         "TCVNLocalIntegerLocalInstanceInstruction"},
        {tiMember, x.GetMemberInstruction(itMethod, ioExpr, itInstance, ioGlobal),
         "TCVNExprLocalMethodGlobalInstanceInstruction"},
        {tiMember, x.GetMemberInstruction(itInteger, ioLocal, itInstance, ioParam), "nil"},
        {tiMember, x.GetMemberInstruction(itInteger, ioLocal, itClass, ioLocal), "nil"},
        {tiCall, x.GetCallInstruction(itExtMethod, ioLocal), "nil"},
        {tiMethodCall, x.GetMethodCallInstruction(mtConstructor, itInstance, ioParam),
         "TCVNInstanceParamConstructorMethodCallInstruction"},
        {tiMethodCall, x.GetMethodCallInstruction(mtStatic, itNone, ioNone), "TCVNNoneStaticMethodCallInstruction"},
        {tiMethodCall, x.GetMethodCallInstruction(mtDestructor, itNone, ioNone),
         "TCVNNoneDestructorMethodCallInstruction"},
        {tiMethodCall, x.GetMethodCallInstruction(mtConstructor, itInteger, ioLocal), "nil"},
        {tiVirtualCall, x.GetVirtualCallInstruction(mtDestructor, itNone, ioNone),
         "TCVNNoneDestructorVirtualCallInstruction"},
        {tiVirtualReference, x.GetVirtualReferenceInstruction(mtStatic, ioExpr),
         "TCVNExprLocalStaticVirtualReferenceInstruction"},
        {tiReferenceCall, x.GetReferenceCallInstruction(itExtMethod, ioLocal), "nil"},
        {tiMethodReferenceCall, x.GetMethodReferenceCallInstruction(itString, ioGlobal),
         "TCVNStringGlobalMethodReferenceCallInstruction"},
    };
    for (const Example& e : examples) {
        // Without the skip, rows naming a class would fail on an empty table, while "nil" rows
        // would pass without proving anything.
        if (BuiltElsewhere(e.Table) && Tables().FilledCount(e.Table) == 0)
            continue;
        EXPECT_EQ(NameOf(e.Found), e.Name);
    }
}

} // namespace
