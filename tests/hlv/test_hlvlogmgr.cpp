// The engine log: record layout and caps, the ring wrapping at its maximum size, reading oldest first (also the
// records before the wrap that do not fill a read block), two processes appending, and the request-code names.
#include <gtest/gtest.h>

#include <map>

#include "hlv/common/hlverror.h"
#include "hlv/common/hlvlogmgr.h"
#include "hlv/common/hlvosfilemgr.h"
#include "tests/hlv/hlvstoragetest.h"

namespace hlv {

namespace {

using hlvtest::TTestLockManager;
using hlvtest::TTestRoot;

// One session's view of a configuration's log: root, log object, lock manager and log manager on files in a folder.
struct TLogSession {
    // The initialisers take the addresses of Root, Log, Files and Locks, so the result depends on
    // the order in which the members are declared further down, not on the order written here.
    TLogSession(const hlvtest::TTempDir& ADir, int32_t ACharacterSet, int32_t AMaximumFileSize)
        : Root(ACharacterSet), Files(nullptr), Locks(&Root, &Files, ADir.Name("HLVConfig.HLVLck")),
          Manager(&Log, &Locks, &Files)
    {
        // The file manager is initialised first because Locks.Open and Manager.Open both work
        // through it. The log gets its name and parent before any lock is taken, since lock and
        // error texts quote them. File name and maximum size are set before Manager.Open.
        Files.Initialize();
        Log.SetName(u"Log");
        Log.SetParent(&Root);
        Locks.Open();
        Manager.SetFileName(ADir.Name("HLVConfig.HLVLog"));
        Manager.SetMaximumFileSize(AMaximumFileSize);
        Manager.Open();
    }

    // The description is built from the function code, so event 7 carries "event 7". The session
    // ID stays 0 unless a test has to tell several writers apart.
    void Append(int32_t AFunctionCode, int32_t ASessionID = 0)
    {
        THLVLogEvent event(&Manager);
        event.SetCategory(lcInformation);
        event.SetFunctionCode(AFunctionCode);
        event.SetSessionID(ASessionID);
        event.SetDescription(u"event " + IntegerToStr(AFunctionCode));
        Manager.LogEvent(event);
    }

    // The events' function codes (and session IDs), oldest first.
    std::vector<std::pair<int32_t, int32_t>> ReadAll()
    {
        std::vector<std::pair<int32_t, int32_t>> result;
        // One event object is refilled by First and Next, so its values are copied out before the
        // next step. On an empty log First returns false and the loop body is never entered.
        // BeginRead and EndRead keep the read lock over the whole scan, not record by record.
        THLVLogEvent event(&Manager);
        Manager.BeginRead();
        for (bool more = Manager.First(event); more; more = Manager.Next(event))
            result.emplace_back(event.FunctionCode(), event.SessionID());
        Manager.EndRead();
        return result;
    }

