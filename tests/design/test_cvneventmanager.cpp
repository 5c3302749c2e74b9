// Tests of the event manager with a controller written in C++: press, release and click, capture with the cursor
// restored, moves, enter and leave between nested elements, double clicks, the event parameters, elements that go
// during a capture, the refusal of a re-entrant dispatch, and the designer's timers.
#include <gtest/gtest.h>

#include <stdexcept>

#include "design/cvndesigner.h"
#include "design/cvneventmanager.h"
#include "designfakes.h"

namespace {

using namespace designtest;

// Root R (the form, with the controller) > A > A1 > A11, and R > B. Only R has a controller, so every event goes to
// R's controller, naming the element concerned.
class DesignEvents : public ::testing::Test {
protected:
    DesignEvents()
    {
        Designer.SetEventManager(&Manager);
        Root = Designer.CreateRootElement(u"R");
        InsideUpdate(*Root, [this] {
            Root->SetWidth(400);
            Root->SetHeight(300);
        });
        Controller = std::make_shared<TFakeController>(&Registry, u"TForm");
        Controller->Name = u"Form1";
        Root->SetController(Controller);
        Root->SetFireEvents(true);
        A = AddBox(&Designer, Root, 10, 10, 200, 200, u"A");
        A1 = AddBox(&Designer, A, 10, 10, 100, 100, u"A1");
        A11 = AddBox(&Designer, A1, 10, 10, 50, 50, u"A11");
        B = AddBox(&Designer, Root, 250, 10, 100, 100, u"B");
        Controller->Events.clear();
    }

    std::vector<TDispatched> Events() const { return Controller->Events; }

    // The registry and the event manager (the environment's) outlive the designer.
    TFakeRegistry Registry;
    TCVNEventManager Manager;
    TRecordingDesigner Designer;
    std::shared_ptr<TFakeController> Controller;
    TCVNVisualDesignElement* Root;
    TCVNVisualDesignElement* A;
    TCVNVisualDesignElement* A1;
    TCVNVisualDesignElement* A11;
    TCVNVisualDesignElement* B;
};

} // namespace

TEST_F(DesignEvents, PressAndReleaseClick)
{
    EXPECT_TRUE(Manager.MouseDown(A1, mbLeft, 0, 5, 6));
    EXPECT_EQ(Manager.MouseDownElement(), A1);
    EXPECT_EQ(Manager.CaptureElement(), nullptr);
    EXPECT_TRUE(Manager.MouseUp(A1, mbLeft, 0, 5, 6));
    EXPECT_EQ(Events(), (std::vector<TDispatched>{{5, A1}, {34, A1}, {7, A1}, {11, A1}}));
    EXPECT_EQ(Manager.MouseDownElement(), nullptr);
    EXPECT_EQ(Manager.ControllerElement(), Root);
    EXPECT_TRUE(Manager.IsTargetElement(A1));
    EXPECT_TRUE(Manager.IsTargetElement(A11));
    EXPECT_FALSE(Manager.IsTargetElement(A));

    // Released over another element: the release names the pressed one, and there is no click.
    Controller->Events.clear();
    Manager.MouseDown(A1, mbLeft, 0, 5, 6);
    EXPECT_TRUE(Manager.MouseUp(B, mbLeft, 0, 5, 6));
    EXPECT_EQ(Events(), (std::vector<TDispatched>{{5, A1}, {34, A1}, {7, A1}}));

    Controller->Events.clear();
    EXPECT_TRUE(Manager.DoubleClick(A11));
    EXPECT_EQ(Events(), (std::vector<TDispatched>{{12, A11}}));
}

