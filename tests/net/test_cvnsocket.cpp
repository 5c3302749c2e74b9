// Sockets: error texts, the send batch and its 65,536-byte rule, receiving (Read, ReadPartial, ReadStream), error
// handlers, waking a blocked socket, name resolution, and the client socket against a loopback listener.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>

#include <atomic>
#include <cerrno>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "foundation/cvnos.h"
#include "net/cvnsecsocket.h"
#include "net/cvnsocket.h"
#include "net/cvnsrvsocket.h"
#include "sockettesthelpers.h"

namespace {

using namespace sockettest;

// A byte pattern whose position is visible in every byte, so that lost or reordered chunks show.
std::string Pattern(size_t ASize, char ASeed = 0)
{
    // The pattern repeats after 251 bytes, because 7 and 251 share no factor. A 65,536-byte chunk
    // is no multiple of that (65536 % 251 = 25), so dropping one shifts every byte behind it. With
    // seed 1 the data starts 1, 8, 15, and index 36 wraps to 253 % 251 = 2.
    std::string data(ASize, '\0');
    for (size_t i = 0; i < ASize; ++i)
        data[i] = static_cast<char>((i * 7 + static_cast<size_t>(ASeed)) % 251);
    return data;
}

// A temporary file with the given content, removed at the end of the test.
class TTempFile {
public:
    explicit TTempFile(const std::string& AContent) : FName(GetTempFileName(u""))
    {
        // The stream is a temporary, so it is flushed and closed at the end of this statement,
        // before a test opens the file by name.
        std::ofstream(StringToUTF8(FName), std::ios::binary) << AContent;
    }
    ~TTempFile() { ::unlink(StringToUTF8(FName).c_str()); }
    const String& Name() const { return FName; }
    // A fatal assertion needs a function returning void, and it leaves only this method, not the
    // test that called it.
    void Truncate(off_t ASize) { ASSERT_EQ(::truncate(StringToUTF8(FName).c_str(), ASize), 0); }

private:
    String FName;
};

// An I/O manager over one end of a socket pair; the other end is drained by a thread of the test.
class TSocketPairIO {
public:
    // The I/O manager gets a raw pointer, so the socket manager must exist first. The write
    // callback captures this and fills Sends, which ties it to this object's address.
    TSocketPairIO()
    {
        auto [mine, theirs] = SocketPair();
        FPeer = theirs;
        Manager = std::make_unique<TCVNSocketManager>(mine);
        IO.SetSocketManager(Manager.get());
        IO.SetOnWrite([this](int32_t ANumBytes) { Sends.push_back(ANumBytes); });
    }
    // The thread is joined before its descriptor is closed. This also covers a test that returns
    // early from a failed assertion: destroying a thread that is still joinable would end the
    // process.
    ~TSocketPairIO()
    {
        StopDraining();
        if (FPeer >= 0)
            ::close(FPeer);
    }
    int Peer() const { return FPeer; }
    void ClosePeer()
    {
        ::close(FPeer);
        // The value -1 tells the destructor that the descriptor is already closed; a second close
        // could hit an unrelated descriptor that got the same number.
        FPeer = -1;
    }

    // Reads everything the peer side receives, on a thread, until the code under test disconnects.
    void StartDraining()
    {
        // The thread writes Drained without a lock, so a test may read it only after StopDraining
        // has joined the thread.
        FDrainer = std::thread([this] { Drained = RecvUntilClosed(FPeer); });
    }
    void StopDraining()
    {
        // Disconnect has to come before the join, because the drainer returns only once it sees
        // the end of the stream. After the join the thread is no longer joinable, so the
        // destructor's second call does nothing, and a pair that was never drained keeps its
        // connection.
        if (FDrainer.joinable()) {
            Manager->Disconnect();
            FDrainer.join();
        }
    }

