// ISAM SQL SELECT results against SQLite: the same generated rows loaded into both, then each query of the shared
// corpus (data/osprax_vs_sqlite_corpus.txt, which names the dialect differences it avoids) answered as a canned and
// as a live result, its rows compared as multisets, or as sequences under ORDER BY on a unique key; then DML,
// parameters, set operations and streams against SQLite and Python.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "osprax/cursor/ospraxcu_cursor.h"
#include "osprax/lib/ospraxlb.h"
#include "osprax/lib/ospraxlb_errors.h"
#include "osprax/sql/ospraxsq.h"
#include "tests/osprax/ospraxexprtesthelpers.h"
#include "tests/osprax/ospraxsqlfixture.h"

using namespace osprax;
using namespace ospraxtest;

namespace {

using TRows = std::vector<std::tuple<int32_t, std::string, int32_t>>;

// One query of the corpus: the engine's text, SQLite's (the same when not given), rows in order or as a multiset,
// and whether it may select nothing.
struct TCorpusEntry {
    std::string Engine;
    std::string Peer;
    bool Ordered = false;
    bool MayBeEmpty = false;
    int Line = 0;
};

// The queries of one data set of the corpus.
std::vector<TCorpusEntry> CorpusSection(const std::string& ASection)
{
    std::ifstream corpus(std::string(CVN_TEST_DATA_DIR) + "/osprax_vs_sqlite_corpus.txt");
    EXPECT_TRUE(corpus.good()) << "the corpus is missing";
    std::vector<TCorpusEntry> entries;
    std::string line;
    std::string section;
    for (int number = 1; std::getline(corpus, line); ++number) {
        if (line.empty() || line[0] == '#')
            continue;
        const std::string text = line.size() > 2 ? line.substr(2) : std::string();
        if (line[0] == '=')
            section = text;
        else if (section != ASection)
            continue;
        else if (line[0] == 'Q')
            entries.push_back({text, text, false, false, number});
        else if (entries.empty())
            ADD_FAILURE() << "corpus line " << number << " belongs to no query";
        else if (line[0] == 'S')
            entries.back().Peer = text;
        else if (line == "O")
            entries.back().Ordered = true;
        else if (line == "E")
            entries.back().MayBeEmpty = true;
        else
            ADD_FAILURE() << "corpus line " << number << " is not understood: " << line;
    }
    EXPECT_FALSE(entries.empty()) << "no queries of " << ASection;
    return entries;
}

std::string FormatFloat(double AValue)
{
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%.6g", AValue);
    return buffer;
}

class OSPRAXSQLSQLiteTest : public OSPRAXSQLFixture, public ::testing::WithParamInterface<TServerKind> {
protected:
    sqlite3* Peer = nullptr;

    void SetUp() override
    {
        Serve(GetParam());
        if (IsSkipped())
            return;
        ASSERT_EQ(sqlite3_open(":memory:", &Peer), SQLITE_OK);
        Exec("PRAGMA case_sensitive_like=ON");
        std::mt19937 random(20261214);
        const char* const names[] = {"ab", "ba", "abc", "x", "yz", "Ab"};
        auto table = [&](const std::string& AName, int32_t ACount, int32_t AIdRange) {
            // The primary key is (ID, Name): repeated IDs come with other names.
            TRows rows;
            std::set<std::pair<int32_t, std::string>> keys;
            for (int32_t i = 0; i < ACount; ++i) {
                const int32_t id = AIdRange == 0 ? i + 1 : int32_t(random() % uint32_t(AIdRange)) + 1;
                const std::string name = names[random() % 6];
                const auto kind = int32_t(random() % 6);
                if (keys.insert({id, name}).second)
                    rows.emplace_back(id, name, kind);
            }
            CreateTable(AName, rows, true);
            Exec("CREATE TABLE " + AName + " (ID INTEGER, Name TEXT, Kind INTEGER)");
            for (const auto& [id, name, kind] : rows)
                Exec("INSERT INTO " + AName + " VALUES (" + std::to_string(id) + ", '" + name + "', " +
                     std::to_string(kind) + ")");
        };
        table("a", 40, 0);
        table("b", 25, 30);
        table("c", 10, 12);
        table("d", 6, 6);
    }

    void TearDown() override { sqlite3_close(Peer); }

    void Exec(const std::string& ASQL)
    {
        char* error = nullptr;
        ASSERT_EQ(sqlite3_exec(Peer, ASQL.c_str(), nullptr, nullptr, &error), SQLITE_OK) << (error ? error : "");
    }

    std::vector<std::string> PeerRows(const std::string& ASQL)
    {
        sqlite3_stmt* statement = nullptr;
        EXPECT_EQ(sqlite3_prepare_v2(Peer, ASQL.c_str(), -1, &statement, nullptr), SQLITE_OK) << sqlite3_errmsg(Peer);
        std::vector<std::string> rows = PeerLines(statement);
        sqlite3_finalize(statement);
        return rows;
    }

    // The rows of a prepared SQLite statement, stepped to its end.
    static std::vector<std::string> PeerLines(sqlite3_stmt* AStatement)
    {
        std::vector<std::string> rows;
        while (sqlite3_step(AStatement) == SQLITE_ROW) {
            std::string line;
            for (int i = 0; i < sqlite3_column_count(AStatement); ++i) {
                std::string shown;
                switch (sqlite3_column_type(AStatement, i)) {
                case SQLITE_NULL:
                    shown = "NULL";
                    break;
                case SQLITE_INTEGER:
                    shown = std::to_string(sqlite3_column_int64(AStatement, i));
                    break;
                case SQLITE_FLOAT:
                    shown = FormatFloat(sqlite3_column_double(AStatement, i));
                    break;
                default:
                    shown = reinterpret_cast<const char*>(sqlite3_column_text(AStatement, i));
                }
                line += (i > 0 ? " " : "") + shown;
            }
            rows.push_back(line);
        }
        return rows;
    }

    std::vector<std::string> EngineRows(const std::string& ASQL, bool ALive = false)
    {
        auto statement = Prepared(ASQL, ALive);
        TOSPRAXCursor* result = nullptr;
        std::string plan;
        statement->ExecuteStatement(result, 0, nullptr, nullptr, 0, false, plan);
        return ResultLines(result);
    }

