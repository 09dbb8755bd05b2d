#include "main_window.h"

#include "about_box.h"
#include "panel.h"
#include "resource_ids.h"

ATOM RegisterMainClass()
{
    WNDCLASSA& wc = g_mainWindow.windowClass;
    wc.style = CS_HREDRAW | CS_VREDRAW;
    wc.lpfnWndProc = MainWndProc;
    wc.cbClsExtra = 0;
    wc.cbWndExtra = 0;
    wc.hInstance = g_mainWindow.instance;
    wc.hIcon = LoadIconA(g_mainWindow.instance, MAKEINTRESOURCEA(IDI_APP));
    wc.hCursor = LoadCursorA(NULL, IDC_ARROW);
    wc.hbrBackground = static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH));
    wc.lpszMenuName = MAKEINTRESOURCEA(IDR_MAINMENU);
    wc.lpszClassName = MainClassName;
    return RegisterClassA(&wc);
}

// Reads the screen's resolution and works out the top left corner that
// centres the window on it.
static void PlaceOnScreen()
{
    HDC screen = GetDC(NULL);
    g_mainWindow.screenWidth = GetDeviceCaps(screen, HORZRES);
    g_mainWindow.screenHeight = GetDeviceCaps(screen, VERTRES);
    ReleaseDC(NULL, screen);

    g_mainWindow.left = g_mainWindow.screenWidth / 2 - MainWidth / 2;
    g_mainWindow.top = g_mainWindow.screenHeight / 2 - MainHeight / 2;
}

HWND CreateMainWindow()
{
    PlaceOnScreen();
    g_mainWindow.window = CreateWindowExA(0, MainClassName, MainTitle, WS_OVERLAPPEDWINDOW,
                                          g_mainWindow.left, g_mainWindow.top, MainWidth, MainHeight,
                                          NULL, NULL, g_mainWindow.instance, NULL);
    return g_mainWindow.window;
}

int RunMessageLoop()
{
    MSG& msg = g_mainWindow.message;
    while (GetMessageA(&msg, NULL, 0, 0)) {
        TranslateMessage(&msg);
        DispatchMessageA(&msg);
    }
    return static_cast<int>(msg.wParam);
}

// Creates the calculator panel as a modeless child dialog. The window
// argument is used, not g_mainWindow.window, which is set only when the
// creation call returns.
static void OnCreate(HWND window)
{
    g_calcPanel.panel = CreateDialogParamA(g_mainWindow.instance, MAKEINTRESOURCEA(IDD_PANEL),
                                           window, PanelDlgProc, 0);
}

// Keeps the panel covering the whole client area, at every size.
static void OnSize(LPARAM lParam)
{
    MoveWindow(g_calcPanel.panel, 0, 0, LOWORD(lParam), HIWORD(lParam), TRUE);
}

// Nothing of its own to draw: the panel covers the client area.
static void OnPaint(HWND window)
{
    PAINTSTRUCT ps;
    BeginPaint(window, &ps);
    EndPaint(window, &ps);
}

LRESULT CALLBACK MainWndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_CREATE:
        OnCreate(window);
        return 0;

    case WM_DESTROY:
        PostQuitMessage(0);
        return 0;

    case WM_SIZE:
        OnSize(lParam);
        return 0;

    case WM_PAINT:
        OnPaint(window);
        return 0;

    case WM_CLOSE:
        DestroyWindow(window);
        return 0;

    case WM_GETMINMAXINFO:
        // Only the height has a minimum.
        reinterpret_cast<MINMAXINFO*>(lParam)->ptMinTrackSize.y = MainHeight;
        return 0;

    case WM_CHAR:
        // Typing before the input field has the focus goes nowhere.
        return 0;

    case WM_COMMAND:
        if (wParam == IDM_ABOUT)
            RunAboutBox(window);
        return 0;
    }
    return DefWindowProcA(window, message, wParam, lParam);
}
