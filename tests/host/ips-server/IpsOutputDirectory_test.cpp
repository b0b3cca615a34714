// The reference server hands each merged output to the directory the
// output-dir parameter names. The server keeps its own parameter table and
// device root, read on first use, so each case runs in a fresh process of
// its own (re-executed death-test child) with the root in its environment.

#include "host/ips-server/IpsOutputDirectory.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "host/ips-server/IpsBridge.h"
#include "host/ips-server/IpsFrame.h"
#include "host/ips-server/IpsFrameFormat.h"
#include "host/ips-server/IpsServer.h"
#include "host/ips-server/IpsServerControl.h"
#include "host/ips-server/IpsSession.h"
#include "platform/Mutex.h"
#include "platform/Parameter.h"
#include "tests/support/DeviceTest.h"

namespace ImageEnhance {
namespace {

// The session, the bridge, the callback and the frames must all use this one number to belong
// together.
constexpr int32_t DEVICE = 5;
const std::string CLIENT = "QirCapture";
// Path as the device sees it. The parameter file stores it in this form, while direct filesystem
// calls in the test go through Path() first.
const std::string OUTPUT_DIR = "/data/vendor/camera/outputs";

// UNSET writes no parameter and creates nothing; the other kinds name the same path and differ
// only in what is found there.
enum class DirKind { UNSET, DIRECTORY, REGULAR_FILE, LINK_TO_DIRECTORY };

struct Case {
    const char *name;
    DirKind kind;
    bool handed;  // the output's file is in the directory
};

class IpsOutputDirectoryTest : public testsupport::DeviceTest, public ::testing::WithParamInterface<Case> {
protected:
    // Sets the directory up as the case asks, runs one merge of two 2x2 grey
    // frames and checks what the directory holds; "" when all is as expected.
    std::string RunCase(const Case &c)
    {
        // The root and the parameter file must be in place before GetInstance below, because the
        // server reads them once, on first use.
        setenv("IPS_DEVICE_ROOT", Root().c_str(), 1);
        if (c.kind != DirKind::UNSET) {
            WriteFile(platform::Parameters::FILE_PATH,
                      std::string(IpsOutputDirectory::DIR_KEY) + "=" + OUTPUT_DIR + "\n");
        }
        if (c.kind == DirKind::DIRECTORY) {
            MakeDir(OUTPUT_DIR);
        } else if (c.kind == DirKind::REGULAR_FILE) {
            WriteFile(OUTPUT_DIR, "not a directory");
        } else if (c.kind == DirKind::LINK_TO_DIRECTORY) {
            MakeDir("/data/elsewhere");
            MakeDir("/data/vendor/camera");
            // The link's parent has to exist first, since this overload throws on failure. Listing
            // the path later follows the link, so a file written through it into the target would
            // be noticed.
            std::filesystem::create_directory_symlink(Path("/data/elsewhere"), Path(OUTPUT_DIR));
        }

        IpsServer &server = *IpsServer::GetInstance();
        platform::Mutex mutex;
        std::vector<ImageEnhanceServerRet> results;
        std::shared_ptr<IpsSession> session = server.GetSession(DEVICE);
        std::shared_ptr<IpsBridge> bridge = server.CreateBridge(CLIENT, DEVICE);
        if (session == nullptr || bridge == nullptr) {
            return "no session or bridge";
        }
        // The callback may run on another thread, so it takes the same mutex as the reading of the
        // results after Stop.
        server.RegisterCallback(CLIENT, DEVICE, [&](ImageEnhanceServerRet &ret) {
            platform::MutexLock lock(mutex);
            results.push_back(ret);
        });
        if (bridge->Start() != 0) {
            return "Start failed";
        }
        // The merge is expected to give the mean of each pixel pair, halves rounded up: (10 + 20)
        // / 2 = 15, 0 and 255 stay as they are, and (1 + 2) / 2 = 1.5 becomes 2.
        for (const std::vector<uint8_t> &pixels : {std::vector<uint8_t>{10, 0, 255, 1}, {20, 0, 255, 2}}) {
            std::vector<uint8_t> stored = IpsFrameFormat::Write(IpsPixelFormat::GREY8, 2, 2, pixels);
            std::shared_ptr<IpsFrame> frame;
            // The frame travels as a plain integer address plus the full stored size, header
            // included. The buffer behind it lives until the end of this iteration, past both
            // calls below.
            IpsFrameAddr addr{static_cast<uint64_t>(reinterpret_cast<uintptr_t>(stored.data())), stored.size()};
            if (server.DeserializeFrame(addr, DEVICE, frame) != 0 || bridge->TransformFrame(frame) != 0) {
                return "frame refused";
            }
        }
        // Nothing waits after this call, so the merged result must have been delivered by the time
        // Stop returns.
        if (bridge->Stop() != 0) {
            return "Stop failed";
        }
        platform::MutexLock lock(mutex);
        // A directory that cannot take the output never costs the result.
        if (results.size() != 1 || results[0].status != 0) {
            return "no result delivered";
        }
        std::vector<std::string> names;
        std::error_code ec;
        // With the error code, a missing path or a regular file gives an empty listing instead of
        // an exception. That is the expected outcome for those cases, and a failure for the
        // directory case at the name check below.
        for (const auto &entry : std::filesystem::directory_iterator(Path(OUTPUT_DIR), ec)) {
            names.push_back(entry.path().filename().string());
        }
        if (!c.handed) {
            return names.empty() ? "" : "a file was written: " + names.front();
        }
        // The file is named after the output id in decimal. Comparing the whole list also rejects
        // a second file, such as a leftover temporary one, and makes names.front() valid below.
        if (names != std::vector<std::string>{std::to_string(results[0].outputId)}) {
            return "the directory does not hold exactly the output's file";
        }
        std::ifstream in(Path(OUTPUT_DIR + "/" + names.front()), std::ios::binary);
        // The extra parentheses keep this from being parsed as a function declaration. The bytes
        // must outlive the payload pointer, which points into them.
        std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        IpsFrameHeader header;
        const uint8_t *payload = nullptr;
        if (IpsFrameFormat::Parse(bytes.data(), bytes.size(), header, payload) != 0) {
            return "the file is not a stored frame";
        }
        if (header.width != 2 || header.height != 2 || header.format != static_cast<uint32_t>(IpsPixelFormat::GREY8) ||
            std::vector<uint8_t>(payload, payload + header.payloadSize) != std::vector<uint8_t>{15, 0, 255, 2}) {
            return "the file does not hold the merged frame";
        }
        return "";
    }
};

TEST_P(IpsOutputDirectoryTest, MergedOutputGoesToTheNamedDirectoryOnly)
{
    // The threadsafe style starts the test binary anew for the child, so the server singleton is
    // first created there; the parent never calls RunCase. The child leaves through _Exit, which
    // skips the fixture's teardown and static destructors, so it removes its root by hand. The
    // failure text goes to stderr, where the death test picks it up for its report.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            std::string failure = RunCase(GetParam());
            std::cerr << failure;
            std::error_code ec;
            std::filesystem::remove_all(Root(), ec);
            std::_Exit(failure.empty() ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

// Only a real directory receives the file. The last argument turns the case name into the test
// name, so names must be unique and made of characters valid in an identifier.
INSTANTIATE_TEST_SUITE_P(Cases, IpsOutputDirectoryTest,
                         ::testing::Values(Case{"Directory", DirKind::DIRECTORY, true},
                                           Case{"Unset", DirKind::UNSET, false},
                                           Case{"RegularFile", DirKind::REGULAR_FILE, false},
                                           Case{"LinkToDirectory", DirKind::LINK_TO_DIRECTORY, false}),
                         [](const ::testing::TestParamInfo<Case> &info) { return std::string(info.param.name); });

}  // namespace
}  // namespace ImageEnhance