    // Every query of a corpus section, canned and live, against SQLite.
    void ExpectCorpusAgrees(const std::string& ASection)
    {
        for (const TCorpusEntry& entry : CorpusSection(ASection)) {
            std::vector<std::string> theirs = PeerRows(entry.Peer);
            if (!entry.Ordered)
                std::sort(theirs.begin(), theirs.end());
            EXPECT_TRUE(!theirs.empty() || entry.MayBeEmpty) << "corpus line " << entry.Line << " selects nothing";
            for (const bool live : {false, true}) {
                SCOPED_TRACE("corpus line " + std::to_string(entry.Line) + (live ? " live: " : ": ") + entry.Engine);
                std::vector<std::string> mine;
                try {
                    mine = EngineRows(entry.Engine, live);
                } catch (const std::exception& e) {
                    ADD_FAILURE() << e.what();
                    continue;
                }
                if (!entry.Ordered)
                    std::sort(mine.begin(), mine.end());
                EXPECT_EQ(mine, theirs);
            }
        }
    }

    // The visible columns of a SELECT's result rows, one line a row (from the result cursor's own definitions: a
    // remote statement has no query manager here).
    static std::vector<std::string> ResultLines(TOSPRAXCursor* AResult)
    {
        std::vector<std::string> rows;
        std::vector<uint8_t> row(size_t(AResult->RecordBufferSize()), 0);
        AResult->SetToBegin();
        while (AResult->GetNextRecord(row.data()) == 0) {
            std::string line;
            for (uint16_t i = 1; i <= AResult->FieldCount(); ++i) {
                const TOSPRAXFieldDefinition* field = AResult->GetFieldDefinitionByPos(i);
                if (field->Hidden)
                    continue;
                std::array<uint8_t, 1024> value{};
                bool blank = true;
                AResult->GetField(i, row.data(), blank, value.data());
                std::string shown = "NULL";
                if (!blank && field->DataType == fdtBlob) {
                    // A memo (a LIST) shows its text.
                    int32_t size = 0;
                    AResult->OpenBlob(i, row.data(), TOSPRAXBlobBuffer::omRead, false, true, size);
                    shown.assign(size_t(std::max(size, 0)), '\0');
                    int32_t actual = 0;
                    if (size > 0)
                        AResult->GetBlob(i, row.data(), 0, reinterpret_cast<uint8_t*>(shown.data()), size, actual,
                                         false);
                    AResult->FreeBlob(i, row.data(), false, true);
                    shown.resize(size_t(std::max(actual, 0)));
                } else if (!blank) {
                    if (field->DataType == fdtString)
                        shown = reinterpret_cast<const char*>(value.data());
                    else if (field->DataType == fdtDate) {
                        int32_t day;
                        std::memcpy(&day, value.data(), 4);
                        shown = DateToAnsiStr(DayAndTimeToDateTime(day, 0));
                    }
                    else if (field->DataType == fdtFloat) {
                        double number;
                        std::memcpy(&number, value.data(), 8);
                        shown = FormatFloat(number);
                    } else if (field->DataType == fdtLargeInt) {
                        int64_t number;
                        std::memcpy(&number, value.data(), 8);
                        shown = std::to_string(number);
                    } else
                        shown = std::to_string(NumericValueToInteger(field->DataType, value.data()));
                }
                line += (line.empty() ? "" : " ") + shown;
            }
            rows.push_back(line);
        }
        return rows;
    }
};

} // namespace

// Each case runs on a local database, through a server in this process and through ospsrvr (cases that check this
// process's engine skip on the served kinds with the reason). The derived suites are instantiated at the end.
INSTANTIATE_TEST_SUITE_P(LocalAndRemote, OSPRAXSQLSQLiteTest, AllServerKinds, ServerKindName);

TEST_P(OSPRAXSQLSQLiteTest, SelectResultsAgree)
{
    ExpectCorpusAgrees("names");
}

// Floats, dates and NULLs: tables with ID Integer (primary key), K Integer, F Float, D Date and S String, where every
// column but ID is NULL now and then. Floats are multiples of 0.25 so that sums are exact in both engines; dates are
// compared as yyyy-mm-dd text in SQLite. Known differences avoided here: '' is stored as NULL (no empty strings are
// generated); `x = NULL` and `a = b` match NULLs (IS NULL, and SQLite's IS for a join on two nullable columns); and
// `x <> 5` and NOT (x < 1) include NULLs (a comparison with NULL is false, not unknown; the other WHERE conditions
// on nullable columns use <, >, BETWEEN, IN and LIKE, which exclude NULLs in both).
class OSPRAXSQLSQLiteMixedTest : public OSPRAXSQLSQLiteTest {
protected:
    void SetUp() override
    {
        Serve(GetParam());
        if (IsSkipped())
            return;
        ASSERT_EQ(sqlite3_open(":memory:", &Peer), SQLITE_OK);
        Exec("PRAGMA case_sensitive_like=ON");
        std::mt19937 random(14122026);
        const char* const names[] = {"ab", "ba", "abc", "x", "yz"};
        int32_t baseDay = 0;
        int32_t milliseconds = 0;
        DateTimeToDayAndTime(AnsiStrToDate("2026-02-20"), baseDay, milliseconds);
        auto table = [&](const std::string& AName, int32_t ACount) {
            auto* cursor = new TOSPRAXCursor(Database);
            cursor->SetTableName(AName);
            cursor->SetExclusive(true);
            TOSPRAXFieldDefinitions fields = {MakeField("ID", fdtInteger), MakeField("K", fdtInteger),
                                              MakeField("F", fdtFloat), MakeField("D", fdtDate),
                                              MakeField("S", fdtString, 10)};
            for (size_t i = 0; i < fields.size(); ++i)
                fields[i].FieldNum = static_cast<uint16_t>(i + 1);
            TOSPRAXIndexDefinitions indexes{};
            indexes[0].KeyFieldCount = 1;
            indexes[0].KeyFields[0] = 1;
            cursor->CreateTable({}, false, fields, 0, indexes, true);
            Exec("CREATE TABLE " + AName + " (ID INTEGER, K INTEGER, F REAL, D TEXT, S TEXT)");
            std::vector<std::vector<uint8_t>> records;
            for (int32_t id = 1; id <= ACount; ++id) {
                std::vector<uint8_t>& record = records.emplace_back(NewRecord(cursor));
                SetInteger(cursor, record, "ID", id);
                std::string values = std::to_string(id);
                if (random() % 6 != 0) {
                    const auto k = int32_t(random() % 4);
                    SetInteger(cursor, record, "K", k);
                    values += ", " + std::to_string(k);
                } else
                    values += ", NULL";
                if (random() % 5 != 0) {
                    const double f = double(int32_t(random() % 40) - 12) / 4;
                    const TOSPRAXFieldDefinition& field = PhysicalField(cursor, "F");
                    record[field.Offset] = 1;
                    std::memcpy(record.data() + field.Offset + 1, &f, 8);
                    values += ", " + FormatFloat(f);
                } else
                    values += ", NULL";
                if (random() % 5 != 0) {
                    const int32_t day = baseDay + int32_t(random() % 30);
                    const TOSPRAXFieldDefinition& field = PhysicalField(cursor, "D");
                    record[field.Offset] = 1;
                    std::memcpy(record.data() + field.Offset + 1, &day, 4);
                    values += ", '" + DateToAnsiStr(DayAndTimeToDateTime(day, 0)) + "'";
                } else
                    values += ", NULL";
                if (random() % 6 != 0) {
                    const std::string name = names[random() % 5];
                    SetString(cursor, record, "S", name);
                    values += ", '" + name + "'";
                } else
                    values += ", NULL";
                Exec("INSERT INTO " + AName + " VALUES (" + values + ")");
            }
            AppendRows(cursor, records);
            cursor->CloseCursor();
            delete cursor;
        };
        table("m", 50);
        table("n", 15);
    }
};

