// start_timer RUNS A.exe B.exe: how long each window program takes from its
// start until its window is shown and waiting for input, timed in turn
// (A B A B ...) RUNS times after one warm-up each; each is closed as the
// close box closes it. Prints the median milliseconds of A and of B and
// the median of the ratios B/A pair by pair, so that a drift of the
// machine's speed cancels out.
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

struct Search {
    DWORD processId;
    HWND window;
};

BOOL CALLBACK FindShownWindow(HWND window, LPARAM lParam)
{
    Search* search = reinterpret_cast<Search*>(lParam);
    DWORD processId = 0;
    GetWindowThreadProcessId(window, &processId);
    if (processId != search->processId || !IsWindowVisible(window)) return TRUE;
    search->window = window;
    return FALSE;
}

// Milliseconds from CreateProcess until the window is shown and idle; a
// negative figure when it never was.
double TimeStart(const char* exe)
{
    LARGE_INTEGER frequency, start, now;
    QueryPerformanceFrequency(&frequency);
    std::string commandLine = std::string("\"") + exe + "\"";
    STARTUPINFOA si = {};
    si.cb = sizeof si;
    PROCESS_INFORMATION info = {};
    QueryPerformanceCounter(&start);
    if (!CreateProcessA(exe, &commandLine[0], NULL, NULL, FALSE, 0, NULL, NULL, &si, &info)) return -1;
    WaitForInputIdle(info.hProcess, 10000);
    Search search = { info.dwProcessId, NULL };
    for (DWORD waited = 0; !search.window && waited < 10000; ++waited) {
        EnumWindows(FindShownWindow, reinterpret_cast<LPARAM>(&search));
        if (!search.window) Sleep(1);
    }
    QueryPerformanceCounter(&now);
    const double ms = search.window ? 1000.0 * (now.QuadPart - start.QuadPart) / frequency.QuadPart : -1;
    if (search.window) PostMessageA(search.window, WM_CLOSE, 0, 0);
    if (WaitForSingleObject(info.hProcess, 10000) != WAIT_OBJECT_0) TerminateProcess(info.hProcess, 1);
    CloseHandle(info.hThread);
    CloseHandle(info.hProcess);
    return ms;
}

double Median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 4 || std::atoi(argv[1]) < 1) {
        std::fprintf(stderr, "usage: start_timer RUNS A.exe B.exe\n");
        return 2;
    }
    const int runs = std::atoi(argv[1]);
    if (TimeStart(argv[2]) < 0 || TimeStart(argv[3]) < 0) {
        std::fprintf(stderr, "start_timer: a program did not show its window\n");
        return 1;
    }
    std::vector<double> a, b, ratios;
    for (int i = 0; i < runs; ++i) {
        a.push_back(TimeStart(argv[2]));
        b.push_back(TimeStart(argv[3]));
        if (a.back() <= 0 || b.back() <= 0) return 1;
        ratios.push_back(b.back() / a.back());
    }
    std::printf("%.1f %.1f %.3f\n", Median(a), Median(b), Median(ratios));
    return 0;
}
