// enhance-host: plays the camera host and the deferred-processing client of
// libimage_enhance.so on a device root of its own.

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>

#include "tools/enhance-host/CaptureWriterStore.h"
#include "tools/enhance-host/HostCommandLine.h"
#include "tools/enhance-host/HostProgram.h"

int main(int argc, char **argv)
{
    // The server library, which the capture writer's frame format links in,
    // reads its log threshold when it is loaded, before main runs: a run
    // that did not ask for the service's log starts again with it off, so
    // that no library's lines reach stderr.
    const char *level = std::getenv("IPS_LOG_LEVEL");
    if (level == nullptr || level[0] == '\0') {
        setenv("IPS_LOG_LEVEL", "none", 1);
        execv("/proc/self/exe", argv);
        // Without /proc the run goes on as it is.
    }
    enhancehost::HostOptions options;
    std::string text;
    switch (enhancehost::HostCommandLine::Parse(argc, argv, options, text)) {
        case enhancehost::HostCommandLine::Result::HELP:
            std::cout << text;
            return 0;
        case enhancehost::HostCommandLine::Result::USAGE_ERROR:
            std::cerr << text;
            return 2;
        case enhancehost::HostCommandLine::Result::RUN:
            break;
    }
    enhancehost::HostPaths paths;
    paths.library = ENHANCE_HOST_LIBRARY;
    paths.defaultRoot = ENHANCE_HOST_DEMO_ROOT;
    enhancehost::CaptureWriterStore store;
    // Progress goes to stderr, so that stdout holds only the summary.
    enhancehost::HostProgram program(paths, &store, std::cout, std::cerr, isatty(STDERR_FILENO) == 1);
    int code = program.Run(options);
    if (program.ServiceLoaded()) {
        // The service's threads run until the process ends; ending without
        // the static destructors keeps them from running into torn-down state.
        std::cout.flush();
        std::cerr.flush();
        std::_Exit(code);
    }
    return code;
}
