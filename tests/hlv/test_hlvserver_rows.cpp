// The engine server's cursor requests that carry rows and values, through the codec's client side: find, locate,
// ranges and row values; row locks and row changes; cursor streams, cached updates, import and export; and the
// cursor descriptions that an older client reads in its own version's form.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "hlv/common/hlvdbmgr.h"
#include "hlv/common/hlvstring.h"
#include "hlv/db/cursor/hlvlocalcache.h"
#include "hlv/db/cursor/hlvlocalcursor.h"
#include "hlv/sql/hlvparam.h"
#include "tests/hlv/hlvservertest.h"

using namespace hlv;
using hlvtest::TClient;
using hlvtest::TServer;

namespace {

int32_t ColumnPosition(THLVCursor& ACursor, const String& AName)
{
    for (int32_t i = 0; i < ACursor.Columns().Count(); ++i)
        if (ACursor.Columns().GetColumn(i)->GetName() == AName)
            return i;
    return -1;
}

// The client's picture of a server cursor: the lists of the open-table reply, an active index of the client's
// choosing, and rows made over those columns.
class TRemoteCursor : public THLVCursor {
public:
    TRemoteCursor() : THLVCursor(u"remote", 1, false, false) {}
    int32_t GetActiveIndex() override { return FActive; }
    void Use(int32_t AIndex)
    {
        THLVCursor::SetActiveIndex(AIndex);
        FActive = AIndex;
    }
    // The lists as the server wrote them for a client of AVersion.
    void ReadLists(THLVMessageCodec& AIn, Currency AVersion, bool ACursorColumns)
    {
        Columns().SetCatalogVersion(AVersion);
        Columns().Load(AIn.Stream());
        if (ACursorColumns)
            CursorColumns().Load(AIn.Stream());
        Indexes().SetCatalogVersion(AVersion);
        Indexes().Load(AIn.Stream());
    }
    int32_t Position(const String& AName) { return ColumnPosition(*this, AName); }
    int32_t IndexNumber(int32_t AType)
    {
        for (int32_t i = 0; i < Indexes().Count(); ++i)
            if (Indexes().GetIndex(i)->IndexType() == AType)
                return i;
        return -1;
    }

private:
    int32_t FActive = -1;
};

// What a positioning request answers: the state, the rows of the block and the found flag.
struct TRows {
    THLVCursorState State;
    THLVRowsBlock Block;
    std::vector<std::unique_ptr<THLVCursorRow>> Rows;
    bool Found = false;
};

class HLVServerRows : public ::testing::Test {
protected:
    HLVServerRows() : Server("rows"), Client(Server.Server, Server.Server.ListeningPort()) {}

    void SetUp() override
    {
        THLVConnectReply reply;
        ASSERT_EQ(Client.Connect(reply), 0);
        ASSERT_EQ(Client.Login(u"Administrator", u"pw"), 0);
        const int32_t config = OpenDatabase(Client, u"Configuration");
        const std::string path = (Server.Folder / "sales").string();
        const std::string files = (Server.Folder / "files").string();
        std::filesystem::create_directories(files);
        Run(Client, config, u"CREATE DATABASE \"Sales\" PATH '" + UTF8ToString(path) + u"'");
        Run(Client, config, u"CREATE STORE \"Files\" AS LOCAL PATH '" + UTF8ToString(files) + u"'");
        Sales = OpenDatabase(Client, u"Sales");
        for (const char16_t* table : {u"Items", u"Copy"})
            Run(Client, Sales, String(u"CREATE TABLE \"") + table +
                                   u"\" (\"ID\" INTEGER NOT NULL, \"Name\" VARCHAR(20), \"Qty\" INTEGER, "
                                   u"PRIMARY KEY (\"ID\"))");
        Run(Client, Sales, u"CREATE INDEX \"ByName\" ON \"Items\" (\"Name\")");
        for (int i = 1; i <= 10; ++i)
            Run(Client, Sales, FormatText(u"INSERT INTO \"Items\" VALUES (%s, 'N%s', %s)",
                                          {IntegerToStr(i), IntegerToStr(100 + i).substr(1), IntegerToStr(i * 10)}));
    }

    // Row locks wait 10 ms once, not the default 15 x 100 ms.
    static void QuickRowLocks(TClient& AClient)
    {
        THLVRowLockingRequest locking{0, 1, 10, false};
        ASSERT_EQ(AClient.Request(rcSetSessionRowLocking, [&](THLVMessageCodec& c) { locking.Transfer(c); }), 0);
    }