TEST_P(OSPRAXSQLSQLiteMixedTest, FloatsDatesAndNullsAgree)
{
    ExpectCorpusAgrees("mixed");
}

// INSERT, UPDATE and DELETE against SQLite: each statement runs on both, then every table is compared whole.
class OSPRAXSQLSQLiteDMLTest : public OSPRAXSQLSQLiteTest {
protected:
    // The statement's rows affected.
    int32_t Run(const std::string& ASQL)
    {
        auto statement = Prepared(ASQL);
        TOSPRAXCursor* result = nullptr;
        std::string plan;
        statement->ExecuteStatement(result, 0, nullptr, nullptr, 0, false, plan);
        return statement->RowsAffected();
    }

    std::vector<std::string> Table(const std::string& AName, bool APeer)
    {
        const std::string sql = "SELECT ID, Name, Kind FROM " + AName;
        std::vector<std::string> rows = APeer ? PeerRows(sql) : EngineRows(sql);
        std::sort(rows.begin(), rows.end());
        return rows;
    }

    void ExpectTablesAgree()
    {
        for (const char* name : {"a", "b", "c", "d"})
            EXPECT_EQ(Table(name, false), Table(name, true)) << "table " << name;
    }

    // The engine's error code and message of a statement that fails, 0 when it runs.
    TParseFailure Failure(const std::string& ASQL)
    {
        return CatchEngineError([&] { Run(ASQL); });
    }
};

TEST_P(OSPRAXSQLSQLiteDMLTest, StatementsLeaveTheSameTables)
{
    struct TCase {
        std::string Engine;
        std::string Peer; // empty: the same text
    };
    const std::vector<TCase> cases = {
        {"INSERT INTO a VALUES (100, 'new', 3)", ""},
        {"INSERT INTO a (Name, ID) VALUES ('q', 101)", ""},
        {"INSERT INTO a (ID, Name, Kind) VALUES (102, 'x' + 'y', 2 * 3 + 1)",
         "INSERT INTO a (ID, Name, Kind) VALUES (102, 'x' || 'y', 2 * 3 + 1)"},
        {"INSERT INTO b SELECT ID + 200, Name, Kind FROM c WHERE Kind > 2", ""},
        {"INSERT INTO c (ID, Name, Kind) SELECT ID + 1000, Name, Kind FROM c", ""},
        {"INSERT INTO d (SELECT ID + 50, 'd' + Name, Kind FROM a WHERE ID < 6) COMMIT INTERVAL 2",
         "INSERT INTO d SELECT ID + 50, 'd' || Name, Kind FROM a WHERE ID < 6"},
        {"INSERT INTO d (Kind, ID, Name) SELECT Kind, ID + 60, Name FROM a WHERE ID BETWEEN 6 AND 9", ""},
        {"INSERT INTO d SELECT MIN(ID) + 300, Name, COUNT(*) FROM b GROUP BY Name", ""},
        {"UPDATE a SET Kind = Kind + 10 WHERE ID < 10", ""},
        {"UPDATE b SET Name = 'zz', Kind = ID WHERE Name = 'ab'", ""},
        // Every value is computed from the row as it was.
        {"UPDATE a SET ID = ID + 1000, Kind = ID WHERE ID > 30", ""},
        {"UPDATE c SET Kind = NULL WHERE Kind = 0 OR ID > 1005", ""},
        {"UPDATE b SET Kind = 99 FROM b, d WHERE b.ID = d.Kind", "UPDATE b SET Kind = 99 FROM d WHERE b.ID = d.Kind"},
        {"DELETE FROM b WHERE Kind = 1", ""},
        {"DELETE FROM c WHERE ID IN (SELECT Kind FROM d)", ""},
        {"DELETE FROM a WHERE Name = 'ab' AND Kind > 3 COMMIT INTERVAL 1",
         "DELETE FROM a WHERE Name = 'ab' AND Kind > 3"},
        {"DELETE FROM a, d WHERE a.ID = d.Kind", "DELETE FROM a WHERE ID IN (SELECT Kind FROM d)"},
        {"UPDATE d SET Kind = Kind * 2 COMMIT FLUSH", "UPDATE d SET Kind = Kind * 2"},
        {"DELETE FROM d", ""},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Engine);
        try {
            Run(c.Engine);
        } catch (const std::exception& e) {
            ADD_FAILURE() << e.what();
            continue;
        }
        Exec(c.Peer.empty() ? c.Engine : c.Peer);
        EXPECT_EQ(Run("SELECT * FROM a WHERE ID < 0"), 0);
        ExpectTablesAgree();
    }
}

