#pragma once

// A small traced demo of the built enhance-host against the built library,
// in a device root of the test's own: its trace and its pictures page.

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <string>

#include "tests/support/TextFile.h"

namespace enhancehosttest {

struct TracedDemo {
    static constexpr int IMAGES = 4;
    static constexpr int FRAMES = 3;

    std::string root;   // the demo's device root
    std::string trace;  // the closed trace
    std::string page;   // the pictures page
    std::string err;    // the program's stderr

    // Runs the demo under `dir` (which must exist); the exit status, 124
    // when it ran past its time.
    int Run(const std::string &program, const std::string &dir)
    {
        root = dir + "/device";
        trace = dir + "/trace.json";
        page = root + "/enhance-host/pictures/index.html";
        const std::string errPath = dir + "/stderr.txt";
        const std::string command = "timeout 100 " + program + " demo --root " + root + " --count " +
                                    std::to_string(IMAGES) + " --frames " + std::to_string(FRAMES) +
                                    " --size 64x48 --trace " + trace + " >/dev/null 2>" + errPath;
        const int status = std::system(command.c_str());
        err = testsupport::ReadText(errPath);
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
};

}  // namespace enhancehosttest
