#pragma once

#include <cstdint>

namespace ImageEnhance {

// A performance request for the image processing server: a kind and a value.
class IPerfRequest {
public:
    IPerfRequest(uint32_t type, uint32_t value) : type(type), value(value) {}
    virtual ~IPerfRequest() = default;

    uint32_t type;
    uint32_t value;
};

constexpr uint32_t PERF_REQUEST_SUPPRESS = 0;
constexpr uint32_t PERF_REQUEST_EXECUTION_MODE = 1;

// Suppression level for the server's own processing.
class SupressRequest : public IPerfRequest {
public:
    explicit SupressRequest(uint32_t level) : IPerfRequest(PERF_REQUEST_SUPPRESS, level) {}
};

// Execution mode chosen by the deferred-processing client.
class SetExecutionModeRequest : public IPerfRequest {
public:
    explicit SetExecutionModeRequest(uint32_t mode) : IPerfRequest(PERF_REQUEST_EXECUTION_MODE, mode) {}
};

}  // namespace ImageEnhance
