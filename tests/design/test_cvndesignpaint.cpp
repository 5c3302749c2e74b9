// Tests of design element painting: pages of boxes painted at 96 and 144 pixels per inch into PNG files that stay
// beside the test program (design-pages/) for a person to open, with pixel probes of fills, corners, borders,
// gradients, images, shadows, text and opacity, the cases of partial repaints, and a control of the library painted
// in the states of its interface.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>

#include "controlsfixture.h"
#include "design/cvndesigner.h"
#include "design/cvndpi.h"
#include "design/cvnhtmlelements.h"
#include "designfakes.h"
#include "foundation/cvntime.h"

namespace {

namespace fs = std::filesystem;
using namespace designtest;

// The screen resolution while one designer is made and used.
class TScreenDPI {
public:
    // Saves the resolution in force before replacing it, and the destructor puts it back even when
    // an ASSERT leaves the test early. Declare it ahead of the designer: locals die in reverse
    // order, so the designer is gone before the resolution changes back.
    explicit TScreenDPI(int AValue) : FSaved(GetScreenPixelsPerInch()) { SetScreenPixelsPerInch(AValue); }
    ~TScreenDPI() { SetScreenPixelsPerInch(FSaved); }
    // A copy would restore the saved resolution at its own end, while the first object still
    // counts on the one it set.
    TScreenDPI(const TScreenDPI&) = delete;
    TScreenDPI& operator=(const TScreenDPI&) = delete;

private:
    int FSaved;
};

// The folder beside the test program where the pages are kept.
fs::path PagesFolder()
{
    std::error_code error;
    // On Linux this link names the running program, so the folder does not depend on the working
    // directory. If the link can't be read, the result is an empty path and the folder becomes
    // "design-pages" relative to the working directory; the error_code overloads keep that from
    // throwing.
    fs::path folder = fs::read_symlink("/proc/self/exe", error).parent_path() / "design-pages";
    fs::create_directories(folder, error);
    return folder;
}

void SavePage(const TCVNDesigner& ADesigner, const std::string& AName)
{
    // An ASSERT returns from this function alone, not from the test that called it, so a caller
    // that goes on to use the bitmap has to check it again.
    ASSERT_TRUE(ADesigner.Bitmap());
    const TBytes png = ADesigner.Bitmap()->Encode(TPlatformImageFormat::PNG);
    std::ofstream file(PagesFolder() / AName, std::ios::binary);
    file.write(reinterpret_cast<const char*>(png.data()), static_cast<std::streamsize>(png.size()));
    // Also catches a file that could not be opened, because writing to such a stream leaves it in
    // a failed state.
    ASSERT_TRUE(file.good());
}

// Signed ints, so that Near can subtract two channels without wrapping below zero.
struct TRGBA {
    int R, G, B, A;
};

TRGBA Channels(TGPColor AColor)
{
    // Colours are packed as alpha, red, green, blue from the top byte down: 0xFF3366CC gives R 51,
    // G 102, B 204, A 255.
    return {int((AColor >> 16) & 0xFF), int((AColor >> 8) & 0xFF), int(AColor & 0xFF), int(AColor >> 24)};
}

// Two colours within ATolerance on every channel.
::testing::AssertionResult Near(TGPColor AActual, TGPColor AExpected, int ATolerance = 2)
{
    const TRGBA a = Channels(AActual);
    const TRGBA e = Channels(AExpected);
    // Alpha counts like the other channels, so a half-transparent pixel does not match an opaque
    // one of the same colour. With the tolerance of 2, 0xFF3564CC matches 0xFF3366CC (53 against
    // 51, 100 against 102), while 0xFF3664CC does not.
    if (std::abs(a.R - e.R) <= ATolerance && std::abs(a.G - e.G) <= ATolerance && std::abs(a.B - e.B) <= ATolerance &&
        std::abs(a.A - e.A) <= ATolerance)
        return ::testing::AssertionSuccess();
    char text[64];
    std::snprintf(text, sizeof(text), "%08X, expected %08X", AActual, AExpected);
    return ::testing::AssertionFailure() << text;
}

} // namespace

