// The main window: class "ProgName", titled "Dulmex", 500 x 145 pixels and
// centred on the screen at start-up, never less than 145 pixels tall, with the
// About command on its menu bar. The calculator panel always fills its client
// area.
#ifndef DULMEX_UI_MAIN_WINDOW_H
#define DULMEX_UI_MAIN_WINDOW_H

#include <windows.h>

constexpr char MainClassName[] = "ProgName";
constexpr char MainTitle[] = "Dulmex";
constexpr int MainWidth = 500;
constexpr int MainHeight = 145;

// Everything the main window keeps: one program-wide instance, g_mainWindow.
// The constructor sets nothing: the storage of a program-wide object starts
// zeroed.
struct MainWindowState {
    MainWindowState() {}

    HWND window;            // the main window, once its creation call returns
    WNDCLASSA windowClass;  // filled and registered at start-up
    MSG message;            // what the message loop reads; wParam is the exit code
    int screenWidth;        // HORZRES of the screen, in pixels
    int screenHeight;       // VERTRES of the screen, in pixels
    int left;               // initial position of the window
    int top;
    HINSTANCE instance;     // the module passed to WinMain
};

extern MainWindowState g_mainWindow;

// Registers the class "ProgName" for g_mainWindow.instance. Returns the
// class atom, 0 on failure.
ATOM RegisterMainClass();

// Creates the main window centred on the screen, and with it the panel.
// Stores and returns the window handle, NULL on failure.
HWND CreateMainWindow();

// Runs the message loop until the quit message; returns its exit code.
int RunMessageLoop();

LRESULT CALLBACK MainWndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

#endif
