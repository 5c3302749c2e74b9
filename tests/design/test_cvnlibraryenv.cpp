// The design environments over the virtual machine: start-up and exit of both environments, building, compiling and
// binding the fixture component library (tests/design/data/library), the guarded bridge, component creation and
// destruction, the registry and the property fixups, the palette's INI sections, and the server design request
// manager reached from library code.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "design/cvndesignfixups.h"
#include "design/cvndesignlibrary.h"
#include "design/cvninstanceprop.h"
#include "design/cvnpaletteicon.h"
#include "design/cvnlibraryenv.h"
#include "foundation/cvnos.h"
#include "language/syntax/cvnruntimenodes.h"
#include "platform/graphics.h"
#include "platform/inifile.h"
#include "vm/cvnexeccontext.h"
#include "vm/cvninstance.h"
#include "webserver/cvnreqmanager.h"
#include "tests/cvntestutil.h"

namespace fs = std::filesystem;

namespace {

using cvntest::U8;

// A copy of the fixture library in a folder of its own, where the generated unit of the native classes goes too.
class TLibraryFolder {
public:
    // Each object gets a folder of its own: the process id keeps parallel test processes apart and
    // the counter keeps apart several folders of one process. In process 4711 the first two end in
    // "_4711_0" and "_4711_1".
    TLibraryFolder()
    {
        Path = fs::temp_directory_path() / ("cvn_design_library_" + std::to_string(::getpid()) + "_" +
                                            std::to_string(Next++));
        // Process ids are reused, so a folder left by an earlier process can have this name. It is
        // cleared first because copy_file without options fails on a target that already exists.
        fs::remove_all(Path);
        fs::create_directories(Path);
        for (const auto& entry : fs::directory_iterator(fs::path(CVN_TEST_DATA_DIR) / "library"))
            fs::copy_file(entry.path(), Path / entry.path().filename());
    }
    // The error_code overload reports a failure through its argument instead of throwing, so
    // cleaning up cannot throw out of a destructor. A folder that cannot be removed does not fail
    // the test.
    ~TLibraryFolder()
    {
        std::error_code ignored;
        fs::remove_all(Path, ignored);
    }
    // Writes the text as UTF-8 and replaces a file of that name. The temporary stream is flushed
    // and closed at the end of the statement, so the unit is complete on disk when the method
    // returns and a compile may follow at once.
    void Write(const std::string& AName, const std::u16string& AText) const
    {
        std::ofstream(Path / AName, std::ios::binary) << U8(AText);
    }
    // Replaces every AOld by ANew in one of the units.
    void Patch(const std::string& AName, const std::string& AOld, const std::string& ANew) const
    {
        // Binary mode on both the read and the write keeps the line ends as they are, so a patch
        // changes nothing but the matched text.
        std::ifstream in(Path / AName, std::ios::binary);
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        size_t at = text.find(AOld);
        // A patch that matches nothing would let a test run against the unchanged fixture, so it
        // is a failure. ASSERT leaves this method only: the caller goes on, but the test is
        // already marked as failed.
        ASSERT_NE(at, std::string::npos) << AOld;
        // The search goes on behind the inserted text, since ANew may contain AOld. The patch that
        // adds TPanel replaces the TForm declaration by itself plus more; searching again from the
        // same position would find it without end.
        for (; at != std::string::npos; at = text.find(AOld, at + ANew.size()))
            text.replace(at, AOld.size(), ANew);
        std::ofstream(Path / AName, std::ios::binary) << text;
    }
    fs::path Path;
    static inline int Next = 0;
};

// No owner: the nil instance.
TCVNValue NilOwner()
{
    TCVNValue value;
    value.SetInstance(TCVNInstance{0, 0});
    return value;
}

// Collects the warnings and everything ranked above them in the message type's order, one
// "line:text" entry to a row. The tests stream it into their compile assertions, so a broken
// fixture shows its compiler messages in the failure.
std::string Messages(TCVNApplication& AApplication)
{
    std::string text;
    for (int32_t i = 0; i < AApplication.MessageCount(); ++i)
        if (AApplication.Message(i)->MessageType() >= cmtWarning)
            text += std::to_string(AApplication.Message(i)->Line()) + ":" + U8(AApplication.Message(i)->MessageText()) +
                    "\n";
    return text;
}

// Builds, compiles and starts an environment over the fixture folder; the reports of the guarded operations are
// collected.
template <class TEnvironment> struct TBuilt {
    // The search path has to be set before BuildApplication, which looks for the units there, and
    // the handler is set before it too, so that reports made during the build are collected. The
    // handler keeps this object's address, so the object has to stay where it was constructed.
    explicit TBuilt(const TLibraryFolder& AFolder)
    {
        Environment.Application()->SearchPaths()->AddPath(UTF8ToString(AFolder.Path.string()));
        Environment.SetOnError([this](const String& AText) { Errors.push_back(U8(AText)); });
        Environment.BuildApplication();
    }
    // Compiling is kept apart from construction so that a test can look at the units or write a
    // generated one in between. Code is emitted and execution started only after a successful
    // compile. An exception raised by the compile, such as a failed binding, passes through to the
    // caller.
    bool Compile()
    {
        const bool done = Environment.Application()->Compile(false);
        if (done) {
            Environment.Application()->Emit();
            Environment.InitializeExecution();
        }
        return done;
    }
    TEnvironment Environment;
    // The reports as UTF-8 text, in the order they came in. Tests that provoke failures check the
    // entries and clear the list before the next step; the others expect it to be empty at the
    // end.
    std::vector<std::string> Errors;
};

} // namespace