namespace {

// Gives the four corners circular arcs, the horizontal and vertical radius being equal.
void SetRadius(TCVNVisualDesignElement* AElement, int32_t ARadius)
{
    for (TCVNCorner* corner : {AElement->Corners()->TopLeft(), AElement->Corners()->TopRight(),
                               AElement->Corners()->BottomLeft(), AElement->Corners()->BottomRight()}) {
        corner->SetHorzRadius(ARadius);
        corner->SetVertRadius(ARadius);
    }
}

// Sets the four sides alike. A box with one side in another colour changes that side after this
// call, as BuildPage does for ThreePiece.
void SetBorder(TCVNVisualDesignElement* AElement, int32_t AWidth, TCVNColor AColor)
{
    for (TCVNBorderSide* side : {AElement->Border()->Top(), AElement->Border()->Left(), AElement->Border()->Right(),
                                 AElement->Border()->Bottom()}) {
        side->SetVisible(true);
        side->SetWidth(AWidth);
        side->SetColor(AColor);
    }
}

// Positions run from 0 to 100 along the gradient. Stops are added to those already there and none
// is cleared, so call it once per element. The fill's plain colour is left alone, which the
// one-pixel-wide box of the page relies on.
void SetGradient(TCVNVisualDesignElement* AElement, TCVNGradientType AType, int32_t AAngle,
                 std::initializer_list<std::pair<int32_t, TCVNColor>> AStops)
{
    TCVNFill* fill = AElement->Background()->Fill();
    fill->SetFillType(ftGradient);
    fill->Gradient()->SetGradientType(AType);
    fill->Gradient()->SetAngle(AAngle);
    for (const auto& [position, color] : AStops) {
        TCVNGradientColorStop* stop = fill->Gradient()->ColorStops()->Add();
        stop->SetPosition(position);
        stop->SetColor(color);
    }
}

// A PNG image as base64 text: AWidth x AHeight, the top-left 2 x 2 pixels in AColor, the rest transparent.
String MarkedImageData(int32_t AWidth, int32_t AHeight, TGPColor AColor)
{
    // Both sides must be at least 2. At exactly 2 x 2 the mark covers the whole image and no
    // transparent part is left.
    TGPBitmap bitmap(AWidth, AHeight);
    for (int y = 0; y < 2; ++y) {
        for (int x = 0; x < 2; ++x)
            bitmap.SetPixel(x, y, AColor);
    }
    return Base64EncodeBytes(bitmap.Encode(TPlatformImageFormat::PNG));
}

// The columns of a rectangle of the surface that hold ink darker than AThreshold, as [first, last]; -1 when none.
std::pair<int, int> InkColumns(const TGPBitmap& ABitmap, int ALeft, int ATop, int AWidth, int AHeight,
                               int AThreshold = 128)
{
    // Works in surface pixels, and the columns returned count from the surface's left edge, not
    // from ALeft; callers subtract the left edge themselves when they want an offset.
    int first = -1, last = -1;
    for (int x = ALeft; x < ALeft + AWidth; ++x) {
        for (int y = ATop; y < ATop + AHeight; ++y) {
            // Green alone stands for darkness. That suits dark text on the light fills used here,
            // whose green is 0xF4 or more; a strong red or blue would count as ink too.
            if (Channels(ABitmap.GetPixel(x, y)).G < AThreshold) {
                if (first < 0)
                    first = x;
                last = x;
                // One dark pixel is enough for a column, so the rest of it is skipped. Since x
                // only grows, the last column found is the rightmost.
                break;
            }
        }
    }
    return {first, last};
}

// The elements of the test page.
struct TPage {
    TCVNVisualDesignElement* Root;
    TCVNVisualDesignElement* Rounded;
    TCVNVisualDesignElement* ThreePiece;
    TCVNVisualDesignElement* Radial;
    TCVNVisualDesignElement* Tiles;
    // In the order of the angles in BuildPage: 0, 45, 90 and 180 degrees.
    TCVNVisualDesignElement* Gradients[4];
    TCVNVisualDesignElement* ThreeStops;
    TCVNVisualDesignElement* ImageCorner;
    TCVNVisualDesignElement* Inset;
    TCVNVisualDesignElement* Outset;
    TCVNVisualDesignElement* Wrapped;
    TCVNVisualDesignElement* RightToLeft;
    TCVNVisualDesignElement* LeftToRight;
    TCVNVisualDesignElement* Translucent;
    TCVNVisualDesignElement* Half;
    TCVNVisualDesignElement* Ninety;
    TCVNVisualDesignElement* Thin;
    TCVNVisualDesignElement* HTML;
    TCVNVisualDesignElement* Plain;
    TCVNVisualDesignElement* Grid;
};

// Slightly off white, so that a probe can tell the bare page from a white box.
constexpr TCVNColor PageColor = 0xFFF4F4F4;

// Lays out the page without painting it. The positions and sizes are in element units and the
// probes of BoxesPaintAsTheBrowserWould repeat them as plain numbers, so moving or resizing a box
// here means changing its probes there.
TPage BuildPage(TCVNDesigner& ADesigner)
{
    TPage page{};
    page.Root = ADesigner.CreateRootElement(u"Page");
    InsideUpdate(*page.Root, [&] {
        page.Root->SetWidth(640);
        page.Root->SetHeight(420);
        page.Root->Background()->Fill()->SetColor(PageColor);
        // Gives the root the sizing handles probed at the end of the page test.
        page.Root->Selection()->SetMode(dsmSizeable);
    });
    TCVNVisualDesignElement* root = page.Root;

    page.Rounded = AddBox(&ADesigner, root, 10, 10, 120, 80, u"Rounded");
    InsideUpdate(*page.Rounded, [&] {
        page.Rounded->Background()->Fill()->SetColor(0xFF3366CC);
        SetRadius(page.Rounded, 20);
        SetBorder(page.Rounded, 4, 0xFF000080);
    });
    page.ThreePiece = AddBox(&ADesigner, root, 150, 10, 120, 80, u"ThreePiece");
    InsideUpdate(*page.ThreePiece, [&] {
        page.ThreePiece->Background()->Fill()->SetColor(0xFFFFFFCC);
        SetRadius(page.ThreePiece, 10);
        SetBorder(page.ThreePiece, 6, 0xFFCC0000);
        // One side differs from the other three, so a border drawn in a single colour all round
        // would fail the probe on the right.
        page.ThreePiece->Border()->Right()->SetColor(0xFF00AA00);
    });
    page.Radial = AddBox(&ADesigner, root, 290, 10, 120, 80, u"Radial");
    SetGradient(page.Radial, gtRadial, 0, {{0, 0xFFFFFFFF}, {100, 0xFF008800}});
    page.Tiles = AddBox(&ADesigner, root, 430, 10, 120, 80, u"Tiles");
    InsideUpdate(*page.Tiles, [&] {
        page.Tiles->Background()->Fill()->SetColor(0xFFFFFFFF);
        // A black 2 x 2 mark in a 4 x 4 tile: the transparent remainder lets the white fill show
        // between the marks.
        page.Tiles->Background()->Image()->SetData(MarkedImageData(4, 4, 0xFF000000));
        // With 8 units of padding on each side, clipping to the client box leaves a clear band in
        // which neither fill nor image may appear.
        page.Tiles->Background()->SetClip(otClient);
        page.Tiles->Padding()->SetLeft(8);
        page.Tiles->Padding()->SetTop(8);
        page.Tiles->Padding()->SetRight(8);
        page.Tiles->Padding()->SetBottom(8);
        SetRadius(page.Tiles, 16);
    });

    const int32_t angles[4] = {0, 45, 90, 180};
    for (int i = 0; i < 4; ++i) {
        // Left edges fall at 10, 100, 190 and 280; the three-stop box at 370 continues the row.
        page.Gradients[i] = AddBox(&ADesigner, root, 10 + 90 * i, 110, 80, 50);
        SetGradient(page.Gradients[i], gtLinear, angles[i], {{0, 0xFFFF0000}, {100, 0xFF0000FF}});
    }
    page.ThreeStops = AddBox(&ADesigner, root, 370, 110, 80, 50);
    SetGradient(page.ThreeStops, gtLinear, 90, {{0, 0xFFFF0000}, {50, 0xFF00FF00}, {100, 0xFF0000FF}});

    page.ImageCorner = AddBox(&ADesigner, root, 10, 180, 60, 40, u"ImageCorner");
    InsideUpdate(*page.ImageCorner, [&] {
        TCVNBackgroundImage* image = page.ImageCorner->Background()->Image();
        page.ImageCorner->Background()->Fill()->SetColor(0xFFDDDDDD);
        // The image is 2 x 2 and so wholly red, which makes its exact extent in the corner easy to
        // probe.
        image->SetData(MarkedImageData(2, 2, 0xFFFF0000));
        image->SetRepeatStyle(rsNone);
        image->SetPositionType(ptBottomRight);
    });
    page.Inset = AddBox(&ADesigner, root, 90, 180, 120, 80, u"Inset");
    InsideUpdate(*page.Inset, [&] {
        page.Inset->Background()->Fill()->SetColor(0xFFFFFFFF);
        SetRadius(page.Inset, 12);
        TCVNInsetShadow* shadow = page.Inset->InsetShadow();
        shadow->SetColor(0xFF000000);
        shadow->SetBlur(6);
        shadow->SetHorzOffset(4);
        shadow->SetVertOffset(4);
        shadow->SetVisible(true);
    });
    page.Outset = AddBox(&ADesigner, root, 230, 180, 120, 80, u"Outset");
    InsideUpdate(*page.Outset, [&] {
        page.Outset->Background()->Fill()->SetColor(0xFFFFFFFF);
        SetRadius(page.Outset, 12);
        TCVNOutsetShadow* shadow = page.Outset->OutsetShadow();
        shadow->SetColor(0xC0000000);
        shadow->SetBlur(8);
        shadow->SetSpread(2);
        shadow->SetHorzOffset(6);
        shadow->SetVertOffset(6);
        shadow->SetVisible(true);
    });
    page.Wrapped = AddBox(&ADesigner, root, 370, 180, 140, 20, u"Wrapped");
    InsideUpdate(*page.Wrapped, [&] {
        page.Wrapped->Background()->Fill()->SetColor(0xFFFFFFEE);
        page.Wrapped->Format()->SetWrap(true);
        // The box starts 20 high, less than the wrapped text needs, so its final height shows
        // whether it grew.
        page.Wrapped->AutoSize()->SetHeight(true);
        page.Wrapped->SetContent(u"The quick brown fox jumps over the lazy dog");
    });
    // This box and LeftToRight share their left edge, size, fill and text and differ in direction
    // alone, so a difference between their pixels comes from the direction.
    page.RightToLeft = AddBox(&ADesigner, root, 520, 180, 110, 30, u"RightToLeft");
    InsideUpdate(*page.RightToLeft, [&] {
        page.RightToLeft->Background()->Fill()->SetColor(0xFFEEFFFF);
        page.RightToLeft->Format()->SetDirection(cdRightToLeft);
        page.RightToLeft->SetContent(u"abc!");
    });
    page.LeftToRight = AddBox(&ADesigner, root, 520, 220, 110, 30, u"LeftToRight");
    InsideUpdate(*page.LeftToRight, [&] {
        page.LeftToRight->Background()->Fill()->SetColor(0xFFEEFFFF);
        page.LeftToRight->SetContent(u"abc!");
    });

    page.Translucent = AddBox(&ADesigner, root, 10, 290, 200, 120, u"Translucent");
    InsideUpdate(*page.Translucent, [&] {
        page.Translucent->Background()->Fill()->SetColor(0xFF00AA00);
        page.Translucent->SetOpacity(80);
    });
    // Half and Ninety are children of Translucent, one with a lower opacity than its parent's 80
    // and one with a higher, to cover both ways the two can combine.
    page.Half = AddBox(&ADesigner, page.Translucent, 10, 10, 60, 60, u"Half");
    InsideUpdate(*page.Half, [&] {
        page.Half->Background()->Fill()->SetColor(0xFFCC0000);
        page.Half->SetOpacity(50);
    });
    page.Ninety = AddBox(&ADesigner, page.Translucent, 100, 10, 60, 60, u"Ninety");
    InsideUpdate(*page.Ninety, [&] {
        page.Ninety->Background()->Fill()->SetColor(0xFF0000CC);
        page.Ninety->SetOpacity(90);
    });
    page.Thin = AddBox(&ADesigner, root, 230, 290, 1, 40, u"Thin");
    InsideUpdate(*page.Thin, [&] {
        SetGradient(page.Thin, gtLinear, 0, {{0, 0xFFFF0000}, {100, 0xFF0000FF}});
        // Green occurs in neither gradient stop, so finding it proves that the plain colour was
        // used instead of the gradient.
        page.Thin->Background()->Fill()->SetColor(0xFF00FF00);
    });
    page.HTML = AddBox(&ADesigner, root, 250, 290, 100, 30, u"HTML");
    InsideUpdate(*page.HTML, [&] {
        page.HTML->SetHTMLContentEnabled(true);
        page.HTML->SetContent(u"<b>Bold</b> text");
    });
    // The reference for the HTML box: same size and same top, holding as ordinary text what HTML
    // content is expected to show.
    page.Plain = AddBox(&ADesigner, root, 360, 290, 100, 30, u"Plain");
    page.Plain->SetContent(u"<HTML>");
    page.Grid = AddBox(&ADesigner, root, 470, 290, 100, 80, u"Grid");
    InsideUpdate(*page.Grid, [&] {
        page.Grid->Background()->Fill()->SetColor(0xFFFFFFFF);
        page.Grid->Grid()->SetColor(0xFF000000);
        page.Grid->Grid()->SetVisible(true);
        // This mode draws its handles on the designer's surface, while the grid is on the
        // element's own, so both can be probed at the same corner.
        page.Grid->Selection()->SetMode(dsmMultiSelect);
    });
    return page;
}

// A point of an element's own surface, in element units.
TGPColor SurfacePixel(const TCVNVisualDesignElement* AElement, double AX, double AY, double AScale)
{
    // The element's surface starts at its own top-left corner, so no margin is added. The cast
    // drops the fraction and picks the pixel holding the point: 1.5 units at scale 1.5 is 2.25,
    // pixel 2.
    return AElement->SurfaceBitmap()->GetPixel(static_cast<int32_t>(AX * AScale), static_cast<int32_t>(AY * AScale));
}

// A point of the designer's surface, in element units of the root.
TGPColor DesignerPixel(const TCVNDesigner& ADesigner, double AX, double AY)
{
    const double scale = ADesigner.ScaleFactor();
    // The margin is in element units, so it is added before scaling. With a margin of 12 and a
    // scale of 1.5, the root's point (290, 220) is pixel (453, 348).
    return ADesigner.Bitmap()->GetPixel(static_cast<int32_t>((AX + ADesigner.Margin()) * scale),
                                        static_cast<int32_t>((AY + ADesigner.Margin()) * scale));
}

// ABack under AFront at AOpacity (0 to 1), both opaque.
TGPColor Blend(TGPColor AFront, TGPColor ABack, double AOpacity)
{
    const TRGBA f = Channels(AFront);
    const TRGBA b = Channels(ABack);
    // Rounds to the nearest level for each channel. 0xFF00AA00 over the page colour at 0.8 gives
    // red 244 x 0.2 = 48.8, so 49, and green 170 x 0.8 + 48.8 = 184.8, so 185: 0xFF31B931.
    const auto mix = [AOpacity](int AF, int AB) { return static_cast<uint32_t>(std::lround(AF * AOpacity + AB * (1 - AOpacity))); };
    return 0xFF000000 | mix(f.R, b.R) << 16 | mix(f.G, b.G) << 8 | mix(f.B, b.B);
}

// The parameter is the screen resolution in pixels per inch.
class DesignPaintPage : public ::testing::TestWithParam<int> {};

} // namespace

