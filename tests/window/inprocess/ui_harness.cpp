/*
 * Lets a test act on a modal window although the call that opened it has not returned. A thread
 * timer, dispatched by the modal loop, looks for a visible dialog and then runs the stored action
 * once. Action and timer id are globals, so one action can wait at a time, and it must be set
 * before the window is opened.
 */
#include "ui_harness.h"

#include "main_window.h"

namespace {

std::function<void(HWND)> g_act;
UINT_PTR g_timer;

BOOL CALLBACK FindVisibleDialog(HWND window, LPARAM found)
{
    char cls[16];
    if (IsWindowVisible(window) && GetClassNameA(window, cls, sizeof cls) && lstrcmpA(cls, "#32770") == 0 &&
        !(GetWindowLongA(window, GWL_STYLE) & WS_CHILD)) {
        *reinterpret_cast<HWND*>(found) = window;
        return FALSE;
    }
    return TRUE;
}

void CALLBACK CheckForModalWindow(HWND, UINT, UINT_PTR, DWORD)
{
    HWND box = NULL;
    EnumThreadWindows(GetCurrentThreadId(), FindVisibleDialog, reinterpret_cast<LPARAM>(&box));
    if (!box) return;
    KillTimer(NULL, g_timer);
    std::function<void(HWND)> act = g_act;
    // The stored action is cleared before the local copy runs, so the action may itself register
    // the next one.
    g_act = nullptr;
    act(box);
}

}  // namespace

void WhenModalWindowOpens(std::function<void(HWND)> act)
{
    g_act = act;
    g_timer = SetTimer(NULL, 0, USER_TIMER_MINIMUM, CheckForModalWindow);
}

void PumpMessages()
{
    MSG msg;
    while (PeekMessageA(&msg, NULL, 0, 0, PM_REMOVE)) {
        // A quit message is dropped, and the remaining messages are still handled.
        if (msg.message == WM_QUIT) continue;
        TranslateMessage(&msg);
        DispatchMessageA(&msg);
    }
}

int CountGdiObjects(DWORD objectType)
{
    int count = 0;
    for (ULONG_PTR index = 1; index < 0x10000; ++index) {
        DWORD type = GetObjectType(reinterpret_cast<HGDIOBJ>(index));
        if (type && (objectType == 0 || type == objectType)) ++count;
    }
    return count;
}

void MainWindowTest::SetUp()
{
    g_mainWindow.instance = GetModuleHandleA(NULL);
    ASSERT_NE(RegisterMainClass(), 0);
    ASSERT_NE(CreateMainWindow(), nullptr);
    ShowWindow(g_mainWindow.window, SW_SHOW);
    UpdateWindow(g_mainWindow.window);
    PumpMessages();
}

void MainWindowTest::TearDown()
{
    DestroyWindow(g_mainWindow.window);
    PumpMessages();
    UnregisterClassA(MainClassName, g_mainWindow.instance);
}
