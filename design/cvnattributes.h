// The element attribute model of the design-time host: the interface-object roots with their table of published
// properties, the attribute base with its change notification, and the box, paint, text, layout and animation
// attributes that an interface element groups its settings in.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "foundation/cvnjson.h"
#include "foundation/cvnobject.h"
#include "foundation/cvnstring.h"
#include "platform/graphics.h"

class TCVNInterfaceElement;
class TCVNRasterImage;

// An ARGB colour, alpha in the top byte: 0xFF000000 is opaque black, 0x00FFFFFF transparent white.
using TCVNColor = uint32_t;
using TCVNImageName = String;
using TCVNFontName = String;
// An integer point.
struct TCVNPoint {
    int32_t X = 0;
    int32_t Y = 0;
    bool operator==(const TCVNPoint&) const = default;
};

// The code that a change notification carries (0 to 75; 0 means no specific change).
using TCVNElementStateChange = int32_t;

// ---- Published properties -------------------------------------------------------------------------------------------

enum TCVNPropertyKind : uint8_t {
    pkInteger,     // Int32
    pkColor,       // TCVNColor
    pkEnumeration, // an ordinal below EnumCount
    pkBoolean,
    pkString,
    pkPart         // an owned attribute object
};

// Property flags.
constexpr uint8_t pfNewLine = 0x01;       // part: written on a new line
constexpr uint8_t pfIndent = 0x02;        // part: the object's parts are indented one level
constexpr uint8_t pfNotInDefault = 0x04;  // not part of the IsDefault test
constexpr uint8_t pfImageData = 0x08;     // written only when image data is included
constexpr uint8_t pfOwnImageData = 0x10;  // part: receives the caller's IncludeImageData instead of true

// One published property: its JSON name, kind, default, change code and help text.
struct TCVNPropertyInfo {
    std::u16string_view Name;
    TCVNPropertyKind Kind;
    int64_t Default;            // Integer, colour and ordinal; 0 or 1 for a Boolean
    std::u16string_view DefaultText; // String
    int32_t EnumCount;          // members of an enumeration
    TCVNElementStateChange Code; // sent to the owner element when the value changes
    uint8_t Flags;
    std::u16string_view Description;
};

// A property's value: the number (Boolean 0 or 1), or the text of a string property.
struct TCVNPropertyValue {
    int64_t Ordinal = 0;
    String Text;
    bool operator==(const TCVNPropertyValue&) const = default;
};

// ---- Roots ----------------------------------------------------------------------------------------------------------

// Root of the design-time object model: the questions that the property inspector asks.
class TCVNInterfaceObject : public TCVNObject {
public:
    // Every property holds its default.
    virtual bool IsDefault() const = 0;
    // The named property (any letter case) holds its default; true for a name the object does not have.
    virtual bool IsPropertyDefault(std::u16string_view AName) const = 0;
    virtual void SetToDefault() = 0;
    // The help text of the named property (any letter case); empty for a name the object does not have.
    virtual String GetPropertyDescription(std::u16string_view AName) const = 0;
};

// An interface object with a JSON form. The class's published properties are described by a table; the generic
// operations of this class load, save, compare, reset and describe them, so that a class only names its table and
// the behaviour in which it differs.
class TCVNPersistentInterfaceObject : public TCVNInterfaceObject {
public:
    // Starts from the defaults, then reads an object of the properties (names in any letter case, any order;
    // unknown properties are skipped whole). Parser errors propagate, leaving what was read before them.
    virtual void LoadFromJSON(TCVNJSONParser& AParser);
    // An object of the properties in save order: all of them, or with ANonDefaultOnly only those that differ from
    // their defaults ("{}" when none does). AIncludeApplyProperties is passed on to parts; AAppliedOnly and
    // AIncludeImageData concern the font and the background image.
    virtual void SaveToJSON(TCVNJSONWriter& AWriter, bool AIncludeApplyProperties, bool ANonDefaultOnly,
                            bool AAppliedOnly, bool AIncludeImageData) const;

    bool IsDefault() const override;
    bool IsPropertyDefault(std::u16string_view AName) const override;
    void SetToDefault() override;
    String GetPropertyDescription(std::u16string_view AName) const override;

