/*
 * Refuses an empty root and one that resolves to the root directory, comparing resolved paths
 * instead of the text given.
 */
#include "tools/capture-writer/DeviceRootArgument.h"

#include <filesystem>
#include <system_error>

namespace capturewriter {

bool DeviceRootArgument::Check(const std::string &root, std::string &error)
{
    if (root.empty()) {
        error = "the device root is empty; it would be the machine's own root";
        return false;
    }
    std::error_code ec;
    // Relative parts and links are resolved first, so "/tmp/.." is caught, while a directory not
    // yet created is still accepted.
    const std::filesystem::path resolved = std::filesystem::weakly_canonical(std::filesystem::absolute(root, ec), ec);
    if (ec || resolved == resolved.root_path()) {
        error = "the device root '" + root + "' is the machine's own root directory";
        return false;
    }
    return true;
}

}  // namespace capturewriter
