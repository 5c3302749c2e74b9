// The local evaluator's run-time values: aggregates accumulated into a result row (compared with Python's sqlite3
// and statistics over seeded rows), integer SUM overflow, executions that start afresh, variables, arrays and row
// references with their errors.
#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <random>
#include <sstream>

#include "hlv/db/statement/hlvlocaleval.h"
#include "hlv/db/statement/hlvlocalvalues.h"
#include "tests/cvntestutil.h"
#include "tests/hlv/hlvstoragetest.h"
#include "tests/hlv/hlvtabletest.h"

using namespace hlv;
using hlvtest::AddColumn;
using hlvtest::EngineErrorOf;
using hlvtest::TTempDir;
using hlvtest::TTestRowValues;

namespace {

// A row of columns over a buffer of its own.
struct TRow {
    // The buffer is sized from the column layout before the values are attached to it, and Clear
    // comes last because it works on that attached buffer. The columns must already have had
    // BuildColumnLists called, since RowsetRowSize is read here.
    TRow(THLVColumns& AColumns) : Buffer(HLV_CHARSET_UNICODE)
    {
        Buffer.SetSize(AColumns.RowsetRowSize());
        Values = std::make_unique<TTestRowValues>(HLV_CHARSET_UNICODE, &AColumns, false);
        Values->SetBufferStream(&Buffer);
        Values->Clear();
    }
    // Column 0 is the row ID that AddRowIDColumn puts first, so the data columns start at 1.
    THLVValue& operator[](int32_t AIndex) { return *Values->Items(AIndex); }
    // Declared before Values so that it is destroyed after it: Values holds a pointer to this
    // stream.
    THLVMemoryStream Buffer;
    std::unique_ptr<TTestRowValues> Values;
};

// A select list of aggregates over the input row (__RowID, G Integer, X Integer, S VarChar(10)); select column i is
// result column i + 1.
struct TAggregateQuery {
    // The input positions that the rest of the struct relies on are 0 for __RowID, 1 for G, 2 for
    // X and 3 for S. Result gets only its row ID here; Add appends one column per aggregate, and
    // Run builds the column lists once the query is complete.
    TAggregateQuery()
    {
        Input.SetCatalogCharacterSet(HLV_CHARSET_UNICODE);
        hlvtest::AddRowIDColumn(Input);
        AddColumn(Input, u"G", HLV_TYPE_INTEGER);
        AddColumn(Input, u"X", HLV_TYPE_INTEGER);
        AddColumn(Input, u"S", HLV_TYPE_CHAR, 10);
        Input.BuildColumnLists();
        Result.SetCatalogCharacterSet(HLV_CHARSET_UNICODE);
        hlvtest::AddRowIDColumn(Result);
    }
    // Selects holds the roots of the token trees. Derive only lists function tokens that already
    // sit inside those trees, so it needs no freeing of its own.
    ~TAggregateQuery()
    {
        for (THLVExprToken*& select : Selects)
            FreeTokenTree(select);
    }
    // Static because the overflow test also builds its argument with it. The length of 10 matches
    // the declared length of S.
    static THLVExprToken* ColumnRef(int32_t APosition, int32_t AType, const String& AName)
    {
        auto* reference = new THLVExprToken(ttCOLUMNREF, toNONE);
        reference->Name = AName;
        reference->Position = APosition;
        reference->SetDataType(AType);
        if (AType == HLV_TYPE_CHAR)
            reference->SetLength(10);
        return reference;
    }
    // An aggregate of column APosition of the input (0: "*"), typed AType, with the parser's modifier ATokenID.
    THLVExprToken* Add(THLVTokenOperator AOperator, int32_t AType, int32_t APosition, int32_t ATokenID = 0)
    {
        // Builds the tree select column -> function -> column reference and returns the function,
        // not the select, so that a caller can append more arguments (the LIST delimiter) or hand
        // it to Derived.
        auto* select = new THLVExprToken(ttSELECTCOLUMN, toNONE);
        // Taken before the push_back below, so it is this select's own index: the first aggregate
        // gets 0 and is stored in result column 1, after the row ID.
        select->Position = static_cast<int32_t>(Selects.size());
        auto* function = new THLVExprToken(ttFUNCREF, AOperator);
        function->SetDataType(AType);
        // Must match the width given to the result column below. The longest list in the test
        // joins 40 two-letter strings with 39 delimiters, 119 characters, which fits.
        if (AType == HLV_TYPE_CHAR)
            function->SetLength(1000);
        function->TokenID = ATokenID;
        // Only position 3 is text; any other non-zero position is built as the Integer column X.
        const bool text = APosition == 3;
        function->AddArgument(APosition == 0 ? ColumnRef(0, HLV_TYPE_INTEGER, u"*")
                                             : ColumnRef(APosition, text ? HLV_TYPE_CHAR : HLV_TYPE_INTEGER,
                                                         text ? u"S" : u"X"));
        select->AddArgument(function);
        // Copies the function's type and length, so both have to be set before this call.
        select->AssignType(*function);
        Selects.push_back(select);
        AddColumn(Result, u"C" + IntegerToStr(select->Position), AType, AType == HLV_TYPE_CHAR ? 1000 : 0);
        return function;
    }
    // A derived aggregate (AVG, STDDEV) whose further arguments refer to the given select columns.
    THLVExprToken* Derived(THLVTokenOperator AOperator, int32_t AType, std::initializer_list<THLVExprToken*> AParts)
    {
        // The X column becomes the first argument and the parts follow in the order given, so
        // STDDEV ends up with X, sum, sum of squares and count. That order is part of the call.
        THLVExprToken* function = Add(AOperator, AType, 2);
        for (THLVExprToken* part : AParts) {
            auto* reference = new THLVExprToken(ttSELECTCOLUMNREF, toNONE);
            // Points at the select column above the part, not at the aggregate function itself, as
            // the reference is one to a select column.
            reference->SourceToken = part->UpperToken;
            reference->AssignType(*part);
            function->AddArgument(reference);
        }
        // Being listed here keeps the function out of the per-row loop in Run; it is evaluated
        // once, when its group is complete.
        Derive.push_back(function);
        return function;
    }
    // One execution: rows ordered by group, one result row per group; answers each group's row as text.
    std::vector<std::string> Run(THLVLocalExprEvaluator& AEvaluator,
                                 const std::vector<std::tuple<int, std::optional<int>, std::string>>& ARows)
    {
        // Every execution has to begin with this call, as the tokens keep state between runs and
        // the test runs the same ones twice.
        for (THLVExprToken* select : Selects)
            AEvaluator.BeginExecution(select);
        // Done here and not in the constructor because Add has been extending Result until now;
        // the result rows created below take their size from it.
        Result.BuildColumnLists();
        std::vector<std::string> groups;
        TRow input(Input);
        TRow* result = nullptr;
        size_t groupCount = 0;
        // A start value that no group may use: the test numbers its groups from 1, so the first
        // row always opens a group.
        int group = -1;
        THLVEvaluatorContext context;
        AEvaluator.SetContext(&context);
        context.CurrentRowValues = input.Values.get();
        // Closes the current group. It runs at each change of group and once after the last row;
        // before the first group there is no result row, so it does nothing, and empty input gives
        // an empty answer.
        const auto finish = [&] {
            if (result == nullptr)
                return;
            // The sums and counts of the group are final only now, and the context still points at
            // this group's result row. Evaluating these after the switch to the next row would use
            // the wrong totals.
            for (THLVExprToken* function : Derive)
                AEvaluator.EvaluateToken(function);
            std::string text = std::to_string(group);
            // Starts at 1 to leave out the row ID; the group number already stands at the front of
            // the text.
            for (int32_t i = 1; i < result->Values->Count(); ++i)
                text += "|" + ((*result)[i].Null() ? std::string("NULL") : StringToUTF8((*result)[i].AsString()));
            groups.push_back(text);
        };
        // Rows must arrive ordered by group, since only a change from the previous row is noticed.
        // Groups 1, 2, 1 would give three result rows, not two.
        for (const auto& [g, x, s] : ARows) {
            if (g != group) {
                finish();
                // Group n is result row n in every execution, as the stored rows of a prepared statement are.
                if (ResultRows.size() == groupCount)
                    ResultRows.push_back(std::make_unique<TRow>(Result));
                // The rows are held through unique_ptr, so this pointer stays valid when the
                // vector grows.
                result = ResultRows[groupCount++].get();
                // In a second execution the row still holds the totals of the first, so it is
                // emptied before anything is accumulated into it.
                result->Values->Clear();
                context.ResultRowValues = result->Values.get();
                group = g;
            }
            input[1].SetAsInteger(g);
            if (x)
                input[2].SetAsInteger(*x);
            else
                input[2].SetNull(true);
            // S always has a value, even where X is NULL, so a group of NULLs still gives text for
            // MIN, MAX and LIST over S.
            input[3].SetAsString(UTF8ToString(s));
            for (THLVExprToken* select : Selects) {
                THLVExprToken* function = select->Argument(0);
                if (std::find(Derive.begin(), Derive.end(), function) == Derive.end())
                    AEvaluator.EvaluateToken(function);
            }
        }
        finish();
        // The context is a local of this method while the evaluator belongs to the caller, so it
        // is detached before it goes out of scope.
        AEvaluator.SetContext(nullptr);
        return groups;
    }

