// Helpers of the design surface: sizes scaled to the screen's resolution, the box blur of shadows, drawing fonts and
// string formats made from element attributes, the layout-side mapping, and the four fonts that the program
// registers for itself at start-up and removes at exit.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "design/cvnattributes.h"
#include "platform/graphics.h"

// AValue scaled from 96 pixels per inch to the screen's (GetScreenPixelsPerInch), rounded to the nearest integer
// (halves away from zero).
int ScaleForDPI(int AValue);
// The screen's pixels per inch as 96 (up to 96), 120 (up to 120), 144 (up to 144) or 168 (above).
int GetScreenDPIClass();
// An icon size for a resolution: ASize x ADPI / 96 rounded (halves to even), raised to the first of 16, 20, 24, 32
// and 40 that is not smaller, or 48 above 40; ASize itself at 96.
int GetScaledIconSize(int ADPI, int ASize);
bool IsPositiveSize(const TGPSizeF& ASize);
// Blurs the bitmap in place with up to three passes of a moving-average box over its rows, then its columns, channel
// by channel on the premultiplied pixels. A radius below 1 changes nothing; above 256 it counts as 256.
void BlurBitmap(TGPBitmap& ABitmap, int ARadius);
// A drawing font of the attribute's family (falling back on its generic family), em size AEmSize pixels, with the
// style bits of its style.
IGPFont CreateDrawingFont(const TCVNFont& AFont, int AEmSize);
// The typographic format, top-aligned, wrapping or not, without the whole-lines limit, mirrored for right-to-left.
IGPStringFormat CreateDrawingStringFormat(TCVNContentAlignment AAlignment, TCVNContentDirection ADirection,
                                          bool AWordWrap);
// loTop to lcTop, loLeft to lcLeft, loRight to lcRight, loBottom to lcBottom, anything else to lcNone.
TCVNLayoutConsumption OverflowToConsumption(TCVNLayoutOverflow AOverflow);

// ---- Font resources -------------------------------------------------------------------------------------------------

// The program's fonts are free TrueType files of Debian font packages, found by resource type and name:
//   "NAMEFONT" "CVNTARNWICKFONT"    display font, regular cut     DejaVu Serif (fonts-dejavu-core)
//   "NAMEFONT" "CVNTARNWICKSCFONT"  display font, second cut      DejaVu Serif Condensed (fonts-dejavu-extra)
//   "LOGOFONT" "CVNLOGOFONT"        logo font                     Liberation Sans Bold (fonts-liberation2)
//   "ICONFONT" "CVNIDEFONT"         icon font of the tools        FontAwesome (fonts-font-awesome)
// The environment variable CVN_DESIGN_FONT_DIR, when set, names a folder in which the same file names are taken
// instead of the packages' folders.
struct TCVNFontResource {
    std::u16string_view ResType;
    std::u16string_view ResName;
    std::u16string_view FileName; // the package's file
};
extern const std::array<TCVNFontResource, 4> CVNFontResources;

// The file that holds a font resource; empty for a type and name that are no resource of the program.
String GetFontResourceFile(std::u16string_view AResName, std::u16string_view AResType);
// Registers the font resource for this process and returns its handle (0 when the system refuses the file as a
// font). A resource that is missing raises "Resource <name> not found: <file>".
uintptr_t LoadFontResource(std::u16string_view AResName, std::u16string_view AResType);

// Registers the four fonts in table order and keeps their handles; the start-up of a program with a design host. A
// missing font raises the resource error, after the fonts loaded before it are removed again (and, when no font
// is left, after ReleaseFontSystem, since the program stops).
void InitializeDesignFonts();
// Removes the fonts in the same order, then lets the font libraries free what they keep (ReleaseFontSystem): the
// exit of a program with a design host.
void FinalizeDesignFonts();
// The four handles in table order (0 when not loaded).
std::array<uintptr_t, 4> GetDesignFontHandles();

// The fonts registered for the life of a scope (a program body's start-up and exit).
class TCVNDesignFontResources {
public:
    TCVNDesignFontResources() { InitializeDesignFonts(); }
    TCVNDesignFontResources(const TCVNDesignFontResources&) = delete;
    TCVNDesignFontResources& operator=(const TCVNDesignFontResources&) = delete;
    ~TCVNDesignFontResources() { FinalizeDesignFonts(); }
};
