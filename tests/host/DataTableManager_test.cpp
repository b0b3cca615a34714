/*
 * Checks the typed store that DataTableManager keeps under HAL_PRIVATE_QIR tags. A write names its
 * element type and count, and both must fit what is declared for the tag; otherwise it returns
 * false, logs one error line and stores nothing. The metadata table has to be created before the
 * first write, which the fixture does for its tests, while the table-creation test starts from a
 * bare manager. The last test runs writers and a reader at once to show that a value is replaced
 * as a whole.
 */
#include "host/DataTableManager.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <thread>
#include <vector>

#include "tests/support/DeviceTest.h"

namespace HalCamera {
namespace {

// The size of the template argument is what gets checked against the tag, so this type must stay
// at 10 * 8 = 80 bytes for its writes to be accepted.
struct Record80 {
    uint64_t words[10];
};
static_assert(sizeof(Record80) == 80, "the load-request record is 80 bytes");

class DataTableManagerTest : public testsupport::DeviceTest {
protected:
    // A fatal failure here keeps the test body from running, so no test works on a manager without
    // its tables.
    void SetUp() override
    {
        DeviceTest::SetUp();
        ASSERT_TRUE(m_table.CreateMetaData("DefaultMeta"));
        ASSERT_TRUE(m_table.CreateCapability("DefaultCapability"));
    }

