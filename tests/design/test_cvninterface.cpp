// Tests of the interface element's JSON form, copying and state application, and of control interfaces with
// their states. Python's json module checks written pages against the members each object may have.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "../cvntestutil.h"
#include "design/cvninterface.h"
#include "designtest.h"

using namespace designtest;

namespace {

// Every object of the element form, its members in the order in which they are written.
const char* const JSONSchemaCheck = R"PY(
import json, sys
FLAGS = ["Left", "Top", "Width", "Height", "AutoSize", "Layout", "LayoutIndex", "Visible", "AlwaysOnTop",
         "Background", "Border", "Constraints", "Content", "Corners", "Cursor", "DisplayIndex", "Font", "FontColor",
         "FontSize", "FontStyle", "Format", "Padding", "Margins", "InsetShadow", "OutsetShadow", "Opacity"]
BOX = ["Left", "Top", "Right", "Bottom"]
SIDE = {"Style": int, "Color": int, "Width": int, "Visible": bool}
SHADOW = {"Color": int, "HorzOffset": int, "VertOffset": int, "Blur": int, "Spread": int, "Visible": bool}
STOP = {"Position": int, "Color": int}
SCHEMA = {
    "ApplyProperties": {f: bool for f in FLAGS},
    "AutoSize": {"Width": bool, "Height": bool},
    "Layout": {"Consumption": int, "Overflow": int, "Position": int, "Reset": bool, "Stretch": int},
    "Background": {"Clip": int, "Origin": int,
                   "Fill": {"FillType": int, "Color": int,
                            "Gradient": {"GradientType": int, "Angle": int, "AutoCenter": bool, "CenterX": int,
                                         "CenterY": int, "ColorStops": [STOP]}},
                   "Image": {"Left": int, "Top": int, "Width": int, "Height": int, "Name": str, "Data": str,
                             "PositionType": int, "RepeatStyle": int, "SizeType": int}},
    "Border": {side: SIDE for side in ["Top", "Left", "Right", "Bottom"]},
    "Constraints": {"Max": {"Width": int, "Height": int}, "Min": {"Width": int, "Height": int}},
    "Corners": {c: {"HorzRadius": int, "VertRadius": int} for c in ["TopLeft", "TopRight", "BottomLeft",
                                                                     "BottomRight"]},
    "Font": {"Name": str, "GenericFamily": int, "Size": int, "Color": int,
             "Style": {"Bold": bool, "Italic": bool, "Underline": bool, "Strikeout": bool}},
    "Format": {"Alignment": int, "Direction": int, "Wrap": bool},
    "Padding": {b: int for b in BOX},
    "Margins": {b: int for b in BOX},
    "InsetShadow": SHADOW,
    "OutsetShadow": SHADOW,
}
ELEMENT = {"ApplyProperties": SCHEMA["ApplyProperties"], "Name": str, "Left": int, "Top": int, "Width": int,
           "Height": int, "AutoSize": SCHEMA["AutoSize"], "Layout": SCHEMA["Layout"], "LayoutIndex": int,
           "Visible": bool, "DisplayIndex": int, "AlwaysOnTop": bool, "Cursor": int,
           "Background": SCHEMA["Background"], "Border": SCHEMA["Border"], "Constraints": SCHEMA["Constraints"],
           "Content": str, "Corners": SCHEMA["Corners"], "Font": SCHEMA["Font"], "Format": SCHEMA["Format"],
           "Padding": SCHEMA["Padding"], "Margins": SCHEMA["Margins"], "InsetShadow": SCHEMA["InsetShadow"],
           "OutsetShadow": SCHEMA["OutsetShadow"], "Opacity": int}
ELEMENT["Elements"] = [ELEMENT]
INTERFACE = {"ControlClassName": str, "States": [{"Name": str, "RootElement": ELEMENT}]}

count = 0
def check(value, schema, path):
    global count
    if isinstance(schema, list):
        assert isinstance(value, list), path
        for i, item in enumerate(value):
            check(item, schema[0], "%s[%d]" % (path, i))
    elif isinstance(schema, dict):
        assert isinstance(value, dict), path
        order = list(schema)
        positions = [order.index(k) if k in schema else -1 for k in value]
        assert -1 not in positions, "%s: unknown member among %s" % (path, list(value))
        assert positions == sorted(positions), "%s: members out of order: %s" % (path, list(value))
        for k, v in value.items():
            check(v, schema[k], path + "." + k)
        count += 1
    else:
        assert type(value) is schema, "%s: %r is not %s" % (path, value, schema.__name__)

data = json.load(open(sys.argv[1], encoding="utf-8"))
check(data, INTERFACE if "States" in data else ELEMENT, "$")
print("objects", count)
)PY";

