/*
 * Makes each soak input from its number alone, so a session can be repeated exactly, and reads the
 * session's size from the environment, falling back to 500 calculations and 50 About boxes.
 */
#include "soak_session.h"

#include <cstdio>
#include <cstdlib>

std::string SoakInput(int i)
{
    switch (i % 7) {
    case 3: return "";
    case 5: return "12 3";
    }
    unsigned seed = 2654435761u * static_cast<unsigned>(i + 1);
    std::string text;
    int bytes = 1 + static_cast<int>(seed % 20);
    for (int b = 0; b < bytes; ++b) {
        seed = seed * 1103515245u + 12345u;
        char pair[4];
        // Even bytes are upper case and unspaced, odd ones lower case with a space after, giving
        // runs like "AAbb CCdd ".
        std::snprintf(pair, sizeof pair, (b % 2) ? "%02x " : "%02X", (seed >> 16) & 0xFF);
        text += pair;
    }
    return text;
}


static int SoakSetting(const char* name, int fallback)
{
    const char* value = std::getenv(name);
    return value ? std::atoi(value) : fallback;
}

SoakPlan SoakPlanFromEnvironment()
{
    return { SoakSetting("DULMEX_SOAK_CALCULATIONS", 500), SoakSetting("DULMEX_SOAK_ABOUT", 50) };
}
