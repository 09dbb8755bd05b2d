// Installing the extcap interface on Windows: a copy of the program in the
// user's Wireshark extcap folder, %APPDATA%\Wireshark\extcap.
#include "extcap_install.h"

#include <string>

#include <windows.h>

#include "dulmex_crc.h"

// Makes a copy, not a link, so a newer program reaches Wireshark only when it is installed again.
int InstallExtcap(std::FILE* out, std::FILE* err)
{
    char program[MAX_PATH], folder[MAX_PATH];
    const DWORD length = GetModuleFileNameA(NULL, program, sizeof program);
    const DWORD got = GetEnvironmentVariableA("APPDATA", folder, sizeof folder);
    // Both calls return 0 on failure, and a length no smaller than the buffer when the text did
    // not fit.
    if (!length || length >= sizeof program || !got || got >= sizeof folder) {
        std::fputs("dulmex-crc: cannot tell where this program or %APPDATA% is\n", err);
        return CrcToolRefused;
    }
    std::string target = folder;
    for (const char* part : { "\\Wireshark", "\\extcap" }) {
        target += part;
        // The result is not looked at, since the call also fails for a folder that already exists;
        // one that could not be made shows up when the copy fails.
        CreateDirectoryA(target.c_str(), NULL);
    }
    target += "\\dulmex-crc.exe";
    // FALSE lets the copy replace one installed earlier.
    if (!CopyFileA(program, target.c_str(), FALSE)) {
        std::fprintf(err, "dulmex-crc: cannot copy %s to %s: error %lu\n", program, target.c_str(), GetLastError());
        return CrcToolRefused;
    }
    std::fprintf(out, "dulmex-crc: copied to %s; Wireshark lists the serial ports as interfaces from its next start\n",
                 target.c_str());
    return CrcToolOk;
}
