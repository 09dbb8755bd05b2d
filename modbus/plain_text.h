// Plain text the readers of maps, values files, fault rules, scan lists and
// request words share: a list split at its marks, and a whole number in
// decimal digits.
#ifndef DULMEX_MODBUS_PLAIN_TEXT_H
#define DULMEX_MODBUS_PLAIN_TEXT_H

#include <string_view>
#include <vector>

// The pieces of text between marks; one empty piece for an empty text.
inline std::vector<std::string_view> SplitAtMarks(std::string_view text, char mark)
{
    std::vector<std::string_view> pieces;
    for (size_t at = 0;;) {
        const size_t found = text.find(mark, at);
        pieces.push_back(text.substr(at, found == std::string_view::npos ? std::string_view::npos : found - at));
        if (found == std::string_view::npos) return pieces;
        at = found + 1;
    }
}

// A whole number from 0 to most, in decimal digits only; number is left as
// it was where text is not one.
inline bool ReadDecimal(std::string_view text, unsigned long long most, unsigned long long& number)
{
    if (text.empty()) return false;
    unsigned long long value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + static_cast<unsigned>(c - '0');
        if (value > most) return false;
    }
    number = value;
    return true;
}

#endif
