// ISAM SQL SELECT results against SQLite: the same generated rows loaded into both (integers and ASCII strings, no
// NULLs, no empty strings), then each query's rows compared as multisets, or as sequences under ORDER BY on a unique
// key. Differences avoided: LIKE is made case-sensitive in SQLite (PRAGMA case_sensitive_like=ON); integer AVG
// truncates here, so SQLite's is cast to an integer; TOP n is LIMIT n.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "osprax/cursor/ospraxcu_cursor.h"
#include "osprax/lib/ospraxlb.h"
#include "osprax/sql/ospraxsq.h"
#include "tests/osprax/ospraxsqlfixture.h"

using namespace osprax;
using namespace ospraxtest;

namespace {

using TRows = std::vector<std::tuple<int32_t, std::string, int32_t>>;

std::string FormatFloat(double AValue)
{
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%.6g", AValue);
    return buffer;
}

class OSPRAXSQLSQLiteTest : public OSPRAXSQLFixture {
protected:
    sqlite3* Peer = nullptr;

    void SetUp() override
    {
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
        std::vector<std::string> rows;
        sqlite3_stmt* statement = nullptr;
        EXPECT_EQ(sqlite3_prepare_v2(Peer, ASQL.c_str(), -1, &statement, nullptr), SQLITE_OK) << sqlite3_errmsg(Peer);
        while (sqlite3_step(statement) == SQLITE_ROW) {
            std::string line;
            for (int i = 0; i < sqlite3_column_count(statement); ++i) {
                std::string shown;
                switch (sqlite3_column_type(statement, i)) {
                case SQLITE_NULL:
                    shown = "NULL";
                    break;
                case SQLITE_INTEGER:
                    shown = std::to_string(sqlite3_column_int64(statement, i));
                    break;
                case SQLITE_FLOAT:
                    shown = FormatFloat(sqlite3_column_double(statement, i));
                    break;
                default:
                    shown = reinterpret_cast<const char*>(sqlite3_column_text(statement, i));
                }
                line += (i > 0 ? " " : "") + shown;
            }
            rows.push_back(line);
        }
        sqlite3_finalize(statement);
        return rows;
    }

    std::vector<std::string> EngineRows(const std::string& ASQL)
    {
        auto statement = Prepared(ASQL);
        TOSPRAXCursor* result = nullptr;
        std::string plan;
        statement->ExecuteStatement(result, 0, nullptr, nullptr, 0, false, plan);
        std::vector<std::string> rows;
        std::vector<uint8_t> row(size_t(result->PhysicalRecordSize()), 0);
        result->SetToBegin();
        while (result->GetNextRecord(row.data()) == 0) {
            std::string line;
            for (const auto& field : statement->QueryManager()->FResultFields) {
                if (field->FIsHidden)
                    continue;
                std::array<uint8_t, 1024> value{};
                bool blank = true;
                result->GetField(field->FResultNum, row.data(), blank, value.data());
                std::string shown = "NULL";
                if (!blank) {
                    if (field->FResultDataType == fdtString)
                        shown = reinterpret_cast<const char*>(value.data());
                    else if (field->FResultDataType == fdtDate) {
                        int32_t day;
                        std::memcpy(&day, value.data(), 4);
                        shown = DateToAnsiStr(DayAndTimeToDateTime(day, 0));
                    }
                    else if (field->FResultDataType == fdtFloat) {
                        double number;
                        std::memcpy(&number, value.data(), 8);
                        shown = FormatFloat(number);
                    } else if (field->FResultDataType == fdtLargeInt) {
                        int64_t number;
                        std::memcpy(&number, value.data(), 8);
                        shown = std::to_string(number);
                    } else
                        shown = std::to_string(NumericValueToInteger(field->FResultDataType, value.data()));
                }
                line += (line.empty() ? "" : " ") + shown;
            }
            rows.push_back(line);
        }
        return rows;
    }
};

} // namespace

