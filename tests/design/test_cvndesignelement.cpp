// Tests of the visual design element and its design attributes: grid, handles and rubber band, coordinates, hit
// tests, scrolling, grid alignment, names, the controller binding (with a controller written in C++), the change
// processing towards the controller and the designer, the designer's class table, the HTML and non-visual elements,
// and the change list.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "design/cvndesignchanges.h"
#include "design/cvndesigner.h"
#include "design/cvndpi.h"
#include "design/cvnhtmlelements.h"
#include "designfakes.h"
#include "designtest.h"

namespace {

using namespace designtest;

// An element that records the codes it hears.
class TRecordingElement : public TCVNVisualDesignElement {
public:
    using TCVNVisualDesignElement::TCVNVisualDesignElement;
    // The code is stored before the base class handles it, so a code that the handling itself
    // raises lands after its cause. Tests that compare the whole list depend on this order.
    void Changed(TCVNElementStateChange ACode) override
    {
        Codes.push_back(ACode);
        TCVNVisualDesignElement::Changed(ACode);
    }
    std::vector<TCVNElementStateChange> Codes;
};

// A designer with a root of 400 x 300 (root coordinates are surface coordinates less the margin).
class VisualDesignElement : public ::testing::Test {
protected:
    // Both sizes are set within one update, so the root goes from its initial size to 400 x 300 in
    // a single step. Registry and Designer are declared before this body runs and can be used in
    // it.
    VisualDesignElement()
    {
        Root = Designer.CreateRootElement(u"Root");
        InsideUpdate(*Root, [this] {
            Root->SetWidth(400);
            Root->SetHeight(300);
        });
    }

    TFakeRegistry Registry; // outlives the elements, which unregister their controllers when they go
    // Declared after Registry because members are destroyed in reverse order: the designer and its
    // elements go first, while the registry they report to still exists.
    TRecordingDesigner Designer;
    // A plain pointer to the element that the designer created. No test of this fixture deletes
    // it.
    TCVNVisualDesignElement* Root;
};

} // namespace

// ---- Grid, handles and rubber band ----------------------------------------------------------------------------------

TEST_F(VisualDesignElement, GridJSONHoldsOnlyTheChangedValues)
{
    // Follows one grid from its defaults through saving, loading and resetting. Saving writes the
    // values that differ from the defaults, so an untouched grid gives an empty object.
    TCVNDesignGrid* grid = Root->Grid();
    EXPECT_TRUE(grid->IsDefault());
    EXPECT_EQ(SaveElement(*grid), u"{}");
    grid->SetVisible(true);
    EXPECT_EQ(SaveElement(*grid), u"{\"Visible\":true}");
    // Loading matches keys without regard to case and passes over the unknown key together with
    // its array. The number 4278190080 is 0xFF000000, opaque black. YStep is not in the text and
    // keeps its 10, while Visible goes back to false.
    LoadElement(*grid, u"{\"color\":4278190080,\"XSTEP\":5,\"Unknown\":[1,2],\"visible\":false}");
    EXPECT_EQ(grid->Color(), 0xFF000000u);
    EXPECT_EQ(grid->XStep(), 5);
    EXPECT_EQ(grid->YStep(), 10);
    EXPECT_FALSE(grid->Visible());
    // Property names are matched without case here too. XStep was loaded as 5 and no longer counts
    // as default; YStep was not touched.
    EXPECT_FALSE(grid->IsPropertyDefault(u"xstep"));
    EXPECT_TRUE(grid->IsPropertyDefault(u"YStep"));
    grid->SetToDefault();
    EXPECT_TRUE(grid->IsDefault());
}

// Checks the tile pixel by pixel: its size, where the dots are, that it is reused until something
// changes, and how an offset shifts the dots.
TEST(DesignGrid, TileHasDotsAtTheStepsShiftedByTheOffsets)
{
    // A grid without element (an element's grid follows its scroll position).
    auto owned = std::make_unique<TCVNDesignGrid>(nullptr);
    TCVNDesignGrid* grid = owned.get();
    grid->SetColor(0xFF000000);
    grid->SetXStep(8);
    grid->SetYStep(6);
    const IGPBitmap tile = grid->GetBitmap();
    ASSERT_TRUE(tile);
    // The tile covers two steps in each direction: 2 x 8 = 16 wide and 2 x 6 = 12 high, before
    // scaling to the screen resolution.
    EXPECT_EQ(tile->Width(), ScaleForDPI(16));
    EXPECT_EQ(tile->Height(), ScaleForDPI(12));
    EXPECT_EQ(grid->GetBitmap(), tile); // kept until a change
    // Reads all pixels row by row. Each change of the grid gives a new bitmap object, so two tiles
    // with the same picture can be compared only by content, not by pointer.
    const auto pixels = [](const TGPBitmap& ABitmap) {
        std::vector<TGPColor> result;
        for (int y = 0; y < ABitmap.Height(); ++y) {
            for (int x = 0; x < ABitmap.Width(); ++x)
                result.push_back(ABitmap.GetPixel(x, y));
        }
        return result;
    };
    const std::vector<TGPColor> plain = pixels(*tile);
    const int step = ScaleForDPI(8);
    EXPECT_EQ(tile->GetPixel(0, 0), 0xFF000000u);
    EXPECT_EQ(tile->GetPixel(step, ScaleForDPI(6)), 0xFF000000u);
    // Shifting a colour right by 24 leaves its alpha byte, so 0 means fully transparent. Halfway
    // between two dots nothing is painted.
    EXPECT_EQ(tile->GetPixel(step / 2, 0) >> 24, 0u);

    grid->SetXOffset(3); // the dots move left by the offset
    ASSERT_NE(grid->GetBitmap(), tile);
    // At a scale of 1 the dot from x = 8 now stands at 8 - 3 = 5, and the dot that was at 0 has
    // left the corner.
    EXPECT_EQ(grid->GetBitmap()->GetPixel(step - ScaleForDPI(3), 0), 0xFF000000u);
    EXPECT_EQ(grid->GetBitmap()->GetPixel(0, 0) >> 24, 0u);
    // 16 is twice the X step of 8, and 12 below is twice the Y step of 6. Both offsets leave no
    // remainder, so the dots are back where they were without an offset.
    grid->SetXOffset(16); // a multiple of the step draws the tile of offset 0
    grid->SetYOffset(12);
    EXPECT_EQ(pixels(*grid->GetBitmap()), plain);
    // A step of zero gives no tile at all, so whoever paints the grid must be ready for an empty
    // bitmap.
    grid->SetXStep(0);
    EXPECT_FALSE(grid->GetBitmap());
}

