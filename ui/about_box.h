// The About box: a modal dialog opened from the main window's About command,
// with the program's name and version, the maker's lines, the icon, a grey
// rule, and the brand word in bold 14-point Verdana. Only OK (or Enter) closes
// it; Escape and the close box do not.
#ifndef DULMEX_UI_ABOUT_BOX_H
#define DULMEX_UI_ABOUT_BOX_H

#include <windows.h>
#include <commdlg.h>

// The About box's handles and the brand font's description: one program-wide
// instance, g_aboutBox. The font-choice record is never shown as a dialog;
// only its logical font and point size are read.
struct AboutBox {
    AboutBox();

    HWND dialog;             // the box, at each opening
    HWND brandLabel;         // IDC_BRAND, at each opening
    HDC labelContext;        // the brand label's, held only while its resolution is read
    CHOOSEFONTA fontChoice;  // points at logFont; iPointSize in whole points
    LOGFONTA logFont;        // bold Verdana; lfHeight set at each opening
    HFONT brandFont;         // the label's font while a box is open, else NULL
};

#ifndef _WIN64
static_assert(sizeof(CHOOSEFONTA) == 60, "CHOOSEFONTA of the 32-bit platform");
#endif

extern AboutBox g_aboutBox;

// Runs the About box modally over owner and returns when it is closed.
void RunAboutBox(HWND owner);

INT_PTR CALLBACK AboutDlgProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);

#endif
