// The generic operations of the interface objects over their property tables, and the attribute base.
#include "design/cvnattributes.h"

#include "design/cvnelement.h"

// ---- Persistent interface objects -----------------------------------------------------------------------------------

TCVNPersistentInterfaceObject::TCVNPersistentInterfaceObject(std::span<const TCVNPropertyInfo> AInfo)
    : FInfo(AInfo), FValues(AInfo.size()), FParts(AInfo.size())
{
    // Values are written straight into FValues, since a virtual call during construction would not
    // reach the derived class. Part slots start out null.
    for (size_t i = 0; i < AInfo.size(); ++i) {
        FValues[i].Ordinal = AInfo[i].Default;
        FValues[i].Text = String(AInfo[i].DefaultText);
    }
}

void TCVNPersistentInterfaceObject::SetPart(int AIndex, std::unique_ptr<TCVNPersistentInterfaceObject> APart)
{
    // Takes ownership and destroys any part held before; the index is not checked. Each pkPart
    // slot must be filled before the object is compared, reset, loaded or saved, because those
    // operations use the part without a null test.
    FParts[static_cast<size_t>(AIndex)] = std::move(APart);
}

int TCVNPersistentInterfaceObject::FindProperty(std::u16string_view AName) const
{
    // The position found is valid for FInfo, FValues and FParts alike, as the three run in
    // parallel.
    for (size_t i = 0; i < FInfo.size(); ++i) {
        if (SameText(FInfo[i].Name, AName))
            return static_cast<int>(i);
    }
    return -1;
}

void TCVNPersistentInterfaceObject::NotifyChange(TCVNElementStateChange) {}

bool TCVNPersistentInterfaceObject::SaveSelected(int, bool) const { return true; }

void TCVNPersistentInterfaceObject::SetPropertyValue(int AIndex, const TCVNPropertyValue& AValue)
{
    // An index out of range is ignored, so the -1 of FindProperty can be passed on without harm.
    if (AIndex < 0 || static_cast<size_t>(AIndex) >= FInfo.size())
        return;
    const TCVNPropertyInfo& info = FInfo[static_cast<size_t>(AIndex)];
    // Built anew with only the member that the kind uses. A stray text on an integer property is
    // dropped here and cannot make the comparison below report a change.
    TCVNPropertyValue value;
    switch (info.Kind) {
    case pkInteger: value.Ordinal = static_cast<int32_t>(AValue.Ordinal); break;
    // Going through uint32_t keeps a colour non-negative: -1 becomes 0xFFFFFFFF, the form in which
    // defaults and stored values are compared.
    case pkColor: value.Ordinal = static_cast<uint32_t>(AValue.Ordinal); break;
    case pkEnumeration:
        // The painting and layout code relies on ordinals within their type.
        if (AValue.Ordinal < 0 || AValue.Ordinal >= info.EnumCount)
            return;
        value.Ordinal = AValue.Ordinal;
        break;
    // Any non-zero number becomes 1, so writing 5 over a stored 1 is no change.
    case pkBoolean: value.Ordinal = AValue.Ordinal != 0 ? 1 : 0; break;
    case pkString: value.Text = AValue.Text; break;
    // Parts are changed through their own properties or SetPart, never by value.
    case pkPart: return;
    }
    TCVNPropertyValue& stored = FValues[static_cast<size_t>(AIndex)];
    if (stored == value)
        return;
    // Stored before the notification, so whoever reacts to the code already reads the new value.
    stored = std::move(value);
    NotifyChange(info.Code);
}

bool TCVNPersistentInterfaceObject::PropertyIsDefault(int AIndex) const
{
    const TCVNPropertyInfo& info = FInfo[static_cast<size_t>(AIndex)];
    // Asks the part itself, so the test descends through nested parts and respects their own
    // IsDefault overrides.
    if (info.Kind == pkPart)
        return FParts[static_cast<size_t>(AIndex)]->IsDefault();
    if (info.Kind == pkString)
        return Text(AIndex) == info.DefaultText;
    return Ordinal(AIndex) == info.Default;
}