    static int32_t OpenDatabase(TClient& AClient, const String& AName) { return AClient.OpenDatabase(AName); }

    static void Run(TClient& AClient, int32_t ADatabase, const String& ASQL)
    {
        ASSERT_EQ(AClient.Execute(ADatabase, ASQL), 0)
            << StringToUTF8(AClient.Message) << " " << StringToUTF8(ASQL);
    }

    // Opens the table for AClient; ACursor gets the lists of the reply.
    int32_t OpenTable(TClient& AClient, int32_t ADatabase, const String& ATable, TRemoteCursor& ACursor)
    {
        THLVOpenTableRequest open;
        open.DatabaseHandle = ADatabase;
        open.TableName = ATable;
        int32_t handle = 0;
        EXPECT_EQ(AClient.Request(rcOpenTable, [&](THLVMessageCodec& c) { open.Transfer(c); },
                                  [&](THLVMessageCodec& c) {
                                      c.Field(handle);
                                      bool readOnly = false;
                                      c.Field(readOnly);
                                      ACursor.ReadLists(c, ProtocolVersion(HLVProtocolVersion), true);
                                      THLVCursorState state;
                                      state.Transfer(c);
                                  }),
                  0)
            << StringToUTF8(AClient.Message);
        return handle;
    }

    // A positioning request and its state + rows reply (read into rows of ACursor).
    int32_t Position(TClient& AClient, int32_t ACode, TRemoteCursor& ACursor, int32_t AHandle,
                     const std::function<void(THLVMessageCodec&)>& AFields, TRows& AResult, bool AWithFound = false)
    {
        return AClient.Request(
            ACode,
            [&](THLVMessageCodec& c) {
                c.Field(AHandle);
                AFields(c);
            },
            [&](THLVMessageCodec& c) {
                AResult.State.Transfer(c);
                AResult.Block.Transfer(c, 1 << 24);
                if (AWithFound)
                    c.Field(AResult.Found);
                THLVMemoryStream block(1);
                block.Write(AResult.Block.Rows.data(), static_cast<int64_t>(AResult.Block.Rows.size()));
                block.SetPosition(0);
                AResult.Rows.clear();
                while (block.Available() > 0) {
                    const int32_t number = block.ReadInteger();
                    auto row = ACursor.CreateRow(false);
                    row->Load(block);
                    EXPECT_EQ(row->Number(), number);
                    AResult.Rows.push_back(std::move(row));
                }
            });
    }

    // The synchronize block of a row of the client (its bookmark under the cursor's active index), and rows to read.
    static void Sync(THLVMessageCodec& c, THLVCursorRow* ARow, int32_t ARowsToRead)
    {
        THLVSynchronizeFlags flags;
        if (ARow != nullptr) {
            ARow->ResetBookmarkValues();
            c.Values(ARow->BookmarkValues());
        } else {
            int32_t none = 0;
            c.Field(none);
            c.Field(none);
            flags.BOF = true;
        }
        flags.Transfer(c);
        c.Field(ARowsToRead);
    }

    int32_t Int(THLVCursorRow& ARow, const String& AColumn, TRemoteCursor& ACursor)
    {
        return ARow.Values().Items(ACursor.Position(AColumn))->AsInteger();
    }

    std::vector<int32_t> IDs(TRows& ARows, TRemoteCursor& ACursor)
    {
        std::vector<int32_t> ids;
        for (auto& row : ARows.Rows)
            ids.push_back(Int(*row, u"ID", ACursor));
        return ids;
    }

    TServer Server;
    TClient Client;
    int32_t Sales = 0;
};

} // namespace

