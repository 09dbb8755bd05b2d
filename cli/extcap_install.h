// Putting dulmex-crc where Wireshark looks for capture interfaces: the
// user's own extcap folder, made where missing.
#ifndef DULMEX_CLI_EXTCAP_INSTALL_H
#define DULMEX_CLI_EXTCAP_INSTALL_H

#include <cstdio>

// Installs the program for the user, says where on out, and returns the
// exit status: CrcToolOk, or CrcToolRefused with the reason on err.
int InstallExtcap(std::FILE* out, std::FILE* err);

#endif