    // Declared before IO, hence destroyed after it: the pointer that IO holds stays valid for the
    // whole life of IO.
    std::unique_ptr<TCVNSocketManager> Manager;
    TCVNSocketIOManager IO;
    std::vector<int32_t> Sends; // the byte count of each send
    std::string Drained;

private:
    int FPeer = -1;
    std::thread FDrainer;
};

TEST(SocketError, TextNamesTheSystemMessageCodeAndCall)
{
    // The expected number 104 is the Linux value of ECONNRESET. FAIL is reached only if nothing
    // was raised.
    try {
        RaiseSocketError(ECONNRESET, u"recv");
        FAIL();
    } catch (const ECVNSocketException& e) {
        EXPECT_EQ(e.ErrorCode(), ECONNRESET);
        EXPECT_EQ(e.Message(), u"Socket error: " + GetOSErrorMessage(ECONNRESET) + u" (104), on API 'recv'");
    }
}

// ---- Send batches -------------------------------------------------------------------------------------------------

struct TPiece {
    // Selects which write call of the I/O manager the test loop makes for this piece.
    TCVNSocketIOType Type;
    size_t Size;
};

struct TBatchCase {
    const char* Name;
    std::vector<TPiece> Pieces;
    // The byte counts the write callback must report, in order. Their sum equals the sum of the
    // piece sizes.
    std::vector<int32_t> Sends;
};

TEST(SocketIO, SendBatchGathersUpTo65536BytesAndStreamsLargerPieces)
{
    // Worked example, the large file between small texts: the 100 buffered bytes leave with the
    // first chunk (100 + 65536 = 65636), two full chunks follow, and 200000 - 3 * 65536 = 3392
    // bytes remain. That rest goes out by itself, and the closing 10 bytes form their own send.
    // The stream of 131072 bytes is exactly two chunks and must not cause an empty third send.
    const std::vector<TBatchCase> cases = {
        {"exactly the limit in one piece", {{itAnsiText, 65536}}, {65536}},
        {"one byte more streams in chunks", {{itAnsiText, 65537}}, {65536, 1}},
        {"small pieces totalling the limit", {{itAnsiText, 100}, {itUnicodeText, 65436}}, {65536}},
        // The chunk limit does not count what the buffer holds: the crossing piece joins it whole when it is short.
        {"crossing piece shorter than a chunk", {{itAnsiText, 100}, {itFile, 65437}}, {65537}},
        {"large file between small texts",
         {{itAnsiText, 100}, {itFile, 200000}, {itAnsiText, 10}},
         {65636, 65536, 65536, 3392, 10}},
        {"large stream", {{itStream, 131072}, {itAnsiText, 5}}, {65536, 65536, 5}},
        // An open file goes with sendfile(): the text before it leaves first (held back for it), the file in one go.
        {"file handle between small texts",
         {{itAnsiText, 100}, {itFileHandle, 200000}, {itAnsiText, 10}},
         {100, 200000, 10}},
        // Memory of the caller: a large piece leaves with the buffered text before it in one gathering send (a
        // socket pair takes it in parts, which still count as one send); a small one joins the buffer.
        {"large memory between small texts",
         {{itAnsiText, 100}, {itMemory, 200000}, {itAnsiText, 10}},
         {200100, 10}},
        {"large memory alone", {{itMemory, 70000}}, {70000}},
        {"small memory joins the buffer", {{itAnsiText, 100}, {itMemory, 1000}, {itAnsiText, 10}}, {1110}},
    };
    for (const TBatchCase& c : cases) {
        SCOPED_TRACE(c.Name);
        // A new pair for each case, so that Sends and Drained start empty.
        TSocketPairIO pair;
        // These containers own what the pieces refer to. They live outside the piece loop because
        // the batch still needs the files, streams, handles and memory when EndWrite runs.
        std::vector<std::unique_ptr<TTempFile>> files;
        std::vector<std::unique_ptr<TCVNMemoryStream>> streams;
        std::vector<int> handles;
        std::vector<std::string> memories;
        memories.reserve(c.Pieces.size()); // the pieces borrow their bytes: no reallocation may move them
        std::string expected;
        std::vector<std::pair<int64_t, int64_t>> progress;
        pair.IO.SetOnProgress([&progress](int64_t ALoaded, int64_t ATotal, bool&) {
            progress.emplace_back(ALoaded, ATotal);
        });
        // The drainer must run before EndWrite: a socket pair buffers a limited amount, and
        // without a reader a large send would block for good.
        pair.StartDraining();

        pair.IO.BeginWrite();
        char seed = 0;
        for (const TPiece& piece : c.Pieces) {
            // Each piece gets its own seed, so two pieces sent in the wrong order differ even when
            // their sizes match. The string ends with the loop pass, so text has to be copied by
            // Write, while a memory piece needs the longer-lived copy in memories.
            const std::string data = Pattern(piece.Size, ++seed);
            switch (piece.Type) {
            case itAnsiText:
                pair.IO.Write(std::string_view(data));
                expected += data;
                break;
            case itUnicodeText: {
                // Two-byte UTF-8 characters: the size counts bytes, not characters.
                ASSERT_EQ(piece.Size % 2, 0u);
                // For the 65436-byte piece this makes 32718 characters, each encoded as C3 A9.
                const String text(piece.Size / 2, u'\u00E9');
                pair.IO.Write(std::u16string_view(text));
                expected += StringToUTF8(text);
                break;
            }
            case itFile:
                files.push_back(std::make_unique<TTempFile>(data));
                pair.IO.WriteFile(files.back()->Name());
                expected += data;
                break;
            case itFileHandle:
                files.push_back(std::make_unique<TTempFile>(data));
                handles.push_back(::open(StringToUTF8(files.back()->Name()).c_str(), O_RDONLY | O_CLOEXEC));
                ASSERT_GE(handles.back(), 0);
                // Offset and length are given explicitly, here the whole file. The descriptor
                // stays with the caller, who closes it after the batch.
                pair.IO.WriteFileHandle(handles.back(), 0, static_cast<int64_t>(data.size()));
                expected += data;
                break;
            case itStream:
                streams.push_back(std::make_unique<TCVNMemoryStream>());
                streams.back()->WriteBuffer(data.data(), static_cast<int64_t>(data.size()));
                pair.IO.WriteStream(streams.back().get());
                expected += data;
                break;
            case itMemory:
                memories.push_back(data);
                pair.IO.WriteBytes(memories.back().data(), static_cast<int64_t>(data.size()));
                expected += data;
                break;
            }
        }
        pair.IO.EndWrite();
        // Joins the drainer, which makes Drained complete and readable from this thread.
        pair.StopDraining();
        for (int handle : handles)
            ::close(handle);

        EXPECT_EQ(pair.Sends, c.Sends);
        // Compared inside EXPECT_TRUE so that a mismatch does not print hundreds of thousands of
        // bytes.
        EXPECT_TRUE(pair.Drained == expected) << "the bytes differ";
        ASSERT_FALSE(progress.empty());
        // The last report must show loaded equal to total, and both equal to the bytes of the
        // whole batch, whichever way each piece was sent.
        EXPECT_EQ(progress.back().first, static_cast<int64_t>(expected.size()));
        EXPECT_EQ(progress.back().second, static_cast<int64_t>(expected.size()));
    }
}

// A subclass that changes how bytes leave (as the TLS manager does) never gets sendfile() or the gathering send: its
// file and memory pieces pass through its send buffer, where it sees every byte.
TEST(SocketIO, FileHandlePiecesOfASubclassPassThroughTheSendBuffer)
{
    class TTransformingIO : public TCVNSocketIOManager {
    public:
        // Records the buffer before the inherited call, so Flushed holds the content as it was on
        // entry, in the order of the flushes.
        int64_t FlushSendBuffer() override
        {
            Flushed += std::string(reinterpret_cast<const char*>(FSendBufferStream->Memory()),
                                   static_cast<size_t>(FSendBufferStream->Size()));
            return TCVNSocketIOManager::FlushSendBuffer();
        }
        std::string Flushed;
    };
    auto [mine, theirs] = SocketPair();
    TCVNSocketManager manager(mine);
    TTransformingIO io;
    io.SetSocketManager(&manager);
    const std::string data = Pattern(150000, 7);
    TTempFile file(data);
    const int handle = ::open(StringToUTF8(file.Name()).c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(handle, 0);
    std::string drained;
    // The descriptor is passed through an init capture because C++17 does not let a lambda capture
    // a structured binding by name.
    std::thread drainer([&drained, peer = theirs] { drained = RecvUntilClosed(peer); });
    const std::string memory = Pattern(90000, 9);
    io.BeginWrite();
    io.Write("head:");
    // Only a part of the file, from an offset.
    io.WriteFileHandle(handle, 1000, 100000);
    io.WriteBytes(memory.data(), static_cast<int64_t>(memory.size()));
    io.EndWrite();
    // Ends the stream for the drainer; joining first would wait forever.
    manager.Disconnect();
    drainer.join();
    ::close(handle);
    ::close(theirs);
    // 5 + 100000 + 90000 = 190005 bytes. Equality with Flushed shows that each of them went
    // through the overridden method, equality with drained that they also reached the peer in
    // order.
    const std::string expected = "head:" + data.substr(1000, 100000) + memory;
    EXPECT_TRUE(io.Flushed == expected);
    EXPECT_TRUE(drained == expected);
}

TEST(SocketIO, ProgressHandlerThatAbortsStopsTheBatch)
{
    TSocketPairIO pair;
    TTempFile file(Pattern(1 << 20));
    // The first report (65536) stays below the bound and the second (131072) reaches it, so two of
    // the file's 16 chunks leave and the text queued behind the file does not.
    pair.IO.SetOnProgress([](int64_t ALoaded, int64_t, bool& AAborted) { AAborted = ALoaded >= 131072; });
    pair.StartDraining();

    pair.IO.BeginWrite();
    pair.IO.WriteFile(file.Name());
    pair.IO.Write("never sent");
    // An abort is not raised as an exception: EndWrite returns normally, and Aborted tells the
    // caller that the batch is incomplete.
    pair.IO.EndWrite();
    pair.StopDraining();

    EXPECT_TRUE(pair.IO.Aborted());
    EXPECT_EQ(pair.Sends, (std::vector<int32_t>{65536, 65536}));
    EXPECT_EQ(pair.Drained.size(), 131072u);
    EXPECT_TRUE(pair.Drained == Pattern(1 << 20).substr(0, 131072));
}

TEST(SocketIO, FileThatShrankAfterItWasAddedFailsTheBatch)
{
    // Exactly the announced bytes go out (a Content-Length depends on it): fewer is a failure, never a short answer.
    for (const size_t size : {size_t(1000), size_t(200000)}) {
        // The two sizes take different routes: 1000 bytes fit into the send buffer, 200000 are
        // streamed in chunks. Both must notice the missing bytes.
        SCOPED_TRACE(size);
        TSocketPairIO pair;
        TTempFile file(Pattern(size));
        pair.StartDraining();
        pair.IO.BeginWrite();
        pair.IO.WriteFile(file.Name());
        // The size was fixed when WriteFile added the piece, but the content is read in EndWrite.
        // Cutting the file in between leaves 10 bytes where 1000 or 200000 were announced.
        file.Truncate(10);
        try {
            pair.IO.EndWrite();
            FAIL() << "no failure";
        } catch (const Exception& e) {
            EXPECT_NE(e.Message().find(u"Stream read failure"), String::npos) << e.what();
        }
    }
}

TEST(SocketIO, WriteFileOfAMissingFileRaises)
{
    // No socket manager is set, so adding pieces must work without a connection. Neither the
    // failed file nor the empty texts, empty name and null stream may leave a piece behind.
    TCVNSocketIOManager io;
    io.BeginWrite();
    EXPECT_THROW(io.WriteFile(u"/nonexistent/file.txt"), Exception);
    io.Write(u"");
    io.Write("");
    io.WriteFile(u"");
    io.WriteStream(nullptr);
    EXPECT_EQ(io.PendingPieces(), 0);
}

// ---- Receiving ----------------------------------------------------------------------------------------------------

TEST(SocketIO, ReadReturnsDataRaisesAfterPeerCloseAndReturnsFalseAfterTimeout)
{
    TSocketPairIO pair;
    // The old content proves that Read replaces the value and does not append to it.
    AnsiString value = "stale";

    ASSERT_TRUE(SendAll(pair.Peer(), "hello"));
    EXPECT_TRUE(pair.IO.Read(value, 5));
    EXPECT_EQ(value, "hello");

    // Set again so that the empty result below can only come from Read, which clears the value on
    // a timeout too.
    value = "stale";
    EXPECT_FALSE(pair.IO.Read(value, 1));
    EXPECT_EQ(value, "");

    ASSERT_TRUE(SendAll(pair.Peer(), "last"));
    pair.ClosePeer();
    EXPECT_TRUE(pair.IO.Read(value, 5)); // what arrived before the close is still delivered
    EXPECT_EQ(value, "last");
    // A closed peer must be distinguishable from a quiet one: a timeout returns false, a close
    // raises with ECONNRESET.
    try {
        pair.IO.Read(value, 5);
        FAIL() << "a closed peer was read as data";
    } catch (const ECVNSocketException& e) {
        EXPECT_EQ(e.ErrorCode(), ECONNRESET);
        EXPECT_NE(e.Message().find(u"on API 'recv'"), String::npos);
    }
}

TEST(SocketIO, ReadPartialCopiesOnlyTheFreeSpaceAndKeepsTheRest)
{
    TSocketPairIO pair;
    ASSERT_TRUE(SendAll(pair.Peer(), "0123456789"));

    // The index counts from 1. With 6 characters and index 3 there is room for 6 - 3 + 1 = 4
    // bytes, which fill positions 3 to 6. The index then stands at 7, one past the end, which is
    // still valid and means full.
    AnsiString buffer = "xx....";
    int32_t index = 3;
    ASSERT_TRUE(pair.IO.ReadPartial(buffer, index, 5));
    EXPECT_EQ(buffer, "xx0123");
    EXPECT_EQ(index, 7);

    // A full buffer copies nothing and consumes nothing.
    ASSERT_TRUE(pair.IO.ReadPartial(buffer, index, 5));
    EXPECT_EQ(index, 7);
    // Of the 10 bytes received 4 were copied; the other 6 stay in the receive buffer and are
    // handed out by the next Read.
    EXPECT_EQ(pair.IO.UnreadCount(), 6);

    AnsiString rest;
    ASSERT_TRUE(pair.IO.Read(rest, 5));
    EXPECT_EQ(rest, "456789");

    // An index outside the buffer is refused before anything is read.
    for (int32_t bad : {0, -5, 8}) {
        // A copy, since ReadPartial takes the index by reference. For 6 characters the valid range
        // is 1 to 7, so 0 and 8 are the nearest values outside it.
        int32_t at = bad;
        EXPECT_THROW(pair.IO.ReadPartial(buffer, at, 1), ECVNSocketException) << bad;
    }
}

TEST(SocketIO, ReadStreamWritesAtThePositionAndEmptiesOnTimeout)
{
    TSocketPairIO pair;
    TCVNMemoryStream stream;
    stream.WriteBuffer("ab", 2);
    ASSERT_TRUE(SendAll(pair.Peer(), "cde"));
    // The stream stands at position 2 after the first write, so the received bytes follow "ab"
    // without overwriting it.
    ASSERT_TRUE(pair.IO.ReadStream(stream, 5));
    EXPECT_EQ(stream.Size(), 5);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(stream.Memory()), 5), "abcde");