// Walks through the selection modes and checks which handles show and which change codes reach the
// element. The loops count from dspTopLeft to dspBottomRight and so rely on the handle values
// following each other without a gap.
TEST_F(VisualDesignElement, SelectionHandlesFollowTheMode)
{
    auto* element = new TRecordingElement(&Designer, Root);
    TCVNDesignSelection* selection = element->Selection();
    for (int point = dspTopLeft; point <= dspBottomRight; ++point)
        EXPECT_FALSE(selection->GetPointVisible(static_cast<TCVNDesignSelectionPoint>(point)));

    // Creating the element may already have raised codes; clearing them leaves those of the mode
    // change alone.
    element->Codes.clear();
    selection->SetMode(dsmSizeable);
    // A change of mode raises 71 and then 73. Making the selection inactive, further down, raises
    // 73 alone.
    EXPECT_EQ(element->Codes, (std::vector<TCVNElementStateChange>{71, 73}));
    for (int point = dspTopLeft; point <= dspBottomRight; ++point)
        EXPECT_TRUE(selection->GetPointVisible(static_cast<TCVNDesignSelectionPoint>(point)));
    selection->SetMode(dsmMultiSelect);
    std::vector<TCVNDesignSelectionPoint> visible;
    for (int point = dspTopLeft; point <= dspBottomRight; ++point) {
        if (selection->GetPointVisible(static_cast<TCVNDesignSelectionPoint>(point)))
            visible.push_back(static_cast<TCVNDesignSelectionPoint>(point));
    }
    // With several elements selected the four corners remain and the handles in the middle of the
    // sides are gone.
    EXPECT_EQ(visible, (std::vector<TCVNDesignSelectionPoint>{dspTopLeft, dspTopRight, dspBottomLeft, dspBottomRight}));

    element->Codes.clear();
    selection->SetInactive(true);
    selection->SetPointMouseSize(10); // unchanged: no code
    EXPECT_EQ(element->Codes, (std::vector<TCVNElementStateChange>{73}));
    // The selection was made inactive above, so the handle colour is now the inactive one, which
    // is grey by default.
    EXPECT_EQ(selection->GetPointColor(), 0xFF808080u);
    selection->SetInactivePointColor(0xFF123456);
    selection->SetPointMouseSize(12);
    EXPECT_FALSE(selection->IsPropertyDefault(u"pointmousesize"));
    // The reset covers the mode as well as the colours and sizes, so the handles disappear with it
    // and nothing is left to save.
    selection->SetToDefault();
    EXPECT_EQ(selection->InactivePointColor(), 0xFF808080u);
    EXPECT_EQ(selection->PointMouseSize(), 10);
    EXPECT_TRUE(selection->IsPropertyDefault(u"PointMouseSize"));
    EXPECT_EQ(selection->Mode(), dsmNone);
    EXPECT_EQ(SaveElement(*selection), u"{}");
    selection->SetPointSize(8);
    EXPECT_EQ(SaveElement(*selection), u"{\"PointSize\":8}");
}

// Checks handle positions for a box with the bounds 10, 20, 110, 70. A handle is 6 wide when drawn
// and 10 wide for the mouse.
TEST_F(VisualDesignElement, HandleRectanglesAndCursors)
{
    TCVNVisualDesignElement* element = AddBox(&Designer, Root, 10, 20, 100, 50);
    TCVNDesignSelection* selection = element->Selection();
    const TCVNRect bounds = element->BoundsRect();
    selection->SetMode(dsmSizeable);
    struct TCase {
        TCVNDesignSelectionPoint Point;
        bool Mouse;
        TCVNRect Expected;
    };
    // In sizeable mode a handle is centred on its corner or side. Top left: 10 - 3 = 7 to 13 and
    // 20 - 3 = 17 to 23. Top: the middle is x = 60, so 57 to 63. Bottom left for the mouse: 10 - 5
    // = 5 to 15 and 70 - 5 = 65 to 75.
    for (const TCase& c : {TCase{dspTopLeft, false, {7, 17, 13, 23}}, TCase{dspTop, false, {57, 17, 63, 23}},
                           TCase{dspRight, false, {107, 42, 113, 48}}, TCase{dspBottomRight, false, {107, 67, 113, 73}},
                           TCase{dspBottomLeft, true, {5, 65, 15, 75}}})
        EXPECT_EQ(selection->GetPointBounds(bounds, c.Point, c.Mouse), c.Expected) << int(c.Point);
    // The same handle at a scale of 1.5: its size is 6 x 1.5 = 9, and half of that, 4.5, is taken
    // off the left edge.
    const TGPRectF rect = selection->GetPointRect({10.5f, 20.5f, 100, 50}, dspTopLeft, 1.5f);
    EXPECT_FLOAT_EQ(rect.X, 6); // 10.5 - 4.5 rounded down
    EXPECT_FLOAT_EQ(rect.Width, 9);
    // The selection's bounds enclose the handles, so they exceed the box by half a handle, 3, on
    // each side.
    EXPECT_EQ(selection->GetBounds(), (TCVNRect{7, 17, 113, 73}));
    EXPECT_EQ(GetSelectionPointCursor(selection, dspTopLeft), ScreenCursorSizeNWSE);
    EXPECT_EQ(GetSelectionPointCursor(selection, dspBottom), ScreenCursorSizeNS);
    EXPECT_EQ(GetSelectionPointCursor(selection, dspBottomLeft), ScreenCursorSizeNESW);
    EXPECT_EQ(GetSelectionPointCursor(selection, dspRight), ScreenCursorSizeWE);
    EXPECT_EQ(GetSelectionPointCursor(selection, dspNone), ScreenCursorDefault);

    selection->SetMode(dsmMultiSelect); // the corners lie inside and are not hit
    // Here the handle ends at the corner instead of being centred on it: 110 - 6 = 104 and 70 - 6
    // = 64.
    EXPECT_EQ(selection->GetPointBounds(bounds, dspBottomRight, false), (TCVNRect{104, 64, 110, 70}));
    // The point 12, 22 lies within the painted top-left corner, yet no handle is reported, because
    // these corners mark the selection and cannot be dragged. The cursor for them stays the
    // default one for the same reason.
    EXPECT_EQ(selection->PointAt({12, 22}), dspNone);
    EXPECT_EQ(GetSelectionPointCursor(selection, dspTopLeft), ScreenCursorDefault);
}

TEST_F(VisualDesignElement, RubberBandIsNormalised)
{
    auto* element = new TRecordingElement(&Designer, Root);
    TCVNDesignSelectionRect* band = element->SelectionRect();
    element->Codes.clear();
    // The corners are given in reverse, as when the user drags up and to the left. The stored
    // rectangle has them swapped, so later code can rely on left <= right and top <= bottom.
    band->SetRect({50, 40, 10, 5});
    EXPECT_EQ(band->Rect(), (TCVNRect{10, 5, 50, 40}));
    EXPECT_EQ(element->Codes, (std::vector<TCVNElementStateChange>{72, 74}));
    // This equals the rectangle already stored, so it raises no code. The second 74 in the list
    // below comes from making the band visible.
    band->SetRect({10, 5, 50, 40});
    band->SetVisible(true);
    EXPECT_EQ(element->Codes, (std::vector<TCVNElementStateChange>{72, 74, 74}));
    EXPECT_EQ(band->Pen(2.0f)->Width(), 2.0f);
    EXPECT_EQ(band->Pen(2.0f)->DashStyle(), DashStyleDash);
    // The rectangle and the visibility were both changed, yet the band still counts as default:
    // they are passing states of a drag, not settings to be saved.
    EXPECT_TRUE(band->IsDefault());
}

// ---- Geometry, hit tests, scrolling ---------------------------------------------------------------------------------

