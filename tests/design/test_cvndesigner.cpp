// Tests of the designer: the selection and its handles, alignment, names, zoom, read-only locks, the clipboard in
// elements mode, deletion with undo and redo, and the design file of components written and read through a
// stand-in component library (checked with Python's json module).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <unistd.h>

#include "../cvntestutil.h"
#include "design/cvndesigner.h"
#include "design/cvndesignregister.h"
#include "design/cvnhtmlelements.h"
#include "designfakes.h"
#include "platform/clipboard.h"

namespace {

using namespace designtest;

// Counts the handles an element shows by walking the enum from dspTopLeft to dspBottomRight, so
// those two values must stay the first and last of one unbroken run. The tests rely on three
// results: 8 for a sole member, 4 for a member of a larger selection and 0 for an element that is
// not selected.
int VisibleHandles(const TCVNVisualDesignElement* AElement)
{
    int count = 0;
    for (int point = dspTopLeft; point <= dspBottomRight; ++point)
        count += AElement->Selection()->GetPointVisible(static_cast<TCVNDesignSelectionPoint>(point)) ? 1 : 0;
    return count;
}

// A designer with a root of 400 x 300 whose client element takes insertions.
struct TDesignerFixture {
    TRecordingDesigner Designer;
    // A plain pointer to the element that CreateRootElement returns; the fixture does not delete
    // it.
    TCVNVisualDesignElement* Root;
    TDesignerFixture()
    {
        Root = Designer.CreateRootElement(u"Root");
        InsideUpdate(*Root, [&] {
            Root->SetWidth(400);
            Root->SetHeight(300);
        });
        // Both grid steps are 10, the same step that the mouse tests count on when they work out
        // snapped edges.
        Root->Grid()->SetXStep(10);
        Root->Grid()->SetYStep(10);
    }
};

// The interpreter that starts fastest; any python3 will do.
std::string PythonPath() { return std::filesystem::exists("/usr/bin/python3") ? "/usr/bin/python3" : "python3"; }

// Python reads a design file with json and prints one line per instance: its path, class, the members it has and
// its properties in sorted order.
std::string DescribeWithPython(const String& AJSON)
{
    // The member names in square brackets are printed in file order, because json.load keeps it,
    // so a comparison with this output also fixes the order in which the designer writes members.
    // Properties are sorted and so say nothing about their order. Controls are walked before
    // Components, and a file without a ClassName at the top is taken as a bare list under
    // "Components".
    static const char* script = R"PY(
import json, sys
with open(sys.argv[1], encoding="utf-8") as f:
    data = json.load(f)
def walk(obj, path):
    props = ",".join("%s=%s" % (k, json.dumps(v)) for k, v in sorted(obj["Properties"].items()))
    print("%s %s [%s] {%s}" % (path + obj["Name"], obj["ClassName"], ",".join(obj.keys()), props))
    for child in obj.get("Controls", []) + obj.get("Components", []):
        walk(child, path + obj["Name"] + "/")
if "ClassName" in data:
    walk(data, "")
else:
    for item in data["Components"]:
        walk(item, "")
)PY";
    // The process id in the name keeps test programs that run at the same time out of each other's
    // files.
    const std::string dir =
        (std::filesystem::temp_directory_path() / ("cvn_designer_" + std::to_string(getpid()))).string();
    std::filesystem::create_directories(dir);
    // Each stream is a temporary that closes at the end of its statement, so both files are
    // completely written before Python opens them.
    std::ofstream(dir + "/describe.py") << script;
    std::ofstream(dir + "/form.json", std::ios::binary) << StringToUTF8(AJSON);
    int exitCode = -1;
    // Standard error is joined to the output, so a Python traceback ends up in the failure message
    // below.
    std::string output =
        cvntest::RunCommand(PythonPath() + " " + dir + "/describe.py " + dir + "/form.json 2>&1", &exitCode);
    cvntest::RemoveTree(dir);
    // The folder is already gone here, so a failing script leaves nothing behind. This has to be
    // an EXPECT: gtest's ASSERT macros return without a value and do not compile in a function
    // that returns a string.
    EXPECT_EQ(exitCode, 0) << output;
    return output;
}

} // namespace

// ---- Selection ------------------------------------------------------------------------------------------------------

TEST(DesignSelection, HandlesFollowTheMembers)
{
    TDesignerFixture f;
    TCVNVisualDesignElement* a = AddBox(&f.Designer, f.Root, 10, 10, 50, 20, u"A");
    TCVNVisualDesignElement* b = AddBox(&f.Designer, f.Root, 100, 10, 50, 20, u"B");
    TCVNSelectedVisualDesignElements& selection = *f.Designer.SelectedElements();

    // A sole member shows all eight handles; as soon as b joins, both drop to four and switch to
    // multi-select mode. Taking a out again must give b its full set back, although b itself was
    // not touched by that call.
    selection.ClearExcept(a);
    EXPECT_EQ(VisibleHandles(a), 8);
    EXPECT_EQ(VisibleHandles(f.Root), 0);
    selection.Add(b);
    EXPECT_EQ(VisibleHandles(a), 4);
    EXPECT_EQ(VisibleHandles(b), 4);
    EXPECT_EQ(a->Selection()->Mode(), dsmMultiSelect);
    selection.Remove(a);
    EXPECT_EQ(VisibleHandles(a), 0);
    EXPECT_EQ(VisibleHandles(b), 8);

    // ClearExcept with the only member changes nothing that shows.
    selection.ClearExcept(b);
    EXPECT_EQ(VisibleHandles(b), 8);
    // Hiding the selection hides the handles but keeps the membership, which is why b can be shown
    // again without being added a second time.
    selection.SetVisible(false);
    EXPECT_EQ(VisibleHandles(b), 0);
    selection.SetVisible(true);
    // The inactive state is set on the list and has to reach the selection object of the member.
    selection.SetInactive(true);
    EXPECT_TRUE(b->Selection()->Inactive());
}

TEST(DesignSelection, OneSelectionChangedCallPerUpdate)
{
    TDesignerFixture f;
    TCVNVisualDesignElement* a = AddBox(&f.Designer, f.Root, 10, 10, 50, 20);
    TCVNVisualDesignElement* b = AddBox(&f.Designer, f.Root, 100, 10, 50, 20);
    TCVNVisualDesignElement* c = AddBox(&f.Designer, f.Root, 200, 10, 50, 20);
    TCVNSelectedVisualDesignElements& selection = *f.Designer.SelectedElements();
    // Creating the fixture and the boxes may already have raised the counter, so counting starts
    // from here.
    f.Designer.SelectionChanged = 0;
    // Two nested updates: the first EndUpdate only brings the depth from 2 to 1, so Add(c) after
    // it is still held back and the single call comes with the second EndUpdate.
    selection.BeginUpdate();
    selection.BeginUpdate();
    selection.Clear();
    selection.Add(a);
    selection.Add(b);
    selection.EndUpdate();
    selection.Add(c);
    EXPECT_EQ(f.Designer.SelectionChanged, 0);
    selection.EndUpdate();
    EXPECT_EQ(f.Designer.SelectionChanged, 1);
    // If this surplus call took the depth to -1, the next BeginUpdate would only bring it back to
    // 0 and changes would no longer be grouped.
    selection.EndUpdate(); // never below zero
    EXPECT_EQ(f.Designer.SelectionChanged, 1);
    EXPECT_EQ(selection.Count(), 3);
    // The element added last is the default element. Align uses it to decide which parent's
    // children remain in the selection.
    EXPECT_EQ(selection.DefaultElement(), c);
}

