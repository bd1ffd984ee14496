// EXPECT_THROW_MSG(statement, Type, "exact what()"): the statement throws Type with that message.
#pragma once

#include <gtest/gtest.h>

#include <string>

// Runs the statement and sorts the outcome by handler order: the named type first, derived types
// included, then any other std::exception. Failures are recorded without ending the test, and an
// exception not derived from std::exception passes through. The do/while (0) makes the macro a
// single statement, usable in an unbraced if.
#define EXPECT_THROW_MSG(statement, ExceptionType, expected_message)            \
    do {                                                                        \
        try {                                                                   \
            statement;                                                          \
            ADD_FAILURE() << "expected " #ExceptionType " from: " #statement;   \
        } catch (const ExceptionType& e) {                                      \
            EXPECT_EQ(std::string(e.what()), std::string(expected_message));    \
        } catch (const std::exception& e) {                                     \
            ADD_FAILURE() << "unexpected exception type, what(): " << e.what(); \
        }                                                                       \
    } while (0)
