#pragma once

// libimage_enhance.so loaded as the camera host loads it: dlopen, then only
// the exported entry points and the capture-side front end's exported
// GetInstance. Nothing of the library is linked into the program.

#include <memory>
#include <string>

#include "tools/enhance-host/IEnhanceService.h"

namespace enhancehost {

class LoadedService : public IEnhanceService {
public:
    // The exported names the host looks up.
    static constexpr const char *INIT_SYMBOL = "InitImageEnhanceService";
    static constexpr const char *DPS_SYMBOL = "GetImageEnhanceDps";
    static constexpr const char *IPS_INSTANCE_SYMBOL = "_ZN15ImageEnhanceIps11GetInstanceEv";

    // Loads the library; null with error set when it cannot be loaded or an
    // entry point is missing. The device root and the trace file must be in
    // the environment before this (the library reads them once).
    static std::unique_ptr<LoadedService> Open(const std::string &path, std::string &error);

    // The library stays loaded: its worker threads and singletons live until
    // the process ends, and unloading would pull their code from under them.
    ~LoadedService() override = default;

    void InitService() override;
    ImageEnhanceIps *Ips() override;
    ImageEnhanceDps *Dps() override;

private:
    using InitFunction = void (*)();
    using DpsFunction = ImageEnhanceDps *(*)();
    // The static member returns a reference; calling it through any other
    // function type is undefined (UBSan's function check reports it).
    using IpsFunction = ImageEnhanceIps &(*)();

    LoadedService(InitFunction init, DpsFunction dps, IpsFunction ips);

    InitFunction m_init;
    DpsFunction m_dps;
    IpsFunction m_ips;
};

}  // namespace enhancehost
