// The resources built into Dulmex.exe, read from the file as data.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "dulmex_session.h"
#include "resource_ids.h"

namespace {

const WORD kChinesePrc = MAKELANGID(LANG_CHINESE, SUBLANG_CHINESE_SIMPLIFIED);  // 0x0804

class Resources : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Loaded as a data file, the program is mapped for its resources and none of its code
        // runs.
        module = LoadLibraryExA(DulmexExePath().c_str(), NULL, LOAD_LIBRARY_AS_DATAFILE);
        // A fatal failure in SetUp keeps the test body from running with a null module.
        ASSERT_NE(module, nullptr);
    }
    void TearDown() override
    {
        if (module) FreeLibrary(module);
    }

    // The resource's bytes, in Chinese (PRC) only.
    const BYTE* Load(LPCSTR type, WORD id, DWORD* size = nullptr)
    {
        HRSRC found = FindResourceExA(module, type, MAKEINTRESOURCEA(id), kChinesePrc);
        if (!found) return nullptr;
        if (size) *size = SizeofResource(module, found);
        // The pointer leads into the loaded module, so it is valid until TearDown frees it and
        // needs no release of its own.
        return static_cast<const BYTE*>(LockResource(LoadResource(module, found)));
    }

    HMODULE module = NULL;
};

// Reads the parts of a resource template in order.
struct TemplateReader {
    // The read position. Each read moves it on, so calls must follow the template's layout
    // exactly.
    const BYTE* p;

    // Copied with memcpy because a field need not lie on an address suited to its type.
    WORD Word() { WORD w; memcpy(&w, p, 2); p += 2; return w; }
    DWORD Dword() { DWORD d; memcpy(&d, p, 4); p += 4; return d; }
    // Alignment counts from the start of the template: offset 26 moves to 28, and 28 stays.
    void AlignDword(const BYTE* base) { while ((p - base) % 4) ++p; }
    // A UTF-16 text, returned as UTF-8.
    std::string Text()
    {
        std::wstring w;
        // The terminator is consumed as well, which leaves the position on the field after the
        // text.
        for (WORD c; (c = Word()) != 0;) w += static_cast<wchar_t>(c);
        char utf8[256] = {};
        WideCharToMultiByte(CP_UTF8, 0, w.c_str(), -1, utf8, sizeof utf8, NULL, NULL);
        return utf8;
    }
    // A text or an ordinal (0xFFFF then the number), the ordinal as "#n".
    std::string TextOrOrdinal()
    {
        WORD first;
        // The first word is only looked at, because unless it is 0xFFFF it already belongs to the
        // text. 0xFFFF followed by 128 gives "#128"; a single zero word gives an empty text.
        memcpy(&first, p, 2);
        if (first == 0xFFFF) {
            p += 2;
            return "#" + std::to_string(Word());
        }
        return Text();
    }
};

struct ControlSeen {
    int id;
    std::string cls, text;
    short x, y, cx, cy;
    DWORD style;

    // Lets whole lists of controls be compared in one expectation.
    bool operator==(const ControlSeen& o) const
    {
        return id == o.id && cls == o.cls && text == o.text && x == o.x && y == o.y && cx == o.cx &&
               cy == o.cy && style == o.style;
    }
};

// GoogleTest prints a control through this operator when a comparison fails. The stream is set
// back to decimal so that later numbers are not printed in hexadecimal.
std::ostream& operator<<(std::ostream& os, const ControlSeen& c)
{
    return os << "{" << c.id << ", " << c.cls << ", \"" << c.text << "\", " << c.x << "," << c.y << " "
              << c.cx << "x" << c.cy << ", style 0x" << std::hex << c.style << std::dec << "}";
}

struct DialogSeen {
    DWORD style, exStyle;
    short x, y, cx, cy;
    std::string menu, cls, caption, face;
    WORD pointSize;
    std::vector<ControlSeen> controls;
};

