#include "panel.h"

#include "resource_ids.h"

static void OnPanelInit(HWND dialog)
{
    g_calcPanel.panel = dialog;
    g_calcPanel.inputField = GetDlgItem(dialog, IDC_INPUT);
    g_calcPanel.resultField = GetDlgItem(dialog, IDC_OUTPUT);
}

// Shows the CRC of the input field's bytes, or tells the user what is wrong
// with them and leaves the previous result in place.
static void OnCalculate(HWND dialog)
{
    GetDlgItemTextA(dialog, IDC_INPUT, g_calcPanel.inputText, sizeof g_calcPanel.inputText);
    CalcOutcome outcome = CalculateCrcText(g_calcPanel.inputText);
    if (outcome.kind == CalcResult)
        SetDlgItemTextA(g_calcPanel.panel, IDC_OUTPUT, outcome.text);
    else
        MessageBoxA(dialog, outcome.text, CalcErrorCaption, MB_OK);
}

static void OnClear()
{
    SetDlgItemTextA(g_calcPanel.panel, IDC_OUTPUT, CalcClearedText);
}

INT_PTR CALLBACK PanelDlgProc(HWND dialog, UINT message, WPARAM wParam, LPARAM)
{
    switch (message) {
    case WM_INITDIALOG:
        OnPanelInit(dialog);
        return FALSE;  // no initial focus

    case WM_COMMAND:
        // The whole wParam: a click, not some other notification.
        if (wParam == IDC_CALCULATE)
            OnCalculate(dialog);
        else if (wParam == IDC_CLEAR)
            OnClear();
        return FALSE;
    }
    return FALSE;
}
