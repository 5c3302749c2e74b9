// Tests of the interface element and its child lists: the tree, update brackets and change processing, child,
// display and tab orders, and the geometry and layout of a designer's tree.
#include <gtest/gtest.h>

#include "designtest.h"

using namespace designtest;

namespace {

// Display order runs from the bottom up: the last name is the element in front.
std::vector<String> Names(const TCVNInterfaceElements& AList, bool ADisplayOrder)
{
    std::vector<String> names;
    const int count = ADisplayOrder ? AList.DisplayCount() : AList.Count();
    for (int i = 0; i < count; ++i)
        names.push_back((ADisplayOrder ? AList.GetDisplayElement(i) : AList.GetElement(i))->Name());
    return names;
}

std::vector<String> TabNames(const TCVNInterfaceElements& AList)
{
    std::vector<String> names;
    for (int i = 0; i < AList.TabCount(); ++i)
        names.push_back(AList.GetTabElement(i)->Name());
    return names;
}

// The constructor puts the child into its parent's lists, and the parent owns it from then on, so
// callers never delete the result. AlwaysOnTop is set after that, so the child first enters the
// display order as an ordinary element and is then moved.
TDesignElement* Named(TCVNInterfaceElement* AParent, std::u16string_view AName, bool AAlwaysOnTop = false,
                      bool ANonVisual = false)
{
    auto* child = new TDesignElement(AParent, ANonVisual);
    child->SetName(AName);
    child->SetAlwaysOnTop(AAlwaysOnTop);
    return child;
}

// A root of this type is not in update, so the two sizes are processed as they are set, and the
// tests that count change codes clear them afterwards.
std::unique_ptr<TDesignElement> Root(int32_t AWidth, int32_t AHeight)
{
    auto root = std::make_unique<TDesignElement>(nullptr);
    root->SetWidth(AWidth);
    root->SetHeight(AHeight);
    return root;
}

using TStrings = std::vector<String>;

} // namespace

// ---- Tree -----------------------------------------------------------------------------------------------------------

TEST(DesignElement, NewElementHasTheInitialValues)
{
    TCVNInterfaceElement element(nullptr);
    EXPECT_TRUE(element.Visible());
    EXPECT_TRUE(element.Enabled());
    EXPECT_EQ(element.Opacity(), 100);
    EXPECT_EQ(element.Scale(), 100);
    // An index of -1 means that the element stands in no such order; it has no parent yet.
    EXPECT_EQ(element.DisplayIndex(), -1);
    EXPECT_EQ(element.TabIndex(), -1);
    EXPECT_EQ(element.LayoutIndex(), -1);
    // A fresh element has no child list at all, so code that reads ChildList must expect null.
    EXPECT_EQ(element.ChildList(), nullptr);
    EXPECT_FALSE(element.HasElements());
    // A detached plain tree counts as in update: it never processes its changes.
    EXPECT_TRUE(element.InUpdate());
}

TEST(DesignElement, ParentChangesMoveTheElementAndNeverMakeACycle)
{
    TCVNInterfaceElement root(nullptr);
    auto* a = new TCVNInterfaceElement(&root);
    auto* b = new TCVNInterfaceElement(&root);
    auto* c = new TCVNInterfaceElement(a);
    EXPECT_EQ(root.Elements()->Count(), 2);
    // The root has depth 0, a has 1 and c has 2.
    EXPECT_EQ(c->Depth(), 2);
    EXPECT_TRUE(root.IsParentOf(c));
    EXPECT_FALSE(c->IsParentOf(&root));

    // An element can become neither its own parent nor a child of its descendants.
    EXPECT_THROW(a->SetParent(a), Exception);
    EXPECT_THROW(a->SetParent(c), Exception);
    EXPECT_EQ(c->Parent(), a);
    EXPECT_EQ(a->Parent(), &root);

    c->SetParent(b);
    EXPECT_EQ(a->Elements()->Count(), 0);
    EXPECT_EQ(b->Elements()->GetElement(0), c);
    // Adding to another parent's list moves the element too; a list that owns its elements takes no child.
    a->Elements()->Add(c);
    EXPECT_EQ(c->Parent(), a);
    EXPECT_EQ(b->Elements()->Count(), 0);
    // The list takes no child whose parent would then be another owner; c stays where it was after
    // the exception.
    TCVNInterfaceElementsList owned(true);
    EXPECT_THROW(owned.Add(c), Exception);
    // c goes back under b, so b is deleted while it has a child of its own. Neither pointer is
    // used after that.
    c->SetParent(b);

    // Deleting a child takes it out of its parent's list first.
    delete b;
    EXPECT_EQ(root.Elements()->Count(), 1);
    EXPECT_EQ(root.Elements()->GetElement(0), a);
    EXPECT_THROW(root.Elements()->GetElement(1), Exception);
}

