// What the TCP line says, the same on every platform: the sentences of a
// connection that could not be made or was lost, and the plain words for
// the system's commonest reasons, which each platform maps its codes to.
#ifndef DULMEX_LINE_TCP_WORDS_H
#define DULMEX_LINE_TCP_WORDS_H

#include <cstdint>
#include <string>

constexpr char TcpRefusedWords[] = "connection refused";
constexpr char TcpUnreachableNetworkWords[] = "the network is unreachable";
constexpr char TcpUnreachableHostWords[] = "no route to the host";
constexpr char TcpTimedOutWords[] = "the connection timed out";
constexpr char TcpInterruptedWords[] = "interrupted";

inline std::string TcpCannotConnect(const std::string& name, const std::string& why)
{
    return "cannot connect to " + name + ": " + why;
}

inline std::string TcpCannotFind(const std::string& host, const std::string& why)
{
    return "cannot find the host " + host + ": " + why;
}

// Where the host's addresses all stayed silent for the time allowed.
inline std::string TcpNoAnswerWords(int64_t timeoutUs)
{
    return "no answer in " + std::to_string((timeoutUs + 999) / 1000) + " ms";
}

inline std::string TcpResetReason(const std::string& name)
{
    return "the connection to " + name + " was reset";
}

inline std::string TcpClosedReason(const std::string& name)
{
    return name + " closed the connection";
}

#endif
