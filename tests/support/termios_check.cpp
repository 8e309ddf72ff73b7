#include "tests/support/termios_check.h"

#include <cerrno>
#include <cstring>

namespace testsupport {

std::string termios_diff(const termios& a, const termios& b) {
  std::string d;
  auto field = [&](const std::string& n, unsigned long x, unsigned long y) {
    if (x != y) d += n + " " + std::to_string(x) + " became " + std::to_string(y) + "; ";
  };
  field("c_iflag", a.c_iflag, b.c_iflag);
  field("c_oflag", a.c_oflag, b.c_oflag);
  field("c_cflag", a.c_cflag, b.c_cflag);
  field("c_lflag", a.c_lflag, b.c_lflag);
  field("ispeed", cfgetispeed(&a), cfgetispeed(&b));
  field("ospeed", cfgetospeed(&a), cfgetospeed(&b));
  for (int i = 0; i < NCCS; ++i) field("c_cc[" + std::to_string(i) + "]", a.c_cc[i], b.c_cc[i]);
  return d;
}

::testing::AssertionResult left_as_found(int fd, const termios& found) {
  termios now{};
  if (tcgetattr(fd, &now) != 0)
    return ::testing::AssertionFailure() << "cannot read the settings: " << std::strerror(errno);
  std::string d = termios_diff(found, now);
  if (!d.empty()) return ::testing::AssertionFailure() << "not as found: " << d;
  return ::testing::AssertionSuccess();
}

}  // namespace testsupport
