// The framework-side byte stream and the adapter that presents a typed stream through it.
#include <gtest/gtest.h>

#include "tests/cvntestutil.h"

#include "foundation/cvnstream.h"
#include "platform/stream.h"

using cvntest::MessageOf;

// Bytes written, read and positioned through a TCVNStreamAdapter must arrive in the memory stream
// behind it, with errors for a missing stream, a bad range or a bad position.
TEST(PlatformStream, AdapterForwardsToTheTypedStream)
{
    TCVNMemoryStream stream;
    TCVNStreamAdapter adapter;
    EXPECT_EQ(MessageOf([&] { adapter.Size(); }), u"The stream adapter has no stream");
    adapter.SetStream(&stream);
    const TBytes bytes = {1, 2, 3, 4, 5, 6};
    // Offset 1 and count 4 pick the bytes 2, 3, 4, 5.
    EXPECT_EQ(adapter.Write(bytes, 1, 4), 4);
    EXPECT_EQ(adapter.Size(), 4);
    EXPECT_EQ(adapter.Seek(-3, soEnd), 1);
    TBytes target(5, 0);
    EXPECT_EQ(adapter.Read(target, 2, 3), 3);
    EXPECT_EQ(target, (TBytes{0, 0, 3, 4, 5}));
    EXPECT_EQ(adapter.Position(), 4);
    // Offset 3 plus count 3 passes the end of the five-byte target.
    EXPECT_EQ(MessageOf([&] { adapter.Read(target, 3, 3); }), u"Range check error");
    EXPECT_EQ(MessageOf([&] { adapter.Seek(1, soCurrent); }), u"Invalid stream position specified (5)");
    adapter.SetSize(2);
    // Cutting to two bytes leaves 2 and 3.
    EXPECT_EQ(stream.Size(), 2);
    TPlatformStream& platform = adapter; // what platform code sees
    platform.SetPosition(0);
    uint8_t pair[2];
    EXPECT_EQ(platform.Read(pair, 2), 2);
    EXPECT_EQ(pair[1], 3);
}