// The scope object creates the two global environments and takes them down again. What holds at
// start-up is checked inside the block, what exit leaves behind after it.
TEST(CVNDesignEnvironments, StartUpAndExitLeaveBothEnvironmentsEmptyAndTheClientActive)
{
    // Declared outside the block so that the count can still be read once the scope has ended.
    int changes = 0;
    {
        TCVNDesignEnvironmentsScope scope;
        ASSERT_NE(ClientDesignEnvironment, nullptr);
        ASSERT_NE(ServerDesignEnvironment, nullptr);
        EXPECT_EQ(ActiveDesignEnvironment, ClientDesignEnvironment);
        // The two globals have different pointer types, and a braced list in a range-for needs a
        // single one, hence the casts to the common base.
        for (TCVNLibraryDesignEnvironment* environment :
             {static_cast<TCVNLibraryDesignEnvironment*>(ClientDesignEnvironment),
              static_cast<TCVNLibraryDesignEnvironment*>(ServerDesignEnvironment)}) {
            EXPECT_EQ(environment->DesignLibrary()->CategoryCount(), 0);
            EXPECT_EQ(environment->Application()->Units()->Count(), 0);
            EXPECT_EQ(environment->ComponentInstanceCount(), 0);
            EXPECT_EQ(environment->Designer(), nullptr);
        }
        EXPECT_EQ(U8(ClientDesignEnvironment->Application()->Name()), "ClientLibrary");
        EXPECT_EQ(ClientDesignEnvironment->Application()->ApplicationType(), atClientDesignLibrary);
        EXPECT_EQ(U8(ServerDesignEnvironment->DesignLibrary()->SectionName()), "ServerComponent_");
        EXPECT_EQ(ServerDesignEnvironment->Application()->ApplicationType(), atServerDesignLibrary);
        ASSERT_NE(ServerDesignEnvironment->RequestManager(), nullptr);
        EXPECT_EQ(ServerDesignEnvironment->RequestManager()->Environment(), ServerDesignEnvironment);
        // Unassigned, the change notification is not called; assigned, it is.
        SetActiveDesignEnvironment(ServerDesignEnvironment);
        // The first switch, to the server environment, ran with no handler assigned. The handler
        // is in place only for the switch back, which gives the count of 1 expected after the
        // block.
        OnActiveDesignEnvironmentChange = [&] { ++changes; };
        SetActiveDesignEnvironment(ClientDesignEnvironment);
        // The handler is a global that outlives this test and holds a reference to a local
        // variable. Clearing it before the block ends also keeps the scope's exit from being
        // counted.
        OnActiveDesignEnvironmentChange = nullptr;
    }
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(ClientDesignEnvironment, nullptr);
    EXPECT_EQ(ServerDesignEnvironment, nullptr);
    EXPECT_EQ(ActiveDesignEnvironment, nullptr);
}

TEST(CVNDesignEnvironments, BuildLeavesTheLibraryUnitsAndTheFixtureCompilesAndBinds)
{
    TLibraryFolder folder;
    TBuilt<TCVNClientDesignEnvironment> client(folder);
    // The fixture also has a WebCore unit, which other tests patch, but the client's unit list
    // holds just the two library units, in this order.
    ASSERT_EQ(client.Environment.Application()->Units()->Count(), 2);
    EXPECT_EQ(U8(client.Environment.Application()->Units()->GetUnit(0)->Name()), "WebForms");
    EXPECT_EQ(U8(client.Environment.Application()->Units()->GetUnit(1)->Name()), "WebData");
    ASSERT_TRUE(client.Compile()) << Messages(*client.Environment.Application());
    const TCVNDesignBindings& b = client.Environment.Application()->Bindings();
    EXPECT_NE(b.ComponentInitializing, nullptr);
    EXPECT_NE(b.ControlParent, nullptr);
    EXPECT_NE(b.IconPropertiesIconName, nullptr);
    EXPECT_NE(b.DataColumnScale, nullptr);
    EXPECT_EQ(b.Database, nullptr); // not declared: skipped
    EXPECT_EQ(b.ServerRequest, nullptr);
    // Decompile unbinds; a compile binds again.
    client.Environment.Application()->Decompile();
    EXPECT_EQ(client.Environment.Application()->Bindings().Component, nullptr);
    // This calls the application's own Compile, without Emit or InitializeExecution after it, so
    // the binding seen in the next check is done by the compile itself.
    ASSERT_TRUE(client.Environment.Application()->Compile(true));
    EXPECT_NE(client.Environment.Application()->Bindings().Component, nullptr);

    // A server environment over the very same folder picks out another unit, so the choice of
    // units depends on the kind of environment and not on the folder's contents alone.
    TBuilt<TCVNServerDesignEnvironment> server(folder);
    ASSERT_EQ(server.Environment.Application()->Units()->Count(), 1);
    EXPECT_EQ(U8(server.Environment.Application()->Units()->GetUnit(0)->Name()), "WebReq");
}

