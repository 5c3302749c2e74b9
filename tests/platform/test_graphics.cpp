// Tests of the drawing layer: bitmaps and the imaging limits, paths, brushes, clipping, text and private fonts.
#include <gtest/gtest.h>

#include <cmath>

#include "platform/graphics.h"

// Fontconfig keeps its configuration and caches for the life of a process that has laid out text, behind pointers
// that the leak checker cannot follow.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }

namespace {

// The font libraries keep caches for the life of the process; they are let go at the end, as a program does.
class TFontSystemEnvironment : public ::testing::Environment {
public:
    void TearDown() override { ReleaseFontSystem(); }
};
const auto* const GFontSystemEnvironment = ::testing::AddGlobalTestEnvironment(new TFontSystemEnvironment);

IGPBitmap Canvas(int AWidth, int AHeight, TGPColor ABackground)
{
    auto bitmap = std::make_shared<TGPBitmap>(AWidth, AHeight);
    TGPGraphics(bitmap).Clear(ABackground);
    return bitmap;
}

} // namespace

TEST(Graphics, BitmapsKeepStraightColoursAndRespectTheImagingLimits)
{
    // Premultiplied storage, straight colours in and out (a half-transparent colour survives the round trip).
    TGPBitmap bitmap(4, 3);
    EXPECT_EQ(bitmap.GetPixel(0, 0), 0u);
    bitmap.SetPixel(1, 2, 0x80FF4020);
    EXPECT_EQ(bitmap.GetPixel(1, 2), 0x80FF4020u);
    EXPECT_EQ(bitmap.GetPixel(9, 9), 0u);
    const IGPBitmap copy = bitmap.Clone();
    bitmap.SetPixel(1, 2, 0);
    EXPECT_EQ(copy->GetPixel(1, 2), 0x80FF4020u);

    // PNG out and back through the imaging layer.
    const TBytes png = copy->Encode(TPlatformImageFormat::PNG);
    const IGPBitmap decoded = TGPBitmap::FromData(png.data(), png.size());
    EXPECT_EQ(decoded->Width(), 4);
    EXPECT_EQ(decoded->GetPixel(1, 2), 0x80FF4020u);

    EXPECT_THROW(TGPBitmap(0, 5), EPlatformImageError);
    const TPlatformImageLimits saved = GetPlatformImageLimits();
    TPlatformImageLimits limits = saved;
    limits.MaxPixels = 100;
    SetPlatformImageLimits(limits);
    try {
        TGPBitmap tooLarge(20, 20);
        ADD_FAILURE() << "no limit";
    } catch (const EPlatformImageError& e) {
        EXPECT_EQ(e.Status(), TPlatformImageStatus::ImageTooLarge);
    }
    SetPlatformImageLimits(saved);
    const uint8_t garbage[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0, 0, 0};
    EXPECT_THROW(TGPBitmap::FromData(garbage, sizeof(garbage)), EPlatformImageError);
}

TEST(Graphics, PathsContinueFiguresReverseAndBound)
{
    TGPGraphicsPath path;
    path.AddLine(0, 0, 10, 0);
    path.AddLine(10, 0, 10, 10); // continues: no extra point
    path.AddLine(20, 10, 20, 20); // continues with a joining line
    EXPECT_EQ(path.PointCount(), 5);
    path.Reverse();
    TGPGraphicsPath reversed;
    reversed.AddPath(path, false);
    const TGPRectF bounds = reversed.GetBounds();
    EXPECT_EQ(bounds.Width, 20);
    EXPECT_EQ(bounds.Height, 20);

    // A quarter arc of a circle lands on the geometric angles; an elliptical one too.
    TGPGraphicsPath arc;
    arc.AddArc({0, 0, 100, 100}, 0, 90);
    const TGPRectF arcBounds = arc.GetBounds();
    EXPECT_NEAR(arcBounds.X, 50, 0.01);
    EXPECT_NEAR(arcBounds.Right(), 100, 0.01);
    EXPECT_NEAR(arcBounds.Bottom(), 100, 0.01);
    TGPGraphicsPath ellipse;
    ellipse.AddEllipse({10, 20, 40, 20});
    TGPRectF rect;
    ASSERT_TRUE(ellipse.IsEllipse(rect));
    EXPECT_EQ(rect.Width, 40);
    ellipse.AddLine(0, 0, 1, 1);
    EXPECT_FALSE(ellipse.IsEllipse(rect));
}

