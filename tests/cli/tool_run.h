// The command-line companion run in the test's own process, as a user runs
// it: arguments, standard input, and what it writes and returns.
#ifndef DULMEX_TESTS_CLI_TOOL_RUN_H
#define DULMEX_TESTS_CLI_TOOL_RUN_H

#include <cstdio>
#include <string>
#include <vector>

#include "dulmex_crc.h"

struct ToolRun {
    std::string out, err;
    int status;
};

inline std::string ReadAll(std::FILE* f)
{
    std::string s;
    std::rewind(f);
    char block[4096];
    for (size_t n; (n = std::fread(block, 1, sizeof block, f)) > 0;) s.append(block, n);
    return s;
}

// Runs the tool with the arguments and the given standard input.
inline ToolRun RunTool(std::vector<std::string> args, const std::string& input = "")
{
    std::FILE* in = std::tmpfile();
    std::FILE* out = std::tmpfile();
    std::FILE* err = std::tmpfile();
    std::fwrite(input.data(), 1, input.size(), in);
    std::rewind(in);
    args.insert(args.begin(), "dulmex-crc");
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(&a[0]);
    argv.push_back(nullptr);
    ToolRun run;
    run.status = RunDulmexCrc(static_cast<int>(args.size()), argv.data(), in, out, err);
    run.out = ReadAll(out);
    run.err = ReadAll(err);
    std::fclose(in);
    std::fclose(out);
    std::fclose(err);
    return run;
}

#endif