    // ---- The property table (for the generic operations, the property inspector and the design classes)
    std::span<const TCVNPropertyInfo> PropertyInfo() const { return FInfo; }
    // The index of the named property (any letter case), or -1.
    int FindProperty(std::u16string_view AName) const;
    const TCVNPropertyValue& GetPropertyValue(int AIndex) const { return FValues[static_cast<size_t>(AIndex)]; }
    // Writes a scalar property: a different value is stored and its change code sent; an equal one does nothing.
    // Classes whose properties behave otherwise override it.
    virtual void SetPropertyValue(int AIndex, const TCVNPropertyValue& AValue);
    TCVNPersistentInterfaceObject* GetPart(int AIndex) const { return FParts[static_cast<size_t>(AIndex)].get(); }

protected:
    // AInfo lives as long as the program (a static table). Scalars start at their defaults, without notification.
    explicit TCVNPersistentInterfaceObject(std::span<const TCVNPropertyInfo> AInfo = {});
    void SetPart(int AIndex, std::unique_ptr<TCVNPersistentInterfaceObject> APart);
    // Where a property's change code goes (nowhere in this class).
    virtual void NotifyChange(TCVNElementStateChange ACode);
    // Whether a property is written in NonDefaultOnly mode beyond its default test (all are in this class).
    virtual bool SaveSelected(int AIndex, bool AAppliedOnly) const;
    // The scalar value as read from JSON for a property (an out-of-range ordinal becomes the default).
    TCVNPropertyValue ReadValue(TCVNJSONParser& AParser, int AIndex) const;
    // Copies every scalar through SetPropertyValue and every part through its Assign, in table order, from an
    // object with the same table.
    void AssignProperties(const TCVNPersistentInterfaceObject& ASource);
    bool PropertyIsDefault(int AIndex) const;

    int64_t Ordinal(int AIndex) const { return FValues[static_cast<size_t>(AIndex)].Ordinal; }
    const String& Text(int AIndex) const { return FValues[static_cast<size_t>(AIndex)].Text; }
    void SetOrdinal(int AIndex, int64_t AValue) { SetPropertyValue(AIndex, {AValue, String()}); }
    void SetText(int AIndex, std::u16string_view AValue) { SetPropertyValue(AIndex, {0, String(AValue)}); }
    // Stores without any notification.
    void StoreValue(int AIndex, TCVNPropertyValue AValue) { FValues[static_cast<size_t>(AIndex)] = std::move(AValue); }

private:
    std::span<const TCVNPropertyInfo> FInfo;
    std::vector<TCVNPropertyValue> FValues;
    std::vector<std::unique_ptr<TCVNPersistentInterfaceObject>> FParts;
};

// ---- Attribute base -------------------------------------------------------------------------------------------------

// A group of settings of one interface element. Every property write that changes a value tells the owner element
// through Changed with the class's change code; an attribute without owner tells nobody.
class TCVNElementAttribute : public TCVNPersistentInterfaceObject {
public:
    TCVNInterfaceElement* OwnerElement() const { return FOwnerElement; }
    // Forwards the code to the owner element's change operation.
    virtual void Changed(TCVNElementStateChange ACode);
    // Copies the properties of an attribute of the same class family; any other attribute (or nullptr) is ignored.
    virtual void Assign(const TCVNElementAttribute* AAttribute) = 0;

protected:
    TCVNElementAttribute(TCVNInterfaceElement* AElement, std::span<const TCVNPropertyInfo> AInfo);
    void NotifyChange(TCVNElementStateChange ACode) override { Changed(ACode); }
    template <class TFamily> void AssignFamily(const TCVNElementAttribute* AAttribute)
    {
        if (dynamic_cast<const TFamily*>(AAttribute) != nullptr)
            AssignProperties(*AAttribute);
    }
    template <class TPart> TPart* Part(int AIndex) const { return static_cast<TPart*>(GetPart(AIndex)); }

private:
    TCVNInterfaceElement* FOwnerElement; // not owned
};

// ---- Box attributes -------------------------------------------------------------------------------------------------

enum TCVNBorderStyle : uint8_t { bsSolid };

// Four distances. Its own writes carry code 0; margins and padding send their own codes.
class TCVNBoundingAttribute : public TCVNElementAttribute {
public:
    explicit TCVNBoundingAttribute(TCVNInterfaceElement* AElement);
    int32_t Left() const { return static_cast<int32_t>(Ordinal(0)); }
    void SetLeft(int32_t AValue) { SetOrdinal(0, AValue); }
    int32_t Top() const { return static_cast<int32_t>(Ordinal(1)); }
    void SetTop(int32_t AValue) { SetOrdinal(1, AValue); }
    int32_t Right() const { return static_cast<int32_t>(Ordinal(2)); }
    void SetRight(int32_t AValue) { SetOrdinal(2, AValue); }
    int32_t Bottom() const { return static_cast<int32_t>(Ordinal(3)); }
    void SetBottom(int32_t AValue) { SetOrdinal(3, AValue); }
    void Assign(const TCVNElementAttribute* AAttribute) override { AssignFamily<TCVNBoundingAttribute>(AAttribute); }

protected:
    TCVNBoundingAttribute(TCVNInterfaceElement* AElement, std::span<const TCVNPropertyInfo> AInfo);
};

