#include "tools/enhance-host/CaptureWriterStore.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "host/IpsFrameFormat.h"
#include "request/StoredFileReader.h"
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
        // The writer numbers a capture's frame buffers from requestId * 1000 + 1.
        for (uint32_t index = 0; index < 3; ++index) {
            const std::string path = Path(capturewriter::CaptureWriter::ExtraPath(requestId * 1000 + 1 + index));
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
    EXPECT_FALSE(std::filesystem::exists(Path("/data/vendor/camera/ppdatas/extra/4001")));
}

}  // namespace
}  // namespace enhancehost