TEST(DesignSelection, AlignCommands)
{
    TDesignerFixture f;
    TCVNSelectedVisualDesignElements& selection = *f.Designer.SelectedElements();
    // All three boxes are 20 x 10, so the expected positions below follow from the left and top
    // edges alone.
    TCVNVisualDesignElement* a = AddBox(&f.Designer, f.Root, 0, 0, 20, 10);
    TCVNVisualDesignElement* b = AddBox(&f.Designer, f.Root, 70, 30, 20, 10);
    TCVNVisualDesignElement* c = AddBox(&f.Designer, f.Root, 100, 60, 20, 10);

    // Equal spacing needs three members: with two nothing moves.
    selection.SelectElements({a, b});
    selection.Align(datSpaceEqually, datNoChanges);
    EXPECT_EQ(b->Left(), 70);
    // The order of selection does not matter for spacing, the position does: a at 0 and c at 100
    // are the outer boxes and stay. Between them the free width is 120 - 3 * 20 = 60, two gaps of
    // 30, which puts b at 20 + 30 = 50. Vertically the gaps are already 20 each, so b keeps its
    // top of 30.
    selection.SelectElements({c, a, b});
    selection.Align(datSpaceEqually, datSpaceEqually);
    EXPECT_EQ(a->Left(), 0);
    EXPECT_EQ(b->Left(), 50);
    EXPECT_EQ(c->Left(), 100);
    EXPECT_EQ(b->Top(), 30);

    // Members that stay keep their places: the list is emptied first to make c the first member.
    selection.Clear();
    selection.SelectElements({c, a});
    ASSERT_EQ(selection.GetElement(0), c);
    // The first member is the reference and stays. Horizontally a takes c's left edge of 100;
    // vertically the bottoms meet at 70, and with a height of 10 the top of a becomes 60.
    selection.Align(datLeftTop, datRightBottom);
    EXPECT_EQ(a->Left(), 100);
    EXPECT_EQ(a->Top(), 60);

    TCVNVisualDesignElement* wide = AddBox(&f.Designer, f.Root, 10, 100, 60, 10);
    selection.Clear();
    selection.SelectElements({wide, b});
    // The centre of wide is 10 + 60 / 2 = 40, so b with its width of 20 goes to 40 - 10 = 30.
    selection.Align(datCenter, datNoChanges);
    EXPECT_EQ(wide->Left(), 10);
    EXPECT_EQ(b->Left(), 30);

    // A selection over two parents keeps only the children of the default element's parent.
    TCVNVisualDesignElement* panel = AddBox(&f.Designer, f.Root, 200, 100, 100, 100);
    TCVNVisualDesignElement* inner = AddBox(&f.Designer, panel, 5, 5, 10, 10);
    selection.Clear();
    // The last element, b, is the default element and its parent is the root, so inner is dropped
    // from the selection although it was named first. Then a is the first one left and gives the
    // edge for b.
    selection.SelectElements({inner, a, b});
    selection.Align(datLeftTop, datNoChanges);
    EXPECT_FALSE(selection.Contains(inner));
    EXPECT_EQ(inner->Left(), 5);
    EXPECT_EQ(b->Left(), a->Left());

    selection.SelectElements({a});
    // Centring in the parent needs no second member to align with: one selected box is enough, and
    // the parent's client area is the measure.
    selection.Align(datCenterInParent, datCenterInParent);
    EXPECT_EQ(a->Left(), (f.Root->ClientWidth() - 20) / 2);
    EXPECT_EQ(a->Top(), (f.Root->ClientHeight() - 10) / 2);
}

// ---- Designer -------------------------------------------------------------------------------------------------------

TEST(Designer, NamesZoomAndClassErrors)
{
    TDesignerFixture f;
    // The two names differ in case on purpose: a search that minded case would miss element2 and
    // offer Element2 as free.
    AddBox(&f.Designer, f.Root, 0, 0, 10, 10, u"Element1");
    AddBox(&f.Designer, f.Root, 0, 0, 10, 10, u"element2");
    EXPECT_EQ(f.Designer.UniqueName(u"Element", false), u"Element3");
    // With true as second argument the leading T of a class name is dropped before the number is
    // added. A base that starts with a digit is no valid name and gets an underscore in front, as
    // the next check shows.
    EXPECT_EQ(f.Designer.UniqueName(u"TButton", true), u"Button1");
    EXPECT_EQ(f.Designer.UniqueName(u"9lives", false), u"_9lives1");

    EXPECT_EQ(f.Designer.Zoom(), 100);
    // The cases run in order on one designer, so each result depends on the one before. A value of
    // 10 is ignored and leaves the initial 100, it is not raised to 11; 301 leaves the 300 that
    // was set just before.
    for (const auto& [value, expected] : std::vector<std::pair<int, int>>{{10, 100}, {11, 11}, {300, 300}, {301, 300}}) {
        f.Designer.SetZoom(value);
        EXPECT_EQ(f.Designer.Zoom(), expected) << value;
    }

    // A try block instead of EXPECT_THROW, because the text of the message is checked as well.
    // FAIL returns from the test if nothing was thrown.
    try {
        f.Designer.CreateElement(u"X", f.Root, u"TNoSuchElement", false, false, false);
        FAIL() << "no error";
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message(),
                  u"Cannot find registered element class information for the TNoSuchElement class in the component "
                  u"library");
    }
}

TEST(Designer, SelectElementTogglesAndFallsBackToTheRoot)
{
    TDesignerFixture f;
    TCVNVisualDesignElement* a = AddBox(&f.Designer, f.Root, 0, 0, 10, 10, u"A");
    f.Designer.SelectElement(a, true);
    EXPECT_TRUE(f.Designer.ElementSelected(a));
    // Taking out the last member selects the root, so deselecting through the designer does not
    // leave the selection empty. Deleting the element, further down, behaves differently.
    f.Designer.SelectElement(a, false);
    EXPECT_FALSE(f.Designer.ElementSelected(a));
    EXPECT_TRUE(f.Designer.ElementSelected(f.Root));
    EXPECT_EQ(VisibleHandles(f.Root), 8);

    // Locked against selection: ignored.
    a->AddLockModes(dlmNoSelect);
    f.Designer.SelectElement(a, true);
    EXPECT_FALSE(f.Designer.ElementSelected(a));

    // Deleting a member takes it out of the selection.
    TCVNVisualDesignElement* b = AddBox(&f.Designer, f.Root, 0, 0, 10, 10, u"B");
    f.Designer.SelectElement(b, true);
    // Deleting the element directly only removes it from the list. There is no fallback to the
    // root as with SelectElement, hence a count of 0 and not 1.
    delete b;
    EXPECT_EQ(f.Designer.SelectedElements()->Count(), 0);
}