TEST_P(DesignPaintPage, BoxesPaintAsTheBrowserWould)
{
    const int dpi = GetParam();
    // Must come before the designer is made, since the next check expects the designer's scale to
    // follow the screen: 1 at 96, 1.5 at 144.
    TScreenDPI screen(dpi);
    TRecordingDesigner designer;
    const double s = designer.ScaleFactor();
    ASSERT_DOUBLE_EQ(s, dpi / 96.0);
    const TPage page = BuildPage(designer);
    designer.Paint();
    // Saved ahead of the probes, so the picture is there to look at when one of them fails.
    SavePage(designer, "page-" + std::to_string(dpi) + ".png");
    ASSERT_TRUE(designer.Bitmap());
    // 24 is the margin of 12 on both sides: 664 pixels at 96 and 996 at 144.
    EXPECT_EQ(designer.Bitmap()->Width(), static_cast<int32_t>(std::ceil((640 + 24) * s)));

    // Rounded box: the fill in the middle, the border on every side, nothing outside the corner arcs.
    const TCVNVisualDesignElement* rounded = page.Rounded;
    ASSERT_TRUE(rounded->SurfaceBitmap());
    EXPECT_EQ(rounded->SurfaceBitmap()->Width(), static_cast<int32_t>(std::ceil(120 * s)));
    EXPECT_TRUE(Near(SurfacePixel(rounded, 60, 40, s), 0xFF3366CC));
    // The middle of each side, 1.5 units into a border 4 wide, far from the arcs.
    for (const auto& [x, y] : {std::pair{60.0, 1.5}, {118.5, 40.0}, {60.0, 78.5}, {1.5, 40.0}})
        EXPECT_TRUE(Near(SurfacePixel(rounded, x, y, s), 0xFF000080)) << x << "," << y;
    // Alpha alone is compared, as a fully transparent pixel has no meaningful colour. The point
    // (3, 3) lies inside the box's square corner but about 24 units from the arc's centre at (20,
    // 20), beyond the radius of 20.
    for (const auto& [x, y] : {std::pair{0.5, 0.5}, {119.5, 0.5}, {0.5, 79.5}, {119.5, 79.5}, {3.0, 3.0}})
        EXPECT_EQ(SurfacePixel(rounded, x, y, s) >> 24, 0u) << x << "," << y;

    // Three-piece border: each side in its colour.
    const TCVNVisualDesignElement* pieces = page.ThreePiece;
    EXPECT_TRUE(Near(SurfacePixel(pieces, 60, 3, s), 0xFFCC0000));
    EXPECT_TRUE(Near(SurfacePixel(pieces, 117, 40, s), 0xFF00AA00));
    EXPECT_TRUE(Near(SurfacePixel(pieces, 60, 77, s), 0xFFCC0000));
    EXPECT_TRUE(Near(SurfacePixel(pieces, 3, 40, s), 0xFFCC0000));
    EXPECT_TRUE(Near(SurfacePixel(pieces, 60, 40, s), 0xFFFFFFCC));

    // Radial gradient: white at the centre, turning green outwards.
    const TRGBA centre = Channels(SurfacePixel(page.Radial, 60, 40, s));
    const TRGBA edge = Channels(SurfacePixel(page.Radial, 2, 40, s));
    // Loose bounds and comparisons between the two points, so that small differences in how the
    // colours are interpolated do not matter.
    EXPECT_GT(centre.R, 200);
    EXPECT_LT(edge.R, centre.R - 60);
    EXPECT_GT(edge.G, edge.R);

    // Tiled image (not scaled): its marked corner repeats every 4 pixels from the origin box over the whole box,
    // clipped to the client box (the fill too: the padding stays clear).
    const TGPBitmap& tiles = *page.Tiles->SurfaceBitmap();
    // Raw pixels instead of SurfacePixel, because the tile keeps its 4-pixel period at both
    // resolutions. The columns and row 20 are multiples of 4 and hit the mark; two pixels further
    // right and down is the transparent part, where the fill shows.
    for (const int x : {16, 20, 60, 100}) {
        EXPECT_TRUE(Near(tiles.GetPixel(x, 20), 0xFF000000)) << x;
        EXPECT_TRUE(Near(tiles.GetPixel(x + 2, 22), 0xFFFFFFFF)) << x;
    }
    EXPECT_EQ(SurfacePixel(page.Tiles, 4, 40, s) >> 24, 0u);
    EXPECT_EQ(SurfacePixel(page.Tiles, 60, 4, s) >> 24, 0u);
    EXPECT_EQ(SurfacePixel(page.Tiles, 60, 76, s) >> 24, 0u);

    // Linear gradients by angle: 0 from top to bottom, 90 from right to left, 180 from bottom to top, 45 from the
    // top right to the bottom left; the first colour red, the last blue.
    const auto reddish = [](TGPColor AColor) { return Channels(AColor).R > 180 && Channels(AColor).B < 80; };
    // The limits leave room for the blending already present one unit from an edge, where a colour
    // is no longer pure.
    const auto bluish = [](TGPColor AColor) { return Channels(AColor).B > 180 && Channels(AColor).R < 80; };
    EXPECT_TRUE(reddish(SurfacePixel(page.Gradients[0], 40, 1, s)));
    EXPECT_TRUE(bluish(SurfacePixel(page.Gradients[0], 40, 49, s)));
    EXPECT_TRUE(reddish(SurfacePixel(page.Gradients[1], 79, 1, s)));
    EXPECT_TRUE(bluish(SurfacePixel(page.Gradients[1], 1, 49, s)));
    EXPECT_TRUE(reddish(SurfacePixel(page.Gradients[2], 79, 25, s)));
    EXPECT_TRUE(bluish(SurfacePixel(page.Gradients[2], 1, 25, s)));
    EXPECT_TRUE(reddish(SurfacePixel(page.Gradients[3], 40, 49, s)));
    EXPECT_TRUE(bluish(SurfacePixel(page.Gradients[3], 40, 1, s)));
    const TRGBA middle = Channels(SurfacePixel(page.ThreeStops, 40, 25, s));
    // The centre falls on the stop at 50. Were that stop ignored, red and blue would mix here with
    // no green at all.
    EXPECT_GT(middle.G, 200);
    EXPECT_LT(middle.R, 60);

    // An image that does not repeat, in the bottom-right corner of its origin box.
    const TGPBitmap& corner = *page.ImageCorner->SurfaceBitmap();
    // Measured back from the surface's real size because the image is not scaled. At 96 the
    // surface is 60 wide, so columns 58 and 59 are red and 57 is already the fill.
    const int32_t cw = corner.Width(), ch = corner.Height();
    EXPECT_TRUE(Near(corner.GetPixel(cw - 1, ch - 1), 0xFFFF0000));
    EXPECT_TRUE(Near(corner.GetPixel(cw - 3, ch - 1), 0xFFDDDDDD));
    EXPECT_TRUE(Near(corner.GetPixel(cw - 1, ch - 3), 0xFFDDDDDD));
    EXPECT_TRUE(Near(corner.GetPixel(1, 1), 0xFFDDDDDD));

    // Inner shadow: dark along the top and left edges, white in the middle and at the bottom right.
    EXPECT_LT(Channels(SurfacePixel(page.Inset, 60, 2, s)).R, 120);
    EXPECT_LT(Channels(SurfacePixel(page.Inset, 2, 40, s)).R, 120);
    EXPECT_TRUE(Near(SurfacePixel(page.Inset, 60, 40, s), 0xFFFFFFFF));
    // The positive offset pushes the shadow away from this edge; a faint trace of the blur is
    // allowed.
    EXPECT_GT(Channels(SurfacePixel(page.Inset, 60, 78, s)).R, 200);

    // Outer shadow: darker beside the bottom-right edges, the box itself white, nothing on the far side.
    EXPECT_TRUE(Near(DesignerPixel(designer, 230 + 60, 180 + 40), 0xFFFFFFFF));
    // Before blurring, the offset of 6 and spread of 2 carry the shadow 8 units past the right and
    // bottom edges, so points 4 units outside are within it. On the left the spread takes back
    // just 2 of the 6, leaving the shadow's edge 4 units inside the box.
    EXPECT_LT(Channels(DesignerPixel(designer, 230 + 124, 180 + 50)).R, 0xE0);
    EXPECT_LT(Channels(DesignerPixel(designer, 230 + 60, 180 + 84)).R, 0xE0);
    EXPECT_TRUE(Near(DesignerPixel(designer, 230 - 6, 180 + 10), PageColor, 4));

    // Wrapped text: several lines (heights by range), ink inside the box.
    EXPECT_GE(page.Wrapped->Height(), 2 * 16);
    EXPECT_LE(page.Wrapped->Height(), 6 * 20);
    const auto wrappedInk = InkColumns(*designer.Bitmap(), static_cast<int>((370 + 12) * s),
                                       static_cast<int>((180 + 12) * s), static_cast<int>(140 * s),
                                       static_cast<int>(page.Wrapped->Height() * s));
    // InkColumns gives -1 when it finds nothing, so this fails if no text was drawn.
    EXPECT_GE(wrappedInk.first, 0);
    // Right-to-left text: the same letters, the left-aligned line read from the right ("!abc").
    const auto region = [&](int32_t ATop) {
        // Copies a 110 x 30 unit block of one of the two text boxes, row by row. Their tops scale
        // to whole pixels at both resolutions (192 x 1.5 = 288, 232 x 1.5 = 348), so the two
        // copies are aligned alike and can be compared directly.
        std::vector<TGPColor> pixels;
        for (int y = static_cast<int>((ATop + 12) * s); y < static_cast<int>((ATop + 12 + 30) * s); ++y) {
            for (int x = static_cast<int>((520 + 12) * s); x < static_cast<int>((520 + 12 + 110) * s); ++x)
                pixels.push_back(designer.Bitmap()->GetPixel(x, y));
        }
        return pixels;
    };
    EXPECT_NE(region(180), region(220));
    for (const int32_t top : {180, 220}) {
        const int left = static_cast<int>((520 + 12) * s);
        const auto ink = InkColumns(*designer.Bitmap(), left, static_cast<int>((top + 12) * s),
                                    static_cast<int>(110 * s), static_cast<int>(30 * s));
        EXPECT_GE(ink.first, left) << top;
        // Holds for both boxes: the right-to-left line must still start within 6 units of the left
        // edge and not move to the right one.
        EXPECT_LT(ink.first - left, static_cast<int>(6 * s)) << top;
        // The two width limits make sure that the whole short text was drawn, not a single glyph,
        // and that it was not spread across the box.
        EXPECT_GT(ink.second - ink.first, static_cast<int>(15 * s)) << top;
        EXPECT_LT(ink.second - ink.first, static_cast<int>(60 * s)) << top;
    }

    // Opacity: the parent at 80 over the page, the child at 50 inside it at 50, the one at 90 at 80.
    const TGPColor parent = Blend(0xFF00AA00, PageColor, 0.8);
    EXPECT_TRUE(Near(DesignerPixel(designer, 10 + 5, 290 + 100), parent));
    // The child is laid over the already blended parent, not over the parent's own colour. Red
    // over 0xFF31B931 at 0.5 gives 127, 93, 25, or 0xFF7F5D19. For the other child the parent's 80
    // is the lower value and wins over its own 90.
    EXPECT_TRUE(Near(DesignerPixel(designer, 10 + 10 + 30, 290 + 10 + 30), Blend(0xFFCC0000, parent, 0.5)));
    EXPECT_TRUE(Near(DesignerPixel(designer, 10 + 100 + 30, 290 + 10 + 30), Blend(0xFF0000CC, parent, 0.8)));

    // A two-stop gradient one pixel wide is the fill colour (at 96 pixels per inch the element is one pixel).
    if (dpi == 96) {
        const TGPBitmap& thin = *page.Thin->SurfaceBitmap();
        ASSERT_EQ(thin.Width(), 1);
        for (int y = 0; y < thin.Height(); y += 7)
            EXPECT_TRUE(Near(thin.GetPixel(0, y), 0xFF00FF00)) << y;
    }

    // HTML content shows as "<HTML>": the same pixels as that text.
    for (int y = 0; y < static_cast<int>(30 * s); ++y) {
        for (int x = 0; x < static_cast<int>(100 * s); ++x) {
            const TGPColor html = designer.Bitmap()->GetPixel(static_cast<int>((250 + 12) * s) + x,
                                                               static_cast<int>((290 + 12) * s) + y);
            const TGPColor plain = designer.Bitmap()->GetPixel(static_cast<int>((360 + 12) * s) + x,
                                                                static_cast<int>((290 + 12) * s) + y);
            // An ASSERT, so that the first differing pixel ends the test; at 96 the block has 3000
            // pixels and each could report a failure.
            ASSERT_EQ(html, plain) << x << "," << y;
        }
    }
    // Measuring has to use the text shown in place of the HTML too, or automatic sizes would not
    // fit what is painted.
    EXPECT_EQ(page.HTML->MeasureContentWidth(100), page.Plain->MeasureContentWidth(100));
    // Without this the pixel comparison above would also pass with both boxes blank.
    EXPECT_GT(InkColumns(*designer.Bitmap(), static_cast<int>((360 + 12) * s), static_cast<int>((290 + 12) * s),
                         static_cast<int>(100 * s), static_cast<int>(30 * s))
                  .first,
              0);

    // Grid dots at the steps, scaled; the multiple selection's corner handles inside the corners.
    const int dot = ScaleForDPI(1);
    // BuildPage sets no grid step, so the 10 units are the step the test expects by default.
    const int step = ScaleForDPI(10);
    const TGPBitmap& grid = *page.Grid->SurfaceBitmap();
    EXPECT_TRUE(Near(grid.GetPixel(0, 0), 0xFF000000));
    EXPECT_TRUE(Near(grid.GetPixel(step, 2 * step), 0xFF000000));
    // Just past a dot on both axes, which shows that dots stay one scaled unit in size and do not
    // join into lines.
    EXPECT_TRUE(Near(grid.GetPixel(step + dot, step + dot), 0xFFFFFFFF));
    const TGPBitmap& surface = *designer.Bitmap();
    const int gridLeft = static_cast<int>(std::floor((470 + 12) * s));
    const int gridTop = static_cast<int>(std::floor((290 + 12) * s));
    // The element's own surface has a black grid dot at this corner; on the designer's surface the
    // blue edge of the handle covers it.
    EXPECT_TRUE(Near(surface.GetPixel(gridLeft, gridTop), 0xFF1E90FF));
    EXPECT_TRUE(Near(surface.GetPixel(gridLeft + static_cast<int>(3 * s), gridTop + static_cast<int>(3 * s)),
                     0xFFFFFFFF));

    // The root's eight handles: the top-left one centred on the corner, blue edge and white inside.
    const int handle = static_cast<int>(std::floor(12 * s - 3 * s));
    EXPECT_TRUE(Near(surface.GetPixel(handle, handle), 0xFF1E90FF));
    EXPECT_TRUE(Near(surface.GetPixel(handle + static_cast<int>(3 * s), handle + static_cast<int>(3 * s)), 0xFFFFFFFF));
}

