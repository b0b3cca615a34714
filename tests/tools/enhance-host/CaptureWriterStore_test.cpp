#include "tools/enhance-host/CaptureWriterStore.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "host/ips-server/IpsFrameFormat.h"
#include "stage/StoredFileReader.h"
#include "tests/support/DeviceTest.h"
#include "tools/capture-writer/CaptureWriter.h"
#include "tools/enhance-host/SyntheticScene.h"

namespace enhancehost {
namespace {

class CaptureWriterStoreTest : public testsupport::DeviceTest {
protected:
    static SceneSettings Settings(SceneFormat format)
    {
        SceneSettings settings;
        settings.width = 16;
        settings.height = 8;
        settings.format = format;
        settings.noise = 12.0;
        settings.seed = 3;
        return settings;
    }
};

TEST_F(CaptureWriterStoreTest, StoresTheScenesNoisyFramesUnderTheRecord)
{
    for (SceneFormat format : {SceneFormat::GREY8, SceneFormat::NV21}) {
        SCOPED_TRACE(format == SceneFormat::NV21 ? "nv21" : "grey8");
        SyntheticScene scene(Settings(format));
        CaptureWriterStore store;
        std::string error;
        const uint64_t requestId = format == SceneFormat::NV21 ? 8 : 7;
        ASSERT_EQ(store.Store(Root(), requestId, scene, 3, error), 0) << error;
        EXPECT_TRUE(std::filesystem::is_regular_file(Path(capturewriter::CaptureWriter::RecordPath(requestId))));
        // Buffer ids start above every buffer file in the root: the second
        // store finds the first one's three.
        const uint64_t first = format == SceneFormat::NV21 ? 4 : 1;
        for (uint32_t index = 0; index < 3; ++index) {
            const std::string path = Path(capturewriter::CaptureWriter::ExtraPath(first + index));
            std::vector<uint8_t> stored;
            ASSERT_TRUE(yx::StoredFileReader::Open(path).ReadPayload(stored)) << path;
            ImageEnhance::IpsFrameHeader header;
            const uint8_t *payload = nullptr;
            ASSERT_EQ(ImageEnhance::IpsFrameFormat::Parse(stored.data(), stored.size(), header, payload), 0);
            EXPECT_EQ(header.width, 16u);
            EXPECT_EQ(header.height, 8u);
            EXPECT_EQ(std::vector<uint8_t>(payload, payload + header.payloadSize),
                      scene.NoisyFrame(requestId, index).pixels);
        }
    }
}

TEST_F(CaptureWriterStoreTest, AFailedStoreSaysWhyAndLeavesNoRecord)
{
    // The capture request directory is taken by a file.
    WriteFile("/data/vendor/camera/ppdatas/request", "in the way");
    SyntheticScene scene(Settings(SceneFormat::GREY8));
    CaptureWriterStore store;
    std::string error;
    EXPECT_EQ(store.Store(Root(), 4, scene, 2, error), -1);
    EXPECT_NE(error.find(Root()), std::string::npos) << error;
    EXPECT_FALSE(std::filesystem::exists(Path("/data/vendor/camera/ppdatas/extra/1")));
}

// A root that holds another writer's request: its buffer ids are not ours to
// take, whatever our request ids are.
TEST_F(CaptureWriterStoreTest, BuffersGoAboveEveryBufferStoredBefore)
{
    const std::string theirs = capturewriter::CaptureWriter::ExtraPath(2001);
    WriteFile(theirs, "their frame");
    SyntheticScene scene(Settings(SceneFormat::GREY8));
    CaptureWriterStore store;
    std::string error;
    ASSERT_EQ(store.Store(Root(), 2, scene, 2, error), 0) << error;
    ASSERT_EQ(store.Store(Root(), 3, scene, 2, error), 0) << error;
    EXPECT_EQ(ReadFile(theirs), "their frame");
    for (uint64_t id : {2002u, 2003u, 2004u, 2005u}) {
        EXPECT_TRUE(std::filesystem::is_regular_file(Path(capturewriter::CaptureWriter::ExtraPath(id)))) << id;
    }
}

}  // namespace
}  // namespace enhancehost
