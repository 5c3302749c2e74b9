// Containers: growth rule, string hash, CRC-32 register, lists, stacks, queues and hash tables.
#include <gtest/gtest.h>

#include "tests/cvntestutil.h"

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "foundation/cvnexception.h"
#include "foundation/cvnlists.h"

// Tests the containers mostly with objects that count themselves and log their destruction, so
// that ownership can be read from two shared statics. The CVNContainers fixture resets both before
// each test and demands afterwards that no instance is alive, which turns a leaked object into a
// failure. Capacity arithmetic, hashing and the variant table need no such tracking and are plain
// tests.
TEST(CVNLists, ComputeCapacity)
{
    EXPECT_EQ(ComputeCapacity(0, 1, 64), 64);
    // The results fit growth by half, rounded up to the step of 64: 64 gives 96 and so 128, while
    // 256 gives 384, already a multiple.
    EXPECT_EQ(ComputeCapacity(64, 65, 64), 128);
    EXPECT_EQ(ComputeCapacity(256, 257, 64), 384);
    EXPECT_EQ(ComputeCapacity(0, 64, 64), 64);
    EXPECT_EQ(RoundUpToMultiple(17, 8), 24);
}

TEST(CVNLists, HashAndCRC)
{
    EXPECT_EQ(HashString(u""), 0xFFFFFFFFu);
    // One character feeds two bytes, high byte first.
    const uint8_t bytes[] = {0x00, 0x41};
    EXPECT_EQ(HashString(u"A"), UpdateCRC32(0xFFFFFFFFu, bytes, 2));
    // The register is returned without the final inversion of the usual CRC-32: this value is the
    // complement of 0x352441C2, the common checksum of abc.
    EXPECT_EQ(UpdateCRC32(0xFFFFFFFFu, "abc", 3), 0xCADBBE3Du);
    EXPECT_EQ(UpdateCRC32(0xFFFFFFFFu, "", 0), 0xFFFFFFFFu);
}

namespace {

// Counts live instances and records the order in which they are freed.
class Counted : public TCVNObject {
public:
    explicit Counted(int AId) : Id(AId) { ++Alive; }
    ~Counted() override
    {
        --Alive;
        Freed.push_back(Id);
    }
    const int Id;
    static inline int Alive = 0;
    static inline std::vector<int> Freed;
};

// Adds nothing but its type, by which the hash table's GetKeys and GetObjects can filter.
class Special : public Counted {
public:
    using Counted::Counted;
};

class CVNContainers : public ::testing::Test {
protected:
    void SetUp() override
    {
        Counted::Alive = 0;
        Counted::Freed.clear();
    }
    // Runs after the locals of the test body are destroyed, so containers declared there have
    // already freed what they own.
    void TearDown() override { EXPECT_EQ(Counted::Alive, 0); }
};

// Accepts whatever can be iterated and yields object pointers, the lists here as well as plain
// vectors; an empty slot shows as -1.
template <class L> std::vector<int> Ids(const L& AList)
{
    std::vector<int> ids;
    for (auto* object : AList)
        ids.push_back(object ? object->Id : -1);
    return ids;
}

using cvntest::ErrorOf;

} // namespace

