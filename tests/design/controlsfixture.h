// The client library with the fixture controls (tests/design/data/controls) compiled in its environment, and a
// designer working in it on a form: a 200 x 100 root element bound to a running TForm of the library.
#pragma once

#include <gtest/gtest.h>

#include "designfakes.h"
#include "libraryfixture.h"

namespace designtest {

// The design property of that name of a library instance, through the designer's interface (nullptr: none).
inline TCVNDesignProperty* PropertyNamed(TCVNDesignEnvironment& AHost, TCVNDesignInstance* AInstance,
                                         std::u16string_view AName)
{
    for (TCVNDesignProperty* property : AHost.GetProperties(AInstance)) {
        if (property->Name() == AName)
            return property;
    }
    return nullptr;
}

struct TControlsLibrary {
    TControlsLibrary() : Library(false, true)
    {
        if (!Library.Ok())
            return;
        Host = &Library.Host(&Designer);
        Designer.SetEnvironment(Host);
        Root = Designer.CreateRootElement(u"Form1");
        InsideUpdate(*Root, [this] {
            Root->SetWidth(200);
            Root->SetHeight(100);
        });
        Designer.SetRootClassName(u"TForm");
        Designer.CreateRootInstance(u"Form1", false);
        Root->SetController(Designer.RootController());
    }
    ~TControlsLibrary()
    {
        if (Host)
            Designer.DestroyRootInstance();
    }
    TControlsLibrary(const TControlsLibrary&) = delete;
    TControlsLibrary& operator=(const TControlsLibrary&) = delete;

    // A control of the library placed on the form at (ALeft, ATop) as the user places one; its element (nullptr when
    // the library made none).
    TCVNVisualDesignElement* Place(std::u16string_view AClassName, int32_t ALeft, int32_t ATop)
    {
        std::shared_ptr<TCVNDesignInstance> instance =
            Designer.CreateInstanceAt(Root, AClassName, u"", ALeft, ATop, 0, 0, false, false);
        if (!instance)
            return nullptr;
        return dynamic_cast<TCVNVisualDesignElement*>(Root->FindByInstanceName(instance->GetComponentName()));
    }

    TCompiledLibrary Library;
    TRecordingDesigner Designer;
    TCVNDesignEnvironment* Host = nullptr;
    TCVNVisualDesignElement* Root = nullptr;
};

} // namespace designtest
