#include <gtest/gtest.h>

#include "common/Singleton.h"
#include "common/Type2InstMap.h"
#include "tests/support/LogCapture.h"

namespace {

struct FakeMgr {
    explicit FakeMgr(QIRReqType type) : type(type) {}
    QIRReqType type;
};

using Registry = yx::Type2InstMap<QIRReqType, FakeMgr>;

TEST(Type2InstMapTest, RegisterKeepsTheFirstInstanceAndLogsDuplicates)
{
    testsupport::LogCapture log;
    Registry::Register({QIRReqType::CAP});
    FakeMgr *first = Registry::GetMgr(QIRReqType::CAP);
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
    Registry::ForEach([&visited](FakeMgr &mgr) {
        EXPECT_EQ(mgr.type, QIRReqType::CAP);
        ++visited;
    });
    EXPECT_EQ(visited, 1);
}

TEST(Type2InstMapTest, UnregisteredTypeFailsLoudly)
{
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

TEST(SingletonTest, BuiltOnceOnFirstUse)
{
    EXPECT_EQ(Counter::built, 0);
    Counter &a = yx::Singleton<Counter>::GetInstance();
    Counter &b = yx::Singleton<Counter>::GetInstance();
    EXPECT_EQ(&a, &b);
    EXPECT_EQ(Counter::built, 1);
}

}  // namespace