// Walks the template from front to back: header, optional font, then the controls. A field skipped
// or read in the wrong size would shift everything after it.
DialogSeen ReadDialog(const BYTE* data)
{
    DialogSeen d = {};
    TemplateReader r = { data };
    d.style = r.Dword();
    d.exStyle = r.Dword();
    WORD count = r.Word();
    d.x = r.Word(); d.y = r.Word(); d.cx = r.Word(); d.cy = r.Word();
    d.menu = r.TextOrOrdinal();
    d.cls = r.TextOrOrdinal();
    d.caption = r.Text();
    // The point size and face name are present only with this style, so reading them without it
    // would consume the first control's data.
    if (d.style & DS_SETFONT) {
        d.pointSize = r.Word();
        d.face = r.Text();
    }
    for (WORD i = 0; i < count; ++i) {
        // Each control starts on a 4-byte boundary, and the variable-length texts before it can
        // end off one.
        r.AlignDword(data);
        ControlSeen c = {};
        c.style = r.Dword();
        r.Dword();  // extended style, checked below to be none
        c.x = r.Word(); c.y = r.Word(); c.cx = r.Word(); c.cy = r.Word();
        // The cast turns the stored 0xFFFF into -1, the identifier the expectations use for
        // controls without one of their own.
        c.id = static_cast<short>(r.Word());
        c.cls = r.TextOrOrdinal();
        // A class given by name means the same predefined class.
        if (lstrcmpiA(c.cls.c_str(), "Static") == 0) c.cls = "#130";
        c.text = r.TextOrOrdinal();
        r.p += r.Word();  // creation data
        d.controls.push_back(c);
    }
    return d;
}

// A dialog template's own part. Both templates have no extended style, no
// menu, the platform's dialog class, and the position (0, 0).
struct HeaderExpected {
    DWORD style;
    const char* caption;
    WORD pointSize;
    const char* face;
    short cx, cy;
};

void ExpectHeader(const DialogSeen& d, const HeaderExpected& e)
{
    EXPECT_EQ(d.style, e.style);
    EXPECT_EQ(d.exStyle, 0u);
    EXPECT_EQ(d.menu, "");
    EXPECT_EQ(d.cls, "");
    EXPECT_EQ(d.caption, e.caption);
    EXPECT_EQ(d.pointSize, e.pointSize);
    EXPECT_EQ(d.face, e.face);
    // Position and size are compared as one list, so a failure shows the four values together.
    EXPECT_EQ(std::vector<short>({ d.x, d.y, d.cx, d.cy }), std::vector<short>({ 0, 0, e.cx, e.cy }));
}

// Predefined classes as the template names them.
const char* kButton = "#128";
const char* kEdit = "#129";
const char* kStatic = "#130";

TEST_F(Resources, MenuBarHoldsTheOneAboutCommand)
{
    const BYTE* menu = Load(RT_MENU, IDR_MAINMENU);
    ASSERT_NE(menu, nullptr);
    TemplateReader r = { menu };
    EXPECT_EQ(r.Word(), 0) << "menu template version";
    EXPECT_EQ(r.Word(), 0) << "header size";
    // In a plain command item the identifier follows the flags directly, then the text.
    WORD flags = r.Word();
    EXPECT_EQ(flags, MF_END) << "one command item, the last, no drop-down, enabled";
    EXPECT_EQ(r.Word(), IDM_ABOUT);
    EXPECT_EQ(r.Text(), "About");
}

TEST_F(Resources, CalculatorPanelTemplate)
{
    const BYTE* data = Load(RT_DIALOG, IDD_PANEL);
    ASSERT_NE(data, nullptr);
    DialogSeen d = ReadDialog(data);
    ExpectHeader(d, { 0x50000040, "", 10, "宋体", 363, 94 });  // WS_CHILD | WS_VISIBLE | DS_SETFONT
    // The comparison covers the order too, which in a dialog template sets the tab order.
    const std::vector<ControlSeen> expected = {
        { -1, kStatic, "Input Byte String(Hex):", 7, 7, 118, 8, 0x50020000 },
        { IDC_INPUT, kEdit, "", 7, 18, 266, 12, 0x50810000 },
        { -1, kStatic, "Modbus CRC16 Is(Hex):", 7, 37, 88, 8, 0x50020000 },
        { IDC_OUTPUT, kEdit, "", 94, 35, 37, 12, 0x50810800 },
        { IDC_CALCULATE, kButton, "Calculate", 145, 34, 47, 14, 0x50010000 },
        { IDC_CLEAR, kButton, "Clear", 201, 34, 50, 14, 0x50010000 },
    };
    EXPECT_EQ(d.controls, expected);
}