TEST_F(VisualDesignElement, CoordinatesPassThroughBordersPaddingAndScrolling)
{
    TCVNVisualDesignElement* container = AddBox(&Designer, Root, 20, 30, 200, 150);
    // The left border of 3 and the padding of 5 move the client area right by 8; the top border of
    // 2 and the padding of 4 move it down by 6.
    InsideUpdate(*container, [&] {
        container->Border()->Left()->SetVisible(true);
        container->Border()->Left()->SetWidth(3);
        container->Border()->Top()->SetVisible(true);
        container->Border()->Top()->SetWidth(2);
        container->Padding()->SetLeft(5);
        container->Padding()->SetTop(4);
    });
    // The child is much larger than its container, which makes room for the scroll position set
    // next. With a small child that position would be clamped.
    TCVNVisualDesignElement* child = AddBox(&Designer, container, 10, 10, 500, 400);
    container->SetScrollPosition(7, 6);
    // Left is 20 + 3 + 5 - 7 = 21 and top is 30 + 2 + 4 - 6 = 30: position, border and padding are
    // added and the scroll position is taken off.
    EXPECT_EQ(container->ClientToParent({0, 0, 10, 10}), (TCVNRect{21, 30, 31, 40}));
    EXPECT_EQ(container->ParentToClient({21, 30}), (TCVNPoint{0, 0}));
    // The child's bounds are 10, 10, 510, 410. The container adds 21 and 30, and the margin adds
    // another 12 on both axes, which gives 43, 52 for the top-left corner.
    EXPECT_EQ(child->ElementToSurface(child->BoundsRect()), (TCVNRect{12 + 31, 12 + 40, 12 + 531, 12 + 440}));
    TCVNPoint point{50, 60};
    // The point is converted in place, so it has to be set again before the next call.
    ASSERT_TRUE(Root->PointToElement(point, container));
    EXPECT_EQ(point, (TCVNPoint{50 - 21, 60 - 30}));
    // Conversion works downwards from an ancestor. The root is not inside the container, so the
    // call reports failure.
    point = {50, 60};
    EXPECT_FALSE(container->PointToElement(point, Root));
    // Scrolled by 7, 6, the child at 10, 10 appears at 3, 4. The rectangle shifts to 7, 6, 10, 10
    // and touches the child's corner, which is enough to count. The smaller one ends at 9, 9 and
    // misses it.
    EXPECT_TRUE(child->IntersectsRect({0, 0, 3, 4})); // shifted back by the scroll position
    EXPECT_FALSE(child->IntersectsRect({0, 0, 2, 3}));
}

TEST_F(VisualDesignElement, ScrollPositionIsClampedExceptWhileDragging)
{
    TCVNVisualDesignElement* container = AddBox(&Designer, Root, 0, 0, 100, 80);
    AddBox(&Designer, container, 0, 0, 300, 250);
    ASSERT_EQ(container->ScrollWidth(), 300);
    // The furthest position is the content less the container: 300 - 100 = 200 across and 250 - 80
    // = 170 down.
    container->SetScrollPosition(500, 500);
    EXPECT_EQ(container->ScrollLeft(), 200);
    EXPECT_EQ(container->ScrollTop(), 170);
    // The sums are 200 - 1000, which is clamped to 0, and 170 - 3 = 167, which is in range. Each
    // axis is clamped on its own.
    container->ScrollBy(-1000, -3);
    EXPECT_EQ(container->ScrollLeft(), 0);
    EXPECT_EQ(container->ScrollTop(), 167);
    EXPECT_EQ(container->Grid()->XOffset(), 0);
    EXPECT_EQ(container->Grid()->YOffset(), 167); // the grid follows the scroll position
    // Between BeginMoving and EndMoving a position beyond the end is accepted, so the view does
    // not jump during a drag. EndMoving brings 900 back to the limit of 200, so the two calls must
    // be paired.
    container->BeginMoving();
    container->SetScrollLeft(900);
    EXPECT_EQ(container->ScrollLeft(), 900);
    container->EndMoving();
    EXPECT_EQ(container->ScrollLeft(), 200);

    TCVNVisualDesignElement* far = AddBox(&Designer, container, 250, 10, 40, 20);
    container->SetScrollPosition(0, 0);
    // The element ends at 250 + 40 = 290, so scrolling to 290 - 100 = 190 just brings its right
    // edge into view. From top to bottom it takes up 10 to 30 of the 80 visible and needs no
    // scrolling.
    TCVNVisualDesignElement::ScrollElementIntoView(far, true, true);
    EXPECT_EQ(container->ScrollLeft(), 190);
    EXPECT_EQ(container->ScrollTop(), 0);
}

TEST_F(VisualDesignElement, HitTestsFindHandlesChildrenAndSeeThroughLockedContainers)
{
    TCVNVisualDesignElement* box = AddBox(&Designer, Root, 10, 10, 50, 50, u"Box");
    TCVNVisualDesignElement* inner = AddBox(&Designer, box, 5, 5, 20, 20, u"Inner");
    box->Selection()->SetMode(dsmSizeable);

    // HitTest returns the element that answers the hit and stores the innermost one under the
    // point in this variable. It is reset before each call, so that a value from the previous call
    // cannot pass the check.
    TCVNVisualDesignElement* deepest = nullptr;
    EXPECT_EQ(Root->HitTest({7, 8}, deepest), box); // the top-left handle, outside the bounds
    EXPECT_EQ(deepest, box);
    // The hit test also leaves the handle it found on the element, where a drag can pick it up.
    EXPECT_EQ(box->MousePoint(), dspTopLeft);
    deepest = nullptr;
    // The inner box covers 15 to 35 in root coordinates, so it is hit at 20, 20 and missed at 40,
    // 40, where the outer box answers.
    EXPECT_EQ(Root->HitTest({20, 20}, deepest), inner);
    EXPECT_EQ(Root->FindByPos({40, 40}), box);
    deepest = nullptr;
    // The root is 400 wide, so a point at 500 hits nothing.
    EXPECT_EQ(Root->HitTest({500, 5}, deepest), nullptr);

    box->Selection()->SetMode(dsmNone);
    box->SetLockModes(dlmNoSelect | dlmNoInsertInto);
    deepest = nullptr;
    EXPECT_EQ(Root->HitTest({40, 40}, deepest), Root); // the root answers; the box was the deepest
    EXPECT_EQ(deepest, box);
    // With the root locked as well no element is left to answer, but the innermost one is still
    // reported.
    Root->SetLockModes(dlmNoSelect | dlmNoInsertInto);
    deepest = nullptr;
    EXPECT_EQ(Root->HitTest({40, 40}, deepest), nullptr);
    EXPECT_EQ(deepest, box);

    // The hidden inner element no longer counts, and its parent is still locked, so the hit at 20,
    // 20 passes through both to the root.
    inner->SetVisible(false);
    deepest = nullptr;
    Root->SetLockModes(0);
    EXPECT_EQ(Root->HitTest({20, 20}, deepest), Root);
    EXPECT_FALSE(inner->IsDisplayed());
    // A hidden element with a named controller that the user placed still shows and is hit.
    auto controller = std::make_shared<TFakeController>(&Registry);
    controller->Name = u"Button1";
    inner->SetController(controller);
    EXPECT_TRUE(inner->IsDisplayed());
    deepest = nullptr;
    box->SetLockModes(0);
    EXPECT_EQ(Root->HitTest({20, 20}, deepest), inner);
    // Marked as created by library code, the same named controller no longer keeps the hidden
    // element on show.
    inner->SetDynamicController(true);
    EXPECT_FALSE(inner->IsDisplayed());
}