// Runs the check over a JSON text; answers its output ("objects <n>" when the text passes).
std::string CheckWithPython(const String& AJSON)
{
    // The process id in the name keeps test processes that run at the same time apart. Calls
    // within one process share the directory name, which works because each call removes the
    // directory before it returns.
    const std::string dir = (std::filesystem::temp_directory_path() / ("cvn_design_json_" + std::to_string(getpid())))
                                .string();
    std::filesystem::create_directories(dir);
    {
        // Both streams are temporaries that end with their statement, so the files are flushed and
        // closed before the interpreter opens them. A named stream living on to the command could
        // leave a file incomplete.
        std::ofstream(dir + "/check.py") << JSONSchemaCheck;
        std::ofstream(dir + "/page.json", std::ios::binary) << StringToUTF8(AJSON);
    }
    // The system's interpreter starts fastest; any python3 will do.
    const std::string python = std::filesystem::exists("/usr/bin/python3") ? "/usr/bin/python3" : "python3";
    // Starts at a failing value, so a run that never reports an exit code does not pass as 0.
    int exitCode = -1;
    // A violated assertion in the script goes to the error stream and sets a nonzero exit code;
    // "2>&1" brings its text, with the path of the offending member, into the output. The script
    // compares exact types, so true is refused where an integer is expected although Python's bool
    // derives from int, and it demands the members in schema order while letting absent ones pass.
    std::string output = cvntest::RunCommand(python + " " + dir + "/check.py " + dir + "/page.json 2>&1", &exitCode);
    // The directory goes before the exit code is judged, so a failed check leaves nothing behind.
    // The failure message needs only the output already held in memory.
    cvntest::RemoveTree(dir);
    EXPECT_EQ(exitCode, 0) << output;
    return output;
}

// A page of nested elements with settings in every attribute group.
std::unique_ptr<TCVNInterfaceElement> MakePage()
{
    // Only the root is held by a smart pointer. The elements below attach themselves to the parent
    // given to their constructor and are reached through the tree, so their raw pointers are good
    // only while the page lives.
    auto page = std::make_unique<TCVNInterfaceElement>(nullptr);
    page->SetName(u"Page");
    page->SetWidth(640);
    page->SetHeight(480);
    page->Background()->Fill()->SetColor(0xFFEEEEEE);
    // Only the position is set, so the page contains a color stop nested three objects deep inside
    // the background, within an array.
    page->Background()->Fill()->Gradient()->ColorStops()->Add()->SetPosition(50);
    auto* header = new TCVNInterfaceElement(page.get());
    header->SetName(u"Header");
    header->SetHeight(40);
    header->Layout()->SetPosition(lpTopLeft);
    header->Layout()->SetStretch(lsRight);
    header->Layout()->SetConsumption(lcBottom);
    header->Border()->Bottom()->SetVisible(true);
    // A non-ASCII letter, quotes and a line break in one value exercise both the escaping of the
    // writer and the UTF-8 conversion of the page file.
    header->SetContent(u"Tïtle \"quoted\"\r\nsecond line");
    header->Font()->SetSize(20);
    header->Font()->Style()->SetBold(true);
    // This flag is the one entry in a mask on the whole page. It gives the tests that save with
    // masks, or copy through the clipboard, something to lose.
    header->ApplyProperties()->SetFontSize(true);
    auto* body = new TCVNInterfaceElement(page.get());
    body->SetName(u"Body");
    body->SetLeft(10);
    body->SetTop(50);
    body->SetWidth(300);
    body->SetHeight(200);
    body->SetAlwaysOnTop(true);
    body->SetVisible(false);
    body->SetCursor(crPointer);
    body->SetOpacity(80);
    body->AutoSize()->SetHeight(true);
    body->Constraints()->Max()->SetWidth(400);
    body->Corners()->TopLeft()->SetHorzRadius(4);
    body->Format()->SetWrap(true);
    body->Padding()->SetLeft(3);
    body->Margins()->SetBottom(2);
    body->InsetShadow()->SetBlur(2);
    body->OutsetShadow()->SetVisible(true);
    auto* button = new TCVNInterfaceElement(body);
    button->SetName(u"Button");
    button->SetWidth(80);
    button->SetHeight(24);
    button->Elements(); // an empty child list is written too
    return page;
}

} // namespace

// ---- JSON form ------------------------------------------------------------------------------------------------------

TEST(DesignElementJSON, FreshElementsWriteOnlyWhatIsNotDefault)
{
    // An element without parent has nothing to write. Joining a parent gives the child the indexes
    // 0 and 0, which do not count as defaults and therefore appear in the text.
    TCVNInterfaceElement root(nullptr);
    EXPECT_EQ(SaveElement(root), u"{}");
    auto* child = new TCVNInterfaceElement(&root);
    EXPECT_EQ(SaveElement(*child), u"{\"LayoutIndex\":0,\"DisplayIndex\":0}");
    EXPECT_EQ(SaveElement(root), u"{\"Elements\":[{\"LayoutIndex\":0,\"DisplayIndex\":0}]}");

    // Applied only with an empty mask: the name alone (and the mask when asked for and set).
    child->SetName(u"Caption");
    child->SetWidth(30);
    child->Font()->SetSize(9);
    // The arguments after the element are compressed output, writing of the mask, and restriction
    // to applied properties. Width 30 and font size 9 are both set, yet neither is written because
    // the mask selects nothing; the name is written regardless, since states are matched to
    // elements by name.
    EXPECT_EQ(SaveElement(*child, true, false, true), u"{\"Name\":\"Caption\"}");
    child->ApplyProperties()->SetFontSize(true);
    // The FontSize flag lets the size through, but Width is still held back. The flag is a flat
    // member of the mask while the value it selects sits inside the Font object.
    EXPECT_EQ(SaveElement(*child, true, true, true),
              u"{\"ApplyProperties\":{\"FontSize\":true},\"Name\":\"Caption\",\"Font\":{\"Size\":9}}");
}

