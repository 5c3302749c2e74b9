// Cached updates of a remote cursor against the real engine server: the rows are copied into a local cache, edits
// stay there until applied with one "Apply Cached Updates Once" exchange, the cached changes are dropped only after
// the server's success reply, and an apply whose reply is lost is applied once.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "hlv/common/hlverror.h"
#include "hlv/db/cursor/hlvlocalcache.h"
#include "hlv/db/cursor/hlvlocalcursor.h"
#include "tests/hlv/hlvremotetest.h"

using namespace hlv;
using namespace hlvremotetest;

namespace {

class HLVRemoteCache : public HLVRemote {
protected:
    // Session A caches; session B looks at the server's rows.
    void Start(int32_t APort = 0)
    {
        THLVRemoteSessionManager& a = LoggedIn(APort);
        SessionA = &a;
        A = OpenData(a);
        MakeRows(*A, "Items", 5);
        B = OpenData(LoggedIn());
        Cursor = A->OpenTable(u"", u"Items", false, false);
        Cursor->SetRowsToRead(10);
    }
    // The rows of a cursor as "ID|Name;" in ID order.
    static std::string Rows(THLVCursor& ACursor)
    {
        std::map<int32_t, std::string> ordered;
        auto row = ACursor.CreateRow(true);
        for (ACursor.First(); !ACursor.EoF(); ACursor.Next()) {
            ACursor.GetCurrentRow(*row, false);
            THLVValue& name = ValueOf(*row, ACursor, u"Name");
            ordered[ValueOf(*row, ACursor, u"ID").AsInteger()] =
                name.Null() ? std::string("NULL") : StringToUTF8(name.AsString());
        }
        std::string text;
        for (const auto& [id, name] : ordered)
            text += std::to_string(id) + "|" + name + ";";
        return text;
    }
    std::string ServerRows() { return Rows(*Run(*B, "SELECT ID, Name FROM \"Items\"")); }
    // Positions the cache cursor on the row of that ID and reads it locked into ARow.
    static void Seek(THLVCursor& ACache, THLVCursorRow& ARow, int32_t AID)
    {
        for (ACache.First(); !ACache.EoF(); ACache.Next()) {
            ACache.GetCurrentRow(ARow, false);
            if (ValueOf(ARow, ACache, u"ID").AsInteger() == AID) {
                ACache.GetCurrentRow(ARow, true);
                return;
            }
        }
        FAIL() << "no row " << AID << " in the cache";
    }
    static void Rename(THLVCursor& ACache, int32_t AID, const std::string& AName)
    {
        auto row = ACache.CreateRow(true);
        Seek(ACache, *row, AID);
        ValueOf(*row, ACache, u"Name").SetAsString(UTF8ToString(AName));
        ASSERT_TRUE(ACache.Update(*row));
    }
    static void Remove(THLVCursor& ACache, int32_t AID)
    {
        auto row = ACache.CreateRow(true);
        Seek(ACache, *row, AID);
        ASSERT_TRUE(ACache.Delete(*row));
    }
    static void Add(THLVCursor& ACache, int32_t AID, const std::string& AName)
    {
        auto row = ACache.CreateRow(true);
        ACache.InitializeRow(*row);
        ValueOf(*row, ACache, u"ID").SetAsInteger(AID);
        ValueOf(*row, ACache, u"Name").SetAsString(UTF8ToString(AName));
        ASSERT_TRUE(ACache.Insert(*row));
    }
    // The bytes of the cache's logged changes (0: none).
    static int64_t Logged(THLVCursor& ACache)
    {
        THLVMemoryStream stream(ACache.CharacterSet());
        SaveCachedUpdates(dynamic_cast<THLVLocalCursor&>(ACache), stream);
        return stream.Size() - 4;
    }

    THLVRemoteSessionManager* SessionA = nullptr;
    THLVDatabaseManager* A = nullptr;
    THLVDatabaseManager* B = nullptr;
    THLVCursor* Cursor = nullptr;
};

const std::string FiveRows = "1|row 1;2|row 2;3|row 3;4|row 4;5|row 5;";

} // namespace

