/*
 * Runs the host program with different options and judges it by its exit code, the text on its two
 * streams and the files left under a per-test device root. The library path handed to each program
 * does not exist, so a command that needs the service ends with "cannot load"; seeing that message
 * proves that the checks before it let the run through. Captures go to a fake store that records
 * what it was asked to keep. The last two tests call the device setup and manifest code directly
 * on the same root.
 */
#include "tools/enhance-host/HostProgram.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "tests/support/DeviceTest.h"
#include "tests/tools/enhance-host/FakeService.h"
#include "tools/enhance-host/DeviceSetup.h"
#include "tools/enhance-host/SceneManifest.h"
#include "tools/enhance-host/StageListing.h"

namespace enhancehost {
namespace {

// A fresh directory per test stands in for the device root the program is given.
class HostProgramTest : public testsupport::DeviceTest {
protected:
    // The base set-up runs before Root() is asked for. The default root is only a path at this
    // point: no directory is made for it.
    void SetUp() override
    {
        DeviceTest::SetUp();
        m_root = Root();
        m_defaultRoot = m_root + "/default";
    }

    // Baseline for the tests: 16x8 pixels, 3 frames, 2 captures, rooted in the test's directory.
    // Each test then changes just the fields its case is about.
    HostOptions Options(HostCommand command)
    {
        HostOptions options;
        options.command = command;
        options.root = m_root;
        options.width = 16;
        options.height = 8;
        options.frames = 3;
        options.count = 2;
        return options;
    }

    // Builds a new program for each call, while both streams belong to the fixture and keep their
    // text. A test that runs twice must empty a stream before it searches for the second run's
    // output. A null store stands for a program without a capture writer.
    int Run(const HostOptions &options, ICaptureStore *store)
    {
        HostPaths paths;
        paths.library = "/nonexistent/libimage_enhance.so";
        paths.defaultRoot = m_defaultRoot;
        HostProgram program(paths, store, m_out, m_err, false);
        return program.Run(options);
    }

