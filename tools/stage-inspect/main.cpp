// stage-inspect: looks into the stage files that the capture path of the
// camera host stored, for engineers chasing a misbehaving capture. Read only.

#include <cstdio>
#include <string>
#include <vector>

#include "tools/stage-inspect/InspectCommand.h"

namespace {

void PrintUsage()
{
    std::fprintf(stderr, "usage:\n");
    for (const auto &command : inspect::CommandRegistry::All()) {
        std::fprintf(stderr, "  stage-inspect %s\n", command.usage);
    }
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc < 2) {
        PrintUsage();
        return inspect::EXIT_USAGE;
    }
    const inspect::InspectCommand *command = inspect::CommandRegistry::Find(argv[1]);
    if (command == nullptr) {
        std::fprintf(stderr, "stage-inspect: unknown command '%s'\n", argv[1]);
        PrintUsage();
        return inspect::EXIT_USAGE;
    }
    std::vector<std::string> args(argv + 2, argv + argc);
    return command->run(args);
}