// Takes one declaration at a time out of the fixture sources and expects the compile to raise
// exactly the message for it. The cases cover a class variable, a class type, a property and a
// method, each of which has its own wording.
TEST(CVNDesignEnvironments, EachMissingDeclarationFailsTheBindingWithItsMessage)
{
    const struct {
        const char* Old;
        const char* New;
        const char* Message;
    } cases[] = {
        {"   protected\n      FInitializing: Boolean;", "",
         "Cannot bind the required TComponent class variable FInitializing for use within the runtime environment"},
        {"   TStringList = class(TStrings)\n   end;", "",
         "Cannot bind the required class type TStringList for use within the runtime environment"},
        {"      property Text: String read GetText write SetText;", "",
         "Cannot bind the required TStrings class property Text for use within the runtime environment"},
        {"      procedure Clear;\n      function Add: TCollectionItem;", "      function Add: TCollectionItem;",
         "Cannot bind the required TCollection class method Clear for use within the runtime environment"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Message);
        // A fresh copy for each case, so that one case's patch does not carry over into the next
        // and exactly one declaration is missing.
        TLibraryFolder folder;
        folder.Patch("WebCore.kxs", c.Old, c.New);
        // WebForms uses TStringList as well. Its uses are turned into the ancestor TStrings so
        // that the units still compile without the class, and the binding is what fails rather
        // than an unknown type in the source.
        if (std::string(c.Message).find("TStringList") != std::string::npos)
            folder.Patch("WebForms.kxs", "TStringList", "TStrings");
        // With the declaration gone, the method's body would be left without one and stop the
        // compile before the binding, so the body goes too.
        if (std::string(c.Message).find("method Clear") != std::string::npos)
            folder.Patch("WebCore.kxs", "procedure TCollection.Clear;\nbegin\n   SetLength(FItems, 0);\nend;", "");
        TBuilt<TCVNClientDesignEnvironment> client(folder);
        // The start value stands for a compile that raised nothing. The comparison then fails
        // showing "no error", with the compiler messages next to it.
        std::string raised = "no error";
        try {
            client.Environment.Application()->Compile(false);
        } catch (const Exception& e) {
            raised = U8(e.Message());
        }
        EXPECT_EQ(raised, c.Message) << Messages(*client.Environment.Application());
    }
    // TControl without TIconProperties fails although TIconProperties is otherwise optional.
    TLibraryFolder folder;
    folder.Patch("WebForms.kxs", "   TIconProperties = class\n   private\n      FIconName: String;\n   published\n"
                                 "      property IconName: String read FIconName write FIconName;\n   end;\n", "");
    TBuilt<TCVNClientDesignEnvironment> client(folder);
    std::string raised = "no error";
    try {
        client.Environment.Application()->Compile(false);
    } catch (const Exception& e) {
        raised = U8(e.Message());
    }
    EXPECT_EQ(raised, "Cannot bind the required class type TIconProperties for use within the runtime environment");
}

// Walks a component's life through the bridge: created with owner and parent, read through the
// bound accessors, then destroyed. Bad arguments to a creation raise an exception, while failures
// inside library code go to the error handler and leave a neutral result.
TEST(CVNDesignEnvironments, BridgeCreatesNamesAndDestroysComponentsAndReportsFailures)
{
    TLibraryFolder folder;
    TBuilt<TCVNClientDesignEnvironment> client(folder);
    ASSERT_TRUE(client.Compile()) << Messages(*client.Environment.Application());
    TCVNLibraryDesignEnvironment& env = client.Environment;
    // The value none stays unset and is passed where a component gets no parent. The value form
    // starts as the nil instance and takes the real form's handle once that exists.
    TCVNValue none, form;
    form.SetInstance(TCVNInstance{0, 0});
    TCVNInstanceValue* form1 = env.CreateComponentInstance(NilOwner(), none, u"TForm", u"Form1");
    ASSERT_NE(form1, nullptr);
    // From here on the form serves both as owner and as parent of the components created on it.
    form.SetInstance(form1->GetAsInstance());
    TCVNInstanceValue* button = env.CreateComponentInstance(form, form, u"TButton", u"Button1");
    ASSERT_NE(button, nullptr);
    EXPECT_EQ(U8(env.GetComponentName(button)), "Button1");
    EXPECT_EQ(env.GetComponentOwner(button), form1);
    // Accessors of classes the instance is not of: defaults, nothing called.
    EXPECT_EQ(env.GetDataColumnLength(button), -1);
    EXPECT_EQ(env.GetDataColumnScale(button), -1);
    EXPECT_EQ(env.GetDataColumnDataType(button), 0);
    EXPECT_EQ(env.CallStringsAdd(nullptr, u"x"), -1);
    EXPECT_TRUE(client.Errors.empty());

    // A list box's strings through the bound members.
    TCVNInstanceValue* list = env.CreateComponentInstance(form, form, u"TListBox", u"List1");
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(U8(env.GetControllerInterfaceClassName(list)), "TListBox");

    // A parent that is no control, an unknown class: raised before anything is made.
    TCVNInstanceValue* failing = env.CreateComponentInstance(form, none, u"TFailing", u"Failing1");
    ASSERT_NE(failing, nullptr);
    // TFailing is a component but no TControl, so its instance is valid as such and yet not
    // allowed as a parent.
    TCVNValue notControl;
    notControl.SetInstance(failing->GetAsInstance());
    std::string raised;
    try {
        env.CreateComponentInstance(form, notControl, u"TButton", u"Button2");
    } catch (const Exception& e) {
        raised = U8(e.Message());
    }
    EXPECT_EQ(raised, "Cannot create an instance of the TButton class in a non-TControl parent instance");
    // The variable raised still holds the message of the step before. If this call did not throw,
    // the old text would differ from the expected one, so the check still fails as it should.
    try {
        env.CreateComponentInstance(form, none, u"TNoSuch", u"X");
    } catch (const Exception& e) {
        raised = U8(e.Message());
    }
    EXPECT_EQ(raised, "Cannot find the TNoSuch class in the component library");

    // A failing getter: reported with the VM's message, the neutral result answered.
    auto* broken = dynamic_cast<TCVNClassPropertyDeclarationNode*>(
        ClassDeclarationOf(failing->ClassTypeDeclaration())->FindPropertyDeclaration(u"Broken"));
    ASSERT_NE(broken, nullptr);
    TCVNValue value;
    // The getter's exception does not reach the caller: the call answers false and leaves two
    // reports, first the detailed one with the virtual machine's message, then the short general
    // one.
    EXPECT_FALSE(env.GetInstanceProperty(failing, broken, &value));
    ASSERT_EQ(client.Errors.size(), 2u);
    // rfind with position 0 can match at the start only, so this tests for a prefix. The rest of
    // the text, from the bracket on, comes from the virtual machine and is checked for its key
    // phrase alone.
    EXPECT_EQ(client.Errors[0].rfind("Unexpected error getting the Broken property (", 0), 0u) << client.Errors[0];
    EXPECT_NE(client.Errors[0].find("broken getter"), std::string::npos) << client.Errors[0];
    EXPECT_EQ(client.Errors[1], "Error getting the Broken property");

    // Destroy raises: reported, and the instance is disposed all the same.
    client.Errors.clear();
    // The handle is copied before the call, so the look-up that follows needs nothing from the
    // destroyed object. Finding no instance under it shows that the failed Destroy did not stop
    // the disposal.
    const TCVNInstance handle = failing->GetAsInstance();
    env.DestroyComponentInstance(failing);
    EXPECT_EQ(env.ExecutionContext()->FindInstance(handle), nullptr);
    ASSERT_FALSE(client.Errors.empty());
    EXPECT_EQ(client.Errors.back().rfind("Error calling the Destroy method", 0), 0u) << client.Errors.back();
    env.DestroyComponentInstance(button);
    EXPECT_EQ(env.ExecutionContext()->FindInstance(TCVNInstance{button->Handle(), 0}), nullptr);
}