class TCVNMargins : public TCVNBoundingAttribute {
public:
    explicit TCVNMargins(TCVNInterfaceElement* AElement);
    void Changed(TCVNElementStateChange ACode) override;
};

class TCVNPadding : public TCVNBoundingAttribute {
public:
    explicit TCVNPadding(TCVNInterfaceElement* AElement);
    void Changed(TCVNElementStateChange ACode) override;
};

class TCVNAutoSize : public TCVNElementAttribute {
public:
    explicit TCVNAutoSize(TCVNInterfaceElement* AElement);
    bool Width() const { return Ordinal(0) != 0; }
    void SetWidth(bool AValue) { SetOrdinal(0, AValue); }
    bool Height() const { return Ordinal(1) != 0; }
    void SetHeight(bool AValue) { SetOrdinal(1, AValue); }
    // Also takes the bare words true and false (lower case) for both flags.
    void LoadFromJSON(TCVNJSONParser& AParser) override;
    void Assign(const TCVNElementAttribute* AAttribute) override { AssignFamily<TCVNAutoSize>(AAttribute); }
};

class TCVNConstraint : public TCVNElementAttribute {
public:
    explicit TCVNConstraint(TCVNInterfaceElement* AElement);
    int32_t Width() const { return static_cast<int32_t>(Ordinal(0)); }
    void SetWidth(int32_t AValue) { SetOrdinal(0, AValue); }
    int32_t Height() const { return static_cast<int32_t>(Ordinal(1)); }
    void SetHeight(int32_t AValue) { SetOrdinal(1, AValue); }
    void Assign(const TCVNElementAttribute* AAttribute) override { AssignFamily<TCVNConstraint>(AAttribute); }
};

class TCVNConstraints : public TCVNElementAttribute {
public:
    explicit TCVNConstraints(TCVNInterfaceElement* AElement);
    TCVNConstraint* Max() const { return Part<TCVNConstraint>(0); }
    TCVNConstraint* Min() const { return Part<TCVNConstraint>(1); }
    void Assign(const TCVNElementAttribute* AAttribute) override { AssignFamily<TCVNConstraints>(AAttribute); }
};

class TCVNBorderSide : public TCVNElementAttribute {
public:
    explicit TCVNBorderSide(TCVNInterfaceElement* AElement);
    TCVNBorderStyle Style() const { return static_cast<TCVNBorderStyle>(Ordinal(0)); }
    void SetStyle(TCVNBorderStyle AValue) { SetOrdinal(0, AValue); }
    TCVNColor Color() const { return static_cast<TCVNColor>(Ordinal(1)); }
    void SetColor(TCVNColor AValue) { SetOrdinal(1, AValue); }
    int32_t Width() const { return static_cast<int32_t>(Ordinal(2)); }
    void SetWidth(int32_t AValue) { SetOrdinal(2, AValue); }
    bool Visible() const { return Ordinal(3) != 0; }
    void SetVisible(bool AValue) { SetOrdinal(3, AValue); }
    // The space the side takes: its width when visible, else 0.
    int32_t Offset() const { return Visible() ? Width() : 0; }
    void Assign(const TCVNElementAttribute* AAttribute) override { AssignFamily<TCVNBorderSide>(AAttribute); }
};

class TCVNBorder : public TCVNElementAttribute {
public:
    explicit TCVNBorder(TCVNInterfaceElement* AElement);
    TCVNBorderSide* Top() const { return Part<TCVNBorderSide>(0); }
    TCVNBorderSide* Left() const { return Part<TCVNBorderSide>(1); }
    TCVNBorderSide* Right() const { return Part<TCVNBorderSide>(2); }
    TCVNBorderSide* Bottom() const { return Part<TCVNBorderSide>(3); }
    void Assign(const TCVNElementAttribute* AAttribute) override { AssignFamily<TCVNBorder>(AAttribute); }
};

