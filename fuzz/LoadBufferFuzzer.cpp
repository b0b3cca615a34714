// Fuzz target: the request store's stored-file loader on an arbitrary file.
// The input is written as an extra buffer file into a temporary device root
// and loaded. Besides memory safety (the sanitizers) it checks that a load
// succeeds exactly for the valid files (non-empty, stored length N not 0 and
// smaller than the file, the file holding all N payload bytes), that the
// loaded bytes are the file's payload, and that a refused file keeps no
// camera buffer alive. The model reads the stored length itself, 8 bytes
// lowest first as the host writes them. Its outcome: "loaded N bytes" or
// "refused".

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>

#include "fuzz/FuzzOutcome.h"
#include "fuzz/FuzzSupport.h"
#include "host/CameraBuffer.h"
#include "request/BufferInfo.h"
#include "request/RequestData.h"
#include "stage/StagePaths.h"

namespace {

constexpr uint64_t FILE_ID = 1;

uint64_t StoredLength(const uint8_t *data, size_t size)
{
    if (size < 8) {
        return 0;
    }
    uint64_t length = 0;
    for (size_t i = 0; i < 8; ++i) {
        length |= static_cast<uint64_t>(data[i]) << (8 * i);
    }
    return length;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzzsupport::FuzzRoot::Get().WriteFile(PP_EXTRA_PATH + std::to_string(FILE_ID), data, size);

    const uint64_t liveBefore = YxCamera::CameraBufferInterface::LiveBufferCount();
    const uint64_t n = StoredLength(data, size);
    const bool valid = n != 0 && n < size && n <= size - 8;
    {
        BufferInfo out;
        int32_t ret = RequestData::LoadBufferImpl(FILE_ID, LoadBufferInfo{PP_EXTRA_PATH, "ExtraBuffer"}, out);
        if ((ret == 0) != valid) {
            std::abort();
        }
        fuzzsupport::Outcome() = ret == 0 ? "loaded " + std::to_string(n) + " bytes" : "refused";
        if (ret == 0) {
            if (out.size != n || out.addr == nullptr || out.buffer == nullptr || out.id != FILE_ID ||
                std::memcmp(out.addr, data + 8, n) != 0) {
                std::abort();
            }
        } else if (out.buffer != nullptr || YxCamera::CameraBufferInterface::LiveBufferCount() != liveBefore) {
            std::abort();
        }
    }
    if (YxCamera::CameraBufferInterface::LiveBufferCount() != liveBefore) {
        std::abort();
    }
    return 0;
}