TEST(DesignElement, SettersIgnoreValuesOutOfRange)
{
    TCVNInterfaceElement element(nullptr);
    // Values out of range are dropped, not clamped: clamping would turn -1 into 0 and 1001 into
    // 1000, but both properties stay at 100.
    element.SetOpacity(150);
    element.SetOpacity(-1);
    element.SetScale(0);
    element.SetScale(1001);
    EXPECT_EQ(element.Opacity(), 100);
    EXPECT_EQ(element.Scale(), 100);
    // The limits themselves are accepted.
    element.SetOpacity(0);
    element.SetScale(1000);
    EXPECT_EQ(element.Opacity(), 0);
    EXPECT_EQ(element.Scale(), 1000);

    element.SetLayoutIndex(3); // no parent: ignored
    EXPECT_EQ(element.LayoutIndex(), -1);

    auto* child = new TCVNInterfaceElement(&element);
    child->SetOpacity(70);
    element.SetOpacity(40);
    // The lower opacity of the parent caps that of the child: 40 against 70 gives 40, not the
    // product, 28.
    EXPECT_EQ(child->GetEffectiveOpacity(), 40);
    element.SetVisible(false);
    // Hiding the parent leaves the child's own flag alone; only IsVisible looks at the ancestors.
    EXPECT_TRUE(child->Visible());
    EXPECT_FALSE(child->IsVisible());
}

TEST(DesignElement, MinimizeAndRestore)
{
    TCVNInterfaceElement element(nullptr);
    element.SetWidth(80);
    element.SetHeight(30);
    // Restore reports success even when there is nothing to restore, while a second Minimize
    // reports false.
    EXPECT_TRUE(element.Restore()); // not minimized: nothing changes
    EXPECT_EQ(element.Width(), 80);
    EXPECT_TRUE(element.Minimize());
    EXPECT_FALSE(element.Minimize());
    EXPECT_TRUE(element.Minimized());
    // A size set while minimized is lost: Restore brings back the 80 x 30 saved by Minimize.
    element.SetWidth(10);
    element.SetHeight(5);
    EXPECT_TRUE(element.Restore());
    EXPECT_FALSE(element.Minimized());
    EXPECT_EQ(element.Width(), 80);
    EXPECT_EQ(element.Height(), 30);
}

TEST(DesignElement, ContentRemembersALineBreakForTheNextSizing)
{
    TCVNInterfaceElement element(nullptr);
    element.SetContent(u"one\r\ntwo");
    EXPECT_TRUE(element.MultiLineContent());
    // The flag covers the text being replaced as well as the new one, so it takes one more change
    // of content to clear it.
    element.SetContent(u"plain"); // the old text held the break
    EXPECT_TRUE(element.MultiLineContent());
    // Switching to HTML drops the content, since plain text and markup are not interchangeable. In
    // HTML a line break in the source does not count as a second line.
    element.SetHTMLContentEnabled(true);
    EXPECT_TRUE(element.Content().empty());
    element.SetContent(u"<p>a</p>\r\n");
    EXPECT_FALSE(element.MultiLineContent());
}

TEST(DesignElement, FindsByNameWithoutRegardToCase)
{
    TCVNInterfaceElement root(nullptr);
    root.SetName(u"Root");
    auto* a = new TCVNInterfaceElement(&root);
    a->SetName(u"Panel");
    auto* b = new TCVNInterfaceElement(a);
    b->SetName(u"Käse");
    EXPECT_EQ(root.FindByName(u"root"), &root);
    // Case is ignored beyond ASCII too, here for the umlaut.
    EXPECT_EQ(root.FindByName(u"KÄSE"), b);
    // The search covers the element itself and what lies below it, never its parents.
    EXPECT_EQ(a->FindByName(u"Root"), nullptr);
    EXPECT_EQ(root.FindByName(u"missing"), nullptr);
}

TEST(DesignElement, ElementNamesLeaveOutInstancesOrTakeTheirNames)
{
    auto root = std::make_unique<TDesignElement>(nullptr);
    auto* plain = Named(root.get(), u"Plain");
    Named(plain, u"Inner");
    auto* control = Named(root.get(), u"Base");
    control->Instance = true;
    control->InstanceName = u"Button1";
    Named(control, u"Caption");
    // This instance has no InstanceName but holds a named one, which shows below whether a call
    // looks inside it.
    auto* unnamed = Named(root.get(), u"Base");
    unnamed->Instance = true;
    auto* hidden = Named(unnamed, u"Hidden");
    hidden->Instance = true;
    hidden->InstanceName = u"Label1";

    TCVNElementNames names;
    // Instances are left out together with all that they contain, so Caption is missing. A parent
    // comes before its children, which puts Plain ahead of Inner.
    root->GetElementNames(names, true, false, false, u"");
    ASSERT_EQ(names.size(), 2u);
    EXPECT_EQ(names[0].first, u"Plain");
    EXPECT_EQ(names[1].first, u"Inner");
    EXPECT_EQ(names[1].second, plain->Elements()->GetElement(0));

    names.clear();
    // Now the instances are listed, by InstanceName. The unnamed one gives no entry, yet the
    // search goes into it and finds Label1.
    root->GetElementNames(names, true, true, false, u"TControl");
    ASSERT_EQ(names.size(), 2u);
    EXPECT_EQ(names[0].first, u"Button1");
    EXPECT_EQ(names[1].first, u"Label1");

    names.clear();
    root->GetElementNames(names, true, true, true, u"");
    ASSERT_EQ(names.size(), 1u); // an unnamed instance is not descended into
    // The search by instance name does go through the unnamed instance, and ignores case.
    EXPECT_EQ(root->FindByInstanceName(u"label1"), hidden);
}

