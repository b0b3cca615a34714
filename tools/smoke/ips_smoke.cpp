// Loads libimage_enhance.so the way the camera host does and prints its two
// exported entry points.

#include <dlfcn.h>

#include <cstdio>
#include <initializer_list>

int main(int argc, char **argv)
{
    const char *library = argc > 1 ? argv[1] : "libimage_enhance.so";
    void *handle = dlopen(library, RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        std::fprintf(stderr, "cannot load %s: %s\n", library, dlerror());
        return 1;
    }
    int missing = 0;
    for (const char *symbol : {"InitImageEnhanceService", "GetImageEnhanceDps"}) {
        void *address = dlsym(handle, symbol);
        std::printf("%-24s %s\n", symbol, address != nullptr ? "exported" : "MISSING");
        missing += address == nullptr ? 1 : 0;
    }
    dlclose(handle);
    return missing == 0 ? 0 : 1;
}