    THLVColumns Input;
    THLVColumns Result;
    std::vector<THLVExprToken*> Selects;
    std::vector<THLVExprToken*> Derive;
    // Declared after Result, whose columns these rows were built on, so the rows are destroyed
    // first.
    std::vector<std::unique_ptr<TRow>> ResultRows;
};

// A failing command marks the test as failed with its output in the message, but the output is
// still returned and the test goes on.
std::string RunModel(const std::string& ACommand)
{
    int exitCode = 0;
    std::string output = cvntest::RunCommand(ACommand, &exitCode);
    EXPECT_EQ(exitCode, 0) << output;
    return output;
}

} // namespace

// The same generated rows go to a Python script through a file and to the evaluator directly. Both
// give one line per group with fields separated by "|", so no expected values are stored here.
TEST(HLVLocalValues, AggregatesMatchSqliteOverSeededRows)
{
    TTempDir dir;
    std::mt19937 random(20261214);
    std::vector<std::tuple<int, std::optional<int>, std::string>> rows;
    for (int g = 1; g <= 4; ++g)
        for (int i = 0; i < 40; ++i) {
            std::optional<int> x;
            // About one value in five is NULL, and the others lie between -20 and 20. The first
            // row of group 3 is forced to have a value, in contrast to group 2, which starts with
            // NULL.
            if (random() % 5 != 0 || (g == 3 && i == 0))
                x = static_cast<int>(random() % 41) - 20; // values repeat within and across groups
            if (g == 2 && i == 0)
                x.reset(); // a group that starts with NULL
            if (g == 4)
                x.reset(); // a group of NULLs only
            // Six first letters and three second ones allow only 18 different strings, so the 40
            // rows of a group must contain duplicates for the distinct lists to drop.
            rows.emplace_back(g, x, std::string(1, static_cast<char>('a' + random() % 6)) +
                                        static_cast<char>('a' + random() % 3));
        }
    {
        // The block closes the stream, so the data is fully written before the script reads it. N
        // stands for NULL, and as S has no spaces each line splits into exactly three fields.
        std::ofstream data(dir.Path() + "/rows.txt");
        for (const auto& [g, x, s] : rows)
            data << g << ' ' << (x ? std::to_string(*x) : std::string("N")) << ' ' << s << '\n';
    }
    // The fields are printed in the order in which the aggregates are added to the query below; a
    // change to one needs the same change to the other. AVG is cut towards zero, so a total of -7
    // over 2 values gives -3. A single value has a deviation of 0, and a group without values
    // gives NULL for the sum, squares, average and deviation but 0 for the counts of X.
    const std::string script = R"(
import sqlite3, statistics, sys
db = sqlite3.connect(':memory:')
db.execute('create table t (g integer, x integer, s text)')
for line in open(sys.argv[1]):
    g, x, s = line.split()
    db.execute('insert into t values (?, ?, ?)', (int(g), None if x == 'N' else int(x), s))
def text(v):
    return 'NULL' if v is None else str(v)
for g, in db.execute('select distinct g from t order by g').fetchall():
    count_all, count_x, count_distinct, total, low, high, low_s, high_s = db.execute(
        'select count(*), count(x), count(distinct x), sum(x), min(x), max(x), min(s), max(s) from t where g = ?',
        (g,)).fetchone()
    xs = [r[0] for r in db.execute('select x from t where g = ? and x is not null order by rowid', (g,))]
    ss = [r[0] for r in db.execute('select s from t where g = ? order by rowid', (g,))]
    seen = []
    for s in ss:
        if s not in seen:
            seen.append(s)
    squares = sum(x * x for x in xs) if xs else None  # integral: the Float text has no decimals
    avg = None if not xs else int(total / count_x)
    stdev = None if not xs else ('%.6f' % (statistics.stdev(xs) if len(xs) > 1 else 0.0))
    print('|'.join([str(g), text(count_all), text(count_x), text(count_distinct), text(total), text(low),
                    text(high), text(low_s), text(high_s), ';'.join(sorted(ss)), ','.join(sorted(set(ss))),
                    ','.join(seen), text(squares), text(avg), text(stdev)]))
)";
    {
        std::ofstream file(dir.Path() + "/model.py");
        file << script;
    }
    std::istringstream expected(RunModel("python3 " + dir.Path() + "/model.py " + dir.Path() + "/rows.txt"));

    TAggregateQuery query;
    // Position 0 makes this COUNT(*), which counts rows with a NULL X too; the next one counts
    // only the values of X, and the third, with modifier 1, the distinct ones.
    query.Add(toCOUNT, HLV_TYPE_INTEGER, 0);
    THLVExprToken* count = query.Add(toCOUNT, HLV_TYPE_INTEGER, 2);
    query.Add(toCOUNT, HLV_TYPE_INTEGER, 2, 1);
    THLVExprToken* sum = query.Add(toSUM, HLV_TYPE_BIGINT, 2);
    query.Add(toMIN, HLV_TYPE_INTEGER, 2);
    query.Add(toMAX, HLV_TYPE_INTEGER, 2);
    query.Add(toMIN, HLV_TYPE_CHAR, 3);
    query.Add(toMAX, HLV_TYPE_CHAR, 3);
    // With LIST, modifier 2 sorts and keeps duplicates, 3 sorts and drops them, and 1 drops them
    // but keeps the order of first appearance, as the matching model fields show.
    THLVExprToken* ordered = query.Add(toLIST, HLV_TYPE_CHAR, 3, 2);
    auto* delimiter = new THLVExprToken(ttCONST, toNONE);
    delimiter->SetDataType(HLV_TYPE_CHAR);
    delimiter->SetLength(1);
    delimiter->TokenConstant = u";";
    // The delimiter is the second argument, after the column. The two lists below have none and
    // are joined with a comma.
    ordered->AddArgument(delimiter);
    query.Add(toLIST, HLV_TYPE_CHAR, 3, 3);
    query.Add(toLIST, HLV_TYPE_CHAR, 3, 1);
    // Serves as input to STDDEV and is also compared as a field of its own.
    THLVExprToken* squares = query.Add(toSUMSQUARE, HLV_TYPE_FLOAT, 2);
    query.Derived(toAVG, HLV_TYPE_BIGINT, {sum, count});
    query.Derived(toSTDDEV, HLV_TYPE_FLOAT, {sum, squares, count});

    THLVLocalExprEvaluator evaluator(HLV_CHARSET_UNICODE, nullptr);
    const std::vector<std::string> first = query.Run(evaluator, rows);
    // A second execution of the same tokens counts afresh (the per-row lists start empty).
    EXPECT_EQ(query.Run(evaluator, rows), first);
    ASSERT_EQ(first.size(), 4u);
    for (const std::string& got : first) {
        std::string want;
        // Reads one model line per group, so the two sides stay in step only while both list the
        // groups in ascending order.
        std::getline(expected, want);
        // The standard deviation is compared to six decimals.
        const size_t cut = got.rfind('|');
        std::string deviation = got.substr(cut + 1);
        // The group of NULLs has no deviation, and std::stod would throw on the word NULL.
        if (deviation != "NULL") {
            char text[32];
            std::snprintf(text, sizeof text, "%.6f", std::stod(deviation));
            deviation = text;
        }
        EXPECT_EQ(got.substr(0, cut + 1) + deviation, want);
    }
}

