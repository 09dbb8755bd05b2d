/*
 * Walks the raw bytes through a three-state machine whose state outlives the call, so a mark split
 * between two reads is resolved in the second.
 */
#include "parity_marks.h"

namespace {

constexpr unsigned char Mark = 0xFF;

}  // namespace

size_t ParityMarks::Unmark(const unsigned char* in, size_t count, unsigned char* bytes, UartError error,
                           std::vector<LineFlag>& flags)
{
    flags.clear();
    size_t out = 0;
    for (size_t at = 0; at < count; ++at) {
        const unsigned char c = in[at];
        switch (state_) {
        case Plain:
            if (c == Mark)
                state_ = AfterFF;
            else
                bytes[out++] = c;
            break;
        case AfterFF:
            if (c == Mark) {
                bytes[out++] = Mark;
                state_ = Plain;
            } else if (c == 0) {
                state_ = AfterFF00;
            } else {
                // Not a mark after all: FF came as it is.
                bytes[out++] = Mark;
                bytes[out++] = c;
                state_ = Plain;
            }
            break;
        case AfterFF00:
            // out is still the index the byte is about to take, so the flag points at it: raw 41
            // FF 00 42 gives bytes 41 42 and a flag at 1.
            flags.push_back({ out, c == 0 ? UartBreak : error });
            bytes[out++] = c;
            state_ = Plain;
            break;
        }
    }
    return out;
}
