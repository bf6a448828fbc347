#pragma once

// Waiting for a condition while the event loop runs, for GoogleTest tests.
//
// Qt Test's own verify and compare macros only `return` from the function when they fail;
// outside a Qt Test runner nothing records the failure and the test passes. These macros wait
// the same way (QTest::qWaitFor) but end in a GoogleTest assertion that names the expression
// and the time it was given.
//
// ASSERT_* forms return from the enclosing function like ASSERT_TRUE: in a helper, call the
// helper through ASSERT_NO_FATAL_FAILURE when the caller must stop too.

#include <QTest>

#include <gtest/gtest.h>

#define KV_WAIT_FAILURE_TEXT(text, ms) "waited " << (ms) << " ms for: " << (text)

#define ASSERT_WAIT_FOR(condition, ms)                                                           \
    ASSERT_TRUE(QTest::qWaitFor([&]() -> bool { return static_cast<bool>(condition); }, (ms)))   \
        << KV_WAIT_FAILURE_TEXT(#condition, ms)

#define EXPECT_WAIT_FOR(condition, ms)                                                           \
    EXPECT_TRUE(QTest::qWaitFor([&]() -> bool { return static_cast<bool>(condition); }, (ms)))   \
        << KV_WAIT_FAILURE_TEXT(#condition, ms)

// Waits until `actual` equals `expected`, then reports both values when it never did.
#define ASSERT_WAIT_EQ(actual, expected, ms)                                                     \
    do {                                                                                         \
        (void)QTest::qWaitFor([&]() -> bool { return (actual) == (expected); }, (ms));           \
        ASSERT_EQ(actual, expected) << KV_WAIT_FAILURE_TEXT(#actual " == " #expected, ms);       \
    } while (false)

#define EXPECT_WAIT_EQ(actual, expected, ms)                                                     \
    do {                                                                                         \
        (void)QTest::qWaitFor([&]() -> bool { return (actual) == (expected); }, (ms));           \
        EXPECT_EQ(actual, expected) << KV_WAIT_FAILURE_TEXT(#actual " == " #expected, ms);       \
    } while (false)
