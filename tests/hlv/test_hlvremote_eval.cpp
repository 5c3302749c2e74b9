// Remote sessions against the real engine server (hlvsrvr as a child process): computed columns of a remote cursor
// are worked out on the client from the rows block, and a statement that wants progress gets the server's progress
// callbacks, whose handler may call the session.
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "tests/hlv/hlvremotetest.h"

using namespace hlv;
using namespace hlvremotetest;

namespace {

std::string TextOf(THLVValue& AValue) { return AValue.Null() ? std::string("NULL") : StringToUTF8(AValue.AsString()); }

const char* const ComputedNames[] = {"Twice", "Label", "Plus", "NoteLength"};

// The computed columns of the cursor's current row, by ID: "Twice|Label|Plus|NoteLength".
void ReadComputed(THLVCursor& ACursor, std::map<int32_t, std::string>& ARows)
{
    auto row = ACursor.CreateRow(true);
    ACursor.GetCurrentRow(*row, false);
    std::string text;
    for (const char* name : ComputedNames)
        text += (text.empty() ? "" : "|") + TextOf(ValueOf(*row, ACursor, UTF8ToString(name)));
    ARows[ValueOf(*row, ACursor, u"ID").AsInteger()] = text;
}

} // namespace

// A table with computed columns over numbers, text, a CLOB kept in BLOB blocks and another computed column, opened
// remotely ten rows an exchange: the values worked out on the client equal those the server works out itself in a
// query, also for a live result cursor and after an update through the cursor; a value changed in a row on the
// client makes the computed columns that read it (directly or through another one) evaluate again.
TEST_F(HLVRemote, ComputedColumnsReadRemotelyEqualTheServersOwnRead)
{
    THLVRemoteSessionManager& session = LoggedIn();
    THLVDatabaseManager* data = OpenData(session);
    Run(*data, "CREATE TABLE Calc (ID INTEGER NOT NULL, A INTEGER, Name VARCHAR(20), Notes CLOB, "
               "Twice INTEGER COMPUTED ALWAYS AS A * 2, "
               "Label VARCHAR(40) COMPUTED ALWAYS AS UPPER(Name) + '-' + CAST(A AS VARCHAR(6)), "
               "Plus INTEGER COMPUTED ALWAYS AS Twice + 100, "
               "NoteLength INTEGER COMPUTED ALWAYS AS CHAR_LENGTH(Notes), PRIMARY KEY (ID))");
    for (int32_t id = 1; id <= 25; ++id) {
        const std::string a = id % 7 == 0 ? "NULL" : std::to_string(id * 3 - 20);
        const std::string notes = id == 3 ? "'" + LongNote() + "'" : id % 2 == 0 ? "'short " + std::to_string(id) + "'"
                                                                                 : std::string("NULL");
        Run(*data, "INSERT INTO Calc (ID, A, Name, Notes) VALUES (" + std::to_string(id) + ", " + a + ", 'row " +
                       std::to_string(id) + "', " + notes + ")");
    }
    // What the server works out: a query's result holds the values, nothing is computed on the client.
    const auto serverRead = [&] {
        std::map<int32_t, std::string> rows;
        auto result = Run(*data, "SELECT ID, Twice, Label, Plus, NoteLength FROM Calc");
        for (result->First(); !result->EoF(); result->Next())
            ReadComputed(*result, rows);
        return rows;
    };
    const std::map<int32_t, std::string> expected = serverRead();
    ASSERT_EQ(expected.size(), 25u);
    EXPECT_EQ(expected.at(3), "-22|ROW 3--11|78|" + std::to_string(LongNote().size()));
    EXPECT_EQ(expected.at(7).rfind("NULL|NULL|NULL|", 0), 0u) << expected.at(7);
    EXPECT_EQ(expected.at(8), "8|ROW 8-4|108|7");

    THLVCursor* cursor = data->OpenTable(u"", u"Calc", false, false);
    ASSERT_GT(cursor->Columns().GetComputedColumns().Count(), 0);
    cursor->SetRowsToRead(10);
    Exchanges.clear();
    std::map<int32_t, std::string> remote;
    cursor->First();
    ReadComputed(*cursor, remote);
    for (int32_t i = 1; i < 25; ++i) {
        cursor->Next();
        ReadComputed(*cursor, remote);
    }
    EXPECT_EQ(remote, expected);
    // Working the values out costs no exchange but one BLOB read for each CLOB that has a value (13 rows).
    EXPECT_EQ(Total({rcFirstRow, rcNextRow}), 3);
    EXPECT_EQ(Exchanges[rcReadBlob], 13);
    int32_t exchanges = 0;
    for (const auto& [code, count] : Exchanges)
        exchanges += count;
    EXPECT_EQ(exchanges, 3 + 13);

    // A value changed on the client: the columns that read it evaluate again, without an exchange.
    cursor->SetRowNumber(8);
    auto row = cursor->CreateRow(true);
    cursor->GetCurrentRow(*row, true);
    EXPECT_EQ(ValueOf(*row, *cursor, u"ID").AsInteger(), 8);
    EXPECT_EQ(ValueOf(*row, *cursor, u"Plus").AsInteger(), 108);
    Exchanges.clear();
    ValueOf(*row, *cursor, u"A").SetAsInteger(50);
    EXPECT_EQ(ValueOf(*row, *cursor, u"Twice").AsInteger(), 100);
    EXPECT_EQ(ValueOf(*row, *cursor, u"Plus").AsInteger(), 200);
    EXPECT_EQ(TextOf(ValueOf(*row, *cursor, u"Label")), "ROW 8-50");
    EXPECT_TRUE(Exchanges.empty());
    // Stored on the server, which then works out the same.
    EXPECT_TRUE(cursor->Update(*row));
    EXPECT_EQ(ValueOf(*row, *cursor, u"Plus").AsInteger(), 200);
    std::map<int32_t, std::string> after = serverRead();
    EXPECT_EQ(after.at(8), "100|ROW 8-50|200|7");
    remote.clear();
    for (cursor->First(); !cursor->EoF(); cursor->Next())
        ReadComputed(*cursor, remote);
    EXPECT_EQ(remote, after);

    // A live result is the table's cursor on the server: its computed columns are worked out on the client too.
    THLVStatementManager* live = data->PrepareStatement(u"SELECT * FROM Calc WHERE ID > 20");
    live->WantLiveResult = true;
    std::unique_ptr<THLVCursor> result = live->Execute();
    ASSERT_NE(result, nullptr);
    EXPECT_GT(result->Columns().GetComputedColumns().Count(), 0);
    std::map<int32_t, std::string> liveRows;
    for (result->First(); !result->EoF(); result->Next())
        ReadComputed(*result, liveRows);
    result.reset();
    data->FreeStatementManager(live);
    ASSERT_EQ(liveRows.size(), 5u);
    for (const auto& [id, text] : liveRows)
        EXPECT_EQ(text, after.at(id)) << id;
    session.CloseDatabase(data);
}

