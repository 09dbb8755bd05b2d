/*
 * Reads and discards line input until a deadline on the line's own clock has passed or the line is
 * gone.
 */
#include "settle_drop.h"

#include <vector>

namespace {

constexpr size_t ReadRoom = 4096;

}  // namespace

bool DropWhileSettling(CaptureLine& line, const SerialSettings& settings, int64_t latencyUs, std::string& reason)
{
    // Fixed once before the loop, so steady traffic can't prolong the drop.
    const int64_t dropUntilUs =
        line.NowUs() + SettleCharacters * CharacterTimeUs(settings.baud, BitsPerCharacter(settings)) + latencyUs;
    std::vector<unsigned char> dropped(ReadRoom);
    while (line.NowUs() < dropUntilUs) {
        const LineRead read = line.Read(dropped.data(), dropped.size(), dropUntilUs - line.NowUs());
        if (read.kind == LineGone) {
            reason = read.reason;
            return false;
        }
    }
    return true;
}