TEST_P(OSPRAXSQLSQLiteDMLTest, TransactionsCommitIntervalsAndFailures)
{
    // g: IDs 1001 to 1100 named "dup"; a holds (1050, 'dup'), so the 50th row of g in key order breaks a's key.
    TRows rows;
    for (int32_t id = 1001; id <= 1100; ++id)
        rows.emplace_back(id, "dup", id % 7);
    CreateTable("g", rows);
    Run("INSERT INTO a VALUES (1050, 'dup', 0)");
    const std::vector<std::string> before = Table("a", false);

    // Without COMMIT INTERVAL the statement's own transaction is rolled back whole.
    TParseFailure failure = Failure("INSERT INTO a SELECT * FROM g");
    EXPECT_TRUE(failure.Failed);
    EXPECT_EQ(failure.Code, OSPRAX_KEYVIOL) << failure.Text;
    EXPECT_EQ(Table("a", false), before);
    EXPECT_FALSE(Database->InTransaction());

    // With COMMIT INTERVAL 20 the rows of the two committed intervals stay.
    failure = Failure("INSERT INTO a SELECT * FROM g COMMIT INTERVAL 20");
    EXPECT_EQ(failure.Code, OSPRAX_KEYVIOL) << failure.Text;
    EXPECT_EQ(Table("a", false).size(), before.size() + 40);
    EXPECT_FALSE(Database->InTransaction());
    EXPECT_EQ(Run("DELETE FROM a WHERE ID > 1000 AND ID < 1050"), 40);
    EXPECT_EQ(Table("a", false), before);

    // Inside the caller's transaction nothing is committed or ended: the caller rolls back.
    Database->StartTransaction(false);
    EXPECT_EQ(Run("UPDATE g SET Kind = 100 WHERE ID > 1090"), 10);
    EXPECT_EQ(Run("DELETE FROM g WHERE ID < 1011"), 10);
    EXPECT_TRUE(Database->InTransaction());
    Database->RollbackTransaction(false);
    EXPECT_EQ(Table("g", false).size(), 100u);
    EXPECT_EQ(Run("SELECT ID FROM g WHERE Kind = 100"), 0);
    // An error inside the caller's transaction leaves it active.
    Database->StartTransaction(false);
    EXPECT_EQ(Run("UPDATE g SET Kind = 100 WHERE ID = 1001"), 1);
    EXPECT_EQ(Failure("INSERT INTO a SELECT * FROM g").Code, OSPRAX_KEYVIOL);
    EXPECT_TRUE(Database->InTransaction());
    Database->RollbackTransaction(false);
    EXPECT_EQ(Table("a", false), before);
    EXPECT_EQ(Run("SELECT ID FROM g WHERE Kind = 100"), 0);

    // COMMIT INTERVAL on a statement that succeeds: every row counted.
    EXPECT_EQ(Run("UPDATE g SET Kind = Kind + 1 COMMIT INTERVAL 30"), 100);
    EXPECT_EQ(Run("SELECT ID FROM g WHERE Kind = 0"), 0);
}

// Cursor streams between tables of the test database; rows compared through SQL.
class OSPRAXCursorStreamTest : public OSPRAXSQLSQLiteDMLTest {
protected:
    std::vector<uint8_t> Save(const std::string& ATable, uint8_t AMode)
    {
        TOSPRAXCursor cursor(Database);
        cursor.SetTableName(ATable);
        cursor.OpenCursor();
        std::vector<uint8_t> stream;
        cursor.SaveToStream(stream, AMode, false);
        cursor.CloseCursor();
        return stream;
    }

    TParseFailure Load(const std::string& ATable, const std::vector<uint8_t>& AStream, uint8_t AMode)
    {
        return CatchEngineError([&] {
            TOSPRAXCursor cursor(Database);
            cursor.SetTableName(ATable);
            cursor.OpenCursor();
            try {
                cursor.LoadFromStream(AStream.data(), AStream.size(), AMode, false, false);
            } catch (...) {
                cursor.CloseCursor();
                throw;
            }
            cursor.CloseCursor();
        });
    }

    // The same stream in the 4.01 form: version 40100 and one-byte data sizes in the field entries.
    static std::vector<uint8_t> OldForm(const std::vector<uint8_t>& AStream)
    {
        std::vector<uint8_t> old(AStream.begin(), AStream.begin() + 16);
        const int64_t version = 40100;
        for (int i = 0; i < 8; ++i)
            old.push_back(uint8_t(version >> (8 * i)));
        const uint16_t count = uint16_t(AStream[24] | AStream[25] << 8);
        old.push_back(AStream[24]);
        old.push_back(AStream[25]);
        size_t at = 26;
        for (uint16_t i = 0; i < count; ++i) {
            old.push_back(AStream[at]);                                     // type
            old.push_back(AStream[at + 1]);                                 // size, low byte
            old.insert(old.end(), AStream.begin() + std::ptrdiff_t(at + 3), // decimals, name length, name
                       AStream.begin() + std::ptrdiff_t(at + 5 + AStream[at + 4]));
            at += 5 + AStream[at + 4];
        }
        old.insert(old.end(), AStream.begin() + std::ptrdiff_t(at), AStream.end());
        return old;
    }
};

TEST_P(OSPRAXCursorStreamTest, ModesRoundTripAndMatchFieldsByName)
{
    // Mode 0 into a table with the fields in another order, other types and sizes, and a further field.
    Run("CREATE TABLE s0 (Kind SMALLINT, Extra INTEGER DEFAULT 7, Name VARCHAR(30), ID LARGEINT, H INTEGER)");
    const TParseFailure s0 = Load("s0", Save("a", 0), 0);
    ASSERT_FALSE(s0.Failed) << s0.Text;
    EXPECT_EQ(Table("s0", false), Table("a", false));
    EXPECT_EQ(Run("SELECT ID FROM s0 WHERE Extra = 7"), 40);

    // Mode 1 makes an exact copy; mode 2 then carries the deletions and changes made to the original since.
    CreateTable("s1", {});
    ASSERT_FALSE(Load("s1", Save("a", 1), 1).Failed);
    EXPECT_EQ(Table("s1", false), Table("a", false));
    EXPECT_EQ(Run("SELECT ID FROM s1 WHERE ID IN (SELECT ID FROM a)"), 40);
    Run("DELETE FROM a WHERE Kind = 1");
    const TParseFailure changes = Load("s1", Save("a", 2), 2);
    ASSERT_FALSE(changes.Failed) << changes.Text;
    EXPECT_EQ(Table("s1", false), Table("a", false));

    // The 4.01 form of a stream loads the same rows.
    CreateTable("s2", {});
    ASSERT_FALSE(Load("s2", OldForm(Save("a", 0)), 0).Failed);
    EXPECT_EQ(Table("s2", false), Table("a", false));
}

TEST_P(OSPRAXCursorStreamTest, MalformedStreamsFailWithTheirMessages)
{
    CreateTable("t", {});
    const std::vector<uint8_t> good = Save("b", 0);
    const size_t head = 26 + 4 * 5 + 2 + 4 + 4 + 1; // signature, version, count, four entries
    const auto cut = [&](size_t ASize) { return std::vector<uint8_t>(good.begin(), good.begin() + std::ptrdiff_t(ASize)); };
    std::vector<uint8_t> badSignature = good;
    badSignature[3] ^= 1;
    std::vector<uint8_t> manyFields = good;
    manyFields[24] = 0x01;
    manyFields[25] = 0x08; // 2049
    std::vector<uint8_t> longName = cut(26 + 5);
    longName[26 + 4] = 200;
    struct TCase {
        std::vector<uint8_t> Stream;
        const char* Message;
    };
    const std::vector<TCase> cases = {
        {cut(10), "Invalid signature in stream data"},
        {badSignature, "Invalid signature in stream data"},
        {cut(20), "Invalid engine version number in stream data"},
        {cut(25), "Invalid field count in stream data"},
        {manyFields, "Invalid field count in stream data"},
        {cut(29), "Invalid field definitions in stream data"},
        {longName, "Invalid field definitions in stream data"},
        {cut(head + 5), "Invalid NULL byte in stream data"},
        {cut(head + 3), "Invalid data value in stream data"},
    };
    ASSERT_EQ(good[head - 1], 'H') << "the fourth entry is the hidden field H";
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Message);
        const TParseFailure failure = Load("t", c.Stream, 0);
        EXPECT_EQ(failure.Code, OSPRAX_LOADSTREAMERROR) << failure.Text;
        EXPECT_EQ(failure.Message, c.Message);
    }
    // A field the table lacks.
    Run("CREATE TABLE u (ID INTEGER, Other INTEGER)");
    EXPECT_EQ(Load("t", Save("u", 0), 0).Code, OSPRAX_OUTOFRANGE);
    // Nothing of the bad streams was stored; an empty stream does nothing.
    EXPECT_TRUE(Table("t", false).empty());
    EXPECT_FALSE(Load("t", {}, 0).Failed);
}

