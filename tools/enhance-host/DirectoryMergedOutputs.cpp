/*
 * Loads one stored frame from a file in m_dir whose name is the decimal result id, and hands it
 * over as a HostImage. The path must name a regular file no larger than the biggest legal frame
 * before any buffer is sized from it. IpsFrameFormat::Parse then judges the bytes, and merged is
 * written only after it accepts them, so a false return leaves merged as it was.
 */
#include "tools/enhance-host/DirectoryMergedOutputs.h"

#include <filesystem>
#include <fstream>
#include <vector>

#include "host/ips-server/IpsFrameFormat.h"

namespace enhancehost {

namespace {

// The largest frame the format allows: NV21 at its largest sides.
constexpr uint64_t MAX_FILE_SIZE = ImageEnhance::IPS_FRAME_HEADER_SIZE + 3ull * ImageEnhance::IPS_FRAME_MAX_DIMENSION *
                                                                             ImageEnhance::IPS_FRAME_MAX_DIMENSION / 2;

}  // namespace

DirectoryMergedOutputs::DirectoryMergedOutputs(std::string dir) : m_dir(std::move(dir)) {}

bool DirectoryMergedOutputs::Read(uint64_t, uint64_t result, HostImage &merged)
{
    std::string path = m_dir + "/" + std::to_string(result);
    std::error_code ec;
    // symlink_status: never follow a link out of the directory, never open a pipe.
    if (std::filesystem::symlink_status(path, ec).type() != std::filesystem::file_type::regular) {
        return false;
    }
    uint64_t size = std::filesystem::file_size(path, ec);
    // On error file_size returns the largest possible value, so ec has to be looked at before size
    // is used to allocate.
    if (ec || size > MAX_FILE_SIZE) {
        return false;
    }
    std::vector<uint8_t> bytes(size);
    std::ifstream in(path, std::ios::binary);
    if (!in.read(reinterpret_cast<char *>(bytes.data()), static_cast<std::streamsize>(size))) {
        return false;
    }
    ImageEnhance::IpsFrameHeader header;
    const uint8_t *payload = nullptr;
    if (ImageEnhance::IpsFrameFormat::Parse(bytes.data(), size, header, payload) != 0) {
        return false;
    }
    merged.width = header.width;
    merged.height = header.height;
    merged.format = header.format == static_cast<uint32_t>(ImageEnhance::IpsPixelFormat::NV21) ? SceneFormat::NV21
                                                                                               : SceneFormat::GREY8;
    // Copies the pixels, because the file buffer ends with this call.
    merged.pixels.assign(payload, payload + header.payloadSize);
    return true;
}

}  // namespace enhancehost
