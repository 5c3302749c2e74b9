// The design classes as programs of a design application see them: the generated unit of the native classes, a
// fixture unit of the component library that uses TElement (an interface element and a visual design element) and
// the designer as InterfaceManager.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>

#include "design/cvndesignlibrary.h"
#include "design/cvndesignregister.h"
#include "design/cvninstanceprop.h"
#include "design/cvnlibraryenv.h"
#include "design/cvnlibraryhost.h"
#include "designclasses_support.h"
#include "language/syntax/cvnruntimenodes.h"
#include "vm/cvnexeccontext.h"
#include "vm/cvnexternalvalue.h"
#include "vm/cvninstance.h"
#include "tests/cvntestutil.h"

namespace fs = std::filesystem;

namespace {

using cvntest::U8;

// The fixture library and the design-class fixture unit in a folder of their own, where the generated unit goes too.
class TDesignFolder {
public:
    TDesignFolder()
    {
        Path = fs::temp_directory_path() / ("cvn_design_classes_" + std::to_string(::getpid()) + "_" +
                                            std::to_string(Next++));
        fs::remove_all(Path);
        fs::create_directories(Path);
        for (const char* folder : {"library", "designclasses"})
            for (const auto& entry : fs::directory_iterator(fs::path(CVN_TEST_DATA_DIR) / folder))
                fs::copy_file(entry.path(), Path / entry.path().filename());
    }
    ~TDesignFolder()
    {
        std::error_code ignored;
        fs::remove_all(Path, ignored);
    }
    void Write(const std::string& AName, const std::u16string& AText) const
    {
        std::ofstream(Path / AName, std::ios::binary) << U8(AText);
    }
    fs::path Path;
    static inline int Next = 0;
};

std::string Messages(TCVNApplication& AApplication)
{
    std::string text;
    for (int32_t i = 0; i < AApplication.MessageCount(); ++i)
        if (AApplication.Message(i)->MessageType() >= cmtWarning)
            text += (AApplication.Message(i)->SourceUnit() ? U8(AApplication.Message(i)->SourceUnit()->Name()) : "") +
                    ":" + std::to_string(AApplication.Message(i)->Line()) + ":" +
                    U8(AApplication.Message(i)->MessageText()) + "\n";
    return text;
}

TCVNValue NilOwner()
{
    TCVNValue value;
    value.SetInstance(TCVNInstance{0, 0});
    return value;
}

// The client environment over the folder with the generated unit "DesignClasses" and the unit WebDesign.
struct TDesignBuilt {
    explicit TDesignBuilt(const TDesignFolder& AFolder)
    {
        Environment.Application()->SearchPaths()->AddPath(UTF8ToString(AFolder.Path.string()));
        Environment.SetOnError([this](const String& AText) { Errors.push_back(U8(AText)); });
        Environment.BuildApplication();
        Source = Environment.Application()->GenerateSource(u"DesignClasses");
        AFolder.Write("DesignClasses.kxs", Source);
        Environment.DesignLibrary()->AddUnit(u"WebDesign");
    }
    bool Compile()
    {
        try {
            if (!Environment.Application()->Compile(false))
                return false;
        } catch (const std::exception&) {
            std::cerr << Messages(*Environment.Application());
            throw;
        }
        Environment.Application()->Emit();
        Environment.InitializeExecution();
        return true;
    }
    TCVNInstanceValue* Create(std::u16string_view AClassName, std::u16string_view AName)
    {
        TCVNValue none;
        return Environment.CreateComponentInstance(NilOwner(), none, AClassName, AName);
    }
    TCVNClassPropertyDeclarationNode* Property(TCVNInstanceValue* AInstance, std::u16string_view AName)
    {
        return dynamic_cast<TCVNClassPropertyDeclarationNode*>(
            ClassDeclarationOf(AInstance->ClassTypeDeclaration())->FindPropertyDeclaration(AName));
    }
    TCVNValue Read(TCVNInstanceValue* AInstance, std::u16string_view AName)
    {
        TCVNValue value;
        EXPECT_TRUE(Environment.GetInstanceProperty(AInstance, Property(AInstance, AName), &value)) << U8(AName);
        return value;
    }
    void WriteObject(TCVNInstanceValue* AInstance, std::u16string_view AName, TNativeObject* AObject)
    {
        TCVNValue value;
        SetLiveObject(value, AObject);
        EXPECT_TRUE(Environment.SetInstanceProperty(AInstance, Property(AInstance, AName), &value)) << U8(AName);
    }
    TCVNClientDesignEnvironment Environment;
    std::vector<std::string> Errors;
    String Source;
};

} // namespace