TEST(Designer, ReadOnlyLocksAndGivesTheOldModesBack)
{
    TDesignerFixture f;
    TCVNVisualDesignElement* a = AddBox(&f.Designer, f.Root, 0, 0, 10, 10, u"A");
    TCVNVisualDesignElement* b = AddBox(&f.Designer, a, 0, 0, 5, 5, u"B");
    // SetLockModes replaces the whole set, while AddLockModes adds to it. The element now has a
    // mode of its own that read-only does not set, so the test can tell whether it survives.
    a->SetLockModes(dlmNoSelect);
    f.Designer.SetReadOnly(true);
    const TCVNDesignLockModes locked = dlmNoMove | dlmNoResize | dlmNoDelete | dlmNoInsertInto | dlmNoCopy;
    // The comparison is masked because an element may have further modes of its own, such as
    // dlmNoSelect on a.
    for (const TCVNVisualDesignElement* element : {f.Root, a, b})
        EXPECT_EQ(element->LockModes() & locked, locked);
    f.Designer.SelectElement(b, true);
    EXPECT_FALSE(f.Designer.CanDelete());
    EXPECT_FALSE(f.Designer.CanPaste());

    f.Designer.SetReadOnly(false);
    // The old modes must be remembered for each element. Clearing the five read-only modes would
    // be wrong for the root, which had dlmNoDelete and dlmNoCopy before and has to keep them.
    EXPECT_EQ(a->LockModes(), dlmNoSelect);
    EXPECT_EQ(b->LockModes(), 0);
    EXPECT_EQ(f.Root->LockModes(), dlmNoDelete | dlmNoCopy);
}

// ---- Clipboard, deletion and undo in elements mode ------------------------------------------------------------------

namespace {

// Turns the tree under an element into text, so that the state before and after an undo step can
// be compared as a whole and a change in a child is noticed too.
String SaveTree(const TCVNVisualDesignElement* AElement)
{
    TCVNJSONWriter writer(dtfRaw, 3, false);
    AElement->SaveToJSON(writer, false, true, false, false);
    return writer.Output();
}

} // namespace

TEST(DesignerEdit, CopyPasteRenamesAndUndoRestores)
{
    TDesignerFixture f;
    // With unique names enforced, the paste has to rename the copy; Element1 and Element2 are
    // taken, which leads to Element3.
    f.Designer.SetEnforceUniqueNames(true);
    TCVNVisualDesignElement* a = AddBox(&f.Designer, f.Root, 10, 10, 40, 20, u"Element1");
    a->Background()->Fill()->SetColor(0xFF336699);
    TCVNVisualDesignElement* b = AddBox(&f.Designer, f.Root, 60, 10, 40, 20, u"Element2");
    // Boxes that take no children: the paste goes to their parent.
    a->AddLockModes(dlmNoInsertInto);
    b->AddLockModes(dlmNoInsertInto);
    // Contents left on the clipboard by something else could make CanPaste true below, before
    // anything was copied.
    EmptyClipboard();
    EXPECT_EQ(f.Designer.ClipboardFormat(), u"Corvane Elements");

    f.Designer.SelectElement(a, true);
    EXPECT_TRUE(f.Designer.CanCopy());
    EXPECT_FALSE(f.Designer.CanPaste());
    f.Designer.Copy();
    ASSERT_TRUE(f.Designer.CanPaste());
    // Taken after Copy and before Paste, so it is the state that undoing the paste must give back.
    const String before = SaveTree(f.Root);
    f.Designer.Paste();
    ASSERT_EQ(f.Designer.SelectedElements()->Count(), 1);
    // Paste selects what it inserted, so the copy can be fetched from the selection without
    // knowing its new name.
    TCVNVisualDesignElement* copy = f.Designer.SelectedElements()->DefaultElement();
    EXPECT_NE(copy, a);
    EXPECT_EQ(copy->Name(), u"Element3");
    // The colour was set on the original before the copy, so this shows that nested objects travel
    // through the clipboard text as well.
    EXPECT_EQ(copy->Background()->Fill()->Color(), 0xFF336699u);
    EXPECT_EQ(copy->Parent(), f.Root);
    ASSERT_EQ(f.Designer.Inserted.size(), 1u);
    const String pasted = SaveTree(f.Root);

    // The paste is undone and redone; then a deletion is undone and redone.
    ASSERT_TRUE(f.Designer.UndoAvailable());
    f.Designer.Undo();
    EXPECT_EQ(SaveTree(f.Root), before);
    EXPECT_TRUE(f.Designer.RedoAvailable());
    f.Designer.Redo();
    EXPECT_EQ(SaveTree(f.Root), pasted);

    // The pointer in copy must not be used any more: undoing the paste removed that element and
    // redo built it anew. The element is therefore looked up by name.
    TCVNVisualDesignElement* third = dynamic_cast<TCVNVisualDesignElement*>(f.Root->FindByName(u"Element3"));
    ASSERT_TRUE(third);
    f.Designer.SelectElement(third, true);
    // KeyDown takes the key by reference and sets it to 0 when it has used it. Key 46 deletes the
    // selected element.
    uint16_t key = 46;
    f.Designer.KeyDown(key, 0);
    EXPECT_EQ(key, 0);
    EXPECT_EQ(f.Root->FindByName(u"Element3"), nullptr);
    // After a deletion the selection falls back to the root, so the following commands have an
    // element to work on.
    EXPECT_TRUE(f.Designer.ElementSelected(f.Root));
    EXPECT_EQ(SaveTree(f.Root), before);
    f.Designer.Undo();
    EXPECT_EQ(SaveTree(f.Root), pasted);
    f.Designer.Redo();
    EXPECT_EQ(SaveTree(f.Root), before);

    // The root can be neither deleted nor cut; an empty undo list does nothing.
    f.Designer.SelectElement(f.Root, true);
    EXPECT_FALSE(f.Designer.CanDelete());
    EXPECT_FALSE(f.Designer.CanCut());
    // Without this the redone deletion would still be on the list, and Undo would bring Element3
    // back.
    f.Designer.ClearUndo();
    f.Designer.Undo();
    EXPECT_EQ(SaveTree(f.Root), before);
}

TEST(DesignerEdit, PastedTextIsReadWithTheNestingLimit)
{
    TDesignerFixture f;
    f.Designer.SelectElement(f.Root, true);
    // Each round opens an object and an array, so with the outer bracket the text has 600 * 2 + 1
    // = 1201 open levels. A reader that followed them by recursion without a limit could run out
    // of stack.
    std::u16string deep = u"[";
    for (int i = 0; i < 600; ++i)
        deep += u"{\"Elements\":[";
    EXPECT_THROW(f.Designer.PasteText(deep, f.Root), Exception);
    // A text that breaks off in the middle of a member has to end in the same kind of exception.
    EXPECT_THROW(f.Designer.PasteText(u"[{\"Name\":", f.Root), Exception);
}

// ---- Design file of components --------------------------------------------------------------------------------------

namespace {

// A designer in components mode over the stand-in library, with a form Form1.
struct TFormFixture {
    // The order of the members matters: the environment is built with the address of the designer,
    // so the designer must come first. Destruction runs the other way round, and the environment
    // goes before the designer.
    TRecordingDesigner Designer;
    TFakeEnvironment Environment{&Designer};
    TFormFixture()
    {
        // The environment is set before a root instance is created, since creating instances
        // without one throws, as the bare designer in a later test shows.
        Designer.SetEnvironment(&Environment);
        Designer.SetDesigningComponents(true);
        Designer.SetRootClassName(u"TForm");
    }
    // The destructor body runs while both members are still alive, so the instances are destroyed
    // while their library still exists.
    ~TFormFixture() { Designer.DestroyRootInstance(); }
    TFakeController* Instance(const std::shared_ptr<TCVNDesignInstance>& AInstance)
    {
        return static_cast<TFakeController*>(AInstance.get());
    }
};

} // namespace