TEST_F(CVNContainers, OwningListFreesExactlyWhatItOwns)
{
    {
        TCVNObjectList<Counted> list(true);
        for (int i = 0; i < 5; ++i)
            EXPECT_EQ(list.Add(new Counted(i)), i);
        EXPECT_EQ(list.Capacity(), 64);
        list.SetCount(3); // frees indexes 4 and 3, highest first
        EXPECT_EQ(Counted::Freed, (std::vector<int>{4, 3}));
        // Growing the count adds null entries, and cutting them off again frees nothing.
        list.SetCount(4);
        EXPECT_EQ(list.GetObject(3), nullptr);
        list.SetCount(3);

        Counted* taken = list.GetObject(0);
        list.Delete(0, false); // not freed: the caller takes it
        EXPECT_EQ(Counted::Alive, 3);
        delete taken;
        // Object 0 has left the list, so index 0 now holds object 1. Ownership passes to the
        // unique_ptr.
        std::unique_ptr<Counted> extracted = list.Extract(0);
        EXPECT_EQ(extracted->Id, 1);
        EXPECT_EQ(Ids(list), (std::vector<int>{2}));
        list.Delete(0);
        // 4 and 3 went with SetCount, 0 was deleted by hand and 2 by the list. 1 is absent because
        // extracted still holds it.
        EXPECT_EQ(Counted::Freed, (std::vector<int>{4, 3, 0, 2}));
        Counted::Freed.clear();

        list.Add(std::make_unique<Special>(10));
        list.Add(new Counted(11));
        list.Add(new Counted(12));
        EXPECT_TRUE(list.Remove(list.GetObject(1)));
        // An object that is not in the list is reported as false and left alone.
        EXPECT_FALSE(list.Remove(extracted.get()));
        EXPECT_EQ(Counted::Freed, (std::vector<int>{11}));
    } // the extracted object goes with its unique_ptr, the list frees what it holds from the last to the first
    // 11 went with Remove. At the end of the block extracted is destroyed before the list, as it
    // was declared later, so 1 comes before 12 and 10.
    EXPECT_EQ(Counted::Freed, (std::vector<int>{11, 1, 12, 10}));
}

TEST_F(CVNContainers, ListEditing)
{
    // These live on the stack, so a list that owned them would delete memory that did not come
    // from new.
    Counted a(0), b(1), c(2), d(3);
    TCVNObjectList<Counted> list(false);
    list.Add(&a);
    list.Add(&b);
    list.Add(&c);
    // Move takes the entry out and puts it back at the target index, shifting those between: 0, 1,
    // 2 becomes 1, 2, 0.
    list.Move(0, 2);
    EXPECT_EQ(Ids(list), (std::vector<int>{1, 2, 0}));
    list.Move(2, 0);
    list.Insert(1, &d);
    // An index equal to the count appends. The same pointer may be held twice, and IndexOf then
    // gives the first place.
    list.Insert(4, &d);
    EXPECT_EQ(Ids(list), (std::vector<int>{0, 3, 1, 2, 3}));
    EXPECT_EQ(list.IndexOf(&d), 1);
    list.Exchange(0, 4);
    EXPECT_EQ(list.First(), &d);
    EXPECT_EQ(list.Last(), &a);
    list.Clear();
    EXPECT_EQ(list.First(), nullptr);
    EXPECT_EQ(list.Last(), nullptr);
    EXPECT_EQ(Counted::Alive, 4); // a list that does not own frees nothing
    // Indexes are checked.
    EXPECT_EQ(ErrorOf([&] { list.GetObject(0); }), "List index out of bounds (0)");
    // The list is empty by now, so 0 is the only index Insert can take.
    EXPECT_EQ(ErrorOf([&] { list.Insert(1, &a); }), "List index out of bounds (1)");
    EXPECT_EQ(ErrorOf([&] { list.Delete(-1); }), "List index out of bounds (-1)");
    // The refused object must still be freed, or the fixture's final count would not be 0.
    EXPECT_EQ(ErrorOf([&] { list.Add(std::make_unique<Counted>(9)); }),
              "Cannot add an owned object to a list that does not own its objects");
}

TEST_F(CVNContainers, CopyAndAddObjects)
{
    TCVNObjectList<Counted> target(true), source(true), view(false);
    target.Add(new Counted(0));
    target.Add(new Counted(1));
    for (int i = 2; i < 5; ++i)
        source.Add(new Counted(i));

    // CopyObjects leaves the source as it is, whereas AddObjects below empties it, since ownership
    // moves along with the objects.
    view.CopyObjects(source);
    EXPECT_EQ(Ids(view), (std::vector<int>{2, 3, 4}));
    EXPECT_EQ(source.Count(), 3);
    // A second owner of the same objects would free them twice.
    EXPECT_EQ(ErrorOf([&] { target.CopyObjects(source); }),
              "Cannot copy object references into a list that owns its objects");
    EXPECT_EQ(ErrorOf([&] { view.AddObjects(source); }),
              "Cannot move objects between a list that owns its objects and one that does not");

    target.AddObjects(source);
    EXPECT_EQ(Ids(target), (std::vector<int>{0, 1, 2, 3, 4}));
    EXPECT_EQ(source.Count(), 0);
    EXPECT_EQ(Counted::Alive, 5);
    view.SetCount(0);
    EXPECT_EQ(Counted::Alive, 5);
}

