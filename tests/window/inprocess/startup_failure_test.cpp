// What the user sees when the program cannot start: a message box under the
// program's short name, and exit code 1. Each failure is brought about in the
// test process, which runs WinMain itself.
#include <gtest/gtest.h>

#include <string>

#include "main_window.h"
#include "panel.h"
#include "ui_harness.h"

namespace {

struct BoxSeen {
    std::string caption, text;
};

std::string WindowText(HWND window)
{
    char text[256] = {};
    GetWindowTextA(window, text, sizeof text);
    return text;
}

// Runs WinMain, reads the message box it shows and presses its OK button.
int RunWinMain(BoxSeen* seen)
{
    // Set up before WinMain is called, since WinMain itself opens the box and cannot return until
    // it has been dismissed.
    WhenModalWindowOpens([seen](HWND box) {
        seen->caption = WindowText(box);
        for (HWND child = GetWindow(box, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT)) {
            char cls[16];
            GetClassNameA(child, cls, sizeof cls);
            if (lstrcmpiA(cls, "Static") == 0 && IsWindowVisible(child)) seen->text += WindowText(child);
        }
        PostMessageA(box, WM_COMMAND, IDOK, 0);
    });
    // WinMain takes a non-const char pointer, so it gets an array and not a literal.
    char commandLine[] = "";
    int exitCode = WinMain(GetModuleHandleA(NULL), NULL, commandLine, SW_SHOWNORMAL);
    // Leftover messages, WM_QUIT among them, are drained so that they cannot reach the next test's
    // message loop.
    PumpMessages();
    return exitCode;
}

// Refuses to create the windows that refuse() picks.
bool (*g_refuse)(HWND window, const CREATESTRUCTA* create);

// For a window about to be created, a nonzero return makes the creation fail, so the creating call
// gets NULL. The hook procedure has no parameter for user data, which is why the choice comes from
// a global.
LRESULT CALLBACK RefuseCreation(int code, WPARAM wParam, LPARAM lParam)
{
    if (code == HCBT_CREATEWND &&
        g_refuse(reinterpret_cast<HWND>(wParam), reinterpret_cast<CBT_CREATEWNDA*>(lParam)->lpcs))
        return 1;
    return CallNextHookEx(NULL, code, wParam, lParam);
}

std::string ClassOf(HWND window)
{
    char cls[64] = {};
    GetClassNameA(window, cls, sizeof cls);
    return cls;
}

class StartupFailure : public ::testing::Test {
protected:
    void TearDown() override
    {
        // The hook is still NULL in a test that refuses nothing.
        if (hook) UnhookWindowsHookEx(hook);
        // The class name is freed because the next test, in the same process, registers it again.
        UnregisterClassA(MainClassName, GetModuleHandleA(NULL));
        g_calcPanel.panel = NULL;
    }
    void Refuse(bool (*refuse)(HWND, const CREATESTRUCTA*))
    {
        g_refuse = refuse;
        // The hook covers this thread only, and it stays active while the error box is created, so
        // a predicate must not match that box.
        hook = SetWindowsHookExA(WH_CBT, RefuseCreation, NULL, GetCurrentThreadId());
    }
    HHOOK hook = NULL;
};

TEST_F(StartupFailure, ClassCannotBeRegistered)
{
    // Taking the class name first makes the program's own registration of it fail as a duplicate.
    WNDCLASSA taken = {};
    taken.lpfnWndProc = DefWindowProcA;
    taken.hInstance = GetModuleHandleA(NULL);
    taken.lpszClassName = MainClassName;
    ASSERT_NE(RegisterClassA(&taken), 0);

    BoxSeen seen;
    EXPECT_EQ(RunWinMain(&seen), 1);
    EXPECT_EQ(seen.caption, "Sorvane");
    EXPECT_EQ(seen.text, "INF000:Register Windows Class failed!");
}

TEST_F(StartupFailure, MainWindowCannotBeCreated)
{
    Refuse([](HWND window, const CREATESTRUCTA*) { return ClassOf(window) == MainClassName; });
    BoxSeen seen;
    EXPECT_EQ(RunWinMain(&seen), 1);
    EXPECT_EQ(seen.caption, "Sorvane");
    // rfind with position 0 matches only at the start, so this checks the prefix and leaves the
    // rest of the text open.
    EXPECT_EQ(seen.text.rfind("INF001:", 0), 0u) << seen.text;
}

TEST_F(StartupFailure, PanelCannotBeCreated)
{
    // The panel and the error box have the same dialog class; WS_CHILD picks out the panel, so the
    // box can still appear.
    Refuse([](HWND window, const CREATESTRUCTA* create) {
        return ClassOf(window) == "#32770" && (create->style & WS_CHILD);
    });
    BoxSeen seen;
    EXPECT_EQ(RunWinMain(&seen), 1);
    EXPECT_EQ(seen.caption, "Sorvane");
    EXPECT_EQ(seen.text.rfind("INF002:", 0), 0u) << seen.text;
    EXPECT_FALSE(IsWindow(g_mainWindow.window)) << "the main window was left behind";
}

}  // namespace