TEST(HLVLocalValues, IntegerSumsRaiseTheRangeError)
{
    // First must fit the result type by itself; adding Second must take the sum out of its range.
    struct TCase {
        int32_t ResultType;
        int32_t ArgumentType;
        int64_t First;
        int64_t Second;
    };
    // The Decimal case starts from 922337203685477, the largest whole number that still fits in 64
    // bits when multiplied by 10000. One more would give 9223372036854780000, above the limit of
    // 9223372036854775807.
    for (const TCase& test : {TCase{HLV_TYPE_INTEGER, HLV_TYPE_INTEGER, INT32_MAX, 1},
                              TCase{HLV_TYPE_INTEGER, HLV_TYPE_INTEGER, INT32_MIN, -1},
                              TCase{HLV_TYPE_BIGINT, HLV_TYPE_BIGINT, INT64_MAX, 1},
                              TCase{HLV_TYPE_DECIMAL, HLV_TYPE_DECIMAL, INT64_MAX / 10000, 1}}) {
        THLVColumns input, result;
        input.SetCatalogCharacterSet(HLV_CHARSET_UNICODE);
        result.SetCatalogCharacterSet(HLV_CHARSET_UNICODE);
        hlvtest::AddRowIDColumn(input);
        AddColumn(input, u"X", test.ArgumentType);
        input.BuildColumnLists();
        hlvtest::AddRowIDColumn(result);
        AddColumn(result, u"Total", test.ResultType);
        result.BuildColumnLists();
        TRow in(input), out(result);
        THLVTokenTree select(new THLVExprToken(ttSELECTCOLUMN, toNONE));
        // Select position 0 accumulates into result column 1, which is the column checked at the
        // end.
        select->Position = 0;
        auto* function = new THLVExprToken(ttFUNCREF, toSUM);
        function->SetDataType(test.ResultType);
        function->AddArgument(TAggregateQuery::ColumnRef(1, test.ArgumentType, u"X"));
        select->AddArgument(function);
        THLVLocalExprEvaluator evaluator(HLV_CHARSET_UNICODE, nullptr);
        THLVEvaluatorContext context;
        context.CurrentRowValues = in.Values.get();
        context.ResultRowValues = out.Values.get();
        evaluator.SetContext(&context);
        // Each call plays one row of the same group: it overwrites the single input column and
        // evaluates SUM once, and the running total stays in the result row.
        const auto add = [&](int64_t AValue) {
            if (test.ArgumentType == HLV_TYPE_DECIMAL)
                in[1].SetAsCurrency(Currency::FromInt(AValue));
            else
                in[1].SetAsLargeInt(AValue);
            evaluator.EvaluateToken(function);
        };
        add(test.First);
        // Only the error number is compared, not the message that follows it.
        EXPECT_EQ(EngineErrorOf([&] { add(test.Second); }).substr(0, 4), "1011") << test.ResultType;
        // The accumulator keeps the last sum that fitted.
        EXPECT_EQ(out[1].AsLargeInt(), test.First);
    }
}