// The registry maps qualified names such as Form1.Button1 to instances, while a fixup keeps, for
// one instance and property, the name the property refers to. Renaming or removing a component has
// to keep the two in step.
TEST(CVNDesignEnvironments, RegistryAndFixupsFollowRenamesAndRemovals)
{
    TLibraryFolder folder;
    TBuilt<TCVNClientDesignEnvironment> client(folder);
    ASSERT_TRUE(client.Compile()) << Messages(*client.Environment.Application());
    TCVNLibraryDesignEnvironment& env = client.Environment;
    TCVNValue none;
    TCVNInstanceValue* form1 = env.CreateComponentInstance(NilOwner(), none, u"TForm", u"Form1");
    TCVNValue owner;
    owner.SetInstance(form1->GetAsInstance());
    TCVNInstanceValue* button1 = env.CreateComponentInstance(owner, owner, u"TButton", u"Button1");
    TCVNInstanceValue* edit1 = env.CreateComponentInstance(owner, owner, u"TButton", u"Edit1");
    // Creating a component does not register it under its qualified name, so the tests add each
    // one by hand. The root stands under its plain name and its components under root, dot, name.
    env.AddComponentInstance(u"Form1", form1);
    env.AddComponentInstance(u"Form1.Button1", button1);
    env.AddComponentInstance(u"Form1.Edit1", edit1);
    // Names are compared without regard to case, so this meets the entry of Button1. The edit1
    // passed here is not stored, as the next look-up shows by still finding button1.
    EXPECT_EQ(env.AddComponentInstance(u"FORM1.BUTTON1", edit1), 1); // present: keeps its instance
    EXPECT_EQ(env.FindComponentInstance(u"button1", u"FORM1"), button1);
    EXPECT_EQ(env.FindComponentInstance(u"Form1.Button1", u""), button1);
    EXPECT_EQ(env.FindComponentInstance(u"Button1", u""), nullptr);

    // Edit1's FocusControl names Button1 (unqualified) and its OnClick a handler; applying resolves the reference.
    auto* focus = dynamic_cast<TCVNClassPropertyDeclarationNode*>(
        ClassDeclarationOf(edit1->ClassTypeDeclaration())->FindPropertyDeclaration(u"FocusControl"));
    auto* onClick = dynamic_cast<TCVNClassPropertyDeclarationNode*>(
        ClassDeclarationOf(edit1->ClassTypeDeclaration())->FindPropertyDeclaration(u"OnClick"));
    ASSERT_TRUE(focus && onClick);
    // A fixup records only a name and is keyed by instance and property, so these three calls give
    // three entries. FocusControl refers to a component by its qualified name, OnClick to a
    // handler by its plain name.
    env.SetPropertyFixup(edit1, focus, u"Form1.Button1");
    env.SetPropertyFixup(edit1, onClick, u"Button1Click");
    // The name equals the component's own short name on purpose: the rename below then has an
    // unqualified name to follow.
    env.SetPropertyFixup(button1, onClick, u"Button1");
    ASSERT_EQ(env.PropertyFixups()->Count(), 3);
    // Applying looks the name up in the registry and writes the instance found into the property.
    // It does not use up the fixups: the renames below still find and change them.
    env.ApplyPropertyFixups();
    TCVNValue read;
    ASSERT_TRUE(env.GetInstanceProperty(edit1, focus, &read));
    EXPECT_EQ(env.GetClassInstance(read), button1);

    // A component renamed: the qualified name and the unqualified one follow.
    env.RenameComponentInstance(u"Form1.Button1", u"Form1.Button2");
    EXPECT_EQ(env.FindComponentInstance(u"Button2", u"Form1"), button1);
    EXPECT_EQ(U8(env.FindPropertyFixup(edit1, focus)->Name()), "Form1.Button2");
    EXPECT_EQ(U8(env.FindPropertyFixup(button1, onClick)->Name()), "Button2");
    // The root renamed: its components and the fixups move with it.
    env.SetPropertyFixup(form1, onClick, u"Form1");
    // Renaming the root changes the first part of each name below it: Form1.Button2 becomes
    // Form2.Button2 and Form1.Edit1 becomes Form2.Edit1, in the registry and in the fixups that
    // refer to them.
    env.RenameComponentInstance(u"Form1", u"Form2");
    EXPECT_EQ(env.FindComponentInstance(u"Form2.Button2", u""), button1);
    EXPECT_EQ(env.FindComponentInstance(u"Form2.Edit1", u""), edit1);
    EXPECT_EQ(env.FindComponentInstance(u"Form1.Edit1", u""), nullptr);
    EXPECT_EQ(U8(env.FindPropertyFixup(edit1, focus)->Name()), "Form2.Button2");
    EXPECT_EQ(U8(env.FindPropertyFixup(form1, onClick)->Name()), "Form2");

    // Removal without user deletion keeps the fixups that name it; its own go.
    EXPECT_TRUE(env.RemoveComponentInstance(u"Form2.Button2", false));
    EXPECT_EQ(env.FindPropertyFixup(button1, onClick), nullptr);
    EXPECT_NE(env.FindPropertyFixup(edit1, focus), nullptr);
    // The entry is already gone, so a second removal answers false and is no error.
    EXPECT_FALSE(env.RemoveComponentInstance(u"Form2.Button2", false));
    // With user deletion the fixups naming it go too.
    env.AddComponentInstance(u"Form2.Button2", button1);
    EXPECT_TRUE(env.RemoveComponentInstance(u"Form2.Button2", true));
    EXPECT_EQ(env.FindPropertyFixup(edit1, focus), nullptr);
    // This fixup names the handler Button1Click and not the removed component, so it stays.
    EXPECT_NE(env.FindPropertyFixup(edit1, onClick), nullptr);
    // Applying a reference whose name is not registered writes nil.
    env.SetPropertyFixup(edit1, focus, u"Form2.Nobody");
    env.ApplyPropertyFixups();
    ASSERT_TRUE(env.GetInstanceProperty(edit1, focus, &read));
    EXPECT_EQ(env.GetClassInstance(read), nullptr);
    // The streamed text is evaluated only when the expectation fails, that is when there is at
    // least one entry, so front() is not called on an empty list.
    EXPECT_TRUE(client.Errors.empty()) << client.Errors.front();
}

