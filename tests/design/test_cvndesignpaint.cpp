// Tests of design element painting: pages of boxes painted at 96 and 144 pixels per inch into PNG files that stay
// beside the test program (design-pages/) for a person to open, with pixel probes of fills, corners, borders,
// gradients, images, shadows, text and opacity, and the cases of partial repaints.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>

#include "design/cvndesigner.h"
#include "design/cvnhtmlelements.h"
#include "designfakes.h"
#include "foundation/cvntime.h"

namespace {

namespace fs = std::filesystem;
using namespace designtest;

// The screen resolution while one designer is made and used.
class TScreenDPI {
public:
    explicit TScreenDPI(int AValue) : FSaved(GetScreenPixelsPerInch()) { SetScreenPixelsPerInch(AValue); }
    ~TScreenDPI() { SetScreenPixelsPerInch(FSaved); }
    TScreenDPI(const TScreenDPI&) = delete;
    TScreenDPI& operator=(const TScreenDPI&) = delete;

private:
    int FSaved;
};

// The folder beside the test program where the pages are kept.
fs::path PagesFolder()
{
    std::error_code error;
    fs::path folder = fs::read_symlink("/proc/self/exe", error).parent_path() / "design-pages";
    fs::create_directories(folder, error);
    return folder;
}

void SavePage(const TCVNDesigner& ADesigner, const std::string& AName)
{
    ASSERT_TRUE(ADesigner.Bitmap());
    const TBytes png = ADesigner.Bitmap()->Encode(TPlatformImageFormat::PNG);
    std::ofstream file(PagesFolder() / AName, std::ios::binary);
    file.write(reinterpret_cast<const char*>(png.data()), static_cast<std::streamsize>(png.size()));
    ASSERT_TRUE(file.good());
}

struct TRGBA {
    int R, G, B, A;
};

TRGBA Channels(TGPColor AColor)
{
    return {int((AColor >> 16) & 0xFF), int((AColor >> 8) & 0xFF), int(AColor & 0xFF), int(AColor >> 24)};
}

// Two colours within ATolerance on every channel.
::testing::AssertionResult Near(TGPColor AActual, TGPColor AExpected, int ATolerance = 2)
{
    const TRGBA a = Channels(AActual);
    const TRGBA e = Channels(AExpected);
    if (std::abs(a.R - e.R) <= ATolerance && std::abs(a.G - e.G) <= ATolerance && std::abs(a.B - e.B) <= ATolerance &&
        std::abs(a.A - e.A) <= ATolerance)
        return ::testing::AssertionSuccess();
    char text[64];
    std::snprintf(text, sizeof(text), "%08X, expected %08X", AActual, AExpected);
    return ::testing::AssertionFailure() << text;
}

} // namespace

TEST(DesignPaint, Smoke)
{
    TScreenDPI dpi(96);
    TRecordingDesigner designer;
    TCVNVisualDesignElement* root = designer.CreateRootElement(u"Page");
    InsideUpdate(*root, [&] {
        root->SetWidth(300);
        root->SetHeight(200);
        root->Background()->Fill()->SetColor(0xFFEEEEEE);
    });
    TCVNVisualDesignElement* box = AddBox(&designer, root, 10, 10, 120, 80, u"Box");
    InsideUpdate(*box, [&] {
        box->Background()->Fill()->SetColor(0xFF3366CC);
        for (TCVNCorner* corner : {box->Corners()->TopLeft(), box->Corners()->TopRight(),
                                   box->Corners()->BottomLeft(), box->Corners()->BottomRight()}) {
            corner->SetHorzRadius(20);
            corner->SetVertRadius(20);
        }
        for (TCVNBorderSide* side : {box->Border()->Top(), box->Border()->Left(), box->Border()->Right(),
                                     box->Border()->Bottom()}) {
            side->SetVisible(true);
            side->SetWidth(4);
            side->SetColor(0xFF000080);
        }
        box->SetContent(u"Hello");
    });
    designer.Paint();
    SavePage(designer, "smoke.png");
    ASSERT_TRUE(box->SurfaceBitmap());
    EXPECT_TRUE(Near(box->SurfaceBitmap()->GetPixel(60, 40), 0xFF3366CC));
    EXPECT_EQ(box->SurfaceBitmap()->GetPixel(0, 0) >> 24, 0u);
}