TEST(DesignElementJSON, APageRoundTripsAndMatchesTheMemberLists)
{
    const auto page = MakePage();
    // The masks are written too, so the header's FontSize flag takes part in the round trip.
    // Comparing the second text with the first catches whatever is written but not read back.
    const String text = SaveElement(*page, false, true);
    TCVNInterfaceElement loaded(nullptr);
    LoadElement(loaded, text);
    EXPECT_EQ(SaveElement(loaded, false, true), text);
    // Names are found without regard to case and at any depth: "button" finds the Button inside
    // Body, two levels below the root.
    EXPECT_EQ(loaded.FindByName(u"button")->Parent(), loaded.FindByName(u"Body"));
    EXPECT_EQ(loaded.FindByName(u"Header")->Content(), u"Tïtle \"quoted\"\r\nsecond line");
    EXPECT_FALSE(loaded.FindByName(u"Body")->Visible());
    EXPECT_EQ(loaded.FindByName(u"Body")->Cursor(), crPointer);

    const std::string output = CheckWithPython(text);
    EXPECT_NE(output.find("objects"), std::string::npos) << output;
    // Compressed output is the same JSON.
    EXPECT_EQ(CheckWithPython(SaveElement(*page, true, true)), output);
}

TEST(DesignElementJSON, LoadingKeepsWhatTheTextDoesNotMention)
{
    TCVNInterfaceElement element(nullptr);
    // Member names match in any case, and an unknown member is skipped together with the arrays
    // and objects inside it. The second load mentions neither the name nor the width nor the
    // opacity, so these must survive it.
    LoadElement(element, u"{\"name\": \"A\", \"WIDTH\": 40, \"Unknown\": {\"x\": [1, {}]}, \"Opacity\": 30}");
    LoadElement(element, u"{\"Height\": 12, \"Cursor\": 99}");
    EXPECT_EQ(element.Name(), u"A");
    EXPECT_EQ(element.DefinedWidth(), 40);
    EXPECT_EQ(element.DefinedHeight(), 12);
    EXPECT_EQ(element.Opacity(), 30);
    EXPECT_EQ(element.Cursor(), crAuto); // no such cursor

    // Absurd numbers saturate instead of wrapping.
    LoadElement(element, u"{\"Left\": 99999999999, \"Width\": -99999999999}");
    // 99999999999 is beyond the 32-bit range and ends at 2147483647. Cutting it to its low 32 bits
    // would have given 1215752191, a plausible looking but meaningless position.
    EXPECT_EQ(element.DefinedLeft(), INT32_MAX);
    EXPECT_EQ(element.DefinedWidth(), INT32_MIN);
}

TEST(DesignElementJSON, ErrorsNameTheElementAndKeepWhatWasRead)
{
    TCVNInterfaceElement element(nullptr);
    // In turn: a boolean for a number, a wrong type in the second child, an object where an array
    // belongs, a text that ends too early, and an array in place of the element object.
    const char16_t* const broken[] = {
        u"{\"Name\": \"X\", \"Width\": true}",
        u"{\"Name\": \"X\", \"Elements\": [{\"Left\": 1}, {\"Visible\": 3}]}",
        u"{\"Name\": \"X\", \"Elements\": {}}",
        u"{\"Name\": \"X\"",
        u"[]",
    };
    // One element takes all the texts in turn without being reset, so it carries over what earlier
    // ones set. The name comes before the error in each text that has one, which is why it is X
    // afterwards.
    for (const char16_t* text : broken) {
        SCOPED_TRACE(StringToUTF8(text));
        try {
            LoadElement(element, text);
            ADD_FAILURE() << "no error";
        } catch (const Exception& e) {
            const String message = e.Message();
            // Searching backwards from position 0 can match only at the very start, so this is a
            // prefix test. The next check starts at position 1 to find a second prefix, which the
            // failing child of the second text would add if each level wrapped the error again.
            EXPECT_EQ(message.rfind(u"Error loading interface element (", 0), 0u) << e.what();
            EXPECT_EQ(message.find(u"Error loading", 1), String::npos) << e.what(); // one level of wrapping
        }
    }
    EXPECT_EQ(element.Name(), u"X");
    // The child read before the failure stays.
    LoadElement(element, u"{\"Elements\": []}");
    EXPECT_THROW(LoadElement(element, u"{\"Elements\": [{\"Left\": 1}, {\"Visible\": 3}]}"), Exception);
    // The count includes the child in which the error occurred, not just the finished one before
    // it. It is two and not more, so children left by earlier loads do not pile up.
    EXPECT_EQ(element.Elements()->Count(), 2);
    EXPECT_EQ(element.Elements()->GetElement(0)->DefinedLeft(), 1);
}

