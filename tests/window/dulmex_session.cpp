/*
 * Launches the program as a child process, drives it with window messages or real input, and reads
 * its windows back from outside. The constructor finds the main window and the panel inside it,
 * and calls that take a control id look it up in that panel, so they need a session that has
 * started. Input is posted or injected and then followed by a settling step, so that a caller
 * reads state after the program has handled it. Dialogs are looked up afresh by process id and
 * window class. The destructor dismisses open dialogs, asks the program to close, and terminates
 * it if it stays.
 */
#include "dulmex_session.h"

#include <psapi.h>

#include "resource_ids.h"

std::string DulmexExePath()
{
    char path[MAX_PATH];
    DWORD n = GetModuleFileNameA(NULL, path, MAX_PATH);
    std::string s(path, n);
    // The separator is kept by the + 1, so C:\t\tests.exe gives C:\t\Dulmex.exe.
    return s.substr(0, s.find_last_of("\\/") + 1) + "Dulmex.exe";
}

namespace {

struct FindData {
    DWORD pid;
    const char* className;
    std::vector<HWND> found;
};

BOOL CALLBACK CollectTopLevel(HWND window, LPARAM lParam)
{
    FindData* data = reinterpret_cast<FindData*>(lParam);
    DWORD pid = 0;
    GetWindowThreadProcessId(window, &pid);
    char cls[64];
    // Both tests are needed: dialogs of other programs share the class name #32770, and one
    // process can own top-level windows of several classes.
    if (pid == data->pid && GetClassNameA(window, cls, sizeof cls) && lstrcmpA(cls, data->className) == 0)
        data->found.push_back(window);
    return TRUE;
}

std::vector<HWND> TopLevelWindows(DWORD pid, const char* className)
{
    FindData data = { pid, className, {} };
    EnumWindows(CollectTopLevel, reinterpret_cast<LPARAM>(&data));
    return data.found;
}

}  // namespace

DulmexSession::DulmexSession(int showCommand)
{
    STARTUPINFOA si = {};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESHOWWINDOW;
    si.wShowWindow = static_cast<WORD>(showCommand);
    std::string exe = DulmexExePath();
    std::string commandLine = "\"" + exe + "\"";
    // CreateProcessA takes a writable command line, hence the string's own buffer; the quotes keep
    // a path with spaces in one piece. On failure main_ stays NULL, so Started() is false.
    if (!CreateProcessA(exe.c_str(), &commandLine[0], NULL, NULL, FALSE, 0, NULL, NULL, &si, &info_))
        return;
    // An idle process need not have shown its window yet, so the visible main window is polled for
    // separately.
    WaitForInputIdle(info_.hProcess, 10000);
    WaitUntil([&] {
        std::vector<HWND> w = TopLevelWindows(info_.dwProcessId, "ProgName");
        main_ = w.empty() || !IsWindowVisible(w[0]) ? NULL : w[0];
        return main_ != NULL;
    }, 10000);
    // The panel is a child dialog of the main window, which is why it is searched for here and not
    // among the top-level windows.
    if (main_) panel_ = FindWindowExA(main_, NULL, "#32770", NULL);
    Settle();
}

DulmexSession::~DulmexSession()
{
    if (info_.hProcess) {
        if (WaitForSingleObject(info_.hProcess, 0) == WAIT_TIMEOUT) {
            // Open boxes are dismissed first, because a modal box normally disables its owner and
            // runs its own message loop until it is answered.
            for (HWND d : Dialogs()) PostMessageA(d, WM_COMMAND, IDOK, 0);
            if (CloseAndWait(5000) == STILL_ACTIVE) TerminateProcess(info_.hProcess, 99);
        }
        // CreateProcessA hands over both a thread and a process handle, and the session owns them
        // until here.
        CloseHandle(info_.hThread);
        CloseHandle(info_.hProcess);
    }
}

// WM_GETTEXT and WM_SETTEXT are sent, not left to GetWindowText and
// SetWindowText, which do not ask a control of another process.
std::string DulmexSession::Text(HWND window) const
{
    char text[4096];
    LRESULT n = SendMessageA(window, WM_GETTEXT, sizeof text, reinterpret_cast<LPARAM>(text));
    // WM_GETTEXT returns the number of characters copied without the terminator, so at most 4095
    // come back; a result of 0 gives an empty string.
    return std::string(text, n > 0 ? static_cast<size_t>(n) : 0);
}

