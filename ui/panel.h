// The calculator panel: the input field, the read-only result field and the
// Calculate and Clear buttons, in a modeless child dialog that fills the main
// window's client area. Calculate shows the CRC of the typed bytes or a
// message box saying what is wrong; Clear empties the result field.
#ifndef DULMEX_UI_PANEL_H
#define DULMEX_UI_PANEL_H

#include <windows.h>

#include "calculate.h"

// The panel's handles and its working text: one program-wide instance,
// g_calcPanel. The constructor sets nothing; the storage starts zeroed.
struct CalcPanel {
    CalcPanel() {}

    HWND panel;                      // the panel dialog
    HWND inputField;                 // IDC_INPUT
    HWND resultField;                // IDC_OUTPUT
    char inputText[CalcParseLimit];  // the input field's text at the last Calculate
};

extern CalcPanel g_calcPanel;

// Returns FALSE for every message: the panel leaves the focus where it is and
// lets the dialog manager do the rest.
INT_PTR CALLBACK PanelDlgProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);

#endif