    // Keep this order: members are built from top to bottom and destroyed from bottom to top, so
    // the log manager goes first and the lock manager next, while the objects they point to still
    // exist.
    TTestRoot Root;
    THLVLog Log;
    THLVEngineOSFileManager Files;
    TTestLockManager Locks;
    THLVLogManager Manager;
};

// Drops the session IDs so that a result can be compared directly with Range.
std::vector<int32_t> Codes(const std::vector<std::pair<int32_t, int32_t>>& AEvents)
{
    std::vector<int32_t> codes;
    for (const auto& event : AEvents)
        codes.push_back(event.first);
    return codes;
}

// Both ends are included: Range(16, 25) gives ten values.
std::vector<int32_t> Range(int32_t AFirst, int32_t ALast)
{
    std::vector<int32_t> values;
    for (int32_t value = AFirst; value <= ALast; ++value)
        values.push_back(value);
    return values;
}

} // namespace

TEST(HLVEngineLog, RecordLayoutAndCaps)
{
    hlvtest::TTempDir dir;
    // Both passes use the same folder and file name but different record sizes, which is why each
    // pass ends by dropping its log.
    for (int32_t characterSet : {0, 1}) {
        TLogSession session(dir, characterSet, 16777216);
        const int32_t recordSize = characterSet == 0 ? 512 : 1024;
        ASSERT_EQ(session.Manager.RecordSize(), recordSize);
        THLVLogEvent event(&session.Manager);
        event.SetCategory(lcError);
        event.SetFunctionCode(33);
        event.SetErrorCode(601);
        // Each text is longer than its cap, so the loaded event shows where the record cuts it.
        // The caps of the other texts add up to 10 + 30 + 30 + 30 + 60 + 16 = 176 characters,
        // which leaves the ANSI description 443 - 176 = 267 of its 400.
        event.SetDescription(String(400, u'd'));
        event.SetDateTime(63870000000000LL);
        event.SetVersion(Currency(23600));
        event.SetBuild(1);
        event.SetProductType(String(20, u'p'));
        event.SetUserName(String(40, u'u'));
        event.SetProcessName(String(40, u'r'));
        event.SetThreadID(77);
        event.SetSessionID(5);
        event.SetSessionName(String(40, u's'));
        event.SetSessionDescription(String(80, u'e'));
        event.SetAddress(String(20, u'a'));
        event.SetEncrypted(true);
        EXPECT_EQ(event.CategoryName(), u"Error");
        EXPECT_EQ(event.FunctionName(), u"Open Database");

        THLVMemoryStream stream(characterSet);
        // Save and Load must both move the stream by exactly one record, however long the texts
        // are, because slots are found by multiplying the record size.
        event.Save(stream);
        EXPECT_EQ(stream.Position(), recordSize);
        EXPECT_EQ(stream.Size(), recordSize);
        stream.SetPosition(0);
        THLVLogEvent loaded(&session.Manager);
        loaded.Load(stream);
        EXPECT_EQ(stream.Position(), recordSize);
        // Every text at its cap; in ANSI the description gives way so that the record fits its 512 bytes.
        EXPECT_EQ(loaded.Description().size(), characterSet == 0 ? 443u - 176u : 300u);
        EXPECT_EQ(loaded.ProductType(), String(10, u'p'));
        EXPECT_EQ(loaded.UserName(), String(30, u'u'));
        EXPECT_EQ(loaded.ProcessName(), String(30, u'r'));
        EXPECT_EQ(loaded.SessionName(), String(30, u's'));
        EXPECT_EQ(loaded.SessionDescription(), String(60, u'e'));
        EXPECT_EQ(loaded.Address(), String(16, u'a'));
        EXPECT_EQ(loaded.DateTime(), 63870000000000LL);
        EXPECT_EQ(loaded.Version().Scaled, 23600);
        EXPECT_EQ(loaded.ThreadID(), 77);
        EXPECT_TRUE(loaded.Encrypted());
        THLVLogEvent copy(&session.Manager);
        copy.Assign(loaded);
        // The loaded name is thirty small letters; the same length in capitals changes nothing but
        // the case.
        copy.SetUserName(String(30, u'U'));
        EXPECT_TRUE(copy.Compare(loaded)); // texts compare without case
        copy.SetThreadID(78);
        EXPECT_FALSE(copy.Compare(loaded));
        session.Manager.Drop();
    }
}

TEST(HLVEngineLog, RingWrapsAndReadsOldestFirst)
{
    hlvtest::TTempDir dir;
    {
        // The maximum size is 4 bytes plus a whole number of records, here ten of 1024 bytes.
        TLogSession session(dir, 1, 4 + 10 * 1024); // ten slots
        EXPECT_TRUE(session.ReadAll().empty());
        for (int32_t code = 1; code <= 7; ++code)
            session.Append(code);
        EXPECT_EQ(Codes(session.ReadAll()), Range(1, 7));
        // Event n lands in slot (n - 1) % 10 + 1, so event 25 is in slot 5 and event 16 in slot 6.
        for (int32_t code = 8; code <= 25; ++code)
            session.Append(code);
        // Events 16 to 25 remain, the oldest in slot 6, the slot the next event takes.
        EXPECT_EQ(session.Manager.NextEventNumber(), 6);
        EXPECT_EQ(Codes(session.ReadAll()), Range(16, 25));
    }
    {
        // A lower maximum between runs: the next append that would pass it cuts the file after the newest record
        // (slot 5, event 25) and starts again at slot 1.
        TLogSession session(dir, 1, 4 + 5 * 1024);
        // The file starts with events 21 to 25 in slots 1 to 5 and 16 to 20 in slots 6 to 10.
        // Event 26 cuts off the second group and replaces 21; event 27 then replaces 22. Reading
        // therefore starts at slot 3 with event 23.
        session.Append(26);
        EXPECT_EQ(session.Manager.NextEventNumber(), 2);
        session.Append(27);
        EXPECT_EQ(session.Manager.FullFileName(), dir.Name("HLVConfig.HLVLog"));
        EXPECT_EQ(session.Files.FileSize(dir.Name("HLVConfig.HLVLog")), 4 + 5 * 1024);
        EXPECT_EQ(Codes(session.ReadAll()), std::vector<int32_t>({23, 24, 25, 26, 27}));
    }
}

TEST(HLVEngineLog, RecordsBeforeTheWrapThatDoNotFillABlock)
{
    // A read block holds 31 Unicode records; a ring of 40 after 50 events has 30 records before the end of the file.
    hlvtest::TTempDir dir;
    TLogSession session(dir, 1, 4 + 40 * 1024);
    // Events 41 to 50 overwrite slots 1 to 10, so reading starts at slot 11 and meets 30 records,
    // one fewer than a block, before it has to go on at slot 1.
    for (int32_t code = 1; code <= 50; ++code)
        session.Append(code);
    EXPECT_EQ(Codes(session.ReadAll()), Range(11, 50));
    // ANSI records: 63 to a block.
    hlvtest::TTempDir ansiDir;
    TLogSession ansi(ansiDir, 0, 4 + 100 * 512);
    // Here events 101 to 170 fill slots 1 to 70, and 71 to 100 stay behind them: again 30 records
    // before the end, less than half a block.
    for (int32_t code = 1; code <= 170; ++code)
        ansi.Append(code);
    EXPECT_EQ(Codes(ansi.ReadAll()), Range(71, 170));
}

TEST(HLVEngineLog, ReadOnlyLogAndChanges)
{
    hlvtest::TTempDir dir;
    TLogSession writer(dir, 1, 16777216);
    int changes = 0;
    // The handler has run by the time LogEvent returns, so the counter can be checked straight
    // after the append.
    writer.Manager.SetLogEventsChanged([&](THLVLog*) { ++changes; });
    writer.Append(1);
    EXPECT_EQ(changes, 1);
    // A second session on the same files, with its own log object and therefore its own lock
    // state.
    TLogSession reader(dir, 1, 16777216);
    reader.Manager.BeginRead();
    EXPECT_TRUE(LockStateIncluded(reader.Log.LockState(), lsReadLocked));
    reader.Manager.BeginRead(); // nested: counted only
    reader.Manager.EndRead();
    EXPECT_TRUE(LockStateIncluded(reader.Log.LockState(), lsReadLocked));
    reader.Manager.EndRead();
    EXPECT_EQ(reader.Log.LockState(), 0);
    // No event has been added since the reader last looked; the writer's next append turns the
    // answer to true.
    EXPECT_FALSE(reader.Manager.CheckForChanges());
    writer.Append(2);
    EXPECT_TRUE(reader.Manager.CheckForChanges());

    reader.Log.SetReadOnly(true);
    THLVLogEvent event(&reader.Manager);
    // LogEvent has to throw here; getting past it counts as a failure. The refused event leaves no
    // record, as the final read shows, and reading still works on a read-only log.
    try {
        reader.Manager.LogEvent(event);
        ADD_FAILURE() << "no error";
    } catch (const EHLVException& error) {
        EXPECT_EQ(error.ErrorCode(), 101);
        EXPECT_EQ(error.ErrorMsg(), u"There was an error updating the log Log (The file is read-only)");
    }
    EXPECT_EQ(Codes(reader.ReadAll()), std::vector<int32_t>({1, 2}));
}

TEST(HLVEngineLog, TwoProcessesAppend)
{
    hlvtest::TTempDir dir;
    // Together the two processes write 240 events into 150 slots, so the ring wraps once while
    // both are appending.
    constexpr int32_t slots = 150;
    constexpr int32_t perProcess = 120;
    hlvtest::TPipe start;
    std::vector<pid_t> children;
    for (int32_t sessionID : {1, 2}) {
        // The session is built inside the child: an open file inherited through fork would share
        // its open-file-description locks with the parent, and the processes would not exclude
        // each other. The session ID is captured by value because it is the loop's own variable.
        children.push_back(hlvtest::ForkChild([&, sessionID]() -> int {
            TLogSession session(dir, 1, 4 + slots * 1024);
            // Waits after opening the session, so that start-up time does not keep the two runs of
            // appends apart. The parent sends once for each child.
            start.Receive();
            for (int32_t i = 1; i <= perProcess; ++i)
                session.Append(i, sessionID);
            return 0;
        }));
    }
    start.Send();
    start.Send();
    for (pid_t child : children)
        EXPECT_EQ(hlvtest::WaitChild(child), 0);

    TLogSession reader(dir, 1, 4 + slots * 1024);
    const auto events = reader.ReadAll();
    ASSERT_EQ(events.size(), static_cast<size_t>(slots));
    // 240 - 150 + 1 = 91, the slot holding the oldest event.
    EXPECT_EQ(reader.Manager.NextEventNumber(), 2 * perProcess - slots + 1);
    // Each process's events are in its own order, the newest of each is there, and nothing is torn.
    std::map<int32_t, int32_t> last;
    // A missing map entry starts at 0, below the first code of 1. The strict comparison also
    // catches an event that is read twice.
    for (const auto& [code, sessionID] : events) {
        ASSERT_TRUE(sessionID == 1 || sessionID == 2) << sessionID;
        EXPECT_GT(code, last[sessionID]);
        last[sessionID] = code;
    }
    // This holds for any interleaving: at most 120 events of the other process can follow a
    // process's last one, too few to push it out of 150 slots.
    EXPECT_EQ(last[1], perProcess);
    EXPECT_EQ(last[2], perProcess);
}

TEST(HLVEngineLog, RequestCodeNames)
{
    EXPECT_EQ(RequestCodeToName(0), u"None");
    EXPECT_EQ(RequestCodeToName(1), u"Open Session");
    // A number without an entry gives "None", just like 0 and negative codes, while a user
    // function is named with its number.
    EXPECT_EQ(RequestCodeToName(9), u"None");
    EXPECT_EQ(RequestCodeToName(80), u"Grant Privilege(s)");
    EXPECT_EQ(RequestCodeToName(214), u"Set to Sequence #");
    EXPECT_EQ(RequestCodeToName(303), u"Get Server Date/Time");
    EXPECT_EQ(RequestCodeToName(500), u"Logged Event");
    EXPECT_EQ(RequestCodeToName(247), u"Apply Cached Updates Once");
    EXPECT_EQ(RequestCodeToName(800), u"Ping Server");
    EXPECT_EQ(RequestCodeToName(9999), u"General Callback Response");
    EXPECT_EQ(RequestCodeToName(-5), u"None");
    EXPECT_EQ(RequestCodeToName(10005), u"User Function [10005]");
    int named = 0;
    // The range takes in 9999, which has its own name, and stops short of user function codes such
    // as 10005, which would count as named too.
    for (int32_t code = 1; code < 10000; ++code)
        if (RequestCodeToName(code) != u"None")
            ++named;
    EXPECT_EQ(named, 205); // 206 entries with "None" itself
    THLVLogCategories categories = 0;
    IncludeLogCategory(categories, lcError);
    EXPECT_TRUE(IsLogCategoryIncluded(categories, lcError));
    EXPECT_FALSE(IsLogCategoryIncluded(categories, lcWarning));
}

} // namespace hlv
