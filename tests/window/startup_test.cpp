// Starting Dulmex, sizing its window and closing it.
#include <gtest/gtest.h>

#include "dulmex_session.h"
#include "resource_ids.h"

namespace {

// Turns a rectangle into its corner and size, such as "(710, 468) 500 x 145", so that one text
// comparison covers all four edges and a failure prints readable figures.
std::string Describe(const RECT& r)
{
    return "(" + std::to_string(r.left) + ", " + std::to_string(r.top) + ") " +
           std::to_string(r.right - r.left) + " x " + std::to_string(r.bottom - r.top);
}

// Where a 500 x 145 window centred on each screen starts.
struct ScreenCase {
    int width, height;
    POINT origin;
};
// Each origin is half the screen less half the window in whole pixels, the odd height rounding
// down: 1080 / 2 - 145 / 2 = 540 - 72 = 468.
const ScreenCase kScreens[] = {
    { 1920, 1080, { 710, 468 } },
    { 1366, 768, { 433, 312 } },
    { 1024, 768, { 262, 312 } },
};

TEST(Startup, WindowOpensCentredOnTheScreen)
{
    int width = GetSystemMetrics(SM_CXSCREEN), height = GetSystemMetrics(SM_CYSCREEN);
    const ScreenCase* screen = nullptr;
    for (const ScreenCase& c : kScreens)
        if (c.width == width && c.height == height) screen = &c;
    // The origins are listed rather than worked out, so a screen size outside the table fails
    // here, before the program is started.
    ASSERT_NE(screen, nullptr) << "no expectation for a " << width << " x " << height << " screen";

    DulmexSession dulmex;
    ASSERT_TRUE(dulmex.Started());
    RECT expected = { screen->origin.x, screen->origin.y, screen->origin.x + 500, screen->origin.y + 145 };
    EXPECT_EQ(Describe(dulmex.WindowRect(dulmex.MainWindow())), Describe(expected));
}

// The panel dialog covers exactly the main window's client area.
void ExpectPanelFillsClient(const DulmexSession& dulmex, const char* when)
{
    SCOPED_TRACE(when);
    RECT client = {}, panel = {};
    GetClientRect(dulmex.MainWindow(), &client);
    GetClientRect(dulmex.Panel(), &panel);
    // Client rectangles start at (0, 0), so this compares sizes only; the panel's place is checked
    // below.
    EXPECT_EQ(Describe(panel), Describe(client)) << "panel size against client size";
    // A minimised window has an empty client area, so the place on the screen is compared only
    // when there is an area to cover.
    if (client.right > 0 && client.bottom > 0) {
        EXPECT_EQ(Describe(dulmex.WindowRect(dulmex.Panel())),
                  Describe(dulmex.ClientRectOnScreen(dulmex.MainWindow())));
    }
}

TEST(Startup, TitleAndPanel)
{
    DulmexSession dulmex;
    ASSERT_TRUE(dulmex.Started());
    EXPECT_EQ(dulmex.Text(dulmex.MainWindow()), "Dulmex");
    ASSERT_NE(dulmex.Panel(), nullptr) << "the main window has no panel";
    // The style constant combines several bits; comparing the masked value with the whole constant
    // requires all of them, not just one.
    EXPECT_EQ(GetWindowLongA(dulmex.MainWindow(), GWL_STYLE) & WS_OVERLAPPEDWINDOW, WS_OVERLAPPEDWINDOW);
    for (int id : { IDC_INPUT, IDC_OUTPUT, IDC_CALCULATE, IDC_CLEAR })
        EXPECT_NE(dulmex.Control(id), nullptr) << "control " << id;
    EXPECT_EQ(dulmex.ControlText(IDC_CALCULATE), "Calculate");
    EXPECT_EQ(dulmex.ControlText(IDC_CLEAR), "Clear");
    EXPECT_EQ(dulmex.ControlText(IDC_INPUT), "");
    EXPECT_EQ(dulmex.ControlText(IDC_OUTPUT), "");
    ExpectPanelFillsClient(dulmex, "at start-up");
}

TEST(Startup, ClosingTheWindowEndsTheProgramWithCode0)
{
    DulmexSession dulmex;
    ASSERT_TRUE(dulmex.Started());
    EXPECT_EQ(dulmex.CloseAndWait(), 0u);
}

TEST(Startup, TwoCopiesRunSideBySide)
{
    DulmexSession first, second;
    ASSERT_TRUE(first.Started());
    ASSERT_TRUE(second.Started());
    EXPECT_NE(first.MainWindow(), second.MainWindow());

    first.SetControlText(IDC_INPUT, "01 03 00 00 00 01");
    second.SetControlText(IDC_INPUT, "ab cd");
    first.ClickButton(IDC_CALCULATE);
    second.ClickButton(IDC_CALCULATE);
    EXPECT_EQ(first.ControlText(IDC_OUTPUT), "0A 84 ");
    EXPECT_EQ(second.ControlText(IDC_OUTPUT), "15 BF ");
    EXPECT_EQ(first.CloseAndWait(), 0u);
    // Read after the first copy has exited: the second must still be running and still show its
    // own result.
    EXPECT_EQ(second.ControlText(IDC_OUTPUT), "15 BF ") << "closing one copy touched the other";
    EXPECT_EQ(second.CloseAndWait(), 0u);
}

TEST(Startup, OpensAsTheShowCommandSays)
{
    // Each show command is paired with the Windows query that must then hold. The pointer type
    // needs WINAPI to match the calling convention of IsZoomed and IsIconic.
    struct { const char* name; int show; BOOL (WINAPI* holds)(HWND); } cases[] = {
        { "maximised", SW_SHOWMAXIMIZED, IsZoomed },
        { "minimised", SW_SHOWMINIMIZED, IsIconic },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The show command takes effect at start-up, so each case needs a session of its own.
        DulmexSession dulmex(c.show);
        ASSERT_TRUE(dulmex.Started());
        EXPECT_TRUE(c.holds(dulmex.MainWindow()));
        ExpectPanelFillsClient(dulmex, c.name);
        EXPECT_EQ(dulmex.CloseAndWait(), 0u);
    }
}

TEST(Sizing, PanelFollowsEverySizeChangeAndControlsStayPut)
{
    DulmexSession dulmex;
    ASSERT_TRUE(dulmex.Started());
    HWND main = dulmex.MainWindow();
    const int ids[] = { IDC_INPUT, IDC_OUTPUT, IDC_CALCULATE, IDC_CLEAR };
    auto controlPlaces = [&] {
        std::string places;
        for (int id : ids) {
            RECT r = dulmex.WindowRect(dulmex.Control(id));
            // Converts from screen to panel coordinates, treating the rectangle as two points.
            // Places are thus relative to the panel, and maximising, which moves the whole window,
            // leaves them unchanged.
            MapWindowPoints(NULL, dulmex.Panel(), reinterpret_cast<POINT*>(&r), 2);
            places += Describe(r) + "; ";
        }
        return places;
    };
    const std::string startPlaces = controlPlaces();

    // The narrow case works because only the height has a minimum; 145 is exactly that minimum.
    struct { const char* name; int width, height; } sizes[] = {
        { "wider and taller", 900, 400 }, { "narrow", 200, 145 }, { "back to start", 500, 145 },
    };
    for (const auto& s : sizes) {
        // SWP_NOMOVE makes the two zeros ignored, so the window keeps its corner and only its size
        // changes.
        SetWindowPos(main, NULL, 0, 0, s.width, s.height, SWP_NOMOVE | SWP_NOZORDER);
        dulmex.Settle();
        ExpectPanelFillsClient(dulmex, s.name);
        EXPECT_EQ(controlPlaces(), startPlaces) << s.name;
    }

    dulmex.Post(main, WM_SYSCOMMAND, SC_MAXIMIZE, 0);
    EXPECT_TRUE(IsZoomed(main));
    ExpectPanelFillsClient(dulmex, "maximised");
    EXPECT_EQ(controlPlaces(), startPlaces) << "maximised";

    dulmex.Post(main, WM_SYSCOMMAND, SC_MINIMIZE, 0);
    EXPECT_TRUE(IsIconic(main));
    RECT panel = {};
    GetClientRect(dulmex.Panel(), &panel);
    // Minimising sends a size of 0 x 0, which the main window passes straight on to the panel.
    EXPECT_EQ(Describe(panel), "(0, 0) 0 x 0") << "minimised, the panel shrinks to nothing";

    // The window was maximised before it was minimised, so restoring brings it back maximised, not
    // at 500 x 145. The check therefore compares the panel with the client area and names no fixed
    // size.
    dulmex.Post(main, WM_SYSCOMMAND, SC_RESTORE, 0);
    ExpectPanelFillsClient(dulmex, "restored");
}

TEST(Sizing, UserCannotMakeTheWindowLessThan145High)
{
    DulmexSession dulmex;
    ASSERT_TRUE(dulmex.Started());
    HWND main = dulmex.MainWindow();
    // Starts well above the minimum, so the drag has room to shrink the window: 300 - 250 would
    // leave 50, and the limit has to stop it at 145.
    SetWindowPos(main, NULL, 0, 0, 500, 300, SWP_NOMOVE | SWP_NOZORDER);
    dulmex.Settle();

    // Drag the bottom border up by 250 pixels with the mouse.
    RECT r = dulmex.WindowRect(main);
    // The middle of the bottom edge, two pixels inside it: on the sizing border and far from the
    // corners, where a drag could change the width too.
    POINT grip = { (r.left + r.right) / 2, r.bottom - 2 };
    SetCursorPos(grip.x, grip.y);
    INPUT input = {};
    input.type = INPUT_MOUSE;
    input.mi.dwFlags = MOUSEEVENTF_LEFTDOWN;
    SendInput(1, &input, sizeof input);
    Sleep(100);
    // Moves in ten steps of 25 pixels with a pause after each, so the sizing loop sees a gradual
    // drag rather than one jump.
    for (int step = 1; step <= 10; ++step) {
        SetCursorPos(grip.x, grip.y - 25 * step);
        Sleep(20);
    }
    input.mi.dwFlags = MOUSEEVENTF_LEFTUP;
    SendInput(1, &input, sizeof input);
    dulmex.SettleInput();
    // Waits only until the height has dropped below its starting 300; the exact final height is
    // left to the checks that follow.
    WaitUntil([&] { RECT now = dulmex.WindowRect(main); return now.bottom - now.top < 300; }, 2000);

    RECT after = dulmex.WindowRect(main);
    EXPECT_EQ(after.bottom - after.top, 145) << "height after dragging the bottom border up";
    EXPECT_EQ(after.right - after.left, 500) << "width after dragging the bottom border up";
    ExpectPanelFillsClient(dulmex, "after the drag");
}

}  // namespace