// ---- Updates and change processing ----------------------------------------------------------------------------------

TEST(DesignElement, NestedUpdatesProcessChangesOnceWhenTheOutermostEnds)
{
    auto root = std::make_unique<TDesignElement>(nullptr);
    EXPECT_FALSE(root->InUpdate()); // the designer's root
    auto* a = Named(root.get(), u"A");
    auto* b = Named(root.get(), u"B");
    Named(root.get(), u"C");
    // Building the tree may already have rebuilt the display order, so the count starts afresh
    // here.
    root->DisplayRebuilds = 0;

    root->BeginUpdate();
    root->BeginUpdate();
    EXPECT_TRUE(a->InUpdate());
    a->SetAlwaysOnTop(true);
    b->SetAlwaysOnTop(true);
    // Only the inner bracket ends here, so both changes stay pending and the display order is
    // still the old one.
    root->EndUpdate();
    EXPECT_EQ(Names(*root->Elements(), true), (TStrings{u"A", u"B", u"C"}));
    EXPECT_EQ(root->DisplayRebuilds, 0);
    root->EndUpdate();
    // Two changes in one update cost a single rebuild. A and B move above C and keep their order
    // between them.
    EXPECT_EQ(root->DisplayRebuilds, 1);
    EXPECT_EQ(Names(*root->Elements(), true), (TStrings{u"C", u"A", u"B"}));
    EXPECT_EQ(a->DisplayIndex(), 1);

    // Outside an update the order follows at once.
    b->SetAlwaysOnTop(false);
    // B leaves the upper group and lands right below it, above C.
    EXPECT_EQ(Names(*root->Elements(), true), (TStrings{u"C", u"B", u"A"}));
    root->EndUpdate(); // unbalanced: nothing
    EXPECT_FALSE(root->InUpdate());
}

TEST(DesignElement, ChangesReachTheChildrenThatDependOnThem)
{
    auto root = Root(100, 100);
    auto* child = AddChild(root.get(), 10, 10);
    // Both logs are cleared, the change is made, and copies of the logs are returned, so each pair
    // shows only what that one change caused on the root and on the child.
    const auto codes = [&](auto AChange) {
        root->Codes.clear();
        child->Codes.clear();
        AChange();
        return std::make_pair(root->Codes, child->Codes);
    };
    using TCodes = std::vector<TCVNElementStateChange>;
    // Of these five changes only opacity and visibility reach the child. Opacity arrives under the
    // same code, 28, while visibility is 41 on the root and 33 on the child.
    EXPECT_EQ(codes([&] { root->SetOpacity(50); }), std::make_pair(TCodes{28}, TCodes{28}));
    EXPECT_EQ(codes([&] { root->SetVisible(false); }), std::make_pair(TCodes{41}, TCodes{33}));
    EXPECT_EQ(codes([&] { root->SetEnabled(false); }), std::make_pair(TCodes{16}, TCodes{}));
    EXPECT_EQ(codes([&] { root->SetScale(200); }), std::make_pair(TCodes{36}, TCodes{}));
    EXPECT_EQ(codes([&] { root->SetHTMLContentEnabled(true); }), std::make_pair(TCodes{12}, TCodes{}));
    // Padding moves the client area: the children hear that they moved, and are laid out in it again.
    const auto padded = codes([&] { root->Padding()->SetLeft(4); });
    // Only the first code is compared, because the new layout adds more after it.
    EXPECT_EQ(padded.first.front(), 31);
    EXPECT_EQ(padded.second.front(), 34);
    EXPECT_EQ(child->BoundsRect(), (TCVNRect{0, 0, 10, 10})); // in client coordinates
    EXPECT_EQ(root->ClientWidth(), 96);

    // ForceUpdate runs the reactions inside an open update and keeps the update open.
    root->BeginUpdate();
    root->SetWidth(50);
    // The new client width is 50 less the padding of 4, available before EndUpdate.
    root->ForceUpdate();
    EXPECT_EQ(root->ClientWidth(), 46);
    EXPECT_TRUE(root->InUpdate());
    root->EndUpdate();
    EXPECT_FALSE(root->InUpdate());
}

TEST(DesignElement, PlainTreesRecordNoChangesAndAreNotLaidOut)
{
    // The same tree, detached and plain, and in a designer: only the designer's is laid out.
    TCVNInterfaceElement plain(nullptr);
    plain.SetWidth(200);
    auto* plainChild = new TCVNInterfaceElement(&plain);
    plainChild->Layout()->SetPosition(lpCenter);
    plainChild->SetWidth(50);
    plainChild->SetVisible(false);
    EXPECT_FALSE(plainChild->Visible());
    // The plain child keeps its left edge at 0 although centring in 200 would put it at 75. Its
    // height is 0 because none was set.
    EXPECT_EQ(plainChild->BoundsRect(), (TCVNRect{0, 0, 50, 0}));

    auto root = Root(200, 100);
    auto* child = AddChild(root.get(), 50, 20, lpCenter);
    // (200 - 50) / 2 gives 75 and (100 - 20) / 2 gives 40.
    EXPECT_EQ(child->BoundsRect(), (TCVNRect{75, 40, 125, 60}));
}