TEST(DesignFile, FormWithATimerAndAButton)
{
    TFormFixture f;
    f.Designer.CreateRootInstance(u"Form1", false);
    ASSERT_TRUE(f.Designer.RootElement());
    EXPECT_EQ(f.Designer.RootElement()->ControllerName(), u"Form1");
    EXPECT_EQ(f.Environment.Initialized, 1);

    // With an empty name the designer makes one from the class name: TTimer gives Timer1.
    std::shared_ptr<TCVNDesignInstance> timer = f.Designer.CreateInstance(f.Designer.RootElement(), u"TTimer", u"");
    EXPECT_EQ(timer->GetComponentName(), u"Timer1");
    f.Instance(timer)->Ints[u"Interval"] = 500;
    f.Instance(timer)->Strs[u"OnTimer"] = u"Timer1Timer";
    // A component without a visible control still gets an element on the form. Its place is
    // written as the members Left and Top of the instance, not among its properties.
    TCVNVisualDesignElement* box = f.Instance(timer)->BoundElement;
    ASSERT_TRUE(box && box->IsNonVisual());
    box->SetLeft(20);
    box->SetTop(30);

    // Only a timer: it stands under "Components" with its place; no "Controls"; defaults are left out.
    String text = f.Designer.SaveRootInstance(u"Form1");
    EXPECT_TRUE(f.Designer.Messages.empty());
    EXPECT_EQ(DescribeWithPython(text),
              "Form1 TForm [ClassName,Name,Properties,Components] {Height=300,Left=0,Top=0,Width=400}\n"
              "Form1/Timer1 TTimer [ClassName,Name,Left,Top,Properties] {Interval=500,OnTimer=\"Timer1Timer\"}\n");

    // A width and height of 0 ask for the default size of the class, which is 80 x 30 in the saved
    // text below.
    std::shared_ptr<TCVNDesignInstance> button =
        f.Designer.CreateInstanceAt(f.Designer.RootElement(), u"TButton", u"", 40, 50, 0, 0, false, false);
    EXPECT_EQ(button->GetComponentName(), u"Button1");
    // The quotes check that strings are escaped in the file, and the 0 in Enabled has to come out
    // as the JSON value false, not as a number.
    f.Instance(button)->Strs[u"Caption"] = u"Press \"me\"";
    f.Instance(button)->Ints[u"Enabled"] = 0;
    text = f.Designer.SaveRootInstance(u"Form1");
    // The button was created after the timer but comes first, because Controls are written before
    // Components.
    EXPECT_EQ(DescribeWithPython(text),
              "Form1 TForm [ClassName,Name,Properties,Controls,Components] {Height=300,Left=0,Top=0,Width=400}\n"
              "Form1/Button1 TButton [ClassName,Name,Properties] "
              "{Caption=\"Press \\\"me\\\"\",Enabled=false,Height=30,Left=40,Top=50,Width=80}\n"
              "Form1/Timer1 TTimer [ClassName,Name,Left,Top,Properties] {Interval=500,OnTimer=\"Timer1Timer\"}\n");

    // Loaded into another designer, the form saves to the same text; method properties go through fixups.
    TFormFixture g;
    g.Designer.LoadRootInstance(u"Form1", text);
    // The streamed part is evaluated only if the check fails, so front() is not called on an empty
    // list.
    EXPECT_TRUE(g.Designer.Messages.empty()) << StringToUTF8(g.Designer.Messages.front());
    // Comparing the whole text covers names, order, places and the OnTimer method at once.
    EXPECT_EQ(g.Designer.SaveRootInstance(u"Form1"), text);
    EXPECT_FALSE(g.Designer.LoadingInstance());
    EXPECT_EQ(g.Designer.RootElement()->FindByInstanceName(u"Button1")->Left(), 40);
}

TEST(DesignFile, UnknownClassesAndBrokenFiles)
{
    TFormFixture f;
    f.Designer.CreateRootInstance(u"Form1", false);
    f.Designer.CreateInstance(f.Designer.RootElement(), u"TTimer", u"");
    f.Designer.CreateInstanceAt(f.Designer.RootElement(), u"TButton", u"", 10, 10, 0, 0, false, false);
    String text = f.Designer.SaveRootInstance(u"Form1");
    // Finds the class name, not the instance name: "Timer1" has only one T in front. Six
    // characters are replaced by the five of TGone, and the rest of the file stays valid.
    const size_t at = text.find(u"TTimer");
    ASSERT_NE(at, String::npos);
    text.replace(at, 6, u"TGone");

    {
        TFormFixture g;
        // By default a component that cannot be created is reported: one message, and the name of
        // the lost instance in CreateErrors.
        g.Designer.LoadRootInstance(u"Form1", text);
        ASSERT_EQ(g.Designer.Messages.size(), 1u);
        EXPECT_EQ(g.Designer.Messages[0], u"Unexpected error loading the Form1 form (Cannot create an instance of the "
                                          u"TGone class):\r\n\r\nMessage:\r\n\r\n\"Class TGone not found\"");
        EXPECT_EQ(g.Designer.CreateErrors, std::vector<String>{u"Timer1"});
    }
    {
        TFormFixture g;
        // When the host accepts the error, loading goes on without a message. The lost timer is
        // missing from the next save, while the button after the error is still loaded.
        g.Designer.AcceptCreateErrors = true;
        g.Designer.LoadRootInstance(u"Form1", text);
        EXPECT_TRUE(g.Designer.Messages.empty());
        const String saved = g.Designer.SaveRootInstance(u"Form1");
        EXPECT_EQ(saved.find(u"Timer1"), String::npos);
        EXPECT_NE(saved.find(u"Button1"), String::npos);
    }
    // One object without a class name, one text that ends too early and one object without a name.
    // The cause in brackets differs, so only the start of the message is compared: rfind with
    // position 0 can match at the very beginning and nowhere else.
    for (const String& broken : std::vector<String>{u"{\"Name\": \"Form1\"}", u"[", u"{\"ClassName\":\"TForm\"}"}) {
        TFormFixture g;
        g.Designer.LoadRootInstance(u"Form1", broken);
        ASSERT_EQ(g.Designer.Messages.size(), 1u);
        EXPECT_EQ(g.Designer.Messages[0].rfind(u"Unexpected error loading the Form1 form (", 0), 0u);
    }
    // Nesting beyond the limit is refused, not followed.
    String deep = u"{\"ClassName\":\"TForm\",\"Name\":\"Form1\",\"Properties\":{},\"Controls\":[";
    // The members are complete and in the usual order up to the point where the next level opens,
    // so the loader gets as far as the limit.
    for (int i = 0; i < 600; ++i)
        deep += u"{\"ClassName\":\"TPanel\",\"Name\":\"P\",\"Properties\":{},\"Controls\":[";
    TFormFixture g;
    g.Designer.LoadRootInstance(u"Form1", deep);
    ASSERT_EQ(g.Designer.Messages.size(), 1u);
    // The brackets are never closed, so an error about the end of the text would be possible too.
    // Looking for "Nesting" makes sure that the limit was what stopped the reader.
    EXPECT_NE(g.Designer.Messages[0].find(u"Nesting"), String::npos) << StringToUTF8(g.Designer.Messages[0]);
}

