#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

namespace {

struct Closer {
    void operator()(void *handle) const { dlclose(handle); }
};

TEST(LibraryTest, ExportsTheEntryPointsAndHidesInternals)
{
    std::unique_ptr<void, Closer> handle(dlopen(IPS_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL));
    ASSERT_NE(handle, nullptr) << dlerror();
    EXPECT_NE(dlsym(handle.get(), "InitImageEnhanceService"), nullptr);
    EXPECT_NE(dlsym(handle.get(), "GetImageEnhanceDps"), nullptr);
    // Host components rebuild the cloud file account through the library.
    EXPECT_NE(dlsym(handle.get(), "_ZN16CloudFileManager11GetInstanceEv"), nullptr);
    EXPECT_NE(dlsym(handle.get(), "_ZN16CloudFileManager16InitExistRequestEv"), nullptr);
    // Internal helpers stay local to the library.
    EXPECT_EQ(dlsym(handle.get(), "_ZN13SchedulerUtil15ExecuteType2StrE14QIRExecuteType"), nullptr);
    EXPECT_EQ(dlsym(handle.get(), "_ZN8platform3Log8WriteRawENS_8LogLevelEjPKcS3_iS3_S3_z"), nullptr);
    EXPECT_EQ(dlsym(handle.get(), "memcpy_s"), nullptr);
}

TEST(LibraryTest, OnlyTheEntryPointsAreExportedAsCSymbols)
{
    std::string command = std::string("nm -D --defined-only ") + IPS_LIBRARY_PATH + " 2>/dev/null";
    std::unique_ptr<FILE, int (*)(FILE *)> pipe(popen(command.c_str(), "r"), pclose);
    ASSERT_NE(pipe, nullptr);
    char line[1024];
    int entryPoints = 0;
    while (std::fgets(line, sizeof(line), pipe.get()) != nullptr) {
        std::string text(line);
        std::string symbol = text.substr(text.rfind(' ') + 1);
        symbol.pop_back();  // newline
        if (symbol == "InitImageEnhanceService" || symbol == "GetImageEnhanceDps") {
            EXPECT_NE(text.find(" T "), std::string::npos) << text;
            ++entryPoints;
            continue;
        }
        // Anything else exported must be one of the exported C++ classes.
        EXPECT_EQ(symbol.rfind("_Z", 0), 0u) << "unexpected C symbol " << symbol;
    }
    EXPECT_EQ(entryPoints, 2);
}

}  // namespace