// Mutated streams (bytes flipped, cut, grown, counts overwritten) in all three modes: each load works or fails with
// an engine error, and the sanitizers see no access outside a buffer. The libFuzzer target fuzz_osprax_stream does the
// same without bounds.
TEST_P(OSPRAXCursorStreamTest, MutatedStreamsLoadOrFailCleanly)
{
    CreateTable("t", {});
    const std::vector<uint8_t> good = Save("b", 1);
    std::mt19937 random(11312);
    for (int round = 0; round < 300; ++round) {
        std::vector<uint8_t> stream = good;
        for (int k = int(random() % 4); k >= 0; --k) {
            const size_t at = random() % stream.size();
            switch (random() % 4) {
            case 0:
                stream[at] = uint8_t(random());
                break;
            case 1:
                stream.resize(at + 1);
                break;
            case 2:
                stream.insert(stream.begin() + std::ptrdiff_t(at), uint8_t(random()));
                break;
            default:
                for (size_t i = 0; i < 4 && at + i < stream.size(); ++i)
                    stream[at + i] = uint8_t(random() % 2 == 0 ? 0xFF : random());
            }
        }
        const TParseFailure failure = Load("t", stream, uint8_t(round % 3));
        EXPECT_TRUE(!failure.Failed || failure.Code != 0);
    }
}

// Table, index and transaction statements run on the test database.
TEST_P(OSPRAXSQLSQLiteDMLTest, CreateAlterAndMaintainTables)
{
    Run("CREATE TABLE p (a INTEGER DESCRIPTION 'Key' NOT NULL, b VARCHAR(20) DEFAULT 'abc' CHARCASE UPPER, "
        "c DECIMAL(10, 2) MIN -1 MAX 99.5, d MEMO COMPRESS 6, e INTEGER UNIQUE, "
        "PRIMARY KEY (a, b DESC) NOKEYSTATS, TEXT INDEX (d) STOP WORDS 'the' SPACE CHARS ' ,' "
        "DESCRIPTION 'People' INDEX PAGE SIZE 8192 USER MAJOR VERSION 3)");
    {
        TOSPRAXCursor cursor(Database);
        cursor.SetTableName("p");
        cursor.OpenCursor();
        const TOSPRAXFieldDefinition* a = cursor.GetFieldDefinitionByName("a");
        EXPECT_TRUE(a->Required);
        EXPECT_EQ(a->Description, "Key");
        const TOSPRAXFieldDefinition* b = cursor.GetFieldDefinitionByName("b");
        EXPECT_EQ(b->Default, "abc");
        EXPECT_EQ(b->CharCase, 2);
        EXPECT_EQ(b->Length, 20);
        EXPECT_EQ(cursor.GetFieldDefinitionByName("c")->Maximum, "99.5");
        EXPECT_EQ(cursor.GetFieldDefinitionByName("c")->Minimum, "-1");
        EXPECT_EQ(cursor.GetFieldDefinitionByName("d")->Compression, 6);
        const TOSPRAXIndexDefinition& primary = cursor.GetIndexDefinition(0);
        ASSERT_EQ(primary.KeyFieldCount, 2);
        EXPECT_EQ(primary.KeyFields[0], a->FieldNum);
        EXPECT_EQ(primary.KeyFields[1], b->FieldNum);
        EXPECT_TRUE(primary.KeyDescendingFields[1]);
        EXPECT_EQ(cursor.IndexCount(), 1);
        EXPECT_EQ(cursor.GetIndexDefinition(1).IndexName, "e");
        EXPECT_TRUE(cursor.GetIndexDefinition(1).KeyUnique);
        EXPECT_EQ(cursor.GetIndexDefinition(IndexDefinitionSlots - 1).KeyFieldCount, 1);
        cursor.CloseCursor();
    }
    EXPECT_EQ(Run("INSERT INTO p (a, d, e) VALUES (1, 'the red fox', 10)"), 1);
    EXPECT_EQ(Run("INSERT INTO p (a, b, c, d, e) VALUES (2, 'x', 5.25, 'a blue whale', 20)"), 1);
    EXPECT_EQ(Run("SELECT a FROM p WHERE TEXTSEARCH('fox' IN d)"), 1);
    EXPECT_EQ(Run("SELECT a FROM p WHERE b = 'ABC'"), 1);
    EXPECT_EQ(Failure("INSERT INTO p (a, c) VALUES (3, 100)").Code, 9731);
    EXPECT_EQ(Failure("INSERT INTO p (b) VALUES ('z')").Code, 9732);
    EXPECT_EQ(Failure("INSERT INTO p (a, e) VALUES (4, 10)").Code, OSPRAX_KEYVIOL);
    // IF NOT EXISTS on an existing table does nothing.
    EXPECT_FALSE(Failure("CREATE TABLE IF NOT EXISTS p (z INTEGER)").Failed);
    EXPECT_NE(Failure("CREATE TABLE p (z INTEGER)").Code, 0);

    // ALTER: a column added at the front takes the next field number; REDEFINE renames and moves; DROP then ADD
    // PRIMARY KEY; ADD PRIMARY KEY alone on a table with a primary key is refused.
    // A field that an index keys on goes only with the index.
    EXPECT_EQ(Failure("ALTER TABLE p DROP e").Code, 10023);
    Run("DROP INDEX p.e");
    Run("ALTER TABLE p ADD f INTEGER AT 1 DEFAULT 5, REDEFINE c cc DECIMAL(10, 2) AT 99, DROP e");
    {
        TOSPRAXCursor cursor(Database);
        cursor.SetTableName("p");
        cursor.OpenCursor();
        ASSERT_EQ(cursor.FieldCount(), 5);
        EXPECT_EQ(cursor.GetFieldDefinition(1)->FieldName, "f");
        EXPECT_EQ(cursor.GetFieldDefinition(5)->FieldName, "cc");
        EXPECT_EQ(cursor.IndexCount(), 0);
        cursor.CloseCursor();
    }
    EXPECT_EQ(Run("SELECT a FROM p WHERE cc = 5.25"), 1);
    const TParseFailure add = Failure("ALTER TABLE p ADD PRIMARY KEY (a)");
    EXPECT_EQ(add.Code, OSPRAX_SQLPARSE);
    EXPECT_NE(add.Message.find("Cannot REDEFINE an existing primary index using the ADD keyword"), std::string::npos)
        << add.Message;
    EXPECT_NE(Failure("ALTER TABLE p ADD a INTEGER").Message.find("Duplicate a column not allowed"),
              std::string::npos);
    EXPECT_FALSE(Failure("ALTER TABLE p ADD IF NOT EXISTS a INTEGER").Failed);
    Run("ALTER TABLE p DROP PRIMARY KEY, ADD PRIMARY KEY (f, a)");
    EXPECT_EQ(Failure("INSERT INTO p (f, a) VALUES (5, 1)").Code, OSPRAX_KEYVIOL);

    // Indexes.
    Run("CREATE UNIQUE INDEX ByA ON p (a DESC)");
    EXPECT_FALSE(Failure("CREATE INDEX IF NOT EXISTS ByA ON p (cc)").Failed);
    EXPECT_EQ(Failure("INSERT INTO p (f, a) VALUES (6, 1)").Code, OSPRAX_KEYVIOL);
    Run("DROP INDEX p.ByA");
    EXPECT_EQ(Run("INSERT INTO p (f, a) VALUES (6, 1)"), 1);
    EXPECT_FALSE(Failure("DROP INDEX IF EXISTS p.Missing").Failed);
    Run("DROP INDEX p.PRIMARY");
    EXPECT_FALSE(Failure("DROP INDEX IF EXISTS p.PRIMARY").Failed);

    // Maintenance.
    EXPECT_EQ(Run("OPTIMIZE TABLE p"), 3);
    EXPECT_FALSE(Failure("VERIFY TABLE p").Failed);
    EXPECT_FALSE(Failure("REPAIR TABLE p FORCEINDEXREBUILD").Failed);
    EXPECT_FALSE(Failure("UPGRADE TABLE p").Failed);
    EXPECT_EQ(Run("EMPTY TABLE p"), 3);
    EXPECT_EQ(Run("SELECT a FROM p"), 0);
    Run("RENAME TABLE p TO q");
    EXPECT_NE(Failure("EMPTY TABLE p").Code, 0);
    EXPECT_FALSE(Failure("EMPTY TABLE IF EXISTS p").Failed);
    Run("DROP TABLE q");
    EXPECT_FALSE(Failure("DROP TABLE IF EXISTS q").Failed);
    EXPECT_NE(Failure("DROP TABLE q").Code, 0);
}