TEST_F(VisualDesignElement, AlignToGridRoundsHalvesToEven)
{
    // The grid step is 10, and a half goes to the even neighbour: 15 is 1.5 steps and becomes 20,
    // 25 is 2.5 steps and also becomes 20, and -15 becomes -20. Ordinary rounding would give 30
    // for 25.
    for (const auto& [value, expected] : {std::pair{14, 10}, {16, 20}, {15, 20}, {25, 20}, {-15, -20}, {0, 0}}) {
        TCVNVisualDesignElement* element = AddBox(&Designer, Root, value, 35, 10, 10);
        element->AlignToGrid();
        EXPECT_EQ(element->Left(), expected) << value;
        EXPECT_EQ(element->Top(), 40) << value; // 3.5 rounds to 4
    }
    TCVNVisualDesignElement* placed = AddBox(&Designer, Root, 14, 14, 10, 10);
    // The layout puts the element at 0. Aligning its earlier position of 14 would have given 10,
    // so the 0 shows that the layout still decides.
    placed->Layout()->SetPosition(lpTopLeft); // placed by layout: not aligned
    placed->AlignToGrid();
    EXPECT_EQ(placed->Left(), 0);
    Root->AlignToGrid(); // no visual parent: nothing
    EXPECT_EQ(Root->Left(), 0);
}

// ---- Names ----------------------------------------------------------------------------------------------------------

TEST_F(VisualDesignElement, NamesStayUniqueWhenTheDesignerEnforcesIt)
{
    TCVNVisualDesignElement* first = AddBox(&Designer, Root, 0, 0, 10, 10, u"Element1");
    TCVNVisualDesignElement* second = AddBox(&Designer, Root, 0, 0, 10, 10, u"Element2");
    Designer.Renamed.clear();
    Designer.SetEnforceUniqueNames(true);
    // The comparison ignores case, so this clashes with Element1. A number is then appended to the
    // whole name as given, digits included, which makes element11.
    second->SetName(u"element1");
    EXPECT_EQ(second->Name(), u"element11"); // the next free number after the name given
    ASSERT_EQ(Designer.Renamed.size(), 1u);
    // The second part of the pair is the name before the change.
    EXPECT_EQ(Designer.Renamed[0].second, u"Element2");
    first->SetName(u"ELEMENT1"); // its own name in other letters
    EXPECT_EQ(first->Name(), u"ELEMENT1");
    // With an insert class set, a clash is solved with a name from that class instead: the leading
    // T goes and the first free number is added, which gives Button1.
    Designer.SetInsertClassName(u"TButton");
    second->SetName(u"Element1");
    EXPECT_EQ(second->Name(), u"Button1");
    EXPECT_EQ(Designer.UniqueName(u"TButton", true), u"Button2");
    // A name may not start with a digit, so an underscore goes in front before the number is
    // added.
    EXPECT_EQ(Designer.UniqueName(u"9lives", false), u"_9lives1");
    // While an instance is loading, renamings are not reported to the designer.
    Designer.SetLoadingInstance(true);
    Designer.Renamed.clear();
    first->SetName(u"Other");
    EXPECT_TRUE(Designer.Renamed.empty());
    EXPECT_FALSE(Root->LoadsIndexes()); // pasted elements keep the indexes their new parent gives
}

// ---- Controller binding ---------------------------------------------------------------------------------------------

TEST_F(VisualDesignElement, ControllersRegisterUnderQualifiedNamesAndUnbindWhenDisposed)
{
    auto form = std::make_shared<TFakeController>(&Registry, u"TForm");
    form->Name = u"Form1";
    Root->SetController(form);
    EXPECT_EQ(form->BoundElement, Root);
    TCVNVisualDesignElement* element = AddBox(&Designer, Root, 0, 0, 20, 20);
    // The lock is set beforehand to show that binding a named controller takes it off again.
    element->SetLockModes(dlmNoSelect);
    auto button = std::make_shared<TFakeController>(&Registry);
    button->Name = u"Button1";
    element->SetController(button);
    // The root's controller registers under its plain name, the others under the root controller's
    // name, a dot and their own.
    EXPECT_EQ(Registry.Names, (std::vector<String>{u"Form1", u"Form1.Button1"}));
    EXPECT_FALSE(element->HasLockMode(dlmNoSelect));
    EXPECT_TRUE(element->IsController());
    EXPECT_TRUE(element->IsControl());
    EXPECT_EQ(element->GetInstanceName(), u"Button1");
    EXPECT_EQ(Root->FindByInstanceName(u"button1"), element);
    EXPECT_TRUE(element->IsInstance(u""));
    EXPECT_TRUE(element->IsInstance(u"TControl"));
    EXPECT_FALSE(element->IsInstance(u"TComponent")); // a control is not counted as a plain component
    EXPECT_FALSE(element->IsInstance(u"TDataSet"));
    EXPECT_TRUE(element->IsControllerClass(u"TButton", true));

    // The name is changed on the controller itself, so the element has to be told.
    // UpdateControllerName then replaces the old entry with the new one.
    button->Name = u"OK";
    element->UpdateControllerName();
    EXPECT_EQ(Registry.Names, (std::vector<String>{u"Form1", u"Form1.OK"}));
    // Without a name the controller leaves the registry and its element cannot be selected, but
    // the two stay bound: giving a name again further down needs no new SetController.
    button->Name.clear();
    element->UpdateControllerName();
    EXPECT_EQ(Registry.Names, (std::vector<String>{u"Form1"}));
    EXPECT_TRUE(element->HasLockMode(dlmNoSelect));
    // Registered once more, so that the disposal below has an entry to remove.
    button->Name = u"OK";
    element->UpdateControllerName();

    // The virtual machine disposes of the instance: the element lets it go.
    button->Dispose();
    EXPECT_EQ(element->ControllerValue(), nullptr);
    EXPECT_EQ(button->BoundElement, nullptr);
    EXPECT_EQ(Registry.Names, (std::vector<String>{u"Form1"}));
    EXPECT_TRUE(element->HasLockMode(dlmNoSelect));
    EXPECT_FALSE(element->IsInstance(u""));

    // A component that is no control, created by library code: named from its class.
    auto timer = std::make_shared<TFakeController>(&Registry, u"TTimer", std::vector<String>{u"TComponent"});
    TCVNVisualDesignElement* holder = AddBox(&Designer, Root, 0, 0, 20, 20);
    // This must come before the binding, because SetController names a controller of a dynamic
    // element: TTimer loses its T and takes the first free number.
    holder->SetDynamicController(true);
    holder->SetController(timer);
    EXPECT_EQ(timer->Name, u"Timer1");
    EXPECT_TRUE(holder->IsInstance(u"TComponent"));
    EXPECT_FALSE(holder->IsControl());
    auto second = std::make_shared<TFakeController>(&Registry, u"TTimer", std::vector<String>{u"TComponent"});
    second->Name = u"Timer1";
    TCVNVisualDesignElement* other = AddBox(&Designer, Root, 0, 0, 20, 20);
    other->SetDynamicController(true);
    other->SetController(second);
    // Even a name that the controller brought along is replaced when it is taken, as Timer1 is
    // here.
    EXPECT_EQ(second->Name, u"Timer2");
    EXPECT_TRUE(Designer.IsUniqueInstanceName(u"Timer3"));
    // A free name comes back unchanged. Timer2 is taken, so its number is raised to give Timer3,
    // not Timer21 as an element name would become.
    EXPECT_EQ(Designer.UniqueInstanceName(u"Button5", false), u"Button5");
    EXPECT_EQ(Designer.UniqueInstanceName(u"Timer2", false), u"Timer3");

    // Destroying an element unbinds and unregisters its controller.
    delete other;
    EXPECT_EQ(second->BoundElement, nullptr);
    EXPECT_FALSE(Registry.Has(u"Form1.Timer2"));
    // The element is gone by now; its address is compared but not followed.
    EXPECT_EQ(Designer.Removed.back(), other);
}

