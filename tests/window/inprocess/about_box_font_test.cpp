// The About box's brand font and rule, read inside the process: the label's
// font at the display's resolution, and no font or device context left over
// after any number of openings.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "about_box.h"
#include "main_window.h"
#include "resource_ids.h"
#include "ui_harness.h"

namespace {

// What one opening of the box showed.
struct AboutSeen {
    int labelPixelsPerInch = 0;
    LOGFONTA brand = {};
    // The handle is kept after the box has closed so that a test can ask whether the font still
    // exists.
    HFONT brandFont = NULL;
    bool labelUsesBrandFont = false;
    // True when the box has a font and its children, apart from the brand label and icon controls,
    // use that same handle.
    bool otherTextsUseDialogFont = false;
    std::string rule;  // the pixels along and around the rule, 'x' grey, '.' not
};

std::string RulePixels(HWND box)
{
    // Pending painting is carried out first, or the pixels read could predate the rule.
    UpdateWindow(box);
    HDC dc = GetDC(box);
    const COLORREF grey = RGB(128, 128, 128);
    const POINT points[] = { { 0, 89 }, { 0, 90 }, { 0, 91 }, { 0, 92 }, { 150, 90 }, { 150, 91 }, { 299, 90 }, { 299, 91 } };
    std::string seen;
    // One character per point in the order of the array: the first four go down across the rule at
    // x 0, the last four lie on it at x 150 and 299. A correct rule gives ".xx.xxxx".
    for (const POINT& p : points) seen += GetPixel(dc, p.x, p.y) == grey ? 'x' : '.';
    ReleaseDC(box, dc);
    return seen;
}

class AboutBoxFont : public MainWindowTest {
protected:

