// The inputs of a soak session, shared by the session through the real
// program and the one inside the test process.
#ifndef DULMEX_TESTS_WINDOW_SOAK_INPUT_H
#define DULMEX_TESTS_WINDOW_SOAK_INPUT_H

#include <cstdlib>
#include <string>

// Input number i: mostly frames of 1 to 20 bytes in mixed case and spacing;
// every seventh an empty input, and every seventh one that ends in a lone
// digit.
std::string SoakInput(int i);

// A count from the environment, or the fallback.
inline int SoakSetting(const char* name, int fallback)
{
    const char* value = std::getenv(name);
    return value ? std::atoi(value) : fallback;
}

#endif
