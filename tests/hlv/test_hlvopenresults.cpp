// A query result that the session still reads keeps its table: every statement that would close the table's files to
// check, rebuild, alter or drop it is refused with the table's lock error while the result is open, and the result
// reads on and closes cleanly afterwards (under the sanitizers a use of the freed table manager fails the test).
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "hlv/common/hlverror.h"
#include "hlv/db/session/hlvlocaldb.h"
#include "tests/hlv/hlvsessiontest.h"
#include "tests/hlv/hlvsqltest.h"

using namespace hlv;
using hlvtest::RunSql;
using hlvtest::RunSqlError;
using hlvtest::TEngine;
using hlvtest::TSalesSession;
using hlvtest::TTempDir;

namespace {

// The first cursor column of every row, "a;" each.
std::string FirstColumn(THLVCursor& ACursor)
{
    std::string result;
    std::unique_ptr<THLVCursorRow> row = ACursor.CreateRow(false);
    for (ACursor.First(); !ACursor.EoF(); ACursor.Next()) {
        ACursor.ReadCurrentRow(*row);
        THLVValue& value = *row->Values().Items(ACursor.CursorColumns().GetCursorColumn(0)->SourceColumn()->Position());
        result += StringToUTF8(value.AsString()) + ";";
    }
    return result;
}

} // namespace

TEST(HLVOpenResults, StatementsThatCloseTheTableWaitForItsOpenResults)
{
    TTempDir dir;
    TEngine engine(dir.Path());
    TSalesSession session(engine.Engine);
    THLVLocalDatabaseManager& sales = session.Open();
    RunSql(sales, u"CREATE TABLE T (Id INTEGER NOT NULL PRIMARY KEY, Name VARCHAR(10))");
    RunSql(sales, u"INSERT INTO T VALUES (9, 'a'), (11, 'b'), (12, 'c')");
    // DROP TABLE last: it takes the table away.
    const char16_t* changes[] = {u"VERIFY TABLE T",
                                 u"REPAIR TABLE T",
                                 u"OPTIMIZE TABLE T",
                                 u"ALTER TABLE T ADD COLUMN Extra INTEGER",
                                 u"ALTER TABLE T DROP COLUMN Extra",
                                 u"CREATE INDEX ByName ON T (Name)",
                                 u"DROP INDEX ByName FROM T",
                                 u"DROP TABLE T"};
    for (const char16_t* change : changes) {
        SCOPED_TRACE(StringToUTF8(change));
        // A live result (a filter over the table itself) and one whose statement has gone already.
        THLVStatementManager* query = sales.PrepareStatement(u"SELECT * FROM T WHERE Id > 10");
        std::unique_ptr<THLVCursor> live = query->Execute();
        THLVStatementManager* gone = sales.PrepareStatement(u"SELECT Id FROM T WHERE Id > 11");
        std::unique_ptr<THLVCursor> orphan = gone->Execute();
        sales.FreeStatementManager(gone);
        ASSERT_NE(live, nullptr);
        ASSERT_NE(orphan, nullptr);
        String message;
        EXPECT_EQ(RunSqlError(sales, change, &message), HLV_ERROR_LOCK) << StringToUTF8(message);
        EXPECT_EQ(FirstColumn(*live), "11;12;");
        live.reset();
        EXPECT_EQ(RunSqlError(sales, change), HLV_ERROR_LOCK);
        EXPECT_EQ(FirstColumn(*orphan), "12;");
        orphan.reset();
        // With the results closed (the statement still prepared) the change goes through.
        EXPECT_EQ(RunSqlError(sales, change, &message), 0) << StringToUTF8(message);
        sales.FreeStatementManager(query);
    }
}
