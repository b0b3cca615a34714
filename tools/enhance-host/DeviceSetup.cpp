/*
 * Prepares a device root through two small text files and the process environment. The thermal
 * node is replaced whole, while the parameter file is read, changed and written back, both through
 * WriteText. The storage limit is checked and then set as an ordinary parameter.
 */
#include "tools/enhance-host/DeviceSetup.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

namespace enhancehost {

namespace {

constexpr uint64_t GIB = 1ull << 30;

int32_t WriteText(const std::string &path, const std::string &text, std::string &error)
{
    std::error_code ec;
    std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ec);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    // Flushed before the check, because a failed write may show only when the buffer is emptied. A
    // directory that could not be created shows here too, as the file then fails to open.
    out.flush();
    if (!out) {
        error = "cannot write " + path;
        return -1;
    }
    return 0;
}

}  // namespace

std::string DeviceSetup::ThermalText(uint32_t level)
{
    // The level sits in bits 4 to 7 of the number the node shows.
    return "guard thermal:[" + std::to_string((level & 0xFu) << 4) + "]\n";
}

int32_t DeviceSetup::WriteThermal(const std::string &root, uint32_t level, std::string &error)
{
    return WriteText(root + THERMAL_NODE, ThermalText(level), error);
}

int32_t DeviceSetup::SetParameter(const std::string &root, const std::string &key, const std::string &value,
                                  std::string &error)
{
    std::string path = root + PARAMETER_FILE;
    std::vector<std::string> lines;
    {
        // The inner scope closes the file before it is rewritten. A missing file yields no lines,
        // so the new one holds just this key.
        std::ifstream in(path);
        std::string line;
        while (std::getline(in, line)) {
            std::string name = line.substr(0, line.find('='));
            // For a blank name the search gives npos, and npos + 1 wraps to 0, so the whole name
            // is erased and the line is kept.
            name.erase(name.find_last_not_of(" \t") + 1);
            name.erase(0, name.find_first_not_of(" \t"));
            if (name != key) {
                lines.push_back(line);
            }
        }
    }
    // Every earlier line for the key has been dropped, so it appears once, at the end.
    lines.push_back(key + "=" + value);
    std::string text;
    for (const std::string &line : lines) {
        text += line + "\n";
    }
    return WriteText(path, text, error);
}

int32_t DeviceSetup::CheckStorageLimit(uint64_t bytes, std::string &error)
{
    if (bytes == 0 || bytes % GIB != 0) {
        error = "--storage-limit " + std::to_string(bytes) + ": the stage size parameter counts whole GiB";
        return -1;
    }
    return 0;
}

int32_t DeviceSetup::SetStorageLimit(const std::string &root, uint64_t bytes, std::string &error)
{
    if (CheckStorageLimit(bytes, error) != 0) {
        return -1;
    }
    // The check leaves no remainder to lose here: 2147483648 bytes are stored as 2.
    return SetParameter(root, STAGE_SIZE_KEY, std::to_string(bytes / GIB), error);
}

void DeviceSetup::ExportEnvironment(const std::string &root, const std::string &traceFile)
{
    setenv("IPS_DEVICE_ROOT", root.c_str(), 1);
    // The service's own log would drown the progress and the summary; a
    // user who wants it sets IPS_LOG_LEVEL.
    setenv("IPS_LOG_LEVEL", "none", 0);
    // With no trace file given, a value already in the environment stays as it is.
    if (!traceFile.empty()) {
        setenv("IPS_TRACE_FILE", traceFile.c_str(), 1);
    }
}

}  // namespace enhancehost
