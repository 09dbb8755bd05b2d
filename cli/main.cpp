// Entry point of dulmex-crc.
#include <cstdio>

#include "binary_stream.h"
#include "dulmex_crc.h"

int main(int argc, char** argv)
{
    // Line ends are the tool's to read (LF or CR LF), and a Ctrl-Z in a
    // capture is no end of file.
    SetStreamBinary(stdin);
    return RunDulmexCrc(argc, argv, stdin, stdout, stderr);
}