void DulmexSession::SetControlText(int id, const std::string& text)
{
    // Sent, not posted, so the call returns after the control has processed the new text and no
    // settling is needed.
    SendMessageA(Control(id), WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text.c_str()));
}

// Posted messages are handled in order, so a marker posted after the ones
// under test is handled after them, or by the modal loop of a box they opened.
// The marker is the result field's modified flag, which the program never
// reads and only ever clears (by setting the field's text).
void DulmexSession::Settle() const
{
    HWND marker = Control(IDC_OUTPUT);
    // The flag has to be cleared by a sent message before the marker is posted: a flag still set
    // from an earlier call would end the wait at once.
    SendMessageA(marker, EM_SETMODIFY, FALSE, 0);
    PostMessageA(marker, EM_SETMODIFY, TRUE, 0);
    // The wait ends after WaitUntil's default 5 seconds even if the marker was not seen, and the
    // result is not passed on.
    WaitUntil([&] { return SendMessageA(marker, EM_GETMODIFY, 0, 0) != 0; });
}

// Real input is read after posted messages, so give it time to arrive first.
void DulmexSession::SettleInput() const
{
    Sleep(150);
    Settle();
}

void DulmexSession::Post(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    // Posting keeps the test from blocking when the message opens a modal box, since a sent
    // message would return only after the box had closed.
    PostMessageA(window, message, wParam, lParam);
    Settle();
}

void DulmexSession::ClickButton(int id)
{
    Post(Control(id), BM_CLICK, 0, 0);
}

std::vector<HWND> DulmexSession::Dialogs() const
{
    std::vector<HWND> visible;
    // Message boxes and dialog boxes share this class. The panel has it too, but as a child window
    // it is not enumerated.
    for (HWND w : TopLevelWindows(info_.dwProcessId, "#32770"))
        if (IsWindowVisible(w)) visible.push_back(w);
    return visible;
}

HWND DulmexSession::WaitForDialog(DWORD timeoutMs) const
{
    HWND found = NULL;
    WaitUntil([&] {
        std::vector<HWND> d = Dialogs();
        // Two dialogs open at once count as not found, so the wait goes on until exactly one is
        // left or the time runs out.
        found = d.size() == 1 ? d[0] : NULL;
        return found != NULL;
    }, timeoutMs);
    return found;
}

MessageBoxSeen DulmexSession::ReadMessageBox(HWND box) const
{
    MessageBoxSeen seen;
    seen.box = box;
    seen.owner = GetWindow(box, GW_OWNER);
    seen.caption = Text(box);
    // The walk follows the children's Z-order, so button ids and pieces of text are collected in
    // that order, the text without separators.
    for (HWND child = GetWindow(box, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT)) {
        if (!IsWindowVisible(child)) continue;
        char cls[32];
        GetClassNameA(child, cls, sizeof cls);
        LONG style = GetWindowLongA(child, GWL_STYLE);
        if (lstrcmpiA(cls, "Button") == 0)
            seen.buttons.push_back(GetDlgCtrlID(child));
        else if (lstrcmpiA(cls, "Static") == 0 && (style & SS_TYPEMASK) == SS_ICON) {
            // Wine keeps an empty icon control in a box without an icon.
            if (SendMessageA(child, STM_GETICON, 0, 0)) ++seen.icons;
        }
        else if (lstrcmpiA(cls, "Static") == 0 && !Text(child).empty())
            seen.text += Text(child);
    }
    return seen;
}

void DulmexSession::PressOk(HWND box)
{
    PostMessageA(GetDlgItem(box, IDOK), BM_CLICK, 0, 0);
    // The box is destroyed by its own process some time after the click, so its handle is polled
    // until it is no longer a window.
    WaitUntil([&] { return !IsWindow(box); });
    Settle();
}

void DulmexSession::ClickAt(POINT p)
{
    // The two button events carry no coordinates and act wherever the cursor is, so it must be
    // moved first.
    SetCursorPos(p.x, p.y);
    INPUT input[2] = {};
    input[0].type = input[1].type = INPUT_MOUSE;
    input[0].mi.dwFlags = MOUSEEVENTF_LEFTDOWN;
    input[1].mi.dwFlags = MOUSEEVENTF_LEFTUP;
    SendInput(2, input, sizeof(INPUT));
    SettleInput();
}

