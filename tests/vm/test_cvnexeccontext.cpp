// Execution context: frames and the depth limit, slot addresses that survive stack growth, frames larger than a
// chunk, the instance heap with versioned handles, member defaults and the exception slot.
#include <gtest/gtest.h>

#include <vector>

#include "tests/vm/vmsites.h"
#include "tests/vm/vmtesthelpers.h"

using namespace vmtest;

namespace {

// Drives the execution context directly, without a compiled script, and checks its frame stack,
// instance heap and exception slot. A push makes a frame current so that its parameters can be
// written while the caller is still active; activation then makes its slots the ones Local reads,
// and a pop returns to the caller. Frames are named both by slot index and by direct pointer, and
// the two must agree after each step. The later tests create, free and look up instances through
// handle and version pairs, then put one into the exception slot and clear it.
TEST(CVNExecutionContext, DepthLimitAndStackOverflowChangesNothing)
{
    TCVNExecutionContextBase context;
    context.Setup(nullptr);
    context.ResetStack(3);
    // The base context begins without a frame, so all 16384 pushes fit and the next one fails.
    // TTestContext would not do here, because it already holds one frame and would reach the limit
    // a push earlier.
    for (int32_t depth = 1; depth <= CVNDefaultMaxStackDepth; ++depth) {
        context.PushStackFrame(nullptr, 2, 0);
        context.ActivateStackFrame();
    }
    EXPECT_EQ(context.FStackDepth, 16384);
    // Both indexes are saved because a refused push must throw before it moves either of them;
    // otherwise the pops below would unwind from a wrong place.
    const int32_t current = context.FCurrentStackFrameIndex, next = context.FNextStackFrameIndex;
    ExpectError([&] { context.PushStackFrame(nullptr, 2, 0); }, u"Stack overflow");
    EXPECT_EQ(context.FStackDepth, 16384);
    EXPECT_EQ(context.FCurrentStackFrameIndex, current);
    EXPECT_EQ(context.FNextStackFrameIndex, next);
    for (int32_t depth = 0; depth < CVNDefaultMaxStackDepth; ++depth)
        context.PopStackFrame();
    EXPECT_EQ(context.FStackDepth, 0);
    EXPECT_EQ(context.FActiveStackFrameIndex, 0);
    // With no frame left, the current frame is again the base area of 3 slots made by ResetStack.
    EXPECT_EQ(context.FCurrentStackFrameSize, 3);
}

TEST(CVNExecutionContext, SlotAddressesSurviveGrowthAndPopRestoresTheCaller)
{
    TTestContext context(4, 8);
    context.Local(5).SetString(std::u16string_view(u"kept"));
    // A raw pointer is kept on purpose: growth has to add storage without moving existing slots,
    // since references to them may be held across calls.
    TCVNValue* const kept = &context.Local(5);
    const int32_t callerIndex = context.FActiveStackFrameIndex;
    // Enough nested frames to need many new chunks.
    for (int i = 0; i < 3000; ++i) {
        // Of the 20 slots one is reserved as a parameter. It is written through FCurrentFrame
        // before activation and read back as Local(0) afterwards, so both names must reach the
        // same slot.
        context.PushStackFrame(nullptr, 20, 1);
        context.FCurrentFrame[0].SetInteger(i); // the reserved parameter
        context.ActivateStackFrame();
        context.Local(19).SetInteger(i);
    }
    EXPECT_GE(context.FStack.AllocatedSlots(), 3000 * 20);
    // The caller's slot is found by its saved index, because Local now addresses the innermost of
    // the 3000 frames.
    EXPECT_EQ(kept, &context.GetSlot(callerIndex + 5));
    EXPECT_EQ(kept->GetStringValue(), u"kept");
    // Unwinding runs from the last frame to the first, and the first and last slot of each must
    // still hold its own number, which shows that no frame overlapped another.
    for (int i = 2999; i >= 0; --i) {
        EXPECT_EQ(context.Local(0).GetAsInteger(), i);
        EXPECT_EQ(context.Local(19).GetAsInteger(), i);
        context.PopStackFrame();
    }
    EXPECT_EQ(context.FActiveStackFrameIndex, callerIndex);
    EXPECT_EQ(&context.Local(5), kept);
    // After a pop the popped frame's base is where a call's result is read.
    context.PushStackFrame(nullptr, 3, 0);
    const int32_t calleeBase = context.FCurrentStackFrameIndex;
    context.ActivateStackFrame();
    context.Local(2).SetInteger(77);
    context.PopStackFrame();
    // A pop leaves the popped slots as they were and only moves the indexes back, so slot 2 of the
    // callee still reads 77 until another push reuses the space.
    EXPECT_EQ(context.FNextStackFrameIndex, calleeBase);
    EXPECT_EQ(context.GetSlot(context.FNextStackFrameIndex + 2).GetAsInteger(), 77);
}

TEST(CVNExecutionContext, FramePointersFollowPushesAcrossChunkEnds)
{
    // Frames of many sizes, some ending exactly at a chunk's end or not fitting in what is left of it: after every
    // push and pop the frame pointers address the slots the indexes name, and each frame keeps its values.
    TTestContext context(5, 7);
    std::vector<int32_t> sizes;
    for (int32_t i = 0; i < 120; ++i) {
        const int32_t used = context.FCurrentStackFrameIndex + context.FCurrentStackFrameSize;
        // The mask works as a remainder because the chunk size is a power of two. With 12 slots
        // used in a chunk this gives ChunkSize - 12; exactly at a boundary it gives a whole chunk,
        // not 0.
        const int32_t toChunkEnd = TCVNValueStack::ChunkSize - (used & (TCVNValueStack::ChunkSize - 1));
        // The sizes rotate: i = 0 fills the chunk exactly, i = 1 takes 1 + 37 = 38 slots, and i =
        // 2 asks for one slot more than is left.
        const int32_t size = i % 3 == 0 ? toChunkEnd : i % 3 == 1 ? 1 + (i * 37) % 300 : toChunkEnd + 1;
        context.PushStackFrame(nullptr, size, 0);
        ASSERT_EQ(context.FCurrentFrame, &context.GetSlot(context.FCurrentStackFrameIndex)) << i;
        context.ActivateStackFrame();
        // The last slot is written first. In a frame of one slot both writes hit the same place,
        // and Local(0) must end up holding i.
        context.Local(size - 1).SetInteger(-i);
        context.Local(0).SetInteger(i);
        sizes.push_back(size);
    }
    for (int32_t i = 119; i >= 0; --i) {
        ASSERT_EQ(context.FActiveFrame, &context.GetSlot(context.FActiveStackFrameIndex)) << i;
        EXPECT_EQ(context.Local(0).GetAsInteger(), i);
        // In a frame of one slot the last slot is also the first and holds i, so there is no -i to
        // look for.
        if (sizes[static_cast<size_t>(i)] > 1) {
            EXPECT_EQ(context.Local(sizes[static_cast<size_t>(i)] - 1).GetAsInteger(), -i);
        }
        context.PopStackFrame();
        ASSERT_EQ(context.FCurrentFrame, &context.GetSlot(context.FCurrentStackFrameIndex)) << i;
    }
    EXPECT_EQ(context.FStackDepth, 1);
}

TEST(CVNExecutionContext, APushWithAListClearsOnlyTheListedSlots)
{
    TTestContext context(4, 4);
    // This first frame only leaves old strings behind in the slots that the second push will take
    // over.
    context.PushStackFrame(nullptr, 5, 0);
    context.ActivateStackFrame();
    for (int i = 0; i < 5; ++i)
        context.Local(i).SetString(std::u16string_view(u"old"));
    context.PopStackFrame();
    const int32_t cleared[] = {1, 3};
    // The list names slots 1 and 3 by their offset in the frame, and 2 is its length. Slots 0, 2
    // and 4 still show the leftover strings, so the caller of this overload must not count on them
    // being undefined.
    context.PushStackFrame(nullptr, 5, cleared, 2);
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(context.Param(i).IsUndefined(), i == 1 || i == 3) << i;
}

TEST(CVNExecutionContext, PushClearsAllButTheParameters)
{
    TTestContext context(4, 4);
    context.PushStackFrame(nullptr, 4, 0);
    context.ActivateStackFrame();
    for (int i = 0; i < 4; ++i)
        context.Local(i).SetString(std::u16string_view(u"old"));
    context.PopStackFrame();
    // The third argument counts the leading parameter slots left untouched: 0 and 1 keep their
    // strings, while 2 and 3 are cleared.
    context.PushStackFrame(nullptr, 4, 2);
    EXPECT_EQ(context.Param(0).GetStringValue(), u"old");
    EXPECT_EQ(context.Param(1).GetStringValue(), u"old");
    EXPECT_TRUE(context.Param(2).IsUndefined());
    EXPECT_TRUE(context.Param(3).IsUndefined());
}

TEST(CVNExecutionContext, FramesLargerThanAChunkAreContiguous)
{
    TTestContext context(5000, 3000); // globals and the first frame both need room past one chunk
    for (int i = 0; i < 5000; ++i)
        context.Global(i).SetInteger(i);
    for (int32_t size : {9000, 10, 4096, 4097}) {
        context.PushStackFrame(nullptr, size, 0);
        context.ActivateStackFrame();
        // Each value carries its frame's size and slot, such as 900000005 for slot 5 of the 9000
        // frame, so a write landing in another frame would be noticed. The largest value,
        // 900008999, still fits an Integer.
        for (int32_t i = 0; i < size; ++i)
            context.Local(i).SetInteger(size * 100000 + i);
        for (int32_t i = 0; i < size; ++i)
            ASSERT_EQ(context.GetSlot(context.FActiveStackFrameIndex + i).GetAsInteger(), size * 100000 + i);
    }
    for (int i = 0; i < 4; ++i)
        context.PopStackFrame();
    for (int i = 0; i < 5000; ++i)
        ASSERT_EQ(context.GetSlot(i).GetAsInteger(), i);
}

TEST(CVNExecutionContext, ExtendStackFrameKeepsTheWrittenParameters)
{
    TTestContext context(2, 4090); // the frame being built starts near the end of a chunk
    context.PushStackFrame(nullptr, 2, 2);
    context.Param(0).SetString(std::u16string_view(u"first"));
    context.Param(1).SetInteger(2);
    // Growing from 2 to 40 slots must keep the frame contiguous, so wherever it ends up the two
    // written parameters have to be there too, and the 38 added slots must read as undefined.
    context.ExtendStackFrame(40);
    EXPECT_EQ(context.FCurrentStackFrameSize, 40);
    EXPECT_EQ(context.Param(0).GetStringValue(), u"first");
    EXPECT_EQ(context.Param(1).GetAsInteger(), 2);
    for (int i = 2; i < 40; ++i)
        EXPECT_TRUE(context.Param(i).IsUndefined());
    EXPECT_EQ(&context.Param(39), &context.GetSlot(context.FCurrentStackFrameIndex + 39));
    context.ActivateStackFrame();
    EXPECT_EQ(context.Local(0).GetStringValue(), u"first");
}

TEST(CVNExecutionContext, InstancesHaveVersionedHandles)
{
    TTestContext context;
    auto first = MakeClass(2, 0), second = MakeClass(1, 1);
    context.SetHeapStackCount(2);

    TCVNValue a, b;
    context.CreateClassInstance(first.get(), &a);
    context.CreateClassInstance(second.get(), &b);
    // Handles and versions are both counted across classes: the second object gets {2, 2} although
    // it is the first of its class.
    EXPECT_EQ(a.GetAsInstance(), (TCVNInstance{1, 1}));
    EXPECT_EQ(b.GetAsInstance(), (TCVNInstance{2, 2}));
    EXPECT_EQ(context.GetClassInstance(a)->Members().size(), 2u);

    // The copy keeps handle 1 and version 1. Freeing through a turns only a itself into nil, so
    // the copy becomes the stale reference tested below.
    const TCVNValue copy = a;
    context.FreeClassInstance(a);
    EXPECT_EQ(a.GetType(), evtInstance);
    EXPECT_TRUE(a.IsNil());
    ExpectError([&] { context.GetClassInstance(copy); }, u"Invalid instance reference");
    ExpectError([&] { context.GetClassInstance(a); }, u"Invalid instance reference");
    ExpectError([&] { context.GetClassInstance(TCVNValue()); }, u"Value is undefined");
    ExpectError([&] { context.GetClassInstance(TCVNValue(int64_t(1))); }, u"Value conversion error");

    // The freed handle comes back for the same class only, with a new version; the old reference stays stale.
    TCVNValue c, d;
    context.CreateClassInstance(second.get(), &d);
    // The second class gets new handle 3 although handle 1 is free, and uses up version 3. That is
    // why the first class then gets handle 1 with version 4.
    EXPECT_EQ(d.GetAsInstance().Handle, 3);
    context.CreateClassInstance(first.get(), &c);
    EXPECT_EQ(c.GetAsInstance(), (TCVNInstance{1, 4}));
    ExpectError([&] { context.GetClassInstance(copy); }, u"Invalid instance reference");
    // Lookup by handle and version answers null instead of raising: for version 0, for handle 0
    // and for a handle that was not given out.
    EXPECT_EQ(context.FindInstance(TCVNInstance{1, 0}), nullptr);
    EXPECT_EQ(context.FindInstance(TCVNInstance{0, 4}), nullptr);
    EXPECT_EQ(context.FindInstance(TCVNInstance{9, 4}), nullptr);

    // Versions wrap past the largest Integer and skip 0.
    context.SetLastHeapVersion(2147483646);
    EXPECT_EQ(context.AllocateInstance(first.get())->Version(), 2147483647);
    // The smallest Integer is written as a subtraction because 2147483648 without its sign does
    // not fit an int.
    EXPECT_EQ(context.AllocateInstance(first.get())->Version(), -2147483647 - 1);
    // From -2 the next version is -1 and the one after would be 0. Zero marks a disposed object,
    // so it is passed over and 1 follows.
    context.SetLastHeapVersion(-2);
    EXPECT_EQ(context.AllocateInstance(first.get())->Version(), -1);
    EXPECT_EQ(context.AllocateInstance(first.get())->Version(), 1);
}

TEST(CVNExecutionContext, MemberDefaultsRunWithTheNewInstance)
{
    TTestContext context;
    auto declaration = MakeClass(2, 0);
    context.SetHeapStackCount(1);
    TExprSite node;
    TCVNInstanceValue* seen = nullptr;
    declaration->FDefaultInstructions = std::make_unique<TCVNInternalInstructions>(nullptr);
    declaration->FDefaultInstructions->Add(
        std::make_unique<TRecordingInstruction>(&node, [&](TCVNExecutionContextBase& AContext) {
            // The default instructions reach the new object through FInstance, so it has to be set
            // before they run and put back afterwards.
            seen = AContext.FInstance;
            AContext.FInstance->GetValueRef(1)->SetString(std::u16string_view(u"default"));
        }));
    // The target starts as a string to show that creation replaces whatever value it held.
    TCVNValue target(u"replaced");
    TCVNInstanceValue* object = context.CreateClassInstance(declaration.get(), &target);
    EXPECT_EQ(seen, object);
    EXPECT_EQ(context.FInstance, nullptr);
    EXPECT_EQ(target.GetAsInstance(), object->GetAsInstance());
    EXPECT_EQ(object->Members()[1].GetStringValue(), u"default");
}

TEST(CVNExecutionContext, ExceptionSlotHoldsTheCurrentException)
{
    TTestContext context;
    auto exceptionClass = MakeClass(3, 0);
    context.SetHeapStackCount(1);
    EXPECT_FALSE(context.HasExceptionInstance());
    EXPECT_EQ(context.GetExceptionClass(), nullptr);
    EXPECT_EQ(context.GetExceptionMessage(), u"");

    TCVNValue instance;
    TCVNInstanceValue* object = context.CreateClassInstance(exceptionClass.get(), &instance);
    // Member 0 of an exception object supplies the text that GetExceptionMessage returns.
    object->GetValueRef(0)->SetString(std::u16string_view(u"went wrong"));
    ExpectError([&] { context.SetExceptionInstance(TCVNValue(u"text")); }, u"Value conversion error");
    context.SetExceptionInstance(instance);
    EXPECT_TRUE(context.HasExceptionInstance());
    EXPECT_EQ(context.GetExceptionClass(), exceptionClass.get());
    EXPECT_EQ(context.GetExceptionMessage(), u"went wrong");

    TExprSite node;
    TCVNNonOperationInstruction failing(&node);
    // HandleRaise takes the site from the node of the instruction being executed, so FInstruction
    // must point to one before the call.
    context.FInstruction = &failing;
    context.HandleRaise(nullptr, u"went wrong", context.FStackDepth);
    EXPECT_EQ(context.FExceptionSite, &node);

    context.ClearException();
    EXPECT_FALSE(context.HasExceptionInstance());
    // The exception lives in global slot 0. Clearing frees the object but leaves the slot typed as
    // an instance, now nil.
    EXPECT_EQ(context.Global(0).GetType(), evtInstance);
    EXPECT_EQ(object->Version(), 0); // disposed
    EXPECT_EQ(context.FExceptionSite, nullptr);
}

} // namespace