TEST(DesignElementJSON, NestingDeeperThanTheLimitFailsCleanly)
{
    // The level count includes the root: nested(1) is "{}", and nested(3) is {"Elements":
    // [{"Elements": [{}]}]}.
    const auto nested = [](int ALevels) {
        String text;
        for (int i = 1; i < ALevels; ++i)
            text += u"{\"Elements\": [";
        text += u"{}";
        for (int i = 1; i < ALevels; ++i)
            text += u"]}";
        return text;
    };
    // The limit is shared by all loads in the process, so the test keeps the old value and puts it
    // back for the tests that follow.
    const int saved = GetMaxElementDepth();
    EXPECT_EQ(saved, 256);
    SetMaxElementDepth(4);
    {
        TCVNInterfaceElement element(nullptr);
        LoadElement(element, nested(4));
        EXPECT_EQ(element.FindByName(u"")->Depth(), 0);
        // Root, child and grandchild are levels one to three, and the grandchild's own child is
        // the fourth. So a text of exactly the limit is read completely.
        EXPECT_TRUE(element.Elements()->GetElement(0)->Elements()->GetElement(0)->HasElements());
        try {
            LoadElement(element, nested(5));
            ADD_FAILURE() << "no error";
        } catch (const Exception& e) {
            // The error arises below several parents that are still being read, yet the whole
            // message carries a single prefix, and it quotes the limit in force rather than the
            // default.
            EXPECT_EQ(e.Message(), u"Error loading interface element (Elements are nested deeper than 4 levels)");
        }
    }
    SetMaxElementDepth(saved);
    // Far beyond the default limit: an error, not a stack overflow.
    TCVNInterfaceElement element(nullptr);
    EXPECT_THROW(LoadElement(element, nested(5000)), Exception);
}

TEST(DesignElementJSON, DefaultsDescriptionsAndReset)
{
    auto page = MakePage();
    TCVNInterfaceElement* body = page->FindByName(u"Body");
    EXPECT_FALSE(body->IsDefault());
    struct TCase {
        const char16_t* Name;
        bool Default;
    };
    // Names are matched in any case. Body was moved, hidden and made less opaque, while its font
    // and its mask were never touched. Hint is not a property of the element: it answers false
    // rather than raising an error, and its description below is empty.
    const TCase cases[] = {{u"name", false},    {u"Left", false},        {u"TOP", false},
                           {u"Visible", false}, {u"LayoutIndex", false}, {u"DisplayIndex", false},
                           {u"Opacity", false}, {u"Font", true},         {u"ApplyProperties", true},
                           {u"Hint", false},    {u"Elements", false}};
    for (const TCase& test : cases)
        EXPECT_EQ(body->IsPropertyDefault(test.Name), test.Default) << StringToUTF8(test.Name);
    EXPECT_EQ(body->GetPropertyDescription(u"alwaysontop"),
              u"Specifies whether the element should always be on top of any other elements in the same container");
    EXPECT_EQ(body->GetPropertyDescription(u"Hint"), u"");

    TCVNInterfaceElement* button = page->FindByName(u"Button");
    // The reset clears the name as well, so the element can no longer be found as "Button"; the
    // pointer taken before is what the checks use.
    button->SetToDefault();
    for (const char16_t* name : {u"Name", u"Left", u"Width", u"Visible", u"Content", u"Cursor", u"Opacity", u"Font"})
        EXPECT_TRUE(button->IsPropertyDefault(name)) << StringToUTF8(name);
    EXPECT_EQ(button->Parent(), body); // the place in the tree stays
}

// ---- Copying --------------------------------------------------------------------------------------------------------

TEST(DesignElementJSON, AssignCopiesSettingsAndChildren)
{
    const auto page = MakePage();
    TCVNInterfaceElement copy(nullptr);
    new TCVNInterfaceElement(&copy); // replaced by the copy's children
    copy.Assign(page.get());
    EXPECT_EQ(SaveElement(copy), SaveElement(*page));

    // Into a designer's tree: the copies are elements of its family.
    auto root = std::make_unique<TDesignElement>(nullptr);
    root->Assign(page.get());
    // The source holds plain elements, so the class of the copied children is decided by the
    // element that receives them and not by the one they come from.
    EXPECT_NE(dynamic_cast<TDesignElement*>(root->FindByName(u"Button")), nullptr);

    // An element copied from one of its own children or parents gets a snapshot of it.
    TCVNInterfaceElement* body = copy.FindByName(u"Body");
    // The source is among the children that this call replaces. The pointer body must not be used
    // afterwards, and the checks look everything up again through copy.
    copy.Assign(body);
    EXPECT_EQ(copy.Name(), u"Body");
    EXPECT_EQ(copy.FindByName(u"Header"), nullptr);
    TCVNInterfaceElement* button = copy.FindByName(u"Button");
    ASSERT_NE(button, nullptr);
    // Now the source is an ancestor that contains the target. Without the snapshot the copy would
    // be reading a tree that it is changing; with it the result is Body, holding a second Body,
    // holding a Button.
    button->Assign(&copy);
    EXPECT_EQ(button->Name(), u"Body");
    EXPECT_NE(button->FindByName(u"Button"), nullptr);
}