bool TCVNPersistentInterfaceObject::IsDefault() const
{
    for (size_t i = 0; i < FInfo.size(); ++i) {
        // A property flagged pfNotInDefault can differ while the object still counts as default.
        // SaveToJSON then writes "{}" in non-default mode, without that property.
        if ((FInfo[i].Flags & pfNotInDefault) == 0 && !PropertyIsDefault(static_cast<int>(i)))
            return false;
    }
    return true;
}

bool TCVNPersistentInterfaceObject::IsPropertyDefault(std::u16string_view AName) const
{
    const int index = FindProperty(AName);
    return index < 0 || PropertyIsDefault(index);
}

void TCVNPersistentInterfaceObject::SetToDefault()
{
    for (size_t i = 0; i < FInfo.size(); ++i) {
        // Parts are reset in place, so pointers obtained from GetPart remain valid. Scalars go
        // through the virtual setter and send codes only where the value really changes.
        if (FInfo[i].Kind == pkPart)
            FParts[i]->SetToDefault();
        else
            SetPropertyValue(static_cast<int>(i), {FInfo[i].Default, String(FInfo[i].DefaultText)});
    }
}

String TCVNPersistentInterfaceObject::GetPropertyDescription(std::u16string_view AName) const
{
    const int index = FindProperty(AName);
    return index < 0 ? String() : String(FInfo[static_cast<size_t>(index)].Description);
}

TCVNPropertyValue TCVNPersistentInterfaceObject::ReadValue(TCVNJSONParser& AParser, int AIndex) const
{
    const TCVNPropertyInfo& info = FInfo[static_cast<size_t>(AIndex)];
    TCVNPropertyValue value;
    switch (info.Kind) {
    // Keeps the low 32 bits and reads them as signed, so 4294967295 becomes -1.
    case pkInteger: value.Ordinal = static_cast<int32_t>(static_cast<uint32_t>(AParser.GetInteger())); break;
    case pkColor: value.Ordinal = static_cast<uint32_t>(AParser.GetInteger()); break;
    case pkEnumeration:
        value.Ordinal = AParser.GetInteger();
        if (value.Ordinal < 0 || value.Ordinal >= info.EnumCount)
            value.Ordinal = info.Default; // an ordinal outside the type is not taken
        break;
    case pkBoolean: value.Ordinal = AParser.GetBoolean() ? 1 : 0; break;
    case pkString: value.Text = AParser.GetString(); break;
    case pkPart: break;
    }
    return value;
}

void TCVNPersistentInterfaceObject::LoadFromJSON(TCVNJSONParser& AParser)
{
    // Resetting first gives properties absent from the text their defaults. It happens before the
    // brace is checked, so a malformed start also leaves the object reset.
    SetToDefault();
    AParser.ErrorIfNotSkipToken(u'{');
    do {
        // The name is looked up while it is still the current token; the parser moves past it only
        // once the property is known.
        const int index = AParser.CheckToken(jtString) ? FindProperty(AParser.TokenString()) : -1;
        if (index < 0) {
            AParser.SkipProperty(); // unknown: the name, ":" and the whole value
            // In a do-while loop this jumps to the condition, so the comma after the skipped
            // property is still consumed.
            continue;
        }
        AParser.NextToken();
        AParser.ErrorIfNotSkipToken(u':');
        if (FInfo[static_cast<size_t>(index)].Kind == pkPart)
            FParts[static_cast<size_t>(index)]->LoadFromJSON(AParser);
        else
            SetPropertyValue(index, ReadValue(AParser, index));
    } while (AParser.SkipToken(u','));
    // Reached when no comma follows a property; anything but the closing brace is then an error.
    AParser.ErrorIfNotSkipToken(u'}');
}

