// The paint attributes: gradient stops and gradients, fills, the background image and the background, shadows.
#include "design/cvnattributes.h"
#include "design/cvnattributes_info.h"
#include "design/cvndpi.h"
#include "design/cvnelement.h"
#include "foundation/cvnlists.h"
#include "foundation/cvnos.h"
#include "foundation/cvntime.h"
#include "webserver/cvnimaging.h"

namespace {

using namespace cvnprops;

// One code serves the stops, gradient, fill, image and background tables, so an edit at any depth
// of the background is reported as the same kind of change.
constexpr TCVNElementStateChange BackgroundChange = 3;

constexpr TCVNPropertyInfo GradientColorStopInfo[] = {
    Integer(u"Position", 0, BackgroundChange, u"Specifies the position, from 0 to 100, of the stop in the gradient"),
    Color(u"Color", 0xFF000000, BackgroundChange, u"Specifies the color of the stop in the gradient"),
};

constexpr TCVNPropertyInfo GradientInfo[] = {
    Enumeration(u"GradientType", gtLinear, 2, BackgroundChange,
                u"Specifies the type of the gradient, linear or radial"),
    Integer(u"Angle", 0, BackgroundChange, u"Specifies the angle of the linear gradient"),
    Boolean(u"AutoCenter", true, BackgroundChange,
            u"Specifies that the radial gradient should be automatically centered"),
    Integer(u"CenterX", 0, BackgroundChange,
            u"Specifies the horizontal position, in pixels, of the center of the radial gradient "
            u"(when AutoCenter=False)",
            pfNotInDefault),
    Integer(u"CenterY", 0, BackgroundChange,
            u"Specifies the vertical position, in pixels, of the center of the radial gradient "
            u"(when AutoCenter=False)",
            pfNotInDefault),
    Part(u"ColorStops", 0, u"Contains the color stops of the gradient"),
};
// Row positions in GradientInfo, counted from 0. A row inserted above CenterX shifts both
// constants and also the index 5 that the gradient's constructor passes to SetPart for ColorStops.
constexpr int GradientCenterX = 3;
constexpr int GradientCenterY = 4;

// The color default is repeated as a literal in TCVNGradientColorStops::FillColor; change both
// together.
constexpr TCVNPropertyInfo FillInfo[] = {
    Enumeration(u"FillType", ftSolid, 2, BackgroundChange, u"Specifies the type of the fill, solid or gradient"),
    Color(u"Color", 0x00FFFFFF, BackgroundChange, u"Specifies the color of the fill"),
    Part(u"Gradient", pfNewLine | pfIndent, u"Contains the properties for the gradient fill"),
};

constexpr TCVNPropertyInfo BackgroundImageInfo[] = {
    Integer(u"Left", 0, BackgroundChange, u"Specifies the left position, in pixels, of the background image"),
    Integer(u"Top", 0, BackgroundChange, u"Specifies the top position, in pixels, of the background image"),
    Integer(u"Width", 0, BackgroundChange, u"Specifies the width, in pixels, of the background image"),
    Integer(u"Height", 0, BackgroundChange, u"Specifies the height, in pixels, of the background image"),
    Text(u"Name", u"", BackgroundChange, u"Specifies the file name of the background image"),
    Text(u"Data", u"", BackgroundChange, u"", pfImageData),
    Enumeration(u"PositionType", ptSpecified, 10, BackgroundChange, u"Specifies how to position the background image"),
    Enumeration(u"RepeatStyle", rsBoth, 4, BackgroundChange,
                u"Specifies how the background image should be repeated (tiled), if at all"),
    Enumeration(u"SizeType", static_cast<int64_t>(TCVNImageSizeType::stNone), 4, BackgroundChange, u"Specifies how the background image should be sized"),
};
// Row positions of Name and Data in BackgroundImageInfo. SetPropertyValue picks its special cases
// by them, so they must move with the rows.
constexpr int ImageName = 4;
constexpr int ImageData = 5;

constexpr TCVNPropertyInfo BackgroundInfo[] = {
    Enumeration(u"Clip", otBounds, 3, BackgroundChange, u"Specifies how the background should be clipped"),
    Enumeration(u"Origin", otBorder, 3, BackgroundChange, u"Specifies the origin of the background"),
    Part(u"Fill", pfNewLine | pfIndent, u"Contains the properties of the background fill"),
    Part(u"Image", pfNewLine | pfIndent | pfOwnImageData, u"Contains the properties of the background image"),
};

// The rows carry change code 0 because the inset and outset shadows replace whatever code they are
// given with their own in Changed.
constexpr TCVNPropertyInfo ShadowInfo[] = {
    Color(u"Color", 0xFF000000, 0, u"Specifies the color of the shadow"),
    Integer(u"HorzOffset", 0, 0, u"Specifies the horizontal offset, in pixels, of the shadow"),
    Integer(u"VertOffset", 0, 0, u"Specifies the vertical offset, in pixels, of the shadow"),
    Integer(u"Blur", 0, 0, u"Specifies the blur radius, in pixels, of the shadow"),
    Integer(u"Spread", 0, 0, u"Specifies the spread, in pixels, of the shadow"),
    Boolean(u"Visible", false, 0, u"Specifies whether the shadow is visible"),
};

// The part of a path after its last "\" or "/".
String FileNameOnly(std::u16string_view APath)
{
    // Searches for both separators, so "img\logo.png" and "img/logo.png" both give "logo.png". A
    // path that ends in a separator gives an empty name.
    const size_t pos = APath.find_last_of(u"\\/");
    return String(pos == std::u16string_view::npos ? APath : APath.substr(pos + 1));
}

// Decodes base64 image data within the imaging layer's limits: the encoded size is checked before anything is
// decoded, the pixels by the decoder before they are allocated.
IGPBitmap DecodeImageData(std::u16string_view AData)
{
    // Whitespace goes first, so that line breaks in the text do not count towards the size
    // estimate below.
    const String text = RemoveWhitespace(AData);
    // Four base64 characters carry three bytes, so 4000 characters count as 3000. Padding is not
    // subtracted, which can put the estimate up to two bytes above the real size. The widening to
    // 64 bits comes before the multiplication.
    const int64_t encodedBytes = static_cast<int64_t>(text.size()) / 4 * 3;
    // Data estimated at exactly the limit still passes; the exception leaves before any memory is
    // spent on decoding.
    if (encodedBytes > GetPlatformImageLimits().MaxEncodedBytes)
        throw EPlatformImageError(TPlatformImageStatus::ImageTooLarge,
                                  u"The image data is larger than the imaging limits allow");
    const TBytes bytes = Base64DecodeBytes(text);
    return TGPBitmap::FromData(bytes.data(), bytes.size());
}

} // namespace