TEST_F(VisualDesignElement, ChangesReachTheControllerAndTheDesigner)
{
    auto form = std::make_shared<TFakeController>(&Registry, u"TForm");
    form->Name = u"Form1";
    Root->SetController(form);
    TCVNVisualDesignElement* element = AddBox(&Designer, Root, 0, 0, 20, 20);
    // Binding the form and adding the box have already been reported; the lists start empty so
    // that they hold the following changes alone.
    form->ElementChanges.clear();
    form->Events.clear();
    Designer.Modified = 0;

    // Both changes fall within one update and are delivered together when it ends, which is what
    // puts the codes in order.
    InsideUpdate(*element, [&] {
        element->SetLeft(30);
        element->SetWidth(40);
    });
    // The codes in ascending order, then the element's events: moved (3), resized (4).
    std::vector<int32_t> codes;
    // The form's controller hears about every element below it, so changes of the root, for
    // instance, have to be left out.
    for (const TDispatched& change : form->ElementChanges) {
        if (change.Element == element)
            codes.push_back(change.ID);
    }
    EXPECT_TRUE(std::is_sorted(codes.begin(), codes.end()));
    EXPECT_TRUE(std::find(codes.begin(), codes.end(), 34) != codes.end());
    EXPECT_TRUE(std::find(codes.begin(), codes.end(), 39) != codes.end());
    std::vector<int32_t> events;
    for (const TDispatched& event : form->Events) {
        if (event.Element == element)
            events.push_back(event.ID);
    }
    // An assertion that ends the test, because the next lines read the first two entries.
    ASSERT_GE(events.size(), 2u);
    EXPECT_EQ(events[0], 3);
    EXPECT_EQ(events[1], 4);
    EXPECT_GE(Designer.Modified, 1);

    form->Events.clear();
    element->Hide();
    // Hiding puts event 2 first in the list. Showing puts event 1 last.
    EXPECT_EQ(form->Events.front(), (TDispatched{2, element}));
    element->Show();
    EXPECT_EQ(form->Events.back(), (TDispatched{1, element}));

    // While the designer drags, the design is not reported modified; lock and scroll changes never are.
    Designer.Modified = 0;
    Designer.SetDrawState(ddsMoving);
    element->SetLeft(50);
    Designer.SetDrawState(ddsNone);
    EXPECT_EQ(Designer.Modified, 0);
    element->SetLockModes(dlmNoMove);
    EXPECT_EQ(Designer.Modified, 0);
    // An ordinary move counts as a modification, which proves that counting works again after the
    // drawing state was reset. The count is then kept to show that a move with the design mouse on
    // leaves it alone.
    element->SetLeft(60);
    const int modified = Designer.Modified;
    EXPECT_GE(modified, 1);
    Designer.SetDesignMouse(true);
    element->SetLeft(70);
    EXPECT_EQ(Designer.Modified, modified);
}

// Checks when an element's bitmaps are painted again in place, when they are replaced and when
// they are dropped.
TEST_F(VisualDesignElement, RepaintsFollowTheChangesThatConcernThem)
{
    TCVNVisualDesignElement* element = AddBox(&Designer, Root, 10, 10, 40, 30);
    Designer.Paint();
    const IGPBitmap surface = element->SurfaceBitmap();
    ASSERT_TRUE(surface);
    element->Background()->Fill()->SetColor(0xFF112233);
    EXPECT_EQ(element->SurfaceBitmap(), surface); // cleared and painted again, not re-created
    // The new colour is already in the bitmap although the designer has not painted since. What is
    // still pending is bringing it to the designer's own surface.
    EXPECT_EQ(surface->GetPixel(5, 5), 0xFF112233u);
    EXPECT_TRUE(Designer.NeedsPainting());
    const TGPRectF dirty = Designer.PaintRect();
    // In surface coordinates the element reaches from 12 + 10 to 12 + 50, the 12 being the margin.
    // The area to repaint may be larger but has to cover that.
    EXPECT_LE(dirty.X, 12 + 10);
    EXPECT_GE(dirty.Right(), 12 + 50);
    element->SetWidth(60);
    // A new size needs a new bitmap. Its width is rounded up, so that a fraction of a pixel at the
    // edge is not cut off.
    EXPECT_NE(element->SurfaceBitmap(), surface);
    EXPECT_EQ(element->SurfaceBitmap()->Width(), static_cast<int32_t>(std::ceil(60 * Designer.ScaleFactor())));

    element->OutsetShadow()->SetBlur(3);
    element->OutsetShadow()->SetVisible(true);
    ASSERT_TRUE(element->OutsetBitmap());
    const IGPBitmap shadow = element->OutsetBitmap();
    // Until EndSizing the shadow keeps its old bitmap even though the height changes, which spares
    // a costly blur at each mouse move. EndSizing then paints it for the final size.
    element->BeginSizing();
    element->SetHeight(50);
    EXPECT_EQ(element->OutsetBitmap(), shadow); // not painted again while resizing
    element->EndSizing();
    EXPECT_NE(element->OutsetBitmap(), shadow);
    element->OutsetShadow()->SetVisible(false);
    EXPECT_FALSE(element->OutsetBitmap());
    // With no width there is nothing to paint, and the element has no bitmap at all, so callers
    // must check for that.
    element->SetWidth(0);
    EXPECT_FALSE(element->SurfaceBitmap());
}

