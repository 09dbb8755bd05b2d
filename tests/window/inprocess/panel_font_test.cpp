// The calculator panel's dialog font as it reaches the running panel: the
// template's Chinese face name, intact.
#include <gtest/gtest.h>

#include "panel.h"
#include "resource_ids.h"
#include "ui_harness.h"

namespace {

class PanelFont : public MainWindowTest {};

TEST_F(PanelFont, FieldsUseTheTemplatesSimSunFace)
{
    HFONT font = reinterpret_cast<HFONT>(SendMessageA(g_calcPanel.panel, WM_GETFONT, 0, 0));
    ASSERT_NE(font, nullptr) << "the panel has no font of its own";
    LOGFONTW face = {};
    // The wide call is used because the ANSI one would pass the Chinese name through the system
    // code page.
    ASSERT_NE(GetObjectW(font, sizeof face, &face), 0);
    EXPECT_STREQ(face.lfFaceName, L"\x5B8B\x4F53") << "the face name 宋体";

    HDC screen = GetDC(NULL);
    // At 96 dots per inch, 10 * 96 / 72 = 13.33 rounds to 13, so the expected height is -13.
    LONG expectedHeight = -MulDiv(10, GetDeviceCaps(screen, LOGPIXELSY), 72);
    ReleaseDC(NULL, screen);
    EXPECT_EQ(face.lfHeight, expectedHeight) << "10 points";

    // Handles are compared, not just face names: the controls must share the panel's one font.
    for (int id : { IDC_INPUT, IDC_OUTPUT, IDC_CALCULATE, IDC_CLEAR })
        EXPECT_EQ(reinterpret_cast<HFONT>(SendMessageA(GetDlgItem(g_calcPanel.panel, id), WM_GETFONT, 0, 0)), font)
            << "control " << id;
}

}  // namespace