// Find by key (exact and nearest), ranges, locate on any columns and row values, under the primary key and under an
// index chosen later; values of a bad count are an error reply that leaves the cursor usable.
TEST_F(HLVServerRows, FindLocateRangesAndRowValues)
{
    TRemoteCursor remote;
    int32_t cursor = OpenTable(Client, Sales, u"Items", remote);
    ASSERT_GT(cursor, 0);
    int32_t primary = remote.IndexNumber(HLV_INDEX_PRIMARY_KEY);
    int32_t byName = remote.IndexNumber(HLV_INDEX_PLAIN);
    ASSERT_GE(primary, 0);
    ASSERT_GE(byName, 0);
    TRows rows;
    ASSERT_EQ(Position(Client, rcSetActiveIndex, remote, cursor, [&](THLVMessageCodec& c) {
                  c.Field(primary);
                  Sync(c, nullptr, 3);
              }, rows),
              0)
        << StringToUTF8(Client.Message);
    remote.Use(primary);
    EXPECT_EQ(rows.State.ActiveIndex, primary);
    EXPECT_EQ(IDs(rows, remote), (std::vector<int32_t>{1, 2, 3}));

    // Find by key: the key values typed by the active index, a row ID, then nearest match and case.
    const auto find = [&](int32_t AID, bool ANearest) {
        THLVContainedCursorKeyValues key(&remote);
        key.Items(0)->SetAsInteger(AID);
        THLVFindOptions options{ANearest, false};
        EXPECT_EQ(Position(Client, rcFindRowByKey, remote, cursor, [&](THLVMessageCodec& c) {
                      c.Values(key);
                      options.Transfer(c);
                      Sync(c, rows.Rows.empty() ? nullptr : rows.Rows[0].get(), 2);
                  }, rows, true),
                  0)
            << StringToUTF8(Client.Message);
    };
    find(7, false);
    EXPECT_TRUE(rows.Found);
    EXPECT_EQ(IDs(rows, remote), (std::vector<int32_t>{7, 8}));
    find(70, false);
    EXPECT_FALSE(rows.Found);

    // A range from 3 to 5.
    {
        THLVContainedCursorKeyValues start(&remote), end(&remote);
        start.Items(0)->SetAsInteger(3);
        end.Items(0)->SetAsInteger(5);
        ASSERT_EQ(Position(Client, rcSetRange, remote, cursor, [&](THLVMessageCodec& c) {
                      c.Values(start);
                      c.Values(end);
                      Sync(c, nullptr, 10);
                  }, rows),
                  0)
            << StringToUTF8(Client.Message);
        EXPECT_TRUE(rows.State.RangeInEffect);
        EXPECT_EQ(rows.State.RowCount, 3);
        EXPECT_EQ(IDs(rows, remote), (std::vector<int32_t>{3, 4, 5}));
        ASSERT_EQ(Position(Client, rcCancelRange, remote, cursor, [&](THLVMessageCodec& c) { Sync(c, nullptr, 1); },
                           rows),
                  0);
        EXPECT_EQ(rows.State.RowCount, 10);
    }

    // Locate on Qty (a column outside the index) and on Name with a partial, case-insensitive value.
    const auto locate = [&](const String& AColumn, const String& AValue, int32_t APartial, bool ACaseInsensitive) {
        auto columns = remote.GetColumnsForNames(AColumn);
        THLVContainedCursorColumnValues values(columns.get());
        values.Items(0)->SetAsString(AValue);
        THLVLocateOptions options{APartial, ACaseInsensitive};
        EXPECT_EQ(Position(Client, rcLocateRow, remote, cursor, [&](THLVMessageCodec& c) {
                      c.Columns(*columns);
                      c.Values(values);
                      options.Transfer(c);
                      Sync(c, nullptr, 1);
                  }, rows, true),
                  0)
            << StringToUTF8(Client.Message);
    };
    locate(u"Qty", u"90", 0, false);
    EXPECT_TRUE(rows.Found);
    EXPECT_EQ(IDs(rows, remote), (std::vector<int32_t>{9}));
    locate(u"Name", u"n0", 2, true);
    EXPECT_TRUE(rows.Found);
    EXPECT_EQ(IDs(rows, remote), (std::vector<int32_t>{1}));
    locate(u"Qty", u"91", 0, false);
    EXPECT_FALSE(rows.Found);

    // Set to row values: the client's row 6 as its column area.
    ASSERT_EQ(Position(Client, rcSetToSequenceNumber, remote, cursor, [&](THLVMessageCodec& c) {
                  int32_t six = 6, one = 1;
                  c.Field(six);
                  c.Field(one);
              }, rows),
              0);
    ASSERT_EQ(IDs(rows, remote), (std::vector<int32_t>{6}));
    auto six = std::move(rows.Rows[0]);
    ASSERT_EQ(Position(Client, rcFirstRow, remote, cursor, [&](THLVMessageCodec& c) { Sync(c, nullptr, 1); }, rows), 0);
    ASSERT_EQ(Position(Client, rcSetToRowValues, remote, cursor, [&](THLVMessageCodec& c) {
                  six->Values().Save(c.Stream(), false);
                  int32_t two = 2;
                  c.Field(two);
              }, rows),
              0)
        << StringToUTF8(Client.Message);
    EXPECT_EQ(IDs(rows, remote), (std::vector<int32_t>{6, 7}));

    // More key values than the index has: an error reply, and the cursor goes on as before.
    THLVContainedCursorKeyValues tooMany(&remote);
    tooMany.Items(0)->SetAsInteger(1);
    EXPECT_NE(Position(Client, rcFindRowByKey, remote, cursor, [&](THLVMessageCodec& c) {
                  c.Stream().WriteInteger(3);
                  for (int i = 0; i < 3; ++i)
                      tooMany.Items(0)->Save(c.Stream());
                  c.Stream().WriteInteger(0);
                  THLVFindOptions().Transfer(c);
                  Sync(c, nullptr, 1);
              }, rows, true),
              0);
    find(4, false);
    EXPECT_TRUE(rows.Found);

    // Under the index chosen later the client's bookmark is a Name: Next from N03 reads N04 on.
    ASSERT_EQ(Position(Client, rcSetActiveIndex, remote, cursor, [&](THLVMessageCodec& c) {
                  c.Field(byName);
                  Sync(c, nullptr, 3);
              }, rows),
              0)
        << StringToUTF8(Client.Message);
    remote.Use(byName);
    ASSERT_EQ(IDs(rows, remote), (std::vector<int32_t>{1, 2, 3}));
    ASSERT_EQ(Position(Client, rcNextRow, remote, cursor, [&](THLVMessageCodec& c) { Sync(c, rows.Rows[2].get(), 2); },
                       rows),
              0)
        << StringToUTF8(Client.Message);
    EXPECT_EQ(IDs(rows, remote), (std::vector<int32_t>{4, 5}));
}

