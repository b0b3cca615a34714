#include <dlfcn.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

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

// The service's threads and what they reach live until the process ends, so
// a host's dlclose must not unmap the library under them.
TEST(LibraryTest, StaysLoadedAfterTheHostClosesIt)
{
    void *handle = dlopen(IPS_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(handle, nullptr) << dlerror();
    ASSERT_EQ(dlclose(handle), 0);
    std::unique_ptr<void, Closer> again(dlopen(IPS_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL | RTLD_NOLOAD));
    EXPECT_NE(again, nullptr) << "the library was unloaded by dlclose";
}

// The dynamic symbol table, demangled: the two entry points, members of the
// two front ends and of the classes other host components call (frame
// parser, frame reuse, native handle, the cloud store's rebuild, the
// performance control's cgroup and affinity calls), nothing else.
TEST(LibraryTest, OnlyTheEntryPointsAndTheFrontEndsAreExported)
{
    std::string command = std::string("nm -D --defined-only -C ") + IPS_LIBRARY_PATH + " 2>/dev/null";
    std::unique_ptr<FILE, int (*)(FILE *)> pipe(popen(command.c_str(), "r"), pclose);
    ASSERT_NE(pipe, nullptr);
    char line[4096];
    int entryPoints = 0;
    std::vector<std::string> symbols;
    while (std::fgets(line, sizeof(line), pipe.get()) != nullptr) {
        std::string text(line);
        text.pop_back();  // newline
        // "<address> <type> <name>"; the name may hold spaces.
        const size_t first = text.find(' ');
        ASSERT_NE(first, std::string::npos) << text;
        const std::string symbol = text.substr(first + 3);
        symbols.push_back(symbol);
        if (symbol == "InitImageEnhanceService" || symbol == "GetImageEnhanceDps") {
            EXPECT_EQ(text.substr(first + 1, 1), "T") << text;
            ++entryPoints;
            continue;
        }
        bool frontEnd = false;
        for (const char *owner : {"ImageEnhanceDps", "ImageEnhanceIps"}) {
            for (const std::string &prefix :
                 {std::string(owner) + "::", std::string("typeinfo for ") + owner,
                  std::string("typeinfo name for ") + owner, std::string("vtable for ") + owner}) {
                frontEnd = frontEnd || symbol.rfind(prefix, 0) == 0;
            }
        }
        // The classes other host components call.
        for (const char *owner : {"QireSerializeParser", "FrameReuseModule", "QirNativeHandle"}) {
            for (const std::string &prefix :
                 {std::string(owner) + "::", std::string("typeinfo for ") + owner,
                  std::string("typeinfo name for ") + owner, std::string("vtable for ") + owner}) {
                frontEnd = frontEnd || symbol.rfind(prefix, 0) == 0;
            }
        }
        for (const char *member :
             {"CloudFileManager::GetInstance()", "CloudFileManager::InitExistRequest()",
              "ImageEnhance::PerfCtrl::GetInstance()", "ImageEnhance::PerfCtrl::SetCpuAffinity(int)",
              "ImageEnhance::PerfCtrl::SetThreadAffinity(unsigned int)", "ImageEnhance::PerfCtrl::SetPidToCGroup("}) {
            frontEnd = frontEnd || symbol.rfind(member, 0) == 0;
        }
        EXPECT_TRUE(frontEnd) << "unexpected export " << symbol;
    }
    EXPECT_EQ(entryPoints, 2);
    for (const char *wanted :
         {"ImageEnhanceDps::GetInstance()", "ImageEnhanceIps::GetInstance()", "CloudFileManager::GetInstance()",
          "CloudFileManager::InitExistRequest()", "FrameReuseModule::GetInstance()", "QirNativeHandle::CheckValid() const",
          "ImageEnhance::PerfCtrl::SetCpuAffinity(int)", "QireSerializeParser::Stop()"}) {
        EXPECT_NE(std::find(symbols.begin(), symbols.end(), wanted), symbols.end()) << wanted;
    }
    // Private helpers stay inside, and nothing only the tests use is shown.
    for (const char *hidden :
         {"ImageEnhanceDps::Callback()", "ImageEnhanceDps::Scheduler()", "ImageEnhanceIps::Listener()",
          "ImageEnhanceDps::ComputeState() const", "FrameReuseModule::HasReference(unsigned long)",
          "FrameReuseModule::BufferLockCount()"}) {
        EXPECT_EQ(std::find(symbols.begin(), symbols.end(), hidden), symbols.end()) << hidden;
    }
}

}  // namespace
