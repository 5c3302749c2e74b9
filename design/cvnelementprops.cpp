// The apply-properties mask of an interface element.
#include "design/cvnelementprops.h"

#include "design/cvnattributes_info.h"

namespace {

using namespace cvnprops;

// Row order is a contract: a TFlag value is used directly as the ordinal index of its row.
// epFontColor is 17, for instance, and counting from 0 row 17 is "FontColor". A new property
// therefore needs its row at the same position as its enumerator, and moving one without the other
// makes a flag act under a neighbour's name.
constexpr TCVNPropertyInfo ElementPropertiesInfo[] = {
    Boolean(u"Left", false, 0, u"Apply the Left property to any matching element names"),
    Boolean(u"Top", false, 0, u"Apply the Top property to any matching element names"),
    Boolean(u"Width", false, 0, u"Apply the Width property to any matching element names"),
    Boolean(u"Height", false, 0, u"Apply the Height property to any matching element names"),
    Boolean(u"AutoSize", false, 0, u"Apply the AutoSize property to any matching element names"),
    Boolean(u"Layout", false, 0, u"Apply the Layout properties to any matching element names"),
    Boolean(u"LayoutIndex", false, 0, u"Apply the LayoutIndex property to any matching element names"),
    Boolean(u"Visible", false, 0, u"Apply the Visible property to any matching element names"),
    Boolean(u"AlwaysOnTop", false, 0, u"Apply the AlwaysOnTop property to any matching element names"),
    Boolean(u"Background", false, 0, u"Apply the Background properties to any matching element names"),
    Boolean(u"Border", false, 0, u"Apply the Border properties to any matching element names"),
    Boolean(u"Constraints", false, 0, u"Apply the Constraints properties to any matching element names"),
    Boolean(u"Content", false, 0, u"Apply the Content property to any matching element names"),
    Boolean(u"Corners", false, 0, u"Apply the Corners properties to any matching element names"),
    Boolean(u"Cursor", false, 0, u"Apply the Cursor property to any matching element names"),
    Boolean(u"DisplayIndex", false, 0, u"Apply the DisplayIndex property to any matching element names"),
    Boolean(u"Font", false, 0,
            u"Apply the Font.Name and Font.GenericFamily propertes to any matching element names"),
    Boolean(u"FontColor", false, 0, u"Apply the Font.Color property to any matching element names"),
    Boolean(u"FontSize", false, 0, u"Apply the Font.Size property to any matching element names"),
    Boolean(u"FontStyle", false, 0, u"Apply the Font.Style property to any matching element names"),
    Boolean(u"Format", false, 0, u"Apply the Format properties to any matching element names"),
    Boolean(u"Padding", false, 0, u"Apply the Padding properties to any matching element names"),
    Boolean(u"Margins", false, 0, u"Apply the Margins properties to any matching element names"),
    Boolean(u"InsetShadow", false, 0, u"Apply the InsetShadow properties to any matching element names"),
    Boolean(u"OutsetShadow", false, 0, u"Apply the OutsetShadow properties to any matching element names"),
    Boolean(u"Opacity", false, 0, u"Apply the Opacity property to any matching element names"),
};
// Ties the table's length to the enum: epFlagCount is 26 and the rows run from 0 to 25, so a row
// or enumerator added alone stops the build. Only the count is compared, so the order still has to
// be checked by eye.
static_assert(std::size(ElementPropertiesInfo) == TCVNElementProperties::epFlagCount);

} // namespace

// The base class gets the table that gives the ordinals their names and defaults; the table has
// static storage, so it outlives every mask built on it. AElement is only stored here and not
// dereferenced.
TCVNElementProperties::TCVNElementProperties(TCVNInterfaceElement* AElement)
    : TCVNPersistentInterfaceObject(ElementPropertiesInfo), FElement(AElement)
{
}

// The copying is left to the base class, which works on the property values. FElement is no part
// of them, so a mask that takes over another's flags still belongs to its own element.
void TCVNElementProperties::Assign(const TCVNElementProperties& ASource) { AssignProperties(ASource); }