TEST_F(Resources, AboutBoxTemplate)
{
    const BYTE* data = Load(RT_DIALOG, IDD_ABOUT);
    ASSERT_NE(data, nullptr);
    DialogSeen d = ReadDialog(data);
    // WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | DS_SETFONT
    ExpectHeader(d, { 0x80C800C0, "About", 8, "MS Sans Serif", 192, 87 });
    // The count is asserted first because the lines below index up to element 7.
    ASSERT_EQ(d.controls.size(), 8u);
    EXPECT_EQ(d.controls[0], (ControlSeen{ IDOK, kButton, "OK", 124, 66, 50, 14, 0x50010001 }));
    EXPECT_EQ(d.controls[1], (ControlSeen{ IDC_BRAND, kStatic, "Nuvak", 10, 34, 44, 16, 0x50020000 }));
    EXPECT_EQ(d.controls[2], (ControlSeen{ -1, kStatic, "Dulmex V1.0", 60, 13, 113, 8, 0x50020000 }));
    // An icon control names its image by ordinal in the text field, so the expected text is "#"
    // and the number.
    EXPECT_EQ(d.controls[7], (ControlSeen{ -1, kStatic, "#" + std::to_string(IDI_APP), 18, 13, 20, 20, 0x50000003 }));
    const short places[][4] = { { 60, 26, 124, 8 }, { 60, 39, 116, 8 }, { 15, 63, 68, 8 }, { 15, 71, 65, 8 } };
    // The four places belong to controls 3 to 6, so i = 0 checks controls[3] and i = 3 checks
    // controls[6]. Their text is only required not to be empty.
    for (int i = 0; i < 4; ++i) {
        const ControlSeen& c = d.controls[3 + i];
        SCOPED_TRACE(c.text);
        EXPECT_EQ(std::vector<short>({ c.x, c.y, c.cx, c.cy }), std::vector<short>(places[i], places[i] + 4));
        EXPECT_EQ(c.style, 0x50020000u);
        EXPECT_FALSE(c.text.empty());
    }
    // Controls 5 and 6 are the last two of the places above.
    EXPECT_NE(d.controls[5].text.find(".example"), std::string::npos);
    EXPECT_NE(d.controls[6].text.find(".example"), std::string::npos);
}

TEST_F(Resources, IconIsOne32x32ImageIn16Colours)
{
    DWORD size = 0;
    const BYTE* group = Load(RT_GROUP_ICON, IDI_APP, &size);
    ASSERT_NE(group, nullptr);
    TemplateReader r = { group };
    // The group starts with a reserved word, then the type and the number of images; the entries
    // follow.
    r.Word();
    EXPECT_EQ(r.Word(), 1) << "icon type";
    ASSERT_EQ(r.Word(), 1) << "images in the icon";
    // Keeps the start of the entry for its single-byte fields while the reader moves on.
    const BYTE* entry = r.p;
    EXPECT_EQ(entry[0], 32) << "width";
    EXPECT_EQ(entry[1], 32) << "height";
    EXPECT_EQ(entry[2], 16) << "colours";
    // Skips width, height, colour count and a reserved byte, then the word for planes: 4 + 2 = 6
    // bytes.
    r.p += 6;
    EXPECT_EQ(r.Word(), 4) << "bits per pixel";
    // The image's size in bytes, which lies between the bit depth and the identifier.
    r.Dword();
    WORD imageId = r.Word();
    // The group only describes the image; its pixels are a separate RT_ICON resource, found by the
    // identifier just read.
    HRSRC image = FindResourceExA(module, RT_ICON, MAKEINTRESOURCEA(imageId), kChinesePrc);
    ASSERT_NE(image, nullptr);
    const BITMAPINFOHEADER* header = static_cast<const BITMAPINFOHEADER*>(LockResource(LoadResource(module, image)));
    EXPECT_EQ(header->biWidth, 32);
    // An icon's bitmap header counts the colour image and the mask stacked together, 32 + 32 rows.
    EXPECT_EQ(header->biHeight, 64) << "image and mask";
    EXPECT_EQ(header->biBitCount, 4);
}

BOOL CALLBACK CollectType(HMODULE, LPSTR type, LONG_PTR list)
{
    // A predefined type arrives as a small integer in the pointer's place, so the pointer's value
    // itself is recorded.
    reinterpret_cast<std::vector<ULONG_PTR>*>(list)->push_back(reinterpret_cast<ULONG_PTR>(type));
    return TRUE;
}

TEST_F(Resources, NoOtherKindsOfResource)
{
    std::vector<ULONG_PTR> types;
    EnumResourceTypesA(module, CollectType, reinterpret_cast<LONG_PTR>(&types));
    // Sorted so that the order of enumeration does not matter.
    std::sort(types.begin(), types.end());
    const std::vector<ULONG_PTR> expected = { 3 /* RT_ICON */, 4 /* RT_MENU */, 5 /* RT_DIALOG */, 14 /* RT_GROUP_ICON */ };
    EXPECT_EQ(types, expected) << "no accelerators, strings, version block or manifest";
}

}  // namespace