TEST(Graphics, FillsClipsAndPixelOffsets)
{
    const IGPBitmap bitmap = Canvas(40, 40, 0xFFFFFFFF);
    TGPGraphics graphics(bitmap);
    graphics.SetPixelOffsetMode(PixelOffsetModeHalf);
    // Everything but the centre square is clipped away for the first fill; the exclusion then keeps the square.
    const TGPGraphicsState state = graphics.Save();
    graphics.SetClip(TGPRectF{10, 10, 20, 20});
    graphics.FillRectangle(TGPSolidBrush(0xFFFF0000), TGPRectF{0, 0, 40, 40});
    graphics.Restore(state);
    graphics.ExcludeClip(TGPRectF{10, 10, 20, 20});
    graphics.FillRectangle(TGPSolidBrush(0xFF0000FF), TGPRectF{0, 0, 40, 40});
    graphics.ResetClip();
    EXPECT_EQ(bitmap->GetPixel(20, 20), 0xFFFF0000u);
    EXPECT_EQ(bitmap->GetPixel(5, 5), 0xFF0000FFu);
    EXPECT_EQ(bitmap->GetPixel(35, 20), 0xFF0000FFu);

    // With whole-pixel centres an anti-aliased rectangle from 0 to 10 covers half of pixels 0 and 10.
    const IGPBitmap half = Canvas(20, 4, 0x00000000);
    TGPGraphics offset(half);
    offset.SetSmoothingMode(SmoothingModeAntiAlias);
    offset.FillRectangle(TGPSolidBrush(0xFF000000), TGPRectF{0, 0, 10, 4});
    EXPECT_NEAR(PixelAlpha(half->GetPixel(0, 1)), 128, 2);
    EXPECT_EQ(PixelAlpha(half->GetPixel(5, 1)), 255);
    EXPECT_NEAR(PixelAlpha(half->GetPixel(10, 1)), 128, 2);
    EXPECT_EQ(PixelAlpha(half->GetPixel(11, 1)), 0);
}

TEST(Graphics, GradientsTextureAndImageOpacity)
{
    const IGPBitmap bitmap = Canvas(100, 20, 0xFFFFFFFF);
    TGPGraphics graphics(bitmap);
    graphics.SetPixelOffsetMode(PixelOffsetModeHalf);
    TGPLinearGradientBrush linear(TGPRectF{0, 0, 100, 20}, 0xFF000000, 0xFFFFFFFF, 0, false);
    linear.SetInterpolationColors({0xFF000000, 0xFFFF0000, 0xFFFFFFFF}, {0.0f, 0.5f, 1.0f});
    graphics.FillRectangle(linear, TGPRectF{0, 0, 100, 20});
    EXPECT_LT(PixelRed(bitmap->GetPixel(1, 10)), 10);
    EXPECT_EQ(bitmap->GetPixel(50, 10) & 0xFFF0F0F0u, 0xFFF00000u); // the middle stop
    EXPECT_GT(PixelBlue(bitmap->GetPixel(98, 10)), 240);

    // Radial: position 1 is the centre point, 0 the outline; nothing outside the ellipse.
    const IGPBitmap radial = Canvas(40, 40, 0x00000000);
    TGPGraphicsPath ellipse;
    ellipse.AddEllipse({0, 0, 40, 40});
    TGPPathGradientBrush brush(ellipse);
    brush.SetInterpolationColors({0xFF0000FF, 0xFFFF0000}, {0.0f, 1.0f});
    TGPGraphics(radial).FillRectangle(brush, TGPRectF{0, 0, 40, 40});
    EXPECT_GT(PixelRed(radial->GetPixel(20, 20)), 230);
    EXPECT_GT(PixelBlue(radial->GetPixel(20, 1)), 200);
    EXPECT_EQ(PixelAlpha(radial->GetPixel(0, 0)), 0);

    // A texture tiles from its translated origin; an image at half opacity blends half.
    auto tile = std::make_shared<TGPBitmap>(2, 2);
    tile->SetPixel(0, 0, 0xFF00FF00);
    TGPTextureBrush texture(tile);
    texture.TranslateTransform(1, 0);
    const IGPBitmap tiled = Canvas(6, 2, 0x00000000);
    TGPGraphics tiledGraphics(tiled);
    tiledGraphics.SetPixelOffsetMode(PixelOffsetModeHalf);
    tiledGraphics.FillRectangle(texture, TGPRectF{0, 0, 6, 2});
    EXPECT_EQ(tiled->GetPixel(1, 0), 0xFF00FF00u);
    EXPECT_EQ(tiled->GetPixel(3, 0), 0xFF00FF00u);
    EXPECT_EQ(tiled->GetPixel(2, 0), 0u);
    const IGPBitmap target = Canvas(4, 4, 0xFFFFFFFF);
    const IGPBitmap black = Canvas(4, 4, 0xFF000000);
    TGPGraphics(target).DrawImage(*black, TGPRectF{0, 0, 4, 4}, 0.5f);
    EXPECT_NEAR(PixelRed(target->GetPixel(2, 2)), 128, 2);
}

