#pragma once

/// \file
/// The library's two entry points, with C linkage, so that a host that loads
/// the library with dlopen finds them by these names.

#include "image_enhance/Export.h"

class ImageEnhanceDps;

extern "C" {
/// Brings the service up: creates the stage directories under the device
/// root and starts the scheduling and execution side with its threads; the
/// stage store is rescanned by ImageEnhanceIps::Init(). The camera host calls
/// it once, on its own thread, before ImageEnhanceIps::Init(). A second call
/// replaces the running side with a new one and keeps the reports hooked.
/// A failure is logged; the front ends then do nothing until a later call
/// succeeds.
IPS_EXPORT void InitImageEnhanceService();
/// The deferred-processing client's front end; the same object before and
/// after start-up, which does nothing until start-up has run. Callable from
/// any thread.
/// \return the front end, never null; the library owns it.
IPS_EXPORT ImageEnhanceDps *GetImageEnhanceDps();
}