TEST_F(DesignEvents, EventParametersReachTheTarget)
{
    Manager.MouseDown(A1, mbRight, ssShift | ssAlt, 17, 23);
    EXPECT_EQ(A1->Button(), 2);
    EXPECT_TRUE(A1->ShiftKey());
    EXPECT_TRUE(A1->AltKey());
    EXPECT_FALSE(A1->CtrlKey());
    EXPECT_EQ(A1->EventX(), 17);
    EXPECT_EQ(A1->EventY(), 23);
    EXPECT_EQ(Manager.MousePoint(), (TCVNPoint{17, 23}));
    Manager.MouseMove(A1, ssCtrl, 3, 4);
    EXPECT_EQ(A1->Button(), 0); // the parameters start afresh for every event
    EXPECT_TRUE(A1->CtrlKey());
    EXPECT_FALSE(A1->ShiftKey());
    Manager.MouseUp(A1, mbMiddle, 0, 1, 2);
    EXPECT_EQ(A1->Button(), 3);
}

TEST_F(DesignEvents, NothingIsDispatchedWhenTheControllerFiresNoEvents)
{
    Root->SetFireEvents(false);
    EXPECT_FALSE(Manager.MouseDown(A1, mbLeft, 0, 1, 1));
    EXPECT_FALSE(Manager.MouseMove(A1, 0, 1, 1));
    EXPECT_FALSE(Manager.MouseUp(A1, mbLeft, 0, 1, 1));
    EXPECT_FALSE(Manager.DoubleClick(A1));
    EXPECT_FALSE(Manager.MouseEnter(A1, B, A1, 1, 1));
    EXPECT_TRUE(Events().empty());
    // An element under no controller at all.
    TCVNVisualDesignElement loose(&Designer, nullptr);
    EXPECT_FALSE(Manager.MouseDown(&loose, mbLeft, 0, 1, 1));
    EXPECT_FALSE(Manager.MouseDown(nullptr, mbLeft, 0, 1, 1));
}

TEST_F(DesignEvents, CaptureHoldsTheMouseAndRestoresTheCursor)
{
    Controller->CaptureMouse = true;
    A1->SetCursor(crPointer);
    Controller->OnDispatch = [this](int32_t AID, TCVNVisualDesignElement* AElement) {
        if (AID == 35)
            AElement->SetCursor(crMove); // the control changes its cursor while dragging
        return AID == 34 || AID == 35;
    };
    EXPECT_TRUE(Manager.MouseDown(A1, mbLeft, 0, 5, 5));
    EXPECT_EQ(Manager.CaptureElement(), A1);
    EXPECT_FALSE(Manager.MouseDown(B, mbLeft, 0, 5, 5)); // ignored while captured
    EXPECT_FALSE(Manager.MouseEnter(B, A1, B, 5, 5));
    EXPECT_FALSE(Manager.MouseLeave(A1, A1, B, 5, 5));
    EXPECT_TRUE(Manager.MouseMove(B, 0, 300, 5)); // the capture element's answer
    EXPECT_EQ(A1->Cursor(), crMove);
    EXPECT_FALSE(Manager.MouseUp(B, mbLeft, 0, 300, 5));
    EXPECT_EQ(Events(), (std::vector<TDispatched>{{5, A1}, {34, A1}, {35, A1}, {7, A1}, {36, A1}}));
    EXPECT_EQ(Manager.CaptureElement(), nullptr);
    EXPECT_EQ(Manager.MouseDownElement(), nullptr);
    EXPECT_EQ(A1->Cursor(), crPointer);

    // A controller that fails on the release still loses the capture, and the cursor comes back.
    Manager.MouseDown(A1, mbLeft, 0, 5, 5);
    Manager.MouseMove(A1, 0, 6, 6);
    Controller->OnDispatch = [](int32_t AID, TCVNVisualDesignElement*) -> bool {
        if (AID == 7)
            throw std::runtime_error("controller failed");
        return true;
    };
    EXPECT_THROW(Manager.MouseUp(A1, mbLeft, 0, 5, 5), std::runtime_error);
    EXPECT_EQ(Manager.CaptureElement(), nullptr);
    EXPECT_EQ(A1->Cursor(), crPointer);
    Controller->OnDispatch = nullptr;
    EXPECT_TRUE(Manager.MouseDown(A1, mbLeft, 0, 5, 5)); // the manager works on
}

