/*
 * Checks how CameraBufferInterface hands out buffers, counts them, refuses bad requests and reuses
 * large released blocks. Buffers are held by shared_ptr, and the live counters fall when the last
 * reference goes. The counters, the size limit and the pool capacity are reached through static
 * calls, so they belong to the process and not to one test. A test that changes a setting
 * therefore affects later ones until it is set again, and a buffer left alive would disturb the
 * checks that expect a count of 0.
 */
#include "host/CameraBuffer.h"

#include <gtest/gtest.h>

#include <cstring>

#include "tests/support/DeviceTest.h"

namespace YxCamera {
namespace {

class CameraBufferTest : public testsupport::DeviceTest {
protected:
    // The size limit would otherwise outlast the test that lowered it and make later allocations
    // in the same process fail.
    void TearDown() override
    {
        CameraBufferInterface::ResetSizeLimit();
        DeviceTest::TearDown();
    }
};

TEST_F(CameraBufferTest, BufferIsAlignedAndWritable)
{
    std::shared_ptr<ICameraBuffer> buffer = CameraBufferInterface::AllocCamBuffer(1000, 1, 257, 2049, "RequestData");
    ASSERT_NE(buffer, nullptr);
    EXPECT_EQ(buffer->GetBufferSize(), 1000u);
    auto *bytes = static_cast<uint8_t *>(buffer->GetVirtualAddress());
    ASSERT_NE(bytes, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(bytes) % 64, 0u);
    // The physical address is expected to be the virtual address as a number, not a separate
    // mapping.
    EXPECT_EQ(buffer->GetPhyAddress(), static_cast<uint64_t>(reinterpret_cast<uintptr_t>(bytes)));
    std::memset(bytes, 0xAB, 1000);
    EXPECT_EQ(bytes[999], 0xAB);
}

TEST_F(CameraBufferTest, MemoryIsReleasedWithTheLastReference)
{
    // Taken as a baseline, so the checks below measure only what this test adds.
    const uint64_t buffersBefore = CameraBufferInterface::LiveBufferCount();
    const uint64_t bytesBefore = CameraBufferInterface::LiveByteCount();
    std::shared_ptr<ICameraBuffer> first = CameraBufferInterface::AllocCamBuffer(4096, 1, 257, 2049, "ExtraBuffer");
    // The fourth argument needs more than 32 bits here: 0x100000801 is 2049 plus 2^32.
    std::shared_ptr<ICameraBuffer> second =
        CameraBufferInterface::AllocCamBuffer(100, 1, 257, 0x100000801, "CloudFile");
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(CameraBufferInterface::LiveBufferCount(), buffersBefore + 2);
    // 4096 + 100: the requested sizes are counted, without rounding for alignment.
    EXPECT_EQ(CameraBufferInterface::LiveByteCount(), bytesBefore + 4196);

    std::shared_ptr<ICameraBuffer> holder = first;
    first.reset();
    EXPECT_EQ(CameraBufferInterface::LiveBufferCount(), buffersBefore + 2);  // still held
    holder.reset();
    EXPECT_EQ(CameraBufferInterface::LiveBufferCount(), buffersBefore + 1);
    EXPECT_EQ(CameraBufferInterface::LiveByteCount(), bytesBefore + 100);
    second.reset();
    EXPECT_EQ(CameraBufferInterface::LiveBufferCount(), buffersBefore);
    EXPECT_EQ(CameraBufferInterface::LiveByteCount(), bytesBefore);
}

TEST_F(CameraBufferTest, RefusedAllocationsGiveAnEmptyPointerAndHoldNothing)
{
    CameraBufferInterface::SetSizeLimit(1024);
    struct Case {
        uint64_t size;
        uint32_t count;
    };
    // With a limit of 1024, 1025 is one byte over, and 600 is refused because two of them make
    // 1200. A size or a count of zero is refused as well.
    const Case refused[] = {{0, 1}, {16, 0}, {1025, 1}, {600, 2}, {UINT64_MAX, 1}};
    for (const Case &c : refused) {
        SCOPED_TRACE(c.size);
        EXPECT_EQ(CameraBufferInterface::AllocCamBuffer(c.size, c.count, 257, 2049, "ExtraBuffer"), nullptr);
    }
    EXPECT_EQ(CameraBufferInterface::LiveBufferCount(), 0u);
    // The limit is inclusive: exactly 1024 bytes still fit.
    std::shared_ptr<ICameraBuffer> atCap = CameraBufferInterface::AllocCamBuffer(1024, 1, 257, 2049, "ExtraBuffer");
    ASSERT_NE(atCap, nullptr);
    EXPECT_EQ(atCap->GetBufferSize(), 1024u);

    // Sizes are reported in 32 bits, so no cap lets a larger buffer through.
    CameraBufferInterface::SetSizeLimit(UINT64_MAX);
    // 2^32 is the first size that 32 bits cannot hold; cut to 32 bits it would read as 0.
    EXPECT_EQ(CameraBufferInterface::AllocCamBuffer(uint64_t{1} << 32, 1, 257, 2049, "ExtraBuffer"), nullptr);
}

}  // namespace
}  // namespace YxCamera

namespace {

TEST(CameraBufferPoolTest, LargeReleasedBlocksAreReusedWithinTheCapacity)
{
    using YxCamera::CameraBufferInterface;
    CameraBufferInterface::SetPoolCapacity(8ULL << 20);
    void *first = nullptr;
    {
        auto buffer = CameraBufferInterface::AllocCamBuffer(3u << 20, 1, 257, 2049, "ExtraBuffer");
        ASSERT_NE(buffer, nullptr);
        first = buffer->GetVirtualAddress();
    }
    EXPECT_EQ(CameraBufferInterface::LiveBufferCount(), 0u);
    // The block has left the live count but its memory is kept, so the two counters never cover it
    // at once.
    EXPECT_EQ(CameraBufferInterface::PooledByteCount(), 3u << 20);
    // A load of about the same size takes the kept block.
    auto again = CameraBufferInterface::AllocCamBuffer((3u << 20) - 100, 1, 257, 2049, "ExtraBuffer");
    ASSERT_NE(again, nullptr);
    // The old address is only compared, never read through, since its buffer is already gone.
    EXPECT_EQ(again->GetVirtualAddress(), first);
    // The size reported is the one asked for, although the block behind it is 100 bytes larger.
    EXPECT_EQ(again->GetBufferSize(), (3u << 20) - 100);
    EXPECT_EQ(CameraBufferInterface::PooledByteCount(), 0u);
    again.reset();
    // Beyond the capacity released blocks are freed, and a capacity of 0 frees what is kept.
    auto big = CameraBufferInterface::AllocCamBuffer(9u << 20, 1, 257, 2049, "ExtraBuffer");
    big.reset();
    // The 9 MiB block exceeds the 8 MiB capacity and is not kept, nor does it push out the 3 MiB
    // block returned just before.
    EXPECT_EQ(CameraBufferInterface::PooledByteCount(), 3u << 20);
    CameraBufferInterface::SetPoolCapacity(0);
    EXPECT_EQ(CameraBufferInterface::PooledByteCount(), 0u);
    // Small blocks are never kept.
    CameraBufferInterface::SetPoolCapacity(8ULL << 20);
    CameraBufferInterface::AllocCamBuffer(4096, 1, 257, 2049, "RequestData").reset();
    EXPECT_EQ(CameraBufferInterface::PooledByteCount(), 0u);
}

}  // namespace
