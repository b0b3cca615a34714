#pragma once

#include <cstdint>

namespace testsupport {

// The codes a deferred-processing client receives in OnError, written out
// here rather than taken from the service, so that a changed mapping fails
// the tests that rely on it.
constexpr int32_t CLIENT_GENERATOR_FAILED = 0;
constexpr int32_t CLIENT_FAILED = 1;
constexpr int32_t CLIENT_TIMEOUT = 2;
constexpr int32_t CLIENT_HIGH_THERMAL = 3;
constexpr int32_t CLIENT_NOT_FINISHED = 4;
constexpr int32_t CLIENT_ABORT = 5;

}  // namespace testsupport