    // A timeout empties the whole stream, including the bytes the caller had put there before.
    EXPECT_FALSE(pair.IO.ReadStream(stream, 1));
    EXPECT_EQ(stream.Size(), 0);
}

TEST(SocketIO, ReceiveBufferHoldsAtMost65536BytesPerFill)
{
    TSocketPairIO pair;
    // Sent from a thread because 200000 bytes may not fit into the socket's buffers while nobody
    // reads. At 65536 per fill at least four reads are needed.
    std::thread writer([&pair] { SendAll(pair.Peer(), Pattern(200000)); });
    std::string all;
    AnsiString part;
    while (all.size() < 200000) {
        ASSERT_TRUE(pair.IO.Read(part, 5));
        ASSERT_LE(part.size(), 65536u);
        all += part;
    }
    writer.join();
    EXPECT_TRUE(all == Pattern(200000));
}

// ---- Socket manager -----------------------------------------------------------------------------------------------

TEST(SocketManager, ErrorHandlerThatClearsTheCodeMakesSendReturnMinusOne)
{
    auto [mine, theirs] = SocketPair();
    TCVNSocketManager manager(mine);
    ::close(theirs);

    EXPECT_THROW(manager.SendBuffer("x", 1), ECVNSocketException); // EPIPE, and no SIGPIPE

    std::vector<TCVNSocketError> seen;
    // The handler receives the code by reference. Setting it to 0 marks the error as handled, and
    // SendBuffer then returns -1 where it raised before.
    manager.SetOnErrorEvent([&seen](TCVNObject*, TCVNSocketManager*, TCVNSocketError AError, int32_t& ACode) {
        seen.push_back(AError);
        EXPECT_EQ(ACode, EPIPE);
        ACode = 0;
    });
    EXPECT_EQ(manager.SendBuffer("x", 1), -1);
    EXPECT_EQ(seen, std::vector<TCVNSocketError>{eeSend});
    // LastErrorCode keeps the original code although the handler cleared its own, so the caller
    // can still learn the reason.
    EXPECT_EQ(manager.LastErrorCode(), EPIPE);
}