    DataTableManager m_table;
};

TEST_F(DataTableManagerTest, DeclaredTagsStoreAndReadBackTheirValues)
{
    Record80 record{};
    for (uint64_t i = 0; i < 10; ++i) {
        record.words[i] = 0x1000 + i;
    }
    EXPECT_TRUE(m_table.SetData<Record80>(HAL_PRIVATE_QIR_LOAD_REQUEST_INFO, record));
    // The id is too large for 32 bits, so a narrowed copy would not read back equal.
    EXPECT_TRUE(m_table.SetData<uint64_t>(HAL_PRIVATE_QIR_REQ_ID, 123456789012ull));
    EXPECT_TRUE(m_table.SetData<bool>(HAL_PRIVATE_QIR_LAST_DATA, true));
    EXPECT_TRUE(m_table.SetData<int32_t>(HAL_PRIVATE_QIR_AUX_VALUE, -7));
    // A second write replaces the value.
    EXPECT_TRUE(m_table.SetData<int32_t>(HAL_PRIVATE_QIR_AUX_VALUE, 42));

    Record80 readRecord{};
    uint64_t reqId = 0;
    bool last = false;
    int32_t aux = 0;
    ASSERT_TRUE(m_table.GetData<Record80>(HAL_PRIVATE_QIR_LOAD_REQUEST_INFO, &readRecord, 1));
    ASSERT_TRUE(m_table.GetData<uint64_t>(HAL_PRIVATE_QIR_REQ_ID, &reqId, 1));
    ASSERT_TRUE(m_table.GetData<bool>(HAL_PRIVATE_QIR_LAST_DATA, &last, 1));
    ASSERT_TRUE(m_table.GetData<int32_t>(HAL_PRIVATE_QIR_AUX_VALUE, &aux, 1));
    // The last word is checked because a copy that stopped short would miss it: 0x1000 + 9 =
    // 0x1009.
    EXPECT_EQ(readRecord.words[9], 0x1009u);
    EXPECT_EQ(reqId, 123456789012ull);
    EXPECT_TRUE(last);
    EXPECT_EQ(aux, 42);
    // The count is in elements, not bytes: one uint64_t gives 1.
    EXPECT_EQ(m_table.Count(HAL_PRIVATE_QIR_REQ_ID), 1u);
    // Accepted writes, the overwrite included, must not leave an error line.
    EXPECT_TRUE(m_log.Messages(platform::LOG_ERROR).empty());
}

TEST_F(DataTableManagerTest, WritesOutsideTheDeclarationAreRefusedWithTheFailureLine)
{
    const uint64_t values[2] = {1, 2};
    const uint32_t narrow = 5;
    const Record80 record{};
    // The write is kept as a function so that it runs inside the loop, after the log has been
    // cleared for its case. The lambdas refer to the locals above, which outlive the loop.
    struct Case {
        const char *what;
        std::function<bool()> write;
        const char *line;
    };
    const Case cases[] = {
        {"element size", [&] { return m_table.SetData<uint32_t>(HAL_PRIVATE_QIR_REQ_ID, &narrow, 1); },
         "set HAL_PRIVATE_QIR_REQ_ID with elemSize: 4, dim: 1 failed."},
        {"record size", [&] { return m_table.SetData<uint64_t>(HAL_PRIVATE_QIR_LOAD_REQUEST_INFO, values, 1); },
         "set HAL_PRIVATE_QIR_LOAD_REQUEST_INFO with elemSize: 8, dim: 1 failed."},
        {"count 0", [&] { return m_table.SetData<uint64_t>(HAL_PRIVATE_QIR_REQ_ID, values, 0); },
         "set HAL_PRIVATE_QIR_REQ_ID with elemSize: 8, dim: 0 failed."},
        {"above capacity", [&] { return m_table.SetData<uint64_t>(HAL_PRIVATE_QIR_REQ_ID, values, 2); },
         "set HAL_PRIVATE_QIR_REQ_ID with elemSize: 8, dim: 2 failed."},
        {"record above capacity",
         [&] { return m_table.SetData<Record80>(HAL_PRIVATE_QIR_LOAD_REQUEST_INFO, &record, 2); },
         "set HAL_PRIVATE_QIR_LOAD_REQUEST_INFO with elemSize: 80, dim: 2 failed."},
        {"bool as int", [&] { return m_table.SetData<uint32_t>(HAL_PRIVATE_QIR_LAST_DATA, narrow); },
         "set HAL_PRIVATE_QIR_LAST_DATA with elemSize: 4, dim: 1 failed."},
        {"aux as 64 bits", [&] { return m_table.SetData<uint64_t>(HAL_PRIVATE_QIR_AUX_VALUE, values[0]); },
         "set HAL_PRIVATE_QIR_AUX_VALUE with elemSize: 8, dim: 1 failed."},
        {"unknown tag", [&] { return m_table.SetData<uint64_t>(1, values[0]); },
         "set UNKNOWN_TAG with elemSize: 8, dim: 1 failed."},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Without this, lines from earlier cases would stay in the log, and the count of 1 could
        // not be pinned to the case at hand.
        m_log.Clear();
        EXPECT_FALSE(c.write());
        EXPECT_EQ(m_log.Count(platform::LOG_ERROR, c.line), 1u);
    }
    // Several of the refused writes aimed at this tag; a count of 0 shows that none left even a
    // partial value, and a read then fails too.
    EXPECT_EQ(m_table.Count(HAL_PRIVATE_QIR_REQ_ID), 0u);
    uint64_t out = 0;
    EXPECT_FALSE(m_table.GetData<uint64_t>(HAL_PRIVATE_QIR_REQ_ID, &out, 1));
}

// Built without the fixture, whose SetUp would already have created the tables.
TEST(DataTableManagerTables, WritesNeedTheirTableAndTablesAreCreatedOnce)
{
    testsupport::LogCapture log;
    DataTableManager table;
    // The type and count are right for the tag, as the same write succeeds at the end; only the
    // missing table makes it fail.
    EXPECT_FALSE(table.SetData<uint64_t>(HAL_PRIVATE_QIR_REQ_ID, 1));
    EXPECT_TRUE(log.Has(platform::LOG_ERROR, "set HAL_PRIVATE_QIR_REQ_ID with elemSize: 8, dim: 1 failed."));
    // An empty name is refused and does not use up the single creation, since the next call
    // succeeds.
    EXPECT_FALSE(table.CreateMetaData(""));
    EXPECT_TRUE(table.CreateMetaData("DefaultMeta"));
    EXPECT_FALSE(table.CreateMetaData("DefaultMeta"));
    // Written with no capability table present, so this tag depends on the metadata table alone.
    EXPECT_TRUE(table.SetData<uint64_t>(HAL_PRIVATE_QIR_REQ_ID, 1));
}

TEST_F(DataTableManagerTest, ConcurrentWritersAndReadersSeeWholeValues)
{
    // Every write stores a record whose ten words are equal; a reader must
    // never see a mix of two writes.
    std::atomic<bool> torn{false};
    std::vector<std::thread> threads;
    for (uint64_t t = 0; t < 2; ++t) {
        threads.emplace_back([this, t] {
            for (uint64_t i = 0; i < 2000; ++i) {
                Record80 record;
                for (uint64_t &word : record.words) {
                    // Writer 0 stores 0 to 1999 and writer 1 stores 100000 to 101999. The ranges
                    // do not meet and no value repeats, so words from two different writes always
                    // differ.
                    word = t * 100000 + i;
                }
                m_table.SetData<Record80>(HAL_PRIVATE_QIR_LOAD_REQUEST_INFO, record);
            }
        });
    }
    threads.emplace_back([this, &torn] {
        for (int i = 0; i < 2000; ++i) {
            Record80 record{};
            // The reader may start before either writer has stored a record, and then there is
            // nothing to compare yet.
            if (m_table.Count(HAL_PRIVATE_QIR_LOAD_REQUEST_INFO) == 0) {
                continue;
            }
            m_table.GetData<Record80>(HAL_PRIVATE_QIR_LOAD_REQUEST_INFO, &record, 1);
            for (uint64_t word : record.words) {
                if (word != record.words[0]) {
                    torn = true;
                }
            }
        }
    });
    // All threads use m_table, and the reader also uses the local flag, so they must end before
    // the verdict is read and the test returns.
    for (std::thread &thread : threads) {
        thread.join();
    }
    EXPECT_FALSE(torn);
}

}  // namespace
}  // namespace HalCamera