void DulmexSession::ClickControl(int id)
{
    RECT r = WindowRect(Control(id));
    ClickAt(POINT{ (r.left + r.right) / 2, (r.top + r.bottom) / 2 });
}

void DulmexSession::PressKey(WORD virtualKey)
{
    INPUT input[2] = {};
    input[0].type = input[1].type = INPUT_KEYBOARD;
    input[0].ki.wVk = input[1].ki.wVk = virtualKey;
    input[1].ki.dwFlags = KEYEVENTF_KEYUP;
    SendInput(2, input, sizeof(INPUT));
    SettleInput();
}

void DulmexSession::TypeText(const std::string& text)
{
    for (char c : text) {
        // The low byte is the virtual key and bit 0 of the high byte means Shift. On a US layout
        // 'A' gives 0x0141: Shift with key 0x41.
        SHORT scan = VkKeyScanA(c);
        bool shift = (scan >> 8) & 1;
        std::vector<INPUT> input;
        auto key = [&](WORD vk, bool up) {
            INPUT i = {};
            i.type = INPUT_KEYBOARD;
            i.ki.wVk = vk;
            i.ki.dwFlags = up ? KEYEVENTF_KEYUP : 0;
            input.push_back(i);
        };
        // Shift has to enclose the key, so 'A' becomes four events (Shift down, key down, key up,
        // Shift up) and 'a' two.
        if (shift) key(VK_SHIFT, false);
        key(LOBYTE(scan), false);
        key(LOBYTE(scan), true);
        if (shift) key(VK_SHIFT, true);
        SendInput(static_cast<UINT>(input.size()), input.data(), sizeof(INPUT));
    }
    SettleInput();
}

HWND DulmexSession::Focus() const
{
    GUITHREADINFO gui = {};
    gui.cbSize = sizeof gui;
    // The focus belongs to the program's thread, which GetFocus would not see from here. The
    // zeroed structure gives NULL if the query fails.
    GetGUIThreadInfo(info_.dwThreadId, &gui);
    return gui.hwndFocus;
}

RECT DulmexSession::WindowRect(HWND window) const
{
    RECT r = {};
    GetWindowRect(window, &r);
    return r;
}

RECT DulmexSession::ClientRectOnScreen(HWND window) const
{
    RECT r = {};
    GetClientRect(window, &r);
    // The client rectangle starts at (0, 0) in the window's own coordinates; the RECT is passed as
    // two points so that both corners are moved to the screen.
    MapWindowPoints(window, NULL, reinterpret_cast<POINT*>(&r), 2);
    return r;
}

DWORD DulmexSession::CloseAndWait(DWORD timeoutMs)
{
    PostMessageA(main_, WM_CLOSE, 0, 0);
    if (WaitForSingleObject(info_.hProcess, timeoutMs) != WAIT_OBJECT_0) return STILL_ACTIVE;
    DWORD code = STILL_ACTIVE;
    GetExitCodeProcess(info_.hProcess, &code);
    return code;
}

namespace {

void PutOnClipboard(UINT format, const void* data, size_t size)
{
    if (!OpenClipboard(NULL)) return;
    EmptyClipboard();
    // Clipboard data must be in movable global memory.
    HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE, size);
    memcpy(GlobalLock(memory), data, size);
    GlobalUnlock(memory);
    // Once the clipboard has accepted the memory, the system owns it, so it is not freed here.
    SetClipboardData(format, memory);
    CloseClipboard();
}

}  // namespace

void DulmexSession::CopyToClipboard(const std::string& ansiText)
{
    // The terminator is copied too, as the text formats require: "abc" takes 4 bytes.
    PutOnClipboard(CF_TEXT, ansiText.c_str(), ansiText.size() + 1);
}

void DulmexSession::CopyToClipboardUnicode(const std::wstring& text)
{
    // The size is in bytes, so two characters and the terminator make 6.
    PutOnClipboard(CF_UNICODETEXT, text.c_str(), (text.size() + 1) * sizeof(wchar_t));
}

size_t DulmexSession::PrivateBytes() const
{
    // The private commit: PagefileUsage (Wine leaves PrivateUsage at 0).
    PROCESS_MEMORY_COUNTERS counters = {};
    counters.cb = sizeof counters;
    if (!GetProcessMemoryInfo(info_.hProcess, &counters, sizeof counters))
        return 0;
    return counters.PagefileUsage;
}