TEST_F(OSPRAXSQLSQLiteTest, SelectResultsAgree)
{
    struct TCase {
        std::string Engine;
        std::string Peer; // empty: the same text
        bool Ordered;
    };
    const std::vector<TCase> cases = {
        {"SELECT ID, Name FROM a WHERE Kind > 2 AND Name <> 'x'", "", false},
        {"SELECT ID FROM a WHERE Kind = 1 OR Name = 'yz'", "", false},
        {"SELECT ID FROM a WHERE NOT (Kind < 3 OR ID > 30)", "", false},
        {"SELECT ID, Kind FROM a WHERE Kind IN (0, 2, 5)", "", false},
        {"SELECT ID FROM a WHERE ID BETWEEN 7 AND 19 AND Kind NOT IN (1)", "", false},
        {"SELECT ID, Name FROM a WHERE Name LIKE 'a%' OR Name LIKE '_b'", "", false},
        {"SELECT a.ID, b.ID, b.Kind FROM a JOIN b ON a.ID = b.ID", "", false},
        {"SELECT a.ID, b.Name FROM a LEFT JOIN b ON a.ID = b.ID AND b.Kind > 1", "", false},
        {"SELECT a.ID, b.ID FROM a, b WHERE a.ID = b.ID AND a.Kind <> b.Kind", "", false},
        {"SELECT a.ID, c.ID, d.Name FROM a JOIN c ON a.Kind = c.Kind JOIN d ON c.Name = d.Name", "", false},
        {"SELECT a.ID, b.ID, c.ID, d.ID FROM a JOIN b ON a.ID = b.ID LEFT JOIN c ON b.Kind = c.Kind "
         "LEFT JOIN d ON c.ID = d.ID",
         "", false},
        {"SELECT d.ID, a.ID FROM d LEFT JOIN a ON d.ID = a.Kind WHERE d.Kind >= 0", "", false},
        {"SELECT c.ID, d.ID FROM c RIGHT OUTER JOIN d ON c.Kind = d.Kind", "", false},
        {"SELECT Name, COUNT(*), SUM(Kind), MIN(ID), MAX(ID) FROM a GROUP BY Name", "", false},
        {"SELECT Kind, COUNT(*) FROM b GROUP BY Kind HAVING COUNT(*) > 3", "", false},
        {"SELECT Name, AVG(ID) FROM a GROUP BY Name", "SELECT Name, CAST(AVG(ID) AS INTEGER) FROM a GROUP BY Name",
         false},
        {"SELECT COUNT(*), SUM(ID), MIN(Name), MAX(Name) FROM b", "", false},
        {"SELECT COUNT(*), MAX(ID) FROM b WHERE Kind = 99", "", false},
        {"SELECT DISTINCT Name, Kind FROM a", "", false},
        {"SELECT DISTINCT Kind FROM b WHERE ID > 5", "", false},
        {"SELECT ID, Name FROM a ORDER BY ID DESC TOP 7", "SELECT ID, Name FROM a ORDER BY ID DESC LIMIT 7", true},
        {"SELECT ID, Kind FROM a WHERE Kind > 0 ORDER BY Kind, ID TOP 9",
         "SELECT ID, Kind FROM a WHERE Kind > 0 ORDER BY Kind, ID LIMIT 9", true},
        {"SELECT Name, SUM(Kind) AS s FROM a GROUP BY Name ORDER BY 1", "", true},
        // WHERE conditions placed as filters of the tables' cursors (ByKind and ByName answer them) or checked on
        // the candidate rows (the outer side of a LEFT join, un-indexed parts).
        {"SELECT a.ID, b.ID FROM a JOIN b ON a.ID = b.ID WHERE a.Kind = 2 AND b.Name <> 'x'", "", false},
        {"SELECT a.ID, b.ID FROM a JOIN b ON a.Kind = b.Kind WHERE b.Kind BETWEEN 1 AND 3 AND a.Name = 'ab'", "",
         false},
        {"SELECT d.ID, a.ID FROM d LEFT JOIN a ON d.ID = a.Kind WHERE a.Name >= 'b'", "", false},
        {"SELECT a.ID FROM a WHERE Kind IN (1, 4) AND ID + Kind > 20", "", false},
        {"SELECT ID FROM a WHERE NOT (Kind = 2) AND Name < 'b'", "", false},
        {"SELECT Kind, COUNT(*) FROM b WHERE Kind <> 3 GROUP BY Kind", "", false},
        {"SELECT COUNT(*), MIN(Kind) FROM a WHERE Kind > 1", "", false},
        {"SELECT ID FROM c WHERE 1 = 0", "SELECT ID FROM c WHERE ID = 99", false},
        // IN sub-selects: a filter on the sub-select's result, reset for each outer row.
        {"SELECT ID, Kind FROM a WHERE Kind IN (SELECT Kind FROM d)", "", false},
        {"SELECT ID FROM a WHERE Kind NOT IN (SELECT Kind FROM c WHERE ID > 4)", "", false},
        {"SELECT ID FROM b WHERE ID IN (SELECT Kind + 1 FROM c) AND Name <> 'x'", "", false},
        {"SELECT a.ID, b.ID FROM a JOIN b ON a.ID = b.ID WHERE b.Name IN (SELECT Name FROM d WHERE Kind < 4)", "",
         false},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Engine);
        std::vector<std::string> mine = EngineRows(c.Engine);
        std::vector<std::string> theirs = PeerRows(c.Peer.empty() ? c.Engine : c.Peer);
        if (!c.Ordered) {
            std::sort(mine.begin(), mine.end());
            std::sort(theirs.begin(), theirs.end());
        }
        EXPECT_EQ(mine, theirs);
        EXPECT_FALSE(theirs.empty() && c.Engine.find("99") == std::string::npos &&
                     c.Engine.find("1 = 0") == std::string::npos)
            << "the query selects nothing";
    }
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
            for (int32_t id = 1; id <= ACount; ++id) {
                std::vector<uint8_t> record = NewRecord(cursor);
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
                AppendRecord(cursor, record);
                Exec("INSERT INTO " + AName + " VALUES (" + values + ")");
            }
            cursor->CloseCursor();
            delete cursor;
        };
        table("m", 50);
        table("n", 15);
    }
};

