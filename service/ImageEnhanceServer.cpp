#include "service/ImageEnhanceServer.h"

#include "platform/Log.h"

// Placeholders until the front ends exist: the host can already load the
// library and find both entry points.
void InitImageEnhanceService()
{
    IPS_LOGW("service bootstrap is not available in this build");
}

ImageEnhanceDps *GetImageEnhanceDps()
{
    IPS_LOGW("deferred-processing front end is not available in this build");
    return nullptr;
}
