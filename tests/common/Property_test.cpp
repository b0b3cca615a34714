/*
 * Runs a table of property texts through the boolean getter, once with default 0 and once with
 * default 1. A text the getter knows gives the same answer both times, and an unknown one gives
 * back the default, so the two columns together tell them apart.
 */
#include <gtest/gtest.h>

#include "common/Property.h"
#include "platform/Parameter.h"
#include "tests/support/DeviceTest.h"

namespace {

class PropertyTest : public testsupport::DeviceTest {};

TEST_F(PropertyTest, BooleanTable)
{
    struct Case {
        const char *value;  // nullptr: not set
        bool withDefaultFalse;
        bool withDefaultTrue;
    };
    // Case and length both count: "y" is true but "Y" falls to the default, as does "1x".
    const Case cases[] = {
        {nullptr, false, true}, {"", false, true},       {"0", false, false},   {"n", false, false},
        {"1", true, true},      {"y", true, true},       {"2", false, true},    {"Y", false, true},
        {"no", false, false},   {"false", false, false}, {"off", false, false}, {"yes", true, true},
        {"true", true, true},   {"on", true, true},      {"On", false, true},   {"TRUE", false, true},
        {"maybe", false, true}, {"1x", false, true},
    };
    for (const auto &c : cases) {
        if (c.value == nullptr) {
            // All rows share one property name, so the unset row has to clear it to hold at any
            // place in the table.
            platform::Parameters::Erase("vendor.test.bool");
        } else {
            platform::Parameters::Set("vendor.test.bool", c.value);
        }
        const char *shown = c.value == nullptr ? "<unset>" : c.value;
        EXPECT_EQ(yx::os::Property::GetParameterBool("vendor.test.bool", 0), c.withDefaultFalse) << shown;
        EXPECT_EQ(yx::os::Property::GetParameterBool("vendor.test.bool", 1), c.withDefaultTrue) << shown;
    }
}

}  // namespace
