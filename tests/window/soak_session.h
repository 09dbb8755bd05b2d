// The soak session, shared by the run through the real program and the one
// inside the test process: its inputs, its size, and its order.
#ifndef DULMEX_TESTS_WINDOW_SOAK_SESSION_H
#define DULMEX_TESTS_WINDOW_SOAK_SESSION_H

#include <gtest/gtest.h>

#include <string>

// Input number i: mostly frames of 1 to 20 bytes in mixed case and spacing;
// every seventh an empty input, and every seventh one that ends in a lone
// digit.
std::string SoakInput(int i);

// How long a session is: short unless DULMEX_SOAK_CALCULATIONS and
// DULMEX_SOAK_ABOUT say otherwise (script/soak sets them).
struct SoakPlan {
    int calculations;
    int aboutBoxes;
};
SoakPlan SoakPlanFromEnvironment();

// Runs a session: the warm-up (every kind of input once, one About box),
// then warmedUp(), then the calculations with the About boxes spread evenly
// among them. Stops at the first fatal failure; returns the About boxes
// opened after the warm-up.
template <class Calculate, class OpenAbout, class WarmedUp>
int RunSoakSession(const SoakPlan& plan, Calculate calculate, OpenAbout openAbout, WarmedUp warmedUp)
{
    for (int i = 0; i < 7; ++i) calculate(SoakInput(i));
    openAbout();
    warmedUp();

    const int aboutEvery = plan.aboutBoxes > 0 ? plan.calculations / plan.aboutBoxes : plan.calculations + 1;
    int opened = 0;
    for (int i = 0; i < plan.calculations && !::testing::Test::HasFatalFailure(); ++i) {
        calculate(SoakInput(i));
        if ((i + 1) % aboutEvery == 0 && opened < plan.aboutBoxes) {
            openAbout();
            ++opened;
        }
    }
    return opened;
}

#endif
