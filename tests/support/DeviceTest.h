#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "tests/support/LogCapture.h"
#include "tests/support/ScopedFaultEnv.h"

namespace testsupport {

// Fixture of every test that touches device paths or parameters: a fresh
// device root in a temporary directory, an empty parameter table, a roomy
// data partition (RoomyPartition.h) seen through a fault-injecting Env, and
// the log capture. Tests never see the real /data, /sys, /dev or /chip_prod.
class DeviceTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // The device root and a device path resolved against it.
    const std::string &Root() const { return m_root; }
    std::string Path(const std::string &devicePath) const { return m_root + devicePath; }

    // Writes a file at a device path (parents created).
    void WriteFile(const std::string &devicePath, const std::string &content) const;
    std::string ReadFile(const std::string &devicePath) const;
    void MakeDir(const std::string &devicePath) const;

    // The Env of the test's scope: faults set here end with the test.
    FaultEnv &Faults() { return **m_faults; }

    LogCapture m_log;

private:
    std::string m_root;
    std::unique_ptr<ScopedFaultEnv> m_faults;
};

}  // namespace testsupport
