#pragma once

// Fixture of the command-line tool tests: a fresh device root per test, a
// scratch folder beside it for the tool's output, and a run of the built
// tool as a child process.

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace tooltest {

struct Result {
    int status = -1;
    std::string out;
    std::string err;
};

class ToolTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "stage-tool-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        m_root = pattern;
        m_scratch = pattern + "-io";
        std::filesystem::create_directories(m_scratch);
    }
    void TearDown() override
    {
        std::error_code ec;
        std::filesystem::remove_all(m_root, ec);
        std::filesystem::remove_all(m_scratch, ec);
    }

    // Writes `bytes` at a device path under the root, making its folders.
    void Write(const std::string &devicePath, const std::string &bytes) const
    {
        std::filesystem::path path(m_root + devicePath);
        std::filesystem::create_directories(path.parent_path());
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }

    static std::string Slurp(const std::string &path)
    {
        std::ifstream in(path, std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    }

    // Runs stage-inspect with `args` (shell words, quoted by the caller). A
    // tool blocked on a stage file fails the test (status 124) instead of
    // hanging it.
    Result RunInspect(const std::string &args) const
    {
        const std::string out = m_scratch + "/out";
        const std::string err = m_scratch + "/err";
        const std::string command =
            std::string("timeout 20 '") + STAGE_INSPECT_BIN + "' " + args + " >'" + out + "' 2>'" + err + "'";
        int raw = std::system(command.c_str());
        Result result;
        result.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
        result.out = Slurp(out);
        result.err = Slurp(err);
        return result;
    }

    std::string m_root;
    std::string m_scratch;
};

}  // namespace tooltest