// The palette needs neither a search path nor a build: sections are loaded from an INI file,
// changed in memory, saved over the same file and erased again. Sections that belong to something
// else have to survive all of it.
TEST(CVNDesignEnvironments, PaletteSectionsLoadSaveAndRemove)
{
    TLibraryFolder folder;
    const fs::path file = folder.Path / "palette.ini";
    // Three kinds of section: a full one, one with a lower-case prefix and no category, and one
    // without the prefix that does have a category. The first two are components, B landing in
    // Unknown; the third is ignored when loading.
    std::ofstream(file) << "[Component_A]\nCategory=Standard\nIcon=a.png\nUnit=/lib/UnitA.kxs\n"
                           "[component_B]\nIcon=b.png\n[Other]\nCategory=Standard\n";
    TCVNClientDesignEnvironment env;
    TCVNDesignLibrary& palette = *env.DesignLibrary();
    {
        TIniFile ini(UTF8ToString(file.string()));
        palette.Load(ini);
    }
    EXPECT_EQ(palette.GetCategoryNames(), (TStringArray{u"Standard", u"Unknown"}));
    ASSERT_NE(palette.FindComponent(u"A"), nullptr);
    EXPECT_EQ(U8(palette.FindComponent(u"a")->UnitFileName()), "/lib/UnitA.kxs");
    EXPECT_EQ(U8(palette.FindComponent(u"B")->DesignCategory()->Name()), "Unknown");
    EXPECT_EQ(palette.FindComponent(u"Other"), nullptr);
    // A missing icon file gives the default icon of the screen's resolution (16, 20, 24 or 32 pixels).
    ASSERT_NE(palette.FindComponent(u"A")->IconImage(), nullptr);
    const int32_t iconSize = palette.FindComponent(u"A")->IconImage()->Width();
    EXPECT_TRUE(iconSize == 16 || iconSize == 20 || iconSize == 24 || iconSize == 32) << iconSize;
    EXPECT_EQ(palette.FindComponent(u"A")->IconImage()->Height(), iconSize);
    // There is icon data for exactly these resolutions among those tried. A value in between, such
    // as 100, gives no data rather than that of the nearest one.
    for (int dpi : {96, 120, 144, 168})
        EXPECT_FALSE(DefaultComponentIconData(dpi).empty()) << dpi;
    EXPECT_TRUE(DefaultComponentIconData(100).empty());
    // Registering a known name replaces it in place; unregistering the last component removes its category only
    // when asked.
    palette.RegisterComponent(u"Standard", u"C", u"", u"");
    // The name matches A without regard to case. The entry keeps position 0 in its category but
    // takes the new spelling and icon, which is why the saved section is called Component_a.
    palette.RegisterComponent(u"Standard", u"a", u"a2.png", u"");
    EXPECT_EQ(palette.FindCategory(u"Standard")->GetComponentIndex(u"A"), 0);
    EXPECT_EQ(U8(palette.FindComponent(u"A")->Icon()), "a2.png");
    // B is the only component of Unknown. With false as the last argument the empty category stays
    // and has to be removed by a call of its own.
    palette.UnregisterComponent(u"Unknown", u"B", false);
    EXPECT_NE(palette.FindCategory(u"Unknown"), nullptr);
    palette.RemoveCategory(u"Unknown");
    {
        // The file object lives in a block of its own, so it is gone before the file is opened
        // again to check what was really written.
        TIniFile ini(UTF8ToString(file.string()));
        palette.Save(ini);
    }
    TIniFile saved(UTF8ToString(file.string()));
    // The loaded sections of A and B are gone and the current components are written anew, which
    // puts them behind the untouched Other section.
    EXPECT_EQ(saved.ReadSections(), (TStringArray{u"Other", u"Component_a", u"Component_C"}));
    EXPECT_EQ(U8(saved.ReadString(u"Component_a", u"Icon", u"")), "a2.png");
    // Remove of one component erases exactly its section.
    palette.FindComponent(u"C")->Remove(saved);
    EXPECT_EQ(saved.ReadSections(), (TStringArray{u"Other", u"Component_a"}));
    // Removing through the whole palette erases the sections of its components and leaves Other,
    // which carries no component prefix.
    palette.Remove(saved);
    EXPECT_EQ(saved.ReadSections(), TStringArray{u"Other"});
}

