#pragma once

// The subcommands of stage-inspect. Each lives in its own source file and
// registers itself with INSPECT_COMMAND, so adding one needs no edit of the
// others or of main(). A command reads only: it never writes or deletes.

#include <string>
#include <vector>

namespace inspect {

// args are the words after the command's name. Returns the exit status: 0 on
// success, 1 when the input is damaged or unreadable (reason on stderr), 2 on
// a usage error.
using CommandFunc = int (*)(const std::vector<std::string> &args);

struct InspectCommand {
    const char *name;
    const char *usage;  // e.g. "record FILE"
    CommandFunc run;
};

class CommandRegistry {
public:
    static bool Register(const InspectCommand &command);
    static const InspectCommand *Find(const std::string &name);
    static const std::vector<InspectCommand> &All();
};

constexpr int EXIT_OK = 0;
constexpr int EXIT_DAMAGED = 1;
constexpr int EXIT_USAGE = 2;

}  // namespace inspect

#define INSPECT_COMMAND(ident, name, usage, func) \
    static const bool g_registered_##ident = ::inspect::CommandRegistry::Register({name, usage, func})
