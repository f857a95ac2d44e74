// Runs a command-line program through the shell and captures what it wrote: its exit status
// and its standard output and error, byte for byte.
#pragma once

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <sys/wait.h>

namespace testsupport {

struct ToolRun {
    int status = -1; // the exit status, -1 when the program did not exit normally
    std::string out, err;
};

// A whole file's bytes; empty when it cannot be read.
inline std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Runs 'program' with args (already quoted for the shell); the output is caught in the files
// "out" and "err" in scratchDir.
inline ToolRun runTool(const std::string& program, const std::string& args,
                       const std::string& scratchDir) {
    const std::string outFile = scratchDir + "/out";
    const std::string errFile = scratchDir + "/err";
    const std::string cmd = "'" + program + "' " + args + " >'" + outFile + "' 2>'" + errFile + "'";
    const int rc = std::system(cmd.c_str());
    ToolRun r;
    r.status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
    r.out = slurp(outFile);
    r.err = slurp(errFile);
    return r;
}

} // namespace testsupport