TEST(Graphics, TextWrapsAlignsAndMeasures)
{
    const IGPBitmap bitmap = Canvas(200, 100, 0xFFFFFFFF);
    TGPGraphics graphics(bitmap);
    const TGPFont font(u"DejaVu Sans", 16, FontStyleRegular);
    EXPECT_EQ(font.ResolvedFamily(), u"DejaVu Sans");
    const auto format = TGPStringFormat::GenericTypographic();
    const TGPRectF oneLine = graphics.MeasureString(u"Hello world", font, {0, 0, 0, 0}, *format);
    const TGPRectF wrapped = graphics.MeasureString(u"Hello world", font, {0, 0, oneLine.Width * 0.7f, 0}, *format);
    EXPECT_GT(oneLine.Width, 60);
    EXPECT_NEAR(wrapped.Height, 2 * oneLine.Height, 2);
    const auto noWrap = format->Clone();
    noWrap->SetFormatFlags(noWrap->FormatFlags() | StringFormatFlagsNoWrap);
    EXPECT_NEAR(graphics.MeasureString(u"Hello world", font, {0, 0, 20, 0}, *noWrap).Height, oneLine.Height, 0.5);
    // Whole lines only: a rectangle one and a half lines high shows one.
    EXPECT_NEAR(graphics.MeasureString(u"Hello world", font, {0, 0, oneLine.Width * 0.7f, oneLine.Height * 1.5f},
                                       *format)
                    .Height,
                oneLine.Height, 0.5);

    // Far alignment puts the text at the right edge; right-to-left mirrors near to the right as well.
    const auto dark = [&bitmap](int AFrom, int ATo) {
        int count = 0;
        for (int x = AFrom; x < ATo; ++x)
            for (int y = 0; y < 30; ++y)
                count += PixelRed(bitmap->GetPixel(x, y)) < 128 ? 1 : 0;
        return count;
    };
    const auto far = format->Clone();
    far->SetAlignment(StringAlignmentFar);
    graphics.DrawString(u"Right", font, {0, 0, 200, 30}, *far, TGPSolidBrush(0xFF000000));
    EXPECT_EQ(dark(0, 100), 0);
    EXPECT_GT(dark(100, 200), 20);
    graphics.Clear(0xFFFFFFFF);
    const auto rtl = format->Clone();
    rtl->SetFormatFlags(rtl->FormatFlags() | StringFormatFlagsDirectionRightToLeft);
    graphics.DrawString(u"Right", font, {0, 0, 200, 30}, *rtl, TGPSolidBrush(0xFF000000));
    EXPECT_EQ(dark(0, 100), 0);
    EXPECT_GT(dark(100, 200), 20);
}

TEST(Graphics, PrivateFontsAreAddedAndRemoved)
{
    const String file = u"/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf";
    String family, style;
    ASSERT_TRUE(GetFontFileFace(file, family, style));
    EXPECT_EQ(family, u"DejaVu Sans Mono");
    const uintptr_t first = AddPrivateFontFile(file);
    const uintptr_t second = AddPrivateFontFile(u"/usr/share/fonts/truetype/dejavu/DejaVuSerif.ttf");
    ASSERT_NE(first, 0u);
    ASSERT_NE(second, 0u);
    EXPECT_EQ(GetPrivateFontFiles().size(), 2u);
    RemovePrivateFont(first);
    EXPECT_EQ(GetPrivateFontFiles(), TStringArray{u"/usr/share/fonts/truetype/dejavu/DejaVuSerif.ttf"});
    RemovePrivateFont(second);
    RemovePrivateFont(second); // unknown now: ignored
    EXPECT_TRUE(GetPrivateFontFiles().empty());
    EXPECT_EQ(AddPrivateFontFile(u"/etc/hostname"), 0u);
    EXPECT_EQ(AddPrivateFontFile(u"/no/such/font.ttf"), 0u);
    EXPECT_FALSE(GetFontFileFace(u"/etc/hostname", family, style));
}
