#pragma once

// The service as the run loop uses it: bring it up once, then reach its two
// front ends. LoadedService is the real one (the library loaded with
// dlopen); tests give the run loop a fake.

class ImageEnhanceDps;
class ImageEnhanceIps;

namespace enhancehost {

class IEnhanceService {
public:
    virtual ~IEnhanceService() = default;
    // InitImageEnhanceService.
    virtual void InitService() = 0;
    // ImageEnhanceIps::GetInstance(); null when the service has none.
    virtual ImageEnhanceIps *Ips() = 0;
    // GetImageEnhanceDps(); null when the service has none.
    virtual ImageEnhanceDps *Dps() = 0;
};

}  // namespace enhancehost