class TCVNCorner : public TCVNElementAttribute {
public:
    explicit TCVNCorner(TCVNInterfaceElement* AElement);
    int32_t HorzRadius() const { return static_cast<int32_t>(Ordinal(0)); }
    void SetHorzRadius(int32_t AValue) { SetOrdinal(0, AValue); }
    int32_t VertRadius() const { return static_cast<int32_t>(Ordinal(1)); }
    void SetVertRadius(int32_t AValue) { SetOrdinal(1, AValue); }
    // Both radii are 1 or more.
    bool ValidArc() const { return HorzRadius() >= 1 && VertRadius() >= 1; }
    // The radii limited to half the owner element's bounds, adjusted, and made 0 together when either is not
    // above 0. Without an owner element the bounds count as empty.
    TCVNPoint GetEffectiveRadii(int32_t AAdjustX, int32_t AAdjustY) const;
    void Assign(const TCVNElementAttribute* AAttribute) override { AssignFamily<TCVNCorner>(AAttribute); }
};

class TCVNCorners : public TCVNElementAttribute {
public:
    explicit TCVNCorners(TCVNInterfaceElement* AElement);
    TCVNCorner* TopLeft() const { return Part<TCVNCorner>(0); }
    TCVNCorner* TopRight() const { return Part<TCVNCorner>(1); }
    TCVNCorner* BottomLeft() const { return Part<TCVNCorner>(2); }
    TCVNCorner* BottomRight() const { return Part<TCVNCorner>(3); }
    void Assign(const TCVNElementAttribute* AAttribute) override { AssignFamily<TCVNCorners>(AAttribute); }
};

// ---- Paint attributes -----------------------------------------------------------------------------------------------

enum TCVNGradientType : uint8_t { gtLinear, gtRadial };
enum TCVNFillType : uint8_t { ftSolid, ftGradient };
enum TCVNImagePositionType : uint8_t {
    ptSpecified,
    ptTopLeft,
    ptTopCenter,
    ptTopRight,
    ptCenterLeft,
    ptCenterCenter,
    ptCenterRight,
    ptBottomLeft,
    ptBottomCenter,
    ptBottomRight
};
enum TCVNImageRepeatStyle : uint8_t { rsBoth, rsHorizontal, rsVertical, rsNone };
// Scoped: the language's lexer has a stNone of its own, and both headers meet in the designer.
enum class TCVNImageSizeType : uint8_t { stNone, stSpecified, stContain, stCover };
enum TCVNOrientationType : uint8_t { otBounds, otBorder, otClient };

class TCVNGradientColorStop : public TCVNElementAttribute {
public:
    explicit TCVNGradientColorStop(TCVNInterfaceElement* AElement);
    // 0 to 100 by convention (not enforced).
    int32_t Position() const { return static_cast<int32_t>(Ordinal(0)); }
    void SetPosition(int32_t AValue) { SetOrdinal(0, AValue); }
    TCVNColor Color() const { return static_cast<TCVNColor>(Ordinal(1)); }
    void SetColor(TCVNColor AValue) { SetOrdinal(1, AValue); }
    // A new swatch of the stop's colour: the rectangle shrunk by 2 pixels (scaled to the screen) on every side,
    // filled and outlined in grey. A size that is not positive raises the drawing layer's InvalidParameter error.
    IGPBitmap GetBitmap(int32_t AWidth, int32_t AHeight) const;
    void Assign(const TCVNElementAttribute* AAttribute) override { AssignFamily<TCVNGradientColorStop>(AAttribute); }
};

// The stops of a gradient, in order; its JSON form is an array of stop objects.
class TCVNGradientColorStops : public TCVNElementAttribute {
public:
    explicit TCVNGradientColorStops(TCVNInterfaceElement* AElement);
    ~TCVNGradientColorStops() override;

    int Count() const { return static_cast<int>(FStops.size()); }
    // "List index out of bounds" outside 0 to Count - 1.
    TCVNGradientColorStop* GetColorStop(int AIndex) const;
    TCVNGradientColorStop* Add();
    void Remove(int AIndex);
    void RemoveAll();

    // The colour of the first (last) stop; with fewer than two stops the owner element's background fill colour
    // (transparent white without owner element).
    virtual TCVNColor GetFirstColor() const;
    virtual TCVNColor GetLastColor() const;
    // The colours and blend positions (0 to 1) of a gradient brush, optionally in reverse order.
    virtual std::vector<TCVNColor> GetColors(bool AReverse) const;
    virtual std::vector<float> GetPositions(bool AReverse) const;

    bool IsDefault() const override { return FStops.empty(); }
    bool IsPropertyDefault(std::u16string_view) const override { return true; }
    void SetToDefault() override { RemoveAll(); }
    String GetPropertyDescription(std::u16string_view) const override { return String(); }
    void LoadFromJSON(TCVNJSONParser& AParser) override;
    void SaveToJSON(TCVNJSONWriter& AWriter, bool AIncludeApplyProperties, bool ANonDefaultOnly, bool AAppliedOnly,
                    bool AIncludeImageData) const override;
    void Assign(const TCVNElementAttribute* AAttribute) override;

private:
    TCVNColor FillColor() const;
    std::vector<std::unique_ptr<TCVNGradientColorStop>> FStops;
};

