#pragma once

// A device root of its own for a benchmark binary: a fresh temporary
// directory that every device path resolves against, removed again with the
// object.

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

#include "platform/DeviceRoot.h"

namespace bench {

class TempDeviceRoot {
public:
    // `name` names the directory, e.g. "ips-store-bench".
    explicit TempDeviceRoot(const std::string &name)
    {
        std::string pattern = (std::filesystem::temp_directory_path() / (name + "-XXXXXX")).string();
        if (mkdtemp(pattern.data()) == nullptr) {
            std::abort();
        }
        m_path = pattern;
        platform::DeviceRoot::Set(m_path);
    }
    ~TempDeviceRoot()
    {
        std::error_code ec;
        std::filesystem::remove_all(m_path, ec);
    }
    TempDeviceRoot(const TempDeviceRoot &) = delete;
    TempDeviceRoot &operator=(const TempDeviceRoot &) = delete;

    const std::string &Path() const { return m_path; }

private:
    std::string m_path;
};

}  // namespace bench
