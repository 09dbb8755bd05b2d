// map_load [ROWS [RUNS]]: how long a register map of ROWS rows (10,000
// unless told) takes to read, from a file written first, median of RUNS
// loads (15 unless told); and what a lookup of a read of 125 registers
// costs once it is loaded. The rows mix slaves, every slave's rows, tables,
// types with orders and scales, units and first values, as a large map
// has them.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "register_map.h"

int main(int argc, char** argv)
{
    const unsigned rows = argc > 1 ? static_cast<unsigned>(std::atoi(argv[1])) : 10000;
    const unsigned runs = argc > 2 ? static_cast<unsigned>(std::atoi(argv[2])) : 15;
    const char* const types[] = { "u16", "i16*0.1-40", "f32/CDAB", "u32/ABCD", "i64/HGFEDCBA", "str:8/BA", "bits", "" };
    const char* const values[] = { "17", "-39.7", "25.5", "4000000000", "-2", "pump", "0x0005", "41CC" };
    const std::string path = "map_load.csv";
    {
        std::ofstream file(path, std::ios::binary);
        file << "# a large map\nslave,table,address,type,name,unit,scale,value\n";
        // Each slave's holding and input registers in turn, and every
        // slave's from 57000 up, spaced by the largest type.
        for (unsigned i = 0; i < rows; ++i) {
            const unsigned kind = i % 8;
            const bool any = i % 10 == 9;
            const unsigned slave = 1 + i / 400 % 200;
            const unsigned address = any ? 57000 + 8 * (i / 10) : 8 * (i % 400 / 2);
            file << (any ? std::string("*") : std::to_string(slave)) << "," << (i % 2 ? "input" : "holding") << ","
                 << address << "," << types[kind] << ",value_" << i << ",unit,," << values[kind] << "\n";
        }
    }
    std::vector<double> ms;
    RegisterMap map;
    for (unsigned run = 0; run < runs; ++run) {
        std::string error;
        const auto start = std::chrono::steady_clock::now();
        const bool loaded = map.Load(path, error);
        const auto end = std::chrono::steady_clock::now();
        if (!loaded) {
            std::fprintf(stderr, "map_load: %s\n", error.c_str());
            return 1;
        }
        ms.push_back(std::chrono::duration<double, std::milli>(end - start).count());
    }
    std::sort(ms.begin(), ms.end());
    // Lookups of a read of 125 registers, at every address a slave's rows hold.
    constexpr unsigned Lookups = 1000000;
    unsigned long long found = 0;
    const auto start = std::chrono::steady_clock::now();
    for (unsigned i = 0; i < Lookups; ++i) {
        RegisterMapView view =
            map.Find(1 + i % 200, i % 2 ? RegisterInputRegisters : RegisterHoldingRegisters, i % 1600, 125);
        while (view.Next()) ++found;
    }
    const double lookupNs =
        std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count() / Lookups;
    std::printf("%u rows (%zu entries): load median %.2f ms, least %.2f ms, most %.2f ms over %u runs; "
                "a lookup of 125 registers %.0f ns (%.1f entries each)\n",
                rows, map.Entries().size(), ms[ms.size() / 2], ms.front(), ms.back(), runs, lookupNs,
                static_cast<double>(found) / Lookups);
    std::remove(path.c_str());
    return 0;
}