// A probe component written in library code exposes the request manager's functions as properties,
// so reading a property runs the call from the virtual machine into native code. The session
// settings are tested after that through the environment's own accessors.
TEST(CVNDesignEnvironments, ServerLibraryCodeReachesTheDesignRequestManager)
{
    TLibraryFolder folder;
    TBuilt<TCVNServerDesignEnvironment> server(folder);
    // The environment generates this unit itself, so it can be written only once the environment
    // exists, and it must be in the search path before the compile reads the units.
    folder.Write("ServerClasses.kxs",
                 server.Environment.Application()->GenerateSource(u"ServerClasses"));
    ASSERT_TRUE(server.Compile()) << Messages(*server.Environment.Application());
    // Taken before the probe exists, so that a getter that changed the process's directory would
    // show up in the comparison below.
    const String before = GetCurrentDirectoryName();
    TCVNValue none;
    TCVNInstanceValue* probe = server.Environment.CreateComponentInstance(NilOwner(), none, u"TRequestProbe", u"Probe1");
    ASSERT_NE(probe, nullptr);
    // Reads one of the probe's properties by name and answers it as UTF-8. It uses EXPECT because
    // ASSERT returns without a value, which a function with a result does not allow. The test of
    // property comes first, so an unknown name is reported and no null declaration is passed on.
    const auto read = [&](std::u16string_view AName) {
        auto* property = dynamic_cast<TCVNClassPropertyDeclarationNode*>(
            ClassDeclarationOf(probe->ClassTypeDeclaration())->FindPropertyDeclaration(AName));
        TCVNValue value;
        EXPECT_TRUE(property && server.Environment.GetInstanceProperty(probe, property, &value)) << U8(AName);
        return U8(value.GetAsString());
    };
    // MD5 of the UTF-16LE bytes 61 00 62 00 63 00 (Python: hashlib.md5('abc'.encode('utf-16-le'))).
    EXPECT_EQ(read(u"Hash"), "CE1473CF80C6B3FDA8E3DFC006ADC315");
    // urllib.parse.quote('a b/c?d=é', safe='') and unquote of it.
    EXPECT_EQ(read(u"Encoded"), "a%20b%2Fc%3Fd%3D%C3%A9");
    EXPECT_EQ(read(u"Decoded"), "a b/c?d=\xC3\xA9");
    // urllib.parse.quote('a b/c?d=é', safe=';/?:@&=+$,#') and unquote of it.
    EXPECT_EQ(read(u"URLEncoded"), "a%20b/c?d=%C3%A9");
    EXPECT_EQ(read(u"URLDecoded"), "a b/c?d=\xC3\xA9");
    EXPECT_EQ(read(u"ResourceText"), "");
    EXPECT_EQ(U8(server.Environment.RequestManager()->ApplicationTitle()), "");
    EXPECT_EQ(U8(server.Environment.RequestManager()->ApplicationVersion()), "");
    EXPECT_EQ(read(u"Directory"), "/");
    EXPECT_EQ(U8(GetCurrentDirectoryName()), U8(before)); // the process's directory never changes

    // The session settings are read and written through their bound properties; another class answers '' and
    // keeps nothing; the request accessors answer nil without a request class in the library.
    TCVNLibraryDesignEnvironment& env = server.Environment;
    TCVNInstanceValue* session = env.CreateComponentInstance(NilOwner(), none, u"TServerSession", u"Session1");
    ASSERT_NE(session, nullptr);
    // Pairs of member function pointers, setter first and getter second. All six settings share
    // these two signatures, so one loop can cover them.
    const std::vector<std::pair<void (TCVNLibraryDesignEnvironment::*)(TCVNInstanceValue*, std::u16string_view),
                                String (TCVNLibraryDesignEnvironment::*)(TCVNInstanceValue*)>>
        settings{{&TCVNLibraryDesignEnvironment::SetServerSessionKeepAliveResource,
                  &TCVNLibraryDesignEnvironment::GetServerSessionKeepAliveResource},
                 {&TCVNLibraryDesignEnvironment::SetServerSessionAuthenticationResource,
                  &TCVNLibraryDesignEnvironment::GetServerSessionAuthenticationResource},
                 {&TCVNLibraryDesignEnvironment::SetServerSessionAdministrationResource,
                  &TCVNLibraryDesignEnvironment::GetServerSessionAdministrationResource},
                 {&TCVNLibraryDesignEnvironment::SetServerSessionDatabasesResource,
                  &TCVNLibraryDesignEnvironment::GetServerSessionDatabasesResource},
                 {&TCVNLibraryDesignEnvironment::SetServerSessionModulesResource,
                  &TCVNLibraryDesignEnvironment::GetServerSessionModulesResource},
                 {&TCVNLibraryDesignEnvironment::SetServerSessionApplicationsResource,
                  &TCVNLibraryDesignEnvironment::GetServerSessionApplicationsResource}};
    for (size_t i = 0; i < settings.size(); ++i) {
        // Each setting gets a value of its own, /res0 to /res5. If the second getter read the
        // first setting's property, it would answer /res0 instead of /res1. The single digit is
        // enough for up to ten settings.
        const String value = u"/res" + String(1, static_cast<char16_t>(u'0' + i));
        (env.*settings[i].first)(session, value);
        (env.*settings[i].first)(probe, value);
        // The same value was also written through the probe in between. That call must neither
        // disturb the session nor be reported as an error.
        EXPECT_EQ(U8((env.*settings[i].second)(session)), U8(value));
        EXPECT_EQ(U8((env.*settings[i].second)(probe)), "");
    }
    EXPECT_EQ(env.GetServerRequestParams(session), nullptr);
    EXPECT_EQ(env.GetServerRequestHeaders(session), nullptr);
    EXPECT_EQ(env.GetServerRequestContent(session), nullptr);
    EXPECT_EQ(U8(env.GetServerRequestMethodLiteral(session)), "");
    env.DestroyComponentInstance(session);
    EXPECT_TRUE(server.Errors.empty()) << server.Errors.front();
}