TEST(DesignElementJSON, CopyAndPasteThroughAnInterface)
{
    const auto page = MakePage();
    TCVNInterface clipboard(u"", u"");
    // A list created with false only refers to its elements. Header and Button remain in the
    // page's tree and are still owned there.
    TCVNInterfaceElementsList selection(false);
    // Header is the first child of the page and Button the first child of Body, so each is saved
    // with layout index 0 although they come from different parents.
    selection.Add(page->FindByName(u"Header"));
    selection.Add(page->FindByName(u"Button"));
    const String text = clipboard.SaveElements(selection, true);

    TCVNInterfaceElement target(nullptr);
    clipboard.LoadElements(text, *target.Elements(), &target);
    ASSERT_EQ(target.Elements()->Count(), 2);
    // Both come with layout index 0: the one read last is first.
    EXPECT_EQ(target.Elements()->GetElement(0)->Name(), u"Button");
    TCVNInterfaceElement* header = target.Elements()->GetElement(1);
    EXPECT_EQ(header->Content(), page->FindByName(u"Header")->Content());
    // The mask travels with the copied text, otherwise a pasted element would lose its choice of
    // applied properties.
    EXPECT_TRUE(header->ApplyProperties()->FontSize());

    // Elements without parent belong to a list that owns them; a list that does not own them refuses.
    TCVNInterfaceElementsList owned(true);
    clipboard.LoadElements(text, owned, nullptr);
    EXPECT_EQ(owned.Count(), 2);
    // With neither a parent nor an owning list, nobody would be responsible for deleting the new
    // elements, so the load raises an error instead of adding them.
    EXPECT_THROW(clipboard.LoadElements(text, selection, nullptr), Exception);
}

// ---- Interface states -----------------------------------------------------------------------------------------------

TEST(DesignInterface, InitializeGivesTheNormalState)
{
    TCVNInterface interface(u"Button", u"TButton");
    interface.Initialize();
    ASSERT_EQ(interface.States()->Count(), 1);
    TCVNInterfaceState* state = interface.States()->DefaultState();
    EXPECT_EQ(state->Name(), u"Normal");
    EXPECT_EQ(state->RootElement()->Name(), u"Base");
    EXPECT_EQ(state->RootElement()->Width(), 100);
    EXPECT_EQ(state->RootElement()->Height(), 50);
    // Setting up the first state counts as a change to the interface, unlike LoadFromString, which
    // leaves a fresh interface unmodified.
    EXPECT_TRUE(interface.Modified());
}

TEST(DesignInterface, StatesAreFoundRenamedMovedAndRemovedByName)
{
    TCVNInterface interface(u"Button", u"TButton");
    TCVNInterfaceStates& states = *interface.States();
    TCVNInterfaceState* normal = states.NewState(u"Normal", u"");
    TCVNInterfaceState* hover = states.NewState(u"Hover", u"");
    states.NewState(u"Pressed", u"");
    EXPECT_EQ(states.FindState(u"normal"), normal);
    EXPECT_EQ(states.FindState(u"HOVER"), hover);
    EXPECT_EQ(states.FindState(u"Disabled"), nullptr);
    // States keep the order in which they were added, here Normal 0, Hover 1 and Pressed 2;
    // finding one by name ignores case.
    EXPECT_EQ(states.IndexOfState(u"pressed"), 2);

    try {
        // The new name is looked up without regard to case and finds the state itself, so a change
        // of case alone is refused like any other duplicate.
        states.RenameState(u"Normal", u"NORMAL");
        ADD_FAILURE() << "no error";
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message(), u"The interface state NORMAL already exists");
    }
    EXPECT_THROW(states.NewState(u"hover", u""), Exception);
    // A missing state is reported by the result, whereas a name already in use raises an
    // exception. Callers have to deal with both.
    EXPECT_FALSE(states.RenameState(u"Missing", u"Other"));
    EXPECT_TRUE(states.RenameState(u"Pressed", u"Active"));
    EXPECT_NE(states.FindState(u"active"), nullptr);
    EXPECT_EQ(states.FindState(u"Pressed"), nullptr);

    // The second argument is the state to move in front of, and null means the end. The order
    // becomes Hover, Active, Normal, and Hover is then the default state: the default is the first
    // in the list, not the one named Normal.
    states.MoveState(normal, nullptr);
    EXPECT_EQ(states.DefaultState(), hover);
    EXPECT_EQ(states.GetState(2), normal);
    states.MoveState(normal, hover);
    EXPECT_EQ(states.DefaultState(), normal);

    // The earlier calls have set the flag, so it is cleared here to show which of the next calls
    // sets it again. The move without a state leaves it alone, and the removal sets it.
    interface.SetModified(false);
    states.MoveState(nullptr, hover); // not a state of the list: nothing
    EXPECT_FALSE(interface.Modified());
    EXPECT_TRUE(states.RemoveState(u"HOVER"));
    EXPECT_FALSE(states.RemoveState(u"Hover"));
    EXPECT_EQ(states.Count(), 2);
    EXPECT_TRUE(interface.Modified());

    // A new state copies the tree of the state it comes from; UpdateState replaces a tree.
    normal->RootElement()->SetWidth(70);
    new TCVNInterfaceElement(normal->RootElement());
    // The second argument names the state to copy from and is also matched in any case. Both the
    // width of the root and its child must arrive.
    TCVNInterfaceState* copy = states.NewState(u"Focused", u"normal");
    EXPECT_EQ(copy->RootElement()->Width(), 70);
    EXPECT_TRUE(copy->RootElement()->HasElements());
    TCVNInterfaceElement replacement(nullptr);
    replacement.SetName(u"Other");
    // The replacement is a local variable used again below, so the state has to copy the tree
    // rather than keep the pointer. The child copied from Normal disappears with the old tree.
    EXPECT_TRUE(states.UpdateState(u"focused", &replacement));
    EXPECT_EQ(copy->RootElement()->Name(), u"Other");
    EXPECT_FALSE(copy->RootElement()->HasElements());
    EXPECT_FALSE(states.UpdateState(u"Missing", &replacement));
}

