// register_values_probe: the register values of modbus/register_values.h
// on standard input and output, one request a line, for a reference to
// check them against (payload_reference.py, with pymodbus):
//   decode TYPE HHHH ...   ->  ok TEXT<tab>JSON    the first value of the registers
//   encode TYPE TEXT       ->  ok HHHH ...         the registers of the value written
//   ... refused            ->  refused MESSAGE
#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include "register_values.h"

namespace {

// Registers after the first value are decoded into bytes but left out of the answer.
std::string Decode(const RegisterType& type, const std::string& words)
{
    std::vector<unsigned char> registers;
    // stoul sets used to the characters it consumed, so at steps from word to word: "41CC 0000"
    // becomes the bytes 41 CC 00 00.
    for (size_t at = 0; at < words.size();) {
        size_t used = 0;
        const unsigned long word = std::stoul(words.substr(at), &used, 16);
        registers.push_back(static_cast<unsigned char>(word >> 8));
        registers.push_back(static_cast<unsigned char>(word));
        at += used;
        while (at < words.size() && words[at] == ' ') ++at;
    }
    // Checked here because DecodeRegisterValue gets a bare pointer without a length: an f32
    // request with one word is answered "refused 1 registers".
    if (registers.size() < 2 * type.registers) return "refused " + std::to_string(registers.size() / 2) + " registers";
    const RegisterValue value = DecodeRegisterValue(type, registers.data());
    // Room for both forms plus the tab between them. Each writer returns the end of its output,
    // which is where the next starts and where the string is finally cut.
    std::string text(RegisterValueTextRoom(type) + RegisterValueJsonRoom(type) + 1, '\0');
    char* end = WriteRegisterValue(type, value, &text[0]);
    *end++ = '\t';
    end = WriteRegisterValueJson(type, value, end);
    text.resize(end - text.data());
    return "ok " + text;
}

std::string Encode(const RegisterType& type, const std::string& value)
{
    std::vector<unsigned char> registers(2 * type.registers);
    std::string error;
    if (!EncodeRegisterValue(type, value, registers.data(), error)) return "refused " + error;
    std::string words = "ok";
    for (size_t i = 0; i < registers.size(); i += 2) {
        // A space, four hex digits and the NUL take six of these bytes.
        char word[8];
        std::snprintf(word, sizeof word, " %02X%02X", registers[i], registers[i + 1]);
        words += word;
    }
    return words;
}

}  // namespace

int main()
{
    std::string line;
    while (std::getline(std::cin, line)) {
        // With CRLF input the CR would otherwise end up in the last field, for example in the text
        // of a str value.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        const size_t verb = line.find(' ');
        const size_t typeEnd = line.find(' ', verb + 1);
        const std::string command = line.substr(0, verb);
        // Only the first two spaces split the line, so a value keeps its own spaces. Without a
        // second space the value is empty: "encode str:2" asks for the empty text.
        const std::string rest = typeEnd == std::string::npos ? std::string() : line.substr(typeEnd + 1);
        RegisterType type;
        std::string error;
        if (verb == std::string::npos || !ReadRegisterType(line.substr(verb + 1, typeEnd - verb - 1), type, error))
            std::cout << "refused " << error << '\n';
        else if (command == "decode")
            std::cout << Decode(type, rest) << '\n';
        else if (command == "encode")
            std::cout << Encode(type, rest) << '\n';
        else
            std::cout << "refused no such request: " << command << '\n';
    }
    return 0;
}