// A new row from the server, inserted; updated with a new key; locked against a second session, unlocked, and
// deleted; a cancel and the current row with its lock.
TEST_F(HLVServerRows, RowLocksAndChanges)
{
    TRemoteCursor remote;
    int32_t cursor = OpenTable(Client, Sales, u"Items", remote);
    int32_t primary = remote.IndexNumber(HLV_INDEX_PRIMARY_KEY);
    TRows rows;
    ASSERT_EQ(Position(Client, rcSetActiveIndex, remote, cursor, [&](THLVMessageCodec& c) {
                  c.Field(primary);
                  Sync(c, nullptr, 1);
              }, rows),
              0);
    remote.Use(primary);

    // Initialize Row: a client of 2.36 gets the row with flags and the BLOB section.
    auto row = remote.CreateRow(false);
    ASSERT_EQ(Client.Request(rcInitializeRow, [&](THLVMessageCodec& c) { c.Field(cursor); },
                             [&](THLVMessageCodec& c) {
                                 c.Row(*row, true, true);
                                 EXPECT_EQ(c.Stream().Available(), 0);
                             }),
              0)
        << StringToUTF8(Client.Message);
    row->Values().Items(remote.Position(u"ID"))->SetAsInteger(11);
    row->Values().Items(remote.Position(u"Name"))->SetAsString(u"N11");
    row->Values().Items(remote.Position(u"Qty"))->SetAsInteger(110);
    ASSERT_EQ(Position(Client, rcInsertRow, remote, cursor, [&](THLVMessageCodec& c) {
                  c.Row(*row, true, true);
                  int32_t one = 1;
                  c.Field(one);
              }, rows),
              0)
        << StringToUTF8(Client.Message);
    EXPECT_EQ(rows.State.RowCount, 11);
    ASSERT_EQ(IDs(rows, remote), (std::vector<int32_t>{11}));

    // Update the key: the row is read with its lock (as an edit starts), then the server reads the row's new values
    // and finds the row by the client's bookmark (the old key), which travels apart from them.
    ASSERT_EQ(Position(Client, rcGetCurrentRow, remote, cursor, [&](THLVMessageCodec& c) {
                  c.Row(*rows.Rows[0], false, true);
                  Sync(c, rows.Rows[0].get(), 1);
              }, rows),
              0)
        << StringToUTF8(Client.Message);
    THLVCursorRow& eleven = *rows.Rows[0];
    auto changed = remote.CreateRow(false);
    changed->Assign(eleven);
    changed->ResetBookmarkValues();
    eleven.ResetBookmarkValues();
    changed->Values().Items(remote.Position(u"ID"))->SetAsInteger(12);
    ASSERT_EQ(Position(Client, rcUpdateRow, remote, cursor, [&](THLVMessageCodec& c) {
                  c.Row(*changed, true, true);
                  Sync(c, &eleven, 1);
              }, rows),
              0)
        << StringToUTF8(Client.Message);
    ASSERT_EQ(IDs(rows, remote), (std::vector<int32_t>{12}));
    EXPECT_EQ(rows.State.RowCount, 11);
    const std::unique_ptr<THLVCursorRow> kept = std::move(rows.Rows[0]);
    THLVCursorRow& twelve = *kept;

    // A second session waits briefly for row locks; it cannot lock the row this session holds.
    TClient other(Server.Server, Server.Server.ListeningPort());
    THLVConnectReply reply;
    ASSERT_EQ(other.Connect(reply), 0);
    ASSERT_EQ(other.Login(u"Administrator", u"pw"), 0);
    QuickRowLocks(other);
    QuickRowLocks(Client);
    TRemoteCursor otherRemote;
    int32_t otherCursor = OpenTable(other, OpenDatabase(other, u"Sales"), u"Items", otherRemote);
    const auto lock = [&](TClient& AClient, int32_t AHandle, THLVCursorRow& ARow, int32_t ACode) {
        return AClient.Request(ACode, [&](THLVMessageCodec& c) {
            c.Field(AHandle);
            c.Row(ARow, false, true);
            if (ACode == rcLockRow)
                THLVLockRowOptions{1, 10}.Transfer(c);
        });
    };
    ASSERT_EQ(lock(Client, cursor, twelve, rcLockRow), 0) << StringToUTF8(Client.Message);
    EXPECT_NE(lock(other, otherCursor, twelve, rcLockRow), 0);
    ASSERT_EQ(lock(Client, cursor, twelve, rcUnlockRow), 0) << StringToUTF8(Client.Message);
    ASSERT_EQ(lock(other, otherCursor, twelve, rcLockRow), 0) << StringToUTF8(other.Message);
    EXPECT_NE(lock(Client, cursor, twelve, rcLockRow), 0);
    ASSERT_EQ(other.Request(rcUnlockAllRows, [&](THLVMessageCodec& c) { c.Field(otherCursor); }),
              0);

    // The current row read with its lock: the other session cannot lock it meanwhile; Cancel Row releases it.
    ASSERT_EQ(Position(Client, rcGetCurrentRow, remote, cursor, [&](THLVMessageCodec& c) {
                  c.Row(twelve, false, true);
                  Sync(c, &twelve, 1);
              }, rows),
              0)
        << StringToUTF8(Client.Message);
    ASSERT_EQ(IDs(rows, remote), (std::vector<int32_t>{12}));
    EXPECT_NE(lock(other, otherCursor, twelve, rcLockRow), 0);
    ASSERT_EQ(lock(Client, cursor, twelve, rcCancelRow), 0) << StringToUTF8(Client.Message);
    EXPECT_EQ(lock(other, otherCursor, twelve, rcLockRow), 0) << StringToUTF8(other.Message);
    EXPECT_EQ(lock(other, otherCursor, twelve, rcUnlockRow), 0) << StringToUTF8(other.Message);

    // Delete: the row count goes back to 10 and the rows block stands on the next row (none after 12).
    ASSERT_EQ(Position(Client, rcDeleteRow, remote, cursor, [&](THLVMessageCodec& c) {
                  c.Row(twelve, false, true);
                  Sync(c, &twelve, 1);
              }, rows),
              0)
        << StringToUTF8(Client.Message);
    EXPECT_EQ(rows.State.RowCount, 10);
}

