// The C runtime on Windows opens standard streams in text mode.
#include "binary_stream.h"

#include <fcntl.h>
#include <io.h>

void SetStreamBinary(std::FILE* stream)
{
    _setmode(_fileno(stream), _O_BINARY);
}

bool StreamIsTerminal(std::FILE* stream)
{
    return _isatty(_fileno(stream)) != 0;
}
