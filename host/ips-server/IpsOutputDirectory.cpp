/*
 * Stores one merged output as a file in the directory a parameter names, looking the parameter up
 * anew on each call. The frame is serialised in memory, written under a temporary name in that
 * same directory and then renamed. A step that fails logs a line, and once the temporary file may
 * exist it is removed as well.
 */
#include "host/ips-server/IpsOutputDirectory.h"

#include <filesystem>
#include <fstream>
#include <string>

#include "host/ips-server/IpsServerControl.h"
#include "platform/DeviceRoot.h"
#include "platform/Log.h"
#include "platform/ParameterReader.h"

namespace ImageEnhance {

bool IpsOutputDirectory::Hand(const IpsOutput &output)
{
    std::string devicePath;
    if (!platform::ParameterReader::GetText(DIR_KEY, devicePath)) {
        return true;
    }
    const std::filesystem::path dir(platform::DeviceRoot::Resolve(devicePath));
    // With the error code a missing path does not throw; its type is not a directory, so it is
    // refused like a plain file.
    std::error_code ec;
    // symlink_status: a link is not the directory the parameter names.
    if (std::filesystem::symlink_status(dir, ec).type() != std::filesystem::file_type::directory) {
        IPS_LOGE("output directory %{public}s is not a directory, output %{public}llu not handed", devicePath.c_str(),
                 static_cast<unsigned long long>(output.id));
        return false;
    }
    const std::vector<uint8_t> stored =
        IpsFrameFormat::Write(output.format, output.width, output.height, output.pixels);
    const std::string name = std::to_string(output.id);
    // Written aside and renamed: a reader never sees half a frame.
    const std::filesystem::path partial = dir / ("." + name + ".partial");
    {
        std::ofstream out(partial, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char *>(stored.data()), static_cast<std::streamsize>(stored.size()));
        // Closed before the test because buffered bytes may reach the file only now, and a failure
        // to write them shows in the stream state.
        out.close();
        // Write returns nothing for an invalid geometry; the stream would still be good, and an
        // empty file would pass as the output.
        if (stored.empty() || !out) {
            std::filesystem::remove(partial, ec);
            IPS_LOGE("output %{public}s not written to %{public}s", name.c_str(), devicePath.c_str());
            return false;
        }
    }
    std::filesystem::rename(partial, dir / name, ec);
    if (ec) {
        std::filesystem::remove(partial, ec);
        IPS_LOGE("output %{public}s not moved into %{public}s", name.c_str(), devicePath.c_str());
        return false;
    }
    return true;
}

}  // namespace ImageEnhance