// ---- Gradient stops -------------------------------------------------------------------------------------------------

TCVNGradientColorStop::TCVNGradientColorStop(TCVNInterfaceElement* AElement)
    : TCVNElementAttribute(AElement, GradientColorStopInfo)
{
}

// Draws a swatch of the stop's color. The inset is taken off on both sides: where ScaleForDPI(2)
// gives 2, a 20 x 20 bitmap gets a 16 x 16 rectangle at 2, 2. The fill comes before the grey
// outline, which would otherwise be partly painted over.
IGPBitmap TCVNGradientColorStop::GetBitmap(int32_t AWidth, int32_t AHeight) const
{
    auto bitmap = std::make_shared<TGPBitmap>(AWidth, AHeight);
    TGPGraphics graphics(bitmap);
    const auto inset = static_cast<float>(ScaleForDPI(2));
    const TGPRectF rect{inset, inset, static_cast<float>(AWidth) - 2 * inset, static_cast<float>(AHeight) - 2 * inset};
    graphics.FillRectangle(TGPSolidBrush(Color()), rect);
    graphics.DrawRectangle(TGPPen(0xFF808080, 1.0f), rect);
    return bitmap;
}

TCVNGradientColorStops::TCVNGradientColorStops(TCVNInterfaceElement* AElement) : TCVNElementAttribute(AElement, {})
{
}

TCVNGradientColorStops::~TCVNGradientColorStops() = default;

