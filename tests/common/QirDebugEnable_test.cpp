/*
 * Checks how two debug switches are read from an XML file. A test writes the file to the fixture's
 * device path, builds a QirDebugEnable, whose constructor does all the reading and logging, and
 * then looks at the switches and the captured log. The file has to be in place before the object
 * is built, since a later change is not picked up. Tests that loop over cases clear the log before
 * each object, so that the lines they check belong to that case alone.
 */
#include "common/QirDebugEnable.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "common/Singleton.h"
#include "tests/support/DeviceTest.h"
#include "tests/support/InChild.h"
#include "tests/support/NonRegularFile.h"

namespace {

constexpr const char *CONFIG = "/chip_prod/etc/camera/stage_video/config.xml";

std::string Config(const std::string &items)
{
    // The items land inside the one DebugEnable element, and each is expected to bring its own
    // line end.
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<StageVideoConfig>\n  <DebugEnable>\n" + items +
           "  </DebugEnable>\n</StageVideoConfig>\n";
}

std::string Item(const std::string &name, const std::string &value)
{
    // Name and value go in without escaping, so a quote, an ampersand or a less-than sign in them
    // would make the file malformed.
    return "    <Item name=\"" + name + "\" value=\"" + value + "\"/>\n";
}

class QirDebugEnableTest : public testsupport::DeviceTest {};

TEST_F(QirDebugEnableTest, ValueIsOnExactlyWhenItReadsAsTheNumberOne)
{
    struct Case {
        const char *value;
        bool on;
    };
    // The value counts by the number it starts with: "01", " 1" and "1x" all read as 1, "11" reads
    // as eleven, and "x1" and the empty text have no number to read.
    const std::vector<Case> cases = {
        {"1", true},  {"01", true},  {"1x", true}, {" 1", true},  {"2", false},
        {"0", false}, {"x1", false}, {"", false},  {"11", false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.value);
        WriteFile(CONFIG, Config(Item("QirLogEnable", c.value) + Item("QirTxtEnable", c.value)));
        m_log.Clear();
        yx::QirDebugEnable flags;
        // The log switch is read straight from its atomic here, while the other tests go through
        // the getter.
        EXPECT_EQ(flags.g_qirLogEnable.load(), c.on);
        EXPECT_EQ(flags.IsQirTxtEnable(), c.on);
        std::string shown = c.on ? "1" : "0";
        // One line is logged for each known item, in the order of the file.
        EXPECT_TRUE(m_log.InOrder({"g_qirLogEnable is " + shown, "g_qirTxtEnable is " + shown}));
    }
}

TEST_F(QirDebugEnableTest, LaterItemOverridesAndEveryDebugEnableIsRead)
{
    // Three items must have no effect: the one under Other, the one without a name and the one
    // with an unknown name. The log switch is set to 1 by the first DebugEnable and back to 0 by
    // the second.
    WriteFile(CONFIG,
              "<StageVideoConfig>\n"
              "  <DebugEnable><Item name=\"QirLogEnable\" value=\"1\"/></DebugEnable>\n"
              "  <Other><Item name=\"QirTxtEnable\" value=\"1\"/></Other>\n"
              "  <DebugEnable>\n"
              "    <Item value=\"1\"/>\n"
              "    <Item name=\"Unknown\" value=\"1\"/>\n"
              "    <Item name=\"QirLogEnable\" value=\"0\"/>\n"
              "    <Item name=\"QirTxtEnable\" value=\"1\"/>\n"
              "  </DebugEnable>\n"
              "</StageVideoConfig>\n");
    yx::QirDebugEnable flags;
    EXPECT_FALSE(flags.IsQirLogEnable());
    EXPECT_TRUE(flags.IsQirTxtEnable());
    // The full list is compared, so an ignored item that still logged a line would fail here. The
    // first value is logged even though it is overridden later.
    EXPECT_EQ(m_log.Messages(platform::LOG_INFO),
              (std::vector<std::string>{"g_qirLogEnable is 1", "g_qirLogEnable is 0", "g_qirTxtEnable is 1"}));
    EXPECT_TRUE(m_log.Messages(platform::LOG_ERROR).empty());
}

TEST_F(QirDebugEnableTest, MissingValueIsOff)
{
    WriteFile(CONFIG, Config("    <Item name=\"QirTxtEnable\"/>\n"));
    yx::QirDebugEnable flags;
    EXPECT_FALSE(flags.IsQirTxtEnable());
    // An item without a value still counts as read: it logs its line, with 0.
    EXPECT_EQ(m_log.Count(platform::LOG_INFO, "g_qirTxtEnable is 0"), 1u);
}

TEST_F(QirDebugEnableTest, UnusableFileLeavesBothOffWithOneErrorLine)
{
    struct Case {
        const char *what;
        const char *content;  // nullptr: no file
        const char *error;
    };
    // The last row is well-formed and would turn the log switch on if the name of the root were
    // not checked.
    const std::vector<Case> cases = {
        {"missing file", nullptr, "load stage capture config failed"},
        {"malformed file", "<StageVideoConfig><DebugEnable>", "load stage capture config failed"},
        {"wrong root",
         "<StageCaptureConfig><DebugEnable><Item name=\"QirLogEnable\" value=\"1\"/>"
         "</DebugEnable></StageCaptureConfig>",
         "root is not StageVideoConfig!"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // The file of the row before has to go, or a row without content would read that one.
        std::remove(Path(CONFIG).c_str());
        if (c.content != nullptr) {
            WriteFile(CONFIG, c.content);
        }
        m_log.Clear();
        yx::QirDebugEnable flags;
        EXPECT_FALSE(flags.IsQirLogEnable());
        EXPECT_FALSE(flags.IsQirTxtEnable());
        EXPECT_EQ(m_log.Messages(platform::LOG_ERROR), std::vector<std::string>{c.error});
        // This covers lines of all levels: each has to name the constructor as its origin.
        for (const auto &line : m_log.Lines()) {
            EXPECT_EQ(line.prefix.rfind("QirDebugEnable:", 0), 0u) << line.prefix;
            EXPECT_NE(line.prefix.find(" QirDebugEnable() "), std::string::npos) << line.prefix;
        }
    }
}

// A pipe at the path used to stall the reader in its open until some writer
// came; whatever is there that is not a regular file reads as no file.
TEST_F(QirDebugEnableTest, PathThatIsNotARegularFileNeitherBlocksNorSetsASwitch)
{
    for (testsupport::NonRegularFile::Kind kind : testsupport::NonRegularKinds()) {
        SCOPED_TRACE(testsupport::NonRegularFile::Name(kind));
        // Clears the path whatever the last round left there, so that the next kind can be
        // created.
        std::filesystem::remove_all(Path(CONFIG));
        testsupport::NonRegularFile file(kind, Path(CONFIG));
        m_log.Clear();
        // Both start as true, so the false expected below can only come from an object that was
        // really built and read.
        bool logOn = true;
        bool txtOn = true;
        EXPECT_TRUE(testsupport::ReturnsWithoutBlocking(
            [&] {
                yx::QirDebugEnable flags;
                logOn = flags.IsQirLogEnable();
                txtOn = flags.IsQirTxtEnable();
            },
            {Path(CONFIG)}));
        EXPECT_FALSE(logOn);
        EXPECT_FALSE(txtOn);
        EXPECT_EQ(m_log.Count(platform::LOG_ERROR, "load stage capture config failed"), 1u);
    }
}

// Only a process's first use builds the singleton, so the check runs in a
// child process of its own.
TEST_F(QirDebugEnableTest, SingletonReadsTheFileOnce)
{
    // The file is changed to 0 between the two calls, but the second returns the same object: the
    // switch stays on, and no line for 0 is logged.
    IPS_EXPECT_IN_CHILD({
        WriteFile(CONFIG, Config(Item("QirLogEnable", "1")));
        auto &first = yx::Singleton<yx::QirDebugEnable>::GetInstance();
        EXPECT_TRUE(first.IsQirLogEnable());
        WriteFile(CONFIG, Config(Item("QirLogEnable", "0")));
        auto &again = yx::Singleton<yx::QirDebugEnable>::GetInstance();
        EXPECT_EQ(&first, &again);
        EXPECT_TRUE(again.IsQirLogEnable());
        EXPECT_EQ(m_log.Count("g_qirLogEnable is 1"), 1u);
        EXPECT_EQ(m_log.Count("g_qirLogEnable is 0"), 0u);
    });
}

}  // namespace