    std::string m_root;
    // Empty in an installed program, which has no build folder to own a root in.
    std::string m_defaultRoot;
    std::ostringstream m_out;
    std::ostringstream m_err;
};

TEST_F(HostProgramTest, InspectListsStoredRequestsAndExtraBuffers)
{
    // Ids are listed in text order, so "12" comes before "3" in the expected JSON. The two extra
    // files add up to 5 + 7 = 12 bytes.
    WriteFile(std::string(StageListing::REQUEST_DIR) + "12", "0123456789");
    WriteFile(std::string(StageListing::REQUEST_DIR) + "3", "abc");
    WriteFile(std::string(StageListing::EXTRA_DIR) + "100", "12345");
    WriteFile(std::string(StageListing::EXTRA_DIR) + "101", "1234567");
    // A directory among the request files is no request; it has to turn up under "others".
    MakeDir(std::string(StageListing::REQUEST_DIR) + "odd");
    HostOptions options = Options(HostCommand::INSPECT);
    options.json = true;
    ASSERT_EQ(Run(options, nullptr), 0) << m_err.str();
    nlohmann::json json = nlohmann::json::parse(m_out.str());
    EXPECT_EQ(json["requests"], nlohmann::json::parse(R"([{"id":"12","bytes":10},{"id":"3","bytes":3}])"));
    EXPECT_EQ(json["extraFiles"], 2);
    EXPECT_EQ(json["extraBytes"], 12);
    ASSERT_EQ(json["others"].size(), 1u);
    EXPECT_NE(json["others"][0].get<std::string>().find("odd"), std::string::npos);

    // The stream still holds the JSON of the first run; emptied, it can only match the plain text
    // listing.
    m_out.str("");
    options.json = false;
    ASSERT_EQ(Run(options, nullptr), 0);
    EXPECT_NE(m_out.str().find("2 capture requests, 2 extra buffer files (12 bytes)"), std::string::npos)
        << m_out.str();
}

TEST_F(HostProgramTest, CaptureContinuesAfterTheStoredIdsAndKeepsTheScene)
{
    // An id above any capture time of today: the new ones go above it.
    WriteFile(std::string(StageListing::REQUEST_DIR) + "99990101000000041", "x");
    FakeCaptureStore store;
    HostOptions options = Options(HostCommand::CAPTURE);
    ASSERT_EQ(Run(options, &store), 0) << m_err.str();
    // Each entry reads root:id:frames. The stored id ends in 41, so the two captures get 42 and
    // 43, with 3 frames each.
    EXPECT_EQ(store.m_stored,
              (std::vector<std::string>{m_root + ":99990101000000042:3", m_root + ":99990101000000043:3"}));
    // The capture run left a manifest in the root; reading it back shows that the scene and frame
    // count were saved with the captures.
    SceneManifestData data;
    std::string error;
    ASSERT_EQ(SceneManifest::Read(m_root, data, error), 0) << error;
    EXPECT_EQ(data.scene.width, 16u);
    EXPECT_EQ(data.frames, 3u);
    // Captures of another scene would make the root's pictures wrong.
    options.seed = 2;
    // Only the seed changed: size and frame count still match the manifest, so the seed alone is
    // enough to make it another scene.
    EXPECT_EQ(Run(options, &store), 1);
    EXPECT_NE(m_err.str().find("holds captures of another scene"), std::string::npos) << m_err.str();
}

TEST_F(HostProgramTest, RefusalsNameTheReason)
{
    FakeCaptureStore store;
    struct Case {
        HostOptions options;
        ICaptureStore *store;
        const char *says;
    };
    // Each set of options below is wrong in one way, so the message found for it can come from one
    // check only.
    HostOptions missingRoot = Options(HostCommand::PROCESS);
    missingRoot.root = m_root + "/nope";
    HostOptions usedDemoRoot = Options(HostCommand::DEMO);
    usedDemoRoot.root = m_root + "/used";
    // This one file makes the directory unfit twice: it is not fresh for a demo, and it has no
    // stage directories for processing.
    WriteFile("/used/something", "x");
    // A directory with files but without stage directories is not a device
    // root: the service would make its folders among someone's files.
    HostOptions unrelatedRoot = Options(HostCommand::PROCESS);
    unrelatedRoot.root = m_root + "/used";
    HostOptions noWriter = Options(HostCommand::CAPTURE);
    MakeDir("/empty");
    HostOptions badLimit = Options(HostCommand::PROCESS);
    // An empty directory is accepted as a root. With the 4096 byte limit, which is no multiple of
    // 1 GiB, the run is refused for the limit; without it the same root gets as far as loading the
    // library. The limit is therefore checked before the load.
    badLimit.root = m_root + "/empty";
    badLimit.storageLimitSet = true;
    badLimit.storageLimit = 4096;
    HostOptions noLibrary = Options(HostCommand::PROCESS);
    noLibrary.root = m_root + "/empty";
    const Case cases[] = {
        {missingRoot, &store, "is not a directory"},
        {usedDemoRoot, &store, "a demo needs a fresh root"},
        {unrelatedRoot, &store, "holds no stage directories"},
        {noWriter, nullptr, "no capture writer"},
        {badLimit, &store, "counts whole GiB"},
        {noLibrary, &store, "cannot load /nonexistent/libimage_enhance.so"},
    };
    for (const Case &c : cases) {
        // Emptied for each case, so that a message from an earlier case cannot satisfy this one.
        m_err.str("");
        EXPECT_EQ(Run(c.options, c.store), 1) << c.says;
        EXPECT_NE(m_err.str().find(c.says), std::string::npos) << c.says << ": " << m_err.str();
    }
    // Five of the six cases had a usable store, and none of them reached the point of writing a
    // capture.
    EXPECT_TRUE(store.m_stored.empty());
}

// A trace that cannot be written is refused before the run touches the root
// (a demo's root is not even made), and a file that is there stays as it was.
TEST_F(HostProgramTest, TraceIsCheckedBeforeAnythingIsTouched)
{
    const std::string taken = m_root + "/taken.json";
    WriteFile("/taken.json", "mine");
    WriteFile("/notes.events", "mine too");
    MakeDir("/folder");
    MakeDir("/device");
    struct Case {
        std::string trace;
        const char *says;
    };
    // Covers an existing file, an existing directory, a parent directory that is not there, and a
    // path with no file name at its end.
    const Case cases[] = {
        {taken, "exists already"},
        {m_root + "/folder", "exists already"},
        {m_root + "/missing/trace.json", "cannot make"},
        {m_root + "/", "expected the name of a new file"},
    };
    for (HostCommand command : {HostCommand::DEMO, HostCommand::PROCESS}) {
        for (const Case &c : cases) {
            HostOptions options = Options(command);
            // The demo root does not exist and must not be made; the process root exists, is empty
            // and must stay so. Both are checked after each of the eight runs.
            options.root = m_root + (command == HostCommand::DEMO ? "/demo" : "/device");
            options.trace = c.trace;
            FakeCaptureStore store;
            m_err.str("");
            EXPECT_EQ(Run(options, &store), 1) << c.trace;
            EXPECT_NE(m_err.str().find(c.says), std::string::npos) << c.trace << ": " << m_err.str();
            EXPECT_FALSE(std::filesystem::exists(m_root + "/demo")) << c.trace;
            EXPECT_TRUE(std::filesystem::is_empty(m_root + "/device")) << c.trace;
        }
    }
    EXPECT_EQ(ReadFile("/taken.json"), "mine");
    EXPECT_EQ(ReadFile("/notes.events"), "mine too");
    // Nothing of the refused runs stays: no working file beside the trace.
    size_t entries = 0;
    for (const auto &entry : std::filesystem::directory_iterator(m_root)) {
        (void)entry;
        ++entries;
    }
    // The four are taken.json, notes.events, folder and device, all made by the test itself.
    EXPECT_EQ(entries, 4u);

    // A trace inside the demo's fresh root does not make the root used.
    HostOptions inside = Options(HostCommand::DEMO);
    inside.root = m_root + "/fresh";
    MakeDir("/fresh");
    inside.trace = m_root + "/fresh/trace.json";
    m_err.str("");
    // Without a store the run stops at the missing writer, which is past the check for a fresh
    // root. The second run, with a store, gets on to the library, so the first one left nothing
    // that makes the root count as used.
    EXPECT_EQ(Run(inside, nullptr), 1);
    EXPECT_NE(m_err.str().find("no capture writer"), std::string::npos) << m_err.str();
    FakeCaptureStore store;
    m_err.str("");
    EXPECT_EQ(Run(inside, &store), 1);
    EXPECT_NE(m_err.str().find("cannot load"), std::string::npos) << m_err.str();
}

TEST_F(HostProgramTest, DemoWithoutRootOrDefaultRootAsksForOneAndTouchesNothing)
{
    FakeCaptureStore store;
    m_defaultRoot.clear();
    HostOptions options = Options(HostCommand::DEMO);
    options.root.clear();
    const std::filesystem::path cwd = std::filesystem::current_path();
    // Working inside the empty test directory means that anything made relative to the current
    // directory would show up there. The current directory belongs to the whole process, so the
    // results are kept in locals and the old directory is restored before the checks.
    std::filesystem::current_path(m_root);
    const int code = Run(options, &store);
    const bool emptyAfter = std::filesystem::is_empty(m_root);
    std::filesystem::current_path(cwd);
    EXPECT_EQ(code, 1);
    EXPECT_NE(m_err.str().find("demo needs --root DIR"), std::string::npos) << m_err.str();
    EXPECT_TRUE(emptyAfter);
    EXPECT_TRUE(store.m_stored.empty());
}

TEST_F(HostProgramTest, DeviceConditionsAreWrittenWhereTheServiceReadsThem)
{
    std::string error;
    ASSERT_EQ(DeviceSetup::WriteThermal(m_root, 8, error), 0) << error;
    // Level 8 sits in bits 4 to 7.
    EXPECT_EQ(ReadFile(DeviceSetup::THERMAL_NODE), "guard thermal:[128]\n");
    WriteFile(DeviceSetup::PARAMETER_FILE, "# comment\nother.key=1\nvendor.camera.debug.stage.maxsize = 9\n");
    // The existing line is replaced where it stands and loses the spaces around its equals sign;
    // the comment and the other key are kept. 2ull << 30 bytes is written as 2, while one byte
    // over 1 GiB cannot be written as a whole number and is refused.
    ASSERT_EQ(DeviceSetup::SetStorageLimit(m_root, 2ull << 30, error), 0) << error;
    EXPECT_EQ(ReadFile(DeviceSetup::PARAMETER_FILE), "# comment\nother.key=1\nvendor.camera.debug.stage.maxsize=2\n");
    EXPECT_EQ(DeviceSetup::SetStorageLimit(m_root, (1ull << 30) + 1, error), -1);
}

TEST_F(HostProgramTest, ManifestsFromElsewhereAreRefused)
{
    // In turn: an empty file, an array instead of an object, missing fields, text that is not
    // JSON, an unknown format, a width above the 32-bit maximum of 4294967295, and a frame count
    // of 0. The error string is new for each text, so a message must come from that very read.
    const char *bad[] = {"",
                         "[]",
                         "{\"width\":16}",
                         "not json",
                         R"({"width":16,"height":8,"frames":3,"seed":1,"noise":5,"format":"rgb"})",
                         R"({"width":99999999999,"height":8,"frames":3,"seed":1,"noise":5,"format":"grey8"})",
                         R"({"width":16,"height":8,"frames":0,"seed":1,"noise":5,"format":"grey8"})"};
    for (const char *text : bad) {
        WriteFile(SceneManifest::PATH, text);
        SceneManifestData data;
        std::string error;
        EXPECT_EQ(SceneManifest::Read(m_root, data, error), -1) << text;
        EXPECT_FALSE(error.empty());
    }
}

}  // namespace
}  // namespace enhancehost
