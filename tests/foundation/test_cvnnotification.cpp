// Notification component: registration rules, the notification loop and the notification at destruction.
#include <gtest/gtest.h>

#include "tests/cvntestutil.h"

#include <functional>
#include <string>
#include <vector>

#include "foundation/cvnexception.h"
#include "foundation/cvnnotification.h"

namespace {

// Exercises a TCVNNotificationComponent with dependants that append every call they receive to a
// log shared within one test, so a single vector records who was called, in what order and with
// which arguments. Each test registers dependants, notifies or destroys the source, then compares
// the log, the count or an exception message. A dependant's Action runs in the middle of the
// source's loop, which lets a test re-enter, unregister, throw or delete there. Dependants hold
// the log by reference, so it is declared before them.
struct TCall {
    std::string Name;
    TCVNComponent* Sender;
    int32_t ID;
    TCVNObject* Data;
    bool operator==(const TCall&) const = default;
};

// A dependant that logs its calls and runs an optional action; returns Handles.
class TDependant : public TCVNComponent, public ICVNNotificationInterface {
public:
    TDependant(const String& AName, std::vector<TCall>& ALog) : FLog(ALog) { SetName(AName); }

    bool HandleNotification(TCVNComponent* ASender, int32_t AID, TCVNObject* AData) override
    {
        // Logged before Action runs, so a handler that throws still leaves its entry.
        FLog.push_back({StringToUTF8(Name()), ASender, AID, AData});
        if (Action)
            Action(ASender, AID);
        // True ends the loop: with Handles set on B, C gets no entry.
        return Handles;
    }

    bool Handles = false;
    std::function<void(TCVNComponent*, int32_t)> Action;

private:
    std::vector<TCall>& FLog;
};

std::vector<std::string> Names(const std::vector<TCall>& ALog)
{
    std::vector<std::string> names;
    for (const TCall& call : ALog)
        names.push_back(call.Name);
    return names;
}

using cvntest::MessageOf;

} // namespace

TEST(CVNNotification, RegistrationRules)
{
    std::vector<TCall> log;
    TCVNNotificationComponent source;
    source.SetName(u"Source");
    TDependant a(u"A", log);
    source.Register(&a);
    // The second registration adds nothing, so the count stays 1 and one UnRegister is enough to
    // empty the list.
    source.Register(&a);
    EXPECT_EQ(source.NotificationCount(), 1);

    TCVNComponent plain;
    plain.SetName(u"Plain");
    EXPECT_EQ(MessageOf([&] { source.Register(&plain); }),
              u"\"Plain\" component does not support the notification interface");

    TDependant dying(u"Dying", log);
    // Marks the component as destroyed while the object still exists, so the refusal can be
    // provoked on a live object.
    dying.Destroying();
    EXPECT_EQ(MessageOf([&] { source.Register(&dying); }), u"\"Dying\" component already destroyed");
    EXPECT_EQ(source.NotificationCount(), 1);

    source.UnRegister(&a);
    source.UnRegister(&a);
    EXPECT_EQ(source.NotificationCount(), 0);
    source.Notify(7, nullptr); // nobody registered
    EXPECT_TRUE(log.empty());
}

TEST(CVNNotification, NotifyOrderStopAndReentrancy)
{
    std::vector<TCall> log;
    TCVNNotificationComponent source;
    TDependant a(u"A", log), b(u"B", log), c(u"C", log);
    TCVNObject data;
    for (TDependant* d : {&a, &b, &c})
        source.Register(d);

    // A notifies again from inside its handler: ignored.
    a.Action = [&](TCVNComponent*, int32_t) { source.Notify(99, nullptr); };
    b.Handles = true;
    source.Notify(201, &data);
    EXPECT_EQ(log, (std::vector<TCall>{{"A", &source, 201, &data}, {"B", &source, 201, &data}}));

    // The guard is reset when a handler raises.
    log.clear();
    a.Action = [](TCVNComponent*, int32_t) { throw Exception(String(u"handler failed")); };
    EXPECT_THROW(source.Notify(5, nullptr), Exception);
    a.Action = nullptr;
    b.Handles = false;
    source.Notify(6, nullptr);
    // The first A comes from Notify(5), which ended at the throw; A, B, C come from Notify(6) and
    // would be missing if the guard had stayed set.
    EXPECT_EQ(Names(log), (std::vector<std::string>{"A", "A", "B", "C"}));
}