class TCVNGradient : public TCVNElementAttribute {
public:
    explicit TCVNGradient(TCVNInterfaceElement* AElement);
    TCVNGradientType GradientType() const { return static_cast<TCVNGradientType>(Ordinal(0)); }
    void SetGradientType(TCVNGradientType AValue) { SetOrdinal(0, AValue); }
    int32_t Angle() const { return static_cast<int32_t>(Ordinal(1)); }
    void SetAngle(int32_t AValue) { SetOrdinal(1, AValue); }
    bool AutoCenter() const { return Ordinal(2) != 0; }
    void SetAutoCenter(bool AValue) { SetOrdinal(2, AValue); }
    int32_t CenterX() const { return static_cast<int32_t>(Ordinal(3)); }
    void SetCenterX(int32_t AValue) { SetOrdinal(3, AValue); }
    int32_t CenterY() const { return static_cast<int32_t>(Ordinal(4)); }
    void SetCenterY(int32_t AValue) { SetOrdinal(4, AValue); }
    TCVNGradientColorStops* ColorStops() const { return Part<TCVNGradientColorStops>(5); }
    // The centre is stored whatever it is, but announced only while AutoCenter is off.
    void SetPropertyValue(int AIndex, const TCVNPropertyValue& AValue) override;
    void Assign(const TCVNElementAttribute* AAttribute) override { AssignFamily<TCVNGradient>(AAttribute); }
};

class TCVNFill : public TCVNElementAttribute {
public:
    explicit TCVNFill(TCVNInterfaceElement* AElement);
    TCVNFillType FillType() const { return static_cast<TCVNFillType>(Ordinal(0)); }
    void SetFillType(TCVNFillType AValue) { SetOrdinal(0, AValue); }
    TCVNColor Color() const { return static_cast<TCVNColor>(Ordinal(1)); }
    void SetColor(TCVNColor AValue) { SetOrdinal(1, AValue); }
    TCVNGradient* Gradient() const { return Part<TCVNGradient>(2); }
    void Assign(const TCVNElementAttribute* AAttribute) override { AssignFamily<TCVNFill>(AAttribute); }
};

// The background image, kept as one line of base64 text of a PNG file (Data) with the bitmap decoded from it.
class TCVNBackgroundImage : public TCVNElementAttribute {
public:
    explicit TCVNBackgroundImage(TCVNInterfaceElement* AElement);
    ~TCVNBackgroundImage() override;

    int32_t Left() const { return static_cast<int32_t>(Ordinal(0)); }
    void SetLeft(int32_t AValue) { SetOrdinal(0, AValue); }
    int32_t Top() const { return static_cast<int32_t>(Ordinal(1)); }
    void SetTop(int32_t AValue) { SetOrdinal(1, AValue); }
    int32_t Width() const { return static_cast<int32_t>(Ordinal(2)); }
    void SetWidth(int32_t AValue) { SetOrdinal(2, AValue); }
    int32_t Height() const { return static_cast<int32_t>(Ordinal(3)); }
    void SetHeight(int32_t AValue) { SetOrdinal(3, AValue); }
    // The file name only: a path is cut after its last "\" or "/".
    const TCVNImageName& Name() const { return Text(4); }
    void SetName(std::u16string_view AValue) { SetText(4, AValue); }
    const String& Data() const { return Text(5); }
    // Every write releases the bitmap, stores the text and decodes it (within the imaging layer's limits). Text
    // that is no image raises the imaging layer's or the base64 decoder's error, keeping the text without bitmap
    // and sending no change code.
    void SetData(std::u16string_view AValue) { SetText(5, AValue); }
    TCVNImagePositionType PositionType() const { return static_cast<TCVNImagePositionType>(Ordinal(6)); }
    void SetPositionType(TCVNImagePositionType AValue) { SetOrdinal(6, AValue); }
    TCVNImageRepeatStyle RepeatStyle() const { return static_cast<TCVNImageRepeatStyle>(Ordinal(7)); }
    void SetRepeatStyle(TCVNImageRepeatStyle AValue) { SetOrdinal(7, AValue); }
    TCVNImageSizeType SizeType() const { return static_cast<TCVNImageSizeType>(Ordinal(8)); }
    void SetSizeType(TCVNImageSizeType AValue) { SetOrdinal(8, static_cast<int64_t>(AValue)); }
    // The decoded image (shared); none without data.
    const IGPBitmap& Bitmap() const { return FBitmap; }

