#pragma once

// Shared pieces of the fuzz targets that read a file at a fixed device path:
// a log sink that formats and drops every line, and a device root in a fresh
// temporary directory (removed at exit), so that no target ever touches the
// real /data, /sys, /dev or /chip_prod.

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

#include "platform/DeviceRoot.h"
#include "platform/ILogSink.h"
#include "platform/Log.h"

namespace fuzzsupport {

// Formats every line (so that log arguments are evaluated) and drops it.
class DiscardSink : public platform::ILogSink {
public:
    void Write(const platform::LogRecord &record) override { m_bytes += record.length; }

private:
    size_t m_bytes = 0;
};

// The process's device root for fuzzing, made on first use; every line of
// the code under test goes to a DiscardSink at debug level.
class FuzzRoot {
public:
    static FuzzRoot &Get()
    {
        static FuzzRoot root;
        return root;
    }

    // Replaces the file at a device path with size bytes of data.
    void WriteFile(const std::string &devicePath, const uint8_t *data, size_t size) const
    {
        const std::filesystem::path path(platform::DeviceRoot::Resolve(devicePath));
        std::error_code ec;
        std::filesystem::create_directories(path.parent_path(), ec);
        FILE *fp = std::fopen(path.c_str(), "wb");
        if (ec || fp == nullptr) {
            std::abort();
        }
        const bool written = size == 0 || std::fwrite(data, 1, size, fp) == size;
        if (std::fclose(fp) != 0 || !written) {
            std::abort();
        }
    }

    FuzzRoot(const FuzzRoot &) = delete;
    FuzzRoot &operator=(const FuzzRoot &) = delete;

private:
    FuzzRoot()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "ips-fuzz-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr) {
            std::abort();
        }
        m_root = pattern;
        platform::DeviceRoot::Set(m_root);
        // Never destroyed: destructors of other statics may still log at exit.
        platform::Log::SetSink(new DiscardSink());
        platform::Log::SetThreshold(platform::LOG_DEBUG);
    }

    ~FuzzRoot()
    {
        std::error_code ec;
        std::filesystem::remove_all(m_root, ec);
    }

    std::string m_root;
};

}  // namespace fuzzsupport