// A statement that wants progress gets the server's progress callbacks (9001): its start and end and, at a 1 ms
// interval, reports while its rows are read; each is served with the session lock released, so the handler calls
// the session. A statement that does not want progress gets none; a handler that says stop ends the statement.
TEST_F(HLVRemote, ProgressOfAStatementComesFromTheServer)
{
    THLVRemoteSessionManager& session = LoggedIn(0, 1);
    THLVDatabaseManager* data = OpenData(session);
    MakeRows(*data, "T", 25);
    std::vector<int32_t> percents;
    std::vector<String> names;
    bool stop = false;
    session.SetOnProgress([&](int32_t APercentDone, bool& AContinue) {
        percents.push_back(APercentDone);
        names.push_back(session.GetRemoteServerName());
        AContinue = !stop;
        // The second report is the server's start: holding it past the interval makes the server's next row check
        // report (or stop) however fast the statement runs, so the test does not depend on the build's speed.
        if (percents.size() == 2)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
    });
    const auto execute = [&](const std::string& ASQL, bool AWantProgress) {
        THLVStatementManager* statement = data->PrepareStatement(UTF8ToString(ASQL));
        statement->WantProgress = AWantProgress;
        Exchanges.clear();
        percents.clear();
        names.clear();
        std::unique_ptr<THLVCursor> result;
        try {
            result = statement->Execute();
        } catch (...) {
            data->FreeStatementManager(statement);
            throw;
        }
        data->FreeStatementManager(statement);
        return result;
    };

    std::unique_ptr<THLVCursor> result = execute("SELECT COUNT(*) AS N FROM T A, T B, T C", true);
    ASSERT_NE(result, nullptr);
    result->First();
    EXPECT_EQ(IntegerOf(*result, u"N"), 25 * 25 * 25);
    result.reset();
    // The session's own start and end, and the server's start, reports and end, each answered.
    const int32_t callbacks = Exchanges[rcGeneralCallbackResponse];
    EXPECT_GE(callbacks, 3);
    EXPECT_EQ(static_cast<int32_t>(percents.size()), callbacks + 2);
    ASSERT_EQ(names.size(), percents.size());
    for (const String& name : names)
        EXPECT_EQ(name, u"HLVSrvr");
    EXPECT_EQ(Exchanges[rcGetServerName], static_cast<int32_t>(names.size()));
    EXPECT_EQ(percents.back(), 100);

    // A data change reports as well.
    execute("UPDATE T SET Name = 'changed' WHERE ID > 0", true);
    EXPECT_GE(Exchanges[rcGeneralCallbackResponse], 2);

    // Without progress wanted the server sends none.
    result = execute("SELECT COUNT(*) AS N FROM T A, T B, T C", false);
    EXPECT_EQ(Exchanges[rcGeneralCallbackResponse], 0);
    EXPECT_TRUE(percents.empty());
    result.reset();

    // A handler that says stop: the server ends the statement at its next report.
    stop = true;
    result = execute("SELECT COUNT(*) AS N FROM T A, T B, T C, T D", true);
    EXPECT_GE(Exchanges[rcGeneralCallbackResponse], 2);
    EXPECT_EQ(result, nullptr);
    result.reset();
    stop = false;
    // The session goes on working.
    EXPECT_EQ(Count(*data, "T"), 25);

    // A script and a stored procedure report the progress of the statements they run.
    const std::string slowBody = "BEGIN DECLARE C CURSOR WITH RETURN FOR S; "
                                 "PREPARE S FROM 'SELECT COUNT(*) AS N FROM T A, T B, T C'; OPEN C; END";
    execute("CREATE PROCEDURE Slow() " + slowBody, false);
    const auto runRoutine = [&](bool AScript) {
        Exchanges.clear();
        percents.clear();
        names.clear();
        std::unique_ptr<THLVCursor> cursor;
        if (AScript) {
            THLVScriptManager* script = data->PrepareScript(UTF8ToString("SCRIPT " + slowBody));
            script->WantProgress = true;
            cursor = script->Execute();
            data->FreeScriptManager(script);
        } else {
            THLVProcedureManager* procedure = data->PrepareProcedure(u"Slow");
            procedure->WantProgress = true;
            cursor = procedure->Execute();
            data->FreeProcedureManager(procedure);
        }
        return cursor;
    };
    for (const bool script : {true, false}) {
        SCOPED_TRACE(script ? "script" : "procedure");
        result = runRoutine(script);
        ASSERT_NE(result, nullptr);
        result->First();
        EXPECT_EQ(IntegerOf(*result, u"N"), 25 * 25 * 25);
        result.reset();
        EXPECT_GE(Exchanges[rcGeneralCallbackResponse], 3);
        ASSERT_EQ(names.size(), percents.size());
        for (const String& name : names)
            EXPECT_EQ(name, u"HLVSrvr");
        ASSERT_FALSE(percents.empty());
        EXPECT_EQ(percents.back(), 100);
        // A handler that says stop ends the routine's statement, and so the routine, without a result.
        stop = true;
        result = runRoutine(script);
        EXPECT_GE(Exchanges[rcGeneralCallbackResponse], 2);
        EXPECT_EQ(result, nullptr);
        result.reset();
        stop = false;
        EXPECT_EQ(Count(*data, "T"), 25);
    }
    session.CloseDatabase(data);
}
