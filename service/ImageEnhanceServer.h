#pragma once

// The library's two entry points, with C linkage.

#include "platform/Export.h"

class ImageEnhanceDps;

extern "C" {
// Brings the whole service up; the camera host calls it once. A second call
// builds a new controller and hands it to both front ends.
IPS_EXPORT void InitImageEnhanceService();
// The deferred-processing client's front end; the same object before and
// after start-up, without a controller until start-up has run.
IPS_EXPORT ImageEnhanceDps *GetImageEnhanceDps();
}
