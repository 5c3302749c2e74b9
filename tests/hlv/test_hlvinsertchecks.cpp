// The constraint checks of row changes follow every change of the table's definition: a prepared INSERT executed
// before and after an ALTER TABLE, CREATE or DROP INDEX, another session's change, a failed alteration or a reopened
// table enforces the rules the table has at that execution, and no rule it no longer has.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <initializer_list>
#include <string>

#include "hlv/common/hlverror.h"
#include "hlv/db/statement/hlvlocalstmt.h"
#include "tests/cvntestutil.h"
#include "tests/hlv/hlverrortest.h"
#include "tests/hlv/hlvsessiontest.h"
#include "tests/hlv/hlvsqltest.h"
#include "tests/hlv/hlvstoragetest.h"

using namespace hlv;
using hlvtest::EngineErrorOf;
using hlvtest::TEngine;
using hlvtest::TSalesSession;
using hlvtest::TTempDir;

namespace {

void Sql(THLVLocalDatabaseManager& ADatabase, const char16_t* ASql) { hlvtest::RunStatement(ADatabase, ASql); }

// "no error", or the error's code and message, of one execution with these parameters (nullptr: NULL).
std::string Execute(THLVStatementManager& AStatement, std::initializer_list<const char16_t*> AValues)
{
    hlvtest::SetParams(AStatement, AValues);
    return EngineErrorOf([&] { AStatement.Execute(); });
}

// A table P (Id primary key, Code, Qty) with a referenced table R, an INSERT into P prepared by the database (so that
// catalog changes reach it) and one made directly; each execution of a case runs both (the direct one with Id + 1000).
struct TPlanTables {
    TTempDir Dir;
    TEngine Engine{Dir.Path()};
    TSalesSession Session{Engine.Engine};
    THLVLocalDatabaseManager& Db = Session.Open();
    THLVStatementManager* Prepared = nullptr;
    std::unique_ptr<THLVLocalStatementManager> Direct;

    TPlanTables()
    {
        Sql(Db, u"CREATE TABLE R (Code INTEGER NOT NULL PRIMARY KEY)");
        Sql(Db, u"INSERT INTO R VALUES (1), (2), (3)");
        Sql(Db, u"CREATE TABLE P (Id INTEGER NOT NULL, Code INTEGER, Qty INTEGER, CONSTRAINT Key PRIMARY KEY (Id))");
        Prepared = Db.PrepareStatement(u"INSERT INTO P VALUES (?, ?, ?)");
        Direct = std::make_unique<THLVLocalStatementManager>(&Db, u"INSERT INTO P VALUES (?, ?, ?)");
    }
    ~TPlanTables()
    {
        Direct.reset();
        Db.FreeStatementManager(Prepared);
    }
    // Both statements' answers for the row; "same: <answer>" when they agree (the direct one's Id read as the
    // prepared one's).
    std::string Insert(int32_t AId, const char16_t* ACode, const char16_t* AQty)
    {
        const String id = IntegerToStr(AId);
        const String directId = IntegerToStr(AId + 1000);
        const std::string prepared = Execute(*Prepared, {id.c_str(), ACode, AQty});
        std::string direct = Execute(*Direct, {directId.c_str(), ACode, AQty});
        const std::string key = "key " + StringToUTF8(directId);
        if (const size_t at = direct.find(key); at != std::string::npos)
            direct.replace(at, key.size(), "key " + StringToUTF8(id));
        return prepared == direct ? "same: " + prepared : "prepared: " + prepared + " / direct: " + direct;
    }
};

} // namespace