INSTANTIATE_TEST_SUITE_P(ScreenResolutions, DesignPaintPage, ::testing::Values(96, 144));

// Paints everything once, floods the surface with a marker colour and repaints one rectangle. A
// pixel that still holds the marker was not touched, so each probe tells whether painting reached
// that point.
TEST(DesignPaint, ARepaintOfHalfAContainerRepaintsItsChildrenOnlyThereAndInsideItsPaddingBox)
{
    TScreenDPI screen(96);
    TRecordingDesigner designer;
    TCVNVisualDesignElement* root = designer.CreateRootElement(u"Page");
    InsideUpdate(*root, [&] {
        root->SetWidth(300);
        root->SetHeight(200);
    });
    TCVNVisualDesignElement* container = AddBox(&designer, root, 20, 20, 200, 100, u"Container");
    InsideUpdate(*container, [&] {
        container->Background()->Fill()->SetColor(0xFFFFFFFF);
        // Children are placed from inside the border, hence the 4 in the probes: the left child
        // starts at 20 + 4 + 10 in root coordinates.
        SetBorder(container, 4, 0xFF202020);
    });
    AddBox(&designer, container, 10, 10, 40, 40, u"Left")->Background()->Fill()->SetColor(0xFFCC0000);
    // Reaches past the container's right edge.
    AddBox(&designer, container, 160, 10, 60, 40, u"Right")->Background()->Fill()->SetColor(0xFF0000CC);
    designer.Paint();
    // Nothing may be pending here, or the second paint would cover more than the rectangle
    // invalidated below.
    EXPECT_FALSE(designer.NeedsPainting());

    // Magenta, which none of the elements uses.
    constexpr TGPColor Marker = 0xFFFF00FF;
    designer.Graphics()->Clear(Marker);
    // The right half of the container and beyond it, in surface pixels (margin 12).
    designer.InvalidateRect({12 + 20 + 100, 12 + 20, 130, 100});
    designer.Paint();
    const TGPBitmap& surface = *designer.Bitmap();
    const auto at = [&](int AX, int AY) { return surface.GetPixel(12 + AX, 12 + AY); }; // root coordinates
    EXPECT_TRUE(Near(at(20 + 4 + 10 + 20, 20 + 4 + 10 + 20), Marker));     // the left child was not painted
    EXPECT_TRUE(Near(at(20 + 50, 20 + 80), Marker));                        // nor the container's left half
    EXPECT_TRUE(Near(at(20 + 150, 20 + 80), 0xFFFFFFFF));                   // its right half was
    EXPECT_TRUE(Near(at(20 + 4 + 170, 20 + 4 + 30), 0xFF0000CC));           // the right child inside it
    // The border covers x 216 to 220 and the child would reach 244 if it were not clipped, so 218
    // shows the border winning.
    EXPECT_TRUE(Near(at(20 + 198, 20 + 4 + 30), 0xFF202020));               // not over the border
    // Within the repainted rectangle but right of the container, so the page's white has to
    // replace the marker there.
    EXPECT_TRUE(Near(at(20 + 210, 20 + 4 + 30), 0xFFFFFFFF));               // nor outside the container
    EXPECT_TRUE(Near(at(20 + 240, 20 + 4 + 30), Marker));                   // outside the repainted area
}