TEST_P(OSPRAXSQLSQLiteDMLTest, TransactionStatements)
{
    const std::vector<std::string> before = Table("c", false);
    const TParseFailure none = Failure("COMMIT");
    EXPECT_EQ(none.Code, OSPRAX_SQLEXEC);
    const std::string name = Database->ProperDatabaseName();
    EXPECT_NE(none.Text.find("No transaction in progress for " + name + " database"), std::string::npos) << none.Text;
    EXPECT_NE(Failure("ROLLBACK WORK").Text.find("No transaction in progress"), std::string::npos);
    Run("START TRANSACTION WITH c");
    EXPECT_TRUE(Database->InTransaction());
    EXPECT_NE(Failure("START TRANSACTION").Text.find("Transaction already in progress for " + name + " database"),
              std::string::npos);
    Run("DELETE FROM c");
    Run("ROLLBACK");
    EXPECT_FALSE(Database->InTransaction());
    EXPECT_EQ(Table("c", false), before);
    Run("START TRANSACTION");
    Run("DELETE FROM c WHERE Kind < 3");
    Run("COMMIT WORK FLUSH");
    EXPECT_FALSE(Database->InTransaction());
    Exec("DELETE FROM c WHERE Kind < 3");
    ExpectTablesAgree();
}

// EXPORT and IMPORT TABLE against Python's csv module: the exported file read back with the same values, and a file
// written by Python imported.
TEST_P(OSPRAXSQLSQLiteDMLTest, ExportAndImportDelimitedTextWithPythonCsv)
{
    Run("INSERT INTO a VALUES (900, 'q\"uote', 1)");
    Run("INSERT INTO a (ID, Name) VALUES (901, 'x,y')");
    EXPECT_EQ(Run("EXPORT TABLE a TO \"a.csv\" WITH HEADERS COLUMNS (ID, Name, Kind)"), 42);
    const std::string script = Dir.Path() + "/check.py";
    {
        std::FILE* file = std::fopen(script.c_str(), "w");
        ASSERT_NE(file, nullptr);
        std::fputs("import csv, sys\n"
                   "d = sys.argv[1]\n"
                   "with open(d + '/a.csv', newline='') as f:\n"
                   "    rows = list(csv.reader(f))\n"
                   "assert rows[0] == ['ID', 'Name', 'Kind'], rows[0]\n"
                   "with open(d + '/a.txt', 'w') as out:\n"
                   "    for r in sorted(rows[1:]):\n"
                   "        out.write(' '.join(v if v else 'NULL' for v in r) + '\\n')\n"
                   "with open(d + '/in.csv', 'w', newline='') as f:\n"
                   "    w = csv.writer(f)\n"
                   "    w.writerow(['Name', 'ID'])\n"
                   "    w.writerow(['plain', 7])\n"
                   "    w.writerow(['with \"quotes\"', 8])\n"
                   "    w.writerow(['comma, inside', 9])\n"
                   "    w.writerow(['', 10])\n",
                   file);
        std::fclose(file);
    }
    ASSERT_EQ(std::system(("python3 " + script + " " + Dir.Path()).c_str()), 0);
    std::vector<std::string> exported;
    {
        std::FILE* file = std::fopen((Dir.Path() + "/a.txt").c_str(), "r");
        ASSERT_NE(file, nullptr);
        char line[256];
        while (std::fgets(line, sizeof line, file) != nullptr) {
            std::string text(line);
            text.pop_back();
            exported.push_back(text);
        }
        std::fclose(file);
    }
    std::sort(exported.begin(), exported.end());
    EXPECT_EQ(exported, Table("a", false));

    CreateTable("i", {});
    EXPECT_EQ(Run("IMPORT TABLE i FROM \"in.csv\" WITH HEADERS"), 4);
    EXPECT_EQ(Table("i", false),
              (std::vector<std::string>{"10 NULL NULL", "7 plain NULL", "8 with \"quotes\" NULL",
                                        "9 comma, inside NULL"}));
    // File names stay inside the database directory.
    EXPECT_EQ(Failure("EXPORT TABLE a TO \"../a.csv\"").Code, OSPRAX_SQLEXEC);
    EXPECT_EQ(Failure("IMPORT TABLE i FROM \"/etc/passwd\"").Code, OSPRAX_SQLEXEC);
    // A value that does not read as its column's type stops the import.
    {
        std::FILE* file = std::fopen((Dir.Path() + "/bad.csv").c_str(), "w");
        std::fputs("1,\"a\",x\r\n", file);
        std::fclose(file);
    }
    EXPECT_EQ(Failure("IMPORT TABLE i FROM \"bad.csv\" COLUMNS (ID, Name, Kind)").Code, OSPRAX_IMPORTERROR);
}

