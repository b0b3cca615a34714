// stage-inspect: looks into the stage files that the capture path of the
// camera host stored, for engineers chasing a misbehaving capture. Read only.
//
// The command line is parsed with CLI11: every command of the registry
// becomes a subcommand that hands the words after its name to the command,
// which checks them itself. CLI11 reports a bad command line by throwing;
// this tool is the only place that catches it.

#include <CLI/CLI.hpp>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/Log.h"
#include "tools/stage-inspect/InspectCommand.h"

namespace {

void PrintUsage(FILE *out)
{
    std::fprintf(out, "usage:\n");
    for (const auto &command : inspect::CommandRegistry::All()) {
        std::fprintf(out, "  stage-inspect %s\n", command.usage);
    }
}

bool IsHelp(const std::string &word)
{
    return word == "--help" || word == "-h";
}

void PrintHelp()
{
    std::printf("stage-inspect: looks into the stage files of the camera host (read only)\n\n");
    PrintUsage(stdout);
    std::printf("\nrecord prints a stored request record as JSON; store lists the stored capture requests\n"
                "under a device root with their extra buffers; frames runs the frame parser over a\n"
                "stored request with serialized frame data (stage-write ... --frames N writes one).\n"
                "Exit status: 0 done, 1 damaged or unreadable input (the reason on stderr), 2 usage.\n"
                "The service's log is off; IPS_LOG_LEVEL=info (or debug) shows it on stderr.\n");
}

}  // namespace

int main(int argc, char **argv)
{
    // The code this tool shares with the service logs as the service does;
    // only a user who asks for that log gets it.
    const char *level = std::getenv("IPS_LOG_LEVEL");
    if (level == nullptr || level[0] == '\0') {
        platform::Log::SetThreshold(static_cast<platform::LogLevel>(platform::LOG_FATAL + 1));
    }
    if (argc == 2 && IsHelp(argv[1])) {
        PrintHelp();
        return inspect::EXIT_OK;
    }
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
        PrintUsage(stderr);
        return inspect::EXIT_USAGE;
    }
    if (chosen == nullptr) {
        PrintUsage(stderr);
        return inspect::EXIT_USAGE;
    }
    const std::vector<std::string> args = chosenApp->remaining();
    if (args.size() == 1 && IsHelp(args[0])) {
        std::printf("usage: stage-inspect %s\n", chosen->usage);
        return inspect::EXIT_OK;
    }
    return chosen->run(args);
}
