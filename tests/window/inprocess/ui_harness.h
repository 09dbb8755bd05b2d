// Running the program's own window code inside the test process, where its
// records, fonts and GDI objects can be looked at directly.
#ifndef DULMEX_TESTS_WINDOW_INPROCESS_UI_HARNESS_H
#define DULMEX_TESTS_WINDOW_INPROCESS_UI_HARNESS_H

#include <windows.h>

#include <gtest/gtest.h>

#include <functional>

// Calls act() from inside the modal loop that starts next (a message box or
// a dialog box of this thread), once its window is visible, and gives it that
// window. act() must end the loop, e.g. by posting IDOK to the window.
void WhenModalWindowOpens(std::function<void(HWND)> act);

// Handles the messages waiting for this thread.
void PumpMessages();

// Live GDI objects of a type in this process (of every type for 0), read off
// the handle table.
// Wine answers GetObjectType for a table index without its generation;
// its GetGuiResources always answers 0.
int CountGdiObjects(DWORD objectType);

// A test with the program's main window made and shown in this process, as
// WinMain makes it, and gone again afterwards.
class MainWindowTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
};

#endif
