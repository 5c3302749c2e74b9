// The designer's property adapter of a library environment hands a native attribute (a font held by a library
// component) to the designer as the attribute object itself, so the design file saves and reads it; a library object
// property stays an instance value.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "design/cvndesignenvironment.h"
#include "design/cvndesignhost.h"
#include "design/cvndesignlibrary.h"
#include "design/cvninstanceprop.h"
#include "design/cvnlibraryenv.h"
#include "design/cvnlibraryhost.h"
#include "designclasses_support.h"
#include "vm/cvninstance.h"

namespace fs = std::filesystem;

TEST(CVNLibraryDesignHost, NativeAttributePropertiesReachTheDesignerAsAttributes)
{
    // The fixture library, the design-class unit and the generated unit of the native classes in one folder.
    const fs::path folder = fs::temp_directory_path() / ("cvn_library_attr_" + std::to_string(::getpid()));
    fs::remove_all(folder);
    fs::create_directories(folder);
    for (const char* data : {"library", "designclasses"})
        for (const auto& entry : fs::directory_iterator(fs::path(CVN_TEST_DATA_DIR) / data))
            fs::copy_file(entry.path(), folder / entry.path().filename());
    {
        TCVNClientDesignEnvironment env;
        std::vector<String> errors;
        env.SetOnError([&](const String& AText) { errors.push_back(AText); });
        env.Application()->SearchPaths()->AddPath(UTF8ToString(folder.string()));
        env.BuildApplication();
        std::ofstream(folder / "DesignClasses.kxs", std::ios::binary)
            << StringToUTF8(env.Application()->GenerateSource(u"DesignClasses"));
        env.DesignLibrary()->AddUnit(u"WebDesign");
        ASSERT_TRUE(env.Application()->Compile(false));
        env.Application()->Emit();
        env.InitializeExecution();

        TCVNValue owner;
        owner.SetInstance(TCVNInstance{0, 0});
        TCVNValue parent;
        TCVNInstanceValue* first = env.CreateComponentInstance(owner, parent, u"TDefaults", u"D1");
        TCVNInstanceValue* second = env.CreateComponentInstance(owner, parent, u"TDefaults", u"D2");
        ASSERT_TRUE(first && second);
        TCVNLibraryDesignHost& host = env.DesignHost();
        std::shared_ptr<TCVNDesignInstance> adapter = host.Wrap(first);
        TCVNDesignProperty* font = nullptr;
        TCVNDesignProperty* buddy = nullptr;
        for (TCVNDesignProperty* property : host.GetProperties(adapter.get())) {
            if (property->Name() == u"Font")
                font = property;
            if (property->Name() == u"Buddy")
                buddy = property;
        }
        ASSERT_TRUE(font && buddy);
        EXPECT_EQ(font->DataType(), ddtInstance);

        // No font held: no attribute, and no library instance either.
        EXPECT_EQ(font->GetAttributeValue(adapter.get()), nullptr);
        EXPECT_EQ(font->GetInstanceValue(adapter.get()), nullptr);
        // A native font held: the attribute object itself.
        std::unique_ptr<TNativeObject> element = NewTestInterfaceElement(u"Panel1");
        TNativeObject* nativeFont = TestElementFont(element.get());
        ASSERT_NE(DesignAttributeOf(nativeFont), nullptr);
        TCVNInstanceProperty* libraryFont = env.GetProperties(first, false)->Find(u"Font");
        libraryFont->SetInstanceValue(first, nativeFont);
        EXPECT_EQ(font->GetAttributeValue(adapter.get()), DesignAttributeOf(nativeFont));
        EXPECT_EQ(font->GetInstanceValue(adapter.get()), nullptr);
        // A native object that is no attribute (the element itself) is not handed over as one.
        EXPECT_EQ(DesignAttributeOf(element.get()), nullptr);

        // A library object property is an instance, never an attribute.
        env.GetProperties(first, false)->Find(u"Buddy")->SetInstanceValue(first, second);
        EXPECT_EQ(buddy->GetAttributeValue(adapter.get()), nullptr);
        std::shared_ptr<TCVNDesignInstance> held = buddy->GetInstanceValue(adapter.get());
        ASSERT_TRUE(held);
        EXPECT_EQ(TCVNLibraryDesignHost::ValueOf(held.get()), second);
        EXPECT_TRUE(errors.empty()) << StringToUTF8(errors.front());

        libraryFont->SetInstanceValue(first, static_cast<TNativeObject*>(nullptr));
        env.GetProperties(first, false)->Find(u"Buddy")->SetInstanceValue(first, static_cast<TCVNInstanceValue*>(nullptr));
        held.reset();
        adapter.reset();
        env.DestroyComponentInstance(second);
        env.DestroyComponentInstance(first);
    }
    std::error_code ignored;
    fs::remove_all(folder, ignored);
}