TEST_F(DesignEvents, AnElementThatGoesIsForgotten)
{
    Controller->CaptureMouse = true;
    ASSERT_TRUE(Manager.MouseDown(A11, mbLeft, 0, 5, 5));
    ASSERT_EQ(Manager.CaptureElement(), A11);
    delete A11;
    EXPECT_EQ(Manager.CaptureElement(), nullptr);
    EXPECT_EQ(Manager.MouseDownElement(), nullptr);
    EXPECT_EQ(Manager.TargetElement(), nullptr);
    Controller->Events.clear();
    EXPECT_TRUE(Manager.MouseUp(A1, mbLeft, 0, 5, 5));
    EXPECT_EQ(Events(), (std::vector<TDispatched>{{7, nullptr}}));
}

TEST_F(DesignEvents, MovesWithoutCapture)
{
    EXPECT_TRUE(Manager.MouseMove(A1, 0, 5, 5));
    EXPECT_EQ(Events(), (std::vector<TDispatched>{{6, A1}}));
}

TEST_F(DesignEvents, EnterAndLeaveBetweenNestedElements)
{
    // The designer's order when the mouse goes from one element to another: leave, enter, move.
    const auto moveFromTo = [this](TCVNVisualDesignElement* AFrom, TCVNVisualDesignElement* ATo) {
        Controller->Events.clear();
        Manager.MouseLeave(AFrom, AFrom, ATo, 1, 1);
        Manager.MouseEnter(ATo, AFrom, ATo, 1, 1);
        return Events();
    };
    // From B into A11, two levels below their common ancestor: leave B, enter A, A1, then A11.
    EXPECT_EQ(moveFromTo(B, A11), (std::vector<TDispatched>{{10, B}, {9, A}, {9, A1}, {9, A11}}));
    // Out of A11 into B: leave A11, A1, A (innermost first), enter B.
    EXPECT_EQ(moveFromTo(A11, B), (std::vector<TDispatched>{{10, A11}, {10, A1}, {10, A}, {9, B}}));
    // From a child into its parent: the child is left, the parent (which holds it) is not entered.
    EXPECT_EQ(moveFromTo(A1, A), (std::vector<TDispatched>{{10, A1}}));
    // From the parent into the child: nothing is left, the child is entered.
    EXPECT_EQ(moveFromTo(A, A1), (std::vector<TDispatched>{{9, A1}}));
    EXPECT_EQ(Manager.FromElement(), A);
    EXPECT_EQ(Manager.ToElement(), A1);

    // A false answer stops the walk.
    Controller->OnDispatch = [this](int32_t AID, TCVNVisualDesignElement* AElement) {
        return !(AID == 9 && AElement == A);
    };
    Controller->Events.clear();
    EXPECT_TRUE(Manager.MouseEnter(A11, B, A11, 1, 1));
    EXPECT_EQ(Events(), (std::vector<TDispatched>{{9, A}}));
    Controller->OnDispatch = [this](int32_t AID, TCVNVisualDesignElement* AElement) {
        return !(AID == 10 && AElement == A11);
    };
    Controller->Events.clear();
    EXPECT_TRUE(Manager.MouseLeave(A11, A11, B, 1, 1));
    EXPECT_EQ(Events(), (std::vector<TDispatched>{{10, A11}}));
}

