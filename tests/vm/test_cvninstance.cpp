// Script objects: members, identity, disposal and the handle given back to the execution context.
#include <gtest/gtest.h>

#include "tests/vm/vmtesthelpers.h"
#include "vm/cvnexeccontext.h"
#include "vm/cvninstance.h"

using namespace vmtest;

namespace {

class TRecordingContext : public TCVNExecutionContextBase {
public:
    void ReleaseInstance(TCVNInstanceValue* AInstanceValue) override { Released.push_back(AInstanceValue->Handle()); }
    std::vector<int32_t> Released;
};

TEST(CVNInstanceValue, MembersStartUndefinedAndDisposeReleasesThem)
{
    TRecordingContext context;
    TCVNInstanceValue object(&context, FakeClass(3), 5, 3);
    object.SetVersion(11);
    ASSERT_EQ(object.Members().size(), 3u);
    for (const TCVNValue& member : object.Members())
        EXPECT_TRUE(member.IsUndefined());
    EXPECT_EQ(object.ClassTypeDeclaration(), FakeClass(3));
    EXPECT_EQ(object.GetAsInstance(), (TCVNInstance{5, 11}));

    const TCVNValue text(u"member text");
    *object.GetValueRef(0) = text;
    object.GetValueRef(2)->SetInteger(4);
    EXPECT_EQ(text.GetSharedCount(), 2);

    // The event sees the object before anything is cleared.
    int eventCalls = 0;
    object.SetBeforeDispose([&](TCVNInstanceValue* AObject) {
        ++eventCalls;
        EXPECT_EQ(AObject, &object);
        EXPECT_EQ(AObject->Version(), 11);
        EXPECT_EQ(AObject->Members()[2].GetAsInteger(), 4);
    });
    object.Dispose();
    EXPECT_EQ(eventCalls, 1);
    EXPECT_EQ(object.Version(), 0);
    EXPECT_EQ(text.GetSharedCount(), 1);
    for (const TCVNValue& member : object.Members())
        EXPECT_TRUE(member.IsUndefined());
    EXPECT_EQ(context.Released, std::vector<int32_t>{5});

    // A second dispose must not hand the handle back twice.
    object.Dispose();
    EXPECT_EQ(eventCalls, 1);
    EXPECT_EQ(context.Released.size(), 1u);
}

TEST(CVNInstanceValue, IdentityIsHandleAndVersion)
{
    TCVNInstanceValue a(nullptr, FakeClass(1), 1, 0), b(nullptr, FakeClass(1), 1, 0), c(nullptr, FakeClass(1), 2, 0);
    a.SetVersion(7);
    b.SetVersion(7);
    c.SetVersion(7);
    EXPECT_TRUE(a.EqualTo(&b));
    EXPECT_FALSE(a.EqualTo(&c));
    EXPECT_FALSE(a.EqualTo(nullptr));
    b.SetVersion(8); // the same heap place reused for a new incarnation
    EXPECT_FALSE(a.EqualTo(&b));
    a.Dispose(); // without a context nothing is released, but the object still turns stale
    EXPECT_EQ(a.Version(), 0);
}

} // namespace
