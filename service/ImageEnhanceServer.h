#pragma once

#include "platform/Export.h"

class ImageEnhanceDps;

extern "C" {
// Brings the whole service up; the camera host calls it once.
IPS_EXPORT void InitImageEnhanceService();
// The deferred-processing client's front end.
IPS_EXPORT ImageEnhanceDps *GetImageEnhanceDps();
}
