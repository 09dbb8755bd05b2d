// dulmex-crc: the Modbus CRC-16 on the command line, with the window
// program's input rules and messages. Prints the CRC value high byte first
// (as the window shows it), the two bytes as a frame carries them (--wire),
// the frame with its CRC appended (--frame), or checks frames that end in
// their CRC (--check). Reads one text per line from its input when given no
// hex arguments.
#ifndef DULMEX_CLI_DULMEX_CRC_H
#define DULMEX_CLI_DULMEX_CRC_H

#include <cstdio>

// Characters a line may hold; a longer one is refused.
constexpr unsigned CrcToolLineLimit = 65536;

// Exit statuses: 0 all well; 1 a frame failed its check; 2 a text or the
// command line was refused (that wins over 1).
enum CrcToolStatus { CrcToolOk = 0, CrcToolBadFrame = 1, CrcToolRefused = 2 };

// Runs the tool over argv (argv[0] the program name), reading texts from in
// when argv holds no hex arguments, and returns the exit status.
int RunDulmexCrc(int argc, char** argv, std::FILE* in, std::FILE* out, std::FILE* err);

#endif
