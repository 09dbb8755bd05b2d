// The example session that script/run performs when there is no display to
// show the program on: start Dulmex, type the example frame, click Calculate,
// print what the result field shows, and save pictures of the window and of
// the About box as BMP files in the given folder.
#include <windows.h>

#include <cstdio>
#include <string>

#include "dulmex_session.h"
#include "resource_ids.h"

namespace {

// Copies a window's on-screen pixels into a 24-bit BMP file.
bool SaveWindowPicture(HWND window, const std::string& path)
{
    RECT r;
    GetWindowRect(window, &r);
    int width = r.right - r.left, height = r.bottom - r.top;
    HDC screen = GetDC(NULL);
    HDC memory = CreateCompatibleDC(screen);
    BITMAPINFO info = {};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = width;
    info.bmiHeader.biHeight = height;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 24;
    void* bits = nullptr;
    HBITMAP bitmap = CreateDIBSection(screen, &info, DIB_RGB_COLORS, &bits, NULL, 0);
    HGDIOBJ previous = SelectObject(memory, bitmap);
    BitBlt(memory, 0, 0, width, height, screen, r.left, r.top, SRCCOPY);
    GdiFlush();

    DWORD rowBytes = (width * 3 + 3) & ~3u;
    BITMAPFILEHEADER file = {};
    file.bfType = 0x4D42;
    file.bfOffBits = sizeof file + sizeof info.bmiHeader;
    file.bfSize = file.bfOffBits + rowBytes * height;
    FILE* out = fopen(path.c_str(), "wb");
    bool ok = out && fwrite(&file, sizeof file, 1, out) == 1 &&
              fwrite(&info.bmiHeader, sizeof info.bmiHeader, 1, out) == 1 &&
              fwrite(bits, rowBytes * height, 1, out) == 1;
    if (out) fclose(out);

    SelectObject(memory, previous);
    DeleteObject(bitmap);
    DeleteDC(memory);
    ReleaseDC(NULL, screen);
    return ok;
}

}  // namespace

int main(int argc, char** argv)
{
    std::string folder = argc > 1 ? argv[1] : ".";
    DulmexSession dulmex;
    if (!dulmex.Started()) {
        fprintf(stderr, "Dulmex did not start\n");
        return 1;
    }
    dulmex.ClickControl(IDC_INPUT);
    dulmex.TypeText("01 03 00 00 00 01");
    dulmex.ClickControl(IDC_CALCULATE);
    std::string result = dulmex.ControlText(IDC_OUTPUT);
    printf("Input: \"%s\"  Result: \"%s\"\n", dulmex.ControlText(IDC_INPUT).c_str(), result.c_str());
    Sleep(300);
    bool saved = SaveWindowPicture(dulmex.MainWindow(), folder + "\\dulmex-main.bmp");

    dulmex.Post(dulmex.MainWindow(), WM_COMMAND, IDM_ABOUT, 0);
    HWND about = dulmex.WaitForDialog();
    if (about) {
        Sleep(300);
        saved = SaveWindowPicture(about, folder + "\\dulmex-about.bmp") && saved;
        dulmex.PressOk(about);
    }
    DWORD exitCode = dulmex.CloseAndWait();
    return result == "0A 84 " && saved && about && exitCode == 0 ? 0 : 1;
}