// The list keeps ownership; the pointer is good until the stop is removed or the list is cleared,
// assigned or destroyed.
TCVNGradientColorStop* TCVNGradientColorStops::GetColorStop(int AIndex) const
{
    if (AIndex < 0 || AIndex >= Count())
        RaiseListIndexError(AIndex);
    return FStops[static_cast<size_t>(AIndex)].get();
}

// Appends a stop that shares this list's owner element. The change is reported while the stop
// still has its initial values, so a caller that then sets the position and color causes further
// notifications. The returned pointer survives later additions, because the vector moves the
// owning pointers and not the stops.
TCVNGradientColorStop* TCVNGradientColorStops::Add()
{
    FStops.push_back(std::make_unique<TCVNGradientColorStop>(OwnerElement()));
    Changed(BackgroundChange);
    return FStops.back().get();
}

// Destroys the stop, so pointers to it obtained from Add or GetColorStop become invalid, and later
// stops move down by one index.
void TCVNGradientColorStops::Remove(int AIndex)
{
    if (AIndex < 0 || AIndex >= Count())
        RaiseListIndexError(AIndex);
    FStops.erase(FStops.begin() + AIndex);
    Changed(BackgroundChange);
}

// Notifies even when the list was already empty.
void TCVNGradientColorStops::RemoveAll()
{
    FStops.clear();
    Changed(BackgroundChange);
}

TCVNColor TCVNGradientColorStops::FillColor() const
{
    const TCVNInterfaceElement* owner = OwnerElement();
    if (owner && owner->Background())
        return owner->Background()->Fill()->Color();
    return 0x00FFFFFF; // the fill's default
}

// First means first in the list: stops are not sorted by position. A single stop makes no
// gradient, so its own color is ignored and the fill color returned.
TCVNColor TCVNGradientColorStops::GetFirstColor() const
{
    return Count() < 2 ? FillColor() : FStops.front()->Color();
}

TCVNColor TCVNGradientColorStops::GetLastColor() const
{
    return Count() < 2 ? FillColor() : FStops.back()->Color();
}

// Gives at least two colors, and as many as GetPositions gives positions, so the two results can
// be paired by index. Call both with the same AReverse.
std::vector<TCVNColor> TCVNGradientColorStops::GetColors(bool AReverse) const
{
    // With no stop or one, two equal colors produce a plain area in the fill color.
    if (Count() <= 1)
        return {FillColor(), FillColor()};
    std::vector<TCVNColor> colors;
    for (const auto& stop : FStops)
        colors.push_back(stop->Color());
    if (AReverse)
        std::reverse(colors.begin(), colors.end());
    return colors;
}

// Turns percentages into fractions from 0 to 1. Stops at 0, 20, 70 and 100 give 0, 0.2, 0.7 and 1;
// reversed they give 0, 0.3, 0.8 and 1, in step with the reversed colors.
std::vector<float> TCVNGradientColorStops::GetPositions(bool AReverse) const
{
    const int count = Count();
    if (count <= 1)
        return {0.0f, 1.0f};
    std::vector<float> positions(static_cast<size_t>(count));
    // The first and last stops are skipped, since their places are fixed at 0 and 1 below whatever
    // their Position says. A first stop at 10 still starts at 0.
    for (int k = 1; k < count - 1; ++k) {
        const int32_t position = FStops[static_cast<size_t>(k)]->Position();
        // Reversing mirrors both the slot and the value: of four stops, stop 1 at 20 goes to slot
        // 2 as 0.8. The subtraction is done in 64 bits so that an extreme negative position cannot
        // overflow.
        if (AReverse)
            positions[static_cast<size_t>(count - 1 - k)] = static_cast<float>(100 - int64_t(position)) / 100.0f;
        else
            positions[static_cast<size_t>(k)] = static_cast<float>(position) / 100.0f;
    }
    positions.front() = 0.0f;
    positions.back() = 1.0f;
    return positions;
}