TEST_F(VisualDesignElement, ControlInterfacesApplyToNamedControlsAndTheirInnerControls)
{
    // The edit's interface paints its base red; the inner button's "Hover" state paints its base green.
    TFakeEnvironment environment(&Designer);
    Designer.SetEnvironment(&environment);
    // Builds the JSON of one interface state: a name and a root element with a background colour.
    // Colours are decimal: 4294901760 is 0xFFFF0000, red, and 4278255360 is 0xFF00FF00, green.
    const auto state = [](const char16_t* AName, const char16_t* AColor) {
        return u"{\"Name\": \"" + String(AName) + u"\", \"RootElement\": {\"Background\": {\"Fill\": {\"Color\": " +
               String(AColor) + u"}}}}";
    };
    environment.Interfaces.NewInterface(u"Edit", u"{\"ControlClassName\": \"TEdit\", \"States\": [" +
                                                     state(u"Normal", u"4294901760") + u"]}");
    // The button has two states with different colours, blue for Normal and green for Hover. The
    // green found later proves that the controller's own state was used and not simply the first.
    environment.Interfaces.NewInterface(u"Button", u"{\"ControlClassName\": \"TButton\", \"States\": [" +
                                                       state(u"Normal", u"4278190335") + u", " +
                                                       state(u"Hover", u"4278255360") + u"]}");
    auto control = std::make_shared<TFakeController>(&Registry);
    control->Name = u"Edit1";
    control->InterfaceClassName = u"TEdit";
    control->InterfaceState = u"Normal";
    TCVNVisualDesignElement* outer = AddBox(&Designer, Root, 0, 0, 50, 20, u"Base");
    outer->SetController(control);
    // This controller gets no name, which is what makes it an inner control of the named edit
    // around it.
    auto innerControl = std::make_shared<TFakeController>(&Registry);
    innerControl->InterfaceClassName = u"TButton";
    innerControl->InterfaceState = u"Hover";
    TCVNVisualDesignElement* inner = AddBox(&Designer, outer, 0, 0, 10, 10, u"Base");
    inner->SetController(innerControl);
    outer->InitializeControllerInterfaces(true); // the named control, then its inner controls
    EXPECT_EQ(outer->Background()->Fill()->Color(), 0xFFFF0000u);
    EXPECT_EQ(inner->Background()->Fill()->Color(), 0xFF00FF00u);
    // Without a name the edit is an inner control: the named pass leaves it alone.
    outer->Background()->Fill()->SetColor(0);
    control->Name.clear();
    outer->UpdateControllerName();
    Root->Elements()->InitializeControllerInterfaces(true);
    EXPECT_EQ(outer->Background()->Fill()->Color(), 0u);
    // The environment is a local variable and ends before the fixture's designer, so it is
    // detached first to leave no dangling pointer behind.
    Designer.SetEnvironment(nullptr);
}

// ---- Designer's element classes -------------------------------------------------------------------------------------

TEST_F(VisualDesignElement, ElementClassesAreFoundByNameWithoutCase)
{
    ASSERT_EQ(Designer.ElementClassCount(), 19);
    // Each name must be strictly smaller than the next, which checks the sorting and also rules
    // out two classes with the same name.
    for (int i = 1; i < Designer.ElementClassCount(); ++i)
        EXPECT_LT(CompareElementClassInfoNames(*Designer.GetElementClass(i - 1), *Designer.GetElementClass(i)), 0);
    const TCVNVisualDesignElementClassInfo* info = Designer.FindElementClass(u"tdivelement");
    ASSERT_TRUE(info);
    EXPECT_EQ(info->ElementClassName(), u"TDivElement");
    EXPECT_EQ(Designer.FindElementClass(u"TSpanElement"), nullptr);

    TCVNVisualDesignElement* canvas = Designer.CreateElement(u"Canvas", Root, u"TCanvasElement", true, true, false);
    EXPECT_NE(dynamic_cast<TCVNCanvasElement*>(canvas), nullptr);
    EXPECT_EQ(canvas->TagName(), u"canvas");
    EXPECT_EQ(canvas->Parent(), Root);
    EXPECT_TRUE(canvas->HasLockMode(dlmNoSelect));
    EXPECT_FALSE(canvas->HasLockMode(dlmNoInsertInto));
    EXPECT_TRUE(canvas->FireEvents());
    // A new element takes over the designer's grid step when it is created.
    EXPECT_EQ(canvas->Grid()->XStep(), Designer.GridXStep());
    TCVNVisualDesignElement* video = Designer.CreateElement(u"Video", Root, u"TVIDEOELEMENT", false, false, true);
    EXPECT_NE(dynamic_cast<TCVNVideoElement*>(video), nullptr);
    EXPECT_TRUE(video->HasLockMode(dlmNoInsertInto));
    // The last argument was true for the video, which marks it as created by library code.
    EXPECT_TRUE(video->DynamicController());
    // Written as a try block instead of EXPECT_THROW because the message is checked as well. FAIL
    // leaves the test at once if no error comes.
    try {
        Designer.CreateElement(u"Span", Root, u"TSpanElement", false, false, false);
        FAIL() << "no error";
    } catch (const Exception& AError) {
        EXPECT_EQ(AError.Message(),
                  u"Cannot find registered element class information for the TSpanElement class in the component "
                  u"library");
    }
    // The canvas and the video. The failed call left no half-made element under the root.
    EXPECT_EQ(Root->Elements()->Count(), 2);
}

// ---- HTML elements --------------------------------------------------------------------------------------------------

TEST_F(VisualDesignElement, InputContentBecomesTheValueAndPasswordsShowDots)
{
    // An input shows its text through an internal element, which the user can neither select nor
    // insert into. The checks follow value, alignment and font from the outer element to the inner
    // one.
    auto* input = new TCVNInputElement(&Designer, Root);
    TCVNVisualDesignElement* internal = input->InternalElement();
    ASSERT_NE(internal, nullptr);
    EXPECT_TRUE(internal->HasLockMode(dlmNoSelect));
    EXPECT_TRUE(internal->HasLockMode(dlmNoInsertInto));
    EXPECT_TRUE(internal->AutoSize()->Width());
    EXPECT_EQ(internal->Layout()->Position(), lpLeftCenter);
    input->SetContent(u"abc");
    // The content given moves into the value, and the input's own content stays empty. The text
    // appears in the internal element.
    EXPECT_EQ(input->Content(), u"");
    EXPECT_EQ(input->InputValue(), u"abc");
    EXPECT_EQ(internal->Content(), u"abc");
    EXPECT_GT(internal->Width(), 0);
    // The internal element sizes itself to its text, and that width is what the input reports for
    // its children.
    EXPECT_EQ(input->GetChildrenWidth(), internal->Width());
    input->Format()->SetAlignment(caRight);
    EXPECT_EQ(internal->Layout()->Position(), lpRightCenter);
    EXPECT_EQ(internal->Format()->Alignment(), caRight);
    input->Font()->SetSize(20);
    EXPECT_EQ(internal->Font()->Size(), 20);

    auto* password = new TCVNPasswordInputElement(&Designer, Root);
    password->SetContent(u"abc");
    EXPECT_EQ(password->InputValue(), u"abc");
    // One dot for each character, while the value keeps the real text. The six letters set next
    // give six dots.
    EXPECT_EQ(password->InternalElement()->Content(), u"\u25CF\u25CF\u25CF");
    password->SetInputValue(u"secret");
    EXPECT_EQ(password->InternalElement()->Content(), String(6, u'\u25CF'));

    auto* area = new TCVNTextAreaElement(&Designer, Root);
    EXPECT_EQ(area->InternalElement()->Layout()->Position(), lpTopLeft);
    EXPECT_TRUE(area->InternalElement()->AutoSize()->Width());
    area->Format()->SetWrap(true);
    // With wrapping on, the width can no longer follow the text, since the lines need a given
    // width to break at. The internal element is stretched to the right instead.
    EXPECT_FALSE(area->InternalElement()->AutoSize()->Width());
    EXPECT_EQ(area->InternalElement()->Layout()->Stretch(), lsRight);
    EXPECT_EQ(area->InternalElement()->Layout()->Consumption(), lcRight);

    EXPECT_FALSE((new TCVNHiddenInputElement(&Designer, Root))->Visible());
    EXPECT_FALSE((new TCVNCustomInputElement(&Designer, Root))->Visible());
}