TEST(CVNDesignClasses, GeneratedUnitNamesTheDesignClassesAsTheLibraryDoes)
{
    TDesignFolder folder;
    TDesignBuilt built(folder);
    const std::string source = U8(built.Source);
    // Attributes expose the members they declare themselves: TMargins adds nothing to TBoundingAttribute.
    for (const char* text :
         {"external TElementAttribute = class", "external TBoundingAttribute = class(TElementAttribute)",
          "external TMargins = class(TBoundingAttribute)", "external TFont = class(TElementAttribute)",
          "property Size: Integer read write;", "property Style: TFontStyle read;",
          "external TContentAlignment = (caLeft, caCenter, caRight);", "external TElements = class",
          "external TElement = class", "property Font: TFont read;", "property Parent: TElement read write;",
          "property TagName: String read;", "procedure ScrollBy(const AX: Integer; const AY: Integer);",
          "property InputValue: String read write;", "property InputType: TTextInputType read write;",
          "external TTextInputType = (tiNone, tiEmail, tiNumber, tiURL);",
          "property PlaybackRate: Double read write;", "property ReadyState: TMediaReadyState read;",
          "external TDivElement = class(TElement)", "external TTextInputElement = class(TInputElement)",
          "external TInterfaceManager = class", "property RootElement: TElement read;",
          "external InterfaceManager: TInterfaceManager;", "procedure Submit;",
          "function CanPlayMedia(const MIMEType: String): TCanPlayMedia;", "procedure FormatLink(const AURL: String);",
          "procedure LockAllElements(const ALockModes: Integer; const IncludeRoot: Boolean);",
          "property LockModes: Integer read write;", "external TCVNEventManager = class",
          "property CaptureElement: TElement read;", "external EventManager: TCVNEventManager;",
          "const SortList: Boolean): array of String;", "procedure SelectPriorTabElement(",
          "procedure LockElements(const AParent: TElement; const ALockModes: Integer;",
          "procedure InitializeControllerInterfaces(const ANamed: Boolean);", "property Controller: TObject read write;",
          "property Params: TObject read;"})
        EXPECT_NE(source.find(text), std::string::npos) << text << "\n" << source;
    const size_t margins = source.find("external TMargins = class");
    EXPECT_EQ(source.substr(margins, source.find("end;", margins) - margins).find("property"), std::string::npos);
    const size_t textInput = source.find("external TTextInputElement = class(TInputElement)");
    ASSERT_NE(textInput, std::string::npos);
    EXPECT_EQ(source.substr(textInput, source.find("end;", textInput) - textInput).find("InputValue"),
              std::string::npos);
    // The interface element is no class of its own in programs.
    EXPECT_EQ(source.find("TCVNInterfaceElement"), std::string::npos);
    EXPECT_EQ(source.find("TCVNVisualDesignElement"), std::string::npos);

    // The server environment registers them too, with its request manager beside the designer.
    TCVNServerDesignEnvironment server;
    const std::string serverSource = U8(server.Application()->GenerateSource(u"ServerClasses"));
    for (const char* text : {"external TElement = class", "external TInterfaceManager = class",
                             "external InterfaceManager: TInterfaceManager;",
                             "external RequestManager: TWebServerRequestManager;"})
        EXPECT_NE(serverSource.find(text), std::string::npos) << text;
}