TEST(SocketManager, InterruptAndDisconnectWakeABlockedReceiveFromAnotherThread)
{
    for (const bool disconnect : {false, true}) {
        SCOPED_TRACE(disconnect ? "Disconnect" : "Interrupt");
        auto [mine, theirs] = SocketPair();
        TCVNSocketManager manager(mine);
        // Starts at a value the call cannot return for a 16-byte buffer, so the 0 checked below
        // must come from ReceiveBuffer.
        std::atomic<int32_t> received{99};
        std::thread reader([&] {
            char buffer[16];
            manager.WaitForData(0); // without limit
            received = manager.ReceiveBuffer(buffer, sizeof(buffer));
        });
        // Gives the reader time to block in WaitForData. A missed wake-up shows as a join that
        // does not return, because the wait has no limit.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        if (disconnect)
            manager.Disconnect();
        else
            manager.Interrupt();
        reader.join();
        EXPECT_EQ(received.load(), 0);
        if (disconnect) {
            // The descriptor was closed by the reader as it left (or at once when it had already left).
            EXPECT_EQ(manager.Socket(), -1);
            // Asks the system about the old number, so it proves that the descriptor itself was
            // closed and not just forgotten by the manager. It holds as long as nothing opens a
            // new descriptor in between, which could reuse the number.
            EXPECT_EQ(::fcntl(mine, F_GETFD), -1);
        }
        ::close(theirs);
    }
}