TEST(DesignFile, PasteRenamesAndDeleteUndoRedoRestoreTheFile)
{
    TFormFixture f;
    f.Designer.CreateRootInstance(u"Form1", false);
    std::shared_ptr<TCVNDesignInstance> button =
        f.Designer.CreateInstanceAt(f.Designer.RootElement(), u"TButton", u"", 10, 10, 0, 0, false, false);
    TCVNVisualDesignElement* element = f.Instance(button)->BoundElement;
    f.Designer.SelectElement(element, true);
    f.Designer.Copy();
    // A control takes no children: the form is the paste target.
    EXPECT_FALSE(f.Designer.CanPaste());
    // Paste puts its result into the selected element, and the copied button is still selected at
    // this point.
    f.Designer.SelectElement(f.Designer.RootElement(), true);
    ASSERT_TRUE(f.Designer.CanPaste());
    f.Designer.Paste();
    // The file with Button1 and the first copy, Button2. The delete, undo and redo steps below are
    // measured against this text and against the one with Button3.
    const String one = f.Designer.SaveRootInstance(u"Form1");
    // The first paste left its copy selected, and a button takes no children, so the form has to
    // be selected again.
    f.Designer.SelectElement(f.Designer.RootElement(), true);
    f.Designer.Paste();
    ASSERT_EQ(f.Designer.SelectedElements()->Count(), 1);
    EXPECT_EQ(f.Designer.SelectedElements()->DefaultElement()->ControllerName(), u"Button3");
    const String two = f.Designer.SaveRootInstance(u"Form1");
    EXPECT_NE(two.find(u"Button2"), String::npos);
    EXPECT_NE(two.find(u"Button3"), String::npos);

    // Button3 is still selected from the paste, so this deletes the second copy only.
    f.Designer.Delete();
    EXPECT_EQ(f.Designer.SaveRootInstance(u"Form1"), one);
    // The registry entry must go with the instance, otherwise the name would stay taken.
    EXPECT_FALSE(f.Environment.Registry.Has(u"Form1.Button3"));
    f.Designer.Undo();
    EXPECT_EQ(f.Designer.SaveRootInstance(u"Form1"), two);
    f.Designer.Redo();
    EXPECT_EQ(f.Designer.SaveRootInstance(u"Form1"), one);
    // Undoing the deletion and then the second paste (recorded by instance name) leaves one copy again.
    f.Designer.Undo();
    f.Designer.Undo();
    EXPECT_EQ(f.Designer.SaveRootInstance(u"Form1"), one);
    f.Designer.Redo();
    EXPECT_EQ(f.Designer.SaveRootInstance(u"Form1"), two);

    // Renaming: its own name in another case is allowed; a taken name or a bad one is refused.
    EXPECT_TRUE(f.Designer.RenameInstance(button.get(), u"BUTTON1"));
    EXPECT_EQ(element->ControllerName(), u"BUTTON1");
    // The last redo brought both copies back, so Button2 is in use here. The next two names fail
    // by their form: a digit in front, and an empty name.
    EXPECT_THROW(f.Designer.RenameInstance(button.get(), u"Button2"), Exception);
    EXPECT_THROW(f.Designer.RenameInstance(button.get(), u"2b"), Exception);
    EXPECT_THROW(f.Designer.RenameInstance(button.get(), u""), Exception);

    // A designer without an environment has no library to create the instance from and must throw.
    TRecordingDesigner bare;
    EXPECT_THROW(bare.CreateInstance(nullptr, u"TButton", u""), Exception);
}

// ---- Mouse and keyboard ---------------------------------------------------------------------------------------------

namespace {

// The surface pixel of a point of the root's coordinates.
int32_t Px(const TCVNDesigner& ADesigner, int32_t AValue)
{
    // The margin is added before scaling, so it grows with the zoom. With a margin of 4 and a
    // factor of 1.5, the value 20 gives (20 + 4) * 1.5 = 36.
    return static_cast<int32_t>(std::lround((AValue + ADesigner.Margin()) * ADesigner.ScaleFactor()));
}

// Plays a whole left-button drag in root coordinates: press, a move to the halfway point, a move
// to the end and the release. The button flag is set during the moves and missing on release, when
// the button is already up.
void Drag(TCVNDesigner& ADesigner, int32_t AX, int32_t AY, int32_t AToX, int32_t AToY, TShiftState AShift = 0)
{
    ADesigner.MouseDown(mbLeft, ssLeft | AShift, Px(ADesigner, AX), Px(ADesigner, AY));
    ADesigner.MouseMove(ssLeft | AShift, Px(ADesigner, (AX + AToX) / 2), Px(ADesigner, (AY + AToY) / 2));
    ADesigner.MouseMove(ssLeft | AShift, Px(ADesigner, AToX), Px(ADesigner, AToY));
    ADesigner.MouseUp(mbLeft, AShift, Px(ADesigner, AToX), Px(ADesigner, AToY));
}

TCVNRect Bounds(const TCVNVisualDesignElement* AElement) { return AElement->BoundsRect(); }

// Reads the painted surface, so Paint has to run before it; root coordinates are converted in the
// same way as for the mouse.
TGPColor SurfacePixel(const TCVNDesigner& ADesigner, int32_t AX, int32_t AY)
{
    return ADesigner.Bitmap()->GetPixel(Px(ADesigner, AX), Px(ADesigner, AY));
}

} // namespace

