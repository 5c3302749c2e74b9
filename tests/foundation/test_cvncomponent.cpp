// Component base: ownership, freeing order, early frees, the destroying state and look-up by name.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/cvncomponent.h"

namespace {

// Records its name in a shared log when freed, with whether it was marked as being destroyed by then.
class TLoggedComponent : public TCVNComponent {
public:
    TLoggedComponent(TCVNComponent* AOwner, const String& AName, std::vector<std::string>& ALog)
        : TCVNComponent(AOwner), FLog(ALog)
    {
        SetName(AName);
    }
    ~TLoggedComponent() override { FLog.push_back(StringToUTF8(Name()) + (IsDestroying() ? "*" : "")); }

private:
    std::vector<std::string>& FLog;
};

} // namespace

TEST(CVNComponent, OwnerFreesItsComponentsInReverseOrder)
{
    std::vector<std::string> log;
    {
        TLoggedComponent owner(nullptr, u"Owner", log);
        new TLoggedComponent(&owner, u"First", log);
        auto* second = new TLoggedComponent(&owner, u"Second", log);
        new TLoggedComponent(second, u"Grandchild", log);
        new TLoggedComponent(&owner, u"Third", log);
        ASSERT_EQ(owner.ComponentCount(), 3);
        EXPECT_EQ(second->Owner(), &owner);
        EXPECT_FALSE(second->IsDestroying());
    }
    // Each destructor body runs before its base frees the owned components; those are marked before they go.
    EXPECT_EQ(log, (std::vector<std::string>{"Owner", "Third*", "Second*", "Grandchild*", "First*"}));
}

TEST(CVNComponent, EarlyFreeAndTransfer)
{
    std::vector<std::string> log;
    TCVNComponent owner, other;
    auto* a = new TLoggedComponent(&owner, u"A", log);
    auto* b = new TLoggedComponent(&owner, u"B", log);
    delete a; // leaves the owner's list; the owner must not free it again
    EXPECT_EQ(owner.ComponentCount(), 1);
    EXPECT_EQ(owner.Components(0), b);
    EXPECT_EQ(log, std::vector<std::string>{"A"});

    other.InsertComponent(b);
    EXPECT_EQ(owner.ComponentCount(), 0);
    EXPECT_EQ(b->Owner(), &other);
    other.RemoveComponent(b);
    EXPECT_EQ(b->Owner(), nullptr);
    delete b;

    // A component with an owner that fails to construct leaves no entry behind.
    struct TFailing : TCVNComponent {
        explicit TFailing(TCVNComponent* AOwner) : TCVNComponent(AOwner) { throw 1; }
    };
    EXPECT_ANY_THROW(new TFailing(&owner));
    EXPECT_EQ(owner.ComponentCount(), 0);
}

TEST(CVNComponent, FindComponent)
{
    TCVNComponent owner;
    auto* page = new TCVNComponent(&owner);
    page->SetName(u"MainPage");
    auto* unnamed = new TCVNComponent(&owner);
    auto* nested = new TCVNComponent(page);
    nested->SetName(u"Nested");
    (void)unnamed;
    EXPECT_EQ(owner.FindComponent(u"mainpage"), page);
    EXPECT_EQ(owner.FindComponent(u"MAINPAGE"), page);
    EXPECT_EQ(owner.FindComponent(u"Nested"), nullptr); // only direct components
    EXPECT_EQ(owner.FindComponent(u""), nullptr);
    EXPECT_EQ(page->FindComponent(u"nested"), nested);
}
