#pragma once

/// \file
/// The request type, the one enumeration of the service that a host sees.

#include <cstdint>

/// Request type, named in storage reports (IImageEnhanceIpsListener) and the
/// key of the service's per-type managers. 0 is used by work that concerns no
/// stored request.
enum class QIRReqType : uint32_t {
    CAP = 1,  ///< Still captures, the only type the front ends take.
    VID = 2,  ///< Video requests.
};
