// Palette icons: the resolution's file name, decoding, and the default icon.
#include "design/cvnpaletteicon.h"

#include <fstream>
#include <iterator>
#include <vector>

#include "design/cvndpi.h"
#include "foundation/cvnexception.h"
#include "foundation/cvnos.h"
#include "platform/graphics.h"

// Loads a palette icon as a bitmap, first from a file whose name carries the icon size for the
// screen's DPI class, then from the built-in image of that class. A file that is absent, or whose
// loading raises a std::exception, leads to the built-in image, and a failure there reaches the
// caller.
std::shared_ptr<TGPBitmap> LoadDefaultComponentIconImage()
{
    const int dpiClass = GetScreenDPIClass();
    const std::span<const uint8_t> data = DefaultComponentIconData(dpiClass);
    if (data.empty())
        throw Exception(u"Resource DEFAULT_COMPONENT_ICON" + IntToStr(dpiClass) + u" not found");
    return TGPBitmap::FromData(data.data(), data.size());
}

std::shared_ptr<TGPBitmap> LoadComponentIconImage(std::u16string_view AIcon)
{
    const int size = GetScaledIconSize(GetScreenDPIClass(), 16);
    String file(AIcon);
    // There is no second try with the plain name: at any size but 16, a lone button.png is not
    // found and the default icon is used.
    if (size != 16 && !file.empty()) {
        const String extension = ExtractFileExt(file);
        file = RemoveFileExtension(file) + IntToStr(size) + extension;
    }
    if (!file.empty() && FileExists(file)) {
        try {
            std::ifstream in(StringToUTF8(file), std::ios::binary);
            const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            return TGPBitmap::FromData(bytes.data(), bytes.size());
        } catch (const std::exception&) {
            // an unreadable icon falls back on the default one without a report
        }
    }
    return LoadDefaultComponentIconImage();
}