// Save To Stream from one table, Load From Stream into another; cached updates made by a local cache applied
// through the server; export to a store file and import back; a file name outside the store is refused.
TEST_F(HLVServerRows, StreamsCachedUpdatesImportAndExport)
{
    TRemoteCursor items, copy;
    int32_t itemsCursor = OpenTable(Client, Sales, u"Items", items);
    int32_t copyCursor = OpenTable(Client, Sales, u"Copy", copy);
    TBytes saved;
    TRows rows;
    ASSERT_EQ(Client.Request(rcSaveToStream,
                             [&](THLVMessageCodec& c) {
                                 c.Field(itemsCursor);
                                 Sync(c, nullptr, 1);
                             },
                             [&](THLVMessageCodec& c) {
                                 c.Bytes(saved, 1 << 24);
                                 rows.State.Transfer(c);
                             }),
              0)
        << StringToUTF8(Client.Message);
    EXPECT_GT(saved.size(), 10u);
    EXPECT_EQ(rows.State.RowCount, 10);
    ASSERT_EQ(Position(Client, rcLoadFromStream, copy, copyCursor, [&](THLVMessageCodec& c) {
                  c.Bytes(saved, 1 << 24);
                  Sync(c, nullptr, 20);
              }, rows),
              0)
        << StringToUTF8(Client.Message);
    EXPECT_EQ(rows.State.RowCount, 10);
    EXPECT_EQ(IDs(rows, copy).size(), 10u);
    // A count beyond the body.
    EXPECT_EQ(Client.Request(rcLoadFromStream, [&](THLVMessageCodec& c) {
                  c.Field(copyCursor);
                  c.Stream().WriteInteger(1 << 20);
              }),
              HLVErrorInvalidRequest);

    // Cached updates: a local session's cache of Copy inserts one row and deletes another; the log travels.
    TBytes updates;
    int32_t deleted = 0;
    {
        THLVLocalSessionManager local(&Server.Server, false, false);
        local.Open(u"test", u"cache", u"");
        local.Login(u"Administrator", u"pw");
        THLVDatabaseManager* database = local.OpenDatabase(u"Sales", ltShared);
        std::unique_ptr<THLVCursor> table(database->OpenTable(u"", u"Copy", false, false));
        auto& cache = *dynamic_cast<THLVLocalCursor*>(table->StartCachedUpdates());
        auto row = cache.CreateRow(false);
        cache.InitializeRow(*row);
        row->Values().Items(ColumnPosition(cache, u"ID"))->SetAsInteger(50);
        row->Values().Items(ColumnPosition(cache, u"Name"))->SetAsString(u"N50");
        row->Values().Items(ColumnPosition(cache, u"Qty"))->SetAsInteger(500);
        ASSERT_TRUE(cache.Insert(*row));
        cache.First();
        cache.GetCurrentRow(*row, true);
        deleted = row->Values().Items(ColumnPosition(cache, u"ID"))->AsInteger();
        ASSERT_TRUE(cache.Delete(*row));
        THLVMemoryStream stream(1);
        SaveCachedUpdates(cache, stream);
        updates.assign(stream.Memory(), stream.Memory() + stream.Size());
        table.reset();
        local.Close();
    }
    const auto apply = [&](const TBytes& AUpdates) {
        return Position(Client, rcApplyCachedUpdates, copy, copyCursor, [&](THLVMessageCodec& c) {
            THLVApplyOptions().Transfer(c);
            c.Stream().Write(AUpdates.data(), static_cast<int64_t>(AUpdates.size()));
            Sync(c, nullptr, 20);
        }, rows);
    };
    // A record size beyond the updates: refused before anything is applied.
    TBytes broken = updates;
    broken[7] = 0x7f;
    EXPECT_NE(apply(broken), 0);
    ASSERT_EQ(apply(updates), 0) << StringToUTF8(Client.Message);
    EXPECT_EQ(rows.State.RowCount, 10);
    const std::vector<int32_t> ids = IDs(rows, copy);
    EXPECT_EQ(std::count(ids.begin(), ids.end(), 50), 1);
    EXPECT_EQ(std::count(ids.begin(), ids.end(), deleted), 0);
    EXPECT_NE(deleted, 50);

    // 247 carries an identifier: the outcome of its run answers a repeat. A refusal (50 is there now) is given again
    // after 50 went, without applying; a success is not applied a second time (the insert would be refused).
    const auto applyOnce = [&](int64_t AID) {
        return Position(Client, rcApplyCachedUpdatesOnce, copy, copyCursor, [&](THLVMessageCodec& c) {
            c.Field(AID);
            THLVApplyOptions().Transfer(c);
            c.Stream().Write(updates.data(), static_cast<int64_t>(updates.size()));
            Sync(c, nullptr, 20);
        }, rows);
    };
    const int32_t refused = applyOnce(7);
    EXPECT_NE(refused, 0);
    const String refusal = Client.Message;
    Run(Client, Sales, u"DELETE FROM \"Copy\" WHERE ID = 50");
    EXPECT_EQ(applyOnce(7), refused);
    EXPECT_EQ(Client.Message, refusal);
    ASSERT_EQ(applyOnce(8), 0) << StringToUTF8(Client.Message);
    ASSERT_EQ(applyOnce(8), 0) << StringToUTF8(Client.Message);
    const std::vector<int32_t> once = IDs(rows, copy);
    EXPECT_EQ(std::count(once.begin(), once.end(), 50), 1);
    EXPECT_EQ(rows.State.RowCount, 10);

    // Export Items to a store file and import it into Copy (primary keys 1..10 against 2..10 and 50: one row new).
    const auto transfer = [&](int32_t ACode, int32_t AHandle, TRemoteCursor& ARemote, const String& AFile) {
        THLVTransferRequest request;
        request.FileName = AFile;
        request.StoreName = u"Files";
        request.Options.Encoding = 0;
        request.Options.Headers = true;
        return Position(Client, ACode, ARemote, AHandle, [&](THLVMessageCodec& c) {
            request.Transfer(c);
            Sync(c, nullptr, 1);
        }, rows);
    };
    ASSERT_EQ(transfer(rcExportToFile, itemsCursor, items, u"items.csv"), 0) << StringToUTF8(Client.Message);
    std::ifstream exported(Server.Folder / "files" / "items.csv");
    int lines = 0;
    for (std::string line; std::getline(exported, line);)
        ++lines;
    EXPECT_EQ(lines, 11);
    Run(Client, Sales, u"DELETE FROM \"Copy\"");
    ASSERT_EQ(transfer(rcImportFromFile, copyCursor, copy, u"items.csv"), 0) << StringToUTF8(Client.Message);
    EXPECT_EQ(rows.State.RowCount, 10);
    EXPECT_EQ(transfer(rcExportToFile, itemsCursor, items, u"../outside.csv"), HLVErrorInvalidRequest);
    EXPECT_FALSE(std::filesystem::exists(Server.Folder / "outside.csv"));
}

