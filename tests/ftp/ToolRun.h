// Running build/tavro-ftp from the tests.
#pragma once

#include "tests/support/TestFiles.h"

#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <string>

inline std::string TavroFtpPath()
{
    const char* build = std::getenv("TAVRO_BUILD_DIR");
    return std::string(build ? build : ".") + "/tavro-ftp";
}

// The scripted servers' steps name the design's paths, from the root
// ("RETR /f"): the tool's arguments (the command first) with the option
// that sends them so, right after the command.
inline std::string WithRootPaths(std::string args)
{
    const std::size_t command = args.find(' ');
    return command == std::string::npos ? args : args.insert(command, " --root-paths");
}

// Runs a shell command; `out` gets its standard output. The exit status, or
// -1 when it did not exit normally.
inline int RunShell(const std::string& command, std::string& out)
{
    FILE* p = popen(command.c_str(), "r");
    if (!p)
        return -1;
    char buffer[4096];
    std::size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, p)) > 0)
        out.append(buffer, n);
    const int status = pclose(p);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// tavro-ftp with `args`: its exit status and what it wrote to standard
// output and error, in one text.
struct ToolOutcome {
    int status = -1;
    std::string output;
};

inline ToolOutcome RunToolMerged(const std::string& args)
{
    ToolOutcome o;
    o.status = RunShell(TavroFtpPath() + " " + args + " 2>&1", o.output);
    return o;
}
