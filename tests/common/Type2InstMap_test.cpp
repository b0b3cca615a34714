#include <gtest/gtest.h>

#include "common/Singleton.h"
#include "common/Type2InstMap.h"
#include "tests/support/InChild.h"
#include "tests/support/LogCapture.h"

namespace {

// The registry of a type lives for the whole process, so every test has a
// manager type of its own.
template <int TEST>
struct FakeMgr {
    explicit FakeMgr(QIRReqType type) : type(type) {}
    QIRReqType type;
};

void RegisterTwiceInAFreshRegistry()
{
    using Mgr = FakeMgr<1>;
    using Registry = yx::Type2InstMap<QIRReqType, Mgr>;
    testsupport::LogCapture log;
    Registry::Register({QIRReqType::CAP});
    Mgr *first = Registry::GetMgr(QIRReqType::CAP);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->type, QIRReqType::CAP);
    Registry::Register({QIRReqType::CAP});
    EXPECT_EQ(Registry::GetMgr(QIRReqType::CAP), first);
    EXPECT_EQ(log.Messages(platform::LOG_INFO),
              (std::vector<std::string>{"Register at idx 1", "Register at idx 1", "map insert error at idx 1"}));
    auto lines = log.Lines();
    EXPECT_EQ(lines[0].prefix.rfind("Type2InstMap:", 0), 0u);
    EXPECT_NE(lines[0].prefix.find(" Dump() "), std::string::npos);

    int visited = 0;
    Registry::ForEach([&visited](Mgr &mgr) {
        EXPECT_EQ(mgr.type, QIRReqType::CAP);
        ++visited;
    });
    EXPECT_EQ(visited, 1);
}

// The registry is filled once per process, so the check runs in a child.
TEST(Type2InstMapTest, RegisterKeepsTheFirstInstanceAndLogsDuplicates)
{
    IPS_EXPECT_IN_CHILD(RegisterTwiceInAFreshRegistry());
}

TEST(Type2InstMapTest, UnregisteredTypeFailsLoudly)
{
    using Registry = yx::Type2InstMap<QIRReqType, FakeMgr<2>>;
#ifdef NDEBUG
    testsupport::LogCapture log;
    EXPECT_EQ(Registry::GetMgr(QIRReqType::VID), nullptr);
    EXPECT_TRUE(log.Has(platform::LOG_INFO, "GetMgr error at idx 2"));
#else
    EXPECT_DEATH(Registry::GetMgr(QIRReqType::VID), "");
#endif
}

struct Counter {
    Counter() { ++built; }
    static int built;
};
int Counter::built = 0;

// Only a process's first use builds the instance.
TEST(SingletonTest, BuiltOnceOnFirstUse)
{
    IPS_EXPECT_IN_CHILD({
        EXPECT_EQ(Counter::built, 0);
        Counter &a = yx::Singleton<Counter>::GetInstance();
        Counter &b = yx::Singleton<Counter>::GetInstance();
        EXPECT_EQ(&a, &b);
        EXPECT_EQ(Counter::built, 1);
    });
}

}  // namespace
