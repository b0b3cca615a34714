#pragma once

#include <cstdint>

#include "tools/capture-writer/CaptureWriter.h"

namespace testsupport {

// A small grey capture with one extra buffer of each kind, as the crash
// tests store by the hundred: quick to write and to process.
inline capturewriter::CaptureOptions SmallCapture(uint64_t requestId, uint32_t frames)
{
    capturewriter::CaptureOptions options;
    options.requestId = requestId;
    options.frameCount = frames;
    options.width = 64;
    options.height = 48;
    options.format = ImageEnhance::IpsPixelFormat::GREY8;
    options.extraKinds = {1, 2, 3};
    options.extraSize = 64;
    options.seed = static_cast<uint32_t>(requestId);
    return options;
}

}  // namespace testsupport