TEST(DesignPaint, ElementSurfacesStayWithinTheSurfaceLimit)
{
    TScreenDPI screen(96);
    const int64_t saved = GetMaxDesignSurfacePixels();
    SetMaxDesignSurfacePixels(512 * 512);
    struct TCase {
        int32_t Width, Height, SurfaceWidth, SurfaceHeight;
    };
    // The limit is 262144 pixels. A 2000 x 2000 root is cut on both sides to 512; at 100000 x 10
    // the short side stays and the long one becomes 262144 / 10 = 26214 with the fraction dropped;
    // 300 x 200 is 60000 pixels and stays whole.
    for (const TCase& c : {TCase{2000, 2000, 512, 512}, TCase{100000, 10, 26214, 10}, TCase{300, 200, 300, 200},
                           TCase{10, 100000, 10, 26214}}) {
        TRecordingDesigner designer;
        TCVNVisualDesignElement* root = designer.CreateRootElement(u"Page");
        InsideUpdate(*root, [&] {
            root->SetWidth(c.Width);
            root->SetHeight(c.Height);
            root->Background()->Fill()->SetColor(0xFF336699);
            SetBorder(root, 2, 0xFF000000);
            root->OutsetShadow()->SetBlur(4);
            root->OutsetShadow()->SetVisible(true);
        });
        designer.Paint();
        ASSERT_TRUE(root->SurfaceBitmap()) << c.Width;
        EXPECT_EQ(root->SurfaceBitmap()->Width(), c.SurfaceWidth) << c.Width;
        EXPECT_EQ(root->SurfaceBitmap()->Height(), c.SurfaceHeight) << c.Width;
        // The shadow's bitmap and the designer's, which adds its margins, need not match a fixed
        // size but must keep to the same limit.
        EXPECT_LE(int64_t(root->OutsetBitmap()->Width()) * root->OutsetBitmap()->Height(), 512 * 512);
        EXPECT_LE(int64_t(designer.Bitmap()->Width()) * designer.Bitmap()->Height(), 512 * 512);
        // Inside the 2-unit border even in the cases where one side is just 10 units and the fill
        // covers 2 to 8.
        EXPECT_TRUE(Near(root->SurfaceBitmap()->GetPixel(5, 5), 0xFF336699));
    }
    SetMaxDesignSurfacePixels(saved);
}