TEST_F(HLVRemoteCache, EditsReachTheServerOnlyWhenAppliedAndCancelRestores)
{
    Start();
    THLVCursor& cache = *Cursor->StartCachedUpdates();
    // The copy came with one exchange (241) and holds every row, BLOBs included.
    EXPECT_EQ(Exchanges[241], 1);
    EXPECT_EQ(Rows(cache), FiveRows);
    auto row = cache.CreateRow(true);
    Seek(cache, *row, 3);
    EXPECT_EQ(ValueOf(*row, cache, u"Notes").AsString(), UTF8ToString(LongNote()));
    EXPECT_EQ(Logged(cache), 0);

    Rename(cache, 3, "three");
    Remove(cache, 1);
    Add(cache, 6, "six");
    EXPECT_EQ(Rows(cache), "2|row 2;3|three;4|row 4;5|row 5;6|six;");
    EXPECT_EQ(ServerRows(), FiveRows);
    EXPECT_EQ(Exchanges[rcApplyCachedUpdatesOnce], 0);

    Cursor->ApplyCachedUpdates(0);
    EXPECT_EQ(Exchanges[rcApplyCachedUpdatesOnce], 1);
    EXPECT_EQ(ServerRows(), "2|row 2;3|three;4|row 4;5|row 5;6|six;");
    // The BLOB of the renamed row went with it; the log is empty.
    auto notes = Run(*B, "SELECT Notes FROM \"Items\" WHERE ID = 3");
    notes->First();
    auto noteRow = notes->CreateRow(true);
    notes->GetCurrentRow(*noteRow, false);
    EXPECT_EQ(ValueOf(*noteRow, *notes, u"Notes").AsString(), UTF8ToString(LongNote()));
    EXPECT_EQ(Logged(cache), 0);
    // Nothing is applied twice.
    Cursor->ApplyCachedUpdates(0);
    EXPECT_EQ(ServerRows(), "2|row 2;3|three;4|row 4;5|row 5;6|six;");

    // Cancel: the changes are dropped and the copy holds the cursor's rows again (another session's change too,
    // once the cursor is refreshed).
    Remove(cache, 2);
    Rename(cache, 4, "four");
    Run(*B, "UPDATE \"Items\" SET Name = 'five' WHERE ID = 5");
    Cursor->Refresh();
    Cursor->CancelCachedUpdates();
    EXPECT_EQ(Logged(cache), 0);
    EXPECT_EQ(Rows(cache), "2|row 2;3|three;4|row 4;5|five;6|six;");
    Cursor->ApplyCachedUpdates(0);
    EXPECT_EQ(ServerRows(), "2|row 2;3|three;4|row 4;5|five;6|six;");

    // A second start reloads the same copy.
    EXPECT_EQ(Cursor->StartCachedUpdates(), &cache);
}

TEST_F(HLVRemoteCache, ARefusedApplyKeepsTheChangesAndALaterOneAppliesThemOnce)
{
    Start();
    THLVCursor& cache = *Cursor->StartCachedUpdates();
    Rename(cache, 2, "two");
    Add(cache, 10, "ten (cache)");
    const int64_t logged = Logged(cache);
    EXPECT_GT(logged, 0);
    // Another session takes the key first: the server refuses the whole apply and rolls it back.
    Run(*B, "INSERT INTO \"Items\" (ID, Name) VALUES (10, 'ten (server)')");
    String message;
    const int32_t code = ErrorCodeOf([&] { Cursor->ApplyCachedUpdates(0); }, &message);
    EXPECT_NE(code, 0);
    EXPECT_NE(code, 1101) << StringToUTF8(message);
    EXPECT_EQ(ServerRows(), "1|row 1;2|row 2;3|row 3;4|row 4;5|row 5;10|ten (server);");
    EXPECT_EQ(Logged(cache), logged);
    EXPECT_EQ(Rows(cache), "1|row 1;2|two;3|row 3;4|row 4;5|row 5;10|ten (cache);");

    // Fixed on the server: the next apply applies every change once and empties the log.
    Run(*B, "DELETE FROM \"Items\" WHERE ID = 10");
    Cursor->ApplyCachedUpdates(0);
    EXPECT_EQ(ServerRows(), "1|row 1;2|two;3|row 3;4|row 4;5|row 5;10|ten (cache);");
    EXPECT_EQ(Logged(cache), 0);
    Cursor->ApplyCachedUpdates(0);
    EXPECT_EQ(Count(*B, "Items"), 6);

    // MergeDuplicateInserts turns an insert of a key that is there into an update of it.
    Add(cache, 11, "eleven (cache)");
    Run(*B, "INSERT INTO \"Items\" (ID, Name) VALUES (11, 'eleven (server)')");
    Cursor->ApplyCachedUpdates(1u << aoMergeDuplicateInserts);
    EXPECT_EQ(ServerRows(), "1|row 1;2|two;3|row 3;4|row 4;5|row 5;10|ten (cache);11|eleven (cache);");
    EXPECT_EQ(Logged(cache), 0);
}

