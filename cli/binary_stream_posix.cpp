// POSIX streams carry bytes as they are.
#include "binary_stream.h"

void SetStreamBinary(std::FILE*) {}