TEST(CVNDesignClasses, LibraryCodeUsesElementsAttributesAndTheInterfaceManager)
{
    TDesignFolder folder;
    TDesignBuilt built(folder);
    ASSERT_TRUE(built.Compile()) << Messages(*built.Environment.Application()) << U8(built.Source);
    TCVNInstanceValue* probe = built.Create(u"TDesignProbe", u"Probe1");
    ASSERT_NE(probe, nullptr);

    // A TElement holds a plain interface element: its attributes are written through the element.
    std::unique_ptr<TNativeObject> element = NewTestInterfaceElement(u"Panel1");
    built.WriteObject(probe, u"Target", element.get());
    EXPECT_EQ(U8(built.Read(probe, u"TargetName").GetAsString()), "Panel1");
    EXPECT_EQ(U8(built.Read(probe, u"TargetInfo").GetAsString()), "Panel1 2 20 120 3");
    EXPECT_EQ(TestElementFontSize(element.get()), 20);
    EXPECT_EQ(TestElementWidth(element.get()), 120);
    EXPECT_EQ(TestElementMarginLeft(element.get()), 3);
    SetTestElementAlignment(element.get(), 2);
    EXPECT_EQ(built.Read(probe, u"Alignment").GetAsInteger(), 2);

    // ... and a visual design element of the designer's tree; the designer is the global InterfaceManager.
    TTestDesignerPtr designer = NewTestDesigner(u"Form1", u"Element1", &built.Environment.DesignHost());
    built.Environment.SetActiveDesigner(designer.get());
    built.WriteObject(probe, u"Target", TestRootElement(designer.get()));
    EXPECT_EQ(U8(built.Read(probe, u"TargetName").GetAsString()), "Form1");
    EXPECT_EQ(U8(built.Read(probe, u"ManagerInfo").GetAsString()),
              "Form1 Element1 Element2 150 selected Element2 2 measured");
    EXPECT_EQ(TestDesignerZoom(designer.get()), 150);
    EXPECT_TRUE(built.Errors.empty()) << built.Errors.front();

    // Library code creates elements by class name (any case), calls the form's design no-ops, lists names, locks
    // every element (a set crosses as the integer of its members' bits) and reads the event manager.
    // Canvas1 is locked against selection and insertion (40); the root keeps no-delete and no-copy (20); both get
    // no-move (1); the library references no control interfaces.
    EXPECT_EQ(U8(built.Read(probe, u"DesignerOps").GetAsString()),
              "canvas form 40 Timer1 Canvas1 Element1 Element2 Form1 Form1x Timer1 21 41 notarget 0 video cannot div");
    EXPECT_TRUE(built.Errors.empty()) << built.Errors.front();
    // A lock set round trip: LockElements adds the modes to the element, LockModes reads them back.
    built.WriteObject(probe, u"Target", TestRootElement(designer.get()));
    TCVNValue locks(int64_t(2 | 8));
    EXPECT_TRUE(built.Environment.SetInstanceProperty(probe, built.Property(probe, u"Locks"), &locks));
    EXPECT_EQ(built.Read(probe, u"Locks").GetAsInteger(), 21 | 2 | 8);
    // Lock modes beyond the six members are refused, not stored.
    TCVNValue bad(int64_t(64));
    EXPECT_FALSE(built.Environment.SetInstanceProperty(probe, built.Property(probe, u"Locks"), &bad));
    EXPECT_EQ(built.Read(probe, u"Locks").GetAsInteger(), 21 | 2 | 8);
    built.Errors.clear();

    // A library timer keeps the method value it was given and hands it to the designer's library caller each
    // time its interval has passed; FreeTimer ends it.
    std::vector<std::string> calls;
    SetDesignerMethodCaller(*designer, [&calls](const TNativeValue& AMethod, String&) {
        calls.push_back(U8(AMethod.AsString()));
        return true;
    });
    const int32_t timer = CreateTestTimer(designer.get(), TNativeValue::FromString(u"Tick"), 100);
    ASSERT_GT(timer, 0);
    ProcessTestDesignerTimers(designer.get(), 60);
    EXPECT_TRUE(calls.empty());
    ProcessTestDesignerTimers(designer.get(), 60);
    ProcessTestDesignerTimers(designer.get(), 100);
    EXPECT_EQ(calls, (std::vector<std::string>{"Tick", "Tick"}));
    FreeTestTimer(designer.get(), timer);
    FreeTestTimer(designer.get(), timer); // an unknown handle is ignored
    ProcessTestDesignerTimers(designer.get(), 500);
    EXPECT_EQ(calls.size(), 2u);

    // Without a designer InterfaceManager is nil: the failing call is reported, nothing escapes.
    built.Environment.SetActiveDesigner(nullptr);
    TCVNValue value;
    EXPECT_FALSE(built.Environment.GetInstanceProperty(probe, built.Property(probe, u"ManagerInfo"), &value));
    EXPECT_FALSE(built.Errors.empty());
    built.Environment.DestroyComponentInstance(probe);
}