TEST(DesignerInput, InsertMoveSizeNudgeAndPaint)
{
    TFormFixture f;
    TRecordingDesigner& d = f.Designer;
    d.CreateRootInstance(u"Form1", false);
    TCVNVisualDesignElement* root = d.RootElement();
    ASSERT_TRUE(root);
    // The designer leaves the creation to the host and gets the new element back through the
    // reference. InsertClassName is still set while the handler runs and is cleared only
    // afterwards.
    d.OnInsert = [&](TCVNVisualDesignElement* AParent, TCVNVisualDesignElement*& AElement) {
        auto* instance = f.Instance(d.CreateInstanceFromSelection(AParent, d.InsertClassName(), u""));
        AElement = instance->BoundElement;
    };

    // Three buttons inserted with rubber bands snapped to the form's grid of 10.
    d.SetInsertClassName(u"TButton");
    // Each edge goes to the nearest multiple of 10: 23 to 20, 34 to 30, 118 to 120 and 77 to 80.
    // These are the left, top, right and bottom of the new button.
    Drag(d, 23, 34, 118, 77);
    EXPECT_TRUE(d.InsertClassName().empty());
    ASSERT_EQ(d.SelectedElements()->Count(), 1);
    TCVNVisualDesignElement* b1 = d.SelectedElements()->DefaultElement();
    EXPECT_EQ(b1->ControllerName(), u"Button1");
    EXPECT_EQ(Bounds(b1), (TCVNRect{20, 30, 120, 80}));
    // When the mouse is released, the rubber band must be hidden and the drawing state reset, or
    // the next press would continue this operation.
    EXPECT_FALSE(root->SelectionRect()->Visible());
    EXPECT_EQ(d.DrawState(), ddsNone);
    d.SetInsertClassName(u"TButton");
    Drag(d, 150, 30, 230, 60);
    TCVNVisualDesignElement* b2 = d.SelectedElements()->DefaultElement();
    d.SetInsertClassName(u"TButton");
    Drag(d, 20, 120, 100, 150);
    TCVNVisualDesignElement* b3 = d.SelectedElements()->DefaultElement();
    EXPECT_EQ(b3->ControllerName(), u"Button3");
    // An insertion that the host declines still ends the insert mode.
    d.SetInsertClassName(u"TButton");
    d.OnInsert = nullptr;
    Drag(d, 250, 200, 300, 250);
    EXPECT_TRUE(d.InsertClassName().empty());
    EXPECT_EQ(root->ChildList()->Count(), 3);

    // b2 off the grid; a rubber band over b2 selects it, then Shift+clicks add b3 and b1.
    b2->SetLeft(153);
    b2->SetTop(37);
    Drag(d, 140, 20, 240, 100);
    EXPECT_EQ(d.SelectedElements()->GetElements(), (std::vector<TCVNVisualDesignElement*>{b2}));
    // The first point lies in b3 and the second in b1. The list keeps the order of the clicks.
    for (const auto& [x, y] : std::vector<std::pair<int32_t, int32_t>>{{50, 140}, {60, 50}}) {
        d.MouseDown(mbLeft, ssLeft | ssShift, Px(d, x), Px(d, y));
        d.MouseUp(mbLeft, ssShift, Px(d, x), Px(d, y));
    }
    EXPECT_EQ(d.SelectedElements()->GetElements(), (std::vector<TCVNVisualDesignElement*>{b2, b3, b1}));
    EXPECT_EQ(VisibleHandles(b1), 4);

    // Moving the three: the first snaps, the others keep their offsets.
    const int modified = d.Modified;
    // Selected again so that b1 is the first member, the one that is snapped when the group moves.
    // The update makes it one change of the selection.
    d.SelectedElements()->BeginUpdate();
    d.SelectedElements()->Clear();
    d.SelectedElements()->SelectElements({b1, b2, b3});
    d.SelectedElements()->EndUpdate();
    // The mouse moves by 14 and 7. For b1 that gives 20 + 14 = 34, snapped to 30, and 30 + 7 = 37,
    // snapped to 40, a step of 10 both ways. The same step is applied to b2 and b3, so b2 stays
    // off the grid at 163, 47.
    Drag(d, 60, 50, 74, 57);
    EXPECT_EQ(Bounds(b1), (TCVNRect{30, 40, 130, 90}));
    EXPECT_EQ(Bounds(b2), (TCVNRect{163, 47, 243, 77}));
    EXPECT_EQ(Bounds(b3), (TCVNRect{30, 130, 110, 160}));
    // Moving three elements counts as one modification, however many mouse moves it took.
    EXPECT_EQ(d.Modified, modified + 1);
    EXPECT_EQ(VisibleHandles(b1), 4);

    // Sizing by the bottom-right handle snaps the edges; a size of 0 is refused.
    d.SelectElement(b1, true);
    // The drag starts exactly on the corner of b1 at 130, 90. The new edges 153 and 102 snap to
    // 150 and 100.
    Drag(d, 130, 90, 153, 102);
    EXPECT_EQ(Bounds(b1), (TCVNRect{30, 40, 150, 100}));
    d.MouseDown(mbLeft, ssLeft, Px(d, 150), Px(d, 100));
    // The right edge is pulled onto the left one at 30, which would make the width 0; b1 keeps its
    // last valid bounds.
    d.MouseMove(ssLeft, Px(d, 30), Px(d, 100));
    d.MouseUp(mbLeft, 0, Px(d, 30), Px(d, 100));
    EXPECT_EQ(Bounds(b1), (TCVNRect{30, 40, 150, 100}));

    // Ctrl+Right moves by exactly 1, Shift+Left narrows by 1; Left alone is not used.
    uint16_t key = 39;
    d.KeyDown(key, ssCtrl);
    EXPECT_EQ(key, 0);
    key = 37;
    d.KeyDown(key, ssShift);
    EXPECT_EQ(key, 0);
    EXPECT_EQ(Bounds(b1), (TCVNRect{31, 40, 150, 100}));
    key = 37;
    d.KeyDown(key, 0);
    EXPECT_EQ(key, 37);

    // Esc abandons a running operation; without one it selects the parent. Shift+Esc is not used.
    d.MouseDown(mbLeft, ssLeft, Px(d, 60), Px(d, 60));
    d.MouseMove(ssLeft, Px(d, 64), Px(d, 60));
    EXPECT_EQ(d.DrawState(), ddsMoving);
    EXPECT_EQ(b1->Left(), 40); // 31 + 4, snapped
    key = 27;
    d.KeyDown(key, ssShift);
    EXPECT_EQ(key, 27);
    // Esc ends the move but does not take the element back to where it was: Button1 keeps the left
    // edge of 40, as the saved form at the end shows.
    d.KeyDown(key, 0);
    EXPECT_EQ(key, 0);
    EXPECT_EQ(d.DrawState(), ddsNone);
    EXPECT_FALSE(root->Moving());
    EXPECT_EQ(VisibleHandles(b1), 8);
    // The button is still released after Esc. This release belongs to no operation and must not
    // start or finish one.
    d.MouseUp(mbLeft, 0, Px(d, 64), Px(d, 60));
    key = 27;
    d.KeyDown(key, 0);
    EXPECT_TRUE(d.ElementSelected(root));

    // A double press on an unselected element selects it without moving; a right press on a handle does nothing.
    d.MouseDown(mbLeft, ssLeft | ssDouble, Px(d, 50), Px(d, 140));
    EXPECT_EQ(d.DrawState(), ddsNone);
    EXPECT_TRUE(d.ElementSelected(b3));
    d.MouseUp(mbLeft, 0, Px(d, 50), Px(d, 140));
    // The point 110, 160 is the bottom-right corner of b3, where a left press would begin sizing.
    d.MouseDown(mbRight, ssRight, Px(d, 110), Px(d, 160));
    EXPECT_EQ(d.DrawState(), ddsNone);
    d.MouseUp(mbRight, 0, Px(d, 110), Px(d, 160));
    EXPECT_EQ(Bounds(b3), (TCVNRect{30, 130, 110, 160}));

    // The painted surface, kept beside the test program for a person to look at.
    d.Paint();
    ASSERT_TRUE(d.Bitmap());
    // The points are chosen inside the present bounds: b1 covers 40 to 159 by 40 to 100 and b2
    // covers 163 to 243 by 47 to 77. On the form, 300, 250 is a grid point and 305, 255 lies
    // midway between four of them.
    EXPECT_EQ(SurfacePixel(d, 80, 70), 0xFF4060C0u);  // b1
    EXPECT_EQ(SurfacePixel(d, 200, 60), 0xFF4060C0u); // b2
    EXPECT_EQ(SurfacePixel(d, 305, 255), 0xFFF0F0F0u); // the form between its grid dots
    EXPECT_EQ(SurfacePixel(d, 300, 250), 0xFFA9A9A9u); // a grid dot
    // The calls with an error code do not throw, and the result is not checked, so the test does
    // not depend on the picture being written. If the link cannot be read, the path is empty and
    // the folder is made under the current directory.
    std::error_code error;
    const auto folder =
        std::filesystem::read_symlink("/proc/self/exe", error).parent_path() / "design-pages";
    std::filesystem::create_directories(folder, error);
    const TBytes png = d.Bitmap()->Encode(TPlatformImageFormat::PNG);
    std::ofstream(folder / "designer-interaction.png", std::ios::binary)
        .write(reinterpret_cast<const char*>(png.data()), static_cast<std::streamsize>(png.size()));

    // The end state of all steps above: for Button1 the left edge of 40 comes from the abandoned
    // move and the width of 119 from Shift+Left.
    EXPECT_EQ(DescribeWithPython(d.SaveRootInstance(u"Form1")),
              "Form1 TForm [ClassName,Name,Properties,Controls] {Height=300,Left=0,Top=0,Width=400}\n"
              "Form1/Button1 TButton [ClassName,Name,Properties] {Height=60,Left=40,Top=40,Width=119}\n"
              "Form1/Button2 TButton [ClassName,Name,Properties] {Height=30,Left=163,Top=47,Width=80}\n"
              "Form1/Button3 TButton [ClassName,Name,Properties] {Height=30,Left=30,Top=130,Width=80}\n");
}