// Resets before reading, then adds one stop per array element and lets it read its own part of the
// text. An error halfway leaves the stops added so far.
void TCVNGradientColorStops::LoadFromJSON(TCVNJSONParser& AParser)
{
    SetToDefault();
    AParser.ErrorIfNotSkipToken(u'[');
    // Without this test the loop, which runs at least once, would add a stop for an empty array.
    if (!AParser.CheckToken(u']')) {
        do {
            Add()->LoadFromJSON(AParser);
        } while (AParser.SkipToken(u','));
    }
    AParser.ErrorIfNotSkipToken(u']');
}

// The last two arguments are ignored; the stops get fixed values in their place.
void TCVNGradientColorStops::SaveToJSON(TCVNJSONWriter& AWriter, bool AIncludeApplyProperties, bool ANonDefaultOnly,
                                        bool, bool) const
{
    AWriter.BeginArray();
    for (size_t i = 0; i < FStops.size(); ++i) {
        if (i > 0)
            AWriter.Separator();
        FStops[i]->SaveToJSON(AWriter, AIncludeApplyProperties, ANonDefaultOnly, false, true);
    }
    AWriter.EndArray();
}

// A deep copy: new stops are made for this list's owner element and filled from the source. Null
// or an attribute of another type is ignored. Observers are notified for the clearing and again
// for every stop added.
void TCVNGradientColorStops::Assign(const TCVNElementAttribute* AAttribute)
{
    const auto* source = dynamic_cast<const TCVNGradientColorStops*>(AAttribute);
    // Assigning to itself has to stop here, since RemoveAll would delete the stops about to be
    // copied.
    if (!source || source == this)
        return;
    RemoveAll();
    for (const auto& stop : source->FStops)
        Add()->Assign(stop.get());
}

// ---- Gradient and fill ----------------------------------------------------------------------------------------------

TCVNGradient::TCVNGradient(TCVNInterfaceElement* AElement) : TCVNElementAttribute(AElement, GradientInfo)
{
    // 5 is the ColorStops row of GradientInfo.
    SetPart(5, std::make_unique<TCVNGradientColorStops>(AElement));
}

// Handles the two center coordinates itself, because the base class path has no check for
// AutoCenter; the other properties go to the base class.
void TCVNGradient::SetPropertyValue(int AIndex, const TCVNPropertyValue& AValue)
{
    if (AIndex != GradientCenterX && AIndex != GradientCenterY) {
        TCVNElementAttribute::SetPropertyValue(AIndex, AValue);
        return;
    }
    // Narrowed before the comparison, so the value compared is the one that gets stored.
    const int32_t value = static_cast<int32_t>(AValue.Ordinal);
    if (Ordinal(AIndex) == value)
        return;
    StoreValue(AIndex, {value, String()});
    if (!AutoCenter())
        Changed(BackgroundChange); // the centre only matters while it is not automatic
}

TCVNFill::TCVNFill(TCVNInterfaceElement* AElement) : TCVNElementAttribute(AElement, FillInfo)
{
    // 2 is the Gradient row of FillInfo.
    SetPart(2, std::make_unique<TCVNGradient>(AElement));
}

// ---- Background image -----------------------------------------------------------------------------------------------

TCVNBackgroundImage::TCVNBackgroundImage(TCVNInterfaceElement* AElement)
    : TCVNElementAttribute(AElement, BackgroundImageInfo)
{
}

TCVNBackgroundImage::~TCVNBackgroundImage() = default;

// Name and Data need extra work when written; the other rows take the base class path.
void TCVNBackgroundImage::SetPropertyValue(int AIndex, const TCVNPropertyValue& AValue)
{
    if (AIndex == ImageName) {
        // A path is compared as it is, and its file name stored.
        if (AValue.Text == Name())
            return;
        // With "logo.png" stored, writing "img\logo.png" differs from it, so the same name is
        // stored again and a change reported.
        StoreValue(ImageName, {0, FileNameOnly(AValue.Text)});
        Changed(BackgroundChange);
        return;
    }
    if (AIndex == ImageData) {
        // Every write decodes again; text that is no image keeps the text without bitmap and notifies nobody.
        FBitmap.reset();
        // Stored before decoding: if DecodeImageData throws, the text is in place, the bitmap is
        // null and Changed is not reached.
        StoreValue(ImageData, {0, AValue.Text});
        if (!AValue.Text.empty())
            FBitmap = DecodeImageData(AValue.Text);
        Changed(BackgroundChange);
        return;
    }
    TCVNElementAttribute::SetPropertyValue(AIndex, AValue);
}