// A client of 1.05 gets the open-table reply in its own form: no read-only flag, no cursor columns, and columns
// without the fields of later versions; its lists read whole and the state after them is right.
TEST_F(HLVServerRows, CursorDescriptionsInTheClientsVersion)
{
    TClient old(Server.Server, Server.Server.ListeningPort());
    THLVConnectRequest connect;
    connect.ClientVersion = ProtocolVersion(10500);
    connect.ProcessName = u"old";
    connect.ThreadID = 1;
    THLVConnectReply reply;
    ASSERT_EQ(old.Request(rcConnectSession, [&](THLVMessageCodec& c) { connect.Transfer(c); },
                          [&](THLVMessageCodec& c) {
                              c.SetPeerVersion(connect.ClientVersion);
                              reply.Transfer(c);
                          }),
              0);
    ASSERT_EQ(old.Login(u"Administrator", u"pw"), 0);
    const int32_t sales = OpenDatabase(old, u"Sales");
    THLVOpenTableRequest open;
    open.DatabaseHandle = sales;
    open.TableName = u"Items";
    TRemoteCursor remote;
    THLVCursorState state;
    int64_t left = -1;
    ASSERT_EQ(old.Request(rcOpenTable, [&](THLVMessageCodec& c) { open.Transfer(c); },
                          [&](THLVMessageCodec& c) {
                              int32_t handle = 0;
                              c.Field(handle);
                              remote.ReadLists(c, ProtocolVersion(10500), false);
                              state.Transfer(c);
                              left = c.Stream().Available();
                          }),
              0)
        << StringToUTF8(old.Message);
    EXPECT_EQ(left, 0);
    EXPECT_EQ(state.RowCount, 10);
    EXPECT_EQ(state.TotalRowCount, 10);
    EXPECT_GE(remote.Position(u"Qty"), 2);
    EXPECT_EQ(remote.Indexes().Count(), 2);
}