TEST(CVNDesignClasses, LibraryTimersRunTheMethodValueTheyWereGiven)
{
    // Library code hands CreateTimer a method value, once from a field of a method type and once as the method's
    // name; the environment's designer runs it through the library's execution context when the timer fires.
    TDesignFolder folder;
    TDesignBuilt built(folder);
    ASSERT_TRUE(built.Compile()) << Messages(*built.Environment.Application()) << U8(built.Source);
    TCVNInstanceValue* probe = built.Create(u"TTimerProbe", u"Timers1");
    ASSERT_NE(probe, nullptr);
    TTestDesignerPtr designer = NewTestDesigner(u"Form1", u"Element1");
    built.Environment.SetActiveDesigner(designer.get());
    const std::string started = U8(built.Read(probe, u"Started").GetAsString());
    ASSERT_TRUE(built.Errors.empty()) << built.Errors.front();
    EXPECT_NE(started.find(' '), std::string::npos) << started;
    EXPECT_EQ(built.Read(probe, u"Ticks").GetAsInteger(), 0);
    ProcessTestDesignerTimers(designer.get(), 100); // the first fires
    EXPECT_EQ(built.Read(probe, u"Ticks").GetAsInteger(), 1);
    ProcessTestDesignerTimers(designer.get(), 150); // both fire
    EXPECT_EQ(built.Read(probe, u"Ticks").GetAsInteger(), 3);
    EXPECT_TRUE(built.Errors.empty()) << built.Errors.front();
    built.Environment.SetActiveDesigner(nullptr);
    designer.reset();
    built.Environment.DestroyComponentInstance(probe);
}

// ---- Design properties of native objects ----------------------------------------------------------------------------

namespace {

std::vector<std::string> Names(TCVNDesignExternalProperties* AList)
{
    std::vector<std::string> names;
    for (int32_t i = 0; i < AList->Count(); ++i)
        names.push_back(U8(AList->GetProperty(i)->Name()));
    return names;
}

// A native class with a set property, described for this test only.
class TSetHolder : public TNativeObject {
public:
    int64_t Bits = 0;
};

const TNativeClassType& SetHolderClass()
{
    static const TNativeClassType& type = [] () -> const TNativeClassType& {
        TNativeClassType& holder =
            SharedNativeReflection().DefineClass<TSetHolder>(u"TSetHolder", &typeid(TNativeObject));
        TNativeProperty property;
        property.Name = u"Flags";
        property.Visibility = nvPublished;
        property.Type = NativeTypes::Set(u"TFlags");
        property.Getter = [](const TNativeReceiver& R) {
            return TNativeValue::FromInteger(dynamic_cast<TSetHolder&>(*R.Instance).Bits);
        };
        property.Setter = [](const TNativeReceiver& R, const TNativeValue& V) {
            dynamic_cast<TSetHolder&>(*R.Instance).Bits = V.AsInteger();
        };
        holder.AddProperty(std::move(property));
        return holder;
    }();
    return type;
}

} // namespace

