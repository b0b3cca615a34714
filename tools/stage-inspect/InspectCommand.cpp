#include "tools/stage-inspect/InspectCommand.h"

namespace inspect {

namespace {

// Built on first use, so registration from other units' static
// initialisers never meets an unconstructed list.
std::vector<InspectCommand> &Commands()
{
    static std::vector<InspectCommand> commands;
    return commands;
}

}  // namespace

bool CommandRegistry::Register(const InspectCommand &command)
{
    Commands().push_back(command);
    return true;
}

const InspectCommand *CommandRegistry::Find(const std::string &name)
{
    for (const auto &command : Commands()) {
        if (name == command.name) {
            return &command;
        }
    }
    return nullptr;
}

const std::vector<InspectCommand> &CommandRegistry::All()
{
    return Commands();
}

}  // namespace inspect
