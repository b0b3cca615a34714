// stage-write as a user runs it: it writes only new files under a device
// root it may use, and a run that fails leaves nothing of its own behind
// and none of what was there touched.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "stage/StagePaths.h"
#include "tests/tools/ToolTest.h"

namespace {

class StageWriteTest : public tooltest::ToolTest {
protected:
    // Runs stage-write with `args` (shell words) under bash, after `setup`
    // (e.g. a file size limit).
    tooltest::Result RunWrite(const std::string &args, const std::string &setup = "") const
    {
        const std::string out = m_scratch + "/out";
        const std::string err = m_scratch + "/err";
        const std::string script = setup + " exec '" + STAGE_WRITE_BIN + "' " + args;
        const std::string command = "timeout 20 bash -c \"" + script + "\" >'" + out + "' 2>'" + err + "'";
        const int raw = std::system(command.c_str());
        tooltest::Result result;
        result.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
        result.out = Slurp(out);
        result.err = Slurp(err);
        return result;
    }

    // The device paths of the files in the stage directories, records first.
    std::vector<std::string> StageFiles() const
    {
        std::vector<std::string> files;
        for (const std::string &dir : {PP_REQUEST_PATH, PP_EXTRA_PATH}) {
            std::error_code ec;
            for (const auto &entry : std::filesystem::directory_iterator(m_root + dir, ec)) {
                files.push_back(dir + entry.path().filename().string());
            }
        }
        return files;
    }
};

TEST_F(StageWriteTest, WritesTheBuffersAndTheRecordAsNewFiles)
{
    const tooltest::Result result = RunWrite("'" + m_root + "' 17 4:501:32 1:502");
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(StageFiles(),
              (std::vector<std::string>{PP_REQUEST_PATH + "17", PP_EXTRA_PATH + "501", PP_EXTRA_PATH + "502"}));
    // Eight length bytes and the payload.
    EXPECT_EQ(Slurp(m_root + PP_EXTRA_PATH + "501").size(), 40u);
    EXPECT_NE(result.out.find(m_root + PP_REQUEST_PATH + "17"), std::string::npos) << result.out;
}

// An empty root, or the machine's own root, would put the files into the
// machine's real stage directories.
TEST_F(StageWriteTest, RootThatIsTheMachinesOwnIsRefused)
{
    for (const std::string &root : std::vector<std::string>{"''", "/", "'/.'", "'" + m_root + "/../../..'"}) {
        const tooltest::Result result = RunWrite(root + " 5 4:7");
        EXPECT_EQ(result.status, 2) << root;
        EXPECT_NE(result.err.find("device root"), std::string::npos) << root << ": " << result.err;
        EXPECT_TRUE(result.out.empty()) << root << ": " << result.out;
    }
}

// A name that is taken belongs to someone else: the run stops, says which,
// leaves that file as it was and takes back what it wrote itself.
TEST_F(StageWriteTest, TakenNameIsAnErrorAndNothingIsReplaced)
{
    struct Case {
        const char *name;
        std::string taken;  // device path of the file that is there
        std::string args;   // after the root
    };
    const std::vector<Case> cases = {
        {"extra buffer", PP_EXTRA_PATH + "7", "5 4:6 4:7"},
        {"record", PP_REQUEST_PATH + "5", "5 4:6"},
    };
    for (const Case &c : cases) {
        std::error_code ec;
        std::filesystem::remove_all(m_root + "/data", ec);
        Write(c.taken, "someone else's");
        const tooltest::Result result = RunWrite("'" + m_root + "' " + c.args);
        EXPECT_EQ(result.status, 1) << c.name;
        EXPECT_NE(result.err.find(m_root + c.taken + " exists"), std::string::npos) << c.name << ": " << result.err;
        EXPECT_EQ(Slurp(m_root + c.taken), "someone else's") << c.name;
        EXPECT_EQ(StageFiles(), std::vector<std::string>{c.taken}) << c.name;
    }
}

// A file system that fills up midway (here a file size limit): no record
// without its buffers, no partial buffer, and an exit status that says so.
TEST_F(StageWriteTest, FullFileSystemLeavesNothingBehind)
{
    const std::vector<std::string> args = {"5 4:7:100000", "5 1:6:16 4:7:100000", "5 1:6:16 4:7:16 8:8:100000"};
    for (const std::string &arg : args) {
        std::error_code ec;
        std::filesystem::remove_all(m_root + "/data", ec);
        const tooltest::Result result = RunWrite("'" + m_root + "' " + arg, "ulimit -f 16; trap '' XFSZ;");
        EXPECT_EQ(result.status, 1) << arg << ": " << result.err;
        EXPECT_NE(result.err.find("cannot write"), std::string::npos) << arg << ": " << result.err;
        EXPECT_EQ(StageFiles(), std::vector<std::string>{}) << arg;
    }
}

}  // namespace
