// A server built outside this project knows nothing of our headers: it is
// compiled against the slot tables of the server's interfaces. The classes
// below declare those tables on their own (slot numbers as the vtable counts
// them, 0 and 1 being the destructor pair) and record which slot each call
// reached; the test calls them through the project's interfaces, as the
// system calls a device's server.

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "host/DataTableManager.h"
#include "host/ips-server/IpsBridge.h"
#include "host/ips-server/IpsFrame.h"
#include "host/ips-server/IpsServer.h"
#include "host/ips-server/IpsSession.h"

namespace outside {

// The slot the last call landed in.
int g_slot = -1;

struct FrameAddr {
    uint64_t addr;
    uint64_t size;
};
struct ServerRet {
    int32_t kind;
    uint32_t value;
    uint64_t first;
    uint64_t second;
};
class Opaque;

class Session {
public:
    virtual ~Session() = default;
    virtual int32_t Slot2() { return g_slot = 2; }
    virtual int32_t Slot3() { return g_slot = 3; }
    virtual int32_t Slot4() { return g_slot = 4; }
    virtual int32_t LoadRequest(std::shared_ptr<Opaque>) { return g_slot = 5; }
};

class Bridge {
public:
    virtual ~Bridge() = default;
    virtual int32_t Slot2() { return g_slot = 2; }
    virtual int32_t Slot3() { return g_slot = 3; }
    virtual int32_t Start() { return g_slot = 4; }
    virtual int32_t Stop() { return g_slot = 5; }
    virtual int32_t TransformFrame(std::shared_ptr<Opaque>) { return g_slot = 6; }
    virtual int32_t Slot7() { return g_slot = 7; }
    virtual int32_t Slot8() { return g_slot = 8; }
    virtual int32_t Abort() { return g_slot = 9; }
};

class Server {
public:
    virtual ~Server() = default;
    virtual int32_t LoadIps() { return g_slot = 2; }
    virtual int32_t Init(const void *, uint64_t) { return g_slot = 3; }
    virtual std::shared_ptr<Session> GetSession(int32_t)
    {
        g_slot = 4;
        return nullptr;
    }
    virtual std::shared_ptr<Bridge> CreateBridge(const std::string &, int32_t)
    {
        g_slot = 5;
        return nullptr;
    }
    virtual int32_t DeserializeFrame(const FrameAddr &, int32_t, std::shared_ptr<Opaque> &) { return g_slot = 6; }
    virtual int32_t RegisterCallback(const std::string &, int32_t, std::function<void(ServerRet &)>)
    {
        return g_slot = 7;
    }
    virtual int32_t UnregisterCallback(const std::string &, int32_t) { return g_slot = 8; }
    virtual int32_t DestroySession(int32_t) { return g_slot = 9; }
    virtual int32_t Uninit() { return g_slot = 10; }
    virtual int32_t SendPerfRequest(std::shared_ptr<Opaque>) { return g_slot = 11; }
};

}  // namespace outside

namespace ImageEnhance {
namespace {

// The calls below reach objects whose dynamic type the project never saw, on
// purpose; the sanitizer's type check would stop exactly the call under test.
#define IPS_OUTSIDE_CALL __attribute__((no_sanitize("vptr")))

struct SlotCase {
    const char *operation;
    int expected;
    int reached;
};

IPS_OUTSIDE_CALL std::vector<SlotCase> CallServer(IpsServer &server)
{
    std::vector<SlotCase> cases;
    auto reached = [&cases](const char *operation, int expected) {
        cases.push_back(SlotCase{operation, expected, outside::g_slot});
        outside::g_slot = -1;
    };
    const uint8_t blob[1] = {0};
    std::shared_ptr<IpsFrame> frame;
    server.LoadIps();
    reached("LoadIps", 2);
    server.Init(blob, sizeof(blob));
    reached("Init", 3);
    server.GetSession(0);
    reached("GetSession", 4);
    server.CreateBridge("QirCapture", 0);
    reached("CreateBridge", 5);
    server.DeserializeFrame(IpsFrameAddr{0, 0}, 0, frame);
    reached("DeserializeFrame", 6);
    server.RegisterCallback("QirCapture", 0, [](ImageEnhanceServerRet &) {});
    reached("RegisterCallback", 7);
    server.UnregisterCallback("QirCapture", 0);
    reached("UnregisterCallback", 8);
    server.DestroySession(0);
    reached("DestroySession", 9);
    server.Uninit();
    reached("Uninit", 10);
    server.SendPerfRequest(nullptr);
    reached("SendPerfRequest", 11);
    return cases;
}

IPS_OUTSIDE_CALL std::vector<SlotCase> CallSession(IpsSession &session)
{
    std::vector<SlotCase> cases;
    session.LoadRequest(std::make_shared<HalCamera::DataTableManager>());
    cases.push_back(SlotCase{"LoadRequest", 5, outside::g_slot});
    outside::g_slot = -1;
    return cases;
}

IPS_OUTSIDE_CALL std::vector<SlotCase> CallBridge(IpsBridge &bridge)
{
    std::vector<SlotCase> cases;
    auto reached = [&cases](const char *operation, int expected) {
        cases.push_back(SlotCase{operation, expected, outside::g_slot});
        outside::g_slot = -1;
    };
    bridge.Start();
    reached("Start", 4);
    bridge.TransformFrame(nullptr);
    reached("TransformFrame", 6);
    bridge.Stop();
    reached("Stop", 5);
    bridge.Abort();
    reached("Abort", 9);
    return cases;
}

// The object as the system sees a device's server: through our interface.
// The empty asm hides where the pointer came from, as a library boundary does.
template <class Interface, class Object>
Interface &AsSeenBySystem(Object &object)
{
    void *address = &object;
    asm volatile("" : "+r"(address));
    return *static_cast<Interface *>(address);
}

void ExpectSlots(const std::vector<SlotCase> &cases)
{
    for (const SlotCase &c : cases) {
        EXPECT_EQ(c.reached, c.expected) << c.operation;
    }
}

TEST(IpsServerSlotsTest, ServerOperationsReachTheirSlotsOfAServerBuiltElsewhere)
{
    outside::Server server;
    ExpectSlots(CallServer(AsSeenBySystem<IpsServer>(server)));
}

TEST(IpsServerSlotsTest, SessionLoadRequestIsSlotFive)
{
    outside::Session session;
    ExpectSlots(CallSession(AsSeenBySystem<IpsSession>(session)));
}

TEST(IpsServerSlotsTest, BridgeOperationsReachTheirSlotsOfAServerBuiltElsewhere)
{
    outside::Bridge bridge;
    ExpectSlots(CallBridge(AsSeenBySystem<IpsBridge>(bridge)));
}

}  // namespace
}  // namespace ImageEnhance