TEST(SocketManager, ListenOnAPortInUseRaisesOnBindAndLeavesNoSocket)
{
    TCVNSocketManager first;
    // Port 0 lets the system choose a free port, which LocalPort then reports.
    first.Listen(u"", u"127.0.0.1", u"", 0, false);
    const int32_t port = first.LocalPort();
    ASSERT_GT(port, 0);

    TCVNSocketManager second;
    try {
        second.Listen(u"", u"127.0.0.1", u"", port, false);
        FAIL();
    } catch (const ECVNSocketException& e) {
        EXPECT_EQ(e.ErrorCode(), EADDRINUSE);
        EXPECT_NE(e.Message().find(u"on API 'bind'"), String::npos);
    }
    // A failed bind must release the socket that had already been created for it.
    EXPECT_EQ(second.Socket(), -1);
    EXPECT_FALSE(second.Connected());
    EXPECT_THROW(first.Listen(u"", u"127.0.0.1", u"", 0, false), ECVNSocketException); // already listening
}

TEST(SocketManager, NamesThatDoNotResolveRaiseInsteadOfMeaningAnyAddress)
{
    // A label over 63 characters fails in the resolver itself, without a name-server query.
    const String unresolvable = String(70, u'a') + u".invalid";
    EXPECT_THROW(TCVNSocketManager::LookupName(unresolvable), ECVNSocketException);

    TCVNSocketManager manager;
    // Each pair fills either the name or the address. 300 is out of range for an address byte, so
    // that text is no valid IPv4 address either.
    for (const auto& [name, address] : std::vector<std::pair<String, String>>{{unresolvable, u""},
                                                                              {u"", u"300.1.2.3"},
                                                                              {u"", u"not an address"}}) {
        try {
            manager.Listen(name, address, u"", 0, false);
            FAIL() << "listening on " << StringToUTF8(name + address);
        } catch (const ECVNSocketException& e) {
            EXPECT_NE(e.Message().find(u"on API 'getaddrinfo'"), String::npos) << e.what();
        }
        // The same manager is used for all three attempts, so each failure has to leave it ready
        // for another Listen.
        EXPECT_EQ(manager.Socket(), -1);
    }
    for (const String& any : {String(u""), String(u"0.0.0.0")}) {
        TCVNSocketManager listener;
        listener.Listen(u"", any, u"", 0, false);
        EXPECT_EQ(listener.LocalAddress(), u"0.0.0.0");
    }
    // LookupName returns the address in network byte order, hence htonl, while LookupService
    // returns the port in host order. An unknown service gives 0 and does not raise, unlike an
    // unknown name.
    EXPECT_EQ(TCVNSocketManager::LookupName(u"localhost"), htonl(INADDR_LOOPBACK));
    EXPECT_EQ(TCVNSocketManager::LookupService(u"8080"), 8080);
    EXPECT_EQ(TCVNSocketManager::LookupService(u"no-such-service-name"), 0);
}

