// The designer driven on a design environment of the virtual machine: a form of the server library's fixture whose
// design code calls the request manager and the environment's published routines is created by the designer through
// the environment's adapters, and its design file (read back by Python's json) shows the results; controls of the
// client library that take their look from their control interfaces, and the string list of an object element.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include "../cvntestutil.h"
#include "controlsfixture.h"
#include "design/cvndesigner.h"
#include "design/cvndesignenvironment.h"

using namespace designtest;

namespace {

// Python reads the design file with json and prints its class, name, keys and sorted properties, then a line for each
// of its controls with its class, name and properties.
std::string DescribeWithPython(const String& AJSON)
{
    const std::string dir =
        (std::filesystem::temp_directory_path() / ("cvn_library_host_" + std::to_string(getpid()))).string();
    std::filesystem::create_directories(dir);
    std::ofstream(dir + "/describe.py") << R"PY(
import json, sys
with open(sys.argv[1], encoding="utf-8") as f:
    data = json.load(f)
print(data["ClassName"], data["Name"], ",".join(data.keys()))
for key, value in sorted(data["Properties"].items()):
    print("%s=%s" % (key, json.dumps(value)))
for control in data.get("Controls", []):
    print(control["ClassName"], control["Name"], json.dumps(control["Properties"], sort_keys=True))
)PY";
    std::ofstream(dir + "/form.json", std::ios::binary) << StringToUTF8(AJSON);
    int exitCode = -1;
    const std::string python = std::filesystem::exists("/usr/bin/python3") ? "/usr/bin/python3" : "python3";
    std::string output = cvntest::RunCommand(python + " " + dir + "/describe.py " + dir + "/form.json 2>&1", &exitCode);
    cvntest::RemoveTree(dir);
    EXPECT_EQ(exitCode, 0) << output;
    return output;
}

// The server fixture library with a designer on it, running, and a 40-wide box under a root element.
struct TRunningLibrary {
    TRunningLibrary() : Library(true)
    {
        if (!Library.Ok())
            return;
        Host = &Library.Host(&Designer);
        Designer.SetEnvironment(Host);
        Host->InitializeExecution();
        Root = Designer.CreateRootElement(u"Root");
        Box = AddBox(&Designer, Root, 10, 10, 40, 20);
    }
    void Finish()
    {
        Host->FinalizeExecution();
        EXPECT_TRUE(Designer.Messages.empty()) << StringToUTF8(Designer.Messages.front());
    }
    TCompiledLibrary Library;
    TRecordingDesigner Designer;
    TCVNDesignEnvironment* Host = nullptr;
    TCVNVisualDesignElement* Root = nullptr;
    TCVNVisualDesignElement* Box = nullptr;
};

} // namespace

TEST(CVNLibraryDesignHost, ServerFormShowsWhatItsDesignCodeGotInItsDesignFile)
{
    TCompiledLibrary library(true);
    ASSERT_TRUE(library.Ok()) << library.Messages();
    TRecordingDesigner designer;
    designer.SetEnvironment(&library.Host(&designer));
    designer.SetDesigningComponents(true);
    designer.SetRootClassName(u"TRequestForm");
    designer.CreateRootInstance(u"Form1", false);
    ASSERT_TRUE(designer.RootController());
    EXPECT_EQ(designer.RootController()->ClassIdentifier(), u"TRequestForm");
    EXPECT_TRUE(designer.RootController()->OfType(u"TComponent"));
    EXPECT_FALSE(designer.RootController()->OfType(u"TControl"));
    EXPECT_EQ(designer.RootController()->GetComponentName(), u"Form1");

    const String text = designer.SaveRootInstance(u"Form1");
    EXPECT_TRUE(designer.Messages.empty()) << StringToUTF8(designer.Messages.front());
    // MD5 of the UTF-16LE bytes of "abc" (Python: hashlib.md5('abc'.encode('utf-16-le'))), urllib.parse's quote and
    // unquote of 'a b/c?d=é', the per-environment directory, the environment's own routines (GetComponentInstances
    // gives the designed root's components by short name, others qualified); the empty resource, the False answer and
    // the width of a bound element (a form designed as components has none) are defaults and stay out.
    EXPECT_EQ(DescribeWithPython(text),
              "TRequestForm Form1 ClassName,Name,Properties\n"
              "Decoded=\"a b/c?d=\\u00e9\"\n"
              "Descends=true\n"
              "Directory=\"/\"\n"
              "Encoded=\"a%20b%2Fc%3Fd%3D%C3%A9\"\n"
              "Found=\"Form1\"\n"
              "Hash=\"CE1473CF80C6B3FDA8E3DFC006ADC315\"\n"
              "Instances=\"Me\\r\\nOther.You\\r\\n\"\n"
              "SelfName=\"Form1\"\n"
              "URLDecoded=\"a b/c?d=\\u00e9\"\n"
              "URLEncoded=\"a%20b/c?d=%C3%A9\"\n");
    designer.DestroyRootInstance();
    EXPECT_FALSE(designer.RootController());
    EXPECT_TRUE(designer.Messages.empty()) << StringToUTF8(designer.Messages.front());
}

