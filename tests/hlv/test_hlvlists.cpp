// Engine containers (lists, stacks, thread lists, the handle table, the object cache) and the compressor.
#include <gtest/gtest.h>

#include <zlib.h>

#include <random>

#include "hlv/common/hlvcompress.h"
#include "hlv/common/hlverror.h"
#include "hlv/common/hlvlists.h"
#include "hlv/common/hlvstream.h"

namespace hlv {

namespace {

// Each item adds itself to a counter owned by the test and takes itself off when destroyed, so the
// tests can read from one number who freed what. The counter is held by reference and must outlive
// every item.
struct TItem : THLVHandleObject {
    TItem(int& ALive, int32_t AID) : Live(ALive), ID(AID) { ++Live; }
    ~TItem() override { --Live; }
    int& Live;
    int32_t ID;
};

class TIdleThread : public THLVThread {
public:
    // The stop belongs in this destructor: once it has run, the object is no longer a TIdleThread,
    // and an Execute still running would be using a partly destroyed object.
    ~TIdleThread() override { StopThread(); }

protected:
    void Execute() override
    {
        THLVThreadMessage message;
        // Terminated is looked at only between messages, so the loop ends only after the endless
        // wait in GetMsg returns.
        while (!Terminated())
            GetMsg(message, HLVInfinite);
    }
};

std::vector<int32_t> IDs(const THLVObjectList& AList)
{
    std::vector<int32_t> ids;
    for (int32_t i = 0; i < AList.Count(); ++i)
        ids.push_back(AList.ObjectAs<TItem>(i)->ID);
    return ids;
}

} // namespace

TEST(HLVLists, ObjectListAndStack)
{
    int live = 0;
    {
        THLVObjectList list(true);
        for (int32_t id : {1, 2, 3})
            list.Add(new TItem(live, id));
        list.Insert(0, new TItem(live, 9));
        EXPECT_EQ(IDs(list), (std::vector<int32_t>{9, 1, 2, 3}));
        THLVBaseObject* kept = list.GetObject(1);
        // Deleting with false takes the entry out but leaves the object alive, so the test has to
        // free it itself.
        list.Delete(1, false);
        EXPECT_EQ(IDs(list), (std::vector<int32_t>{9, 2, 3}));
        EXPECT_EQ(list.Find(kept), -1);
        delete kept;
        // The list is now 9, 2, 3, so index 2 is the item with ID 3. Four items were made; the
        // kept one and this one are gone, which leaves 2 live.
        EXPECT_TRUE(list.Remove(list.GetObject(2), true));
        EXPECT_FALSE(list.Remove(nullptr, true));
        EXPECT_EQ(live, 2);
        EXPECT_EQ(list.Capacity(), 256);
        EXPECT_THROW(list.GetObject(2), Exception);
        EXPECT_THROW(list.Insert(5, nullptr), Exception);
        THLVObjectStack stack;
        EXPECT_EQ(stack.Pop(), nullptr);
        stack.Push({new TItem(live, 1), new TItem(live, 2)});
        EXPECT_EQ(static_cast<TItem*>(stack.Peek())->ID, 2);
        delete stack.Pop();
        // Two items are still in the list and one is in the stack.
        EXPECT_EQ(live, 3);
    }
    EXPECT_EQ(live, 0); // the list and the stack freed what they held
}

TEST(HLVLists, ThreadListAndStack)
{
    THLVThreadList list;
    for (int i = 0; i < 3; ++i) {
        auto* thread = new TIdleThread();
        thread->Start();
        list.Add(thread);
    }
    EXPECT_TRUE(list.Remove(list.GetThread(1)));
    EXPECT_EQ(list.Count(), 2);
    list.Clear();
    EXPECT_EQ(list.Count(), 0);
    THLVThreadStack stack;
    EXPECT_EQ(stack.Pop(), nullptr);
    auto* idle = new TIdleThread();
    idle->Start();
    stack.Push(idle);
    // This thread is never started, so Clear meets both a running thread and an idle object.
    stack.Push(new TIdleThread());
    EXPECT_EQ(stack.Count(), 2);
    stack.Clear();
    EXPECT_EQ(stack.Count(), 0);
}

TEST(HLVLists, HandleTable)
{
    int live = 0;
    {
        THLVHandleObjects table(4098, true);
        std::vector<TItem*> items;
        for (int32_t i = 0; i < 4098; ++i) {
            items.push_back(new TItem(live, i));
            table.AddObject(items.back(), false);
        }
        EXPECT_EQ(items.front()->Handle(), 1);
        EXPECT_EQ(items.back()->Handle(), 4098);
        // This item lives on the test's stack while the table frees what it holds, so the refused
        // add must leave nothing of it behind; its handle stays 0.
        TItem extra(live, -1);
        try {
            table.AddObject(&extra, false);
            FAIL();
        } catch (const Exception& e) {
            EXPECT_EQ(e.Message(), u"Handle objects container capacity (4098) exceeded");
        }
        EXPECT_EQ(extra.Handle(), 0);
        EXPECT_TRUE(table.RemoveObject(items[0], false));
        EXPECT_EQ(items[0]->Handle(), 0);
        EXPECT_FALSE(table.RemoveObject(items[0], false));
        table.AddObject(items[0], true); // the lowest free handle again, locked
        EXPECT_EQ(items[0]->Handle(), 1);
        // The add above already took the lock, and a second request fails even on the thread that
        // holds it.
        EXPECT_FALSE(table.LockObject(items[0], 10));
        EXPECT_TRUE(table.UnlockObject(items[0]));
        EXPECT_TRUE(table.LockObject(items[0], 10));
        EXPECT_TRUE(table.RemoveObject(items[0], true)); // releases the lock
        // Putting the item back returns it to the table's ownership; otherwise nothing would free
        // it and the live count would not reach 0.
        table.AddObject(items[0], true);
        EXPECT_EQ(table.FindObject(4098), items.back());
        EXPECT_EQ(table.FindObject(4099), nullptr);
        EXPECT_FALSE(table.ObjectExists(0));
        // The search starts after the handle passed in: 4096 gives 4097, which belongs to
        // items[4096] because handles start at 1.
        int32_t handle = 4096;
        THLVHandleObject* object = nullptr;
        EXPECT_TRUE(table.NextObject(handle, object));
        EXPECT_EQ(handle, 4097);
        EXPECT_EQ(object, items[4096]);
        // With handles 1 to 4098 in use the result is 4099, one more than the number of objects,
        // so it is no plain object count.
        EXPECT_EQ(table.NumObjects(), 4099);
        table.ClearObject(items[5]);
        EXPECT_FALSE(table.ObjectExists(6));
        table.SetObject(items[5]);
        EXPECT_TRUE(table.ObjectExists(6));
    }
    EXPECT_EQ(live, 0); // the table freed its objects
    // This table does not own its objects, which is why an item on the stack may be put in it.
    THLVHandleObjects plain(256, false);
    TItem item(live, 1);
    plain.AddObject(&item, true);
    EXPECT_FALSE(plain.LockObject(&item, 0));
    EXPECT_TRUE(plain.RemoveObject(&item, true));
}

TEST(HLVLists, ObjectCache)
{
    int live = 0;
    THLVObjectCache cache(2);
    auto* a = new TItem(live, 1);
    auto* b = new TItem(live, 2);
    auto* c = new TItem(live, 3);
    cache.Add(1, a);
    cache.Add(2, b);
    EXPECT_EQ(cache.Get(1), nullptr); // in use
    cache.Add(3, c);                  // both in use: the cache grows
    EXPECT_EQ(cache.Count(), 3);
    cache.Put(a);
    EXPECT_EQ(cache.Get(1), a);
    cache.Put(a);
    // The order of the Put calls does not decide what is evicted: b is put back last, yet it goes
    // first, because a was fetched by Get after b was added.
    cache.Put(b);
    auto* d = new TItem(live, 4);
    cache.Add(4, d); // reuses the least recently used idle entry: b's, freeing b
    EXPECT_EQ(cache.Count(), 3);
    EXPECT_EQ(live, 3);
    EXPECT_EQ(cache.Get(2), nullptr);
    std::vector<THLVBaseObject*> removed;
    cache.SetOnRemove([&](THLVBaseObject* AObject) { removed.push_back(AObject); });
    cache.Clear(true); // a is idle and freed; c and d are in use and handed to OnRemove
    EXPECT_EQ(removed.size(), 2u);
    EXPECT_EQ(live, 2);
    for (auto* object : removed)
        delete object;
    EXPECT_EQ(cache.Count(), 0);
}

TEST(HLVCompression, RoundTripAndFailures)
{
    std::mt19937 random(5);
    TBytes data(200000);
    // Every seventh byte is random and the others cycle through 'a' to 'm', so the data compresses
    // without being trivial. The fixed seed repeats the same bytes on each run.
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<uint8_t>(i % 7 == 0 ? random() : 'a' + i % 13);
    THLVCompressionManager manager;
    for (int32_t level : {0, 1, 6, 9}) {
        manager.SetCompressionLevel(level);
        THLVMemoryStream source(-1), packed(-1), unpacked(-1);
        source.Write(data.data(), static_cast<int64_t>(data.size()));
        // Writing leaves the position at the end, and Compress reads from the current position.
        source.SetPosition(0);
        const int64_t size = manager.Compress(source, packed);
        EXPECT_EQ(size, packed.Size());
        // zlib itself reads it back.
        TBytes check(data.size());
        // uncompress takes the buffer's size in this variable and overwrites it with the number of
        // bytes produced.
        uLongf checkSize = static_cast<uLongf>(check.size());
        ASSERT_EQ(uncompress(check.data(), &checkSize, packed.Memory(), static_cast<uLong>(packed.Size())), Z_OK);
        EXPECT_EQ(check, data);
        packed.WriteInteger(12345); // bytes after the compressed data stay unread
        packed.SetPosition(0);
        unpacked.WriteByte(0xEE); // appended at the target's position
        EXPECT_EQ(manager.Decompress(packed, unpacked), static_cast<int64_t>(data.size()));
        EXPECT_EQ(TBytes(unpacked.Memory() + 1, unpacked.Memory() + unpacked.Size()), data);
        // This works only if Decompress leaves the source right behind the compressed data,
        // however far it read ahead.
        EXPECT_EQ(packed.ReadInteger(), 12345);
    }
    THLVMemoryStream garbage(-1), out(-1);
    garbage.Write("not compressed at all", 21);
    garbage.SetPosition(0);
    try {
        manager.Decompress(garbage, out);
        FAIL();
    } catch (const EHLVException& e) {
        EXPECT_EQ(e.ErrorCode(), HLV_ERROR_UNCOMPRESS);
        // rfind with position 0 can match only at the start, so this tests the prefix and leaves
        // the detail in the parentheses open.
        EXPECT_EQ(e.ErrorMsg().rfind(u"An error occurred while uncompressing data (", 0), 0u);
    }
    // Truncated data is a failure, not a short success.
    THLVMemoryStream source(-1), packed(-1);
    source.Write(data.data(), 1000);
    source.SetPosition(0);
    manager.Compress(source, packed);
    THLVMemoryStream truncated(-1);
    // A zlib stream ends with a four-byte Adler-32 checksum, so the cut leaves the compressed data
    // whole and removes only its check.
    truncated.Write(packed.Memory(), packed.Size() - 4);
    truncated.SetPosition(0);
    EXPECT_THROW(manager.Decompress(truncated, out), EHLVException);
    try {
        // Level 9 is accepted above, so 10 is the first value past the upper end.
        manager.SetCompressionLevel(10);
        FAIL();
    } catch (const EHLVException& e) {
        EXPECT_EQ(e.ErrorCode(), HLV_ERROR_COMPRESS);
    }
}

} // namespace hlv
