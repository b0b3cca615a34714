/*
 * Builds a temporary device root for each test and helpers that work on files below it. SetUp
 * creates the directory before pointing DeviceRoot at it, and installs the fault Env before giving
 * it a roomy partition. TearDown drops that Env and the parameters, then deletes the tree.
 */
#include "tests/support/DeviceTest.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/DeviceRoot.h"
#include "platform/Parameter.h"
#include "tests/support/RoomyPartition.h"

namespace testsupport {

void DeviceTest::SetUp()
{
    // mkdtemp overwrites the six X characters in place, so the pattern must be a writable string.
    std::string pattern = (std::filesystem::temp_directory_path() / "ips-root-XXXXXX").string();
    char *made = mkdtemp(pattern.data());
    ASSERT_NE(made, nullptr);
    m_root = made;
    platform::DeviceRoot::Set(m_root);
    platform::Parameters::Clear();
    m_faults = std::make_unique<ScopedFaultEnv>();
    UseRoomyPartition(**m_faults);
    m_log.Clear();
}

void DeviceTest::TearDown()
{
    m_faults.reset();
    platform::Parameters::Clear();
    std::error_code ec;
    // The error_code overload reports a failed removal without throwing, and the code is ignored.
    std::filesystem::remove_all(m_root, ec);
}

void DeviceTest::WriteFile(const std::string &devicePath, const std::string &content) const
{
    std::filesystem::path path(Path(devicePath));
    std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
}

std::string DeviceTest::ReadFile(const std::string &devicePath) const
{
    // A missing file reads as an empty string, just like an empty one.
    std::ifstream in(Path(devicePath), std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

void DeviceTest::MakeDir(const std::string &devicePath) const
{
    std::filesystem::create_directories(Path(devicePath));
}

}  // namespace testsupport