TEST(CVNLibraryDesignHost, AnElementBoundToALibraryInstanceIsUnboundWhenTheInstanceIsDisposed)
{
    TRunningLibrary f;
    ASSERT_TRUE(f.Host) << f.Library.Messages();
    TCVNDesignEnvironment& host = *f.Host;
    TCVNVisualDesignElement* box = f.Box;

    std::shared_ptr<TCVNDesignInstance> probe = host.CreateComponentInstance(u"TRequestProbe", u"Probe1", nullptr, nullptr);
    ASSERT_TRUE(probe);
    // One adapter per instance: the owner of a component owned by Probe1 is the very adapter the designer holds.
    std::shared_ptr<TCVNDesignInstance> owned =
        host.CreateComponentInstance(u"TServerSession", u"Session1", probe.get(), nullptr);
    ASSERT_TRUE(owned);
    EXPECT_EQ(host.GetComponentOwner(owned.get()), probe.get());
    EXPECT_EQ(host.GetComponentOwner(probe.get()), nullptr);
    host.DestroyComponentInstance(owned);

    // Library code reaches the element bound to its component through GetControllerElement: '' before binding.
    const auto elementWidth = [&] { return PropertyNamed(host, probe.get(), u"ElementWidth")->GetStrValue(probe.get()); };
    EXPECT_EQ(elementWidth(), u"");
    box->SetController(probe);
    EXPECT_EQ(box->ControllerValue(), probe.get());
    EXPECT_EQ(box->ControllerName(), u"Probe1");
    EXPECT_EQ(elementWidth(), u"40");
    // Disposing of the instance in the library unbinds the element first; the adapter then answers neutrally.
    host.DestroyComponentInstance(probe);
    EXPECT_EQ(box->ControllerValue(), nullptr);
    EXPECT_EQ(box->ControllerName(), u"");
    EXPECT_EQ(probe->ClassIdentifier(), u"");
    EXPECT_EQ(probe->GetComponentName(), u"");
    EXPECT_FALSE(probe->OfType(u"TComponent"));
    f.Finish();
}

TEST(CVNLibraryDesignHost, ElementChangesAndEventsReachTheLibraryController)
{
    TRunningLibrary f;
    ASSERT_TRUE(f.Host) << f.Library.Messages();
    TCVNDesignEnvironment& host = *f.Host;
    TCVNVisualDesignElement* box = f.Box;
    std::shared_ptr<TCVNDesignInstance> probe =
        host.CreateComponentInstance(u"TControllerProbe", u"Probe1", nullptr, nullptr);
    ASSERT_TRUE(probe);
    const auto read = [&](std::u16string_view AName) {
        return PropertyNamed(host, probe.get(), AName)->GetIntegerValue(probe.get());
    };
    box->SetController(probe);
    const int64_t before = read(u"Changes");

    // The element as a native object in the library's ElementChanged and DispatchEvent, the answer back.
    probe->ElementChanged(3, box);
    EXPECT_EQ(read(u"Changes"), before + 1);
    EXPECT_EQ(read(u"LastID"), 3);
    EXPECT_TRUE(probe->DispatchEvent(7, box));
    EXPECT_FALSE(probe->DispatchEvent(5, box));
    EXPECT_EQ(read(u"LastID"), 5);
    // Through the element, as the designer's surface dispatches.
    EXPECT_TRUE(box->DispatchControllerEvent(7, box));
    EXPECT_EQ(read(u"LastID"), 7);
    // A component that is no controller is asked nothing.
    std::shared_ptr<TCVNDesignInstance> session =
        host.CreateComponentInstance(u"TServerSession", u"Session1", nullptr, nullptr);
    EXPECT_FALSE(session->DispatchEvent(7, box));
    session->ElementChanged(3, box);
    host.DestroyComponentInstance(session);

    host.DestroyComponentInstance(probe);
    f.Finish();
}

