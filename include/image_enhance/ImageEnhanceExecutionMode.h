#pragma once

/// \file
/// The execution mode the deferred-processing client sets.

#include <cstdint>

/// The deferred-processing client's execution mode. The service stores the
/// value and only tells mode 1 (thermal escape: captures are processed at
/// the highest priority) apart from the others, so the client's own names
/// for its modes are not needed here.
enum ImageEnhanceExecutionMode : int32_t {};