TEST_F(DesignEvents, TheSameEventIsNotDispatchedAgainWhileItRuns)
{
    std::vector<bool> nested;
    int depth = 0;
    Controller->OnDispatch = [&](int32_t AID, TCVNVisualDesignElement* AElement) {
        if (AID == 5) {
            nested.push_back(Root->DispatchControllerEvent(5, AElement));  // the same identifier: refused
            nested.push_back(Root->DispatchControllerEvent(6, AElement));  // another one runs
            nested.push_back(Root->DispatchControllerEvent(70, AElement)); // 64 and above are not guarded
        }
        if (AID == 70 && ++depth == 1)
            nested.push_back(Root->DispatchControllerEvent(70, AElement));
        return true;
    };
    EXPECT_TRUE(Manager.MouseDown(A1, mbLeft, 0, 1, 1));
    EXPECT_EQ(nested, (std::vector<bool>{false, true, true, true}));
    EXPECT_EQ(Controller->EventIDs(), (std::vector<int32_t>{5, 6, 70, 70, 34}));
    // Once it has returned, the identifier is dispatched again; also after a failure.
    EXPECT_TRUE(Root->DispatchControllerEvent(5, A1));
    Controller->OnDispatch = [](int32_t, TCVNVisualDesignElement*) -> bool { throw std::runtime_error("failed"); };
    EXPECT_THROW(Root->DispatchControllerEvent(5, A1), std::runtime_error);
    Controller->OnDispatch = nullptr;
    EXPECT_TRUE(Root->DispatchControllerEvent(5, A1));

    // While the designer destroys its root instance nothing reaches the controller.
    Designer.SetDestroyingInstance(true);
    EXPECT_FALSE(Root->DispatchControllerEvent(5, A1));
    Designer.SetDestroyingInstance(false);
    // An element without controller dispatches to the nearest one above it.
    Controller->Events.clear();
    EXPECT_TRUE(A11->DispatchEvent(40, false, true));
    EXPECT_EQ(Events(), (std::vector<TDispatched>{{40, A11}}));
    Root->SetFireEvents(false);
    EXPECT_FALSE(A11->DispatchEvent(40, false, true));
    EXPECT_TRUE(A11->DispatchEvent(40, true, false));
}

TEST_F(DesignEvents, AControllerThatFreesItsElementDuringADispatch)
{
    auto inner = std::make_shared<TFakeController>(&Registry);
    inner->Name = u"Panel1";
    A->SetController(inner);
    A->SetFireEvents(true);
    inner->OnDispatch = [this](int32_t AID, TCVNVisualDesignElement*) {
        if (AID == 5)
            delete A;
        return false;
    };
    EXPECT_TRUE(Manager.MouseDown(A11, mbLeft, 0, 1, 1));
    EXPECT_EQ(inner->EventIDs(), (std::vector<int32_t>{5}));
    EXPECT_EQ(inner->BoundElement, nullptr);
    EXPECT_EQ(Root->Elements()->Count(), 1);
}

TEST_F(DesignEvents, AControllerThatFreesItsElementWhenItHearsOfAChange)
{
    Controller->OnElementChanged = [this](int32_t, TCVNVisualDesignElement* AElement) {
        if (AElement == B) {
            B = nullptr;
            delete AElement;
        }
    };
    Controller->ElementChanges.clear();
    TCVNVisualDesignElement* element = B;
    // Moved and resized in one update: two codes, of which it hears only the first.
    InsideUpdate(*element, [element] {
        element->SetLeft(260);
        element->SetWidth(90);
    });
    EXPECT_EQ(B, nullptr);
    EXPECT_EQ(Root->Elements()->Count(), 1);
    // The element heard of one change and dispatched none of its events.
    int changes = 0;
    for (const TDispatched& change : Controller->ElementChanges)
        changes += change.Element == element;
    EXPECT_EQ(changes, 1);
    EXPECT_TRUE(Events().empty());
}

TEST(DesignTimers, TimersGetHandlesAndFire)
{
    TRecordingDesigner designer;
    int fired = 0;
    const int32_t first = designer.CreateTimer([&fired] { ++fired; }, 100);
    const int32_t second = designer.CreateTimer(nullptr, 50);
    EXPECT_GT(first, 0);
    EXPECT_NE(first, second);
    ASSERT_TRUE(designer.FindTimer(first));
    EXPECT_EQ(designer.FindTimer(first)->Interval(), 100);
    EXPECT_EQ(designer.FindTimer(first)->Designer(), &designer);
    designer.FindTimer(first)->Fire();
    designer.FindTimer(second)->Fire();
    EXPECT_EQ(fired, 1);
    designer.FreeTimer(first);
    EXPECT_EQ(designer.FindTimer(first), nullptr);
    designer.FreeTimer(first); // unknown handles are ignored
    designer.FreeTimer(12345);
    // The second timer goes with the designer.
}