    // Loads an image file into Data (as PNG) and Bitmap; an empty name clears both. "The image file %s does not
    // exist" for a missing file. Name is left as it is.
    void LoadImage(std::u16string_view AValue);
    // The image as a PNG image object, kept by the attribute until the next call; nullptr without Data.
    TCVNRasterImage* GetImage();
    // Shows a copy of the bitmap without changing Data or Name (so it is not saved).
    void SetImage(const TGPBitmap* ABitmap);
    // (0, 0, bitmap width, bitmap height); all 0 without bitmap.
    TGPRectF GetImageRect() const;

    void SetPropertyValue(int AIndex, const TCVNPropertyValue& AValue) override;
    void Assign(const TCVNElementAttribute* AAttribute) override { AssignFamily<TCVNBackgroundImage>(AAttribute); }

private:
    IGPBitmap FBitmap;
    std::unique_ptr<TCVNRasterImage> FImage;
};

class TCVNBackground : public TCVNElementAttribute {
public:
    explicit TCVNBackground(TCVNInterfaceElement* AElement);
    TCVNOrientationType Clip() const { return static_cast<TCVNOrientationType>(Ordinal(0)); }
    void SetClip(TCVNOrientationType AValue) { SetOrdinal(0, AValue); }
    TCVNOrientationType Origin() const { return static_cast<TCVNOrientationType>(Ordinal(1)); }
    void SetOrigin(TCVNOrientationType AValue) { SetOrdinal(1, AValue); }
    TCVNFill* Fill() const { return Part<TCVNFill>(2); }
    TCVNBackgroundImage* Image() const { return Part<TCVNBackgroundImage>(3); }
    void Assign(const TCVNElementAttribute* AAttribute) override { AssignFamily<TCVNBackground>(AAttribute); }
};

class TCVNShadow : public TCVNElementAttribute {
public:
    explicit TCVNShadow(TCVNInterfaceElement* AElement);
    TCVNColor Color() const { return static_cast<TCVNColor>(Ordinal(0)); }
    void SetColor(TCVNColor AValue) { SetOrdinal(0, AValue); }
    int32_t HorzOffset() const { return static_cast<int32_t>(Ordinal(1)); }
    void SetHorzOffset(int32_t AValue) { SetOrdinal(1, AValue); }
    int32_t VertOffset() const { return static_cast<int32_t>(Ordinal(2)); }
    void SetVertOffset(int32_t AValue) { SetOrdinal(2, AValue); }
    int32_t Blur() const { return static_cast<int32_t>(Ordinal(3)); }
    void SetBlur(int32_t AValue) { SetOrdinal(3, AValue); }
    int32_t Spread() const { return static_cast<int32_t>(Ordinal(4)); }
    void SetSpread(int32_t AValue) { SetOrdinal(4, AValue); }
    bool Visible() const { return Ordinal(5) != 0; }
    void SetVisible(bool AValue) { SetOrdinal(5, AValue); }
    void Assign(const TCVNElementAttribute* AAttribute) override { AssignFamily<TCVNShadow>(AAttribute); }
};

class TCVNInsetShadow : public TCVNShadow {
public:
    using TCVNShadow::TCVNShadow;
    void Changed(TCVNElementStateChange ACode) override;
};

class TCVNOutsetShadow : public TCVNShadow {
public:
    using TCVNShadow::TCVNShadow;
    void Changed(TCVNElementStateChange ACode) override;
};

// ---- Text, layout and animation attributes --------------------------------------------------------------------------

