/*
 * Checks the messages sent back to callers at the level of bytes. The first test fixes the field
 * offsets, the second runs the builders and uses ExpectZeroOutside to show that no stray byte gets
 * into a payload, and the third compares the builders that choose a kind by request type with the
 * builders for one kind. The byte ranges in the second test repeat the offsets of the first, so a
 * change of layout has to be made in both.
 */
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <vector>

#include "common/QIRMessage.h"

namespace {

// Every payload byte that a kind does not use stays zero.
void ExpectZeroOutside(const QIRMsgDescriptor &msg, const std::vector<std::pair<size_t, size_t>> &used)
{
    const auto *bytes = reinterpret_cast<const unsigned char *>(&msg.payload);
    for (size_t i = 0; i < sizeof(msg.payload); ++i) {
        bool inUse = false;
        for (const auto &range : used) {
            // A range is an offset and a length, with its end left out: {8, 4} covers bytes 8 to
            // 11. Ranges may come in any order.
            inUse = inUse || (i >= range.first && i < range.first + range.second);
        }
        if (!inUse) {
            EXPECT_EQ(bytes[i], 0u) << "payload byte " << i << " of kind " << static_cast<uint32_t>(msg.msgType);
        }
    }
}

TEST(QIRMessageTest, PayloadLayout)
{
    EXPECT_EQ(offsetof(QIRMsgError, requestId), 0u);
    EXPECT_EQ(offsetof(QIRMsgError, errorCode), 8u);
    // The id starts at 8 although the request type before it takes 4 bytes, which leaves bytes 4
    // to 7 as a gap.
    EXPECT_EQ(offsetof(QIRMsgVidError, requestId), 8u);
    EXPECT_EQ(offsetof(QIRMsgVidError, errorCode), 16u);
    EXPECT_EQ(offsetof(QIRMsgProcessDone, outputFormat), 8u);
    EXPECT_EQ(offsetof(QIRMsgProcessDone, outputSize), 16u);
    EXPECT_EQ(offsetof(QIRMsgProcessDone, outputId), 24u);
    EXPECT_EQ(offsetof(QIRMsgProcessDone, isDegradedImage), 32u);
    EXPECT_EQ(offsetof(QIRMsgFlashState, status), 4u);
    EXPECT_EQ(offsetof(QIRMsgRequestRemoved, fromCloud), 8u);
    // The enums have to stay 4 bytes wide, or the fields behind them could move.
    EXPECT_EQ(sizeof(QIRMsgType), 4u);
    EXPECT_EQ(sizeof(ErrorCode), 4u);
}

TEST(QIRMessageTest, BuildersFillTheirFieldsAndZeroTheRest)
{
    auto error = QIRMsgDescriptor::MakeError(77, ErrorCode::TIMEOUT, "timeout77");
    EXPECT_EQ(error.msgType, QIRMsgType::ERROR);
    EXPECT_EQ(error.payload.error.requestId, 77u);
    EXPECT_EQ(error.payload.error.errorCode, ErrorCode::TIMEOUT);
    EXPECT_EQ(error.msgInfo, "timeout77");
    // The id fills bytes 0 to 7 and the code bytes 8 to 11, so everything from byte 12 on has to
    // be zero.
    ExpectZeroOutside(error, {{0, 8}, {8, 4}});

    auto vid = QIRMsgDescriptor::MakeVidError(5, ErrorCode::ABORT);
    EXPECT_EQ(vid.msgType, QIRMsgType::VID_ERROR);
    EXPECT_EQ(vid.payload.vidError.reqType, QIRReqType::VID);
    // The gap in bytes 4 to 7 is not listed and is therefore checked for zero as well.
    ExpectZeroOutside(vid, {{0, 4}, {8, 8}, {16, 4}});

    QIRMsgProcessDone done{};
    std::memset(&done, 0xAB, sizeof(done));  // padding of the source must not leak into the message
    // The fields are set after the fill, so 0xAB is left only in the bytes that belong to no
    // field.
    done.uuid = 1;
    done.outputFormat = 2;
    done.outputSize = 3;
    done.outputId = 4;
    done.isDegradedImage = true;
    auto doneMsg = QIRMsgDescriptor::MakeProcessDone(done);
    EXPECT_EQ(doneMsg.msgInfo, "ack jpeg request done");
    EXPECT_EQ(doneMsg.payload.processDone.outputId, 4u);
    // Bytes 12 to 15, behind the 4-byte format, and those from 33 on, behind the flag, are where
    // 0xAB would show if the builder copied the source as a block.
    ExpectZeroOutside(doneMsg, {{0, 8}, {8, 4}, {16, 8}, {24, 8}, {32, 1}});

    auto flash = QIRMsgDescriptor::MakeFlashState(QIRReqType::CAP, 2);
    EXPECT_EQ(flash.msgInfo, "Flash_state");
    ExpectZeroOutside(flash, {{0, 4}, {4, 4}});

    auto removed = QIRMsgDescriptor::MakeRequestRemoved(9, 1);
    EXPECT_EQ(removed.msgInfo, "");
    ExpectZeroOutside(removed, {{0, 8}, {8, 4}});

    EXPECT_EQ(QIRMsgDescriptor::MakeThermalState(2).msgInfo, "Thermal_status");
    EXPECT_EQ(QIRMsgDescriptor::MakeIpsState(1).msgInfo, "IPSState");
    EXPECT_EQ(QIRMsgDescriptor::MakeDpsState(1).msgInfo, "DPS_state");
    EXPECT_EQ(QIRMsgDescriptor::MakeRegisterService().msgInfo, "RegisterService");
    // With no ranges at all, the whole payload has to be zero.
    ExpectZeroOutside(QIRMsgDescriptor::MakeRegisterService(), {});
    ExpectZeroOutside(QIRMsgDescriptor::MakeProcessPendingImages(), {});
    EXPECT_EQ(QIRMsgDescriptor::MakeVidProcessDone({1, 0, 0}).msgInfo, "ack vid request done");
}

// The kind follows the request's type; a type that is not video (even one
// no enumerator names) gets the capture kind.
TEST(QIRMessageTest, ErrorAndRemovalKindFollowTheRequestType)
{
    struct Case {
        QIRReqType type;
        QIRMsgType error;
        QIRMsgType removed;
    };
    const Case cases[] = {
        {QIRReqType::CAP, QIRMsgType::ERROR, QIRMsgType::REQUEST_REMOVED},
        {QIRReqType::VID, QIRMsgType::VID_ERROR, QIRMsgType::VID_REQUEST_REMOVED},
        {static_cast<QIRReqType>(7), QIRMsgType::ERROR, QIRMsgType::REQUEST_REMOVED},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(static_cast<uint32_t>(c.type));
        const QIRMsgDescriptor error = QIRMsgDescriptor::MakeErrorFor(c.type, 9, ErrorCode::TIMEOUT, "timeout9");
        // The expected message comes from the builder for the one kind, so its fields need not be
        // listed again here.
        const QIRMsgDescriptor expected = c.error == QIRMsgType::VID_ERROR
                                              ? QIRMsgDescriptor::MakeVidError(9, ErrorCode::TIMEOUT, "timeout9")
                                              : QIRMsgDescriptor::MakeError(9, ErrorCode::TIMEOUT, "timeout9");
        EXPECT_EQ(error.msgType, c.error);
        EXPECT_EQ(error.msgInfo, "timeout9");
        // Comparing raw memory works only because the builders zero the gaps too; with leftover
        // bytes in them, equal messages could differ.
        EXPECT_EQ(std::memcmp(&error.payload, &expected.payload, sizeof(error.payload)), 0);

        const QIRMsgDescriptor removed = QIRMsgDescriptor::MakeRemovedFor(c.type, 9);
        // The capture builder takes a second argument, and MakeRemovedFor has to give the same
        // bytes as a call with 0. The video builder has no such argument here.
        const QIRMsgDescriptor expectedRemoved = c.removed == QIRMsgType::VID_REQUEST_REMOVED
                                                     ? QIRMsgDescriptor::MakeVidRequestRemoved(9)
                                                     : QIRMsgDescriptor::MakeRequestRemoved(9, 0);
        EXPECT_EQ(removed.msgType, c.removed);
        EXPECT_EQ(std::memcmp(&removed.payload, &expectedRemoved.payload, sizeof(removed.payload)), 0);
    }
}

TEST(QIRMessageTest, CallbackIsEmptyWhenDefaultBuilt)
{
    QIRMsgCallback cb;
    EXPECT_FALSE(cb);
    SchedulerCtrlerCallback pair;
    // Both callbacks of the pair start empty, so each needs its own check before it is called.
    EXPECT_FALSE(pair.DPSMessageCb);
    EXPECT_FALSE(pair.IPSMessageCb);
}

}  // namespace
