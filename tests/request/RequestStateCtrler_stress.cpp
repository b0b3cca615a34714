#include "request/RequestStateCtrler.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/Log.h"
#include "platform/Mutex.h"

namespace {

constexpr int ROUNDS = 2000;
constexpr auto GENEROUS = std::chrono::seconds(60);

// Holds the threads of one round until all of them are ready, so that their
// calls overlap as much as the scheduler lets them.
class StartGate {
public:
    explicit StartGate(int parties) : m_waiting(parties) {}

    bool ArriveAndWait()
    {
        platform::MutexLock lock(m_mutex);
        if (--m_waiting == 0) {
            m_cond.NotifyAll();
            return true;
        }
        const auto deadline = std::chrono::steady_clock::now() + GENEROUS;
        while (m_waiting > 0) {
            if (!m_cond.WaitUntil(lock, deadline) && m_waiting > 0) {
                return false;
            }
        }
        return true;
    }

private:
    platform::Mutex m_mutex;
    platform::CondVar m_cond;
    int m_waiting;
};

bool IsFinal(QIRMsgType type)
{
    return type == QIRMsgType::ERROR || type == QIRMsgType::VID_ERROR || type == QIRMsgType::PROCESS_DONE ||
           type == QIRMsgType::VID_PROCESS_DONE;
}

using Action = std::function<void(RequestStateCtrler &, const QIRMsgCallback &)>;

// Runs the actions on threads of their own against one controller, many
// times, and checks that every round sends exactly one final message.
void DriveConcurrently(QIRReqType type, bool startedBefore, const std::vector<Action> &actions)
{
    for (int round = 0; round < ROUNDS; ++round) {
        RequestStateCtrler ctrler(static_cast<uint64_t>(round), type);
        if (startedBefore) {
            ASSERT_TRUE(ctrler.ProcessStart());
        }
        std::atomic<int> finals{0};
        std::atomic<int> others{0};
        const QIRMsgCallback callback = [&finals, &others](const QIRMsgDescriptor &msg) {
            (IsFinal(msg.msgType) ? finals : others).fetch_add(1);
        };
        StartGate gate(static_cast<int>(actions.size()));
        std::atomic<bool> gateOk{true};
        std::vector<std::thread> threads;
        for (const Action &action : actions) {
            threads.emplace_back([&, action] {
                if (!gate.ArriveAndWait()) {
                    gateOk = false;
                }
                action(ctrler, callback);
            });
        }
        for (auto &thread : threads) {
            thread.join();
        }
        ASSERT_TRUE(gateOk.load());
        ASSERT_EQ(finals.load(), 1) << "round " << round << " ended in " << ToString(ctrler.GetState());
        ASSERT_EQ(others.load(), 0);
        ctrler.ChangeStateTo(RequestState::END, ErrorCode::NONE);
    }
}

class RequestStateCtrlerStress : public ::testing::Test {
protected:
    // Millions of transition lines would only slow the rounds down.
    void SetUp() override
    {
        m_saved = platform::Log::Threshold();
        platform::Log::SetThreshold(platform::LOG_FATAL);
    }
    void TearDown() override { platform::Log::SetThreshold(m_saved); }

    platform::LogLevel m_saved = platform::LOG_INFO;
};

const QIRMsgProcessDone DONE{1, 0, 100, 2, false};

// Result, abort and close race on a started request.
TEST_F(RequestStateCtrlerStress, ResultAbortAndCloseOnAStartedRequest)
{
    DriveConcurrently(QIRReqType::CAP, true,
                      {
                          [](RequestStateCtrler &c, const QIRMsgCallback &cb) { c.CallbackJpeg(cb, DONE); },
                          [](RequestStateCtrler &c, const QIRMsgCallback &cb) { c.Abort(cb); },
                          [](RequestStateCtrler &c, const QIRMsgCallback &cb) { c.DoCallback(cb); },
                      });
}

// The handler starts and closes the request while the server's result and an
// abort arrive on other threads.
TEST_F(RequestStateCtrlerStress, HandlerResultAndAbortOnAPendingRequest)
{
    DriveConcurrently(QIRReqType::CAP, false,
                      {
                          [](RequestStateCtrler &c, const QIRMsgCallback &cb) {
                              c.ProcessStart();
                              c.DoCallback(cb);
                          },
                          [](RequestStateCtrler &c, const QIRMsgCallback &cb) { c.CallbackJpeg(cb, DONE); },
                          [](RequestStateCtrler &c, const QIRMsgCallback &cb) { c.Abort(cb); },
                      });
}

// Close, start and result from separate threads, with a pause and an abort
// on top, for a video request.
TEST_F(RequestStateCtrlerStress, EveryOperationAtOnceOnAVideoRequest)
{
    const QIRMsgVidProcessDone vidDone{1, 0, 100};
    DriveConcurrently(
        QIRReqType::VID, false,
        {
            [](RequestStateCtrler &c, const QIRMsgCallback &cb) { c.DoCallback(cb); },
            [](RequestStateCtrler &c, const QIRMsgCallback &) { c.ProcessStart(); },
            [vidDone](RequestStateCtrler &c, const QIRMsgCallback &cb) { c.CallbackVidDone(cb, vidDone); },
            [](RequestStateCtrler &c, const QIRMsgCallback &cb) { c.Abort(cb); },
            [](RequestStateCtrler &c, const QIRMsgCallback &) { c.Pause(); },
        });
}

}  // namespace
