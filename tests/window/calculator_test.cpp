// Using the calculator panel as a user does: type bytes, click Calculate or
// Clear, read the result field or the message box.
#include <gtest/gtest.h>

#include "calculate.h"
#include "dulmex_session.h"
#include "resource_ids.h"

namespace {

// Runs the panel's CRC calculation through the program's own window and checks what a user would
// see. Each test gets a fresh fixture with its own DulmexSession, so the result field starts
// empty. Text goes in through the input field, a click on Calculate starts the work, and the
// outcome is read from the result field or from a message box, which has to be dismissed before
// the test goes on. The later tests use real keys, clicks and the clipboard, where focus and the
// field's capacity decide what reaches the calculation.
class Calculator : public ::testing::Test {
protected:
    // A fatal failure here makes GoogleTest skip the test body, so no test drives a program that
    // did not start.
    void SetUp() override { ASSERT_TRUE(dulmex.Started()); }

    // Types into the input field by message and clicks Calculate.
    void Calculate(const std::string& input)
    {
        dulmex.SetControlText(IDC_INPUT, input);
        dulmex.ClickButton(IDC_CALCULATE);
    }
    std::string Result() const { return dulmex.ControlText(IDC_OUTPUT); }
    std::string Input() const { return dulmex.ControlText(IDC_INPUT); }