TEST_F(CVNContainers, Sort)
{
    TCVNObjectList<Counted> list(true);
    std::vector<int> expected;
    // A fixed seed gives the same sequence in each run; the unsigned arithmetic wraps by
    // definition.
    uint32_t seed = 12345;
    for (int i = 0; i < 500; ++i) {
        seed = seed * 1103515245u + 12345u;
        // 500 objects share ids from 0 to 99, so there are many equal entries, and the subtraction
        // in the comparison cannot overflow.
        const int id = static_cast<int>((seed >> 8) % 100);
        list.Add(new Counted(id));
        expected.push_back(id);
    }
    std::sort(expected.begin(), expected.end());
    list.Sort([](const Counted* A, const Counted* B) { return A->Id - B->Id; });
    EXPECT_EQ(Ids(list), expected);
    // A comparison that contradicts itself leaves the entries in some order, inside the list.
    list.Sort([&seed](const Counted*, const Counted*) {
        seed = seed * 1103515245u + 12345u;
        // Gives -1, 0 or 1 without looking at the arguments.
        return static_cast<int>((seed >> 16) % 3) - 1;
    });
    // Sorting the ids again and comparing them shows that no entry was lost or doubled, whatever
    // order the list ended in.
    std::vector<int> ids = Ids(list);
    std::sort(ids.begin(), ids.end());
    EXPECT_EQ(ids, expected);
}

TEST_F(CVNContainers, Stacks)
{
    {
        TCVNObjectStack<Counted> stack(true);
        EXPECT_EQ(stack.Pop(), nullptr);
        // Pushed from left to right, so the last one listed ends on top.
        stack.Push({new Counted(0), new Counted(1), new Counted(2)});
        EXPECT_EQ(stack.Peek()->Id, 2);
        std::unique_ptr<Counted> top(stack.Pop()); // never freed by Pop
        EXPECT_EQ(top->Id, 2);
        EXPECT_EQ(Counted::Alive, 3);
        stack.Push(new Counted(3));
        stack.Clear(); // top down
        // 2 is missing because top still owns it.
        EXPECT_EQ(Counted::Freed, (std::vector<int>{3, 1, 0}));
        stack.Push(new Counted(4));
    }
    EXPECT_EQ(Counted::Alive, 0);

    TCVNHandleStack handles;
    // An empty handle stack gives 0 instead of failing, so a caller that stores 0 has to use Count
    // to tell the two apart.
    EXPECT_EQ(handles.Pop(), 0);
    for (int32_t i = 1; i <= 100; ++i)
        handles.Push(i * -7);
    EXPECT_EQ(handles.Peek(), -700);
    EXPECT_EQ(handles.Pop(), -700);
    EXPECT_EQ(handles.Count(), 99);
    handles.Clear();
    EXPECT_EQ(handles.Count(), 0);
    EXPECT_EQ(handles.Peek(), 0);
}

