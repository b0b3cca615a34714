/*
 * Resolves the library's three entry points up front and afterwards only forwards calls through
 * the stored pointers. Open is the sole way to get an object, so each one holds three addresses
 * that were found.
 */
#include "tools/enhance-host/LoadedService.h"

#include <dlfcn.h>

namespace enhancehost {

namespace {

void *Lookup(void *handle, const char *symbol, std::string &error)
{
    void *address = dlsym(handle, symbol);
    if (address == nullptr) {
        // Appends rather than assigns, so one failed load names every missing symbol; the caller
        // must start with an empty error.
        error += std::string(error.empty() ? "" : "; ") + "missing " + symbol;
    }
    return address;
}

}  // namespace

LoadedService::LoadedService(InitFunction init, DpsFunction dps, IpsFunction ips) : m_init(init), m_dps(dps), m_ips(ips)
{
}

std::unique_ptr<LoadedService> LoadedService::Open(const std::string &path, std::string &error)
{
    // RTLD_NOW makes unresolved functions fail here rather than at a first call; RTLD_LOCAL keeps
    // the library's symbols from resolving those of libraries loaded later.
    void *handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        const char *reason = dlerror();
        error = "cannot load " + path + ": " + (reason != nullptr ? reason : "unknown error");
        return nullptr;
    }
    error.clear();
    void *init = Lookup(handle, INIT_SYMBOL, error);
    void *dps = Lookup(handle, DPS_SYMBOL, error);
    void *ips = Lookup(handle, IPS_INSTANCE_SYMBOL, error);
    if (init == nullptr || dps == nullptr || ips == nullptr) {
        // Nothing of the library has run yet, so it can go again.
        dlclose(handle);
        error = path + ": " + error;
        return nullptr;
    }
    // The constructor is private, which rules out std::make_unique.
    return std::unique_ptr<LoadedService>(new LoadedService(
        reinterpret_cast<InitFunction>(init), reinterpret_cast<DpsFunction>(dps), reinterpret_cast<IpsFunction>(ips)));
}

void LoadedService::InitService()
{
    m_init();
}

ImageEnhanceIps *LoadedService::Ips()
{
    return &m_ips();
}

ImageEnhanceDps *LoadedService::Dps()
{
    return m_dps();
}

}  // namespace enhancehost
