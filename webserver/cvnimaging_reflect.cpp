// Member table of the raster image: load from a file or stream, read its properties, resize, save.
#include "webserver/cvnexternals.h"
#include "webserver/cvnimaging.h"
#include "webserver/cvnreflectkit.h"
#include "webserver/cvnreqmanager.h"

using namespace cvnreflect;

namespace {

using TImage = TCVNRasterImage;

// Describes the raster image class to the reflection layer, so that it can be created and used
// through generic values. DescribeImagingClasses defines the class and lets DescribeImage fill it
// with constructors, getters and methods. Each entry pairs a declared signature with a lambda that
// unpacks the receiver and arguments, calls TCVNRasterImage and wraps the result. Enumerations
// travel as numbers, so the name lists here must keep the order of the C++ enumerations in the
// header.
TNativeTypeRef ImageFormatRef()
{
    // Built at the first call and shared by later ones, so the Format getter and both save methods
    // refer to the same type. Position is value: ifPNG is 4 in C++ and the fifth name here.
    static const TNativeTypeRef type = NativeTypes::Enumeration(
        u"TCVNImageFormat", {u"ifUnknown", u"ifBMP", u"ifJPEG", u"ifGIF", u"ifPNG", u"ifTIFF"});
    return type;
}

TNativeTypeRef PixelFormatRef()
{
    // A name inserted in the middle would shift the ones after it; pf32BppCMYK has the value 8 and
    // must stay the ninth name.
    static const TNativeTypeRef type = NativeTypes::Enumeration(
        u"TCVNPixelFormat", {u"pfUnknown", u"pf24BppRGB", u"pf32BppRGB", u"pf32BppARGB", u"pf32BppPARGB",
                             u"pf48BppRGB", u"pf64BppARGB", u"pf64BppPARGB", u"pf32BppCMYK"});
    return type;
}

TNativeTypeRef ColorSpaceRef()
{
    static const TNativeTypeRef type = NativeTypes::Enumeration(
        u"TCVNColorSpace", {u"csUnknown", u"csRGB", u"csCMYK", u"csGRAY", u"csYCBCR", u"csYCCK"});
    return type;
}

// Registers a Boolean getter from a plain function on the image, which spares the callers the
// unpacking and wrapping.
template <class F> void Flag(TNativeClassType& AClass, std::u16string_view AName, F AGetter)
{
    // AGetter is captured by value because the registered function runs after Flag has returned,
    // when a reference to the parameter would dangle.
    Getter(AClass, AName, NativeTypes::Boolean(),
           [AGetter](const TNativeReceiver& R) { return Bool(AGetter(Self<TImage>(R))); });
}

void DescribeImage(TNativeClassType& AClass, const TNativeTypeRef& AStream)
{
    const TNativeTypeRef text = NativeTypes::UnicodeString();
    const TNativeTypeRef boolean = NativeTypes::Boolean();
    // The two constructors differ in the type of their first parameter, text or stream. The file
    // name goes through ResolveRunPath before it is opened, as it does in SaveToFile, so loading
    // and saving treat a path alike.
    Constructor(AClass, {Param(u"AFileName", text), Param(u"AUseEmbeddedColorManagement", boolean)},
                [](const TNativeReceiver&, std::span<TNativeValue> A) {
                    return Made(new TImage(ResolveRunPath(A[0].AsString()), A[1].AsBoolean()));
                });
    Constructor(AClass, {Param(u"AStream", AStream), Param(u"AUseEmbeddedColorManagement", boolean)},
                [](const TNativeReceiver&, std::span<TNativeValue> A) {
                    return Made(new TImage(Arg<TCVNStream>(A[0]), A[1].AsBoolean()));
                });
    Getter(AClass, u"Format", ImageFormatRef(), [](const TNativeReceiver& R) { return Int(Self<TImage>(R).Format()); });
    Getter(AClass, u"Width", NativeTypes::Integer(), [](const TNativeReceiver& R) { return Int(Self<TImage>(R).Width()); });
    Getter(AClass, u"Height", NativeTypes::Integer(),
           [](const TNativeReceiver& R) { return Int(Self<TImage>(R).Height()); });
    Getter(AClass, u"HorzResolution", NativeTypes::Double(),
           [](const TNativeReceiver& R) { return TNativeValue::FromFloat(Self<TImage>(R).HorzResolution()); });
    Getter(AClass, u"VertResolution", NativeTypes::Double(),
           [](const TNativeReceiver& R) { return TNativeValue::FromFloat(Self<TImage>(R).VertResolution()); });
    Flag(AClass, u"HasRealDPI", [](const TImage& I) { return I.HasRealDPI(); });
    Flag(AClass, u"HasRealPixelSize", [](const TImage& I) { return I.HasRealPixelSize(); });
    Flag(AClass, u"IsScalable", [](const TImage& I) { return I.IsScalable(); });
    Flag(AClass, u"IsPartiallyScalable", [](const TImage& I) { return I.IsPartiallyScalable(); });
    Flag(AClass, u"HasAlphaChannel", [](const TImage& I) { return I.HasAlphaChannel(); });
    Flag(AClass, u"HasTranslucent", [](const TImage& I) { return I.HasTranslucent(); });
    Getter(AClass, u"PixelFormat", PixelFormatRef(),
           [](const TNativeReceiver& R) { return Int(Self<TImage>(R).PixelFormat()); });
    Getter(AClass, u"ColorSpace", ColorSpaceRef(),
           [](const TNativeReceiver& R) { return Int(Self<TImage>(R).ColorSpace()); });
    Getter(AClass, u"MIMEType", text, [](const TNativeReceiver& R) { return Str(Self<TImage>(R).MIMEType()); });
    // The declared result type is the class itself, so the resized copy offers the same members as
    // its source.
    Method(AClass, u"Resize", nmkFunction, AClass.Type(),
           {Param(u"ANewWidth", NativeTypes::Integer()), Param(u"ANewHeight", NativeTypes::Integer())},
           [](const TNativeReceiver& R, std::span<TNativeValue> A) {
               // Kept in 64 bits until the range check is done: cast straight to 32 bits, a width
               // of 4294967297 would turn into 1 and pass.
               const int64_t width = A[0].AsInteger(), height = A[1].AsInteger();
               // Accepts 1 to 2147483647, the positive range of int32_t, which makes the casts
               // below lossless. The imaging layer's own size limits still apply after that.
               if (width < 1 || height < 1 || width > 0x7FFFFFFF || height > 0x7FFFFFFF)
                   throw EReflectionError(u"Invalid image size");
               // release gives up the unique_ptr's ownership; with get instead, the temporary
               // would delete the new image at the end of this statement and leave the returned
               // value with a dangling pointer.
               return Made(Self<TImage>(R)
                               .Resize(static_cast<int32_t>(width), static_cast<int32_t>(height))
                               .release());
           });
    Method(AClass, u"SaveToFile", nmkProcedure, nullptr, {Param(u"AFileName", text), Param(u"AImageFormat", ImageFormatRef())},
           [](const TNativeReceiver& R, std::span<TNativeValue> A) {
               // The 6 matches the member count of TCVNImageFormat (values 0 to 5) and has to
               // follow when a format is added, here and in SaveToStream.
               Self<TImage>(R).SaveToFile(ResolveRunPath(A[0].AsString()),
                                          static_cast<TCVNImageFormat>(Ordinal(A[1], 6)));
               // A procedure has no result, hence the null result type above and the empty value
               // here.
               return TNativeValue();
           });
    Method(AClass, u"SaveToStream", nmkProcedure, nullptr,
           {Param(u"AStream", AStream), Param(u"AImageFormat", ImageFormatRef())},
           [](const TNativeReceiver& R, std::span<TNativeValue> A) {
               Self<TImage>(R).SaveToStream(Arg<TCVNStream>(A[0]), static_cast<TCVNImageFormat>(Ordinal(A[1], 6)));
               return TNativeValue();
           });
}

} // namespace

void DescribeImagingClasses(TNativeReflection& AReflection)
{
    TNativeClassType& image = AReflection.DefineClass<TImage>(u"TCVNRasterImage", &typeid(TNativeObject));
    // Members are added only while the class has no methods; since DescribeImage adds some, a
    // class that is already described does not get its members twice. The stream type is looked up
    // here for the parameters of the stream constructor and SaveToStream.
    if (image.GetMethods(true).empty())
        DescribeImage(image, ClassTypeRef(AReflection, typeid(TCVNStream)));
}
