/*
 * Looks up an error code's system text in a fixed stack buffer and trims it for quoting
 * mid-sentence.
 */
#include "system_message_win32.h"

std::string SystemMessage(DWORD code)
{
    char text[256] = "";
    const DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, NULL, code, 0, text,
                                   sizeof text, NULL);
    // n is 0 when the lookup fails, a text too long for the buffer included, so message starts
    // empty and the number is returned.
    std::string message(text, n);
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r' || message.back() == ' ' ||
                                message.back() == '.'))
        message.pop_back();
    return message.empty() ? "error " + std::to_string(code) : message;
}