TEST(CVNLibraryDesignHost, DesignCodeCallsCustomPropertyRoutinesAndListsPropertiesByName)
{
    TRunningLibrary f;
    ASSERT_TRUE(f.Host) << f.Library.Messages();
    TCVNDesignEnvironment& host = *f.Host;
    std::shared_ptr<TCVNDesignInstance> probe = host.CreateComponentInstance(u"TCustomProbe", u"Custom1", nullptr, nullptr);
    ASSERT_TRUE(probe);
    const String report = PropertyNamed(host, probe.get(), u"Report")->GetStrValue(probe.get());
    // The setter upper-cased the value, the getter wrote it as text, the values routine gave two names; a property
    // of no such name calls nothing.
    EXPECT_EQ(StringToUTF8(report), "mode FAST of 2: fast\r\nslow\r\n");
    // GetProperties as library code calls it: the design property names into a string list, sorted, then in
    // declaration order (TComponent's before the probe's own), and nothing for no instance.
    const String listing = PropertyNamed(host, probe.get(), u"Listing")->GetStrValue(probe.get());
    EXPECT_EQ(StringToUTF8(listing), "Listing\r\nMode\r\nName\r\nOwner\r\nReport\r\n|"
                                     "Mode\r\nReport\r\nListing\r\nName\r\nOwner\r\n|0");
    host.DestroyComponentInstance(probe);
    f.Finish();
}

// ---- Control interfaces and the instances that elements keep ---------------------------------------------------------

namespace {

constexpr TCVNColor BaseGrey = 0xFF404040;
constexpr TCVNColor LampRed = 0xFF800000;
constexpr TCVNColor LampGreen = 0xFF00FF00;

TCVNColor FillOf(const TCVNInterfaceElement* AElement) { return AElement->Background()->Fill()->Color(); }

} // namespace

TEST(CVNLibraryControls, PlacingAControlAppliesItsInterfaceAndItsStateFollowsTheControl)
{
    TControlsLibrary f;
    ASSERT_TRUE(f.Host) << f.Library.Messages();
    TCVNVisualDesignElement* light = f.Place(u"TStatusLight", 20, 10);
    ASSERT_TRUE(light);
    // The first state, applied whole: the base's size and colour (its place is the designer's), the lamp's all.
    EXPECT_EQ(light->BoundsRect(), (TCVNRect{20, 10, 80, 34}));
    EXPECT_EQ(FillOf(light), BaseGrey);
    const TCVNInterfaceElement* lamp = light->FindByName(u"Lamp");
    ASSERT_TRUE(lamp);
    EXPECT_EQ(lamp->BoundsRect(), (TCVNRect{4, 4, 20, 20}));
    EXPECT_EQ(FillOf(lamp), LampRed);

    // Library code changes the state: only what the state's masks select changes.
    TCVNDesignInstance* control = light->ControllerValue();
    TCVNDesignProperty* lit = PropertyNamed(*f.Host, control, u"Lit");
    ASSERT_TRUE(lit);
    lit->SetIntegerValue(control, 1);
    EXPECT_EQ(FillOf(lamp), LampGreen);
    EXPECT_EQ(FillOf(light), BaseGrey);
    EXPECT_EQ(lamp->BoundsRect(), (TCVNRect{4, 4, 20, 20}));
    lit->SetIntegerValue(control, 0);
    EXPECT_EQ(FillOf(lamp), LampRed);
    EXPECT_TRUE(f.Designer.Messages.empty()) << StringToUTF8(f.Designer.Messages.front());
}

