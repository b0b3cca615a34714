// enhance-host: plays the camera host and the deferred-processing client of
// libimage_enhance.so on a device root of its own.

#include <cstdio>
#include <string>

#include "tools/enhance-host/HostCommandLine.h"

int main(int argc, char **argv)
{
    enhancehost::HostOptions options;
    std::string text;
    switch (enhancehost::HostCommandLine::Parse(argc, argv, options, text)) {
        case enhancehost::HostCommandLine::Result::HELP:
            std::fputs(text.c_str(), stdout);
            return 0;
        case enhancehost::HostCommandLine::Result::USAGE_ERROR:
            std::fputs(text.c_str(), stderr);
            return 2;
        case enhancehost::HostCommandLine::Result::RUN:
            break;
    }
    std::fprintf(stderr, "enhance-host: this build cannot run the service yet\n");
    return 1;
}
