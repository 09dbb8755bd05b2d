// Opening and closing the About box as a user does.
#include <gtest/gtest.h>

#include "dulmex_session.h"
#include "resource_ids.h"

namespace {

class AboutBox : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(dulmex.Started()); }

    // Clicks "About" on the menu bar, which lies just above the client area.
    // Seen under Wine 8: once a box has been closed, the next click on the
    // menu bar is taken by the menu and opens nothing; the one after opens
    // the box. So a second click is allowed.
    HWND OpenFromTheMenu()
    {
        RECT client = dulmex.ClientRectOnScreen(dulmex.MainWindow());
        POINT about = { client.left + 15, client.top - GetSystemMetrics(SM_CYMENU) / 2 };
        HWND box = NULL;
        for (int click = 0; click < 2 && !box; ++click) {
            dulmex.ClickAt(about);
            box = dulmex.WaitForDialog(1000);
        }
        return box;
    }

    DulmexSession dulmex;
};

TEST_F(AboutBox, OpensFromTheMenuOverTheMainWindowsClientArea)
{
    // Wherever the main window stands.
    SetWindowPos(dulmex.MainWindow(), NULL, 123, 234, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
    dulmex.Settle();
    HWND box = OpenFromTheMenu();
    ASSERT_NE(box, nullptr) << "no About box";
    EXPECT_EQ(dulmex.Text(box), "About");
    EXPECT_EQ(GetWindow(box, GW_OWNER), dulmex.MainWindow());
    EXPECT_FALSE(IsWindowEnabled(dulmex.MainWindow())) << "the main window takes input under the box";

    // The template's position (0, 0) is that of the box's client area, taken
    // in the owner's client area; the frame stands around it.
    RECT client = dulmex.ClientRectOnScreen(dulmex.MainWindow());
    RECT boxClient = dulmex.ClientRectOnScreen(box);
    EXPECT_EQ(boxClient.left, client.left) << "the box against the main window's client area";
    EXPECT_EQ(boxClient.top, client.top) << "the box against the main window's client area";

    EXPECT_EQ(dulmex.Text(GetDlgItem(box, IDC_BRAND)), "Nuvak");
    EXPECT_EQ(dulmex.Focus(), GetDlgItem(box, IDOK)) << "the OK button has the focus";

    dulmex.PressOk(box);
    EXPECT_FALSE(IsWindow(box));
    EXPECT_TRUE(IsWindowEnabled(dulmex.MainWindow()));
}

TEST_F(AboutBox, OnlyOkAndEnterCloseIt)
{
    struct Way {
        const char* name;
        bool closes;
        void (*act)(DulmexSession&, HWND box);
    };
    const Way ways[] = {
        { "Enter", true, [](DulmexSession& d, HWND) { d.PressKey(VK_RETURN); } },
        { "Escape", false, [](DulmexSession& d, HWND) { d.PressKey(VK_ESCAPE); } },
        { "close box", false, [](DulmexSession& d, HWND box) { d.Post(box, WM_SYSCOMMAND, SC_CLOSE, 0); } },
        { "Alt+F4", false, [](DulmexSession& d, HWND box) { d.Post(box, WM_SYSKEYDOWN, VK_F4, 1 << 29); } },
        { "OK clicked", true, [](DulmexSession& d, HWND box) {
              RECT r = d.WindowRect(GetDlgItem(box, IDOK));
              d.ClickAt(POINT{ (r.left + r.right) / 2, (r.top + r.bottom) / 2 });
          } },
    };
    for (const Way& way : ways) {
        SCOPED_TRACE(way.name);
        HWND box = OpenFromTheMenu();
        ASSERT_NE(box, nullptr) << "no About box";
        way.act(dulmex, box);
        if (way.closes) {
            EXPECT_TRUE(WaitUntil([&] { return !IsWindow(box); })) << "the box stayed open";
        } else {
            Sleep(200);
            EXPECT_TRUE(IsWindowVisible(box)) << "the box closed";
            dulmex.PressOk(box);
        }
        dulmex.Settle();
        EXPECT_TRUE(dulmex.Dialogs().empty());
    }
    EXPECT_EQ(dulmex.CloseAndWait(), 0u);
}

}  // namespace