TEST(DesignPaint, ARadialGradientCentredByHandFollowsTheDrawingScale)
{
    for (const int dpi : {96, 144}) {
        TScreenDPI screen(dpi);
        TRecordingDesigner designer;
        TCVNVisualDesignElement* root = designer.CreateRootElement(u"Page");
        InsideUpdate(*root, [&] {
            root->SetWidth(120);
            root->SetHeight(60);
            SetGradient(root, gtRadial, 0, {{0, 0xFFFFFFFF}, {100, 0xFF000000}});
            root->Background()->Fill()->Gradient()->SetAutoCenter(false);
            root->Background()->Fill()->Gradient()->SetCenterX(30);
            root->Background()->Fill()->Gradient()->SetCenterY(30);
        });
        // Read straight after the update, with no call to the designer's Paint.
        const TGPBitmap& surface = *root->SurfaceBitmap();
        const double s = designer.ScaleFactor();
        // Starting from -1 lets the first column win even if it is black, and the strict
        // comparison below keeps the leftmost of equally bright columns.
        int brightest = 0, best = -1;
        for (int x = 0; x < surface.Width(); ++x) {
            const int level = Channels(surface.GetPixel(x, static_cast<int>(30 * s))).R;
            if (level > best) {
                best = level;
                brightest = x;
            }
        }
        // At 144 the centre should be at pixel 45, which is 30 units. A centre left unscaled would
        // be found at pixel 30, or 20 units, and one still placed automatically at 60.
        EXPECT_NEAR(brightest / s, 30, 2) << dpi;
        EXPECT_GT(best, 240) << dpi;
    }
}