void TCVNPersistentInterfaceObject::SaveToJSON(TCVNJSONWriter& AWriter, bool AIncludeApplyProperties,
                                               bool ANonDefaultOnly, bool AAppliedOnly, bool AIncludeImageData) const
{
    if (ANonDefaultOnly && IsDefault()) {
        AWriter.Literal(u"{}");
        return;
    }
    AWriter.BeginObject();
    // Ensures that the indentation is raised once per object, however many of its parts carry
    // pfIndent.
    bool indented = false;
    for (size_t i = 0; i < FInfo.size(); ++i) {
        const TCVNPropertyInfo& info = FInfo[i];
        const int index = static_cast<int>(i);
        if ((info.Flags & pfImageData) != 0 && !AIncludeImageData)
            continue;
        // SaveSelected is consulted only in non-default mode; a full save writes properties
        // whatever it would answer.
        if (ANonDefaultOnly && (PropertyIsDefault(index) || !SaveSelected(index, AAppliedOnly)))
            continue;
        switch (info.Kind) {
        case pkPart:
            if ((info.Flags & pfIndent) != 0 && !indented) {
                AWriter.IncIndent(); // EndObject restores the indentation
                indented = true;
            }
            if ((info.Flags & pfNewLine) != 0)
                AWriter.BeginNewLine();
            AWriter.ObjectProperty(info.Name);
            // The applied-only choice ends at this level, as parts receive false. Image data is
            // included in a part unless pfOwnImageData hands down the caller's choice.
            FParts[i]->SaveToJSON(AWriter, AIncludeApplyProperties, ANonDefaultOnly, false,
                                  (info.Flags & pfOwnImageData) != 0 ? AIncludeImageData : true);
            break;
        case pkInteger: AWriter.IntegerProperty(info.Name, static_cast<int32_t>(Ordinal(index))); break;
        // Passed as unsigned, so opaque black 0xFF000000 is 4278190080 rather than a negative
        // number.
        case pkColor: AWriter.IntegerProperty(info.Name, static_cast<uint32_t>(Ordinal(index))); break;
        case pkEnumeration: AWriter.IntegerProperty(info.Name, Ordinal(index)); break;
        case pkBoolean: AWriter.BooleanProperty(info.Name, Ordinal(index) != 0); break;
        case pkString: AWriter.StringProperty(info.Name, Text(index)); break;
        }
    }
    AWriter.EndObject();
}

void TCVNPersistentInterfaceObject::AssignProperties(const TCVNPersistentInterfaceObject& ASource)
{
    // Compares only the table sizes; that both objects belong to the same class family is
    // established by AssignFamily before the call.
    if (ASource.FInfo.size() != FInfo.size())
        return;
    for (size_t i = 0; i < FInfo.size(); ++i) {
        if (FInfo[i].Kind != pkPart) {
            SetPropertyValue(static_cast<int>(i), ASource.FValues[i]);
            continue;
        }
        // A slot that is empty or holds no element attribute gives null and is skipped. The target
        // keeps its own part object and copies only the settings, so its owner element does not
        // change.
        auto* part = dynamic_cast<TCVNElementAttribute*>(FParts[i].get());
        if (part)
            part->Assign(dynamic_cast<const TCVNElementAttribute*>(ASource.FParts[i].get()));
    }
}

// ---- Attributes -----------------------------------------------------------------------------------------------------

TCVNElementAttribute::TCVNElementAttribute(TCVNInterfaceElement* AElement, std::span<const TCVNPropertyInfo> AInfo)
    : TCVNPersistentInterfaceObject(AInfo), FOwnerElement(AElement)
{
}

void TCVNElementAttribute::Changed(TCVNElementStateChange ACode)
{
    // Last step of a property write: SetPropertyValue calls NotifyChange, which calls this virtual
    // method. Overrides of Changed can therefore replace the code before it reaches the element.
    if (FOwnerElement)
        FOwnerElement->Changed(ACode);
}