TEST(DesignerInput, TimersFireFromTheLoop)
{
    TRecordingDesigner d;
    int fired = 0;
    int other = 0;
    // Declared before the first timer because its handler captures it by reference. The number is
    // filled in below, before any timer can fire.
    int32_t second = 0;
    const int32_t first = d.CreateTimer([&] {
        ++fired;
        EXPECT_TRUE(d.DesignTimer());
        d.FreeTimer(second); // a handler that frees another timer
    }, 100);
    second = d.CreateTimer([&] { ++other; }, 100);
    // The argument is the time that has passed since the last call, and it adds up: 60 is below
    // the interval of 100, 60 + 40 reaches it.
    d.ProcessTimers(60);
    EXPECT_EQ(fired, 0);
    // Both timers are due in this pass. The first handler frees the second timer, which then must
    // not fire any more, so the loop has to cope with timers that disappear while it runs.
    d.ProcessTimers(40);
    EXPECT_EQ(fired, 1);
    EXPECT_EQ(other, 0);
    // DesignTimer is true while a handler runs, as checked inside it, and must be reset
    // afterwards.
    EXPECT_FALSE(d.DesignTimer());
    d.FreeTimer(first);
    d.ProcessTimers(500);
    EXPECT_EQ(fired, 1);
}

// ---- Registration of design classes ---------------------------------------------------------------------------------

namespace {

// Writes each registration down as one line of text in order of arrival, so the test can check the
// contents as well as the sequence. The views are copied into strings because they need not
// outlive the call.
class TRecordingRegistrar : public TCVNDesignExternalsRegistrar {
public:
    void RegisterExternalClass(std::u16string_view AClassName, bool ADeclaredMembersOnly) override
    {
        Calls.push_back(u"class " + String(AClassName) + (ADeclaredMembersOnly ? u" declared" : u" all"));
    }
    void RegisterExternalTypeAlias(std::u16string_view ATypeName, std::u16string_view ATypeAlias) override
    {
        Calls.push_back(u"alias " + String(ATypeName) + u" " + String(ATypeAlias));
    }
    std::vector<String> Calls;
};

} // namespace

TEST(DesignRegistration, ClassesAndAliasesInOrder)
{
    TRecordingRegistrar registrar;
    RegisterDesignExternals(registrar);
    const std::vector<String>& calls = registrar.Calls;
    // 57 classes (three rows only alias a type name) and 61 aliases (TElement names two types).
    ASSERT_EQ(calls.size(), 57u + 61u);
    EXPECT_EQ(calls[0], u"class TCVNElementAttribute declared");
    EXPECT_EQ(calls[1], u"alias TCVNElementAttribute TElementAttribute");
    EXPECT_EQ(calls.back(), u"alias TCVNDesigner TInterfaceManager");
    // Returns the position of a call, or calls.size() if it was not made. Below, a result less
    // than the size therefore means present, and one equal to it means absent.
    const auto at = [&](std::u16string_view ACall) {
        return std::find(calls.begin(), calls.end(), String(ACall)) - calls.begin();
    };
    // Elements expose their inherited members too; attributes only their own.
    EXPECT_LT(at(u"class TCVNInterfaceElements all"), static_cast<long>(calls.size()));
    EXPECT_LT(at(u"class TCVNVisualDesignElement all"), at(u"alias TCVNInterfaceElement TElement"));
    // TElement is given to two types, and the visual design element must come second, so the order
    // of the rows is part of what is tested.
    EXPECT_LT(at(u"alias TCVNInterfaceElement TElement"), at(u"alias TCVNVisualDesignElement TElement"));
    EXPECT_EQ(at(u"class TCVNInterfaceElement declared"), static_cast<long>(calls.size()));
    // For a type that is only aliased, no class call is expected, while the alias must still be
    // there.
    EXPECT_EQ(at(u"class TCVNContentAlignment declared"), static_cast<long>(calls.size()));
    EXPECT_LT(at(u"alias TCVNContentAlignment TContentAlignment"), static_cast<long>(calls.size()));
    EXPECT_LT(at(u"alias TCVNClassTypeDeclarationNode TInterfaceControllerClass"), static_cast<long>(calls.size()));
    EXPECT_EQ(at(u"class TCVNClassTypeDeclarationNode declared"), static_cast<long>(calls.size()));

    // The element-class table of the designer sorts and searches by class name without regard to case.
    TRecordingDesigner designer;
    ASSERT_TRUE(designer.FindElementClass(u"tdivelement"));
    EXPECT_EQ(designer.FindElementClass(u"TDIVELEMENT")->TagName(), u"div");
    // Strictly less than zero, so two entries that compare as equal would fail as well; a search
    // in a sorted table needs one clear place for each name.
    for (int i = 1; i < designer.ElementClassCount(); ++i)
        EXPECT_LT(CompareElementClassInfoNames(*designer.GetElementClass(i - 1), *designer.GetElementClass(i)), 0);
}