TEST(CVNLibraryControls, InterfaceServicesAnswerFromTheLibrarysInterfaces)
{
    TControlsLibrary f;
    ASSERT_TRUE(f.Host) << f.Library.Messages();
    TCVNDesigner& designer = f.Designer;
    // The states in the order the interface defines them, the class named in any letter case.
    EXPECT_EQ(designer.GetInterfaceStateNames(u"TStatusLight"), (std::vector<String>{u"Unlit", u"Lit"}));
    EXPECT_EQ(designer.GetInterfaceStateNames(u"tstatuslight"), (std::vector<String>{u"Unlit", u"Lit"}));
    EXPECT_TRUE(designer.GetInterfaceStateNames(u"TButton").empty());

    TCVNVisualDesignElement* light = f.Place(u"TStatusLight", 0, 0);
    ASSERT_TRUE(light);
    const TCVNInterfaceElement* lamp = light->FindByName(u"Lamp");
    ASSERT_TRUE(lamp);
    struct TCase {
        const char16_t* ClassName;
        const char16_t* State;
        bool Applied;
        const char16_t* Message;
        TCVNColor Lamp;
    };
    for (const TCase& c : {TCase{u"TStatusLight", u"Blinking", false, u"", LampRed},
                           TCase{u"", u"Lit", false, u"", LampRed},
                           TCase{u"TNoSuchControl", u"Lit", false,
                                 u"Warning: interface class \"TNoSuchControl\" not found and not applied", LampRed},
                           TCase{u"tstatuslight", u"LIT", true, u"", LampGreen}}) {
        f.Designer.Messages.clear();
        EXPECT_EQ(designer.ApplyInterface(light, c.ClassName, c.State, false, false), c.Applied)
            << StringToUTF8(c.ClassName) << "/" << StringToUTF8(c.State);
        EXPECT_EQ(f.Designer.Messages, String(c.Message).empty() ? std::vector<String>{} : std::vector<String>{c.Message});
        EXPECT_EQ(FillOf(lamp), c.Lamp) << StringToUTF8(c.ClassName) << "/" << StringToUTF8(c.State);
    }

    // Without an environment the designer cannot answer.
    TRecordingDesigner alone;
    for (const auto& call : std::vector<std::function<void()>>{
             [&] { alone.GetInterfaceStateNames(u"TStatusLight"); },
             [&] { alone.ApplyInterface(light, u"TStatusLight", u"Lit", false, false); }}) {
        try {
            call();
            ADD_FAILURE() << "no error";
        } catch (const Exception& e) {
            EXPECT_EQ(e.Message(), u"Environment not set for the designer");
        }
    }
}

TEST(CVNLibraryControls, AnObjectElementKeepsALibraryStringListThatTheDesignFileSaves)
{
    TControlsLibrary f;
    ASSERT_TRUE(f.Host) << f.Library.Messages();
    auto* object = dynamic_cast<TCVNObjectElement*>(f.Place(u"TPlugin", 30, 20));
    ASSERT_TRUE(object);
    // The element made a string list of the library, which the control's Params hands out to the designer.
    const std::shared_ptr<TCVNDesignInstance> params = object->Params();
    ASSERT_TRUE(params);
    EXPECT_EQ(params->ClassIdentifier(), u"TStringList");
    TCVNDesignInstance* plugin = object->ControllerValue();
    TCVNDesignProperty* property = PropertyNamed(*f.Host, plugin, u"Params");
    ASSERT_TRUE(property);
    EXPECT_EQ(property->GetInstanceValue(plugin), params);

    // Written through the instance bridge and saved with the control.
    f.Host->AddString(params.get(), u"src=movie.swf");
    f.Host->AddString(params.get(), u"loop=true");
    EXPECT_EQ(f.Host->GetStrings(params.get()), (std::vector<String>{u"src=movie.swf", u"loop=true"}));
    const std::string described = DescribeWithPython(f.Designer.SaveRootInstance(u"Form1"));
    const size_t line = described.find("\nTPlugin Plugin1 {");
    ASSERT_NE(line, std::string::npos) << described;
    EXPECT_NE(described.find("\"Params\": {\"Count\": 2, \"Strings\": [\"src=movie.swf\", \"loop=true\"]}", line),
              std::string::npos)
        << described;

    // The element frees the list when it goes; the designer then holds an adapter of nothing.
    f.Designer.FreeRootElement();
    EXPECT_EQ(params->ClassIdentifier(), u"");
    EXPECT_TRUE(f.Host->GetStrings(params.get()).empty());
    EXPECT_TRUE(f.Designer.Messages.empty()) << StringToUTF8(f.Designer.Messages.front());
}