TEST(DesignInterface, SavesNormalInFullAndOtherStatesWithAppliedPropertiesOnly)
{
    TCVNInterface interface(u"Button", u"TButton");
    interface.Initialize();
    TCVNInterfaceElement* base = interface.States()->FindState(u"Normal")->RootElement();
    auto* caption = new TCVNInterfaceElement(base);
    caption->SetName(u"Caption");
    caption->SetWidth(60);
    caption->Font()->SetColor(0xFF0000FF);
    caption->Font()->SetSize(12);
    caption->Background()->Fill()->SetColor(0xFF00FF00);
    // Hover begins with everything Caption has in Normal, including size 12 and the green fill.
    // That makes the saved text below a real test: those values are not defaults, yet they must be
    // left out.
    TCVNInterfaceState* hover = interface.States()->NewState(u"Hover", u"Normal");
    TCVNInterfaceElement* hoverCaption = hover->RootElement()->FindByName(u"Caption");
    hoverCaption->Font()->SetColor(0xFFFF0000);
    // Changing the color is not enough for it to be saved in this state; the flag is what lets it
    // into the text.
    hoverCaption->ApplyProperties()->SetFontColor(true);

    // Each SaveToString in these tests is preceded by InitializeSave, which prepares the interface
    // for the save that follows.
    interface.InitializeSave(true, nullptr);
    const String text = interface.SaveToString(true);
    // Normal ignores the masks and writes whatever differs from the defaults. Colors appear as
    // unsigned decimals: 0xFF00FF00 is 4278255360 and 0xFF0000FF is 4278190335, values that would
    // be negative as signed 32-bit numbers.
    EXPECT_NE(text.find(u"{\"Name\":\"Normal\",\"RootElement\":{\"Name\":\"Base\",\"Width\":100,\"Height\":50,"
                        u"\"Elements\":[{\"Name\":\"Caption\",\"Width\":60,\"LayoutIndex\":0,\"DisplayIndex\":0,"
                        u"\"Background\":{\"Fill\":{\"Color\":4278255360}},\"Font\":{\"Size\":12,"
                        u"\"Color\":4278190335}}]}}"),
              String::npos)
        << StringToUTF8(text);
    // The root's mask is empty, so Base keeps its name but loses its size. Caption is left with
    // its mask, its name and the one selected value, 0xFFFF0000 written as 4294901760.
    EXPECT_NE(text.find(u"{\"Name\":\"Hover\",\"RootElement\":{\"Name\":\"Base\",\"Elements\":[{\"ApplyProperties\":"
                        u"{\"FontColor\":true},\"Name\":\"Caption\",\"Font\":{\"Color\":4294901760}}]}}"),
              String::npos)
        << StringToUTF8(text);
    EXPECT_EQ(text.rfind(u"{\"ControlClassName\":\"TButton\",\"States\":[", 0), 0u);

    // The uncompressed form is the same JSON, and reads back into the same interface.
    interface.InitializeSave(false, nullptr);
    const String full = interface.SaveToString(false);
    CheckWithPython(full);
    // The class name starts out empty so that the check below can be met only by the text that was
    // read.
    TCVNInterface loaded(u"Button", u"");
    loaded.LoadFromString(full);
    EXPECT_FALSE(loaded.Modified());
    EXPECT_EQ(loaded.ControlClassName(), u"TButton");
    loaded.InitializeSave(false, nullptr);
    EXPECT_EQ(loaded.SaveToString(false), full);
}

TEST(DesignInterface, LoadingStatesAndTheirErrors)
{
    TCVNInterface interface(u"Button", u"");
    // The class name may come after the states. An unknown member inside a state is skipped with
    // its value, while one directly in the interface object is an error, as the end of this test
    // shows.
    interface.LoadFromString(u"{\"States\": [{\"Name\": \"Normal\", \"Extra\": [1]}], \"ControlClassName\": \"TX\"}");
    TCVNInterfaceState* state = interface.States()->FindState(u"Normal");
    ASSERT_NE(state, nullptr);
    // Without "RootElement" the fresh root has no size.
    EXPECT_EQ(state->RootElement()->Name(), u"Base");
    // The size 100 x 50 is given by Initialize and not by the creation of a state, so a loaded
    // state has only the size its text provides.
    EXPECT_EQ(state->RootElement()->Width(), 0);
    EXPECT_EQ(interface.ControlClassName(), u"TX");

    try {
        // State A is complete before the width in B fails. The message shows one wrapper for the
        // state around one for the element, from the outside in.
        interface.LoadFromString(
            u"{\"States\": [{\"Name\": \"A\"}, {\"Name\": \"B\", \"RootElement\": {\"Width\": \"wide\"}}]}");
        ADD_FAILURE() << "no error";
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message().rfind(u"Error loading interface state (Error loading interface element (Expected ", 0),
                  0u)
            << e.what();
    }
    // The count is one because Normal from the first load is gone as well: reading a list of
    // states replaces the former ones, even if the load then fails.
    EXPECT_EQ(interface.States()->Count(), 1); // the broken state is dropped
    EXPECT_NE(interface.States()->FindState(u"A"), nullptr);

    // Another property in the interface object is the parser's error.
    EXPECT_THROW(interface.LoadFromString(u"{\"ControlClassName\": \"TX\", \"Other\": 1}"), Exception);
    EXPECT_THROW(interface.LoadFromString(u"{\"States\": {}}"), Exception);
}

