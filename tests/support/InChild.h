#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

// Runs `body` in a fresh child process (the test binary started again for this
// one test, death-test style) and expects every assertion in it to hold. For
// what only a process's first use can show (a singleton built once, a factory
// that keeps what a test registered) without leaving it behind for the next
// test or the next --gtest_repeat iteration. Failures inside the child are
// printed in the parent's failure message.
#define IPS_EXPECT_IN_CHILD(body)                                  \
    do {                                                           \
        GTEST_FLAG_SET(death_test_style, "threadsafe");            \
        EXPECT_EXIT(                                               \
            {                                                      \
                body;                                              \
                std::fflush(stdout);                               \
                std::fflush(stderr);                               \
                std::_Exit(::testing::Test::HasFailure() ? 1 : 0); \
            },                                                     \
            ::testing::ExitedWithCode(0), "");                     \
    } while (0)
