#pragma once

#include <cstdint>

// The deferred-processing client's execution mode. The service stores the
// value and only tells mode 1 apart from the others, so the client's own
// names for its modes are not needed here.
enum ImageEnhanceExecutionMode : int32_t {};
