/*
 * Checks the text of two known errno values, and that an unknown number still gives some text.
 */
#include "platform/ErrorText.h"

#include <gtest/gtest.h>

#include <cerrno>

namespace {

TEST(ErrorTextTest, NamesKnownErrorsAndGivesTextForUnknownOnes)
{
    EXPECT_EQ(platform::ErrorText(ENOENT), "No such file or directory");
    EXPECT_EQ(platform::ErrorText(EACCES), "Permission denied");
    EXPECT_FALSE(platform::ErrorText(123456).empty());
}

}  // namespace