TEST(CVNDesignExternalProperties, AttributesThroughTheReflectionRegistry)
{
    TCVNClientDesignEnvironment env;
    std::unique_ptr<TNativeObject> element = NewTestInterfaceElement(u"Panel1");
    TNativeObject* font = TestElementFont(element.get());
    TCVNDesignExternalProperties* sorted = env.GetExternalProperties(font, true);
    TCVNDesignExternalProperties* unsorted = env.GetExternalProperties(font, false);
    ASSERT_TRUE(sorted && unsorted);
    EXPECT_EQ(env.GetExternalProperties(font, true), sorted); // cached
    EXPECT_NE(sorted, unsorted);
    // Both caches hold name-ordered lists.
    EXPECT_EQ(Names(sorted), Names(unsorted));
    const std::vector<std::string> names = Names(sorted);
    for (size_t i = 1; i < names.size(); ++i)
        EXPECT_LT(CompareText(UTF8ToString(names[i - 1]), UTF8ToString(names[i])), 0);
    EXPECT_EQ(env.GetExternalProperties(nullptr, true), nullptr);

    // An integer: the attribute's own value, range, description and default.
    TCVNDesignExternalProperty* size = sorted->Find(u"size");
    ASSERT_NE(size, nullptr);
    EXPECT_EQ(size->DataType(), ddtInteger);
    EXPECT_EQ(size->MinValue(), INT32_MIN);
    EXPECT_EQ(size->MaxValue(), INT32_MAX);
    EXPECT_TRUE(size->IsExternal());
    EXPECT_FALSE(size->IsReadOnly());
    EXPECT_EQ(U8(size->ParentClassName()), "TCVNFont");
    EXPECT_EQ(U8(size->DefinedClassName()), "TCVNFont");
    EXPECT_EQ(size->GetIntegerValue(font), 16);
    EXPECT_TRUE(size->IsDefault(font));
    size->SetIntegerValue(font, 20);
    EXPECT_EQ(TestElementFontSize(element.get()), 20);
    EXPECT_FALSE(size->IsDefault(font));
    EXPECT_FALSE(sorted->IsDefault(font));
    EXPECT_EQ(U8(size->GetDescription(font)), "Specifies the font size, in pixels");
    size->SetToDefault(font); // the whole font
    EXPECT_EQ(TestElementFontSize(element.get()), 16);
    EXPECT_TRUE(sorted->IsDefault(font));

    // A part: read-only object property of its attribute class.
    TCVNDesignExternalProperty* style = sorted->Find(u"Style");
    ASSERT_NE(style, nullptr);
    EXPECT_EQ(style->DataType(), ddtInstance);
    EXPECT_EQ(U8(style->TypeName()), "TCVNFontStyle");
    EXPECT_TRUE(style->IsReadOnly());
    EXPECT_NE(style->GetInstanceValue(font), nullptr);
    EXPECT_TRUE(style->IsInstanceOf(u"TCVNFontStyle"));
    EXPECT_TRUE(style->IsInstanceOf(u"tcvnelementattribute"));
    EXPECT_TRUE(style->InheritsFrom(u"TObject"));
    EXPECT_FALSE(style->InheritsFrom(u"TCVNFont"));
    EXPECT_FALSE(size->IsInstanceOf(u"TObject"));

    // An enumeration: names, values and the range message before anything is written.
    TNativeObject* format = TestElementFormat(element.get());
    TCVNDesignExternalProperty* alignment = env.GetExternalProperties(format, true)->Find(u"Alignment");
    ASSERT_NE(alignment, nullptr);
    EXPECT_EQ(alignment->DataType(), ddtEnumeration);
    EXPECT_EQ(alignment->MinValue(), 0);
    EXPECT_EQ(alignment->MaxValue(), 2);
    EXPECT_EQ(U8(alignment->GetEnumName(1)), "caCenter");
    EXPECT_EQ(U8(alignment->GetEnumName(3)), "");
    EXPECT_EQ(alignment->GetEnumValue(u"CARIGHT"), 2);
    EXPECT_EQ(alignment->GetEnumValue(u"caNowhere"), -1);
    alignment->SetIntegerValue(format, 2);
    EXPECT_EQ(alignment->GetIntegerValue(format), 2);
    try {
        alignment->SetIntegerValue(format, 3);
        ADD_FAILURE() << "no range error";
    } catch (const Exception& e) {
        EXPECT_EQ(U8(e.Message()), "The property value must be between 0 and 2");
    }
    EXPECT_EQ(alignment->GetIntegerValue(format), 2);

    // Boolean flags of the apply-properties mask; a colour is a 64-bit integer.
    TNativeObject* mask = TestElementMask(element.get());
    TCVNDesignExternalProperty* left = env.GetExternalProperties(mask, false)->Find(u"Left");
    ASSERT_NE(left, nullptr);
    EXPECT_EQ(left->DataType(), ddtBoolean);
    EXPECT_EQ(U8(left->GetEnumName(1)), "True");
    left->SetIntegerValue(mask, 1);
    EXPECT_EQ(left->GetIntegerValue(mask), 1);
    TCVNDesignExternalProperty* color = sorted->Find(u"Color");
    ASSERT_NE(color, nullptr);
    EXPECT_EQ(color->DataType(), ddtInt64);
    color->SetIntegerValue(font, 0xFF00FF00);
    EXPECT_EQ(color->GetIntegerValue(font), 0xFF00FF00);
    EXPECT_FALSE(color->EqualTo(*size));
    EXPECT_TRUE(color->EqualTo(*env.GetExternalProperties(font, false)->Find(u"color")));

    // Margins inherit Left from the bounding attribute, which first publishes it.
    TNativeObject* margins = TestElementMargins(element.get());
    TCVNDesignExternalProperty* marginLeft = env.GetExternalProperties(margins, true)->Find(u"Left");
    ASSERT_NE(marginLeft, nullptr);
    EXPECT_EQ(U8(marginLeft->ParentClassName()), "TCVNMargins");
    EXPECT_EQ(U8(marginLeft->DefinedClassName()), "TCVNBoundingAttribute");
    EXPECT_THROW(marginLeft->SetStrValue(margins, u"wide"), EReflectionError); // the registry's own error
    EXPECT_EQ(TestElementMarginLeft(element.get()), 0);

    // Rebuilding the application keeps the native lists; clearing them too builds them again.
    env.ClearPropertiesCache(false);
    EXPECT_EQ(env.GetExternalProperties(font, true), sorted);
    env.ClearPropertiesCache(true);
    EXPECT_EQ(Names(env.GetExternalProperties(font, true)), names);
}