TEST_F(VisualDesignElement, FrameURLAndDocumentTextClearEachOther)
{
    auto* frame = new TCVNFrameElement(&Designer, Root);
    // The frame holds either a URL or a document text. Setting one clears the other, and it counts
    // as loaded as soon as one of them is there.
    frame->SetURL(u"https://example.org/");
    EXPECT_TRUE(frame->Loaded());
    frame->SetDocumentText(u"<p>Hello</p>");
    EXPECT_EQ(frame->URL(), u"");
    EXPECT_EQ(frame->DocumentText(), u"<p>Hello</p>");
    EXPECT_TRUE(frame->Loaded());
    frame->SetURL(u"https://example.org/other");
    EXPECT_EQ(frame->DocumentText(), u"");
    EXPECT_TRUE(frame->Loaded());
    // The document text was cleared by the URL before, so with the URL gone as well the frame has
    // nothing to show.
    frame->SetURL(u"");
    EXPECT_FALSE(frame->Loaded());
    EXPECT_TRUE(frame->Scrolling());

    auto* image = new TCVNImageElement(&Designer, Root);
    // The image was given neither a size nor a picture here, and reports 400 x 300, the size of
    // the root.
    EXPECT_EQ(image->ActualWidth(), 400);
    EXPECT_EQ(image->ActualHeight(), 300);
    image->DoLoaded();
    EXPECT_TRUE(image->Loaded());

    auto* media = new TCVNVideoElement(&Designer, Root);
    EXPECT_EQ(media->CanPlayMedia(u"video/mp4"), cpmCannot);
    EXPECT_EQ(media->Preload(), mplAuto);
    EXPECT_EQ(media->PlaybackRate(), 1.0);
    auto* form = new TCVNFormElement(&Designer, Root);
    EXPECT_EQ(form->Method(), fmPost);
    EXPECT_EQ(form->Encoding(), feMultiPartFormData);
    EXPECT_TRUE((new TCVNLinkElement(&Designer, Root))->NewWindow());
}

// Uses its own designer to follow the life of the parameter list, which the environment creates
// and has to get back.
TEST(DesignHTMLElements, ObjectParametersComeFromTheEnvironmentAndGoBackToIt)
{
    TRecordingDesigner designer;
    TCVNVisualDesignElement* root = designer.CreateRootElement(u"Root");
    // Without an environment there is no library to keep a list of.
    auto* plain = new TCVNObjectElement(&designer, root);
    EXPECT_FALSE(plain->Params());
    delete plain;

    TFakeEnvironment environment(&designer);
    designer.SetEnvironment(&environment);
    auto* object = new TCVNObjectElement(&designer, root);
    ASSERT_TRUE(object->Params());
    EXPECT_EQ(environment.Created, std::vector<String>{u"TStringList"});
    // Kept as a plain address for comparison with the freed list. It must not be followed once the
    // element is gone.
    TCVNDesignInstance* params = object->Params().get();
    delete object;
    EXPECT_EQ(environment.Freed, std::vector<TCVNDesignInstance*>{params});
    // The environment was declared after the designer and so is destroyed before it. Detaching it
    // first keeps the designer from reaching for it while it goes.
    designer.SetEnvironment(nullptr);
}

TEST_F(VisualDesignElement, NonVisualElementsMeasureIconAndLabel)
{
    TCVNNonVisualDesignElement* component = Designer.CreateNonVisualElement(u"Timer1", u"div");
    EXPECT_TRUE(component->IsNonVisual());
    EXPECT_TRUE(component->AlwaysOnTop());
    EXPECT_TRUE(component->HasLockMode(dlmNoResize));
    EXPECT_TRUE(component->HasLockMode(dlmNoInsertInto));
    // Added after the component, yet the component stays last in the list and the box gets layout
    // index 0.
    TCVNVisualDesignElement* box = AddBox(&Designer, Root, 0, 0, 10, 10);
    EXPECT_EQ(Root->Elements()->GetElement(Root->Elements()->Count() - 1), component); // after the visual ones
    EXPECT_EQ(box->LayoutIndex(), 0);

    auto icon = std::make_shared<TGPBitmap>(32, 32);
    component->BuildElements(icon);
    ASSERT_TRUE(component->ImageElement() && component->LabelElement());
    EXPECT_EQ(component->ImageElement()->Name(), u"Icon");
    EXPECT_EQ(component->ImageElement()->Width(), 32);
    EXPECT_EQ(component->LabelElement()->Font()->Size(), 14);

    auto timer = std::make_shared<TFakeController>(&Registry, u"TTimer", std::vector<String>{u"TComponent"});
    timer->Name = u"Timer1";
    component->SetController(timer);
    // The label shows the controller's name, so its width, and with it the component's, depends on
    // this update.
    component->UpdateControllerName();
    TCVNVisualDesignElement* label = component->LabelElement();
    EXPECT_EQ(label->Content(), u"Timer1");
    EXPECT_GT(label->Width(), 0);
    // The wider of icon and label plus 8. The height adds up the two, which stand one above the
    // other, plus 12.
    EXPECT_EQ(component->Width(), std::max(32, label->Width()) + 8);
    EXPECT_EQ(component->Height(), 32 + label->Height() + 12);

    // A label of 40 x 19 under a 32 x 32 icon: 48 x 63, held by the constraints as well.
    InsideUpdate(*label, [&] {
        // Automatic sizing has to go first, otherwise the label would keep the size of its text
        // and ignore the 40 x 19.
        label->AutoSize()->SetWidth(false);
        label->AutoSize()->SetHeight(false);
        label->SetWidth(40);
        label->SetHeight(19);
    });
    // The width is 40 + 8 = 48, as the label is now wider than the icon, and the height is 32 + 19
    // + 12 = 63.
    component->UpdateSize();
    EXPECT_EQ(component->Width(), 48);
    EXPECT_EQ(component->Height(), 63);
    EXPECT_EQ(component->Constraints()->Min()->Width(), 48);
    EXPECT_EQ(component->Constraints()->Max()->Height(), 63);
    // Minimum and maximum are both 48, so the attempt to widen the component has no effect.
    component->SetWidth(200);
    EXPECT_EQ(component->Width(), 48);

    // Every dispatch is answered at once, without the controller.
    EXPECT_TRUE(component->DispatchControllerEvent(5, component));
    EXPECT_TRUE(timer->Events.empty());
}

// ---- Change list ----------------------------------------------------------------------------------------------------

