#pragma once

// Fixture of the frame parser tests: requests whose data files are written
// under the test's device root with the project's frame writer.

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "common/QirDebugEnable.h"
#include "common/Singleton.h"
#include "serialize/FrameInflater.h"
#include "serialize/QireCaptureRequest.h"
#include "serialize/QireSerializeParser.h"
#include "serialize/SerializeFrameWriter.h"
#include "serialize/SerializeParserEngine.h"
#include "tests/support/DeviceTest.h"

namespace parsertest {

using ImageEnhance::QireCaptureRequest;
using ImageEnhance::SerializeFrameWriter;
using yx::BufferCompressType;
using yx::SerializeBufferType;
using Entry = std::shared_ptr<QireSerializeParser::SerializeFrameInfo>;

constexpr uint64_t T0 = 1000000;
constexpr uint64_t PERIOD = 33333;

inline std::string FrameBytes(unsigned int frame, size_t size)
{
    return SerializeFrameWriter::ImageLikeBytes(frame, size);
}

// A writer of `count` frames 0..count-1 at T0 + i * PERIOD + shift.
inline SerializeFrameWriter Frames(SerializeBufferType type, BufferCompressType compress, uint64_t id,
                                   unsigned int count, size_t size = 256, uint64_t shift = 0)
{
    SerializeFrameWriter writer(type, compress, id);
    for (unsigned int i = 0; i < count; ++i) {
        (void)writer.AddFrame(i, T0 + i * PERIOD + shift, FrameBytes(i + static_cast<unsigned int>(type) * 31, size));
    }
    return writer;
}

inline std::string Bytes(const std::shared_ptr<QirNormalBuffer> &buffer)
{
    if (buffer == nullptr || buffer->GetAddr() == nullptr) {
        return std::string();
    }
    return std::string(static_cast<const char *>(buffer->GetAddr()), buffer->GetSize());
}

inline std::string Bytes(const std::shared_ptr<YxCamera::ICameraBuffer> &buffer)
{
    if (buffer == nullptr) {
        return std::string();
    }
    return std::string(static_cast<const char *>(buffer->GetVirtualAddress()), buffer->GetBufferSize());
}

class ParserTest : public testsupport::DeviceTest {
protected:
    void SetUp() override
    {
        testsupport::DeviceTest::SetUp();
        // The debug switches are read on first use; their lines are not the parser's.
        (void)yx::Singleton<yx::QirDebugEnable>::GetInstance();
        m_log.Clear();
    }

    // Writes every writer's data file and returns the request indexing them.
    std::shared_ptr<QireCaptureRequest> Request(const std::vector<SerializeFrameWriter> &writers,
                                                uint32_t reqType = 1) const
    {
        auto request = std::make_shared<QireCaptureRequest>();
        request->m_reqType = reqType;
        request->SetFeatureId("video_hdr");
        std::vector<ImageEnhance::SerializeAuxInfo> infos;
        for (const auto &writer : writers) {
            infos.push_back(writer.GetAuxInfo());
            WriteFile(SerializeFrameWriter::DataFilePath(reqType, writer.GetAuxInfo().m_bufferId), writer.GetData());
        }
        request->SetSerializeInfos(infos);
        return request;
    }

    // Waits until the producer has queued `count` entries (true) or has
    // ended without them (false), so that a test never asks for an entry
    // that will not come: that ask would wait its full second.
    bool WaitForQueued(size_t count) const
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (std::chrono::steady_clock::now() < deadline) {
            if (CountPrefix("add serializeinfo succeed") + CountPrefix("add serializeFrameInfo succeed") >= count) {
                return true;
            }
            if (m_log.Count("frameInfo == nullptr is true, return -1!") +
                    m_log.Count("load raw serialize info failed") + m_log.Count("get frameVec is empty") !=
                0) {
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return false;
    }

    // The entry for `timestamp` once the producer queued `count` entries;
    // null at once when it ended before.
    Entry TakeWhenQueued(QireSerializeParser &parser, size_t count, uint64_t timestamp) const
    {
        return WaitForQueued(count) ? parser.GetDeSerializeInfo(1, timestamp) : nullptr;
    }

    size_t CountPrefix(const std::string &prefix) const
    {
        size_t n = 0;
        for (const auto &message : m_log.Messages()) {
            n += message.compare(0, prefix.size(), prefix) == 0 ? 1 : 0;
        }
        return n;
    }

    bool HasPrefix(const std::string &prefix) const { return CountPrefix(prefix) > 0; }
};

}  // namespace parsertest