TEST(SocketManager, RaiseOpenFileLimitReachesTheHardLimit)
{
    // The limit belongs to the process, so it stays raised for the tests that run afterwards.
    const int64_t limit = RaiseOpenFileLimit();
    rlimit now{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &now), 0);
    EXPECT_EQ(now.rlim_cur, now.rlim_max);
    EXPECT_EQ(static_cast<rlim_t>(limit), now.rlim_cur);
}

// ---- Client socket ------------------------------------------------------------------------------------------------

TEST(ClientSocket, OpenWithoutAddressRaisesAndLeavesNoSocket)
{
    TCVNClientSocket client;
    client.SetPort(80);
    try {
        client.Open();
        FAIL();
    } catch (const ECVNSocketException& e) {
        EXPECT_EQ(e.Message(), u"No socket address specified");
    }
    EXPECT_FALSE(client.Opened());
    EXPECT_EQ(client.SocketManager().Socket(), -1);
}

TEST(ClientSocket, ConnectsReadsWritesCountsAndCloses)
{
    TCVNSocketManager listener;
    listener.Listen(u"", u"127.0.0.1", u"", 0, false);

    TCVNClientSocket client;
    std::vector<std::string> events;
    client.SetOnConnecting([&events](TCVNObject*, TCVNSocketManager*) { events.push_back("connecting"); });
    client.SetOnConnect([&events](TCVNObject*, TCVNSocketManager*) { events.push_back("connect"); });
    client.SetOnDisconnect([&events](TCVNObject*, TCVNSocketManager*) { events.push_back("disconnect"); });
    client.SetAddress(u"127.0.0.1");
    client.SetPort(listener.LocalPort());
    // Connecting works before Accept is called, on the same thread: the system completes the
    // handshake for a listening socket and queues the connection.
    client.Open(true);
    ASSERT_TRUE(client.Opened());
    EXPECT_EQ(client.RemoteAddress(), u"127.0.0.1");
    EXPECT_EQ(events, (std::vector<std::string>{"connecting", "connect"}));

    try {
        // Checked while the connection is open; the refusal must leave it usable, as the exchange
        // below shows.
        client.SetPort(81);
        FAIL();
    } catch (const ECVNSocketException& e) {
        EXPECT_EQ(e.Message(), u"Cannot perform this operation when the socket is open");
    }

    const int peer = listener.Accept();
    ASSERT_GE(peer, 0);
    client.BeginWrite();
    client.Write(u"h\u00E9llo ");
    client.Write("world");
    client.EndWrite();
    // The accented letter takes two bytes in UTF-8, so the 11 characters make 7 + 5 = 12 bytes,
    // the number the statistics report as well.
    EXPECT_EQ(RecvExact(peer, 12), "h\xC3\xA9llo world");
    ASSERT_TRUE(SendAll(peer, "answer"));
    AnsiString answer;
    ASSERT_TRUE(client.Read(answer, 5));
    EXPECT_EQ(answer, "answer");

    TCVNSocketStatistics statistics;
    client.GetStatistics(statistics);
    EXPECT_EQ(statistics.TotalWrites, 12);
    EXPECT_EQ(statistics.TotalReads, 6);
    // Reading the statistics resets the counters, so a second call with no traffic in between
    // returns zeros.
    client.GetStatistics(statistics);
    EXPECT_EQ(statistics.TotalWrites, 0);
    EXPECT_EQ(statistics.TotalReads, 0);

    client.Close();
    EXPECT_FALSE(client.Opened());
    EXPECT_EQ(events.back(), "disconnect");
    EXPECT_TRUE(ClosedByPeer(peer));
    ::close(peer);
}

