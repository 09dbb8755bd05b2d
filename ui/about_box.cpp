#include "about_box.h"

#include "main_window.h"
#include "resource_ids.h"

namespace {

constexpr int BrandPointSize = 14;
constexpr char BrandFace[] = "Verdana";
constexpr COLORREF RuleColour = RGB(128, 128, 128);
constexpr int RuleTop = 90;      // client pixels; the rule does not scale
constexpr int RuleLength = 300;
constexpr int PointsPerInch = 72;

}  // namespace

AboutBox::AboutBox()
    : dialog(), brandLabel(), labelContext(), fontChoice(), logFont(), brandFont()
{
    fontChoice.lStructSize = sizeof fontChoice;
    fontChoice.lpLogFont = &logFont;
    fontChoice.iPointSize = BrandPointSize;
    fontChoice.Flags = CF_SCREENFONTS | CF_INITTOLOGFONTSTRUCT | CF_EFFECTS;
    logFont.lfWeight = FW_BOLD;
    lstrcpynA(logFont.lfFaceName, BrandFace, LF_FACESIZE);
}

void RunAboutBox(HWND owner)
{
    DialogBoxParamA(g_mainWindow.instance, MAKEINTRESOURCEA(IDD_ABOUT), owner, AboutDlgProc, 0);

    // The label that showed the font is gone with the box.
    DeleteObject(g_aboutBox.brandFont);
    g_aboutBox.brandFont = NULL;
}

// Sets the brand label in the brand font, its height worked out afresh from
// the label's vertical resolution.
static void OnAboutInit(HWND dialog)
{
    AboutBox& box = g_aboutBox;
    box.dialog = dialog;
    box.brandLabel = GetDlgItem(dialog, IDC_BRAND);

    box.labelContext = GetDC(box.brandLabel);
    int pixelsPerInch = GetDeviceCaps(box.labelContext, LOGPIXELSY);
    ReleaseDC(box.brandLabel, box.labelContext);
    box.labelContext = NULL;

    box.logFont.lfHeight = -MulDiv(box.fontChoice.iPointSize, pixelsPerInch, PointsPerInch);
    box.brandFont = CreateFontIndirectA(box.fontChoice.lpLogFont);
    SendMessageA(box.brandLabel, WM_SETFONT, reinterpret_cast<WPARAM>(box.brandFont), TRUE);
}

// Draws the grey rule, two pixels high, across the box.
static void OnAboutPaint(HWND dialog)
{
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(dialog, &ps);

    HPEN pen = CreatePen(PS_SOLID, 1, RuleColour);
    HGDIOBJ previousPen = SelectObject(dc, pen);
    for (int y = RuleTop; y < RuleTop + 2; ++y) {
        MoveToEx(dc, 0, y, NULL);
        LineTo(dc, RuleLength, y);
    }
    SelectObject(dc, previousPen);

    EndPaint(dialog, &ps);
    DeleteObject(pen);
}

INT_PTR CALLBACK AboutDlgProc(HWND dialog, UINT message, WPARAM wParam, LPARAM)
{
    switch (message) {
    case WM_INITDIALOG:
        OnAboutInit(dialog);
        return TRUE;  // the focus goes to the OK button

    case WM_PAINT:
        OnAboutPaint(dialog);
        return TRUE;

    case WM_COMMAND:
        // OK or Enter. Escape and the close box send IDCANCEL: the box stays.
        if (wParam == IDOK) {
            EndDialog(dialog, IDOK);
            return TRUE;
        }
        return FALSE;
    }
    return FALSE;
}