enum TCVNGenericFontFamily : uint8_t { gfSansSerif, gfSerif, gfMonospace, gfCursive, gfFantasy };
enum TCVNContentAlignment : uint8_t { caLeft, caCenter, caRight };
enum TCVNContentDirection : uint8_t { cdLeftToRight, cdRightToLeft };
enum TCVNLayoutConsumption : uint8_t {
    lcNone,
    lcTopLeft,
    lcTop,
    lcTopRight,
    lcLeft,
    lcRight,
    lcBottomLeft,
    lcBottom,
    lcBottomRight
};
enum TCVNLayoutOverflow : uint8_t { loNone, loTop, loLeft, loRight, loBottom };
enum TCVNLayoutPosition : uint8_t {
    lpNone,
    lpTopLeft,
    lpTop,
    lpTopCenter,
    lpTopRight,
    lpLeft,
    lpLeftCenter,
    lpCenter,
    lpRight,
    lpRightCenter,
    lpBottomLeft,
    lpBottom,
    lpBottomCenter,
    lpBottomRight
};
enum TCVNLayoutStretch : uint8_t {
    lsNone,
    lsTopLeft,
    lsTop,
    lsTopRight,
    lsLeft,
    lsRight,
    lsBottomLeft,
    lsBottom,
    lsBottomRight
};
enum TCVNAnimationStyle : uint8_t {
    asNone,
    asLinear,
    asQuadEaseOut,
    asQuadEaseIn,
    asQuadEaseInOut,
    asQuadEaseOutIn,
    asExpoEaseOut,
    asExpoEaseIn,
    asExpoEaseInOut,
    asExpoEaseOutIn,
    asCubicEaseOut,
    asCubicEaseIn,
    asCubicEaseInOut,
    asCubicEaseOutIn,
    asQuartEaseOut,
    asQuartEaseIn,
    asQuartEaseInOut,
    asQuartEaseOutIn,
    asQuintEaseOut,
    asQuintEaseIn,
    asQuintEaseInOut,
    asQuintEaseOutIn,
    asCircEaseOut,
    asCircEaseIn,
    asCircEaseInOut,
    asCircEaseOutIn,
    asSineEaseOut,
    asSineEaseIn,
    asSineEaseInOut,
    asSineEaseOutIn,
    asElasticEaseOut,
    asElasticEaseIn,
    asElasticEaseInOut,
    asElasticEaseOutIn,
    asBounceEaseOut,
    asBounceEaseIn,
    asBounceEaseInOut,
    asBounceEaseOutIn,
    asBackEaseOut,
    asBackEaseIn,
    asBackEaseInOut,
    asBackEaseOutIn
};

class TCVNFontStyle : public TCVNElementAttribute {
public:
    explicit TCVNFontStyle(TCVNInterfaceElement* AElement);
    bool Bold() const { return Ordinal(0) != 0; }
    void SetBold(bool AValue) { SetOrdinal(0, AValue); }
    bool Italic() const { return Ordinal(1) != 0; }
    void SetItalic(bool AValue) { SetOrdinal(1, AValue); }
    bool Underline() const { return Ordinal(2) != 0; }
    void SetUnderline(bool AValue) { SetOrdinal(2, AValue); }
    bool Strikeout() const { return Ordinal(3) != 0; }
    void SetStrikeout(bool AValue) { SetOrdinal(3, AValue); }
    // The drawing layer's style bits: bold 1, italic 2, underline 4, strikeout 8.
    int32_t StyleBits() const;
    void Assign(const TCVNElementAttribute* AAttribute) override { AssignFamily<TCVNFontStyle>(AAttribute); }
};

class TCVNFont : public TCVNElementAttribute {
public:
    explicit TCVNFont(TCVNInterfaceElement* AElement);
    // Writing a different name (letter case counts) also takes the generic family of the installed font of that
    // name, when there is one.
    const TCVNFontName& Name() const { return Text(0); }
    void SetName(std::u16string_view AValue) { SetText(0, AValue); }
    TCVNGenericFontFamily GenericFamily() const { return static_cast<TCVNGenericFontFamily>(Ordinal(1)); }
    void SetGenericFamily(TCVNGenericFontFamily AValue) { SetOrdinal(1, AValue); }
    // Pixels.
    int32_t Size() const { return static_cast<int32_t>(Ordinal(2)); }
    void SetSize(int32_t AValue) { SetOrdinal(2, AValue); }
    TCVNColor Color() const { return static_cast<TCVNColor>(Ordinal(3)); }
    void SetColor(TCVNColor AValue) { SetOrdinal(3, AValue); }
    TCVNFontStyle* Style() const { return Part<TCVNFontStyle>(4); }
    // Size x 1.1, rounded to the nearest integer with halves to even.
    int32_t LineHeight() const;
    // The CSS name of the generic family ("sans-serif", "serif", ...).
    String GenericFamilyName() const;

    // The name compares with "Arial" without regard to case here (and with regard to it everywhere else).
    bool IsDefault() const override;
    void SetPropertyValue(int AIndex, const TCVNPropertyValue& AValue) override;
    void Assign(const TCVNElementAttribute* AAttribute) override { AssignFamily<TCVNFont>(AAttribute); }

protected:
    // In applied-only mode a group is written only when the owner element's apply-properties mask selects it.
    bool SaveSelected(int AIndex, bool AAppliedOnly) const override;

private:
    void UpdateGenericFamily();
};