TEST(DesignElement, SetBoundsReportsOnlyRealChanges)
{
    auto root = Root(100, 100);
    root->Codes.clear();
    // Bounds equal to the current ones return false and record nothing.
    EXPECT_FALSE(root->SetBounds(0, 0, 100, 100));
    EXPECT_TRUE(root->Codes.empty());
    // The width is still 110 - 10 = 100; the height falls to 90 - 10 = 80.
    EXPECT_TRUE(root->SetBounds(10, 10, 110, 90)); // a root stays at the origin: only the size changed
    EXPECT_EQ(root->Codes, (std::vector<TCVNElementStateChange>{70, 39}));
    EXPECT_EQ(root->BoundsRect(), (TCVNRect{0, 0, 100, 80}));

    // A child moved by hand is placed back at its defined position by its parent's layout.
    auto* child = AddChild(root.get(), 20, 10, lpNone);
    child->Codes.clear();
    EXPECT_FALSE(child->SetBounds(0, 0, 20, 10));
    EXPECT_TRUE(child->Codes.empty());
    // The codes come in two pairs: one for the move to 5, and one for the parent's layout that
    // puts the child back at its defined left of 0. The call returns true although the rectangle
    // ends as it began.
    EXPECT_TRUE(child->SetBounds(5, 0, 25, 10));
    EXPECT_EQ(child->Codes, (std::vector<TCVNElementStateChange>{70, 34, 70, 34}));
    EXPECT_EQ(child->BoundsRect(), (TCVNRect{0, 0, 20, 10}));
}

TEST(DesignElement, RootBoundsStayAtTheOrigin)
{
    for (const bool design : {false, true}) {
        SCOPED_TRACE(design);
        std::unique_ptr<TCVNInterfaceElement> root =
            design ? std::make_unique<TDesignElement>(nullptr) : std::make_unique<TCVNInterfaceElement>(nullptr);
        root->SetWidth(40);
        root->SetLeft(50);
        root->SetTop(-7);
        // Left and Top read back what was set, while BoundsRect ignores it for a root. The height
        // is 0 because only the width was given.
        EXPECT_EQ(root->Left(), 50);
        EXPECT_EQ(root->Top(), -7);
        EXPECT_EQ(root->BoundsRect(), (TCVNRect{0, 0, 40, 0}));
        EXPECT_EQ(root->DefinedLeft(), 50);
    }
}

// ---- Orders ---------------------------------------------------------------------------------------------------------

TEST(DesignElements, ChildOrderKeepsNonVisualElementsLast)
{
    auto root = std::make_unique<TDesignElement>(nullptr);
    Named(root.get(), u"N", false, true);
    Named(root.get(), u"A");
    Named(root.get(), u"B");
    TCVNInterfaceElements& list = *root->Elements();
    // N came first, but each visual child is inserted before the non-visual ones, which start at
    // index 2.
    EXPECT_EQ(Names(list, false), (TStrings{u"A", u"B", u"N"}));
    EXPECT_EQ(list.GetNonVisualStart(), 2);

    // Visual elements never move behind the non-visual ones.
    list.GetElement(0)->SetLayoutIndex(5);
    EXPECT_EQ(Names(list, false), (TStrings{u"B", u"A", u"N"}));
    // Each call moves whatever stands at index 1 at that moment. Two moves to the front would have
    // ended in B, A again, so the result A, B shows that the two negative indexes do not both act
    // that way.
    list.MoveToLayoutIndex(list.GetElement(1), -1);
    list.MoveToLayoutIndex(list.GetElement(1), -5);
    EXPECT_EQ(Names(list, false), (TStrings{u"A", u"B", u"N"}));
    EXPECT_EQ(list.GetElement(1)->LayoutIndex(), 1);
    // A non-visual element moved past the end is the list's index error.
    EXPECT_THROW(list.MoveToLayoutIndex(list.GetElement(2), 7), Exception);
}

