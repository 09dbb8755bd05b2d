// POSIX streams carry bytes as they are.
#include "binary_stream.h"

#include <unistd.h>

void SetStreamBinary(std::FILE*) {}

bool StreamIsTerminal(std::FILE* stream) { return isatty(fileno(stream)) != 0; }
