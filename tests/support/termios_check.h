// Whether a terminal or tty was left as found: every flag word, both speeds
// and each control character compared, and what differs named.
#pragma once

#include <termios.h>

#include <gtest/gtest.h>

#include <string>

namespace testsupport {

// What differs between two settings, "" when nothing does.
std::string termios_diff(const termios& found, const termios& now);

// fd's settings are found's: EXPECT_TRUE(left_as_found(fd, found)) << "the line";
::testing::AssertionResult left_as_found(int fd, const termios& found);

}  // namespace testsupport
