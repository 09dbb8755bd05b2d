// A long session with the real program: thousands of calculations, results
// and both error boxes, with the About box opened between them. Afterwards
// the program still answers correctly, its private memory is within a small
// bound of where it was after warming up, and it exits with code 0. (Its GDI
// objects are counted by the in-process soak: Wine's GetGuiResources answers
// 0.) Run short by default; script/soak sets DULMEX_SOAK_CALCULATIONS and
// DULMEX_SOAK_ABOUT for the long run.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "calculate.h"
#include "dulmex_session.h"
#include "resource_ids.h"
#include "soak_session.h"

namespace {

class Soak : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(dulmex.Started()); }

    // One calculation through the window, checked against the calculation
    // itself; an error box is read and dismissed.
    void CalculateAndCheck(const std::string& input)
    {
        dulmex.SetControlText(IDC_INPUT, input);
        dulmex.ClickButton(IDC_CALCULATE);
        CalcOutcome expected = CalculateCrcText(input.c_str());
        if (expected.kind == CalcResult) {
            ASSERT_EQ(dulmex.ControlText(IDC_OUTPUT), expected.text) << "input \"" << input << "\"";
        } else {
            HWND box = dulmex.WaitForDialog();
            ASSERT_NE(box, nullptr) << "no message box for \"" << input << "\"";
            ASSERT_EQ(dulmex.ReadMessageBox(box).text, expected.text);
            dulmex.PressOk(box);
        }
    }

    void OpenAndCloseAbout()
    {
        dulmex.Post(dulmex.MainWindow(), WM_COMMAND, IDM_ABOUT, 0);
        HWND box = dulmex.WaitForDialog();
        ASSERT_NE(box, nullptr) << "no About box";
        ASSERT_EQ(dulmex.Text(box), "About");
        dulmex.PressOk(box);
    }

    DulmexSession dulmex;
};

TEST_F(Soak, ThousandsOfCalculationsAndAboutBoxes)
{
    const SoakPlan plan = SoakPlanFromEnvironment();
    size_t warm = 0;
    int opened = RunSoakSession(
        plan, [&](const std::string& input) { CalculateAndCheck(input); }, [&] { OpenAndCloseAbout(); },
        [&] { warm = dulmex.PrivateBytes(); });
    ASSERT_FALSE(HasFatalFailure());
    const size_t after = dulmex.PrivateBytes();
    std::printf("soak: %d calculations, %d About boxes through the window; private memory %zu KiB after "
                "warm-up, %zu KiB after\n",
                plan.calculations, opened, warm / 1024, after / 1024);

    CalculateAndCheck("01 03 00 00 00 01");
    EXPECT_EQ(dulmex.ControlText(IDC_OUTPUT), "0A 84 ");
    ASSERT_GT(warm, 0u) << "the platform does not tell the program's memory";
    EXPECT_LE(after, warm + 256 * 1024) << "private memory grew";
    EXPECT_EQ(dulmex.CloseAndWait(), 0u);
}

}  // namespace