// Follows the property lists from listing and ordering, through types and ranges, to the question
// whether a value is still the default. The patches add an enumeration and a TPanel class that
// uses it, since the test needs a small range with known names.
TEST(CVNDesignEnvironments, InstancePropertiesListsRangesAndDefaults)
{
    TLibraryFolder folder;
    folder.Patch("WebCore.kxs", "type\n   TComponent = class", "type\n   TAlign = (alNone, alTop, alClient);\n\n   TComponent = class");
    folder.Patch("WebForms.kxs", "   TForm = class(TControl)\n   end;",
                 "   TForm = class(TControl)\n   end;\n\n"
                 "   TPanel = class(TControl)\n   private\n      FAlign: TAlign;\n   published\n"
                 "      property Align: TAlign read FAlign write FAlign;\n   end;");
    // The patches come first, because the environment reads the unit files from here on.
    TBuilt<TCVNClientDesignEnvironment> client(folder);
    ASSERT_TRUE(client.Compile()) << Messages(*client.Environment.Application());
    TCVNLibraryDesignEnvironment& env = client.Environment;
    TCVNValue none;
    TCVNInstanceValue* button = env.CreateComponentInstance(NilOwner(), none, u"TButton", u"Button1");
    ASSERT_NE(button, nullptr);
    // TButton republishes Caption: once in the sorted list, twice in the unsorted one, the descendant's first.
    TCVNInstanceProperties* sorted = env.GetProperties(button, true);
    TCVNInstanceProperties* unsorted = env.GetProperties(button, false);
    ASSERT_TRUE(sorted && unsorted);
    EXPECT_EQ(env.GetProperties(button, true), sorted); // cached
    // Writes each entry as the property's name and its declaring class, so that Caption of TButton
    // and Caption of TControl can be told apart.
    const auto names = [](TCVNInstanceProperties* AList) {
        std::vector<std::string> result;
        for (int32_t i = 0; i < AList->Count(); ++i)
            result.push_back(U8(AList->GetProperty(i)->Name()) + "@" + U8(AList->GetProperty(i)->ParentClassName()));
        return result;
    };
    EXPECT_EQ(names(sorted), (std::vector<std::string>{"Caption@TButton", "Default@TButton", "FocusControl@TButton",
                                                       "InterfaceClassName@TInterfaceController",
                                                       "InterfaceState@TInterfaceController", "Name@TComponent",
                                                       "OnClick@TControl", "Owner@TComponent", "Parent@TControl"}));
    const std::vector<std::string> all = names(unsorted);
    EXPECT_EQ(std::count(all.begin(), all.end(), "Caption@TButton"), 1);
    EXPECT_EQ(std::count(all.begin(), all.end(), "Caption@TControl"), 1);
    EXPECT_EQ(all.front(), "Caption@TButton");
    EXPECT_EQ(sorted->Find(u"default")->DataType(), ddtBoolean);
    EXPECT_EQ(sorted->Find(u"OnClick")->DataType(), ddtMethod);
    EXPECT_EQ(sorted->Find(u"Caption")->DataType(), ddtString);

    // An enumeration of three members takes 0 to 2; the range is checked before anything is written. A new panel's
    // Align is the first member (no source names it: its global slot comes from the field's default alone).
    TCVNInstanceValue* panel1 = env.CreateComponentInstance(NilOwner(), none, u"TPanel", u"Panel1");
    ASSERT_NE(panel1, nullptr);
    // This list is built straight from the class type and needs no instance. The last argument
    // asks for the sorted form, as in GetProperties.
    TCVNInstanceProperties panel(&env, env.Application()->FindClassType(u"TPanel"), true);
    TCVNInstanceProperty* align = panel.Find(u"Align");
    ASSERT_NE(align, nullptr);
    EXPECT_EQ(align->DataType(), ddtEnumeration);
    // The bounds are the ordinals of the first and last members: alNone is 0, alTop is 1 and
    // alClient is 2. Names are turned into ordinals without regard to case, so ALTOP gives 1.
    EXPECT_EQ(align->MinValue(), 0);
    EXPECT_EQ(align->MaxValue(), 2);
    EXPECT_EQ(U8(align->GetEnumName(2)), "alClient");
    EXPECT_EQ(align->GetEnumValue(u"ALTOP"), 1);
    // A Boolean can be named like an enumeration too, with true as 1.
    EXPECT_EQ(sorted->Find(u"Default")->GetEnumValue(u"true"), 1);
    EXPECT_FALSE(align->IsCustom());
    EXPECT_TRUE(sorted->Find(u"InterfaceClassName")->IsReadOnly());
    // The republished Caption and its ancestor's are equal; the method type declares a handler.
    EXPECT_TRUE(unsorted->Find(u"Caption")->EqualTo(*sorted->Find(u"Caption")));
    EXPECT_FALSE(sorted->Find(u"Caption")->EqualTo(*sorted->Find(u"Name")));
    EXPECT_NE(U8(sorted->Find(u"OnClick")->GetMethodTypeDeclaration(u"Button1Click")).find("Button1Click"),
              std::string::npos);
    std::string raised;
    try {
        // 3 is one above the highest ordinal. The instance is null on purpose: getting the range
        // message shows that the check comes before the instance is used.
        align->SetIntegerValue(nullptr, 3);
    } catch (const Exception& e) {
        raised = U8(e.Message());
    }
    EXPECT_EQ(raised, "The property value must be between 0 and 2");
    EXPECT_EQ(align->GetIntegerValue(panel1), 0);
    // The upper bound itself is allowed, so the range is inclusive at both ends.
    align->SetIntegerValue(panel1, 2);
    EXPECT_EQ(align->GetIntegerValue(panel1), 2);
    EXPECT_TRUE(client.Errors.empty());

    // A list box's Items (a TStrings) with two lines is not default, though its object's properties are.
    TCVNInstanceValue* list = env.CreateComponentInstance(NilOwner(), none, u"TListBox", u"List1");
    TCVNInstanceProperty* items = env.GetProperties(list, true)->Find(u"Items");
    ASSERT_NE(items, nullptr);
    EXPECT_EQ(items->DataType(), ddtInstance);
    EXPECT_TRUE(items->IsDefault(list));
    // This is the object the list box itself holds, so lines added through it change the value of
    // Items.
    TCVNInstanceValue* strings = items->GetInstanceValue(list);
    ASSERT_NE(strings, nullptr);
    // Add answers the position of the new line, counted from 0: first 0, then 1. The count of 2
    // and the text at position 1 below agree with it.
    EXPECT_EQ(env.CallStringsAdd(strings, u"one"), 0);
    EXPECT_EQ(env.CallStringsAdd(strings, u"two"), 1);
    EXPECT_EQ(env.GetStringsCount(strings), 2);
    EXPECT_EQ(U8(env.GetStringsString(strings, 1)), "two");
    EXPECT_TRUE(env.GetProperties(strings, false)->IsDefault(strings));
    // The strings object looks default by its own properties, so the answer for Items has to take
    // the lines into account as well.
    EXPECT_FALSE(items->IsDefault(list));

    // An event property: its name lives in the fixup; clearing one that has none changes nothing.
    TCVNInstanceProperty* onClick = sorted->Find(u"OnClick");
    EXPECT_TRUE(onClick->IsDefault(button));
    onClick->SetStrValue(button, u"");
    EXPECT_EQ(env.PropertyFixups()->Count(), 0);
    onClick->SetStrValue(button, u"Button1Click");
    EXPECT_EQ(U8(onClick->GetStrValue(button)), "Button1Click");
    EXPECT_FALSE(onClick->IsDefault(button));
    // Going back to the default deletes the fixup instead of leaving one with no name, so the
    // count returns to 0.
    onClick->SetToDefault(button);
    EXPECT_EQ(env.PropertyFixups()->Count(), 0);
    EXPECT_TRUE(client.Errors.empty()) << client.Errors.front();
}