TEST(DesignElements, DisplayOrderKeepsAlwaysOnTopElementsAbove)
{
    auto root = std::make_unique<TDesignElement>(nullptr);
    Named(root.get(), u"N");
    Named(root.get(), u"T", true);
    auto* added = Named(root.get(), u"X");
    TCVNInterfaceElements& list = *root->Elements();
    // T was already on top when X came, so X went in below it, at index 1.
    EXPECT_EQ(Names(list, true), (TStrings{u"N", u"X", u"T"}));
    EXPECT_EQ(added->DisplayIndex(), 1);

    // Bringing to front stops below the lowest AlwaysOnTop element.
    TDesignElement* n = static_cast<TDesignElement*>(list.GetElement(0));
    TDesignElement* t = static_cast<TDesignElement*>(list.GetElement(1));
    n->BringToFront();
    EXPECT_EQ(Names(list, true), (TStrings{u"X", u"N", u"T"}));
    // An AlwaysOnTop element never sinks below one that is not.
    t->SendToBack();
    EXPECT_EQ(Names(list, true), (TStrings{u"X", u"N", u"T"}));
    // Writing DisplayIndex moves the element within its group; sending back goes to 0.
    n->SetDisplayIndex(0);
    EXPECT_EQ(Names(list, true), (TStrings{u"N", u"X", u"T"}));
    added->SendToBack();
    EXPECT_EQ(Names(list, true), (TStrings{u"X", u"N", u"T"}));
    // Each element stores its own index, so after all these moves the stored values must still
    // match the places in the list.
    for (int i = 0; i < list.DisplayCount(); ++i)
        EXPECT_EQ(list.GetDisplayElement(i)->DisplayIndex(), i);

    // When every child is AlwaysOnTop, a new one goes to the bottom.
    auto other = std::make_unique<TDesignElement>(nullptr);
    Named(other.get(), u"T1", true);
    Named(other.get(), u"T2", true);
    // T1 stands alone, then T2 enters below it, and Low enters below both. T2 keeps its place when
    // it becomes AlwaysOnTop itself.
    Named(other.get(), u"Low");
    EXPECT_EQ(Names(*other->Elements(), true), (TStrings{u"Low", u"T2", u"T1"}));
}

TEST(DesignElements, TabOrder)
{
    auto root = std::make_unique<TDesignElement>(nullptr);
    auto* a = Named(root.get(), u"A");
    auto* b = Named(root.get(), u"B");
    auto* c = Named(root.get(), u"C");
    for (TDesignElement* element : {a, b, c})
        element->SetTabEnabled(true);
    TCVNInterfaceElements& list = *root->Elements();
    EXPECT_EQ(TabNames(list), (TStrings{u"A", u"B", u"C"}));
    EXPECT_TRUE(root->HasTabElements());

    // C moves to the front of the tab order and the other two are renumbered behind it.
    c->SetTabIndex(0);
    EXPECT_EQ(TabNames(list), (TStrings{u"C", u"A", u"B"}));
    EXPECT_EQ(a->TabIndex(), 1);

    // Out of the tab order: removed, the others renumbered; an element outside it gets -1.
    list.MoveInTabOrder(c, -1);
    EXPECT_EQ(TabNames(list), (TStrings{u"A", u"B"}));
    EXPECT_EQ(b->TabIndex(), 1);
    EXPECT_EQ(c->TabIndex(), 0); // keeps its old value
    // C is no longer in the order, so this second call is the one that resets its index.
    list.MoveInTabOrder(c, -1);
    EXPECT_EQ(c->TabIndex(), -1);
    c->SetTabEnabled(false); // else the next rebuild of the tab order takes it back

    // A tab-enabled element moved to another parent comes last in its tab order.
    auto* other = Named(root.get(), u"Other");
    auto* d = Named(other, u"D");
    d->SetTabEnabled(true);
    // The move takes A out of the old parent's tab order as well, so B is left alone there.
    a->SetParent(other);
    EXPECT_EQ(TabNames(*other->Elements()), (TStrings{u"D", u"A"}));
    EXPECT_EQ(TabNames(list), (TStrings{u"B"}));

    b->SetTabEnabled(false);
    // D and A are still enabled under Other, so HasTabElements counts direct children only.
    EXPECT_FALSE(root->HasTabElements());
}

TEST(DesignElements, DeleteExtractAndRemoveLeaveEveryOrder)
{
    auto root = std::make_unique<TDesignElement>(nullptr);
    for (const char16_t* name : {u"A", u"B", u"C", u"D"})
        Named(root.get(), name)->SetTabEnabled(true);
    TCVNInterfaceElements& list = *root->Elements();
    // Delete destroys A. Extract only unlinks B and hands it over, so something must take
    // ownership of it; here the unique_ptr does.
    list.Delete(0);
    auto* b = list.GetElement(0);
    list.Extract(b);
    std::unique_ptr<TCVNInterfaceElement> extracted(b); // now the caller's
    // With A and B gone, index 0 is C.
    list.Remove(list.GetElement(0));
    EXPECT_EQ(Names(list, false), (TStrings{u"D"}));
    EXPECT_EQ(Names(list, true), (TStrings{u"D"}));
    EXPECT_EQ(TabNames(list), (TStrings{u"D"}));
    // D began as the fourth child and is now renumbered to 0 in every order.
    EXPECT_EQ(list.GetElement(0)->DisplayIndex(), 0);
    EXPECT_EQ(list.GetElement(0)->TabIndex(), 0);
    EXPECT_THROW(list.Delete(3), Exception);
}