    // Opens the box through the About command, reads it, and presses OK.
    AboutSeen OpenAndRead()
    {
        AboutSeen seen;
        // The action is registered before the command is sent, because the command does not return
        // while the modal box is open.
        WhenModalWindowOpens([&](HWND box) {
            HWND label = GetDlgItem(box, IDC_BRAND);
            HDC dc = GetDC(label);
            seen.labelPixelsPerInch = GetDeviceCaps(dc, LOGPIXELSY);
            ReleaseDC(label, dc);
            seen.brandFont = reinterpret_cast<HFONT>(SendMessageA(label, WM_GETFONT, 0, 0));
            // The program's record is compared while the box is open, since the font is expected
            // to be gone once it closes.
            seen.labelUsesBrandFont = seen.brandFont && seen.brandFont == g_aboutBox.brandFont;
            GetObjectA(seen.brandFont, sizeof seen.brand, &seen.brand);
            HFONT dialogFont = reinterpret_cast<HFONT>(SendMessageA(box, WM_GETFONT, 0, 0));
            seen.otherTextsUseDialogFont = dialogFont != NULL;
            for (HWND child = GetWindow(box, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT)) {
                // An icon control shows no text, so its font is left out of the comparison.
                bool isIcon = (GetWindowLongA(child, GWL_STYLE) & SS_TYPEMASK) == SS_ICON;
                if (child != label && !isIcon &&
                    reinterpret_cast<HFONT>(SendMessageA(child, WM_GETFONT, 0, 0)) != dialogFont)
                    seen.otherTextsUseDialogFont = false;
            }
            seen.rule = RulePixels(box);
            // The click is posted, so it is handled by the box's modal loop after this callback
            // has returned.
            PostMessageA(GetDlgItem(box, IDOK), BM_CLICK, 0, 0);
        });
        SendMessageA(g_mainWindow.window, WM_COMMAND, IDM_ABOUT, 0);
        return seen;
    }
};

// The brand label's character height at each resolution: 14 points.
struct DpiCase {
    int pixelsPerInch;
    LONG height;
};
// The height is points times resolution over 72, rounded: 14 * 96 / 72 = 18.67 gives 19, 14 * 120
// / 72 = 23.33 gives 23, and 14 * 144 / 72 is 28. A negative value asks for character height, not
// cell height.
const DpiCase kDpi[] = { { 96, -19 }, { 120, -23 }, { 144, -28 } };

TEST_F(AboutBoxFont, BrandIsBoldVerdanaOf14PointsAtTheDisplaysResolution)
{
    AboutSeen seen = OpenAndRead();
    const char* asked = std::getenv("DULMEX_TEST_DPI");
    // Without the variable the test accepts whichever resolution of the table the display has.
    if (asked) {
        EXPECT_EQ(seen.labelPixelsPerInch, std::atoi(asked)) << "the display's resolution was not set";
    }

    const DpiCase* expected = nullptr;
    for (const DpiCase& c : kDpi)
        if (c.pixelsPerInch == seen.labelPixelsPerInch) expected = &c;
    // A resolution outside the table leaves the pointer null, so the test must stop here before it
    // is dereferenced.
    ASSERT_NE(expected, nullptr) << "no expectation for " << seen.labelPixelsPerInch << " dots per inch";

    EXPECT_TRUE(seen.labelUsesBrandFont);
    EXPECT_EQ(seen.brand.lfHeight, expected->height);
    EXPECT_EQ(seen.brand.lfWeight, FW_BOLD);
    EXPECT_STREQ(seen.brand.lfFaceName, "Verdana");
    EXPECT_EQ(seen.brand.lfItalic, 0);
    EXPECT_EQ(seen.brand.lfCharSet, ANSI_CHARSET);
    EXPECT_TRUE(seen.otherTextsUseDialogFont) << "another text of the box is not in the dialog font";
    EXPECT_EQ(seen.rule, ".xx.xxxx") << "grey rule at y 90 and 91, x 0 to 299";
}

TEST_F(AboutBoxFont, CountingFontsSeesOneMoreFont)
{
    // The leak check below relies on this count.
    int before = CountGdiObjects(OBJ_FONT);
    // Both directions matter: a count that missed a new font would hide a leak, and one that kept
    // a deleted font would report a false one.
    HFONT font = CreateFontA(-12, 0, 0, 0, FW_NORMAL, 0, 0, 0, ANSI_CHARSET, 0, 0, 0, 0, "Verdana");
    EXPECT_EQ(CountGdiObjects(OBJ_FONT), before + 1);
    DeleteObject(font);
    EXPECT_EQ(CountGdiObjects(OBJ_FONT), before);
}

TEST_F(AboutBoxFont, TwoHundredOpeningsLeaveNoFontOrContextBehind)
{
    AboutSeen first = OpenAndRead();  // warm-up: the dialog's own fonts
    const int fonts = CountGdiObjects(OBJ_FONT);
    const int contexts = CountGdiObjects(OBJ_DC);

    AboutSeen last;
    for (int opening = 0; opening < 200; ++opening) {
        last = OpenAndRead();
        ASSERT_TRUE(last.labelUsesBrandFont) << "opening " << opening;
        // GetObjectType gives 0 for a handle that no longer names an object. Checking inside the
        // loop names the first opening that fails.
        ASSERT_EQ(GetObjectType(last.brandFont), 0u) << "the brand font outlived its box, opening " << opening;
    }
    EXPECT_EQ(CountGdiObjects(OBJ_FONT), fonts) << "fonts after 200 openings";
    EXPECT_EQ(CountGdiObjects(OBJ_DC), contexts) << "device contexts after 200 openings";
    printf("GDI fonts %d -> %d, device contexts %d -> %d after 200 openings\n", fonts,
           CountGdiObjects(OBJ_FONT), contexts, CountGdiObjects(OBJ_DC));

    // The last opening must also look like the first, which stable counts alone would not show.
    EXPECT_EQ(last.brand.lfHeight, first.brand.lfHeight);
    EXPECT_STREQ(last.brand.lfFaceName, first.brand.lfFaceName);
    EXPECT_EQ(last.rule, first.rule);
}

}  // namespace