// The codec's gates of the new messages: an apply-options of a client before 2.29 is the one flag
// IgnoreMissingUpdates; lock options travel from 2.04.
TEST(HLVCodecRows, VersionGatesOfRowMessages)
{
    const auto roundTrip = [](int64_t AVersion, const std::function<void(THLVMessageCodec&)>& AWrite,
                              const std::function<void(THLVMessageCodec&)>& ARead) {
        THLVMemoryStream stream(1);
        THLVMessageCodec out(stream, true, ProtocolVersion(AVersion));
        AWrite(out);
        const int64_t size = stream.Size();
        stream.SetPosition(0);
        THLVMessageCodec in(stream, false, ProtocolVersion(AVersion));
        ARead(in);
        return size;
    };
    THLVApplyOptions sent{true, true, true}, read;
    EXPECT_EQ(roundTrip(22800, [&](THLVMessageCodec& c) { sent.Transfer(c); }, [&](THLVMessageCodec& c) { read.Transfer(c); }),
              1);
    EXPECT_FALSE(read.MergeDuplicateInserts);
    EXPECT_TRUE(read.IgnoreMissingUpdates);
    EXPECT_EQ(roundTrip(22900, [&](THLVMessageCodec& c) { sent.Transfer(c); }, [&](THLVMessageCodec& c) { read.Transfer(c); }),
              3);
    EXPECT_TRUE(read.MergeDuplicateInserts && read.InsertMissingUpdates);
    THLVLockRowOptions lock{3, 50}, lockRead;
    EXPECT_EQ(roundTrip(20300, [&](THLVMessageCodec& c) { lock.Transfer(c); }, [&](THLVMessageCodec& c) { lockRead.Transfer(c); }),
              0);
    EXPECT_EQ(lockRead.RetryCount, -1);
    EXPECT_TRUE(RowRecordHasBlobs(ProtocolVersion(20600)));
    EXPECT_FALSE(RowRecordHasBlobs(ProtocolVersion(20700)));
    EXPECT_TRUE(RowRecordHasBlobs(ProtocolVersion(20800)));
    // An import request whose column count runs past the body.
    THLVMemoryStream stream(1);
    stream.WriteString(u"f");
    stream.WriteString(u"s");
    stream.WriteInteger(1 << 30);
    stream.SetPosition(0);
    THLVMessageCodec in(stream, false, ProtocolVersion(HLVProtocolVersion));
    THLVTransferRequest transfer;
    EXPECT_THROW(transfer.Transfer(in), EHLVException);
}