    DulmexSession dulmex;
};

// Each row sets one of result and message and leaves the other null; the test branches on result
// and reads message only when result is null.
struct CalcRow {
    const char* input;
    const char* result;   // shown in the result field, or
    const char* message;  // shown in a message box
};

// Results show the CRC high byte first, the reverse of the order on the line, and end in a space:
// the digits 1 to 9 in ASCII have the Modbus CRC 4B37 and give "4B 37 ".
const CalcRow kRows[] = {
    { "01 03 00 00 00 01", "0A 84 ", nullptr },
    { "010300000001", "0A 84 ", nullptr },
    { "31 32 33 34 35 36 37 38 39", "4B 37 ", nullptr },
    { "ab cd", "15 BF ", nullptr },
    { "  11 06 00 01 00 03 ", "9B 9A ", nullptr },
    { "", nullptr, "Input are invalid!" },
    { "   ", nullptr, "Input are invalid!" },
    { "1", nullptr, "Input Syntax Error!" },
    { "12 3", nullptr, "Input Syntax Error!" },
    { "0x12", nullptr, "Input Syntax Error!" },
    { "12,34", nullptr, "Input Syntax Error!" },
};

TEST_F(Calculator, TableOfInputs)
{
    // The CRC of 01 06 00 01 00 03, which no row shares. Calculated before every row, it exposes a
    // result left over from the row before and lets the error rows prove that the field was not
    // touched.
    const std::string previous = "0B 98 ";
    for (const CalcRow& row : kRows) {
        SCOPED_TRACE(std::string("input \"") + row.input + "\"");
        Calculate("01 06 00 01 00 03");
        ASSERT_EQ(Result(), previous);

        Calculate(row.input);
        if (row.result) {
            EXPECT_EQ(Result(), row.result);
            EXPECT_TRUE(dulmex.Dialogs().empty()) << "a message box opened";
        } else {
            HWND box = dulmex.WaitForDialog();
            ASSERT_NE(box, nullptr) << "no message box";
            MessageBoxSeen seen = dulmex.ReadMessageBox(box);
            EXPECT_EQ(seen.caption, "Error");
            EXPECT_EQ(seen.text, row.message);
            EXPECT_EQ(seen.buttons, std::vector<int>{ IDOK }) << "one OK button (its label is the system's)";
            EXPECT_EQ(seen.icons, 0);
            EXPECT_EQ(seen.owner, dulmex.MainWindow());
            EXPECT_FALSE(IsWindowEnabled(dulmex.MainWindow())) << "the main window takes input under the box";
            dulmex.PressOk(box);
            EXPECT_TRUE(dulmex.Dialogs().empty()) << "the box stayed open";
            EXPECT_EQ(Result(), previous) << "the previous result must stay";
        }
        // Compared exactly, so the row with leading and trailing spaces also shows that the field
        // is not trimmed or reformatted.
        EXPECT_EQ(Input(), row.input) << "the input field must keep what was typed";
    }
}

TEST_F(Calculator, AfterAnErrorTheUserCanCorrectTheInput)
{
    // The last pair lacks a digit, which is a syntax error like "12 3" in the table.
    Calculate("01 03 00 00 00 0");
    HWND box = dulmex.WaitForDialog();
    ASSERT_NE(box, nullptr);
    dulmex.PressOk(box);
    Calculate("01 03 00 00 00 01");
    EXPECT_EQ(Result(), "0A 84 ");
}

TEST_F(Calculator, ClearEmptiesOnlyTheResultField)
{
    Calculate("01 03 00 00 00 01");
    ASSERT_EQ(Result(), "0A 84 ");
    dulmex.ClickButton(IDC_CLEAR);
    EXPECT_EQ(Result(), "");
    EXPECT_EQ(Input(), "01 03 00 00 00 01");
    // A second click covers clearing a field that is already empty.
    dulmex.ClickButton(IDC_CLEAR);
    EXPECT_EQ(Result(), "");
    EXPECT_EQ(Input(), "01 03 00 00 00 01");
    EXPECT_TRUE(dulmex.Dialogs().empty());
}

TEST_F(Calculator, CommandsOtherThanAClickDoNothing)
{
    Calculate("01 03 00 00 00 01");
    ASSERT_EQ(Result(), "0A 84 ");
    // A different input makes a wrong reaction visible: a calculation would show "15 BF " and a
    // clear would show nothing, while "0A 84 " means that neither ran.
    dulmex.SetControlText(IDC_INPUT, "ab cd");
    struct { const char* name; int id; WORD code; } cases[] = {
        { "Calculate gets the focus", IDC_CALCULATE, BN_SETFOCUS },
        { "Calculate double-clicked", IDC_CALCULATE, BN_DOUBLECLICKED },
        { "Clear gets the focus", IDC_CLEAR, BN_SETFOCUS },
        { "Clear loses the focus", IDC_CLEAR, BN_KILLFOCUS },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // WM_COMMAND carries the control's id in the low word and the notification code in the
        // high word. A click is BN_CLICKED, code 0, so the same ids arrive here with other codes.
        dulmex.Post(dulmex.Panel(), WM_COMMAND, MAKEWPARAM(c.id, c.code),
                    reinterpret_cast<LPARAM>(dulmex.Control(c.id)));
        EXPECT_EQ(Result(), "0A 84 ");
        EXPECT_TRUE(dulmex.Dialogs().empty());
    }
}

TEST_F(Calculator, ResultFieldCannotBeEditedButCanBeCopied)
{
    Calculate("01 03 00 00 00 01");
    dulmex.ClickControl(IDC_OUTPUT);
    ASSERT_EQ(dulmex.Focus(), dulmex.Control(IDC_OUTPUT));
    dulmex.TypeText("99");
    dulmex.PressKey(VK_BACK);
    EXPECT_EQ(Result(), "0A 84 ");

    ASSERT_TRUE(OpenClipboard(NULL));
    // Emptied first, so that text left by an earlier copy cannot pass for this one; closed again
    // because the program cannot open the clipboard while the test holds it.
    EmptyClipboard();
    CloseClipboard();
    // WM_COPY takes only the selection; 0 to -1 selects the whole text.
    dulmex.Post(dulmex.Control(IDC_OUTPUT), EM_SETSEL, 0, -1);
    dulmex.Post(dulmex.Control(IDC_OUTPUT), WM_COPY, 0, 0);
    ASSERT_TRUE(OpenClipboard(NULL));
    HANDLE data = GetClipboardData(CF_TEXT);
    // The handle stays the clipboard's, so the text is copied into a string before the unlock and
    // close, and the handle is not freed. With no text there, the empty string fails the
    // comparison below.
    std::string copied = data ? static_cast<const char*>(GlobalLock(data)) : "";
    if (data) {
        GlobalUnlock(data);
    }
    CloseClipboard();
    EXPECT_EQ(copied, "0A 84 ");
}

// Real keystrokes and clicks.
class Typing : public Calculator {};

TEST_F(Typing, NothingHasTheFocusAtStartUpAndEarlyTypingIsDropped)
{
    HWND focus = dulmex.Focus();
    // No focus at all passes, and so does focus on a window outside the panel's children.
    EXPECT_FALSE(focus && IsChild(dulmex.Panel(), focus)) << "a control of the panel has the focus";
    dulmex.TypeText("0103");
    EXPECT_EQ(Input(), "");
}

TEST_F(Typing, ClickIntoTheFieldTypeAndClickCalculate)
{
    dulmex.ClickControl(IDC_INPUT);
    ASSERT_EQ(dulmex.Focus(), dulmex.Control(IDC_INPUT));
    dulmex.TypeText("01 03 00 00 00 01");
    EXPECT_EQ(Input(), "01 03 00 00 00 01");
    dulmex.ClickControl(IDC_CALCULATE);
    EXPECT_EQ(Result(), "0A 84 ");

    // The button now has the focus, and the space bar presses it.
    dulmex.SetControlText(IDC_INPUT, "ab cd");
    // The space goes to whatever has the focus, so this makes sure that setting the text by
    // message left it on the button.
    ASSERT_EQ(dulmex.Focus(), dulmex.Control(IDC_CALCULATE));
    dulmex.PressKey(VK_SPACE);
    EXPECT_EQ(Result(), "15 BF ");
}

TEST_F(Typing, EnterAndTabDoNothingInTheInputField)
{
    dulmex.ClickControl(IDC_INPUT);
    dulmex.TypeText("01 03 00 00 00 01");
    dulmex.PressKey(VK_RETURN);
    EXPECT_EQ(Result(), "") << "Enter calculated";
    EXPECT_TRUE(dulmex.Dialogs().empty());
    dulmex.PressKey(VK_TAB);
    EXPECT_EQ(dulmex.Focus(), dulmex.Control(IDC_INPUT)) << "Tab moved the focus";
    EXPECT_EQ(Input(), "01 03 00 00 00 01");
}

// Holds what is typed into the field, as many characters as it takes.
size_t TypeUntilFull(DulmexSession& dulmex, char c)
{
    // Types 20 characters a round until a round adds nothing. A field for 47 would go 20, 40, 47,
    // 47 and return 47. The count includes text already there, so callers start with an empty
    // field.
    for (int round = 0; round < 20; ++round) {
        size_t before = dulmex.ControlText(IDC_INPUT).size();
        dulmex.TypeText(std::string(20, c));
        if (dulmex.ControlText(IDC_INPUT).size() == before) return before;
    }
    // Still growing after 400 characters. A field that takes nothing also gives 0, from the first
    // round.
    return 0;
}

TEST_F(Typing, TextStopsAtTheFieldsVisibleWidthAtEverySize)
{
    dulmex.ClickControl(IDC_INPUT);
    size_t full = TypeUntilFull(dulmex, '0');
    ASSERT_GT(full, 20u) << "the field holds nothing, or never filled";
    EXPECT_LT(full, 150u);
    const std::string held = Input();
    EXPECT_EQ(held, std::string(full, '0'));

    // A paste stops at the same place.
    DulmexSession::CopyToClipboard(std::string(400, '0'));
    dulmex.SetControlText(IDC_INPUT, "");
    dulmex.Post(dulmex.Control(IDC_INPUT), WM_PASTE, 0, 0);
    EXPECT_EQ(Input().size(), full) << "pasted text";

    // Maximised, the field keeps the template's width and so its capacity.
    dulmex.Post(dulmex.MainWindow(), WM_SYSCOMMAND, SC_MAXIMIZE, 0);
    dulmex.SetControlText(IDC_INPUT, "");
    dulmex.ClickControl(IDC_INPUT);
    EXPECT_EQ(TypeUntilFull(dulmex, '0'), full) << "maximised";

    dulmex.ClickButton(IDC_CALCULATE);
    // Only an even number of zeros splits into whole pairs; the result is then two pairs, each
    // with its space, six characters.
    if (full % 2 == 0) {
        EXPECT_EQ(dulmex.Dialogs().size(), 0u);
        EXPECT_EQ(Result().size(), 6u);
    }
}

// Whatever is pasted, the program answers for what the field then holds, as
// the calculation itself would, and goes on working.
TEST_F(Typing, PastedTextOfAnyKindGetsTheAnswerForWhatTheFieldHolds)
{
    struct Paste {
        const char* name;
        std::string ansi;
        std::wstring unicode;  // pasted as Unicode text when set
        // Whether the held text should be an error. For the two long pastes this depends on where
        // the field cuts them: an odd number of a's, for example, would leave a lone digit.
        bool error;
    };
    const Paste pastes[] = {
        { "ANSI bytes above 0x7F", "01 \xB0\xA1 03", L"", true },
        { "Chinese text", "", L"01 \x5B8B\x4F53 03", true },
        { "a tab between pairs", "01\t03", L"", true },
        { "control characters", "01\x01\x02 03", L"", true },
        { "far longer than the field", [] {
              std::string s;
              for (int i = 0; i < 100; ++i) s += "01 03 00 00 00 01 ";
              return s;
          }(), L"", false },
        { "long and unspaced", std::string(2000, 'a'), L"", false },
    };
    for (const Paste& paste : pastes) {
        SCOPED_TRACE(paste.name);
        if (paste.unicode.empty())
            DulmexSession::CopyToClipboard(paste.ansi);
        else
            DulmexSession::CopyToClipboardUnicode(paste.unicode);
        dulmex.SetControlText(IDC_INPUT, "");
        // Emptied so that the error branch can tell that no result was written.
        dulmex.SetControlText(IDC_OUTPUT, "");
        dulmex.Post(dulmex.Control(IDC_INPUT), WM_PASTE, 0, 0);
        const std::string held = Input();
        // An empty field is itself an error, so without this check a paste that never arrived
        // could pass as an expected one.
        ASSERT_FALSE(held.empty()) << "nothing was pasted";
        // The expected outcome comes from the text read back, not from the text pasted, since the
        // field may have cut or converted it.
        CalcOutcome expected = CalculateCrcText(held.c_str());
        EXPECT_EQ(expected.kind == CalcError, paste.error) << "the field holds \"" << held << "\"";

        dulmex.ClickButton(IDC_CALCULATE);
        if (expected.kind == CalcResult) {
            EXPECT_EQ(Result(), expected.text);
            EXPECT_TRUE(dulmex.Dialogs().empty());
        } else {
            HWND box = dulmex.WaitForDialog();
            ASSERT_NE(box, nullptr) << "no message box";
            EXPECT_EQ(dulmex.ReadMessageBox(box).text, expected.text);
            dulmex.PressOk(box);
            EXPECT_EQ(Result(), "");
        }
        ASSERT_TRUE(dulmex.Running());
    }
    // After all the pastes, an ordinary input must still give its usual result.
    Calculate("01 03 00 00 00 01");
    EXPECT_EQ(Result(), "0A 84 ");
}

}  // namespace
