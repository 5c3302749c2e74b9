// Message windows: delivery on the owning thread from other threads, and messages of a freed window dropped.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "foundation/cvnthread.h"
#include "net/cvnmsgwindow.h"

namespace {

class TPayload : public TCVNObject {
public:
    explicit TPayload(int AValue) : Value(AValue) {}
    int Value;
};

TEST(MessageWindow, DeliversOnTheOwningThreadAndDropsMessagesOfFreedWindows)
{
    std::vector<std::string> seen;
    const uint32_t owner = GetCurrentThreadID();
    auto first = std::make_unique<TCVNMessageWindow>(
        [&](uint32_t AMessage, uint32_t AParam, std::unique_ptr<TCVNObject> APayload) {
            EXPECT_EQ(GetCurrentThreadID(), owner);
            auto* payload = dynamic_cast<TPayload*>(APayload.get());
            seen.push_back("first " + std::to_string(AMessage) + " " + std::to_string(AParam) + " " +
                           std::to_string(payload != nullptr ? payload->Value : -1));
        });
    TCVNMessageWindow second([&](uint32_t AMessage, uint32_t, std::unique_ptr<TCVNObject>) {
        seen.push_back("second " + std::to_string(AMessage));
    });
    EXPECT_NE(first->Handle(), second.Handle());

    std::thread poster([&] {
        EXPECT_TRUE(first->Post(7, 0xFFFFFFFFu, std::make_unique<TPayload>(42)));
        EXPECT_TRUE(second.Post(8));
    });
    poster.join();
    EXPECT_EQ(ProcessWindowMessages(1000), 2);
    EXPECT_EQ(seen, (std::vector<std::string>{"first 7 4294967295 42", "second 8"}));

    // A message still queued when its window goes is dropped with its payload.
    seen.clear();
    first->Post(9, 1, std::make_unique<TPayload>(1));
    first.reset();
    second.Post(10);
    EXPECT_EQ(ProcessWindowMessages(1000), 2);
    EXPECT_EQ(seen, (std::vector<std::string>{"second 10"}));

    // Other messages of the queue are not window messages.
    TCVNMessage message;
    message.Message = CVN_ASYNC_COMPLETED;
    message.WParam = second.Handle();
    EXPECT_FALSE(DispatchWindowMessage(message));
}

} // namespace
