#pragma once

// The record the image processing server reads under the data-table tag
// HAL_PRIVATE_QIR_LOAD_REQUEST_INFO: where the run's request record and the
// item's extra buffers are, 80 bytes in native byte order.

#include <cstdint>

struct QirLoadReqeustInfo {
    uint64_t qirRequest = 0;  // address of the run's ImageEnhance::QireCaptureRequest
    uint64_t firstAddr = 0;
    uint64_t secondAddr = 0;
    uint64_t thirdAddr = 0;
    uint64_t spareAddr = 0;
    uint64_t reserved = 0;
    uint64_t firstSize = 0;
    uint64_t secondSize = 0;
    uint64_t thirdSize = 0;
    uint64_t spareSize = 0;
};
static_assert(sizeof(QirLoadReqeustInfo) == 80, "the server reads an 80-byte record");
