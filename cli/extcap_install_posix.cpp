// Installing the extcap interface on POSIX systems: a link to the program in
// the user's Wireshark extcap folder, $XDG_CONFIG_HOME/wireshark/extcap (or
// ~/.config/wireshark/extcap).
#include "extcap_install.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

#include "dulmex_crc.h"

namespace {

// Makes each folder of path that is missing.
bool MakeFolders(const std::string& path)
{
    // Starting at 1 passes over the leading slash, which would otherwise ask for a folder with an
    // empty name. For "/a/b" it makes "/a" at the second slash and "/a/b" at the end; folders
    // already there are accepted.
    for (size_t at = 1; at <= path.size(); ++at)
        if (at == path.size() || path[at] == '/')
            if (mkdir(path.substr(0, at).c_str(), 0755) != 0 && errno != EEXIST) return false;
    return true;
}

}  // namespace

int InstallExtcap(std::FILE* out, std::FILE* err)
{
    const char* config = std::getenv("XDG_CONFIG_HOME");
    const char* home = std::getenv("HOME");
    // A variable set to nothing counts as unset. XDG_CONFIG_HOME wins where both are given.
    if ((!config || !*config) && (!home || !*home)) {
        std::fputs("dulmex-crc: neither XDG_CONFIG_HOME nor HOME is set\n", err);
        return CrcToolRefused;
    }
    const std::string folder = (config && *config ? std::string(config) : std::string(home) + "/.config") +
                               "/wireshark/extcap";
    char program[4096];
    // readlink writes no terminating zero, so one byte is kept back for it.
    const ssize_t length = readlink("/proc/self/exe", program, sizeof program - 1);
    if (length <= 0) {
        std::fprintf(err, "dulmex-crc: cannot tell where this program is: %s\n", std::strerror(errno));
        return CrcToolRefused;
    }
    program[length] = '\0';
    const std::string link = folder + "/dulmex-crc";
    // symlink does not replace an existing name, so an earlier link is removed first; ENOENT
    // merely means there was none. The chain stops at the first failure, which leaves errno for
    // the message below.
    if (!MakeFolders(folder) || ((unlink(link.c_str()) != 0 && errno != ENOENT) || symlink(program, link.c_str()) != 0)) {
        std::fprintf(err, "dulmex-crc: cannot link %s: %s\n", link.c_str(), std::strerror(errno));
        return CrcToolRefused;
    }
    std::fprintf(out, "dulmex-crc: linked %s to %s; Wireshark lists the serial ports as interfaces from its next start\n",
                 link.c_str(), program);
    return CrcToolOk;
}