TEST_F(CVNContainers, Queue)
{
    {
        TCVNObjectQueue<Counted> queue;
        EXPECT_EQ(queue.Dequeue(), nullptr);
        queue.EnQueue(new Counted(0));
        queue.EnQueue(new Counted(1));
        queue.EnQueue(std::make_unique<Counted>(2));
        Counted* head = queue.Dequeue();
        EXPECT_EQ(head->Id, 0);
        // Requeue puts the object back at the front, so it is the next to be dequeued again.
        queue.Requeue(head);
        EXPECT_EQ(queue.First()->Id, 0);
        EXPECT_EQ(queue.Last()->Id, 2);
        queue.EnQueue(new Counted(3));
        // Hands the objects over from front to back and leaves the queue empty; they belong to the
        // caller until they are queued again.
        std::vector<Counted*> all = queue.DequeueAll();
        EXPECT_EQ(Ids(all), (std::vector<int>{0, 1, 2, 3}));
        EXPECT_EQ(queue.Count(), 0);
        queue.Requeue(all[3]); // on an empty queue: the only entry
        queue.EnQueue(all[0]);
        // No slot was freed in front of the head: the entries move up.
        queue.Requeue(all[2]);
        // The queue went from 3 to 3, 0, then 2, 3, 0, and this makes it 1, 2, 3, 0.
        queue.Requeue(all[1]);
        EXPECT_EQ(queue.Count(), 4);
        std::vector<int> order;
        while (Counted* next = queue.Dequeue()) {
            order.push_back(next->Id);
            delete next;
        }
        EXPECT_EQ(order, (std::vector<int>{1, 2, 3, 0}));
        queue.EnQueue(new Counted(5));
        queue.EnQueue(new Counted(6));
    } // destruction frees what is still queued
    EXPECT_EQ(Counted::Alive, 0);

    // A queue that never empties reuses its slots instead of growing.
    TCVNObjectQueue<Counted> busy;
    for (int i = 0; i < 10; ++i)
        busy.EnQueue(new Counted(i));
    // Each turn adds one object and frees the oldest, so ten stay queued. After the last turn
    // these are 9990 to 9999.
    for (int i = 10; i < 10000; ++i) {
        busy.EnQueue(new Counted(i));
        delete busy.Dequeue();
    }
    EXPECT_EQ(busy.Count(), 10);
    EXPECT_EQ(busy.First()->Id, 9990);
    EXPECT_LE(busy.Capacity(), 128);
}

TEST(CVNLists, FoldedKeyHash)
{
    // The hash that folds case must agree with hashing an upper-cased copy, also for letters
    // outside ASCII and for a surrogate pair.
    for (const char16_t* key : {u"", u"Key", u"content-TYPE", u"stra\u00DFe", u"\u00E4\u00F6\u00FC\u0101", u"\U0001F600"})
        EXPECT_EQ(HashTextKey(key), HashString(UpperCase(key))) << StringToUTF8(key);
    EXPECT_EQ(HashTextKey(u"session"), HashTextKey(u"SESSION"));
}

TEST_F(CVNContainers, ObjectHashTable)
{
    // Keys that differ only in case are one key, whatever the bucket count.
    for (int buckets : {1, 2, 7, 64, 1021}) {
        // The counts run from 1, far fewer than the 200 keys, to 1021, far more, so keys have to
        // be told apart even when they share a bucket.
        TCVNObjectHashTable<Counted> table(buckets);
        for (int i = 0; i < 200; ++i)
            table.SetObject(u"Key" + IntToStr(i), new Counted(i));
        EXPECT_EQ(table.Count(), 200);
        for (int i = 0; i < 200; ++i) {
            Counted* object = table.GetObject(u"KEY" + IntToStr(i));
            ASSERT_NE(object, nullptr) << buckets << " " << i;
            EXPECT_EQ(object->Id, i);
        }
        // Replacing hands the old object back; the key keeps its first spelling.
        std::unique_ptr<Counted> old(table.SetObject(u"kEy7", new Counted(1007)));
        EXPECT_EQ(old->Id, 7);
        EXPECT_EQ(table.Count(), 200);
        EXPECT_EQ(table.GetObject(u"key7")->Id, 1007);
        // Storing null removes the key and returns the object, which the caller must then free.
        // For an absent key it returns null and changes nothing.
        std::unique_ptr<Counted> removed(table.SetObject(u"KEY8", nullptr));
        EXPECT_EQ(removed->Id, 8);
        EXPECT_FALSE(table.ObjectExists(u"Key8"));
        EXPECT_EQ(table.SetObject(u"absent", nullptr), nullptr);
        EXPECT_EQ(table.Count(), 199);
    } // destruction frees every object held
    EXPECT_EQ(Counted::Alive, 0);

    TCVNObjectHashTable<Counted> table(16);
    table.SetObject(u"b", new Counted(1));
    table.SetObject(u"B2", new Special(2));
    table.SetObject(u"a", new Special(3));
    table.SetObject(u"C", new Counted(4));
    EXPECT_EQ(table.GetKeys(), (TStringArray{u"B2", u"C", u"a", u"b"})); // ordinal: upper case first
    EXPECT_EQ(table.GetKeys<Special>(), (TStringArray{u"B2", u"a"}));
    std::vector<int> ids = Ids(table.GetObjects<Special>());
    // Sorted first, so that the test does not depend on the order in which the table returns its
    // objects.
    std::sort(ids.begin(), ids.end());
    EXPECT_EQ(ids, (std::vector<int>{2, 3}));
    EXPECT_EQ(table.GetObjects().size(), 4u);
    table.Clear();
    EXPECT_EQ(Counted::Alive, 0);
    EXPECT_EQ(table.Count(), 0);
    EXPECT_EQ(table.GetObject(u"a"), nullptr);
}

