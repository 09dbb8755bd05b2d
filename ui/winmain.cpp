// Entry point of Dulmex.exe, and the program-wide records.
#include <windows.h>

#include "about_box.h"
#include "main_window.h"
#include "panel.h"

// Defined together, so that they are constructed in this order before
// WinMain runs.
MainWindowState g_mainWindow;
CalcPanel g_calcPanel;
AboutBox g_aboutBox;

// Start-up failures are reported under the program's short name, and the
// process ends with code 1.
static int ReportStartupFailure(const char* text)
{
    MessageBoxA(NULL, text, "Sorvane", MB_OK);
    return 1;
}

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int showCommand)
{
    // First: the window procedure takes the instance from the record while
    // the window is being created.
    g_mainWindow.instance = instance;

    if (!RegisterMainClass())
        return ReportStartupFailure("INF000:Register Windows Class failed!");

    if (!CreateMainWindow())
        return ReportStartupFailure("INF001:Create main window failed!");

    if (!g_calcPanel.panel) {
        // Reported before the window goes, whose end posts the quit message
        // that would close the message box at once.
        int exitCode = ReportStartupFailure("INF002:Create calculator panel failed!");
        DestroyWindow(g_mainWindow.window);
        return exitCode;
    }

    ShowWindow(g_mainWindow.window, showCommand);
    UpdateWindow(g_mainWindow.window);
    return RunMessageLoop();
}
