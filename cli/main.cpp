// Entry point of dulmex-crc.
#include <cstdio>

#include "dulmex_crc.h"

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#endif

int main(int argc, char** argv)
{
#ifdef _WIN32
    // Line ends are the tool's to read (LF or CR LF), and a Ctrl-Z in a
    // capture is no end of file.
    _setmode(_fileno(stdin), _O_BINARY);
#endif
    return RunDulmexCrc(argc, argv, stdin, stdout, stderr);
}