TEST(CVNLists, VariantHashTable)
{
    TCVNHashTable table(4);
    EXPECT_TRUE(table.GetValue(u"missing").IsNull());
    table.SetValue(u"Host", Variant(u"localhost"));
    table.SetValue(u"PORT", Variant(int32_t(8080)));
    table.SetValue(u"port", Variant(int32_t(8081)));
    EXPECT_EQ(table.Count(), 2);
    EXPECT_EQ(table.GetValue(u"Port").AsInteger(), 8081);
    EXPECT_TRUE(table.ValueExists(u"HOST"));
    // PORT was stored first and keeps its spelling, although the value came last under port.
    EXPECT_EQ(table.GetKeys(), (TStringArray{u"Host", u"PORT"}));
    table.SetValue(u"host", Variant::Null()); // storing Null removes the key
    EXPECT_FALSE(table.ValueExists(u"Host"));
    table.SetValue(u"absent", Variant::Null());
    EXPECT_EQ(table.Count(), 1);
    table.SetValue(u"Empty", Variant()); // Empty is a value
    EXPECT_EQ(table.Count(), 2);
    table.DeleteValue(u"EMPTY");
    // Deleting a key that is already gone has no effect.
    table.DeleteValue(u"EMPTY");
    EXPECT_EQ(table.Count(), 1);

    // Equal: the same keys without regard to case, with equal values, whatever order their cases sort in.
    TCVNHashTable a(8), b(3);
    EXPECT_TRUE(a.Equal(b));
    a.SetValue(u"a", Variant(int32_t(1)));
    a.SetValue(u"B", Variant(u"x"));
    b.SetValue(u"b", Variant(u"x"));
    EXPECT_FALSE(a.Equal(b));
    // An int64 1 equals the int32 1 in the other table, but the string 1 stored further down does
    // not.
    b.SetValue(u"A", Variant(int64_t(1)));
    // The keys sort as B, a in one table and A, b in the other, so comparing the sorted lists pair
    // by pair would wrongly find a difference.
    EXPECT_TRUE(a.Equal(b));
    EXPECT_TRUE(b.Equal(a));
    b.SetValue(u"A", Variant(u"1"));
    EXPECT_FALSE(a.Equal(b));

    b.Assign(a);
    EXPECT_TRUE(b.Equal(a));
    // Assign replaces the contents along with the spelling of the keys: b held A and b before.
    EXPECT_EQ(b.GetKeys(), (TStringArray{u"B", u"a"}));
    // Assigning a table to itself must not clear it before copying.
    b.Assign(b);
    EXPECT_EQ(b.Count(), 2);
    b.Clear();
    EXPECT_EQ(b.Count(), 0);
    EXPECT_TRUE(b.GetValue(u"a").IsNull());
    b.SetValue(u"a", Variant(true));
    EXPECT_TRUE(b.GetValue(u"A").AsBoolean());
}