// UNION, INTERSECT and EXCEPT, with and without ALL, against Python's multiset arithmetic (collections.Counter) over
// the rows of the two sides as the engine gives them alone.
TEST_P(OSPRAXSQLSQLiteTest, SetOperationsAgreeWithAMultisetOracle)
{
    const std::vector<std::pair<std::string, std::string>> sides = {
        {"SELECT Kind FROM a", "SELECT Kind FROM b"},
        {"SELECT Name, Kind FROM b WHERE ID > 10", "SELECT Name, Kind FROM c"},
        {"SELECT Kind, Name FROM d", "SELECT Kind, Name FROM a WHERE Kind < 3"},
        {"SELECT ID FROM c", "SELECT Kind + 1 FROM b"},
    };
    const char* const operators[] = {"UNION", "UNION ALL", "INTERSECT", "INTERSECT ALL", "EXCEPT", "EXCEPT ALL"};
    const std::string input = Dir.Path() + "/sets.txt";
    const std::string output = Dir.Path() + "/expected.txt";
    std::vector<std::vector<std::string>> results;
    {
        std::FILE* file = std::fopen(input.c_str(), "w");
        ASSERT_NE(file, nullptr);
        for (const auto& [left, right] : sides)
            for (const char* op : operators) {
                const std::vector<std::string> l = EngineRows(left);
                const std::vector<std::string> r = EngineRows(right);
                std::vector<std::string> merged = EngineRows(left + " " + op + " " + right);
                std::sort(merged.begin(), merged.end());
                results.push_back(merged);
                std::fprintf(file, "%s\n%zu\n", op, l.size());
                for (const std::string& row : l)
                    std::fprintf(file, "%s\n", row.c_str());
                std::fprintf(file, "%zu\n", r.size());
                for (const std::string& row : r)
                    std::fprintf(file, "%s\n", row.c_str());
            }
        std::fclose(file);
    }
    const std::string script = Dir.Path() + "/sets.py";
    {
        std::FILE* file = std::fopen(script.c_str(), "w");
        ASSERT_NE(file, nullptr);
        std::fputs("import sys\n"
                   "from collections import Counter\n"
                   "lines = open(sys.argv[1]).read().split('\\n')\n"
                   "out = open(sys.argv[2], 'w')\n"
                   "i = 0\n"
                   "while i < len(lines) and lines[i]:\n"
                   "    op = lines[i]; n = int(lines[i + 1]); a = lines[i + 2:i + 2 + n]; i += 2 + n\n"
                   "    m = int(lines[i]); b = lines[i + 1:i + 1 + m]; i += 1 + m\n"
                   "    ca, cb = Counter(a), Counter(b)\n"
                   "    r = {'UNION': Counter(set(a) | set(b)), 'UNION ALL': ca + cb,\n"
                   "         'INTERSECT': Counter(set(a) & set(b)), 'INTERSECT ALL': ca & cb,\n"
                   "         'EXCEPT': Counter(set(a) - set(b)), 'EXCEPT ALL': ca - cb}[op]\n"
                   "    rows = sorted(r.elements())\n"
                   "    out.write(str(len(rows)) + '\\n' + ''.join(x + '\\n' for x in rows))\n",
                   file);
        std::fclose(file);
    }
    ASSERT_EQ(std::system(("python3 " + script + " " + input + " " + output).c_str()), 0);
    std::FILE* file = std::fopen(output.c_str(), "r");
    ASSERT_NE(file, nullptr);
    size_t at = 0;
    char line[256];
    for (const auto& [left, right] : sides)
        for (const char* op : operators) {
            SCOPED_TRACE(left + " " + op + " " + right);
            ASSERT_NE(std::fgets(line, sizeof line, file), nullptr);
            const size_t count = std::stoul(line);
            std::vector<std::string> expected;
            for (size_t k = 0; k < count && std::fgets(line, sizeof line, file) != nullptr; ++k) {
                std::string text(line);
                text.pop_back();
                expected.push_back(text);
            }
            std::sort(expected.begin(), expected.end());
            EXPECT_EQ(results[at++], expected);
        }
    std::fclose(file);
}

TEST_P(OSPRAXSQLSQLiteDMLTest, TypeMismatchesAndMemoValues)
{
    // A value that cannot take its column's type stops the statement with the message naming both; nothing changes.
    const std::vector<std::string> before = Table("a", false);
    const TParseFailure insert = Failure("INSERT INTO a (ID, Name) VALUES (1e20, 'q')");
    EXPECT_EQ(insert.Code, OSPRAX_SQLEXEC);
    EXPECT_EQ(insert.Message, "Internal error: type mismatch between column ID and constant value 1e20 in INSERT "
                              "statement");
    const TParseFailure update = Failure("UPDATE a SET Kind = ID * 1e20 WHERE ID > 30");
    EXPECT_EQ(update.Message, "Internal error: type mismatch between column Kind and constant value ID * 1e20 in "
                              "UPDATE statement");
    EXPECT_EQ(Table("a", false), before);
    EXPECT_FALSE(Database->InTransaction());
    // A value of another type that converts is stored converted.
    EXPECT_EQ(Run("INSERT INTO a (ID, Name, Kind) VALUES (7.0, 'conv', 2.75)"), 1);
    EXPECT_EQ(Run("SELECT ID FROM a WHERE Name = 'conv' AND ID = 7 AND Kind = 2"), 1);

    // Memo values: stored without their terminating zero (11 characters, not 12), NULL and an UPDATE to NULL leave
    // no text, INSERT ... SELECT copies them.
    Run("CREATE TABLE m (ID INTEGER, M MEMO)");
    Run("INSERT INTO m VALUES (1, 'first text')");
    Run("INSERT INTO m VALUES (2, NULL)");
    Run("INSERT INTO m SELECT ID + 10, M FROM m");
    Run("UPDATE m SET M = NULL WHERE ID = 11");
    Run("UPDATE m SET M = M + '!' WHERE ID = 1");
    std::vector<std::string> rows = EngineRows("SELECT ID, CAST(M AS VARCHAR(40)), LENGTH(M) FROM m");
    std::sort(rows.begin(), rows.end());
    EXPECT_EQ(rows, (std::vector<std::string>{"1 first text! 11", "11 NULL 0", "12 NULL 0", "2 NULL 0"}));
}

