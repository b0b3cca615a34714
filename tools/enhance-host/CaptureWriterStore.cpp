#include "tools/enhance-host/CaptureWriterStore.h"

#include "platform/DeviceRoot.h"
#include "tools/capture-writer/CaptureWriter.h"
#include "tools/enhance-host/RequestIds.h"
#include "tools/enhance-host/SyntheticScene.h"

namespace enhancehost {

int32_t CaptureWriterStore::Store(const std::string &root, uint64_t requestId, const SyntheticScene &scene,
                                  uint32_t frames, std::string &error)
{
    // The writer resolves its device paths against the process's root; the
    // library loaded later finds the same root through the environment.
    platform::DeviceRoot::Set(root);
    if (root != m_root) {
        m_root = root;
        m_nextBufferId = RequestIds::FirstFreeBufferId(root);
    }
    if (m_nextBufferId == 0 || m_nextBufferId > UINT64_MAX - frames) {
        error = "no buffer ids are left above those stored under " + root;
        return -1;
    }
    const SceneSettings &settings = scene.Settings();
    capturewriter::CaptureOptions options;
    options.requestId = requestId;
    options.width = settings.width;
    options.height = settings.height;
    options.format =
        settings.format == SceneFormat::NV21 ? ImageEnhance::IpsPixelFormat::NV21 : ImageEnhance::IpsPixelFormat::GREY8;
    options.frameCount = frames;
    options.firstBufferId = m_nextBufferId;
    // Frame by frame: a capture of many large frames is never held whole.
    options.pixelSource = [&scene, requestId](uint32_t index) { return scene.NoisyFrame(requestId, index).pixels; };
    options.keepPixels = false;
    capturewriter::WrittenCapture written;
    if (capturewriter::CaptureWriter::Write(options, written) != 0) {
        error = "cannot store its " + std::to_string(frames) + " frames of " + std::to_string(settings.width) + "x" +
                std::to_string(settings.height) + " under " + root + ": " + written.error;
        return -1;
    }
    m_nextBufferId += frames;
    return 0;
}

}  // namespace enhancehost