TEST(DesignElements, OverflowDirectionComesFromTheFirstChildThatSetsOne)
{
    struct TCase {
        std::vector<TCVNLayoutOverflow> Overflows;
        TCVNAutoSizeDirection Direction;
    };
    // The first overflow other than loNone decides, so loRight wins over the later loBottom. Only
    // its axis matters: top gives the same direction as bottom, and left the same as right.
    const TCase cases[] = {
        {{}, adNone},
        {{loNone, loNone}, adNone},
        {{loNone, loRight, loBottom}, adRight},
        {{loTop, loLeft}, adBottom},
        {{loLeft}, adRight},
    };
    for (const TCase& test : cases) {
        TCVNInterfaceElement root(nullptr);
        for (const TCVNLayoutOverflow overflow : test.Overflows)
            (new TCVNInterfaceElement(&root))->Layout()->SetOverflow(overflow);
        EXPECT_EQ(root.Elements()->GetOverflowDirection(), test.Direction);
    }
}

TEST(DesignElements, ConsumedRectStartsAtTheOrigin)
{
    struct TCase {
        TCVNRect Margin;
        TCVNLayoutStretch Stretch;
        TCVNRect Consumed;
    };
    // The size runs from the origin, or from a negative edge, to the far edge: 10 to 50 gives 50,
    // and -10 to 20 gives 30. Stretching to the top leaves only the width, and stretching to the
    // right only the height.
    const TCase cases[] = {
        {{10, 10, 50, 30}, lsNone, {0, 0, 50, 30}},
        {{-10, 5, 20, 25}, lsNone, {0, 0, 30, 25}},
        {{10, 10, 50, 30}, lsTop, {0, 0, 50, 0}},
        {{10, 10, 50, 30}, lsRight, {0, 0, 0, 30}},
    };
    for (const TCase& test : cases) {
        auto root = Root(400, 400);
        // The child must consume something, here lcRight, or it would not be counted at all, as
        // the last case shows.
        auto* child = AddChild(root.get(), test.Margin.Width(), test.Margin.Height(), lpNone, lcRight);
        child->SetLeft(test.Margin.Left);
        child->SetTop(test.Margin.Top);
        // The case rests on this rectangle, so a wrong one ends the test before the stretch is
        // applied.
        ASSERT_EQ(child->MarginRect(), test.Margin);
        // A stretched element reaches the free area's edge across its stretch; the other extent is what counts.
        child->Layout()->SetStretch(test.Stretch);
        EXPECT_EQ(root->Elements()->GetConsumedRect(), test.Consumed);
    }
    // Elements that consume nothing do not count.
    auto root = Root(100, 100);
    AddChild(root.get(), 30, 30, lpTopLeft, lcNone);
    EXPECT_EQ(root->Elements()->GetConsumedRect(), (TCVNRect{0, 0, 0, 0}));
}

TEST(DesignElements, LoadingAnEmptyArrayEmptiesTheList)
{
    TCVNInterfaceElement root(nullptr);
    new TCVNInterfaceElement(&root);
    new TCVNInterfaceElement(&root);
    TCVNJSONParser parser;
    parser.Initialize(u"[]");
    // Loading replaces the children instead of adding to them, so an empty array removes both,
    // from the child order and the display order alike.
    root.Elements()->LoadFromJSON(parser, &root);
    EXPECT_EQ(root.Elements()->Count(), 0);
    EXPECT_EQ(root.Elements()->DisplayCount(), 0);
}

// ---- Geometry and layout --------------------------------------------------------------------------------------------

TEST(DesignLayout, ConstraintsApplyTheMinimumAfterTheMaximum)
{
    struct TCase {
        int32_t Width, Max, Min, Expected;
    };
    // The maximum cuts 100 to 80, then the minimum lifts it to 90, so the minimum wins when the
    // two conflict. A limit of 0 means none, which is why even -5 passes unchanged.
    const TCase cases[] = {{100, 80, 90, 90}, {100, 80, 0, 80}, {50, 80, 60, 60}, {100, 0, 0, 100}, {-5, 0, 0, -5}};
    for (const TCase& test : cases) {
        TCVNInterfaceElement element(nullptr);
        element.Constraints()->Max()->SetWidth(test.Max);
        element.Constraints()->Min()->SetWidth(test.Min);
        element.SetWidth(test.Width);
        EXPECT_EQ(element.Width(), test.Expected) << test.Width << " " << test.Max << " " << test.Min;
        // The requested width is kept beside the constrained one.
        EXPECT_EQ(element.DefinedWidth(), test.Width);
    }
}

TEST(DesignLayout, ChildrenConsumeTheFreeAreaOneAfterTheOther)
{
    auto root = Root(200, 100);
    // Each child takes a strip off the left of the free area: after a it starts at 50, after b at
    // 100.
    auto* a = AddChild(root.get(), 50, 20, lpTopLeft, lcRight);
    auto* b = AddChild(root.get(), 50, 20, lpTopLeft, lcRight);
    auto* c = AddChild(root.get(), 50, 20, lpTopLeft, lcRight);
    EXPECT_EQ(a->Left(), 0);
    EXPECT_EQ(b->Left(), 50);
    EXPECT_EQ(c->Left(), 100);
    EXPECT_EQ(c->BoundsRect(), (TCVNRect{100, 0, 150, 20}));

    // Hiding a child lays its siblings out again without it.
    a->SetVisible(false);
    // b takes over the place of a at 0, and c follows at 50.
    EXPECT_EQ(b->Left(), 0);
    EXPECT_EQ(c->Left(), 50);
    // So does moving it in layout order.
    a->SetVisible(true);
    c->SetLayoutIndex(0);
    EXPECT_EQ(c->Left(), 0);
    EXPECT_EQ(a->Left(), 50);
}

