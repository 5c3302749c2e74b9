// Palette icons of components: the icon file for the screen's resolution, else the program's default icon, decoded
// into a bitmap. Apart from the palette itself, which sees the language's headers, since this side needs the
// design surface's helpers.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string_view>

class TGPBitmap;

// The PNG bytes of the default icon of a resolution class (96, 120, 144, 168); empty for any other.
std::span<const uint8_t> DefaultComponentIconData(int ADPIClass);
// The default icon of the screen's resolution class; raises "Resource DEFAULT_COMPONENT_ICON<n> not found" when
// there is none for it.
std::shared_ptr<TGPBitmap> LoadDefaultComponentIconImage();
// AIcon (a path; at a larger icon size the size is put before the extension: button.png is looked for as
// button24.png at 144 DPI) when it exists and decodes, else the default icon.
std::shared_ptr<TGPBitmap> LoadComponentIconImage(std::u16string_view AIcon);
