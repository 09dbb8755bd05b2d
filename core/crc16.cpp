#include "crc16.h"

std::array<unsigned char, 2> ModbusCrc16(const unsigned char* bytes, unsigned count)
{
    unsigned crc = 0xFFFF;
    for (unsigned i = 0; i < count; ++i) {
        crc ^= bytes[i];
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 1) ? (crc >> 1) ^ 0xA001 : crc >> 1;
    }
    return { static_cast<unsigned char>(crc >> 8), static_cast<unsigned char>(crc & 0xFF) };
}
