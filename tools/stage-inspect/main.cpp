// stage-inspect: looks into the stage files that the capture path of the
// camera host stored, for engineers chasing a misbehaving capture. Read only.
//
// The command line is parsed with CLI11: every command of the registry
// becomes a subcommand that hands the words after its name to the command,
// which checks them itself. CLI11 reports a bad command line by throwing;
// this tool is the only place that catches it.

#include <CLI/CLI.hpp>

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
    CLI::App app("looks into the stage files of the camera host (read only)", "stage-inspect");
    app.set_help_flag();
    app.require_subcommand(1, 1);
    const inspect::InspectCommand *chosen = nullptr;
    CLI::App *chosenApp = nullptr;
    for (const auto &command : inspect::CommandRegistry::All()) {
        CLI::App *sub = app.add_subcommand(command.name, command.usage);
        // Every word after the command's name, options included, is the command's.
        sub->set_help_flag();
        sub->prefix_command();
        sub->callback([&chosen, &chosenApp, &command, sub] {
            chosen = &command;
            chosenApp = sub;
        });
    }
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError &) {
        if (argc >= 2 && inspect::CommandRegistry::Find(argv[1]) == nullptr) {
            std::fprintf(stderr, "stage-inspect: unknown command '%s'\n", argv[1]);
        }
        PrintUsage();
        return inspect::EXIT_USAGE;
    }
    if (chosen == nullptr) {
        PrintUsage();
        return inspect::EXIT_USAGE;
    }
    return chosen->run(chosenApp->remaining());
}