// Each definition change between two executions of the same statements: the row that the new rule refuses is
// refused (with the rule's own message), and once the rule is gone the same row goes in.
TEST(HLVInsertChecks, EachDefinitionChangeIsEnforcedAtTheNextExecution)
{
    TPlanTables t;
    ASSERT_EQ(t.Insert(1, nullptr, u"5"), "same: no error");
    Sql(t.Db, u"INSERT INTO P VALUES (2, 1, 5)");
    struct TCase {
        const char16_t* Add;
        int32_t Id;
        const char16_t* Code;
        const char16_t* Qty;
        const char* Refused;
        const char16_t* Drop;
    };
    const TCase cases[] = {
        {u"ALTER TABLE P ALTER COLUMN Qty AS INTEGER NOT NULL", 10, nullptr, nullptr,
         "1004 The column Qty in the table P cannot be NULL", u"ALTER TABLE P ALTER COLUMN Qty AS INTEGER"},
        {u"ALTER TABLE P ADD CONSTRAINT Small CHECK (Qty < 100)", 20, nullptr, u"500",
         "1004 The check constraint Small for the table P has been violated (Check expression evaluated to False)",
         u"ALTER TABLE P DROP CONSTRAINT Small"},
        {u"ALTER TABLE P ADD CONSTRAINT OneCode UNIQUE (Code)", 30, u"1", u"5",
         "1004 The unique constraint OneCode for the table P has been violated (Duplicate key 1 found)",
         u"ALTER TABLE P DROP CONSTRAINT OneCode"},
        {u"ALTER TABLE P ADD CONSTRAINT ToR FOREIGN KEY (Code) REFERENCES R (Code)", 40, u"9", u"5",
         "1004 The foreign key", u"ALTER TABLE P DROP CONSTRAINT ToR"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(StringToUTF8(c.Add));
        Sql(t.Db, c.Add);
        const std::string refused = t.Insert(c.Id, c.Code, c.Qty);
        EXPECT_EQ(refused.substr(0, 6 + std::string(c.Refused).size()), std::string("same: ") + c.Refused)
            << refused;
        Sql(t.Db, c.Drop);
        EXPECT_EQ(t.Insert(c.Id + 1, c.Code, c.Qty), "same: no error");
    }
    // The primary key altered to two columns: a repeated Id with another Code is a new key now, the pair is not.
    Sql(t.Db, u"DELETE FROM P");
    Sql(t.Db, u"INSERT INTO P VALUES (1, 1, 5)");
    Sql(t.Db, u"ALTER TABLE P ALTER CONSTRAINT Key AS PRIMARY KEY (Id, Code)");
    EXPECT_EQ(t.Insert(1, u"2", u"5"), "same: no error");
    EXPECT_EQ(t.Insert(1, u"2", u"6"),
              "same: 1004 The primary key constraint Key for the table P has been violated (Duplicate key 1,2 found)");
    const std::string nullKey = t.Insert(1, nullptr, u"6");
    EXPECT_EQ(nullKey.substr(0, 10), "same: 1004") << nullKey;
    Sql(t.Db, u"ALTER TABLE P ALTER CONSTRAINT Key AS PRIMARY KEY (Code, Qty, Id)");
    EXPECT_EQ(t.Insert(1, u"2", u"6"), "same: no error");
    EXPECT_EQ(hlvtest::RunSql(t.Db, u"SELECT COUNT(*) FROM P WHERE Id = 1"), "3;");
}

// Indexes made and dropped around a unique constraint's index move its number: the check still searches the
// constraint's own index (a stale number would search another one, or none).
TEST(HLVInsertChecks, IndexesMadeAndDroppedKeepKeysCheckedOnTheirOwnIndex)
{
    TPlanTables t;
    const auto one = [](THLVStatementManager& AStatement, int32_t AId, const char16_t* ACode) {
        const String id = IntegerToStr(AId);
        return Execute(AStatement, {id.c_str(), ACode, u"5"});
    };
    ASSERT_EQ(t.Insert(1, nullptr, u"5"), "same: no error");
    Sql(t.Db, u"INSERT INTO P VALUES (2, 1, 5)");
    Sql(t.Db, u"CREATE INDEX ByQty ON P (Qty)");
    Sql(t.Db, u"ALTER TABLE P ADD CONSTRAINT OneCode UNIQUE (Code)");
    for (const char16_t* change : {u"DROP INDEX ByQty FROM P", u"CREATE INDEX ByCodeQty ON P (Code, Qty)",
                                   u"CREATE INDEX ById ON P (Id DESC)", u"DROP INDEX ByCodeQty FROM P"}) {
        SCOPED_TRACE(StringToUTF8(change));
        const std::string duplicate = t.Insert(3, u"1", u"6");
        EXPECT_EQ(duplicate,
                  "same: 1004 The unique constraint OneCode for the table P has been violated (Duplicate key 1 found)");
        const std::string repeatedId = t.Insert(1, u"3", u"6");
        EXPECT_EQ(repeatedId, "same: 1004 The primary key constraint Key for the table P has been violated "
                              "(Duplicate key 1 found)");
        Sql(t.Db, change);
    }
    EXPECT_EQ(one(*t.Prepared, 4, u"2"), "no error");
    EXPECT_EQ(one(*t.Direct, 5, u"3"), "no error");
    const std::string codeTaken =
        "1004 The unique constraint OneCode for the table P has been violated (Duplicate key ";
    EXPECT_EQ(one(*t.Direct, 6, u"2"), codeTaken + "2 found)");
    EXPECT_EQ(one(*t.Prepared, 7, u"3"), codeTaken + "3 found)");
    EXPECT_EQ(hlvtest::RunSql(t.Db, u"SELECT Id, Code FROM P ORDER BY Id"), "1|NULL;2|1;4|2;5|3;1001|NULL;");
}

// Changes made elsewhere (another session of the engine, another process with an engine of its own) and an
// alteration that fails and leaves the old definition: the next execution enforces what the table then has.
TEST(HLVInsertChecks, ChangesMadeElsewhereAndFailedAlterations)
{
    TPlanTables t;
    ASSERT_EQ(t.Insert(1, nullptr, u"5"), "same: no error");
    const std::string small =
        "same: 1004 The check constraint Small for the table P has been violated (Check expression evaluated to False)";
    TSalesSession other(t.Engine.Engine, u"Other");
    THLVLocalDatabaseManager& otherDb = other.Open();
    // An alteration locks the table exclusively: this session lets it go first (its next execution opens it anew).
    t.Db.CloseTableManagers();
    Sql(otherDb, u"ALTER TABLE P ADD CONSTRAINT Small CHECK (Qty < 100)");
    otherDb.CloseTableManagers();
    EXPECT_EQ(t.Insert(2, nullptr, u"500").substr(0, small.size()), small);
    EXPECT_EQ(t.Insert(3, nullptr, u"50"), "same: no error");

    // The stored row with Qty 5 refuses the new check: the alteration fails as a whole and the old check stays.
    t.Db.CloseTableManagers();
    EXPECT_NE(EngineErrorOf([&] { Sql(t.Db, u"ALTER TABLE P ADD CONSTRAINT Big CHECK (Qty > 10)"); }), "no error");
    EXPECT_EQ(t.Insert(4, nullptr, u"500").substr(0, small.size()), small);
    EXPECT_EQ(t.Insert(5, nullptr, u"6"), "same: no error");

    // Another process drops the check and makes Code required.
    t.Db.CloseTableManagers();
    const std::string folder = t.Dir.Path();
    const pid_t child = hlvtest::ForkChild([&] {
        THLVEngineManager engine;
        engine.Settings().SetConfigPath(UTF8ToString(folder));
        std::filesystem::create_directories(folder + "/work-other");
        engine.Settings().SetTempTablesPath(UTF8ToString(folder + "/work-other"));
        engine.Open();
        TSalesSession writer(engine, u"Writer");
        THLVLocalDatabaseManager& db = writer.Open();
        try {
            Sql(db, u"UPDATE P SET Code = 1");
            Sql(db, u"ALTER TABLE P DROP CONSTRAINT Small, ALTER COLUMN Code AS INTEGER NOT NULL");
        } catch (const std::exception& AError) {
            fprintf(stderr, "%s\n", AError.what());
            return 1;
        }
        return 0;
    });
    ASSERT_EQ(hlvtest::WaitChild(child), 0);
    EXPECT_EQ(t.Insert(6, u"2", u"500"), "same: no error");
    const std::string required = t.Insert(7, nullptr, u"5");
    EXPECT_EQ(required, "same: 1004 The column Code in the table P cannot be NULL");
    EXPECT_EQ(hlvtest::RunSql(t.Db, u"SELECT Id, Code, Qty FROM P ORDER BY Id"),
              "1|1|5;3|1|50;5|1|6;6|2|500;1001|1|5;1003|1|50;1005|1|6;1006|2|500;");
}

// Inside a transaction the table's definition cannot change: the statements keep checking every row against the
// rules they had (a duplicate refused without ending the transaction), and after the commit a change made between
// two transactions is enforced in the next one, also where it is rolled back.
TEST(HLVInsertChecks, TransactionsCheckEachRowAgainstTheRulesOfTheirTime)
{
    TPlanTables t;
    t.Db.StartTransaction({}, -1);
    EXPECT_EQ(t.Insert(1, nullptr, u"500"), "same: no error");
    const std::string refusedAlter =
        EngineErrorOf([&] { Sql(t.Db, u"ALTER TABLE P ADD CONSTRAINT Small CHECK (Qty < 100)"); });
    EXPECT_NE(refusedAlter, "no error");
    EXPECT_EQ(t.Insert(2, nullptr, u"600"), "same: no error");
    EXPECT_EQ(t.Insert(2, nullptr, u"7"),
              "same: 1004 The primary key constraint Key for the table P has been violated (Duplicate key 2 found)");
    EXPECT_EQ(t.Insert(3, nullptr, u"700"), "same: no error");
    t.Db.Commit(false, false);
    Sql(t.Db, u"ALTER TABLE P ADD CONSTRAINT Small CHECK (Qty < 1000)");
    const std::string small =
        "same: 1004 The check constraint Small for the table P has been violated (Check expression evaluated to False)";
    t.Db.StartTransaction({}, -1);
    const std::string refusedInTransaction = t.Insert(4, nullptr, u"5000");
    EXPECT_EQ(refusedInTransaction.substr(0, small.size()), small) << refusedInTransaction;
    EXPECT_EQ(t.Insert(5, nullptr, u"50"), "same: no error");
    t.Db.Rollback();
    t.Db.StartTransaction({}, -1);
    EXPECT_EQ(t.Insert(6, nullptr, u"6000").substr(0, small.size()), small);
    EXPECT_EQ(t.Insert(7, nullptr, u"60"), "same: no error");
    t.Db.Commit(false, false);
    EXPECT_EQ(hlvtest::RunSql(t.Db, u"SELECT Id, Qty FROM P ORDER BY Id"),
              "1|500;2|600;3|700;7|60;1001|500;1002|600;1003|700;1007|60;");
}

// Ascending keys in a transaction are checked against the last key alone: every other required column, a NULL, a
// repeated and a lower key are still checked as before, for a primary key (of a required and of a nullable column)
// and for a unique constraint (NULL keys allowed).
TEST(HLVInsertChecks, AscendingKeysKeepEveryOtherCheck)
{
    struct TCase {
        const char16_t* Create;
        const char* NullKey;
        const char* Count;
    };
    const TCase cases[] = {
        {u"CREATE TABLE Q (Id INTEGER NOT NULL, Code INTEGER NOT NULL, Qty INTEGER, CONSTRAINT Key PRIMARY KEY (Id))",
         "1004 The column Id in the table Q cannot be NULL", "603|0|602;"},
        {u"CREATE TABLE Q (Id INTEGER, Code INTEGER NOT NULL, Qty INTEGER, CONSTRAINT Key PRIMARY KEY (Id))",
         "1004 The primary key constraint Key for the table Q has been violated (NULL values are not allowed in a "
         "primary key)",
         "603|0|602;"},
        {u"CREATE TABLE Q (Id INTEGER, Code INTEGER NOT NULL, Qty INTEGER, CONSTRAINT Key UNIQUE (Id))", "no error",
         "604|0|602;"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(StringToUTF8(c.Create));
        TTempDir dir;
        TEngine engine{dir.Path()};
        TSalesSession session{engine.Engine};
        THLVLocalDatabaseManager& db = session.Open();
        Sql(db, c.Create);
        THLVStatementManager* insert = db.PrepareStatement(u"INSERT INTO Q VALUES (?, ?, ?)");
        const auto row = [&](int32_t AId, const char16_t* ACode) {
            const String id = IntegerToStr(AId);
            return Execute(*insert, {AId < 0 ? nullptr : id.c_str(), ACode, u"5"});
        };
        db.StartTransaction({}, -1);
        // (Enough rows for the index's rightmost leaf to split a few times.)
        for (int32_t id = 1; id <= 600; ++id)
            ASSERT_EQ(row(id, u"1"), "no error") << id;
        EXPECT_EQ(row(601, nullptr), "1004 The column Code in the table Q cannot be NULL");
        EXPECT_EQ(row(601, u"1"), "no error");
        const std::string repeated = row(601, u"2");
        EXPECT_NE(repeated.find("1004 The "), std::string::npos) << repeated;
        EXPECT_NE(repeated.find("(Duplicate key 601 found)"), std::string::npos) << repeated;
        EXPECT_EQ(row(-1, u"1").substr(0, std::string(c.NullKey).size()), c.NullKey);
        EXPECT_EQ(row(602, nullptr), "1004 The column Code in the table Q cannot be NULL");
        EXPECT_EQ(row(0, u"1"), "no error");
        EXPECT_EQ(row(602, u"1"), "no error");
        EXPECT_EQ(row(602, u"1").find("(Duplicate key 602 found)") != std::string::npos, true);
        db.Commit(false, false);
        EXPECT_EQ(hlvtest::RunSql(db, u"SELECT COUNT(*), MIN(Id), MAX(Id) FROM Q"), c.Count);
        EXPECT_EQ(hlvtest::RunSql(db, u"SELECT COUNT(*) FROM Q WHERE Code IS NULL OR Code <> 1"), "0;");
        db.FreeStatementManager(insert);
    }
}
