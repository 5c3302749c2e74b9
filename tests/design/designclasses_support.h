// The designer's objects for tests on the virtual-machine side of the design host: the element model and the
// language declare enumerators of the same names, so those tests reach the designer and its elements only here.
#pragma once

#include <memory>
#include <string_view>

#include "foundation/cvnstring.h"
#include "platform/reflection.h"

class TCVNDesigner;
class TCVNDesignEnvironment;

// A designer whose root element has the given name and one child (a visual design element) named AChildName.
struct TCVNDesignerDeleter {
    void operator()(TCVNDesigner* ADesigner) const;
};
using TTestDesignerPtr = std::unique_ptr<TCVNDesigner, TCVNDesignerDeleter>;
// The designer works in AEnvironment (none when nullptr).
TTestDesignerPtr NewTestDesigner(std::u16string_view ARootName, std::u16string_view AChildName,
                                 TCVNDesignEnvironment* AEnvironment = nullptr);
TNativeObject* TestDesignerAsObject(TCVNDesigner* ADesigner);
TNativeObject* TestRootElement(TCVNDesigner* ADesigner);
int32_t TestDesignerZoom(TCVNDesigner* ADesigner);
// The designer's CreateTimer and FreeTimer as programs call them (through the reflection registry).
int32_t CreateTestTimer(TCVNDesigner* ADesigner, const TNativeValue& AHandler, int32_t AInterval);
void FreeTestTimer(TCVNDesigner* ADesigner, int32_t AID);
// Lets AElapsed milliseconds pass for the designer's timers.
void ProcessTestDesignerTimers(TCVNDesigner* ADesigner, int64_t AElapsed);

// A plain interface element (not of the designer's tree) with two children; owned by the caller.
std::unique_ptr<TNativeObject> NewTestInterfaceElement(std::u16string_view AName);
// Facts of an element for the checks.
int32_t TestElementFontSize(TNativeObject* AElement);
int32_t TestElementWidth(TNativeObject* AElement);
int32_t TestElementMarginLeft(TNativeObject* AElement);
void SetTestElementAlignment(TNativeObject* AElement, int32_t AAlignment);
// The element's font and its apply-properties mask, as native objects.
TNativeObject* TestElementFont(TNativeObject* AElement);
TNativeObject* TestElementMask(TNativeObject* AElement);
TNativeObject* TestElementMargins(TNativeObject* AElement);
TNativeObject* TestElementFormat(TNativeObject* AElement);