TEST(DesignLayout, PositionsInTheFreeArea)
{
    struct TCase {
        TCVNLayoutPosition Position;
        TCVNRect Bounds;
    };
    // A 51 x 21 element in a 100 x 60 client area: centring rounds halves to even (24.5 to 24, 19.5 to 20).
    const TCase cases[] = {
        {lpNone, {7, 3, 58, 24}},       {lpTopLeft, {0, 0, 51, 21}},     {lpTopCenter, {24, 0, 75, 21}},
        {lpTopRight, {49, 0, 100, 21}}, {lpLeftCenter, {0, 20, 51, 41}}, {lpCenter, {24, 20, 75, 41}},
        {lpRightCenter, {49, 20, 100, 41}}, {lpBottomLeft, {0, 39, 51, 60}}, {lpBottomCenter, {24, 39, 75, 60}},
        {lpBottomRight, {49, 39, 100, 60}},
    };
    for (const TCase& test : cases) {
        auto root = Root(100, 60);
        // The child starts with lpNone, the one position that uses Left and Top, so 7 and 3 show
        // only in the first case. For the others the far edges give 100 - 51 = 49 and 60 - 21 =
        // 39.
        auto* child = AddChild(root.get(), 51, 21, lpNone);
        child->SetLeft(7);
        child->SetTop(3);
        child->Layout()->SetPosition(test.Position);
        EXPECT_EQ(child->BoundsRect(), test.Bounds) << int(test.Position);
    }
}

TEST(DesignLayout, MarginsBorderAndPaddingShapeTheRectangles)
{
    auto root = Root(200, 100);
    root->Border()->Left()->SetVisible(true);
    root->Border()->Left()->SetWidth(3);
    root->Padding()->SetTop(4);
    // The border's 3 comes off the width and the padding's 4 off the height.
    EXPECT_EQ(root->ClientWidth(), 197);
    EXPECT_EQ(root->ClientHeight(), 96);

    auto* child = AddChild(root.get(), 50, 20, lpTopRight);
    child->Margins()->SetRight(7);
    child->Margins()->SetTop(2);
    // Positions are relative to the client area, 197 wide: the right edge is 197 - 7 = 190 and the
    // left 190 - 50 = 140. MarginRect adds the margins back, so the total width is 50 + 7 = 57.
    EXPECT_EQ(child->BoundsRect(), (TCVNRect{140, 2, 190, 22}));
    EXPECT_EQ(child->MarginRect(), (TCVNRect{140, 0, 197, 22}));
    EXPECT_EQ(child->TotalWidth(), 57);

    child->OutsetShadow()->SetVisible(true);
    child->OutsetShadow()->SetBlur(2);
    child->OutsetShadow()->SetSpread(1);
    child->OutsetShadow()->SetHorzOffset(4);
    child->Padding()->SetLeft(5); // any change that updates the rectangles
    // Blur and spread widen the rectangle by 2 + 1 = 3 on each side, and the offset then shifts it
    // 4 to the right: 141, -1, 197, 25.
    EXPECT_EQ(child->OutsetRect(), (TCVNRect{140 - 3 + 4, 2 - 3, 190 + 3 + 4, 22 + 3}));

    // A client area that would be inverted collapses.
    child->Padding()->SetLeft(60);
    EXPECT_EQ(child->ClientWidth(), 0);
}

TEST(DesignLayout, StretchFillsTheRemainingFreeAreaLessMargins)
{
    auto root = Root(200, 100);
    // The header takes the top 30, so the body's free area runs from 30 to 100; less margins of 5
    // that is 35 to 95.
    auto* header = AddChild(root.get(), 200, 30, lpTopLeft, lcBottom);
    auto* body = AddChild(root.get(), 10, 10, lpTopLeft);
    body->Margins()->SetLeft(5);
    body->Margins()->SetTop(5);
    body->Margins()->SetRight(5);
    body->Margins()->SetBottom(5);
    body->Layout()->SetStretch(lsBottomRight);
    EXPECT_EQ(header->BoundsRect(), (TCVNRect{0, 0, 200, 30}));
    EXPECT_EQ(body->BoundsRect(), (TCVNRect{5, 35, 195, 95}));

    // A constrained stretch pulls the stretched edges back.
    body->Constraints()->Max()->SetWidth(100);
    body->Constraints()->Min()->SetHeight(80);
    // The width falls from 190 to 100, so the right edge comes back to 105. The minimum height of
    // 80 pushes the bottom to 115, beyond the root's 100: constraints win over the free area.
    EXPECT_EQ(body->BoundsRect(), (TCVNRect{5, 35, 105, 115}));

    // Stretching from the other side keeps the far edges.
    body->Layout()->SetStretch(lsTopLeft);
    body->Layout()->SetPosition(lpBottomRight);
    // Right and bottom stay at 195 and 95, and the constrained size is measured back from them:
    // 195 - 100 = 95 and 95 - 80 = 15, which overlaps the header.
    EXPECT_EQ(body->BoundsRect(), (TCVNRect{95, 15, 195, 95}));

    // The parent's new size stretches the child with it.
    body->Constraints()->SetToDefault();
    body->Layout()->SetStretch(lsBottomRight);
    body->Layout()->SetPosition(lpTopLeft);
    root->SetWidth(300);
    // With the constraints gone the right edge follows the root: 300 - 5 = 295.
    EXPECT_EQ(body->BoundsRect(), (TCVNRect{5, 35, 295, 95}));
}