class TCVNFormat : public TCVNElementAttribute {
public:
    explicit TCVNFormat(TCVNInterfaceElement* AElement);
    TCVNContentAlignment Alignment() const { return static_cast<TCVNContentAlignment>(Ordinal(0)); }
    void SetAlignment(TCVNContentAlignment AValue) { SetOrdinal(0, AValue); }
    TCVNContentDirection Direction() const { return static_cast<TCVNContentDirection>(Ordinal(1)); }
    void SetDirection(TCVNContentDirection AValue) { SetOrdinal(1, AValue); }
    bool Wrap() const { return Ordinal(2) != 0; }
    void SetWrap(bool AValue) { SetOrdinal(2, AValue); }
    void Assign(const TCVNElementAttribute* AAttribute) override { AssignFamily<TCVNFormat>(AAttribute); }
};

class TCVNLayout : public TCVNElementAttribute {
public:
    explicit TCVNLayout(TCVNInterfaceElement* AElement);
    TCVNLayoutConsumption Consumption() const { return static_cast<TCVNLayoutConsumption>(Ordinal(0)); }
    void SetConsumption(TCVNLayoutConsumption AValue) { SetOrdinal(0, AValue); }
    TCVNLayoutOverflow Overflow() const { return static_cast<TCVNLayoutOverflow>(Ordinal(1)); }
    void SetOverflow(TCVNLayoutOverflow AValue) { SetOrdinal(1, AValue); }
    TCVNLayoutPosition Position() const { return static_cast<TCVNLayoutPosition>(Ordinal(2)); }
    void SetPosition(TCVNLayoutPosition AValue) { SetOrdinal(2, AValue); }
    bool Reset() const { return Ordinal(3) != 0; }
    void SetReset(bool AValue) { SetOrdinal(3, AValue); }
    TCVNLayoutStretch Stretch() const { return static_cast<TCVNLayoutStretch>(Ordinal(4)); }
    void SetStretch(TCVNLayoutStretch AValue) { SetOrdinal(4, AValue); }
    void Assign(const TCVNElementAttribute* AAttribute) override { AssignFamily<TCVNLayout>(AAttribute); }
};

// An animation of one value of its owner; the descendants differ only in class, which tells the value.
class TCVNAnimation : public TCVNElementAttribute {
public:
    explicit TCVNAnimation(TCVNInterfaceElement* AElement);
    TCVNAnimationStyle Style() const { return static_cast<TCVNAnimationStyle>(Ordinal(0)); }
    void SetStyle(TCVNAnimationStyle AValue) { SetOrdinal(0, AValue); }
    // Milliseconds.
    int32_t Duration() const { return static_cast<int32_t>(Ordinal(1)); }
    void SetDuration(int32_t AValue) { SetOrdinal(1, AValue); }
    void Assign(const TCVNElementAttribute* AAttribute) override { AssignFamily<TCVNAnimation>(AAttribute); }
};

class TCVNLeftAnimation : public TCVNAnimation {
public:
    using TCVNAnimation::TCVNAnimation;
};
class TCVNTopAnimation : public TCVNAnimation {
public:
    using TCVNAnimation::TCVNAnimation;
};
class TCVNWidthAnimation : public TCVNAnimation {
public:
    using TCVNAnimation::TCVNAnimation;
};
class TCVNHeightAnimation : public TCVNAnimation {
public:
    using TCVNAnimation::TCVNAnimation;
};
class TCVNOpacityAnimation : public TCVNAnimation {
public:
    using TCVNAnimation::TCVNAnimation;
};
class TCVNVisibleAnimation : public TCVNOpacityAnimation {
public:
    using TCVNOpacityAnimation::TCVNOpacityAnimation;
};
class TCVNFontSizeAnimation : public TCVNAnimation {
public:
    using TCVNAnimation::TCVNAnimation;
};

class TCVNAnimations : public TCVNElementAttribute {
public:
    explicit TCVNAnimations(TCVNInterfaceElement* AElement);
    TCVNLeftAnimation* Left() const { return Part<TCVNLeftAnimation>(0); }
    TCVNTopAnimation* Top() const { return Part<TCVNTopAnimation>(1); }
    TCVNWidthAnimation* Width() const { return Part<TCVNWidthAnimation>(2); }
    TCVNHeightAnimation* Height() const { return Part<TCVNHeightAnimation>(3); }
    TCVNOpacityAnimation* Opacity() const { return Part<TCVNOpacityAnimation>(4); }
    TCVNVisibleAnimation* Visible() const { return Part<TCVNVisibleAnimation>(5); }
    void Assign(const TCVNElementAttribute* AAttribute) override { AssignFamily<TCVNAnimations>(AAttribute); }
};
