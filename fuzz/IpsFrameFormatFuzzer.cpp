// Fuzz target: the reference server's stored frame format. The input is
// parsed as a stored frame and handed to the server's DeserializeFrame.
// Besides memory safety (the sanitizers) it checks that an accepted frame
// is written back byte for byte by the format's writer, that its payload
// lies inside the input, and that the server accepts exactly what the
// parser accepts and points its frame at the payload in the input. Its
// outcome: the frame accepted (format, size, payload digest) or "refused".
// The reference server is a library of its own with its own log, which
// writes a refusal line to stderr for nearly every input; run it quiet:
//   IPS_LOG_LEVEL=none scripts/fuzz.sh IpsFrameFormat 600

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "fuzz/FuzzOutcome.h"
#include "fuzz/FuzzSupport.h"
#include "host/ips-server/IpsFrame.h"
#include "host/ips-server/IpsFrameFormat.h"
#include "host/ips-server/IpsServer.h"
#include "host/ips-server/IpsServerControl.h"

namespace {

using ImageEnhance::IpsFrameFormat;
using ImageEnhance::IpsFrameHeader;

void CheckAccepted(const uint8_t *bytes, size_t size, const IpsFrameHeader &header, const uint8_t *payload)
{
    if (payload != bytes + ImageEnhance::IPS_FRAME_HEADER_SIZE ||
        header.payloadSize != size - ImageEnhance::IPS_FRAME_HEADER_SIZE) {
        std::abort();
    }
    const auto format = static_cast<ImageEnhance::IpsPixelFormat>(header.format);
    const std::vector<uint8_t> pixels(payload, payload + header.payloadSize);
    const std::vector<uint8_t> written = IpsFrameFormat::Write(format, header.width, header.height, pixels);
    if (written.size() != size || std::memcmp(written.data(), bytes, size) != 0) {
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    fuzzsupport::FuzzRoot::Get();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // An exact-size copy, so that a read one byte past the end is caught.
    std::unique_ptr<uint8_t[]> bytes(new uint8_t[size == 0 ? 1 : size]);
    if (size != 0) {
        std::memcpy(bytes.get(), data, size);
    }
    IpsFrameHeader header;
    const uint8_t *payload = nullptr;
    const int32_t parsed = IpsFrameFormat::Parse(bytes.get(), size, header, payload);
    if (parsed == 0) {
        CheckAccepted(bytes.get(), size, header, payload);
        fuzzsupport::Outcome() = "accepted format " + std::to_string(header.format) + " " +
                                 std::to_string(header.width) + "x" + std::to_string(header.height) + " payload " +
                                 std::to_string(header.payloadSize) + ":" +
                                 fuzzsupport::Digest(payload, header.payloadSize);
    } else if (parsed != -1 || payload != nullptr) {
        std::abort();
    } else {
        fuzzsupport::Outcome() = "refused";
    }

    // The server's call log would grow with every input.
    ImageEnhance::IpsServerControl::Reset();
    constexpr int32_t DEVICE = 3;
    std::shared_ptr<ImageEnhance::IpsFrame> frame;
    const ImageEnhance::IpsFrameAddr addr{reinterpret_cast<uint64_t>(bytes.get()), size};
    const int32_t ret = ImageEnhance::IpsServer::GetInstance()->DeserializeFrame(addr, DEVICE, frame);
    if ((ret == 0) != (parsed == 0) || (frame != nullptr) != (ret == 0)) {
        std::abort();
    }
    if (frame != nullptr &&
        (frame->Width() != header.width || frame->Height() != header.height || frame->DeviceId() != DEVICE ||
         static_cast<uint32_t>(frame->Format()) != header.format || frame->Size() != header.payloadSize ||
         frame->Data() != payload)) {
        std::abort();
    }
    return 0;
}