TEST(DesignLayout, ResetAndOverflowStartANewRow)
{
    // Reset: B closes the row; the free area below the union of A and B remains.
    auto root = Root(200, 100);
    AddChild(root.get(), 50, 20, lpTopLeft, lcRight);
    auto* b = AddChild(root.get(), 50, 30, lpTopLeft, lcBottom);
    b->Layout()->SetReset(true);
    auto* c = AddChild(root.get(), 10, 10, lpTopLeft, lcRight);
    EXPECT_EQ(b->BoundsRect(), (TCVNRect{50, 0, 100, 30}));
    // A ends at 20 and B at 30, so the next row starts at 30, again from the left edge.
    EXPECT_EQ(c->BoundsRect(), (TCVNRect{0, 30, 10, 40}));

    // Overflow: the element that does not fit moves to the next row.
    auto flow = Root(200, 100);
    std::vector<TDesignElement*> items;
    for (int i = 0; i < 4; ++i) {
        auto* item = AddChild(flow.get(), 80, 20, lpTopLeft, lcRight);
        // Two items fill 160 of 200, and a third would need 240, so it starts a row at 20. The
        // fourth fits beside it.
        item->Layout()->SetOverflow(loBottom);
        items.push_back(item);
    }
    EXPECT_EQ(items[0]->BoundsRect(), (TCVNRect{0, 0, 80, 20}));
    EXPECT_EQ(items[1]->BoundsRect(), (TCVNRect{80, 0, 160, 20}));
    EXPECT_EQ(items[2]->BoundsRect(), (TCVNRect{0, 20, 80, 40}));
    EXPECT_EQ(items[3]->BoundsRect(), (TCVNRect{80, 20, 160, 40}));
    EXPECT_EQ(flow->Elements()->GetOverflowDirection(), adBottom);
    // The scroll extent covers the children.
    flow->SetHeight(30);
    // Two rows of 20 need 40, more than the height of 30.
    EXPECT_EQ(flow->ScrollHeight(), 40);
}

TEST(DesignLayout, AutoSizeTakesTheContentMeasure)
{
    // The base element's content measure is the space offered; the frame is added around it and constrained.
    auto root = Root(300, 100);
    auto* child = AddChild(root.get(), 40, 20, lpTopLeft);
    child->Padding()->SetLeft(3);
    child->Constraints()->Max()->SetWidth(38);
    child->AutoSize()->SetWidth(true);
    // The measure offered by the wide root would give more than 38, so the maximum decides.
    EXPECT_EQ(child->Width(), 38);
    EXPECT_EQ(child->GetContentAutoSizeDirection(), adNone);
    child->Format()->SetWrap(true);
    child->AutoSize()->SetWidth(false);
    child->AutoSize()->SetHeight(true);
    child->SetContent(u"text");
    // With wrapping on, the width fixed and the height automatic, text can only grow downwards.
    EXPECT_EQ(child->GetContentAutoSizeDirection(), adBottom);
}

TEST(DesignLayout, AbsurdValuesSaturate)
{
    // Sums such as left + width exceed the 32-bit range here, and overflow of signed integers is
    // undefined in C++, so the geometry must hold its results at the limits.
    auto root = Root(INT32_MAX, INT32_MAX);
    auto* child = AddChild(root.get(), INT32_MAX, INT32_MAX, lpNone, lcBottomRight);
    child->SetLeft(INT32_MAX);
    child->SetTop(INT32_MIN);
    child->Margins()->SetLeft(INT32_MIN);
    child->Margins()->SetRight(INT32_MAX);
    child->Padding()->SetLeft(INT32_MAX);
    child->Border()->Left()->SetVisible(true);
    child->Border()->Left()->SetWidth(INT32_MAX);
    child->OutsetShadow()->SetVisible(true);
    child->OutsetShadow()->SetSpread(INT32_MAX);
    child->OutsetShadow()->SetBlur(INT32_MAX);
    child->Layout()->SetPosition(lpCenter);
    child->Layout()->SetStretch(lsBottomRight);
    auto* next = AddChild(root.get(), INT32_MAX, 5, lpBottomRight, lcTopLeft);
    next->Layout()->SetReset(true);
    child->AutoSize()->SetWidth(true);
    // No exact values are expected, only that the scroll width is not negative and the rectangle
    // is not inverted.
    EXPECT_GE(root->ScrollWidth(), 0);
    EXPECT_LE(child->BoundsRect().Left, child->BoundsRect().Right);
    // The result is not looked at; the call only has to get through these values.
    root->Elements()->GetConsumedRect();
}