TEST(DesignPaint, AControlPaintsInTheStatesOfItsInterface)
{
    for (const int dpi : {96, 144}) {
        TScreenDPI screen(dpi);
        TControlsLibrary f;
        // Without a host the library's own messages are printed to show what went wrong.
        ASSERT_TRUE(f.Host) << f.Library.Messages();
        TCVNVisualDesignElement* light = f.Place(u"TStatusLight", 20, 20);
        ASSERT_TRUE(light);
        TCVNDesignInstance* control = light->ControllerValue();
        PropertyNamed(*f.Host, control, u"Lit")->SetIntegerValue(control, 1);
        f.Designer.Paint();
        SavePage(f.Designer, "interface-lit-" + std::to_string(dpi) + ".png");
        const double s = f.Designer.ScaleFactor();
        // A point of the root's coordinates on the surface (margin 12).
        const auto at = [&](double AX, double AY) {
            // Asks the designer for its bitmap at every call, so the same lambda reads the new
            // picture after the second paint.
            return f.Designer.Bitmap()->GetPixel(static_cast<int>((12 + AX) * s), static_cast<int>((12 + AY) * s));
        };
        // The light is placed at (20, 20), so this is 12 units into it. Its base is 60 x 24 and
        // ends at x 80 and y 44, which puts (70, 32) on it and (90, 32) and (50, 50) outside.
        EXPECT_TRUE(Near(at(32, 32), 0xFF00FF00)) << dpi; // the lamp, in the "Lit" state's colour
        EXPECT_TRUE(Near(at(70, 32), 0xFF404040)) << dpi; // the base, as the first state made it
        EXPECT_TRUE(Near(at(90, 32), 0xFFFFFFFF)) << dpi; // beyond the base's 60 pixels
        EXPECT_TRUE(Near(at(50, 50), 0xFFFFFFFF)) << dpi; // below its 24

        // Switching back must undo the lit colour: the lamp turns dark red while the base, which
        // the state does not change, stays as it was.
        PropertyNamed(*f.Host, control, u"Lit")->SetIntegerValue(control, 0);
        f.Designer.Paint();
        EXPECT_TRUE(Near(at(32, 32), 0xFF800000)) << dpi;
        EXPECT_TRUE(Near(at(70, 32), 0xFF404040)) << dpi;
        // The streamed part is evaluated only when the check fails, so front() is not called on an
        // empty list.
        EXPECT_TRUE(f.Designer.Messages.empty()) << StringToUTF8(f.Designer.Messages.front());
    }
}