TEST(CVNDesignExternalProperties, SetsSkipTheRangeAndOtherObjectsHaveNoDefaults)
{
    TCVNClientDesignEnvironment env;
    const TNativeClassType& holderClass = SetHolderClass();
    TSetHolder holder;
    TCVNDesignExternalProperties* list = env.GetExternalProperties(&holder, true);
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->ClassType(), &holderClass);
    TCVNDesignExternalProperty* flags = list->Find(u"Flags");
    ASSERT_NE(flags, nullptr);
    EXPECT_EQ(flags->DataType(), ddtSet);
    flags->SetIntegerValue(&holder, 1000); // no range test for sets
    EXPECT_EQ(holder.Bits, 1000);
    flags->SetStrValue(&holder, u"[0, 3]");
    EXPECT_EQ(holder.Bits, 9);
    EXPECT_EQ(U8(flags->GetStrValue(&holder)), "[0,3]");
    EXPECT_THROW(flags->SetStrValue(&holder, u"[64]"), EReflectionError);
    EXPECT_EQ(holder.Bits, 9);
    // Not an interface object: never default, no description, SetToDefault leaves it alone.
    EXPECT_FALSE(flags->IsDefault(&holder));
    EXPECT_EQ(U8(flags->GetDescription(&holder)), "");
    flags->SetToDefault(&holder);
    EXPECT_EQ(holder.Bits, 9);
}

// ---- Defaults, descriptions and values of library properties --------------------------------------------------------

TEST(CVNDesignInstanceProperties, DefaultAndDescriptionExpressions)
{
    TDesignFolder folder;
    TDesignBuilt built(folder);
    ASSERT_TRUE(built.Compile()) << Messages(*built.Environment.Application());
    TCVNLibraryDesignEnvironment& env = built.Environment;
    TCVNInstanceValue* defaults = built.Create(u"TDefaults", u"D1");
    TCVNInstanceValue* more = built.Create(u"TMoreDefaults", u"M1");
    ASSERT_TRUE(defaults && more);
    TCVNInstanceProperties* list = env.GetProperties(defaults, true);
    TCVNInstanceProperty* count = list->Find(u"Count");
    TCVNInstanceProperty* title = list->Find(u"Title");
    TCVNInstanceProperty* plain = list->Find(u"Plain");
    ASSERT_TRUE(count && title && plain);

    // With a default expression the value is compared with it and reset to it.
    EXPECT_EQ(count->GetIntegerValue(defaults), 0);
    EXPECT_FALSE(count->IsDefault(defaults));
    count->SetToDefault(defaults);
    EXPECT_EQ(count->GetIntegerValue(defaults), 5);
    EXPECT_TRUE(count->IsDefault(defaults));
    EXPECT_FALSE(title->IsDefault(defaults));
    title->SetToDefault(defaults);
    EXPECT_EQ(U8(title->GetStrValue(defaults)), "Untitled");
    EXPECT_TRUE(title->IsDefault(defaults));
    // Without one: by base type.
    EXPECT_TRUE(plain->IsDefault(defaults));
    plain->SetIntegerValue(defaults, 4);
    EXPECT_FALSE(plain->IsDefault(defaults));
    plain->SetToDefault(defaults);
    EXPECT_EQ(plain->GetIntegerValue(defaults), 0);

    EXPECT_EQ(U8(count->GetDescription(defaults)), "How many items");
    EXPECT_EQ(U8(plain->GetDescription(defaults)), "");
    EXPECT_TRUE(built.Errors.empty()) << built.Errors.front();

    // The direct evaluation of a missing expression reports it and leaves the value undefined.
    TCVNValue value;
    value.SetInteger(3);
    EXPECT_FALSE(env.EvaluatePropertyDefault(plain->PropertyDeclaration(), value));
    EXPECT_TRUE(value.IsUndefined());
    ASSERT_EQ(built.Errors.size(), 1u);
    EXPECT_NE(built.Errors[0].find("Error getting the Plain property default value"), std::string::npos)
        << built.Errors[0];
    EXPECT_FALSE(env.EvaluatePropertyDescription(plain->PropertyDeclaration(), value));
    EXPECT_NE(built.Errors.back().find("Error getting the Plain property description"), std::string::npos);
    built.Errors.clear();

    // A descendant's override brings its own default; the property was first declared by TDefaults.
    TCVNInstanceProperty* moreCount = env.GetProperties(more, true)->Find(u"Count");
    ASSERT_NE(moreCount, nullptr);
    EXPECT_EQ(U8(moreCount->ParentClassName()), "TMoreDefaults");
    EXPECT_EQ(U8(moreCount->DefinedClassName()), "TDefaults");
    EXPECT_EQ(U8(count->DefinedClassName()), "TDefaults");
    EXPECT_EQ(U8(list->Find(u"Name")->DefinedClassName()), "TComponent");
    moreCount->SetToDefault(more);
    EXPECT_EQ(moreCount->GetIntegerValue(more), 7);
    EXPECT_EQ(U8(moreCount->GetDescription(more)), "How many items");

    // Variants are not edited here.
    EXPECT_EQ(count->GetVarValue(defaults).GetAsInteger(), 1);
    count->SetVarValue(defaults, value);
    EXPECT_EQ(count->GetIntegerValue(defaults), 5);
    EXPECT_FALSE(count->IsExternal());
    EXPECT_TRUE(built.Errors.empty()) << built.Errors.front();
    env.DestroyComponentInstance(more);
    env.DestroyComponentInstance(defaults);
}

