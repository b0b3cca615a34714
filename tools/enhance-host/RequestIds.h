#pragma once

// Ids for the captures enhance-host stores into a root, made as the host's
// capture path makes them, so that the service's expiry rule (which reads a
// request id as its capture time) treats them as a device would: the
// capture time as YYYYMMDDhhmmssmmm in local time, one more than the last
// where two fall in the same millisecond, and always above every request
// already in the root. Buffer ids continue above every extra buffer file in
// the root, so a capture never collides with one stored before.

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace enhancehost {

class RequestIds {
public:
    // `count` new request ids in increasing order; empty with error set
    // when the root's ids leave no room above them.
    static std::vector<uint64_t> Next(const std::string &root, uint32_t count,
                                      std::chrono::system_clock::time_point now, std::string &error);
    // A time as YYYYMMDDhhmmssmmm in local time; 0 when it cannot be
    // converted.
    static uint64_t FromTime(std::chrono::system_clock::time_point time);
    // The first buffer id above every extra buffer file in the root.
    static uint64_t FirstFreeBufferId(const std::string &root);
};

}  // namespace enhancehost