// Bodies cut short or filled with noise after a valid cursor handle: every one gets a reply (an error or a result),
// the server stays up and the cursor still reads (once the range that noise may have set is cancelled).
TEST_F(HLVServerRows, TruncatedAndNoisyBodiesGetReplies)
{
    TRemoteCursor remote;
    int32_t cursor = OpenTable(Client, Sales, u"Items", remote);
    QuickRowLocks(Client);
    uint32_t seed = 12345;
    const auto next = [&] {
        seed = seed * 1103515245u + 12345u;
        return static_cast<uint8_t>(seed >> 16);
    };
    const int32_t codes[] = {rcSetToRowValues, rcLocateRow,    rcFindRowByKey,  rcSetRange,      rcLockRow,
                             rcUnlockRow,      rcGetCurrentRow, rcInsertRow,     rcUpdateRow,     rcDeleteRow,
                             rcCancelRow,      rcLoadFromStream, rcSaveToStream, rcApplyCachedUpdates,
                             rcImportFromFile, rcExportToFile};
    int32_t answered = 0;
    for (int32_t code : codes)
        for (int32_t length : {0, 1, 3, 4, 7, 12, 24, 40, 64, 120}) {
            std::vector<uint8_t> noise(static_cast<size_t>(length));
            for (auto& byte : noise)
                byte = next();
            const int32_t result = Client.Request(code, [&](THLVMessageCodec& c) {
                c.Field(cursor);
                if (!noise.empty())
                    c.Stream().Write(noise.data(), static_cast<int64_t>(noise.size()));
            });
            EXPECT_GE(result, 0) << code;
            ++answered;
        }
    EXPECT_EQ(answered, 160);
    TRows rows;
    ASSERT_EQ(Position(Client, rcCancelRange, remote, cursor, [&](THLVMessageCodec& c) { Sync(c, nullptr, 1); }, rows),
              0)
        << StringToUTF8(Client.Message);
    ASSERT_EQ(Position(Client, rcFirstRow, remote, cursor, [&](THLVMessageCodec& c) {
                  int32_t one = 1;
                  c.Field(one);
              }, rows),
              0)
        << StringToUTF8(Client.Message);
    EXPECT_EQ(rows.Rows.size(), 1u);
}