TEST_F(OSPRAXSQLSQLiteMixedTest, FloatsDatesAndNullsAgree)
{
    struct TCase {
        std::string Engine;
        std::string Peer; // empty: the same text
        bool Ordered;
    };
    const std::vector<TCase> cases = {
        {"SELECT ID, F FROM m WHERE F > 1.5", "", false},
        {"SELECT ID, F, K FROM m WHERE F BETWEEN -1 AND 2.25 OR K IN (0, 3)", "", false},
        {"SELECT ID FROM m WHERE F IS NULL", "", false},
        {"SELECT ID, D FROM m WHERE D IS NOT NULL AND S IS NULL", "", false},
        {"SELECT ID, D FROM m WHERE D > '2026-03-05'", "", false},
        {"SELECT ID, S FROM m WHERE D BETWEEN '2026-02-25' AND '2026-03-01' AND S LIKE '%b%'", "", false},
        {"SELECT ID, F * 2, K + 1 FROM m WHERE K < 2", "", false},
        {"SELECT K, COUNT(*), COUNT(F), SUM(F), MIN(F), MAX(F) FROM m GROUP BY K", "", false},
        {"SELECT S, COUNT(D), MIN(D), MAX(D) FROM m GROUP BY S", "", false},
        {"SELECT K, AVG(F) FROM m GROUP BY K", "", false},
        {"SELECT COUNT(*), COUNT(K), SUM(K), MIN(S), MAX(S), MIN(D) FROM m", "", false},
        {"SELECT S, COUNT(*), SUM(F) FROM m GROUP BY S HAVING COUNT(*) > 8", "", false},
        {"SELECT DISTINCT S FROM m", "", false},
        {"SELECT DISTINCT K, S FROM m WHERE F < 3", "", false},
        {"SELECT m.ID, n.F, n.D FROM m LEFT JOIN n ON m.ID = n.ID", "", false},
        // Equality here matches two NULLs: SQLite's IS stands in for it.
        {"SELECT m.ID, n.ID FROM m JOIN n ON m.D = n.D", "SELECT m.ID, n.ID FROM m JOIN n ON m.D IS n.D", false},
        {"SELECT m.ID, n.ID, n.S FROM m LEFT JOIN n ON m.K = n.K AND n.F > 0 WHERE m.ID < 12", "", false},
        // A comparison with a NULL operand is false here, not unknown, so NOT turns it true.
        {"SELECT ID FROM m WHERE NOT (F < 1)", "SELECT ID FROM m WHERE NOT (F < 1) OR F IS NULL", false},
        {"SELECT ID, D + 3 FROM m WHERE K = 2", "SELECT ID, date(D, '+3 days') FROM m WHERE K = 2", false},
        {"SELECT D, COUNT(*) FROM m GROUP BY D", "", false},
        {"SELECT ID, F FROM m ORDER BY F, ID", "", true},
        {"SELECT ID, D FROM m ORDER BY D DESC, ID", "", true},
        {"SELECT ID, F, D FROM m ORDER BY ID DESC TOP 6", "SELECT ID, F, D FROM m ORDER BY ID DESC LIMIT 6", true},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Engine);
        std::vector<std::string> mine;
        try {
            mine = EngineRows(c.Engine);
        } catch (const std::exception& e) {
            ADD_FAILURE() << e.what();
            continue;
        }
        std::vector<std::string> theirs = PeerRows(c.Peer.empty() ? c.Engine : c.Peer);
        if (!c.Ordered) {
            std::sort(mine.begin(), mine.end());
            std::sort(theirs.begin(), theirs.end());
        }
        EXPECT_EQ(mine, theirs);
        EXPECT_FALSE(theirs.empty()) << "the query selects nothing";
    }
}