TEST(CVNNotification, UnregisteringInsideHandlerSkipsNobody)
{
    std::vector<TCall> log;
    TCVNNotificationComponent source;
    TDependant a(u"A", log), b(u"B", log), c(u"C", log), d(u"D", log);
    for (TDependant* x : {&a, &b, &c, &d})
        source.Register(x);
    b.Action = [&](TCVNComponent*, int32_t) { source.UnRegister(&b); }; // itself
    c.Action = [&](TCVNComponent*, int32_t) { source.UnRegister(&a); }; // one already visited
    source.Notify(1, nullptr);
    // B's removal moves C into B's place, and removing A from C's handler moves D forward, so a
    // loop that simply advanced its index would miss them.
    EXPECT_EQ(Names(log), (std::vector<std::string>{"A", "B", "C", "D"}));
    EXPECT_EQ(source.NotificationCount(), 2);
    EXPECT_TRUE(source.IsRegistered(&c));
    EXPECT_TRUE(source.IsRegistered(&d));
}

TEST(CVNNotification, DestructionNotifiesWithThree)
{
    std::vector<TCall> log;
    TDependant a(u"A", log), b(u"B", log), c(u"C", log), late(u"Late", log);
    String lateError;
    {
        auto* source = new TCVNNotificationComponent();
        source->SetName(u"Source");
        for (TDependant* d : {&a, &b, &c})
            source->Register(d);
        // Registering with a component that is going away fails.
        a.Action = [&](TCVNComponent* ASender, int32_t) {
            // MessageOf turns the exception into text inside the handler, so it does not escape
            // into the running destruction.
            lateError = MessageOf([&] { static_cast<TCVNNotificationComponent*>(ASender)->Register(&late); });
        };
        b.Handles = true;
        delete source;
        EXPECT_EQ(log, (std::vector<TCall>{{"A", source, 3, nullptr}, {"B", source, 3, nullptr}}));
    }
    EXPECT_EQ(lateError, u"\"Source\" component already destroyed");
}

// Two notification components registered with each other: the one freed first is dropped by the other.
TEST(CVNNotification, MutualRegistration)
{
    auto first = std::make_unique<TCVNNotificationComponent>();
    auto second = std::make_unique<TCVNNotificationComponent>();
    first->Register(second.get());
    second->Register(first.get());
    second.reset();
    EXPECT_EQ(first->NotificationCount(), 0);
    first.reset(); // would touch the freed component if it had kept it
}

TEST(CVNNotification, OwnedNotificationComponents)
{
    std::vector<TCall> log;
    TDependant watcher(u"Watcher", log);
    {
        TCVNComponent owner;
        // Freed by its owner at the end of the block; watcher is declared outside and is still
        // alive to log that.
        auto* child = new TCVNNotificationComponent(&owner);
        child->Register(&watcher);
    }
    // Fatal on mismatch, because the next check indexes the log.
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].ID, CVN_NOTIFY_DESTROYING);
}

// A dependant freed without unregistering leaves the list, also when another frees it during a notification.
TEST(CVNNotification, FreedDependantIsDropped)
{
    std::vector<TCall> log;
    TCVNNotificationComponent source;
    TDependant killer(u"Killer", log), last(u"Last", log);
    auto* early = new TDependant(u"Early", log);
    auto* victim = new TDependant(u"Victim", log);
    for (TDependant* d : {early, &killer, victim, &last})
        source.Register(d);
    // Leaving and rejoining must still let the delete below drop the entry: four registered become
    // three.
    source.UnRegister(early);
    source.Register(early);
    delete early;
    EXPECT_EQ(source.NotificationCount(), 3);

    // Must run only once, as it deletes victim. Locals are destroyed in reverse order, so killer
    // has left the list before source sends its destruction notification.
    killer.Action = [&](TCVNComponent*, int32_t) { delete victim; };
    source.Notify(4, nullptr);
    EXPECT_EQ(Names(log), (std::vector<std::string>{"Killer", "Last"}));
    EXPECT_EQ(source.NotificationCount(), 2);
}