TEST(CVNDesignInstanceProperties, InstanceAndNativeObjectValues)
{
    TDesignFolder folder;
    TDesignBuilt built(folder);
    ASSERT_TRUE(built.Compile()) << Messages(*built.Environment.Application());
    TCVNLibraryDesignEnvironment& env = built.Environment;
    TCVNInstanceValue* first = built.Create(u"TDefaults", u"D1");
    TCVNInstanceValue* second = built.Create(u"TDefaults", u"D2");
    ASSERT_TRUE(first && second);
    TCVNInstanceProperties* list = env.GetProperties(first, false);

    // A library instance: handle and version written, nil as (0, 0).
    TCVNInstanceProperty* buddy = list->Find(u"Buddy");
    ASSERT_NE(buddy, nullptr);
    EXPECT_FALSE(buddy->IsExternalClassType());
    buddy->SetInstanceValue(first, second);
    EXPECT_EQ(buddy->GetInstanceValue(first), second);
    buddy->SetInstanceValue(first, static_cast<TCVNInstanceValue*>(nullptr));
    EXPECT_EQ(buddy->GetInstanceValue(first), nullptr);

    // A native attribute: the object itself; its defaults are the attribute's.
    TCVNInstanceProperty* font = list->Find(u"Font");
    ASSERT_NE(font, nullptr);
    EXPECT_EQ(font->DataType(), ddtInstance);
    EXPECT_TRUE(font->IsExternalClassType());
    EXPECT_EQ(font->GetExternalInstanceValue(first), nullptr);
    EXPECT_TRUE(font->IsDefault(first));
    std::unique_ptr<TNativeObject> element = NewTestInterfaceElement(u"Panel1");
    TNativeObject* nativeFont = TestElementFont(element.get());
    font->SetInstanceValue(first, nativeFont);
    EXPECT_EQ(font->GetExternalInstanceValue(first), nativeFont);
    EXPECT_TRUE(font->IsDefault(first));
    env.GetExternalProperties(nativeFont, true)->Find(u"Size")->SetIntegerValue(nativeFont, 30);
    EXPECT_FALSE(font->IsDefault(first));
    font->SetToDefault(first);
    EXPECT_EQ(TestElementFontSize(element.get()), 16);
    EXPECT_TRUE(font->IsDefault(first));
    // The other properties' values are no native objects: the conversion error.
    EXPECT_THROW(list->Find(u"Title")->GetExternalInstanceValue(first), Exception);
    EXPECT_TRUE(built.Errors.empty()) << built.Errors.front();
    font->SetInstanceValue(first, static_cast<TNativeObject*>(nullptr));
    env.DestroyComponentInstance(second);
    env.DestroyComponentInstance(first);
}
