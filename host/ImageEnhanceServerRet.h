#pragma once

#include <cstdint>
#include <functional>

namespace ImageEnhance {

// The result record the image processing server hands to a registered
// callback once per run. The three values after the status are copied
// unchanged into the process-done message; the reference server fills them
// with the output's pixel format, byte size and read-back id.
struct ImageEnhanceServerRet {
    // The status of a run that produced no image.
    static constexpr int32_t FAILED_RESULT_STATUS = 1;

    int32_t status;  // 0 ok, FAILED_RESULT_STATUS failed
    uint32_t outputFormat;
    uint64_t outputSize;
    uint64_t outputId;
};

// How a client receives result records; called on a server thread.
using IpsResultCallback = std::function<void(ImageEnhanceServerRet &)>;

}  // namespace ImageEnhance