TEST(DesignInterface, TheVisualRootIsSavedBackIntoTheState)
{
    TCVNInterface interface(u"Button", u"TButton");
    interface.Initialize();
    TCVNInterfaceState* state = interface.States()->DefaultState();
    // The state takes ownership of the visual root and fills it from its own tree, which is where
    // the name Base comes from. A second root offered while one is in place is discarded.
    state->SetVisualRootElement(std::make_unique<TCVNVisualDesignElement>(nullptr, nullptr));
    TCVNInterfaceElement* visual = state->VisualRootElement();
    ASSERT_NE(visual, nullptr);
    EXPECT_EQ(visual->Name(), u"Base");
    state->SetVisualRootElement(std::make_unique<TCVNVisualDesignElement>(nullptr, nullptr)); // only one at a time
    EXPECT_EQ(state->VisualRootElement(), visual);
    visual->SetWidth(120);
    interface.InitializeSave(true, nullptr);
    // The returned text is not needed; the call is made for its side effect of carrying the edited
    // visual tree back into the state. Until a save, the width 120 exists only in the visual root.
    interface.SaveToString(false);
    EXPECT_EQ(state->RootElement()->Width(), 120);
    // The pointer visual is no longer valid after this call. The state's own root remains and
    // keeps the width taken over by the save.
    state->FreeVisualRootElement();
    EXPECT_EQ(state->VisualRootElement(), nullptr);
}

TEST(DesignInterface, InterfacesByNameAndClassName)
{
    TCVNInterfaces interfaces;
    TCVNInterface* button = interfaces.NewInterface(u"Button", u"{\"ControlClassName\": \"TButton\"}");
    interfaces.NewInterface(u"Edit", u"{\"ControlClassName\": \"TEdit\"}");
    interfaces.NewInterface(u"Label", u"{\"ControlClassName\": \"TLabel\"}");
    EXPECT_TRUE(button->Modified());
    EXPECT_EQ(interfaces.FindInterfaceByClassName(u"tbutton"), button);
    EXPECT_EQ(interfaces.IndexOfInterface(u"LABEL"), 2);

    // An existing name returns the interface unread; UpdateInterface reloads it.
    EXPECT_EQ(interfaces.NewInterface(u"button", u"{\"ControlClassName\": \"TOther\"}"), button);
    EXPECT_EQ(button->ControlClassName(), u"TButton");
    // TZButton sorts behind the other two class names and TAButton, set below, in front of them. A
    // class name lookup that relied on order or on remembered names would fail here unless it
    // followed both ways of changing the name.
    interfaces.UpdateInterface(button, u"{\"ControlClassName\": \"TZButton\"}");
    EXPECT_EQ(interfaces.FindInterfaceByClassName(u"TZButton"), button);
    button->SetControlClassName(u"TAButton");
    EXPECT_EQ(interfaces.FindInterfaceByClassName(u"TAButton"), button);
    // Edit is still at index 1, so a changed class name does not move interfaces within the list.
    EXPECT_EQ(interfaces.FindInterfaceByClassName(u"TEdit"), interfaces.GetInterface(1));

    // A source that does not load drops the new interface.
    EXPECT_THROW(interfaces.NewInterface(u"Broken", u"{\"States\": 5}"), Exception);
    EXPECT_EQ(interfaces.Count(), 3);
    EXPECT_EQ(interfaces.FindInterface(u"Broken"), nullptr);
    interfaces.RemoveAll();
    EXPECT_EQ(interfaces.Count(), 0);
    EXPECT_EQ(interfaces.FindInterfaceByClassName(u"TEdit"), nullptr);
}

// ---- Applying states ------------------------------------------------------------------------------------------------

namespace {

// A state "Base" 80 x 40 at (5, 6) with a blue background and a child "Caption" at (3, 4).
std::unique_ptr<TCVNInterfaceState> MakeState()
{
    // The state stands alone, without an interface. Its constructor provides the root named Base,
    // which is why only the caption is given a name here.
    auto state = std::make_unique<TCVNInterfaceState>();
    TCVNInterfaceElement* base = state->RootElement();
    base->SetLeft(5);
    base->SetTop(6);
    base->SetWidth(80);
    base->SetHeight(40);
    // This differs from the control's own display index, so a test can tell whether the index was
    // wrongly taken over.
    base->SetDisplayIndex(3);
    base->Background()->Fill()->SetColor(0xFF0000FF);
    base->SetContent(u"state");
    auto* caption = new TCVNInterfaceElement(base);
    caption->SetName(u"Caption");
    caption->SetLeft(3);
    caption->SetTop(4);
    // The caption's height is left at 0, which makes its bounds {3, 4, 33, 4} once everything is
    // applied.
    caption->SetWidth(30);
    caption->Font()->SetName(u"Courier");
    caption->Font()->SetColor(0xFFFF0000);
    caption->Font()->SetSize(30);
    caption->Font()->Style()->SetItalic(true);
    return state;
}

// A designer's tree: root "Form" with a control "Base" at (30, 20), 50 x 50, and its child "Caption".
struct TControlTree {
    // The form owns the whole tree. Control and Caption only point into it and are valid as long
    // as this member is.
    std::unique_ptr<TDesignElement> Form = std::make_unique<TDesignElement>(nullptr);
    TDesignElement* Control = nullptr;
    TDesignElement* Caption = nullptr;

