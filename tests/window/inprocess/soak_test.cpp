// The soak session again, inside the test process, where the program's GDI
// objects can be counted: after thousands of calculations and hundreds of
// About boxes there are exactly as many as after the warm-up. (Memory is
// measured on the real program, whose memory is the program's alone.)
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "about_box.h"
#include "calculate.h"
#include "main_window.h"
#include "panel.h"
#include "resource_ids.h"
#include "soak_session.h"
#include "ui_harness.h"

namespace {

std::string ControlText(HWND dialog, int id)
{
    char text[1024] = {};
    GetDlgItemTextA(dialog, id, text, sizeof text);
    return text;
}

class SoakInProcess : public MainWindowTest {
protected:

    // Clicks Calculate for the input; an error box is read and dismissed.
    void CalculateAndCheck(const std::string& input)
    {
        HWND panel = g_calcPanel.panel;
        SetDlgItemTextA(panel, IDC_INPUT, input.c_str());
        CalcOutcome expected = CalculateCrcText(input.c_str());
        std::string shown;
        if (expected.kind == CalcError) {
            WhenModalWindowOpens([&](HWND box) {
                char text[128] = {};
                GetDlgItemTextA(box, 0xFFFF, text, sizeof text);
                shown = text;
                PostMessageA(box, WM_COMMAND, IDOK, 0);
            });
        }
        SendMessageA(panel, WM_COMMAND, IDC_CALCULATE, reinterpret_cast<LPARAM>(GetDlgItem(panel, IDC_CALCULATE)));
        if (expected.kind == CalcResult) shown = ControlText(panel, IDC_OUTPUT);
        ASSERT_EQ(shown, expected.text) << "input \"" << input << "\"";
    }

    void OpenAndCloseAbout()
    {
        WhenModalWindowOpens([](HWND box) { PostMessageA(box, WM_COMMAND, IDOK, 0); });
        SendMessageA(g_mainWindow.window, WM_COMMAND, IDM_ABOUT, 0);
        ASSERT_EQ(g_aboutBox.brandFont, nullptr);
    }
};

TEST_F(SoakInProcess, GdiObjectsStayWhereTheyWere)
{
    const SoakPlan plan = SoakPlanFromEnvironment();
    int objects = 0;
    int opened = RunSoakSession(
        plan, [&](const std::string& input) { CalculateAndCheck(input); }, [&] { OpenAndCloseAbout(); },
        [&] {
            PumpMessages();
            objects = CountGdiObjects(0);
        });
    ASSERT_FALSE(HasFatalFailure());
    PumpMessages();
    const int objectsAfter = CountGdiObjects(0);
    std::printf("soak in process: %d calculations, %d About boxes; GDI objects %d after warm-up, %d after\n",
                plan.calculations, opened, objects, objectsAfter);
    EXPECT_EQ(objectsAfter, objects) << "GDI objects after the session";
    CalculateAndCheck("01 03 00 00 00 01");
}

}  // namespace
