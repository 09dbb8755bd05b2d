// A running copy of Dulmex.exe, seen from outside as a user sees it: its
// windows found by process id, input given as window messages or as real
// keystrokes and mouse clicks, and what it shows read back.
#ifndef DULMEX_TESTS_WINDOW_DULMEX_SESSION_H
#define DULMEX_TESTS_WINDOW_DULMEX_SESSION_H

#include <windows.h>

#include <string>
#include <vector>

// Full path of Dulmex.exe, which the build puts beside the test executable.
std::string DulmexExePath();

// What a message box showed.
struct MessageBoxSeen {
    HWND box = NULL;
    HWND owner = NULL;
    std::string caption;
    std::string text;
    std::vector<int> buttons;          // identifiers of the visible buttons
    int icons = 0;                     // icons shown
};

class DulmexSession {
public:
    // Starts the program with the given show command and waits for its main
    // window to be shown and idle.
    explicit DulmexSession(int showCommand = SW_SHOWNORMAL);
    ~DulmexSession();
    DulmexSession(const DulmexSession&) = delete;
    DulmexSession& operator=(const DulmexSession&) = delete;

    bool Started() const { return main_ != NULL; }
    HWND MainWindow() const { return main_; }
    HWND Panel() const { return panel_; }
    HWND Control(int id) const { return GetDlgItem(panel_, id); }
    DWORD ProcessId() const { return info_.dwProcessId; }
    DWORD ThreadId() const { return info_.dwThreadId; }

    std::string Text(HWND window) const;
    std::string ControlText(int id) const { return Text(Control(id)); }
    void SetControlText(int id, const std::string& text);

    // Posts a click to a panel button, as the button itself reports one, and
    // waits until the program has handled it (or shows a message box).
    void ClickButton(int id);
    // Posts a message and waits until the program has handled it.
    void Post(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    // Waits until the program has handled the messages posted to it so far.
    void Settle() const;
    // Waits until the program has read the real input given so far.
    void SettleInput() const;

    // Top-level dialog windows of the process (message boxes, About box).
    std::vector<HWND> Dialogs() const;
    // The one open dialog, waited for up to timeoutMs; NULL if none.
    HWND WaitForDialog(DWORD timeoutMs = 5000) const;
    MessageBoxSeen ReadMessageBox(HWND box) const;
    // Presses the box's OK button and waits until the box is gone.
    void PressOk(HWND box);

    // Puts text on the clipboard, as another program would.
    static void CopyToClipboard(const std::string& ansiText);
    static void CopyToClipboardUnicode(const std::wstring& text);

    // Real input: the mouse moves there and clicks; keys go to the focus.
    void ClickAt(POINT screenPoint);
    void ClickControl(int id);
    void TypeText(const std::string& text);
    void PressKey(WORD virtualKey);
    HWND Focus() const;

    RECT WindowRect(HWND window) const;
    RECT ClientRectOnScreen(HWND window) const;

    // Closes the main window as the close box does; returns the exit code, or
    // STILL_ACTIVE if the process did not end within the time.
    DWORD CloseAndWait(DWORD timeoutMs = 10000);

    // The process's private memory in bytes, 0 if the platform does not say.
    size_t PrivateBytes() const;
    bool Running() const { return WaitForSingleObject(info_.hProcess, 0) == WAIT_TIMEOUT; }

private:
    PROCESS_INFORMATION info_ = {};
    HWND main_ = NULL;
    HWND panel_ = NULL;
};

// Waits until done() holds or timeoutMs passes; returns done().
template <class Pred>
bool WaitUntil(Pred done, DWORD timeoutMs = 5000)
{
    DWORD start = GetTickCount();
    while (!done()) {
        if (GetTickCount() - start > timeoutMs) return done();
        Sleep(1);
    }
    return true;
}

#endif
