// make_session EXCHANGES FRAMES_OUT STREAM_OUT: writes one bus session twice,
// for the bench: one frame a line (what --check reads) and as the stream a
// sniffer records, 16 bytes a line (what --frames reads). Hex pairs with
// single spaces, CR LF. The same EXCHANGES give the same files.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "bus_session.h"

int main(int argc, char** argv)
{
    if (argc != 4) {
        std::fprintf(stderr, "usage: make_session EXCHANGES FRAMES_OUT STREAM_OUT\n");
        return 2;
    }
    std::mt19937 rng(20261218);
    const std::vector<Bytes> frames = MakeBusSession(rng, static_cast<unsigned>(std::strtoul(argv[1], nullptr, 10)));
    std::string lines;
    for (const Bytes& frame : frames) lines += HexLines(frame, static_cast<unsigned>(frame.size()));
    const std::string stream = HexLines(Concatenate(frames), 16);
    for (int i = 0; i < 2; ++i) {
        const std::string& text = i == 0 ? lines : stream;
        std::FILE* f = std::fopen(argv[2 + i], "wb");
        if (!f || std::fwrite(text.data(), 1, text.size(), f) != text.size() || std::fclose(f) != 0) {
            std::fprintf(stderr, "make_session: cannot write %s\n", argv[2 + i]);
            return 1;
        }
    }
    return 0;
}
