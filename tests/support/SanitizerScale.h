#pragma once

// How much slower this build runs than the optimised one: the sanitizer
// builds are unoptimised and instrument every access, so a test that
// repeats a scenario many times (kill points, stress calls) scales its count
// by this to stay well inside its timeout on a small machine. The default
// build keeps the full counts.

#include <cstdint>

namespace testsupport {

#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define IPS_TEST_SANITIZED 1
#endif
#endif
#if !defined(IPS_TEST_SANITIZED) && (defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__))
#define IPS_TEST_SANITIZED 1
#endif

#if defined(IPS_TEST_SANITIZED)
constexpr bool SANITIZED_BUILD = true;
#else
constexpr bool SANITIZED_BUILD = false;
#endif

// `full` in the default build, `sanitized` (at least 1) under a sanitizer.
constexpr uint32_t ScaledCount(uint32_t full, uint32_t sanitized)
{
    return SANITIZED_BUILD ? (sanitized == 0 ? 1 : sanitized) : full;
}

}  // namespace testsupport
