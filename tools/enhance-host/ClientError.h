#pragma once

// The error codes the deferred-processing client receives with OnError, and
// the name of the service's reason behind each.

#include <cstdint>
#include <string>

namespace enhancehost {

class ClientError {
public:
    static constexpr int32_t HIGH_THERMAL = 3;
    static constexpr int32_t ABORT = 5;

    static std::string Name(int32_t code);
};

}  // namespace enhancehost