TEST(DesignChanges, TheListGrowsInBlocksAndOwnsItsChanges)
{
    TCVNDesignChangesList list;
    // Taking from an empty list gives null and leaves the count at 0, whereas reading by index
    // from an empty list throws, as the last check shows.
    EXPECT_EQ(list.Pop(), nullptr);
    EXPECT_EQ(list.NumDesignChanges(), 0);
    EXPECT_EQ(list.FirstDesignChange(), nullptr);
    auto first = std::make_unique<TCVNDesignChange>(ctInsert);
    first->SetParentName(u"Form1");
    first->SetChangedNames(u"Button1");
    first->SetChangedData(u"{}");
    // The plain pointer stays usable after the push, because the list then owns the change.
    TCVNDesignChange* firstChange = first.get();
    list.Push(std::move(first));
    EXPECT_EQ(list.Capacity(), 128);
    EXPECT_EQ(list.FirstDesignChange(), firstChange);
    EXPECT_EQ(list.LastDesignChange(), firstChange);
    std::vector<int> capacities;
    for (int count = 2; count <= 385; ++count) {
        list.Push(std::make_unique<TCVNDesignChange>(ctProperty));
        // These are the counts at which the previous capacity is exceeded by one: 128, 256 and
        // 384.
        if (count == 129 || count == 257 || count == 385)
            capacities.push_back(list.Capacity());
    }
    // The first two steps add 128 each. The third adds 192, half of the 384 reached before.
    EXPECT_EQ(capacities, (std::vector<int>{256, 384, 576}));
    EXPECT_EQ(list.NumDesignChanges(), 385);

    std::unique_ptr<TCVNDesignChange> popped = list.Pop();
    ASSERT_TRUE(popped);
    EXPECT_EQ(popped->ChangeType(), ctProperty);
    EXPECT_EQ(list.NumDesignChanges(), 384);
    list.Clear();
    EXPECT_EQ(list.NumDesignChanges(), 0);
    EXPECT_EQ(list.Capacity(), 576); // never shrinks
    EXPECT_EQ(popped->ChangeType(), ctProperty); // the popped change stays with its new owner
    EXPECT_THROW(list.GetDesignChange(0), Exception);
}

// ---- Designer -------------------------------------------------------------------------------------------------------

TEST(DesignDesigner, RootSurfaceInvalidationAndInsertedElements)
{
    // Declared before the designer so that it is destroyed after it, since controllers are
    // unregistered as their elements go.
    TFakeRegistry registry;
    TRecordingDesigner designer;
    const double s = designer.ScaleFactor();
    TCVNVisualDesignElement* root = designer.CreateRootElement(u"Form");
    EXPECT_EQ(designer.RootElement(), root);
    EXPECT_TRUE(root->IsDesignerRoot());
    EXPECT_TRUE(root->HasLockMode(dlmNoDelete) && root->HasLockMode(dlmNoCopy));
    InsideUpdate(*root, [&] {
        root->SetWidth(200);
        root->SetHeight(100);
    });
    ASSERT_FALSE(designer.Resized.empty());
    // The surface is the root plus the margin of 12 on both sides: 200 + 24 = 224 and 100 + 24 =
    // 124, scaled and rounded up.
    EXPECT_EQ(designer.Resized.back(), (std::pair<int32_t, int32_t>{static_cast<int32_t>(std::ceil(224 * s)),
                                                                      static_cast<int32_t>(std::ceil(124 * s))}));
    designer.Paint();
    EXPECT_FALSE(designer.NeedsPainting());
    designer.InvalidateRect({10.5f, 20.25f, 5, 5});
    // The area is widened to whole pixels: 10.5 and 20.25 go down to 10 and 20, while the far
    // edges at 15.5 and 25.25 go up to 16 and 26.
    EXPECT_EQ(designer.Invalidated.back(), (TCVNRect{10, 20, 16, 26}));
    designer.SetMargin(20);
    EXPECT_EQ(designer.Resized.back().first, static_cast<int32_t>(std::ceil(240 * s)));

    // An element that library code creates and then places under the root is reported inserted.
    auto controller = std::make_shared<TFakeController>(&registry);
    // Created without a parent, so at this point there is no insertion to report. That happens
    // when SetParent places it under the root.
    auto* created = new TCVNVisualDesignElement(&designer, nullptr);
    created->SetDynamicController(true);
    created->SetController(controller);
    EXPECT_EQ(controller->Name, u"Button1");
    designer.Modified = 0;
    created->SetParent(root);
    EXPECT_EQ(designer.Inserted, std::vector<TCVNVisualDesignElement*>{created});
    EXPECT_GE(designer.Modified, 1);
    EXPECT_EQ(created->CreateParent(), nullptr);
    // So is one that the library makes through the designer and binds only later; a user's element is not, and
    // neither is a move of an inserted element to another parent.
    TCVNVisualDesignElement* made = designer.CreateElement(u"Made", nullptr, u"TDivElement", false, true, true);
    made->SetParent(root);
    TCVNVisualDesignElement* placed = designer.CreateElement(u"Placed", nullptr, u"TDivElement", false, true, false);
    placed->SetParent(root);
    made->SetParent(placed);
    EXPECT_EQ(designer.Inserted, (std::vector<TCVNVisualDesignElement*>{created, made}));
    // Takes placed, and made within it, out from under the root, so that they cannot become the
    // client element below. The list of removals is then emptied, so that the root can be checked
    // as its first entry.
    delete placed;
    designer.Removed.clear();

    // The designer's grid and handle settings; the grid shows on the root's client element only.
    TCVNVisualDesignElement* child = AddBox(&designer, root, 0, 0, 50, 50);
    designer.SetGridXStep(8);
    designer.SetGridColor(0xFF00FF00);
    designer.SetSelectionPointSize(7);
    TCVNVisualDesignElement::UpdateElementDesignAttributes(root);
    EXPECT_EQ(root->Grid()->XStep(), 8);
    EXPECT_EQ(child->Grid()->Color(), 0xFF00FF00u);
    EXPECT_EQ(child->Selection()->PointSize(), 7);
    EXPECT_TRUE(root->Grid()->Visible());
    EXPECT_FALSE(child->Grid()->Visible());
    // The client element is the one that takes insertions. Once the root and created are both
    // locked against them, child is the one left.
    root->AddLockModes(dlmNoInsertInto);
    created->AddLockModes(dlmNoInsertInto);
    EXPECT_EQ(designer.GetClientElement(root), child);
    // The locks changed after the last update, so it runs again to move the visible grid from the
    // root to the new client element.
    TCVNVisualDesignElement::UpdateElementDesignAttributes(root);
    EXPECT_FALSE(root->Grid()->Visible());
    EXPECT_TRUE(child->Grid()->Visible());

    designer.FreeRootElement();
    EXPECT_EQ(designer.RootElement(), nullptr);
    EXPECT_EQ(designer.Removed.front(), root); // then its children
    // Freeing the root also reaches the elements below it: the controller bound to created is let
    // go and its name leaves the registry.
    EXPECT_EQ(controller->BoundElement, nullptr);
    EXPECT_TRUE(registry.Names.empty());
}
