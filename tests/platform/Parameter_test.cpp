/*
 * Exercises the parameter table through the C-style getter: defaults, buffer sizes, loading from
 * the file and emptying between tests. The last test covers how device paths are resolved against
 * the root, which the fixture sets.
 */
#include <gtest/gtest.h>

#include "platform/DeviceRoot.h"
#include "platform/Parameter.h"
#include "tests/support/DeviceTest.h"

namespace {

class ParameterTest : public testsupport::DeviceTest {};

// Reads into a 92-byte buffer and turns a negative result into "<error>". len is only the size the
// getter is told, so it must not exceed 92; rc, if given, receives the raw result.
std::string Read(const char *key, const char *def = "", uint32_t len = 92, int *rc = nullptr)
{
    char value[92] = {};
    int n = GetParameter(key, def, value, len);
    if (rc != nullptr) {
        *rc = n;
    }
    return n >= 0 ? std::string(value) : std::string("<error>");
}

TEST_F(ParameterTest, SetValuesAndDefaults)
{
    int rc = 0;
    EXPECT_EQ(Read("persist.test.key", "", 92, &rc), "");
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(Read("persist.test.key", "dflt", 92, &rc), "dflt");
    // The result is the length of the text, also when that text is the default.
    EXPECT_EQ(rc, 4);
    platform::Parameters::Set("persist.test.key", "0x10");
    EXPECT_EQ(Read("persist.test.key", "", 92, &rc), "0x10");
    EXPECT_EQ(rc, 4);
    platform::Parameters::Erase("persist.test.key");
    EXPECT_EQ(Read("persist.test.key"), "");
}

TEST_F(ParameterTest, ValueThatDoesNotFitIsAnError)
{
    platform::Parameters::Set("k", "12345");
    int rc = 0;
    // Five characters need six bytes with the terminator, so a size of 5 fails and 6 just fits.
    EXPECT_EQ(Read("k", "", 5, &rc), "<error>");
    EXPECT_LT(rc, 0);
    EXPECT_EQ(Read("k", "", 6, &rc), "12345");
    char value[4];
    EXPECT_LT(GetParameter(nullptr, "", value, 4), 0);
    EXPECT_LT(GetParameter("k", "", nullptr, 4), 0);
}

TEST_F(ParameterTest, SeededFromTheParameterFileUnderTheDeviceRoot)
{
    // The spaces around = are dropped, while the one inside "OS 5.0" stays.
    WriteFile(platform::Parameters::FILE_PATH,
              "# comment\nvendor.camera.debug.stage.maxsize = 2\n\nconst.product.software.version=OS 5.0\nbroken\n");
    platform::Parameters::Reload();
    EXPECT_EQ(Read("vendor.camera.debug.stage.maxsize"), "2");
    EXPECT_EQ(Read("const.product.software.version"), "OS 5.0");
    EXPECT_EQ(Read("broken"), "");
}

// The fixture empties the table between tests, whatever an earlier one set.
TEST_F(ParameterTest, TableIsEmptiedBetweenTests)
{
    platform::Parameters::Set("isolation.key", "1");
    ASSERT_EQ(Read("isolation.key"), "1");
    // What the next test's fixture does.
    TearDown();
    // Sets the fixture up again, so that the TearDown gtest runs after this body has a SetUp to
    // match.
    SetUp();
    EXPECT_EQ(Read("isolation.key"), "");
}

TEST_F(ParameterTest, DevicePathsFollowTheRoot)
{
    EXPECT_EQ(platform::DeviceRoot::Get(), Root());
    EXPECT_EQ(platform::DeviceRoot::Resolve("/data/vendor/camera/ppdatas/request/"),
              Root() + "/data/vendor/camera/ppdatas/request/");
    // The slash that ends the root must not double the one that starts the path.
    platform::DeviceRoot::Set("/tmp/other/");
    EXPECT_EQ(platform::DeviceRoot::Resolve("/sys/x"), "/tmp/other/sys/x");
    platform::DeviceRoot::Set("");
    EXPECT_EQ(platform::DeviceRoot::Resolve("/dev/cpuctl/camera"), "/dev/cpuctl/camera");
    // The root is shared state, so the fixture's own is put back before TearDown runs.
    platform::DeviceRoot::Set(Root());
}

}  // namespace