    TControlTree()
    {
        Form->SetWidth(400);
        Form->SetHeight(300);
        AddChild(Form.get(), 10, 10, lpNone, lcNone, u"Other");
        Control = AddChild(Form.get(), 50, 50, lpNone, lcNone, u"Base");
        Control->SetLeft(30);
        Control->SetTop(20);
        Caption = AddChild(Control, 10, 10, lpNone, lcNone, u"Caption");
    }
};

} // namespace

TEST(DesignApplyState, ApplyAllNeverMovesTheRoot)
{
    const auto state = MakeState();
    TControlTree tree;
    const int32_t displayIndex = tree.Control->DisplayIndex();
    // The second argument applies everything regardless of masks, the third preserves instances.
    // Elements are paired by name: the control with the state's root, and its caption with the
    // state's Caption. The result tells whether anything was applied.
    EXPECT_TRUE(tree.Control->ApplyState(state.get(), true, false));
    // The state's root applies sizing and appearance, never its position or display index.
    EXPECT_EQ(tree.Control->BoundsRect(), (TCVNRect{30, 20, 110, 60}));
    EXPECT_EQ(tree.Control->DisplayIndex(), displayIndex);
    EXPECT_EQ(tree.Control->Background()->Fill()->Color(), 0xFF0000FFu);
    EXPECT_EQ(tree.Control->Content(), u"state");
    // Other elements take everything, position included.
    EXPECT_EQ(tree.Caption->BoundsRect(), (TCVNRect{3, 4, 33, 4}));
    EXPECT_EQ(tree.Caption->Font()->Name(), u"Courier");
    // Nothing in the state matches "Form" or "Other", and nothing is applied below an element bound elsewhere.
    EXPECT_FALSE(tree.Form->FindByName(u"Other")->ApplyState(state.get(), true, false));
}

TEST(DesignApplyState, PreserveInstanceLeavesComponentInstancesAlone)
{
    const auto state = MakeState();
    TControlTree tree;
    tree.Control->Instance = true;
    tree.Control->Margins()->SetLeft(1);
    // Taken after the margin is set, so a difference found later can only come from applying the
    // state.
    const String before = SaveElement(*tree.Control);
    EXPECT_TRUE(tree.Control->ApplyState(state.get(), true, true));
    // The instance keeps its size 50 x 50 as well as its place, giving the right edge 80 and the
    // bottom 70. Its margin and its empty content also stay.
    EXPECT_EQ(tree.Control->BoundsRect(), (TCVNRect{30, 20, 80, 70}));
    EXPECT_EQ(tree.Control->Margins()->Left(), 1);
    EXPECT_EQ(tree.Control->Content(), u"");
    EXPECT_EQ(tree.Control->Background()->Fill()->Color(), 0xFF0000FFu); // appearance still applies
    EXPECT_NE(SaveElement(*tree.Control), before);
    // The caption is no instance: sized and placed, but its content and visibility stay.
    EXPECT_EQ(tree.Caption->BoundsRect(), (TCVNRect{3, 4, 33, 4}));
}

TEST(DesignApplyState, ControllerBoundChildrenAreSkipped)
{
    const auto state = MakeState();
    TControlTree tree;
    // Starting from the form, the walk passes over this control and everything under it. Nothing
    // else in the form matches the state, so the result is false and the caption keeps its default
    // font.
    tree.Control->ControllerBound = true;
    EXPECT_FALSE(tree.Form->ApplyState(state.get(), true, false));
    EXPECT_EQ(tree.Caption->Font()->Name(), u"Arial");
    EXPECT_EQ(tree.Control->Width(), 50);
}

TEST(DesignApplyState, TheMaskSelectsWhatIsApplied)
{
    const auto state = MakeState();
    // The reference changes the mask inside the state itself, so the flags are in effect when the
    // state is applied below.
    TCVNElementProperties& mask = *state->RootElement()->FindByName(u"Caption")->ApplyProperties();
    mask.SetFontColor(true);
    mask.SetFontStyle(true);
    mask.SetLeft(true);
    TControlTree tree;
    EXPECT_TRUE(tree.Control->ApplyState(state.get(), false, false));
    EXPECT_EQ(tree.Caption->Font()->Color(), 0xFFFF0000u);
    EXPECT_TRUE(tree.Caption->Font()->Style()->Italic());
    EXPECT_EQ(tree.Caption->Font()->Name(), u"Arial");
    EXPECT_EQ(tree.Caption->Font()->Size(), 16);
    // Only Left was selected: 3 comes from the state, while top 0 and the size 10 x 10 are the
    // caption's own, so the right edge is 13. Likewise the font size stays 16 although the state
    // holds 30.
    EXPECT_EQ(tree.Caption->BoundsRect(), (TCVNRect{3, 0, 13, 10}));
    // The state's root selects nothing.
    EXPECT_EQ(tree.Control->Width(), 50);
    EXPECT_EQ(tree.Control->Background()->Fill()->Color(), 0x00FFFFFFu);
}