TEST_F(HLVRemoteCache, AnApplyWhoseReplyIsLostIsAppliedOnce)
{
    Relay = std::make_unique<TRelay>(Server->Port());
    ASSERT_GT(Relay->Port(), 0);
    Start(Relay->Port());
    THLVCursor& cache = *Cursor->StartCachedUpdates();
    Remove(cache, 4);
    Add(cache, 6, "six");
    // The server applies the changes and the reply is lost: the reconnect sends the apply again, and the server
    // answers it from the first run (a second run would refuse the insert of 6).
    Relay->Command("cut-reply 247");
    Cursor->ApplyCachedUpdates(0);
    EXPECT_EQ(Relay->Number("frames 247"), 2);
    EXPECT_EQ(Exchanges[rcReconnectSession], 1);
    EXPECT_EQ(Logged(cache), 0);
    const std::string applied = "1|row 1;2|row 2;3|row 3;5|row 5;6|six;";
    EXPECT_EQ(ServerRows(), applied);
    EXPECT_EQ(Rows(cache), applied);

    // No reconnect brings the reply (the application refuses it): 1101, the changes stay in the copy though the
    // server applied them. Applying the same changes again goes under the same identifier: the server answers from
    // the first run.
    Rename(cache, 2, "two");
    Add(cache, 7, "seven");
    const int64_t logged = Logged(cache);
    SessionA->SetOnReconnect([](bool& AHandled, bool& AContinue, bool&) {
        AHandled = true;
        AContinue = false;
    });
    Relay->Command("cut-reply 247");
    String message;
    EXPECT_EQ(ErrorCodeOf([&] { Cursor->ApplyCachedUpdates(0); }, &message), 1101) << StringToUTF8(message);
    EXPECT_EQ(Logged(cache), logged);
    const std::string both = "1|row 1;2|two;3|row 3;5|row 5;6|six;7|seven;";
    EXPECT_EQ(ServerRows(), both);
    SessionA->SetOnReconnect(nullptr);
    Cursor->ApplyCachedUpdates(0);
    EXPECT_EQ(Relay->Number("frames 247"), 4);
    EXPECT_EQ(Logged(cache), 0);
    EXPECT_EQ(ServerRows(), both);

    // A lost reply that the application settles with a cancel: the copy is the server's rows again.
    Remove(cache, 1);
    SessionA->SetOnReconnect([](bool& AHandled, bool& AContinue, bool&) {
        AHandled = true;
        AContinue = false;
    });
    Relay->Command("cut-reply 247");
    EXPECT_EQ(ErrorCodeOf([&] { Cursor->ApplyCachedUpdates(0); }), 1101);
    SessionA->SetOnReconnect(nullptr);
    Cursor->CancelCachedUpdates();
    EXPECT_EQ(Logged(cache), 0);
    EXPECT_EQ(Rows(cache), "2|two;3|row 3;5|row 5;6|six;7|seven;");
}

TEST_F(HLVRemoteCache, OnlyACursorOverAPrimaryKeyCaches)
{
    Start();
    Run(*A, "CREATE TABLE \"Plain\" (ID INTEGER, Name VARCHAR(20))");
    THLVCursor* plain = A->OpenTable(u"", u"Plain", false, false);
    String message;
    EXPECT_EQ(ErrorCodeOf([&] { plain->StartCachedUpdates(); }, &message), HLV_ERROR_CACHE_UPDATES);
    EXPECT_NE(message.find(u"does not have access to a primary key"), String::npos) << StringToUTF8(message);
    // Apply and cancel without a start do nothing.
    plain->ApplyCachedUpdates(0);
    plain->CancelCachedUpdates();
    EXPECT_EQ(Exchanges[rcApplyCachedUpdatesOnce], 0);
}