// Functions and arithmetic over "?" parameters in WHERE (and SET) of UPDATE, DELETE and SELECT: each statement is
// prepared once on both sides and run with one binding after another, the rows affected, the rows answered and the
// tables compared after each run. The values bound later must be the ones compared, not those at preparation, and a
// statement with a sub-select runs again.
TEST_P(OSPRAXSQLSQLiteDMLTest, FunctionsOverParametersUseTheBoundValues)
{
    struct TCase {
        std::string Engine;
        std::string Peer; // empty: the same text
        std::vector<std::vector<std::string>> Bindings; // a value of digits binds an integer, any other text
    };
    const std::vector<TCase> cases = {
        {"UPDATE a SET Kind = Kind + 10 WHERE UPPER(Name) = UPPER(?)", "", {{"ab"}, {"YZ"}, {"ab"}}},
        {"UPDATE b SET Kind = 7 WHERE Name = LOWER(?)", "", {{"AB"}, {"X"}}},
        {"UPDATE c SET Kind = ? * 3 WHERE ID = ? - 1", "", {{"2", "5"}, {"7", "13"}}},
        {"UPDATE a SET Name = 'p' + Name WHERE Name LIKE LOWER(?)",
         "UPDATE a SET Name = 'p' || Name WHERE Name LIKE LOWER(?)", {{"A%"}, {"Y%"}}},
        {"UPDATE d SET Kind = Kind * 2 WHERE Kind BETWEEN ? AND ? + 1", "", {{"1", "1"}, {"4", "6"}}},
        {"SELECT ID, Name, Kind FROM a WHERE UPPER(Name) = UPPER(?)", "", {{"ab"}, {"X"}, {"pab"}}},
        {"SELECT ID, Name, Kind FROM b WHERE Kind = ? - 1 OR Name = LOWER(?)", "", {{"1", "BA"}, {"8", "ABC"}}},
        {"DELETE FROM c WHERE UPPER(Name) = UPPER(?)", "", {{"ab"}, {"x"}}},
        {"DELETE FROM b WHERE Kind = ? + 1", "", {{"2"}, {"4"}}},
        {"DELETE FROM a WHERE Kind IN (?, ? * 2) AND UPPER(Name) <> UPPER(?)", "",
         {{"1", "1", "ab"}, {"3", "7", "pyz"}}},
        // A prepared sub-select runs again with its filter rebuilt.
        {"SELECT ID, Name FROM a WHERE ID IN (SELECT ID FROM b WHERE UPPER(Name) = UPPER(?))", "",
         {{"ab"}, {"YZ"}}},
        {"DELETE FROM d WHERE ID IN (SELECT Kind FROM c WHERE UPPER(Name) <> UPPER(?))", "", {{"abc"}, {"x"}}},
    };
    const auto isNumber = [](const std::string& AValue) {
        return !AValue.empty() && std::all_of(AValue.begin(), AValue.end(), [](char c) { return c >= '0' && c <= '9'; });
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Engine);
        const bool select = c.Engine.rfind("SELECT", 0) == 0;
        std::unique_ptr<TOSPRAXStatementManager> engine;
        try {
            engine = Prepared(c.Engine);
        } catch (const std::exception& e) {
            ADD_FAILURE() << e.what();
            continue;
        }
        sqlite3_stmt* peer = nullptr;
        const std::string peerText = c.Peer.empty() ? c.Engine : c.Peer;
        ASSERT_EQ(sqlite3_prepare_v2(Peer, peerText.c_str(), -1, &peer, nullptr), SQLITE_OK) << sqlite3_errmsg(Peer);
        for (const std::vector<std::string>& values : c.Bindings) {
            SCOPED_TRACE(::testing::PrintToString(values));
            std::vector<TOSPRAXFieldDefinition> definitions;
            std::vector<uint8_t> buffer;
            std::vector<uint8_t*> blobs;
            ASSERT_EQ(engine->GetStatementParameters(definitions, buffer, blobs), values.size());
            sqlite3_reset(peer);
            sqlite3_clear_bindings(peer);
            for (size_t i = 0; i < values.size(); ++i) {
                const TOSPRAXFieldDefinition& definition = definitions[i];
                uint8_t* slot = buffer.data() + definition.Offset;
                std::memset(slot, 0, size_t(definition.DataSize) + 1);
                slot[0] = 1;
                if (definition.DataType == fdtString) {
                    ASSERT_LT(values[i].size(), definition.DataSize);
                    std::memcpy(slot + 1, values[i].data(), values[i].size());
                } else if (definition.DataType == fdtInteger) {
                    const int32_t number = std::stoi(values[i]);
                    std::memcpy(slot + 1, &number, 4);
                } else
                    FAIL() << "parameter " << i << " of type " << int(definition.DataType);
                if (isNumber(values[i]))
                    sqlite3_bind_int(peer, int(i) + 1, std::stoi(values[i]));
                else
                    sqlite3_bind_text(peer, int(i) + 1, values[i].c_str(), -1, SQLITE_TRANSIENT);
            }
            TOSPRAXCursor* result = nullptr;
            std::string plan;
            engine->ExecuteStatement(result, uint16_t(values.size()), definitions.data(), buffer.data(),
                                     buffer.size(), false, plan);
            std::vector<std::string> peerRows = PeerLines(peer);
            if (select) {
                std::vector<std::string> engineRows = ResultLines(result);
                std::sort(engineRows.begin(), engineRows.end());
                std::sort(peerRows.begin(), peerRows.end());
                EXPECT_EQ(engineRows, peerRows);
                EXPECT_EQ(engine->RowsAffected(), int32_t(peerRows.size()));
            } else
                EXPECT_EQ(engine->RowsAffected(), sqlite3_changes(Peer));
            ExpectTablesAgree();
        }
        sqlite3_finalize(peer);
    }
}

INSTANTIATE_TEST_SUITE_P(LocalAndRemote, OSPRAXSQLSQLiteMixedTest, AllServerKinds, ServerKindName);
INSTANTIATE_TEST_SUITE_P(LocalAndRemote, OSPRAXSQLSQLiteDMLTest, AllServerKinds, ServerKindName);
INSTANTIATE_TEST_SUITE_P(LocalAndRemote, OSPRAXCursorStreamTest, AllServerKinds, ServerKindName);