TEST(ClientSocket, RefusedConnectionRaisesOnConnect)
{
    // A port that was just free: nothing listens there.
    int32_t port;
    {
        // The probe's listening socket closes at the end of this block, which frees the port but
        // keeps its number.
        TCVNSocketManager probe;
        probe.Listen(u"", u"127.0.0.1", u"", 0, false);
        port = probe.LocalPort();
    }
    TCVNClientSocket client;
    client.SetHost(u"localhost");
    client.SetPort(port);
    try {
        client.Open();
        FAIL();
    } catch (const ECVNSocketException& e) {
        EXPECT_EQ(e.ErrorCode(), ECONNREFUSED);
        EXPECT_NE(e.Message().find(u"on API 'connect'"), String::npos);
    }
    EXPECT_FALSE(client.Opened());
    EXPECT_EQ(client.SocketManager().Socket(), -1);
}

TEST(SecureSockets, AreRefusedWhileNoTLSLayerIsAvailable)
{
    // The TLS layer is there by default; without its factory a secure socket must never fall back to plain.
    ASSERT_TRUE(SecureSocketsAvailable());
    SetSecureSocketIOManagerFactory(nullptr);
    // The factory is shared by the whole process. Restoring it in a destructor also works when an
    // assertion leaves the test early; otherwise later tests would find no TLS layer.
    struct TRestore {
        ~TRestore() { RegisterSecureSocketIOManager(); }
    } restore;
    ASSERT_FALSE(SecureSocketsAvailable());
    try {
        // The client is refused in its constructor, before any address or connection is involved.
        TCVNClientSocket client(true);
        FAIL();
    } catch (const ECVNSocketException& e) {
        EXPECT_EQ(e.Message(), u"Secure sockets are not available");
    }
    // The server object can still be constructed; its refusal comes in Open, which must not leave
    // a listening socket behind.
    TCVNServerSocket server(true);
    server.SetAddress(u"127.0.0.1");
    EXPECT_ANY_THROW(server.Open(true)); // no certificate and no TLS layer: refused either way
    EXPECT_FALSE(server.Opened());
    EXPECT_EQ(server.ServerSocketManager().Socket(), -1);
}

} // namespace
