/*
 * Runs the command line parser on argument lists and checks its three outputs together: the
 * verdict, the filled options and the text for the user. Accepted lines are checked by their
 * option values, refused ones by the verdict and a fragment that the message must contain. The
 * byte count parser is also tested directly, since the storage option puts further limits on top
 * of it.
 */
#include "tools/enhance-host/HostCommandLine.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace enhancehost {
namespace {

// What one parse gave. The text holds the help after HELP and the complaint after USAGE_ERROR, so
// failed checks print it.
struct Parsed {
    HostCommandLine::Result result;
    HostOptions options;
    std::string text;
};

// Takes the list by value because it puts the program name in front, where the parser expects
// argv[0].
Parsed ParseArgs(std::vector<std::string> args)
{
    args.insert(args.begin(), "enhance-host");
    std::vector<const char *> argv;
    // The pointers are gathered only after the insertion, which may move the strings. They end
    // with this function, so whatever the options keep has to be a copy. No null pointer closes
    // the array, so the count alone marks its end.
    for (const std::string &arg : args) {
        argv.push_back(arg.c_str());
    }
    Parsed parsed;
    parsed.result = HostCommandLine::Parse(static_cast<int>(argv.size()), argv.data(), parsed.options, parsed.text);
    return parsed;
}

TEST(HostCommandLineTest, DemoTakesEveryOption)
{
    Parsed p = ParseArgs({"demo",
                          "--root",
                          "/tmp/r",
                          "--size",
                          "320x240",
                          "--frames",
                          "4",
                          "--count",
                          "3",
                          "--format",
                          "nv21",
                          "--thermal",
                          "high",
                          "--interrupt-after",
                          "2",
                          "--storage-limit",
                          "2G",
                          "--remove",
                          "1",
                          "--trace",
                          "t.json",
                          "--json",
                          "--seed",
                          "99",
                          "--thermal-after",
                          "1"});
    // Stops the test here on a refusal, as the option values would then mean nothing.
    ASSERT_EQ(p.result, HostCommandLine::Result::RUN) << p.text;
    const HostOptions &o = p.options;
    EXPECT_EQ(o.command, HostCommand::DEMO);
    EXPECT_EQ(o.root, "/tmp/r");
    EXPECT_EQ(o.width, 320u);
    EXPECT_EQ(o.height, 240u);
    EXPECT_EQ(o.frames, 4u);
    EXPECT_EQ(o.count, 3u);
    EXPECT_EQ(o.format, SceneFormat::NV21);
    EXPECT_TRUE(o.thermalSet);
    // Checks a lower bound only, so the exact level behind the word can change without breaking
    // this test.
    EXPECT_GE(o.thermalLevel, 4u);
    EXPECT_TRUE(o.thermalAfterSet);
    EXPECT_EQ(o.thermalAfter, 1u);
    EXPECT_TRUE(o.interruptSet);
    EXPECT_EQ(o.interruptAfter, 2u);
    EXPECT_TRUE(o.storageLimitSet);
    // 2G is 2 * 2^30 = 2147483648 bytes. The ull suffix matters: the same shift on a 32-bit int
    // would overflow.
    EXPECT_EQ(o.storageLimit, 2ull << 30);
    EXPECT_EQ(o.remove, 1u);
    EXPECT_EQ(o.trace, "t.json");
    EXPECT_TRUE(o.json);
    EXPECT_EQ(o.seed, 99u);
}

TEST(HostCommandLineTest, DefaultsLeaveConditionsOff)
{
    Parsed p = ParseArgs({"demo"});
    ASSERT_EQ(p.result, HostCommandLine::Result::RUN) << p.text;
    EXPECT_TRUE(p.options.root.empty());
    // Separate flags tell an option that was not given from one given as zero, such as
    // --interrupt-after 0.
    EXPECT_FALSE(p.options.thermalSet);
    EXPECT_FALSE(p.options.interruptSet);
    EXPECT_FALSE(p.options.storageLimitSet);
    EXPECT_EQ(p.options.remove, 0u);
    EXPECT_FALSE(p.options.json);
}

TEST(HostCommandLineTest, SubcommandsAreRecognised)
{
    // These three get a root because they are refused without one; demo alone may leave it out.
    const std::pair<const char *, HostCommand> cases[] = {
        {"capture", HostCommand::CAPTURE}, {"process", HostCommand::PROCESS}, {"inspect", HostCommand::INSPECT}};
    for (const auto &c : cases) {
        Parsed p = ParseArgs({c.first, "--root", "/tmp/r"});
        ASSERT_EQ(p.result, HostCommandLine::Result::RUN) << c.first << ": " << p.text;
        EXPECT_EQ(p.options.command, c.second) << c.first;
        EXPECT_EQ(p.options.root, "/tmp/r");
    }
}

TEST(HostCommandLineTest, HelpIsNotAnError)
{
    // Help is asked for after a subcommand here, and still wins over running it.
    Parsed p = ParseArgs({"demo", "--help"});
    EXPECT_EQ(p.result, HostCommandLine::Result::HELP);
    EXPECT_NE(p.text.find("--interrupt-after"), std::string::npos) << p.text;
}

// A user reads the defaults off the help rather than off the code.
TEST(HostCommandLineTest, HelpShowsEachDefault)
{
    const Parsed p = ParseArgs({"demo", "--help"});
    // The fragments are tied to the wording of the help, so a changed default has to be changed
    // here too. Their punctuation keeps them apart: without its trailing space, "=1 " would also
    // match inside "]=12".
    for (const char *shown : {"=640x480", "]=8", "=grey8", "]=12", "=1 ", "default normal", "30 + 12 per image",
                              "the service's own", "a fresh one"}) {
        EXPECT_NE(p.text.find(shown), std::string::npos) << shown << " in\n" << p.text;
    }
}

TEST(HostCommandLineTest, SeedTakesTheWholeRange)
{
    // The upper case is 2^64 - 1, which a signed 64-bit parse could not hold.
    const std::pair<const char *, uint64_t> cases[] = {{"0", 0}, {"18446744073709551615", UINT64_MAX}};
    for (const auto &c : cases) {
        const Parsed p = ParseArgs({"demo", "--seed", c.first});
        ASSERT_EQ(p.result, HostCommandLine::Result::RUN) << c.first << ": " << p.text;
        EXPECT_EQ(p.options.seed, c.second) << c.first;
    }
}

// Each row has to give a usage error whose text contains the fragment beside it, so that the user
// learns which argument to change.
TEST(HostCommandLineTest, BadArgumentsNameTheOption)
{
    struct Case {
        std::vector<std::string> args;
        const char *mentions;
    };
    // Some rows are well-formed values that break a further rule. 641x480 is a valid size, but
    // NV21 shares chroma between 2x2 pixels and needs even sides. 500M is a valid byte count but
    // no whole number of GiB. "/tmp/.." is refused because it resolves to "/", so comparing the
    // spelling alone would not be enough. The twenty nines exceed 2^64 - 1, about 1.8 * 10^19.
    const Case cases[] = {
        {{}, "subcommand"},
        {{"frobnicate"}, "frobnicate"},
        {{"capture"}, "--root"},
        {{"process"}, "--root"},
        {{"inspect"}, "--root"},
        {{"demo", "--size", "640"}, "--size"},
        {{"demo", "--size", "0x480"}, "--size"},
        {{"demo", "--size", "640x-2"}, "--size"},
        {{"demo", "--size", "99999x10"}, "--size"},
        {{"demo", "--size", "641x480", "--format", "nv21"}, "even"},
        {{"demo", "--format", "rgb"}, "--format"},
        {{"demo", "--frames", "0"}, "--frames"},
        {{"demo", "--count", "0"}, "--count"},
        {{"demo", "--thermal", "warm"}, "--thermal"},
        {{"demo", "--thermal", "16"}, "--thermal"},
        {{"demo", "--storage-limit", "0"}, "--storage-limit"},
        {{"demo", "--storage-limit", "12X"}, "--storage-limit"},
        {{"demo", "--storage-limit", "99999999999999999999"}, "--storage-limit"},
        {{"demo", "--count", "2", "--remove", "3"}, "--remove"},
        {{"demo", "--interrupt-after", "x"}, "--interrupt-after"},
        {{"inspect", "--root", "r", "--thermal", "high"}, "--thermal"},
        {{"demo", "--thermal-after", "2"}, "needs --thermal"},
        // Device paths resolve under the root: these would be the machine's own.
        {{"demo", "--root", ""}, "--root ''"},
        {{"capture", "--root", ""}, "--root ''"},
        {{"process", "--root", ""}, "--root ''"},
        {{"inspect", "--root", ""}, "--root ''"},
        {{"process", "--root", "/"}, "machine's own root"},
        {{"process", "--root", "/tmp/.."}, "machine's own root"},
        {{"demo", "--noise", "nan"}, "--noise"},
        {{"demo", "--seed", "-1"}, "--seed"},
        {{"demo", "--seed", "99999999999999999999"}, "--seed"},
        {{"demo", "--seed", "0x10"}, "--seed"},
        // A number has one spelling on the command line as in the stage names.
        {{"demo", "--seed", "007"}, "--seed"},
        {{"demo", "--size", "0640x480"}, "--size"},
        {{"demo", "--storage-limit", "500M"}, "whole GiB"},
    };
    for (const Case &c : cases) {
        Parsed p = ParseArgs(c.args);
        // Rebuilds the command line for the failure message, since the rows have no names.
        std::string line;
        for (const std::string &arg : c.args) {
            line += arg + " ";
        }
        EXPECT_EQ(p.result, HostCommandLine::Result::USAGE_ERROR) << line;
        EXPECT_NE(p.text.find(c.mentions), std::string::npos) << line << "-> " << p.text;
    }
}

TEST(HostCommandLineTest, ByteCountsTakeBinarySuffixes)
{
    const std::pair<const char *, uint64_t> cases[] = {
        {"0", 0}, {"4096", 4096}, {"2K", 2048}, {"3M", 3ull << 20}, {"1G", 1ull << 30}};
    for (const auto &c : cases) {
        // Starts at 1 so that the "0" case passes only if the parser really wrote its result.
        uint64_t bytes = 1;
        ASSERT_TRUE(HostCommandLine::ParseBytes(c.first, bytes)) << c.first;
        EXPECT_EQ(bytes, c.second) << c.first;
    }
    // In the first case the digits alone fit 64 bits; only the multiplication by 2^30 reaches
    // 2^64, one past the largest value. The other two are a suffix without digits and a sign,
    // which strtoull would accept and wrap round to a huge number.
    uint64_t bytes = 0;
    EXPECT_FALSE(HostCommandLine::ParseBytes("17179869184G", bytes));  // 2^34 GiB overflows 64 bits
    EXPECT_FALSE(HostCommandLine::ParseBytes("K", bytes));
    EXPECT_FALSE(HostCommandLine::ParseBytes("-1", bytes));
}

}  // namespace
}  // namespace enhancehost