TEST(HLVLocalValues, VariablesArraysAndRowReferences)
{
    THLVLocalExprEvaluator evaluator(HLV_CHARSET_UNICODE, nullptr);
    THLVEvaluatorContext context;
    evaluator.SetContext(&context);

    // DECLARE A INTEGER ARRAY [3]: the name list, the type, the cardinality.
    THLVTokenTree declaration(new THLVExprToken(ttSTATEMENT, toDECLARE));
    // The array token itself carries no size: the bound of 3 is the third argument of the
    // declaration. The whole tree is therefore put together before SetupTokenValue is called on
    // the array.
    auto* names = new THLVExprToken(ttCLAUSE, toNONE);
    auto* array = new THLVExprToken(ttARRAY, toNONE);
    array->Name = u"A";
    array->SetDataType(HLV_TYPE_INTEGER);
    names->AddArgument(array);
    declaration->AddArgument(names);
    declaration->AddArgument(new THLVExprToken(ttDATATYPE, toNONE));
    auto* size = new THLVExprToken(ttCONST, toNONE);
    size->TokenConstant = u"3";
    declaration->AddArgument(size);
    evaluator.SetupTokenValue(array);
    auto& arrayValue = dynamic_cast<THLVArrayValuesValue&>(*array->Value);
    // Cardinality tells how many elements exist so far, not the declared bound, so a new array
    // answers 0.
    EXPECT_EQ(arrayValue.Cardinality(), 0);

    // A[i]: the index is evaluated at every use.
    const auto element = [&](const char16_t* AIndex) {
        // Each call gives a separate tree with its own index, while SourceToken ties all of them
        // to the one array.
        auto* reference = new THLVExprToken(ttARRAYELEMENTREF, toNONE);
        reference->Name = u"A";
        reference->SourceToken = array;
        reference->SetDataType(HLV_TYPE_INTEGER);
        auto* index = new THLVExprToken(ttCONST, toNONE);
        index->SetDataType(HLV_TYPE_INTEGER);
        index->TokenConstant = AIndex;
        reference->AddArgument(index);
        return THLVTokenTree(reference);
    };
    THLVTokenTree third = element(u"3");
    evaluator.Evaluate(third.get());
    EXPECT_TRUE(third->Value->Null());
    EXPECT_EQ(arrayValue.Cardinality(), 3); // reading an element makes it exist
    // Writes through the reference into the array, as the next check on element 3 shows.
    third->Value->SetAsInteger(9);
    EXPECT_EQ(arrayValue.GetValue(3)->AsInteger(), 9);
    // Valid indexes run from 1 to 3, so these are the nearest ones outside. Evaluate itself does
    // not raise the error; it comes when the value is first used, which is why only that access is
    // wrapped.
    for (const char16_t* outside : {u"0", u"4"}) {
        THLVTokenTree wrong = element(outside);
        evaluator.Evaluate(wrong.get());
        EXPECT_EQ(EngineErrorOf([&] { (void)wrong->Value->Null(); }),
                  "1011 An error occurred with the array A (The value " + StringToUTF8(outside) +
                      " is out of the range of permissible index values)");
    }
    // A scalar fills every element; an array copies only the elements that exist.
    auto scalar = std::make_unique<THLVContainedValue>(HLV_CHARSET_UNICODE);
    scalar->SetDataType(HLV_TYPE_INTEGER);
    scalar->SetAsInteger(5);
    THLVExprToken other(ttARRAY, toNONE);
    other.Name = u"B";
    other.SetDataType(HLV_TYPE_INTEGER);
    THLVArrayValuesValue copy(HLV_CHARSET_UNICODE, &other);
    EXPECT_EQ(copy.ArrayValues().Count(), 0);
    // Copies from an array that has 3 elements, so the empty target grows to 3. This must precede
    // the scalar assignment below, which overwrites the 9 in the source.
    copy.Assign(arrayValue);
    EXPECT_EQ(copy.Cardinality(), 3);
    EXPECT_EQ(copy.GetValue(3)->AsInteger(), 9);
    arrayValue.Assign(*scalar);
    EXPECT_EQ(arrayValue.GetValue(1)->AsInteger(), 5);

    // A variable holds its declared length and names itself in its errors; a reference reads and writes it.
    THLVExprToken variable(ttVARIABLE, toNONE);
    variable.Name = u"V";
    variable.SetDataType(HLV_TYPE_CHAR);
    variable.SetLength(3);
    // The type and length are set before this call, and the variable gets its value before the
    // reference to it is set up.
    evaluator.SetupTokenValue(&variable);
    THLVExprToken reference(ttVARIABLEREF, toNONE);
    reference.SourceToken = &variable;
    reference.SetDataType(HLV_TYPE_CHAR);
    evaluator.SetupTokenValue(&reference);
    reference.Value->SetAsString(u"abc");
    EXPECT_EQ(variable.Value->AsString(), u"abc");
    // Six characters exceed the declared three. The first 43 characters of the message reach just
    // past the variable's name, so the check covers which variable is named and not the detail
    // after it.
    EXPECT_EQ(EngineErrorOf([&] { reference.Value->SetAsString(u"abcdef"); }).substr(0, 43),
              "1011 An error occurred with the variable V ");
    THLVExprToken number(ttVARIABLE, toNONE);
    number.Name = u"N";
    number.SetDataType(HLV_TYPE_SMALLINT);
    evaluator.SetupTokenValue(&number);
    // 70000 is above 32767, the largest Smallint.
    EXPECT_EQ(EngineErrorOf([&] { number.Value->SetAsInteger(70000); }).substr(0, 43),
              "1011 An error occurred with the variable N ");

    // NEW.Amount in a DELETE trigger: there is no new row.
    THLVExprToken newRow(ttROWVARIABLE, toNONE);
    newRow.Name = u"NEWROW";
    evaluator.SetupTokenValue(&newRow);
    THLVExprToken column(ttROWCOLUMNREF, toNONE);
    column.Name = u"Amount";
    column.SourceName = u"NEWROW";
    column.SourceToken = &newRow;
    column.SetDataType(HLV_TYPE_INTEGER);
    evaluator.SetupTokenValue(&column);
    // Set after the column's value was created and still effective, because the operation is
    // looked at when the value is read.
    context.OperationType = toDeleteRow;
    EXPECT_EQ(EngineErrorOf([&] { (void)column.Value->Null(); }),
              "1011 An error occurred with the row NEWROW (The row value cannot be referenced in an DELETE "
              "operation)");
    // Bound to a row, it reads the column at its position.
    THLVColumns columns;
    columns.SetCatalogCharacterSet(HLV_CHARSET_UNICODE);
    hlvtest::AddRowIDColumn(columns);
    AddColumn(columns, u"Amount", HLV_TYPE_INTEGER);
    columns.BuildColumnLists();
    TRow row(columns);
    row[1].SetAsInteger(12);
    // Position 1 is Amount, as the row ID takes position 0.
    column.Position = 1;
    // The operation type is still toDeleteRow at this point, yet the read below succeeds: the
    // error above arises only while the row variable has no row bound to it.
    dynamic_cast<THLVRowVariableValue&>(*newRow.Value).SetRowValues(row.Values.get());
    EXPECT_EQ(column.Value->AsInteger(), 12);
}