// Loads a file into both the bitmap and the Data text, or clears both for an empty name. The Name
// property is left alone. The existence check comes first, so a missing file leaves the current
// image as it was.
void TCVNBackgroundImage::LoadImage(std::u16string_view AValue)
{
    if (!AValue.empty() && !FileExists(AValue))
        throw Exception(FormatMessageParams(u"The image file %s does not exist", {String(AValue)}));
    FBitmap.reset();
    StoreValue(ImageData, {});
    if (!AValue.empty()) {
        // Opened after the old image was cleared and outside the try block: if this fails, bitmap
        // and Data are both already empty.
        const TCVNRasterImage image(AValue, false);
        try {
            // The image is stored as PNG whatever format the file had, encoded before the bitmap
            // is set.
            const TBytes png = image.Image()->Encode(TPlatformImageFormat::PNG);
            FBitmap = std::make_shared<TGPBitmap>(*image.Image());
            // StoreValue is used and not the property setter, which would decode the text just
            // encoded.
            StoreValue(ImageData, {0, RemoveWhitespace(Base64EncodeBytes(png))});
        } catch (...) {
            // Puts both back to empty, so that no bitmap remains without its text, and passes the
            // error on without a notification.
            FBitmap.reset();
            StoreValue(ImageData, {});
            throw;
        }
    }
    Changed(BackgroundChange);
}

// Builds a new raster image on every call and keeps ownership, so the pointer from an earlier call
// is dead after the next one. Returns null without Data or without a bitmap.
TCVNRasterImage* TCVNBackgroundImage::GetImage()
{
    FImage.reset();
    if (Data().empty() || !FBitmap)
        return nullptr;
    // Encoding and decoding again gives the raster image its own pixels, apart from FBitmap.
    const TBytes png = FBitmap->Encode(TPlatformImageFormat::PNG);
    std::shared_ptr<TPlatformImage> image = TPlatformImage::Decode(png.data(), png.size(), false);
    FImage = std::make_unique<TCVNRasterImage>(std::move(image));
    return FImage.get();
}

// Takes a clone, so the caller keeps its bitmap; null clears the image. The Data text is not
// touched, and GetImage goes on testing it.
void TCVNBackgroundImage::SetImage(const TGPBitmap* ABitmap)
{
    FBitmap = ABitmap ? ABitmap->Clone() : nullptr;
    Changed(BackgroundChange);
}

// The natural size of the bitmap at 0, 0, independent of the Left, Top, Width and Height
// properties; an empty rectangle without a bitmap.
TGPRectF TCVNBackgroundImage::GetImageRect() const
{
    if (!FBitmap)
        return {};
    return {0, 0, static_cast<float>(FBitmap->Width()), static_cast<float>(FBitmap->Height())};
}

// ---- Background and shadows -----------------------------------------------------------------------------------------

TCVNBackground::TCVNBackground(TCVNInterfaceElement* AElement) : TCVNElementAttribute(AElement, BackgroundInfo)
{
    // 2 and 3 are the Fill and Image rows of BackgroundInfo.
    SetPart(2, std::make_unique<TCVNFill>(AElement));
    SetPart(3, std::make_unique<TCVNBackgroundImage>(AElement));
}

TCVNShadow::TCVNShadow(TCVNInterfaceElement* AElement) : TCVNElementAttribute(AElement, ShadowInfo) {}

// The incoming code is dropped: the shared table has 0 for its rows, and 24 marks the change as
// one of the inset shadow.
void TCVNInsetShadow::Changed(TCVNElementStateChange) { TCVNShadow::Changed(24); }

// As for the inset shadow, with 29 as the code that tells the two apart.
void TCVNOutsetShadow::Changed(TCVNElementStateChange) { TCVNShadow::Changed(29); }