TEST(DesignerInput, KeysSelectAndEdit)
{
    TDesignerFixture f;
    TRecordingDesigner& d = f.Designer;
    d.SetEnforceUniqueNames(true);
    std::vector<TCVNVisualDesignElement*> boxes;
    for (int i = 0; i < 3; ++i) {
        boxes.push_back(AddBox(&d, f.Root, 10 + 60 * i, 10, 40, 20, u"Element" + IntToStr(i + 1)));
        // With insertion locked, a paste while a box is selected goes to the root, which the child
        // counts below depend on.
        boxes.back()->AddLockModes(dlmNoInsertInto);
        boxes.back()->SetTabEnabled(true);
    }
    // The tab order becomes the reverse of the layout order: box 2, box 1, box 0. Only then can
    // the test tell Alt+Up from plain Up.
    boxes[0]->SetTabIndex(2);
    boxes[2]->SetTabIndex(0);
    // Works on a copy because KeyDown overwrites its argument, and returns true if the designer
    // used the key.
    const auto press = [&](uint16_t AKey, TShiftState AShift) {
        uint16_t key = AKey;
        d.KeyDown(key, AShift);
        return key == 0;
    };

    d.SelectElement(boxes[0], true);
    EXPECT_TRUE(press(40, 0)); // Down: the next in layout order
    EXPECT_TRUE(d.ElementSelected(boxes[1]));
    EXPECT_FALSE(d.ElementSelected(boxes[0]));
    EXPECT_TRUE(press(38, 0));
    EXPECT_TRUE(d.ElementSelected(boxes[0]));
    EXPECT_TRUE(press(38, ssAlt)); // Alt+Up: the prior in tab order (tab index 2 -> 1)
    EXPECT_TRUE(d.ElementSelected(boxes[1])) << boxes[1]->TabIndex();

    // Starting from one box, Ctrl+A takes all three children of the root but not the root itself;
    // adding Shift brings the selection to the root.
    EXPECT_TRUE(press('A', ssCtrl));
    EXPECT_EQ(d.SelectedElements()->Count(), 3);
    EXPECT_FALSE(d.ElementSelected(f.Root));
    EXPECT_FALSE(press('A', ssAlt));
    EXPECT_TRUE(press('A', ssShift | ssCtrl));
    EXPECT_TRUE(d.ElementSelected(f.Root));

    d.SelectElement(boxes[2], true);
    // After the cut, boxes[2] must not be used any more. The paste creates a new element, which is
    // found by its name.
    EXPECT_TRUE(press('X', ssCtrl)); // cut
    EXPECT_EQ(f.Root->ChildList()->Count(), 2);
    d.SelectElement(boxes[0], true);
    EXPECT_TRUE(press('V', ssCtrl)); // pasted back beside it, under the root
    EXPECT_EQ(f.Root->ChildList()->Count(), 3);
    // The cut freed the name, so the pasted element can keep Element3 even though unique names are
    // enforced.
    EXPECT_TRUE(f.Root->FindByName(u"Element3"));
    // Undoes the paste but not the cut before it, so two children are left; with Shift the same
    // key redoes the paste.
    EXPECT_TRUE(press('Z', ssCtrl));
    EXPECT_EQ(f.Root->ChildList()->Count(), 2);
    EXPECT_TRUE(press('Z', ssCtrl | ssShift));
    EXPECT_EQ(f.Root->ChildList()->Count(), 3);
    EXPECT_FALSE(press('Q', ssCtrl));
}

TEST(DesignerInput, PressesAreOfferedToTheLibraryFirst)
{
    TFormFixture f;
    TRecordingDesigner& d = f.Designer;
    // Declared after the fixture and so destroyed before it. The designer must be detached from it
    // at the end of the test, or it would keep a pointer to an object that is gone.
    TCVNEventManager events;
    d.SetEventManager(&events);
    d.CreateRootInstance(u"Form1", false);
    std::shared_ptr<TCVNDesignInstance> button =
        d.CreateInstanceAt(d.RootElement(), u"TButton", u"", 20, 20, 0, 0, false, false);
    TFakeController* controller = f.Instance(button);
    TCVNVisualDesignElement* element = controller->BoundElement;
    // A control with events on answers every press itself: nothing is selected.
    element->SetFireEvents(true);
    controller->Events.clear();
    // The root is selected first, so the check below proves that the press did not change the
    // selection.
    d.SelectElement(d.RootElement(), true);
    // The button has its default size of 80 x 30 at 20, 20, so 30, 30 lies inside it and its
    // bottom-right handle is at 100, 50.
    d.MouseDown(mbLeft, ssLeft, Px(d, 30), Px(d, 30));
    d.MouseUp(mbLeft, 0, Px(d, 30), Px(d, 30));
    EXPECT_FALSE(d.ElementSelected(element));
    // The whole list is compared, so an extra event, a missing one or another order fails.
    EXPECT_EQ(controller->EventIDs(), (std::vector<int32_t>{5, 34, 7, 11}));
    // DesignMouse must be back to false after the press has been dealt with.
    EXPECT_FALSE(d.DesignMouse());

    // With events off the press selects; a right press on its handle then neither sizes nor reaches the library.
    element->SetFireEvents(false);
    d.MouseDown(mbLeft, ssLeft, Px(d, 30), Px(d, 30));
    d.MouseUp(mbLeft, 0, Px(d, 30), Px(d, 30));
    EXPECT_TRUE(d.ElementSelected(element));
    controller->Events.clear();
    d.MouseDown(mbRight, ssRight, Px(d, 100), Px(d, 50));
    EXPECT_EQ(d.DrawState(), ddsNone);
    d.MouseUp(mbRight, 0, Px(d, 100), Px(d, 50));
    EXPECT_TRUE(controller->Events.empty());

    // Hovering a handle shows the sizing cursor; leaving the surface sends the leave events.
    d.MouseMove(0, Px(d, 100), Px(d, 50));
    EXPECT_EQ(d.CurrentCursor(), ScreenCursorSizeNWSE);
    element->SetFireEvents(true);
    // Moves from the handle into the button, which resets the cursor and makes the button the
    // element under the mouse. MouseLeave needs that element to know where to send its events.
    d.MouseMove(0, Px(d, 50), Px(d, 35));
    EXPECT_EQ(d.CurrentCursor(), 0);
    controller->Events.clear();
    // Events were cleared just before, so the list holds only what leaving causes.
    d.MouseLeave();
    // To the element, then to its ancestors (the form).
    EXPECT_EQ(controller->Events, (std::vector<TDispatched>{{10, element}, {10, d.RootElement()}}));
    EXPECT_EQ(d.MouseElement(), nullptr);
    EXPECT_FALSE(d.DblClick());
    // Has to happen before events goes out of scope, since the designer outlives it.
    d.SetEventManager(nullptr);
}

TEST(DesignFile, DeletingAPanelTakesItsControlsAlong)
{
    TFormFixture f;
    f.Designer.CreateRootInstance(u"Form1", false);
    std::shared_ptr<TCVNDesignInstance> panel =
        f.Designer.CreateInstanceAt(f.Designer.RootElement(), u"TPanel", u"", 10, 10, 200, 100, false, false);
    TCVNVisualDesignElement* panelElement = f.Instance(panel)->BoundElement;
    // The place is relative to the panel, so the file has 5, 5 and not 15, 15.
    f.Designer.CreateInstanceAt(panelElement, u"TButton", u"", 5, 5, 0, 0, false, false);
    const String text = f.Designer.SaveRootInstance(u"Form1");
    EXPECT_EQ(DescribeWithPython(text),
              "Form1 TForm [ClassName,Name,Properties,Controls] {Height=300,Left=0,Top=0,Width=400}\n"
              "Form1/Panel1 TPanel [ClassName,Name,Properties,Controls] {Height=100,Left=10,Top=10,Width=200}\n"
              "Form1/Panel1/Button1 TButton [ClassName,Name,Properties] {Height=30,Left=5,Top=5,Width=80}\n");
    // The registry names a control by the form and its own name, without the panel between them.
    // Names therefore have to be unique over the whole form.
    EXPECT_TRUE(f.Environment.Registry.Has(u"Form1.Button1"));

    f.Designer.SelectElement(panelElement, true);
    f.Designer.Delete();
    // Two instances are destroyed: the panel and the button in it, though only the panel was
    // selected.
    EXPECT_EQ(f.Environment.Destroyed, 2);
    EXPECT_FALSE(f.Environment.Registry.Has(u"Form1.Button1"));
    EXPECT_FALSE(f.Environment.Registry.Has(u"Form1.Panel1"));
    EXPECT_TRUE(f.Designer.ElementSelected(f.Designer.RootElement()));
    // One undo has to bring back both instances, with the button inside the panel again, to give
    // the same text.
    f.Designer.Undo();
    EXPECT_EQ(f.Designer.SaveRootInstance(u"Form1"), text);
}