// An event's handler name is kept as a fixup, so the number of fixups shows directly whether an
// event is set. The same name is then reached through the default event.
TEST(CVNDesignEnvironments, EventNamesAreListedRenamedAndCleared)
{
    TLibraryFolder folder;
    TBuilt<TCVNClientDesignEnvironment> client(folder);
    ASSERT_TRUE(client.Compile()) << Messages(*client.Environment.Application());
    TCVNLibraryDesignEnvironment& env = client.Environment;
    TCVNValue none;
    TCVNInstanceValue* button = env.CreateComponentInstance(NilOwner(), none, u"TButton", u"Button1");
    TCVNInstanceProperty* onClick = env.GetProperties(button, true)->Find(u"OnClick");
    ASSERT_NE(onClick, nullptr);
    onClick->SetStrValue(button, u"Button1Click");
    TStringArray names;
    env.GetInstanceEvents(button, names);
    EXPECT_EQ(names, TStringArray{u"Button1Click"});
    // The old name is matched without regard to case, and the new one is stored exactly as given.
    env.RenameInstanceEvents(button, u"BUTTON1CLICK", u"Clicked");
    EXPECT_EQ(U8(onClick->GetStrValue(button)), "Clicked");
    // Only events that name the given handler are cleared. Other matches none, so the fixup stays;
    // clicked matches Clicked and removes it.
    env.ClearInstanceEvents(button, u"Other");
    EXPECT_EQ(env.PropertyFixups()->Count(), 1);
    env.ClearInstanceEvents(button, u"clicked");
    EXPECT_EQ(env.PropertyFixups()->Count(), 0);
    EXPECT_EQ(U8(env.GetDefaultInstanceEventName(nullptr)), "");
    // OnClick is the default event: its name, the handler it names, and its routine type as a declaration.
    EXPECT_EQ(U8(env.GetDefaultInstanceEventPropertyName(button)), "OnClick");
    // No handler is set at this point, so the name read back on the next line can only come from
    // this call.
    env.SetDefaultInstanceEventName(button, u"Button1Click");
    EXPECT_EQ(U8(env.GetDefaultInstanceEventName(button)), "Button1Click");
    // The declaration is the event's routine type with the handler's name put in, ready to stand
    // in source text.
    EXPECT_EQ(U8(env.GetDefaultInstanceEventPropertyDeclaration(button, u"Button1Click")), "procedure Button1Click(Sender: TObject)");
    EXPECT_EQ(U8(env.GetDefaultInstanceEventPropertyDeclaration(nullptr, u"X")), "");
    EXPECT_TRUE(client.Errors.empty()) << client.Errors.front();
}
